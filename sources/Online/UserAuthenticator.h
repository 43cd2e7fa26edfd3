#pragma once
// The signed-in user: the profile, the backend's session token, the
// administrator identifier and two sets of temporary cloud credentials, kept
// across runs in the cached login file when the user asks to be remembered.
//
// Requests go through a WebUtils::Service (the process-wide one unless another
// is given) and block their caller until the reply has been handled. Requests
// that carry a password or a token go to https addresses only (plain http only
// to a loopback host); a refused address is logged by its base only. Nothing
// here ever logs a password, a token or the encoded sign-in text.
//
// The cached login file is written through a temporary file and a rename,
// with mode 0600, in the per-user program-data folder. A file that others may
// read or that belongs to someone else is ignored (signed out), with a
// warning; one that cannot be read completely is removed, with a warning.
//
// One operation at a time, from one thread that is not an HTTP connection
// thread (a blocking call there fails at once).

#include <string>

class CSharpCallback;

namespace WebUtils {
class Service;
}

class UserAuthenticator {
 public:
  struct AWSCredentials {
    std::string awsTokenID;
    std::string awsTokenSecret;
    std::string awsTokenExpiration;
    std::string awsSessionToken;
    std::string awsRoleID;
    bool operator==(const AWSCredentials&) const = default;
  };

  struct UserCredentials {
    int version = 1;
    std::string email;
    std::string userToken;
    std::string userTokenExpiration;
    AWSCredentials ec2_ssm_creds;
    AWSCredentials dydb_s3_creds;
    std::string adminID;
    std::string firstName;
    std::string lastName;
    std::string role;
    bool rememberMe = false;
    bool operator==(const UserCredentials&) const = default;
  };

  struct LoginFields {
    std::string email;
    std::string password;
    bool rememberMe = false;
  };
  struct NewUserFields {
    std::string firstName;
    std::string lastName;
    std::string email;
    std::string password;
  };
  struct UpdatePasswordFields {
    std::string oldPassword;
    std::string newPassword;
  };

  // The two services' base addresses (settings of the installation).
  struct Endpoints {
    std::string backend;   // sign-in and tokens
    std::string accounts;  // user records and passwords
  };

  // Result codes of the request operations.
  enum Result : int {
    SUCCESS = 0,
    NO_SESSION = 1,
    REFUSED = 2,
    EMAIL_INVALID = 3,
    EMAIL_TAKEN = 4,
    NO_ANSWER = 5,
  };

  // Without endpoints every request gives NO_ANSWER. Reads the cached login
  // file when there is one and refreshes expired cloud credentials with the
  // stored token. `service` is not owned; null takes the process-wide one.
  UserAuthenticator();
  explicit UserAuthenticator(Endpoints endpoints, WebUtils::Service* service = nullptr);
  UserAuthenticator(const UserAuthenticator&) = delete;
  UserAuthenticator& operator=(const UserAuthenticator&) = delete;

  int LogIn(const LoginFields& fields);
  int LogInWithToken(const std::string& token, const std::string& accountId);
  // Refreshes the cloud credentials and the administrator identifier with the
  // stored token; NO_SESSION (signed out, file removed) once it has expired.
  int LogInWithToken();
  int LogOut();
  int CreateNewUser(const NewUserFields& fields);
  // Always 0: the service does not say whether the address is known.
  int ResetPassword(const std::string& email);
  int UpdatePassword(const UpdatePasswordFields& fields);

  bool IsLoggedIn() const { return !m_credentials.userToken.empty() || m_markedLoggedIn; }
  // Marks the session signed in without a token, for hosts that sign in
  // elsewhere; cleared with the credentials.
  void SetIsLoggedIn(bool loggedIn) { m_markedLoggedIn = loggedIn; }

  // The text after the last ":" of the compute credentials' role identifier.
  std::string GetAccountID() const;
  void SetAdminID(const std::string& id) { m_credentials.adminID = id; }
  std::string GetAdminID() const { return m_credentials.adminID; }

  std::string GetEmail() const { return m_credentials.email; }
  std::string GetFirstName() const { return m_credentials.firstName; }
  std::string GetLastName() const { return m_credentials.lastName; }
  std::string GetUserToken() const { return m_credentials.userToken; }
  std::string GetAwsTokenID() const { return m_credentials.ec2_ssm_creds.awsTokenID; }
  std::string GetAwsTokenSecret() const { return m_credentials.ec2_ssm_creds.awsTokenSecret; }
  std::string GetAwsSessionToken() const { return m_credentials.ec2_ssm_creds.awsSessionToken; }
  std::string GetAwsTokenExpiration() const {
    return m_credentials.ec2_ssm_creds.awsTokenExpiration;
  }
  std::string GetAwsRoleID() const { return m_credentials.ec2_ssm_creds.awsRoleID; }
  std::string GetAwsTokenID_DYDB_S3() const { return m_credentials.dydb_s3_creds.awsTokenID; }
  std::string GetAwsTokenSecret_DYDB_S3() const {
    return m_credentials.dydb_s3_creds.awsTokenSecret;
  }
  std::string GetAwsSessionToken_DYDB_S3() const {
    return m_credentials.dydb_s3_creds.awsSessionToken;
  }
  std::string GetAwsTokenExpiration_DYDB_S3() const {
    return m_credentials.dydb_s3_creds.awsTokenExpiration;
  }
  std::string GetAwsRoleID_DYDB_S3() const { return m_credentials.dydb_s3_creds.awsRoleID; }

  // Called after a successful sign-in with a token; not owned.
  void SetLoginStatusBarCallback(CSharpCallback* callback) { m_statusBarCallback = callback; }

  const UserCredentials& GetCredentials() const { return m_credentials; }

  // The cached login file's full path.
  static std::string CachedLoginPath();
  // The file's bytes for the credentials, and back. Reading fails (false,
  // `out` unchanged) on a short or malformed text.
  static std::string SerializeCredentials(const UserCredentials& credentials);
  static bool DeserializeCredentials(const char* data, size_t size, UserCredentials& out);
  // "email:password" in Base64 with "/" as "_" and "+" as "-", padding kept.
  static std::string EncodeLogin(const std::string& email, const std::string& password);
  // Whether a "year-month-dayThour:minute:second" UTC text lies at or before
  // now; an empty or unreadable text has passed.
  static bool HasPassed(const std::string& utc);

 private:
  int SignIn(const std::string& url, bool fullProfile);
  void AfterSignIn(int result);
  void ResetCredentials();
  bool WriteCachedLogin() const;
  void RemoveCachedLogin() const;
  void ReadCachedLogin();
  WebUtils::Service& Service() const;

  Endpoints m_endpoints;
  WebUtils::Service* m_service = nullptr;
  UserCredentials m_credentials;
  CSharpCallback* m_statusBarCallback = nullptr;
  bool m_markedLoggedIn = false;
};

/*
 * Signs a user in to the backend over HTTP, holds the resulting tokens and profile in
 * m_credentials, and mirrors them to a small binary file when the user asked to be remembered. The
 * sign-in methods build an address and hand it to SignIn, which fills m_credentials from the JSON
 * reply; AfterSignIn then writes or removes the file. Construction reads that file first and may
 * send a blocking refresh at once. Creating users and changing passwords go through
 * UserAuthAccountPost instead and leave m_credentials as they are. The file carries no field
 * names, so its writer and reader must keep the same field order.
 */
#include "Online/UserAuthenticator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "Core/CSharpCallback.h"
#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "Online/WholeFileReplace.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

constexpr const char* kUserAuthFileName = "UserAuth_1_8_0.bin";
// A real login file is a few kilobytes; anything far larger is not one.
constexpr off_t kUserAuthMaxFileSize = 1 << 20;

// Writes four bytes, lowest first, whatever the byte order of the machine: 258 becomes 02 01 00
// 00. The cast to unsigned makes the shifts work on the bit pattern of negative values, so -1
// becomes FF FF FF FF.
void UserAuthPutInt(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length goes in front and there is no terminator, so a text may hold zero bytes; "ab" takes
// six bytes, 02 00 00 00 61 62.
void UserAuthPutString(std::string& out, const std::string& text) {
  UserAuthPutInt(out, static_cast<int32_t>(text.size()));
  out += text;
}

// Reads the fields of the file one by one; every read checks what is left.
struct UserAuthReader {
  // Borrowed from the caller, so the buffer must outlive the reader.
  const char* data;
  size_t size;
  // Never exceeds size, because each read checks the remaining bytes before it advances. The
  // unsigned subtraction size - at relies on this; it would wrap to a huge number otherwise.
  size_t at = 0;

  bool Int(int32_t& value) {
    if (size - at < 4) return false;
    uint32_t v = 0;
    // Each byte passes through unsigned char because plain char may be signed: 0x80 would then
    // widen to 0xFFFFFF80 and spoil the higher bytes of the result.
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    at += 4;
    value = static_cast<int32_t>(v);
    return true;
  }
  bool String(std::string& text) {
    int32_t length = 0;
    // The length is compared with what is left before assign runs, so a damaged length can neither
    // read past the buffer nor allocate a huge text. A failure may leave the position after the
    // length field, so the caller has to stop at the first false.
    if (!Int(length) || length < 0 || static_cast<size_t>(length) > size - at) return false;
    text.assign(data + at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    return true;
  }
  bool Bool(bool& value) {
    if (size - at < 1) return false;
    value = data[at++] != 0;
    return true;
  }
  // The && chain reads left to right and stops at the first failure; its order must match
  // UserAuthPutAws.
  bool Aws(UserAuthenticator::AWSCredentials& c) {
    return String(c.awsTokenID) && String(c.awsTokenSecret) && String(c.awsTokenExpiration) &&
           String(c.awsSessionToken) && String(c.awsRoleID);
  }
};

void UserAuthPutAws(std::string& out, const UserAuthenticator::AWSCredentials& c) {
  UserAuthPutString(out, c.awsTokenID);
  UserAuthPutString(out, c.awsTokenSecret);
  UserAuthPutString(out, c.awsTokenExpiration);
  UserAuthPutString(out, c.awsSessionToken);
  UserAuthPutString(out, c.awsRoleID);
}

// A missing member, a null or a number gives an empty text instead of a conversion error. The json
// argument must be an object or null, since JsonCpp does not look up names in other kinds of
// value; callers check this first.
std::string UserAuthText(const Json::Value& json, const char* key) {
  const Json::Value& value = json[key];
  return value.isString() ? value.asString() : std::string();
}

// The suffix selects one of two credential sets in the same reply: "" reads "aws_key_id",
// "_dydb_s3" reads "aws_key_id_dydb_s3". A member the reply lacks clears the field rather than
// keeping its former value.
void UserAuthReadAws(const Json::Value& json, const std::string& suffix,
                     UserAuthenticator::AWSCredentials& c) {
  c.awsTokenID = UserAuthText(json, ("aws_key_id" + suffix).c_str());
  c.awsTokenSecret = UserAuthText(json, ("aws_key_secret" + suffix).c_str());
  c.awsTokenExpiration = UserAuthText(json, ("aws_key_expiration" + suffix).c_str());
  c.awsSessionToken = UserAuthText(json, ("aws_session_token" + suffix).c_str());
  c.awsRoleID = UserAuthText(json, ("aws_role_id" + suffix).c_str());
}

// A non-empty JSON reply, or the null value.
Json::Value UserAuthReplyJson(const WebUtils::UrlResponsePtr& response) {
  // The HTTP status is not looked at here; callers judge a reply by its body alone. An empty
  // object counts as no reply, while an empty array is passed on.
  if (!response) return Json::Value();
  const Json::Value json = response->GetResponseJson();
  if (json.isNull() || (json.isObject() && json.empty())) return Json::Value();
  return json;
}

bool UserAuthHasErrors(const Json::Value& json) {
  if (!json.isObject() || !json.isMember("errors")) return false;
  const Json::Value& errors = json["errors"];
  // An "errors" member that is null, [] or {} means no error; a filled one, or a bare text or
  // number, means there is one.
  return !(errors.isNull() || ((errors.isArray() || errors.isObject()) && errors.empty()));
}

// The host's callback lives in the host's module. The dynamic-type check of
// the undefined-behaviour sanitizer would make every program that links the
// accounts also link the host interface's type information.
__attribute__((no_sanitize("vptr"))) void UserAuthNotifyStatusBar(CSharpCallback* callback) {
  callback->PerformVoidCallback();
}

}  // namespace

UserAuthenticator::UserAuthenticator() : UserAuthenticator(Endpoints{}) {}

UserAuthenticator::UserAuthenticator(Endpoints endpoints, WebUtils::Service* service)
    : m_endpoints(std::move(endpoints)), m_service(service) {
  // The endpoints and the service are already set by the initialiser list, which the refresh below
  // needs. The refresh runs when either credential set has expired, and a missing expiration
  // counts as expired, so construction can block on the network.
  ReadCachedLogin();
  if (!m_credentials.userToken.empty() &&
      (HasPassed(m_credentials.ec2_ssm_creds.awsTokenExpiration) ||
       HasPassed(m_credentials.dydb_s3_creds.awsTokenExpiration))) {
    LogInWithToken();
  }
}

WebUtils::Service& UserAuthenticator::Service() const {
  return m_service ? *m_service : WebUtils::Service::GetInstance();
}

std::string UserAuthenticator::CachedLoginPath() {
  return SB::FileSystem::GetAbsolutePath(kUserAuthFileName, SB::Location::ProgramData).string();
}

// The order of these calls is the file format, and DeserializeCredentials has to change together
// with it. Default credentials take 73 bytes: 4 for the version, 17 empty texts of 4 bytes each,
// and 1 for the flag.
std::string UserAuthenticator::SerializeCredentials(const UserCredentials& c) {
  std::string out;
  UserAuthPutInt(out, c.version);
  UserAuthPutString(out, c.email);
  UserAuthPutString(out, c.userToken);
  UserAuthPutString(out, c.userTokenExpiration);
  UserAuthPutAws(out, c.ec2_ssm_creds);
  UserAuthPutAws(out, c.dydb_s3_creds);
  UserAuthPutString(out, c.firstName);
  UserAuthPutString(out, c.lastName);
  UserAuthPutString(out, c.role);
  UserAuthPutString(out, c.adminID);
  out.push_back(c.rememberMe ? 1 : 0);
  return out;
}

bool UserAuthenticator::DeserializeCredentials(const char* data, size_t size,
                                               UserCredentials& out) {
  if (!data && size) return false;
  UserAuthReader reader{data, size};
  // Filled separately and moved to the result only after the last field was read, so a file that
  // breaks off halfway cannot leave a mix of old and new fields. Bytes after the last field are
  // ignored, and the version is stored without being compared.
  UserCredentials c;
  int32_t version = 0;
  if (!reader.Int(version)) return false;
  c.version = version;
  if (!reader.String(c.email) || !reader.String(c.userToken) ||
      !reader.String(c.userTokenExpiration) || !reader.Aws(c.ec2_ssm_creds) ||
      !reader.Aws(c.dydb_s3_creds) || !reader.String(c.firstName) || !reader.String(c.lastName) ||
      !reader.String(c.role) || !reader.String(c.adminID) || !reader.Bool(c.rememberMe)) {
    return false;
  }
  out = std::move(c);
  return true;
}

std::string UserAuthenticator::EncodeLogin(const std::string& email, const std::string& password) {
  const std::string plain = email + ":" + password;
  std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                     static_cast<uint32_t>(plain.size()));
  // The text becomes part of a URL path, where "/" would start a new segment: "ab/c+" turns into
  // "ab_c-".
  for (char& c : encoded) {
    if (c == '/')
      c = '_';
    else if (c == '+')
      c = '-';
  }
  return encoded;
}

bool UserAuthenticator::HasPassed(const std::string& utc) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six numbers are required, so a date without a time counts as passed. Whatever follows the
  // seconds, such as a fraction or "Z", is ignored.
  if (utc.empty() || std::sscanf(utc.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour,
                                 &minute, &second) != 6) {
    return true;
  }
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so 2024-05 is stored as 124 and 4.
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  // timegm reads the fields as UTC; mktime would shift the expiry by the local time zone.
  const time_t expiry = timegm(&when);
  return std::time(nullptr) >= expiry;
}

std::string UserAuthenticator::GetAccountID() const {
  const std::string& role = m_credentials.ec2_ssm_creds.awsRoleID;
  // The last colon decides: "a:b:42" gives "42", a text without a colon is returned whole, and one
  // that ends in a colon gives an empty text.
  const size_t colon = role.rfind(':');
  return colon == std::string::npos ? role : role.substr(colon + 1);
}

// Clears memory only, including rememberMe; callers that end a session also call
// RemoveCachedLogin, or the file would sign the user in again at the next start.
void UserAuthenticator::ResetCredentials() {
  m_credentials = UserCredentials();
  m_credentials.version = 0;
  m_markedLoggedIn = false;
}

void UserAuthenticator::ReadCachedLogin() {
  const std::string path = CachedLoginPath();
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No file is the normal state when nobody is remembered, so it passes without a warning.
    if (errno != ENOENT)
      VLWARNING("The cached login cannot be opened (%s); signed out", std::strerror(errno));
    return;
  }
  struct stat info {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below even if the name is replaced meanwhile. Mode 0600 passes; 0640 does not.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Someone else could have read it, or planted it: it is not trusted.
    VLWARNING("The cached login %s may be read or owned by others and is ignored; signed out",
              path.c_str());
    ::close(fd);
    return;
  }
  std::string bytes;
  // Checked before the buffer is sized, so an oversized file costs no memory. Exactly 1048576
  // bytes is still accepted.
  bool complete = info.st_size <= kUserAuthMaxFileSize;
  if (complete) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    // read may deliver less than asked, hence the loop. An interrupted call is repeated; end of
    // file or another error leaves got short, and the file then counts as incomplete.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      got += static_cast<size_t>(n);
    }
    complete = got == bytes.size();
  }
  ::close(fd);
  UserCredentials read;
  if (!complete || !DeserializeCredentials(bytes.data(), bytes.size(), read)) {
    VLWARNING("The cached login %s cannot be read and is removed; signed out", path.c_str());
    ::unlink(path.c_str());
    return;
  }
  // The only place where the cached login takes effect; the earlier returns leave the default,
  // signed-out credentials.
  m_credentials = std::move(read);
}

bool UserAuthenticator::WriteCachedLogin() const {
  const std::string path = CachedLoginPath();
  std::error_code folderError;
  // The error code is not examined, because a folder that could not be made shows up as a failed
  // write just below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), folderError);
  // Readable by its owner only: the file holds the session and cloud tokens.
  std::string error;
  if (!WebUtils::ReplaceFileWhole(path, SerializeCredentials(m_credentials), 0600, error)) {
    VLWARNING("The sign-in cannot be remembered: %s cannot be written (%s)", path.c_str(),
              error.c_str());
    return false;
  }
  return true;
}

void UserAuthenticator::RemoveCachedLogin() const {
  const std::string path = CachedLoginPath();
  // A file that is already gone is the wanted outcome; this also runs after sign-ins that are not
  // to be remembered.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    VLWARNING("The cached login %s cannot be removed (%s)", path.c_str(), std::strerror(errno));
  }
}

// Sends the request and copies the reply into m_credentials. Nothing there changes until a token
// has been found, so a failed attempt keeps the earlier tokens and profile. With fullProfile
// false, the stored session token, its expiration and the profile stay, and only the cloud
// credentials and adminID are replaced.
int UserAuthenticator::SignIn(const std::string& url, bool fullProfile) {
  // The address holds the encoded password or a token: only its base is logged.
  if (m_endpoints.backend.empty() || !WebUtils::IsCredentialSafeUrl(url)) {
    VLWARNING("Sign-in refused: %s is not an https address",
              WebUtils::BaseAddressForLog(m_endpoints.backend).c_str());
    return NO_ANSWER;
  }
  WebUtils::UrlRequest request;
  request.SetUrl(url);
  request.SetMaxBodySize(1 << 20);  // an account answer: a few fields
  request.SetMethod(WebUtils::UrlRequest::POST);
  request.AddHeader("Accept", "application/vnd.api+json");
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(Service(), request, "The sign-in");
  const Json::Value json = UserAuthReplyJson(response);
  if (json.isNull()) {
    VLWARNING("Sign-in at %s failed: no usable answer",
              WebUtils::BaseAddressForLog(m_endpoints.backend).c_str());
    return NO_ANSWER;
  }
  const std::string token = json.isObject() ? UserAuthText(json, "user_token") : std::string();
  // A reply arrived but holds no token: that is a refusal, as opposed to NO_ANSWER for a missing
  // or empty reply.
  if (token.empty()) return REFUSED;
  if (fullProfile) {
    m_credentials.userToken = token;
    m_credentials.userTokenExpiration = UserAuthText(json, "user_token_expiration");
    m_credentials.firstName = UserAuthText(json, "first_name");
    m_credentials.lastName = UserAuthText(json, "last_name");
    m_credentials.role = UserAuthText(json, "user_role");
    m_credentials.email = UserAuthText(json, "user_email");
  }
  UserAuthReadAws(json, "", m_credentials.ec2_ssm_creds);
  UserAuthReadAws(json, "_dydb_s3", m_credentials.dydb_s3_creds);
  m_credentials.adminID = UserAuthText(json, "admin_id");
  return SUCCESS;
}

// Brings the file in line with the result. Apart from a success with rememberMe set, each case
// removes the file, so unticking the choice also forgets an earlier login.
void UserAuthenticator::AfterSignIn(int result) {
  if (result == SUCCESS && m_credentials.rememberMe) {
    WriteCachedLogin();
  } else {
    // A refused sign-in must not come back on the next start.
    RemoveCachedLogin();
  }
}

int UserAuthenticator::LogIn(const LoginFields& fields) {
  // Set before the request because SignIn does not touch rememberMe and AfterSignIn reads it. On
  // success the email is replaced by the one in the reply.
  m_credentials.email = fields.email;
  m_credentials.rememberMe = fields.rememberMe;
  const int result = SignIn(
      WebUtils::JoinUrl(m_endpoints.backend, "login", EncodeLogin(fields.email, fields.password)),
      true);
  AfterSignIn(result);
  return result;
}

// Takes over a session obtained elsewhere. rememberMe keeps its present value and so decides
// whether this login is written. The callback runs last, when credentials and file are already up
// to date.
int UserAuthenticator::LogInWithToken(const std::string& token, const std::string& accountId) {
  const int result =
      SignIn(WebUtils::JoinUrl(m_endpoints.backend, "loginWithToken", token, accountId), true);
  AfterSignIn(result);
  if (result == SUCCESS && m_statusBarCallback) UserAuthNotifyStatusBar(m_statusBarCallback);
  return result;
}

int UserAuthenticator::LogInWithToken() {
  // An expired session token cannot renew anything, so the session ends here without a request.
  if (HasPassed(m_credentials.userTokenExpiration)) {
    ResetCredentials();
    RemoveCachedLogin();
    return NO_SESSION;
  }
  // GetAccountID takes the account from the present role identifier, so the address is built
  // before SignIn replaces those credentials.
  const int result = SignIn(WebUtils::JoinUrl(m_endpoints.backend, "loginWithToken",
                                              m_credentials.userToken, GetAccountID()),
                            false);
  AfterSignIn(result);
  return result;
}

// Purely local: no request tells the backend that the session has ended.
int UserAuthenticator::LogOut() {
  ResetCredentials();
  RemoveCachedLogin();
  return SUCCESS;
}

namespace {

// A POST of a JSON:API body to the account service; null when refused or unanswered.
WebUtils::UrlResponsePtr UserAuthAccountPost(WebUtils::Service& service, const std::string& base,
                                             const std::string& url, const Json::Value& body,
                                             const std::string& bearer, const char* what) {
  if (base.empty() || !WebUtils::IsCredentialSafeUrl(url)) {
    VLWARNING("%s refused: %s is not an https address", what,
              WebUtils::BaseAddressForLog(base).c_str());
    return nullptr;
  }
  WebUtils::UrlRequest request;
  request.SetUrl(url);
  request.SetMaxBodySize(1 << 20);  // an account answer: a few fields
  request.SetMethod(WebUtils::UrlRequest::POST);
  request.AddHeader("Accept", "application/vnd.api+json");
  request.AddHeader("Content-Type", "application/vnd.api+json");
  // Empty for requests made without a session, such as creating a user; the header is then left
  // out.
  if (!bearer.empty()) request.AddHeader("Authorization", "Bearer " + bearer);
  request.SetData(WebUtils::WriteCompactJson(body));
  WebUtils::UrlResponsePtr response = WebUtils::SendBlocking(service, request, what);
  // Only logs: the response is still returned, and the caller decides through UserAuthReplyJson
  // what it means.
  if (!response || response->GetResponseJson().isNull()) {
    VLWARNING("%s at %s failed: no usable answer", what, WebUtils::BaseAddressForLog(base).c_str());
  }
  return response;
}

}  // namespace

int UserAuthenticator::CreateNewUser(const NewUserFields& fields) {
  Json::Value body;
  body["data"]["type"] = "users";
  Json::Value& attributes = body["data"]["attributes"];
  attributes["firstName"] = fields.firstName;
  attributes["lastName"] = fields.lastName;
  attributes["email"] = fields.email;
  attributes["password"] = fields.password;
  const Json::Value json = UserAuthReplyJson(UserAuthAccountPost(
      Service(), m_endpoints.accounts, WebUtils::JoinUrl(m_endpoints.accounts, "users"), body, "",
      "Creating the user"));
  if (json.isNull()) return NO_ANSWER;
  if (!UserAuthHasErrors(json)) return SUCCESS;
  const Json::Value& errors = json["errors"];
  // Only the first entry decides, so [{"code":"EMAIL_TAKEN"}, ...] gives EMAIL_TAKEN. Index 0
  // exists because UserAuthHasErrors has already ruled out an empty array. Errors in another shape
  // yield an empty code and end as NO_ANSWER.
  const Json::Value first = errors.isArray() ? errors[0] : Json::Value();
  const std::string code = first.isObject() ? UserAuthText(first, "code") : std::string();
  if (code == "EMAIL_INVALID") return EMAIL_INVALID;
  if (code == "EMAIL_TAKEN") return EMAIL_TAKEN;
  return NO_ANSWER;
}

int UserAuthenticator::ResetPassword(const std::string& email) {
  Json::Value body;
  body["meta"]["email"] = email;
  body["meta"]["deliver"] = true;
  // The reply is dropped, so a failure shows in the log only.
  UserAuthAccountPost(Service(), m_endpoints.accounts,
                      WebUtils::JoinUrl(m_endpoints.accounts, "passwords"), body, "",
                      "The password reset");
  return SUCCESS;
}

int UserAuthenticator::UpdatePassword(const UpdatePasswordFields& fields) {
  // Needs a real token, which is sent as the bearer below; a session merely marked by
  // SetIsLoggedIn does not pass.
  if (m_credentials.userToken.empty()) return NO_SESSION;
  std::string email;
  // The email becomes one segment of the path, so characters such as "/" or "?" have to be escaped
  // first.
  WebUtils::UrlEncode(m_credentials.email, email);
  Json::Value body;
  body["meta"]["oldPassword"] = fields.oldPassword;
  body["meta"]["newPassword"] = fields.newPassword;
  const Json::Value json = UserAuthReplyJson(UserAuthAccountPost(
      Service(), m_endpoints.accounts,
      WebUtils::JoinUrl(m_endpoints.accounts, "users", email, "actions", "update-password"), body,
      m_credentials.userToken, "The password change"));
  if (json.isNull()) return NO_ANSWER;
  return UserAuthHasErrors(json) ? REFUSED : SUCCESS;
}

// Signing in, the cached login and the account forms, against a Python fake
// of the backend and the account service on 127.0.0.1.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ServerProcess;

namespace {

// Runs UserAuthenticator against a fake HTTP server and checks both ends of a call: the returned
// code and the getters on one side, the requests the fake logged on the other. The server, its log
// and the connection service live for the whole suite, while SetUp deletes the cached login and
// empties the log before each fixture test. An authenticator reads the cached login when it is
// constructed, so a test that needs a stored session must write the file before it calls Make. The
// codes checked are 0 for success, 1 for no session, 2 for a refusal, 3 and 4 for rejected account
// forms and 5 for other failures.
const bool kPrivateHome = VelmoraTest::RegisterPrivateHome();

// The objects shared between tests are static and the state that SetUp resets is on disk, so
// anything the fake keeps in memory would carry over from one test to the next.
class Accounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The log folder has to exist first, because LogPath dereferences s_log to build the argument
    // for the fake.
    s_log = new VelmoraTest::TempDir();
    s_server = new ServerProcess(
        "/usr/bin/python3",
        {(VelmoraTest::SourceDir() / "tests/Online/account_fake.py").string(), LogPath().string()});
    // A fatal failure returns from this function before the service is made, so s_service stays
    // null; deleting a null pointer in TearDownTestSuite does nothing.
    ASSERT_GT(s_server->Port(), 0) << "the fake did not start";
    s_service = new WebUtils::Service();
    s_service->Init(2);
  }
  // Teardown reverses the order of creation: the service goes before the server it connects to,
  // and the folder holding the fake's log goes last.
  static void TearDownTestSuite() {
    delete s_service;
    delete s_server;
    delete s_log;
  }
  void SetUp() override {
    fs::remove(UserAuthenticator::CachedLoginPath());
    // Constructing the temporary stream with trunc empties the log, and the stream closes again at
    // the end of the statement.
    std::ofstream(LogPath(), std::ios::trunc);
  }

  // Valid only between SetUpTestSuite and TearDownTestSuite, since it goes through s_log.
  static fs::path LogPath() { return s_log->Path() / "requests.jsonl"; }
  // Both services are the same fake under two prefixes, so the recorded path shows which endpoint
  // a call chose, "/backend/..." or "/accounts/...".
  static UserAuthenticator::Endpoints Endpoints() {
    return {s_server->BaseUrl() + "/backend", s_server->BaseUrl() + "/accounts"};
  }
  static std::unique_ptr<UserAuthenticator> Make() {
    return std::make_unique<UserAuthenticator>(Endpoints(), s_service);
  }
  // The requests the fake received since the test began.
  static std::vector<Json::Value> Requests() {
    std::vector<Json::Value> out;
    std::ifstream in(LogPath());
    std::string line;
    // The log holds one JSON object per line, in the order written, so an index into the result is
    // the position of the request. The stream operator of jsoncpp throws on malformed text, so a
    // damaged record fails the test instead of being skipped.
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      out.push_back(value);
    }
    return out;
  }
  // The fake records the body as a string inside its own JSON record, so it needs a second parse.
  // An empty body would throw here; use this for requests that carry JSON.
  static Json::Value Body(const Json::Value& request) {
    Json::Value body;
    std::istringstream(request["body"].asString()) >> body;
    return body;
  }
  // Stores a login through the same serializer the authenticator offers. The default mode is 0600,
  // because a file that its group can read is ignored on loading; the permissions test passes a
  // wider mode to show that.
  static void WriteCachedLogin(const UserAuthenticator::UserCredentials& credentials,
                               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path path = UserAuthenticator::CachedLoginPath();
    fs::create_directories(path.parent_path());
    VelmoraTest::WriteFileBytes(path, UserAuthenticator::SerializeCredentials(credentials));
    fs::permissions(path, perms);
  }
  // A session with every expiry in 2099, so loading it triggers no refresh. The role ends in
  // "acct-9", which is the account a refresh puts in its path, and "admin-stored" differs from the
  // identifiers the fake returns, so a test can tell stored values from received ones.
  static UserAuthenticator::UserCredentials StoredSignIn(const std::string& token) {
    UserAuthenticator::UserCredentials c;
    c.email = "ada@example.org";
    c.userToken = token;
    c.userTokenExpiration = "2099-01-01T00:00:00";
    c.ec2_ssm_creds = {"k", "s", "2099-01-01T00:00:00", "t", "arn:aws:iam::1:role:acct-9"};
    c.dydb_s3_creds = {"k3", "s3", "2099-01-01T00:00:00", "t3", "r3"};
    c.adminID = "admin-stored";
    c.firstName = "Ada";
    c.rememberMe = true;
    return c;
  }

  static VelmoraTest::TempDir* s_log;
  static ServerProcess* s_server;
  static WebUtils::Service* s_service;
};
VelmoraTest::TempDir* Accounts::s_log = nullptr;
ServerProcess* Accounts::s_server = nullptr;
WebUtils::Service* Accounts::s_service = nullptr;

// The login text is the Base64 of "email:password" with "/" turned into "_" and "+" into "-". For
// "z@y" and "~?~" the seven bytes of "z@y:~?~" encode to "ekB5On4/fg==", which is sent as
// "ekB5On4_fg=="; the one byte left after two groups of three gives the two "=".
TEST(AccountEncoding, EveryPlusAndSlashOfTheBase64IsReplacedAndThePaddingStays) {
  struct Case {
    const char* email;
    const char* password;
    const char* sent;
  };
  // Each password puts "?" or ">" where Base64 turns them into "/" or "+".
  const Case cases[] = {
      {"ok@x.org", "ab?cd>ef?gh>", "b2tAeC5vcmc6YWI_Y2Q-ZWY_Z2g-"},
      {"a?>?>@x.org", "~~~?>>?", "YT8-Pz5AeC5vcmc6fn5-Pz4-Pw=="},
      {"z@y", "~?~", "ekB5On4_fg=="},
      {"user@example.org", "p>?w>?d~", "dXNlckBleGFtcGxlLm9yZzpwPj93Pj9kfg=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UserAuthenticator::EncodeLogin(c.email, c.password), c.sent) << c.email;
  }
}

TEST(AccountEncoding, ExpiryTextsAndAccountIdentifiers) {
  // An empty or unreadable expiry counts as passed, so credentials without a usable date are
  // treated as expired.
  EXPECT_TRUE(UserAuthenticator::HasPassed(""));
  EXPECT_TRUE(UserAuthenticator::HasPassed("tomorrow"));
  EXPECT_TRUE(UserAuthenticator::HasPassed("2001-02-03T04:05:06"));
  EXPECT_FALSE(UserAuthenticator::HasPassed("2099-02-03T04:05:06"));
  // A full day is more than any time zone offset, so the result does not depend on whether the
  // text is taken as UTC or as local time.
  const time_t yesterday = std::time(nullptr) - 86400;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&yesterday));
  EXPECT_TRUE(UserAuthenticator::HasPassed(text));
}

TEST_F(Accounts, GetAccountIDIsTheLastColonSeparatedPartOfTheRole) {
  struct Case {
    const char* role;
    const char* account;
  };
  // The account is what follows the last colon: "ends-with:" leaves nothing, and a role without a
  // colon is returned whole.
  const Case cases[] = {{"arn:aws:iam::123456789012:role/x:acct-42", "acct-42"},
                        {"plain-role", "plain-role"},
                        {"", ""},
                        {"ends-with:", ""},
                        {":lead", "lead"}};
  for (const Case& c : cases) {
    UserAuthenticator::UserCredentials stored = StoredSignIn("tok");
    stored.ec2_ssm_creds.awsRoleID = c.role;
    WriteCachedLogin(stored);
    EXPECT_EQ(Make()->GetAccountID(), c.account) << c.role;
  }
  // The stored sign-in has not expired, so the account is worked out from the file without
  // contacting the server.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Accounts, SignInRepliesGiveTheirCodes) {
  struct Case {
    const char* email;
    int code;
    bool signedIn;
  };
  // A refusal gives 2 and a reply that cannot be used gives 5. Password and body are the same in
  // each case, so the address encoded in the path is what selects the fake's reply.
  const Case cases[] = {{"ok@x.org", 0, true},
                        {"refused@x.org", 2, false},
                        {"text@x.org", 5, false},
                        {"broken@x.org", 5, false}};
  for (const Case& c : cases) {
    // A new authenticator per case keeps the values of the successful first case from showing up
    // in the checks of the failed ones.
    auto auth = Make();
    EXPECT_EQ(auth->LogIn({c.email, "pw", false}), c.code) << c.email;
    EXPECT_EQ(auth->IsLoggedIn(), c.signedIn) << c.email;
    if (c.signedIn) {
      EXPECT_EQ(auth->GetUserToken(), std::string("token-of-") + c.email);
      EXPECT_EQ(auth->GetEmail(), "ada@example.org");
      EXPECT_EQ(auth->GetFirstName(), "Ada");
      EXPECT_EQ(auth->GetAwsTokenID(), "key-login");
      EXPECT_EQ(auth->GetAwsTokenSecret_DYDB_S3(), "secret_dydb_s3-login");
      EXPECT_EQ(auth->GetAdminID(), "admin-login");
      EXPECT_EQ(auth->GetAccountID(), "acct-login");
    } else {
      EXPECT_EQ(auth->GetUserToken(), "");
      EXPECT_EQ(auth->GetAwsTokenID(), "");
    }
  }
  const auto requests = Requests();
  // Four sign-ins make four requests, so a failed one is not retried.
  ASSERT_EQ(requests.size(), 4u);
  for (const Json::Value& r : requests) {
    EXPECT_EQ(r["method"].asString(), "POST");
    EXPECT_EQ(r["headers"]["Accept"].asString(), "application/vnd.api+json");
    // The login travels in the path, which leaves the body empty.
    EXPECT_EQ(r["body"].asString(), "");
  }
  EXPECT_EQ(requests[0]["path"].asString(),
            "/backend/login/" + UserAuthenticator::EncodeLogin("ok@x.org", "pw") + "/");
}

TEST_F(Accounts, AFailedSignInLogsNeitherThePasswordNorItsEncoding) {
  // The sink has to exist before the sign-in in order to catch its messages.
  VelmoraTest::RecordingSink log;
  auto auth = Make();
  const std::string password = "hunter2-very-secret";
  EXPECT_EQ(auth->LogIn({"text@x.org", password, false}), 5);
  const std::string encoded = UserAuthenticator::EncodeLogin("text@x.org", password);
  // This check gives the ones below their meaning: it proves the failure was logged, since an
  // empty log would also lack the password.
  EXPECT_TRUE(log.Contains(s_server->BaseUrl())) << log.Text();
  EXPECT_FALSE(log.Contains(password));
  EXPECT_FALSE(log.Contains(encoded));
  // Looks for a fragment as well, in case a shortened path is logged. Characters 8 to 19 of the
  // encoding stand for bytes 6 to 14 of the login, ".org:hunt", and so include the start of the
  // password.
  EXPECT_FALSE(log.Contains(encoded.substr(8, 12)));
  EXPECT_FALSE(log.Contains("/login/"));
}

TEST_F(Accounts, RememberMeWritesAPrivateFileInTheTablesOrderAndSigningInWithoutItRemovesIt) {
  auto auth = Make();
  ASSERT_EQ(auth->LogIn({"ok@x.org", "pw", true}), 0);
  const fs::path path = UserAuthenticator::CachedLoginPath();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No file with ".partial" in its name may stay beside the finished one.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
  }

  // A separate Python reader decodes the file, so a mistake shared by the C++ writer and loader
  // cannot cancel itself out.
  const auto read = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/Online/read_user_auth.py").string() +
      " '" + path.string() + "'");
  ASSERT_EQ(read.status, 0) << read.output;
  Json::Value fields;
  std::istringstream(read.output) >> fields;
  EXPECT_EQ(fields["version"].asInt(), 1);
  EXPECT_EQ(fields["email"].asString(), "ada@example.org");
  EXPECT_EQ(fields["userToken"].asString(), "token-of-ok@x.org");
  EXPECT_EQ(fields["userTokenExpiration"].asString(), "2099-01-01T00:00:00");
  EXPECT_EQ(fields["ec2_ssm_creds"]["awsTokenID"].asString(), "key-login");
  EXPECT_EQ(fields["ec2_ssm_creds"]["awsRoleID"].asString(),
            "arn:aws:iam::123456789012:role:acct-login");
  EXPECT_EQ(fields["dydb_s3_creds"]["awsSessionToken"].asString(), "session_dydb_s3-login");
  EXPECT_EQ(fields["firstName"].asString(), "Ada");
  EXPECT_EQ(fields["lastName"].asString(), "Lovelace");
  EXPECT_EQ(fields["role"].asString(), "teacher");
  EXPECT_EQ(fields["adminID"].asString(), "admin-login");
  EXPECT_TRUE(fields["rememberMe"].asBool());
  EXPECT_EQ(fields["trailing"].asInt(), 0);

  // The next run starts signed in from the file, without asking anything.
  std::ofstream(LogPath(), std::ios::trunc);
  auto next = Make();
  EXPECT_TRUE(next->IsLoggedIn());
  EXPECT_EQ(next->GetCredentials(), auth->GetCredentials());
  EXPECT_TRUE(Requests().empty());

  // Both authenticators use the same path, so this sign-in without rememberMe deletes the file
  // that the other one wrote.
  EXPECT_EQ(next->LogIn({"ok@x.org", "pw", false}), 0);
  EXPECT_FALSE(fs::exists(path));

  // Writes the file again so that LogOut has something to remove.
  ASSERT_EQ(auth->LogIn({"ok@x.org", "pw", true}), 0);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(auth->LogOut(), 0);
  EXPECT_FALSE(auth->IsLoggedIn());
  EXPECT_FALSE(fs::exists(path));
  // Version 0 marks empty credentials; a stored sign-in has version 1.
  EXPECT_EQ(auth->GetCredentials().version, 0);
}

TEST_F(Accounts, ARefusedSignInRemovesTheCachedLogin) {
  WriteCachedLogin(StoredSignIn("tok"));
  auto auth = Make();
  // Establishes that the file was accepted, so its later removal is due to the refused sign-in and
  // not to loading.
  ASSERT_TRUE(auth->IsLoggedIn());
  EXPECT_EQ(auth->LogIn({"refused@x.org", "pw", true}), 2);
  EXPECT_FALSE(fs::exists(UserAuthenticator::CachedLoginPath()));
}

TEST_F(Accounts, AnExpiredSessionSignsOutWithoutSendingAnything) {
  UserAuthenticator::UserCredentials stored = StoredSignIn("good-token");
  const time_t yesterday = std::time(nullptr) - 86400;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&yesterday));
  // With the user token expired there is nothing left to refresh with, so the expired cloud
  // credentials lead to no request either: the constructor signs out and deletes the file.
  stored.userTokenExpiration = text;
  stored.ec2_ssm_creds.awsTokenExpiration = text;
  WriteCachedLogin(stored);
  auto auth = Make();
  EXPECT_FALSE(auth->IsLoggedIn());
  EXPECT_EQ(auth->GetAdminID(), "");
  EXPECT_FALSE(fs::exists(UserAuthenticator::CachedLoginPath()));
  // Code 1 is returned locally when there is no session, unlike 2, which follows a refusal from
  // the server.
  EXPECT_EQ(auth->LogInWithToken(), 1);
  EXPECT_EQ(auth->UpdatePassword({"old", "new"}), 1);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Accounts, ExpiredCloudCredentialsAreRefreshedWithTheStoredTokenAtStart) {
  UserAuthenticator::UserCredentials stored = StoredSignIn("good-token");
  // One expired set of cloud credentials is enough to cause a refresh; the other set and the user
  // token are still valid.
  stored.dydb_s3_creds.awsTokenExpiration = "2001-01-01T00:00:00";
  WriteCachedLogin(stored);
  auto auth = Make();
  // The refresh is finished when the constructor returns, so the log can be read without waiting.
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"].asString(), "/backend/loginWithToken/good-token/acct-9/");
  // Only the cloud credentials and the administrator change.
  EXPECT_EQ(auth->GetUserToken(), "good-token");
  EXPECT_EQ(auth->GetEmail(), "ada@example.org");
  EXPECT_EQ(auth->GetAwsTokenID(), "key-refreshed-acct-9");
  EXPECT_EQ(auth->GetAwsTokenExpiration_DYDB_S3(), "2099-01-01T00:00:00");
  EXPECT_EQ(auth->GetAdminID(), "admin-refreshed-acct-9");
  // Remembered: the file holds the refreshed credentials.
  EXPECT_EQ(Make()->GetAwsTokenID(), "key-refreshed-acct-9");
}

TEST_F(Accounts, SignInWithATokenTakesTheProfile) {
  auto auth = Make();
  // The refused token leaves the object signed out but usable, as the next call on it succeeds.
  EXPECT_EQ(auth->LogInWithToken("bad-token", "acct"), 2);
  EXPECT_FALSE(auth->IsLoggedIn());
  EXPECT_EQ(auth->LogInWithToken("good-token", "acct-1"), 0);
  // An explicit token sign-in replaces the token with the one in the reply, whereas the refresh at
  // start keeps the stored one.
  EXPECT_EQ(auth->GetUserToken(), "fresh-token");
  EXPECT_EQ(auth->GetLastName(), "Lovelace");
  EXPECT_EQ(auth->GetAwsRoleID_DYDB_S3(),
            "arn:aws:iam::123456789012:role_dydb_s3:acct-refreshed-acct-1");
}

TEST_F(Accounts, AccountFormsSendJsonApiBodiesAndMapTheErrorCodes) {
  struct Case {
    const char* email;
    int code;
  };
  // Each form error has its own code: 3 for invalid data, 4 for an address already in use and 5
  // for other errors.
  const Case cases[] = {
      {"new@x.org", 0}, {"invalid@x.org", 3}, {"taken@x.org", 4}, {"odd@x.org", 5}};
  auto auth = Make();
  // The quotes in the last name and password show that values are escaped; pasted in raw, they
  // would end the JSON string early. No sign-in is needed for this call.
  for (const Case& c : cases) {
    EXPECT_EQ(auth->CreateNewUser({"Ada", "Lovelace \"Byron\"", c.email, "pa\"ss"}), c.code)
        << c.email;
  }
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["path"].asString(), "/accounts/users/");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"].asString(), "application/vnd.api+json");
  EXPECT_EQ(requests[0]["headers"]["Accept"].asString(), "application/vnd.api+json");
  const Json::Value body = Body(requests[0]);
  EXPECT_EQ(body["data"]["type"].asString(), "users");
  EXPECT_EQ(body["data"]["attributes"]["lastName"].asString(), "Lovelace \"Byron\"");
  EXPECT_EQ(body["data"]["attributes"]["password"].asString(), "pa\"ss");
  const std::string raw = requests[0]["body"].asString();
  // The first newline must also be the last character, which allows exactly one. A body without a
  // newline fails too, because find then returns npos.
  EXPECT_EQ(raw.find('\n'), raw.size() - 1) << "one compact line";

  // Emptying the log makes the reset request number 0 again.
  std::ofstream(LogPath(), std::ios::trunc);
  EXPECT_EQ(auth->ResetPassword("who@x.org"), 0);
  requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"].asString(), "/accounts/passwords/");
  EXPECT_EQ(Body(requests[0])["meta"]["email"].asString(), "who@x.org");
  EXPECT_TRUE(Body(requests[0])["meta"]["deliver"].asBool());
}

TEST_F(Accounts, UpdatePasswordCarriesTheBearerAndAnEscapedAddress) {
  auto auth = Make();
  ASSERT_EQ(auth->LogIn({"ok@x.org", "pw", false}), 0);
  // Drops the sign-in request, so the two password changes are the only records.
  std::ofstream(LogPath(), std::ios::trunc);
  EXPECT_EQ(auth->UpdatePassword({"old", "new"}), 0);
  EXPECT_EQ(auth->UpdatePassword({"wrong", "new"}), 2);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The profile's address "ada@example.org": "@" is escaped in the path.
  EXPECT_EQ(requests[0]["path"].asString(),
            "/accounts/users/ada%40example.org/actions/update-password/");
  EXPECT_EQ(requests[0]["headers"]["Authorization"].asString(), "Bearer token-of-ok@x.org");
  EXPECT_EQ(Body(requests[0])["meta"]["oldPassword"].asString(), "old");
  EXPECT_EQ(Body(requests[0])["meta"]["newPassword"].asString(), "new");
}

TEST_F(Accounts, CredentialsGoToHttpsOrLoopbackOnly) {
  VelmoraTest::RecordingSink log;
  // The "invalid" top-level domain is reserved and never resolves, so these calls cannot reach a
  // real server.
  UserAuthenticator auth({"http://example.invalid/backend", "http://example.invalid/accounts"},
                         s_service);
  EXPECT_EQ(auth.LogIn({"ok@x.org", "pw", false}), 5);
  EXPECT_EQ(auth.CreateNewUser({"a", "b", "new@x.org", "pw"}), 5);
  // The log names the refused endpoint but not the encoded login that would have followed it.
  EXPECT_TRUE(log.Contains("http://example.invalid")) << log.Text();
  EXPECT_FALSE(log.Contains(UserAuthenticator::EncodeLogin("ok@x.org", "pw")));

  struct Case {
    const char* url;
    bool safe;
  };
  const Case cases[] = {{"https://example.org/x", true},
                        {"HTTPS://example.org", true},
                        {"http://127.0.0.1:8080/a", true},
                        {"http://localhost/a", true},
                        {"http://[::1]:90/", true},
                        {"http://example.org/", false},
                        {"http://127.0.0.1.example.org/", false},
                        {"http://localhost@evil.org/", false},
                        {"ftp://127.0.0.1/", false},
                        {"example.org", false}};
  for (const Case& c : cases) EXPECT_EQ(WebUtils::IsCredentialSafeUrl(c.url), c.safe) << c.url;
}

TEST_F(Accounts, FilesOthersCanReadAreIgnoredAndUnreadableOnesRemoved) {
  const fs::path path = UserAuthenticator::CachedLoginPath();
  {
    VelmoraTest::RecordingSink log;
    WriteCachedLogin(StoredSignIn("tok"),
                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(Make()->IsLoggedIn());
    EXPECT_TRUE(log.Contains("ignored"));
    // A file with the wrong mode is left in place, while one that cannot be parsed, as below, is
    // deleted.
    EXPECT_TRUE(fs::exists(path));
  }
  {
    VelmoraTest::RecordingSink log;
    const std::string whole = UserAuthenticator::SerializeCredentials(StoredSignIn("tok"));
    // Cutting three bytes off the end makes the data stop before the last field is complete.
    VelmoraTest::WriteFileBytes(path, whole.substr(0, whole.size() - 3));
    // The mode must be 0600 here, or the file would be ignored for its permissions before its
    // contents were examined.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(Make()->IsLoggedIn());
    EXPECT_TRUE(log.Contains("cannot be read"));
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Accounts, ABlockingCallOnAConnectionThreadFailsAtOnce) {
  // No sign-in code is negative, so -1 shows that the callback has not stored a result.
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  WebUtils::UrlRequest request;
  request.SetUrl(s_server->BaseUrl() + "/backend/none/");
  request.SetMethod(WebUtils::UrlRequest::POST);
  auto auth = Make();
  // Runs on a connection thread, where waiting for another request could block the very thread
  // that has to serve it. LogIn therefore returns 5 at once.
  request.SetCallback([&](WebUtils::UrlResponsePtr) {
    result = auth->LogIn({"ok@x.org", "pw", false});
    // Set after the result, so a reader that sees done also sees the code.
    done = true;
  });
  s_service->AddRequest(request);
  // The deadline turns a deadlock into a failure after 60 seconds instead of a test that hangs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(Requests().size(), 1u) << "only the outer request";
}

}  // namespace

// Cloud storage and cloud machines against a Python fake of the three
// services on 127.0.0.1 that checks every signature with botocore, and the
// account fake for the re-login after an expired token.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "AWS/CloudCompute.h"
#include "AWS/S3Handler.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Online/UrlConnection.h"
#include "Online/UserAuthenticator.h"
#include "platform/S3/S3Client.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ServerProcess;
using VelmoraTest::TempDir;

namespace {

const bool kCloudPrivateHome = VelmoraTest::RegisterPrivateHome();

constexpr const char* kAccount = "acct1";

struct RecordingCallback : CSharpCallback {
  std::atomic<int> performed{0};
  std::atomic<int> cancelled{0};
  void PerformVoidCallback() override { ++performed; }
  void PerformVoidCallbackStringArg(const std::string&) override {}
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override { ++cancelled; }
};

std::string Script(const char* name) {
  return (VelmoraTest::SourceDir() / "tests/Online" / name).string();
}

std::string NoisyBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The fake cloud with its objects, its request log and its control file,
// the account fake, and a signed-in authenticator whose storage and compute
// keys are `storageKey` and `computeKey`.
class Cloud : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    s_service = new WebUtils::Service();
    s_service->Init(2);
  }
  static void TearDownTestSuite() {
    delete s_service;
    s_service = nullptr;
  }

  void StartCloud(Json::Value control, const std::string& storageKey = "key-s3",
                  const std::string& computeKey = "key-ec2",
                  const std::string& roleTail = kAccount) {
    control["keys"]["key-s3"] = "secret-s3";
    control["keys"]["key-ec2"] = "secret-ec2";
    control["keys"][std::string("key_dydb_s3-refreshed-") + kAccount] =
        std::string("secret_dydb_s3-refreshed-") + kAccount;
    control["keys"][std::string("key-refreshed-") + kAccount] =
        std::string("secret-refreshed-") + kAccount;
    control["keys"]["key-expired"] = "secret-expired";
    Json::Value expired(Json::arrayValue);
    expired.append("key-expired");
    control["expired"] = expired;
    std::ofstream(m_dir.Path() / "control.json") << control;
    fs::create_directories(Objects());
    m_cloud = std::make_unique<ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{Script("aws_fake.py"), (m_dir.Path() / "objects").string(),
                                 Log().string(), (m_dir.Path() / "control.json").string()});
    ASSERT_GT(m_cloud->Port(), 0) << "the cloud fake did not start";
    m_accounts = std::make_unique<ServerProcess>(
        "/usr/bin/python3", std::vector<std::string>{Script("account_fake.py"),
                                                     (m_dir.Path() / "accounts.jsonl").string()});
    ASSERT_GT(m_accounts->Port(), 0) << "the account fake did not start";
    ConfigManager::SetStringVariable("s3GlobalEndpoint",
                                     "localhost:" + std::to_string(m_cloud->Port()));
    ConfigManager::SetStringVariable("s3Scheme", "http");
    SignIn(storageKey, computeKey, roleTail);
  }

  // A new authenticator read from a cached login with these keys.
  void SignIn(const std::string& storageKey, const std::string& computeKey,
              const std::string& roleTail) {
    UserAuthenticator::UserCredentials credentials;
    credentials.email = "ada@example.org";
    credentials.userToken = "good-token";
    credentials.userTokenExpiration = "2099-01-01T00:00:00";
    credentials.dydb_s3_creds = {
        storageKey, storageKey == "key-s3" ? "secret-s3" : "secret-expired", "2099-01-01T00:00:00",
        "storage-session", "arn:aws:iam::123456789012:role/storage:" + roleTail};
    credentials.ec2_ssm_creds = {computeKey,
                                 computeKey == "key-ec2" ? "secret-ec2" : "secret-expired",
                                 "2099-01-01T00:00:00", "compute-session",
                                 "arn:aws:iam::123456789012:role/compute:" + roleTail};
    credentials.rememberMe = true;
    const fs::path path = UserAuthenticator::CachedLoginPath();
    fs::create_directories(path.parent_path());
    VelmoraTest::WriteFileBytes(path, UserAuthenticator::SerializeCredentials(credentials));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    m_authenticator = std::make_unique<UserAuthenticator>(
        UserAuthenticator::Endpoints{m_accounts->BaseUrl() + "/backend",
                                     m_accounts->BaseUrl() + "/accounts"},
        s_service);
    ASSERT_EQ(m_authenticator->GetAwsTokenID_DYDB_S3(), storageKey);
  }

  fs::path Objects() const { return m_dir.Path() / "objects" / S3Handler::kBucket; }
  fs::path Log() const { return m_dir.Path() / "requests.jsonl"; }
  std::vector<Json::Value> Requests(const std::string& service = "") const {
    std::vector<Json::Value> out;
    std::ifstream in(Log());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      if (service.empty() || value["service"].asString() == service) out.push_back(value);
    }
    return out;
  }
  int Relogins() const {
    std::ifstream in(m_dir.Path() / "accounts.jsonl");
    int count = 0;
    std::string line;
    while (std::getline(in, line)) count += line.find("loginWithToken") != std::string::npos;
    return count;
  }
  void PutObject(const std::string& key, const std::string& bytes) const {
    fs::create_directories((Objects() / key).parent_path());
    VelmoraTest::WriteFileBytes(Objects() / key, bytes);
  }
  // Runs the handler's frame step until the queue is empty (or a generous
  // bound for a loaded machine has passed).
  static bool Drain(S3Handler& handler, std::chrono::seconds bound = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      handler.Update();
      {
        bool empty = !handler.GetIsInProgress();
        if (empty) {
          handler.Update();  // the notices of the last transfer, and a start
          if (!handler.GetIsInProgress()) return true;
        }
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static WebUtils::Service* s_service;
  TempDir m_dir;
  std::unique_ptr<ServerProcess> m_cloud;
  std::unique_ptr<ServerProcess> m_accounts;
  std::unique_ptr<UserAuthenticator> m_authenticator;
};
WebUtils::Service* Cloud::s_service = nullptr;

void ExpectAllSigned(const std::vector<Json::Value>& requests) {
  ASSERT_FALSE(requests.empty());
  for (const Json::Value& request : requests)
    EXPECT_EQ(request["auth"].asString(), "OK") << request["method"] << " " << request["path"];
}

TEST_F(Cloud, ListGetPutAndDeleteStayInTheUserFolderAndAreSignedAsBotocoreSigns) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue));
  PutObject(std::string(kAccount) + "/notes/a b.txt", "hello");
  PutObject(std::string(kAccount) + "/big.raw", NoisyBytes(300000, 1));
  PutObject("other/secret.txt", "not yours");
  S3Handler handler(m_authenticator.get());
  handler.SetCredentials();
  EXPECT_EQ(handler.GetAccountID(), kAccount);

  const std::map<std::string, uint64_t> files = handler.ListFiles();
  EXPECT_EQ(files, (std::map<std::string, uint64_t>{{"big.raw", 300000}, {"notes/a b.txt", 5}}));

  // Download, then upload a local file of noisy bytes under a new key.
  RecordingCallback started, finished;
  handler.AddDownloadTask("big.raw", m_dir.Path() / "big.copy", &started, &finished);
  const std::string upload = NoisyBytes(1 << 20, 2);
  VelmoraTest::WriteFileBytes(m_dir.Path() / "up.bin", upload);
  std::atomic<int> doneTrue{0};
  handler.AddUploadTask((m_dir.Path() / "up.bin").string(), std::string(kAccount) + "/up/new.bin",
                        std::function<void(double)>(), [&](bool ok) { doneTrue += ok ? 1 : 100; });
  ASSERT_TRUE(Drain(handler));
  EXPECT_EQ(started.performed, 1);
  EXPECT_EQ(finished.performed, 1);
  EXPECT_EQ(finished.cancelled, 0);
  EXPECT_EQ(doneTrue, 1);
  EXPECT_TRUE(VelmoraTest::ReadFileBytes(m_dir.Path() / "big.copy") ==
              VelmoraTest::ReadFileBytes(Objects() / kAccount / "big.raw"));
  EXPECT_TRUE(VelmoraTest::ReadFileBytes(Objects() / kAccount / "up/new.bin") == upload);
  EXPECT_FLOAT_EQ(handler.GetProgress(), 0.0f);

  EXPECT_TRUE(handler.DeleteS3File("notes/a b.txt"));
  EXPECT_FALSE(fs::exists(Objects() / kAccount / "notes/a b.txt"));
  EXPECT_TRUE(fs::exists(Objects() / "other/secret.txt"));

  const std::vector<Json::Value> requests = Requests("s3");
  ExpectAllSigned(requests);
  for (const Json::Value& request : requests) {
    EXPECT_EQ(request["headers"]["x-amz-security-token"].asString(), "storage-session");
    EXPECT_EQ(request["host"].asString().rfind(std::string(S3Handler::kBucket) + ".localhost:", 0),
              0u);
  }
  EXPECT_EQ(requests[0]["query"].asString(), std::string("prefix=") + kAccount + "%2F");
  // The upload is one PUT with the fixed content type.
  int puts = 0;
  for (const Json::Value& request : requests) {
    if (request["method"].asString() != "PUT") continue;
    ++puts;
    EXPECT_EQ(request["headers"]["content-type"].asString(), "application/octet-stream");
    EXPECT_EQ(request["body"].asUInt64(), upload.size());
  }
  EXPECT_EQ(puts, 1);
}

TEST_F(Cloud, RefusedPathsAndAccountsSendNothing) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue));
  {
    S3Handler handler(m_authenticator.get());
    EXPECT_TRUE(handler.ListFiles().empty()) << "before SetCredentials";
    EXPECT_FALSE(handler.DeleteS3File("a.txt"));
    handler.SetCredentials();
    for (const char* path : {"../other/secret.txt", "/abs", "a/../../b", ""}) {
      EXPECT_FALSE(handler.DeleteS3File(path)) << path;
    }
    RecordingCallback finished;
    handler.AddUploadTask(m_dir.Path() / "x", "../escape", nullptr, &finished);
    handler.AddDownloadTask("../other/secret.txt", m_dir.Path() / "stolen", nullptr, &finished);
    ASSERT_TRUE(Drain(handler));
    EXPECT_EQ(finished.cancelled, 2);
    EXPECT_FALSE(fs::exists(m_dir.Path() / "stolen"));
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Cloud, ARoleEndingInAColonRefusesEveryCall) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue, "key-s3", "key-ec2", ""));
  PutObject("/top.txt", "x");
  S3Handler handler(m_authenticator.get());
  handler.SetCredentials();
  EXPECT_EQ(handler.GetAccountID(), "");
  EXPECT_TRUE(handler.ListFiles().empty());
  EXPECT_FALSE(handler.DeleteS3File("top.txt"));
  RecordingCallback finished;
  handler.AddDownloadTask("top.txt", m_dir.Path() / "top", nullptr, &finished);
  ASSERT_TRUE(Drain(handler));
  EXPECT_EQ(finished.cancelled, 1);
  EC2Handler ec2(m_authenticator.get());
  ec2.SetCredentials();
  EXPECT_TRUE(ec2.DescribeInstances().empty());
  EXPECT_FALSE(ec2.StartInstance("i-1"));
  SSMHandler ssm(m_authenticator.get());
  ssm.SetCredentials();
  EXPECT_FALSE(ssm.SendPowerShellCommand("i-1", "dir", ""));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Cloud, AnExpiredTokenSignsInOnceAndRepeatsWithTheRenewedKeys) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue, "key-expired", "key-expired"));
  PutObject(std::string(kAccount) + "/a.txt", "abc");
  S3Handler handler(m_authenticator.get());
  handler.SetCredentials();
  EXPECT_EQ(handler.ListFiles(), (std::map<std::string, uint64_t>{{"a.txt", 3}}));
  EXPECT_EQ(Relogins(), 1);
  std::vector<Json::Value> requests = Requests("s3");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0]["headers"]["authorization"].asString().find("key-expired/"),
            std::string::npos);
  EXPECT_NE(requests[1]["headers"]["authorization"].asString().find("key_dydb_s3-refreshed-"),
            std::string::npos);

  // The stored token is spent by the first re-login: the machines' test
  // signs in afresh.
  ASSERT_NO_FATAL_FAILURE(SignIn("key-s3", "key-expired", kAccount));
  EC2Handler ec2(m_authenticator.get());
  ec2.SetCredentials();
  EXPECT_TRUE(ec2.StartInstance("i-1"));
  EXPECT_EQ(Relogins(), 2);
  requests = Requests("ec2");
  ASSERT_EQ(requests.size(), 2u);
  ExpectAllSigned(requests);
}

TEST_F(Cloud, AFailedTransferIsRetriedThreeTimesAtMostThenCancelled) {
  struct Case {
    int failures;
    int performed;
    int cancelled;
    size_t attempts;
  };
  for (const Case c : {Case{2, 1, 0, 3}, Case{5, 0, 1, 4}}) {
    SCOPED_TRACE(c.failures);
    Json::Value control;
    control["fail_transfers"] = c.failures;
    ASSERT_NO_FATAL_FAILURE(StartCloud(control));
    PutObject(std::string(kAccount) + "/f.bin", "payload");
    fs::remove(m_dir.Path() / "f.out");
    const size_t before = Requests("s3").size();
    S3Handler handler(m_authenticator.get());
    handler.SetCredentials();
    RecordingCallback finished;
    handler.AddDownloadTask("f.bin", m_dir.Path() / "f.out", nullptr, &finished);
    ASSERT_TRUE(Drain(handler));
    EXPECT_EQ(finished.performed, c.performed);
    EXPECT_EQ(finished.cancelled, c.cancelled);
    EXPECT_EQ(Requests("s3").size() - before, c.attempts);
    EXPECT_EQ(fs::exists(m_dir.Path() / "f.out"), c.performed == 1);
    // A failed download leaves no partial file beside the target.
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".partial-", 0), std::string::npos);
    m_cloud.reset();
    m_accounts.reset();
  }
  EXPECT_EQ(S3Handler::RetryDelaySeconds(1), 1.0);
  EXPECT_EQ(S3Handler::RetryDelaySeconds(2), 2.0);
  EXPECT_EQ(S3Handler::RetryDelaySeconds(3), 4.0);
}

TEST_F(Cloud, TransfersRunOneAtATimeAndCancelDropsQueuedAndStopsRunning) {
  Json::Value control;
  control["slow_ms"] = 200;
  ASSERT_NO_FATAL_FAILURE(StartCloud(control));
  PutObject(std::string(kAccount) + "/slow.bin", NoisyBytes(64 * 1024 * 40, 3));
  PutObject(std::string(kAccount) + "/b.bin", "bbb");
  S3Handler handler(m_authenticator.get());
  handler.SetCredentials();
  RecordingCallback runningStarted, runningFinished, queuedStarted, queuedFinished, lastFinished;
  handler.AddDownloadTask("slow.bin", m_dir.Path() / "slow.out", &runningStarted, &runningFinished);
  handler.AddDownloadTask("b.bin", m_dir.Path() / "b.out", &queuedStarted, &queuedFinished);
  handler.AddDownloadTask("b.bin", m_dir.Path() / "b2.out", nullptr, &lastFinished);
  EXPECT_FALSE(handler.GetIsInProgress());
  handler.Update();
  EXPECT_TRUE(handler.GetIsInProgress());
  EXPECT_EQ(runningStarted.performed, 1);
  // Wait until the slow body is arriving, then cancel the queued one and the running one.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (handler.GetProgress() <= 0.0f && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(handler.GetProgress(), 0.0f);
  handler.Update();
  EXPECT_EQ(Requests("s3").size(), 1u) << "the second transfer waits for the first";
  EXPECT_TRUE(handler.CancelTransfer("b.bin", m_dir.Path() / "b.out"));
  EXPECT_TRUE(handler.CancelTransfer("slow.bin", m_dir.Path() / "slow.out"));
  EXPECT_TRUE(handler.GetIsInProgress()) << "the running one leaves once its worker stops";
  ASSERT_TRUE(Drain(handler));
  EXPECT_EQ(queuedStarted.cancelled, 1);
  EXPECT_EQ(queuedFinished.cancelled, 1);
  EXPECT_EQ(runningFinished.cancelled, 1);
  EXPECT_EQ(runningFinished.performed, 0);
  EXPECT_EQ(lastFinished.performed, 1);
  EXPECT_FALSE(fs::exists(m_dir.Path() / "slow.out"));
  EXPECT_FALSE(fs::exists(m_dir.Path() / "b.out"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir.Path() / "b2.out"), "bbb");
  EXPECT_FALSE(handler.CancelTransfer("b.bin", m_dir.Path() / "b2.out")) << "empty queue";
}

TEST_F(Cloud, ASettingChangeMirrorsTheSettingsWithoutSecrets) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue));
  {
    S3Handler handler(m_authenticator.get());
    handler.SetCredentials();
    ConfigManager::SetStringVariable("avatarClientSecret", "very-secret-value");
    ASSERT_TRUE(Drain(handler));
    const fs::path mirrored = Objects() / kAccount / "config.xml";
    ASSERT_TRUE(fs::exists(mirrored));
    const std::string check =
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; r = "
        "E.parse(sys.argv[1]).getroot(); "
        "names = [e.get('name') for e in r.iter() if e.get('name')]; "
        "print(len(names) > 10, 's3Scheme' in names, 'avatarClientSecret' in names, 'bossDBToken' "
        "in names)\" " +
        mirrored.string();
    EXPECT_EQ(VelmoraTest::RunCommand(check).output, "True True False False\n");
    EXPECT_EQ(VelmoraTest::ReadFileBytes(mirrored).find("very-secret-value"), std::string::npos);
    handler.ClearCredentials();
    ConfigManager::SetStringVariable("avatarClientSecret", "");
    EXPECT_TRUE(handler.GetUploadTasks().empty()) << "no mirror after ClearCredentials";
  }
  EXPECT_TRUE(S3Handler::WithoutSecrets("not xml").empty());
  for (const char* name : {"avatarClientSecret", "bossDBToken", "proxyPassword"})
    EXPECT_TRUE(S3Handler::IsSecretSetting(name)) << name;
  for (const char* name : {"avatarTokenURL", "s3Scheme"})
    EXPECT_FALSE(S3Handler::IsSecretSetting(name)) << name;
}

TEST_F(Cloud, TheS3LayerRefusesOversizedUploadsAndReadsErrorNames) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue));
  S3::Credentials credentials{"key-s3", "secret-s3", ""};
  const S3::Client client(credentials, S3::ConfigurationFromSettings("us-east-1"));
  // A sparse file just over the single-PUT limit is refused before sending.
  const fs::path huge = m_dir.Path() / "huge.bin";
  { std::ofstream(huge).put('x'); }
  fs::resize_file(huge, S3::kMaxSinglePutBytes + 1);
  const S3::Outcome refused = client.PutObjectFromFile(S3Handler::kBucket, "acct1/huge",
                                                       huge.string(), "application/octet-stream");
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(refused.lasting);
  EXPECT_TRUE(Requests().empty());
  const S3::Outcome missing = client.GetObject(S3Handler::kBucket, "acct1/none");
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missing.errorCode, "NoSuchKey");
  // A kept earlier file survives a failed download.
  VelmoraTest::WriteFileBytes(m_dir.Path() / "kept", "old");
  EXPECT_FALSE(
      client.GetObjectToFile(S3Handler::kBucket, "acct1/none", (m_dir.Path() / "kept").string())
          .success);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir.Path() / "kept"), "old");
}

TEST_F(Cloud, ComputeRequestsCarryTheUserTagAndTheCommand) {
  Json::Value control;
  Json::Value reservations(Json::arrayValue);
  Json::Value first(Json::arrayValue);
  Json::Value a;
  a["id"] = "i-a";
  a["state"] = "running";
  Json::Value b;
  b["id"] = "i-b";
  b["state"] = "stopped";
  first.append(a);
  first.append(b);
  Json::Value second(Json::arrayValue);
  Json::Value c;
  c["id"] = "i-c";
  c["state"] = "pending";
  second.append(c);
  reservations.append(first);
  reservations.append(second);
  control["instances"] = reservations;
  control["next_token"] = true;
  ASSERT_NO_FATAL_FAILURE(StartCloud(control));
  EC2Handler ec2(m_authenticator.get());
  EXPECT_TRUE(ec2.DescribeInstances().empty()) << "before SetCredentials";
  ec2.SetCredentials();
  EXPECT_EQ(ec2.DescribeInstances(),
            (std::vector<EC2Handler::InstanceDetails>{
                {"i-a", "running"}, {"i-b", "stopped"}, {"i-c", "pending"}}));
  EXPECT_TRUE(ec2.StopInstance("i-a"));
  EXPECT_FALSE(ec2.StartInstance("i-missing"));
  SSMHandler ssm(m_authenticator.get());
  ssm.SetCredentials();
  EXPECT_TRUE(ssm.SendPowerShellCommand("i-a", "Get-ChildItem \"C:\\data\"", "C:\\work"));
  EXPECT_TRUE(ssm.SendPowerShellCommand("i-b", "dir", ""));

  const std::vector<Json::Value> ec2Requests = Requests("ec2");
  ASSERT_EQ(ec2Requests.size(), 3u) << "no next page is followed";
  ExpectAllSigned(ec2Requests);
  EXPECT_EQ(ec2Requests[0]["body"].asString(),
            std::string("Action=DescribeInstances&Version=2016-11-15&Filter.1.Name=tag%3AUserID&"
                        "Filter.1.Value.1=") +
                kAccount);
  EXPECT_EQ(ec2Requests[0]["host"].asString().rfind("ec2.us-east-2.localhost:", 0), 0u);
  EXPECT_EQ(ec2Requests[1]["body"].asString(),
            "Action=StopInstances&Version=2016-11-15&InstanceId.1=i-a");
  EXPECT_EQ(ec2Requests[0]["headers"]["x-amz-security-token"].asString(), "compute-session");

  const std::vector<Json::Value> ssmRequests = Requests("ssm");
  ASSERT_EQ(ssmRequests.size(), 2u);
  ExpectAllSigned(ssmRequests);
  for (const Json::Value& request : ssmRequests)
    EXPECT_EQ(request["headers"]["x-amz-target"].asString(), "AmazonSSM.SendCommand");
  Json::Value withDirectory, without;
  std::istringstream(ssmRequests[0]["body"].asString()) >> withDirectory;
  std::istringstream(ssmRequests[1]["body"].asString()) >> without;
  EXPECT_EQ(withDirectory["DocumentName"].asString(), "AWS-RunPowerShellScript");
  EXPECT_EQ(withDirectory["InstanceIds"][0].asString(), "i-a");
  EXPECT_EQ(withDirectory["Parameters"]["commands"][0].asString(), "Get-ChildItem \"C:\\data\"");
  EXPECT_EQ(withDirectory["Parameters"]["workingDirectory"][0].asString(), "C:\\work");
  EXPECT_FALSE(without["Parameters"].isMember("workingDirectory"));
}

TEST_F(Cloud, NoTaggedInstancesGiveAnEmptyListAndBrokenAnswersGiveNone) {
  ASSERT_NO_FATAL_FAILURE(StartCloud(Json::objectValue));
  EC2Handler ec2(m_authenticator.get());
  ec2.SetCredentials();
  EXPECT_TRUE(ec2.DescribeInstances().empty());
  EXPECT_EQ(Requests("ec2").size(), 1u);

  struct Case {
    const char* xml;
    bool ok;
    size_t count;
  };
  const Case cases[] = {
      {"<DescribeInstancesResponse><reservationSet/></DescribeInstancesResponse>", true, 0},
      {"<DescribeInstancesResponse/>", true, 0},
      {"<DescribeInstancesResponse><reservationSet><item><instancesSet><item><instanceId>i-1</"
       "instanceId>"
       "</item></instancesSet></item></reservationSet></DescribeInstancesResponse>",
       false, 0},
      {"<DescribeInstancesResponse><reservationSet><item><instancesSet><item><instanceState><name>"
       "running</name>"
       "</instanceState></item></instancesSet></item></reservationSet></DescribeInstancesResponse>",
       false, 0},
      {"<Other/>", false, 0},
      {"<DescribeInstancesResponse><reservationSet><item>", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::vector<EC2Handler::InstanceDetails> out;
    std::string error;
    EXPECT_EQ(EC2Handler::ReadDescribeInstances(c.xml, out, error), c.ok) << c.xml;
    EXPECT_EQ(out.size(), c.count) << c.xml;
    EXPECT_EQ(error.empty(), c.ok) << c.xml;
  }
}

}  // namespace

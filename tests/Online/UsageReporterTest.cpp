// The usage log and its report against a Python fake room service on
// 127.0.0.1; the scrambled log is read back by Python's json once unscrambled.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "Online/UrlConnection.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "TaskManager/TaskManager.h"
#include "UsageReporter/UsageReporter.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::ServerProcess;
using VelmoraTest::WriteFileBytes;

namespace {

const bool kUsagePrivateHome = VelmoraTest::RegisterPrivateHome();
constexpr const char* kUsageKey = "k3yUsag3";

class UsageReports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_service = new WebUtils::Service();
    s_service->Init(2);
  }
  static void TearDownTestSuite() {
    delete s_service;
    s_service = nullptr;
  }
  void SetUp() override {
    fs::remove(UsageReporter::LogPath());
    SetReportStatus(200);
    m_server = std::make_unique<ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            fs::absolute(VelmoraTest::SourceDir() / "tests/Online/backend_fake.py").string(),
            (m_dir.Path() / "script.json").string(), LogPath().string()});
    ASSERT_GT(m_server->Port(), 0) << "the fake did not start";
  }
  void TearDown() override {
    TaskManager::GetInstance()->WaitForAll();
    fs::remove(UsageReporter::LogPath());
  }
  fs::path LogPath() const { return m_dir.Path() / "requests.jsonl"; }
  void SetReportStatus(int status) {
    Json::Value script;
    script["serverApp"]["status"] = status;
    script["serverApp"]["body"] = "{}";
    std::ofstream(m_dir.Path() / "script.json") << script;
  }
  std::unique_ptr<UsageReporter> Reporter(const std::string& build = "77",
                                          const std::string& key = kUsageKey) {
    auto reporter = std::make_unique<UsageReporter>(
        build, "acct-9", UsageReporter::Settings{m_server->BaseUrl(), key}, s_service);
    TaskManager::GetInstance()->WaitForAll();
    return reporter;
  }
  static std::string Unscramble(std::string bytes) {
    ScrambleWithKey(bytes.data(), bytes.size(), kUsageKey);
    return bytes;
  }
  // The log read by Python's json once unscrambled, written back as compact
  // JSON for the test to inspect; null when Python could not read it.
  Json::Value PythonReadsLog() {
    const fs::path plain = m_dir.Path() / "plain.json";
    WriteFileBytes(plain, Unscramble(ReadFileBytes(UsageReporter::LogPath())));
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))\" '" +
        plain.string() + "'");
    Json::Value out;
    std::istringstream in(result.output);
    if (result.status != 0 || !(in >> out)) return Json::Value();
    return out;
  }
  std::vector<Json::Value> Requests() const {
    std::vector<Json::Value> out;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      out.push_back(value);
    }
    return out;
  }
  void WriteEarlierLog(const std::string& plain) {
    std::string bytes = plain;
    ScrambleWithKey(bytes.data(), bytes.size(), kUsageKey);
    fs::create_directories(fs::path(UsageReporter::LogPath()).parent_path());
    WriteFileBytes(UsageReporter::LogPath(), bytes);
  }
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  static WebUtils::Service* s_service;
  VelmoraTest::TempDir m_dir;
  std::unique_ptr<ServerProcess> m_server;
};
WebUtils::Service* UsageReports::s_service = nullptr;

TEST_F(UsageReports, BuildTextsGiveTheirNumbers) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"local", -1}, {"1234abc", 1234}, {"120", 120}, {"abc", 0}, {"", 0}, {"99999999999", 999999999}};
  for (const auto& [text, number] : cases) EXPECT_EQ(UsageReporter::BuildNumberFromText(text), number) << text;
}

TEST_F(UsageReports, TheLogIsScrambledPrivateAndReadableOnceUnscrambled) {
  const auto reporter = Reporter("local");
  ASSERT_TRUE(fs::exists(UsageReporter::LogPath()));
  struct stat info {};
  ASSERT_EQ(stat(UsageReporter::LogPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Not plain JSON on disk.
  const VelmoraTest::CommandResult raw = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import json,sys; json.load(open(sys.argv[1],encoding='latin-1'))\" '" +
      UsageReporter::LogPath() + "' 2>/dev/null");
  EXPECT_NE(raw.status, 0);
  const Json::Value log = PythonReadsLog();
  ASSERT_TRUE(log["sessions"].isArray());
  ASSERT_EQ(log["sessions"].size(), 1u);
  const Json::Value& session = log["sessions"][0];
  EXPECT_EQ(session["accountID"].asString(), "acct-9");
  EXPECT_EQ(session["build"].asInt(), -1);
  EXPECT_TRUE(std::regex_match(session["timestamp"].asString(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
  EXPECT_EQ(session["runtime"].asDouble(), 0.0);
  EXPECT_TRUE(session["logtimes"].isObject() && session["events"].isObject());
  // No earlier log: nothing is reported.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(UsageReports, WithoutAKeyTheLogIsPlainJsonReadBackNextTime) {
  Reporter("local", "").reset();
  const std::string command =
      "/usr/bin/python3 -c \"import json,sys; print(len(json.load(open(sys.argv[1]))['sessions']))\" '" +
      UsageReporter::LogPath() + "'";
  VelmoraTest::CommandResult raw = VelmoraTest::RunCommand(command);
  ASSERT_EQ(raw.status, 0) << raw.output;
  EXPECT_EQ(raw.output, "1\n");
  // The next start reads the plain log and reports it.
  SetReportStatus(500);
  Reporter("local", "").reset();
  raw = VelmoraTest::RunCommand(command);
  ASSERT_EQ(raw.status, 0) << raw.output;
  EXPECT_EQ(raw.output, "2\n");
}

TEST_F(UsageReports, TheLogIsRewrittenOnTheSixtyFirstHalfSecond) {
  const auto reporter = Reporter();
  reporter->LogEvent("openProject");
  reporter->LogEvent("openProject");
  reporter->LogEvent("snapshot");
  reporter->UpdateLogTime("CutplaneTool", 1.5f);
  reporter->UpdateLogTime("CutplaneTool", 2.0f);
  const std::string first = ReadFileBytes(UsageReporter::LogPath());
  for (int i = 0; i < 60; ++i) reporter->Update(0.5f);
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_TRUE(ReadFileBytes(UsageReporter::LogPath()) == first) << "written before 30 s had passed";
  reporter->Update(0.5f);
  TaskManager::GetInstance()->WaitForAll();
  const Json::Value log = PythonReadsLog();
  ASSERT_EQ(log["sessions"].size(), 1u);
  const Json::Value& session = log["sessions"][0];
  EXPECT_DOUBLE_EQ(session["runtime"].asDouble(), 30.5);
  EXPECT_EQ(session["events"]["openProject"].asInt(), 2);
  EXPECT_EQ(session["events"]["snapshot"].asInt(), 1);
  EXPECT_DOUBLE_EQ(session["logtimes"]["CutplaneTool"].asDouble(), 3.5);
  EXPECT_EQ(session["build"].asInt(), 77);
}

TEST_F(UsageReports, AnAcceptedReportDeletesTheLogARefusedOneKeepsIt) {
  const std::string earlier =
      "{\"sessions\":[{\"accountID\":\"acct-9\",\"build\":70,\"timestamp\":\"2026-01-01T10:00:00Z\","
      "\"runtime\":12.5,\"logtimes\":{},\"events\":{\"a\":1}}]}";
  for (int status : {200, 500}) {
    SetReportStatus(status);
    std::ofstream(LogPath(), std::ios::trunc);  // the fake keeps it open for appending
    WriteEarlierLog(earlier);
    VelmoraTest::RecordingSink sink;
    const auto reporter = Reporter();
    ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }))
        << status << ": " << sink.Text();
    const Json::Value request = Requests()[0];
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_EQ(request["path"].asString(), "/serverApp/reportUsage/");
    EXPECT_EQ(request["body"].asString(), earlier) << "the body is the log unscrambled";
    if (status == 200) {
      EXPECT_TRUE(WaitFor([] { return !fs::exists(UsageReporter::LogPath()); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(fs::exists(UsageReporter::LogPath()));
    }
    for (int i = 0; i < 61; ++i) reporter->Update(0.5f);
    TaskManager::GetInstance()->WaitForAll();
    const Json::Value log = PythonReadsLog();
    ASSERT_TRUE(log["sessions"].isArray()) << status;
    ASSERT_EQ(log["sessions"].size(), status == 200 ? 1u : 2u) << status;
    EXPECT_EQ(log["sessions"][log["sessions"].size() - 1]["build"].asInt(), 77);
    if (status != 200) EXPECT_EQ(log["sessions"][0]["build"].asInt(), 70);
  }
}

TEST_F(UsageReports, AnUnparsableLogWarnsTwiceAndIsReplaced) {
  SetReportStatus(500);
  WriteEarlierLog("{\"sessions\": [ garbage");
  VelmoraTest::RecordingSink sink;
  const auto reporter = Reporter();
  EXPECT_TRUE(sink.Contains("Failed to parse log file: "));
  EXPECT_TRUE(sink.Contains("Any existing log data has been lost"));
  const Json::Value log = PythonReadsLog();
  ASSERT_EQ(log["sessions"].size(), 1u);
  EXPECT_EQ(log["sessions"][0]["build"].asInt(), 77);
}

}  // namespace

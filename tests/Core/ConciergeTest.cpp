// The streaming server's enrolment with the class dashboard, its reports and
// the dashboard's remote commands, against a Python fake of the two services
// on 127.0.0.1, in a running core (the commands reach its heads-up display).
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "IPC/IPCCommand.h"
#include "Online/UrlConnection.h"
#include "TaskManager/TaskManager.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

// Defined beside the test process's hidden window, outside any unnamed namespace. This declaration
// has to stay outside one too, or it would name a different function, local to this file, and the
// link would fail.
bool HasGLContext();

namespace fs = std::filesystem;

namespace {

class Concierge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    WebUtils::Service::StartProcessWide();
    m_routes = m_dir / "routes.json";
    m_log = m_dir / "requests.jsonl";
    Route({});
    m_fake = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            (VelmoraTest::SourceDir() / "tests/Core/dashboard_fake.py").string(), m_routes.string(),
            m_log.string()});
    ASSERT_GT(m_fake->Port(), 0);
    // One fake plays both services, told apart by the path prefix /dash or /conc. The addresses
    // and the secret are set before the core is built, so whatever it reads at start-up already
    // points at the fake.
    ConfigManager::SetStringVariable("dashboardServiceAddress", m_fake->BaseUrl() + "/dash");
    ConfigManager::SetStringVariable("conciergeServiceAddress", m_fake->BaseUrl() + "/conc");
    ConfigManager::SetStringVariable("dashboardClientSecret", "k3y");
    m_core = std::make_unique<Core>(glm::ivec2(72, 72));
    m_concierge = m_core->GetCloudXRConcierge();
  }
  // Runs after a skipped SetUp too, where m_core is still null and the reset does nothing. The
  // core goes before the addresses are cleared, so work it still finishes meets the settings the
  // test ran with.
  void TearDown() override {
    SetIPCCommandObserver({});
    m_core.reset();
    ConfigManager::SetStringVariable("dashboardServiceAddress", "");
    ConfigManager::SetStringVariable("conciergeServiceAddress", "");
    ConfigManager::SetStringVariable("dashboardClientSecret", "");
  }

  // Replaces the whole table: a route from an earlier call is gone unless it is given again. A key
  // is method, space and path, such as "GET /dash/pullCommands/".
  void Route(const std::map<std::string, std::string>& routes) {
    Json::Value all(Json::objectValue);
    for (const auto& [key, body] : routes) {
      all[key]["status"] = 200;
      all[key]["body"] = body;
    }
    // The temporary stream is flushed and closed at the end of this statement, so the table is
    // complete on disk before the caller's next request.
    std::ofstream(m_routes) << all;
  }
  // Reads the log from its start each time, one JSON object per line, so counts run over the whole
  // test and not since the last call. A log that does not exist yet gives an empty list.
  std::vector<Json::Value> Requests() const {
    std::vector<Json::Value> out;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      out.push_back(value);
    }
    return out;
  }
  // Waits (generously, for a loaded machine) until the fake has seen `count` requests.
  std::vector<Json::Value> WaitForRequests(size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<Json::Value> requests = Requests();
    while (requests.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      requests = Requests();
    }
    return requests;
  }
  // The fake logs the query as a list of [name, value] pairs. The first match wins, and "<absent>"
  // keeps a missing parameter apart from one sent with an empty value.
  static std::string Query(const Json::Value& request, const std::string& key) {
    for (const Json::Value& pair : request["query"])
      if (pair[0].asString() == key) return pair[1].asString();
    return "<absent>";
  }
  // Pulls once and runs what came, the engine thread (this one) taking the
  // work the commands hand it.
  void PullAndRun(const std::string& answer) {
    Route({{"GET /dash/pullCommands/", answer}});
    // Read before the pull: an answer that came in between would otherwise already be counted, and
    // the loop would wait for one more that nobody asked for.
    const size_t before = m_concierge->GetAnsweredPullCount();
    m_concierge->PullCommands("machine-1");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_concierge->GetAnsweredPullCount() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(m_concierge->GetAnsweredPullCount(), before) << answer;
    // WaitForCommands blocks until the commands are through, while they may need
    // TaskManager::Update on this thread to get on. Called here directly, each side could wait for
    // the other; so a second thread waits and this one updates about every 5 ms.
    auto done = std::async(std::launch::async, [this] { m_concierge->WaitForCommands(); });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
      TaskManager::GetInstance()->Update();
  }

  VelmoraTest::TempDir m_dir;
  fs::path m_routes;
  fs::path m_log;
  std::unique_ptr<VelmoraTest::ServerProcess> m_fake;
  std::unique_ptr<Core> m_core;
  CloudXRConcierge* m_concierge = nullptr;
};

TEST_F(Concierge, EnrolmentSendsTheMachineAndReadsTheClasses) {
  // Five entries come in and two survive: the one with the empty ClassID, the bare 7 and the one
  // whose ClassName is a number are dropped without spoiling the rest. The result is flat, id and
  // name in turn, so two classes make four strings.
  Route(
      {{"GET /dash/getHardEnrollment/",
        R"([{"ClassID":"c1","ClassName":"Biology"},{"ClassID":"","ClassName":"x"},7,)"
        R"({"ClassID":"c2","ClassName":"Chemistry"},{"ClassID":"c3","ClassName":5}])"},
       {"GET /dash/getHardEnrollmentInfo/",
        R"({"success":true,"data":{"teacherNames":"Ada, Grace","classNames":"Biology, Chemistry"}})"}});
  EXPECT_EQ(m_concierge->GetEnrolledClasses(),
            (std::vector<std::string>{"c1", "Biology", "c2", "Chemistry"}));
  EXPECT_EQ(m_concierge->GetEnrolledClassesInfo(),
            (std::vector<std::string>{"Ada, Grace", "Biology, Chemistry"}));
  const std::vector<Json::Value> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Json::Value& request : requests) {
    EXPECT_EQ(request["headers"]["vlg-client-secret"].asString(), "k3y");
    EXPECT_EQ(Query(request, "region"), "us-east-2");
    EXPECT_EQ(Query(request, "address"), m_concierge->GetMacAddress());
    EXPECT_EQ(Query(request, "name"), m_concierge->GetMachineName());
  }
  EXPECT_FALSE(m_concierge->GetMachineName().empty());
  // The address may be empty; otherwise it has six pairs of digits and five separators, 12 + 5 =
  // 17 characters.
  if (!m_concierge->GetMacAddress().empty()) EXPECT_EQ(m_concierge->GetMacAddress().size(), 17u);

  // Answers that are not what the dashboard sends give nothing.
  for (const char* answer :
       {"not json", "{}", "[]", R"({"success":false,"data":{}})", R"({"success":"true"})"}) {
    Route({{"GET /dash/getHardEnrollment/", answer}, {"GET /dash/getHardEnrollmentInfo/", answer}});
    EXPECT_TRUE(m_concierge->GetEnrolledClasses().empty()) << answer;
    EXPECT_TRUE(m_concierge->GetEnrolledClassesInfo().empty()) << answer;
  }
}

TEST_F(Concierge, TheJoinAnswerDecidesTheClass) {
  struct Case {
    std::string answer;
    bool joined;
    std::string name;
  };
  // The class name is what follows the first 20 characters of the message. Twenty dots and
  // "Biology 101" give "Biology 101"; "short" has five characters, so the join counts but the name
  // stays empty.
  const std::string lead(20, '.');
  const Case cases[] = {
      {R"({"success":true,"message":")" + lead + R"(Biology 101"})", true, "Biology 101"},
      {R"({"success":false,"message":")" + lead + R"(Biology 101"})", false, ""},
      {R"({"success":"yes"})", false, ""},
      {R"({"success":true,"message":"short"})", true, ""},
      {"not json", false, ""},
  };
  for (const Case& c : cases) {
    // Joined before each answer: a refused join leaves the machine out.
    Route({{"POST /dash/updateHardClassItem/", cases[0].answer}});
    ASSERT_TRUE(m_concierge->JoinClass("old"));
    Route({{"POST /dash/updateHardClassItem/", c.answer}});
    EXPECT_EQ(m_concierge->JoinClass("c1"), c.joined) << c.answer;
    EXPECT_EQ(m_concierge->GetHasJoinedClass(), c.joined) << c.answer;
    EXPECT_EQ(m_concierge->GetHardwareClassCode(), c.joined ? "c1" : "") << c.answer;
    EXPECT_EQ(m_concierge->GetHardwareClassName(), c.name) << c.answer;
  }
  const Json::Value last = Requests().back();
  EXPECT_EQ(last["headers"]["content-type"].asString(), "application/json");
  // Compared as text, which also pins the alphabetical key order and the closing newline.
  EXPECT_EQ(last["body"].asString(),
            "{\"address\":\"" + m_concierge->GetMacAddress() + "\",\"classID\":\"c1\",\"name\":\"" +
                m_concierge->GetMachineName() + "\",\"region\":\"us-east-2\"}\n");
  m_concierge->LeaveClass();
  EXPECT_FALSE(m_concierge->GetHasJoinedClass());
  EXPECT_EQ(m_concierge->GetHardwareClassName(), "");
}

TEST_F(Concierge, PulledCommandsRunInTurnOffTheConnectionThreads) {
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> made;
  // The observer runs on the thread that makes the command, so the lock guards the list between
  // that thread and this one, and the stored id tells where each command ran.
  SetIPCCommandObserver([&](int type) {
    std::lock_guard<std::mutex> lock(mutex);
    made.emplace_back(type, std::this_thread::get_id());
  });
  struct Case {
    const char* answer;
    std::vector<int> types;
    const char* hud;  // the heads-up text afterwards
  };
  // Type 7 comes from -t and 8 from -w; -x makes no command and does not stop the one behind it.
  // One entry that is not a string voids the whole answer: in ["-w a", 5] the good first command
  // does not run either. The cases share one core, so the heads-up text stays at the last -w shown
  // and the order of the rows matters.
  const Case cases[] = {
      {"[]", {}, ""},
      {R"(["-w word"])", {8}, "word"},
      {R"(["-w say \"hi\" now"])", {8}, "say \"hi\" now"},
      {R"(["-t 3","-w hi"])", {7, 8}, "hi"},
      {R"(["-x 1","-w after the unknown"])", {8}, "after the unknown"},
      {R"({"a":1})", {}, "after the unknown"},
      {R"(["-w a", 5])", {}, "after the unknown"},
      {"-w not an array", {}, "after the unknown"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      made.clear();
    }
    ASSERT_NO_FATAL_FAILURE(PullAndRun(c.answer));
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> types;
    for (const auto& [type, thread] : made) {
      types.push_back(type);
      EXPECT_NE(thread, std::this_thread::get_id()) << c.answer;
      EXPECT_EQ(thread, made.front().second) << "one worker runs them all: " << c.answer;
    }
    EXPECT_EQ(types, c.types) << c.answer;
    EXPECT_EQ(m_core->GetHUD()->GetMessageText(), c.hud) << c.answer;
  }
  const Json::Value pull = Requests().back();
  EXPECT_EQ(pull["path"].asString(), "/dash/pullCommands/");
  EXPECT_EQ(Query(pull, "identifier"), "machine-1");
  EXPECT_EQ(pull["headers"]["vlg-client-secret"].asString(), "k3y");
  // Without a class and without an identifier nothing is pulled.
  const size_t before = Requests().size();
  m_concierge->LeaveClass();
  m_concierge->PullCommands("");
  EXPECT_EQ(Requests().size(), before);
}

TEST_F(Concierge, ReportsReachTheirServices) {
  m_concierge->ReportServerStatus(7);
  m_concierge->ReportServerStatus(1);
  m_concierge->ReportFingerprint();
  m_concierge->SetHardwareClassUser("u-1", "Ada");
  m_concierge->ReportPresentationStatus("", "", 2, "Neurons", 1.5f, 90.0f, "Brain", 1);
  // The test relies on no order of arrival: it waits for the count, then files the requests by
  // path. SetHardwareClassUser sends nothing itself, so the five calls above make four requests.
  std::vector<Json::Value> requests = WaitForRequests(4);
  ASSERT_EQ(requests.size(), 4u);
  std::map<std::string, Json::Value> byPath;
  for (const Json::Value& request : requests) byPath[request["path"].asString()] = request;
  EXPECT_TRUE(byPath.count("/conc/serverApp/acceptServerStatus/Stale/"));
  EXPECT_TRUE(byPath.count("/conc/serverApp/acceptServerStatus/Ready/"));
  ASSERT_FALSE(m_concierge->GetFingerprint().empty());
  EXPECT_TRUE(
      byPath.count("/conc/serverApp/acceptMacAddress/" + m_concierge->GetFingerprint() + "/"));
  EXPECT_EQ(
      byPath["/conc/serverApp/acceptServerStatus/Stale/"]["headers"].isMember("vlg-client-secret"),
      false);
  const Json::Value& status = byPath["/dash/cacheNarrationStatus/"];
  EXPECT_EQ(status["headers"]["vlg-client-secret"].asString(), "k3y");
  Json::Value body;
  std::istringstream(status["body"].asString()) >> body;
  // The 2 passed above travels as a word. The identifiers were passed empty, yet the body carries
  // the MAC address and the name given to SetHardwareClassUser. 1.5 and 90 are exact in binary, so
  // their way through float loses nothing.
  EXPECT_EQ(body["narrationStatus"].asString(), "Paused");
  EXPECT_EQ(body["narrationName"].asString(), "Neurons");
  EXPECT_DOUBLE_EQ(body["narrationPlaybackPosition"].asDouble(), 1.5);
  EXPECT_DOUBLE_EQ(body["narrationDuration"].asDouble(), 90.0);
  EXPECT_EQ(body["vlgStatus"].asString(), "Connected");
  EXPECT_EQ(body["identifier"].asString(), m_concierge->GetMacAddress());
  EXPECT_EQ(body["userName"].asString(), "Ada");
  EXPECT_EQ(body["fingerprint"].asString(), m_concierge->GetFingerprint());
  EXPECT_EQ(m_concierge->GetLastPresentationStatus(), 2);
  EXPECT_EQ(CloudXRConcierge::ServerStatusWord(0), "Launching");
  EXPECT_EQ(CloudXRConcierge::ServerStatusWord(2), "Active");
  EXPECT_EQ(CloudXRConcierge::ServerStatusWord(-1), "Stale");
}

}  // namespace

// The room-service relay against a stand-in backend on 127.0.0.1 (a Python
// HTTP server with a route table and a request log): what each call asks
// for, what it makes of the answers, good and bad, and what it refuses to
// ask; and the session server's status report to the same backend.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/StateProcessors.h"
#include "support/TestSupport.h"

namespace {

// Filled by position in the tests, so the field order matters: a route that leaves out the last
// value is answered as JSON, and one for plain text has to spell out all four.
struct Route {
  std::string key;  // "METHOD path"
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

struct Logged {
  std::string method, path, body;
};

// The relay's base address is static and outlives a test, so each test points it at its own
// backend process, with its own port, route table and log, and TearDown clears it again.
class RoomRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    WebUtils::Service::StartProcessWide();
    // The table is written before the backend starts, so its path already names a complete, if
    // empty, JSON object.
    SetRoutes({});
    const std::string command =
        "exec /usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Multiplayer/room_service_fake.py").string() + " " +
        (dir / "routes.json").string() + " " + (dir / "log.jsonl").string();
    // popen gives a stream but no process id, so the backend prints its port and then its own pid.
    // The read below blocks until both have arrived, and no request is made before that.
    m_fake = popen(command.c_str(), "r");
    ASSERT_NE(m_fake, nullptr);
    int port = 0;
    ASSERT_EQ(std::fscanf(m_fake, "%d %d", &port, &m_pid), 2);
    base = "http://127.0.0.1:" + std::to_string(port);
    ServerSecretaryRelay::SetBaseAddress(base);
  }
  // GoogleTest runs this even after a failed assertion in SetUp, hence the guards: the pid may
  // still be 0, and kill with 0 would signal the whole process group of the test.
  void TearDown() override {
    ServerSecretaryRelay::SetBaseAddress("");
    // The signal has to come before pclose, which waits for the child to exit and would otherwise
    // hang on a server that keeps running.
    if (m_pid > 0) kill(m_pid, SIGTERM);
    if (m_fake) pclose(m_fake);
  }

  // Replaces the whole table rather than adding to it: routes from an earlier call are gone, and
  // of two routes with the same key the later one wins.
  void SetRoutes(const std::vector<Route>& routes) {
    Json::Value table(Json::objectValue);
    for (const Route& r : routes) {
      Json::Value& entry = table[r.key];
      entry["status"] = r.status;
      entry["body"] = r.body;
      entry["type"] = r.type;
    }
    // The temporary stream is closed, and so flushed, at the end of this statement. The rename
    // then swaps the finished file in within one directory, so a reader sees the old table or the
    // new one, never half of one.
    std::ofstream(dir / "routes.json.new") << table.toStyledString();
    std::filesystem::rename(dir / "routes.json.new", dir / "routes.json");
  }
  // Reads the log from its start at each call, so the counts include all requests since SetUp. A
  // log file that does not exist yet gives an empty list, which is how tests show that nothing was
  // asked.
  std::vector<Logged> Log() {
    std::vector<Logged> out;
    std::ifstream in(dir / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      Json::Value v;
      std::istringstream(line) >> v;
      out.push_back({v["method"].asString(), v["path"].asString(), v["body"].asString()});
    }
    return out;
  }

  VelmoraTest::TempDir dir;
  std::string base;
  FILE* m_fake = nullptr;
  int m_pid = 0;
};

const std::string kHash = StateProcessorRegister::GetProcessorHash();

// The access code is a room's key: it never travels over plain http to
// another machine.
TEST_F(RoomRelay, TheCodeLookupGoesOverHttpsOnly) {
  SetRoutes({{"POST /serverApp/findPrivateInstance/abc123", 200,
              R"({"public_ip": "10.9.8.7", "instance_id": "i-9"})"}});
  // Plain http to the loopback address is accepted. This also shows that the route works, so the
  // "DNE" results below come from the changed address.
  EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "i-9");  // this machine
  ASSERT_EQ(Log().size(), 1u);
  // The second address is on this machine but has another scheme, so a loopback host alone is not
  // enough.
  for (const char* elsewhere : {"http://rooms.example.invalid", "ftp://127.0.0.1:9"}) {
    SCOPED_TRACE(elsewhere);
    ServerSecretaryRelay::SetBaseAddress(elsewhere);
    VelmoraTest::RecordingSink log;
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "DNE");
    EXPECT_TRUE(log.Contains("no access code is sent")) << log.Text();
    EXPECT_FALSE(log.Contains("abc123")) << log.Text();
  }
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(RoomRelay, EveryCallAsksWithItsMethodPathAndBody) {
  ServerSecretaryRelay relay;
  // The duration of 1.2 appears as 2 in the expected path: fractions are rounded up. The later
  // 40000 is above 32767, so it would not survive a signed 16-bit number.
  PrivateRoomInfo room{2027, 3, 14, 9, 30, 1.2, "abc123"};
  ServerSecretaryRelay::GetServerInfos();
  ServerSecretaryRelay::FindPrivateRoom("abc123");
  // Asked before an account is set, so the path ends in -1; the same call after SetAccountID
  // carries the account instead.
  relay.GetPrivateRooms();
  relay.SchedulePrivateInstance(room);
  relay.SetAccountID("acct7");
  relay.GetPrivateRooms();
  room.duration = 40000;
  relay.SchedulePrivateInstance(room);
  ServerSecretaryRelay::DeleteScheduledRoom("abc123");
  relay.GetAccessCode();
  ServerSecretaryRelay::checkValidRoomHash(kHash);
  relay.SetAccountID("../admin?x");
  relay.GetPrivateRooms();

  // The route table is empty here, so the answers play no part: the backend logs a request whether
  // or not it has a route for it. The order is that of the calls above.
  const std::vector<Logged> expected = {
      {"POST", "/serverApp/prepareAndSendRooms", "{\"Processor hash\":\"" + kHash + "\"}"},
      {"POST", "/serverApp/findPrivateInstance/abc123", ""},
      {"POST", "/serverApp/getScheduledRoomsForKey/-1", ""},
      {"POST", "/serverApp/schedulePrivateInstance/2027/3/14/9/30/abc123/-1/2/" + kHash, ""},
      {"POST", "/serverApp/getScheduledRoomsForKey/acct7", ""},
      {"POST", "/serverApp/schedulePrivateInstance/2027/3/14/9/30/abc123/acct7/40000/" + kHash, ""},
      {"POST", "/serverApp/cancelScheduledRoom/abc123", ""},
      {"GET", "/serverApp/getAccessCodes", ""},
      {"GET", "/serverApp/checkValidRoomHash/" + kHash, ""},
      // Escaped: the account cannot climb out of its path or add a query.
      {"POST", "/serverApp/getScheduledRoomsForKey/%2E%2E%2Fadmin%3Fx", ""},
  };
  const std::vector<Logged> log = Log();
  // Fatal on a mismatch, because the loop indexes both lists by the length of the log.
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, expected[i].method) << i;
    EXPECT_EQ(log[i].path, expected[i].path) << i;
    EXPECT_EQ(log[i].body, expected[i].body) << i;
  }
}

TEST_F(RoomRelay, AnswersBecomeServersRoomsAndResults) {
  SetRoutes({
      {"POST /serverApp/prepareAndSendRooms", 200,
       R"([{"public_ip":"10.1.2.3","instance_id":"i-77","region":"eu","proc_hash":"h1",)"
       R"("usercount":4},{"public_ip":"127.0.0.1","instance_id":"i-78"}])"},
      {"POST /serverApp/findPrivateInstance/abc123", 200,
       R"({"public_ip":"10.9.8.7","instance_id":"i-9","region":"us","proc_hash":"h2","usercount":2})"},
      {"POST /serverApp/getScheduledRoomsForKey/-1", 200,
       R"([{"year":2027,"month":3,"day":14,"hour":9,"minute":30,"accessCode":"abc123"}])"},
      {"POST /serverApp/cancelScheduledRoom/abc123", 200, ""},
      {"GET /serverApp/checkValidRoomHash/good", 200, "True", "text/plain"},
      {"GET /serverApp/checkValidRoomHash/lower", 200, "true", "text/plain"},
      {"GET /serverApp/checkValidRoomHash/newline", 200, "True\n", "text/plain"},
      {"GET /serverApp/checkValidRoomHash/refused", 500, "True", "text/plain"},
  });
  const auto servers = ServerSecretaryRelay::GetServerInfos();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].address, 0x0A010203u);
  EXPECT_EQ(servers[0].name, "i-77");
  EXPECT_EQ(servers[0].region, "eu");
  EXPECT_EQ(servers[0].procHash, "h1");
  EXPECT_EQ(servers[0].userCount, 4);
  EXPECT_EQ(servers[0].accessCode, "");
  EXPECT_EQ(servers[0].pingTime, 0);
  EXPECT_EQ(servers[1].address, 0x7F000001u);
  // The second entry has no usercount, and a missing number reads as 0 without costing the entry
  // its place in the list.
  EXPECT_EQ(servers[1].userCount, 0);

  const ServerInfo found = ServerSecretaryRelay::FindPrivateRoom("abc123");
  EXPECT_EQ(found.name, "i-9");
  EXPECT_EQ(found.address, 0x0A090807u);
  // A well-formed code without a route: the failed lookup gives the name "DNE" and leaves the
  // other fields empty.
  const ServerInfo missing = ServerSecretaryRelay::FindPrivateRoom("zzz999");
  EXPECT_EQ(missing.name, "DNE");
  EXPECT_EQ(missing.region, "");
  EXPECT_EQ(missing.address, 0u);

  const auto rooms = ServerSecretaryRelay().GetPrivateRooms();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].year, 2027);
  EXPECT_EQ(rooms[0].minute, 30);
  EXPECT_EQ(rooms[0].accessCode, "abc123");

  EXPECT_TRUE(ServerSecretaryRelay::DeleteScheduledRoom("abc123"));
  EXPECT_FALSE(ServerSecretaryRelay::DeleteScheduledRoom("abc124"));
  // Only status 200 with exactly "True" counts as valid. "refused" has the right text under status
  // 500, "newline" has one character too many, and "unknown" has no route.
  for (auto [hash, valid] : std::vector<std::pair<std::string, bool>>{{"good", true},
                                                                      {"lower", false},
                                                                      {"newline", false},
                                                                      {"refused", false},
                                                                      {"unknown", false}})
    EXPECT_EQ(ServerSecretaryRelay::checkValidRoomHash(hash), valid) << hash;
}

TEST_F(RoomRelay, BadAnswersGiveEmptyResults) {
  // One fault per case: the status, the content type, JSON that breaks off, and an object where an
  // array is expected. The last three name an address, so a lenient reader would return a server
  // and fail the test.
  const std::vector<std::vector<Route>> cases = {
      {{"POST /serverApp/prepareAndSendRooms", 503, "[]"}},
      {{"POST /serverApp/prepareAndSendRooms", 200, R"([{"public_ip":"1.2.3.4"}])", "text/html"}},
      {{"POST /serverApp/prepareAndSendRooms", 200, R"([{"public_ip":"1.2.3.4","inst)"}},
      {{"POST /serverApp/prepareAndSendRooms", 200, R"({"public_ip":"1.2.3.4"})"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SetRoutes(cases[i]);
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty()) << i;
  }
  // Elements of other types are skipped; fields of other types read empty.
  SetRoutes({{"POST /serverApp/prepareAndSendRooms", 200,
              R"([5, "x", {"public_ip":7,"instance_id":["a"],"usercount":"9"}])"},
             {"POST /serverApp/findPrivateInstance/abc123", 200, "[1,2]"},
             {"POST /serverApp/getScheduledRoomsForKey/-1", 200,
              R"([{"year":"2027","accessCode":12}, null])"}});
  // Of the three elements the number and the string are dropped, and the object stays although
  // each of its fields has the wrong type. The text "9" is not converted, so the count is 0.
  const auto servers = ServerSecretaryRelay::GetServerInfos();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].address, 0u);
  EXPECT_EQ(servers[0].name, "");
  EXPECT_EQ(servers[0].userCount, 0);
  // An answer that arrives and parses but is no object gives an empty name, unlike the "DNE" of a
  // failed lookup.
  EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "");
  const auto rooms = ServerSecretaryRelay().GetPrivateRooms();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].year, 0);
  EXPECT_EQ(rooms[0].accessCode, "");
}

TEST_F(RoomRelay, WhatIsNotACodeOrADurationNeverReachesTheBackend) {
  ServerSecretaryRelay relay;
  // Path characters, five and seven characters, capitals, nothing at all, and a zero byte. The
  // last one passes its length explicitly; otherwise the string would end at "abc" and merely test
  // another short code.
  for (const std::string code :
       std::vector<std::string>{"ab/c12", "ab?c12", "..abcd", "abc12", "abc1234", "ABC123", "",
                                std::string("abc\0de", 6)}) {
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom(code).name, "DNE") << code;
    EXPECT_FALSE(ServerSecretaryRelay::DeleteScheduledRoom(code)) << code;
    EXPECT_FALSE(relay.SchedulePrivateInstance({2027, 1, 1, 0, 0, 5, code})) << code;
  }
  // The code is valid here, so the duration alone causes the refusal. 3e9 is beyond the 2147483647
  // of a signed 32-bit number, and NaN compares false with everything, so a plain "not above zero"
  // test would let it through.
  for (double duration : {0.0, -3.0, 3e9, std::nan("")})
    EXPECT_FALSE(relay.SchedulePrivateInstance({2027, 1, 1, 0, 0, duration, "abc123"})) << duration;
  // The check that matters: with no routes set, the calls above could also fail after asking, and
  // only the empty log shows they were stopped earlier.
  EXPECT_TRUE(Log().empty());
}

TEST_F(RoomRelay, AccessCodesAreSixCharactersOfTheAlphabetAndNotInUse) {
  // The codes in use: most of those a biased generator would favour.
  std::string inUse = "[";
  std::set<std::string> used;
  for (int i = 0; i < 500; ++i) {
    std::string code;
    // For i = 1 the indices are 7, 10, 13, 16, 19 and 22. The pattern repeats every 36 rounds, so
    // the set holds 36 distinct codes while the JSON array lists 500 entries.
    for (int k = 0; k < 6; ++k) code += ServerSecretaryRelay::kCodeAlphabet[(i * 7 + k * 3) % 36];
    used.insert(code);
    inUse += (i ? ",\"" : "\"") + code + "\"";
  }
  SetRoutes({{"GET /serverApp/getAccessCodes", 200, inUse + "]"}});
  ServerSecretaryRelay relay;
  const std::regex form("[0-9a-z]{6}");
  std::set<std::string> seen;
  std::array<int, 36> counts{};
  for (int i = 0; i < 250; ++i) {
    const std::string code = relay.GetAccessCode();
    // Fatal because the counting below relies on it: strchr returns null for a character outside
    // the alphabet, and the offset would be meaningless.
    ASSERT_TRUE(std::regex_match(code, form)) << code;
    EXPECT_FALSE(used.count(code)) << code;
    seen.insert(code);
    for (char c : code)
      ++counts[size_t(std::strchr(ServerSecretaryRelay::kCodeAlphabet, c) -
                      ServerSecretaryRelay::kCodeAlphabet)];
  }
  // There are 36^6, about 2.2 billion, possible codes, so even one repeat in 250 is very unlikely;
  // the bound still tolerates four.
  EXPECT_GT(seen.size(), 245u);
  // 1,500 characters over 36: each about 42 (a spread of about 6.5).
  for (int n : counts) {
    // The bounds lie about five spreads below the mean and seven above it, so chance hardly ever
    // fails them, while a character that is never or far too often drawn does.
    EXPECT_GT(n, 10);
    EXPECT_LT(n, 90);
  }
}

// A call that waited for its answer on the thread that delivers answers would wait for itself, so
// it has to give up instead.
TEST_F(RoomRelay, ABlockingCallOnAConnectionThreadFailsAtOnce) {
  SetRoutes({{"POST /serverApp/findPrivateInstance/abc123", 200, R"({"instance_id":"i-1"})"}});
  // Answered on the connection thread, read here once it is set.
  auto inside = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = inside->get_future();
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(base + "/ping");
  // The callback shares ownership of the promise, so an answer that comes after the wait below has
  // timed out still finds it alive. It ignores the response, so /ping needs no route.
  request.SetCallback([inside](WebUtils::UrlResponsePtr) {
    inside->set_value(ServerSecretaryRelay::FindPrivateRoom("abc123").name);
  });
  WebUtils::Service::GetInstance().AddRequest(request);
  // Fatal on a time-out, since get() on a future that is not ready would block without limit.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "DNE");
  // The same call from the test's own thread succeeds, so the "DNE" came from the calling thread
  // and not from the route.
  EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "i-1");
}

TEST_F(RoomRelay, TheServerReportsItsStatusOnceMoreThanTenSecondsHavePassed) {
  MultiplayerServer server;
  server.SetStatusAddress(base);
  server.SetUpdateSecretary(true);
  // 2.5 is exact in binary, so the four ticks add up to exactly 10 and the next one takes the
  // total to 10.02, just past the limit.
  for (int i = 0; i < 4; ++i) server.Tick(2.5);  // 10 s: not yet
  server.Tick(0.02);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<Logged> log;
  // The report leaves in the background, so the log is polled; the last reading stays in `log` for
  // the checks below.
  while ((log = Log()).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/serverApp/acceptServerStatus");
  EXPECT_EQ(log[0].body, "{\"Processor hash\":\"" + kHash + "\",\"User count\":0}");
  // The timer started again: the next report is ten seconds away.
  server.Tick(5);
  // A report that should not come cannot be waited for, so a wrong one gets a moment to show up
  // before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Log().size(), 1u);
}

TEST(RoomRelayToken, DeleteTokenPathRemovesTheFileOnlyAndNothingElse) {
  VelmoraTest::TempDir state;
  const char* held = std::getenv("XDG_STATE_HOME");
  // Copied at once, because setenv may invalidate the pointer getenv returned; afterwards `held`
  // only tells whether the variable was set.
  const std::string previous = held ? held : "";
  // Has to precede the path lookup below, so that the test works in its temporary directory and
  // leaves the user's own state alone.
  setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  const std::filesystem::path token =
      SB::FileSystem::GetAbsolutePath("token.json", SB::Location::ProgramData).string();
  std::filesystem::create_directories(token.parent_path());
  std::ofstream(token) << "{\"token\": \"x\"}";
  std::ofstream(token.parent_path() / "other.json") << "{}";
  ServerSecretaryRelay::DeleteTokenPath();
  EXPECT_FALSE(std::filesystem::exists(token));
  EXPECT_TRUE(std::filesystem::exists(token.parent_path() / "other.json"));
  ServerSecretaryRelay::DeleteTokenPath();  // nothing there: nothing happens
  // The token's path is now a directory with something in it, which a recursive removal would take
  // along; it has to survive the call.
  std::filesystem::create_directories(token / "kept");
  ServerSecretaryRelay::DeleteTokenPath();
  EXPECT_TRUE(std::filesystem::exists(token / "kept"));
  // A variable that was unset is unset again rather than left as an empty string, so later tests
  // in this process find the environment as it was.
  if (held)
    setenv("XDG_STATE_HOME", previous.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

}  // namespace

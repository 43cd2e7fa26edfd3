// The commands that ask web services, through the channel in a running
// engine: joining and leaving a session via a stand-in room service, and
// the cloud slide via a stand-in slide service that checks the client
// secret and decodes the query. Slides are made and compared with numpy.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <json/json.h>

#include "Core/RoomManager.h"
#include "EngineFixture.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/StateProcessors.h"
#include "support/ServerProcess.h"

namespace {

using IPCTest::kEnd;
using IPCTest::Reply;
using Lines = std::vector<std::string>;

// Reads one JSON value from each line, such as a fake's request log. The file is read anew at each
// call, so a count taken before and after a command shows how many requests it caused. A missing
// or empty file gives an empty list.
std::vector<Json::Value> JsonLines(const std::filesystem::path& path) {
  std::vector<Json::Value> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Json::Value v;
    std::istringstream(line) >> v;
    out.push_back(v);
  }
  return out;
}

// The slide service's log keeps a list of values for each query parameter. Comparing with a list
// of one shows that the parameter arrived exactly once.
Json::Value One(const std::string& value) {
  Json::Value list(Json::arrayValue);
  list.append(value);
  return list;
}

class Session : public IPCTest::Engine {
 protected:
  // The order matters: the routes are written before the fake service that is given them starts,
  // and only then is its address, with the port it got, handed to the relay.
  void SetUp() override {
    IPCTest::Engine::SetUp();
    if (!m_core) return;
    WebUtils::Service::StartProcessWide();
    Json::Value routes(Json::objectValue);
    // Adds the answer for one access code. The hash decides how a room is treated: the first two
    // carry this build's own and are joined, the third carries another text and is turned down as
    // incompatible.
    auto room = [&](const char* code, const char* name, const std::string& hash) {
      Json::Value body(Json::objectValue);
      body["public_ip"] = "127.0.0.1";
      body["instance_id"] = name;
      body["proc_hash"] = hash;
      body["region"] = "local";
      body["usercount"] = 1;
      Json::Value& entry = routes[std::string("POST /serverApp/findPrivateInstance/") + code];
      entry["status"] = 200;
      entry["body"] = Json::writeString(Json::StreamWriterBuilder(), body);
      entry["type"] = "application/json";
    };
    room("abc123", "room-one", StateProcessorRegister::GetProcessorHash());
    room("def456", "room-two", StateProcessorRegister::GetProcessorHash());
    room("bad456", "room-old", "another build");
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
    // fake finds it complete.
    std::ofstream(m_runtime->Path() / "routes.json") << routes.toStyledString();
    m_fake = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            (VelmoraTest::SourceDir() / "tests/Multiplayer/room_service_fake.py").string(),
            (m_runtime->Path() / "routes.json").string(),
            (m_runtime->Path() / "log.jsonl").string()});
    ASSERT_GT(m_fake->Port(), 0);
    ServerSecretaryRelay::SetBaseAddress(m_fake->BaseUrl());
  }
  void TearDown() override {
    ServerSecretaryRelay::SetBaseAddress("");
    if (m_core) {
      MultiplayerClient* client = m_core->GetMultiplayerClient();
      client->Disconnect();
      client->Deinit();
    }
    m_fake.reset();
    IPCTest::Engine::TearDown();
  }
  std::unique_ptr<VelmoraTest::ServerProcess> m_fake;
};

TEST_F(Session, JoinsSwitchesAndLeavesAndRefusesUnknownOrOtherBuilds) {
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  client->Disconnect();
  client->Deinit();
  struct Case {
    std::string text;
    std::string reply;
    std::string room;  // connected to afterwards; empty: not connected
  };
  const std::string unknown = "Could not find a server with access code: ";
  // The rows form a sequence, each starting where the previous one ended. A failed lookup, an
  // incompatible room or an unacceptable code leaves the client in room-two. Text after a tab is
  // not part of the code, so the third row asks for def456. The last row leaves a session that is
  // already left and gets the same reply.
  const Case cases[] = {
      {" ", "Disconnecting from multiplayer server.", ""},
      {"abc123", "Connecting to the selected server.", "room-one"},
      {"def456\tignored", "Connecting to the selected server.", "room-two"},
      {"zzz999", unknown + "zzz999", "room-two"},
      {"bad456", "This version of Velmora is not compatible with the selected server.", "room-two"},
      {"../x", unknown + "../x", "room-two"},
      {"", unknown, "room-two"},
      {"abc123", "Connecting to the selected server.", "room-one"},
      {" ", "Disconnecting from multiplayer server.", ""},
      {" ", "Disconnecting from multiplayer server.", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(6, c.text), (Lines{Reply(c.reply), kEnd})) << "[" << c.text << "]";
    if (c.room.empty()) {
      EXPECT_EQ(client->GetState(), MultiplayerClient::Offline) << "[" << c.text << "]";
    } else {
      EXPECT_EQ(client->GetState(), MultiplayerClient::Connected) << "[" << c.text << "]";
      EXPECT_EQ(client->GetServer().name, c.room) << "[" << c.text << "]";
    }
  }
  // Only the codes were asked for: "../x" and the empty text never left.
  std::vector<std::string> asked;
  for (const Json::Value& v : JsonLines(m_runtime->Path() / "log.jsonl"))
    asked.push_back(v["path"].asString());
  const std::string p = "/serverApp/findPrivateInstance/";
  // Ten rows make five requests: the three disconnects, the path with dots and the empty code send
  // none. The second abc123 is asked for again, so an earlier answer is not reused.
  EXPECT_EQ(asked, (std::vector<std::string>{p + "abc123", p + "def456", p + "zzz999", p + "bad456",
                                             p + "abc123"}));
}

TEST_F(Session, ARoomServiceThatDoesNotAnswerEndsWithTheLimit) {
  // A listener that never answers.
  VelmoraTest::ServerProcess silent(
      "/usr/bin/python3",
      {"-c",
       "import socket,os,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(8)\n"
       "print(s.getsockname()[1],os.getpid(),flush=True)\ncs=[]\n"
       "while True: cs.append(s.accept())"});
  // The script prints its port, then accepts connections and keeps the sockets in a list. Were
  // they dropped, Python would close them and the client would see the connection end instead of
  // silence.
  ASSERT_GT(silent.Port(), 0);
  ServerSecretaryRelay::SetBaseAddress(silent.BaseUrl());
  // One second keeps the test short, and its appearance in the reply shows that the setting is
  // used. The 30 set afterwards replaces it for later tests.
  ConfigManager::SetIntVariable("ipcRoomLookupWaitSeconds", 1);
  EXPECT_EQ(Send(6, "abc123"),
            (Lines{Reply("The room service did not answer within 1 seconds."), kEnd}));
  ConfigManager::SetIntVariable("ipcRoomLookupWaitSeconds", 30);
  EXPECT_EQ(m_core->GetMultiplayerClient()->GetState(), MultiplayerClient::Offline);
}

class CloudSlide : public IPCTest::Engine {
 protected:
  // The script makes the slides in the runtime folder first, because the fake is given that
  // folder's answers.json when it starts. The fake also gets the same secret that is stored in the
  // settings, and so can tell a right one from a wrong one.
  void SetUp() override {
    IPCTest::Engine::SetUp();
    if (!m_core) return;
    WebUtils::Service::StartProcessWide();
    const auto made = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/IPC/slide_fixtures.py").string() +
        " make " + m_runtime->Path().string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    m_fake = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{
            (VelmoraTest::SourceDir() / "tests/IPC/slide_service_fake.py").string(), "417",
            (m_runtime->Path() / "answers.json").string(),
            (m_runtime->Path() / "log.jsonl").string()});
    ASSERT_GT(m_fake->Port(), 0);
    // The address ends in a slash, yet the log must show the path /getSlide, so joining the two
    // may not double it.
    ConfigManager::SetStringVariable("dashboardServiceAddress", m_fake->BaseUrl() + "/");
    ConfigManager::SetStringVariable("dashboardClientSecret", "417");
  }
  void TearDown() override {
    ConfigManager::SetStringVariable("dashboardServiceAddress", "");
    ConfigManager::SetStringVariable("dashboardClientSecret", "");
    m_fake.reset();
    IPCTest::Engine::TearDown();
  }
  static std::filesystem::path Slides() {
    return SB::FileSystem::GetAbsolutePath("VelmoraSlides", SB::Location::UserPictures).string();
  }
  // Whether the kept slide is the numpy slide `npy` placed at (x, y) on a
  // w x h canvas.
  void ExpectKept(const std::string& npy, int w, int h, int x, int y) {
    const Raster& kept = m_core->GetRoom()->GetKeptRaster();
    ASSERT_TRUE(kept.Valid());
    ASSERT_EQ(kept.GetDataType(), Raster::RGB8);
    ASSERT_EQ(kept.GetSize(), glm::ivec3(w, h, 1));
    // Copies only w * 3 bytes of each row, three for each RGB8 pixel, so padding at the ends of
    // rows stays out. A 7 x 4 canvas gives 84 bytes.
    std::string rows;
    for (int row = 0; row < h; ++row)
      rows.append(reinterpret_cast<const char*>(kept.GetScanLinePtr(row, 0, true)), w * 3);
    const auto raw = m_runtime->Path() / "canvas.raw";
    VelmoraTest::WriteFileBytes(raw, rows);
    const auto checked = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/IPC/slide_fixtures.py").string() +
        " check " + (m_runtime->Path() / npy).string() + " " + raw.string() + " " +
        std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(x) + " " +
        std::to_string(y) + " 2>&1");
    EXPECT_EQ(checked.status, 0) << npy << ": " << checked.output;
  }
  std::unique_ptr<VelmoraTest::ServerProcess> m_fake;
};

TEST_F(CloudSlide, SlidesArePaddedToThreeToTwoFlippedAndShown) {
  struct Case {
    int w, h, cw, ch, x, y;
  };
  // A wide slide gains height and a narrow one gains width. 300 x 100 needs 300 / 1.5 = 200 rows
  // and starts at (200 - 100) / 2 = 50. Fractions are cut off: 7 / 1.5 gives 4 rows, and 101 x 100
  // on 150 columns starts at 24, not 24.5.
  const Case cases[] = {{300, 100, 300, 200, 0, 50},
                        {7, 3, 7, 4, 0, 0},
                        {100, 100, 150, 100, 25, 0},
                        {600, 400, 600, 400, 0, 0},
                        {101, 100, 150, 100, 24, 0}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(Send(14, "admin7/" + name + ".png"), (Lines{Reply("Set TV slide."), kEnd})) << name;
    ExpectKept(name + ".npy", c.cw, c.ch, c.x, c.y);
    struct stat info {};
    ASSERT_EQ(::stat((Slides() / (name + ".png")).c_str(), &info), 0) << name;
    // The mask drops the file-type bits that st_mode also holds. 0644 is what creation with 0666
    // leaves under a umask of 022.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "default permissions, not everyone's";
  }
  // Every request carried the secret and the two parameters, decoded.
  const std::vector<Json::Value> log = JsonLines(m_runtime->Path() / "log.jsonl");
  ASSERT_EQ(log.size(), 5u);
  for (const Json::Value& v : log) {
    EXPECT_EQ(v["path"].asString(), "/getSlide");
    EXPECT_TRUE(v["secret_ok"].asBool());
    EXPECT_EQ(v["content_type"].asString(), "application/json");
    EXPECT_EQ(v["query"]["adminID"], One("admin7"));
  }
}

TEST_F(CloudSlide, NamesLandInTheSlidesFolderAndQueriesCannotBeRewritten) {
  for (const char* request : {"dotdot.png", "subdir.png"}) {
    // Removed before each request, so that finding the file afterwards proves this request wrote
    // it.
    std::filesystem::remove(Slides() / "x.png");
    EXPECT_EQ(Send(14, std::string("a/") + request), (Lines{Reply("Set TV slide."), kEnd}))
        << request;
    EXPECT_TRUE(std::filesystem::is_regular_file(Slides() / "x.png")) << request;
    ExpectKept("x.npy", 3, 2, 0, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(Slides().parent_path() / "x.png"));
  EXPECT_FALSE(std::filesystem::exists(Slides() / "sub"));

  // An id with "&adminID=" and "+" arrives as one value, whole.
  EXPECT_EQ(Send(14, "a&adminID=9+1 x/7x3.png\tignored"), (Lines{Reply("Set TV slide."), kEnd}));
  const Json::Value last = JsonLines(m_runtime->Path() / "log.jsonl").back();
  EXPECT_EQ(last["query"]["adminID"], One("a&adminID=9+1 x"));
  EXPECT_EQ(last["query"]["fileName"], One("7x3.png"));
  EXPECT_EQ(last["query"].size(), 2u);
}

TEST_F(CloudSlide, FailedAnswersAndBadSlidesAreReportedAndTheScreenKeepsItsSlide) {
  // This slide gives a 7 x 4 canvas, the size each later row must still find on the screen.
  ASSERT_EQ(Send(14, "a/7x3.png"), (Lines{Reply("Set TV slide."), kEnd}));
  const size_t before = JsonLines(m_runtime->Path() / "log.jsonl").size();
  struct Case {
    std::string text;
    std::string reply;
    bool asked;
  };
  // The first reply covers answers that yield no file contents at all; the second covers contents
  // that arrive but are no acceptable PNG.
  const std::string open = "Could not open file.", read = "Could not read file.";
  // In the last row the length 11 counts the nine characters of a/7x3.png, the NUL and the b.
  // Without it the string would end at the NUL and name a slide that exists.
  const Case cases[] = {
      {" ", "Invalid argument for setting TV slide.", false},
      {"no-slash", "Invalid argument for setting TV slide.", false},
      {"", "Invalid argument for setting TV slide.", false},
      {"a/missing.png", open, true},                  // 404
      {"a/plain.png", open, true},                    // not a JSON answer
      {"a/nodata.png", open, true},                   // no "data"
      {"a/bad64.png", open, true},                    // bad Base64
      {"a/text.png", read, true},                     // no PNG
      {"a/huge.png", read, true},                     // 20000 x 20000: refused at its header
      {std::string("a/7x3.png\0b", 11), open, true},  // another name, which it does not have
  };
  for (const Case& c : cases) {
    // Counted afresh for each row: text refused for its form must not reach the service, while the
    // other rows cost one request each.
    const size_t asked = JsonLines(m_runtime->Path() / "log.jsonl").size();
    EXPECT_EQ(Send(14, c.text), (Lines{Reply(c.reply), kEnd})) << c.text;
    EXPECT_EQ(JsonLines(m_runtime->Path() / "log.jsonl").size(), asked + (c.asked ? 1 : 0))
        << c.text;
    EXPECT_EQ(m_core->GetRoom()->GetKeptRaster().GetSize(), glm::ivec3(7, 4, 1)) << c.text;
  }
  EXPECT_FALSE(std::filesystem::exists(Slides() / "text.png"));
  EXPECT_FALSE(std::filesystem::exists(Slides() / "huge.png"));
  EXPECT_GT(JsonLines(m_runtime->Path() / "log.jsonl").size(), before);

  // A wrong secret gets no slide; the secret never travels over plain http
  // to another host.
  ConfigManager::SetStringVariable("dashboardClientSecret", "999");
  EXPECT_EQ(Send(14, "a/7x3.png"), (Lines{Reply(open), kEnd}));
  // The request is still made and the service does the refusing, which its log shows.
  EXPECT_FALSE(JsonLines(m_runtime->Path() / "log.jsonl").back()["secret_ok"].asBool());
  ConfigManager::SetStringVariable("dashboardServiceAddress", "http://slides.example.invalid");
  const size_t asked = JsonLines(m_runtime->Path() / "log.jsonl").size();
  EXPECT_EQ(Send(14, "a/7x3.png"), (Lines{Reply(open), kEnd}));
  EXPECT_EQ(JsonLines(m_runtime->Path() / "log.jsonl").size(), asked);
}

}  // namespace

namespace {

class LongTexts : public IPCTest::Engine {};

// A text of the largest size a request may carry: one refusal each, and the
// listener serves on.
TEST_F(LongTexts, EachCommandRefusesAMebibyteOfLettersWithOneReply) {
  const std::string letters(1048575, 'a');
  struct Case {
    int type;
    std::string reply;  // the start of it
  };
  const Case cases[] = {
      {2, "Cannot import shader settings because no project is open."},
      {3, "Cannot export shader settings because no project is open."},
      {6, "Could not find a server with access code: aaaa"},
      {13, "Invalid argument for running vlFind; arguments must be positive integers."},
      {14, "Invalid argument for setting TV slide."},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got =
        Send("", "--type " + std::to_string(c.type) + " --fill 1048575");
    ASSERT_EQ(got.size(), 2u) << c.type;
    // rfind with position 0 tests for a prefix. Only the start is compared because command 6
    // repeats the code in its reply.
    EXPECT_EQ(got[0].rfind("{\"reply\": \"" + c.reply, 0), 0u) << c.type;
    EXPECT_EQ(got[1], IPCTest::kEnd) << c.type;
  }
  EXPECT_EQ(Send(8, "after"), (std::vector<std::string>{Reply("Message displayed."), kEnd}));
}

}  // namespace

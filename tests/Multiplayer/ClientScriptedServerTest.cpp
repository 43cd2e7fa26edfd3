// The session client against a scripted server in Python on 127.0.0.1 that
// shares no code with it: the server frames the snapshots, makes its deltas
// with its own encoder, cuts fragments, relays voice and sends TCP frames,
// and the client's live state must end equal to the server's byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "SessionTestSupport.h"
#include "StateSync/WorldState.h"

namespace {

using namespace SessionTest;
using namespace std::chrono_literals;
namespace O = StateSync::RecordOffset;
namespace R = SB::Records;

// A child process with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = fdopen(in[1], "w");
    m_out = fdopen(out[0], "r");
  }
  ~Child() {
    if (m_in) fclose(m_in);
    if (m_out) fclose(m_out);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // Sends one command and returns the answer line.
  std::string Ask(const std::string& command) {
    if (!m_in || !m_out) return {};
    std::fprintf(m_in, "%s\n", command.c_str());
    std::fflush(m_in);
    return Line();
  }
  std::string Line() {
    char line[4096];
    if (!m_out || !std::fgets(line, sizeof line, m_out)) return {};
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  FILE* m_out = nullptr;
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

StateSync::WorldState StateWith(int points, int strokes, int32_t skybox, const char* uniforms) {
  StateSync::WorldState state;
  std::vector<R::ColorPoint> list(static_cast<size_t>(points));
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].position = glm::vec3(float(i) * 0.37f, float(i * 3 % 17), 2.0f);
    list[i].uniqueID = int32_t(i);
  }
  state.SetSection(7, list);
  std::vector<R::WhiteboardStroke> board(static_cast<size_t>(strokes));
  for (size_t i = 0; i < board.size(); ++i) board[i].values[0] = int32_t(i + 1);
  state.SetSection(13, board);
  state.SetShaderUniforms(uniforms);
  state.SetRecordValue(O::SkyboxID, skybox);
  state.SetRecordValue(O::ProjectTransformation, glm::mat4(float(points) + 0.5f));
  return state;
}

// Equal bytes, or where they first differ (never the whole blocks).
::testing::AssertionResult Same(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << at;
}

std::string RecordBytes(const StateSync::WorldState& s) {
  return std::string(s.GetRecordData(), StateSync::WorldRecord::kSize);
}
std::string SectionBytes(const StateSync::WorldState& s) {
  const Bytes sections = SectionStream(s);
  return std::string(sections.begin(), sections.end());
}

TEST(ScriptedPythonServer, LiveStateEndsEqualToTheServersByteForByte) {
  VelmoraTest::TempDir dir;
  // The states the server sends, as the bytes a server holds.
  const struct {
    const char* name;
    StateSync::WorldState state;
  } states[] = {
      {"a", StateWith(10, 1, 3, "uniform float a;")},
      {"b", StateWith(12, 1, 4, "uniform float ab;")},
      {"big", StateWith(1500, 0, 5, "uniform float big;")},
      {"c", StateWith(1490, 0, 6, "uniform float c;")},
      {"elsewhere", StateWith(2, 0, 1, "")},
      {"strokes", StateWith(8, 2, 7, "s")},
      {"nostrokes", StateWith(9, 0, 8, "s")},
      {"final", StateWith(30, 0, 9, "uniform vec3 final;")},
  };
  for (const auto& s : states) {
    VelmoraTest::WriteFileBytes(dir / (std::string(s.name) + ".rec"), RecordBytes(s.state));
    VelmoraTest::WriteFileBytes(dir / (std::string(s.name) + ".sec"), SectionBytes(s.state));
  }
  const auto state = [&](const char* name) -> const StateSync::WorldState& {
    for (const auto& s : states)
      if (std::string(s.name) == name) return s.state;
    return states[0].state;
  };

  Child server({"/usr/bin/python3",
                (VelmoraTest::SourceDir() / "tests/Multiplayer/session_server.py").string(),
                dir.Path().string(), "60"});
  const std::vector<std::string> ports = Words(server.Line());
  ASSERT_EQ(ports.size(), 3u);
  ASSERT_EQ(ports[0], "ports");
  const int udpPort = std::stoi(ports[1]), tcpPort = std::stoi(ports[2]);

  StateSync::WorldState live;
  MultiplayerClient client(&live);
  SessionEndpoints endpoints;
  endpoints.serverUDPPort = uint16_t(udpPort);
  endpoints.serverTCPBase = uint16_t(tcpPort - 5);  // user slot 5
  client.SetEndpoints(endpoints);
  client.Init();
  auto udp = std::make_shared<Network::UDPPacketManager>(0);
  udp->Start();
  auto tcp = std::make_shared<Network::TCPPacketManager>(endpoints.clientTCPFirst,
                                                         endpoints.clientTCPLast);
  client.SetPacketManagers(udp, tcp);
  ServerInfo info;
  info.address = kServer;
  info.name = "scripted";
  client.Connect(info, "");
  client.Update(0.016f);  // the first keep-alive tells the server our port
  ASSERT_EQ(Words(server.Ask("hello"))[0], "client");

  // One frame once `count` datagrams wait, so that they share it.
  const auto frame = [&](size_t count) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (udp->GetReceivedCount() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(udp->GetReceivedCount(), count);
    client.Update(0.016f);
  };
  const auto send = [&](const std::string& command) {
    const std::vector<std::string> w = Words(server.Ask(command));
    EXPECT_FALSE(w.empty()) << command;
    if (w.size() < 3 || w[0] != "sent") {
      ADD_FAILURE() << command << ": " << (w.empty() ? "no answer" : w[0]);
      return std::vector<std::string>{"sent", "0", "0"};
    }
    return w;
  };
  const auto expectLive = [&](const char* name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Same(RecordBytes(live), RecordBytes(state(name))));
    EXPECT_TRUE(Same(SectionBytes(live), SectionBytes(state(name))));
  };

  // What the client's datagrams acknowledge now: the header taken here
  // marks a sequence; the pending packet after it starts in the next frame
  // and goes out in the one after.
  const auto acknowledged = [&] {
    const uint32_t mark = client.NewUDPPacketHeader(Network::PacketType::KeepAlive).sequence;
    client.Update(0.016f);
    client.Update(0.016f);
    return server.Ask("ack " + std::to_string(mark));
  };
  const auto count = [](const std::vector<std::string>& sent) { return std::stoul(sent[1]); };

  // Whole, then a delta of the server's own encoder (operation form for
  // both parts).
  frame(count(send("snapshot 1 5 2 0 a -")));
  EXPECT_EQ(client.GetUserId(), 5);
  expectLive("a");
  const std::vector<std::string> delta = send("snapshot 100 5 3 2 b -");
  EXPECT_EQ(std::vector<std::string>(delta.begin() + 3, delta.end()),
            (std::vector<std::string>{"op", "op"}));
  frame(count(delta));
  expectLive("b");

  // A whole snapshot of about 20 KB in fragments sent 2, 0, 1, ...: only the
  // last to arrive is counted, and the server hears that as the ack.
  const std::vector<std::string> big = send("snapshot 200 5 4 0 big 2,0,1");
  ASSERT_GE(count(big), 3u);
  frame(count(big));
  expectLive("big");
  EXPECT_EQ(client.GetLastAppliedVersion(), 4u);
  EXPECT_EQ(client.GetHighestReceived(), uint32_t(std::stoul(big[2])));
  EXPECT_EQ(acknowledged(), "ack " + big[2]);

  // A delta on the fragmented state; then one on a base the client never
  // had, which is ignored and not acknowledged.
  const std::vector<std::string> onBig = send("snapshot 300 5 5 4 c -");
  EXPECT_EQ(onBig.back(), "op");
  frame(count(onBig));
  expectLive("c");
  frame(count(send("unknown 400 5 6 77 elsewhere final")));
  expectLive("c");
  EXPECT_EQ(client.GetHighestReceived(), uint32_t(std::stoul(onBig[2])));
  EXPECT_EQ(acknowledged(), "ack " + onBig[2]);

  // Two snapshots in one frame, the second a delta on the first: the strokes
  // only the first carried are kept.
  const size_t first = count(send("snapshot 500 5 10 0 strokes -"));
  frame(first + count(send("snapshot 600 5 11 10 nostrokes -")));
  EXPECT_EQ(client.GetLastAppliedVersion(), 11u);
  EXPECT_EQ(live.GetSharedSkyboxID(), 8);
  std::vector<R::WhiteboardStroke> strokes;
  live.GetSection(13, strokes);
  EXPECT_EQ(strokes.size(), 2u);

  // Voice of users 3 and 5 in three fragments each; a new sequence for user
  // 3 discards only user 3's part, and a later whole group of user 3 applies.
  for (const char* v :
       {"voice 700 3 0 10", "voice 701 5 0 20", "voice 702 3 0 30", "voice 700 3 1 10",
        "voice 700 3 2 10", "voice 701 5 1 20", "voice 701 5 2 20"})
    send(v);
  frame(7);
  const auto block = [&](int user) {
    const char* audio = live.GetUserAudio().GetPointerConst();
    return std::string(audio + size_t(user) * StateSync::WorldState::kAudioBlockSize,
                       StateSync::WorldState::kAudioBlockSize);
  };
  const auto voiceBlock = [](int level) {
    std::string b(StateSync::WorldState::kAudioBlockSize, '\0');
    for (size_t i = 0; i < 2708; ++i) b[i] = char((size_t(level) + i) % 251);
    const double time = 1.5;
    std::memcpy(b.data() + StateSync::WorldState::kAudioSampleBytes, &time, sizeof time);
    return b;
  };
  EXPECT_TRUE(Same(block(5), voiceBlock(20)));
  EXPECT_TRUE(Same(block(3), std::string(StateSync::WorldState::kAudioBlockSize, '\0')));
  for (const char* v : {"voice 703 3 2 40", "voice 703 3 0 40", "voice 703 3 1 40"}) send(v);
  frame(3);
  EXPECT_TRUE(Same(block(3), voiceBlock(40)));

  // The last snapshot, then TCP frames that change the skybox and bring two
  // images: the live state ends as the server's, the image as it sent it.
  frame(count(send("snapshot 800 5 12 11 final -")));
  expectLive("final");
  ASSERT_EQ(server.Ask("tcp " + std::to_string(IStateProcessor::SkyboxID) + " " +
                       std::to_string(O::SkyboxID) + " 4242"),
            "sent");
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (live.GetSupplementalImage().GetSize() != 70000 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
    client.Update(0.016f);
  }
  ASSERT_EQ(server.Ask("dump last"), "dumped");
  EXPECT_EQ(live.GetSharedSkyboxID(), 4242);
  EXPECT_TRUE(Same(RecordBytes(live), VelmoraTest::ReadFileBytes(dir / "last.rec")));
  EXPECT_TRUE(Same(SectionBytes(live), VelmoraTest::ReadFileBytes(dir / "last.sec")));
  EXPECT_EQ(live.GetSupplementalImageName(), "final.png");
  const SB::FileHandle& image = live.GetSupplementalImage();
  EXPECT_TRUE(Same(std::string(image.GetPointerConst(), image.GetSize()),
                   VelmoraTest::ReadFileBytes(dir / "last.img")));
  EXPECT_FALSE(client.GetShowTCPWarning());
  client.Disconnect();
  client.Deinit();
}

}  // namespace

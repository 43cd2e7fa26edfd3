// Launch links sent by a Python program over the user's socket, the shapes
// they are read as, senders that are refused, and the private-session link
// handled through a fake room service (its boxes recorded) up to the first
// datagram at a UDP socket standing for the session server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "DDE/DDEHandler.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "Online/UrlConnection.h"
#include "StateSync/StateProcessors.h"
#include "platform/LaunchLinkChannel.h"
#include "platform/MessageBox.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

bool HasGLContext();

namespace fs = std::filesystem;

namespace {

std::string LaunchLinkScript(const char* name) {
  return (VelmoraTest::SourceDir() / "tests" / name).string();
}

// A private runtime folder with the channel open on it.
class LaunchLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under /tmp, which every user may pass through (the other-user test).
    static int count = 0;
    m_runtime = fs::path("/tmp") /
                ("velmora-launch-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    fs::remove_all(m_runtime);
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    DDEHandler::Free();
    DDEHandler::Init();
    ASSERT_TRUE(fs::exists(SB::Platform::LaunchLinkChannel::SocketPath()));
    // Links of earlier tests are handled away.
    DDEHandler handler(nullptr);
    Send(DDEHandler::kTopic, "flush::-");
    handler.CheckForPrivateServerLaunch();
    handler.SetQuilloryCheckEnabled(true);
    handler.CheckForQuilloryLaunch();
  }
  void TearDown() override {
    DDEHandler::Free();
    std::error_code error;
    fs::remove_all(m_runtime, error);
  }

  // Runs the sender (as `prefix` says) while the engine side pumps, and
  // gives what the sender printed.
  static std::string Send(const std::string& topic, const std::string& link,
                          const std::string& prefix = "") {
    const std::string command =
        prefix + "/usr/bin/python3 " + LaunchLinkScript("Core/launch_link_sender.py") + " '" +
        SB::Platform::LaunchLinkChannel::SocketPath() + "' '" + topic + "' '" + link + "' 2>&1";
    auto sender = std::async(std::launch::async,
                             [command] { return VelmoraTest::RunCommand(command).output; });
    while (sender.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
      DDEHandler::PumpMessages();
    std::string out = sender.get();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  fs::path m_runtime;
};

TEST_F(LaunchLinks, TheSocketIsPrivateToTheUser) {
  const fs::path socket = SB::Platform::LaunchLinkChannel::SocketPath();
  EXPECT_EQ(fs::status(socket.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A second instance does not take the live socket over.
  SB::Platform::LaunchLinkChannel second;
  std::string error;
  EXPECT_EQ(second.Open(error), SB::Platform::LaunchLinkChannel::OpenResult::InUse);
  EXPECT_EQ(Send(DDEHandler::kTopic, "w::abc123"), "A") << "the first still receives";
}

TEST_F(LaunchLinks, LinksAreReadByTheirShape) {
  struct Case {
    const char* topic;
    const char* link;
    const char* answer;
    bool privatePending;
    const char* code;
    bool galleryPending;
    const char* gallery;
  };
  const Case cases[] = {
      {"Velmora_DDE", "velmora::abc123", "A", true, "abc123", false, ""},
      {"Velmora_DDE", "velmora::quillory::dataset-7", "A", true, "abc123", true,
       "velmora::quillory::dataset-7"},
      // A second gallery link while one waits is ignored; a private one replaces.
      {"Velmora_DDE", "velmora::quillory::other", "A", true, "abc123", true,
       "velmora::quillory::dataset-7"},
      {"Velmora_DDE", "velmora::quillory", "A", true, "quillory", true,
       "velmora::quillory::dataset-7"},
      {"Velmora_DDE", "velmora:xyz789", "A", true, "quillory", true,
       "velmora::quillory::dataset-7"},
      {"Velmora_DDE", "velmora::quillor::x", "A", true, "quillory", true,
       "velmora::quillory::dataset-7"},
      {"Other_Topic", "velmora::zzz999", "N", true, "quillory", true,
       "velmora::quillory::dataset-7"},
      {"Velmora_DDE", "@300", "N", true, "quillory", true, "velmora::quillory::dataset-7"},
      {"Velmora_DDE", "a::b::c::d", "A", true, "quillory", true, "velmora::quillory::dataset-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.topic, c.link), c.answer) << c.link;
    EXPECT_EQ(DDEHandler::IsPrivateServerLaunchPending(), c.privatePending) << c.link;
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), c.code) << c.link;
    EXPECT_EQ(DDEHandler::IsGalleryLaunchPending(), c.galleryPending) << c.link;
    EXPECT_EQ(DDEHandler::GetPendingGalleryLink(), c.gallery) << c.link;
  }
  EXPECT_EQ(DDEHandler::SplitLink("a::b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(DDEHandler::SplitLink(""), (std::vector<std::string>{""}));
  // A link of exactly 255 bytes is taken.
  EXPECT_EQ(Send(DDEHandler::kTopic, "w::" + std::string(252, 'c')), "A");
  EXPECT_EQ(DDEHandler::GetPendingAccessCode(), std::string(252, 'c'));
}

struct LaunchLinkRecordingCallback : CSharpCallback {
  std::vector<std::string> links;
  void PerformVoidCallback() override {}
  void PerformVoidCallbackStringArg(const std::string& text) override { links.push_back(text); }
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override {}
};

TEST_F(LaunchLinks, AGalleryLinkWaitsForTheCheckAndReachesTheHostOnce) {
  EXPECT_EQ(Send(DDEHandler::kTopic, "v::quillory::set::9"), "A");
  DDEHandler handler(nullptr);
  LaunchLinkRecordingCallback host;
  handler.SetQuilloryLinkCallback(&host);
  handler.CheckForQuilloryLaunch();
  EXPECT_TRUE(host.links.empty()) << "the check is off";
  EXPECT_TRUE(DDEHandler::IsGalleryLaunchPending());
  handler.SetQuilloryCheckEnabled(true);
  handler.CheckForQuilloryLaunch();
  handler.CheckForQuilloryLaunch();
  EXPECT_EQ(host.links, std::vector<std::string>{"v::quillory::set::9"});
  EXPECT_FALSE(DDEHandler::IsGalleryLaunchPending());
}

TEST_F(LaunchLinks, ASenderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
  // Opened up so that the other user reaches the socket at all: the peer
  // check alone must refuse it.
  const fs::path socket = SB::Platform::LaunchLinkChannel::SocketPath();
  fs::permissions(m_runtime, fs::perms::all);
  fs::permissions(socket.parent_path(), fs::perms::all);
  fs::permissions(socket, fs::perms::all);
  VelmoraTest::RecordingSink log;
  EXPECT_EQ(
      Send(DDEHandler::kTopic, "w::evil01", "setpriv --reuid=65534 --regid=65534 --clear-groups "),
      "closed");
  EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
  EXPECT_TRUE(log.Contains("uid 65534")) << log.Text();
  // With the folder private again the other user cannot even connect.
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(
      Send(DDEHandler::kTopic, "w::evil01", "setpriv --reuid=65534 --regid=65534 --clear-groups "),
      "unreachable");
  EXPECT_EQ(Send(DDEHandler::kTopic, "w::good01"), "A") << "our own user still gets through";
}

// The private-session link in a running core.
class LaunchLinkSession : public LaunchLinks {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    LaunchLinks::SetUp();
    WebUtils::Service::StartProcessWide();
    m_routes = m_dir / "routes.json";
    WriteRoutes("{}");
    m_relay = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{LaunchLinkScript("Multiplayer/room_service_fake.py"),
                                 m_routes.string(), (m_dir / "relay.jsonl").string()});
    ASSERT_GT(m_relay->Port(), 0);
    ServerSecretaryRelay::SetBaseAddress(m_relay->BaseUrl());
    // The session server's datagram port.
    m_udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(m_udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t size = sizeof(address);
    ::getsockname(m_udp, reinterpret_cast<sockaddr*>(&address), &size);
    ConfigManager::SetIntVariable("serverUDPPort", ntohs(address.sin_port));
    m_previous = SB::Platform::SetMessageBoxResponder(
        [this](const SB::Platform::MessageBoxRequest& request) {
          m_boxes.push_back(request.caption + " | " + request.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override {
    SB::Platform::SetMessageBoxResponder(m_previous);
    if (m_udp >= 0) ::close(m_udp);
    ServerSecretaryRelay::SetBaseAddress("");
    LaunchLinks::TearDown();
  }
  void WriteRoutes(const std::string& text) { std::ofstream(m_routes) << text; }
  void RouteRoom(const std::string& code, const std::string& hash) {
    WriteRoutes("{\"POST /serverApp/findPrivateInstance/" + code +
                "\": {\"status\": 200, \"type\": \"application/json\", \"body\": "
                "\"{\\\"public_ip\\\": \\\"127.0.0.1\\\", \\\"instance_id\\\": \\\"room-1\\\", "
                "\\\"region\\\": \\\"test\\\", \\\"proc_hash\\\": \\\"" +
                hash + "\\\", \\\"usercount\\\": 1}\"}}");
  }
  bool DatagramArrives(MultiplayerClient& client) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[2048];
    while (std::chrono::steady_clock::now() < end) {
      client.Update(0.016f);
      if (::recv(m_udp, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  VelmoraTest::TempDir m_dir;
  fs::path m_routes;
  std::unique_ptr<VelmoraTest::ServerProcess> m_relay;
  int m_udp = -1;
  std::vector<std::string> m_boxes;
  SB::Platform::MessageBoxResponder m_previous;
};

TEST_F(LaunchLinkSession, UnknownCodesAndOtherVersionsShowTheirBoxesAndJoinNothing) {
  Core core(glm::ivec2(72, 72));
  DDEHandler* handler = core.GetDDEHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(Send(DDEHandler::kTopic, "velmora::abc123"), "A");
  handler->CheckForPrivateServerLaunch();
  RouteRoom("def456", "another-build");
  EXPECT_EQ(Send(DDEHandler::kTopic, "velmora::def456"), "A");
  handler->CheckForPrivateServerLaunch();
  // Not an access code: the relay refuses it before asking.
  EXPECT_EQ(Send(DDEHandler::kTopic, "velmora::../x"), "A");
  handler->CheckForPrivateServerLaunch();
  EXPECT_EQ(m_boxes,
            (std::vector<std::string>{
                "Invalid Access Code | Could not find a server with access code: abc123",
                "Incompatible Server Version | This version of Velmora is not compatible with the "
                "selected server.",
                "Invalid Access Code | Could not find a server with access code: ../x"}));
  EXPECT_EQ(core.GetMultiplayerClient()->GetState(), MultiplayerClient::Offline);
  EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
  std::ifstream log(m_dir / "relay.jsonl");
  std::string line;
  int asked = 0;
  while (std::getline(log, line)) asked += line.find("findPrivateInstance") != std::string::npos;
  EXPECT_EQ(asked, 2) << "the malformed code never reaches the relay";
}

TEST_F(LaunchLinkSession, AMatchingRoomIsJoined) {
  Core core(glm::ivec2(72, 72));
  RouteRoom("ghi789", StateProcessorRegister::GetProcessorHash());
  EXPECT_EQ(Send(DDEHandler::kTopic, "velmora::ghi789"), "A");
  core.GetDDEHandler()->CheckForPrivateServerLaunch();
  EXPECT_TRUE(m_boxes.empty());
  MultiplayerClient* client = core.GetMultiplayerClient();
  EXPECT_NE(client->GetState(), MultiplayerClient::Offline);
  EXPECT_EQ(client->GetServer().name, "room-1");
  EXPECT_TRUE(DatagramArrives(*client)) << "the client talks to the found server";
  client->Disconnect();
  client->Deinit();
}

}  // namespace

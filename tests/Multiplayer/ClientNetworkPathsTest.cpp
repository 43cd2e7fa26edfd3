// The client's paths that need the system's network in ways the loopback
// tests cannot fake: the real discovery broadcast (inside a private network
// namespace holding only the loopback device) and a TCP connect the system
// refuses for access reasons, which must ask for the firewall hint.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Multiplayer/MultiplayerClient.h"
#include "SessionTestSupport.h"

namespace {

using namespace SessionTest;
using namespace std::chrono_literals;

// ---- Discovery broadcast ----

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The part that runs inside the namespace: the default endpoints, so the
// request goes to 255.255.255.255 port 80 with the broadcast option.
void DiscoverInsideTheNamespace() {
  FILE* peer =
      popen(("timeout 60 /usr/bin/python3 " +
             Quoted((VelmoraTest::SourceDir() / "tests/Multiplayer/discovery_peer.py").string()) +
             " 50 3,2 4")
                .c_str(),
            "r");
  ASSERT_NE(peer, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  ASSERT_EQ(std::string(line), "ready\n");

  StateSync::WorldState live;
  MultiplayerClient client(&live);
  client.Init();
  ASSERT_EQ(client.GetEndpoints().discoveryTarget, "255.255.255.255");
  ASSERT_EQ(client.GetEndpoints().serverUDPPort, 80);
  const auto discover = [&](size_t expected) {
    client.DiscoverLocalServers();
    EXPECT_TRUE(client.GetLocalServerList().empty());
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (client.GetLocalServerList().size() < expected &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      client.Update(0.1f);
    }
    std::this_thread::sleep_for(100ms);  // nothing more arrives
    client.Update(0.1f);
    return client.GetLocalServerList();
  };
  const std::vector<ServerInfo> first = discover(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].address, 0x7F000002u);  // ascending address order
  EXPECT_EQ(first[0].name, "server-2");
  EXPECT_EQ(first[1].address, 0x7F000003u);
  EXPECT_EQ(first[1].accessCode, "*");
  EXPECT_EQ(first[1].procHash, "hash");
  // A second request lists only the servers that answered it.
  const std::vector<ServerInfo> second = discover(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].name, "server-4");
  client.Disconnect();
  client.Deinit();
  pclose(peer);
}

TEST(SessionDiscovery, TheRealBroadcastReachesServersOnAPrivateLoopback) {
  if (std::getenv("VELMORA_IN_PRIVATE_NETNS")) return DiscoverInsideTheNamespace();
  if (VelmoraTest::RunCommand("unshare -rn true 2>&1").status != 0 ||
      VelmoraTest::RunCommand("command -v ip").status != 0)
    GTEST_SKIP() << "a private network namespace (unshare -rn) is not permitted here";
  // This same test again, in a namespace of its own with only the loopback
  // device up and a route for the limited broadcast through it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto r = VelmoraTest::RunCommand(
      "timeout 120 unshare -rn /bin/sh -c " +
      Quoted("ip link set lo up && ip route add 255.255.255.255 dev lo && "
             "VELMORA_IN_PRIVATE_NETNS=1 exec \"$0\" "
             "--gtest_filter=SessionDiscovery.TheRealBroadcastReachesServersOnAPrivateLoopback") +
      " " + Quoted(self) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// ---- A connect refused for access reasons ----

// Makes the system refuse every connect() of the calling thread with
// EACCES, as a firewall rule does; the other threads are not touched.
bool RefuseConnectsOnThisThread() {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A TCP listener on 127.0.0.1 standing in for the server's side channel.
struct Listener {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kServer);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket, 4);
    socklen_t size = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(socket); }
};

TEST(SessionTcp, OnlyAnAccessDeniedConnectAsksForTheFirewallHint) {
  Listener listener;
  struct Case {
    const char* name;
    bool refuse;
    bool warned;
  } cases[] = {{"connect refused for access", true, true}, {"connect accepted", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateSync::WorldState live;
    MultiplayerClient client(&live);
    SessionEndpoints endpoints;
    endpoints.serverUDPPort = kServerPort;
    endpoints.serverTCPBase = uint16_t(listener.port - 5);
    client.SetEndpoints(endpoints);
    client.Init();
    ServerInfo server;
    server.address = kServer;
    client.Connect(server, "");
    bool filtered = false;
    // The snapshot that gives the user slot opens the side channel, on the
    // calling thread.
    std::thread engine([&] {
      if (c.refuse && !(filtered = RefuseConnectsOnThisThread())) return;
      client.ProcessUDPPacket(Snapshot(1, 5, 2, 0, nullptr, StateSync::WorldState()));
    });
    engine.join();
    if (c.refuse && !filtered) GTEST_SKIP() << "a system-call filter cannot be set here";
    EXPECT_EQ(client.GetUserId(), 5);
    EXPECT_EQ(client.GetShowTCPWarning(), c.warned);
    // The UDP session goes on either way.
    EXPECT_EQ(client.GetState(), MultiplayerClient::Connected);
    EXPECT_EQ(client.GetLastAppliedVersion(), 2u);
    client.Disconnect();
    client.Deinit();
  }
}

}  // namespace

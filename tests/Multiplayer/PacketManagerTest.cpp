// The packet managers on 127.0.0.1 against Python peers: whole and cut
// datagrams, a socket that binds at its first send, TCP chunks joined into
// frames, the keep-alive under a test clock, the local-port walk, prompt
// shutdown, and the address helpers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/Network/TCPFrames.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Network::Packet;

constexpr uint32_t kLoopback = 0x7F000001;

// A Python peer started in the background; its first line is its port.
class Peer {
 public:
  explicit Peer(const std::string& args) {
    const std::string command =
        "timeout 20 /usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Multiplayer/net_peer.py").string() + " " + args;
    m_pipe = popen(command.c_str(), "r");
  }
  // Reads the peer to its end, so it never writes into a closed pipe.
  ~Peer() {
    if (m_pipe) Rest();
  }
  std::string Line() {
    char line[1 << 16];
    if (!m_pipe || !fgets(line, sizeof line, m_pipe)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  uint16_t Port() { return uint16_t(std::stoi("0" + Line())); }
  // Everything else it prints, once it has ended.
  std::vector<std::string> Rest() {
    std::vector<std::string> lines;
    for (std::string line = Line(); !line.empty(); line = Line()) lines.push_back(line);
    pclose(m_pipe);
    m_pipe = nullptr;
    return lines;
  }

 private:
  FILE* m_pipe = nullptr;
};

// A plain socket of the given type bound to the port (0: any) on 127.0.0.1.
int BoundSocket(int type, uint16_t port) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  address.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

uint16_t PortOf(int s) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A port free for the type just now.
uint16_t FreePort(int type) {
  const int s = BoundSocket(type, 0);
  const uint16_t port = PortOf(s);
  close(s);
  return port;
}

// `count` consecutive TCP ports that are free just now.
uint16_t FreeTCPRange(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t first = uint16_t(20000 + (getpid() * 37 + attempt * 101) % 30000);
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      const int s = BoundSocket(SOCK_STREAM, uint16_t(first + i));
      free = s >= 0;
      if (s >= 0) close(s);
    }
    if (free) return first;
  }
  return 0;
}

template <class Manager>
std::vector<Packet> ReceiveAtLeast(Manager& manager, size_t count,
                                   std::chrono::milliseconds limit = 5000ms) {
  std::vector<Packet> packets;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (packets.size() < count && std::chrono::steady_clock::now() < end) {
    Packet p = manager.Receive();
    if (p.IsEmpty())
      std::this_thread::sleep_for(5ms);
    else
      packets.push_back(p);
  }
  return packets;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(PacketManager, UdpWholeDatagramsAndCutOnesDropped) {
  const uint16_t port = FreePort(SOCK_DGRAM);
  Network::UDPPacketManager manager(port);
  manager.Start();
  EXPECT_TRUE(manager.Receive().IsEmpty());  // idle: empty at once
  // 40,000 bytes do not fit the 32,768-byte buffer: dropped, not cut.
  Peer("udp-send " + std::to_string(port) + " 32768 40000 5").Rest();
  const auto packets = ReceiveAtLeast(manager, 2);
  ASSERT_EQ(packets.size(), 2u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(manager.GetReceivedCount(), 0u);
  EXPECT_EQ(packets[0].length, 32768);
  EXPECT_EQ(packets[1].length, 5);
  for (const Packet& p : packets) {
    EXPECT_EQ(p.ip, kLoopback);
    EXPECT_NE(p.port, 0);
    EXPECT_FALSE(p.broadcast);
    for (size_t i = 0; i < p.length; ++i)
      ASSERT_EQ(p.data[i], (i * 7 + p.length) % 251) << "byte " << i;
  }
}

TEST(PacketManager, UdpPortZeroReceivesAfterFirstSend) {
  Network::UDPPacketManager manager(0);
  manager.Start();
  EXPECT_EQ(manager.LocalPort(), 0);
  Peer echo("udp-echo 5");
  const uint16_t echoPort = echo.Port();
  ASSERT_NE(echoPort, 0);
  const std::string text = "vl01 hello";
  manager.Send(Packet(text.data(), text.size(), kLoopback, echoPort));
  const auto packets = ReceiveAtLeast(manager, 1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packets[0].data.get()), packets[0].length), text);
  EXPECT_EQ(packets[0].port, echoPort);
  EXPECT_NE(manager.LocalPort(), 0);
  EXPECT_EQ(echo.Rest(), std::vector<std::string>{"got 10"});
}

TEST(PacketManager, TcpChunksJoinIntoFramesAndKeepAlivesAreSkipped) {
  // A keep-alive, then a 28-byte frame (20 bytes of record) in three pieces,
  // then a frame in the same chunk as the start of nothing more.
  const std::string frame = std::string("\x1c\0\0\0\0\0\0\0", 8) + "ABCDEFGHIJKLMNOPQRST";
  const std::string keepAlive(8, '\0');
  Peer server("tcp-server 5 " + Hex(keepAlive) + " " + Hex(frame.substr(0, 5)) + " " +
              Hex(frame.substr(5, 10)) + " " + Hex(frame.substr(15)));
  const uint16_t serverPort = server.Port();
  const uint16_t first = FreeTCPRange(3);
  ASSERT_NE(first, 0);
  Network::TCPPacketManager manager(first, uint16_t(first + 2));
  ASSERT_TRUE(manager.Connect(kLoopback, serverPort));
  Network::TCPFrameAssembler assembler;
  std::vector<std::string> frames;
  size_t bytes = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (bytes < keepAlive.size() + frame.size() && std::chrono::steady_clock::now() < end) {
    for (const Packet& p : ReceiveAtLeast(manager, 1, 100ms)) {
      bytes += p.length;
      EXPECT_EQ(p.port, serverPort);
      ASSERT_TRUE(assembler.Append(p.data.get(), p.length, frames));
    }
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(assembler.Pending(), 0u);
}

TEST(PacketManager, TcpFrameSizesOutsideTheBoundsBreakTheStream) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"size 3", std::string("\x03\0\0\0\0\0\0\0", 8)},
      {"size above the bound", std::string("\0\0\0\0\0\0\0\x40", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Network::TCPFrameAssembler assembler;
    std::vector<std::string> frames;
    EXPECT_FALSE(
        assembler.Append(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), frames));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(assembler.Pending(), 0u);
    const uint8_t more[8] = {};
    EXPECT_FALSE(assembler.Append(more, 8, frames));
  }
}

TEST(PacketManager, KeepAliveAfterOneSecondOfSilenceAndNoneWhilePaused) {
  Peer server("tcp-server 8");
  const uint16_t serverPort = server.Port();
  const uint16_t first = FreeTCPRange(1);
  std::atomic<int64_t> now{1000000};
  {
    Network::TCPPacketManager manager(first, first, [&] { return now.load(); });
    ASSERT_TRUE(manager.Connect(kLoopback, serverPort));
    std::this_thread::sleep_for(150ms);  // the clock stands: nothing is due
    now += 1100;
    std::this_thread::sleep_for(300ms);  // one frame, and the clock stands again
    manager.SetPaused(true);
    now += 5000;
    std::this_thread::sleep_for(300ms);
    manager.Stop();
  }
  const auto lines = server.Rest();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "accept " + std::to_string(first));
  EXPECT_EQ(lines[1], "data " + std::to_string(first) + " 0000000000000000");
}

TEST(PacketManager, LocalPortWalkMovesOnAndWraps) {
  Peer server("tcp-server 8");
  Peer other("tcp-server 8");
  const uint16_t serverPort = server.Port();
  const uint16_t otherPort = other.Port();
  const uint16_t first = FreeTCPRange(2);
  ASSERT_NE(first, 0);
  const uint16_t last = uint16_t(first + 1);
  // A connection to a server holds its local port for that server: the next
  // manager of the range moves on.
  Network::TCPPacketManager a(first, last);
  ASSERT_TRUE(a.Connect(kLoopback, serverPort));
  EXPECT_EQ(a.LocalPort(), first);
  Network::TCPPacketManager c(first, last);
  ASSERT_TRUE(c.Connect(kLoopback, serverPort));
  EXPECT_EQ(c.LocalPort(), last);
  // With the last port held for the other server and the first one given
  // up, c connecting there again walks past the last port back to the first.
  Network::TCPPacketManager d(last, last);
  ASSERT_TRUE(d.Connect(kLoopback, otherPort));
  EXPECT_EQ(d.LocalPort(), last);
  a.Stop();
  c.Stop();
  ASSERT_TRUE(c.Connect(kLoopback, otherPort));
  EXPECT_EQ(c.LocalPort(), first);

  // The walk itself.
  struct Case {
    uint16_t current, first, last, next;
  } cases[] = {{27017, 27017, 27027, 27018},
               {27026, 27017, 27027, 27027},
               {27027, 27017, 27027, 27017},
               {27028, 27028, 27028, 27028}};
  for (const Case& k : cases)
    EXPECT_EQ(Network::TCPSocket::NextLocalPort(k.current, k.first, k.last), k.next);
}

TEST(PacketManager, StopAndDestructionArePromptWhileReceiving) {
  Peer server("tcp-server 5");
  const uint16_t serverPort = server.Port();
  const auto start = std::chrono::steady_clock::now();
  {
    Network::UDPPacketManager udp(FreePort(SOCK_DGRAM));
    udp.Start();
    Network::TCPPacketManager tcp(FreeTCPRange(1));
    ASSERT_TRUE(tcp.Connect(kLoopback, serverPort));
    std::this_thread::sleep_for(50ms);
    udp.Stop();
    tcp.Stop();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A refused connection fails every read until the next attempt; its error
// is one log line, not one every 10 ms.
TEST(PacketManager, RefusedConnectionLogsItsReceiveErrorOnce) {
  const uint16_t closedPort = FreePort(SOCK_STREAM);
  VelmoraTest::RecordingSink sink;
  const auto count = [&] {
    int n = 0;
    for (const std::string& line : sink.Calls())
      if (line.find("recvfrom") != std::string::npos) ++n;
    return n;
  };
  Network::TCPPacketManager manager(FreeTCPRange(1));
  manager.Connect(kLoopback, closedPort);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(), 1) << sink.Text();
  // A new attempt may log once more.
  manager.Connect(kLoopback, closedPort);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(), 2) << sink.Text();
  manager.Stop();
}

TEST(PacketManager, AddressHelpers) {
  std::string text = "10.0.0.42";
  EXPECT_EQ(Network::str2ip(text), 167772202u);
  EXPECT_EQ(text, "42");
  EXPECT_EQ(Network::ip2str(167772202u), "10.0.0.42");
  std::string loopback = "127.0.0.1";
  EXPECT_EQ(Network::str2ip(loopback), kLoopback);
  std::string junk = "x.300.7";
  EXPECT_EQ(Network::str2ip(junk), (44u << 16) | (7u << 8));  // atoi fields, one byte each
}

}  // namespace

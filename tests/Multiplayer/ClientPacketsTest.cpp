// The client's outgoing packets: sizes, fragments, acknowledgement fields,
// resends and the recording, received on 127.0.0.1 by a packet manager and
// read field by field at their published offsets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/Network/UpdatePacket.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Network::Packet;

// Checks the bytes a client sends by letting a second packet manager on the loopback device
// receive them and reading the fields at fixed offsets. The usual path is that
// CheckUpdatePacketSize makes room in the pending packet, the test writes a record into it, and
// FlushOutgoing sends it and starts the next one. Records too large for one packet go through
// WritePendingPacketFragments instead. Some tests need no socket and look only at the client's
// counters or its recording, and the last one has tshark capture an exchange with a Python peer.
constexpr uint32_t kLoopback = 0x7F000001;

// Copies instead of casting the pointer, because fields need not be aligned: the 8-byte time
// starts at offset 18. The value is read in the machine's own byte order, and the packet must hold
// at least offset + sizeof(T) bytes.
template <class T>
T At(const Packet& p, size_t offset) {
  T value{};
  std::memcpy(&value, p.data.get() + offset, sizeof value);
  return value;
}
// The prefix takes 34 bytes: magic at 0, sequence at 4, ack at 8, ackBitfield at 12, type at 16,
// retries at 17, time at 18, clientSlots at 26, groupID at 30 and groupSize at 32.
uint32_t Sequence(const Packet& p) { return At<uint32_t>(p, 4); }
uint8_t Type(const Packet& p) { return p.data[16]; }
uint8_t Retries(const Packet& p) { return p.data[17]; }
uint16_t GroupID(const Packet& p) { return At<uint16_t>(p, 30); }
uint16_t GroupSize(const Packet& p) { return At<uint16_t>(p, 32); }

// Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket is
// closed before returning so that a packet manager can bind the same number.
uint16_t FreeUDPPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  close(s);
  return ntohs(address.sin_port);
}

// A client whose server is a packet manager on 127.0.0.1.
struct Session {
  // Must stay declared before server: members are initialised in this order, and server takes the
  // port.
  uint16_t serverPort = FreeUDPPort();
  Network::UDPPacketManager server{serverPort};
  std::shared_ptr<Network::UDPPacketManager> clientUdp =
      std::make_shared<Network::UDPPacketManager>(0);
  MultiplayerClient client{nullptr};

  // The client is handed its server and packet manager directly, without Connect, so the packets
  // that arrive are just those a test causes.
  Session() {
    server.Start();
    clientUdp->Start();
    SessionEndpoints endpoints;
    endpoints.serverUDPPort = serverPort;
    client.SetEndpoints(endpoints);
    ServerInfo info;
    info.address = kLoopback;
    client.SetServer(info);
    client.SetPacketManagers(clientUdp, nullptr);
  }
  // Waits up to 5 s for count packets, then 50 ms more to see that no extra one follows. On a
  // timeout the result is shorter than count, so callers assert its size before indexing.
  std::vector<Packet> Received(size_t count) {
    std::vector<Packet> packets;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (packets.size() < count && std::chrono::steady_clock::now() < end) {
      Packet p = server.Receive();
      if (p.IsEmpty())
        std::this_thread::sleep_for(2ms);
      else
        packets.push_back(p);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.GetReceivedCount(), 0u) << "more packets than expected";
    return packets;
  }
};

void WriteBytes(SB::FileHandle& file, size_t count, char value = 'x') {
  const std::string bytes(count, value);
  ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
}

TEST(ClientPackets, HeaderOnlyPacketAndItsFields) {
  Session s;
  s.client.CountReceived(5);
  s.client.CheckUpdatePacketSize(0);  // starts the pending packet
  s.client.FlushOutgoing();
  const auto packets = s.Received(1);
  ASSERT_EQ(packets.size(), 1u);
  const Packet& p = packets[0];
  EXPECT_EQ(p.length, 34);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data.get()), 4), "vl01");
  EXPECT_EQ(Sequence(p), 0u);
  EXPECT_EQ(At<uint32_t>(p, 8), 5u);   // ack
  EXPECT_EQ(At<uint32_t>(p, 12), 0u);  // ackBitfield
  EXPECT_EQ(Type(p), 104);             // StateUpdate
  EXPECT_EQ(Retries(p), 0);
  const auto now = uint64_t(std::time(nullptr));
  EXPECT_LE(now - At<uint64_t>(p, 18), 5u);
  EXPECT_EQ(At<uint32_t>(p, 26), 0u);  // clientSlots
  EXPECT_EQ(GroupID(p), 0);
  EXPECT_EQ(GroupSize(p), 1);
}

TEST(ClientPackets, RecordsFillThePacketToExactly1400Bytes) {
  MultiplayerClient client(nullptr);
  client.CheckUpdatePacketSize(4);
  SB::FileHandle& pending = client.GetPendingUpdatePacket();
  ASSERT_EQ(pending.Tell(), 34u);
  // The prefix counts towards the limit: 34 + 1,328 = 1,362 bytes, and 38 more make exactly 1,400.
  // Later steps fetch the pending packet again, because CheckUpdatePacketSize may have put a new
  // one in its place.
  WriteBytes(pending, 1362 - 34);
  client.CheckUpdatePacketSize(38);  // 1,362 + 38 = 1,400: fits
  EXPECT_EQ(client.GetOutgoingCount(), 0u);
  WriteBytes(client.GetPendingUpdatePacket(), 38);
  EXPECT_EQ(client.GetPendingUpdatePacket().Tell(), 1400u);
  // One byte more cannot be written into the full send buffer.
  SB::StreamWriter writer(client.GetPendingUpdatePacket());
  EXPECT_THROW(SB::Serialize(writer, uint8_t(1)), std::runtime_error);
  client.CheckUpdatePacketSize(1);
  EXPECT_EQ(client.GetOutgoingCount(), 1u);
  // 1,401 pushes even the fresh, empty packet.
  client.CheckUpdatePacketSize(1401);
  EXPECT_EQ(client.GetOutgoingCount(), 2u);
  EXPECT_EQ(client.GetPendingUpdatePacket().Tell(), 34u);
}

// Builds the type and a patterned payload, with 34 filler bytes in front when prefix is set, the
// room a packet header takes. The pattern repeats every 251 bytes and a full fragment carries
// 1,362, which is not a multiple of 251, so swapped fragments change the joined text.
SB::FileHandle LargeRecord(int32_t type, size_t payloadSize, bool prefix = true) {
  SB::FileHandle data(new SB::MemoryFileAppenable(), "record");
  if (prefix) WriteBytes(data, 34, '\x55');
  SB::StreamWriter writer(data);
  SB::Serialize(writer, type);
  std::string payload(payloadSize, 0);
  for (size_t i = 0; i < payloadSize; ++i) payload[i] = char(i * 13 % 251);
  data.Write(payload.data(), payload.size());
  return data;
}

TEST(ClientPackets, LargeRecordsAreFragmented) {
  // Each fragment repeats the 34-byte prefix and the 4-byte type, which leaves 1,362 payload
  // bytes. So 3,000 becomes 1,362 + 1,362 + 276, and the last packet is 276 + 38 = 314 bytes long.
  // Exactly 1,362 must give one full packet with no empty one after it.
  struct Case {
    const char* name;
    size_t payload;
    bool prefix;
    std::vector<size_t> sizes;
  } cases[] = {
      {"3,000 bytes", 3000, true, {1400, 1400, 314}},
      {"one fragment's worth", 1000, true, {1038}},
      {"exactly one full fragment", 1362, false, {1400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // A new client has no pending packet, so this starts one and pushes nothing: the count below
    // is the fragments plus one fresh packet.
    s.client.CheckUpdatePacketSize(1401);
    SB::FileHandle data = LargeRecord(505, c.payload, c.prefix);
    s.client.WritePendingPacketFragments(data, !c.prefix);
    s.client.FlushOutgoing();  // also sends the fresh pending packet
    const auto packets = s.Received(c.sizes.size() + 1);
    ASSERT_EQ(packets.size(), c.sizes.size() + 1);
    std::string joined;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const Packet& p = packets[i];
      EXPECT_EQ(p.length, c.sizes[i]);
      EXPECT_EQ(Sequence(p), Sequence(packets[0]));
      EXPECT_EQ(GroupID(p), i);
      EXPECT_EQ(GroupSize(p), c.sizes.size());
      EXPECT_EQ(At<int32_t>(p, 34), 505);
      joined.append(reinterpret_cast<const char*>(p.data.get()) + 38, p.length - 38);
    }
    const char* payload = data.GetPointerConst() + (c.prefix ? 38 : 4);
    EXPECT_EQ(joined, std::string(payload, c.payload));
    const Packet& fresh = packets.back();
    EXPECT_EQ(fresh.length, 34);
    EXPECT_EQ(Sequence(fresh), Sequence(packets[0]) + 1);
    EXPECT_EQ(GroupSize(fresh), 1);
  }
}

TEST(ClientPackets, AcknowledgementBitfield) {
  MultiplayerClient client(nullptr);
  for (uint32_t s : {7u, 8u, 10u}) client.CountReceived(s);
  // Bit n stands for the sequence n + 1 before the newest. With 10 newest, 8 sets bit 1 and 7 sets
  // bit 2, so 2 + 4 = 6; the missing 9 leaves bit 0 clear.
  EXPECT_EQ(client.AckBitfield(), 6u);
  const Network::UDPPacketHeader h = client.NewUDPPacketHeader(Network::PacketType::KeepAlive);
  EXPECT_EQ(h.ack, 10u);
  EXPECT_EQ(h.ackBitfield, 6u);
  EXPECT_EQ(h.type, 100);
  // Only the last 33 are kept; ones more than 32 behind set no bit.
  MultiplayerClient many(nullptr);
  for (uint32_t s = 1; s <= 40; ++s) many.CountReceived(s);
  EXPECT_EQ(many.AckBitfield(), 0xFFFFFFFFu);
  MultiplayerClient far(nullptr);
  far.CountReceived(1);
  far.CountReceived(100);
  EXPECT_EQ(far.AckBitfield(), 0u);
}

TEST(ClientPackets, HostPacketIsResentWhileItsRetriesLast) {
  Session s;
  std::vector<uint8_t> buffer(64);
  Network::UDPPacketHeader header;
  header.sequence = 9000;
  header.retries = 2;
  header.type = uint8_t(Network::PacketType::StateUpdate);
  SB::FileHandle body = Network::ConstructPacketBody(buffer, header);
  WriteBytes(body, 6, 'H');
  Packet host(buffer.data(), body.Tell());
  s.client.PushUpdatePacket(host);
  for (int frame = 0; frame < 120; ++frame) {
    s.client.FlushOutgoing();
    if (frame % 20 == 0) std::this_thread::sleep_for(5ms);  // let the socket drain
  }
  // The host packet, then one packet a frame after the first, and the host
  // packet twice more.
  std::vector<uint8_t> retries;
  // The first flush finds no pending packet and starts one, so 120 frames send 119 of the client's
  // own. The host packet goes out with retries 2, 1 and 0, three times in all.
  const auto packets = s.Received(1 + 119 + 2);
  ASSERT_EQ(packets.size(), 122u);
  for (const Packet& p : packets)
    if (Sequence(p) == 9000) retries.push_back(Retries(p));
  EXPECT_EQ(retries, (std::vector<uint8_t>{2, 1, 0}));
  // Of the 120 different packets sent, 33 are still waited for, as many as one ack and its 32 bits
  // can name.
  EXPECT_EQ(s.client.GetAwaitingCount(), 33u);
  // An acknowledgement removes what it names: the last sequence sent, and
  // by the bitfield the ones 2 and 4 before it.
  const uint32_t last = Sequence(packets.back());
  Network::UDPPacketHeader ack;
  ack.ack = last;
  ack.ackBitfield = 0b1010;
  const size_t before = s.client.GetAwaitingCount();
  s.client.Acknowledge(ack);
  EXPECT_EQ(s.client.GetAwaitingCount(), before - 3);
}

TEST(ClientPackets, RecordingWritesTimeLengthAndBody) {
  VelmoraTest::TempDir dir;
  MultiplayerClient client(nullptr);
  SB::FileHandle file(new SB::MemoryFileAppenable(), "recording");
  client.Record(file);
  EXPECT_EQ(client.GetState(), MultiplayerClient::Recording);
  EXPECT_EQ(client.GetUserId(), 0);
  client.SetTime(1.5);
  client.CheckUpdatePacketSize(8);
  {
    SB::StreamWriter w(client.GetPendingUpdatePacket());
    // 201 is 0xC9 and -7 is 0xFFFFFFF9; with the lowest byte first they appear in the output as
    // c9000000 and f9ffffff.
    SB::Serialize(w, int32_t(201));
    SB::Serialize(w, int32_t(-7));
  }
  client.FlushOutgoing();
  client.SetTime(2.25);
  // The flush left an empty pending packet, which this pushes out; it becomes one of the two
  // records of length 0.
  client.CheckUpdatePacketSize(1401);
  SB::FileHandle large = LargeRecord(505, 2000);
  client.WritePendingPacketFragments(large);
  client.FlushOutgoing();  // an empty packet: a record of length 0
  VelmoraTest::WriteFileBytes(dir / "rec.bin", std::string(file.GetPointerConst(), file.GetSize()));
  const auto r = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Multiplayer/read_recording.py").string() + " " +
      (dir / "rec.bin").string() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string largeHex;
  // Starts at 34 to pass over the filler. The recording holds the large record in one piece, 4 +
  // 2,000 = 2,004 bytes.
  for (size_t i = 34; i < large.GetSize(); ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", uint8_t(large.GetPointerConst()[i]));
    largeHex += h;
  }
  // The large record is written at once; the frame then records the empty
  // packet that made room for it and the fresh pending one.
  EXPECT_EQ(r.output, "1.5 8 c9000000f9ffffff\n2.25 2004 " + largeHex + "\n2.25 0 \n2.25 0 \n");
}

TEST(ClientPackets, ClientRecordAccessors) {
  MultiplayerClient client(nullptr);
  EXPECT_EQ(client.GetState(), MultiplayerClient::Offline);
  // A client that has no user slot yet reports -1; while recording, as in the test above, it
  // reports 0.
  EXPECT_EQ(client.GetUserId(), -1);
  EXPECT_EQ(client.GetClientSlots(), 0u);
  EXPECT_EQ(client.GetTime(), 0.0);
  client.SetTime(3.5);
  EXPECT_EQ(client.GetTime(), 3.5);
  EXPECT_FALSE(client.GetIsMuted());
  client.SetIsMuted(true);
  EXPECT_TRUE(client.GetIsMuted());
  EXPECT_FALSE(client.GetShowTCPWarning());
  client.SetShowTCPWarning(true);
  EXPECT_TRUE(client.GetShowTCPWarning());
  EXPECT_EQ(client.GetAreMenusDirty(), std::make_pair(false, false));
  client.SetAreMenusDirty({true, false});
  EXPECT_EQ(client.GetAreMenusDirty(), std::make_pair(true, false));
  EXPECT_TRUE(client.GetRecordedProjects().empty());
  EXPECT_EQ(client.NewTCPPacketHeader(42).dataSize, 42u);
}

TEST(ClientPackets, PrefixReaderRefusesForeignAndShortDatagrams) {
  std::vector<uint8_t> buffer(34);
  Network::UDPPacketHeader header;
  header.sequence = 77;
  header.groupSize = 3;
  // Called for the 34 bytes it writes into buffer; the cases below are cut or altered from these.
  Network::ConstructPacketBody(buffer, header);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"whole prefix", buffer, true},
      {"one byte short", std::vector<uint8_t>(buffer.begin(), buffer.end() - 1), false},
      {"magic only", std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4), false},
      {"wrong magic",
       [&] {
         auto b = buffer;
         b[3] = '2';
         return b;
       }(),
       false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Network::UDPPacketHeader read;
    EXPECT_EQ(Network::ReadPacketPrefix(c.bytes.data(), c.bytes.size(), read), c.ok);
    if (c.ok) {
      EXPECT_EQ(read.sequence, 77u);
      EXPECT_EQ(read.groupSize, 3);
      EXPECT_EQ(read.time, header.time);
    }
  }
}

}  // namespace

namespace {

// Reads lines from a background command.
class Background {
 public:
  explicit Background(const std::string& command) : m_pipe(popen(command.c_str(), "r")) {}
  // pclose waits for the command to end, so one that ran on would block here; the commands started
  // below are wrapped in timeout.
  ~Background() { Finish(); }
  std::string Line() {
    char line[4096];
    if (!m_pipe || !fgets(line, sizeof line, m_pipe)) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // An empty text means the end of the output, so a blank line is returned as one space.
    return text.empty() ? " " : text;
  }
  std::vector<std::string> Finish() {
    std::vector<std::string> lines;
    if (!m_pipe) return lines;
    // Reads to the end before pclose, so that the command is not cut off while still writing. The
    // null pointer set afterwards lets the destructor call this again without effect.
    for (std::string l = Line(); !l.empty(); l = Line()) lines.push_back(l);
    pclose(m_pipe);
    m_pipe = nullptr;
    return lines;
  }

 private:
  FILE* m_pipe;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A scripted exchange with a Python peer, captured on the loopback device
// and decoded by a reader written from the published layout.
TEST(ClientPackets, CapturedTrafficMatchesThePublishedLayout) {
  if (VelmoraTest::RunCommand("command -v tshark").status != 0)
    GTEST_SKIP() << "tshark is not installed";
  VelmoraTest::TempDir dir;
  const std::string script = (VelmoraTest::SourceDir() / "tests/Multiplayer/net_peer.py").string();
  Background peer("timeout 30 /usr/bin/python3 " + script + " udp-sink 20 7");
  // The leading 0 keeps stoi from throwing when the peer printed nothing: the port is then 0 and
  // the next line reports it. stoi reads base 10, so 040123 is still 40123.
  const uint16_t peerPort = uint16_t(std::stoi("0" + peer.Line()));
  ASSERT_NE(peerPort, 0);
  const std::string capture = (dir / "wire.pcapng").string();
  // Stops after 14 packets: the client's 7 datagrams and one reply to each. stderr is joined in
  // because tshark writes its start message there.
  Background tshark("timeout 30 tshark -i lo -f 'udp port " + std::to_string(peerPort) +
                    "' -c 14 -a duration:20 -w " + capture + " 2>&1");
  bool capturing = false;
  std::string said;
  for (std::string l = tshark.Line(); !l.empty() && !capturing; l = tshark.Line()) {
    said += l + "\n";
    capturing = l.find("Capturing on") != std::string::npos;
  }
  if (!capturing) GTEST_SKIP() << "capture on the loopback device not permitted here: " << said;
  std::this_thread::sleep_for(300ms);  // the capture filter is in place

  auto udp = std::make_shared<Network::UDPPacketManager>(0);
  udp->Start();
  MultiplayerClient client(nullptr);
  SessionEndpoints endpoints;
  endpoints.serverUDPPort = peerPort;
  client.SetEndpoints(endpoints);
  ServerInfo server;
  server.address = kLoopback;
  client.SetServer(server);
  client.SetPacketManagers(udp, nullptr);
  // Takes replies and feeds them to the client, which fills the acknowledgement fields of packets
  // it starts later. Waiting for them between the steps keeps those fields the same from run to
  // run.
  const auto replies = [&](size_t count) {
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (got < count && std::chrono::steady_clock::now() < end) {
      Packet p = udp->Receive();
      Network::UDPPacketHeader h;
      if (p.IsEmpty() || !Network::ReadPacketPrefix(p.data.get(), p.length, h)) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      client.CountReceived(h.sequence);
      client.Acknowledge(h);
      ++got;
    }
    return got;
  };

  client.CheckUpdatePacketSize(0);
  client.FlushOutgoing();  // sequence 0, header only
  ASSERT_EQ(replies(1), 1u);
  client.CheckUpdatePacketSize(12);
  {
    SB::StreamWriter w(client.GetPendingUpdatePacket());
    SB::Serialize(w, int32_t(201));
    SB::Serialize(w, uint64_t(0x1122334455667788));
  }
  client.FlushOutgoing();  // sequence 1 with one record
  ASSERT_EQ(replies(1), 1u);
  client.CheckUpdatePacketSize(1401);  // sequence 2 goes out empty
  SB::FileHandle large = LargeRecord(505, 3000);
  client.WritePendingPacketFragments(large);  // sequence 3 in three fragments
  client.FlushOutgoing();                     // ... and the fresh sequence 4
  ASSERT_EQ(replies(5), 5u);
  EXPECT_EQ(peer.Finish(), std::vector<std::string>{"done"});
  tshark.Finish();

  const auto fields = VelmoraTest::RunCommand(
      "tshark -r " + capture + " -T fields -e udp.srcport -e udp.payload 2>/dev/null");
  VelmoraTest::WriteFileBytes(dir / "fields.txt", fields.output);
  const auto decoded = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Multiplayer/wire_decode.py").string() + " < " +
      (dir / "fields.txt").string() + " 2>&1");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  const std::string c = std::to_string(udp->LocalPort()) + " ";
  const std::string p = std::to_string(peerPort) + " ";
  std::vector<std::string> fromClient, fromPeer;
  for (const std::string& line : Lines(decoded.output))
    (line.rfind(c, 0) == 0 ? fromClient : fromPeer).push_back(line);
  // sequence ack ackBitfield type retries clientSlots groupID groupSize body first-state
  EXPECT_EQ(fromClient, (std::vector<std::string>{
                            c + "0 0 0 104 0 0 0 1 0 -",
                            c + "1 0 0 104 0 0 0 1 12 201",
                            c + "2 500 0 104 0 0 0 1 0 -",
                            c + "3 501 1 104 0 0 0 3 1366 505",
                            c + "3 501 1 104 0 0 1 3 1366 505",
                            c + "3 501 1 104 0 0 2 3 280 505",
                            c + "4 501 1 104 0 0 0 1 0 -",
                        }));
  std::vector<std::string> expectedPeer;
  // The client sequence each reply names: 3 comes three times, once for each fragment. The replies
  // themselves count up from 500 and carry 1, 2, 4 up to 64 as clientSlots.
  const uint32_t acks[] = {0, 1, 2, 3, 3, 3, 4};
  for (int i = 0; i < 7; ++i)
    expectedPeer.push_back(p + std::to_string(500 + i) + " " + std::to_string(acks[i]) +
                           " 0 100 0 " + std::to_string(1u << i) + " 0 1 0 -");
  EXPECT_EQ(fromPeer, expectedPeer);
}

}  // namespace

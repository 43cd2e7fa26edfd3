// The session client's receive path and lifecycle: snapshots whole, delta
// and fragmented, relayed voice fragments, the TCP side channel, hostile
// input, the loss timer, pausing, access codes, discovery and re-applying
// unacknowledged packets. A scripted server on 127.0.0.1 (a plain UDP
// socket) drives the per-frame Update where frames matter.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "NetworkFuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SessionTestSupport.h"
#include "StateSync/WorldState.h"

namespace {

using namespace SessionTest;
using namespace std::chrono_literals;
namespace O = StateSync::RecordOffset;
namespace R = SB::Records;

Network::UDPPacketHeader Header(uint32_t sequence, Network::PacketType type, uint16_t groupID = 0,
                                uint16_t groupSize = 1) {
  Network::UDPPacketHeader h;
  h.sequence = sequence;
  h.type = uint8_t(type);
  h.groupID = groupID;
  h.groupSize = groupSize;
  return h;
}

StateSync::WorldState StateWith(int points, int strokes, int32_t skybox) {
  StateSync::WorldState state;
  std::vector<R::ColorPoint> list(static_cast<size_t>(points));
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].position = glm::vec3(float(i), float(i * 3 % 17), 2.0f);
    list[i].uniqueID = int32_t(i);
  }
  state.SetSection(7, list);
  std::vector<R::WhiteboardStroke> board(static_cast<size_t>(strokes));
  for (size_t i = 0; i < board.size(); ++i) board[i].values[0] = int32_t(i + 1);
  state.SetSection(13, board);
  state.SetRecordValue(O::SkyboxID, skybox);
  return state;
}

void ExpectSameState(const StateSync::WorldState& a, const StateSync::WorldState& b) {
  EXPECT_EQ(0, std::memcmp(a.GetRecordData(), b.GetRecordData(), StateSync::WorldRecord::kSize));
  EXPECT_EQ(SectionStream(a), SectionStream(b));
}

// Fragments of a snapshot datagram as the server cuts it: the first holds
// the prefix, user ID, version and the start of the rest; each other one a
// fresh prefix, the same user ID and version, and the next 1,358 bytes.
std::vector<Network::Packet> Fragments(uint32_t firstSequence, int32_t user, uint32_t version,
                                       const Bytes& body) {
  const Bytes head(body.begin(), body.begin() + 8);
  const Bytes rest(body.begin() + 8, body.end());
  const size_t room = Network::kSendBufferSize - 42;
  const size_t count = (rest.size() + room - 1) / room;
  std::vector<Network::Packet> out;
  for (size_t i = 0; i < count; ++i) {
    Bytes piece = head;
    piece.insert(piece.end(), rest.begin() + long(i * room),
                 rest.begin() + long(std::min(rest.size(), (i + 1) * room)));
    out.push_back(Datagram(Header(firstSequence + uint32_t(i), Network::PacketType::WorldSnapshot,
                                  uint16_t(i), uint16_t(count)),
                           piece));
  }
  (void)user;
  (void)version;
  return out;
}

TEST(SessionReceive, WholeDeltaAndFragmentedSnapshotsEndEqualToTheServer) {
  Harness h(MultiplayerClient::Connected);
  const StateSync::WorldState a = StateWith(10, 1, 3);
  h.client.ProcessUDPPacket(Snapshot(5, 5, 2, 0, nullptr, a));
  ExpectSameState(h.live, a);
  EXPECT_TRUE(h.live.GetIsNewState());
  EXPECT_EQ(h.client.GetLastAppliedVersion(), 2u);
  const StateSync::WorldState b = StateWith(12, 1, 4);
  h.client.ProcessUDPPacket(Snapshot(6, 5, 3, 2, &a, b));
  ExpectSameState(h.live, b);
  ExpectSameState(h.client.GetServerWorldState(), b);
  EXPECT_EQ(h.client.GetHighestReceived(), 6u);

  // A whole snapshot of about 20 KB in fragments arriving 2, 0, 1 ... : only
  // the last one to arrive is counted.
  const StateSync::WorldState big = StateWith(1000, 0, 5);
  const std::vector<Network::Packet> parts =
      Fragments(20, 5, 4, SnapshotBody(5, 4, 0, nullptr, big));
  ASSERT_GE(parts.size(), 3u);
  std::vector<size_t> order = {2, 0};
  for (size_t i = 1; i < parts.size(); ++i)
    if (i != 2) order.push_back(i);
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    h.client.ProcessUDPPacket(parts[order[k]]);
    EXPECT_EQ(h.client.GetLastAppliedVersion(), 3u);
    EXPECT_EQ(h.client.GetHighestReceived(), 6u);
  }
  h.client.ProcessUDPPacket(parts[order.back()]);
  ExpectSameState(h.live, big);
  EXPECT_EQ(h.client.GetLastAppliedVersion(), 4u);
  EXPECT_EQ(h.client.GetHighestReceived(), 20u + uint32_t(order.back()));

  // A delta on a base neither applied nor in the history is ignored and not
  // counted; one on an older state of the history applies.
  const StateSync::WorldState c = StateWith(3, 0, 6);
  const StateSync::WorldState unknown = StateWith(2, 0, 1);
  h.client.ProcessUDPPacket(Snapshot(90, 5, 9, 77, &unknown, c));
  ExpectSameState(h.live, big);
  EXPECT_EQ(h.client.GetHighestReceived(), 20u + uint32_t(order.back()));
  h.client.ProcessUDPPacket(Snapshot(91, 5, 10, 2, &a, c));
  ExpectSameState(h.live, c);
  EXPECT_EQ(h.client.GetHighestReceived(), 91u);
}

TEST(SessionReceive, VoiceFragmentsOfTwoUsersAndANewSequenceForOne) {
  Harness h(MultiplayerClient::Connected);
  const auto voice = [](int32_t user, int16_t level, uint32_t sequence, int part) {
    Bytes payload;
    double time = 1.5;
    Bytes samples(2708);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(level + i % 7);
    Bytes all(8);
    std::memcpy(all.data(), &time, 8);
    Put32(all, 2708);
    all.insert(all.end(), samples.begin(), samples.end());
    // Each fragment: identifier and user, then its share of the rest.
    const size_t half = all.size() / 2;
    Bytes body;
    Put32(body, 400);
    Put32(body, uint32_t(user));
    body.insert(body.end(), all.begin() + long(part ? half : 0),
                part ? all.end() : all.begin() + long(half));
    return Datagram(Header(sequence, Network::PacketType::StateUpdate, uint16_t(part), 2), body);
  };
  h.client.ProcessUDPPacket(voice(3, 10, 40, 0));
  h.client.ProcessUDPPacket(voice(5, 20, 41, 0));
  h.client.ProcessUDPPacket(voice(3, 30, 42, 0));  // a new sequence: user 3's half goes
  h.client.ProcessUDPPacket(voice(3, 10, 40, 1));  // the old second half: no whole record
  h.client.ProcessUDPPacket(voice(5, 20, 41, 1));
  const char* audio = h.live.GetUserAudio().GetPointerConst();
  EXPECT_EQ(uint8_t(audio[5 * StateSync::WorldState::kAudioBlockSize + 1]), 21);
  EXPECT_EQ(audio[3 * StateSync::WorldState::kAudioBlockSize + 1], 0);
}

TEST(SessionReceive, AtMost64UpdateGroupsAreHeldAndCompletedOnesFreeTheirPlace) {
  Harness h(MultiplayerClient::Connected);
  // One half of a two-fragment record: the identifier, then its bytes.
  const auto half = [](uint32_t sequence, uint32_t id, uint16_t part, const Bytes& bytes) {
    Bytes body;
    Put32(body, id);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return Datagram(Header(sequence, Network::PacketType::StateUpdate, part, 2), body);
  };
  const auto skybox = [&](uint32_t sequence, int32_t value) {
    Bytes v;
    Put32(v, uint32_t(value));
    h.client.ProcessUDPPacket(
        half(sequence, IStateProcessor::SkyboxID, 0, Bytes(v.begin(), v.begin() + 2)));
    h.client.ProcessUDPPacket(
        half(sequence, IStateProcessor::SkyboxID, 1, Bytes(v.begin() + 2, v.end())));
  };
  for (uint32_t i = 0; i < 64; ++i) h.client.ProcessUDPPacket(half(100 + i, 1000 + i, 0, {1, 2}));
  skybox(200, 17);  // a 65th group is not held
  EXPECT_NE(h.live.GetSharedSkyboxID(), 17);
  // A held group that completes (an unknown state: dropped with a warning)
  // frees its place; a record that completes at once holds none after.
  VelmoraTest::RecordingSink sink;
  h.client.ProcessUDPPacket(half(100, 1000, 1, {3, 4}));
  skybox(201, 18);
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 18);
  // Full again; a group replaced by a new sequence of its key keeps the
  // count where it was.
  h.client.ProcessUDPPacket(half(300, 2000, 0, {1, 2}));
  skybox(202, 19);
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 18);
  h.client.ProcessUDPPacket(half(301, 2000, 0, {1, 2}));
  skybox(203, 19);
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 18);
  // Completing it makes room for one voice group, whose completion frees
  // its place in turn.
  h.client.ProcessUDPPacket(half(301, 2000, 1, {3, 4}));
  Bytes voice;
  Put32(voice, 3);  // user 3
  const double time = 2.5;
  voice.insert(voice.end(), reinterpret_cast<const uint8_t*>(&time),
               reinterpret_cast<const uint8_t*>(&time) + 8);
  Put32(voice, 4);
  Bytes first(voice.begin(), voice.begin() + 10), second(voice.begin() + 10, voice.end());
  second.insert(second.end(), {9, 9, 9, 9});
  second.insert(second.begin(), voice.begin(), voice.begin() + 4);  // the user again
  h.client.ProcessUDPPacket(half(400, IStateProcessor::UserAudioBuffer, 0, first));
  h.client.ProcessUDPPacket(half(400, IStateProcessor::UserAudioBuffer, 1, second));
  EXPECT_EQ(h.live.GetUserAudio().GetPointerConst()[3 * StateSync::WorldState::kAudioBlockSize], 9);
  skybox(204, 20);
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 20);
}

Bytes Frame(int32_t skybox) {
  Bytes frame;
  const uint64_t size = 16;
  for (int i = 0; i < 8; ++i) frame.push_back(uint8_t(size >> (8 * i)));
  Put32(frame, IStateProcessor::SkyboxID);
  Put32(frame, uint32_t(skybox));
  return frame;
}

TEST(SessionReceive, TcpFramesSplitAndJoinedApplyOnce) {
  Harness h(MultiplayerClient::Connected);
  const auto chunk = [&](const Bytes& bytes) {
    h.client.ProcessTCPPacket(Network::Packet(bytes.data(), bytes.size(), kServer, 27033));
  };
  const Bytes one = Frame(11);
  chunk(Bytes(one.begin(), one.begin() + 3));  // inside the size field
  chunk(Bytes(one.begin() + 3, one.begin() + 10));
  EXPECT_NE(h.live.GetSharedSkyboxID(), 11);
  chunk(Bytes(one.begin() + 10, one.end()));
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 11);
  Bytes two = Frame(12);
  const Bytes three = Frame(13);
  two.insert(two.end(), three.begin(), three.end());
  two.insert(two.end(), 8, 0);  // a keep-alive frame
  chunk(two);
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 13);

  // Sizes of 5 and 2^40 break the stream: it starts again, and a good frame
  // after applies.
  for (uint64_t size : {uint64_t(5), uint64_t(10), uint64_t(1) << 40}) {
    Bytes bad;
    for (int i = 0; i < 8; ++i) bad.push_back(uint8_t(size >> (8 * i)));
    bad.insert(bad.end(), 8, 1);
    chunk(bad);
    chunk(Frame(int32_t(20 + size % 7)));
    EXPECT_EQ(h.live.GetSharedSkyboxID(), int32_t(20 + size % 7));
  }
}

TEST(SessionReceive, HostileDatagramsAreDropped) {
  Harness h(MultiplayerClient::Connected);
  const StateSync::WorldState a = StateWith(4, 0, 3);
  h.client.ProcessUDPPacket(Snapshot(5, 5, 2, 0, nullptr, a));
  const auto unchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    ExpectSameState(h.live, a);
    EXPECT_EQ(h.client.GetUserId(), 5);
    EXPECT_EQ(h.client.GetHighestReceived(), 5u);
    EXPECT_EQ(h.client.GetLastAppliedVersion(), 2u);
  };
  const StateSync::WorldState b = StateWith(5, 0, 9);
  for (int32_t user : {-1, 1000}) {
    h.client.ProcessUDPPacket(Snapshot(50, user, 3, 0, nullptr, b));
    unchanged("user outside the session");
  }
  {
    Network::Packet p = Snapshot(51, 5, 3, 2, &a, b);
    // Damage the record delta's first operation.
    p.data[Network::kPrefixSize + 16 + 1] = 0x00;
    h.client.ProcessUDPPacket(p);
    unchanged("corrupt delta");
  }
  {
    Network::Packet shortFragment =
        Datagram(Header(52, Network::PacketType::WorldSnapshot, 0, 2), Bytes{5, 0, 0, 0});
    h.client.ProcessUDPPacket(shortFragment);
    Network::Packet pastGroup = Datagram(Header(53, Network::PacketType::WorldSnapshot, 2, 2),
                                         SnapshotBody(5, 3, 0, nullptr, b));
    h.client.ProcessUDPPacket(pastGroup);
    unchanged("fragments too short or past their group");
  }
  {
    // Fragments that would merge to more than 8 MiB.
    VelmoraTest::RecordingSink sink;
    Bytes body(60000, 7);
    std::memcpy(body.data(), "\x05\0\0\0\x03\0\0\0", 8);
    const uint16_t count = 150;
    for (uint16_t i = 0; i < count; ++i)
      h.client.ProcessUDPPacket(
          Datagram(Header(100 + i, Network::PacketType::WorldSnapshot, i, count), body));
    unchanged("merge over 8 MiB");
    EXPECT_TRUE(sink.Contains("merge buffer")) << sink.Text();
  }
  {
    Bytes reply;
    Put32(reply, 100);  // a name of 100 bytes, but only three follow
    reply.insert(reply.end(), {'a', 'b', 'c'});
    h.client.ProcessUDPPacket(
        Datagram(Header(60, Network::PacketType::DiscoverReply), reply, kServer, kServerPort));
    EXPECT_TRUE(h.client.GetLocalServerList().empty());
    h.client.ProcessUDPPacket(Datagram(Header(61, Network::PacketType::WorldSnapshot),
                                       SnapshotBody(5, 3, 0, nullptr, b), 0x7F000009, kServerPort));
    h.client.ProcessUDPPacket(Datagram(Header(62, Network::PacketType::WorldSnapshot),
                                       SnapshotBody(5, 3, 0, nullptr, b), kServer,
                                       kServerPort + 1));
    unchanged("truncated reply, and datagrams of another address or port");
  }
  {
    Network::Packet foreign = Snapshot(63, 5, 3, 0, nullptr, b);
    std::memcpy(foreign.data.get(), "xx01", 4);
    h.client.ProcessUDPPacket(foreign);
    h.client.ProcessUDPPacket(Network::Packet(foreign.data.get(), 20, kServer, kServerPort));
    unchanged("no magic, shorter than the header");
  }
}

TEST(SessionLifecycle, AccessCodesAndDiscoveryOrder) {
  struct Case {
    const char* server;
    const char* typed;
    bool joins;
  } cases[] = {{"", "anything", true},   {"Lab42", "Lab42", true}, {"Lab42", "lab42", false},
               {"Lab42", "Lab4", false}, {"Lab42", "", false},     {"*", "Lab42", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " / " + c.typed);
    MultiplayerClient client(nullptr);
    client.SetState(MultiplayerClient::Initialised);
    ServerInfo server;
    server.address = kServer;
    server.accessCode = c.server;
    client.Connect(server, c.typed);
    EXPECT_EQ(client.GetState() == MultiplayerClient::Connected, c.joins);
    EXPECT_EQ(client.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(client.GetIsMuted());
  }

  MultiplayerClient client(nullptr);
  client.SetState(MultiplayerClient::Initialised);
  const auto reply = [&](uint32_t ip, const std::string& name) {
    Bytes body;
    for (const std::string& s : {name, std::string(), std::string("hash")}) {
      Put32(body, uint32_t(s.size()));
      body.insert(body.end(), s.begin(), s.end());
    }
    client.ProcessUDPPacket(Datagram(Header(1, Network::PacketType::DiscoverReply), body, ip, 80));
  };
  reply(0x7F000003, "third");
  reply(0x7F000002, "second");
  reply(0x7F000002, "changed");  // an address already listed keeps its entry
  const std::vector<ServerInfo> list = client.GetLocalServerList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "second");
  EXPECT_EQ(list[1].name, "third");
  EXPECT_EQ(list[1].procHash, "hash");
  client.DiscoverLocalServers();
  EXPECT_TRUE(client.GetLocalServerList().empty());
  reply(0x7F000003, "third");
  EXPECT_EQ(client.GetLocalServerList().size(), 1u);
}

// A UDP socket on 127.0.0.1 standing in for the session server.
struct ScriptedServer {
  int socket = -1;
  uint16_t port = 0;
  sockaddr_in client{};
  ScriptedServer() {
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kServer);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    timeval wait{2, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~ScriptedServer() { close(socket); }
  // The next datagram from the client (and learns its port).
  Bytes Receive() {
    Bytes buffer(65536);
    socklen_t size = sizeof client;
    const ssize_t got = recvfrom(socket, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&client), &size);
    buffer.resize(got > 0 ? size_t(got) : 0);
    return buffer;
  }
  void Send(const Network::Packet& p) {
    sendto(socket, p.data.get(), p.length, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
  }
};

struct LiveSession {
  ScriptedServer server;
  StateSync::WorldState live;
  MultiplayerClient client{&live};
  int64_t now = 1000000;
  LiveSession() {
    SessionEndpoints endpoints;
    endpoints.serverUDPPort = server.port;
    endpoints.discoveryTarget = "127.0.0.1";
    client.SetEndpoints(endpoints);
    client.Init();
    client.SetClock([this] { return now; });
    ServerInfo info;
    info.address = kServer;
    info.name = "bench";
    client.Connect(info, "code");
    client.Update(0.016f);
  }
  // Sends the packets, then one frame.
  void Frame(const std::vector<Network::Packet>& packets) {
    for (const Network::Packet& p : packets) server.Send(p);
    std::this_thread::sleep_for(100ms);
    client.Update(0.016f);
  }
};

TEST(SessionLifecycle, KeepAliveCarriesTheCodeAndTwoSnapshotsInOneFrameKeepStrokes) {
  LiveSession s;
  // Before a user slot the keep-alive carries the typed code.
  Bytes keepAlive;
  for (int i = 0; i < 5 && keepAlive.empty(); ++i) {
    const Bytes p = s.server.Receive();
    if (p.size() > 16 && p[16] == uint8_t(Network::PacketType::KeepAlive)) keepAlive = p;
  }
  ASSERT_GE(keepAlive.size(), Network::kPrefixSize + 8);
  EXPECT_EQ(std::string(keepAlive.begin() + 38, keepAlive.end()), "code");

  const StateSync::WorldState a = StateWith(3, 2, 1);  // two strokes only this one carries
  const StateSync::WorldState b = StateWith(4, 0, 2);
  s.Frame({Snapshot(1, 5, 2, 0, nullptr, a), Snapshot(2, 5, 3, 2, &a, b)});
  EXPECT_EQ(s.client.GetUserId(), 5);
  EXPECT_EQ(s.client.GetLastAppliedVersion(), 3u);
  EXPECT_EQ(s.live.GetSharedSkyboxID(), 2);
  std::vector<R::WhiteboardStroke> strokes;
  s.live.GetSection(13, strokes);
  EXPECT_EQ(strokes.size(), 2u);
}

TEST(SessionLifecycle, PausedClientsSendPrefixOnlyPacketsAndSilenceEndsTheSession) {
  LiveSession s;
  s.server.Receive();
  s.Frame({Snapshot(1, 5, 2, 0, nullptr, StateWith(1, 0, 1))});
  s.client.UpdateSkyboxID(4);  // a pending packet exists from now on
  s.client.Pause();
  s.client.Update(0.016f);  // sends the skybox record
  s.client.Update(0.016f);  // and now a packet of the prefix alone
  bool prefixOnly = false;
  for (int i = 0; i < 20 && !prefixOnly; ++i) {
    const Bytes p = s.server.Receive();
    if (p.empty()) break;
    prefixOnly =
        p.size() == Network::kPrefixSize && p[16] == uint8_t(Network::PacketType::StateUpdate);
  }
  EXPECT_TRUE(prefixOnly);
  EXPECT_EQ(s.client.GetAwaitingCount(), 0u);

  VelmoraTest::RecordingSink sink;
  s.now += 5900;
  s.client.Update(0.016f);
  EXPECT_EQ(s.client.GetState(), MultiplayerClient::Paused);
  s.now += 200;
  s.client.Update(0.016f);
  EXPECT_EQ(s.client.GetState(), MultiplayerClient::Offline);
  EXPECT_FALSE(s.client.HasPacketManagers());
  EXPECT_TRUE(sink.Contains("C: Lost connection with bench (127.0.0.1)")) << sink.Text();
}

TEST(SessionLifecycle, InitialisedDiscardsAndUnacknowledgedRecordsAreReapplied) {
  {
    StateSync::WorldState live;
    MultiplayerClient client(&live);
    client.SetState(MultiplayerClient::Initialised);
    client.UpdateSkyboxID(3);
    client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    EXPECT_EQ(client.GetOutgoingCount(), 1u);
    client.Update(0.016f);
    EXPECT_EQ(client.GetOutgoingCount(), 0u);
    EXPECT_EQ(client.GetAwaitingCount(), 0u);
  }
  // Connected: the skybox record waits for acknowledgement and is applied
  // to the live state again every frame; a head transform is not.
  Harness h(MultiplayerClient::Connected);
  h.client.SetClock([] { return int64_t(0); });
  h.client.Connect(
      [] {
        ServerInfo s;
        s.address = kServer;
        return s;
      }(),
      "");
  h.client.UpdateSkyboxID(8);
  h.client.CheckUpdatePacketSize(Network::kSendBufferSize + 1);
  h.client.UpdateHeadTransform(glm::mat4(3.0f));
  h.client.Update(0.016f);
  EXPECT_EQ(h.live.GetSharedSkyboxID(), 8);
  EXPECT_NE(h.live.GetRecordValue<glm::mat4>(O::HeadTransform), glm::mat4(3.0f));
}

// The receive fuzz target's body over real traffic (whole and delta
// snapshots, fragments, TCP frames) and over seeded random damage to it.
TEST(SessionReceive, FuzzBodyOnRealAndDamagedTraffic) {
  Bytes input;
  const auto add = [&](uint8_t kind, const uint8_t* bytes, size_t size) {
    input.push_back(kind);
    input.push_back(uint8_t(size));
    input.push_back(uint8_t(size >> 8));
    input.insert(input.end(), bytes, bytes + size);
  };
  const StateSync::WorldState a = StateWith(20, 2, 1);
  const StateSync::WorldState b = StateWith(25, 0, 2);
  const Network::Packet whole = Snapshot(1, 5, 2, 0, nullptr, a);
  const Network::Packet delta = Snapshot(2, 5, 3, 2, &a, b);
  add(0, whole.data.get(), whole.length);
  add(3, nullptr, 0);
  add(0, delta.data.get(), delta.length);
  for (const Network::Packet& p : Fragments(10, 5, 4, SnapshotBody(5, 4, 0, nullptr, b)))
    add(0, p.data.get(), p.length);
  const Bytes frame = Frame(9);
  add(2, frame.data(), 5);
  add(2, frame.data() + 5, frame.size() - 5);
  add(1, whole.data.get(), whole.length);
  VelmoraFuzz::ClientReceiveOneInput(input.data(), input.size());
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    Bytes damaged = input;
    for (int flips = 0; flips < 1 + round % 8; ++flips)
      damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
    if (round % 5 == 0) damaged.resize(rng() % damaged.size());
    VelmoraFuzz::ClientReceiveOneInput(damaged.data(), damaged.size());
  }
}

}  // namespace

#include "LoopbackSession.h"

namespace {

// The engine's own client and server over 127.0.0.1: the client presents
// the token the server named in its keep-alive reply, so its slot stream is
// taken and a shared image travels from one participant to the other.
TEST(SessionTcp, TheEnginesClientsShareAnImageOverTheirBoundStreams) {
  ServerTest::LoopbackSession session;
  session.Start("host");
  StateSync::WorldState first, second;
  MultiplayerClient a(&first), b(&second);
  session.Join(a);
  session.Join(b);
  const auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 1500 && !done(); ++i) {
      a.Update(0.01f);
      b.Update(0.01f);
      std::this_thread::sleep_for(10ms);
    }
    return done();
  };
  ASSERT_TRUE(pump([&] { return ServerTest::LoopbackSession::BothJoined(a, b); }));
  std::vector<uint8_t> pixels(50000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 11);
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  a.UpdateSupplementalImage("slide.png", image);
  ASSERT_TRUE(pump([&] { return second.GetSupplementalImageName() == "slide.png"; }));
  const SB::FileHandle& got = second.GetSupplementalImage();
  ASSERT_EQ(got.GetSize(), pixels.size());
  EXPECT_EQ(0, std::memcmp(got.GetPointerConst(), pixels.data(), pixels.size()));
  EXPECT_TRUE(session.server->SlotStreamConnected(uint32_t(a.GetUserId())));
  EXPECT_TRUE(session.server->SlotStreamConnected(uint32_t(b.GetUserId())));
  session.Stop({&a, &b});
}

// Voice between two of the engine's clients through the server on
// 127.0.0.1. Without a key (the default) it travels in clear, as peers
// without one send and expect it; under a key both share it is scrambled in
// transit and the receiver's unscrambling gives the samples back.
TEST(SessionVoice, TwoClientsExchangeVoiceInClearOrUnderASharedKey) {
  const std::string previous = MultiplayerClient::s_audioEncryptionKey;
  for (const std::string key : {"", "a voice key of these participants"}) {
    SCOPED_TRACE("key \"" + key + "\"");
    MultiplayerClient::s_audioEncryptionKey.clear();
    ConfigManager::SetStringVariable("audioEncryptionKey", key);
    ServerTest::LoopbackSession session;
    session.Start("voices");
    StateSync::WorldState first, second;
    MultiplayerClient a(&first), b(&second);
    session.Join(a);
    session.Join(b);
    const auto pump = [&](const std::function<bool()>& done, const std::function<void()>& each) {
      for (int i = 0; i < 1500 && !done(); ++i) {
        if (each) each();
        a.Update(0.01f);
        b.Update(0.01f);
        std::this_thread::sleep_for(10ms);
      }
      return done();
    };
    ASSERT_TRUE(pump([&] { return ServerTest::LoopbackSession::BothJoined(a, b); }, {}));
    EXPECT_EQ(MultiplayerClient::s_audioEncryptionKey, key) << "the setting gives the key";
    a.SetIsMuted(false);  // a participant joins muted
    std::vector<int16_t> voice(1354);
    for (size_t i = 0; i < voice.size(); ++i)
      voice[i] = int16_t(8000.0 * std::sin(0.05 * double(i)) + double(i % 7));
    const size_t at = StateSync::WorldState::kAudioBlockSize * size_t(a.GetUserId());
    const double stamp = 3.25;
    const auto heard = [&] {
      const SB::FileHandle& audio = second.GetUserAudio();
      if (audio.GetSize() < at + StateSync::WorldState::kAudioBlockSize) return false;
      double got = 0;
      std::memcpy(&got, audio.GetPointerConst() + at + 2712, sizeof got);
      return got == stamp;
    };
    ASSERT_TRUE(pump(heard, [&] { a.UpdateAudioBuffer(voice.data(), 2 * voice.size(), stamp); }));
    std::vector<int16_t> got(voice.size());
    std::memcpy(got.data(), second.GetUserAudio().GetPointerConst() + at, 2 * got.size());
    if (key.empty()) {
      EXPECT_EQ(got, voice) << "in clear";
    } else {
      EXPECT_NE(got, voice) << "scrambled in transit";
      MultiplayerClient::ScrambleVoice(got.data(), 2 * got.size());
      EXPECT_EQ(got, voice);
    }
    session.Stop({&a, &b});
  }
  ConfigManager::SetStringVariable("audioEncryptionKey", "");
  MultiplayerClient::s_audioEncryptionKey = previous;
}

}  // namespace

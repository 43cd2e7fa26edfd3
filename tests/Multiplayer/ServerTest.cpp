// The session server on free ports of 127.0.0.1, ticked by the test with a
// clock the test moves: admission and time-outs, coded rooms, snapshots whole
// and as deltas, fragments and voice, sender checks, the narration owner,
// the empty room, spin, loss and the TCP side.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "Multiplayer/Network/PacketManager.h"
#include "Multiplayer/bdelta.h"
#include "NetworkFuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "ServerTestSupport.h"

namespace {

using namespace ServerTest;
namespace O = StateSync::RecordOffset;
using PT = Network::PacketType;

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoints = FreeEndpoints();
    server.SetEndpoints(endpoints);
    server.SetClock([this] { return now; });
    // The participants of these tests all send from 127.0.0.1; the cap per
    // address has a test of its own.
    server.SetSlotsPerAddress(MultiplayerServer::kSlots - 1);
    server.Open("test-host");
  }
  void TearDown() override { server.Stop(); }

  // Waits for `expected` datagrams at the server, ticks, and waits until the
  // replies have left.
  void Tick(size_t expected = 0) {
    ASSERT_TRUE(WaitReceived(server, expected));
    server.Tick(0.02);
    server.WaitUntilSent();
  }
  std::unique_ptr<Participant> NewParticipant() {
    return std::make_unique<Participant>(endpoints.serverUDPPort);
  }
  // Participants admitted in one tick, in slot order; their first replies
  // are drained.
  std::vector<std::unique_ptr<Participant>> Join(size_t count) {
    std::vector<std::unique_ptr<Participant>> joined;
    for (size_t i = 0; i < count; ++i) {
      joined.push_back(NewParticipant());
      joined.back()->KeepAlive();
    }
    Tick(count);
    for (auto& p : joined) p->Drain();
    return joined;
  }
  uint8_t SlotOf(const Participant& p) { return server.GetClients().at(p.Key()).slot; }
  // The sequence of the last fragment of the newest snapshot in `got`.
  static uint32_t LastSnapshotSequence(const Received& got) {
    return got.snapshots.back().fragments.back().sequence;
  }

  SessionEndpoints endpoints;
  MultiplayerServer server;
  int64_t now = 1700000000;
};

std::vector<std::string> Strings(const Bytes& d, size_t at, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t n = Get<uint32_t>(d.data(), at);
    out.emplace_back(reinterpret_cast<const char*>(d.data() + at + 4), n);
    at += 4 + n;
  }
  return out;
}

Bytes Patch(const Bytes& old, const Bytes& delta) {
  void* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(bdelta_patch(old.data(), old.size(), delta.data(), delta.size(), &out, &size), 0);
  Bytes result(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
  std::free(out);
  return result;
}

Bytes RecordBytes(StateSync::WorldState& state) {
  const auto* p = reinterpret_cast<const uint8_t*>(state.GetRecordData());
  return Bytes(p, p + StateSync::WorldRecord::kSize);
}

// ---- Discovery, slots, silence ----

TEST_F(Server, DiscoveryIsAnsweredWithoutAdmittingAndNeverShowsTheCode) {
  auto p = NewParticipant();
  for (const std::string code : {"", "k3y9zz"}) {
    server.SetAccessCode(code);
    p->Send(PT::DiscoverRequest);
    Tick(1);
    const auto got = p->Drain();
    ASSERT_EQ(got.size(), 1u) << code;
    Network::UDPPacketHeader h;
    ASSERT_TRUE(Network::ReadPacketPrefix(got[0].data(), got[0].size(), h));
    EXPECT_EQ(h.type, uint8_t(PT::DiscoverReply));
    EXPECT_EQ(h.sequence, 0u);
    EXPECT_EQ(h.clientSlots, 0u);
    const auto strings = Strings(got[0], 34, 3);
    EXPECT_EQ(strings[0], "test-host");
    EXPECT_EQ(strings[1], code.empty() ? "" : "*");
    EXPECT_EQ(strings[2], StateProcessorRegister::GetProcessorHash());
    EXPECT_EQ(server.GetClientSlots(), 0u);
    EXPECT_TRUE(server.GetClients().empty());
  }
}

TEST_F(Server, ThirtyOneAreAdmittedAndTheThirtySecondGetsNothing) {
  std::vector<std::unique_ptr<Participant>> all;
  for (int i = 0; i < 32; ++i) {
    all.push_back(NewParticipant());
    all.back()->KeepAlive();
  }
  Tick(32);
  EXPECT_EQ(server.GetClientSlots(), 0xFFFFFFFEu);
  EXPECT_EQ(server.GetClients().size(), 31u);
  EXPECT_FALSE(server.GetClients().count(all[31]->Key()));
  EXPECT_TRUE(all[31]->Drain().empty());
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(SlotOf(*all[size_t(i)]), i + 1);
    const Received got = Sort(all[size_t(i)]->Drain());
    ASSERT_EQ(got.other.size(), 1u);  // the keep-alive's answer
    ASSERT_EQ(got.snapshots.size(), 1u);
    EXPECT_EQ(got.snapshots[0].user, i + 1);
    EXPECT_EQ(got.voices.size(), 32u);  // slot 0 and the 31 participants
  }
}

TEST_F(Server, SilenceMarksInactiveAfterASecondAndRemovesAfterTen) {
  auto joined = Join(1);
  Participant& p = *joined[0];
  const uint64_t key = p.Key();
  const int64_t heard = server.GetClients().at(key).lastHeard;

  // Without the magic nothing changes, not even the time last heard.
  now += 1;
  Bytes bad = p.Datagram(PT::KeepAlive, {});
  bad[0] = 'x';
  p.SendRaw(bad);
  Tick(1);
  EXPECT_EQ(server.GetClients().at(key).lastHeard, heard);
  EXPECT_EQ(server.GetWorldState().GetRecordValue<uint8_t>(O::InactiveUsers + 1), 0);

  now += 1;  // 2 s of silence
  Tick();
  EXPECT_EQ(server.GetWorldState().GetRecordValue<uint8_t>(O::InactiveUsers + 1), 1);
  now += 8;  // 10 s: still there
  Tick();
  EXPECT_EQ(server.GetClients().size(), 1u);
  now += 1;  // 11 s
  Tick();
  EXPECT_TRUE(server.GetClients().empty());
  EXPECT_EQ(server.GetClientSlots(), 0u);

  auto next = Join(1);
  EXPECT_EQ(SlotOf(*next[0]), 1);
}

// ---- Coded rooms ----

TEST_F(Server, ACodedRoomAdmitsOnlyTheCodeAndIgnoresAnAddressThatGuesses) {
  server.SetAccessCode("k3y9zz");
  auto stranger = NewParticipant();
  stranger->Send(PT::StateUpdate, Int32Record(IStateProcessor::SkyboxID, 5));
  stranger->KeepAlive();
  stranger->KeepAlive("k3y9zy");
  Tick(3);
  EXPECT_TRUE(stranger->Drain().empty());
  EXPECT_TRUE(server.GetClients().empty());
  EXPECT_EQ(server.GetWorldState().GetSharedSkyboxID(), -1);

  auto member = NewParticipant();
  member->KeepAlive("k3y9zz");
  Tick(1);
  EXPECT_EQ(server.GetClients().size(), 1u);
  EXPECT_FALSE(Sort(member->Drain()).snapshots.empty());

  // Two more wrong codes and a further one (six in the minute): the address
  // is ignored, the right code included, until the minute has passed.
  for (const char* code : {"aaaaaa", "bbbbbb", "cccccc", "dddddd"}) stranger->KeepAlive(code);
  Tick(4);
  auto late = NewParticipant();
  late->KeepAlive("k3y9zz");
  Tick(1);
  EXPECT_EQ(server.GetClients().size(), 1u);
  EXPECT_TRUE(late->Drain().empty());
  now += 61;
  member->KeepAlive("");
  late->KeepAlive("k3y9zz");
  Tick(2);
  EXPECT_EQ(server.GetClients().size(), 2u);
}

// Strangers take a slot only with a well-formed keep-alive; anything else
// they send, garbage behind the magic included, takes none.
TEST_F(Server, OnlyAWellFormedKeepAliveAdmits) {
  auto stranger = NewParticipant();
  Bytes trailing;
  PutString(trailing, "");
  trailing.push_back(0x55);
  Bytes overlong;
  Put(overlong, uint32_t(1000));
  overlong.insert(overlong.end(), 10, 'x');
  Bytes noise(200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 37 + 11);
  stranger->Send(PT::StateUpdate, Int32Record(IStateProcessor::SkyboxID, 5));
  stranger->Send(PT::KeepAlive, trailing);
  stranger->Send(PT::KeepAlive, overlong);
  stranger->Send(PT::KeepAlive, Bytes(2, 0));
  stranger->Send(PT::WorldSnapshot, noise);
  stranger->Send(PT(99), noise);
  Tick(6);
  EXPECT_TRUE(server.GetClients().empty());
  EXPECT_EQ(server.GetClientSlots(), 0u);
  EXPECT_EQ(server.GetWorldState().GetSharedSkyboxID(), -1);
  EXPECT_TRUE(stranger->Drain().empty());
  // The prefix alone, and the prefix with the (empty) code, admit.
  auto bare = NewParticipant();
  bare->Send(PT::KeepAlive);
  stranger->KeepAlive();
  Tick(2);
  EXPECT_EQ(server.GetClients().size(), 2u);
}

// One address holds at most its share of the room (4 slots unless set):
// its fifth participant gets no slot and hears nothing, while another
// address is still admitted, and a slot the address gives up is its again.
TEST_F(Server, OneAddressHoldsAtMostItsShareOfTheSlots) {
  server.SetSlotsPerAddress(MultiplayerServer::kDefaultSlotsPerAddress);
  ASSERT_EQ(MultiplayerServer::kDefaultSlotsPerAddress, 4u);
  VelmoraTest::RecordingSink sink;
  std::vector<std::unique_ptr<Participant>> same;
  for (int i = 0; i < 6; ++i) {
    same.push_back(NewParticipant());
    same.back()->KeepAlive();
  }
  auto other = std::make_unique<Participant>(endpoints.serverUDPPort, kLoopback + 1);
  other->KeepAlive();
  Tick(7);
  EXPECT_EQ(server.GetClients().size(), 5u);
  for (size_t i = 0; i < same.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(server.GetClients().count(same[i]->Key()), i < 4 ? 1u : 0u);
    EXPECT_EQ(same[i]->Drain().empty(), i >= 4);
  }
  ASSERT_TRUE(server.GetClients().count(other->Key()));
  EXPECT_EQ(SlotOf(*other), 5);
  // Again and again: still refused, and logged once, not per datagram.
  for (int i = 0; i < 3; ++i) same[4]->KeepAlive();
  Tick(3);
  EXPECT_FALSE(server.GetClients().count(same[4]->Key()));
  const std::vector<std::string> calls = sink.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& line) {
                            return line.find("holds 4 slots already") != std::string::npos;
                          }),
            1)
      << sink.Text();
  // One of the four falls silent and is removed: the address may fill its
  // place.
  now += 11;
  for (size_t i = 1; i < 4; ++i) same[i]->KeepAlive();
  other->KeepAlive();
  Tick(4);
  ASSERT_FALSE(server.GetClients().count(same[0]->Key()));
  same[4]->KeepAlive();
  Tick(1);
  EXPECT_TRUE(server.GetClients().count(same[4]->Key()));
}

// Wrong codes sent from a participant's own address stop admissions from
// that address, never the participant: it stays in the room past the
// silence time-out and its updates apply.
TEST_F(Server, WrongCodesFromAParticipantsAddressLeaveItInTheRoom) {
  server.SetAccessCode("k3y9zz");
  auto member = NewParticipant();
  member->KeepAlive("k3y9zz");
  Tick(1);
  ASSERT_EQ(server.GetClients().size(), 1u);
  member->Drain();
  auto guesser = NewParticipant();  // the same address, another port
  for (int i = 0; i < 8; ++i) guesser->KeepAlive("wrong" + std::to_string(i));
  Tick(8);
  for (int second = 0; second < 15; ++second) {
    now += 1;
    member->KeepAlive();
    Tick(1);
  }
  member->Send(PT::StateUpdate, Int32Record(IStateProcessor::SkyboxID, 9));
  Tick(1);
  EXPECT_EQ(server.GetClients().count(member->Key()), 1u);
  EXPECT_EQ(server.GetWorldState().GetSharedSkyboxID(), 9);
  EXPECT_FALSE(member->Drain().empty());
  // The guessing address itself still gets nothing, the right code included.
  guesser->KeepAlive("k3y9zz");
  Tick(1);
  EXPECT_EQ(server.GetClients().count(guesser->Key()), 0u);
  EXPECT_TRUE(guesser->Drain().empty());
}

// ---- Snapshots ----

TEST_F(Server, WholeStatesUntilAcknowledgedThenDeltasAgainstExactlyThatState) {
  auto joined = Join(2);
  Participant& p = *joined[0];
  Participant& q = *joined[1];
  Tick();
  Received got = Sort(p.Drain());
  q.Drain();
  ASSERT_EQ(got.snapshots.size(), 1u);
  EXPECT_EQ(got.snapshots[0].baseVersion, 0u);
  EXPECT_EQ(got.snapshots[0].version, 1u);
  const Bytes wholeRecord = got.snapshots[0].recordPart;
  const Bytes wholeSections = got.snapshots[0].sectionPart;
  const uint32_t acked = LastSnapshotSequence(got);

  // Another participant's acknowledgement of that sequence changes nothing
  // for this one.
  q.Send(PT::StateUpdate, {}, acked);
  Tick(1);
  EXPECT_EQ(server.GetClients().at(p.Key()).acknowledgedVersion, 0u);
  got = Sort(p.Drain());
  ASSERT_EQ(got.snapshots.size(), 1u);
  EXPECT_EQ(got.snapshots[0].baseVersion, 0u);

  // Acknowledged with a change: the next snapshot is a delta against
  // version 1 and rebuilds the server's state exactly.
  p.Send(PT::StateUpdate, MatrixRecord(IStateProcessor::HeadTransform, 1, 3.0f), acked);
  Tick(1);
  EXPECT_EQ(server.GetClients().at(p.Key()).acknowledgedVersion, 1u);
  got = Sort(p.Drain());
  ASSERT_EQ(got.snapshots.size(), 1u);
  const Snapshot& delta = got.snapshots[0];
  EXPECT_EQ(delta.baseVersion, 1u);
  EXPECT_EQ(delta.version, 3u);
  EXPECT_LT(delta.recordPart.size(), 200u);
  EXPECT_EQ(Patch(wholeRecord, delta.recordPart), RecordBytes(server.GetWorldState()));
  EXPECT_EQ(Patch(wholeSections, delta.sectionPart), wholeSections);
  EXPECT_EQ(server.GetWorldState().GetRecordValue<glm::mat4>(O::HeadTransform + 64)[0][0], 3.0f);

  // A keep-alive's acknowledgement removes the entry but moves no version.
  p.Send(PT::KeepAlive, {}, LastSnapshotSequence(got));
  Tick(1);
  EXPECT_EQ(server.GetClients().at(p.Key()).acknowledgedVersion, 1u);
  p.Drain();

  // Deltas against version 1 while the gap stays below 32, then whole.
  for (uint32_t v = 5; v <= 32; ++v) {
    Tick();
    got = Sort(p.Drain());
    ASSERT_EQ(got.snapshots.size(), 1u);
    EXPECT_EQ(got.snapshots[0].version, v);
    EXPECT_EQ(got.snapshots[0].baseVersion, 1u) << v;
  }
  Tick();
  got = Sort(p.Drain());
  ASSERT_EQ(got.snapshots.size(), 1u);
  EXPECT_EQ(got.snapshots[0].version, 33u);
  EXPECT_EQ(got.snapshots[0].baseVersion, 0u);
}

TEST_F(Server, SectionsGrownByMoreThanFiveThousandBytesGoWhole) {
  auto joined = Join(1);
  Participant& p = *joined[0];
  for (size_t growth : {4000u, 5001u}) {
    Tick();
    const Received got = Sort(p.Drain());
    ASSERT_EQ(got.snapshots.size(), 1u);
    Bytes payload;
    std::string text(server.GetWorldState().GetShaderUniforms().size() + growth, 'u');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + (i * 7919) % 26);
    PutString(payload, text);
    p.Send(PT::StateUpdate, Record(IStateProcessor::ShaderUniforms, payload),
           LastSnapshotSequence(got));
    Tick(1);
    const Received next = Sort(p.Drain());
    ASSERT_EQ(next.snapshots.size(), 1u);
    EXPECT_EQ(next.snapshots[0].baseVersion, growth > 5000 ? 0u : got.snapshots[0].version)
        << growth;
  }
}

TEST_F(Server, SnapshotFragmentsAndVoiceCarryTheirSequences) {
  auto joined = Join(2);
  Participant& p = *joined[0];
  Participant& q = *joined[1];
  // Slot 1's voice, sent in three fragments as a participant sends it.
  Bytes payload;
  Put(payload, int32_t(1));
  Put(payload, 12.5);
  Put(payload, int32_t(2708));
  for (int i = 0; i < 2708; ++i) payload.push_back(uint8_t(i * 31 + 7));
  const size_t piece = (payload.size() + 2) / 3;
  for (uint16_t g = 0; g < 3; ++g) {
    Bytes body;
    Put(body, uint32_t(IStateProcessor::UserAudioBuffer));
    const size_t from = g * piece, to = std::min(payload.size(), from + piece);
    body.insert(body.end(), payload.begin() + long(from), payload.begin() + long(to));
    p.SendRaw(p.Datagram(PT::StateUpdate, body, 0, 0, g, 3));
  }
  Tick(3);
  p.Drain();
  const Received got = Sort(q.Drain());
  ASSERT_EQ(got.snapshots.size(), 1u);
  const Snapshot& s = got.snapshots[0];
  ASSERT_GE(s.fragments.size(), 3u);  // a whole record alone is 8,220 bytes
  for (size_t i = 0; i < s.fragments.size(); ++i) {
    EXPECT_EQ(s.fragments[i].groupID, i);
    EXPECT_EQ(s.fragments[i].groupSize, s.fragments.size());
    EXPECT_EQ(s.fragments[i].sequence, s.fragments[0].sequence + i);
  }
  bool pendingFound = false;
  for (const auto& pending : server.GetPendingAcks())
    if (pending.clientKey == q.Key() && pending.version == s.version) {
      EXPECT_EQ(pending.sequence, s.fragments.back().sequence);
      pendingFound = true;
    }
  EXPECT_TRUE(pendingFound);

  // Voice of slot 0 and both participants, under the sequence the next
  // snapshot takes; slot 1's block holds the samples sent.
  ASSERT_EQ(got.voices.size(), 3u);
  std::vector<int32_t> slots;
  for (const Voice& v : got.voices) {
    slots.push_back(v.slot);
    EXPECT_EQ(v.sequence, s.fragments.back().sequence + 1);
    ASSERT_EQ(v.record.size(), 4u + 4 + 8 + 4 + 2708);
    if (v.slot == 1) {
      const auto mismatch = std::mismatch(v.record.begin() + 4, v.record.end(), payload.begin());
      EXPECT_EQ(mismatch.first, v.record.end())
          << "differs at " << (mismatch.first - v.record.begin());
    }
  }
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2}));
  Tick();
  const Received next = Sort(q.Drain());
  ASSERT_EQ(next.snapshots.size(), 1u);
  EXPECT_EQ(next.snapshots[0].fragments[0].sequence, s.fragments.back().sequence + 1);
}

// Voice that would queue behind datagrams of earlier ticks is left out of a
// tick: each tick adds its snapshots, and its voice only while no more than
// 512 datagrams still wait.
TEST_F(Server, ATickLeavesItsVoiceOutWhileEarlierDatagramsStillWait) {
  auto joined = Join(4);
  Participant& p = *joined[0];
  // Slots 0 to 4, three datagrams each (a voice record is 2,728 bytes).
  constexpr size_t kVoiceDatagrams = 4 * 5 * 3;
  server.HoldSending(true);
  std::vector<size_t> waiting, added;
  std::vector<uint32_t> voiceSequence;  // what each tick's voice would carry
  size_t over = 0;
  while (over < 3 && waiting.size() < 200) {
    waiting.push_back(server.SendQueueLength());
    server.Tick(0.02);
    added.push_back(server.SendQueueLength() - waiting.back());
    voiceSequence.push_back(server.GetClients().at(p.Key()).localSequence);
    if (waiting.back() > MultiplayerServer::kVoiceBacklog) ++over;
  }
  ASSERT_EQ(over, 3u);
  ASSERT_LE(waiting.front(), MultiplayerServer::kVoiceBacklog);
  const size_t snapshots = added.back();
  ASSERT_GT(snapshots, 4u);  // whole states: several fragments each
  for (size_t i = 0; i < waiting.size(); ++i)
    EXPECT_EQ(added[i], snapshots + (waiting[i] <= MultiplayerServer::kVoiceBacklog
                                         ? kVoiceDatagrams
                                         : 0))
        << "tick " << i << " after " << waiting[i] << " waiting";

  server.HoldSending(false);
  server.WaitUntilSent();
  const Received got = Sort(p.Drain());
  size_t voicedTicksSeen = 0;
  for (size_t i = 0; i < waiting.size(); ++i) {
    size_t groups = 0;
    for (const Voice& v : got.voices) groups += v.sequence == voiceSequence[i];
    if (waiting[i] > MultiplayerServer::kVoiceBacklog) {
      EXPECT_EQ(groups, 0u) << "tick " << i;
    } else if (groups > 0) {
      ++voicedTicksSeen;
    }
  }
  EXPECT_GT(voicedTicksSeen, 0u);

  // Once the queue has drained, the voice is back.
  server.HoldSending(true);
  ASSERT_EQ(server.SendQueueLength(), 0u);
  server.Tick(0.02);
  EXPECT_EQ(server.SendQueueLength(), snapshots + kVoiceDatagrams);
  server.HoldSending(false);
  server.WaitUntilSent();
}

// ---- Senders ----

TEST_F(Server, AParticipantSpeaksOnlyForItsOwnSlotOrSlotZero) {
  auto joined = Join(2);
  Participant& p = *joined[0];                                          // slot 1
  Bytes body = MatrixRecord(IStateProcessor::HeadTransform, 2, 50.0f);  // forged: slot 2
  const Bytes own = MatrixRecord(IStateProcessor::HeadTransform, 1, 10.0f);
  const Bytes narrator = MatrixRecord(IStateProcessor::HeadTransform, 0, 20.0f);
  const Bytes menus = Int32Record(IStateProcessor::AreMenusOpen, -1);
  const Bytes skybox = Int32Record(IStateProcessor::SkyboxID, 7);
  for (const Bytes* r : {&own, &narrator, &menus, &skybox})
    body.insert(body.end(), r->begin(), r->end());
  p.Send(PT::StateUpdate, body);
  Tick(1);
  StateSync::WorldState& state = server.GetWorldState();
  EXPECT_EQ(state.GetRecordValue<glm::mat4>(O::HeadTransform + 2 * 64), glm::mat4(0.0f));
  EXPECT_EQ(state.GetRecordValue<glm::mat4>(O::HeadTransform + 1 * 64)[0][0], 10.0f);
  EXPECT_EQ(state.GetRecordValue<glm::mat4>(O::HeadTransform)[0][0], 20.0f);
  EXPECT_EQ(state.GetRecordValue<uint32_t>(O::AreMenusOpen), 1u << 1);
  EXPECT_EQ(state.GetSharedSkyboxID(), 7);  // the datagram went on after the forgery
}

TEST_F(Server, TheNarrationOwnerDivertsOthersGlobalStatesUntilItLeaves) {
  auto joined = Join(5);
  Participant& owner = *joined[2];
  Participant& other = *joined[4];
  ASSERT_EQ(SlotOf(owner), 3);
  Bytes menu;
  Put(menu, uint16_t(0x0301));
  owner.Send(PT::StateUpdate, Record(IStateProcessor::NarrationMenuState, menu));
  Tick(1);
  Bytes body = Int32Record(IStateProcessor::SkyboxID, 9);
  const Bytes head = MatrixRecord(IStateProcessor::HeadTransform, 5, 4.0f);
  body.insert(body.end(), head.begin(), head.end());
  other.Send(PT::StateUpdate, body);
  Tick(1);
  StateSync::WorldState& state = server.GetWorldState();
  EXPECT_EQ(state.GetSharedSkyboxID(), -1);
  EXPECT_EQ(state.GetRecordValue<glm::mat4>(O::HeadTransform + 5 * 64)[0][0], 4.0f);
  owner.Send(PT::StateUpdate, Int32Record(IStateProcessor::SkyboxID, 4));
  Tick(1);
  EXPECT_EQ(state.GetSharedSkyboxID(), 4);

  // The owner falls silent; the others keep talking.
  now += 11;
  for (auto& p : joined)
    if (p.get() != &owner) p->KeepAlive();
  Tick(4);
  EXPECT_FALSE(server.GetClients().count(owner.Key()));
  Tick();
  EXPECT_EQ(state.GetRecordValue<uint16_t>(O::NarrationMenuState), 0);
  other.Send(PT::StateUpdate, Int32Record(IStateProcessor::SkyboxID, 9));
  Tick(1);
  EXPECT_EQ(state.GetSharedSkyboxID(), 9);
}

// ---- The room ----

TEST_F(Server, AnEmptyRoomClearsTheSelectionsAndTheImage) {
  auto joined = Join(1);
  Bytes opened;
  PutString(opened, "brain-volume");
  Bytes body = Record(IStateProcessor::OpenedProject, opened);
  for (uint32_t id :
       {uint32_t(IStateProcessor::ShaderVariant), uint32_t(IStateProcessor::ColorPalette)}) {
    const Bytes r = Int32Record(id, 5);
    body.insert(body.end(), r.begin(), r.end());
  }
  joined[0]->Send(PT::StateUpdate, body);
  Tick(1);
  StateSync::WorldState& state = server.GetWorldState();
  std::string project;
  ASSERT_TRUE(state.GetSection(0, project));
  EXPECT_EQ(project, "brain-volume");
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write("png!", 4);
  state.SetSupplementalImage("slide.png", image);

  now += 11;
  Tick();
  EXPECT_EQ(server.GetClientSlots(), 0u);
  ASSERT_TRUE(state.GetSection(0, project));
  EXPECT_EQ(project, "");
  EXPECT_EQ(state.GetRecordValue<int32_t>(O::ShaderVariant), -1);
  EXPECT_EQ(state.GetRecordValue<int32_t>(O::ColorPalette), -1);
  EXPECT_EQ(state.GetRecordValue<int32_t>(O::AttachedColorPalette), -1);
  EXPECT_EQ(state.GetRecordValue<glm::ivec4>(O::ColorMatrix), glm::ivec4(-1));
  EXPECT_EQ(state.GetSupplementalImageName(), "");
  EXPECT_FALSE(state.GetSupplementalImage().Valid());
}

TEST_F(Server, SpinTurnsTheProjectAboutZThroughItsOwnPosition) {
  StateSync::WorldState& state = server.GetWorldState();
  glm::mat4 m(1.0f);
  m[0] = glm::vec4(2, 0, 0, 0);  // scaled in x
  m[3] = glm::vec4(5, -3, 7, 1);
  state.SetRecordValue(O::ProjectTransformation, m);
  state.SetRecordValue(O::SpinData, true);
  Tick();
  const glm::mat4 got = state.GetRecordValue<glm::mat4>(O::ProjectTransformation);
  const double c = std::cos(-0.01), s = std::sin(-0.01);
  // The x column (2, 0, 0) turned; y turned; z and the position kept.
  EXPECT_NEAR(got[0][0], 2 * c, 1e-6);
  EXPECT_NEAR(got[0][1], 2 * s, 1e-6);
  EXPECT_NEAR(got[1][0], -s, 1e-6);
  EXPECT_NEAR(got[1][1], c, 1e-6);
  EXPECT_EQ(got[2], glm::vec4(0, 0, 1, 0));
  EXPECT_EQ(got[3], glm::vec4(5, -3, 7, 1));
}

TEST_F(Server, LossFollowsTheMissingAcknowledgements) {
  auto joined = Join(1);
  Participant& p = *joined[0];
  for (auto [bits, loss] : {std::pair<uint32_t, int>{0xFFFFFFFFu, 0}, {0u, 100}, {0xFFFFu, 50}}) {
    p.Send(PT::StateUpdate, {}, 0, bits);
    Tick(1);
    const auto& info = server.GetClientInfo();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].loss, loss) << bits;
    EXPECT_EQ(info[0].ip, kLoopback);
    EXPECT_EQ(info[0].port, p.Port());
  }
}

// ---- TCP ----

Network::Packet TcpPiece(const Bytes& bytes, size_t from, size_t to, uint32_t ip = kLoopback) {
  return Network::Packet(bytes.data() + from, to - from, ip, 40000);
}

TEST_F(Server, TcpFramesApplyOnceCompleteAndOnlyFromTheSlotsHolder) {
  auto joined = Join(1);
  StateSync::WorldState& state = server.GetWorldState();
  Bytes stream(8, 0);  // a keep-alive frame first
  const Bytes record = Int32Record(IStateProcessor::SkyboxID, 12);
  Put(stream, uint64_t(8 + record.size()));
  stream.insert(stream.end(), record.begin(), record.end());

  // From another address on slot 1's port: nothing.
  server.ProcessTCPPacket(1, TcpPiece(stream, 0, stream.size(), kLoopback + 1));
  EXPECT_EQ(state.GetSharedSkyboxID(), -1);
  // Split in three, the length field itself split: applied at the last byte.
  server.ProcessTCPPacket(1, TcpPiece(stream, 0, 11));
  server.ProcessTCPPacket(1, TcpPiece(stream, 11, stream.size() - 1));
  EXPECT_EQ(state.GetSharedSkyboxID(), -1);
  server.ProcessTCPPacket(1, TcpPiece(stream, stream.size() - 1, stream.size()));
  EXPECT_EQ(state.GetSharedSkyboxID(), 12);
  // A slot nobody holds takes nothing.
  const Bytes other = Int32Record(IStateProcessor::SkyboxID, 13);
  Bytes frame;
  Put(frame, uint64_t(8 + other.size()));
  frame.insert(frame.end(), other.begin(), other.end());
  server.ProcessTCPPacket(2, TcpPiece(frame, 0, frame.size()));
  EXPECT_EQ(state.GetSharedSkyboxID(), 12);

  // A frame claiming 2^40 bytes, or fewer than a record needs, is dropped
  // with what followed it; the next stream starts cleanly.
  for (uint64_t claimed : {uint64_t(1) << 40, uint64_t(9)}) {
    Bytes huge;
    Put(huge, claimed);
    huge.insert(huge.end(), 2000, 0xAB);
    server.ProcessTCPPacket(1, TcpPiece(huge, 0, huge.size()));
    EXPECT_EQ(state.GetSharedSkyboxID(), 12);
  }
  server.ProcessTCPPacket(1, TcpPiece(frame, 0, frame.size()));
  EXPECT_EQ(state.GetSharedSkyboxID(), 13);
}

// A TCP connection to the server's slot port, read frame by frame; from
// another loopback address when `from` is given, with a small receive buffer
// when `receiveBuffer` is.
class TcpReader {
 public:
  explicit TcpReader(uint16_t port, uint32_t from = 0, int receiveBuffer = 0,
                     uint32_t server = kLoopback) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from != 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(from);
      bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(server);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~TcpReader() { close(m_fd); }
  bool Connected() const { return m_connected; }
  void Send(const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }
  // Everything that arrives until the server closes the connection (true)
  // or `ms` pass without it (false).
  bool ReadUntilClosed(int ms, Bytes* got = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t chunk[65536];
      const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      if (got) got->insert(got->end(), chunk, chunk + n);
    }
    return false;
  }
  // The next frame that is not a keep-alive, or empty after `ms` of quiet.
  Bytes NextFrame(int ms) {
    for (;;) {
      if (m_buffer.size() >= 8) {
        const uint64_t length = Get<uint64_t>(m_buffer.data(), 0);
        if (length == 0) {
          m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 8);
          continue;
        }
        if (m_buffer.size() >= length) {
          Bytes frame(m_buffer.begin(), m_buffer.begin() + long(length));
          m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(length));
          return frame;
        }
      }
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return {};
      uint8_t chunk[65536];
      const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      m_buffer.insert(m_buffer.end(), chunk, chunk + n);
    }
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  Bytes m_buffer;
};

// The token the server names in its keep-alive reply to `p`.
Bytes StreamTokenOf(Participant& p, const std::vector<Bytes>& replies) {
  for (const Bytes& d : replies) {
    Network::UDPPacketHeader h;
    if (!Network::ReadPacketPrefix(d.data(), d.size(), h) ||
        h.type != uint8_t(PT::KeepAlive) || d.size() != 34 + 4 + 16)
      continue;
    EXPECT_EQ(Get<uint32_t>(d.data(), 34), 16u);
    return Bytes(d.begin() + 38, d.end());
  }
  ADD_FAILURE() << "no keep-alive reply with a token to port " << p.Port();
  return Bytes(16, 0);
}

// The frame a participant presents first on its slot stream.
Bytes Greeting(const Bytes& token) {
  Bytes out;
  Put(out, uint64_t(28));
  Put(out, Network::kGreetingRecord);
  out.insert(out.end(), token.begin(), token.end());
  return out;
}

Bytes SkyboxFrame(int32_t value) {
  const Bytes record = Int32Record(IStateProcessor::SkyboxID, value);
  Bytes frame;
  Put(frame, uint64_t(8 + record.size()));
  frame.insert(frame.end(), record.begin(), record.end());
  return frame;
}

// The server bound to 127.0.0.2 (the setting "serverBindAddress"): its UDP
// port and slot streams answer there and nowhere else on the machine.
TEST_F(Server, ABindAddressKeepsTheRoomToThatAddress) {
  constexpr uint32_t kSecond = kLoopback + 1;
  SessionEndpoints bound = FreeEndpoints();
  bound.serverBindAddress = kSecond;
  MultiplayerServer local;
  local.SetEndpoints(bound);
  local.SetClock([this] { return now; });
  local.Open("bound-host");
  const auto tick = [&](size_t expected) {
    ASSERT_TRUE(WaitReceived(local, expected));
    local.Tick(0.02);
    local.WaitUntilSent();
  };
  Participant elsewhere(bound.serverUDPPort, kLoopback, kLoopback);
  elsewhere.KeepAlive();
  Participant there(bound.serverUDPPort, kLoopback, kSecond);
  there.KeepAlive();
  tick(1);
  EXPECT_EQ(local.GetClients().size(), 1u);
  EXPECT_TRUE(local.GetClients().count(there.Key()));
  EXPECT_FALSE(there.Drain().empty());
  EXPECT_TRUE(elsewhere.Drain().empty());
  const uint16_t slotPort = local.GetTCPPort(1);
  EXPECT_FALSE(TcpReader(slotPort, 0, 0, kLoopback).Connected());
  EXPECT_TRUE(TcpReader(slotPort, 0, 0, kSecond).Connected());
  local.Stop();
}

TEST_F(Server, ASlotStreamTakesOnlyItsHoldersConnection) {
  server.SetAccessCode("k3y9zz");
  auto holder = NewParticipant();
  holder->KeepAlive("k3y9zz");
  Tick(1);
  ASSERT_EQ(SlotOf(*holder), 1);
  const Bytes token = StreamTokenOf(*holder, holder->Drain());
  Bytes wrong = token;
  wrong[7] ^= 0x40;
  // Nobody else holds a slot token: every one of these connections is closed
  // and hears nothing, and what it sends is never applied.
  struct Case {
    const char* name;
    uint32_t from;
    Bytes first;
  } cases[] = {
      {"another address, nothing sent", kLoopback + 1, {}},
      {"another address, frames without a token", kLoopback + 1, SkyboxFrame(66)},
      {"another address with the holder's token", kLoopback + 1, Greeting(token)},
      {"the holder's address, frames without a token", kLoopback, SkyboxFrame(67)},
      {"the holder's address, a wrong token", kLoopback, Greeting(wrong)},
  };
  std::vector<std::unique_ptr<TcpReader>> outsiders;
  for (const Case& c : cases) {
    outsiders.push_back(std::make_unique<TcpReader>(server.GetTCPPort(1), c.from));
    ASSERT_TRUE(outsiders.back()->Connected()) << c.name;
    outsiders.back()->Send(c.first);
  }
  TcpReader line(server.GetTCPPort(1));
  ASSERT_TRUE(line.Connected());
  line.Send(Greeting(token));
  line.Send(SkyboxFrame(12));
  Bytes pixels(4000, 0x5A);
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  server.GetWorldState().SetSupplementalImage("shared.png", image);
  for (int i = 0; i < 100 && server.GetWorldState().GetSharedSkyboxID() != 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tick();
  }
  EXPECT_EQ(server.GetWorldState().GetSharedSkyboxID(), 12);
  const Bytes frame = line.NextFrame(20000);
  ASSERT_EQ(frame.size(), 24u + 10 + pixels.size());
  EXPECT_EQ(Strings(frame, 12, 1)[0], "shared.png");
  for (size_t i = 0; i < outsiders.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Bytes heard;
    EXPECT_TRUE(outsiders[i]->ReadUntilClosed(
        int(Network::TCPPacketManager::kGreetingMs) + 3000, &heard));
    EXPECT_TRUE(heard.empty()) << heard.size() << " bytes reached an outsider";
  }
  Tick();
  EXPECT_EQ(server.GetWorldState().GetSharedSkyboxID(), 12);
  // The holder's line stays up and still carries its frames.
  line.Send(SkyboxFrame(13));
  for (int i = 0; i < 100 && server.GetWorldState().GetSharedSkyboxID() != 13; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tick();
  }
  EXPECT_EQ(server.GetWorldState().GetSharedSkyboxID(), 13);
}

// Two hundred connections that never send keep nothing waiting: the
// holder's frame is applied at the first tick after it arrived (one more is
// allowed for a loaded machine's scheduling).
TEST_F(Server, IdleConnectionsDoNotHoldBackTheHoldersFrame) {
  auto joined = Join(1);
  Participant& holder = *joined[0];
  holder.KeepAlive();
  Tick(1);
  const Bytes token = StreamTokenOf(holder, holder.Drain());
  TcpReader line(server.GetTCPPort(1));
  ASSERT_TRUE(line.Connected());
  line.Send(Greeting(token));
  line.Send(SkyboxFrame(20));
  for (int i = 0; i < 200 && server.GetWorldState().GetSharedSkyboxID() != 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Tick();
  }
  ASSERT_EQ(server.GetWorldState().GetSharedSkyboxID(), 20);
  std::vector<std::unique_ptr<TcpReader>> idle;
  for (int i = 0; i < 200; ++i)
    idle.push_back(std::make_unique<TcpReader>(server.GetTCPPort(1), kLoopback + 1 + i % 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int32_t value : {21, 22, 23}) {
    SCOPED_TRACE(value);
    line.Send(SkyboxFrame(value));
    int ticks = 0;
    while (ticks < 100 && server.GetWorldState().GetSharedSkyboxID() != value) {
      std::this_thread::sleep_for(std::chrono::milliseconds(MultiplayerServer::kTickMs));
      Tick();
      ++ticks;
    }
    EXPECT_LE(ticks, 2);
  }
  // Most were closed as they came: a port holds a few connections at once.
  int closed = 0;
  for (auto& c : idle) closed += c->ReadUntilClosed(50, nullptr) ? 1 : 0;
  EXPECT_GE(closed, 200 - int(Network::TCPPacketManager::kMaxConnections));
}

// A participant whose line takes nothing is dropped after the stall limit;
// the uploader's image, pushed back to everyone, reaches the uploader whole
// although a stranger that reads nothing sits on the uploader's port.
TEST_F(Server, APeerThatTakesNothingIsDroppedAndTheUploadFinishes) {
  server.SetTCPSendStallLimit(300);
  auto joined = Join(2);
  for (auto& p : joined) p->KeepAlive();
  Tick(2);
  const Bytes uploaderToken = StreamTokenOf(*joined[0], joined[0]->Drain());
  const Bytes stuckToken = StreamTokenOf(*joined[1], joined[1]->Drain());
  TcpReader stranger(server.GetTCPPort(1), kLoopback + 1, 4096);
  TcpReader uploader(server.GetTCPPort(1));
  TcpReader stuck(server.GetTCPPort(2), 0, 4096);
  ASSERT_TRUE(stranger.Connected() && uploader.Connected() && stuck.Connected());
  uploader.Send(Greeting(uploaderToken));
  stuck.Send(Greeting(stuckToken));

  // More than the kernel buffers between the server and a reader that
  // takes nothing.
  Bytes pixels(size_t(12) << 20);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 13);
  const std::string name = "upload.png";
  Bytes frame;
  Put(frame, uint64_t(8 + 4 + 4 + name.size() + 8 + pixels.size()));
  Put(frame, uint32_t(IStateProcessor::SupplementalImage));
  PutString(frame, name);
  Put(frame, uint64_t(pixels.size()));
  frame.insert(frame.end(), pixels.begin(), pixels.end());
  std::thread sending([&] { uploader.Send(frame); });
  const auto start = std::chrono::steady_clock::now();
  while (server.GetWorldState().GetSupplementalImageName() != name &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tick();
  }
  sending.join();
  ASSERT_EQ(server.GetWorldState().GetSupplementalImageName(), name);
  EXPECT_EQ(server.GetWorldState().GetSupplementalImage().GetSize(), pixels.size());
  Tick();  // pushes the new image to both participants

  const Bytes back = uploader.NextFrame(20000);
  ASSERT_EQ(back.size(), frame.size());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), back.end() - long(pixels.size())));
  // The stuck participant's line goes once the stall limit has passed; what
  // it then reads is cut short, never more than the frame.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.SlotStreamConnected(2) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(server.SlotStreamConnected(2));
  EXPECT_TRUE(server.SlotStreamConnected(1));
  Bytes heard;
  stranger.ReadUntilClosed(4000, &heard);
  EXPECT_TRUE(heard.empty());
}

TEST_F(Server, TheImageGoesToEveryoneWhenItChangesAndToANewcomerOnly) {
  auto first = Join(1);
  first[0]->KeepAlive();
  Tick(1);
  TcpReader firstLine(server.GetTCPPort(1));
  ASSERT_TRUE(firstLine.Connected());
  firstLine.Send(Greeting(StreamTokenOf(*first[0], first[0]->Drain())));
  Bytes pixels(70000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 13);
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  server.GetWorldState().SetSupplementalImage("slide.png", image);
  Tick();
  const Bytes frame = firstLine.NextFrame(20000);
  ASSERT_EQ(frame.size(), 24u + 9 + pixels.size());
  EXPECT_EQ(Get<uint64_t>(frame.data(), 0), frame.size());
  EXPECT_EQ(Get<uint32_t>(frame.data(), 8), 700u);
  EXPECT_EQ(Strings(frame, 12, 1)[0], "slide.png");
  EXPECT_EQ(Get<uint64_t>(frame.data(), 25), pixels.size());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.begin() + 33));

  // A newcomer's frame waits for its line, which it opens once it knows its
  // slot and token.
  auto second = NewParticipant();
  second->KeepAlive();
  Tick(1);
  EXPECT_EQ(SlotOf(*second), 2);
  TcpReader secondLine(server.GetTCPPort(2));
  ASSERT_TRUE(secondLine.Connected());
  secondLine.Send(Greeting(StreamTokenOf(*second, second->Drain())));
  EXPECT_EQ(secondLine.NextFrame(20000), frame);
  EXPECT_TRUE(firstLine.NextFrame(300).empty());
}

}  // namespace

// ---- Hostile input ----

namespace {

TEST_F(Server, ATruncatedRecordEndsOnlyItsDatagram) {
  auto joined = Join(1);
  Participant& p = *joined[0];
  Bytes body = Int32Record(IStateProcessor::SkyboxID, 3);
  const Bytes head = MatrixRecord(IStateProcessor::HeadTransform, 1, 8.0f);
  body.insert(body.end(), head.begin(), head.end() - 10);  // cut short
  p.Send(PT::StateUpdate, body);
  Bytes unknown = Int32Record(999, 1);
  const Bytes after = Int32Record(IStateProcessor::SkyboxID, 4);
  unknown.insert(unknown.end(), after.begin(), after.end());
  p.Send(PT::StateUpdate, unknown);
  Tick(2);
  StateSync::WorldState& state = server.GetWorldState();
  EXPECT_EQ(state.GetSharedSkyboxID(), 3);  // before the cut, and nothing after the unknown id
  EXPECT_EQ(state.GetRecordValue<glm::mat4>(O::HeadTransform + 64), glm::mat4(0.0f));
  p.Send(PT::StateUpdate, after);
  Tick(1);
  EXPECT_EQ(state.GetSharedSkyboxID(), 4);
}

// The fuzz target's body over its seeds and kept regressions, each also
// damaged at random: nothing may crash, and slot 0 stays nobody's.
TEST(ServerFuzzBody, SeedsAndTheirMutationsAreHandled) {
  size_t inputs = 0;
  std::mt19937 rng(11);
  for (const char* folder : {"fuzz/seeds/server-receive", "fuzz/regressions/server-receive"}) {
    const auto path = VelmoraTest::SourceDir() / folder;
    if (!std::filesystem::exists(path)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      VelmoraFuzz::ServerReceiveOneInput(seed.data(), seed.size());
      ++inputs;
      for (int round = 0; round < 60 && !seed.empty(); ++round) {
        Bytes damaged = seed;
        for (int flips = 0; flips < 1 + round % 8; ++flips)
          damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
        if (round % 5 == 0) damaged.resize(rng() % damaged.size());
        VelmoraFuzz::ServerReceiveOneInput(damaged.data(), damaged.size());
      }
    }
  }
  EXPECT_GE(inputs, 5u);
}

}  // namespace

// The packet walk of narration streams: damaged framing and records are
// refused with the byte they sit at and nothing allocated for them, the
// duration of a stream, seek offsets that do not fall on a packet, playback
// applying bodies in place as the buffered walk does, and the fuzz target's
// seeds and kept inputs.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Narration/NarrationPlayer.h"
#include "Narration/NarrationStream.h"
#include "NarrationFixtures.h"
#include "NarrationPacketsFuzzBody.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

using NarrationTest::Memory;
using NarrationTest::Packet;
using NarrationTest::Raw;

std::string OpenedProjectRecord(const std::string& name) {
  return Raw(uint32_t(500)) + Raw(int32_t(name.size())) + name;
}

TEST(NarrationStream, DamagedStreamsAreRefusedWithWhereTheFaultIs) {
  const std::string good = Packet(0.0, OpenedProjectRecord("a.vlp"));
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // empty: the stream is sound
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"one packet", good, ""},
      {"an empty body", Packet(1.0, ""), ""},
      {"a cut time stamp", good + "\x01\x02\x03", "cut short at byte 25"},
      {"a cut length", good + Raw(2.0) + "\x01", "cut short at byte 25"},
      {"a negative length", good + Raw(2.0) + Raw(int32_t(-5)), "length of -5 at byte 25"},
      {"a length past the end", good + Raw(2.0) + Raw(int32_t(0x7fffffff)) + "abc",
       "2147483647 bytes with 3 left at byte 25"},
      {"an unknown state", Packet(0.0, Raw(uint32_t(999)) + "xxxx"), "unknown state id 999"},
      {"a record past its packet", Packet(0.0, Raw(uint32_t(500)) + Raw(int32_t(40)) + "ab"),
       "damaged record of state 500"},
      {"a cut identifier", Packet(0.0, OpenedProjectRecord("a") + "\x01\x00"),
       "state record cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SB::FileHandle stream = Memory(c.bytes);
    if (*c.message == '\0') {
      EXPECT_NO_THROW(NarrationStream::Validate(stream, {}));
      double last = -1.0;
      EXPECT_TRUE(NarrationStream::LastTime(stream, last));
      continue;
    }
    try {
      NarrationStream::Validate(stream, {});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(stream.Tell(), 0u) << "the position is kept";
  }
}

TEST(NarrationStream, NextDueAllocatesNothingForALengthThatDoesNotFit) {
  const SB::FileHandle stream = Memory(Raw(0.0) + Raw(int32_t(0x7fffffff)) + "abc");
  std::vector<char> body;
  NarrationStream::Packet packet;
  EXPECT_THROW(NarrationStream::NextDue(stream, 1.0, body, packet), std::runtime_error);
  EXPECT_EQ(body.capacity(), 0u);
  const SB::FileHandle negative = Memory(Raw(0.0) + Raw(int32_t(-1)));
  EXPECT_THROW(NarrationStream::NextDue(negative, 1.0, body, packet), std::runtime_error);
  EXPECT_EQ(body.capacity(), 0u);
  // The duration of such streams is -1, of an empty one 0, else the last stamp.
  EXPECT_EQ(NarrationPlayer::GetTrueRecordingDuration(negative), -1.0f);
  EXPECT_EQ(NarrationPlayer::GetTrueRecordingDuration(Memory("")), 0.0f);
  EXPECT_EQ(NarrationPlayer::GetTrueRecordingDuration(SB::FileHandle()), -1.0f);
  EXPECT_EQ(NarrationPlayer::GetTrueRecordingDuration(
                Memory(Packet(0.5, "") + Packet(2.75, "") + Packet(2.75, ""))),
            2.75f);
}

TEST(NarrationStream, PacketsComeDueInOrderAndTheLaterOneWaits) {
  NarrationTest::StreamBuilder builder;
  for (const auto& [time, id] : std::vector<std::pair<double, int>>{{0.0, 1}, {0.5, 2}, {0.501, 3}})
    builder.At(time, [id = id](MultiplayerClient& c) { c.UpdateSkyboxID(id); });
  const SB::FileHandle stream = Memory(builder.Bytes());
  StateSync::WorldState state;
  std::vector<char> body;
  NarrationStream::Packet packet;
  std::vector<double> applied;
  while (NarrationStream::NextDue(stream, 0.5, body, packet)) {
    applied.push_back(packet.time);
    NarrationStream::ApplyBody(&state, body.data(), packet.length);
  }
  EXPECT_EQ(applied, (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(state.GetSharedSkyboxID(), 2);
  EXPECT_TRUE(state.GetIsNewState());
  // The waiting packet is read again, whole, once its time has come.
  ASSERT_TRUE(NarrationStream::NextDue(stream, 0.501, body, packet));
  EXPECT_EQ(packet.time, 0.501);
  EXPECT_FALSE(NarrationStream::NextDue(stream, 100.0, body, packet));
  EXPECT_EQ(stream.Tell(), stream.GetSize());
}

TEST(NarrationStream, SeekOffsetsMustFallOnPacketStarts) {
  NarrationTest::StreamBuilder builder;
  builder.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
  const size_t second = builder.Offset();
  builder.At(1.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  const SB::FileHandle stream = Memory(builder.Bytes());
  EXPECT_NO_THROW(NarrationStream::Validate(stream, {0, second, stream.GetSize()}));
  EXPECT_THROW(NarrationStream::Validate(stream, {second + 3}), std::runtime_error);
  EXPECT_THROW(NarrationStream::Validate(stream, {stream.GetSize() + 1}), std::runtime_error);
}

// What a walk left in a world state: its record, voice area and sections.
std::string Contents(const StateSync::WorldState& state) {
  const std::vector<uint8_t> sections = state.GetSlots().StreamBytes();
  return std::string(state.GetRecordData(), StateSync::WorldRecord::kSize) +
         std::string(state.GetUserAudio().GetPointerConst(), state.GetUserAudio().GetSize()) +
         std::string(sections.begin(), sections.end());
}

// Playback applies a memory stream's bodies where they lie. Against the walk
// through a buffer, for a recorded stream stopped at several clocks and for
// damaged streams: the same state, the same packets applied, the position on
// the first one waiting, the same fault.
TEST(NarrationStream, InPlaceApplyingMatchesTheBufferedWalk) {
  NarrationTest::StreamBuilder builder;
  for (int frame = 0; frame <= 60; ++frame) {
    const double t = frame / 30.0;
    builder.At(t, [&](MultiplayerClient& c) {
      const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.01f * frame, 1.6f, 0));
      c.UpdateHeadTransform(head);
      c.UpdateHandleTransforms(head * 2.0f, head * 3.0f);
      std::vector<int16_t> voice(1354, static_cast<int16_t>(frame * 7));
      if (frame % 3 == 0) c.UpdateAudioBuffer(voice.data(), voice.size() * 2, t);
      if (frame % 20 == 0) c.UpdateSkyboxID(frame);
      if (frame == 30) c.UpdateOpenedProject("p.vlp");
    });
  }
  const std::string recorded = builder.Bytes();
  const std::string good = Packet(0.0, OpenedProjectRecord("a.vlp"));
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"recorded", recorded},
      {"empty", ""},
      {"an empty body", Packet(1.0, "")},
      {"a cut time stamp", good + "\x01\x02\x03"},
      {"a negative length", good + Raw(2.0) + Raw(int32_t(-5))},
      {"a length past the end", good + Raw(0.5) + Raw(int32_t(0x7fffffff)) + "abc"},
      {"an unknown state", good + Packet(0.5, Raw(uint32_t(999)) + "xxxx")},
      {"a record past its packet", Packet(0.0, Raw(uint32_t(500)) + Raw(int32_t(40)) + "ab")},
      {"a cut identifier", good + Packet(0.0, OpenedProjectRecord("a") + "\x01\x00")},
  };
  for (const auto& [what, bytes] : streams) {
    for (const double clock : {-1.0, 0.0, 0.5, 1.0 + 1e-9, 100.0}) {
      SCOPED_TRACE(std::string(what) + " to " + std::to_string(clock));
      const SB::FileHandle stream = Memory(bytes);
      StateSync::WorldState buffered, inPlace;
      std::string bufferedFault, inPlaceFault;
      std::vector<char> body;
      NarrationStream::Packet packet;
      size_t bufferedCount = 0, inPlaceCount = 0;
      try {
        while (NarrationStream::NextDue(stream, clock, body, packet)) {
          NarrationStream::ApplyBody(&buffered, body.data(), packet.length);
          ++bufferedCount;
        }
      } catch (const std::runtime_error& error) {
        bufferedFault = error.what();
      }
      const size_t bufferedAt = stream.Tell();
      stream.Seek(0);
      try {
        inPlaceCount = NarrationStream::ApplyDue(stream, clock, &inPlace);
      } catch (const std::runtime_error& error) {
        inPlaceFault = error.what();
      }
      EXPECT_EQ(inPlaceFault, bufferedFault);
      EXPECT_EQ(Contents(inPlace), Contents(buffered));
      EXPECT_EQ(inPlace.GetIsNewState(), buffered.GetIsNewState());
      if (bufferedFault.empty()) {
        EXPECT_EQ(inPlaceCount, bufferedCount);
        EXPECT_EQ(stream.Tell(), bufferedAt);
      }
    }
  }
  // The recorded stream in steps, as frames play it: the end state is the
  // one of a single walk, and the packets of the middle are where they were.
  const SB::FileHandle stream = Memory(recorded);
  StateSync::WorldState stepped, whole;
  size_t applied = 0;
  for (int frame = 0; frame <= 70; ++frame)
    applied += NarrationStream::ApplyDue(stream, frame / 30.0 + 1e-9, &stepped);
  EXPECT_EQ(applied, 61u);
  EXPECT_EQ(stream.Tell(), stream.GetSize());
  stream.Seek(0);
  EXPECT_EQ(NarrationStream::ApplyDue(stream, 100.0, &whole), 61u);
  EXPECT_EQ(Contents(stepped), Contents(whole));
  EXPECT_EQ(whole.GetSharedSkyboxID(), 60);
  std::string opened;
  ASSERT_TRUE(whole.GetSection(0, opened));
  EXPECT_EQ(opened, "p.vlp");
}

// A body of records from the client, as a recording sends them.
std::string BodyOf(const std::function<void(MultiplayerClient&)>& publish) {
  NarrationTest::StreamBuilder builder;
  builder.At(0.0, publish);
  return builder.Bytes().substr(12);
}

// What a stream leaves when each record goes through its registered
// processor from a file, one after the other: the state at every drawing
// node and at the end, and whether a fault ended the walk.
struct OneByOne {
  StateSync::WorldState state;
  std::vector<std::string> atDrawing;
  bool fault = false;
};

void WalkOneByOne(const std::string& bytes, double clock, OneByOne& out) {
  size_t at = 0;
  while (at < bytes.size()) {
    double time = 0.0;
    int32_t length = 0;
    if (bytes.size() - at < 12) return void(out.fault = true);
    std::memcpy(&time, bytes.data() + at, 8);
    std::memcpy(&length, bytes.data() + at + 8, 4);
    if (time > clock) return;
    if (length < 0 || static_cast<size_t>(length) > bytes.size() - at - 12)
      return void(out.fault = true);
    const char* body = bytes.data() + at + 12;
    at += 12 + static_cast<size_t>(length);
    for (size_t r = 0; r < static_cast<size_t>(length);) {
      const size_t left = static_cast<size_t>(length) - r;
      if (left < 4) return void(out.fault = true);
      SB::FileHandle record(new SB::MemoryFileNoCopy(body + r, left), "record");
      uint32_t id = 0;
      std::memcpy(&id, body + r, 4);
      if (!StateProcessorRegister::Find(id)) return void(out.fault = true);
      try {
        StateProcessorRegister::ProcessState(&out.state, record, false);
      } catch (const std::exception&) {
        return void(out.fault = true);
      }
      if (record.Tell() > left) return void(out.fault = true);
      r += record.Tell();
      if (id == IStateProcessor::DrawingPoints) out.atDrawing.push_back(Contents(out.state));
    }
  }
}

// Applies `bytes` up to `clock` in place and one record at a time and
// compares the states, the states at each drawing node and the faults.
void ExpectAppliedAsOneByOne(const std::string& bytes, double clock) {
  OneByOne expected;
  WalkOneByOne(bytes, clock, expected);
  StateSync::WorldState state;
  std::vector<std::string> atDrawing;
  bool fault = false;
  try {
    NarrationStream::ApplyDue(Memory(bytes), clock, &state,
                              [&] { atDrawing.push_back(Contents(state)); });
  } catch (const std::runtime_error&) {
    fault = true;
  }
  EXPECT_EQ(fault, expected.fault);
  EXPECT_EQ(Contents(state), Contents(expected.state));
  EXPECT_EQ(atDrawing, expected.atDrawing);
  EXPECT_EQ(state.GetIsNewState(), expected.state.GetIsNewState());
}

// Playback of many packets writes only each user's last pose and voice
// level. Against every record applied on its own: the same state at the end,
// at each drawing node (whose drawing reads the state) and where a fault in
// a pose, in a record after poses or in the framing stops the walk, for
// several users, slots out of range and the states between the poses.
TEST(NarrationStream, HoldingBackRepeatedPosesEndsAsEveryRecordAppliedInTurn) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  auto matrix = [&] {
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = noise(random);
    return m;
  };
  auto head = [&](int32_t u) { return Raw(uint32_t(204)) + Raw(u) + Raw(matrix()); };
  auto hands = [&](int32_t u) {
    return Raw(uint32_t(205)) + Raw(u) + Raw(matrix()) + Raw(matrix());
  };
  auto level = [&](int32_t u) { return Raw(uint32_t(254)) + Raw(u) + Raw(int32_t(random())); };
  const int32_t users[] = {0, 5, 31, 32, -1, 5};
  std::string recorded;
  for (int i = 0; i < 48; ++i) {
    const int32_t u = users[i % 6];
    std::string body = head(u) + hands(u) + head(users[(i + 2) % 6]);
    if (i % 2) body += level(u);
    if (i % 5 == 0) body += Raw(uint32_t(225)) + Raw(int32_t(i));          // skybox
    if (i % 9 == 0) body += Raw(uint32_t(201)) + Raw(i % 2 ? matrix() : glm::mat4(0.0f));
    if (i % 7 == 3) {
      SB::Records::DrawingNode node;
      node.position = glm::vec3(float(i), 0.0f, 1.0f);
      node.action = 1;
      body += BodyOf([&](MultiplayerClient& c) { c.UpdateDrawingPoints(node); });
    }
    body += head(u);
    recorded += Packet(i / 10.0, body);
  }
  const std::string poses = head(5) + hands(31) + level(0);
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"recorded", recorded},
      {"a cut head pose", recorded + Packet(5.0, poses + Raw(uint32_t(204)) + Raw(int32_t(5)) +
                                                     std::string(10, 'x'))},
      {"a cut hand pair of a slot out of range",
       recorded + Packet(5.0, poses + Raw(uint32_t(205)) + Raw(int32_t(40)) + std::string(20, 'x'))},
      {"a cut voice level", recorded + Packet(5.0, poses + Raw(uint32_t(254)) + Raw(int32_t(2)) + "ab")},
      {"a cut project placement after poses",
       recorded + Packet(5.0, poses + Raw(uint32_t(201)) + std::string(30, 'x'))},
      {"a cut record after poses", recorded + Packet(5.0, poses + Raw(uint32_t(500)) + Raw(int32_t(9)))},
      {"a cut identifier after poses", recorded + Packet(5.0, poses + "\x01\x00")},
      {"a negative length after poses", recorded + Packet(5.0, poses) + Raw(6.0) + Raw(int32_t(-3))},
  };
  for (const auto& [what, bytes] : streams) {
    for (const double clock : {0.0, 1.05, 2.35, 100.0}) {
      SCOPED_TRACE(std::string(what) + " to " + std::to_string(clock));
      ExpectAppliedAsOneByOne(bytes, clock);
    }
  }
}

// The same for streams put together at random from poses, voice levels,
// other states, drawing nodes and damaged records, in packets of random
// size: whichever way records of several users follow each other and
// wherever a fault falls, the walk ends as the records one by one do.
TEST(NarrationStream, RandomStreamsOfPosesApplyAsEveryRecordInTurn) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> pick(0, 99);
  const int32_t users[] = {0, 1, 5, 31, 32, -1};
  auto user = [&] { return users[pick(random) % 6]; };
  auto floats = [&](int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += Raw(static_cast<float>(pick(random)) - 50.0f);
    return bytes;
  };
  SB::Records::DrawingNode node;
  node.action = 1;
  const std::string drawing =
      BodyOf([&](MultiplayerClient& c) { c.UpdateDrawingPoints(node); });
  for (int round = 0; round < 150; ++round) {
    std::string bytes, body;
    double time = 0.0;
    const int records = 1 + pick(random) % 60;
    for (int r = 0; r < records; ++r) {
      const int kind = pick(random);
      if (kind < 30) body += Raw(uint32_t(204)) + Raw(user()) + floats(16);
      else if (kind < 55) body += Raw(uint32_t(205)) + Raw(user()) + floats(32);
      else if (kind < 70) body += Raw(uint32_t(254)) + Raw(user()) + Raw(int32_t(pick(random)));
      else if (kind < 78) body += Raw(uint32_t(225)) + Raw(int32_t(kind));
      else if (kind < 84) body += Raw(uint32_t(201)) + (kind % 2 ? floats(16) : std::string(64, '\0'));
      else if (kind < 90) body += drawing;
      if (kind >= 90 || pick(random) < 40) {
        bytes += Packet(time, body);
        body.clear();
        time += 0.1;
      }
    }
    bytes += Packet(time, body);
    // About half the streams end in damage: a cut record of a held state,
    // or poses followed by a cut identifier or a packet length that does
    // not fit.
    const int end = pick(random);
    const std::string poses = Raw(uint32_t(204)) + Raw(user()) + floats(16) +
                              Raw(uint32_t(254)) + Raw(user()) + Raw(int32_t(end));
    if (end < 11) bytes += Packet(time + 0.1, Raw(uint32_t(204)) + Raw(user()) + floats(end));
    else if (end < 22) bytes += Packet(time + 0.1, Raw(uint32_t(205)) + Raw(user()) + floats(end));
    else if (end < 33) bytes += Packet(time + 0.1, Raw(uint32_t(254)) + Raw(user()).substr(end % 4));
    else if (end < 42) bytes += Packet(time + 0.1, poses + std::string("\x01\x00", 2));
    else if (end < 51) bytes += Packet(time + 0.1, poses) + Raw(time + 0.1) + Raw(int32_t(-end));
    for (const double clock : {time / 2, 100.0}) {
      SCOPED_TRACE("round " + std::to_string(round) + " to " + std::to_string(clock));
      ExpectAppliedAsOneByOne(bytes, clock);
    }
  }
}

int Replay(const std::string& name, void (*body)(const uint8_t*, size_t)) {
  int count = 0;
  for (const char* kind : {"seeds", "regressions"}) {
    const std::filesystem::path folder = VelmoraTest::SourceDir() / "fuzz" / kind / name;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  return count;
}

TEST(NarrationStream, FuzzSeedsAndKeptInputsPlay) {
  SB::Platform::SetMessageBoxResponder([](const SB::Platform::MessageBoxRequest&) {
    return SB::Platform::MessageBoxResult::Cancel;
  });
  EXPECT_GE(Replay("narration-packets", VelmoraFuzz::NarrationPacketsOneInput), 1);
  EXPECT_GE(Replay("narration", VelmoraFuzz::NarrationPacketsOneInput), 1);
  EXPECT_GE(Replay("narration-packets", VelmoraFuzz::NarrationStreamOneInput), 1);
  SB::Platform::SetMessageBoxResponder({});
}

}  // namespace

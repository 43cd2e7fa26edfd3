#include "Narration/NarrationStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/FixedFormProcessors.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"

namespace NarrationStream {

namespace {

constexpr size_t kHeader = 12;  // time stamp and length

[[noreturn]] void Corrupt(const std::string& what, size_t at) {
  throw std::runtime_error("corrupt narration stream: " + what + " at byte " + std::to_string(at));
}

// A length that does not fit what is left of the stream.
[[noreturn]] __attribute__((noinline, cold)) void BadLength(int32_t length, size_t at,
                                                            size_t size) {
  if (length < 0) Corrupt("a packet length of " + std::to_string(length), at);
  Corrupt("a packet of " + std::to_string(length) + " bytes with " +
              std::to_string(size - at - kHeader) + " left",
          at);
}

// The 12 header bytes of the packet at `at`; the length is checked against
// what is left.
inline void ParseHeader(const char* header, size_t at, size_t size, Packet& packet) {
  int32_t length = 0;
  std::memcpy(&packet.time, header, 8);
  std::memcpy(&length, header + 8, 4);
  if (length < 0 || static_cast<size_t>(length) > size - at - kHeader)
    BadLength(length, at, size);
  packet.length = static_cast<size_t>(length);
}

// The same through the handle: the header is read first.
void ReadHeader(const SB::FileHandle& stream, size_t at, size_t size, Packet& packet) {
  if (size - at < kHeader) Corrupt("a packet header cut short", at);
  char header[kHeader];
  stream.Seek(at);
  if (!stream.Read(header, kHeader)) Corrupt("an unreadable packet header", at);
  ParseHeader(header, at, size, packet);
}

[[noreturn]] __attribute__((noinline, cold)) void UnknownState(uint32_t id, size_t at) {
  Corrupt("the unknown state id " + std::to_string(id), at);
}

[[noreturn]] __attribute__((noinline, cold)) void DamagedRecord(uint32_t id, const char* what,
                                                                size_t at) {
  Corrupt(std::string("a damaged record of state ") + std::to_string(id) + " (" + what + ")", at);
}

// The records of one body, each through its processor in `table`; the
// states sent every frame are decoded directly, without the virtual call.
// With `latest`, the poses and voice levels are held there instead (the
// caller flushes it at the end and on a fault), and it is flushed before
// any other record and before `afterDrawing`.
__attribute__((always_inline)) inline void ApplyRecords(
    StateSync::WorldState* state, const char* body, size_t length, IStateProcessor* const* table,
    const std::function<void()>& afterDrawing, StateSync::FixedForm::LatestPoses* latest) {
  size_t at = 0;
  while (at < length) {
    if (length - at < 4) Corrupt("a state record cut short", at);
    uint32_t id = 0;
    std::memcpy(&id, body + at, 4);
    const size_t left = length - at - 4;
    size_t used = 0;
    if (latest && latest->Hold(id, body + at + 4, left, used)) {
      state->SetIsNewState(true);
      at += 4 + used;
      continue;
    }
    if (latest) latest->Flush(state);
    IStateProcessor* processor =
        id < StateProcessorRegister::kIdentifierLimit ? table[id] : nullptr;
    if (!processor) UnknownState(id, at);
    try {
      if (!StateSync::FixedForm::ApplyFrequentFromBytes(id, state, body + at + 4, left, used))
        used = processor->UpdateStateFromBytes(state, body + at + 4, left);
    } catch (const std::exception& error) {
      DamagedRecord(id, error.what(), at);
    }
    state->SetIsNewState(true);
    if (used > left) Corrupt("a state record past its packet", at);
    at += 4 + used;
    if (id == IStateProcessor::DrawingPoints && afterDrawing) afterDrawing();
  }
}

}  // namespace

size_t ApplyDue(const SB::FileHandle& stream, double clock, StateSync::WorldState* state,
                const std::function<void()>& afterDrawing) {
  const char* bytes = stream.GetPointerConst();
  if (!bytes) {
    // A stream on disk: each body through a buffer.
    std::vector<char> body;
    Packet packet;
    size_t count = 0;
    while (NextDue(stream, clock, body, packet)) {
      ApplyBody(state, body.data(), packet.length, afterDrawing);
      ++count;
    }
    return count;
  }
  IStateProcessor* const* table = StateProcessorRegister::GetTable();
  const size_t size = stream.GetSize();
  size_t at = stream.Tell();
  size_t count = 0;
  // A walk of many packets repeats each user's pose many times over; only
  // the last of each is written.
  StateSync::FixedForm::LatestPoses latest;
  try {
    while (at < size) {
      if (size - at < 8) Corrupt("a packet header cut short", at);
      double time = 0.0;
      std::memcpy(&time, bytes + at, 8);
      if (time > clock) break;
      Packet packet;
      if (size - at < kHeader) Corrupt("a packet header cut short", at);
      ParseHeader(bytes + at, at, size, packet);
      const char* body = bytes + at + kHeader;
      // Past the packet before it applies, as after a read of it.
      at += kHeader + packet.length;
      ApplyRecords(state, body, packet.length, table, afterDrawing, &latest);
      ++count;
    }
  } catch (...) {
    latest.Flush(state);
    stream.Seek(at);
    throw;
  }
  latest.Flush(state);
  stream.Seek(at);
  return count;
}

bool NextDue(const SB::FileHandle& stream, double clock, std::vector<char>& body, Packet& packet) {
  const size_t at = stream.Tell();
  const size_t size = stream.GetSize();
  if (at >= size) return false;
  if (size - at < 8) Corrupt("a packet header cut short", at);
  double time = 0.0;
  stream.Seek(at);
  if (!stream.Read(reinterpret_cast<char*>(&time), 8)) Corrupt("an unreadable time stamp", at);
  if (time > clock) {
    stream.Seek(at);
    return false;
  }
  ReadHeader(stream, at, size, packet);
  body.resize(packet.length);
  if (packet.length && !stream.Read(body.data(), packet.length))
    Corrupt("an unreadable packet body", at);
  return true;
}

void ApplyBody(StateSync::WorldState* state, const char* body, size_t length,
               const std::function<void()>& afterDrawing) {
  // One record after the other, each written as it comes: the reference
  // the in-place walk is held to.
  ApplyRecords(state, body, length, StateProcessorRegister::GetTable(), afterDrawing, nullptr);
}

void Validate(const SB::FileHandle& stream, std::vector<uint64_t> offsets) {
  const size_t kept = stream.Tell();
  const size_t size = stream.GetSize();
  std::sort(offsets.begin(), offsets.end());
  auto offset = offsets.begin();
  StateSync::WorldState scratch;
  std::vector<char> body;
  size_t at = 0;
  try {
    while (at < size) {
      while (offset != offsets.end() && *offset < at) {
        Corrupt("a seek index entry inside a packet (offset " + std::to_string(*offset) + ")", at);
      }
      while (offset != offsets.end() && *offset == at) ++offset;
      Packet packet;
      ReadHeader(stream, at, size, packet);
      body.resize(packet.length);
      if (packet.length && !stream.Read(body.data(), packet.length))
        Corrupt("an unreadable packet body", at);
      try {
        ApplyBody(&scratch, body.data(), body.size());
      } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + " of the packet at byte " +
                                 std::to_string(at));
      }
      at += kHeader + packet.length;
    }
    while (offset != offsets.end() && *offset == size) ++offset;
    if (offset != offsets.end())
      Corrupt("a seek index entry past the stream (offset " + std::to_string(*offset) + ")", size);
  } catch (...) {
    stream.Seek(kept);
    throw;
  }
  stream.Seek(kept);
}

bool LastTime(const SB::FileHandle& stream, double& last) {
  const size_t kept = stream.Tell();
  const size_t size = stream.GetSize();
  last = 0.0;
  bool ok = true;
  try {
    for (size_t at = 0; at < size;) {
      Packet packet;
      ReadHeader(stream, at, size, packet);
      last = packet.time;
      at += kHeader + packet.length;
    }
  } catch (const std::runtime_error&) {
    ok = false;
  }
  stream.Seek(kept);
  return ok;
}

}  // namespace NarrationStream

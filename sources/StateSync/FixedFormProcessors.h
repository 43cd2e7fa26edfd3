#pragma once
// The processors of fixed-form payloads that a narrator's engine sends every
// frame (head and hand poses, the voice level, the project's placement),
// visible to walks over many records in memory: ApplyFrequentFromBytes
// decodes them with no virtual call, which a replay of minutes of tracking
// would otherwise pay per record. They are the very classes the register
// keeps for these identifiers (StateProcessors.cpp registers them and checks
// so), so a record applies alike through either.
//
// Each Apply is written once over either stream: SB::StreamReader on a file
// or SB::ByteReader on bytes in place, with the same result and errors.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBByteReader.h"
#include "serialisation/SBSerialisation.h"

namespace StateSync::FixedForm {

inline constexpr uint32_t kUsers = 32;

template <class T, class Stream>
T Read(Stream& s) {
  T value{};
  using SB::Serialize;
  Serialize(s, value);
  return value;
}

// A user slot from the wire: valid when, taken as unsigned, it is at most 31.
inline bool ValidUser(int32_t u) { return static_cast<uint32_t>(u) < kUsers; }

// Steps over payload bytes: a seek on a file (which may pass its end), a
// step on bytes.
inline void Skip(SB::StreamReader& s, size_t bytes) {
  const SB::FileHandle& record = s.GetHandle();
  record.Seek(record.Tell() + bytes);
}
inline void Skip(SB::ByteReader& s, size_t bytes) { s.Skip(bytes); }

// A processor of a fixed-form payload: Derived::Apply over either stream.
template <class Derived, class Base>
class Decoder : public Base {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    Derived::Apply(state, s);
  }
  size_t UpdateStateFromBytes(WorldState* state, const char* payload, size_t size) override {
    SB::ByteReader s(payload, size);
    Derived::Apply(state, s);
    return s.Position();
  }
};

// A per-user value: the user slot, then the value; a slot out of range
// steps over the value.
template <class T, size_t Offset>
class UserRecordValue : public Decoder<UserRecordValue<T, Offset>, IStateProcessorUser> {
 public:
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const int32_t u = Read<int32_t>(s);
    if (!ValidUser(u)) return Skip(s, sizeof(T));
    const T value = Read<T>(s);
    state->SetRecordValue(Offset + sizeof(T) * static_cast<size_t>(u), value);
  }
};

class HandleTransforms : public Decoder<HandleTransforms, IStateProcessorUser> {
 public:
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const int32_t u = Read<int32_t>(s);
    if (!ValidUser(u)) return Skip(s, 128);
    const glm::mat4 first = Read<glm::mat4>(s);
    const glm::mat4 second = Read<glm::mat4>(s);
    state->SetRecordValue(RecordOffset::HandleTransformsFirst + 64 * static_cast<size_t>(u), first);
    state->SetRecordValue(RecordOffset::HandleTransformsSecond + 64 * static_cast<size_t>(u),
                          second);
  }
};

// A matrix whose elements are all 0 (NaN counted as 0) is no transformation
// and is ignored.
template <size_t Offset>
class ProjectMatrix : public Decoder<ProjectMatrix<Offset>, IStateProcessorGlobal> {
 public:
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const glm::mat4 matrix = Read<glm::mat4>(s);
    bool empty = true;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        if (!(matrix[c][r] == 0.0f || std::isnan(matrix[c][r]))) empty = false;
    if (!empty) state->SetRecordValue(Offset, matrix);
  }
};

using HeadTransform = UserRecordValue<glm::mat4, RecordOffset::HeadTransform>;
using UserAudioBufferMeans = UserRecordValue<int32_t, RecordOffset::UserAudioBufferMeans>;
using ProjectTransformation = ProjectMatrix<RecordOffset::ProjectTransformation>;

// Applies the payload of a record of state `id` in place, as its registered
// processor's UpdateStateFromBytes does (the same writes, the same errors),
// sets `used` to the bytes it took and answers true; answers false, having
// done nothing, for an identifier that is not one of the above.
inline bool ApplyFrequentFromBytes(uint32_t id, WorldState* state, const char* payload,
                                   size_t size, size_t& used) {
  SB::ByteReader s(payload, size);
  switch (id) {
    case IStateProcessor::HeadTransform:
      HeadTransform::Apply(state, s);
      break;
    case IStateProcessor::HandleTransforms:
      HandleTransforms::Apply(state, s);
      break;
    case IStateProcessor::UserAudioBufferMeans:
      UserAudioBufferMeans::Apply(state, s);
      break;
    case IStateProcessor::ProjectTransformation:
      ProjectTransformation::Apply(state, s);
      break;
    default:
      return false;
  }
  used = s.Position();
  return true;
}

// The last pose and voice level of each user in one walk over many records
// in memory. Each head transform, hand pair or voice level overwrites the
// one before it whole, at the same place, and nothing else writes there, so
// a walk may hold them back and write only the last of each: the record
// then ends as the records applied one by one leave it. Whoever holds must
// Flush before anything else sees or changes the state: before any record
// not held, any callback, and when a fault ends the walk.
class LatestPoses {
 public:
  // A record of `id` whose payload (`size` bytes left in its body) is whole
  // and names a valid user: kept in place of that user's earlier one of the
  // same state, `used` set to its bytes, true. Anything else: false, and
  // nothing is kept (the record then goes through its processor).
  bool Hold(uint32_t id, const char* payload, size_t size, size_t& used) {
    switch (id) {
      case IStateProcessor::HeadTransform:
        return Keep(m_head, m_heads, payload, size, 4 + 64, used);
      case IStateProcessor::HandleTransforms:
        return Keep(m_hands, m_handPairs, payload, size, 4 + 128, used);
      case IStateProcessor::UserAudioBufferMeans:
        return Keep(m_means, m_levels, payload, size, 4 + 4, used);
      default:
        return false;
    }
  }

  // Writes what is held, as the held records' processors would have, and
  // forgets it.
  void Flush(WorldState* state) {
    if (!(m_head | m_hands | m_means)) return;
    char* record = state->GetRecordData();
    for (uint32_t set = m_head; set; set &= set - 1) {
      const size_t u = static_cast<size_t>(__builtin_ctz(set));
      std::memcpy(record + RecordOffset::HeadTransform + 64 * u, m_heads[u] + 4, 64);
    }
    for (uint32_t set = m_hands; set; set &= set - 1) {
      const size_t u = static_cast<size_t>(__builtin_ctz(set));
      std::memcpy(record + RecordOffset::HandleTransformsFirst + 64 * u, m_handPairs[u] + 4, 64);
      std::memcpy(record + RecordOffset::HandleTransformsSecond + 64 * u, m_handPairs[u] + 68, 64);
    }
    for (uint32_t set = m_means; set; set &= set - 1) {
      const size_t u = static_cast<size_t>(__builtin_ctz(set));
      std::memcpy(record + RecordOffset::UserAudioBufferMeans + 4 * u, m_levels[u] + 4, 4);
    }
    m_head = m_hands = m_means = 0;
  }

 private:
  static bool Keep(uint32_t& held, const char** payloads, const char* payload, size_t size,
                   size_t form, size_t& used) {
    if (size < form) return false;
    int32_t u = 0;
    std::memcpy(&u, payload, 4);
    if (!ValidUser(u)) return false;
    payloads[u] = payload;
    held |= 1u << static_cast<uint32_t>(u);
    used = form;
    return true;
  }

  // Bit u: a payload of user u is held (and its pointer set below).
  uint32_t m_head = 0, m_hands = 0, m_means = 0;
  const char* m_heads[kUsers];
  const char* m_handPairs[kUsers];
  const char* m_levels[kUsers];
};

}  // namespace StateSync::FixedForm

#pragma once
// Signed samples in the engine's unsigned sample types. Every reader that
// meets signed data raises it by an offset into the unsigned type of the
// same width, so that the values keep their order (the most negative value
// is the darkest) and a stored sample minus the offset is the source's value.
// The reader reports the offset (IReader::GetSignedSampleOffset) and the
// conversion records it with the project.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

// The offset that maps the whole range of a signed type of `bits` bits onto
// the unsigned one: 128, 32768 or 2^31.
constexpr int64_t SignedRangeOffset(int bits) { return int64_t{1} << (bits - 1); }

// `value` + `offset` as a sample of the unsigned type U, held inside U (a
// value the offset does not bring into range takes U's nearest end).
template <typename U>
U RaisedSample(int64_t value, int64_t offset) {
  const int64_t raised = value + offset;
  return static_cast<U>(
      std::clamp<int64_t>(raised, 0, static_cast<int64_t>(std::numeric_limits<U>::max())));
}

// Signed samples of type S, in place, become samples of the unsigned type U
// of the same width raised by `offset`.
template <typename S, typename U>
void RaiseSignedSamples(uint8_t* data, size_t bytes, int64_t offset) {
  static_assert(sizeof(S) == sizeof(U));
  const size_t count = bytes / sizeof(S);
  for (size_t i = 0; i < count; ++i) {
    S s;
    std::memcpy(&s, data + i * sizeof(S), sizeof(S));
    const U u = RaisedSample<U>(s, offset);
    std::memcpy(data + i * sizeof(S), &u, sizeof(S));
  }
}

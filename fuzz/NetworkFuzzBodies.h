#pragma once
// Bodies of the libFuzzer targets over the session wire: the binary delta and
// the datagram header reader. The unit tests call them too, so they build and
// run in every configuration.
#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {
// Input: a 2-byte split point s (little-endian), then old content (s bytes,
// clamped) and a delta (the rest). Patches and checks the result's bounds.
void BDeltaPatchOneInput(const uint8_t* data, size_t size);
// Same split into old and new content; patch(old, diff(old, new)) must give
// new, or the process aborts.
void BDeltaRoundTripOneInput(const uint8_t* data, size_t size);
// A received datagram: the prefix reader, then the records of a state
// update read as int32 identifiers and lengths would be, never past the end.
void PacketPrefixOneInput(const uint8_t* data, size_t size);
}  // namespace VelmoraFuzz

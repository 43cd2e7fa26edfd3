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
// The session client's receive path, with no sockets: the input is a list
// of pieces (a byte: 0 datagram from the server, 1 datagram from another
// address, 2 TCP chunk, 3 the next frame; then a 2-byte length and the
// bytes), handed to a paused client of a server on 127.0.0.1.
void ClientReceiveOneInput(const uint8_t* data, size_t size);
// The session server's receive path, with no sockets: the same list of
// pieces (0 datagram from one participant's address, 1 from another's, 2 TCP
// chunk on slot 1's line, 3 a tick), handed to a server with a fixed clock.
void ServerReceiveOneInput(const uint8_t* data, size_t size);
}  // namespace VelmoraFuzz

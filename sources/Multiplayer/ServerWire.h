#pragma once
// Byte-level helpers of the session server: datagrams are assembled and read
// as little-endian fields straight in their buffers (the server builds and
// reads thousands a second).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "Multiplayer/Network/UpdatePacket.h"

namespace ServerWire {

// Where the header's sequence, acknowledgement and acknowledgement bits lie
// in a datagram (after the 4-byte magic).
constexpr size_t kSequenceOffset = 4;
constexpr size_t kAckOffset = 8;
constexpr size_t kAckBitsOffset = 12;

template <class T>
void Put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
T Get(const uint8_t* data, size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  return value;
}

// Appends the magic and the header (its time set to now).
inline void PutPrefix(std::vector<uint8_t>& out, Network::UDPPacketHeader header) {
  header.time = uint64_t(std::time(nullptr));
  out.insert(out.end(), Network::kPacketMagic, Network::kPacketMagic + 4);
  Put(out, header.sequence);
  Put(out, header.ack);
  Put(out, header.ackBitfield);
  Put(out, header.type);
  Put(out, header.retries);
  Put(out, header.time);
  Put(out, header.clientSlots);
  Put(out, header.groupID);
  Put(out, header.groupSize);
}

}  // namespace ServerWire

#pragma once
// The datagram layout shared by the participants and the session server: the
// magic "vl01", the 30-byte header, then the body of the packet kind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "serialisation/SBSerialisation.h"

namespace Network {

enum class PacketType : uint8_t {
  KeepAlive = 100,
  DiscoverRequest = 101,
  DiscoverReply = 102,
  WorldSnapshot = 103,
  StateUpdate = 104,
};

struct UDPPacketHeader {
  uint32_t sequence = 0;
  uint32_t ack = 0;
  uint32_t ackBitfield = 0;
  uint8_t type = 0;
  uint8_t retries = 0;
  uint64_t time = 0;  // wall-clock seconds since 1970
  uint32_t clientSlots = 0;
  uint16_t groupID = 0;
  uint16_t groupSize = 1;
};

struct TCPPacketHeader {
  uint64_t dataSize = 0;  // the whole frame, these 8 bytes included
};

constexpr char kPacketMagic[4] = {'v', 'l', '0', '1'};
constexpr size_t kHeaderSize = 30;
constexpr size_t kPrefixSize = 4 + kHeaderSize;
// Every packet a participant or the server builds fits this.
constexpr size_t kSendBufferSize = 1400;
// Byte offsets of fields that are changed in finished packets.
constexpr size_t kRetriesOffset = 4 + 13;
constexpr size_t kGroupSizeOffset = 4 + 28;

// The nine fields in order; a short read throws the stream's read error.
void WriteUDPPacketHeader(SB::StreamWriter& stream, const UDPPacketHeader& header);
void ReadUDPPacketHeader(SB::StreamReader& stream, UDPPacketHeader& header);

// Starts a packet in `buffer` (its whole size is the room): sets the header's
// time to now, writes the magic and the header, and returns a handle over
// the buffer positioned after them. Writing past the buffer fails with the
// stream's write error.
SB::FileHandle ConstructPacketBody(std::vector<uint8_t>& buffer, UDPPacketHeader& header);

// Reads the prefix of received bytes: false when the magic is not there or
// the bytes are shorter than the prefix.
bool ReadPacketPrefix(const uint8_t* data, size_t size, UDPPacketHeader& header);

}  // namespace Network

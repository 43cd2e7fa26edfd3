/*
 * Writes and reads the fixed prefix of a datagram: four magic bytes, then the header fields packed
 * without gaps. Sending goes through ConstructPacketBody, which leaves the file open just after
 * the prefix for the body. ReadPacketPrefix decodes the same layout by fixed offsets, so a change
 * to field order or width must be made in the writer, the stream reader and those offsets alike.
 */
#include "Multiplayer/Network/UpdatePacket.h"

#include <cstring>
#include <ctime>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace Network {

void WriteUDPPacketHeader(SB::StreamWriter& s, const UDPPacketHeader& h) {
  SB::Serialize(s, h.sequence);
  SB::Serialize(s, h.ack);
  SB::Serialize(s, h.ackBitfield);
  SB::Serialize(s, h.type);
  SB::Serialize(s, h.retries);
  SB::Serialize(s, h.time);
  SB::Serialize(s, h.clientSlots);
  SB::Serialize(s, h.groupID);
  SB::Serialize(s, h.groupSize);
}

void ReadUDPPacketHeader(SB::StreamReader& s, UDPPacketHeader& h) {
  SB::Serialize(s, h.sequence);
  SB::Serialize(s, h.ack);
  SB::Serialize(s, h.ackBitfield);
  SB::Serialize(s, h.type);
  SB::Serialize(s, h.retries);
  SB::Serialize(s, h.time);
  SB::Serialize(s, h.clientSlots);
  SB::Serialize(s, h.groupID);
  SB::Serialize(s, h.groupSize);
}

// Stamps header.time in whole seconds, changing the caller's header. The file works on the
// buffer's own memory: size it beforehand, and neither resize nor destroy it while the handle is
// in use.
SB::FileHandle ConstructPacketBody(std::vector<uint8_t>& buffer, UDPPacketHeader& header) {
  header.time = uint64_t(std::time(nullptr));
  SB::FileHandle file(
      new SB::MemoryFileNoCopy(reinterpret_cast<char*>(buffer.data()), buffer.size()), "packet");
  SB::StreamWriter writer(file);
  for (char c : kPacketMagic) SB::Serialize(writer, c);
  WriteUDPPacketHeader(writer, header);
  return file;
}

namespace {

// A little-endian field of the prefix.
template <class T>
T Field(const uint8_t* data, size_t offset) {
  // Widened to 64 bits so that shifts up to 56 stay defined; bytes 34 12 (hex) give 0x1234.
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(data[offset + i]) << (8 * i);
  return T(value);
}

}  // namespace

bool ReadPacketPrefix(const uint8_t* data, size_t size, UDPPacketHeader& header) {
  // The size test comes first so that memcmp never reads past a short datagram; on false, header
  // is untouched.
  if (size < kPrefixSize || std::memcmp(data, kPacketMagic, 4) != 0) return false;
  // The fixed fields straight from the bytes: every received datagram comes
  // through here, several times a frame.
  header.sequence = Field<uint32_t>(data, 4);
  header.ack = Field<uint32_t>(data, 8);
  header.ackBitfield = Field<uint32_t>(data, 12);
  header.type = data[16];
  header.retries = data[17];
  header.time = Field<uint64_t>(data, 18);
  header.clientSlots = Field<uint32_t>(data, 26);
  header.groupID = Field<uint16_t>(data, 30);
  header.groupSize = Field<uint16_t>(data, 32);
  return true;
}

}  // namespace Network

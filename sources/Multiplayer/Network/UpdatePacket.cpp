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

SB::FileHandle ConstructPacketBody(std::vector<uint8_t>& buffer, UDPPacketHeader& header) {
  header.time = uint64_t(std::time(nullptr));
  SB::FileHandle file(
      new SB::MemoryFileNoCopy(reinterpret_cast<char*>(buffer.data()), buffer.size()), "packet");
  SB::StreamWriter writer(file);
  for (char c : kPacketMagic) SB::Serialize(writer, c);
  WriteUDPPacketHeader(writer, header);
  return file;
}

bool ReadPacketPrefix(const uint8_t* data, size_t size, UDPPacketHeader& header) {
  if (size < kPrefixSize || std::memcmp(data, kPacketMagic, 4) != 0) return false;
  SB::FileHandle file(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data), size),
                      "packet");
  file.Seek(4);
  SB::StreamReader reader(file);
  try {
    ReadUDPPacketHeader(reader, header);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace Network

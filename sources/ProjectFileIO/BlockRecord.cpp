/*
 * Reads and writes one framed record: start marker, four 32-bit fields, body, end marker. Reading
 * takes two calls in order, because ReadBody uses the size that ReadHeader stored and starts at
 * the file position it left. Write puts out the same layout in a single call.
 */
#include "ProjectFileIO/BlockRecord.h"

#include <cstring>

#include "SBFramework/SBAssert.h"

bool BlockRecord::ReadHeader(const SB::FileHandle& file) {
  const size_t position = file.Tell();
  uint32_t marker = 0;
  if (!file.ReadUInt(marker)) return false;
  if (marker != kStartMarker) {
    Print(LOG_ERROR,
          "Attempt to read header from file at position %llu, but BlockStart marker not found.",
          static_cast<unsigned long long>(position));
    return false;
  }
  // The fields go into a local first, so a short read or a bad size leaves the member header as it
  // was.
  Header read;
  if (!file.ReadInt(read.size) || !file.ReadInt(read.timepoint) ||
      !file.ReadInt(read.pyramidPath) || !file.ReadInt(read.kind)) {
    return false;
  }
  if (read.size < 1 || read.size > kMaxBodySize) {
    Print(LOG_ERROR,
          "Attempt to read header from file at position %llu, but bad block size %d found.",
          static_cast<unsigned long long>(position), read.size);
    return false;
  }
  header = read;
  return true;
}

bool BlockRecord::ReadBody(const SB::FileHandle& file) {
  // A default header has size 0, so this also rejects a call made before any header was read.
  if (header.size < 1 || header.size > kMaxBodySize) return false;
  const size_t size = static_cast<size_t>(header.size);
  const size_t position = file.Tell();
  // Both values are unsigned, so position > fileSize is ruled out before subtracting, which would
  // otherwise wrap. A 100-byte body needs 104 bytes left.
  const size_t fileSize = file.GetSize();
  // Body and end marker must be in the file before the buffer is made.
  if (position > fileSize || fileSize - position < size + 4) return false;
  auto bytes = std::make_shared<std::vector<uint8_t>>(size);
  if (!file.Read(reinterpret_cast<char*>(bytes->data()), size)) return false;
  uint32_t marker = 0;
  if (!file.ReadUInt(marker) || marker != kEndMarker) return false;
  // Replaced only once the end marker matched; a failed read keeps the earlier body.
  body = std::move(bytes);
  return true;
}

void BlockRecord::EncodeHeader(const Header& header, uint8_t out[kHeaderBytes]) {
  const uint32_t marker = kStartMarker;
  std::memcpy(out, &marker, 4);
  std::memcpy(out + 4, &header.size, 4);
  std::memcpy(out + 8, &header.timepoint, 4);
  std::memcpy(out + 12, &header.pyramidPath, 4);
  std::memcpy(out + 16, &header.kind, 4);
}

bool BlockRecord::Write(SB::FileHandle& file, const Header& header, const void* body) {
  if (header.size < 1 || header.size > kMaxBodySize || body == nullptr) return false;
  uint8_t head[kHeaderBytes];
  EncodeHeader(header, head);
  // Stops at the first failed write; bytes already written stay in the file.
  return file.Write(reinterpret_cast<const char*>(head), sizeof head) &&
         file.Write(static_cast<const char*>(body), static_cast<size_t>(header.size)) &&
         file.WriteUInt(kEndMarker);
}

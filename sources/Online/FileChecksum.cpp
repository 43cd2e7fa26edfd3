/*
 * Computes CRC-32 sums over files or memory and writes a sum as hexadecimal or Base64 text.
 */
#include "Online/FileChecksum.h"

#include <boost/crc.hpp>
#include <cstdio>
#include <vector>

#include "SBFramework/SBCommon.h"

namespace WebUtils {

bool FileCrc32(SB::FileHandle& file, uint32_t& crc) {
  if (!file.Valid()) return false;
  boost::crc_32_type sum;
  const size_t size = file.GetSize();
  if (const char* whole = file.GetPointerConst()) {
    sum.process_bytes(whole, size);
    crc = sum.checksum();
    return true;
  }
  constexpr size_t kBlock = 1u << 20;
  std::vector<char> block(kBlock);
  file.Seek(0);
  for (;;) {
    size_t got = 0;
    const bool ok = file.Read(block.data(), kBlock, &got);
    if (got > 0) sum.process_bytes(block.data(), got);
    // A file of exactly 2 MiB takes a third read that brings nothing. The position then equals the
    // size, so this counts as the end and not as a failure.
    if (got < kBlock) {
      // A short read is the end of the file only when every byte came.
      if (!ok && file.Tell() < size) return false;
      break;
    }
  }
  crc = sum.checksum();
  return true;
}

uint32_t BytesCrc32(const void* data, size_t size) {
  boost::crc_32_type sum;
  sum.process_bytes(data, size);
  return sum.checksum();
}

std::string Crc32HexText(uint32_t crc) {
  // Eight digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

std::string Crc32Base64Text(uint32_t crc) {
  // Shifting fixes the byte order whatever the processor's own: 0x00001234 becomes 00 00 12 34 and
  // then "AAASNA==".
  const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24),
                                  static_cast<unsigned char>(crc >> 16),
                                  static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc)};
  return Base64Encode(bytes, 4);
}

}  // namespace WebUtils

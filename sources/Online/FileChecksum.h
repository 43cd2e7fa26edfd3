#pragma once
// The CRC-32 of a file's bytes (the standard reflected CRC-32: polynomial
// 0x04C11DB7, initial value and final XOR all ones) and the two texts the
// backend compares it by.
//
// Pure functions over caller-owned handles; any thread.

#include <cstdint>
#include <string>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace WebUtils {

// The CRC of every byte of the open file: all at once when the file offers a
// pointer to its contents, else read from the start in blocks of 1 MiB. False
// when the handle holds no valid file or a read fails.
bool FileCrc32(SB::FileHandle& file, uint32_t& crc);
uint32_t BytesCrc32(const void* data, size_t size);

// Exactly 8 upper-case hexadecimal digits, leading zeros kept ("00001234").
std::string Crc32HexText(uint32_t crc);
// The four bytes most significant first, in standard Base64 ("AAAAAA==").
std::string Crc32Base64Text(uint32_t crc);

}  // namespace WebUtils

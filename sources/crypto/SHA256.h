#pragma once
// SHA-256 digests of strings, buffers and files.
//
// The digest is FIPS 180-4 SHA-256 for messages shorter than 512 MiB. From
// 512 MiB on, the final length field holds the message length in bits modulo
// 2^32 in its low four bytes (upper four bytes zero) instead of the full
// 64-bit bit length, so the digest differs from FIPS 180-4: project files
// store digests of whole project files in this form, and every digest the
// engine compares with them must be computed the same way.
//
// An SHA256 object is used by one thread at a time; the sha256 functions keep
// all their state on the stack and may be called from any thread.

#include <cstdint>
#include <string>

namespace SB {
class FileHandle;
}

class SHA256 {
 public:
  static constexpr unsigned int DIGEST_SIZE = 32;
  static constexpr unsigned int BLOCK_SIZE = 64;

  // Starts a new message (must be called before the first update).
  void init();
  // Appends length bytes to the message.
  void update(const unsigned char* message, unsigned int length);
  // Completes the message and writes the 32-byte digest (the eight state
  // words big-endian). The object is not reset: call init for a new message.
  void final(unsigned char* digest);

 private:
  void transform(const unsigned char* message, unsigned int blockCount);

  uint32_t m_totalLength = 0;    // bytes compressed in whole blocks, modulo 2^32
  uint32_t m_pendingLength = 0;  // bytes waiting in m_block (0 to 63)
  unsigned char m_block[2 * BLOCK_SIZE] = {};
  uint32_t m_state[8] = {};
};

// The digest as 64 lower-case hexadecimal digits.
std::string sha256(const std::string& text);
std::string sha256(const void* data, uint64_t length);
// The digest of the first length bytes of the file, read from offset 0. The
// file position is restored afterwards. When the file cannot supply length
// bytes there is no digest of the requested bytes: the answer is an empty
// string and the error is logged.
std::string sha256(const SB::FileHandle& file, uint64_t length);

/*
 * Computes SHA-256 over input that arrives in pieces. An SHA256 object goes through init, any
 * number of update calls and one final; update compresses full blocks through transform and keeps
 * the remainder in m_block, and final pads that remainder and writes out the state. The three
 * sha256 functions drive one such object over a string, a buffer or a file and return the digest
 * as hexadecimal text. They split long input because update takes a 32-bit length, and the split
 * does not affect the digest.
 */
#include "crypto/SHA256.h"

#include <cstring>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace {

// One constant per round, indexed by the round number in transform; a change to any entry or to
// the order changes the digests.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The sha256 functions feed their input in pieces of at most this many bytes.
constexpr uint32_t kPieceSize = 65535;

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 2 to 25.
inline uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBigEndian32(const unsigned char* p) {
  // The bytes are widened to uint32_t before shifting, because a byte of 0x80 or more shifted by
  // 24 as an int would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBigEndian32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

std::string ToHex(const unsigned char digest[SHA256::DIGEST_SIZE]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(2 * SHA256::DIGEST_SIZE, '0');
  for (unsigned int i = 0; i < SHA256::DIGEST_SIZE; ++i) {
    // The high half of the byte comes first: 0xba gives "ba".
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace

// Folds blockCount consecutive 64-byte blocks into m_state. Each block starts from the state the
// previous one left, so blocks must come in message order. A count of 0 leaves the state alone,
// which update relies on when nothing whole remains after filling m_block.
void SHA256::transform(const unsigned char* message, unsigned int blockCount) {
  for (unsigned int block = 0; block < blockCount; ++block) {
    const unsigned char* data = message + block * BLOCK_SIZE;
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(data + 4 * i);
    // Expands the 16 message words to 64. These sums, like those of the rounds, are meant to wrap
    // modulo 2^32, which the unsigned type guarantees.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const uint32_t choice = (e & f) ^ (~e & g);
      const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
      const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + s0 + majority;
    }
    // The working variables are added to the old state, not stored over it; this addition chains
    // the blocks and keeps the compression from being run backwards.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
  }
}

void SHA256::init() {
  std::memcpy(m_state, kInitialState, sizeof m_state);
  m_totalLength = 0;
  m_pendingLength = 0;
}

void SHA256::update(const unsigned char* message, unsigned int length) {
  // m_pendingLength is at most 63 between calls, so room is at least 1 and an empty update takes
  // the short path. With 60 bytes waiting, 4 more fill the block exactly and it is compressed at
  // once, leaving none waiting.
  const unsigned int room = BLOCK_SIZE - m_pendingLength;
  if (length < room) {
    std::memcpy(m_block + m_pendingLength, message, length);
    m_pendingLength += length;
    return;
  }
  std::memcpy(m_block + m_pendingLength, message, room);
  transform(m_block, 1);
  const unsigned int rest = length - room;
  const unsigned int blocks = rest / BLOCK_SIZE;
  const unsigned char* tail = message + room;
  // Whole blocks are compressed straight from the caller's bytes.
  transform(tail, blocks);
  const unsigned int tailLength = rest % BLOCK_SIZE;
  std::memcpy(m_block, tail + blocks * BLOCK_SIZE, tailLength);
  m_pendingLength = tailLength;
  // Counts the block completed from m_block plus the whole ones after it. Waiting bytes are left
  // out here, and final adds them.
  m_totalLength += (blocks + 1) * BLOCK_SIZE;
}

void SHA256::final(unsigned char* digest) {
  // The padding needs one byte for 0x80 and eight for the length. With 55 bytes waiting that makes
  // exactly 64; with 56 it spills into a second block, which is why m_block holds two.
  const unsigned int blocks = m_pendingLength >= BLOCK_SIZE - 8 ? 2 : 1;
  const unsigned int end = blocks * BLOCK_SIZE;
  std::memset(m_block + m_pendingLength, 0, end - m_pendingLength);
  // This must follow the memset, which would otherwise wipe the marker. For a 3-byte message it
  // lands at index 3 and the length, 24 bits, fills bytes 60 to 63.
  m_block[m_pendingLength] = 0x80;
  // The bit length modulo 2^32 in the last four bytes; the four before stay
  // zero. This is what stored digests of messages of 512 MiB and more hold.
  const uint32_t bitLength = (m_totalLength + m_pendingLength) * 8u;
  StoreBigEndian32(m_block + end - 4, bitLength);
  transform(m_block, blocks);
  for (int i = 0; i < 8; ++i) StoreBigEndian32(digest + 4 * i, m_state[i]);
}

std::string sha256(const std::string& text) {
  unsigned char digest[SHA256::DIGEST_SIZE];
  SHA256 context;
  context.init();
  // One call, unless the text is too long for update's 32-bit length.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  constexpr size_t kLargestCall = 0xFFFFFFC0u;  // a multiple of the block size
  while (left > kLargestCall) {
    context.update(bytes, static_cast<unsigned int>(kLargestCall));
    bytes += kLargestCall;
    left -= kLargestCall;
  }
  context.update(bytes, static_cast<unsigned int>(left));
  context.final(digest);
  return ToHex(digest);
}

std::string sha256(const void* data, uint64_t length) {
  unsigned char digest[SHA256::DIGEST_SIZE];
  unsigned char piece[kPieceSize];
  SHA256 context;
  context.init();
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    // A full piece is 1023 blocks and 63 bytes, so pieces do not line up with blocks; update
    // carries the 63 bytes over to the next piece.
    const uint32_t size = length < kPieceSize ? static_cast<uint32_t>(length) : kPieceSize;
    std::memcpy(piece, bytes, size);
    context.update(piece, size);
    bytes += size;
    length -= size;
  }
  context.final(digest);
  return ToHex(digest);
}

std::string sha256(const SB::FileHandle& file, uint64_t length) {
  unsigned char digest[SHA256::DIGEST_SIZE];
  unsigned char piece[kPieceSize];
  SHA256 context;
  context.init();
  // The position is remembered before the seek to 0 and put back before either return, so a short
  // file restores it too. With length 0 nothing is read and the result is the digest of the empty
  // message.
  const size_t position = file.Tell();
  file.Seek(0);
  uint64_t left = length;
  bool complete = true;
  while (left > 0) {
    const uint32_t size = left < kPieceSize ? static_cast<uint32_t>(left) : kPieceSize;
    if (!file.Read(reinterpret_cast<char*>(piece), size)) {
      complete = false;
      break;
    }
    context.update(piece, size);
    left -= size;
  }
  file.Seek(position);
  if (!complete) {
    Print(LOG_ERROR, "SHA-256: %s holds fewer than the %llu bytes to hash",
          file.GetPath().string().c_str(), static_cast<unsigned long long>(length));
    return std::string();
  }
  context.final(digest);
  return ToHex(digest);
}

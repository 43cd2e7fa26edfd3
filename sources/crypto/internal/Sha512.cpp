/*
 * Turns a message into a SHA-512 digest by feeding 128-byte blocks to one compression function
 * that updates eight 64-bit state words. A context goes through Sha512Init first, then any number
 * of Sha512Update calls, then Sha512Final once; Sha512 runs all three on a context of its own.
 * Inside the context, length counts just the bytes already compressed and pending those waiting in
 * buffer, so the message size is their sum. A successful update leaves pending below 128, and both
 * later steps refuse a context that breaks this rule.
 */
#include "crypto/internal/Sha512.h"

#include <cstring>

namespace SB::Crypto {
namespace {

constexpr uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

constexpr uint64_t kInitialState[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// n must be 1 to 63: with 0 the left shift would be by 64, which is undefined.
inline uint64_t RotateRight(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Building the value byte by byte works on any host byte order and needs no alignment of p; six
// zero bytes, then 01 02, give 258.
inline uint64_t LoadBigEndian64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

inline void StoreBigEndian64(unsigned char* p, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

void Compress(uint64_t state[8], const unsigned char block[128]) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian64(block + 8 * i);
  // Each later word depends on the words 2, 7, 15 and 16 places before it, so the schedule must be
  // filled upwards.
  for (int i = 16; i < 80; ++i) {
    const uint64_t s0 = RotateRight(w[i - 15], 1) ^ RotateRight(w[i - 15], 8) ^ (w[i - 15] >> 7);
    const uint64_t s1 = RotateRight(w[i - 2], 19) ^ RotateRight(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 80; ++i) {
    const uint64_t s1 = RotateRight(e, 14) ^ RotateRight(e, 18) ^ RotateRight(e, 41);
    // Takes the bit of f where e has a 1 and the bit of g where e has a 0.
    const uint64_t choice = (e & f) ^ (~e & g);
    const uint64_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    const uint64_t s0 = RotateRight(a, 28) ^ RotateRight(a, 34) ^ RotateRight(a, 39);
    // A bit is set when at least two of a, b and c have it set.
    const uint64_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint64_t t2 = s0 + majority;
    // The shift runs from h down so that each variable is read before it is overwritten; e needs
    // the old d, and a comes last.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the working values to the old state, instead of replacing it, is what keeps a block's
  // step from being run backwards.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

int Sha512Init(Sha512Context* context) {
  if (context == nullptr) return 1;
  context->length = 0;
  context->pending = 0;
  std::memcpy(context->state, kInitialState, sizeof kInitialState);
  return 0;
}

int Sha512Update(Sha512Context* context, const unsigned char* message, uint64_t length) {
  // A null message is accepted when length is 0, so an empty message needs no buffer.
  if (context == nullptr || (message == nullptr && length != 0)) return 1;
  // A larger pending would make room wrap around below and the copy run past the buffer.
  if (context->pending >= sizeof context->buffer) return 1;
  while (length > 0) {
    // With nothing waiting, whole blocks are compressed straight from the message: 300 bytes into
    // a new context compress two blocks and leave 44 pending.
    if (context->pending == 0 && length >= 128) {
      Compress(context->state, message);
      context->length += 128;
      message += 128;
      length -= 128;
      continue;
    }
    // With 100 bytes pending and 50 arriving, 28 complete the block and the other 22 start the
    // next one.
    const uint64_t room = 128 - context->pending;
    const uint64_t take = length < room ? length : room;
    std::memcpy(context->buffer + context->pending, message, static_cast<size_t>(take));
    context->pending += static_cast<uint32_t>(take);
    message += take;
    length -= take;
    if (context->pending == 128) {
      Compress(context->state, context->buffer);
      context->length += 128;
      context->pending = 0;
    }
  }
  return 0;
}

int Sha512Final(Sha512Context* context, unsigned char* digest) {
  if (context == nullptr || digest == nullptr) return 1;
  if (context->pending >= sizeof context->buffer) return 1;
  // Taken before the padding, which must not count towards the length.
  const uint64_t bitLength = (context->length + context->pending) * 8;
  unsigned char* buffer = context->buffer;
  uint32_t used = context->pending;
  buffer[used++] = 0x80;
  // The last 16 bytes of the final block belong to the length. With 111 bytes pending the marker
  // makes 112 and one block is enough; with 112 it makes 113, so this block is filled with zeros
  // and a second carries the length.
  if (used > 112) {
    std::memset(buffer + used, 0, 128 - used);
    Compress(context->state, buffer);
    used = 0;
  }
  // The upper half of the 128-bit length field stays zero.
  std::memset(buffer + used, 0, 120 - used);
  StoreBigEndian64(buffer + 120, bitLength);
  Compress(context->state, buffer);
  for (int i = 0; i < 8; ++i) StoreBigEndian64(digest + 8 * i, context->state[i]);
  return 0;
}

int Sha512(const unsigned char* message, uint64_t length, unsigned char* digest) {
  Sha512Context context;
  if (Sha512Init(&context) != 0) return 1;
  if (Sha512Update(&context, message, length) != 0) return 1;
  return Sha512Final(&context, digest);
}

}  // namespace SB::Crypto

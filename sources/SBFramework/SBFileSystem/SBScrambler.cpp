#include "SBFramework/SBFileSystem/SBScrambler.h"

#include <xxhash.h>

#include <cstring>

uint64_t XorshiftNext(ScramblerState& state) {
  uint64_t a = state.s0;
  const uint64_t b = state.s1;
  state.s0 = b;
  a ^= a << 23;
  state.s1 = a ^ b ^ (a >> 17) ^ (b >> 26);
  return state.s1 + b;
}

void SeedScrambler(ScramblerState& state, uint64_t w0, uint64_t w1) {
  state.s0 = w0;
  state.s1 = w1;
}

void SeedScramblerFromKey(ScramblerState& state, const char* key) {
  if (key == nullptr) key = "";
  const size_t length = std::strlen(key);
  state.s0 = XXH64(key, length, kScramblerHashSeed0);
  state.s1 = XXH64(key, length, kScramblerHashSeed1);
}

namespace {

uint64_t LoadLittleEndian64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void StoreLittleEndian64(unsigned char* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void XorScramble(void* buffer, size_t length, ScramblerState& state) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  const size_t groups = length / 8;
  for (size_t g = 0; g < groups; ++g) {
    unsigned char* p = bytes + g * 8;
    StoreLittleEndian64(p, LoadLittleEndian64(p) ^ XorshiftNext(state));
  }
  const size_t rest = length % 8;
  if (rest != 0) {
    const uint64_t word = XorshiftNext(state);
    unsigned char* p = bytes + groups * 8;
    for (size_t i = 0; i < rest; ++i) p[i] ^= static_cast<unsigned char>(word >> (8 * i));
  }
}

void ScrambleWithSeed(void* buffer, size_t length, uint64_t w0, uint64_t w1) {
  ScramblerState state;
  SeedScrambler(state, w0, w1);
  XorScramble(buffer, length, state);
}

void ScrambleWithKey(void* buffer, size_t length, const char* key) {
  ScramblerState state;
  SeedScramblerFromKey(state, key);
  XorScramble(buffer, length, state);
}

void ScrambleWithKeyUnlessEmpty(void* buffer, size_t length, const char* key) {
  if (key == nullptr || *key == '\0') return;
  ScrambleWithKey(buffer, length, key);
}

void SeedScramblerUnlessEmpty(ScramblerState& state, const char* key) {
  if (key == nullptr || *key == '\0') {
    state = ScramblerState();
    return;
  }
  SeedScramblerFromKey(state, key);
}

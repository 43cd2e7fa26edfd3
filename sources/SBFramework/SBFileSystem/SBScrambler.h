#pragma once
// Keystream scrambler: XORs bytes with the output of a xorshift128+ generator.
//
// Applying it twice with the same seed or key restores the bytes, so one call
// serves for scrambling and unscrambling. Keys are supplied by callers (they are
// configuration values of the installation); nothing here holds one. All
// functions are pure over caller-owned state and safe on any thread.

#include <cstddef>
#include <cstdint>

// The generator state: two 64-bit words, held by the caller for one call or
// across the chunks of one byte sequence.
struct ScramblerState {
  uint64_t s0 = 0;
  uint64_t s1 = 0;
};

// The two fixed XXH64 seeds from which SeedScramblerFromKey derives s0 and s1.
// Every place that scrambles and unscrambles the same data depends on them:
// changing either makes all scrambled data written before unreadable.
inline constexpr uint64_t kScramblerHashSeed0 = 0x56454C4D4F524131ull;  // "VELMORA1"
inline constexpr uint64_t kScramblerHashSeed1 = 0x9E3779B97F4A7C15ull;

// Advances the state and returns the next keystream word (xorshift128+, shifts 23, 17, 26).
uint64_t XorshiftNext(ScramblerState& state);

// Sets s0 to w0 and s1 to w1.
void SeedScrambler(ScramblerState& state, uint64_t w0, uint64_t w1);

// s0 and s1 are the XXH64 hashes of the key's bytes (up to its terminator) with
// the two fixed seeds above. A null key is treated as the empty key.
void SeedScramblerFromKey(ScramblerState& state, const char* key);

// XORs the keystream over length bytes in place: one word per complete group of
// 8 bytes (read little-endian), plus one word whose low bytes cover a final
// partial group. Consecutive pieces of one sequence scrambled with the same
// running state, each but the last a multiple of 8 bytes, equal one call.
void XorScramble(void* buffer, size_t length, ScramblerState& state);

// A fresh state from the two words, then XorScramble.
void ScrambleWithSeed(void* buffer, size_t length, uint64_t w0, uint64_t w1);

// A fresh state from the key, then XorScramble.
void ScrambleWithKey(void* buffer, size_t length, const char* key);

// As ScrambleWithKey, except that an empty (or null) key leaves the bytes as
// they are: where a key is a setting, its empty default means "in clear"
// rather than a keystream every installation shares.
void ScrambleWithKeyUnlessEmpty(void* buffer, size_t length, const char* key);

// As SeedScramblerFromKey, except that an empty (or null) key gives the zero
// state, whose keystream is all zeros (XorScramble then leaves bytes as they
// are).
void SeedScramblerUnlessEmpty(ScramblerState& state, const char* key);

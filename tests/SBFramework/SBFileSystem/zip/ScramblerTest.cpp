// Keystream scrambler: the generator's documented states, word and byte
// coverage, continuation across chunks, and the pinned key derivation.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "ZipTestSupport.h"

namespace {

TEST(Scrambler, SeedOneTwoGivesDocumentedWordsAndStates) {
  ScramblerState state;
  SeedScrambler(state, 1, 2);
  EXPECT_EQ(XorshiftNext(state), 0x800045u);
  EXPECT_EQ(state.s0, 2u);
  EXPECT_EQ(state.s1, 0x800043u);
  EXPECT_EQ(XorshiftNext(state), 0x2000104u);
  EXPECT_EQ(state.s0, 0x800043u);
  EXPECT_EQ(state.s1, 0x18000C1u);
}

TEST(Scrambler, EmptyBufferConsumesNoKeystream) {
  ScramblerState state;
  SeedScrambler(state, 1, 2);
  XorScramble(nullptr, 0, state);
  EXPECT_EQ(state.s0, 1u);
  EXPECT_EQ(state.s1, 2u);
}

TEST(Scrambler, ThirteenBytesUseTwoWordsLittleEndian) {
  ScramblerState words;
  SeedScrambler(words, 1, 2);
  const uint64_t w0 = XorshiftNext(words);
  const uint64_t w1 = XorshiftNext(words);

  unsigned char buffer[13] = {};
  ScramblerState state;
  SeedScrambler(state, 1, 2);
  XorScramble(buffer, sizeof(buffer), state);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], uint8_t(w0 >> (8 * i))) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[8 + i], uint8_t(w1 >> (8 * i))) << i;
  EXPECT_EQ(state.s0, words.s0);
  EXPECT_EQ(state.s1, words.s1);
}

TEST(Scrambler, ScramblingTwiceWithOneKeyRestoresTheBytes) {
  const std::string original = ZipTest::Pattern(1001, 5, false);
  std::string bytes = original;
  ScrambleWithKey(bytes.data(), bytes.size(), "installation key");
  EXPECT_NE(bytes, original);
  std::string other = original;
  ScrambleWithKey(other.data(), other.size(), "another key");
  EXPECT_NE(other, bytes);
  ScrambleWithKey(bytes.data(), bytes.size(), "installation key");
  EXPECT_EQ(bytes, original);
}

// Chunks that are multiples of 8 (and any last piece) continue one keystream.
class ScramblerChunks : public ::testing::TestWithParam<std::vector<size_t>> {};

TEST_P(ScramblerChunks, InChunksEqualsOneCall) {
  size_t total = 0;
  for (size_t n : GetParam()) total += n;
  const std::string original = ZipTest::Pattern(total, 11, false);
  std::string whole = original;
  ScrambleWithSeed(whole.data(), whole.size(), 0x1234, 0x5678);

  std::string chunked = original;
  ScramblerState state;
  SeedScrambler(state, 0x1234, 0x5678);
  size_t at = 0;
  for (size_t n : GetParam()) {
    XorScramble(chunked.data() + at, n, state);
    at += n;
  }
  EXPECT_EQ(chunked, whole);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ScramblerChunks,
                         ::testing::Values(std::vector<size_t>{8, 8}, std::vector<size_t>{16, 5},
                                           std::vector<size_t>{0, 64, 0, 7},
                                           std::vector<size_t>{1048576, 1048576, 13}));

TEST(Scrambler, KeyDerivationIsPinned) {
  // Scrambled data outlives program versions: the hash seeds must never change.
  ScramblerState state;
  SeedScramblerFromKey(state, "");
  ScramblerState empty;
  SeedScramblerFromKey(empty, nullptr);
  EXPECT_EQ(state.s0, empty.s0);
  EXPECT_EQ(state.s1, empty.s1);

  SeedScramblerFromKey(state, "abc");
  EXPECT_EQ(state.s0, 0xDE958E0DF2C6DBF7ull);
  EXPECT_EQ(state.s1, 0x2ED0F59D6B43AC8Bull);
}

}  // namespace

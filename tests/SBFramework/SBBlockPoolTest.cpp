#include "SBFramework/SBBlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Sanitizer builds keep no blocks.
constexpr bool kPooling = SB::BlockPool::kKeepsBlocks;

// Fills a block with a pattern of its own and tells whether it still holds it.
void Fill(void* block, std::size_t size, std::uint8_t seed) {
  auto* bytes = static_cast<std::uint8_t*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
}
bool Holds(const void* block, std::size_t size, std::uint8_t seed) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<std::uint8_t>(seed + i)) return false;
  return true;
}

// The thread that runs the tests is the first to pool a block in this
// program, so the lists are its own.
TEST(BlockPool, AFreedBlockServesTheNextRequestOfItsSizeClassAtItsFullSize) {
  if (!kPooling) GTEST_SKIP() << "sanitizer build: blocks are not kept";
  constexpr std::size_t kGrain = SB::BlockPool::kGrain;
  void* block = SB::BlockPool::Allocate(3 * kGrain + 1);
  SB::BlockPool::Free(block, 3 * kGrain + 1);
  // The largest size of the same class gets the same block, and may use all
  // of it.
  void* again = SB::BlockPool::Allocate(4 * kGrain);
  EXPECT_EQ(again, block);
  Fill(again, 4 * kGrain, 7);
  // A size of another class does not.
  void* other = SB::BlockPool::Allocate(5 * kGrain);
  EXPECT_NE(other, again);
  EXPECT_TRUE(Holds(again, 4 * kGrain, 7));
  SB::BlockPool::Free(other, 5 * kGrain);
  SB::BlockPool::Free(again, 4 * kGrain);
  // Above the largest pooled size blocks come and go directly.
  void* large = SB::BlockPool::Allocate(SB::BlockPool::kLargest + 1);
  Fill(large, SB::BlockPool::kLargest + 1, 3);
  EXPECT_TRUE(Holds(large, SB::BlockPool::kLargest + 1, 3));
  SB::BlockPool::Free(large, SB::BlockPool::kLargest + 1);
}

// Blocks made on one thread and freed on another, either way round, are whole
// blocks of their class: reused at the class's full size by the owning
// thread, they overlap nothing else.
TEST(BlockPool, BlocksCrossingThreadsStayWholeAndApart) {
  constexpr std::size_t kSize = 200;  // the class's largest size is 224
  constexpr int kCount = 300;
  std::vector<void*> mine, theirs(kCount);
  for (int i = 0; i < kCount; ++i) mine.push_back(SB::BlockPool::Allocate(kSize));
  std::thread other([&] {
    for (void* block : mine) SB::BlockPool::Free(block, kSize);
    for (void*& block : theirs) block = SB::BlockPool::Allocate(kSize);
  });
  other.join();
  for (void* block : theirs) SB::BlockPool::Free(block, kSize);
  // Everything the other thread made is on this thread's lists now (or was
  // handed back), and is taken again at the class's full size.
  constexpr std::size_t kFull = 224;
  std::vector<void*> taken;
  for (int i = 0; i < 2 * kCount; ++i) {
    taken.push_back(SB::BlockPool::Allocate(kFull));
    Fill(taken.back(), kFull, static_cast<std::uint8_t>(i));
  }
  for (int i = 0; i < 2 * kCount; ++i)
    EXPECT_TRUE(Holds(taken[static_cast<size_t>(i)], kFull, static_cast<std::uint8_t>(i)))
        << "block " << i;
  for (void* block : taken) SB::BlockPool::Free(block, kFull);
}

}  // namespace

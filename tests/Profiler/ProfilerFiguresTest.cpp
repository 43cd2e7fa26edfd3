/*
 * Checks the thread states and memory figures of the one shared Profiler while other threads write
 * them. Each test joins its writers before it reads, so every expected value is settled by then.
 */
#include "Profiler/Profiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

TEST(ProfilerFigures, ThreadStatesAreKeptPerIdFromManyThreadsAtOnce) {
  Profiler* profiler = Profiler::GetInstance();
  constexpr std::uint32_t kBase = 0x7fff0000u;  // ids no real thread of this test has
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([profiler, t] {
      const std::uint32_t id = kBase + static_cast<std::uint32_t>(t);
      for (int i = 0; i < 1000; ++i) {
        profiler->SetThreadBusy(id, i % 3);
        profiler->SetThreadBusy(kBase + 100, 1);  // one id shared by all
      }
      // Overrides the loop's last state, which is 999 % 3 = 0 for every thread; thread 5 must then
      // read back 2.
      profiler->SetThreadBusy(id, t % 3);
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    // No written state equals 255, so a missing id fails here.
    EXPECT_EQ(profiler->GetThreadState(kBase + t).value_or(255), t % 3);
  }
  EXPECT_EQ(profiler->GetThreadState(kBase + 100).value_or(255), 1);
  EXPECT_FALSE(profiler->GetThreadState(kBase + 200).has_value());
  EXPECT_EQ(profiler->GetThreadStates().count(kBase + 7), 1u);
}

TEST(ProfilerFigures, MemoryFiguresKeepTheLastValueWritten) {
  Profiler* profiler = Profiler::GetInstance();
  std::thread writer([profiler] {
    for (std::uint64_t i = 0; i <= 1000; ++i) profiler->SetMemoryUsed(i);
  });
  // 2^40 does not fit in 32 bits, so a narrowed limit would show.
  profiler->SetMemoryLimit(std::uint64_t{1} << 40);
  writer.join();
  EXPECT_EQ(profiler->GetMemoryUsed(), 1000u);
  EXPECT_EQ(profiler->GetMemoryLimit(), std::uint64_t{1} << 40);
}

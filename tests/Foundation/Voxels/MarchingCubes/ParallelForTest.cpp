// The helper threads of the meshing and export passes: every item once, and
// a thrown item stops the round and reaches the caller, on whichever thread
// it was thrown, only after every helper has left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Foundation/Voxels/MarchingCubes/internal/ParallelFor.h"

namespace {

using MarchingCubes::Internal::ParallelFor;

TEST(ParallelFor, RunsEveryItemOnce) {
  struct Case {
    size_t count;
    size_t minPerThread;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{7, 1}, Case{1000, 1}, Case{1000, 64},
                       Case{100000, 4096}}) {
    std::vector<std::atomic<int>> runs(c.count);
    ParallelFor(c.count, [&](size_t i) { runs[i].fetch_add(1); }, c.minPerThread);
    for (size_t i = 0; i < c.count; ++i)
      ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << c.count;
  }
}

TEST(ParallelFor, AThrownItemStopsTheRoundAndReachesTheCallerAfterEveryHelperLeft) {
  const std::thread::id caller = std::this_thread::get_id();
  // Which thread throws: any (the fourth item), a helper (the first item a
  // helper takes, once the machine has a second core), the caller.
  enum class Thrower { Item, Helper, Caller };
  for (const Thrower thrower : {Thrower::Item, Thrower::Helper, Thrower::Caller}) {
    if (thrower == Thrower::Helper && MarchingCubes::Internal::UsableCores() < 2) continue;
    std::atomic<int> started{0};
    std::atomic<bool> helperRan{false};
    constexpr size_t kItems = 2000;
    try {
      ParallelFor(kItems, [&](size_t i) {
        started.fetch_add(1);
        const bool onCaller = std::this_thread::get_id() == caller;
        if (!onCaller) helperRan = true;
        if ((thrower == Thrower::Item && i == 3) || (thrower == Thrower::Helper && !onCaller) ||
            (thrower == Thrower::Caller && onCaller && i >= 5))
          throw std::runtime_error("item failed");
        // The caller waits a little for a helper to start, so that the
        // helper case cannot finish on the caller alone.
        if (thrower == Thrower::Helper && onCaller && !helperRan)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
      ADD_FAILURE() << "no exception reached the caller (case " << static_cast<int>(thrower) << ")";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "item failed");
    }
    // Stopped early, and no helper is still inside the function (it refers
    // to this frame's counters).
    const int atReturn = started.load();
    EXPECT_LT(atReturn, static_cast<int>(kItems)) << "case " << static_cast<int>(thrower);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(started.load(), atReturn) << "case " << static_cast<int>(thrower);
  }
}

}  // namespace

// Frame figures and the monotonic clocks.
#include "SBFramework/RenderStatistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SBFramework/SBTime.h"

namespace {

TEST(RenderStatistics, FrameRateTickTable) {
  struct Row {
    std::vector<float> ticks;
    float fps;  // published after the last tick
  };
  const Row rows[] = {
      {{0.25f, 0.25f, 0.25f, 0.25f}, 0.0f},         // 1.0 is not more than a second
      {{0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, 4.0f},  // 5 / 1.25
      {{2.0f}, 0.5f},
      {{2.0f, 0.5f}, 0.5f},  // the second tick starts a new second
      {{0.5f, 0.5f, 0.5f}, 2.0f},
  };
  for (const Row& row : rows) {
    RenderStatistics statistics;
    for (float dt : row.ticks) statistics.Tick(dt);
    EXPECT_FLOAT_EQ(statistics.GetFPS(), row.fps) << row.ticks.size() << " ticks";
  }
}

TEST(RenderStatistics, CountsShowAfterTheNextTick) {
  RenderStatistics statistics;
  statistics.AddDrawCall();
  statistics.AddTriangles(12 / 3);
  EXPECT_EQ(statistics.GetDrawCalls(), 0);
  EXPECT_EQ(statistics.GetTriangles(), 0);
  statistics.Tick(0.016f);
  EXPECT_EQ(statistics.GetDrawCalls(), 1);
  EXPECT_EQ(statistics.GetTriangles(), 4);
  // Counted after that tick: the next frame's, seen only after its tick.
  statistics.AddDrawCall();
  statistics.AddDrawCall();
  EXPECT_EQ(statistics.GetDrawCalls(), 1);
  statistics.Tick(0.016f);
  EXPECT_EQ(statistics.GetDrawCalls(), 2);
  EXPECT_EQ(statistics.GetTriangles(), 0);
  EXPECT_EQ(&RenderStatistics::Instance(), &RenderStatistics::Instance());
}

// A reader on another thread sees whole published figures (run under
// ThreadSanitizer by make test-tsan).
TEST(RenderStatistics, FiguresReadFromAnotherThread) {
  RenderStatistics statistics;
  std::thread reader([&statistics] {
    for (int i = 0; i < 2000; ++i) {
      const int calls = statistics.GetDrawCalls();
      EXPECT_TRUE(calls == 0 || calls == 3) << calls;
      (void)statistics.GetFPS();
      (void)statistics.GetTriangles();
    }
  });
  for (int frame = 0; frame < 2000; ++frame) {
    for (int i = 0; i < 3; ++i) statistics.AddDrawCall();
    statistics.Tick(0.01f);
  }
  reader.join();
  EXPECT_EQ(statistics.GetDrawCalls(), 3);
}

TEST(Clocks, MonotonicAndConsistent) {
  const uint64_t microsBefore = SB::GetTimeMicroseconds();
  const uint64_t millisBefore = SB::GetTimeMilliseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  const uint64_t millisAfter = SB::GetTimeMilliseconds();
  const uint64_t microsAfter = SB::GetTimeMicroseconds();
  EXPECT_GE(millisAfter - millisBefore, 3u);
  EXPECT_GE(microsAfter - microsBefore, 3000u);
  // Both count from the same epoch.
  EXPECT_LE(millisAfter, microsAfter / 1000 + 1);
  EXPECT_GE(millisAfter + 1, microsBefore / 1000);
}

}  // namespace

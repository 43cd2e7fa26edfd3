/*
 * Exercises a queue that runs heap-allocated functions one by one on a single worker thread. Each
 * test queues closures, lets the worker run or discard them, and reads the results after
 * WaitForAll, a join or the queue's destruction. Gates hold the worker at a known point where a
 * test depends on what is still queued, and a counting destructor shows when a closure's captures
 * were released.
 */
#include "TaskManager/SingleThreadTaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Profiler/Profiler.h"
#include "TaskManager/TestGate.h"
#include "TaskManager/ThreadId.h"
#include "support/TestSupport.h"

using VelmoraTest::Gate;

namespace {

// Held through a shared_ptr because std::function needs a copyable closure: copies share one
// counter, so the count rises once, when the last copy dies.
struct DestroyCounter {
  explicit DestroyCounter(std::atomic<int>* count) : count(count) {}
  ~DestroyCounter() { count->fetch_add(1); }
  std::atomic<int>* count;
};

std::function<void()>* Fn(std::function<void()> f) {
  return new std::function<void()>(std::move(f));
}

}  // namespace

TEST(SingleThreadQueue, RunsFunctionsOneAfterAnotherInQueueOrderOnItsWorker) {
  SingleThreadTaskQueue queue;
  constexpr int kCount = 200;
  std::vector<int> order;  // touched only by the worker until WaitForAll
  std::atomic<int> inside{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<std::uint32_t> threadId{0};
  for (int i = 0; i < kCount; ++i) {
    queue.AddTask(Fn([&, i] {
      // Two overlapping functions would bring this to 2, which the final check for a maximum of 1
      // would catch.
      int now = ++inside;
      if (now > mostAtOnce) mostAtOnce = now;
      order.push_back(i);
      threadId = SB::GetCurrentThreadId();
      --inside;
    }));
  }
  queue.WaitForAll();

  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_EQ(queue.GetThreadIds(), std::vector<std::uint32_t>{threadId.load()});
  EXPECT_EQ(Profiler::GetInstance()->GetThreadState(threadId).value_or(255), 0);
}

TEST(SingleThreadQueue, WaitForAllSeesFinishedFunctionsDestroyed) {
  SingleThreadTaskQueue queue;
  std::atomic<int> destroyed{0};
  auto counter = std::make_shared<DestroyCounter>(&destroyed);
  // Moving the pointer leaves the closure as sole owner; a copy kept here would hold the count at
  // 0 after the wait.
  queue.AddTask(Fn([c = std::move(counter)] {}));
  queue.WaitForAll();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(SingleThreadQueue, StopDestroysQueuedFunctionsWithoutRunningThem) {
  SingleThreadTaskQueue queue;
  Gate started, release;
  std::atomic<int> destroyed{0};
  std::atomic<int> ran{0};
  queue.AddTask(Fn([&] {
    started.Open();
    release.Wait();
  }));
  // Once the gate opens the worker is occupied, so the three functions queued next cannot start
  // before Stop discards them.
  ASSERT_TRUE(started.Wait());
  for (int i = 0; i < 3; ++i) {
    auto counter = std::make_shared<DestroyCounter>(&destroyed);
    queue.AddTask(Fn([&, c = std::move(counter)] { ++ran; }));
  }
  // Stop blocks until the running function ends, and that function waits for a gate this thread
  // opens, so calling Stop here would deadlock.
  std::thread stopper([&] { queue.Stop(); });
  // The queued functions are gone before Stop waits for the running one.
  const auto deadline = std::chrono::steady_clock::now() + VelmoraTest::kFailureTimeout;
  while (destroyed.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Must not be an ASSERT: returning early would destroy the still joinable stopper, which
  // terminates the process.
  EXPECT_EQ(destroyed.load(), 3);
  release.Open();
  stopper.join();
  EXPECT_EQ(ran.load(), 0);

  // No worker now: a function added later never runs, and waiting returns.
  queue.AddTask(Fn([&] { ++ran; }));
  queue.WaitForAll();
  EXPECT_EQ(ran.load(), 0);
}

TEST(SingleThreadQueue, StopOnItsOwnWorkerEndsTheWorkerAfterTheCurrentFunction) {
  // Declared outside the block so that they outlive the queue, whose worker may still touch them
  // until the destructor has joined it.
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> stopReturned{false};
  {
    SingleThreadTaskQueue queue;
    queue.AddTask(Fn([&] {
      queue.Stop();  // must return at once: joining itself would deadlock
      stopReturned = true;
      auto counter = std::make_shared<DestroyCounter>(&destroyed);
      queue.AddTask(Fn([&, c = std::move(counter)] { ++ran; }));
    }));
    queue.WaitForAll();
  }  // the destructor joins the finished worker
  EXPECT_TRUE(stopReturned);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(ran.load(), 0);
}

TEST(SingleThreadQueue, EscapingExceptionIsLoggedAndTheQueueGoesOn) {
  VelmoraTest::RecordingSink log;
  std::atomic<bool> nextRan{false};
  {
    SingleThreadTaskQueue queue;
    queue.AddTask(Fn([] { throw std::runtime_error("block unreadable"); }));
    queue.AddTask(Fn([&] { nextRan = true; }));
    queue.WaitForAll();
  }
  EXPECT_TRUE(log.Contains("Queued function failed with an exception: block unreadable"))
      << log.Text();
  EXPECT_TRUE(nextRan);
}

TEST(SingleThreadQueue, WorkerReportsBusyWhileRunning) {
  SingleThreadTaskQueue queue;
  // A result of -1 means the function never ran, and 255 that the profiler had no state for the
  // worker.
  std::atomic<int> state{-1};
  queue.AddTask(Fn([&] {
    state = Profiler::GetInstance()->GetThreadState(SB::GetCurrentThreadId()).value_or(255);
  }));
  queue.WaitForAll();
  EXPECT_EQ(state.load(), 1);
}

#include "TaskManager/TaskManager.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Profiler/Profiler.h"
#include "SBFramework/SBUsableCores.h"
#include "TaskManager/TestGate.h"
#include "TaskManager/ThreadId.h"
#include "support/TestSupport.h"

using VelmoraTest::Gate;
using VelmoraTest::RecordingSink;

namespace {

// Names recorded from any thread, with the thread each ran on.
class Recorder {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.push_back(name);
    m_threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.clear();
    m_threads.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_names;
  std::vector<std::thread::id> m_threads;
};

// Counts its own destruction; captured (through a shared pointer) by a task
// so the count shows when the task's state was destroyed.
struct Tracker {
  explicit Tracker(std::atomic<int>* destroyed, std::function<void()> onDestroy = {})
      : destroyed(destroyed), onDestroy(std::move(onDestroy)) {}
  ~Tracker() {
    if (onDestroy) onDestroy();
    destroyed->fetch_add(1);
  }
  std::atomic<int>* destroyed;
  std::function<void()> onDestroy;
};

TaskManager::Task* MakeTask(std::function<void()> work, std::function<void()> completion = {},
                            std::string name = {}) {
  return new TaskManager::Task(
      [work = std::move(work), completion = std::move(completion)](std::function<void()>& onDone) {
        if (work) work();
        if (completion) onDone = completion;
      },
      std::move(name));
}

// A task that occupies its worker until `release` opens; `started` opens
// once it runs.
TaskManager::Task* Blocker(Gate& started, Gate& release) {
  return MakeTask([&] {
    started.Open();
    release.Wait();
  });
}

template <class Pool>
std::unique_ptr<TaskManager> MakePool(int workers) {
  auto pool = std::make_unique<Pool>();
  pool->Start(workers);
  return pool;
}

}  // namespace

struct WorkerCountCase {
  unsigned hardwareThreads;
  int workers;
};

class WorkerCount : public ::testing::TestWithParam<WorkerCountCase> {};

TEST_P(WorkerCount, OneWorkerPerHardwareThreadMinusOneAtLeastOne) {
  EXPECT_EQ(TaskManager::WorkerCountFor(GetParam().hardwareThreads), GetParam().workers);
}

INSTANTIATE_TEST_SUITE_P(TaskPool, WorkerCount,
                         ::testing::Values(WorkerCountCase{8, 7}, WorkerCountCase{2, 1},
                                           WorkerCountCase{1, 1}, WorkerCountCase{0, 1}));

TEST(TaskPool, ProcessWidePoolIsOneInstanceSizedForTheMachine) {
  TaskManager* fromOtherThread = nullptr;
  std::thread([&] { fromOtherThread = TaskManager::GetInstance(); }).join();
  TaskManager* pool = TaskManager::GetInstance();
  EXPECT_EQ(pool, fromOtherThread);
  EXPECT_EQ(static_cast<int>(pool->GetThreadIds().size()),
            TaskManager::WorkerCountFor(SB::UsableCores()));

  std::atomic<bool> ran{false};
  pool->AddTask(MakeTask([&] { ran = true; }));
  pool->WaitForAll();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, APoolStartedUnderANarrowCpuSetTakesItsSizeFromThatSet) {
  // As under `taskset -c 0,1` on a machine of many cores: the pool must not
  // start a worker per core of the machine.
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  if (CPU_COUNT(&old) < 2) GTEST_SKIP() << "this process may run on one CPU only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c) {
    if (CPU_ISSET(c, &old)) CPU_SET(c, &two), ++taken;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  size_t workers = 0;
  {
    TaskManager pool;
    workers = pool.GetThreadIds().size();
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(workers, 1u);
}

TEST(TaskPool, TasksStartInQueueOrderAndFrontInsertionGoesFirst) {
  auto pool = MakePool<TaskManager>(1);
  Gate started, release;
  Recorder order;
  pool->AddTask(Blocker(started, release));
  ASSERT_TRUE(started.Wait());

  for (const char* name : {"A", "B", "C"})
    pool->AddTask(MakeTask([&order, name] { order.Add(name); }));
  pool->AddTaskToFront(MakeTask([&] { order.Add("front"); }));
  release.Open();
  pool->WaitForAll();

  EXPECT_EQ(order.Names(), (std::vector<std::string>{"front", "A", "B", "C"}));
}

TEST(TaskPool, ABatchRunsInOrderAfterQueuedTasksSkipsNullsAndReachesAWorkerPerTask) {
  // Order: one worker, held while the batch is queued behind a single task.
  {
    auto pool = MakePool<TaskManager>(1);
    Gate started, release;
    Recorder order;
    pool->AddTask(Blocker(started, release));
    ASSERT_TRUE(started.Wait());
    pool->AddTask(MakeTask([&] { order.Add("single"); }));
    pool->AddTasks({MakeTask([&] { order.Add("A"); }), nullptr, MakeTask([&] { order.Add("B"); }),
                    MakeTask([&] { order.Add("C"); }, [&] { order.Add("done C"); })});
    pool->AddTasks({});
    release.Open();
    pool->WaitForAll();
    EXPECT_EQ(order.Names(), (std::vector<std::string>{"single", "A", "B", "C"}));
    pool->Update();
    EXPECT_EQ(order.Names().back(), "done C");
  }
  // Waking: four tasks that each wait until all four run finish only when
  // the batch reached four workers, not one.
  {
    auto pool = MakePool<TaskManager>(4);
    std::atomic<int> running{0};
    Gate allRunning;
    std::atomic<int> sawAll{0};
    std::vector<TaskManager::Task*> batch;
    for (int i = 0; i < 4; ++i)
      batch.push_back(MakeTask([&] {
        if (++running == 4) allRunning.Open();
        if (allRunning.Wait(std::chrono::seconds(5))) ++sawAll;
      }));
    pool->AddTasks(std::move(batch));
    pool->WaitForAll();
    EXPECT_EQ(sawAll.load(), 4);
  }
  // Stopped: the batch is destroyed without running; a batch a task queues
  // is covered by a wait for that task.
  {
    auto pool = MakePool<TaskManager>(2);
    TaskManager* p = pool.get();
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    p->AddTask(MakeTask([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      p->AddTasks({MakeTask([&] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     ++ran;
                   }),
                   MakeTask([&] { ++ran; })});
    }));
    p->WaitForAll();
    EXPECT_EQ(ran.load(), 2);
    p->Stop();
    auto tracker = std::make_shared<Tracker>(&destroyed);
    p->AddTasks({MakeTask([&ran, t = std::move(tracker)] { ++ran; })});
    EXPECT_EQ(destroyed.load(), 0);  // waits for the next Start, like AddTask
    p->Start(1);
    p->WaitForAll();
    EXPECT_EQ(ran.load(), 3);
  }
}

TEST(TaskPool, TaskWithoutCompletionIsDestroyedOnTheWorkerAndNeverReachesUpdate) {
  auto pool = MakePool<TaskManager>(2);
  std::atomic<int> destroyed{0};
  auto tracker = std::make_shared<Tracker>(&destroyed);
  std::atomic<bool> ran{false};
  pool->AddTask(MakeTask([&ran, tracker = std::move(tracker)] { ran = true; }));
  pool->WaitForAll();
  // Destroyed before WaitForAll returns, without any Update.
  EXPECT_TRUE(ran);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TaskPool, WaitForAllReturnsOnAnIdlePoolAndOnAPoolWithoutWorkers) {
  auto pool = MakePool<TaskManager>(2);
  pool->WaitForAll();  // idle and empty: at once

  pool->Stop();
  std::atomic<bool> ran{false};
  pool->AddTask(MakeTask([&] { ran = true; }));
  pool->WaitForAll();  // nothing could drain the queue: must not wait forever
  EXPECT_FALSE(ran);
}

// Three tasks finish in a known order (front insertion puts C first), then two
// main-thread functions are queued. Each entry of `perUpdate` is what one call
// of Update must run.
struct HandBackCase {
  std::string name;
  std::function<std::unique_ptr<TaskManager>()> makePool;
  std::vector<std::vector<std::string>> perUpdate;
};

class HandBack : public ::testing::TestWithParam<HandBackCase> {};

TEST_P(HandBack, CompletionsInFinishingOrderThenMainThreadFunctionsOnTheCallerOfUpdate) {
  std::unique_ptr<TaskManager> pool = GetParam().makePool();
  Gate started, release;
  Recorder ran;
  pool->AddTask(Blocker(started, release));
  ASSERT_TRUE(started.Wait());
  for (const char* name : {"A", "B"}) {
    pool->AddTask(MakeTask({}, [&ran, name] { ran.Add(std::string("done ") + name); }));
  }
  pool->AddTaskToFront(MakeTask({}, [&] { ran.Add("done C"); }));
  release.Open();
  pool->WaitForAll();
  pool->AddMainThreadTask(new std::function<void()>([&] { ran.Add("main 1"); }));
  pool->AddMainThreadTask(new std::function<void()>([&] { ran.Add("main 2"); }));
  EXPECT_TRUE(ran.Names().empty()) << "nothing runs before Update";

  for (std::size_t call = 0; call < GetParam().perUpdate.size(); ++call) {
    ran.Clear();
    pool->Update();
    EXPECT_EQ(ran.Names(), GetParam().perUpdate[call]) << "Update call " << call + 1;
    for (std::thread::id id : ran.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

INSTANTIATE_TEST_SUITE_P(
    TaskPool, HandBack,
    ::testing::Values(HandBackCase{"AllPerUpdate",
                                   [] { return MakePool<TaskManager>(1); },
                                   {{"done C", "done A", "done B", "main 1", "main 2"}, {}}},
                      HandBackCase{"PacedOneOfEachPerUpdate",
                                   [] { return MakePool<PacedTaskManager>(1); },
                                   {{"done C", "main 1"}, {"done A", "main 2"}, {"done B"}, {}}}),
    [](const ::testing::TestParamInfo<HandBackCase>& info) { return info.param.name; });

TEST(TaskPool, MainThreadFunctionQueuingAnotherSeesItRunInTheSameUpdate) {
  auto pool = MakePool<TaskManager>(1);
  Recorder ran;
  TaskManager* p = pool.get();
  p->AddMainThreadTask(new std::function<void()>([&ran, p] {
    ran.Add("first");
    p->AddMainThreadTask(new std::function<void()>([&ran, p] {
      ran.Add("second");
      p->AddMainThreadTask(new std::function<void()>([&ran] { ran.Add("third"); }));
    }));
  }));
  pool->Update();
  EXPECT_EQ(ran.Names(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(TaskPool, OtherThreadsQueueMainThreadFunctionsWhileUpdateRunsOne) {
  auto pool = MakePool<TaskManager>(1);
  TaskManager* p = pool.get();
  Gate queuedByOtherThread;
  Recorder ran;
  bool otherThreadGotThrough = false;
  std::thread other;
  p->AddMainThreadTask(new std::function<void()>([&] {
    // If Update held the main-thread lock here, the other thread could not
    // queue and the gate would never open.
    other = std::thread([&] {
      p->AddMainThreadTask(new std::function<void()>([&] { ran.Add("from other thread"); }));
      queuedByOtherThread.Open();
    });
    otherThreadGotThrough = queuedByOtherThread.Wait();
  }));
  pool->Update();
  other.join();
  EXPECT_TRUE(otherThreadGotThrough);
  EXPECT_TRUE(ran.Names().empty()) << "queued by another thread during the call: the next call";
  pool->Update();
  EXPECT_EQ(ran.Names(), (std::vector<std::string>{"from other thread"}));
}

// A producer thread that never stops queuing: every Update still returns,
// having run what was queued before it began (and what that queued itself).
TEST(TaskPool, UpdateEndsWhileAnotherThreadQueuesWithoutPause) {
  auto pool = MakePool<TaskManager>(1);
  TaskManager* p = pool.get();
  std::atomic<bool> stop{false};
  std::atomic<long> queued{0};
  std::atomic<long> ran{0};
  // The producer keeps about twenty functions waiting, and each function
  // returns only once the producer has queued another after it began, so the
  // queue is never empty when a function ends. (A function gives up waiting
  // after a fifth of a second: on a crowded machine the producer thread can go
  // unscheduled that long, and an Update that ends is what is tested.)
  std::thread producer([&] {
    while (!stop.load()) {
      if (queued.load() - ran.load() >= 20) {
        std::this_thread::yield();
        continue;
      }
      p->AddMainThreadTask(new std::function<void()>([&] {
        ran.fetch_add(1);
        const long target = queued.load() + 1;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (queued.load() < target && !stop.load() && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::yield();
      }));
      queued.fetch_add(1);
    }
  });
  // Wait until the producer is under way, so each Update finds work.
  while (queued.load() < 20) std::this_thread::yield();
  // A stalled Update would never return: after a generous while the producer
  // is stopped, which lets it end, and the stall is reported.
  std::atomic<bool> framesDone{false};
  std::atomic<bool> stalled{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!framesDone.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!framesDone.load()) {
      stalled = true;
      stop = true;
    }
  });
  bool nestedRan = false;
  for (int frame = 0; frame < 10 && !stalled.load(); ++frame) {
    const long before = queued.load();
    bool nested = false;
    p->AddMainThreadTask(new std::function<void()>([&] {
      p->AddMainThreadTask(new std::function<void()>([&] { nested = true; }));
    }));
    // With the unbounded drain this call never returned while the producer ran.
    pool->Update();
    EXPECT_GE(ran.load(), before) << "frame " << frame << ": the functions queued before it ran";
    nestedRan = nested;
    EXPECT_TRUE(nestedRan) << "frame " << frame;
  }
  framesDone = true;
  watchdog.join();
  EXPECT_FALSE(stalled.load()) << "Update kept running the producer's functions";
  stop = true;
  producer.join();
  pool->Update();
  EXPECT_EQ(ran.load(), queued.load());
}

TEST(TaskPool, CompletionMayQueueTasksAndWorkersFinishWhileItRuns) {
  auto pool = MakePool<TaskManager>(2);
  TaskManager* p = pool.get();
  Recorder ran;
  bool drainedInsideCompletion = false;
  p->AddTask(MakeTask({}, [&] {
    ran.Add("first completion");
    p->AddTask(MakeTask({}, [&] { ran.Add("second completion"); }));
    // The worker finishing the new task hands its completion over while this
    // completion still runs: WaitForAll returns only after that hand-over.
    auto waited = std::async(std::launch::async, [p] { p->WaitForAll(); });
    drainedInsideCompletion =
        waited.wait_for(VelmoraTest::kFailureTimeout) == std::future_status::ready;
    p->AddMainThreadTask(new std::function<void()>([&] { ran.Add("main"); }));
  }));
  p->WaitForAll();
  p->Update();
  EXPECT_TRUE(drainedInsideCompletion);
  EXPECT_EQ(ran.Names(), (std::vector<std::string>{"first completion", "main"}));
  ran.Clear();
  p->Update();
  EXPECT_EQ(ran.Names(), (std::vector<std::string>{"second completion"}));
}

enum class Stage { Work, EmptyWork, Completion, MainThread, EmptyMainThread };

struct ExceptionCase {
  std::string name;
  Stage stage;
  std::string expectedLog;
};

class EscapingException : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(EscapingException, IsLoggedWithTheTaskNameAndThePoolGoesOn) {
  RecordingSink log;
  auto pool = MakePool<TaskManager>(1);
  Recorder ran;
  const Stage stage = GetParam().stage;

  switch (stage) {
    case Stage::Work:
      pool->AddTask(MakeTask([] { throw std::runtime_error("disk gone"); },
                             [&] { ran.Add("completion of failed task"); }, "load brick"));
      break;
    case Stage::EmptyWork: pool->AddTask(new TaskManager::Task({}, "empty work")); break;
    case Stage::Completion:
      pool->AddTask(MakeTask(
          {}, [] { throw std::runtime_error("bad result"); }, "convert"));
      break;
    case Stage::MainThread:
      pool->AddMainThreadTask(
          new std::function<void()>([] { throw std::runtime_error("no window"); }));
      break;
    case Stage::EmptyMainThread: pool->AddMainThreadTask(new std::function<void()>()); break;
  }
  pool->WaitForAll();
  // The same kind of item queued after the failing one still runs.
  pool->AddTask(MakeTask([&] { ran.Add("next work"); }, [&] { ran.Add("next completion"); }));
  pool->WaitForAll();
  pool->AddMainThreadTask(new std::function<void()>([&] { ran.Add("next main"); }));
  pool->Update();

  EXPECT_TRUE(log.Contains(GetParam().expectedLog)) << log.Text();
  EXPECT_EQ(ran.Names(), (std::vector<std::string>{"next work", "next completion", "next main"}));
}

INSTANTIATE_TEST_SUITE_P(
    TaskPool, EscapingException,
    ::testing::Values(
        ExceptionCase{"FromWork", Stage::Work,
                      "Task \"load brick\" failed with an exception: disk gone"},
        ExceptionCase{"FromEmptyWork", Stage::EmptyWork,
                      "Task \"empty work\" failed with an exception: bad_function_call"},
        ExceptionCase{"FromCompletion", Stage::Completion,
                      "Completion of task \"convert\" failed with an exception: bad result"},
        ExceptionCase{"FromMainThreadFunction", Stage::MainThread,
                      "Main-thread function failed with an exception: no window"},
        ExceptionCase{"FromEmptyMainThreadFunction", Stage::EmptyMainThread,
                      "Main-thread function failed with an exception: bad_function_call"}),
    [](const ::testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

TEST(TaskPool, StopDestroysQueuedTasksAndPendingCompletionsWithoutRunningThem) {
  auto pool = MakePool<TaskManager>(1);
  TaskManager* p = pool.get();
  std::atomic<int> destroyed{0};
  std::atomic<int> ran{0};

  // A finished task whose completion waits for an Update that never comes.
  auto pendingTracker = std::make_shared<Tracker>(&destroyed);
  p->AddTask(MakeTask({}, [&ran, t = std::move(pendingTracker)] { ++ran; }));
  p->WaitForAll();

  Gate started, release, queuedDestroyed;
  p->AddTask(Blocker(started, release));
  ASSERT_TRUE(started.Wait());
  std::atomic<int> refused{0};
  for (int i = 0; i < 3; ++i) {
    auto tracker = std::make_shared<Tracker>(&destroyed, [&, i] {
      // Destroyed while the pool stops: a task queued from here is refused
      // (destroyed at once), and queuing must not deadlock.
      if (i == 0) {
        auto refusedTracker = std::make_shared<Tracker>(&refused);
        p->AddTask(MakeTask([&ran, t = std::move(refusedTracker)] { ++ran; }));
      }
      if (i == 2) queuedDestroyed.Open();
    });
    p->AddTask(MakeTask([&ran, t = std::move(tracker)] { ++ran; }));
  }

  std::thread stopper([p] { p->Stop(); });
  // Stop discards the queue before it joins the (still blocked) worker.
  EXPECT_TRUE(queuedDestroyed.Wait());
  release.Open();
  stopper.join();

  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), 4);  // three queued, one pending completion
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(p->GetThreadIds().empty());
  p->Update();
  EXPECT_EQ(ran.load(), 0);

  // Added after Stop: waits for the next Start.
  p->AddTask(MakeTask([&] { ++ran; }));
  p->WaitForAll();
  EXPECT_EQ(ran.load(), 0);
  p->Start(1);
  p->WaitForAll();
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskPool, ClearTasksDestroysQueuedTasksWhileTheRunningOneGoesOn) {
  auto pool = MakePool<TaskManager>(1);
  Gate started, release;
  std::atomic<int> destroyed{0};
  std::atomic<int> ran{0};
  pool->AddTask(MakeTask(
      [&] {
        started.Open();
        release.Wait();
        ++ran;
      },
      [] {}));
  ASSERT_TRUE(started.Wait());
  for (int i = 0; i < 3; ++i) {
    auto tracker = std::make_shared<Tracker>(&destroyed);
    pool->AddTask(MakeTask([&ran, t = std::move(tracker)] { ++ran; }));
  }
  pool->ClearTasks();
  EXPECT_EQ(destroyed.load(), 3);
  release.Open();
  pool->WaitForAll();
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskPool, DestructionDropsQueuedMainThreadFunctionsWithoutRunningThem) {
  std::atomic<int> destroyed{0};
  bool ran = false;
  {
    auto pool = MakePool<PacedTaskManager>(1);
    auto tracker = std::make_shared<Tracker>(&destroyed);
    pool->AddMainThreadTask(
        new std::function<void()>([&ran, t = std::move(tracker)] { ran = true; }));
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TaskPool, StartWaitsForTheRunningTaskThenReplacesTheWorkers) {
  auto pool = MakePool<TaskManager>(1);
  TaskManager* p = pool.get();
  Gate started, release;
  std::atomic<bool> startReturned{false};
  bool startReturnedBeforeTaskEnded = true;
  p->AddTask(MakeTask([&] {
    started.Open();
    release.Wait();
    startReturnedBeforeTaskEnded = startReturned.load();
  }));
  ASSERT_TRUE(started.Wait());
  std::thread restarter([&] {
    p->Start(2);
    startReturned = true;
  });
  // Give Start a moment to reach its wait; the check below holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  release.Open();
  restarter.join();

  EXPECT_FALSE(startReturnedBeforeTaskEnded);
  EXPECT_EQ(p->GetThreadIds().size(), 2u);
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) p->AddTask(MakeTask([&] { ++ran; }));
  p->WaitForAll();
  EXPECT_EQ(ran.load(), 10);
}

// Start returns without waiting for its workers to run; their ids are
// still all there once asked for, each worker's own, and a pool stopped or
// restarted before its workers first ran comes out whole. Also the pool made
// with its worker count at once.
TEST(TaskPool, WorkersStartedWithoutWaitingReportTheirIdsAndStopCleanly) {
  for (int round = 0; round < 40; ++round) {
    const int count = 1 + round % 8;
    TaskManager pool(count);
    const std::vector<std::uint32_t> ids = pool.GetThreadIds();
    ASSERT_EQ(ids.size(), static_cast<size_t>(count));
    std::vector<std::uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
    // Every task runs on one of the listed workers.
    std::mutex mutex;
    std::vector<std::uint32_t> ranOn;
    for (int i = 0; i < 4 * count; ++i) {
      pool.AddTask(MakeTask([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ranOn.push_back(SB::GetCurrentThreadId());
      }));
    }
    pool.WaitForAll();
    ASSERT_EQ(ranOn.size(), static_cast<size_t>(4 * count));
    for (std::uint32_t id : ranOn) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());

    // Restarted and stopped at once, before the new workers may have run.
    pool.Start(count + 1);
    pool.Stop();
    EXPECT_TRUE(pool.GetThreadIds().empty());
    pool.Start(2);
    pool.Start(3);
    std::atomic<int> ran{0};
    for (int i = 0; i < 6; ++i) pool.AddTask(MakeTask([&] { ++ran; }));
    pool.WaitForAll();
    EXPECT_EQ(ran.load(), 6);
    EXPECT_EQ(pool.GetThreadIds().size(), 3u);
  }
}

TEST(TaskPool, StopFromOneOfItsOwnWorkersRaisesSystemErrorAndLeavesThePoolRunning) {
  auto pool = MakePool<TaskManager>(1);
  TaskManager* p = pool.get();
  std::atomic<bool> raised{false};
  Gate tried;
  p->AddTask(MakeTask([&] {
    try {
      p->Stop();
    } catch (const std::system_error&) {
      raised = true;
    }
    tried.Open();
  }));
  ASSERT_TRUE(tried.Wait());
  EXPECT_TRUE(raised);

  // The refused Stop left the pool running.
  std::atomic<bool> ranAfterwards{false};
  p->AddTask(MakeTask([&] { ranAfterwards = true; }));
  p->WaitForAll();
  EXPECT_TRUE(ranAfterwards);
  EXPECT_EQ(p->GetThreadIds().size(), 1u);
}

TEST(TaskPool, WorkersReportBusyWhileRunningAndIdleAfterwards) {
  auto pool = MakePool<TaskManager>(2);
  std::atomic<std::uint32_t> workerId{0};
  std::atomic<int> stateWhileRunning{-1};
  pool->AddTask(MakeTask([&] {
    workerId = SB::GetCurrentThreadId();
    stateWhileRunning = Profiler::GetInstance()->GetThreadState(workerId).value_or(255);
  }));
  pool->WaitForAll();

  EXPECT_EQ(stateWhileRunning.load(), 1);
  EXPECT_EQ(Profiler::GetInstance()->GetThreadState(workerId).value_or(255), 0);
  std::vector<std::uint32_t> ids = pool->GetThreadIds();
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), workerId.load()), ids.end());
}

TEST(TaskPool, ManyProducersUnderContentionLoseNothing) {
  auto pool = MakePool<TaskManager>(4);
  TaskManager* p = pool.get();
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 500;
  std::atomic<int> work{0};
  int completions = 0;  // only the polling thread touches it
  int mainThread = 0;
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kTasksEach; ++i) {
        auto* task = MakeTask([&] { ++work; }, i % 2 ? std::function<void()>([&] { ++completions; })
                                                     : std::function<void()>());
        if ((i + t) % 7 == 0) {
          p->AddTaskToFront(task);
        } else {
          p->AddTask(task);
        }
        if (i % 10 == 0) p->AddMainThreadTask(new std::function<void()>([&] { ++mainThread; }));
      }
    });
  }
  // Poll while the producers run, as the engine thread does every frame.
  for (int frame = 0; frame < 50; ++frame) p->Update();
  for (auto& producer : producers) producer.join();
  p->WaitForAll();
  p->Update();

  EXPECT_EQ(work.load(), kProducers * kTasksEach);
  EXPECT_EQ(completions, kProducers * kTasksEach / 2);
  EXPECT_EQ(mainThread, kProducers * kTasksEach / 10);
}

namespace {

// True once the thread is seen asleep in the kernel (state S) on several
// looks in a row: it then waits inside the call it announced, which takes no
// contended lock on the way.
bool SleepsSoon(std::uint32_t threadId) {
  const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + VelmoraTest::kFailureTimeout;
  int inARow = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = VelmoraTest::ReadFileBytes(path);
    const size_t close = stat.rfind(')');
    const char state =
        close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    inARow = state == 'S' ? inARow + 1 : 0;
    if (inARow == 5) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

// A wait covers what was queued before it. Here a task queued by another
// thread once the wait is under way itself waits for the waiter to go on: a
// wait that covered it would never end (the task gives up after 5 s).
TEST(TaskPool, AWaitDoesNotCoverTasksOtherThreadsQueueAfterItsCall) {
  auto pool = MakePool<TaskManager>(2);
  TaskManager* p = pool.get();
  Gate started, release, entering, returned;
  p->AddTask(Blocker(started, release));
  ASSERT_TRUE(started.Wait());

  std::atomic<std::uint32_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = SB::GetCurrentThreadId();
    entering.Open();
    p->WaitForAll();
    returned.Open();
  });
  ASSERT_TRUE(entering.Wait());
  ASSERT_TRUE(SleepsSoon(waiterId.load()));

  std::atomic<bool> sawTheWaiterGoOn{false};
  p->AddTask(MakeTask([&] { sawTheWaiterGoOn = returned.Wait(std::chrono::seconds(5)); }));
  EXPECT_FALSE(returned.IsOpen()) << "the wait covers the task running before it";
  release.Open();
  waiter.join();
  p->WaitForAll();
  EXPECT_TRUE(sawTheWaiterGoOn);
}

// Two threads queue tasks and wait for them, round after round; some tasks
// queue a follow-up from their worker, which the wait covers too. Each wait
// must end with its own round done, whatever the other thread queues.
TEST(TaskPool, TwoThreadsQueueingAndWaitingInTurnEachSeeTheirOwnRoundDone) {
  auto pool = MakePool<TaskManager>(3);
  TaskManager* p = pool.get();
  constexpr int kRounds = 300;
  constexpr int kTasks = 8;
  std::atomic<int> shortRounds{0};
  auto side = [&] {
    for (int round = 0; round < kRounds; ++round) {
      auto done = std::make_shared<std::atomic<int>>(0);
      for (int i = 0; i < kTasks; ++i) {
        p->AddTask(MakeTask([p, done, i] {
          if (i % 2) p->AddTask(MakeTask([done] { ++*done; }));
          ++*done;
        }));
      }
      p->WaitForAll();
      if (done->load() != kTasks + kTasks / 2) ++shortRounds;
    }
  };
  auto first = std::async(std::launch::async, side);
  auto second = std::async(std::launch::async, side);
  const auto deadline = std::chrono::steady_clock::now() + VelmoraTest::kFailureTimeout;
  const bool ended = first.wait_until(deadline) == std::future_status::ready &&
                     second.wait_until(deadline) == std::future_status::ready;
  if (!ended) p->Stop();  // ends the stuck waits, so the threads can be joined
  first.get();
  second.get();
  EXPECT_TRUE(ended) << "the waits did not end";
  EXPECT_EQ(shortRounds.load(), 0);
}

// The pause of an idle polling thread ends at its deadline unless work that
// asked for it was queued since the last Update: a task marked to wake it
// (its completion is then there), or WakeMainThread from any thread.
TEST(TaskPool, MainThreadPauseEndsEarlyOnlyForWorkThatAsksAndOnlyUntilTheNextUpdate) {
  auto pool = MakePool<TaskManager>(1);
  using Clock = std::chrono::steady_clock;
  const auto shortPause = std::chrono::milliseconds(40);
  // True when the pause ended before a deadline far away.
  const auto endsEarly = [&] {
    const auto deadline = Clock::now() + VelmoraTest::kFailureTimeout;
    pool->WaitForMainThreadWork(deadline);
    return Clock::now() < deadline;
  };
  const auto lastsItsPause = [&] {
    const auto deadline = Clock::now() + shortPause;
    pool->WaitForMainThreadWork(deadline);
    return Clock::now() >= deadline;
  };

  EXPECT_TRUE(lastsItsPause()) << "nothing queued";

  pool->WakeMainThread();
  EXPECT_TRUE(endsEarly()) << "woken before the pause";
  EXPECT_TRUE(endsEarly()) << "a wake lasts until an Update handles it";
  pool->Update();
  EXPECT_TRUE(lastsItsPause()) << "the Update handled the wake";

  std::atomic<int> completions{0};
  TaskManager::Task* marked = MakeTask({}, [&] { ++completions; });
  marked->wakesMainThread = true;
  pool->AddTask(marked);
  EXPECT_TRUE(endsEarly()) << "a marked task's completion";
  pool->Update();
  EXPECT_EQ(completions.load(), 1) << "the completion was queued before the wake";

  pool->AddTask(MakeTask({}, [&] { ++completions; }));
  pool->WaitForAll();
  EXPECT_TRUE(lastsItsPause()) << "an unmarked task's completion waits for the next step";
  pool->Update();
  EXPECT_EQ(completions.load(), 2);

  std::thread other([&] {
    std::this_thread::sleep_for(shortPause);
    pool->AddMainThreadTask(new std::function<void()>([&] { ++completions; }));
    pool->WakeMainThread();
  });
  EXPECT_TRUE(endsEarly()) << "woken from another thread during the pause";
  other.join();
  pool->Update();
  EXPECT_EQ(completions.load(), 3);
}

// Task pool: throughput of empty tasks, and the latency from the end of a
// task's work to its completion running on the polling thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace {

constexpr int kBatch = 10000;

// Tasks per second for tasks that do nothing: the cost of queuing, waking,
// taking and destroying a task. Argument: the number of workers.
void BM_EmptyTaskThroughput(benchmark::State& state) {
  TaskManager pool;
  pool.Start(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      pool.AddTask(new TaskManager::Task([](std::function<void()>&) {}));
    }
    pool.WaitForAll();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EmptyTaskThroughput)
    ->Arg(1)
    ->Arg(2)
    ->Arg(TaskManager::WorkerCountFor(SB::UsableCores()))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// From the moment a task's work returns to the moment its completion starts
// on the thread that polls Update (polling without pause, so this is the
// hand-over cost, not a frame time).
void BM_CompletionToCallbackLatency(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  TaskManager pool;
  pool.Start(1);
  for (auto _ : state) {
    std::atomic<Clock::rep> workEnded{0};
    Clock::time_point called;
    bool done = false;
    pool.AddTask(new TaskManager::Task([&](std::function<void()>& onDone) {
      onDone = [&] {
        called = Clock::now();
        done = true;
      };
      workEnded.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }));
    while (!done) pool.Update();
    const Clock::time_point ended{Clock::duration{workEnded.load(std::memory_order_acquire)}};
    state.SetIterationTime(std::chrono::duration<double>(called - ended).count());
  }
}
BENCHMARK(BM_CompletionToCallbackLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

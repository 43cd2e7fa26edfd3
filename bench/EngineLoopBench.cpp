// Engine loop: the cost of one event dispatch per listener against a plain
// loop of std::function calls (target: within 2x), and the frame period and
// CPU use of a hidden engine (expected about 10 ms and under 2% of a core).
// The second needs a display: run under xvfb-run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"

namespace {

using SB::BasicEvents::OnKeyEvent;
constexpr int kListeners = 64;
constexpr int kRounds = 2000;

class CountingListener : public SB::EventListener<OnKeyEvent> {
 public:
  explicit CountingListener(long* sum) : m_sum(sum) {}
  void OnEvent(const OnKeyEvent& event) override { *m_sum += event.key; }

 private:
  long* m_sum;
};

// Both loops run in the same measurement, so the ratio compares like with like.
void BM_DispatchAgainstFunctionLoop(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  long sum = 0;
  SB::EventManager events;
  std::vector<std::unique_ptr<CountingListener>> listeners;
  std::vector<std::function<void(const OnKeyEvent&)>> functions;
  for (int i = 0; i < kListeners; ++i) {
    listeners.push_back(std::make_unique<CountingListener>(&sum));
    events.AddListener<OnKeyEvent>(listeners.back().get(), 0x7FFFFFFFFFFFFFFFull);
    functions.emplace_back([&sum](const OnKeyEvent& event) { sum += event.key; });
  }
  auto& channel = events.GetChannel<OnKeyEvent>();
  double dispatchSeconds = 0.0, loopSeconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round)
      channel.Dispatch(OnKeyEvent{round & 7, 0, 1}, 0x7FFFFFFFFFFFFFFFull);
    const auto middle = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      const OnKeyEvent event{round & 7, 0, 1};
      for (auto& function : functions) function(event);
    }
    const auto end = Clock::now();
    dispatchSeconds += std::chrono::duration<double>(middle - start).count();
    loopSeconds += std::chrono::duration<double>(end - middle).count();
    benchmark::DoNotOptimize(sum);
  }
  const double calls = static_cast<double>(state.iterations()) * kRounds * kListeners;
  state.counters["dispatch_ns_per_listener"] = dispatchSeconds / calls * 1e9;
  state.counters["function_ns_per_call"] = loopSeconds / calls * 1e9;
  state.counters["ratio"] = dispatchSeconds / loopSeconds;
  state.counters["within_2x"] = dispatchSeconds <= 2.0 * loopSeconds ? 1 : 0;
}
BENCHMARK(BM_DispatchAgainstFunctionLoop)->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A hidden engine in AsyncAuto mode for two seconds: mean frame period and
// the process's CPU time over the same span.
void BM_HiddenEngineFrames(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  for (auto _ : state) {
    ExecutionDriver driver;
    if (driver.RunAsync(false, true, false) != 0 || !driver.HasWindow()) {
      state.SkipWithError("the engine did not start with a window");
      return;
    }
    driver.BringBackground();
    driver.RequestUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past start-up
    const uint64_t frames0 = driver.GetApp()->GetFrameCount();
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t frames1 = driver.GetApp()->GetFrameCount();
    const double cpu1 = CpuSeconds();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    driver.Terminate();
    const double frames = static_cast<double>(frames1 - frames0);
    state.counters["frame_period_ms"] = frames > 0 ? wall / frames * 1e3 : 0.0;
    state.counters["expected_period_ms"] = 10.0;
    state.counters["cpu_percent_of_core"] = (cpu1 - cpu0) / wall * 100.0;
    state.counters["cpu_limit_percent"] = 2.0;
  }
}
BENCHMARK(BM_HiddenEngineFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

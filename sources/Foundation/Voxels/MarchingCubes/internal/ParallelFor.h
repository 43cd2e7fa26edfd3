#pragma once
// Runs fn(i) for i in [0, count) on a few short-lived threads. The merge uses
// it for work whose result does not depend on the split (each i writes its
// own slots), so the outcome equals a sequential run. The merge itself runs on
// a task-pool worker, which must not wait on its own pool; plain threads avoid
// that.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace MarchingCubes::Internal {

// The cores this process may run on (a container or taskset may allow fewer
// than the machine has).
inline size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

template <typename Fn>
void ParallelFor(size_t count, Fn fn, size_t minPerThread = 1) {
  size_t threads = UsableCores();
  threads = std::min(threads, (count + minPerThread - 1) / std::max<size_t>(minPerThread, 1));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
}

}  // namespace MarchingCubes::Internal

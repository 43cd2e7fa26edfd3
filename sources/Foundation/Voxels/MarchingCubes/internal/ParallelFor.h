#pragma once
// Runs fn(i) for i in [0, count) on the calling thread and a few helper
// threads. The merge uses it for work whose result does not depend on the
// split (each i writes its own slots), so the outcome equals a sequential
// run. The merge itself runs on a task-pool worker, which must not wait on its
// own pool; plain threads avoid that.
//
// On a busy machine a new thread may wait a scheduler tick or more before it
// first runs. The caller never waits for such a latecomer: it takes work
// itself, and once every item is taken it closes the round; a helper that
// starts after that leaves without touching `fn`. Only helpers that joined
// before the close are waited for.
//
// An exception thrown by fn on any thread stops the round (no further item
// is started; items already running finish) and is thrown again on the
// calling thread once every helper that joined has left, so fn and what it
// refers to outlive every call of it.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "SBFramework/SBUsableCores.h"

namespace MarchingCubes::Internal {

// The cores this process may keep busy (a container or taskset may allow
// fewer than the machine has).
inline size_t UsableCores() { return SB::UsableCores(); }

template <typename Fn>
void ParallelFor(size_t count, Fn fn, size_t minPerThread = 1) {
  size_t threads = UsableCores();
  threads = std::min(threads, (count + minPerThread - 1) / std::max<size_t>(minPerThread, 1));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  struct Round {
    std::atomic<size_t> next{0};
    std::atomic<int> active{0};
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable idle;
    std::exception_ptr error;  // the first thrown, under mutex
  };
  auto round = std::make_shared<Round>();
  auto drain = [count](Round& r, Fn& f) {
    try {
      for (size_t i = r.next.fetch_add(1); i < count; i = r.next.fetch_add(1)) f(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (!r.error) r.error = std::current_exception();
      r.next.store(count);  // every thread stops at its next item
    }
  };
  for (size_t t = 1; t < threads; ++t) {
    try {
      std::thread([round, &fn, drain] {
        round->active.fetch_add(1);
        if (!round->closed.load()) drain(*round, fn);
        if (round->active.fetch_sub(1) == 1) {
          std::lock_guard<std::mutex> lock(round->mutex);
          round->idle.notify_all();
        }
      }).detach();
    } catch (const std::system_error&) {
      break;  // no more threads: the caller does the rest
    }
  }
  drain(*round, fn);
  round->closed.store(true);
  std::unique_lock<std::mutex> lock(round->mutex);
  round->idle.wait(lock, [&] { return round->active.load() == 0; });
  if (round->error) std::rethrow_exception(round->error);
}

}  // namespace MarchingCubes::Internal

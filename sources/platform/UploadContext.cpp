#include "platform/UploadContext.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/SBGL.h"

namespace SB::GL {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  std::function<void()> job;
  bool busy = false;  // a job posted and not yet completed
  bool stopping = false;
  bool running = false;
};

// Never destroyed: a process that exits without stopping the context (a
// host ended by exit(), a library whose engine is never torn down) must not
// destroy a running std::thread, which would end the process with
// std::terminate; the thread ends with the process instead.
State& Shared() {
  static State* state = new State;
  return *state;
}

}  // namespace

bool UploadContext::Start(std::function<bool()> makeCurrent, std::function<void()> release) {
  State& state = Shared();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.running || state.thread.joinable()) return false;
  state.stopping = false;
  state.busy = false;
  int started = 0;  // 0 waiting, 1 current, -1 failed
  state.thread = std::thread([&state, &started, makeCurrent = std::move(makeCurrent),
                              release = std::move(release)]() {
    const bool current = makeCurrent();
    {
      std::lock_guard<std::mutex> guard(state.mutex);
      started = current ? 1 : -1;
      state.running = current;
    }
    state.changed.notify_all();
    if (!current) return;
    std::unique_lock<std::mutex> held(state.mutex);
    for (;;) {
      state.changed.wait(held, [&] { return state.job || state.stopping; });
      if (state.job) {
        std::function<void()> job = std::move(state.job);
        state.job = nullptr;
        held.unlock();
        job();
        // The engine's context may draw these textures only once the
        // commands that filled them have completed.
        glFinish();
        held.lock();
        state.busy = false;
        state.changed.notify_all();
        continue;
      }
      break;
    }
    held.unlock();
    release();
  });
  state.changed.wait(lock, [&] { return started != 0; });
  if (started < 0) {
    lock.unlock();
    state.thread.join();
    return false;
  }
  return true;
}

void UploadContext::Stop() {
  State& state = Shared();
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.thread.joinable()) return;
    state.changed.wait(lock, [&] { return !state.busy; });
    state.stopping = true;
    state.running = false;
  }
  state.changed.notify_all();
  state.thread.join();
}

bool UploadContext::Running() {
  State& state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.running;
}

void UploadContext::Post(std::function<void()> job) {
  State& state = Shared();
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return !state.busy; });
    if (!state.running) {
      lock.unlock();
      job();  // no upload thread: run here, on the caller's context
      return;
    }
    state.job = std::move(job);
    state.busy = true;
  }
  state.changed.notify_all();
}

bool UploadContext::TryPost(std::function<void()> job) {
  State& state = Shared();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.running || state.busy) return false;
    state.job = std::move(job);
    state.busy = true;
  }
  state.changed.notify_all();
  return true;
}

void UploadContext::Wait() {
  State& state = Shared();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.changed.wait(lock, [&] { return !state.busy; });
}

}  // namespace SB::GL

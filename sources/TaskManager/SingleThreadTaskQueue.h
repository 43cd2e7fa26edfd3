#pragma once
// One worker thread running queued functions strictly one after another, in
// queue order, with no completions. Project storage runs its jobs on one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SingleThreadTaskQueue {
 public:
  // Starts the worker; std::system_error when it cannot be created.
  SingleThreadTaskQueue();
  // Stop. Must not run on the worker itself.
  ~SingleThreadTaskQueue();
  SingleThreadTaskQueue(const SingleThreadTaskQueue&) = delete;
  SingleThreadTaskQueue& operator=(const SingleThreadTaskQueue&) = delete;

  // Takes ownership, appends and wakes the worker; while stopping the
  // function is destroyed without running. Any thread. An exception escaping
  // the function is logged and the queue goes on.
  void AddTask(std::function<void()>* function);

  // Blocks until the queue is empty and the worker is idle (every finished
  // function is then destroyed), or the queue is stopping or has no worker.
  void WaitForAll();

  // Destroys every queued function, lets the current one finish and joins the
  // worker. Called on the worker itself it only asks the worker to end after
  // the current function; the next Stop from another thread (at the latest
  // the destructor) joins it.
  void Stop();

  // The worker's operating-system thread id.
  std::vector<std::uint32_t> GetThreadIds() const;

 private:
  using FunctionPtr = std::unique_ptr<std::function<void()>>;

  void WorkerLoop(std::promise<std::uint32_t> threadId);

  mutable std::mutex m_mutex;
  std::condition_variable m_workCondition;
  std::condition_variable m_idleCondition;
  std::deque<FunctionPtr> m_queue;  // guarded by m_mutex
  bool m_hasWorker = false;         // guarded by m_mutex
  std::atomic<std::uint8_t> m_stop{0};
  std::atomic<std::uint8_t> m_busy{0};
  std::uint32_t m_threadId = 0;
  // Touched by the thread that owns the queue (and read by the worker's own Stop).
  std::unique_ptr<std::thread> m_thread;
};

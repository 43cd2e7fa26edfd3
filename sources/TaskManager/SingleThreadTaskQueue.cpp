/*
 * Runs queued functions one at a time on a thread that the constructor starts and Stop joins.
 * AddTask appends under m_mutex and signals m_workCondition; WorkerLoop takes the front function,
 * runs it unlocked and signals m_idleCondition, where WaitForAll sleeps. Setting m_stop makes
 * AddTask refuse, ends both waits and makes the loop return.
 */
#include "TaskManager/SingleThreadTaskQueue.h"

#include <string>
#include <utility>

#include "Profiler/Profiler.h"
#include "TaskManager/ThreadId.h"
#include "TaskManager/internal/GuardedCall.h"

SingleThreadTaskQueue::SingleThreadTaskQueue() {
  std::promise<std::uint32_t> idPromise;
  std::future<std::uint32_t> id = idPromise.get_future();
  m_thread =
      std::make_unique<std::thread>(&SingleThreadTaskQueue::WorkerLoop, this, std::move(idPromise));
  // Blocks until the worker has reported its id, so GetThreadIds can read m_threadId without a
  // lock.
  m_threadId = id.get();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hasWorker = true;
}

SingleThreadTaskQueue::~SingleThreadTaskQueue() { Stop(); }

void SingleThreadTaskQueue::AddTask(std::function<void()>* function) {
  FunctionPtr owned(function);
  if (!owned) return;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stop sets the flag under this same mutex, so a function is either queued in time to be
    // discarded by Stop or refused here.
    if (!m_stop.load(std::memory_order_acquire)) {
      m_queue.push_back(std::move(owned));
      queued = true;
    }
  }
  if (queued) m_workCondition.notify_one();
}

void SingleThreadTaskQueue::WaitForAll() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_idleCondition.wait(lock, [&] {
    return m_stop.load(std::memory_order_acquire) || !m_hasWorker ||
           (m_queue.empty() && !m_busy.load(std::memory_order_acquire));
  });
}

void SingleThreadTaskQueue::Stop() {
  if (!m_thread) return;

  std::deque<FunctionPtr> discarded;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    discarded.swap(m_queue);
    m_stop.store(1, std::memory_order_release);
  }
  m_workCondition.notify_all();
  m_idleCondition.notify_all();
  discarded.clear();  // outside the lock: a destructor may add (and is refused)

  // A thread cannot join itself; m_thread and m_stop stay set, so a later Stop from another thread
  // still joins.
  if (std::this_thread::get_id() == m_thread->get_id()) return;

  m_thread->join();
  m_thread.reset();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasWorker = false;
  }
  // Cleared only after the join; earlier, the worker could miss the stop and sleep on.
  m_stop.store(0, std::memory_order_release);
}

std::vector<std::uint32_t> SingleThreadTaskQueue::GetThreadIds() const { return {m_threadId}; }

void SingleThreadTaskQueue::WorkerLoop(std::promise<std::uint32_t> threadId) {
  const std::uint32_t id = SB::GetCurrentThreadId();
  threadId.set_value(id);
  Profiler* profiler = Profiler::GetInstance();

  while (!m_stop.load(std::memory_order_acquire)) {
    FunctionPtr function;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (m_queue.empty() && !m_stop.load(std::memory_order_acquire)) {
        // Sent with the mutex held: a WaitForAll that saw m_busy just before it was cleared is
        // asleep by now and cannot miss it.
        m_idleCondition.notify_all();
        m_workCondition.wait(lock);
      }
      if (!m_queue.empty()) {
        // Set under the lock that pops the function, or WaitForAll could find the queue empty and
        // nobody busy before it ran.
        m_busy.store(1, std::memory_order_release);
        function = std::move(m_queue.front());
        m_queue.pop_front();
      }
    }

    if (m_stop.load(std::memory_order_acquire)) {
      m_busy.store(0, std::memory_order_release);
      m_idleCondition.notify_all();
      return;  // the taken function is destroyed without running
    }

    profiler->SetThreadBusy(id, 1);
    SB::Detail::GuardedCall("Queued function", std::string(), [&] { (*function)(); });
    profiler->SetThreadBusy(id, 0);
    // Destroyed before the worker counts as idle, so WaitForAll sees its
    // captured state gone.
    function.reset();
    m_busy.store(0, std::memory_order_release);
    m_idleCondition.notify_all();
  }
}

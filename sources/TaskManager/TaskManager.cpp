#include "TaskManager/TaskManager.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "Profiler/Profiler.h"
#include "TaskManager/ThreadId.h"
#include "TaskManager/internal/GuardedCall.h"
#include "SBFramework/SBUsableCores.h"

namespace {

constexpr std::uint8_t kIdle = 0;
constexpr std::uint8_t kBusy = 1;

// The pool whose worker the current thread is, if any.
thread_local const TaskManager* t_workerOf = nullptr;
// The ticket of the task the current worker is running: what the task
// queues shares it.
thread_local std::uint64_t t_runningTicket = 0;

}  // namespace

TaskManager::TaskManager() { Start(WorkerCountFor(SB::UsableCores())); }

TaskManager::TaskManager(int workers) { Start(workers); }

TaskManager::~TaskManager() { Stop(); }

TaskManager* TaskManager::GetInstance() {
  static TaskManager instance;
  return &instance;
}

int TaskManager::WorkerCountFor(unsigned hardwareThreads) {
  return hardwareThreads > 1 ? static_cast<int>(hardwareThreads - 1) : 1;
}

void TaskManager::AddTask(Task* task) { Enqueue(task, false); }

void TaskManager::AddTaskToFront(Task* task) { Enqueue(task, true); }

void TaskManager::Enqueue(Task* task, bool front) {
  TaskPtr owned(task);
  if (!owned) return;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_stop.load(std::memory_order_acquire)) {
      const std::uint64_t ticket = t_workerOf == this ? t_runningTicket : m_nextTicket++;
      m_openTickets.insert(ticket);
      if (front) {
        m_workQueue.push_front(Queued{ticket, std::move(owned)});
      } else {
        m_workQueue.push_back(Queued{ticket, std::move(owned)});
      }
      queued = true;
    }
  }
  // A task refused while stopping is destroyed on return, outside the lock,
  // so its destructor may queue work of its own.
  if (queued) m_workCondition.notify_one();
}

void TaskManager::AddTasks(std::vector<Task*> tasks) {
  size_t queued = 0;
  size_t workers = 0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    workers = m_threadIds.size();
    if (!m_stop.load(std::memory_order_acquire)) {
      const bool fromWorker = t_workerOf == this;
      for (Task*& task : tasks) {
        if (!task) continue;
        const std::uint64_t ticket = fromWorker ? t_runningTicket : m_nextTicket++;
        m_openTickets.insert(m_openTickets.end(), ticket);
        m_workQueue.push_back(Queued{ticket, TaskPtr(task)});
        task = nullptr;
        ++queued;
      }
    }
  }
  // Refused tasks are destroyed here, outside the lock (as in Enqueue).
  for (Task* task : tasks) delete task;
  // One worker; each worker that takes a task while more wait wakes the
  // next (see WorkerLoop), so the producer makes one wake-up call and is not
  // pushed off its processor by a crowd of woken workers.
  if (queued > 0 && workers > 0) m_workCondition.notify_one();
}

void TaskManager::AddMainThreadTask(std::function<void()>* function) {
  FunctionPtr owned(function);
  if (!owned) return;
  std::lock_guard<std::mutex> lock(m_mainThreadMutex);
  // Queued by a function that Update is running: it joins that call.
  if (m_drainDepth > 0 && m_drainingThread == std::this_thread::get_id()) {
    m_drainingFunctions.push_back(std::move(owned));
  } else {
    m_mainThreadFunctions.push_back(std::move(owned));
  }
}

TaskManager::TaskPtr TaskManager::TakeCompletion() {
  std::lock_guard<std::mutex> lock(m_completionMutex);
  if (m_completions.empty()) return nullptr;
  TaskPtr task = std::move(m_completions.front());
  m_completions.pop_front();
  return task;
}

TaskManager::FunctionPtr TaskManager::TakeMainThreadFunction() {
  std::lock_guard<std::mutex> lock(m_mainThreadMutex);
  if (m_mainThreadFunctions.empty()) return nullptr;
  FunctionPtr function = std::move(m_mainThreadFunctions.front());
  m_mainThreadFunctions.pop_front();
  return function;
}

void TaskManager::RunCompletion(TaskPtr task) {
  SB::Detail::GuardedCall("Completion of task", task->name, [&] { task->onDone(); });
}

void TaskManager::RunMainThreadFunction(FunctionPtr function) {
  SB::Detail::GuardedCall("Main-thread function", std::string(), [&] { (*function)(); });
}

void TaskManager::Update() {
  // Whatever woke this step is handled by it.
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakePending = false;
  }
  // The completions present now; ones finishing meanwhile wait for the next
  // call, so a busy pool cannot keep the polling thread here.
  std::deque<TaskPtr> ready;
  {
    std::lock_guard<std::mutex> lock(m_completionMutex);
    ready.swap(m_completions);
  }
  for (TaskPtr& task : ready) RunCompletion(std::move(task));

  // The main-thread functions queued before this call, and those they queue
  // themselves (on this thread); what other threads queue meanwhile waits for
  // the next call, so a steady producer cannot keep a frame from ending. The
  // lock is dropped around each call, so queuing from inside never blocks.
  {
    std::lock_guard<std::mutex> lock(m_mainThreadMutex);
    for (FunctionPtr& function : m_mainThreadFunctions) {
      m_drainingFunctions.push_back(std::move(function));
    }
    m_mainThreadFunctions.clear();
    m_drainingThread = std::this_thread::get_id();
    ++m_drainDepth;
  }
  while (true) {
    FunctionPtr function;
    {
      std::lock_guard<std::mutex> lock(m_mainThreadMutex);
      if (m_drainingFunctions.empty()) {
        if (--m_drainDepth == 0) m_drainingThread = std::thread::id();
        break;
      }
      function = std::move(m_drainingFunctions.front());
      m_drainingFunctions.pop_front();
    }
    RunMainThreadFunction(std::move(function));
  }
}

void PacedTaskManager::Update() {
  if (TaskPtr task = TakeCompletion()) RunCompletion(std::move(task));
  if (FunctionPtr function = TakeMainThreadFunction()) RunMainThreadFunction(std::move(function));
}

void TaskManager::WakeMainThread() {
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakePending = true;
  }
  m_wakeCondition.notify_all();
}

void TaskManager::WaitForMainThreadWork(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  m_wakeCondition.wait_until(lock, deadline, [&] { return m_wakePending; });
}

bool TaskManager::QueueDrained() const {
  return m_workQueue.empty() && m_activeWorkers.load(std::memory_order_acquire) == 0;
}

void TaskManager::ForgetTicket(std::uint64_t ticket) {
  const auto it = m_openTickets.find(ticket);
  if (it != m_openTickets.end()) m_openTickets.erase(it);
}

void TaskManager::ForgetTickets(const std::deque<Queued>& discarded) {
  for (const Queued& queued : discarded) ForgetTicket(queued.ticket);
}

void TaskManager::WaitForAll() {
  std::unique_lock<std::mutex> lock(m_queueMutex);
  // Every ticket below this one was handed out before the call.
  const std::uint64_t end = m_nextTicket;
  // Without workers nothing could ever drain the queue.
  m_idleCondition.wait(lock, [&] {
    return m_stop.load(std::memory_order_acquire) || m_threadIds.empty() || m_openTickets.empty() ||
           *m_openTickets.begin() >= end;
  });
}

void TaskManager::Start(int count) {
  if (m_activeWorkers.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_idleCondition.wait(lock,
                         [&] { return m_stop.load(std::memory_order_acquire) || QueueDrained(); });
  }
  Stop();

  // Reset before the new workers exist: once running they may take a task
  // at once.
  m_activeWorkers.store(0, std::memory_order_release);
  // The workers are not waited for: on a busy machine a new thread may wait
  // a scheduler tick or more before it first runs, and a project's pools
  // start dozens of them while it opens. Each writes its own id when it
  // runs; GetThreadIds waits for the ids still missing.
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_threadIds.assign(static_cast<size_t>(std::max(count, 0)), 0);
    m_startedWorkers = 0;
  }
  for (int i = 0; i < count; ++i) {
    try {
      m_workers.push_back(
          std::make_unique<std::thread>(&TaskManager::WorkerLoop, this, static_cast<size_t>(i)));
    } catch (...) {
      // Only the workers made so far exist.
      {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_threadIds.resize(static_cast<size_t>(i));
      }
      m_startedCondition.notify_all();
      m_idleCondition.notify_all();
      throw;
    }
  }
}

void TaskManager::Stop() {
  // A worker cannot join itself. Refused before anything changes, so the
  // pool keeps running instead of being left half-stopped.
  if (t_workerOf == this) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "TaskManager::Stop called from one of the pool's own workers");
  }
  if (m_workers.empty()) return;

  std::deque<Queued> discarded;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    discarded.swap(m_workQueue);
    ForgetTickets(discarded);
    m_stop.store(1, std::memory_order_release);
  }
  m_workCondition.notify_all();
  m_idleCondition.notify_all();
  // Destructors run outside the lock; anything they queue is refused.
  discarded.clear();

  std::deque<TaskPtr> dropped;
  {
    std::lock_guard<std::mutex> lock(m_completionMutex);
    dropped.swap(m_completions);
  }
  dropped.clear();

  for (auto& worker : m_workers) {
    m_workCondition.notify_all();
    worker->join();
    worker.reset();
  }
  m_workers.clear();
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_threadIds.clear();
    m_startedWorkers = 0;
  }
  m_startedCondition.notify_all();
  m_stop.store(0, std::memory_order_release);
}

void TaskManager::ClearTasks() {
  std::deque<Queued> discarded;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    discarded.swap(m_workQueue);
    ForgetTickets(discarded);
  }
  m_workCondition.notify_all();
  m_idleCondition.notify_all();
}

std::vector<std::uint32_t> TaskManager::GetThreadIds() const {
  std::unique_lock<std::mutex> lock(m_queueMutex);
  m_startedCondition.wait(lock, [&] { return m_startedWorkers >= m_threadIds.size(); });
  return m_threadIds;
}

void TaskManager::WorkerLoop(size_t index) {
  const std::uint32_t id = SB::GetCurrentThreadId();
  t_workerOf = this;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (index < m_threadIds.size()) m_threadIds[index] = id;
    ++m_startedWorkers;
  }
  m_startedCondition.notify_all();
  Profiler* profiler = Profiler::GetInstance();

  for (;;) {
    if (m_stop.load(std::memory_order_acquire)) return;

    TaskPtr task;
    std::uint64_t ticket = 0;
    bool moreQueued = false;
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      while (m_workQueue.empty() && !m_stop.load(std::memory_order_acquire)) {
        m_idleCondition.notify_all();
        m_workCondition.wait(lock);
      }
      if (!m_workQueue.empty()) {
        m_activeWorkers.fetch_add(1, std::memory_order_acq_rel);
        task = std::move(m_workQueue.front().task);
        ticket = m_workQueue.front().ticket;
        m_workQueue.pop_front();
        moreQueued = !m_workQueue.empty();
      }
    }
    // Passes the wake-up on: a batch wakes one worker (AddTasks).
    if (moreQueued) m_workCondition.notify_one();

    if (m_stop.load(std::memory_order_acquire)) {
      if (task) {
        m_activeWorkers.fetch_sub(1, std::memory_order_acq_rel);
        std::lock_guard<std::mutex> lock(m_queueMutex);
        ForgetTicket(ticket);
      }
      assert(m_activeWorkers.load() >= 0);
      m_idleCondition.notify_all();
      return;  // the taken task is destroyed without running
    }

    profiler->SetThreadBusy(id, kBusy);
    t_runningTicket = ticket;
    const bool finished = SB::Detail::GuardedCall("Task", task->name, [&] { task->Run(); });
    profiler->SetThreadBusy(id, kIdle);

    // The task is handed on (or destroyed) before the worker counts as idle,
    // so WaitForAll followed by Update sees every completion.
    if (finished && task->onDone) {
      const bool wakes = task->wakesMainThread;
      {
        std::lock_guard<std::mutex> lock(m_completionMutex);
        // Checked under the completion mutex: Stop sets the flag before it
        // empties this list, so nothing slips in after it.
        if (!m_stop.load(std::memory_order_acquire)) m_completions.push_back(std::move(task));
      }
      if (wakes) WakeMainThread();
    }
    task.reset();
    {
      // After the hand-over and the task's destruction, which may queue
      // work under the same ticket.
      std::lock_guard<std::mutex> lock(m_queueMutex);
      ForgetTicket(ticket);
    }

    m_activeWorkers.fetch_sub(1, std::memory_order_acq_rel);
    m_idleCondition.notify_all();
  }
}

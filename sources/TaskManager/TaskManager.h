#pragma once
// A pool of worker threads whose tasks may leave a completion behind; the
// completions and any functions queued for "the main thread" run later on the
// thread that calls Update (for the process-wide pool: the engine thread,
// once per frame).
//
// Locks: the queue mutex is never held together with the completion mutex or
// the main-thread mutex, and no callback runs while any of them is held, so
// a completion or main-thread function may queue tasks, completions and
// further main-thread functions. An exception escaping a task, a completion or
// a main-thread function is logged with the task's name; the pool goes on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TaskManager {
 public:
  // One queued unit of work. `work` runs on a worker and receives the task's
  // own `onDone`; whatever it leaves there is the completion, run later by
  // Update on the polling thread.
  struct Task {
    using Work = std::function<void(std::function<void()>&)>;

    Task() = default;
    explicit Task(Work work, std::string name = {})
        : work(std::move(work)), name(std::move(name)) {}

    // Calls work(onDone); an empty work raises std::bad_function_call.
    void Run() { work(onDone); }

    Work work;
    std::function<void()> onDone;
    // Shown in the log when the task or its completion fails.
    std::string name;
    // Queuing the completion wakes WaitForMainThreadWork (see WakeMainThread).
    bool wakesMainThread = false;
  };

  // Starts one worker per hardware thread minus one (at least one).
  TaskManager();
  // Starts `workers` workers (as Start), without first starting the default
  // number only to replace them.
  explicit TaskManager(int workers);
  // Stop, then frees the lists; functions still queued for the polling thread
  // never run. Virtual: a paced pool may be owned through a TaskManager pointer.
  virtual ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // The process-wide pool, created on first use and destroyed at exit.
  static TaskManager* GetInstance();

  // The number of workers a pool gets on a machine with that many hardware
  // threads (0 when the platform does not know).
  static int WorkerCountFor(unsigned hardwareThreads);

  // Takes ownership and appends to the work queue (AddTaskToFront: before
  // every queued task) and wakes one worker. While the pool is stopping the
  // task is destroyed at once without running. Any thread.
  void AddTask(Task* task);
  void AddTaskToFront(Task* task);
  // Takes ownership of every task (null ones are skipped) and appends them
  // in order under one lock, then wakes one worker; a worker that takes a
  // task while others are queued wakes the next, so the batch reaches as
  // many workers as it has tasks. A producer of thousands of tasks neither
  // takes the lock per task nor is crowded off its processor by workers
  // woken at once. While the pool is stopping the tasks are destroyed at
  // once without running. Any thread.
  void AddTasks(std::vector<Task*> tasks);
  // Takes ownership; the function runs on the next Update. Any thread,
  // including the polling thread from inside Update.
  void AddMainThreadTask(std::function<void()>* function);

  // On the polling thread: runs the completions pending when it is called,
  // in the order their tasks finished, then the main-thread functions queued
  // before the call, and those these functions queue themselves; functions
  // other threads queue meanwhile run in the next call, so the call always
  // ends however busy the producers are.
  virtual void Update();

  // Work was queued that should not wait out the polling thread's pause
  // between idle steps (a step of another program's request): wakes
  // WaitForMainThreadWork, or makes the next one return at once. Any thread.
  void WakeMainThread();
  // The polling thread's pause between idle steps: returns at `deadline`, or
  // sooner once WakeMainThread was called after the last Update began.
  void WaitForMainThreadWork(std::chrono::steady_clock::time_point deadline);

  // Blocks until every task queued before the call has finished (each is
  // then destroyed or waiting for Update), together with the tasks those
  // queue while they run, or until the pool is stopping or has no workers.
  // Tasks that other threads queue meanwhile are not waited for: a thread
  // that waits never depends on work queued after its call, such as a task
  // that itself waits for this caller to go on. Not from a worker of this
  // pool.
  void WaitForAll();

  // Waits for running work to drain, then replaces the workers with `count`
  // new ones. Not from a worker of this pool; std::system_error when a thread
  // cannot be created.
  void Start(int count);
  // Discards queued tasks and pending completions (their destructors run) and
  // joins the workers. Tasks added afterwards wait for the next Start. From
  // one of this pool's workers it raises std::system_error and changes nothing.
  void Stop();
  // Destroys every queued task that has not started; running tasks go on.
  void ClearTasks();

  // The workers' operating-system thread ids in creation order (waits for
  // workers of the last Start that have not run yet).
  std::vector<std::uint32_t> GetThreadIds() const;

 protected:
  using TaskPtr = std::unique_ptr<Task>;
  using FunctionPtr = std::unique_ptr<std::function<void()>>;

  // The oldest pending completion or main-thread function, or null.
  TaskPtr TakeCompletion();
  FunctionPtr TakeMainThreadFunction();
  static void RunCompletion(TaskPtr task);
  static void RunMainThreadFunction(FunctionPtr function);

 private:
  // A queued task with its ticket: the order of the AddTask call that made
  // it, or the ticket of the task that queued it while running, so waiting
  // for a task includes the work it hands on.
  struct Queued {
    std::uint64_t ticket;
    TaskPtr task;
  };

  void Enqueue(Task* task, bool front);
  void WorkerLoop(size_t index);
  bool QueueDrained() const;  // with m_queueMutex held
  // With m_queueMutex held: forgets finished or discarded tickets.
  void ForgetTicket(std::uint64_t ticket);
  void ForgetTickets(const std::deque<Queued>& discarded);

  mutable std::mutex m_queueMutex;
  std::condition_variable m_workCondition;  // work added or stopping
  std::condition_variable m_idleCondition;  // a worker went idle or finished a task
  std::deque<Queued> m_workQueue;           // guarded by m_queueMutex
  // One entry per worker of the last Start, each written by its worker once
  // it runs; m_startedWorkers of them are written. Guarded by m_queueMutex.
  std::vector<std::uint32_t> m_threadIds;
  size_t m_startedWorkers = 0;
  mutable std::condition_variable m_startedCondition;  // a worker wrote its id
  // Tickets of the tasks queued or running, and the next ticket to hand out;
  // guarded by m_queueMutex.
  std::multiset<std::uint64_t> m_openTickets;
  std::uint64_t m_nextTicket = 1;

  std::mutex m_completionMutex;
  std::deque<TaskPtr> m_completions;  // guarded by m_completionMutex

  std::mutex m_mainThreadMutex;
  std::deque<FunctionPtr> m_mainThreadFunctions;  // guarded by m_mainThreadMutex
  // The functions the running Update takes, and the thread running it (while
  // m_drainDepth > 0); guarded by m_mainThreadMutex.
  std::deque<FunctionPtr> m_drainingFunctions;
  std::thread::id m_drainingThread;
  int m_drainDepth = 0;

  std::mutex m_wakeMutex;
  std::condition_variable m_wakeCondition;
  bool m_wakePending = false;  // guarded by m_wakeMutex

  std::atomic<std::uint8_t> m_stop{0};
  // Workers running a task: incremented under m_queueMutex when a task is
  // taken, decremented without it once the task is dealt with.
  std::atomic<std::int32_t> m_activeWorkers{0};
  // Touched only by the thread that starts and stops the pool.
  std::vector<std::unique_ptr<std::thread>> m_workers;
};

// A pool whose Update runs at most one completion and one main-thread
// function per call, spreading the hand-back over frames.
class PacedTaskManager : public TaskManager {
 public:
  void Update() override;
};

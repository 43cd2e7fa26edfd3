#pragma once
// A worker pool made by its first use, from whichever thread comes first.
// Managers that every opened project makes but that most projects never
// give a task hold one of these, so an opening does not start workers it
// will not use. The frame step and the owner's destructor ask Started(),
// which never makes a pool.

#include <atomic>
#include <memory>
#include <mutex>

class TaskManager;

class LazyTaskManager {
 public:
  LazyTaskManager();
  ~LazyTaskManager();
  LazyTaskManager(const LazyTaskManager&) = delete;
  LazyTaskManager& operator=(const LazyTaskManager&) = delete;

  // The pool, made with `workers` workers by the first call (any thread);
  // later calls get the same pool whatever they ask for.
  TaskManager* Get(int workers);
  // The pool if one was made, otherwise null.
  TaskManager* Started() const { return m_started.load(std::memory_order_acquire); }
  // Frees the pool, for an owner's destructor that must free it before its
  // other members; no other thread may use it any more.
  void Reset();

 private:
  std::once_flag m_made;
  std::unique_ptr<TaskManager> m_pool;
  std::atomic<TaskManager*> m_started{nullptr};
};

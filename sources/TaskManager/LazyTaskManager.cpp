/*
 * Creates a TaskManager on the first Get and hands out that one until Reset.
 */
#include "TaskManager/LazyTaskManager.h"

#include "TaskManager/TaskManager.h"

LazyTaskManager::LazyTaskManager() = default;

LazyTaskManager::~LazyTaskManager() = default;

TaskManager* LazyTaskManager::Get(int workers) {
  // Only the call that builds the pool has its worker count used.
  std::call_once(m_made, [&] {
    m_pool = std::make_unique<TaskManager>(workers);
    m_started.store(m_pool.get(), std::memory_order_release);
  });
  return m_pool.get();
}

void LazyTaskManager::Reset() {
  m_started.store(nullptr, std::memory_order_release);
  m_pool.reset();
}

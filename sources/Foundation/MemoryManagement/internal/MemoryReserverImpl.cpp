#include "Foundation/MemoryManagement/internal/MemoryReserverImpl.h"

#include "Profiler/Profiler.h"
#include "SBFramework/SBAssert.h"

void MemoryReserverImpl::Reset(std::function<void()> request, std::function<void()> purge) {
  m_used.store(0);
  Profiler::GetInstance()->SetMemoryUsed(0);
  m_request = std::move(request);
  m_purge = std::move(purge);
}

bool MemoryReserverImpl::TryTake(std::size_t size) {
  const std::uint64_t limit = m_limit.load();
  const std::uint64_t used = m_used.load();
  // used + size < limit, without overflow.
  if (size >= limit || used >= limit - size) return false;
  m_used.store(used + size);
  Profiler::GetInstance()->SetMemoryUsed(used + size);
  return true;
}

void MemoryReserverImpl::Reserve(std::size_t size) {
  m_request();
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (TryTake(size)) return;
  }
  for (;;) {
    m_purge();
    std::uint64_t additionalSpace = size;
    std::uint64_t cacheSize = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (TryTake(size)) return;
      cacheSize = m_limit.load();
    }
    // Reported with the budget's lock released: a dialog waiting for an
    // answer must not freeze the threads that reserve or release meanwhile.
    VLASSERT(additionalSpace < cacheSize,
             "Critical error. Trying to allocate more memory than allowed");

    // Sleep out the retry interval unless a release or a new limit lets the
    // request fit earlier.
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    ++m_waiters;
    const bool fits = m_changed.wait_for(lock, kRetryInterval, [&] { return TryTake(size); });
    --m_waiters;
    if (fits) return;
  }
}

void MemoryReserverImpl::SetLimit(std::size_t limit) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_limit.store(limit);
  // The purge callback runs with the lock held, so it may release on this
  // thread (the mutex is recursive) while other threads wait.
  while (m_used.load() > m_limit.load()) m_purge();
  if (m_waiters > 0) m_changed.notify_all();
}

void MemoryReserverImpl::Release(std::size_t size) {
  std::uint64_t before = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    before = m_used.load();
    // A release after Reset may exceed what is now counted; the figure stays
    // at zero rather than wrapping to an enormous usage that blocks every
    // later request.
    const std::uint64_t after = size > before ? 0 : before - size;
    m_used.store(after);
    Profiler::GetInstance()->SetMemoryUsed(after);
    if (m_waiters > 0) m_changed.notify_all();
  }
  if (size > before) {
    Print(LOG_WARNING, "Memory budget: %zu bytes released while only %llu were in use", size,
          static_cast<unsigned long long>(before));
  }
}

std::size_t MemoryReserverImpl::GetLimit() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<std::size_t>(m_limit.load());
}

std::size_t MemoryReserverImpl::GetUsed() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<std::size_t>(m_used.load());
}

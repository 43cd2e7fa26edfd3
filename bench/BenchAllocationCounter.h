#pragma once
// Heap allocations counted by a replaced operator new. Either on the
// measuring thread only (`g_benchCountingAllocations`, thread-local: the
// engine's own workers and audio threads allocate whenever they like, and
// that is not the measured call's doing), or on every thread while
// `g_benchCountingAllocationsOnAnyThread` is set (a call whose work runs on
// other threads too). Include it in one source file of a benchmark program
// (it replaces the global operators).

#include <atomic>
#include <cstdlib>
#include <new>

inline thread_local bool g_benchCountingAllocations = false;
inline std::atomic<bool> g_benchCountingAllocationsOnAnyThread{false};
inline std::atomic<long> g_benchAllocations{0};

void* operator new(std::size_t size) {
  if (g_benchCountingAllocations ||
      g_benchCountingAllocationsOnAnyThread.load(std::memory_order_relaxed))
    g_benchAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library's nothrow forms (std::stable_sort's buffer uses one) would
// otherwise allocate elsewhere and be freed here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

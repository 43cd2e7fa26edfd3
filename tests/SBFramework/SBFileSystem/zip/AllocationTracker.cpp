#include "AllocationTracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<int> g_trackers{0};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t size) noexcept {
  if (g_trackers.load(std::memory_order_relaxed) > 0) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  return std::malloc(size > 0 ? size : 1);
}
}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace VelmoraTest {

LargestAllocation::LargestAllocation() {
  g_largest.store(0);
  g_trackers.fetch_add(1);
}

LargestAllocation::~LargestAllocation() { g_trackers.fetch_sub(1); }

size_t LargestAllocation::Bytes() const { return g_largest.load(); }

}  // namespace VelmoraTest

/*
 * Supplies the memory blocks and the list operations behind the flat containers. Allocate and Free
 * choose between the ordinary heap and a separate mapping by comparing the byte count with
 * kHugePage, so both calls must be given the same count. A neighbour list switches from inline to
 * heap storage once its capacity exceeds two, and the adjacency keeps m_withNeighbours equal to
 * its number of non-empty lists through every change.
 */
#include "Foundation/SWCManager/SWCFlatMaps.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace SWCMemory {

namespace {

size_t MappedSize(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* Allocate(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes == 0 ? 1 : bytes);
  const size_t size = MappedSize(bytes);
  // The first test catches a wrap inside MappedSize, the second a wrap when the spare page is
  // added below.
  if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
  // One huge page more than needed, so a huge-page boundary lies within the
  // first one; the unaligned head and tail go back at once.
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  // With start 0.5 MiB past a boundary, the head is 1.5 MiB and the tail 0.5 MiB; an aligned start
  // leaves a full 2 MiB tail.
  const size_t tail = start + kHugePage - aligned;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
  (void)::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void Free(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (bytes < kHugePage) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, MappedSize(bytes));
}

void AdviseHugePages(const void* start, size_t bytes) noexcept {
  if (!start || bytes < kHugePage) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(start);
  // Rounds inwards: 3 MiB starting 1 MiB past a boundary leaves one whole page to advise.
  const uintptr_t first = (from + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t last = (from + bytes) / kHugePage * kHugePage;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace SWCMemory

// ---- SWCNeighbours ----

SWCNeighbours& SWCNeighbours::operator=(const SWCNeighbours& other) {
  if (this == &other) return *this;
  if (other.m_size > m_capacity) {
    // Allocated before Release, so a throwing new leaves the old ids intact.
    int64_t* heap = new int64_t[other.m_size];
    Release();
    m_heap = heap;
    m_capacity = other.m_size;
  }
  std::copy(other.begin(), other.end(), Data());
  m_size = other.m_size;
  return *this;
}

void SWCNeighbours::push_back(int64_t id) {
  if (m_size == m_capacity) {
    const uint32_t capacity = m_capacity * 2;
    int64_t* heap = new int64_t[capacity];
    std::copy(begin(), end(), heap);
    // Release zeroes m_size, and m_heap overlays the inline ids, so the copy and this save come
    // first.
    const uint32_t size = m_size;
    Release();
    m_heap = heap;
    m_size = size;
    m_capacity = capacity;
  }
  Data()[m_size++] = id;
}

bool SWCNeighbours::EraseFirst(int64_t id) {
  int64_t* data = Data();
  int64_t* at = std::find(data, data + m_size, id);
  if (at == data + m_size) return false;
  // Closes the gap in order; capacity stays, so a heap list remains on the heap.
  std::copy(at + 1, data + m_size, at);
  --m_size;
  return true;
}

bool operator==(const SWCNeighbours& a, const SWCNeighbours& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const SWCNeighbours& a, const std::vector<int64_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- SWCAdjacency ----

void SWCAdjacency::Reset(size_t n) {
  m_lists.clear();
  SWCMemory::Reserve(m_lists, n);
  m_lists.resize(n);
  m_withNeighbours = 0;
}

void SWCAdjacency::Move(size_t from, size_t to) {
  if (from == to) return;
  // The moved list is already counted, so only an overwritten non-empty one lowers the count.
  if (!m_lists[to].empty()) --m_withNeighbours;
  m_lists[to] = std::move(m_lists[from]);
}

void SWCAdjacency::PopPosition() {
  if (!m_lists.back().empty()) --m_withNeighbours;
  m_lists.pop_back();
}

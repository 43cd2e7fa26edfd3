#pragma once
// A min-heap of ids (slot numbers) keyed by an external vector of values: the
// id with the smallest value is on top. The block cache keeps its slots here,
// keyed by their load numbers, so that eviction takes the oldest load first.
//
// The values belong to the caller and may change while ids sit in the heap;
// Rebuild restores the order afterwards. The heap only reads them, and the
// caller must keep them from changing during a heap operation (the block
// cache calls every operation with its cache mutex held).
//
// Threads: every operation takes the heap's own mutex. Ties: entries move
// only past strictly smaller values, and of two children with equal values
// the left one is taken.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "SBFramework/SBAssert.h"

template <typename V>
class MinHeap {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  MinHeap() = default;
  explicit MinHeap(const std::vector<V>* values) : m_values(values) {}
  MinHeap(const MinHeap&) = delete;
  MinHeap& operator=(const MinHeap&) = delete;

  // Keys the heap by another vector (after the owner reallocated it). The ids
  // already held stay; call Rebuild when their values differ.
  void SetValues(const std::vector<V>* values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values = values;
  }

  // Appends the id and sifts it up. An id that is not below the size of the
  // value vector is refused with the assertion "Invalid position".
  void Push(size_t x) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<V>* values = m_values;
    if (values == nullptr) {
      VLASSERT(values != nullptr, "Heap has no values to order by");
      return;
    }
    VLASSERT(x < values->size(), "Invalid position");
    if (x >= values->size()) return;
    m_items.push_back(x);
    SiftUpLocked(m_items.size() - 1);
  }

  // The id with the smallest value; kNone (after an assertion) when empty.
  size_t Top() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    VLASSERT(!m_items.empty(), "Top of an empty heap");
    return m_items.empty() ? kNone : m_items.front();
  }

  // Moves the last id to the front, shrinks by one and sifts down.
  void Pop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_items.empty()) return;
    m_items.front() = m_items.back();
    m_items.pop_back();
    if (!m_items.empty()) SiftDownLocked(0);
  }

  // Restores the order after values changed: sifts down from the last parent
  // to the root.
  void Rebuild() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = m_items.size() / 2; i-- > 0;) SiftDownLocked(i);
  }

  void SiftDown(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SiftDownLocked(i);
  }
  void SiftUp(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SiftUpLocked(i);
  }

  bool Empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.empty();
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.clear();
  }

 private:
  const V& ValueOf(size_t position) const { return (*m_values)[m_items[position]]; }

  void SiftDownLocked(size_t i) {
    const size_t n = m_items.size();
    if (m_values == nullptr || i >= n) return;
    for (;;) {
      const size_t left = 2 * i + 1;
      const size_t right = 2 * i + 2;
      size_t smallest = i;
      if (left < n && ValueOf(left) < ValueOf(smallest)) smallest = left;
      // The right child wins only when strictly smaller than the left one.
      if (right < n && ValueOf(right) < ValueOf(smallest)) smallest = right;
      if (smallest == i) return;
      std::swap(m_items[i], m_items[smallest]);
      i = smallest;
    }
  }

  void SiftUpLocked(size_t i) {
    if (m_values == nullptr || i >= m_items.size()) return;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!(ValueOf(parent) > ValueOf(i))) return;
      std::swap(m_items[i], m_items[parent]);
      i = parent;
    }
  }

  mutable std::mutex m_mutex;
  const std::vector<V>* m_values = nullptr;  // guarded by m_mutex (the values by the caller)
  std::vector<size_t> m_items;               // guarded by m_mutex
};

#pragma once
// The listeners of one event type, called in the order they were added.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace SB {

class EventManager;
class EventListenerState;
template <class Event>
class EventListener;

class EventChannelBase {
 public:
  virtual ~EventChannelBase() = default;

 private:
  friend class EventManager;
  // Makes every listener of the channel forget the manager (it is going away).
  virtual void DetachAll(EventManager* manager) = 0;
};

// Listeners are added and removed under the channel's lock; Dispatch calls
// them without it, so a listener may add or remove listeners (itself
// included) from OnEvent. Dispatch and the destruction of a listener of the
// same channel must happen on one thread (the engine thread).
//
// Adding and removing cost the same however many listeners the channel has:
// a menu of thousands of buttons registers and drops them all in one
// rebuild. An index finds a listener's entry; a removed entry stays in the
// ordered list, marked, until removed entries outnumber live ones, when the
// list is compacted in one pass (never while a dispatch walks it).
template <class Event>
class EventChannel final : public EventChannelBase {
 public:
  // Calls OnEvent on every listener present when the call starts whose mask
  // shares a bit with the given mask and that is not disabled, in the order
  // they were added. Listeners removed by an earlier call of the same
  // dispatch are skipped; listeners added during it wait for the next one.
  // The snapshot vector is the channel's own and keeps its capacity, so a
  // dispatch allocates nothing once it has grown; entries removed while a
  // dispatch runs are kept alive until the outermost dispatch ends.
  void Dispatch(const Event& event, std::uint64_t mask) {
    std::vector<Entry*>* snapshot;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_depth == m_snapshots.size()) m_snapshots.emplace_back();
      snapshot = &m_snapshots[m_depth];
      ++m_depth;
      snapshot->clear();
      for (const auto& entry : m_entries)
        if (!entry->removed.load(std::memory_order_relaxed)) snapshot->push_back(entry.get());
    }
    for (Entry* entry : *snapshot) {
      if (entry->removed.load(std::memory_order_acquire)) continue;
      if ((entry->mask.load(std::memory_order_relaxed) & mask) == 0) continue;
      if (entry->state->IsDisabled()) continue;
      entry->listener->OnEvent(event);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_depth == 0) CompactIfSparse();
  }

  std::size_t GetListenerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index.size();
  }

  bool Contains(const EventListener<Event>* listener) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_index.count(listener) != 0;
  }

 private:
  friend class EventManager;

  struct Entry {
    EventListener<Event>* listener;
    // The listener's virtual base, found once here rather than per dispatch.
    const EventListenerState* state;
    std::atomic<std::uint64_t> mask;
    std::atomic<bool> removed{false};
    Entry(EventListener<Event>* l, std::uint64_t m);
  };

  // Appends once; a listener already present keeps its place and takes the new mask.
  void Add(EventListener<Event>* listener, std::uint64_t mask) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto [it, added] = m_index.try_emplace(listener, nullptr);
    if (!added) {
      it->second->mask.store(mask, std::memory_order_relaxed);
      return;
    }
    m_entries.push_back(std::make_unique<Entry>(listener, mask));
    it->second = m_entries.back().get();
  }

  bool Remove(const EventListener<Event>* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(listener);
    if (it == m_index.end()) return false;
    // A running dispatch may still hold the entry in its snapshot; the entry
    // stays in the list (skipped from now on) until a compaction outside
    // every dispatch frees it.
    it->second->removed.store(true, std::memory_order_release);
    m_index.erase(it);
    ++m_removedCount;
    if (m_depth == 0) CompactIfSparse();
    return true;
  }

  // Drops the removed entries, keeping the order of the others, once they
  // are more than the live ones (so each removal pays a constant share).
  void CompactIfSparse() {
    if (m_removedCount == 0 || m_removedCount < m_index.size()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i]->removed.load(std::memory_order_relaxed)) continue;
      if (kept != i) m_entries[kept] = std::move(m_entries[i]);
      ++kept;
    }
    m_entries.resize(kept);
    m_removedCount = 0;
  }

  void DetachAll(EventManager* manager) override;

  mutable std::mutex m_mutex;
  // In the order the listeners were added; removed entries stay, marked,
  // until CompactIfSparse.
  std::vector<std::unique_ptr<Entry>> m_entries;  // guarded by m_mutex
  // The live entry of each listener.
  std::unordered_map<const EventListener<Event>*, Entry*> m_index;  // guarded by m_mutex
  std::size_t m_removedCount = 0;  // removed entries still in m_entries; guarded by m_mutex
  // One snapshot per nesting level (a listener may dispatch again); the
  // vectors keep their capacity between dispatches.
  std::deque<std::vector<Entry*>> m_snapshots;  // guarded by m_mutex; deque: stable elements
  std::size_t m_depth = 0;                      // guarded by m_mutex
};

}  // namespace SB

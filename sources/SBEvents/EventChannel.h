#pragma once
// The listeners of one event type, called in the order they were added.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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
      snapshot->resize(m_entries.size());
      for (std::size_t i = 0; i < m_entries.size(); ++i) (*snapshot)[i] = m_entries[i].get();
    }
    for (Entry* entry : *snapshot) {
      if (entry->removed.load(std::memory_order_acquire)) continue;
      if ((entry->mask.load(std::memory_order_relaxed) & mask) == 0) continue;
      if (entry->state->IsDisabled()) continue;
      entry->listener->OnEvent(event);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_depth == 0) m_removedDuringDispatch.clear();
  }

  std::size_t GetListenerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
  }

  bool Contains(const EventListener<Event>* listener) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_entries)
      if (entry->listener == listener) return true;
    return false;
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
    for (const auto& entry : m_entries) {
      if (entry->listener == listener) {
        entry->mask.store(mask, std::memory_order_relaxed);
        return;
      }
    }
    m_entries.push_back(std::make_unique<Entry>(listener, mask));
  }

  bool Remove(const EventListener<Event>* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if ((*it)->listener == listener) {
        (*it)->removed.store(true, std::memory_order_release);
        // A running dispatch may still hold the entry in its snapshot.
        if (m_depth > 0) m_removedDuringDispatch.push_back(std::move(*it));
        m_entries.erase(it);
        return true;
      }
    }
    return false;
  }

  void DetachAll(EventManager* manager) override;

  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Entry>> m_entries;  // guarded by m_mutex
  // One snapshot per nesting level (a listener may dispatch again); the
  // vectors keep their capacity between dispatches.
  std::deque<std::vector<Entry*>> m_snapshots;  // guarded by m_mutex; deque: stable elements
  std::size_t m_depth = 0;                      // guarded by m_mutex
  std::vector<std::unique_ptr<Entry>> m_removedDuringDispatch;  // guarded by m_mutex
};

}  // namespace SB

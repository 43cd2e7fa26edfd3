#pragma once
// The listeners of one event type, called in the order they were added.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace SB {

class EventManager;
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
  void Dispatch(const Event& event, std::uint64_t mask) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      snapshot = m_entries;
    }
    for (const auto& entry : snapshot) {
      if (entry->removed.load(std::memory_order_acquire)) continue;
      if ((entry->mask.load(std::memory_order_relaxed) & mask) == 0) continue;
      if (entry->listener->IsDisabled()) continue;
      entry->listener->OnEvent(event);
    }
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
    std::atomic<std::uint64_t> mask;
    std::atomic<bool> removed{false};
    Entry(EventListener<Event>* l, std::uint64_t m) : listener(l), mask(m) {}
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
    m_entries.push_back(std::make_shared<Entry>(listener, mask));
  }

  bool Remove(const EventListener<Event>* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if ((*it)->listener == listener) {
        (*it)->removed.store(true, std::memory_order_release);
        m_entries.erase(it);
        return true;
      }
    }
    return false;
  }

  void DetachAll(EventManager* manager) override;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Entry>> m_entries;  // guarded by m_mutex
};

}  // namespace SB

#pragma once
// Carries events from their sources to listeners: one channel per event type,
// created on first use. Any thread may add or remove listeners.

#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "SBEvents/EventChannel.h"

namespace SB {

template <class Event>
class EventListener;

class EventManager {
 public:
  EventManager() = default;
  // Listeners still registered forget this manager, so their destructors do
  // not reach back into it.
  ~EventManager();
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // Appends the listener to the channel of its event type once (one already
  // present keeps its place), stores its mask and makes the listener
  // remember this manager.
  template <class Event>
  void AddListener(EventListener<Event>* listener, std::uint64_t mask) {
    GetChannel<Event>().Add(listener, mask);
    listener->m_manager.store(this, std::memory_order_release);
  }

  // Removes the listener and its mask from its channel; nothing when absent.
  template <class Event>
  void RemoveListener(EventListener<Event>* listener) {
    if (GetChannel<Event>().Remove(listener)) {
      EventManager* self = this;
      listener->m_manager.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }
  }

  // The channel of the event type, created on first use; it lives as long as
  // the manager.
  template <class Event>
  EventChannel<Event>& GetChannel() {
    return static_cast<EventChannel<Event>&>(ChannelFor(
        typeid(Event), [] { return std::unique_ptr<EventChannelBase>(new EventChannel<Event>); }));
  }

 private:
  using ChannelFactory = std::unique_ptr<EventChannelBase> (*)();
  EventChannelBase& ChannelFor(std::type_index type, ChannelFactory make);

  std::mutex m_mutex;
  std::unordered_map<std::type_index, std::unique_ptr<EventChannelBase>>
      m_channels;  // guarded by m_mutex
};

}  // namespace SB

#include "SBEvents/EventListener.h"

namespace SB {

template <class Event>
EventChannel<Event>::Entry::Entry(EventListener<Event>* l, std::uint64_t m)
    : listener(l), state(l), mask(m) {}

template <class Event>
void EventChannel<Event>::DetachAll(EventManager* manager) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_entries) {
    // A removed entry's listener may be gone already.
    if (entry->removed.load(std::memory_order_relaxed)) continue;
    EventManager* expected = manager;
    entry->listener->m_manager.compare_exchange_strong(expected, nullptr,
                                                       std::memory_order_acq_rel);
    entry->removed.store(true, std::memory_order_release);
  }
  m_entries.clear();
  m_index.clear();
  m_removedCount = 0;
}

}  // namespace SB

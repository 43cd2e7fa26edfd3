#pragma once
// Listener bases: an object that wants events of several types derives from
// one SB::EventListener<Event> per type.

#include <atomic>

namespace SB {

class EventManager;

// The disabled flag shared by all listener bases of one object (inherited
// virtually). A disabled object receives no dispatched events; its flag is
// false at construction.
class EventListenerState {
 public:
  void SetDisabled(bool disabled) { m_disabled.store(disabled, std::memory_order_relaxed); }
  bool IsDisabled() const { return m_disabled.load(std::memory_order_relaxed); }

 protected:
  EventListenerState() = default;
  ~EventListenerState() = default;

 private:
  std::atomic<bool> m_disabled{false};
};

// Receives events of one type. The manager that added it is remembered, and
// the destructor takes the listener out of that manager's channel, so a
// destroyed object is never called. A listener belongs to one manager at a
// time.
template <class Event>
class EventListener : public virtual EventListenerState {
 public:
  virtual ~EventListener();
  virtual void OnEvent(const Event& event) = 0;

  // The manager this listener was last added to, or null.
  EventManager* GetEventManager() const { return m_manager.load(std::memory_order_acquire); }

 protected:
  EventListener() = default;
  EventListener(const EventListener&) = delete;
  EventListener& operator=(const EventListener&) = delete;

 private:
  friend class EventManager;
  template <class>
  friend class EventChannel;
  std::atomic<EventManager*> m_manager{nullptr};
};

}  // namespace SB

#include "SBEvents/EventManager.h"

namespace SB {

template <class Event>
EventListener<Event>::~EventListener() {
  if (EventManager* manager = m_manager.load(std::memory_order_acquire)) {
    manager->RemoveListener(this);
  }
}

}  // namespace SB

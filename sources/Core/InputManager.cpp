/*
 * Turns each key, mouse button or scroll event into an id and an action, collects the enabled
 * handlers that match into a vector, and lets Invoke call them from there. Working from that
 * vector lets a handler change the registration lists during the call. Handlers removed meanwhile
 * wait in m_retired until the outermost Invoke ends.
 */
#include "Core/InputManager.h"

#include "SBEvents/EventManager.h"

using namespace SB::BasicEvents;

InputManager::~InputManager() {
  // RemoveButtonHandlers takes a handler out of m_handlers when it retires it, so the two loops
  // delete different entries.
  for (auto& [id, handlers] : m_handlers)
    for (ButtonHandler* handler : handlers) delete handler;
  m_handlers.clear();
  for (ButtonHandler* handler : m_retired) delete handler;
  m_retired.clear();
  if (SB::EventManager* events = EventListener<OnScrollEvent>::GetEventManager())
    events->RemoveListener<OnScrollEvent>(this);
  if (SB::EventManager* events = EventListener<OnMouseButtonEvent>::GetEventManager())
    events->RemoveListener<OnMouseButtonEvent>(this);
  if (SB::EventManager* events = EventListener<OnKeyEvent>::GetEventManager())
    events->RemoveListener<OnKeyEvent>(this);
}

void InputManager::AddButtonHandler(int32_t id, ButtonHandler* handler) {
  // Null is ignored. Add an object only once, since each list entry is deleted on its own.
  if (handler) m_handlers[id].push_back(handler);
}

void InputManager::HandleButton(int32_t id, int32_t action) {
  auto it = m_handlers.find(id);
  if (it == m_handlers.end()) return;
  // Select first, invoke afterwards: a handler may register others.
  for (ButtonHandler* handler : it->second) {
    const int32_t mask = handler->GetActionMask();
    // Mask 3 takes action 1 or 2; the scroll bits need an exact match.
    if ((mask & action & (ACTION_PRESSED | ACTION_RELEASED | ACTION_REPEATED)) != 0 ||
        (mask == ACTION_SCROLL_UP && action == ACTION_SCROLL_UP) ||
        (mask == ACTION_SCROLL_DOWN && action == ACTION_SCROLL_DOWN))
      if (handler->IsEnabled()) m_pending.push_back(handler);
  }
  std::vector<ButtonHandler*> selected;
  selected.swap(m_pending);
  Invoke(selected);
  selected.clear();
  if (m_pending.empty()) m_pending.swap(selected);  // keep the capacity
}

void InputManager::Invoke(std::vector<ButtonHandler*>& selected) {
  ++m_invoking;
  // A handler may pause or remove those after it (its own owner's page).
  for (ButtonHandler* handler : selected)
    if (!handler->IsRetired() && handler->IsEnabled()) handler->Invoke();
  // Counts nested calls: an outer vector may still point to a retired handler, so deletion waits
  // for zero.
  if (--m_invoking == 0) {
    for (ButtonHandler* handler : m_retired) delete handler;
    m_retired.clear();
  }
}

void InputManager::InvokeExact(int32_t id, int32_t mask) {
  auto it = m_handlers.find(id);
  if (it == m_handlers.end()) return;
  std::vector<ButtonHandler*> selected;
  for (ButtonHandler* handler : it->second)
    if (handler->GetActionMask() == mask && handler->IsEnabled()) selected.push_back(handler);
  Invoke(selected);
}

void InputManager::OnEvent(const OnKeyEvent& event) { HandleButton(event.key, event.action); }

void InputManager::OnEvent(const OnMouseButtonEvent& event) {
  const int32_t button = event.button == MouseOther ? -1 : static_cast<int32_t>(event.button);
  HandleButton(button, event.action);
}

void InputManager::OnEvent(const OnScrollEvent& event) {
  // Offsets of 0.5 and 0.6 reach 1.1 and give one upward step; the sum then restarts at 0.
  m_scrollAccumulator += static_cast<float>(event.yOffset);
  if (m_scrollAccumulator >= 1.0f) {
    m_scrollAccumulator = 0.0f;
    InvokeExact(kScrollWheelId, ACTION_SCROLL_UP);
  }
  if (m_scrollAccumulator <= -1.0f) {
    m_scrollAccumulator = 0.0f;
    InvokeExact(kScrollWheelId, ACTION_SCROLL_DOWN);
  }
}

#pragma once
// Routes key, mouse-button and scroll events to the button handlers that
// menus, tools and projects register with an action mask.
//
// Button ids: the engine key code for keys, the button number for mouse
// buttons (0 left, 1 right, 2 middle, -1 other) and kScrollWheelId for the
// wheel. Action bits: 1 pressed, 2 released, 4 repeated, 8 scrolled up,
// 16 scrolled down. Engine thread only; not re-entrant.

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventListener.h"

class ButtonHandler {
 public:
  explicit ButtonHandler(int32_t actionMask) : m_actionMask(actionMask) {}
  virtual ~ButtonHandler() = default;
  virtual void Invoke() = 0;
  int32_t GetActionMask() const { return m_actionMask; }
  // The object whose function the handler calls; null when it has none.
  virtual const void* GetOwnerObject() const { return nullptr; }
  // A disabled handler is skipped (its owner is paused).
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }
  // Removed while a dispatch was running: skipped, deleted when it ends.
  bool IsRetired() const { return m_retired; }
  void Retire() { m_retired = true; }

 private:
  int32_t m_actionMask;
  bool m_enabled = true;
  bool m_retired = false;
};

// The usual handler: calls a member function of its owner.
template <class Owner>
class MemberButtonHandler : public ButtonHandler {
 public:
  MemberButtonHandler(int32_t actionMask, Owner* owner, void (Owner::*function)())
      : ButtonHandler(actionMask), m_owner(owner), m_function(function) {}
  void Invoke() override { (m_owner->*m_function)(); }
  Owner* GetOwner() const { return m_owner; }
  const void* GetOwnerObject() const override { return m_owner; }

 private:
  Owner* m_owner;
  void (Owner::*m_function)();
};

class InputManager : public SB::EventListener<SB::BasicEvents::OnKeyEvent>,
                     public SB::EventListener<SB::BasicEvents::OnMouseButtonEvent>,
                     public SB::EventListener<SB::BasicEvents::OnScrollEvent> {
 public:
  static constexpr int32_t kScrollWheelId = 79;
  enum Action : int32_t {
    ACTION_PRESSED = 1,
    ACTION_RELEASED = 2,
    ACTION_REPEATED = 4,
    ACTION_SCROLL_UP = 8,
    ACTION_SCROLL_DOWN = 16,
  };

  InputManager() = default;
  // Deletes every handler, then leaves the scroll, mouse-button and key channels.
  ~InputManager() override;

  // Appends the handler to the list of the id; the manager owns it from now on.
  void AddButtonHandler(int32_t id, ButtonHandler* handler);
  void HandleButton(int32_t id, int32_t action);
  // Deletes every handler of the owner, on every button; the other handlers
  // keep their order. A handler removed while handlers are being invoked
  // (a handler removing its own owner's) is taken out at once and deleted
  // when the invocation ends. Inline: projects call it from their destructor.
  void RemoveButtonHandlers(const void* owner) {
    if (owner == nullptr) return;
    for (auto& entry : m_handlers) {
      std::list<ButtonHandler*>& handlers = entry.second;
      for (auto it = handlers.begin(); it != handlers.end();) {
        if ((*it)->GetOwnerObject() == owner) {
          if (m_invoking > 0) {
            (*it)->Retire();
            m_retired.push_back(*it);
          } else {
            delete *it;
          }
          it = handlers.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  void RemoveHandlers(const void* owner) { RemoveButtonHandlers(owner); }
  // Disables (paused) or enables again every handler of the owner; the
  // handlers of other owners are untouched.
  void SetHandlersPaused(const void* owner, bool paused) {
    if (owner == nullptr) return;
    for (auto& entry : m_handlers)
      for (ButtonHandler* handler : entry.second)
        if (handler->GetOwnerObject() == owner) handler->SetEnabled(!paused);
  }
  // How many handlers of the owner are registered (on every button).
  size_t CountHandlers(const void* owner) const {
    size_t count = 0;
    for (const auto& entry : m_handlers)
      for (const ButtonHandler* handler : entry.second)
        if (handler->GetOwnerObject() == owner) ++count;
    return count;
  }
  void OnEvent(const SB::BasicEvents::OnKeyEvent& event) override;
  void OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
  void OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

  float GetScrollAccumulator() const { return m_scrollAccumulator; }

 private:
  void InvokeExact(int32_t id, int32_t mask);

  std::map<int32_t, std::list<ButtonHandler*>> m_handlers;
  std::vector<ButtonHandler*> m_pending;
  // Invocations running (a handler may make another), and the handlers
  // removed meanwhile.
  int m_invoking = 0;
  std::vector<ButtonHandler*> m_retired;
  void Invoke(std::vector<ButtonHandler*>& selected);
  float m_scrollAccumulator = 0.0f;
};

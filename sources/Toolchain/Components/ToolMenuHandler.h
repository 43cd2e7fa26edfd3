#pragma once
// The component that owns a tool's own menu, shown in the hand's tool menu
// while the tool is in that hand.

#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"
#include "Toolchain/Tool.h"

class GUIWidget;

class ToolMenuHandler : public ToolComponent {
 public:
  // The kind's index in a tool's component vector (taken once, thread-safe).
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  ToolMenuHandler() : ToolComponent(GetTypeID()) {}
  // The menu widget; the handler keeps it (the menu machine only hangs it
  // into the tool menu and takes it out again).
  virtual GUIWidget* GetMenuWidget() const { return nullptr; }
  // The two listeners of the menu's actions and presses (null: none); the
  // machine registers them with the tool menu's mask while the tool is in
  // a hand.
  virtual SB::EventListener<SB::BasicEvents::GUIAction>* GetActionListener() { return nullptr; }
  virtual SB::EventListener<SB::BasicEvents::GUIPress>* GetPressListener() { return nullptr; }
  // Whether the listeners also want the wrist menu's and the main menu's
  // events.
  virtual bool WantsWristMenuEvents() const { return false; }
  virtual bool WantsMainMenuEvents() const { return false; }
  // The project changed: the menu shows the new one.
  virtual void OnProjectReload() {}
  // Set while the tool is not in a hand.
  bool GetIsDetached() const { return m_detached; }
  void SetIsDetached(bool detached) { m_detached = detached; }
  bool GetSecondState() const { return m_secondState; }
  void SetSecondState(bool state) { m_secondState = state; }

 private:
  bool m_detached = true;
  bool m_secondState = false;
};

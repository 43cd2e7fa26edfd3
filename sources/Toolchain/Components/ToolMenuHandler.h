#pragma once
// The component that owns a tool's own menu, shown in the hand's tool menu
// while the tool is in that hand.

#include "Toolchain/Tool.h"

class GUIWidget;

class ToolMenuHandler : public ToolComponent {
 public:
  // The kind's index in a tool's component vector (taken once, thread-safe).
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The menu widget; the handler keeps it (the menu machine only hangs it
  // into the tool menu and takes it out again).
  virtual GUIWidget* GetMenuWidget() const { return nullptr; }
  // Set while the tool is not in a hand.
  bool GetIsDetached() const { return m_detached; }
  void SetIsDetached(bool detached) { m_detached = detached; }
  bool GetSecondState() const { return m_secondState; }
  void SetSecondState(bool state) { m_secondState = state; }

 private:
  bool m_detached = true;
  bool m_secondState = false;
};

#pragma once
// The empty state at the bottom of the stack: no page, no document, no
// receiver. With it in front the menu button opens the main menu.

#include "MenuStates/IState.h"

class BaseMenuState : public IState {
 public:
  explicit BaseMenuState(MenuStateMachine* owner) : IState(owner) {}
  void Build() override {}
  // Places the display in front of the viewer again, unless in demo mode.
  void Close() override;
  MenuID GetMenuID() const override { return MENU_NONE; }
};

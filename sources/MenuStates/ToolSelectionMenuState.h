#pragma once
// The page that hands a tool to a hand: every tool as a button, eight to a
// row; the pressing pointer's hand gets the tool. The hands' tools are
// marked, the tools that cannot be used now are grey (yet pressable).

#include <functional>

#include "MenuStates/IState.h"

class ToolSelectionMenuState : public MenuState {
 public:
  explicit ToolSelectionMenuState(MenuStateMachine* owner);
  void Build() override;
  void Update(float dt) override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_TOOL_SELECTION; }
  // The restricted names again, and the buttons' base colours with them.
  void OnToolsChanged() override;
  GUIWidget* GetToolList() const { return m_toolList; }

 private:
  void BuildButtons();

  GUIWidget* m_toolList = nullptr;
  std::function<void(GUIWidget*)> m_buttonTint;
};

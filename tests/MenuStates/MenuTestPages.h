#pragma once
// Test pages for the menu tests: a state of any id with a small document of
// two buttons and a key handler of its own, counting what happens to it.

#include <memory>
#include <string>
#include <vector>

#include "Core/InputManager.h"
#include "MenuStates/IState.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBGUI/GUILoader.h"

struct PageCounts {
  int id = 0;
  int built = 0, hidden = 0, shown = 0, popped = 0, deleted = 0;
  int keys = 0, clicks = 0, updates = 0, closes = 0;
};

// Every page made since the last Clear, in the order made; kept after the
// pages are deleted.
inline std::vector<std::unique_ptr<PageCounts>>& Pages() {
  static std::vector<std::unique_ptr<PageCounts>> pages;
  return pages;
}

// The engine key code of K (the page's own key).
constexpr int kPageKey = 20;

inline const char* kTestPageDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<document>
  <body name="testPage" class="Static">
    <proxy shader="GUIQuad" color="$Background"/>
    <element name="PageButton" class="Button" action="page_click">
      <proxy shader="GUIButton" color="$Button" radius="8"/>
      <position left.abs="0.2" top.abs="0.2" width.abs="0.5" height.abs="0.3"/>
    </element>
    <element name="UnknownButton" class="Button" action="no_such_page_action">
      <proxy shader="GUIButton" color="$Button" radius="8"/>
      <position left.abs="0.2" top.abs="0.8" width.abs="0.5" height.abs="0.3"/>
    </element>
  </body>
</document>
)";

template <int Id>
class TestPage : public MenuState {
 public:
  explicit TestPage(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {
    Pages().push_back(std::make_unique<PageCounts>());
    m_counts = Pages().back().get();
    m_counts->id = Id;
  }
  ~TestPage() override { ++m_counts->deleted; }
  void Build() override {
    ++m_counts->built;
    m_root = GUILoader::GetInstance().LoadDOC("MenuTestPage.xml");
    m_actions.Add("page_click", [this](const SB::BasicEvents::GUIAction&) { ++m_counts->clicks; });
    ListenForActions();
    GetInputManager()->AddButtonHandler(
        kPageKey,
        new MemberButtonHandler<TestPage>(InputManager::ACTION_RELEASED, this, &TestPage::OnKey));
  }
  void Hide() override {
    ++m_counts->hidden;
    MenuState::Hide();
  }
  void Show() override {
    ++m_counts->shown;
    MenuState::Show();
  }
  void OnPop() override { ++m_counts->popped; }
  void Update(float) override { ++m_counts->updates; }
  void Close() override { ++m_counts->closes; }
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return static_cast<MenuID>(Id); }
  PageCounts* Counts() const { return m_counts; }

 private:
  void OnKey() { ++m_counts->keys; }
  PageCounts* m_counts;
};

// Registers the test pages as the pages the machine opens by kind.
inline void RegisterTestPages(MenuStateMachine* menus) {
  menus->SetStateFactory(IState::MENU_MAIN, [](MenuStateMachine* m) { return new TestPage<1>(m); });
  menus->SetStateFactory(IState::MENU_CONFIG,
                         [](MenuStateMachine* m) { return new TestPage<2>(m); });
  menus->SetStateFactory(IState::MENU_DENSE_VOXEL_ACTION,
                         [](MenuStateMachine* m) { return new TestPage<3>(m); });
  menus->SetStateFactory(IState::MENU_HELP, [](MenuStateMachine* m) { return new TestPage<6>(m); });
  menus->SetStateFactory(IState::MENU_TOOL_SELECTION,
                         [](MenuStateMachine* m) { return new TestPage<8>(m); });
}

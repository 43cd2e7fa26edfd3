// Each command through the channel in a running engine: confetti, login,
// close and shut down, refresh, the message, presentations and recording.
#include <fstream>

#include "Core/CSharpCallback.h"
#include "Core/HUD.h"
#include "DataLibraries/PresentationLibrary.h"
#include "MenuStates/IState.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationFixtures.h"
#include "Narration/NarrationPlayer.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationFile.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "cards/CardManager.h"
#include "support/ServerProcess.h"
#include "EngineFixture.h"

namespace {


using IPCTest::kEnd;
using IPCTest::Reply;
using Lines = std::vector<std::string>;

class CountingCallback : public CSharpCallback {
 public:
  explicit CountingCallback(std::function<void()> onCall = {}) : m_onCall(std::move(onCall)) {}
  void PerformVoidCallback() override {
    ++calls;
    if (m_onCall) m_onCall();
  }
  void PerformVoidCallbackStringArg(const std::string&) override { ++calls; }
  void PerformVoidCallbackIntArg(int) override { ++calls; }
  void PerformVoidCallbackFloatArg(float) override { ++calls; }
  void CancelCallback() override {}
  int calls = 0;

 private:
  std::function<void()> m_onCall;
};

class Commands : public IPCTest::Engine {};

TEST_F(Commands, ConfettiShootsTheLimitedCountOrRefusesTheField) {
  struct Case {
    std::string text;
    int bursts;  // -1: refused
  };
  const Case cases[] = {{"75", 50}, {"0", 1}, {"3\tignored", 3}, {"-1", -1}, {"1a", -1}, {"", -1}};
  ConfettiManager* confetti = m_core->GetConfettiManager();
  for (const Case& c : cases) {
    const size_t before = confetti->GetBurstCount();
    const Lines got = Send(7, c.text);
    if (c.bursts < 0) {
      EXPECT_EQ(got, (Lines{Reply("Invalid argument for shooting confetti."), kEnd})) << c.text;
      EXPECT_EQ(confetti->GetBurstCount(), before) << c.text;
    } else {
      EXPECT_EQ(got, (Lines{Reply("Shooting confetti."), kEnd})) << c.text;
      EXPECT_EQ(confetti->GetBurstCount() - before, size_t(c.bursts)) << c.text;
    }
  }
}

TEST_F(Commands, CloseReturnsToTheEmptyStateAndShutDownCallsTheHostAfterItsReply) {
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  menus->PushStateOfKind(IState::MENU_MAIN);
  EXPECT_EQ(Send(11, "ignored"), (Lines{Reply("Closed opened projects."), kEnd}));
  EXPECT_EQ(menus->GetStateCount(), 1u);
  EXPECT_TRUE(menus->IsGivenState(IState::MENU_NONE));
  EXPECT_EQ(m_core->GetProject(), nullptr);

  // The host hears of the close only once the reply is queued.
  bool repliedFirst = false;
  CountingCallback closer([&] { repliedFirst = true; });
  m_core->SetCloseVelmoraFromLayoutManagerCallback(&closer);
  EXPECT_EQ(Send(10, ""), (Lines{Reply("Velmora is shutting down."), kEnd}));
  EXPECT_EQ(closer.calls, 1);
  EXPECT_TRUE(repliedFirst);
  m_core->SetCloseVelmoraFromLayoutManagerCallback(nullptr);
  // Without a callback the request is answered all the same.
  EXPECT_EQ(Send(10, ""), (Lines{Reply("Velmora is shutting down."), kEnd}));
}

class ActionProbe : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  void OnEvent(const SB::BasicEvents::GUIAction& action) override {
    if (action.action == "mm_refresh_scroll_items") ++refreshes;
  }
  int refreshes = 0;
};

TEST_F(Commands, RefreshCallsBothListsAndTellsTheMainMenuOnlyWhenItIsInFront) {
  CountingCallback projects, presentations;
  CardManager* cards = m_core->GetCardManager();
  cards->SetRefreshProjectTreeViewCallback(&projects);
  cards->SetRefreshPresentationTreeViewCallback(&presentations);
  MenuStateMachine* menus = m_core->GetMenuStateMachine();
  ActionProbe probe;
  menus->GetEventManager()->AddListener(&probe, 1);
  struct Case {
    bool mainMenu;
    int refreshes;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    menus->Reset();
    menus->PushStateOfKind(c.mainMenu ? IState::MENU_MAIN : IState::MENU_NONE);
    if (!c.mainMenu) ASSERT_FALSE(menus->IsGivenState(IState::MENU_MAIN));
    if (c.mainMenu) ASSERT_TRUE(menus->IsGivenState(IState::MENU_MAIN));
    const int before = projects.calls;
    probe.refreshes = 0;
    EXPECT_EQ(Send(4, ""), (Lines{Reply("Refreshed project and presentation list."), kEnd}));
    EXPECT_EQ(projects.calls, before + 1);
    EXPECT_EQ(presentations.calls, before + 1);
    EXPECT_EQ(probe.refreshes, c.refreshes) << c.mainMenu;
  }
  cards->SetRefreshProjectTreeViewCallback(nullptr);
  cards->SetRefreshPresentationTreeViewCallback(nullptr);
}

}  // namespace

// The menu stack and the machine's actions in a running application (Xvfb):
// push, pop and reset with their pausing and deferred deletion, the menu
// button on the real Control keys, what goes to a session, the actions of
// the machine's own menus, the tool list and the bad input.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <list>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "Core/Core.h"
#include "Core/InputManager.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestPages.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBVR/IVR.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/GrabComponent.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "Narration/NarrationFixtures.h"

using SB::BasicEvents::GUIAction;

namespace {

// Fixture for tests that share one running application. The rig starts once for the suite, so
// whatever a test leaves behind (client state, settings, menus) is still there for the next one;
// SetUp returns the parts it knows to a fixed start, and a test that changes a setting puts it
// back itself. Results can be checked right after a dispatch, because publishing an action calls
// its receivers before it returns.
class MenuStack : public ::testing::Test {
 protected:
  // A failed start returns before any page is registered. It is not reported here: SetUp asks the
  // rig again and skips the test instead of failing it.
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    MenuTestRig::WriteDocument("MenuTestPage.xml", kTestPageDocument);
    RegisterTestPages(MenuTestRig::Menus());
  }
  static void TearDownTestSuite() { MenuTestRig::Stop(); }

  // The skip leaves SetUp before the pointers are filled, and GoogleTest still calls TearDown
  // after a skipped SetUp, which is why TearDown repeats the IsRunning check before it uses core
  // or client.
  void SetUp() override {
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    display = MenuTestRig::Display();
    client = core->GetMultiplayerClient();
    // The client goes offline before the menus are reset, so the reset is not published to a
    // session a previous test had set up.
    client->SetState(MultiplayerClient::Offline);
    client->SetUserId(-1);
    client->SetPresenterId(-1);
    core->GetWorldState()->Reset();
    core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
    core->GetPresentationManager()->StopPlaying();
    core->GetLearningModuleState()->Stop();
    // ResetMenus leaves one state on the stack, the base state with id 0, so depths in the tests
    // count from 1. The page records are cleared after it, so pages that the reset removes do not
    // show up among those of the new test.
    MenuTestRig::ResetMenus();
    Pages().clear();
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    // Tests hand their project to the core and keep no pointer to it, so this call is what takes
    // it out again before the menus go back to the base state.
    core->SetProject(nullptr);
    client->SetState(MultiplayerClient::Offline);
    MenuTestRig::ResetMenus();
    Pages().clear();
  }

  // An action of one of the machine's menus (the navigation bar's bit by
  // default), published as its widget would.
  void Send(const std::string& name, std::uint64_t mask = 2, int pointer = 0,
            const std::string& argument = "") {
    // The mask has one bit for each view the action is sent to: 2 is bit 1, 128 is bit 7, 1024 is
    // bit 10, 2048 is bit 11. A receiver hears the action when its own mask shares a bit with it.
    GUIAction action;
    action.action = name;
    action.argument = argument;
    action.pointer = pointer;
    // Held true for everything sent through here. The slider test needs the false that ends a
    // drag, so it builds its own action.
    action.active = true;
    core->GetEventManager()->GetChannel<GUIAction>().Dispatch(action, mask);
  }
  int FrontId() const { return menus->GetFrontState()->GetMenuID(); }
  GUIWidget* FrontRoot() const { return menus->GetFrontState()->GetRoot(); }
  // Reads the shared record rather than the machine's own flag, so it shows what other users would
  // see. With user 3 and bits 0x8 the shift gives 1; with bits 0x4 it gives 0. The relay has to
  // run first, or the record may still hold the value from before the last change.
  bool AreMenusOpenBit(int user) const {
    MenuTestRig::Relay();
    const auto bits =
        core->GetWorldState()->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreMenusOpen);
    return (bits >> user) & 1u;
  }
  uint16_t NarrationMenuState() const {
    MenuTestRig::Relay();
    return core->GetWorldState()->GetRecordValue<uint16_t>(
        StateSync::RecordOffset::NarrationMenuState);
  }

  // Borrowed from the rig and filled by SetUp for each test; the fixture frees none of them.
  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  MultiplayerClient* client = nullptr;
};

// ---------------------------------------------------------------------------
// The stack.

TEST_F(MenuStack, PushAndPopLogTheSizePauseTheOldFrontAndDeleteInTheNextTick) {
  // Reset, unlike the rig's ResetMenus, leaves no base state behind, so the first push really
  // meets an empty stack and logs size 0.
  menus->Reset();
  // The sizes go to the log, never to standard output.
  static std::string s_log;
  // The logging lambda captures nothing and so writes to a static. That string outlives the test
  // body, and a repeated run in the same process would otherwise start with the old lines.
  s_log.clear();
  // Kept so that the application's own logger can be put back as soon as the pop is done, before
  // the results are checked.
  const LogFunc previous = GetLoggingFunc();
  SetLoggingFunc([](const char* format, va_list args) {
    char line[256];
    // vsnprintf cuts a message at 255 characters and ends it with a null, so a long one loses its
    // tail, including its newline, and then runs into the next line.
    std::vsnprintf(line, sizeof line, format, args);
    s_log += line;
  });
  // The log lines of the stack alone (the pages' documents are read too).
  const auto stackLines = [] {
    std::string kept, line;
    // The text is cut at newlines rather than by call, so a line logged in several pieces is still
    // judged whole. Text after the last newline is dropped.
    for (char c : s_log) {
      line += c;
      if (c != '\n') continue;
      if (line.find("State: ") != std::string::npos) kept += line;
      line.clear();
    }
    return kept;
  };
  testing::internal::CaptureStdout();
  auto* first = menus->PushState<TestPage<1>>();
  auto* second = menus->PushState<TestPage<6>>();
  // The counters are fetched while both pages exist. They outlive their page, which is what lets
  // b->deleted be read after the page itself is gone.
  PageCounts* a = first->Counts();
  PageCounts* b = second->Counts();
  // Pushing onto the empty stack paused nothing.
  EXPECT_EQ(a->hidden, 1);
  EXPECT_EQ(b->hidden, 0);
  EXPECT_TRUE(a->built == 1 && b->built == 1);
  EXPECT_TRUE(first->IsDisabled());
  menus->PopState();
  SetLoggingFunc(previous);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The logged number is the size before the change: two pushes on an empty stack log 0 and 1, and
  // the pop of the second page logs 2.
  EXPECT_EQ(stackLines(), "I: PushState: 0\nI: PushState: 1\nI: PopState: 2\n");
  EXPECT_EQ(b->popped, 1);
  EXPECT_EQ(a->shown, 1);
  EXPECT_FALSE(first->IsDisabled());
  EXPECT_EQ(FrontId(), 1);
  // Still allocated until the tick.
  EXPECT_FALSE(menus->IsDeleteComplete());
  EXPECT_EQ(b->deleted, 0);
  // One frame frees the popped page and updates the front one. The second page was popped before
  // any frame ran, so its update count has to stay 0.
  MenuTestRig::Step();
  EXPECT_EQ(b->deleted, 1);
  EXPECT_TRUE(menus->IsDeleteComplete());
  // Only the front state is updated (the frame ticks the machine).
  EXPECT_GE(a->updates, 1);
  EXPECT_EQ(b->updates, 0);
}

TEST_F(MenuStack, APausedPageNeitherAnswersClicksNorItsKeysUntilThePop) {
  // Both pages count their own clicks and keys. The lower page should go 1, 1, 2 over the three
  // rounds and the upper one 0, 1, 1, so a page that answers out of turn shows up as one count too
  // many.
  auto* lower = menus->PushState<TestPage<1>>();
  PageCounts* low = lower->Counts();
  ASSERT_TRUE(MenuTestRig::Click(FrontRoot(), 0, "PageButton"));
  MenuTestRig::Key(GLFW_KEY_K);
  EXPECT_EQ(low->clicks, 1);
  EXPECT_EQ(low->keys, 1);

  auto* upper = menus->PushState<TestPage<6>>();
  PageCounts* up = upper->Counts();
  // The same place on both pages: only the front page's button answers.
  ASSERT_TRUE(MenuTestRig::Click(FrontRoot(), 0, "PageButton"));
  MenuTestRig::Key(GLFW_KEY_K);
  EXPECT_EQ(low->clicks, 1);
  EXPECT_EQ(low->keys, 1);
  EXPECT_EQ(up->clicks, 1);
  EXPECT_EQ(up->keys, 1);

  menus->PopState();
  // Popped but not yet deleted: its receiver and keys are gone already.
  ASSERT_TRUE(MenuTestRig::Click(FrontRoot(), 0, "PageButton"));
  MenuTestRig::Key(GLFW_KEY_K);
  EXPECT_EQ(up->clicks, 1);
  EXPECT_EQ(up->keys, 1);
  EXPECT_EQ(low->clicks, 2);
  EXPECT_EQ(low->keys, 2);
}

TEST_F(MenuStack, HideThenShowLeavesTheTreeRegisteredOnceWithTheStateMask) {
  auto* page = menus->PushState<TestPage<1>>();
  auto* button = dynamic_cast<Button*>(page->GetRoot()->FindChild("PageButton"));
  ASSERT_NE(button, nullptr);
  auto& channel = core->GetEventManager()->GetChannel<GUIPointerButton>();
  // The baseline is taken with the page shown. Contains alone could not reveal a tree that Show
  // had added twice; the total would then be above this number.
  const size_t listeners = channel.GetListenerCount();
  page->Hide();
  EXPECT_FALSE(channel.Contains(button));
  EXPECT_EQ(channel.GetListenerCount(), listeners - 2);  // both buttons
  page->Show();
  EXPECT_TRUE(channel.Contains(button));
  EXPECT_EQ(channel.GetListenerCount(), listeners);
  // Registering again must keep the mask the state gave its tree. A button that came back with
  // another mask would hear pointer events meant for other views.
  EXPECT_EQ(button->GetEventMask(), 1u);
}

TEST_F(MenuStack, ResetDeletesAtOnceAndAKeyDuringItFindsNoState) {
  // A page that, while it leaves the stack, presses the menu button and
  // publishes an action: neither may reach a half-deleted state.
  struct NoisyPage : TestPage<1> {
    using TestPage<1>::TestPage;
    // The base class runs first so that the pop is counted, then the noise starts while Reset is
    // still taking states off. The mask sets the lower 63 bits, so the action is offered to
    // receivers on any of those views, including states that are still on the stack or already
    // leaving it.
    void OnPop() override {
      TestPage<1>::OnPop();
      GetOwner()->OnMenuButton();
      GUIAction action;
      action.action = "page_click";
      GetEventManager()->GetChannel<GUIAction>().Dispatch(action, 0x7FFFFFFFFFFFFFFFull);
    }
  };
  menus->PushState<TestPage<7>>();
  menus->PushState<NoisyPage>();
  menus->PushState<NoisyPage>();
  // Three pages have been made at this point. The count is kept because a page pushed by the menu
  // button during Reset would add a fourth record.
  const size_t made = Pages().size();
  testing::internal::CaptureStdout();
  menus->Reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(menus->GetStateCount(), 0u);
  // No frame has run since Reset, so a count of 1 shows that the deletion was not left to the next
  // tick, and that no state was deleted twice.
  for (size_t i = 0; i < made; ++i) EXPECT_EQ(Pages()[i]->deleted, 1) << i;
  EXPECT_EQ(Pages().size(), made);  // the menu button pushed nothing
  EXPECT_GE(MenuTestRig::CountLog("ignored while the menus are reset"), 1);
  // Reset leaves the stack empty, where GetFrontState returns null. The base state goes back so
  // that the application has a front state again.
  menus->PushState<BaseMenuState>();
}

TEST_F(MenuStack, EmptyStackQueriesAnswerWithoutTouchingMemory) {
  menus->Reset();
  // MENU_NONE is the id of the base state, so an empty stack must not be mistaken for one that has
  // the base state in front.
  EXPECT_FALSE(menus->IsGivenState(IState::MENU_NONE));
  EXPECT_EQ(menus->GetFrontState(), nullptr);
  menus->PopState();
  EXPECT_GE(MenuTestRig::CountLog("GetFrontState on an empty stack"), 1);
  EXPECT_GE(MenuTestRig::CountLog("PopState on an empty stack"), 1);
  menus->PushState<BaseMenuState>();
}

// ---------------------------------------------------------------------------
// The menu button.

TEST_F(MenuStack, TheControlKeysToggleTheMenusAndOpenThePageOfTheFront) {
  // Connected as user 3, so that opening and closing the menus shows in bit 3 of the shared
  // record.
  client->SetState(MultiplayerClient::Connected);
  client->SetUserId(3);
  // Which page the button opens depends on the front: over the base state it pushes page 1, over
  // page 7 it pushes page 3, and page 6 stays in front with nothing pushed.
  struct Row {
    int front;
    int glfwKey;
    int pushed;  // the front afterwards
  } rows[] = {
      {0, GLFW_KEY_LEFT_CONTROL, 1},
      {7, GLFW_KEY_RIGHT_CONTROL, 3},
      {6, GLFW_KEY_LEFT_CONTROL, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.front);
    MenuTestRig::ResetMenus();
    if (row.front == 7) menus->PushState<TestPage<7>>();
    if (row.front == 6) menus->PushState<TestPage<6>>();
    // Measured after the row's own page is pushed. Over page 7 the depth goes from 2 to 3, over
    // page 6 it stays 2, and over the base state it goes from 1 to 2.
    const size_t depth = menus->GetStateCount();
    MenuTestRig::Key(row.glfwKey);
    EXPECT_TRUE(menus->IsMenuOpen());
    EXPECT_TRUE(AreMenusOpenBit(3));
    EXPECT_EQ(FrontId(), row.pushed);
    EXPECT_EQ(menus->GetStateCount(), depth + (row.front == 6 ? 0 : 1));
    // View 8 holds the tool list, which has to stay closed until a tool drop-down asks for it.
    EXPECT_FALSE(display->IsViewVisible(8));
    // Pressing the key (not releasing it) does nothing; the release closes.
    MenuTestRig::KeyAction(row.glfwKey, GLFW_PRESS);
    EXPECT_TRUE(menus->IsMenuOpen());
    MenuTestRig::KeyAction(row.glfwKey, GLFW_RELEASE);
    EXPECT_FALSE(menus->IsMenuOpen());
    EXPECT_FALSE(AreMenusOpenBit(3));
  }
}

TEST_F(MenuStack, InDemoModeTheMenuButtonWorksAndDemoModeStaysOn) {
  // Set before the callback is installed, so this change is not counted among the two that the
  // button is expected to cause.
  ConfigManager::SetBoolVariable("demoMode", true);
  int changes = 0;
  ConfigManager::SetVariableChangedCallback([&changes] { ++changes; });
  MenuTestRig::Key(GLFW_KEY_RIGHT_CONTROL);
  // The callback refers to a local counter, so it has to be removed before the test ends; later
  // changes to settings would otherwise write to a dead variable.
  ConfigManager::SetVariableChangedCallback(nullptr);
  EXPECT_TRUE(menus->IsMenuOpen());
  EXPECT_EQ(FrontId(), 1);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
  // Off and on again, each saved and announced.
  EXPECT_EQ(changes, 2);
  const std::string file =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  // The value is read back from the file by another program, which shows that the setting was
  // saved and not just held in memory. The query matches on the name attribute and ignores the
  // element's tag. If xmllint is not installed the output is empty and the comparison below fails.
  const std::string command =
      "xmllint --xpath 'string(//*[@name=\"demoMode\"]/@value)' '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char value[64] = {0};
  // One byte is left free, so the buffer stays null-terminated. The newline in the expected text
  // is the one xmllint prints after its result.
  const size_t read = fread(value, 1, sizeof(value) - 1, pipe);
  pclose(pipe);
  // The settings file spells booleans "True" and "False".
  EXPECT_EQ(std::string(value, read), "True\n");
  ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(MenuStack, ADisabledMenuButtonDoesNothing) {
  menus->SetMenuButtonEnabled(false);
  MenuTestRig::Key(GLFW_KEY_LEFT_CONTROL);
  // Called directly as well as through the key, so the test also covers callers that do not come
  // from the keyboard.
  menus->OnMenuButton();
  EXPECT_FALSE(menus->IsMenuOpen());
  EXPECT_EQ(menus->GetStateCount(), 1u);
}

// ---------------------------------------------------------------------------
// The session.

TEST_F(MenuStack, TheFrontMenuGoesToTheSessionOnlyFromThePresenterOrARecording) {
  // A connected user publishes only as the presenter: user 2 with presenter 2 does, user 2 with
  // presenter 5 does not. While recording, the presenter does not matter. In the other states
  // nothing is written, even though user and presenter match.
  struct Row {
    int clientState;
    int user, presenter;
    uint16_t published;  // NarrationMenuState after pushing a main menu
  } rows[] = {
      {MultiplayerClient::Connected, 2, 2, 0x0201},  {MultiplayerClient::Connected, 2, 5, 0},
      {MultiplayerClient::Recording, 2, -1, 0x0001}, {MultiplayerClient::Offline, 2, 2, 0},
      {MultiplayerClient::Initialised, 2, 2, 0},     {MultiplayerClient::Paused, 2, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.clientState * 100 + row.presenter);
    MenuTestRig::ResetMenus();
    // The record is cleared after the menus are reset and before the client gets its state, so a
    // value found after the push can only come from that push.
    core->GetWorldState()->Reset();
    client->SetState(row.clientState);
    client->SetUserId(row.user);
    client->SetPresenterId(row.presenter);
    menus->PushState<TestPage<1>>();
    EXPECT_EQ(NarrationMenuState(), row.published);
    // Back offline before the next row resets the menus, so that reset is not published under this
    // row's client state.
    client->SetState(MultiplayerClient::Offline);
  }
}

TEST_F(MenuStack, CloseProjectInALiveSessionOnlyPublishesThatNoProjectIsOpen) {
  core->SetProject(new VoxelProject(core, false));
  menus->PushState<TestPage<7>>();
  menus->PushState<TestPage<3>>();
  client->SetState(MultiplayerClient::Connected);
  // A real name is set first, so the "\n" found afterwards, which stands for no open project, must
  // come from CloseProject.
  client->UpdateOpenedProject("brain");
  menus->CloseProject();
  EXPECT_EQ(client->GetOpenedProject(), "\n");
  EXPECT_EQ(client->GetAttachedProject(), "\n");
  // The stack is left alone in a live session: base state, page 7 and page 3 are still there.
  EXPECT_EQ(menus->GetStateCount(), 3u);
  EXPECT_EQ(FrontId(), 3);

  // Alone: back to the bottom state and the main menu above it.
  client->SetState(MultiplayerClient::Offline);
  // The name is set again because offline it must survive: finding "brain" after the second
  // CloseProject shows that this path publishes nothing.
  client->UpdateOpenedProject("brain");
  NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "tour", 60.0);
  // A playing narration is needed here, since the Idle check below would also hold if none had
  // been started.
  ASSERT_TRUE(core->GetNarrationPlayer()->Play("tour"));
  menus->CloseProject();
  EXPECT_EQ(client->GetOpenedProject(), "brain");
  EXPECT_EQ(core->GetNarrationPlayer()->GetState(), NarrationPlayer::Idle);
  EXPECT_EQ(menus->GetStateCount(), 2u);
  EXPECT_EQ(FrontId(), 1);
  EXPECT_TRUE(display->IsViewVisible(0));
}

// ---------------------------------------------------------------------------
// The machine's actions.

TEST_F(MenuStack, NavigationActionsChangeTheStackFromEachFront) {
  // An action whose page is already in front leaves the stack alone and toggles view 0. Otherwise
  // the front page gives way to the new one, while page 7 stays below: "projects" over {7, 3}
  // drops 3 and pushes 1, which makes base, 7, 1 and a depth of 3. "tools" over {7} drops nothing
  // and also ends at 3.
  struct Row {
    const char* action;
    bool project;
    std::vector<int> before;  // above the base state
    int front;                // afterwards
    size_t depth;             // afterwards, base included
    bool toggles;             // only view 0 toggles
  } rows[] = {
      {"projects", false, {}, 1, 2, false},
      {"projects", false, {1}, 1, 2, true},
      {"projects", true, {7, 3}, 1, 3, false},
      {"tutorials", true, {7, 3}, 6, 3, false},
      {"tutorials", false, {6}, 6, 2, true},
      {"settings", false, {1}, 2, 2, false},
      {"tools", true, {7}, 8, 3, false},
      {"image_settings", false, {}, 0, 1, false},  // no project: nothing
      {"image_settings", true, {7, 3}, 3, 3, true},
      {"image_settings", true, {7, 6}, 3, 3, false},
      // No project viewer on the stack: the pops stop at the base state.
      {"image_settings", true, {6}, 3, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.action) + " " + std::to_string(row.before.size()));
    MenuTestRig::ResetMenus();
    core->SetProject(row.project ? new VoxelProject(core, false) : nullptr);
    // The page id is a template argument and must be known at compile time, so the ids of the row
    // are matched one by one.
    for (int id : row.before) {
      if (id == 1) menus->PushState<TestPage<1>>();
      if (id == 3) menus->PushState<TestPage<3>>();
      if (id == 6) menus->PushState<TestPage<6>>();
      if (id == 7) menus->PushState<TestPage<7>>();
    }
    // View 0 starts visible in each row, so a toggle shows as hidden after the first send and
    // visible after the second.
    display->SetViewVisible(0, true);
    Send(row.action);
    EXPECT_EQ(FrontId(), row.front);
    EXPECT_EQ(menus->GetStateCount(), row.depth);
    EXPECT_EQ(display->IsViewVisible(0), !row.toggles);
    if (row.toggles) {
      Send(row.action);
      EXPECT_TRUE(display->IsViewVisible(0));
      EXPECT_EQ(menus->GetStateCount(), row.depth);
    }
  }
}

TEST_F(MenuStack, APromptOptionRunsItsCallbackAtTheNextTaskManagerUpdate) {
  int runs = 0;
  // The index matches the digit at the end of the action name: promptOption2 runs the callback set
  // for 2.
  menus->SetPromptOptionCallback(2, [this, &runs] {
    ++runs;
    // Inside the callback the dispatch is over: popping is allowed here.
    menus->PopState();
  });
  menus->PushState<TestPage<6>>();
  display->SetViewVisible(7, true);
  Send("promptOption2", 128);
  // Sending hides the prompt at once but merely queues the callback. It pops a state, and doing
  // that during the dispatch could remove a receiver that the channel is still calling.
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(display->IsViewVisible(7));
  EXPECT_EQ(menus->GetStateCount(), 2u);
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(menus->GetStateCount(), 1u);
  // A second update shows that the queued call was used up by the first one.
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(runs, 1);
  // An option without a callback only hides the prompt.
  display->SetViewVisible(7, true);
  Send("promptOption1", 128);
  EXPECT_FALSE(display->IsViewVisible(7));
}

TEST_F(MenuStack, TheExitPromptOffersCancelAndExitThatClosesTheProject) {
  Send("exit_project");  // no project: nothing
  core->SetProject(new VoxelProject(core, false));
  menus->PushState<TestPage<7>>();
  menus->PushState<TestPage<3>>();
  Send("exit_project");
  // Option 2 is the exit. Page 3 stays in front until the task manager runs the callback, which
  // then closes the project the way CloseProject does offline: base state plus main menu, depth 2.
  Send("promptOption2", 128);
  EXPECT_EQ(FrontId(), 3);
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(FrontId(), 1);
  EXPECT_EQ(menus->GetStateCount(), 2u);
}

TEST_F(MenuStack, MuteTwiceRestoresTheGainAndAStoredZeroComesBackAsATenth) {
  int callbacks = 0;
  core->GetNarrationPlayer()->SetVolumeCallback([&callbacks] { ++callbacks; });
  // Muting sets the gain to 0 and remembers 0.7, and the second press brings 0.7 back. The
  // callback runs for both presses, hence the count of 2.
  ConfigManager::SetFloatVariable("globalAudioGain", 0.7f);
  Send("viewer_podium_volume_button", 2048);
  EXPECT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 0.0f);
  Send("viewer_podium_volume_button", 2048);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 0.7f);
  EXPECT_EQ(callbacks, 2);

  // The slider dragged to 0 and let go: the stored gain is 0.
  GUIAction slide;
  slide.action = "viewer_podium_volume_slider_change";
  slide.x = 0.0f;
  slide.active = true;
  // While the slider is active the gain may change but the volume callback stays silent; the same
  // action with active false ends the drag and raises the count from 2 to 3.
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(slide, 2048);
  EXPECT_EQ(callbacks, 2);  // not while dragging
  slide.active = false;
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(slide, 2048);
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 0.0f);
  // The remembered gain is 0 after the drag, and restoring that would leave the sound off however
  // often the button is pressed. The machine falls back to 0.1 and stores it too.
  Send("viewer_podium_volume_button", 2048);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 0.1f);
  EXPECT_FLOAT_EQ(menus->GetStoredGain(), 0.1f);
  // The callback captures a local by reference and must not outlive the test. The gain is a shared
  // setting, so it goes back to full as well.
  core->GetNarrationPlayer()->SetVolumeCallback(nullptr);
  ConfigManager::SetFloatVariable("globalAudioGain", 1.0f);
}

TEST_F(MenuStack, PodiumButtonsActOnWhatPlays) {
  NarrationPlayer* narration = core->GetNarrationPlayer();
  LearningModuleState* module = core->GetLearningModuleState();
  PresentationManager* presentations = core->GetPresentationManager();
  // Nothing plays: nothing changes, but close still hides the podium.
  for (const char* action :
       {"viewer_podium_next", "viewer_podium_previous", "viewer_podium_play_pause"}) {
    Send(action, 2048);
    EXPECT_EQ(narration->GetState(), NarrationPlayer::Idle) << action;
  }
  // The podium is shown first so that the hidden view below is the work of the close action.
  display->SetViewVisible(6, true);
  Send("viewer_podium_close", 2048);
  EXPECT_FALSE(display->IsViewVisible(6));

  NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "tour", 60.0);
  ASSERT_TRUE(narration->Play("tour"));
  Send("viewer_podium_play_pause", 2048);
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Paused);
  Send("viewer_podium_play_pause", 2048);
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Playing);
  Send("viewer_podium_previous", 2048);  // restarts the same narration
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Playing);
  EXPECT_EQ(narration->GetPlayingNarrationName(), "tour");
  // With a single narration there is nothing to move on to, so next ends it. The player has to be
  // idle for the module checks that follow.
  Send("viewer_podium_next", 2048);
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Idle);

  // The module starts at exercise 0: two steps forward give 2, one step back gives 1. That 1 is
  // checked again once a presentation is running, to show that the presentation alone took the
  // next step, from 1 to 2.
  module->Start("anatomy", 3);
  Send("viewer_podium_next", 2048);
  Send("viewer_podium_next", 2048);
  EXPECT_EQ(module->GetCurrentExercise(), 2);
  Send("viewer_podium_previous", 2048);
  EXPECT_EQ(module->GetCurrentExercise(), 1);

  // A presentation goes first.
  presentations->SetPlayingItems(4, 1);
  Send("viewer_podium_next", 2048);
  EXPECT_EQ(presentations->GetPresentationIndex(), 2);
  EXPECT_EQ(module->GetCurrentExercise(), 1);
  NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "item", 30.0);
  ASSERT_TRUE(narration->Play("item"));
  Send("viewer_podium_close", 2048);
  EXPECT_EQ(presentations->GetState(), PresentationManager::Stopped);
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Idle);
}

TEST_F(MenuStack, MoveMenuWithoutAGrabComponentStillDragsTheHandle) {
  auto toolchain = core->GetToolchain();
  auto tool = std::make_shared<Tool>("PlainTool", 1, ToolDisplayStrings{"", "Plain", ""});
  // The factory takes two instances of a tool, one for each hand. The first is the primary hand's,
  // so the test can later compare it with the current tool and add a component to it.
  ASSERT_TRUE(toolchain->GetToolFactory()->RegisterTool(
      tool, std::make_shared<Tool>("PlainTool", 1, ToolDisplayStrings{"", "Plain", ""})));
  // The hand needs its controller before a tool goes into its slot.
  if (!toolchain->GetPrimaryController()) {
    std::list<SB::VR::IDevicePtr> devices;
    toolchain->OnControllersChanged(devices, std::make_shared<SB::VR::NullController>("left", 0),
                                    std::make_shared<SB::VR::NullController>("right", 1));
  }
  menus->SetTool(true, "PlainTool");
  ASSERT_EQ(toolchain->GetCurrentTool(true), tool);
  // A press starts the drag and the ordinary action of the same name ends it, so the two have to
  // be sent as a pair.
  SB::BasicEvents::GUIPress press;
  press.action = "move_menu";
  core->GetEventManager()->GetChannel<SB::BasicEvents::GUIPress>().Dispatch(press, 2);
  EXPECT_TRUE(display->GetHandleObject()->m_isDragged);
  Send("move_menu");
  EXPECT_FALSE(display->GetHandleObject()->m_isDragged);

  // With the component the carry record reaches it.
  auto grab = std::make_shared<GrabComponent>();
  // The component is added to the instance already in the hand, so the second press differs from
  // the first just by its presence.
  tool->SetComponent(GrabComponent::GetTypeID(), grab);
  tool->SetPose(glm::vec3(0.1f, 0.2f, 0.3f), glm::quat(1, 0, 0, 0));
  core->GetEventManager()->GetChannel<SB::BasicEvents::GUIPress>().Dispatch(press, 2);
  EXPECT_EQ(grab->GetCarried().kind, 1);
  EXPECT_EQ(grab->GetCarried().handle, display->GetHandleObject());
  // Ends the second drag, so the display's handle is not left dragged for the tests that follow.
  Send("move_menu");
}

TEST_F(MenuStack, TheSeekBarHoverFollowsTheFirstPointer) {
  // Pointer 1 enters and owns the hover. Pointer 0 leaving is ignored because it is not the owner;
  // pointer 1 leaving clears it. The mask 0x800 is the same bit 11 that the podium buttons are
  // sent on.
  SB::BasicEvents::GUIHover hover{"viewer_podium_seek", 1, true, 0.4f};
  auto& channel = core->GetEventManager()->GetChannel<SB::BasicEvents::GUIHover>();
  channel.Dispatch(hover, 0x800);
  EXPECT_TRUE(menus->GetSeekHover());
  EXPECT_EQ(menus->GetSeekHoverPointer(), 1);
  // Another pointer leaving changes nothing while the first hovers.
  channel.Dispatch(SB::BasicEvents::GUIHover{"viewer_podium_seek", 0, false, 0.1f}, 0x800);
  EXPECT_TRUE(menus->GetSeekHover());
  channel.Dispatch(SB::BasicEvents::GUIHover{"viewer_podium_seek", 1, false, 0.4f}, 0x800);
  EXPECT_FALSE(menus->GetSeekHover());
  // Other hovers and other views are not the machine's.
  channel.Dispatch(SB::BasicEvents::GUIHover{"viewer_podium_seek", 0, true, 0.1f}, 0x1);
  EXPECT_FALSE(menus->GetSeekHover());
}

TEST_F(MenuStack, BadActionsAreIgnoredWithOneWarning) {
  auto* page = menus->PushState<TestPage<1>>();
  // Unknown to the front state: one warning naming the file and line.
  ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "UnknownButton"));
  // The button was found and clicked, but the page does not know the action it publishes, so the
  // click ends in a warning and the page's click count stays 0.
  EXPECT_EQ(MenuTestRig::CountLog("Unknown event: no_such_page_action"), 1);
  const std::vector<std::string> log = MenuTestRig::Log();
  bool named = false;
  for (const std::string& line : log)
    if (line.find("Unknown event") != std::string::npos)
      named = line.find("File:") != std::string::npos &&
              line.find("MenuTestPages.h") != std::string::npos &&
              line.find("\nline:") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(page->Counts()->clicks, 0);

  // Unknown to the machine: the machine says nothing; the front page, which
  // hears every view, warns once.
  MenuTestRig::ClearLog();
  Send("no_such_machine_action");
  EXPECT_EQ(MenuTestRig::CountLog("Menu machine"), 0);
  EXPECT_EQ(MenuTestRig::CountLog("no_such_machine_action"), 1);

  // A pointer outside 0-1 or an empty name: a warning, nothing done.
  MenuTestRig::ClearLog();
  // Mask 1 reaches the page alone, while mask 2 reaches the machine and the front page. That is
  // why the empty name gives two warnings, one from each receiver, and the bad pointer on mask 1
  // gives one.
  Send("page_click", 1, 2);
  Send("projects", 2, -1);
  Send("", 2);
  EXPECT_EQ(page->Counts()->clicks, 0);
  EXPECT_EQ(menus->GetStateCount(), 2u);
  // Once per receiver asked: the page for its view, machine and page for
  // the navigation bar's.
  EXPECT_EQ(MenuTestRig::CountLog("Menu state: action \"page_click\" from pointer 2"), 1);
  EXPECT_EQ(MenuTestRig::CountLog("Menu machine: action \"projects\" from pointer -1"), 1);
  EXPECT_EQ(MenuTestRig::CountLog("without a name is ignored"), 2);
}

// ---------------------------------------------------------------------------
// The tool list.

class RestrictedComponent : public ToolComponent {
 public:
  RestrictedComponent() : ToolComponent(nullptr) {}
  bool IsRestricted() const override { return true; }
  // The id is drawn on the first call and kept in a static, so later calls return the same number.
  // The component is stored under this id, and a fresh one on each call would make it impossible
  // to find.
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
};

TEST_F(MenuStack, TheToolListPlacesTwentySixToolsByTheColumnRule) {
  // A toolchain of its own, so that tools registered by the application or by other tests do not
  // shift the positions.
  auto toolchain = std::make_shared<Toolchain>();
  for (int i = 0; i < 26; ++i) {
    std::string name = "Tool" + std::to_string(i);
    std::string display = "Tool " + std::to_string(i);
    if (i == 3) name = "BlockSelectorTool";
    if (i == 9) name = "AutoTrackingTool";
    if (i == 12) display = "Auto Segment";
    // Makes a new instance on each call, since the two hands must not share one tool. Both
    // instances of tool 5 get their own restricted component.
    auto make = [&] {
      auto tool = std::make_shared<Tool>(name, i, ToolDisplayStrings{"missing.pvr", display, ""});
      if (i == 5)
        tool->SetComponent(RestrictedComponent::GetTypeID(),
                           std::make_shared<RestrictedComponent>());
      return tool;
    };
    toolchain->GetToolFactory()->RegisterTool(make(), make());
  }
  // Registered like the others but expected to be missing from the list: 26 numbered tools less
  // the two left out without torch mode give 24 buttons, with no place for this one.
  toolchain->GetToolFactory()->RegisterTool(
      std::make_shared<Tool>("ToolSelector", -1, ToolDisplayStrings{}),
      std::make_shared<Tool>("ToolSelector", -1, ToolDisplayStrings{}));
  menus->SetToolchain(toolchain);
  GUIWidget* list = menus->GetToolList();
  ASSERT_NE(list, nullptr);
  // Without torch mode the block selector and auto tracking are left out.
  ASSERT_EQ(list->GetChildren().size(), 24u);
  // A missing anchor gives NAN, which equals nothing, so the comparison fails instead of passing
  // by chance on a default such as 0.
  auto anchor = [](GUIWidget* widget, int kind) {
    for (const AnchorTerm& term : widget->GetAnchors())
      if (term.kind == kind) return term.value;
    return NAN;
  };
  // Columns are 211 apart starting at 85 and rows 129 apart starting at 65. Tool 24 is six rows
  // below Tool 18 in the same column: 65 + 6 * 129 = 839. Tool 25 no longer fits that grid and
  // goes to the left of the first column.
  struct Expect {
    const char* name;
    float x, y;
  } expects[] = {
      {"Tool 0", 85, 65},
      {"Tool 1", 85, 194},
      {"Tool 2", 296, 65},
      {"Tool 4", 296, 194},  // 3 skipped, yet counted
      {"Tool 8", 507, 129 + 65},
      {"Tool 10", 507, 65 + 2 * 129},
      {"Auto\nSegment", 507, 65 + 4 * 129},
      {"Tool 14", 718, 65},
      {"Tool 18", 929, 65},
      {"Tool\n24", 929, 65 + 6 * 129},
      {"Tool 25", -125, 65},
  };
  for (const Expect& e : expects) {
    // Buttons are looked up by the text they show, so a label broken over two lines has to be
    // asked for with its newline.
    GUIWidget* button = list->FindChild(e.name);
    ASSERT_NE(button, nullptr) << e.name;
    EXPECT_EQ(anchor(button, AnchorTerm::LEFT), e.x) << e.name;
    EXPECT_EQ(anchor(button, AnchorTerm::TOP), e.y) << e.name;
  }
  // "Auto Segment" at index 12 is set on two lines with its label lowered.
  GUIWidget* segment = list->FindChild("Auto\nSegment");
  EXPECT_EQ(anchor(segment->FindChild("ToolButtomLabel"), AnchorTerm::BOTTOM), -15.0f);
  // The restricted tool is grey, the others white (as a proxy keeps them).
  auto kept = [](const glm::vec4& colour) {
    // The expected colour goes through a proxy too, so any change the proxy makes when storing a
    // colour applies to both sides of the comparison.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
  };
  EXPECT_EQ(list->FindChild("Tool 5")->GetRenderProxy().GetColor(), kept({0.25f, 0.25f, 0.25f, 1}));
  EXPECT_EQ(list->FindChild("Tool 6")->GetRenderProxy().GetColor(), kept(glm::vec4(1.0f)));
  // Its icon greys too in the hand highlight; an unreadable icon file still
  // gives a button.
  menus->GetHandHighlightCallback()(list->FindChild("Tool 5"));
  EXPECT_EQ(list->FindChild("Tool 5")->FindChild("icon")->GetRenderProxy().GetColor(),
            kept({0.3f, 0.3f, 0.3f, 1}));
  // Until a drop-down sets the hand, the buttons carry the plain action.
  auto* first = dynamic_cast<Button*>(list->FindChild("Tool 0"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetAction(), "tool_list_buttom_action");
  // The argument is the registered name, "Tool0", and not the shown text, "Tool 0"; it is what a
  // pick uses to find the tool.
  EXPECT_EQ(first->GetArgument(), "Tool0");
  // False stands for the secondary hand. The buttons already built are changed in place, which is
  // why the same pointer shows the new action.
  menus->GetToolListHandCallback()(false);
  EXPECT_EQ(first->GetAction(), "tool_list_buttom_action_secondary");
  // The local toolchain ends with this test, so the machine gets the application's own back first.
  menus->SetToolchain(core->GetToolchain());
}

TEST_F(MenuStack, PickingFromTheToolListPutsTheToolInTheHandsSlot) {
  auto toolchain = std::make_shared<Toolchain>();
  for (const char* name : {"A", "B", "None"})
    toolchain->GetToolFactory()->RegisterTool(
        std::make_shared<Tool>(name, 0, ToolDisplayStrings{"", name, ""}),
        std::make_shared<Tool>(name, 0, ToolDisplayStrings{"", name, ""}));
  // Both hands are to start with A in slot 0, B in slot 1 and "None" in slot 2. The settings are
  // written before the controllers arrive, so they are in place when the hands get their tools.
  for (const char* hand : {"primary", "secondary"})
    for (int k = 0; k < 3; ++k)
      ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_" + hand).c_str(),
                                       k == 0   ? "A"
                                       : k == 1 ? "B"
                                                : "None");
  std::list<SB::VR::IDevicePtr> devices;
  toolchain->OnControllersChanged(devices, std::make_shared<SB::VR::NullController>("left", 0),
                                  std::make_shared<SB::VR::NullController>("right", 1));
  menus->SetToolchain(toolchain);
  display->SetViewVisible(8, false);
  // The action counts tools from 1 and the slots from 0, so "tool2" selects slot 1, and "left"
  // means the secondary hand here.
  Send("tool2_dropdown_left", 1024, 1);
  EXPECT_TRUE(display->IsViewVisible(8));
  EXPECT_FALSE(display->GetIsToolListPrimary());
  EXPECT_EQ(toolchain->GetCurrentSlot(false), 1);
  // Replaces B in slot 1, the slot the drop-down chose. From here on slots 0 and 1 both hold an A.
  Send("tool_list_buttom_action_secondary", 1024, 1, "A");
  EXPECT_FALSE(display->IsViewVisible(8));
  ASSERT_NE(toolchain->GetSlotTool(false, 1), nullptr);
  EXPECT_EQ(toolchain->GetSlotTool(false, 1)->GetName(), "A");
  EXPECT_EQ(toolchain->GetSecondaryToolName(), "A");
  // "None" moves the hand on to its next slot with a tool.
  Send("tool_list_buttom_action_secondary", 1024, 1, "None");
  // Slot 1 is now "None" and so is slot 2, so the search wraps round to slot 0. The slot number
  // has to be checked as well, because the name A was the same before the move.
  EXPECT_EQ(toolchain->GetCurrentSlot(false), 0);
  EXPECT_EQ(toolchain->GetSecondaryToolName(), "A");
  menus->SetToolchain(core->GetToolchain());
}

// ---------------------------------------------------------------------------
// The base state.

TEST_F(MenuStack, TheBaseStateHasNoPageAndReplacesTheDisplayUnlessInDemoMode) {
  IState* base = menus->GetFrontState();
  EXPECT_EQ(base->GetMenuID(), IState::MENU_NONE);
  EXPECT_FALSE(base->HasMenu());
  EXPECT_FALSE(base->WantsNonUIRender());
  EXPECT_EQ(base->GetRoot(), nullptr);
  EXPECT_TRUE(menus->IsBaseState());
  // No receiver: the action channel does not hold it.
  auto* receiver = dynamic_cast<SB::EventListener<GUIAction>*>(base);
  EXPECT_EQ(receiver, nullptr);
  display->SetIsLocationLocked(false);
  // One frame with the display unlocked shows that no repositioning is pending, so the request
  // seen after Close must come from Close.
  MenuTestRig::Step();
  EXPECT_FALSE(display->IsRepositionRequested());
  base->Close();
  EXPECT_TRUE(display->IsRepositionRequested());
  // This frame uses up the first request; without it the demo mode check below would still see it.
  MenuTestRig::Step();
  ConfigManager::SetBoolVariable("demoMode", true);
  base->Close();
  EXPECT_FALSE(display->IsRepositionRequested());
  ConfigManager::SetBoolVariable("demoMode", false);
  // Hide and Show touch no widgets.
  base->Hide();
  base->Show();
  EXPECT_EQ(menus->GetStateCount(), 1u);
}

}  // namespace

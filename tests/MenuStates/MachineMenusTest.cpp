// The machine's own menus in a running application (Xvfb): each document
// on its own bit, the tick that keeps them true, the navigation bar's pin
// and lock, the tool bars and tool menus, the prompts and tool prompts, the
// tool-selection page, and broken documents and hostile prompt texts.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/ToolSelectionMenuState.h"
#include "MenuTestPages.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

using SB::BasicEvents::GUIAction;

namespace {

// A tool menu of a tool's own: a widget the handler keeps, and a listener.
class TestMenuHandler : public ToolMenuHandler,
                        public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  TestMenuHandler() {
    m_widget = new GUIWidget();
    m_widget->SetName("HandlerMenu");
  }
  ~TestMenuHandler() override { delete m_widget; }
  GUIWidget* GetMenuWidget() const override { return m_widget; }
  SB::EventListener<SB::BasicEvents::GUIAction>* GetActionListener() override { return this; }
  void OnEvent(const SB::BasicEvents::GUIAction&) override { ++heard; }
  int heard = 0;

 private:
  GUIWidget* m_widget;
};

// Every action of one bit, as its receiver would see it.
class BitListener : public SB::EventListener<GUIAction> {
 public:
  void OnEvent(const GUIAction& e) override { heard.push_back(e.action); }
  std::vector<std::string> heard;
};

class MachineMenus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
    MenuTestRig::WriteDocument("MenuTestPage.xml", kTestPageDocument);
    RegisterTestPages(MenuTestRig::Menus());
    MenuTestRig::Menus()->SetStateFactory(IState::MENU_TOOL_SELECTION, [](MenuStateMachine* m) {
      return new ToolSelectionMenuState(m);
    });
  }
  static void TearDownTestSuite() { MenuTestRig::Stop(); }

  void SetUp() override {
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    display = MenuTestRig::Display();
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    core->GetWorldState()->Reset();
    display->SetIsLocationLocked(false);
    display->SetViewLocked(4, false);
    display->SetViewLocked(5, false);
    // A tool chain of our own, with ten tools.
    toolchain = std::make_shared<Toolchain>();
    for (int i = 0; i < 10; ++i) {
      const std::string name = "Tool" + std::to_string(i);
      auto make = [&] {
        return std::make_shared<Tool>(
            name, i, ToolDisplayStrings{"tools.pvr", "Tool " + std::to_string(i), "About " + name});
      };
      toolchain->GetFactory().RegisterTool(make(), make());
    }
    for (int k = 0; k < 3; ++k) {
      toolchain->SetSlotTool(true, k, "Tool" + std::to_string(k));
      toolchain->SetSlotTool(false, k, "Tool" + std::to_string(k + 3));
    }
    menus->SetToolchain(toolchain);
    MenuTestRig::ResetMenus();
    Pages().clear();
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    client->SetState(MultiplayerClient::Offline);
    if (VRSelector* selector = core->GetVRSelector(); selector && selector->GetIsStereoDisplay())
      selector->SetState(0, std::make_shared<SB::VR::NullVR>());
    menus->SetToolchain(core->GetToolchain());
    MenuTestRig::ResetMenus();
    Pages().clear();
  }

  GUIWidget* In(GUIWidget* root, const char* name) {
    GUIWidget* widget = root ? root->FindChild(name) : nullptr;
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static std::string LabelText(GUIWidget* widget) {
    auto* label = dynamic_cast<Label*>(widget);
    return label ? label->GetText() : "<no label>";
  }
  static glm::vec4 Kept(const glm::vec4& colour) {
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
  }
  static float Anchor(GUIWidget* widget, int kind) {
    for (const AnchorTerm& term : widget->GetAnchors())
      if (term.kind == kind) return term.value;
    return NAN;
  }
  uint32_t PanelBits() const {
    MenuTestRig::Relay();
    return core->GetWorldState()->GetRecordValue<uint32_t>(
        StateSync::RecordOffset::MenuPanelVisibility);
  }
  void SetPanelBits(uint32_t bits) {
    core->GetWorldState()->SetRecordValue(StateSync::RecordOffset::MenuPanelVisibility, bits);
  }

  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  MultiplayerClient* client = nullptr;
  std::shared_ptr<Toolchain> toolchain;
};

// ---------------------------------------------------------------------------
// Documents and routing.

TEST_F(MachineMenus, EachDocumentsActionsReachOnlyTheListenersOfItsBit) {
  struct Row {
    int view;
    GUIWidget* (MenuStateMachine::*root)() const;
    const char* widget;
    std::uint64_t bit;
  };
  const Row rows[] = {
      {1, &MenuStateMachine::GetNavigationBarRoot, "SettingsButton", 2},
      {6, &MenuStateMachine::GetViewerPodiumRoot, "CloseButton", 2048},
      {8, &MenuStateMachine::GetToolListRoot, "CloseToolListButton", 1024},
  };
  std::vector<std::unique_ptr<BitListener>> listeners;
  for (std::uint64_t bit : {2u, 256u, 512u, 128u, 1024u, 8u, 16u, 2048u}) {
    listeners.push_back(std::make_unique<BitListener>());
    core->GetEventManager()->AddListener<GUIAction>(listeners.back().get(), bit);
  }
  auto heardBy = [&](std::uint64_t bit) {
    const std::uint64_t bits[] = {2, 256, 512, 128, 1024, 8, 16, 2048};
    for (size_t i = 0; i < 8; ++i)
      if (bits[i] == bit) return listeners[i]->heard.size();
    return size_t{0};
  };
  auto total = [&] {
    size_t n = 0;
    for (auto& l : listeners) n += l->heard.size();
    return n;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.widget);
    const size_t before = total(), mine = heardBy(row.bit);
    display->SetViewVisible(row.view, true);
    ASSERT_TRUE(MenuTestRig::Click((menus->*row.root)(), row.view, row.widget));
    EXPECT_EQ(heardBy(row.bit), mine + 1);
    EXPECT_EQ(total(), before + 1);
    display->SetViewVisible(row.view, false);
    MenuTestRig::Step();
  }
  // The tool bars and tool menus, each on its view and bit.
  const struct {
    int view;
    GUIWidget* root;
    const char* widget;
    std::uint64_t bit;
  } hands[] = {
      {2, menus->GetToolbarRoot(true), "Tool1Button", 256},
      {3, menus->GetToolbarRoot(false), "Tool1Button", 512},
      {4, menus->GetToolMenuRoot(true), "LockButtonRight", 8},
      {5, menus->GetToolMenuRoot(false), "LockButtonLeft", 16},
  };
  for (const auto& hand : hands) {
    SCOPED_TRACE(hand.widget);
    const size_t before = total(), mine = heardBy(hand.bit);
    display->SetViewVisible(hand.view, true);
    ASSERT_TRUE(MenuTestRig::Click(hand.root, hand.view, hand.widget));
    EXPECT_EQ(heardBy(hand.bit), mine + 1);
    EXPECT_EQ(total(), before + 1);
  }
  // The prompt's options on theirs.
  ASSERT_TRUE(menus->ShowPrompt(
      "Sure?", "Question", "No", "Yes", "", [] {}, [] {}, nullptr));
  const size_t before = heardBy(128);
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option1Button"));
  EXPECT_EQ(heardBy(128), before + 1);
  for (auto& l : listeners) core->GetEventManager()->RemoveListener<GUIAction>(l.get());
}

TEST_F(MachineMenus, ReloadingLeavesNoListenerOfTheOldDocuments) {
  auto& buttons = core->GetEventManager()->GetChannel<GUIPointerButton>();
  const size_t listeners = buttons.GetListenerCount();
  GUIWidget* oldBar = menus->GetNavigationBarRoot();
  menus->SetToolchain(toolchain);
  EXPECT_EQ(buttons.GetListenerCount(), listeners);
  EXPECT_NE(menus->GetNavigationBarRoot(), nullptr);
  (void)oldBar;  // deleted: only its address is left
  // The fresh documents still answer.
  display->SetViewVisible(1, true);
  ASSERT_TRUE(MenuTestRig::Click(menus->GetNavigationBarRoot(), 1, "LockButton"));
  EXPECT_TRUE(display->GetIsLocationLocked());
}

TEST_F(MachineMenus, ABrokenDocumentIsNamedWithItsLineAndTheOtherMenusStillLoad) {
  // A copy of the shipped documents with a broken navigation bar.
  const std::filesystem::path shipped = VelmoraTest::SourceDir() / "resources" / "gui";
  const std::filesystem::path broken =
      std::filesystem::path(MenuTestRig::DocumentFolder()).parent_path() / "gui-broken";
  std::filesystem::create_directories(broken);
  for (const auto& entry : std::filesystem::directory_iterator(shipped))
    std::filesystem::copy_file(entry.path(), broken / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  std::ofstream(broken / "NavigationBar.xml", std::ios::trunc)
      << "<?xml version=\"1.0\"?>\n<document>\n  <head>\n  <<body name=\"bar\"/>\n"
         "</document>\n";
  GUILoader& loader = GUILoader::GetInstance();
  const std::string path = loader.GetResourcePath();
  loader.SetResourcePath("gui-broken/");
  MenuTestRig::ClearLog();
  menus->SetToolchain(toolchain);
  loader.SetResourcePath(path);
  EXPECT_EQ(menus->GetNavigationBarRoot(), nullptr);
  EXPECT_EQ(MenuTestRig::CountLog("NavigationBar.xml is not well-formed"), 1);
  EXPECT_GE(MenuTestRig::CountLog("(line 4)"), 1);
  EXPECT_EQ(MenuTestRig::CountLog("No root node in document! (NavigationBar.xml)"), 1);
  EXPECT_NE(menus->GetToolbarRoot(true), nullptr);
  EXPECT_NE(menus->GetToolList(), nullptr);
  // The machine runs without the bar.
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  display->SetViewVisible(1, true);
  menus->OnUIPreRender();
  menus->SetToolchain(toolchain);
  EXPECT_NE(menus->GetNavigationBarRoot(), nullptr);
}

// ---------------------------------------------------------------------------
// The tick.

TEST_F(MachineMenus, WithAnEmptyStackTheTickStillPublishes) {
  client->SetState(MultiplayerClient::Connected);
  menus->Reset();
  menus->SetIsMenuOpen(true, false);
  menus->OnTick(0.1f);
  EXPECT_NE(menus->GetPublishedPanelBits(), -1);
  EXPECT_EQ(PanelBits() & 1u, 1u);
  menus->PushState<BaseMenuState>();
}

TEST_F(MachineMenus, ThePanelMaskGoesOutOnlyWhenItChanges) {
  client->SetState(MultiplayerClient::Connected);
  menus->SetIsMenuOpen(true, false);
  menus->OnTick(0.1f);
  const uint32_t open = PanelBits();
  EXPECT_EQ(open & 0x31Bu, 0x31Bu);  // views 0, 1, 2, 3, 4, 5 shown
  SetPanelBits(0xDEAD);
  menus->OnTick(0.1f);
  EXPECT_EQ(PanelBits(), 0xDEADu);  // unchanged: not sent again
  menus->SetIsMenuOpen(false, false);
  menus->OnTick(0.1f);
  EXPECT_EQ(PanelBits(), 0u);  // one 0 when the menus close
  SetPanelBits(0xDEAD);
  menus->OnTick(0.1f);
  EXPECT_EQ(PanelBits(), 0xDEADu);
  // A locked tool menu keeps its bits while the menus are closed.
  display->SetViewLocked(4, true);
  menus->OnTick(0.1f);
  EXPECT_EQ(PanelBits(), 8u | 256u);
  // Not connected: nothing is published, and the memory is forgotten.
  client->SetState(MultiplayerClient::Offline);
  menus->OnTick(0.1f);
  EXPECT_EQ(menus->GetPublishedPanelBits(), -1);
}

TEST_F(MachineMenus, ATimedPromptHidesWhenTheSummedTimeReachesItsDuration) {
  ASSERT_TRUE(menus->ShowPrompt("Settings saved", 2.0f));
  EXPECT_TRUE(display->IsViewVisible(7));
  for (int i = 0; i < 3; ++i) {
    menus->OnTick(0.5f);
    EXPECT_TRUE(display->IsViewVisible(7)) << i;
  }
  menus->OnTick(0.5f);
  EXPECT_FALSE(display->IsViewVisible(7));
  EXPECT_EQ(LabelText(In(menus->GetPromptRoot(), "promptTitle")), "Settings saved");
  EXPECT_FALSE(In(menus->GetPromptRoot(), "Option1Button")->IsVisible());
}

TEST_F(MachineMenus, AProjectViewerWithoutAProjectIsReplacedInTheSameTick) {
  menus->PushState<TestPage<7>>();
  menus->OnTick(0.1f);
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_MAIN);
  EXPECT_EQ(menus->GetStateCount(), 2u);
}

TEST_F(MachineMenus, OnAStereoDisplayTutorialsIsGreyAndTheBarCannotBeMoved) {
  GUIWidget* bar = menus->GetNavigationBarRoot();
  menus->OnTick(0.1f);
  EXPECT_TRUE(In(bar, "LockButton")->IsVisible());
  EXPECT_TRUE(In(bar, "GrabBar")->IsVisible());
  core->GetVRSelector()->SetState(5, std::make_shared<SB::VR::NullVR>());
  menus->OnTick(0.1f);
  EXPECT_FALSE(In(bar, "LockButton")->IsVisible());
  EXPECT_FALSE(In(bar, "GrabBar")->IsVisible());
  auto* tutorials = dynamic_cast<Button*>(In(bar, "TutorialsButton"));
  ASSERT_NE(tutorials, nullptr);
  EXPECT_FALSE(tutorials->IsInteractive());
  EXPECT_EQ(tutorials->FindChild("Icon")->GetRenderProxy().GetColor(),
            Kept(GUILoader::GetInstance().GetColorVariable("InactiveLightGray")));
  // Buttons that need a project are grey without one; the settings are not.
  auto* exit = dynamic_cast<Button*>(In(bar, "ExitProjectButton"));
  EXPECT_FALSE(exit->IsInteractive());
  EXPECT_TRUE(dynamic_cast<Button*>(In(bar, "SettingsButton"))->IsInteractive());
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
}

TEST_F(MachineMenus, TheFrontPagesButtonIsSelectedOnlyWhileItsPageIsShown) {
  GUIWidget* bar = menus->GetNavigationBarRoot();
  display->SetViewVisible(1, true);
  ASSERT_TRUE(MenuTestRig::Click(bar, 1, "SettingsButton"));
  menus->OnTick(0.1f);
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_CONFIG);
  EXPECT_TRUE(dynamic_cast<Button*>(In(bar, "SettingsButton"))->GetChecked());
  EXPECT_FALSE(dynamic_cast<Button*>(In(bar, "ProjectsButton"))->GetChecked());
  // The exit button (id 0) is never selected with another page in front.
  EXPECT_FALSE(dynamic_cast<Button*>(In(bar, "ExitProjectButton"))->GetChecked());
  display->SetViewVisible(0, false);
  menus->OnTick(0.1f);
  EXPECT_FALSE(dynamic_cast<Button*>(In(bar, "SettingsButton"))->GetChecked());
}

// ---------------------------------------------------------------------------
// The navigation bar's pin and the tool menus' lock.

TEST_F(MachineMenus, PinAndLockChangeTheDisplayAndTheButtonsLook) {
  GUIWidget* bar = menus->GetNavigationBarRoot();
  GUIWidget* pin = In(bar, "PinIcon");
  const SB::TexturePtr pinned = SB::TextureManager::GetInstance().GetTexture("pin_off.pvr");
  const SB::TexturePtr unpinned = SB::TextureManager::GetInstance().GetTexture("pin.pvr");
  ASSERT_GT(pinned->GetWidth(), 0);  // drawn at build time
  display->SetViewVisible(1, true);
  ASSERT_TRUE(MenuTestRig::Click(bar, 1, "LockButton"));
  EXPECT_TRUE(display->GetIsLocationLocked());
  menus->OnTick(0.1f);
  EXPECT_EQ(pin->GetRenderProxy().GetMaterial()->GetTextures().at(0), pinned);
  EXPECT_EQ(pin->GetRenderProxy().GetColor(),
            Kept(GUILoader::GetInstance().GetColorVariable("White")));
  ASSERT_TRUE(MenuTestRig::Click(bar, 1, "LockButton"));
  EXPECT_FALSE(display->GetIsLocationLocked());
  menus->OnTick(0.1f);
  EXPECT_EQ(pin->GetRenderProxy().GetMaterial()->GetTextures().at(0), unpinned);
  EXPECT_EQ(pin->GetRenderProxy().GetColor(),
            Kept(GUILoader::GetInstance().GetColorVariable("OffWhite")));

  GUIWidget* lockIcon = In(In(menus->GetToolMenuRoot(true), "LockButtonRight"), "Icon");
  display->SetViewVisible(4, true);
  ASSERT_TRUE(MenuTestRig::Click(menus->GetToolMenuRoot(true), 4, "LockButtonRight"));
  EXPECT_TRUE(display->IsViewLocked(4));
  EXPECT_EQ(lockIcon->GetRenderProxy().GetMaterial()->GetTextures().at(0),
            SB::TextureManager::GetInstance().GetTexture("lock_visible.pvr"));
  ASSERT_TRUE(MenuTestRig::Click(menus->GetToolMenuRoot(true), 4, "LockButtonRight"));
  EXPECT_FALSE(display->IsViewLocked(4));
  EXPECT_EQ(lockIcon->GetRenderProxy().GetMaterial()->GetTextures().at(0),
            SB::TextureManager::GetInstance().GetTexture("visible.pvr"));
}

// ---------------------------------------------------------------------------
// Tool bars and tool menus.

TEST_F(MachineMenus, ClickingAToolButtonSelectsItsSlotAndTheBarShowsTheTool) {
  GUIWidget* bar = menus->GetToolbarRoot(true);
  display->SetViewVisible(2, true);
  display->SetViewVisible(4, false);
  ASSERT_TRUE(MenuTestRig::Click(bar, 2, "Tool2Button"));
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 1);
  EXPECT_EQ(toolchain->GetPrimaryToolName(), "Tool1");
  GUIWidget* second = In(bar, "Tool2Button");
  EXPECT_EQ(LabelText(second->FindChild("Name")), "Tool 1");
  EXPECT_TRUE(second->FindChild("ToolLabel")->IsVisible());
  EXPECT_FALSE(In(bar, "Tool1Button")->FindChild("ToolLabel")->IsVisible());
  EXPECT_EQ(LabelText(In(menus->GetToolMenuRoot(true), "ToolNameRight")), "Tool 1");
  // The tool menu opened with it (it was closed): the indicator hides and
  // the button is selected.
  EXPECT_TRUE(display->IsViewVisible(4));
  menus->SetTool(true, "Tool1");
  EXPECT_TRUE(dynamic_cast<Button*>(second)->GetChecked());
  menus->OnTick(0.1f);
  EXPECT_FALSE(In(bar, "Indicator2")->IsVisible());
  display->SetViewVisible(4, false);
  menus->OnTick(0.1f);
  EXPECT_TRUE(In(bar, "Indicator2")->IsVisible());
  EXPECT_FALSE(In(bar, "Indicator1")->IsVisible());
}

TEST_F(MachineMenus, SlotTwoOrMoreHighlightsTheThirdButton) {
  display->SetViewVisible(5, false);
  toolchain->SelectTool(false, 2);
  GUIWidget* bar = menus->GetToolbarRoot(false);
  EXPECT_TRUE(In(bar, "Indicator3")->IsVisible());
  EXPECT_TRUE(In(bar, "Tool3Button")->FindChild("ToolLabel")->IsVisible());
  EXPECT_EQ(LabelText(In(bar, "Tool3Button")->FindChild("Name")), "Tool 5");
  EXPECT_FALSE(In(bar, "Indicator1")->IsVisible());
}

TEST_F(MachineMenus, AToolWithoutAMenuShowsItsDescriptionUntilOneWithAMenuComes) {
  auto handler = std::make_shared<TestMenuHandler>();
  toolchain->GetFactory().GetPrimaryTool("Tool7")->SetComponent(ToolMenuHandler::GetTypeID(),
                                                                handler);
  GUIWidget* content = In(menus->GetToolMenuRoot(true), "UserContentRight");
  menus->SetTool(true, "Tool0");
  ASSERT_EQ(content->GetChildren().size(), 1u);
  EXPECT_EQ(LabelText(content->GetChildren()[0]), "About Tool0");
  menus->SetTool(true, "Tool7");
  ASSERT_EQ(content->GetChildren().size(), 1u);
  EXPECT_EQ(content->GetChildren()[0], handler->GetMenuWidget());
  EXPECT_FALSE(handler->GetIsDetached());
  // Its listener hears the right tool menu's actions.
  GUIAction action;
  action.action = "handler_action";
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(action, 8);
  EXPECT_EQ(handler->heard, 1);
  // The description label went to the deletion list; one tick deletes it.
  MenuTestRig::Step();
  // Switching away takes the handler's widget out without deleting it.
  menus->SetTool(true, "Tool1");
  MenuTestRig::Step();
  EXPECT_EQ(handler->GetMenuWidget()->GetName(), "HandlerMenu");
  core->GetEventManager()->RemoveListener<GUIAction>(handler.get());
}

TEST_F(MachineMenus, AnUnknownToolIsSkippedWithOneWarning) {
  menus->SetTool(true, "Tool1");
  MenuTestRig::ClearLog();
  menus->SetTool(true, "NoSuchTool");
  EXPECT_EQ(MenuTestRig::CountLog("no tool named \"NoSuchTool\""), 1);
  EXPECT_EQ(LabelText(In(menus->GetToolMenuRoot(true), "ToolNameRight")), "Tool 1");
}

TEST_F(MachineMenus, HiddenToolsAreGreyAfterTheRefresh) {
  struct Restricted : ToolComponent {
    Restricted() : ToolComponent(7) {}
    bool IsRestricted() const override { return true; }
  };
  toolchain->GetFactory().GetPrimaryTool("Tool4")->SetComponent(7, std::make_shared<Restricted>());
  menus->SetAreHiddenToolsDirty(true);
  menus->OnTick(0.1f);
  EXPECT_FALSE(menus->GetAreHiddenToolsDirty());
  EXPECT_EQ(In(menus->GetToolList(), "Tool 4")->GetRenderProxy().GetColor(),
            Kept({0.25f, 0.25f, 0.25f, 1}));
  EXPECT_EQ(In(menus->GetToolList(), "Tool 3")->GetRenderProxy().GetColor(), Kept(glm::vec4(1)));
}

TEST_F(MachineMenus, TheToolListClosingClearsTheDropDownsOpenFlag) {
  display->SetViewVisible(3, true);
  ASSERT_TRUE(MenuTestRig::Click(menus->GetToolbarRoot(false), 3, "ToolListDropdownButton2", 1));
  auto* dropdown =
      dynamic_cast<Button*>(In(menus->GetToolbarRoot(false), "ToolListDropdownButton2"));
  EXPECT_TRUE(dropdown->GetChecked());
  EXPECT_TRUE(display->IsViewVisible(8));
  display->SetViewVisible(8, false);
  EXPECT_FALSE(dropdown->GetChecked());
}

// ---------------------------------------------------------------------------
// Prompts.

TEST_F(MachineMenus, TwoOrThreeOptionsSizeTheButtons) {
  struct Row {
    bool third;
    float width, secondLeft;
  } rows[] = {{false, 400, 500}, {true, 270, 355}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.third);
    display->SetViewVisible(7, false);
    ASSERT_TRUE(menus->ShowPrompt(
        "Body", "Title", "A", "B", "C", [] {}, [] {},
        row.third ? std::function<void()>([] {}) : nullptr));
    GUIWidget* prompt = menus->GetPromptRoot();
    EXPECT_EQ(Anchor(In(prompt, "Option1Button"), AnchorTerm::WIDTH), row.width);
    EXPECT_EQ(Anchor(In(prompt, "Option2Button"), AnchorTerm::WIDTH), row.width);
    EXPECT_EQ(Anchor(In(prompt, "Option2Button"), AnchorTerm::LEFT), row.secondLeft);
    EXPECT_EQ(In(prompt, "Option3Button")->IsVisible(), row.third);
    EXPECT_EQ(LabelText(In(prompt, "promptTitle")), "Title");
    EXPECT_EQ(LabelText(In(prompt, "promptLabel")), "Body");
    EXPECT_EQ(LabelText(In(prompt, "option2Label")), "B");
    MenuTestRig::Step();  // the replaced document goes
  }
}

TEST_F(MachineMenus, ASecondPromptIsRefusedAndReleasesItsPicture) {
  ASSERT_TRUE(menus->ShowPrompt(
      "First", "One", "OK", "", "", [] {}, nullptr, nullptr));
  SB::TexturePtr picture = SB::TextureManager::GetInstance().GetTexture("tools.pvr");
  const long held = picture.use_count();
  EXPECT_FALSE(menus->ShowPrompt(
      "Second", "Two", "OK", "", "", [] {}, nullptr, nullptr, picture));
  EXPECT_EQ(picture.use_count(), held);
  EXPECT_EQ(LabelText(In(menus->GetPromptRoot(), "promptTitle")), "One");
  // With a picture the prompt is taller and shows it.
  display->SetViewVisible(7, false);
  ASSERT_TRUE(menus->ShowPrompt(
      "Third", "Three", "OK", "", "", [] {}, nullptr, nullptr, picture));
  EXPECT_TRUE(In(menus->GetPromptRoot(), "Icon")->IsVisible());
  EXPECT_FLOAT_EQ(display->GetPromptHeight(), 0.2625f);
}

TEST_F(MachineMenus, AClickedOptionRunsItsCallbackOnceAtTheNextTaskUpdate) {
  int yes = 0, no = 0;
  ASSERT_TRUE(menus->ShowPrompt(
      "Delete?", "Delete", "No", "Yes", "", [&no] { ++no; }, [&yes] { ++yes; }, nullptr));
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option2Button"));
  EXPECT_FALSE(display->IsViewVisible(7));
  EXPECT_EQ(yes, 0);
  TaskManager::GetInstance()->Update();
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(no, 0);
}

TEST_F(MachineMenus, AToolPromptAsksOnceAndAgainAfterARefusal) {
  ToolPrompt ask(core);
  int chosen = 0;
  ask.SetTitleAndText("The body", "The title");
  ask.SetOption1Text("Keep");
  ask.SetOption2Text("Drop");
  ask.SetOption1Callback([&chosen] { ++chosen; });
  ask.SetOption2Callback([&chosen] { chosen += 10; });
  ask.Show();
  GUIWidget* shown = menus->GetPromptRoot();
  EXPECT_TRUE(ask.IsShown());
  EXPECT_EQ(LabelText(In(shown, "promptTitle")), "The title");
  EXPECT_EQ(LabelText(In(shown, "promptLabel")), "The body");
  ask.Show();  // asks once
  EXPECT_EQ(menus->GetPromptRoot(), shown);

  // A second tool's question while the first is open: refused, not lost.
  ToolPrompt other(core);
  other.SetTitleAndText("Other body", "Other");
  other.SetOption1Text("OK");
  other.SetOption1Callback([] {});
  other.Show();
  EXPECT_FALSE(other.IsShown());
  ASSERT_TRUE(MenuTestRig::Click(shown, 7, "Option1Button"));
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(chosen, 1);
  EXPECT_FALSE(ask.IsShown());  // emptied for the next question
  EXPECT_TRUE(ask.GetText().empty());
  EXPECT_EQ(ask.GetTitle(), "The title");
  other.Show();
  EXPECT_TRUE(other.IsShown());
  EXPECT_EQ(LabelText(In(menus->GetPromptRoot(), "promptTitle")), "Other");
}

TEST_F(MachineMenus, AToolsPromptTextIsShownAsTextAndCut) {
  std::string hostile = "<b>bold</b><c#ff0000ff>red";
  std::string huge(100 * 1024, 'x');
  huge.replace(4095, 2, "\xC3\xA9");  // a two-byte character across the cut
  for (const std::string& text : {hostile, huge}) {
    display->SetViewVisible(7, false);
    ToolPrompt ask(core);
    ask.SetTitleAndText(text, "Tool data");
    ask.SetOption1Text("OK");
    ask.SetOption1Callback([] {});
    ask.Show();
    const std::string shown = LabelText(In(menus->GetPromptRoot(), "promptLabel"));
    EXPECT_LE(shown.size(), MenuStateMachine::kPromptTextLimit * 2);
    // No tag is read as markup: every character shows.
    for (const SB::Text::MarkupItem& item : SB::Text::ParseMarkup(shown)) {
      EXPECT_FALSE(item.bold);
      EXPECT_FALSE(item.hasColour);
    }
    MenuTestRig::Step();
  }
  const std::string cut = LabelText(In(menus->GetPromptRoot(), "promptLabel"));
  EXPECT_EQ(cut.size(), 4095u);  // before the character the limit would split
}

TEST_F(MachineMenus, TheVoicePromptsButtonsReachTheVoicePrompt) {
  VoicePrompt* voice = core->GetVoicePrompt();
  voice->Reset();
  ASSERT_TRUE(menus->ShowVoicePrompt(
      "Say a name", "Cancel", "Done", [] {}, [] {}));
  GUIWidget* prompt = menus->GetPromptRoot();
  EXPECT_FALSE(In(prompt, "RemoveTextButton")->IsVisible());
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "recordButton"));
  EXPECT_TRUE(voice->IsListening());
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "recordButton"));
  EXPECT_FALSE(voice->IsListening());
  EXPECT_TRUE(In(prompt, "RemoveTextButton")->IsVisible());
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "RemoveTextButton"));
  EXPECT_EQ(LabelText(In(prompt, "promptLabel")), "");
  EXPECT_FALSE(In(prompt, "RemoveTextButton")->IsVisible());
  voice->Reset();
}

TEST_F(MachineMenus, TheExitPromptOffersCancelAndExitOnly) {
  menus->ShowExitPrompt();
  GUIWidget* prompt = menus->GetPromptRoot();
  EXPECT_EQ(LabelText(In(prompt, "promptTitle")), "Exit the project?");
  EXPECT_TRUE(In(prompt, "Option1Button")->IsVisible());
  EXPECT_TRUE(In(prompt, "Option2Button")->IsVisible());
  EXPECT_FALSE(In(prompt, "Option3Button")->IsVisible());
  EXPECT_EQ(LabelText(In(prompt, "option1Label")), "Cancel");
  EXPECT_EQ(LabelText(In(prompt, "option2Label")), "Exit");
}

// ---------------------------------------------------------------------------
// The tool-selection page.

TEST_F(MachineMenus, TheToolSelectionPageLaysTenToolsOutAsEightAndTwo) {
  struct Restricted : ToolComponent {
    Restricted() : ToolComponent(7) {}
    bool IsRestricted() const override { return true; }
  };
  toolchain->GetFactory().GetPrimaryTool("Tool9")->SetComponent(7, std::make_shared<Restricted>());
  toolchain->GetFactory().RegisterTool(
      std::make_shared<Tool>("ToolSelector", -1, ToolDisplayStrings{}),
      std::make_shared<Tool>("ToolSelector", -1, ToolDisplayStrings{}));
  toolchain->SelectTool(true, 1);   // Tool1
  toolchain->SelectTool(false, 0);  // Tool3
  auto* page =
      dynamic_cast<ToolSelectionMenuState*>(menus->PushStateOfKind(IState::MENU_TOOL_SELECTION));
  ASSERT_NE(page, nullptr);
  GUIWidget* list = page->GetToolList();
  ASSERT_EQ(list->GetChildren().size(), 10u);  // no tool selector
  const float pitch = 110.0f + 12.0f;
  for (int i = 0; i < 10; ++i) {
    GUIWidget* button = list->GetChildren()[static_cast<size_t>(i)];
    EXPECT_FLOAT_EQ(button->GetAnchors()[3].value, static_cast<float>(i % 8) * pitch) << i;
    EXPECT_FLOAT_EQ(button->GetAnchors()[2].value, static_cast<float>(i / 8) * pitch * 1.2f) << i;
  }
  MenuTestRig::Step();
  GUIWidget* right = In(list, "Tool 1");
  EXPECT_TRUE(right->FindChild("RightToolLabel")->IsVisible());
  EXPECT_FALSE(right->FindChild("LeftToolLabel")->IsVisible());
  EXPECT_TRUE(In(list, "Tool 3")->FindChild("LeftToolLabel")->IsVisible());
  EXPECT_EQ(right->GetRenderProxy().GetColor(),
            Kept(GUILoader::GetInstance().GetColorVariable("AccentBrightSolid")));
  GUIWidget* restricted = In(list, "Tool 9");
  EXPECT_EQ(restricted->GetRenderProxy().GetColor(), Kept({0.3f, 0.3f, 0.3f, 1}));
  EXPECT_TRUE(dynamic_cast<Button*>(restricted)->IsInteractive());

  // The left pointer gives the left hand the restricted tool.
  display->SetViewVisible(0, true);
  ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "Tool 9", 1));
  EXPECT_EQ(LabelText(In(menus->GetToolMenuRoot(false), "ToolNameLeft")), "Tool 9");
  // OnToolsChanged takes the new restricted names.
  toolchain->GetFactory().GetPrimaryTool("Tool9")->SetComponent(7, nullptr);
  page->OnToolsChanged();
  EXPECT_EQ(restricted->GetRenderProxy().GetColor(), Kept(glm::vec4(1)));
  // "close_menu" hides the page but keeps it on the stack.
  GUIAction close;
  close.action = "close_menu";
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(close, 1);
  EXPECT_FALSE(display->IsViewVisible(0));
  EXPECT_EQ(menus->GetFrontState(), page);
}

}  // namespace

namespace {

// The navigation bar as drawn into view 1's frame buffer, against the
// reviewed reference picture (write a new one with
// VELMORA_WRITE_NAVIGATION_BAR_REFERENCE=out.png): ImageMagick's count of
// pixels that differ by more than the fuzz.
TEST_F(MachineMenus, TheNavigationBarMatchesItsReference) {
  display->SetViewVisible(1, true);
  display->SetViewVisible(0, true);
  menus->SetIsMenuOpen(true, false);
  menus->OnTick(0.016f);
  // Drawn by the application's frame, in the GUI state its pass sets.
  MenuTestRig::App()->DrawAll();
  SB::FBO* target = display->GetFrameBuffer(1);
  ASSERT_NE(target, nullptr);
  int width = 0, height = 0;
  target->GetSize(width, height);
  ASSERT_GT(width * height, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4));
  target->Bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  target->Unbind();
  VelmoraTest::TempDir dir;
  const auto raw = dir.Path() / "bar.raw";
  const auto png = dir.Path() / "bar.png";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  const std::string convert =
      "/usr/bin/python3 -c \"import sys,numpy as n;from PIL import Image;"
      "a=n.fromfile(sys.argv[1],dtype=n.uint8).reshape(int(sys.argv[3]),int(sys.argv[2]),4)[::-1];"
      "Image.fromarray(a,'RGBA').save(sys.argv[4])\" '" +
      raw.string() + "' " + std::to_string(width) + " " + std::to_string(height) + " '" +
      png.string() + "' 2>&1";
  auto result = VelmoraTest::RunCommand(convert);
  ASSERT_EQ(result.status, 0) << result.output;
  if (const char* out = std::getenv("VELMORA_WRITE_NAVIGATION_BAR_REFERENCE")) {
    std::filesystem::copy_file(png, out, std::filesystem::copy_options::overwrite_existing);
    GTEST_SKIP() << "reference written to " << out;
  }
  const auto reference = VelmoraTest::SourceDir() / "tests/MenuStates/reference/navigation_bar.png";
  result = VelmoraTest::RunCommand("compare -metric AE -fuzz 6% '" + png.string() + "' '" +
                                   reference.string() + "' null: 2>&1");
  // compare answers 1 when the pictures differ at all; the count decides.
  ASSERT_LE(result.status, 1) << result.output;
  const double differing = std::atof(result.output.c_str());
  EXPECT_LE(differing, 0.002 * width * height) << result.output << " pixels differ";
}

}  // namespace

namespace {

TEST_F(MachineMenus, AProjectChangeReloadsTheToolMenusAndShowsTheHandsToolsAgain) {
  struct Reloading : TestMenuHandler {
    void OnProjectReload() override { ++reloads; }
    int reloads = 0;
  };
  auto roi = std::make_shared<Reloading>();
  auto make = [](const char* name) {
    return std::make_shared<Tool>(name, 20, ToolDisplayStrings{"tools.pvr", name, ""});
  };
  ToolPtr primary = make("RoiTool"), secondary = make("RoiTool");
  primary->SetComponent(ToolMenuHandler::GetTypeID(), roi);
  toolchain->GetFactory().RegisterTool(primary, secondary);
  toolchain->SelectTool(true, 0);
  const int wrist = menus->GetWristMenuReloadCount();
  menus->ReloadProjectDependentMenus(3);
  EXPECT_EQ(roi->reloads, 1);
  EXPECT_EQ(menus->GetWristMenuReloadCount(), wrist + 1);
  EXPECT_EQ(menus->GetWristMenuChannelCount(), 3);
  EXPECT_EQ(LabelText(In(menus->GetToolMenuRoot(true), "ToolNameRight")), "Tool 0");
  // With no tool in either hand the bars stay as they are.
  auto empty = std::make_shared<Toolchain>();
  menus->SetToolchain(empty);
  const std::string before = LabelText(In(menus->GetToolMenuRoot(true), "ToolNameRight"));
  menus->ReloadProjectDependentMenus(0);
  EXPECT_EQ(LabelText(In(menus->GetToolMenuRoot(true), "ToolNameRight")), before);
  core->GetEventManager()->RemoveListener<GUIAction>(roi.get());
}

}  // namespace

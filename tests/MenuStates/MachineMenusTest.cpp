// The machine's own menus in a running application (Xvfb): each document
// on its own bit, the tick that keeps them true, the navigation bar's pin
// and lock, the tool bars and tool menus, the prompts and tool prompts, the
// tool-selection page, and broken documents and hostile prompt texts.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <list>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/ToolSelectionMenuState.h"
#include "MenuTestPages.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include <boost/filesystem/path.hpp>

#include "Presentations/PresentationFileWriter.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"
#include "Narration/NarrationFixtures.h"

using SB::BasicEvents::GUIAction;

namespace {

// A tool menu of a tool's own: a new document per build (the widget tree
// it is put in owns it), and the actions it hears.
class TestMenuHandler : public ToolMenuHandler {
 public:
  GUIWidget* BuildMenu() override {
    m_menu = new GUIWidget();
    m_menu->SetName("HandlerMenu");
    ++built;
    return m_menu;
  }
  void OnEvent(const SB::BasicEvents::GUIAction&) override { ++heard; }
  int heard = 0;
  int built = 0;
};

// The slots as the settings name them, filled the way the first controllers
// of a run fill them (slot 0 current, slot 1 previous).
void FillSlots(Toolchain& toolchain, const std::vector<std::string>& primary,
               const std::vector<std::string>& secondary) {
  for (int k = 0; k < 3; ++k) {
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(),
                                     primary[static_cast<size_t>(k)]);
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(),
                                     secondary[static_cast<size_t>(k)]);
  }
  std::list<SB::VR::IDevicePtr> devices;
  toolchain.OnControllersChanged(devices, std::make_shared<SB::VR::NullController>("left", 0),
                                 std::make_shared<SB::VR::NullController>("right", 1));
}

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
      toolchain->GetToolFactory()->RegisterTool(make(), make());
    }
    FillSlots(*toolchain, {"Tool0", "Tool1", "Tool2"}, {"Tool3", "Tool4", "Tool5"});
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
  toolchain->SelectToolInSlot(false, 2);
  GUIWidget* bar = menus->GetToolbarRoot(false);
  EXPECT_TRUE(In(bar, "Indicator3")->IsVisible());
  EXPECT_TRUE(In(bar, "Tool3Button")->FindChild("ToolLabel")->IsVisible());
  EXPECT_EQ(LabelText(In(bar, "Tool3Button")->FindChild("Name")), "Tool 5");
  EXPECT_FALSE(In(bar, "Indicator1")->IsVisible());
}

TEST_F(MachineMenus, AToolWithoutAMenuShowsItsDescriptionUntilOneWithAMenuComes) {
  auto handler = std::make_shared<TestMenuHandler>();
  toolchain->GetToolFactory()->GetPrimaryTool("Tool7")->SetComponent(ToolMenuHandler::GetTypeID(),
                                                                     handler);
  GUIWidget* content = In(menus->GetToolMenuRoot(true), "UserContentRight");
  menus->SetTool(true, "Tool0");
  ASSERT_EQ(content->GetChildren().size(), 1u);
  EXPECT_EQ(LabelText(content->GetChildren()[0]), "About Tool0");
  menus->SetTool(true, "Tool7");
  ASSERT_EQ(content->GetChildren().size(), 1u);
  EXPECT_EQ(content->GetChildren()[0], handler->m_menu);
  EXPECT_FALSE(handler->IsDisabled());
  // Its listener hears the right tool menu's actions.
  GUIAction action;
  action.action = "handler_action";
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(action, 8);
  EXPECT_EQ(handler->heard, 1);
  // The description label went to the deletion list; one tick deletes it.
  MenuTestRig::Step();
  // Switching away detaches the handler: still registered, it hears
  // nothing, and its document goes with the content.
  menus->SetTool(true, "Tool1");
  MenuTestRig::Step();
  EXPECT_EQ(handler->m_menu, nullptr);
  EXPECT_TRUE(handler->IsDisabled());
  EXPECT_NE(handler->SB::EventListener<GUIAction>::GetEventManager(), nullptr);
  core->GetEventManager()->GetChannel<GUIAction>().Dispatch(action, 8);
  EXPECT_EQ(handler->heard, 1);
  // Reloaded tool menus take the attached document with them: the handler
  // is detached first and keeps no pointer into it.
  menus->SetTool(true, "Tool7");
  ASSERT_NE(handler->m_menu, nullptr);
  menus->SetToolchain(toolchain);
  EXPECT_EQ(handler->m_menu, nullptr);
  EXPECT_TRUE(handler->IsDisabled());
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
    // An id of its own: a tool files its components by their class's id.
    static int GetTypeID() {
      static const int id = NextTypeID();
      return id;
    }
    Restricted() : ToolComponent(nullptr) {}
    bool IsRestricted() const override { return true; }
  };
  toolchain->GetToolFactory()->GetPrimaryTool("Tool4")->SetComponent(
      Restricted::GetTypeID(), std::make_shared<Restricted>());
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

// A question reset while it is on screen leaves the screen with it: its
// options, left on the view, would run callbacks of a tool that moved on.
// What was opened since (a notice, a later question) is not touched.
TEST_F(MachineMenus, AResetToolPromptTakesItsQuestionOffTheScreenAndNothingElse) {
  display->SetViewVisible(7, false);
  int chosen = 0;
  const auto fill = [&chosen](ToolPrompt& ask, const std::string& text) {
    ask.SetTitleAndText(text, "Question");
    ask.SetOption1Text("One");
    ask.SetOption2Text("Two");
    ask.SetOption3Text("Three");
    ask.SetOption1Callback([&chosen] { chosen += 1; });
    ask.SetOption2Callback([&chosen] { chosen += 10; });
    ask.SetOption3Callback([&chosen] { chosen += 100; });
  };
  ToolPrompt ask(core);
  fill(ask, "Old question");
  ask.Show();
  ASSERT_TRUE(ask.IsShown());
  GUIWidget* shown = menus->GetPromptRoot();
  ASSERT_TRUE(display->IsViewVisible(7));

  ask.Reset();
  EXPECT_FALSE(ask.IsShown());
  EXPECT_FALSE(display->IsViewVisible(7)) << "the old question left the screen";
  // Even with the view brought back (as a grip's re-show does), no option
  // of the old question answers any more.
  display->SetViewVisible(7, true);
  for (const char* option : {"Option1Button", "Option2Button", "Option3Button"}) {
    SCOPED_TRACE(option);
    ASSERT_TRUE(MenuTestRig::Click(shown, 7, option));
    display->SetViewVisible(7, true);
  }
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(chosen, 0);
  display->SetViewVisible(7, false);
  MenuTestRig::Step();

  // Hidden by the tool, then a notice opened: the reset leaves the notice.
  fill(ask, "Second question");
  ask.Show();
  ASSERT_TRUE(ask.IsShown());
  ask.SetVisible(false);
  ASSERT_TRUE(menus->ShowPrompt("Saved somewhere", 1.5f));
  GUIWidget* notice = menus->GetPromptRoot();
  ask.Reset();
  EXPECT_TRUE(display->IsViewVisible(7)) << "the notice stays";
  EXPECT_EQ(menus->GetPromptRoot(), notice);
  EXPECT_EQ(LabelText(In(notice, "promptTitle")), "Saved somewhere");
  display->SetViewVisible(7, false);
  MenuTestRig::Step();

  // An answer that asks the next question through the same prompt keeps
  // that one on screen; a plain answer takes its question down.
  fill(ask, "First of two");
  ask.SetOption2Callback([&] {
    chosen += 10;
    ask.Reset();
    fill(ask, "Second of two");
    ask.Show();
  });
  ask.Show();
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option2Button"));
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(chosen, 10);
  EXPECT_TRUE(ask.IsShown());
  EXPECT_TRUE(display->IsViewVisible(7));
  EXPECT_EQ(LabelText(In(menus->GetPromptRoot(), "promptLabel")), "Second of two");
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option3Button"));
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(chosen, 110);
  EXPECT_FALSE(ask.IsShown());
  EXPECT_FALSE(display->IsViewVisible(7));
  MenuTestRig::Step();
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
  // The recognised text goes back to the placeholder; the question stays.
  EXPECT_EQ(LabelText(In(prompt, "RenameText")), VoicePrompt::kPlaceholder);
  EXPECT_EQ(LabelText(In(prompt, "promptLabel")), "Say a name");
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
    // An id of its own: a tool files its components by their class's id.
    static int GetTypeID() {
      static const int id = NextTypeID();
      return id;
    }
    Restricted() : ToolComponent(nullptr) {}
    bool IsRestricted() const override { return true; }
  };
  toolchain->GetToolFactory()->GetPrimaryTool("Tool9")->SetComponent(
      Restricted::GetTypeID(), std::make_shared<Restricted>());
  toolchain->GetToolFactory()->RegisterTool(
      std::make_shared<Tool>("ToolSelector", -1, ToolDisplayStrings{}),
      std::make_shared<Tool>("ToolSelector", -1, ToolDisplayStrings{}));
  toolchain->SelectToolInSlot(true, 1);   // Tool1
  toolchain->SelectToolInSlot(false, 0);  // Tool3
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
  toolchain->GetToolFactory()->GetPrimaryTool("Tool9")->SetComponent(Restricted::GetTypeID(), nullptr);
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

void ExpectFrameBufferMatchesReference(SB::FBO* target, const std::string& name) {
  MenuTestRig::ExpectFrameBufferMatchesReference(target, name);
}

void ExpectViewMatchesReference(VirtualDisplay* display, int view, const std::string& name) {
  MenuTestRig::App()->DrawAll();
  ExpectFrameBufferMatchesReference(display->GetFrameBuffer(view), name);
}

// A view's pixels as the last frame left them (RGBA rows from the bottom).
std::vector<uint8_t> ViewPixels(VirtualDisplay* display, int view) {
  SB::FBO* target = display->GetFrameBuffer(view);
  int width = 0, height = 0;
  if (target) target->GetSize(width, height);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  if (pixels.empty()) return pixels;
  target->Bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  target->Unbind();
  return pixels;
}

// Paints a 4 x 4 magenta square into the view's frame buffer at its lower
// left corner, where the prompt's background is.
void MarkView(VirtualDisplay* display, int view) {
  SB::FBO* target = display->GetFrameBuffer(view);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  target->Bind();
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 4, 4);
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  target->Unbind();
}

bool Marked(const std::vector<uint8_t>& pixels) {
  return pixels.size() >= 4 && pixels[0] == 255 && pixels[1] == 0 && pixels[2] == 255;
}

// A prompt that stands still keeps the picture its view holds instead of
// drawing it again every frame; whatever changes what it shows (its text,
// the cursor on it, a new prompt) draws it again, and each picture is the
// one a first draw of that prompt makes.
TEST_F(MachineMenus, AStillPromptKeepsItsPictureAndIsDrawnAgainWhenItChanges) {
  const std::string body = "Annotations are saved automatically.";
  const auto show = [&](const std::string& text) {
    display->SetViewVisible(7, false);
    MenuTestRig::Step();
    ASSERT_TRUE(menus->ShowPrompt(text, "Exit the project?", "Cancel", "Exit", "", [] {}, [] {},
                                  nullptr));
    menus->OnTick(0.016f);
    MenuTestRig::App()->DrawAll();
  };
  show("Another text");
  const std::vector<uint8_t> other = ViewPixels(display, 7);
  show(body);
  const std::vector<uint8_t> fresh = ViewPixels(display, 7);
  ASSERT_FALSE(fresh.empty());
  ASSERT_NE(fresh, other);

  // Standing still: later frames leave the frame buffer as it is (the mark
  // stays), so the picture is still the reviewed one.
  MenuTestRig::App()->DrawAll();
  EXPECT_EQ(ViewPixels(display, 7), fresh);
  MarkView(display, 7);
  for (int frame = 0; frame < 3; ++frame) {
    menus->OnTick(0.016f);
    MenuTestRig::App()->DrawAll();
  }
  EXPECT_TRUE(Marked(ViewPixels(display, 7))) << "a still prompt is not drawn again";

  // Its text changed: drawn again, as a first draw of that text.
  menus->UpdateSetterPromptLabels({"promptLabel", "Another text"});
  menus->OnTick(0.016f);
  MenuTestRig::App()->DrawAll();
  EXPECT_EQ(ViewPixels(display, 7), other);
  menus->UpdateSetterPromptLabels({"promptLabel", body});
  menus->OnTick(0.016f);
  MenuTestRig::App()->DrawAll();
  EXPECT_EQ(ViewPixels(display, 7), fresh);

  // The pointer over the view: its cursor is drawn, and moved with it.
  MarkView(display, 7);
  ASSERT_TRUE(MenuTestRig::AimAt(menus->GetPromptRoot(), 7, glm::vec2(0.0f, 0.0f), 0, 0));
  menus->OnTick(0.016f);
  MenuTestRig::App()->DrawAll();
  const std::vector<uint8_t> withCursor = ViewPixels(display, 7);
  EXPECT_FALSE(Marked(withCursor));
  EXPECT_NE(withCursor, fresh);
  ASSERT_TRUE(MenuTestRig::AimAt(menus->GetPromptRoot(), 7, glm::vec2(0.3f, 0.05f), 0, 0));
  menus->OnTick(0.016f);
  MenuTestRig::App()->DrawAll();
  EXPECT_NE(ViewPixels(display, 7), withCursor);
  display->ReleaseCursor(0);
  display->HideCursor(0);
  menus->OnTick(0.016f);
  MenuTestRig::App()->DrawAll();

  // A new prompt with the same text is drawn anew, into storage made anew,
  // and kept: the reviewed picture after a few frames.
  MarkView(display, 7);
  show(body);
  EXPECT_FALSE(Marked(ViewPixels(display, 7)));
  for (int frame = 0; frame < 3; ++frame) MenuTestRig::App()->DrawAll();
  ExpectViewMatchesReference(display, 7, "prompt_two_options.png");
}

TEST_F(MachineMenus, TheNavigationBarMatchesItsReference) {
  display->SetViewVisible(1, true);
  display->SetViewVisible(0, true);
  menus->SetIsMenuOpen(true, false);
  menus->OnTick(0.016f);
  ExpectViewMatchesReference(display, 1, "navigation_bar.png");
}

// The six-sided radial menu of the surface and correction tools: its six
// directions around the centre, on the hand's radial view.
TEST_F(MachineMenus, TheSixSidedRadialMenuShowsItsSixDirectionsOnTheHandsView) {
  auto hexa = std::make_shared<HexaRadialMenuComponent>();
  ASSERT_TRUE(hexa->LoadMenuDocument());
  GUIWidget* document = hexa->GetMenuDocument();
  for (const char* direction :
       {"Left", "Right", "UpLeft", "UpRight", "DownLeft", "DownRight", "Center"}) {
    SCOPED_TRACE(direction);
    GUIWidget* icon = In(In(document, direction), "Icon");
    // As a tool gives each direction its picture.
    ASSERT_NE(icon->GetRenderProxy().GetMaterial(), nullptr);
    icon->GetRenderProxy().GetMaterial()->GetTextures().assign(
        1, SB::TextureManager::GetInstance().GetTexture("tools.pvr"));
  }
  EXPECT_EQ(document->FindChild("Up"), nullptr);
  EXPECT_EQ(document->FindChild("Down"), nullptr);
  ToolPtr roi = std::make_shared<Tool>("RoiTool", 31, ToolDisplayStrings{"tools.pvr", "ROI", ""});
  roi->SetComponent(HexaRadialMenuComponent::GetTypeID(), hexa);
  toolchain->GetToolFactory()->RegisterTool(
      roi, std::make_shared<Tool>("RoiTool", 31, ToolDisplayStrings{"tools.pvr", "ROI", ""}));
  menus->SetTool(true, "RoiTool");
  ASSERT_EQ(menus->GetViewDocument(11), document);
  // The right hand's view shows only with a controller in that hand.
  const SB::VR::IControllerPtr first = display->GetController(0),
                               second = display->GetController(1);
  display->SetControllers(std::make_shared<SB::VR::NullController>("right", 1), second);
  display->SetViewVisible(11, true);
  menus->OnTick(0.016f);
  ExpectViewMatchesReference(display, 11, "hexa_radial_menu.png");
  display->SetViewVisible(11, false);
  display->SetControllers(first, second);
}

// A question with two options and one with three, each in view 7.
TEST_F(MachineMenus, ThePromptMatchesItsReference) {
  ASSERT_TRUE(menus->ShowPrompt(
      "Annotations are saved automatically.", "Exit the project?", "Cancel", "Exit", "", [] {},
      [] {}, nullptr));
  menus->OnTick(0.016f);
  ExpectViewMatchesReference(display, 7, "prompt_two_options.png");
  display->SetViewVisible(7, false);
  ASSERT_TRUE(menus->ShowPrompt(
      "Which channel?", "Choose", "Red", "Green", "Blue", [] {}, [] {}, [] {}));
  menus->OnTick(0.016f);
  ExpectViewMatchesReference(display, 7, "prompt_three_options.png");
}

// Every text of the navigation bar, the prompts and the tool list lies
// inside its label's box.
TEST_F(MachineMenus, TheBarThePromptsAndTheToolListKeepTheirTextsInsideTheirWidgets) {
  display->SetViewVisible(1, true);
  display->SetViewVisible(0, true);
  menus->SetIsMenuOpen(true, false);
  menus->OnTick(0.016f);
  MenuTestRig::ExpectTextInsideWidgets(menus->GetNavigationBarRoot(), 1);
  ASSERT_TRUE(menus->ShowPrompt(
      "Annotations are saved automatically.", "Exit the project?", "Cancel", "Exit", "", [] {},
      [] {}, nullptr));
  menus->OnTick(0.016f);
  MenuTestRig::ExpectTextInsideWidgets(menus->GetPromptRoot(), 7);
  display->SetViewVisible(7, false);
  ASSERT_TRUE(menus->ShowPrompt(
      "Save visualization settings?", "Switching projects", "Cancel", "Exit", "Save & Exit",
      [] {}, [] {}, [] {}));
  menus->OnTick(0.016f);
  MenuTestRig::ExpectTextInsideWidgets(menus->GetPromptRoot(), 7);
  display->SetViewVisible(7, false);
  auto* page =
      dynamic_cast<ToolSelectionMenuState*>(menus->PushStateOfKind(IState::MENU_TOOL_SELECTION));
  ASSERT_NE(page, nullptr);
  menus->OnTick(0.016f);
  MenuTestRig::ExpectTextInsideWidgets(menus->GetViewDocument(0), 0);
}

// The voice prompt as a tool shows it: a three-line question, the options,
// and a recognised answer wrapped to three lines beside the record button,
// in view 7.
TEST_F(MachineMenus, TheVoicePromptMatchesItsReference) {
  VoicePrompt* voice = core->GetVoicePrompt();
  voice->Reset();
  voice->SetWrappedText("Name the new label.<n>Say it after the tone,<n>then press Done");
  voice->SetCancelLabel("Cancel");
  voice->SetConfirmLabel("Done");
  ASSERT_TRUE(voice->Show());
  voice->SetTranscribedText(
      "mitochondrial outer membrane near the nucleus of the second cell in the upper left corner "
      "of it");
  menus->OnTick(0.016f);
  ExpectViewMatchesReference(display, 7, "voice_prompt.png");
  voice->Reset();
}

// Each hand's bar with its current slot's tool named and lit.
TEST_F(MachineMenus, TheToolBarsMatchTheirReferences) {
  toolchain->SelectToolInSlot(true, 1);
  toolchain->SelectToolInSlot(false, 0);
  menus->SetTool(true, "Tool1");
  menus->SetTool(false, "Tool3");
  display->SetViewVisible(4, false);
  display->SetViewVisible(5, false);
  menus->SetIsMenuOpen(true, false);
  menus->OnTick(0.016f);
  ExpectViewMatchesReference(display, 2, "tool_bar_right.png");
  ExpectViewMatchesReference(display, 3, "tool_bar_left.png");
}

}  // namespace

namespace {

TEST_F(MachineMenus, AProjectChangeReloadsTheToolMenusAndShowsTheHandsToolsAgain) {
  struct Reloading : TestMenuHandler {
    void ResetTool() override { ++reloads; }
    int reloads = 0;
  };
  auto roi = std::make_shared<Reloading>();
  auto make = [](const char* name) {
    return std::make_shared<Tool>(name, 20, ToolDisplayStrings{"tools.pvr", name, ""});
  };
  ToolPtr primary = make("RoiTool"), secondary = make("RoiTool");
  primary->SetComponent(ToolMenuHandler::GetTypeID(), roi);
  toolchain->GetToolFactory()->RegisterTool(primary, secondary);
  toolchain->SelectToolInSlot(true, 0);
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

// ---------------------------------------------------------------------------
// The machine's own documents, radial menus, the podium and setter prompts.

namespace {

TEST_F(MachineMenus, TheConstructorsDocumentsAreLoadedAndTheRadialViewsShowThem) {
  GUIWidget* radial = menus->GetRadialMenuTemplate();
  ASSERT_NE(radial, nullptr);
  for (const char* direction : {"Up", "Down", "Left", "Right"}) {
    SCOPED_TRACE(direction);
    EXPECT_NE(radial->FindChild(direction), nullptr);
  }
  // The left hand's view shows the template, the right hand's a clone.
  EXPECT_EQ(menus->GetViewDocument(10), radial);
  GUIWidget* clone = menus->GetViewDocument(11);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, radial);
  EXPECT_NE(clone->FindChild("Up"), nullptr);
  GUIWidget* thumbnail = menus->GetSeekThumbnailDocument();
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_NE(thumbnail->FindChild("Image"), nullptr);
  EXPECT_NE(thumbnail->FindChild("TimeLabel"), nullptr);
  ASSERT_NE(menus->GetSeekThumbnailFrameBuffer(), nullptr);
  int width = 0, height = 0;
  menus->GetSeekThumbnailFrameBuffer()->GetSize(width, height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 225);
  ASSERT_NE(menus->GetTickWidget(), nullptr);
  EXPECT_EQ(menus->GetTickWidget()->GetName(), "tick_mark");
}

// The narrator display's copies of both hands' bars and menus: documents of
// their own, remade by every reload, the bars without slot highlights.
TEST_F(MachineMenus, TheMirrorBarsAndMenusAreCopiesWithoutHighlights) {
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "right" : "left");
    GUIWidget* bar = menus->GetMirrorToolbarRoot(right);
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar, menus->GetToolbarRoot(right));
    ASSERT_NE(menus->GetMirrorToolMenuRoot(right), nullptr);
    EXPECT_NE(menus->GetMirrorToolMenuRoot(right), menus->GetToolMenuRoot(right));
    EXPECT_NE(
        menus->GetMirrorToolMenuRoot(right)->FindChild(right ? "ToolNameRight" : "ToolNameLeft"),
        nullptr);
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(k);
      GUIWidget* button = In(bar, ("Tool" + std::to_string(k) + "Button").c_str());
      EXPECT_EQ(button->GetRenderProxy().GetColor(), Kept({0.7f, 0.7f, 0.7f, 1.0f}));
      EXPECT_FALSE(In(button, "ToolLabel")->IsVisible());
      EXPECT_EQ(In(button, "Icon")->GetRenderProxy().GetColor(),
                Kept(GUILoader::GetInstance().GetColorVariable("White")));
      EXPECT_FALSE(In(bar, ("Indicator" + std::to_string(k)).c_str())->IsVisible());
    }
  }
  // Choosing a tool changes the live bar only.
  toolchain->SelectToolInSlot(true, 1);
  menus->SetTool(true, "Tool1");
  EXPECT_TRUE(In(In(menus->GetToolbarRoot(true), "Tool2Button"), "ToolLabel")->IsVisible());
  EXPECT_FALSE(In(In(menus->GetMirrorToolbarRoot(true), "Tool2Button"), "ToolLabel")->IsVisible());
}

TEST_F(MachineMenus, ARadialToolPutsItsMenuOnItsHandsRadialView) {
  auto make = [](const char* name) {
    return std::make_shared<Tool>(name, 30, ToolDisplayStrings{"tools.pvr", name, ""});
  };
  auto counting = std::make_shared<RadialMenuComponent>();
  ASSERT_TRUE(counting->LoadMenuDocument());
  ToolPtr countingRight = make("CountingTool");
  countingRight->SetComponent(RadialMenuComponent::GetTypeID(), counting);
  toolchain->GetToolFactory()->RegisterTool(countingRight, make("CountingTool"));
  // Another tool with the same component does not install it: only the
  // tools whose radial menu the hand shows do.
  auto other = std::make_shared<RadialMenuComponent>();
  ASSERT_TRUE(other->LoadMenuDocument());
  ToolPtr otherRight = make("OtherRadialTool");
  otherRight->SetComponent(RadialMenuComponent::GetTypeID(), other);
  toolchain->GetToolFactory()->RegisterTool(otherRight, make("OtherRadialTool"));

  GUIWidget* ownRight = menus->GetViewDocument(11);
  GUIWidget* ownLeft = menus->GetViewDocument(10);
  display->SetViewVisible(11, true);
  menus->SetTool(true, "OtherRadialTool");
  EXPECT_EQ(menus->GetViewDocument(11), ownRight);
  EXPECT_FALSE(display->IsViewVisible(11));
  menus->SetTool(true, "CountingTool");
  EXPECT_EQ(menus->GetViewDocument(11), counting->GetMenuDocument());
  EXPECT_EQ(menus->GetViewDocument(10), ownLeft);
  // The left hand's counting tool has no component: its view keeps the
  // machine's menu.
  menus->SetTool(false, "CountingTool");
  EXPECT_EQ(menus->GetViewDocument(10), ownLeft);
  // A new tool chain takes the old tools' menus off the views.
  menus->SetToolchain(std::make_shared<Toolchain>());
  EXPECT_EQ(menus->GetViewDocument(11), ownRight);
  EXPECT_EQ(menus->GetViewDocument(10), ownLeft);
}

// The podium's rows with a narration of 95 s playing.
class MachinePodium : public MachineMenus {
 protected:
  void SetUp() override {
    MachineMenus::SetUp();
    if (!core) return;
    narration = core->GetNarrationPlayer();
    presentations = core->GetPresentationManager();
    // A presentation file an earlier case played stays the player's current
    // one (its items, durations and pictures answer the podium's queries in
    // place of what a case sets): asking for one the library does not hold
    // leaves none, as at start.
    presentations->PlayPresentation(std::string());
    ASSERT_FALSE(presentations->GetIsSeekEnabled());
    core->GetHUD()->ShowWarning("", 1);
    NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "walkthrough", 95.0);
    ASSERT_TRUE(narration->Play("walkthrough"));
    narration->SetPlayingNarrationDuration(95.0f);
    podium = menus->GetViewerPodiumRoot();
    ASSERT_NE(podium, nullptr);
  }
  void TearDown() override {
    if (narration && narration->GetState() != NarrationPlayer::Idle) narration->StopPlaying();
    if (narration) narration->SetNextTimeMultiplier(1.0f);
    if (presentations) presentations->StopPlaying();
    if (menus) menus->SetPresentationItemRanges({});
    if (narration) narration->SetSeekThumbnails({});
    if (presentations) {
      presentations->SetCurrentPresentationItems({}, {}, {});
      presentations->SetCurrentPresentationNarrationThumbnails({});
      presentations->SetIsSeekEnabled(false);
    }
    MachineMenus::TearDown();
  }
  GUIAction Seek(float position, bool dragging) {
    GUIAction action;
    action.action = "viewer_podium_seek";
    action.x = position;
    action.active = dragging;
    return action;
  }
  void Send(const std::string& name) {
    GUIAction action;
    action.action = name;
    menus->OnEvent(action);
  }
  float SeekBarValue() { return dynamic_cast<Slider*>(In(podium, "seek_bar"))->GetValue(); }

  NarrationPlayer* narration = nullptr;
  PresentationManager* presentations = nullptr;
  GUIWidget* podium = nullptr;
};

TEST_F(MachinePodium, TheSpeedButtonsStepThroughTheTableAndStopAtItsEnds) {
  struct Row {
    const char* action;
    const char* label;
  };
  const Row rows[] = {
      {"viewer_podium_next_speed", "1.25"},     {"viewer_podium_next_speed", "1.50"},
      {"viewer_podium_next_speed", "2.00"},     {"viewer_podium_next_speed", "2.00"},
      {"viewer_podium_previous_speed", "1.50"}, {"viewer_podium_previous_speed", "1.25"},
      {"viewer_podium_previous_speed", "1.00"}, {"viewer_podium_previous_speed", "0.75"},
      {"viewer_podium_previous_speed", "0.50"}, {"viewer_podium_previous_speed", "0.50"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.action) + " -> " + row.label);
    Send(row.action);
    EXPECT_EQ(LabelText(In(podium, "PlaybackSpeedLabel")), row.label);
  }
  EXPECT_EQ(narration->GetPlaybackSpeedIndex(), 0);
}

TEST_F(MachinePodium, TenSecondStepsSeekTheNarrationAndMoveTheTimeAndTheBar) {
  struct Row {
    const char* action;
    double elapsed;
    const char* label;
  };
  const Row rows[] = {
      {"viewer_podium_forward_10", 10.0, "0:10"}, {"viewer_podium_forward_10", 20.0, "0:20"},
      {"viewer_podium_back_10", 10.0, "0:10"},    {"viewer_podium_back_10", 0.0, "0:00"},
      {"viewer_podium_back_10", 0.0, "0:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.action) + " -> " + row.label);
    Send(row.action);
    EXPECT_DOUBLE_EQ(narration->GetElapsedSeconds(), row.elapsed);
    EXPECT_EQ(LabelText(In(podium, "current_time")), row.label);
    EXPECT_NEAR(SeekBarValue(), row.elapsed / 95.0, 1e-5);
  }
  // Near the end a step forward reaches the end, which stops the narration.
  ASSERT_TRUE(narration->Seek(90.0f));
  Send("viewer_podium_forward_10");
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Idle);
  // Nothing plays: the steps change nothing.
  Send("viewer_podium_forward_10");
  EXPECT_DOUBLE_EQ(narration->GetElapsedSeconds(), 0.0);
}

TEST_F(MachinePodium, DraggingTheSeekBarPausesTheNarrationAndTheEndSeeksAndResumes) {
  menus->OnEvent(Seek(0.25f, true));
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Paused);
  EXPECT_TRUE(menus->GetIsPausedBySeek());
  // While dragging only the label follows; the narration has not moved.
  EXPECT_DOUBLE_EQ(narration->GetElapsedSeconds(), 0.0);
  EXPECT_EQ(LabelText(In(podium, "current_time")), "0:23");
  menus->OnEvent(Seek(0.5f, true));
  EXPECT_EQ(LabelText(In(podium, "current_time")), "0:47");
  menus->OnEvent(Seek(0.5f, false));
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Playing);
  EXPECT_FALSE(menus->GetIsPausedBySeek());
  EXPECT_DOUBLE_EQ(narration->GetElapsedSeconds(), 47.5);
  EXPECT_NEAR(SeekBarValue(), 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(menus->GetLastSeekPosition(), 0.5f);
  GUIWidget* bar = In(podium, "seek_bar");
  EXPECT_FLOAT_EQ(Anchor(bar, AnchorTerm::TOP), 15.0f);
  EXPECT_FLOAT_EQ(Anchor(bar, AnchorTerm::BOTTOM), 15.0f);
  // A narration the user paused stays paused after a seek.
  narration->PausePlaying();
  menus->OnEvent(Seek(0.1f, true));
  menus->OnEvent(Seek(0.1f, false));
  EXPECT_EQ(narration->GetState(), NarrationPlayer::Paused);
  EXPECT_DOUBLE_EQ(narration->GetElapsedSeconds(), 9.5);
}

TEST_F(MachinePodium, SeekPositionsMapToItemsAndTimesAndBack) {
  // The narration alone.
  struct Row {
    float position;
    int item;
    float time;
  };
  for (const Row& row : {Row{0.5f, 0, 47.5f}, Row{-0.2f, 0, 0.0f}, Row{1.0f, 0, 95.0f}}) {
    SCOPED_TRACE(row.position);
    const auto target = menus->MapSeekPosition(row.position);
    EXPECT_EQ(target.item, row.item);
    EXPECT_FLOAT_EQ(target.time, row.time);
  }
  const auto past = menus->MapSeekPosition(1.5f);
  EXPECT_EQ(past.item, -1);
  EXPECT_EQ(past.time, FLT_MAX);
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({47.5f, 3.0f}).x, 0.5f);
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({47.5f, 3.0f}).y, 3.0f);
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({-4.0f, 0.0f}).x, 0.0f);
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({200.0f, 0.0f}).x, 1.0f);
  // A presentation: a narration of 40 s, a scene, a narration of 20 s.
  presentations->SetPlayingItems(3, 0);
  presentations->SetCurrentPresentation(PresentationHeader{"Tour"}, 60.0f);
  presentations->SetCurrentPresentationItems({0, 1, 0}, {40.0f, 20.0f}, {"", "Overview", ""});
  menus->SetPresentationItemRanges({{0.0f, 0.5f}, {0.5f, 0.6f}, {0.6f, 1.0f}});
  for (const Row& row :
       {Row{0.25f, 0, 20.0f}, Row{0.55f, 1, 40.0f}, Row{0.8f, 2, 50.0f}, Row{1.0f, 2, 60.0f}}) {
    SCOPED_TRACE(row.position);
    const auto target = menus->MapSeekPosition(row.position);
    EXPECT_EQ(target.item, row.item);
    EXPECT_FLOAT_EQ(target.time, row.time);
  }
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({20.0f, 1.0f}).x, 0.25f);
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({50.0f, 1.0f}).x, 0.8f);
  EXPECT_FLOAT_EQ(menus->GetSeekPosition({75.0f, 1.0f}).x, 0.99f);
  // The end of the drag seeks the presentation, not the narration.
  menus->OnEvent(Seek(0.8f, false));
  EXPECT_EQ(presentations->GetPresentationIndex(), 2);
  EXPECT_FLOAT_EQ(presentations->GetElapsedSeconds(), 50.0f);
  EXPECT_EQ(LabelText(In(podium, "current_time")), "0:50");
}

// Playing at 1.25 x, 23 s into 1:35.
TEST_F(MachinePodium, ThePodiumMatchesItsReference) {
  Send("viewer_podium_next_speed");
  ASSERT_TRUE(narration->Seek(23.0f));
  menus->OnTick(0.016f);
  ASSERT_TRUE(display->IsViewVisible(6));
  dynamic_cast<Label*>(In(podium, "end_time"))->SetText("1:35");
  dynamic_cast<Label*>(In(podium, "presentation_name"))->SetText("walkthrough");
  ExpectViewMatchesReference(display, 6, "viewer_podium.png");
}

TEST_F(MachinePodium, ThePodiumShowsWhileSomethingPlaysWithTheButtonsItNeeds) {
  auto iconTexture = [&](const char* button) -> SB::TexturePtr {
    GUIWidget* icon = In(In(podium, button), "Icon");
    auto material = icon->GetRenderProxy().GetMaterial();
    return material && !material->GetTextures().empty() ? material->GetTextures()[0] : nullptr;
  };
  auto& textures = SB::TextureManager::GetInstance();
  ConfigManager::SetFloatVariable("globalAudioGain", 1.5f);
  menus->OnTick(0.016f);
  EXPECT_TRUE(display->IsViewVisible(6));
  EXPECT_EQ(iconTexture("PlayPauseButton"), textures.GetTexture("pause_icon_white.pvr"));
  EXPECT_EQ(iconTexture("VolumeButton"), textures.GetTexture("sound.pvr"));
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(In(podium, "VolumeSlider"))->GetValue(), 1.5f);
  narration->PausePlaying();
  ConfigManager::SetFloatVariable("globalAudioGain", 0.0f);
  menus->OnTick(0.016f);
  EXPECT_EQ(iconTexture("PlayPauseButton"), textures.GetTexture("play_icon_white.pvr"));
  EXPECT_EQ(iconTexture("VolumeButton"), textures.GetTexture("mute.pvr"));
  // Key frames being captured hide it, and so does the end of the narration.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  menus->OnTick(0.016f);
  EXPECT_FALSE(display->IsViewVisible(6));
  core->GetKeyFrameManager()->SetIsCapturing(false);
  menus->OnTick(0.016f);
  EXPECT_TRUE(display->IsViewVisible(6));
  narration->StopPlaying();
  menus->OnTick(0.016f);
  EXPECT_FALSE(display->IsViewVisible(6));
  ConfigManager::SetFloatVariable("globalAudioGain", 1.0f);
}

// The bar's marks: a scene mark of 30 points per scene beside timed items,
// a 3-point separator between items, and the timed items sharing the rest
// by their durations; a reload replaces the marks.
TEST_F(MachinePodium, TheReloadLaysThePresentationsItemsAlongTheSeekBar) {
  menus->OnTick(0.016f);  // shows and lays out the podium
  presentations->SetPlayingItems(3, 0);
  presentations->SetCurrentPresentation(PresentationHeader{"Tour"}, 60.0f);
  presentations->SetCurrentPresentationItems({0, 1, 0}, {40.0f, 20.0f}, {"", "Overview", ""});
  GUIWidget* bar = In(podium, "seek_bar");
  const float W = bar->GetHalfSizePixels().x * bar->GetPointsPerPixel().x;
  ASSERT_GT(W, 100.0f);
  for (int reload = 0; reload < 2; ++reload) {
    SCOPED_TRACE(reload);
    menus->ReloadViewerPodium();
    const float F = 2.0f * W - 30.0f - 6.0f, u = 0.5f / W;
    const std::vector<std::pair<float, float>> expected = {
        {0.0f, u * F * 2.0f / 3.0f},
        {u * (F * 2.0f / 3.0f + 3.0f), u * (F * 2.0f / 3.0f + 33.0f)},
        {u * (F * 2.0f / 3.0f + 36.0f), 1.0f}};
    const auto& ranges = menus->GetPresentationItemRanges();
    ASSERT_EQ(ranges.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(ranges[i].first, expected[i].first, 1e-5) << i;
      EXPECT_NEAR(ranges[i].second, expected[i].second, 1e-5) << i;
    }
    // The handle, the scene's mark and two separators.
    ASSERT_EQ(bar->GetChildren().size(), 4u);
    EXPECT_EQ(bar->GetChildren()[0]->GetName(), "seek_bar_handle");
    GUIWidget* scene = In(bar, "Overview");
    EXPECT_FLOAT_EQ(Anchor(scene, AnchorTerm::LEFT), F * 2.0f / 3.0f + 3.0f);
    EXPECT_FLOAT_EQ(Anchor(scene, AnchorTerm::WIDTH), 30.0f);
    EXPECT_EQ(scene->GetRenderProxy().GetColor(), Kept({0.4f, 0.4f, 0.0f, 1.0f}));
    EXPECT_EQ(LabelText(In(podium, "end_time")), "1:00");
    EXPECT_EQ(LabelText(In(podium, "presentation_name")), "Tour");
  }
  // The scene in play, then a scene seen.
  menus->UpdateCurrentPresentationTime(45.0f, true, 1);
  EXPECT_EQ(In(bar, "Overview")->GetRenderProxy().GetColor(), Kept({0.6f, 0.6f, 0.0f, 1.0f}));
  presentations->SetSceneCompleted(1, true);
  menus->UpdateCurrentPresentationTime(45.0f, true, 2);
  EXPECT_EQ(In(bar, "Overview")->GetRenderProxy().GetColor(), Kept({0.0f, 0.4f, 0.0f, 1.0f}));

  // Scenes only: they share the whole bar.
  presentations->SetPlayingItems(3, 0);
  presentations->SetCurrentPresentationItems({1, 1, 1}, {}, {"A", "B", "C"});
  menus->ReloadViewerPodium();
  const float w = static_cast<float>(static_cast<int>((2.0f * W - 6.0f) / 3.0f));
  EXPECT_FLOAT_EQ(Anchor(In(bar, "C"), AnchorTerm::WIDTH), w);
  EXPECT_FLOAT_EQ(Anchor(In(bar, "C"), AnchorTerm::LEFT), 2.0f * w + 6.0f);
  EXPECT_NEAR(menus->GetPresentationItemRanges()[2].second, (3.0f * w + 6.0f) * 0.5f / W, 1e-5);
  EXPECT_EQ(bar->GetChildren().size(), 6u);
}

// A presentation as the writer stores it, played from the resources: a
// 30 s narration, a learning module and a 45 s narration lay the bar out as
// 30 : 45 around the module's 30-point mark, the end reads 1:15, seek
// positions map to times and back, and starting an item lights its mark.
TEST_F(MachinePodium, AWrittenPresentationLaysOutItsBarAndSeeksThroughIt) {
  narration->StopPlaying();
  auto part = [](const std::string& name, double seconds) {
    NarrationTest::StreamBuilder stream;
    stream.At(0.0, [](MultiplayerClient& c) { c.UpdateSkyboxID(1); });
    stream.At(seconds, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
    PresentationFile::Narration n;
    n.narrationName = name;
    n.narrationDurationSeconds = static_cast<int>(seconds);
    n.narrationRecording = NarrationTest::Memory(stream.Bytes());
    n.narrationFormatVersion = 5;
    return n;
  };
  PresentationFile file;
  file.header.formatVersion = PresentationFile::kCurrentFormatVersion;
  file.header.title = "Guided tour";
  file.narrations = {part("first", 30.0), part("second", 45.0)};
  LearningModule quiz("Quiz");
  quiz.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MultipleChoiceExercise>(
      "Which?", std::vector<std::string>{"a", "b"}, "a", MultipleChoiceExercise::MultipleChoice)));
  file.learningModules = {quiz};
  file.presentationOrder = {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem,
                            PresentationFile::NarrationItem};
  const std::filesystem::path folder =
      std::filesystem::path(MenuTestRig::DocumentFolder()).parent_path() / "podium";
  std::filesystem::create_directories(folder);
  PresentationFileWriter().WriteFileWorkingDir(file, (folder / "tour.vlp").string());
  menus->OnTick(0.016f);
  ASSERT_TRUE(presentations->PlayPresentation(boost::filesystem::path("podium/tour.vlp")));
  ASSERT_EQ(presentations->GetState(), PresentationManager::Playing);
  menus->OnTick(0.016f);
  menus->ReloadViewerPodium();
  GUIWidget* bar = In(podium, "seek_bar");
  const float W = bar->GetHalfSizePixels().x * bar->GetPointsPerPixel().x;
  ASSERT_GT(W, 100.0f);
  const float F = 2.0f * W - 30.0f - 6.0f, u = 0.5f / W;
  const float first = F * 30.0f / 75.0f;
  const std::vector<std::pair<float, float>> expected = {
      {0.0f, u * first}, {u * (first + 3.0f), u * (first + 33.0f)}, {u * (first + 36.0f), 1.0f}};
  const auto& ranges = menus->GetPresentationItemRanges();
  ASSERT_EQ(ranges.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(ranges[i].first, expected[i].first, 1e-5) << i;
    EXPECT_NEAR(ranges[i].second, expected[i].second, 1e-5) << i;
  }
  GUIWidget* mark = In(bar, "Quiz");
  EXPECT_FLOAT_EQ(Anchor(mark, AnchorTerm::WIDTH), 30.0f);
  EXPECT_FLOAT_EQ(Anchor(mark, AnchorTerm::LEFT), first + 3.0f);
  EXPECT_EQ(LabelText(In(podium, "end_time")), "1:15");
  EXPECT_EQ(LabelText(In(podium, "presentation_name")), "Guided tour");
  const MenuStateMachine::SeekTarget beyond = menus->MapSeekPosition(1.5f);
  EXPECT_EQ(beyond.item, -1);
  EXPECT_EQ(beyond.time, FLT_MAX);
  for (float t : {0.0f, 12.5f, 29.0f, 31.0f, 60.0f}) {
    const float position = menus->GetSeekPosition({t, 0.0f}).x;
    const MenuStateMachine::SeekTarget back = menus->MapSeekPosition(position);
    EXPECT_NEAR(back.time, t, 1e-3) << t;
    EXPECT_EQ(back.item, t < 30.0f ? 0 : 2) << t;
  }
  // The player itself brings the bar along when it starts an item: with no
  // tick between, the module's mark is lit while the module runs and not
  // once the first narration plays again.
  presentations->SetPresentationIndex(1);
  const glm::vec4 started = In(bar, "Quiz")->GetRenderProxy().GetColor();
  menus->UpdateCurrentPresentationTime(-2147483648.0f, false, 1);
  const glm::vec4 lit = In(bar, "Quiz")->GetRenderProxy().GetColor();
  EXPECT_EQ(started, lit);
  presentations->SetPresentationIndex(0);
  EXPECT_NE(In(bar, "Quiz")->GetRenderProxy().GetColor(), lit);
  presentations->StopPlaying();
}

// What plays names the podium and its length: the end time is rounded, the
// current time cut (59.9 s is 1:00 long and at 0:59); nothing playing
// shows 0:00 and no name.
TEST_F(MachinePodium, TheReloadShowsTheNameAndTheRoundedEndTime) {
  narration->SetPlayingNarrationDuration(59.9f);
  ASSERT_TRUE(narration->Seek(59.5f));  // at the duration it would stop
  menus->ReloadViewerPodium();
  EXPECT_EQ(LabelText(In(podium, "end_time")), "1:00");
  EXPECT_EQ(LabelText(In(podium, "current_time")), "0:59");
  EXPECT_EQ(LabelText(In(podium, "presentation_name")), "walkthrough");
  EXPECT_TRUE(menus->GetPresentationItemRanges().empty());
  narration->StopPlaying();
  core->GetLearningModuleState()->Start("Cell counting", 3);
  menus->ReloadViewerPodium();
  EXPECT_EQ(LabelText(In(podium, "presentation_name")), "Cell counting");
  EXPECT_EQ(LabelText(In(podium, "end_time")), "0:00");
  core->GetLearningModuleState()->Stop();
  menus->ReloadViewerPodium();
  EXPECT_EQ(LabelText(In(podium, "presentation_name")), "");
  EXPECT_EQ(LabelText(In(podium, "end_time")), "0:00");
  EXPECT_EQ(LabelText(In(podium, "current_time")), "0:00");
}

// With a narration the seek controls are live and white; without one they
// are dead and dimmed, and the times dimmed unless the presentation may be
// sought.
TEST_F(MachinePodium, TheSeekableControlsFollowWhetherANarrationPlays) {
  const glm::vec4 white = GUILoader::GetInstance().GetColorVariable("White");
  auto expectLook = [&](bool live, float timesFactor) {
    for (const char* name : {"PlayPauseButton", "BackTenButton", "ForwardTenButton"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(dynamic_cast<Button*>(In(podium, name))->IsInteractive(), live);
      EXPECT_EQ(In(In(podium, name), "Icon")->GetRenderProxy().GetColor(),
                Kept(white * (live ? 1.0f : 0.4f)));
    }
    EXPECT_EQ(In(In(podium, "NextSpeedButton"), "Icon")->GetRenderProxy().GetColor(),
              Kept(white * (live ? 1.0f : 0.4f)));
    const glm::ivec4 speed = dynamic_cast<Label*>(In(podium, "PlaybackSpeedLabel"))->GetColor();
    EXPECT_EQ(speed.r, static_cast<int>(std::lround(white.r * (live ? 1.0f : 0.4f) * 255.0f)));
    const glm::ivec4 times = dynamic_cast<Label*>(In(podium, "end_time"))->GetColor();
    EXPECT_EQ(times.r, static_cast<int>(std::lround(white.r * timesFactor * 255.0f)));
    EXPECT_EQ(times, dynamic_cast<Label*>(In(podium, "current_time"))->GetColor());
  };
  dynamic_cast<Slider*>(In(podium, "seek_bar"))->SetValue(0.7f);
  menus->ReloadSeekableUIElements();
  EXPECT_FLOAT_EQ(SeekBarValue(), 0.0f);
  expectLook(true, 1.0f);
  narration->StopPlaying();
  menus->ReloadSeekableUIElements();
  expectLook(false, 0.4f);
  presentations->SetIsSeekEnabled(true);
  menus->ReloadSeekableUIElements();
  expectLook(false, 1.0f);
  presentations->SetIsSeekEnabled(false);
}

namespace {

// A 160 x 90 picture as the narration stores its thumbnails: a colour
// wash with noise, so that a misplaced or mirrored upload shows.
Raster Thumbnail(int r, int g, int b) {
  Raster raster(Raster::RGB8, {160, 90, 1});
  uint32_t seed = static_cast<uint32_t>(r * 7 + g * 13 + b);
  for (int y = 0; y < 90; ++y) {
    uint8_t* row = raster.GetScanLinePtr(y);
    for (int x = 0; x < 160; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const int shade = x * 40 / 160;
      row[3 * x + 0] = static_cast<uint8_t>(std::clamp(r - shade + noise, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(g - shade + noise, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(b - shade + noise, 0, 255));
    }
  }
  return raster;
}

glm::ivec4 PixelAt(SB::FBO* target, int x, int y) {
  uint8_t pixel[4] = {0, 0, 0, 0};
  target->Bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  target->Unbind();
  return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

// The first corner of the last plane the geometry renderer was given with
// the preview's picture (three corners: top left, bottom left, top right).
glm::vec3 PreviewCorner(SB::FBO* preview) {
  const GeometryRenderer* geometry = MenuTestRig::GetCore()->GetGeometryRenderer();
  const std::vector<TexturedBillboard>& planes = geometry->GetPlanes();
  EXPECT_GE(planes.size(), 3u);
  if (planes.size() < 3) return glm::vec3(NAN);
  const TexturedBillboard& first = planes[planes.size() - 3];
  EXPECT_EQ(first.texture, preview->GetColorTexture());
  EXPECT_EQ(first.rect[0], 320);
  EXPECT_EQ(first.rect[1], 225);
  return geometry->GetVertices()[static_cast<size_t>(first.vertex)].position;
}

}  // namespace

// Pointing at the seek bar shows the picture of the pointed time and that
// time above the bar; a scene of a presentation shows its name instead.
TEST_F(MachinePodium, HoveringTheSeekBarShowsThePictureAndTimeOfThatPoint) {
  // Both lookups: the first picture at or after the time.
  narration->SetSeekThumbnails({{10.0, Thumbnail(230, 40, 40)}, {50.0, Thumbnail(40, 60, 230)}});
  EXPECT_EQ(narration->GetSeekThumbnail(10.0f).GetSize().x, 160);
  EXPECT_FALSE(narration->GetSeekThumbnail(50.5f).Valid());
  presentations->SetCurrentPresentationItems({0, 0}, {30.0f, 30.0f}, {});
  presentations->SetCurrentPresentationNarrationThumbnails(
      {{{5.0, Thumbnail(1, 1, 1)}}, {{5.0, Thumbnail(2, 2, 2)}, {29.0, Thumbnail(3, 3, 3)}}});
  struct Row {
    float seconds;
    int firstByte;  // of the picture found; -1 none
  };
  for (const Row& row : {Row{0.0f, 1}, Row{5.0f, 1}, Row{6.0f, -1}, Row{30.0f, 2}, Row{40.0f, 3},
                         Row{59.5f, -1}, Row{60.0f, -1}}) {
    SCOPED_TRACE(row.seconds);
    const Raster found = presentations->GetSeekThumbnail(row.seconds);
    ASSERT_EQ(found.Valid(), row.firstByte >= 0);
    if (found.Valid()) EXPECT_LE(std::abs(found.GetData()[0] - row.firstByte), 8);
  }
  presentations->SetCurrentPresentationItems({}, {}, {});

  auto hover = [&](float position, bool hovered) {
    SB::BasicEvents::GUIHover event;
    event.name = "viewer_podium_seek";
    event.hovered = hovered;
    event.value = position;
    menus->OnEvent(event);
  };
  SB::FBO* preview = menus->GetSeekThumbnailFrameBuffer();
  hover(0.05f, true);  // 4.75 s: the picture at 10 s
  menus->OnTick(0.016f);
  // (The stored pictures are sRGB: the preview holds them linear.)
  glm::ivec4 middle = PixelAt(preview, 160, 130);
  EXPECT_GT(middle.r, middle.b + 60) << middle.r << " " << middle.g << " " << middle.b;
  const glm::vec3 early = PreviewCorner(preview);
  hover(0.25f, true);  // 23.75 s: the picture at 50 s, and "0:23" below it
  menus->OnTick(0.016f);
  middle = PixelAt(preview, 160, 130);
  EXPECT_GT(middle.b, middle.r + 60) << middle.r << " " << middle.g << " " << middle.b;
  ExpectFrameBufferMatchesReference(preview, "seek_preview.png");
  // The preview moves along the bar with the pointer: 0.2 of the bar is
  // 0.2 x 0.8 S along the podium's x axis.
  const float S = 0.8f * display->GetSize().x;
  const glm::vec3 along =
      glm::vec3(display->GetViewerPodiumTransform() * glm::vec4(0.2f * 0.8f * S, 0, 0, 0));
  const glm::vec3 moved = PreviewCorner(preview) - early;
  EXPECT_NEAR(glm::length(moved - along), 0.0f, 1e-4f);

  // A presentation's scene: its name as the picture.
  presentations->SetPlayingItems(2, 0);
  presentations->SetCurrentPresentation(PresentationHeader{"Tour"}, 40.0f);
  presentations->SetCurrentPresentationItems({0, 1}, {40.0f}, {"", "Overview"});
  menus->ReloadViewerPodium();
  hover(0.99f, true);
  menus->OnTick(0.016f);
  GUIWidget* image = In(menus->GetSeekThumbnailDocument(), "Image");
  ASSERT_NE(image->GetRenderProxy().GetMaterial(), nullptr);
  ASSERT_EQ(image->GetRenderProxy().GetMaterial()->GetTextures().size(), 1u);
  EXPECT_EQ(image->GetRenderProxy().GetMaterial()->GetTextures()[0]->GetWidth(), 320);
  EXPECT_EQ(image->GetRenderProxy().GetMaterial()->GetTextures()[0]->GetHeight(), 225);
  hover(0.99f, false);
}

// The narrator display shows the panels the shared bits name, while a
// narration plays or a session is connected.
TEST_F(MachineMenus, TheNarratorDisplayFollowsTheSharedPanelBits) {
  VirtualDisplay* narrator = menus->GetNarratorVirtualDisplay();
  ASSERT_NE(narrator, nullptr);
  for (int view = 0; view < 9; ++view) narrator->SetViewVisible(view, false);
  // Views 0, 1 and 2 (bits 0, 1, 8), the tool list (bit 10) on the right hand (bit 30).
  SetPanelBits(1u | 2u | 256u | 1024u | (1u << 30));
  menus->OnTick(0.016f);
  EXPECT_FALSE(narrator->IsViewVisible(0)) << "offline and nothing playing: left alone";
  client->SetState(MultiplayerClient::Connected);
  SetPanelBits(1u | 2u | 256u | 1024u | (1u << 30));
  menus->OnTick(0.016f);
  const bool expected[9] = {true, true, true, false, false, false, false, false, true};
  for (int view = 0; view < 9; ++view) {
    SCOPED_TRACE(view);
    EXPECT_EQ(narrator->IsViewVisible(view), expected[view]);
  }
  EXPECT_TRUE(narrator->GetIsToolListPrimary());
  client->SetState(MultiplayerClient::Offline);
  for (int view = 0; view < 9; ++view) narrator->SetViewVisible(view, false);
}

// ---------------------------------------------------------------------------
// The narrator mirror.

class NarratorMirror : public MachineMenus {
 protected:
  void SetUp() override {
    MachineMenus::SetUp();
    if (!core) return;
    world = core->GetWorldState();
    // No narrator, and a frame: the mirror an earlier case placed is taken
    // down, as the engine's frames do, so the first frame here places it.
    menus->UpdateNarrationMenuState(0);
    menus->OnNarratorUIPreRender();
    client->SetUserId(0);
    // User 3 presents: in a live session only the presenter's pages are
    // mirrored.
    client->SetClientSlots(1u << 3);
    client->SetPresenterId(3);
  }
  void TearDown() override {
    if (menus) {
      // No narrator: the mirrored page goes through the task pool.
      menus->UpdateNarrationMenuState(0);
      RunQueuedDeletions();
      client->SetClientSlots(0);
      client->SetUserId(-1);
      client->SetPresenterId(-1);
    }
    MachineMenus::TearDown();
  }
  static void RunQueuedDeletions() {
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
  }
  void SetController(int user, bool right, const glm::mat4& matrix) {
    world->SetRecordValue((right ? StateSync::RecordOffset::HandleTransformsSecond
                                 : StateSync::RecordOffset::HandleTransformsFirst) +
                              64 * static_cast<size_t>(user),
                          matrix);
  }
  void SetTools(int user, const std::string& right, const std::string& left) {
    std::vector<std::string> rights(32), lefts(32);
    rights[static_cast<size_t>(user)] = right;
    lefts[static_cast<size_t>(user)] = left;
    world->SetSection(4, rights);
    world->SetSection(5, lefts);
  }
  StateSync::WorldState* world = nullptr;
};

// The narrator's page: built by its kind's maker and hidden, kept while the
// kind stays, replaced for another kind, and deleted through the task pool
// for a kind that is not mirrored (the project viewer).
TEST_F(NarratorMirror, TheNarratorsPageIsBuiltKeptReplacedAndDeletedLater) {
  menus->UpdateNarrationMenuState(0x0301);  // user 3, main menu
  EXPECT_TRUE(menus->GetIsNarratorMirrorOn());
  EXPECT_EQ(menus->GetNarratorId(), 3);
  IState* page = menus->GetNarratorMenu();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetMenuID(), IState::MENU_MAIN);
  ASSERT_EQ(Pages().size(), 1u);
  EXPECT_EQ(Pages()[0]->built, 1);
  EXPECT_EQ(Pages()[0]->hidden, 1);
  EXPECT_EQ(menus->GetStateCount(), 1u) << "the mirror's page is not on the stack";
  menus->UpdateNarrationMenuState(0x0301);
  EXPECT_EQ(menus->GetNarratorMenu(), page);
  EXPECT_EQ(Pages().size(), 1u);
  menus->UpdateNarrationMenuState(0x0306);  // the same narrator opens help
  ASSERT_NE(menus->GetNarratorMenu(), nullptr);
  EXPECT_EQ(menus->GetNarratorMenu()->GetMenuID(), IState::MENU_HELP);
  EXPECT_EQ(Pages()[0]->deleted, 1);
  // The project viewer: the mirror goes off, and the page only after the
  // handler that asked for it has returned.
  menus->UpdateNarrationMenuState(0x0307);
  EXPECT_FALSE(menus->GetIsNarratorMirrorOn());
  EXPECT_EQ(menus->GetNarratorMenu(), nullptr);
  EXPECT_EQ(Pages()[1]->deleted, 0);
  RunQueuedDeletions();
  EXPECT_EQ(Pages()[1]->deleted, 1);
  // A new narrator starts with no tools of the old one.
  menus->SetNarratorToolNames("Tool1", "Tool2");
  menus->UpdateNarrationMenuState(0x0502);
  EXPECT_EQ(menus->GetNarratorId(), 5);
  EXPECT_TRUE(menus->GetNarratorToolName(true).empty());
  EXPECT_TRUE(menus->GetNarratorToolName(false).empty());
}

// The mirrored tool menus show the narrator's tools, with a tool's own menu
// lent, never owned: a reload and a change of tool leave it to its tool.
TEST_F(NarratorMirror, TheMirroredToolMenusShowTheNarratorsTools) {
  auto handler = std::make_shared<TestMenuHandler>();
  ToolPtr right = std::make_shared<Tool>(
      "MenuTool", 40, ToolDisplayStrings{"tools.pvr", "Menu tool", "With a menu"});
  right->SetComponent(ToolMenuHandler::GetTypeID(), handler);
  toolchain->GetToolFactory()->RegisterTool(
      right,
      std::make_shared<Tool>("MenuTool", 40, ToolDisplayStrings{"tools.pvr", "Menu tool", ""}));
  client->SetState(MultiplayerClient::Connected);
  menus->UpdateNarrationMenuState(0x0301);
  SetTools(3, "MenuTool", "Tool4");
  menus->OnNarratorUIPreRender();
  GUIWidget* mirrorRight = menus->GetMirrorToolMenuRoot(true);
  GUIWidget* mirrorLeft = menus->GetMirrorToolMenuRoot(false);
  EXPECT_EQ(LabelText(In(mirrorRight, "ToolNameRight")), "Menu tool");
  EXPECT_EQ(LabelText(In(mirrorLeft, "ToolNameLeft")), "Tool 4");
  EXPECT_EQ(In(mirrorLeft, "ToolIconLeft")->GetRenderProxy().GetColor(),
            Kept(GUILoader::GetInstance().GetColorVariable("Button")));
  GUIWidget* content = In(mirrorRight, "UserContentRight");
  ASSERT_EQ(content->GetChildren().size(), 1u);
  // A copy of the handler's menu; the handler's own stays as it was.
  EXPECT_EQ(content->GetChildren()[0]->GetName(), "HandlerMenu");
  EXPECT_EQ(handler->built, 1);
  EXPECT_EQ(handler->m_menu, nullptr);
  // The live tool menu is not touched.
  EXPECT_NE(LabelText(In(menus->GetToolMenuRoot(true), "ToolNameRight")), "Menu tool");
  // Another tool: the copy leaves the mirror.
  SetTools(3, "Tool2", "Tool4");
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(LabelText(In(mirrorRight, "ToolNameRight")), "Tool 2");
  EXPECT_TRUE(content->GetChildren().empty());
  // Hung in again, then the documents are reloaded: a fresh copy each time.
  SetTools(3, "MenuTool", "Tool4");
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(handler->built, 2);
  menus->SetToolchain(toolchain);
  menus->OnTick(0.016f);
  EXPECT_EQ(handler->m_menu, nullptr);
  // The narrator itself sees no mirror of itself: nothing follows.
  client->SetUserId(3);
  SetTools(3, "Tool1", "Tool4");
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(menus->GetNarratorToolName(true), "MenuTool");
}

// The narrator's lasers reach the mirrored menus from the narrator's hands:
// not in the first frame (the mirror is not placed yet), not while key
// frames are captured unless tools are drawn for screenshots, and from the
// stored position in a world state older than version 24.
TEST_F(NarratorMirror, TheNarratorsLasersFollowTheSharedHands) {
  VirtualDisplay* narrator = menus->GetNarratorVirtualDisplay();
  client->SetState(MultiplayerClient::Connected);
  menus->UpdateNarrationMenuState(0x0301);
  world->SetRecordValue(StateSync::RecordOffset::NarrationMenuTransform, glm::mat4(1.0f));
  world->SetRecordValue(StateSync::RecordOffset::AreMenusOpen, uint32_t{1u << 3});
  narrator->SetViewVisible(0, true);
  // The world where the room is: the shared hands are the local ones.
  SB::VRWorldTransform* worldTransform = core->GetVRWorldTransform();
  const float rotation = worldTransform->GetRotation();
  const glm::vec3 offset = worldTransform->GetOffset();
  worldTransform->StopAnimations();
  worldTransform->SetRotation(0.0f);
  worldTransform->SetOffset(glm::vec3(0.0f));
  ASSERT_EQ(worldTransform->GetWorldMatrix(), glm::mat4(1.0f));
  // Both hands at the menu's centre, a little back, pointing forward.
  const glm::mat4 hand = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f));
  SetController(3, true, hand);
  SetController(3, false, hand);
  const GeometryRenderer* geometry = core->GetGeometryRenderer();
  auto lines = [&] { return geometry->GetLineIndices().size(); };
  size_t before = lines();
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(lines(), before) << "the first frame only places the mirror";
  const MenuViewIntersection hit =
      narrator->GetIntersection(glm::vec3(hand[3]), glm::vec3(0, 0, -1), 0, true, true);
  ASSERT_GT(hit.distance, 0.0f) << "the hands must point at the mirrored menu";
  before = lines();
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(lines(), before + 4) << "one line from each hand";
  // The laser starts 5 cm along the ray from the pointer's tip.
  const glm::vec3 start = geometry->GetVertices()[geometry->GetLineIndices()[before]].position;
  EXPECT_NEAR(
      glm::length(start - (glm::vec3(hand * glm::vec4(0.0f, -0.038041360f, 0.070376515f, 1.0f)) +
                           glm::vec3(0, 0, -0.05f))),
      0.0f, 1e-4f);
  // An older world state: from the stored position.
  const int32_t version = world->GetRecordValue<int32_t>(StateSync::RecordOffset::RecordVersion);
  world->SetRecordValue(StateSync::RecordOffset::RecordVersion, int32_t{23});
  before = lines();
  menus->OnNarratorUIPreRender();
  ASSERT_EQ(lines(), before + 4);
  const glm::vec3 old = geometry->GetVertices()[geometry->GetLineIndices()[before]].position;
  EXPECT_NEAR(glm::length(old - glm::vec3(0.0f, 0.0f, 0.45f)), 0.0f, 1e-4f);
  world->SetRecordValue(StateSync::RecordOffset::RecordVersion, version);
  // Capturing key frames: no lasers, unless tools are drawn for screenshots.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  before = lines();
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(lines(), before);
  ConfigManager::SetBoolVariable("RenderToolsForScreenshot", true);
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(lines(), before + 4);
  ConfigManager::SetBoolVariable("RenderToolsForScreenshot", false);
  core->GetKeyFrameManager()->SetIsCapturing(false);
  // The narrator itself draws no lasers.
  client->SetUserId(3);
  before = lines();
  menus->OnNarratorUIPreRender();
  EXPECT_EQ(lines(), before);
  narrator->SetViewVisible(0, false);
  worldTransform->SetRotation(rotation);
  worldTransform->SetOffset(offset);
}

// Every other participant's radial menus stay where the hand was when they
// opened, each user with their own pose, on views 12 (left) and 13 (right).
TEST_F(NarratorMirror, OtherUsersRadialMenusKeepThePoseTheyOpenedAt) {
  client->SetState(MultiplayerClient::Connected);
  client->SetClientSlots(0b111);  // this user (0) and users 1 and 2
  auto at = [](float x) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, 1.0f, 0.0f)); };
  SetController(1, false, at(1.0f));
  SetController(2, false, at(2.0f));
  SetController(2, true, at(-2.0f));
  world->SetRecordValue(StateSync::RecordOffset::AreLeftRadialMenusOpen, uint32_t{0b110});
  world->SetRecordValue(StateSync::RecordOffset::AreRightRadialMenusOpen, uint32_t{0b000});
  world->SetRecordValue(StateSync::RecordOffset::LeftRadialMenuSelection + 2, uint8_t{3});
  VirtualDisplay* narrator = menus->GetNarratorVirtualDisplay();
  const MenuRenderPass pass{core->GetCamera()};
  menus->OnNarratorUIRender(pass);
  EXPECT_EQ(menus->GetFrozenRadialPose(1, false), at(1.0f));
  EXPECT_EQ(menus->GetFrozenRadialPose(2, false), at(2.0f));
  EXPECT_EQ(menus->GetFrozenRadialPose(0, false), glm::mat4(1.0f)) << "this user is not mirrored";
  // The last user drawn (2): left menu open with its selection, right closed.
  EXPECT_TRUE(narrator->GetViewVisible(12));
  EXPECT_FALSE(narrator->GetViewVisible(13));
  EXPECT_EQ(narrator->GetSelectedRadial(false), 3);
  EXPECT_EQ(narrator->GetActiveRadialSections(false), 15u);
  EXPECT_EQ(narrator->GetRadialTransform(false), at(2.0f));
  ASSERT_NE(menus->GetRemoteController(true), nullptr);
  EXPECT_FALSE(menus->GetRemoteController(false)->IsRightHand());
  EXPECT_TRUE(menus->GetRemoteController(true)->IsRightHand());
  // The hands move while the menus stay open: the menus stay put.
  SetController(1, false, at(5.0f));
  SetController(2, false, at(6.0f));
  menus->OnNarratorUIRender(pass);
  EXPECT_EQ(menus->GetFrozenRadialPose(1, false), at(1.0f));
  EXPECT_EQ(menus->GetFrozenRadialPose(2, false), at(2.0f));
  // User 1 closes and opens again: its menu opens where the hand is now.
  world->SetRecordValue(StateSync::RecordOffset::AreLeftRadialMenusOpen, uint32_t{0b100});
  menus->OnNarratorUIRender(pass);
  world->SetRecordValue(StateSync::RecordOffset::AreLeftRadialMenusOpen, uint32_t{0b110});
  menus->OnNarratorUIRender(pass);
  EXPECT_EQ(menus->GetFrozenRadialPose(1, false), at(5.0f));
  EXPECT_EQ(menus->GetFrozenRadialPose(2, false), at(2.0f));
  narrator->SetViewVisible(12, false);
  narrator->SetViewVisible(13, false);
}

// Setter documents: each kind of parameter reaches its widget.
TEST_F(MachineMenus, SetterPromptParametersReachTheirWidgets) {
  MenuTestRig::WriteDocument("SetterTest.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<document>
  <body name="setter" class="Static">
    <proxy shader="GUIQuad" color="$Background"/>
    <element name="Level" class="Slider" min="0" max="10" action="prompt_setter">
      <proxy shader="GUISlider" color="$Button" radius="4"/>
      <position left.rel="5" top.rel="10" width.rel="90" height.rel="20"/>
    </element>
    <element name="Handle" class="Draggable" action="prompt_setter">
      <proxy shader="GUIButton" color="$Accent" radius="4"/>
      <position width.pt="20" height.pt="20"/>
    </element>
    <element name="Swatch" class="Static">
      <proxy shader="GUIQuad" color="$White"/>
      <position left.rel="5" top.rel="60" width.rel="20" height.rel="20"/>
    </element>
    <element name="Textbox" class="Label" font="Regular" text="">
      <position left.rel="30" top.rel="60" width.rel="60" height.rel="20"/>
    </element>
  </body>
</document>)");
  ASSERT_TRUE(menus->ShowSetterPrompt(
      "SetterTest.xml", [] {}, [] {}, [](const GUIAction&) {}, 2.0f));
  GUIWidget* prompt = menus->GetPromptRoot();
  ASSERT_NE(prompt, nullptr);
  menus->UpdateSetterPromptParameter({"Level", {7.0f}}, 0);
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(In(prompt, "Level"))->GetValue(), 7.0f);
  menus->UpdateSetterPromptParameter({"Handle", {0.25f, -0.5f}}, 1);
  EXPECT_EQ(dynamic_cast<Draggable*>(In(prompt, "Handle"))->GetPosition(), glm::vec2(0.25f, -0.5f));
  menus->UpdateSetterPromptParameter({"Swatch", {0.2f, 0.4f, 0.6f, 1.0f}}, 3);
  EXPECT_EQ(In(prompt, "Swatch")->GetRenderProxy().GetColor(), Kept({0.2f, 0.4f, 0.6f, 1.0f}));
  menus->UpdateSetterPromptParameter({"12.5 mm", {}}, 4);
  EXPECT_EQ(LabelText(In(prompt, "Textbox")), "12.5 mm");
  // Too few values, a widget of the wrong kind and an unknown kind change nothing.
  menus->UpdateSetterPromptParameter({"Handle", {0.9f}}, 1);
  menus->UpdateSetterPromptParameter({"Level", {0.9f, 0.9f}}, 1);
  menus->UpdateSetterPromptParameter({"Handle", {0.9f, 0.9f}}, 7);
  EXPECT_EQ(dynamic_cast<Draggable*>(In(prompt, "Handle"))->GetPosition(), glm::vec2(0.25f, -0.5f));
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(In(prompt, "Level"))->GetValue(), 7.0f);
}

}  // namespace

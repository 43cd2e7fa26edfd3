// The volume action menu, its channel panel and time-series controls, and
// the wrist menu, in a running application (window and GL context under
// Xvfb): stacks written by tifffile (one and two 16-bit channels, float
// data) and nibabel (four frames), converted here and opened by clicking
// them in the main menu.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <json/json.h>

#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/ReaderFactories.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
#include "MenuStates/ColorSwitchMenuState.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuValueFormat.h"
#include "MenuStates/TransferFunctionMenuState.h"
#include "MenuStates/WristMenu.h"
#include "MenuTestPages.h"
#include "MenuTestRig.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ITransformation.h"
#include "Projects/SharedProjectSettings.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Draggable.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/Tablet.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

using SB::BasicEvents::GUIAction;

namespace {

namespace fs = std::filesystem;

// Counts the actions that pass on the wrist view's bit.
class WristEcho : public SB::EventListener<GUIAction> {
 public:
  // Each event is copied into the list, because the reference is good only for the duration of the
  // call.
  void OnEvent(const GUIAction& e) override { seen.push_back(e); }
  // The comparison yields 0 or 1 and is added to the sum. The count covers everything since the
  // listener was registered, as the list is not cleared in between.
  int Count(const std::string& action) const {
    int n = 0;
    for (const GUIAction& e : seen) n += e.action == action;
    return n;
  }
  std::vector<GUIAction> seen;
};

// The application and the converted volumes are shared by the whole suite, since starting the one
// and making the others is slow. What a test can change (menus, project, client state and the
// library file) is put back by SetUp and TearDown, so tests can run in any order.
class VolumeMenu : public ::testing::Test {
 protected:
  // Starts the application and prepares the volumes once. An early return leaves s_converted
  // false: without a display SetUp then skips each test, and with a display but without fixtures
  // it fails each test.
  static void SetUpTestSuite() {
    if (!MenuTestRig::Start()) return;
    MenuStateMachine* menus = MenuTestRig::Menus();
    // The pages this menu pushes that are built elsewhere: counted stand-ins.
    menus->SetStateFactory(IState::MENU_HELP,
                           [](MenuStateMachine* m) { return new TestPage<6>(m); });
    menus->SetStateFactory(IState::MENU_COLOR_SWITCH,
                           [](MenuStateMachine* m) { return new TestPage<4>(m); });
    MenuTestRig::WriteDocument("MenuTestPage.xml", kTestPageDocument);
    s_files = new VelmoraTest::TempDir();
    // The stacks as tifffile and nibabel write them, converted by the engine.
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/MenuStates/volume_menu_fixtures.py").string();
    // The script writes its stacks into this folder, and the conversions below read them from
    // there. Its error output is merged into the normal output, so that a missing Python module
    // shows in the message printed on failure.
    const fs::path stacks = s_files->Path() / "stacks";
    const auto made =
        VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" + stacks.string() + "' 2>&1");
    if (made.status != 0) {
      std::fprintf(stderr, "fixtures: %s\n", made.output.c_str());
      return;
    }
    // The provider is taken by value and moved on, since the conversion consumes it. Each volume
    // lands in the suite's folder under its name, the path that SetUp later writes into the
    // library.
    const auto convert = [](const std::string& name, DataProvider input) {
      return ConversionTest::ConvertInto(s_files->Path(), name, std::move(input));
    };
    // The chain stops at the first conversion that fails, so the flag is true only when all six
    // volumes exist.
    s_converted = convert("two", OpenTIFF((stacks / "two.tif").string())) &&
                  convert("one", OpenTIFF((stacks / "one.tif").string())) &&
                  convert("float", OpenTIFF((stacks / "float.tif").string())) &&
                  convert("movie", OpenNIFTI((stacks / "movie.nii").string())) &&
                  convert("plateaus", OpenTIFF((stacks / "plateaus.tif").string())) &&
                  convert("flat", OpenTIFF((stacks / "flat.tif").string()));
  }
  static void TearDownTestSuite() {
    // The application is stopped before the folder goes, as an open project may still have its
    // files in there. Deleting a null pointer is harmless when the start had failed.
    MenuTestRig::Stop();
    delete s_files;
    s_files = nullptr;
  }

  // Brings the shared application to the same starting point for each test and then writes a
  // library file that lists the six volumes. The project is dropped before the menus are reset, so
  // no page is rebuilt for a project of the test before.
  void SetUp() override {
    // A skip ends SetUp but TearDown still runs, which is why TearDown asks the same question
    // before it touches the pointers.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    display = MenuTestRig::Display();
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    ConfigManager::SetBoolVariable("useProjectGridView", false);
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
    core->SetProject(nullptr);
    MenuTestRig::ResetMenus();
    Pages().clear();
    // Fails here, before any menu is opened, when a fixture could not be made. The cause was
    // printed once by the suite's set-up.
    ASSERT_TRUE(s_converted);
    Json::Value root(Json::objectValue);
    root["Version"] = "1.2";
    for (const char* name : {"one", "two", "float", "movie", "plateaus", "flat"}) {
      Json::Value e(Json::objectValue);
      e["name"] = name;
      e["path"] = (s_files->Path() / name).string();
      e["type"] = "dense";
      // The project "two" gets text that is no picture, so that opening it takes the path of a
      // thumbnail that cannot be decoded. The first test looks for that warning.
      e["thumbnail"] = std::string(name) == "two" ? "this is no picture" : "";
      e["displayPath"] = "";
      e["signed"] = 0;
      e["notes"] = "";
      root["Projects"][name] = e;
    }
    const fs::path file = core->GetVolumeLibrary()->GetFilePath();
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the path begins with the home folder. It stands before the write, so a library file
    // elsewhere is never overwritten.
    ASSERT_EQ(file.string().rfind(std::getenv("HOME"), 0), 0u) << file;
    fs::create_directories(file.parent_path());
    // The stream is a temporary that is destroyed at the end of this statement. The file is
    // therefore flushed and closed before the library reads it in the next step.
    std::ofstream(file, std::ios::binary) << Json::writeString(Json::StreamWriterBuilder(), root);
    ASSERT_TRUE(core->GetVolumeLibrary()->ReloadLibrary());
  }
  void TearDown() override {
    if (!MenuTestRig::IsRunning()) return;
    client->SetState(MultiplayerClient::Offline);
    MenuTestRig::ResetMenus();
    core->SetProject(nullptr);
    Pages().clear();
  }

  // Opens the project by clicking its row in the main menu; the volume menu
  // is then the front page.
  DenseVoxelActionMenuState* Open(const std::string& name) {
    // Uses EXPECT and a null return because the fatal assertions of GoogleTest work only in
    // functions that return void. Callers must check the result before they use it.
    MenuTestRig::Key(GLFW_KEY_LEFT_CONTROL);
    auto* main = dynamic_cast<MainMenuState*>(menus->GetFrontState());
    EXPECT_NE(main, nullptr);
    if (!main) return nullptr;
    // View 0 carries the page. It is shown before the click and again after it, so the click can
    // land and the new page is visible for the test that follows.
    display->SetViewVisible(0, true);
    MenuTestRig::Step();
    EXPECT_TRUE(MenuTestRig::Click(main->GetRoot(), 0, name));
    auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    EXPECT_NE(volume, nullptr) << "the project's menu is pushed";
    display->SetViewVisible(0, true);
    // A few frames let the new page settle before the test looks at it or clicks on it.
    for (int i = 0; i < 3; ++i) MenuTestRig::Step();
    return volume;
  }
  // Puts an event straight on the channel without a pointer or a widget. The parameter names
  // differ from the fields: checked becomes value, value becomes x, number becomes y and flag
  // becomes active. A slider held at -2 is thus Send(action, name, false, -2, 0, true), and the
  // same with false is the release. The default mask 1 addresses the page of view 0.
  void Send(const std::string& action, const std::string& argument = "", bool checked = false,
            float value = 0.0f, float number = 0.0f, bool flag = false, uint64_t mask = 1) {
    GUIAction e;
    e.action = action;
    e.argument = argument;
    e.value = checked;
    e.x = value;
    e.y = number;
    e.active = flag;
    core->GetEventManager()->GetChannel<GUIAction>().Dispatch(e, mask);
  }
  // A missing child is recorded as a failure but the test goes on with a null pointer. Tests that
  // use the result further therefore assert on it, while Text, Checked and Anchor cope with null
  // themselves.
  static GUIWidget* Child(GUIWidget* root, const std::string& name) {
    GUIWidget* widget = root ? root->FindChild(name) : nullptr;
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Returns a text that no label is expected to show, so that a missing or wrong widget fails the
  // comparison with a readable message instead of crashing.
  static std::string Text(GUIWidget* widget) {
    auto* label = dynamic_cast<Label*>(widget);
    return label ? label->GetText() : "<no label>";
  }
  static bool Checked(GUIWidget* widget) {
    auto* button = dynamic_cast<Button*>(widget);
    EXPECT_NE(button, nullptr);
    return button && button->GetChecked();
  }
  // Gives the value of the first anchor term of that kind. Without such a term it returns NaN,
  // which is neither equal nor near to anything, so a comparison with it fails by itself.
  static float Anchor(GUIWidget* widget, int kind) {
    if (!widget) return NAN;
    for (const AnchorTerm& term : widget->GetAnchors())
      if (term.kind == kind) return term.value;
    return NAN;
  }
  // Looked up anew on each call, because switching the render mode or the project makes another
  // render the current one. Null when no project is open or it has no schemes.
  RenderSchemes::Render* Render() {
    VoxelProject* p = core->GetCurrentProject();
    return p && p->GetRenderSchemes() ? p->GetRenderSchemes()->GetCurrentRender() : nullptr;
  }
  // Puts the wrist menu's display mode in place (state 3: the virtual
  // display on a monitor-less headset; 5: a stereo display) for one test.
  struct DisplayMode {
    // Keeps the state and a reference to the present VR back end, and passes the same back end
    // along with the new state, so only the number changes. Tests make this object before they
    // open a project, because the wrist menu is decided when the project's menu is built.
    explicit DisplayMode(Core* c, int state) : selector(c->GetVRSelector()) {
      saved = selector->GetState();
      vr = selector->GetVR();
      selector->SetState(state, vr);
    }
    // Puts the saved state back even when an assertion leaves the test early.
    ~DisplayMode() { selector->SetState(saved, vr); }
    VRSelector* selector;
    int saved;
    std::shared_ptr<SB::VR::IVR> vr;
  };
  // The panel row whose title reads `title` (an empty widget when none).
  GUIWidget* Row(DenseVoxelActionMenuState* volume, const std::string& title) {
    // A shared empty widget is returned when nothing is found, so that callers can chain FindChild
    // on the result without a null check.
    static GUIWidget none;
    GUIWidget* panel =
        volume->GetRoot() ? volume->GetRoot()->FindChild("RootAutoGeneratedSliders") : nullptr;
    if (!panel) return &none;
    // The children are copied into a list of their own, since the channel rows are appended to it.
    // With several channels those rows sit one level deeper, in the channel block; with one
    // channel there is no block and the panel's own children are the rows.
    std::vector<GUIWidget*> rows(panel->GetChildren());
    if (GUIWidget* block = panel->FindChild("ChannelSliders"))
      rows.insert(rows.end(), block->GetChildren().begin(), block->GetChildren().end());
    for (GUIWidget* row : rows)
      if (Text(row->FindChild("Title")) == title) return row;
    // Reached when no title matches. The failure is recorded here, and the search for the slider
    // in the empty widget then gives null, which callers assert on.
    ADD_FAILURE() << "no row " << title;
    return &none;
  }
  // The relay comes first, so that the record holds what the client has just published. The offset
  // is a byte position in the record and the field there is read as 32 bits.
  uint32_t Shared(size_t offset) {
    MenuTestRig::Relay();
    return core->GetWorldState()->GetRecordValue<uint32_t>(offset);
  }

  static VelmoraTest::TempDir* s_files;
  static bool s_converted;
  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  MultiplayerClient* client = nullptr;
};

VelmoraTest::TempDir* VolumeMenu::s_files = nullptr;
bool VolumeMenu::s_converted = false;

}  // namespace

// ---------------------------------------------------------------------------
// Pushes and the panel's rows.

TEST_F(VolumeMenu, OpeningAProjectPushesItsMenuAndTheNavigationBarAndReloadReachIt) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  // The viewer lies between the main menu and the volume menu, so closing a project later means
  // popping two pages.
  EXPECT_EQ(menus->GetStateCount(), 4u) << "base, main menu, viewer, volume menu";
  EXPECT_EQ(volume->GetProject(), core->GetCurrentProject());
  // The thumbnail text is no picture: the default texture stays, with a warning.
  EXPECT_GE(MenuTestRig::CountLog("does not decode"), 1);
  // The navigation bar's volume button toggles the menu open.
  menus->PopState();
  MenuTestRig::Step();
  // With the volume menu popped the viewer is in front, which is the state from which the
  // navigation bar has to bring the menu back.
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_PROJECT_VIEWER);
  // The navigation bar sends on its own bit, not on that of view 0, so this event checks the route
  // to the state machine and not the page's own handler.
  Send("image_settings", "", false, 0, 0, false, MenuStateMachine::kNavigationBarBit);
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_DENSE_VOXEL_ACTION);
  EXPECT_EQ(menus->GetStateCount(), 4u);
  // A reload replaces the page by a new one.
  IState* before = menus->GetFrontState();
  menus->ReloadVoxelMenu();
  // The count stays at four while the front page is a different object, so a reload exchanges the
  // page and does not stack a second one. A pointer to the page taken before a reload must not be
  // used after it.
  EXPECT_NE(menus->GetFrontState(), before);
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_DENSE_VOXEL_ACTION);
  EXPECT_EQ(menus->GetStateCount(), 4u);
  MenuTestRig::Step();
}

TEST_F(VolumeMenu, TheTwoChannelPanelPutsTheChannelRowsInTheChannelBlock) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* root = volume->GetRoot();
  GUIWidget* panel = Child(root, "RootAutoGeneratedSliders");
  ASSERT_NE(panel, nullptr);
  GUIWidget* block = Child(panel, "ChannelControls");
  ASSERT_NE(block, nullptr);
  // Only "Quality" and "Opacity" stay global; this scheme has neither.
  for (GUIWidget* row : panel->GetChildren()) EXPECT_EQ(row, block);
  GUIWidget* rows = Child(block, "ChannelSliders");
  ASSERT_NE(rows, nullptr);
  std::vector<std::string> titles;
  for (size_t k = 0; k < rows->GetChildren().size(); ++k) {
    GUIWidget* row = rows->GetChildren()[k];
    titles.push_back(Text(row->FindChild("Title")));
    // The rows are 0.12 apart and start at 0.21, below the channel buttons: 0.21, 0.33, 0.45 and
    // 0.57 for the four titles. The order of the children is thus also the order on the screen.
    EXPECT_NEAR(Anchor(row, AnchorTerm::TOP), 0.21f + 0.12f * static_cast<float>(k), 1e-5f);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Brightness", "Contrast", "Threshold", "Window"}));
  // Window and Threshold sit at the left with several channels.
  EXPECT_EQ(Anchor(Child(root, "Window"), AnchorTerm::LEFT), 0.0f);
  // Channel buttons: Global, Ch. 1 and Ch. 2 shown, the rest hidden.
  GUIWidget* anchor = Child(block, "ChannelButtonsAnchor");
  ASSERT_NE(anchor, nullptr);
  // Bold marks the selected channel button. A freshly opened project controls all channels
  // together, so the mark is on the global one.
  EXPECT_EQ(Text(Child(anchor, "GlobalButton")->FindChild("ChannelLabel")), "<b>Global</b>");
  EXPECT_TRUE(Child(anchor, "Channel2Button")->IsVisible());
  EXPECT_FALSE(Child(anchor, "Channel3Button")->IsVisible());
  EXPECT_TRUE(Checked(Child(anchor, "Channel2CheckBox")));
  // Stripes in the channels' colours.
  VoxelProject* project = core->GetCurrentProject();
  // The stripe's colour comes back from the render proxy, which need not return exactly what it
  // was given, hence the tolerance of 0.02. The project counts channels from 0, so button 2
  // belongs to channel index 1.
  const glm::vec4 stripe = Child(anchor, "Channel2ButtonStripe")->GetRenderProxy().GetColor();
  const glm::vec3 colour = project->GetColorForChannel(1);
  EXPECT_NEAR(stripe.r, colour.r, 0.02f);
  EXPECT_NEAR(stripe.g, colour.g, 0.02f);
}

TEST_F(VolumeMenu, TheOneChannelPanelHasOnlyGlobalRowsWithTheWindowOffset) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  GUIWidget* panel = Child(volume->GetRoot(), "RootAutoGeneratedSliders");
  ASSERT_NE(panel, nullptr);
  // The channel block is missing altogether and not merely hidden, so the rows are direct children
  // of the panel and start higher up: 0.04, 0.16, 0.28 and so on.
  EXPECT_EQ(panel->FindChild("ChannelControls"), nullptr);
  ASSERT_FALSE(panel->GetChildren().empty());
  for (size_t k = 0; k < panel->GetChildren().size(); ++k)
    EXPECT_NEAR(Anchor(panel->GetChildren()[k], AnchorTerm::TOP),
                0.04f + 0.12f * static_cast<float>(k), 1e-5f);
  GUIWidget* window = Child(volume->GetRoot(), "Window");
  // The offset to the right exists only with a single channel; with two channels the same widget
  // sits at 0.
  EXPECT_EQ(Anchor(window, AnchorTerm::LEFT), 250.0f);
  EXPECT_EQ(menus->GetWristMenuRoot(), nullptr) << "one channel has no wrist menu";
}

TEST_F(VolumeMenu, LabelsShowIntegersForSixteenBitDecimalsForFloatAndQualityInverted) {
  struct Case {
    const char* project;
    const char* low;
  };
  // Both projects get the same relative position, half of the range. In 16-bit data that is 0.5 *
  // 65535 = 32767.5, shown rounded as 32768, while float data shows the fraction with three
  // decimals and a trailing space.
  for (const Case& c : {Case{"one", "32768"}, Case{"float", "0.500 "}}) {
    SCOPED_TRACE(c.project);
    MenuTestRig::ResetMenus();
    core->SetProject(nullptr);
    DenseVoxelActionMenuState* volume = Open(c.project);
    ASSERT_NE(volume, nullptr);
    RenderSchemes::Render* render = Render();
    ASSERT_NE(render, nullptr);
    // The window's low end at half of the data range: stored as the log of
    // e^min + 0.5 (e^max - e^min).
    for (auto& s : render->GetVect2())
      if (s.name == "Window")
        s.value.x = std::log(std::exp(s.min.x) + 0.5f * (std::exp(s.max.x) - std::exp(s.min.x)));
    volume->UpdateFromProject();
    // The key is checked first because at() throws for a missing one, which would hide the reason
    // for the failure.
    ASSERT_TRUE(volume->GetValueLabels().count("WindowMin"));
    EXPECT_EQ(Text(volume->GetValueLabels().at("WindowMin")), c.low);
  }
  // "Quality" from 0 to 1 at 0.25 shows (and sits at) 0.75.
  DenseVoxelActionMenuState* volume =
      dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
  ASSERT_NE(volume, nullptr);
  // The slider is made by hand and passed to the row builder directly, so the check does not
  // depend on whether the render of the open project offers this parameter.
  RenderSchemes::Render::Slider<float> quality;
  quality.name = "Quality";
  quality.value = 0.25f;
  quality.min = 0.0f;
  quality.max = 1.0f;
  // The row is attached to no parent, so the test owns it and frees it at the end of the block.
  std::unique_ptr<GUIWidget> row(volume->BuildQualitySliderRow(quality, 0.04f));
  EXPECT_EQ(Text(row->FindChild("SliderValue")), "0.750 ");
  auto* slider = dynamic_cast<Slider*>(row->FindChild("Quality"));
  ASSERT_NE(slider, nullptr);
  EXPECT_FLOAT_EQ(slider->GetValue(), 0.75f);
  // The separate action name tells the handler that the reported position is inverted. With the
  // ordinary action the value 0.75 would be stored where 0.25 is meant.
  EXPECT_EQ(slider->GetAction(), "slider_action_inverted");
}

TEST_F(VolumeMenu, DoubleSliderStepsAreOneGreyLevelOnTheLogarithmicScale) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  RenderSchemes::Render::Slider<glm::vec2> window;
  window.name = "Window";
  window.min = glm::vec2(-4.0f, -4.0f);
  window.max = glm::vec2(0.0f, 0.0f);
  window.value = glm::vec2(-2.0f, -0.5f);
  // A bare slider is enough here, as the method under test only reads the parameter and sets the
  // four step sizes.
  DoubleSlider slider;
  volume->SetDoubleSliderSteps(&slider, window);
  // By hand: e = e^-4, f = 1 - e^-4, g = 1/65535; v = (e^x - e) / f.
  const double e = std::exp(-4.0), f = 1.0 - std::exp(-4.0), g = 1.0 / 65535.0;
  // The distance on the slider that raises the value at x by one grey level. At x = -2, e^x is
  // 0.1353 and one level is f * g = 0.000015, so the step is about 0.00011.
  const auto up = [&](double x) {
    const double v = (std::exp(x) - e) / f;
    return std::fabs(std::log((f * (v + g) + e) / (f * v + e)));
  };
  // The same distance downwards. It is slightly longer than the step up from the same place,
  // because the logarithm is steeper below, so the two need separate values.
  const auto down = [&](double x) {
    const double v = (std::exp(x) - e) / f;
    return std::fabs(std::log((f * (v - g) + e) / (f * v + e)));
  };
  EXPECT_NEAR(slider.GetMinIncrement(), up(-2.0), 1e-9);
  EXPECT_NEAR(slider.GetMinDecrement(), down(-2.0), 1e-9);
  EXPECT_NEAR(slider.GetMaxIncrement(), up(-0.5), 1e-9);
  EXPECT_NEAR(slider.GetMaxDecrement(), down(-0.5), 1e-9);
  // A grey level near the bottom of the range is a much longer step than
  // near the top: the positions are logarithmic.
  EXPECT_GT(slider.GetMinIncrement(), 3.0f * slider.GetMaxIncrement());
}

TEST_F(VolumeMenu, TheEstimatedHistogramRebuildsThePageOnceAndADamagedOneIsEmpty) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  // The estimate is made in the background when the project opens: the page
  // shows it once it has arrived (at once when it was quick), and it is
  // numpy's histogram of the stack.
  for (int i = 0; i < 3000 && volume->GetPollHistogram(); ++i) MenuTestRig::Step();
  ASSERT_FALSE(volume->GetPollHistogram()) << "the estimate never arrived";
  {
    std::istringstream in(VelmoraTest::ReadFileBytes(s_files->Path() / "stacks/one_histogram.txt"));
    std::vector<float> expected;
    // Reads numbers until the stream ends. The count of 256 is asserted next, since a missing or
    // cut file would otherwise give a short vector that is then indexed.
    for (float v; in >> v;) expected.push_back(v);
    ASSERT_EQ(expected.size(), 256u);
    auto* shown = dynamic_cast<Histogram*>(Row(volume, "Window")->FindChild("SliderHistogram"));
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetValues().size(), 256u);
    // Only the x component is compared, which is where the single channel of this volume has its
    // bins.
    for (size_t b = 0; b < 256; ++b) EXPECT_NEAR(shown->GetValues()[b].x, expected[b], 1e-6f) << b;
  }
  // Writes into the open project's own database, the place the page reads its histogram from. The
  // test can thus play the part of the background estimate and decide when it arrives.
  ProjectIO::DBAccessor accessor = core->GetCurrentProject()->GetProjectFile().GetDBAccessor();
  // All zeros: still waiting, no rebuild.
  ASSERT_TRUE(accessor.Put("estimatedHistogram", std::vector<glm::vec4>(256, glm::vec4(0.0f))));
  volume->UpdateFromProject();
  // An entry of zeros counts as not yet computed, so the page keeps polling. The count taken next
  // must then stay the same over five frames, which shows that polling alone does not rebuild the
  // page.
  ASSERT_TRUE(volume->GetPollHistogram());
  int before = volume->GetUpdateFromProjectCount();
  for (int i = 0; i < 5; ++i) MenuTestRig::Step();
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), before);
  // Real bins: exactly one rebuild, and the rows show them.
  std::vector<glm::vec4> bins(256, glm::vec4(0.0f));
  // A repeatable pattern without order: 0, 0.37, 0.74, 0.10 and so on, always below 1.01. Swapped
  // or shifted bins would show in the exact comparison below.
  for (int i = 0; i < 256; ++i) bins[i].x = static_cast<float>((i * 37) % 101) / 100.0f;
  ASSERT_TRUE(accessor.Put("estimatedHistogram", bins));
  for (int i = 0; i < 5; ++i) MenuTestRig::Step();
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), before + 1);
  EXPECT_FALSE(volume->GetPollHistogram());
  // The row is looked up again because the rebuild made new widgets. The pointer from before must
  // not be used any more.
  auto* histogram = dynamic_cast<Histogram*>(Row(volume, "Window")->FindChild("SliderHistogram"));
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->GetValues(), bins);
  EXPECT_FALSE(histogram->IsVisible()) << "hidden until its slider is dragged";
  // The wrong size: a warning, an empty histogram, and no more waiting.
  ASSERT_TRUE(accessor.Put("estimatedHistogram", std::vector<glm::vec4>(10, glm::vec4(1.0f))));
  // The log is cleared right before the rebuild, so the one warning counted below comes from this
  // damaged entry.
  MenuTestRig::ClearLog();
  volume->UpdateFromProject();
  EXPECT_EQ(MenuTestRig::CountLog("holds 10 entries"), 1);
  histogram = dynamic_cast<Histogram*>(Row(volume, "Window")->FindChild("SliderHistogram"));
  ASSERT_NE(histogram, nullptr);
  // The damaged entry is replaced by 256 zero bins, not cut or padded. Polling also ends here,
  // unlike with an entry of 256 zeros, since waiting would not repair a wrong size.
  EXPECT_EQ(histogram->GetValues(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
  EXPECT_FALSE(volume->GetPollHistogram());
}

// ---------------------------------------------------------------------------
// Channels, in the panel and in the wrist menu.

TEST_F(VolumeMenu, ChannelTwoSwitchesOffInThePanelAndOnAgainInTheWristMenu) {
  // Made before the project is opened, because the wrist menu only comes into being in this
  // display mode.
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr) << "two channels in VR have a wrist menu";
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  ASSERT_TRUE(render->IsChannelEnabled(1));
  WristEcho echo;
  // Registered on the wrist view's mask alone, so the listener sees what passes between the two
  // menus and not the panel's own clicks.
  core->GetEventManager()->AddListener<GUIAction>(&echo, WristMenu::kMask);
  // What reaches the session, through the project's one path.
  // Shared with the publisher, which may outlive this test body.
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& published = *names;
  core->GetCurrentProject()->SetSessionPublisher(
      [names](const SessionUpdate& u) { names->push_back(u.setter); });
  // The panel's box of channel 2.
  ASSERT_TRUE(MenuTestRig::Click(volume->GetRoot(), 0, "Channel2CheckBox"));
  EXPECT_EQ(published, std::vector<std::string>{"UpdateShaderUniforms"}) << "exactly once";
  published.clear();
  EXPECT_FALSE(render->IsChannelEnabled(1));
  // The effective value is the exponential of the stored one, so the lowest position -19 gives
  // 0.0000000056. The channel is dimmed to almost nothing rather than to an exact zero.
  EXPECT_FLOAT_EQ(render->GetEffectiveVec3("Brightness", glm::vec3(0.0f)).y, std::exp(-19.0f))
      << "switched off: the lowest brightness";
  EXPECT_TRUE(render->IsChannelEnabled(0)) << "channel 1 stays";
  // The click was made on the panel, so this box can only have changed through the event that the
  // panel sends to the wrist menu. The two counts after it show that this event went out once and
  // was not answered by another.
  EXPECT_FALSE(Checked(Child(wrist, "Checkbox1"))) << "the echo moves the wrist box";
  EXPECT_EQ(echo.Count("ToggleChn"), 1);
  EXPECT_EQ(echo.Count("checkbox_channel_select"), 0) << "an echo sends nothing further";
  // And on again from the wrist menu (view 9).
  MenuTestRig::Step();
  // The way back is tested from the other side: one click in the wrist menu has to switch the
  // render, tell the panel and publish once, with no second round between the two menus.
  ASSERT_TRUE(MenuTestRig::Click(wrist, 9, "Checkbox1"));
  EXPECT_TRUE(render->IsChannelEnabled(1));
  EXPECT_EQ(echo.Count("checkbox_channel_select"), 1);
  EXPECT_EQ(published, std::vector<std::string>{"UpdateShaderUniforms"}) << "exactly once";
  EXPECT_TRUE(Checked(Child(volume->GetRoot(), "Channel2CheckBox")));
  // The event manager keeps a pointer to the listener, which lives on the stack, so it has to be
  // removed before the test returns.
  core->GetEventManager()->RemoveListener<GUIAction>(&echo);
}

// A channel switched in the wrist menu while an animation is edited is keyed
// once (the echo to the panel keys nothing more); with key frames off, or
// the timeline off every key frame, nothing is keyed.
TEST_F(VolumeMenu, AChannelSwitchedInTheWristMenuIsKeyedOnceWhileKeyFramesAreEdited) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr);
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  // The manager returns the base type. The cast gives access to the counter of added key frames
  // and is null when the track is of another kind.
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  // The conditions are crossed so that each one is needed: active on a key frame adds one,
  // inactive on the same key frame adds none, and active at the time (-1, -1), which stands for no
  // key frame, adds none.
  const struct {
    bool active;
    glm::ivec2 time;
    size_t keyed;
  } cases[] = {{true, {2000, 0}, 1}, {false, {2000, 0}, 0}, {true, {-1, -1}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.active) + " at " + std::to_string(c.time.x));
    keyFrames->SetAreKeyFramesActive(c.active);
    keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, c.time);
    // Each case flips the channel from where the last one left it, off, on and off again. The test
    // therefore compares with the state before the click and not with a fixed value.
    const bool wasOn = render->IsChannelEnabled(1);
    const size_t before = track->GetAddCount();
    MenuTestRig::Step();
    ASSERT_TRUE(MenuTestRig::Click(wrist, 9, "Checkbox1"));
    ASSERT_NE(render->IsChannelEnabled(1), wasOn) << "the click switched channel 2";
    // The number is compared as a difference, since the track is shared by the suite and keeps
    // counting.
    EXPECT_EQ(track->GetAddCount(), before + c.keyed);
  }
  // The manager outlives the test, so editing is switched off and the time cleared again.
  // Otherwise later tests would add key frames without asking for them.
  keyFrames->SetAreKeyFramesActive(false);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
}

TEST_F(VolumeMenu, BadChannelAndSelectionParametersWarnAndChangeNothing) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(menus->GetWristMenuRoot(), nullptr);
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  // The serialized render is a full snapshot, so a single comparison covers each parameter and
  // option that a bad event might have touched.
  const Json::Value before = render->Serialize();
  WristEcho echo;
  core->GetEventManager()->AddListener<GUIAction>(&echo, WristMenu::kMask);
  // The inputs cover a word, an empty argument, a number too large for an int, indices above and
  // below the channels, and a digit followed by a letter. The last would pass as 1 with a
  // conversion that stops at the first bad character.
  for (const char* bad : {"abc", "", "99999999999", "7", "-1", "1x"}) {
    SCOPED_TRACE(bad);
    MenuTestRig::ClearLog();
    // Unmended, these threw std::invalid_argument or std::out_of_range out
    // of the handler, or read past the four per-channel values.
    EXPECT_NO_THROW(Send("ToggleChn", bad, false, 0.0f, 0, false, WristMenu::kMask));
    EXPECT_NO_THROW(Send("ToggleSelection", bad, false, 0.0f, 0, false, WristMenu::kMask));
    // One line in the log per event: the bad argument is reported by name, and not once more by a
    // second handler.
    EXPECT_EQ(MenuTestRig::CountLog("ToggleChn"), 1);
    EXPECT_EQ(MenuTestRig::CountLog("ToggleSelection"), 1);
  }
  EXPECT_EQ(render->Serialize(), before);
  EXPECT_EQ(echo.Count("checkbox_channel_select"), 0);
  EXPECT_EQ(echo.Count("wrist_selection_action"), 0);
  core->GetEventManager()->RemoveListener<GUIAction>(&echo);
}

TEST_F(VolumeMenu, AToggleChnEchoOnlyMovesTheBox) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr);
  RenderSchemes::Render* render = Render();
  const Json::Value before = render->Serialize();
  WristEcho echo;
  core->GetEventManager()->AddListener<GUIAction>(&echo, WristMenu::kMask);
  // -999 exactly, and below it, are echoes.
  for (float value : {-999.0f, -1000.0f}) {
    Send("ToggleChn", "0", false, value, 0, false, WristMenu::kMask);
    EXPECT_FALSE(Checked(Child(wrist, "Checkbox0")));
    Send("ToggleChn", "0", true, value, 0, false, WristMenu::kMask);
    EXPECT_TRUE(Checked(Child(wrist, "Checkbox0")));
  }
  // The box went off and on twice, yet the render is the same as before. Two menus can therefore
  // inform each other without an endless exchange.
  EXPECT_EQ(render->Serialize(), before);
  EXPECT_EQ(echo.Count("checkbox_channel_select"), 0);
  core->GetEventManager()->RemoveListener<GUIAction>(&echo);
}

TEST_F(VolumeMenu, TheWristMenuExistsOnlyForSeveralChannelsOfOneProjectInVR) {
  {
    DisplayMode vr(core, 3);
    // The menu is built directly from a number of channels and the flag for an attached project,
    // with no project open. This tests the rule for its existence apart from the opening of a
    // volume.
    menus->ReloadWristMenu(2, false);
    GUIWidget* wrist = menus->GetWristMenuRoot();
    ASSERT_NE(wrist, nullptr);
    EXPECT_TRUE(display->GetViewVisible(9));
    // Two channels: a quarter each, 0.5 wide.
    EXPECT_FLOAT_EQ(display->GetWristHalfAngle(), 0.667f * 0.5f);
    EXPECT_NE(wrist->FindChild("Checkbox0"), nullptr);
    EXPECT_NE(wrist->FindChild("Label1"), nullptr);
    // Channels are counted from 0, so with two of them the boxes 0 and 1 exist and box 2 is not
    // built at all.
    EXPECT_EQ(wrist->FindChild("Checkbox2"), nullptr);
    EXPECT_EQ(wrist->FindChild("Label3"), nullptr);
    EXPECT_EQ(wrist->FindChild("CheckboxList_1"), nullptr);
    EXPECT_EQ(menus->GetViewDocument(9), wrist);
    // One channel is too few, and a second project rules the menu out whatever the number of
    // channels. Both cases start from an existing menu, so they also show that a reload takes the
    // old one away and hides its view.
    for (const auto& [channels, attached] : {std::pair{1, false}, std::pair{3, true}}) {
      menus->ReloadWristMenu(channels, attached);
      EXPECT_EQ(menus->GetWristMenuRoot(), nullptr);
      EXPECT_FALSE(display->GetViewVisible(9));
    }
  }
  // The first mode object has gone out of scope by now, so this one saves the original state and
  // will restore it.
  DisplayMode stereo(core, 5);
  menus->ReloadWristMenu(2, false);
  EXPECT_EQ(menus->GetWristMenuRoot(), nullptr);
  EXPECT_FALSE(display->GetViewVisible(9));
  MenuTestRig::Step();
}

TEST_F(VolumeMenu, TheWristMenuBoxesTakeTheChannelColours) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  for (int i = 0; i < 2; ++i) {
    // The boxes are numbered like the channels of the project, so no shift by one is needed here,
    // unlike with the buttons of the panel.
    const glm::vec4 c = Child(wrist, "Checkbox" + std::to_string(i))->GetRenderProxy().GetColor();
    const glm::vec3 want = project->GetColorForChannel(i);
    EXPECT_NEAR(c.r, want.r, 0.02f);
    EXPECT_NEAR(c.g, want.g, 0.02f);
    EXPECT_NEAR(c.b, want.b, 0.02f);
  }
  // SetChannelCheckbox beyond the fourth channel does nothing.
  const Json::Value before = Render()->Serialize();
  // Index 4 is the fifth channel, just past the four values a render keeps per channel.
  menus->GetWristMenu()->SetChannelCheckbox(4, true);
  EXPECT_EQ(Render()->Serialize(), before);
}

// ---------------------------------------------------------------------------
// Palettes and masks.

TEST_F(VolumeMenu, PaletteListScrollsOverItsRowsAndAClickMakesThePaletteCurrent) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  RenderSchemes* schemes = core->GetCurrentProject()->GetRenderSchemes();
  // Eight palettes of the registry, and one whose picture is missing.
  std::map<std::string, SB::TexturePtr> saved = GetPalettes();
  GetPalettes().clear();
  // The project's own palettes first (a click can make them current), the
  // rest made up.
  std::string known;
  for (const auto& [id, texture] : schemes->GetPaletteMap())
    if (texture && GetPalettes().size() < 8 && id != RenderSchemes::k_transferFunctionPaletteID) {
      GetPalettes()[id] = texture;
      if (known.empty() && id != schemes->GetCurrentPaletteID()) known = id;
    }
  // Fills the registry up to eight with empty textures, so that the sizes below hold however many
  // palettes the project brings.
  for (int i = 0; GetPalettes().size() < 8; ++i)
    GetPalettes()["palette" + std::to_string(i)] = SB::Texture::Create();
  // The map is sorted by name, so this entry comes last. Its null texture must cost only its own
  // row and not the eight before it.
  GetPalettes()["zz_missing"] = nullptr;
  // The index is searched by name, because the order of the renders is a matter of the scheme. -1
  // means that there is none.
  const int colourMap = [&] {
    for (int i = 0; i < schemes->GetRenderCount(); ++i)
      if (schemes->GetRender(i)->GetName() == "ColorMap") return i;
    return -1;
  }();
  ASSERT_GE(colourMap, 0) << "the colour-map render";
  // Without the list first: the multipurpose render maps no colours.
  EXPECT_FALSE(Child(volume->GetRoot(), "LUTPanel")->IsVisible());
  // Activating the render does not rebuild the page by itself here, so the update is called by
  // hand. The log is cleared in between to count the warning of this rebuild alone.
  schemes->ActivateRender(colourMap);
  MenuTestRig::ClearLog();
  volume->UpdateFromProject();
  EXPECT_EQ(MenuTestRig::CountLog("zz_missing"), 1) << "the row is skipped, named";
  auto* list = dynamic_cast<ScrollWindow*>(Child(volume->GetRoot(), "LUTList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetChildren().size(), 8u);
  // Eight rows of 85 each give 680. The row for the missing picture is not counted, so no gap is
  // left at the end of the list.
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), 680.0f);
  EXPECT_FLOAT_EQ(list->GetSnapInterval(), 85.0f);
  EXPECT_TRUE(Child(volume->GetRoot(), "LUTPanel")->IsVisible());
  GetPalettes().erase("zz_missing");
  ASSERT_FALSE(known.empty()) << "the project has palettes";
  Send("palette", known, true);
  EXPECT_EQ(schemes->GetCurrentPaletteID(), known);
  // Counts the checked rows instead of looking at the chosen one alone, so a row of the old
  // palette that stayed checked would be noticed.
  int checked = 0;
  for (GUIWidget* item : list->GetChildren()) {
    auto* button = dynamic_cast<Button*>(item);
    if (button && button->GetChecked()) {
      ++checked;
      EXPECT_EQ(button->GetArgument(), known);
    }
  }
  EXPECT_EQ(checked, 1);
  // "transfer" checks the transfer-function box.
  if (schemes->HasPalette(RenderSchemes::k_transferFunctionPaletteID)) {
    schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    volume->UpdateFromProject();
    EXPECT_TRUE(Checked(Child(volume->GetRoot(), "TFCheckBox")));
  }
  GetPalettes() = saved;
}

TEST_F(VolumeMenu, MaskSwitchesPublishTheirWordAndAnEchoOnlyMovesTheBox) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  // In this state the client writes what it publishes into the shared record, which the helper
  // Shared reads back.
  client->SetState(MultiplayerClient::Recording);
  std::shared_ptr<DenseVoxelRenderer> dvr = core->GetCurrentProject()->GetDVR().lock();
  ASSERT_NE(dvr, nullptr);
  // Both layers are set to a known state first, since the word combines several switches and its
  // value depends on all of them.
  dvr->SetShowMaskLayer(false);
  dvr->SetShowUnmaskedVoxels(true);
  Send("show_masked_voxels", "", true);
  EXPECT_TRUE(dvr->GetShowMaskedVoxels());
  EXPECT_EQ(Shared(StateSync::RecordOffset::IsShowingMasks), 28u) << "4 | 8 | 16";
  Send("show_mask_colors", "", true);
  // The colour switch adds 32 to the 28 from before: 28 | 32 = 60. The bits are combined, so the
  // masked-voxel switch stays in the word.
  EXPECT_EQ(Shared(StateSync::RecordOffset::IsShowingMasks), 60u);
  // The invisibly-masked switch publishes nothing.
  Send("show_invisibly_masked_voxels", "", true);
  EXPECT_TRUE(dvr->GetShowInvisiblyMaskedVoxels());
  EXPECT_EQ(Shared(StateSync::RecordOffset::IsShowingMasks), 60u);
  // The preview switch reaches the octree driver; an echo (-999 and
  // below: unmended, -999 itself toggled the preview) only moves the box.
  const bool preview = dvr->IsMaskPreviewEnabled();
  for (float echo : {-999.0f, -1000.0f}) {
    Send("show_mask_octree", "", !preview, echo);
    EXPECT_EQ(dvr->IsMaskPreviewEnabled(), preview) << echo;
    EXPECT_EQ(Checked(Child(volume->GetRoot(), "MaskOctreePreviewCheckbox")), !preview);
    EXPECT_TRUE(volume->IsDirty());
    // The frame clears the dirty mark, so that the second echo has to set it again by itself.
    MenuTestRig::Step();
  }
  Send("show_mask_octree", "", !preview, 0.0f);
  EXPECT_EQ(dvr->IsMaskPreviewEnabled(), !preview);
  MenuTestRig::Step();
  EXPECT_EQ(Checked(Child(volume->GetRoot(), "MaskOctreePreviewCheckbox")), !preview);
  // One above the limit. The value counts as an ordinary event and switches the preview back, so
  // the test for an echo is -999 or less.
  Send("show_mask_octree", "", preview, -998.0f);
  EXPECT_EQ(dvr->IsMaskPreviewEnabled(), preview) << "-998 is no echo";
}

// ---------------------------------------------------------------------------
// Closing, hiding, focus.

TEST_F(VolumeMenu, CloseOnlyPublishesWhileConnectedAndAlsoPopsTwiceWhileRecording) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  // Shared with the publisher, which may outlive this test body.
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& published = *names;
  core->GetCurrentProject()->SetSessionPublisher(
      [names](const SessionUpdate& u) { names->push_back(u.setter); });
  client->SetState(MultiplayerClient::Connected);
  // When connected, the page does not pop itself: it publishes the settings and reports the
  // closing, and the session is expected to close the project for all. The line break below is
  // what the client holds as the opened project after a close.
  Send("volaction_close");
  EXPECT_EQ(menus->GetStateCount(), 4u) << "the session closes the project";
  EXPECT_EQ(client->GetOpenedProject(), "\n");
  // The order is part of the check, as the vectors are compared element by element.
  const std::vector<std::string> closed = {"UpdateShaderUniforms", "UpdateShaderVariant",
                                           "UpdateColorMatrix", "UpdateColorPalette",
                                           "UpdateNewColorPalette"};
  EXPECT_EQ(published, closed);
  published.clear();
  client->SetState(MultiplayerClient::Recording);
  Send("volaction_close");
  // Then the project closes, and says so too.
  ASSERT_GE(published.size(), closed.size());
  // Closing the project may publish more after these five, so only the beginning of the list is
  // compared. The size was asserted first to keep the range inside the vector.
  EXPECT_EQ(std::vector<std::string>(published.begin(), published.begin() + 5), closed);
  EXPECT_EQ(menus->GetStateCount(), 2u) << "the volume menu and the viewer are popped";
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_MAIN);
  MenuTestRig::Step();
}

TEST_F(VolumeMenu, AHiddenMenuStillHearsTheWristViewAndNothingElse) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  MenuTestRig::Step();
  // The mark has to be clear at the start, since the two checks below tell the events apart by
  // whether it gets set.
  ASSERT_FALSE(volume->IsDirty());
  // Puts another page on top, so the volume menu stays on the stack but is hidden.
  Send("volaction_colorSwitch");
  ASSERT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_COLOR_SWITCH);
  MenuTestRig::ClearLog();
  Send("volaction_regen_content", "", false, 0, 0, false, 1);
  EXPECT_FALSE(volume->IsDirty()) << "a page action above does not reach it";
  // The same action on the wrist view's mask. A hidden volume menu has to keep hearing it, or its
  // boxes would be out of step with the wrist menu when it is shown again.
  Send("volaction_regen_content", "", false, 0, 0, false, WristMenu::kMask);
  EXPECT_TRUE(volume->IsDirty()) << "the wrist view does";
  // Rebuilt while hidden, the panel does not answer the pointer of view 0.
  volume->UpdateFromProject();
  // A widget that takes part in pointer events has an event manager. Without one it is built but
  // deaf, which is what a page under another page needs: its widgets lie at the same place as
  // those of the page above.
  const auto listening = [&](const char* name) {
    auto* widget =
        dynamic_cast<SB::EventListener<GUIPointerButton>*>(Child(volume->GetRoot(), name));
    return widget && widget->GetEventManager() != nullptr;
  };
  EXPECT_FALSE(listening("Window")) << "a panel slider";
  EXPECT_FALSE(listening("Surface")) << "a render-mode box";
  EXPECT_EQ(MenuTestRig::CountLog("DenseVoxelActionMenuState.cpp"), 0) << "no unknown event here";
  // Showing it again widens the mask and rebuilds.
  menus->PopState();
  MenuTestRig::Step();
  EXPECT_EQ(menus->GetFrontState(), volume);
  // The count is taken after the page came back, so the rebuild caused by showing it is not mixed
  // up with the one that the next event asks for.
  const int rebuilds = volume->GetUpdateFromProjectCount();
  Send("volaction_regen_content");
  // The event only marks the page. The rebuild happens in the next frame, so several events in one
  // frame would cost one rebuild.
  MenuTestRig::Step();
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), rebuilds + 1);
  EXPECT_TRUE(listening("Window"));
  EXPECT_TRUE(listening("Surface"));
}

TEST_F(VolumeMenu, FocusingASliderTwiceChangesTheViewsOnceAndReleaseRestoresThem) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  // The two views start differently, one shown and one hidden. The release must bring back what
  // was there and not simply show both.
  display->SetViewVisible(1, true);
  display->SetViewVisible(6, false);
  // The counter is static and runs through the whole suite, so the test works with the difference.
  const int changes = DenseVoxelActionMenuState::GetFocusViewChanges();
  volume->SetSliderFocus("Window", true);
  // While a slider is dragged the focus is reported again and again. A second call that saved the
  // views anew would save them as already hidden, and the release could not restore them.
  volume->SetSliderFocus("Window", true);
  EXPECT_EQ(DenseVoxelActionMenuState::GetFocusViewChanges(), changes + 1);
  EXPECT_FALSE(display->IsViewVisible(1));
  // Only the dragged row shows, with its histogram.
  GUIWidget* rows = Child(volume->GetRoot(), "ChannelSliders");
  ASSERT_NE(rows, nullptr);
  for (GUIWidget* row : rows->GetChildren()) {
    const bool window = Text(row->FindChild("Title")) == "Window";
    // The other rows are hidden to free the view of the volume while the slider moves. The title
    // decides which row stays.
    EXPECT_EQ(row->IsVisible(), window);
    if (window) {
      EXPECT_TRUE(row->FindChild("SliderHistogram")->IsVisible());
    }
  }
  volume->SetSliderFocus("Window", false);
  // The release counts as the second change, so taking and giving back the focus are one change
  // each.
  EXPECT_EQ(DenseVoxelActionMenuState::GetFocusViewChanges(), changes + 2);
  EXPECT_TRUE(display->IsViewVisible(1));
  EXPECT_FALSE(display->IsViewVisible(6));
  for (GUIWidget* row : rows->GetChildren()) EXPECT_TRUE(row->IsVisible());
}

TEST_F(VolumeMenu, BuildWithoutAProjectIsASafeNoOp) {
  ASSERT_EQ(core->GetCurrentProject(), nullptr);
  // The page is pushed without a project, so it has no document: its root is null. Each handler
  // and the update have to bear that.
  IState* state = menus->PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION);
  auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(state);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetRoot(), nullptr);
  const size_t count = menus->GetStateCount();
  // The actions are of different kinds: one closes, one takes a palette, two belong to the time
  // series and one reaches the octree. An argument is sent along, so that none stops early for
  // lack of it.
  for (const char* action : {"volaction_close", "palette", "volaction_next_frame",
                             "show_time_series_settings", "show_mask_octree"})
    Send(action, "x", true);
  volume->UpdateFromProject();
  MenuTestRig::Step();
  EXPECT_EQ(menus->GetStateCount(), count);
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), 0);
  EXPECT_FALSE(volume->GetTimeSeriesTabSelected());
}

// ---------------------------------------------------------------------------
// Time series.

TEST_F(VolumeMenu, TheFrameSliderLoadsOnlyOnReleaseAndTheRateIsTruncated) {
  DenseVoxelActionMenuState* volume = Open("movie");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  ASSERT_EQ(project->GetFrameCount(), 4);
  EXPECT_TRUE(volume->GetTimeSeriesTabSelected());
  EXPECT_TRUE(Child(volume->GetRoot(), "TimeSeriesSettings")->IsVisible());
  EXPECT_FALSE(Child(volume->GetRoot(), "SegmentationSettings")->IsVisible());
  // Dragging across frames: the label follows, nothing loads.
  for (float frame : {1.0f, 2.0f, 3.0f}) {
    Send("slider_action_frame", "", false, frame, 0, true);
    MenuTestRig::Step();
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    EXPECT_TRUE(volume->GetFrameSliderDragging());
    EXPECT_EQ(Text(Child(volume->GetRoot(), "FrameLabel")),
              "<b>Frame:</b> " + std::to_string(static_cast<int>(frame)) + " ");
  }
  // The release loads the frame once.
  Send("slider_action_frame", "", false, 2.4f, 0, false);
  EXPECT_FALSE(volume->GetFrameSliderDragging());
  // The frame is loaded in the background. The loop runs frames until the project is no longer
  // busy, at most 100, and the assertion after it decides.
  for (int i = 0; i < 100 && project->IsBusy(); ++i) MenuTestRig::Step();
  EXPECT_EQ(project->GetCurrentFrameId(), 2);
  // 8.7 is index 8: 60 Hz.
  Send("frameHzSlider", "", false, 8.7f);
  EXPECT_EQ(project->GetFrameHzIndex(), 8);
  EXPECT_FLOAT_EQ(project->GetFrameHzValue(), 60.0f);
  EXPECT_EQ(Text(Child(volume->GetRoot(), "FrameHzLabel")), "60.0 <b>Hz</b>");
  // The tabs switch on the next frame.
  Send("show_segmentation_settings");
  MenuTestRig::Step();
  EXPECT_TRUE(Child(volume->GetRoot(), "SegmentationSettings")->IsVisible());
  EXPECT_FALSE(Child(volume->GetRoot(), "TimeSeriesSettings")->IsVisible());
}

TEST_F(VolumeMenu, PlayAndLoopAdvanceOnTheClockAndSwapExchangesTheFrames) {
  DenseVoxelActionMenuState* volume = Open("movie");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  Send("frameHzSlider", "", false, 4.0f);  // 10 Hz
  ASSERT_FLOAT_EQ(project->GetFrameHzValue(), 10.0f);
  // "LoopCheckBox" is checked while looping is off.
  EXPECT_EQ(Checked(Child(volume->GetRoot(), "LoopCheckBox")), !project->IsLooping());
  Send("volaction_loop");
  EXPECT_EQ(Checked(Child(volume->GetRoot(), "LoopCheckBox")), !project->IsLooping());
  // Looping may have been on or off at the start, so the test toggles again only when it ended up
  // off. The comparisons before it hold in both cases, as the box is checked against the negated
  // state.
  if (!project->IsLooping()) Send("volaction_loop");
  ASSERT_TRUE(project->IsLooping());
  Send("volaction_play_movie");
  EXPECT_TRUE(project->GetPlayState());
  MenuTestRig::Step();
  EXPECT_TRUE(Checked(Child(volume->GetRoot(), "PlayPauseCheckBox")));
  // Records a frame number only when it differs from the last one, so the list holds the changes:
  // 0, 1, 2, 3, 0 and so on. At 10 Hz and 0.05 seconds a step, a frame lasts about two steps.
  std::vector<int> seen;
  for (int i = 0; i < 400 && seen.size() < 6; ++i) {
    MenuTestRig::Step(0.05f);
    const int frame = project->GetCurrentFrameId();
    if (seen.empty() || seen.back() != frame) seen.push_back(frame);
  }
  ASSERT_GE(seen.size(), 5u) << "the frames advance while playing";
  // The start at frame 0 must not count as coming back, so the search for 0 begins at the first
  // other frame.
  const auto moved = std::find_if(seen.begin(), seen.end(), [](int f) { return f != 0; });
  EXPECT_NE(std::find(moved, seen.end(), 0), seen.end()) << "looping comes back to frame 0";
  Send("volaction_play_movie");
  EXPECT_FALSE(project->GetPlayState());
  // A frame may still be loading when the playback stops. The test waits for it, so that the next
  // request is not met by a busy project.
  for (int i = 0; i < 100 && project->IsBusy(); ++i) MenuTestRig::Step();
  // Swap: the current and the alternative frame exchange, twice back.
  Send("slider_action_frame", "", false, 1.0f, 0, false);
  for (int i = 0; i < 100 && project->IsBusy(); ++i) MenuTestRig::Step();
  // The drag moves the slider itself and reports it.
  auto* altSlider = dynamic_cast<Slider*>(Child(volume->GetRoot(), "AltFrameSlider"));
  ASSERT_NE(altSlider, nullptr);
  // An event sent by hand does not move the widget, so the slider is set as well. The two would
  // otherwise disagree on the alternative frame.
  altSlider->SetValue(3.0f);
  Send("slider_action_alt_frame", "", false, 3.0f);
  ASSERT_EQ(project->GetAltFrameId(), 3);
  MenuTestRig::Step();
  // The pair (current 1, alternative 3) becomes (3, 1), and the second call turns it back to (1,
  // 3). Nothing is lost in between, so the action can serve as a quick comparison of two frames.
  Send("use_alt_frame");
  for (int i = 0; i < 100 && project->IsBusy(); ++i) MenuTestRig::Step();
  EXPECT_EQ(project->GetCurrentFrameId(), 3);
  EXPECT_EQ(project->GetAltFrameId(), 1);
  Send("use_alt_frame");
  for (int i = 0; i < 100 && project->IsBusy(); ++i) MenuTestRig::Step();
  EXPECT_EQ(project->GetCurrentFrameId(), 1);
  EXPECT_EQ(project->GetAltFrameId(), 3);
}

// ---------------------------------------------------------------------------
// The narrator's mirrored volume menu.

TEST_F(VolumeMenu, TheRegenerateFlagRefreshesAMirroredVolumeMenuOnce) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  // The word holds the menu's id in its low part and 5 in the high byte. The same word is passed
  // each time, so the later calls cannot be taken for a change of menu.
  const uint16_t narrator = static_cast<uint16_t>(5 << 8 | IState::MENU_DENSE_VOXEL_ACTION);
  menus->UpdateNarrationMenuState(narrator);
  auto* mirror = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetNarratorMenu());
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(mirror->GetRoot(), nullptr);
  // A mirror hears nothing, not even the wrist view a hidden volume menu
  // keeps.
  ASSERT_FALSE(mirror->IsDirty());
  Send("volaction_regen_content", "", false, 0, 0, false, WristMenu::kMask);
  EXPECT_FALSE(mirror->IsDirty()) << "the wrist view does not reach the mirror";
  EXPECT_TRUE(volume->IsDirty()) << "the open page hears it";
  const int built = mirror->GetUpdateFromProjectCount();
  menus->UpdateNarrationMenuState(narrator);
  // The call runs again and again during a narration. It must not rebuild the mirror without the
  // flag, or each update would cost a whole page.
  EXPECT_EQ(mirror->GetUpdateFromProjectCount(), built) << "no flag, no refresh";
  menus->SetShouldRegenerateNarratorMenu();
  menus->UpdateNarrationMenuState(narrator);
  EXPECT_EQ(mirror->GetUpdateFromProjectCount(), built + 1);
  // The update takes the flag back after using it, so the next call with the same word leaves the
  // mirror alone.
  EXPECT_FALSE(menus->GetShouldRegenerateNarratorMenu());
  menus->UpdateNarrationMenuState(narrator);
  EXPECT_EQ(mirror->GetUpdateFromProjectCount(), built + 1);
  // The word 0 names no menu and so ends the mirroring before the next test.
  menus->UpdateNarrationMenuState(0);
  MenuTestRig::Step();
}

// ---------------------------------------------------------------------------
// The page as the user sees it.

TEST_F(VolumeMenu, ThePageMatchesItsReference) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  menus->OnTick(0.016f);
  MenuTestRig::ExpectViewMatchesReference(0, "volume_action_menu.png");
}

// Every text the page shows lies inside its label's box, the render-mode
// boxes' captions do not run into each other, and the time-series block
// and the Masks block are never shown over each other: for one and two
// channels (the global rows and channel 2's), float data, a time series
// on either tab and the colour-map render with its palette list, with the
// window at 1200 x 800 and at 1280 x 1024.
TEST_F(VolumeMenu, EveryShownTextStaysInsideItsWidgetAndNoBlocksOverlap) {
  // The window belongs to the shared application, so its size is kept and restored at the end of
  // the test.
  GLFWwindow* window = glfwGetCurrentContext();
  ASSERT_NE(window, nullptr);
  int savedWidth = 0, savedHeight = 0;
  glfwGetWindowSize(window, &savedWidth, &savedHeight);
  // Two rectangles overlap when the smaller right edge lies beyond the larger left edge, and
  // likewise in height, where top is the larger value. The comparison is strict, so boxes that
  // only touch do not overlap.
  const auto overlap = [](GUIWidget* a, GUIWidget* b) {
    const Rect ra = a->GetRect(), rb = b->GetRect();
    return std::min(ra.right, rb.right) > std::max(ra.left, rb.left) &&
           std::min(ra.top, rb.top) > std::max(ra.bottom, rb.bottom);
  };
  // Whether the widget and every widget above it are visible.
  const std::function<bool(GUIWidget*, GUIWidget*)> shownUnder = [&](GUIWidget* from,
                                                                     GUIWidget* w) {
    // Walks down from the root and gives up a branch at its first hidden widget. A widget that is
    // marked visible inside a hidden block thus counts as hidden. The function is a std::function
    // because it calls itself.
    if (!from->IsVisible()) return false;
    if (from == w) return true;
    for (GUIWidget* child : from->GetChildren())
      if (shownUnder(child, w)) return true;
    return false;
  };
  // The lambda below reads this variable by reference, so it follows the page of each case.
  GUIWidget* root = nullptr;
  const auto shown = [&](GUIWidget* w) { return shownUnder(root, w); };
  // Most entries are sent as an action as they stand. The two with a space in their text are no
  // actions; the loop recognizes them and clicks a widget instead.
  const struct {
    const char* project;
    const char* action;  // sent after opening, "" for none
  } cases[] = {{"one", ""},
               {"two", ""},
               {"float", ""},
               {"movie", ""},
               {"movie", "show_segmentation_settings"},
               {"two", "colour map"},
               {"two", "channel 2"}};
  for (const auto [width, height] : {std::pair{1200, 800}, std::pair{1280, 1024}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.project) + " " + c.action + " at " + std::to_string(width) + "x" +
                   std::to_string(height));
      MenuTestRig::ResetMenus();
      core->SetProject(nullptr);
      // The size is set before the project is opened, so the page is built for it and not merely
      // stretched.
      glfwSetWindowSize(window, width, height);
      DenseVoxelActionMenuState* volume = Open(c.project);
      ASSERT_NE(volume, nullptr);
      if (std::string(c.action) == "colour map") {
        ASSERT_TRUE(MenuTestRig::Click(volume->GetRoot(), 0, "ColorMap"));
      } else if (std::string(c.action) == "channel 2") {
        ASSERT_TRUE(MenuTestRig::Click(volume->GetRoot(), 0, "Channel2Button"));
        // Button 2 selects state 2. State 0 stands for the global control, so states are counted
        // from 1 where channel indices are counted from 0.
        EXPECT_EQ(core->GetCurrentProject()->GetChannelControlState(), 2);
      } else if (*c.action) {
        Send(c.action);
      }
      for (int i = 0; i < 3; ++i) MenuTestRig::Step();
      menus->OnTick(0.016f);
      root = volume->GetRoot();
      int checked = 0;
      for (const std::string& line : MenuTestRig::TextOutsideWidgets(root, 0, &checked))
        ADD_FAILURE() << line;
      // The number of texts looked at is required to be above 20, because a page that shows
      // nothing has no text outside its box either.
      EXPECT_GT(checked, 20);
      // The blocks of the left column: one of them at a time where they
      // share their place.
      GUIWidget* series = Child(root, "TimeSeriesSettings");
      GUIWidget* masks = Child(root, "SegmentationSettings");
      ASSERT_TRUE(series && masks);
      if (shown(series) && shown(masks)) EXPECT_FALSE(overlap(series, masks));
      // Stronger than the check before it: exactly one of the two blocks is shown, neither both
      // nor none.
      EXPECT_NE(shown(series), shown(masks));
      // The render-mode boxes and their captions side by side.
      GUIWidget* panel = Child(root, "CheckBoxPanel");
      ASSERT_NE(panel, nullptr);
      // The panel also holds dividers. A child with a caption is a box, so the caption picks out
      // what has to be compared.
      std::vector<GUIWidget*> boxes;
      for (GUIWidget* child : panel->GetChildren())
        if (child->FindChild("CheckBoxLabel")) boxes.push_back(child);
      EXPECT_GE(boxes.size(), 8u);
      // Each pair is looked at once, which for nine boxes makes 36 pairs. Boxes and captions are
      // compared separately, since a long caption can run into the next one while the boxes
      // themselves are apart.
      for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j) {
          EXPECT_FALSE(overlap(boxes[i], boxes[j]))
              << boxes[i]->GetName() << " and " << boxes[j]->GetName();
          EXPECT_FALSE(overlap(boxes[i]->FindChild("CheckBoxLabel"),
                               boxes[j]->FindChild("CheckBoxLabel")))
              << boxes[i]->GetName() << " and " << boxes[j]->GetName() << " captions";
        }
    }
  }
  glfwSetWindowSize(window, savedWidth, savedHeight);
}

// ---------------------------------------------------------------------------
// What a channel switch does to the picture.

namespace {

// A copy of what was drawn, so that two pictures can be compared after the second one has been
// drawn over the first.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // RGBA rows from the bottom
  // Averages the square of 2r + 1 pixels around the point, 25 pixels for r = 2, which evens out
  // dithering and edges. Pixels outside the frame are left out of both the sum and the count; a
  // square wholly outside gives black.
  glm::vec3 At(int x, int y, int r = 2) const {
    glm::vec3 sum(0.0f);
    int n = 0;
    for (int j = y - r; j <= y + r; ++j)
      for (int i = x - r; i <= x + r; ++i) {
        if (i < 0 || j < 0 || i >= width || j >= height) continue;
        // Row j starts after j * width pixels of four bytes. The widening to size_t comes before
        // the multiplication, so large frames do not overflow an int.
        const uint8_t* p = &pixels[(static_cast<size_t>(j) * width + i) * 4];
        sum += glm::vec3(p[0], p[1], p[2]);
        ++n;
      }
    return n ? sum / static_cast<float>(n) : sum;
  }
};

// Reads the back buffer of the window, so it has to be called after a draw and before the buffers
// are swapped. The size is asked for each time, since tests change that of the window.
Frame ReadFrame() {
  Frame frame;
  glfwGetFramebufferSize(glfwGetCurrentContext(), &frame.width, &frame.height);
  frame.pixels.resize(static_cast<size_t>(frame.width) * frame.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
  return frame;
}

// Only the volume drawn by the desktop window's back end, at the window's
// size: the room, the selector and every menu view hidden for one test.
struct VolumeOnly {
  VolumeOnly(Core* c, VirtualDisplay* d) : core(c), display(d) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
    // The viewport is set to the real framebuffer, since the projection of the volume's centre and
    // the pixels read back must refer to the same size.
    SB::ScreenBufferSizes sizes{};
    sizes.m_framebufferWidth = sizes.m_windowWidth = width;
    sizes.m_framebufferHeight = sizes.m_windowHeight = height;
    MenuTestRig::App()->SetScreenViewportSize(sizes);
    // A back end is needed to draw at all. If none is active the desktop one is tried, and the
    // member drawn then tells whether it worked; tests assert on it before they look at pixels.
    if (!core->GetVRSelector()->GetVR()) core->GetVRSelector()->TrySetState(0);
    drawn = core->GetVRSelector()->GetVR() != nullptr;
    core->GetRoom()->SetRoomVisibleState(false);
    core->GetVRSelector()->SetIsHidden(true);
    for (int v = 0; v < VirtualDisplay::kViewCount; ++v) {
      // Each view's state is stored in order, so the index in the list is the number of the view
      // when the destructor puts them back.
      shown.push_back(display->GetViewVisible(v));
      display->SetViewVisible(v, false);
    }
  }
  ~VolumeOnly() {
    for (int v = 0; v < VirtualDisplay::kViewCount; ++v) display->SetViewVisible(v, shown[v]);
    core->GetRoom()->SetRoomVisibleState(true);
    core->GetVRSelector()->SetIsHidden(false);
  }
  // Frames until every brick the view needs is loaded.
  void Load(VoxelProject* project) {
    // Bricks are requested by one frame and arrive in later ones. The first frames may report
    // nothing missing because nothing was asked for yet, so the loop runs at least five, and it
    // also wants at least one brick loaded. After 400 frames it gives up without an error of its
    // own.
    for (int frame = 0; frame < 400; ++frame) {
      MenuTestRig::Step();
      OctreeDriver* octree = project->GetOctree();
      if (frame > 3 && octree->GetLoadedCount() > 0 && octree->GetCountOfMissingBlock() == 0) break;
    }
  }
  // The mean colour of a 5 x 5 patch where the volume's centre lands in a
  // frame of the volume alone, and of one in the corner (the background).
  std::pair<glm::vec3, glm::vec3> CentreAndBackground(VoxelProject* project) {
    // Draws once without a step, so nothing moves or loads between the drawing and the reading.
    MenuTestRig::App()->DrawAll();
    Frame frame = ReadFrame();
    SB::Camera* camera = core->GetCamera();
    // Takes the volume's origin through the model, view and projection matrices. After the
    // division by w the range -1 to 1 is mapped to pixels: 0 in a frame 1200 wide lands at column
    // 600. Both the projection and the frame count rows from the bottom, so no flip is needed.
    const glm::vec4 clip = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix() *
                           project->GetTransformation()->GetCorrectedTransform() *
                           glm::vec4(0, 0, 0, 1);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {frame.At(static_cast<int>((ndc.x * 0.5f + 0.5f) * frame.width),
                     static_cast<int>((ndc.y * 0.5f + 0.5f) * frame.height)),
            frame.At(4, 4)};
  }
  Core* core;
  VirtualDisplay* display;
  std::vector<bool> shown;
  bool drawn = false;
};

}  // namespace

TEST_F(VolumeMenu, APaletteRowColoursVoxelsOfAKnownIntensityAsThePaletteSays) {
  DenseVoxelActionMenuState* volume = Open("flat");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes* schemes = project->GetRenderSchemes();
  int colourMap = -1;
  for (int i = 0; i < schemes->GetRenderCount(); ++i)
    if (schemes->GetRender(i)->GetName() == "ColorMap") colourMap = i;
  // Fails here with a plain message when the scheme has no such render, since the index -1 would
  // otherwise be passed on.
  ASSERT_GE(colourMap, 0);
  schemes->ActivateRender(colourMap);
  // The page is rebuilt for the new render, so that the palette rows exist in the state in which a
  // user would click them.
  volume->UpdateFromProject();
  VolumeOnly only(core, display);
  ASSERT_TRUE(only.drawn);
  only.Load(project);
  // Every palette in turn, each chosen as its row does.
  std::vector<std::string> ids;
  // The palette of the transfer function is left out, because its colours come from the editor's
  // points and not from a fixed picture.
  for (const auto& [id, texture] : schemes->GetPaletteMap())
    if (texture && id != RenderSchemes::k_transferFunctionPaletteID) ids.push_back(id);
  ASSERT_GE(ids.size(), 8u);
  RenderSchemes::Render* render = schemes->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  // A window from 0.2857 to 1 (the project's own closes around its one
  // value and would saturate every colour), the whole range kept, the
  // brightness and contrast at 1: 32768 shows at 0.3 of the palette, where
  // a palette read upside down would differ.
  for (auto& slider : render->GetVect2()) {
    // With 32768 / 65535 = 0.5 the window gives (0.5 - 0.2857) / (1 - 0.2857) = 0.3. The upper end
    // is stored as ln 1 = 0.
    if (slider.name == "Window") slider.value = glm::vec2(std::log(0.2857f), 0.0f);
    if (slider.name == "Threshold") slider.value = glm::vec2(-4.0f, 0.0f);
  }
  // These two are stored as logarithms, so 0 stands for the factor 1 and leaves the value as the
  // window made it.
  for (auto& slider : render->GetFloatVect())
    if (slider.name == "Brightness" || slider.name == "Contrast") slider.value = 0.0f;
  for (const std::string& id : ids) {
    // The choice goes through the page's handler and not straight to the schemes, so the test
    // covers the whole way from the row to the pixel.
    Send("palette", id, true);
    ASSERT_EQ(schemes->GetCurrentPaletteID(), id);
    MenuTestRig::Step();
    const auto [centre, background] = only.CentreAndBackground(project);
    // numpy's lookup into the palette's raster (rows as the texture holds
    // them, from the bottom) of the value the render makes of 32768: the
    // window, the contrast and the brightness, and the colour scaled by
    // that value as the render shows every colour.
    // The texture the render samples, read back (a built-in palette has no
    // raster of its own).
    const SB::TexturePtr texture = schemes->GetCurrentPalette();
    ASSERT_NE(texture, nullptr);
    ASSERT_GT(texture->GetWidth() * texture->GetHeight(), 0);
    // Four bytes per texel, with the size taken from the texture, as palettes need not share one
    // height.
    std::vector<uint8_t> texels(static_cast<size_t>(texture->GetWidth()) * texture->GetHeight() *
                                4);
    texture->Bind(0);
    // The pack alignment of 1 makes the rows follow each other without padding, as the reshape in
    // the script expects.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    texture->Unbind();
    VelmoraTest::TempDir dir;
    // The raw bytes go into a file because a table of this size does not belong on a command line.
    // The stream is a temporary, so the file is complete before the script opens it.
    const auto rows = dir.Path() / "palette.raw";
    std::ofstream(rows, std::ios::binary)
        .write(reinterpret_cast<const char*>(texels.data()),
               static_cast<std::streamsize>(texels.size()));
    // The effective values are used, not the stored ones, so the script calculates with what the
    // shader receives.
    const glm::vec2 window = render->GetEffectiveVec2("Window", glm::vec2(0, 1));
    const glm::vec2 threshold = render->GetEffectiveVec2("Threshold", glm::vec2(0, 1));
    char args[256];
    // Nine significant digits are enough to carry a float through text unchanged. The order must
    // match the unpacking in the script: height, window, threshold, contrast, brightness.
    std::snprintf(args, sizeof(args), "%d %.9g %.9g %.9g %.9g %.9g %.9g", texture->GetHeight(),
                  window.x, window.y, threshold.x, threshold.y,
                  render->GetEffectiveFloat("Contrast", 1.0f),
                  render->GetEffectiveFloat("Brightness", 1.0f));
    // Calculates one pixel independently of the shader. For a palette of 256 rows and s = 0.3 the
    // position is 0.7 * 256 - 0.5 = 178.7, so rows 178 and 179 are mixed with the weights 0.3 and
    // 0.7. The result is scaled by s once more, so no component exceeds about 77 of 255.
    const auto r = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import sys,numpy as n\n"
        "h,lo,hi,tlo,thi,c,b=int(sys.argv[2]),*map(float,sys.argv[3:])\n"
        "p=n.fromfile(sys.argv[1],dtype=n.uint8).reshape(h,-1,4)[:,0,:3]/255.0\n"
        "x=32768/65535.0\n"
        "s=(tlo<=x<=thi)*n.clip((x-lo)/max(hi-lo,1e-6),0,1)**c*b\n"
        "row=n.clip((1.0-min(s,1.0))*h-0.5,0,h-1)\n"
        "k=int(n.floor(row));f=row-k;k1=min(k+1,h-1)\n"
        "print(*(255*((1-f)*p[k]+f*p[k1])*s))\" '" +
        rows.string() + "' " + args + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    glm::vec3 expected(0.0f);
    std::istringstream(r.output) >> expected.r >> expected.g >> expected.b;
    // A component at its upper limit would match many different palettes. This keeps the
    // comparison below meaningful.
    ASSERT_LT(std::max({expected.r, expected.g, expected.b}), 200.0f) << "not saturated";
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(centre[k], expected[k], 2.0f) << id << " component " << k << ": " << r.output;
  }
}

TEST_F(VolumeMenu, SwitchingChannelTwoOffReachesTheShaderAndThePicture) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  VolumeOnly only(core, display);
  ASSERT_TRUE(only.drawn);
  only.Load(project);
  // The middle of the volume (the bright block's centre) on the screen.
  const auto drawn = [&] {
    MenuTestRig::App()->DrawAll();
    Frame frame = ReadFrame();
    SB::Camera* camera = core->GetCamera();
    const glm::vec4 clip = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix() *
                           project->GetTransformation()->GetCorrectedTransform() *
                           glm::vec4(0, 0, 0, 1);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    const int x = static_cast<int>((ndc.x * 0.5f + 0.5f) * frame.width);
    const int y = static_cast<int>((ndc.y * 0.5f + 0.5f) * frame.height);
    return std::tuple{frame.At(x, y), frame.At(4, 4), frame};
  };
  // Reads the value from the shader program itself. The result stays NaN when there is no shader
  // or it lacks the name, and NaN fails the comparisons that follow, so a missing uniform cannot
  // pass unnoticed.
  const auto uniform = [&](const char* name) {
    SB::Shader* shader = render->GetShader();
    glm::vec3 v(NAN);
    if (!shader) return v;
    const GLint location = glGetUniformLocation(shader->GetProgramID(), name);
    if (location >= 0) glGetUniformfv(shader->GetProgramID(), location, &v.x);
    return v;
  };
  // The state before the switch, against which the second picture is compared. The uniform is read
  // after the draw, because the values are handed to the shader during it.
  const auto [before, background, frame0] = drawn();
  // For review: the frame as RGBA rows from the bottom.
  if (const char* dump = std::getenv("VELMORA_DUMP_VOLUME_FRAME"))
    std::ofstream(dump, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame0.pixels.data()),
               static_cast<std::streamsize>(frame0.pixels.size()));
  const glm::vec3 uniformBefore = uniform("u_intensity_rgb");
  // Both channels have to stand out from the background by 20 levels first. Without that, a green
  // that falls to the background would prove nothing.
  ASSERT_GT(before.g, background.g + 20.0f) << "channel 2 (green) shows in the volume";
  ASSERT_GT(before.r, background.r + 20.0f) << "channel 1 (red) shows in the volume";
  EXPECT_NEAR(uniformBefore.y, render->GetEffectiveVec3("Brightness", glm::vec3(0)).y, 1e-5f);
  // Off in the panel.
  display->SetViewVisible(0, true);
  ASSERT_TRUE(MenuTestRig::Click(volume->GetRoot(), 0, "Channel2CheckBox"));
  display->SetViewVisible(0, false);
  ASSERT_FALSE(render->IsChannelEnabled(1));
  // One frame carries the changed setting from the render to what is drawn.
  MenuTestRig::Step();
  const auto [after, background1, frame1] = drawn();
  const glm::vec3 uniformAfter = uniform("u_intensity_rgb");
  EXPECT_NEAR(uniformAfter.y, render->GetEffectiveVec3("Brightness", glm::vec3(0)).y, 1e-6f);
  // The switched-off brightness is e^-19, far below this limit but not zero.
  EXPECT_LT(uniformAfter.y, 1e-6f) << "the shader's channel-2 brightness is off";
  EXPECT_NEAR(uniformAfter.x, uniformBefore.x, 1e-6f) << "channel 1 keeps its brightness";
  EXPECT_NEAR(after.g, background1.g, 12.0f) << "green falls to the background";
  // The other channel is checked in the same picture, so a switch that dims the whole volume fails
  // here.
  EXPECT_NEAR(after.r, before.r, 12.0f) << "red stays";
}

// ---------------------------------------------------------------------------
// Saving, the tablet, closing the page, two projects.

TEST_F(VolumeMenu, SaveAsksFirstAndCloseMenuHidesThePage) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  // The action only asks. Nothing is written until the prompt is answered, which the two answers
  // below take in turn.
  Send("volaction_save");
  ASSERT_TRUE(display->IsViewVisible(7)) << "the save prompt";
  auto* title = dynamic_cast<Label*>(menus->GetPromptRoot()->FindChild("promptTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), "Save visualization settings?");
  // Cancel changes nothing.
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option1Button"));
  MenuTestRig::Step();
  EXPECT_FALSE(display->IsViewVisible(7));
  // Save writes the settings and says so for a second.
  Send("volaction_save");
  MenuTestRig::Step();
  ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7, "Option2Button"));
  MenuTestRig::Step();
  // The label is looked up again because the prompt now shows another message, and the old pointer
  // may belong to a document that is gone.
  title = dynamic_cast<Label*>(menus->GetPromptRoot()->FindChild("promptTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), "Settings saved");
  // The message closes by a timer of one second. One frame has already passed, hence the
  // tolerance.
  EXPECT_NEAR(menus->GetPromptTimer(), 1.0f, 0.1f);
  // "close_menu" hides the page's view and keeps the page.
  display->SetViewVisible(0, true);
  Send("close_menu");
  EXPECT_FALSE(display->GetViewVisible(0));
  // Hiding is not closing: the page stays on the stack and appears again as soon as its view is
  // shown.
  EXPECT_EQ(menus->GetFrontState(), volume);
}

TEST_F(VolumeMenu, TheTabletSwitchShowsItAndRefreshesThePage) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  Tablet* tablet = core->GetTablet();
  ASSERT_NE(tablet, nullptr);
  MenuTestRig::Step();
  Send("volaction_show_tablet", "", true);
  EXPECT_TRUE(tablet->GetIsVisible());
  // The page is only marked here. Its rebuild follows in the next frame, where the box for the
  // tablet takes the new state.
  EXPECT_TRUE(volume->IsDirty());
  MenuTestRig::Step();
  Send("volaction_show_tablet", "", false);
  EXPECT_FALSE(tablet->GetIsVisible());
}

// Shown from the volume menu, the tablet's tabs fill with what the octree
// computed over the drawn bricks: the project's frame update hands the
// histogram, the averages, the porosity and the colocalisation on.
TEST_F(VolumeMenu, TheShownTabletHoldsTheDrawnVolumesStatisticsAndColocalisation) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  OctreeDriver* octree = project->GetOctree();
  Tablet* tablet = core->GetTablet();
  // A tablet can exist without being usable, so both are asserted before its document is asked
  // for.
  ASSERT_TRUE(tablet && tablet->IsUsable());
  GUIWidget* page = tablet->GetMenu();
  const auto label = [&](const std::string& name) { return Text(Child(page, name)); };
  auto* histogram = dynamic_cast<Histogram*>(Child(page, "HistogramContent"));
  ASSERT_NE(histogram, nullptr);
  VolumeOnly only(core, display);
  ASSERT_TRUE(only.drawn);
  // The bricks are loaded before the tablet is shown, because the statistics are taken over what
  // is drawn and would otherwise cover only part of the volume.
  only.Load(project);
  Send("volaction_show_tablet", "", true);
  ASSERT_TRUE(tablet->GetIsVisible());
  // Frames as the engine runs them (update, then draw) until both requests
  // were served by a draw and taken by an update.
  const auto pending = [&] {
    return octree->GetCreateHistogram() || octree->GetCalculateColoc() ||
           octree->GetIsHistogramReady() || octree->GetIsColocReady();
  };
  for (int frame = 0; frame < 200 && pending(); ++frame) {
    // The order matters. The step places the requests and takes finished results, and the draw
    // computes them, so a result needs a further step before the tablet holds it.
    MenuTestRig::Step();
    MenuTestRig::App()->DrawAll();
  }
  ASSERT_FALSE(pending()) << "no draw served the statistics";

  const std::vector<glm::vec4> bins = octree->GetHistogram();
  // The size is asserted before the sums, since an empty histogram would be equal to another empty
  // one in the check that follows.
  ASSERT_EQ(bins.size(), 256u);
  EXPECT_EQ(histogram->GetValues(), bins);
  EXPECT_EQ(histogram->GetColorMatrix(), project->GetColorMatrix());
  glm::vec4 sum(0.0f);
  for (const glm::vec4& b : bins) sum += b;
  // Both channels must have voxels in the histogram. Two equal histograms of zeros would pass the
  // comparison above.
  EXPECT_GT(sum[0], 0.0f);
  EXPECT_GT(sum[1], 0.0f);
  // Prints six decimals and keeps the first n characters, so the number is cut and not rounded:
  // 0.123456 becomes "0.1234" with n = 6. The tablet's labels are expected to shorten their
  // numbers in the same way.
  const auto fixed = [](double v, size_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return std::string(text).substr(0, n);
  };
  const glm::vec4 averages = octree->GetAverageIntensities();
  const glm::mat4 colours = project->GetColorMatrix();
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    std::string expected;
    // The volume has two channels. For the other two the expected text stays empty.
    if (c < 2) {
      EXPECT_GT(averages[c], 0.0f);
      char hex[16];
      // Scales to 255 and cuts the fraction through an int, so 1.0 gives ff and 0.5 gives 7f.
      // Rounding would give 80 for the latter and miss the label's colour.
      const auto byte = [](float v) { return static_cast<unsigned>(static_cast<int>(v * 255.0f)); };
      std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", byte(colours[c].r), byte(colours[c].g),
                    byte(colours[c].b), byte(colours[c].a));
      expected = std::string("<c#") + hex + ">\xE2\x96\xA0</c>" + fixed(averages[c], 6);
    }
    EXPECT_EQ(label("AverageIntenText_" + std::to_string(c)), expected)
        << "a channel the project lacks has no average";
  }
  // The porosity is a fraction and is shown as a percentage, again cut to five characters:
  // 0.254321 appears as 25.43.
  EXPECT_EQ(label("PorosityText"), "<b><c#3C3C3C46>POROSITY </c></b> " +
                                       fixed(static_cast<double>(octree->GetPorosity()) * 100.0,
                                             5) +
                                       "%");
  const glm::vec2 coloc = octree->GetColocCoeff();
  char first[128], second[128];
  // The doubled percent sign prints a single one. The value is rounded to two decimals here,
  // unlike the averages, because the format itself does the shortening.
  std::snprintf(first, sizeof first, "<b><c#e89c38ff>%1.2f%%</c></b> of the 1st channel's volume",
                static_cast<double>(coloc.x) * 100.0);
  std::snprintf(second, sizeof second,
                "<b><c#e89c38ff>%1.2f%%</c></b> of the 2nd channel's volume",
                static_cast<double>(coloc.y) * 100.0);
  EXPECT_EQ(label("coloc_result_1"), first);
  EXPECT_EQ(label("coloc_result_2"), second);
  Send("volaction_show_tablet", "", false);
}

// Bricks that arrive while the tablet is shown ask for a fresh histogram, so
// the shown histogram follows the data; with the tablet hidden they ask for
// none.
TEST_F(VolumeMenu, BricksArrivingWhileTheTabletIsShownRequestAHistogram) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  OctreeDriver* octree = project->GetOctree();
  Tablet* tablet = core->GetTablet();
  ASSERT_TRUE(tablet && tablet->IsUsable());
  VolumeOnly only(core, display);
  ASSERT_TRUE(only.drawn);
  only.Load(project);
  const auto pending = [&] {
    return octree->GetCreateHistogram() || octree->GetCalculateColoc() ||
           octree->GetIsHistogramReady() || octree->GetIsColocReady();
  };
  // Both states run in the same test, so the second one also shows that hiding the tablet ends the
  // requests that showing it had begun.
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    Send("volaction_show_tablet", "", shown);
    ASSERT_EQ(tablet->GetIsVisible(), shown);
    // Requests from opening the project or showing the tablet have to be finished first. The flag
    // looked at below then belongs to the bricks that come back.
    for (int frame = 0; frame < 200 && pending(); ++frame) {
      MenuTestRig::Step();
      MenuTestRig::App()->DrawAll();
    }
    ASSERT_FALSE(pending()) << "no draw served the statistics";
    // The bricks go (as when a mask edit drops them) and come back over
    // updates alone, with no draw to serve a request in between.
    octree->ClearCache();
    ASSERT_EQ(octree->GetLoadedCount(), 0);
    for (int frame = 0; frame < 100 && octree->GetLoadedCount() == 0; ++frame)
      MenuTestRig::Step();
    ASSERT_GT(octree->GetLoadedCount(), 0) << "no brick came back";
    // The flag is compared with the loop's value: a request with the tablet shown and none with it
    // hidden, where the work would be for nothing.
    EXPECT_EQ(octree->GetCreateHistogram(), shown);
    EXPECT_EQ(octree->GetHistogramMode(), 0) << "a plain histogram";
  }
}

TEST_F(VolumeMenu, ChoosingTheSecondProjectMakesItCurrentAndThePageFollows) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* first = core->GetCurrentProject();
  // Opens a second volume by hand in the way a bound project is set up: not current and marked as
  // bound. Choosing it has to turn both around.
  auto* attached = new VoxelProject(core, true);
  attached->Init();
  ASSERT_TRUE(attached->OpenProjectFile((s_files->Path() / "movie").string().c_str(), true));
  attached->SetProjectName("movie");
  attached->SetIsCurrent(false);
  attached->SetIsBound(true);
  core->SetAttachedProject(attached);
  Send("second_project_settings", "1");
  // The core, the project and the page are checked in turn, as each holds its own idea of which
  // project is meant.
  EXPECT_EQ(core->GetCurrentProject(), attached);
  EXPECT_FALSE(attached->GetIsBound());
  EXPECT_EQ(volume->GetProject(), attached) << "the wrist-view echo reached the page";
  auto* slider = dynamic_cast<Slider*>(Child(volume->GetRoot(), "FrameSlider"));
  ASSERT_NE(slider, nullptr);
  // The slider counts frames from 0, so four frames end at 3. The pointer stays in use after the
  // switch, so the page adjusts the widget it has.
  EXPECT_FLOAT_EQ(slider->GetMax(), 3.0f) << "the second project's four frames";
  MenuTestRig::Step();
  EXPECT_TRUE(Child(volume->GetRoot(), "SecondThumbnailBackground")->IsVisible());
  Send("first_project_settings", "0");
  EXPECT_EQ(core->GetCurrentProject(), first);
  EXPECT_EQ(volume->GetProject(), first);
  // Back on the volume without a time series the range shrinks to the single frame 0.
  EXPECT_FLOAT_EQ(slider->GetMax(), 0.0f);
  core->SetAttachedProject(nullptr);
}

// ---------------------------------------------------------------------------
// Render modes and channel buttons.

TEST_F(VolumeMenu, RenderModeBoxesSitWhereTheWalkPutsThemAndFollowTheRender) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* panel = Child(volume->GetRoot(), "CheckBoxPanel");
  ASSERT_NE(panel, nullptr);
  // Six options walked from the last, with the third-last and second-last
  // exchanged and a divider after "Improved Absorption"; Surface and
  // Average and their divider after that one (the scheme has no gradient
  // option), the Colour Map box last: 9.8 slots of one box, each box in the
  // middle of its own.
  const float v = 1.0f / 9.8f;
  const struct {
    const char* name;
    float left;
  } boxes[] = {{"CUT_PLANE", 50 * v},      {"IMPROVED_EMISSION_MODEL", 150 * v},
               {"Surface", 290 * v},       {"Average", 390 * v},
               {"ROI", 530 * v},           {"EMISSION", 630 * v},
               {"MAXPROJECTION", 730 * v}, {"COLORRGB", 830 * v},
               {"ColorMap", 930 * v}};
  for (const auto& box : boxes) {
    SCOPED_TRACE(box.name);
    GUIWidget* widget = Child(panel, box.name);
    ASSERT_NE(widget, nullptr);
    // The left anchor is the last one added to a box, which is why the end of the list is read.
    EXPECT_NEAR(widget->GetAnchors().back().value, box.left, 1e-4f);
    auto* button = dynamic_cast<Button*>(widget);
    ASSERT_NE(button, nullptr);
    // All boxes send the same action, and the handler tells them apart by the argument. A further
    // mode therefore needs no action of its own.
    EXPECT_EQ(button->GetAction(), "checkbox_action");
  }
  EXPECT_EQ(Text(Child(panel, "ROI")->FindChild("CheckBoxLabel")), "Region of Interest");
  // The boxes follow the render every frame: "Average" until an emission
  // or projection option is on.
  RenderSchemes::Render* render = Render();
  // Both options are switched off directly in the render, past the page. The boxes can then only
  // be right if the page reads the render in each frame.
  render->EnableOption("MAXPROJECTION", false, true);
  render->EnableOption("EMISSION", false, true);
  MenuTestRig::Step();
  EXPECT_TRUE(Checked(Child(panel, "Average")));
  EXPECT_FALSE(Checked(Child(panel, "MAXPROJECTION")));
  render->EnableOption("MAXPROJECTION", true, true);
  ASSERT_TRUE(render->IsOptionEnabled("MAXPROJECTION"));
  MenuTestRig::Step();
  // The three modes exclude each other, so the new box on is checked together with the other two
  // off.
  EXPECT_TRUE(Checked(Child(panel, "MAXPROJECTION")));
  EXPECT_FALSE(Checked(Child(panel, "Average")));
  EXPECT_FALSE(Checked(Child(panel, "Surface")));
}

TEST_F(VolumeMenu, AChannelButtonSelectsTheChannelAndItsRowsShowThatChannel) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes::Render* render = Render();
  for (auto& s : render->GetVect3())
    if (s.name == "Brightness") s.value = glm::vec3(0.5f, -1.5f, 0.0f);
  Send("channel_select", "Channel2Button");
  // The button's name is turned into state 2. The parameter keeps that channel in component 1, one
  // less than the state.
  EXPECT_EQ(project->GetChannelControlState(), 2);
  MenuTestRig::Step();
  GUIWidget* anchor = Child(volume->GetRoot(), "ChannelButtonsAnchor");
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(Text(Child(anchor, "Channel2Button")->FindChild("ChannelLabel")), "<b>Ch. 2</b>");
  EXPECT_EQ(Text(Child(anchor, "GlobalButton")->FindChild("ChannelLabel")), "Global");
  // The brightness row shows channel 2's component.
  const RenderSchemes::Render::Slider<glm::vec3>* brightness = nullptr;
  for (const auto& s : render->GetVect3())
    if (s.name == "Brightness") brightness = &s;
  ASSERT_NE(brightness, nullptr);
  // The label is compared with the formatter's result for component 1, so the test fixes which
  // component is shown and leaves the number format to its own function.
  EXPECT_EQ(Text(volume->GetValueLabels().at("Brightness")),
            FormatMenuVec3Component(*brightness, 1));
  auto* slider = dynamic_cast<Slider*>(Row(volume, "Brightness")->FindChild("Brightness"));
  ASSERT_NE(slider, nullptr);
  // The slider sits at the stored value, the logarithm, while the label shows the formatted one.
  EXPECT_FLOAT_EQ(slider->GetValue(), -1.5f);
  // Its histogram shows only channel 2, in channel 2's colour.
  auto* histogram =
      dynamic_cast<Histogram*>(Row(volume, "Brightness")->FindChild("SliderHistogram"));
  ASSERT_NE(histogram, nullptr);
  // The switch masks the bins by channel and the matrix gives the colours. The first row has to be
  // zero as well, so that channel 1 does not shine through.
  EXPECT_EQ(histogram->GetChannelSwitch(), glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(histogram->GetColorMatrix()[0], glm::vec4(0.0f));
  EXPECT_EQ(histogram->GetColorMatrix()[1], project->GetColorMatrix()[1]);
  // The selected button is coloured as the page, the others as buttons.
  volume->UpdateChannelButtons();
  // (as a proxy keeps a colour it is given)
  SB::RenderProxy kept;
  // The expected colour goes through a proxy of its own, so both sides have been stored in the
  // same way and can be compared exactly.
  kept.SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
  EXPECT_EQ(Child(anchor, "Channel2Button")->GetRenderProxy().GetColor(), kept.GetColor());
}

// ---------------------------------------------------------------------------
// Channel controls: the sliders, the keypad, the render modes.

namespace {

// The effective value of a render parameter and its uniform as the volume
// shader holds it, after the render's values were uploaded.
struct UniformReading {
  glm::vec4 render{NAN};
  glm::vec4 shader{NAN};
};

// Finds the parameter in the list of its type and reads it twice, from the render and from the
// shader. Values with fewer than four components are filled up with zeros on both sides, so one
// comparison of four components fits all types.
template <typename T>
UniformReading ReadUniform(RenderSchemes::Render* render,
                           std::vector<RenderSchemes::Render::Slider<T>>& list,
                           const std::string& name) {
  UniformReading out;
  for (auto& s : list) {
    if (s.name != name) continue;
    out.render = glm::vec4(0.0f);
    // The getter is chosen by type at compile time. Its default is NaN, so a name the render does
    // not know cannot pass for a value.
    T effective{};
    if constexpr (std::is_same_v<T, float>)
      effective = render->GetEffectiveFloat(name.c_str(), NAN);
    else if constexpr (std::is_same_v<T, glm::vec3>)
      effective = render->GetEffectiveVec3(name.c_str(), glm::vec3(NAN));
    else
      effective = render->GetEffectiveVec4(name.c_str(), glm::vec4(NAN));
    if constexpr (std::is_same_v<T, float>)
      out.render = glm::vec4(effective, 0, 0, 0);
    else
      for (int i = 0; i < T::length(); ++i) out.render[i] = effective[i];
    // Uploads the render's values, and has to come before the read, as the program would otherwise
    // still hold those of the last draw.
    render->Apply();
    SB::Shader* shader = render->GetShader();
    if (!shader) return out;
    const GLint location = glGetUniformLocation(shader->GetProgramID(), s.uniform.c_str());
    // A location below 0 means that the shader has no such uniform, for example because no code of
    // it uses the value. The shader half of the result then stays NaN.
    if (location < 0) return out;
    float v[4] = {0, 0, 0, 0};
    glGetUniformfv(shader->GetProgramID(), location, v);
    out.shader = glm::vec4(v[0], v[1], v[2], v[3]);
    if constexpr (std::is_same_v<T, float>) out.shader.y = out.shader.z = out.shader.w = 0.0f;
    if constexpr (std::is_same_v<T, glm::vec3>) out.shader.w = 0.0f;
  }
  return out;
}

}  // namespace

TEST_F(VolumeMenu, EachSliderWritesTheParameterAndComponentItsChannelOwns) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  // Opacity is always global; this scheme may lack it, and then it is added
  // here as a further global value.
  bool hasOpacity = false;
  for (auto& s : render->GetFloatVect()) hasOpacity |= s.name == "Opacity";
  struct Row {
    int state;
    const char* slider;
    float value;
    char kind;  // f float, 3 vec3, 4 vec4
    const char* parameter;
    int component;
  };
  // States 1 to 3 write into the components 0 to 2 of a three-part parameter. Channel 4 has no
  // place there and so has a parameter of its own, while contrast has four parts. State 0 writes
  // the global value, and the opacity is global in any state.
  const Row rows[] = {
      {1, "Brightness", -2.0f, '3', "Brightness", 0},
      {2, "Brightness", -3.0f, '3', "Brightness", 1},
      {2, "Contrast", 1.5f, '4', "Contrast", 1},
      {1, "Contrast", 2.5f, '4', "Contrast", 0},
      {4, "Brightness", -4.0f, 'f', "Brightness  Ch. 4", 0},
      {0, "Brightness", -1.0f, 'f', "Brightness", 0},
      {2, "Opacity", -0.5f, 'f', "Opacity", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.slider) + " in channel state " + std::to_string(row.state));
    // Not each scheme offers this parameter, and the row is passed over when it is missing.
    if (std::string(row.parameter) == "Opacity" && !hasOpacity) continue;
    project->SetChannelControlState(row.state);
    // The rows are built for the selected channel, so they must be rebuilt after the state is set
    // directly and before a slider reports.
    volume->UpdateFromProject();
    if (row.state == 4) {
      ASSERT_TRUE(volume->GetValueLabels().count("Brightness  Ch. 4"))
          << "the brightness row of channel 4 is labelled under its own key";
    }
    // Every other component (and the other parameters) stays.
    const glm::vec3 brightnessBefore = render->GetEffectiveVec3("Brightness", glm::vec3(0));
    Send("slider_action", row.slider, false, row.value, 0, false);
    UniformReading reading;
    if (row.kind == 'f')
      reading = ReadUniform(render, render->GetFloatVect(), row.parameter);
    else if (row.kind == '3')
      reading = ReadUniform(render, render->GetVect3(), row.parameter);
    else
      reading = ReadUniform(render, render->GetVect4(), row.parameter);
    bool found = false;
    if (row.kind == 'f') {
      for (auto& s : render->GetFloatVect())
        if (s.name == row.parameter) {
          found = true;
          // The stored position is compared here, not its effective value, because the slider
          // reports positions.
          EXPECT_FLOAT_EQ(s.value, row.value);
        }
    } else if (row.kind == '3') {
      for (auto& s : render->GetVect3())
        if (s.name == row.parameter) {
          found = true;
          EXPECT_FLOAT_EQ(s.value[row.component], row.value);
          const glm::vec3 after = render->GetEffectiveVec3("Brightness", glm::vec3(0));
          // The component that was meant is left out, and the other two have to be as they were.
          // This catches a handler that writes one value into all channels.
          for (int i = 0; i < 3; ++i)
            if (i != row.component) EXPECT_FLOAT_EQ(after[i], brightnessBefore[i]) << i;
        }
    } else {
      for (auto& s : render->GetVect4())
        if (s.name == row.parameter) {
          found = true;
          EXPECT_FLOAT_EQ(s.value[row.component], row.value);
        }
    }
    ASSERT_TRUE(found) << "the scheme has " << row.parameter;
    // The render's value is what the shader holds (when it declares it).
    if (!std::isnan(reading.shader.x))
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(reading.shader[i], reading.render[i], 1e-5f) << i;
  }
  // The shader declares the per-channel brightness: the last check above
  // was not vacuous for every row.
  EXPECT_FALSE(std::isnan(ReadUniform(render, render->GetVect3(), "Brightness").shader.x));
  // The state belongs to the project, and the page would go on working on channel 2 or 4 without
  // this.
  project->SetChannelControlState(0);
}

TEST_F(VolumeMenu, ADraggedSliderIsPublishedAtMostFourTimesASecondAndOnceOnRelease) {
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  client->SetState(MultiplayerClient::Connected);
  auto updates = std::make_shared<std::vector<SessionUpdate>>();
  // The updates are kept whole and not only by name, because the last one's content is parsed
  // below.
  project->SetSessionPublisher([updates](const SessionUpdate& u) { updates->push_back(u); });
  project->SetChannelControlState(1);
  volume->UpdateFromProject();
  MenuTestRig::Step();
  const int statisticsBefore = volume->GetStatisticsRequests();
  // Counts one kind of update, since a change may publish others as well.
  const auto uniforms = [&] {
    int n = 0;
    for (const SessionUpdate& u : *updates) n += u.setter == "UpdateShaderUniforms";
    return n;
  };
  // One second at 60 frames a second, one slider event per frame.
  for (int frame = 0; frame < 60; ++frame) {
    MenuTestRig::Step(1.0f / 60.0f);
    // The position changes in each event, from -6 up to -6 + 0.05 * 59 = -3.05, so no event can be
    // dropped as a repetition. The last argument marks the slider as held.
    Send("slider_action", "Brightness", false, -6.0f + 0.05f * static_cast<float>(frame), 0, true);
  }
  const int whileDragging = uniforms();
  // One second at four updates a second gives four, or three when the first one has to wait for
  // its quarter. Both ends are checked: silence while dragging would be as wrong as sixty updates.
  EXPECT_GE(whileDragging, 3);
  EXPECT_LE(whileDragging, 4);
  EXPECT_EQ(volume->GetStatisticsRequests(), statisticsBefore) << "no histogram while dragging";
  // The release is sent right after the last frame, so the value goes out although the quarter of
  // a second has not passed. The others in the session would otherwise keep an older position.
  Send("slider_action", "Brightness", false, -3.0f, 0, false);
  EXPECT_EQ(uniforms(), whileDragging + 1) << "the final value goes out at once";
  EXPECT_EQ(volume->GetStatisticsRequests(), statisticsBefore + 1) << "the histogram on release";
  // The published render is compact JSON that JsonCpp and jq read.
  const SessionUpdate& last = updates->back();
  ASSERT_TRUE(last.value.isString());
  const std::string text = last.value.asString();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  Json::Value parsed;
  std::string errors;
  // The reader made by the factory is owned by the caller, hence the smart pointer.
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << errors;
  VelmoraTest::TempDir dir;
  // A second, independent reader gets the same text through a file. Its exit status and the type
  // it prints show that the text is one whole JSON object.
  VelmoraTest::WriteFileBytes(dir / "render.json", text);
  const auto jq = VelmoraTest::RunCommand("jq -e type '" + (dir / "render.json").string() + "'");
  EXPECT_EQ(jq.status, 0) << jq.output;
  EXPECT_EQ(jq.output, "\"object\"\n");
  // While a narration plays nothing goes out; the render still changes.
  updates->clear();
  // The state is set only around the one event, so the test stays in control of when a narration
  // counts as playing.
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  Send("slider_action", "Brightness", false, -2.5f, 0, false);
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  EXPECT_EQ(uniforms(), 0);
  bool changed = false;
  for (auto& s : Render()->GetVect3())
    if (s.name == "Brightness") changed = s.value.x == -2.5f;
  EXPECT_TRUE(changed) << "the render follows the slider";
  project->SetChannelControlState(0);
  // An empty function takes the publisher away from the project.
  project->SetSessionPublisher({});
}

TEST_F(VolumeMenu, BrightnessAtItsMinimumSwitchesTheChannelBoxesOffAndContrastBackOn) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  project->SetChannelControlState(2);
  volume->UpdateFromProject();
  RenderSchemes::Render* render = Render();
  float minimum = NAN;
  for (auto& s : render->GetVect3())
    if (s.name == "Brightness") minimum = s.min[1];
  ASSERT_FALSE(std::isnan(minimum));
  ASSERT_TRUE(Checked(Child(volume->GetRoot(), "Channel2CheckBox")));
  // The slider at its lower end means the same as the box switched off, so both menus have to
  // follow although no box was clicked.
  Send("slider_action", "Brightness", false, minimum, 0, false);
  EXPECT_FALSE(Checked(Child(volume->GetRoot(), "Channel2CheckBox")));
  EXPECT_FALSE(Checked(Child(wrist, "Checkbox1"))) << "the wrist menu hears that channel 2 is off";
  // Changing the contrast of a channel that is off would show nothing. The page therefore switches
  // the channel on again.
  Send("slider_action", "Contrast", false, 2.0f, 0, false);
  EXPECT_TRUE(Checked(Child(volume->GetRoot(), "Channel2CheckBox")));
  project->SetChannelControlState(0);
}

// The automatic buttons: the driver's next draw takes a histogram of the
// data and sets each channel's window (from the background, bins 0 to 2, to
// the bright block's bin: 30000 and 38000 of 65535 are bins 116 and 147) or a
// threshold below the block. The threshold button first switches its channel
// back on, in the panel and in the wrist menu; the plain histogram that asks
// for must not hold the threshold off.
TEST_F(VolumeMenu, TheAutoButtonsSetWindowAndThresholdFromTheDataAndSwitchTheChannelOn) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes::Render* render = Render();
  ASSERT_TRUE(render->IsOptionEnabled("COLORRGB"));
  // Returns a copy of the named parameter's value. A missing one records a failure and gives NaN,
  // so the loops that wait for a change end at once.
  const auto vec4 = [&](const std::string& name) {
    for (const auto& v : render->GetVect4())
      if (v.name == name) return v.value;
    ADD_FAILURE() << "no parameter " << name;
    return glm::vec4(NAN);
  };
  // Turns a bin from 0 to 255 into a slider position: bin 0 gives -4, bin 2 gives -3.65, bin 116
  // gives -0.77, bin 147 gives -0.54 and bin 255 gives 0. The bounds below are written as bins and
  // compared on this scale.
  const auto bin = [](float b) {
    const float x = b / 255.0f;
    return std::log((1.0f - x) * std::exp(-4.0f) + x);
  };
  // Requests are served by the first draw that draws a brick, and one
  // pending (the plain histogram of the opening) holds off any other.
  VolumeOnly only(core, display);
  ASSERT_TRUE(only.drawn);
  only.Load(project);
  // Runs an update and a draw in turn until the condition holds, at most 200 times. Callers check
  // the outcome themselves, since the loop ends without a word when the time is up.
  const auto draw = [&](const std::function<bool()>& done) {
    for (int frame = 0; frame < 200 && !done(); ++frame) {
      MenuTestRig::Step();
      MenuTestRig::App()->DrawAll();
    }
  };
  // The histogram from the opening of the project is served first. It would otherwise still be
  // pending and hold off the request that this test makes.
  draw([&] { return !project->GetOctree()->GetCreateHistogram(); });
  ASSERT_FALSE(project->GetOctree()->GetCreateHistogram());

  project->SetChannelControlState(2);
  volume->UpdateFromProject();
  float minimum = NAN;
  for (auto& s : render->GetVect3())
    if (s.name == "Brightness") minimum = s.min[1];
  // Switches channel 2 off by way of its slider, so that the threshold button has something to
  // switch on.
  Send("slider_action", "Brightness", false, minimum, 0, false);
  ASSERT_FALSE(Checked(Child(volume->GetRoot(), "Channel2CheckBox")));
  ASSERT_FALSE(Checked(Child(wrist, "Checkbox1")));
  // Switching the channel back on asks for a plain histogram, which must
  // not hold off the threshold.
  Send("auto_threshold");
  EXPECT_TRUE(Checked(Child(volume->GetRoot(), "Channel2CheckBox")));
  EXPECT_TRUE(Checked(Child(wrist, "Checkbox1"))) << "the wrist menu hears that channel 2 is on";
  // Neither value can come out of the data by chance.
  for (auto& v : render->GetVect4())
    if (v.name == "RGBA Threshold Low" || v.name == "RGBA Window Low" ||
        v.name == "RGBA Window High")
      v.value = glm::vec4(-2.0f);
  draw([&] { return vec4("RGBA Threshold Low") != glm::vec4(-2.0f); });
  const glm::vec4 threshold = vec4("RGBA Threshold Low");
  ASSERT_NE(threshold, glm::vec4(-2.0f)) << "no draw served the threshold request";
  for (int c = 0; c < 2; ++c) {
    EXPECT_GE(threshold[c], -4.0f) << "channel " << c + 1;
    // The block of channel 1 lies in bin 116 and that of channel 2 in bin 147. A threshold at or
    // above it would hide the very thing the button should keep.
    EXPECT_LT(threshold[c], bin(c == 0 ? 116.0f : 147.0f))
        << "channel " << c + 1 << " keeps the block";
  }
  EXPECT_EQ(vec4("RGBA Window High"), glm::vec4(-2.0f)) << "the threshold leaves the window";

  Send("auto_window");
  draw([&] { return vec4("RGBA Window High") != glm::vec4(-2.0f); });
  const glm::vec4 low = vec4("RGBA Window Low"), high = vec4("RGBA Window High");
  for (int c = 0; c < 2; ++c) {
    EXPECT_GE(low[c], -4.0f) << "channel " << c + 1;
    EXPECT_LE(low[c], bin(2.0f)) << "channel " << c + 1 << ": the window starts in the background";
    // The bin as a fraction: 30000 * 255 / 65535 = 116.7 and 38000 * 255 / 65535 = 147.9. The
    // upper end may lie one bin to either side of it, so between 115 and 118 for channel 1.
    const float top = (c == 0 ? 30000.0f : 38000.0f) * 255.0f / 65535.0f;
    EXPECT_GE(high[c], bin(std::floor(top) - 1.0f)) << "channel " << c + 1;
    EXPECT_LE(high[c], bin(std::ceil(top) + 1.0f)) << "channel " << c + 1;
  }
  project->SetChannelControlState(0);
}

TEST_F(VolumeMenu, TypedValuesOutsideTheirBoundsOrNotNumbersAreRefusedAndChangeNothing) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  const Json::Value before = render->Serialize();
  // Calls the confirmation directly with the name and the text, without the prompt. The result
  // says whether the value was taken, and the message for a refusal is read from the page.
  const auto typed = [&](const char* name, const std::string& text) {
    GUIAction e;
    e.argument = name;
    return volume->ConfirmTypedValue(e, text);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // The bounds are shown as effective values, not as slider positions: for brightness e^-19 =
  // 0.0000000056 and e^6 = 403.4288. A finite number such as -1e300 is answered with the bounds,
  // while 1e999 is too large for a double and counts as no number.
  const Case refused[] = {
      {"Quality", "12", "Value must be between 0.05 and 10.00."},
      {"Contrast", "0.1", "Value must be between 0.50 and 10.00."},
      {"Brightness", "0", "Value must be between 0.000000006 and 403.428800000."},
      {"Brightness", "-1e300", "Value must be between 0.000000006 and 403.428800000."},
      {"Opacity", "500", "Value must be between 0.00005 and 403.42880."},
      // A further row of a render has no bounds: nothing is taken for it.
      {"Gamma", "0", "Value must be between 0.000000000 and 0.000000000."},
      {"Brightness", "", "Please enter a number."},
      {"Brightness", "abc", "Please enter a number."},
      {"Brightness", "12abc", "Please enter a number."},
      {"Brightness", "1e999", "Please enter a number."},
      {"Brightness", "nan", "Please enter a number."},
      {"Brightness", "-inf", "Please enter a number."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
    EXPECT_FALSE(typed(c.name, c.text));
    EXPECT_EQ(volume->GetLastRefusal(), c.message);
    // Compared after each refusal and not only at the end, so the trace names the input that
    // changed something.
    EXPECT_EQ(render->Serialize(), before) << "the render stays";
  }
  // Brightness 1 is the slider position ln 1 = 0.
  ASSERT_TRUE(typed("Brightness", "1"));
  auto* slider = dynamic_cast<Slider*>(volume->GetRoot()->FindChild("Brightness"));
  ASSERT_NE(slider, nullptr);
  // The slider, the stored value and the label are three separate places, and a typed value has to
  // reach each of them.
  EXPECT_FLOAT_EQ(slider->GetValue(), 0.0f);
  for (auto& s : render->GetFloatVect())
    if (s.name == "Brightness") EXPECT_FLOAT_EQ(s.value, 0.0f);
  EXPECT_EQ(Text(volume->GetValueLabels().at("Brightness")), "1.000");
}

TEST_F(VolumeMenu, TypedDoubleSliderEndsAreBoundedByTheDataTypeAndNeverNegative) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  RenderSchemes::Render* render = Render();
  ASSERT_NE(render, nullptr);
  auto* window = dynamic_cast<DoubleSlider*>(volume->GetRoot()->FindChild("Window"));
  ASSERT_NE(window, nullptr);
  const Json::Value before = render->Serialize();
  GUIAction upper;
  // A sign before the name tells the two ends of a double slider apart: plus for the upper and
  // minus for the lower one.
  upper.argument = "+Window";
  for (const std::string& text : {"70000", "-1", "-1e308", "", "nan", "12abc"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(volume->ConfirmTypedEnd(upper, text));
    EXPECT_EQ(render->Serialize(), before);
  }
  EXPECT_FALSE(volume->ConfirmTypedEnd(upper, "70000"));
  // The bound follows from the data type, so float data would have another one. The refusal is
  // asked for again, as the message of the last bad text has replaced it.
  EXPECT_EQ(volume->GetLastRefusal(), "Value exceeds the maximum of 65535.000.") << "16-bit data";
  // The maximum is slider position 0, 0 is -4.
  ASSERT_TRUE(volume->ConfirmTypedEnd(upper, "65535"));
  // The larger of the two handles is taken, because the handles may have passed each other and the
  // names do not tell which is higher.
  EXPECT_NEAR(std::max(window->GetMinValue(), window->GetMaxValue()), 0.0f, 1e-5f);
  GUIAction lower;
  lower.argument = "-Window";
  ASSERT_TRUE(volume->ConfirmTypedEnd(lower, "0"));
  // The typed value 0 has no logarithm. It is taken to the lower end of the scale, -4, where the
  // scale's formula gives exactly 0.
  EXPECT_NEAR(std::min(window->GetMinValue(), window->GetMaxValue()), -4.0f, 1e-4f);
  for (auto& s : render->GetVect2())
    if (s.name == "Window") {
      EXPECT_NEAR(s.value.x, -4.0f, 1e-4f);
      EXPECT_NEAR(s.value.y, 0.0f, 1e-5f);
    }
  // Written back as whole numbers, as typed. The way through the logarithm and back does not leave
  // fractions in the labels.
  EXPECT_EQ(Text(volume->GetValueLabels().at("WindowMax")), "65535");
  EXPECT_EQ(Text(volume->GetValueLabels().at("WindowMin")), "0");
}

TEST_F(VolumeMenu, TheKeypadPromptTakesKeysAndSetsTheSliderOnSet) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  // Opens the keypad for the named slider. The name is kept until the prompt is confirmed, as the
  // keys themselves do not carry it.
  Send("numpad_value", "Contrast");
  GUIWidget* prompt = menus->GetPromptRoot();
  ASSERT_NE(prompt, nullptr);
  ASSERT_NE(prompt->FindChild("Key2"), nullptr) << "the keypad document is shown";
  MenuTestRig::Step();
  // Three keys are clicked one after the other, and the text box has to hold them in that order,
  // the point included.
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "Key2"));
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "KeyPoint"));
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "Key5"));
  auto* box = dynamic_cast<Textbox*>(prompt->FindChild("Textbox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetPlainText(), "2.5");
  // This button confirms the typed text. The frames after it give the prompt time to close and the
  // value time to reach the render.
  ASSERT_TRUE(MenuTestRig::Click(prompt, 7, "Option2Button"));
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  for (auto& s : Render()->GetFloatVect())
    if (s.name == "Contrast") EXPECT_FLOAT_EQ(s.value, 2.5f);
}

TEST_F(VolumeMenu, SurfaceModeActivatesTheSecondRenderAndKeepsRegionAndCutPlane) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_GE(schemes->GetRenderCount(), 2);
  auto updates = std::make_shared<std::vector<std::string>>();
  project->SetSessionPublisher([updates](const SessionUpdate& u) { updates->push_back(u.setter); });
  schemes->GetCurrentRender()->EnableOption("ROI", true, false);
  // Read back instead of assumed, because a render may not offer the option. The test is about
  // keeping the value, whichever it is.
  const bool roi = schemes->GetCurrentRender()->IsOptionEnabled("ROI");
  const bool cut = schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE");
  Send("checkbox_action", "SURFACE", true);
  // Surface is a render of its own and not an option of the current one, so the options have to be
  // carried over to it. Render 0 is the one to come back to.
  EXPECT_EQ(schemes->GetCurrentRenderID(), 1);
  EXPECT_EQ(schemes->GetCurrentRender()->IsOptionEnabled("ROI"), roi);
  EXPECT_EQ(schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"), cut);
  // The options go out before the id of the render, and nothing else does.
  EXPECT_EQ(*updates, (std::vector<std::string>{"UpdateShaderVariant", "UpdateShaderRenderID"}));
  Send("checkbox_action", "SURFACE", false);
  EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
  EXPECT_EQ(schemes->GetCurrentRender()->IsOptionEnabled("ROI"), roi);
  // While a narration plays a mode change is ignored.
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  // The same event that switched the render above has no effect here, so only the narration's
  // state makes the difference.
  Send("checkbox_action", "SURFACE", true);
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
  project->SetSessionPublisher({});
}

TEST_F(VolumeMenu, WithKeyFramesActiveEachSliderChangeAndPaletteChoiceAddsOneWorldStateKeyFrame) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  const size_t before = track->GetAddCount();
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
  // Keying is active but no key frame is selected, so the change has no place to be stored.
  Send("slider_action", "Brightness", false, -1.0f, 0, false);
  EXPECT_EQ(track->GetAddCount(), before) << "no key-frame time: none";
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(2000, 0));
  Send("slider_action", "Brightness", false, -1.5f, 0, false);
  EXPECT_EQ(track->GetAddCount(), before + 1);
  // A palette row: one key frame for a choice, none for a row unchecked.
  keyFrames->SetAreKeyFramesActive(true);
  std::string palette;
  // The last fitting palette is taken; which one it is does not matter, as only key frames are
  // counted.
  for (const auto& [id, texture] : project->GetRenderSchemes()->GetPaletteMap())
    if (texture && id != RenderSchemes::k_transferFunctionPaletteID) palette = id;
  ASSERT_FALSE(palette.empty());
  Send("palette", palette, true);
  EXPECT_EQ(track->GetAddCount(), before + 2);
  // A choice unchecks the old row and checks the new one. Counting both events would store two key
  // frames for a single choice.
  Send("palette", palette, false);
  EXPECT_EQ(track->GetAddCount(), before + 2);
  keyFrames->SetAreKeyFramesActive(false);
  Send("slider_action", "Brightness", false, -2.0f, 0, false);
  Send("palette", palette, true);
  EXPECT_EQ(track->GetAddCount(), before + 2);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
}

// ---------------------------------------------------------------------------
// The colour-switch page.

namespace {

// The real page in place of the stand-in for one test.
struct RealColorSwitchPage {
  explicit RealColorSwitchPage(MenuStateMachine* m) : menus(m) {
    menus->SetStateFactory(IState::MENU_COLOR_SWITCH,
                           [](MenuStateMachine* o) { return new ColorSwitchMenuState(o); });
  }
  ~RealColorSwitchPage() {
    menus->SetStateFactory(IState::MENU_COLOR_SWITCH,
                           [](MenuStateMachine* o) { return new TestPage<4>(o); });
  }
  MenuStateMachine* menus;
};

}  // namespace

// Every text of the colours page and of the transfer-function editor lies
// inside its label's box.
TEST_F(VolumeMenu, TheColourPageAndTheEditorKeepTheirTextsInsideTheirWidgets) {
  RealColorSwitchPage real(menus);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  Send("volaction_colorSwitch");
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  auto* colours = dynamic_cast<ColorSwitchMenuState*>(menus->GetFrontState());
  ASSERT_NE(colours, nullptr);
  MenuTestRig::ExpectTextInsideWidgets(colours->GetRoot(), 0);
  // Back to the volume menu first, because the editor is opened from there.
  menus->PopState();
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  Send("volaction_transferFunction");
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  auto* editor = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(editor, nullptr);
  MenuTestRig::ExpectTextInsideWidgets(editor->GetRoot(), 0);
}

TEST_F(VolumeMenu, APlugDraggedToSocketThreeGivesTheChannelGreenInTheRenderAndTheFrame) {
  RealColorSwitchPage real(menus);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  // The mean along the rays (the project opens in the maximum projection,
  // which takes both channels to full): each channel's share of the block
  // stays below full, so that a share moved from red to green shows.
  Send("checkbox_action", "AVERAGE", true);
  MenuTestRig::Step();
  // The block as drawn: channel 1 red, channel 2 green.
  glm::vec3 redBlock, background;
  {
    // The block ends the isolation right after the measurement. The menus must be visible again
    // for the pointer work that follows.
    VolumeOnly only(core, display);
    ASSERT_TRUE(only.drawn);
    only.Load(project);
    std::tie(redBlock, background) = only.CentreAndBackground(project);
  }
  ASSERT_GT(redBlock.r, background.r + 20.0f) << "channel 1 shows red";
  // Switched on beforehand so that the drag can be seen to switch it off: choosing a colour by
  // hand ends the colour-blind scheme.
  ConfigManager::SetBoolVariable("useColorBlindMode", true);
  Send("volaction_colorSwitch");
  auto* page = dynamic_cast<ColorSwitchMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  EXPECT_EQ(page->GetChannelCount(), 2);
  EXPECT_TRUE(page->GetRoot()->FindChild("EndPoint2")->IsVisible());
  EXPECT_FALSE(page->GetRoot()->FindChild("EndPoint3")->IsVisible());
  EXPECT_FALSE(page->GetRoot()->FindChild("wire3")->IsVisible());
  // Channel 1 starts red; its plug sits on socket 0.
  ASSERT_EQ(page->GetColorId(0), 0);
  // The plug's own position is where the pointer has to press. It is compared with the socket
  // first, so a plug in the wrong place is noticed before the drag.
  const glm::vec2 start = page->GetEndPoint(0)->GetPosition();
  EXPECT_NEAR(start.x, page->SocketPoint(0, 0).x, 1e-5f);
  EXPECT_NEAR(start.y, page->SocketPoint(0, 0).y, 1e-5f);
  // Drag it with the pointer to the height of socket 3 and let go there.
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, start, 0, 1, "EndPoint1"));
  EXPECT_TRUE(page->GetEndPoint(0)->IsDragging());
  MenuTestRig::Step();
  // In small moves, as a hand moves: the plug follows while the pointer is on it.
  const auto dragTo = [&](const glm::vec2& from, const glm::vec2& to) {
    for (int i = 1; i <= 24; ++i) {
      const float t = static_cast<float>(i) / 24.0f;
      if (!MenuTestRig::AimAt(page->GetRoot(), 0, from + t * (to - from), 0, 0)) return;
      MenuTestRig::Step();
    }
  };
  dragTo(start, page->SocketPoint(0, 3));
  EXPECT_NEAR(page->GetEndPoint(0)->GetPosition().y, page->SocketPoint(0, 3).y, 1e-4f)
      << "the plug follows the pointer";
  EXPECT_EQ(page->GetColorId(0), 0) << "nothing changes while the plug is held";
  // The release is what assigns the colour. Until here the channel still had colour 0, however far
  // the plug had moved.
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, page->SocketPoint(0, 3), 0, 3));
  MenuTestRig::Step();
  EXPECT_EQ(page->GetColorId(0), 3);
  EXPECT_EQ(static_cast<int>(project->GetColorIdForChannel(0)), 3);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("useColorBlindMode"));
  EXPECT_FALSE(Checked(Child(page->GetRoot(), "colorblind_checkbox")));
  // The plug snaps to its socket, and its cable ends there.
  MenuTestRig::Step();
  EXPECT_NEAR(page->GetEndPoint(0)->GetPosition().y, page->SocketPoint(0, 3).y, 1e-5f);
  const auto& wire = Child(page->GetRoot(), "wire1")->GetRenderProxy().GetMaterial();
  ASSERT_NE(wire, nullptr);
  // The cable is drawn by its shader from a few numbers. Without this parameter the curve would
  // not follow the plug.
  EXPECT_GE(wire->GetParameterIndex("u_splineParam"), 0) << "the cable shader takes its curve";
  EXPECT_GT(page->GetEndPointParam(0).y, page->GetChannelParam(0)) << "socket 3 is lower";
  MenuTestRig::ExpectViewMatchesReference(0, "color_switch_green.png");
  // The renderer's channel colour is green.
  const glm::vec3 green = project->GetColorForChannel(0);
  EXPECT_GT(green.g, 0.5f);
  EXPECT_LT(green.r, 0.3f);
  const glm::mat4 matrix = project->GetDisplayedColorMatrix();
  // The matrix is what the shaders receive, one row per channel. Comparing it with the channel's
  // colour shows that the change went all the way and not just to the page.
  EXPECT_NEAR(matrix[0].g, green.g, 1e-5f);
  EXPECT_NEAR(matrix[0].r, green.r, 1e-5f);
  // And so is the block in the frame (within 3 of 255): its red is the
  // background's, and channel 1's share is now in the green.
  {
    VolumeOnly only(core, display);
    only.Load(project);
    const auto [greenBlock, background1] = only.CentreAndBackground(project);
    EXPECT_NEAR(greenBlock.r, background1.r, 3.0f) << "no red left on the block";
    // In the averaging mode the channels add up without reaching full intensity, so what was red
    // before is found in the green on top of channel 2's own share.
    EXPECT_NEAR(greenBlock.g, redBlock.g + redBlock.r, 3.0f)
        << "channel 1's share of the block moved from red to green";
  }
  // A plug pulled into the socket column breaks the hold: no change.
  const glm::vec2 at = page->GetEndPoint(1)->GetPosition();
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, at, 0, 1, "EndPoint2"));
  MenuTestRig::Step();
  GUIWidget* column = Child(page->GetRoot(), "ColorsBlock");
  // The right edge of the column at the height of the plug, so the movement is purely horizontal.
  const glm::vec2 inside(column->GetCentre().x + column->GetHalfSize().x, at.y);
  dragTo(at, inside);
  EXPECT_FALSE(page->GetEndPoint(1)->IsDragging()) << "the hold is broken";
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, inside, 0, 3));
  MenuTestRig::Step();
  EXPECT_NEAR(page->GetEndPoint(1)->GetPosition().y, page->SocketPoint(1, 3).y, 1e-4f)
      << "back on its socket";
  // Both channels may have the same colour. Channel 1 took green before, and channel 2 still holds
  // it.
  EXPECT_EQ(page->GetColorId(1), 3) << "channel 2 keeps green";
  Send("colorSwitch_exit");
  MenuTestRig::Step();
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_DENSE_VOXEL_ACTION);
}

TEST_F(VolumeMenu, TheColourBlindSwitchWritesTheSettingAndAppliesTheColourBlindColours) {
  RealColorSwitchPage real(menus);
  struct Case {
    const char* project;
    std::vector<int> on, off;  // channel colours after switching on and off
  };
  // With two channels the first two colours change, and the remaining entries are set along with
  // them although no such channel is shown. A volume with one channel has the same colour in both
  // schemes, so only the setting changes.
  const Case cases[] = {{"two", {6, 2, 4, 5}, {0, 3, 5, 6}}, {"one", {7}, {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    MenuTestRig::ResetMenus();
    core->SetProject(nullptr);
    // Starts from off in each case, as the setting is global and the case before may have left
    // another value.
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
    ASSERT_NE(Open(c.project), nullptr);
    VoxelProject* project = core->GetCurrentProject();
    Send("volaction_colorSwitch");
    auto* page = dynamic_cast<ColorSwitchMenuState*>(menus->GetFrontState());
    ASSERT_NE(page, nullptr);
    MenuTestRig::Step();
    // The configuration file is found through the folder of the temporary one, which lies beside
    // it.
    const fs::path config =
        fs::path(ConfigManager::CreateTempConfig().parent_path().string()) / "config.xml";
    // Reads the setting from the file with an independent tool, so the check is of what was
    // written and not of a value held in memory.
    const auto setting = [&] {
      const auto r = VelmoraTest::RunCommand(
          "xmllint --xpath 'string(//*[@name=\"useColorBlindMode\"]/@value)' '" + config.string() +
          "' 2>&1");
      return r.output;
    };
    ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "colorblind_checkbox"));
    EXPECT_EQ(setting(), "True\n");
    for (size_t i = 0; i < c.on.size(); ++i)
      EXPECT_EQ(static_cast<int>(project->GetColorIdForChannel(static_cast<int>(i))), c.on[i]) << i;
    // The first switch is a click on the box and the second is the bare action, so both ways into
    // the handler are covered.
    Send("color_blind");
    EXPECT_EQ(setting(), "False\n");
    for (size_t i = 0; i < c.off.size(); ++i)
      EXPECT_EQ(static_cast<int>(project->GetColorIdForChannel(static_cast<int>(i))), c.off[i])
          << i;
  }
}

TEST_F(VolumeMenu, WithKeyFramesActiveEachColourChangeAddsExactlyOneKeyFrame) {
  RealColorSwitchPage real(menus);
  ASSERT_NE(Open("two"), nullptr);
  Send("volaction_colorSwitch");
  auto* page = dynamic_cast<ColorSwitchMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  MenuTestRig::Step();
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(1000, 0));
  const size_t before = track->GetAddCount();
  Send("color_blind");
  // Switching the scheme changes several channels at once, yet only one key frame is added for the
  // whole.
  EXPECT_EQ(track->GetAddCount(), before + 1);
  Send("color_blind");
  EXPECT_EQ(track->GetAddCount(), before + 2);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
  Send("color_blind");
  // The colours still change here. Only the storing depends on a selected key-frame time.
  EXPECT_EQ(track->GetAddCount(), before + 2) << "no key-frame time, no key frame";
  keyFrames->SetAreKeyFramesActive(false);
  // Unknown names change nothing and say nothing.
  MenuTestRig::ClearLog();
  Send("no_such_action");
  EXPECT_EQ(MenuTestRig::CountLog("no_such_action"), 0);
}

// ---------------------------------------------------------------------------
// The transfer-function editor.

namespace {

// The colour table as the transfer function's texture holds it (row 254 - i
// is sample i), read back from GL.
std::vector<std::array<int, 4>> TextureTable(TransferFunction* tf) {
  // The texture is bound on unit 5, and the read-back takes the texture of the active unit, so
  // that unit has to be active. Unit 0 is made active again afterwards, as other code expects it.
  tf->BindTexture();
  glActiveTexture(GL_TEXTURE5);
  // 255 samples of four bytes, one texel per row.
  std::vector<uint8_t> texels(255 * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glActiveTexture(GL_TEXTURE0);
  std::vector<std::array<int, 4>> samples(255);
  // The rows are stored from the end: sample 0 is in row 254, at byte 1016, and sample 254 in row
  // 0.
  for (int i = 0; i < 255; ++i)
    for (int k = 0; k < 4; ++k) samples[i][k] = texels[static_cast<size_t>((254 - i) * 4 + k)];
  return samples;
}

// The same table from numpy's evaluation of the rule, from the points alone.
std::vector<std::array<int, 4>> ModelTable(TransferFunction* tf) {
  // The points are handed over as they are, without the table the program made of them, so the
  // script works out the samples by itself.
  Json::Value points(Json::objectValue);
  points["colors"] = Json::Value(Json::arrayValue);
  points["opacities"] = Json::Value(Json::arrayValue);
  for (const auto& [p, c] : tf->GetColors()) {
    Json::Value e(Json::arrayValue);
    for (float f : {p, c.r, c.g, c.b}) e.append(f);
    points["colors"].append(e);
  }
  for (const auto& [p, a] : tf->GetOpacities()) {
    Json::Value e(Json::arrayValue);
    e.append(p);
    e.append(a);
    points["opacities"].append(e);
  }
  // The points travel as one argument of the command line. They are numbers under two fixed names,
  // so no quote in them can end the quoted argument.
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/MenuStates/transfer_function_model.py").string();
  const auto r = VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" +
                                         Json::writeString(compact, points) + "' 2>&1");
  // Recorded but not fatal, since the function returns a value. The caller asserts the number of
  // samples, which is short when the script failed.
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::array<int, 4>> samples;
  std::istringstream lines(r.output);
  std::array<int, 4> s{};
  while (lines >> s[0] >> s[1] >> s[2] >> s[3]) samples.push_back(s);
  return samples;
}

// Compares the texture with the model and the editor's table with the texture, so all three have
// to agree. A fatal failure in here ends only this function and not the calling test.
void ExpectTableMatchesModel(TransferFunctionMenuState* page) {
  TransferFunction* tf = page->GetTransferFunction();
  const auto texture = TextureTable(tf);
  const auto model = ModelTable(tf);
  ASSERT_EQ(model.size(), 255u);
  int differing = 0;
  // Counts the components that are off by more than one level and reports a single number, instead
  // of up to 1020 separate failures. One level is allowed for different rounding.
  for (size_t i = 0; i < 255; ++i)
    for (int k = 0; k < 4; ++k) differing += std::abs(texture[i][k] - model[i][k]) > 1;
  EXPECT_EQ(differing, 0) << "texels beyond one level from the model";
  // The editor's own table: the same samples, and 254 repeated as 255.
  const auto& table = page->GetColorTable();
  ASSERT_EQ(table.size(), 256u);
  // The editor's table has 256 entries and the texture 255, so the last sample is repeated.
  EXPECT_EQ(table[255], table[254]);
  EXPECT_NEAR(table[100].a * 255.0f, static_cast<float>(texture[100][3]), 0.5f);
}

}  // namespace

TEST_F(VolumeMenu, TheTransferFunctionEditorAddsMovesAndRemovesOpacityAnchorsWithThePointer) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  client->SetState(MultiplayerClient::Connected);
  auto updates = std::make_shared<std::vector<std::string>>();
  project->SetSessionPublisher([updates](const SessionUpdate& u) { updates->push_back(u.setter); });
  Send("volaction_transferFunction");
  // Opening the editor also makes its palette the current one, so that the changes are seen on the
  // volume at once.
  EXPECT_EQ(project->GetRenderSchemes()->GetCurrentPaletteID(), "transfer");
  EXPECT_TRUE(Checked(Child(volume->GetRoot(), "TFCheckBox")));
  auto* page = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  TransferFunction* tf = page->GetTransferFunction();
  ASSERT_EQ(tf, project->GetRenderSchemes()->GetTransferFunction());
  // Starts from a function without points, so the numbers of anchors below are exact.
  Send("clearPreset");
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  ExpectTableMatchesModel(page);
  updates->clear();
  const auto opacityUpdates = [&] {
    return std::count(updates->begin(), updates->end(), "UpdateTransferFunctionOpacity");
  };
  GUIWidget* histogram = Child(page->GetRoot(), "TransferFunctionHistogram");
  ASSERT_NE(histogram, nullptr);
  // Turns fractions of the histogram into a place on the page: (0, 0) is its lower left corner and
  // (1, 1) the upper right. With the centre at 0 and half a width of 0.5, u = 0.3 gives -0.5 + 0.3
  // = -0.2.
  const auto at = [&](float u, float v) {
    const glm::vec2 c = histogram->GetCentre(), h = histogram->GetHalfSize();
    return glm::vec2(c.x - h.x + 2.0f * h.x * u, c.y - h.y + 2.0f * h.y * v);
  };
  // Press in an empty part, hold and move: one anchor that follows.
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, at(0.30f, 0.60f), 0, 1));
  for (int i = 0; i <= 10; ++i) {
    const float t = static_cast<float>(i) / 10.0f;
    // Eleven points from (0.3, 0.6) to (0.5, 0.8), the first at the place of the press, each
    // followed by a frame in which the page reacts.
    ASSERT_TRUE(
        MenuTestRig::AimAt(page->GetRoot(), 0, at(0.30f + 0.2f * t, 0.60f + 0.2f * t), 0, 0));
    MenuTestRig::Step();
  }
  ASSERT_EQ(tf->GetOpacities().size(), 1u) << "one anchor, moved with the pointer";
  EXPECT_TRUE(tf->IsLocked()) << "shared settings wait while the user drags";
  EXPECT_EQ(opacityUpdates(), 0) << "nothing goes out while dragging";
  // In a session (the client's update drops the state without a server).
  client->SetState(MultiplayerClient::Connected);
  // The release unlocks the function and sends it. Sending during the drag would flood the session
  // and would bring the user's own older positions back.
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, at(0.50f, 0.80f), 0, 3));
  MenuTestRig::Step();
  EXPECT_FALSE(tf->IsLocked());
  EXPECT_EQ(opacityUpdates(), 1) << "the final change once";
  // The tolerance is wider than one sample, 1 / 255, since the anchor follows the pointer through
  // the size of its widget.
  EXPECT_NEAR(tf->GetOpacities()[0].first, 0.5f, 0.02f);
  EXPECT_NEAR(tf->GetOpacities()[0].second, 0.8f, 0.02f);
  ExpectTableMatchesModel(page);
  // A click far from every anchor changes nothing.
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, at(0.9f, 0.1f), 0, 2));
  MenuTestRig::Step();
  EXPECT_EQ(tf->GetOpacities().size(), 1u);
  // Remove mode: a click on the anchor removes it and ends the mode.
  Send("removeOpacityAnchor");
  EXPECT_TRUE(page->GetRemoveOpacityMode());
  ASSERT_TRUE(MenuTestRig::AimAt(page->GetRoot(), 0, at(0.50f, 0.80f), 0, 2));
  MenuTestRig::Step();
  EXPECT_TRUE(tf->GetOpacities().empty());
  // The mode ends with the removal, so the next click cannot take away a second anchor by mistake.
  EXPECT_FALSE(page->GetRemoveOpacityMode());
  ExpectTableMatchesModel(page);
  // With no anchor the mode does not start.
  Send("removeOpacityAnchor");
  // Without an anchor there is nothing to click on, and the mode could not be left by removing
  // one.
  EXPECT_FALSE(page->GetRemoveOpacityMode());
  MenuTestRig::ExpectViewMatchesReference(0, "transfer_function_menu.png");
  project->SetSessionPublisher({});
  Send("transferFunction_exit");
  MenuTestRig::Step();
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_DENSE_VOXEL_ACTION);
}

// The colour menu's square shows the hue of the slider, so a colour picked
// in its bright corner is that hue, and it is the colour added.
TEST_F(VolumeMenu, TheColourSquareShowsTheSlidersHueAndAddsThePickedColour) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  Send("volaction_transferFunction");
  auto* page = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  TransferFunction* tf = page->GetTransferFunction();
  ASSERT_NE(tf, nullptr);
  Send("clearPreset");
  MenuTestRig::Step();
  struct Row {
    float hue;
    glm::vec3 colour;
  };
  // The three hues are the pure colours green, blue and red, each with one full component. A
  // square that kept the hue before it would give a clearly different one.
  for (const Row& row : {Row{120.0f, {0, 1, 0}}, Row{240.0f, {0, 0, 1}}, Row{0.0f, {1, 0, 0}}}) {
    SCOPED_TRACE(row.hue);
    Send("openColorMenu");
    Send("slide_hue", "", false, row.hue);
    // The picker reads pixels, so the square has to be drawn with the new hue before a colour is
    // taken from it.
    MenuTestRig::Step();
    MenuTestRig::App()->DrawAll();
    GUIWidget* picker = Child(page->GetRoot(), "ColorPicker");
    ASSERT_NE(picker, nullptr);
    // The bright corner: full saturation and value.
    const glm::vec2 corner = picker->GetCentre() + picker->GetHalfSize() * 0.9f;
    Send("dragColor", "", false, corner.x, corner.y);
    // The points are counted before the addition, as the function keeps those of the round before.
    // The new one is then the last in the list.
    const size_t before = tf->GetColorPoints().size();
    Send("addColor");
    ASSERT_EQ(tf->GetColorPoints().size(), before + 1);
    const glm::vec3 added = tf->GetColorPoints().back().second;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(added[c], row.colour[c], 0.2f) << c << ": " << added.r << " " << added.g << " "
                                                 << added.b;
  }
  Send("transferFunction_exit");
  MenuTestRig::Step();
}

TEST_F(VolumeMenu, OpacityZeroOverTheShellsValuesRemovesTheShellFromThePicture) {
  DenseVoxelActionMenuState* volume = Open("plateaus");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes* schemes = project->GetRenderSchemes();
  // The colour-map render shows values through the palette.
  int colorMap = -1;
  for (int i = 0; i < schemes->GetRenderCount(); ++i)
    if (schemes->GetRender(i)->GetName() == "ColorMap") colorMap = i;
  ASSERT_GE(colorMap, 0);
  schemes->ActivateRender(colorMap);
  Send("volaction_transferFunction");
  auto* page = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  TransferFunction* tf = page->GetTransferFunction();
  // White at both ends makes the colour the same for all values, so a difference in the picture
  // can only come from the opacity.
  const std::vector<std::pair<float, glm::vec3>> white = {{0.0f, glm::vec3(1.0f)},
                                                          {1.0f, glm::vec3(1.0f)}};
  tf->SetPoints(white, {{0.0f, 1.0f}, {1.0f, 1.0f}});
  // The volume alone, without its dashed box.
  const bool showBox = ConfigManager::GetBoolVariable("showBoundingBox");
  ConfigManager::SetBoolVariable("showBoundingBox", false);
  VolumeOnly only(core, display);
  ASSERT_TRUE(only.drawn);
  only.Load(project);
  // The footprints of the whole volume and of the inner cube (voxels 12..19
  // of 32 on every axis), from the corners of their boxes on the screen.
  const auto footprint = [&](float lo, float hi, int width, int height) {
    SB::Camera* camera = core->GetCamera();
    const glm::mat4 toClip = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix() *
                             project->GetTransformation()->GetCorrectedTransform();
    const auto [boxMin, boxMax] = project->GetTransformation()->GetBoundingBox();
    glm::vec2 low(1e9f), high(-1e9f);
    for (int corner = 0; corner < 8; ++corner) {
      const glm::vec3 f((corner & 1) ? hi : lo, (corner & 2) ? hi : lo, (corner & 4) ? hi : lo);
      const glm::vec4 clip = toClip * glm::vec4(boxMin + f * (boxMax - boxMin), 1.0f);
      const glm::vec2 ndc = glm::vec2(clip) / clip.w;
      const glm::vec2 px((ndc.x * 0.5f + 0.5f) * width, (ndc.y * 0.5f + 0.5f) * height);
      low = glm::min(low, px);
      high = glm::max(high, px);
    }
    return std::pair{low, high};
  };
  // Mean grey over the pixels inside `a` (shrunk by 3) and outside `b`
  // (grown by 3), and the largest grey outside `a` grown by 3.
  struct Split {
    float inside = 0.0f, ring = 0.0f;
  };
  // Sorts each pixel into one of two areas and leaves out a strip of 3 pixels along each border,
  // where both would mix. An area without pixels gives -1, which no real grey can be.
  const auto split = [](const Frame& f, std::pair<glm::vec2, glm::vec2> a,
                        std::pair<glm::vec2, glm::vec2> b) {
    double in = 0.0, ring = 0.0;
    int nIn = 0, nRing = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const glm::vec2 p(x + 0.5f, y + 0.5f);
        // A positive margin shrinks the box and a negative one grows it, so one test serves both.
        // The half added to the pixel's place refers to its centre.
        const auto within = [&](std::pair<glm::vec2, glm::vec2> box, float margin) {
          return p.x > box.first.x + margin && p.y > box.first.y + margin &&
                 p.x < box.second.x - margin && p.y < box.second.y - margin;
        };
        const uint8_t* px = &f.pixels[(static_cast<size_t>(y) * f.width + x) * 4];
        const float grey = (px[0] + px[1] + px[2]) / 3.0f;
        if (within(a, 3.0f)) {
          in += grey;
          ++nIn;
        } else if (within(b, 3.0f) && !within(a, -3.0f)) {
          ring += grey;
          ++nRing;
        }
      }
    return Split{nIn ? static_cast<float>(in / nIn) : -1.0f,
                 nRing ? static_cast<float>(ring / nRing) : -1.0f};
  };
  MenuTestRig::App()->DrawAll();
  const Frame opaque = ReadFrame();
  const auto volumeBox = footprint(0.0f, 1.0f, opaque.width, opaque.height);
  // The cube covers voxels 12 to 19, so its far side is at 20: the fractions are 0.375 and 0.625.
  const auto innerBox = footprint(12.0f / 32.0f, 20.0f / 32.0f, opaque.width, opaque.height);
  ASSERT_GT(innerBox.second.x - innerBox.first.x, 12.0f) << "the inner cube is on the screen";
  const Split before = split(opaque, innerBox, volumeBox);
  // Rules out the -1 of an empty area, which the later check for a value below 1 would accept.
  ASSERT_GE(before.ring, 0.0f);
  EXPECT_GT(before.ring, 40.0f) << "the shell shows while every value is opaque";
  // Opacity 0 from 180 to 255: only the inner cube's values remain.
  tf->SetPoints(white,
                {{0.0f, 1.0f}, {175.0f / 255.0f, 1.0f}, {180.0f / 255.0f, 0.0f}, {1.0f, 0.0f}});
  for (int i = 0; i < 2; ++i) MenuTestRig::Step();
  MenuTestRig::App()->DrawAll();
  const Frame cleared = ReadFrame();
  const Split after = split(cleared, innerBox, volumeBox);
  // Here the background is black, so a ring without the shell has practically no light left.
  EXPECT_LT(after.ring, 1.0f) << "the shell is gone around the inner cube";
  EXPECT_GT(after.inside, after.ring + 3.0f) << "the inner cube still shows";
  // Only the inner cube's own values are averaged: its grey is the colour
  // of 60 weighed by its share of the ray, not the shell's mix.
  EXPECT_LT(after.inside, before.inside) << before.inside << " before";
  MenuTestRig::ExpectPixelsMatchReference(cleared.pixels, cleared.width, cleared.height,
                                          "transfer_function_opacity.png");
  ConfigManager::SetBoolVariable("showBoundingBox", showBox);
  Send("transferFunction_exit");
  MenuTestRig::Step();
}

TEST_F(VolumeMenu, TheColourPickerReadsHuesAndPixelsAndRemovingAStopRenamesTheAnchors) {
  // At 90 degrees the hue is halfway between yellow at 60 and green at 120, so green is full and
  // red has fallen to one half. 360 must give the same as 0, because the slider can stand at
  // either end.
  EXPECT_EQ(TransferFunctionMenuState::HueColor(90.0f), glm::vec3(0.5f, 1.0f, 0.0f));
  EXPECT_EQ(TransferFunctionMenuState::HueColor(0.0f), glm::vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(TransferFunctionMenuState::HueColor(360.0f), glm::vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(TransferFunctionMenuState::HueColor(240.0f), glm::vec3(0.0f, 0.0f, 1.0f));
  ASSERT_NE(Open("one"), nullptr);
  Send("volaction_transferFunction");
  auto* page = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  MenuTestRig::Step();
  // A colour drawn into view 0 is what the picker reads there.
  SB::FBO* target = display->GetFrameBuffer(0);
  ASSERT_NE(target, nullptr);
  // The colour is written into the view's own framebuffer, so the picker meets a known value
  // whatever the page had drawn there.
  target->Bind();
  // The stored values themselves (no conversion on the way in).
  const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  target->Unbind();
  // The point (0, 0) is the middle of the view. As the whole view has one colour, the exact pixel
  // does not matter.
  page->PickColor(glm::vec2(0.0f));
  // One part in 255 is the error of storing a fraction in eight bits.
  EXPECT_NEAR(page->GetPickedColor().r, 0.2f, 1.0f / 255.0f);
  EXPECT_NEAR(page->GetPickedColor().g, 0.4f, 1.0f / 255.0f);
  EXPECT_NEAR(page->GetPickedColor().b, 0.6f, 1.0f / 255.0f);
  // Three stops; removing stop 1 renames anchor "2" to "1".
  TransferFunction* tf = page->GetTransferFunction();
  tf->SetPoints(
      {{0.0f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 1, 0)}, {1.0f, glm::vec3(0, 0, 1)}},
      {{0.0f, 0.0f}, {1.0f, 1.0f}});
  // The points were set in the function directly, so the anchors on the bar have to be made anew
  // to match them.
  page->RebuildColorAnchors();
  MenuTestRig::Step();
  EXPECT_EQ(page->GetColorAnchorCount(), 3);
  Send("openEditColorMenu", "1");
  EXPECT_TRUE(Child(page->GetRoot(), "EditSliderButtons")->IsVisible());
  // Removes the stop whose edit menu is open, which is number 1, the green one in the middle.
  Send("removeColor");
  MenuTestRig::Step();
  EXPECT_EQ(page->GetColorAnchorCount(), 2);
  EXPECT_EQ(tf->GetColors().size(), 2u);
  GUIWidget* bar = Child(page->GetRoot(), "ColorSlider");
  ASSERT_NE(bar, nullptr);
  // The children are counted as well, since an anchor that was taken out of the list but left on
  // the bar could still be clicked.
  EXPECT_EQ(bar->GetChildren().size(), 2u);
  GUIWidget* renamed = bar->FindChild("1");
  ASSERT_NE(renamed, nullptr);
  auto* button = dynamic_cast<Button*>(renamed->FindChild("SliderButton"));
  ASSERT_NE(button, nullptr);
  // The argument of the button names the stop that a click will edit. If it stayed "2" after the
  // renaming, the click would reach past the end of the list.
  EXPECT_EQ(button->GetArgument(), "1");
  EXPECT_EQ(bar->FindChild("2"), nullptr);
  ExpectTableMatchesModel(page);
  // Adding after picking appends a stop at 1.0, even beside one there.
  Send("openColorMenu");
  Send("addColor");
  // The list has no rule against two stops at one position, so the new stop does not replace the
  // old one at 1.0.
  EXPECT_EQ(tf->GetColors().size(), 3u);
  EXPECT_FLOAT_EQ(tf->GetColors().back().first, 1.0f);
  Send("transferFunction_exit");
}

TEST_F(VolumeMenu, AColourAnchorDraggedAlongTheBarMovesOnlyItsStop) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  Send("volaction_transferFunction");
  auto* page = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  TransferFunction* tf = page->GetTransferFunction();
  tf->SetPoints(
      {{0.0f, glm::vec3(1, 0, 0)}, {0.5f, glm::vec3(0, 1, 0)}, {1.0f, glm::vec3(0, 0, 1)}},
      {{0.0f, 0.0f}, {1.0f, 1.0f}});
  page->RebuildColorAnchors();
  // The new handles get their size and place in the following frames. They are needed for the
  // calculation of the drag below.
  for (int i = 0; i < 3; ++i) MenuTestRig::Step();
  auto* bar = dynamic_cast<MultiSlider*>(Child(page->GetRoot(), "ColorSlider"));
  ASSERT_NE(bar, nullptr) << "the colour bar is a slider of one handle per stop";
  ASSERT_EQ(bar->GetHandleCount(), 3);
  client->SetState(MultiplayerClient::Connected);
  auto updates = std::make_shared<std::vector<std::string>>();
  project->SetSessionPublisher([updates](const SessionUpdate& u) { updates->push_back(u.setter); });
  // Where the middle anchor stands and where position 0.8 is, as fractions
  // of the bar's width (a handle's centre travels between half its width
  // from either end).
  GUIWidget* middle = bar->FindChild("1");
  ASSERT_NE(middle, nullptr);
  // The range of a handle's centre is the bar less one handle: with a width of 1 and half a handle
  // of 0.05, position 0.8 lies at 0.05 + 0.8 * 0.9 = 0.77. Aiming at 0.8 of the bar itself would
  // miss the value.
  const float left = bar->GetCentre().x - bar->GetHalfSize().x;
  const float width = 2.0f * bar->GetHalfSize().x;
  const float hw = middle->GetHalfSize().x;
  const float from = (middle->GetCentre().x - left) / width;
  const float to = (hw + 0.8f * (width - 2.0f * hw)) / width;
  int colourUpdatesWhileHeld = 0;
  // Drags in eight parts and runs the function while the handle is held. It counts the updates
  // sent by then and keeps the client in the session.
  ASSERT_TRUE(MenuTestRig::Drag(page->GetRoot(), 0, "ColorSlider", from, to, 8, [&] {
    colourUpdatesWhileHeld = static_cast<int>(
        std::count(updates->begin(), updates->end(), "UpdateTransferFunctionColors"));
    // In a session (the client's update drops the state without a server).
    client->SetState(MultiplayerClient::Connected);
  }));
  MenuTestRig::Step();
  // The stops are copied after the release. Their order has to be the same as before, with the
  // neighbours exactly where they were.
  const auto colors = tf->GetColors();
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_FLOAT_EQ(colors[0].first, 0.0f);
  EXPECT_NEAR(colors[1].first, 0.8f, 0.02f) << "the dragged stop follows the pointer";
  EXPECT_FLOAT_EQ(colors[2].first, 1.0f);
  EXPECT_EQ(colors[1].second, glm::vec3(0, 1, 0)) << "and keeps its colour";
  EXPECT_FALSE(tf->IsLocked());
  EXPECT_EQ(colourUpdatesWhileHeld, 0) << "nothing goes out while dragging";
  EXPECT_EQ(std::count(updates->begin(), updates->end(), "UpdateTransferFunctionColors"), 1)
      << "the final position once";
  ExpectTableMatchesModel(page);
  // A click on an anchor opens its menu. Press and release of a drag happen on the same handle and
  // must not count as one.
  EXPECT_FALSE(Child(page->GetRoot(), "TransferFunctionColorMenu")->IsVisible())
      << "a drag is no click on the anchor";
  MenuTestRig::ExpectViewMatchesReference(0, "colour_anchor_dragged.png");
  // Removing the dragged stop leaves the bar's handles in step with the
  // stops: the last anchor still stands at 1.
  Send("openEditColorMenu", "1");
  Send("removeColor");
  MenuTestRig::Step();
  ASSERT_EQ(bar->GetHandleCount(), 2);
  EXPECT_FLOAT_EQ(bar->GetValue(1), 1.0f);
  ASSERT_NE(bar->FindChild("1"), nullptr);
  EXPECT_EQ(bar->GetChildren().size(), 2u);
  project->SetSessionPublisher({});
  Send("transferFunction_exit");
}

TEST_F(VolumeMenu, PresetsPageBySixAndSavingRewritesOnlyThatPreset) {
  const boost::filesystem::path user =
      SB::FileSystem::GetAbsolutePath("transferFunctionPresets.json", SB::Location::ProgramData);
  // Removed so that opening the editor has to copy the factory presets. What an earlier test saved
  // there would change the counts below.
  boost::filesystem::remove(user);
  ASSERT_NE(Open("one"), nullptr);
  Send("volaction_transferFunction");
  auto* page = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
  ASSERT_NE(page, nullptr);
  MenuTestRig::Step();
  ASSERT_TRUE(boost::filesystem::exists(user)) << "the factory presets are copied";
  ASSERT_EQ(page->GetPresets().Count(), 7u);
  GUIWidget* window = Child(page->GetRoot(), "PresetWindow");
  ASSERT_NE(window, nullptr);
  // Six of the seven presets fit on the first page, which leaves one for the second.
  EXPECT_EQ(window->GetChildren().size(), 6u);
  struct Step {
    const char* action;
    int page;
    size_t rows;
  };
  // The first and the third action go beyond the ends. The page number then stays, 0 at the front
  // and 1 at the back, instead of wrapping round.
  for (const Step& s : {Step{"previousPresetPage", 0, 6}, Step{"nextPresetPage", 1, 1},
                        Step{"nextPresetPage", 1, 1}, Step{"previousPresetPage", 0, 6}}) {
    SCOPED_TRACE(s.action);
    Send(s.action);
    MenuTestRig::Step();
    EXPECT_EQ(page->GetPresetPage(), s.page);
    EXPECT_EQ(window->GetChildren().size(), s.rows);
  }
  // Apply one, change it, save: only that preset is rewritten.
  Send("openPresetMenu");
  MenuTestRig::Step();
  ASSERT_TRUE(MenuTestRig::Click(page->GetRoot(), 0, "Fire"));
  EXPECT_EQ(page->GetPresetName(), "Fire");
  TransferFunction* tf = page->GetTransferFunction();
  EXPECT_EQ(tf->GetColors().size(), 4u) << "the preset's stops";
  const auto jq = [&](const std::string& filter) {
    return VelmoraTest::RunCommand("jq -S -c '" + filter + "' '" + user.string() + "' 2>&1").output;
  };
  // The file without the changed preset, taken before the save as the reference for the rest.
  const std::string others = jq("del(.Fire)");
  // The first argument is the opacity and the second the position: the file shows the point with
  // step 0.75 and value 0.25. The stored pairs of the function have them the other way round,
  // position first.
  tf->AddOpacityPoint(0.25f, 0.75f);
  Send("savePreset");
  EXPECT_EQ(jq("del(.Fire)"), others);
  // The preset had three opacity points, so the new one makes four and stands last in the file.
  EXPECT_EQ(jq(".Fire.opacity | length"), "4\n");
  EXPECT_EQ(jq(".Fire.opacity[3]"), "{\"step\":0.75,\"value\":0.25}\n");
  EXPECT_TRUE(page->GetPresetMessage().empty()) << page->GetPresetMessage();
  Send("transferFunction_exit");
}

// ---------------------------------------------------------------------------
// What another participant changes reaches the menus.

TEST_F(VolumeMenu, SharedSettingsRefreshTheOpenPageAndFlagTheNarratorMirror) {
  DenseVoxelActionMenuState* volume = Open("one");
  ASSERT_NE(volume, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_GE(schemes->GetRenderCount(), 2) << "the fixture has several renders";
  // The next render in turn, back to 0 after the last. With at least two renders it always differs
  // from the current one.
  const int other = (schemes->GetCurrentRenderID() + 1) % schemes->GetRenderCount();
  // What the session holds when nothing of the project is shared, but the
  // palette the project shows (a missing name falls back to palette 0).
  const auto unchanged = [&] {
    SharedProjectSettings shared;
    shared.paletteName = schemes->GetCurrentPaletteID();
    return shared;
  };
  // The flag may still be set from the opening of the project, so it is cleared before each check
  // that looks at it.
  menus->SetShouldRegenerateNarratorMenu(false);
  int built = volume->GetUpdateFromProjectCount();
  project->ReceiveSharedProjectSettings(unchanged());
  // The same settings arrive again and again in a session. Rebuilding the page for each would
  // disturb the user for nothing.
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), built) << "nothing changed";
  EXPECT_FALSE(menus->GetShouldRegenerateNarratorMenu());

  // Another render: the page shows it at once, and the mirror is rebuilt.
  SharedProjectSettings render = unchanged();
  render.renderId = other;
  project->ReceiveSharedProjectSettings(render);
  // The three effects are checked together: the render is switched, the open page is rebuilt once
  // and the mirror is marked for the next narration update.
  EXPECT_EQ(schemes->GetCurrentRenderID(), other);
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), built + 1);
  EXPECT_TRUE(menus->GetShouldRegenerateNarratorMenu());
  // The same state again changes nothing.
  menus->SetShouldRegenerateNarratorMenu(false);
  project->ReceiveSharedProjectSettings(render);
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), built + 1);
  EXPECT_FALSE(menus->GetShouldRegenerateNarratorMenu());

  // Colours only flag the mirror; the page is not rebuilt for them.
  SharedProjectSettings colours = render;
  // Each channel gets the next colour, back to 0 after 9, so all four differ from what they were.
  // The render stays the one just received, which leaves the colours as the only change.
  for (size_t i = 0; i < 4; ++i)
    colours.colorIds[i] =
        (static_cast<int32_t>(project->GetColorIdForChannel(static_cast<int>(i))) + 1) % 10;
  project->ReceiveSharedProjectSettings(colours);
  EXPECT_TRUE(menus->GetShouldRegenerateNarratorMenu());
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), built + 1);

  // Not in front (the main menu is): the page is left alone.
  menus->SetShouldRegenerateNarratorMenu(false);
  SharedProjectSettings back = colours;
  back.renderId = (other + 1) % schemes->GetRenderCount();
  // Puts another page in front, so the volume menu is on the stack but is not what the user sees.
  menus->PushState<MainMenuState>();
  MenuTestRig::Step();
  ASSERT_FALSE(menus->IsProjectBaseState());
  // Taken after the push, so a rebuild caused by the change of pages is not counted.
  built = volume->GetUpdateFromProjectCount();
  project->ReceiveSharedProjectSettings(back);
  EXPECT_EQ(volume->GetUpdateFromProjectCount(), built);
  // The mirror belongs to the narrator and does not depend on which page is in front here, so it
  // is marked in this case too.
  EXPECT_TRUE(menus->GetShouldRegenerateNarratorMenu());
  menus->PopState();
  MenuTestRig::Step();
}

TEST_F(VolumeMenu, AChannelColourChangeRecoloursItsWristBox) {
  DisplayMode vr(core, 3);
  DenseVoxelActionMenuState* volume = Open("two");
  ASSERT_NE(volume, nullptr);
  GUIWidget* wrist = menus->GetWristMenuRoot();
  ASSERT_NE(wrist, nullptr);
  VoxelProject* project = core->GetCurrentProject();
  // Picks a colour that the channel does not have yet, so that the box has to change. Setting the
  // same one again would pass without any effect.
  const VoxelProject::Colors id = project->GetColorIdForChannel(1) == VoxelProject::YELLOW
                                      ? VoxelProject::RED
                                      : VoxelProject::YELLOW;
  // No frame is run between this call and the check, so the box has to be recoloured within the
  // call.
  project->SetColorIdForChannel(1, id);
  // (as a proxy keeps a colour it is given)
  SB::RenderProxy kept;
  kept.SetColor(glm::vec4(VoxelProject::GetColorRGB(id), 1.0f));
  EXPECT_EQ(Child(wrist, "Checkbox1")->GetRenderProxy().GetColor(), kept.GetColor());
}

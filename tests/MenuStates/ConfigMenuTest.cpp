// The settings menu in a running application (window and GL context under
// Xvfb): opened from the navigation bar, its pages switched and its rows
// clicked with the scripted pointer or sent the actions their widgets raise.
// config.xml is read back with xmllint and its writes are counted with
// inotify; the Audio page runs on a scripted device list.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Application/vlApplication.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/ConfigMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/AvatarMirror.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

using SB::BasicEvents::GUIAction;

namespace {

namespace fs = std::filesystem;

// Stored, SaveProbe and the tests that damage the file all go through this path, so the file read,
// the folder watched and the file replaced are the same one.
fs::path ConfigFile() {
  return SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
}

// What xmllint reads from config.xml for a key ("" when it is not there).
std::string Stored(const std::string& key) {
  // The key is pasted into a double-quoted XPath string inside a single-quoted shell argument, so
  // it must hold neither kind of quote. Errors go to /dev/null, which keeps a parser message from
  // being taken for a value.
  const auto result =
      VelmoraTest::RunCommand("xmllint --xpath 'string(/config/*[@name=\"" + key +
                              "\"]/@value)' '" + ConfigFile().string() + "' 2>/dev/null");
  // Line ends from the tool are taken off so that callers can compare with EXPECT_EQ. Blanks that
  // belong to the value stay.
  std::string text = result.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A stored bool as xmllint reads it.
bool StoredBool(const std::string& key) {
  std::string text = Stored(key);
  // tolower is undefined for a negative char, hence the cast to unsigned first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A key that is not in the file reads as "" and so counts as false.
  return text == "true" || text == "1";
}

// Two stored texts of one value: numbers compare as numbers, words without
// regard to case ("1.0" and "1", "True" and "true").
bool Same(const std::string& a, const std::string& b) {
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  // Numbers are compared only when strtod used up both texts: "1.0" and "1" differ by 0 and match,
  // while "True" stops at its first letter and falls through to the word comparison. The checks
  // for empty text are needed because strtod turns "" into 0 with nothing left over, which would
  // make "" equal to "0".
  if (!a.empty() && !b.empty() && *endA == 0 && *endB == 0) return std::fabs(x - y) < 1e-5;
  // With equal lengths known, the loop below can index b by a's length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The same from the shipped defaults.
std::string Default(const std::string& key) {
  // The shipped file is read from the source tree with the same XPath as Stored, so the two
  // results can be handed straight to Same.
  const fs::path defaults = VelmoraTest::SourceDir() / "resources/DefaultVarConfig.xml";
  std::string text = VelmoraTest::RunCommand("xmllint --xpath 'string(/config/*[@name=\"" + key +
                                             "\"]/@value)' '" + defaults.string() + "' 2>/dev/null")
                         .output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Counts the times a new config.xml was put in place (every save renames a
// finished temporary over it).
class SaveProbe {
 public:
  SaveProbe() {
    // The descriptor must not block, because Saves reads until nothing is left and would otherwise
    // hang on an empty queue. IN_CLOEXEC keeps it out of the xmllint processes the tests start.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The folder is watched and not the file: a rename puts a new file under the name, and a watch
    // on the old file would not follow it. Only events after this point are counted, so a test
    // creates its probe after the writes of its own preparation.
    if (m_fd >= 0)
      inotify_add_watch(m_fd, ConfigFile().parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SaveProbe() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Returns the total since the probe was made, not the number since the last call. A caller that
  // wants the writes of one step keeps the earlier total and subtracts it.
  int Saves() {
    // The bytes are read below as inotify_event records, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
      // On the non-blocking descriptor an empty queue makes read return -1, which is the normal
      // way out of the loop.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event without a name has a len of 0 and its name must not be read. Comparing the name
        // leaves out the temporary file, so a save that writes a temporary and renames it counts
        // once.
        if (event->len && std::strcmp(event->name, "config.xml") == 0) ++m_saves;
        // Records vary in size: the header is followed by len bytes of name with its padding, and
        // the next record starts right after them.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return m_saves;
  }

 private:
  int m_fd = -1;
  int m_saves = 0;
};

// A device list of our own: names, devices that refuse to open, and a
// microphone that records a constant level.
class ScriptedDevices : public Platform::IAudioDevices {
 public:
  // Never left installed once gone.
  ~ScriptedDevices() override {
    // The object lives on a test's stack and is destroyed before TearDown runs, so it has to
    // uninstall itself here. The comparison leaves a different installed list alone.
    if (&Platform::GetAudioDevices() == this) Platform::SetAudioDevices(nullptr);
  }
  std::vector<std::string> InputDeviceNames() override {
    ++listCalls;
    return inputs;
  }
  std::vector<std::string> OutputDeviceNames() override {
    ++listCalls;
    return outputs;
  }
  bool OpenInputDevice(const std::string& name) override {
    ++inputOpens;
    // A device opens when it is listed and not in broken. A broken name therefore still shows on
    // the page while choosing it fails, and a failed attempt leaves openInput as it was.
    if (broken.count(name) || std::find(inputs.begin(), inputs.end(), name) == inputs.end())
      return false;
    openInput = name;
    return true;
  }
  bool OpenOutputDevice(const std::string& name) override {
    if (broken.count(name) || std::find(outputs.begin(), outputs.end(), name) == outputs.end())
      return false;
    openOutput = name;
    return true;
  }
  void CloseInputDevice() override { openInput.clear(); }
  // Samples are reported only while an input is open, even if pending was filled beforehand.
  int CapturedSampleCount() override { return openInput.empty() ? 0 : pending; }
  bool TakeCapturedSamples(int16_t* samples, int count) override {
    // All or nothing: a request for more than is waiting takes no samples and leaves pending
    // unchanged.
    if (count > pending) return false;
    pending -= count;
    // The samples swing between -level and level: a level of 450 gives -450, 450, -450 and so on.
    // The loudest sample is then exactly the level, which is what the tests expect back as the
    // capture amplitude.
    for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i % 2 ? level : -level);
    return true;
  }

  // The order matters: the Audio page is expected to show its rows in the order of these lists.
  std::vector<std::string> inputs, outputs;
  // Names that stay listed but refuse to open, for input and output alike.
  std::set<std::string> broken;
  std::string openInput, openOutput;
  // Samples still to be handed out. Each take lowers it, so tests fill it again before a step that
  // has to hear the microphone.
  int pending = 0;
  // The amplitude of the recorded samples; it has to fit an int16_t.
  int level = 0;
  int listCalls = 0;
  int inputOpens = 0;
};

// The fixture of all the tests here. The application is started once for the suite, and SetUp
// brings the client, room, settings and menus back to a known start before each test. A test then
// opens the page with Open, acts through the pointer or Send, and reads the outcome from the
// widgets, ConfigManager, config.xml and the shared world state.
class ConfigMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display nothing is converted and s_files stays null. SetUp then skips each test.
    if (!MenuTestRig::Start()) return;
    s_files = new VelmoraTest::TempDir();
    // The heights follow from halving the longest side until it fits a brick: 2100 is still 131.25
    // after four halvings and about 66 after five, while 600 is 150 after two and 75 after three.
    // MaxDepthHintNamesTheDepthsOfTheOpenProjects relies on the resulting depths of 6 and 4.
    for (const auto& [name, size] :
         // Flat volumes of octree heights 5 and 3 (bricks of at most 128).
         {std::pair{"two", glm::ivec3(2100, 8, 4)}, std::pair{"small", glm::ivec3(600, 8, 4)}}) {
      auto reader = std::make_shared<ConversionTest::ProceduralReader>(size, 1, ProjectIO::UINT16,
                                                                       ProjectIO::TwoChannels);
      // The values form a pattern that keeps the two channels apart: channel 0 lies in 300 to 799
      // and channel 1 in 9300 to 9799, both well inside 16 bits. For x 1, y 2, z 3 in channel 1
      // the sum is 7 + 6 + 33 = 46, so the voxel is 9346.
      reader->value = [](int x, int y, int z, int c, int) -> uint32_t {
        return static_cast<uint32_t>(300 + 9000 * c + (x * 7 + y * 3 + z * 11) % 500);
      };
      // ConvertInto stands to the left of &&, so the second volume is converted even after the
      // first one failed, and one failure keeps the flag false.
      s_converted =
          ConversionTest::ConvertInto(s_files->Path(), name, DataProvider(reader)) && s_converted;
    }
  }
  static void TearDownTestSuite() {
    // The application goes first, so its projects are no longer in use when their folder is
    // deleted. s_files may be null here, which delete accepts.
    MenuTestRig::Stop();
    delete s_files;
    s_files = nullptr;
  }

  void SetUp() override {
    // The skip leaves SetUp at once with the pointers below still null. The test body is not run
    // then, but TearDown is.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    menus = MenuTestRig::Menus();
    display = MenuTestRig::Display();
    client = core->GetMultiplayerClient();
    // Several pages show the shared values instead of the stored ones while the client is
    // connected, so a connection left over from an earlier test would change what they display.
    client->SetState(MultiplayerClient::Offline);
    core->GetScreenSaver()->SetIsExhibitMode(false);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetWorldState()->SetIsMirrorModeEnabled(false);
    core->SetProject(nullptr);
    core->GetRoom()->SetRoomVisibleState(true);
    core->GetRoom()->KeepFloorAndTV(false);
    core->GetRoom()->SetTableSeating(0);
    ConfigManager::ResetConfig();
    MenuTestRig::ResetMenus();
    // Remembered before the test can install its own devices, so that TearDown can tell whether
    // the microphone was changed.
    m_microphone = core->GetAudioScene()->GetDeviceSelector()->GetCurrentInputDeviceName();
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, and the pointers used below are null in
    // that case.
    if (!MenuTestRig::IsRunning()) return;
    client->SetState(MultiplayerClient::Offline);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetScreenSaver()->SetIsExhibitMode(false);
    MenuTestRig::ResetMenus();
    core->SetAttachedProject(nullptr);
    core->SetProject(nullptr);
    // The scripted list is out of use before the selector is asked for the old microphone, which a
    // fake list would not contain.
    Platform::SetAudioDevices(nullptr);
    // A microphone a case chose from its fake devices would name the
    // General page's microphone in the next case.
    AudioDeviceSelector* selector = core->GetAudioScene()->GetDeviceSelector();
    // With the name unchanged nothing is opened, so tests that leave the devices alone cost no
    // device access here.
    if (selector->GetCurrentInputDeviceName() != m_microphone) selector->SetInputDevice(m_microphone);
  }
  // The input device selected when the test began, which TearDown selects again.
  std::string m_microphone;

  // The settings, opened as a user does: the navigation bar's button.
  ConfigMenuState* Open(int tab = 0) {
    // The menus open (the main menu in front), then the bar's button.
    MenuTestRig::Key(GLFW_KEY_LEFT_CONTROL);
    // View 1 carries the navigation bar and has to be visible for the pointer to hit its button.
    display->SetViewVisible(1, true);
    EXPECT_TRUE(MenuTestRig::Click(menus->GetNavigationBarRoot(), 1, "SettingsButton"));
    // The front state is looked up after a tick, which lets the menus act on the click. Tests that
    // change the front state by a message tick in the same way.
    menus->OnTick(0.016f);
    auto* config = dynamic_cast<ConfigMenuState*>(menus->GetFrontState());
    EXPECT_NE(config, nullptr);
    // ASSERT macros need a void function, so this helper records the failure with EXPECT and
    // returns null. Each caller has to check the result with ASSERT_NE before using it.
    if (!config) return nullptr;
    display->SetViewVisible(0, true);
    MenuTestRig::Step();
    // Page 0 is already shown when the settings open, so it is not clicked again and not built a
    // second time.
    if (tab != 0) EXPECT_TRUE(MenuTestRig::Click(config->GetRoot(), 0, TabButton(tab)));
    EXPECT_EQ(config->GetCurrentTab(), tab);
    return config;
  }
  static const char* TabButton(int tab) {
    // The index is the tab number used throughout: 0 General, 1 Rendering, 2 Video, 3 Audio, 4
    // Controller. Each name is both the widget to click and the action its button raises, so Click
    // and Send can both use it. The number indexes the array directly and must be 0 to 4.
    static const char* names[5] = {"button_generalTab", "button_octreeTab", "button_captureTab",
                                   "button_audioTab", "button_controllerTab"};
    return names[tab];
  }
  void Send(const std::string& action, const std::string& argument = "", bool checked = false,
            float value = 0.0f, bool dragging = false) {
    GUIAction e;
    // The event's fields do not carry the parameters' names: a check box's state travels in value,
    // a slider's number in x, and active says that the slider is still held. Swapping value and x
    // would compile without an error.
    e.action = action;
    e.argument = argument;
    e.value = checked;
    e.x = value;
    e.active = dragging;
    // The tests read the results on the line after Send, so they count on the handlers running
    // inside Dispatch and not in a later frame.
    core->GetEventManager()->GetChannel<GUIAction>().Dispatch(e, 1);
  }
  GUIWidget* Child(ConfigMenuState* config, const std::string& name) {
    // The search starts at the root and therefore finds the tabs as well as the rows of the page
    // now shown. A missing widget is recorded as a failure but the test goes on, with null as the
    // result.
    GUIWidget* widget = config->GetRoot()->FindChild(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  std::string Text(ConfigMenuState* config, const std::string& name) {
    auto* label = dynamic_cast<Label*>(Child(config, name));
    // The placeholder can't be mistaken for an empty label, which some tests expect.
    return label ? label->GetText() : "<no label>";
  }
  bool Checked(ConfigMenuState* config, const std::string& name) {
    auto* button = dynamic_cast<Button*>(Child(config, name));
    // A missing widget or one that is no Button gives false, and dynamic_cast passes a null from
    // Child through unharmed.
    return button && button->GetChecked();
  }
  // A colour variable as a render proxy keeps it (linearised).
  glm::vec4 Colour(const char* variable) {
    // Sending the variable through a proxy applies the same conversion that a widget's own colour
    // went through, so the tests can compare with exact equality.
    SB::RenderProxy proxy;
    proxy.SetColor(GUILoader::GetInstance().GetColorVariable(variable));
    return proxy.GetColor();
  }
  // Opens a converted project as the current one.
  VoxelProject* OpenProject(const std::string& name, bool attached = false) {
    auto* project = new VoxelProject(core, attached);
    project->Init();
    if (attached) {
      // An attached project is marked as not current before the core receives it, and it goes in
      // beside the current project instead of replacing it. The core holds either kind before its
      // file is opened.
      project->SetIsCurrent(false);
      core->SetAttachedProject(project);
    } else {
      core->SetProject(project);
    }
    EXPECT_TRUE(
        project->OpenProjectFile((s_files->Path() / name).string().c_str(), attached, true));
    // The caller does not delete the project. TearDown sets both of the core's projects back to
    // null, the attached one first.
    return project;
  }
  // Answers the prompt that is shown with its option (1 Cancel, 2 the work).
  void Answer(int option) {
    // A failed ASSERT leaves only this helper, so the calling test continues. The prompt lives in
    // view 7.
    ASSERT_TRUE(display->IsViewVisible(7)) << "a prompt is shown";
    ASSERT_TRUE(MenuTestRig::Click(menus->GetPromptRoot(), 7,
                                   option == 1 ? "Option1Button" : "Option2Button"));
    // One frame passes so that the chosen option has taken effect when the caller looks.
    MenuTestRig::Step();
  }
  std::string PromptTitle() {
    auto* title = dynamic_cast<Label*>(menus->GetPromptRoot()->FindChild("promptTitle"));
    return title ? title->GetText() : "<none>";
  }

  static VelmoraTest::TempDir* s_files;
  // False once a conversion failed. Tests that open a project assert it first, so that a broken
  // volume is not taken for a fault of the page.
  static bool s_converted;
  Core* core = nullptr;
  MenuStateMachine* menus = nullptr;
  VirtualDisplay* display = nullptr;
  MultiplayerClient* client = nullptr;
};

VelmoraTest::TempDir* ConfigMenu::s_files = nullptr;
// It starts as true because SetUpTestSuite combines each conversion's result into it with &&.
bool ConfigMenu::s_converted = true;

}  // namespace

// ---------------------------------------------------------------------------
// The state, its tabs and the refresh request

TEST_F(ConfigMenu, OpensFromTheNavigationBarOnAMarkedGeneralPage) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetMenuID(), IState::MENU_CONFIG);
  // The shown tab is marked in two ways, by bold text in its label and by the background colour of
  // its button. The loop below checks that the other four labels are not bold.
  EXPECT_EQ(Text(config, "GeneralLabel"), "<b>General</b>");
  EXPECT_EQ(Child(config, "button_generalTab")->GetRenderProxy().GetColor(), Colour("Background"));
  for (const char* label : {"OctreeLabel", "VideoLabel", "AudioLabel", "ControllerLabel"})
    EXPECT_EQ(Text(config, label).find("<b>"), std::string::npos) << label;
  EXPECT_EQ(Text(config, "OctreeLabel"), "Rendering");
  EXPECT_EQ(Child(config, "button_octreeTab")->GetRenderProxy().GetColor(), Colour("Transparent"));
  // The page's list hangs in the root and its rows react.
  EXPECT_NE(Child(config, "check_component_color"), nullptr);
  // The page registers a handler for each action its rows raise. An action of the Rendering page
  // such as skybox_next must have none here, or a message could change a page that is not shown.
  EXPECT_EQ(config->GetActions().GetHandlers().count("single_color_swc"), 1u);
  EXPECT_EQ(config->GetActions().GetHandlers().count("skybox_next"), 0u) << "only the shown page";
  // A name no row has is logged and does nothing.
  Send("no_such_settings_action");
  EXPECT_EQ(MenuTestRig::CountLog("Unknown event: no_such_settings_action"), 1);
  // The main menu's settings button opens the same page.
  MenuTestRig::ResetMenus();
  menus->PushStateOfKind(IState::MENU_MAIN);
  Send("mm_config");
  menus->OnTick(0.016f);
  EXPECT_NE(dynamic_cast<ConfigMenuState*>(menus->GetFrontState()), nullptr);
}

TEST_F(ConfigMenu, TabsRebuildTheirPageAndTheAudioTabMarksBothListsDirty) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  // Each page is visited once, so each build count must be 1. Audio comes last to leave its fresh
  // dirty flags ready for the checks after the loop.
  for (int tab : {1, 2, 4, 3}) {
    ASSERT_TRUE(MenuTestRig::Click(config->GetRoot(), 0, TabButton(tab)));
    EXPECT_EQ(config->GetCurrentTab(), tab);
    EXPECT_EQ(config->GetPageBuildsOf(tab), 1) << tab;
    // The marked tab only.
    for (int other = 0; other < 5; ++other)
      EXPECT_EQ(Child(config, TabButton(other))->GetRenderProxy().GetColor(),
                Colour(other == tab ? "Background" : "Transparent"));
  }
  EXPECT_TRUE(config->IsInputListDirty());
  EXPECT_TRUE(config->IsOutputListDirty());
  // A step of 0.25 s is longer than the page's 0.2 s between device polls, so the lists are
  // fetched and the flag is cleared.
  MenuTestRig::Step(0.25f);
  EXPECT_FALSE(config->IsInputListDirty());
  ASSERT_TRUE(MenuTestRig::Click(config->GetRoot(), 0, "button_audioTab"));
  // Clicking the tab that is already shown builds its page again and asks for both lists once
  // more.
  EXPECT_EQ(config->GetPageBuildsOf(3), 2);
  EXPECT_TRUE(config->IsInputListDirty());
  EXPECT_TRUE(config->IsOutputListDirty());
  // Close hides the page's view; the state stays.
  Send("close_menu");
  EXPECT_FALSE(display->IsViewVisible(0));
  EXPECT_EQ(menus->GetFrontState(), config);
}

TEST_F(ConfigMenu, ARefreshRebuildsOnlyAShownRenderingPage) {
  ConfigMenuState* config = Open(2);
  ASSERT_NE(config, nullptr);
  const int builds = config->GetPageBuilds();
  // One action does two jobs. With the argument "refresh" it rebuilds the Rendering page only if
  // that page is in front, and without an argument it switches to it. On the Video page the first
  // form must change neither the tab nor the number of builds.
  Send("button_octreeTab", "refresh");
  EXPECT_EQ(config->GetPageBuilds(), builds);
  EXPECT_EQ(config->GetCurrentTab(), 2);
  Send("button_octreeTab");
  EXPECT_EQ(config->GetCurrentTab(), 1);
  EXPECT_TRUE(Checked(config, "check_showRoom"));
  // Hiding the room elsewhere refreshes the shown page.
  MenuTestRig::App()->ToggleVisibleRoom();
  EXPECT_FALSE(core->GetRoom()->GetRoomVisibilityState());
  // The first build came from switching to the tab and the second from the toggle. Toggling back
  // below makes the third.
  EXPECT_EQ(config->GetPageBuildsOf(1), 2);
  EXPECT_FALSE(Checked(config, "check_showRoom"));
  MenuTestRig::App()->ToggleVisibleRoom();
  EXPECT_TRUE(Checked(config, "check_showRoom"));
  EXPECT_EQ(config->GetPageBuildsOf(1), 3);
}

// The narration player's speed and volume show on the page in front.
TEST_F(ConfigMenu, NarrationSpeedAndVolumeChangesRebuildTheShownPage) {
  ConfigMenuState* config = Open(3);
  ASSERT_NE(config, nullptr);
  NarrationPlayer* narration = core->GetNarrationPlayer();
  ASSERT_NE(narration, nullptr);
  int calls = 0;
  // The test's own callback sits beside the page's refresh: a speed change has to reach both.
  narration->SetPlaybackSpeedCallback([&] { ++calls; });
  int builds = config->GetPageBuilds();
  // A value other than the current one is picked, so that there is a change to report: 1.5 becomes
  // 2.0 and anything else becomes 1.5.
  narration->SetNextTimeMultiplier(narration->GetTimeMultiplier() == 1.5f ? 2.0f : 1.5f);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(config->GetPageBuilds(), builds + 1);
  // Cleared first, so that the two true flags found below can only come from the volume callback.
  narration->SetAreMenusDirty({false, false});
  narration->PerformVolumeCallback();
  EXPECT_EQ(config->GetPageBuilds(), builds + 2);
  EXPECT_EQ(narration->GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
  // Another page in front: the settings page is left alone.
  menus->PushStateOfKind(IState::MENU_MAIN);
  builds = config->GetPageBuilds();
  // The speed callback still runs with the main menu in front, which brings calls to 2, but the
  // covered settings page keeps its build count.
  narration->PerformPlaybackSpeedCallback();
  narration->PerformVolumeCallback();
  EXPECT_EQ(config->GetPageBuilds(), builds);
  EXPECT_EQ(calls, 2);
  // The lambda refers to a local variable while the player outlives the test, so it is removed
  // before that variable goes away.
  narration->SetPlaybackSpeedCallback({});
  narration->SetNextTimeMultiplier(1.0f);
}

TEST_F(ConfigMenu, MaxDepthHintNamesTheDepthsOfTheOpenProjects) {
  ASSERT_TRUE(s_converted);
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(Text(config, "MaxDepthHint"), "");
  VoxelProject* main = OpenProject("two");
  // The hint is written when the page is built, so each project opened after that needs a refresh
  // to show up.
  Send("button_octreeTab", "refresh");
  // The depth shown counts the finest level as well, so it is the pyramid height plus one: 5 + 1 =
  // 6 here and 3 + 1 = 4 for the attached volume.
  const int d1 = main->GetProjectFile().GetPyramidHeight() + 1;
  EXPECT_EQ(d1, 6);
  EXPECT_EQ(Text(config, "MaxDepthHint"),
            "<c#ffffff99>The opened project has a max depth of " + std::to_string(d1) + ".</c>");
  VoxelProject* attached = OpenProject("small", true);
  const int d2 = attached->GetProjectFile().GetPyramidHeight() + 1;
  EXPECT_EQ(d2, 4);
  Send("button_octreeTab", "refresh");
  EXPECT_EQ(Text(config, "MaxDepthHint"), "<c#ffffff99>The opened projects have max depths of " +
                                              std::to_string(d1) + " and " + std::to_string(d2) +
                                              ".</c>");
}

// ---------------------------------------------------------------------------
// Check boxes and sliders

TEST_F(ConfigMenu, EveryCheckBoxWritesItsKeyOnceWithTheValueShown) {
  // One row ties together four names that often differ: the tab, the widget whose state is read,
  // the action it raises and the key it stores. The General page's showScaleBar stores scaleBar,
  // for example, while the Video page's scaleBar stores renderScaleBar.
  struct Row {
    int tab;
    const char* box;
    const char* action;
    const char* key;
  };
  // Rows of one tab stand together, so the loop switches pages only when the tab changes. demoMode
  // comes last and returns to the General page.
  const Row rows[] = {
      {0, "check_component_color", "single_color_swc", "componentColoring"},
      {0, "distanceFade", "distanceFade", "distanceFade"},
      {0, "RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
      {0, "check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
      {0, "check_showCitation", "showCitation", "showCitation"},
      {0, "check_watertight", "watertightROI", "watertight"},
      {0, "check_pdbChainColoring", "pdbChainColoring", "pdbChainColoring"},
      {0, "check_enablePDBInteraction", "enablePDBInteraction", "enablePDBInteraction"},
      {0, "check_cutplaneMaskInteraction", "cutplaneMaskInteraction", "cutplaneMaskInteraction"},
      {0, "check_enableSubtitles", "enableSubtitles", "enableSubtitles"},
      {0, "check_colorBlind", "colorBlind", "useColorBlindMode"},
      {0, "showScaleBar", "showScaleBar", "scaleBar"},
      {1, "check_showSubBoundingBoxes", "showSubBoundingBoxes", "showSubBoundBoxs"},
      {1, "check_forceIsotropicity", "forceIsotropicity", "forceIsotropicity"},
      {1, "check_enable_fxaa", "enableFXAA", "FXAA"},
      {1, "check_enable_msaa", "enableMSAA", "MSAA"},
      {1, "check_interpolateVoxels", "interpolateVoxels", "interpolateVoxels"},
      {1, "check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
      {1, "check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
      {1, "check_enableShinySurfaces", "shinySurfaces", "shinySurfaces"},
      {1, "check_manual_brightness", "autoBrightness", "useAutoRoomBrightness"},
      {2, "check_dataQuality", "captureDataQuality", "useHighDataQuality"},
      {2, "check_msaa", "useMSAA", "useMSAA"},
      {2, "scaleBar", "scaleBar", "renderScaleBar"},
      {3, "check_useSpatialAudio", "useSpatialAudio", "useSpatialAudio"},
      {4, "check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
      {4, "check_primarySwipeToRotate", "primarySwipeToRotate", "primarySwipeToRotate"},
      {4, "check_secondarySwipeToRotate", "secondarySwipeToRotate", "secondarySwipeToRotate"},
      {4, "check_primaryTeleport", "primaryTeleport", "primaryTeleport"},
      {4, "check_secondaryTeleport", "secondaryTeleport", "secondaryTeleport"},
      {4, "check_primaryFreeFly", "primaryFreeFly", "primaryFreeFly"},
      {4, "check_secondaryFreeFly", "secondaryFreeFly", "secondaryFreeFly"},
      {4, "check_primaryRadialMenuTouchpadMode", "primaryRadialMenuTouchpadMode",
       "primaryRadialMenuTouchpadMode"},
      {4, "check_secondaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode",
       "secondaryRadialMenuTouchpadMode"},
      {0, "demoMode", "demoMode", "demoMode"},
  };
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  SaveProbe probe;
  int saves = probe.Saves();
  int tab = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    if (row.tab != tab) {
      // The total is taken again after the switch, so that a write made while the page is built is
      // not charged to the next row.
      Send(TabButton(row.tab));
      tab = row.tab;
      saves = probe.Saves();
    }
    const bool before = ConfigManager::GetBoolVariable(row.key);
    EXPECT_EQ(Checked(config, row.box), before) << "the page shows the stored value";
    EXPECT_EQ(StoredBool(row.key), before);
    // Sending the opposite of the stored value makes each row a real change, whatever its default
    // is.
    Send(row.action, "", !before);
    EXPECT_EQ(ConfigManager::GetBoolVariable(row.key), !before);
    EXPECT_EQ(StoredBool(row.key), !before);
    EXPECT_EQ(probe.Saves() - saves, 1) << "one write of config.xml";
    saves = probe.Saves();
  }
  // The value survives a restart of the settings.
  ConfigManager::LoadConfig();
  EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
  // The table flipped this key once, so it must now be the opposite of its default. Same turns the
  // default's text into a bool for the comparison.
  EXPECT_NE(ConfigManager::GetBoolVariable("showButtonLabels"),
            Same(Default("showButtonLabels"), "True"));
  // Demo mode on shows its message; off shows none.
  Send("button_generalTab");
  Send("demoMode", "", false);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
}

TEST_F(ConfigMenu, ClickingACheckBoxWithThePointerWritesIt) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  SaveProbe probe;
  const bool before = ConfigManager::GetBoolVariable("componentColoring");
  // The table test above only sends the actions. Here the button itself has to change its state
  // and raise the action.
  ASSERT_TRUE(MenuTestRig::Click(config->GetRoot(), 0, "check_component_color"));
  EXPECT_EQ(ConfigManager::GetBoolVariable("componentColoring"), !before);
  EXPECT_EQ(Checked(config, "check_component_color"), !before);
  EXPECT_EQ(StoredBool("componentColoring"), !before);
  EXPECT_EQ(probe.Saves(), 1);
}

TEST_F(ConfigMenu, SlidersWriteOnlyOnRelease) {
  // Set before the page opens, so that the page shows 50%, and before the probe exists, so that
  // this write is not counted.
  ConfigManager::SetFloatVariable("menuBrightness", 0.5f);
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(Text(config, "menuBrightnessValue"), "50%");
  SaveProbe probe;
  for (float v : {0.55f, 0.65f, 0.72f}) {
    // The last argument marks the slider as still held. The label must follow each value while the
    // stored 0.5 stays, in memory and on disk.
    Send("menuBrightness", "", false, v, true);
    // Rounded and not cut, because a float such as 0.72 times 100 need not be exactly 72.
    EXPECT_EQ(Text(config, "menuBrightnessValue"), std::to_string(int(std::lround(v * 100))) + "%");
  }
  EXPECT_EQ(probe.Saves(), 0) << "nothing written while dragged";
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.5f);
  EXPECT_FLOAT_EQ(std::stof(Stored("menuBrightness")), 0.5f);
  Send("menuBrightness", "", false, 0.8f, false);
  EXPECT_EQ(probe.Saves(), 1);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.8f);
  EXPECT_FLOAT_EQ(std::stof(Stored("menuBrightness")), 0.8f);
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(Child(config, "menuBrightnessSlider"))->GetValue(), 0.8f);
  // The other sliders' formats.
  Send("radiusMultiplier", "", false, 2.25f, false);
  // One decimal is shown. 2.25 lies exactly halfway and rounds to the even digit, hence 2.2 and
  // not 2.3.
  EXPECT_EQ(Text(config, "radius_multiplier_value"), "2.2x");
  Send("headClippingRadius", "", false, 0.5f, true);
  EXPECT_EQ(Text(config, "headClippingRadiusValue"), "0.5x");
  // The cut-surface offset goes to the session as well.
  Send("surfaceCutOffset", "", false, 3.0f, false);
  EXPECT_EQ(Text(config, "surfaceCutOffset_label"), "3.0");
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("surfaceCutOffset"), 3.0f);
  // A value that is not a number changes nothing.
  Send("surfaceCutOffset", "", false, NAN, false);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("surfaceCutOffset"), 3.0f);
  // Video and Controller sliders.
  Send("button_captureTab");
  Send("captureBitRate", "", false, 12.34f, false);
  EXPECT_EQ(Text(config, "capture_bitRate_value"), "12.3 Mbps");
  core->GetKeyFrameManager()->SetIsCapturing(true);
  // During a capture the new rate of 40 is refused: the stored 12.34 stays, and the slider and its
  // label both go back to it.
  Send("captureBitRate", "", false, 40.0f, false);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("captureBitRateMbps"), 12.34f);
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(Child(config, "BitRateSlider"))->GetValue(), 12.34f)
      << "the slider springs back during a capture";
  EXPECT_EQ(Text(config, "capture_bitRate_value"), "12.3 Mbps");
  core->GetKeyFrameManager()->SetIsCapturing(false);
  Send("button_controllerTab");
  Send("controllerSmoothingSlider", "", false, 2.5f, false);
  EXPECT_EQ(Text(config, "controllerSmoothingValue"), "2.5");
  EXPECT_FLOAT_EQ(std::stof(Stored("controllerSmoothing")), 2.5f);
}

TEST_F(ConfigMenu, DraggingASliderWithThePointerWritesOnceOnRelease) {
  ConfigManager::SetFloatVariable("skyboxBrightness", 0.5f);
  ConfigMenuState* config = Open(1);
  // The tool bars and menus stay out of the pointer's way.
  for (int view = 2; view <= 5; ++view) display->SetViewVisible(view, false);
  ASSERT_NE(config, nullptr);
  auto* slider = dynamic_cast<Slider*>(Child(config, "skyboxBrightnessSlider"));
  ASSERT_NE(slider, nullptr);
  SaveProbe probe;
  std::set<std::string> labels;
  int savesWhileHeld = 0;
  // Half a second of dragging along the slider, frame by frame.
  ASSERT_TRUE(
      MenuTestRig::Drag(config->GetRoot(), 0, "skyboxBrightnessSlider", 0.1f, 0.7f, 30, [&] {
        // Saves returns a running total, so a write in an early frame would be added again in each
        // later one. The sum is 0 only if no frame saw a write.
        savesWhileHeld += probe.Saves();
        labels.insert(Text(config, "skyboxBrightnessValue"));
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("skyboxBrightness"), 0.5f);
      }));
  EXPECT_EQ(savesWhileHeld, 0) << "nothing written while dragged";
  EXPECT_GT(labels.size(), 5u) << "the label follows the slider";
  EXPECT_EQ(probe.Saves(), 1) << "one write, on release";
  const float released = ConfigManager::GetFloatVariable("skyboxBrightness");
  EXPECT_FLOAT_EQ(released, slider->GetValue());
  EXPECT_NE(released, 0.5f);
  // The file holds the number as text, so a small difference from the float in memory is allowed.
  EXPECT_NEAR(std::stof(Stored("skyboxBrightness")), released, 1e-5);
  EXPECT_EQ(Text(config, "skyboxBrightnessValue"),
            std::to_string(static_cast<int>(std::lround(released * 100.0f))) + "%");
}

TEST_F(ConfigMenu, RoomBrightnessReleasedClearsAutomaticBrightnessAndIsSharedWhenActive) {
  ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(Checked(config, "check_manual_brightness"));
  SaveProbe probe;
  MenuTestRig::Relay();
  // 0.77 is planted as a marker in the shared record. If it is still there after the relay, the
  // idle client has published nothing over it.
  core->GetWorldState()->SetRecordValue<float>(StateSync::RecordOffset::RoomBrightness, 0.77f);
  Send("roomBrightness", "", false, 0.4f, false);
  // Releasing the slider stores the brightness and also switches useAutoRoomBrightness off, since
  // a value set by hand and the automatic one exclude each other.
  EXPECT_EQ(probe.Saves(), 2) << "two keys, two writes";
  EXPECT_FALSE(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
  EXPECT_FALSE(Checked(config, "check_manual_brightness"));
  EXPECT_EQ(Text(config, "roomBrightnessValue"), "40%");
  MenuTestRig::Relay();
  EXPECT_FLOAT_EQ(core->GetWorldState()->GetSharedRoomBrightness(), 0.77f)
      << "nothing published while idle";
  client->SetState(MultiplayerClient::Connected);
  Send("roomBrightness", "", false, 0.6f, false);
  // While connected the same release has to reach the shared record, together with the cleared
  // automatic flag.
  MenuTestRig::Relay();
  EXPECT_FLOAT_EQ(core->GetWorldState()->GetSharedRoomBrightness(), 0.6f);
  EXPECT_FALSE(core->GetWorldState()->GetSharedUseAutoBrightness());
}

// ---------------------------------------------------------------------------
// Steppers and cycles

TEST_F(ConfigMenu, MaximumDepthAndWorkingSetSteppers) {
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  // Maximum depth runs from 0, shown as "None", to 10 and stops at both ends. A stored 14 stepped
  // down would be 13 and is brought back to 10.
  const struct {
    int from;
    bool up;
    int to;
    const char* label;
  } depths[] = {{10, true, 10, "10"}, {0, false, 0, "None"}, {1, false, 0, "None"},
                {0, true, 1, "1"},    {9, true, 10, "10"},   {14, false, 10, "10"}};
  for (const auto& c : depths) {
    // The value is changed behind the open page's back, so the result also shows that a step
    // counts from the stored setting and not from the label.
    ConfigManager::SetIntVariable("maxLevel", c.from);
    Send(c.up ? "volaction_inc_maxdepth" : "volaction_dec_maxdepth");
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), c.to) << c.from;
    EXPECT_EQ(Stored("maxLevel"), std::to_string(c.to));
    EXPECT_EQ(Text(config, "label_maxdepth"), c.label);
  }
  // The working set moves by 0.1 between 0.1 and 2.0 and wraps round, unlike the depth. From 1.95
  // a step up would give 2.05, which is past the top, so it starts again at 0.1.
  const struct {
    float from;
    bool up;
    float to;
  } sets[] = {{2.0f, true, 0.1f},
              {0.1f, false, 2.0f},
              {1.95f, true, 0.1f},
              {0.5f, true, 0.6f},
              {0.5f, false, 0.4f}};
  for (const auto& c : sets) {
    ConfigManager::SetFloatVariable("blockStop", c.from);
    Send(c.up ? "volaction_inc_workingset" : "volaction_dec_workingset");
    // Adding 0.1 to a float is not exact, hence the tolerance.
    EXPECT_NEAR(ConfigManager::GetFloatVariable("blockStop"), c.to, 1e-5) << c.from;
    const std::string label = Text(config, "label_workingset_size");
    ASSERT_FALSE(label.empty());
    EXPECT_EQ(label.back(), ' ') << "the label ends with one blank";
    EXPECT_NE(label[label.size() - 2], ' ');
  }
  ConfigManager::SetFloatVariable("blockStop", 0.5f);
  Send("volaction_inc_workingset");
  EXPECT_EQ(Text(config, "label_workingset_size"), "0.600 ");
}

TEST_F(ConfigMenu, FoveationQualityAndOptionCycles) {
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  // The sizes form the ring 512, 720, 1080. The stored 1024 is not among them and steps as the
  // last entry would: next wraps to 512 and previous gives 720.
  const struct {
    int from;
    bool next;
    int to;
    const char* word;
  } qualities[] = {{1024, true, 512, "Low"},  {1024, false, 720, "Mid"},  {512, true, 720, "Mid"},
                   {720, true, 1080, "High"}, {512, false, 1080, "High"}, {720, false, 512, "Low"}};
  for (const auto& c : qualities) {
    ConfigManager::SetIntVariable("voxel_render_target_size", c.from);
    Send(c.next ? "foveation_quality_next" : "foveation_quality_prev");
    EXPECT_EQ(ConfigManager::GetIntVariable("voxel_render_target_size"), c.to) << c.from;
    EXPECT_EQ(Text(config, "label_foveation_quality"), c.word);
  }
  // Next goes from Auto to Off to On and round again. A text that is not exactly one of the three,
  // "auto" in lower case included, becomes Auto in either direction instead of stepping.
  const struct {
    const char* from;
    bool next;
    const char* to;
  } options[] = {{"Auto", true, "Off"},  {"Off", true, "On"},     {"On", true, "Auto"},
                 {"Auto", false, "On"},  {"On", false, "Off"},    {"Off", false, "Auto"},
                 {"auto", true, "Auto"}, {"weird", false, "Auto"}};
  for (const auto& c : options) {
    ConfigManager::SetStringVariable("foveatedRendering", c.from);
    Send(c.next ? "foveation_next" : "foveation_prev");
    EXPECT_EQ(ConfigManager::GetStringVariable("foveatedRendering"), c.to) << c.from;
    EXPECT_EQ(Stored("foveatedRendering"), c.to);
    EXPECT_EQ(Text(config, "label_foveation_option"), c.to);
  }
}

TEST_F(ConfigMenu, CaptureModeResolutionAndFrameRateSteppers) {
  ConfigMenuState* config = Open(2);
  ASSERT_NE(config, nullptr);
  // Each step stores the new mode and the first resolution of that mode. "Mono" is not a listed
  // mode and steps as "Normal" does in both directions. Only the height is stored, and the label
  // adds the width: 7200 in "Stereo 180" reads 3600 x 7200.
  const struct {
    const char* mode;
    bool up;
    const char* to;
    int height;
    const char* label;
  } modes[] = {{"Mono 360", true, "Anaglyph", 720, "1280 x 720"},
               {"Normal", true, "Stereo 360", 4096, "4096 x 4096"},
               {"Normal", false, "Anaglyph", 720, "1280 x 720"},
               {"Mono", true, "Stereo 360", 4096, "4096 x 4096"},
               {"Mono", false, "Anaglyph", 720, "1280 x 720"},
               {"Stereo 360", true, "Stereo 180", 7200, "3600 x 7200"}};
  for (const auto& c : modes) {
    ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
    Send(c.up ? "vidcapture_increase_state" : "vidcapture_decrease_state");
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), c.to) << c.mode;
    EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), c.height);
    EXPECT_EQ(Stored("videoCaptureResolution"), std::to_string(c.height));
    EXPECT_EQ(Text(config, "label_current_capture_mode"), c.to);
    EXPECT_EQ(Text(config, "label_current_resolution"), c.label);
  }
  // "Stereo 180" has one option: both steppers keep it.
  for (const char* action : {"vidcapture_increase_resolution", "vidcapture_decrease_resolution"}) {
    Send(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 7200);
    EXPECT_EQ(Text(config, "label_current_resolution"), "3600 x 7200");
  }
  // An unlisted height: the label shows the first option, up stores the
  // second, down the last.
  ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
  ConfigManager::SetIntVariable("videoCaptureResolution", 999);
  Send("button_captureTab");
  EXPECT_EQ(Text(config, "label_current_resolution"), "1280 x 720");
  Send("vidcapture_increase_resolution");
  // For "Normal" the steps count 999 as the first entry, 720. Up therefore gives 1080, and down
  // wraps round to the last entry, 2160.
  EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 1080);
  ConfigManager::SetIntVariable("videoCaptureResolution", 999);
  Send("vidcapture_decrease_resolution");
  EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 2160);
  EXPECT_EQ(Text(config, "label_current_resolution"), "3840 x 2160");
  // Frame rates.
  const struct {
    int from;
    bool up;
    int to;
  } rates[] = {{25, true, 30}, {25, false, 60}, {60, true, 24}, {24, false, 60}, {30, true, 45}};
  for (const auto& c : rates) {
    ConfigManager::SetIntVariable("captureFrameRate", c.from);
    Send(c.up ? "vidcapture_increase_framerate" : "vidcapture_decrease_framerate");
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), c.to) << c.from;
    EXPECT_EQ(Text(config, "label_current_framerate"), std::to_string(c.to));
  }
  ConfigManager::SetIntVariable("captureFrameRate", 25);
  Send("button_captureTab");
  EXPECT_EQ(Text(config, "label_current_framerate"), "25 fps") << "a rate not in the table";
  // While a capture runs the choices are frozen and data quality springs back.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  // Created after the settings above were written, so the zero expected below covers only the five
  // messages sent during the capture.
  SaveProbe probe;
  Send("vidcapture_increase_state");
  Send("vidcapture_increase_resolution");
  Send("vidcapture_increase_framerate");
  Send("captureResolution", "2048");
  const bool quality = ConfigManager::GetBoolVariable("useHighDataQuality");
  Send("captureDataQuality", "", !quality);
  // The box must show the stored value again, otherwise the page would claim a quality that the
  // running capture does not use.
  EXPECT_EQ(Checked(config, "check_dataQuality"), quality) << "the box springs back";
  EXPECT_EQ(ConfigManager::GetBoolVariable("useHighDataQuality"), quality);
  EXPECT_EQ(probe.Saves(), 0);
  EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Normal");
  core->GetKeyFrameManager()->SetIsCapturing(false);
  // Placement of the scale bar.
  ConfigManager::SetBoolVariable("scaleBarRightEdge", false);
  Send("scale_bar_switch_placement");
  EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBarRightEdge"));
  EXPECT_EQ(Text(config, "scale_bar_placement_label"), "Bottom-Right");
  Send("scale_bar_switch_placement");
  EXPECT_EQ(Text(config, "scale_bar_placement_label"), "Bottom-Left");
}

TEST_F(ConfigMenu, TypedCaptureSizesThatAreNoIntChangeNothing) {
  ConfigMenuState* config = Open(2);
  ASSERT_NE(config, nullptr);
  ConfigManager::SetIntVariable("captureResolution", 1080);
  ConfigManager::SetIntVariable("stereoResolution", 4096);
  SaveProbe probe;
  // The texts cover letters, nothing at all, a number above and one below the range of int, and
  // blanks followed by a letter. Each must leave the setting, the file and the page as they were,
  // apart from one log line.
  for (const char* text : {"abc", "", "99999999999", "-99999999999", "  x12"}) {
    // The log is emptied for each text, so that the count of 1 belongs to this text alone.
    MenuTestRig::ClearLog();
    Send("captureResolution", text);
    Send("stereoResolution", text);
    EXPECT_EQ(ConfigManager::GetIntVariable("captureResolution"), 1080) << text;
    EXPECT_EQ(ConfigManager::GetIntVariable("stereoResolution"), 4096) << text;
    EXPECT_EQ(MenuTestRig::CountLog("\"captureResolution\" needs a whole number"), 1) << text;
    EXPECT_EQ(MenuTestRig::CountLog("\"stereoResolution\" needs a whole number"), 1) << text;
  }
  EXPECT_EQ(probe.Saves(), 0);
  // Leading blanks are skipped and the text after the digits is ignored, so "  2160px" is read as
  // 2160.
  Send("captureResolution", "  2160px");
  EXPECT_EQ(ConfigManager::GetIntVariable("captureResolution"), 2160);
  EXPECT_EQ(Stored("captureResolution"), "2160");
  EXPECT_EQ(probe.Saves(), 1);
}

TEST_F(ConfigMenu, SkyboxSteppersAndGreenScreen) {
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  // The ring runs from -1, "None", to 7. An id that no skybox has steps as id 0 would: next from
  // -7 gives 1 and previous from 12 gives -1.
  const struct {
    int from;
    bool next;
    int to;
    const char* name;
  } steps[] = {{7, true, -1, "None"},       {-1, true, 0, "Nebulae"}, {0, false, -1, "None"},
               {-1, false, 7, "Courtroom"}, {3, true, 4, "Studio"},   {-7, true, 1, "Sunny"},
               {12, false, -1, "None"}};
  MenuTestRig::Relay();
  // 77 is a marker that no skybox step produces. Finding it after the relay shows that an idle
  // client published nothing.
  core->GetWorldState()->SetRecordValue<int32_t>(StateSync::RecordOffset::SkyboxID, 77);
  for (const auto& c : steps) {
    ConfigManager::SetIntVariable("skyboxID", c.from);
    Send(c.next ? "skybox_next" : "skybox_prev");
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), c.to) << c.from;
    EXPECT_EQ(Text(config, "label_skybox_name"), c.name);
  }
  MenuTestRig::Relay();
  EXPECT_EQ(core->GetWorldState()->GetSharedSkyboxID(), 77) << "nothing published while idle";
  // A stored id no skybox has shows "Default".
  ConfigManager::SetIntVariable("skyboxID", -7);
  Send("button_octreeTab");
  EXPECT_EQ(Text(config, "label_skybox_name"), "Default");
  // The green screen freezes the steppers.
  ConfigManager::SetIntVariable("skyboxID", -2);
  Send("button_octreeTab");
  EXPECT_TRUE(Checked(config, "check_enable_greenscreen"));
  EXPECT_EQ(Text(config, "label_skybox_name"), "Green Screen");
  Send("skybox_next");
  Send("skybox_prev");
  EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
  Send("enableGreenScreen", "", false);
  // Switching the green screen off gives "None" and does not bring back the skybox chosen earlier.
  EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
  EXPECT_EQ(Text(config, "label_skybox_name"), "None");
  // Connected: the shared -9 is skybox -1 with keep-TV-and-floor on.
  client->SetState(MultiplayerClient::Connected);
  core->GetWorldState()->SetRecordValue<int32_t>(StateSync::RecordOffset::SkyboxID, -9);
  Send("button_octreeTab");
  EXPECT_EQ(Text(config, "label_skybox_name"), "None");
  EXPECT_TRUE(Checked(config, "check_keepTVandFloor"));
  Send("skybox_next");
  EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);
  MenuTestRig::Relay();
  // Keep-TV-and-floor is packed into the shared id by moving it 8 away from zero: 0 becomes 8, -1
  // becomes -9 and the green screen's -2 becomes -10. Going down for negative ids keeps -1 and 0
  // apart from each other.
  EXPECT_EQ(core->GetWorldState()->GetSharedSkyboxID(), 8);
  // Green screen while connected with keep-TV-and-floor: -2, shared -10.
  Send("enableGreenScreen", "", true);
  EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
  EXPECT_EQ(Text(config, "label_skybox_name"), "Green Screen");
  MenuTestRig::Relay();
  EXPECT_EQ(core->GetWorldState()->GetSharedSkyboxID(), -10);
  EXPECT_TRUE(core->GetRoom()->GetKeepTVandFloor());
  // A shared value below -2 steps from the first skybox too.
  core->GetWorldState()->SetRecordValue<int32_t>(StateSync::RecordOffset::SkyboxID, -5);
  Send("skybox_next");
  EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 1);
  // Keep-TV-and-floor while idle changes the room only.
  client->SetState(MultiplayerClient::Offline);
  // Made after the client went offline. The two messages must change the room and leave config.xml
  // unwritten.
  SaveProbe probe;
  Send("keepTVandFloor", "", true);
  EXPECT_TRUE(core->GetRoom()->GetKeepTVandFloor());
  Send("keepTVandFloor", "", false);
  EXPECT_FALSE(core->GetRoom()->GetKeepTVandFloor());
  EXPECT_EQ(probe.Saves(), 0);
}

TEST_F(ConfigMenu, TableAndChairsPerTableMode) {
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  RoomManager* room = core->GetRoom();
  room->SetTableSeating(0);
  Send("table_prev");
  // The modes are 0 off, 1 conference, 2 round table and 3 interview, and the steps wrap round, so
  // previous from 0 gives 3. The interview table brings its 2 chairs along, and off takes them
  // away.
  EXPECT_EQ(room->GetTableMode(), 3);
  EXPECT_EQ(Text(config, "label_table"), "Interview");
  EXPECT_EQ(Text(config, "chair_label"), "2");
  EXPECT_EQ(room->GetChairCount(), 2);
  Send("table_next");
  EXPECT_EQ(room->GetTableMode(), 0);
  EXPECT_EQ(Text(config, "label_table"), "OFF");
  EXPECT_EQ(room->GetChairCount(), 0);
  Send("table_next");
  EXPECT_EQ(room->GetTableMode(), 1);
  EXPECT_EQ(Text(config, "label_table"), "Conference");
  EXPECT_EQ(Text(config, "chair_label"), "0") << "the chair label stays";
  // Chairs at the conference table: at most 10; removing from 0 keeps 0.
  Send("remove_chair");
  EXPECT_EQ(room->GetChairCount(), 0);
  EXPECT_EQ(Text(config, "chair_label"), "0");
  // Two more than the table takes, so the last two must have no effect.
  for (int i = 0; i < 12; ++i) Send("add_chair");
  EXPECT_EQ(room->GetChairCount(), 10);
  EXPECT_EQ(Text(config, "chair_label"), "10");
  Send("remove_chair");
  EXPECT_EQ(room->GetChairCount(), 9);
  // The round table takes 12.
  Send("table_next");
  EXPECT_EQ(Text(config, "label_table"), "Round Table");
  // The 9 chairs carry over to the round table. Five more would make 14, and the limit stops them
  // at 12.
  for (int i = 0; i < 5; ++i) Send("add_chair");
  EXPECT_EQ(room->GetChairCount(), 12);
  // Mirror mode: a warning for 2000 ms and nothing changes.
  core->GetWorldState()->SetIsMirrorModeEnabled(true);
  Send("table_next");
  EXPECT_EQ(room->GetTableMode(), 2);
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Cannot Adjust Table in Mirror Mode");
  EXPECT_TRUE(core->GetHUD()->IsWarningVisible());
  Send("add_chair");
  EXPECT_EQ(core->GetHUD()->GetWarningText(), "Cannot Adjust Chairs in Mirror Mode");
  EXPECT_EQ(room->GetChairCount(), 12);
  core->GetWorldState()->SetIsMirrorModeEnabled(false);
  // While connected the chairs count from the shared value and go out.
  client->SetState(MultiplayerClient::Connected);
  // The room itself still has 12 chairs. A result of 4 and not 11 shows that the count started
  // from the shared 5.
  core->GetWorldState()->SetRecordValue<uint8_t>(StateSync::RecordOffset::ChairCount, 5);
  Send("remove_chair");
  EXPECT_EQ(room->GetChairCount(), 4);
  MenuTestRig::Relay();
  EXPECT_EQ(core->GetWorldState()->GetSharedChairCount(), 4);
}

// ---------------------------------------------------------------------------
// What reaches the engine

TEST_F(ConfigMenu, RoomSwitchChangesTheRoomAndTheRenderedFrame) {
  ConfigMenuState* config = Open(1);
  ASSERT_NE(config, nullptr);
  int width = 0, height = 0;
  glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
  // The viewport is set to the real framebuffer, so that the frames drawn below have the size the
  // read-back expects.
  SB::ScreenBufferSizes sizes{};
  sizes.m_framebufferWidth = sizes.m_windowWidth = width;
  sizes.m_framebufferHeight = sizes.m_windowHeight = height;
  MenuTestRig::App()->SetScreenViewportSize(sizes);
  if (!core->GetVRSelector()->GetVR()) ASSERT_TRUE(core->GetVRSelector()->TrySetState(0));
  core->GetVRSelector()->SetIsHidden(true);
  // The views are hidden so that no menu covers the room in the compared frames. Their earlier
  // state is put back at the end, because the application goes on to serve the next test.
  std::vector<bool> shown;
  for (int v = 0; v < VirtualDisplay::kViewCount; ++v) {
    shown.push_back(display->GetViewVisible(v));
    display->SetViewVisible(v, false);
  }
  // Draws one complete frame and returns its pixels as tightly packed RGBA, taken from the back
  // buffer of the window's own framebuffer. OpenGL delivers the bottom row first.
  const auto frame = [&] {
    MenuTestRig::Step();
    MenuTestRig::App()->DrawAll();
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  };
  const auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
      int d = 0;
      for (int c = 0; c < 3; ++c) d += std::abs(int(a[i + c]) - int(b[i + c]));
      // A pixel counts as different when its red, green and blue differences add up to more than
      // 24: 8 + 8 + 8 does not count, 9 + 8 + 8 does. Small rendering noise stays out this way,
      // and alpha is ignored.
      n += d > 24;
    }
    return n;
  };
  // One frame is drawn and thrown away, so that anything still settling in it does not count as a
  // difference.
  frame();
  const std::vector<uint8_t> withRoom = frame();
  Send("showRoom", "", false);
  EXPECT_FALSE(core->GetRoom()->GetRoomVisibilityState());
  const std::vector<uint8_t> without = frame();
  Send("showRoom", "", true);
  EXPECT_TRUE(core->GetRoom()->GetRoomVisibilityState());
  const std::vector<uint8_t> again = frame();
  const size_t total = withRoom.size() / 4;
  const size_t gone = differing(withRoom, without), back = differing(withRoom, again);
  // Setting this variable to a path prefix writes both frames as raw RGBA files, which helps when
  // the thresholds below fail.
  if (const char* dump = std::getenv("VELMORA_DUMP_ROOM_FRAMES")) {
    std::ofstream(std::string(dump) + ".on.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(withRoom.data()), withRoom.size());
    std::ofstream(std::string(dump) + ".off.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(without.data()), without.size());
  }
  // The limits are relative to the window. Of 1,000,000 pixels more than 100,000 must change
  // without the room. If 200,000 do, fewer than 50,000 may still differ once it is back.
  EXPECT_GT(gone, total / 10) << "the room's pixels are gone without it";
  EXPECT_LT(back, gone / 4) << "and back with it (" << back << " of " << total << ")";
  for (int v = 0; v < VirtualDisplay::kViewCount; ++v) display->SetViewVisible(v, shown[v]);
  core->GetVRSelector()->SetIsHidden(false);
}

TEST_F(ConfigMenu, ColourBlindModeRecoloursATwoChannelProject) {
  ASSERT_TRUE(s_converted);
  VoxelProject* project = OpenProject("two");
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  ASSERT_GE(project->GetChannelCount(), 2);
  // Kept as a copy, so that the comparison below is with the matrix from before the switch.
  const glm::mat4 before = project->GetColorMatrix();
  Send("colorBlind", "", true);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
  const int on[4] = {6, 2, 4, 5};
  // All four colour slots are checked, although the volume has only two channels.
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(project->GetColorIdForChannel(slot), on[slot]);
  EXPECT_NE(project->GetColorMatrix(), before) << "the channel colours follow";
  Send("colorBlind", "", false);
  const int off[4] = {0, 3, 5, 6};
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(project->GetColorIdForChannel(slot), off[slot]);
}

TEST_F(ConfigMenu, TheDifferenceShaderRowFollowsTheCurrentRender) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  EXPECT_FALSE(Child(config, "check_useDifferenceShader")->IsVisible()) << "no project";
  Send("useDifferenceShader", "", true);  // nothing to change, nothing thrown
  ASSERT_TRUE(s_converted);
  VoxelProject* project = OpenProject("two");
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_NE(schemes, nullptr);
  RenderSchemes::Render* render = schemes->GetRender(schemes->GetCurrentRenderID());
  ASSERT_NE(render, nullptr);
  // The row is expected to be visible for a render with this option off, so it is switched off
  // before the page is rebuilt.
  if (render->IsOptionEnabled("COLORRGB")) render->EnableOption("COLORRGB", false, true);
  // Whether the row shows and whether its box is ticked is decided while the page is built, so the
  // project opened meanwhile needs a new build.
  Send("button_generalTab");
  ASSERT_TRUE(Child(config, "check_useDifferenceShader")->IsVisible());
  EXPECT_EQ(Checked(config, "check_useDifferenceShader"), render->IsOptionEnabled("DIFF"));
  // The shipped schemes have no difference variant: the switch asks the
  // render, which keeps the option as it can.
  const bool before = render->IsOptionEnabled("DIFF");
  Send("useDifferenceShader", "", !before);
  Send("useDifferenceShader", "", before);
  EXPECT_EQ(render->IsOptionEnabled("DIFF"), before);
}

TEST_F(ConfigMenu, TheGeneralPageFollowsTheMicrophoneAndTheSharedCutSurface) {
  ScriptedDevices devices;
  devices.inputs = {"Microphone (USB Audio Device)"};
  Platform::SetAudioDevices(&devices);
  // The fake microphone is selected before the page opens, because the page takes the name from
  // the selector when it is built.
  ASSERT_TRUE(core->GetAudioScene()->GetDeviceSelector()->SetInputDevice(devices.inputs[0]));
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(Text(config, "MicrophoneName"), "<c#186484ff>USB Audio Device</c>");
  // Fill k shows while the level is below 200 k.
  for (const auto& [level, visible] :
       {std::pair{450, std::vector<bool>{false, false, true, true, true}},
        std::pair{0, std::vector<bool>{true, true, true, true, true}},
        std::pair{1000, std::vector<bool>{false, false, false, false, false}}}) {
    // At 450 the limits 200 and 400 are reached, so fills 1 and 2 disappear while 3 to 5 with
    // limits 600, 800 and 1000 stay. At 1000 the last limit is reached as well, since the level
    // has to be below it.
    devices.level = level;
    devices.pending = 3000;
    MenuTestRig::Step();
    // Checked first, so that a problem in the capture is not mistaken for one in the fills.
    ASSERT_EQ(core->GetAudioScene()->GetCaptureAmplitude(), level);
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(Child(config, "MicrophoneFill" + std::to_string(k + 1))->IsVisible(), visible[k])
          << level << " fill " << k + 1;
  }
  // A long microphone name is cut.
  devices.inputs.push_back("Microphone (" + std::string(80, 'W') + ")");
  ASSERT_TRUE(core->GetAudioScene()->GetDeviceSelector()->SetInputDevice(devices.inputs[1]));
  Send("button_generalTab");
  const std::string name = Text(config, "MicrophoneName");
  EXPECT_NE(name.find("...</c>"), std::string::npos) << name;
  // While connected, an arriving shared state moves the cut-surface row
  // without writing the setting.
  ConfigManager::SetFloatVariable("surfaceCutOffset", 1.0f);
  client->SetState(MultiplayerClient::Connected);
  core->GetWorldState()->SetRecordValue<float>(StateSync::RecordOffset::MeshCutDistance, 2.5f);
  core->GetWorldState()->SetIsNewState(true);
  SaveProbe probe;
  // The page is updated directly and not by a whole frame, which would also run the connected
  // client.
  config->Update(0.016f);
  EXPECT_EQ(Text(config, "surfaceCutOffset_label"), "2.5");
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(Child(config, "CutSurfaceOffsetSlider"))->GetValue(), 2.5f);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("surfaceCutOffset"), 1.0f);
  EXPECT_EQ(probe.Saves(), 0);
  // Lowered by hand because the test raised it by hand.
  core->GetWorldState()->SetIsNewState(false);
}

// The mirror on the General page shows the simple head until the local
// user's avatar model has loaded; then the model is its second layer.
TEST_F(ConfigMenu, TheMirrorShowsTheLocalUsersAvatarModelOnceItHasLoaded) {
  {
    ConfigMenuState* config = Open();
    ASSERT_NE(config, nullptr);
    auto* mirror = dynamic_cast<AvatarMirror*>(Child(config, "AvatarInMirror"));
    ASSERT_NE(mirror, nullptr);
    // Layer 0 is the simple head and must exist without any model.
    EXPECT_NE(mirror->GetLayer(0), nullptr);
    EXPECT_EQ(mirror->GetLayer(1), nullptr) << "no model yet";
  }
  VelmoraTest::TempDir fixtures;
  const auto made = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "tests/Multiplayer/Avatars/make_avatar_glb.py").string() +
      "' '" + fixtures.Path().string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const fs::path cache(
      SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
  fs::create_directories(cache);
  // The file name is made of the last part of the model's address set below and its version 0. A
  // model found in the cache needs no download, and the .invalid domain could not serve one.
  fs::copy_file(fixtures / "avatar.glb", cache / "mirror.0.glb",
                fs::copy_options::overwrite_existing);
  ConfigManager::SetStringVariable("avatarGlbURL", "https://models.velmora.invalid/mirror.glb");
  ConfigManager::SetIntVariable("avatarGlbVersion", 0);
  AvatarManager* avatars = core->GetAvatarManager();
  ASSERT_NE(avatars, nullptr);
  // The id -1 stands for the local user here.
  avatars->AddModel(-1);
  // Loading runs in the background. The test waits for it and then runs a frame before it asks for
  // the model.
  avatars->WaitForTasks();
  MenuTestRig::Step();
  ASSERT_TRUE(avatars->HasUserAvatar(-1));
  Send("button_generalTab");
  // The pointer from the block above is out of scope, so the page is looked up again. The mirror
  // has to be found again as well, since the page was rebuilt.
  ConfigMenuState* config = dynamic_cast<ConfigMenuState*>(menus->GetFrontState());
  ASSERT_NE(config, nullptr);
  auto* mirror = dynamic_cast<AvatarMirror*>(Child(config, "AvatarInMirror"));
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->GetLayer(1), avatars);
  // The model stands in the mirror face on, in place of the simple head.
  MenuTestRig::Step(0.25f);
  menus->OnTick(0.016f);
  MenuTestRig::ExpectViewMatchesReference(0, "config_general_avatar.png");
  // The manager outlives the test, and with the model left in it a later test would not find the
  // simple head.
  avatars->DeleteAvatar();
}

TEST_F(ConfigMenu, ScaleBarCheckBoxAddsAndRemovesTheObject) {
  ASSERT_TRUE(s_converted);
  VoxelProject* project = OpenProject("two");
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  const auto tools = project->GetMeasuringToolManager();
  ASSERT_NE(tools, nullptr);
  ObjectScene* scene = core->GetObjectScene();
  Send("showScaleBar", "", true);
  EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
  ASSERT_NE(tools->GetScaleBar(), nullptr);
  // RemoveObject returns true only for an object that is in the scene, which makes it usable as a
  // membership test. It takes the scale bar out, so the next line has to add it again before the
  // box is switched off.
  EXPECT_TRUE(scene->RemoveObject(tools->GetScaleBar(), "Default")) << "added";
  scene->AddObject(tools->GetScaleBar(), "Default");
  Send("showScaleBar", "", false);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("scaleBar"));
  EXPECT_FALSE(scene->RemoveObject(tools->GetScaleBar(), "Default")) << "removed";
  // The page's project closed meanwhile: the setting only.
  Send("showScaleBar", "", true);
  // The scale bar is taken out by hand before its project goes, because with no project the switch
  // can change only the setting.
  scene->RemoveObject(tools->GetScaleBar(), "Default");
  core->SetProject(nullptr);
  Send("showScaleBar", "", false);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("scaleBar"));
}

// ---------------------------------------------------------------------------
// Confirmations, resets and exhibit mode

TEST_F(ConfigMenu, EachResetRestoresItsPageDefaultsAndEndsWithOnePrompt) {
  // Each entry describes one page's reset: its tab, action, closing message, the keys it must
  // restore and a few changes to make first. The first letter of a change gives its type: "f3"
  // stores the float 3, "i7" the int 7, "sNone" the text None, and "b!" flips a bool.
  const struct {
    int tab;
    const char* action;
    const char* prompt;
    std::vector<const char*> keys;
    std::vector<std::pair<const char*, const char*>> changes;  // key, non-default value
  } resets[] = {
      {0,
       "general_resetDefaults",
       "<b>General</b> settings restored to defaults.",
       {"surfaceCutOffset",
        "componentColoring",
        "scaleBar",
        "distanceFade",
        "RenderToolsForScreenshot",
        "demoMode",
        "showBoundingBox",
        "showCitation",
        "watertight",
        "useColorBlindMode",
        "pdbChainColoring",
        "enablePDBInteraction",
        "cutplaneMaskInteraction",
        "radiusMultiplier",
        "menuBrightness",
        "headClippingRadius",
        "tool_0_primary",
        "tool_1_primary",
        "tool_2_primary",
        "tool_0_secondary",
        "tool_1_secondary",
        "tool_2_secondary"},
       {{"radiusMultiplier", "f3"}, {"distanceFade", "b!"}, {"tool_0_primary", "sNone"}}},
      {1,
       "octree_resetDefaults",
       "<b>Rendering</b> settings restored to defaults.",
       {"blockStop", "maxLevel", "showSubBoundBoxs", "forceIsotropicity", "skyboxID", "FXAA",
        "MSAA", "useAutoRoomBrightness", "skyboxBrightness", "roomBrightness",
        "voxel_render_target_size", "interpolateVoxels", "renderMeshBackFaces",
        "meshTexLuminanceOn", "shinySurfaces"},
       {{"maxLevel", "i7"}, {"skyboxID", "i4"}, {"FXAA", "b!"}}},
      {2,
       "video_resetDefaults",
       "<b>Video</b> settings restored to defaults.",
       {"captureBitRateMbps", "cameraSmoothing", "useHighDataQuality", "renderScaleBar",
        "captureFrameRate", "videoCaptureMode", "videoCaptureResolution", "scaleBarRightEdge"},
       {{"captureFrameRate", "i45"}, {"videoCaptureMode", "sStereo 360"}}},
      {4,
       "controller_resetDefaults",
       "<b>Controller</b> settings restored to defaults.",
       {"controllerSmoothing", "isPrimaryWristHand", "showButtonLabels", "primarySwipeToRotate",
        "secondarySwipeToRotate", "primaryTeleport", "secondaryTeleport", "primaryFreeFly",
        "secondaryFreeFly", "primaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode"},
       {{"isPrimaryWristHand", "b!"}, {"controllerSmoothing", "f4"}}},
  };
  for (const auto& reset : resets) {
    SCOPED_TRACE(reset.action);
    MenuTestRig::ResetMenus();
    ConfigMenuState* config = Open(reset.tab);
    ASSERT_NE(config, nullptr);
    // Kept as a lambda because the settings are moved away from their defaults twice, once before
    // the cancelled and first real reset and once before the last.
    const auto change = [&] {
      for (const auto& [key, value] : reset.changes) {
        const std::string v = value;
        if (v[0] == 'f') ConfigManager::SetFloatVariable(key, std::stof(v.substr(1)));
        if (v[0] == 'i') ConfigManager::SetIntVariable(key, std::stoi(v.substr(1)));
        if (v[0] == 's') ConfigManager::SetStringVariable(key, v.substr(1));
        if (v[0] == 'b') ConfigManager::SetBoolVariable(key, !ConfigManager::GetBoolVariable(key));
      }
    };
    change();
    // Taken from the file after the changes, so the check after Cancel would notice a reset as
    // well as any other write.
    std::vector<std::string> changed;
    for (const char* key : reset.keys) changed.push_back(Stored(key));
    // Cancel changes nothing.
    Send(reset.action);
    Answer(1);
    for (size_t k = 0; k < reset.keys.size(); ++k)
      EXPECT_EQ(Stored(reset.keys[k]), changed[k]) << reset.keys[k];
    // Reset: every key back to the shipped default, the page rebuilt, one
    // timed message.
    const int builds = config->GetPageBuilds();
    Send(reset.action);
    Answer(2);
    for (const char* key : reset.keys)
      EXPECT_TRUE(Same(Stored(key), Default(key)))
          << key << ": " << Stored(key) << " against " << Default(key);
    EXPECT_EQ(config->GetPageBuilds(), builds + 1);
    EXPECT_EQ(PromptTitle(), reset.prompt);
    // The message is shown for one second. The frame run by Answer may already have used up some
    // of it, hence the tolerance.
    EXPECT_NEAR(menus->GetPromptTimer(), 1.0f, 0.1f);
    // A key of another page is left alone.
    if (reset.tab != 1) {
      ConfigManager::SetIntVariable("maxLevel", 3);
      change();
      Send(reset.action);
      Answer(2);
      EXPECT_EQ(Stored("maxLevel"), "3");
    }
    // Waits longer than the one-second message, so that it is gone before the next page's prompt
    // is looked for.
    MenuTestRig::Step(1.5f);
  }
}

TEST_F(ConfigMenu, SavingTheLoadoutAsksFirst) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  Send("general_saveLoadout");
  EXPECT_EQ(PromptTitle(), "Save tool loadout?");
  // The same prompt then carries the confirmation, which shows that the work was done only after
  // the second option.
  Answer(2);
  EXPECT_EQ(PromptTitle(), "Tool loadout saved.");
}

TEST_F(ConfigMenu, ExhibitModeStartsOnceAndThenAsksForARestart) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  Send("button_startExhibitMode", "", true);
  // After this tick the main menu has taken the place of the settings, so they have to be opened
  // again below and config gets a new value.
  menus->OnTick(0.016f);
  EXPECT_TRUE(core->GetScreenSaver()->GetIsExhibitMode());
  EXPECT_EQ(menus->GetFrontState()->GetMenuID(), IState::MENU_MAIN);
  MenuTestRig::ResetMenus();
  config = Open();
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(Checked(config, "button_startExhibitMode"));
  // Exhibit mode cannot be left this way: the box goes back to checked, the mode stays on, and a
  // message appears instead.
  Send("button_startExhibitMode", "", false);
  EXPECT_TRUE(core->GetHUD()->IsMessageVisible());
  EXPECT_TRUE(Checked(config, "button_startExhibitMode"));
  EXPECT_TRUE(core->GetScreenSaver()->GetIsExhibitMode());
  EXPECT_EQ(menus->GetFrontState(), config);
}

TEST_F(ConfigMenu, HandAndOtherStepsOnTheController) {
  ConfigMenuState* config = Open(4);
  ASSERT_NE(config, nullptr);
  ConfigManager::SetBoolVariable("isPrimaryWristHand", true);
  // The label is written when the page is built, so the value set above needs a rebuild to show.
  Send("button_controllerTab");
  EXPECT_EQ(Text(config, "option_label_hand"), "Left");
  Send("switch_hand");
  // The stored true reads as "Left", so one switch has to give false and "Right".
  EXPECT_FALSE(ConfigManager::GetBoolVariable("isPrimaryWristHand"));
  EXPECT_FALSE(StoredBool("isPrimaryWristHand"));
  EXPECT_EQ(Text(config, "option_label_hand"), "Right");
}

// ---------------------------------------------------------------------------
// The Audio page

TEST_F(ConfigMenu, DeviceNamesAreShortenedByTheirParentheses) {
  // The short name lies between the first "(" and the last ")" after it, which is why "In (A) (B)"
  // gives "A) (B". An input name without its ")" is taken to the end, as some names arrive cut
  // off, while an output name needs both. An empty result stands for no short name, and the page
  // then shows the whole one.
  const struct {
    bool input;
    const char* name;
    const char* shown;
  } cases[] = {
      {true, "Microphone (USB Audio Device)", "USB Audio Device"},
      {true, "Microphone (USB Audio Dev", "USB Audio Dev"},
      {true, "Headset Microphone (Realtek(R) Audio)", "Realtek(R) Audio"},
      {true, "In (A) (B)", "A) (B"},
      {true, "Plain microphone", ""},
      {false, "Speakers (High Definition Audio)", "High Definition Audio"},
      {false, "Speakers (USB", ""},
      {false, "Out (A) (B)", "A) (B"},
      {false, "Out ) (A)", "A"},
      {true, "()", ""},
      {false, "()", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.input ? ConfigMenuState::ShortInputDeviceName(c.name)
                      : ConfigMenuState::ShortOutputDeviceName(c.name),
              c.shown)
        << c.name;
  // Cut to 425 pixels as the text engine measures the "Large" style.
  TextEngine& engine = TextEngine::GetInstance();
  const int large = engine.GetFontStyleIndex("Large");
  const std::string longName(120, 'W');
  // Guards the test itself: if this name fitted into 425 pixels, there would be no cut to check.
  ASSERT_GT(engine.MeasureText(longName, large).x, 425);
  const std::string cut = ConfigMenuState::FitToWidth(longName, "Large", 425);
  ASSERT_GE(cut.size(), 4u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  // The limit applies to the text before the dots. What was kept fits, and one more W would not,
  // so no more was cut than necessary.
  const std::string kept = cut.substr(0, cut.size() - 3);
  EXPECT_LE(engine.MeasureText(kept, large).x, 425);
  EXPECT_GT(engine.MeasureText(kept + "W", large).x, 425);
  EXPECT_EQ(ConfigMenuState::FitToWidth("Mic", "Large", 425), "Mic");
  // A name of outside length is no danger.
  const std::string huge = "Mic (" + std::string(1 << 20, 'x') + ")";
  // Exactly the 1,048,576 characters between the parentheses come back, so neither function
  // shortens a long name by itself. That is left to FitToWidth.
  EXPECT_EQ(ConfigMenuState::ShortInputDeviceName(huge).size(), size_t(1 << 20));
  EXPECT_EQ(ConfigMenuState::ShortOutputDeviceName(huge).size(), size_t(1 << 20));
  const std::string fitted = ConfigMenuState::FitToWidth(huge, "Large", 425);
  EXPECT_LE(engine.MeasureText(fitted.substr(0, fitted.size() - 3), large).x, 425);
  // Multi-byte characters are cut whole.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // e with an acute accent
  const std::string cutAccents = ConfigMenuState::FitToWidth(accents, "Large", 425);
  // Each of these characters takes two bytes, so an odd count before the three dots would mean
  // that one was split.
  EXPECT_EQ((cutAccents.size() - 3) % 2, 0u);
  // Meter heights: 0.05 plus the weight times the level, at most full.
  const float weights[5] = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};
  for (float level : {0.0f, 450.0f, 3167.0f})
    for (int k = 0; k < 5; ++k)
      EXPECT_NEAR(ConfigMenuState::MeterFill(level, k),
                  std::min(std::max(level, 1.0f) * weights[k] + 0.05f, 1.0f), 1e-6);
}

TEST_F(ConfigMenu, TheAudioPageListsSelectsAndMetersScriptedDevices) {
  ScriptedDevices devices;
  devices.inputs = {"Microphone (USB Audio Device)", "Headset Microphone (Realtek(R) Audio)",
                    "Plain microphone"};
  devices.outputs = {"Speakers (High Definition Audio)", "Speakers (USB"};
  devices.broken = {"Plain microphone"};
  Platform::SetAudioDevices(&devices);
  AudioDeviceSelector* selector = core->GetAudioScene()->GetDeviceSelector();
  ASSERT_TRUE(selector->SetInputDevice(devices.inputs[0]));
  ConfigMenuState* config = Open(3);
  ASSERT_NE(config, nullptr);
  // Opening the page only marks the lists as dirty. This step is long enough for the poll that
  // fills them.
  MenuTestRig::Step(0.25f);
  auto* inputs =
      dynamic_cast<ScrollWindow*>(config->GetPage(3)->FindChild("audio_input_list_container"));
  ASSERT_NE(inputs, nullptr);
  ASSERT_EQ(inputs->GetChildren().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    GUIWidget* item = inputs->GetChildren()[i];
    float top = -1.0f;
    // The row's offset from the top is read from its anchor of kind 4. Rows stand 80 apart, so the
    // three are at 0, 80 and 160. The starting -1 makes a missing anchor fail the check.
    for (const auto& anchor : item->GetAnchors())
      if (anchor.kind == 4) top = anchor.value;
    EXPECT_FLOAT_EQ(top, 80.0f * i);
    auto* button = dynamic_cast<Button*>(item->FindChild("item_root_" + devices.inputs[i]));
    ASSERT_NE(button, nullptr) << devices.inputs[i];
    // The button carries the full device name, not the shortened one shown, because the selector
    // needs the full name to open the device.
    EXPECT_EQ(button->GetArgument(), devices.inputs[i]);
    EXPECT_EQ(button->GetRenderProxy().GetColor(), Colour(i == 0 ? "Button" : "Transparent"));
  }
  // The scrolled length allows 90 for each entry, 3 * 90 = 270, although the rows stand only 80
  // apart.
  EXPECT_FLOAT_EQ(inputs->GetScrollingLength(), 270.0f);
  EXPECT_EQ(dynamic_cast<Label*>(inputs->GetChildren()[1]->FindChild("item_name"))->GetText(),
            "Realtek(R) Audio");
  EXPECT_EQ(dynamic_cast<Label*>(inputs->GetChildren()[2]->FindChild("item_name"))->GetText(),
            "Plain microphone")
      << "a name without parentheses shows whole";
  // Choosing a device commits it once, even the current one.
  SaveProbe probe;
  Send("select_audio_input", devices.inputs[1]);
  EXPECT_EQ(selector->GetCurrentInputDeviceName(), devices.inputs[1]);
  EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioInput"), devices.inputs[1]);
  EXPECT_EQ(Stored("defaultAudioInput"), devices.inputs[1]);
  EXPECT_EQ(probe.Saves(), 1);
  EXPECT_TRUE(config->IsInputListDirty());
  // The highlight moves when the dirty list is rebuilt by the next poll, not at the moment of the
  // choice.
  MenuTestRig::Step(0.25f);
  EXPECT_EQ(inputs->GetChildren()[1]
                ->FindChild("item_root_" + devices.inputs[1])
                ->GetRenderProxy()
                .GetColor(),
            Colour("Button"));
  // A device that cannot be opened: nothing stored, a message naming it, and
  // the microphone in use before opened again.
  Send("select_audio_input", "Plain microphone");
  EXPECT_EQ(probe.Saves(), 1);
  EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioInput"), devices.inputs[1]);
  EXPECT_EQ(selector->GetCurrentInputDeviceName(), devices.inputs[1]);
  // The fake list knows which device is really open, so this checks more than the name the
  // selector reports.
  EXPECT_EQ(devices.openInput, devices.inputs[1]);
  EXPECT_NE(core->GetHUD()->GetWarningText().find("\"Plain microphone\""), std::string::npos);
  // And when the old one fails too, the message says so.
  devices.broken.insert(devices.inputs[1]);
  Send("select_audio_input", "Plain microphone");
  EXPECT_NE(core->GetHUD()->GetWarningText().find("could not be opened again"), std::string::npos);
  devices.broken.erase(devices.inputs[1]);
  // Output devices: the output expression.
  auto* outputs =
      dynamic_cast<ScrollWindow*>(config->GetPage(3)->FindChild("audio_output_list_container"));
  ASSERT_EQ(outputs->GetChildren().size(), 2u);
  EXPECT_EQ(dynamic_cast<Label*>(outputs->GetChildren()[0]->FindChild("item_name"))->GetText(),
            "High Definition Audio");
  EXPECT_EQ(dynamic_cast<Label*>(outputs->GetChildren()[1]->FindChild("item_name"))->GetText(),
            "Speakers (USB");
  Send("select_audio_output", devices.outputs[0]);
  EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioOutput"), devices.outputs[0]);
  // The meter from the microphone's level.
  ASSERT_TRUE(selector->SetInputDevice(devices.inputs[0]));
  for (int level : {0, 450, 3167}) {
    devices.level = level;
    devices.pending = 3000;
    MenuTestRig::Step(0.25f);
    ASSERT_EQ(core->GetAudioScene()->GetCaptureAmplitude(), level);
    const float weights[5] = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};
    for (int k = 0; k < 5; ++k) {
      GUIWidget* bar = config->GetPage(3)->FindChild("input" + std::to_string(k + 1));
      float height = -1.0f;
      for (const auto& anchor : bar->GetAnchors())
        if (anchor.kind == 6) height = anchor.value;
      EXPECT_NEAR(height,
                  100.0f * std::min(std::max(float(level), 1.0f) * weights[k] + 0.05f, 1.0f), 1e-3)
          << level << " bar " << k;
    }
  }
  // Polled at most every 0.2 s: two seconds of frames.
  const int polls = config->GetDevicePolls();
  for (int i = 0; i < 120; ++i) MenuTestRig::Step(1.0f / 60.0f);
  EXPECT_LE(config->GetDevicePolls() - polls, 10);
  EXPECT_GE(config->GetDevicePolls() - polls, 8);
}

TEST_F(ConfigMenu, VolumeSliderStoresOnReleaseAndSpatialAudioCommits) {
  ConfigMenuState* config = Open(3);
  ASSERT_NE(config, nullptr);
  auto* slider = dynamic_cast<Slider*>(Child(config, "global_volume_slider"));
  ASSERT_NE(slider, nullptr);
  // The gain may go above 1, so the slider has to reach 4.
  EXPECT_FLOAT_EQ(slider->GetMax(), 4.0f);
  int callbacks = 0;
  core->GetNarrationPlayer()->SetVolumeCallback([&] { ++callbacks; });
  SaveProbe probe;
  for (float v : {1.2f, 1.6f, 2.0f}) Send("global_volume", "", false, v, true);
  EXPECT_EQ(probe.Saves(), 0);
  // The player is told on release only, as the file is, so dragging causes neither writes nor
  // callbacks.
  EXPECT_EQ(callbacks, 0);
  Send("global_volume", "", false, 2.5f, false);
  EXPECT_EQ(probe.Saves(), 1);
  EXPECT_EQ(callbacks, 1);
  EXPECT_FLOAT_EQ(std::stof(Stored("globalAudioGain")), 2.5f);
  // The callback counts into a local variable and must not stay with the player after the test.
  core->GetNarrationPlayer()->SetVolumeCallback({});
  Send("useSpatialAudio", "", false);
  EXPECT_FALSE(StoredBool("useSpatialAudio"));
}

// ---------------------------------------------------------------------------
// Shared values and bad input

TEST_F(ConfigMenu, WhileConnectedThePagesShowTheSessionsValues) {
  // The local and the shared values all differ, so each label shows which source it came from: 90%
  // against 30% brightness, 1.0 against 4.0 offset, skybox 3 "Airport" against 5 "Beach".
  ConfigManager::SetFloatVariable("roomBrightness", 0.9f);
  ConfigManager::SetFloatVariable("surfaceCutOffset", 1.0f);
  ConfigManager::SetIntVariable("skyboxID", 3);
  StateSync::WorldState* world = core->GetWorldState();
  world->SetRecordValue<float>(StateSync::RecordOffset::RoomBrightness, 0.3f);
  world->SetRecordValue<float>(StateSync::RecordOffset::MeshCutDistance, 4.0f);
  world->SetRecordValue<int32_t>(StateSync::RecordOffset::SkyboxID, 5);
  world->SetRecordValue<bool>(StateSync::RecordOffset::IsRoomOn, false);
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(Text(config, "surfaceCutOffset_label"), "1.0");
  // (No frame runs while connected: the client has no server to talk to.)
  client->SetState(MultiplayerClient::Connected);
  Send("button_generalTab");
  EXPECT_EQ(Text(config, "surfaceCutOffset_label"), "4.0");
  Send("button_octreeTab");
  EXPECT_EQ(Text(config, "roomBrightnessValue"), "30%");
  EXPECT_EQ(Text(config, "label_skybox_name"), "Beach");
  EXPECT_FALSE(Checked(config, "check_showRoom"));
  // Back offline, the local values must reappear, which shows that displaying the session's values
  // did not overwrite them.
  client->SetState(MultiplayerClient::Offline);
  Send("button_octreeTab");
  EXPECT_EQ(Text(config, "roomBrightnessValue"), "90%");
  EXPECT_EQ(Text(config, "label_skybox_name"), "Airport");
}

TEST_F(ConfigMenu, BadStoredValuesGetSaneLabelsAndNoException) {
  // A config.xml edited by hand.
  ConfigManager::SaveConfig();
  {
    std::ifstream in(ConfigFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto replace = [&](const std::string& key, const std::string& value) {
      const size_t at = text.find("name=\"" + key + "\"");
      ASSERT_NE(at, std::string::npos) << key;
      // The value attribute is looked for after the name, and 7 is the length of value=" up to and
      // including the quote. The text between there and the next quote is then replaced.
      const size_t v = text.find("value=\"", at) + 7;
      text.replace(v, text.find('"', v) - v, value);
    };
    replace("captureResolution", "abc");
    replace("stereoResolution", "99999999999");
    replace("skyboxID", "-7");
    replace("globalAudioGain", "nan");
    // The temporary stream is closed at the end of this statement, so LoadConfig below reads the
    // complete file.
    std::ofstream(ConfigFile(), std::ios::binary) << text;
  }
  ConfigManager::LoadConfig();
  ScriptedDevices devices;
  // With the long name added below this makes 501 devices, enough to show that the list is not cut
  // to some fixed number.
  for (int i = 0; i < 500; ++i) devices.inputs.push_back("Device number " + std::to_string(i));
  devices.inputs.push_back(std::string(200, 'M'));
  Platform::SetAudioDevices(&devices);
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  // Every page is built and stepped once with the damaged values, ending on General.
  for (int tab : {1, 2, 3, 4, 0}) {
    Send(TabButton(tab));
    MenuTestRig::Step(0.25f);
  }
  Send("button_octreeTab");
  EXPECT_EQ(Text(config, "label_skybox_name"), "Default");
  Send("skybox_prev");
  // The stored -7 counts as id 0, so one step back is -1.
  EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1) << "steps from the first skybox";
  Send("button_captureTab");
  Send("vidcapture_increase_resolution");
  Send("captureResolution", "abc");
  Send("button_audioTab");
  MenuTestRig::Step(0.25f);
  auto* slider = dynamic_cast<Slider*>(Child(config, "global_volume_slider"));
  ASSERT_NE(slider, nullptr);
  // The stored gain is "nan", and the slider must have replaced it with a real number.
  EXPECT_TRUE(std::isfinite(slider->GetValue()));
  auto* inputs =
      dynamic_cast<ScrollWindow*>(config->GetPage(3)->FindChild("audio_input_list_container"));
  ASSERT_EQ(inputs->GetChildren().size(), 501u);
  EXPECT_FLOAT_EQ(inputs->GetScrollingLength(), 501.0f * 90.0f);
  const std::string shown =
      dynamic_cast<Label*>(inputs->GetChildren()[500]->FindChild("item_name"))->GetText();
  EXPECT_EQ(shown.substr(shown.size() - 3), "...") << "a long name without parentheses is cut";
  // None of the bad values may have caused an error that was caught and only logged.
  EXPECT_EQ(MenuTestRig::CountLog("failed"), 0);
}

TEST_F(ConfigMenu, AnUnwritableSettingsFileKeepsTheChangeForTheRunAndSaysSo) {
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  const bool before = ConfigManager::GetBoolVariable("distanceFade");
  const std::string stored = Stored("distanceFade");
  // config.xml cannot be replaced: a folder with something in it stands in
  // its place (root may write anywhere, so rights would not stop the save).
  const fs::path file = ConfigFile();
  const fs::path kept = file.string() + ".kept";
  // The real file is moved aside, so that it can be put back unchanged after the failed save.
  fs::rename(file, kept);
  // A rename can replace an empty folder in some cases but not one with something in it, and no
  // file can be renamed over a folder.
  fs::create_directories(file / "occupied");
  Send("distanceFade", "", !before);
  EXPECT_EQ(ConfigManager::GetBoolVariable("distanceFade"), !before) << "applies for the run";
  EXPECT_TRUE(core->GetHUD()->IsWarningVisible());
  EXPECT_NE(core->GetHUD()->GetWarningText().find("could not be saved"), std::string::npos);
  EXPECT_GE(MenuTestRig::CountLog("\"distanceFade\" could not be saved"), 1);
  fs::remove_all(file);
  fs::rename(kept, file);
  EXPECT_EQ(Stored("distanceFade"), stored) << "the file on disk is as it was";
  // Memory still holds the changed value, so it is written out to bring the file and the settings
  // back in line.
  ConfigManager::SaveConfig();
}

TEST_F(ConfigMenu, ThePagesMatchTheirReferences) {
  ScriptedDevices devices;
  devices.inputs = {"Microphone (USB Audio Device)", "Headset Microphone (Realtek(R) Audio)"};
  devices.outputs = {"Speakers (High Definition Audio)"};
  Platform::SetAudioDevices(&devices);
  // Both devices are selected before the page opens, so that the highlighted rows and the
  // microphone's name are the same on each machine.
  ASSERT_TRUE(core->GetAudioScene()->GetDeviceSelector()->SetInputDevice(devices.inputs[0]));
  ASSERT_TRUE(core->GetAudioScene()->GetDeviceSelector()->SetOutputDevice(devices.outputs[0]));
  // A silent microphone: the meter and the avatar's mouth at rest, whatever
  // level an earlier test left.
  devices.pending = 3000;
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  // The General page (avatar, microphone, check boxes) and the Audio page
  // (the device lists and the level bars).
  const std::pair<int, const char*> pages[] = {{0, "config_general.png"}, {3, "config_audio.png"}};
  for (const auto& [tab, name] : pages) {
    // Earlier frames may have used up the samples, so each page gets a new supply and the meter
    // really measures silence.
    devices.pending = 3000;
    Send(TabButton(tab));
    // Long enough for the device lists to be polled, so the Audio page is compared with its rows
    // in place.
    MenuTestRig::Step(0.25f);
    menus->OnTick(0.016f);
    MenuTestRig::ExpectViewMatchesReference(0, name);
  }
}

// Every text of each of the five tabs lies inside its label's box.
TEST_F(ConfigMenu, EveryShownTextOfEachTabStaysInsideItsWidget) {
  ScriptedDevices devices;
  devices.inputs = {"Microphone (USB Audio Device)", "Headset Microphone (Realtek(R) Audio)"};
  devices.outputs = {"Speakers (High Definition Audio)"};
  // Scripted names keep the texts, and so their widths, independent of the devices of the machine
  // running the test.
  Platform::SetAudioDevices(&devices);
  ConfigMenuState* config = Open();
  ASSERT_NE(config, nullptr);
  for (int tab = 0; tab < 5; ++tab) {
    SCOPED_TRACE(TabButton(tab));
    Send(TabButton(tab));
    // The Audio page gets its rows only after a poll, so the texts are measured after this step.
    MenuTestRig::Step(0.25f);
    MenuTestRig::ExpectTextInsideWidgets(config->GetRoot(), 0);
  }
}

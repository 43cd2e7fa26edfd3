// The narrator tool in a running engine (Xvfb): the real tool chain with
// scripted controllers, the core's narration player, presentation manager
// and audio scene, and narration and presentation libraries in a program-data
// folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationFile.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationFixtures.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/DroneCamera.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuDirection.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

// A sound server of the program's own: a PulseAudio daemon with one null
// sink, whose monitor is the default microphone, so the engine has a real
// output (a listener whose gain it sets) and a real input. Without the
// daemon OpenAL's null output stands in and the recording test is skipped.
class PulseEnvironment : public ::testing::Environment {
 public:
  // googletest runs global environments before the first test, so the driver choice and the server
  // address are in the environment before any fixture starts an engine. ALSOFT_DRIVERS is set even
  // when no daemon can be started, which leaves the null driver as the fallback.
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "pulse,null", 1);
    // Returning here leaves s_running false, m_pid zero and m_dir empty, and TearDown reads the
    // last two to know that there is nothing to stop or delete.
    if (VelmoraTest::RunCommand("command -v pulseaudio pactl paplay >/dev/null 2>&1").status != 0)
      return;
    // The process id in the folder name keeps test processes running at the same time from sharing
    // a socket or deleting each other's folder.
    m_dir = fs::temp_directory_path() / ("narrator-pulse-" + std::to_string(getpid()));
    fs::create_directories(m_dir / "run");
    const std::string socket = (m_dir / "run" / "native").string();
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (m_dir / "run").c_str(), 1);
    // The server stays in the foreground of a background shell job, so the number printed by "echo
    // $!" is the server's own process id. Its own output goes to pulse.log, which leaves that
    // number as the only text in the command's result. An idle time of -1 keeps the server up
    // while no client is connected.
    const std::string command =
        "HOME='" + m_dir.string() + "' XDG_RUNTIME_DIR='" + (m_dir / "run").string() +
        "' pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit "
        "--use-pid-file=false --log-target=stderr -L 'module-native-protocol-unix socket=" +
        socket + " auth-anonymous=1' -L 'module-null-sink sink_name=narration' >'" +
        (m_dir / "pulse.log").string() + "' 2>&1 & echo $!";
    const VelmoraTest::CommandResult started = VelmoraTest::RunCommand(command);
    m_pid = std::atoi(started.output.c_str());
    // The socket appears some time after the process starts, so the server is polled up to 100
    // times with 50 ms between tries, about 5 s plus the time pactl takes. If it does not answer,
    // s_running stays false, but m_pid is kept so that TearDown still ends the process.
    for (int i = 0; i < 100; ++i) {
      if (VelmoraTest::RunCommand("pactl info >/dev/null 2>&1").status == 0) {
        // The sink gets the playback and its monitor becomes the default source, so whatever is
        // played into "narration" comes back as microphone input.
        VelmoraTest::RunCommand(
            "pactl set-default-sink narration && "
            "pactl set-default-source narration.monitor");
        s_running = true;
        return;
      }
      usleep(50000);
    }
  }
  void TearDown() override {
    // The check matters beyond tidiness: kill with process id 0 would signal the whole process
    // group, the test program included. m_pid is 0 when no daemon was started or when its id could
    // not be read.
    if (m_pid > 0) kill(m_pid, SIGTERM);
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so a
    // leftover file cannot make the teardown fail.
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }
  // Set only after the server has answered pactl. The recording tests read it to decide whether to
  // skip.
  static bool s_running;

 private:
  fs::path m_dir;
  pid_t m_pid = 0;
};
// Constant initialisation gives the flag its value before any dynamic initialiser runs. The
// registration below happens before main, and googletest takes ownership of the environment
// object, so nothing here deletes it.
bool PulseEnvironment::s_running = false;
::testing::Environment* const kNarratorPulse =
    ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// A function-local static is built on first use, so the sink can be called at any time. The lines
// outlive a single test, which is why SetUp clears them and tests clear them again just before the
// step whose messages they count.
std::vector<std::string>& NarratorLog() {
  static std::vector<std::string> lines;
  return lines;
}
// Matches the engine's logging callback, which takes a format and a va_list. Text beyond 1023
// characters is cut off, so a search through the log can only find what stands before that point.
void NarratorLogSink(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  NarratorLog().emplace_back(text);
}
// Counts lines, not occurrences: a line that holds the needle twice adds one.
size_t CountLines(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : NarratorLog())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// The argument is ignored; whatever name is passed in, the same scene name comes back.
std::string NarratorScene(const std::string&) { return "DefaultToolScene"; }

// Program data of the test's own: the libraries live there.
class NarratorInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "Narrator"; }
  std::string Document() const override {
    return ToolsDocument({"Narrator", "Multiplayer"}, &NarratorScene);
  }
  // The state folder is set before the base class starts the engine, because the program data is
  // expected beneath it. The menu handler's flags are static and survive from one test to the
  // next, so they are reset before the engine's tools exist as well as after each test.
  void SetUp() override {
    setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    NarratorToolMenuHandler::ResetSharedFlags();
    ToolsInEngine::SetUp();
    // Without a driver there is no core to reach the player through. TearDown makes the same
    // check, so the logging function is restored only when it was replaced.
    if (!driver) return;
    previousLog = GetLoggingFunc();
    SetLoggingFunc(&NarratorLogSink);
    // The sink writes to one list for the whole program, so lines of earlier tests are dropped
    // here. The player is then put into a known state: idle, nothing highlighted and neither
    // hand's menu waiting for a rebuild.
    NarratorLog().clear();
    Player().SetState(NarrationPlayer::Idle);
    Player().SetNameHighlightedInToolMenus("");
    Player().SetAreMenusDirty({false, false});
  }
  void TearDown() override {
    if (driver) {
      SetLoggingFunc(previousLog);
      // The menus the tests built stand in no widget tree that would own
      // them.
      for (bool primary : {true, false}) {
        // A handler may be absent and its menu unbuilt, as most tests build the menus themselves
        // and some do not. Listeners are unregistered before the delete so that no event can reach
        // a freed widget, and the pointer is cleared so that the handler does not keep it during
        // the engine's teardown.
        ToolMenuHandler* handler = toolchain ? HandTool(primary)->GetMenuHandler() : nullptr;
        if (!handler || !handler->m_menu) continue;
        handler->m_menu->UnregisterListeners();
        delete handler->m_menu;
        handler->m_menu = nullptr;
      }
      Player().SetState(NarrationPlayer::Idle);
      Player().SetNameHighlightedInToolMenus("");
    }
    NarratorToolMenuHandler::ResetSharedFlags();
    ToolsInEngine::TearDown();
    // Cleared only after the base class has taken the engine down, so until then the state path
    // still leads into the test's folder.
    unsetenv("XDG_STATE_HOME");
  }

  // The tests look at files under this path directly, so it has to match the place the engine
  // derives from XDG_STATE_HOME.
  fs::path ProgramData() const { return dir.Path() / "state" / "Velmora"; }
  NarrationPlayer& Player() const { return *core->GetNarrationPlayer(); }
  NarratorToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<NarratorToolLogic>();
  }
  // The result is null if the hand's handler is of another type. The helpers below use it without
  // a check, so they rely on the narrator being the tool in that hand.
  NarratorToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<NarratorToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  RadialMenuComponent* Radial(bool primary = true) const {
    return HandTool(primary)->GetRadialMenu();
  }
  // Null both before BuildMenu and for a name that is not in the menu. The callers pass the result
  // through dynamic_cast, which turns null into null, so they need only one check.
  GUIWidget* Widget(const char* name, bool primary = true) const {
    GUIWidget* root = Menu(primary)->m_menu;
    return root ? root->FindChild(name) : nullptr;
  }
  // A placeholder text makes a missing or differently typed widget show up as a readable mismatch
  // instead of a crash.
  std::string Text(const char* name, bool primary = true) const {
    auto* label = dynamic_cast<Label*>(Widget(name, primary));
    return label ? label->GetText() : "<missing>";
  }
  // A missing button counts as inactive, exactly like one that is present but disabled.
  bool Active(const char* name, bool primary = true) const {
    auto* button = dynamic_cast<Button*>(Widget(name, primary));
    return button && button->IsInteractive();
  }
  // The texture on a radial direction's widget.
  const SB::Texture* Icon(int direction) const {
    // Looks at the primary hand's radial menu only. The child named after the direction is
    // searched for its first part whose material has a texture, and that texture is the icon. Null
    // means that no such part was found, which differs from the blank texture of an unused button.
    GUIWidget* document = Radial()->GetMenuDocument();
    if (!document) return nullptr;
    const std::string name = RadialMenuDirectionName(static_cast<RadialMenuDirection>(direction));
    for (GUIWidget* child : document->GetChildren()) {
      if (child->GetName() != name) continue;
      for (GUIWidget* part : child->GetChildren())
        if (part->GetRenderProxy().GetMaterial() &&
            !part->GetRenderProxy().GetMaterial()->GetTextures().empty())
          return part->GetRenderProxy().GetMaterial()->GetTextures()[0].get();
    }
    return nullptr;
  }
  // Icons are compared by address, so a match means that the menu and the test got the same
  // texture object from the manager, not merely equal pixels.
  static const SB::Texture* Texture(const char* name) {
    return SB::TextureManager::GetInstance().GetTexture(name, true).get();
  }

  // The narration library: scenes and learning modules in the top folder and
  // a subfolder, one stem as both kinds. The index is made anew from disk.
  void WriteNarrations(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      const fs::path path = ProgramData() / "narration" / file;
      fs::create_directories(path.parent_path());
      // The content is a plain text that cannot be played. That is enough for tests about names,
      // rows and files; tests that play a scene or depend on its projects write real narration
      // files.
      VelmoraTest::WriteFileBytes(path, "not a narration");
    }
    fs::create_directories(ProgramData() / "narration");
    std::error_code ec;
    // Left in place, an index from an earlier call could stand in for what is now on disk. The
    // error code lets the first call pass, when there is no index yet.
    fs::remove(ProgramData() / "narrationLibrary.json", ec);
    core->GetNarrationLibrary()->ReloadLibrary();
  }
  // Takes pairs of file name and parent folder, where an empty parent means the top level. The
  // entries are put straight into the library object, and no presentation file is written to disk.
  void Presentations(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::vector<std::string>& folders) {
    std::vector<PresentationLibrary::PresentationEntry> list;
    for (const auto& [file, parent] : entries) list.push_back({file, "", parent});
    core->GetPresentationLibrary()->SetEntries(list);
    std::vector<boost::filesystem::path> paths(folders.begin(), folders.end());
    core->GetPresentationLibrary()->SetFolders(paths);
  }
  // A copy of what one list entry shows and what pressing it would send. A field stays empty, or 0
  // for top, when the entry has no such part.
  struct Row {
    std::string label, action, argument;
    float top = 0.0f;
  };
  // Reads the rows in the order of the list's children. A menu that was not built gives an empty
  // result, so tests assert the row count before they index into it.
  std::vector<Row> Rows(bool primary = true) const {
    std::vector<Row> rows;
    GUIWidget* list = Widget("recordings_scrollwindow", primary);
    if (!list) return rows;
    for (GUIWidget* child : list->GetChildren()) {
      Row row;
      if (auto* label = dynamic_cast<Label*>(child->FindChild("ButtonLabel")))
        row.label = label->GetText();
      if (auto* button = dynamic_cast<Button*>(child->FindChild("Button"))) {
        row.action = button->GetAction();
        row.argument = button->GetArgument();
      }
      // An entry can have several anchors; only a top anchor given in points is a row position,
      // and the last one found counts.
      for (const AnchorTerm& term : child->GetAnchors())
        if (term.kind == AnchorTerm::TOP && term.unit == AnchorTerm::PT) row.top = term.value;
      rows.push_back(row);
    }
    return rows;
  }
  // The -1 for a missing scroll window cannot be mistaken for the length of an empty list.
  float ScrollLength(bool primary = true) const {
    auto* list = dynamic_cast<ScrollWindow*>(Widget("recordings_scrollwindow", primary));
    return list ? list->GetScrollingLength() : -1.0f;
  }
  // Both hands get a menu because they share one player, whose flags are pairs of primary and
  // secondary hand. An ASSERT that fails here leaves only this helper, and the calling test goes
  // on. The menus built here are deleted in TearDown.
  void BuildBoth() {
    ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
    ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  }

  LogFunc previousLog = nullptr;
};

// ---- Logic ----

TEST_F(NarratorInEngine, RadialButtonsFollowEveryPlayerStateWithAndWithoutAName) {
  constexpr int kSelect = 2, kHover = 3;
  // One row for each player state, with the expected labels and icons of the primary hand. A null
  // upIcon means that the up button is unused: empty label, no select callback and the blank
  // texture. In state 0 this depends on the name, being blank without one and "Play" with one,
  // while paused state 3 offers "Play" even without a name.
  struct Case {
    int state;
    bool named;
    const char *up, *down, *left, *right;
    const char *upIcon, *downIcon;
    bool rightSelect, rightHover;
  } cases[] = {
      {0, false, "", "Record", "Previous Slide", "Next Slide", nullptr, "captureIcon.pvr", true,
       false},
      {0, true, "Play", "Record", "Previous Slide", "Next Slide", "playIcon.pvr", "captureIcon.pvr",
       true, false},
      {1, true, "", "Stop", "Previous Slide", "Next Slide", nullptr, "stopIcon.pvr", true, false},
      {2, true, "Pause", "Stop", "", "Fast Forward", "pauseIcon.pvr", "stopIcon.pvr", true, true},
      {3, false, "Play", "Stop", "Previous Slide", "Next Slide", "playIcon.pvr", "stopIcon.pvr",
       true, false},
      {4, true, "Play", "Record", "Previous Slide", "Next Slide", "playIcon.pvr", "captureIcon.pvr",
       true, false},
  };
  RadialMenuComponent* radial = Radial();
  ASSERT_NE(radial, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + (c.named ? " named" : ""));
    Player().SetNameHighlightedInToolMenus(c.named ? "scene" : "");
    Player().SetState(c.state);
    // The buttons are set during the tools' update, so name and state have to be in place before
    // the frame runs.
    Frame();
    EXPECT_EQ(radial->GetButtonLabel(0), c.up);
    EXPECT_EQ(radial->GetButtonLabel(1), c.down);
    EXPECT_EQ(radial->GetButtonLabel(2), c.left);
    EXPECT_EQ(radial->GetButtonLabel(3), c.right);
    EXPECT_EQ(bool(radial->GetButtonCallback(0, kSelect)), c.upIcon != nullptr);
    EXPECT_TRUE(radial->GetButtonCallback(1, kSelect));
    EXPECT_EQ(bool(radial->GetButtonCallback(3, kSelect)), c.rightSelect);
    EXPECT_EQ(bool(radial->GetButtonCallback(3, kHover)), c.rightHover);
    EXPECT_EQ(Icon(0), c.upIcon ? Texture(c.upIcon) : radial->GetBlankTexture().get());
    EXPECT_EQ(Icon(1), Texture(c.downIcon));
    // The right button keeps the same icon in every state, also in state 2 where its label changes
    // to "Fast Forward" and a hover callback is added.
    EXPECT_EQ(Icon(3), Texture("next_icon.pvr"));
    EXPECT_EQ(Logic()->GetPreviousState(), c.state);
  }
  // A state the player never has: one error per frame, buttons as by
  // default, the previous state remembered as it is.
  Player().SetState(0);
  // The last table row left a name highlighted, so this frame in state 0 puts "Play" and "Record"
  // on the buttons. The log is cleared after it so that only the messages of the unknown state are
  // counted.
  Frame();
  NarratorLog().clear();
  Player().SetState(7);
  Frame();
  Frame();
  EXPECT_EQ(CountLines("Unhandled state in NarrationToolLogic::Update()"), 4u)
      << "two hands, two frames";
  EXPECT_EQ(radial->GetButtonLabel(0), "Play");
  EXPECT_EQ(radial->GetButtonLabel(1), "Record");
  EXPECT_EQ(radial->GetButtonLabel(3), "Next Slide");
}

TEST_F(NarratorInEngine, MeterHeightsTimeLabelAndTheMeterDrawnUnlessMuted) {
  const auto quiet = NarratorToolLogic::BarHeights(0);
  // A silent microphone counts as amplitude 1.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(quiet[i], 0.001f + NarratorToolLogic::kBarWeights[i], 1e-7f) << i;
  // The expected heights are written out instead of computed from kBarWeights, so a change to the
  // weights or to the scaling shows up here. The middle bar is the tallest, at 0.1.
  const auto loud = NarratorToolLogic::BarHeights(2000);
  const float expected[5] = {0.011f, 0.061f, 0.1f, 0.081f, 0.021f};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(loud[i], expected[i], 1e-6f) << i;
  // Seconds are cut, not rounded: 75.9 becomes 75, shown as 1:15, and 600 becomes 10:00. A
  // negative position and a duration that is not a number both show as 0:00.
  EXPECT_EQ(NarratorToolLogic::TimeLabel(75.9, 600.0), "<c#aaaaaaff>1:15</c> <b>/ 10:00</b>");
  EXPECT_EQ(NarratorToolLogic::TimeLabel(-3.0, std::nan("")), "<c#aaaaaaff>0:00</c> <b>/ 0:00</b>");

  // Five bars of two vertices each while the microphone is live (a quiet
  // one here: about 1 mm tall along the controller's z), none muted; the
  // recording dot pulses while recording.
  right->position = glm::vec3(0.0f, 0.0f, 1.0f);
  // With no rotation the controller's z axis is the world's, so a bar's height can be read as the
  // difference of the z values of its two vertices.
  right->orientation = glm::mat4(1.0f);
  // Vertices pile up in the renderer, so it is cleared before each update whose output is counted.
  Renderer().Clear(false);
  Logic()->Update(0.5f);
  const std::vector<GeometryVertex> bars = Renderer().GetVertices();
  // An ASSERT, because the loop below reads ten vertices by index.
  ASSERT_EQ(bars.size(), 10u);
  for (size_t i = 0; i < 10; i += 2)
    EXPECT_NEAR(bars[i].position.z - bars[i + 1].position.z, quiet[i / 2], 1e-6f) << i;
  core->GetMultiplayerClient()->SetIsMuted(true);
  Renderer().Clear(false);
  Logic()->Update(0.5f);
  EXPECT_EQ(Renderer().GetVertices().size(), 0u);
  // The microphone has to be live again for the last count: ten vertices for the five bars and one
  // for the recording dot make 11.
  core->GetMultiplayerClient()->SetIsMuted(false);
  Player().SetState(NarrationPlayer::Recording);
  const float before = Logic()->GetBlinkPhase();
  Renderer().Clear(false);
  Logic()->Update(0.25f);
  EXPECT_FLOAT_EQ(Logic()->GetBlinkPhase(), before + 0.25f);
  EXPECT_EQ(Renderer().GetVertices().size(), 11u);
}

TEST_F(NarratorInEngine, RecordIsDroppedInASessionAndNamedAfterTheProjectOtherwise) {
  for (int state : {MultiplayerClient::Connected, MultiplayerClient::Paused}) {
    core->GetMultiplayerClient()->SetState(state);
    // Both ways of starting are tried, the logic's own method and the menu's event. A countdown
    // that stays at 0 shows that the request was dropped and not merely delayed.
    Logic()->StartRecording();
    EXPECT_FLOAT_EQ(Player().GetCountdown(), 0.0f) << state;
    Menu()->OnEvent(Action("recording_capture"));
    EXPECT_FLOAT_EQ(Player().GetCountdown(), 0.0f) << state;
  }
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  // The default name comes from the open project, which is called "tools" in this fixture.
  EXPECT_EQ(NarratorToolLogic::RecordingName(core), "tools");
  Logic()->StartRecording();
  // Recording does not begin at once. A positive countdown is the sign that the request was
  // accepted.
  EXPECT_GT(Player().GetCountdown(), 0.0f);
}

// ---- Menu ----

TEST_F(NarratorInEngine, StoredGainShowsOnTheSliderAndReachesTheListener) {
  // Set before the menus are built, because building is what carries the stored gain to the
  // slider, its label and the audio scene.
  ConfigManager::SetFloatVariable("globalAudioGain", 2.0f);
  BuildBoth();
  EXPECT_EQ(Text("volume_value"), "2.0x");
  auto* slider = dynamic_cast<Slider*>(Widget("volume_slider"));
  ASSERT_NE(slider, nullptr);
  EXPECT_FLOAT_EQ(slider->GetValue(), 2.0f);
  EXPECT_FLOAT_EQ(slider->GetMax(), 4.0f);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 2.0f);
  EXPECT_FLOAT_EQ(core->GetAudioScene()->GetGlobalGain(), 2.0f) << "the listener";
  // SetUp cleared both flags, so it is the building that asks for each hand's list to be filled.
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(true, true));

  // Dragging: the gain follows every step, the host hears of the last.
  int calls = 0;
  Player().SetVolumeCallback([&] { ++calls; });
  for (float v : {2.5f, 3.0f, 3.5f}) {
    // An active event is a step of a drag still going on; the same action with active false is the
    // release. The three steps change the listener's gain but leave the callback uncalled, and the
    // release at 1.5 calls it once.
    SB::BasicEvents::GUIAction drag = Action("change_volume", "", false, v);
    drag.active = true;
    Menu()->OnEvent(drag);
    EXPECT_FLOAT_EQ(core->GetAudioScene()->GetGlobalGain(), v);
  }
  EXPECT_EQ(calls, 0);
  SB::BasicEvents::GUIAction release = Action("change_volume", "", false, 1.5f);
  release.active = false;
  Menu()->OnEvent(release);
  EXPECT_EQ(calls, 1);
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 1.5f);
  // The callback refers to a local variable of this test, and the player lives longer than that
  // variable, so it has to be removed before the test ends.
  Player().SetVolumeCallback(nullptr);

  // Asked to show the stored gain again: this hand's slider does, the
  // other hand's request stays.
  Player().SetShouldUpdateVolumeSlider({true, true});
  // Only the primary hand is updated, which is how the test can see that it takes back its own
  // half of the pair and leaves the other.
  Menu(true)->Update(0.01f);
  EXPECT_EQ(Text("volume_value"), "1.5x");
  EXPECT_EQ(Player().GetShouldUpdateVolumeSlider(), std::make_pair(false, true));
}

TEST_F(NarratorInEngine, ClosingTheProjectMarksBothMenusDirtyOnce) {
  BuildBoth();
  // These frames run with the project open, so the closing below is a change between two updates.
  // The frame after the flags are cleared shows that updates without such a change mark nothing.
  Frame();
  Frame();
  Player().SetAreMenusDirty({false, false});
  Frame();
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, false));
  CloseProject();
  // The first hand's update sees the closing and marks both; each hand's
  // update then rebuilds its own list and clears its own flag.
  Menu(true)->Update(0.01f);
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, true));
  Menu(false)->Update(0.01f);
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, false));
  Frame();
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, false)) << "only once";
}

TEST_F(NarratorInEngine, ControlsFollowTheStateAndWhatIsHighlighted) {
  BuildBoth();
  // Expected button states for each player state and each kind of highlighted item. Cutting is
  // offered only while paused, and deleting only while idle with a scene or learning module.
  // Restoring needs a scene that is not playing, so a presentation or module of any name leaves it
  // off. In state 4 all six buttons are off.
  struct Case {
    int state;
    const char* name;
    bool presentation, module;
    const char* line;
    bool capture, play, remove, restore, video, trim;
  } cases[] = {
      {0, "", false, false, "IDLE", true, false, false, false, false, false},
      {0, "scene", false, false, "IDLE", true, true, true, true, true, false},
      {0, "talk", true, false, "IDLE", true, true, false, false, true, false},
      {0, "module", false, true, "IDLE", true, true, true, false, false, false},
      {1, "scene", false, false, "RECORDING", true, false, false, false, false, false},
      {2, "scene", false, false, "PLAYING", true, true, false, false, false, false},
      {3, "scene", false, false, "PAUSED", true, true, false, true, true, true},
      {4, "scene", false, false, "CONFIRM", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + c.name);
    // The name alone does not say what kind of item it is. The selection event that follows
    // records the kind, which decides between the second, third and fourth rows of the table.
    Player().SetNameHighlightedInToolMenus(c.name);
    if (c.presentation)
      Menu()->OnEvent(Action("selected_presentation", c.name));
    else if (c.module)
      Menu()->OnEvent(Action("selected_learningModule", c.name));
    else
      Menu()->OnEvent(Action("selected_recording", c.name));
    Player().SetState(c.state);
    Menu()->Update(0.01f);
    EXPECT_EQ(Text("state_description"), std::string("<b><c#FFFFFF88>") + c.line + "</c></b>");
    EXPECT_EQ(Active("recording_capture_button"), c.capture);
    EXPECT_EQ(Active("pause_play_button"), c.play);
    EXPECT_EQ(Active("delete_current_recording_button"), c.remove);
    EXPECT_EQ(Active("restore_state_button"), c.restore);
    EXPECT_EQ(Active("record_video_button"), c.video);
    EXPECT_EQ(Active("trim_remaining_button"), c.trim);
    // The label turns to "Stop" in every state of the table but idle, including state 4, where the
    // button itself is inactive.
    EXPECT_EQ(Text("capture_label"), c.state == 0 ? "Record" : "Stop");
    EXPECT_EQ(Text("pause_play_label"), c.state == 2 ? "Pause" : "Play");
  }
  // Connected to a session, idle: nothing is recorded from here.
  Player().SetState(0);
  // The table has shown the button active when idle, so only the connection can be what turns it
  // off here.
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
  Menu()->Update(0.01f);
  EXPECT_FALSE(Active("recording_capture_button"));
  NarratorLog().clear();
  Player().SetState(9);
  // One hand is updated once, so one message is expected, in contrast to a whole frame, which
  // updates both hands.
  Menu()->Update(0.01f);
  EXPECT_EQ(CountLines("Unhandled state in NarratorToolMenuHandler::Update()"), 1u);
  EXPECT_EQ(Text("state_description"), "<b><c#FFFFFF88>IDLE</c></b>") << "kept";
}

// ---- Browser ----

TEST_F(NarratorInEngine, ThreeScenesAndAnEmptyPresentationLibraryLayOutAsRowsOf85) {
  WriteNarrations({"a.vln", "b.vln", "c.vln"});
  Presentations({}, {});
  BuildBoth();
  // The events and the flags only ask for a rebuild. The test calls the rebuild itself, so it can
  // read the rows without running a frame.
  Menu()->RefreshSceneList();
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  // Five rows of 85 each: the header, three scenes and the header of the empty presentation
  // section.
  const float tops[5] = {0, 85, 170, 255, 340};
  for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(rows[i].top, tops[i]) << i;
  EXPECT_EQ(rows[0].label, "Scenes");
  EXPECT_EQ(rows[0].action, "narration_rootfolder");
  EXPECT_EQ(rows[1].label, "a.vln");
  EXPECT_EQ(rows[1].action, "selected_recording");
  // The label keeps the extension, while the argument sent on a press is the bare stem.
  EXPECT_EQ(rows[1].argument, "a");
  EXPECT_EQ(rows[4].label, "Narrations");
  EXPECT_EQ(rows[4].action, "presentation_rootfolder");
  // The content ends 55 past the top of the last row: 340 + 55 = 395.
  EXPECT_FLOAT_EQ(ScrollLength(), 395.0f);
  ExpectChildrenStacked(Widget("recordings_scrollwindow", true), 5);

  // Collapsed: one header, the presentation header below it.
  Menu()->OnEvent(Action("narration_rootfolder"));
  // Collapsing marks the lists of both hands, since they show the same section; the rows
  // themselves change with the refresh that follows.
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(true, true));
  Menu()->RefreshSceneList();
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_FLOAT_EQ(Rows()[1].top, 85.0f);
}

TEST_F(NarratorInEngine, FoldersScenesModulesAndPresentationsInTheirOrder) {
  WriteNarrations({"alpha.vln", "dual.vln", "dual.vla", "lesson.vla", "sub/deep.vln"});
  // Entered as beta, Alpha, gamma but expected as Alpha, beta, gamma: presentations are sorted
  // without regard to case, and folders come before them. The entry inside "Zed" must not appear
  // at the top level.
  Presentations({{"beta.vlp", ""}, {"Alpha.vlp", ""}, {"gamma.vlp", ""}, {"inner.vlp", "Zed"}},
                {"Zed"});
  BuildBoth();
  Menu()->RefreshSceneList();
  std::vector<std::string> labels;
  for (const Row& row : Rows()) labels.push_back(row.label);
  // The library's order within the folder (file names sorted on first
  // indexing); each file of a stem that is both kinds has its row.
  const std::vector<std::string> expected = {"Scenes",     "alpha.vln", "dual.vla",   "dual.vln",
                                             "lesson.vla", "sub",       "Narrations", "Zed",
                                             "Alpha",      "beta",      "gamma"};
  EXPECT_EQ(labels, expected);
  const std::vector<Row> rows = Rows();
  EXPECT_EQ(rows[2].action, "selected_learningModule");
  EXPECT_EQ(rows[5].action, "narration_subfolder");
  EXPECT_EQ(rows[7].action, "presentation_subfolder");
  EXPECT_EQ(rows[8].action, "selected_presentation");
  // Nothing was highlighted: the last presentation is.
  EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "gamma");
  // The kind is recorded together with the name, so later actions treat "gamma" as a presentation
  // and not as a scene of that stem.
  EXPECT_TRUE(NarratorToolMenuHandler::GetIsPresentationSelected());

  // Into the subfolder: its scene, no presentation section; back again.
  Menu()->OnEvent(Action("narration_subfolder", rows[5].argument));
  Menu()->RefreshSceneList();
  labels.clear();
  for (const Row& row : Rows()) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"sub", "deep.vln"}));
  EXPECT_TRUE(Widget("BackButton")->IsVisible());
  Menu()->OnEvent(Action("previous_dir"));
  // The event changes the folder and hides the back button right away, without waiting for the
  // list to be rebuilt.
  EXPECT_EQ(Menu()->GetNarrationFolder(), boost::filesystem::path("narration"));
  EXPECT_FALSE(Widget("BackButton")->IsVisible());

  // Into a presentation folder: no narration section, its name as header.
  Menu()->OnEvent(Action("presentation_subfolder", "Zed"));
  Menu()->RefreshSceneList();
  labels.clear();
  for (const Row& row : Rows()) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Zed", "inner"}));
  Menu()->OnEvent(Action("previous_dir"));
  EXPECT_TRUE(Menu()->GetPresentationFolder().empty());
  Menu()->OnEvent(Action("previous_dir"));
  EXPECT_TRUE(Menu()->GetPresentationFolder().empty()) << "at both roots nothing happens";

  // A strict order, as a sort needs: a prefix comes before the longer name, and two names that
  // differ only in case are equal, so neither is less than the other.
  EXPECT_TRUE(NarratorToolMenuHandler::CompareNamesIgnoringCase("Alpha", "beta"));
  EXPECT_TRUE(NarratorToolMenuHandler::CompareNamesIgnoringCase("ab", "abc"));
  EXPECT_FALSE(NarratorToolMenuHandler::CompareNamesIgnoringCase("abc", "ABC"));
}

TEST_F(NarratorInEngine, TheFilterWithNoProjectOpenListsNoScene) {
  WriteNarrations({"a.vln", "b.vln", "m.vla"});
  Presentations({}, {});
  // Closed before the menus are built, so there is no project that any scene could match.
  CloseProject();
  BuildBoth();
  ASSERT_NE(dynamic_cast<Button*>(Widget("filter_opened_projects_checkbox")), nullptr);
  // The event is handed to the menu directly, not produced by a press, so the checkbox and the
  // event's own flag are both set to the same value.
  dynamic_cast<Button*>(Widget("filter_opened_projects_checkbox"))->SetChecked(true);
  Player().SetNameHighlightedInToolMenus("a");
  Menu()->OnEvent(Action("filter_opened_projects", "", true));
  EXPECT_TRUE(NarratorToolMenuHandler::GetFilterOpenedProjects());
  // Switching the filter drops the highlighted name at once, as the item may no longer be in the
  // list.
  EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "");
  Menu()->RefreshSceneList();
  std::vector<std::string> labels;
  for (const Row& row : Rows()) labels.push_back(row.label);
  // The section headers stay even when the filter leaves nothing beneath them.
  EXPECT_EQ(labels, (std::vector<std::string>{"Scenes", "Narrations"}));
}

// A scene in the narration library that needs the named projects, whose
// start shares `start` (the stream's first packet) and which ends after
// `seconds`.
void WriteSceneNeeding(NarrationLibrary* library, const std::string& name,
                       const std::vector<std::string>& projects, double seconds,
                       const std::function<void(MultiplayerClient&)>& start) {
  NarrationTest::StreamBuilder stream;
  // The stream needs two packets: this one at time 0 carries the state the scene starts from, and
  // the one at `seconds` gives the stream its length.
  stream.At(0.0, start);
  stream.At(seconds, [](MultiplayerClient& c) { c.UpdateSkyboxID(2); });
  NarrationFile file;
  file.header.formatVersion = NarrationFileWriter::k_formatVersion;
  // The header stores whole seconds, so a fractional length is cut while the stream keeps the
  // exact time.
  file.narration.narrationDurationSeconds = static_cast<int>(seconds);
  file.narration.recording = NarrationTest::Memory(stream.Bytes());
  file.projectNames = projects;
  NarrationFileWriter::WriteFile(file, "narration/" + name + ".vln");
  // The index is removed after each file, so the reload reads the folder again and the new scene,
  // with its project names, becomes known to the library.
  SB::FileSystem::Delete("narrationLibrary.json", SB::Location::ProgramData);
  library->ReloadLibrary();
}

TEST_F(NarratorInEngine, TheFilterListsTheScenesOfTheOpenProjectAndHighlightsTheFirst) {
  const std::string open = project->GetProjectName();
  // The filter matches scenes by project name, so an empty name would make the expectations below
  // meaningless.
  ASSERT_FALSE(open.empty());
  const auto nothing = [](MultiplayerClient& c) { c.UpdateSkyboxID(1); };
  // Written in the order b, c, a, d but listed as a, b, c, d, because the index is made anew after
  // each file. "c_ours" names two projects, one of them open, and one match is enough. "d_none"
  // names no project and is left out while the filter is on.
  WriteSceneNeeding(core->GetNarrationLibrary(), "b_other", {"elsewhere"}, 2.0, nothing);
  WriteSceneNeeding(core->GetNarrationLibrary(), "c_ours", {"elsewhere", open}, 2.0, nothing);
  WriteSceneNeeding(core->GetNarrationLibrary(), "a_ours", {open}, 2.0, nothing);
  WriteSceneNeeding(core->GetNarrationLibrary(), "d_none", {}, 2.0, nothing);
  Presentations({}, {});
  BuildBoth();
  const auto labels = [&] {
    std::vector<std::string> found;
    for (const Row& row : Rows()) found.push_back(row.label);
    return found;
  };
  Menu()->RefreshSceneList();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Scenes", "a_ours.vln", "b_other.vln", "c_ours.vln",
                                                "d_none.vln", "Narrations"}));
  // The filter on: only the scenes that need the open project, the first of
  // them highlighted, the rows closed up.
  dynamic_cast<Button*>(Widget("filter_opened_projects_checkbox"))->SetChecked(true);
  Menu()->OnEvent(Action("filter_opened_projects", "", true));
  ASSERT_TRUE(NarratorToolMenuHandler::GetFilterOpenedProjects());
  Menu()->RefreshSceneList();
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Scenes", "a_ours.vln", "c_ours.vln", "Narrations"}));
  // "c_ours" moves from 255 to 170, the place "b_other" had, so the filtered scenes leave no gap.
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].top, 85.0f);
  EXPECT_EQ(rows[2].top, 170.0f);
  EXPECT_EQ(rows[2].action, "selected_recording");
  EXPECT_EQ(rows[2].argument, "c_ours");
  EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "a_ours");
  // A name already highlighted stays.
  Menu()->OnEvent(Action("selected_recording", "c_ours"));
  Menu()->RefreshSceneList();
  EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "c_ours");
  // Off again: every scene.
  dynamic_cast<Button*>(Widget("filter_opened_projects_checkbox"))->SetChecked(false);
  Menu()->OnEvent(Action("filter_opened_projects", "", false));
  Menu()->RefreshSceneList();
  // Two headers and all four scenes.
  EXPECT_EQ(labels().size(), 6u);
}

TEST_F(NarratorInEngine, RestoreStatePutsTheViewerWhereTheNarratorStoodAndStops) {
  const std::string open = project->GetProjectName();
  // The head stands at (1.5, -0.5, 1.6), which is the matrix's fourth column, and looks along the
  // negated third column. A tilt of 80 degrees from straight down gives a view 10 degrees below
  // the horizon, and the turn about z swings it 30 degrees to the left.
  const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, -0.5f, 1.6f)) *
                         glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1)) *
                         glm::rotate(glm::mat4(1.0f), glm::radians(80.0f), glm::vec3(1, 0, 0));
  // Chosen away from the head's position, so that the camera check below cannot pass by finding
  // the narrator's own place.
  const glm::vec3 viewer(0.2f, 0.3f, 1.7f);
  WriteSceneNeeding(core->GetNarrationLibrary(), "placed", {open}, 5.0, [&](MultiplayerClient& c) {
    c.UpdateOpenedProject(open);
    c.UpdateHeadTransform(head);
    c.UpdateNarrationViewerPosition(viewer);
    c.UpdateNarrationViewerLookDirection(glm::vec3(0.0f, 1.0f, 0.0f));
  });
  BuildBoth();
  // The viewer starts somewhere else and turned, so the checks below cannot hold unless the
  // restoring has moved the world.
  world->SetOffset(glm::vec3(-3.0f, 4.0f, 0.0f));
  world->SetRotation(0.7f);
  // Nothing highlighted, or a presentation: nothing is restored.
  Menu()->OnEvent(Action("restore_state"));
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
  // The presentation has the same name as the existing scene, which shows that the kind decides
  // and not only the name.
  Menu()->OnEvent(Action("selected_presentation", "placed"));
  Menu()->OnEvent(Action("restore_state"));
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
  EXPECT_FALSE(Player().GetIsRestoringState());

  Menu()->OnEvent(Action("selected_recording", "placed"));
  Menu()->OnEvent(Action("restore_state"));
  EXPECT_TRUE(Player().GetIsRestoringState());
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Playing);
  // Zero-length updates do not advance the playback time, so a scene of 5 s cannot reach its end
  // here. If the player becomes idle, the restoring has stopped it. The limit of five keeps a
  // failure from looping forever.
  for (int k = 0; k < 5 && Player().GetState() != NarrationPlayer::Idle; ++k) Player().Update(0.0f);
  // The scene's start is applied and the playback ends there: the viewer
  // stands at the narrator's head, looking where the narrator looked, and
  // nothing plays on.
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
  EXPECT_FALSE(Player().GetIsRestoringState()) << "the scene's project is the open one";
  const glm::vec3 at(head[3]);
  const glm::vec3 look = glm::normalize(-glm::vec3(head[2]));
  // The place is held differently in the two display modes. With the virtual display the world's
  // transformed anchor is compared. Otherwise the offset holds the position, the world's rotation
  // is set back to 0 and the camera carries the look direction.
  if (core->GetVRSelector()->ShouldUseVirtualDisplay()) {
    EXPECT_LT(glm::distance(world->GetTransformedAnchor(), at), 1e-4f);
  } else {
    EXPECT_LT(glm::distance(world->GetOffset(), at), 1e-4f);
    EXPECT_EQ(world->GetRotation(), 0.0f);
    EXPECT_LT(glm::distance(glm::normalize(core->GetCamera()->GetDirection()), look), 1e-4f);
  }
  // The narrator showed the scene from elsewhere: the studio camera takes
  // the viewer's place.
  if (DroneCamera* drone = core->GetDroneCamera()) {
    EXPECT_TRUE(drone->GetIsDroneEnabled());
    EXPECT_LT(glm::distance(drone->GetDronePosition(), viewer), 1e-4f);
    // Switched off again so that the studio camera does not stay on during the normal playback
    // below.
    drone->SetIsDroneEnabled(false);
  }
  // Played back normally, the same scene does not stop at its start.
  ASSERT_TRUE(Player().Play("placed"));
  // The same zero-length update as above. The player is still playing after it, so the stop
  // belongs to restoring and not to the scene itself.
  Player().Update(0.0f);
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Playing);
  Player().StopPlaying();
}

TEST_F(NarratorInEngine, RenameByVoiceStaysInTheSceneFolderAndRefusesTakenNames) {
  WriteNarrations({"top.vln", "sub/old.vln"});
  core->SetTorchMode(true);
  BuildBoth();
  // Characters that cannot stand in a file name are removed, not replaced. Dots go as well, so a
  // dictated name cannot bring its own extension.
  EXPECT_EQ(NarratorToolMenuHandler::SanitizeFileName("my:scene.take"), "myscenetake");
  EXPECT_EQ(NarratorToolMenuHandler::SanitizeFileName("a\\b/c:d*e?f\"g<h>i|j.k"), "abcdefghijk");
  Menu()->OnEvent(Action("narration_subfolder", "narration/sub"));
  Menu()->RefreshSceneList();
  VoicePrompt* prompt = core->GetVoicePrompt();
  ASSERT_NE(prompt, nullptr);

  // "..." is empty once cleaned and counts as no name, without a warning. "top" is refused
  // although that file lies in another folder, so names have to be unique across the library. The
  // successful case stands last because it takes old.vln away from the others.
  struct Case {
    const char* dictated;
    bool renamed;
    bool warned;
  } cases[] = {{"", false, false},
               {"...", false, false},
               {"top", false, true},
               {"my:scene.take", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictated);
    // Flags and warning text are cleared for each case, so what is checked afterwards comes from
    // this case alone.
    Player().SetAreMenusDirty({false, false});
    core->GetHUD()->ShowWarning("", 1);
    Menu()->OnEvent(Action("rename_narration", "old.vln"));
    ASSERT_TRUE(prompt->GetIsShownFlag());
    EXPECT_EQ(prompt->GetQuestion(), "Dictate new name:");
    EXPECT_FLOAT_EQ(prompt->GetSilenceLimit(), 2.0f);
    // With an empty text no transcription is sent at all, as when the user says nothing before
    // confirming.
    if (*c.dictated) prompt->OnTranscription(c.dictated);
    NarratorLog().clear();
    ChoosePromptOption(2);
    EXPECT_FALSE(prompt->GetIsShownFlag());
    EXPECT_EQ(fs::exists(ProgramData() / "narration/sub/myscenetake.vln"), c.renamed);
    EXPECT_EQ(fs::exists(ProgramData() / "narration/sub/old.vln"), !c.renamed);
    // The renamed file must stay beside the old one in "sub" and not land in the library's top
    // folder.
    EXPECT_FALSE(fs::exists(ProgramData() / "narration/myscenetake.vln"));
    EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(c.renamed, c.renamed));
    if (c.warned)
      EXPECT_EQ(core->GetHUD()->GetWarningText(),
                "A file named top<n>already exists in your library.");
  }
  Menu()->RefreshSceneList();
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[1].label, "myscenetake.vln");
  core->SetTorchMode(false);
}

// "trim_remaining" asks first: "Cancel" keeps the paused scene whole,
// "Cut" keeps it up to the pause point, in whole seconds.
TEST_F(NarratorInEngine, CuttingAtThePauseKeepsTheSceneUpToItOnlyWhenConfirmed) {
  NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "long", 10.0);
  BuildBoth();
  // Reads the file from disk on each call, so the checks see what was really saved and not what
  // the player holds in memory.
  auto duration = [] {
    return NarrationFileWriter::ReadFile("narration/long.vln", SB::Location::ProgramData)
        .narration.narrationDurationSeconds;
  };
  ASSERT_TRUE(Player().Play("long"));
  Player().Update(0.0f);
  // Paused at 4.5 s in a scene of 10 s: cancelling leaves 10, and cutting leaves 4, the pause
  // point without its fraction.
  ASSERT_TRUE(Player().Seek(4.5));
  ASSERT_TRUE(Player().PausePlaying());
  Menu()->OnEvent(Action("trim_remaining"));
  EXPECT_EQ(PromptText("promptTitle"), "Cut at paused time?");
  ChoosePromptOption(1);
  EXPECT_EQ(duration(), 10) << "cancelled";
  // Cancelling leaves the player paused at the same point, so the request can be repeated without
  // seeking again.
  Menu()->OnEvent(Action("trim_remaining"));
  ChoosePromptOption(2);
  EXPECT_EQ(duration(), 4);
}

// "record_video" films the highlighted scene only when it plays; stopping
// the scene while the video is being captured ends the video at once.
TEST_F(NarratorInEngine, RecordVideoFilmsAPlayingSceneAndStopEndsTheVideo) {
  NarrationTest::WriteLibraryNarration(core->GetNarrationLibrary(), "short", 20.0);
  BuildBoth();
  CaptureManager* capture = core->GetCaptureManager();
  ASSERT_NE(capture, nullptr);
  Menu()->OnEvent(Action("record_video"));
  EXPECT_FALSE(capture->HasReciever()) << "nothing highlighted";
  // This name is not in the library, so playing it fails. The capture manager must then be left
  // without a receiver, or a video would be waiting for a scene that does not run.
  Menu()->OnEvent(Action("selected_recording", "absent"));
  Menu()->OnEvent(Action("record_video"));
  EXPECT_FALSE(capture->HasReciever()) << "a scene that does not play";
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
  Menu()->OnEvent(Action("selected_recording", "short"));
  Menu()->OnEvent(Action("record_video"));
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Playing);
  ASSERT_TRUE(capture->HasReciever());
  // The shared pointer keeps the receiver alive past the stop, so its end time can still be read
  // after the manager may have let go of it.
  const std::shared_ptr<CaptureReciever> video = capture->GetCaptureReceiver();
  KeyFrameManager* frames = core->GetKeyFrameManager();
  // The engine frame's off-screen step starts the capture it was asked for.
  capture->DoOffScreenRender(driver->GetApp());
  ASSERT_TRUE(frames->GetIsCapturing());
  EXPECT_NE(video->GetEndTime(), 0.0) << "no end set while the scene plays";
  // One action serves for both recording and stopping, and the player's state decides which. An
  // end time of 0 lies before any frame, so the capture is over as soon as it is next looked at.
  Menu()->OnEvent(Action("recording_capture"));  // the stop button while playing
  EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
  EXPECT_EQ(video->GetEndTime(), 0.0) << "ends at the next frame";
}

TEST_F(NarratorInEngine, DeleteRemovesOnlyTheHighlightedKindAndTellsTheOtherHand) {
  WriteNarrations({"dual.vln", "dual.vla", "keep.vln"});
  Presentations({}, {});
  BuildBoth();
  // Lets both hands work off the rebuild that building the menus asked for, before the deletion is
  // watched.
  Frame();
  // A learning module highlighted: only the .vla goes.
  Menu()->OnEvent(Action("selected_learningModule", "dual"));
  // The event only opens the prompt; nothing is deleted until its second option is chosen. The
  // flags are cleared in between, so the marks seen afterwards come from the deletion.
  Menu()->OnEvent(Action("recording_delete_current"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete the selected scene?");
  Player().SetAreMenusDirty({false, false});
  ChoosePromptOption(2);
  EXPECT_FALSE(fs::exists(ProgramData() / "narration/dual.vla"));
  EXPECT_TRUE(fs::exists(ProgramData() / "narration/dual.vln"));
  EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "");
  // Both lists are rebuilt, the secondary hand's with them.
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(true, true));
  // A whole frame updates both hands, so the secondary hand's rows below show a list it rebuilt
  // itself.
  Frame();
  EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, false));
  std::vector<std::string> labels;
  for (const Row& row : Rows(false)) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Scenes", "dual.vln", "keep.vln", "Narrations"}));

  // A scene highlighted: its .vln goes; nothing highlighted: nothing.
  Menu()->OnEvent(Action("selected_recording", "dual"));
  // Called directly, which skips the prompt. The first call also clears the highlighted name, so
  // the second finds nothing selected and keep.vln stays.
  Menu()->DeleteSelectedScene();
  EXPECT_FALSE(fs::exists(ProgramData() / "narration/dual.vln"));
  Menu()->DeleteSelectedScene();
  EXPECT_TRUE(fs::exists(ProgramData() / "narration/keep.vln"));
  // A presentation highlighted deletes no scene of that stem.
  WriteNarrations({"talk.vln"});
  Menu()->OnEvent(Action("selected_presentation", "talk"));
  Menu()->DeleteSelectedScene();
  EXPECT_TRUE(fs::exists(ProgramData() / "narration/talk.vln"));
}

// ---- Recording ----

// How the frames of a recording come: every 11 ms, except every
// `lateEvery`-th one (never when 0), which comes `lateBy` late, as a loaded
// machine's frames do; and the stop, `stopAfter` after the last frame.
struct FramePace {
  int lateEvery;
  std::chrono::milliseconds lateBy;
  std::chrono::milliseconds stopAfter;
};

// Records about 3 s of wall time while speech plays into the microphone, at
// that pace; then checks that the exported track lasts the recorded time and
// carries the speech.
void RecordSpeechForThreeSeconds(NarratorInEngine& test, const FramePace& pace) {
  // The speech is synthesised on the spot. An ASSERT that fails in this function ends only the
  // function, which is the last thing the calling tests do.
  const fs::path speech = test.dir.Path() / "speech.wav";
  ASSERT_EQ(VelmoraTest::RunCommand("espeak-ng -w '" + speech.string() +
                                    "' 'The cell membrane divides the volume into two parts.' "
                                    "2>&1")
                .status,
            0);
  AudioScene* audio = test.core->GetAudioScene();
  NarrationPlayer& player = test.Player();
  // The scene listens for a second before the recording starts, as it does
  // every frame from the engine's start: the sound server's first samples
  // come late, not the recording's.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    audio->Update(0.01f);
  }
  const VelmoraTest::CommandResult playing = VelmoraTest::RunCommand(
      "paplay --device=narration '" + speech.string() + "' >/dev/null 2>&1 & echo $!");
  // The countdown passes in one step; the recording starts with it.
  test.Logic()->StartRecording();
  // The step is 0.01 s longer than the countdown, so a single update is sure to pass its end
  // whatever the rounding.
  player.Update(NarrationPlayer::kCountdownSeconds + 0.01f);
  ASSERT_EQ(player.GetState(), NarrationPlayer::Recording);
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  // The loop is bound to wall time and not to a number of frames, so late frames make for fewer
  // frames, not for a longer recording. Frames count from 1, so the first one is not late.
  for (int frame = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(3); ++frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(11));
    // With 20 and 250 ms, twenty frames take about 20 x 11 + 250 = 470 ms, which makes roughly two
    // late frames a second.
    if (pace.lateEvery > 0 && frame % pace.lateEvery == 0) std::this_thread::sleep_for(pace.lateBy);
    const auto now = std::chrono::steady_clock::now();
    // The measured time is passed on, not the nominal 11 ms, so a late frame reports its full
    // length to the scene and the player.
    const float dt = std::chrono::duration<float>(now - last).count();
    last = now;
    audio->Update(dt);
    player.Update(dt);
  }
  // The stop comes within a frame, its samples not yet taken by the scene.
  std::this_thread::sleep_for(pace.stopAfter);
  // Measured after the last pause and before the stop, so the expected length includes the time
  // since the last frame. With a stop 400 ms late, about 3.4 s are expected, and a track without
  // that tail would miss the 0.2 s tolerance.
  const double recorded =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Stopping and saving are separate steps; the recording gets its name in the library only
  // through the second.
  ASSERT_TRUE(player.StopRecording());
  ASSERT_TRUE(player.SaveRecording());
  const int pid = std::atoi(playing.output.c_str());
  // atoi gives 0 for unreadable output, and kill with 0 would signal the test's own process group.
  if (pid > 0) kill(pid, SIGTERM);
  const std::vector<std::string> names = player.GetRecordingNames();
  // The program data belongs to this test alone, so the one recording just saved is the only name.
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(player.ExportAudioTrack(names[0], test.dir.Path().string()));
  const fs::path track = test.dir.Path() / (names[0] + ".wav");
  ASSERT_TRUE(fs::exists(track));
  const VelmoraTest::CommandResult probe = VelmoraTest::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 '" +
      track.string() + "'");
  ASSERT_EQ(probe.status, 0) << probe.output;
  EXPECT_NEAR(std::atof(probe.output.c_str()), recorded, 0.2) << probe.output;
  // And the speech is in it, not silence.
  const VelmoraTest::CommandResult loud = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, wave, numpy as np; w = wave.open(sys.argv[1]); "
      "a = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2'); "
      "print(int(np.abs(a.astype(np.int32)).max()))\" '" +
      track.string() + "'");
  ASSERT_EQ(loud.status, 0) << loud.output;
  // The peak is taken from 16-bit samples, whose largest value is 32767. They are widened to 32
  // bits first, because the absolute value of -32768 does not fit in 16.
  EXPECT_GT(std::atoi(loud.output.c_str()), 1000) << "peak of the recorded track";
}

TEST_F(NarratorInEngine, ARecordedNarrationKeepsThreeSecondsOfTheMicrophone) {
  // GTEST_SKIP returns from the test body, so the recording is not attempted without a real input.
  if (!PulseEnvironment::s_running) GTEST_SKIP() << "no PulseAudio daemon (pulseaudio, pactl)";
  RecordSpeechForThreeSeconds(*this,
                              {0, std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
}

// Frames a quarter of a second late, about twice a second, and a stop that
// comes 0.4 s after the last frame: the microphone's samples wait for the
// frames, and those of the stop's frame still go in.
TEST_F(NarratorInEngine, ARecordedNarrationKeepsTheMicrophoneThroughLateFrames) {
  if (!PulseEnvironment::s_running) GTEST_SKIP() << "no PulseAudio daemon (pulseaudio, pactl)";
  RecordSpeechForThreeSeconds(*this,
                              {20, std::chrono::milliseconds(250), std::chrono::milliseconds(400)});
}

}  // namespace

// The drone director, voice recorder and exercise creator tools in a running
// engine (Xvfb): the real tool chain with scripted controllers, the core's
// studio camera, teleprompter, audio recorder and learning-module recorder,
// with program data and the Music folder in folders of the test's own. The
// voice notes come from the PulseAudio null sink of this program's sound
// server (NarratorToolTest.cpp starts it).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/LearningModules/ExerciseRecorder.h"
#include "Foundation/LearningModules/IExercise.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/Teleprompter.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorTool.h"
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderTool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

// Drives each tool through controller presses, radial button callbacks and menu actions, then
// reads back the core's objects, the menu widgets, the vertices drawn this frame and the files
// written. One base fixture redirects the user folders, captures the log and finds widgets by
// name; a derived fixture for each tool adds access to its logic, its menu handler or both. Both
// hands share the core's camera and recorders. Many menu changes travel through a pair of dirty
// flags, primary hand first, which the handlers consume at their next update, so tests call
// Frame() between acting and reading.
constexpr int kSelect = static_cast<int>(RadialMenuButtonEvent::Select);
constexpr int kExit = static_cast<int>(RadialMenuButtonEvent::Exit);
constexpr int kHover = static_cast<int>(RadialMenuButtonEvent::Hover);

// The logging hook is a plain function pointer with no place for state, so the captured lines live
// in a static that outlasts each test. SetUp clears it.
std::vector<std::string>& StudioLog() {
  static std::vector<std::string> lines;
  return lines;
}
void StudioLogSink(const char* format, va_list args) {
  // Longer messages are cut to 1023 characters, so a searched phrase has to lie within that
  // length.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  StudioLog().emplace_back(text);
}
// Counts matching lines, not occurrences: a line holding the phrase twice adds one.
size_t StudioLines(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : StudioLog())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

std::string StudioScene(const std::string& tool) {
  return tool == "DroneDirector" ? "DroneDirectorToolScene" : "DefaultToolScene";
}

// Program data, settings and the user folders of the test's own: the
// teleprompter's script library starts empty and voice notes go to a
// Music folder named in user-dirs.dirs.
class StudioInEngine : public ToolsInEngine {
 public:
  std::string Document() const override {
    return ToolsDocument({ToolName(), SecondTool()}, &StudioScene);
  }
  // The voice recorder fixture overrides this, so that the tools document names two different
  // tools there as well.
  virtual const char* SecondTool() const { return "VoiceRecorder"; }
  // The environment has to be in place before the base fixture starts the engine, and the log hook
  // can go in only afterwards. Derived fixtures call this first and then test the driver
  // themselves.
  void SetUp() override {
    for (size_t i = 0; i < kFolders.size(); ++i) {
      const char* value = std::getenv(kFolders[i]);
      // An unset variable is kept apart from one set to an empty text, so TearDown can unset the
      // former and write back the latter.
      m_savedFolders[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // The settings (config.xml) live in the data folder.
    setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
    // The file below needs its folder to exist. The Music folder itself is deliberately not made
    // here: a test checks that it is absent until a note is recorded.
    fs::create_directories(dir.Path() / "config");
    VelmoraTest::WriteFileBytes(dir.Path() / "config" / "user-dirs.dirs",
                                "XDG_MUSIC_DIR=\"" + MusicFolder().string() + "\"\n");
    ToolsInEngine::SetUp();
    // Without a driver there is no engine to work with, so the log function stays as it was.
    // TearDown tests the same pointer and then leaves the log alone.
    if (!driver) return;
    // The old function has to be read before the sink replaces it, or TearDown would have nothing
    // to put back.
    previousLog = GetLoggingFunc();
    SetLoggingFunc(&StudioLogSink);
    StudioLog().clear();
  }
  // The order matters: a running recording is ended and the menus are released while the engine
  // still exists, then the base takes the engine down, and the folder variables come back last so
  // that code running in the base's teardown still sees the test's folders.
  void TearDown() override {
    if (driver) {
      SetLoggingFunc(previousLog);
      // A test that stops at a failed assertion can leave a note open; state 1 is recording, and
      // closing the encoder ends it.
      if (AudioRecorder* recorder = core->GetAudioRecorder())
        if (recorder->GetRecordingState() == 1) recorder->FreeEncoder();
      // A menu the menu machine attached belongs to its widget tree.
      if (m_menuAttached)
        if (MenuStateMachine* menus = core->GetMenuStateMachine()) menus->SetToolchain(nullptr);
      for (bool primary : {true, false}) {
        ToolMenuHandler* handler = toolchain ? HandTool(primary)->GetMenuHandler() : nullptr;
        // ShowToolMenu attaches the primary hand's menu only. That one is released with the tree
        // it was attached to and a delete here would free it twice, while the secondary hand's
        // menu is still this fixture's to delete.
        if (m_menuAttached && primary) continue;
        if (!handler || !handler->m_menu) continue;
        // Listeners are taken out before the delete so that no event can reach a freed menu, and
        // the pointer is cleared afterwards because the handler lives on until the base's
        // teardown.
        handler->m_menu->UnregisterListeners();
        delete handler->m_menu;
        handler->m_menu = nullptr;
      }
    }
    ToolsInEngine::TearDown();
    for (size_t i = 0; i < kFolders.size(); ++i) {
      if (m_savedFolders[i])
        setenv(kFolders[i], m_savedFolders[i]->c_str(), 1);
      else
        unsetenv(kFolders[i]);
    }
  }

  fs::path MusicFolder() const { return dir.Path() / "Music"; }
  // Null both when the hand's menu has not been built and when it has no widget of that name. The
  // readers below turn null into a value a test can compare, but a caller that dereferences the
  // result needs the menu built first.
  GUIWidget* Widget(const char* name, bool primary = true) const {
    ToolMenuHandler* handler = HandTool(primary)->GetMenuHandler();
    return handler && handler->m_menu ? handler->m_menu->FindChild(name) : nullptr;
  }
  // A missing or differently typed widget gives a marker text, so it cannot pass for a label that
  // is present but empty.
  std::string Text(const char* name, bool primary = true) const {
    auto* label = dynamic_cast<Label*>(Widget(name, primary));
    return label ? label->GetText() : "<missing>";
  }
  // False also stands for a missing button. A test expecting false therefore gains from expecting
  // true on the same widget in another state, as the recorder test does.
  bool Active(const char* name, bool primary = true) const {
    auto* button = dynamic_cast<Button*>(Widget(name, primary));
    return button && button->IsInteractive();
  }
  bool Checked(const char* name, bool primary = true) const {
    auto* box = dynamic_cast<Button*>(Widget(name, primary));
    return box && box->GetChecked();
  }
  // One entry of a scroll list as the tests see it. A top of -1 means that the row has no top
  // anchor given in points, which no expected row offset (0, 85, 170) can be confused with.
  struct Row {
    std::string label, argument;
    float top = -1.0f;
    glm::vec4 colour{0.0f};
  };
  // Gives one entry for every child in list order, even when its label or button is missing, so
  // the size is the true number of rows. A missing list gives none.
  std::vector<Row> Rows(const char* list, bool primary = true) const {
    std::vector<Row> rows;
    GUIWidget* window = Widget(list, primary);
    if (!window) return rows;
    for (GUIWidget* child : window->GetChildren()) {
      Row row;
      if (auto* label = dynamic_cast<Label*>(child->FindChild("ButtonLabel")))
        row.label = label->GetText();
      if (auto* button = dynamic_cast<Button*>(child->FindChild("Button"))) {
        row.argument = button->GetArgument();
        row.colour = button->GetRenderProxy().GetColor();
      }
      // Only an anchor that is both a top and in points counts; heights and other units are passed
      // over. With several such terms the last one wins.
      for (const AnchorTerm& term : child->GetAnchors())
        if (term.kind == AnchorTerm::TOP && term.unit == AnchorTerm::PT) row.top = term.value;
      rows.push_back(row);
    }
    return rows;
  }
  // The fallback is far from real values, because an empty list has a negative length of its own,
  // -30.
  float ScrollLength(const char* list, bool primary = true) const {
    auto* window = dynamic_cast<ScrollWindow*>(Widget(list, primary));
    return window ? window->GetScrollingLength() : -12345.0f;
  }
  RadialMenuComponent* Radial(bool primary = true) const {
    return HandTool(primary)->GetRadialMenu();
  }
  // A colour variable as a render proxy stores it (linear).
  static glm::vec4 Stored(const char* variable) {
    const glm::vec4 c = GUILoader::GetInstance().GetColorVariable(variable);
    // Colour channels are raised to the power 2.2 and alpha is left alone: a channel of 0.5
    // becomes about 0.218. Comparing a proxy's colour with the unconverted variable would fail for
    // anything but 0 and 1.
    return glm::vec4(std::pow(c.r, 2.2f), std::pow(c.g, 2.2f), std::pow(c.b, 2.2f), c.a);
  }
  static bool SameColour(const glm::vec4& a, const glm::vec4& b) {
    // The distance covers alpha too, so two equal hues of different opacity are different colours
    // here.
    return glm::distance(a, b) < 1e-4f;
  }
  static const SB::Texture* Texture(const char* name) {
    return SB::TextureManager::GetInstance().GetTexture(name, true).get();
  }

  // The primary hand's tool menu as the menu system shows it: attached by
  // the menu machine, laid out and drawn into the hand's menu view, written
  // to the working folder as `png`. The rows of `list` go down the list,
  // and with `apart` none reaches into the next.
  VelmoraTest::Image ShowToolMenu(const char* png, const char* list, size_t rows,
                                  bool apart = true) {
    VelmoraTest::Image image;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    // The early returns hand back the image as constructed, which is why each caller asserts a
    // width above zero before looking at pixels.
    if (!menus) return image;
    // The menu machine gets the chain first and the tool second. Attaching this way is what
    // creates the handler's menu, so it replaces the BuildMenu call of the other tests.
    menus->SetToolchain(toolchain);
    menus->SetTool(true, ToolName());
    if (!HandTool(true)->GetMenuHandler()->m_menu) return image;
    // Set only once a menu exists: from here on TearDown leaves the primary menu to the menu
    // machine.
    m_menuAttached = true;
    Frame();
    Frame();
    // View 4 is the one drawn into and its frame buffer is the one read back below, so the two
    // numbers have to stay the same.
    core->GetVirtualDisplay()->SetViewVisible(4, true);
    menus->SetIsMenuOpen(true, false);
    // The tick and the pre-render pass come before the rectangles are read, since these are the
    // positions the rows got when the menu was laid out and drawn.
    menus->OnTick(0.016f);
    menus->OnUIPreRender();
    std::vector<Rect> placed;
    if (GUIWidget* window = Widget(list))
      window->ForEachChild([&](GUIWidget* row) { placed.push_back(row->GetRect()); });
    EXPECT_EQ(placed.size(), rows) << list;
    // Starts at the second row, so lists of none or one pass. Vertical coordinates grow upwards
    // here: each row's top has to be below the one before it.
    for (size_t k = 1; k < placed.size(); ++k) {
      const float height = placed[0].top - placed[0].bottom;
      EXPECT_GT(height, 0.0f);
      EXPECT_LT(placed[k].top, placed[k - 1].top) << k;
      // The small allowance lets rows touch: rounding can put a row's top a hair above the bottom
      // of its neighbour.
      if (apart) EXPECT_LE(placed[k].top, placed[k - 1].bottom + 1e-4f) << k;
    }
    SB::FBO* view = core->GetVirtualDisplay()->GetFrameBuffer(4);
    if (!view) return image;
    int width = 0, height = 0;
    view->GetSize(width, height);
    image = ReadScreen(view, width, height);
    // Written before the caller checks any pixel, so the picture is on disk when a colour count
    // fails.
    VelmoraTest::WritePNG(png, image);
    menus->SetIsMenuOpen(false, false);
    return image;
  }
  // Pixels of the picture near that colour variable.
  static int CountColour(const VelmoraTest::Image& image, const char* variable) {
    // The picture is compared with the variable's plain value scaled to 0 to 255, not with the
    // linear form that Stored gives.
    const glm::vec4 c = GUILoader::GetInstance().GetColorVariable(variable) * 255.0f;
    int n = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const uint8_t* p = image.At(x, y);
        // Each channel may differ by up to 9 and alpha is not looked at. A variable of 0.5 becomes
        // 127 and accepts pixel values 118 to 136.
        if (std::abs(p[0] - int(c.r)) < 10 && std::abs(p[1] - int(c.g)) < 10 &&
            std::abs(p[2] - int(c.b)) < 10)
          ++n;
      }
    return n;
  }

  LogFunc previousLog = nullptr;
  // Decides who releases the primary menu: the menu machine when true, TearDown when false.
  bool m_menuAttached = false;
  // Index i here and in the saved values is the same variable, so the array size and the order of
  // both must stay in step.
  static constexpr std::array<const char*, 3> kFolders = {"XDG_DATA_HOME", "XDG_STATE_HOME",
                                                          "XDG_CONFIG_HOME"};
  std::array<std::optional<std::string>, 3> m_savedFolders;
};

// ---- Drone director ----

class DroneDirectorInEngine : public StudioInEngine {
 public:
  const char* ToolName() const override { return "DroneDirector"; }
  void SetUp() override {
    StudioInEngine::SetUp();
    if (!driver) return;
    ASSERT_NE(Drone(), nullptr);
    ASSERT_NE(Prompter(), nullptr);
    // A known start: the focus labels begin at user, and a dirty flag seen later must have been
    // set by the test's own action.
    Drone()->SetFocusMode(0);
    Drone()->SetAreMenusDirty({false, false});
    // Upright and level, a metre and a half up, pointing along tracking -z.
    for (const TestControllerPtr& hand : {right, left}) {
      hand->SetPosition(glm::vec3(0.0f, 1.5f, 0.0f));
      hand->SetOrientation(glm::mat4(1.0f));
    }
  }
  // Null when that hand's tool has no such component; the tests use the result without a check.
  DroneDirectorToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<DroneDirectorToolLogic>();
  }
  DroneDirectorToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<DroneDirectorToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  DroneCamera* Drone() const { return core->GetDroneCamera(); }
  Teleprompter* Prompter() const { return core->GetTeleprompter(); }
  // Holds a stick button highlighted for `seconds`: its hover callback runs
  // before each update, as the open radial menu runs it.
  std::vector<float> HoldStickButton(int direction, float seconds, float dt) {
    // The callback is fetched once, before the loop. A button without a hover callback would just
    // let time pass, which the length checks after the call would show.
    const RadialMenuComponent::Callback hover = Radial()->GetButtonCallback(direction, kHover);
    std::vector<float> pulses;
    float t = 0.0f;
    // Adding a half rounds to the nearest count instead of cutting off: 17.9 seconds at 1/90 is
    // 1611 updates, and 2.0 seconds at 0.25 is 8.
    const int frames = static_cast<int>(seconds / dt + 0.5f);
    for (int i = 0; i < frames; ++i) {
      if (hover) hover();
      const size_t before = right->pulses.size();
      Frame(dt);
      t += dt;
      // Records the time at the end of the update, once for each update that pulsed, however many
      // pulses it sent. Exact pulse counts are read from the controller instead.
      if (right->pulses.size() > before) pulses.push_back(t);
    }
    return pulses;
  }
  // Finds the stick among all glow cylinders of the frame by its colour (5, 5, 5) and its radius.
  // It counts indices, two for one drawn stick, so 2 means drawn and 0 means not drawn.
  size_t StickVertices() const {
    size_t n = 0;
    for (uint32_t index : Renderer().GetGlowCylinderIndices()) {
      const GeometryVertex& v = Renderer().GetVertices()[index];
      if (v.color[0] == 5 && v.color[1] == 5 && v.color[2] == 5 &&
          std::abs(v.size - DroneDirectorToolLogic::kStickRadius) < 1e-6f)
        ++n;
    }
    return n;
  }
  // Reads the transform from the world state that the session shares, which is separate from the
  // camera's own: the two agree only after the tool has written the record.
  glm::mat4 SharedDroneTransform() const {
    return core->GetWorldState()->GetRecordValue<glm::mat4>(
        StateSync::RecordOffset::DroneCameraTransform);
  }
};

TEST_F(DroneDirectorInEngine, TheRadialMenuCarriesTheFourButtonsWithTheirIconsAndKinds) {
  RadialMenuComponent* radial = Radial();
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->GetButtonLabel(3), "Turn Studio Camera Off");
  EXPECT_EQ(radial->GetButtonLabel(2), "Focus On Data");
  EXPECT_EQ(radial->GetButtonLabel(0), "Extend Selfie Stick");
  EXPECT_EQ(radial->GetButtonLabel(1), "Shorten Selfie Stick");
  // Camera and focus act once on a press, so they answer to Select only. A hover callback would
  // fire them over and over while the button is merely highlighted.
  for (int direction : {2, 3}) {
    EXPECT_TRUE(radial->GetButtonCallback(direction, kSelect)) << direction;
    EXPECT_FALSE(radial->GetButtonCallback(direction, kHover)) << direction;
  }
  // The stick buttons work while highlighted: Hover sets the stick moving, and Exit or Select
  // stops it. If one of the three were missing the stick could not start or would not stop.
  for (int direction : {0, 1})
    for (int kind : {kExit, kSelect, kHover})
      EXPECT_TRUE(radial->GetButtonCallback(direction, kind)) << direction << " " << kind;
  // Both icons of each switching button are checked, including the one not shown at the start.
  for (const char* icon :
       {"Drone_CameraON.pvr", "Drone_CameraOFF.pvr", "Drone_FocusUSER.pvr", "Drone_FocusDATA.pvr",
        "Drone_SelfieStickUP.pvr", "Drone_SelfieStickDOWN.pvr"}) {
    const SB::Texture* texture = Texture(icon);
    ASSERT_NE(texture, nullptr) << icon;
    EXPECT_EQ(texture->GetWidth(), 32) << icon;
  }

  // The camera button toggles the camera and names what it will do next.
  ASSERT_FALSE(Drone()->GetIsDroneEnabled());
  radial->GetButtonCallback(3, kSelect)();
  EXPECT_TRUE(Drone()->GetIsDroneEnabled());
  EXPECT_EQ(radial->GetButtonLabel(3), "Turn Studio Camera Off");
  radial->GetButtonCallback(3, kSelect)();
  EXPECT_FALSE(Drone()->GetIsDroneEnabled());
  EXPECT_EQ(radial->GetButtonLabel(3), "Turn Studio Camera On");

  // The focus button swaps the focus and flags both menus.
  radial->GetButtonCallback(2, kSelect)();
  EXPECT_EQ(Drone()->GetFocusMode(), 1);
  EXPECT_EQ(radial->GetButtonLabel(2), "Focus On User");
  EXPECT_EQ(Drone()->GetAreMenusDirty(), std::make_pair(true, true));
  radial->GetButtonCallback(2, kSelect)();
  EXPECT_EQ(Drone()->GetFocusMode(), 0);
  EXPECT_EQ(radial->GetButtonLabel(2), "Focus On Data");
}

// The stick grows by 0.5 a second, so going from 1 to 10 takes 9 / 0.5 = 18 seconds. The hold
// stops just short of that, at 1 + 0.5 * 17.9 = 9.95.
TEST_F(DroneDirectorInEngine, HoldingExtendTakesTheStickFromOneToTenInEighteenSeconds) {
  const float dt = 1.0f / 90.0f;
  ASSERT_FLOAT_EQ(Logic()->GetStickLength(), 1.0f);
  std::vector<float> pulses = HoldStickButton(0, 17.9f, dt);
  EXPECT_LT(Logic()->GetStickLength(), 10.0f);
  EXPECT_NEAR(Logic()->GetStickLength(), 1.0f + 0.5f * 17.9f, 0.01f);
  // With pulses at least an eighth of a second apart and updates of 1/90, a gap is 12 updates or
  // more, because 11 last only 0.122 seconds. That leaves room for about 134 pulses in 1611
  // updates, so more than 100 shows a steady rhythm.
  ASSERT_GT(pulses.size(), 100u);
  for (size_t i = 1; i < pulses.size(); ++i)
    EXPECT_GE(pulses[i] - pulses[i - 1], 0.125f - 1e-4f) << "pulse " << i;
  for (const auto& [amount, axis] : right->pulses) EXPECT_FLOAT_EQ(amount, 2.0f);

  // Past the bound: a pulse on every update and no more growth than one step.
  HoldStickButton(0, 0.3f, dt);
  const float longest = Logic()->GetStickLength();
  EXPECT_GT(longest, 10.0f);
  EXPECT_LE(longest, 10.0f + 0.5f * dt + 1e-3f);
  const size_t before = right->pulses.size();
  // Ten more updates give exactly ten pulses: at the bound the eighth-second spacing no longer
  // applies, and the hand feels a continuous buzz while the length stands still.
  HoldStickButton(0, 10.0f * dt, dt);
  EXPECT_EQ(right->pulses.size() - before, 10u);
  EXPECT_FLOAT_EQ(Logic()->GetStickLength(), longest);

  // Leaving the button stops the stick and its pulses.
  Radial()->GetButtonCallback(0, kExit)();
  EXPECT_FALSE(Logic()->GetIsExtending());
  const size_t stopped = right->pulses.size();
  // One more update without the hover callback shows that leaving the button cleared the state for
  // good and did not only skip a pulse.
  Frame(dt);
  EXPECT_EQ(right->pulses.size(), stopped);
}

TEST_F(DroneDirectorInEngine, ShorteningStopsAtTheFirstUpdateBelowATenthAndWinsOverExtending) {
  // A quarter second makes each step 0.125, which floats hold exactly, so eight steps land on zero
  // without drift. After seven the stick is 0.125, still above a tenth, and the eighth is
  // therefore taken in full.
  const float dt = 0.25f;
  // Both highlighted (the menu reports hover for either): shrinking wins.
  Radial()->GetButtonCallback(0, kHover)();
  HoldStickButton(1, 2.0f, dt);
  EXPECT_NEAR(Logic()->GetStickLength(), 0.0f, 1e-5f);
  // 1.0 - 8 steps of 0.125 = 0.0: the last step passes below 0.1 and the
  // length stays there.
  HoldStickButton(1, 1.0f, dt);
  EXPECT_NEAR(Logic()->GetStickLength(), 0.0f, 1e-5f);
  // Select on one stick button clears both directions, including the extending that the first
  // hover left on.
  Radial()->GetButtonCallback(1, kSelect)();
  EXPECT_FALSE(Logic()->GetIsShortening());
  EXPECT_FALSE(Logic()->GetIsExtending());
}

TEST_F(DroneDirectorInEngine, TheTriggerPlacesTheStudioCameraAtTheTipAndTellsTheSession) {
  // A zero matrix serves as the mark for nothing shared: a real camera transform has a 1 in its
  // last element and can never equal it.
  core->GetWorldState()->SetRecordValue(StateSync::RecordOffset::DroneCameraTransform,
                                        glm::mat4(0.0f));
  const glm::vec3 before = Drone()->GetDronePosition();
  ASSERT_TRUE(Press(right, kTrigger));
  EXPECT_TRUE(Logic()->GetIsPlacing());
  EXPECT_TRUE(Drone()->GetAreMenusDirty().first && Drone()->GetAreMenusDirty().second);
  // The stick is drawn while placing, and the camera follows the tip.
  Frame();
  EXPECT_EQ(StickVertices(), 2u);
  const glm::vec3 tip = Logic()->GetStickTip(right);
  // The tip lies the stick's length of 1.0 plus 0.07 in front of the hand along tracking -z. That
  // point is taken to world space first, and the camera's 0.05 along z is added afterwards, in
  // world units.
  const glm::vec3 expected =
      world->TransformPoint(glm::vec3(0.0f, 1.5f, -(1.0f + 0.07f))) + glm::vec3(0, 0, 0.05f);
  EXPECT_NEAR(glm::distance(tip + glm::vec3(0, 0, 0.05f), expected), 0.0f, 1e-4f);
  EXPECT_NEAR(glm::distance(Drone()->GetDronePosition(), expected), 0.0f, 1e-4f);
  // Makes sure that the camera really travelled; the check before it would also pass if it had
  // been standing there already.
  EXPECT_GT(glm::distance(before, expected), 0.1f);
  // Nothing shared while the camera moves; the release tells its place.
  EXPECT_EQ(SharedDroneTransform(), glm::mat4(0.0f));
  // The hand moves with no frame before the release, so the final place can only come from the
  // release itself. A release that merely shared the last frame's place would be half a metre off.
  right->SetPosition(glm::vec3(0.5f, 1.5f, 0.0f));
  Drone()->SetAreMenusDirty({false, false});
  ASSERT_TRUE(Release(right, kTrigger));
  EXPECT_FALSE(Logic()->GetIsPlacing());
  const glm::vec3 released =
      world->TransformPoint(glm::vec3(0.5f, 1.5f, -1.07f)) + glm::vec3(0, 0, 0.05f);
  EXPECT_NEAR(glm::distance(Drone()->GetDronePosition(), released), 0.0f, 1e-4f);
  // Compared exactly: the record has to be the camera's own matrix, not one worked out a second
  // time.
  EXPECT_EQ(SharedDroneTransform(), Drone()->GetTransform());
  EXPECT_EQ(Drone()->GetAreMenusDirty(), std::make_pair(true, true));
  EXPECT_EQ(Radial()->GetButtonLabel(3), "Turn Studio Camera Off");
  // Not placing and no radial view: no stick.
  Frame();
  EXPECT_EQ(StickVertices(), 0u);
  // Other buttons are not this tool's.
  EXPECT_FALSE(Logic()->OnButtonPress(right, left, kGrip));
  EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, kGrip));
}

TEST_F(DroneDirectorInEngine, TriggerAndGripPlaceTheTeleprompterAndSendNothing) {
  core->GetWorldState()->SetRecordValue(StateSync::RecordOffset::DroneCameraTransform,
                                        glm::mat4(0.0f));
  // Hidden first, so that being visible after the press can only be the trigger's doing.
  Prompter()->SetVisible(false);
  const glm::vec3 camera = Drone()->GetDronePosition();
  // The grip goes down before the trigger and comes up after it, so it is held at both trigger
  // events. That is what turns the placing from the camera to the teleprompter.
  Press(right, kGrip);
  ASSERT_TRUE(Press(right, kTrigger));
  EXPECT_TRUE(Prompter()->GetVisible());
  Frame();
  right->SetPosition(glm::vec3(-0.5f, 1.2f, 0.3f));
  ASSERT_TRUE(Release(right, kTrigger));
  const glm::vec3 expected =
      world->TransformPoint(glm::vec3(-0.5f, 1.2f, 0.3f - 1.07f)) + glm::vec3(0, 0, 0.05f);
  EXPECT_NEAR(glm::distance(Prompter()->GetPosition(), expected), 0.0f, 1e-4f);
  // No tolerance is needed: a camera that was never touched keeps exactly the same numbers, and
  // its shared record keeps the zero mark.
  EXPECT_EQ(Drone()->GetDronePosition(), camera);
  EXPECT_EQ(SharedDroneTransform(), glm::mat4(0.0f));
  Release(right, kGrip);
}

TEST_F(DroneDirectorInEngine, WithTheRadialViewShownTheTriggerPlacesButAsksForNothing) {
  VirtualDisplay* display = core->GetVirtualDisplay();
  ASSERT_NE(display, nullptr);
  Prompter()->SetVisible(false);
  display->SetViewVisible(11, true);
  // The radial menu takes the trigger in the chain while its view shows;
  // the logic's own answer is what is checked here.
  right->states[kGrip] = 3;
  right->states[kTrigger] = 3;
  ASSERT_TRUE(Logic()->OnButtonPress(right, left, kTrigger));
  EXPECT_TRUE(Logic()->GetIsPlacing());
  // Grip and trigger together would normally bring up the teleprompter and flag the menus. With
  // the radial view showing neither happens, yet placing itself has begun.
  EXPECT_FALSE(Prompter()->GetVisible());
  EXPECT_EQ(Drone()->GetAreMenusDirty(), std::make_pair(false, false));
  ASSERT_TRUE(Logic()->OnButtonUnpress(right, left, kTrigger));
  right->states[kGrip] = 0;
  right->states[kTrigger] = 0;
  // The visible radial view shows the stick without placing.
  Renderer().Clear(false);
  Logic()->Update(0.01f);
  EXPECT_EQ(StickVertices(), 2u);
  // Hidden again before the press below, which goes through the chain and would otherwise end at
  // the radial menu.
  display->SetViewVisible(11, false);
  // A trigger let go without its release event ends placing at the update.
  Press(right, kTrigger);
  right->states[kTrigger] = 0;
  Frame();
  EXPECT_FALSE(Logic()->GetIsPlacing());
}

TEST_F(DroneDirectorInEngine, PointingAtAnOpenMenuOrCapturingKeyFramesDoesNothing) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  VirtualDisplay* display = core->GetVirtualDisplay();
  ASSERT_TRUE(menus && display);
  menus->SetIsMenuOpen(true);
  bool aimed = false;
  // Tries hand positions on a grid 0.05 apart, 0.5 behind the tracking origin, until a ray meets a
  // panel. Both loops test the flag, so the hand stays at the position that hit.
  for (float x = -0.5f; x <= 0.5f && !aimed; x += 0.05f)
    for (float y = 0.5f; y <= 2.0f && !aimed; y += 0.05f) {
      right->SetPosition(glm::vec3(x, y, 0.5f));
      aimed = display->GetIntersection(right, true).distance > 0.0f;
    }
  // The menu is closed before the skip as well, because the skip leaves the test at once.
  if (!aimed) {
    menus->SetIsMenuOpen(false);
    GTEST_SKIP() << "no menu panel under any tried ray";
  }
  Press(right, kTrigger);
  const glm::vec3 camera = Drone()->GetDronePosition();
  // Ten updates of 0.1 seconds would lengthen the stick to 1.5 if the tool were listening. The
  // trigger is down at the same time, so a moved camera would show up as well.
  HoldStickButton(0, 1.0f, 0.1f);
  EXPECT_FLOAT_EQ(Logic()->GetStickLength(), 1.0f);
  EXPECT_TRUE(right->pulses.empty());
  EXPECT_EQ(StickVertices(), 0u);
  EXPECT_EQ(Drone()->GetDronePosition(), camera);
  menus->SetIsMenuOpen(false);

  // A key-frame video being made: the same.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  HoldStickButton(0, 1.0f, 0.1f);
  core->GetKeyFrameManager()->SetIsCapturing(false);
  EXPECT_FLOAT_EQ(Logic()->GetStickLength(), 1.0f);
  EXPECT_EQ(StickVertices(), 0u);
  EXPECT_EQ(Drone()->GetDronePosition(), camera);
  // Then it goes on again.
  HoldStickButton(0, 1.0f, 0.1f);
  EXPECT_NEAR(Logic()->GetStickLength(), 1.5f, 1e-4f);
  Release(right, kTrigger);
}

// ---- Drone director menu ----

TEST_F(DroneDirectorInEngine, TheScriptListHasOneRowPer85PointsAndTheLastIsChosenFirst) {
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  Frame();
  EXPECT_TRUE(Rows("scripts_scrollwindow").empty());
  // The list length is 85 for each row less 30, so an empty list gives -30 and three rows give 3 *
  // 85 - 30 = 225.
  EXPECT_FLOAT_EQ(ScrollLength("scripts_scrollwindow"), -30.0f);
  ASSERT_NE(Widget("default_text"), nullptr);
  EXPECT_TRUE(Widget("default_text")->IsVisible());

  TeleprompterScriptLibrary* library = core->GetTeleprompterScriptLibrary();
  ASSERT_NE(library, nullptr);
  for (const char* name : {"opening", "middle", "closing"})
    ASSERT_TRUE(library->CreateScript(name, (std::string("Text of ") + name).c_str()));
  // With no script set in the teleprompter the menu has nothing to follow and falls back on the
  // last row.
  Prompter()->SetScript("");
  // The primary flag alone is enough, since only that hand's menu was built. Without it the
  // handler would not read the library again.
  Drone()->SetAreMenusDirty({true, false});
  Frame();
  const std::vector<Row> rows = Rows("scripts_scrollwindow");
  ASSERT_EQ(rows.size(), 3u);
  const glm::vec4 background = Stored("Background");
  const char* names[] = {"opening", "middle", "closing"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].label, names[i]);
    EXPECT_EQ(rows[i].argument, names[i]);
    EXPECT_FLOAT_EQ(rows[i].top, 85.0f * static_cast<float>(i));
    // The background colour marks the chosen row, so exactly one row, the third, may have it.
    EXPECT_EQ(SameColour(rows[i].colour, background), i == 2) << names[i];
  }
  EXPECT_FLOAT_EQ(ScrollLength("scripts_scrollwindow"), 225.0f);
  auto* list = dynamic_cast<ScrollWindow*>(Widget("scripts_scrollwindow"));
  EXPECT_FLOAT_EQ(list->GetSnapInterval(), 75.0f);
  EXPECT_FALSE(Widget("default_text")->IsVisible());
  EXPECT_EQ(Menu()->GetSelectedScript(), "closing");
  EXPECT_EQ(Prompter()->GetScriptName(), "") << "the teleprompter is not told";

  // Picking one tells the teleprompter and moves the highlight.
  Menu()->OnEvent(Action("selected_script", "middle"));
  EXPECT_EQ(Prompter()->GetScriptName(), "middle");
  // The action stores the choice at once, but the rows get their colours when the handler next
  // updates.
  Frame();
  const std::vector<Row> picked = Rows("scripts_scrollwindow");
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_TRUE(SameColour(picked[1].colour, background));
  EXPECT_FALSE(SameColour(picked[2].colour, background));
}

TEST_F(DroneDirectorInEngine, TheMenuShowsItsScriptsInTheHandsMenuView) {
  // The scripts exist before the menu is attached, so they have to appear in it without a script
  // being picked or a flag set by the test.
  TeleprompterScriptLibrary* library = core->GetTeleprompterScriptLibrary();
  for (const char* name : {"opening", "middle", "closing"})
    ASSERT_TRUE(library->CreateScript(name, "Text"));
  const VelmoraTest::Image image =
      ShowToolMenu("drone_director_menu.png", "scripts_scrollwindow", 3);
  ASSERT_GT(image.width, 0);
  // The chosen script's row and the other rows' buttons are drawn.
  EXPECT_GT(CountColour(image, "Accent"), 500) << "buttons";
  EXPECT_FALSE(Widget("default_text")->IsVisible());
}

TEST_F(DroneDirectorInEngine, TheSettingsShowAsTheyAreStoredAndTheFontStaysInItsList) {
  // The six names have indices 0 to 5 and a higher index is a smaller font. Showing a stored 9
  // must not read past the table: it counts as 5.
  ConfigManager::SetIntVariable("teleprompterFontSize", 9);
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  EXPECT_EQ(Text("label_font_name"), "Smallest") << "a stored 9 shows clamped";

  Menu()->OnEvent(Action("scrollSpeed", "", false, 0.5f));
  EXPECT_EQ(Text("scrollSpeedValue"), "50%");
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("scrollSpeed"), 0.5f);
  EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(Widget("scrollSpeedSlider"))->GetValue(), 0.5f);
  // The action is spelled in lower case and the setting it writes has a capital S, so the two
  // names cannot be swapped.
  Menu()->OnEvent(Action("mirrorsize", "", false, 1.25f));
  EXPECT_EQ(Text("mirrorSizeValue"), "1.25");
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mirrorSize"), 1.25f);

  // Smaller from a stored 9 lands on the last name; bigger steps down to
  // the first and stays there.
  struct Step {
    const char* action;
    int index;
  } steps[] = {{"font_smaller", 5}, {"font_smaller", 5}, {"font_bigger", 4},
               {"font_bigger", 3},  {"font_bigger", 2},  {"font_bigger", 1},
               {"font_bigger", 0},  {"font_bigger", 0},  {"font_smaller", 1}};
  for (const Step& step : steps) {
    Menu()->OnEvent(Action(step.action));
    EXPECT_EQ(ConfigManager::GetIntVariable("teleprompterFontSize"), step.index) << step.action;
    EXPECT_EQ(Text("label_font_name"), DroneDirectorToolMenuHandler::kFontSizeNames[step.index]);
  }

  Menu()->OnEvent(Action("singleScript", "", true));
  EXPECT_TRUE(Prompter()->GetSingleScript());
  EXPECT_TRUE(ConfigManager::GetBoolVariable("SingleScript"));
  Menu()->OnEvent(Action("toggleTeleprompter", "", true));
  EXPECT_TRUE(Prompter()->GetVisible());
  EXPECT_TRUE(Checked("check_enable_teleprompter"));
  Menu()->OnEvent(Action("droneToggle"));
  EXPECT_TRUE(Drone()->GetIsDroneEnabled());
  // The camera's check box follows at the handler's update, unlike the teleprompter's, which is
  // already right when the action returns.
  Frame();
  EXPECT_TRUE(Checked("toggle_drone_camera"));
  Menu()->OnEvent(Action("droneToggle"));
  EXPECT_FALSE(Drone()->GetIsDroneEnabled());
  // An unknown action must be passed over quietly; the settings read from the file below show that
  // it changed none of them.
  Menu()->OnEvent(Action("no_such_action"));

  // What the menu wrote is in config.xml.
  const fs::path config = dir.Path() / "data" / "Velmora" / "config.xml";
  ASSERT_TRUE(fs::exists(config));
  for (const auto& [name, value] : std::vector<std::pair<const char*, double>>{
           {"mirrorSize", 1.25}, {"scrollSpeed", 0.5}, {"teleprompterFontSize", 1}}) {
    // The file is read by a separate program, so the check covers what reached the disk and not
    // the values held in memory.
    const VelmoraTest::CommandResult stored =
        VelmoraTest::RunCommand("xmllint --xpath 'string(//*[@name=\"" + std::string(name) +
                                "\"]/@value)' '" + config.string() + "'");
    EXPECT_NEAR(std::atof(stored.output.c_str()), value, 1e-6) << name << ": " << stored.output;
  }
  const VelmoraTest::CommandResult single = VelmoraTest::RunCommand(
      "xmllint --xpath 'string(//*[@name=\"SingleScript\"]/@value)' '" + config.string() + "'");
  // Only the first four characters are compared, which leaves out the line end that the command
  // may print.
  EXPECT_EQ(single.output.substr(0, 4), "True") << single.output;
}

TEST_F(DroneDirectorInEngine, AFocusSwapInOneHandsMenuShowsInTheOtherAtItsNextUpdate) {
  ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
  ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  Frame();
  EXPECT_EQ(Text("label_focus_name", true), "User");
  EXPECT_EQ(Text("label_focus_name", false), "User");
  Menu(true)->OnEvent(Action("swap_focus_mode"));
  EXPECT_EQ(Drone()->GetFocusMode(), 1);
  EXPECT_EQ(Text("label_focus_name", true), "Data");
  EXPECT_EQ(Text("label_focus_name", false), "User");
  // The hand that swapped has already redrawn its own menu, so only the other hand is flagged. The
  // radial focus button differs: it flags both.
  EXPECT_EQ(Drone()->GetAreMenusDirty(), std::make_pair(false, true));
  Frame();
  EXPECT_EQ(Text("label_focus_name", false), "Data");
  EXPECT_EQ(Drone()->GetAreMenusDirty(), std::make_pair(false, false));
  // And back from the other hand.
  Menu(false)->OnEvent(Action("swap_focus_mode"));
  EXPECT_EQ(Drone()->GetAreMenusDirty(), std::make_pair(true, false));
  Frame();
  EXPECT_EQ(Text("label_focus_name", true), "User");
}

// ---- Voice recorder ----

class VoiceRecorderInEngine : public StudioInEngine {
 public:
  const char* ToolName() const override { return "VoiceRecorder"; }
  const char* SecondTool() const override { return "DroneDirector"; }
  VoiceRecorderToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<VoiceRecorderToolLogic>();
  }
  VoiceRecorderToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<VoiceRecorderToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  AudioRecorder& Recorder() const { return *core->GetAudioRecorder(); }
  // A failed assertion in here ends only this helper, not the test that called it, so the test
  // goes on with a menu that may be missing.
  void BuildBoth() {
    ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
    ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  }
  void SetUp() override {
    StudioInEngine::SetUp();
    if (!driver) return;
    // The left hand's meter far off, so the right hand's bars are told apart.
    left->SetPosition(glm::vec3(3.0f, 0.0f, 0.0f));
    right->SetPosition(glm::vec3(0.0f, 1.5f, 0.0f));
  }
  // The right hand's meter bars of this frame: the line strips from the
  // orange base near its pointer tip.
  std::vector<float> BarLengths() const {
    const glm::vec3 tip = Logic()->GetPointerPosition(right);
    std::vector<float> lengths;
    const std::vector<uint32_t>& lines = Renderer().GetLineIndices();
    const std::vector<GeometryVertex>& v = Renderer().GetVertices();
    // Line indices come in pairs, one for each end of a segment, and the loop condition drops an
    // odd one at the end.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
      const GeometryVertex& a = v[lines[i]];
      const GeometryVertex& b = v[lines[i + 1]];
      // A bar is told by its colours, orange at the base and red 100 with blue 200 at the top, and
      // by a base within 0.1 of the tip. Its drawn length is the bar's height.
      if (a.color[0] == 255 && a.color[1] == 128 && a.color[2] == 0 && b.color[0] == 100 &&
          b.color[2] == 200 && glm::distance(a.position, tip) < 0.1f)
        lengths.push_back(glm::distance(a.position, b.position));
    }
    return lengths;
  }
  // The recording dot's red channel, or -1 when none is drawn.
  int DotRed() const {
    const glm::vec3 tip = Logic()->GetPointerPosition(right);
    for (uint32_t index : Renderer().GetPointIndices()) {
      const GeometryVertex& v = Renderer().GetVertices()[index];
      // The dot is pure red with changing strength, so green and blue must be zero. The size of
      // 0.01 separates it from other points near the tip.
      if (glm::distance(v.position, tip) < 0.2f && v.color[1] == 0 && v.color[2] == 0 &&
          std::abs(v.size - 0.01f) < 1e-6f)
        return v.color[0];
    }
    return -1;
  }
  // Drains the microphone for `seconds` of wall time, a frame every 11 ms.
  void Listen(double seconds) {
    AudioScene* audio = core->GetAudioScene();
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(11));
      const auto now = std::chrono::steady_clock::now();
      audio->Update(std::chrono::duration<float>(now - last).count());
      last = now;
    }
  }
  static bool PulseRunning() {
    // The variable is tested before the command runs; without it pactl would turn to the user's
    // default server instead of this program's own.
    return std::getenv("PULSE_SERVER") &&
           VelmoraTest::RunCommand("pactl info >/dev/null 2>&1").status == 0;
  }
};

TEST_F(VoiceRecorderInEngine, TheRadialButtonAndTheMenuFollowTheRecordersState) {
  BuildBoth();
  Frame();
  RadialMenuComponent* radial = Radial();
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->GetButtonLabel(0), "Record");
  EXPECT_TRUE(radial->GetButtonCallback(0, kSelect));
  EXPECT_EQ(Text("state_description"), VoiceRecorderToolMenuHandler::kIdleLine);
  EXPECT_TRUE(Active("recording_capture_button"));
  EXPECT_FALSE(Active("recording_stop_button"));
  EXPECT_TRUE(
      SameColour(Widget("recording_capture_button")->GetRenderProxy().GetColor(), Stored("White")));
  EXPECT_TRUE(SameColour(Widget("recording_stop_button")->GetRenderProxy().GetColor(),
                         Stored("InactiveLightGray")));
  // No note yet in this run: no folder, an empty list.
  EXPECT_TRUE(Rows("recordings_scrollwindow").empty());
  EXPECT_FLOAT_EQ(ScrollLength("recordings_scrollwindow"), -30.0f);
  // Listing the notes must not create the folder: only a recording does.
  EXPECT_FALSE(fs::exists(MusicFolder()));

  // Stopping while idle: the message, nothing recorded.
  Menu()->OnEvent(Action("recording_stop"));
  // Exactly one message: the refusal is logged once and the recorder stays at 0, its idle state.
  EXPECT_EQ(StudioLines("Cannot stop recording in current state."), 1u);
  EXPECT_EQ(Recorder().GetRecordingState(), 0);
  EXPECT_FALSE(fs::exists(MusicFolder()));

  radial->GetButtonCallback(0, kSelect)();
  ASSERT_EQ(Recorder().GetRecordingState(), 1);
  // The recorder changed at the press; label, text and buttons are brought in line at this update.
  Frame();
  EXPECT_EQ(radial->GetButtonLabel(0), "Stop");
  EXPECT_EQ(Text("state_description"), VoiceRecorderToolMenuHandler::kRecordingLine);
  EXPECT_FALSE(Active("recording_capture_button"));
  EXPECT_TRUE(Active("recording_stop_button"));
  // A capture while recording changes nothing.
  Menu()->OnEvent(Action("recording_capture"));
  EXPECT_EQ(Recorder().GetRecordingState(), 1);
  // The menu drops a second capture by itself, so not even a message about it is logged.
  EXPECT_EQ(StudioLines("already recording"), 0u);

  // A stop from the secondary hand's radial button lists the note in both
  // hands' menus at their next updates.
  Radial(false)->GetButtonCallback(0, kSelect)();
  EXPECT_EQ(Recorder().GetRecordingState(), 0);
  // Read before the frame: the stop raises both flags and the update afterwards lowers them, which
  // makes the new note appear in both lists.
  EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(true, true));
  Frame();
  EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(false, false));
  for (bool primary : {true, false}) {
    const std::vector<Row> rows = Rows("recordings_scrollwindow", primary);
    ASSERT_EQ(rows.size(), 1u) << primary;
    EXPECT_NE(rows[0].label.find(".mp3"), std::string::npos) << rows[0].label;
  }
  EXPECT_EQ(radial->GetButtonLabel(0), "Record");
}

TEST_F(VoiceRecorderInEngine, EachHandsMenuClearsOnlyItsOwnFlagAndNotesAreNeverOverwritten) {
  BuildBoth();
  Frame();
  // Three notes in a row, within the same second or not: three files.
  for (int i = 0; i < 3; ++i) {
    Menu()->OnEvent(Action("recording_capture"));
    ASSERT_EQ(Recorder().GetRecordingState(), 1);
    Menu()->OnEvent(Action("recording_stop"));
    ASSERT_EQ(Recorder().GetRecordingState(), 0);
  }
  const std::vector<std::string> names = Recorder().GetRecordingFileNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  const fs::path folder = Recorder().GetRecordingsFolder();
  // A search that may only match at position 0 is a test for a prefix. The slash at the end keeps
  // a sibling folder whose name merely begins the same way from passing.
  EXPECT_EQ(folder.string().rfind(MusicFolder().string() + "/", 0), 0u) << folder;

  // Only the primary hand's handler updates: the secondary's flag stays.
  Recorder().SetAreMenusDirty({true, true});
  // The handler is updated directly because Frame() would run both hands and hide which of them
  // cleared the flag.
  Menu(true)->Update(0.01f);
  EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(false, true));
  const std::vector<Row> rows = Rows("recordings_scrollwindow", true);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].label, names[i]);
    EXPECT_FLOAT_EQ(rows[i].top, 85.0f * static_cast<float>(i));
  }
  EXPECT_FLOAT_EQ(ScrollLength("recordings_scrollwindow", true), 225.0f);
  EXPECT_FLOAT_EQ(dynamic_cast<ScrollWindow*>(Widget("recordings_scrollwindow"))->GetSnapInterval(),
                  75.0f);
  GUIWidget* first = Widget("recordings_scrollwindow")->GetChildren()[0];
  // Notes are plain files, so their rows lose the open and closed icons that the row layout
  // offers.
  EXPECT_EQ(first->FindChild("ButtonIconOpen"), nullptr);
  EXPECT_EQ(first->FindChild("ButtonIconClosed"), nullptr);
  EXPECT_EQ(dynamic_cast<Label*>(first->FindChild("ButtonLabel"))->GetFontStyle(), 1);
  Menu(false)->Update(0.01f);
  EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(false, false));
  EXPECT_EQ(Rows("recordings_scrollwindow", false).size(), 3u);
}

TEST_F(VoiceRecorderInEngine, TheMenuShowsTheNotesInTheHandsMenuView) {
  for (int i = 0; i < 3; ++i) {
    // The recorder is used without the menu, which leaves three finished files. The flags are then
    // raised by hand so that the list is sure to be read again.
    Recorder().StartRecording();
    Recorder().FreeEncoder();
  }
  Recorder().SetAreMenusDirty({true, true});
  const VelmoraTest::Image image =
      ShowToolMenu("voice_recorder_menu.png", "recordings_scrollwindow", 3, false);
  ASSERT_GT(image.width, 0);
  EXPECT_GT(CountColour(image, "White"), 500) << "the capture button";
  EXPECT_GT(CountColour(image, "InactiveLightGray"), 500) << "the stop button";
}

TEST_F(VoiceRecorderInEngine, TheMeterBarsAndTheDotFollowTheLevelAndTheState) {
  // The bars' heights for amplitudes 0 (as 1) and 4000.
  struct Case {
    int amplitude;
    float heights[5];
  } cases[] = {{0, {0.001005f, 0.00103f, 0.00105f, 0.00104f, 0.00101f}},
               {4000, {0.021f, 0.1f, 0.1f, 0.1f, 0.041f}}};
  for (const Case& c : cases) {
    const std::array<float, 5> heights = NarratorToolLogic::BarHeights(c.amplitude);
    for (size_t i = 0; i < 5; ++i)
      EXPECT_NEAR(heights[i], c.heights[i], 1e-6f) << c.amplitude << " bar " << i;
  }
  // Drawn: five strips at the tip, as tall as the level says (no microphone
  // here: the floor), and no dot while idle.
  Frame();
  std::vector<float> bars = BarLengths();
  ASSERT_EQ(bars.size(), 5u);
  const std::array<float, 5> quiet =
      NarratorToolLogic::BarHeights(core->GetAudioScene()->GetCaptureAmplitude());
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(bars[i], quiet[i], 1e-5f) << i;
  EXPECT_EQ(DotRed(), -1);

  // Recording: the dot pulses from 127 with the angle growing by 2 dt.
  Menu()->BuildMenu();
  Menu()->OnEvent(Action("recording_capture"));
  ASSERT_EQ(Recorder().GetRecordingState(), 1);
  // A quarter second adds 2 * 0.25 = 0.5 to the angle. The red is then (sin 0.5 + 1) * 127 =
  // 187.9, cut to 187.
  Frame(0.25f);
  EXPECT_FLOAT_EQ(Logic()->GetBlinkAngle(), 0.5f);
  EXPECT_EQ(DotRed(), static_cast<int>((std::sin(0.5f) + 1.0f) * 127.0f));
  EXPECT_EQ(VoiceRecorderToolLogic::BlinkRed(0.0f), 127);
  // The sine's peak gives 2 * 127 = 254, so the value always fits a colour byte.
  EXPECT_EQ(VoiceRecorderToolLogic::BlinkRed(static_cast<float>(M_PI) / 2.0f), 254);

  // A key-frame preview capture hides the meter and the dot, not the button.
  core->GetKeyFrameManager()->SetIsCapturingPreview(true);
  Frame();
  // Switched off again before the checks: they read what the last frame drew, and no failure can
  // leave the capture on.
  core->GetKeyFrameManager()->SetIsCapturingPreview(false);
  EXPECT_TRUE(BarLengths().empty());
  EXPECT_EQ(DotRed(), -1);
  EXPECT_EQ(Radial()->GetButtonLabel(0), "Stop");
  Menu()->OnEvent(Action("recording_stop"));
  Frame();
  // The angle returns to zero when idle, so the next recording's dot starts from the middle
  // brightness and not from where the last one ended.
  EXPECT_FLOAT_EQ(Logic()->GetBlinkAngle(), 0.0f);
}

TEST_F(VoiceRecorderInEngine, AMicrophoneLevelOf4000CapsTheMiddleBars) {
  if (!PulseRunning()) GTEST_SKIP() << "no PulseAudio daemon (pulseaudio, pactl)";
  // A square wave of amplitude 4000: its mean absolute value is 4000.
  const fs::path tone = dir.Path() / "level.wav";
  // The sign changes every 240 samples at 48000 a second, a tone of 100 Hz lasting 4 seconds. Its
  // length outlasts the 1.5 seconds of listening, so the level is read while it still plays.
  const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, wave, numpy as np; "
      "a = np.where((np.arange(48000 * 4) // 240) % 2 == 0, 4000, -4000).astype('<i2'); "
      "w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2); "
      "w.setframerate(48000); w.writeframes(a.tobytes()); w.close()\" '" +
      tone.string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  Listen(0.5);
  // The player runs in the background and the shell prints its process id, so the test can listen
  // meanwhile and stop it afterwards.
  const VelmoraTest::CommandResult playing = VelmoraTest::RunCommand(
      "paplay --device=narration '" + tone.string() + "' >/dev/null 2>&1 & echo $!");
  Listen(1.5);
  const int level = core->GetAudioScene()->GetCaptureAmplitude();
  Frame();
  const int pid = std::atoi(playing.output.c_str());
  // The guard matters: unreadable output gives 0, and a signal to process 0 goes to the whole
  // process group, this test included. The player is stopped before the assertions, so a failure
  // does not leave it running.
  if (pid > 0) kill(pid, SIGTERM);
  ASSERT_NEAR(level, 4000, 400) << "the sound server's level";
  const std::vector<float> bars = BarLengths();
  ASSERT_EQ(bars.size(), 5u);
  const float a = static_cast<float>(level);
  EXPECT_NEAR(bars[0], a * 0.000005f + 0.001f, 1e-4f);
  // The wider limit allows for a level up to 400 off: 400 * 0.000005 = 0.002. The middle bars need
  // no such room, since even 3600 gives the smallest of them 0.109, above the cap.
  EXPECT_NEAR(bars[0], 0.021f, 0.0025f);
  for (size_t i : {1, 2, 3}) EXPECT_NEAR(bars[i], 0.1f, 1e-5f) << i;
  EXPECT_NEAR(bars[4], a * 0.00001f + 0.001f, 1e-4f);
  EXPECT_NEAR(bars[4], 0.041f, 0.005f);
}

TEST_F(VoiceRecorderInEngine, ASpokenNoteBecomesAnMP3AsLongAsTheSpeech) {
  if (!PulseRunning()) GTEST_SKIP() << "no PulseAudio daemon (pulseaudio, pactl)";
  const fs::path speech = dir.Path() / "note.wav";
  ASSERT_EQ(VelmoraTest::RunCommand("espeak-ng -w '" + speech.string() +
                                    "' 'The nucleus sits near the top of the stack, next to "
                                    "the second membrane.' 2>&1")
                .status,
            0);
  const VelmoraTest::CommandResult length = VelmoraTest::RunCommand(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + speech.string() + "'");
  ASSERT_EQ(length.status, 0) << length.output;
  const double seconds = std::atof(length.output.c_str());
  // Text that is no number reads as 0, so this also catches an unusable answer before it becomes
  // the expected length.
  ASSERT_GT(seconds, 1.0);
  BuildBoth();
  Frame();
  // The sound server's first samples come late: the scene listens first.
  Listen(1.0);
  const VelmoraTest::CommandResult playing = VelmoraTest::RunCommand(
      "paplay --device=narration '" + speech.string() + "' >/dev/null 2>&1 & echo $!");
  // Recording starts just after the player and is drained for exactly the speech's length, so the
  // note's duration can be compared with it directly.
  Radial()->GetButtonCallback(0, kSelect)();
  ASSERT_EQ(Recorder().GetRecordingState(), 1);
  Listen(seconds);
  Menu()->OnEvent(Action("recording_stop"));
  ASSERT_EQ(Recorder().GetRecordingState(), 0);
  const int pid = std::atoi(playing.output.c_str());
  if (pid > 0) kill(pid, SIGTERM);
  Frame();

  const std::vector<std::string> names = Recorder().GetRecordingFileNames();
  ASSERT_EQ(names.size(), 1u);
  const fs::path note = fs::path(Recorder().GetRecordingsFolder()) / names[0];
  EXPECT_EQ(note.extension(), ".mp3");
  EXPECT_EQ(note.string().rfind(MusicFolder().string() + "/", 0), 0u) << note;
  const VelmoraTest::CommandResult probe = VelmoraTest::RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=duration "
      "-of default=nw=1 '" +
      note.string() + "'");
  ASSERT_EQ(probe.status, 0) << probe.output;
  EXPECT_NE(probe.output.find("codec_name=mp3"), std::string::npos) << probe.output;
  const size_t at = probe.output.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe.output;
  // The 9 skips the letters of "duration=". The 0.2 seconds cover start-up and the encoder's whole
  // frames.
  EXPECT_NEAR(std::atof(probe.output.c_str() + at + 9), seconds, 0.2) << probe.output;
  // The speech is in it, not silence.
  const VelmoraTest::CommandResult loud =
      VelmoraTest::RunCommand("ffmpeg -hide_banner -nostats -i '" + note.string() +
                              "' -af volumedetect -f null - 2>&1 | grep -o 'max_volume: [-0-9.]*'");
  ASSERT_EQ(loud.status, 0) << loud.output;
  // The 12 skips "max_volume: ". The level is in decibels below full scale, so silence would come
  // out far under -30. The status checked before it is grep's, which fails when no level was
  // printed.
  EXPECT_GT(std::atof(loud.output.c_str() + 12), -30.0) << loud.output;
  for (bool primary : {true, false}) {
    const std::vector<Row> rows = Rows("recordings_scrollwindow", primary);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, names[0]);
  }
}

// A stop that comes between frames, as a press does: the note keeps the
// microphone's samples up to the stop, not only those the last frame took,
// whichever of the hand's controls stops it.
TEST_F(VoiceRecorderInEngine, ANoteStoppedBetweenFramesLastsUntilTheStop) {
  if (!PulseRunning()) GTEST_SKIP() << "no PulseAudio daemon (pulseaudio, pactl)";
  const fs::path speech = dir.Path() / "long.wav";
  ASSERT_EQ(VelmoraTest::RunCommand("espeak-ng -w '" + speech.string() +
                                    "' 'The second membrane folds over the nucleus and runs on "
                                    "to the lower edge of the stack.' 2>&1")
                .status,
            0);
  BuildBoth();
  Frame();
  Listen(1.0);
  const VelmoraTest::CommandResult playing = VelmoraTest::RunCommand(
      "paplay --device=narration '" + speech.string() + "' >/dev/null 2>&1 & echo $!");
  // The two ways to stop are run one after the other in the same test; the radial one is the same
  // button that started the note, now acting as stop.
  const std::vector<std::pair<std::string, std::function<void()>>> stops = {
      {"menu", [&] { Menu()->OnEvent(Action("recording_stop")); }},
      {"radial", [&] { Radial()->GetButtonCallback(0, kSelect)(); }},
  };
  std::vector<double> recorded;
  for (const auto& [name, stop] : stops) {
    Radial()->GetButtonCallback(0, kSelect)();
    ASSERT_EQ(Recorder().GetRecordingState(), 1) << name;
    // Timed from just after the start to just after the stop, so the expected length includes the
    // part in which no frame ran.
    const auto start = std::chrono::steady_clock::now();
    Frame();
    Listen(1.2);
    // Nothing drains the microphone during these 400 ms. A stop that kept only what was already
    // taken would give a note 0.4 seconds short, twice the tolerance below.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop();
    recorded.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(Recorder().GetRecordingState(), 0) << name;
    Frame();
  }
  const int pid = std::atoi(playing.output.c_str());
  if (pid > 0) kill(pid, SIGTERM);
  const std::vector<std::string> names = Recorder().GetRecordingFileNames();
  ASSERT_EQ(names.size(), stops.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path note = fs::path(Recorder().GetRecordingsFolder()) / names[i];
    const VelmoraTest::CommandResult probe = VelmoraTest::RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + note.string() + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    // The i-th name is compared with the i-th time, so the recorder's list has to be in the order
    // the notes were made.
    EXPECT_NEAR(std::atof(probe.output.c_str()), recorded[i], 0.2)
        << stops[i].first << ": " << probe.output;
  }
}

// ---- Exercise creator ----

class ExerciseCreatorInEngine : public StudioInEngine {
 public:
  const char* ToolName() const override { return "ExerciseCreator"; }
  ExerciseCreatorToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<ExerciseCreatorToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  // Gives a reference without testing the pointer, so it may be used only while the engine is up.
  LearningModuleRecorderState& Recorder() const { return *core->GetLearningModuleRecorderState(); }
  void BuildBoth() {
    ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
    ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  }
  // Stopping only marks the recording as over; the recorder itself is let go at the next update.
  // Both have to happen before the base takes the engine down.
  void TearDown() override {
    if (driver && Recorder().IsRunning()) {
      Recorder().Stop();
      Recorder().Update(0.01f);
    }
    StudioInEngine::TearDown();
  }
};

TEST_F(ExerciseCreatorInEngine, TheMenuListsTheThreeTypesIn210Points) {
  BuildBoth();
  auto* radio = dynamic_cast<RadioButton*>(Widget("exercise_type_radio_button"));
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->GetCount(), 3);
  EXPECT_EQ(radio->GetGrid(), glm::ivec2(3, 1));
  EXPECT_EQ(radio->GetSelectedIndex(), 0);
  float height = -1.0f;
  for (const AnchorTerm& term : radio->GetAnchors())
    if (term.kind == AnchorTerm::HEIGHT && term.unit == AnchorTerm::PT) height = term.value;
  // Three options in 210 points leave 70 for each, and the scroll length further down has to match
  // the group's height.
  EXPECT_FLOAT_EQ(height, 210.0f);
  auto* list = dynamic_cast<ScrollWindow*>(Widget("exercise_types_scrollwindow"));
  ASSERT_NE(list, nullptr);
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), 210.0f);
  EXPECT_FLOAT_EQ(list->GetDragThreshold(), 0.3f);
  const char* names[] = {"Surface Selection", "Label Dragging", "Controller"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(radio->GetOptionLabel(i)->GetText(), names[i]);
  EXPECT_EQ(Text("record_exercise_label"), "Record Question");
  EXPECT_EQ(Text("question_type_description"),
            ExerciseCreatorToolMenuHandler::s_exerciseTypeDescriptions[0]);
}

TEST_F(ExerciseCreatorInEngine, TheMenuShowsTheTypesInTheHandsMenuView) {
  // The options belong to a radio button and not to a list of rows, so no rows are asked for and
  // their order is checked here from the option boxes.
  const VelmoraTest::Image image = ShowToolMenu("exercise_creator_menu.png", "", 0);
  ASSERT_GT(image.width, 0);
  auto* radio = dynamic_cast<RadioButton*>(Widget("exercise_type_radio_button"));
  ASSERT_NE(radio, nullptr);
  // Three options one below the other inside the 210-point group.
  std::vector<Rect> options;
  for (int i = 0; i < 3; ++i) options.push_back(radio->GetOptionBox(i)->GetRect());
  for (size_t k = 1; k < options.size(); ++k) EXPECT_LT(options[k].top, options[k - 1].top);
  EXPECT_GT(CountColour(image, "Accent"), 500) << "the record button";
}

TEST_F(ExerciseCreatorInEngine, EachTypeRecordsWithThisHandsFlagAndBothButtonsFollow) {
  BuildBoth();
  // A surface question needs a surface in the project and a label question
  // a label: one of each.
  auto surface = std::make_shared<SurfaceMesh>("membrane.obj");
  // Taken four floats to a vertex, the twelve numbers are the corners (0, 0, 0), (10, 0, 0) and
  // (0, 10, 0), one triangle that fits the bounding box set below.
  surface->SetVertexData({0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f},
                         4);
  surface->SetIndices16({0, 1, 2});
  surface->SetBoundingBox(glm::vec3(0.0f), glm::vec3(10.0f, 10.0f, 0.0f));
  project->GetMeshSetPtr()->AddMesh(surface);
  ASSERT_TRUE(project->GetMeshSetPtr()->HasMeshes());
  // Each type is recorded once from each hand. The flag is expected back from the recorder, so it
  // shows which hand's menu started the question.
  struct Case {
    bool primary;
    int index;
    IExercise::Types type;
  } cases[] = {
      {true, 0, IExercise::MeshSelectionExercise},  {true, 1, IExercise::LabelDraggingExercise},
      {true, 2, IExercise::ControllerExercise},     {false, 0, IExercise::MeshSelectionExercise},
      {false, 1, IExercise::LabelDraggingExercise}, {false, 2, IExercise::ControllerExercise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primary ? "primary " : "secondary ") + std::to_string(c.index));
    Menu(c.primary)->OnEvent(Action("select_exercise_type", std::to_string(c.index)));
    Frame();
    // Cancelling a label question reloads the project's stored labels, of
    // which there are none: the label is listed again for each.
    project->GetLabelManager()->LoadLabels({"nucleus"});
    Menu(c.primary)->OnEvent(Action("record_exercise"));
    ASSERT_NE(Recorder().GetRecorder(), nullptr);
    EXPECT_EQ(Recorder().GetRecorder()->GetExerciseType(), c.type);
    EXPECT_EQ(Recorder().GetRecorder()->GetRestorePrimary(), c.primary);
    // Recording concerns both menus, since either may show the button, whereas choosing a type
    // flags only the hand that chose.
    EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(true, true));
    ASSERT_TRUE(Recorder().IsRunning());
    Frame();
    EXPECT_EQ(Text("record_exercise_label", true), "Cancel Recording");
    EXPECT_EQ(Text("record_exercise_label", false), "Cancel Recording");
    // The same action that started the recording cancels it. It stops running at once, but the
    // recorder object is there until the update, and only then can the next case start from
    // nothing.
    Menu(c.primary)->OnEvent(Action("record_exercise"));
    EXPECT_FALSE(Recorder().IsRunning());
    Recorder().Update(0.01f);
    EXPECT_EQ(Recorder().GetRecorder(), nullptr);
    Frame();
    EXPECT_EQ(Text("record_exercise_label", true), "Record Question");
    EXPECT_EQ(Text("record_exercise_label", false), "Record Question");
  }
}

TEST_F(ExerciseCreatorInEngine, EachHandKeepsItsOwnSelectionAndABadIndexRecordsNothing) {
  BuildBoth();
  Menu(true)->OnEvent(Action("select_exercise_type", "1"));
  // The choice belongs to one hand, so the other menu has no reason to refresh and keeps its own
  // description.
  EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(true, false));
  Frame();
  EXPECT_EQ(Text("question_type_description", true),
            ExerciseCreatorToolMenuHandler::s_exerciseTypeDescriptions[1]);
  EXPECT_EQ(Text("question_type_description", false),
            ExerciseCreatorToolMenuHandler::s_exerciseTypeDescriptions[0]);
  EXPECT_EQ(
      dynamic_cast<RadioButton*>(Widget("exercise_type_radio_button", true))->GetSelectedIndex(),
      1);
  Menu(false)->OnEvent(Action("select_exercise_type", "2"));
  Frame();
  EXPECT_EQ(Menu(true)->GetSelectedType(), 1);
  EXPECT_EQ(Menu(false)->GetSelectedType(), 2);
  EXPECT_EQ(Text("question_type_description", false),
            ExerciseCreatorToolMenuHandler::s_exerciseTypeDescriptions[2]);

  // Text that is no index keeps the choice.
  Menu(true)->OnEvent(Action("select_exercise_type", "two"));
  EXPECT_EQ(Menu(true)->GetSelectedType(), 1);

  // Indices outside 0 to 2: the message, nothing recorded, both menus
  // still refreshed.
  for (const char* bad : {"3", "-1"}) {
    // Cleared on each pass, so the count of one message below belongs to this index alone.
    StudioLog().clear();
    Menu(true)->OnEvent(Action("select_exercise_type", bad));
    Frame();
    // An index outside the table must give an empty description and not read past either end of
    // it, hence one value above and one below.
    EXPECT_EQ(Text("question_type_description", true), "") << bad;
    // Lowered first, so that both flags being up afterwards proves that the refused recording
    // raised them.
    Recorder().SetAreMenusDirty({false, false});
    Menu(true)->OnEvent(Action("record_exercise"));
    EXPECT_EQ(StudioLines("Invalid exercise type for recording"), 1u) << bad;
    EXPECT_FALSE(Recorder().IsRunning()) << bad;
    EXPECT_EQ(Recorder().GetRecorder(), nullptr) << bad;
    EXPECT_EQ(Recorder().GetAreMenusDirty(), std::make_pair(true, true)) << bad;
  }
  Menu(true)->OnEvent(Action("no_such_action"));
}

}  // namespace

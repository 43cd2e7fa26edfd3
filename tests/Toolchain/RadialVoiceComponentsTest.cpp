// The radial menus (four- and six-way), the controller exercise components
// and push-to-talk voice control: touch classification at the borders, the
// button API, scripted menu sessions with null controllers in a running
// engine (Xvfb) whose callback logs are compared line by line with the
// virtual display's and the session client's state per step, the learning
// modules' share of a tool's button events, and voice commands from the
// held button through a scripted speech engine (and PocketSphinx on a phrase
// spoken by espeak-ng) to the command manager on the engine thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "../SBFramework/SBScene/SceneImages.h"

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/IExercise.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "InteractiveObject/InteractiveObject.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/ControllerExerciseComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

// The initialiser runs during static initialisation, so the registration has happened before main
// starts any test. The value itself is not read again, hence the maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using D = RadialMenuDirection;
// Infinity and NaN stand for axis values a broken or absent touchpad could report; the tables
// below expect the centre for them.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// These are the raw button numbers the tests pass to the components; the voice component answers
// to 0 and 5, the menus to 3 and 4.
constexpr uint32_t kMenu = 0;
constexpr uint32_t kTouchpad = 3;
constexpr uint32_t kTrigger = 4;
constexpr uint32_t kTalk = 5;

// Comparing names with EXPECT_STREQ makes a failure print "Up" against "Right" and not two enum
// numbers.
const char* Name(D direction) { return RadialMenuDirectionName(direction); }

// A controller whose axes and buttons the test sets and whose pulses it counts.
class TestController : public SB::VR::NullController {
 public:
  using NullController::NullController;
  // This hands out the member itself, so a test that changes states or axes is seen by the next
  // call that reads them, with no event in between.
  const std::vector<int>& GetButtonStates() override { return states; }
  const std::vector<glm::vec2>& GetAxes() override { return axes; }
  // Strength and length are ignored; a test can tell that a pulse was asked for, not how it felt.
  void Vibrate(float, int) override { ++pulses; }
  std::vector<int> states = std::vector<int>(5, 0);
  std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
  int pulses = 0;
};
using TestControllerPtr = std::shared_ptr<TestController>;

// Every log line with the thread that wrote it.
class ThreadLog {
 public:
  // The previous function is taken before it is replaced, and s_active is set before the sink is
  // installed, so the first line logged already finds its log. Only one ThreadLog can collect at a
  // time, because both the sink and s_active are shared by the whole process.
  ThreadLog() : m_previous(GetLoggingFunc()) {
    s_active = this;
    SetLoggingFunc(&ThreadLog::Sink);
  }
  // This undoes the constructor in reverse: the old function goes back first, then the pointer the
  // sink uses is cleared. Leaving the pointer set would let the sink write into a destroyed
  // object.
  ~ThreadLog() {
    SetLoggingFunc(m_previous);
    s_active = nullptr;
  }
  // Returns a copy made under the lock, since other threads may still append while the caller
  // walks through the lines.
  std::vector<std::pair<std::thread::id, std::string>> Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  // The thread of the first line that starts with the text, and the line.
  bool Find(const std::string& prefix, std::string* line = nullptr,
            std::thread::id* thread = nullptr) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text may stand anywhere in a line, and the line handed back is cut to begin with it. A
    // logged "x: Transcribed: ok" searched for "Transcribed: " gives "Transcribed: ok", so tests
    // can compare the whole string. The earliest match wins, and without a match neither output is
    // written.
    for (const auto& [id, text] : m_lines) {
      const size_t at = text.find(prefix);
      if (at == std::string::npos) continue;
      if (line) *line = text.substr(at);
      if (thread) *thread = id;
      return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  static void Sink(const char* format, va_list args) {
    // The size leaves room for the 64 KiB transcription that one of the voice tests sends,
    // together with its prefix; vsnprintf cuts anything longer to fit.
    char buffer[70000];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's list as it was.
    va_copy(copy, args);
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (ThreadLog* log = s_active) {
      // Lines can come from worker threads as well as the engine thread, so the append is locked;
      // the formatting above is done on the thread's own buffer and needs no lock.
      std::lock_guard<std::mutex> lock(log->m_mutex);
      log->m_lines.emplace_back(std::this_thread::get_id(), buffer);
    }
  }
  // The logging hook is a plain function that receives only the format and its arguments, so this
  // static pointer is how the sink reaches the current object.
  static inline ThreadLog* s_active = nullptr;
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::thread::id, std::string>> m_lines;
  LogFunc m_previous;
};

}  // namespace

// ---- Touch classification ----

TEST(RadialMenuClassify, FourWayBordersDeadZoneAndBadCoordinates) {
  struct Row {
    float x, y;
    D expected;
  };
  // Outside the dead zone the axis with the larger absolute value decides, and equal values go to
  // the horizontal one: (0.3, 0.31) is Up while (0.3, 0.3) is Right. The pair 0.329 and 0.34
  // brackets the dead zone's edge at 0.33. Coordinates that are not finite must give the centre
  // although their length is not below 0.33.
  const Row rows[] = {
      {0.2f, 0.2f, D::Center},  // length 0.283, inside the 0.33 dead zone
      {0.3f, 0.3f, D::Right},   // the exact diagonal goes to Right
      {0.5f, 0.5f, D::Right},   {-0.5f, -0.5f, D::Left},  {-0.5f, 0.5f, D::Left},
      {0.5f, -0.5f, D::Right},  {0.0f, -0.2f, D::Center}, {0.0f, 0.5f, D::Up},
      {0.0f, -0.5f, D::Down},   {0.34f, 0.0f, D::Right},  {-0.34f, 0.0f, D::Left},
      {0.3f, 0.31f, D::Up},     {-0.3f, -0.31f, D::Down}, {0.0f, 0.329f, D::Center},
      {kNaN, 0.5f, D::Center},  {0.5f, kNaN, D::Center},  {kInf, 0.0f, D::Center},
      {0.0f, -kInf, D::Center}, {kInf, kInf, D::Center},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "(" << row.x << ", " << row.y << ")");
    EXPECT_STREQ(Name(RadialMenuComponent::ClassifyTouch({row.x, row.y})), Name(row.expected));
  }
}

TEST(RadialMenuClassify, SixWayBordersAndBadCoordinates) {
  struct Row {
    float x, y;
    D expected;
  };
  // The rows agree with picking the largest dot product with the direction offsets listed in the
  // names test, which are not unit vectors. For (0.9, 0.4) Right scores 0.9 and UpRight 0.55 * 0.9
  // + 0.4 = 0.895, so Right wins; at (0.9, 0.42) UpRight reaches 0.915. The border is therefore
  // near 24 degrees and not halfway between the two directions.
  const Row rows[] = {
      {0.0f, 0.5f, D::UpRight},                             // ties with UpLeft; the later wins
      {0.0f, -0.5f, D::DownRight}, {0.9f, 0.4f, D::Right},  // 23.96 degrees
      {0.9f, 0.42f, D::UpRight},                            // 25.02 degrees
      {0.9f, -0.4f, D::Right},     {0.9f, -0.42f, D::DownRight}, {-0.9f, 0.3f, D::Left},
      {-0.9f, 0.42f, D::UpLeft},   {-0.9f, -0.42f, D::DownLeft}, {1.0f, 0.0f, D::Right},
      {-1.0f, 0.0f, D::Left},      {0.0f, 1.0f, D::UpRight},     {0.0f, -1.0f, D::DownRight},
      {-0.1f, 0.9f, D::UpLeft},    {-0.1f, -0.9f, D::DownLeft},  {0.2f, 0.2f, D::Center},
      {kNaN, kNaN, D::Center},     {-kInf, 0.5f, D::Center},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "(" << row.x << ", " << row.y << ")");
    EXPECT_STREQ(Name(HexaRadialMenuComponent::ClassifyTouch({row.x, row.y})), Name(row.expected));
  }
  // Nothing produces the four-way menu's Up and Down.
  for (int degrees = 0; degrees < 360; ++degrees) {
    const float a = glm::radians(static_cast<float>(degrees));
    // The radius 0.8 keeps each of the 360 touches outside the dead zone, so the direction rule is
    // what gets tested here.
    const D d = HexaRadialMenuComponent::ClassifyTouch({0.8f * std::cos(a), 0.8f * std::sin(a)});
    EXPECT_NE(d, D::Up) << degrees;
    EXPECT_NE(d, D::Down) << degrees;
  }
}

TEST(RadialMenuClassify, ATouchShorterThanTheDeadZoneIsTheCentreAtAnyAngle) {
  for (int degrees = 0; degrees < 360; degrees += 5) {
    const float a = glm::radians(static_cast<float>(degrees));
    // 0.32 stays just below the 0.33 limit. A dead zone measured per axis instead of by length
    // would let the diagonals behave differently, so the circle is walked in steps of five
    // degrees.
    const glm::vec2 touch(0.32f * std::cos(a), 0.32f * std::sin(a));
    EXPECT_EQ(RadialMenuComponent::ClassifyTouch(touch), D::Center) << degrees;
    EXPECT_EQ(HexaRadialMenuComponent::ClassifyTouch(touch), D::Center) << degrees;
  }
}

TEST(RadialMenuDirections, NamesSuffixesAndOffsets) {
  struct Row {
    D direction;
    const char* name;
    const char* suffix;
    glm::vec2 offset;
  };
  // One row per direction ties together its name, its XML suffix and its place in the menu plane.
  // Names and suffixes differ in case as well as in the underscore: "UpLeft" goes with "_upLeft".
  const Row rows[] = {
      {D::Up, "Up", "_up", {0, 1}},
      {D::Down, "Down", "_down", {0, -1}},
      {D::Left, "Left", "_left", {-1, 0}},
      {D::Right, "Right", "_right", {1, 0}},
      {D::UpLeft, "UpLeft", "_upLeft", {-0.55f, 1}},
      {D::UpRight, "UpRight", "_upRight", {0.55f, 1}},
      {D::DownLeft, "DownLeft", "_downLeft", {-0.55f, -1}},
      {D::DownRight, "DownRight", "_downRight", {0.55f, -1}},
      {D::Center, "Center", "_center", {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(RadialMenuDirectionName(row.direction), row.name);
    EXPECT_EQ(RadialMenuDirectionFromSuffix(row.suffix), row.direction);
    // The index is the enum's own number, which the button API, the section bits and the virtual
    // display use as well.
    EXPECT_EQ(RadialMenuComponent::DirectionIndex(row.suffix), static_cast<int>(row.direction));
    EXPECT_FLOAT_EQ(RadialMenuDirectionOffset2D(row.direction).x, row.offset.x);
    EXPECT_FLOAT_EQ(RadialMenuDirectionOffset2D(row.direction).y, row.offset.y);
  }
  // Suffixes must match exactly: the underscore, the case and the length all count. A text that
  // matches nothing gives None as a direction but -1 as an index, so a caller has to test for the
  // negative value before using it.
  for (const char* other : {"", "up", "_Up", "_up ", "_none", "_centre"}) {
    EXPECT_EQ(RadialMenuDirectionFromSuffix(other), D::None) << other;
    EXPECT_EQ(RadialMenuComponent::DirectionIndex(other), -1) << other;
  }
  // Numbers outside the enum reach the same fallbacks as None, the name "None" and a zero offset,
  // and do not index past a table.
  EXPECT_STREQ(RadialMenuDirectionName(static_cast<D>(12)), "None");
  EXPECT_STREQ(RadialMenuDirectionName(static_cast<D>(-1)), "None");
  EXPECT_EQ(RadialMenuDirectionOffset2D(static_cast<D>(12)), glm::vec2(0.0f));
}

// ---- Button API without an engine ----

TEST(RadialMenuButtons, CallbacksSetSectionBitsKindFourChangesNothingLabelsClear) {
  // The menu is built without a tool or a core here, so these calls have to work on the
  // component's own data alone.
  RadialMenuComponent menu;
  EXPECT_FALSE(menu.UpdateActiveSections()) << "no callback: the menu cannot open";
  // A callback of any valid kind makes the section active; hover alone, kind 3, is enough. Down
  // has the number 1, so its bit is 1u << 1.
  menu.SetButtonCallback(static_cast<int>(D::Down), 3, [] {});
  EXPECT_TRUE(menu.UpdateActiveSections());
  EXPECT_EQ(menu.GetActiveSections(), 1u << 1);

  // Had one of these been stored, bit 0 for Up would show in the mask as well.
  for (int kind : {4, -1, 100}) menu.SetButtonCallback(static_cast<int>(D::Up), kind, [] {});
  EXPECT_TRUE(menu.UpdateActiveSections());
  EXPECT_EQ(menu.GetActiveSections(), 1u << 1) << "kinds outside 0..3 change nothing";

  // Centre and None never set a bit; an empty callback removes the entry.
  menu.SetButtonCallback(static_cast<int>(D::Center), 2, [] {});
  menu.SetButtonCallback(static_cast<int>(D::None), 2, [] {});
  // Down held the last callback that counts. The ones just given to Center and None do not keep
  // the menu usable, so the result falls back to false and the mask to 0.
  menu.SetButtonCallback(static_cast<int>(D::Down), 3, nullptr);
  EXPECT_FALSE(menu.UpdateActiveSections());
  EXPECT_EQ(menu.GetActiveSections(), 0u);

  // A label that was not set reads as the empty string and is not an error.
  EXPECT_EQ(menu.GetButtonLabel(static_cast<int>(D::Left)), "");
  menu.SetButtonLabel(static_cast<int>(D::Left), "Undo");
  menu.SetButtonLabel(static_cast<int>(D::Right), "Redo");
  EXPECT_EQ(menu.GetButtonLabel(static_cast<int>(D::Left)), "Undo");
  menu.SetButtonCallback(static_cast<int>(D::Left), 2, [] {});
  // Clearing drops the label and the callbacks of this one direction; Right keeps its label, which
  // shows that the entries are independent.
  menu.ClearButton(static_cast<int>(D::Left));
  EXPECT_EQ(menu.GetButtonLabel(static_cast<int>(D::Left)), "");
  EXPECT_EQ(menu.GetButtonLabel(static_cast<int>(D::Right)), "Redo");
  EXPECT_FALSE(menu.UpdateActiveSections()) << "the cleared button has no callback left";
}

TEST(RadialMenuButtons, ButtonObjectsFollowEachMenusDirections) {
  RadialMenuComponent four;
  HexaRadialMenuComponent six;
  // For the four-way menu the position in this list equals the direction's number, so buttons[1]
  // is Down and bit 1 is Down too.
  const std::vector<D> fourOrder = {D::Up, D::Down, D::Left, D::Right};
  // Here the position and the direction's number differ: Left is button object 4 but direction 2.
  // The six-way session below relies on both, 4 for the visible object and 1u << 2 for the section
  // bit.
  const std::vector<D> sixOrder = {D::UpRight,  D::DownRight, D::UpLeft,
                                   D::DownLeft, D::Left,      D::Right};
  EXPECT_EQ(four.GetButtonDirections(), fourOrder);
  EXPECT_EQ(six.GetButtonDirections(), sixOrder);
  // The radius decides how near the pointer tip must come in pointer mode.
  for (const auto& button : six.GetButtonObjects())
    EXPECT_FLOAT_EQ(button->GetInteractionRadius(), 0.075f);
  EXPECT_STREQ(four.GetXMLFileName(), "RadialMenu.xml");
  EXPECT_STREQ(six.GetXMLFileName(), "HexaRadialMenu.xml");
}

// ---- In the engine ----

namespace {

// A null device that reports a Vive, so code that asks for the hardware type takes its headset
// branch without any headset attached.
class ScriptedVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return HW_VIVE; }
};

// A speech engine that answers with the next scripted text and notes the
// thread it ran on and what it found in the file.
class ScriptedEngine : public SpeechToTextEngine {
 public:
  // Runs on whatever thread the runner calls it from. The lock is held for the whole call,
  // including the inspect hook, so a hook that waits also blocks a second call here.
  bool Transcribe(const std::string& wavPath, std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    thread = std::this_thread::get_id();
    // The keyword struct is needed because stat is also the name of the function called on the
    // next line.
    struct stat info {};
    // The mode has to be read now, while the recording exists; the tests expect the file to be
    // gone afterwards. Only the permission bits are kept, and -1 says that the file could not be
    // examined.
    fileMode = ::stat(wavPath.c_str(), &info) == 0 ? (info.st_mode & 0777) : -1;
    path = wavPath;
    if (inspect) inspect(wavPath);
    ++calls;
    text = answer;
    return ok;
  }
  std::mutex mutex;
  std::string answer;
  bool ok = true;
  int calls = 0;
  int fileMode = -1;
  std::string path;
  std::thread::id thread;
  // An optional hook that sees the file's path while the file is still on disk. It runs before
  // calls is raised, and the tests use it to read the recording or to hold the engine busy.
  std::function<void(const std::string&)> inspect;
};

class ScriptedDetector : public VoiceActivityDetector {
 public:
  // The audio is ignored, so what Speak() records and whether speech was heard are two separate
  // inputs to a test.
  void ProcessBuffer(const int16_t*, int, float) override {}
  bool GetIsVoiceDetected() const override { return *voice; }
  // Shared, because the audio scene takes over the detector itself. The fixture keeps a second
  // pointer to this flag and can switch speech on and off from outside.
  std::shared_ptr<bool> voice = std::make_shared<bool>(false);
};

// Notes each button and gives the same answer every time: true takes the event, false lets it pass
// on to the next component in the queue.
class TestExercise : public IExercise {
 public:
  explicit TestExercise(bool answer) : m_answer(answer) {}
  bool OnPress(const ControllerPtr&, const ControllerPtr&, uint32_t button) override {
    log.push_back("exercise press " + std::to_string(button));
    return m_answer;
  }
  bool OnUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t button) override {
    log.push_back("exercise release " + std::to_string(button));
    return m_answer;
  }
  std::vector<std::string> log;

 private:
  bool m_answer;
};

// A queue component below the exercise that notes what reaches it.
class LowerComponent : public ToolComponent {
 public:
  using ToolComponent::ToolComponent;
  // Answering true lets the dispatch report the event as handled even when the exercise above has
  // passed it on.
  bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t button) override {
    log.push_back("lower press " + std::to_string(button));
    return true;
  }
  bool OnButtonUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t button) override {
    log.push_back("lower release " + std::to_string(button));
    return true;
  }
  // The id is drawn once, at the first call, and then stays the same for the type. AddToTool uses
  // it as the key under which the tool keeps the component.
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  std::vector<std::string> log;
};

}  // namespace

// Starts a whole engine for each test and takes it down again. A null driver after SetUp means
// that the test was skipped; TearDown and the derived SetUp methods all check for that, since
// GoogleTest still calls TearDown after a skip.
class RadialVoiceInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    // This leaves before previousDir is filled, and TearDown reads the empty path as "the
    // directory was not changed".
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    previousDir = std::filesystem::current_path();
    // The working directory changes before the driver is created, so relative paths used during
    // start-up already resolve against the test folder.
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // Dropping the driver is the signal to the other methods that no engine is running; the
      // macro after it only leaves this function.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    // State 3 is the one in which the voice component accepts the Menu button; the same button is
    // refused in state 0, as the hold test shows at its end.
    core->GetVRSelector()->SetState(3, std::make_shared<ScriptedVR>());
    // The configuration is static and outlasts a single engine, so the values these tests depend
    // on are set and not assumed. Demo mode, for one, would keep the radial menus shut.
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("primaryTeleport", false);
    ConfigManager::SetBoolVariable("secondaryTeleport", false);
    core->GetWorldState()->Reset();
    // With no rotation and no offset, the positions the pointer test works out by hand need no
    // further conversion.
    core->GetVRWorldTransform()->SetRotation(0.0f);
    core->GetVRWorldTransform()->SetOffset(glm::vec3(0.0f));
    display = core->GetVirtualDisplay();
    right = std::make_shared<TestController>("right", 1);
    right->SetRightHand(true);
    left = std::make_shared<TestController>("left", 0);
    // A hand's radial view shows only while that hand has a controller.
    display->SetControllers(right, left);
    // View 10 is the secondary hand's radial view and view 11 the primary hand's. Both start
    // hidden so that a view found visible later was opened by the test.
    display->SetViewVisible(10, false);
    display->SetViewVisible(11, false);
    // The recording state of the voice component is static, so a test could otherwise inherit it
    // from the one before.
    VoiceControlComponent::ResetSharedState();
  }
  void TearDown() override {
    if (!driver) {
      // Skipped after the directory was changed but before an engine existed: there is nothing to
      // undo except the path.
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    // From here the shared services lose what a test gave them, the client state, the exercises,
    // the detector and the speech engine, while the core that holds them still exists.
    core->GetMultiplayerClient()->SetState(0);
    core->GetMultiplayerClient()->SetUserId(-1);
    core->GetLearningModuleState()->SetCurrentExerciseObject(nullptr);
    core->GetLearningModuleState()->Stop();
    core->GetLearningModuleRecorderState()->SetRecordedExercise(nullptr);
    core->GetLearningModuleRecorderState()->Stop();
    core->GetAudioScene()->SetVoiceDetector(nullptr);
    core->GetWhisperRunner()->SetEngine(std::make_shared<PocketSphinxEngine>());
    core->SetTorchMode(false);
    VoiceControlComponent::ResetSharedState();
    // Waiting lets the queued work end and the update then runs the completions. Both happen
    // before the tools go and before the engine goes, so no task is left that could run into the
    // shutdown.
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    // The list gives up its tools before the driver is reset, because each was built with a plain
    // pointer to the Core that comes from the driver.
    tools.clear();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // A tool of that hand holding the component, as the tool chain builds it.
  template <class T>
  T* AddToTool(std::shared_ptr<Tool>& tool, bool primary, int inputMode = ToolComponent::kQueue,
               int priority = 0) {
    // The first call creates the tool and later calls with the same pointer add to it. That is how
    // the exercise test gets two components into one queue; an empty pointer starts a new tool.
    if (!tool) {
      tool = std::make_shared<Tool>(core, primary ? "PrimaryTool" : "SecondaryTool");
      tool->SetIsPrimary(primary);
      tool->SetController(primary ? right : left);
      // The fixture holds a reference as well, so a component returned as a raw pointer stays
      // alive when the caller's own tool pointer is a local one.
      tools.push_back(tool);
    }
    auto component = std::make_shared<T>(tool.get());
    // An empty node is passed, so the component starts from its defaults and not from attributes
    // of a tool file.
    component->Initialize(pugi::xml_node());
    component->SetInputMode(inputMode);
    // Mode and priority are set before BuildInputList, which sorts by them: a component with
    // priority 10 ends up ahead of one with 0.
    component->SetPriority(priority);
    // The pointer stays valid while the tool owns the component and is dangling once the tool is
    // destroyed.
    T* raw = component.get();
    tool->SetComponent(T::GetTypeID(), component);
    tool->BuildInputList();
    return raw;
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  VirtualDisplay* display = nullptr;
  TestControllerPtr right, left;
  // Owns each tool made through AddToTool; clearing it is how a test destroys a component early.
  std::vector<std::shared_ptr<Tool>> tools;
};

// ---- Radial menu sessions ----

namespace {

// What one step of a session leaves behind.
struct Step {
  const char* what;
  std::function<bool()> action;  // its answer: handled
  bool handled;
  std::vector<std::string> log;  // the callbacks it ran, in order
  bool visible;                  // the hand's radial view
  // The display keeps its last number until something changes it. Closing by a selection sets it
  // to 8, the centre, while closing because the tip moved away leaves the old direction.
  int selected;                  // the virtual display's selected section
  // The session values change in frame updates and not in button events. A step that presses or
  // releases therefore expects the numbers of the frame before it, even when it has just opened or
  // closed the menu.
  uint32_t sentOpen;             // what the session client wrote
  int sentSelection;
};

}  // namespace

class RadialMenuSession : public RadialVoiceInEngine {
 public:
  void SetUp() override {
    RadialVoiceInEngine::SetUp();
    if (!driver) return;
    // The four values reach the world state while the client records.
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Recording);
    // The user number must agree with the + 2 that Run adds to the selection offset, since each
    // user has a byte there.
    client->SetUserId(2);
  }
  template <class Menu>
  Menu* MakeMenu(bool touchpadMode, const std::vector<D>& directions) {
    // The mode is stored before the component is created, so it is in place by the time Initialize
    // runs.
    ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", touchpadMode);
    Menu* menu = AddToTool<Menu>(tool, true);
    for (D d : directions) {
      const std::string name = Name(d);
      const int i = static_cast<int>(d);
      // The four kinds are 0 for entering a direction, 1 for leaving it, 2 for selecting it and 3
      // for each frame spent on it. The name is captured by value because it ends with the loop,
      // while the log belongs to the fixture.
      menu->SetButtonCallback(i, 0, [this, name] { log.push_back("enter " + name); });
      menu->SetButtonCallback(i, 1, [this, name] { log.push_back("exit " + name); });
      menu->SetButtonCallback(i, 2, [this, name] { log.push_back("select " + name); });
      menu->SetButtonCallback(i, 3, [this, name] { log.push_back("hover " + name); });
    }
    return menu;
  }
  void Run(const std::vector<Step>& steps) {
    const StateSync::WorldState* world = core->GetWorldState();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      // Emptied before the action, so each step is compared with its own callbacks alone,
      // including their order.
      log.clear();
      EXPECT_EQ(step.action(), step.handled);
      EXPECT_EQ(log, step.log);
      EXPECT_EQ(display->IsViewVisible(11), step.visible);
      EXPECT_EQ(display->GetSelectedRadial(true), step.selected);
      EXPECT_EQ(world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreRightRadialMenusOpen),
                step.sentOpen);
      // Reads the byte of user 2. The cast to int makes a failure print a number and not a
      // character.
      EXPECT_EQ(int(world->GetRecordValue<uint8_t>(
                    StateSync::RecordOffset::RightRadialMenuSelection + 2)),
                step.sentSelection);
    }
  }
  std::function<bool()> Press(uint32_t button) {
    // The tool is looked up when the step runs and not when the table is built. The menu is the
    // only component of its tool here, so it is entry 0 of the input list.
    return [this, button] { return tool->GetInputList()[0]->OnButtonPress(right, left, button); };
  }
  std::function<bool()> Release(uint32_t button) {
    return [this, button] { return tool->GetInputList()[0]->OnButtonUnpress(right, left, button); };
  }
  std::function<bool()> Untouch() {
    return [this] { return tool->GetInputList()[0]->OnButtonUntouch(right, left, kTouchpad); };
  }
  std::function<bool()> Frame(glm::vec2 touch) {
    return [this, touch] {
      // The touch stays on the axis after the frame, so later updates see the same finger position
      // until another Frame step changes it.
      right->axes[0] = touch;
      tool->GetInputList()[0]->Update(1.0f / 90.0f);
      // An update has no answer of its own; false stands in for it, and the tables expect false
      // for each frame.
      return false;
    };
  }
  // Puts the pointer tip there and runs a frame.
  std::function<bool()> Point(glm::vec3 tip) {
    return [this, tip] {
      // The tip sits at some offset from the hand, so the hand is moved by the distance the tip
      // still has to go. If the tip is 0.1 short of the target, the hand moves by 0.1 and the tip
      // lands on it, without the test knowing the offset.
      right->SetPosition(right->GetPosition() + tip -
                         tool->GetInputList()[0]->GetPointerPosition(right));
      tool->GetInputList()[0]->Update(1.0f / 90.0f);
      return false;
    };
  }

  MultiplayerClient* client = nullptr;
  std::shared_ptr<Tool> tool;
  std::vector<std::string> log;
};

TEST_F(RadialMenuSession, TouchpadOpenHoverSelectClose) {
  auto* menu = MakeMenu<RadialMenuComponent>(true, {D::Up, D::Right});
  ASSERT_NE(menu->GetMenuDocument(), nullptr);
  // These are the direction numbers. The trailing underscore keeps right_ apart from the fixture's
  // right controller.
  const int up = 0, right_ = 3, centre = 8;
  // Opening runs no callback; the first frame then enters and hovers Up at once. Letting go of the
  // touchpad runs the exit callback but keeps Right as the selected section, and that is why the
  // release that follows can still select it. After the release, one more frame is needed before
  // the session shows the menu as closed, with 0 and 9.
  Run({
      {"a trigger while closed is not handled", Press(kTrigger), false, {}, false, 0, 0, 0},
      {"its release neither", Release(kTrigger), false, {}, false, 0, 0, 0},
      {"touchpad press opens (not handled)", Press(kTouchpad), false, {}, true, 0, 0, 0},
      {"first frame over Up",
       Frame({0.0f, 0.8f}),
       false,
       {"enter Up", "hover Up"},
       true,
       up,
       1,
       up},
      {"still Up", Frame({0.1f, 0.7f}), false, {"hover Up"}, true, up, 1, up},
      {"over to Right",
       Frame({0.7f, 0.1f}),
       false,
       {"exit Up", "enter Right", "hover Right"},
       true,
       right_,
       1,
       right_},
      {"touchpad let go", Untouch(), false, {"exit Right"}, true, right_, 1, right_},
      {"release selects Right and closes",
       Release(kTouchpad),
       true,
       {"select Right"},
       false,
       centre,
       1,
       right_},
      {"a closed menu's frame only tells the session",
       Frame({0.0f, 0.8f}),
       false,
       {},
       false,
       centre,
       0,
       9},
  });
  // The trigger press at the start, while the menu was closed, must not have left the trigger
  // armed.
  EXPECT_FALSE(menu->IsTriggerArmed());
  // Up is bit 0 and Right bit 3, so the mask is 9: the two directions that were given callbacks.
  EXPECT_EQ(display->GetActiveRadialSections(true), (1u << 0) | (1u << 3));
  // Entering Up, changing to Right and selecting Right make the three.
  EXPECT_GE(right->pulses, 3) << "a pulse per change of direction and per selection";
}

TEST_F(RadialMenuSession, AReleaseAtTheCentreLeavesTheMenuOpenAndIsStillHandled) {
  MakeMenu<RadialMenuComponent>(true, {D::Left});
  // With the finger at the centre the first release acts as a tap that leaves the menu standing,
  // and the next press and release close it, running no callback because nothing is hovered. After
  // reopening, a trigger press arms and its release selects, although touchpad mode normally
  // selects by letting go of the pad.
  Run({
      {"press opens", Press(kTouchpad), false, {}, true, 0, 0, 0},
      {"centre", Frame({0.1f, 0.1f}), false, {}, true, 8, 1, 8},
      {"release at the centre: open, handled", Release(kTouchpad), true, {}, true, 8, 1, 8},
      {"pressed again while open", Press(kTouchpad), false, {}, true, 8, 1, 8},
      {"still the centre", Frame({0.0f, 0.0f}), false, {}, true, 8, 1, 8},
      {"the second release selects what is hovered", Release(kTouchpad), true, {}, false, 8, 1, 8},
      {"reopened", Press(kTouchpad), false, {}, true, 8, 1, 8},
      {"over Left", Frame({-0.9f, 0.0f}), false, {"enter Left", "hover Left"}, true, 2, 1, 2},
      {"trigger while open arms", Press(kTrigger), true, {}, true, 2, 1, 2},
      {"its release selects in touchpad mode too",
       Release(kTrigger),
       true,
       {"select Left"},
       false,
       8,
       1,
       2},
  });
}

TEST_F(RadialMenuSession, PointerModeSelectsWithTheTriggerAndClosesWhenTheTipLeaves) {
  auto* menu = MakeMenu<RadialMenuComponent>(false, {D::Up, D::Down});
  // This point lies at y = -1 from the hand and 0.4 above it. The checks below expect the menu to
  // turn towards it but to stay upright in spite of the difference in height.
  core->GetVRWorldTransform()->SetAnchor(glm::vec3(0.0f, -1.0f, 1.6f));
  right->SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
  glm::vec3 anchor(0.0f);
  // Opening runs as a session of its own, because it decides the anchor and the later steps need
  // that position to compute their targets.
  Run({{"press opens in front of the viewer", Press(kTouchpad), false, {}, true, 0, 0, 0}});
  anchor = menu->GetAnchor();
  // The menu faces the viewer along -y with z up: Up 0.1 above the anchor.
  const glm::mat4& frame = menu->GetMenuFrame();
  // glm matrices are indexed by column: column 1 is the menu's up axis and column 2 the axis that
  // points out of it.
  EXPECT_NEAR(frame[1].z, 1.0f, 1e-6f);
  EXPECT_NEAR(frame[2].y, -1.0f, 1e-5f);
  const glm::vec3 upButton = anchor + glm::vec3(0.0f, 0.0f, 0.1f);
  // The tip stops 0.03 to the side of the Up button, well within the 0.075 radius, while the
  // anchor itself, 0.1 away from the button, touches nothing.
  Run({
      {"centre: no button", Point(anchor), false, {}, true, 8, 1, 8},
      {"at the Up button",
       Point(upButton + glm::vec3(0.03f, 0.0f, 0.0f)),
       false,
       {"enter Up", "hover Up"},
       true,
       0,
       1,
       0},
      {"trigger arms", Press(kTrigger), true, {}, true, 0, 1, 0},
      {"trigger release selects Up", Release(kTrigger), true, {"select Up"}, false, 8, 1, 0},
  });
  // Only buttons with callbacks are pickable: Left and Right never are.
  const auto& buttons = menu->GetButtonObjects();
  // The four objects come in the order Up, Down, Left, Right.
  EXPECT_TRUE(buttons[0]->m_isVisible && buttons[1]->m_isVisible);
  EXPECT_FALSE(buttons[2]->m_isVisible || buttons[3]->m_isVisible);

  // Reopened where the trigger let go: the buttons must move there although
  // the anchor is the one the release already set.
  Run({{"reopened", Press(kTouchpad), false, {}, true, 8, 1, 0}});
  // The release left the menu's anchor at the tip's position, 0.03 beside the old Up button, and
  // reopening with the hand unmoved has to give the same point.
  EXPECT_LT(glm::length(menu->GetAnchor() - (upButton + glm::vec3(0.03f, 0.0f, 0.0f))), 1e-5f);
  anchor = menu->GetAnchor();
  // The targets are worked out from the new anchor. Moving 0.51 away closes the menu although Down
  // was hovered: neither its exit nor its select callback runs, and the selected section stays at
  // 1.
  Run({
      {"at the Down button",
       Point(anchor - glm::vec3(0.0f, 0.0f, 0.1f)),
       false,
       {"enter Down", "hover Down"},
       true,
       1,
       1,
       1},
      {"0.51 from the anchor: closed without a callback",
       Point(anchor + glm::vec3(0.51f, 0.0f, 0.0f)),
       false,
       {},
       false,
       1,
       1,
       1},
      {"the trigger then is not handled", Press(kTrigger), false, {}, false, 1, 1, 1},
  });
  // The buttons followed the reopened menu (the anchor moved, the frame did not).
  EXPECT_NEAR(glm::length(buttons[1]->m_position - (anchor - glm::vec3(0.0f, 0.0f, 0.1f))), 0.0f,
              1e-5f);
}

TEST_F(RadialMenuSession, SixWayMenuEnablesOnlyTheButtonsWithCallbacks) {
  auto* menu = MakeMenu<HexaRadialMenuComponent>(true, {D::Left});
  // A direction without callbacks can still be highlighted and reported, as 5 for UpRight shows,
  // but it runs nothing and its button stays disabled.
  Run({
      {"press opens", Press(kTouchpad), false, {}, true, 0, 0, 0},
      {"straight up is UpRight, which has nothing", Frame({0.0f, 0.9f}), false, {}, true, 5, 1, 5},
      {"over Left", Frame({-0.9f, 0.3f}), false, {"enter Left", "hover Left"}, true, 2, 1, 2},
  });
  const auto& buttons = menu->GetButtonObjects();
  ASSERT_EQ(buttons.size(), 6u);
  // Position 4 in the six-way button list is Left, whereas the section mask on the next line uses
  // the direction's number, 2.
  for (size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->m_isVisible, i == 4) << i;
  EXPECT_EQ(display->GetActiveRadialSections(true), 1u << 2);
  Run({{"release selects Left", Release(kTouchpad), true, {"select Left"}, false, 8, 1, 2}});
  // Frame() only builds the step, and the second pair of parentheses runs it. The update after
  // closing comes before the check that the buttons are disabled.
  Frame({0.0f, 0.0f})();
  for (const auto& button : buttons) EXPECT_FALSE(button->m_isVisible) << "closed: all disabled";
}

TEST_F(RadialMenuSession, DemoModeAndAMenuWithoutCallbacksNeverOpen) {
  MakeMenu<RadialMenuComponent>(true, {});
  Run({{"no callbacks", Press(kTouchpad), false, {}, false, 0, 0, 0}});
  // An empty pointer makes the next MakeMenu build a new tool whose only component is the new
  // menu, so Press reaches that one. The old tool stays alive in the fixture's list.
  tool.reset();
  MakeMenu<RadialMenuComponent>(true, {D::Up});
  // Set after the menu was built with a working callback, so the press is refused because of the
  // mode and not for want of buttons.
  ConfigManager::SetBoolVariable("demoMode", true);
  Run({{"demo mode", Press(kTouchpad), false, {}, false, 0, 0, 0}});
  ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(RadialMenuSession, IconsGoOnTheDirectionsWidgetAndAnEmptyOneIsTheBlankTexture) {
  auto* menu = MakeMenu<RadialMenuComponent>(true, {});
  ASSERT_NE(menu->GetBlankTexture(), nullptr);
  EXPECT_EQ(menu->GetBlankTexture()->GetWidth(), 1);
  EXPECT_EQ(menu->GetBlankTexture()->GetHeight(), 1);
  GUIWidget* up = menu->GetMenuDocument()->FindChild("Up");
  ASSERT_NE(up, nullptr);
  GUIWidget* icon = up->FindChild("Icon");
  ASSERT_NE(icon, nullptr);
  // A null icon is replaced by the menu's own one-pixel texture, so the widget keeps a valid
  // texture to draw with.
  menu->SetButtonIcon(static_cast<int>(D::Up), nullptr);
  auto material = icon->GetRenderProxy().GetMaterial();
  ASSERT_NE(material, nullptr);
  ASSERT_FALSE(material->GetTextures().empty());
  // The icon is the last texture of the material, hence back().
  EXPECT_EQ(material->GetTextures().back(), menu->GetBlankTexture());
  EXPECT_EQ(core->GetMenuStateMachine()->GetRadialMenuRoot(true), menu->GetMenuDocument());
  // The other directions keep their own material.
  EXPECT_NE(
      menu->GetMenuDocument()->FindChild("Down")->FindChild("Icon")->GetRenderProxy().GetMaterial(),
      material);
  // Highlighting colours the chosen direction's widget only.
  menu->HighlightDirection(D::Down, true);
  // The number 1 is Down: highlighting also tells the virtual display which section is selected.
  EXPECT_EQ(display->GetSelectedRadial(true), 1);
  const glm::vec4 down = menu->GetMenuDocument()->FindChild("Down")->GetRenderProxy().GetColor();
  const glm::vec4 other = up->GetRenderProxy().GetColor();
  EXPECT_NE(down, other);
  EXPECT_NEAR(other.a, 1.0f, 1e-6f);
}

// ---- Controller exercise components ----

TEST_F(RadialVoiceInEngine, ExerciseComponentsHandButtonsToTheLearningModuleStates) {
  struct Row {
    const char* what;
    bool recorder;
    bool running;
    int exercise;  // -1 none, 0 answers false, 1 answers true
    std::vector<std::string> exerciseLog;
    std::vector<std::string> lowerLog;
  };
  // An event reaches the exercise only if the component's learning state has one to offer, and for
  // the ordinary component the module must be running as well. When the exercise answers false or
  // was not asked, the event goes on to the lower component.
  const Row rows[] = {
      {"no module running", false, false, -1, {}, {"lower press 2", "lower release 2"}},
      {"running, no current exercise", false, true, -1, {}, {"lower press 2", "lower release 2"}},
      {"an exercise set but the module stopped",
       false,
       false,
       1,
       {},
       {"lower press 2", "lower release 2"}},
      {"a controller exercise answers false",
       false,
       true,
       0,
       {"exercise press 2", "exercise release 2"},
       {"lower press 2", "lower release 2"}},
      {"an exercise answering true stops the queue",
       false,
       true,
       1,
       {"exercise press 2", "exercise release 2"},
       {}},
      {"recorder without an exercise", true, false, -1, {}, {"lower press 2", "lower release 2"}},
      {"recorder, exercise answering true",
       true,
       true,
       1,
       {"exercise press 2", "exercise release 2"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::shared_ptr<Tool> tool;
    if (row.recorder)
      AddToTool<ControllerExerciseRecorderComponent>(tool, true, ToolComponent::kQueue, 10);
    else
      AddToTool<ControllerExerciseComponent>(tool, true, ToolComponent::kQueue, 10);
    // Added to the same tool with the lower priority, so it sees an event only after the exercise
    // component has let it through.
    auto* lower = AddToTool<LowerComponent>(tool, true, ToolComponent::kQueue, 0);
    auto exercise = row.exercise < 0 ? nullptr : std::make_shared<TestExercise>(row.exercise == 1);
    LearningModuleState* running = core->GetLearningModuleState();
    LearningModuleRecorderState* recorder = core->GetLearningModuleRecorderState();
    // The recorder is given an exercise without being started; having one is enough for it to pass
    // on the buttons. The ordinary state needs both Start and an exercise.
    if (row.recorder) {
      recorder->SetRecordedExercise(exercise);
    } else {
      if (row.running) running->Start("Module", 3);
      running->SetCurrentExerciseObject(exercise);
    }
    // The dispatch calls the function for one component after another and stops at the first that
    // answers true, so the two logs together show how far each event went.
    const bool pressed = tool->DispatchToComponents(
        [&](const std::shared_ptr<ToolComponent>& c) { return c->OnButtonPress(right, left, 2); });
    const bool released = tool->DispatchToComponents([&](const std::shared_ptr<ToolComponent>& c) {
      return c->OnButtonUnpress(right, left, 2);
    });
    EXPECT_TRUE(pressed && released) << "one of the two handled each";
    EXPECT_EQ(exercise ? exercise->log : std::vector<std::string>{}, row.exerciseLog);
    EXPECT_EQ(lower->log, row.lowerLog);
    // Entry 0 is the exercise component, thanks to its priority of 10.
    EXPECT_TRUE(tool->GetInputList()[0]->IsHidden());
    // The learning states belong to the core and are shared by all rows, so each row leaves them
    // empty for the next.
    running->SetCurrentExerciseObject(nullptr);
    running->Stop();
    recorder->SetRecordedExercise(nullptr);
  }
}

// ---- Voice control ----

class VoiceSession : public RadialVoiceInEngine {
 public:
  void SetUp() override {
    RadialVoiceInEngine::SetUp();
    if (!driver) return;
    // Without torch mode the component handles the buttons but does not record, as the last group
    // of the hold test shows.
    core->SetTorchMode(true);
    auto detector = std::make_unique<ScriptedDetector>();
    // The flag is copied out before the move on the next line, after which the detector is no
    // longer reachable from here.
    voice = detector->voice;
    core->GetAudioScene()->SetVoiceDetector(std::move(detector));
    engine = std::make_shared<ScriptedEngine>();
    core->GetWhisperRunner()->SetEngine(engine);
    // A local pointer is enough, since the fixture's list keeps the tool and with it the
    // component.
    std::shared_ptr<Tool> t;
    component = AddToTool<VoiceControlComponent>(t, true);
  }
  // A chunk of the microphone, as the audio scene hands it to the writer.
  void Speak(int16_t level = 1000) {
    // The samples alternate between -level and +level and fill one whole chunk. They go straight
    // to the writer and do not pass the detector, so speaking alone does not count as a voice.
    AudioScene::AudioBuffer chunk{};
    for (int i = 0; i < kCaptureChunkSamples; ++i)
      chunk.samples[i] = static_cast<int16_t>(i % 2 ? level : -level);
    core->GetWaveWriter()->AddBuffer(&chunk, sizeof chunk);
  }
  // Runs the queued transcription and its completion on this thread.
  void FinishTasks() {
    // The order matters: the worker has to finish first, so that its completion is waiting when
    // Update runs it on this thread.
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
  }
  std::string HudText() const {
    auto* label = dynamic_cast<Label*>(core->GetHUD()->FindWidget("HudText"));
    // An absent label gives an empty text, so a test fails on its comparison and not on a null
    // pointer.
    return label ? label->GetText() : std::string();
  }

  std::shared_ptr<bool> voice;
  std::shared_ptr<ScriptedEngine> engine;
  VoiceControlComponent* component = nullptr;
};

TEST_F(VoiceSession, MenuHoldAndTalkButtonFramesInOpenVR) {
  struct Frame {
    const char* what;
    char kind;  // 'p' press, 'r' release, 'u' update of dt
    uint32_t button;
    float dt;
    bool handled;
    bool recording;
  };
  struct Row {
    const char* what;
    bool torch;
    std::vector<Frame> frames;
  };
  // Holding Menu starts a recording once the held time passes 0.35 s: three frames of 0.1 stay
  // below it, and so do three of 0.09 at 0.27, but the fourth reaches 0.36. The talk button
  // records from the press itself. With torch mode off the presses are still handled, but no
  // amount of holding starts a recording.
  const Row rows[] = {
      {"Menu held 0.30 s",
       true,
       {{"press", 'p', kMenu, 0, true, false},
        {"0.1", 'u', 0, 0.1f, false, false},
        {"0.2", 'u', 0, 0.1f, false, false},
        {"0.3", 'u', 0, 0.1f, false, false},
        {"release: not handled", 'r', kMenu, 0, false, false}}},
      {"Menu held 0.36 s",
       true,
       {{"press", 'p', kMenu, 0, true, false},
        {"0.09", 'u', 0, 0.09f, false, false},
        {"0.18", 'u', 0, 0.09f, false, false},
        {"0.27", 'u', 0, 0.09f, false, false},
        {"0.36 passes 0.35: recording", 'u', 0, 0.09f, false, true},
        {"talk button meanwhile: not handled", 'p', kTalk, 0, false, true},
        {"its release does not stop the recording", 'r', kTalk, 0, false, false},
        {"Menu release: handled", 'r', kMenu, 0, false, false}}},
      {"Menu hold, then release stops it",
       true,
       {{"press", 'p', kMenu, 0, true, false},
        {"0.4", 'u', 0, 0.4f, false, true},
        {"talk press: not handled", 'p', kTalk, 0, false, true},
        {"Menu release stops, handled", 'r', kMenu, 0, true, false}}},
      {"talk button",
       true,
       {{"press records", 'p', kTalk, 0, true, true},
        {"frame", 'u', 0, 0.1f, false, true},
        {"release stops, not handled", 'r', kTalk, 0, false, false}}},
      {"torch mode off",
       false,
       {{"talk press still handled", 'p', kTalk, 0, true, false},
        {"frame", 'u', 0, 0.1f, false, false},
        {"release", 'r', kTalk, 0, false, false},
        {"Menu press", 'p', kMenu, 0, true, false},
        {"held long", 'u', 0, 0.5f, false, false},
        {"release: nothing to stop", 'r', kMenu, 0, false, false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    core->SetTorchMode(row.torch);
    // Recording and hold time live in static state, so a row that ended in an unusual way would
    // otherwise change the next one.
    VoiceControlComponent::ResetSharedState();
    for (const Frame& frame : row.frames) {
      SCOPED_TRACE(frame.what);
      // Update returns nothing, so this stays false for the 'u' frames and their rows say false.
      bool handled = false;
      if (frame.kind == 'p') handled = component->OnButtonPress(right, left, frame.button);
      if (frame.kind == 'r') handled = component->OnButtonUnpress(right, left, frame.button);
      if (frame.kind == 'u') component->Update(frame.dt);
      // The second row's talk release stops the Menu-started recording:
      // the Part's rule for button 5 stops whatever records.
      EXPECT_EQ(handled, frame.handled);
      EXPECT_EQ(VoiceControlComponent::IsRecording(), frame.recording);
    }
  }
  FinishTasks();
  EXPECT_EQ(engine->calls, 0) << "no speech was heard in any of them";
  // Outside VR state 3 the Menu button is left to others.
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  // The same press was handled in state 3. Here it must also leave the hold timer unarmed, or a
  // later update could start a recording.
  EXPECT_FALSE(component->OnButtonPress(right, left, kMenu));
  EXPECT_FALSE(component->IsMenuHoldArmed());
}

TEST_F(VoiceSession, TheVoicePromptOnScreenGivesAHintAndNoRecording) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  // View 7 carries the voice prompt. It is hidden first so that the prompt shown next is the
  // test's own, and hiding it again below is how the prompt is closed.
  display->SetViewVisible(7, false);
  ASSERT_TRUE(menus->ShowVoicePrompt("Say something", "OK", "Cancel", nullptr, nullptr));
  ASSERT_TRUE(core->GetVoicePrompt()->IsShown());
  // The press counts as handled although it only produces the hint, so it is not offered to other
  // components.
  EXPECT_TRUE(component->OnButtonPress(right, left, kTalk));
  EXPECT_FALSE(VoiceControlComponent::IsRecording());
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 4000);
  EXPECT_NE(HudText().find("close the prompt window"), std::string::npos) << HudText();
  // Closed, the prompt no longer stands in the way.
  display->SetViewVisible(7, false);
  EXPECT_FALSE(core->GetVoicePrompt()->IsShown());
  EXPECT_TRUE(component->OnButtonPress(right, left, kTalk));
  EXPECT_TRUE(VoiceControlComponent::IsRecording());
}

TEST_F(VoiceSession, AQuietRecordingShowsTheHintAndTranscribesNothing) {
  ThreadLog log;
  ASSERT_TRUE(component->OnButtonPress(right, left, kTalk));
  Speak();
  // Speech is looked for in the update, and the flag is still false, so the recording ends with
  // samples in it but no voice.
  component->Update(0.1f);
  component->OnButtonUnpress(right, left, kTalk);
  // Run even though nothing should be queued: a transcription started by mistake would show up in
  // the call count.
  FinishTasks();
  EXPECT_EQ(engine->calls, 0);
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 5000);
  EXPECT_NE(HudText().find("Your audio is very quiet"), std::string::npos) << HudText();
  std::string line;
  ASSERT_TRUE(log.Find("No voice detected. Skipping voice command transcribe step.", &line));
  EXPECT_TRUE(log.Find("File:")) << "the warning names its source";
  EXPECT_FALSE(log.Find("Transcribed:"));
}

TEST_F(VoiceSession, TranscriptionsAreNormalisedAndHandledOnTheEngineThread) {
  struct Row {
    std::string transcription;
    std::string command;
  };
  const Row rows[] = {
      {"Hello/World: foo?", "helloworld foo"},
      {"", ""},  // a failed or empty transcription is passed on all the same
      {"Open Menu.", "open menu."},
      {"a\\b*c\"d<e>f|g,h", "abcdefgh"},
      {"Line one\nLine\ttwo\x01", "line one line two "},
      {"../../etc/passwd", "....etcpasswd"},
      {"ÄÖ Straße", "ÄÖ straße"},  // only A to Z are lowered
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.transcription);
    // A new log for each row, so that Find cannot return the line of an earlier transcription.
    ThreadLog log;
    engine->answer = row.transcription;
    *voice = false;
    ASSERT_TRUE(component->OnButtonPress(right, left, kTalk));
    Speak();
    component->Update(0.1f);
    *voice = true;  // one frame of speech is enough
    component->Update(0.1f);
    *voice = false;
    component->Update(0.1f);
    component->OnButtonUnpress(right, left, kTalk);
    EXPECT_FALSE(VoiceControlComponent::IsRecording());
    // Releasing the button only queues the work. The line appears once FinishTasks has run the
    // completion.
    EXPECT_FALSE(log.Find("Transcribed:")) << "the text comes in a later update";
    FinishTasks();
    std::string line;
    std::thread::id transcribed, executed;
    ASSERT_TRUE(log.Find("Transcribed: ", &line, &transcribed));
    EXPECT_EQ(line, "Transcribed: " + row.transcription);
    ASSERT_TRUE(log.Find("Unknown voice command: ", &line, &executed));
    // The manager reports an unknown text without its surrounding blanks.
    const size_t end = row.command.find_last_not_of(' ');
    EXPECT_EQ(line,
              "Unknown voice command: " +
                  (end == std::string::npos ? std::string() : row.command.substr(0, end + 1)));
    // Commands change engine state, so it matters that the worker thread hands the text over and
    // does not execute it.
    EXPECT_EQ(executed, std::this_thread::get_id()) << "the completion runs on the engine thread";
    EXPECT_EQ(transcribed, std::this_thread::get_id());
    EXPECT_NE(engine->thread, std::this_thread::get_id()) << "the transcription runs elsewhere";
    // Only its owner could read the recording, and it is gone now.
    EXPECT_EQ(engine->fileMode, 0600);
    EXPECT_FALSE(std::filesystem::exists(engine->path));
    EXPECT_NE(engine->path.find("whisperInput/voiceCommand.wav"), std::string::npos);
  }
  // One call for each of the seven rows, the one with the empty answer included.
  EXPECT_EQ(engine->calls, 7);
}

TEST_F(VoiceSession, HostileTranscriptionsReachTheManagerAsOneBoundedLine) {
  const std::string big(64 * 1024, 'A');
  std::string control;
  // The loop starts at 0, so the text also contains a NUL byte, which std::string holds like any
  // other character.
  for (int c = 0; c < 32; ++c) control += static_cast<char>(c);
  const std::string inputs[] = {big, control + "../x/..\\y" + control, "é" + std::string(300, 'b'),
                                std::string(255, 'b') + "é"};
  for (const std::string& input : inputs) {
    // The normalising function is static and can be tried on each input without a recording.
    const std::string out = VoiceControlComponent::NormaliseCommand(input);
    EXPECT_LE(out.size(), VoiceCmd::VoiceCommandManager::kMaxCommandBytes);
    for (char c : out) {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "no control byte";
      EXPECT_NE(c, '/');
      EXPECT_NE(c, '\\');
    }
    // A cut never leaves half a character behind.
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80))
      EXPECT_EQ(static_cast<unsigned char>(out.back()) & 0xC0, 0x80);
  }
  EXPECT_EQ(VoiceControlComponent::NormaliseCommand(big),
            std::string(VoiceCmd::VoiceCommandManager::kMaxCommandBytes, 'a'));
  // The 255 letters and the two bytes of "é" make 257. The character does not fit as a whole, so
  // it is dropped as a whole and 255 bytes remain.
  EXPECT_EQ(VoiceControlComponent::NormaliseCommand(std::string(255, 'b') + "é"),
            std::string(255, 'b'));

  // Through the whole path: one line in the log.
  ThreadLog log;
  // The newline and the control bytes come after 65536 letters, far beyond the limit, so the
  // expected command is nothing but the letter a.
  engine->answer = big + "\n" + control;
  ASSERT_TRUE(component->OnButtonPress(right, left, kTalk));
  Speak();
  *voice = true;
  component->Update(0.1f);
  component->OnButtonUnpress(right, left, kTalk);
  FinishTasks();
  std::string line;
  ASSERT_TRUE(log.Find("Unknown voice command: ", &line));
  EXPECT_EQ(line, "Unknown voice command: " +
                      std::string(VoiceCmd::VoiceCommandManager::kMaxCommandBytes, 'a'));
}

TEST_F(VoiceSession, ADestroyedComponentIsNotTouchedByItsTranscription) {
  ThreadLog log;
  ASSERT_TRUE(component->OnButtonPress(right, left, kTalk));
  Speak();
  *voice = true;
  component->Update(0.1f);
  component->OnButtonUnpress(right, left, kTalk);
  // The list held the last reference to the tool, so this destroys the component, and the pointer
  // named component must not be used after it.
  tools.clear();  // the tool chain goes while the text is on the way
  FinishTasks();
  // The transcription still runs to its end on the worker; what must not happen is a completion
  // that uses the destroyed component, and the absent log line shows that it did nothing.
  EXPECT_EQ(engine->calls, 1);
  EXPECT_FALSE(log.Find("Transcribed:"));
}

// ---- The runner and its file ----

TEST_F(VoiceSession, TheWrittenWaveFileIsReadByPythonsWaveModule) {
  WaveWriter* writer = core->GetWaveWriter();
  // The writer is driven by hand here, without the component: old buffers go first, then recording
  // starts and the path is set without its extension.
  writer->ClearBuffers();
  writer->StartRecording();
  writer->SetFilePath(L"whisperInput/voiceCommand", SB::Location::LocalAppData);
  for (int i = 0; i < 3; ++i) Speak(static_cast<int16_t>(500 * (i + 1)));
  std::string python;
  // The hook runs inside Transcribe, the one time the file can be read by another program. It
  // fills the local string by reference, which outlives the call below.
  engine->inspect = [&python](const std::string& path) {
    // Errors are sent to the same pipe, so if Python rejects the file its message appears in the
    // failed comparison. The quotes keep a path with spaces in one argument.
    const std::string command =
        "/usr/bin/python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
        "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), "
        "w.getnframes())\" '" +
        path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256] = {};
    if (pipe) {
      while (std::fgets(buffer, sizeof buffer, pipe)) python += buffer;
      ::pclose(pipe);
    }
  };
  engine->answer = "ok";
  EXPECT_EQ(core->GetWhisperRunner()->Transcribe("voiceCommand", true), "ok");
  std::ostringstream expected;
  // The numbers are the sample rate, one channel, two bytes per sample and the frames of the three
  // chunks. With one channel, the frames equal the samples.
  expected << writer->GetSampleRate() << " 1 2 " << 3 * kCaptureChunkSamples << "\n";
  EXPECT_EQ(python, expected.str());
}

TEST_F(VoiceSession, AWaveThatCannotBeWrittenGivesTheEmptyText) {
  ThreadLog log;
  WaveWriter* writer = core->GetWaveWriter();
  struct Row {
    const char* what;
    bool samples;
    std::string path;
  };
  // A folder where the file should be, and no samples at all.
  const std::filesystem::path blocked =
      SB::FileSystem::GetAbsolutePath("whisperInput/blocked.wav", SB::Location::LocalAppData)
          .string();
  // A directory with the name of the wave file makes opening it for writing fail, whatever rights
  // the user running the test has.
  std::filesystem::create_directories(blocked);
  const Row rows[] = {{"the file's place is taken", true, "whisperInput/blocked"},
                      {"nothing recorded", false, "whisperInput/voiceCommand"}};
  engine->answer = "never";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both rows log the same message, so the first row's line must be gone before the second is
    // checked.
    log.Clear();
    writer->ClearBuffers();
    writer->StartRecording();
    // The range constructor widens character by character, which is enough for these ASCII paths.
    // The writer adds the .wav.
    writer->SetFilePath(std::wstring(row.path.begin(), row.path.end()), SB::Location::LocalAppData);
    if (row.samples) Speak();
    EXPECT_EQ(core->GetWhisperRunner()->Transcribe("voiceCommand", true), "");
    EXPECT_TRUE(log.Find("Failed to write wave file for whisper inference"));
  }
  // The runner has to stop at the failed write; the engine's answer "never" would otherwise come
  // back as the text.
  EXPECT_EQ(engine->calls, 0);
  std::filesystem::remove_all(blocked);
}

TEST_F(VoiceSession, ABusyRunnerMakesAnImpatientCallerGiveUpAtOnce) {
  std::promise<void> entered, release;
  // A std::function must be copyable, and a plain future is not, so the hook holds a shared one.
  std::shared_future<void> go = release.get_future().share();
  // This tells the test that the engine is running and then keeps it there until it is released. A
  // promise can be set only once, so a second call that got as far as the engine would throw.
  engine->inspect = [&entered, go](const std::string&) {
    entered.set_value();
    go.wait();
  };
  engine->answer = "first";
  Speak();
  WaveWriter* writer = core->GetWaveWriter();
  writer->SetFilePath(L"whisperInput/voiceCommand", SB::Location::LocalAppData);
  std::shared_ptr<WhisperRunner> runner = core->GetWhisperRunner();
  // The first call needs its own thread, because it blocks inside the engine while this thread
  // makes the second.
  std::future<std::string> first =
      std::async(std::launch::async, [runner] { return runner->Transcribe("voiceCommand", true); });
  // Without this wait the checks below could run before the first call has become busy.
  entered.get_future().wait();
  EXPECT_TRUE(runner->IsBusy());
  // The second argument says whether to wait. Were it ignored, this call would hang, as the
  // release comes only after it.
  EXPECT_EQ(runner->Transcribe("voiceCommand", false), "") << "no wait allowed";
  release.set_value();
  EXPECT_EQ(first.get(), "first");
  EXPECT_FALSE(runner->IsBusy());
}

// ---- PocketSphinx on a spoken phrase ----

TEST_F(VoiceSession, SpokenOpenMenuReachesTheManagerThroughPocketSphinx) {
  VelmoraTest::TempDir dir;
  const std::filesystem::path spoken = dir.Path() / "phrase.wav";
  const std::string command = "espeak-ng -v en-us -s 130 -w '" + spoken.string() + "' 'open menu'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<int16_t> samples;
  int rate = 0;
  std::string error;
  ASSERT_TRUE(PocketSphinxEngine::ReadWave(spoken.string(), samples, rate, error)) << error;
  // Guards against a speech file that is valid but practically empty, which would make the
  // recognition below meaningless.
  ASSERT_GT(samples.size(), 1000u);

  // Short commands are recognised against the phrases listened for; the
  // model's whole language makes little of synthetic speech.
  auto sphinx = std::make_shared<PocketSphinxEngine>();
  sphinx->SetCommandPhrases(
      {"open menu", "close menu", "next tool", "previous tool", "undo", "redo", "take screenshot"});
  core->GetWhisperRunner()->SetEngine(sphinx);
  ThreadLog log;
  ASSERT_TRUE(component->OnButtonPress(right, left, kTalk));
  // The microphone's chunks at the capture rate, as the audio scene collects
  // them: the phrase resampled, with a little silence around it.
  WaveWriter* writer = core->GetWaveWriter();
  // The step is how many source samples pass for each captured one. If the phrase came at 22050 Hz
  // and the capture ran at 16000, it would be 1.378.
  const double step = double(rate) / writer->GetSampleRate();
  // A quarter of a second of zeros goes in front, and the same amount is appended after the
  // phrase.
  std::vector<int16_t> captured(static_cast<size_t>(writer->GetSampleRate() / 4), 0);
  // Linear interpolation between neighbours: at position 2.756 the result is 0.244 of sample 2
  // plus 0.756 of sample 3. The condition keeps at + 1 below the size, so samples[k + 1] exists.
  for (double at = 0; at + 1 < samples.size(); at += step) {
    const size_t k = static_cast<size_t>(at);
    const double f = at - double(k);
    captured.push_back(static_cast<int16_t>(samples[k] * (1 - f) + samples[k + 1] * f));
  }
  captured.resize(captured.size() + writer->GetSampleRate() / 4, 0);
  for (size_t at = 0; at < captured.size(); at += kCaptureChunkSamples) {
    // Cleared to zero each time, so the last chunk ends in silence when the captured samples do
    // not fill it.
    AudioScene::AudioBuffer chunk{};
    for (int i = 0; i < kCaptureChunkSamples && at + i < captured.size(); ++i)
      chunk.samples[i] = captured[at + i];
    writer->AddBuffer(&chunk, sizeof chunk);
  }
  *voice = true;
  component->Update(0.1f);
  component->OnButtonUnpress(right, left, kTalk);
  FinishTasks();
  std::string line;
  ASSERT_TRUE(log.Find("Unknown voice command: ", &line));
  const std::string heard = line.substr(std::strlen("Unknown voice command: "));
  std::istringstream words(heard);
  std::set<std::string> got;
  for (std::string word; words >> word;) {
    got.insert(word);
    // The recogniser's words have passed through the normalising, so no capital A to Z may be
    // left.
    for (char c : word) EXPECT_FALSE(c >= 'A' && c <= 'Z') << heard;
  }
  // One of the two words is enough, which leaves the recogniser room for a mistake on synthetic
  // speech while an unrelated phrase still fails.
  const int overlap = int(got.count("open")) + int(got.count("menu"));
  EXPECT_GE(overlap, 1) << "heard: " << heard;
}

// ---- What the hand's radial view shows ----

TEST_F(RadialMenuSession, TheRadialViewShowsTheIconAndTheHighlightedDirection) {
  auto* menu = MakeMenu<RadialMenuComponent>(true, {D::Up, D::Right});
  // Checked before anything is drawn, so that a shader that did not build is reported as such and
  // not as a wrong colour.
  ASSERT_TRUE(SB::ShaderManager::GetInstance()
                  .GetShader("SpriteTexturedUndoGamma.vs", "SpriteTexturedUndoGamma.fs")
                  ->IsValid());
  SB::TexturePtr mic = SB::TextureManager::GetInstance().GetTexture("mic_icon.pvr", true);
  // A real icon is wider than the one-pixel blank texture, so this tells the two apart before the
  // picture is compared.
  ASSERT_GT(mic->GetWidth(), 1);
  menu->SetButtonIcon(static_cast<int>(D::Up), mic);
  menu->SetButtonIcon(static_cast<int>(D::Down), nullptr);
  ASSERT_FALSE(Press(kTouchpad)());
  Frame({0.8f, 0.0f})();  // Right hovered: highlighted
  ASSERT_EQ(display->GetSelectedRadial(true), 3);
  // The menu state is ticked before the draw, so the picture is made from the highlight that the
  // frame above has just set.
  core->GetMenuStateMachine()->OnTick(0.016f);
  driver->GetApp()->DrawAll();
  SB::FBO* target = display->GetFrameBuffer(11);
  ASSERT_NE(target, nullptr);
  int width = 0, height = 0;
  target->GetSize(width, height);
  ASSERT_GT(width * height, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4));
  // glReadPixels reads from the framebuffer that is bound, so the view's own has to be bound for
  // the call and released after it.
  target->Bind();
  // Rows then follow each other without padding, as the buffer of width * height * 4 bytes
  // assumes. An alignment of 8 would pad the rows of an odd width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  target->Unbind();
  VelmoraTest::Image image;
  image.width = width;
  image.height = height;
  image.rgba = std::move(pixels);
  const std::string out =
      (std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests" / "radial_menu_view.png").string();
  ASSERT_TRUE(VelmoraTest::WritePNG(out, image)) << out;
  // Colour at a fraction of the picture (x from the left, y from the top).
  auto at = [&](float fx, float fy) {
    const int x = static_cast<int>(fx * float(width));
    // OpenGL returns the bottom row first, so the fraction is turned over: 0.19 from the top is
    // read at 0.81 of the height. Both fractions must stay above 0 and below 1 to remain inside
    // the picture.
    const int y = static_cast<int>((1.0f - fy) * float(height));
    const uint8_t* p = image.At(x, y);
    return glm::ivec3(p[0], p[1], p[2]);
  };
  auto Rgb = [](glm::ivec3 c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  };
  auto differs = [](glm::ivec3 a, glm::ivec3 b) {
    // The differences of the three channels are added up, and small variations are tolerated: a
    // grey of 40 against one of 50 gives exactly 30 and still counts as equal.
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 30;
  };
  // The accent on Right against the grey of Left; the icon on Up against
  // the blank one on Down.
  EXPECT_TRUE(differs(at(0.81f, 0.5f), at(0.19f, 0.5f)))
      << Rgb(at(0.81f, 0.5f)) << " " << Rgb(at(0.19f, 0.5f));
  EXPECT_TRUE(differs(at(0.5f, 0.19f), at(0.5f, 0.81f)))
      << Rgb(at(0.5f, 0.19f)) << " " << Rgb(at(0.5f, 0.81f));
}

// The secondary hand's menu is view 10 and the session's left menu.
TEST_F(RadialMenuSession, TheSecondaryHandsMenuIsTheLeftOne) {
  // Each hand has its own mode variable; MakeMenu sets the primary one, so this test builds its
  // menu directly.
  ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
  std::shared_ptr<Tool> secondary;
  auto* menu = AddToTool<HexaRadialMenuComponent>(secondary, false);
  menu->SetButtonCallback(static_cast<int>(D::DownLeft), 2, [this] { log.push_back("select"); });
  const StateSync::WorldState* world = core->GetWorldState();
  // The tool's own controller comes first and the other hand's second, the reverse of the primary
  // tests.
  EXPECT_FALSE(menu->OnButtonPress(left, right, kTouchpad));
  EXPECT_TRUE(display->IsViewVisible(10));
  EXPECT_FALSE(display->IsViewVisible(11));
  // DownLeft scores 0.55 * 0.5 + 0.6 = 0.875 against 0.5 for Left, so the touch is clearly in the
  // lower sector.
  left->axes[0] = glm::vec2(-0.5f, -0.6f);
  menu->Update(1.0f / 90.0f);
  EXPECT_EQ(display->GetSelectedRadial(false), static_cast<int>(D::DownLeft));
  EXPECT_EQ(world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreLeftRadialMenusOpen), 1u);
  // The right hand's value has to stay 0, which shows that the two hands do not write to the same
  // record.
  EXPECT_EQ(world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreRightRadialMenusOpen), 0u);
  EXPECT_EQ(
      int(world->GetRecordValue<uint8_t>(StateSync::RecordOffset::LeftRadialMenuSelection + 2)),
      static_cast<int>(D::DownLeft));
  EXPECT_TRUE(menu->OnButtonUnpress(left, right, kTouchpad));
  EXPECT_EQ(log, std::vector<std::string>{"select"});
  EXPECT_FALSE(display->IsViewVisible(10));
  // The release has closed the view, but the session value follows with the next update.
  menu->Update(1.0f / 90.0f);
  EXPECT_EQ(world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreLeftRadialMenusOpen), 0u);
}

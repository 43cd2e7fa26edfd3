// The counting and coordinate tools in a running engine (Xvfb): the real
// tool chain with a scripted controller (buttons, axes, recorded pulses), a
// 32^3 volume project opened from disk with its LevelDB store, and injected
// frame times. Trigger edits by colour mode, reach and thumb; the held
// eraser; the pick distance under a project scale; the radial-menu
// contents; the prompts after an automatic count and before deleting
// everything; key-frame capture; the controller screens against reviewed
// pictures; the menu's tabs, settings and proofreading figures for either
// hand; the coordinate read-out.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include "../SBFramework/SBScene/SceneImages.h"
#include "Application/ExecutionDriver.h"

#include "AnnotationToolRig.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/Crosshair.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CoordinateTool/CoordinateTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

// Runs the two tools inside a started ExecutionDriver and checks the points, prompts, menus and
// screen pixels that result. The fixture builds a chain that the tests rely on: window, scripted
// VR state, tool chain read from XML, two test controllers, then a project, and TearDown takes it
// apart with the driver last. Tests place a controller, press buttons or send GUI actions, and
// advance time by the frame steps they pass in. Settings are reached through static ConfigManager
// calls and can outlast a test, so SetUp fixes several of them. The private home is registered
// during static initialisation, before the first test starts.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;
using SB::VR::IController;
using ColorPoint = CountingPointManager::ColorPoint;

// The document SetUp hands to the tool factory; its two tool elements are why ReadToolsDocument
// has to answer 2. In the counting tool the radial menu and the logic are both queued for input,
// with priorities 5 and 1, while the devices and the menu handler are marked to take input always.
std::string ToolsDocument() {
  return "<tools><tool name=\"Counting\" order=\"1\">" + SceneElement("CountingToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"CountingToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"CountingToolMenuHandler\" inputmode=\"always\"/>"
         "</tool><tool name=\"Coordinate\" order=\"2\">" +
         SceneElement("CoordinateReaderScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"CoordinateToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

// Writes the same pair of tool names into slots 0 to 2. SetUp calls it before it creates the
// Toolchain, with "Counting" for both hands.
void SetSlots(const char* primary, const char* secondary) {
  for (int k = 0; k < 3; ++k) {
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(), primary);
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(),
                                     secondary);
  }
}

// Builds the message a widget would send. Choices travel as text in argument, checkboxes in value
// and slider positions in x, so a test fills just the field its handler reads.
SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "",
                                  bool value = false, float x = 0.0f) {
  SB::BasicEvents::GUIAction action;
  action.action = name;
  action.argument = argument;
  action.value = value;
  action.x = x;
  action.active = true;
  return action;
}

// One engine per test. core and world are plain pointers obtained from the driver's application,
// so they must not be used once the driver has been reset. project is null between CloseProject
// and the next OpenProject.
class CountingToolInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // Saved before the directory changes, and left empty when the test is skipped for lack of a
    // display; TearDown uses that to tell whether there is anything to restore.
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // A null driver is the sign of a skipped test: TearDown takes its short path on it, and the
      // derived fixture's SetUp stops on it.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetVRSelector()->SetState(3, std::make_shared<ScriptedVR>());
    // Set explicitly because an earlier test in the same process may have left other values.
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showLastCountResult", true);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetKeyFrameManager()->SetAreKeyFramesActive(false);
    core->GetWorldState()->Reset();
    world = core->GetVRWorldTransform();
    world->SetRotation(0.0f);
    world->SetOffset(glm::vec3(0.0f));
    SetSlots("Counting", "Counting");
    toolchain = std::make_shared<Toolchain>(core);
    ASSERT_EQ(
        toolchain->GetToolFactory()->ReadToolsDocument(ToolsDocument(), "test", toolchain, false),
        2);
    right = std::make_shared<TestController>("right", 1);
    left = std::make_shared<TestController>("left", 0);
    devices = {right, left};
    toolchain->OnControllersChanged(devices, left, right);
    OpenProject();
  }
  // The order matters: the menu closes and the project goes while the engine still runs,
  // background tasks are waited for, and only then are the tool chain and the driver released.
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    if (core->GetMenuStateMachine()) core->GetMenuStateMachine()->SetIsMenuOpen(false);
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    toolchain.reset();
    // Replaces the scripted VR state before the driver is destroyed.
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // Creates the project files on the first call of a test only. A later call reopens the same
  // folder, which is how tests see what was really stored.
  void OpenProject() {
    if (!std::filesystem::exists(dir.Path() / "count"))
      RoiTest::MakeNativeProject(dir.Path(), "count", 1, glm::ivec3(32), 1,
                                 glm::vec3(0.5f, 0.5f, 1.0f));
    // The raw pointer is handed to the core by SetProject below, and no test deletes it;
    // CloseProject clears this copy when the core lets go of the project.
    project = new VoxelProject(core, false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "count").string().c_str(), false));
    core->SetProject(project);
  }
  void CloseProject() {
    core->SetProject(nullptr);
    // LevelDB lets one opener at a time hold a store, so tasks must have finished with the project
    // before OpenProject, or a test that writes to the store directly, can open it again.
    TaskManager::GetInstance()->WaitForAll();
    project = nullptr;
  }

  // Primary means the right hand in these tests; LogicPress and LogicRelease pass hand == right
  // for it.
  ToolPtr HandTool(bool primary) const { return toolchain->GetCurrentTool(primary); }
  CountingToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<CountingToolLogic>();
  }
  CountingToolScene* Scene(bool primary = true) const {
    return dynamic_cast<CountingToolScene*>(HandTool(primary)->GetScene());
  }
  CountingToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<CountingToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  // Dereferences project, so it may be called only while a project is open, as may Transform and
  // Reach.
  CountingPointManager& Manager() const { return *project->GetCountingPointManager(); }
  const ITransformation& Transform() const { return *project->GetTransformation(); }
  // The pick distance in project units: 0.02 world units divided by the project scale. At a scale
  // of 0.1 that is 0.2 project units.
  float Reach() const { return 0.02f / Transform().GetScale(); }

  // Clears the collected geometry before the update, so that what a test reads from GetVertices
  // afterwards was drawn by this frame alone.
  void Frame(float dt = 1.0f / 90.0f) {
    core->GetGeometryRenderer()->Clear(false);
    toolchain->Update(dt);
  }
  // The state is written before the call because code may poll the controller as well as receive
  // the event. Buttons beyond the controller's states are still sent, but have no state to poll. A
  // held button is 3 here, while a thumb resting on the pad is written as 1.
  bool Press(const TestControllerPtr& hand, uint32_t button) {
    if (button < hand->states.size()) hand->states[button] = 3;
    return toolchain->OnButtonPress(hand, hand == right ? left : right, button);
  }
  bool Release(const TestControllerPtr& hand, uint32_t button) {
    // Cleared first, so that a poll made during the release already sees the button up.
    if (button < hand->states.size()) hand->states[button] = 0;
    return toolchain->OnButtonUnpress(hand, hand == right ? left : right, button);
  }
  // The press or release as the counting logic answers it (the tool chain
  // answers for all its components together).
  bool LogicPress(const TestControllerPtr& hand, uint32_t button) {
    if (button < hand->states.size()) hand->states[button] = 3;
    return Logic(hand == right)->OnButtonPress(hand, hand == right ? left : right, button);
  }
  bool LogicRelease(const TestControllerPtr& hand, uint32_t button) {
    if (button < hand->states.size()) hand->states[button] = 0;
    return Logic(hand == right)->OnButtonUnpress(hand, hand == right ? left : right, button);
  }
  // The controller placed so that its pointer tip (0.07 ahead along -z with
  // the identity pose) is at the project point p.
  void PlaceTipAt(const TestControllerPtr& hand, const glm::vec3& p) {
    hand->SetPosition(Transform().TransformPositionToWorldSpace(p) + glm::vec3(0.0f, 0.0f, 0.07f));
  }
  void PlaceTipAtWorld(const TestControllerPtr& hand, const glm::vec3& w) {
    hand->SetPosition(w + glm::vec3(0.0f, 0.0f, 0.07f));
  }
  std::vector<ColorPoint> Points() const { return Manager().GetCountPointList(); }
  // Answers null before the menu is built and for an unknown name. A dynamic_cast of that stays
  // null, so callers can cast first and check once.
  GUIWidget* Widget(const char* name, bool primary = true) const {
    return Menu(primary)->m_menu ? Menu(primary)->m_menu->FindChild(name) : nullptr;
  }
  // A missing label gives a text of its own instead of an empty one, so an expectation of "" also
  // proves that the label exists.
  std::string LabelText(const char* name, bool primary = true) const {
    auto* label = dynamic_cast<Label*>(Widget(name, primary));
    return label ? label->GetText() : "<missing>";
  }
  // Chooses option n of the open prompt and runs what it queued.
  void ChoosePromptOption(int n) {
    SB::BasicEvents::GUIAction action = Action("promptOption" + std::to_string(n));
    core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(action, 128);
    // Without this update the chosen option would still be waiting in the queue when the caller
    // checks its effect.
    TaskManager::GetInstance()->Update();
  }
  VelmoraTest::Image ReadScreen(SB::FBO* target) {
    return AnnotationToolRig::ReadScreen(target, CountingToolScene::kScreenWidth,
                                         CountingToolScene::kScreenHeight);
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  SB::VRWorldTransform* world = nullptr;
  std::shared_ptr<Toolchain> toolchain;
  TestControllerPtr right, left;
  std::list<SB::VR::IDevicePtr> devices;
  VelmoraTest::TempDir dir;
  VoxelProject* project = nullptr;
};

// ---- Trigger edits ----

TEST_F(CountingToolInEngine, ATriggerPressInsertsRecoloursMovesOrErasesExactlyTheAimedPoint) {
  const glm::vec3 p(10.0f, 12.0f, 14.0f);
  // Where the prepared point lies and what colour it has. kSame and kOther are 0.3 of the reach
  // from the tip with colour 0 or 2; kOtherFar is 1.5 of the reach away, so the trigger must not
  // find it.
  enum Near { kNone, kSame, kOther, kOtherFar };
  // One trigger press: the starting situation, then the points expected after it. In points, the
  // flag says whether the point should be at the tip or still at p, which tells a move from a
  // recolouring.
  struct Row {
    const char* what;
    int mode;
    Near near;
    bool thumb;
    int state;  // manager state: 1 proofreading
    bool temporary;
    // Expected: counting points (colour, at the tip or at p) and temporary
    // points afterwards.
    std::vector<std::pair<int, bool>> points;
    std::vector<bool> temps;  // true: at the tip
  };
  const Row rows[] = {
      {"colour, nothing near: insert", 0, kNone, false, 0, false, {{0, true}}, {}},
      {"colour, same colour near: second point",
       0,
       kSame,
       false,
       0,
       false,
       {{0, false}, {0, true}},
       {}},
      {"colour, other colour near: recolour in place",
       0,
       kOther,
       false,
       0,
       false,
       {{0, false}},
       {}},
      {"colour, other colour near, thumb on pad: second point",
       0,
       kOther,
       true,
       0,
       false,
       {{2, false}, {0, true}},
       {}},
      {"colour, other colour out of reach: insert",
       0,
       kOtherFar,
       false,
       0,
       false,
       {{2, false}, {0, true}},
       {}},
      {"eraser, point near: erased", 7, kOther, false, 0, false, {}, {}},
      {"eraser, nothing within reach: nothing", 7, kOtherFar, false, 0, false, {{2, false}}, {}},
      {"proofreading, temporary point near: moved", 0, kOther, false, 1, true, {}, {true}},
      {"proofreading, counting point near: moved, colour kept",
       0,
       kOther,
       false,
       1,
       false,
       {{2, true}},
       {}},
      {"proofreading, nothing near: added", 0, kOtherFar, false, 1, false, {{2, false}}, {true}},
      {"proofreading, thumb on pad: added beside", 0, kOther, true, 1, false, {{2, false}}, {true}},
      {"proofreading eraser, temporary point near: erased", 7, kOther, false, 1, true, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The previous row may have left the manager in proofreading, so the plain state comes back
    // before the old points go and the new one is placed. The row's own state is set only after
    // that.
    Manager().SetState(0);
    Manager().EraseAllPoints();
    Manager().ClearTempPoints(false);
    const float offset = row.near == kOtherFar ? 1.5f * Reach() : 0.3f * Reach();
    const glm::vec3 tip = p + glm::vec3(offset, 0.0f, 0.0f);
    if (row.near != kNone) {
      if (row.temporary)
        Manager().AddTempPoint(p);
      else
        Manager().InsertPoint(p, row.near == kSame ? 0 : 2);
    }
    Manager().SetState(row.state);
    Scene()->SetColorMode(row.mode);
    PlaceTipAt(right, tip);
    // Written straight into the states, because a thumb that merely touches the pad sends no
    // press.
    right->states[kTouchpad] = row.thumb ? 1 : 0;
    EXPECT_TRUE(LogicPress(right, kTrigger));
    EXPECT_TRUE(Logic()->GetTriggerHeld());
    EXPECT_TRUE(LogicRelease(right, kTrigger));
    EXPECT_FALSE(Logic()->GetTriggerHeld());
    right->states[kTouchpad] = 0;

    std::vector<ColorPoint> points = Points();
    // Sorting by id puts the prepared point ahead of the one the trigger added, which is the order
    // the rows list them in, whatever order the manager returns.
    std::sort(points.begin(), points.end(),
              [](const ColorPoint& a, const ColorPoint& b) { return a.uniqueID < b.uniqueID; });
    ASSERT_EQ(points.size(), row.points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].color, row.points[i].first) << i;
      const glm::vec3 expected = row.points[i].second ? tip : p;
      EXPECT_LT(glm::length(points[i].position - expected), 1e-3f) << i;
    }
    const std::vector<glm::vec3> temps = Manager().GetTempPoints();
    ASSERT_EQ(temps.size(), row.temps.size());
    for (size_t i = 0; i < temps.size(); ++i)
      EXPECT_LT(glm::length(temps[i] - (row.temps[i] ? tip : p)), 1e-3f) << i;
  }
  Manager().SetState(0);
}

// A fresh project numbers its first point -1, the id a nearest-point search
// also answers when there is no point: that point must still be found.
TEST_F(CountingToolInEngine, TheFirstPointOfAFreshProjectCanBeRecolouredAndErased) {
  ASSERT_EQ(Manager().GetTotalCount(), 0);
  const glm::vec3 p(6.0f, 7.0f, 8.0f);
  Manager().InsertPoint(p, 2);
  ASSERT_EQ(Points().at(0).uniqueID, -1);
  PlaceTipAt(right, p);
  // Colour 0 on a point of colour 2 must recolour it. If -1 were taken to mean that nothing was
  // found, a second point would appear and the size check below would fail.
  Scene()->SetColorMode(0);
  EXPECT_TRUE(LogicPress(right, kTrigger));
  LogicRelease(right, kTrigger);
  ASSERT_EQ(Points().size(), 1u);
  EXPECT_EQ(Points()[0].color, 0);
  Scene()->SetColorMode(7);
  EXPECT_TRUE(LogicPress(right, kTrigger));
  LogicRelease(right, kTrigger);
  EXPECT_TRUE(Points().empty());
}

// The reach is fixed in world units, so in project units it shrinks as the project grows: at four
// times the scale it is a quarter as long. The two shares are 0.015 and 0.025 world units at each
// scale, one inside 0.02 and one outside.
TEST_F(CountingToolInEngine, ThePickDistanceScalesWithTheProjectScale) {
  const glm::vec3 p(16.0f, 16.0f, 16.0f);
  const float base = Transform().GetScale();
  for (float factor : {1.0f, 4.0f, 0.25f}) {
    project->GetTransformation()->SetScale(base * factor);
    // 0.02 world units over the scale, in project units.
    const float reach = 0.02f / (base * factor);
    for (const auto& [share, erased] : {std::pair{0.75f, true}, std::pair{1.25f, false}}) {
      SCOPED_TRACE(testing::Message() << "scale x" << factor << ", " << share << " of the reach");
      Manager().EraseAllPoints();
      Manager().InsertPoint(p, 1);
      Scene()->SetColorMode(7);
      PlaceTipAt(right, p + glm::vec3(0.0f, share * reach, 0.0f));
      EXPECT_TRUE(LogicPress(right, kTrigger));
      LogicRelease(right, kTrigger);
      EXPECT_EQ(Points().empty(), erased);
    }
  }
  project->GetTransformation()->SetScale(base);
}

// Follows the hold timer through its steps. The press itself erases one of five points, five
// frames of 0.1 s bring the timer to 0.5 without erasing, and the sixth frame is the first to
// erase again.
TEST_F(CountingToolInEngine, AHeldEraserWaitsHalfASecondThenSweepsEveryPointItMeets) {
  Manager().EraseAllPoints();
  const std::vector<glm::vec3> line = {{8, 16, 16}, {12, 16, 16}, {16, 16, 16}, {20, 16, 16}};
  for (const glm::vec3& q : line) Manager().InsertPoint(q, 3);
  Manager().InsertPoint(glm::vec3(8, 28, 16), 3);  // never on the path
  PlaceTipAt(right, line[0]);
  // The press sets the grip state, and the frame after it shows the eraser mode together with the
  // matching label state.
  Press(right, kGrip);
  Frame();
  EXPECT_EQ(Scene()->GetColorMode(), 7);
  EXPECT_EQ(HandTool(true)->m_labelState, 1);
  // The press erases the point at the tip.
  EXPECT_TRUE(LogicPress(right, kTrigger));
  EXPECT_EQ(Points().size(), 4u);
  // Within the first half second nothing more goes, even over a point.
  PlaceTipAt(right, line[1]);
  // Four steps of 0.1 s reach 0.4 s, while the tip already rests on the second point.
  for (int i = 0; i < 4; ++i) Frame(0.1f);
  EXPECT_EQ(Points().size(), 4u);
  EXPECT_LT(Logic()->GetEraseHoldTime(), 0.5f);
  Frame(0.1f);
  // Compared with a float tolerance, because 0.1 has no exact binary form and the sum of five
  // steps may be off in the last digits.
  EXPECT_FLOAT_EQ(Logic()->GetEraseHoldTime(), 0.5f);
  EXPECT_EQ(Points().size(), 4u);
  // From then on, frame after frame, every point that comes within reach.
  Frame(0.1f);
  EXPECT_EQ(Points().size(), 3u);
  PlaceTipAt(right, line[2]);
  Frame(0.1f);
  // Half the reach beside the point: the sweep takes points within reach and needs no exact hit.
  PlaceTipAt(right, line[3] + glm::vec3(0.5f * Reach(), 0, 0));
  Frame(0.1f);
  EXPECT_EQ(Points().size(), 1u);
  EXPECT_EQ(Points()[0].position, glm::vec3(8, 28, 16));
  // Letting go of the trigger resets the wait; of the grip, the mode.
  Release(right, kTrigger);
  // The wait is reset by an update that finds the trigger up, so a frame has to pass before it is
  // checked.
  Frame(0.1f);
  EXPECT_EQ(Logic()->GetEraseHoldTime(), 0.0f);
  Release(right, kGrip);
  EXPECT_EQ(Scene()->GetColorMode(), 0);
  // The colour mode came back with the release itself; the label state is checked after one more
  // frame.
  Frame();
  EXPECT_EQ(HandTool(true)->m_labelState, 0);
}

TEST_F(CountingToolInEngine, TheGripIsTheEraserExactlyWhileHeldAndAMenuColourWinsAfterIt) {
  Scene()->SetColorMode(4);
  // Only the polled state changes here and no press event is sent, so this shows that the update
  // alone turns the eraser on and off.
  right->states[kGrip] = 3;
  Frame();
  EXPECT_EQ(Scene()->GetColorMode(), 7);
  // A colour chosen from the menu while the grip is down: the next update
  // goes back to the eraser, and the release leaves the chosen colour.
  Menu()->OnEvent(Action("select_count_color", "5"));
  EXPECT_EQ(Scene()->GetColorMode(), 5);
  Frame();
  EXPECT_EQ(Scene()->GetColorMode(), 7);
  right->states[kGrip] = 0;
  Frame();
  EXPECT_EQ(Scene()->GetColorMode(), 5);
  // Restoring twice leaves the restored mode as it is.
  Scene()->RestoreColorMode();
  const int once = Scene()->GetColorMode();
  Scene()->RestoreColorMode();
  EXPECT_EQ(Scene()->GetColorMode(), once);
  // A value text that is no colour index changes nothing.
  for (const char* bad : {"abc", "9", "-1", ""}) {
    Menu()->OnEvent(Action("select_count_color", bad));
    EXPECT_EQ(Scene()->GetColorMode(), once) << bad;
  }
}

// A capture needs two things at once: editing switched on and a key-frame time set for the track.
// The first two rounds each lack one of them and must leave the add count alone.
TEST_F(CountingToolInEngine, WithKeyFramesEditedEveryTriggerEditRecapturesTheWorldStateKeyFrame) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  const size_t before = track->GetAddCount();
  PlaceTipAt(right, glm::vec3(5, 5, 5));
  // Not editing: nothing captured.
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(track->GetAddCount(), before);
  keyFrames->SetAreKeyFramesActive(true);
  // Editing, but no key frame at the current time: nothing either.
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(track->GetAddCount(), before);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(1500, 250));
  // Two insertions and one erasure. Each is expected to capture once, so the count rises by
  // exactly three.
  for (int mode : {0, 0, 7}) {
    Scene()->SetColorMode(mode);
    Press(right, kTrigger);
    Release(right, kTrigger);
  }
  EXPECT_EQ(track->GetAddCount(), before + 3);
  ASSERT_FALSE(track->GetTimes().empty());
  // The captured key frame carries the time set above.
  EXPECT_EQ(track->GetTimes().back(), std::make_pair(1500, 250));
  keyFrames->SetAreKeyFramesActive(false);
}

// ---- Radial menu ----

TEST_F(CountingToolInEngine, TheTouchpadFillsTheRadialMenuWithTheVisibilityOfThatMoment) {
  RadialMenuComponent* radial = HandTool(true)->GetRadialMenu();
  ASSERT_NE(radial, nullptr);
  Manager().SetShowCount(true);
  Manager().SetShowOutsideROI(false);
  // The logic fills the labels but answers false, so it does not claim the press for itself.
  EXPECT_FALSE(LogicPress(right, kTouchpad));
  Release(right, kTouchpad);
  const auto& labels = Logic()->GetRadialLabels();
  EXPECT_EQ(labels[0], "Hide Counting Points");
  EXPECT_EQ(labels[1], "");
  EXPECT_EQ(labels[2], "Show Points Outside ROI");
  EXPECT_EQ(Logic()->GetRadialIcons()[0], "hide.pvr");
  EXPECT_EQ(Logic()->GetRadialIcons()[2], "Counting_SHOWOutsideROI.pvr");
  // The text has also reached the radial menu component, not just the logic's own copy.
  EXPECT_EQ(radial->GetButtonLabel(0), "Hide Counting Points");
  // Selecting Up hides the points; the next press offers to show them.
  Logic()->SelectRadial(0);
  EXPECT_FALSE(Manager().GetShowCount());
  Logic()->SelectRadial(2);
  EXPECT_TRUE(Manager().GetShowOutsideROI());
  // The labels describe the moment of the press, so after a selection they stay as they were until
  // the touchpad is pressed again.
  Press(right, kTouchpad);
  EXPECT_EQ(Logic()->GetRadialLabels()[0], "Show Counting Points");
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Hide Points Outside ROI");
  // During proofreading: region steps only.
  Manager().SetState(1);
  Press(right, kTouchpad);
  EXPECT_EQ(Logic()->GetRadialLabels()[3], "Next Region");
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Previous Region");
  EXPECT_EQ(Logic()->GetRadialLabels()[0], "");
  EXPECT_EQ(Logic()->GetRadialIcons()[3], "next_icon.pvr");
  Manager().SetState(0);
  // Every icon was loaded as a texture.
  for (const SB::TexturePtr& icon : Logic()->GetIcons()) EXPECT_NE(icon, nullptr);
  // A cleared direction runs nothing.
  Logic()->SelectRadial(1);
}

TEST_F(CountingToolInEngine, TheEndOfTheProofreadingPlanSaysFinishedAndThrowsConfetti) {
  // With no regions planned there is no next one, so the first step already counts as the end of
  // the plan.
  ASSERT_FALSE(project->GetCountProofreader()->HasRegions());
  const size_t bursts = core->GetConfettiManager()->GetBurstCount();
  Logic()->NextRegion();
  EXPECT_EQ(core->GetConfettiManager()->GetBurstCount(), bursts + 48);
  EXPECT_TRUE(core->GetHUD()->IsMessageVisible());
  auto* message = dynamic_cast<Label*>(core->GetHUD()->FindWidget("HudText"));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetText(), "Finished! Use menu to save.");
  // The application's frames let the bursts fall; once landed they are dropped.
  EXPECT_EQ(core->GetConfettiManager()->GetActiveBurstCount(), 48u);
  // The limit of 2000 steps of 0.05 s, 100 simulated seconds, ends the loop even if a burst never
  // lands; the check below then reports it.
  for (int i = 0; i < 2000 && core->GetConfettiManager()->GetActiveBurstCount() > 0; ++i) {
    driver->GetApp()->Update(0.05f);
    // Drops the geometry of each step, so that it does not pile up over the long loop.
    core->GetGeometryRenderer()->Clear(false);
  }
  EXPECT_EQ(core->GetConfettiManager()->GetActiveBurstCount(), 0u);
}

// ---- Prompts ----

TEST_F(CountingToolInEngine, AutomaticCountResultsAreKeptOrDroppedByTheSavePrompt) {
  const std::vector<glm::vec3> found = {{4, 4, 4}, {8, 8, 8}, {12, 12, 12}};
  const std::pair<glm::vec3, glm::vec3> box{glm::vec3(0), glm::vec3(32)};
  ToolPrompt* prompt = core->GetConfirmationPrompt();
  ASSERT_NE(prompt, nullptr);
  struct Row {
    const char* what;
    int option;
    size_t kept;
  };
  for (const Row& row : {Row{"Save", 2, 3}, Row{"Cancel", 1, 0}}) {
    SCOPED_TRACE(row.what);
    Manager().EraseAllPoints();
    // This point stands apart from the found ones and has another colour, so the check after the
    // answer can pick out the points that came from the count.
    Manager().InsertPoint(glm::vec3(30, 30, 30), 1);
    Manager().SetAutoCountColor(4);
    Manager().InsertTempPoints(found, box);
    Manager().SetDrawTempPoints(true);
    Frame();
    // The first frame opens the prompt, and the frame label is checked after a second one.
    EXPECT_TRUE(Logic()->GetSavePromptShown());
    EXPECT_TRUE(prompt->IsShown());
    EXPECT_EQ(prompt->GetTitle(), "Save the results?");
    EXPECT_EQ(prompt->GetText(), "Indicate what to do with the generated points.");
    Frame();
    EXPECT_EQ(core->GetHUD()->GetFrameLabel(), "Would you like to save these points?");
    // While the question is open the trigger places nothing.
    PlaceTipAt(right, glm::vec3(20, 20, 20));
    EXPECT_FALSE(LogicPress(right, kTrigger));
    LogicRelease(right, kTrigger);
    EXPECT_EQ(Points().size(), 1u);
    ChoosePromptOption(row.option);
    EXPECT_EQ(Manager().GetTempPointCount(), 0u);
    EXPECT_FALSE(Manager().GetDrawTempPoints());
    std::vector<ColorPoint> points = Points();
    ASSERT_EQ(points.size(), 1u + row.kept);
    for (const ColorPoint& point : points)
      if (point.position != glm::vec3(30, 30, 30)) {
        // Saved points take the automatic count's colour, set to 4 above, and not the colour the
        // tool is currently placing.
        EXPECT_EQ(point.color, 4);
      }
    // The condition is gone: the flag clears and presses work again.
    Frame();
    EXPECT_FALSE(Logic()->GetSavePromptShown());
    EXPECT_TRUE(LogicPress(right, kTrigger));
    LogicRelease(right, kTrigger);
  }
}

TEST_F(CountingToolInEngine, ANewCountBesideTheLastOneAsksWhichColourFirstThenWhetherToSave) {
  const std::pair<glm::vec3, glm::vec3> box{glm::vec3(0), glm::vec3(32)};
  ToolPrompt* prompt = core->GetConfirmationPrompt();
  // The two batches differ in size, so the number of temporary points left tells which was chosen:
  // three for the new one, two for the last.
  for (const auto& [option, keepCurrent] : {std::pair{2, true}, std::pair{1, false}}) {
    SCOPED_TRACE(option);
    // A first count, dropped: it becomes the last result.
    Manager().InsertTempPoints({{1, 1, 1}, {2, 2, 2}}, box);
    Manager().ClearTempPoints(false);
    // A second count, shown beside it.
    Manager().InsertTempPoints({{5, 5, 5}, {6, 6, 6}, {7, 7, 7}}, box);
    Manager().SetDrawTempPoints(true);
    Manager().SetDrawLastTempPoints(true);
    // Read back before going on, since the colour question depends on the earlier batch really
    // being shown.
    ASSERT_TRUE(Manager().GetDrawLastTempPoints());
    Frame();
    EXPECT_TRUE(Logic()->GetColorPromptShown());
    EXPECT_TRUE(prompt->IsShown());
    // The colour question has priority: no save prompt yet.
    EXPECT_FALSE(Logic()->GetSavePromptShown());
    Frame();
    EXPECT_EQ(core->GetHUD()->GetFrameLabel(), "Which color looks better?");
    EXPECT_FALSE(Logic()->GetSavePromptShown());
    // Magenta keeps the new points, cyan takes the last ones back.
    ChoosePromptOption(option);
    EXPECT_FALSE(Manager().GetDrawLastTempPoints());
    EXPECT_EQ(Manager().GetTempPointCount(), keepCurrent ? 3u : 2u);
    Frame();
    EXPECT_FALSE(Logic()->GetColorPromptShown());
    // Then the save question, for the points chosen.
    EXPECT_TRUE(Logic()->GetSavePromptShown());
    EXPECT_EQ(prompt->GetTitle(), "Save the results?");
    // Cancels, which removes the remaining temporary points and lets the second round start from
    // the same state.
    ChoosePromptOption(1);
    Frame();
    EXPECT_FALSE(Logic()->GetSavePromptShown());
  }
}

TEST_F(CountingToolInEngine, ACountThatFoundNothingStillAsksAndSaysToAdjustTheShader) {
  Manager().InsertTempPoints({}, {glm::vec3(0), glm::vec3(32)});
  // The question follows this flag and not the number of points, so an empty result still has to
  // be answered.
  Manager().SetDrawTempPoints(true);
  Frame();
  EXPECT_TRUE(Logic()->GetSavePromptShown());
  EXPECT_TRUE(core->GetHUD()->IsMessageVisible());
  // No label for an empty batch.
  Frame();
  EXPECT_EQ(core->GetHUD()->GetFrameLabel(), "");
  // Answers the prompt, so that no question is left open at the end of the test.
  ChoosePromptOption(1);
}

TEST_F(CountingToolInEngine, DeleteAllAsksFirstAndCancelKeepsEveryPoint) {
  for (int i = 0; i < 5; ++i) Manager().InsertPoint(glm::vec3(2.0f * i + 1.0f), i % 3);
  Menu()->BuildMenu();
  // The delete action belongs to the Automated tab, and actions of a tab that is not shown are
  // ignored.
  Menu()->OnEvent(Action("automatedTab"));
  Menu()->OnEvent(Action("delete_all_points"));
  // This question is looked up through the menu's prompt root. A missing root or child gives a
  // null title, which the ASSERT below reports.
  auto* title = dynamic_cast<Label*>(
      core->GetMenuStateMachine()->GetPromptRoot()
          ? core->GetMenuStateMachine()->GetPromptRoot()->FindChild("promptTitle")
          : nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), "Delete all counting points?");
  ChoosePromptOption(1);
  EXPECT_EQ(Points().size(), 5u);
  Menu()->OnEvent(Action("delete_all_points"));
  ChoosePromptOption(2);
  EXPECT_TRUE(Points().empty());
  // "Delete" with no project open any more does nothing.
  Manager().InsertPoint(glm::vec3(3), 0);
  Menu()->OnEvent(Action("delete_all_points"));
  // The project goes away while the question is still open, so the option's handler has to look
  // for a project when it runs and cannot rely on the one that was open when the menu asked.
  CloseProject();
  ChoosePromptOption(2);
  OpenProject();
  // The one point comes back from the reopened store, which shows both that it had been saved and
  // that the late answer did not delete it.
  EXPECT_EQ(Points().size(), 1u);
}

// Closes the project in the middle of the save question. The single counting point must come back
// from the store, and the two temporary ones must not.
TEST_F(CountingToolInEngine, TemporaryPointsNeitherSavedNorCancelledAreNotWrittenToTheStore) {
  Manager().EraseAllPoints();
  Manager().InsertPoint(glm::vec3(1, 2, 3), 0);
  Manager().InsertTempPoints({{4, 4, 4}, {5, 5, 5}}, {glm::vec3(0), glm::vec3(32)});
  Manager().SetDrawTempPoints(true);
  Frame();
  EXPECT_TRUE(Logic()->GetSavePromptShown());
  // The flag for the open question is still set here; the frame after closing has to clear it
  // without a project to ask.
  CloseProject();
  // The prompt's options now find no project and change nothing.
  ChoosePromptOption(2);
  Frame();
  EXPECT_FALSE(Logic()->GetSavePromptShown());
  OpenProject();
  ASSERT_EQ(Points().size(), 1u);
  EXPECT_EQ(Points()[0].position, glm::vec3(1, 2, 3));
  EXPECT_EQ(Manager().GetTempPointCount(), 0u);
}

// ---- No project ----

TEST_F(CountingToolInEngine, WithoutAProjectEveryInputIsIgnored) {
  // A question is left open on purpose, so that the closed project also has to clear pending
  // prompt flags.
  Manager().InsertTempPoints({{4, 4, 4}}, {glm::vec3(0), glm::vec3(32)});
  Manager().SetDrawTempPoints(true);
  Frame();
  EXPECT_TRUE(Logic()->GetSavePromptShown());
  CloseProject();
  for (uint32_t button : {kTrigger, kGrip, kTouchpad, 0u, 1u, 6u}) {
    // Sent by both routes: through the whole tool chain, where the answer may come from another
    // component, and to the logic alone, which must answer false.
    Press(right, button);
    Release(right, button);
    EXPECT_FALSE(LogicPress(right, button)) << button;
    EXPECT_FALSE(LogicRelease(right, button)) << button;
  }
  Frame();
  EXPECT_FALSE(Logic()->GetSavePromptShown());
  EXPECT_FALSE(Logic()->GetColorPromptShown());
  for (const char* action :
       {"run_tiled", "delete_all_points", "setup_proofread", "start_proofread", "save_session",
        "resume_session", "set_proofread_stride", "create_roi_with_points", "set_kernel_size"})
    Menu()->OnEvent(Action(action, "1", true, 1.0f));
  Menu()->Update(0.01f);
  EXPECT_NE(Menu()->BuildMenu(), nullptr);
  // These calls have no result to compare; the check is that they return with no project behind
  // them.
  Logic()->NextRegion();
  Logic()->PreviousRegion();
  Logic()->ToggleShowPoints(true);
  Logic()->DrawPointCursor();
  Logic()->DrawEraserCursor();
  // Tabs still switch.
  Menu()->OnEvent(Action("proofreadTab"));
  EXPECT_EQ(Menu()->GetActiveTab(), 2);
  OpenProject();
}

// PlaceTipAt goes from project to world space and the logic has to come back, so the two must be
// inverses under a scale and a shift. One of the points lies outside the volume, and that must
// make no difference.
TEST_F(CountingToolInEngine, ThePointerTipInProjectCoordinatesFollowsTheProjectsPlacement) {
  ITransformation* placement = project->GetTransformation();
  placement->SetScale(2.0f);
  placement->SetTranslation(glm::vec3(0.3f, -0.2f, 0.1f));
  for (const glm::vec3& p : {glm::vec3(4, 4, 4), glm::vec3(-10, 3, 25), glm::vec3(0)}) {
    PlaceTipAt(right, p);
    const glm::vec3 inProject = Logic()->GetPointerPositionInProject(right);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(inProject[i], p[i], 1e-3f) << i;
  }
  CloseProject();
  // Without a project there is no space to convert into, and the answer is the zero vector.
  EXPECT_EQ(Logic()->GetPointerPositionInProject(right), glm::vec3(0.0f));
  OpenProject();
}

// ---- Screens ----

TEST_F(CountingToolInEngine, TheScreenShowsTheColourAndItsCountOrTheEraser) {
  Manager().EraseAllPoints();
  for (int i = 0; i < 3; ++i) Manager().InsertPoint(glm::vec3(4.0f * i + 2.0f), 0);
  Manager().InsertPoint(glm::vec3(20), 3);
  ASSERT_NE(Scene()->GetScreenTarget(), nullptr);
  struct Row {
    const char* name;
    int mode;
  };
  for (const Row& row : {Row{"counting_screen_red_3", 0}, Row{"counting_screen_yellow_0", 2},
                         Row{"counting_screen_eraser", 7}}) {
    SCOPED_TRACE(row.name);
    Scene()->SetColorMode(row.mode);
    Scene()->Update(0.01f);
    ExpectScreen(ReadScreen(Scene()->GetScreenTarget()), row.name);
  }
  // Without a project the screen keeps its last picture.
  const VelmoraTest::Image before = ReadScreen(Scene()->GetScreenTarget());
  CloseProject();
  // The last picture drawn was the eraser, so a redraw in colour 0 would change the pixels and
  // fail the comparison below.
  Scene()->SetColorMode(0);
  Scene()->Update(0.01f);
  EXPECT_EQ(ReadScreen(Scene()->GetScreenTarget()).rgba, before.rgba);
  OpenProject();
}

TEST_F(CountingToolInEngine, EveryControllerModelCarriesTheScreenAndTheDialParts) {
  for (const char* file : {"vive", "oculus_left", "oculus_right", "windows_left", "windows_right",
                           "reverb_left", "reverb_right"}) {
    SCOPED_TRACE(file);
    SB::SceneReader reader;
    reader.SetMaterialFactory(core->GetMaterialFactory());
    // The loaded tree is owned here and released at the end of each round.
    std::unique_ptr<SB::SceneNode> root(
        reader.Load(std::string("models/Controllers/") + file + ".bdae", 0));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->Find("display"), nullptr);
    // A dial sets these two transforms outright, so at rest they must be
    // the identity or the parts would jump when a dial first poses them.
    for (const char* part : {"trackpad", "arrow"}) {
      SB::SceneNode* node = root->Find(part);
      ASSERT_NE(node, nullptr) << part;
      EXPECT_EQ(node->GetLocalTransform(), glm::mat4(1.0f)) << part;
    }
    // The pad lies on the thumbstick facing up, and a dial's turn about its
    // z axis with a flip about its x axis, set outright, keeps it in place.
    SB::SceneNode* pad = root->Find("trackpad");
    const glm::mat4 rest = pad->GetWorldTransform();
    const glm::vec3 centre(rest[3]);
    EXPECT_NEAR(centre.x, 0.0f, 1e-6f);
    EXPECT_GT(centre.y, 0.02f);
    EXPECT_LT(centre.z, 0.0f);
    EXPECT_NEAR(glm::vec3(rest * glm::vec4(0, 0, 1, 0)).y, 1.0f, 1e-5f);
    // A pure turn with no shift in it. If the pad's position were part of its own transform
    // instead of its parent's, setting this would throw the pad to the parent's origin.
    pad->SetLocalTransform(glm::rotate(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(1, 0, 0)), 1.3f,
                                       glm::vec3(0, 0, 1)));
    // Needed after a local transform is set, so that the world transform read next reflects it.
    pad->MarkTransformDirty();
    EXPECT_LT(glm::length(glm::vec3(pad->GetWorldTransform()[3]) - centre), 1e-6f);
  }
}

// Takes a picture of the whole controller and not just of the screen texture, so it also covers
// where the texture sits, which way it faces and whether it is mirrored.
TEST_F(CountingToolInEngine, TheScreenShowsOnTheHeldControllersDisplay) {
  Manager().EraseAllPoints();
  for (int i = 0; i < 3; ++i) Manager().InsertPoint(glm::vec3(4.0f * i + 2.0f), 0);
  const glm::vec3 at(0.0f, 1.0f, 0.5f);
  right->SetPosition(at);
  right->SetOrientation(glm::mat4(1.0f));
  CountingToolScene* scene = Scene();
  ASSERT_NE(scene, nullptr);
  ControllerPicture picture(at);
  // The display's corners must fall inside the picture; otherwise the counts of colours inside and
  // outside the display would mean nothing.
  for (const glm::vec2& corner : picture.corners) {
    ASSERT_GE(corner.x, 0.0f);
    ASSERT_LT(corner.x, ControllerPicture::kWidth);
    ASSERT_GE(corner.y, 0.0f);
    ASSERT_LT(corner.y, ControllerPicture::kHeight);
  }

  scene->SetColorMode(0);
  const VelmoraTest::Image counting = picture.Take(*scene);
  const ScreenColours colour = CountScreenColours(counting, picture);
  // "Color: Red / Count: 3" on the controller, nowhere else, read from
  // behind: the labels start at the screen's left, the values follow.
  EXPECT_GT(colour.label, 20);
  EXPECT_GT(colour.white, 15);
  EXPECT_EQ(colour.red, 0);
  EXPECT_EQ(colour.labelOutside, 0);
  EXPECT_EQ(colour.redOutside, 0);
  EXPECT_LT(colour.labelX, colour.whiteX);
  EXPECT_LT(colour.labelX, picture.CentreX());
  ExpectScreen(counting, "counting_tool_on_controller");

  // The eraser screen swaps the colours: red appears on the display and the label colour
  // disappears, with neither showing beside it.
  scene->SetColorMode(CountingToolScene::kEraser);
  const ScreenColours eraser = CountScreenColours(picture.Take(*scene), picture);
  EXPECT_GT(eraser.red, 20);
  EXPECT_EQ(eraser.label, 0);
  EXPECT_EQ(eraser.labelOutside, 0);
  EXPECT_EQ(eraser.redOutside, 0);
  scene->RestoreColorMode();
}

// ---- Menu ----

TEST_F(CountingToolInEngine, TheMenuOffersOnlyTheProjectsChannelsAndKeepsTheKernelInRange) {
  ASSERT_EQ(project->GetChannelCount(), 1);
  // The project has one channel, so stored values 3 and 7 point to channels it lacks. The menu
  // must then offer and select the first one.
  for (int stored : {0, 3, 7}) {
    SCOPED_TRACE(stored);
    ConfigManager::SetIntVariable("autoCountChn", stored);
    Menu()->BuildMenu();
    auto* channels = dynamic_cast<RadioButton*>(Widget("auto_channel_radio_button"));
    ASSERT_NE(channels, nullptr);
    ASSERT_NE(channels->GetOptionLabel(0), nullptr);
    EXPECT_EQ(channels->GetOptionLabel(0)->GetText(), "Ch. 1");
    EXPECT_EQ(channels->GetOptionLabel(1), nullptr);
    EXPECT_EQ(channels->GetSelectedIndex(), 0);
    Menu()->OnEvent(Action("automatedTab"));
    EXPECT_EQ(channels->GetSelectedIndex(), 0);
  }
  // A channel the project lacks is refused.
  ConfigManager::SetIntVariable("autoCountChn", 0);
  Menu()->OnEvent(Action("select_count_chn", "2"));
  EXPECT_EQ(ConfigManager::GetIntVariable("autoCountChn"), 0);
  Menu()->OnEvent(Action("select_count_chn", "0"));
  EXPECT_EQ(ConfigManager::GetIntVariable("autoCountChn"), 0);

  // The kernel is stored in project units over the in-plane voxel
  // diagonal (voxels 0.5 x 0.5) and kept within 1..60 voxels on opening.
  const float d = std::sqrt(0.5f * 0.5f + 0.5f * 0.5f);
  struct Row {
    float stored;
    float voxels;
  };
  // One value inside the limits and one beyond each end: 0.1 voxels is raised to 1 and 500 is cut
  // to 60.
  for (const Row& row : {Row{10.0f * d, 10.0f}, Row{0.1f * d, 1.0f}, Row{500.0f * d, 60.0f}}) {
    SCOPED_TRACE(row.stored);
    ConfigManager::SetFloatVariable("autoCountKernel", row.stored);
    // The limits are applied when the tab opens, so the test leaves the tab and enters it again
    // after changing the setting.
    Menu()->OnEvent(Action("manualTab"));
    Menu()->OnEvent(Action("automatedTab"));
    EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), row.voxels * d, 1e-4f);
    EXPECT_EQ(LabelText("kernel_value"), std::to_string(static_cast<int>(row.voxels)));
    auto* slider = dynamic_cast<Slider*>(Widget("auto_count_kernel_slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetValue(), row.voxels);
  }
  // A kernel that is not a number takes 60 voxels.
  Menu()->OnEvent(Action("set_kernel_size", "abc"));
  EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), 60.0f * d, 1e-4f);
  // With an empty text the position in x is used, as a slider sends it.
  Menu()->OnEvent(Action("set_kernel_size", "", false, 12.0f));
  EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), 12.0f * d, 1e-4f);
  EXPECT_EQ(LabelText("kernel_value"), "12");
  // An action of another tab is ignored.
  Menu()->OnEvent(Action("manualTab"));
  Menu()->OnEvent(Action("set_kernel_size", "", false, 30.0f));
  EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), 12.0f * d, 1e-4f);
}

TEST_F(CountingToolInEngine, TheAutomatedRunAsksTheProjectForOneTiledCountInTheToolsColour) {
  int runs = 0;
  bool lastFlag = false;
  // A count that does nothing and never reports being done, so the project goes on treating it as
  // running and a second request meets an unfinished one.
  struct Run : VoxelProject::AutoCounterRun {
    void Start() override {}
    float GetProgress() const override { return 0.0f; }
    bool IsDone() const override { return false; }
  };
  // The lambda holds references to the test's local variables, so the factory is taken out again
  // before the test returns.
  project->SetAutoCounterFactory([&](VoxelProject&, TaskManager&, float threshold, bool flag) {
    ++runs;
    lastFlag = flag;
    EXPECT_GE(threshold, 1.0f / 255.0f);
    return std::make_shared<Run>();
  });
  Menu()->BuildMenu();
  Menu()->OnEvent(Action("run_tiled"));
  EXPECT_EQ(runs, 0);  // the Manual tab is shown
  Menu()->OnEvent(Action("automatedTab"));
  Scene()->SetColorMode(7);
  Menu()->OnEvent(Action("run_tiled"));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(lastFlag);
  EXPECT_EQ(Manager().GetAutoCountColor(), 0);  // the eraser counts in red
  Scene()->SetColorMode(5);
  Menu()->OnEvent(Action("run_tiled"));
  EXPECT_EQ(runs, 1);  // refused while the first runs
  // The colour is taken over even though the second run is refused.
  EXPECT_EQ(Manager().GetAutoCountColor(), 5);
  // Drops the stub, which would otherwise stay the current run.
  project->ResetAutoCounter();
  // The resolution and the VR option are stored as settings.
  Menu()->OnEvent(Action("select_count_res", "0"));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
  Menu()->OnEvent(Action("select_count_res", "1"));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
  Menu()->OnEvent(Action("auto_count_VRoff", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountVROff"));
  Menu()->OnEvent(Action("auto_count_VRoff", "", false));
  project->SetAutoCounterFactory(nullptr);
}

// Goes through the Proofread tab before a plan exists, after one is calculated, and during a
// session. Which buttons can be used and whether the stride may change depend on that stage.
TEST_F(CountingToolInEngine, ProofreadingFiguresWithoutAndWithSubRegions) {
  Menu()->BuildMenu();
  Menu()->OnEvent(Action("proofreadTab"));
  ASSERT_FALSE(project->GetCountProofreader()->HasRegions());
  // No sub-regions: no region label, and nothing to start.
  EXPECT_EQ(LabelText("region_count_Label"), "");
  auto* start = dynamic_cast<Button*>(Widget("start_proofread"));
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->IsInteractive());
  EXPECT_TRUE(dynamic_cast<Button*>(Widget("calculate_subregions"))->IsInteractive());
  EXPECT_FALSE(dynamic_cast<Button*>(Widget("save_session"))->IsInteractive());

  Menu()->OnEvent(Action("setup_proofread"));
  const int m = project->GetCountProofreader()->GetMaxStride();
  auto* slider = dynamic_cast<Slider*>(Widget("proofread_stride_slider"));
  ASSERT_NE(slider, nullptr);
  // The largest stride depends on the plan, so the expected texts are derived from it: a largest
  // stride of 4 gives "5 of 5 regions" and a slider that ends at 3.
  const int total = m > 1 ? m + 1 : 1;
  if (m <= 1) {
    // With a single stride there is nothing to choose, and the slider keeps the range 0 to 1
    // instead of one of zero length.
    EXPECT_EQ(slider->GetMin(), 0.0f);
    EXPECT_EQ(slider->GetMax(), 1.0f);
    EXPECT_EQ(LabelText("region_count_Label"), "1 of 1 regions");
  } else {
    EXPECT_EQ(slider->GetMax(), static_cast<float>(m - 1));
    EXPECT_EQ(LabelText("region_count_Label"),
              std::to_string(total) + " of " + std::to_string(total) + " regions");
  }
  EXPECT_EQ(LabelText("proofread_stride_value"), "100.00");
  EXPECT_EQ(project->GetCountProofreader()->GetStride(), 1);
  EXPECT_EQ(start->IsInteractive(), project->GetCountProofreader()->HasRegions());
  // A stride that is not a number is refused; the stride stays.
  Menu()->OnEvent(Action("set_proofread_stride", "abc"));
  EXPECT_EQ(project->GetCountProofreader()->GetStride(), 1);
  // Any slider value gives a stride of at least 1, never an index outside
  // the plan's strides.
  for (float v : {-5.0f, 0.0f, 1.0f, 1e9f}) {
    // The values lie below the slider, at its start and far past its end, so a position has to be
    // limited before it is used to pick a stride.
    Menu()->OnEvent(Action("set_proofread_stride", "", false, v));
    EXPECT_GE(project->GetCountProofreader()->GetStride(), 1) << v;
  }
  // During a session the slider cannot change the stride.
  const int stride = project->GetCountProofreader()->GetStride();
  // Enters proofreading directly, without the start button, so the buttons have to be refreshed by
  // hand below.
  Manager().SetState(1);
  Menu()->OnEvent(Action("set_proofread_stride", "", false, 0.0f));
  EXPECT_EQ(project->GetCountProofreader()->GetStride(), stride);
  Menu()->UpdateProofreadButtons();
  EXPECT_TRUE(dynamic_cast<Button*>(Widget("save_session"))->IsInteractive());
  EXPECT_FALSE(start->IsInteractive());
  Manager().SetState(0);
  // Display settings are stored, the stored key spelt as it always was.
  Menu()->OnEvent(Action("show_region_overlap", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("showProofRegionOvelap"));
  Menu()->OnEvent(Action("show_region_overlap", "", false));
  Menu()->OnEvent(Action("show_all_proof_points", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("showAllProofPoints"));
  Menu()->OnEvent(Action("show_all_proof_points", "", false));
}

// The pair of flags holds the right hand's menu first and the left hand's second. A change in one
// menu sets the other's flag, and a menu clears its own flag when its update redraws it.
TEST_F(CountingToolInEngine, EachHandsMenuRefreshesTheOtherAndKeepsItsOwnTab) {
  ASSERT_NE(Menu(true), Menu(false));
  Menu(true)->BuildMenu();
  Menu(false)->BuildMenu();
  Menu(true)->OnEvent(Action("proofreadTab"));
  Menu(false)->OnEvent(Action("automatedTab"));
  EXPECT_EQ(Menu(true)->GetActiveTab(), 2);
  EXPECT_EQ(Menu(false)->GetActiveTab(), 1);
  Manager().SetAreMenusDirty({false, false});
  // A change in the right hand's menu flags the left one only.
  Menu(true)->OnEvent(Action("show_all_proof_points", "", true));
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  // The right menu's update leaves the flag; the left one's redraws and
  // clears it.
  ConfigManager::SetFloatVariable("autoCountKernel", 0.0f);
  Menu(true)->Update(0.01f);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  EXPECT_EQ(ConfigManager::GetFloatVariable("autoCountKernel"), 0.0f);
  Menu(false)->Update(0.01f);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  // (The left hand shows the Automated tab: its redraw re-stored the kernel.)
  EXPECT_GT(ConfigManager::GetFloatVariable("autoCountKernel"), 0.0f);
  // And the other way round.
  Menu(false)->OnEvent(Action("auto_count_VRoff", "", true));
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, false));
  Menu(true)->Update(0.01f);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  Menu(false)->OnEvent(Action("auto_count_VRoff", "", false));
  // A visibility change from the menu keeps a pending flag of the other
  // side.
  Manager().SetAreMenusDirty({true, false});
  Menu(true)->OnEvent(Action("proofreadTab"));
  // The visibility switch belongs to the Manual tab, so that tab must be shown before the action
  // is sent.
  Menu(true)->OnEvent(Action("manualTab"));
  Menu(true)->OnEvent(Action("show_counting_points", "", false));
  EXPECT_FALSE(Manager().GetShowCount());
  // The right menu's change adds the left flag, and the flag already waiting for the right one
  // must not be lost.
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, true));
  EXPECT_EQ(Menu(false)->GetActiveTab(), 1);
  Manager().SetShowCount(true);
}

// Checks the written file and the reloaded values separately, because reading the settings back
// from memory would succeed even if nothing had been saved.
TEST_F(CountingToolInEngine, MenuSettingsSurviveARestart) {
  Menu()->BuildMenu();
  Menu()->OnEvent(Action("automatedTab"));
  Menu()->OnEvent(Action("select_count_res", "0"));
  Menu()->OnEvent(Action("auto_count_VRoff", "", true));
  Menu()->OnEvent(Action("set_kernel_size", "", false, 17.0f));
  Menu()->OnEvent(Action("show_last_result", "", false));
  const float kernel = ConfigManager::GetFloatVariable("autoCountKernel");
  // Each change was written to config.xml at once (in this test's home).
  const boost::filesystem::path copy = ConfigManager::CreateTempConfig();
  ASSERT_FALSE(copy.empty());
  const std::string text = VelmoraTest::ReadFileBytes(copy.string());
  for (const char* name :
       {"autoCountUseLowRes", "autoCountVROff", "autoCountKernel", "showLastCountResult"})
    EXPECT_NE(text.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  // What a restart reads.
  ConfigManager::LoadConfig();
  EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountVROff"));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("showLastCountResult"));
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("autoCountKernel"), kernel);
  // Puts the changed switches back, since they would otherwise remain in the configuration for
  // later tests.
  ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
  ConfigManager::SetBoolVariable("autoCountVROff", false);
  ConfigManager::SetBoolVariable("showLastCountResult", true);
}

// ---- Coordinate tool ----

class CoordinateToolInEngine : public CountingToolInEngine {
 public:
  void SetUp() override {
    CountingToolInEngine::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function only, so this one runs on and has to
    // stop by itself when there is no driver.
    if (!driver) return;
    ASSERT_NE(toolchain->SetPrimaryTool("Coordinate"), nullptr);
    reader = dynamic_cast<CoordinateReaderScene*>(HandTool(true)->GetScene());
    ASSERT_NE(reader, nullptr);
  }
  // The scene of the right hand's tool, kept as a plain pointer; it stays null when the test is
  // skipped.
  CoordinateReaderScene* reader = nullptr;
};

TEST_F(CoordinateToolInEngine, TheReadOutShowsOnTheHeldControllersDisplay) {
  const glm::vec3 at(0.0f, 1.0f, 0.5f);
  // The same position is given to ControllerPicture below, which uses it to find the display in
  // the picture.
  right->SetPosition(at);
  right->SetOrientation(glm::mat4(1.0f));
  ControllerPicture picture(at);
  const VelmoraTest::Image image = picture.Take(*reader);
  const ScreenColours colour = CountScreenColours(image, picture);
  // "CoordSys: World / m" and the three values, on the display only (the
  // red tip point ahead of the controller is no part of the screen).
  EXPECT_GT(colour.label, 20);
  EXPECT_GT(colour.white, 4);
  EXPECT_EQ(colour.labelOutside, 0);
  ExpectScreen(image, "coordinate_tool_on_controller");
}

// Reads the same three points in both coordinate systems. In world mode the value must match the
// transformed point, in object mode the project point itself, and the text must show either with
// two decimals.
TEST_F(CoordinateToolInEngine, TheScreenReadsWorldOrObjectCoordinatesWithTwoDecimals) {
  EXPECT_EQ(reader->GetCoordinateSystem(), "World");
  EXPECT_EQ(reader->GetUnitText(), "m");
  const glm::vec3 projectPoints[] = {{3.25f, 7.5f, 1.0f}, {16, 16, 16}, {31.5f, 0.125f, 20.0f}};
  for (const glm::vec3& q : projectPoints) {
    SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z);
    PlaceTipAt(right, q);
    Frame();
    const glm::vec3 w = Transform().TransformPositionToWorldSpace(q);
    EXPECT_LT(glm::length(reader->GetCoordinate() - w), 1e-4f);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>", w.x, w.y,
                  w.z);
    EXPECT_EQ(reader->GetValuesText(), expected);
  }
  // Letting go of the touchpad switches between the two systems, so the second release further
  // down leads back to World.
  EXPECT_TRUE(Release(right, kTouchpad));
  EXPECT_EQ(reader->GetCoordinateSystem(), "Object");
  for (const glm::vec3& q : projectPoints) {
    PlaceTipAt(right, q);
    Frame();
    EXPECT_EQ(reader->GetUnitText(), project->GetProjectUnit());
    EXPECT_LT(glm::length(reader->GetCoordinate() - q), 1e-3f);
    char expected[200];
    // The text is built from the scene's own coordinate and not from q. A value such as 0.125 lies
    // halfway between two decimals, where a tiny conversion error could turn 0.12 into 0.13.
    std::snprintf(expected, sizeof expected,
                  "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>",
                  reader->GetCoordinate().x, reader->GetCoordinate().y, reader->GetCoordinate().z);
    EXPECT_EQ(reader->GetValuesText(), expected);
  }
  EXPECT_EQ(reader->GetSystemText(),
            "CoordSys: <c#a0a010ff>Object / " + project->GetProjectUnit() + "</c>");
  Release(right, kTouchpad);
  Frame();
  EXPECT_EQ(reader->GetCoordinateSystem(), "World");
  EXPECT_EQ(reader->GetUnitText(), "m");
  // The point marks the tip each frame.
  bool marked = false;
  // The tip mark is recognised by its red colour and its point size. The frame before cleared
  // older geometry, so a match must come from the latest update.
  for (const GeometryVertex& v : core->GetGeometryRenderer()->GetVertices())
    marked = marked || (v.color[0] == 255 && v.color[1] == 0 && v.size == 0.0025f);
  EXPECT_TRUE(marked);
  ExpectScreen(ReadScreen(reader->GetScreenTarget()), "coordinate_screen_world");
}

// The label of one tip in both frames: the world point (1.5, -0.25, 2) in
// metres, then the project point (1.5, -0.25, 2) in micrometres.
TEST_F(CoordinateToolInEngine, TheLabelOfOnePointInBothFramesMatchesItsReviewedPicture) {
  // The unit is changed in the store itself, which can be opened here only after the project has
  // let go of it.
  CloseProject();
  {
    // The inner block ends the store's lifetime before OpenProject needs it.
    ProjectIO::Project stored = ProjectIO::OpenProject((dir.Path() / "count").string());
    ASSERT_TRUE(stored.GetDBAccessor().Put("voxelUnit", std::string("\xB5m")));
  }
  OpenProject();
  // The unit went in as a single byte and comes out as a two-byte sequence, so it is converted on
  // the way from the store to the label.
  ASSERT_EQ(project->GetProjectUnit(), "\xCE\xBCm");
  const glm::vec3 point(1.5f, -0.25f, 2.0f);
  right->SetOrientation(glm::mat4(1.0f));
  // Set in world space without the project's placement, since the first picture reads world
  // coordinates; PlaceTipAt does the same for the project point further down.
  right->SetPosition(point + glm::vec3(0.0f, 0.0f, 0.07f));
  Frame();
  ASSERT_LT(glm::length(reader->GetCoordinate() - point), 1e-4f);
  EXPECT_EQ(reader->GetSystemText(), "CoordSys: <c#a0a010ff>World / m</c>");
  EXPECT_EQ(reader->GetValuesText(),
            "<c#a0a010ff>1.50</c><n><c#a0a010ff>-0.25</c><n><c#a0a010ff>2.00</c>");
  ExpectScreen(ReadScreen(reader->GetScreenTarget()), "coordinate_label_world");
  EXPECT_TRUE(Release(right, kTouchpad)) << "the touchpad release is consumed";
  PlaceTipAt(right, point);
  Frame();
  ASSERT_LT(glm::length(reader->GetCoordinate() - point), 1e-3f);
  EXPECT_EQ(reader->GetSystemText(), "CoordSys: <c#a0a010ff>Object / \xCE\xBCm</c>");
  EXPECT_EQ(reader->GetValuesText(),
            "<c#a0a010ff>1.50</c><n><c#a0a010ff>-0.25</c><n><c#a0a010ff>2.00</c>");
  ExpectScreen(ReadScreen(reader->GetScreenTarget()), "coordinate_label_object_um");
  // While a key-frame video is captured the label still follows the tip,
  // but no tip point is drawn.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  // The frame clears the marks of earlier updates, so one found below could only have been drawn
  // during the capture.
  Frame();
  bool marked = false;
  for (const GeometryVertex& v : core->GetGeometryRenderer()->GetVertices())
    marked = marked || (v.color[0] == 255 && v.color[1] == 0 && v.size == 0.0025f);
  EXPECT_FALSE(marked);
  core->GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(CoordinateToolInEngine, ATriggerReleaseMovesTheCrosshairOnlyWithAVolumeProject) {
  const glm::vec3 q(9.0f, 10.0f, 11.0f);
  PlaceTipAt(right, q);
  // The scene moves the crosshair and still answers false, so the release is not consumed.
  EXPECT_FALSE(reader->OnButtonUnpress(right, left, kTrigger));
  ASSERT_NE(project->GetCrosshair(), nullptr);
  EXPECT_LT(glm::length(project->GetCrosshair()->GetPosition() - q), 1e-3f);
  CloseProject();
  const std::string system = reader->GetCoordinateSystem();
  const glm::vec3 coordinate = reader->GetCoordinate();
  // With no project there is no crosshair to move, and neither this call nor the full release and
  // update after it may change the system or the last coordinate.
  EXPECT_FALSE(reader->OnButtonUnpress(right, left, kTrigger));
  Release(right, kTrigger);
  Frame();
  EXPECT_EQ(reader->GetCoordinateSystem(), system);
  EXPECT_EQ(reader->GetCoordinate(), coordinate);
  OpenProject();
}

}  // namespace

// The generic components of a tool in a running engine (Xvfb): the device
// fall-back, the pointer ray read back from the geometry renderer, grabbing
// space to move, the object mover on a real object scene (hover, one- and
// two-handed grabs, hand-overs, buttons, the presenter's hand reports), the
// tool scene over the shipped controller models (file per controller kind
// and hand, moving parts, touch marker, stereo display, the highlight shell
// on top of an occluder compared with a reviewed picture), and the refusal
// of tools that lack what their components need.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "Application/ExecutionDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/MonitorLaser.h"
#include "Core/Tutorial.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/Podium.h"
#include "Profiler/Profiler.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/MovementComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/FlipMenu.h"
#include "VirtualDisplay/Tablet.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

// The initialiser runs during static initialisation, before main and so before a test can read
// settings. Nothing reads the constant afterwards; it exists for the call's side effect, hence the
// attribute against the unused warning.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using SB::VR::IController;
// The constants index the states of a TestController and are also passed as the button argument of
// the press and release calls, so the polled state and the delivered event name the same button.
constexpr uint32_t kTrigger = IController::BUTTON_TRIGGER;
constexpr uint32_t kGrip = IController::BUTTON_GRIP;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A back end whose hardware kind a test can change while the engine runs. GetHardwareType reads
// the field on each call, so a new value counts from the next query, and a model loaded earlier
// keeps its file until LoadModel is called again.
class ScriptedVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return hardware; }
  bool HasAButton() override { return true; }
  // Oculus is the default that the other tests build on: several documents below give just the
  // oculusModelRight file, and the shipped tools are expected to load oculus_right.
  int hardware = HW_OCULUS;
};

// A controller whose buttons and axes the test sets and whose pulses it
// reads. Positions are set exactly (no smoothing).
class TestController : public SB::VR::NullController {
 public:
  using NullController::NullController;
  // Both getters hand out references to the public fields, so whatever a test writes into them is
  // seen at the next poll without an update call in between.
  const std::vector<int>& GetButtonStates() override { return states; }
  const std::vector<glm::vec2>& GetAxes() override { return axes; }
  // Each pulse is appended as (milliseconds, axis) in the order of the calls. Tests that count
  // pulses clear the list first when an earlier frame may already have pulsed for a hover.
  void Vibrate(float milliseconds, int axis) override { pulses.emplace_back(milliseconds, axis); }
  // One entry per button. The tests use 0 for up, 1 for touched only and 3 for touched and
  // pressed, so a check for any non-zero value would take a resting finger for a press.
  std::vector<int> states = std::vector<int>(5, 0);
  // There are two axis pairs, which is what makes the part reading "axis7" in the moving parts
  // test refer to an axis this controller lacks.
  std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
  std::vector<std::pair<float, int>> pulses;
};
using TestControllerPtr = std::shared_ptr<TestController>;

// A grab handle both hands may turn and scale together.
class ScalablePoint : public InteractivePoint {
 public:
  // The mover asks the object whether two hands may scale it. With true, two grabs combine into
  // one scaling; a plain InteractivePoint is instead written by each hand's mover in turn, as the
  // test of the fixed object shows.
  bool IsScalable() const override { return true; }
};

// Builds a scene component that lists a model file for each controller kind and hand. The Vive has
// a single entry for both hands. Kinds without an entry of their own are expected to end up with
// the Oculus files.
std::string SceneElement(const char* cls) {
  return std::string("<component class=\"") + cls +
         "\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"viveModel\" value=\"models/Controllers/vive.bdae\" type=\"string\"/>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"windowsModelLeft\" value=\"models/Controllers/windows_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"windowsModelRight\" value=\"models/Controllers/windows_right.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"reverbModelLeft\" value=\"models/Controllers/reverb_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"reverbModelRight\" value=\"models/Controllers/reverb_right.bdae\" "
         "type=\"string\"/>"
         "</handlePrimary></component>";
}

// "Hand" has everything but menus; "Still" cannot move the world; "Menu"
// works the menus.
std::string ToolsDocument() {
  // The priorities decide who sees the trigger first: the mover (8) comes before the movement (0),
  // so a press on an object grabs it and a press on empty space falls through to moving the world.
  // In "Menu" the menu action (10) likewise comes before the swipe control (5). SetUp asserts that
  // exactly three tools are read, so a new tool here changes that number too.
  return "<tools><tool name=\"Hand\" order=\"1\">" + SceneElement("DefaultToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"LinePointerComponent\" inputmode=\"always\"/>"
         "<component class=\"DefaultToolObjectMover\" inputmode=\"queue\" priority=\"8\"/>"
         "<component class=\"MovementComponent\" inputmode=\"queue\" priority=\"0\"/>"
         "</tool><tool name=\"Still\" order=\"2\">" +
         SceneElement("DefaultToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "</tool><tool name=\"Menu\" order=\"3\">" +
         SceneElement("DefaultToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"DefaultToolMenuAction\" inputmode=\"queue\" priority=\"10\"/>"
         "<component class=\"LinePointerComponent\" inputmode=\"always\"/>"
         "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "</tool></tools>";
}

// Writes the same pair of tool names into all three stored slots, tool_0_primary to
// tool_2_secondary, so the tools the hands start with do not depend on which slot is current.
void SetSlots(const char* primary, const char* secondary) {
  for (int k = 0; k < 3; ++k) {
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(), primary);
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(),
                                     secondary);
  }
}

// A tolerance of 0 demands exact equality, which the tests use where a value must not be touched
// at all. A NaN in the actual value fails at any tolerance, because no comparison with NaN is
// true.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Compares in glm's column-first order and prints column and row on a failure: "30" means column
// 3, row 0, the x translation.
void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << c << r;
}

}  // namespace

// ---- Device fall-back (no engine needed) ----

TEST(DefaultToolDevicesTest, AHandWithoutControllerTakesTheNextListedHandController) {
  // Checks the rule for filling an empty hand: it takes the first listed controller that is not
  // already the other hand's. Here p and s are the controllers given as primary and secondary,
  // while a and b appear in the list.
  auto p = std::make_shared<TestController>("p", 1);
  auto s = std::make_shared<TestController>("s", 0);
  auto a = std::make_shared<TestController>("a", 2);
  auto b = std::make_shared<TestController>("b", 3);
  auto headset = std::make_shared<SB::VR::TypedDevice>("hmd", 4, SB::VR::IDevice::DT_HMD);
  // The given controllers stand in the order secondary, primary, as SetControllers takes them, but
  // the expected devices stand primary first. Mind the swap when adding a row.
  struct Row {
    const char* what;
    std::list<SB::VR::IDevicePtr> list;
    SB::VR::IControllerPtr secondary, primary;
    SB::VR::IControllerPtr primaryDevice, secondaryDevice;
  };
  // With the list a, p, b and p given as primary, the secondary hand gets a, although p is listed
  // after it; with p, a, b it must step over p and gets a again. With no hand given the primary
  // takes the first controller and the secondary the next, and the headset is passed over because
  // it is not a controller.
  const Row rows[] = {
      {"both hands given", {a, b}, s, p, p, s},
      {"empty secondary, three controllers", {p, a, b}, nullptr, p, p, a},
      {"empty secondary, primary listed second", {a, p, b}, nullptr, p, p, a},
      {"empty primary", {s, a}, s, nullptr, a, s},
      {"neither hand, a headset first", {headset, a, b}, nullptr, nullptr, a, b},
      {"neither hand, one controller", {a}, nullptr, nullptr, a, nullptr},
      {"nothing at all", {}, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new component for each row keeps a fall-back chosen in one row from leaking into the next.
    // It works without an owning tool, which is why this test needs no engine.
    DefaultToolDevices devices(nullptr);
    devices.SetControllers(row.list, row.secondary, row.primary);
    EXPECT_EQ(devices.GetPrimaryDevice(), row.primaryDevice);
    EXPECT_EQ(devices.GetSecondaryDevice(), row.secondaryDevice);
    EXPECT_EQ(devices.HasSecondaryDevice(), row.secondaryDevice != nullptr);
    // The controllers fall back to the devices only where none was given.
    EXPECT_EQ(devices.GetPrimaryController(), row.primary ? row.primary : row.primaryDevice);
    EXPECT_EQ(devices.GetSecondaryController(),
              row.secondary ? row.secondary : row.secondaryDevice);
    // The device list is kept whole: the headset counts here even though it can fill neither hand.
    EXPECT_EQ(devices.GetDevices().size(), row.list.size());
    EXPECT_TRUE(devices.PrefersPrimaryFirst());
  }
}

// ---- In the engine ----

class ToolComponentsInEngine : public ::testing::Test {
 public:
  // Brings up the engine, puts the shared state into a known condition and builds a toolchain from
  // the small document above with one scripted controller per hand. A skip ends SetUp and the test
  // body does not run, but GoogleTest still calls TearDown, which therefore has to cope with a
  // missing driver.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The working directory belongs to the whole process, so the old one is remembered before the
    // change and put back in TearDown. An empty previousDir tells TearDown that the change never
    // happened.
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    // The driver is released before the skip so that a null driver means "no engine" everywhere.
    // TearDown and the derived fixture both test for exactly that.
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    vr = std::make_shared<ScriptedVR>();
    core->GetVRSelector()->SetState(3, vr);
    ConfigManager::SetBoolVariable("demoMode", false);
    // With this off the primary hand is the one that switches the wrist buttons, which the test of
    // a press on empty space relies on.
    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    // Capturing suppresses the menu pointer ray, so it has to be off before the tests that count
    // ray vertices.
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetWorldState()->Reset();
    // The identity world makes tracking and world coordinates equal, which PlaceTip depends on.
    // Tests that turn or shift the world set it themselves and compute their positions through it.
    world = core->GetVRWorldTransform();
    world->SetRotation(0.0f);
    world->SetOffset(glm::vec3(0.0f));
    // The grab state is shared by the movement components of both hands and reached through static
    // functions, so it outlives a toolchain. Without the reset a grab left by one test would still
    // be running in the next.
    MovementComponent::ResetSharedState();
    SetSlots("Hand", "Hand");
    toolchain = std::make_shared<Toolchain>(core);
    // The call returns the number of tools it accepted. Asserting it here stops a tool refused for
    // a missing component from surfacing later as a null pointer in an unrelated test.
    ASSERT_EQ(
        toolchain->GetToolFactory()->ReadToolsDocument(ToolsDocument(), "test", toolchain, false),
        3);
    // The right controller is the primary hand and the left the secondary throughout the fixture.
    // OnControllersChanged takes the secondary before the primary, so left comes first in the call
    // below.
    right = std::make_shared<TestController>("right", 1);
    left = std::make_shared<TestController>("left", 0);
    devices = {right, left};
    toolchain->OnControllersChanged(devices, left, right);
  }
  // Undoes SetUp in an order that matters: shared engine state is restored while the core still
  // exists, the toolchain goes before the driver because it was built on the driver's core, and
  // the working directory is restored last.
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    // The button toggles, so it is pressed again only when the test left the mode on; an
    // unconditional call would switch it on instead.
    if (grabMoveOn) ToggleGrabMove();
    core->GetWorldState()->Reset();
    world->SetOffset(glm::vec3(0.0f));
    world->SetRotation(0.0f);
    core->GetObjectScene()->ClearGroup("Test");
    MovementComponent::ResetSharedState();
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // Works the wrist button through its own drag callback, as a hand would, and then reads the
  // resulting mode back. The flag thus follows what the menu reports and not the number of calls.
  void ToggleGrabMove() {
    core->GetFlipMenu()->GetButton("GrabMove")->GetPoint()->m_onDragStart();
    grabMoveOn = core->GetFlipMenu()->GetIsGrabMoveEnabled();
  }
  ToolPtr HandTool(bool primary) const { return toolchain->GetCurrentTool(primary); }
  DefaultToolObjectMover* Mover(bool primary) const { return HandTool(primary)->GetObjectMover(); }
  ToolScene* Scene(bool primary) const { return HandTool(primary)->GetScene(); }
  // One step of 1/90 second. Most effects of a changed pose appear only here, so tests set
  // positions first, run a frame and then compare.
  void Frame() { toolchain->Update(1.0f / 90.0f); }
  // The trigger pressed (touched and pressed) and the press delivered.
  void PressTrigger(const TestControllerPtr& hand) {
    // The state is set before the event is delivered because components look at both: a grab also
    // ends on a frame that finds the trigger up, so an event without the matching state would not
    // hold.
    hand->states[kTrigger] = 3;
    toolchain->OnButtonPress(hand, hand == right ? left : right, kTrigger);
  }
  void ReleaseTrigger(const TestControllerPtr& hand) {
    hand->states[kTrigger] = 0;
    toolchain->OnButtonUnpress(hand, hand == right ? left : right, kTrigger);
  }
  // Creates a grabbable object and hands it to the object scene under the group "Test", which
  // TearDown clears. The scene and the caller both hold the pointer, so an object goes away only
  // when both let go, as the test of the expired target needs.
  std::shared_ptr<InteractivePoint> AddPoint(const glm::vec3& at, bool scalable = false,
                                             float radius = 0.05f) {
    std::shared_ptr<InteractivePoint> point =
        scalable ? std::make_shared<ScalablePoint>() : std::make_shared<InteractivePoint>();
    point->m_position = at;
    point->SetInteractionRadius(radius);
    core->GetObjectScene()->AddObject(point, "Test");
    return point;
  }
  // Puts the controller so that its pointer tip (0.07 ahead along -z with
  // the identity pose) is at `tip`, in world space with the identity world.
  static void PlaceTip(const TestControllerPtr& hand, const glm::vec3& tip) {
    // For a tip at (10, 0, 1) the controller goes to (10, 0, 1.07). This holds only while the
    // orientation is the identity; a test that turns the hand has to reset it before calling this.
    hand->SetPosition(tip + glm::vec3(0.0f, 0.0f, 0.07f));
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  // The core and the world transform are borrowed from the driver, so both pointers are dead once
  // the driver is reset.
  Core* core = nullptr;
  SB::VRWorldTransform* world = nullptr;
  std::shared_ptr<ScriptedVR> vr;
  std::shared_ptr<Toolchain> toolchain;
  TestControllerPtr right, left;
  std::list<SB::VR::IDevicePtr> devices;
  bool grabMoveOn = false;
};

// ---- Pointer ray ----

TEST_F(ToolComponentsInEngine, ThePointerRayRunsAlongTheControllerFromFiveCentimetres) {
  // Sets up a turned and shifted world together with a turned hand, so that leaving out either
  // transform or applying them in the wrong order moves the expected points. The expectation is
  // computed from the pose through the world transform and not written down as numbers.
  world->SetRotation(glm::radians(90.0f));
  world->SetOffset(glm::vec3(1.0f, 2.0f, 0.5f));
  right->SetPosition(glm::vec3(0.1f, 0.2f, 1.0f));
  // Pointing along tracking +x: the controller's -z axis is +x.
  right->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0)) *
                        glm::mat4(1.0f));
  const glm::mat4 pose = right->GetOrientation();
  const glm::vec3 p = world->TransformPoint(right->GetPosition());
  // The third column of the turned pose is the controller's z axis in world space, and the pointer
  // looks along its negative.
  const glm::vec3 forward = -glm::vec3(world->Multiply(pose)[2]);
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  LinePointerComponent* pointer = HandTool(true)->FindComponent<LinePointerComponent>();
  ASSERT_NE(pointer, nullptr);
  ASSERT_EQ(HandTool(true)->GetScene()->GetLinePointer(), pointer);
  struct Row {
    const char* what;
    float length;
    float end;
  };
  // The length is measured from the controller, not from the start of the ray: 0.3 ends 0.3 away
  // and so draws 0.25, since the first 0.05 is left out. A length that is zero, negative or NaN
  // counts as "no hit" and gives the full 1000.
  const Row rows[] = {{"length 0.3", 0.3f, 0.3f},
                      {"length 0", 0.0f, 1000.0f},
                      {"negative", -2.0f, 1000.0f},
                      {"not a number", kNaN, 1000.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The renderer collects geometry from everybody, so the test looks only at what is added after
    // the current size.
    const size_t before = renderer->GetVertices().size();
    const size_t linesBefore = renderer->GetLineIndices().size();
    pointer->DrawPointerRay(right, row.length, 0.001f, glm::ivec3(10, 20, 30), false);
    const auto& vertices = renderer->GetVertices();
    ASSERT_EQ(vertices.size(), before + 2);
    ExpectNear(vertices[before].position, p + 0.05f * forward, 1e-5f);
    // The end point gets a looser tolerance than the start because floats near 1000 are about
    // 0.00006 apart, so a tolerance of 0.00001 could not be met there.
    ExpectNear(vertices[before + 1].position, p + row.end * forward, 1e-3f);
    EXPECT_FLOAT_EQ(vertices[before].size, 0.001f);
    EXPECT_EQ(vertices[before + 1].color[0], 10);
    EXPECT_EQ(vertices[before + 1].color[2], 30);
    EXPECT_EQ(vertices[before + 1].color[3], 255);
    // One segment more among this frame's lines.
    EXPECT_GT(renderer->GetLineIndices().size(), linesBefore);
  }
  // Lost tracking draws nothing rather than a ray to nowhere.
  right->SetPosition(glm::vec3(kNaN));
  const size_t before = renderer->GetVertices().size();
  pointer->DrawPointerRay(right, 0.3f, 0.001f, glm::ivec3(255), false);
  EXPECT_EQ(renderer->GetVertices().size(), before);
}

// ---- Movement ----

TEST_F(ToolComponentsInEngine, GrabbingSpaceMovesTheWorldAgainstTheHandTurnedByTheYaw) {
  ToggleGrabMove();
  ASSERT_TRUE(grabMoveOn);
  struct Row {
    float yawDegrees;
    glm::vec3 offsetChange;
  };
  // In both rows the hand moves 0.1 along tracking x and the world offset goes the opposite way.
  // With no yaw that is -0.1 in x; with 90 degrees tracking x lies along world y, so the same
  // movement becomes -0.1 in y.
  const Row rows[] = {{0.0f, {-0.1f, 0.0f, 0.0f}}, {90.0f, {0.0f, -0.1f, 0.0f}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.yawDegrees);
    world->SetRotation(glm::radians(row.yawDegrees));
    world->SetOffset(glm::vec3(0.5f, 0.25f, 0.0f));
    right->SetPosition(glm::vec3(0.2f, 0.0f, 1.0f));
    Frame();
    PressTrigger(right);
    EXPECT_TRUE(MovementComponent::GetSharedState().grabbing);
    right->SetPosition(glm::vec3(0.3f, 0.0f, 1.0f));
    Frame();
    ExpectNear(world->GetOffset(), glm::vec3(0.5f, 0.25f, 0.0f) + row.offsetChange, 1e-6f);
    // A pose lost to NaN or infinity leaves the world where it was.
    right->SetPosition(glm::vec3(kNaN, 0.0f, 1.0f));
    // The grab is still on during these frames. One NaN or infinity written into the offset would
    // stay there, since later movement is added to it, so a bad pose has to be skipped and not
    // applied.
    Frame();
    right->SetPosition(glm::vec3(std::numeric_limits<float>::infinity(), 0.0f, 1.0f));
    Frame();
    ExpectNear(world->GetOffset(), glm::vec3(0.5f, 0.25f, 0.0f) + row.offsetChange, 1e-6f);
    ReleaseTrigger(right);
    EXPECT_FALSE(MovementComponent::GetSharedState().grabbing);
  }
}

// The position a drag is measured from must be taken anew from whichever hand takes over. If the
// old hand's position were kept, the offset would jump by the distance between the hands, 0.4 in x
// at the start of this test.
TEST_F(ToolComponentsInEngine, AHandOverContinuesFromTheOtherHandWithoutAJump) {
  ToggleGrabMove();
  right->SetPosition(glm::vec3(0.2f, 0.0f, 1.0f));
  left->SetPosition(glm::vec3(-0.2f, 0.0f, 1.0f));
  Frame();
  PressTrigger(right);
  right->SetPosition(glm::vec3(0.3f, 0.0f, 1.0f));
  Frame();
  ExpectNear(world->GetOffset(), glm::vec3(-0.1f, 0.0f, 0.0f), 1e-6f);
  // B takes over while A still holds: the last trigger pressed drags.
  PressTrigger(left);
  // In the shared state true stands for the primary hand and false for the secondary, so this says
  // that the left hand now drags. It is meaningful only while grabbing is set.
  EXPECT_FALSE(MovementComponent::GetSharedState().grabbingHand);
  left->SetPosition(glm::vec3(-0.2f, 0.1f, 1.0f));
  Frame();
  ExpectNear(world->GetOffset(), glm::vec3(-0.1f, -0.1f, 0.0f), 1e-6f);
  // B lets go while A holds: A continues from where it is now.
  ReleaseTrigger(left);
  EXPECT_TRUE(MovementComponent::GetSharedState().grabbing);
  EXPECT_TRUE(MovementComponent::GetSharedState().grabbingHand);
  // A frame with neither hand moving isolates the hand-over itself: any change of the offset here
  // would be the jump. The next step moves the right hand 0.1 in z and expects exactly -0.1 in z
  // on top of what was there.
  Frame();
  ExpectNear(world->GetOffset(), glm::vec3(-0.1f, -0.1f, 0.0f), 1e-6f);
  right->SetPosition(glm::vec3(0.3f, 0.0f, 1.1f));
  Frame();
  ExpectNear(world->GetOffset(), glm::vec3(-0.1f, -0.1f, -0.1f), 1e-6f);
  ReleaseTrigger(right);

  // A hand-over to a tool that cannot move the world ends the grab.
  toolchain->SetSecondaryTool("Still");
  ASSERT_EQ(HandTool(false)->GetName(), "Still");
  PressTrigger(right);
  // The left trigger is marked as held without a press event. When the right hand lets go, the
  // hand-over finds a held trigger on the other side, but the tool "Still" has no movement
  // component to carry on with.
  left->states[kTrigger] = 3;
  ReleaseTrigger(right);
  EXPECT_FALSE(MovementComponent::GetSharedState().grabbing);
  const glm::vec3 offset = world->GetOffset();
  left->SetPosition(glm::vec3(-0.5f, 0.0f, 1.0f));
  Frame();
  ExpectNear(world->GetOffset(), offset, 1e-6f);
}

TEST_F(ToolComponentsInEngine, ReleasingTheGripEndsTheGrabUntilTheTriggerIsPressedAgain) {
  ToggleGrabMove();
  right->SetPosition(glm::vec3(0.2f, 0.0f, 1.0f));
  Frame();
  PressTrigger(right);
  // Only the grip's release is delivered while the trigger state stays at 3. This shows that the
  // grab follows the events of both buttons and does not restart just because the trigger still
  // reads as pressed.
  right->states[kGrip] = 0;
  toolchain->OnButtonUnpress(right, left, kGrip);
  EXPECT_FALSE(MovementComponent::GetSharedState().grabbing);
  // The trigger is still held, but nothing moves.
  right->SetPosition(glm::vec3(0.4f, 0.0f, 1.0f));
  Frame();
  Frame();
  ExpectNear(world->GetOffset(), glm::vec3(0.0f), 1e-6f);
  // The new press takes its reference at x = 0.4, where the hand is now. Moving on to 0.5 gives an
  // offset of -0.1; a result of -0.3 would mean that the movement since the first press at 0.2 had
  // been counted.
  toolchain->OnButtonPress(right, left, kTrigger);
  right->SetPosition(glm::vec3(0.5f, 0.0f, 1.0f));
  Frame();
  ExpectNear(world->GetOffset(), glm::vec3(-0.1f, 0.0f, 0.0f), 1e-6f);
  // A trigger release that never arrives still ends the grab on the next
  // frame that sees the trigger up.
  right->states[kTrigger] = 0;
  Frame();
  EXPECT_FALSE(MovementComponent::GetSharedState().grabbing);
}

// The component is called directly because the return value is the point: false leaves the event
// to other components, and going through the toolchain would not show who handled it. The second
// round switches grab move on first, so that mirror mode alone is what blocks the movement.
TEST_F(ToolComponentsInEngine, WithGrabMoveOffOrInMirrorModeNothingIsHandled) {
  MovementComponent* movement = HandTool(true)->FindComponent<MovementComponent>();
  ASSERT_NE(movement, nullptr);
  for (const char* what : {"grab move off", "mirror mode"}) {
    SCOPED_TRACE(what);
    const bool mirror = std::string(what) == "mirror mode";
    if (mirror) {
      ToggleGrabMove();
      core->GetWorldState()->SetIsMirrorModeEnabled(true);
    }
    right->SetPosition(glm::vec3(0.2f, 0.0f, 1.0f));
    Frame();
    right->states[kTrigger] = 3;
    EXPECT_FALSE(movement->OnButtonPress(right, left, kTrigger));
    right->SetPosition(glm::vec3(0.6f, 0.0f, 1.0f));
    Frame();
    EXPECT_FALSE(movement->OnButtonUnpress(right, left, kTrigger));
    ExpectNear(world->GetOffset(), glm::vec3(0.0f), 1e-6f);
    right->states[kTrigger] = 0;
  }
}

// ---- Object mover ----

TEST_F(ToolComponentsInEngine, HoverPulsesOncePerChangeAndBeginsOncePerHand) {
  // The points are 0.5 apart with a radius of 0.05 each, so a tip can be inside one of them only.
  // The two tips start 0.01 apart, both inside the first point, which makes the two hands hover
  // the same object.
  auto a = AddPoint({10.0f, 0.0f, 1.0f});
  auto b = AddPoint({10.5f, 0.0f, 1.0f});
  std::vector<std::string> journal;
  for (auto& [point, name] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
    const std::string n = name;
    point->SetOnHoverEnter([&journal, n](bool primary) {
      journal.push_back("enter " + n + (primary ? " primary" : " secondary"));
    });
    point->SetOnHoverExit([&journal, n](bool primary) {
      journal.push_back("exit " + n + (primary ? " primary" : " secondary"));
    });
  }
  PlaceTip(right, {10.0f, 0.0f, 1.0f});
  PlaceTip(left, {10.01f, 0.0f, 1.0f});
  // Several frames over the same object must give one pulse. Pulsing on the state instead of on
  // its change would give three per hand here.
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(right->pulses.size(), 1u);
  EXPECT_EQ(left->pulses.size(), 1u);
  EXPECT_FLOAT_EQ(right->pulses[0].first, 1.0f);
  EXPECT_EQ(right->pulses[0].second, 0);
  EXPECT_TRUE(a->m_isHoveredByPrimary);
  EXPECT_TRUE(a->m_isHoveredBySecondary);
  EXPECT_TRUE(Scene(true)->IsHighlighted());
  PlaceTip(right, {10.5f, 0.0f, 1.0f});
  Frame();
  Frame();
  EXPECT_EQ(right->pulses.size(), 2u);
  // Moving to where nothing is counts as a change too, but it brings no pulse: the highlight goes
  // off and the count stays at 2.
  PlaceTip(right, {20.0f, 0.0f, 1.0f});
  Frame();
  EXPECT_FALSE(Scene(true)->IsHighlighted());
  EXPECT_EQ(right->pulses.size(), 2u);
  // The journal also fixes the order: the primary hand is updated before the secondary, and the
  // old object's exit comes before the new one's enter. There is no exit for the secondary, whose
  // hand stays on the first point while the primary moves away.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"enter a primary", "enter a secondary", "exit a primary",
                                      "enter b primary", "exit b primary"}));
}

TEST_F(ToolComponentsInEngine, AOneHandGrabKeepsTheObjectsPoseRelativeToTheHand) {
  auto point = AddPoint({10.0f, 0.0f, 1.0f});
  int grabs = 0, releases = 0;
  point->SetOnDragStart([&] { ++grabs; });
  point->SetOnDragEnd([&] { ++releases; });
  world->SetRotation(glm::radians(30.0f));
  world->SetOffset(glm::vec3(0.0f));
  // The tip lands on the point through the turned world.
  const glm::vec3 tracking = world->InverseTransformPoint(glm::vec3(10.0f, 0.0f, 1.0f));
  // Adding the tip offset in tracking space works although the world is turned, because the yaw
  // turns about z and leaves a shift along z as it is.
  right->SetPosition(tracking + glm::vec3(0.0f, 0.0f, 0.07f));
  Frame();
  ASSERT_EQ(Mover(true)->GetTarget(), point);
  // Builds the hand's full world pose with the same transforms the engine offers: the position
  // goes through rotation and offset, the orientation through the rotation alone.
  const auto worldMatrix = [&](const TestControllerPtr& hand) {
    return glm::translate(glm::mat4(1.0f), world->TransformPoint(hand->GetPosition())) *
           world->Multiply(hand->GetOrientation());
  };
  // The hand's and the object's pose are taken just before the press, and together they define the
  // grab. Later poses are compared as hand * inverse(c0) * g0, always from this start, so the
  // second pose also shows that no error or leftover from the first is carried along.
  const glm::mat4 c0 = worldMatrix(right);
  const glm::mat4 g0 = point->GetTransform();
  // The frame that made the point the target has already pulsed for the hover. Without clearing,
  // the 1 ms hover pulse would be mistaken for the 0.25 ms pulse of the grab.
  right->pulses.clear();
  PressTrigger(right);
  EXPECT_EQ(grabs, 1);
  EXPECT_TRUE(point->m_isDragged);
  EXPECT_TRUE(point->m_wasDragged);
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_FLOAT_EQ(right->pulses[0].first, 0.25f);
  // The image arc heard which hand pressed, and where.
  EXPECT_EQ(core->GetImageArc()->GetGrabHand(), 1);
  ExpectNear(core->GetImageArc()->GetGrabPoint(), world->TransformPoint(right->GetPosition()),
             1e-6f);
  const glm::mat4 poses[] = {
      glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))),
      glm::rotate(glm::mat4(1.0f), -1.2f, glm::vec3(0, 0, 1)),
  };
  const glm::vec3 positions[] = {tracking + glm::vec3(0.1f, -0.2f, 0.3f),
                                 tracking + glm::vec3(-0.4f, 0.05f, 0.0f)};
  for (int i = 0; i < 2; ++i) {
    right->SetOrientation(poses[i]);
    right->SetPosition(positions[i]);
    Frame();
    ExpectNear(point->GetTransform(), worldMatrix(right) * glm::inverse(c0) * g0, 1e-5f);
  }
  // A pose lost to NaN leaves the object where it is.
  const glm::mat4 before = point->GetTransform();
  right->SetPosition(glm::vec3(kNaN));
  Frame();
  ExpectNear(point->GetTransform(), before, 0.0f);
  // A finite position is put back before the release, so that the release is judged on its own and
  // not together with the lost pose.
  right->SetPosition(positions[1]);
  ReleaseTrigger(right);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(point->m_isDragged);
  // The release clears m_isDragged but leaves m_wasDragged set, so the object still shows that it
  // has been dragged.
  EXPECT_TRUE(point->m_wasDragged);
  EXPECT_FALSE(Mover(true)->GetGrabState().grabbing);
}

TEST_F(ToolComponentsInEngine, TwoHandsScaleAboutTheStartMidpointAndEitherMayLetGoFirst) {
  for (bool primaryFirst : {false, true}) {
    SCOPED_TRACE(primaryFirst ? "primary lets go first" : "secondary lets go first");
    core->GetObjectScene()->ClearGroup("Test");
    // The radius of 0.2 is needed because the tips are 0.1 to either side of the centre; with the
    // default of 0.05 neither hand would have a target.
    auto point = AddPoint({10.0f, 0.0f, 1.0f}, true, 0.2f);
    PlaceTip(right, {10.1f, 0.0f, 1.0f});
    PlaceTip(left, {9.9f, 0.0f, 1.0f});
    Frame();
    ASSERT_EQ(Mover(true)->GetTarget(), point);
    ASSERT_EQ(Mover(false)->GetTarget(), point);
    PressTrigger(right);
    PressTrigger(left);
    Frame();
    // The second press on its own must change nothing: the ratio of the current to the starting
    // distance is 1 until a hand moves.
    ExpectNear(point->GetTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 1)), 1e-5f);
    // Twice the distance: twice the scale about the midpoint (10, 0, 1).
    PlaceTip(right, {10.2f, 0.0f, 1.0f});
    PlaceTip(left, {9.8f, 0.0f, 1.0f});
    Frame();
    // The tips go from 0.2 to 0.4 apart, a ratio of 2. Both move by the same amount in opposite
    // directions, so the midpoint stays and the expected matrix has no extra translation or turn.
    glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 1)) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    ExpectNear(point->GetTransform(), expected, 1e-4f);
    const glm::mat4 held = point->GetTransform();
    // One hand lets go: the other continues one-handed without a jump.
    const TestControllerPtr& leaving = primaryFirst ? right : left;
    const TestControllerPtr& staying = primaryFirst ? left : right;
    ReleaseTrigger(leaving);
    Frame();
    // The remaining hand must start a new one-handed grab from the object's current pose. Falling
    // back to its own first grab would lose the scale of 2 gained in between.
    ExpectNear(point->GetTransform(), held, 1e-5f);
    staying->SetPosition(staying->GetPosition() + glm::vec3(0.0f, 0.0f, 0.1f));
    Frame();
    ExpectNear(point->GetTransform(),
               glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.1f)) * held, 1e-5f);
    ReleaseTrigger(staying);
  }
}

TEST_F(ToolComponentsInEngine, HandsStartingTogetherKeepTheScaleAndAFixedObjectIsWrittenInTurn) {
  // Both hands at one point: no ratio to take, the scale stays 1.
  auto point = AddPoint({10.0f, 0.0f, 1.0f}, true, 0.2f);
  PlaceTip(right, {10.0f, 0.0f, 1.0f});
  PlaceTip(left, {10.0f, 0.0f, 1.0f});
  Frame();
  PressTrigger(right);
  PressTrigger(left);
  PlaceTip(right, {10.1f, 0.0f, 1.0f});
  Frame();
  const glm::mat4 m = point->GetTransform();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(m[c][r]));
  EXPECT_NEAR(glm::length(glm::vec3(m[0])), 1.0f, 1e-5f);
  ReleaseTrigger(right);
  ReleaseTrigger(left);

  // Not scalable: each mover keeps its own one-handed pose and the later
  // update (the secondary hand's) wins.
  core->GetObjectScene()->ClearGroup("Test");
  auto fixed = AddPoint({12.0f, 0.0f, 1.0f}, false, 0.2f);
  PlaceTip(right, {12.05f, 0.0f, 1.0f});
  PlaceTip(left, {11.95f, 0.0f, 1.0f});
  Frame();
  PressTrigger(right);
  PressTrigger(left);
  right->SetPosition(right->GetPosition() + glm::vec3(0.0f, 0.3f, 0.0f));
  left->SetPosition(left->GetPosition() + glm::vec3(0.0f, -0.2f, 0.0f));
  Frame();
  // The right hand alone would put the point at y = 0.3 and the left at -0.2. The result is
  // exactly the left hand's, not a sum or a mean, because the secondary mover writes after the
  // primary. Changing the update order would change this number.
  ExpectNear(fixed->m_position, glm::vec3(12.0f, -0.2f, 1.0f), 1e-5f);
  ReleaseTrigger(right);
  ReleaseTrigger(left);
}

// A button takes part in the whole grab, with one start and one end callback, yet keeps its
// position exactly while the hand moves 0.2. The ordinary point at the end makes the same movement
// and follows it, which shows that the movement was large enough to matter.
TEST_F(ToolComponentsInEngine, AButtonGetsItsCallbacksButNoTransformAndAPointMoves) {
  auto button = std::make_shared<InteractivePointButton>();
  button->m_position = glm::vec3(10.0f, 0.0f, 1.0f);
  core->GetObjectScene()->AddObject(button, "Test");
  int grabs = 0, releases = 0, deselects = 0;
  button->SetOnDragStart([&] { ++grabs; });
  button->SetOnDragEnd([&] { ++releases; });
  button->SetOnDeselect([&] { ++deselects; });
  PlaceTip(right, {10.0f, 0.0f, 1.0f});
  Frame();
  PressTrigger(right);
  right->SetPosition(right->GetPosition() + glm::vec3(0.2f, 0.0f, 0.0f));
  Frame();
  ReleaseTrigger(right);
  EXPECT_EQ(grabs, 1);
  EXPECT_EQ(releases, 1);
  ExpectNear(button->m_position, glm::vec3(10.0f, 0.0f, 1.0f), 0.0f);
  // Pressing on nothing and letting go deselects what was released last.
  PlaceTip(right, {30.0f, 0.0f, 1.0f});
  Frame();
  PressTrigger(right);
  ReleaseTrigger(right);
  // The deselect callback belongs to the object released last, so the mover has to remember it
  // after the grab is over. It fires once, for the empty press, and not at the button's own
  // release.
  EXPECT_EQ(deselects, 1);

  auto point = AddPoint({10.0f, 1.0f, 1.0f});
  PlaceTip(right, {10.0f, 1.0f, 1.0f});
  Frame();
  PressTrigger(right);
  right->SetPosition(right->GetPosition() + glm::vec3(0.2f, 0.0f, 0.0f));
  Frame();
  ReleaseTrigger(right);
  ExpectNear(point->m_position, glm::vec3(10.2f, 1.0f, 1.0f), 1e-5f);
}

TEST_F(ToolComponentsInEngine, APressOnEmptySpaceIsNotHandledAndSwitchesTheWristButtonsOff) {
  DefaultToolObjectMover* mover = Mover(true);
  FlipMenu* flipMenu = core->GetFlipMenu();
  PlaceTip(right, {30.0f, 0.0f, 1.0f});
  Frame();
  // The state is set by hand and the component called directly, because PressTrigger would hide
  // the return value. Returning false is what leaves the press to the movement component with its
  // lower priority.
  right->states[kTrigger] = 3;
  // "isPrimaryWristHand" is off: the primary hand switches them.
  EXPECT_FALSE(mover->OnButtonPress(right, left, kTrigger));
  EXPECT_FALSE(flipMenu->GetButtonsEnabled());
  for (const auto& key : {"GrabMove", "Podium", "CutSurfaces", "Mute"})
    EXPECT_FALSE(flipMenu->GetButton(key)->GetPoint()->m_isVisible) << key;
  EXPECT_FALSE(mover->OnButtonUnpress(right, left, kTrigger));
  // The buttons are off just between the press and the release of the same hand. If the release
  // did not switch them on again, the wrist menu would stay dead after the first press on empty
  // space.
  EXPECT_TRUE(flipMenu->GetButtonsEnabled());
  // The secondary hand leaves them alone.
  left->states[kTrigger] = 3;
  EXPECT_FALSE(Mover(false)->OnButtonPress(left, right, kTrigger));
  EXPECT_TRUE(flipMenu->GetButtonsEnabled());
}

TEST_F(ToolComponentsInEngine, AnExpiredTargetReadsAsNone) {
  auto point = AddPoint({10.0f, 0.0f, 1.0f});
  PlaceTip(right, {10.0f, 0.0f, 1.0f});
  Frame();
  ASSERT_EQ(Mover(true)->GetTarget(), point);
  PressTrigger(right);
  // Clearing the group and resetting the local pointer drops both owners while the grab is
  // running. The mover must not keep the object alive itself, and the frame below has to run with
  // a grab whose object is gone.
  core->GetObjectScene()->ClearGroup("Test");
  point.reset();
  EXPECT_EQ(Mover(true)->GetTarget(), nullptr);
  Frame();
  // Nothing to release: not handled.
  right->states[kTrigger] = 0;
  EXPECT_FALSE(Mover(true)->OnButtonUnpress(right, left, kTrigger));
}

TEST_F(ToolComponentsInEngine, EachFrameThePodiumAndTheImageArcHearTheHands) {
  world->SetRotation(glm::radians(90.0f));
  world->SetOffset(glm::vec3(1.0f, 0.0f, 0.0f));
  right->SetPosition(glm::vec3(0.1f, 0.2f, 1.3f));
  left->SetPosition(glm::vec3(-0.3f, 0.1f, 1.1f));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0));
  left->SetOrientation(turn);
  Frame();
  Podium* podium = core->GetPodium();
  ImageArc* arc = core->GetImageArc();
  // The first hand is the primary and the second the secondary. Positions go through the world's
  // rotation and offset; the matrices checked below carry the rotation only. The right hand was
  // never turned, so its expected matrix is the world's rotation alone.
  ExpectNear(podium->GetFirstHandPosition(), world->TransformPoint(right->GetPosition()), 1e-6f);
  ExpectNear(podium->GetSecondHandPosition(), world->TransformPoint(left->GetPosition()), 1e-6f);
  ExpectNear(arc->GetFirstHandPosition(), world->TransformPoint(right->GetPosition()), 1e-6f);
  ExpectNear(arc->GetSecondHandPosition(), world->TransformPoint(left->GetPosition()), 1e-6f);
  ExpectNear(podium->GetSecondHandMatrix(), world->Multiply(turn), 1e-6f);
  ExpectNear(podium->GetFirstHandMatrix(), world->Multiply(glm::mat4(1.0f)), 1e-6f);
}

// ---- Tool scene ----

TEST_F(ToolComponentsInEngine, TheFileLoadedFollowsTheControllerKindAndTheHand) {
  struct Row {
    const char* what;
    int type;  // -1: no back end
    const char* primary;
    const char* secondary;
  };
  // Kinds 4 and 5 and a missing back end have no files of their own and share the Oculus ones. The
  // Vive uses one file for both hands.
  const Row rows[] = {
      {"Vive", 0, "vive", "vive"},
      {"Oculus", 1, "oculus_right", "oculus_left"},
      {"Windows", 2, "windows_right", "windows_left"},
      {"Reverb", 3, "reverb_right", "reverb_left"},
      {"other", 4, "oculus_right", "oculus_left"},
      {"none", 5, "oculus_right", "oculus_left"},
      {"no back end", -1, "oculus_right", "oculus_left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vr->hardware = row.type;
    // The kind is read when the model is loaded, so the back end has to be in place before
    // LoadModel. A null back end must be tolerated and treated like an unknown kind.
    core->GetVRSelector()->SetState(3, row.type < 0 ? nullptr : vr);
    for (bool primary : {true, false}) {
      ToolScene* scene = Scene(primary);
      scene->LoadModel(primary);
      const std::shared_ptr<SB::SceneNode> root = scene->GetModel();
      ASSERT_NE(root, nullptr);
      ASSERT_EQ(root->GetChildCount(), 1);
      EXPECT_EQ(root->GetChild(0)->GetName(), primary ? row.primary : row.secondary);
      SB::SceneNode* plane = root->Find("Plane001");
      SB::SceneNode* cut = root->Find("cutplane_group1");
      ASSERT_TRUE(plane && cut);
      // Both nodes exist in each file, as the assertion above requires, and exactly one of them is
      // shown: the plane for kind 3 and the cut plane group for the rest. A model file lacking
      // either node fails here.
      EXPECT_EQ(plane->IsVisible(), row.type == 3);
      EXPECT_EQ(cut->IsVisible(), row.type != 3);
      // The highlight shell and the touch marker start hidden.
      EXPECT_FALSE(root->Find("body_highlight")->IsVisible());
      EXPECT_FALSE(root->Find("track_pip_group1")->IsVisible());
    }
  }
  // The last row left the selector without a back end; the scripted one is put back for whatever
  // runs afterwards.
  core->GetVRSelector()->SetState(3, vr);
}

namespace {

// The position of each part matters, because the test looks up rest transforms by index 0 to 6. A
// part added anywhere but at the end shifts them. Only the right Oculus file is named, so the test
// loads the model for the primary hand.
std::string PartsDocument() {
  return "<component class=\"DefaultToolScene\"><handlePrimary>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/><MovingParts>"
         // 0: rotate about x by the trigger button.
         "<part name=\"t\"><parameter name=\"node\" value=\"trigger\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"buttonTrigger\" type=\"string\"/>"
         "<parameter name=\"transformType\" value=\"rotate\" type=\"string\"/>"
         "<parameter name=\"axis\" value=\"2 0 0\" type=\"vec3\"/>"
         "<parameter name=\"scale\" value=\"0.5\" type=\"float\"/></part>"
         // 1: translate by axis 0 (no digits), "axis" wins over "axis_x".
         "<part><parameter name=\"node\" value=\"thumbstick\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"axis\" type=\"string\"/>"
         "<parameter name=\"axis_x\" value=\"9 9 9\" type=\"vec3\"/>"
         "<parameter name=\"axis\" value=\"1 0 0\" type=\"vec3\"/>"
         "<parameter name=\"axis_y\" value=\"0 0 1\" type=\"vec3\"/>"
         "<parameter name=\"scale\" value=\"0.01\" type=\"float\"/></part>"
         // 2: translate by axis 1; "Rotate" is not "rotate".
         "<part><parameter name=\"node\" value=\"grip\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"axis1\" type=\"string\"/>"
         "<parameter name=\"transformType\" value=\"Rotate\" type=\"string\"/>"
         "<parameter name=\"axis_x\" value=\"0 1 0\" type=\"vec3\"/>"
         "<parameter name=\"scale\" value=\"0.02\" type=\"float\"/></part>"
         // 3: no first axis: only the second moves it.
         "<part><parameter name=\"node\" value=\"menu_button\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"axis1\" type=\"string\"/>"
         "<parameter name=\"axis_y\" value=\"0 0 1\" type=\"vec3\"/>"
         "<parameter name=\"scale\" value=\"1\" type=\"float\"/></part>"
         // 4: malformed: an absent node, a non-numeric scale.
         "<part><parameter name=\"node\" value=\"no_such_node\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"axis0\" type=\"string\"/>"
         "<parameter name=\"scale\" value=\"lots\" type=\"float\"/></part>"
         // 5: a rotation about a zero axis, 6: an axis the controller lacks.
         "<part><parameter name=\"node\" value=\"body\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"axis0\" type=\"string\"/>"
         "<parameter name=\"transformType\" value=\"rotate\" type=\"string\"/>"
         "<parameter name=\"scale\" value=\"1\" type=\"float\"/></part>"
         "<part><parameter name=\"node\" value=\"indicator\" type=\"string\"/>"
         "<parameter name=\"input\" value=\"axis7\" type=\"string\"/>"
         "<parameter name=\"axis\" value=\"1 0 0\" type=\"vec3\"/>"
         "<parameter name=\"scale\" value=\"1\" type=\"float\"/></part>"
         "</MovingParts></handlePrimary></component>";
}

}  // namespace

TEST_F(ToolComponentsInEngine, MovingPartsFollowTheControllersInputs) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(PartsDocument().c_str()));
  // The log is cleared before Initialize because the bad number is reported while the document is
  // read, and each expected warning is counted from here on.
  Profiler::ClearLog();
  // A scene of its own is built on the stack, so the part list of the tool in the toolchain stays
  // as it was.
  ToolScene parts(HandTool(true).get());
  ToolScene* scene = &parts;
  scene->Initialize(document.first_child());
  ASSERT_EQ(scene->GetControllerModel().parts.size(), 7u);
  scene->LoadModel(true);
  SB::Model batch;
  const auto local = [&](const char* name) {
    return scene->GetModel()->Find(name)->GetLocalTransform();
  };
  // The rest transform is the part's pose from the model file. Comparing with rest times movement
  // shows that the movement applies in the part's own frame and is computed from rest in each
  // frame, so nothing adds up from row to row.
  const auto rest = [&](int part) { return scene->GetControllerModel().parts[part].restTransform; };
  struct Row {
    const char* what;
    int trigger;
    glm::vec2 axis0, axis1;
    glm::mat4 trigger_, thumb, grip, menu;
  };
  const glm::mat4 I(1.0f);
  // The trigger turns by 0.5 about the unit x axis although the document says "2 0 0": the axis
  // gives the direction only and the scale gives the angle. The thumbstick gets 0.5 * 0.01 = 0.005
  // along x and -1 * 0.01 = -0.01 along z. The grip gets 0.25 * 0.02 = 0.005 along y, while the
  // menu button gets the full 2.0, so inputs above 1 are not clamped.
  const Row rows[] = {
      {"at rest", 0, {0, 0}, {0, 0}, I, I, I, I},
      {"trigger touched only", 1, {0, 0}, {0, 0}, I, I, I, I},
      {"trigger pressed", 3, {0, 0}, {0, 0}, glm::rotate(I, 0.5f, glm::vec3(1, 0, 0)), I, I, I},
      {"thumb right and up",
       0,
       {0.5f, -1.0f},
       {0, 0},
       I,
       glm::translate(I, glm::vec3(0.005f, 0.0f, -0.01f)),
       I,
       I},
      {"axis 1",
       0,
       {0, 0},
       {0.25f, 2.0f},
       I,
       I,
       glm::translate(I, glm::vec3(0.0f, 0.005f, 0.0f)),
       glm::translate(I, glm::vec3(0.0f, 0.0f, 2.0f))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    right->states[kTrigger] = row.trigger;
    right->axes = {row.axis0, row.axis1};
    // Posing a part also submits geometry to the batch, which would grow from row to row; it is
    // cleared after each call because only the transforms are of interest here.
    scene->UpdateModelPose(scene->GetControllerModel(), &batch, right);
    batch.Clear();
    ExpectNear(local("trigger"), rest(0) * row.trigger_, 1e-6f);
    ExpectNear(local("thumbstick"), rest(1) * row.thumb, 1e-6f);
    ExpectNear(local("grip"), rest(2) * row.grip, 1e-6f);
    ExpectNear(local("menu_button"), rest(3) * row.menu, 1e-6f);
    // The zero-axis and missing-axis parts stay at rest, never NaN.
    ExpectNear(local("body"), rest(5), 0.0f);
    ExpectNear(local("indicator"), rest(6), 0.0f);
  }
  // A NaN from the back end leaves the part at rest.
  right->axes = {glm::vec2(kNaN), glm::vec2(0.0f)};
  scene->UpdateModelPose(scene->GetControllerModel(), &batch, right);
  batch.Clear();
  ExpectNear(local("thumbstick"), rest(1), 0.0f);
  // One warning each for the malformed parts, none per frame.
  const std::string log = Profiler::GetLogText();
  for (const char* expected :
       {"parameter \"scale\" is not a number (\"lots\")", "\"no_such_node\" is not in the model",
        "\"body\" rotates about a zero axis", "\"indicator\" reads axis 7"}) {
    const size_t at = log.find(expected);
    EXPECT_NE(at, std::string::npos) << expected;
    EXPECT_EQ(log.find(expected, at + 1), std::string::npos) << expected;
  }
}

TEST_F(ToolComponentsInEngine, TheTouchMarkerShowsAfterATouchAndHidesOnReload) {
  ToolScene* scene = Scene(true);
  scene->LoadModel(true);
  SB::SceneNode* marker = scene->GetModel()->Find("track_pip_group1");
  SB::Model batch;
  // The touch is reported as not handled, so other components may use the touchpad as well. The
  // scene merely notes it and shows the marker at the next submission.
  EXPECT_FALSE(scene->OnButtonTouch(right, left, IController::BUTTON_TOUCHPAD));
  // Not before the next frame's pose.
  EXPECT_FALSE(marker->IsVisible());
  scene->SubmitNode(scene->GetControllerModel(), right, &batch);
  EXPECT_TRUE(marker->IsVisible());
  batch.Clear();
  // Reloading hides it although the finger stays on the pad.
  scene->LoadModel(true);
  // The node is looked up again because the earlier pointer belongs to the model that the reload
  // replaced.
  marker = scene->GetModel()->Find("track_pip_group1");
  scene->SubmitNode(scene->GetControllerModel(), right, &batch);
  EXPECT_FALSE(marker->IsVisible());
  batch.Clear();
  // A touch and its release between two submissions cancel out, so the marker does not flash up
  // for a frame.
  EXPECT_FALSE(scene->OnButtonTouch(right, left, IController::BUTTON_TOUCHPAD));
  EXPECT_FALSE(scene->OnButtonUntouch(right, left, IController::BUTTON_TOUCHPAD));
  scene->SubmitNode(scene->GetControllerModel(), right, &batch);
  EXPECT_FALSE(marker->IsVisible());
  batch.Clear();
}

// A file that cannot be loaded must still leave a root node, so callers need no null check before
// drawing. The highlight is switched on so that its pass also runs over the empty model, and the
// batch has to stay empty.
TEST_F(ToolComponentsInEngine, AMissingModelFileGivesAnEmptyRoot) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(
      "<component><handlePrimary><parameter name=\"oculusModelRight\" "
      "value=\"models/Controllers/none.bdae\" type=\"string\"/></handlePrimary></component>"));
  ToolScene scene(HandTool(true).get());
  scene.Initialize(document.first_child());
  scene.LoadModel(true);
  ASSERT_NE(scene.GetModel(), nullptr);
  EXPECT_EQ(scene.GetModel()->GetChildCount(), 0);
  SB::Model batch;
  SB::Camera camera;
  scene.SetHighlighted(true);
  scene.Draw(&batch, &camera);
  EXPECT_EQ(batch.GetProxyCount(), 0u);
}

namespace {

// 160 x 120 pixels of the controller behind the tablet's body, seen from
// the front.
struct Picture {
  SB::FBO fbo;
  SB::Camera camera;
  Picture() {
    fbo.Init(kWidth, kHeight, true, false, true, false);
    camera.SetLookAtMode(true);
    // The camera stands 1.2 in front of the target along -y and looks along +y with z up. The
    // controller at (0, 0, 1) is thus near the middle, and something at y = -0.2 lies between the
    // two.
    camera.SetPosition(glm::vec3(0.0f, -1.2f, 0.95f));
    camera.SetTarget(glm::vec3(0.0f, 0.0f, 0.95f));
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetFieldOfView(30.0f, static_cast<float>(kWidth) / kHeight);
    camera.SetClipPlanes(0.01f, 10.0f);
    camera.UpdateProjection();
    camera.UpdateView();
  }
  void Begin() {
    fbo.Bind();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.1f, 0.1f, 0.3f, 1.0f);
    // The depth state is set explicitly because earlier drawing may have left other values. The
    // mask has to be on before the clear: glClear respects it, and with writing off the old depth
    // values would survive.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  VelmoraTest::Image Read() {
    VelmoraTest::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    // The image buffer is sized without padding between rows, so the pack alignment is set to
    // match. glReadPixels delivers the bottom row first.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    fbo.Unbind();
    return image;
  }
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
};

// How many pixels are the highlight colour (1.0, 0.6, 0.02) shaded by the
// rim term (0.6 to 1.0 of it).
int OrangePixels(const VelmoraTest::Image& image) {
  int count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      const float r = p[0] / 255.0f, g = p[1] / 255.0f;
      // The red test comes first and also guards the division: a black pixel has r = 0 and stops
      // there.
      if (r > 0.55f && std::abs(g / r - 0.6f) < 0.05f && p[2] < 20) ++count;
    }
  return count;
}

}  // namespace

TEST_F(ToolComponentsInEngine, TheHighlightShellDrawsOnTopOfAnOccluder) {
  right->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
  right->SetOrientation(glm::mat4(1.0f));
  ToolScene* scene = Scene(true);
  scene->SetMaterialFactory(core->GetMaterialFactory());
  scene->LoadModel(true);
  // The tablet's body between the camera and the controller.
  SB::SceneReader reader;
  reader.SetMaterialFactory(core->GetMaterialFactory());
  // Load returns a plain pointer, and the unique_ptr takes over the node so that it is deleted at
  // the end of the test.
  std::unique_ptr<SB::SceneNode> tablet(reader.Load("models/Tablet/Tablet.bdae", 0));
  tablet->UpdateMaterials(true);
  tablet->SetLocalTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-0.23f, -0.2f, 0.8f)));
  tablet->MarkTransformDirty();

  Picture picture;
  SB::Model occluder, batch;
  GLint depthBefore = 0;
  // The plain pass comes first as the control. It must show no orange at all, which proves that
  // the pixels counted in the second pass come from the shell and not from the materials of the
  // tablet or the controller.
  for (bool highlighted : {false, true}) {
    SCOPED_TRACE(highlighted ? "highlighted" : "plain");
    scene->SetHighlighted(highlighted);
    picture.Begin();
    occluder.AddNode(tablet.get());
    occluder.Draw(&picture.camera);
    // The depth function is read after the occluder is drawn, so the comparison covers the scene's
    // own drawing only. Blending is switched on for the same reason: the highlight pass has to
    // restore it and not simply switch it off.
    glGetIntegerv(GL_DEPTH_FUNC, &depthBefore);
    glEnable(GL_BLEND);
    scene->Draw(&batch, &picture.camera);
    // The pass put the state back.
    GLint depthAfter = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthAfter);
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glDisable(GL_BLEND);
    const VelmoraTest::Image image = picture.Read();
    // The picture is written before the checks, so a failing run leaves both images behind for
    // comparison.
    VelmoraTest::WritePNG(highlighted ? "controller_highlight.png" : "controller_plain.png", image);
    if (!highlighted) {
      EXPECT_EQ(OrangePixels(image), 0);
      continue;
    }
    // The rim of the shell around the controller, which shows through the
    // tablet inside it.
    EXPECT_GT(OrangePixels(image), 100);
    // Against the reviewed picture: every channel within 8 on 99 % of the
    // pixels (drivers round the rim shading differently), within 48
    // anywhere.
    VelmoraTest::Image reference;
    const std::filesystem::path path =
        VelmoraTest::SourceDir() / "tests/Toolchain/reference/controller_highlight.png";
    // With this variable set the reference is replaced by the current image first, and the
    // comparison below then reads back what was just written. Such a run says nothing about
    // correctness; the new picture has to be looked at.
    if (std::getenv("VELMORA_UPDATE_REFERENCES")) VelmoraTest::WritePNG(path.string(), image);
    ASSERT_TRUE(VelmoraTest::ReadPNG(path.string(), reference)) << path;
    ASSERT_EQ(reference.width, image.width);
    ASSERT_EQ(reference.height, image.height);
    int off = 0, worst = 0;
    // Walks over whole pixels of four bytes and keeps the largest difference among red, green and
    // blue; alpha is ignored. The casts to int keep the subtraction signed.
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      int d = 0;
      for (size_t c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(image.rgba[i + c]) - int(reference.rgba[i + c])));
      if (d > 8) ++off;
      worst = std::max(worst, d);
    }
    // One percent of 160 * 120 pixels is 192. The two limits work together: a few edge pixels may
    // differ visibly, but no pixel by more than 48.
    EXPECT_LE(off, image.width * image.height / 100);
    EXPECT_LE(worst, 48);
  }
}

TEST_F(ToolComponentsInEngine, TheStereoDisplayAddsNoModelButStillDrawsTheShell) {
  right->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
  ToolScene* scene = Scene(true);
  scene->SetMaterialFactory(core->GetMaterialFactory());
  scene->LoadModel(true);
  scene->SetHighlighted(true);
  // State 5 is the one that reports a stereo display, as the next line asserts. In it the
  // controller model is not submitted, so the batch has to stay empty.
  core->GetVRSelector()->SetState(5, vr);
  ASSERT_TRUE(core->GetVRSelector()->GetIsStereoDisplay());
  SB::Model batch;
  scene->SubmitNode(scene->GetControllerModel(), right, &batch);
  EXPECT_EQ(batch.GetProxyCount(), 0u);
  // The shell stays where the model was last posed: pose it first in mono.
  core->GetVRSelector()->SetState(3, vr);
  // In stereo the submission leaves the model unposed, so a mono submission places it first.
  // Without it the shell would be drawn wherever the model was left and the pixel count below
  // would mean nothing.
  scene->SubmitNode(scene->GetControllerModel(), right, &batch);
  EXPECT_GT(batch.GetProxyCount(), 0u);
  batch.Clear();
  // Called without a camera, the highlight must do nothing, not even fail.
  scene->DrawHighlight(nullptr);
  core->GetVRSelector()->SetState(5, vr);
  Picture picture;
  picture.Begin();
  scene->Draw(&batch, &picture.camera);
  const VelmoraTest::Image image = picture.Read();
  // Nothing covers the controller here, so more of the rim is expected than the 100 pixels asked
  // for behind the tablet.
  EXPECT_GT(OrangePixels(image), 300);
  core->GetVRSelector()->SetState(3, vr);
}

// ---- What a tool needs ----

TEST_F(ToolComponentsInEngine, AToolLackingWhatItsComponentsNeedIsRefused) {
  struct Row {
    const char* components;
    const char* message;
  };
  // Each row leaves out the component named at the end of its message. Some rows lack more than
  // that one, so the message also fixes which requirement is reported.
  const Row rows[] = {
      {"<component class=\"DefaultToolMenuAction\"/><component class=\"SwipeControlComponent\"/>",
       "tool \"T\" lists DefaultToolMenuAction without LinePointerComponent"},
      {"<component class=\"DefaultToolMenuAction\"/><component class=\"LinePointerComponent\"/>",
       "tool \"T\" lists DefaultToolMenuAction without SwipeControlComponent"},
      {"<component class=\"MovementComponent\"/>",
       "tool \"T\" lists MovementComponent without DefaultToolDevices"},
      {"<component class=\"DefaultToolScene\"/><component class=\"DefaultToolObjectMover\"/>",
       "tool \"T\" lists DefaultToolObjectMover without DefaultToolDevices"},
      {"<component class=\"DefaultToolDevices\"/><component class=\"DefaultToolObjectMover\"/>",
       "tool \"T\" lists DefaultToolObjectMover without a scene component"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.components);
    Profiler::ClearLog();
    // A separate factory reads the faulty documents, so the tools of the fixture's toolchain are
    // not affected. The log is cleared for each row, which keeps a message from an earlier row
    // from satisfying a later one.
    ToolFactory factory(core);
    EXPECT_EQ(factory.ReadToolsDocument(
                  std::string("<tools><tool name=\"T\">") + row.components + "</tool></tools>",
                  "doc", toolchain, false),
              0);
    EXPECT_EQ(factory.FindTool("T"), nullptr);
    EXPECT_NE(Profiler::GetLogText().find(row.message), std::string::npos)
        << Profiler::GetLogText();
  }
}

TEST_F(ToolComponentsInEngine, EveryShippedToolBuildsWithAControllerModelAndAMover) {
  Profiler::ClearLog();
  auto shipped = std::make_shared<Toolchain>(core);
  shipped->Init();
  const std::string log = Profiler::GetLogText();
  EXPECT_EQ(log.find("is not built"), std::string::npos) << log;
  EXPECT_EQ(log.find("unknown component class"), std::string::npos) << log;
  const std::vector<ToolListEntry> list = shipped->GetToolFactory()->GetToolList();
  // A lower bound, so adding a tool to the shipped document does not break the test while losing
  // one does.
  EXPECT_GE(list.size(), 28u);
  for (const ToolListEntry& entry : list) {
    SCOPED_TRACE(entry.name);
    const ToolPtr tool = shipped->GetToolFactory()->GetPrimaryTool(entry.name);
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(tool->GetScene(), nullptr);
    EXPECT_NE(tool->GetDevices(), nullptr);
    EXPECT_NE(tool->GetObjectMover(), nullptr);
    // The Oculus back end of the fixture: the right-hand file, every part
    // found.
    ASSERT_NE(tool->GetScene()->GetModel(), nullptr);
    ASSERT_EQ(tool->GetScene()->GetModel()->GetChildCount(), 1);
    EXPECT_EQ(tool->GetScene()->GetModel()->GetChild(0)->GetName(), "oculus_right");
    // A null node means that the part's name was not found in the model file, so the part would
    // silently stay still. The node name in the message tells which entry of the document to look
    // at.
    for (const auto& part : tool->GetScene()->GetControllerModel().parts)
      EXPECT_NE(part.node, nullptr) << part.nodeName;
  }
  for (const char* name : {"None", "transformTool"})
    EXPECT_NE(shipped->GetToolFactory()->FindTool(name)->FindComponent<MovementComponent>(),
              nullptr)
        << name;
  // The log is read afresh because the text above is a copy taken before the primary tools were
  // fetched in the loop, and fetching them can add warnings.
  EXPECT_EQ(Profiler::GetLogText().find("is not in the model"), std::string::npos);
}

// ---- Menu action ----

TEST(DefaultToolMenuActionTest, TheNearerMenuWinsAndATieGoesToNeither) {
  using Target = DefaultToolMenuAction::Target;
  const auto hit = [](float distance) {
    MenuViewIntersection h;
    h.distance = distance;
    return h;
  };
  struct Row {
    const char* what;
    float tablet, display;
    Target target;
  };
  const Row rows[] = {
      {"tablet only", 0.4f, 0.0f, Target::kTablet},
      {"display only", 0.0f, 0.7f, Target::kDisplay},
      {"tablet nearer", 0.4f, 0.7f, Target::kTablet},
      {"display nearer", 0.9f, 0.7f, Target::kDisplay},
      {"display behind the origin", 0.4f, -2.0f, Target::kTablet},
      {"equal distance", 0.5f, 0.5f, Target::kNone},
      {"neither", 0.0f, -std::numeric_limits<float>::max(), Target::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(DefaultToolMenuAction::Choose(hit(row.tablet), hit(row.display)), row.target);
  }
}

// Puts the "Menu" tool into the primary hand and hides each menu, so a test starts with nothing to
// point at and shows just what it needs.
class MenuActionInEngine : public ToolComponentsInEngine {
 public:
  void SetUp() override {
    ToolComponentsInEngine::SetUp();
    // A skip in the base SetUp returns from that function only, so control comes back here even
    // without an engine. The null driver is the sign to stop before touching the toolchain.
    if (!driver) return;
    ASSERT_NE(toolchain->SetPrimaryTool("Menu"), nullptr);
    action = HandTool(true)->FindComponent<DefaultToolMenuAction>();
    swipe = HandTool(true)->GetSwipeControl();
    ASSERT_TRUE(action && swipe);
    display = core->GetVirtualDisplay();
    for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
      display->SetViewVisible(view, false);
    core->GetMonitorLaser()->SetIsPressed(false);
    tablet = core->GetTablet();
    ASSERT_TRUE(tablet->IsUsable());
    // The recorder listens with all mask bits set, so it hears scrolls meant for any view. It is a
    // member of the fixture, so TearDown removes it before the base class shuts the engine down.
    core->GetEventManager()->AddListener<SB::BasicEvents::OnScrollEvent>(&scrolls, ~0ull);
  }
  void TearDown() override {
    if (driver) {
      core->GetEventManager()->RemoveListener<SB::BasicEvents::OnScrollEvent>(&scrolls);
      tablet->SetIsVisible(false);
      core->GetMonitorLaser()->SetIsPressed(false);
    }
    ToolComponentsInEngine::TearDown();
  }
  // The right controller aims straight at the middle of the tablet, 0.3
  // in front of it.
  void AimAtTablet() {
    // The pointer is tilted by 30 degrees against the controller, so a turn of 120 degrees about x
    // leaves 90 for the pointer, and its -z axis ends up along +y. The assertion on direction.y
    // checks this.
    right->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(120.0f), glm::vec3(1, 0, 0)));
    right->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::vec3 origin = right->GetPointerPosition();
    const glm::vec3 direction = glm::normalize(-glm::vec3(right->GetPointerTransform()[2]));
    ASSERT_NEAR(direction.y, 1.0f, 1e-4f);
    // Moves the tablet 0.3 along the ray and shifts it by 0.2 and 0.15 to the side and down, so
    // that the ray meets its middle and not its origin. An assertion that fails in this helper
    // leaves only the helper; the calling test goes on.
    tablet->SetTransform(glm::translate(glm::mat4(1.0f), origin + glm::vec3(-0.2f, 0.3f, -0.15f)));
    tablet->SetIsVisible(true);
    ASSERT_GT(tablet->GetIntersection(right).distance, 0.0f);
  }
  // Aims the right controller's pointer from `origin` along `direction`.
  void Aim(const glm::vec3& origin, const glm::vec3& direction) {
    // Builds an orthonormal frame whose -z axis is the wanted direction, taking world z as up.
    const glm::vec3 z = -glm::normalize(direction);
    glm::vec3 up(0.0f, 0.0f, 1.0f);
    // Within about 26 degrees of the up vector the cross product gets short, and for a vertical
    // aim it is zero and normalising it gives NaN. Another up vector is taken there.
    if (std::abs(glm::dot(up, z)) > 0.9f) up = glm::vec3(0.0f, 1.0f, 0.0f);
    const glm::vec3 x = glm::normalize(glm::cross(up, z));
    const glm::vec3 y = glm::cross(z, x);
    const glm::mat4 pointer(glm::vec4(x, 0), glm::vec4(y, 0), glm::vec4(z, 0),
                            glm::vec4(0, 0, 0, 1));
    // The 30 degree turn on the right cancels the pointer's tilt, so that the pointer and not the
    // controller body looks along the direction.
    right->SetOrientation(pointer *
                          glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(1, 0, 0)));
    // The pointer position is offset from the controller by an amount that depends on the
    // orientation. Placing the controller at zero makes GetPointerPosition return just that
    // offset, which is then subtracted. The orientation therefore has to be set first.
    right->SetPosition(glm::vec3(0.0f));
    right->SetPosition(origin - right->GetPointerPosition());
  }
  // Shows one menu view with a listener mask and aims at its middle; the
  // view, or -1 when none could be hit.
  int AimAtDisplay() {
    // Tries the views one at a time with the others hidden, so that another view in front cannot
    // take the hit. Views with mask 0 or without extents are skipped. On success the view stays
    // visible, and the caller has to hide it when done.
    for (int view = 0; view < VirtualDisplay::kViewCount; ++view) {
      if (VirtualDisplay::GetMask(view) == 0) continue;
      for (int other = 0; other < VirtualDisplay::kViewCount; ++other)
        display->SetViewVisible(other, other == view);
      glm::vec2 half;
      glm::mat4 model;
      if (!display->GetViewExtents(view, half, model)) continue;
      const glm::vec3 centre(model[3]);
      const glm::vec3 normal = glm::normalize(glm::vec3(model[2]));
      // It is not known which side of a view can be hit, so the pointer is placed 0.4 away on the
      // one side and then on the other, looking back at the centre each time.
      for (float side : {1.0f, -1.0f}) {
        Aim(centre + side * 0.4f * normal, -side * normal);
        const MenuViewIntersection hit =
            display->GetIntersection(right, core->GetMenuStateMachine()->IsMenuOpen());
        if (hit.distance > 0.0f && hit.view == view) return view;
      }
    }
    return -1;
  }
  void AimAway() {
    right->SetOrientation(glm::mat4(1.0f));
    right->SetPosition(glm::vec3(50.0f, 50.0f, 50.0f));
  }
  struct ScrollRecorder : SB::EventListener<SB::BasicEvents::OnScrollEvent> {
    void OnEvent(const SB::BasicEvents::OnScrollEvent& event) override {
      events.emplace_back(event.xOffset, event.yOffset);
    }
    std::vector<std::pair<double, double>> events;
  } scrolls;
  DefaultToolMenuAction* action = nullptr;
  SwipeControlComponent* swipe = nullptr;
  VirtualDisplay* display = nullptr;
  Tablet* tablet = nullptr;
};

TEST_F(MenuActionInEngine, TheTriggerWorksTheMenuItPointsAtAndAReleasePulses) {
  // Pointing at the tablet: press and release go there; only the release
  // pulses, for 2 ms.
  AimAtTablet();
  // The component is called directly throughout, so each return value shows whether the menu
  // action took the event. The pulse list is cleared before each pair because only the release may
  // add to it.
  right->pulses.clear();
  EXPECT_TRUE(action->OnButtonPress(right, left, kTrigger));
  EXPECT_TRUE(right->pulses.empty());
  EXPECT_TRUE(action->OnButtonUnpress(right, left, kTrigger));
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_FLOAT_EQ(right->pulses[0].first, 2.0f);
  EXPECT_EQ(right->pulses[0].second, 0);
  // The per-frame move reaches the tablet's cursor.
  action->Update(0.0f);
  const MenuViewIntersection onTablet = tablet->GetIntersection(right);
  const glm::vec2 before = tablet->GetCursor(onTablet.id);
  right->SetPosition(right->GetPosition() + glm::vec3(0.05f, 0.0f, 0.0f));
  action->Update(0.0f);
  EXPECT_GT(tablet->GetCursor(onTablet.id).x, before.x);

  // Pointing at a menu view of the display: the display takes press and
  // release, and the frame's move places its cursor where the ray hits.
  tablet->SetIsVisible(false);
  // The tablet is hidden by now, since the nearer of the two menus would otherwise win. The
  // display's intersection is taken with the same menu-open flag that AimAtDisplay used, so the
  // view hit is the same.
  const int view = AimAtDisplay();
  ASSERT_GE(view, 0);
  const MenuViewIntersection onDisplay =
      display->GetIntersection(right, core->GetMenuStateMachine()->IsMenuOpen());
  right->pulses.clear();
  EXPECT_TRUE(action->OnButtonPress(right, left, kTrigger));
  EXPECT_TRUE(right->pulses.empty());
  EXPECT_TRUE(action->OnButtonUnpress(right, left, kTrigger));
  EXPECT_EQ(right->pulses.size(), 1u);
  action->Update(0.0f);
  EXPECT_FALSE(display->IsCursorHidden(view, onDisplay.id));
  ExpectNear(glm::vec3(display->GetCursorPosition(view, onDisplay.id), 0.0f),
             glm::vec3(onDisplay.normalizedPosition, 0.0f), 1e-4f);

  // Pointing at nothing: not handled, so lower-priority components get it.
  display->SetViewVisible(view, false);
  tablet->SetIsVisible(false);
  AimAway();
  right->pulses.clear();
  EXPECT_FALSE(action->OnButtonPress(right, left, kTrigger));
  EXPECT_FALSE(action->OnButtonUnpress(right, left, kTrigger));
  EXPECT_TRUE(right->pulses.empty());
  // The tool menu view shown: the display takes the trigger although it is
  // not hit.
  display->SetViewVisible(8, true);
  // This is the exception to the rule that an unhit menu leaves the trigger alone: with view 8
  // shown the aim does not matter, so the press stays away from components with lower priority.
  EXPECT_TRUE(action->OnButtonPress(right, left, kTrigger));
  EXPECT_TRUE(action->OnButtonUnpress(right, left, kTrigger));
  EXPECT_EQ(right->pulses.size(), 1u);
}

TEST_F(MenuActionInEngine, TheMenuPressIsConsumedAndItsReleaseTogglesTheMenus) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  ASSERT_NE(menus, nullptr);
  const bool open = menus->IsMenuOpen();
  EXPECT_TRUE(action->OnButtonPress(right, left, IController::BUTTON_MENU));
  EXPECT_EQ(menus->IsMenuOpen(), open);
  EXPECT_TRUE(action->OnButtonUnpress(right, left, IController::BUTTON_MENU));
  EXPECT_NE(menus->IsMenuOpen(), open);
  // A second release without a press of its own toggles the menus back. The toggle hangs on the
  // release alone; the press is consumed but leaves the menu state unchanged.
  EXPECT_TRUE(action->OnButtonUnpress(right, left, IController::BUTTON_MENU));
  EXPECT_EQ(menus->IsMenuOpen(), open);
  EXPECT_FALSE(action->OnButtonPress(right, left, kGrip));
}

TEST_F(MenuActionInEngine, TheRayIsRedOnlyOverTheMonitorMenusAndNotFilmed) {
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  AimAway();
  const glm::vec4 red = GUILoader::GetInstance().GetColorVariable("RedSolid");
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent");
  struct Row {
    const char* what;
    int view;  // -1: none shown
    bool mouse, capture, tablet;
    int rays;
    glm::vec4 colour;
    float width;
  };
  // The mouse holding the cursor suppresses the ray on the tablet but not the red one over views 7
  // and 8. Rows without a ray leave colour and width empty, because the loop moves on before
  // reading them.
  const Row rows[] = {
      {"nothing shown", -1, false, false, false, 0, {}, 0.0f},
      {"view 7", 7, false, false, false, 1, red, 0.0002f},
      {"view 8, the mouse holding the cursor", 8, true, false, false, 1, red, 0.0002f},
      {"view 5", 5, false, false, false, 0, {}, 0.0f},
      {"view 7 while key frames are captured", 7, false, true, false, 0, {}, 0.0f},
      {"on the tablet", -1, false, false, true, 1, accent, 0.001f},
      {"on the tablet, the mouse holding the cursor", -1, true, false, true, 0, {}, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
      display->SetViewVisible(view, view == row.view);
    core->GetMonitorLaser()->SetIsPressed(row.mouse);
    core->GetKeyFrameManager()->SetIsCapturing(row.capture);
    if (row.tablet)
      AimAtTablet();
    else
      AimAway();
    const size_t before = renderer->GetVertices().size();
    action->Update(0.0f);
    // Capturing is switched off right after the update and before the assertion, which could leave
    // the test and carry the setting along.
    core->GetKeyFrameManager()->SetIsCapturing(false);
    const auto& vertices = renderer->GetVertices();
    // A ray consists of two vertices, so the count alone tells whether one was drawn.
    ASSERT_EQ(vertices.size(), before + 2 * static_cast<size_t>(row.rays));
    if (row.rays == 0) continue;
    EXPECT_FLOAT_EQ(vertices[before].size, row.width);
    EXPECT_EQ(vertices[before].color[0], static_cast<int>(row.colour.r * 255.0f));
    EXPECT_EQ(vertices[before].color[1], static_cast<int>(row.colour.g * 255.0f));
    EXPECT_EQ(vertices[before].color[2], static_cast<int>(row.colour.b * 255.0f));
    const float length = glm::length(vertices[before + 1].position - vertices[before].position);
    // The drawn ray starts 0.05 in front of the controller, so that amount is added back to
    // compare with the tablet's distance. Over the display the ray is not cut at the view but runs
    // to 1000, which leaves 999.95 drawn.
    if (row.tablet)
      EXPECT_NEAR(length + 0.05f, tablet->GetIntersection(right).distance, 1e-3f);
    else
      EXPECT_NEAR(length, 1000.0f - 0.05f, 1e-2f);
  }
}

TEST_F(MenuActionInEngine, ARestingThumbScrollsEveryFrameAndASidewaysSwipeFiresOnce) {
  // The recorder is already registered for all mask bits. It is registered again with the mask of
  // the view that was hit, and the counts below show that each scroll still arrives just once.
  const int view = AimAtDisplay();
  ASSERT_GE(view, 0);
  // Only the view under the pointer hears it.
  core->GetEventManager()->AddListener<SB::BasicEvents::OnScrollEvent>(
      &scrolls, static_cast<uint64_t>(VirtualDisplay::GetMask(view)));
  // Sets the pad's state and thumb position and runs one update, so each call stands for one
  // frame. The order of the calls matters, because the sideways swipe remembers whether it has
  // fired.
  const auto frame = [&](int state, glm::vec2 pad) {
    right->states[IController::BUTTON_TOUCHPAD] = state;
    right->axes[0] = pad;
    action->Update(0.0f);
  };
  // Without a menu mode the touchpad belongs to the hand's other gestures.
  frame(1, {0.0f, 0.8f});
  EXPECT_TRUE(scrolls.events.empty());
  swipe->SetMode(SwipeControlComponent::Mode::kMenu);
  frame(1, {0.0f, 0.8f});
  frame(1, {0.0f, 0.8f});
  ASSERT_EQ(scrolls.events.size(), 2u);
  // The vertical scroll is a fifth of the thumb's position per frame: 0.8 * 0.2 = 0.16, sent again
  // while the thumb rests. A sideways swipe below is passed on unscaled, as 0.9.
  EXPECT_NEAR(scrolls.events[0].second, 0.16, 1e-6);
  EXPECT_NEAR(scrolls.events[1].second, 0.16, 1e-6);
  EXPECT_EQ(swipe->GetConsumedInputCount(), 2);
  // A pressed pad is a click, not a scroll.
  frame(3, {0.0f, 0.8f});
  EXPECT_EQ(scrolls.events.size(), 2u);
  scrolls.events.clear();
  // Sideways: once, until the thumb comes back within 0.2 of the centre.
  frame(1, {0.1f, 0.0f});
  frame(1, {0.9f, 0.0f});
  frame(1, {0.9f, 0.0f});
  frame(1, {0.3f, 0.0f});
  frame(1, {0.9f, 0.0f});
  // Of these five frames only the first 0.9 counts. Holding it sends nothing, going back to 0.3 is
  // still outside 0.2 and does not arm the swipe again, so the next 0.9 is ignored as well. The
  // position (0.1, 0.1) afterwards is 0.14 from the centre and does arm it.
  ASSERT_EQ(scrolls.events.size(), 1u);
  EXPECT_NEAR(scrolls.events[0].first, 0.9, 1e-6);
  frame(1, {0.1f, 0.1f});
  frame(1, {-0.9f, 0.0f});
  ASSERT_EQ(scrolls.events.size(), 2u);
  EXPECT_NEAR(scrolls.events[1].first, -0.9, 1e-6);
  // Off every menu nothing scrolls.
  AimAway();
  frame(1, {0.0f, 0.8f});
  EXPECT_EQ(scrolls.events.size(), 2u);
}

TEST_F(MenuActionInEngine, TheTutorialShowsButtonHintsAndCanSwitchTheMoverOff) {
  Tutorial& tutorial = Tutorial::GetInstance();
  // The end event "Never" is an ordinary name that nothing in the first step's checks sets off, so
  // the step stays until the test triggers it. The second step waits for the event a grab sends.
  tutorial.LoadFromText(
      "<tutorial><step name=\"Hints\" duration=\"0\" text=\"\" endevent=\"Never\">"
      "<var name=\"TriggerButton\" value=\"true\"/><var name=\"GripButton\" value=\"true\"/>"
      "<var name=\"NoObjectMover\" value=\"true\"/></step>"
      "<step name=\"Grab\" duration=\"0\" text=\"\" endevent=\"MenuMoveStep\"/>"
      "<step name=\"Done\" duration=\"0\" text=\"\" endevent=\"Never\"/></tutorial>",
      "test");
  tutorial.Start();
  ASSERT_TRUE(tutorial.IsActive());
  GeometryRenderer* renderer = core->GetGeometryRenderer();
  AimAway();
  const size_t vertices = renderer->GetVertices().size();
  const size_t billboards = renderer->GetBillboards().size();
  action->Update(0.0f);
  // Two hints (trigger and grip): a leader line and a label each; no ray.
  EXPECT_EQ(renderer->GetVertices().size(), vertices + 6);
  // Each hint adds three vertices and one billboard. A pointer ray would add two more vertices, so
  // the exact count also proves that none was drawn.
  EXPECT_EQ(renderer->GetBillboards().size(), billboards + 2);

  // While the step says so, the mover neither hovers nor grabs.
  ASSERT_NE(toolchain->SetPrimaryTool("Hand"), nullptr);
  // The pointer tip is right on the point, so only the tutorial's setting can keep the mover from
  // finding a target.
  auto point = AddPoint({10.0f, 0.0f, 1.0f});
  right->SetOrientation(glm::mat4(1.0f));
  PlaceTip(right, {10.0f, 0.0f, 1.0f});
  Frame();
  EXPECT_EQ(Mover(true)->GetTarget(), nullptr);
  right->states[kTrigger] = 3;
  EXPECT_FALSE(Mover(true)->OnButtonPress(right, left, kTrigger));
  // The next step lets it, and a grab ends that step.
  tutorial.TriggerEvent("Never");
  // Steps count from 0: triggering the first step's end event moves to "Grab", which does not
  // carry the setting. The same hand at the same place now gets its target, and the press moves
  // the tutorial on to "Done", step 2.
  ASSERT_EQ(tutorial.GetCurrentStep(), 1);
  Frame();
  ASSERT_EQ(Mover(true)->GetTarget(), point);
  EXPECT_TRUE(Mover(true)->OnButtonPress(right, left, kTrigger));
  EXPECT_EQ(tutorial.GetCurrentStep(), 2);
}

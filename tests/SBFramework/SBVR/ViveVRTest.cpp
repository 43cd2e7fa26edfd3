// The OpenVR back end on a scripted runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "FakeOpenVR.h"
#include "SBFramework/SBVR/ViveVR/ViveController.h"
#include "SBFramework/SBVR/ViveVR/ViveVR.h"
#include "VRTestSupport.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::IVR;
using SB::VR::ViveVR;
using VRTest::Call;
using VRTest::FakeOpenVR;
namespace ovr = SB::OpenVR;

// The pieces between the slashes select the controller generation: RuntimeAnswersMapped expects
// first-generation hardware for 0x066A and not for 0x065B.
const char* const kWMR1 = "WindowsMR: 0x045E/0x066A/0/1";
const char* const kStandard = "Vive. Controller MV";

// Headset 0, controllers 1 (left role) and 2 (right role), a base station 3.
void Rig(FakeOpenVR& fake, const std::string& manufacturer, const std::string& model) {
  // Assigning whole records also drops any pose, state or flag set earlier, so a second call
  // resets devices 0 to 3; higher indices are left as they are.
  fake.devices[0] = {ovr::kClassHMD, "hmd", "Headset", manufacturer};
  fake.devices[1] = {ovr::kClassController, "left_model", model, manufacturer};
  fake.devices[2] = {ovr::kClassController, "right_model", model, manufacturer};
  fake.devices[3] = {ovr::kClassTrackingReference, "station", "Base", manufacturer};
  fake.leftRole = 1;
  fake.rightRole = 2;
}

ovr::Event Ev(uint32_t type, uint32_t index, uint32_t button = 0) { return {type, index, button}; }
ovr::Event Press(uint32_t index, uint32_t button) { return Ev(ovr::kEventButtonPress, index, button); }
ovr::Event Unpress(uint32_t index, uint32_t button) { return Ev(ovr::kEventButtonUnpress, index, button); }

// One frame of a scripted run: change alters the fake, Update runs with dt, the events are queued,
// and ProcessInput reports them. A change is thus already in force when the frame's events are
// handled.
struct Step {
  // Seconds since the frame before, which the filter for double releases counts. In the grip row
  // the frames last 0.25, 0.1 and 0.15: the first release passes, the second comes 0.1 s later and
  // is dropped, and the third passes at 0.1 + 0.15 = 0.25 s after the last accepted one. A dropped
  // release therefore doesn't restart the clock, and a press isn't filtered even at 0 s.
  float dt;
  std::vector<ovr::Event> events;
  std::function<void(FakeOpenVR&)> change = nullptr;
};

// setup runs before Init and may be empty. expected is the full list of calls in order, so a
// missing, extra or moved call fails the row.
struct EventRow {
  const char* name;
  std::string manufacturer;
  std::string model;
  std::function<void(FakeOpenVR&)> setup;
  std::vector<Step> steps;
  std::vector<Call> expected;
};

Call C(const char* l, const char* r) { return {"controllers", l, r, -1}; }
Call P(const char* c, const char* o, int b) { return {"press", c, o, b}; }
Call U(const char* c, const char* o, int b) { return {"unpress", c, o, b}; }
Call T(const char* c, const char* o, int b) { return {"touch", c, o, b}; }
Call UT(const char* c, const char* o, int b) { return {"untouch", c, o, b}; }

class ViveEvents : public ::testing::TestWithParam<EventRow> {
 protected:
  void SetUp() override { ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f); }
};

TEST_P(ViveEvents, ListenerCalls) {
  const EventRow& row = GetParam();
  FakeOpenVR fake;
  Rig(fake, row.manufacturer, row.model);
  if (row.setup) row.setup(fake);
  VRTest::RecordingListener listener;
  {
    ViveVR vr;
    ASSERT_TRUE(vr.Init(0, 0));
    for (const Step& step : row.steps) {
      if (step.change) step.change(fake);
      vr.Update(step.dt);
      for (const ovr::Event& e : step.events) fake.events.push_back(e);
      vr.ProcessInput(listener);
    }
  }
  EXPECT_EQ(listener.calls, row.expected);
}

// Captures by value because the function runs later, inside the test. The two presses in the
// touchpad row show the rule it scripts: (0, 0.5) and (0.3, 0.4) are both 0.5 from the centre, yet
// the first is reported as button 6 and the second as 1. The release that follows is still 1
// although the axis is back at 0, and a further release with no counted click is 6.
auto Axis0(uint32_t index, float x, float y) {
  return [=](FakeOpenVR& f) { f.devices[index].state.axis[0] = {x, y}; };
}

// Runtime buttons are translated per controller type. The standard map turns 1, 7, 2, 32, 33, 34
// and 5 into 0, 1, 2, 3, 4, 6 and 6, so the last two can't be told apart. The first-generation map
// turns 1, 7, 2, 33 and 34 into 6, 0, 2, 4 and 3. In every row a controllers call comes before the
// button calls, as a controller must be in its slot before it can be named.
INSTANTIATE_TEST_SUITE_P(
    Table, ViveEvents,
    ::testing::Values(
        EventRow{"standardMap", "HTC", kStandard, nullptr,
                 {{0.016f, {Press(2, 1), Press(2, 7), Press(2, 2), Press(2, 32), Press(2, 33),
                            Press(2, 34), Press(2, 5), Ev(ovr::kEventButtonTouch, 2, 32),
                            Ev(ovr::kEventButtonUntouch, 2, 32), Unpress(2, 33)}}},
                 {C("left_model", "right_model"), P("right_model", "left_model", 0),
                  P("right_model", "left_model", 1), P("right_model", "left_model", 2),
                  P("right_model", "left_model", 3), P("right_model", "left_model", 4),
                  P("right_model", "left_model", 6), P("right_model", "left_model", 6),
                  T("right_model", "left_model", 3), UT("right_model", "left_model", 3),
                  U("right_model", "left_model", 4)}},
        EventRow{"firstGenerationMap", "WindowsMR", kWMR1, nullptr,
                 {{0.016f, {Press(1, 1), Press(1, 7), Press(1, 2), Press(1, 33), Press(1, 34)}}},
                 {C("left_model", "right_model"), P("left_model", "right_model", 6),
                  P("left_model", "right_model", 0), P("left_model", "right_model", 2),
                  P("left_model", "right_model", 4), P("left_model", "right_model", 3)}},
        // The touchpad click counts only off centre, or as the release
        // that ends a counted click.
        EventRow{"touchpadCentreLatch", "WindowsMR", kWMR1, nullptr,
                 {{0.016f, {Press(1, 32)}, Axis0(1, 0.0f, 0.5f)},
                  {0.016f, {Press(1, 32)}, Axis0(1, 0.3f, 0.4f)},
                  {0.016f, {Unpress(1, 32)}, Axis0(1, 0.0f, 0.0f)},
                  {0.016f, {Unpress(1, 32)}, nullptr}},
                 {C("left_model", "right_model"), P("left_model", "right_model", 6),
                  P("left_model", "right_model", 1), U("left_model", "right_model", 1),
                  U("left_model", "right_model", 6)}},
        // Grip releases on Oculus hardware closer than 0.2 s are dropped.
        EventRow{"gripDebounceOculus", "Oculus", kStandard, nullptr,
                 {{0.25f, {Unpress(2, 2)}}, {0.1f, {Unpress(2, 2)}}, {0.15f, {Unpress(2, 2)}},
                  {0.0f, {Press(2, 2)}}},
                 {C("left_model", "right_model"), U("right_model", "left_model", 2),
                  U("right_model", "left_model", 2), P("right_model", "left_model", 2)}},
        EventRow{"gripOnViveNotDebounced", "HTC", kStandard, nullptr,
                 {{0.25f, {Unpress(2, 2)}}, {0.1f, {Unpress(2, 2)}}},
                 {C("left_model", "right_model"), U("right_model", "left_model", 2),
                  U("right_model", "left_model", 2)}},
        EventRow{"firstGenerationTouchpadDebounce", "WindowsMR", kWMR1, nullptr,
                 {{0.3f, {Unpress(1, 34)}}, {0.1f, {Unpress(1, 34)}}},
                 {C("left_model", "right_model"), U("left_model", "right_model", 3)}},
        // Roles swapped at run time: each controller keeps its hand slot.
        EventRow{"roleSwapKeepsSlots", "HTC", kStandard, nullptr,
                 {{0.016f, {Press(2, 33)}},
                  {0.016f,
                   {Ev(ovr::kEventDeviceRoleChanged, 1), Press(2, 33), Press(1, 33)},
                   [](FakeOpenVR& f) {
                     // Device 2 now has the left role, yet the press of device 2 is still expected
                     // from right_model, the name in the right slot.
                     f.leftRole = 2;
                     f.rightRole = 1;
                   }}},
                 {C("left_model", "right_model"), P("right_model", "left_model", 4),
                  C("left_model", "right_model"), P("right_model", "left_model", 4),
                  P("left_model", "right_model", 4)}},
        EventRow{"onlyRightHand", "HTC", kStandard,
                 [](FakeOpenVR& f) {
                   // Device 1 is gone before Init, so the left slot has never held a pointer and
                   // its name is empty, unlike the right slot in the deviceVanishes row.
                   f.devices.erase(1);
                   f.leftRole = ovr::kNoDevice;
                 },
                 {{0.016f, {Press(2, 33), Unpress(2, 33)}}},
                 {C("", "right_model"), P("right_model", "", 4), U("right_model", "", 4)}},
        // Events of devices outside the hand slots (or of no device at all)
        // count as the first controller's.
        EventRow{"unknownDevices", "HTC", kStandard, nullptr,
                 {{0.016f, {Press(70, 33), Press(3, 1), Press(0xFFFFFFFFu, 2), Press(63, 7)}}},
                 {C("left_model", "right_model"), P("left_model", "right_model", 4),
                  P("left_model", "right_model", 0), P("left_model", "right_model", 2),
                  P("left_model", "right_model", 1)}},
        // A controller vanishing mid-frame: removed from the list; its slot
        // keeps the last pointer; its later events go to the first slot.
        EventRow{"deviceVanishes", "HTC", kStandard, nullptr,
                 {{0.016f, {Press(2, 33)}},
                  {0.016f,
                   {Ev(ovr::kEventDeviceDeactivated, 2), Press(2, 33)},
                   [](FakeOpenVR& f) {
                     f.devices[2].connected = false;
                     f.rightRole = ovr::kNoDevice;
                   }}},
                 {C("left_model", "right_model"), P("right_model", "left_model", 4),
                  C("left_model", "right_model"), P("left_model", "right_model", 4)}}),
    [](const ::testing::TestParamInfo<EventRow>& info) { return info.param.name; });

TEST(ViveVRDevices, ScanAddsAndRemovesWithLogLines) {
  FakeOpenVR fake;
  Rig(fake, "HTC", kStandard);
  fake.devices[4] = {7, "odd", "", "HTC"};  // a class the back end does not make
  VelmoraTest::RecordingSink sink;
  VRTest::RecordingListener listener;
  ViveVR vr;
  ASSERT_TRUE(vr.Init(0, 0));
  vr.Update(0.01f);
  fake.Queue(ovr::kEventDeviceUpdated, 0);
  vr.ProcessInput(listener);
  // Device 4, whose class is 7, makes no entry, so five devices give a list of four.
  ASSERT_EQ(vr.GetDevices().size(), 4u);
  std::vector<int> types;
  for (const auto& d : vr.GetDevices()) types.push_back(d->GetType());
  EXPECT_EQ(types, (std::vector<int>{1, 2, 2, 3}));
  EXPECT_TRUE(sink.Contains("Added OpenVR device: left_model"));
  EXPECT_TRUE(sink.Contains("VREvent: TrackedDeviceUpdated"));
  EXPECT_TRUE(listener.right->IsRightHand());

  fake.devices[3].connected = false;
  vr.Update(0.01f);
  fake.Queue(ovr::kEventDeviceDeactivated, 3);
  vr.ProcessInput(listener);
  EXPECT_EQ(vr.GetDevices().size(), 3u);
  EXPECT_TRUE(sink.Contains("Removed OpenVR device: station"));
  EXPECT_TRUE(sink.Contains("VREvent: Tracked device deactivated"));
}

struct InitCase {
  const char* name;
  bool installFake;
  int error;
  bool compositor;
  const char* message;
};

class ViveInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(ViveInit, FailsWithItsMessageAndNoCrash) {
  const InitCase& c = GetParam();
  std::unique_ptr<FakeOpenVR> fake;
  if (c.installFake) {
    fake = std::make_unique<FakeOpenVR>();
    Rig(*fake, "HTC", kStandard);
    fake->initError = c.error;
    fake->hasCompositor = c.compositor;
  }
  VelmoraTest::RecordingSink sink;
  {
    ViveVR vr;
    std::string text;
    EXPECT_FALSE(vr.Init(640, 480, text));
    EXPECT_FALSE(vr.IsReady());
    EXPECT_TRUE(sink.Contains(c.message)) << sink.Text();
    EXPECT_TRUE(sink.Contains("File:")) << "the warning names its source location";
    // The text for the caller is demanded where the runtime itself failed. The noCompositor row
    // gets past that step, so only its log message is checked.
    if (c.error != ovr::kInitErrorNone || !c.installFake) {
      EXPECT_FALSE(text.empty());
    }
    // A caller that goes on regardless: nothing crashes, nothing is tracked.
    VRTest::RecordingListener listener;
    vr.Update(0.01f);
    vr.ProcessInput(listener);
    EXPECT_EQ(vr.GetTrackingSpace(), IVR::TS_SEATED);
    EXPECT_EQ(vr.GetHeadPosition(), glm::vec3(0.0f));
    EXPECT_FALSE(vr.HasAButton());
  }
  EXPECT_TRUE(sink.Contains("Exiting ViveVR"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViveInit,
    ::testing::Values(
        InitCase{"noRuntime", false, 0, true,
                 "Unable to init VR runtime: Installation not found (this build includes no OpenVR runtime)"},
        InitCase{"runtimeError", true, 108, true, "Unable to init VR runtime: scripted failure 108"},
        InitCase{"noCompositor", true, ovr::kInitErrorNone, false,
                 "Compositor initialization failed. See log file for details"}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

TEST(ViveVRPoses, InvalidAndNaNPosesKeepTheLastValidOne) {
  // At 1 a controller takes a new position in a single Update. The check for x = 9 at the end
  // relies on that.
  ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
  FakeOpenVR fake;
  Rig(fake, "HTC", kStandard);
  VRTest::RecordingListener listener;
  ViveVR vr;
  ASSERT_TRUE(vr.Init(0, 0));
  fake.devices[1].pose = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  fake.devices[0].pose = glm::translate(glm::mat4(1.0f), glm::vec3(0, 1.5f, 0));
  // The first Update and ProcessInput create the devices and hand them to the listener; the second
  // Update then gives the controller its pose.
  vr.Update(0.01f);
  fake.Queue(ovr::kEventDeviceActivated, 1);
  vr.ProcessInput(listener);
  vr.Update(0.01f);
  // Engine space: +90 degrees about x, so (1, 2, 3) becomes (1, -3, 2).
  ASSERT_TRUE(listener.left);
  EXPECT_NEAR(listener.left->position.x, 1.0f, 1e-6f);
  EXPECT_NEAR(listener.left->position.y, -3.0f, 1e-6f);
  EXPECT_NEAR(listener.left->position.z, 2.0f, 1e-6f);
  EXPECT_NEAR(vr.GetHeadPosition().z, 1.5f, 1e-6f);

  // Two kinds of bad pose in one frame: the controller has sound numbers but is marked invalid,
  // while the headset's flag is untouched but its translation column holds a NaN.
  fake.devices[1].valid = false;
  fake.devices[1].pose = glm::translate(glm::mat4(1.0f), glm::vec3(9, 9, 9));
  fake.devices[0].pose[3] = glm::vec4(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1);
  vr.Update(0.01f);
  EXPECT_NEAR(listener.left->position.x, 1.0f, 1e-6f);
  EXPECT_NEAR(listener.left->position.y, -3.0f, 1e-6f);
  EXPECT_TRUE(std::isfinite(vr.GetHeadPosition().x));
  EXPECT_NEAR(vr.GetHeadPosition().z, 1.5f, 1e-6f);

  // The pose is still the one at (9, 9, 9); setting the flag alone brings it in, so it was the
  // flag that held it back.
  fake.devices[1].valid = true;
  vr.Update(0.01f);
  EXPECT_NEAR(listener.left->position.x, 9.0f, 1e-6f);
}

TEST(ViveVRQueries, RuntimeAnswersMapped) {
  FakeOpenVR fake;
  Rig(fake, "HTC", kStandard);
  ViveVR vr;
  // Before Init there is no runtime to ask and a default of 0.063 is given; afterwards the value
  // is the fake's 0.064.
  EXPECT_FLOAT_EQ(vr.GetEyeSeparation(), 0.063f);
  ASSERT_TRUE(vr.Init(0, 0));
  EXPECT_TRUE(vr.IsReady());
  EXPECT_NEAR(vr.GetEyeSeparation(), 0.064f, 1e-6f);
  EXPECT_EQ(vr.GetEyeCount(), 2);
  EXPECT_TRUE(vr.UsesMultisampling());
  EXPECT_TRUE(vr.GetSplitEyeDisplay());

  // The runtime's numbers are mapped, and asked for at each call: the fake changes between calls
  // with no Update in between.
  struct Space { int runtime; int engine; };
  for (Space s : {Space{ovr::kUniverseSeated, IVR::TS_SEATED}, Space{ovr::kUniverseStanding, IVR::TS_STANDING},
                  Space{ovr::kUniverseRaw, IVR::TS_RAW}}) {
    fake.trackingSpace = s.runtime;
    EXPECT_EQ(vr.GetTrackingSpace(), s.engine);
  }

  // The manufacturer decides for the first two rows; for "WindowsMR" the model string decides,
  // where 0x066A is first generation whether the string ends in 1 or 2. A manufacturer that isn't
  // recognised gives HW_OTHER.
  struct Hardware { const char* manufacturer; const char* model; int type; };
  for (Hardware h : {Hardware{"HTC", kStandard, IVR::HW_VIVE}, Hardware{"Oculus", kStandard, IVR::HW_OCULUS},
                     Hardware{"WindowsMR", kWMR1, IVR::HW_WINDOWS_MR_FIRST_GEN},
                     Hardware{"WindowsMR", "WindowsMR: 0x045E/0x066A/0/2", IVR::HW_WINDOWS_MR_FIRST_GEN},
                     Hardware{"WindowsMR", "WindowsMR: 0x045E/0x065B/0/1", IVR::HW_WINDOWS_MR},
                     Hardware{"Valve", kStandard, IVR::HW_OTHER}}) {
    Rig(fake, h.manufacturer, h.model);
    ViveVR other;
    ASSERT_TRUE(other.Init(0, 0));
    VRTest::RecordingListener listener;
    other.Update(0.01f);
    fake.Queue(ovr::kEventDeviceUpdated, 0);
    other.ProcessInput(listener);
    EXPECT_EQ(other.GetHardwareType(), h.type) << h.manufacturer << " " << h.model;
    EXPECT_EQ(other.GetControllerModel(true), h.model);
  }

  // Bit 7 among a controller's supported buttons is what HasAButton reports, and bit 31 pressed on
  // the headset, device 0, is what IsHeadsetMounted reports.
  fake.devices[1].supportedButtons = uint64_t{1} << 7;
  fake.devices[0].state.buttonPressed = uint64_t{1} << 31;
  fake.streamingState = 3;
  ViveVR third;
  ASSERT_TRUE(third.Init(0, 0));
  VRTest::RecordingListener listener;
  third.Update(0.01f);
  // The pair compares this Update with the one before: after the first, connected now but not
  // before; after the state drops to 0, the reverse.
  EXPECT_TRUE(third.IsRemoteStreamConnected());
  EXPECT_FALSE(third.WasRemoteStreamConnected());
  fake.Queue(ovr::kEventDeviceUpdated, 0);
  third.ProcessInput(listener);
  EXPECT_TRUE(third.HasAButton());
  EXPECT_TRUE(third.IsHeadsetMounted());
  fake.streamingState = 0;
  third.Update(0.01f);
  EXPECT_FALSE(third.IsRemoteStreamConnected());
  EXPECT_TRUE(third.WasRemoteStreamConnected());
  EXPECT_EQ(third.GetDeviceModel(3), "Base");
  EXPECT_EQ(third.GetDeviceModel(99), "");
}

TEST(ViveVRHaptics, LongPulseSplitOverFrames) {
  FakeOpenVR fake;
  Rig(fake, "HTC", kStandard);
  VRTest::RecordingListener listener;
  ViveVR vr;
  ASSERT_TRUE(vr.Init(0, 0));
  vr.Update(0.011f);
  fake.Queue(ovr::kEventDeviceUpdated, 0);
  vr.ProcessInput(listener);
  ASSERT_TRUE(listener.right);
  // 5 ms are 5000 microseconds, sent in pieces of at most 3999, one per Update: 3999 in the first
  // and 1001 in the second. The third Update sends nothing, which shows that the rest isn't
  // repeated.
  listener.right->Vibrate(5.0f, 1);
  listener.right->Vibrate(-1.0f, 2);  // no work
  vr.Update(0.011f);
  vr.Update(0.011f);
  vr.Update(0.011f);
  EXPECT_EQ(fake.pulses, (std::vector<VRTest::Pulse>{{2, 1, 3999}, {2, 1, 1001}}));
}

TEST(ViveVRLifetime, ControllersOutliveTheBackEndDetached) {
  FakeOpenVR fake;
  Rig(fake, "HTC", kStandard);
  fake.devices[2].state.buttonPressed = uint64_t{1} << 33;
  fake.devices[2].state.buttonTouched = (uint64_t{1} << 33) | (uint64_t{1} << 32);
  VRTest::RecordingListener listener;
  {
    ViveVR vr;
    ASSERT_TRUE(vr.Init(0, 0));
    vr.Update(0.01f);
    fake.Queue(ovr::kEventDeviceUpdated, 0);
    vr.ProcessInput(listener);
    // Each entry is 1 for touched plus 2 for pressed. Bit 32, only touched, gives 1 at index 3,
    // and bit 33, touched and pressed, gives 3 at index 4.
    EXPECT_EQ(listener.right->GetButtonStates(), (std::vector<int>{0, 0, 0, 1, 3, 0}));
  }
  EXPECT_EQ(fake.shutdowns, 1);
  const int reads = fake.stateReads;
  // The listener still owns the controller, but the runtime has been shut down. Vibrate and Update
  // must therefore not reach the fake: the read count stays put, no pulse is sent and the buttons
  // keep their last state.
  listener.right->Vibrate(1.0f, 0);
  listener.right->Update(0.01f);
  EXPECT_EQ(listener.right->GetButtonStates(), (std::vector<int>{0, 0, 0, 1, 3, 0}));
  EXPECT_EQ(fake.stateReads, reads);
  EXPECT_TRUE(fake.pulses.empty());
}

TEST(ViveController, FirstGenerationInputs) {
  FakeOpenVR fake;
  fake.devices[1] = {ovr::kClassController, "c", kWMR1, "WindowsMR"};
  ovr::ControllerState& s = fake.devices[1].state;
  for (int i = 0; i < 5; ++i) s.axis[i] = {static_cast<float>(i), static_cast<float>(10 + i)};
  s.buttonPressed = (uint64_t{1} << 7) | (uint64_t{1} << 32) | (uint64_t{1} << 34);
  s.buttonTouched = uint64_t{1} << 32;
  SB::VR::ViveController wmr("c", 1, &fake, true);
  // Bit 32 is not counted while bit 7 is set in the same mask.
  EXPECT_EQ(wmr.GetButtonStates(), (std::vector<int>{2, 1, 0, 2, 0, 0}));
  // The first-generation controller gives axes 2, 1 and 3 in that order and leaves out 0 and 4.
  EXPECT_EQ(wmr.GetAxes(), (std::vector<glm::vec2>{{2, 12}, {1, 11}, {3, 13}}));
  SB::VR::ViveController standard("c", 1, &fake, false);
  // The same state under the standard map: bit 7 lands at index 1, bit 32 is pressed and touched
  // and counts in full as 3, and bit 34 becomes button 6, for which the six entries have no place.
  EXPECT_EQ(standard.GetButtonStates(), (std::vector<int>{0, 2, 0, 3, 0, 0}));
  EXPECT_EQ(standard.GetAxes().size(), 5u);
  EXPECT_EQ(standard.GetType(), SB::VR::IDevice::DT_CONTROLLER);
}

using ViveGL = VRTest::VRGLTest;

// Fills eye `eye` with bands: bottom quarter red, middle half green, top
// quarter blue (left eye) or one colour (right eye: white).
void FillEye(ViveVR& vr, int eye, int h) {
  SB::VR::EyeInfo info;
  vr.BeginEye(eye, info);
  glEnable(GL_SCISSOR_TEST);
  struct Band { int y0, y1; float r, g, b; };
  // For h = 160 the left eye is red in rows 0 to 39, green in 40 to 119 and blue in 120 to 159.
  const std::vector<Band> bands =
      eye == 0 ? std::vector<Band>{{0, h / 4, 1, 0, 0}, {h / 4, 3 * h / 4, 0, 1, 0}, {3 * h / 4, h, 0, 0, 1}}
               : std::vector<Band>{{0, h, 1, 1, 1}};
  for (const Band& b : bands) {
    glScissor(0, b.y0, info.width, b.y1 - b.y0);
    glClearColor(b.r, b.g, b.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The scissor test must be off before the resolve, because it also clips framebuffer blits.
  glDisable(GL_SCISSOR_TEST);
  vr.ResolveEye(eye);
}

TEST_F(ViveGL, MirrorRectanglesAndSubmissions) {
  FakeOpenVR fake;
  Rig(fake, "HTC", kStandard);
  fake.renderWidth = 240;
  fake.renderHeight = 160;
  ViveVR vr;
  ASSERT_TRUE(vr.Init(0, 0));
  vr.InitBuffers();
  vr.Update(0.01f);
  SB::VR::EyeInfo info;
  vr.BeginEye(0, info);
  EXPECT_EQ(info.width, 240);
  EXPECT_FLOAT_EQ(info.tanLeft, 1.2f);
  EXPECT_FLOAT_EQ(info.tanRight, 1.0f);
  EXPECT_FLOAT_EQ(info.tanUp, 0.9f);  // the runtime's bottom
  EXPECT_FLOAT_EQ(info.tanDown, 1.1f);
  EXPECT_NEAR(info.eyePosition.x, -0.032f, 1e-6f);
  EXPECT_NEAR(info.eyePosition.y, -0.01f, 1e-6f);  // eye z offset turned into engine space
  EXPECT_NE(vr.GetDepthTexture(0), 0u);

  FillEye(vr, 0, 160);
  FillEye(vr, 1, 160);
  const SB::ScreenBufferSizes window = VRTest::Sizes(VRTest::kWindowWidth, VRTest::kWindowHeight);

  // Split off: the left eye fills the width, its middle half the height,
  // blitted to (0, -540, 1920, 1620).
  vr.SetSplitEyeDisplay(false);
  // Of the 2160 rows drawn, window rows 0 to 1079 show 540 to 1619, the part from 1/4 to 3/4 of
  // the eye. That is the green band, so green at all nine points proves the crop.
  vr.Present(window);
  // Both eyes go to the runtime, although the window shows just the left one.
  ASSERT_EQ(fake.submissions.size(), 2u);
  EXPECT_EQ(fake.submissions[0].first, 0);
  EXPECT_EQ(fake.submissions[1].first, 1);
  EXPECT_NE(fake.submissions[0].second, fake.submissions[1].second);
  for (int y : {0, 540, 1079}) {
    for (int x : {0, 960, 1919}) {
      const std::vector<uint8_t> px = VRTest::ReadWindow(x, y, 1, 1);
      EXPECT_EQ(px[0], 0) << x << "," << y;
      EXPECT_EQ(px[1], 255) << x << "," << y;
      EXPECT_EQ(px[2], 0) << x << "," << y;
    }
  }

  // Split on: the left eye whole in the left half (red at the bottom, blue
  // at the top), the right eye in the right half.
  vr.SetSplitEyeDisplay(true);
  vr.Present(window);
  // Row 5 of 1080 falls at row 0 of the eye's 160 and row 1075 at row 159, inside the red and blue
  // bands that the crop had hidden.
  const std::vector<uint8_t> bottom = VRTest::ReadWindow(10, 5, 1, 1);
  const std::vector<uint8_t> top = VRTest::ReadWindow(10, 1075, 1, 1);
  const std::vector<uint8_t> right = VRTest::ReadWindow(1500, 540, 1, 1);
  EXPECT_EQ(bottom[0], 255);
  EXPECT_EQ(bottom[1], 0);
  EXPECT_EQ(top[2], 255);
  EXPECT_EQ(top[0], 0);
  EXPECT_EQ(right[0], 255);
  EXPECT_EQ(right[1], 255);
  EXPECT_EQ(right[2], 255);
  EXPECT_EQ(fake.submissions.size(), 4u);
  // Later tests begin with these values. The fixture's SetUp turns sRGB off as well but doesn't
  // touch multisampling.
  glEnable(GL_MULTISAMPLE);
  glDisable(GL_FRAMEBUFFER_SRGB);
}

}  // namespace

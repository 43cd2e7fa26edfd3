// The controller exercise in a running engine (Xvfb, Mesa) with the
// scripted OpenVR runtime behind the real OpenVR back end: prompts built
// from the buttons and named after the headset and controller model, and
// completion only when every button is held on one controller.

#define GLFW_INCLUDE_NONE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/ControllerExercise.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBVR/FakeOpenVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVR/ViveVR/ViveVR.h"

// Named, not anonymous: the test program is one unity translation unit.
namespace controller_exercise_test {

namespace ovr = SB::OpenVR;
using VRTest::FakeOpenVR;

// Drives controller exercises by hand: a test sets the pressed mask of a scripted device, then
// calls the exercise's press handler with the hands the back end reported. The fixture starts the
// application, and its helpers install the back end in the VR selector, rewrite a mask, and
// create, initialise and start an exercise. The selector state is put in place before an exercise
// is made, since the same button gets a different name under another state or model. Exercise
// button numbers (1, 2, 4) are not the mask's bit numbers (2, 7, 32, 33), so a test keeps the two
// apart.
constexpr const char* kFirstGenerationWMR = "WindowsMR: 0x045E/0x066A/0/1";
constexpr const char* kViveModel = "Vive. Controller MV";
// Bits of the runtime's pressed mask on standard controllers.
constexpr int kGripBit = 2, kAXBit = 7, kTriggerBit = 33;
// On first-generation Windows Mixed Reality controllers button 1 is the
// touchpad click.
constexpr int kWMRButtonOneBit = 32;

// Keeps the two hands the back end reports.
class Hands : public SB::VR::IControllerListener {
 public:
  // The button callbacks ignore what they get, because the tests call the exercise's own handlers;
  // this listener is there only to catch the two hands.
  bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  bool OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  bool OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  bool OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, uint32_t) override {
    return false;
  }
  void SetControllers(std::list<SB::VR::IDevicePtr>&, SB::VR::IControllerPtr l,
                      SB::VR::IControllerPtr r) override {
    // The parameters are by-value copies, so moving from them leaves the caller's pointers intact.
    left = std::move(l);
    right = std::move(r);
  }
  SB::VR::IControllerPtr left, right;
};

// Keeps the order of the numbers, which is also the order of names in the prompt; an empty list
// gives no events.
std::vector<ControllerExercise::ButtonEvent> Buttons(const std::vector<int>& buttons) {
  std::vector<ControllerExercise::ButtonEvent> events;
  for (int b : buttons) events.emplace_back(b);
  return events;
}

class ControllerInEngine : public ::testing::Test {
 public:
  // A skip here still leads to TearDown, so every early exit has to leave the members in a state
  // that TearDown can handle.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The working directory belongs to the whole process; it is saved before the change so that
    // TearDown can put it back for later tests.
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      // With the driver gone, TearDown passes over core and selector, which are still null at this
      // point.
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    selector = core->GetVRSelector();
  }
  void TearDown() override {
    if (driver) {
      // The selector gets another state before the fixture lets go of its back end, and both steps
      // come before the driver goes, because core and selector are raw pointers obtained through
      // it.
      selector->SetState(0, std::make_shared<SB::VR::NullVR>());
      vr.reset();
      core->GetMultiplayerClient()->Deinit();
      driver.reset();
    }
    if (!previousDir.empty()) std::filesystem::current_path(previousDir);
  }

  // The OpenVR back end on the scripted runtime: headset 0, controllers 1
  // (left) and 2 (right) of that model, in the selector's OpenVR state.
  void OpenVR(const std::string& manufacturer, const std::string& model) {
    fake.devices[0] = {ovr::kClassHMD, "hmd", "Headset", manufacturer};
    fake.devices[1] = {ovr::kClassController, "left_model", model, manufacturer};
    fake.devices[2] = {ovr::kClassController, "right_model", model, manufacturer};
    fake.leftRole = 1;
    fake.rightRole = 2;
    vr = std::make_shared<SB::VR::ViveVR>();
    // A failed assertion leaves only this helper, not the calling test; the selector then never
    // receives the back end.
    ASSERT_TRUE(vr->Init(0, 0));
    vr->Update(0.01f);
    // The device event is queued before input is processed, and ProcessInput is the call through
    // which the listener receives both hands.
    fake.Queue(ovr::kEventDeviceUpdated, 0);
    vr->ProcessInput(hands);
    ASSERT_TRUE(hands.left && hands.right);
    selector->SetState(3, vr);
  }
  // Replaces the whole mask instead of adding to it, and reports no press, so a test must call
  // OnPress afterwards. Bits 33 and 2 give 0x200000004, which is why the shift is done in 64 bits.
  void Hold(uint32_t device, std::initializer_list<int> bits) {
    fake.devices[device].state.buttonPressed = 0;
    for (int bit : bits) fake.devices[device].state.buttonPressed |= uint64_t{1} << bit;
  }
  std::shared_ptr<ControllerExercise> Exercise(const std::vector<int>& buttons) {
    auto e = std::make_shared<ControllerExercise>(core, "", "", 100, Buttons(buttons));
    e->Init(core);
    e->Start();
    return e;
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  Core* core = nullptr;
  VRSelector* selector = nullptr;
  // Declared before the back end so that it is destroyed after it.
  FakeOpenVR fake;
  Hands hands;
  std::shared_ptr<SB::VR::ViveVR> vr;
};

TEST_F(ControllerInEngine, PromptsNameTheButtonsInOrder) {
  selector->SetState(0, std::make_shared<SB::VR::NullVR>());
  struct Row {
    std::vector<int> buttons;
    const char* prompt;
  } rows[] = {
      {{4, 2}, "Press Trigger + Grip"},
      {{4, 9, 2}, "Press Trigger +  + Grip"},
      {{0, 3}, "Press Menu + Touchpad"},
      {{1}, "Press Grip"},
      {{}, "Press "},
  };
  // Button 9 has no name but keeps its place, so {4, 9, 2} yields two separators with nothing
  // between them.
  for (const Row& row : rows) EXPECT_EQ(Exercise(row.buttons)->GetPrompt(), row.prompt);
  auto e = std::make_shared<ControllerExercise>(core, "", "", 100, Buttons({4}));
  e->Init(core);
  EXPECT_EQ(e->GetResults().explanation, "\"\"") << "an empty explanation, quoted";
}

TEST_F(ControllerInEngine, ButtonOneFollowsTheHeadsetAndTheControllerModel) {
  // Selector state 2 gives button 1 a third name; under state 0 the same button is the grip.
  selector->SetState(2, std::make_shared<SB::VR::NullVR>());
  EXPECT_EQ(Exercise({1})->GetPrompt(), "Press A/X");

  OpenVR("WindowsMR", kFirstGenerationWMR);
  auto wmr = Exercise({1});
  EXPECT_EQ(wmr->GetPrompt(), "Press B/Y");
  Hold(2, {kGripBit});
  wmr->OnPress(hands.right, hands.left, 2);
  EXPECT_FALSE(wmr->GetIsCompleted()) << "on these controllers button 1 is not the grip";
  Hold(2, {kWMRButtonOneBit});
  wmr->OnPress(hands.right, hands.left, 1);
  EXPECT_TRUE(wmr->GetIsCompleted());
  EXPECT_EQ(wmr->GetResults().earnedPoints, 100);
}

TEST_F(ControllerInEngine, ButtonOneIsTheGripOnOtherControllers) {
  OpenVR("HTC", kViveModel);
  auto e = Exercise({1});
  EXPECT_EQ(e->GetPrompt(), "Press Grip");
  // The reported button is 1, the very one asked for, yet bit 7 is what is held: the mask decides,
  // not the number in the event.
  Hold(1, {kAXBit});
  e->OnPress(hands.left, hands.right, 1);
  EXPECT_FALSE(e->GetIsCompleted()) << "the check looks at the grip";
  Hold(1, {kGripBit});
  EXPECT_FALSE(e->OnPress(hands.left, hands.right, 2)) << "the press goes on to the tool";
  EXPECT_TRUE(e->GetIsCompleted());
}

TEST_F(ControllerInEngine, AllButtonsMustBeHeldOnOneController) {
  OpenVR("HTC", kViveModel);
  auto e = Exercise({4, 2});
  Hold(1, {kTriggerBit});
  Hold(2, {kGripBit});
  e->OnPress(hands.left, hands.right, 4);
  e->OnPress(hands.right, hands.left, 2);
  EXPECT_FALSE(e->GetIsCompleted()) << "split over two hands";
  e->OnUnpress(hands.left, hands.right, 4);
  EXPECT_FALSE(e->GetIsCompleted());
  // Both held on the right hand: a press of the left passes it as the other.
  Hold(1, {});
  Hold(2, {kTriggerBit, kGripBit});
  // The left mask is empty and the reported button is 0, so completion can only come from the
  // second controller's mask.
  e->OnPress(hands.left, hands.right, 0);
  EXPECT_TRUE(e->GetIsCompleted());
  EXPECT_EQ(e->GetResults().earnedPoints, 100);
}

TEST_F(ControllerInEngine, NoButtonsCompleteOnTheFirstPress) {
  OpenVR("HTC", kViveModel);
  auto e = Exercise({});
  // With no buttons required, a press completes the exercise though nothing is held and the other
  // controller is null.
  e->OnPress(hands.left, nullptr, 3);
  EXPECT_TRUE(e->GetIsCompleted());
  EXPECT_EQ(e->GetResults().earnedPoints, 100);
}

}  // namespace controller_exercise_test

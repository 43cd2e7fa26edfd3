// The tool chain in a running engine (Xvfb), built from the shipped
// Toolchain.xml: the listener's grip and A-button switching, demo mode and
// key-frame capture; the slots filled from the real settings and saved back
// (read again with Python's xml.etree); what the session is told; and the
// per-frame steps (usage key, wrist display, mirror mode, tool names).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/LearningModuleRecorderState.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/Toolchain.h"
#include "UsageReporter/UsageReporter.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/Wristwatch.h"
#include "support/TestSupport.h"

namespace {

// The call runs when this constant is initialised, ahead of the tests that build an engine.
// Nothing reads the result, so the constant is marked maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using SB::VR::IController;

// The overrides return plain public fields, so a test can turn the A button on or change the
// hardware type between two calls without putting a new state into the selector.
class ScriptedVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return hardware; }
  bool HasAButton() override { return aButton; }
  int hardware = HW_VIVE;
  bool aButton = false;
};

// A controller whose buttons the test sets and whose pulses it reads.
class TestController : public SB::VR::NullController {
 public:
  using NullController::NullController;
  // Hands out a reference to the test's own vector, so a button state written by a test shows at
  // the next read without any event or update.
  const std::vector<int>& GetButtonStates() override { return states; }
  void Vibrate(float milliseconds, int axis) override { pulses.emplace_back(milliseconds, axis); }
  // The vector is indexed by button constant. The grip test refills it with five zeros for each
  // row and then writes 2 at BUTTON_TRIGGER, so the button constants used here must stay below
  // five.
  std::vector<int> states = std::vector<int>(5, 0);
  std::vector<std::pair<float, int>> pulses;
};

// Sees every event of its tool and writes it down.
class Recorder : public ToolComponent {
 public:
  static int GetTypeID() {
    // The function-local static takes one number on the first call and returns it ever after.
    // AddRecorder relies on this, since the number is the key under which the component is stored
    // in the tool.
    static const int id = NextTypeID();
    return id;
  }
  explicit Recorder(Tool* owner) : ToolComponent(owner) {}
  bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t b) override {
    return Note("press", b);
  }
  bool OnButtonUnpress(const ControllerPtr&, const ControllerPtr&, uint32_t b) override {
    return Note("unpress", b);
  }
  bool OnButtonTouch(const ControllerPtr&, const ControllerPtr&, uint32_t b) override {
    return Note("touch", b);
  }
  std::vector<std::string> journal;

 private:
  // Builds entries such as "touch 3" from the event word and the button number. It returns false
  // for every event, so the answer of the recorder does not depend on what it saw.
  bool Note(const char* what, uint32_t button) {
    journal.push_back(std::string(what) + " " + std::to_string(button));
    return false;
  }
};

// Both lists need at least three names, because the elements are read without a range check. The
// keys run from tool_0_primary to tool_2_secondary. Call this before Connect: a hand's slots are
// filled once, when its controller first arrives, and later changes to the settings do not reach
// them.
void SetSlots(const std::vector<std::string>& primary, const std::vector<std::string>& secondary) {
  for (int k = 0; k < 3; ++k) {
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(),
                                     primary[static_cast<size_t>(k)]);
    ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(),
                                     secondary[static_cast<size_t>(k)]);
  }
}

// Every test gets a complete engine of its own, plus a Toolchain built over that engine's Core.
// The tests drive this second tool chain, not the one that core->GetToolchain() returns; only the
// start-up test looks at the engine's own.
class ToolchainInEngine : public ::testing::Test {
 public:
  void SetUp() override {
    // A skip leaves SetUp at once, yet TearDown still runs. At this point previousDir is empty and
    // driver is null, and TearDown checks for both.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The engine finds the built data archive (fonts, icons, Toolchain.xml)
    // as "../data.sb".
    previousDir = std::filesystem::current_path();
    // The directory has to change before Initialize, since the relative archive path is resolved
    // against the working directory. The old path is saved first so that TearDown can go back to
    // it.
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    driver = std::make_unique<ExecutionDriver>();
    // HasWindow is asked only after Initialize has returned 0. On failure the driver is dropped,
    // and the null pointer is what tells TearDown that core and client were never set.
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    core = driver->GetApp()->GetCore();
    vr = std::make_shared<ScriptedVR>();
    // State 3 stands for a headset here, with the scripted back end behind it. It is in place
    // before the Toolchain is built; tests that need the desktop switch to state 0 later.
    core->GetVRSelector()->SetState(3, vr);
    // Settings are reached through static calls and not through the engine object, so a value set
    // by an earlier test could still be there. The ones that change tool switching and the wrist
    // display are therefore given a known value each time.
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Offline);
    client->SetUserId(0);
    core->GetWorldState()->Reset();
    // With no rotation and no offset, controller positions pass into the session unchanged. The
    // session test compares them exactly and would fail with any other world transform.
    core->GetVRWorldTransform()->SetRotation(0.0f);
    core->GetVRWorldTransform()->SetOffset(glm::vec3(0.0f));
    // Slot 0 holds the transformation tool, slot 1 the cut plane and slot 2 "None" for both hands.
    // A test that wants other tools calls SetSlots again before its first Connect.
    SetSlots({"transformTool", "CutplaneTool", "None"}, {"transformTool", "CutplaneTool", "None"});
    toolchain = std::make_shared<Toolchain>(core);
    toolchain->Init();
    right = std::make_shared<TestController>("right", 1);
    left = std::make_shared<TestController>("left", 0);
  }
  // Runs after a skipped SetUp as well. Otherwise the order matters: the session and capture
  // states are put back while core is alive, the tool chain goes before the driver because it was
  // built on core, and the working directory is restored last.
  void TearDown() override {
    if (!driver) {
      if (!previousDir.empty()) std::filesystem::current_path(previousDir);
      return;
    }
    client->SetState(MultiplayerClient::Offline);
    client->SetUserId(-1);
    core->GetKeyFrameManager()->SetIsCapturing(false);
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
    driver.reset();
    std::filesystem::current_path(previousDir);
  }

  // The tool chain takes the secondary controller before the primary one, so left comes first.
  // With false the secondary hand is null, as when one controller is switched on before the other.
  void Connect(bool secondary = true) {
    toolchain->OnControllersChanged(devices, secondary ? left : nullptr, right);
  }
  // A recorder in the primary hand's transformation tool.
  Recorder* AddRecorder() {
    // The raw pointer returned below stays valid because the tool keeps the shared component. It
    // dies with the tool chain, so a test that builds a new Toolchain must also add a new
    // recorder.
    ToolPtr tool = toolchain->GetToolFactory()->FindTool("transformTool");
    auto recorder = std::make_shared<Recorder>(tool.get());
    tool->SetComponent(Recorder::GetTypeID(), recorder);
    // An input list built before SetComponent cannot contain the recorder, so the list is built
    // again once the component is in place.
    tool->BuildInputList();
    return recorder.get();
  }
  // As the tests read it, list 4 carries the secondary hand's names and list 5 the primary's, with
  // user 0 at index 0. After a Reset a list can be empty, so check that before indexing.
  std::vector<std::string> SessionNames(size_t slot) {
    std::vector<std::string> names;
    core->GetWorldState()->GetSlots().ReadStringList(slot, names);
    return names;
  }

  std::filesystem::path previousDir;
  std::unique_ptr<ExecutionDriver> driver;
  // Both raw pointers are borrowed from the engine that driver runs. They are null until SetUp has
  // a window and must not be used after driver.reset().
  Core* core = nullptr;
  MultiplayerClient* client = nullptr;
  std::shared_ptr<ScriptedVR> vr;
  std::shared_ptr<Toolchain> toolchain;
  std::shared_ptr<TestController> right, left;
  // Empty unless a test adds a device before it calls Connect.
  std::list<SB::VR::IDevicePtr> devices;
};

// ---- Start-up ----

TEST_F(ToolchainInEngine, StartUpHandsTheEnginesOneToolChainToEveryUser) {
  const std::shared_ptr<Toolchain> engine = core->GetToolchain();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(core->GetMenuStateMachine()->GetToolchain(), engine);
  EXPECT_EQ(core->GetVRSelector()->GetToolchain(), engine);
  EXPECT_EQ(core->GetNarrationPlayer()->GetToolchain(), engine);
  EXPECT_EQ(core->GetScreenSaver()->GetToolchain(), engine);
  EXPECT_EQ(core->GetLearningModuleState()->GetToolchain(), engine);
  EXPECT_EQ(core->GetLearningModuleRecorderState()->GetToolchain(), engine);
}

// ---- The listener ----

TEST_F(ToolchainInEngine, TheGripAndTheAButtonSwitchToolsAsTheBackEndAllows) {
  // Each row is one press, hold and release of a button on the right hand. The expected slot, tool
  // name and pulse count all follow from the single flag "switches".
  struct Row {
    const char* what;
    bool aButton;
    uint32_t button;
    // Total hold time in seconds, spread over two updates. The rows place the limit for a short
    // grip somewhere between 0.2, which switches, and 0.3, which does not.
    float held;
    bool trigger;
    bool demo;
    bool switches;
  };
  // The grip switches only when the back end has no A button, the hold is short and the trigger is
  // free. The A button switches whether or not the back end reports one. Demo mode blocks both.
  const Row rows[] = {
      {"short grip, no A button", false, IController::BUTTON_GRIP, 0.2f, false, false, true},
      {"long grip", false, IController::BUTTON_GRIP, 0.3f, false, false, false},
      {"short grip with the trigger held", false, IController::BUTTON_GRIP, 0.2f, true, false,
       false},
      {"short grip on an A-button back end", true, IController::BUTTON_GRIP, 0.2f, false, false,
       false},
      {"A on an A-button back end", true, IController::BUTTON_AX, 0.0f, false, false, true},
      {"A without an A button", false, IController::BUTTON_AX, 0.0f, false, false, true},
      {"short grip in demo mode", false, IController::BUTTON_GRIP, 0.2f, false, true, false},
      {"A in demo mode", true, IController::BUTTON_AX, 0.0f, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new tool chain puts the hand back in slot 0 with no hold time. Without it a row that
    // switches would leave the next row starting in slot 1.
    toolchain = std::make_shared<Toolchain>(core);
    toolchain->Init();
    right->pulses.clear();
    right->states.assign(5, 0);
    Connect();
    Recorder* recorder = AddRecorder();
    vr->aButton = row.aButton;
    ConfigManager::SetBoolVariable("demoMode", row.demo);
    EXPECT_TRUE(toolchain->OnButtonPress(right, left, row.button));
    // The hold time grows with the frames (two frames of half the time).
    toolchain->Update(row.held / 2.0f);
    // The long grip adds 0.15 and 0.15 to reach 0.3. If a frame replaced the time instead of
    // adding to it, the release would see 0.15, count as short and switch, and the row would fail.
    toolchain->Update(row.held / 2.0f);
    // The trigger goes down only after both updates, so the row shows that its state is looked at
    // on release and not when the grip was pressed.
    if (row.trigger) right->states[IController::BUTTON_TRIGGER] = 2;
    EXPECT_TRUE(toolchain->OnButtonUnpress(right, left, row.button));
    EXPECT_EQ(toolchain->GetCurrentSlot(true), row.switches ? 1 : 0);
    EXPECT_EQ(toolchain->GetPrimaryToolName(), row.switches ? "CutplaneTool" : "transformTool");
    // The pulse confirms a switch to the user, so a press that changes nothing must stay silent.
    // When it comes, it is one pulse of 0.2 on axis 0.
    EXPECT_EQ(right->pulses.size(), row.switches ? 1u : 0u);
    if (!right->pulses.empty()) {
      EXPECT_FLOAT_EQ(right->pulses[0].first, 0.2f);
      EXPECT_EQ(right->pulses[0].second, 0);
    }
    // The release reached the tool first, in every case.
    const std::string button = std::to_string(row.button);
    // The recorder sits in transformTool, which is no longer the current tool after a switch. Its
    // "unpress" entry can therefore only be there if the release was passed on before the slot
    // changed.
    EXPECT_EQ(recorder->journal,
              (std::vector<std::string>{"press " + button, "unpress " + button}));
    EXPECT_FALSE(toolchain->GetIsGripHeld(true));
    EXPECT_EQ(toolchain->GetGripHoldTime(true), 0.0f);
    // The other hand did not move.
    EXPECT_EQ(toolchain->GetCurrentSlot(false), 0);
  }
}

// The return values differ by event kind even when the event is dropped: press and unpress still
// answer true, touch and untouch answer false.
TEST_F(ToolchainInEngine, DuringKeyFrameCaptureNoToolSeesAnyEvent) {
  Connect();
  Recorder* recorder = AddRecorder();
  core->GetKeyFrameManager()->SetIsCapturing(true);
  EXPECT_TRUE(toolchain->OnButtonPress(right, left, IController::BUTTON_TRIGGER));
  // Outside a capture, releasing the A button moves the hand to slot 1. The slot check below shows
  // that the capture stops this switch as well as the event to the tool.
  EXPECT_TRUE(toolchain->OnButtonUnpress(right, left, IController::BUTTON_AX));
  EXPECT_FALSE(toolchain->OnButtonTouch(right, left, IController::BUTTON_TOUCHPAD));
  EXPECT_FALSE(toolchain->OnButtonUntouch(right, left, IController::BUTTON_TOUCHPAD));
  EXPECT_TRUE(recorder->journal.empty());
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 0);
  core->GetKeyFrameManager()->SetIsCapturing(false);
  EXPECT_TRUE(toolchain->OnButtonTouch(right, left, IController::BUTTON_TOUCHPAD));
  // A single entry proves that the events dropped during the capture were not kept and delivered
  // afterwards.
  EXPECT_EQ(recorder->journal, std::vector<std::string>{"touch 3"});
  // No controller: dropped the same way.
  EXPECT_TRUE(toolchain->OnButtonPress(nullptr, left, IController::BUTTON_TRIGGER));
  EXPECT_FALSE(toolchain->OnButtonTouch(nullptr, left, IController::BUTTON_TRIGGER));
}

// ---- Slots ----

TEST_F(ToolchainInEngine, SettingsFillTheSlotsOnceWithDefaultsForUnusableNames) {
  // None of the three primary names can be used, so each slot falls back to its own default:
  // transformTool in slot 0, CutplaneTool in slot 1 and "None" in slot 2. The secondary names are
  // all usable and are kept as they are.
  SetSlots({"RemovedTool", "ToolSelector", ""}, {"CountingTool", "MeasuringTool", "KeyFrameTool"});
  // Only the primary controller: only the primary slots fill.
  Connect(false);
  const char* primary[] = {"transformTool", "CutplaneTool", "None"};
  for (unsigned k = 0; k < 3; ++k) {
    ASSERT_NE(toolchain->GetSlotTool(true, k), nullptr);
    EXPECT_EQ(toolchain->GetSlotTool(true, k)->GetName(), primary[k]);
    EXPECT_EQ(toolchain->GetSlotTool(false, k), nullptr);
  }
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 0);
  // The previous slot starts at 1 and not at 0, so a previous tool can be named before the hand
  // has ever switched.
  EXPECT_EQ(toolchain->GetPreviousSlot(true), 1);
  EXPECT_TRUE(right->IsRightHand());
  EXPECT_EQ(toolchain->GetSecondaryToolName(), "");
  // The secondary controller comes later: its slots fill then.
  Connect(true);
  const char* secondary[] = {"CountingTool", "MeasuringTool", "KeyFrameTool"};
  for (unsigned k = 0; k < 3; ++k) {
    ASSERT_NE(toolchain->GetSlotTool(false, k), nullptr);
    EXPECT_EQ(toolchain->GetSlotTool(false, k)->GetName(), secondary[k]);
    EXPECT_FALSE(toolchain->GetSlotTool(false, k)->GetIsPrimary());
    EXPECT_EQ(toolchain->GetSlotTool(false, k)->GetController(), left);
  }
  EXPECT_FALSE(left->IsRightHand());
  EXPECT_EQ(toolchain->GetPreviousSecondaryToolName(), "MeasuringTool");
  EXPECT_EQ(toolchain->GetActiveTool(left)->GetName(), "CountingTool");
  EXPECT_EQ(toolchain->GetActiveTool(right)->GetName(), "transformTool");
  // Settings changed later do not refill loaded slots.
  SetSlots({"CountingTool", "CountingTool", "CountingTool"}, {"None", "None", "None"});
  // A different controller for the same hand changes the binding and not the choice: slot 0 keeps
  // transformTool, although the setting now says CountingTool, and the tool now points to the new
  // controller.
  auto otherRight = std::make_shared<TestController>("right2", 2);
  toolchain->OnControllersChanged(devices, left, otherRight);
  EXPECT_EQ(toolchain->GetSlotTool(true, 0)->GetName(), "transformTool");
  EXPECT_EQ(toolchain->GetSlotTool(true, 0)->GetController(), otherRight);
}

TEST_F(ToolchainInEngine, TheSamePairOfControllersTwiceChangesNothing) {
  // One device is in the list before the first Connect, which gives the count of 1 that the second
  // call must leave alone.
  devices.push_back(std::make_shared<SB::VR::IDevice>("headset", 0));
  Connect();
  DefaultToolDevices* component =
      toolchain->GetToolFactory()->FindTool("transformTool")->GetDevices();
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->GetDevices().size(), 1u);
  EXPECT_EQ(component->GetPrimaryController(), right);
  std::list<SB::VR::IDevicePtr> more = devices;
  more.push_back(std::make_shared<SB::VR::IDevice>("tracker", 3));
  // The device list has grown to two, but left and right are the same controllers as before. The
  // call is taken as no change, so the component still holds one device.
  toolchain->OnControllersChanged(more, left, right);
  EXPECT_EQ(component->GetDevices().size(), 1u);
}

TEST_F(ToolchainInEngine, TheNextToolSkipsNoneAndAlwaysAnnouncesTheNames) {
  SetSlots({"transformTool", "None", "CutplaneTool"}, {"None", "None", "None"});
  Connect();
  // From slot 0 the search passes slot 1, which is "None", and stops at slot 2. The next call
  // wraps round to slot 0, which leaves slot 2 as the previous one.
  EXPECT_EQ(toolchain->SelectNextTool(true)->GetName(), "CutplaneTool");
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 2);
  EXPECT_EQ(toolchain->SelectNextTool(true)->GetName(), "transformTool");
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 0);
  EXPECT_EQ(toolchain->GetPreviousPrimaryToolName(), "CutplaneTool");
  // All "None": the hand stays, and the names still go to the session.
  core->GetWorldState()->Reset();
  EXPECT_EQ(toolchain->SelectNextTool(false)->GetName(), "None");
  EXPECT_EQ(toolchain->GetCurrentSlot(false), 0);
  ASSERT_FALSE(SessionNames(4).empty());
  EXPECT_EQ(SessionNames(4)[0], "None");
  EXPECT_EQ(SessionNames(5)[0], "transformTool");
  // Slot selection alone touches no tool.
  toolchain->SelectToolSlot(4);
  EXPECT_EQ(toolchain->GetCurrentSlot(true), 1);
  EXPECT_EQ(toolchain->GetPrimaryToolName(), "None");
  toolchain->SelectSecondaryToolSlot(2);
  EXPECT_EQ(toolchain->GetCurrentSlot(false), 2);
  EXPECT_EQ(toolchain->GetPreviousSlot(false), 0);
}

TEST_F(ToolchainInEngine, WhatATakenToolTellsTheSessionAndTheKeyFrameIntro) {
  SetSlots({"KeyFrameTool", "CutplaneTool", "None"}, {"transformTool", "CutplaneTool", "None"});
  ConfigManager::SetFloatVariable("cutplaneAngleOffset", 0.75f);
  // This type differs from the default HW_VIVE and from the marker 9 written below, so finding it
  // in the record shows that it was sent.
  vr->hardware = SB::VR::IVR::HW_WINDOWS_MR;
  Connect();
  StateSync::WorldState* state = core->GetWorldState();
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  // Leaving the key-frame tool ends the intro; leaving another tool does not.
  keyFrames->SetIsPlayingIntro(true);
  EXPECT_EQ(toolchain->SetPrimaryTool("CountingTool")->GetName(), "CountingTool");
  EXPECT_FALSE(keyFrames->GetIsPlayingIntro());
  keyFrames->SetIsPlayingIntro(true);
  toolchain->SetPrimaryTool("MeasuringTool");
  EXPECT_TRUE(keyFrames->GetIsPlayingIntro());
  // Only the secondary hand sends the controller type.
  state->Reset();
  // The 9 is a marker. It must survive a change in the primary hand and be overwritten by one in
  // the secondary hand.
  state->SetRecordValue<uint8_t>(StateSync::RecordOffset::HardwareType, 9);
  toolchain->SetPrimaryTool("CountingTool");
  EXPECT_EQ(state->GetRecordValue<uint8_t>(StateSync::RecordOffset::HardwareType), 9);
  EXPECT_EQ(SessionNames(5)[0], "CountingTool");
  EXPECT_EQ(SessionNames(4)[0], "transformTool");
  toolchain->SetSecondaryTool("CountingTool");
  EXPECT_EQ(state->GetRecordValue<uint8_t>(StateSync::RecordOffset::HardwareType),
            SB::VR::IVR::HW_WINDOWS_MR);
  // "CutplaneTool" sends the angle offset.
  EXPECT_NE(state->GetRecordValue<float>(StateSync::RecordOffset::CutplaneAngleOffset), 0.75f);
  toolchain->SetPrimaryTool("CutplaneTool");
  EXPECT_EQ(state->GetRecordValue<float>(StateSync::RecordOffset::CutplaneAngleOffset), 0.75f);
  // The tool already in place, or an unknown name: nothing is sent.
  state->Reset();
  // Both calls send nothing but answer differently: the tool already in place is returned, while
  // an unknown name gives null and leaves the hand as it was.
  EXPECT_EQ(toolchain->SetPrimaryTool("CutplaneTool")->GetName(), "CutplaneTool");
  EXPECT_EQ(toolchain->SetPrimaryTool("NoSuchTool"), nullptr);
  EXPECT_TRUE(SessionNames(5).empty() || SessionNames(5)[0].empty());
  EXPECT_EQ(toolchain->GetPrimaryToolName(), "CutplaneTool");
}

TEST_F(ToolchainInEngine, SavingWritesTheSixSlotsThatPythonReadsBack) {
  SetSlots({"CountingTool", "None", "CutplaneTool"}, {"MeasuringTool", "transformTool", "None"});
  Connect();
  int changes = 0;
  // The callback holds a reference to a local counter, so it has to be cleared before the test
  // ends. Three slots for two hands give the six expected changes.
  ConfigManager::SetVariableChangedCallback([&changes] { ++changes; });
  toolchain->SaveToolSlots();
  ConfigManager::SetVariableChangedCallback(nullptr);
  EXPECT_EQ(changes, 6);
  const std::filesystem::path config =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  ASSERT_TRUE(std::filesystem::exists(config)) << config;
  // A separate XML parser reads the file, so an error shared by the engine's own writer and reader
  // would still show. The script maps each element's name to its value and prints primary slots 0
  // to 2, then the secondary ones. It uses single quotes inside because the shell argument is in
  // double quotes.
  const VelmoraTest::CommandResult read = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
      "v = {e.get('name'): e.get('value') for e in E.parse(sys.argv[1]).getroot().iter()}; "
      "print(' '.join(v['tool_%d_%s' % (k, h)] for h in ('primary', 'secondary') "
      "for k in range(3)))\" '" +
      config.string() + "'");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.output, "CountingTool None CutplaneTool MeasuringTool transformTool None\n");
}

TEST_F(ToolchainInEngine, TheExhibitResetPutsTheDefaultToolsBack) {
  SetSlots({"CountingTool", "None", "None"}, {"MeasuringTool", "None", "None"});
  Connect();
  // Cleared after Connect, so that the cut plane offset read at the end was written by the reset
  // itself.
  core->GetWorldState()->Reset();
  toolchain->ResetToDefaultTools();
  EXPECT_EQ(toolchain->GetPrimaryToolName(), "transformTool");
  EXPECT_EQ(toolchain->GetSecondaryToolName(), "transformTool");
  // The cut plane passed through on the way: its offset was sent.
  EXPECT_EQ(
      core->GetWorldState()->GetRecordValue<float>(StateSync::RecordOffset::CutplaneAngleOffset),
      ConfigManager::GetFloatVariable("cutplaneAngleOffset"));
}

// ---- Per frame ----

TEST_F(ToolchainInEngine, TheUsageKeyNamesBothHands) {
  SetSlots({"CutplaneTool", "None", "None"}, {"transformTool", "None", "None"});
  UsageReporter reporter("local", "-1", UsageReporter::Settings{});
  toolchain->SetUsageReporter(&reporter);
  Connect(false);
  toolchain->Update(0.5f);
  toolchain->Update(0.25f);
  // The key joins the primary tool with R and the secondary tool with L, and an empty hand counts
  // as NoTool. The two updates add up under one key: 0.5 and 0.25 give 0.75.
  EXPECT_DOUBLE_EQ(reporter.GetLogTime("CutplaneToolR_NoToolL"), 0.75);
  Connect(true);
  toolchain->Update(0.5f);
  EXPECT_DOUBLE_EQ(reporter.GetLogTime("CutplaneToolR_transformToolL"), 0.5);
  // Connecting the left hand starts a second key and leaves the first at its old time.
  EXPECT_EQ(reporter.GetLogTimes().size(), 2u);
  // On the desktop no key is logged.
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  toolchain->Update(0.5f);
  EXPECT_DOUBLE_EQ(reporter.GetLogTime("CutplaneToolR_transformToolL"), 0.5);
}

TEST_F(ToolchainInEngine, TheWristDisplayFollowsTheChosenHandOnly) {
  Wristwatch* wristwatch = core->GetWristwatch();
  ASSERT_NE(wristwatch, nullptr);
  right->SetPosition(glm::vec3(0.3f, 1.2f, -0.4f));
  left->SetPosition(glm::vec3(-0.3f, 1.1f, -0.2f));
  // With this setting true the display goes to the secondary hand. Only the right controller is
  // connected at first, so the transform must not move until the left one arrives; false then puts
  // the display on the primary hand.
  ConfigManager::SetBoolVariable("isPrimaryWristHand", true);
  Connect(false);
  const glm::mat4 before(2.0f);
  wristwatch->SetTransform(before);
  // Read back instead of comparing with "before", so the test does not depend on how the
  // wristwatch stores a transform.
  const glm::mat4 kept = wristwatch->GetTransform();
  toolchain->UpdateWristTransform();
  EXPECT_EQ(wristwatch->GetTransform(), kept);
  Connect(true);
  toolchain->UpdateWristTransform();
  const glm::mat4 onLeft = wristwatch->GetTransform();
  EXPECT_NE(onLeft, kept);
  ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
  toolchain->UpdateWristTransform();
  EXPECT_NE(wristwatch->GetTransform(), onLeft);
}

TEST_F(ToolchainInEngine, InASessionTheHandsAndMissingNamesAreSent) {
  StateSync::WorldState* state = core->GetWorldState();
  right->SetPosition(glm::vec3(0.3f, 1.2f, -0.4f));
  left->SetPosition(glm::vec3(-0.3f, 1.1f, -0.2f));
  Connect();
  // Recording is a session state that also writes the live state here.
  client->SetState(MultiplayerClient::Recording);
  state->Reset();
  toolchain->Update(0.016f);
  // The first record belongs to the secondary hand and the second to the primary, the reverse of
  // what one might expect.
  const glm::mat4 secondary =
      state->GetRecordValue<glm::mat4>(StateSync::RecordOffset::HandleTransformsFirst);
  const glm::mat4 primary =
      state->GetRecordValue<glm::mat4>(StateSync::RecordOffset::HandleTransformsSecond);
  // Column 3 of a glm matrix is its translation, so this compares the position and ignores the
  // rotation.
  EXPECT_EQ(glm::vec3(primary[3]), right->GetPosition());
  EXPECT_EQ(glm::vec3(secondary[3]), left->GetPosition());
  // The session lacked this user's tool names: they were sent.
  ASSERT_FALSE(SessionNames(5).empty());
  EXPECT_EQ(SessionNames(5)[0], "transformTool");
  EXPECT_EQ(SessionNames(4)[0], "transformTool");
  // Mirror mode: both hands relative to the mirror centre.
  state->SetIsMirrorModeEnabled(true);
  toolchain->Update(0.016f);
  // The centre is subtracted from each position. The right hand at (0.3, 1.2, -0.4) is sent as
  // (0.3, 2.1, -1.7), and the left at (-0.3, 1.1, -0.2) as (-0.3, 2.0, -1.5).
  const glm::vec3 centre(0.0f, -0.9f, 1.3f);
  EXPECT_EQ(glm::vec3(state->GetRecordValue<glm::mat4>(
                StateSync::RecordOffset::HandleTransformsSecond)[3]),
            right->GetPosition() - centre);
  EXPECT_EQ(glm::vec3(state->GetRecordValue<glm::mat4>(
                StateSync::RecordOffset::HandleTransformsFirst)[3]),
            left->GetPosition() - centre);
}

// ---- Scenes, the tool list and the remote tools ----

namespace {

// Counts its loads (the base) and its draws.
class CountingScene : public ToolScene {
 public:
  explicit CountingScene(Tool* owner) : ToolScene(owner) {}
  void Draw(SB::Model*, SB::Camera*) override { ++draws; }
  int draws = 0;
};

class AlwaysRestricted : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit AlwaysRestricted(Tool* owner) : ToolComponent(owner) {}
  // Makes a tool restricted whatever the project or session state is, so the list test has one
  // entry that does not depend on either.
  bool IsRestricted() const override { return true; }
};

}  // namespace

TEST_F(ToolchainInEngine, ScenesAreDrawnUnlessACaptureHidesThem) {
  Connect();
  ToolPtr tool = toolchain->GetCurrentTool(true);
  auto scene = std::make_shared<CountingScene>(tool.get());
  // Stored under the base class's type number, because that is the key for a tool's scene.
  // CountingScene has no number of its own.
  tool->SetComponent(ToolScene::GetTypeID(), scene);
  SB::Camera* camera = core->GetCamera();
  ASSERT_NE(camera, nullptr);
  toolchain->DrawTools(camera);
  EXPECT_EQ(scene->draws, 1);
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  keyFrames->SetIsCapturingPreview(true);
  toolchain->DrawTools(camera);
  EXPECT_EQ(scene->draws, 1);
  keyFrames->SetIsCapturingPreview(false);
  // A narration playing back while key frames are captured.
  keyFrames->SetIsCapturing(true);
  // Capturing and playing hide the scenes together. Once the player is idle the capture goes on,
  // yet the next draw counts, so capturing alone does not hide them.
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  toolchain->DrawTools(camera);
  EXPECT_EQ(scene->draws, 1);
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  toolchain->DrawTools(camera);
  EXPECT_EQ(scene->draws, 2);
  keyFrames->SetIsCapturing(false);
  // A pending scene loads once when its tool is handed out.
  tool->SetIsScenePending(true);
  EXPECT_EQ(toolchain->GetToolFactory()->GetPrimaryTool(tool->GetName()), tool);
  EXPECT_EQ(toolchain->GetToolFactory()->GetPrimaryTool(tool->GetName()), tool);
  EXPECT_EQ(scene->GetLoadCount(), 1);
  EXPECT_TRUE(scene->GetLoadedForPrimary());
  EXPECT_EQ(scene->GetMaterialFactory(), core->GetMaterialFactory());
}

TEST_F(ToolchainInEngine, TheToolListNamesRestrictedToolsAndReArmsScenes) {
  Connect();
  ToolPtr counting = toolchain->GetToolFactory()->FindTool("CountingTool");
  counting->SetComponent(AlwaysRestricted::GetTypeID(),
                         std::make_shared<AlwaysRestricted>(counting.get()));
  toolchain->RefreshToolList();
  // The multivariate-data tool too: no project, so no data to plot; and the
  // multiplayer tool ("Session") while no session is connected.
  EXPECT_EQ(toolchain->GetRestrictedToolNames(),
            (std::vector<std::string>{"Counting", "Multivariate Data", "Session"}));
  // A connected session lifts the restriction on the multiplayer tool and on nothing else, so just
  // "Session" leaves the list. The entries are display names: "Counting" stands for CountingTool.
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
  toolchain->RefreshToolList();
  EXPECT_EQ(toolchain->GetRestrictedToolNames(),
            (std::vector<std::string>{"Counting", "Multivariate Data"}));
  core->GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
  // In a headset state the scenes stay prepared; on the desktop they are
  // prepared again on next use.
  EXPECT_FALSE(counting->GetIsScenePending());
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  toolchain->RefreshToolList();
  EXPECT_TRUE(counting->GetIsScenePending());
  // A change of display device re-arms both hands' instances.
  for (const char* name : {"transformTool", "CutplaneTool"})
    for (bool primary : {true, false}) {
      ToolPtr tool = toolchain->GetToolFactory()->FindTool(name, primary);
      // Cleared first for both hands, so that a flag found set below must come from
      // InvalidateToolScenes and not from the desktop refresh above.
      tool->SetIsScenePending(false);
    }
  toolchain->InvalidateToolScenes();
  for (const char* name : {"transformTool", "CutplaneTool"})
    for (bool primary : {true, false})
      EXPECT_TRUE(toolchain->GetToolFactory()->FindTool(name, primary)->GetIsScenePending());
  // The shipped list: sorted by order, never the selector.
  const std::vector<ToolListEntry> list = toolchain->GetToolFactory()->GetToolList();
  // Guards the access to list[0]. The loop starts at 1 because it compares each entry with the one
  // before it.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].name, "None");
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_LE(list[i - 1].order, list[i].order);
    EXPECT_NE(list[i].name, "ToolSelector");
  }
}

// The shipped list gives each tool whose logic fills a radial menu its
// radial component, and each tool with a menu its menu handler: a tool
// without them has no buttons on the pad and no page in the hand's menu.
TEST_F(ToolchainInEngine, TheShippedToolsHaveTheirRadialMenusAndMenuHandlers) {
  struct Row {
    const char* tool;
    int radial;  // the pad's ways: 4, 6 (the region tool's), or 0 for none
  };
  const Row rows[] = {
      {"transformTool", 4},     {"CutplaneTool", 4},         {"CountingTool", 4},
      {"MeasuringTool", 4},     {"SWCTool", 4},              {"RoiTool", 6},
      {"DecoratorTool", 4},     {"MeshSelectorTool", 4},     {"MeshCorrectorTool", 4},
      {"MultivariateDataTool", 4}, {"VoiceRecorderTool", 4}, {"MultiplayerTool", 4},
      {"LabelTool", 4},         {"KeyFrameTool", 4},         {"DroneDirectorTool", 4},
      {"RayCasterTool", 4},     {"NarratorTool", 4},         {"DrawingTool", 4},
      {"LandmarkTool", 4},      {"LineageTrackingTool", 4},  {"CoordinateTool", 0},
      {"DVIDSliceTool", 0},     {"ExerciseCreatorTool", 0},  {"AutoTrackingTool", 0},
      {"BlockSelectorTool", 0}, {"CameraTool", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    for (bool primary : {true, false}) {
      ToolPtr tool = toolchain->GetToolFactory()->FindTool(row.tool, primary);
      ASSERT_NE(tool, nullptr);
      // GetRadialMenu covers the four-way menu only. The six-way one is a separate component, so
      // RoiTool must give null here and be found by the next check. Tools with 0 must fail both.
      EXPECT_EQ(tool->GetRadialMenu() != nullptr, row.radial == 4);
      EXPECT_EQ(tool->FindComponent<HexaRadialMenuComponent>() != nullptr, row.radial == 6);
      EXPECT_NE(tool->FindComponent<ToolMenuHandler>(), nullptr);
    }
  }
}

TEST_F(ToolchainInEngine, TheRemoteTransformationToolsDrawWithTheFakeController) {
  const SB::VR::IControllerPtr fake = toolchain->GetMultiplayerFakeController();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->GetName(), "multiplayerFakeController");
  EXPECT_EQ(fake->GetIndex(), -1);
  for (bool primary : {true, false}) {
    // GetTool hands out an instance other than the one FindTool gives for the same name and hand,
    // so binding the fake controller here leaves the local user's tool alone.
    ToolPtr remote = toolchain->GetToolFactory()->GetTool("transformTool", primary);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->GetController(), fake);
    EXPECT_NE(remote, toolchain->GetToolFactory()->FindTool("transformTool", primary));
    EXPECT_FALSE(remote->GetIsScenePending());
  }
  // The fake controller is not given to every tool from GetTool: CutplaneTool has none.
  EXPECT_EQ(toolchain->GetToolFactory()->GetTool("CutplaneTool", true)->GetController(), nullptr);
}

TEST_F(ToolchainInEngine, OnTheDesktopOnlyTheShownToolMenusTick) {
  // Stands in for a real tool menu. The two stubs make the class complete, and Update adds up the
  // time it is given, so a menu that is not ticked stays at 0.
  struct Ticking : ToolMenuHandler {
    explicit Ticking(Tool* owner) : ToolMenuHandler(owner) {}
    GUIWidget* BuildMenu() override { return nullptr; }
    void OnEvent(const SB::BasicEvents::GUIAction&) override {}
    void Update(float dt) override { seconds += dt; }
    float seconds = 0.0f;
  };
  Connect();
  auto primary = std::make_shared<Ticking>(toolchain->GetCurrentTool(true).get());
  auto secondary = std::make_shared<Ticking>(toolchain->GetCurrentTool(false).get());
  // Stored under the ToolMenuHandler number, so the counting handler takes the place of the tool's
  // own menu handler.
  toolchain->GetCurrentTool(true)->SetComponent(ToolMenuHandler::GetTypeID(), primary);
  toolchain->GetCurrentTool(false)->SetComponent(ToolMenuHandler::GetTypeID(), secondary);
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  VirtualDisplay* display = core->GetVirtualDisplay();
  // View 4 shows the primary hand's menu and view 5 the secondary's. The session's name lists use
  // the same two numbers the other way round.
  display->SetViewVisible(4, true);
  display->SetViewVisible(5, false);
  toolchain->Update(0.25f);
  EXPECT_EQ(primary->seconds, 0.25f);
  EXPECT_EQ(secondary->seconds, 0.0f);
  display->SetViewVisible(4, false);
  display->SetViewVisible(5, true);
  toolchain->Update(0.5f);
  // The primary menu keeps its 0.25 while hidden: the 0.5 of this frame goes to the secondary menu
  // alone and is not made up later.
  EXPECT_EQ(primary->seconds, 0.25f);
  EXPECT_EQ(secondary->seconds, 0.5f);
}

}  // namespace

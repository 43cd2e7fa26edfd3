// The auto-tracking tool in a running engine (xvfb-run) over a three-frame
// series converted on disk: placing, resizing, moving and deleting tracking
// boxes with both hands, the frame dial with its screen against a reviewed
// picture, and the menu.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>

#include "AnnotationToolFixture.h"
#include "Core/HUD.h"
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingTool.h"
#include "VirtualDisplay/ToolPrompt.h"

namespace {

using namespace AnnotationToolRig;

// Runs the auto-tracking tool inside a real engine and checks what its logic, dial and menu do to
// the project's tracker, frames and settings. The fixture converts its own series before the base
// opens it, and replaces the menu handler's clock with this counter so that a test decides when a
// delayed start falls due. Most tests place a controller tip, run a frame so that the hover search
// sees it, press or release, and then read the tracker. Menu tests send actions straight to the
// handler instead, and run a frame before reading the widgets.
std::atomic<int64_t> g_trackingClockMs{0};
// Counts the scripted milliseconds from the clock's epoch, so a stored 4000 reads as four seconds.
// The counter is atomic because the handler may read the time on another thread while a test moves
// it.
std::chrono::steady_clock::time_point TrackingNow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_trackingClockMs.load()));
}

// Box and Mover read through the current project's tracker at each call, so they stay usable after
// ReopenProject has replaced the project.
class AutoTrackingToolInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "AutoTracking"; }
  std::string Document() const override {
    // SetUp asserts that two tools were read, hence the second entry. The lambda must capture
    // nothing, because ToolsDocument takes a plain function pointer.
    return ToolsDocument({"BlockSelector", "AutoTracking"}, [](const std::string& tool) {
      return std::string(tool == "AutoTracking" ? "AutoTrackingToolScene" : "DefaultToolScene");
    });
  }
  const char* ProjectName() const override { return "series"; }
  void Settings() override {
    // SetUp calls Settings before OpenProject, which converts a project only if its folder does
    // not exist yet. Making the folder here, under the same ProjectName, is what gives the tests
    // three frames instead of the base's single one.
    RoiTest::MakeNativeProject(dir.Path(), ProjectName(), 1, glm::ivec3(16), 3);
    // A known start for every test, since the lambda test writes the same variable.
    ConfigManager::SetFloatVariable("AutoTrackerLambdaTTA", 1.0f);
    g_trackingClockMs = 0;
    AutoTrackingToolMenuHandler::SetClock(TrackingNow);
    // The clock is scripted but the polling takes real time; a short interval lets the loops below
    // notice a moved clock within a few milliseconds.
    AutoTrackingToolMenuHandler::SetClockPollInterval(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // A test that stops early can leave a delayed start pending. Moving the clock on by a minute
    // puts it past its five seconds, and the loop then gives it up to 400 rounds of 5 ms, about
    // two seconds, to finish while the engine still exists.
    g_trackingClockMs += 60000;
    for (int i = 0; i < 400 && AutoTrackingToolMenuHandler::GetTrackingPending(); ++i) {
      // SetUp may have skipped without a display or window, and then there is no driver and no
      // engine to update.
      if (driver) TaskManager::GetInstance()->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ToolsInEngine::TearDown();
    // Restored last, so that whatever still polls during the base's teardown keeps reading the
    // scripted time.
    AutoTrackingToolMenuHandler::SetClock(nullptr);
  }

  AutoTrackingToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<AutoTrackingToolLogic>();
  }
  AutoTrackingToolScene* Scene(bool primary = true) const {
    return dynamic_cast<AutoTrackingToolScene*>(HandTool(primary)->FindComponent<ToolScene>());
  }
  AutoTrackingToolMenuHandler* Menu(bool primary = true) const {
    auto* menu = dynamic_cast<AutoTrackingToolMenuHandler*>(
        HandTool(primary)->FindComponent<ToolMenuHandler>());
    // Builds the menu on first use, so tests can look up its widgets without opening it in the
    // engine.
    if (menu && !menu->m_menu) menu->BuildMenu();
    return menu;
  }
  AutoTracker& Tracker() const { return *project->GetAutoTracker(); }
  glm::vec3 Centre() const {
    const auto [lo, hi] = Transform().GetBoundingBox();
    return 0.5f * (lo + hi);
  }
  // The box of the only id, or of `id`.
  const AutoTracker::BoundingBox& Box(int id = 0) const {
    // An unknown id throws and so fails the test. The result refers to a box that later frames
    // change, so tests copy the corners they want to compare with.
    return Tracker().GetBoundingBoxes().at(id);
  }
  // A mover sits at the middle of a box edge; its index selects the pair of corners that edge
  // joins.
  glm::vec3 Mover(int id, int mover) const {
    const auto& [c0, c1] = AutoTrackerEdgeCorners().at(mover);
    return 0.5f * (Box(id).corners[c0]->m_position + Box(id).corners[c1]->m_position);
  }
  // A small box around p by the tracker itself.
  int AddSmallBox(const glm::vec3& p) {
    const auto [lo, hi] = Transform().GetBoundingBox();
    // A tenth of the project's extent to each side, so the box spans a fifth of it along each
    // axis.
    const glm::vec3 h = 0.1f * (hi - lo);
    return Tracker().AddBoundingBox(p - h, p + h);
  }
  // Places the dial on the middle of an item and runs one frame.
  void DialTo(int item) {
    // The dial has eight items of an eighth turn each. The half keeps the angle away from the
    // borders between items: item 0 gives about 0.39 rad and item 7 about 5.89 rad.
    Scene()->GetDial().position = (item + 0.5f) * 6.28318531f / 8.0f;
    Frame();
  }
};

// ---------------------------------------------------------------- boxes

TEST_F(AutoTrackingToolInEngine, TriggerInSpaceAddsABoxWhoseEdgeIsFivePercentOfTheStackDiagonal) {
  ASSERT_FALSE(Logic()->IsRestricted());
  const glm::vec3 p = Centre();
  PlaceTipAt(right, p);
  Frame();
  EXPECT_TRUE(Press(right, kTrigger));
  Release(right, kTrigger);
  ASSERT_EQ(Tracker().GetBoundingBoxes().size(), 1u);
  // Half the edge, as the box reaches this far to both sides of the tip: 2.5 % each way makes the
  // 5 % edge. The expected corners are cut to the project's bounds.
  const float e = 0.025f * glm::length(project->GetStackSize());
  const auto [lo, hi] = Transform().GetBoundingBox();
  const glm::vec3 expectedLo = glm::max(p - glm::vec3(e), lo);
  const glm::vec3 expectedHi = glm::min(p + glm::vec3(e), hi);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(Box().min[a], expectedLo[a], 1e-4f) << a;
    EXPECT_NEAR(Box().max[a], expectedHi[a], 1e-4f) << a;
  }
  // Adding a box is no grab: no pulse.
  EXPECT_TRUE(right->pulses.empty());
}

TEST_F(AutoTrackingToolInEngine, CornerResizesMoverMovesAndOnlyAGrabPulses) {
  const int id = AddSmallBox(Centre());
  ASSERT_EQ(id, 0);
  const glm::vec3 corner = Box().max;
  // Resizing by the corner of the maximum.
  PlaceTipAt(right, corner);
  Frame();
  // The frame just run found the corner: the pair is the box id and the corner index, and 7 is the
  // corner of the maximum.
  ASSERT_EQ(Tracker().GetGrabbedCorner(true), AutoTracker::Grab(0, 7));
  Press(right, kTrigger);
  EXPECT_TRUE(Logic()->IsResizing());
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_EQ(right->pulses[0], std::make_pair(2.0f, 0));
  // A twentieth of the box's edge, a hundredth of the project's extent, so the dragged corner
  // moves from 0.6 to 0.61 of it and stays well inside.
  const glm::vec3 d = 0.05f * (Box().max - Box().min);
  PlaceTipAt(right, corner + d);
  Frame();
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(Box().max[a], (corner + d)[a], 1e-3f) << a;
  // Pressing the grip while resizing starts no delete mode.
  Press(right, kGrip);
  EXPECT_FALSE(Logic()->IsDeleteMode());
  Release(right, kGrip);
  Release(right, kTrigger);
  EXPECT_FALSE(Logic()->IsResizing());
  // Moving by a mover.
  const glm::vec3 minBefore = Box().min;
  // Taken after the resize, because moving the corner has also shifted the middles of the edges
  // next to it.
  const glm::vec3 mover = Mover(0, 0);
  PlaceTipAt(right, mover);
  Frame();
  ASSERT_EQ(Tracker().GetGrabbedMover(true).first, 0);
  // No corner is in reach as well, so the press that follows must start a move and not a resize.
  ASSERT_EQ(Tracker().GetGrabbedCorner(true).first, -1);
  Press(right, kTrigger);
  EXPECT_TRUE(Logic()->IsMoving());
  EXPECT_EQ(right->pulses.size(), 2u);
  const glm::vec3 shift = 0.5f * d;
  PlaceTipAt(right, mover + shift);
  Frame();
  Release(right, kTrigger);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(Box().min[a], (minBefore + shift)[a], 1e-3f) << a;
  // The released box is stored and read back after reopening.
  Tracker().Update(nullptr);
  // Copied, because reopening discards the project and the tracker these boxes belong to. Reading
  // Box() afterwards also requires the stored box to come back with id 0.
  const glm::vec3 savedMin = Box().min, savedMax = Box().max;
  ReopenProject();
  ASSERT_EQ(Tracker().GetBoundingBoxes().size(), 1u);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(Box().min[a], savedMin[a], 1e-3f) << a;
    EXPECT_NEAR(Box().max[a], savedMax[a], 1e-3f) << a;
  }
}

TEST_F(AutoTrackingToolInEngine, GripAndTriggerDeleteTheHoveredBoxTheCornerWinning) {
  const glm::vec3 c = Centre();
  const auto [lo, hi] = Transform().GetBoundingBox();
  // Puts the centres at 0.2 and 0.8 of the project's extent; with a tenth to each side the boxes
  // cover 0.1 to 0.3 and 0.7 to 0.9, so they neither touch nor leave the project.
  const glm::vec3 q = 0.3f * (hi - lo);
  const int a = AddSmallBox(c - q);
  const int b = AddSmallBox(c + q);
  ASSERT_EQ(Tracker().GetBoundingBoxes().size(), 2u);
  // On a corner of a: deleted.
  PlaceTipAt(right, Box(a).min);
  Frame();
  Press(right, kGrip);
  EXPECT_TRUE(Logic()->IsDeleteMode());
  Frame();
  EXPECT_TRUE(Press(right, kTrigger));
  Release(right, kTrigger);
  EXPECT_EQ(Tracker().GetBoundingBoxes().count(a), 0u);
  EXPECT_EQ(Tracker().GetBoundingBoxes().count(b), 1u);
  Release(right, kGrip);
  // With the hand on a corner of one box and a mover of another, the
  // corner's box goes.
  const int d = AddSmallBox(c - q);
  Press(right, kGrip);
  // The two grabs are set directly, and no frame runs before the press, since its hover search
  // would replace them with what the tip really touches.
  Tracker().SetGrabbedCorner(b, 3, true);
  Tracker().SetGrabbedMover(d, 5, true);
  Press(right, kTrigger);
  Release(right, kTrigger);
  Release(right, kGrip);
  EXPECT_EQ(Tracker().GetBoundingBoxes().count(b), 0u);
  EXPECT_EQ(Tracker().GetBoundingBoxes().count(d), 1u);
  // Neither deletion counts as a grab, so the controller has not pulsed.
  EXPECT_TRUE(right->pulses.empty());
}

TEST_F(AutoTrackingToolInEngine, OneHandResizingBlocksTheOtherHandsTriggerAndHover) {
  const glm::vec3 c = Centre();
  const auto [lo, hi] = Transform().GetBoundingBox();
  const glm::vec3 q = 0.3f * (hi - lo);
  AddSmallBox(c - q);
  const int other = AddSmallBox(c + q);
  PlaceTipAt(right, Box(0).max);
  Frame();
  // Held until the end of the left hand's checks; the block lasts as long as this resize.
  Press(right, kTrigger);
  ASSERT_TRUE(Logic(true)->IsResizing());
  // The left hand on the other box's corner neither hovers nor grabs, and
  // its trigger in space adds nothing.
  PlaceTipAt(left, Box(other).min);
  Frame();
  EXPECT_EQ(Tracker().GetGrabbedCorner(false), AutoTracker::Grab(-1, -1));
  EXPECT_EQ(Logic(false)->GetHoveredObject(), nullptr);
  // The press is still reported as handled although it changes nothing.
  EXPECT_TRUE(Press(left, kTrigger));
  Release(left, kTrigger);
  EXPECT_FALSE(Logic(false)->IsResizing());
  EXPECT_EQ(Tracker().GetBoundingBoxes().size(), 2u);
  EXPECT_TRUE(left->pulses.empty());
  Release(right, kTrigger);
  // Free again: the left hand hovers the corner.
  Frame();
  EXPECT_EQ(Tracker().GetGrabbedCorner(false).first, other);
}

TEST_F(AutoTrackingToolInEngine, ASingleFrameProjectRestrictsTheTool) {
  RoiTest::MakeNativeProject(dir.Path(), "single", 1, glm::ivec3(16), 1);
  // OpenProject would open the series again, so its steps are repeated for the other folder. The
  // old project is detached and its tasks are awaited before the new one is made.
  core->SetProject(nullptr);
  TaskManager::GetInstance()->WaitForAll();
  project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "single").string().c_str(), false));
  core->SetProject(project);
  EXPECT_TRUE(Logic()->IsRestricted());
  CloseProject();
  // With no project the tool is not restricted, yet it leaves the trigger unhandled.
  EXPECT_FALSE(Logic()->IsRestricted());
  EXPECT_FALSE(Logic()->OnButtonPress(right, left, kTrigger));
}

// ---------------------------------------------------------------- frame dial

TEST_F(AutoTrackingToolInEngine, TheDialStepsFramesAndTheScreenShowsTheFrame) {
  // Turning to a higher item goes one frame back and to a lower one goes one frame forward, taking
  // the shorter way round: 0 to 7 is one item down, not seven up. The frame stops at both ends of
  // the series.
  ASSERT_EQ(project->GetFrameCount(), 3);
  project->LoadFrame(0, true);
  ASSERT_EQ(project->GetCurrentFrameId(), 0);
  ASSERT_EQ(Scene()->GetLastItem(), 0);
  DialTo(7);  // 0 -> 7: forward
  EXPECT_EQ(project->GetCurrentFrameId(), 1);
  DialTo(0);  // 7 -> 0: back
  EXPECT_EQ(project->GetCurrentFrameId(), 0);
  DialTo(1);  // back from frame 0: stays
  EXPECT_EQ(project->GetCurrentFrameId(), 0);
  // Frame index 0 is current here; the picture's name counts from one.
  ExpectScreen(ReadScreen(Scene()->GetLabelBuffer(), 150, 75), "auto_tracking_frame_1");
  DialTo(0);  // forward
  DialTo(7);  // forward
  EXPECT_EQ(project->GetCurrentFrameId(), 2);
  // From 7 to 3 is exactly half a turn, which counts as forward; taken as back it would have given
  // frame 1.
  DialTo(3);  // forward past the last frame: stays
  EXPECT_EQ(project->GetCurrentFrameId(), 2);
  DialTo(5);  // 3 -> 5 in one update: one frame back
  EXPECT_EQ(project->GetCurrentFrameId(), 1);
  // The dial has not left its item, so a further update makes no step.
  DialTo(5);
  EXPECT_EQ(project->GetCurrentFrameId(), 1);
}

// ---------------------------------------------------------------- menu

TEST_F(AutoTrackingToolInEngine, LambdaIsStoredAsSentAndShownClamped) {
  GUIWidget* root = Menu()->m_menu;
  ASSERT_NE(root, nullptr);
  Menu()->OnEvent(Action("set_lambda_tta", "", false, 1.5f));
  EXPECT_EQ(ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA"), 1.5f);
  // The event raises both refresh flags; the next frame brings the widgets up to date and clears
  // the first flag.
  EXPECT_EQ(Tracker().GetMenuRefreshFlags(), std::make_pair(true, true));
  Frame();
  EXPECT_EQ(dynamic_cast<Slider*>(root->FindChild("lambda_tta_slider"))->GetValue(), 1.0f);
  EXPECT_EQ(dynamic_cast<Label*>(root->FindChild("lambda_tta_value"))->GetText(), "1.00");
  EXPECT_EQ(Tracker().GetMenuRefreshFlags().first, false);
  // Not a number cannot be clamped into the range, so 0.1 is stored in its place, unlike 1.5,
  // which was stored as sent.
  Menu()->OnEvent(Action("set_lambda_tta", "", false, std::nanf("")));
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA"), 0.1f);
  Frame();
  EXPECT_EQ(dynamic_cast<Label*>(root->FindChild("lambda_tta_value"))->GetText(), "0.10");
  // One channel: "Ch. 1" only, and a channel beyond it goes back to 0.
  Menu()->OnEvent(Action("select_inference_channel", "3"));
  // Raised by hand so that the next frame refreshes the menu, which is when the channel is checked
  // against the project's.
  Tracker().SetMenuRefreshFlags({true, true});
  Frame();
  EXPECT_EQ(Menu()->GetInferenceChannel(), 0);
  auto* radio = dynamic_cast<RadioButton*>(root->FindChild("inference_channels_radio_button"));
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->GetSelectedIndex(), 0);
}

TEST_F(AutoTrackingToolInEngine, DeletingAllBoxesAsksFirstAndCancelChangesNothing) {
  AddSmallBox(Centre());
  Menu()->OnEvent(Action("delete_all_boxes"));
  ToolPrompt* prompt = core->GetConfirmationPrompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->GetTitle(), "Delete Boxes?");
  EXPECT_EQ(prompt->GetText(), "Are you sure you want to delete all Auto Track bounding boxes?");
  // Option 1 cancels and option 2 confirms.
  ChoosePromptOption(1);
  EXPECT_EQ(Tracker().GetBoundingBoxes().size(), 1u);
  Menu()->OnEvent(Action("delete_all_boxes"));
  ChoosePromptOption(2);
  EXPECT_TRUE(Tracker().GetBoundingBoxes().empty());
  // Without a project nothing is asked.
  CloseProject();
  prompt->SetTitleAndText("", "");
  Menu()->OnEvent(Action("delete_all_tracks"));
  EXPECT_EQ(prompt->GetTitle(), "");
}

// The build has no tracking model: after its run the window says the boxes
// were not tracked.
TEST_F(AutoTrackingToolInEngine, StartTrackerSaysInTheWindowThatTrackingIsNotAvailable) {
  AddSmallBox(Centre());
  // Without a headset the tracker runs within the event itself, so the message can be read right
  // after it.
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  testing::internal::CaptureStdout();
  Menu()->OnEvent(Action("start_tracker"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(core->GetHUD()->GetMessageText(),
            "Auto tracking is not available in this build: no tracking model is installed, so "
            "the boxes were not tracked.");
}

TEST_F(AutoTrackingToolInEngine, StartTrackerRunsTheTrackerOnceThroughTheConsole) {
  // With a single box each run prints "box 1/1" once, so counting that line counts the runs.
  AddSmallBox(Centre());
  // On the desktop: at once.
  core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  testing::internal::CaptureStdout();
  Menu()->OnEvent(Action("start_tracker"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The Auto Tracker is now working to track the bounding boxes."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Starting tracking of box 1/1"), std::string::npos) << out;
  // In a headset: after five seconds, once however often it is pressed.
  core->GetVRSelector()->SetState(3, std::make_shared<ScriptedVR>());
  // The scripted clock still stands at 0, which makes the start due at 5000.
  Menu()->OnEvent(Action("start_tracker"));
  EXPECT_EQ(core->GetHUD()->GetMessageText(),
            "Auto Tracking will begin shortly, turning VR off.\nPlease remove the VR headset.");
  Menu()->OnEvent(Action("start_tracker"));
  // Capturing begins afresh here, so the desktop run's output is not counted.
  testing::internal::CaptureStdout();
  // One second short of the delay. The rounds below take at least 100 ms of real time, plenty of
  // polls for a start that came too early to show itself.
  g_trackingClockMs = 4000;
  for (int i = 0; i < 50; ++i) {
    TaskManager::GetInstance()->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(AutoTrackingToolMenuHandler::GetTrackingPending());
  g_trackingClockMs = 5000;
  for (int i = 0; i < 400 && AutoTrackingToolMenuHandler::GetTrackingPending(); ++i) {
    TaskManager::GetInstance()->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out = testing::internal::GetCapturedStdout();
  size_t runs = 0;
  // Searching on from one past each match finds every run; a second press that had queued its own
  // start would give 2.
  for (size_t at = out.find("Starting tracking of box 1/1"); at != std::string::npos;
       at = out.find("Starting tracking of box 1/1", at + 1))
    ++runs;
  EXPECT_EQ(runs, 1u) << out;
  EXPECT_FALSE(AutoTrackingToolMenuHandler::GetTrackingPending());
}

}  // namespace

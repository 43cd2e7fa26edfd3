// The lineage tracking and drawing tools in a running engine (Xvfb): the
// real tool chain with scripted controllers, a 10-frame 32^3 volume project
// opened from disk with its LevelDB store, the project's real lineage graph
// and drawing manager, injected frame times and the core's session client.
// Lineage: the state machine (place, link, step, hold, move, recolour,
// erase, confirm), links only forward in time, the frame dial, the screen
// against reviewed pictures, the menu's settings and the two hands' menus.
// Drawing: node sampling, width dial, stereo halving, erasing exactly the
// touched strokes, undo and redo, the session's nodes and radial labels, the
// menu's radio groups, and the strokes being drawn in a recording
// narration's seek index.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/SessionTestSupport.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "StateSync/StateProcessors.h"
#include "Toolchain/Components/DrawingTool/DrawingTool.h"
#include "Toolchain/Toolchain.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "VirtualDisplay/ToolPrompt.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;

std::string LineageDrawingScene(const std::string& tool) {
  return tool == "LineageTracking" ? "LineageTrackingToolScene" : "DefaultToolScene";
}

class LineageDrawingInEngine : public AnnotationToolRig::ToolsInEngine {
 public:
  std::string Document() const override {
    return AnnotationToolRig::ToolsDocument({"LineageTracking", "Drawing"}, LineageDrawingScene);
  }
  const char* ProjectName() const override { return "series"; }
  // The project shows its first frame, as after opening it from the menu.
  void SetUp() override {
    AnnotationToolRig::ToolsInEngine::SetUp();
    if (project) project->LoadFirstFrame();
  }
  void Settings() override {
    // Ten frames: made before the fixture opens the project.
    RoiTest::MakeNativeProject(dir.Path(), ProjectName(), 1, glm::ivec3(32), 10, glm::vec3(1.0f));
    ConfigManager::SetBoolVariable("eraseEntireOnionSeries", false);
    ConfigManager::SetBoolVariable("showOnionTrails", false);
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
  }
  // Circles the finger on the pad by `radians` in 0.1 rad steps (positive:
  // counter-clockwise), one frame each.
  void Circle(const TestControllerPtr& hand, float radians) {
    const float step = radians > 0 ? 0.1f : -0.1f;
    float angle = 0.0f;
    Touch(hand, glm::vec2(0.9f, 0.0f));
    for (int i = 0; i < static_cast<int>(std::fabs(radians) / 0.1f); ++i) {
      angle += step;
      hand->axes[0] = 0.9f * glm::vec2(std::cos(angle), std::sin(angle));
      Frame();
    }
    Untouch(hand);
  }
};

// ---------------------------------------------------------------- lineage

class LineageToolInEngine : public LineageDrawingInEngine {
 public:
  const char* ToolName() const override { return "LineageTracking"; }
  LineageTrackingToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<LineageTrackingToolLogic>();
  }
  LineageTrackingToolScene* Scene(bool primary = true) const {
    return dynamic_cast<LineageTrackingToolScene*>(HandTool(primary)->GetScene());
  }
  LineageTrackingToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<LineageTrackingToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  LineageTrackingManager& Manager() const { return *project->GetLineageTrackingManager(); }
  const LineageTrackingManager::TrackingGraph& Graph() const {
    return Manager().GetTrackingGraph();
  }
  // A frame as the application runs it: the project's lineage graph keeps
  // its handles for the shown frame, then the tools update.
  void LineageFrame(float dt = 1.0f / 90.0f) {
    Manager().Update(project, core->GetGeometryRenderer(), nullptr);
    Frame(dt);
  }
  void LineageClickAt(const TestControllerPtr& hand, const glm::vec3& p) {
    PlaceTipAt(hand, p);
    LineageFrame();
    Press(hand, kTrigger);
    Release(hand, kTrigger);
    LineageFrame();
  }
  int CurrentFrame() const { return project->GetCurrentFrameId(); }
  bool Linked(int64_t parent, int64_t child) const {
    return Graph().links.count(LineageTrackingManager::TrackingLink{parent, child}) > 0;
  }
  // Places a three-point track on frames 0, 1 and 2 by clicking; answers
  // the ids in order. The tool is then linking on frame 3.
  std::vector<int64_t> PlaceTrack(const glm::vec3& start) {
    std::vector<int64_t> ids;
    for (int k = 0; k < 3; ++k) {
      LineageClickAt(right, start + glm::vec3(4.0f * float(k), 0.0f, 0.0f));
      ids.push_back(Logic()->GetCurrentPointId());
    }
    return ids;
  }
  GUIWidget* MenuRoot(bool primary = true) const {
    LineageTrackingToolMenuHandler* menu = Menu(primary);
    if (!menu->m_menu) menu->BuildMenu();
    return menu->m_menu;
  }
  bool Checked(const char* widget, bool primary = true) const {
    auto* box = dynamic_cast<Button*>(MenuRoot(primary)->FindChild(widget));
    return box && box->GetChecked();
  }
  const glm::vec3 o{10.0f, 12.0f, 14.0f};
};

TEST_F(LineageToolInEngine, PlacingThenLinkingGrowsATrackFrameByFrame) {
  ASSERT_EQ(project->GetFrameCount(), 10);
  ASSERT_EQ(CurrentFrame(), 0);
  EXPECT_EQ(Logic()->GetState(), LTS_SELECT);
  const size_t pulses = right->pulses.size();
  // A press on empty space places a point that follows the tip until the
  // release, then the tool links from it one frame later.
  PlaceTipAt(right, o);
  LineageFrame();
  Press(right, kTrigger);
  EXPECT_EQ(Logic()->GetState(), LTS_PLACE);
  const int64_t first = Logic()->GetCurrentPointId();
  ASSERT_GE(first, 0);
  PlaceTipAt(right, o + glm::vec3(0.5f, 0.0f, 0.0f));  // the point follows
  LineageFrame();
  Release(right, kTrigger);
  EXPECT_EQ(Logic()->GetState(), LTS_LINK);
  EXPECT_EQ(CurrentFrame(), 1);
  EXPECT_EQ(Manager().GetFrameFromID(first), 0);
  EXPECT_LT(glm::length(Manager().GetPositionFromID(first) - (o + glm::vec3(0.5f, 0, 0))), 1e-3f);
  EXPECT_GT(right->pulses.size(), pulses);
  // The next press on empty space adds a linked point on frame 1 in the
  // track's colour.
  LineageFrame();
  LineageClickAt(right, o + glm::vec3(4.0f, 0.0f, 0.0f));
  const int64_t second = Logic()->GetCurrentPointId();
  EXPECT_NE(second, first);
  EXPECT_EQ(Manager().GetFrameFromID(second), 1);
  EXPECT_TRUE(Linked(first, second));
  EXPECT_EQ(Manager().GetTrackFromPoint(second), Manager().GetTrackFromPoint(first));
  EXPECT_EQ(Manager().GetColorFromID(second), Manager().GetColorFromID(first));
  EXPECT_EQ(CurrentFrame(), 2);
  EXPECT_EQ(Graph().points.size(), 2u);
  // The stored graph holds both points and the link.
  ReopenProject();
  EXPECT_EQ(Graph().points.size(), 2u);
  EXPECT_TRUE(Linked(first, second));
}

TEST_F(LineageToolInEngine, APressedPointIsSelectedWithinTheHoldTimeAndMovedPastIt) {
  const int64_t id = Manager().InsertPoint(o, 0, GetLineageColorValue(2), true);
  struct Row {
    float held;
    LineageToolState during, after;
  };
  for (const Row& row : {Row{0.4f, LTS_SELECT, LTS_LINK}, Row{0.6f, LTS_MOVE, LTS_SELECT}}) {
    SCOPED_TRACE(row.held);
    project->LoadFrame(0, true);
    Logic()->SetState(LTS_SELECT);
    ASSERT_EQ(Logic()->GetState(), LTS_SELECT);
    const glm::vec3 before = Manager().GetPositionFromID(id);
    PlaceTipAt(right, before);
    LineageFrame();
    ASSERT_TRUE(Logic()->GetHoveredObject());
    Press(right, kTrigger);
    for (int i = 0; i < int(row.held / 0.1f + 0.5f); ++i) LineageFrame(0.1f);
    EXPECT_EQ(Logic()->GetState(), row.during);
    PlaceTipAt(right, before + glm::vec3(0.0f, 0.002f, 0.0f));
    LineageFrame(0.001f);
    Release(right, kTrigger);
    EXPECT_EQ(Logic()->GetState(), row.after);
    if (row.after == LTS_LINK) {
      // Selected for linking: it is the current point and the tool stepped
      // on from its frame; the point did not move.
      EXPECT_EQ(Logic()->GetCurrentPointId(), id);
      EXPECT_EQ(CurrentFrame(), 1);
      EXPECT_EQ(Manager().GetPositionFromID(id), before);
    } else {
      EXPECT_EQ(CurrentFrame(), 0);
      EXPECT_LT(
          glm::length(Manager().GetPositionFromID(id) - (before + glm::vec3(0.0f, 0.002f, 0.0f))),
          1e-3f);
    }
  }
}

TEST_F(LineageToolInEngine, LinksOnlyGoForwardInTime) {
  const int64_t earlier = Manager().InsertPoint(o + glm::vec3(4, 0, 0), 1, glm::ivec3(0), true);
  project->LoadFrame(3, true);
  LineageClickAt(right, o);  // a point on frame 3; the tool links on frame 4
  const int64_t later = Logic()->GetCurrentPointId();
  ASSERT_EQ(Manager().GetFrameFromID(later), 3);
  ASSERT_EQ(Logic()->GetState(), LTS_LINK);
  const size_t links = Graph().links.size();
  // Pressing the point of frame 1 links nothing and says why; it becomes
  // the current point all the same.
  PlaceTipAt(right, o + glm::vec3(4, 0, 0));
  LineageFrame();
  ASSERT_TRUE(Logic()->GetHoveredObject());
  Press(right, kTrigger);
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "Links can only be placed forward in time.");
  EXPECT_EQ(Graph().links.size(), links);
  EXPECT_FALSE(Linked(later, earlier));
  EXPECT_FALSE(Linked(earlier, later));
  EXPECT_EQ(Logic()->GetCurrentPointId(), earlier);
  Release(right, kTrigger);
  // Linking from frame 1 to the point of frame 3 goes forward: linked.
  Logic()->SetState(LTS_SELECT);
  project->LoadFrame(1, true);
  PlaceTipAt(right, o + glm::vec3(4, 0, 0));
  LineageFrame();
  Press(right, kTrigger);
  Release(right, kTrigger);
  ASSERT_EQ(Logic()->GetState(), LTS_LINK);
  ASSERT_EQ(Logic()->GetCurrentPointId(), earlier);
  project->LoadFrame(4, true);
  PlaceTipAt(right, o);
  LineageFrame();
  ASSERT_TRUE(Logic()->GetHoveredObject());
  Press(right, kTrigger);
  EXPECT_TRUE(Linked(earlier, later));
  Release(right, kTrigger);
}

TEST_F(LineageToolInEngine, LinkingSkipsTheCurrentPointAndEmptySpaceOnItsOwnFrame) {
  // Stepping back onto the current point's frame returns to selecting.
  LineageClickAt(right, o);
  ASSERT_EQ(CurrentFrame(), 1);
  ASSERT_EQ(Logic()->GetState(), LTS_LINK);
  project->LoadFrame(0, true);
  LineageFrame();
  EXPECT_EQ(Logic()->GetState(), LTS_SELECT);
  // On the last frame the step forward stays: linking on the point's own
  // frame, where empty space places nothing and the point itself is never
  // hovered.
  project->LoadFrame(9, true);
  LineageClickAt(right, o + glm::vec3(0, 8, 0));
  const int64_t id = Logic()->GetCurrentPointId();
  ASSERT_EQ(Manager().GetFrameFromID(id), 9);
  ASSERT_EQ(CurrentFrame(), 9);
  ASSERT_EQ(Logic()->GetState(), LTS_LINK);
  PlaceTipAt(right, o + glm::vec3(0, 8, 0));
  LineageFrame();
  EXPECT_FALSE(Logic()->GetHoveredObject());
  const size_t points = Graph().points.size();
  PlaceTipAt(right, o + glm::vec3(8, 8, 0));
  LineageFrame();
  Press(right, kTrigger);
  EXPECT_EQ(Logic()->GetState(), LTS_LINK);
  EXPECT_EQ(Graph().points.size(), points);
  Release(right, kTrigger);
}

TEST_F(LineageToolInEngine, TheErasePromptFollowsTheSettingAndCancelKeepsEverything) {
  ToolPrompt* prompt = core->GetConfirmationPrompt();
  ASSERT_NE(prompt, nullptr);
  struct Row {
    const char* what;
    bool whole;
    int option;  // 0: no prompt
    size_t left;
  };
  for (const Row& row : {Row{"cancel", true, 1, 3}, Row{"delete the track", true, 2, 0},
                         Row{"only the point", false, 0, 2}}) {
    SCOPED_TRACE(row.what);
    Manager().DeleteAllTracks();
    Logic()->SetState(LTS_SELECT);
    project->LoadFrame(0, true);
    ConfigManager::SetBoolVariable("eraseEntireOnionSeries", row.whole);
    const std::vector<int64_t> ids = PlaceTrack(o);
    ASSERT_EQ(Graph().points.size(), 3u);
    // Another track that must survive any erase.
    const int64_t other = Manager().InsertPoint(o + glm::vec3(0, 10, 0), 0, glm::ivec3(0), true);
    Press(right, kGrip);
    LineageFrame();
    EXPECT_EQ(Logic()->GetState(), LTS_ERASE);
    PlaceTipAt(right, Manager().GetPositionFromID(ids[2]));
    LineageFrame();
    ASSERT_TRUE(Logic()->GetHoveredObject());
    ASSERT_EQ(Manager().GetHighlightedPoint(true), ids[2]);
    Press(right, kTrigger);
    if (row.option) {
      EXPECT_EQ(Logic()->GetState(), LTS_CONFIRM_ERASE);
      EXPECT_TRUE(prompt->IsShown());
      EXPECT_EQ(prompt->GetTitle(), "Delete Track?");
      EXPECT_EQ(prompt->GetText(), "Are you sure you want to delete the highlighted track?");
      // The grip's release does not leave the question.
      Release(right, kGrip);
      LineageFrame();
      EXPECT_EQ(Logic()->GetState(), LTS_CONFIRM_ERASE);
      ChoosePromptOption(row.option);
      EXPECT_EQ(Logic()->GetState(), LTS_SELECT);
      Release(right, kTrigger);
    } else {
      EXPECT_FALSE(prompt->IsShown());
      Release(right, kTrigger);
      Release(right, kGrip);
    }
    EXPECT_EQ(Graph().points.size(), row.left + 1) << row.what;
    EXPECT_EQ(Graph().points.count(other), 1u);
    if (row.left == 2) {
      EXPECT_EQ(Graph().points.count(ids[2]), 0u);
    }
  }
}

TEST_F(LineageToolInEngine, ATrackDeletedElsewhereWhileTheQuestionIsOpenIsNotDeletedTwice) {
  ConfigManager::SetBoolVariable("eraseEntireOnionSeries", true);
  const std::vector<int64_t> ids = PlaceTrack(o);
  const int64_t other = Manager().InsertPoint(o + glm::vec3(0, 10, 0), 0, glm::ivec3(0), true);
  Press(right, kGrip);
  LineageFrame();
  PlaceTipAt(right, Manager().GetPositionFromID(ids[2]));
  LineageFrame();
  Press(right, kTrigger);
  ASSERT_EQ(Logic()->GetState(), LTS_CONFIRM_ERASE);
  // The other hand (or a session) removes the track meanwhile.
  Manager().DeleteTrack(Manager().GetTrackFromPoint(ids[2]));
  ChoosePromptOption(2);
  EXPECT_EQ(Logic()->GetState(), LTS_SELECT);
  EXPECT_EQ(Graph().points.size(), 1u);
  EXPECT_EQ(Graph().points.count(other), 1u);
  Release(right, kTrigger);
  Release(right, kGrip);
}

TEST_F(LineageToolInEngine, ACurrentPointDeletedElsewhereEndsTheLinkWithoutALinkToNothing) {
  LineageClickAt(right, o);
  const int64_t id = Logic()->GetCurrentPointId();
  ASSERT_EQ(Logic()->GetState(), LTS_LINK);
  // The other hand (or a session) deletes the point being linked from.
  Manager().DeletePoint(id);
  PlaceTipAt(right, o + glm::vec3(4, 0, 0));
  Press(right, kTrigger);
  Release(right, kTrigger);
  LineageFrame();
  EXPECT_EQ(Logic()->GetState(), LTS_SELECT);
  EXPECT_TRUE(Graph().points.empty());
  EXPECT_TRUE(Graph().links.empty());
}

TEST_F(LineageToolInEngine, TheDeleteAnswerOutlivingTheToolStillDeletesTheTrack) {
  ConfigManager::SetBoolVariable("eraseEntireOnionSeries", true);
  const std::vector<int64_t> ids = PlaceTrack(o);
  Press(right, kGrip);
  LineageFrame();
  PlaceTipAt(right, Manager().GetPositionFromID(ids[2]));
  LineageFrame();
  Press(right, kTrigger);
  ASSERT_EQ(Logic()->GetState(), LTS_CONFIRM_ERASE);
  // The tool chain is rebuilt (new devices) before the answer comes.
  toolchain.reset();
  ChoosePromptOption(2);
  EXPECT_TRUE(Graph().points.empty());
}

TEST_F(LineageToolInEngine, RecolouringChangesOnlyTheChosenTrack) {
  const std::vector<int64_t> ids = PlaceTrack(o);
  const int64_t other =
      Manager().InsertPoint(o + glm::vec3(0, 10, 0), 3, GetLineageColorValue(4), true);
  const glm::ivec3 before = Manager().GetColorFromID(ids[0]);
  // The radial menu's left button switches to recolouring.
  Logic()->OnButtonPress(right, left, kTouchpad);
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Color Existing Tracks");
  Logic()->SelectRadial(2);
  ASSERT_EQ(Logic()->GetState(), LTS_COLOR);
  Scene()->SetColorIndex(5);
  PlaceTipAt(right, Manager().GetPositionFromID(ids[2]));
  LineageFrame();
  ASSERT_TRUE(Logic()->GetHoveredObject());
  Press(right, kTrigger);
  Release(right, kTrigger);
  for (int64_t id : ids) EXPECT_EQ(Manager().GetColorFromID(id), GetLineageColorValue(5));
  EXPECT_NE(before, GetLineageColorValue(5));
  EXPECT_EQ(Manager().GetColorFromID(other), GetLineageColorValue(4));
  Logic()->OnButtonPress(right, left, kTouchpad);
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Place Tracks");
  EXPECT_EQ(Logic()->GetRadialIcons()[2], "new.pvr");
}

TEST_F(LineageToolInEngine, TheFirstPressWhileHiddenShowsThePointsAndTheRadialFlipsThem) {
  Logic()->OnButtonPress(right, left, kTouchpad);
  EXPECT_EQ(Logic()->GetRadialLabels()[3], "Hide Tracking Points");
  Logic()->SelectRadial(3);
  EXPECT_FALSE(Manager().GetShowPoints());
  PlaceTipAt(right, o);
  LineageFrame();
  Press(right, kTrigger);
  EXPECT_TRUE(Manager().GetShowPoints());
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "Showing tracking points");
  Release(right, kTrigger);
}

TEST_F(LineageToolInEngine, StepsStopAtTheEndsAndNothingStepsWhileThePlayerPlays) {
  Scene()->SetFrameSkip(4);
  project->LoadFrame(7, true);
  Logic()->StepFrames(true);
  EXPECT_EQ(CurrentFrame(), 9);
  Logic()->StepFrames(false);
  EXPECT_EQ(CurrentFrame(), 5);
  project->LoadFrame(2, true);
  Logic()->StepFrames(false);
  EXPECT_EQ(CurrentFrame(), 0);
  // Releasing the trigger in erase mode steps back.
  project->LoadFrame(3, true);
  Press(right, kGrip);
  LineageFrame();
  PlaceTipAt(right, o);
  Press(right, kTrigger);
  Release(right, kTrigger);
  EXPECT_EQ(CurrentFrame(), 0);
  Release(right, kGrip);
  project->SetPlayState(true, false);
  Logic()->StepFrames(true);
  EXPECT_EQ(CurrentFrame(), 0);
  project->SetPlayState(false, false);
  // A frame skip of 0 or less steps by one frame.
  Scene()->SetFrameSkip(0);
  EXPECT_EQ(Scene()->GetFrameSkip(), 1);
  Scene()->SetFrameSkip(-3);
  Logic()->StepFrames(true);
  EXPECT_EQ(CurrentFrame(), 1);
}

TEST_F(LineageToolInEngine, TheToolIsRestrictedForASingleFrameProject) {
  EXPECT_FALSE(Logic()->IsRestricted());
  CloseProject();
  EXPECT_FALSE(Logic()->IsRestricted());
  // No project: presses are not consumed and nothing happens.
  EXPECT_FALSE(Logic()->OnButtonPress(right, left, kTrigger));
  EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, kTrigger));
  Frame();
  RoiTest::MakeNativeProject(dir.Path(), "single", 1, glm::ivec3(32), 1, glm::vec3(1.0f));
  project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "single").string().c_str(), false));
  core->SetProject(project);
  EXPECT_TRUE(Logic()->IsRestricted());
}

TEST_F(LineageToolInEngine, TheDialStepsFramesByTheSkipAcrossItsWrap) {
  Scene()->SetFrameSkip(2);
  project->LoadFrame(4, true);
  // The untouched dial settles in the middle of step 0.
  for (int i = 0; i < 40; ++i) LineageFrame(0.02f);
  ASSERT_EQ(Scene()->GetDial().currentIndex, 0);
  const int cancelled = HandTool(true)->GetSwipeControl()->GetConsumedInputCount();
  // Clockwise: step 0 to step 7 goes forward by the skip.
  Circle(right, -2.5f);
  EXPECT_EQ(Scene()->GetDial().currentIndex, 7);
  EXPECT_EQ(CurrentFrame(), 6);
  EXPECT_GT(HandTool(true)->GetSwipeControl()->GetConsumedInputCount(), cancelled);
  for (int i = 0; i < 40; ++i) LineageFrame(0.02f);
  // Counter-clockwise: 7 to 0 goes back.
  Circle(right, 2.5f);
  EXPECT_EQ(Scene()->GetDial().currentIndex, 0);
  EXPECT_EQ(CurrentFrame(), 4);
  // Past the series' end the frame stays: skip 5 from frame 8 of 10.
  for (int i = 0; i < 40; ++i) LineageFrame(0.02f);
  Scene()->SetFrameSkip(5);
  project->LoadFrame(8, true);
  Circle(right, -2.5f);
  EXPECT_EQ(CurrentFrame(), 8);
  // Without a project nothing steps.
  CloseProject();
  Circle(right, 2.5f);
}

TEST_F(LineageToolInEngine, TheScreenShowsStateFrameAndSkip) {
  LineageTrackingToolScene* scene = Scene();
  struct Row {
    const char* name;
    std::function<void()> setUp;
    std::string text;
  };
  const std::vector<int64_t> ids = PlaceTrack(o);  // linking on frame 3
  const long long track = static_cast<long long>(Manager().GetTrackFromPoint(ids[0]));
  const std::string t = std::to_string(track);
  scene->SetFrameSkip(2);
  const std::vector<Row> rows = {
      {"lineage_screen_linking", [] {},
       "Linking Track: <c#a0a010ff>" + t +
           "</c><n>Frame: <c#a0a010ff>4</c><n>Frame Skip: <c#a0a010ff>2</c>"},
      {"lineage_screen_current",
       [&] {
         PlaceTipAt(right, o + glm::vec3(12, 0, 0));
         LineageFrame();
         Press(right, kTrigger);
       },
       "Current Track: <c#a0a010ff>" + t +
           "</c><n>Frame: <c#a0a010ff>4</c><n>Frame Skip: <c#a0a010ff>2</c>"},
      {"lineage_screen_erasing",
       [&] {
         // The release steps on by the skip: frame 6.
         Release(right, kTrigger);
         Press(right, kGrip);
         LineageFrame();
       },
       "<c#a0a010ff>Erasing Tracks</c><n>Frame: <c#a0a010ff>6</c><n>Frame Skip: "
       "<c#a0a010ff>2</c>"},
      {"lineage_screen_confirm",
       [&] {
         ConfigManager::SetBoolVariable("eraseEntireOnionSeries", true);
         PlaceTipAt(right, o + glm::vec3(12, 0, 0));
         LineageFrame();
         Press(right, kTrigger);
       },
       "<c#a0a010ff>Confirm Erase</c><n>Frame: <c#a0a010ff>6</c><n>Frame Skip: "
       "<c#a0a010ff>2</c>"},
      {"lineage_screen_color",
       [&] {
         ChoosePromptOption(1);
         Release(right, kTrigger);
         Release(right, kGrip);
         scene->SetColorIndex(3);
         Logic()->SetState(LTS_COLOR);
       },
       "Change Color: <c#a0a010ff>" + GetLineageColorName(3) +
           "</c><n>Frame: <c#a0a010ff>6</c><n>Frame Skip: <c#a0a010ff>2</c>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.setUp();
    EXPECT_EQ(scene->ScreenText(), row.text);
    scene->DrawScreen();
    ExpectScreen(ReadScreen(scene->GetScreenTarget(), 150, 75), row.name);
  }
}

TEST_F(LineageToolInEngine, TheMenuSetsSkipColourAndSettingsAndRefreshesTheOtherHandOnce) {
  GUIWidget* root = MenuRoot(true);
  ASSERT_NE(root, nullptr);
  MenuRoot(false);
  LineageTrackingToolMenuHandler* menu = Menu(true);
  // A slider value of 3.7 skips 3 frames and shows " 3 ".
  menu->OnEvent(Action("lineage_frame_skip", "", false, 3.7f));
  EXPECT_EQ(Scene()->GetFrameSkip(), 3);
  auto* value = dynamic_cast<Label*>(root->FindChild("frame_skip_value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetText(), " 3 ");
  // Not numbers, or a skip below 1: nothing broken, at least one frame.
  menu->OnEvent(Action("lineage_frame_skip", "three"));
  EXPECT_EQ(Scene()->GetFrameSkip(), 3);
  menu->OnEvent(Action("lineage_frame_skip", "", false, 0.0f));
  EXPECT_EQ(Scene()->GetFrameSkip(), 1);
  menu->OnEvent(Action("select_lineage_color", "4"));
  EXPECT_EQ(Scene()->GetColorIndex(), 4);
  menu->OnEvent(Action("select_lineage_color", "Blue"));
  EXPECT_EQ(Scene()->GetColorIndex(), 4);
  // The colour group shows item 0 after every build.
  menu->BuildMenu();
  auto* colours = dynamic_cast<RadioButton*>(menu->m_menu->FindChild("lineage_color_radio_button"));
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours->GetSelectedIndex(), 0);

  // A setting changed on one hand's menu ticks the other's once.
  const struct {
    const char* action;
    const char* setting;
    const char* box;
  } settings[] = {
      {"erase_mode", "eraseEntireOnionSeries", "erase_mode_checkbox"},
      {"lineage_trails", "showOnionTrails", "lineage_trails_checkbox"},
      {"lineage_series_numbers", "showOnionSeriesNumbers", "show_series_numbers_checkbox"}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.action);
    Menu(true)->OnEvent(Action(s.action, "", true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable(s.setting));
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
    EXPECT_FALSE(Checked(s.box, false));
    Frame();
    EXPECT_TRUE(Checked(s.box, false));
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
    // Unticked by hand: the next frames leave it (refreshed once only).
    dynamic_cast<Button*>(MenuRoot(false)->FindChild(s.box))->SetChecked(false);
    Frame();
    EXPECT_FALSE(Checked(s.box, false));
  }
  // The settings file keeps them.
  ConfigManager::SaveConfig();
  EXPECT_TRUE(ConfigManager::GetBoolVariable("eraseEntireOnionSeries"));
  // The recolour box moves the logic; the radial route ticks the own box.
  Menu(true)->OnEvent(Action("recolor_mode", "", true));
  EXPECT_EQ(Logic()->GetState(), LTS_COLOR);
  Frame();
  EXPECT_TRUE(Checked("recolor_mode_checkbox", true));
  Logic()->SelectRadial(2);  // never filled: nothing
  Logic()->OnButtonPress(right, left, kTouchpad);
  Logic()->SelectRadial(2);
  EXPECT_EQ(Logic()->GetState(), LTS_SELECT);
  Frame();
  EXPECT_FALSE(Checked("recolor_mode_checkbox", true));
  // Without a project the settings are not stored; skip and colour are.
  CloseProject();
  Menu(true)->OnEvent(Action("lineage_trails", "", false));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("showOnionTrails"));
  Menu(true)->OnEvent(Action("lineage_frame_skip", "", false, 6.0f));
  EXPECT_EQ(Scene()->GetFrameSkip(), 6);
}

// ---------------------------------------------------------------- drawing

class DrawingToolInEngine : public LineageDrawingInEngine {
 public:
  const char* ToolName() const override { return "Drawing"; }
  DrawingToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<DrawingToolLogic>();
  }
  DrawingToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<DrawingToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  DrawingManager& Manager() const { return *project->GetDrawingManager(); }
  const DrawingManager::Drawing& Strokes() const { return Manager().GetLocalUserDrawing(); }
  // A stroke along x from `from` (world), `steps` frames of `step` each,
  // with the trigger held.
  void DrawStroke(const glm::vec3& from, int steps, float step) {
    right->SetPosition(from);
    Frame();
    Press(right, kTrigger);
    for (int i = 0; i <= steps; ++i) {
      right->SetPosition(from + glm::vec3(step * float(i), 0.0f, 0.0f));
      Frame();
    }
    Release(right, kTrigger);
    Frame();
  }
  RadioButton* Radio(const char* name, bool primary = true) const {
    DrawingToolMenuHandler* menu = Menu(primary);
    if (!menu->m_menu) menu->BuildMenu();
    return dynamic_cast<RadioButton*>(menu->m_menu->FindChild(name));
  }
  // The DrawingPoints records the connected client queued.
  std::vector<SB::Records::DrawingNode> QueuedNodes() {
    MultiplayerClient* client = core->GetMultiplayerClient();
    client->CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    std::vector<SB::Records::DrawingNode> nodes;
    for (const Network::Packet& p : client->GetOutgoing()) {
      if (p.length <= Network::kPrefixSize) continue;
      for (const SessionTest::Bytes& record : SessionTest::Records(
               p.data.get() + Network::kPrefixSize, p.length - Network::kPrefixSize)) {
        if (SessionTest::RecordId(record) != IStateProcessor::DrawingPoints) continue;
        // id, user, node
        EXPECT_GE(record.size(), 8u + SB::Records::DrawingNode::kEncodedSize);
        if (record.size() < 8u + SB::Records::DrawingNode::kEncodedSize) continue;
        nodes.emplace_back();
        std::memcpy(&nodes.back().position, record.data() + 8, sizeof(glm::vec3));
      }
    }
    return nodes;
  }
  const glm::vec3 start{0.0f, 1.0f, -0.3f};
};

TEST_F(DrawingToolInEngine, NodesAreTakenAfterMoreThanAQuarterCentimetre) {
  // 1000 steps of 1 mm: the first frame takes a node (the last sample is the
  // origin), then every third step (3 mm > 2.5 mm): 1 + 999 / 3 nodes.
  DrawStroke(start, 999, 0.001f);
  ASSERT_EQ(Strokes().size(), 1u);
  const DrawingManager::Stroke& stroke = Strokes()[0];
  EXPECT_EQ(stroke.size(), 334u);
  const float scale = Transform().GetScale();
  for (const DrawingManager::DrawingNode& node : stroke) {
    EXPECT_EQ(node.strokeId, 0);
    EXPECT_EQ(node.action, DrawingManager::Add);
    EXPECT_NEAR(node.width, 0.02f / scale, 1e-5f);
  }
  EXPECT_LT(glm::length(Transform().TransformPositionToWorldSpace(stroke.back().position) -
                        Logic()->GetPointerPosition(right)),
            0.004f);
  EXPECT_EQ(Logic()->GetStrokeCounter(), 1);
  EXPECT_TRUE(Logic()->GetStroke().empty());
  // A click without moving gives no nodes and commits nothing.
  Press(right, kTrigger);
  Frame();
  Release(right, kTrigger);
  Frame();
  EXPECT_EQ(Strokes().size(), 1u);
  EXPECT_EQ(Logic()->GetStrokeCounter(), 1);
}

TEST_F(DrawingToolInEngine, AStrokeWhoseTriggerIsFoundReleasedCommits) {
  right->SetPosition(start);
  Frame();
  Press(right, kTrigger);
  right->SetPosition(start + glm::vec3(0.01f, 0, 0));
  Frame();
  right->SetPosition(start + glm::vec3(0.02f, 0, 0));
  // The release event is lost: only the button state says so.
  right->states[kTrigger] = 0;
  Frame();
  ASSERT_EQ(Strokes().size(), 1u);
  EXPECT_TRUE(Logic()->GetStroke().empty());
}

TEST_F(DrawingToolInEngine, WithoutAProjectNothingIsDrawnAndTheTriggerOnlySwitchesDrawing) {
  CloseProject();
  right->SetPosition(start);
  EXPECT_TRUE(Logic()->OnButtonPress(right, left, kTrigger));
  EXPECT_TRUE(Logic()->GetDrawing());
  for (int i = 0; i < 10; ++i) {
    right->SetPosition(start + glm::vec3(0.01f * float(i), 0, 0));
    Frame();
  }
  EXPECT_TRUE(Logic()->GetStroke().empty());
  EXPECT_TRUE(Logic()->OnButtonUnpress(right, left, kTrigger));
  EXPECT_FALSE(Logic()->GetDrawing());
  EXPECT_TRUE(Logic()->OnButtonPress(right, left, kGrip));
  EXPECT_TRUE(Logic()->OnButtonUnpress(right, left, kGrip));
  Logic()->Undo();
  Logic()->SwapBrush();
  Logic()->NextColor();
  Menu()->OnEvent(Action("select_count_color", "2"));
  Menu()->Update(0.01f);
}

TEST_F(DrawingToolInEngine, TheWidthDialRunsFromAHalfToTenCentimetresHalvedOnStereoDisplays) {
  const int cancelled = HandTool(true)->GetSwipeControl()->GetConsumedInputCount();
  Circle(right, 60.0f);
  EXPECT_EQ(Logic()->GetDial().currentIndex, 19);
  EXPECT_FLOAT_EQ(Logic()->GetWidth(), 0.1f);
  EXPECT_GT(HandTool(true)->GetSwipeControl()->GetConsumedInputCount(), cancelled);
  Circle(right, -60.0f);
  EXPECT_EQ(Logic()->GetDial().currentIndex, 0);
  EXPECT_FLOAT_EQ(Logic()->GetWidth(), 0.005f);
  Circle(right, 60.0f);
  core->GetVRSelector()->SetState(5, std::make_shared<ScriptedVR>());
  DrawStroke(start, 30, 0.003f);
  core->GetVRSelector()->SetState(3, std::make_shared<ScriptedVR>());
  ASSERT_EQ(Strokes().size(), 1u);
  EXPECT_NEAR(Strokes()[0][0].width, 0.05f / Transform().GetScale(), 1e-5f);
}

TEST_F(DrawingToolInEngine, ErasingRemovesExactlyTheTouchedStrokesOneIndexAtATime) {
  DrawStroke(start, 10, 0.003f);                            // 0: under the eraser
  DrawStroke(start + glm::vec3(0, 0.002f, 0), 10, 0.003f);  // 1: under it too
  DrawStroke(start + glm::vec3(0, 0.3f, 0), 10, 0.003f);    // 2: far away
  ASSERT_EQ(Strokes().size(), 3u);
  const DrawingManager::Stroke far = Strokes()[2];
  Manager().SetColorIndex(2, true);
  Press(right, kGrip);
  EXPECT_EQ(Manager().GetColorIndex(true), DrawingToolLogic::kEraseColor);
  right->SetPosition(start + glm::vec3(0.015f, 0, 0));
  Press(right, kTrigger);
  Frame();
  // The first frame erases the first and skips the second, now at index 0.
  ASSERT_EQ(Strokes().size(), 2u);
  Frame();
  ASSERT_EQ(Strokes().size(), 1u);
  EXPECT_EQ(Strokes()[0].size(), far.size());
  EXPECT_EQ(Strokes()[0][0].position, far[0].position);
  Release(right, kTrigger);
  Release(right, kGrip);
  EXPECT_EQ(Manager().GetColorIndex(true), 2);
  // A stroke drawn there afterwards (in freed storage, perhaps) is erased
  // too, and the far one stays.
  DrawStroke(start, 10, 0.003f);
  ASSERT_EQ(Strokes().size(), 2u);
  Press(right, kGrip);
  right->SetPosition(start + glm::vec3(0.015f, 0, 0));
  Press(right, kTrigger);
  Frame();
  ASSERT_EQ(Strokes().size(), 1u);
  EXPECT_EQ(Strokes()[0][0].position, far[0].position);
  Release(right, kTrigger);
  Release(right, kGrip);
  // A missed grip release ends the erase mode as well.
  Press(right, kGrip);
  right->states[kGrip] = 0;
  Frame();
  EXPECT_EQ(Manager().GetColorIndex(true), 2);
}

TEST_F(DrawingToolInEngine, UndoAndRedoRestoreStrokesExactly) {
  DrawStroke(start, 20, 0.003f);
  DrawStroke(start + glm::vec3(0, 0.05f, 0), 20, 0.003f);
  const DrawingManager::Drawing before = Strokes();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Undo");
  EXPECT_EQ(Logic()->GetRadialLabels()[3], "Redo");
  Logic()->SelectRadial(2);
  ASSERT_EQ(Strokes().size(), 1u);
  Logic()->SelectRadial(3);
  ASSERT_EQ(Strokes().size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    ASSERT_EQ(Strokes()[s].size(), before[s].size());
    for (size_t n = 0; n < before[s].size(); ++n) {
      EXPECT_EQ(Strokes()[s][n].position, before[s][n].position);
      EXPECT_EQ(Strokes()[s][n].strokeId, before[s][n].strokeId);
    }
  }
  EXPECT_NE(Strokes()[0][0].strokeId, Strokes()[1][0].strokeId);
  // Clear, then undo brings everything back; the drawing is stored.
  Logic()->SelectRadial(1);
  EXPECT_TRUE(Strokes().empty());
  Logic()->SelectRadial(2);
  EXPECT_EQ(Strokes().size(), 2u);
  ReopenProject();
  EXPECT_EQ(Strokes().size(), 2u);
}

TEST_F(DrawingToolInEngine, InASessionEachNodeIsSentOnceAndTheRadialStepsColours) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  client->SetUserId(1);
  client->SetState(MultiplayerClient::Connected);
  const size_t before = QueuedNodes().size();
  DrawStroke(start, 60, 0.003f);
  ASSERT_EQ(Strokes().size(), 1u);
  const std::vector<SB::Records::DrawingNode> sent = QueuedNodes();
  ASSERT_EQ(sent.size() - before, Strokes()[0].size());
  for (size_t i = 0; i < Strokes()[0].size(); ++i)
    EXPECT_EQ(sent[before + i].position, Strokes()[0][i].position);
  // Committing sent nothing more.
  Frame();
  EXPECT_EQ(QueuedNodes().size(), sent.size());
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Prev Color");
  EXPECT_EQ(Logic()->GetRadialLabels()[3], "Next Color");
  Manager().SetColorIndex(0, true);
  Logic()->SelectRadial(2);
  EXPECT_EQ(Manager().GetColorIndex(true), 6);
  Logic()->SelectRadial(3);
  EXPECT_EQ(Manager().GetColorIndex(true), 0);
  client->SetState(MultiplayerClient::Offline);
  Frame();
  EXPECT_EQ(Logic()->GetRadialLabels()[2], "Undo");
}

TEST_F(DrawingToolInEngine, TheMenuFollowsTheRadialAndTheOtherHandWithoutReselectingEveryFrame) {
  RadioButton* brush = Radio("brush_radio_button");
  RadioButton* colours = Radio("count_color_radio_button");
  RadioButton* otherColours = Radio("count_color_radio_button", false);
  ASSERT_TRUE(brush && colours && otherColours);
  // Choosing the cube keeps the group on it; a radial swap moves it.
  Menu()->OnEvent(Action("select_brush_type", "1"));
  EXPECT_EQ(Manager().GetBrushType(true), 1);
  Frame();
  Frame();
  EXPECT_EQ(brush->GetSelectedIndex(), 1);
  Logic()->SwapBrush();
  Frame();
  EXPECT_EQ(brush->GetSelectedIndex(), 0);
  EXPECT_EQ(Logic()->GetRadialIcons()[0], "stopIcon.pvr");
  // A colour on the primary menu re-selects the secondary menu's own
  // previous colour, once.
  Manager().SetPreviousColorIndex(5, false);
  otherColours->SetSelectedIndex(1);
  Menu()->OnEvent(Action("select_count_color", "3"));
  EXPECT_EQ(Manager().GetColorIndex(true), 3);
  EXPECT_EQ(Manager().GetPreviousColorIndex(true), 3);
  Frame();
  EXPECT_EQ(otherColours->GetSelectedIndex(), 5);
  EXPECT_EQ(Manager().GetColorMenuFlags(), std::make_pair(false, false));
  otherColours->SetSelectedIndex(2);
  Frame();
  EXPECT_EQ(otherColours->GetSelectedIndex(), 2);
  // Chosen while the grip is held: the release keeps it.
  Press(right, kGrip);
  Menu()->OnEvent(Action("select_count_color", "4"));
  Release(right, kGrip);
  EXPECT_EQ(Manager().GetColorIndex(true), 4);
  // Not numbers: nothing changes.
  Menu()->OnEvent(Action("select_count_color", "red"));
  Menu()->OnEvent(Action("select_brush_type", "99999999999"));
  EXPECT_EQ(Manager().GetColorIndex(true), 4);
  EXPECT_EQ(Manager().GetBrushType(true), 0);
}

// The drawing tool under the name the narration player looks it up by, while
// a narration records: the seek index's entries hold the strokes each hand is
// in the middle of.
class DrawingToolWhileNarrating : public DrawingToolInEngine {
 public:
  const char* ToolName() const override { return "DrawingTool"; }
  std::string Document() const override {
    std::string document =
        AnnotationToolRig::ToolsDocument({"LineageTracking", "Drawing"}, LineageDrawingScene);
    const std::string from = "name=\"Drawing\"";
    document.replace(document.find(from), from.size(), "name=\"DrawingTool\"");
    return document;
  }
  void SetUp() override {
    DrawingToolInEngine::SetUp();
    if (!driver) return;
    player = core->GetNarrationPlayer();
    appToolchain = player->GetToolchain();
    player->SetToolchain(toolchain);
  }
  void TearDown() override {
    if (player) {
      if (player->GetState() == NarrationPlayer::Recording) player->StopRecording();
      player->DiscardRecording();
      player->SetToolchain(appToolchain);
    }
    DrawingToolInEngine::TearDown();
  }
  // Starts the hand's stroke at `from` and moves it `steps` frames along y.
  void BeginStroke(const TestControllerPtr& hand, const glm::vec3& from, int steps) {
    hand->SetPosition(from);
    Frame();
    Press(hand, kTrigger);
    for (int i = 0; i <= steps; ++i) {
      hand->SetPosition(from + glm::vec3(0.0f, 0.004f * float(i), 0.0f));
      Frame();
    }
  }
  // Recording frames until the index holds `entries` entries (at most 10 s).
  void RecordUntil(size_t entries) {
    for (int i = 0; i < 300 && player->GetRecordedIndex().size() < entries; ++i)
      player->Update(1.0f / 30.0f);
  }
  static void ExpectSameStroke(const DrawingManager::Stroke& got,
                               const DrawingManager::Stroke& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].position, want[i].position) << i;
  }

  NarrationPlayer* player = nullptr;
  std::shared_ptr<Toolchain> appToolchain;
};

TEST_F(DrawingToolWhileNarrating, IndexEntriesHoldTheStrokesTheHandsAreDrawing) {
  DrawStroke(start, 40, 0.003f);
  ASSERT_EQ(Strokes().size(), 1u);
  const DrawingManager::Stroke stored = Strokes()[0];
  // Both hands in the middle of a stroke, of different lengths.
  BeginStroke(right, start + glm::vec3(0.0f, 0.0f, 0.05f), 12);
  BeginStroke(left, start + glm::vec3(0.0f, 0.0f, -0.05f), 5);
  const DrawingManager::Stroke primary = Logic(true)->GetStroke();
  const DrawingManager::Stroke secondary = Logic(false)->GetStroke();
  ASSERT_FALSE(primary.empty());
  ASSERT_FALSE(secondary.empty());
  ASSERT_NE(primary.size(), secondary.size());
  ASSERT_EQ(Strokes().size(), 1u) << "nothing committed yet";

  player->RecordWithCountdown("strokes");
  for (int i = 0; i < 120 && player->GetState() != NarrationPlayer::Recording; ++i)
    player->Update(1.0f / 30.0f);
  ASSERT_EQ(player->GetState(), NarrationPlayer::Recording);
  // The entry from before the recording holds the stored strokes only.
  const auto& index = player->GetRecordedIndex();
  ASSERT_EQ(index.count(NarrationPlayer::kPreRecordingKey), 1u);
  ASSERT_EQ(index.at(NarrationPlayer::kPreRecordingKey).drawingNodes.size(), 1u);
  ExpectSameStroke(index.at(NarrationPlayer::kPreRecordingKey).drawingNodes[0], stored);

  // About 3 s in: the stored stroke, then the primary hand's, then the
  // secondary hand's, as far as they had come.
  RecordUntil(2);
  ASSERT_EQ(index.size(), 2u);
  const auto& drawing = index.rbegin()->second.drawingNodes;
  ASSERT_EQ(drawing.size(), 3u);
  ExpectSameStroke(drawing[0], stored);
  ExpectSameStroke(drawing[1], primary);
  ExpectSameStroke(drawing[2], secondary);

  // Only the right hand lifted: its stroke is stored, the left one still
  // comes from its tool.
  Release(right, kTrigger);
  Frame();
  ASSERT_EQ(Strokes().size(), 2u);
  RecordUntil(3);
  ASSERT_EQ(index.size(), 3u);
  const auto& later = index.rbegin()->second.drawingNodes;
  ASSERT_EQ(later.size(), 3u);
  ExpectSameStroke(later[1], primary);
  ExpectSameStroke(later[2], secondary);

  // Neither hand drawing: the stored strokes alone.
  Release(left, kTrigger);
  Frame();
  ASSERT_EQ(Strokes().size(), 3u);
  RecordUntil(4);
  ASSERT_EQ(index.size(), 4u);
  EXPECT_EQ(index.rbegin()->second.drawingNodes.size(), 3u);
}

}  // namespace

// The key-frame tool in a running engine (Xvfb): the real tool chain with
// scripted controllers on both hands, a 64^3 volume project converted on
// disk with its store, the core's key-frame manager and world-state track,
// the timeline menu built from its document, and the controller screen read
// back from its frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "Capture/CaptureManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/WorldStateTrack.h"
#include "Projects/ITransformation.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBGUI/Timeline.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Toolchain.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

// A named namespace: the area's test files are compiled as one unit.
namespace KeyFrameToolTests {

using namespace AnnotationToolRig;
namespace O = StateSync::RecordOffset;

std::string KeyFrameScene(const std::string& tool) { return tool + "ToolScene"; }

glm::mat4 Pose(const glm::vec3& at, float degrees) {
  return glm::translate(glm::mat4(1.0f), at) *
         glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
}

bool Near(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-4f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::abs(a[i][j] - b[i][j]) > tolerance) return false;
  return true;
}

class KeyFrameInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "KeyFrame"; }
  std::string Document() const override {
    return ToolsDocument({"KeyFrame", "Counting"}, KeyFrameScene);
  }
  const char* ProjectName() const override { return "frames"; }
  void Settings() override {
    ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", true);
    ConfigManager::SetFloatVariable("timelineZoomR", 1.0f);
    ConfigManager::SetFloatVariable("timelineZoomL", 1.0f);
  }
  void SetUp() override {
    // 64^3 voxels.
    RoiTest::MakeNativeProject(dir.Path(), ProjectName(), 2, glm::ivec3(32), 1, glm::vec3(1.0f));
    ToolsInEngine::SetUp();
    if (!driver) return;
    Manager().SetTime(0, false);
  }
  void TearDown() override {
    for (auto& [handler, document] : menus) {
      if (handler) handler->m_menu = nullptr;
      document.reset();
    }
    menus.clear();
    ToolsInEngine::TearDown();
  }

  KeyFrameManager& Manager() const { return *core->GetKeyFrameManager(); }
  WorldStateTrack& Track() const {
    return *std::dynamic_pointer_cast<WorldStateTrack>(
        Manager().GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  }
  KeyFrameToolLogic& Logic(bool primary = true) const {
    return *HandTool(primary)->FindComponent<KeyFrameToolLogic>();
  }
  KeyFrameToolScene& Scene(bool primary = true) const {
    return *dynamic_cast<KeyFrameToolScene*>(HandTool(primary)->GetScene());
  }
  KeyFrameToolMenuHandler& Menu(bool primary = true) const {
    return *dynamic_cast<KeyFrameToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  // The hand's menu document, built once and owned here.
  GUIWidget* Built(bool primary = true) {
    KeyFrameToolMenuHandler& handler = Menu(primary);
    for (auto& [h, document] : menus)
      if (h == &handler) return document.get();
    GUIWidget* root = handler.BuildMenu();
    menus.emplace_back(&handler, std::unique_ptr<GUIWidget>(root));
    return root;
  }
  template <class T = GUIWidget>
  T* Widget(const char* name, bool primary = true) {
    GUIWidget* root = Built(primary);
    return dynamic_cast<T*>(root ? root->FindChild(name) : nullptr);
  }
  glm::mat4 Head() const {
    return core->GetWorldState()->GetRecordValue<glm::mat4>(O::HeadTransform);
  }
  void SetHead(const glm::mat4& m) const {
    core->GetWorldState()->SetRecordValue(O::HeadTransform, m);
  }
  glm::mat4 KeyHead(int time) const {
    return Track().Evaluate(time).GetRecordValue<glm::mat4>(O::HeadTransform);
  }
  // A key frame at the time with the head there, placed as the trigger
  // does with the world-state camera.
  void PlaceAt(int time, const glm::mat4& head, int hold = 0) {
    ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", false);
    Manager().SetTime(time, false);
    SetHead(head);
    Press(right, kTrigger);
    Release(right, kTrigger);
    if (hold > 0) ASSERT_TRUE(Track().MoveKeyFrame(time, time, hold));
    ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", true);
  }
  int CountColour(int r, int g, int b) const {
    int n = 0;
    for (const GeometryVertex& v : Renderer().GetVertices())
      if (v.color[0] == r && v.color[1] == g && v.color[2] == b) ++n;
    return n;
  }
  glm::vec3 MeanOfColour(int r, int g, int b) const {
    glm::vec3 sum(0.0f);
    int n = 0;
    for (const GeometryVertex& v : Renderer().GetVertices())
      if (v.color[0] == r && v.color[1] == g && v.color[2] == b) sum += v.position, ++n;
    return n ? sum / float(n) : sum;
  }

  std::vector<std::pair<KeyFrameToolMenuHandler*, std::unique_ptr<GUIWidget>>> menus;
};

// ---- Stepping ----

TEST_F(KeyFrameInEngine, RadialSteppingMovesInWholeStepsAndKeepsTheRemainder) {
  KeyFrameToolLogic& logic = Logic();
  // 90 frames a second: the fifth frame passes 0.05 s.
  logic.StartIncrease();
  for (int k = 0; k < 4; ++k) {
    Frame(0.0111f);
    EXPECT_EQ(Manager().GetTime(), 0) << "frame " << k + 1;
  }
  Frame(0.0111f);
  EXPECT_EQ(Manager().GetTime(), 100);
  EXPECT_NEAR(logic.GetStepAccumulator(), 0.0055f, 1e-5f);
  logic.StopStepping();

  // One long frame: five steps at once, 0.01 s kept.
  logic.StartIncrease();
  Frame(0.26f);
  EXPECT_EQ(Manager().GetTime(), 600);
  EXPECT_NEAR(logic.GetStepAccumulator(), 0.01f, 1e-5f);
  logic.StopStepping();

  // Idle time collects, but a new highlight starts from nothing.
  Frame(3.0f);
  EXPECT_EQ(Manager().GetTime(), 600);
  logic.StartIncrease();
  Frame(0.0111f);
  EXPECT_EQ(Manager().GetTime(), 600);
  logic.StopStepping();

  // Backwards: down to 0, never below.
  Manager().SetTime(100, false);
  logic.StartDecrease();
  Frame(0.06f);
  EXPECT_EQ(Manager().GetTime(), 0);
  Frame(0.06f);
  EXPECT_EQ(Manager().GetTime(), 0);
  logic.StopStepping();
  EXPECT_FALSE(logic.GetIncreasing());
  EXPECT_FALSE(logic.GetDecreasing());
}

TEST_F(KeyFrameInEngine, SteppingWithTheMoveFlagCarriesTheKeyFrame) {
  PlaceAt(1000, Pose(glm::vec3(1, 0, 0), 0));
  ASSERT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{1000, 0}}));
  Manager().SetTime(1000, false);
  Logic().SetMoveKeyFrame(true);
  Logic().StartIncrease();
  Frame(0.06f);
  Logic().StopStepping();
  EXPECT_EQ(Manager().GetTime(), 1100);
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{1100, 0}}));
  Logic().SetMoveKeyFrame(false);
}

TEST_F(KeyFrameInEngine, RadialMenuShowsTheKeyFrameSwitchOfTheManager) {
  RadialMenuComponent* radial = HandTool(true)->GetRadialMenu();
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->GetButtonLabel(1), "Copy Previous Keyframe");
  EXPECT_EQ(radial->GetButtonLabel(3), "Increase Place On Timeline");
  EXPECT_EQ(radial->GetButtonLabel(2), "Decrease Place On Timeline");
  EXPECT_EQ(radial->GetButtonLabel(0), "Turn On Key Frames");
  Logic().ToggleKeyFrames();
  EXPECT_TRUE(Manager().GetAreKeyFramesActive());
  EXPECT_EQ(radial->GetButtonLabel(0), "Turn Off Key Frames");
  // Switched elsewhere (the other hand): the next frame follows.
  Manager().SetAreKeyFramesActive(false);
  Frame();
  EXPECT_EQ(radial->GetButtonLabel(0), "Turn On Key Frames");
}

// ---- Placing ----

TEST_F(KeyFrameInEngine, TriggerReleasePlacesTheCameraAtTheControllerOrTheWorldCamera) {
  world->SetOffset(glm::vec3(0.5f, -0.25f, 0.1f));
  right->position = glm::vec3(0.2f, 0.3f, 1.1f);
  right->orientation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1));
  const glm::mat4 controller =
      glm::translate(glm::mat4(1.0f), right->position) * right->orientation;
  glm::mat4 expected = world->Multiply(controller);
  expected[3] += glm::vec4(world->GetOffset(), 0.0f);

  // The preview frustum while the trigger is down, at the controller.
  Manager().SetTime(2000, false);
  Frame();
  EXPECT_EQ(CountColour(200, 200, 200), 0);
  ASSERT_TRUE(Press(right, kTrigger));
  Frame();
  EXPECT_GT(CountColour(200, 200, 200), 0);
  EXPECT_LT(glm::distance(MeanOfColour(200, 200, 200), glm::vec3(expected[3])), 0.2f);
  ASSERT_TRUE(Release(right, kTrigger));
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{2000, 0}}));
  EXPECT_TRUE(Near(KeyHead(2000), expected)) << "controller camera";
  EXPECT_TRUE(Manager().GetAreKeyFramesActive());
  Frame();
  EXPECT_EQ(CountColour(200, 200, 200), 0) << "released: no preview";

  // The setting off: the world-state camera, the preview at the head.
  ConfigManager::SetBoolVariable("placeFramesWithControllerTransform", false);
  const glm::mat4 head = Pose(glm::vec3(-1.0f, 2.0f, 1.5f), 30.0f);
  SetHead(head);
  world->SetAnchor(glm::vec3(0.0f, -1.0f, 1.2f));
  Manager().SetTime(5000, false);
  ASSERT_TRUE(Press(right, kTrigger));
  Frame();
  EXPECT_LT(glm::distance(MeanOfColour(200, 200, 200), world->GetTransformedAnchor()), 0.2f);
  ASSERT_TRUE(Release(right, kTrigger));
  EXPECT_TRUE(Near(KeyHead(5000), head)) << "world-state camera";
  EXPECT_TRUE(Near(KeyHead(2000), expected)) << "the first key frame is left alone";
}

TEST_F(KeyFrameInEngine, ReleaseInsideAHoldReplacesTheSnapshotAndKeepsStartAndHold) {
  PlaceAt(1000, Pose(glm::vec3(1, 0, 0), 0), 2000);
  const glm::mat4 second = Pose(glm::vec3(0, 3, 0), 45);
  PlaceAt(2500, second);
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{1000, 2000}}));
  EXPECT_TRUE(Near(KeyHead(1000), second));
}

TEST_F(KeyFrameInEngine, CopyPreviousAddsNothingOnAnEmptyTrackAndCopiesTheCameraOtherwise) {
  Manager().SetTime(1000, false);
  Logic().CopyPreviousKeyFrame();
  EXPECT_EQ(Track().GetKeyFrameCount(), 0u);
  EXPECT_FALSE(Manager().GetUsePrevCamera());

  const glm::mat4 first = Pose(glm::vec3(2, 0, 0), 10);
  PlaceAt(0, first);
  SetHead(Pose(glm::vec3(-5, 0, 0), 90));
  Manager().SetTime(3000, false);
  Logic().CopyPreviousKeyFrame();
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {3000, 0}}));
  EXPECT_TRUE(Near(KeyHead(3000), first));
}

TEST_F(KeyFrameInEngine, NothingIsPlacedWhileCapturingOrWithoutAProject) {
  const auto pressAndRelease = [&] {
    right->states[kTrigger] = 3;
    EXPECT_FALSE(Logic().OnButtonPress(right, left, kTrigger));
    Press(right, kTrigger);
    EXPECT_FALSE(Logic().GetTriggerHeld());
    right->states[kTrigger] = 0;
    EXPECT_FALSE(Logic().OnButtonUnpress(right, left, kTrigger));
    Release(right, kTrigger);
  };
  Manager().SetIsCapturing(true);
  pressAndRelease();
  Logic().CopyPreviousKeyFrame();
  EXPECT_EQ(Track().GetKeyFrameCount(), 0u);
  Manager().SetIsCapturing(false);
  // The trigger still places once the capture is over.
  EXPECT_TRUE(Logic().OnButtonPress(right, left, kTrigger));
  EXPECT_TRUE(Logic().OnButtonUnpress(right, left, kTrigger));
  EXPECT_EQ(Track().GetKeyFrameCount(), 1u);

  CloseProject();
  pressAndRelease();
  Logic().CopyPreviousKeyFrame();
  EXPECT_EQ(Track().GetKeyFrameCount(), 1u);
}

// ---- Menu actions ----

TEST_F(KeyFrameInEngine, HoldSliderGivesWholeHundredsOfMillisecondsWithinTheSlider) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(1000, Pose(glm::vec3(1, 0, 0), 0));
  struct Case {
    float seconds;
    int hold;
  } cases[] = {{1.2345f, 1200}, {0.09f, 0}, {0.7f, 700}, {2.3f, 2300}, {25.0f, 10000}, {-3.0f, 0}};
  for (const Case& c : cases) {
    Manager().SetTime(1000, false);
    Menu().OnEvent(Action("keyframe_hold", "", false, c.seconds));
    EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{1000, c.hold}})) << c.seconds;
  }
  // No key frame at the time: nothing changes.
  Manager().SetTime(50000, false);
  Menu().OnEvent(Action("keyframe_hold", "", false, 1.0f));
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{1000, 0}}));
  EXPECT_EQ(Manager().GetTime(), 50000);
}

TEST_F(KeyFrameInEngine, ZoomIsTakenWithinTheSliderAndStoredForTheHand) {
  ASSERT_NE(Built(), nullptr);
  const char* setting =
      HandTool(true)->GetController()->IsRightHand() ? "timelineZoomR" : "timelineZoomL";
  auto* timeline = Widget<Timeline>("keyframe_timeline");
  auto* slider = Widget<Slider>("keyframe_timeline_zoom_slider");
  ASSERT_NE(timeline, nullptr);
  ASSERT_NE(slider, nullptr);
  struct Case {
    float value, zoom;
  } cases[] = {{3.5f, 3.5f}, {25.0f, 10.0f}, {0.2f, 1.0f}, {std::nanf(""), 1.0f}};
  for (const Case& c : cases) {
    Menu().OnEvent(Action("keyframe_timeline_zoom", "", false, c.value));
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(setting), c.zoom) << c.value;
    EXPECT_FLOAT_EQ(timeline->GetZoom(), c.zoom) << c.value;
    EXPECT_FLOAT_EQ(slider->GetValue(), c.zoom) << c.value;
  }
}

TEST_F(KeyFrameInEngine, HoldReachingTheNextKeyFrameIsRefusedAndTheSliderGoesBack) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0), 500);
  PlaceAt(1000, Pose(glm::vec3(2, 0, 0), 0));
  Manager().SetTime(0, false);
  Menu().OnEvent(Action("keyframe_hold", "", false, 2.0f));
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 500}, {1000, 0}}));
  auto* slider = Widget<Slider>("keyframe_hold_slider");
  ASSERT_NE(slider, nullptr);
  EXPECT_FLOAT_EQ(slider->GetValue(), 2.0f);
  Frame();
  EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
}

TEST_F(KeyFrameInEngine, ScrubRoundsTowardsZeroAndStopsPastTheLastKeyFrame) {
  ASSERT_NE(Built(), nullptr);
  Menu().ScrubTo(4567);
  EXPECT_EQ(Manager().GetTime(), 4500);
  PlaceAt(10000, Pose(glm::vec3(1, 0, 0), 0));
  Menu().ScrubTo(123456);
  EXPECT_EQ(Manager().GetTime(), 110000);
  Menu().ScrubTo(-250);
  EXPECT_EQ(Manager().GetTime(), 110000) << "negative times are ignored";
}

TEST_F(KeyFrameInEngine, TimelinePressScrubsInTheMainThreadStepAndNotAfterTheToolIsGone) {
  GUIWidget* root = Built();
  auto* timeline = Widget<Timeline>("keyframe_timeline");
  ASSERT_NE(timeline, nullptr);
  LayoutContext context;
  context.halfHeight = 1.0f;
  context.aspect = 2.0f;
  context.widthPixels = 2048;
  context.heightPixels = 1024;
  root->Layout(context, 0.0f, true);
  timeline->SetViewRect(glm::vec2(-100.0f, 100.0f), glm::vec2(100.0f, -100.0f));
  const float hx = timeline->GetHalfSize().x, cx = timeline->GetCentre().x;
  ASSERT_GT(hx, 0.0f);
  const auto pressAt = [&](int ms) {
    GUIPointerMove move;
    move.x = cx - hx + 2.0f * hx * (ms + 30.0f) / timeline->GetDuration();
    move.y = timeline->GetCentre().y;
    timeline->OnEvent(move);
    GUIPointerButton down;
    down.down = true;
    timeline->OnEvent(down);
    GUIPointerButton up;
    timeline->OnEvent(up);
  };
  pressAt(4500);
  EXPECT_EQ(Manager().GetTime(), 0) << "queued, not run during input";
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(Manager().GetTime(), 4500);

  // A press whose task runs after the tools are gone changes nothing.
  pressAt(7200);
  // The handlers go with the tools; their documents stay for the task.
  for (auto& [handler, document] : menus) {
    handler->m_menu = nullptr;
    handler = nullptr;
  }
  toolchain.reset();
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(Manager().GetTime(), 4500);
}

TEST_F(KeyFrameInEngine, RotationButtonsSendTheAxisAndBadAxesChangeNothing) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(2000, Pose(glm::vec3(2, 0, 0), 0));
  Manager().SetTime(2000, false);
  const auto count = [&] {
    return core->GetWorldState()->GetRecordValue<int32_t>(O::RotationCount);
  };
  const auto direction = [&] {
    return core->GetWorldState()->GetRecordValue<glm::vec3>(O::RotationDirection);
  };
  struct Case {
    const char* axis;
    bool checked;
    int count;
    glm::vec3 direction;
  } cases[] = {
      {"y_neg", true, 1, {0, -1, 0}}, {"y_neg", false, 0, {0, 0, 0}}, {"x_pos", true, 1, {1, 0, 0}},
      {"z_neg", true, 1, {0, 0, -1}}, {"x_neg", false, 0, {0, 0, 0}}, {"z_pos", true, 1, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Menu().OnEvent(Action("360", c.axis, c.checked));
    EXPECT_EQ(count(), c.count) << c.axis << " " << c.checked;
    EXPECT_EQ(direction(), c.direction) << c.axis << " " << c.checked;
    EXPECT_EQ(Track().HasRotation(2000), c.count > 0) << c.axis;
    EXPECT_TRUE(Near(KeyHead(2000), Pose(glm::vec3(2, 0, 0), 0))) << "the camera stays";
  }
  const size_t adds = Track().GetAddCount();
  for (const char* bad : {"x", "q", "x_p", "y_"}) {
    Menu().OnEvent(Action("360", bad, true));
    EXPECT_EQ(count(), 1) << bad;
    EXPECT_EQ(direction(), glm::vec3(0, 0, 1)) << bad;
    EXPECT_EQ(Track().GetAddCount(), adds) << bad;
  }
  EXPECT_EQ(Track().GetKeyFrameCount(), 2u);
}

TEST_F(KeyFrameInEngine, DeleteAllAsksFirstAndEmptiesTheTrack) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(3000, Pose(glm::vec3(2, 0, 0), 0));
  Menu().OnEvent(Action("delete_all_keyframes"));
  EXPECT_EQ(Track().GetKeyFrameCount(), 2u) << "only asked";
  EXPECT_EQ(PromptText("promptTitle"), "Delete all key frames?");
  ChoosePromptOption(1);  // Cancel
  EXPECT_EQ(Track().GetKeyFrameCount(), 2u);
  Menu().OnEvent(Action("delete_all_keyframes"));
  ChoosePromptOption(2);  // Delete
  EXPECT_EQ(Track().GetKeyFrameCount(), 0u);
  EXPECT_EQ(Manager().GetTime(), 0);
  EXPECT_EQ(Widget<Timeline>("keyframe_timeline")->FindChild("keyframe_event_3000"), nullptr);
}

TEST_F(KeyFrameInEngine, EmptyTrackActionsDoNothing) {
  ASSERT_NE(Built(), nullptr);
  Menu().OnEvent(Action("keyframe_pause_play"));
  EXPECT_FALSE(Manager().GetPlayKeyFrameSequence());
  Menu().OnEvent(Action("keyframe_capture"));
  EXPECT_FALSE(Manager().GetShouldStartCapture());
  EXPECT_FALSE(Manager().GetIsCapturing());
  Menu().OnEvent(Action("no_such_action", "x", true, 3.0f));
  Menu().OnEvent(Action("jump_next"));
  EXPECT_EQ(Manager().GetTime(), 0);
  EXPECT_EQ(Track().GetKeyFrameCount(), 0u);
}

TEST_F(KeyFrameInEngine, DeleteAsksFirstAndRemovesOnlyTheKeyFrameUnderTheTime) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(2000, Pose(glm::vec3(2, 0, 0), 0), 500);
  PlaceAt(4000, Pose(glm::vec3(3, 0, 0), 0));
  // Inside the second key frame's hold.
  Manager().SetTime(2300, false);
  Menu().OnEvent(Action("delete_keyframe"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete selected key frame?");
  EXPECT_EQ(PromptText("promptLabel"), "The selected frame will be permanently deleted.");
  EXPECT_EQ(Track().GetKeyFrameCount(), 3u) << "only asked";
  ChoosePromptOption(1);  // Cancel
  EXPECT_EQ(Track().GetKeyFrameCount(), 3u);
  EXPECT_EQ(Manager().GetTime(), 2300);
  Menu().OnEvent(Action("delete_keyframe"));
  ChoosePromptOption(2);  // Delete
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {4000, 0}}));
  // The time goes back to the key frame before, whose state is shown.
  EXPECT_EQ(Manager().GetTime(), 0);
  EXPECT_TRUE(Near(Head(), Pose(glm::vec3(1, 0, 0), 0)));
  Frame();
  EXPECT_EQ(Widget<Timeline>("keyframe_timeline")->FindChild("keyframe_event_2000"), nullptr);
  EXPECT_NE(Widget<Timeline>("keyframe_timeline")->FindChild("keyframe_event_4000"), nullptr);

  // Between key frames there is nothing to delete: the prompt's Delete
  // leaves the track as it is.
  Manager().SetTime(1500, false);
  Menu().OnEvent(Action("delete_keyframe"));
  ChoosePromptOption(2);
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {4000, 0}}));
}

TEST_F(KeyFrameInEngine, JumpsGoToTheNextAndPreviousKeyFrameAndWrapAround) {
  ASSERT_NE(Built(), nullptr);
  const glm::mat4 heads[3] = {Pose(glm::vec3(1, 0, 0), 0), Pose(glm::vec3(0, 2, 0), 30),
                              Pose(glm::vec3(0, 0, 3), 60)};
  PlaceAt(0, heads[0]);
  PlaceAt(2000, heads[1], 1000);
  PlaceAt(5000, heads[2]);
  SetHead(Pose(glm::vec3(9, 9, 9), 0));
  Manager().SetTime(2500, false);
  struct Step {
    const char* action;
    int time;
    int head;
  } steps[] = {{"jump_next", 5000, 2},     {"jump_next", 0, 0},         {"jump_previous", 5000, 2},
               {"jump_previous", 2000, 1}, {"jump_previous", 0, 0},     {"jump_next", 2000, 1}};
  for (const Step& step : steps) {
    Menu().OnEvent(Action(step.action));
    EXPECT_EQ(Manager().GetTime(), step.time) << step.action;
    // A jump shows the key frame's state.
    EXPECT_TRUE(Near(Head(), heads[step.head])) << step.action << " to " << step.time;
    EXPECT_EQ(Widget<Label>("current_keyframe_label")->GetText(),
              "<b>Frame " + std::to_string(step.head + 1) + "</b>")
        << step.action;
  }
}

TEST_F(KeyFrameInEngine, PreviewPlaysFromTheTimeAndPausesOnAWholeHundred) {
  ASSERT_NE(Built(), nullptr);
  const glm::mat4 from = Pose(glm::vec3(0, 0, 0), 0), to = Pose(glm::vec3(2, 0, 0), 0);
  PlaceAt(0, from);
  PlaceAt(1000, to);
  Manager().SetTime(0, false);
  Logic().SetMoveKeyFrame(true);
  Menu().OnEvent(Action("keyframe_pause_play"));
  EXPECT_TRUE(Manager().GetPlayKeyFrameSequence());
  EXPECT_FALSE(Logic().GetMoveKeyFrame()) << "playing never drags a key frame along";
  Frame();
  EXPECT_EQ(Widget<Label>("pause_play_button_label")->GetText(), "Pause key frames");
  // Half way: the camera is between the two key frames, and no key frame
  // has moved.
  for (int k = 0; k < 3; ++k) Manager().Update(0.1789f);
  const int playing = Manager().GetTime();
  EXPECT_EQ(playing, 536);
  const float x = Head()[3].x;
  EXPECT_GT(x, 0.2f);
  EXPECT_LT(x, 1.8f);
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {1000, 0}}));
  Menu().OnEvent(Action("keyframe_pause_play"));
  EXPECT_FALSE(Manager().GetPlayKeyFrameSequence());
  EXPECT_EQ(Manager().GetTime(), 500);
  Frame();
  EXPECT_EQ(Widget<Label>("pause_play_button_label")->GetText(), "Preview key frames");
  // Paused, the time stands.
  Manager().Update(0.5f);
  EXPECT_EQ(Manager().GetTime(), 500);
  // Played past the end, the preview starts again from 0.
  Menu().OnEvent(Action("keyframe_pause_play"));
  Manager().Update(0.6f);
  EXPECT_EQ(Manager().GetTime(), 0);
  EXPECT_TRUE(Manager().GetPlayKeyFrameSequence());
  Menu().OnEvent(Action("keyframe_pause_play"));
}

TEST_F(KeyFrameInEngine, UseControllerChoosesWhereTheNextKeyFrameIsPlaced) {
  ASSERT_NE(Built(), nullptr);
  right->position = glm::vec3(0.4f, 0.1f, 1.0f);
  const glm::mat4 controller = glm::translate(glm::mat4(1.0f), right->position);
  glm::mat4 atController = world->Multiply(controller);
  atController[3] += glm::vec4(world->GetOffset(), 0.0f);
  const glm::mat4 head = Pose(glm::vec3(-2.0f, 1.0f, 1.6f), 45.0f);
  SetHead(head);
  struct Case {
    bool checked;
    int time;
    glm::mat4 expected;
  } cases[] = {{false, 1000, head}, {true, 2000, atController}, {false, 3000, head}};
  for (const Case& c : cases) {
    Menu().OnEvent(Action("use_controller", "", c.checked));
    EXPECT_EQ(ConfigManager::GetBoolVariable("placeFramesWithControllerTransform"), c.checked);
    Menu().Refresh();
    EXPECT_EQ(Widget<Button>("place_with_controller_checkbox")->GetChecked(), c.checked);
    SetHead(head);
    Manager().SetTime(c.time, false);
    Press(right, kTrigger);
    Release(right, kTrigger);
    EXPECT_TRUE(Near(KeyHead(c.time), c.expected)) << c.checked;
  }
}

TEST_F(KeyFrameInEngine, TheTrackSurvivesClosingAndReopeningTheProject) {
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0), 1500);
  PlaceAt(4000, Pose(glm::vec3(0, 2, 0), 20));
  ReopenProject();
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 1500}, {4000, 0}}));
  EXPECT_TRUE(Near(KeyHead(4000), Pose(glm::vec3(0, 2, 0), 20)));
}

// ---- Timeline display ----

TEST_F(KeyFrameInEngine, WithoutKeyFramesTheControlsAreInactive) {
  ASSERT_NE(Built(), nullptr);
  Frame();
  for (const char* name : {"delete_keyframe_button", "move_keyframe_checkbox",
                           "prev_keyframe_button", "next_keyframe_button",
                           "delete_all_keyframes_button", "pause_play_button", "export_button"}) {
    auto* button = Widget<Button>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->IsInteractive()) << name;
  }
  EXPECT_FALSE(Widget<Slider>("keyframe_hold_slider")->IsInteractive());
  EXPECT_EQ(Widget<Label>("current_keyframe_label")->GetText(), "<b>No Frame</b>");
  EXPECT_FALSE(Widget<Button>("x_pos")->IsInteractive());
  EXPECT_FALSE(Widget<Button>("custom")->IsInteractive());
  GUIWidget* cursor = Widget("keyframe_timeline_cursor");
  ASSERT_NE(cursor->GetRenderProxy().GetMaterial(), nullptr);
  EXPECT_EQ(cursor->GetRenderProxy().GetMaterial()->GetMaterial(),
            SB::MaterialManager::GetInstance().GetMaterial("keyframe_cursor_pulsing"))
      << "the cursor pulses between key frames";
}

glm::vec4 Stored(const char* name) {
  SB::RenderProxy proxy;
  glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(name);
  colour.a = 1.0f;
  proxy.SetColor(colour);
  return proxy.GetInstanceColor();
}

const AnchorTerm* Term(GUIWidget* widget, int kind) {
  for (const AnchorTerm& term : widget->GetAnchors())
    if (term.kind == kind) return &term;
  return nullptr;
}

TEST_F(KeyFrameInEngine, MarkersShowEachKeyFrameItsHoldAndTheRotationSpans) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(2000, Pose(glm::vec3(2, 0, 0), 0), 2000);
  PlaceAt(6000, Pose(glm::vec3(3, 0, 0), 0));
  Manager().SetTime(6000, false);
  Menu().OnEvent(Action("360", "x_pos", true));
  Manager().SetTime(2000, false);
  Frame();
  ASSERT_EQ(Manager().GetTotalTime(), 10000);
  auto* timeline = Widget<Timeline>("keyframe_timeline");

  struct Bar {
    int start;
    int widthUnit;
    float width;
    const char* colour;
    const char* label;
  } bars[] = {{0, AnchorTerm::PT, 5.0f, "AccentSolid", " F1 "},
              {2000, AnchorTerm::REL, 20.0f, "AccentBrightSolid", " F2 "},
              {6000, AnchorTerm::PT, 5.0f, "AccentSolid", " F3 "}};
  for (const Bar& b : bars) {
    const std::string name = "keyframe_event_" + std::to_string(b.start);
    GUIWidget* bar = timeline->FindChild(name);
    ASSERT_NE(bar, nullptr) << name;
    const AnchorTerm* width = Term(bar, AnchorTerm::WIDTH);
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->unit, b.widthUnit) << name;
    EXPECT_FLOAT_EQ(width->value, b.width) << name;
    EXPECT_FLOAT_EQ(Term(bar, AnchorTerm::LEFT)->value, b.start / 100.0f) << name;
    EXPECT_EQ(bar->GetRenderProxy().GetInstanceColor(), Stored(b.colour)) << name;
    auto* label = dynamic_cast<Label*>(bar->FindChild(name + "_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), b.label);
  }
  // The current key frame (at 2000) has the background, the others none.
  GUIWidget* background = timeline->FindChild("keyframe_event_2000_background");
  ASSERT_NE(background, nullptr);
  EXPECT_FLOAT_EQ(Term(background, AnchorTerm::WIDTH)->value, 20.5f);
  EXPECT_EQ(timeline->FindChild("keyframe_event_0_background"), nullptr);
  // The third key frame turns: the span runs from the second's end.
  GUIWidget* span = timeline->FindChild("keyframe_rotation_4000");
  ASSERT_NE(span, nullptr);
  EXPECT_FLOAT_EQ(Term(span, AnchorTerm::LEFT)->value, 40.0f);
  EXPECT_FLOAT_EQ(Term(span, AnchorTerm::WIDTH)->value, 20.0f);
  EXPECT_EQ(span->GetRenderProxy().GetInstanceColor(), Stored("ContrastAccent"));
  // Spans lie under the bars; the tick marks stay through rebuilds.
  const auto& children = timeline->GetChildren();
  const auto at = [&](GUIWidget* w) { return std::find(children.begin(), children.end(), w); };
  EXPECT_LT(at(span), at(timeline->FindChild("keyframe_event_0")));
  EXPECT_NE(timeline->FindChild("keyframe_timeline_cursor"), nullptr);
  EXPECT_EQ(Widget<Label>("current_keyframe_label")->GetText(), "<b>Frame 2</b>");
  EXPECT_FLOAT_EQ(Term(Widget("keyframe_timeline_cursor"), AnchorTerm::LEFT)->value, 20.0f);
}

TEST_F(KeyFrameInEngine, RotationRowIsActiveFromTheSecondKeyFrameAndShowsTheAxis) {
  ASSERT_NE(Built(), nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(2000, Pose(glm::vec3(2, 0, 0), 0));
  Manager().SetTime(0, false);
  Frame();
  EXPECT_FALSE(Widget<Button>("y_neg")->IsInteractive());
  EXPECT_FALSE(Manager().GetShowRotationHandle());
  EXPECT_EQ(Widget<Label>("current_keyframe_label")->GetText(), "<b>Frame 1</b>");
  Manager().SetTime(2000, false);
  Menu().OnEvent(Action("360", "y_neg", true));
  Frame();
  EXPECT_TRUE(Widget<Button>("y_neg")->IsInteractive());
  EXPECT_TRUE(Manager().GetShowRotationHandle());
  EXPECT_EQ(Widget("y_neg")->GetRenderProxy().GetInstanceColor(), Stored("AccentDarker"));
  EXPECT_EQ(Widget("x_pos")->GetRenderProxy().GetInstanceColor(), Stored("Button"));
  EXPECT_EQ(Widget("custom")->GetRenderProxy().GetInstanceColor(), Stored("Button"));
  EXPECT_TRUE(Widget<Button>("delete_keyframe_button")->IsInteractive());
}

TEST_F(KeyFrameInEngine, OneHandsRefreshClearsOnlyItsOwnDirtyEntry) {
  ASSERT_NE(Built(true), nullptr);
  ASSERT_NE(Built(false), nullptr);
  Manager().SetAreMenusDirty(true, true);
  const int before = Menu(false).GetRebuildCount();
  Menu(true).Refresh();
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
  Menu(false).Refresh();
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  EXPECT_EQ(Menu(false).GetRebuildCount(), before + 1);
}

// ---- Scene ----

TEST_F(KeyFrameInEngine, DialStepsAreHundredMillisecondsAcrossTheWrap) {
  KeyFrameToolScene& scene = Scene();
  TouchpadDial& dial = scene.GetDial();
  constexpr float kStep = 6.2831853f / 12.0f;
  const auto turnTo = [&](int index) {
    dial.position = (index + 0.5f) * kStep;
    dial.currentIndex = index;
  };
  struct Case {
    int from, to, delta;
  } cases[] = {{11, 0, -100}, {0, 11, 100}, {5, 4, 100}, {4, 5, -100}, {3, 8, -100}, {6, 6, 0}};
  for (const Case& c : cases) {
    turnTo(c.from);
    scene.Update(0.0f);
    Manager().SetTime(5000, false);
    turnTo(c.to);
    scene.Update(0.0f);
    EXPECT_EQ(Manager().GetTime(), 5000 + c.delta) << c.from << " -> " << c.to;
  }
}

TEST_F(KeyFrameInEngine, DialAppliesTheStateUnlessItMovesTheKeyFrame) {
  const glm::mat4 first = Pose(glm::vec3(1, 0, 0), 0), second = Pose(glm::vec3(0, 4, 0), 60);
  PlaceAt(0, first);
  PlaceAt(1000, second);
  KeyFrameToolScene& scene = Scene();
  TouchpadDial& dial = scene.GetDial();
  constexpr float kStep = 6.2831853f / 12.0f;
  const auto step = [&](int from, int to, int time) {
    dial.position = (from + 0.5f) * kStep;
    dial.currentIndex = from;
    scene.Update(0.0f);
    Manager().SetTime(time, false);
    dial.position = (to + 0.5f) * kStep;
    dial.currentIndex = to;
    scene.Update(0.0f);
  };
  Logic().SetMoveKeyFrame(false);
  SetHead(Pose(glm::vec3(9, 9, 9), 0));
  step(5, 4, 900);
  EXPECT_EQ(Manager().GetTime(), 1000);
  EXPECT_TRUE(Near(Head(), second)) << "the state at the new time is applied";

  const glm::mat4 elsewhere = Pose(glm::vec3(-7, 0, 0), 0);
  SetHead(elsewhere);
  Logic().SetMoveKeyFrame(true);
  step(4, 3, 1000);
  EXPECT_EQ(Manager().GetTime(), 1100);
  EXPECT_EQ(Track().GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {1100, 0}}));
  EXPECT_TRUE(Near(Head(), elsewhere)) << "moving does not apply the state";
  Logic().SetMoveKeyFrame(false);
}

TEST_F(KeyFrameInEngine, LabelShowsTimeAndFrameAndIsDrawnOnlyWhenItChanges) {
  KeyFrameToolScene& scene = Scene();
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(2000, Pose(glm::vec3(2, 0, 0), 0), 1000);
  struct Case {
    int time;
    const char* frame;
    const char* picture;
  } cases[] = {{12340, "None", "keyframe_label_none"}, {2500, " #2 ", "keyframe_label_second"}};
  for (const Case& c : cases) {
    Manager().SetTime(c.time, false);
    EXPECT_EQ(scene.GetFrameName(), c.frame);
    scene.DrawLabel();
    ExpectScreen(ReadScreen(scene.GetLabelBuffer(), KeyFrameToolScene::kLabelWidth,
                            KeyFrameToolScene::kLabelHeight),
                 c.picture);
  }
  Manager().SetTime(12340, false);
  EXPECT_NE(scene.LabelText().find("</c></b>12.3\n"), std::string::npos) << scene.LabelText();
  EXPECT_NE(scene.LabelText().find("</c></b>None"), std::string::npos) << scene.LabelText();
  const int passes = scene.GetLabelPasses();
  for (int k = 0; k < 100; ++k) Frame();
  EXPECT_EQ(scene.GetLabelPasses(), passes + 1) << "one pass for the new text, none after";
}

}  // namespace KeyFrameToolTests

namespace KeyFrameToolTests {

// The menu drawn as the hand's view draws it: laid out for a 1400 x 760
// target at 96 dots per inch, then drawn with the text engine aimed at it.
VelmoraTest::Image DrawMenu(GUIWidget* root) {
  constexpr int w = 1400, h = 760;
  SB::FBO target;
  target.Init(w, h, false, true, true, false);
  LayoutContext context;
  context.halfHeight = 1.0f;
  context.aspect = static_cast<float>(w) / h;
  context.widthPixels = w;
  context.heightPixels = h;
  context.pointsPerPixelX = context.pointsPerPixelY = 72.0f / 96.0f;
  root->Layout(context, 0.0f, true);
  root->Layout(context, 0.0f, true);
  target.Bind();
  glViewport(0, 0, w, h);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  TextEngine& text = TextEngine::GetInstance();
  const glm::ivec2 savedTexture = text.GetTargetTexture();
  const glm::ivec2 savedSize = text.GetTargetSize();
  text.SetTargetTexture(glm::ivec2(w, h));
  text.SetTargetSize(96, 96);
  glm::mat4 projection(1.0f);
  projection[0][0] = static_cast<float>(h) / w;
  // Each quad drawn alone: the batcher keeps its buffers across the engines
  // this program starts one after another.
  const bool batching = GUIQuadBatch::IsEnabled();
  GUIQuadBatch::SetEnabled(false);
  root->Draw(projection, true);
  GUIQuadBatch::SetEnabled(batching);
  text.EndDraw();
  text.SetTargetTexture(savedTexture);
  text.SetTargetSize(savedSize.x, savedSize.y);
  target.Unbind();
  return ReadScreen(&target, w, h);
}

TEST_F(KeyFrameInEngine, MenuPictureShowsTheBarsTheSpanAndTheCursor) {
  GUIWidget* root = Built();
  ASSERT_NE(root, nullptr);
  PlaceAt(0, Pose(glm::vec3(1, 0, 0), 0));
  PlaceAt(2000, Pose(glm::vec3(2, 0, 0), 0), 2000);
  PlaceAt(6000, Pose(glm::vec3(3, 0, 0), 0));
  Manager().SetTime(6000, false);
  Menu().OnEvent(Action("360", "z_pos", true));
  Manager().SetTime(2000, false);
  Frame();
  const VelmoraTest::Image image = DrawMenu(root);
  // The bars' orange inside the timeline's strip: three bars, the second
  // one a fifth of the strip wide.
  auto* timeline = Widget<Timeline>("keyframe_timeline");
  const Rect strip = timeline->GetRect();
  const glm::vec4 solid = GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f;
  int orange = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      if (std::abs(p[0] - int(solid.r)) < 12 && std::abs(p[1] - int(solid.g)) < 12 &&
          std::abs(p[2] - int(solid.b)) < 12)
        ++orange;
    }
  EXPECT_GT(orange, 50) << "bars drawn";
  EXPECT_LT(strip.left, strip.right);
  ExpectScreen(image, "keyframe_menu_three_frames");
}

}  // namespace KeyFrameToolTests

namespace KeyFrameToolTests {

constexpr int kVideoWidth = 160, kVideoHeight = 90;

std::string& ExportLog() {
  static std::string log;
  return log;
}
void ExportLogSink(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  ExportLog() += text;
  ExportLog() += "\n";
}

// The camera of a key frame: on a circle of 1 m about the project's centre,
// turned by `degrees` about the world's up axis, looking at the centre.
glm::mat4 OrbitHead(const glm::vec3& centre, float degrees) {
  const glm::vec3 eye =
      centre + glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)) *
                         glm::vec4(0.0f, -1.0f, 0.35f, 0.0f));
  return glm::inverse(glm::lookAt(eye, centre, glm::vec3(0.0f, 0.0f, 1.0f)));
}

// Rows from the top, RGB, from a raster of the capture (rows from the
// bottom, RGB or RGBA).
std::vector<uint8_t> RgbRowsFromTop(const Raster& raster) {
  const glm::ivec3 size = raster.GetSize();
  const int channels = raster.GetBytesPerVoxel();
  std::vector<uint8_t> rgb(static_cast<size_t>(size.x) * size.y * 3);
  for (int y = 0; y < size.y; ++y) {
    const uint8_t* row = raster.GetScanLinePtr(size.y - 1 - y);
    for (int x = 0; x < size.x; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * size.x + x) * 3 + c] = row[x * channels + c];
  }
  return rgb;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(n);
  return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The host's progress bar: counts what it is told.
class HostCallback : public CSharpCallback {
 public:
  void PerformVoidCallback() override { ++calls; }
  void PerformVoidCallbackStringArg(const std::string&) override { ++calls; }
  void PerformVoidCallbackIntArg(int) override { ++calls; }
  void PerformVoidCallbackFloatArg(float) override { ++calls; }
  void CancelCallback() override { ++calls; }
  int calls = 0;
};

class KeyFrameExport : public KeyFrameInEngine {
 public:
  void SetUp() override {
    KeyFrameInEngine::SetUp();
    if (!driver) return;
    core->GetRoom()->SetProgressBarCallback(&open);
    core->GetRoom()->SetUpdateProgressBarCallback(&update);
    core->GetRoom()->SetCloseProgressBarCallback(&close);
  }
  void TearDown() override {
    if (driver) {
      core->GetRoom()->SetProgressBarCallback(nullptr);
      core->GetRoom()->SetUpdateProgressBarCallback(nullptr);
      core->GetRoom()->SetCloseProgressBarCallback(nullptr);
    }
    KeyFrameInEngine::TearDown();
  }
  HostCallback open, update, close;
  void Settings() override {
    KeyFrameInEngine::Settings();
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetIntVariable("videoCaptureResolution", kVideoHeight);
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  }
  glm::vec3 Centre() const {
    const ITransformation& t = *project->GetTransformation();
    const auto box = t.GetBoundingBox();
    return t.TransformPositionToWorldSpace(0.5f * (box.first + box.second));
  }
  // Three key frames, the camera turning 90 degrees about the project.
  void PlaceOrbit() {
    for (int k = 0; k < 3; ++k) PlaceAt(1000 * k, OrbitHead(Centre(), 45.0f * k));
  }
  // One application frame; the test's window does not draw, so the
  // off-screen step the draw would take is run here, as a headless script
  // runs it.
  void Step() {
    driver->Update();
    core->GetCaptureManager()->DoOffScreenRender(driver->GetApp());
  }
  bool Exporting() const { return Manager().GetShouldStartCapture() || Manager().GetIsCapturing(); }
  std::vector<std::filesystem::path> Videos() const {
    std::vector<std::filesystem::path> found;
    const std::filesystem::path root =
        SB::FileSystem::GetLocationRoot(SB::Location::UserVideos).string();
    if (!std::filesystem::exists(root)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.path().extension() == ".mp4") found.push_back(entry.path());
    return found;
  }
};

TEST_F(KeyFrameExport, TheVideoIsTheAnimationTheTimelineShows) {
  ASSERT_NE(Built(), nullptr);
  PlaceOrbit();
  const std::vector<std::filesystem::path> before = Videos();
  Manager().SetTime(0, false);
  Menu().OnEvent(Action("keyframe_capture"));
  ASSERT_TRUE(Exporting());
  std::vector<std::pair<int, Raster>> given;
  const LogFunc previous = GetLoggingFunc();
  SetLoggingFunc(&ExportLogSink);
  for (int step = 0; step < 3000 && Exporting(); ++step) {
    const int time = Manager().GetTime();
    Step();
    const Raster last = core->GetCaptureManager()->GetLastRaster();
    if (Manager().GetIsCapturing() && last.Valid() && last.GetSize().x == kVideoWidth &&
        last.GetSize().y == kVideoHeight)
      given.emplace_back(time, last);
  }
  SetLoggingFunc(previous);
  ASSERT_FALSE(Exporting()) << Manager().GetTime() << " " << Manager().GetIsCapturing() << " "
                            << given.size();
  const std::vector<std::filesystem::path> videos = Videos();
  ASSERT_EQ(videos.size(), before.size() + 1)
      << given.size() << " frames given; "
      << VelmoraTest::RunCommand("find \"$HOME\" /tmp -name '*.mp4*' 2>/dev/null | tail -5").output
      << SB::FileSystem::GetLocationRoot(SB::Location::UserVideos).string() << ExportLog();
  std::string path;
  for (const std::filesystem::path& video : videos)
    if (std::find(before.begin(), before.end(), video) == before.end()) path = video.string();
  const auto probe = VelmoraTest::RunCommand(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of csv=p=0 '" +
      path + "'");
  ASSERT_EQ(probe.status, 0) << probe.output;
  int width = 0, height = 0, frames = 0;
  char codec[32] = {0}, rate[32] = {0};
  ASSERT_EQ(std::sscanf(probe.output.c_str(), "%31[^,],%d,%d,%31[^,],%d", codec, &width, &height,
                        rate, &frames),
            5)
      << probe.output;
  EXPECT_STREQ(codec, "h264");
  EXPECT_EQ(width, kVideoWidth);
  EXPECT_EQ(height, kVideoHeight);
  EXPECT_STREQ(rate, "30/1");
  // 2 s at 30 frames a second, both ends included.
  EXPECT_NEAR(frames, 61, 1) << probe.output;

  const std::filesystem::path raw = dir.Path() / "frames.rgb";
  const auto decoded =
      VelmoraTest::RunCommand("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" +
                              raw.string() + "' 2>&1");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  const std::string text = VelmoraTest::ReadFileBytes(raw);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const size_t frameBytes = size_t(kVideoWidth) * kVideoHeight * 3;
  ASSERT_GE(bytes.size(), 2 * frameBytes);
  const uint8_t* first = bytes.data();
  const uint8_t* last = bytes.data() + (bytes.size() / frameBytes - 1) * frameBytes;

  // Against the off-screen pictures the export rendered with the timeline
  // at the first and at the last key frame.
  ASSERT_FALSE(given.empty());
  EXPECT_EQ(given.front().first, 0);
  EXPECT_GE(given.back().first, 2000 - 34);
  const std::vector<uint8_t> start = RgbRowsFromTop(given.front().second);
  const std::vector<uint8_t> end = RgbRowsFromTop(given.back().second);
  ASSERT_EQ(start.size(), frameBytes);
  const double psnrFirst = Psnr(first, start.data(), frameBytes);
  const double psnrLast = Psnr(last, end.data(), frameBytes);
  EXPECT_GE(psnrFirst, 30.0);
  EXPECT_GE(psnrLast, 30.0);
  // The camera turns 90 degrees: the ends differ from each other.
  EXPECT_LT(Psnr(start.data(), end.data(), frameBytes), 25.0);
  EXPECT_LT(Psnr(first, last, frameBytes), 25.0);
  // To look at: the decoded first frame and its render, the decoded last
  // frame and its render.
  VelmoraTest::Image look;
  look.width = kVideoWidth * 4;
  look.height = kVideoHeight;
  look.rgba.assign(size_t(look.width) * look.height * 4, 255);
  const uint8_t* panels[4] = {first, start.data(), last, end.data()};
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < kVideoHeight; ++y)
      for (int x = 0; x < kVideoWidth; ++x)
        for (int c = 0; c < 3; ++c)
          look.rgba[(size_t(y) * look.width + k * kVideoWidth + x) * 4 + c] =
              panels[k][(size_t(y) * kVideoWidth + x) * 3 + c];
  VelmoraTest::WritePNG(
      (std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "keyframe_export_first_last.png").string(),
      look);
  std::printf("export: %d frames, PSNR first %.1f dB, last %.1f dB\n", frames, psnrFirst, psnrLast);
}

// Key frames in which the project turns about its own centre while the
// viewer stands still: playback must turn the project, not the camera.
class KeyFrameProjectTurn : public KeyFrameExport {
 public:
  static constexpr int kKeys = 3;
  void Settings() override {
    KeyFrameExport::Settings();
    // The video at the project's own rendering quality, as the renders it
    // is compared with.
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
  }
  void SetUp() override {
    KeyFrameExport::SetUp();
    if (!driver) return;
    // The project's first placement reaches the shared state.
    AppFrame();
    // With a project open the room dims over its first seconds of frame
    // time. The export steps the engine at the wall clock's pace, so a
    // video started during that ramp shows a brighter room than pictures
    // taken later: the ramp is run to its end first.
    for (int k = 0; k < 8 && core->GetRoom()->GetBrightnessState() != 2; ++k) AppFrame(0.5f);
    ASSERT_EQ(core->GetRoom()->GetBrightnessState(), 2) << "the room dimmed and stays so";
    start = Transform().GetTransform();
    centre = Centre();
    head = OrbitHead(centre, 0.0f);
  }
  void TearDown() override {
    // One test here captures at the high data quality; settings live as
    // long as the process, and the next test starts from the default.
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
    KeyFrameExport::TearDown();
  }
  // The project turned by `degrees` about the vertical through its centre.
  glm::mat4 Turned(float degrees) const {
    return glm::translate(glm::mat4(1.0f), centre) *
           glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)) *
           glm::translate(glm::mat4(1.0f), -centre) * start;
  }
  // One frame of the whole application at a fixed step.
  void AppFrame(float dt = 1.0f / 30.0f) { driver->GetApp()->Update(dt); }
  // Key frame k at k seconds: the project moved as a tool moves it (its
  // transform set and marked changed), one frame for the move to be shared,
  // then the trigger with the still camera.
  void PlaceTurns() {
    for (int k = 0; k < kKeys; ++k) {
      project->GetTransformation()->SetTransform(Turned(45.0f * k));
      project->SetIsTransformationDirty(true);
      AppFrame();
      PlaceAt(1000 * k, head);
    }
    // Placed back where the animation starts.
    Manager().SetTime(0, true);
    AppFrame();
  }
  glm::mat4 start{1.0f}, head{1.0f};
  glm::vec3 centre{0.0f};
};

std::string MatrixWords(const glm::mat4& m) {
  std::ostringstream out;
  out.precision(9);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out << ' ' << m[c][r];
  return out.str();
}

TEST_F(KeyFrameProjectTurn, PlaybackTurnsTheProjectAndLeavesTheCameraWhereItIs) {
  ASSERT_NE(Built(), nullptr);
  PlaceTurns();
  ASSERT_EQ(Track().GetKeyFrameCount(), size_t(kKeys));
  for (int k = 0; k < kKeys; ++k)
    ASSERT_TRUE(Near(Track().Evaluate(1000 * k).GetRecordValue<glm::mat4>(O::ProjectTransformation),
                     Turned(45.0f * k)))
        << "key frame " << k << " holds the turned project";
  ASSERT_TRUE(Near(Transform().GetTransform(), start)) << "at 0 the project is back";

  const glm::vec3 offset = world->GetOffset();
  const float rotation = world->GetRotation();
  std::ostringstream rows;
  // Rows: kind (0 key frame placed by a jump, 1 playback frame), time, the
  // project matrix and the shared camera, row by row.
  for (int k = 0; k < kKeys; ++k) {
    Manager().SetTime(2000, false);
    for (int j = 0; j <= k; ++j) Menu().OnEvent(Action("jump_next"));
    AppFrame();
    ASSERT_EQ(Manager().GetTime(), 1000 * k);
    rows << "0 " << Manager().GetTime() << MatrixWords(Transform().GetTransform())
         << MatrixWords(Head()) << "\n";
  }
  Manager().SetTime(0, true);
  Menu().OnEvent(Action("keyframe_pause_play"));
  ASSERT_TRUE(Manager().GetPlayKeyFrameSequence());
  int frames = 0;
  for (int step = 0; step < 200 && Manager().GetPlayKeyFrameSequence(); ++step) {
    AppFrame();
    if (Manager().GetTime() == 0 && step > 0) break;  // looped
    rows << "1 " << Manager().GetTime() << MatrixWords(Transform().GetTransform())
         << MatrixWords(Head()) << "\n";
    ++frames;
  }
  Menu().OnEvent(Action("keyframe_pause_play"));
  EXPECT_GE(frames, 55);
  EXPECT_EQ(world->GetOffset(), offset) << "the viewer was not moved";
  EXPECT_EQ(world->GetRotation(), rotation);

  const std::filesystem::path input = dir.Path() / "turn.txt";
  std::ostringstream header;
  header << MatrixWords(start) << ' ' << centre.x << ' ' << centre.y << ' ' << centre.z
         << MatrixWords(head) << "\n";
  VelmoraTest::WriteFileBytes(input, header.str() + rows.str());
  const auto check = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" + (VelmoraTest::SourceDir() / "tests/Toolchain/keyframe_turn_check.py")
                                 .string() +
      "' '" + input.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  std::printf("%s", check.output.c_str());
}

// The export of the turning project, decoded: frames of RGB rows from the
// top, kVideoWidth x kVideoHeight each.
std::string ExportAndDecode(KeyFrameProjectTurn& test) {
  const std::vector<std::filesystem::path> before = test.Videos();
  test.Menu().OnEvent(Action("keyframe_capture"));
  EXPECT_TRUE(test.Exporting());
  for (int step = 0; step < 3000 && test.Exporting(); ++step) test.Step();
  EXPECT_FALSE(test.Exporting());
  const std::vector<std::filesystem::path> videos = test.Videos();
  EXPECT_EQ(videos.size(), before.size() + 1);
  std::string path;
  for (const std::filesystem::path& video : videos)
    if (std::find(before.begin(), before.end(), video) == before.end()) path = video.string();
  if (path.empty()) return std::string();
  const std::filesystem::path raw = test.dir.Path() / "turn.rgb";
  const auto decoded =
      VelmoraTest::RunCommand("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" +
                              raw.string() + "' 2>&1");
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  return VelmoraTest::ReadFileBytes(raw);
}

// A picture of our own, outside the export, of the key frame at `time`: the
// state applied, the camera put where the key frame's camera is, drawn as a
// video frame is drawn (the capture flag hides what only the user sees and
// chooses the bricks from the key frame's camera), several frames over so
// the bricks it needs have arrived.
std::vector<uint8_t> RenderKeyFrame(KeyFrameProjectTurn& test, int time) {
  // A key frame placed before asks for its preview picture, and that target
  // is still attached after an export; with the capture flag set below, its
  // completion would count as the end of a video and clear the flag.
  for (int k = 0; k < 4 && test.core->GetCaptureManager()->HasReciever(); ++k) test.Step();
  EXPECT_FALSE(test.core->GetCaptureManager()->HasReciever());
  EXPECT_FALSE(test.Manager().GetIsCapturingPreview());
  // Those frames drew the key-frame cameras into the geometry lists, which
  // the window's frame would have emptied at its end (the export empties
  // them as it starts).
  test.core->GetGeometryRenderer()->Clear(false);
  // The flag stays set over all passes: leaving a capture drops the loaded
  // bricks, and each pass would start again from the coarsest level.
  test.Manager().SetIsCapturing(true);
  Raster picture;
  for (int k = 0; k < 8; ++k) {
    test.Manager().SetTime(time, true);
    test.driver->Update();
    EXPECT_TRUE(test.Manager().GetIsCapturing());
    const glm::mat4 camera = test.Head();
    test.core->GetCamera()->SetDirection(glm::quat_cast(glm::mat3(camera)) * glm::vec3(0, 0, -1));
    test.core->GetCamera()->SetPosition(glm::vec3(camera[3]));
    picture = test.driver->GetApp()->OffScreenRender(glm::ivec2(kVideoWidth, kVideoHeight), false,
                                                     75.0f, false);
    TaskManager::GetInstance()->WaitForAll();
  }
  test.Manager().SetIsCapturing(false);
  EXPECT_TRUE(Near(test.Transform().GetTransform(), test.Turned(time * 0.045f))) << time;
  return RgbRowsFromTop(picture);
}

void WritePanels(const std::vector<const uint8_t*>& panels, const char* name) {
  VelmoraTest::Image look;
  look.width = kVideoWidth * static_cast<int>(panels.size());
  look.height = kVideoHeight;
  look.rgba.assign(size_t(look.width) * look.height * 4, 255);
  for (size_t k = 0; k < panels.size(); ++k)
    for (int y = 0; y < kVideoHeight; ++y)
      for (int x = 0; x < kVideoWidth; ++x)
        for (int c = 0; c < 3; ++c)
          look.rgba[(size_t(y) * look.width + k * kVideoWidth + x) * 4 + c] =
              panels[k][(size_t(y) * kVideoWidth + x) * 3 + c];
  VelmoraTest::WritePNG((std::filesystem::path(VELMORA_TEST_BINARY_DIR) / name).string(), look);
}

// The video shows the project turning in front of a still camera: its
// first and last frames differ, and so do renders of the first and last key
// frames; half way the turned cube's outline differs from both ends.
TEST_F(KeyFrameProjectTurn, TheVideoTurnsTheProjectInFrontOfTheStillCamera) {
  ASSERT_NE(Built(), nullptr);
  PlaceTurns();
  const std::string text = ExportAndDecode(*this);
  const size_t frameBytes = size_t(kVideoWidth) * kVideoHeight * 3;
  ASSERT_GE(text.size(), 2 * frameBytes);
  const size_t count = text.size() / frameBytes;
  EXPECT_NEAR(double(count), 61.0, 1.0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* first = bytes;
  const uint8_t* middle = bytes + (count / 2) * frameBytes;
  const uint8_t* last = bytes + (count - 1) * frameBytes;
  // A quarter turn of a cube ends on the same outline it started from; an
  // eighth shows it corner on.
  EXPECT_LT(Psnr(first, middle, frameBytes), 20.0);
  EXPECT_LT(Psnr(middle, last, frameBytes), 20.0);
  const std::vector<uint8_t> start = RenderKeyFrame(*this, 0);
  const std::vector<uint8_t> half = RenderKeyFrame(*this, 1000);
  ASSERT_EQ(start.size(), frameBytes);
  ASSERT_EQ(half.size(), frameBytes);
  EXPECT_LT(Psnr(start.data(), half.data(), frameBytes), 20.0);
  WritePanels({first, start.data(), middle, half.data(), last}, "keyframe_export_turning.png");
  std::printf("turning export: %zu frames; video against own renders: first %.1f dB, half %.1f dB\n",
              count, Psnr(first, start.data(), frameBytes), Psnr(middle, half.data(), frameBytes));
}

// The first, middle and last frames of the video, decoded by ffmpeg,
// against our own renders of the three key frames. The capture draws at the
// high data quality: every frame, the export's and ours, is then drawn
// complete at the finest level, whatever part of the volume has streamed in
// by then (at the adaptive quality the video's first frame shows the bricks
// loaded before the export, here only the coarsest).
TEST_F(KeyFrameProjectTurn, TheVideosFirstMiddleAndLastFramesMatchRendersOfTheirKeyFrames) {
  ASSERT_NE(Built(), nullptr);
  PlaceTurns();
  ConfigManager::SetBoolVariable("useHighDataQuality", true);
  const std::string text = ExportAndDecode(*this);
  const size_t frameBytes = size_t(kVideoWidth) * kVideoHeight * 3;
  ASSERT_GE(text.size(), 3 * frameBytes);
  const size_t count = text.size() / frameBytes;
  // 2 s at 30 frames a second: frame 30 is the middle key frame's.
  ASSERT_NEAR(double(count), 61.0, 1.0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* first = bytes;
  const uint8_t* middle = bytes + 30 * frameBytes;
  const uint8_t* last = bytes + (count - 1) * frameBytes;
  const std::vector<uint8_t> start = RenderKeyFrame(*this, 0);
  const std::vector<uint8_t> half = RenderKeyFrame(*this, 1000);
  const std::vector<uint8_t> end = RenderKeyFrame(*this, 2000);
  ASSERT_EQ(start.size(), frameBytes);
  ASSERT_EQ(half.size(), frameBytes);
  ASSERT_EQ(end.size(), frameBytes);
  WritePanels({first, start.data(), middle, half.data(), last, end.data()},
              "keyframe_export_against_renders.png");
  const double psnrFirst = Psnr(first, start.data(), frameBytes);
  const double psnrMiddle = Psnr(middle, half.data(), frameBytes);
  const double psnrLast = Psnr(last, end.data(), frameBytes);
  EXPECT_GE(psnrFirst, 30.0);
  EXPECT_GE(psnrMiddle, 30.0);
  EXPECT_GE(psnrLast, 30.0);
  // The three renders differ from each other: a match is not a blank.
  EXPECT_LT(Psnr(start.data(), half.data(), frameBytes), 25.0);
  EXPECT_LT(Psnr(half.data(), end.data(), frameBytes), 25.0);
  std::printf("video against renders of the key frames: first %.1f dB, middle %.1f dB, last %.1f dB\n",
              psnrFirst, psnrMiddle, psnrLast);
}

// Every frame of the video is taken with the bricks chosen for the
// placement it shows, not for the one of the frame before, and only once
// they are in: a selection made again right after the frame sees the volume
// from the same place and misses nothing.
TEST_F(KeyFrameProjectTurn, EachVideoFrameWaitsForTheBricksOfItsOwnPlacement) {
  ASSERT_NE(Built(), nullptr);
  PlaceTurns();
  OctreeDriver* octree = project->GetOctree();
  ASSERT_NE(octree, nullptr);
  Menu().OnEvent(Action("keyframe_capture"));
  ASSERT_TRUE(Exporting());
  int frames = 0, stale = 0, missing = 0;
  float worst = 0.0f;
  for (int step = 0; step < 3000 && Exporting(); ++step) {
    Step();
    if (!Manager().GetIsCapturing()) continue;
    ++frames;
    const glm::vec3 chosenFrom = octree->GetEyeObject();
    if (!octree->CanKeyFramingProceed()) ++missing;
    octree->Update();
    const float apart = glm::distance(chosenFrom, octree->GetEyeObject());
    worst = std::max(worst, apart);
    if (apart > 1e-4f) ++stale;
  }
  EXPECT_FALSE(Exporting());
  EXPECT_GT(frames, 50);
  EXPECT_EQ(stale, 0) << "frames whose bricks were chosen for another placement (worst "
                      << worst << " apart in the volume's space)";
  EXPECT_EQ(missing, 0) << "frames taken with bricks of their view still loading";
}

TEST_F(KeyFrameExport, CaptureDuringTheExportCancelsItAndClosesTheProgressBar) {
  ASSERT_NE(Built(), nullptr);
  PlaceOrbit();
  const std::vector<std::filesystem::path> before = Videos();
  Menu().OnEvent(Action("keyframe_capture"));
  for (int step = 0; step < 10; ++step) Step();
  ASSERT_TRUE(Manager().GetIsCapturing());
  core->GetRoom()->OpenProgressBar("Exporting");
  ASSERT_TRUE(core->GetRoom()->HasProgressBar());
  Menu().OnEvent(Action("keyframe_capture"));
  EXPECT_FALSE(Manager().GetIsCapturing());
  EXPECT_FALSE(core->GetCaptureManager()->HasReciever());
  EXPECT_FALSE(core->GetRoom()->HasProgressBar());
  EXPECT_GE(close.calls, 1) << "the host was told to close it";
  for (int step = 0; step < 5; ++step) Step();
  EXPECT_FALSE(Exporting());
  // Nothing that would pass for the video is left.
  EXPECT_EQ(Videos(), before);
  Frame();
  EXPECT_EQ(Widget<Label>("capture_button_label")->GetText(), "Export video");
}

}  // namespace KeyFrameToolTests

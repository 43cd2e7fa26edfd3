// The virtual display in a running engine (Xvfb): frame-buffer sizes, view
// visibility, re-placement from the camera, tool-menu transitions, the tool
// list's side, the prompt's placement task and the grab handle.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "InteractiveObject/InteractiveObject.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"

// Declared by hand instead of through a header, so the signature has to match the definition or
// the test binary does not link.
bool HasGLContext();

namespace {

// The fourth component is 1, so translation applies. There is no division by w, which limits this
// to affine matrices.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1)); }
// The third column is the local Z axis in world space. It is normalised because a placement can
// carry scale, as the stereo one does with 0.3.
glm::vec3 AxisZ(const glm::mat4& m) { return glm::normalize(glm::vec3(m[2])); }

// The tolerance applies to each component separately, not to the distance between the points.
void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Every test gets its own Core, so camera, visibility and placement changes do not leak into the
// next one. The task pool is the exception: it is a process-wide singleton, and a test that stops
// it has to start it again. The display pointer is borrowed from the Core and is valid only as
// long as it.
class VirtualDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the null display pointer is not
    // dereferenced without a context.
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
  }
  // Changes the camera only. The display stays where it is until a re-placement is requested and
  // Update runs.
  void Look(const glm::vec3& position, const glm::vec3& direction) {
    core->GetCamera()->SetPosition(position);
    core->GetCamera()->SetDirection(direction);
  }
  // State 5 with a NullVR stands for a stereo display here, state 0 for a flat one. UpdatePosition
  // follows the switch so that the placements match the new mode before a test reads them.
  void SetStereo(bool stereo) {
    core->GetVRSelector()->SetState(stereo ? 5 : 0, std::make_shared<SB::VR::NullVR>());
    display->UpdatePosition();
  }
  // Both controllers get the same name, so only the index tells the first (0) from the second (1).
  static SB::VR::IControllerPtr Controller(int index) {
    return std::make_shared<SB::VR::NullController>("controller", index);
  }

  std::unique_ptr<Core> core;
  VirtualDisplay* display = nullptr;
};

TEST_F(VirtualDisplayTest, InitWithTheCoreDefaultsGivesTheFrameBufferSizes) {
  struct Row {
    int view;
    int width;
    int height;
  };
  const std::vector<Row> rows = {
      {0, 1503, 1024}, {1, 919, 306},  {2, 601, 204}, {3, 601, 204},  {4, 760, 1295},
      {5, 760, 1295},  {6, 1202, 383}, {7, 976, 447}, {8, 989, 1295}, {9, 175, 50},
      {10, 400, 400},  {11, 400, 400}, {12, 0, 0},    {13, 0, 0},
  };
  for (VirtualDisplay* d : {display, core->GetNarratorVirtualDisplay()}) {
    ASSERT_NE(d, nullptr);
    for (const Row& row : rows) {
      // Starting at -1 lets the 0 x 0 rows of views 12 and 13 prove that GetSize really wrote
      // zeros.
      int width = -1;
      int height = -1;
      ASSERT_NE(d->GetFrameBuffer(row.view), nullptr) << row.view;
      d->GetFrameBuffer(row.view)->GetSize(width, height);
      EXPECT_EQ(width, row.width) << "view " << row.view;
      EXPECT_EQ(height, row.height) << "view " << row.view;
    }
  }
  // The two displays share sizes but not the handle: dragging one must not move the other.
  EXPECT_NE(display->GetHandleObject(), core->GetNarratorVirtualDisplay()->GetHandleObject());
  // The valid views are 0 to 13, so -1 and 14 are the nearest indices outside on either side.
  EXPECT_EQ(display->GetFrameBuffer(-1), nullptr);
  EXPECT_EQ(display->GetFrameBuffer(14), nullptr);
  EXPECT_EQ(display->GetSize(), glm::vec2(1.175f, 0.4f));
  EXPECT_EQ(display->GetDPI(), glm::ivec2(72, 72));

  // Going to 2 and back to 1 has to restore the initial size. If the factor were applied to the
  // current size, the second call would leave the doubled one.
  display->ChangeWristMenuWidthHeight(2.0f);
  display->ChangeWristMenuWidthHeight(1.0f);
  int width = 0;
  int height = 0;
  display->GetFrameBuffer(9)->GetSize(width, height);
  EXPECT_EQ(width, 175);
  EXPECT_EQ(height, 50);
  EXPECT_EQ(display->GetWristSize(), glm::vec2(0.08f, 0.02f));
  // This is the frame buffer's ratio, 175 / 50 = 3.5, and not that of the wrist size, 0.08 / 0.02
  // = 4.
  EXPECT_FLOAT_EQ(display->GetAspect(9), 3.5f);
  EXPECT_FLOAT_EQ(display->GetWristHalfAngle(), 0.667f);

  // A smaller prompt keeps view 0's width and grows in height.
  display->SetPromptHeight(0.2f, false);
  display->GetFrameBuffer(7)->GetSize(width, height);
  EXPECT_EQ(width, 976);
  EXPECT_EQ(height, 511);
}

TEST_F(VirtualDisplayTest, MasksAndIndicesOutsideTheTable) {
  // Views 0 to 9 own one distinct bit each, but not in view order: view 2 has 256 while view 4 has
  // 8. Views 10 to 13 have no bit. Event listeners register with these values, so two views
  // sharing a bit would receive each other's events.
  const int masks[14] = {1, 2, 256, 512, 8, 16, 2048, 128, 1024, 32, 0, 0, 0, 0};
  for (int v = 0; v < 14; ++v) EXPECT_EQ(VirtualDisplay::GetMask(v), masks[v]) << v;
  for (int v : {-1, 14, 1000}) {
    EXPECT_EQ(VirtualDisplay::GetMask(v), 0);
    EXPECT_FALSE(display->IsViewVisible(v));
    EXPECT_FALSE(display->IsViewLocked(v));
    // The setters return nothing to check; the point is that an index outside the table is
    // tolerated.
    display->SetViewVisible(v, true);
    display->SetViewLocked(v, true);
  }
}

TEST_F(VirtualDisplayTest, VisibilityAndHandleMenuPerView) {
  // Freshly built: 0..6 shown, 7..13 hidden.
  for (int v = 0; v < 14; ++v) EXPECT_EQ(display->GetViewVisible(v), v < 7) << v;

  struct Row {
    bool stereo;
    bool first;
    bool second;
    int shown;  // the only view shown, -1 none
    // The expected IsViewVisible, which combines the view's own flag with the display mode and the
    // controllers. GetViewVisible reports the flag alone.
    bool visible;
    bool handleMenu;
  };
  // Stereo suppresses views 3 and 5 but not 2 and 4. View 10 shows with the second controller
  // alone, view 11 with the first alone, and views 9, 12 and 13 are shown here with both. A
  // visible view brings the handle menu unless it is 0, 1, 8, 12 or 13.
  const std::vector<Row> rows = {
      {false, false, false, 0, true, false},  {false, false, false, 1, true, false},
      {false, false, false, 2, true, true},   {true, false, false, 2, true, true},
      {false, false, false, 3, true, true},   {true, false, false, 3, false, false},
      {false, false, false, 4, true, true},   {true, false, false, 4, true, true},
      {false, false, false, 5, true, true},   {true, false, false, 5, false, false},
      {false, false, false, 6, true, true},   {false, false, false, 7, true, true},
      {false, false, false, 8, true, false},  {false, true, false, 9, false, false},
      {false, true, true, 9, true, true},     {false, true, false, 10, false, false},
      {false, false, true, 10, true, true},   {false, false, true, 11, false, false},
      {false, true, false, 11, true, true},   {false, true, true, 12, true, false},
      {false, true, false, 12, false, false}, {false, true, true, 13, true, false},
      {false, false, true, 13, false, false}, {false, true, true, -1, false, false},
  };
  for (const Row& row : rows) {
    SetStereo(row.stereo);
    display->SetControllers(row.first ? Controller(0) : nullptr,
                            row.second ? Controller(1) : nullptr);
    // All fourteen flags are written for each row, because the display is reused and the previous
    // row's view would otherwise stay on.
    for (int v = 0; v < 14; ++v) display->SetViewVisible(v, v == row.shown);
    SCOPED_TRACE(::testing::Message() << "view " << row.shown << " stereo " << row.stereo
                                      << " controllers " << row.first << row.second);
    EXPECT_EQ(row.shown >= 0 && display->IsViewVisible(row.shown), row.visible);
    EXPECT_EQ(display->HasHandleMenu(), row.handleMenu);
    for (int v = 0; v < 14; ++v)
      if (v != row.shown) {
        EXPECT_FALSE(display->IsViewVisible(v)) << v;
      }
  }

  // Hiding the tool list tells the menu machine every time.
  MenuStateMachine* menus = core->GetMenuStateMachine();
  // Sampled after the loop, since the rows above have hidden view 8 many times. Of the three calls
  // below, the two that hide count, even though the view is already hidden; the one that shows
  // does not.
  const int before = menus->GetToolListClosedCount();
  display->SetViewVisible(8, false);
  display->SetViewVisible(8, false);
  display->SetViewVisible(8, true);
  EXPECT_EQ(menus->GetToolListClosedCount(), before + 2);
}

TEST_F(VirtualDisplayTest, ReplacementFollowsTheCameraOnRequestOnly) {
  const glm::vec3 eye(1.0f, 2.0f, 1.7f);
  const glm::vec3 downward = glm::normalize(glm::vec3(0.0f, 1.0f, -1.0f));

  // The first Update after Init places the display.
  Look(eye, downward);
  display->Update(0.0f);
  // The 0.1 m drop is along world Z, not along the tilted display. Here 1.25 * downward is about
  // (0, 0.884, -0.884), so the centre lands near (1, 2.884, 0.716).
  ExpectNear(Apply(display->GetDisplayTransform(), {0, 0, 0}),
             eye + 1.25f * downward - glm::vec3(0, 0, 0.1f));
  ExpectNear(AxisZ(display->GetDisplayTransform()), -downward);
  EXPECT_EQ(display->GetPromptBase(), display->GetDisplayTransform());
  EXPECT_FALSE(display->IsRepositionRequested());

  // Level: 1.25 m ahead horizontally, 0.1 m below the eye, facing back level.
  display->ResetPosition(true);
  display->Update(0.0f);
  ExpectNear(Apply(display->GetDisplayTransform(), {0, 0, 0}), {1.0f, 3.25f, 1.6f});
  ExpectNear(AxisZ(display->GetDisplayTransform()), {0.0f, -1.0f, 0.0f});
  // The handle follows and is enabled again.
  const auto handle = display->GetHandleObject();
  ASSERT_NE(handle, nullptr);
  // The offset is in the display's own frame: 0.12 below its lower edge at -0.4, and 0.9 along
  // negative Z, which points away from the viewer. The handle therefore turns with the display.
  ExpectNear(Apply(handle->GetTransform(), {0, 0, 0}),
             Apply(display->GetDisplayTransform(), {0.0f, -0.4f - 0.12f, -0.9f}));
  EXPECT_TRUE(handle->m_isVisible);

  // Without a request nothing moves.
  const glm::mat4 placed = display->GetDisplayTransform();
  Look({5, 5, 5}, {1, 0, 0});
  display->Update(0.0f);
  EXPECT_EQ(display->GetDisplayTransform(), placed);

  // Locked: showing the podium requests a re-placement, a plain reset cancels
  // it, a forced one still re-places.
  display->SetIsLocationLocked(true);
  // Hidden first because only a change from hidden to shown raises a request.
  display->SetViewVisible(6, false);
  display->SetViewVisible(6, true);
  EXPECT_TRUE(display->IsRepositionRequested());
  display->ResetPosition();
  display->Update(0.0f);
  EXPECT_EQ(display->GetDisplayTransform(), placed);
  // The second argument forces the re-placement past the lock. From (5, 5, 5) looking along +X the
  // centre is (5 + 1.25, 5, 5 - 0.1).
  display->ResetPosition(false, true);
  display->Update(0.0f);
  ExpectNear(Apply(display->GetDisplayTransform(), {0, 0, 0}), {6.25f, 5.0f, 4.9f});
  display->SetIsLocationLocked(false);

  // Showing the podium twice re-places once.
  display->SetViewVisible(6, false);
  display->SetViewVisible(6, true);
  Look({0, 0, 0}, {0, 1, 0});
  display->Update(0.0f);
  const glm::mat4 once = display->GetDisplayTransform();
  ExpectNear(Apply(once, {0, 0, 0}), {0.0f, 1.25f, -0.1f});
  display->SetViewVisible(6, true);
  // The camera moves away first, so that an unwanted second re-placement would show up as a
  // different matrix.
  Look({3, 3, 3}, {0, 1, 0});
  display->Update(0.0f);
  EXPECT_EQ(display->GetDisplayTransform(), once);

  // Moving the handle by hand cancels a pending re-placement.
  display->ResetPosition();
  display->SetHandleObjectTransform(glm::mat4(1.0f));
  display->Update(0.0f);
  EXPECT_EQ(display->GetDisplayTransform(), once);
  EXPECT_EQ(display->GetViewerPodiumTransform(), once * display->GetPlacement(6));
}

TEST_F(VirtualDisplayTest, StereoDisplayPlacementAndLevelRequest) {
  SetStereo(true);
  display->ResetPosition(true);
  display->Update(0.0f);
  // The stereo placement is fixed and ignores the camera. Read right to left: scale to 0.3, tilt
  // by 45 degrees about X, then move.
  const glm::mat4 expected = glm::translate(glm::mat4(1.0f), {-0.075f, 0.141f, 0.141f}) *
                             glm::rotate(glm::mat4(1.0f), 3.14159265f / 4.0f, {1, 0, 0}) *
                             glm::scale(glm::mat4(1.0f), {0.3f, 0.3f, 0.3f});
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(display->GetDisplayTransform()[c][r], expected[c][r], 1e-5f);
  // The level request waits for a non-stereo re-placement.
  SetStereo(false);
  Look({0, 0, 2}, glm::normalize(glm::vec3(0, 1, -1)));
  // No level argument this time, yet the result is level because the earlier request is still
  // held. Along the tilted view the centre would be near (0, 0.884, 1.016) instead of (0, 1.25,
  // 1.9).
  display->ResetPosition();
  display->Update(0.0f);
  ExpectNear(Apply(display->GetDisplayTransform(), {0, 0, 0}), {0.0f, 1.25f, 1.9f});
}

TEST_F(VirtualDisplayTest, ToolMenuTransitions) {
  // Opening: shown at once at scale 0, full size after 0.2 s.
  display->SetViewVisible(5, false);
  display->TransitionLeftToolMenu(1, 0);
  EXPECT_TRUE(display->GetViewVisible(5));
  EXPECT_EQ(display->GetLeftToolMenuScale(), 0.0f);
  // The scale advances by dt / 0.2, so three steps of 0.05 give 0.15 / 0.2 = 0.75. The fourth step
  // below has to land on exactly 1.
  for (int i = 0; i < 3; ++i) display->Update(0.05f);
  EXPECT_NEAR(display->GetLeftToolMenuScale(), 0.75f, 1e-5f);
  // It grows from the local point (-q, -H, 0), q = 0.75 H aspect.
  const float q = 0.75f * 0.4f * display->GetAspect(5);
  const glm::mat4 full = glm::translate(glm::mat4(1.0f), {-0.7017544f * 1.175f, 0.0f, 0.225f}) *
                         glm::rotate(glm::mat4(1.0f), 0.8f, {0, 1, 0});
  // The growth origin must map to the same place at scale 0.75 as at full size. Scaling about the
  // panel's centre would make this corner drift while the menu opens.
  ExpectNear(Apply(display->GetPlacement(5), {-q, -0.4f, 0}), Apply(full, {-q, -0.4f, 0}));
  display->Update(0.05f);
  EXPECT_EQ(display->GetLeftToolMenuScale(), 1.0f);

  // Closing: hidden once the scale reaches 0.
  display->TransitionRightToolMenu(0, 0);
  display->Update(0.1f);
  EXPECT_NEAR(display->GetRightToolMenuScale(), 0.5f, 1e-5f);
  EXPECT_TRUE(display->GetViewVisible(4));
  display->Update(0.1f);
  EXPECT_EQ(display->GetRightToolMenuScale(), 0.0f);
  EXPECT_FALSE(display->GetViewVisible(4));

  // On a stereo display the left menu does not close; the right one does.
  SetStereo(true);
  // The right menu was closed above, so it is opened again before its closing can be tested. The
  // step of 0.3 s is longer than the 0.2 s transition and stops at the end value.
  display->TransitionRightToolMenu(1, 0);
  display->Update(0.3f);
  display->TransitionLeftToolMenu(0, 0);
  display->TransitionRightToolMenu(0, 0);
  display->Update(0.3f);
  EXPECT_EQ(display->GetLeftToolMenuScale(), 1.0f);
  EXPECT_TRUE(display->GetViewVisible(5));
  EXPECT_EQ(display->GetRightToolMenuScale(), 0.0f);
  EXPECT_FALSE(display->GetViewVisible(4));
}

TEST_F(VirtualDisplayTest, ToolListSide) {
  EXPECT_FALSE(display->GetIsToolListPrimary());
  display->SetToolListPrimary(true);
  EXPECT_TRUE(display->GetIsToolListPrimary());
  display->SetToolListPrimary(false);
  EXPECT_FALSE(display->GetIsToolListPrimary());
  display->SetToolListPrimary(true);
  const glm::mat4 right = display->GetPlacement(8);
  // A switch to a stereo display moves the right placement; the current one
  // keeps its value until chosen again.
  SetStereo(true);
  // The answer turns false without a SetToolListPrimary(false) call, so it depends on the
  // placement in use and not just on the last choice made.
  EXPECT_FALSE(display->GetIsToolListPrimary());
  EXPECT_EQ(display->GetPlacement(8), right);
  display->SetToolListPrimary(true);
  EXPECT_TRUE(display->GetIsToolListPrimary());
  EXPECT_NE(display->GetPlacement(8), right);
}

TEST_F(VirtualDisplayTest, PromptIsInvisibleUntilItsPlacementTaskFinished) {
  TaskManager* pool = TaskManager::GetInstance();
  // Counted before Stop, so that the shared pool can be restarted with the same number of workers.
  // The fallback to 1 ensures that WaitForAll has a worker to run the held task.
  const int workers = static_cast<int>(pool->GetThreadIds().size());
  const glm::vec3 eye(0.0f, 0.0f, 1.5f);
  Look(eye, {0, 1, 0});
  display->Update(0.0f);
  const glm::mat4 base = display->GetDisplayTransform();

  // Held in the queue: pending, and the old frame stays.
  pool->Stop();
  display->SetViewVisible(7, true);
  // The camera moves before the task is queued, so the new frame differs from the old: (2 + 1.25,
  // 0, 1.5 - 0.1) = (3.25, 0, 1.4).
  Look({2, 0, 1.5f}, {1, 0, 0});
  display->SetPromptHeight(0.2f);
  EXPECT_TRUE(display->IsPromptPlacementPending());
  EXPECT_EQ(display->GetPromptBase(), base);
  pool->Start(workers > 0 ? workers : 1);
  pool->WaitForAll();
  EXPECT_FALSE(display->IsPromptPlacementPending());
  ExpectNear(Apply(display->GetPromptBase(), {0, 0, 0}), {3.25f, 0.0f, 1.4f});
  // Only the prompt's frame moved.
  EXPECT_EQ(display->GetDisplayTransform(), base);

  // A display that goes while its task waits leaves the task nothing to
  // touch but the task's own copy.
  pool->Stop();
  // A raw pointer makes the moment of destruction explicit: after the task is queued and before a
  // worker can take it. There is no expectation afterwards; the test passes if running the task
  // does not touch the deleted display.
  auto* gone = new VirtualDisplay();
  gone->Init(core.get(), 2, 2, {1.175f, 0.4f}, 0.5f);
  gone->SetViewVisible(7, true);
  gone->SetPromptHeight(0.3f);
  gone->SetViewVisible(7, false);
  delete gone;
  pool->Start(workers > 0 ? workers : 1);
  pool->WaitForAll();
}

TEST_F(VirtualDisplayTest, HandleDragCallbacksAndTimers) {
  auto handle = std::make_shared<InteractivePoint>();
  int grabs = 0;
  int releases = 0;
  handle->SetOnDragStart([&] { ++grabs; });
  handle->SetOnDragEnd([&] { ++releases; });
  display->SetHandleObject(handle);
  EXPECT_FLOAT_EQ(handle->GetInteractionRadius(), 0.1f);
  EXPECT_FALSE(handle->m_isVisible);
  display->SetIsHandleObjectDragged(true);
  // Repeating the same state must not fire the callback again, hence one grab and one release from
  // two calls each.
  display->SetIsHandleObjectDragged(true);
  EXPECT_EQ(grabs, 1);
  EXPECT_TRUE(handle->m_isDragged);
  EXPECT_TRUE(handle->m_wasDragged);
  display->SetIsHandleObjectDragged(false);
  display->SetIsHandleObjectDragged(false);
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(handle->m_isDragged);
  display->SetEnabled(true);
  EXPECT_TRUE(handle->m_isVisible);

  uint64_t now = 1000;
  // The injected clock reads the local variable, so each start time is exact. The two scale timers
  // are separate, and starting the second at 1500 leaves the first at 1000.
  display->SetClock([&] { return now; });
  display->StartScaleTimer(true);
  now = 1500;
  display->StartScaleTimer(false);
  now = 2000;
  display->TrigerFadeOut();
  EXPECT_EQ(display->GetScaleTimerStart(true), 1000u);
  EXPECT_EQ(display->GetScaleTimerStart(false), 1500u);
  EXPECT_EQ(display->GetFadeStart(), 2000u);
  // The clock captures a local by reference while the display lives on until the fixture is
  // destroyed, so it is removed before the local goes out of scope.
  display->SetClock(nullptr);
}

}  // namespace

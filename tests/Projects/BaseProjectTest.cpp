// The base project: bounding-box fade driven by the frame times handed to
// Update (no sleeping), automatic rotation, the attached project's offset,
// and the geometry task against destruction.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/ProjectTestSupport.h"
#include "TaskManager/TaskManager.h"

namespace {

using ProjectsTest::GLCoreFixture;

class BaseProjectTest : public GLCoreFixture {};

TEST_F(BaseProjectTest, FadeIsOpaqueThenHalfThenGoneOverFiveSeconds) {
  auto project = MakeProject();
  project->FadeBoundingBox();
  // A zero step applies the fade's starting state without advancing its clock.
  project->Update(0.0f);
  EXPECT_TRUE(project->GetIsBoundingBoxEnabled());
  EXPECT_EQ(project->GetBoundingBoxColor().a, 255);
  project->Update(2.5f);
  // Half of 255 is 127.5, so the tolerance of 1 admits either rounding.
  EXPECT_NEAR(project->GetBoundingBoxColor().a, 128, 1);
  EXPECT_TRUE(project->GetIsBoundingBoxFading());
  project->Update(2.5f);
  EXPECT_EQ(project->GetBoundingBoxColor().a, 0);
  // With a linear fade, 5.05 s gives 255 x (1 - 1.01) = -2.55, whose integer part is -2. A step of
  // 0.01 s would give only -0.51, which truncates to 0 and would not yet end the fade.
  project->Update(0.05f);  // past 5 s: the alpha's integer part falls below 0
  EXPECT_FALSE(project->GetIsBoundingBoxEnabled());
  EXPECT_FALSE(project->GetIsBoundingBoxFading());
  EXPECT_EQ(project->GetBoundingBoxColor().a, 0);
}

TEST_F(BaseProjectTest, FadeDrawsTheBoxIntoTheFrontRenderer) {
  auto project = MakeProject();
  project->FadeBoundingBox();
  project->Update(0.0f);
  const auto& vertices = project->GetGrFront()->GetVertices();
  ASSERT_FALSE(vertices.empty());
  EXPECT_FALSE(project->GetGrFront()->GetLineIndices().empty());
}

TEST_F(BaseProjectTest, EnablingDuringAFadeStopsItAndDisablingIsIgnored) {
  auto project = MakeProject();
  const glm::ivec4 colour(10, 20, 30, 40);
  project->FadeBoundingBox();
  // Disabling in the middle of a fade changes nothing: the box remains visible until the fade
  // itself ends.
  project->SetBoundingBoxEnabled(false, colour);
  EXPECT_TRUE(project->GetIsBoundingBoxEnabled());
  EXPECT_TRUE(project->GetIsBoundingBoxFading());
  project->SetBoundingBoxEnabled(true, colour);
  EXPECT_FALSE(project->GetIsBoundingBoxFading());
  // Twice the length of a fade, so one still running would have switched the box off.
  project->Update(10.0f);  // no fade: the box stays with its colour
  EXPECT_TRUE(project->GetIsBoundingBoxEnabled());
  EXPECT_EQ(project->GetBoundingBoxColor(), colour);
}

TEST_F(BaseProjectTest, RotationTurnsHalfARadianPerSecondAboutItsOwnPosition) {
  auto project = MakeProject();
  ITransformation* t = project->GetTransformation();
  // The box has to be set before the placement, which derives the scale from it: the longest side,
  // 4, gives the 0.25 checked at the end.
  t->SetBoundingBox({glm::vec3(0.0f), glm::vec3(4.0f, 2.0f, 1.0f)});
  project->ResetPositionInRoom();
  const glm::vec3 before = glm::vec3(t->GetTransform()[3]);
  project->SetRotateY(true);
  // Ten steps of 0.1 s make one second, hence 0.5 radians; the expected matrix has the angle
  // negative about y. The looser tolerance on the matrix leaves room for float error gathered over
  // the steps.
  for (int i = 0; i < 10; ++i) project->Update(0.1f);
  const glm::vec3 after = glm::vec3(t->GetTransform()[3]);
  // The translation column must not move, which would happen if the rotation were applied about
  // the room's origin.
  EXPECT_NEAR(glm::length(after - before), 0.0f, 1e-5f);
  const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), -0.5f, glm::vec3(0, 1, 0));
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(t->GetRotation()[c][r], expected[c][r], 1e-4f);
  EXPECT_NEAR(t->GetScale(), 0.25f, 1e-5f);
  EXPECT_TRUE(project->GetIsTransformationDirty());
}

TEST_F(BaseProjectTest, AttachedProjectWithoutDefaultPlacementStandsFurtherAlongX) {
  auto main = MakeProject(false);
  auto attached = MakeProject(true);
  // Both projects get the same box, so any difference in placement comes from being attached.
  for (VoxelProject* p : {main.get(), attached.get()}) {
    p->GetTransformation()->SetBoundingBox({glm::vec3(-3.0f), glm::vec3(3.0f, 1.0f, 2.0f)});
    p->ResetPositionInRoom();
  }
  const glm::vec3 a = main->GetTransformation()->GetTranslation();
  const glm::vec3 b = attached->GetTransformation()->GetTranslation();
  EXPECT_NEAR(b.x - a.x, 1.42f, 1e-6f);
  EXPECT_FLOAT_EQ(b.y, a.y);
  EXPECT_FLOAT_EQ(b.z, a.z);
}

TEST_F(BaseProjectTest, DefaultPlacementWinsOverTheRoomPlacement) {
  auto attached = MakeProject(true);
  // Both defaults are set before the reset that reads them. The exact x of 1 also shows that the
  // 1.42 offset of an attached project is not added on top.
  attached->SetProjectDefaultPosition(glm::vec3(1.0f, 2.0f, 3.0f));
  attached->SetProjectDefaultScale(0.5f);
  attached->ResetPositionInRoom();
  EXPECT_EQ(attached->GetTransformation()->GetTranslation(), glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_FLOAT_EQ(attached->GetTransformation()->GetScale(), 0.5f);
}

// Keeps every worker of the shared pool busy until released, so a task
// queued meanwhile waits in the queue.
class PoolBlocker {
 public:
  // Earlier work is drained first so that every worker is free. One blocking task per thread then
  // occupies them all, since no worker can take a second while it waits. The constructor returns
  // only once all have started; a task queued after that cannot run before Release.
  PoolBlocker() {
    TaskManager* pool = TaskManager::GetInstance();
    pool->WaitForAll();
    m_workers = static_cast<int>(pool->GetThreadIds().size());
    for (int i = 0; i < m_workers; ++i) {
      pool->AddTask(new TaskManager::Task(
          [this](std::function<void()>&) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_started;
            m_changed.notify_all();
            // Waiting gives up the mutex, which lets the other blockers count themselves in. The
            // same condition variable serves the constructor and the blockers, so each wait needs
            // its own predicate to ignore wake-ups meant for the other.
            m_changed.wait(lock, [this] { return m_released; });
          },
          "blocker"));
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_started == m_workers; });
  }
  // The lock is dropped before WaitForAll because each blocker must retake the mutex to leave its
  // wait; holding it would deadlock. On return, tasks queued behind the blockers have finished
  // too, so tests can check their effects at once.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
    TaskManager::GetInstance()->WaitForAll();
  }
  // Covers a test that leaves early on a failed assertion. The tasks use this object's mutex and
  // flags, so they have to end before it is destroyed.
  ~PoolBlocker() {
    if (!m_released) Release();
  }

 private:
  // Guards m_started and m_released, which the workers and the test thread share. m_workers is set
  // before the first task is queued.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_workers = 0;
  int m_started = 0;
  bool m_released = false;
};

// Fills the renderer with one point.
void PutPoint(GeometryRenderer& renderer) {
  renderer.AddVertex(glm::vec3(0.0f), 0.01f, glm::ivec4(255));
  renderer.AddPoints();
}

TEST_F(BaseProjectTest, GeometryTaskClearsTheBackRendererOfALiveProject) {
  auto project = MakeProject();
  // Taken before Update swaps the renderers; afterwards GetGrFront returns the other one.
  std::shared_ptr<GeometryRenderer> soonBack = project->GetGrFront();
  PutPoint(*soonBack);
  {
    PoolBlocker blocker;
    project->Update(0.016f);  // the front becomes the back; its task waits
    EXPECT_NE(project->GetGrFront(), soonBack);
    // The point is still there, which shows that clearing is left to the queued task and not done
    // by Update itself.
    EXPECT_FALSE(soonBack->GetVertices().empty());
    blocker.Release();
  }
  EXPECT_TRUE(soonBack->GetVertices().empty());
}

TEST_F(BaseProjectTest, GeometryTaskQueuedAtDestructionLeavesTheRenderersUntouched) {
  auto project = MakeProject();
  std::shared_ptr<GeometryRenderer> soonBack = project->GetGrFront();
  PutPoint(*soonBack);
  PoolBlocker blocker;
  project->Update(0.016f);
  // The test's own pointer keeps the renderer alive past the project, so what the late task did to
  // it can still be inspected.
  project.reset();  // the task is still queued
  blocker.Release();
  // One vertex and one point index are what PutPoint added; a task that still ran its clearing
  // would leave none.
  ASSERT_EQ(soonBack->GetVertices().size(), 1u);
  EXPECT_EQ(soonBack->GetPointIndices().size(), 1u);
}

TEST_F(BaseProjectTest, FrustumOutlineGoesToTheCoreRendererAndFadesWithTheBox) {
  auto project = MakeProject();
  project->SetFrustum(glm::vec3(0.0f, 0.0f, 1.0f), glm::mat4(1.0f));
  GeometryRenderer* core = m_core->GetGeometryRenderer();
  // Emptied before each Update so that the count covers only what that call draws: 5 + 4 x 2 = 13
  // vertices.
  core->Clear(false);
  project->Update(0.0f);
  // Five points for the near face and four two-point edges.
  EXPECT_EQ(core->GetVertices().size(), 13u);
  core->Clear(false);
  // Past the five seconds of a fade. FadeBoundingBox is not called in this test, so setting the
  // frustum has to be enough for the outline to expire.
  project->Update(5.5f);
  EXPECT_FALSE(project->GetIsFrustumShown());
}

}  // namespace

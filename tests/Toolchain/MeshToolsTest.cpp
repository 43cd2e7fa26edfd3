// The mesh tools in a running engine (xvfb-run) over a volume project on
// disk: the mesh mover carrying a mesh with the controller.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Narration/WorldStateTrack.h"
#include "ProjectFileIO/Project.h"
#include "Toolchain/Components/MeshMover.h"
#include "Toolchain/Tool.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;

void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-4f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

class MeshMoverInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "MeshCarrier"; }
  std::string Document() const override {
    return "<tools><tool name=\"MeshCarrier\" order=\"1\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "<component class=\"MeshMover\" inputmode=\"always\"/>"
           "</tool><tool name=\"Bare\" order=\"2\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "</tool></tools>";
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    if (!project) return;
    AddMeshes();
  }
  void AddMeshes() {
    // A flagged mesh first in the set's order, then the selected one: the
    // mover must carry the selected one.
    pointed = std::make_shared<SurfaceMesh>("pointed.obj");
    pointed->SetSelected(true);
    mesh = std::make_shared<SurfaceMesh>("cube.obj");
    mesh->SetTransform(start);
    MeshSet& set = *project->GetMeshSetPtr();
    set.AddMesh(pointed);
    set.AddMesh(mesh);
    project->GetMeshManager()->SetSelectedMesh(mesh);
  }
  MeshMover& Mover() {
    MeshMover* mover = HandTool(true)->GetMeshMover();
    EXPECT_NE(mover, nullptr);
    return *mover;
  }
  const ToolComponent::ControllerPtr& Hand() { return HandTool(true)->GetController(); }
  // A grab as the selector makes it: the Trigger held, then BeginGrab (in
  // the headset a grab whose Trigger is up ends on the next frame).
  void Grab() {
    HandController().states[kTrigger] = 3;
    Mover().BeginGrab(Hand());
  }
  void LetGo() {
    HandController().states[kTrigger] = 0;
    Mover().EndGrab(Hand());
  }
  TestController& HandController() { return static_cast<TestController&>(*Hand()); }
  glm::mat4 Stored(const std::string& name) {
    return project->GetProjectFile().GetDBAccessor().GetExperimentValue<glm::mat4>(
        ("meshTransform::" + name).c_str(), glm::mat4(0.0f));
  }

  const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                          glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
  std::shared_ptr<SurfaceMesh> mesh, pointed;
};

TEST_F(MeshMoverInEngine, AGrabWithoutMotionKeepsTheMatrixAndStoresItOnceAtRelease) {
  ASSERT_NE(Hand(), nullptr);
  Hand()->SetPosition(glm::vec3(0.2f, 1.1f, -0.3f));
  Grab();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_MAIN);
  for (int i = 0; i < 3; ++i) Frame();
  ExpectNear(mesh->GetTransform(), start);
  EXPECT_EQ(pointed->GetTransform(), glm::mat4(1.0f)) << "the flagged mesh is not the selected one";
  // Nothing stored while the grab lasts.
  EXPECT_EQ(Stored("cube.obj"), glm::mat4(0.0f));
  LetGo();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  ExpectNear(Stored("cube.obj"), start);
}

TEST_F(MeshMoverInEngine, InTheHeadsetAGrabEndsWhenTheTriggerIsUpWithoutARelease) {
  Hand()->SetPosition(glm::vec3(0.0f, 1.0f, 0.0f));
  Grab();
  Frame();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_MAIN);
  HandController().states[kTrigger] = 0;
  Frame();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  // The motion after that moves nothing.
  Hand()->SetPosition(glm::vec3(0.3f, 1.0f, 0.0f));
  Frame();
  ExpectNear(mesh->GetTransform(), start);
}

TEST_F(MeshMoverInEngine, TurningTheControllerTurnsTheMeshByTheSameRotationInObjectSpace) {
  const glm::vec3 at(0.1f, 1.0f, -0.2f);
  Hand()->SetPosition(at);
  Grab();
  Frame();
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
  Hand()->SetOrientation(turn);
  Frame();
  // C x inverse(C0) is a turn about the controller's object-space position.
  const glm::vec3 p = Transform().TransformPositionToObjectSpace(at);
  const glm::mat4 rotation = glm::transpose(Transform().GetRotation());
  const glm::mat4 c0 = glm::translate(glm::mat4(1.0f), p) * rotation;
  const glm::mat4 c1 = glm::translate(glm::mat4(1.0f), p) * rotation * turn;
  const glm::mat4 expected = glm::inverse(project->GetMeshSetPtr()->GetTransform()) * c1 *
                             glm::inverse(c0) * project->GetMeshSetPtr()->GetTransform() * start;
  ExpectNear(mesh->GetTransform(), expected);
  // The mesh's own rotation went 90 degrees further about y.
  const glm::mat3 relative = glm::mat3(mesh->GetTransform()) * glm::transpose(glm::mat3(start));
  const glm::mat3 objectTurn = glm::mat3(rotation * turn * glm::transpose(rotation));
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(relative[c][r], objectTurn[c][r], 1e-4f);
  Mover().EndGrab(Hand());
  ExpectNear(Stored("cube.obj"), mesh->GetTransform());
}

TEST_F(MeshMoverInEngine, MovingTheProjectDuringAGrabKeepsTheMotionRelativeToTheProject) {
  const glm::vec3 p0(0.0f, 1.0f, 0.0f);
  Hand()->SetPosition(p0);
  const glm::vec3 object0 = Transform().TransformPositionToObjectSpace(p0);
  Grab();
  Frame();
  project->GetTransformation()->SetTranslation(Transform().GetTranslation() +
                                               glm::vec3(0.5f, 0.0f, 0.0f));
  const glm::vec3 p1 = p0 + glm::vec3(0.0f, 0.1f, 0.2f);
  Hand()->SetPosition(p1);
  Frame();
  const glm::vec3 object1 = Transform().TransformPositionToObjectSpace(p1);
  const glm::vec3 moved = glm::vec3(mesh->GetTransform()[3]) - glm::vec3(start[3]);
  const glm::vec3 expected = glm::vec3(glm::inverse(project->GetMeshSetPtr()->GetTransform()) *
                                       glm::vec4(object1 - object0, 0.0f));
  EXPECT_NEAR(moved.x, expected.x, 1e-3f);
  EXPECT_NEAR(moved.y, expected.y, 1e-3f);
  EXPECT_NEAR(moved.z, expected.z, 1e-3f);
  EXPECT_GT(glm::length(expected), 0.1f) << "the project's move shows in object space";
  Mover().EndGrab(Hand());
}

TEST_F(MeshMoverInEngine, OneHapticTickPerFiveCentimetresOfTravel) {
  const glm::vec3 p0(0.0f, 1.0f, 0.0f);
  Hand()->SetPosition(p0);
  Grab();
  Frame();  // the first frame may tick: the last tick was elsewhere
  HandController().pulses.clear();
  // 0.30 travelled in steps of 0.02: ticks past 0.06, 0.12, 0.18, 0.24, 0.30.
  for (int step = 1; step <= 15; ++step) {
    Hand()->SetPosition(p0 + glm::vec3(0.02f * step, 0.0f, 0.0f));
    Frame();
  }
  ASSERT_EQ(HandController().pulses.size(), 5u);
  for (const auto& pulse : HandController().pulses) {
    EXPECT_FLOAT_EQ(pulse.first, 0.5f);
    EXPECT_EQ(pulse.second, 0);
  }
  // Staying within 0.05 of the last tick: none.
  HandController().pulses.clear();
  Hand()->SetPosition(p0 + glm::vec3(0.30f, 0.04f, 0.0f));
  Frame();
  EXPECT_TRUE(HandController().pulses.empty());
  Mover().EndGrab(Hand());
}

TEST_F(MeshMoverInEngine, AReleaseAddsAWorldStateKeyFrameWhileKeyFramesAreEdited) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  const size_t before = track->GetAddCount();
  Mover().EndGrab(Hand());
  EXPECT_EQ(track->GetAddCount(), before) << "not editing";
  keyFrames->SetAreKeyFramesActive(true);
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
  Mover().EndGrab(Hand());
  EXPECT_EQ(track->GetAddCount(), before) << "no key frame at this time";
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(1500, 250));
  // Without a grab too.
  Mover().EndGrab(Hand());
  Mover().BeginGrab(Hand());
  Mover().EndGrab(Hand());
  EXPECT_EQ(track->GetAddCount(), before + 2);
  EXPECT_EQ(track->GetTimes().back(), std::make_pair(1500, 250));
  keyFrames->SetAreKeyFramesActive(false);
}

TEST_F(MeshMoverInEngine, TheStoredMatrixReadsBackAfterReopening) {
  Hand()->SetPosition(glm::vec3(0.0f, 1.0f, 0.0f));
  Grab();
  Frame();
  Hand()->SetPosition(glm::vec3(0.1f, 1.0f, 0.0f));
  Frame();
  Mover().EndGrab(Hand());
  const glm::mat4 moved = mesh->GetTransform();
  EXPECT_GT(glm::length(glm::vec3(moved[3]) - glm::vec3(start[3])), 0.01f);
  mesh.reset();
  pointed.reset();
  ReopenProject();
  ExpectNear(Stored("cube.obj"), moved);
  AddMeshes();
}

TEST_F(MeshMoverInEngine, WithoutASelectedMeshOrProjectNothingMoves) {
  project->GetMeshManager()->SetSelectedMesh(nullptr);
  Hand()->SetPosition(glm::vec3(0.0f, 1.0f, 0.0f));
  Grab();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  Hand()->SetPosition(glm::vec3(0.3f, 1.0f, 0.0f));
  Frame();
  EXPECT_EQ(mesh->GetTransform(), start);
  // Selected again, but the selected mesh left the set: the grab starts
  // nowhere and nothing moves.
  project->GetMeshManager()->SetSelectedMesh(mesh);
  project->GetMeshSetPtr()->RemoveMesh("cube.obj");
  Grab();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  Frame();
  EXPECT_EQ(mesh->GetTransform(), start);
  // No project at all.
  CloseProject();
  Mover().BeginGrab(Hand());
  Mover().EndGrab(Hand());
  Frame();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  OpenProject();
}

}  // namespace

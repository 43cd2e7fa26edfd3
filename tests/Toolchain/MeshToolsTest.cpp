// The mesh tools in a running engine (xvfb-run) over a volume project on
// disk: the mesh mover carrying a mesh with the controller, and the
// mesh-correction tool splitting, merging and deleting stored meshes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Raster.h"
#include "ConfigSettings/ConfigManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/WorldStateTrack.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorTool.h"
#include "Toolchain/Components/MeshMover.h"
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorTool.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "palette/Palette.h"

namespace {

// The variable is never read. Its initialiser is what counts, since the registration then runs
// during static initialisation, before a fixture is built.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;

// Compares element by element with an absolute tolerance. EXPECT_NEAR does not stop the test, so
// one wrong matrix reports every element that is off, which helps tell a bad translation (column
// 3) from a bad rotation.
void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-4f) {
  // glm matrices are column-major: the first index is the column, so actual[3] is the translation.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

// Runs the mover without a selector component, so no tool logic starts a grab here. The tests call
// BeginGrab and EndGrab themselves and use Frame() to let the mover follow the controller in
// between.
class MeshMoverInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "MeshCarrier"; }
  std::string Document() const override {
    // The second tool carries nothing but the input devices. The mover belongs to the first tool
    // alone.
    return "<tools><tool name=\"MeshCarrier\" order=\"1\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "<component class=\"MeshMover\" inputmode=\"always\"/>"
           "</tool><tool name=\"Bare\" order=\"2\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "</tool></tools>";
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    // The base SetUp can leave no project, and AddMeshes() dereferences it, so the fixture stops
    // here in that case.
    if (!project) return;
    AddMeshes();
  }
  // Kept apart from SetUp because the reopening test calls it again once the project has been
  // replaced. It creates new mesh objects under the same two names.
  void AddMeshes() {
    // A flagged mesh first in the set's order, then the selected one: the
    // mover must carry the selected one.
    pointed = std::make_shared<SurfaceMesh>("pointed.obj");
    // This sets the flag on the mesh only. The manager's selection is a separate pointer, set at
    // the end of this method, and that pointer decides what is carried. The flagged mesh keeps its
    // identity matrix, so a mover that followed the flag would show.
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
    // The state is written directly and before BeginGrab. With the Trigger still up, the next
    // frame would end the grab again.
    HandController().states[kTrigger] = 3;
    Mover().BeginGrab(Hand());
  }
  void LetGo() {
    // The Trigger goes up before EndGrab, the order a real release has. Tests that call EndGrab
    // alone leave the Trigger state held.
    HandController().states[kTrigger] = 0;
    Mover().EndGrab(Hand());
  }
  // The cast is unchecked and relies on the rig's hand controllers being TestController objects.
  // It gives access to the button states and the recorded haptic pulses.
  TestController& HandController() { return static_cast<TestController&>(*Hand()); }
  // Reads the matrix saved for a mesh name from the project file. The zero matrix is the default
  // and means "nothing stored": a real transform has 1 in its last element, so the two can't be
  // confused.
  glm::mat4 Stored(const std::string& name) {
    return project->GetProjectFile().GetDBAccessor().GetExperimentValue<glm::mat4>(
        ("meshTransform::" + name).c_str(), glm::mat4(0.0f));
  }

  // Rotation about z first, then the translation, so the matrix is neither the identity nor a pure
  // shift. A mover that multiplied in the wrong order would move the mesh even where the result
  // should equal this matrix.
  const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                          glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
  std::shared_ptr<SurfaceMesh> mesh, pointed;
};

// A grab without motion must give back the starting matrix, so the pose recorded at the grab has
// to cancel exactly against the unchanged current pose.
TEST_F(MeshMoverInEngine, AGrabWithoutMotionKeepsTheMatrixAndStoresItOnceAtRelease) {
  ASSERT_NE(Hand(), nullptr);
  Hand()->SetPosition(glm::vec3(0.2f, 1.1f, -0.3f));
  Grab();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_MAIN);
  // Several frames rather than one, so that an error added per frame would build up and show.
  for (int i = 0; i < 3; ++i) Frame();
  ExpectNear(mesh->GetTransform(), start);
  // Exact comparison is possible here because nothing may write this matrix at all, while the
  // carried mesh goes through an inverse and is compared with a tolerance.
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
  // Only the button state changes. EndGrab is deliberately not called, so the mover itself has to
  // notice on the next frame.
  HandController().states[kTrigger] = 0;
  Frame();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  // The motion after that moves nothing.
  Hand()->SetPosition(glm::vec3(0.3f, 1.0f, 0.0f));
  Frame();
  ExpectNear(mesh->GetTransform(), start);
}

// Builds the expected matrix independently from the controller poses before and after the turn,
// then checks the mover's result against it, first as a whole and then for the rotation alone.
TEST_F(MeshMoverInEngine, TurningTheControllerTurnsTheMeshByTheSameRotationInObjectSpace) {
  const glm::vec3 at(0.1f, 1.0f, -0.2f);
  Hand()->SetPosition(at);
  Grab();
  // One frame at the starting pose before the turn, so the grab is already being followed when the
  // orientation changes.
  Frame();
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
  Hand()->SetOrientation(turn);
  Frame();
  // C x inverse(C0) is a turn about the controller's object-space position.
  const glm::vec3 p = Transform().TransformPositionToObjectSpace(at);
  // The transpose of a pure rotation is its inverse, so this takes controller orientations from
  // world space into the project's object space.
  const glm::mat4 rotation = glm::transpose(Transform().GetRotation());
  const glm::mat4 c0 = glm::translate(glm::mat4(1.0f), p) * rotation;
  const glm::mat4 c1 = glm::translate(glm::mat4(1.0f), p) * rotation * turn;
  // Read from right to left: the mesh's starting matrix, into object space by the set's transform,
  // the controller's change of pose c1 x inverse(c0), and back into the set's space. Since both
  // poses share the position p, the change is a turn about p, and a mesh away from p swings around
  // it as well as turning.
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

// Both the project and the hand move within one grab. The mesh must follow the hand's path as seen
// from the project, so the current object-space position counts and not the world-space difference
// p1 - p0 alone.
TEST_F(MeshMoverInEngine, MovingTheProjectDuringAGrabKeepsTheMotionRelativeToTheProject) {
  const glm::vec3 p0(0.0f, 1.0f, 0.0f);
  Hand()->SetPosition(p0);
  // Must be taken before the project moves, as the same world point maps to another object-space
  // point afterwards.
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
  // The fourth component is 0 because this is a displacement. Only the linear part of the inverse
  // applies, and the set's own translation drops out.
  const glm::vec3 expected = glm::vec3(glm::inverse(project->GetMeshSetPtr()->GetTransform()) *
                                       glm::vec4(object1 - object0, 0.0f));
  EXPECT_NEAR(moved.x, expected.x, 1e-3f);
  EXPECT_NEAR(moved.y, expected.y, 1e-3f);
  EXPECT_NEAR(moved.z, expected.z, 1e-3f);
  // Keeps the three comparisons above from passing on a displacement near zero.
  EXPECT_GT(glm::length(expected), 0.1f) << "the project's move shows in object space";
  Mover().EndGrab(Hand());
}

// The distance is measured from the place of the last tick, not along a fixed grid, and the step
// size is chosen to tell the two apart.
TEST_F(MeshMoverInEngine, OneHapticTickPerFiveCentimetresOfTravel) {
  const glm::vec3 p0(0.0f, 1.0f, 0.0f);
  Hand()->SetPosition(p0);
  Grab();
  Frame();  // the first frame may tick: the last tick was elsewhere
  // Drops what the first frame may have recorded, so that the count below covers only the measured
  // travel.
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
  // The last tick was at 0.30 along x. Going 0.04 along y stays below the threshold, measured as
  // distance in space.
  Hand()->SetPosition(p0 + glm::vec3(0.30f, 0.04f, 0.0f));
  Frame();
  EXPECT_TRUE(HandController().pulses.empty());
  Mover().EndGrab(Hand());
}

// A key frame needs two things at release: key frames being edited, and a valid time on the
// world-state track. Each is tried missing in turn before both are given.
TEST_F(MeshMoverInEngine, AReleaseAddsAWorldStateKeyFrameWhileKeyFramesAreEdited) {
  KeyFrameManager* keyFrames = core->GetKeyFrameManager();
  // The manager hands out the general track type. The cast yields null if the track under this key
  // is of another class, which the assertion catches before the track is used.
  auto track = std::dynamic_pointer_cast<WorldStateTrack>(
      keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
  ASSERT_NE(track, nullptr);
  // Counts are compared with this starting value, so key frames added earlier don't matter.
  const size_t before = track->GetAddCount();
  Mover().EndGrab(Hand());
  EXPECT_EQ(track->GetAddCount(), before) << "not editing";
  keyFrames->SetAreKeyFramesActive(true);
  // Editing is on now, so the negative time is the only reason left for adding nothing.
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(-1, -1));
  Mover().EndGrab(Hand());
  EXPECT_EQ(track->GetAddCount(), before) << "no key frame at this time";
  keyFrames->SetKeyFrameTime(KeyFrameManager::kWorldStateTrack, glm::ivec2(1500, 250));
  // Without a grab too.
  Mover().EndGrab(Hand());
  Mover().BeginGrab(Hand());
  Mover().EndGrab(Hand());
  // Two more than before: one from the release without a grab, one from the begin and end pair.
  // The two releases made earlier added none.
  EXPECT_EQ(track->GetAddCount(), before + 2);
  EXPECT_EQ(track->GetTimes().back(), std::make_pair(1500, 250));
  // Puts the flag back to the state the test found, in which a release adds nothing.
  keyFrames->SetAreKeyFramesActive(false);
}

// Checks the value across a closed and reopened project file, so it can't come from the mesh
// object or from memory held by the first project.
TEST_F(MeshMoverInEngine, TheStoredMatrixReadsBackAfterReopening) {
  Hand()->SetPosition(glm::vec3(0.0f, 1.0f, 0.0f));
  Grab();
  Frame();
  Hand()->SetPosition(glm::vec3(0.1f, 1.0f, 0.0f));
  Frame();
  Mover().EndGrab(Hand());
  const glm::mat4 moved = mesh->GetTransform();
  // Makes sure the grab moved the mesh at all. Otherwise the read-back would compare little more
  // than the starting matrix.
  EXPECT_GT(glm::length(glm::vec3(moved[3]) - glm::vec3(start[3])), 0.01f);
  // Lets go of the fixture's references first, so no mesh of the old project is held here while
  // the project is replaced.
  mesh.reset();
  pointed.reset();
  ReopenProject();
  // Read before AddMeshes() puts meshes with these names back, so the matrix can only come from
  // the file.
  ExpectNear(Stored("cube.obj"), moved);
  AddMeshes();
}

// Takes away what a grab needs, step by step: the selection, then the selected mesh's place in the
// set, then the project. The state must stay GRAB_NONE each time, although Grab() holds the
// Trigger down.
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
  // The manager still points at the mesh and the fixture's shared pointer keeps it alive, but the
  // set no longer contains it. A selection by itself must not be enough to start a grab.
  project->GetMeshSetPtr()->RemoveMesh("cube.obj");
  Grab();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  Frame();
  EXPECT_EQ(mesh->GetTransform(), start);
  // No project at all.
  CloseProject();
  // Both calls and the frame after them have to cope with there being no project, and also with a
  // release that follows a grab which never started.
  Mover().BeginGrab(Hand());
  Mover().EndGrab(Hand());
  Frame();
  EXPECT_EQ(Mover().GetGrabState(), MeshMover::GRAB_NONE);
  // Leaves the fixture with an open project again, as SetUp did.
  OpenProject();
}

// ---- Mesh correction ----

// A sphere of the given radius about the centre (mesh coordinates), 16-bit
// indices, outward winding.
std::shared_ptr<SurfaceMesh> Sphere(const std::string& name, const glm::vec3& centre,
                                    float radius) {
  // The grid has 13 x 25 = 325 vertices and 12 x 24 x 2 = 576 triangles, or 1728 indices. That
  // fits 16-bit indices easily; raising the two numbers until the vertices pass 65536 would wrap
  // the casts below.
  const int rings = 12, segments = 24;
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  for (int r = 0; r <= rings; ++r) {
    const float theta = 3.14159265f * r / rings;
    // The last column repeats the first one's positions to close the seam, and each pole row is 25
    // vertices in about the same place. Code that compares vertices by position has to expect such
    // duplicates.
    for (int s = 0; s <= segments; ++s) {
      const float phi = 6.2831853f * s / segments;
      const glm::vec3 n(std::sin(theta) * std::cos(phi), std::cos(theta),
                        std::sin(theta) * std::sin(phi));
      const glm::vec3 p = centre + radius * n;
      // Four floats per vertex, matching the stride of 4 passed to SetVertexData below. Code that
      // walks the array must step by the stride, not by 3.
      vertices.insert(vertices.end(), {p.x, p.y, p.z, 0.0f});
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // The vertex a lies on ring r and b straight below it on the next ring, 25 entries further
      // on. For r = 1 and s = 2, a is 27 and b is 52, giving the triangles (27, 28, 52) and (28,
      // 53, 52). At each pole one of the two collapses, because its ring is a single point.
      const uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s);
      const uint16_t b = static_cast<uint16_t>(a + segments + 1);
      indices.insert(indices.end(),
                     {a, static_cast<uint16_t>(a + 1), b, static_cast<uint16_t>(a + 1),
                      static_cast<uint16_t>(b + 1), b});
    }
  auto mesh = std::make_shared<SurfaceMesh>(name);
  // Both arrays are moved into the mesh, so the local vectors must not be read after these two
  // calls.
  mesh->SetVertexData(std::move(vertices), 4);
  mesh->SetIndices16(std::move(indices));
  // The box is given and not computed from the vertices. Whoever changes the vertices later has to
  // set it again, as the mask test does.
  mesh->SetBoundingBox(centre - glm::vec3(radius), centre + glm::vec3(radius));
  return mesh;
}

// Passed to ToolsDocument, which asks it for the scene class of each tool. The dial tests cast the
// tool's scene to MeshCorrectorToolScene and fail if the corrector gets the default one.
std::string CorrectorScene(const std::string& tool) {
  return tool == "MeshCorrector" ? "MeshCorrectorToolScene" : "DefaultToolScene";
}

// Drives the correction tool as a user would: a click chooses a mesh or makes the cut, the prompt
// accepts or refuses the result, and Drain() waits for the work between. Results are checked in
// the mesh set as well as in the project's stored records.
class MeshCorrectorInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "MeshCorrector"; }
  std::string Document() const override {
    return AnnotationToolRig::ToolsDocument({"MeshCorrector", "MeshSelector"}, CorrectorScene);
  }
  MeshCorrectorToolLogic& Logic() {
    MeshCorrectorToolLogic* logic = HandTool(true)->GetMeshCorrectorToolLogic();
    EXPECT_NE(logic, nullptr);
    return *logic;
  }
  MeshSet& Set() { return *project->GetMeshSetPtr(); }
  MeshManager& Manager() { return *project->GetMeshManager(); }
  // Index under which the mesh manager keeps what this hand points at: 1 for the primary hand, 0
  // for the other.
  int Hand() const { return HandTool(true)->GetIsPrimary() ? 1 : 0; }
  // A sphere stored in the project's mesh store and drawn from the GPU, as
  // a mesh loaded from the project is.
  std::shared_ptr<SurfaceMesh> StoredSphere(const std::string& name, const glm::vec3& centre,
                                            float radius) {
    // Saves the mesh first, which creates the records HasRecord() looks for, then uploads it and
    // adds it to the set. Tests that need the vertices on the CPU build a second Sphere() with the
    // same arguments instead of reading them from this one.
    std::shared_ptr<SurfaceMesh> mesh = Sphere(name, centre, radius);
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    std::string error;
    EXPECT_TRUE(
        mesh->Save(db, Manager().GetMeshFolder(), glm::vec3(200, 100, 50), glm::mat4(1.0f), &error))
        << error;
    mesh->SetTemporary(false);
    mesh->UploadGeometry(true);
    mesh->UpdateGeometryBuffers(false);
    Set().AddMesh(mesh);
    return mesh;
  }
  // Answers only whether the key exists; the value read is dropped. The accessor is fetched anew
  // per call, so the answer reflects the store at that moment, which the tests use to tell "before
  // accepting" from "after".
  bool HasRecord(const std::string& key) {
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    std::string value;
    const ProjectIO::ComposedKey k = db.ScopedKey(key.c_str());
    return db.ReadExisting(k.View(), value);
  }
  // A Trigger click with that mesh under the hand's ray.
  void ClickOn(const std::shared_ptr<SurfaceMesh>& mesh) {
    // The pointed mesh is set directly instead of aiming a ray. No Frame() runs before the click,
    // so this is the mesh in place when the Trigger goes down. A null mesh means pointing at
    // nothing, and with a mesh already chosen for a split that click makes the cut.
    Manager().SetHandMesh(mesh, Hand());
    Press(right, kTrigger);
    Release(right, kTrigger);
  }
  // Runs the mesh manager's completions until the tool is no longer busy
  // and no mesh task is pending.
  void Drain() {
    // Waits at least 6 seconds at most-used length (3000 rounds of 2 ms) and then gives up without
    // an error. Callers therefore assert the mode they expect right afterwards.
    for (int i = 0; i < 3000; ++i) {
      Manager().Update();
      // Both conditions are needed: the tool can have left its busy mode while the manager still
      // has tasks, and the other way round.
      if (Logic().GetMode() != MC_BUSY && !Manager().HasPendingMeshTasks()) break;
      // The tool gets its own update here because no full Frame() runs in this loop.
      Logic().Update(0.01f);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Manager().Update();
  }
  // Places the controller at the world position of a point of the mesh,
  // up axis +y: the cut plane passes through that point.
  void HoldAt(const SurfaceMesh& mesh, const glm::vec3& point) {
    // With the identity orientation the controller's up axis is +y, so the cut is the horizontal
    // plane through the given point.
    right->SetOrientation(glm::mat4(1.0f));
    // Two steps: the mesh point goes to world space by the mesh's world matrix, then back through
    // the world transform into the space in which controller positions are given.
    right->SetPosition(world->InverseTransformPoint(
        glm::vec3(Set().GetMeshWorldMatrix(mesh) * glm::vec4(point, 1.0f))));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& mesh : Set().GetMeshes()) names.push_back(mesh->GetName());
    // Uploads finish in any order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The whole refusal path: choose, cut, preview, "No". The preview exists in the mesh set only, so
// refusing needs no clean-up in the store.
TEST_F(MeshCorrectorInEngine, ASplitPreviewsTwoHalvesAndNoRestoresTheSource) {
  const std::shared_ptr<SurfaceMesh> vessel = StoredSphere("vessel.obj", glm::vec3(0.0f), 5.0f);
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT);
  ClickOn(vessel);
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT_CHOSEN);
  HoldAt(*vessel, glm::vec3(0.0f, 1.0f, 0.0f));
  // The second click points at nothing. The cut plane comes from the controller's pose, not from a
  // mesh under the ray.
  ClickOn(nullptr);
  Drain();
  // A fatal check, because the lookups below depend on the two halves being there.
  ASSERT_EQ(Logic().GetMode(), MC_SPLIT_PREVIEW);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vessel.obj", "vessel_n.obj", "vessel_p.obj"}));
  EXPECT_FALSE(vessel->IsVisible());
  const std::shared_ptr<SurfaceMesh> upper = Set().FindMesh("vessel_p.obj");
  const std::shared_ptr<SurfaceMesh> lower = Set().FindMesh("vessel_n.obj");
  ASSERT_TRUE(upper && lower);
  // The plane lies above the centre: the lower half is the larger one, and
  // the halves together hold more triangles than the source (cut ones in
  // three).
  EXPECT_GT(upper->GetIndexCount(), 0);
  // The plane is at y = 1 in a sphere of radius 5 about the origin, so y from -5 to 1 goes to the
  // lower half and only 1 to 5 to the upper.
  EXPECT_GT(lower->GetIndexCount(), upper->GetIndexCount());
  // A triangle crossed by the plane becomes a triangle on one side and a four-sided piece, two
  // triangles, on the other. One becomes three, so the sum must exceed the source's 1728 indices.
  EXPECT_GT(upper->GetIndexCount() + lower->GetIndexCount(), vessel->GetIndexCount());
  EXPECT_EQ(upper->GetTransform(), vessel->GetTransform());
  // "No": the halves go, the source is shown again, nothing was stored.
  ChoosePromptOption(1);
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vessel.obj"}));
  EXPECT_TRUE(vessel->IsVisible());
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::vessel.obj"));
  EXPECT_FALSE(HasRecord("meshBoundingBoxes::vessel_p.obj"));
}

// The acceptance path. The order matters for the user's data: the source's record must outlive the
// preview and may go only once the split has been accepted.
TEST_F(MeshCorrectorInEngine, AcceptingASplitStoresBothHalvesAndDeletesTheSource) {
  const std::shared_ptr<SurfaceMesh> vessel = StoredSphere("vessel.obj", glm::vec3(0.0f), 5.0f);
  ClickOn(vessel);
  HoldAt(*vessel, glm::vec3(0.0f, -2.0f, 0.0f));
  ClickOn(nullptr);
  Drain();
  ASSERT_EQ(Logic().GetMode(), MC_SPLIT_PREVIEW);
  // Nothing is deleted before the user accepts.
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::vessel.obj"));
  ChoosePromptOption(2);
  // Accepting starts further work, storing the halves and deleting the source, so the results can
  // be checked only after a second wait.
  Drain();
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vessel_n.obj", "vessel_p.obj"}));
  EXPECT_FALSE(HasRecord("meshBoundingBoxes::vessel.obj"));
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::vessel_p.obj"));
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::vessel_n.obj"));
  // Both halves have turned from previews into stored meshes, so none may still count as
  // temporary.
  EXPECT_EQ(Set().GetTemporaryMeshCount(), 0u);
}

TEST_F(MeshCorrectorInEngine, ACutThroughEmptySpaceGivesNoPromptAndKeepsTheMeshChosen) {
  const std::shared_ptr<SurfaceMesh> vessel = StoredSphere("vessel.obj", glm::vec3(0.0f), 5.0f);
  ClickOn(vessel);
  // y = 9 lies outside the sphere of radius 5, so one side of the cut would be empty.
  HoldAt(*vessel, glm::vec3(0.0f, 9.0f, 0.0f));
  ClickOn(nullptr);
  Drain();
  // Back to the chosen state and not to plain split mode: the user can move the controller and cut
  // again without choosing the mesh anew.
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT_CHOSEN);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vessel.obj"}));
  EXPECT_TRUE(vessel->IsVisible());
  EXPECT_EQ(Logic().GetSelection().size(), 1u);
  // A second try with a plane through the mesh works.
  HoldAt(*vessel, glm::vec3(0.0f, 0.5f, 0.0f));
  ClickOn(nullptr);
  Drain();
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT_PREVIEW);
  // Refuses the preview, so the test ends without an open prompt or temporary halves.
  ChoosePromptOption(1);
}

// The result takes the first mesh's name with "_m" before the extension, so a.obj and b.glb give
// a_m.obj. The order of the two clicks decides the name and the extension.
TEST_F(MeshCorrectorInEngine, MergingTwoMeshesNamesTheResultAfterTheFirst) {
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 3.0f);
  const std::shared_ptr<SurfaceMesh> b = StoredSphere("b.glb", glm::vec3(10.0f, 0.0f, 0.0f), 3.0f);
  Logic().EnterMergeMode();
  EXPECT_EQ(Logic().GetMode(), MC_MERGE);
  ClickOn(a);
  EXPECT_EQ(Logic().GetMode(), MC_MERGE_FIRST_CHOSEN);
  // The same mesh again: nothing.
  ClickOn(a);
  EXPECT_EQ(Logic().GetMode(), MC_MERGE_FIRST_CHOSEN);
  EXPECT_EQ(Logic().GetSelection().size(), 1u);
  ClickOn(b);
  Drain();
  ASSERT_EQ(Logic().GetMode(), MC_MERGE_PREVIEW);
  ASSERT_EQ(Names(), (std::vector<std::string>{"a.obj", "a_m.obj", "b.glb"}));
  const std::shared_ptr<SurfaceMesh> merged = Set().FindMesh("a_m.obj");
  // Merging joins the triangle lists without dropping any, so the counts add up: 1728 + 1728 =
  // 3456.
  EXPECT_EQ(merged->GetIndexCount(), a->GetIndexCount() + b->GetIndexCount());
  // The first sphere spans x from -3 to 3 and the second from 7 to 13, so the joined box must
  // reach from -3 to 13.
  const auto [low, high] = merged->GetBoundingBox();
  EXPECT_NEAR(low.x, -3.0f, 1e-3f);
  EXPECT_NEAR(high.x, 13.0f, 1e-3f);
  ChoosePromptOption(2);
  Drain();
  EXPECT_EQ(Logic().GetMode(), MC_MERGE);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a_m.obj"}));
  // Accepting a merge removes both sources from the store, whatever their file extension, and
  // leaves the merged mesh alone.
  EXPECT_FALSE(HasRecord("meshBoundingBoxes::a.obj"));
  EXPECT_FALSE(HasRecord("meshBoundingBoxes::b.glb"));
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::a_m.obj"));
}

// Runs both answers on one mesh. After "No" the tool is back in delete mode with nothing chosen,
// so the mesh has to be clicked again before the second prompt.
TEST_F(MeshCorrectorInEngine, DeletingAsksFirstAndNoKeepsTheMesh) {
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 3.0f);
  Logic().EnterDeleteMode();
  ClickOn(a);
  EXPECT_EQ(Logic().GetMode(), MC_DELETE_CHOSEN);
  ChoosePromptOption(1);
  EXPECT_EQ(Logic().GetMode(), MC_DELETE);
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::a.obj"));
  ClickOn(a);
  ChoosePromptOption(2);
  Drain();
  EXPECT_EQ(Logic().GetMode(), MC_DELETE);
  EXPECT_TRUE(Names().empty());
  EXPECT_FALSE(HasRecord("meshBoundingBoxes::a.obj"));
}

TEST_F(MeshCorrectorInEngine, PartitionsWrapAroundOnlyWhileBrushingAMesh) {
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 3.0f);
  // The tool is still in split mode, so the call must leave the mesh's partition alone.
  Logic().IncrementPartition();
  EXPECT_EQ(a->GetPartition(), 0);
  Logic().EnterBrushMode();
  ClickOn(a);
  ASSERT_EQ(Logic().GetMode(), MC_BRUSH_ON_MESH);
  // Partitions run from 0 to 7 and wrap both ways: 0 - 1 gives 7, and 7 + 1 gives 0.
  Logic().DecrementPartition();
  EXPECT_EQ(a->GetPartition(), 7);
  Logic().IncrementPartition();
  EXPECT_EQ(a->GetPartition(), 0);
  // Seven steps from 0 reach 7 without wrapping, which shows that none of the eight values is
  // skipped. The eighth step wraps.
  for (int i = 0; i < 7; ++i) Logic().IncrementPartition();
  EXPECT_EQ(a->GetPartition(), 7);
  Logic().IncrementPartition();
  EXPECT_EQ(a->GetPartition(), 0);
  // "Save Changes" with nothing painted: back to brush mode, no task.
  Logic().SaveChanges();
  EXPECT_EQ(Logic().GetMode(), MC_BRUSH);
  EXPECT_FALSE(Manager().HasPendingMeshTasks());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.obj"}));
}

// Walks through the conditions one at a time. A pending mesh name, a pending task or a mesh in the
// set is each enough to lift the restriction, and the first two are undone again so that the next
// one is tested alone.
TEST_F(MeshCorrectorInEngine, TheToolIsRestrictedOnlyWithAnEmptyIdleMeshSet) {
  EXPECT_TRUE(Logic().IsRestricted());
  Set().AddPendingMeshName("loading.obj");
  EXPECT_FALSE(Logic().IsRestricted());
  Set().RemovePendingMeshName("loading.obj", false);
  EXPECT_TRUE(Logic().IsRestricted());
  Manager().AddPendingMeshTasks(1);
  EXPECT_FALSE(Logic().IsRestricted());
  // The pending-task count is a plain sum, so every +1 needs its -1. A leftover would keep the set
  // from counting as idle.
  Manager().AddPendingMeshTasks(-1);
  // An unsaved mesh is enough here, as the restriction looks at the set and not at the store.
  Set().AddMesh(Sphere("a.obj", glm::vec3(0.0f), 1.0f));
  EXPECT_FALSE(Logic().IsRestricted());
  // With no project there is no empty mesh set to restrict the tool for.
  CloseProject();
  EXPECT_FALSE(Logic().IsRestricted());
  OpenProject();
}

// Cancelling must not block on a running task. It logs a message and leaves the mode unchanged,
// and the split then completes as if nothing had happened.
TEST_F(MeshCorrectorInEngine, CancellingWhileATaskRunsIsRefusedWithoutWaiting) {
  const std::shared_ptr<SurfaceMesh> vessel = StoredSphere("vessel.obj", glm::vec3(0.0f), 5.0f);
  ClickOn(vessel);
  HoldAt(*vessel, glm::vec3(0.0f));
  ClickOn(nullptr);
  VelmoraTest::RecordingSink log;
  // Guarded by a condition, since the refusal can be seen only while the tool is still busy at
  // this point.
  if (Logic().GetMode() == MC_BUSY) {
    Logic().CancelSelection();
    EXPECT_TRUE(log.Contains("wait for the task"));
    EXPECT_EQ(Logic().GetMode(), MC_BUSY);
  }
  Drain();
  ASSERT_EQ(Logic().GetMode(), MC_SPLIT_PREVIEW);
  // Pending work blocks leaving the preview; once idle the cancel drops it.
  Manager().AddPendingMeshTasks(1);
  Logic().Reset();
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT_PREVIEW);
  Manager().AddPendingMeshTasks(-1);
  Logic().CancelSelection();
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT);
  EXPECT_EQ(Names(), (std::vector<std::string>{"vessel.obj"}));
}

// The scene starts with the smallest radius and the first frame moves the dial to its starting
// item. By the numbers, 0.0008 x (25 + 1) = 0.0208, which fits item 25 counted from zero in steps
// of 0.0008.
TEST_F(MeshCorrectorInEngine, TheBrushDialStartsOnItemTwentyFiveWithOnePulse) {
  auto* scene = dynamic_cast<MeshCorrectorToolScene*>(HandTool(true)->GetScene());
  ASSERT_NE(scene, nullptr);
  EXPECT_FLOAT_EQ(scene->GetBrushRadius(), 0.0008f);
  right->pulses.clear();
  Frame();
  EXPECT_FLOAT_EQ(scene->GetBrushRadius(), 0.0208f);
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_FLOAT_EQ(right->pulses[0].first, 0.5f);
  // The jump must happen once. If the starting item were applied again on later frames, more
  // pulses would be recorded and a user's choice would be overwritten.
  for (int i = 0; i < 40; ++i) Frame();
  EXPECT_FLOAT_EQ(scene->GetBrushRadius(), 0.0208f);
  EXPECT_EQ(right->pulses.size(), 1u);
}

// Three touches of the pad: too short, pressed, and released again with the finger still circling.
// Only the last may turn the dial.
TEST_F(MeshCorrectorInEngine, APressedTouchpadHoldsTheDialAndAShortTouchNeverTurnsIt) {
  auto* scene = dynamic_cast<MeshCorrectorToolScene*>(HandTool(true)->GetScene());
  ASSERT_NE(scene, nullptr);
  for (int i = 0; i < 40; ++i) Frame();  // the flip to the brush channel
  ASSERT_EQ(scene->GetDial().activeAxis, 1);
  // Index 1 is the active axis asserted above, the brush channel. The checks below read the same
  // entry.
  const float before = scene->GetDial().positions[1];
  // A touch let go before 0.3 s: the finger's circling is not followed.
  Touch(right, glm::vec2(1.0f, 0.0f));
  // Ten frames of 0.02 s make 0.2 s, below the 0.3 s a touch has to last before it counts.
  for (int i = 0; i < 10; ++i) {
    const float a = 0.3f * i;
    right->axes[0] = glm::vec2(std::cos(a), std::sin(a));
    Frame(0.02f);
  }
  Untouch(right);
  Frame();
  EXPECT_NEAR(scene->GetDial().positions[1], before, 1e-4f);
  // Settled and circling, but pressed: held still.
  Touch(right, glm::vec2(1.0f, 0.0f));
  // Twenty frames of 0.02 s make 0.4 s with the finger at rest. The touch is past its settling
  // time, so from here on only the press can hold the dial.
  for (int i = 0; i < 20; ++i) Frame(0.02f);
  right->states[kTouchpad] = 3;
  const float pressed = scene->GetDial().positions[1];
  for (int i = 0; i < 20; ++i) {
    const float a = 0.3f * i;
    right->axes[0] = glm::vec2(std::cos(a), std::sin(a));
    Frame(0.02f);
  }
  // Exact equality: while pressed, the position must not be written, not even by rounding.
  EXPECT_EQ(scene->GetDial().positions[1], pressed);
  right->states[kTouchpad] = 1;
  for (int i = 0; i < 20; ++i) {
    // Starts at 6.0 because the loop above ended at 0.3 x 19 = 5.7. The finger goes on by one
    // ordinary step of 0.3, so the dial sees a smooth motion and no jump.
    const float a = 6.0f + 0.3f * i;
    right->axes[0] = glm::vec2(std::cos(a), std::sin(a));
    Frame(0.02f);
  }
  EXPECT_NE(scene->GetDial().positions[1], pressed) << "released, the finger turns it again";
  Untouch(right);
}

// Sends the menu's actions straight to its handler. It tells apart an action that is known but
// changes nothing here, an unknown one that is logged, and the wrist action that cancels.
TEST_F(MeshCorrectorInEngine, TheMenuCancelsOnTheWristActionAndLogsUnknownActions) {
  ToolMenuHandler* menu = HandTool(true)->GetMenuHandler();
  ASSERT_NE(menu, nullptr);
  GUIWidget* document = menu->CreateMenuInstance();
  ASSERT_NE(document, nullptr) << "the menu document loads";
  // The caller owns the widget that CreateMenuInstance() returns. Here it is only loaded to prove
  // that the document parses.
  delete document;
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 3.0f);
  ClickOn(a);
  ASSERT_EQ(Logic().GetMode(), MC_SPLIT_CHOSEN);
  VelmoraTest::RecordingSink log;
  menu->OnEvent(Action("mesh_bounded_slice"));
  // Silence is the point: this action must not fall through to the branch that reports unexpected
  // events.
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT_CHOSEN);
  menu->OnEvent(Action("something_else"));
  EXPECT_TRUE(log.Contains("Unexpected event something_else"));
  menu->OnEvent(Action("wrist_selection_action"));
  // Without an attached project the cancel works on the main one.
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT);
  EXPECT_TRUE(Logic().GetSelection().empty());
  // A project change puts the tool back into split mode.
  Logic().EnterMergeMode();
  // Called directly, in place of a real project change. Merge mode is entered first, so that the
  // return to split mode can be seen.
  menu->ResetTool();
  EXPECT_EQ(Logic().GetMode(), MC_SPLIT);
}

// The vertex indices numpy finds within `radius` of `centre` (world space)
// among the mesh's vertices taken through `world`.
std::set<int> NumpyBall(const VelmoraTest::TempDir& dir, const SurfaceMesh& mesh,
                        const glm::mat4& world, const glm::vec3& centre, float radius) {
  // An independent answer to "which vertices does the brush reach". The mesh's vertices are
  // written to a file in world space and a Python script prints the indices inside the ball. The
  // mesh must have its vertices on the CPU, so callers pass a copy that was never uploaded.
  const std::filesystem::path file = dir / "brushed.bin";
  std::ofstream out(file, std::ios::binary);
  // The file starts with two 32-bit counts. The second is zero, so nothing follows the n
  // positions.
  const int32_t n = mesh.GetVertexCount(), m = 0;
  out.write(reinterpret_cast<const char*>(&n), 4);
  out.write(reinterpret_cast<const char*>(&m), 4);
  for (int32_t i = 0; i < n; ++i) {
    const float* v = mesh.GetVertices() + static_cast<size_t>(i) * mesh.GetArrayStride();
    const glm::vec3 p = glm::vec3(world * glm::vec4(v[0], v[1], v[2], 1.0f));
    // Twelve bytes are three packed floats, which is how glm::vec3 is laid out by default.
    out.write(reinterpret_cast<const char*>(&p), 12);
  }
  // Closed before the command runs, so that the buffered data is in the file when the other
  // process opens it.
  out.close();
  char arguments[200];
  // Nine significant digits are enough to bring a 32-bit float back unchanged, so both sides test
  // against the same centre and radius. The path and the four numbers have to fit into the 200
  // bytes.
  std::snprintf(arguments, sizeof arguments, " ball %s %.9g %.9g %.9g %.9g", file.c_str(), centre.x,
                centre.y, centre.z, radius);
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Toolchain/mesh_cutting_check.py").string() + arguments);
  EXPECT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  std::set<int> inside;
  // Reading stops at the first word that isn't a number, so the script's output must hold the
  // indices and nothing before them.
  for (int i; in >> i;) inside.insert(i);
  return inside;
}

// Follows a stroke of the brush from the controller's pose to the stored parts. The expected
// vertices come from NumpyBall(), first compared by count while painting and then by position in
// the saved partition.
TEST_F(MeshCorrectorInEngine, BrushingAndSavingSplitsTheMeshIntoItsPartitions) {
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 5.0f);
  // The source's vertices in their stored order, for the check.
  const std::shared_ptr<SurfaceMesh> copy = Sphere("copy", glm::vec3(0.0f), 5.0f);
  Logic().EnterBrushMode();
  ClickOn(a);
  ASSERT_EQ(Logic().GetMode(), MC_BRUSH_ON_MESH);
  // Partition 1 is painted, so the reached vertices end up in a_1.obj and the untouched ones in
  // a_0.obj.
  Logic().IncrementPartition();
  auto* scene = dynamic_cast<MeshCorrectorToolScene*>(HandTool(true)->GetScene());
  ASSERT_NE(scene, nullptr);
  Frame();  // the dial's first update: radius 0.0208
  const float radius = scene->GetBrushRadius();
  Set().Update(nullptr, glm::vec3(0.0f), 0.01f);  // the set's placement in the room
  // Taken after the set's update, which places the meshes in the room. An earlier matrix would put
  // the brush and the expected ball elsewhere.
  const glm::mat4 meshWorld = Set().GetMeshWorldMatrix(*a);
  // The sphere's top point, a pole. The 25 vertices that meet there guarantee that even a small
  // brush reaches some.
  const glm::vec3 centre = glm::vec3(meshWorld * glm::vec4(0.0f, 5.0f, 0.0f, 1.0f));
  right->SetOrientation(glm::mat4(1.0f));
  // The brush centre lies 0.07 in front of the controller, along -z at the identity orientation,
  // so the controller is placed 0.07 back to bring the brush onto the pole.
  right->SetPosition(world->InverseTransformPoint(centre) + glm::vec3(0.0f, 0.0f, 0.07f));
  Press(right, kTrigger);
  EXPECT_TRUE(Logic().IsTriggerHeld());
  // The stroke acts on updates, not on the press itself: the frame and the set's update after it
  // must run while the Trigger is still held.
  Frame();
  Set().Update(nullptr, glm::vec3(0.0f), 0.01f);
  Release(right, kTrigger);
  const std::set<int> expected = NumpyBall(dir, *copy, meshWorld, centre, radius);
  ASSERT_FALSE(expected.empty()) << "the brush reaches some vertices";
  // Counts by index, so coincident vertices at the pole and the seam count separately on both
  // sides.
  EXPECT_EQ(a->GetHiddenVertexCount(), static_cast<int>(expected.size()));
  Logic().SaveChanges();
  Drain();
  EXPECT_EQ(Logic().GetMode(), MC_BRUSH);
  ASSERT_EQ(Names(), (std::vector<std::string>{"a_0.obj", "a_1.obj"}));
  EXPECT_FALSE(HasRecord("meshBoundingBoxes::a.obj"));
  EXPECT_TRUE(HasRecord("meshBoundingBoxes::a_1.obj"));
  // Partition 1's own vertices, first in its array, are numpy's ball.
  const std::shared_ptr<SurfaceMesh> part = Set().FindMesh("a_1.obj");
  // Sets of positions, since the split may reorder vertices. Coincident ones collapse in both sets
  // alike, so the comparison stays fair.
  std::set<std::tuple<float, float, float>> got, want;
  for (int i : expected) {
    const float* v = copy->GetVertices() + static_cast<size_t>(i) * 4;
    want.emplace(v[0], v[1], v[2]);
  }
  part->ReadBackGeometry(false);  // stored: the GPU holds the only copy
  ASSERT_NE(part->GetVertices(), nullptr);
  // At least and not exactly: the part may hold further vertices after its own, and the loop below
  // reads just the first expected.size() of them.
  ASSERT_GE(part->GetVertexCount(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const float* v = part->GetVertices() + i * part->GetArrayStride();
    got.emplace(v[0], v[1], v[2]);
  }
  // Compared as exact floats, so upload, split, storage and read-back must carry the coordinates
  // through unchanged.
  EXPECT_EQ(got, want);
}

// Both buttons are held when the menu opens, and no release event follows. The tool has to drop
// the held state itself, or it would go on painting behind the menu.
TEST_F(MeshCorrectorInEngine, PointingAtTheOpenMenuStopsPainting) {
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 5.0f);
  Logic().EnterBrushMode();
  ClickOn(a);
  Press(right, kGrip);
  Press(right, kTrigger);
  ASSERT_TRUE(Logic().IsTriggerHeld() && Logic().IsGripHeld());
  MenuStateMachine* menus = core->GetMenuStateMachine();
  VirtualDisplay* display = core->GetVirtualDisplay();
  ASSERT_TRUE(menus && display);
  menus->SetIsMenuOpen(true);
  // Aim at the open menu: along the display's own ray test.
  bool aimed = false;
  // Tries controller positions on a grid until the display reports a hit at a positive distance.
  // The panel's place is not assumed, and the test is skipped if no position hits it.
  for (float x = -0.5f; x <= 0.5f && !aimed; x += 0.05f)
    for (float y = 0.5f; y <= 2.0f && !aimed; y += 0.05f) {
      right->SetPosition(glm::vec3(x, y, 0.5f));
      aimed = display->GetIntersection(right, true).distance > 0.0f;
    }
  if (!aimed) GTEST_SKIP() << "no menu panel under any tried ray";
  Frame();
  EXPECT_FALSE(Logic().IsTriggerHeld());
  EXPECT_FALSE(Logic().IsGripHeld());
  menus->SetIsMenuOpen(false);
}

// Reads the drawn geometry instead of the tool's state, so what the user sees is compared with the
// radius that painting uses.
TEST_F(MeshCorrectorInEngine, TheBrushSphereHasThePaintedRadiusAndThePartitionsColour) {
  const std::shared_ptr<SurfaceMesh> a = StoredSphere("a.obj", glm::vec3(0.0f), 5.0f);
  auto* scene = dynamic_cast<MeshCorrectorToolScene*>(HandTool(true)->GetScene());
  ASSERT_NE(scene, nullptr);
  Logic().EnterBrushMode();
  ClickOn(a);
  ASSERT_EQ(Logic().GetMode(), MC_BRUSH_ON_MESH);
  Logic().IncrementPartition();
  Logic().IncrementPartition();
  Frame();
  // Finds the sphere by its colour and returns its size. The -1 for "no such sphere" can't equal a
  // radius, so a wrong colour fails the same check as a wrong size.
  auto sphereOf = [&](const glm::ivec3& colour) {
    for (uint32_t index : Renderer().GetSphereIndices()) {
      const GeometryVertex& v = Renderer().GetVertices()[index];
      if (v.color[0] == colour.x && v.color[1] == colour.y && v.color[2] == colour.z) return v.size;
    }
    return -1.0f;
  };
  // Two increments from partition 0, so the sphere must show the colour of partition 2.
  const glm::ivec3 partition = GetiVec3Color(2);
  EXPECT_FLOAT_EQ(sphereOf(partition), scene->GetBrushRadius());
  // Erasing: the same sphere a third as bright.
  Press(right, kGrip);
  Frame();
  // Integer division per channel, rounding down: a channel of 200 becomes 66. The tool has to
  // darken in the same way to match exactly.
  EXPECT_FLOAT_EQ(sphereOf(partition / 3), scene->GetBrushRadius());
  Release(right, kGrip);
}

// ---- Mesh selection ----

class MeshSelectorInEngine : public ToolsInEngine {
 public:
  // Fixture for the selector with two meshes in memory, 10 apart along x. Meshes are put under the
  // hand directly, and the Trigger then decides between selecting, clearing and, when held,
  // moving.
  const char* ToolName() const override { return "MeshSelector"; }
  std::string Document() const override {
    // The derived fixture without a mover removes the MeshMover element by searching for its exact
    // text. Changing the spelling or attribute order here means changing it there too.
    return "<tools><tool name=\"MeshSelector\" order=\"1\">" + SceneElement("DefaultToolScene") +
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
           "<component class=\"LinePointerComponent\" inputmode=\"always\"/>"
           "<component class=\"MeshMover\" inputmode=\"always\"/>"
           "<component class=\"MeshSelectorToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
           "<component class=\"MeshSelectorToolMenuHandler\" inputmode=\"always\"/>"
           "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"5\"/>"
           "</tool><tool name=\"Bare\" order=\"2\">"
           "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
           "</tool></tools>";
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    if (!project) return;
    a = Sphere("a.obj", glm::vec3(0.0f), 3.0f);
    b = Sphere("b.obj", glm::vec3(10.0f, 0.0f, 0.0f), 3.0f);
    Set().AddMesh(a);
    Set().AddMesh(b);
  }
  MeshSelectorToolLogic& Logic() {
    auto* logic = HandTool(true)->FindComponent<MeshSelectorToolLogic>();
    EXPECT_NE(logic, nullptr);
    return *logic;
  }
  MeshSet& Set() { return *project->GetMeshSetPtr(); }
  MeshManager& Manager() { return *project->GetMeshManager(); }
  int Hand() const { return HandTool(true)->GetIsPrimary() ? 1 : 0; }
  // Leaves the Trigger held, unlike ClickOn() in the corrector's fixture. Tests add the Release
  // themselves, which lets them run frames in between to measure a hold.
  void PressOn(const std::shared_ptr<SurfaceMesh>& mesh) {
    Manager().SetHandMesh(mesh, Hand());
    Press(right, kTrigger);
  }
  std::shared_ptr<SurfaceMesh> a, b;
};

TEST_F(MeshSelectorInEngine, TheTriggerSelectsKeepsAndClears) {
  struct Step {
    const char* on;
    const char* selected;
  };
  // Pressing the selected mesh again keeps it, so the Trigger is no toggle. Only a press on
  // nothing clears, and doing that twice is harmless.
  const Step steps[] = {{"a", "a.obj"}, {"a", "a.obj"}, {"b", "b.obj"},
                        {"", ""},       {"", ""},       {"b", "b.obj"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.on);
    const std::string on = step.on;
    PressOn(on == "a" ? a : on == "b" ? b : nullptr);
    Release(right, kTrigger);
    const std::shared_ptr<SurfaceMesh> selected = Manager().GetSelectedMesh();
    EXPECT_EQ(selected ? selected->GetName() : "", step.selected);
  }
  // The flags on the meshes must agree with the manager's pointer after the last step: b set, and
  // a cleared although it was selected earlier.
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
}

// The label's text is built by a static function and checked as a string. Its size is then checked
// through the text engine, with a mesh that has no tags, so that the bold name is the whole text.
TEST_F(MeshSelectorInEngine, TheLabelShowsTheBoldNameAndOneTagPerLine) {
  EXPECT_EQ(MeshSelectorToolLogic::LabelText("a.obj", {}), "<b>a.obj</b>");
  EXPECT_EQ(MeshSelectorToolLogic::LabelText("a.obj", {"cell", "nucleus"}),
            "<b>a.obj</b><n>cell<n>nucleus");
  PressOn(a);
  Release(right, kTrigger);
  TextEngine& engine = TextEngine::GetInstance();
  // The measurement depends on the engine's target size, so it is set before measuring.
  engine.SetTargetSize(72, 72);
  const glm::ivec2 measured = engine.MeasureText("<b>a.obj</b>", engine.GetFontStyleIndex("Large"));
  // The label is the measured text plus 50 in both directions.
  EXPECT_EQ(Manager().GetSelectionLabelSize(), measured + glm::ivec2(50));
  EXPECT_NE(Manager().GetSelectionLabel(), nullptr);
}

// Needs no engine, as the function is static. The cases follow 0.1 + 0.05 x (item - 1), so item 2
// gives 0.15 and item 17 gives 0.9. The ends are special: item 0 is fully transparent, and items
// 18 and 19 both give 1.
TEST(MeshSelectorDial, ItemsGiveTheirOpacities) {
  const std::pair<int, float> cases[] = {{0, 0.0f},  {1, 0.1f},  {2, 0.15f},
                                         {17, 0.9f}, {18, 1.0f}, {19, 1.0f}};
  for (const auto& [item, opacity] : cases)
    EXPECT_FLOAT_EQ(MeshSelectorToolLogic::OpacityOfItem(item), opacity) << item;
}

TEST_F(MeshSelectorInEngine, HoldingTheTriggerForAFifthOfASecondStartsOneMove) {
  MeshMover* mover = HandTool(true)->GetMeshMover();
  ASSERT_NE(mover, nullptr);
  PressOn(a);
  ASSERT_EQ(Manager().GetSelectedMesh(), a);
  // 0.19 s held: no move yet.
  for (int i = 0; i < 19; ++i) Frame(0.01f);
  EXPECT_EQ(mover->GetGrabState(), MeshMover::GRAB_NONE);
  EXPECT_NEAR(Logic().GetHoldTime(), 0.19f, 1e-4f);
  // The twentieth frame of 0.01 s brings the hold to 0.2 s, and the grab starts in that same
  // frame.
  Frame(0.01f);
  EXPECT_EQ(mover->GetGrabState(), MeshMover::GRAB_MAIN);
  for (int i = 0; i < 10; ++i) Frame(0.01f);
  EXPECT_EQ(mover->GetGrabState(), MeshMover::GRAB_MAIN);
  // The hold time stops at the threshold once the move has begun. If it ran on and started over, a
  // long hold would begin a second grab.
  EXPECT_NEAR(Logic().GetHoldTime(), 0.2f, 1e-4f);
  // Any release ends it: here the grip's.
  Press(right, kGrip);
  Release(right, kGrip);
  EXPECT_EQ(mover->GetGrabState(), MeshMover::GRAB_NONE);
  // Reset by the release, so a new move needs a full hold again.
  EXPECT_EQ(Logic().GetHoldTime(), 0.0f);
  Release(right, kTrigger);
}

// Hiding and clearing both end the selection, but only hiding changes the opacity. The unselected
// mesh must stay as it was in both cases.
TEST_F(MeshSelectorInEngine, HideAndClearActOnTheSelectionOnly) {
  PressOn(a);
  Release(right, kTrigger);
  a->SetOpacity(1.0f);
  b->SetOpacity(1.0f);
  Logic().HideSelection();
  EXPECT_EQ(a->GetOpacity(), 0.0f);
  EXPECT_EQ(b->GetOpacity(), 1.0f);
  EXPECT_EQ(Manager().GetSelectedMesh(), nullptr);
  PressOn(b);
  Release(right, kTrigger);
  Logic().ClearSelection();
  EXPECT_EQ(Manager().GetSelectedMesh(), nullptr);
  EXPECT_EQ(b->GetOpacity(), 1.0f);
  EXPECT_FALSE(Logic().IsRestricted());
}

// A Toolchain entry without the mesh mover: reported, and the tool refuses.
class MeshSelectorWithoutMoverInEngine : public MeshSelectorInEngine {
 public:
  std::string Document() const override {
    std::string document = MeshSelectorInEngine::Document();
    // Must match the base document character for character. If the text is not found, erase() gets
    // a position past the end and throws std::out_of_range, so a mismatch can't go unnoticed.
    const std::string mover = "<component class=\"MeshMover\" inputmode=\"always\"/>";
    document.erase(document.find(mover), mover.size());
    return document;
  }
};

TEST_F(MeshSelectorWithoutMoverInEngine, IsRestrictedAndLogsInsteadOfCrashing) {
  VelmoraTest::RecordingSink log;
  // The check itself writes the message, so the log has to be recording before this call.
  EXPECT_TRUE(Logic().IsRestricted());
  EXPECT_TRUE(log.Contains("MeshSelectorTool: the tool needs"));
  PressOn(a);
  // 0.3 s of holding, longer than the 0.2 s that would start a move. Without a mover the hold must
  // not even be counted.
  for (int i = 0; i < 30; ++i) Frame(0.01f);
  Release(right, kTrigger);
  EXPECT_EQ(Logic().GetHoldTime(), 0.0f);
}

// The voxels of the mask raster that hold a label.
int64_t MaskVoxels(const Raster& mask) {
  // Walks the raster row by row. Rows are padded to an aligned length, so they are addressed in
  // bytes by the stride, and only within a row by 16-bit voxels.
  const glm::ivec3 size = mask.GetSize();
  const uint64_t stride = mask.GetScanLineSizeAligned();
  // The cast removes const only to reach GetData(); the data is read and not written.
  const uint8_t* data = const_cast<Raster&>(mask).GetData();
  int64_t count = 0;
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      // Widened to 64 bits before the multiplication, so the row offset can't overflow an int in a
      // large mask.
      const auto* row = reinterpret_cast<const uint16_t*>(
          data + (static_cast<uint64_t>(z) * size.y + y) * stride);
      for (int x = 0; x < size.x; ++x) count += row[x] != 0;
    }
  return count;
}

// "ok dice D" when the mask's voxels (non-zero), at centres low + (i + 0.5)
// voxel, overlap numpy's ball with a Dice coefficient above 0.9.
std::string MaskDiceAgainstBall(const VelmoraTest::TempDir& dir, const Raster& mask,
                                const glm::vec3& low, const glm::vec3& voxel,
                                const glm::vec3& centre, float radius) {
  // Writes the mask as one byte per voxel without row padding, x running fastest. That is the
  // layout the script's reshape to (z, y, x) expects.
  const glm::ivec3 size = mask.GetSize();
  const uint64_t stride = mask.GetScanLineSizeAligned();
  const uint8_t* data = const_cast<Raster&>(mask).GetData();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size.x) * size.y * size.z);
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      const auto* row = reinterpret_cast<const uint16_t*>(
          data + (static_cast<uint64_t>(z) * size.y + y) * stride);
      for (int x = 0; x < size.x; ++x) bytes.push_back(row[x] != 0 ? 1 : 0);
    }
  const std::filesystem::path file = dir.Path() / "mesh_mask.raw";
  VelmoraTest::WriteFileBytes(file, bytes);
  char args[512];
  // The order is a contract with the script: three sizes, then low, voxel, centre and radius,
  // which it reads as f[0] to f[9]. Shifting one shifts the meaning of those after it.
  std::snprintf(args, sizeof args, "%d %d %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g",
                size.x, size.y, size.z, low.x, low.y, low.z, voxel.x, voxel.y, voxel.z, centre.x,
                centre.y, centre.z, radius);
  // Dice is twice the overlap divided by the sum of both counts. A mask of 900 voxels inside a
  // ball of 1000 gives 1800 / 1900 = 0.947, which passes. The max(1, ...) avoids a division by
  // zero, and two empty sets give 0 and so "low".
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import numpy as np, sys; a = sys.argv[2:]; "
      "n = [int(v) for v in a[:3]]; f = [float(v) for v in a[3:]]; "
      "m = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(n[2], n[1], n[0]) != 0; "
      "z, y, x = np.meshgrid(*[f[i] + (np.arange(n[i]) + 0.5) * f[3 + i] for i in (2, 1, 0)], "
      "indexing='ij'); "
      "b = (x - f[6]) ** 2 + (y - f[7]) ** 2 + (z - f[8]) ** 2 <= f[9] ** 2; "
      "d = 2.0 * (m & b).sum() / max(1, m.sum() + b.sum()); "
      "print(('ok' if d > 0.9 else 'low') + ' dice %.4f' % d)\" " +
      file.string() + " " + args + " 2>&1");
  // A failure of Python comes back as text that doesn't start with "ok", so the caller's one check
  // covers it, and the message holds the error output.
  if (result.status != 0) return "python failed: " + result.output;
  return result.output;
}

TEST_F(MeshSelectorInEngine, ASphereMeshBecomesAMaskOfItsVolume) {
  const auto [boxMin, boxMax] = Transform().GetBoundingBox();
  const glm::vec3 centre = 0.5f * (boxMin + boxMax);
  // The diameter is 0.6 of the project's width, so the sphere stays inside along x and leaves room
  // on both sides.
  const float radius = 0.3f * (boxMax.x - boxMin.x);
  // Takes mesh coordinates to project space. Inside this test the name hides the fixture's mesh a.
  const glm::mat4 a = Set().GetTransform() * Set().GetBaseMatrix();
  // The sphere in project space, its vertices in mesh coordinates.
  std::shared_ptr<SurfaceMesh> ball = Sphere("ball.obj", glm::vec3(0.0f), 1.0f);
  {
    // The unit sphere is scaled and placed in project space, then taken back by the inverse into
    // mesh coordinates. The tool applies the forward matrix again, so the ball ends up exactly at
    // the chosen centre and radius.
    float* v = ball->GetVerticesForWriting();
    // Starts from an inverted box far outside the range of the data, so the first vertex replaces
    // both corners.
    glm::vec3 low(1e12f), high(-1e24f);
    for (int32_t i = 0; i < ball->GetVertexCount(); ++i) {
      const glm::vec3 p = glm::vec3(
          glm::inverse(a) *
          glm::vec4(centre + radius * glm::vec3(v[4 * i], v[4 * i + 1], v[4 * i + 2]), 1.0f));
      v[4 * i] = p.x;
      v[4 * i + 1] = p.y;
      v[4 * i + 2] = p.z;
      low = glm::min(low, p);
      high = glm::max(high, p);
    }
    // The box Sphere() set is that of the unit sphere and no longer fits. The mask's grid comes
    // from the box, so it is replaced together with the vertices, and the buffers are updated
    // after that.
    ball->SetBoundingBox(low, high);
    ball->UpdateGeometryBuffers(false);
  }
  Set().AddMesh(ball);
  PressOn(ball);
  Release(right, kTrigger);
  ASSERT_EQ(Manager().GetSelectedMesh(), ball);
  std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
  ASSERT_NE(renderer, nullptr);
  const glm::ivec3 dims = renderer->GetBrickDimensions();
  MeshSelectorToolLogic::MaskGridBox grid;
  // Computed separately with the same static function, to learn where the mask's voxels lie in the
  // project.
  ASSERT_TRUE(MeshSelectorToolLogic::MaskGrid(*project, *ball, dims, grid));
  Logic().CreateMask();
  ROIManager& roi = *project->GetROIManager();
  // The mask is filled by tasks that the ROI manager completes in its Update(). The loop gives up
  // after 3000 rounds, and the assertion below turns that into a failure.
  for (int i = 0; i < 3000 && roi.GetHasRunningTasks(); ++i) {
    roi.Update(nullptr, project);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(roi.GetHasRunningTasks());
  const std::shared_ptr<Raster> mask = renderer->GetMaskPreviewRaster();
  ASSERT_TRUE(mask && mask->Valid());
  // The voxel size follows from the grid's box and the raster's real size, not from the requested
  // dimensions.
  const glm::vec3 voxel = (grid.high - grid.low) / glm::vec3(mask->GetSize());
  const double analytic = 4.0 / 3.0 * 3.14159265358979 * std::pow(radius, 3.0) /
                          (static_cast<double>(voxel.x) * voxel.y * voxel.z);
  const int64_t filled = MaskVoxels(*mask);
  // The flat triangles lie inside the true sphere and enclose slightly less, and voxels at the
  // surface are either in or out. The 10 percent covers both effects.
  EXPECT_NEAR(static_cast<double>(filled), analytic, 0.10 * analytic)
      << "grid " << mask->GetSize().x << "x" << mask->GetSize().y << "x" << mask->GetSize().z;
  // Against numpy's ball of the same centre and radius over the voxel
  // centres of the mask's grid.
  const std::string dice = MaskDiceAgainstBall(dir, *mask, grid.low, voxel, centre, radius);
  EXPECT_EQ(dice.rfind("ok", 0), 0u) << dice;
  // Moved half out of the project along x: the region stops at the
  // project's face, the rest of the box is kept.
  ball->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f)));
  const auto [ballLow, ballHigh] = ball->GetBoundingBox();
  // Half the project's width, converted to mesh units by the length of the matrix's x column. The
  // ball covered 0.2 to 0.8 of the width and now covers 0.7 to 1.3, so the grid must end at 1.0.
  const float shift = (0.5f * (boxMax.x - boxMin.x)) / glm::length(glm::vec3(a[0]));
  // Moving the box alone is enough for this check, as MaskGrid is only asked for the region and no
  // mask is made.
  ball->SetBoundingBox(ballLow + glm::vec3(shift, 0, 0), ballHigh + glm::vec3(shift, 0, 0));
  MeshSelectorToolLogic::MaskGridBox half;
  ASSERT_TRUE(MeshSelectorToolLogic::MaskGrid(*project, *ball, dims, half));
  EXPECT_FLOAT_EQ(half.high.x, boxMax.x);
  EXPECT_GT(half.low.x, grid.low.x);
  EXPECT_LT(half.low.x, boxMax.x);
  // Clipping along x must leave the other axes as they were.
  EXPECT_FLOAT_EQ(half.low.y, grid.low.y);
  EXPECT_FLOAT_EQ(half.high.z, grid.high.z);
  // A zero raster axis: no grid, nothing queued.
  EXPECT_FALSE(
      MeshSelectorToolLogic::MaskGrid(*project, *ball, glm::ivec3(dims.x, 0, dims.z), grid));
}

TEST_F(MeshSelectorInEngine, TurningTheDialSetsTheSelectedMeshsOpacity) {
  PressOn(a);
  Release(right, kTrigger);
  a->SetOpacity(0.5f);
  b->SetOpacity(0.5f);
  Frame();
  // The dial has a position from the start, but it must not be written to a mesh until it turns.
  // Otherwise selecting a mesh would already change its opacity.
  EXPECT_EQ(a->GetOpacity(), 0.5f) << "no dial motion, no change";
  Touch(right, glm::vec2(1.0f, 0.0f));
  float angle = 0.0f;
  int changes = 0;
  // The finger goes 40 x 0.12 = 4.8 radians round the pad in 0.8 s, long enough for a touch to
  // settle and then pass several items.
  for (int i = 0; i < 40; ++i) {
    angle += 0.12f;
    right->axes[0] = glm::vec2(std::cos(angle), std::sin(angle));
    const int before = Logic().GetDial().currentIndex;
    Frame(0.02f);
    if (Logic().GetDial().currentIndex != before) ++changes;
  }
  Untouch(right);
  ASSERT_GT(changes, 0) << "the finger turned the dial";
  // The item on which the dial stops isn't fixed by the test, so the expected opacity is derived
  // from the dial's own index.
  EXPECT_FLOAT_EQ(a->GetOpacity(),
                  MeshSelectorToolLogic::OpacityOfItem(Logic().GetDial().currentIndex));
  EXPECT_EQ(b->GetOpacity(), 0.5f) << "only the selected mesh";
}

// With an attached project: one ray per project, one press selects in
// both, the dial sets both selections' opacity, and clear and hide reach both.
class MeshSelectorAttachedInEngine : public MeshSelectorInEngine {
 public:
  // Adds a second project with a mesh of its own but does not attach it. The test does that
  // itself, so that it can compare the frames before and after.
  void SetUp() override {
    MeshSelectorInEngine::SetUp();
    if (!project) return;
    RoiTest::MakeNativeProject(dir.Path(), "second", 1, glm::ivec3(32), 1, glm::vec3(1.0f));
    second = new VoxelProject(core, true);
    second->Init();
    ASSERT_TRUE(second->OpenProjectFile((dir.Path() / "second").string().c_str(), false));
    c = Sphere("c.obj", glm::vec3(0.0f), 3.0f);
    second->GetMeshSetPtr()->AddMesh(c);
  }
  void TearDown() override {
    // The core owns the project once it is attached.
    if (second && core && core->GetAttachedProject() != second) delete second;
    MeshSelectorInEngine::TearDown();
  }
  // The pointer rays drawn this frame by both hands (two vertices each, in
  // the selector's ray colour).
  int Rays() const {
    // Counts vertices by their exact colour and halves the sum. Other geometry in the same colour
    // would be counted too.
    int vertices = 0;
    for (const GeometryVertex& v : Renderer().GetVertices())
      if (v.color[0] == 232 && v.color[1] == 156 && v.color[2] == 56) ++vertices;
    return vertices / 2;
  }
  MeshManager& SecondManager() { return *second->GetMeshManager(); }
  VoxelProject* second = nullptr;
  std::shared_ptr<SurfaceMesh> c;
};

TEST_F(MeshSelectorAttachedInEngine, BothProjectsGetARayASelectionTheDialClearAndHide) {
  Frame();
  EXPECT_EQ(Rays(), 2) << "one ray per hand";
  core->SetAttachedProject(second);
  second->SetIsCurrent(false);
  Frame();
  EXPECT_EQ(Rays(), 4) << "two rays per hand";

  // Each project's manager keeps its own pointed mesh, so both are set before the single press
  // that has to act on the two of them.
  SecondManager().SetHandMesh(c, Hand());
  PressOn(a);
  Release(right, kTrigger);
  EXPECT_EQ(Manager().GetSelectedMesh(), a);
  EXPECT_EQ(SecondManager().GetSelectedMesh(), c);
  // Pointing at nothing in the attached project clears its selection only.
  SecondManager().SetHandMesh(nullptr, Hand());
  PressOn(a);
  Release(right, kTrigger);
  EXPECT_EQ(Manager().GetSelectedMesh(), a);
  EXPECT_EQ(SecondManager().GetSelectedMesh(), nullptr);
  // Selects the second mesh again, as the dial part below needs a selection in both projects.
  SecondManager().SetHandMesh(c, Hand());
  PressOn(a);
  Release(right, kTrigger);
  ASSERT_EQ(SecondManager().GetSelectedMesh(), c);

  a->SetOpacity(0.5f);
  c->SetOpacity(0.5f);
  Touch(right, glm::vec2(1.0f, 0.0f));
  float angle = 0.0f;
  for (int i = 0; i < 40; ++i) {
    angle += 0.12f;
    right->axes[0] = glm::vec2(std::cos(angle), std::sin(angle));
    Frame(0.02f);
  }
  Untouch(right);
  const float t = MeshSelectorToolLogic::OpacityOfItem(Logic().GetDial().currentIndex);
  // Both meshes started at 0.5, so a final opacity of 0.5 would prove nothing.
  ASSERT_NE(t, 0.5f) << "the finger turned the dial";
  EXPECT_FLOAT_EQ(a->GetOpacity(), t);
  EXPECT_FLOAT_EQ(c->GetOpacity(), t);
  EXPECT_EQ(b->GetOpacity(), 1.0f) << "an unselected mesh keeps its opacity";

  Logic().HideSelection();
  EXPECT_EQ(a->GetOpacity(), 0.0f);
  EXPECT_EQ(c->GetOpacity(), 0.0f);
  Logic().ClearSelection();
  EXPECT_EQ(Manager().GetSelectedMesh(), nullptr);
  EXPECT_EQ(SecondManager().GetSelectedMesh(), nullptr);
}

// ---- The selector's tag-opacity menu ----

class MeshSelectorMenuInEngine : public MeshSelectorInEngine {
 public:
  // Builds the menu on first use, so the other helpers can rely on m_menu. A test that needs only
  // the built menu can call this and ignore the result.
  MeshSelectorToolMenuHandler& Menu() {
    auto* menu =
        dynamic_cast<MeshSelectorToolMenuHandler*>(HandTool(true)->FindComponent<ToolMenuHandler>());
    EXPECT_NE(menu, nullptr);
    if (menu && !menu->m_menu) menu->BuildMenu();
    return *menu;
  }
  ScrollWindow* Scroll() {
    return dynamic_cast<ScrollWindow*>(Menu().m_menu->FindChild("mesh_tags_scrollwindow"));
  }
  // Gives an empty list when the scroll window is missing, so the size checks fail instead of a
  // null pointer being used. The pointers belong to the window and must be fetched again after the
  // rows are rebuilt.
  std::vector<GUIWidget*> Rows() {
    ScrollWindow* scroll = Scroll();
    return scroll ? scroll->GetChildren() : std::vector<GUIWidget*>();
  }
  static std::string TextOf(GUIWidget* row, const std::string& name) {
    auto* label = dynamic_cast<Label*>(row->FindChild(name));
    // The marker text can't equal an expected label and names the missing child in the failure
    // message.
    return label ? label->GetText() : "<missing " + name + ">";
  }
  static float TopOf(GUIWidget* row) {
    // -1 means the row has no top anchor, which a placed row can't give.
    for (const AnchorTerm& term : row->GetAnchors())
      if (term.kind == AnchorTerm::TOP) return term.value;
    return -1.0f;
  }
  static float SliderOf(GUIWidget* row) {
    auto* slider = dynamic_cast<Slider*>(row->FindChild("mesh_tag_opacity_slider"));
    // -1 lies outside the 0 to 100 range of the slider and marks a missing one.
    return slider ? slider->GetValue() : -1.0f;
  }
  // One step of a slider drag as the GUI would send it, with the value in percent. The active flag
  // tells a step in the middle (true) from the release (false), which is what decides about
  // storing.
  SB::BasicEvents::GUIAction Drag(const std::string& tag, float value, bool dragging) {
    SB::BasicEvents::GUIAction action = Action("mesh_tag_opacity", tag, false, value);
    action.active = dragging;
    return action;
  }
  // The default of -1 is no valid opacity and so means that nothing is stored for the tag.
  float Stored(const std::string& tag) {
    return project->GetProjectFile().GetDBAccessor().GetExperimentValue<float>(
        ("tagOpacities::" + tag).c_str(), -1.0f);
  }
  static std::shared_ptr<std::string> Tag(const char* name) {
    return std::make_shared<std::string>(name);
  }
};

TEST_F(MeshSelectorMenuInEngine, TheAllSurfacesRowComesFirstAndTagsAreNumberedOutOfAll) {
  std::vector<GUIWidget*> rows = Rows();
  ASSERT_EQ(rows.size(), 1u) << "no tags: the all-surfaces row alone";
  EXPECT_EQ(TextOf(rows[0], "tag_name"), MeshSelectorToolMenuHandler::ALL_SURFACES_KEY);
  EXPECT_EQ(TextOf(rows[0], "tag_number"), "");
  EXPECT_FLOAT_EQ(Scroll()->GetScrollingLength(), 165.0f);

  Manager().SetTagOpacities({{"nucleus", 0.8f}, {"axon", 1.0f}, {"cell", 0.2f}});
  Manager().SetSurfaceGlobalOpacity(0.5f);
  // Setting the opacities doesn't rebuild the rows by itself. This action does, and the row
  // pointers taken before it must not be used afterwards.
  Menu().OnEvent(Action("wrist_selection_action"));
  rows = Rows();
  struct Row {
    const char* name;
    const char* number;
    float top;
    const char* percent;
    float slider;
  };
  // Tags are sorted by name, whatever order they were given in. The total of 4 counts the
  // all-surfaces row as well, though that row shows no number. Each row starts 165 below the one
  // before: 0, 165, 330, 495.
  const Row expected[] = {{"<b>All Surfaces</b>", "", 0.0f, "50%", 50.0f},
                          {"axon", "(1/4)", 165.0f, "100%", 100.0f},
                          {"cell", "(2/4)", 330.0f, "20%", 20.0f},
                          {"nucleus", "(3/4)", 495.0f, "80%", 80.0f}};
  ASSERT_EQ(rows.size(), std::size(expected)) << "the old rows are gone";
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i]->GetName(), "item_root");
    EXPECT_EQ(TextOf(rows[i], "tag_name"), expected[i].name);
    EXPECT_EQ(TextOf(rows[i], "tag_number"), expected[i].number);
    // The first row may have no top anchor, in which case TopOf() gives -1. The maximum treats
    // that as a position of 0.
    EXPECT_FLOAT_EQ(std::max(TopOf(rows[i]), 0.0f), expected[i].top);
    EXPECT_EQ(TextOf(rows[i], std::string("opacity_value_") + expected[i].name),
              expected[i].percent);
    EXPECT_FLOAT_EQ(SliderOf(rows[i]), expected[i].slider);
    auto* slider = dynamic_cast<Slider*>(rows[i]->FindChild("mesh_tag_opacity_slider"));
    ASSERT_NE(slider, nullptr);
    // The slider's argument is what OnEvent receives as the tag, so it must be the row's name
    // exactly.
    EXPECT_EQ(slider->GetArgument(), expected[i].name);
  }
  EXPECT_FLOAT_EQ(Scroll()->GetScrollingLength(), 4 * 165.0f);
  EXPECT_FLOAT_EQ(Scroll()->GetSnapInterval(), 165.0f);
}

// During a drag the menu hides other rows and views, so that the effect on the meshes can be seen,
// and writes nothing to the project. The release stores the value once and brings everything back.
TEST_F(MeshSelectorMenuInEngine, ADragShowsItsRowAloneAndStoresOnlyTheReleasedValue) {
  Manager().SetTagOpacities({{"cell", 1.0f}, {"nucleus", 1.0f}});
  Menu().OnEvent(Action("wrist_selection_action"));
  VirtualDisplay& display = *core->GetVirtualDisplay();
  std::vector<bool> before;
  for (int view = 0; view < 14; ++view) {
    // Makes views 0, 3, 4, 6, 9 and 12 visible and the rest hidden. With this mixture, a release
    // that simply showed all views would be caught.
    display.SetViewVisible(view, view % 3 == 0 || view == 4);
    before.push_back(display.IsViewVisible(view));
  }
  // Cleared first, so that what is read later comes from the drag alone.
  Manager().SetAreMenusDirty({false, false});
  Menu().OnEvent(Drag("cell", 37.5f, true));
  // 37.5 is rounded up for display, while the opacity itself keeps the exact 0.375.
  EXPECT_EQ(TextOf(Rows()[1], "opacity_value_cell"), "38%");
  EXPECT_FLOAT_EQ(Manager().GetTagOpacities().at("cell"), 0.375f);
  EXPECT_EQ(Stored("cell"), -1.0f) << "nothing stored while dragging";
  for (GUIWidget* row : Rows())
    EXPECT_EQ(row->IsVisible(), TextOf(row, "tag_name") == "cell") << TextOf(row, "tag_name");
  // Of the views visible before, only view 4 may stay.
  for (int view = 0; view < 14; ++view)
    EXPECT_EQ(display.IsViewVisible(view), view == 4 && before[4]) << "view " << view;
  // A second step of the same drag leaves the saved views alone.
  Menu().OnEvent(Drag("cell", 50.0f, true));
  EXPECT_EQ(Stored("cell"), -1.0f);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  Menu().OnEvent(Drag("cell", 60.0f, false));
  EXPECT_FLOAT_EQ(Stored("cell"), 0.6f) << "the released value, once";
  EXPECT_FLOAT_EQ(Stored("nucleus"), -1.0f);
  // The hand that dragged is up to date, so only the second flag is raised, for the other hand's
  // menu.
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true)) << "the other hand refreshes";
  for (GUIWidget* row : Rows()) EXPECT_TRUE(row->IsVisible());
  for (int view = 0; view < 14; ++view)
    EXPECT_EQ(display.IsViewVisible(view), before[static_cast<size_t>(view)]) << "view " << view;
  // The all-surfaces row sets the global opacity, never a tag.
  Menu().OnEvent(Drag(MeshSelectorToolMenuHandler::ALL_SURFACES_KEY, 25.0f, false));
  EXPECT_FLOAT_EQ(Manager().GetSurfaceGlobalOpacity(), 0.25f);
  EXPECT_EQ(Manager().GetTagOpacities().count(MeshSelectorToolMenuHandler::ALL_SURFACES_KEY), 0u);
}

// The "0" between the other arguments sets everything to zero again, so each of them has to bring
// the values back to 1. Empty text and the word "zero" count as not zero, since only the exact
// text "0" does.
TEST_F(MeshSelectorMenuInEngine, AllOpacitiesGoToZeroOnlyForTheArgumentZero) {
  Manager().SetTagOpacities({{"cell", 0.3f}, {"nucleus", 0.6f}});
  Menu().OnEvent(Action("wrist_selection_action"));
  const std::pair<const char*, float> cases[] = {{"0", 0.0f}, {"1", 1.0f}, {"0", 0.0f},
                                                 {"", 1.0f},  {"0", 0.0f}, {"zero", 1.0f}};
  for (const auto& [argument, x] : cases) {
    SCOPED_TRACE(std::string("argument \"") + argument + "\"");
    Menu().OnEvent(Action("opacities", argument));
    EXPECT_FLOAT_EQ(Manager().GetSurfaceGlobalOpacity(), x);
    for (const char* tag : {"cell", "nucleus"}) {
      EXPECT_FLOAT_EQ(Manager().GetTagOpacities().at(tag), x) << tag;
      // This action has no drag, so the values must be in the store straight away.
      EXPECT_FLOAT_EQ(Stored(tag), x) << tag;
    }
    for (GUIWidget* row : Rows()) EXPECT_FLOAT_EQ(SliderOf(row), 100.0f * x);
  }
}

// Mesh a carries two tags with different opacities, so the setting decides between 0.8 and 0.2.
// Mesh b has no tag and takes the global 0.5 in either case.
TEST_F(MeshSelectorMenuInEngine, TheRadioGroupChoosesWhichTagOpacityWins) {
  a->SetTags({Tag("cell"), Tag("nucleus")});
  Manager().SetTagOpacities({{"cell", 0.2f}, {"nucleus", 0.8f}});
  Manager().SetSurfaceGlobalOpacity(0.5f);
  Menu();
  struct Case {
    const char* argument;
    bool highest;
    float tagged, untagged;
  };
  // Ends on "1", so that the rejected argument below can be seen to leave the setting at true.
  const Case cases[] = {{"1", true, 0.8f, 0.5f}, {"0", false, 0.2f, 0.5f}, {"1", true, 0.8f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Menu().OnEvent(Action("opacity_precedence", c.argument));
    EXPECT_EQ(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"), c.highest);
    EXPECT_FLOAT_EQ(a->GetOpacity(), c.tagged);
    EXPECT_FLOAT_EQ(b->GetOpacity(), c.untagged);
  }
  // Text that is no option index changes nothing.
  VelmoraTest::RecordingSink log;
  Menu().OnEvent(Action("opacity_precedence", "x"));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
  EXPECT_TRUE(log.Contains("is not an option index")) << log.Text();
  // The setting is reached through static functions and is not part of the fixture, so it is put
  // back for the tests that run after this one.
  ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false);
}

TEST_F(MeshSelectorMenuInEngine, TheOtherHandsRequestRefreshesTheSlidersOnce) {
  Manager().SetTagOpacities({{"cell", 1.0f}});
  Menu().OnEvent(Action("wrist_selection_action"));
  // A change made elsewhere (the other hand, a voice command).
  Manager().SetTagOpacity("cell", 0.4f, false);
  // The first flag asks this hand's menu to refresh. The next frame must carry that out and clear
  // the flag, or the sliders would be refreshed on every frame.
  Manager().SetAreMenusDirty({true, false});
  Frame();
  EXPECT_FLOAT_EQ(SliderOf(Rows()[1]), 40.0f);
  EXPECT_EQ(TextOf(Rows()[1], "opacity_value_cell"), "40%");
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
}

}  // namespace

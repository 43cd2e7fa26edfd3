// The transformation tool, the swipe control and the teleport in a running
// engine (Xvfb): the real tool chain with scripted controllers on both hands,
// a volume project (and an attached second one) opened from disk, their real
// transformations, mesh sets and the core's world transform.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "MenuPointer.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/LoopbackSession.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControl/SwipeControlComponent.h"
#include "Toolchain/Components/Teleport/TeleportComponent.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Toolchain.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "InteractiveObject/ObjectScene.h"
#include "StateSync/WorldRecord.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/ToolScene.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

constexpr uint32_t kTt = SB::VR::IController::BUTTON_TRIGGER;
constexpr uint32_t kGp = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kPad = SB::VR::IController::BUTTON_TOUCHPAD;

// The hand's tools: the transformation tool with movement, and a movement
// tool alone.
std::string TransformDocument() {
  // Both tools share this movement text, so the swipe control and the teleport are set up alike on
  // each. They sit below the transformation logic at priority 6: swipe at 4, teleport at 0.
  const std::string movement =
      "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"4\"/>"
      "<component class=\"TeleportComponent\" inputmode=\"queue\" priority=\"0\"/>";
  // The derived fixtures edit this document by searching for exact pieces of it, namely the
  // TransformationTool and RadialMenuComponent elements and the scene class. A change to the
  // spelling or the attribute order here has to be made in their search strings too. The
  // Transformation tool must also stay in front of Move, because those searches take the first
  // match.
  return "<tools><tool name=\"Transformation\" order=\"1\">" + SceneElement("DefaultToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"TransformationTool\" inputmode=\"queue\" priority=\"6\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>" +
         movement + "</tool><tool name=\"Move\" order=\"2\">" + SceneElement("DefaultToolScene") +
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>" + movement +
         "</tool></tools>";
}

// The tolerance is absolute for entries up to 1 and relative to b above that, so b should be the
// expected matrix. With 1e-5 and an expected entry of 200, a difference of up to 0.002 passes. A
// NaN difference compares as false and is not counted as a mismatch, which is why the tests of
// degenerate grabs ask Finite as well.
bool Near(const glm::mat4& a, const glm::mat4& b, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::abs(a[i][j] - b[i][j]) > tolerance * std::max(1.0f, std::abs(b[i][j]))) return false;
  return true;
}
bool Finite(const glm::mat4& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(m[i][j])) return false;
  return true;
}
std::string Show(const glm::mat4& m) {
  std::string s;
  for (int r = 0; r < 4; ++r) {
    // glm stores columns first, so m[c][r] with the row in the outer loop prints the usual layout,
    // with the translation in the last column.
    for (int c = 0; c < 4; ++c) s += std::to_string(m[c][r]) + " ";
    s += "\n";
  }
  return s;
}

// A closed cube of side 2 about the origin.
std::shared_ptr<SurfaceMesh> Cube(const std::string& name) {
  auto mesh = std::make_shared<SurfaceMesh>(name);
  std::vector<float> vertices;
  // The bits of k choose the corner: bit 0 is the sign of x, bit 1 of y and bit 2 of z. k = 5
  // (binary 101) gives (1, -1, 1). The index list below relies on this numbering.
  for (int k = 0; k < 8; ++k) {
    vertices.insert(vertices.end(),
                    {k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f});
    // The fourth float of a vertex carries four packed signed bytes, the same for all eight
    // corners. memcpy moves the bit pattern unchanged; a cast of the value would convert it to
    // another number.
    const int8_t packed[4] = {0, 0, 127, 0};
    float slot;
    std::memcpy(&slot, packed, 4);
    vertices.push_back(slot);
  }
  mesh->SetVertexData(std::move(vertices), 4);
  // Twelve triangles, two for each side, wound counter-clockwise seen from outside. For example 0,
  // 2, 1 on the lower side has its normal along -z. A new order has to keep this winding, or
  // culling and the facing of that side change.
  mesh->SetIndices32({0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
  mesh->SetBoundingBox(glm::vec3(-1.0f), glm::vec3(1.0f));
  mesh->UpdateGeometryBuffers(false);
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  return mesh;
}

// The list lives in a function because the log sink is a plain function pointer and can carry no
// state of its own. It is created at the first call and keeps its lines until a test clears it.
std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
// The signature is the one SetLoggingFunc takes. Text beyond 511 characters is cut off, with
// vsnprintf adding the end mark, so a test should search for something near the start of a
// message.
void LogSink(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  LogLines().emplace_back(text);
}

// Base fixture for the tests here. The overrides hand the base its tool, document, project name
// and settings, and the derived fixtures extend Document() or SetUp(). A SetUp() that extends this
// one must call it first and then check the driver itself, because the return below ends just this
// function and not the caller.
class TransformInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "Transformation"; }
  std::string Document() const override { return TransformDocument(); }
  const char* ProjectName() const override { return "main"; }
  void Settings() override {
    // Movement starts out allowed for both hands. A test that switches one of these settings off
    // does so for its own check and writes it back afterwards.
    for (const char* name : {"primaryTeleport", "secondaryTeleport", "primaryFreeFly",
                             "secondaryFreeFly", "primarySwipeToRotate", "secondarySwipeToRotate"})
      ConfigManager::SetBoolVariable(name, true);
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
  }
  void SetUp() override {
    // 64^3 voxels of 0.5 x 0.5 x 1: the project's own space is not the
    // world's.
    RoiTest::MakeNativeProject(dir.Path(), ProjectName(), 2, glm::ivec3(32), 1,
                               glm::vec3(0.5f, 0.5f, 1.0f));
    ToolsInEngine::SetUp();
    if (!driver) return;
    // The project lock, the grabbed flags and the point pairs are static members of the tool,
    // shared by both hands and alive from one test to the next in the same process. Without this
    // reset a lock or an open pair left by an earlier test would change what the first press does.
    TransformationTool::SetProjectLock(false);
    TransformationTool::s_mainGrabbed = TransformationTool::s_attachedGrabbed = false;
    TransformationTool::ClearPointPairs();
    Place(right, glm::vec3(0.0f), glm::mat4(1.0f));
    Place(left, glm::vec3(0.0f), glm::mat4(1.0f));
  }

  TransformationTool* Tool(bool primary = true) const {
    return HandTool(primary)->FindComponent<TransformationTool>();
  }
  // Exact poses (no smoothing).
  static void Place(const TestControllerPtr& hand, const glm::vec3& p, const glm::mat4& r) {
    // The pose is written straight into the scripted controller, so a test can compute the
    // expected matrix from exactly these numbers. It takes effect with the next frame or button
    // call.
    hand->position = p;
    hand->orientation = r;
  }
  glm::vec3 Centre(const ITransformation& t) const {
    const auto box = t.GetBoundingBox();
    // The midpoint is taken in the project's own space and then mapped, so it follows the project
    // when a grab has moved, turned or scaled it. Callers ask again after such a move and do not
    // keep the old point.
    return t.TransformPositionToWorldSpace(0.5f * (box.first + box.second));
  }
  // The hand's pointer tip at world point p, the hand turned by r.
  void TipAt(const TestControllerPtr& hand, const glm::vec3& p,
             const glm::mat4& r = glm::mat4(1.0f)) {
    // The tip lies 0.07 m along the hand's -z axis, and r[2] is the hand's +z axis in world space,
    // so the hand is set back by that much. With no rotation and p = (0, 0, 1) the hand stands at
    // (0, 0, 1.07) and the tip at z = 1.
    Place(hand, p + 0.07f * glm::vec3(r[2]), r);
  }
  VoxelProject* OpenAttached() {
    // The second project is written once per test folder, so a later call opens the existing one.
    if (!fs::exists(dir.Path() / "second"))
      RoiTest::MakeNativeProject(dir.Path(), "second", 2, glm::ivec3(32), 1,
                                 glm::vec3(0.5f, 0.5f, 1.0f));
    // The project has to be initialised and opened before the core receives it, since its
    // transformation is used right after. The returned raw pointer is for looking only; the tests
    // never delete it.
    auto* second = new VoxelProject(core, false);
    second->Init();
    EXPECT_TRUE(second->OpenProjectFile((dir.Path() / "second").string().c_str(), false));
    core->SetAttachedProject(second);
    // Side by side: the attached one 1 m along x.
    glm::mat4 u = second->GetTransformation()->GetUserControlledTransform();
    // Adding to the fourth column shifts the translation and nothing else, and the added 0 keeps
    // the last entry at 1. The shift separates the two centres, so a pointer at one of them picks
    // exactly one project.
    u[3] += glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    second->GetTransformation()->SetUserControlledTransform(u);
    return second;
  }
  // The controller frame in world space.
  static glm::mat4 Frame(const TestControllerPtr& hand) {
    // This name hides the base fixture's Frame, which runs an engine frame. That is why the tests
    // write ToolsInEngine::Frame() for a frame and Frame(hand) for a matrix. The cut to mat3 drops
    // whatever translation the orientation matrix might carry, so the position comes from one
    // place.
    return glm::translate(glm::mat4(1.0f), hand->position) *
           glm::mat4(glm::mat3(hand->orientation));
  }
};

// ---- One hand ----

TEST_F(TransformInEngine, OneHandTriggerCarriesTheGrabbedProjectRigidly) {
  VoxelProject* attached = OpenAttached();
  ASSERT_NE(attached, nullptr);
  struct Case {
    const char* name;
    bool inMain, inAttached, lock;
    bool mainMoves, attachedMoves;
    int kind;
  };
  // The pointer decides what is grabbed: a project whose centre it touches is taken alone, and a
  // pointer in neither takes both. The last row has the pointer in the main project like the
  // first, yet moves both, so it shows the lock overriding the pointer.
  const Case cases[] = {
      {"pointer in main", true, false, false, true, false, TransformationTool::GRAB_MAIN},
      {"pointer in attached", false, true, false, false, true, TransformationTool::GRAB_ATTACHED},
      {"pointer outside both", false, false, false, true, true, TransformationTool::GRAB_BOTH},
      {"project lock", true, false, true, true, true, TransformationTool::GRAB_BOTH},
  };
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransformationTool::SetProjectLock(c.lock);
    // A flag left set by the previous row would make the next press look like a second hand
    // joining a grab.
    TransformationTool::s_mainGrabbed = TransformationTool::s_attachedGrabbed = false;
    const glm::vec3 at = c.inMain       ? Centre(Transform())
                         : c.inAttached ? Centre(*attached->GetTransformation())
                                        : Centre(Transform()) + glm::vec3(0.0f, 0.0f, 5.0f);
    TipAt(right, at);
    // The hand's frame and both matrices are read before the press, because the tool measures from
    // the state at the press. They are read anew for each row, as the earlier rows have already
    // moved the projects.
    const glm::mat4 f0 = Frame(right);
    const glm::mat4 main0 = Transform().GetCorrectedTransform();
    const glm::mat4 att0 = attached->GetTransformation()->GetCorrectedTransform();
    EXPECT_TRUE(Press(right, kTt));
    EXPECT_EQ(Tool()->GetGrab().m_kind, c.kind);
    // 10 cm and 30 degrees.
    Place(right, right->position + glm::vec3(0.1f, 0.0f, 0.0f), turn);
    ToolsInEngine::Frame();
    // The hand's motion since the press, as a world-space matrix. It maps the old hand frame onto
    // the new one, so the 30 degree turn happens about the hand and not about the world origin.
    // Multiplied from the left, it carries a project along rigidly.
    const glm::mat4 delta = Frame(right) * glm::inverse(f0);
    const glm::mat4 mainNow = Transform().GetCorrectedTransform();
    const glm::mat4 attNow = attached->GetTransformation()->GetCorrectedTransform();
    EXPECT_TRUE(Near(mainNow, c.mainMoves ? delta * main0 : main0, 1e-5f)) << Show(mainNow);
    EXPECT_TRUE(Near(attNow, c.attachedMoves ? delta * att0 : att0, 1e-5f)) << Show(attNow);
    // The dirty flag has to match the movement: a project that stays put must not be marked, or it
    // would count as changed by a grab that never touched it.
    EXPECT_EQ(project->GetIsTransformationDirty(), c.mainMoves);
    Release(right, kTt);
    EXPECT_EQ(Tool()->GetGrab().m_kind, TransformationTool::GRAB_NONE);
    // Both flags are cleared by hand so that the next row sees only what its own grab sets.
    project->SetIsTransformationDirty(false);
    attached->SetIsTransformationDirty(false);
  }
}

TEST_F(TransformInEngine, OneHandGripScalesAboutThePivotWithoutMovingIt) {
  // The main project's origin is the pivot; the controller at 0.2 then 0.4
  // from it (in the project's intermediate space, which is the world's here).
  const glm::mat4 u0 = Transform().GetUserControlledTransform();
  // The same point in two spaces: the pivot in world space is used to place the hand, while the
  // user matrix holds it as its translation column and is what gets compared.
  const glm::vec3 pivot = Transform().TransformPositionToWorldSpace(glm::vec3(0.0f));
  const glm::vec3 pivotIntermediate(u0[3]);
  const glm::vec3 away = glm::normalize(glm::vec3(1.0f, 0.5f, 0.25f));
  Place(right, pivot + 0.2f * away, glm::mat4(1.0f));
  ASSERT_TRUE(Press(right, kGp));
  Place(right, pivot + 0.4f * away, glm::mat4(1.0f));
  ToolsInEngine::Frame();
  const glm::mat4 u1 = Transform().GetUserControlledTransform();
  // The factor is the present distance over the distance at the press, 0.4 / 0.2 = 2. Multiplying
  // the scale from the right applies it in the project's own space about its origin, so the
  // translation column stays as it was.
  EXPECT_TRUE(Near(u1, u0 * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), 1e-5f)) << Show(u1);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(u1[3][a], pivotIntermediate[a], 1e-5f);
  // Held there, the next frame gives the same matrix: nothing accumulates;
  // the grip alone holds the grab on the headset.
  ToolsInEngine::Frame();
  EXPECT_TRUE(Near(Transform().GetUserControlledTransform(), u1, 1e-6f));
  EXPECT_EQ(Tool()->GetGrab().m_kind, TransformationTool::GRAB_MAIN);
  // A release the tool never heard of (both buttons up) ends the grab.
  right->states[kGp] = 0;
  ToolsInEngine::Frame();
  EXPECT_EQ(Tool()->GetGrab().m_kind, TransformationTool::GRAB_NONE);
}

TEST_F(TransformInEngine, AZeroStartDistanceOrASingularStartKeepsThePreviousMatrix) {
  const glm::mat4 u0 = Transform().GetUserControlledTransform();
  const glm::vec3 pivot = Transform().TransformPositionToWorldSpace(glm::vec3(0.0f));
  // The controller exactly at the pivot: no scale factor exists.
  Place(right, pivot, glm::mat4(1.0f));
  // The distance at the press is zero, so a later distance of 0.3 would be divided by zero. The
  // tool must leave the matrix alone, and the check for finite entries catches an infinity or NaN
  // that got through.
  ASSERT_TRUE(Press(right, kGp));
  Place(right, pivot + glm::vec3(0.3f, 0.0f, 0.0f), glm::mat4(1.0f));
  ToolsInEngine::Frame();
  EXPECT_TRUE(Finite(Transform().GetUserControlledTransform()));
  EXPECT_TRUE(Near(Transform().GetUserControlledTransform(), u0, 1e-6f));
  Release(right, kGp);
  // A start matrix without inverse: the grab writes nothing unusable.
  TransformationTool::s_grabMain = glm::mat4(0.0f);
  // The grab is put together by hand, since a normal press would never capture a zero matrix. The
  // kind, the start matrix and the held trigger are all needed for the frame to treat it as a
  // running grab.
  Tool()->GetGrab().m_kind = TransformationTool::GRAB_MAIN;
  Tool()->GetGrab().m_startMain = glm::mat4(0.0f);
  right->states[kTt] = 3;
  ToolsInEngine::Frame();
  EXPECT_TRUE(Finite(Transform().GetUserControlledTransform()));
  EXPECT_TRUE(Near(Transform().GetUserControlledTransform(), u0, 1e-6f));
  Release(right, kTt);
}

TEST_F(TransformInEngine, APulseComesEachTimeTheHandHasTravelledFiveCentimetres) {
  TipAt(right, Centre(Transform()));
  ASSERT_TRUE(Press(right, kTt));
  // The press may leave pulses of its own, so the list is emptied first and the counts below
  // belong to the frames alone.
  right->pulses.clear();
  ToolsInEngine::Frame();  // the first frame sets the reference
  const size_t first = right->pulses.size();
  EXPECT_EQ(first, 1u);
  // The pulses fall on steps 3, 6 and 9, each time 6 cm after the last reference. Step 10 is just
  // 2 cm past the third one and gives none, so the total is 3 and not the 4 that 20 / 5 suggests.
  for (int step = 1; step <= 10; ++step) {
    right->position += glm::vec3(0.02f, 0.0f, 0.0f);
    ToolsInEngine::Frame();
  }
  // 20 cm in steps of 2 cm: a pulse after every third step (6 cm > 5 cm).
  EXPECT_EQ(right->pulses.size(), first + 3);
  for (const auto& pulse : right->pulses) {
    EXPECT_FLOAT_EQ(pulse.first, 0.5f);
    EXPECT_EQ(pulse.second, 0);
  }
  Release(right, kTt);
}

// ---- Two hands ----

TEST_F(TransformInEngine, TwoHandsScaleAboutTheMidpointAndTurnTheObjectWithThem) {
  const glm::vec3 c = Centre(Transform());
  // The hands start 0.2 m apart with the project's centre halfway between them. Both tips lie in
  // the main project, so both presses join on the same object.
  TipAt(right, c + glm::vec3(0.1f, 0.0f, 0.0f));
  TipAt(left, c - glm::vec3(0.1f, 0.0f, 0.0f));
  const glm::mat4 u0 = Transform().GetUserControlledTransform();
  ASSERT_TRUE(Press(right, kTt));
  ASSERT_TRUE(Press(left, kTt));
  EXPECT_EQ(Tool(true)->GetGrab().m_kind, TransformationTool::GRAB_MAIN);
  EXPECT_EQ(Tool(false)->GetGrab().m_kind, TransformationTool::GRAB_MAIN);
  // Twice as far apart about the same midpoint.
  TipAt(right, c + glm::vec3(0.2f, 0.0f, 0.0f));
  TipAt(left, c - glm::vec3(0.2f, 0.0f, 0.0f));
  ToolsInEngine::Frame();
  const glm::mat4 u1 = Transform().GetUserControlledTransform();
  // The user matrix works in the intermediate space, while the centre is a world point. The
  // difference between the two translation columns is the offset between those spaces, and taking
  // it off moves the centre into the space in which the expected matrix is built.
  const glm::vec3 cI = c - glm::vec3(Transform().GetTransform()[3] - u0[3]);  // intermediate
  // Read from the right: move the midpoint to the origin, scale by 0.4 / 0.2 = 2, and move it
  // back. The midpoint is therefore the one point that stays in place.
  const glm::mat4 expected = glm::translate(glm::mat4(1.0f), cI) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)) *
                             glm::translate(glm::mat4(1.0f), -cI) * u0;
  EXPECT_TRUE(Near(u1, expected, 1e-4f)) << Show(u1) << Show(expected);
  // Turned 90 degrees about the midpoint at the start distance: the object
  // turns with the hands, whatever the length of their vector in the
  // project's voxel units.
  TipAt(right, c + glm::vec3(0.0f, 0.1f, 0.0f));
  TipAt(left, c - glm::vec3(0.0f, 0.1f, 0.0f));
  ToolsInEngine::Frame();
  const glm::mat4 u2 = Transform().GetUserControlledTransform();
  // The expected matrix starts again from u0 and not from u1. The hands are back at 0.2 m, so the
  // factor is 1 and the earlier doubling is gone, which shows that the result depends on the start
  // and the present pose and not on the frames between.
  const glm::mat4 half = glm::translate(glm::mat4(1.0f), cI) *
                         glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                         glm::translate(glm::mat4(1.0f), -cI) * u0;
  EXPECT_TRUE(Near(u2, half, 1e-4f)) << Show(u2) << Show(half);
  // Coincident hands: no scale exists, the last matrix stays.
  TipAt(right, c);
  // With both tips in one point the present distance is zero, which would collapse the object to
  // nothing. The matrix from the turn must survive.
  TipAt(left, c);
  ToolsInEngine::Frame();
  EXPECT_TRUE(Finite(Transform().GetUserControlledTransform()));
  EXPECT_TRUE(Near(Transform().GetUserControlledTransform(), u2, 1e-5f));
  Release(left, kTt);
  Release(right, kTt);
}

TEST_F(TransformInEngine, MainAndAttachedEachFollowTheirOwnHand) {
  VoxelProject* attached = OpenAttached();
  const glm::vec3 inMain = Centre(Transform());
  const glm::vec3 inAtt = Centre(*attached->GetTransformation());
  TipAt(right, inMain);
  TipAt(left, inAtt);
  // Each hand's start frame is kept apart, because each project is checked against the motion of
  // its own hand. The hands then move along different axes, so a mix-up would show in the result.
  const glm::mat4 r0 = Frame(right), l0 = Frame(left);
  const glm::mat4 main0 = Transform().GetCorrectedTransform();
  const glm::mat4 att0 = attached->GetTransformation()->GetCorrectedTransform();
  ASSERT_TRUE(Press(right, kTt));
  ASSERT_TRUE(Press(left, kTt));
  EXPECT_EQ(Tool(true)->GetGrab().m_kind, TransformationTool::GRAB_MAIN);
  EXPECT_EQ(Tool(false)->GetGrab().m_kind, TransformationTool::GRAB_ATTACHED);
  Place(right, right->position + glm::vec3(0.0f, 0.1f, 0.0f), right->orientation);
  Place(left, left->position + glm::vec3(0.0f, 0.0f, -0.1f), left->orientation);
  ToolsInEngine::Frame();
  // The hands stay still for this second frame. As the result is measured from the press, running
  // it again must not add the motion a second time.
  ToolsInEngine::Frame();
  EXPECT_TRUE(
      Near(Transform().GetCorrectedTransform(), Frame(right) * glm::inverse(r0) * main0, 1e-5f));
  EXPECT_TRUE(Near(attached->GetTransformation()->GetCorrectedTransform(),
                   Frame(left) * glm::inverse(l0) * att0, 1e-5f));
  EXPECT_TRUE(project->GetIsTransformationDirty());
  EXPECT_TRUE(attached->GetIsTransformationDirty());
  Release(left, kTt);
  Release(right, kTt);
}

// ---- Meshes ----

TEST_F(TransformInEngine, AMovedSelectedMeshIsStoredRelativeToItsSetAndNotDirtiedInPlayback) {
  auto cube = Cube("cube");
  project->GetMeshSetPtr()->AddMesh(cube);
  project->SetMoveMeshOnly(true);
  project->GetMeshManager()->SetSelectedMesh(cube);
  // The set is put away from the origin, so a mesh matrix stored in the project's space would
  // differ from one stored relative to the set. With an identity matrix here the two could not be
  // told apart.
  const glm::mat4 set0 = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 0.0f, 0.0f));
  project->GetMeshSetPtr()->SetTransform(set0);
  TipAt(right, Centre(Transform()));
  ASSERT_TRUE(Press(right, kTt));
  EXPECT_EQ(Tool()->GetGrab().m_kind, TransformationTool::GRAB_MAIN);
  right->position += glm::vec3(0.1f, 0.0f, 0.0f);
  ToolsInEngine::Frame();
  // Only the mesh moved, by the object-space frame delta, relative to its set.
  EXPECT_EQ(project->GetMeshSetPtr()->GetTransform(), set0);
  const glm::mat4 relative = cube->GetTransform();
  EXPECT_TRUE(Finite(relative));
  // The cube's own origin is taken through its relative matrix and then through the set's, which
  // gives its place in the project's space.
  const glm::vec3 moved(set0 * relative * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // A 10 cm world shift expressed in the project's units. Subtracting the mapped zero point
  // cancels the translation and leaves the pure vector, whatever the voxel size and the project's
  // position.
  const glm::vec3 expectedShift =
      Transform().TransformPositionToObjectSpace(glm::vec3(0.1f, 0, 0)) -
      Transform().TransformPositionToObjectSpace(glm::vec3(0.0f));
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(moved[a], set0[3][a] + expectedShift[a], 1e-3f);
  EXPECT_TRUE(project->GetMeshSetPtr()->GetIsTransformationDirty());
  Release(right, kTt);
  // The project itself, during narration playback: written, not dirtied.
  project->SetMoveMeshOnly(false);
  project->SetIsTransformationDirty(false);
  // During playback a grab still moves the project, but the change must not count as an edit. The
  // flag is cleared before the state is set, so it can only come from the grab that follows. The
  // player belongs to the core and is put back to Idle at the end.
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  TipAt(right, Centre(Transform()));
  // The grip scales, so moving the hand changes its distance to the pivot and with it the matrix.
  // That proves that the grab did run and the clean flag is not just the result of nothing
  // happening.
  ASSERT_TRUE(Press(right, kGp));
  const glm::mat4 u0 = Transform().GetUserControlledTransform();
  right->position += glm::vec3(0.0f, 0.1f, 0.0f);
  ToolsInEngine::Frame();
  EXPECT_FALSE(Near(Transform().GetUserControlledTransform(), u0, 1e-6f));
  EXPECT_FALSE(project->GetIsTransformationDirty());
  Release(right, kGp);
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
}

TEST_F(TransformInEngine, SurfacesOnlyNeedsMeshesAndResetRestoresEveryMatrix) {
  Tool()->ToggleSurfacesOnly();
  EXPECT_FALSE(project->GetMoveMeshOnly());
  EXPECT_EQ(core->GetHUD()->GetMessageText(), "Project doesn't contain Meshes");
  EXPECT_FALSE(TransformationTool::GetSurfacesOnly());
  auto cube = Cube("cube");
  project->GetMeshSetPtr()->AddMesh(cube);
  Tool()->ToggleSurfacesOnly();
  EXPECT_TRUE(project->GetMoveMeshOnly());
  EXPECT_TRUE(TransformationTool::GetSurfacesOnly());
  EXPECT_EQ(TransformationTool::GetMenusDirty(), std::make_pair(true, true));
  // The mesh and the set each get a matrix of their own, so a reset that reached just one of them
  // would be noticed.
  cube->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f)));
  project->GetMeshSetPtr()->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
  Tool()->ResetSurfaces();
  EXPECT_EQ(cube->GetTransform(), glm::mat4(1.0f));
  EXPECT_EQ(project->GetMeshSetPtr()->GetTransform(), glm::mat4(1.0f));
  Tool()->ToggleSurfacesOnly();
  EXPECT_FALSE(project->GetMoveMeshOnly());
}

// ---- Point pairs, buttons, wrist selection ----

TEST_F(TransformInEngine, PointPairsFillUpToTheLimitAndModeTwoStartsInTheAttachedProject) {
  Tool()->SetPointSetMode(TransformationTool::POINT_SET_SAME_PROJECT);
  EXPECT_EQ(HandTool(true)->m_labelState, 1);
  EXPECT_FALSE(Tool()->OnButtonPress(right, left, kGp)) << "the grip is not used while picking";
  const glm::vec3 c = Centre(Transform());
  // Picks fill a pair's first point and then its second, and a full pair opens a new empty one.
  // The eight picks give four full pairs plus the open one, hence the size of 5 below. The eighth
  // pick, number 7, is the first at which there are enough pairs.
  for (int pick = 0; pick < 8; ++pick) {
    TipAt(right, c + glm::vec3(0.01f * pick, 0.0f, 0.0f));
    EXPECT_TRUE(Press(right, kTt));
    Release(right, kTt);
    EXPECT_EQ(TransformationTool::HasEnoughPointPairs(), pick >= 7) << pick;
  }
  EXPECT_EQ(TransformationTool::GetPointPairs().size(), 5u);
  // Another 392 picks, enough for 196 more pairs, run into the limit. The list has to stop growing
  // there, while the trigger still counts as used, so that the press does not fall through to
  // another component.
  for (int pick = 8; pick < 400; ++pick) {
    TipAt(right, c + glm::vec3(0.0f, 0.0f, 0.0001f * pick));
    Press(right, kTt);
    Release(right, kTt);
  }
  EXPECT_EQ(TransformationTool::GetPointPairs().size(), TransformationTool::kMaxPointPairs);
  EXPECT_TRUE(Press(right, kTt)) << "a trigger press is handled even when nothing is picked";
  Release(right, kTt);
  Tool()->LeavePointSetMode();
  // Leaving the mode empties the list down to one open pair. The list is never left without an
  // entry, so the next pick finds a pair to fill.
  EXPECT_EQ(TransformationTool::GetPointPairs().size(), 1u);
  EXPECT_EQ(HandTool(true)->m_labelState, 0);

  VoxelProject* attached = OpenAttached();
  // In this mode the first point of a pair is stored in the attached project's space and the
  // second in the main one's. Both picks below use the same tip, so the stored values differ just
  // by the project that maps them.
  Tool()->SetPointSetMode(TransformationTool::POINT_SET_BETWEEN_PROJECTS);
  const glm::vec3 tip = Centre(Transform()) + glm::vec3(0.05f, 0.0f, 0.0f);
  TipAt(right, tip);
  Press(right, kTt);
  Release(right, kTt);
  EXPECT_TRUE(TransformationTool::IsFirstPointPicked());
  // The open pair is the last in the list. After one pick it holds the first point, and the second
  // is still unset.
  const glm::vec3 first = TransformationTool::GetPointPairs().back().first;
  const glm::vec3 inAttached = attached->GetTransformation()->TransformPositionToObjectSpace(tip);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(first[a], inAttached[a], 1e-3f);
  Press(right, kTt);
  Release(right, kTt);
  ASSERT_EQ(TransformationTool::GetPointPairs().size(), 2u);
  // The second pick completes that pair, which is now at index 0, with a fresh pair behind it
  // whose first point is zero.
  const glm::vec3 second = TransformationTool::GetPointPairs()[0].second;
  const glm::vec3 inMain = Transform().TransformPositionToObjectSpace(tip);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(second[a], inMain[a], 1e-3f);
  EXPECT_EQ(TransformationTool::GetPointPairs()[1].first, glm::vec3(0.0f));
}

TEST_F(TransformInEngine, ASecondInstanceDoesNotWipeTheOtherHandsPairs) {
  Tool()->SetPointSetMode(TransformationTool::POINT_SET_SAME_PROJECT);
  TipAt(right, Centre(Transform()));
  Press(right, kTt);
  Release(right, kTt);
  Press(right, kTt);
  Release(right, kTt);
  TransformationTool::SetProjectLock(true);
  // Two picks make one full pair plus the open one. This is the shared state that the extra
  // instance must leave alone.
  ASSERT_EQ(TransformationTool::GetPointPairs().size(), 2u);
  {
    ::Tool spare("spare", false);
    // The block makes the extra tool live and die before the checks, so both its constructor and
    // its destructor are covered. Tool needs the leading :: above because inside this fixture the
    // plain name means the member function.
    TransformationTool another(&spare);
  }
  EXPECT_EQ(TransformationTool::GetPointPairs().size(), 2u);
  EXPECT_TRUE(TransformationTool::GetProjectLock());
}

TEST_F(TransformInEngine, TheTouchpadIsWithheldFromTheTeleportOnlyWhenTeleportingIsOff) {
  // A return of false means the press is not used up here and can go on to the teleport. With
  // teleporting off the tool answers true and keeps the pad for itself.
  EXPECT_FALSE(Tool()->OnButtonPress(right, left, kPad));
  ConfigManager::SetBoolVariable("primaryTeleport", false);
  EXPECT_TRUE(Tool()->OnButtonPress(right, left, kPad));
  ConfigManager::SetBoolVariable("primaryTeleport", true);
  // Without a project nothing is handled.
  CloseProject();
  EXPECT_FALSE(Tool()->OnButtonPress(right, left, kTt));
  EXPECT_FALSE(Tool()->OnButtonUnpress(right, left, kTt));
  // A frame with no project open must run through as well, not just the button calls.
  ToolsInEngine::Frame();
}

TEST_F(TransformInEngine, WristSelectionEndsTheGestureAndRefusesTextThatIsNoNumber) {
  // Four inputs: letters, a number too large for a 32-bit int, nothing at all, and a usable
  // number. The gesture has to end for each of them, so the loop begins every time with a new
  // grab.
  for (const char* text : {"abc", "99999999999", "", "1"}) {
    SCOPED_TRACE(text);
    TipAt(right, Centre(Transform()));
    ASSERT_TRUE(Press(right, kTt));
    ASSERT_NE(Tool()->GetGrab().m_kind, TransformationTool::GRAB_NONE);
    LogLines().clear();
    const LogFunc previous = GetLoggingFunc();
    // The sink is in place just for the one call, and the previous function is put back at once.
    // The EXPECT form lets the test go on after a failure, so the restoring line is reached even
    // if the call throws.
    SetLoggingFunc(&LogSink);
    EXPECT_NO_THROW(Tool()->OnWristSelection(text));
    SetLoggingFunc(previous);
    // The lines are joined into one text and searched for the refused input in quotes. The quotes
    // let even the empty input be found, as two quote marks in a row.
    std::string err;
    for (const std::string& line : LogLines()) err += line;
    EXPECT_EQ(Tool()->GetGrab().m_kind, TransformationTool::GRAB_NONE);
    if (std::string(text) == "1")
      EXPECT_EQ(err.find("Wrist selection"), std::string::npos);
    else
      EXPECT_NE(err.find(std::string("\"") + text + "\""), std::string::npos) << err;
    Release(right, kTt);
  }
}

TEST_F(TransformInEngine, NoControllerOrAControllerAtTheFloorMovesNothing) {
  const glm::mat4 u0 = Transform().GetUserControlledTransform();
  // Without a controller the update reports that nothing was done and does not read a pose.
  EXPECT_FALSE(Tool()->UpdateOneHandGrab(nullptr));
  Place(right, glm::vec3(0.0f, 0.0f, 0.0f), glm::mat4(1.0f));
  Tool()->GetGrab().m_kind = TransformationTool::GRAB_NONE;
  ToolsInEngine::Frame();
  EXPECT_EQ(Transform().GetUserControlledTransform(), u0);
}

// ---- Swipe control and teleport ----

// A headset back end reporting the controller kind it is given.
class KindVR : public SB::VR::NullVR {
 public:
  explicit KindVR(int kind) : m_kind(kind) {}
  int GetHardwareType() override { return m_kind; }

 private:
  int m_kind;
};

// Adds a known head position and a controller kind with a thumbstick. The accessors return the
// primary hand's components, so a test of the other hand has to fetch its own.
class MovementInEngine : public TransformInEngine {
 public:
  void SetUp() override {
    TransformInEngine::SetUp();
    if (!driver) return;
    // The head stands away from the origin. A turn about the world's origin would move it, a turn
    // about the head would not, and that is what the turning tests compare.
    head = glm::vec3(0.3f, -0.2f, 1.6f);
    world->SetAnchor(head);
    world->StopAnimations();
    SetKind(1);
  }
  void SetKind(int kind) {
    core->GetVRSelector()->SetState(3, std::make_shared<KindVR>(kind));
    // The component notices the new kind in its update, so one with zero time runs here, before
    // any input arrives. This covers the primary hand alone; the other hand's component needs an
    // update of its own.
    Swipe()->Update(0.0f);
  }
  SwipeControlComponent* Swipe() const { return HandTool(true)->GetSwipeControl(); }
  TeleportComponent* Teleport() const { return HandTool(true)->GetTeleport(); }
  // The stick keeps its value until it is set again, so every frame that should see it centred
  // must say so with Stick(0, 0).
  void Stick(float x, float y, float dt = 0.011f) {
    right->axes[0] = glm::vec2(x, y);
    ToolsInEngine::Frame(dt);
  }
  // Lets the world transform's glides finish.
  void Settle() {
    // 50 steps of 0.02 s are one second of glide. Just the world transform advances; no tool sees
    // these steps, so the stick and the timers of the teleport stay where they were.
    for (int k = 0; k < 50; ++k) world->Update(0.02f);
  }
  glm::vec3 Head() const { return world->GetTransformedAnchor(); }

  glm::vec3 head{0.0f};
};

TEST_F(MovementInEngine, EachControllerKindGetsItsSchemeAndKindsWithoutControllersNone) {
  struct Case {
    int kind;
    bool scheme, thumbstick;
  };
  const Case cases[] = {{5, false, false}, {7, false, false}, {0, true, false}, {1, true, true},
                        {2, true, false},  {3, true, true},   {4, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A fresh component: what a kind does from the start.
    SwipeControlComponent fresh(HandTool(true).get());
    core->GetVRSelector()->SetState(3, std::make_shared<KindVR>(c.kind));
    // The scheme is chosen during the update, so a new component has none to ask about before
    // this.
    fresh.Update(0.01f);
    EXPECT_EQ(fresh.GetActiveScheme() != nullptr, c.scheme);
    EXPECT_EQ(fresh.HasThumbstick(), c.thumbstick);
    // The press is sent for every kind, but the check fails only when a component without a scheme
    // claims to have used it. For kinds with a scheme either answer is accepted.
    EXPECT_FALSE(fresh.OnButtonPress(right, left, kPad) && !c.scheme);
  }
  // The spatial display state runs no scheme at all.
  SwipeControlComponent spatial(HandTool(true).get());
  core->GetVRSelector()->SetState(5, std::make_shared<KindVR>(1));
  // The controller kind is 1, which gets a thumbstick scheme in the table above. What makes the
  // difference is the selector's state, 5 here and 3 there.
  spatial.Update(0.01f);
  EXPECT_EQ(spatial.GetActiveScheme(), nullptr);
  // A kind without thumbstick after a thumbstick one falls back to the pad.
  SwipeControlComponent switching(HandTool(true).get());
  core->GetVRSelector()->SetState(3, std::make_shared<KindVR>(1));
  switching.Update(0.01f);
  core->GetVRSelector()->SetState(3, std::make_shared<KindVR>(5));
  // Kind 5 gave a fresh component no scheme at all, as the table shows. A component that already
  // had one keeps working on the trackpad scheme, so the result depends on what was connected
  // before.
  switching.Update(0.01f);
  EXPECT_EQ(switching.GetActiveScheme(), switching.GetTrackpadScheme());
}

TEST_F(MovementInEngine, TheStickTurnsOnceByAnEighthAboutTheHeadWhenItComesBack) {
  struct Case {
    const char* name;
    const char* setting;
    bool on;
    bool turns;
  };
  // The first row changes no setting, marked by the null pointer. The other two block the turn in
  // different ways: demo mode by being on, the hand's swipe setting by being off.
  const Case cases[] = {{"allowed", nullptr, true, true},
                        {"demo mode", "demoMode", true, false},
                        {"turns off", "primarySwipeToRotate", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting) ConfigManager::SetBoolVariable(c.setting, c.on);
    const float angle = world->GetRotation();
    const glm::vec3 before = Head();
    // Pushing the stick out arms the turn, and coming back releases it. At 0.7 it is still armed.
    // At 0.5 it may turn, and the centred frame after that must not turn a second time.
    Stick(0.9f, 0.0f);
    Stick(0.7f, 0.0f);
    Settle();
    EXPECT_EQ(world->GetRotation(), angle) << "still armed at 0.7";
    Stick(0.5f, 0.0f);
    Settle();
    Stick(0.0f, 0.0f);
    Settle();
    // 0.7853982 is a quarter of pi, or 45 degrees. A push to the right lowers the angle, and one
    // to the left raises it.
    EXPECT_NEAR(world->GetRotation(), c.turns ? angle - 0.7853982f : angle, 1e-6f);
    const glm::vec3 after = Head();
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[a], before[a], 1e-5f);
    // The opposite of what the row wrote is set again: demo mode goes back to off, swipe turning
    // back to on.
    if (c.setting) ConfigManager::SetBoolVariable(c.setting, !c.on);
  }
}

TEST_F(MovementInEngine, AfterConsumeInputTheStickStartsNothingUntilItIsCentred) {
  const float angle = world->GetRotation();
  Swipe()->ConsumeInput();
  EXPECT_EQ(Swipe()->GetConsumedInputCount(), 1);
  // After the input is consumed, this full push and the return to (0.1, 0.5) would normally turn.
  // The second position is near zero in x but not in y, so it does not count as centred and the
  // stick stays locked.
  Stick(-0.9f, 0.0f);
  Stick(0.1f, 0.5f);
  Settle();
  EXPECT_EQ(world->GetRotation(), angle) << "not centred yet";
  // Only this centred frame unlocks the stick. The next push and return turn by 45 degrees, which
  // shows that exactly one of the two gestures counted.
  Stick(0.0f, 0.0f);
  Stick(-0.9f, 0.0f);
  Stick(0.0f, 0.0f);
  Settle();
  EXPECT_NEAR(world->GetRotation(), angle + 0.7853982f, 1e-6f);
}

TEST_F(MovementInEngine, ATrackpadSwipeTurnsOnlyWhenShortAndNotPressed) {
  SetKind(0);
  ASSERT_EQ(Swipe()->GetActiveScheme(), Swipe()->GetTrackpadScheme());
  struct Case {
    const char* name;
    float seconds;
    bool pressed;
    bool turns;
  };
  const Case cases[] = {
      {"0.2 s", 0.2f, false, true}, {"0.4 s", 0.4f, false, false}, {"pressed", 0.2f, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float angle = world->GetRotation();
    Touch(right, glm::vec2(-0.25f, 0.0f));
    const int steps = 4;
    // The finger goes from -0.25 to 0.25 in four equal steps of 0.125. The frame time is the row's
    // duration over four, so the same path takes 0.2 s or 0.4 s.
    for (int k = 1; k <= steps; ++k) {
      right->axes[0] = glm::vec2(-0.25f + 0.5f * k / steps, 0.0f);
      // State 1 is a finger resting on the pad and 3 a pad pressed down. In the pressed row a
      // single pressed frame in the middle of the swipe is enough to cancel the turn.
      right->states[kPad] = c.pressed && k == 2 ? 3 : 1;
      ToolsInEngine::Frame(c.seconds / steps);
    }
    // The turn is decided when the finger lifts, so the angle is compared after this and after the
    // glide has finished.
    Untouch(right);
    Settle();
    EXPECT_NEAR(world->GetRotation(), c.turns ? angle - 0.7853982f : angle, 1e-6f);
  }
}

TEST_F(MovementInEngine, FlightRampsToTheHandsDistanceFromTheHeadPerSecond) {
  // Pointing straight up, 0.5 m from the head, grip held, stick forward.
  Place(right, head + glm::vec3(0.5f, 0.0f, 0.0f),
        glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1, 0, 0)));
  // The half turn about x points the hand's -z axis straight up, where there is no floor to aim
  // at. Grip and stick therefore mean flight, and the teleport must not report an aim.
  right->states[kGp] = 3;
  std::vector<float> speeds;
  const float dt = 0.1f;
  // The speed is taken from how far the world's offset moved in the frame, not from the
  // component's own value, so it is the motion the user would feel.
  for (int k = 0; k < 25; ++k) {
    const glm::vec3 before = world->GetOffset();
    Stick(0.0f, 0.9f, dt);
    speeds.push_back(glm::length(world->GetOffset() - before) / dt);
  }
  // The speed is the hand's distance from the head, 0.5 m, times a factor that grows by 0.5 per
  // second. After the first frame it is 0.5 * 0.05 = 0.025 m/s, after ten frames 0.5 * 0.5 = 0.25
  // m/s.
  EXPECT_NEAR(speeds.front(), 0.5f * 0.5f * dt, 1e-4f);
  EXPECT_NEAR(speeds[9], 0.5f * 0.5f * 1.0f, 1e-3f);
  // The factor reaches 1 after two seconds and grows no further. Frame 23 and frame 25 both give
  // 0.5 m/s.
  EXPECT_NEAR(speeds.back(), 0.5f, 1e-4f);
  EXPECT_NEAR(speeds[22], 0.5f, 1e-4f);
  EXPECT_FALSE(Teleport()->IsAiming());
  // The stick back below 0.2 stops it, and the ramp starts again.
  const glm::vec3 stopped = world->GetOffset();
  Stick(0.0f, 0.1f, dt);
  // Exact equality, as there is no gliding to a stop: the frame with the stick back moves nothing.
  EXPECT_EQ(world->GetOffset(), stopped);
  EXPECT_FLOAT_EQ(Swipe()->GetThumbstickScheme()->GetFlySpeed(), 0.0f);
  right->states[kGp] = 0;
}

// Adds the room and the bounds of its walkable floor. The targets are worked out from those bounds
// and not written as fixed points, so they stay inside if the room changes its size.
class TeleportInEngine : public MovementInEngine {
 public:
  void SetUp() override {
    MovementInEngine::SetUp();
    if (!driver) return;
    room = core->GetRoom();
    ASSERT_NE(room, nullptr);
    lo = room->GetMinWalkingArea();
    hi = room->GetMaxWalkingArea();
  }
  // Grip held, the stick forward, pointing down at the floor point p from
  // 1 m above it and 0.5 m behind.
  void AimAt(const glm::vec3& p) {
    // The hand is always placed at the same offset from the target, so the direction is the same
    // slope for every point: 0.5 forward and 1 down.
    const glm::vec3 from = p + glm::vec3(0.0f, -0.5f, 1.0f);
    const glm::vec3 d = glm::normalize(p - from);
    // The controller's -z along d.
    const glm::vec3 z = -d;
    // Builds a right-handed set of axes around the pointing direction. The cross product with
    // world up is never zero because the slope is not vertical. For this slope z is about (0,
    // -0.447, 0.894), x is (1, 0, 0) and y is (0, 0.894, 0.447).
    const glm::vec3 x = glm::normalize(glm::cross(glm::vec3(0, 0, 1), z));
    const glm::vec3 y = glm::cross(z, x);
    glm::mat4 r(1.0f);
    r[0] = glm::vec4(x, 0.0f);
    r[1] = glm::vec4(y, 0.0f);
    r[2] = glm::vec4(z, 0.0f);
    Place(right, from, r);
  }
  // The count and the step together decide which side of the 100 ms limit a test is on: 2 frames
  // are 60 ms, 4 are 120 ms and 8 are 240 ms.
  void Hold(int frames, float dt = 0.03f) {
    for (int k = 0; k < frames; ++k) Stick(0.0f, 0.9f, dt);
  }
  RoomManager* room = nullptr;
  glm::vec3 lo{0.0f}, hi{0.0f};
};

TEST_F(TeleportInEngine, AReleaseAfterAnAimPutsTheHeadAboveTheTargetAndAQuickOneDoesNot) {
  // The target lies 0.3 to the side of the middle, so the area needs more than 0.6 in x to contain
  // it. The check asks for more than 1.
  ASSERT_LT(lo.x + 1.0f, hi.x) << "a walkable area";
  const glm::vec3 target(0.5f * (lo.x + hi.x) + 0.3f, 0.5f * (lo.y + hi.y), 0.0f);
  right->states[kGp] = 3;
  AimAt(target);
  // Released within 100 ms.
  Hold(2);
  EXPECT_TRUE(Teleport()->IsAiming());
  const glm::vec3 offset = world->GetOffset();
  // The release comes after 60 ms of aiming. The frames that follow give a late teleport the time
  // to happen before the offset is compared.
  Stick(0.0f, 0.0f, 0.03f);
  for (int k = 0; k < 10; ++k) Stick(0.0f, 0.0f, 0.03f);
  Settle();
  EXPECT_EQ(world->GetOffset(), offset);
  EXPECT_FALSE(Teleport()->IsAiming());
  // Held longer: carried out once the restarted timer passes 100 ms.
  Hold(8);
  EXPECT_TRUE(Teleport()->GetIsTargetValid());
  const glm::vec3 landed = Teleport()->GetTarget();
  for (int a = 0; a < 2; ++a) EXPECT_NEAR(landed[a], target[a], 1e-3f);
  Stick(0.0f, 0.0f, 0.03f);
  Stick(0.0f, 0.0f, 0.03f);
  // Two frames with the stick released are 60 ms, so the jump must not have happened. The four
  // frames after this bring the wait to 180 ms.
  EXPECT_EQ(world->GetOffset(), offset) << "waits 100 ms";
  for (int k = 0; k < 4; ++k) Stick(0.0f, 0.0f, 0.03f);
  Settle();
  const glm::vec3 now = Head();
  // The head and not the world's origin has to end up above the target, so the comparison uses the
  // transformed anchor. The height is the one the head had before.
  EXPECT_NEAR(now.x, landed.x, 1e-4f);
  EXPECT_NEAR(now.y, landed.y, 1e-4f);
  EXPECT_NEAR(now.z, head.z, 1e-4f) << "height kept outside the Oculus state";
  right->states[kGp] = 0;
}

TEST_F(TeleportInEngine, OutsideTheAreaInDemoModeOrWithoutAFloorNothingMoves) {
  right->states[kGp] = 3;
  struct Case {
    const char* name;
    glm::vec3 target;
    bool demo;
    bool up;
  };
  const glm::vec3 inside(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.0f);
  // Three separate reasons for refusing a teleport: a target 0.5 past the edge, the demo setting,
  // and a ray that meets no floor. Each row changes just one of them.
  const Case cases[] = {{"beyond x", glm::vec3(hi.x + 0.5f, inside.y, 0.0f), false, false},
                        {"demo mode", inside, true, false},
                        {"pointing up", inside, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigManager::SetBoolVariable("demoMode", c.demo);
    AimAt(c.target);
    if (c.up)
      right->orientation = glm::rotate(glm::mat4(1.0f), glm::radians(100.0f), glm::vec3(1, 0, 0));
    const glm::vec3 offset = world->GetOffset();
    // 240 ms of aiming is well beyond the limit, so a refusal here cannot be put down to a release
    // that came too early.
    Hold(8);
    // Demo mode is judged by its effect alone, so the target's state is not asked for in that row.
    // The colour is asked for only when the ray does reach the floor outside the area.
    if (!c.demo) {
      EXPECT_FALSE(Teleport()->GetIsTargetValid());
      if (!c.up) EXPECT_EQ(Teleport()->GetRayColour(), glm::ivec3(100, 10, 10));
    }
    for (int k = 0; k < 8; ++k) Stick(0.0f, 0.0f, 0.03f);
    Settle();
    EXPECT_EQ(world->GetOffset(), offset);
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  right->states[kGp] = 0;
}

TEST_F(TeleportInEngine, ARayThatNoLongerReachesTheFloorDoesNotCarryTheUserToTheOldTarget) {
  const glm::vec3 inside(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.0f);
  right->states[kGp] = 3;
  AimAt(inside);
  Hold(6);
  ASSERT_TRUE(Teleport()->GetIsTargetValid());
  // High above the room, pointing only a little down: the ray ends in the
  // air.
  Place(right, inside + glm::vec3(0.0f, 0.0f, 40.0f),
        glm::rotate(glm::mat4(1.0f), glm::radians(85.0f), glm::vec3(1, 0, 0)));
  const glm::vec3 offset = world->GetOffset();
  // The hand now points 5 degrees below the horizontal from 40 m up, so the ray would have to run
  // about 457 m to reach the floor. The target from the first aim must be dropped, otherwise the
  // release below would still jump to it.
  Hold(4);
  EXPECT_FALSE(Teleport()->GetIsTargetValid());
  for (int k = 0; k < 8; ++k) Stick(0.0f, 0.0f, 0.03f);
  Settle();
  EXPECT_EQ(world->GetOffset(), offset);
  right->states[kGp] = 0;
}

TEST_F(TeleportInEngine, OnTouchpadsTheGripAndAPadPressAimAndOnlyThePrimaryHandFlies) {
  SetKind(0);
  SwipeControlComponent* swipe = Swipe();
  const glm::vec3 inside(0.5f * (lo.x + hi.x) + 0.4f, 0.5f * (lo.y + hi.y), 0.0f);
  // The button states are set beside the direct calls to the component. The calls tell it about
  // the change, while the states show the frames in between that the buttons are still held.
  right->states[kGp] = 3;
  AimAt(inside);
  right->states[kPad] = 3;
  ASSERT_TRUE(swipe->OnButtonPress(right, left, kPad));
  EXPECT_TRUE(Teleport()->IsAiming());
  for (int k = 0; k < 6; ++k) ToolsInEngine::Frame(0.03f);
  right->states[kPad] = 0;
  EXPECT_TRUE(swipe->OnButtonUnpress(right, left, kPad));
  // Lifting the finger follows the release of the press, in the order a real pad reports it. The
  // wait of 180 ms afterwards covers the 100 ms before the jump.
  swipe->OnButtonUntouch(right, left, kPad);
  for (int k = 0; k < 6; ++k) ToolsInEngine::Frame(0.03f);
  Settle();
  EXPECT_NEAR(Head().x, inside.x, 1e-4f);
  EXPECT_NEAR(Head().y, inside.y, 1e-4f);
  // Free flight: a short touch of the primary pad first, then an aim
  // pointed straight up.
  auto flies = [&](const TestControllerPtr& hand, bool primary) {
    // Runs the same gesture on either hand and reports whether the world moved. The component is
    // fetched for the hand in question and updated once, because SetKind refreshed only the
    // primary one.
    SwipeControlComponent* own = HandTool(primary)->GetSwipeControl();
    own->Update(0.0f);
    const TestControllerPtr& other = hand == right ? left : right;
    hand->axes[0] = glm::vec2(0.0f);
    hand->states[kPad] = 1;
    // The touch and its end are complete before the press begins, with 0.1 s between them.
    own->OnButtonTouch(hand, other, kPad);
    ToolsInEngine::Frame(0.1f);
    hand->states[kPad] = 0;
    own->OnButtonUntouch(hand, other, kPad);
    Place(hand, Head() + glm::vec3(0.5f, 0.0f, 0.0f),
          glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1, 0, 0)));
    hand->states[kGp] = 3;
    hand->states[kPad] = 3;
    own->OnButtonPress(hand, other, kPad);
    const glm::vec3 before = world->GetOffset();
    // Half a second of holding. Even at the start of the ramp this moves the world far more than
    // the 0.0001 that counts as movement.
    for (int k = 0; k < 10; ++k) ToolsInEngine::Frame(0.05f);
    const bool moved = glm::length(world->GetOffset() - before) > 1e-4f;
    hand->states[kPad] = 0;
    own->OnButtonUnpress(hand, other, kPad);
    own->OnButtonUntouch(hand, other, kPad);
    hand->states[kGp] = 0;
    // One frame with everything released ends the flight, so the next hand starts from rest.
    ToolsInEngine::Frame(0.05f);
    return moved;
  };
  EXPECT_TRUE(flies(right, true));
  EXPECT_FALSE(flies(left, false));
}

TEST_F(TeleportInEngine, ATargetNearAChairSitsTheHeadAboveItAndMovesPulseOnce) {
  room->SetTableSeating(1);
  room->SetChairCount(2);
  room->Update(0.01f);
  const std::vector<glm::mat4> chairs = room->GetChairTransforms();
  ASSERT_FALSE(chairs.empty());
  // The fourth column is the chair's position. Update had to run first so that the room could act
  // on the new seating and chair count.
  const glm::vec3 seat(chairs[0][3]);
  right->states[kGp] = 3;
  AimAt(seat + glm::vec3(0.35f, 0.0f, 0.0f));
  right->pulses.clear();
  Hold(8);
  EXPECT_TRUE(Teleport()->GetIsOnChair());
  // The aim is 0.35 beside the chair, but the target is the chair's own position exactly. The snap
  // replaces the floor point.
  EXPECT_EQ(Teleport()->GetTarget(), seat);
  EXPECT_EQ(right->pulses.size(), 1u) << "one pulse for the new target";
  // Moved by more than 0.3: one more.
  AimAt(seat + glm::vec3(0.0f, -1.0f, 0.0f));
  Hold(2);
  // The new aim is 1 m away from the chair, more than the 0.3 that counts as a new target. The
  // second of the two frames stays on the same spot and adds no pulse.
  EXPECT_EQ(right->pulses.size(), 2u);
  AimAt(seat + glm::vec3(0.35f, 0.0f, 0.0f));
  Hold(4);
  for (int k = 0; k < 8; ++k) Stick(0.0f, 0.0f, 0.03f);
  Settle();
  const glm::vec3 now = Head();
  EXPECT_NEAR(now.x, seat.x, 1e-4f);
  EXPECT_NEAR(now.y, seat.y, 1e-4f);
  // On a chair the head's height is set as well: 1.2 above the seat's position, whatever it was
  // before. On open floor the height is kept.
  EXPECT_NEAR(now.z, seat.z + 1.2f, 1e-4f);
  right->states[kGp] = 0;
  room->SetTableSeating(0);
}

// ---- Pictures ----

// The core's renderer (and a project's front renderer, in its object
// space) drawn into a 256 x 256 picture from the camera.
VelmoraTest::Image Picture(Core* core, SB::Camera& camera, VoxelProject* project = nullptr) {
  constexpr int kSize = 256;
  SB::FBO fbo;
  fbo.Init(kSize, kSize, true, false, true, false);
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  // glClear leaves the depth buffer untouched while depth writing is off, and an earlier draw may
  // have switched it off. Old depth values would then hide parts of the new picture.
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.05f, 0.05f, 0.1f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  core->GetGeometryRenderer()->Draw(&camera);
  // A project's front renderer holds points in the project's own space, so its matrix goes along
  // with the camera. The core's renderer above holds world points and needs none.
  if (project && project->GetGrFront())
    project->GetGrFront()->Draw(&camera, project->GetTransformation()->GetCorrectedTransform());
  fbo.Unbind();
  VelmoraTest::Image image = ReadScreen(&fbo, kSize, kSize);
  return image;
}

// The world's z axis is up, so a viewer must not look exactly along it. The callers keep the
// camera a little to the side for that reason. Update comes last, after all the values are set.
SB::Camera LookAt(const glm::vec3& from, const glm::vec3& to, float fov) {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetPosition(from);
  camera.SetTarget(to);
  camera.SetFieldOfView(fov, 1.0f);
  camera.SetClipPlanes(0.01f, 100.0f);
  camera.Update();
  return camera;
}

// A count of matching pixels, used beside the stored pictures: it fails on an empty image even if
// the reference were empty too. The parameter is a plain function pointer, so the lambdas passed
// in can capture nothing.
int CountColour(const VelmoraTest::Image& image, bool (*match)(const uint8_t*)) {
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (match(image.At(x, y))) ++n;
  return n;
}

TEST_F(TransformInEngine, GizmoPointerRayAndPointsMatchTheirReviewedPictures) {
  const glm::vec3 c = Centre(Transform());
  // The gizmo and the pointer ray of a hand turned a little, seen from the side.
  Tool()->TogglePointer();
  TipAt(right, c, glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 0, 1)));
  // The geometry is gathered anew during the tool chain's update, so the renderer is emptied
  // first. Without this, leftovers from earlier frames would be in the picture as well.
  Renderer().Clear(false);
  toolchain->Update(0.011f);
  SB::Camera side = LookAt(c + glm::vec3(0.0f, -0.25f, 0.05f), c, 40.0f);
  const VelmoraTest::Image gizmo = Picture(core, side);
  ExpectScreen(gizmo, "transformation_gizmo_pointer");
  EXPECT_GT(CountColour(gizmo, [](const uint8_t* p) { return p[0] + p[1] + p[2] > 200; }), 100)
      << "the gizmo and the ray show";
  // Points of three pairs in the project, the tip on the second pair's first.
  Tool()->TogglePointer();
  Tool()->SetPointSetMode(TransformationTool::POINT_SET_SAME_PROJECT);
  // Six picks make three pairs, spaced 0.03 in x, with the second point of each 0.02 higher. k = 2
  // is the first point of the second pair, and the tip is put back on exactly that spot below to
  // test the hover.
  for (int k = 0; k < 6; ++k) {
    TipAt(right, c + glm::vec3(0.03f * (k - 3), 0.0f, 0.02f * (k % 2)));
    Press(right, kTt);
    Release(right, kTt);
  }
  TipAt(right, c + glm::vec3(0.03f * (2 - 3), 0.0f, 0.0f));
  Renderer().Clear(false);
  project->GetGrFront()->Clear(false);
  toolchain->Update(0.011f);
  EXPECT_TRUE(Tool()->GetPointerOnPoint());
  SB::Camera front = LookAt(c + glm::vec3(0.0f, -0.25f, 0.01f), c, 40.0f);
  const VelmoraTest::Image points = Picture(core, front, project);
  ExpectScreen(points, "transformation_point_pairs");
  // The thresholds ask for one strong channel and two weak ones, so white, grey and the background
  // do not count.
  EXPECT_GT(
      CountColour(points, [](const uint8_t* p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; }),
      20)
      << "red first points";
  EXPECT_GT(
      CountColour(points, [](const uint8_t* p) { return p[2] > 150 && p[0] < 80 && p[1] < 80; }),
      20)
      << "blue second points";
}

TEST_F(TeleportInEngine, TheAimShowsRayCrossOutlineAndGridAsReviewed) {
  const glm::vec3 target(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.0f);
  right->states[kGp] = 3;
  AimAt(target);
  Hold(6);
  Renderer().Clear(false);
  // One more aiming frame fills the emptied renderer. It has to keep the stick forward, or the aim
  // would end and its picture with it.
  Stick(0.0f, 0.9f, 0.03f);
  SB::Camera above =
      LookAt(target + glm::vec3(2.0f, -1.5f, 1.5f), target + glm::vec3(0.0f, -0.25f, 0.4f), 50.0f);
  const VelmoraTest::Image aim = Picture(core, above);
  ExpectScreen(aim, "teleport_aim");
  EXPECT_GT(CountColour(aim, [](const uint8_t* p) { return p[0] + p[1] + p[2] > 150; }), 200);
  right->states[kGp] = 0;
}

// ---- More objects and actions ----

TEST_F(TransformInEngine, AMeshSetFollowsTheHandInItsProjectsOwnSpace) {
  // The mesh is not selected here, so with mesh-only movement the whole set is what the hand
  // carries.
  project->GetMeshSetPtr()->AddMesh(Cube("cube"));
  project->SetMoveMeshOnly(true);
  const glm::mat4 set0 = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
  project->GetMeshSetPtr()->SetTransform(set0);
  TipAt(right, Centre(Transform()));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1));
  auto frameIn = [&]() {
    // The controller frame in the project's object space: its position
    // mapped, its rotation taken relative to the project's.
    const glm::vec3 p = Transform().TransformPositionToObjectSpace(right->position);
    // For a rotation the transpose is the inverse, so this takes the project's turn out of the
    // hand's. Only the rotation is used, which keeps the voxel scale out of the matrix and the
    // movement rigid.
    return glm::translate(glm::mat4(1.0f), p) *
           glm::transpose(glm::mat4(glm::mat3(Transform().GetRotation()))) *
           glm::mat4(glm::mat3(right->orientation));
  };
  const glm::mat4 f0 = frameIn();
  project->SetIsTransformationDirty(false);
  ASSERT_TRUE(Press(right, kTt));
  Place(right, right->position + glm::vec3(0.1f, 0.0f, 0.0f), turn);
  ToolsInEngine::Frame();
  // The same rule as for a whole project, motion since the press times the start matrix, but
  // worked out in the project's space, where the set's matrix lives.
  const glm::mat4 expected = frameIn() * glm::inverse(f0) * set0;
  EXPECT_TRUE(Near(project->GetMeshSetPtr()->GetTransform(), expected, 1e-4f))
      << Show(project->GetMeshSetPtr()->GetTransform()) << Show(expected);
  EXPECT_FALSE(project->GetIsTransformationDirty()) << "the project itself stays";
  Release(right, kTt);
}

TEST_F(TransformInEngine, AMovedMeshIsSentToTheSessionWhileRecording) {
  auto cube = Cube("cube");
  project->GetMeshSetPtr()->AddMesh(cube);
  project->SetMoveMeshOnly(true);
  project->GetMeshManager()->SetSelectedMesh(cube);
  MultiplayerClient* client = core->GetMultiplayerClient();
  SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
  // Recording alone makes the client active, so the test needs no server for the tool to send its
  // changes.
  client->Record(recording);
  ASSERT_TRUE(client->IsActiveState());
  // What the tool sends may already be queued or may still sit in the packet being filled, so both
  // are added up. The sum serves only to show growth, not as a size.
  const size_t before = client->GetOutgoingCount() + client->GetPendingUpdatePacket().GetSize();
  TipAt(right, Centre(Transform()));
  ASSERT_TRUE(Press(right, kTt));
  right->position += glm::vec3(0.05f, 0.0f, 0.0f);
  ToolsInEngine::Frame();
  Release(right, kTt);
  EXPECT_GT(client->GetOutgoingCount() + client->GetPendingUpdatePacket().GetSize(), before);
  // Spin: recorded and applied at once.
  const bool spin = project->GetRotateZ();
  Tool()->ToggleRotateData();
  EXPECT_EQ(project->GetRotateZ(), !spin);
  client->SetState(MultiplayerClient::Offline);
  // Toggling back outside a session must work too, this time with nothing to record it.
  Tool()->ToggleRotateData();
  EXPECT_EQ(project->GetRotateZ(), spin);
}

TEST_F(TransformInEngine, BoundingBoxesShowWhatIsGrabbedAndAReleaseAddsAKeyFrame) {
  VoxelProject* attached = OpenAttached();
  ConfigManager::SetBoolVariable("showBoundingBox", true);
  TipAt(right, Centre(Transform()));
  ASSERT_TRUE(Press(right, kTt));
  ToolsInEngine::Frame();
  EXPECT_TRUE(project->GetIsBoundingBoxEnabled());
  // The grabbed project gets the full, opaque colour, while the attached one keeps the paler idle
  // colour. This tells the user what the hand is holding.
  EXPECT_EQ(project->GetBoundingBoxColor(), glm::ivec4(222, 180, 87, 255));
  EXPECT_EQ(attached->GetBoundingBoxColor(), glm::ivec4(76, 157, 189, 100));
  KeyFrameManager* keys = core->GetKeyFrameManager();
  keys->SetAreKeyFramesActive(true);
  keys->SetKeyFrameTime(1, glm::ivec2(12, 0));
  const std::shared_ptr<ITrack> track = keys->GetKeyFrameTrack(1);
  ASSERT_NE(track, nullptr);
  // The count is read after the press and before the release, so the one extra key frame can only
  // come from letting go.
  const size_t frames = track->GetKeyFrameCount();
  Release(right, kTt);
  EXPECT_EQ(track->GetKeyFrameCount(), frames + 1);
  keys->SetAreKeyFramesActive(false);
  // Released: both boxes back in the idle colour.
  EXPECT_EQ(project->GetBoundingBoxColor(), glm::ivec4(76, 157, 189, 100));
  ConfigManager::SetBoolVariable("showBoundingBox", false);
}

// ---- The hand menu ----

class TransformMenuInEngine : public TransformInEngine {
 public:
  std::string Document() const override {
    std::string document = TransformDocument();
    const std::string logic =
        "<component class=\"TransformationTool\" inputmode=\"queue\" priority=\"6\"/>";
    // The handler is put directly behind the logic it serves. If the searched text were missing,
    // replace would throw and not quietly leave the menu out.
    document.replace(document.find(logic), logic.size(),
                     logic +
                         "<component class=\"TransformationToolMenuHandler\" "
                         "inputmode=\"always\"/>");
    const std::string scene = "class=\"DefaultToolScene\"";
    // The scene class appears in both tools, but find returns the first one, which belongs to the
    // Transformation tool. Move keeps its default scene.
    document.replace(document.find(scene), scene.size(), "class=\"TransformationToolScene\"");
    return document;
  }
  void SetUp() override {
    TransformInEngine::SetUp();
    if (!driver) return;
    // Both hands' menus are built up front, because Radio() and Send() go through the built menu
    // and the event handler of either hand.
    for (bool primary : {true, false}) ASSERT_NE(Menu(primary)->BuildMenu(), nullptr);
  }
  TransformationToolMenuHandler* Menu(bool primary = true) const {
    return HandTool(primary)->FindComponent<TransformationToolMenuHandler>();
  }
  RadioButton* Radio(bool primary = true) const {
    return dynamic_cast<RadioButton*>(Menu(primary)->m_menu->FindChild("point_set_radio_button"));
  }
  void Send(const std::string& name, const std::string& argument = "", bool primary = true) {
    // The action goes straight to the handler, past the widgets. A widget that would have changed
    // itself on a click does not change here, so some tests set the radio group by hand.
    Menu(primary)->OnEvent(Action(name, argument));
  }
  // The pairs (first, second) with the open pair after them.
  static void SetPairs(const std::vector<PointPair>& pairs) {
    TransformationTool::s_pointPairs = pairs;
    // A real list ends with the pair still being filled, and confirming expects that form. So n
    // pairs given here make a list of n + 1, which explains the sizes in the checks.
    TransformationTool::s_pointPairs.emplace_back();
  }
  std::vector<std::string> Items(bool primary = true) const {
    std::vector<std::string> items;
    for (int i = 0; i < Radio(primary)->GetCount(); ++i)
      items.push_back(Radio(primary)->GetOptionLabel(i)->GetText());
    return items;
  }
  bool PromptShown() const { return core->GetVirtualDisplay()->GetViewVisible(7); }
};

// Scale first, then turn, then shift. The point (10, 0, 0) becomes (20, 0, 0), then (0, 20, 0),
// and ends at (1, 22, 3).
const glm::mat4 kKnown = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                         glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));

std::vector<PointPair> KnownPairs(size_t count, const glm::mat4& m = kKnown) {
  // The first four points are the origin and one point on each axis. They do not lie in one plane,
  // so they fix a turn, a scale and a shift without doubt. There are five points, so count must
  // not be more than 5.
  const glm::vec3 first[] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {5, 5, 5}};
  std::vector<PointPair> pairs;
  for (size_t i = 0; i < count; ++i)
    pairs.push_back({first[i], glm::vec3(m * glm::vec4(first[i], 1.0f))});
  return pairs;
}

TEST_F(TransformMenuInEngine, ConfirmingFourPairsMovesTheSurfacesOntoTheSecondPoints) {
  project->GetMeshSetPtr()->AddMesh(Cube("cube"));
  const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 4.0f));
  project->GetMeshSetPtr()->SetTransform(start);
  Send("enable_point_set", "1");
  ASSERT_EQ(Tool()->GetPointSetMode(), TransformationTool::POINT_SET_SAME_PROJECT);
  EXPECT_EQ(Radio()->GetSelectedIndex(), 0) << "the radio group shows what the widget sent";
  // The group still shows its first entry since the action was sent past it. It is set to 1 so
  // that its return to 0 after the confirm can be seen.
  Radio()->SetSelectedIndex(1);
  const std::vector<PointPair> pairs = KnownPairs(4);
  // The pairs are set after the mode, since a change of mode can empty the list.
  SetPairs(pairs);
  Send("confirm_point_set");
  const glm::mat4 m = project->GetMeshSetPtr()->GetTransform();
  for (const PointPair& p : pairs) {
    // The first points were picked where the set's start matrix showed them.
    const glm::vec3 moved = glm::vec3(m * glm::inverse(start) * glm::vec4(p.first, 1.0f));
    // The start matrix shifted the set by 4 in z before the points were picked. Undoing it takes a
    // point back to the set's own space, and the new matrix must bring it from there onto its
    // partner.
    EXPECT_LT(glm::length(moved - p.second), 1e-3f) << Show(m);
  }
  EXPECT_EQ(Tool()->GetPointSetMode(), TransformationTool::POINT_SET_OFF);
  EXPECT_EQ(Radio()->GetSelectedIndex(), 0);
  // The list lost its open pair and holds the first points in set space.
  ASSERT_EQ(TransformationTool::s_pointPairs.size(), 4u);
  // (10, 0, 0) taken back through the start shift of 4 in z gives (10, 0, -4).
  EXPECT_LT(glm::length(TransformationTool::s_pointPairs[1].first - glm::vec3(10, 0, -4)), 1e-5f);
}

// The menu in its view, pressed with the pointer: the radio group's
// "Surfaces", the confirm, clear and project-lock buttons; and its picture.
TEST_F(TransformMenuInEngine, TheMenuAnswersThePointerThroughTheDisplayAndShowsAsReviewed) {
  project->GetMeshSetPtr()->AddMesh(Cube("cube"));
  MenuStateMachine* menus = core->GetMenuStateMachine();
  ASSERT_NE(menus, nullptr);
  // The core's menu keeps a link to this fixture's tool chain from here on, and the last line of
  // the test takes it away again.
  menus->SetToolchain(toolchain);
  menus->SetTool(true, "Transformation");
  GUIWidget* root = Menu()->m_menu;
  ASSERT_NE(root, nullptr);
  VirtualDisplay* display = core->GetVirtualDisplay();
  // One full round from the tool to the picture. The frame runs first, so the menu draws the
  // tool's latest state, and it has to be repeated after each press before the widgets or the
  // picture are looked at.
  const auto show = [&] {
    ToolsInEngine::Frame();
    display->SetViewVisible(4, true);
    menus->SetIsMenuOpen(true, false);
    menus->OnTick(0.016f);
    menus->OnUIPreRender();
  };
  show();
  SB::FBO* view = display->GetFrameBuffer(4);
  ASSERT_NE(view, nullptr);
  int width = 0, height = 0;
  view->GetSize(width, height);
  ExpectScreen(ReadScreen(view, width, height), "transformation_menu_one_project");

  // "Surfaces" in the radio group starts picking pairs on the same project.
  ASSERT_NE(Radio(), nullptr);
  ASSERT_TRUE(PressWidget(display, root, 4, Radio()->GetOptionBox(1)));
  EXPECT_EQ(Tool()->GetPointSetMode(), TransformationTool::POINT_SET_SAME_PROJECT);
  show();
  EXPECT_EQ(Radio()->GetSelectedIndex(), 1);
  // Confirm with four pairs: the surfaces move onto the second points.
  const std::vector<PointPair> pairs = KnownPairs(4);
  SetPairs(pairs);
  ASSERT_TRUE(PressWidget(display, root, 4, "confirm_point_set_button"));
  const glm::mat4 m = project->GetMeshSetPtr()->GetTransform();
  // The set started with no movement of its own, so here its new matrix maps the first points
  // directly onto the second ones.
  for (const PointPair& p : pairs)
    EXPECT_LT(glm::length(glm::vec3(m * glm::vec4(p.first, 1.0f)) - p.second), 1e-3f) << Show(m);
  EXPECT_EQ(Tool()->GetPointSetMode(), TransformationTool::POINT_SET_OFF);
  show();
  EXPECT_EQ(Radio()->GetSelectedIndex(), 0);

  // Clear asks first; its Delete empties the list.
  ASSERT_TRUE(PressWidget(display, root, 4, Radio()->GetOptionBox(1)));
  // Two pairs plus the open one make 3 entries. The prompt by itself must leave them alone, and
  // only its second option clears the list.
  SetPairs(KnownPairs(2));
  ASSERT_TRUE(PressWidget(display, root, 4, "clear_point_set_button"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete point set?");
  EXPECT_EQ(TransformationTool::s_pointPairs.size(), 3u) << "only asked";
  ChoosePromptOption(2);
  EXPECT_LE(TransformationTool::s_pointPairs.size(), 1u);
  show();

  // The project lock box follows the pointer.
  const bool locked = TransformationTool::GetProjectLock();
  ASSERT_TRUE(PressWidget(display, root, 4, "project_checkbox"));
  EXPECT_NE(TransformationTool::GetProjectLock(), locked);
  // A second press turns the lock back, which also leaves the shared static as it was found.
  ASSERT_TRUE(PressWidget(display, root, 4, "project_checkbox"));
  EXPECT_EQ(TransformationTool::GetProjectLock(), locked);
  menus->SetIsMenuOpen(false, false);
  menus->SetToolchain(nullptr);
}

TEST_F(TransformMenuInEngine, ThreePairsOrNoModeGiveOnlyAPulse) {
  project->GetMeshSetPtr()->AddMesh(Cube("cube"));
  // Two ways of being unready: picking is on with one pair too few, and enough pairs exist but
  // picking is off.
  for (int mode : {1, 0}) {
    right->pulses.clear();
    Send("enable_point_set", std::to_string(mode));
    SetPairs(KnownPairs(mode == 1 ? 3 : 5));
    Send("confirm_point_set");
    EXPECT_EQ(project->GetMeshSetPtr()->GetTransform(), glm::mat4(1.0f)) << mode;
    // The one pulse is the whole answer. No surface moves, and the list keeps its entries, 3 + 1
    // or 5 + 1, so the user can go on picking.
    ASSERT_EQ(right->pulses.size(), 1u) << mode;
    EXPECT_EQ(right->pulses[0].first, 2.0f);
    EXPECT_EQ(TransformationTool::s_pointPairs.size(), mode == 1 ? 4u : 6u);
  }
}

TEST_F(TransformMenuInEngine, UnusableSetsAreRefusedAndNothingMoves) {
  project->GetMeshSetPtr()->AddMesh(Cube("cube"));
  std::vector<PointPair> coincide = KnownPairs(4), collinear = KnownPairs(4);
  for (size_t i = 0; i < 4; ++i) {
    coincide[i].first = glm::vec3(1.0f);
    // The second points become (0, 0, 0), (1, 1, 0), (2, 2, 0) and (3, 3, 0). The turn about that
    // line would be left open, so no single answer exists.
    collinear[i].second = glm::vec3(float(i), float(i), 0.0f);
  }
  const struct {
    const char* name;
    std::vector<PointPair> pairs;
    const char* text;
  } cases[] = {
      {"mirrored", KnownPairs(4, glm::scale(glm::mat4(1.0f), glm::vec3(1, -1, 1))),
       "The second points are a mirror image of the first points."},
      {"coincident", coincide, "The first points of the pairs all lie in one place."},
      {"collinear", collinear, "The second points of the pairs lie on one line."},
  };
  for (const auto& c : cases) {
    // An empty prompt is shown and closed first. The prompt found after the confirm then belongs
    // to this row and not to the one before.
    core->GetMenuStateMachine()->ShowPrompt("", 0.0f);
    ChoosePromptOption(1);
    Send("enable_point_set", "1");
    SetPairs(c.pairs);
    // A copy that includes the open pair. After a refusal the points and the mode must be just as
    // they were, so the user can correct a pair without starting over.
    const std::vector<PointPair> before = TransformationTool::s_pointPairs;
    Send("confirm_point_set");
    EXPECT_EQ(project->GetMeshSetPtr()->GetTransform(), glm::mat4(1.0f)) << c.name;
    ASSERT_EQ(TransformationTool::s_pointPairs.size(), before.size()) << c.name;
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(TransformationTool::s_pointPairs[i].first, before[i].first) << c.name;
      EXPECT_EQ(TransformationTool::s_pointPairs[i].second, before[i].second) << c.name;
    }
    EXPECT_EQ(Tool()->GetPointSetMode(), TransformationTool::POINT_SET_SAME_PROJECT) << c.name;
    EXPECT_TRUE(PromptShown()) << c.name;
    EXPECT_EQ(PromptText("promptLabel"), c.text) << c.name;
    ChoosePromptOption(1);
  }
}

TEST_F(TransformMenuInEngine, PointSetModeTextThatIsNoModeChangesNothing) {
  Send("enable_point_set", "1");
  SetPairs(KnownPairs(2));
  // Letters, a value beyond a 32-bit int, a number with something behind it, nothing at all, and
  // two whole numbers that name no mode. None may switch the mode or empty the list of 2 + 1
  // entries.
  for (const char* text : {"x", "9999999999", "1x", "", "7", "-1"}) {
    Send("enable_point_set", text);
    EXPECT_EQ(Tool()->GetPointSetMode(), 1) << text;
    EXPECT_EQ(TransformationTool::s_pointPairs.size(), 3u) << text;
  }
}

TEST_F(TransformMenuInEngine, RadioGroupOffersTheModesTheOpenProjectsAllow) {
  EXPECT_EQ(Items(), (std::vector<std::string>{"None", "Surfaces"}));
  ASSERT_NE(OpenAttached(), nullptr);
  // The entries are fixed when the menu is built, so it has to be built again once the attached
  // project is there.
  Menu()->BuildMenu();
  EXPECT_EQ(Items(), (std::vector<std::string>{"None", "Surfaces", "Projects"}));
}

TEST_F(TransformMenuInEngine, PointSetModeOnOneHandLeavesItOnTheOther) {
  Send("enable_point_set", "1", true);
  Radio(true)->SetSelectedIndex(1);
  ToolsInEngine::Frame();
  Send("enable_point_set", "1", false);
  // Switching picking on for one hand leaves a request for the other, which is carried out during
  // a frame. Afterwards the primary hand's request must be cleared, or it would leave the mode
  // again later.
  ToolsInEngine::Frame();
  EXPECT_EQ(Tool(true)->GetPointSetMode(), 0);
  EXPECT_EQ(Tool(false)->GetPointSetMode(), 1);
  EXPECT_FALSE(TransformationToolMenuHandler::s_leavePointSetPending.first);
}

TEST_F(TransformMenuInEngine, BetweenProjectsTheAttachedProjectMovesOntoTheMainOne) {
  VoxelProject* attached = OpenAttached();
  ASSERT_NE(attached, nullptr);
  Menu()->BuildMenu();
  Send("enable_point_set", "2");
  ASSERT_EQ(Tool()->GetPointSetMode(), 2);
  // References and not copies: they follow the attached project when the confirm moves it, so the
  // loop at the end compares the positions after the move.
  const ITransformation& from = *attached->GetTransformation();
  const ITransformation& to = Transform();
  // Second points where the first ones land after a known world motion.
  const glm::mat4 motion = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.2f, 0.0f)) *
                           glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
  std::vector<PointPair> pairs;
  for (const glm::vec3& p : {glm::vec3(0), glm::vec3(30, 0, 0), glm::vec3(0, 30, 0),
                             glm::vec3(0, 0, 30), glm::vec3(20, 10, 5)}) {
    const glm::vec3 world = glm::vec3(motion * glm::vec4(from.TransformPositionToWorldSpace(p), 1));
    // The chain runs from the attached project's space to the world, through the known motion, and
    // into the main project's space. The two projects have the same voxel size, so a turn and a
    // shift are enough to bring the points together.
    pairs.push_back({p, to.TransformPositionToObjectSpace(world)});
  }
  SetPairs(pairs);
  Send("confirm_point_set");
  for (const PointPair& p : pairs)
    EXPECT_LT(glm::length(from.TransformPositionToWorldSpace(p.first) -
                          to.TransformPositionToWorldSpace(p.second)),
              1e-3f);
  EXPECT_TRUE(attached->GetIsTransformationDirty());
  EXPECT_EQ(Tool()->GetPointSetMode(), 0);
}

TEST_F(TransformMenuInEngine, SavingTheSurfaceAlignmentBakesTheMatrixIntoTheStoredVertices) {
  const std::shared_ptr<SurfaceMesh> cube = Cube("cube");
  // The corner positions are copied before anything is saved, since saving changes the mesh
  // itself. The stride is counted in floats and includes the packed slot, which is left out here.
  std::vector<glm::vec3> original;
  for (int i = 0; i < cube->GetVertexCount(); ++i) {
    const float* v = cube->GetVertices() + static_cast<size_t>(i) * cube->GetArrayStride();
    original.emplace_back(v[0], v[1], v[2]);
  }
  project->GetMeshSetPtr()->AddMesh(cube);
  const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
  const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, -1.0f, 2.0f)) *
                           glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 1)) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(1.5f));
  set->SetTransform(placed);
  // The stored vertices pass through the base matrix before the set's own. With the set back at
  // identity, base * baked * v has to equal placed * base * v, which gives this product. It must
  // be computed before the save, which resets the set's matrix.
  const glm::mat4 baked = glm::inverse(set->GetBaseMatrix()) * placed * set->GetBaseMatrix();
  Send("save_surface_alignment");
  EXPECT_EQ(set->GetTransform(), glm::mat4(1.0f));
  EXPECT_EQ(cube->GetTransform(), glm::mat4(1.0f));

  // Opening the project again makes sure that what is read next came from the disk.
  ReopenProject();
  SurfaceMesh stored("cube");
  const bool cancelled = true;
  const fs::path folder = fs::path(project->GetProjectFile().GetPathToMeshes().string());
  ASSERT_TRUE(stored.LoadGeometryFile(folder / "default" / "cube", cancelled));
  ASSERT_EQ(stored.GetVertexCount(), static_cast<int>(original.size()));
  // numpy applies the matrix to the original vertices.
  const fs::path file = dir.Path() / "bake.txt";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    // Written row by row, as numpy reads it, while glm stores by column. Nine significant digits
    // are enough to bring back a float exactly.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) std::fprintf(out, "%.9g ", baked[c][r]);
    std::fprintf(out, "\n");
    for (const glm::vec3& p : original) std::fprintf(out, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
    std::fclose(out);
  }
  // The expected vertices are worked out by a separate program, so an error in the matrix code of
  // the engine cannot hide itself. The test needs python3 at this path, with numpy available.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Toolchain/registration_check.py").string() + " apply " +
      file.string());
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  for (int i = 0; i < stored.GetVertexCount(); ++i) {
    glm::vec3 expected;
    in >> expected.x >> expected.y >> expected.z;
    const float* v = stored.GetVertices() + static_cast<size_t>(i) * stored.GetArrayStride();
    EXPECT_LT(glm::length(glm::vec3(v[0], v[1], v[2]) - expected), 1e-4f) << i;
  }
}

TEST_F(TransformMenuInEngine, SavingUnmovedSurfacesStoresNothing) {
  project->GetMeshSetPtr()->AddMesh(Cube("cube"));
  Send("save_surface_alignment");
  const fs::path folder = fs::path(project->GetProjectFile().GetPathToMeshes().string());
  // With nothing moved there is nothing to bake, so no file may appear where a save would have put
  // it.
  EXPECT_FALSE(fs::exists(folder / "default" / "cube"));
  EXPECT_EQ(project->GetMeshSetPtr()->GetTransform(), glm::mat4(1.0f));
}

TEST_F(TransformMenuInEngine, TheSceneMarksThePointerTipWhilePickingAPointSet) {
  auto* scene = dynamic_cast<TransformationToolScene*>(HandTool(true)->GetScene());
  ASSERT_NE(scene, nullptr) << "the tool's scene is the transformation tool's";
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(1, 0, 0));
  Place(right, glm::vec3(0.2f, 0.1f, 1.3f), turn);
  const glm::vec3 tip = glm::vec3(0.2f, 0.1f, 1.3f) - 0.07f * glm::vec3(turn[2]);
  SB::Camera camera = LookAt(tip + glm::vec3(0.0f, -0.3f, 0.0f), tip, 40.0f);
  // Draws the scene into an emptied renderer and keeps only the points that lie at the tip and
  // have the marker's size. The other geometry of the scene does not count.
  const auto markers = [&] {
    Renderer().Clear(false);
    SB::Model batch;
    scene->Draw(&batch, &camera);
    std::vector<GeometryVertex> found;
    for (const GeometryVertex& v : Renderer().GetVertices())
      if (glm::length(v.position - tip) < 1e-5f && std::abs(v.size - 0.0035f) < 1e-6f)
        found.push_back(v);
    return found;
  };
  EXPECT_TRUE(markers().empty()) << "no marker outside point-set mode";
  Send("enable_point_set", "1");
  std::vector<GeometryVertex> red = markers();
  ASSERT_EQ(red.size(), 1u);
  EXPECT_EQ(glm::ivec3(red[0].color[0], red[0].color[1], red[0].color[2]), glm::ivec3(255, 0, 0));
  // The flag is set directly instead of by a pick, so no point is added. It means that the next
  // pick is a second point, and the marker takes that point's colour.
  TransformationTool::s_firstPointPicked = true;
  std::vector<GeometryVertex> blue = markers();
  ASSERT_EQ(blue.size(), 1u);
  EXPECT_EQ(glm::ivec3(blue[0].color[0], blue[0].color[1], blue[0].color[2]),
            glm::ivec3(0, 0, 255));
  // A captured key frame must not contain the user's aids. The state belongs to the core and is
  // switched off again.
  core->GetKeyFrameManager()->SetIsCapturing(true);
  EXPECT_TRUE(markers().empty()) << "no marker in a key-frame capture";
  core->GetKeyFrameManager()->SetIsCapturing(false);
}

// ---- Highlights, surface mode, numbered points, session colours ----

// The tool as the shipped tool chain has it, with the object mover beside
// the transformation logic.
class TransformWithMoverInEngine : public TransformInEngine {
 public:
  std::string Document() const override {
    std::string document = TransformDocument();
    const std::string logic =
        "<component class=\"TransformationTool\" inputmode=\"queue\" priority=\"6\"/>";
    // The mover goes in at priority 8, above the transformation logic's 6. The searched text must
    // match the one in TransformDocument exactly.
    document.insert(document.find(logic) + logic.size(),
                    "<component class=\"DefaultToolObjectMover\" inputmode=\"queue\" "
                    "priority=\"8\"/>");
    return document;
  }
};

// While the trigger holds a project the controller model is lit; the
// release turns it off.
TEST_F(TransformInEngine, AProjectGrabLightsTheControllerUntilTheRelease) {
  OpenAttached();
  ToolScene* scene = HandTool(true)->GetScene();
  ASSERT_NE(scene, nullptr);
  TipAt(right, Centre(Transform()));
  ToolsInEngine::Frame();
  // The tip already touches the project, yet nothing is lit. Only the grab lights the controller,
  // not hovering. Each check follows a frame, as the light is updated there.
  EXPECT_FALSE(scene->IsHighlighted());
  ASSERT_TRUE(Press(right, kTt));
  ToolsInEngine::Frame();
  EXPECT_TRUE(scene->IsHighlighted());
  Release(right, kTt);
  ToolsInEngine::Frame();
  EXPECT_FALSE(scene->IsHighlighted());
}

// While the trigger holds a project, the hand's object mover leaves handles
// alone: a press that reaches it grabs nothing; the release frees it again.
TEST_F(TransformWithMoverInEngine, AProjectGrabKeepsTheTriggerOffHandlesUntilTheRelease) {
  OpenAttached();
  DefaultToolObjectMover* mover = HandTool(true)->GetObjectMover();
  ASSERT_NE(mover, nullptr);
  const glm::vec3 c = Centre(Transform());
  // Out of reach when the grab starts (a handle under the tip would take the
  // press first).
  auto handle = std::make_shared<InteractivePoint>();
  handle->SetInteractionRadius(0.05f);
  handle->SetTransform(c + glm::vec3(0.0f, 0.0f, 2.0f), glm::mat4(1.0f));
  core->GetObjectScene()->AddObject(handle, "Test");
  TipAt(right, c);
  ASSERT_TRUE(Press(right, kTt));
  ToolsInEngine::Frame();
  EXPECT_EQ(Tool()->GetGrab().m_kind, TransformationTool::GRAB_MAIN);
  EXPECT_TRUE(mover->m_active);
  // The handle comes under the tip.
  handle->SetTransform(c, glm::mat4(1.0f));
  // The mover looks for a target in its update, so this is needed after the handle has been moved.
  // The handle is found, which shows that the refusal below comes from the running grab and not
  // from the distance.
  mover->Update(0.011f);
  EXPECT_EQ(mover->GetTarget(), handle) << "the handle is in reach";
  EXPECT_FALSE(mover->OnButtonPress(right, left, kTt));
  EXPECT_FALSE(mover->GetGrabState().grabbing);
  EXPECT_FALSE(handle->m_isDragged);
  Release(right, kTt);
  ToolsInEngine::Frame();
  EXPECT_FALSE(mover->m_active);
  // Free again: the next press grabs the handle.
  right->states[kTt] = 3;
  // The trigger is sent to the mover alone here, not to the whole tool, so the transformation
  // logic cannot take the press. The state is set by hand because no helper does it in this case.
  mover->Update(0.011f);
  EXPECT_TRUE(mover->OnButtonPress(right, left, kTt));
  EXPECT_TRUE(mover->GetGrabState().grabbing);
  right->states[kTt] = 0;
  mover->OnButtonUnpress(right, left, kTt);
  // The scene belongs to the core, so the handle is taken out under the same name with which it
  // was added.
  core->GetObjectScene()->RemoveObject(handle, "Test");
}

TEST_F(TransformInEngine, TheSceneKnowsWhetherTheFrameWorksOnSurfaces) {
  ToolScene* scene = HandTool(true)->GetScene();
  ASSERT_NE(scene, nullptr);
  // The scene gets its answer anew in each frame, which is why every change of the setting is
  // followed by a frame before the check.
  ToolsInEngine::Frame();
  EXPECT_FALSE(scene->GetSurfaceMode());
  project->SetMoveMeshOnly(true);
  ToolsInEngine::Frame();
  EXPECT_TRUE(scene->GetSurfaceMode());
  project->SetMoveMeshOnly(false);
  // Either project in mesh mode makes it a surface frame.
  VoxelProject* attached = OpenAttached();
  attached->SetMoveMeshOnly(true);
  ToolsInEngine::Frame();
  EXPECT_TRUE(scene->GetSurfaceMode());
  attached->SetMoveMeshOnly(false);
  ToolsInEngine::Frame();
  EXPECT_FALSE(scene->GetSurfaceMode());
}

// Both points of a pair carry the pair's number, white on black, lifted
// above the point along world up; a first point still waiting for its
// partner carries its number alone. The labels are made after a picture of
// the frame was drawn, which leaves face culling on.
TEST_F(TransformInEngine, PickedPointsCarryTheirPairNumber) {
  const glm::vec3 c = Centre(Transform());
  SB::Camera side = LookAt(c + glm::vec3(0.0f, -0.25f, 0.05f), c, 40.0f);
  Picture(core, side);
  Tool()->SetPointSetMode(TransformationTool::POINT_SET_SAME_PROJECT);
  // Five picks give two full pairs and one waiting first point, so 3 entries and 5 points. The x
  // offsets are -0.07, -0.03, 0.01, 0.05 and 0.09.
  for (int k = 0; k < 5; ++k) {
    // Never at the centre: a point at the project's origin reads as unset.
    TipAt(right, c + glm::vec3(0.04f * (k - 2) + 0.01f, 0.0f, 0.03f * (k % 2)));
    Press(right, kTt);
    Release(right, kTt);
  }
  TipAt(right, c + glm::vec3(0.0f, 0.5f, 0.0f));  // hovering nothing
  GeometryRenderer& front = *project->GetGrFront();
  front.Clear(false);
  toolchain->Update(0.011f);
  const auto& pairs = TransformationTool::GetPointPairs();
  ASSERT_EQ(pairs.size(), 3u);
  const ITransformation& t = Transform();
  // World up by 0.015 m in the project's units. The last component is 0, so the matrix turns and
  // scales the vector but does not shift it.
  const glm::vec3 lift(t.GetCorrectedITransform() * glm::vec4(0.0f, 0.0f, 0.015f, 0.0f));
  std::vector<glm::vec3> expected;
  // Goes through the pairs in the order the labels are drawn, first point before second. A point
  // at zero counts as unset, which drops the missing partner of the third pair.
  for (const auto& [first, second] : pairs)
    for (const glm::vec3& p : {first, second})
      if (p != glm::vec3(0.0f)) expected.push_back(p + lift);
  ASSERT_EQ(expected.size(), 5u);
  const auto& billboards = front.GetBillboards();
  ASSERT_EQ(billboards.size(), expected.size());
  TextEngine& text = TextEngine::GetInstance();
  const int style = text.GetFontStyleIndex("ScaleBar");
  for (size_t i = 0; i < billboards.size(); ++i) {
    SCOPED_TRACE(i);
    const TexturedBillboard& b = billboards[i];
    ASSERT_NE(b.texture, nullptr);
    // Two labels per pair: i = 0 and 1 give 1, i = 2 and 3 give 2, and i = 4 gives 3. The blanks
    // on both sides belong to the text and to its measured size.
    const std::string number = " " + std::to_string(i / 2 + 1) + " ";
    const glm::ivec2 size = text.MeasureText(number, style);
    // The label's rectangle has the size of the text in pixels and half of it as the offset.
    EXPECT_EQ(glm::ivec2(b.rect[0], b.rect[1]), size);
    EXPECT_EQ(glm::ivec2(b.rect[2], b.rect[3]), size / 2);
    const GeometryVertex& v = front.GetVertices().at(static_cast<size_t>(b.vertex));
    EXPECT_LT(glm::length(v.position - expected[i]), 1e-5f);
    EXPECT_FLOAT_EQ(v.size, 0.0012f);
    EXPECT_EQ(glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]), glm::ivec4(255));
    // White digits on black.
    std::vector<uint8_t> texels(static_cast<size_t>(size.x * size.y) * 4);
    b.texture->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    b.texture->Unbind();
    int bright = 0, dark = 0;
    // Four bytes per pixel, of which the first three are compared. Pixels on the smoothed edges of
    // the digits fall in neither group, so just a minimum of each is asked for.
    for (size_t x = 0; x < texels.size(); x += 4) {
      if (texels[x] > 200 && texels[x + 1] > 200 && texels[x + 2] > 200) ++bright;
      if (texels[x] < 30 && texels[x + 1] < 30 && texels[x + 2] < 30) ++dark;
    }
    EXPECT_GT(bright, 5);
    EXPECT_GT(dark, size.x * size.y / 2);
  }
  // The two points of a pair share one texture; pairs differ.
  EXPECT_EQ(billboards[0].texture, billboards[1].texture);
  // Sharing is checked by comparing the texture itself. A new texture for each label would look
  // the same but cost more, and would fail the line before.
  EXPECT_NE(billboards[0].texture, billboards[2].texture);
}

// The gizmo's colour: the accent outside a session, the session's colour of
// the user in one (for this user, and for another user's gizmo drawn during
// a narration's playback).
TEST_F(TransformInEngine, InASessionTheGizmoTakesThatUsersColour) {
  StateSync::WorldState* state = core->GetWorldState();
  ASSERT_NE(state, nullptr);
  // Each user has four bytes in the record, so user 3 is at 12 and user 7 at 28. The value holds
  // red, green and blue from high to low: 0x123456 is (0x12, 0x34, 0x56).
  state->SetRecordValue<int32_t>(StateSync::RecordOffset::UserColors + 4u * 3u, 0x00123456);
  state->SetRecordValue<int32_t>(StateSync::RecordOffset::UserColors + 4u * 7u, 0x00a0b0c0);
  TipAt(right, Centre(Transform()) + glm::vec3(0.0f, 0.0f, 3.0f));
  const auto gizmoColours = [&](int userId) {
    Renderer().Clear(false);
    Tool()->DrawGizmo(userId);
    std::vector<glm::ivec3> colours;
    for (const GeometryVertex& v : Renderer().GetVertices())
      colours.emplace_back(v.color[0], v.color[1], v.color[2]);
    return colours;
  };
  const auto allAre = [](const std::vector<glm::ivec3>& colours, const glm::ivec3& c) {
    // An empty list counts as a failure. A gizmo that drew nothing would otherwise pass for any
    // colour.
    if (colours.empty()) return false;
    for (const glm::ivec3& x : colours)
      if (x != c) return false;
    return true;
  };
  const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
  // The cast cuts off the fraction, so 0.5 becomes 127 and not 128. The expected value has to be
  // rounded in the same way as the drawn one.
  const glm::ivec3 accentRgb(int(accent.r * 255.0f), int(accent.g * 255.0f),
                             int(accent.b * 255.0f));
  EXPECT_TRUE(allAre(gizmoColours(-1), accentRgb));
  MultiplayerClient* client = core->GetMultiplayerClient();
  client->SetState(MultiplayerClient::Connected);
  client->SetUserId(3);
  EXPECT_TRUE(allAre(gizmoColours(3), glm::ivec3(0x12, 0x34, 0x56)));
  // A slot the session does not have keeps the accent.
  EXPECT_TRUE(allAre(gizmoColours(40), accentRgb));
  client->SetState(MultiplayerClient::Offline);
  NarrationPlayer* player = core->GetNarrationPlayer();
  player->SetState(NarrationPlayer::Playing);
  // The client is offline now, and still user 7's colour comes from the record, since the playback
  // shows what that user did. -1 stands for the local user, who has no session colour at this
  // point.
  EXPECT_TRUE(allAre(gizmoColours(7), glm::ivec3(0xa0, 0xb0, 0xc0)));
  EXPECT_TRUE(allAre(gizmoColours(-1), accentRgb)) << "the local user outside a session";
  player->SetState(NarrationPlayer::Idle);
}

}  // namespace

// Pointers in a live session, through the engine's frames and a real server
// with a second participant: the ray of a pointer switched on from the
// radial menu reaches the other participant together with the word that the
// pointer is on, and goes again once it is switched off. Another
// participant's pointer switches this one on, once; switching it off again
// stays this participant's choice.
// The radial menu ahead of the tool, as the shipped tool chain lists them,
// so that the tool's set-up gives the menu its buttons.
class TransformWithRadialInEngine : public TransformInEngine {
 public:
  std::string Document() const override {
    std::string document = TransformDocument();
    const std::string radial =
        "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>";
    const std::string tool =
        "<component class=\"TransformationTool\" inputmode=\"queue\" priority=\"6\"/>";
    // The menu element is cut out first and the tool's place searched for afterwards, since the
    // cut shifts the text behind it. The priorities stay the same; only the order in the list
    // changes.
    document.erase(document.find(radial), radial.size());
    document.insert(document.find(tool), radial);
    return document;
  }
};

TEST_F(TransformWithRadialInEngine, InASessionPointersReachTheOthersAndSwitchTheirsOn) {
  ServerTest::LoopbackSession session;
  StateSync::WorldState peerState;
  // The second participant has a world state of its own, so what it sees has really travelled
  // through the server.
  auto peer = std::make_unique<MultiplayerClient>(&peerState);
  MultiplayerClient& client = *core->GetMultiplayerClient();
  struct Leave {
    ServerTest::LoopbackSession& session;
    MultiplayerClient* a;
    MultiplayerClient* b;
    // Runs on each way out of the test, a failed ASSERT included. It is declared after the session
    // and the peer, so it is destroyed before them and both clients can still leave in order.
    ~Leave() { session.Stop({a, b}); }
  } leave{session, &client, peer.get()};
  session.Start("pointer test");
  session.Join(client);
  session.Join(*peer);
  // What the peer draws each frame (a real participant's text is rewritten
  // every frame too).
  std::string peerText;
  // Runs frames until the condition holds and returns true at once, or false after count frames.
  // 400 frames with 5 ms of sleep give the network at least 2 seconds. A condition that is never
  // true just lets the given number of frames pass.
  const auto frames = [&](const std::function<bool()>& done, int count = 400) {
    for (int i = 0; i < count; ++i) {
      // The test's tools draw, then the application's frame sends and
      // receives the session's state and geometry.
      Renderer().Clear(false);
      toolchain->Update(0.01f);
      driver->GetApp()->Update(0.01f);
      // The peer has nothing to write its drawing under before both sides have joined and it has a
      // number.
      if (client.GetState() == MultiplayerClient::Connected && peer->GetUserId() >= 0)
        peer->UpdateUserGeometry(peerText);
      peer->Update(0.01f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(frames([&] {
    return client.GetState() == MultiplayerClient::Connected &&
           ServerTest::LoopbackSession::BothJoined(client, *peer) &&
           ServerTest::LoopbackSession::BothJoined(*peer, client);
  })) << "both joined";
  const int me = client.GetUserId();
  const auto seenByPeer = [&] {
    std::vector<std::string> list;
    peerState.GetSection(6, list);
    // The list may not reach this user's place yet, in which case the text counts as empty and is
    // not read past the end.
    return static_cast<size_t>(me) < list.size() ? list[static_cast<size_t>(me)] : std::string();
  };
  TransformationTool* tool = Tool();
  RadialMenuComponent* radial = HandTool(true)->GetRadialMenu();
  ASSERT_NE(radial, nullptr);
  // The button is fetched as the radial menu holds it, so calling it does what the user's press
  // would do, including the change of its label.
  const RadialMenuComponent::Callback pointerButton =
      radial->GetButtonCallback(static_cast<int>(RadialMenuDirection::Down), 2);
  ASSERT_TRUE(pointerButton);
  TipAt(right, Centre(Transform()) + glm::vec3(0.0f, 0.0f, 0.3f));
  // The first 20 frames show the rest state: no pointer here and no word of one at the peer. The
  // checks that follow would mean little without it.
  frames([] { return false; }, 20);
  EXPECT_FALSE(tool->GetShowPointer());
  EXPECT_EQ(seenByPeer().find("pointer:"), std::string::npos);

  pointerButton();
  ASSERT_TRUE(tool->GetShowPointer());
  ASSERT_TRUE(frames([&] {
    const std::string text = seenByPeer();
    // Both parts must be in the same text: the word that the pointer is on, and a line to draw.
    // One without the other would leave the peer with a ray it does not follow, or with a pointer
    // it cannot see.
    return UserGeometrySync::CarriesPointerOn(text) && text.find("l:") != std::string::npos;
  })) << "the peer gets the ray and the word: " << seenByPeer();
  pointerButton();
  ASSERT_TRUE(frames([&] {
    const std::string text = seenByPeer();
    return !UserGeometrySync::CarriesPointerOn(text) && text.find("l:") == std::string::npos;
  })) << "the ray goes with the pointer: " << seenByPeer();
  EXPECT_FALSE(tool->GetShowPointer()) << "nobody else's pointer is on";

  // The peer's pointer: its ray joins this frame's geometry, and the word
  // switches this participant's pointer on.
  peerText = "0.000,0.000,1.000,0.002,11,22,33,255;0.000,0.250,1.000,0.002,11,22,33,255;l:pointer:";
  // The peer's points carry the colour (11, 22, 33), which serves here as the mark by which they
  // are found among everything else drawn in the frame.
  const auto peerRayDrawn = [&] {
    for (const GeometryVertex& v : Renderer().GetVertices())
      if (v.color[0] == 11 && v.color[1] == 22 && v.color[2] == 33) return true;
    return false;
  };
  ASSERT_TRUE(frames([&] { return tool->GetShowPointer() && peerRayDrawn(); }))
      << "the peer's pointer switches this one on and its ray is drawn here";
  EXPECT_EQ(radial->GetButtonLabel(static_cast<int>(RadialMenuDirection::Down)),
            "Turn Off Pointer");
  // Switched off here while the peer's stays on: it stays off.
  pointerButton();
  // The peer goes on sending the word in every frame. 30 frames make sure that a repeated word
  // does not switch the pointer on again; it takes a change from off to on.
  frames([] { return false; }, 30);
  EXPECT_FALSE(tool->GetShowPointer()) << "switching off is this participant's own choice";
  // The peer's pointer goes off and comes on again: this one follows once more.
  peerText = "";
  ASSERT_TRUE(frames([&] { return !peerRayDrawn(); }));
  // The peer going quiet must be noticed, but does not itself switch anything on. It just prepares
  // for the next word.
  frames([] { return false; }, 30);
  EXPECT_FALSE(tool->GetShowPointer());
  peerText = "pointer:";
  // The word alone is enough; this time the peer sends no line with it.
  EXPECT_TRUE(frames([&] { return tool->GetShowPointer(); }));
}

// Tracking boxes of volume projects opened under a GL core (Mesa under
// Xvfb), stored in the project's real LevelDB store.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <glm/vec3.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ITransformation.h"
#include "support/TestSupport.h"

namespace {

// The initialiser runs during static initialisation, before the tests start, so the private home
// is already registered when the first project opens. The call is what matters, not the stored
// value.
const bool kHome = VelmoraTest::RegisterPrivateHome();

using Box = AutoTracker::BoundingBox;

glm::ivec4 Colour(const GeometryVertex& v) {
  return glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]);
}

// Uses EXPECT, so a mismatch on one axis still reports the other two; the label tells which vector
// failed when a test checks several.
void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Holds one project's tracker and the ordered corners of its volume box. OpenCube must succeed
// before At, BoxOf or m_tracker are used: until then the tracker is null and both corners are
// zero.
class AutoTrackerTest : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be tested here
    // to stop this one too.
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  void TearDown() override {
    // The setting is process-wide and outlives a test. Resetting it here covers a test that leaves
    // early on a failed ASSERT, before its own reset.
    ConfigManager::SetBoolVariable("demoMode", false);
    RoiTest::ProjectFixture::TearDown();
  }
  // A 64-voxel cube (one 64^3 brick) with `frames` time points.
  VoxelProject* OpenCube(int frames = 1, glm::vec3 voxelSize = glm::vec3(1.0f)) {
    const auto folder =
        RoiTest::MakeNativeProject(m_dir.Path(), "cube", 1, glm::ivec3(64), frames, voxelSize);
    VoxelProject* project = Open(folder);
    if (project) {
      project->LoadFrame(0, false);
      m_tracker = project->GetAutoTracker();
      // The two corners may come in either order, so they are sorted per axis; At relies on m_lo
      // being the minimum face and m_hi the maximum.
      const auto [a, b] = project->GetTransformation()->GetBoundingBox();
      m_lo = glm::min(a, b);
      m_hi = glm::max(a, b);
    }
    return project;
  }
  ProjectIO::DBAccessor Db(VoxelProject* project) {
    return project->GetProjectFile().GetDBAccessor();
  }
  // A point at fractions of the volume's box.
  glm::vec3 At(float fx, float fy, float fz) const {
    // On a side from -32 to 32, a fraction of 0.2 gives -32 + 64 * 0.2 = -19.2. Fractions of 0 and
    // 1 land on the faces.
    return m_lo + (m_hi - m_lo) * glm::vec3(fx, fy, fz);
  }
  // Returns a reference into the tracker's own container, so later edits show through it. It must
  // not be used after the box is removed, and an unknown id throws.
  const Box& BoxOf(int id) const { return m_tracker->GetBoundingBoxes().at(id); }
  // Asks the store directly, not the tracker's list, so a test can tell a box that is merely in
  // memory from one that was written.
  bool Stored(VoxelProject* project, int id) {
    std::string value;
    return Db(project).GetValue(("default::autoTracking::boxes::" + std::to_string(id)).c_str(),
                                value);
  }

  std::shared_ptr<AutoTracker> m_tracker;
  glm::vec3 m_lo{0.0f};
  glm::vec3 m_hi{0.0f};
};

// ---- Boxes and their records ----

TEST_F(AutoTrackerTest, FreedIdsAreReusedAndEachBoxHasTwentyHandles) {
  ASSERT_NE(OpenCube(), nullptr);
  ASSERT_TRUE(m_tracker);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.6f, 0.6f, 0.6f)), i);
  // Of 0, 1 and 2 only id 1 is now free, so the next box takes it; with all three in use again,
  // the one after gets 3.
  m_tracker->RemoveBoundingBox(1);
  EXPECT_EQ(m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.6f, 0.6f, 0.6f)), 1);
  EXPECT_EQ(m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.6f, 0.6f, 0.6f)), 3);
  const Box& box = BoxOf(1);
  ASSERT_EQ(box.corners.size(), 8u);
  ASSERT_EQ(box.movers.size(), 12u);
  for (int i = 0; i < 8; ++i) {
    // The bits of a corner's index choose its faces: bit 0 for x, bit 1 for y, bit 2 for z, set
    // meaning maximum. Corner 5 is binary 101: maximum x, minimum y, maximum z.
    const glm::vec3 expected((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                             (i & 4) ? box.max.z : box.min.z);
    ExpectVec(box.corners[i]->m_position, expected, "corner");
  }
  // The table maps each mover to the two corners its edge joins, and the mover sits at their
  // midpoint. Corner numbering and this table must change together.
  for (const auto& [mover, pair] : AutoTrackerEdgeCorners()) {
    ExpectVec(box.movers[mover]->m_position,
              0.5f * (box.corners[pair.first]->m_position + box.corners[pair.second]->m_position),
              "mover");
  }
  // The handles are found in the tracker's scene, visible on the box's frame.
  auto hit = m_tracker->GetHandleScene()->GetNearestObject(box.corners[5]->m_position, 0.0f);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->m_isVisible);
}

TEST_F(AutoTrackerTest, RecordIsDividedByTheVoxelSizeAndReloadsEqual) {
  VoxelProject* project = OpenCube(1, glm::vec3(2.0f, 2.0f, 4.0f));
  ASSERT_NE(project, nullptr);
  // Stored before the box is added, because AddBoundingBox writes the record at once: it is read
  // back below without any Update.
  ASSERT_TRUE(Db(project).Put("voxelSize", glm::vec3(2.0f, 2.0f, 4.0f)));
  // These two guards make sure clamping to the volume cannot alter the box on the low x and high z
  // sides, which would make the expected record wrong.
  ASSERT_LE(m_lo.x, 2.0f);
  ASSERT_GE(m_hi.z, 8.0f);
  // The first point is the larger one on every axis, so this also checks that the corners are
  // sorted into min and max.
  const int id = m_tracker->AddBoundingBox(glm::vec3(4, 6, 8), glm::vec3(2, 2, 4));
  ASSERT_EQ(id, 0);
  ExpectVec(BoxOf(0).min, glm::vec3(2, 2, 4), "min");
  ExpectVec(BoxOf(0).max, glm::vec3(4, 6, 8), "max");

  std::string value;
  ASSERT_TRUE(Db(project).GetValue("default::autoTracking::boxes::0", value));
  // Six 4-byte floats, min then max, followed by a 4-byte frame number: 24 + 4 = 28.
  ASSERT_EQ(value.size(), 28u);
  float f[6];
  int32_t frame = -1;
  std::memcpy(f, value.data(), 24);
  std::memcpy(&frame, value.data() + 24, 4);
  // Division is per axis: min (2, 2, 4) / (2, 2, 4) = (1, 1, 1) and max (4, 6, 8) / (2, 2, 4) =
  // (2, 3, 2).
  const float expected[6] = {1, 1, 1, 2, 3, 2};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(f[i], expected[i]) << i;
  EXPECT_EQ(frame, 0);

  // A separate tracker starts without the box, so what it holds after InjectDB came from the
  // record and not from the first tracker's memory.
  AutoTracker reloaded(m_core.get(), false);
  reloaded.InjectDB(Db(project));
  ASSERT_EQ(reloaded.GetBoundingBoxes().size(), 1u);
  ExpectVec(reloaded.GetBoundingBoxes().at(0).min, glm::vec3(2, 2, 4), "reloaded min");
  ExpectVec(reloaded.GetBoundingBoxes().at(0).max, glm::vec3(4, 6, 8), "reloaded max");
}

TEST_F(AutoTrackerTest, PointsOutsideAreClampedAndThinBoxesWidenOnlyAtAFace) {
  VoxelProject* project = OpenCube();
  ASSERT_NE(project, nullptr);
  const glm::vec3 stack = project->GetStackSize();
  // This is 5% of the stack's diagonal, since sqrt(0.0025) = 0.05. A stack of (3, 4, 12) has
  // diagonal 13 and would give 0.65.
  const float s = std::sqrt(0.0025f * glm::dot(stack, stack));
  ASSERT_GT(s, 0.0f);

  // Beyond the volume on every axis: clamped onto its faces.
  const int outside = m_tracker->AddBoundingBox(m_lo - 50.0f, At(0.5f, 0.5f, 0.5f));
  ExpectVec(BoxOf(outside).min, m_lo, "clamped min");
  ExpectVec(BoxOf(outside).max, At(0.5f, 0.5f, 0.5f), "max");

  // Equal x in the middle: the box keeps its zero thickness.
  const glm::vec3 a = At(0.5f, 0.2f, 0.2f);
  const glm::vec3 b = At(0.5f, 0.6f, 0.6f);
  const int middle = m_tracker->AddBoundingBox(a, b);
  EXPECT_FLOAT_EQ(BoxOf(middle).min.x, a.x);
  EXPECT_FLOAT_EQ(BoxOf(middle).max.x, a.x);

  // Equal x on the maximum face: widened inwards to the minimum edge.
  const int atMax = m_tracker->AddBoundingBox(At(1.0f, 0.2f, 0.2f), At(1.0f, 0.6f, 0.6f));
  EXPECT_NEAR(BoxOf(atMax).max.x, m_hi.x, 1e-4f);
  EXPECT_NEAR(BoxOf(atMax).min.x, m_hi.x - s, 1e-4f);
  // And on the minimum face: widened outwards from it.
  const int atMin = m_tracker->AddBoundingBox(At(0.0f, 0.2f, 0.2f), At(0.0f, 0.6f, 0.6f));
  EXPECT_NEAR(BoxOf(atMin).min.x, m_lo.x, 1e-4f);
  EXPECT_NEAR(BoxOf(atMin).max.x, m_lo.x + s, 1e-4f);
}

TEST_F(AutoTrackerTest, DemoModeAndAnActiveSessionLeaveTheStoreAlone) {
  VoxelProject* project = OpenCube();
  ASSERT_NE(project, nullptr);
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  ASSERT_NE(client, nullptr);
  const int before = client->GetState();
  client->SetState(MultiplayerClient::Connected);
  // Adding a box normally writes it at once. During a session neither that write nor the deferred
  // one, SetBoxToSave followed by Update, may reach the store.
  const int inSession = m_tracker->AddBoundingBox(At(0.3f, 0.3f, 0.3f), At(0.5f, 0.5f, 0.5f));
  EXPECT_FALSE(Stored(project, inSession));
  m_tracker->SetBoxToSave(inSession);
  m_tracker->Update(nullptr);
  EXPECT_FALSE(Stored(project, inSession));
  // The box is marked again below, so the test does not depend on whether the earlier mark
  // survived the blocked update.
  client->SetState(before);
  // Once the session is over, the marked box is written by the next update.
  m_tracker->SetBoxToSave(inSession);
  m_tracker->Update(nullptr);
  EXPECT_TRUE(Stored(project, inSession));

  ConfigManager::SetBoolVariable("demoMode", true);
  const int shown = m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(m_tracker->GetBoundingBoxes().count(shown), 1u);
  EXPECT_FALSE(Stored(project, shown));
  // inSession is the box that has a key in the store, so it is the one whose deletion could be
  // noticed; shown was never written.
  m_tracker->RemoveBoundingBox(inSession);
  EXPECT_TRUE(Stored(project, inSession)) << "removal in demo mode deleted the key";
  m_tracker->RemoveAllBoundingBoxes();
  EXPECT_TRUE(Stored(project, inSession));
  ConfigManager::SetBoolVariable("demoMode", false);
}

// Each stored value and what loading makes of it.
TEST_F(AutoTrackerTest, DamagedRecordsAreSkippedAndTheOthersLoad) {
  // Two time points, so that the record for frame 1 refers to a frame that exists.
  VoxelProject* project = OpenCube(2);
  ASSERT_NE(project, nullptr);
  ProjectIO::DBAccessor db = Db(project);
  // Builds the tracker's own 28-byte layout: min, max, frame. The string is created at full length
  // first because the bytes may contain zeros, which a C string would cut off.
  auto record = [](glm::vec3 lo, glm::vec3 hi, int32_t frame) {
    std::string bytes(28, '\0');
    const float f[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    std::memcpy(bytes.data(), f, 24);
    std::memcpy(bytes.data() + 24, &frame, 4);
    return bytes;
  };
  const std::string good = record(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6), 0);
  struct Case {
    std::string key;
    std::string value;
    bool loads;
  };
  // The id must be a whole, non-negative number that fits an int: 99999999999 exceeds 2147483647,
  // and 3a would pass as 3 if parsing stopped at the first bad character. Values of 20 and 30
  // bytes miss the required 28, and the last key has another prefix.
  const Case cases[] = {
      {"default::autoTracking::boxes::7", record(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6), 1), true},
      {"default::autoTracking::boxes::2", good, true},
      {"default::autoTracking::boxes::x", good, false},
      {"default::autoTracking::boxes::-3", good, false},
      {"default::autoTracking::boxes::3a", good, false},
      {"default::autoTracking::boxes::99999999999", good, false},
      {"default::autoTracking::boxes::4", good.substr(0, 20), false},
      {"default::autoTracking::boxes::5", good + "xx", false},
      {"default::autoTracking::boxes::6", "", false},
      {"other::autoTracking::boxes::8", good, false},
  };
  for (const Case& c : cases) ASSERT_TRUE(db.PutValue(c.key.c_str(), c.value)) << c.key;

  // The sink must exist before InjectDB, since loading is what writes the messages checked below.
  VelmoraTest::RecordingSink log;
  AutoTracker loaded(m_core.get(), false);
  loaded.InjectDB(db);
  EXPECT_EQ(loaded.GetBoundingBoxes().size(), 2u);
  for (const Case& c : cases) {
    if (!c.loads) continue;
    // Takes the text after the last colon, so a key ending in boxes::7 gives 7. Cases that must
    // not load are passed over first, because stoi would throw on x.
    const int id = std::stoi(c.key.substr(c.key.rfind(':') + 1));
    ASSERT_EQ(loaded.GetBoundingBoxes().count(id), 1u) << c.key;
  }
  // The closing quote pins the match to the end of the logged key, so a longer id that merely
  // starts the same way would not satisfy it.
  for (const char* named : {"boxes::x\"", "boxes::-3\"", "boxes::3a\"", "boxes::99999999999\"",
                            "boxes::4\"", "boxes::5\""})
    EXPECT_TRUE(log.Contains(named)) << named << "\n" << log.Text();
  EXPECT_FALSE(log.Contains("boxes::6")) << "an empty value is skipped silently";

  // Box 7 was drawn on frame 1: its handles are hidden on frame 0.
  const Box& seven = loaded.GetBoundingBoxes().at(7);
  EXPECT_EQ(seven.frameId, 1);
  ExpectVec(seven.min, glm::vec3(1, 2, 3), "box 7");
  EXPECT_FALSE(seven.corners[0]->m_isVisible);
  EXPECT_TRUE(loaded.GetBoundingBoxes().at(2).corners[0]->m_isVisible);
}

// ---- Editing ----

TEST_F(AutoTrackerTest, DraggingACornerThroughTheOppositeFaceSwapsTheHeldCorner) {
  ASSERT_NE(OpenCube(), nullptr);
  const glm::vec3 o = At(0.4f, 0.4f, 0.4f);
  const int id = m_tracker->AddBoundingBox(o, o + 1.0f);
  ASSERT_GE(id, 0);
  // The tool's driver grabs corner 7 with the primary hand.
  InteractivePoint& seven = *BoxOf(id).corners[7];
  // The test plays the driver's part: the callback tells the tracker which handle is held, while
  // the flag on the handle has to be set separately.
  seven.m_onGrab(true);
  seven.m_isGrabbedByPrimary = true;
  EXPECT_EQ(m_tracker->GetGrabbedCorner(true), AutoTracker::Grab(id, 7));

  // Corner 7 started at maximum x, y and z of a unit box. Moving its x to -0.5 passes the opposite
  // face at 0, so x now runs from -0.5 to 0 and the dragged point is at minimum x: binary 110,
  // corner 6.
  m_tracker->DragCorner(o + glm::vec3(-0.5f, 1.0f, 1.0f), true);
  const Box& box = BoxOf(id);
  EXPECT_EQ(m_tracker->GetGrabbedCorner(true), AutoTracker::Grab(id, 6));
  EXPECT_EQ(m_tracker->GetGrabbedMover(true), AutoTracker::Grab(-1, -1));
  // Handles keep their index and are not renumbered, so the grab passes from object 7 to object 6.
  // The reference taken earlier still names corner 7.
  EXPECT_FALSE(seven.m_isGrabbedByPrimary);
  EXPECT_TRUE(box.corners[6]->m_isGrabbedByPrimary);
  ExpectVec(box.min, o + glm::vec3(-0.5f, 0.0f, 0.0f), "normalised min");
  ExpectVec(box.max, o + glm::vec3(0.0f, 1.0f, 1.0f), "normalised max");
  ExpectVec(box.corners[6]->m_position, o + glm::vec3(-0.5f, 1.0f, 1.0f), "held corner");
  // The secondary hand holds nothing: its drags change nothing.
  m_tracker->DragCorner(o, false);
  m_tracker->DragMover(o, false);
  ExpectVec(BoxOf(id).min, o + glm::vec3(-0.5f, 0.0f, 0.0f), "untouched");
  // An index outside the tables is an error, not a read past the handles.
  m_tracker->SetGrabbedCorner(id, 8, true);
  // SetGrabbedCorner accepts the index 8 as given; the range is enforced when the drag looks the
  // corner up. Valid corners are 0 to 7.
  EXPECT_THROW(m_tracker->DragCorner(o, true), std::out_of_range);
}

TEST_F(AutoTrackerTest, MoversStopAtTheVolumesEdgeAndKeepTheSize) {
  ASSERT_NE(OpenCube(), nullptr);
  const glm::vec3 size(4.0f, 5.0f, 6.0f);
  const int id = m_tracker->AddBoundingBox(At(0.3f, 0.3f, 0.3f), At(0.3f, 0.3f, 0.3f) + size);
  // Mover 0 runs along x on the minimum y and z faces.
  BoxOf(id).movers[0]->m_onGrab(true);
  EXPECT_EQ(m_tracker->GetGrabbedMover(true), AutoTracker::Grab(id, 0));
  // The target lies beyond all three maximum faces. The box has to be shifted as a whole: clamping
  // its two corners separately would squash it flat against the faces.
  m_tracker->DragMover(m_hi + 100.0f, true);
  ExpectVec(BoxOf(id).max, m_hi, "stopped at the maximum faces");
  ExpectVec(BoxOf(id).max - BoxOf(id).min, size, "size kept");
  m_tracker->DragMover(m_lo - 100.0f, true);
  ExpectVec(BoxOf(id).min, m_lo, "stopped at the minimum faces");
  ExpectVec(BoxOf(id).max - BoxOf(id).min, size, "size kept");
  BoxOf(id).movers[0]->m_onRelease(true);
  EXPECT_EQ(m_tracker->GetGrabbedMover(true), AutoTracker::Grab(-1, -1));
}

TEST_F(AutoTrackerTest, AMoverOfABoxWiderThanTheVolumeEndsOnTheLowerEnd) {
  ASSERT_NE(OpenCube(), nullptr);
  const int id = m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.6f, 0.6f, 0.6f));
  // Wider than the volume on x (as an edit of the stored record could make it).
  auto& box = const_cast<Box&>(BoxOf(id));
  // Writing the fields directly bypasses the clamping done when a box is added, and leaves the
  // handles where they were.
  box.min.x = m_lo.x - 10.0f;
  box.max.x = m_hi.x + 10.0f;
  // Recomputes the handles from min and max. It has to come before the drag, whose target is built
  // from mover 0's position.
  m_tracker->PlaceHandles(box);
  box.movers[0]->m_onGrab(false);
  m_tracker->DragMover(box.movers[0]->m_position + glm::vec3(3.0f, 0.0f, 0.0f), false);
  // The box is 20 wider than the volume and cannot respect both faces, so the lower limit wins and
  // the excess hangs over the upper one.
  EXPECT_NEAR(BoxOf(id).min.x, m_lo.x, 1e-4f);
}

TEST_F(AutoTrackerTest, ChangingTheFrameSwitchesOnlyTheBoxesOfBothFrames) {
  VoxelProject* project = OpenCube(6);
  ASSERT_NE(project, nullptr);
  int ids[3];
  for (int i = 0; i < 3; ++i) {
    // A box belongs to the frame loaded when it is added, so the three boxes get frames 3, 4 and
    // 5.
    project->LoadFrame(3 + i, false);
    ids[i] = m_tracker->AddBoundingBox(At(0.1f, 0.1f, 0.1f), At(0.5f, 0.5f, 0.5f));
  }
  project->LoadFrame(3, false);
  // Visibility follows the frame only when Update runs. This call makes 3 the last frame the
  // tracker has seen, so the next change is exactly 3 to 4.
  m_tracker->Update(nullptr);
  EXPECT_TRUE(BoxOf(ids[0]).corners[0]->m_isVisible);
  // A box of frame 5 whose handles someone showed is not touched by 3 -> 4.
  m_tracker->GetHandleScene()->SetGroupVisibility(std::to_string(ids[2]), true);
  project->LoadFrame(4, false);
  m_tracker->Update(nullptr);
  EXPECT_FALSE(BoxOf(ids[0]).corners[0]->m_isVisible);
  EXPECT_FALSE(BoxOf(ids[0]).movers[11]->m_isVisible);
  EXPECT_TRUE(BoxOf(ids[1]).corners[0]->m_isVisible);
  // Still visible although frame 5 is not loaded: Update touches the boxes of the frame left and
  // the frame entered, and does not re-evaluate the others.
  EXPECT_TRUE(BoxOf(ids[2]).corners[0]->m_isVisible);
}

TEST_F(AutoTrackerTest, DrawsOnlyWhenRequestedWithTheHeldHandlesMarked) {
  VoxelProject* project = OpenCube(2);
  ASSERT_NE(project, nullptr);
  const int current = m_tracker->AddBoundingBox(At(0.1f, 0.1f, 0.1f), At(0.5f, 0.5f, 0.5f));
  project->LoadFrame(1, false);
  m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.6f, 0.6f, 0.6f));
  project->LoadFrame(0, false);

  GeometryRenderer renderer;
  m_tracker->Update(&renderer);
  EXPECT_TRUE(renderer.GetVertices().empty()) << "drawn without a request";

  BoxOf(current).corners[2]->m_onGrab(true);
  BoxOf(current).movers[5]->m_onGrab(false);
  // Both hands hold a handle but only the primary one is gripping, which gives the two held
  // handles different colours below.
  m_tracker->SetGripping(true, false);
  m_tracker->RequestDraw(true);
  m_tracker->Update(&renderer);
  const auto& spheres = renderer.GetSphereIndices();
  // Eight corners followed by twelve movers, all from the box of the loaded frame; the other box
  // adds no spheres. Mover 5 is therefore entry 8 + 5 = 13.
  ASSERT_EQ(spheres.size(), 20u);
  const auto& vertices = renderer.GetVertices();
  int held = 0;
  for (size_t i = 0; i < spheres.size(); ++i) {
    const GeometryVertex& v = vertices[spheres[i]];
    if (i == 2) {
      EXPECT_NEAR(v.size, 0.0075f, 1e-6f);
      EXPECT_EQ(Colour(v), glm::ivec4(25, 235, 15, 255));
      ++held;
    } else if (i == 8 + 5) {
      EXPECT_NEAR(v.size, 0.0075f, 1e-6f);
      EXPECT_EQ(Colour(v), glm::ivec4(160, 10, 10, 255));
      ++held;
    } else {
      EXPECT_NEAR(v.size, 0.005f, 1e-6f) << i;
      EXPECT_EQ(Colour(v), glm::ivec4(158, 43, 17, 255)) << i;
    }
  }
  // Makes sure both special branches were reached, so the loop cannot pass on plain handles alone.
  EXPECT_EQ(held, 2);
  // Both outlines are drawn: opaque for this frame, translucent for the other.
  bool opaque = false;
  bool translucent = false;
  for (const GeometryVertex& v : vertices) {
    // The two outlines share one colour and differ only in alpha, 255 against 50.
    if (Colour(v) == glm::ivec4(10, 160, 10, 255)) opaque = true;
    if (Colour(v) == glm::ivec4(10, 160, 10, 50)) translucent = true;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(translucent);
  // The request is consumed.
  const size_t count = vertices.size();
  m_tracker->Update(&renderer);
  // The renderer is not cleared between updates, so an unchanged count means the second Update
  // added nothing.
  EXPECT_EQ(renderer.GetVertices().size(), count);
}

TEST_F(AutoTrackerTest, TheTrackingRunNumbersBoxesByIdAndSkipsFlatOnes) {
  ASSERT_NE(OpenCube(), nullptr);
  for (int i = 0; i < 5; ++i) m_tracker->AddBoundingBox(At(0.2f, 0.2f, 0.2f), At(0.6f, 0.6f, 0.6f));
  // Leaves ids 0 and 4, a gap that separates numbering by id from numbering by position.
  for (int id : {1, 2, 3}) m_tracker->RemoveBoundingBox(id);
  // Cleared first, so that finding both flags set afterwards is the work of Track.
  m_tracker->SetMenuRefreshFlags({false, false});
  testing::internal::CaptureStdout();
  m_tracker->Track();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The Auto Tracker is now working to track the bounding boxes."),
            std::string::npos);
  // The first number is the id plus one and the second the count of boxes, so ids 0 and 4 print as
  // 1/2 and 5/2; the first may exceed the second.
  EXPECT_NE(out.find("\nStarting tracking of box 1/2"), std::string::npos) << out;
  EXPECT_NE(out.find("\nStarting tracking of box 5/2"), std::string::npos) << out;
  EXPECT_EQ(m_tracker->GetMenuRefreshFlags(), std::make_pair(true, true));
  EXPECT_TRUE(BoxOf(4).corners[0]->m_isVisible) << "handles shown again after the run";

  // A flat box (equal x in the middle) is skipped, and the run goes on.
  const int flat = m_tracker->AddBoundingBox(At(0.5f, 0.2f, 0.2f), At(0.5f, 0.6f, 0.6f));
  // The lowest free id is 1, so this box is reported as 2/3. Its equal x lies mid-volume, where a
  // thin box is not widened, so it really stays flat.
  ASSERT_EQ(flat, 1);
  testing::internal::CaptureStdout();
  m_tracker->Track();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nStarting tracking of box 1/3"), std::string::npos) << out;
  EXPECT_NE(out.find("\nSkipping tracking of box 2/3 because one or more if its dimensions are "
                     "zero."),
            std::string::npos)
      << out;
  // Box 4 comes after the flat one, so its message proves that the skip did not end the run.
  EXPECT_NE(out.find("\nStarting tracking of box 5/3"), std::string::npos) << out;
}

}  // namespace

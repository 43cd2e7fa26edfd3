// Patch grids: the layout, resampling with moved anchors carried over, the
// border splines and the inside's mean value coordinates on flat grids, the
// weights themselves over random quadrilaterals, and placing, snapping and
// dragging on a 20,000-triangle sphere under a rotated, scaled mesh matrix
// in a moved project (GL core with the real mesh set).
#include <cfloat>
#include <cmath>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "LandmarkSphere.h"
#include "LandmarkTestSupport.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"

namespace {

using namespace LandmarkTest;
using GridPoint = LandmarkManager::GridPoint;

// Makes a patch that belongs to no manager. It needs a target mesh because SetGridExtraPoints lays
// out a grid just for patches that have one. The grid is still empty on return, and the caller
// builds it by calling SetGridExtraPoints.
Manager::PatchLandmarkPtr GridMeshedPatch(int extraX, int extraY) {
  auto patch = std::make_shared<Patch>("P", glm::ivec3(1));
  patch->extraPointsX = extraX;
  patch->extraPointsY = extraY;
  patch->targetMesh = std::make_shared<SurfaceMesh>("unloaded");  // no geometry: no snapping
  return patch;
}

// The flag is a pointer to member, so one helper serves isAnchor and isLocked. Indices run row by
// row, y times the column count plus x, and come back in rising order.
std::vector<int> GridWhere(const Patch& patch, bool GridPoint::*flag) {
  std::vector<int> indices;
  for (size_t i = 0; i < patch.grid.size(); ++i)
    if (patch.grid[i].*flag) indices.push_back(static_cast<int>(i));
  return indices;
}

// A flat grid, every point at (x + 1, y + 1, 0) (no point at the origin,
// which would count as not set).
void GridFlat(Patch& patch) {
  // Both positions are set alike, so a test can change one point and see what the manager carries
  // over or rebuilds from it.
  for (int y = 0; y < patch.TotalY(); ++y)
    for (int x = 0; x < patch.TotalX(); ++x)
      patch.grid[patch.XY(x, y)].interpPos = patch.grid[patch.XY(x, y)].snapPos =
          glm::vec3(x + 1, y + 1, 0);
}

// Each side has five anchors with the extra points spread between them. Two extra points give 4 *
// 2 + 5 = 13 columns with an anchor at every third: 0, 3, 6, 9 and 12.
TEST(LandmarkPatchLayout, AnchorsOnTheBorderAndLockedCorners) {
  Manager manager(nullptr, false);
  struct Case {
    int extraX, extraY;
    std::vector<int> firstRowAnchors;     // columns
    std::vector<int> firstColumnAnchors;  // rows
  };
  const Case cases[] = {{0, 0, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
                        {1, 0, {0, 2, 4, 6, 8}, {0, 1, 2, 3, 4}},
                        {2, 1, {0, 3, 6, 9, 12}, {0, 2, 4, 6, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.extraX) + " x " + std::to_string(c.extraY));
    auto patch = GridMeshedPatch(c.extraX, c.extraY);
    // The result is true when an existing grid was resized, so laying out the first one returns
    // false, as do unchanged counts.
    EXPECT_FALSE(manager.SetGridExtraPoints(patch, c.extraX, c.extraY)) << "a new grid";
    const int columns = 4 * c.extraX + 5, rows = 4 * c.extraY + 5;
    ASSERT_EQ(patch->grid.size(), static_cast<size_t>(columns * rows));
    // Four sides of five anchors make 20, and the four corners are each shared by two sides, which
    // leaves 16.
    EXPECT_EQ(GridWhere(*patch, &GridPoint::isAnchor).size(), 16u);
    EXPECT_EQ(GridWhere(*patch, &GridPoint::isLocked),
              (std::vector<int>{0, columns - 1, (rows - 1) * columns, rows * columns - 1}));
    for (int last : {0, rows - 1}) {
      std::vector<int> anchors;
      for (int x = 0; x < columns; ++x)
        if (patch->grid[patch->XY(x, last)].isAnchor) anchors.push_back(x);
      EXPECT_EQ(anchors, c.firstRowAnchors);
    }
    for (int last : {0, columns - 1}) {
      std::vector<int> anchors;
      for (int y = 0; y < rows; ++y)
        if (patch->grid[patch->XY(last, y)].isAnchor) anchors.push_back(y);
      EXPECT_EQ(anchors, c.firstColumnAnchors);
    }
  }
  // Without a mesh only the counts are kept; negative counts are refused.
  auto bare = std::make_shared<Patch>("Q", glm::ivec3(1));
  // False here as well, since there is no grid to resize, yet the counts are kept for later. The
  // refused call below must leave that 2 in place.
  EXPECT_FALSE(manager.SetGridExtraPoints(bare, 2, 3));
  EXPECT_EQ(std::make_pair(bare->extraPointsX, bare->extraPointsY), std::make_pair(2, 3));
  EXPECT_TRUE(bare->grid.empty());
  EXPECT_FALSE(manager.SetGridExtraPoints(bare, -1, 0));
  EXPECT_EQ(bare->extraPointsX, 2);
}

TEST(LandmarkPatchLayout, ResizeCarriesMovedAnchorsAlongTheBorder) {
  Manager manager(nullptr, false);
  auto patch = GridMeshedPatch(0, 0);
  manager.SetGridExtraPoints(patch, 0, 0);
  GridFlat(*patch);
  // This refers into the grid's vector, so it is used only before the resize, which may replace
  // the points.
  GridPoint& moved = patch->grid[patch->XY(2, 0)];
  moved.isLocked = true;
  moved.interpPos = moved.snapPos = glm::vec3(3, 0.5f, 0.25f);
  // A copy, so that the call with unchanged counts can be compared point by point with the state
  // before it.
  const auto before = patch->grid;
  EXPECT_FALSE(manager.SetGridExtraPoints(patch, 0, 0)) << "unchanged counts";
  EXPECT_EQ(patch->grid.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(patch->grid[i].interpPos, before[i].interpPos);

  // Going from 5 to 9 columns doubles the anchor spacing, so the anchor at column 2 moves to
  // column 4 with its position and its lock. The corners go from column 4 to column 8.
  EXPECT_TRUE(manager.SetGridExtraPoints(patch, 1, 0));
  ASSERT_EQ(patch->grid.size(), 45u);
  // Four corners, 0, 8, 36 and 44, and the moved anchor at 4. Anchors that were never moved stay
  // unlocked and are free to follow the border.
  EXPECT_EQ(GridWhere(*patch, &GridPoint::isLocked), (std::vector<int>{0, 4, 8, 36, 44}));
  EXPECT_EQ(patch->grid[4].interpPos, glm::vec3(3, 0.5f, 0.25f)) << "the moved anchor, unmoved";
  EXPECT_EQ(patch->grid[0].interpPos, glm::vec3(1, 1, 0));
  EXPECT_EQ(patch->grid[44].interpPos, glm::vec3(5, 5, 0)) << "corner to corner";
  EXPECT_EQ(patch->grid[8].interpPos, glm::vec3(5, 1, 0));
  // And back: the anchor at column 4 of 9 goes to column 2 of 5.
  EXPECT_TRUE(manager.SetGridExtraPoints(patch, 0, 0));
  EXPECT_EQ(GridWhere(*patch, &GridPoint::isLocked), (std::vector<int>{0, 2, 4, 20, 24}));
  EXPECT_EQ(patch->grid[2].interpPos, glm::vec3(3, 0.5f, 0.25f));
}

TEST(LandmarkPatchLayout, StraightBordersGiveEvenPointsAndAFlatInside) {
  Manager manager(nullptr, false);
  for (int extra : {0, 2}) {
    SCOPED_TRACE(extra);
    auto patch = GridMeshedPatch(extra, extra);
    manager.SetGridExtraPoints(patch, extra, extra);
    // 5 for no extra points and 13 for two. The steps differ, 2 across and 3 up, so mixing up the
    // axes would show.
    const int n = patch->TotalX();
    // Only the corners are set; everything else is rebuilt from them.
    for (int i : {0, n - 1, n * (n - 1), n * n - 1})
      patch->grid[i].interpPos = glm::vec3(i % n + 1, i / n + 1, 0) * glm::vec3(2, 3, 1);
    // The position is ignored because no anchor is active; the call is used for the interpolation
    // that follows a move.
    manager.MoveAnchorPoint(patch, glm::vec3(100));  // no active anchor: only re-interpolates
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const GridPoint& g = patch->grid[patch->XY(x, y)];
        EXPECT_NEAR(glm::distance(g.interpPos, glm::vec3(2 * (x + 1), 3 * (y + 1), 0)), 0, 1e-4f)
            << x << ", " << y;
        // Points that are not locked get their snapPos from interpPos. The test set just the
        // interpPos of the locked corners, so their snapPos stays at zero.
        EXPECT_EQ(g.snapPos, g.isLocked ? glm::vec3(0) : g.interpPos) << "no mesh: not snapped";
      }
  }
}

TEST(LandmarkPatchLayout, ABorderBendsThroughAMovedAnchorAndTheInsideFollows) {
  Manager manager(nullptr, false);
  auto patch = GridMeshedPatch(1, 1);
  manager.SetGridExtraPoints(patch, 1, 1);
  GridFlat(*patch);
  manager.RecalculateGrid(patch);
  const auto flat = patch->grid;
  // MoveAnchorPoint acts on whichever point activeAnchor names, so it has to be set first. Index 4
  // of 9 is the middle of the first row, at (5, 1, 0) before the move.
  patch->activeAnchor = patch->XY(4, 0);
  manager.MoveAnchorPoint(patch, glm::vec3(5, -1, 0));  // 2 below the first row
  // Moving an anchor locks it, so later interpolation passes through it and does not move it back.
  EXPECT_TRUE(patch->grid[patch->XY(4, 0)].isLocked);
  EXPECT_EQ(patch->grid[patch->XY(4, 0)].interpPos, glm::vec3(5, -1, 0));
  // The anchor itself shifts by exactly 2, from y = 1 to y = -1, so the first comparison starts
  // from 2. The last row is left out of the loop because its shift is zero.
  float previous = 2.0f;
  for (int y = 0; y < 8; ++y) {
    // The middle column bends less and less away from the moved anchor.
    const float shift =
        flat[patch->XY(4, y)].interpPos.y - patch->grid[patch->XY(4, y)].interpPos.y;
    EXPECT_GT(shift, 0.0f) << y;
    EXPECT_LT(shift, previous + 1e-6f) << y;
    previous = shift;
  }
  // Columns 2 and 6 are anchors too, but not locked, so they bend with the row and do not hold it
  // at y = 1.
  for (int x : {1, 2, 3, 5, 6, 7})
    EXPECT_LT(patch->grid[patch->XY(x, 0)].interpPos.y, 1.0f) << "the row bows towards it";
  EXPECT_NEAR(patch->grid[patch->XY(4, 8)].interpPos.y, 9.0f, 1e-5f) << "the far row stays";
}

// Mean value weights divide by the distance to each corner and use the tangent of half the angle
// between neighbours. At a corner the distance is zero, and on an edge the angle is 180 degrees,
// so both are checked apart from the inside points.
TEST(LandmarkMeanValue, CornersEdgesAndLinearPrecision) {
  const glm::vec2 c[4] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    glm::vec4 want(0.0f);
    want[i] = 1.0f;
    EXPECT_EQ(MeanValueCoordinates(c[0], c[1], c[2], c[3], c[i]), want) << i;
    // The index wraps, so the fourth edge runs from corner 3 back to corner 0. For corner 0 the
    // middle is (1, 0) and the weights are 0.5, 0.5, 0 and 0.
    const glm::vec2 mid = 0.5f * (c[i] + c[(i + 1) % 4]);
    glm::vec4 half(0.0f);
    half[i] = half[(i + 1) % 4] = 0.5f;
    const glm::vec4 got = MeanValueCoordinates(c[0], c[1], c[2], c[3], mid);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], half[k], 1e-6f) << i << " " << k;
  }
  // A fixed seed repeats the same sequence on every run, so a failing n can be looked at again.
  std::mt19937 random(85);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double worst = 0.0;
  for (int n = 0; n < 1000; ++n) {
    // Corners on an ellipse at sorted random angles: a convex quadrilateral.
    float angles[4];
    for (float& a : angles) a = unit(random) * 6.2831853f;
    // Sorting puts the corners in order around the ellipse. Unsorted angles could join them into a
    // shape that crosses itself.
    std::sort(std::begin(angles), std::end(angles));
    const glm::vec2 centre(unit(random) * 4 - 2, unit(random) * 4 - 2);
    const glm::vec2 axes(0.2f + unit(random), 0.2f + unit(random));
    glm::vec2 q[4];
    for (int i = 0; i < 4; ++i)
      q[i] = centre + axes * glm::vec2(std::cos(angles[i]), std::sin(angles[i]));
    // An interior point: a convex combination with every weight above zero.
    float w[4], sum = 0;
    for (float& v : w) sum += (v = 0.05f + unit(random));
    glm::vec2 p(0.0f);
    for (int i = 0; i < 4; ++i) p += (w[i] / sum) * q[i];
    // The result is not compared with w: four corners in a plane allow more than one set of
    // weights for the same point. What must hold is that they add up to 1, are not negative and
    // give the point back.
    const glm::vec4 got = MeanValueCoordinates(q[0], q[1], q[2], q[3], p);
    ASSERT_NEAR(got[0] + got[1] + got[2] + got[3], 1.0f, 1e-5f) << n;
    glm::vec2 back(0.0f);
    for (int i = 0; i < 4; ++i) {
      EXPECT_GE(got[i], 0.0f) << n;
      back += got[i] * q[i];
    }
    worst = std::max(worst, static_cast<double>(glm::distance(back, p)));
  }
  EXPECT_LT(worst, 1e-5);
}

// ---------------------------------------------------------------- on a mesh

class LandmarkPatchOnSphere : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one has to stop by itself
    // before it uses the project.
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    // A project opened from its folder: its own manager, store and mesh set.
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "p", 1, glm::ivec3(16)));
    // Borrowed from the project, which owns the manager. The accessor below reaches the same
    // store, so a test can open a second manager on it.
    m_manager = m_project->GetLandmarkManager().get();
    m_db = m_project->GetProjectFile().GetDBAccessor();
    // Set before the sphere's world matrix is read, so the centre and radius measured below fit
    // the project as the tests use it.
    m_project->GetTransformation()->SetTransform(
        glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 1.1f, -0.4f)) *
        glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 1, 0)) *
        glm::scale(glm::mat4(1.0f), glm::vec3(0.002f)));
    m_sphere = MakeSphere("sphere");
    // 20,000 triangles with three indices each.
    ASSERT_EQ(m_sphere->GetIndexCount(), 60000);
    m_sphere->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 1.2f, -0.3f)) *
                           glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(0.05f)));
    m_project->GetMeshSetPtr()->AddMesh(m_sphere);
    const glm::mat4 world = m_project->GetMeshSetPtr()->GetMeshWorldMatrix(*m_sphere);
    m_centre = glm::vec3(world * glm::vec4(0, 0, 0, 1));
    // The last component is 0, so the matrix's translation drops out and the length is the scale
    // along x. That is the radius because the sphere has radius 1 and is scaled evenly.
    m_radius = glm::length(glm::vec3(world * glm::vec4(1, 0, 0, 0)));
    m_pose = glm::rotate(glm::mat4(1.0f), 0.5f, glm::normalize(glm::vec3(1, 1, 0)));
    // 0.2 from the centre along the pose's z axis, which is outside the sphere of radius 0.05 and
    // 0.15 away from its surface.
    m_position = m_centre + 0.2f * glm::vec3(m_pose[2]);
  }
  void TearDown() override { RoiTest::ProjectFixture::TearDown(); }
  // Grid positions are in the project's object space, while the sphere's centre and radius are in
  // world space. Tests bring points over with this before they compare them.
  glm::vec3 World(const glm::vec3& p) const {
    return glm::vec3(m_project->GetTransformation()->GetCorrectedTransform() * glm::vec4(p, 1));
  }
  // Flat triangles lie slightly inside the true sphere, so callers compare this with a small
  // tolerance and not with zero.
  float OffSphere(const glm::vec3& p) const {
    return std::fabs(glm::distance(World(p), m_centre) - m_radius);
  }
  VoxelProject* m_project = nullptr;
  Manager* m_manager = nullptr;
  ProjectIO::DBAccessor m_db;
  std::shared_ptr<SurfaceMesh> m_sphere;
  glm::vec3 m_centre{0.0f};
  float m_radius = 0.0f;
  glm::mat4 m_pose{1.0f};
  glm::vec3 m_position{0.0f};
};

TEST_F(LandmarkPatchOnSphere, PlacedGridLiesOnTheSphereSpacedInThePosePlane) {
  ASSERT_NEAR(m_radius, 0.05f, 1e-6f);
  m_manager->CreatePatch("P", glm::ivec3(1));
  const auto patch = m_manager->GetPatchLandmarks()[0];
  m_manager->PlacePatch(patch, m_position, m_pose);
  EXPECT_EQ(patch->targetMesh, m_sphere);
  EXPECT_EQ(patch->targetMeshName, "sphere");
  ASSERT_EQ(patch->grid.size(), 25u);
  // The pose's x and y axes span the plane the grid is laid out in. Columns run from -0.02 to 0.02
  // around the position, 0.01 apart, and so do rows. Depth is not compared, because the points
  // follow the sphere's curve.
  const glm::vec3 across(m_pose[0]), up(m_pose[1]);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const GridPoint& g = patch->grid[patch->XY(x, y)];
      EXPECT_LT(OffSphere(g.snapPos), 1e-4f) << x << ", " << y;
      const glm::vec3 offset = World(g.snapPos) - m_position;
      EXPECT_NEAR(glm::dot(offset, across), (x - 2) * 0.01f, 1e-5f) << x << ", " << y;
      EXPECT_NEAR(glm::dot(offset, up), (y - 2) * 0.01f, 1e-5f) << x << ", " << y;
      EXPECT_EQ(g.interpPos, g.snapPos);
    }
  // Stored at once, and the missed placement changes nothing.
  Manager store(nullptr, false);
  store.InjectDB(m_db);
  EXPECT_EQ(store.GetPatchLandmarks()[0]->grid.size(), 25u);
  const auto grid = patch->grid;
  // One unit sideways is twenty times the radius, so the rays miss. Index 12 is the middle of the
  // 5 by 5 grid.
  m_manager->PlacePatch(patch, m_position + glm::vec3(m_pose[0]), m_pose);
  EXPECT_EQ(patch->grid[12].snapPos, grid[12].snapPos) << "a ray past the mesh places nothing";
}

TEST_F(LandmarkPatchOnSphere, DraggingABorderAnchorBendsTheGridAndKeepsItOnTheSphere) {
  m_manager->CreatePatch("P", glm::ivec3(1));
  const auto patch = m_manager->GetPatchLandmarks()[0];
  m_manager->PlacePatch(patch, m_position, m_pose);
  m_manager->RecalculateGrid(patch);
  for (const GridPoint& g : patch->grid) EXPECT_LT(OffSphere(g.snapPos), 1e-4f);
  // Taken after RecalculateGrid, so the shifts measured below come from the drag alone and not
  // from the first interpolation.
  const auto before = patch->grid;
  // The middle anchor of the first row, pulled 0.01 further out along the
  // pose's -y and put back on the sphere.
  const glm::vec3 up(m_pose[1]);
  const int anchor = patch->XY(2, 0);
  const glm::vec3 pulled = World(before[anchor].snapPos) - 0.01f * up;
  // Scales the direction from the centre to the radius, which puts the pulled point back on the
  // sphere. MoveAnchorPoint takes object space, hence the conversion on the next line.
  const glm::vec3 target = m_centre + m_radius * glm::normalize(pulled - m_centre);
  const glm::vec3 local = m_project->GetTransformation()->TransformPositionToObjectSpace(target);
  patch->activeAnchor = anchor;
  m_manager->MoveAnchorPoint(patch, local);
  EXPECT_TRUE(patch->grid[anchor].isLocked);
  EXPECT_EQ(patch->grid[anchor].interpPos, local);
  for (size_t i = 0; i < patch->grid.size(); ++i)
    EXPECT_LT(OffSphere(patch->grid[i].snapPos), 1e-4f) << i;
  // Measures along minus up, the way the anchor is pulled, so an outward shift is positive.
  const auto along = [&](const std::vector<GridPoint>& grid, int x, int y) {
    return glm::dot(World(grid[patch->XY(x, y)].snapPos), -up);
  };
  const float anchorShift = along(patch->grid, 2, 0) - along(before, 2, 0);
  // Less than the 0.01 it was pulled, because going back to the sphere shortens the move: from
  // 0.02 out, the anchor ends at about 0.0274, a shift of roughly 0.0074.
  EXPECT_GT(anchorShift, 0.005f);
  for (int x : {1, 3}) EXPECT_GT(along(patch->grid, x, 0) - along(before, x, 0), 0.001f) << x;
  float previous = anchorShift;
  // The inner rows must shift less the further they are from the anchor. Row 4 is the far border,
  // which stays, so it is checked on its own.
  for (int y = 1; y < 4; ++y) {
    const float shift = along(patch->grid, 2, y) - along(before, 2, y);
    EXPECT_GT(shift, 1e-4f) << "inner row " << y << " bends";
    EXPECT_LT(shift, previous) << y;
    previous = shift;
  }
  EXPECT_NEAR(along(patch->grid, 2, 4), along(before, 2, 4), 1e-4f) << "the last row stays";
}

}  // namespace

namespace {

TEST(LandmarkPatchRays, FirstHitsAgreeWithTheCountingCastAndRespectTheirBound) {
  const auto sphere = LandmarkTest::MakeSphere("s", 40, 41);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    const glm::vec3 origin(2 * unit(random), 2 * unit(random), 2 * unit(random));
    // Mostly towards the ball, some past it, inside ones outwards.
    const glm::vec3 direction =
        glm::vec3(1.2f * unit(random), 1.2f * unit(random), 1.2f * unit(random)) - origin;
    const float t = sphere->IntersectRay(origin, direction);
    // Exact equality: both casts have to settle on the same first hit, not just on a close one.
    EXPECT_EQ(t, sphere->RayDistance(origin, direction)) << i;
    if (t == FLT_MAX) {
      // FLT_MAX stands for no hit. The bound of 1e30 is smaller than that, so a miss that returned
      // its bound would be noticed.
      EXPECT_EQ(sphere->IntersectRayBelow(origin, direction, 1e30), FLT_MAX);
      continue;
    }
    ++hits;
    // The hit is found in double precision: bounds a little either side of it.
    EXPECT_EQ(sphere->IntersectRayBelow(origin, direction, t * 1.0001), t);
    // With the bound just short of the hit the answer is a miss, not the bound itself and not a
    // hit beyond it.
    EXPECT_EQ(sphere->IntersectRayBelow(origin, direction, t * 0.9999), FLT_MAX) << "below only";
  }
  // Guards the loop itself: if few of the 300 rays met the sphere, the checks on hits and bounds
  // would prove little.
  EXPECT_GT(hits, 150);
  // From the centre the first hit is the radius along a unit direction.
  EXPECT_NEAR(sphere->IntersectRay(glm::vec3(0), glm::vec3(0, 0, 1)), 1.0f, 1e-3f);
  // A zero direction counts as a miss, and so does a mesh without triangles, so callers can test
  // for FLT_MAX alone.
  EXPECT_EQ(sphere->IntersectRay(glm::vec3(0), glm::vec3(0)), FLT_MAX) << "no direction";
  EXPECT_EQ(SurfaceMesh("empty").IntersectRay(glm::vec3(0), glm::vec3(1, 0, 0)), FLT_MAX);
}

}  // namespace

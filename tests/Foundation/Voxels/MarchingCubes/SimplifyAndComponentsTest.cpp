// Quadric simplification of welded surfaces, and connected components.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <glm/geometric.hpp>

#include "Foundation/Voxels/MarchingCubes/QuadricSimplifier.h"
#include "MeshingTestHelpers.h"
#include "support/TestSupport.h"

namespace {

using MeshingTest::MakeVolume;

// Reduces a surface in place to about a third of its triangles, calling the simplifier directly
// instead of through the merge.
void Simplify(MarchingCubesResult& r) {
  MarchingCubes::QuadricSimplifier s(r.m_vertices.data(), r.m_triangles.get(), r.m_triangleCount,
                                     r.m_vertexCount);
  // The target is a whole number of triangles, rounded down.
  s.SimplifyMesh(static_cast<int32_t>(r.m_triangleCount) / 3, 7.0);
  // The counts are known only after the run, and the export writes into arrays the caller has
  // sized, so the order is simplify, read counts, allocate, export.
  r.m_vertexCount = s.VertexCount();
  r.m_vertices.resize(r.m_vertexCount);
  r.m_triangleCount = s.TriangleCount();
  // This frees the array the simplifier was built from, before the export; the order relies on the
  // simplifier no longer reading its input by then.
  r.m_triangles.reset(new uint32_t[3 * r.m_triangleCount]);
  s.ExportGeometry(r.m_vertices.data(), r.m_triangles.get());
}

TEST(QuadricSimplification, ClosedBallKeepsItsShapeAtAThird) {
  // With radius 27 the ball ends more than two voxels inside the 62-voxel volume on every side, so
  // its surface has no open rim.
  const glm::vec3 centre(30.2f, 29.7f, 30.4f);
  const Raster volume = MakeVolume(Raster::R8, {62, 62, 62}, [&](int x, int y, int z) {
    return glm::length(glm::vec3(x, y, z) - centre) <= 27.0f ? 1 : 0;
  });
  PartialSurfaceStore store;
  MeshingTest::ExtractInBricks(volume, glm::ivec3(2), 4, store);
  // Both merges read the same store, so the two surfaces differ by the simplification alone.
  const auto original = MarchingCubes::MergePartialSurfaces(store, 1, false);
  const auto simplified = MarchingCubes::MergeAndSimplifyPartialSurfaces(store, 1, false);
  const uint64_t t = original->m_triangleCount;
  // The range pins the size of the input, so that the ratios below are checked on a mesh with
  // enough triangles to collapse.
  ASSERT_GT(t, 18000u);
  ASSERT_LT(t, 30000u);
  EXPECT_LE(simplified->m_triangleCount, t / 3);
  // The lower bound catches a run that goes on far past its target.
  EXPECT_GT(simplified->m_triangleCount, t / 10);
  EXPECT_TRUE(MeshingTest::IsClosed(*simplified));
  // No folded triangle: every face still looks away from the centre.
  const uint32_t* tri = simplified->m_triangles.get();
  for (uint64_t j = 0; j < simplified->m_triangleCount; ++j) {
    const glm::vec3 p0 = simplified->m_vertices[tri[3 * j]].position;
    const glm::vec3 p1 = simplified->m_vertices[tri[3 * j + 1]].position;
    const glm::vec3 p2 = simplified->m_vertices[tri[3 * j + 2]].position;
    // This has the same direction as the cross product of p1 - p0 and p2 - p0, so it points
    // outward for the winding that gives a positive volume.
    const glm::vec3 n = glm::cross(p0 - p2, p1 - p2);
    // The centroid minus the centre serves as the outward direction. Mesh positions lie half a
    // voxel further along each axis than voxel indices, a shift of about 0.87 that is small beside
    // the radius of 27.
    ASSERT_GT(glm::dot(n, (p0 + p1 + p2) / 3.0f - centre), 0.0f)
        << "triangle " << j << ": " << tri[3 * j] << " " << tri[3 * j + 1] << " " << tri[3 * j + 2]
        << " at " << p0.x << "," << p0.y << "," << p0.z << " / " << p1.x << "," << p1.y << ","
        << p1.z << " / " << p2.x << "," << p2.y << "," << p2.z;
  }
  VelmoraTest::TempDir dir;
  // The bound is half a voxel, as positions are in voxel units.
  EXPECT_LT(MeshingTest::Hausdorff(*original, *simplified, dir.Path()), 0.5);
}

// A bumpy open sheet: the rim must stay on the sheet's outline, never
// pulled to the optimum of an inner quadric.
TEST(QuadricSimplification, BorderVerticesStayOnTheOutline) {
  const int n = 30;
  auto r = MarchingCubes::CreateResult();
  // The fixed seed gives the same heights on every run. Only z is random; x and y stay whole
  // numbers, which the exact comparison below depends on.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      MarchingCubesVertex v;
      v.position = glm::vec3(x, y, u(rng));
      r->m_vertices.push_back(v);
    }
  r->m_vertexCount = r->m_vertices.size();
  std::vector<uint64_t> t;
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // Corners of one grid square, split along the diagonal from a to d. The first square has a =
      // 0, b = 1, c = 30 and d = 31, giving triangles 0 1 31 and 0 31 30. The sheet has 29 * 29 *
      // 2 = 1682 triangles.
      const uint64_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
      t.insert(t.end(), {a, b, d, a, d, c});
    }
  r->m_triangleCount = t.size() / 3;
  r->m_triangles.reset(new uint32_t[t.size()]);
  std::copy(t.begin(), t.end(), r->m_triangles.get());
  const uint64_t before = r->m_triangleCount;
  Simplify(*r);
  // Only a drop is required here, not the full third, since the test is about where the rim goes.
  EXPECT_LT(r->m_triangleCount, before);
  int rimVertices = 0;
  for (const auto& [edge, count] : MeshingTest::EdgeUse(*r)) {
    // An edge with a single triangle lies on the rim; inner edges have two.
    if (count != 1) continue;
    for (uint64_t v : {edge.first, edge.second}) {
      const glm::vec3 p = r->m_vertices[v].position;
      // The comparison is exact, so a rim vertex pulled inward by any amount fails. Its height is
      // not checked.
      EXPECT_TRUE(p.x == 0 || p.y == 0 || p.x == n - 1 || p.y == n - 1)
          << p.x << ", " << p.y << ", " << p.z;
      // A vertex is counted once for each rim edge it ends, so this is not the number of distinct
      // vertices. It shows that the loop had something to check.
      ++rimVertices;
    }
  }
  EXPECT_GT(rimVertices, 0);
}

TEST(QuadricSimplification, FiveTrianglesAimAtOne) {
  // Five triangles of a fan around an apex (a pentagonal pyramid without its
  // base): the target is 5 / 3 = 1. Rim edges collapse, spokes never do (the
  // apex is inner, the rim a border); the run stops once at most one is left.
  PartialSurfaceStore store;
  MarchingCubes::EdgeVertexMap map;
  // The apex has id 100 and the rim ids 101 to 105. The triangles name their corners by these ids,
  // and the merge turns them into indices.
  map.Insert(100, glm::vec3(0.0f, 0.0f, 1.0f));
  for (int i = 0; i < 5; ++i) {
    const float a = 2.0f * 3.14159265f * i / 5.0f;
    map.Insert(101 + i, glm::vec3(std::cos(a), std::sin(a), 0.0f));
  }
  MarchingCubes::EdgeTriangleList triangles;
  // The modulo closes the fan: the last triangle is 100, 105, 101.
  for (uint64_t i = 0; i < 5; ++i) triangles.push_back({{100, 101 + i, 101 + (i + 1) % 5}});
  store.AddPartialSurface(1, std::move(triangles), std::move(map));
  const auto r = MarchingCubes::MergeAndSimplifyPartialSurfaces(store, 1, false);
  EXPECT_LE(r->m_triangleCount, 1u);
  for (uint64_t j = 0; j < r->m_triangleCount; ++j) {
    // The apex is the first corner of each input triangle, so a surviving triangle must still
    // start at its exact position.
    EXPECT_EQ(r->m_vertices[r->m_triangles[3 * j]].position, glm::vec3(0.0f, 0.0f, 1.0f));
  }
  // Only vertices that triangles use are left.
  EXPECT_EQ(r->m_vertexCount, r->m_triangleCount ? 3u : 0u);
}

TEST(QuadricSimplification, TargetAboveTheCountOnlyCompacts) {
  std::vector<MarchingCubesVertex> vertices(5);
  // The positions differ from each other, so the exported ones show which input vertex they came
  // from.
  for (int i = 0; i < 5; ++i) vertices[i].position = glm::vec3(i, i * i, 1);
  // Vertices 1 and 3 belong to no triangle and drop out; 0, 2 and 4 become 0, 1 and 2.
  const uint32_t triangles[] = {0, 2, 4};
  MarchingCubes::QuadricSimplifier s(vertices.data(), triangles, 1, 5);
  s.SimplifyMesh(10, 7.0);
  ASSERT_EQ(s.TriangleCount(), 1u);
  ASSERT_EQ(s.VertexCount(), 3u);
  std::vector<MarchingCubesVertex> out(3);
  uint32_t outTriangles[3];
  s.ExportGeometry(out.data(), outTriangles);
  // New vertex 1 is old vertex 2, at (2, 2 * 2, 1).
  EXPECT_EQ(out[1].position, glm::vec3(2, 4, 1));
  EXPECT_EQ(outTriangles[0], 0u);
  EXPECT_EQ(outTriangles[2], 2u);

  // Empty input comes with null arrays and must still give a usable, empty simplifier.
  MarchingCubes::QuadricSimplifier empty(nullptr, nullptr, 0, 0);
  empty.SimplifyMesh(0, 7.0);
  EXPECT_EQ(empty.TriangleCount(), 0u);
  EXPECT_EQ(empty.VertexCount(), 0u);
}

// A strip of `vertices` vertices whose triangles are padded with repeats of
// its first triangle up to `triangles`, placed at `origin`.
void AddStrip(MarchingCubesResult& r, int vertices, int triangles, const glm::vec3& origin) {
  // New indices start after the vertices already present, so the strip shares none with earlier
  // strips and forms a component of its own.
  const uint64_t base = r.m_vertices.size();
  for (int i = 0; i < vertices; ++i) {
    MarchingCubesVertex v;
    // Integer division and remainder make a zigzag of two rows: vertex 5 lies at (2, 1, 0.5) from
    // the origin.
    v.position = origin + glm::vec3(i / 2, i % 2, 0.1f * i);
    r.m_vertices.push_back(v);
  }
  std::vector<uint64_t> t(r.m_triangles.get(), r.m_triangles.get() + 3 * r.m_triangleCount);
  for (int j = 0; j < triangles; ++j) {
    // A strip of n vertices has n - 2 distinct triangles. With 150 vertices and 160 triangles, 148
    // are distinct and the first is repeated 12 times, which sets the two counts independently.
    const int k = j < vertices - 2 ? j : 0;
    t.insert(t.end(), {base + k, base + k + 1, base + k + 2});
  }
  r.m_vertexCount = r.m_vertices.size();
  r.m_triangleCount = t.size() / 3;
  r.m_triangles.reset(new uint32_t[t.size()]);
  std::copy(t.begin(), t.end(), r.m_triangles.get());
}

// Size of the strip under test, and whether labelling should keep it as a component.
struct ComponentSize {
  int vertices;
  int triangles;
  bool kept;
};

class ComponentThreshold : public ::testing::TestWithParam<ComponentSize> {};

TEST_P(ComponentThreshold, KeepsOnlyComponentsAboveNinetyNine) {
  const ComponentSize& p = GetParam();
  auto r = MarchingCubes::CreateResult();
  AddStrip(*r, 150, 160, glm::vec3(0, 0, 0));  // always kept
  AddStrip(*r, p.vertices, p.triangles, glm::vec3(0, 10, 5));
  MarchingCubes::LabelComponents(*r);
  // A component must have at least 100 vertices and at least 100 triangles; failing either one
  // drops it.
  ASSERT_EQ(r->m_componentCount, p.kept ? 2u : 1u);
  // The large strip was added first and is expected as component 0.
  EXPECT_EQ(r->m_componentVertexCounts[0], 150u);
  EXPECT_EQ(r->m_componentTriangleCounts[0], 160u);
  if (p.kept) {
    EXPECT_EQ(r->m_componentVertexCounts[1], static_cast<uint64_t>(p.vertices));
    EXPECT_EQ(r->m_componentTriangleCounts[1], static_cast<uint64_t>(p.triangles));
  }
  const auto parts = MarchingCubes::SplitComponents(*r);
  ASSERT_EQ(parts.size(), r->m_componentCount);
  uint64_t triangles = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const MarchingCubesResult& m = *parts[i];
    EXPECT_EQ(m.m_vertexCount, r->m_componentVertexCounts[i]);
    EXPECT_EQ(m.m_triangleCount, r->m_componentTriangleCounts[i]);
    triangles += m.m_triangleCount;
    // The box starts inverted, so the first vertex sets both corners. The stored box is then
    // compared exactly, as it should come from the same positions.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (uint64_t v = 0; v < m.m_vertexCount; ++v) {
      lo = glm::min(lo, m.m_vertices[v].position);
      hi = glm::max(hi, m.m_vertices[v].position);
    }
    EXPECT_EQ(m.m_boundingBoxMin, lo);
    EXPECT_EQ(m.m_boundingBoxMax, hi);
    for (uint64_t j = 0; j < 3 * m.m_triangleCount; ++j)
      ASSERT_LT(m.m_triangles[j], m.m_vertexCount);
  }
  // A dropped component's triangles are skipped by the split.
  EXPECT_EQ(triangles, 160u + (p.kept ? p.triangles : 0));
}

// The first case sits on the limit for both counts. The next two fall short by one in a single
// count each, which shows that both are tested.
INSTANTIATE_TEST_SUITE_P(Thresholds, ComponentThreshold,
                         ::testing::Values(ComponentSize{100, 100, true},
                                           ComponentSize{99, 100, false},
                                           ComponentSize{100, 99, false},
                                           ComponentSize{99, 99, false},
                                           ComponentSize{101, 120, true}));

TEST(Components, NoneKeptGivesAnEmptySplit) {
  auto r = MarchingCubes::CreateResult();
  // With 20 vertices and 18 triangles the strip is below both limits.
  AddStrip(*r, 20, 18, glm::vec3(0.0f));
  MarchingCubes::LabelComponents(*r);
  EXPECT_EQ(r->m_componentCount, 0u);
  EXPECT_TRUE(MarchingCubes::SplitComponents(*r).empty());
}

TEST(Components, MergeWithLabellingSplitsSeparateBallsAndDropsSpecks) {
  const Raster volume = MakeVolume(Raster::R8, {40, 24, 24}, [](int x, int y, int z) {
    const glm::vec3 p(x, y, z);
    if (glm::length(p - glm::vec3(10.5f, 11.5f, 11.5f)) <= 7.0f) return 1;
    if (glm::length(p - glm::vec3(29.5f, 11.5f, 11.5f)) <= 8.0f) return 1;
    return x == 20 && y == 20 && z == 20 ? 1 : 0;  // one voxel: 8 triangles
  });
  PartialSurfaceStore store;
  // The cut across y runs through both balls, so their halves must be welded before they can count
  // as one component each.
  MeshingTest::ExtractInBricks(volume, {2, 2, 1}, 4, store);
  const auto r = MarchingCubes::MergePartialSurfaces(store, 1, true);
  ASSERT_EQ(r->m_componentCount, 2u);
  const auto parts = MarchingCubes::SplitComponents(*r);
  ASSERT_EQ(parts.size(), 2u);
  // Labelling leaves the dropped voxel's 8 triangles in the merged surface; only the split leaves
  // them out.
  EXPECT_EQ(parts[0]->m_triangleCount + parts[1]->m_triangleCount, r->m_triangleCount - 8);
  for (const auto& part : parts) {
    EXPECT_TRUE(MeshingTest::IsClosed(*part));
    EXPECT_GT(MeshingTest::SignedVolume(*part), 0.0);
  }
}

}  // namespace

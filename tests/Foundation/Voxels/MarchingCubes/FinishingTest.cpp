// Smoothing, packed normals and placement of welded surfaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "MeshingTestHelpers.h"

namespace {

// Tests the steps that follow welding, in the order smoothing, packed normals, placement. Meshes
// come either from short hand-written arrays, where the vector, the index array and the two counts
// have to be kept in step, or from meshed voxel volumes with many kinds of vertices. Expected
// values are recomputed in the tests from the neighbour sets or the triangles, and where they are
// compared bit for bit the floating-point sums run in a fixed order. Copies of the vertices are
// taken before each step, because the steps change the surface in place.
std::shared_ptr<MarchingCubesResult> FromArrays(const std::vector<glm::vec3>& positions,
                                                const std::vector<uint64_t>& triangles) {
  auto r = MarchingCubes::CreateResult();
  for (const glm::vec3& p : positions) {
    MarchingCubesVertex v;
    v.position = p;
    r->m_vertices.push_back(v);
  }
  r->m_vertexCount = positions.size();
  r->m_triangleCount = triangles.size() / 3;
  r->m_triangles.reset(new uint32_t[triangles.size()]);
  std::copy(triangles.begin(), triangles.end(), r->m_triangles.get());
  return r;
}

std::shared_ptr<MarchingCubesResult> Octahedron() {
  // +x, -x, +y, -y, +z, -z, faces counter-clockwise seen from outside.
  return FromArrays({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                    {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
}

TEST(SurfaceSmoothing, OnePassOnAnOctahedronGivesTheFivePointMeans) {
  auto r = Octahedron();
  ASSERT_TRUE(MeshingTest::IsClosed(*r));
  const auto neighbours = MarchingCubes::BuildVertexNeighbours(*r);
  // Each corner touches all the others except the opposite one; for +x (0) that leaves 2 to 5,
  // without -x (1).
  for (const auto& set : neighbours) EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(std::vector<uint64_t>(neighbours[0].begin(), neighbours[0].end()),
            (std::vector<uint64_t>{2, 3, 4, 5}));
  const auto before = r->m_vertices;
  MarchingCubes::SmoothSurface(*r, 1);
  for (uint64_t v = 0; v < 6; ++v) {
    // The sum starts with the vertex itself and adds neighbours in ascending order. The exact
    // comparison depends on that order and on multiplying by 1/5 instead of dividing by 5.
    glm::vec3 sum = before[v].position;
    for (uint64_t n : neighbours[v]) sum += before[n].position;
    EXPECT_EQ(r->m_vertices[v].position, sum * (1.0f / 5.0f));
    // The four neighbours cancel out in pairs, which leaves a fifth of the vertex's own position.
    EXPECT_FLOAT_EQ(glm::length(r->m_vertices[v].position), 0.2f);
  }
}

TEST(SurfaceSmoothing, ZeroPassesAndUnusedVerticesStayPut) {
  auto r = Octahedron();
  MarchingCubesVertex unused;
  unused.position = glm::vec3(7, 8, 9);
  r->m_vertices.push_back(unused);
  // The count is kept apart from the vector, so it has to be raised by hand for the new vertex to
  // take part.
  r->m_vertexCount = 7;
  const auto before = r->m_vertices;
  MarchingCubes::SmoothSurface(*r, 0);
  for (uint64_t v = 0; v < 7; ++v) EXPECT_EQ(r->m_vertices[v].position, before[v].position);
  MarchingCubes::SmoothSurface(*r, 3);
  // Without neighbours the mean is the vertex's own position, so it stays put over any number of
  // passes.
  EXPECT_EQ(r->m_vertices[6].position, glm::vec3(7, 8, 9));
  EXPECT_NE(r->m_vertices[0].position, before[0].position);
}

// On a welded surface (vertices of many valences, triangles listing a
// neighbour pair twice), three passes equal passes written out from the
// neighbour sets: bit for bit, since the sums run in the same order.
TEST(SurfaceSmoothing, PassesFollowTheNeighbourSets) {
  const glm::vec3 centre(11.3f, 10.8f, 11.6f);
  const Raster volume = MeshingTest::MakeVolume(Raster::R8, {24, 24, 24}, [&](int x, int y, int z) {
    const glm::vec3 d = glm::vec3(x, y, z) - centre;
    // The ripple moves the radius between 6.5 and 9.5 voxels, which gives vertices with differing
    // numbers of neighbours.
    return glm::length(d) <= 8.0f + 1.5f * std::sin(0.9f * x) * std::cos(0.7f * z) ? 1 : 0;
  });
  auto r = MeshingTest::MeshVolume(volume, 2, 4);
  ASSERT_GT(r->m_vertexCount, 500u);
  const auto neighbours = MarchingCubes::BuildVertexNeighbours(*r);
  std::vector<glm::vec3> expected;
  for (const auto& v : r->m_vertices) expected.push_back(v.position);
  for (int pass = 0; pass < 3; ++pass) {
    // A pass reads only positions from the pass before. Written in place, later vertices would mix
    // old and new neighbours.
    std::vector<glm::vec3> next(expected.size());
    for (size_t v = 0; v < expected.size(); ++v) {
      glm::vec3 sum = expected[v];
      for (uint64_t n : neighbours[v]) sum += expected[n];
      next[v] = sum * (1.0f / static_cast<float>(neighbours[v].size() + 1));
    }
    expected.swap(next);
  }
  MarchingCubes::SmoothSurface(*r, 3);
  for (size_t v = 0; v < expected.size(); ++v) {
    ASSERT_EQ(r->m_vertices[v].position, expected[v]) << v;
  }
}

struct PackedNormal {
  const char* name;
  glm::vec3 p0, p1, p2;  // one triangle; its face normal is what gets packed
  int8_t x, y, z;
};

class NormalPacking : public ::testing::TestWithParam<PackedNormal> {};

TEST_P(NormalPacking, FloorsTheUnitNormalTimes127) {
  const PackedNormal& p = GetParam();
  // The fourth point belongs to no triangle, so its normal sum is zero; it must pack to zeros and
  // not be divided by its length.
  auto r = FromArrays({p.p0, p.p1, p.p2, {5, 5, 5}}, {0, 1, 2});
  r->ComputeNormals();
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(r->m_vertices[v].normal[0], p.x);
    EXPECT_EQ(r->m_vertices[v].normal[1], p.y);
    EXPECT_EQ(r->m_vertices[v].normal[2], p.z);
    EXPECT_EQ(r->m_vertices[v].normal[3], 0);
  }
  // Vertex 3 is used by no triangle.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r->m_vertices[3].normal[k], 0);
}

// With p2 at the origin, the cross product of (-sqrt(3)/2, 0.5, 0) and (0, 0, 1) is the unit
// vector (0.5, sqrt(3)/2, 0), which tells flooring from rounding in both x and y.
const float kHalfRoot3 = std::sqrt(3.0f) / 2.0f;

INSTANTIATE_TEST_SUITE_P(
    Table, NormalPacking,
    ::testing::Values(PackedNormal{"PlusX", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 127, 0, 0},
                      PackedNormal{"MinusX", {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, -127, 0, 0},
                      PackedNormal{"PlusZ", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 0, 0, 127},
                      // (0.5, sqrt(3)/2, 0): 63.5 floors to 63, 109.98 to 109.
                      PackedNormal{
                          "Half", {-kHalfRoot3, 0.5f, 0}, {0, 0, 1}, {0, 0, 0}, 63, 109, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A surface large enough to be summed in several vertex ranges at once
// packs exactly the normals of one pass over its triangles in order (the
// sums of the definition: area-weighted, added triangle by triangle).
TEST(SurfaceNormals, ALargeSurfacePacksTheNormalsOfOneOrderedPass) {
  uint32_t state = 12345;
  const Raster volume = MeshingTest::MakeVolume(Raster::R8, {72, 72, 72}, [&](int, int, int) {
    // A fixed-seed generator makes the same noise on each run. Its top four bits are below 7 in 7
    // of 16 cases, so nearly half the voxels are inside and the surface is very large.
    state = state * 1664525u + 1013904223u;
    return (state >> 28) < 7 ? 1 : 0;
  });
  auto r = MeshingTest::MeshVolume(volume, 2, 4);
  // 4 << 18 is 1048576 triangles. With fewer, the test could pass without reaching the case it is
  // meant for.
  ASSERT_GT(r->m_triangleCount, 4u << 18) << "the surface must span several ranges";
  MarchingCubes::SmoothSurface(*r, 1);
  // In the welded order neighbouring triangles share vertex ranges; shuffled,
  // every group of triangles reaches all the ranges.
  for (const bool shuffled : {false, true}) {
    if (shuffled) {
      std::vector<std::array<uint32_t, 3>> order(r->m_triangleCount);
      std::memcpy(order.data(), r->m_triangles.get(), order.size() * sizeof(order[0]));
      // The order may differ between standard libraries. That does no harm, since the reference
      // sums below are taken from the shuffled array itself.
      std::shuffle(order.begin(), order.end(), std::mt19937(3));
      std::memcpy(r->m_triangles.get(), order.data(), order.size() * sizeof(order[0]));
    }
    std::vector<glm::vec3> sums(r->m_vertexCount, glm::vec3(0.0f));
    const uint32_t* t = r->m_triangles.get();
    for (uint64_t j = 0; j < r->m_triangleCount; ++j) {
      const glm::vec3 p0 = r->m_vertices[t[3 * j]].position;
      const glm::vec3 p1 = r->m_vertices[t[3 * j + 1]].position;
      const glm::vec3 p2 = r->m_vertices[t[3 * j + 2]].position;
      // Left unnormalised: its length is twice the triangle's area, which gives the area
      // weighting.
      const glm::vec3 f = glm::cross(p0 - p2, p1 - p2);
      // Float addition depends on order, so triangles are added strictly one after another for the
      // exact comparison.
      for (int k = 0; k < 3; ++k) sums[t[3 * j + k]] += f;
    }
    // Runs twice on the same surface; the second run must start from zero and not add to the
    // normals already stored.
    r->ComputeNormals();
    uint64_t differing = 0;
    for (uint64_t v = 0; v < r->m_vertexCount; ++v) {
      const float length = glm::length(sums[v]);
      int8_t expected[3] = {0, 0, 0};
      // Vertices without triangles, or whose normals cancel out, keep (0, 0, 0).
      if (length > 0.0f) {
        const glm::vec3 n = sums[v] * (1.0f / length);
        for (int a = 0; a < 3; ++a)
          expected[a] = n[a] >= -1.0f && n[a] <= 1.0f
                            ? static_cast<int8_t>(std::floor(n[a] * 127.0f))
                            : int8_t{0};
      }
      // Differences are counted and reported once, as a fault could otherwise print a message for
      // each vertex.
      for (int a = 0; a < 3; ++a) differing += r->m_vertices[v].normal[a] != expected[a];
    }
    EXPECT_EQ(differing, 0u) << (shuffled ? "shuffled" : "welded order");
  }
}

TEST(SurfacePlacement, IdentityGrowsTheEmptyBoxToTheVertices) {
  auto r = Octahedron();
  // The empty box is inside out, minimum far above maximum, so the first vertex replaces both
  // bounds.
  EXPECT_EQ(r->m_boundingBoxMin, glm::vec3(1e12f));
  EXPECT_EQ(r->m_boundingBoxMax, glm::vec3(-1e24f));
  r->Transform(glm::mat4(1.0f), true);
  EXPECT_EQ(r->m_boundingBoxMin, glm::vec3(-1.0f));
  EXPECT_EQ(r->m_boundingBoxMax, glm::vec3(1.0f));
  auto s = Octahedron();
  // With false the vertices move but the box stays empty.
  s->Transform(glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4)), false);
  EXPECT_EQ(s->m_vertices[4].position, glm::vec3(0, 0, 4));
  EXPECT_EQ(s->m_boundingBoxMin, glm::vec3(1e12f));
}

TEST(SurfacePlacement, UniformScaleKeepsThePackedNormals) {
  const Raster volume = MeshingTest::MakeVolume(Raster::R8, {20, 20, 20}, [](int x, int y, int z) {
    return glm::length(glm::vec3(x, y, z) - glm::vec3(9.5f)) <= 7.0f ? 1 : 0;
  });
  auto r = MeshingTest::MeshVolume(volume);
  MarchingCubes::SmoothSurface(*r, 2);
  r->ComputeNormals();
  const auto before = r->m_vertices;
  // Equal factors on all axes change no direction, so the packed bytes must match exactly, with no
  // drift from packing them again.
  r->Transform(glm::scale(glm::mat4(1.0f), glm::vec3(0.3f)), true);
  for (uint64_t v = 0; v < r->m_vertexCount; ++v) {
    for (int k = 0; k < 4; ++k) ASSERT_EQ(r->m_vertices[v].normal[k], before[v].normal[k]);
  }
}

// A ball meshed in voxels of (1, 1, 4) is an ellipsoid in physical units;
// its normals must be the ellipsoid's, not the ball's.
TEST(SurfacePlacement, AnisotropicScaleTurnsTheNormalsWithTheSurface) {
  const glm::vec3 centre(15.3f, 15.6f, 15.4f);
  const Raster volume = MeshingTest::MakeVolume(Raster::R8, {32, 32, 32}, [&](int x, int y, int z) {
    // Tests the voxel centre at +0.5, the frame the mesh vertices use, so that centre can be
    // subtracted from them directly below.
    return glm::length(glm::vec3(x, y, z) + 0.5f - centre) <= 12.0f ? 1 : 0;
  });
  auto r = MeshingTest::MeshVolume(volume, 2, 4);
  // The raw surface is stepped; smoothing brings its normals close enough to the ball's for a
  // bound in degrees.
  MarchingCubes::SmoothSurface(*r, 5);
  r->ComputeNormals();
  const glm::vec3 scale(1.0f, 1.0f, 4.0f);
  // Transform overwrites the positions, and the expected normals need the ones in voxels.
  std::vector<glm::vec3> voxelPositions;
  for (const auto& v : r->m_vertices) voxelPositions.push_back(v.position);
  r->Transform(glm::scale(glm::mat4(1.0f), scale), true);
  double turned = 0, unturned = 0;
  for (uint64_t v = 0; v < r->m_vertexCount; ++v) {
    const glm::vec3 d = voxelPositions[v] - centre;
    // Normals take the inverse scale: d = (1, 0, 1) gives (1, 0, 0.25), tilted 14 degrees from x
    // where the ball's normal has 45.
    const glm::vec3 expected = glm::normalize(d / scale);  // gradient of the ellipsoid
    const glm::vec3 stored = glm::normalize(glm::vec3(
        r->m_vertices[v].normal[0], r->m_vertices[v].normal[1], r->m_vertices[v].normal[2]));
    // Rounding can push the dot product just above 1, where acos gives NaN and would spoil the
    // whole sum.
    turned += std::acos(std::min(1.0f, glm::dot(stored, expected)));
    unturned += std::acos(std::min(1.0f, glm::dot(glm::normalize(d), expected)));
    EXPECT_NEAR(r->m_vertices[v].position.z, voxelPositions[v].z * 4.0f, 1e-3f);
  }
  // Turns a sum of radians over all vertices into a mean in degrees.
  const double degrees = 180.0 / M_PI / static_cast<double>(r->m_vertexCount);
  EXPECT_LT(turned * degrees, 5.0);
  EXPECT_GT(unturned * degrees, 15.0);  // what the ball's own normals would be off by
}

}  // namespace

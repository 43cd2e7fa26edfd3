// Welding bricks: the same surface whatever the brick grid, and closed,
// outward surfaces of known volume for a table of objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <glm/geometric.hpp>

#include "MeshingTestHelpers.h"

namespace {

using MeshingTest::MakeVolume;

// Random blobs: balls of random centres and radii whose surface is roughened
// by a per-voxel random threshold, with several non-zero byte values.
Raster RandomBlobs(const glm::ivec3& size, unsigned seed, int count) {
  // Balls are drawn first and the noise after them from one generator, so changing the number of
  // balls changes the noise as well.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  struct Ball {
    glm::vec3 c;
    float r;
    int value;
  };
  std::vector<Ball> balls;
  for (int i = 0; i < count; ++i) {
    // Centres may lie anywhere in the volume, so blobs can be cut by its border. Radii run from 2
    // to 7 and values from 1 to 254, never the 0 that means outside.
    balls.push_back({glm::vec3(u(rng), u(rng), u(rng)) * glm::vec3(size), 2.0f + 5.0f * u(rng),
                     1 + static_cast<int>(u(rng) * 254)});
  }
  std::vector<float> noise(static_cast<size_t>(size.x) * size.y * size.z);
  // Each voxel gets one offset of up to half a voxel, used against every ball.
  for (float& n : noise) n = u(rng) - 0.5f;
  return MakeVolume(Raster::R8, size, [&](int x, int y, int z) {
    const float jitter = noise[(static_cast<size_t>(z) * size.y + y) * size.x + x];
    for (const Ball& b : balls) {
      // Where balls overlap, the first in the list gives the value.
      if (glm::length(glm::vec3(x, y, z) - b.c) <= b.r + jitter) return b.value;
    }
    return 0;
  });
}

TEST(MarchingCubesWelding, AnyBrickGridGivesTheSameSurface) {
  // 33 voxels are 32 cells, which three bricks split unevenly into 10, 11 and 11.
  const Raster volume = RandomBlobs({33, 33, 33}, 7, 14);
  PartialSurfaceStore whole;
  MeshingTest::ExtractInBricks(volume, {1, 1, 1}, 1, whole);
  const auto reference = MarchingCubes::MergePartialSurfaces(whole, 1, false);
  ASSERT_GT(reference->m_triangleCount, 1000u);
  // Triangles follow the brick they came from, so their order differs between grids and they are
  // compared as sorted sets.
  const auto referenceTriangles = MeshingTest::CanonicalTriangles(*reference);
  for (const glm::ivec3 grid : {glm::ivec3(2, 1, 1), glm::ivec3(2), glm::ivec3(3)}) {
    PartialSurfaceStore store;
    MeshingTest::ExtractInBricks(volume, grid, 8, store);
    // At least two pieces are needed for a weld to take place. A brick that the surface misses
    // need not add a piece, hence an upper limit rather than an exact count.
    EXPECT_GT(store.Count(0), 1);
    EXPECT_LE(store.Count(0), grid.x * grid.y * grid.z);
    const auto r = MarchingCubes::MergePartialSurfaces(store, 1, false);
    ASSERT_EQ(r->m_vertexCount, reference->m_vertexCount) << grid.x;
    for (uint64_t v = 0; v < r->m_vertexCount; ++v) {
      // Positions must match exactly and in the same order, so the numbering of vertices may not
      // depend on the bricks. That is also what makes the triangle indices comparable.
      ASSERT_EQ(r->m_vertices[v].position, reference->m_vertices[v].position) << v;
    }
    ASSERT_EQ(r->m_triangleCount, reference->m_triangleCount);
    EXPECT_EQ(MeshingTest::CanonicalTriangles(*r), referenceTriangles) << grid.x;
  }
}

// The extraction jobs add their pieces in the order they finish; the
// welded surface is the same, triangle for triangle, in any such order.
TEST(MarchingCubesWelding, PiecesAddedInAnyOrderGiveTheSameTriangles) {
  const Raster volume = RandomBlobs({40, 37, 35}, 11, 18);
  PartialSurfaceStore store;
  MeshingTest::ExtractInBricks(volume, {3, 2, 2}, 4, store);
  const int32_t pieces = store.Count(0);
  // With more than four pieces the three orders below move many of them; the grid allows up to 12.
  ASSERT_GT(pieces, 4);
  const auto reference = MarchingCubes::MergePartialSurfaces(store, 1, false);
  ASSERT_GT(reference->m_triangleCount, 1000u);
  for (const int shuffle : {0, 1, 2}) {
    std::vector<int> order(static_cast<size_t>(pieces));
    for (int i = 0; i < pieces; ++i) order[static_cast<size_t>(i)] = i;
    // The rounds use the pieces reversed, then starting from the middle, then in a shuffle with a
    // fixed seed.
    if (shuffle == 0) std::reverse(order.begin(), order.end());
    if (shuffle == 1) std::rotate(order.begin(), order.begin() + pieces / 2, order.end());
    if (shuffle == 2) std::shuffle(order.begin(), order.end(), std::mt19937(5));
    PartialSurfaceStore copy;
    for (const int i : order) {
      // The piece is copied out, since every round needs the store intact; the copies are then
      // moved into the new store. Map i and list i belong together and must travel as a pair.
      MarchingCubes::EdgeVertexMap map = store.EdgeMaps(0)[static_cast<size_t>(i)];
      MarchingCubes::EdgeTriangleList list = store.TriangleLists(0)[static_cast<size_t>(i)];
      copy.AddPartialSurface(1, std::move(list), std::move(map));
    }
    const auto r = MarchingCubes::MergePartialSurfaces(copy, 1, false);
    ASSERT_EQ(r->m_vertexCount, reference->m_vertexCount) << shuffle;
    ASSERT_EQ(r->m_triangleCount, reference->m_triangleCount) << shuffle;
    // Here the raw index arrays are compared, order included, which is stricter than comparing
    // sorted sets. The count check before it keeps the comparison inside the reference's array.
    EXPECT_TRUE(std::equal(r->m_triangles.get(), r->m_triangles.get() + 3 * r->m_triangleCount,
                           reference->m_triangles.get()))
        << shuffle;
  }
}

// A welded label's pieces leave the store whole: they weld to the same
// surface in a store of their own, the label's slot is left empty and the
// other labels keep theirs; a label without a slot takes nothing.
TEST(MarchingCubesWelding, TakingALabelsPiecesLeavesTheOthersInTheStore) {
  const Raster volume = MakeVolume(Raster::R16, {30, 30, 30}, [](int x, int y, int z) {
    const glm::vec3 p(x, y, z);
    // The first ball is tested first and wins any voxel within reach of both.
    if (glm::length(p - glm::vec3(9.0f, 10.0f, 11.0f)) < 7.5f) return 1;
    if (glm::length(p - glm::vec3(20.0f, 19.0f, 18.0f)) < 8.5f) return 2;
    return 0;
  });
  PartialSurfaceStore store;
  store.Reset(true);
  MeshingTest::ExtractInBricks(volume, glm::ivec3(2), 4, store, {1, 2});
  // Count, EdgeMaps and TriangleLists take a slot index, while adding, merging and TakeSlot take a
  // label: label 1 is in slot 0 and label 2 in slot 1.
  ASSERT_GT(store.Count(0), 1);
  ASSERT_GT(store.Count(1), 1);
  const int32_t pieces = store.Count(0), others = store.Count(1);
  // Both references are made before the slot is taken, as label 1 can no longer be merged from
  // this store afterwards.
  const auto reference = MarchingCubes::MergePartialSurfaces(store, 1, false);
  const auto otherReference = MarchingCubes::MergePartialSurfaces(store, 2, false);
  ASSERT_GT(reference->m_triangleCount, 300u);

  PartialSurfaceStore::Slot taken = store.TakeSlot(1);
  EXPECT_EQ(store.Count(0), 0);
  EXPECT_TRUE(store.EdgeMaps(0).empty());
  EXPECT_TRUE(store.TriangleLists(0).empty());
  // Merging a label whose slot is empty gives an empty surface, not an error.
  EXPECT_EQ(MarchingCubes::MergePartialSurfaces(store, 1, false)->m_triangleCount, 0u);
  // The two lists run in parallel, with entry i of each forming one piece, so their sizes must
  // agree with the former count.
  ASSERT_EQ(taken.edgeMaps.size(), static_cast<size_t>(pieces));
  ASSERT_EQ(taken.triangleLists.size(), static_cast<size_t>(pieces));
  PartialSurfaceStore alone;
  // The taken pieces are moved on, since nothing reads them again.
  for (size_t i = 0; i < taken.edgeMaps.size(); ++i)
    alone.AddPartialSurface(1, std::move(taken.triangleLists[i]), std::move(taken.edgeMaps[i]));
  const auto again = MarchingCubes::MergePartialSurfaces(alone, 1, false);
  ASSERT_EQ(again->m_vertexCount, reference->m_vertexCount);
  ASSERT_EQ(again->m_triangleCount, reference->m_triangleCount);
  EXPECT_TRUE(std::equal(again->m_triangles.get(),
                         again->m_triangles.get() + 3 * again->m_triangleCount,
                         reference->m_triangles.get()));

  // Label 2 must keep both its slot index and its pieces after label 1 has left.
  EXPECT_EQ(store.Count(1), others);
  const auto other = MarchingCubes::MergePartialSurfaces(store, 2, false);
  EXPECT_EQ(other->m_triangleCount, otherReference->m_triangleCount);
  EXPECT_EQ(MeshingTest::CanonicalTriangles(*other),
            MeshingTest::CanonicalTriangles(*otherReference));

  // Labels count from 1, so 0 has no slot, and 65535 lies far beyond the one in use here. Asking
  // for either must return an empty slot and leave the store's count as it was.
  for (const uint16_t label : {uint16_t{0}, uint16_t{65535}}) {
    PartialSurfaceStore single;
    MeshingTest::ExtractInBricks(volume, glm::ivec3(1), 1, single);
    const int32_t before = single.Count(0);
    const PartialSurfaceStore::Slot none = single.TakeSlot(label);
    EXPECT_TRUE(none.edgeMaps.empty()) << label;
    EXPECT_TRUE(none.triangleLists.empty()) << label;
    EXPECT_EQ(single.Count(0), before) << label;
  }
}

// The extraction notes where each triangle corner lies in its brick's map;
// the notes only spare the merge a search. Without them, or with wrong ones,
// the merge numbers every corner the same.
TEST(MarchingCubesWelding, CornerNotesOnlySpareTheSearch) {
  const Raster volume = RandomBlobs({33, 33, 33}, 9, 14);
  // Every note of an extraction names its corner's entry, also for a box
  // that does not start at the raster's first voxel.
  auto notesMatch = [](const PartialSurfaceStore& s) {
    for (int i = 0; i < s.Count(0); ++i) {
      const auto& map = s.EdgeMaps(0)[i];
      const auto& list = s.TriangleLists(0)[i];
      // There is one note per triangle corner, so three for each triangle; corner k of triangle j
      // has its note at 3 * j + k.
      if (map.Corners().size() != 3 * list.size()) return false;
      for (size_t j = 0; j < list.size(); ++j) {
        for (int k = 0; k < 3; ++k) {
          const uint32_t at = map.Corners()[3 * j + k];
          // The range is tested before the note is used as an index. A valid note leads to the
          // entry whose id is the corner's own id.
          if (at >= map.size() || map.Ids()[at] != list[j].ids[k]) return false;
        }
      }
    }
    return true;
  };
  PartialSurfaceStore inner;
  // The extraction is called directly, on the uncropped raster, because ExtractInBricks crops each
  // brick and lets its box start at 0.
  MarchingCubes::ExtractSurface(volume, {{3, 2, 5}, {29, 31, 27}}, glm::ivec3(0), glm::ivec3(33),
                                inner, 0);
  // One extraction call adds one piece.
  ASSERT_EQ(inner.Count(0), 1);
  EXPECT_TRUE(notesMatch(inner));

  PartialSurfaceStore store;
  MeshingTest::ExtractInBricks(volume, glm::ivec3(2), 8, store);
  ASSERT_GT(store.Count(0), 1);
  EXPECT_TRUE(notesMatch(store));
  const auto reference = MarchingCubes::MergePartialSurfaces(store, 1, false);
  for (const bool scramble : {false, true}) {
    PartialSurfaceStore copy;
    for (int i = 0; i < store.Count(0); ++i) {
      // Copies are changed, so the second round starts again from the true notes.
      MarchingCubes::EdgeVertexMap map = store.EdgeMaps(0)[i];
      MarchingCubes::EdgeTriangleList list = store.TriangleLists(0)[i];
      auto& corners = map.Corners();
      // With 100 entries the modulus is 105: note 10 becomes 73, another entry, and note 14
      // becomes 101, past the end.
      if (scramble) {
        // Some notes name another entry, some lie past the map's end.
        for (uint32_t& c : corners) c = (c * 7 + 3) % static_cast<uint32_t>(map.size() + 5);
      } else {
        // This leaves the map with no notes at all, so the merge has to find every corner by its
        // id.
        corners.clear();
      }
      copy.AddPartialSurface(1, std::move(list), std::move(map));
    }
    const auto r = MarchingCubes::MergePartialSurfaces(copy, 1, false);
    ASSERT_EQ(r->m_vertexCount, reference->m_vertexCount) << scramble;
    ASSERT_EQ(r->m_triangleCount, reference->m_triangleCount) << scramble;
    // The index arrays must agree in order too, so neither missing nor wrong notes may change a
    // single corner.
    EXPECT_TRUE(std::equal(r->m_triangles.get(), r->m_triangles.get() + 3 * r->m_triangleCount,
                           reference->m_triangles.get()))
        << scramble;
  }
}

// One object of the table: how to fill its volume and which checks apply to its surface.
struct Shape {
  const char* name;
  glm::ivec3 size;
  // 0 outside, else the label of the voxel.
  std::function<int(int, int, int)> label;
  std::vector<uint16_t> labels;  // empty: byte extraction of label 1
  // True allows edges with a single triangle on the volume's border and skips the volume checks.
  bool touchesBorder;
  double minRadius;  // > 0: a ball whose volume must be within 3% of its voxels
};

class MeshedShapes : public ::testing::TestWithParam<Shape> {};

// A voxel whose centre lies exactly at distance r counts as inside.
int Ball(int x, int y, int z, glm::vec3 c, float r) {
  return glm::length(glm::vec3(x, y, z) - c) <= r ? 1 : 0;
}

TEST_P(MeshedShapes, AreClosedOutwardAndOfTheirVoxelVolume) {
  const Shape& shape = GetParam();
  const bool labelled = !shape.labels.empty();
  const Raster volume = MakeVolume(labelled ? Raster::R16 : Raster::R8, shape.size, shape.label);
  PartialSurfaceStore store;
  // Labelled shapes need the store set up for labels before any brick is extracted.
  store.Reset(labelled);
  MeshingTest::ExtractInBricks(volume, {3, 2, 2}, 4, store, shape.labels);
  const std::vector<uint16_t> labels = labelled ? shape.labels : std::vector<uint16_t>{1};
  for (uint16_t label : labels) {
    const auto r = MarchingCubes::MergePartialSurfaces(store, label, false);
    ASSERT_GT(r->m_triangleCount, 0u);
    // Counts the object's voxels, each of volume 1, as the value to compare the mesh with. A
    // labelled shape counts the current label alone; otherwise every non-zero voxel counts.
    double voxels = 0;
    for (int z = 0; z < shape.size.z; ++z)
      for (int y = 0; y < shape.size.y; ++y)
        for (int x = 0; x < shape.size.x; ++x)
          voxels += (labelled ? shape.label(x, y, z) == label : shape.label(x, y, z) != 0) ? 1 : 0;
    const auto use = MeshingTest::EdgeUse(*r);
    for (const auto& [edge, count] : use) {
      if (!shape.touchesBorder) {
        // Exactly two triangles per edge, on every edge, means that no seam between bricks was
        // left open.
        ASSERT_EQ(count, 2) << "label " << label;
        continue;
      }
      // An open rim only where the object meets the volume's border.
      ASSERT_LE(count, 2);
      if (count == 1) {
        const glm::vec3 a = r->m_vertices[edge.first].position;
        const glm::vec3 b = r->m_vertices[edge.second].position;
        // Mesh positions put voxel centres at index + 0.5, so the outermost centres are at 0.5 and
        // size - 0.5: for 20 voxels, 0.5 and 19.5. Both are exact as floats, which allows the
        // equality tests.
        const glm::vec3 hi = glm::vec3(shape.size) - 0.5f;
        // Both ends must lie on the same border plane; ends on two different planes would belong
        // to an edge through the inside.
        const bool onBorder = (a.x == 0.5f && b.x == 0.5f) || (a.y == 0.5f && b.y == 0.5f) ||
                              (a.z == 0.5f && b.z == 0.5f) || (a.x == hi.x && b.x == hi.x) ||
                              (a.y == hi.y && b.y == hi.y) || (a.z == hi.z && b.z == hi.z);
        EXPECT_TRUE(onBorder);
      }
    }
    // The signed volume of an open surface depends on the origin, so it says nothing about this
    // object.
    if (shape.touchesBorder) continue;
    const double v = MeshingTest::SignedVolume(*r);
    // A positive volume means that the triangles face outward; inverted winding would give the
    // same size with a minus sign.
    EXPECT_GT(v, 0.0) << "label " << label;
    // The comparison applies from a radius of 10 up; entries with 0 are checked for sign alone. A
    // ball of radius 10 has about 4189 voxels, so the mesh may differ by about 126.
    if (shape.minRadius >= 10) {
      EXPECT_NEAR(v, voxels, 0.03 * voxels) << "label " << label;
    }
  }
}

// Apart from the last entry, the objects stay clear of the volume's border, so their surfaces must
// close. Entries with an empty label list use an 8-bit volume, the others a 16-bit one.
INSTANTIATE_TEST_SUITE_P(
    Table, MeshedShapes,
    ::testing::Values(Shape{"Ball10",
                            {26, 26, 26},
                            [](int x, int y, int z) {
                              // The ball reaches from about 2.4 to 22.6, within voxels 0 to 25.
                              return Ball(x, y, z, {12.4f, 12.6f, 12.5f}, 10.0f);
                            },
                            {},
                            false,
                            10},
                      Shape{"Ball14",
                            {33, 32, 31},
                            [](int x, int y, int z) {
                              return Ball(x, y, z, {16.2f, 15.7f, 15.3f}, 14.0f);
                            },
                            {},
                            false,
                            14},
                      Shape{"SmallBall",
                            {12, 12, 12},
                            [](int x, int y, int z) {
                              // At radius 3 the voxel steps are coarse next to the ball, and its
                              // volume is not compared with the voxel count.
                              return Ball(x, y, z, {5.5f, 5.5f, 5.5f}, 3.0f);
                            },
                            {},
                            false,
                            0},
                      Shape{"Cube",
                            {14, 14, 14},
                            [](int x, int y, int z) {
                              // The ranges include both ends, giving a box of 8 x 10 x 6 voxels
                              // with flat faces and sharp edges.
                              return x >= 3 && x <= 10 && y >= 2 && y <= 11 && z >= 4 && z <= 9 ? 1
                                                                                                : 0;
                            },
                            {},
                            false,
                            0},
                      Shape{"Torus",
                            {34, 34, 16},
                            [](int x, int y, int z) {
                              // q is the distance in the xy plane from a ring of radius 10.
                              // Together with the height above the ring's plane it gives the
                              // distance to the ring, and voxels within 4 of it form the tube, so
                              // the object has a hole through it.
                              const float q = std::hypot(x - 16.5f, y - 16.5f) - 10.0f;
                              return std::hypot(q, z - 7.5f) <= 4.0f ? 1 : 0;
                            },
                            {},
                            false,
                            0},
                      Shape{"TouchingBallsTwoLabels",
                            {48, 28, 28},
                            [](int x, int y, int z) {
                              // The plane x = 23 divides the volume: below it only the first ball
                              // counts, from it on only the second, so no voxel can belong to
                              // both. The first ball would reach x = 23.5 and is cut flat here.
                              if (x < 23 && Ball(x, y, z, {12.5f, 13.5f, 13.5f}, 11.0f)) return 1;
                              if (x >= 23 && Ball(x, y, z, {34.5f, 13.5f, 13.5f}, 11.5f)) return 2;
                              return 0;
                            },
                            {1, 2},
                            false,
                            10},
                      Shape{"BallCutByTheBorder",
                            {20, 20, 20},
                            [](int x, int y, int z) {
                              // The ball would reach from x = -5 to 11, so the border cuts it at x
                              // = 0. Along y and z it runs from 2 to 18 and stays inside, so its
                              // open rim lies in the plane x = 0.5.
                              return Ball(x, y, z, {3.0f, 10.0f, 10.0f}, 8.0f);
                            },
                            {},
                            true,
                            0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

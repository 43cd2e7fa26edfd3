// Cube tables, the polygonisation of cells, the extraction of a brick and
// the refusals of bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <glm/geometric.hpp>

#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "MeshingTestHelpers.h"
#include "support/TestSupport.h"

namespace {

using namespace MarchingCubes;
using MeshingTest::MakeVolume;

// Follows a surface from the case tables to the welded mesh. A cell's eight corners form a case
// number, the tables turn it into triangles over edge identifiers, and an edge map holds one
// vertex per identifier. Extraction puts these lists into a slot of a PartialSurfaceStore, and
// merging turns the slot into indexed vertices and triangles. Most meshes are judged by properties
// that do not depend on vertex order, such as closedness, signed volume and area, while refused
// input must leave the store empty and log a message.
constexpr glm::ivec3 kCorner[8] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                   {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};

TEST(MarchingCubesTables, TrianglesUseExactlyTheEdgesOfTheirCase) {
  int total = 0;
  for (int c = 0; c < 256; ++c) {
    // Collects a bit for each edge the triangles name. Equality with EdgeTable then rules out both
    // a missing edge and a surplus one.
    uint16_t used = 0;
    int i = 0;
    for (; i < 16 && TriangleTable[c][i] >= 0; i += 3) {
      ++total;
      const glm::vec3 p0 = EdgeMidpoints[TriangleTable[c][i]];
      const glm::vec3 p1 = EdgeMidpoints[TriangleTable[c][i + 1]];
      const glm::vec3 p2 = EdgeMidpoints[TriangleTable[c][i + 2]];
      for (int k = 0; k < 3; ++k) used |= static_cast<uint16_t>(1u << TriangleTable[c][i + k]);
      (void)p0;
      (void)p1;
      (void)p2;
    }
    // Five triangles fill entries 0 to 14, so even the longest row needs its -1 at entry 15.
    EXPECT_EQ(TriangleTable[c][i < 16 ? i : 15], -1);
    EXPECT_EQ(used, EdgeTable[c]) << "case " << c;
  }
  EXPECT_EQ(total, 820);
  EXPECT_EQ(EdgeTable[0], 0);
  EXPECT_EQ(EdgeTable[255], 0);
}

// Every case set into the middle 2x2x2 voxels of an otherwise empty 4x4x4
// raster: the surface around it is closed and encloses a positive volume,
// so every case's triangles face outwards and fit their neighbours.
TEST(MarchingCubesTables, EveryCaseInsideEmptySpaceGivesAClosedOutwardSurface) {
  // Case 0 is left out because it has no surface. Case 255 stays in, since here it is a solid
  // 2x2x2 block with empty space around it.
  for (int c = 1; c < 256; ++c) {
    const Raster volume = MakeVolume(Raster::R8, {4, 4, 4}, [&](int x, int y, int z) {
      for (int k = 0; k < 8; ++k) {
        // Puts corner k at voxel 1 + kCorner[k], so the middle cell sees exactly case c and the
        // outer layer of voxels stays 0.
        if (glm::ivec3(x, y, z) == glm::ivec3(1) + kCorner[k]) return (c >> k) & 1;
      }
      return 0;
    });
    auto r = MeshingTest::MeshVolume(volume, 1, 1);
    EXPECT_TRUE(MeshingTest::IsClosed(*r)) << "case " << c;
    EXPECT_GT(MeshingTest::SignedVolume(*r), 0.0) << "case " << c;
  }
}

TEST(MarchingCubesEdgeId, FollowsTheVoxelAndAxisNumbering) {
  const uint32_t nx = 10, ny = 20;
  // Edge 6 of cell (1, 2, 3) starts at voxel (2, 2, 4) along y.
  EXPECT_EQ(GetEdgeId(1, 2, 3, 6, nx, ny), 3u * (2 + nx * (2 + ny * 4)) + 1);
  // An identifier is three times the index of the edge's first voxel plus the axis, 0 to 2. Edge 8
  // runs along z from the cell's own voxel: 3 * (1 + 10 * (2 + 20 * 3)) + 2 = 1865.
  EXPECT_EQ(GetEdgeId(1, 2, 3, 8, nx, ny), 3u * (1 + nx * (2 + ny * 3)) + 2);
  // Edges are numbered 0 to 11; a number on either side gives the identifier with all bits set.
  EXPECT_EQ(GetEdgeId(0, 0, 0, 12, nx, ny), static_cast<EdgeId>(-1));
  EXPECT_EQ(GetEdgeId(0, 0, 0, -1, nx, ny), static_cast<EdgeId>(-1));
  // 64-bit arithmetic: no wrap for a large volume.
  EXPECT_EQ(GetEdgeId(0, 0, 70000, 3, 70000, 70000), 3ull * 70000ull * 70000ull * 70000ull);
}

TEST(MarchingCubesCell, CasesZeroAndFullProduceNothing) {
  // With all corners alike, no edge crosses the surface.
  for (int c : {0, 255}) {
    EdgeVertexMap map;
    EdgeTriangleList triangles;
    PolygoniseCell(map, triangles, c, {0, 0, 0}, {4, 4, 4}, {1, 1, 1});
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(triangles.empty());
  }
}

TEST(MarchingCubesCell, CaseOneIsTheTriangleOfEdgesZeroEightThree) {
  EdgeVertexMap map;
  EdgeTriangleList triangles;
  PolygoniseCell(map, triangles, 1, {2, 3, 4}, {8, 8, 8}, {7, 7, 7});
  ASSERT_EQ(triangles.size(), 1u);
  EXPECT_EQ(triangles[0].ids[0], GetEdgeId(2, 3, 4, 0, 8, 8));
  EXPECT_EQ(triangles[0].ids[1], GetEdgeId(2, 3, 4, 8, 8, 8));
  EXPECT_EQ(triangles[0].ids[2], GetEdgeId(2, 3, 4, 3, 8, 8));
  // The vertices are inserted first, then Finish is called, and only then are they looked up by
  // identifier.
  map.Finish();
  ASSERT_EQ(map.size(), 3u);  // edges 3, 0 and 8 are the cell's own
  const int64_t i3 = map.Find(GetEdgeId(2, 3, 4, 3, 8, 8));
  ASSERT_GE(i3, 0);
  // Edge 3 joins voxels (2, 3, 4) and (3, 3, 4). Its midpoint (2.5, 3, 4) is shifted by half a
  // voxel, because voxel centres lie at +0.5.
  EXPECT_EQ(map.Vertices()[i3].position, glm::vec3(3.0f, 3.5f, 4.5f));
}

TEST(MarchingCubesCell, LastCellOwnsTheFarEdges) {
  EdgeVertexMap map;
  EdgeTriangleList triangles;
  // Corner 6 alone: edges 5, 6, 10, all on far faces.
  PolygoniseCell(map, triangles, 1 << 6, {1, 1, 1}, {8, 8, 8}, {5, 5, 5});
  EXPECT_TRUE(map.empty()) << "an inner cell does not own far edges";
  // The last argument is an exclusive end, so with {5, 5, 5} the last cell is (4, 4, 4). It has no
  // further cell to leave its far edges to and must insert them itself.
  PolygoniseCell(map, triangles, 1 << 6, {4, 4, 4}, {8, 8, 8}, {5, 5, 5});
  map.Finish();
  ASSERT_EQ(map.size(), 3u);
  const int64_t i6 = map.Find(GetEdgeId(4, 4, 4, 6, 8, 8));
  ASSERT_GE(i6, 0);
  // Edge 6 runs along y from voxel (5, 4, 5) to (5, 5, 5): midpoint (5, 4.5, 5) plus the half
  // voxel.
  EXPECT_EQ(map.Vertices()[i6].position, glm::vec3(5.5f, 5.0f, 5.5f));
}

// One inside voxel at the centre of a 3x3x3 raster: it is corner k of the
// cell at (1, 1, 1) - corner k, for each of the 8 cells.
const Raster& CentreVoxel() {
  // Built once and shared by the tests below, which only read it.
  static const Raster volume = MakeVolume(Raster::R8, {3, 3, 3}, [](int x, int y, int z) {
    return x == 1 && y == 1 && z == 1 ? 200 : 0;
  });
  return volume;
}

// The parameter is the corner k at which the cell sees the inside voxel.
class SingleVoxel : public ::testing::TestWithParam<int> {};

TEST_P(SingleVoxel, EachCellGivesOneTriangleFacingAway) {
  const int k = GetParam();
  // For k = 6 this is cell (0, 0, 0), for k = 0 it is (1, 1, 1), so the cell stays inside the
  // raster for each k.
  const glm::ivec3 cell = glm::ivec3(1) - kCorner[k];
  PartialSurfaceStore store;
  // The box holds one cell, which is therefore the last on each axis and owns all three vertices,
  // whichever corner is inside.
  ExtractSurface(CentreVoxel(), {cell, cell + 1}, glm::ivec3(0), glm::ivec3(3), store, 0);
  ASSERT_EQ(store.Count(0), 1);
  ASSERT_EQ(store.TriangleLists(0)[0].size(), 1u);
  const EdgeVertexMap& map = store.EdgeMaps(0)[0];
  ASSERT_EQ(map.size(), 3u);
  glm::vec3 p[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t at = map.Find(store.TriangleLists(0)[0][0].ids[i]);
    ASSERT_GE(at, 0);
    p[i] = map.Vertices()[at].position;
    // Each vertex is the midpoint of an edge leaving the voxel, whose centre is at 1.5, so it lies
    // half a voxel away.
    EXPECT_FLOAT_EQ(glm::length(p[i] - glm::vec3(1.5f)), 0.5f);
  }
  // This order of the cross product points outwards for triangles that are counter-clockwise seen
  // from outside. Its dot product with the direction from the voxel centre to the triangle's
  // centroid must be positive.
  const glm::vec3 n = glm::cross(p[0] - p[2], p[1] - p[2]);
  EXPECT_GT(glm::dot(n, (p[0] + p[1] + p[2]) / 3.0f - glm::vec3(1.5f)), 0.0f);
}

TEST(SingleVoxelSurface, IsAClosedOctahedronOfEightTrianglesOverSixVertices) {
  // Both splits must weld to the same 6 vertices and 8 triangles; a vertex left double at a brick
  // boundary would raise the count.
  for (int bricks : {1, 2}) {
    auto r = MeshingTest::MeshVolume(CentreVoxel(), bricks, 2);
    ASSERT_EQ(r->m_vertexCount, 6u);
    ASSERT_EQ(r->m_triangleCount, 8u);
    EXPECT_TRUE(MeshingTest::IsClosed(*r));
    for (uint64_t i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(glm::length(r->m_vertices[i].position - glm::vec3(1.5f)), 0.5f);
    }
    for (uint64_t j = 0; j < 8; ++j) {
      const glm::vec3 p0 = r->m_vertices[r->m_triangles[3 * j]].position;
      const glm::vec3 p1 = r->m_vertices[r->m_triangles[3 * j + 1]].position;
      const glm::vec3 p2 = r->m_vertices[r->m_triangles[3 * j + 2]].position;
      const glm::vec3 n = glm::cross(p0 - p2, p1 - p2);
      EXPECT_GT(glm::dot(n, (p0 + p1 + p2) / 3.0f - glm::vec3(1.5f)), 0.0f);
    }
    // An octahedron with half axes of 0.5 has the volume 4/3 * 0.5^3 = 1/6.
    EXPECT_NEAR(MeshingTest::SignedVolume(*r), 1.0 / 6.0, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(EightPositions, SingleVoxel, ::testing::Range(0, 8));

TEST(MarchingCubesExtract, OnlyTheChosenChannelByteCounts) {
  // RGBA8: the inside mark sits in byte 2, the other bytes carry noise.
  Raster volume = Raster::ConstructEmpty(Raster::RGBA8, {4, 4, 4});
  // Rows are addressed by their aligned length, which may be larger than the 16 bytes of four
  // voxels.
  const size_t row = volume.GetScanLineSizeAligned();
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t* p = volume.GetData() + (z * 4 + y) * row + x * 4;
        p[0] = 255;
        p[1] = static_cast<uint8_t>(x + y);
        // The mark is only 1, next to a 255 in byte 0: a nonzero byte counts as inside, however
        // small.
        p[2] = (x == 1 && y == 2 && z == 1) ? 1 : 0;
        p[3] = 7;
      }
  PartialSurfaceStore store;
  // Boxes count cells, not voxels: 4 voxels on an axis make 3 cells, and the upper bound is
  // exclusive.
  ExtractSurface(volume, {glm::ivec3(0), glm::ivec3(3)}, glm::ivec3(0), glm::ivec3(4), store, 2);
  ASSERT_EQ(store.Count(0), 1);
  // A lone inside voxel is crossed on its six axis edges, one vertex each.
  EXPECT_EQ(store.EdgeMaps(0)[0].size(), 6u);
  // Byte 0 is 255 everywhere: every cell is case 255, nothing at all.
  PartialSurfaceStore full;
  ExtractSurface(volume, {glm::ivec3(0), glm::ivec3(3)}, glm::ivec3(0), glm::ivec3(4), full, 0);
  EXPECT_EQ(full.Count(0), 0);
}

TEST(MarchingCubesExtract, LabelsProduceTwoCoincidentSurfacesAlongTheirBoundary) {
  // Two 2x3x3 blocks side by side, labels 1 and 2.
  const Raster volume = MakeVolume(Raster::R16, {7, 5, 5}, [](int x, int y, int z) {
    if (y < 1 || y > 3 || z < 1 || z > 3) return 0;
    if (x >= 1 && x <= 2) return 1;
    if (x >= 3 && x <= 4) return 2;
    return 0;
  });
  PartialSurfaceStore store;
  // Makes a slot for each label before extraction; label L goes to slot L - 1.
  store.Reset(true);
  ExtractLabelSurfaces(volume, {glm::ivec3(0), glm::ivec3(6, 4, 4)}, {1, 2}, glm::ivec3(0),
                       volume.GetSize(), store);
  ASSERT_EQ(store.Count(0), 1);
  ASSERT_EQ(store.Count(1), 1);
  // Edge identifiers depend on the grid and not on the label, so an edge between voxels of label 1
  // and label 2 shows up under the same identifier in both maps.
  std::set<EdgeId> one(store.EdgeMaps(0)[0].Ids().begin(), store.EdgeMaps(0)[0].Ids().end());
  int shared = 0;
  for (EdgeId id : store.EdgeMaps(1)[0].Ids()) shared += one.count(id) ? 1 : 0;
  EXPECT_EQ(shared, 9);  // the 3x3 x-edges between x = 2 and x = 3
  for (uint16_t label : {1, 2}) {
    auto r = MergePartialSurfaces(store, label, false);
    EXPECT_TRUE(MeshingTest::IsClosed(*r)) << "label " << label;
    EXPECT_GT(MeshingTest::SignedVolume(*r), 0.0);
  }
}

// A solid block filling a raster from its first voxels: closed below on an
// axis, the surface is capped on that face exactly as on a raster padded
// with background (the same vertices and triangles); open there otherwise.
TEST(MarchingCubesExtract, ClosingBelowCapsTheFirstLayerAsPaddingWould) {
  // The block is 3x2x4 voxels and touches all three low faces, so each open axis leaves a hole.
  const auto solid = [](int x, int y, int z) { return x < 3 && y < 2 && z < 4 ? 1 : 0; };
  const Raster raster = MakeVolume(Raster::R8, {5, 4, 6}, solid);
  const Raster padded = MakeVolume(Raster::R8, {6, 5, 7}, [&](int x, int y, int z) {
    // Moves the block one voxel up on each axis, which leaves a layer of background before it.
    return x > 0 && y > 0 && z > 0 ? solid(x - 1, y - 1, z - 1) : 0;
  });
  PartialSurfaceStore reference;
  ExtractSurface(padded, {glm::ivec3(0), glm::ivec3(5, 4, 6)}, glm::ivec3(0), glm::ivec3(8),
                 reference, 0);
  const auto expected = MergePartialSurfaces(reference, 1, false);
  ASSERT_TRUE(MeshingTest::IsClosed(*expected));
  for (const glm::bvec3 close : {glm::bvec3(true), glm::bvec3(true, false, true),
                                 glm::bvec3(false)}) {
    SCOPED_TRACE(::testing::Message() << close.x << close.y << close.z);
    PartialSurfaceStore store;
    CellBox box{glm::ivec3(0), glm::ivec3(4, 3, 5)};
    box.closeBelow = close;
    // The grid numbered one voxel further, as the padded raster's.
    ExtractSurface(raster, box, glm::ivec3(1), glm::ivec3(8), store, 0);
    const auto r = MergePartialSurfaces(store, 1, false);
    // One axis left open is enough to leave the surface open, so only the fully capped variant can
    // be compared with the reference.
    EXPECT_EQ(MeshingTest::IsClosed(*r), close == glm::bvec3(true));
    if (close != glm::bvec3(true)) continue;
    ASSERT_EQ(r->m_vertexCount, expected->m_vertexCount);
    ASSERT_EQ(r->m_triangleCount, expected->m_triangleCount);
    // Positions compare without a shift because the grid offset of 1 already places the raster's
    // voxels where the padded raster has them.
    for (uint64_t v = 0; v < r->m_vertexCount; ++v)
      EXPECT_EQ(r->m_vertices[v].position, expected->m_vertices[v].position);
    for (uint64_t t = 0; t < 3 * r->m_triangleCount; ++t)
      EXPECT_EQ(r->m_triangles[t], expected->m_triangles[t]);
  }
  // Without the room of a shifted grid the cells before the first voxel
  // would have no identifier: refused.
  PartialSurfaceStore store;
  VelmoraTest::RecordingSink sink;
  CellBox box{glm::ivec3(0), glm::ivec3(4, 3, 5)};
  // A single closed axis at grid offset 0 is enough for the refusal.
  box.closeBelow = glm::bvec3(false, true, false);
  ExtractSurface(raster, box, glm::ivec3(0), glm::ivec3(8), store, 0);
  EXPECT_EQ(store.Count(0), 0);
  EXPECT_TRUE(sink.Contains("is not valid")) << sink.Text();
}

TEST(MarchingCubesExtract, EmptyBoxAddsNothing) {
  // Alternating x layers put a surface into every cell, so an empty store can only come from the
  // box, which has no cells along x.
  const Raster volume = MakeVolume(Raster::R8, {4, 4, 4}, [](int x, int, int) { return x & 1; });
  PartialSurfaceStore store;
  ExtractSurface(volume, {glm::ivec3(1, 0, 0), glm::ivec3(1, 3, 3)}, glm::ivec3(0), glm::ivec3(4),
                 store, 0);
  EXPECT_EQ(store.Count(0), 0);
}

// One refused call per row: labels selects the extraction function, channelOffset is used only
// without labels, and message is a part of the expected log text.
struct BadExtraction {
  const char* name;
  Raster::DataType type;
  // A box of cells with exclusive max. Six voxels per axis allow at most 5, so a 6 reaches one
  // cell too far.
  glm::ivec3 min, max;
  int channelOffset;
  bool labels;
  const char* message;
};

class RefusedExtraction : public ::testing::TestWithParam<BadExtraction> {};

TEST_P(RefusedExtraction, LogsAndAddsNothing) {
  const BadExtraction& p = GetParam();
  // The pattern changes from voxel to voxel, so the box is full of surface and a count of 0 must
  // come from the refusal.
  const Raster volume = MakeVolume(
      p.type, {6, 6, 6}, [](int x, int y, int z) { return (x + y + z) % 3 == 0 ? 1 : 0; });
  PartialSurfaceStore store;
  VelmoraTest::RecordingSink sink;
  if (p.labels) {
    ExtractLabelSurfaces(volume, {p.min, p.max}, {1}, glm::ivec3(0), glm::ivec3(6), store);
  } else {
    ExtractSurface(volume, {p.min, p.max}, glm::ivec3(0), glm::ivec3(6), store, p.channelOffset);
  }
  EXPECT_EQ(store.Count(0), 0);
  EXPECT_TRUE(sink.Contains(p.message)) << sink.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedExtraction,
    ::testing::Values(
        BadExtraction{"BoxPastX", Raster::R8, {0, 0, 0}, {6, 5, 5}, 0, false, "beyond the brick"},
        BadExtraction{"BoxPastZ", Raster::R8, {0, 0, 0}, {5, 5, 6}, 0, false, "beyond the brick"},
        BadExtraction{
            "NegativeMin", Raster::R8, {-1, 0, 0}, {5, 5, 5}, 0, false, "beyond the brick"},
        BadExtraction{"ChannelPastVoxel",
                      Raster::R8,
                      {0, 0, 0},
                      {5, 5, 5},
                      1,
                      false,
                      "outside the 1-byte voxel"},
        BadExtraction{"NegativeChannel",
                      Raster::R16,
                      {0, 0, 0},
                      {5, 5, 5},
                      -1,
                      false,
                      "outside the 2-byte voxel"},
        BadExtraction{"LabelsOf8Bit",
                      Raster::R8,
                      {0, 0, 0},
                      {5, 5, 5},
                      0,
                      true,
                      "does not hold 16-bit labels"},
        BadExtraction{
            "LabelBoxPastY", Raster::R16, {0, 0, 0}, {5, 6, 5}, 0, true, "beyond the brick"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PartialSurfaceStore, RefusesLabelsWithoutASlot) {
  // With one slot only label 1 fits. Label 0 would land before the first slot and label 5 past the
  // last.
  for (uint16_t label : {0, 5}) {
    PartialSurfaceStore store;  // one slot
    EdgeVertexMap map;
    map.Insert(3, glm::vec3(1.0f));
    EdgeTriangleList triangles{{{3, 3, 3}}};
    VelmoraTest::RecordingSink sink;
    store.AddPartialSurface(label, std::move(triangles), std::move(map));
    EXPECT_EQ(store.Count(0), 0);
    EXPECT_TRUE(store.TriangleLists(0).empty());
    EXPECT_TRUE(sink.Contains("has no slot")) << sink.Text();
  }
}

TEST(PartialSurfaceStore, ResetSizesTheSlots) {
  PartialSurfaceStore store;
  EXPECT_EQ(store.SlotCount(), 1u);
  store.Reset(true);
  // One slot for each nonzero 16-bit label. Label 0 is background and has none, so label 65535
  // uses slot 65534.
  EXPECT_EQ(store.SlotCount(), 65535u);
  EXPECT_TRUE(store.IsMultiLabel());
  store.AddPartialSurface(65535, {{{1, 1, 1}}}, EdgeVertexMap());
  EXPECT_EQ(store.Count(65534), 1);
  store.Reset(false);
  EXPECT_EQ(store.SlotCount(), 1u);
  EXPECT_EQ(store.Count(0), 0);
}

TEST(MarchingCubesCaseAreas, MatchTheCornerTriangleAndScaleWithTheVoxel) {
  const auto unit = ComputeCaseAreas(glm::vec3(1.0f));
  const auto twice = ComputeCaseAreas(glm::vec3(2.0f));
  ASSERT_EQ(unit.size(), 256u);
  EXPECT_EQ(unit[0], 0.0);
  EXPECT_EQ(unit[255], 0.0);
  // The midpoints of three edges meeting in a corner form an equilateral triangle of side
  // sqrt(0.5), with area sqrt(3) / 4 * 0.5 = sqrt(3) / 8. Case 254 is its complement, corner 0
  // alone outside, and has the same area.
  EXPECT_NEAR(unit[1], std::sqrt(3.0) / 8.0, 1e-6);
  EXPECT_NEAR(unit[254], std::sqrt(3.0) / 8.0, 1e-6);
  // Doubling the voxel on each axis multiplies areas by 2 * 2 = 4.
  for (int c = 0; c < 256; ++c) EXPECT_NEAR(twice[c], 4.0 * unit[c], 1e-5) << c;
}

TEST(MarchingCubesCaseAreas, SumOverTheCellsOfABallIsTheAreaOfItsSurface) {
  const Raster volume = MakeVolume(Raster::R8, {24, 24, 24}, [](int x, int y, int z) {
    const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(11.3f, 12.1f, 11.7f);
    return glm::dot(d, d) <= 8.2f * 8.2f ? 1 : 0;
  });
  const auto areas = ComputeCaseAreas(glm::vec3(1.0f));
  double sum = 0;
  for (int z = 0; z < 23; ++z)
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 23; ++x) {
        // Rebuilds the cell's case straight from the voxels, so the sum does not depend on the
        // extraction being tested.
        int c = 0;
        for (int k = 0; k < 8; ++k) {
          const glm::ivec3 p = glm::ivec3(x, y, z) + kCorner[k];
          if (volume.GetData()[(p.z * 24 + p.y) * volume.GetScanLineSizeAligned() + p.x]) {
            c |= 1 << k;
          }
        }
        sum += areas[c];
      }
  auto r = MeshingTest::MeshVolume(volume, 2, 4);
  // Holds only for the unsmoothed mesh, whose vertices still sit on the edge midpoints that the
  // areas assume.
  EXPECT_NEAR(MeshingTest::Area(*r), sum, 1e-6 * sum);
}

}  // namespace

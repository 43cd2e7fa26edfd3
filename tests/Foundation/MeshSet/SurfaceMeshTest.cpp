// The surface mesh's own state without a GL context: world bounds and viewer
// distances, the layout flags of each stride, the index width of a
// marching-cubes surface, the collision mesh and its box queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "MeshingTestHelpers.h"
#include "platform/MessageBox.h"

namespace {

// Counts assertion reports while alive.
class MeshAssertionCounter {
 public:
  // The responder captures this, so it must not stay installed after the counter is gone; the
  // destructor puts the previous one back. Other message boxes are answered with Cancel too, but
  // not counted.
  MeshAssertionCounter() {
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          if (r.caption.find("VLASSERT") != std::string::npos) ++m_count;
          return SB::Platform::MessageBoxResult::Cancel;
        });
  }
  ~MeshAssertionCounter() { SB::Platform::SetMessageBoxResponder(m_previous); }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
  SB::Platform::MessageBoxResponder m_previous;
};

// Compares per axis, so that a failure names the axis that is off.
void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "axis " << i;
}

TEST(SurfaceMeshBounds, AMeshNeverUpdatedHasAnEmptyWorldBox) {
  SurfaceMesh mesh("m");
  const auto [lo, hi] = mesh.GetWorldBoundingBox();
  // The empty box is inverted, its low corner above its high one. Joining it to a real box by
  // minimum and maximum therefore leaves that box as it was.
  EXPECT_EQ(lo, glm::vec3(1e12f));
  EXPECT_EQ(hi, glm::vec3(-1e24f));
  // The mesh's own box starts as a point at the origin instead, so it cannot be told from a real
  // box by inversion.
  EXPECT_EQ(mesh.GetBoundingBox().first, glm::vec3(0.0f));
  EXPECT_EQ(mesh.GetTransform(), glm::mat4(1.0f));
  EXPECT_TRUE(mesh.IsVisible());
  EXPECT_FALSE(mesh.IsSelected());
  EXPECT_EQ(mesh.GetStride(), 4);
  EXPECT_EQ(mesh.GetIdentifier(), "m");
  EXPECT_EQ(SurfaceMesh(0, "imported", 0).GetIdentifier(), "0000000000000000-0");
  // The last argument comes first, as 16 hexadecimal digits, then a dash and the first argument in
  // hexadecimal without padding. The name takes no part.
  EXPECT_EQ(SurfaceMesh(0x2a, "imported", 0xbeef).GetIdentifier(), "000000000000beef-2a");
}

TEST(SurfaceMeshBounds, WorldBoxAndViewerDistances) {
  SurfaceMesh mesh("m");
  mesh.SetBoundingBox(glm::vec3(1, 2, 3), glm::vec3(5, 4, 4));  // half size 2, 1, 0.5

  // Identity: the world box is the box.
  mesh.UpdateWorldBounds(glm::vec3(3, 3, 3.5f), glm::mat4(1.0f));
  ExpectVec(mesh.GetWorldBoundingBox().first, glm::vec3(1, 2, 3));
  ExpectVec(mesh.GetWorldBoundingBox().second, glm::vec3(5, 4, 4));
  EXPECT_EQ(mesh.GetSquaredDistanceToCenter(), 0.0f);
  EXPECT_EQ(mesh.GetSquaredDistanceToBox(), 0.0f);

  // A viewer inside but off the centre: box distance 0, centre distance not.
  mesh.UpdateWorldBounds(glm::vec3(4.5f, 2.5f, 3.25f), glm::mat4(1.0f));
  EXPECT_EQ(mesh.GetSquaredDistanceToBox(), 0.0f);
  EXPECT_NEAR(mesh.GetSquaredDistanceToCenter(), 1.5f * 1.5f + 0.5f * 0.5f + 0.25f * 0.25f, 1e-6);

  // Outside on two axes: only the parts beyond the box count.
  mesh.UpdateWorldBounds(glm::vec3(8, 0, 3.5f), glm::mat4(1.0f));
  // x = 8 lies 3 beyond 5 and y = 0 lies 2 below 2, while z is within the box: 9 + 4 = 13. To the
  // centre it is 5 and 3, which gives 34.
  EXPECT_NEAR(mesh.GetSquaredDistanceToBox(), 3.0f * 3.0f + 2.0f * 2.0f, 1e-5);
  EXPECT_NEAR(mesh.GetSquaredDistanceToCenter(), 25.0f + 9.0f, 1e-5);

  // A quarter turn about z swaps the x and y half extents about the turned,
  // moved centre.
  const glm::mat4 turn = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)) *
                         glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
  // The matrix turns first and moves second: the centre (3, 3, 3.5) goes to (-3, 3, 3.5), then to
  // (7, 3, 3.5). With half sizes 1, 2, 0.5 the world box runs from (6, 1, 3) to (8, 5, 4).
  mesh.UpdateWorldBounds(glm::vec3(0.0f), turn);
  const glm::vec3 centre = glm::vec3(turn * glm::vec4(3, 3, 3.5f, 1));
  ExpectVec(mesh.GetWorldBoundingBox().first, centre - glm::vec3(1, 2, 0.5f));
  ExpectVec(mesh.GetWorldBoundingBox().second, centre + glm::vec3(1, 2, 0.5f));

  // A scale grows the extents.
  mesh.UpdateWorldBounds(glm::vec3(0.0f), glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4)));
  // The centre becomes (6, 9, 14) and the half sizes (4, 3, 2). Nothing of the turn before
  // remains: an update replaces the world box and does not add to it.
  ExpectVec(mesh.GetWorldBoundingBox().first, glm::vec3(2, 6, 12));
  ExpectVec(mesh.GetWorldBoundingBox().second, glm::vec3(10, 12, 16));
}

TEST(SurfaceMeshTags, TagListsAreCopiesSharingTheTagStrings) {
  SurfaceMesh mesh("m");
  auto a = std::make_shared<std::string>("nucleus");
  auto b = std::make_shared<std::string>("membrane");
  std::vector<std::shared_ptr<std::string>> tags = {a, b};
  mesh.SetTags(tags);
  // Shortens the caller's list after it was handed over, which must not reach the mesh.
  tags.pop_back();
  ASSERT_EQ(mesh.GetTags().size(), 2u) << "the mesh keeps a copy of the list";
  EXPECT_EQ(mesh.GetTags()[1], b) << "sharing the tag itself";
  *a = "renamed";
  EXPECT_EQ(*mesh.GetTags()[0], "renamed");
  // Handing the mesh its own list must not empty it.
  mesh.SetTags(mesh.GetTags());
  EXPECT_EQ(mesh.GetTags().size(), 2u);
}

TEST(SurfaceMeshLayout, StridesGiveTheirLayoutFlags) {
  struct Case {
    int stride;
    bool colors;
    bool coordinates;
  };
  for (const Case c :
       {Case{4, false, false}, Case{5, true, false}, Case{6, false, true}, Case{7, true, true}}) {
    SurfaceMesh mesh("m");
    // Three vertices and one float over: 13 floats at stride 4, 22 at stride 7. The vertex count
    // is rounded down.
    mesh.SetVertexData(std::vector<float>(static_cast<size_t>(c.stride) * 3 + 1, 1.0f), c.stride);
    EXPECT_EQ(mesh.GetStride(), c.stride);
    EXPECT_EQ(mesh.GetVertexCount(), 3) << "the trailing float is not a vertex";
    EXPECT_EQ(mesh.HasColors(), c.colors) << c.stride;
    EXPECT_EQ(mesh.HasTextureCoordinates(), c.coordinates) << c.stride;
  }
}

TEST(SurfaceMeshLayout, AStrideOutsideFourToSevenIsRefused) {
  SurfaceMesh mesh("m");
  // A valid layout first, 20 floats of 1.0 as 4 vertices, gives the refused calls something they
  // must leave alone.
  mesh.SetVertexData(std::vector<float>(20, 1.0f), 5);
  MeshAssertionCounter asserts;
  // 24 floats divide evenly by both 8 and 3, so the stride alone is the reason to refuse. The
  // value 2.0 would show if the data were taken.
  mesh.SetVertexData(std::vector<float>(24, 2.0f), 8);
  mesh.SetVertexData(std::vector<float>(24, 2.0f), 3);
  EXPECT_EQ(asserts.Count(), 2);
  EXPECT_EQ(mesh.GetStride(), 5);
  EXPECT_EQ(mesh.GetVertexCount(), 4);
  EXPECT_EQ(mesh.GetVertices()[0], 1.0f);
}

// A surface of n vertices along a line, its triangles reaching the last
// vertex.
MarchingCubesResult LineSurface(uint64_t n) {
  // n must be at least 7: the second triangle uses vertex 5, and the box's y maximum of 6 is
  // reached first at vertex 6.
  MarchingCubesResult r;
  r.m_vertexCount = n;
  r.m_vertices.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    r.m_vertices[i].position = glm::vec3(static_cast<float>(i), static_cast<float>(i % 7), 0.5f);
    r.m_vertices[i].normal[2] = 127;
  }
  r.m_triangleCount = 2;
  const uint32_t last = static_cast<uint32_t>(n - 1);
  // The second triangle starts at the last vertex, so the highest possible index is in use and a
  // width too narrow for it would show.
  r.m_triangles.reset(new uint32_t[6]{0, 1, 2, last, last - 1, 5});
  r.m_boundingBoxMin = glm::vec3(0.0f, 0.0f, 0.5f);
  r.m_boundingBoxMax = glm::vec3(static_cast<float>(n - 1), 6.0f, 0.5f);
  return r;
}

TEST(SurfaceMeshGeometry, SixteenBitIndicesUpTo65535VerticesAndThirtyTwoAbove) {
  // Here the width follows the vertex count, not the largest index: at 65536 vertices the index
  // 65535 would still fit 16 bits, yet the 32-bit array is expected.
  for (uint64_t n : {uint64_t{65535}, uint64_t{65536}}) {
    const MarchingCubesResult r = LineSurface(n);
    SurfaceMesh mesh("m");
    const bool cancelled = false;
    mesh.SetGeometry(r, cancelled);
    EXPECT_EQ(mesh.GetVertexCount(), static_cast<int32_t>(n));
    EXPECT_EQ(mesh.GetIndexCount(), 6);
    EXPECT_EQ(mesh.GetStride(), 4);
    const bool wide = n > 65535;
    ASSERT_EQ(mesh.GetIndices16() == nullptr, wide) << n;
    ASSERT_EQ(mesh.GetIndices32() == nullptr, !wide) << n;
    for (int i = 0; i < 6; ++i) {
      // At 65535 vertices the largest index is 65534, so the 16-bit mask changes no value. Both
      // sides are widened to unsigned 64-bit numbers before comparing.
      const uint64_t expected =
          wide ? (r.m_triangles[i] & 0xFFFFFFFFu) : (r.m_triangles[i] & 0xFFFFu);
      const uint64_t actual =
          wide ? static_cast<uint32_t>(mesh.GetIndices32()[i]) : mesh.GetIndices16()[i];
      EXPECT_EQ(actual, expected) << i;
    }
    // 16 bytes per vertex are the 4 words of the stride, so the normals are compared along with
    // the positions.
    EXPECT_EQ(std::memcmp(mesh.GetVertices(), r.m_vertices.data(), n * 16), 0);
    EXPECT_EQ(mesh.GetBoundingBox().second, r.m_boundingBoxMax);
    ASSERT_NE(mesh.GetCollisionModel(), nullptr);
    EXPECT_EQ(mesh.GetCollisionModel()->GetTriangleCount(), 2u);
  }
}

// Taking a surface gives the mesh the arrays SetGeometry copies; above
// 65535 vertices the surface's triangle array itself becomes the 32-bit
// indices (the surface is left without triangles), below it the surface
// keeps its own.
TEST(SurfaceMeshGeometry, TakingASurfaceGivesTheSameMeshAndMovesOnlyThirtyTwoBitIndices) {
  for (uint64_t n : {uint64_t{65535}, uint64_t{65536}}) {
    const MarchingCubesResult reference = LineSurface(n);
    MarchingCubesResult r = LineSurface(n);
    // The address is noted before the call, as it is the one way to tell afterwards whether the
    // array was handed over or copied.
    const uint32_t* array = r.m_triangles.get();
    SurfaceMesh copied("copied"), taken("taken");
    const bool cancelled = false;
    copied.SetGeometry(reference, cancelled);
    // std::move is just a cast; what r still holds afterwards is decided by TakeGeometry, and the
    // checks below pin it down for both widths.
    taken.TakeGeometry(std::move(r), cancelled);
    const bool wide = n > 65535;
    ASSERT_EQ(taken.GetIndexCount(), 6) << n;
    ASSERT_EQ(taken.GetVertexCount(), static_cast<int32_t>(n));
    ASSERT_EQ(taken.GetIndices16() == nullptr, wide) << n;
    ASSERT_EQ(taken.GetIndices32() == nullptr, !wide) << n;
    for (int i = 0; i < 6; ++i) {
      if (wide) {
        EXPECT_EQ(taken.GetIndices32()[i], copied.GetIndices32()[i]) << i;
      } else {
        EXPECT_EQ(taken.GetIndices16()[i], copied.GetIndices16()[i]) << i;
      }
    }
    EXPECT_EQ(std::memcmp(taken.GetVertices(), copied.GetVertices(), n * 16), 0) << n;
    EXPECT_EQ(taken.GetBoundingBox(), copied.GetBoundingBox());
    if (wide) {
      // Compared as void pointers because the surface stores unsigned and the mesh signed 32-bit
      // indices.
      EXPECT_EQ(reinterpret_cast<const void*>(taken.GetIndices32()),
                reinterpret_cast<const void*>(array));
      EXPECT_EQ(r.m_triangles, nullptr);
      EXPECT_EQ(r.m_triangleCount, 0u);
    } else {
      // The surface must still own the array before std::equal may read it through the raw
      // pointer.
      ASSERT_EQ(r.m_triangles.get(), array);
      EXPECT_EQ(r.m_triangleCount, 2u);
      EXPECT_TRUE(std::equal(array, array + 6, reference.m_triangles.get()));
    }
    ASSERT_NE(taken.GetCollisionModel(), nullptr);
    EXPECT_EQ(taken.GetCollisionModel()->GetTriangleCount(), 2u);
  }
}

// The collision mesh is built from the triangles the geometry had when it
// was set, also after they are written in place before the first query;
// both ways in: SetGeometry and UpdateGeometryBuffers.
TEST(SurfaceMeshGeometry, TheCollisionMeshKeepsTheTrianglesGivenWhenTheyAreWrittenAfter) {
  // More than 65535 vertices, so the mesh has the 32-bit array that the test writes to.
  const MarchingCubesResult r = LineSurface(70000);
  SurfaceMesh reference("reference");
  const bool cancelled = false;
  reference.SetGeometry(r, cancelled);
  ASSERT_NE(reference.GetCollisionModel(), nullptr);
  // A copy of the indices from a mesh that is not written to, the measure for both ways below.
  const std::vector<int32_t> given = reference.GetCollisionModel()->GetIndices();
  ASSERT_FALSE(given.empty());
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "UpdateGeometryBuffers" : "SetGeometry");
    SurfaceMesh mesh("m");
    // On the second pass update serves as the cancel flag: the cancelled SetGeometry stores the
    // geometry but builds no collision mesh, which leaves that to UpdateGeometryBuffers.
    mesh.SetGeometry(r, update);
    if (update) mesh.UpdateGeometryBuffers(false);
    ASSERT_NE(mesh.GetIndices32(), nullptr);
    int32_t* indices = mesh.GetIndices32ForWriting();
    // The writes must come before the first GetCollisionModel call on this mesh; after it they
    // could not show a collision mesh built late from changed triangles.
    for (int i = 0; i < mesh.GetIndexCount(); ++i) indices[i] = 0;
    // Element 1 is checked because it was 1 before; element 0 was 0 from the start.
    EXPECT_EQ(mesh.GetIndices32()[1], 0) << "the mesh's own array is written";
    ASSERT_NE(mesh.GetCollisionModel(), nullptr);
    EXPECT_EQ(mesh.GetCollisionModel()->GetIndices(), given);
  }
}

TEST(SurfaceMeshGeometry, CancelledGeometryAndRebuildsKeepOrReplaceTheCollisionMesh) {
  // Voxels closer than 6 to (9.5, 9.5, 9.5) are filled, which gives a closed shell well inside the
  // 20-voxel volume.
  const auto sphere = MeshingTest::MeshVolume(
      MeshingTest::MakeVolume(Raster::R8, glm::ivec3(20), [](int x, int y, int z) {
        const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(9.5f);
        return glm::dot(d, d) < 36.0f ? 255 : 0;
      }));
  ASSERT_GT(sphere->m_triangleCount, 100u);
  SurfaceMesh mesh("m");
  const bool cancelled = true;
  mesh.SetGeometry(*sphere, cancelled);
  EXPECT_EQ(mesh.GetCollisionModel(), nullptr) << "a cancelled run builds no collision mesh";
  // Without a collision mesh there is nothing to touch, so even a box around the whole volume
  // counts as outside.
  EXPECT_TRUE(mesh.IsOutsideBox(glm::vec3(0.0f), glm::vec3(20.0f)));

  // The cancelled SetGeometry kept the triangles, so this rebuild needs no new surface and yields
  // all of them.
  mesh.UpdateGeometryBuffers(false);
  const SB::CollisionMesh* built = mesh.GetCollisionModel();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetTriangleCount(), sphere->m_triangleCount);
  mesh.UpdateGeometryBuffers(true);
  EXPECT_EQ(mesh.GetCollisionModel(), built) << "cancelled: the previous one stays";

  // Boxes in global voxel coordinates (voxel centres at i + 0.5): inside the
  // shell, crossing it, beyond it.
  EXPECT_TRUE(mesh.IsOutsideBox(glm::vec3(8.5f), glm::vec3(11.5f))) << "inside the sphere";
  EXPECT_FALSE(mesh.IsOutsideBox(glm::vec3(8.5f), glm::vec3(18.0f))) << "crossing";
  EXPECT_FALSE(mesh.IsOutsideBox(glm::vec3(18.0f), glm::vec3(8.5f))) << "corners in any order";
  EXPECT_TRUE(mesh.IsOutsideBox(glm::vec3(18.0f), glm::vec3(19.5f))) << "beyond";
}

TEST(SurfaceMeshGeometry, VertexNormalsSumTheFacesAndLeaveUnusedVerticesAtZero) {
  // Two triangles sharing an edge (one in z = 0, one in x = 0) and an unused
  // fourth vertex; a fifth triangle index beyond the vertices is skipped.
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5};
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3, 0, 1, 9};
  // Filled with -7 so that a zero in the result proves that the function cleared it, also for the
  // unused vertex.
  std::vector<float> normals(15, -7.0f);
  // The last two arguments are the triangle count 3 and the vertex count 5; index 9 is beyond the
  // latter.
  ComputeVertexNormals(positions.data(), normals.data(), indices.data(), 3, 5);
  // The faces give (0, 0, 1) and (1, 0, 0). Vertices 0 and 2 lie on both and hold the sum (1, 0,
  // 1), not scaled to unit length. The triangle with index 9 is dropped whole, so vertices 0 and 1
  // gain nothing from it.
  const std::vector<float> expected = {1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(normals, expected);
}

}  // namespace

// A surface mesh's GPU buffers and stroke pass on a real context (Mesa
// llvmpipe under Xvfb): upload and read-back of a welded marching-cubes
// surface, the index width on the GPU, read-backs of a part of each vertex,
// the release of the CPU arrays, the stroke pass's dispatch (seen through a
// counting program) and our edit program against a CPU count; meshes sharing
// GPU buffers in slices that keep to themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"
#include "MeshingTestHelpers.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SceneGLTest.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::SceneGLTest;

// Voxels are 200 inside an ellipsoid and 0 outside. Its half axes are sqrt(60) = 7.7 divided by
// the scale, about 7.7, 6.0 and 9.7, so around the centre (11, 12, 11.5) it stays within the
// 24-voxel cube and the surface is closed.
std::shared_ptr<MarchingCubesResult> Blob() {
  auto r = MeshingTest::MeshVolume(
      MeshingTest::MakeVolume(Raster::R8, glm::ivec3(24), [](int x, int y, int z) {
        const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(11.0f, 12.0f, 11.5f);
        return glm::dot(d * glm::vec3(1.0f, 1.3f, 0.8f), d * glm::vec3(1.0f, 1.3f, 0.8f)) < 60.0f
                   ? 200
                   : 0;
      }));
  // Normals have to exist before SetGeometry packs positions and normals into vertices.
  r->ComputeNormals();
  return r;
}

// Copies the CPU vertex array. The array must be in memory, and floatsPerVertex must be the
// array's own stride, which after a partial read-back is 4 and not the mesh's stride.
std::vector<float> Vertices(const SurfaceMesh& mesh, int floatsPerVertex) {
  return {mesh.GetVertices(),
          mesh.GetVertices() + static_cast<size_t>(mesh.GetVertexCount()) * floatsPerVertex};
}

// Gives an empty vector for a null array, so a released array can be compared without a special
// case.
template <typename T>
std::vector<T> Copy(const T* data, int n) {
  return data ? std::vector<T>(data, data + n) : std::vector<T>();
}

TEST_F(SceneGLTest, AWeldedSurfaceGoesUpAndComesBackEqual) {
  const auto surface = Blob();
  ASSERT_GT(surface->m_triangleCount, 500u);
  SurfaceMesh mesh("blob");
  // With false the collision model is built as well, which the last check of this test needs.
  const bool cancelled = false;
  mesh.SetGeometry(*surface, cancelled);
  // Copies are taken now because the second upload frees the arrays they are compared with.
  const std::vector<float> vertices = Vertices(mesh, 4);
  const std::vector<uint16_t> indices = Copy(mesh.GetIndices16(), mesh.GetIndexCount());
  // Copy returns an empty vector for a missing array, so without this check two missing arrays
  // would compare equal further down.
  ASSERT_FALSE(indices.empty());
  mesh.UploadGeometry(false);
  EXPECT_NE(mesh.GetVertices(), nullptr) << "kept without the release flag";
  EXPECT_TRUE(mesh.UsesShortIndicesOnGpu());
  EXPECT_EQ(mesh.GetGpuBuffers().GetVertexCount(), mesh.GetVertexCount());
  EXPECT_EQ(mesh.GetGpuBuffers().GetStride(), 16);
  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0) << "the buffers are unbound after the upload";

  // The same mesh is uploaded again, this time with the release flag, so what is compared below
  // can only have come from the GPU.
  mesh.UploadGeometry(true);
  EXPECT_EQ(mesh.GetVertices(), nullptr);
  EXPECT_EQ(mesh.GetIndices16(), nullptr);
  mesh.ReadBackGeometry(false);
  EXPECT_EQ(Vertices(mesh, 4), vertices);
  EXPECT_EQ(Copy(mesh.GetIndices16(), mesh.GetIndexCount()), indices);
  EXPECT_EQ(mesh.GetIndices32(), nullptr);
  ASSERT_NE(mesh.GetCollisionModel(), nullptr) << "the collision mesh outlives the release";
}

// The width depends on the vertex count and not on the highest index: with 65536 vertices the
// highest index, 65535, would still fit 16 bits, yet 32-bit indices are expected.
TEST_F(SceneGLTest, TheGpuIndexWidthFollowsTheVertexCount) {
  for (uint64_t n : {uint64_t{65535}, uint64_t{65536}}) {
    MarchingCubesResult r;
    r.m_vertexCount = n;
    r.m_vertices.resize(n);
    // x holds the vertex number, which a float represents exactly at this size, so the last vertex
    // can be recognised after the read-back.
    for (uint64_t i = 0; i < n; ++i) r.m_vertices[i].position = glm::vec3(float(i), 0.0f, 1.0f);
    r.m_triangleCount = 1;
    // The triangle includes the last vertex: for 65535 vertices the indices are 0, 32767 and
    // 65534. A narrowing error would show in the third one.
    r.m_triangles.reset(
        new uint32_t[3]{0, static_cast<uint32_t>(n / 2), static_cast<uint32_t>(n - 1)});
    SurfaceMesh mesh("line");
    // Even with the cancel flag set, SetGeometry fills the vertex and index arrays; the upload
    // below relies on that.
    const bool cancelled = true;
    mesh.SetGeometry(r, cancelled);
    mesh.UploadGeometry(true);
    EXPECT_EQ(mesh.UsesShortIndicesOnGpu(), n <= 65535) << n;
    EXPECT_EQ(mesh.GetGpuBuffers().GetIndexSize(), n <= 65535 ? 2 : 4) << n;
    mesh.ReadBackGeometry(false);
    if (n <= 65535) {
      ASSERT_NE(mesh.GetIndices16(), nullptr);
      EXPECT_EQ(mesh.GetIndices16()[2], n - 1);
    } else {
      ASSERT_NE(mesh.GetIndices32(), nullptr);
      EXPECT_EQ(static_cast<uint64_t>(mesh.GetIndices32()[2]), n - 1);
    }
    EXPECT_EQ(mesh.GetVertices()[4 * (n - 1)], float(n - 1));
  }
}

// After a partial read-back the mesh has two strides: GetStride() stays at the 7 floats of its
// layout, while GetArrayStride() gives the 4 floats per vertex now in memory. Code that walks the
// CPU array has to use the second.
TEST_F(SceneGLTest, APositionAndNormalReadBackOfAStrideSevenMeshKeepsTheStride) {
  SurfaceMesh mesh("seven");
  std::vector<float> v(7 * 5);
  // Multiples of 0.5 are exact in a float and all differ, so the values can be compared with ==
  // and a wrong step shows.
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * static_cast<float>(i) - 3.0f;
  mesh.SetVertexData(std::vector<float>(v), 7);
  mesh.SetIndices16({0, 1, 2, 2, 3, 4});
  mesh.UploadGeometry(true);
  // True asks for the first four words of each vertex only: 5 x 4 = 20 floats instead of 35.
  mesh.ReadBackGeometry(true);
  EXPECT_EQ(mesh.GetStride(), 7);
  EXPECT_EQ(mesh.GetVertexCount(), 5);
  std::vector<float> expected;
  for (int i = 0; i < 5; ++i)
    expected.insert(expected.end(), v.begin() + 7 * i, v.begin() + 7 * i + 4);
  EXPECT_EQ(Vertices(mesh, 4), expected);
  EXPECT_EQ(mesh.GetArrayStride(), 4);
  // The collision mesh takes the positions from the 4-float array; an
  // upload or a save of it would read past it and is refused.
  mesh.UpdateGeometryBuffers(false);
  ASSERT_NE(mesh.GetCollisionModel(), nullptr);
  // Positions are packed three floats apiece, so element 3 is the x of vertex 1, v[7] = 0.5, and
  // element 14 is the z of vertex 4, v[30] = 12.
  EXPECT_EQ(mesh.GetCollisionModel()->GetPositions()[3], v[7]);
  EXPECT_EQ(mesh.GetCollisionModel()->GetPositions()[14], v[4 * 7 + 2]);
  const GLuint buffer = mesh.GetGpuBuffers().GetVertexBuffer();
  mesh.UploadGeometry(true);
  EXPECT_EQ(mesh.GetGpuBuffers().GetVertexBuffer(), buffer) << "not uploaded";
  EXPECT_NE(mesh.GetVertices(), nullptr) << "and not released";
  VelmoraTest::TempDir tmp;
  ProjectIO::DBAccessor db;
  db.SetDBPath((tmp / "db").string());
  leveldb::Options options;
  // The temporary directory starts without a database, so opening must be allowed to create one.
  options.create_if_missing = true;
  ASSERT_TRUE(db.Open(options));
  std::string error;
  EXPECT_FALSE(mesh.Save(db, tmp / "meshes", glm::vec3(0.0f), glm::mat4(1.0f), &error));
  EXPECT_NE(error.find("positions and normals only"), std::string::npos) << error;
  // A full read-back brings the array stride back to 7, after which the same save goes through.
  mesh.ReadBackGeometry(false);
  EXPECT_EQ(mesh.GetArrayStride(), 7);
  EXPECT_EQ(Vertices(mesh, 7), v);
  EXPECT_TRUE(mesh.Save(db, tmp / "meshes", glm::vec3(0.0f), glm::mat4(1.0f)));
}

// Without vertices or without triangles no GPU buffers are made, but the release flag is still
// honoured, so the arrays go even though nothing was uploaded.
TEST_F(SceneGLTest, UploadingAnEmptyMeshReleasesItsArraysAndMakesNoBuffers) {
  SurfaceMesh mesh("empty");
  mesh.AllocateVertices(0);
  mesh.AllocateIndices16(0);
  mesh.UploadGeometry(true);
  EXPECT_EQ(mesh.GetGpuBuffers().GetVertexBuffer(), 0u);
  EXPECT_EQ(mesh.GetVertices(), nullptr);
  EXPECT_EQ(mesh.GetIndices16(), nullptr);
  // A mesh never uploaded has nothing to read back and keeps its arrays.
  SurfaceMesh kept("kept");
  kept.SetVertexData(std::vector<float>(8, 2.5f), 4);
  kept.SetIndices16({0, 1, 1});
  // Two vertices that exist only on the CPU: a read-back with no GPU copy must not replace them
  // with nothing.
  kept.ReadBackGeometry(false);
  EXPECT_EQ(Vertices(kept, 4), std::vector<float>(8, 2.5f));
  // Vertices without triangles upload nothing either.
  SurfaceMesh points("points");
  points.SetVertexData(std::vector<float>(12, 1.0f), 4);
  points.UploadGeometry(true);
  EXPECT_EQ(points.GetGpuBuffers().GetVertexBuffer(), 0u);
  EXPECT_EQ(points.GetVertices(), nullptr);
}

TEST_F(SceneGLTest, AMeshWhoseArraysWentToTheGpuIsNotSavedUntilTheyAreReadBack) {
  VelmoraTest::TempDir tmp;
  ProjectIO::DBAccessor db;
  db.SetDBPath((tmp / "db").string());
  leveldb::Options options;
  options.create_if_missing = true;
  ASSERT_TRUE(db.Open(options));
  SurfaceMesh mesh("uploaded");
  mesh.SetVertexData(std::vector<float>(4 * 3, 0.5f), 4);
  mesh.SetIndices16({0, 1, 2});
  mesh.UploadGeometry(true);
  std::string error;
  // Save needs the CPU arrays. After a releasing upload it must refuse with a message rather than
  // write a mesh without geometry.
  EXPECT_FALSE(mesh.Save(db, tmp / "meshes", glm::vec3(0.0f), glm::mat4(1.0f), &error));
  EXPECT_NE(error.find("not in memory"), std::string::npos) << error;
  std::string value;
  // The key ends in the mesh's name. Its absence shows that the refused save left no metadata
  // record behind.
  EXPECT_FALSE(db.GetValue("default::meshMeta::uploaded", value));
  mesh.ReadBackGeometry(false);
  EXPECT_TRUE(mesh.Save(db, tmp / "meshes", glm::vec3(0.0f), glm::mat4(1.0f)));
}

// A program with the stroke pass's interface that adds one to the counter
// per work group and nothing else, so the counter shows the dispatch.
SB::Shader CountingProgram() {
  // Only invocation 0 of each group of 64 increments, so the counter grows by the number of
  // groups. The test on u_vertexCount also shows that the pass set the uniform, since at its
  // default of 0 nothing would be counted.
  const std::string source =
      "#version 450\n"
      "layout(local_size_x = 64) in;\n"
      "layout(binding = 2) uniform atomic_uint u_count;\n"
      "layout(std430, binding = 3) buffer Vertices { uint v[]; };\n"
      "uniform int u_vertexCount;\n"
      "void main() {\n"
      "  if (gl_LocalInvocationIndex == 0u && u_vertexCount > 0) atomicCounterIncrement(u_count);\n"
      "}\n";
  SB::Shader shader;
  SB::FileHandle handle(new SB::MemoryFileCopy(source.data(), source.size()), "Counting.cs");
  EXPECT_TRUE(shader.LoadCompute("", "Counting", handle));
  return shader;
}

// Fills the mesh with the points in the 4-float layout, uploads it, keeps the CPU arrays and
// returns the same mesh. Indices are 16-bit, so the points must number no more than 65535.
SurfaceMesh& Uploaded(SurfaceMesh& mesh, const std::vector<glm::vec3>& points) {
  std::vector<float> v;
  for (const glm::vec3& p : points) {
    // The fourth byte, 9, is the top byte of the word on a little-endian machine. Its upper four
    // bits are 0, so the vertices start neither erased nor painted.
    const int8_t normal[4] = {0, 127, 0, 9};
    float slot;
    std::memcpy(&slot, normal, 4);
    v.insert(v.end(), {p.x, p.y, p.z, slot});
  }
  mesh.SetVertexData(std::move(v), 4);
  std::vector<uint16_t> indices;
  // Up to two points at the end may belong to no triangle: 100 points give 33 triangles, and the
  // last point is in none. The stroke pass works on vertices, so that does not matter to it.
  for (size_t i = 0; i + 2 < points.size(); i += 3)
    indices.insert(indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
  // Fewer than three points get one degenerate triangle, because a mesh without triangles is not
  // uploaded at all.
  if (indices.empty()) indices = {0, 0, 0};
  mesh.SetIndices16(std::move(indices));
  mesh.UploadGeometry(false);
  return mesh;
}

// Groups hold 64 vertices and are dispatched as a cube with the smallest side that covers the
// mesh. 100 vertices need 2 groups, so the side is 2 and 8 run; 1728 = 27 x 64 fits a side of 3
// exactly, and one vertex more needs a side of 4, or 64 groups.
TEST_F(SceneGLTest, TheStrokePassDispatchesACubeOfGroupsAndKeepsTheCounter) {
  SB::Shader counting = CountingProgram();
  ASSERT_TRUE(counting.IsValid());
  GLuint counter = 0;
  glGenBuffers(1, &counter);
  struct Case {
    int vertices;
    int groups;
  };
  for (const Case c : {Case{100, 8}, Case{64, 1}, Case{65, 8}, Case{1728, 27}, Case{1729, 64}}) {
    EXPECT_EQ(SurfaceMesh::StrokeGroupsPerAxis(c.vertices) *
                  SurfaceMesh::StrokeGroupsPerAxis(c.vertices) *
                  SurfaceMesh::StrokeGroupsPerAxis(c.vertices),
              c.groups);
    SurfaceMesh mesh("m");
    Uploaded(mesh, std::vector<glm::vec3>(static_cast<size_t>(c.vertices), glm::vec3(0.0f)));
    mesh.SetStrokePending(true);
    mesh.RunStrokePass(counting, glm::vec4(0, 0, 0, 1), counter, false);
    EXPECT_FALSE(mesh.IsStrokePending());
    // The hidden count is whatever the program left in the counter, here the number of groups
    // dispatched.
    EXPECT_EQ(mesh.GetHiddenVertexCount(), c.groups) << c.vertices << " vertices";
    // The next pass starts from the count kept.
    mesh.RunStrokePass(counting, glm::vec4(0, 0, 0, 1), counter, false);
    EXPECT_EQ(mesh.GetHiddenVertexCount(), 2 * c.groups);
  }
  // A reset with nothing hidden dispatches nothing and only clears the flag.
  SurfaceMesh mesh("m");
  Uploaded(mesh, std::vector<glm::vec3>(100, glm::vec3(0.0f)));
  mesh.SetStrokePending(true);
  // The current program is noted so that a pass that returns early can be told from one that ran
  // and counted nothing.
  GLint before = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &before);
  mesh.RunStrokePass(counting, glm::vec4(0, 0, 0, 1), counter, true);
  EXPECT_FALSE(mesh.IsStrokePending());
  EXPECT_EQ(mesh.GetHiddenVertexCount(), 0);
  GLint after = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &after);
  EXPECT_EQ(after, before) << "the program was not even made current";
  // With vertices hidden, a reset does run.
  mesh.RunStrokePass(counting, glm::vec4(0, 0, 0, 1), counter, false);
  // 100 vertices take 8 groups. The first pass leaves 8, so the reset is not skipped, and since
  // the counting program only ever adds, the reset brings the count to 16.
  mesh.RunStrokePass(counting, glm::vec4(0, 0, 0, 1), counter, true);
  EXPECT_EQ(mesh.GetHiddenVertexCount(), 16);
  glDeleteBuffers(1, &counter);
  counting.DeleteProgram();
}

// Returns the fourth word of a vertex as raw bits. It steps 4 floats per vertex, so the array in
// memory must have that stride.
uint32_t WordAt(const SurfaceMesh& mesh, int i) {
  uint32_t word;
  std::memcpy(&word, mesh.GetVertices() + 4 * i + 3, 4);
  return word;
}

TEST_F(SceneGLTest, OurEditProgramLabelsTheVerticesInsideTheSphereAndAResetClearsThem) {
  SB::Shader* edit = SB::ShaderManager::GetInstance().GetShader("EditMesh.cs");
  ASSERT_TRUE(edit->IsValid());
  // A fixed seed gives the same cloud on every run with a given standard library.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  std::vector<glm::vec3> points(3000);
  for (glm::vec3& p : points)
    p = glm::vec3(coordinate(random), coordinate(random), coordinate(random));
  SurfaceMesh mesh("cloud");
  Uploaded(mesh, points);
  // Kept for the end, where a reset has to bring back exactly these values.
  const std::vector<float> original = Vertices(mesh, 4);
  GLuint counter = 0;
  glGenBuffers(1, &counter);
  // The CPU's version of the sphere test, boundary included. It squares the radius, so the sign
  // does not matter to it.
  auto inside = [&](const glm::vec4& s, const glm::vec3& p) {
    return glm::dot(p - glm::vec3(s), p - glm::vec3(s)) <= s.w * s.w;
  };
  // The centres are about 0.87 apart and the radii add up to 0.95, so the spheres overlap and
  // double counting would be noticed.
  const glm::vec4 first(0.3f, -0.2f, 0.1f, 0.5f);
  const glm::vec4 second(-0.4f, 0.3f, 0.0f, 0.45f);

  // Two erasing strokes (positive radius) that overlap.
  mesh.RunStrokePass(*edit, first, counter, false);
  mesh.RunStrokePass(*edit, second, counter, false);
  int erased = 0;
  for (const glm::vec3& p : points) erased += inside(first, p) || inside(second, p);
  // Guards against a test that passes because hardly any point was hit.
  ASSERT_GT(erased, 100);
  EXPECT_EQ(mesh.GetHiddenVertexCount(), erased) << "the overlap is counted once";
  // The upload kept the CPU arrays, which know nothing of the strokes; the labels are visible only
  // after a read-back.
  mesh.ReadBackGeometry(false);
  for (size_t i = 0; i < points.size(); ++i) {
    const bool in = inside(first, points[i]) || inside(second, points[i]);
    const uint32_t word = WordAt(mesh, static_cast<int>(i));
    // Bit 31 of the word marks an erased vertex, and bits 28 to 30 hold the partition number.
    ASSERT_EQ((word & 0x80000000u) != 0, in) << i;
    ASSERT_EQ(word & 0x70000000u, 0u) << "no partition painted";
    // 15 bytes are the three position floats and the three normal bytes. The sixteenth carries the
    // label bits and so changes for an erased vertex.
    ASSERT_EQ(std::memcmp(mesh.GetVertices() + 4 * i, original.data() + 4 * i, 15), 0)
        << "positions, normal bytes and the layer's low bits stay";
  }

  // Painting (radius 0 or below) with the partition set: vertices inside
  // take the mesh's partition number (5 here: any of 0 to 7); erased ones
  // stay erased.
  mesh.SetPartition(5);
  // The sign of the radius selects the mode and its magnitude gives the size: -0.6 paints within
  // 0.6 of the centre.
  const glm::vec4 paint(0.0f, 0.0f, -0.3f, -0.6f);
  mesh.RunStrokePass(*edit, paint, counter, false);
  // Hidden vertices are those erased or painted, so the expected count is the union of all three
  // spheres, with each point counted once.
  int labelled = 0;
  for (const glm::vec3& p : points)
    labelled +=
        inside(first, p) || inside(second, p) || inside(glm::vec4(glm::vec3(paint), 0.6f), p);
  EXPECT_EQ(mesh.GetHiddenVertexCount(), labelled);
  mesh.ReadBackGeometry(false);
  for (size_t i = 0; i < points.size(); ++i) {
    const uint32_t word = WordAt(mesh, static_cast<int>(i));
    // Partition 5 is binary 101 in bits 28 to 30, or 0x50000000. Points that were erased earlier
    // are checked too, so painting has to write the number beside the erase bit.
    ASSERT_EQ((word >> 28) & 7u, inside(glm::vec4(glm::vec3(paint), 0.6f), points[i]) ? 5u : 0u)
        << i;
  }

  // A reset clears every label and restores every vertex.
  mesh.RunStrokePass(*edit, first, counter, true);
  EXPECT_EQ(mesh.GetHiddenVertexCount(), 0);
  mesh.ReadBackGeometry(false);
  EXPECT_EQ(Vertices(mesh, 4), original);
  glDeleteBuffers(1, &counter);
}

// A mesh of random words in the given stride with random triangles, and
// the arrays it was given.
struct Filled {
  // Held by pointer so that the mesh stays in place when a vector of these grows, and so that a
  // test can destroy it to free its GPU slice.
  std::unique_ptr<SurfaceMesh> mesh;
  std::vector<float> vertices;
  // Exactly one of the two index arrays is filled; the comparison picks the width by which one is
  // not empty.
  std::vector<uint16_t> indices16;
  std::vector<int32_t> indices32;
};

// Builds and uploads a mesh whose contents are known. At least one triangle is needed, or nothing
// would be uploaded, and 16-bit indices limit vertexCount to 65536.
Filled RandomMesh(std::mt19937& random, const std::string& name, int vertexCount, int stride,
                  bool wide, int triangles) {
  Filled f;
  f.mesh = std::make_unique<SurfaceMesh>(name);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  f.vertices.resize(static_cast<size_t>(vertexCount) * stride);
  for (float& x : f.vertices) x = value(random);
  std::uniform_int_distribution<int> index(0, vertexCount - 1);
  for (int i = 0; i < 3 * triangles; ++i) {
    if (wide) {
      f.indices32.push_back(index(random));
    } else {
      f.indices16.push_back(static_cast<uint16_t>(index(random)));
    }
  }
  // Copies are handed over because the mesh takes its arrays by move, and f must keep its own for
  // the comparison.
  f.mesh->SetVertexData(std::vector<float>(f.vertices), stride);
  if (wide) {
    f.mesh->SetIndices32(std::vector<int32_t>(f.indices32));
  } else {
    f.mesh->SetIndices16(std::vector<uint16_t>(f.indices16));
  }
  // Releases the CPU arrays, so a later comparison sees what the GPU slice holds.
  f.mesh->UploadGeometry(true);
  return f;
}

// Reads the mesh back and compares it with what it was given. The arrays are released again at the
// end, so a second call fetches from the GPU anew and can notice damage done in between.
void ExpectReadBackEqual(Filled& f) {
  SurfaceMesh& mesh = *f.mesh;
  mesh.ReadBackGeometry(false);
  ASSERT_NE(mesh.GetVertices(), nullptr) << mesh.GetName();
  // Floats are compared by their bits, which is stricter than ==: 0 and -0 would count as
  // different.
  EXPECT_TRUE(std::equal(f.vertices.begin(), f.vertices.end(), mesh.GetVertices(),
                         [](float a, float b) { return std::memcmp(&a, &b, 4) == 0; }))
      << mesh.GetName();
  if (!f.indices16.empty()) {
    ASSERT_NE(mesh.GetIndices16(), nullptr) << mesh.GetName();
    EXPECT_TRUE(std::equal(f.indices16.begin(), f.indices16.end(), mesh.GetIndices16()))
        << mesh.GetName();
  } else {
    ASSERT_NE(mesh.GetIndices32(), nullptr) << mesh.GetName();
    EXPECT_TRUE(std::equal(f.indices32.begin(), f.indices32.end(), mesh.GetIndices32()))
        << mesh.GetName();
  }
  mesh.ReleaseCpuGeometry();
}

TEST_F(SceneGLTest, MeshesOfOneLayoutShareBuffersInSlicesThatKeepTheirOwnContents) {
  GLint storageAlignment = 0;
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &storageAlignment);
  ASSERT_GT(storageAlignment, 0);
  std::mt19937 random(94);
  std::uniform_int_distribution<int> small(3, 3000);
  struct Layout {
    int stride;
    bool wide;
  };
  const Layout layouts[] = {{4, false}, {5, false}, {7, false}, {4, true}};
  std::vector<Filled> meshes;
  int made = 0;
  // Layouts are taken in turn by the running number, so meshes of different layouts are created
  // interleaved.
  auto add = [&](int vertexCount, int triangles) {
    const Layout l = layouts[made % 4];
    meshes.push_back(
        RandomMesh(random, "m" + std::to_string(made), vertexCount, l.stride, l.wide, triangles));
    ++made;
  };
  for (int i = 0; i < 60; ++i) {
    const int n = small(random);
    add(n, std::max(1, n / 2));
  }
  // Holes in the buffers, then meshes that fill some and, with more than
  // the first capacity of 4 MB of vertices or of indices per layout, make
  // the buffers grow: the slices already there must move with their
  // contents.
  for (size_t i = 0; i < meshes.size(); i += 3) meshes[i].mesh.reset();
  meshes.erase(
      std::remove_if(meshes.begin(), meshes.end(), [](const Filled& f) { return !f.mesh; }),
      meshes.end());
  // Each layout gets four meshes of 65000 vertices and four of 400000 triangles. At stride 4 the
  // former take 4.16 million bytes beside the smaller meshes, and the latter take 9.6 million
  // bytes of 16-bit indices, so both kinds of buffer have to grow.
  for (int i = 0; i < 48; ++i) {
    const int n = small(random);
    if (i % 3 == 0) {
      add(65000, 32500);
    } else if (i % 3 == 1) {
      add(200, 400000);
    } else {
      add(n, std::max(1, n / 2));
    }
  }
  // A mesh above 16 MB gets buffers of its own.
  Filled large = RandomMesh(random, "large", 1100000, 4, true, 1000);

  // From stride in bytes and index size to the vertex and index buffer names seen first for that
  // layout.
  std::map<std::pair<int, int>, std::pair<GLuint, GLuint>> buffers;
  for (Filled& f : meshes) {
    const MeshGpuSlice& slice = f.mesh->GetGpuBuffers();
    ASSERT_NE(slice.GetVertexBuffer(), 0u);
    const auto key = std::make_pair(slice.GetStride(), slice.GetIndexSize());
    const auto names = std::make_pair(slice.GetVertexBuffer(), slice.GetIndexBuffer());
    // emplace leaves an existing entry alone and returns it, so each mesh is compared with the
    // first one of its layout.
    const auto known = buffers.emplace(key, names).first->second;
    EXPECT_EQ(known, names) << f.mesh->GetName() << ": one pair of buffers per layout";
    // Drawing counts the slice's start in whole vertices, and binding it as a storage buffer needs
    // the device's alignment, so the offset must satisfy both. With a stride of 20 and an
    // alignment of 256, slices could start only at multiples of 1280 bytes.
    EXPECT_EQ(slice.GetVertexByteOffset() % static_cast<size_t>(slice.GetStride()), 0u);
    EXPECT_EQ(slice.GetVertexByteOffset() % static_cast<size_t>(storageAlignment), 0u);
    EXPECT_EQ(static_cast<size_t>(slice.GetBaseVertex()) * slice.GetStride(),
              slice.GetVertexByteOffset());
    EXPECT_EQ(static_cast<size_t>(slice.GetFirstIndex()) * slice.GetIndexSize(),
              slice.GetIndexByteOffset());
  }
  EXPECT_EQ(buffers.size(), 4u) << "strides 4, 5 and 7 with 16-bit indices, 4 with 32-bit";
  // No two slices of one pair of buffers overlap.
  for (size_t a = 0; a < meshes.size(); ++a) {
    for (size_t b = a + 1; b < meshes.size(); ++b) {
      const MeshGpuSlice& p = meshes[a].mesh->GetGpuBuffers();
      const MeshGpuSlice& q = meshes[b].mesh->GetGpuBuffers();
      // Only slices in the same buffer can collide. The check above tied each vertex buffer to one
      // index buffer, so the index ranges can be skipped too.
      if (p.GetVertexBuffer() != q.GetVertexBuffer()) continue;
      const size_t pv = p.GetVertexByteOffset(), qv = q.GetVertexByteOffset();
      // The ranges are half open: a slice may begin at the very byte where another ends.
      EXPECT_TRUE(pv + p.GetVertexBytes() <= qv || qv + q.GetVertexBytes() <= pv)
          << meshes[a].mesh->GetName() << " and " << meshes[b].mesh->GetName();
      const size_t pi = p.GetIndexByteOffset(), qi = q.GetIndexByteOffset();
      const size_t pn = static_cast<size_t>(p.GetIndexCount()) * p.GetIndexSize();
      const size_t qn = static_cast<size_t>(q.GetIndexCount()) * q.GetIndexSize();
      EXPECT_TRUE(pi + pn <= qi || qi + qn <= pi)
          << meshes[a].mesh->GetName() << " and " << meshes[b].mesh->GetName();
    }
  }
  const MeshGpuSlice& own = large.mesh->GetGpuBuffers();
  EXPECT_EQ(own.GetVertexByteOffset(), 0u);
  // Strides here are in bytes: 16 with 4-byte indices is the shared layout the large mesh would
  // have joined had it been smaller.
  const GLuint shared = buffers[std::make_pair(16, 4)].first;
  EXPECT_NE(own.GetVertexBuffer(), shared);
  // Runs only after all creation, freeing and growth, so slices moved to a larger buffer are
  // compared as well.
  for (Filled& f : meshes) ExpectReadBackEqual(f);
  ExpectReadBackEqual(large);
  // A re-upload of a grown mesh takes a new slice; the others stay intact.
  Filled& first = meshes.front();
  // Doubling the vertices makes the old slice too small. The indices stay valid, since vertices
  // are only added at the end.
  first.vertices.resize(first.vertices.size() * 2, 1.5f);
  first.mesh->SetVertexData(std::vector<float>(first.vertices), first.mesh->GetStride());
  // The comparison released the CPU arrays, so the indices must be supplied again before the
  // upload.
  if (!first.indices16.empty()) {
    first.mesh->SetIndices16(std::vector<uint16_t>(first.indices16));
  } else {
    first.mesh->SetIndices32(std::vector<int32_t>(first.indices32));
  }
  first.mesh->UploadGeometry(true);
  for (Filled& f : meshes) ExpectReadBackEqual(f);
}

TEST_F(SceneGLTest, TheStrokePassChangesOnlyTheMeshItRunsOnInASharedBuffer) {
  SB::Shader* edit = SB::ShaderManager::GetInstance().GetShader("EditMesh.cs");
  ASSERT_TRUE(edit->IsValid());
  std::mt19937 random(94);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  std::vector<glm::vec3> points(700);
  for (glm::vec3& p : points)
    p = glm::vec3(coordinate(random), coordinate(random), coordinate(random));
  // Three meshes of the same points one after another in one buffer: a
  // stroke on the middle one that reached past its slice would label the
  // vertices of its neighbours, which lie in the same sphere.
  SurfaceMesh before("before"), edited("edited"), after("after");
  // The upload order places the edited mesh between the other two, with a neighbour on either
  // side.
  for (SurfaceMesh* mesh : {&before, &edited, &after}) Uploaded(*mesh, points);
  ASSERT_EQ(before.GetGpuBuffers().GetVertexBuffer(), edited.GetGpuBuffers().GetVertexBuffer());
  ASSERT_EQ(after.GetGpuBuffers().GetVertexBuffer(), edited.GetGpuBuffers().GetVertexBuffer());
  // At offset 0 a pass that ignored the slice's start would still hit the right vertices and the
  // test would prove nothing.
  ASSERT_NE(edited.GetGpuBuffers().GetVertexByteOffset(), 0u);
  const std::vector<float> original = Vertices(edited, 4);
  GLuint counter = 0;
  glGenBuffers(1, &counter);
  const glm::vec4 stroke(0.1f, 0.2f, -0.1f, 0.6f);
  edited.RunStrokePass(*edit, stroke, counter, false);
  int inside = 0;
  for (const glm::vec3& p : points)
    inside += glm::dot(p - glm::vec3(stroke), p - glm::vec3(stroke)) <= stroke.w * stroke.w;
  // Enough vertices must lie in the sphere for a stray write to a neighbour to be noticed.
  ASSERT_GT(inside, 50);
  EXPECT_EQ(edited.GetHiddenVertexCount(), inside);
  edited.ReadBackGeometry(false);
  int erased = 0;
  // Counts the erase bits that really reached the buffer, independently of the pass's own counter.
  for (int i = 0; i < edited.GetVertexCount(); ++i) erased += (WordAt(edited, i) >> 31) != 0;
  EXPECT_EQ(erased, inside);
  for (SurfaceMesh* neighbour : {&before, &after}) {
    // The neighbours kept their CPU arrays from the upload, so without a read-back the comparison
    // would look at the old copies and not at the buffer.
    neighbour->ReadBackGeometry(false);
    EXPECT_EQ(Vertices(*neighbour, 4), original) << neighbour->GetName();
  }
  glDeleteBuffers(1, &counter);
}

TEST_F(SceneGLTest, AFreedSliceIsTakenAgainAndNeighbouringFreedSlicesMerge) {
  // Stride 6 with 32-bit indices, a layout no other mesh here has: its
  // buffers start empty, so the slices follow one another from 0.
  std::mt19937 random(6);
  // One triangle per vertex makes the index slice proportional to the vertex slice: 24 bytes of
  // vertices and 3 x 4 = 12 bytes of indices for each vertex.
  auto make = [&](const std::string& name, int vertices) {
    return RandomMesh(random, name, vertices, 6, true, vertices);
  };
  // Counts of whole 32-vertex blocks (768 bytes): any storage offset
  // alignment up to 256 bytes then leaves no gap between the slices.
  Filled a = make("a", 96), b = make("b", 192), c = make("c", 64);
  const auto vertexOffset = [](const Filled& f) {
    return f.mesh->GetGpuBuffers().GetVertexByteOffset();
  };
  const auto indexOffset = [](const Filled& f) {
    return f.mesh->GetGpuBuffers().GetIndexByteOffset();
  };
  ASSERT_EQ(vertexOffset(a), 0u);
  ASSERT_EQ(vertexOffset(b), 96u * 24);
  ASSERT_EQ(vertexOffset(c), 288u * 24);
  ASSERT_EQ(indexOffset(c), 288u * 3 * 4);
  // b's place goes to a mesh of its size.
  const size_t place = vertexOffset(b);
  // Destroying the mesh returns its slice; c behind it keeps the hole from joining the free space
  // at the end.
  b.mesh.reset();
  Filled d = make("d", 192);
  EXPECT_EQ(vertexOffset(d), place);
  EXPECT_EQ(indexOffset(d), 96u * 3 * 4);
  // a and d freed: one hole of both sizes, which a mesh of that size fills
  // from 0, ahead of the space after c.
  a.mesh.reset();
  d.mesh.reset();
  // 288 is 96 + 192, so this mesh fits only if the two freed slices were merged, in the vertex
  // buffer as well as the index buffer. Left apart, neither hole could hold it and it would land
  // behind c.
  Filled e = make("e", 288);
  EXPECT_EQ(vertexOffset(e), 0u);
  EXPECT_EQ(indexOffset(e), 0u);
  // c was never touched, so its contents must have survived the freeing and refilling in front of
  // it.
  ExpectReadBackEqual(c);
  ExpectReadBackEqual(e);
}

}  // namespace

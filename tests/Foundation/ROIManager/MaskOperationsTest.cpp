// Mask operations without a brush: a closed mesh turned into the region mask
// of a real project's render state (under a GL core, Mesa under Xvfb) and
// checked against an independent numpy parity test; threshold windows read
// from a real LevelDB store and checked against numpy; the undo pairs.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <leveldb/options.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace roi_mask_operations {

namespace fs = std::filesystem;

// A closed icosphere of the radius about the origin, subdivided `levels`
// times: x, y, z per vertex and three indices per triangle.
struct SphereMesh {
  // Flat list, so its length is three times the vertex count; WriteMesh relies on that when it
  // divides by 3.
  std::vector<float> positions;
  std::vector<int32_t> indices;
};

// Starts from the 20 faces of an icosahedron and splits each triangle into four per level, so the
// result has 20 * 4^levels triangles: 20 at level 0, 320 at level 2, 1,280 at level 3. The work is
// done on the unit sphere and the radius is applied only at the end.
SphereMesh MakeIcosphere(float radius, int levels) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  // With t the golden ratio, these are the corners of three rectangles of sides 2 and 2t, one in
  // each coordinate plane. Each corner lies at distance sqrt(1 + t * t), about 1.902, from the
  // origin until the loop below normalizes it.
  std::vector<glm::vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                              {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                              {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<glm::ivec3> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (glm::vec3& p : v) p = glm::normalize(p);
  for (int level = 0; level < levels; ++level) {
    // One entry per edge of the current level, so that the two triangles at an edge share one new
    // vertex and the mesh stays connected by index. From 12 vertices and 30 edges, level 1 reaches
    // 42 vertices; its 120 edges bring level 2 to 162.
    std::map<std::pair<int, int>, int> middles;
    const auto middle = [&](int a, int b) {
      // Neighbouring triangles walk a shared edge in opposite directions, (a, b) and (b, a).
      // Sorting the ends gives both the same key.
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      const auto it = middles.find(key);
      if (it != middles.end()) return it->second;
      // The sum of two unit vectors points at the middle of their edge, and normalizing it moves
      // that point out onto the sphere, so no halving is needed.
      v.push_back(glm::normalize(v[static_cast<size_t>(a)] + v[static_cast<size_t>(b)]));
      const int index = static_cast<int>(v.size()) - 1;
      middles[key] = index;
      return index;
    };
    std::vector<glm::ivec3> next;
    for (const glm::ivec3& tri : f) {
      const int ab = middle(tri.x, tri.y);
      const int bc = middle(tri.y, tri.z);
      const int ca = middle(tri.z, tri.x);
      // Three corner triangles and the centre one, each listed in the turning direction of its
      // parent, so subdividing never flips a face.
      next.insert(next.end(), {{tri.x, ab, ca}, {tri.y, bc, ab}, {tri.z, ca, bc}, {ab, bc, ca}});
    }
    // Replaced only after the loop, which still iterates over the old faces while the new ones are
    // collected.
    f = std::move(next);
  }
  SphereMesh mesh;
  for (const glm::vec3& p : v) {
    mesh.positions.insert(mesh.positions.end(), {radius * p.x, radius * p.y, radius * p.z});
  }
  for (const glm::ivec3& tri : f) mesh.indices.insert(mesh.indices.end(), {tri.x, tri.y, tri.z});
  return mesh;
}

// The layout mesh_to_mask_check.py reads.
void WriteMesh(const fs::path& path, const SphereMesh& mesh, const glm::mat4& m) {
  // A header of two 32-bit counts (vertices, triangles), the matrix, the positions, then the
  // indices, all in the machine's byte order. The level 2 sphere takes 8 + 64 + 162 * 12 + 320 *
  // 12 = 5,856 bytes. The stream closes when the function returns, so the data is complete before
  // a script is started on it.
  std::ofstream out(path, std::ios::binary);
  const int32_t counts[2] = {static_cast<int32_t>(mesh.positions.size() / 3),
                             static_cast<int32_t>(mesh.indices.size() / 3)};
  out.write(reinterpret_cast<const char*>(counts), sizeof counts);
  // 16 floats in glm's column-major order: the translation is the last four values but one stride,
  // that is elements 12 to 14.
  out.write(reinterpret_cast<const char*>(glm::value_ptr(m)), 64);
  out.write(reinterpret_cast<const char*>(mesh.positions.data()),
            static_cast<std::streamsize>(mesh.positions.size() * 4));
  out.write(reinterpret_cast<const char*>(mesh.indices.data()),
            static_cast<std::streamsize>(mesh.indices.size() * 4));
}

// Writes the whole buffer, row padding included, so a reader has to work with the padded row
// length and not with the width.
void WriteRasterBytes(const fs::path& path, const Raster& raster) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(raster.GetData()),
            static_cast<std::streamsize>(raster.GetDataSize()));
}

// A file that cannot be opened gives an empty string, not an error, so a caller should compare
// sizes before it looks at the contents.
std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PythonScript(const char* name) {
  return "/usr/bin/python3 " +
         (VelmoraTest::SourceDir() / "tests/Foundation/ROIManager" / name).string();
}

// Voxel to mesh space: centred near the middle of a 32^3 mask, 1/20 of a
// mesh unit per voxel, turned by a random rotation so that no ray runs
// along an edge of the mesh.
glm::mat4 RandomVoxelToMesh(uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  // Four independent normal values, normalized, give a rotation with no preferred direction. The
  // fixed seed keeps the matrix the same from run to run.
  const glm::quat q =
      glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random)));
  // Applied from right to left: the point (15.7, 16.2, 15.9) moves to the origin, voxels shrink to
  // 1/20, then the rotation turns about the origin. A mesh of radius 0.6 thus covers 0.6 * 20 = 12
  // voxels around that point, at most up to 28.2 on an axis, and stays inside the 32 voxels.
  return glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / 20.0f)) *
         glm::translate(glm::mat4(1.0f), -glm::vec3(15.7f, 16.2f, 15.9f));
}

class MeshToMaskTest : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // A skip in the base SetUp only returns from that function. Without this check the lines below
    // would go on to open a project in a skipped test.
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "mesh", 0, glm::ivec3(32)));
    m_roi = m_project->GetROIManager();
    m_state = m_project->GetDVR().lock();
    ASSERT_NE(m_roi, nullptr);
    ASSERT_NE(m_state, nullptr);
    m_state->SetBrickDimensions(glm::ivec3(32));
    m_state->ResetMaskPreview(false);
  }
  void TearDown() override {
    // Both shared pointers are let go before the base fixture tears down; held longer, they would
    // keep the manager and the render state alive through it.
    m_state.reset();
    m_roi.reset();
    RoiTest::ProjectFixture::TearDown();
  }
  // Runs the manager's frames until its mask task has completed.
  void WaitForCompletion() {
    // The bound makes a conversion that never ends fail after at least a minute of sleeping
    // instead of hanging the run. The fatal assertion after the loop returns only from this
    // helper, so the calling test carries on with its own checks.
    for (int i = 0; i < 60000 && m_roi->GetHasRunningTasks(); ++i) {
      m_roi->Update(nullptr, m_project);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(m_roi->GetHasRunningTasks());
  }

  VoxelProject* m_project = nullptr;
  std::shared_ptr<ROIManager> m_roi;
  std::shared_ptr<DenseVoxelRenderer> m_state;
};

TEST_F(MeshToMaskTest, TheInsideOfARotatedIcosphereEqualsANumpyParityTest) {
  SphereMesh sphere = MakeIcosphere(0.6f, 2);
  const glm::mat4 M = RandomVoxelToMesh(20261219);
  WriteMesh(m_dir.Path() / "mesh.bin", sphere, M);
  CollisionMesh model;
  model.Build(sphere.positions, sphere.indices);
  ASSERT_EQ(model.GetTriangleCount(), 320u);

  // The middle half of the volume, which spans -16 to 16 on each axis. The placement checked at
  // the end follows from this ratio.
  const ROIManager::aabbf region{glm::vec3(-8.0f), glm::vec3(8.0f)};
  const ROIManager::aabbf volume = m_project->GetTransformation()->GetBoundingBox();
  ASSERT_EQ(volume.first, glm::vec3(-16.0f));
  const size_t regionsBefore = m_roi->GetRoiList().size();
  m_roi->SetMaskID(7);
  m_roi->MeshToMask(region, volume, M, m_state, &model);
  ASSERT_TRUE(m_roi->GetHasRunningTasks());
  // A second request before the first completed is dropped: its id, box and
  // matrix never show.
  m_roi->SetMaskID(9);
  m_roi->MeshToMask({glm::vec3(-2.0f), glm::vec3(2.0f)}, volume, glm::mat4(1.0f), m_state, &model);
  m_roi->SetMaskID(7);
  WaitForCompletion();

  const std::shared_ptr<Raster> mask = m_state->GetMaskPreviewRaster();
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(mask->GetSize(), glm::ivec3(32));
  WriteRasterBytes(m_dir.Path() / "mask.raw", *mask);
  // The script gets the mesh file, the mask file, the three mask dimensions and the expected id.
  // Its error output is merged into the normal one, so a failing assertion prints the reason.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      PythonScript("mesh_to_mask_check.py") + " " + (m_dir.Path() / "mesh.bin").string() + " " +
      (m_dir.Path() / "mask.raw").string() + " 32 32 32 7 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  // Starts at a value that cannot pass, as the test wants exactly 0 wrong voxels.
  int wrong = -1;
  int inside = 0;
  ASSERT_EQ(std::sscanf(result.output.c_str(), "%d %d", &wrong, &inside), 2) << result.output;
  EXPECT_EQ(wrong, 0) << result.output;
  // A sphere of 12 voxels: about 7,200 voxels inside.
  EXPECT_GT(inside, 6000);
  // The full sphere holds 4/3 * pi * 12^3, about 7,238 voxels. The mesh has its vertices on that
  // sphere and flat faces inside it, so its volume is a little smaller.
  EXPECT_LT(inside, 7300);

  // The completion: the box locked on the region, saved, and the mask placed
  // in the volume (the region is the middle half of each axis).
  EXPECT_EQ(m_roi->GetMin(), region.first);
  EXPECT_EQ(m_roi->GetMax(), region.second);
  EXPECT_TRUE(m_roi->GetLocked());
  EXPECT_TRUE(m_roi->GetShowRoi());
  EXPECT_TRUE(m_roi->ResetNeedRunCountShader());
  EXPECT_EQ(m_roi->GetAreMenusDirty(), std::make_pair(true, true));
  ASSERT_EQ(m_roi->GetRoiList().size(), regionsBefore + 1);
  EXPECT_EQ(m_roi->GetRoiList().back().bb.second, region.second);
  // In volume coordinates from 0 to 1 the region starts at (-8 + 16) / 32 = 0.25 and is 16 / 32 =
  // 0.5 long, so 1 lands on 0.75. The scale acts first; the other way round the offset would be
  // halved too. These values are exact in binary, which allows the comparison with ==.
  const glm::mat4 placement =
      glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.25f)), glm::vec3(0.5f));
  EXPECT_EQ(m_state->GetRoiTransform(), placement);
  // What the GPU holds is the filled raster.
  const VolumeTexture texture = m_state->GetMaskPreviewTexture();
  ASSERT_EQ(texture.GetSize(), glm::ivec3(32));
  std::vector<uint16_t> gpu(32 * 32 * 32);
  // Rows of 32 two-byte voxels are 64 bytes, a multiple of OpenGL's default pack alignment of 4,
  // so the read-back has no padding and one memcmp covers the whole volume.
  glGetTextureImage(texture.GetName(), 0, GL_RED, GL_UNSIGNED_SHORT,
                    static_cast<GLsizei>(gpu.size() * 2), gpu.data());
  EXPECT_EQ(std::memcmp(gpu.data(), mask->GetData(), gpu.size() * 2), 0);
}

TEST_F(MeshToMaskTest, ARequestWithoutAMeshIsRefusedBeforeAnythingChanges) {
  const ROIManager::aabbf volume = m_project->GetTransformation()->GetBoundingBox();
  // Kept to compare the pointer itself: a refused request must not even swap the raster for an
  // equal one.
  const std::shared_ptr<Raster> before = m_state->GetMaskPreviewRaster();
  CollisionMesh empty;
  SphereMesh sphere = MakeIcosphere(0.5f, 0);
  CollisionMesh model;
  model.Build(sphere.positions, sphere.indices);
  glm::mat4 infinite(1.0f);
  // Column 3, row 0: the x translation. One bad element is enough to make the matrix unusable.
  infinite[3][0] = std::numeric_limits<float>::infinity();
  // Each row breaks a single precondition and leaves the other arguments usable, so a failure
  // names the check that is missing.
  struct Row {
    const char* name;
    const CollisionMesh* model;
    std::shared_ptr<DenseVoxelRenderer> state;
    glm::mat4 m;
  };
  for (const Row& row : {Row{"null model", nullptr, m_state, glm::mat4(1.0f)},
                         Row{"empty mesh", &empty, m_state, glm::mat4(1.0f)},
                         Row{"no render state", &model, nullptr, glm::mat4(1.0f)},
                         Row{"matrix not finite", &model, m_state, infinite}}) {
    SCOPED_TRACE(row.name);
    m_roi->MeshToMask({glm::vec3(-1.0f), glm::vec3(1.0f)}, volume, row.m, row.state, row.model);
    EXPECT_FALSE(m_roi->GetHasRunningTasks());
    // Looks at the fixture's render state in every row, also in the one that passes none to the
    // manager.
    EXPECT_EQ(m_state->GetMaskPreviewRaster(), before);
    EXPECT_FALSE(m_roi->GetLocked());
  }
}

TEST_F(MeshToMaskTest, ShutdownStopsTheConversionAndSkipsItsCompletion) {
  // A large mask keeps the worker busy; the manager goes at once.
  m_state->SetBrickDimensions(glm::ivec3(160));
  // The final check expects the identity, so the transform has to be there before the conversion
  // starts. A completion would change it to the 0.25 offset and 0.5 scale that this region has in
  // this volume.
  m_state->SetRoiBox(glm::vec3(0.0f), glm::vec3(0.0f), true);
  SphereMesh sphere = MakeIcosphere(0.6f, 3);
  // Declared outside the inner block because the manager gets only a plain pointer: the mesh has
  // to outlive the manager and its worker.
  CollisionMesh model;
  model.Build(sphere.positions, sphere.indices);
  {
    // The end of this block destroys the manager while its task is still counted as running; that
    // destruction is the shutdown under test.
    ROIManager manager(nullptr, false);
    manager.MeshToMask({glm::vec3(-8.0f), glm::vec3(8.0f)}, {glm::vec3(-16.0f), glm::vec3(16.0f)},
                       glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / 80.0f)), m_state, &model);
    EXPECT_TRUE(manager.GetHasRunningTasks());
  }
  // The completion would have placed the mask in the volume.
  EXPECT_EQ(m_state->GetRoiTransform(), glm::mat4(1.0f));
  m_state->SetBrickDimensions(glm::ivec3(32));
}

// ---- Threshold ----

leveldb::Options ThresholdStoreOptions() {
  leveldb::Options options;
  // Each store lives in a new directory, and LevelDB refuses to open a database that does not
  // exist unless this is set.
  options.create_if_missing = true;
  return options;
}

// Members are destroyed in reverse order, so the database object goes before the object that owns
// its directory. Keep dir declared first.
struct ThresholdStore {
  VelmoraTest::TempDir dir;
  ProjectIO::DBAccessor db;
  // Writes the settings ThresholdMask looks up: the name of the active render, under one of two
  // keys chosen by v2, and that render's window. Failures are reported with EXPECT because a fatal
  // assertion cannot be used in a constructor.
  explicit ThresholdStore(const std::string& threshold, bool v2 = true) {
    db.SetDBPath((dir.Path() / "db").string());
    std::string error;
    EXPECT_TRUE(db.Open(ThresholdStoreOptions(), &error)) << error;
    EXPECT_TRUE(db.PutExperimentValue<std::string>(v2 ? "activeRenderer_v2" : "activeRenderer",
                                                   std::string("Tissue")));
    EXPECT_TRUE(db.PutExperimentValue<std::string>("renders::Tissue::u_select", "1 2"));
    if (!threshold.empty())
      EXPECT_TRUE(db.PutExperimentValue<std::string>("renders::Tissue::u_threshold", threshold));
    // Another render's window must not count.
    EXPECT_TRUE(db.PutExperimentValue<std::string>("renders::Other::u_threshold", "-9 -8"));
  }
};

// A raster of the type and size whose voxels come from the function.
template <typename T, typename F>
Raster Filled(Raster::DataType type, glm::ivec3 size, F value) {
  Raster raster = Raster::ConstructEmpty(type, size);
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y) {
      // T must be as wide as a voxel of the raster type. Asking for each row's start leaves the
      // padding to the raster instead of assuming tightly packed rows.
      T* row = reinterpret_cast<T*>(raster.GetScanLinePtr(y, z));
      for (int x = 0; x < size.x; ++x) row[x] = static_cast<T>(value(x, y, z));
    }
  return raster;
}

template <typename T>
T VoxelAt(Raster& raster, int x, int y, int z) {
  return reinterpret_cast<const T*>(raster.GetScanLinePtr(y, z))[x];
}

TEST(ThresholdMaskTest, TheWindowOfTheActiveRenderKeepsItsBounds) {
  // Every 8-bit value once: 16 x 16 voxels.
  {
    // The bounds are natural logarithms of a fraction of the full range. The lower one is ln(0.1),
    // and 0.1 * 255 = 25.5, so 25 is cleared and 26 is the first value kept; the upper one is e^0
    // = 1, which is 255.
    ThresholdStore store("-2.302585  0");  // two blanks count as one
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(16, 16, 1),
                                          [](int x, int y, int) { return 16 * y + x; });
    // The mask holds 3 everywhere, so the result shows that a kept voxel has the mask's id and not
    // the source intensity.
    Raster result = ROIManager::ThresholdMask(
        Filled<uint8_t>(Raster::R8, glm::ivec3(16, 16, 1), [](int, int, int) { return 3; }), source,
        store.db);
    for (int v = 0; v < 256; ++v) {
      SCOPED_TRACE(v);
      EXPECT_EQ(VoxelAt<uint8_t>(result, v % 16, v / 16, 0), v >= 26 ? 3 : 0);
    }
  }
  // 16 bits: the full range ends at 65535, which stays.
  {
    // Here the render is named under the key without the suffix. The lower bound is e^-0.5 *
    // 65535, about 39,749, which falls between the test values 39700 and 39800.
    ThresholdStore store("-0.5 0", false);
    // The values crowded near the top would expose an upper bound that ends short of the full
    // range.
    const std::vector<int> values = {0, 39700, 39800, 65000, 65335, 65400, 65534, 65535};
    const Raster source = Filled<uint16_t>(Raster::R16, glm::ivec3(8, 1, 1), [&](int x, int, int) {
      return values[static_cast<size_t>(x)];
    });
    Raster result = ROIManager::ThresholdMask(
        Filled<uint16_t>(Raster::R16, glm::ivec3(8, 1, 1), [](int, int, int) { return 500; }),
        source, store.db);
    const std::vector<int> kept = {0, 0, 500, 500, 500, 500, 500, 500};
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(values[static_cast<size_t>(x)]);
      EXPECT_EQ(VoxelAt<uint16_t>(result, x, 0, 0), kept[static_cast<size_t>(x)]);
    }
  }
}

TEST(ThresholdMaskTest, PaddedRowsAreAddressedAsNumpyDoes) {
  struct Row {
    Raster::DataType type;
    int bits;
    glm::ivec3 size;
    const char* window;
  };
  std::mt19937 random(7);
  // Neither row length is a multiple of 4: 7 bytes are padded to 8, and 5 two-byte voxels, 10
  // bytes, to 12.
  for (const Row& row : {Row{Raster::R8, 8, glm::ivec3(7, 5, 3), "-1.5 -0.2"},
                         Row{Raster::R16, 16, glm::ivec3(5, 4, 2), "-0.7 -0.05"}}) {
    SCOPED_TRACE(row.bits);
    ThresholdStore store(row.window);
    const int top = row.bits == 8 ? 255 : 65535;
    std::uniform_int_distribution<int> value(0, top);
    // Ids start at 1, so a zero in the result can only mean that the threshold cleared the voxel.
    std::uniform_int_distribution<int> id(1, row.bits == 8 ? 255 : 4000);
    Raster source = Raster::ConstructEmpty(row.type, row.size);
    Raster target = Raster::ConstructEmpty(row.type, row.size);
    // Every byte, the row padding included, gets a value: a reader that
    // steps over the padding wrongly reads it.
    for (size_t i = 0; i < source.GetDataSize(); ++i)
      source.GetData()[i] = static_cast<uint8_t>(value(random));
    for (int z = 0; z < row.size.z; ++z)
      for (int y = 0; y < row.size.y; ++y)
        for (int x = 0; x < row.size.x; ++x) {
          uint8_t* p = target.GetScanLinePtr(y, z) + x * (row.bits / 8);
          const uint16_t v = static_cast<uint16_t>(id(random));
          if (row.bits == 8)
            *p = static_cast<uint8_t>(v);
          else
            std::memcpy(p, &v, 2);
        }
    const fs::path dir = store.dir.Path();
    WriteRasterBytes(dir / "source.raw", source);
    WriteRasterBytes(dir / "target.raw", target);
    const Raster result = ROIManager::ThresholdMask(target, source, store.db);
    WriteRasterBytes(dir / "result.raw", result);
    // The window is quoted because its blank would otherwise split it into two arguments. The
    // script writes its own result to the last path.
    const VelmoraTest::CommandResult run = VelmoraTest::RunCommand(
        PythonScript("threshold_check.py") + " " + (dir / "source.raw").string() + " " +
        (dir / "target.raw").string() + " " + std::to_string(row.bits) + " " +
        std::to_string(row.size.x) + " " + std::to_string(row.size.y) + " " +
        std::to_string(row.size.z) + " '" + row.window + "' " + (dir / "expected.raw").string() +
        " 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string expected = ReadFileBytes(dir / "expected.raw");
    const std::string got = ReadFileBytes(dir / "result.raw");
    // Has to hold before the voxel loop, which uses the same offsets in both strings.
    ASSERT_EQ(expected.size(), got.size());
    // Compare the voxels, not the padding (which the target keeps as it was).
    const size_t bpv = static_cast<size_t>(row.bits / 8);
    // Rounds the row up to a multiple of 4 bytes: (7 + 3) & ~3 = 8 and (10 + 3) & ~3 = 12.
    const size_t pitch = (bpv * row.size.x + 3) & ~size_t(3);
    size_t cleared = 0;
    for (int z = 0; z < row.size.z; ++z)
      for (int y = 0; y < row.size.y; ++y)
        for (int x = 0; x < row.size.x; ++x) {
          // Rows first, then bytes: in the 8-bit case voxel (2, 1, 1) is at (1 * 5 + 1) * 8 + 2 =
          // 50.
          const size_t at = (static_cast<size_t>(z) * row.size.y + y) * pitch + bpv * x;
          EXPECT_EQ(expected.compare(at, bpv, got, at, bpv), 0) << x << " " << y << " " << z;
          // Counted in the script's output, so the check that both outcomes occur does not depend
          // on the code under test.
          cleared += expected.compare(at, bpv, std::string(bpv, '\0')) == 0;
        }
    // Both outcomes occur.
    EXPECT_GT(cleared, 0u);
    EXPECT_LT(cleared, static_cast<size_t>(row.size.x * row.size.y * row.size.z));
  }
}

TEST(ThresholdMaskTest, AWindowThatCannotBeAppliedLeavesTheMaskAsItWas) {
  struct Row {
    const char* name;
    std::string threshold;
    Raster::DataType sourceType;
    glm::ivec3 sourceSize;
  };
  const glm::ivec3 size(6, 3, 2);
  // Only one thing is wrong in each row. The two rows about the source use a valid window, so
  // there the type or the size alone must stop the operation.
  const std::vector<Row> rows = {
      {"not a number", "abc 0", Raster::R8, size},
      {"one number", "-1", Raster::R8, size},
      {"out of float range", "1e99 0", Raster::R8, size},
      {"a leading blank", " -1 0", Raster::R8, size},
      {"no threshold entry", "", Raster::R8, size},
      {"a source of another type", "-3 -1", Raster::R16, size},
      {"a source smaller than the mask", "-3 -1", Raster::R8, glm::ivec3(6, 2, 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ThresholdStore store(row.threshold);
    // An intensity of 0 lies below the valid window's lower bound, e^-3 * 255, about 12.7. If the
    // window were applied after all, the mask would be cleared and the change would show.
    const Raster source = Raster::ConstructEmpty(row.sourceType, row.sourceSize);  // all 0
    Raster target = Filled<uint8_t>(Raster::R8, size, [](int x, int, int) { return x + 1; });
    Raster result = ROIManager::ThresholdMask(target, source, store.db);
    // Reads the last row of the last slice. The smaller source has only rows 0 and 1, so row 2 is
    // one it cannot cover.
    for (int x = 0; x < size.x; ++x) EXPECT_EQ(VoxelAt<uint8_t>(result, x, 2, 1), x + 1);
  }
}

TEST(UndoIdPairsTest, RepeatsZeroIdsAndSelfPairsAreNotPushed) {
  ROIManager manager(nullptr, false);
  for (const glm::uvec2& pair :
       {glm::uvec2(3, 7), glm::uvec2(3, 7), glm::uvec2(0, 5), glm::uvec2(4, 4)})
    manager.PushUndoIdPair(pair);
  // Of the four pairs only the first (3, 7) is stored.
  EXPECT_EQ(manager.GetUndoIdPairCount(), 1u);
  EXPECT_EQ(manager.PopUndoIdPair(), glm::uvec2(3, 7));
  // An empty stack answers (0, 0). That cannot be mistaken for a stored pair, since its two ids
  // are equal and such a pair is not pushed.
  EXPECT_EQ(manager.PopUndoIdPair(), glm::uvec2(0, 0));
  // A pair equal to one further back is pushed again: only the last counts.
  for (const glm::uvec2& pair : {glm::uvec2(1, 2), glm::uvec2(5, 6), glm::uvec2(1, 2)})
    manager.PushUndoIdPair(pair);
  EXPECT_EQ(manager.GetUndoIdPairCount(), 3u);
  manager.ClearUndoIdPairs();
  EXPECT_EQ(manager.PopUndoIdPair(), glm::uvec2(0, 0));
}

}  // namespace roi_mask_operations

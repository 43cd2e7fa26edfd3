// Meshes made from the mask of an opened volume project under a GL core
// (Mesa llvmpipe under Xvfb, the fill pass in a compute program): a 64^3
// project with two labelled balls imported into its mask file, meshed at
// levels 0 and 1 (one raster and eight). The surfaces are closed across the
// raster borders and on the volume's faces, lie on scikit-image's marching
// cubes of the same labels (padded with background),
// carry their mask colours and names; connected components, regions of
// interest with and without "watertight", the refusal of a second request,
// unsafe mask names, keeping the new meshes and closing mid-run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/MarchingCubes/MarchingCubes.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "palette/Palette.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The balls of mask_mesh_reference.py: ids 1 and 2 in a 64^3 volume.
uint16_t BallLabel(int x, int y, int z) {
  auto in = [&](int cx, int cy, int cz, int r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r;
  };
  if (in(20, 28, 32, 8)) return 1;
  if (in(44, 36, 30, 11)) return 2;
  return 0;
}

// The "border" balls of mask_mesh_reference.py, ids 3 to 5: one on the low
// x face, one on the high x and y faces, one on the low y and z faces (and
// across the rasters' x border at level 1).
uint16_t BorderBallLabel(int x, int y, int z) {
  auto in = [&](int cx, int cy, int cz, int r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r;
  };
  if (in(3, 30, 30, 7)) return 3;
  if (in(60, 60, 8, 6)) return 4;
  if (in(34, 2, 2, 6)) return 5;
  return 0;
}

// The label volume read one plane at a time, as the mask import reads.
class BallVolume : public IReader {
 public:
  explicit BallVolume(uint16_t (*label)(int, int, int) = &BallLabel) : m_label(label) {}
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    if (frame != 0 || size.z != 1 || size.x != 64 || size.y != 64) return Raster();
    Raster plane = Raster::ConstructEmpty(Raster::R16, glm::ivec3(64, 64, 1));
    for (int y = 0; y < 64; ++y) {
      uint8_t* row = plane.GetScanLinePtr(y, 0);
      for (int x = 0; x < 64; ++x) {
        const uint16_t id = m_label(x, y, offset.z);
        std::memcpy(row + 2 * x, &id, 2);
      }
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return glm::ivec3(64); }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  uint16_t (*m_label)(int, int, int);
};

// The pool's workers log too.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;
void CollectSink(const char* format, va_list args) {
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.emplace_back(text);
}
struct CollectedLog {
  CollectedLog() {
    previous = GetLoggingFunc();
    {
      std::lock_guard<std::mutex> lock(g_linesMutex);
      g_lines.clear();
    }
    SetLoggingFunc(&CollectSink);
  }
  ~CollectedLog() { SetLoggingFunc(previous); }
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    int n = 0;
    for (const std::string& line : g_lines) n += line.find(text) != std::string::npos;
    return n;
  }
  LogFunc previous;
};

// The triangles of a mesh's CPU copy.
std::vector<uint32_t> Indices(const SurfaceMesh& mesh) {
  std::vector<uint32_t> out(static_cast<size_t>(mesh.GetIndexCount()));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = mesh.GetIndices16() ? mesh.GetIndices16()[i]
                                 : static_cast<uint32_t>(mesh.GetIndices32()[i]);
  return out;
}

// Edges used by other than exactly two triangles (0 for a closed surface).
size_t OpenEdges(const SurfaceMesh& mesh) {
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  const std::vector<uint32_t> t = Indices(mesh);
  for (size_t i = 0; i + 2 < t.size(); i += 3)
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = t[i + e], b = t[i + (e + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  size_t open = 0;
  for (const auto& [edge, n] : uses) open += n != 2;
  return open;
}

class MeshGeneration : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("positiveMask", true);
    ConfigManager::SetBoolVariable("watertight", false);
    ConfigManager::SetBoolVariable("mcSingleMask", false);
    // The project's own request meshes what its current render shows.
    ProjectsTest::LoadRenderSchemes();
    project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "balls", 1, glm::ivec3(32), 1,
                                              glm::vec3(2, 1, 1)));
    octree = project->GetOctree();
    regions = project->GetROIManager();
    manager = project->GetMeshManager();
    ASSERT_NE(octree, nullptr);
    ASSERT_NE(regions, nullptr);
    DataProvider source(std::make_shared<BallVolume>());
    regions->ImportMaskVolume(source, glm::ivec3(0), glm::ivec3(64));
    ROIManagerTestPeer::WaitForTasks(*regions);
    DrainAppends(*regions);
    octree->LoadMaskBlocks({0, 1, 2, 3, 4, 5, 6, 7, 8});
    regions->UpdateExistingMaskName(1, "Nucleus");
    regions->UpdateExistingMaskName(2, "Cell");
    shader = SB::ShaderManager::GetInstance().GetShader("Mask.cs");
    ASSERT_TRUE(shader && shader->IsValid());
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("positiveMask", false);
    ConfigManager::SetBoolVariable("watertight", false);
    ConfigManager::SetBoolVariable("mcConnectedComponents", false);
    ConfigManager::SetBoolVariable("mcSingleMask", false);
    manager.reset();
    regions.reset();
    RoiTest::ProjectFixture::TearDown();
  }
  // Runs the frame steps until the run has ended (bounded far above what
  // it needs, so that a loaded machine does not fail it).
  void Finish() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (manager->HasPendingMeshTasks() && std::chrono::steady_clock::now() < until) {
      manager->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    manager->Update();
    ASSERT_FALSE(manager->HasPendingMeshTasks()) << "the run did not end";
  }
  void Mesh(int level, std::map<uint16_t, std::string> labels, glm::vec3 roiMin = glm::vec3(0.0f),
            glm::vec3 roiMax = glm::vec3(1.0f)) {
    octree->UpdateFixedLevel(level, false);
    manager->SetRoi(roiMin, roiMax);
    manager->CreateMeshes(project->GetMeshSetPtr(), project->GetProjectFile(), shader,
                          std::move(labels), 0);
  }
  std::shared_ptr<SurfaceMesh> Find(const std::string& name) {
    return project->GetMeshSetPtr()->FindMesh(name);
  }
  // The newest mesh of a label: its name, or its name stamped with a time
  // when an earlier run made that name.
  std::shared_ptr<SurfaceMesh> FindNew(const std::string& label) {
    std::shared_ptr<SurfaceMesh> found;
    for (const std::shared_ptr<SurfaceMesh>& mesh : project->GetMeshSetPtr()->GetMeshes()) {
      const std::string name = mesh->GetName();
      if (mesh->IsTemporary() && (name == label + ".obj" || name.rfind(label + "_", 0) == 0))
        found = mesh;
    }
    return found;
  }
  // Our vertices against scikit-image's surface of the label, in voxels
  // (of the ball set, with the voxels below x = xMin as background).
  std::pair<double, double> Distances(const SurfaceMesh& mesh, int label,
                                      const std::string& set = "inner", int xMin = -1) {
    const fs::path file = m_dir.Path() / ("vertices-" + std::to_string(label) + ".f32");
    std::vector<float> xyz;
    const float* v = mesh.GetVertices();
    const int stride = mesh.GetArrayStride();
    for (int k = 0; k < mesh.GetVertexCount(); ++k)
      xyz.insert(xyz.end(), {v[k * stride] / 2.0f, v[k * stride + 1], v[k * stride + 2]});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(xyz.data()),
               static_cast<std::streamsize>(xyz.size() * sizeof(float)));
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " +
        (VelmoraTest::SourceDir() / "tests/Foundation/MeshManager/mask_mesh_reference.py")
            .string() +
        " " + file.string() + " " + std::to_string(label) + " " + set +
        (xMin >= 0 ? " " + std::to_string(xMin) : std::string()) + " 2>&1");
    std::pair<double, double> d{1e9, 1e9};
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(std::sscanf(result.output.c_str(), "%lf %lf", &d.first, &d.second), 2)
        << result.output;
    return d;
  }
  glm::vec3 MaskColour(uint16_t id) const {
    const uint32_t packed = project->GetMaskColorByID(id);
    if (packed == 0) return GetVec3Color(id) / 255.0f;
    return glm::vec3(packed & 0xff, (packed >> 8) & 0xff, (packed >> 16) & 0xff) / 255.0f;
  }

  VoxelProject* project = nullptr;
  OctreeDriver* octree = nullptr;
  std::shared_ptr<ROIManager> regions;
  std::shared_ptr<MeshManager> manager;
  SB::Shader* shader = nullptr;
};

// At level 0 (one raster) and level 1 (eight, the balls crossing their
// borders) each label gives a closed surface on the reference's, in its
// colour; a second run gets the time after the name.
TEST_F(MeshGeneration, LabelledMasksGiveClosedSurfacesOnTheReferenceAtBothLevels) {
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    project->GetMeshSetPtr()->RemoveTemporaryMeshes();
    CollectedLog log;
    Mesh(level, {{1, "Nucleus"}, {2, "Cell"}});
    Finish();
    EXPECT_EQ(log.Count("has been pushed to queue."), level == 0 ? 1 : 8);
    // The welded pieces are not kept until the next run.
    for (size_t slot : {0u, 1u}) {
      EXPECT_EQ(manager->GetMeshAccumulator().Count(slot), 0) << slot;
      EXPECT_TRUE(manager->GetMeshAccumulator().EdgeMaps(slot).empty()) << slot;
    }
    for (const auto& [id, name] : std::map<uint16_t, std::string>{{1, "Nucleus"}, {2, "Cell"}}) {
      const std::shared_ptr<SurfaceMesh> mesh = FindNew(name);
      ASSERT_NE(mesh, nullptr) << name;
      // The second run finds the names taken and appends the time.
      if (level == 1) {
        EXPECT_EQ(mesh->GetName().rfind(name + "_", 0), 0u) << mesh->GetName();
        EXPECT_EQ(mesh->GetName().size(), name.size() + 24) << mesh->GetName();
      } else {
        EXPECT_EQ(mesh->GetName(), name + ".obj");
      }
      ASSERT_NE(mesh->GetVertices(), nullptr);
      EXPECT_GT(mesh->GetIndexCount(), 300);
      EXPECT_EQ(OpenEdges(*mesh), 0u) << name << ": no seam at the raster borders";
      const auto [forward, backward] = Distances(*mesh, id);
      // Within one voxel of the meshed level (two finest voxels at level 0).
      const double voxel = level == 0 ? 2.0 : 1.0;
      EXPECT_LT(forward, voxel) << name;
      EXPECT_LT(backward, voxel) << name;
      const glm::vec3 colour = manager->GetMeshColor(mesh);
      const glm::vec3 expected = MaskColour(id);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], expected[c], 1e-6) << name;
    }
  }
}

// Balls on the volume's faces are closed there too, as marching cubes on
// the labels padded with background is: on the low faces nothing lies
// before the first layer, on the high faces the raster's extra layer is
// empty.
TEST_F(MeshGeneration, BallsOnTheVolumesFacesGiveClosedSurfacesAtBothLevels) {
  DataProvider border(std::make_shared<BallVolume>(&BorderBallLabel));
  regions->ImportMaskVolume(border, glm::ivec3(0), glm::ivec3(64));
  ROIManagerTestPeer::WaitForTasks(*regions);
  DrainAppends(*regions);
  octree->LoadMaskBlocks({0, 1, 2, 3, 4, 5, 6, 7, 8});
  const std::map<uint16_t, std::string> balls{{3, "LowX"}, {4, "HighXY"}, {5, "LowYZ"}};
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    project->GetMeshSetPtr()->RemoveTemporaryMeshes();
    Mesh(level, balls);
    Finish();
    for (const auto& [id, name] : balls) {
      const std::shared_ptr<SurfaceMesh> mesh = FindNew(name);
      ASSERT_NE(mesh, nullptr) << name;
      ASSERT_NE(mesh->GetVertices(), nullptr);
      EXPECT_GT(mesh->GetIndexCount(), 150);
      EXPECT_EQ(OpenEdges(*mesh), 0u) << name << ": closed on the volume's faces";
      const auto [forward, backward] = Distances(*mesh, id, "border");
      const double voxel = level == 0 ? 2.0 : 1.0;
      EXPECT_LT(forward, voxel) << name;
      EXPECT_LT(backward, voxel) << name;
    }
  }
  // A closed region starting on the rasters' shared face (x = 32) meshes
  // only the rasters above it: the ball crossing that face closes on it,
  // as the labels cut there and padded do; without "watertight" it is open.
  for (bool watertight : {true, false}) {
    SCOPED_TRACE(watertight ? "watertight" : "open");
    project->GetMeshSetPtr()->RemoveTemporaryMeshes();
    ConfigManager::SetBoolVariable("watertight", watertight);
    Mesh(1, {{5, "LowYZ"}}, glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(1.0f));
    Finish();
    const std::shared_ptr<SurfaceMesh> cut = FindNew("LowYZ");
    ASSERT_NE(cut, nullptr);
    float minX = 1e9f;
    for (int k = 0; k < cut->GetVertexCount(); ++k)
      minX = std::min(minX, cut->GetVertices()[k * cut->GetArrayStride()]);
    if (!watertight) {
      EXPECT_GT(OpenEdges(*cut), 20u) << "open at the cut";
      EXPECT_GE(minX, 2.0f * 32.5f);
      continue;
    }
    EXPECT_EQ(OpenEdges(*cut), 0u) << "closed at the cut";
    EXPECT_FLOAT_EQ(minX, 2.0f * 32.0f) << "the cap lies on the region's face";
    const auto [forward, backward] = Distances(*cut, 5, "border", 32);
    EXPECT_LT(forward, 1.0);
    EXPECT_LT(backward, 1.0);
  }
}

// The project's own request (the current mask only, with "mcSingleMask")
// reaches the manager through the sink it installed.
TEST_F(MeshGeneration, TheProjectsRequestRunsThroughTheManager) {
  ConfigManager::SetBoolVariable("mcSingleMask", true);
  regions->SetMaskID(2);
  octree->UpdateFixedLevel(1, false);
  project->CreateMesh();
  EXPECT_TRUE(manager->HasPendingMeshTasks());
  Finish();
  EXPECT_NE(Find("Cell.obj"), nullptr);
  EXPECT_EQ(Find("Nucleus.obj"), nullptr);
}

TEST_F(MeshGeneration, ConnectedComponentsAreNamedAndColouredByTheirNumber) {
  ConfigManager::SetBoolVariable("mcConnectedComponents", true);
  Mesh(1, {{1, "Nucleus"}, {2, "Cell"}});
  Finish();
  EXPECT_EQ(manager->GetMeshAccumulator().Count(0), 0) << "the welded pieces are not kept";
  const std::vector<std::string> names = project->GetMeshSetPtr()->GetMeshNames();
  ASSERT_EQ(names.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string suffix = "_" + std::to_string(i) + ".obj";
    std::shared_ptr<SurfaceMesh> mesh;
    for (const std::string& name : names)
      if (name.rfind("balls_", 0) == 0 && name.size() > suffix.size() &&
          name.substr(name.size() - suffix.size()) == suffix)
        mesh = Find(name);
    ASSERT_NE(mesh, nullptr) << suffix;
    EXPECT_EQ(OpenEdges(*mesh), 0u);
    const glm::vec3 colour = manager->GetMeshColor(mesh);
    const glm::vec3 expected = GetVec3Color(i) / 255.0f;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], expected[c], 1e-6);
  }
}

TEST_F(MeshGeneration, RegionsOfInterestSkipRastersAndCloseTheCutWhenWatertight) {
  {
    CollectedLog log;
    Mesh(1, {{1, "Nucleus"}}, glm::vec3(2.0f), glm::vec3(3.0f));
    Finish();
    EXPECT_EQ(log.Count("No mesh was found."), 1);
    EXPECT_EQ(manager->GetPendingMeshTaskCount(), 0);
    EXPECT_TRUE(project->GetMeshSetPtr()->GetMeshNames().empty());
  }
  // The region ends at x = 0.625 (voxel 40): it cuts the Cell ball.
  for (bool watertight : {false, true}) {
    SCOPED_TRACE(watertight ? "watertight" : "open");
    project->GetMeshSetPtr()->RemoveTemporaryMeshes();
    ConfigManager::SetBoolVariable("watertight", watertight);
    Mesh(1, {{2, "Cell"}}, glm::vec3(0.0f), glm::vec3(0.625f, 1.0f, 1.0f));
    Finish();
    const std::shared_ptr<SurfaceMesh> mesh = FindNew("Cell");
    ASSERT_NE(mesh, nullptr);
    if (watertight) {
      EXPECT_EQ(OpenEdges(*mesh), 0u) << "closed at the cut";
    } else {
      EXPECT_GT(OpenEdges(*mesh), 20u) << "open at the cut";
    }
    float maxX = 0.0f;
    for (int k = 0; k < mesh->GetVertexCount(); ++k)
      maxX = std::max(maxX, mesh->GetVertices()[k * mesh->GetArrayStride()]);
    EXPECT_LE(maxX, 2.0f * 41.0f) << "nothing beyond the region";
  }
  // A region ending on the rasters' shared face (y = 32) closes there too:
  // the rasters beyond it are not meshed.
  project->GetMeshSetPtr()->RemoveTemporaryMeshes();
  ConfigManager::SetBoolVariable("watertight", true);
  Mesh(1, {{2, "Cell"}}, glm::vec3(0.0f), glm::vec3(1.0f, 0.5f, 1.0f));
  Finish();
  const std::shared_ptr<SurfaceMesh> half = FindNew("Cell");
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(OpenEdges(*half), 0u);
  float maxY = 0.0f;
  for (int k = 0; k < half->GetVertexCount(); ++k)
    maxY = std::max(maxY, half->GetVertices()[k * half->GetArrayStride() + 1]);
  EXPECT_LE(maxY, 32.0f);
}

// Without "positiveMask" one intensity channel is meshed as a single
// surface: the bricks in video memory, thresholded by the fill program.
TEST_F(MeshGeneration, IntensityIsMeshedAsOneSurfaceFromTheResidentBricks) {
  ConfigManager::SetBoolVariable("positiveMask", false);
  for (int node = 1; node <= 8; ++node) {
    const int slot = node - 1;
    const glm::ivec3 at(32 * (slot & 1), 32 * ((slot >> 1) & 1), 32 * ((slot >> 2) & 1));
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          brick.GetScanLinePtr(y, z)[x] = BallLabel(at.x + x, at.y + y, at.z + z) == 2 ? 200 : 20;
    ASSERT_TRUE(octree->UploadBrick(node, brick));
  }
  shader->Use();
  glUniform1f(shader->GetUniform("u_threshold").location, 0.5f);
  Mesh(1, {});
  Finish();
  const std::vector<std::string> names = project->GetMeshSetPtr()->GetMeshNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("balls_", 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), 6u + 19u + 4u) << names[0];
  const std::shared_ptr<SurfaceMesh> mesh = Find(names[0]);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(OpenEdges(*mesh), 0u);
  const auto [forward, backward] = Distances(*mesh, 2);
  EXPECT_LT(forward, 1.0);
  EXPECT_LT(backward, 1.0);
}

// A second request during a run is refused by the manager itself and the
// count it found is kept, so the run still ends at 0.
TEST_F(MeshGeneration, ASecondRequestDuringARunIsRefusedAndTheRunEnds) {
  CollectedLog log;
  Mesh(1, {{1, "Nucleus"}});
  const int32_t pending = manager->GetPendingMeshTaskCount();
  EXPECT_GT(pending, 1);
  Mesh(1, {{2, "Cell"}});
  EXPECT_EQ(log.Count("Waiting on previous tasks."), 1);
  EXPECT_LE(manager->GetPendingMeshTaskCount(), pending);
  Finish();
  EXPECT_EQ(manager->GetPendingMeshTaskCount(), 0);
  EXPECT_NE(Find("Nucleus.obj"), nullptr);
  EXPECT_EQ(Find("Cell.obj"), nullptr);
  // Saving is refused during a run too: its count would mix with the run's.
  Mesh(1, {{2, "Cell"}});
  manager->SaveNewMeshes(project->GetMeshSetPtr());
  EXPECT_EQ(log.Count("Waiting on previous tasks."), 2);
  Finish();
}

TEST_F(MeshGeneration, MaskNamesBecomeMeshNamesThatStayInTheMeshFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"Nucleus", "Nucleus"},    {"../x", "___x"}, {"a/b\\c", "a_b_c"},
      {"tab\there", "tab_here"}, {"..", "__"},     {"", "7"}};
  for (const auto& [mask, mesh] : cases)
    EXPECT_EQ(MeshManager::MeshNameOfMask(mask, 7), mesh) << mask;
  Mesh(1, {{1, "../x"}});
  Finish();
  const std::shared_ptr<SurfaceMesh> mesh = Find("___x.obj");
  ASSERT_NE(mesh, nullptr);
  const std::vector<float> before(
      mesh->GetVertices(), mesh->GetVertices() + mesh->GetVertexCount() * mesh->GetArrayStride());
  const std::vector<uint32_t> triangles = Indices(*mesh);
  // Keeping it writes its side file and records into the project.
  CollectedLog log;
  manager->SaveNewMeshes(project->GetMeshSetPtr());
  Finish();
  EXPECT_EQ(log.Count("New meshes have been saved."), 1);
  EXPECT_FALSE(mesh->IsTemporary());
  EXPECT_EQ(project->GetMeshSetPtr()->GetTemporaryMeshCount(), 0u);
  const fs::path folder = manager->GetMeshFolder() / "default";
  ASSERT_TRUE(fs::exists(folder / "___x.obj")) << folder;
  EXPECT_FALSE(fs::exists(manager->GetMeshFolder() / "x.obj"));
  EXPECT_FALSE(fs::exists(manager->GetMeshFolder().parent_path() / "x.obj"));
  // The stored geometry reads back as the mesh had it.
  SurfaceMesh stored("___x.obj");
  const bool notCancelled = false;
  std::string why;
  ASSERT_TRUE(stored.LoadGeometryFile(folder / "___x.obj", notCancelled, &why)) << why;
  ASSERT_EQ(stored.GetVertexCount(), mesh->GetVertexCount());
  EXPECT_EQ(Indices(stored), triangles);
  const std::vector<float> after(
      stored.GetVertices(),
      stored.GetVertices() + stored.GetVertexCount() * stored.GetArrayStride());
  EXPECT_EQ(after, before);
  ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
  const glm::vec3 stored3 = db.GetExperimentValue<glm::vec3>("meshColors::___x.obj", glm::vec3(-1));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(stored3[c], MaskColour(1)[c] * 255.0f, 1e-3);
}

// Closing the project while a run goes on drops its jobs and waits for the
// running ones.
TEST_F(MeshGeneration, ClosingTheProjectMidRunIsClean) {
  Mesh(1, {{1, "Nucleus"}, {2, "Cell"}});
  manager->Update();
  ASSERT_TRUE(manager->HasPendingMeshTasks()) << "the run still goes on when the project closes";
  const std::weak_ptr<MeshManager> watched = manager;
  const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr();
  const size_t before = meshes->GetMeshes().size();
  CollectedLog log;
  manager.reset();
  m_core->SetProject(nullptr);
  project = nullptr;
  // The manager went with the project, its workers joined (none holds it),
  // and nothing of the dropped run reaches the mesh set afterwards.
  EXPECT_TRUE(watched.expired());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(meshes->GetMeshes().size(), before);
  EXPECT_EQ(log.Count("has been pushed to queue."), 0);
}

}  // namespace

// Mask painting and the maintenance of the mask pyramid, on projects opened
// under a GL core (Mesa under Xvfb): strokes painted by the octree driver's
// stroke cycle into real mask blocks, written through the region manager
// into the .vlk and checked by an independent numpy parser of the file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint16_t> ReadTexture(const VolumeTexture& texture) {
  const glm::ivec3 s = texture.GetSize();
  std::vector<uint16_t> voxels(static_cast<size_t>(s.x) * s.y * s.z);
  glGetTextureImage(texture.GetName(), 0, GL_RED, GL_UNSIGNED_SHORT,
                    static_cast<GLsizei>(voxels.size() * 2), voxels.data());
  return voxels;
}

std::vector<uint8_t> ReadBytes(const VolumeTexture& texture) {
  const glm::ivec3 s = texture.GetSize();
  std::vector<uint8_t> voxels(static_cast<size_t>(s.x) * s.y * s.z);
  glGetTextureImage(texture.GetName(), 0, GL_RED, GL_UNSIGNED_BYTE,
                    static_cast<GLsizei>(voxels.size()), voxels.data());
  return voxels;
}

// The finest level of a pyramid of height 1 (bricks 1 to 8 of b^3) as one
// (2b)^3 volume, x fastest, from a per-brick reader.
template <typename T, typename Read>
std::vector<T> Assemble(int b, Read read) {
  const int n = 2 * b;
  std::vector<T> volume(static_cast<size_t>(n) * n * n);
  for (int child = 0; child < 8; ++child) {
    const std::vector<T> brick = read(child + 1);
    const glm::ivec3 o(child & 1, (child >> 1) & 1, (child >> 2) & 1);
    for (int z = 0; z < b; ++z)
      for (int y = 0; y < b; ++y)
        for (int x = 0; x < b; ++x) {
          const size_t to =
              (static_cast<size_t>(o.z * b + z) * n + (o.y * b + y)) * n + (o.x * b + x);
          volume[to] = brick[(static_cast<size_t>(z) * b + y) * b + x];
        }
  }
  return volume;
}

template <typename T>
void WriteRaw(const fs::path& path, const std::vector<T>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size() * sizeof(T)));
}

class MaskPaintingTest : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    // Paint regardless of the intensities (the brush's exact shape is
    // what these tests check).
    ConfigManager::SetBoolVariable("maskBlank", true);
  }
  void TearDown() override {
    m_roi.reset();
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("maskBlank", false);
    RoiTest::ProjectFixture::TearDown();
  }
  void Make(const std::string& name, int height, int block) {
    m_folder = RoiTest::MakeNativeProject(m_dir.Path(), name, height, glm::ivec3(block));
    m_block = block;
  }
  void OpenMade() {
    m_project = Open(m_folder);
    m_octree = m_project->GetOctree();
    m_roi = m_project->GetROIManager();
    m_renderer = m_project->GetDVR().lock().get();
    ASSERT_NE(m_octree, nullptr);
    ASSERT_NE(m_roi, nullptr);
    ASSERT_NE(m_renderer, nullptr);
    m_vlk = m_octree->GetMaskOctreePath().string();
    // A camera in front of the volume, near enough that every finest
    // brick is chosen.
    const auto box = m_project->GetTransformation()->GetBoundingBox();
    const auto* placement = dynamic_cast<const VolumePlacement*>(m_project->GetTransformation());
    const glm::vec3 centre(placement->GetModelMatrix() * glm::vec4(0.5f * (box.first + box.second), 1.0f));
    const glm::vec3 corner(placement->GetModelMatrix() * glm::vec4(box.second, 1.0f));
    const float size = glm::length(corner - centre);
    m_camera.SetUp(glm::vec3(0, 0, 1));
    m_camera.SetPosition(centre + glm::vec3(0.2f, -2.2f, 0.3f) * size);
    m_camera.SetTarget(centre);
    m_camera.SetFieldOfView(60.0f, 1.0f);
    m_camera.SetClipPlanes(0.01f, 100.0f);
    m_camera.SetPixelsPerRadian(1000.0f);
    m_camera.Update();
    // The core's room anchor is not where this camera is.
    m_octree->SetUseFakeHeadPosition(true);
    m_octree->SetFakeHeadPosition(m_camera.GetPosition());
  }
  void Reopen() {
    m_core->SetProject(nullptr);
    m_roi.reset();
    TaskManager::GetInstance()->WaitForAll();
    OpenMade();
  }
  // One frame as the project runs it: streaming, drawing, end of frame.
  void Frame(bool update = true) {
    if (update) {
      m_octree->Update();
      m_project->GetProjectFile().GetImplementation()->Wait();
    }
    m_octree->Draw(0, false, &m_camera);
    m_octree->OnDrawFinish();
  }
  // Mask mode on and every brick of the level on the GPU and drawn (the
  // finest level of a pyramid of height 1 by default).
  void EnterMaskMode(size_t bricks = 8, int level = 1) {
    m_octree->UpdateFixedLevel(level, false);
    m_octree->ToggleMaskPreviewMode(true);
    ASSERT_TRUE(m_octree->GetIsMaskPreviewEnabled());
    for (int i = 0; i < 60 && m_octree->GetDrawList().size() != bricks; ++i) Frame();
    ASSERT_EQ(m_octree->GetDrawList().size(), bricks);
  }
  void LeaveMaskMode() {
    m_octree->ToggleMaskPreviewMode(false);
    DrainAppends(*m_roi);
  }
  void Stroke(const glm::vec3& centre, float radius, uint16_t id, bool erase = false) {
    m_renderer->SetMaskID(id);
    ASSERT_TRUE(m_renderer->SetBrushStroke(centre, radius, erase, 0)) << m_renderer->GetLastStrokeError();
    for (int i = 0; i < 3; ++i) Frame();
  }
  std::string Check(const std::string& arguments) {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Foundation/ROIManager/mask_paint_check.py").string();
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + script + " " + arguments + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  std::string SphereArguments(const glm::vec3& c, float r, int id) {
    return "sphere " + m_vlk.string() + " 9 " + std::to_string(m_block) + " " + std::to_string(c.x) +
           " " + std::to_string(c.y) + " " + std::to_string(c.z) + " " + std::to_string(r) + " " +
           std::to_string(id);
  }
  uint64_t RawEntry(int node) {
    const Index index = m_octree->GetMaskIndexCopy();
    return index.Offsets()[static_cast<size_t>(node)];
  }

  fs::path m_folder;
  int m_block = 0;
  VoxelProject* m_project = nullptr;
  OctreeDriver* m_octree = nullptr;
  DenseVoxelRenderer* m_renderer = nullptr;
  std::shared_ptr<ROIManager> m_roi;
  fs::path m_vlk;
  SB::Camera m_camera;
};

const glm::vec3 kCentre(5.0f, -3.0f, 6.0f);
constexpr float kRadius = 11.0f;

// A sphere painted over three frames reaches the finest level exactly, the
// root through down-sampling, and the file through the region manager; it
// survives reopening, and an erasing stroke removes it again.
TEST_F(MaskPaintingTest, ASphereIsPaintedSavedReopenedAndErased) {
  Make("sphere", 1, 32);
  OpenMade();
  EnterMaskMode();
  VelmoraTest::RecordingSink log;
  m_renderer->SetMaskID(5);
  ASSERT_TRUE(m_renderer->SetBrushStroke(kCentre, kRadius, false, 0));

  // Frame 1: the stroke is armed, nothing is painted yet.
  Frame();
  EXPECT_TRUE(m_renderer->AreEditsMade());
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
  for (int n = 0; n < 9; ++n) EXPECT_FALSE(m_octree->GetMaskRasterUpdated(n)) << n;
  // Frame 2: every drawn brick under the brush is painted, then queued.
  m_octree->Update();
  m_octree->Draw(0, false, &m_camera);
  const size_t painted = m_octree->GetUpdatedMaskBlockCount();
  EXPECT_GE(painted, 2u);
  m_octree->OnDrawFinish();
  EXPECT_FALSE(m_renderer->AreEditsMade());
  EXPECT_EQ(m_octree->GetUpdatedMaskBlockCount(), 0u);
  EXPECT_EQ(m_octree->GetMaskBlocksToSave().size(), painted);
  EXPECT_EQ(m_octree->GetMaskBlocksToDownSample(), m_octree->GetMaskBlocksToSave());
  EXPECT_EQ(m_octree->GetMaskBlocksToSave().count(0), 0u);
  // Frame 3: nothing new is painted; the root is rebuilt before the bricks.
  Frame();
  EXPECT_EQ(m_octree->GetUpdatedMaskBlockCount(), 0u);
  EXPECT_TRUE(m_octree->GetMaskBlocksToDownSample().empty());
  EXPECT_EQ(m_octree->TakeDownSampledParents(), std::vector<int>{0});
  EXPECT_EQ(m_octree->GetMaskBlocksToSave().size(), painted + 1);
  EXPECT_EQ(m_octree->GetMaskIDCount(), 1);
  EXPECT_EQ(m_octree->GetNextUnusedMaskID(1), 2);
  EXPECT_EQ(m_octree->GetNextUnusedMaskID(4), 6);

  std::vector<std::vector<uint16_t>> before(9);
  for (int n = 0; n < 9; ++n) before[n] = ReadTexture(m_octree->GetMaskOctreeVoxelGrid(n));
  LeaveMaskMode();
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());

  const std::string out = Check(SphereArguments(kCentre, kRadius, 5));
  EXPECT_NE(out.find("far=0 other=0 root=[5]"), std::string::npos) << out;
  // Every record was appended through the manager with its frame and node,
  // and holds the painted voxels.
  for (int n = 0; n < 9; ++n) {
    const int64_t entry = m_octree->GetOctreeBlockEntryOffset(0, n);
    const bool touched = std::count(before[n].begin(), before[n].end(), 5) > 0;
    if (!touched) continue;
    ASSERT_GE(entry, 36) << n;
    EXPECT_TRUE(log.Contains("Block " + std::to_string(n) + " of Frame 0 is appended")) << n;
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Foundation/ROIManager/vlk_reader.py").string();
    const VelmoraTest::CommandResult record = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + script + " record " + m_vlk.string() + " " + std::to_string(entry));
    EXPECT_EQ(record.output.substr(0, record.output.find('\n')),
              "fvgu 65536 0 " + std::to_string(n) + " 2 zeros=0 end=ixhF");
  }

  // Reopened, the file gives back the same blocks.
  Reopen();
  for (int n = 0; n < 9; ++n) {
    if (m_octree->GetOctreeBlockEntryOffset(0, n) < 2) {
      EXPECT_EQ(std::count(before[n].begin(), before[n].end(), 0), 32 * 32 * 32) << n;
      continue;
    }
    EXPECT_EQ(ReadTexture(m_octree->GetMaskBlockFromFile(n)), before[n]) << n;
  }
  m_octree->LoadMaskBlocks({0});
  EXPECT_EQ(m_octree->GetMaskIDCount(), 1);

  // Erasing with a larger brush removes the mask from every level.
  EnterMaskMode();
  Stroke(kCentre, kRadius + 2.0f, 5, true);
  LeaveMaskMode();
  EXPECT_EQ(Check("absent " + m_vlk.string() + " 9 32 5"), "found=0\n");
}

// A delete probe on a painted id finds it, reports it to the proofreading
// log, and removes it everywhere in the next painting frame.
TEST_F(MaskPaintingTest, ADeleteProbeLogsAndRemovesTheIdEverywhere) {
  Make("probe", 1, 32);
  OpenMade();
  EnterMaskMode();
  Stroke(kCentre, kRadius, 7);
  Stroke(glm::vec3(-20.0f, 20.0f, -20.0f), 6.0f, 9);
  // A plain probe first: the id it finds must not take part in the removal.
  m_renderer->RequestProbe(glm::vec3(-20.0f, 20.0f, -20.0f), 3.0f, 0);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(m_renderer->GetFirstProbeID(), 9);
  VelmoraTest::RecordingSink log;
  m_renderer->RequestProbe(kCentre, 3.0f, 2);
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_TRUE(log.Contains("Could not log DELETE; no session is currently running.")) << log.Text();
  EXPECT_EQ(m_renderer->GetClearMaskID(), 0);
  EXPECT_FALSE(m_renderer->IsIdOperationActive());
  LeaveMaskMode();
  EXPECT_EQ(Check("absent " + m_vlk.string() + " 9 32 7"), "found=0\n");
  // Id 9 keeps its sphere of radius 6 (about 900 voxels), nothing more.
  const std::string nine = Check("absent " + m_vlk.string() + " 9 32 9");
  const int found = std::atoi(nine.c_str() + 6);
  EXPECT_GT(found, 700) << nine;
  EXPECT_LT(found, 1200) << nine;
}

// Painting a level-2 node flags every node below it outdated, within the
// region; the node is queued for saving and down-sampling.
TEST_F(MaskPaintingTest, ALevelTwoPaintFlagsItsSubtreeOutdated) {
  Make("subtree", 4, 8);
  OpenMade();
  EnterMaskMode(64, 2);
  Stroke(glm::vec3(-5.0f, -5.0f, -5.0f), 2.0f, 3);
  const std::set<int> painted = m_octree->GetMaskBlocksToSave();
  ASSERT_FALSE(painted.empty());
  int checked = 0;
  for (int node : painted) {
    if (node < 9 || node > 72) continue;  // level 2 only (the root joined later)
    std::vector<int> level{node};
    for (int depth = 3; depth <= 4; ++depth) {
      std::vector<int> next;
      for (int n : level)
        for (int i = 0; i < 8; ++i) next.push_back(n * 8 + i + 1);
      for (int c : next) {
        EXPECT_EQ(RawEntry(c) & 1u, 1u) << "node " << c << " below " << node;
        ++checked;
      }
      level = next;
    }
  }
  EXPECT_EQ(checked % 72, 0);
  EXPECT_GE(checked, 72);
  // A level-2 node away from the brush keeps its subtree up to date.
  EXPECT_EQ(RawEntry(72 * 8 + 1) & 1u, 0u);
}

// Down-sampling {9, 2} rebuilds node 1 from child 9, then the root from
// children 1 and 2: each parent voxel takes the id of its 2 x 2 x 2 cell.
TEST_F(MaskPaintingTest, DownSamplingClimbsOneLevelPerStep) {
  Make("down", 2, 8);
  OpenMade();
  for (int n : {9, 2}) m_octree->AppendMaskBlock(0, n);
  DrainAppends(*m_roi);
  m_octree->LoadMaskBlocks({9, 2});
  // Ids constant over 2 x 2 x 2 cells: cell (x, y, z) of block n holds
  // n * 100 + x + 4 y + 16 z.
  auto cellId = [](int n, int x, int y, int z) { return uint16_t(n * 100 + x + 4 * y + 16 * z); };
  for (int n : {9, 2}) {
    Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
    auto* v = reinterpret_cast<uint16_t*>(raster.GetData());
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) v[(z * 8 + y) * 8 + x] = cellId(n, x / 2, y / 2, z / 2);
    VolumeTexture texture = m_octree->GetMaskOctreeVoxelGrid(n);
    texture.Upload(raster);
  }
  m_octree->DownSampleMaskBlocks({9, 2});
  EXPECT_EQ(m_octree->TakeDownSampledParents(), (std::vector<int>{1, 0}));
  const std::vector<uint16_t> one = ReadTexture(m_octree->GetMaskOctreeVoxelGrid(1));
  const std::vector<uint16_t> root = ReadTexture(m_octree->GetMaskOctreeVoxelGrid(0));
  ASSERT_EQ(one.size(), 512u);
  ASSERT_EQ(root.size(), 512u);
  int mismatches = 0;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t i = static_cast<size_t>((z * 8 + y) * 8 + x);
        const bool low = x < 4 && y < 4 && z < 4;
        // Node 1: octant 0 from child 9, the rest empty.
        mismatches += one[i] != (low ? cellId(9, x, y, z) : 0);
        // Root: octant 0 from node 1 (whose octant 0 is child 9's cells
        // 0..1), octant 1 (upper x) from node 2.
        uint16_t expected = 0;
        if (low) expected = (x < 2 && y < 2 && z < 2) ? cellId(9, 2 * x, 2 * y, 2 * z) : 0;
        if (x >= 4 && y < 4 && z < 4) expected = cellId(2, 2 * (x - 4) / 2, y, z);
        mismatches += root[i] != expected;
      }
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(m_octree->GetMaskBlocksToSave().count(1));
  EXPECT_TRUE(m_octree->GetMaskBlocksToSave().count(0));
  // A set holding the root changes nothing.
  m_octree->DownSampleMaskBlocks({0, 9});
  EXPECT_TRUE(m_octree->TakeDownSampledParents().empty());
}

// Up-sampling node 9 with node 1 outdated and the root up to date samples
// the root's box 0 ... 0.25 on every axis.
TEST_F(MaskPaintingTest, UpSamplingUsesTheNearestUpToDateAncestor) {
  Make("up", 2, 8);
  OpenMade();
  for (int n : {0, 1, 9}) m_octree->AppendMaskBlock(0, n);
  DrainAppends(*m_roi);
  m_octree->LoadMaskBlocks({0, 9});
  Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
  auto* v = reinterpret_cast<uint16_t*>(raster.GetData());
  for (int i = 0; i < 512; ++i) v[i] = static_cast<uint16_t>(1000 + i);
  VolumeTexture root = m_octree->GetMaskOctreeVoxelGrid(0);
  root.Upload(raster);
  m_octree->SetMaskIndexEntry(0, 1, RawEntry(1) | 1u);
  m_octree->SetMaskIndexEntry(0, 9, RawEntry(9) | 1u);
  m_octree->UpSampleMaskBlocks({9});
  const std::vector<OctreeDriver::UpSamplePass> passes = m_octree->TakeUpSamplePasses();
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].source, 0);
  EXPECT_EQ(passes[0].target, 9);
  EXPECT_EQ(passes[0].min, glm::vec3(0.0f));
  EXPECT_EQ(passes[0].max, glm::vec3(0.25f));
  const std::vector<uint16_t> nine = ReadTexture(m_octree->GetMaskOctreeVoxelGrid(9));
  int mismatches = 0;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        mismatches += nine[static_cast<size_t>((z * 8 + y) * 8 + x)] !=
                      1000 + ((z / 4) * 8 + y / 4) * 8 + x / 4;
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(RawEntry(9) & 1u, 0u);
  EXPECT_EQ(RawEntry(1) & 1u, 1u);
  EXPECT_TRUE(m_octree->GetMaskBlocksToSave().count(9));
}

// Outdated blocks are never saved: they are dropped from the queue.
TEST_F(MaskPaintingTest, OutdatedBlocksAreSkippedWhenSaving) {
  Make("skip", 1, 8);
  OpenMade();
  for (int n : {3, 4}) m_octree->AppendMaskBlock(0, n);
  DrainAppends(*m_roi);
  m_octree->AddMaskBlockToSave(3);
  m_octree->AddMaskBlockToSave(4);
  m_octree->SetMaskIndexEntry(0, 3, RawEntry(3) | 1u);
  EXPECT_EQ(m_octree->GetNextMaskBlockToSave(), 4);
  m_octree->SetIsSavingMaskBlock(false);
  m_octree->AddMaskBlockToSave(3);
  EXPECT_EQ(m_octree->GetNextMaskBlockToSave(), -1);
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
}

// In demo mode painting changes what is shown, never the file.
TEST_F(MaskPaintingTest, DemoModeLeavesTheFileUnchanged) {
  Make("demo", 1, 32);
  OpenMade();
  Reopen();  // the file exists and holds its empty table
  const std::string original = ReadAll(m_vlk);
  ConfigManager::SetBoolVariable("demoMode", true);
  EnterMaskMode();
  Stroke(kCentre, kRadius, 5);
  bool shown = false;
  for (int n = 1; n < 9; ++n) {
    const std::vector<uint16_t> v = ReadTexture(m_octree->GetMaskOctreeVoxelGrid(n));
    shown = shown || std::count(v.begin(), v.end(), 5) > 0;
  }
  EXPECT_TRUE(shown);
  LeaveMaskMode();
  EXPECT_TRUE(ReadAll(m_vlk) == original);
}

// Strokes that cannot be painted are refused with a message and arm
// nothing; a peer's removal of an id is applied as received.
TEST_F(MaskPaintingTest, BadStrokesAreRefused) {
  Make("bad", 1, 8);
  OpenMade();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    glm::mat4 rotation;
    glm::vec3 position;
    float radius;
    uint16_t id;
    bool erase;
    const char* message;
  };
  glm::mat4 nanMatrix(1.0f);
  nanMatrix[1][2] = nan;
  const Case cases[] = {
      {"NaN matrix", nanMatrix, glm::vec3(0.0f), 3.0f, 5, false, "brush matrix is not finite"},
      {"NaN position", glm::mat4(1.0f), glm::vec3(nan), 3.0f, 5, false, "position is not finite"},
      {"radius 0", glm::mat4(1.0f), glm::vec3(0.0f), 0.0f, 5, false, "radius is not above 0"},
      {"radius -2", glm::mat4(1.0f), glm::vec3(0.0f), -2.0f, 5, true, "radius is not above 0"},
      {"radius NaN", glm::mat4(1.0f), glm::vec3(0.0f), nan, 5, false, "radius is not above 0"},
      {"id 0", glm::mat4(1.0f), glm::vec3(0.0f), 3.0f, 0, false, "mask id 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VelmoraTest::RecordingSink log;
    m_renderer->SetCubeRotation(c.rotation);
    m_renderer->SetMaskID(c.id);
    EXPECT_FALSE(m_renderer->SetBrushStroke(c.position, c.radius, c.erase, 0));
    EXPECT_FALSE(m_renderer->IsStrokePending());
    EXPECT_NE(m_renderer->GetLastStrokeError().find(c.message), std::string::npos)
        << m_renderer->GetLastStrokeError();
    EXPECT_TRUE(log.Contains("The mask stroke was refused"));
  }
  m_renderer->SetCubeRotation(glm::mat4(1.0f));
  m_renderer->SetMaskID(0);
  EXPECT_TRUE(m_renderer->SetBrushStroke(glm::vec3(0.0f), 3.0f, true, 0));  // erasing id 0 is fine

  MaskStroke removeZero;
  removeZero.flags = 0x40000u;
  EXPECT_FALSE(m_renderer->QueueStroke(removeZero));
  MaskStroke paintZero;
  paintZero.values[3] = 4.0f;
  paintZero.flags = 0u;
  EXPECT_FALSE(m_renderer->QueueStroke(paintZero));
  MaskStroke flat;
  flat.values[3] = 0.0f;
  flat.flags = 6u;
  EXPECT_FALSE(m_renderer->QueueStroke(flat));
  EXPECT_FALSE(m_renderer->HasQueuedStrokes());
  MaskStroke remove;
  remove.flags = 0x40000u + 7u;
  EXPECT_TRUE(m_renderer->QueueStroke(remove));
  EXPECT_TRUE(m_renderer->HasQueuedStrokes());
  m_renderer->ClearQueuedStrokes();
}

// A brush larger than the whole volume (up to a radius whose brush box is
// infinite) paints every finest voxel in one stroke cycle, queues and saves
// every brick, and leaves later frames with nothing pending.
TEST_F(MaskPaintingTest, ABrushLargerThanTheVolumePaintsEveryVoxel) {
  const struct {
    const char* what;
    glm::vec3 centre;
    float radius;
  } cases[] = {
      {"centred, ten times the volume", glm::vec3(0.0f), 320.0f},
      {"far outside, reaching over it", glm::vec3(5000.0f, -4000.0f, 3000.0f), 1.0e5f},
      {"brush box beyond the float range", glm::vec3(0.0f), 3.0e38f},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Make("huge" + std::to_string(n++), 1, 16);
    OpenMade();
    EnterMaskMode();
    Stroke(c.centre, c.radius, 6);
    EXPECT_FALSE(m_renderer->IsStrokePending());
    EXPECT_FALSE(m_renderer->AreEditsMade());
    EXPECT_EQ(m_octree->GetUpdatedMaskBlockCount(), 0u);
    for (int node = 1; node < 9; ++node) {
      const std::vector<uint16_t> voxels = ReadTexture(m_octree->GetMaskOctreeVoxelGrid(node));
      ASSERT_EQ(voxels.size(), 16u * 16u * 16u) << node;
      EXPECT_EQ(std::count(voxels.begin(), voxels.end(), uint16_t{6}),
                static_cast<std::ptrdiff_t>(voxels.size()))
          << node;
    }
    LeaveMaskMode();
    EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
    const std::string out = Check(SphereArguments(c.centre, c.radius, 6));
    EXPECT_NE(out.find("inside=32768 painted=32768 boundary=0 far=0 other=0 root=[6]"),
              std::string::npos)
        << out;
    m_core->SetProject(nullptr);
    m_roi.reset();
    TaskManager::GetInstance()->WaitForAll();
  }
}

// A read-only mask file: the painting is shown but nothing is written, and
// the log says which file refused the edits.
TEST_F(MaskPaintingTest, AReadOnlyMaskFileIsLeftAsItIs) {
  Make("readonly", 1, 32);
  OpenMade();
  Reopen();
  ::chmod(m_vlk.c_str(), 0444);
  const std::string original = ReadAll(m_vlk);
  VelmoraTest::RecordingSink log;
  EnterMaskMode();
  Stroke(kCentre, kRadius, 5);
  LeaveMaskMode();
  ::chmod(m_vlk.c_str(), 0644);
  EXPECT_TRUE(ReadAll(m_vlk) == original);
  EXPECT_TRUE(log.Contains("is read-only")) << log.Text();
}

// A probe over an empty mask finds nothing: no id operation, no log entry.
TEST_F(MaskPaintingTest, AnEmptyProbeChangesNothing) {
  Make("empty", 1, 32);
  OpenMade();
  EnterMaskMode();
  VelmoraTest::RecordingSink log;
  m_renderer->RequestProbe(kCentre, 5.0f, 2);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(m_renderer->IsProbeRequested());
  EXPECT_EQ(m_renderer->GetClearMaskID(), 0);
  EXPECT_FALSE(m_renderer->IsIdOperationPending());
  EXPECT_FALSE(m_renderer->IsIdOperationActive());
  EXPECT_FALSE(log.Contains("Could not log DELETE"));
}

// A stroke asked for while no brick is drawn waits for the first frame
// that draws one.
TEST_F(MaskPaintingTest, AStrokeWaitsForADrawnBrick) {
  Make("waiting", 1, 32);
  OpenMade();
  m_octree->UpdateFixedLevel(1, false);
  m_octree->ToggleMaskPreviewMode(true);
  m_renderer->SetMaskID(5);
  ASSERT_TRUE(m_renderer->SetBrushStroke(kCentre, kRadius, false, 0));
  for (int i = 0; i < 3; ++i) Frame(false);  // nothing loaded: nothing drawn
  EXPECT_TRUE(m_renderer->AreEditsMade());
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
  for (int i = 0; i < 60 && !m_octree->HasMaskBlocksToSave(); ++i) Frame();
  Frame();
  LeaveMaskMode();
  const std::string out = Check(SphereArguments(kCentre, kRadius, 5));
  EXPECT_NE(out.find("root=[5]"), std::string::npos) << out;
}

// With cut planes limiting the brush, only the side the volume shows is
// painted: a plane x = 0 whose kept side is x > 0 and a sphere across it.
TEST_F(MaskPaintingTest, CutPlanesKeepTheHiddenSideUnpainted) {
  Make("cutplane", 1, 32);
  OpenMade();
  EnterMaskMode();
  ConfigManager::SetBoolVariable("cutplaneMaskInteraction", true);
  m_octree->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 15);
  const glm::vec3 centre(0.0f, 2.0f, -1.0f);
  const float radius = 9.0f;
  Stroke(centre, radius, 3);
  ConfigManager::SetBoolVariable("cutplaneMaskInteraction", false);
  const std::vector<uint16_t> mask = Assemble<uint16_t>(
      32, [&](int node) { return ReadTexture(m_octree->GetMaskOctreeVoxelGrid(node)); });
  int hiddenPainted = 0;
  int visibleInside = 0;
  int visibleMissed = 0;
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const glm::vec3 p(x - 32 + 0.5f, y - 32 + 0.5f, z - 32 + 0.5f);
        const uint16_t id = mask[(static_cast<size_t>(z) * 64 + y) * 64 + x];
        if (p.x < 0.0f) {
          hiddenPainted += id != 0 ? 1 : 0;
        } else if (glm::distance(p, centre) < radius - 1.0f) {
          ++visibleInside;
          visibleMissed += id != 3 ? 1 : 0;
        }
      }
  EXPECT_EQ(hiddenPainted, 0);
  EXPECT_GT(visibleInside, 1000);
  EXPECT_EQ(visibleMissed, 0);
}

// One dilation step over the eight bricks of the finest level equals
// scipy's binary_dilation (3 x 3 x 3) restricted by the same threshold,
// across the brick borders; the changed blocks are queued for saving and
// the request is finished.
TEST_F(MaskPaintingTest, ADilationStepEqualsScipyAcrossBrickBorders) {
  Make("dilate", 1, 32);
  OpenMade();
  EnterMaskMode();
  Stroke(glm::vec3(5.0f, -3.0f, 6.0f), 8.0f, 4);  // across all three borders
  Stroke(glm::vec3(-20.0f, 20.0f, -20.0f), 5.0f, 6);
  Frame();
  m_octree->SaveUpdatedMaskBlocks(false);
  DrainAppends(*m_roi);
  ASSERT_FALSE(m_octree->HasMaskBlocksToSave());

  const auto maskOf = [&](int node) { return ReadTexture(m_octree->GetMaskOctreeVoxelGrid(node)); };
  const std::vector<uint16_t> before = Assemble<uint16_t>(32, maskOf);
  std::vector<std::vector<uint16_t>> blocksBefore;
  for (int node = 0; node <= 8; ++node) blocksBefore.push_back(maskOf(node));
  const std::vector<uint8_t> voxels = Assemble<uint8_t>(
      32, [&](int node) { return ReadBytes(m_octree->GetNodeByID(node)->texture); });
  const glm::vec2 thresholds(60.5f / 255.0f, 200.5f / 255.0f);
  m_renderer->RequestMaskDilation(0, thresholds);
  Frame();
  EXPECT_EQ(m_renderer->GetMaskDilationState(), 0);
  EXPECT_TRUE(m_renderer->GetDilationBricks().empty());
  const std::vector<uint16_t> after = Assemble<uint16_t>(32, maskOf);
  // A second frame does not grow the masks again.
  Frame();
  EXPECT_EQ(Assemble<uint16_t>(32, maskOf), after);

  WriteRaw(m_dir / "voxels.raw", voxels);
  WriteRaw(m_dir / "before.raw", before);
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Foundation/ROIManager/dilation_reference.py").string();
  char bounds[64];
  std::snprintf(bounds, sizeof(bounds), "%.9g %.9g", thresholds.x, thresholds.y);
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + (m_dir / "voxels.raw").string() +
                              " " + (m_dir / "before.raw").string() + " 64 " + bounds +
                              " 0,0,0,64,64,64 " + (m_dir / "expected.raw").string() + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(m_dir / "expected.raw", std::ios::binary);
  std::vector<uint16_t> expected(after.size());
  in.read(reinterpret_cast<char*>(expected.data()),
          static_cast<std::streamsize>(expected.size() * 2));
  ASSERT_TRUE(in.good());
  size_t grown = 0;
  size_t differ = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    grown += after[i] != before[i] ? 1 : 0;
    differ += after[i] != expected[i] ? 1 : 0;
  }
  EXPECT_GT(grown, 500u) << result.output;
  EXPECT_EQ(differ, 0u) << result.output;
  // Every brick the masks grew into is queued for saving.
  const std::set<int> queued = m_octree->GetMaskBlocksToSave();
  int grownBricks = 0;
  for (int node = 1; node <= 8; ++node) {
    if (maskOf(node) == blocksBefore[static_cast<size_t>(node)]) continue;
    ++grownBricks;
    EXPECT_EQ(queued.count(node), 1u) << node;
  }
  EXPECT_GE(grownBricks, 7);
  LeaveMaskMode();
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
}

// A dilation that cannot run does nothing and says why once: no mask block
// (mask mode off), an empty region, thresholds that are not numbers.
TEST_F(MaskPaintingTest, DilationsThatCannotRunChangeNothingAndLogOnce) {
  Make("nodilate", 1, 32);
  OpenMade();
  const auto maskOf = [&](int node) { return ReadTexture(m_octree->GetMaskOctreeVoxelGrid(node)); };
  struct Case {
    const char* name;
    bool maskMode;
    bool emptyRegion;
    glm::vec2 thresholds;
    const char* message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"no mask", false, false, {0.0f, 1.0f}, "no mask block is loaded"},
      {"empty region", true, true, {0.0f, 1.0f}, "the region of interest is empty"},
      {"NaN thresholds", true, false, {nan, 1.0f}, "are not numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.maskMode) {
      EnterMaskMode();
      Stroke(glm::vec3(5.0f, -3.0f, 6.0f), 8.0f, 4);
    }
    std::vector<std::vector<uint16_t>> before;
    if (c.maskMode)
      for (int n = 0; n <= 8; ++n) before.push_back(maskOf(n));
    if (c.emptyRegion) m_octree->SetRoi(glm::vec3(1.0f), glm::vec3(1.0f));
    VelmoraTest::RecordingSink log;
    m_renderer->RequestMaskDilation(0, c.thresholds);
    Frame();
    Frame();
    EXPECT_EQ(m_renderer->GetMaskDilationState(), 0);
    const std::vector<std::string> calls = log.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [&](const std::string& line) {
                              return line.find(c.message) != std::string::npos;
                            }),
              1)
        << log.Text();
    if (c.maskMode) {
      for (int n = 0; n <= 8; ++n) EXPECT_EQ(maskOf(n), before[static_cast<size_t>(n)]) << n;
      LeaveMaskMode();
    }
  }
}

// Switching to high-resolution drawing writes the painted blocks still
// waiting first: the capture drops the mask textures, the strokes stay.
TEST_F(MaskPaintingTest, HighResolutionDrawingSavesTheWaitingBlocksFirst) {
  Make("highres", 1, 32);
  OpenMade();
  EnterMaskMode();
  Stroke(kCentre, kRadius, 5);
  Frame();  // down-samples to the root
  ASSERT_TRUE(m_octree->HasMaskBlocksToSave());
  m_octree->SetForceHighRes(true);
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
  DrainAppends(*m_roi);
  m_octree->SetForceHighRes(false);
  m_octree->ToggleMaskPreviewMode(false);
  DrainAppends(*m_roi);
  const std::string out = Check(SphereArguments(kCentre, kRadius, 5));
  EXPECT_NE(out.find("far=0 other=0 root=[5]"), std::string::npos) << out;
}

// "showSubBoundBoxs" outlines the drawn bricks of a fixed level with the
// project's scene geometry: twelve edges per brick, and none with it off.
TEST_F(MaskPaintingTest, SubBoundingBoxesOutlineTheDrawnBricks) {
  Make("outlines", 1, 32);
  OpenMade();
  m_octree->UpdateFixedLevel(1, false);
  for (int i = 0; i < 60 && m_octree->GetDrawList().size() != 8; ++i) Frame();
  ASSERT_EQ(m_octree->GetDrawList().size(), 8u);
  const std::shared_ptr<GeometryRenderer> front = m_project->GetGrFront();
  ASSERT_NE(front, nullptr);
  struct Case {
    bool on;
    size_t vertices;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 8 * 16}}) {
    SCOPED_TRACE(c.on);
    ConfigManager::SetBoolVariable("showSubBoundBoxs", c.on);
    front->Clear(false);
    const size_t before = front->GetVertices().size();
    m_octree->Update();
    EXPECT_EQ(front->GetVertices().size() - before, c.vertices);
  }
  ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
  // Every outline lies on a drawn brick's box, in the brick colour.
  const std::vector<OctreeDriver::DrawItem> drawn = m_octree->GetDrawList();
  for (const GeometryVertex& v : front->GetVertices()) {
    bool onABox = false;
    for (const OctreeDriver::DrawItem& item : drawn) {
      bool inside = true;
      for (int a = 0; a < 3; ++a)
        inside = inside && v.position[a] >= item.box[a] - 1e-4f &&
                 v.position[a] <= item.box[3 + a] + 1e-4f;
      onABox = onABox || inside;
    }
    EXPECT_TRUE(onABox);
  }
}

}  // namespace

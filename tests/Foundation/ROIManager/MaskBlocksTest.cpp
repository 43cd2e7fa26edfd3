// Mask blocks in a real .vlk made by the octree driver of an opened project
// (GL core under Xvfb): records, their order against saves, saves from the
// GPU, missing-block counts and volume imports, read back by an independent
// Python reader of docs/formats/vlk.md.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "TaskManager/TaskManager.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The ids of the import sources; vlk_reader.py computes the same.
uint16_t IdAt(int x, int y, int z) {
  return static_cast<uint16_t>((x * 7 + y * 131 + z * 1009 + (x * y) % 13) % 65000 + 1);
}

// A 16-bit (or 8-bit) id volume held in memory, read one plane at a time.
class IdVolume : public IReader {
 public:
  IdVolume(glm::ivec3 size, ProjectIO::DataType type = ProjectIO::UINT16)
      : m_size(size), m_type(type) {}
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    if (frame != 0 || size.z != 1 || offset.x != 0 || offset.y != 0 || size.x != m_size.x ||
        size.y != m_size.y || offset.z < 0 || offset.z >= m_size.z)
      return Raster();
    Raster plane = Raster::ConstructEmpty(m_type == ProjectIO::UINT16 ? Raster::R16 : Raster::R8,
                                          glm::ivec3(m_size.x, m_size.y, 1));
    for (int y = 0; y < m_size.y; ++y) {
      uint8_t* row = plane.GetScanLinePtr(y, 0);
      for (int x = 0; x < m_size.x; ++x) {
        const uint16_t id = IdAt(x, y, offset.z);
        if (m_type == ProjectIO::UINT16) {
          std::memcpy(row + 2 * x, &id, 2);
        } else {
          row[x] = static_cast<uint8_t>(id);
        }
      }
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return m_type; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  glm::ivec3 m_size;
  ProjectIO::DataType m_type;
};

std::string RunReader(const std::string& arguments) {
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Foundation/ROIManager/vlk_reader.py").string();
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

std::string FileBytes(const fs::path& path) { return VelmoraTest::ReadFileBytes(path); }

std::vector<uint16_t> VoxelsAt(const fs::path& path, int64_t offset, size_t count) {
  const std::string bytes = FileBytes(path);
  std::vector<uint16_t> voxels(count, 0);
  if (offset >= 0 && static_cast<size_t>(offset) + 2 * count <= bytes.size())
    std::memcpy(voxels.data(), bytes.data() + offset, 2 * count);
  return voxels;
}

Raster Pattern(glm::ivec3 size, uint16_t seed) {
  Raster raster = Raster::ConstructEmpty(Raster::R16, size);
  auto* voxels = reinterpret_cast<uint16_t*>(raster.GetData());
  for (uint64_t i = 0; i < raster.GetDataSize() / 2; ++i)
    voxels[i] = static_cast<uint16_t>(i * 37u + seed);
  return raster;
}

class MaskBlocksTest : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
  }
  void TearDown() override {
    m_roi.reset();
    RoiTest::ProjectFixture::TearDown();
  }
  // Opens a fresh native project and returns its driver and manager.
  void OpenProject(const std::string& name, int height, int block, int frames = 1) {
    const fs::path folder =
        RoiTest::MakeNativeProject(m_dir.Path(), name, height, glm::ivec3(block), frames);
    m_project = Open(folder);
    m_octree = m_project->GetOctree();
    m_roi = m_project->GetROIManager();
    ASSERT_NE(m_octree, nullptr);
    ASSERT_NE(m_roi, nullptr);
    m_vlk = m_octree->GetMaskOctreePath().string();
    ASSERT_TRUE(fs::exists(m_vlk)) << m_vlk;
  }
  // How many voxels of the 32^3 finest block `node` of a two-level octree
  // (frame 0) differ from want(voxel position in the volume).
  template <typename Want>
  int WrongVoxelsOfFinestBlock(int node, Want want) {
    const glm::ivec3 origin =
        32 * glm::ivec3((node - 1) & 1, ((node - 1) >> 1) & 1, (node - 1) >> 2);
    const std::vector<uint16_t> block = VoxelsAt(m_vlk, Entry(node) + 20, 32 * 32 * 32);
    int wrong = 0;
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          if (block[static_cast<size_t>((z * 32 + y) * 32 + x)] !=
              want(origin + glm::ivec3(x, y, z)))
            ++wrong;
    return wrong;
  }
  int64_t Entry(int node, int frame = 0) {
    return m_octree->GetOctreeBlockEntryOffset(frame, node);
  }
  // Runs an import and waits for it and its completion.
  void Import(DataProvider source, glm::ivec3 offset, glm::ivec3 size) {
    m_roi->ImportMaskVolume(source, offset, size);
    ROIManagerTestPeer::WaitForTasks(*m_roi);
    DrainAppends(*m_roi);
  }

  VoxelProject* m_project = nullptr;
  OctreeDriver* m_octree = nullptr;
  std::shared_ptr<ROIManager> m_roi;
  fs::path m_vlk;
};

TEST_F(MaskBlocksTest, AnAppendWritesOneRecordAtItsOffsetAndTheIndexAfterIt) {
  OpenProject("append", 1, 16);
  m_octree->AppendMaskBlock(0, 5);
  DrainAppends(*m_roi);
  const int64_t entry = Entry(5);
  ASSERT_GE(entry, 36);
  const std::string out = RunReader("record " + m_vlk.string() + " " + std::to_string(entry));
  EXPECT_EQ(out, "fvgu 8192 0 5 2 zeros=1 end=ixhF\ndataend=" + std::to_string(entry + 8216) +
                     " entry=" + std::to_string(entry) + "\n");
}

// An opened project starts no mask workers; the first mask tasks, queued
// at once from two threads other than the engine's, start the pool once
// and are both written.
TEST_F(MaskBlocksTest, TheFirstAppendsQueuedFromOtherThreadsAreWritten) {
  OpenProject("first", 1, 16);
  EXPECT_FALSE(ROIManagerTestPeer::HasPool(*m_roi));
  std::thread first([&] { m_octree->AppendMaskBlock(0, 5); });
  std::thread second([&] { m_octree->AppendMaskBlock(0, 6); });
  first.join();
  second.join();
  DrainAppends(*m_roi);
  for (int node : {5, 6}) {
    const int64_t entry = Entry(node);
    ASSERT_GE(entry, 36) << node;
    const std::string out = RunReader("record " + m_vlk.string() + " " + std::to_string(entry));
    EXPECT_EQ(out.rfind("fvgu 8192 0 " + std::to_string(node) + " 2 zeros=1 end=ixhF\n", 0), 0u)
        << out;
  }
}

// A project closed before any mask task closes without starting workers;
// a task queued to its manager afterwards is held, never run against the
// project that has gone.
TEST_F(MaskBlocksTest, AProjectClosedBeforeItsPoolStartedLeavesLaterTasksUnrun) {
  OpenProject("unstarted", 1, 16);
  EXPECT_FALSE(ROIManagerTestPeer::HasPool(*m_roi));
  m_core->SetProject(nullptr);
  std::atomic<bool> ran{false};
  TaskManager* pool = ROIManagerTestPeer::Pool(*m_roi);
  pool->AddTask(new TaskManager::Task([&](std::function<void()>&) { ran = true; }, "late"));
  // With workers this would wait for the task to have run.
  pool->WaitForAll();
  m_roi->Update(nullptr, nullptr);
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(pool->GetThreadIds().empty());
}

// A save queued behind appends writes only once the last of them has
// finished. The test holds the appends at the file's mutex, and one more
// append stands in the queue until the test lets it go: the save's bytes
// must stay absent until then, though the other appends have finished.
TEST_F(MaskBlocksTest, ASaveWaitsForEveryQueuedAppend) {
  OpenProject("order", 2, 16);
  const Raster pattern = Pattern(glm::ivec3(16), 11);
  const std::vector<uint16_t> head{11, 48, 85, 122};
  VelmoraTest::RecordingSink log;
  ROIManagerTestPeer::HoldAppend(*m_roi);
  {
    std::unique_lock<std::mutex> gate(ROIManagerTestPeer::MaskMutex(*m_roi));
    for (int node = 1; node <= 20; ++node) m_octree->AppendMaskBlock(0, node);
    m_roi->SaveMaskBlock(pattern, 20, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ROIManagerTestPeer::QueuedAppends(*m_roi), 21u);
  }
  for (int i = 0; i < 5000 && ROIManagerTestPeer::QueuedAppends(*m_roi) > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ROIManagerTestPeer::QueuedAppends(*m_roi), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m_roi->Update(nullptr, nullptr);
  EXPECT_NE(VoxelsAt(m_vlk, Entry(20) + 20, 4), head);
  EXPECT_FALSE(log.Contains("Mask raster 20 saved."));

  ROIManagerTestPeer::ReleaseAppend(*m_roi);
  DrainAppends(*m_roi);
  EXPECT_FALSE(m_roi->GetIsAppendingMaskBlocks());
  EXPECT_TRUE(log.Contains("Mask raster 20 saved.")) << log.Text();
  const std::vector<uint16_t> saved = VoxelsAt(m_vlk, Entry(20) + 20, 4096);
  EXPECT_EQ(std::memcmp(saved.data(), pattern.GetData(), 8192), 0);
  std::string offsets;
  std::string expected;
  for (int node = 1; node < 20; ++node) {
    offsets += " " + std::to_string(Entry(node));
    expected += "fvgu 8192 0 " + std::to_string(node) + " 2 zeros=1 end=ixhF\n";
  }
  const std::string out = RunReader("record " + m_vlk.string() + offsets);
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_FALSE(m_octree->GetIsSavingMaskBlock());
}

// The texture of a block is read back from the GPU and lands byte-exact
// 20 bytes into its record, where project storage's reader finds it.
TEST_F(MaskBlocksTest, ABlockTextureIsSavedFromTheGpu) {
  OpenProject("gpu", 1, 16);
  m_octree->AppendMaskBlock(0, 3);
  DrainAppends(*m_roi);
  m_octree->LoadMaskBlocks({3});
  const Raster pattern = Pattern(glm::ivec3(16), 500);
  VolumeTexture texture = m_octree->GetMaskOctreeVoxelGrid(3);
  ASSERT_TRUE(texture.HasTexture());
  texture.Upload(pattern);
  m_roi->SaveMaskBlock(3, false);
  const std::vector<uint16_t> saved = VoxelsAt(m_vlk, Entry(3) + 20, 4096);
  EXPECT_EQ(std::memcmp(saved.data(), pattern.GetData(), 8192), 0);

  MaskOctreeReader reader;
  reader.Init(m_project->GetProjectFile(), ProjectIO::UINT8, ProjectIO::SingleChannel,
              glm::ivec3(16), 1, 1);
  int level = 1;
  const MaskBlock block = reader.GetBlockByPoint(0, level, glm::vec3(4.0f, 20.0f, 4.0f));
  ASSERT_TRUE(block.raster.Valid());
  EXPECT_EQ(block.path, 3);
  EXPECT_EQ(std::memcmp(block.raster.GetData(), pattern.GetData(), 8192), 0);
}

// A region inside finest block 1 (h = 1, K = 8) lacks that block and the
// root in every frame where they have no record.
TEST_F(MaskBlocksTest, MissingBlocksOfARegionPerFrame) {
  OpenProject("missing", 1, 16, 2);
  struct Case {
    bool root0, block0, root1, block1;
    std::vector<int> frames;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, {0, 1}, 4}, {true, false, false, false, {0, 1}, 3},
      {true, true, false, false, {0, 1}, 2},   {true, true, true, true, {0, 1}, 0},
      {false, true, true, false, {0}, 1},      {false, false, false, false, {1}, 2},
      {false, false, false, false, {0, 7}, 2}, {false, false, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    m_octree->SetMaskIndexEntry(0, 0, c.root0 ? 4096 : 0);
    m_octree->SetMaskIndexEntry(0, 1, c.block0 ? 8192 : 0);
    m_octree->SetMaskIndexEntry(1, 0, c.root1 ? 12288 : 0);
    m_octree->SetMaskIndexEntry(1, 1, c.block1 ? 16384 : 0);
    EXPECT_EQ(m_roi->GetMissingBlockCount(glm::ivec3(2, 3, 4), glm::ivec3(5, 6, 7), c.frames),
              c.expected)
        << c.root0 << c.block0 << c.root1 << c.block1;
  }
  for (int frame = 0; frame < 2; ++frame)
    for (int node = 0; node < 9; ++node) m_octree->SetMaskIndexEntry(frame, node, 0);
}

TEST_F(MaskBlocksTest, AWholeVolumeImportsWithItsCoarserLevel) {
  OpenProject("full", 1, 32);
  Import(DataProvider(std::make_shared<IdVolume>(glm::ivec3(64))), glm::ivec3(0), glm::ivec3(64));
  EXPECT_EQ(m_roi->GetMissingBlockCount(glm::ivec3(0), glm::ivec3(64), {0}), 0u);
  EXPECT_EQ(RunReader("import " + m_vlk.string() + " 32 32 32 full"), "ok\n");
}

// Two levels above the imported blocks: each is the decimation of the one
// below, so level 1 holds every other voxel of its octant and the root every
// fourth voxel of the volume.
TEST_F(MaskBlocksTest, EveryCoarserLevelDecimatesTheOneBelow) {
  OpenProject("levels", 2, 16);
  Import(DataProvider(std::make_shared<IdVolume>(glm::ivec3(64))), glm::ivec3(0), glm::ivec3(64));
  EXPECT_EQ(m_roi->GetMissingBlockCount(glm::ivec3(0), glm::ivec3(64), {0}), 0u);
  for (int node = 0; node <= 8; ++node) {
    const int step = node == 0 ? 4 : 2;
    const int l = node - 1;
    const glm::ivec3 origin =
        node == 0 ? glm::ivec3(0) : 32 * glm::ivec3(l & 1, (l >> 1) & 1, l >> 2);
    const std::vector<uint16_t> block = VoxelsAt(m_vlk, Entry(node) + 20, 16 * 16 * 16);
    int wrong = 0;
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const glm::ivec3 v = origin + step * glm::ivec3(x, y, z);
          if (block[static_cast<size_t>((z * 16 + y) * 16 + x)] != IdAt(v.x, v.y, v.z)) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "block " << node;
  }
}

// Mask textures already on the GPU show the imported ids once the import
// completes, without reopening the project: the finest blocks hold the
// source, the root its decimated copy.
TEST_F(MaskBlocksTest, AnImportRefreshesTheMaskTexturesOnTheGpu) {
  OpenProject("refresh", 1, 32);
  for (int node : {0, 1, 2}) m_octree->AppendMaskBlock(0, node);
  DrainAppends(*m_roi);
  m_octree->LoadMaskBlocks({0, 1, 2});
  const auto read = [&](int node) {
    const VolumeTexture texture = m_octree->GetMaskOctreeVoxelGrid(node);
    const glm::ivec3 s = texture.GetSize();
    std::vector<uint16_t> voxels(static_cast<size_t>(s.x) * s.y * s.z);
    glGetTextureImage(texture.GetName(), 0, GL_RED, GL_UNSIGNED_SHORT,
                      static_cast<GLsizei>(voxels.size() * 2), voxels.data());
    return voxels;
  };
  for (int node : {0, 1, 2}) {
    const std::vector<uint16_t> before = read(node);
    ASSERT_EQ(before.size(), 32u * 32u * 32u) << node;
    EXPECT_EQ(std::count(before.begin(), before.end(), 0), 32 * 32 * 32) << node;
  }
  Import(DataProvider(std::make_shared<IdVolume>(glm::ivec3(64))), glm::ivec3(0), glm::ivec3(64));
  // Block 1 is the octant at the origin, block 2 the next one along x.
  for (int node : {1, 2}) {
    const std::vector<uint16_t> after = read(node);
    const int x0 = node == 2 ? 32 : 0;
    int wrong = 0;
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          wrong += after[static_cast<size_t>((z * 32 + y) * 32 + x)] != IdAt(x0 + x, y, z) ? 1 : 0;
    EXPECT_EQ(wrong, 0) << node;
  }
  const std::vector<uint16_t> root = read(0);
  EXPECT_EQ(std::count(root.begin(), root.end(), 0), 0);
  EXPECT_EQ(root, VoxelsAt(m_vlk, Entry(0) + 20, 32 * 32 * 32));
}

// Importing only block 1: its parent, the root, holds the decimated child
// in octant 0 and zeros where the other children have no record.
TEST_F(MaskBlocksTest, AParentOfOneRecordedChildHoldsOnlyItsOctant) {
  OpenProject("single", 1, 32);
  EXPECT_EQ(m_roi->GetMissingBlockCount(glm::ivec3(0), glm::ivec3(32), {0}), 2u);
  Import(DataProvider(std::make_shared<IdVolume>(glm::ivec3(32))), glm::ivec3(0), glm::ivec3(32));
  EXPECT_EQ(m_roi->GetMissingBlockCount(glm::ivec3(0), glm::ivec3(32), {0}), 0u);
  EXPECT_EQ(RunReader("import " + m_vlk.string() + " 32 32 32 single"), "ok\n");
}

// A region starting inside block 1 writes only its voxels there: the
// sentinel saved before stays around it.
TEST_F(MaskBlocksTest, ARegionStartingMidBlockKeepsTheRestOfTheBlock) {
  OpenProject("mid", 1, 32);
  m_octree->AppendMaskBlock(0, 1);
  DrainAppends(*m_roi);
  Raster sentinel = Raster::ConstructEmpty(Raster::R16, glm::ivec3(32));
  std::memset(sentinel.GetData(), 0xFF, sentinel.GetDataSize());
  m_roi->SaveMaskBlock(sentinel, 1, false);
  const glm::ivec3 offset(8, 4, 0);
  const glm::ivec3 size(56, 60, 64);
  Import(DataProvider(std::make_shared<IdVolume>(size)), offset, size);
  const std::vector<uint16_t> block = VoxelsAt(m_vlk, Entry(1) + 20, 32 * 32 * 32);
  int wrong = 0;
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint16_t got = block[static_cast<size_t>((z * 32 + y) * 32 + x)];
        const bool inside = x >= offset.x && y >= offset.y;
        const uint16_t want = inside ? IdAt(x - offset.x, y - offset.y, z) : 0xFFFF;
        if (got != want) ++wrong;
      }
  EXPECT_EQ(wrong, 0);
}

// Regions cut in z, in y, or on every side: each finest block holds the
// source's ids inside the region and the sentinel saved before outside it.
struct ImportRegionCase {
  glm::ivec3 offset;
  glm::ivec3 size;
};

class MaskImportRegionTest : public MaskBlocksTest,
                             public testing::WithParamInterface<ImportRegionCase> {};

TEST_P(MaskImportRegionTest, EveryBlockHoldsTheRegionAndKeepsTheRest) {
  const ImportRegionCase& c = GetParam();
  OpenProject("region", 1, 32);
  Raster sentinel = Raster::ConstructEmpty(Raster::R16, glm::ivec3(32));
  std::memset(sentinel.GetData(), 0xFF, sentinel.GetDataSize());
  for (int node = 1; node <= 8; ++node) m_octree->AppendMaskBlock(0, node);
  DrainAppends(*m_roi);
  for (int node = 1; node <= 8; ++node) m_roi->SaveMaskBlock(sentinel, node, false);
  Import(DataProvider(std::make_shared<IdVolume>(c.size)), c.offset, c.size);
  for (int node = 1; node <= 8; ++node) {
    const int wrong = WrongVoxelsOfFinestBlock(node, [&](const glm::ivec3& at) {
      const glm::ivec3 v = at - c.offset;
      const bool inside = glm::all(glm::greaterThanEqual(v, glm::ivec3(0))) &&
                          glm::all(glm::lessThan(v, c.size));
      return inside ? IdAt(v.x, v.y, v.z) : uint16_t{0xFFFF};
    });
    EXPECT_EQ(wrong, 0) << "block " << node;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MaskImportRegionTest,
                         testing::Values(ImportRegionCase{{0, 0, 8}, {64, 64, 56}},
                                         ImportRegionCase{{0, 4, 0}, {64, 60, 64}},
                                         ImportRegionCase{{0, 0, 0}, {64, 64, 40}},
                                         ImportRegionCase{{8, 4, 5}, {50, 40, 30}}));

// The whole mask file an import leaves, as 64-bit FNV-1a of its bytes, for
// a whole volume two levels high, for a region cut on every side over
// records that already held a sentinel (with the index they had after
// them) and for rows of many blocks. The digests were taken from the
// import that wrote every record and every copied row on its own; any
// change to the records, the order they are placed in or the table after
// them changes them.
struct ImportBytesCase {
  const char* name;
  int height;
  int block;
  glm::ivec3 offset;
  glm::ivec3 size;
  bool sentinel;
  uint64_t digest;
};

void PrintTo(const ImportBytesCase& c, std::ostream* out) { *out << c.name; }

class MaskImportBytesTest : public MaskBlocksTest,
                            public testing::WithParamInterface<ImportBytesCase> {};

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

TEST_P(MaskImportBytesTest, TheMaskFileHoldsTheSameBytes) {
  const ImportBytesCase& c = GetParam();
  OpenProject(c.name, c.height, c.block);
  if (c.sentinel) {
    Raster sentinel = Raster::ConstructEmpty(Raster::R16, glm::ivec3(c.block));
    std::memset(sentinel.GetData(), 0xA5, sentinel.GetDataSize());
    for (int node : {3, 1}) m_octree->AppendMaskBlock(0, node);
    DrainAppends(*m_roi);
    for (int node : {3, 1}) m_roi->SaveMaskBlock(sentinel, node, false);
  }
  Import(DataProvider(std::make_shared<IdVolume>(c.size)), c.offset, c.size);
  m_roi->OnDestroy();
  const std::string bytes = FileBytes(m_vlk);
  EXPECT_EQ(Fnv1a(bytes), c.digest) << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaskImportBytesTest,
    testing::Values(
        ImportBytesCase{"whole", 2, 16, {0, 0, 0}, {64, 64, 64}, false, 14506601821197348703ull},
        ImportBytesCase{"cut", 1, 32, {8, 4, 5}, {50, 40, 30}, true, 4247691520511900683ull},
        // Rows of fourteen whole blocks between two cut ones: whole blocks
        // side by side are copied together, at most eight at a time.
        ImportBytesCase{"wide", 4, 8, {4, 8, 0}, {120, 16, 16}, false, 3527164032844239592ull}),
    [](const testing::TestParamInfo<ImportBytesCase>& info) {
      return std::string(info.param.name);
    });

// A source whose slice 21 cannot be read: the import names the slice and
// says it is incomplete, every other slice reaches its blocks, and the
// unread slice's voxels keep what the blocks held (zero in new records).
class IdVolumeWithBadSlice : public IdVolume {
 public:
  using IdVolume::IdVolume;
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    return offset.z == 21 ? Raster() : IdVolume::ReadBlock(offset, size, frame);
  }
};

TEST_F(MaskBlocksTest, AnUnreadableSliceIsNamedAndTheRestIsImported) {
  OpenProject("badslice", 1, 32);
  VelmoraTest::RecordingSink log;
  Import(DataProvider(std::make_shared<IdVolumeWithBadSlice>(glm::ivec3(64))), glm::ivec3(0),
         glm::ivec3(64));
  EXPECT_TRUE(log.Contains("slice 21 of the source could not be read")) << log.Text();
  EXPECT_TRUE(log.Contains("is incomplete")) << log.Text();
  for (int node = 1; node <= 8; ++node) {
    const int wrong = WrongVoxelsOfFinestBlock(node, [](const glm::ivec3& v) {
      return v.z == 21 ? uint16_t{0} : IdAt(v.x, v.y, v.z);
    });
    EXPECT_EQ(wrong, 0) << "block " << node;
  }
}

// Sources and regions the import refuses: nothing reaches the file.
TEST_F(MaskBlocksTest, RefusedImportsWriteNothing) {
  OpenProject("refused", 1, 32);
  const std::string before = FileBytes(m_vlk);
  struct Case {
    const char* name;
    ProjectIO::DataType type;
    glm::ivec3 source;
    glm::ivec3 offset;
    glm::ivec3 size;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"8-bit source", ProjectIO::UINT8, glm::ivec3(64), glm::ivec3(0), glm::ivec3(64),
       "not a single-channel 16-bit"},
      {"outside the volume", ProjectIO::UINT16, glm::ivec3(16), glm::ivec3(64, 0, 0),
       glm::ivec3(16), "covers no voxel"},
      {"size 0", ProjectIO::UINT16, glm::ivec3(0, 64, 64), glm::ivec3(0), glm::ivec3(0, 64, 64),
       "covers no voxel"},
      {"negative start", ProjectIO::UINT16, glm::ivec3(16), glm::ivec3(-4, 0, 0), glm::ivec3(16),
       "outside the volume"},
      {"region larger than the source", ProjectIO::UINT16, glm::ivec3(32), glm::ivec3(0),
       glm::ivec3(64),
       "the source is (32, 32, 32) voxels but the region is (64, 64, 64); nothing was imported"},
      {"region smaller than the source", ProjectIO::UINT16, glm::ivec3(64), glm::ivec3(0),
       glm::ivec3(64, 64, 32),
       "the source is (64, 64, 64) voxels but the region is (64, 64, 32); nothing was imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::RecordingSink log;
    Import(DataProvider(std::make_shared<IdVolume>(c.source, c.type)), c.offset, c.size);
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    const std::vector<std::string> calls = log.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& line) {
                              return line.find("Import ROI Mask") != std::string::npos;
                            }),
              1)
        << log.Text();
    EXPECT_EQ(FileBytes(m_vlk), before);
    EXPECT_EQ(m_roi->GetMissingBlockCount(glm::ivec3(0), glm::ivec3(64), {0}), 9u);
  }
}

// A mask file that cannot be written: the append is reported, a save of the
// block is refused, and no file appears in its place.
TEST_F(MaskBlocksTest, AnUnwritableMaskFileReportsEveryLostWrite) {
  for (const bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "vanished" : "read-only");
    OpenProject(vanish ? "vanished" : "readonly", 1, 16);
    const std::string before = FileBytes(m_vlk);
    const uint64_t offset = static_cast<uint64_t>(m_octree->GetMaskIndexCopy().GetDataEnd());
    if (vanish) {
      fs::remove(m_vlk);
    } else {
      ::chmod(m_vlk.c_str(), 0444);
    }
    VelmoraTest::RecordingSink log;
    m_roi->AppendMaskBlock(0, 2, offset, 8192);
    DrainAppends(*m_roi);
    EXPECT_TRUE(log.Contains("Failed to append to mask file")) << log.Text();
    m_octree->SetMaskIndexEntry(0, 2, offset);
    m_roi->SaveMaskBlock(Pattern(glm::ivec3(16), 3), 2, false);
    EXPECT_TRUE(log.Contains("Failed saving mask block 2")) << log.Text();
    EXPECT_FALSE(log.Contains("Mask raster 2 saved.")) << log.Text();
    if (vanish) {
      EXPECT_FALSE(fs::exists(m_vlk));
    } else {
      EXPECT_EQ(FileBytes(m_vlk), before);
      ::chmod(m_vlk.c_str(), 0644);
    }
    m_octree->SetMaskIndexEntry(0, 2, 0);
    m_core->SetProject(nullptr);
  }
}

// A save that fails keeps the block among those to save; OnDestroy saves
// every changed block and ends the mask work.
TEST_F(MaskBlocksTest, OnDestroySavesEveryChangedBlock) {
  OpenProject("destroy", 1, 16);
  for (int node : {2, 6}) m_octree->AppendMaskBlock(0, node);
  DrainAppends(*m_roi);
  m_octree->LoadMaskBlocks({2, 6});
  for (int node : {2, 6}) {
    VolumeTexture texture = m_octree->GetMaskOctreeVoxelGrid(node);
    texture.Upload(Pattern(glm::ivec3(16), static_cast<uint16_t>(node)));
    m_octree->AddMaskBlockToSave(node);
  }
  ::chmod(m_vlk.c_str(), 0444);
  m_roi->SaveMaskBlock(m_octree->GetNextMaskBlockToSave(), true);
  ROIManagerTestPeer::WaitForTasks(*m_roi);
  EXPECT_TRUE(m_octree->HasMaskBlocksToSave());  // the failed block is back
  ::chmod(m_vlk.c_str(), 0644);
  m_roi->OnDestroy();
  EXPECT_FALSE(m_octree->HasMaskBlocksToSave());
  for (int node : {2, 6}) {
    const Raster pattern = Pattern(glm::ivec3(16), static_cast<uint16_t>(node));
    const std::vector<uint16_t> saved = VoxelsAt(m_vlk, Entry(node) + 20, 4096);
    EXPECT_EQ(std::memcmp(saved.data(), pattern.GetData(), 8192), 0) << node;
  }
  // The file still ends with an index that names both records.
  const std::string out = RunReader("record " + m_vlk.string() + " " + std::to_string(Entry(6)));
  EXPECT_NE(out.find("entry=" + std::to_string(Entry(6))), std::string::npos) << out;
}

// Closing the project while an import runs: the manager's destruction
// waits for it, and the file it leaves holds the whole import.
TEST_F(MaskBlocksTest, ClosingTheProjectWaitsForARunningImport) {
  OpenProject("closing", 1, 32);
  DataProvider source(std::make_shared<IdVolume>(glm::ivec3(64)));
  m_roi->ImportMaskVolume(source, glm::ivec3(0), glm::ivec3(64));
  m_roi.reset();
  m_core->SetProject(nullptr);
  EXPECT_EQ(RunReader("import " + m_vlk.string() + " 32 32 32 full"), "ok\n");
}

}  // namespace

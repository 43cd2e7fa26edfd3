// The node table and the block cache shared by the foreign layouts: slot
// states, queued loads, eviction order, the RAM budget, mask blocks from a
// hand-built mask octree file and the listing of its ids.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/ProjectImplForeign.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "FuzzBodies.h"
#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using StorageTest::SameBytes;
using StorageTest::WaitFor;
using VelmoraTest::TempDir;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// ---- Node table ----

struct TableCase {
  int K;
  int height;
  int nodes;
  std::vector<std::pair<int, glm::ivec4>> expected;
};

class NodeTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(NodeTable, PlacesEveryPathAtItsLevel) {
  const TableCase& c = GetParam();
  ASSERT_EQ(ProjectIO::NodeCount(c.K, c.height), c.nodes);
  std::map<int, glm::ivec4> table;
  ProjectIO::FillTable(c.K, table, 0, 0, glm::ivec3(0), c.nodes);
  ASSERT_EQ(static_cast<int>(table.size()), c.nodes);
  EXPECT_EQ(table.begin()->first, 0);
  EXPECT_EQ(table.rbegin()->first, c.nodes - 1);
  for (const auto& [path, node] : c.expected) {
    EXPECT_EQ(table.at(path), node) << "path " << path;
  }
  // Every node agrees with the breadth-first numbering of project storage.
  for (const auto& [path, node] : table) {
    int level = 0;
    glm::ivec3 cell;
    ASSERT_TRUE(ProjectIO::CellFromNode(c.K, path, level, cell));
    EXPECT_EQ(glm::ivec4(cell, level), node) << "path " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pyramids, NodeTable,
    ::testing::Values(TableCase{8, 2, 73,
                                {{0, {0, 0, 0, 0}},
                                 {1, {0, 0, 0, 1}},
                                 {8, {1, 1, 1, 1}},
                                 {9, {0, 0, 0, 2}},
                                 {16, {1, 1, 1, 2}},
                                 {72, {3, 3, 3, 2}}}},
                      TableCase{4, 1, 5,
                                {{0, {0, 0, 0, 0}},
                                 {1, {0, 0, 0, 1}},
                                 {2, {1, 0, 0, 1}},
                                 {3, {0, 1, 0, 1}},
                                 {4, {1, 1, 0, 1}}}},
                      TableCase{8, 0, 1, {{0, {0, 0, 0, 0}}}}));

// ---- A layout over an in-memory pyramid ----

// Voxel value of (x, y, z) at a level: distinct per level and position.
uint8_t VoxelAt(int level, int x, int y, int z) {
  return static_cast<uint8_t>(level * 61 + x * 7 + y * 13 + z * 29);
}

// A pyramid of 8-bit levels computed on demand. Reads can be held at a gate
// to see what the cache queues while the worker is busy; every read is
// counted per (level, offset).
class PyramidReader : public IReader {
 public:
  PyramidReader(glm::ivec3 size, int levels) : m_size(size), m_levels(levels) {}

  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                   int layer) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_gate.wait(lock, [this] { return m_open; });
      ++m_reads[{layer, offset.x, offset.y, offset.z}];
    }
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    uint8_t* data = raster.GetData();
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
          data[(static_cast<size_t>(z) * size.y + y) * size.x + x] =
              static_cast<uint8_t>(VoxelAt(layer, offset.x + x, offset.y + y, offset.z + z) + frame);
    return raster;
  }
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    return ReadBlock(offset, size, frame, 0);
  }
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return true; }
  int GetResolutionLayersCount() const override { return m_levels; }

  void SetOpen(bool open) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = open;
    }
    m_gate.notify_all();
  }
  int Reads(int layer, glm::ivec3 offset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads[{layer, offset.x, offset.y, offset.z}];
  }
  int TotalReads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& [key, count] : m_reads) n += count;
    return n;
  }

 private:
  glm::ivec3 m_size;
  int m_levels;
  std::mutex m_mutex;
  std::condition_variable m_gate;
  bool m_open = true;
  std::map<std::tuple<int, int, int, int>, int> m_reads;
};

class MemoryLayout : public ProjectIO::ProjectImplForeign {
 public:
  MemoryLayout(std::shared_ptr<PyramidReader> reader, fs::path folder)
      : ProjectImplForeign("OME-Zarr"), m_reader(std::move(reader)), m_folder(std::move(folder)) {
    m_projectName = "memory";
  }
  ~MemoryLayout() override { ShutDownCache(); }

  bool Open(int K, glm::ivec3 block, int height) {
    return SetLayout(m_reader, K, block, height, 1);
  }

  void CreateIndex() override {}
  ProjectIO::ProjectStatus GetStatus() override { return ProjectIO::PS_VALID; }
  int GetFrameCount() override { return 1; }
  ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
  ProjectIO::DataType GetDataType() override { return ProjectIO::UINT8; }
  boost::filesystem::path GetPathToVlgFile() override { return {}; }
  glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }

 protected:
  boost::filesystem::path GetMaskFolder() override { return m_folder.string(); }

 private:
  std::shared_ptr<PyramidReader> m_reader;
  fs::path m_folder;
};

class ForeignCache : public ::testing::Test {
 protected:
  void SetUp() override {
    reader = std::make_shared<PyramidReader>(glm::ivec3(16), 2);
    layout = std::make_shared<MemoryLayout>(reader, tmp.Path());
    layout->SetPointer(layout);
    ASSERT_TRUE(layout->Open(8, glm::ivec3(8), 1));
    layout->InitMemoryReservation();
  }
  void TearDown() override {
    reader->SetOpen(true);
    layout.reset();
  }

  // The block of path at the layout's geometry, read straight from the reader.
  Raster Expected(int path) {
    const glm::ivec4 node = layout->GetNodeOfPath(path);
    const int level = 1 - node.w;
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8));
    uint8_t* data = raster.GetData();
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          data[(z * 8 + y) * 8 + x] = VoxelAt(level, node.x * 8 + x, node.y * 8 + y, node.z * 8 + z);
    return raster;
  }

  Raster Load(int path) {
    Raster raster;
    WaitFor([&] {
      raster = layout->GetBlock(0, path, true);
      return raster.Valid();
    });
    return raster;
  }

  TempDir tmp;
  std::shared_ptr<PyramidReader> reader;
  std::shared_ptr<MemoryLayout> layout;
};

TEST_F(ForeignCache, LoadsEachPathFromItsResolutionLevel) {
  // The root comes from level 1 (the half-size level), a leaf from level 0.
  for (int path : {0, 1, 8}) {
    const Raster block = Load(path);
    EXPECT_TRUE(SameBytes(block, Expected(path))) << "path " << path;
  }
  EXPECT_EQ(reader->Reads(1, glm::ivec3(0)), 1);
  EXPECT_EQ(reader->Reads(0, glm::ivec3(8, 8, 8)), 1);
  // A hit is served from the cache.
  EXPECT_TRUE(layout->GetBlock(0, 8, false).Valid());
  EXPECT_EQ(reader->TotalReads(), 3);
}

TEST_F(ForeignCache, QueuesOneLoadPerSlotAndNoneWithoutRequest) {
  reader->SetOpen(false);
  EXPECT_FALSE(layout->GetBlock(0, 1, true).Valid());  // the worker now waits in this read
  EXPECT_FALSE(layout->GetBlock(0, 2, true).Valid());
  EXPECT_FALSE(layout->GetBlock(0, 2, true).Valid());  // pending: nothing more is queued
  EXPECT_FALSE(layout->GetBlock(0, 3, false).Valid());  // only looks
  reader->SetOpen(true);
  layout->Wait();
  EXPECT_EQ(reader->Reads(0, glm::ivec3(8, 0, 0)), 1);
  EXPECT_EQ(reader->Reads(0, glm::ivec3(0, 0, 0)), 1);
  EXPECT_EQ(reader->Reads(0, glm::ivec3(0, 8, 0)), 0);
  EXPECT_EQ(reader->TotalReads(), 2);
  EXPECT_TRUE(layout->GetBlock(0, 2, false).Valid());
  EXPECT_FALSE(layout->GetBlock(0, 3, false).Valid());
}

TEST_F(ForeignCache, RefusedLoadLeavesTheSlotAbsent) {
  EXPECT_FALSE(layout->GetBlock(0, 4, true, [] { return false; }).Valid());
  layout->Wait();
  EXPECT_EQ(reader->TotalReads(), 0);
  EXPECT_FALSE(layout->GetBlock(0, 4, false).Valid());
  // Absent, not pending: a later request loads it.
  EXPECT_TRUE(SameBytes(Load(4), Expected(4)));
}

TEST_F(ForeignCache, DroppedLoadsLeaveTheirSlotsAbsent) {
  reader->SetOpen(false);
  layout->GetBlock(0, 1, true);
  layout->GetBlock(0, 2, true);
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader->SetOpen(true);
  });
  layout->Terminate();  // drops the load of path 2, lets the running one finish
  opener.join();
  // A synchronous read of a slot left pending would not be kept; an absent
  // slot takes the block.
  MemoryReservation reservation = layout->GetReserver().MakeAReservation(1024);
  EXPECT_TRUE(layout->GetBlockSynchronous(0, 2, std::move(reservation), true).Valid());
  EXPECT_TRUE(layout->GetBlock(0, 2, false).Valid());
}

TEST_F(ForeignCache, EvictsInLoadOrder) {
  for (int path : {1, 2, 3}) Load(path);
  // Reading A last does not renew it.
  EXPECT_TRUE(layout->GetBlock(0, 1, false).Valid());
  ASSERT_TRUE(layout->FreeBlock());
  EXPECT_FALSE(layout->GetBlock(0, 1, false).Valid());
  EXPECT_TRUE(layout->GetBlock(0, 2, false).Valid());
  ASSERT_TRUE(layout->FreeBlock());
  EXPECT_FALSE(layout->GetBlock(0, 2, false).Valid());
  EXPECT_TRUE(layout->GetBlock(0, 3, false).Valid());
  ASSERT_TRUE(layout->FreeBlock());
  EXPECT_FALSE(layout->FreeBlock());
}

TEST_F(ForeignCache, SynchronousReadKeepsTheBlockOnlyWhenAsked) {
  const uint64_t bytes = 2 * 512;
  Raster kept = layout->GetBlockSynchronous(
      0, 5, layout->GetReserver().MakeAReservation(bytes), true);
  EXPECT_TRUE(SameBytes(kept, Expected(5)));
  EXPECT_TRUE(layout->GetBlock(0, 5, false).Valid());
  Raster passed = layout->GetBlockSynchronous(
      0, 6, layout->GetReserver().MakeAReservation(bytes), false);
  EXPECT_TRUE(SameBytes(passed, Expected(6)));
  EXPECT_FALSE(layout->GetBlock(0, 6, false).Valid());
  // Paths outside the pyramid have no block.
  EXPECT_FALSE(layout->GetBlock(0, 9, true).Valid());
  EXPECT_FALSE(layout->GetBlock(1, 0, true).Valid());
}

// ---- RAM budget ----

struct BudgetCase {
  uint64_t minimum;
  uint64_t maximum;
  uint64_t expected;
};

class CacheBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(CacheBudget, FollowsFreeMemoryWithinTheBounds) {
  TempDir tmp;
  auto layout = std::make_shared<MemoryLayout>(std::make_shared<PyramidReader>(glm::ivec3(16), 2),
                                               tmp.Path());
  layout->SetPointer(layout);
  MemoryStatus status;
  status.availablePhysical = 8 * kGiB;
  layout->SetMemoryStatusSource([status] { return status; });
  ASSERT_TRUE(layout->Open(8, glm::ivec3(8), 1));
  layout->InitMemoryReservation();
  // 2 GiB held by the budget (bookkeeping only; nothing is allocated).
  MemoryReservation held = layout->GetReserver().MakeAReservation(static_cast<size_t>(2 * kGiB));
  ASSERT_EQ(layout->GetReserver().GetUsed(), 2 * kGiB);
  layout->SetMinCacheSize(GetParam().minimum);
  layout->SetMaxCacheSize(GetParam().maximum);
  EXPECT_EQ(layout->GetCacheSize(), GetParam().expected);
  EXPECT_EQ(layout->GetMaxCacheSize(), GetParam().maximum);
}

INSTANTIATE_TEST_SUITE_P(Bounds, CacheBudget,
                         ::testing::Values(BudgetCase{0, uint64_t{1} << 40, 8 * kGiB},
                                           BudgetCase{0, 4 * kGiB, 4 * kGiB},
                                           // The minimum wins over the maximum.
                                           BudgetCase{6 * kGiB, 4 * kGiB, 6 * kGiB}));

// ---- Mask blocks ----

constexpr uint64_t kMaskBytes = 8 * 8 * 8 * 2;
constexpr uint64_t kRootOffset = 0x1000;

// The root mask block: the values 0, 7, 3, 7 repeated.
Raster RootMask() {
  Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
  auto* ids = reinterpret_cast<uint16_t*>(raster.GetData());
  const uint16_t pattern[4] = {0, 7, 3, 7};
  for (int i = 0; i < 512; ++i) ids[i] = pattern[i % 4];
  return raster;
}

enum class Trailer { Good, BadTag, Truncated };

// A mask octree file written by hand: two int32 at the start, the root's
// mask record at 0x1000, then the index table ending in "INDX".
void WriteMaskFile(const fs::path& path, Trailer trailer) {
  {
    SB::FileHandle file = SB::FileSystem::OpenFile(path.string(), SB::IFile::FILE_WRITE_UPDATE,
                                                   SB::Location::WorkingDir);
    ASSERT_TRUE(file.Valid());
    const int32_t head[2] = {1, 2};
    ASSERT_TRUE(file.Write(reinterpret_cast<const char*>(head), sizeof(head)));
    std::vector<char> pad(kRootOffset - sizeof(head), 0);
    ASSERT_TRUE(file.Write(pad.data(), pad.size()));
    ASSERT_EQ(file.Tell(), kRootOffset);
    ASSERT_TRUE(BlockRecord::Write(file, {static_cast<int32_t>(kMaskBytes), 0, 0, 2},
                                   RootMask().GetData()));
    Index index;
    ASSERT_TRUE(index.CreateTable(8, 1, 1));
    index.Offsets()[0] = kRootOffset;
    index.SetDataEnd(file.Tell());
    SBSerialisation::Write(file, index);
  }
  if (trailer == Trailer::BadTag) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, -4, SEEK_END);
    std::fputs("XXXX", f);
    std::fclose(f);
  } else if (trailer == Trailer::Truncated) {
    // Cut inside the root record's body.
    fs::resize_file(path, kRootOffset + 100);
  }
}

TEST_F(ForeignCache, MaskOffsetBitZeroIsAFlag) {
  WriteMaskFile(tmp / "memory.vlk", Trailer::Good);
  layout->SetPathToVlkFile("default");
  ASSERT_EQ(layout->GetPathToVlkFile().string(), (tmp / "memory.vlk").string());

  // Offset 1: no stored mask block, only the image is loaded.
  EXPECT_FALSE(layout->GetBlockWithMask(0, 1, 1, true, [] { return true; }).Valid());
  layout->Wait();
  EXPECT_TRUE(SameBytes(layout->GetBlock(0, 1, false), Expected(1)));
  EXPECT_FALSE(layout->GetMaskBlockRaster(0, 1).Valid());
  EXPECT_EQ(reader->TotalReads(), 1);

  // Offset 0x1001: the record at 0x1000, loaded with the image.
  EXPECT_FALSE(layout->GetBlockWithMask(0, 0, kRootOffset + 1, true, [] { return true; }).Valid());
  layout->Wait();
  EXPECT_TRUE(SameBytes(layout->GetBlockWithMask(0, 0, kRootOffset + 1, false, [] { return true; }),
                        Expected(0)));
  EXPECT_TRUE(SameBytes(layout->GetMaskBlockRaster(0, 0), RootMask()));

  EXPECT_EQ(layout->GetAllMaskIDs(""), (std::vector<uint16_t>{3, 7}));

  // Synchronous mask reads: offsets 0 and 1 give an all-zero block.
  for (uint64_t offset : {uint64_t{0}, uint64_t{1}}) {
    Raster zero = layout->GetMaskBlockSynchronous(
        3, offset, layout->GetReserver().MakeAReservation(2 * kMaskBytes), false);
    ASSERT_TRUE(zero.Valid());
    EXPECT_TRUE(SameBytes(zero, Raster::ConstructEmpty(Raster::R16, glm::ivec3(8))));
  }
  layout->DeleteAllMaskBlocks();
  EXPECT_FALSE(layout->GetMaskBlockRaster(0, 0).Valid());
}

TEST_F(ForeignCache, ListsNoIdsWithoutAGoodTrailer) {
  WriteMaskFile(tmp / "memory.vlk", Trailer::BadTag);
  EXPECT_TRUE(layout->GetAllMaskIDs("").empty());
  WriteMaskFile(tmp / "memory_other.vlk", Trailer::Truncated);
  EXPECT_TRUE(layout->GetAllMaskIDs("_other").empty());
  EXPECT_TRUE(layout->GetAllMaskIDs("/../x").empty());
  EXPECT_TRUE(layout->GetAllMaskIDs("_absent").empty());
}

TEST_F(ForeignCache, DamagedMaskRecordGivesAZeroBlockNeverUnreadBytes) {
  WriteMaskFile(tmp / "memory.vlk", Trailer::Truncated);
  layout->SetPathToVlkFile("default");
  layout->GetBlockWithMask(0, 0, kRootOffset, true, [] { return true; });
  layout->Wait();
  const Raster mask = layout->GetMaskBlockRaster(0, 0);
  ASSERT_TRUE(mask.Valid());
  EXPECT_TRUE(SameBytes(mask, Raster::ConstructEmpty(Raster::R16, glm::ivec3(8))));
  // The synchronous read reports the failure with an empty raster.
  layout->DeleteAllMaskBlocks();
  EXPECT_FALSE(layout
                   ->GetMaskBlockSynchronous(
                       0, kRootOffset, layout->GetReserver().MakeAReservation(2 * kMaskBytes), false)
                   .Valid());
  // An offset past the end of the file is no record either.
  layout->RequestMaskBlock(0, 2, 0x100000, true, [] { return true; });
  layout->Wait();
  EXPECT_TRUE(SameBytes(layout->GetMaskBlockRaster(0, 2),
                        Raster::ConstructEmpty(Raster::R16, glm::ivec3(8))));
}


// ---- Fuzz bodies over outside data ----

std::vector<uint8_t> SeedBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ForeignFuzzBodies, MaskIndexListsTheIdsOfAGoodFileOnly) {
  TempDir dir;
  const std::pair<Trailer, int> cases[] = {{Trailer::Good, 2}, {Trailer::BadTag, 0}, {Trailer::Truncated, 0}};
  for (const auto& [trailer, ids] : cases) {
    const fs::path file = dir.Path() / ("case" + std::to_string(static_cast<int>(trailer)) + ".vlk");
    WriteMaskFile(file, trailer);
    std::vector<uint8_t> bytes = SeedBytes(file);
    EXPECT_EQ(VelmoraFuzz::MaskIndexOneInput(bytes.data(), bytes.size()), ids);
    // Every prefix of the file is refused, never read past its end.
    for (size_t cut : {size_t{0}, size_t{11}, bytes.size() / 2, bytes.size() - 1}) {
      EXPECT_EQ(VelmoraFuzz::MaskIndexOneInput(bytes.data(), cut), 0) << cut;
    }
  }
}

TEST(ForeignFuzzBodies, SeedsAndRegressionsReplay) {
  const std::pair<const char*, int (*)(const uint8_t*, size_t)> folders[] = {
      {"fuzz/seeds/mouselight-json", VelmoraFuzz::MouseLightJsonOneInput},
      {"fuzz/regressions/mouselight-json", VelmoraFuzz::MouseLightJsonOneInput},
      {"fuzz/seeds/mask-index", VelmoraFuzz::MaskIndexOneInput},
      {"fuzz/regressions/mask-index", VelmoraFuzz::MaskIndexOneInput}};
  int replayed = 0;
  int accepted = 0;
  for (const auto& [folder, body] : folders) {
    const fs::path root = VelmoraTest::SourceDir() / folder;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::vector<uint8_t> bytes = SeedBytes(entry.path());
      accepted += body(bytes.data(), bytes.size()) > 0 ? 1 : 0;
      ++replayed;
    }
  }
  // Three project files and one mask file, of which the good ones are read.
  EXPECT_GE(replayed, 4);
  EXPECT_GE(accepted, 3);
}

}  // namespace

// Mask octree files: the reader's index snapshot and point look-ups, and the
// project's mask block cache.

#include <cstring>

#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/Index.h"
#include <fcntl.h>

#include <cstdlib>

#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/VolumeFileFormat.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using StorageTest::SameBytes;

constexpr uint64_t kMaskBytes = 4 * 4 * 4 * 2;

class Masks : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    WriteClosed("masks",
                StorageTest::SmallLayout(8, 1, 1, ProjectIO::UINT8, ProjectIO::SingleChannel,
                                         glm::ivec3(4)),
                &bricks);
    project = ProjectIO::OpenProject(VlgOf("masks").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    vlk = project.GetPathToVlkFile().string();
    ASSERT_EQ(vlk, tmp / "masks" / "masks.vlk");
    WriteMaskFile();
  }

  // Mask ids of one block: a pattern per node.
  static Raster Ids(int node) {
    Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
    auto* ids = reinterpret_cast<uint16_t*>(raster.GetData());
    for (int i = 0; i < 64; ++i) ids[i] = static_cast<uint16_t>(node * 100 + i % 7);
    return raster;
  }

  // Records for nodes 0, 1 and 4. Entries: node 0 current, node 1 outdated
  // (offset + 1), node 2 "no record, outdated" (1), node 3 none, node 4
  // current.
  void WriteMaskFile() {
    SB::FileHandle file = SB::FileSystem::OpenFile(vlk.string(), SB::IFile::FILE_WRITE_UPDATE,
                                                   SB::Location::WorkingDir);
    ASSERT_TRUE(file.Valid());
    ProjectIO::FileHeader header;
    header.magic = ProjectIO::kMaskFileMagic;
    header.version = 2;
    header.blockSize = glm::ivec3(4);
    header.frames = 1;
    header.height = 1;
    header.channels = 1;
    header.dataType = ProjectIO::UINT16;
    ASSERT_TRUE(ProjectIO::WriteFileHeader(file, header));
    Index index;
    ASSERT_TRUE(index.CreateTable(8, 1, 1));
    for (int node : {0, 1, 4}) {
      offsets[node] = file.Tell();
      ASSERT_TRUE(BlockRecord::Write(file, {static_cast<int32_t>(kMaskBytes), 0, node, 2},
                                     Ids(node).GetData()));
    }
    index.Offsets()[0] = offsets[0];
    index.Offsets()[1] = offsets[1] + 1;
    index.Offsets()[2] = 1;
    index.Offsets()[4] = offsets[4];
    index.SetDataEnd(file.Tell());
    SBSerialisation::Write(file, index);
  }

  MemoryReservation MaskReservation() {
    return project.GetReserver().MakeAReservation(2 * kMaskBytes);
  }

  StorageTest::Bricks bricks;
  ProjectIO::Project project;
  fs::path vlk;
  uint64_t offsets[5] = {};
};

TEST_F(Masks, ReaderKnowsWhichNodesHaveBlocks) {
  MaskOctreeReader reader;
  reader.Init(project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 1);
  EXPECT_TRUE(reader.GetHasBlocks());
  const bool expected[9] = {true, true, false, false, true, false, false, false, false};
  for (int node = 0; node < 9; ++node) EXPECT_EQ(reader.DoesBlockExist(0, node), expected[node]);
  EXPECT_FALSE(reader.DoesBlockExist(1, 0));
  EXPECT_FALSE(reader.DoesBlockExist(0, 9));

  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 0, glm::vec3(7.5f)), 0);
  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 1, glm::vec3(1, 1, 1)), 1);
  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 1, glm::vec3(5, 1, 1)), 2);
  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 1, glm::vec3(5, 5, 1)), 4);
  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 1, glm::vec3(5, 5, 5)), 8);
  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 1, glm::vec3(8, 0, 0)), -1);
  EXPECT_EQ(reader.GetLevelIndexByPoint(0, 1, glm::vec3(-0.5f, 0, 0)), -1);
  EXPECT_EQ(reader.GetBlockOffset(0, 1, 4), glm::vec3(4, 4, 0));

  // Every descriptor the process holds on the mask file is read-only.
  const std::filesystem::path vlk = project.GetPathToVlkFile().string();
  int opened = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target != vlk) continue;
    ++opened;
    const std::string info = VelmoraTest::ReadFileBytes(
        std::filesystem::path("/proc/self/fdinfo") / entry.path().filename());
    const size_t at = info.find("flags:");
    ASSERT_NE(at, std::string::npos);
    const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << info;
  }
  EXPECT_GE(opened, 1);
  EXPECT_EQ(reader.GetBlockOffset(0, 1, 8), glm::vec3(4, 4, 4));
}

struct PointCase {
  glm::vec3 point;
  int levelAfter;
  int node;  // -1: no data
};

class MaskPoints : public Masks, public ::testing::WithParamInterface<PointCase> {};

TEST_P(MaskPoints, OutdatedBlocksAreRepresentedByTheirStoredAncestor) {
  MaskOctreeReader reader;
  reader.Init(project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 1);
  int level = 1;
  const MaskBlock block = reader.GetBlockByPoint(0, level, GetParam().point);
  EXPECT_EQ(level, GetParam().levelAfter);
  if (GetParam().node < 0) {
    EXPECT_FALSE(block.raster.Valid());
    return;
  }
  EXPECT_EQ(block.path, GetParam().node);
  EXPECT_EQ(block.timepoint, 0);
  EXPECT_TRUE(SameBytes(block.raster, Ids(GetParam().node)));
  EXPECT_EQ(block.offset, reader.GetBlockOffset(0, level, GetParam().node));
}

INSTANTIATE_TEST_SUITE_P(Points, MaskPoints,
                         ::testing::Values(PointCase{{1, 1, 1}, 0, 0},   // outdated node 1
                                           PointCase{{5, 1, 1}, 0, 0},   // entry 1 at node 2
                                           PointCase{{1, 5, 1}, 1, -1},  // nothing at node 3
                                           PointCase{{5, 5, 1}, 1, 4},   // stored node 4
                                           PointCase{{9, 1, 1}, 1, -1}));

TEST_F(Masks, ABrokenOrForeignFileGivesAReaderWithoutBlocks) {
  const std::string good = VelmoraTest::ReadFileBytes(vlk);
  {
    VelmoraTest::WriteFileBytes(vlk, good.substr(0, good.size() - 4));
    VelmoraTest::RecordingSink log;
    MaskOctreeReader reader;
    reader.Init(project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 1);
    EXPECT_TRUE(log.Contains("Vlk file is broken."));
    EXPECT_FALSE(reader.GetHasBlocks());
    int level = 1;
    EXPECT_FALSE(reader.GetBlockByPoint(0, level, glm::vec3(5, 5, 1)).raster.Valid());
  }
  {
    VelmoraTest::WriteFileBytes(vlk, good);
    VelmoraTest::RecordingSink log;
    MaskOctreeReader reader;  // a pyramid one level deeper than the file's
    reader.Init(project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 2);
    EXPECT_TRUE(log.Contains("does not match the project's pyramid"));
    EXPECT_FALSE(reader.GetHasBlocks());
  }
  {
    fs::remove(vlk);
    MaskOctreeReader reader;
    reader.Init(project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 1);
    EXPECT_FALSE(reader.GetHasBlocks());
  }
}

TEST_F(Masks, ADamagedRecordIsNotServed) {
  StorageTest::FlipByte(vlk, offsets[4] + 20 + kMaskBytes + 1);  // its end marker
  VelmoraTest::RecordingSink log;
  MaskOctreeReader reader;
  reader.Init(project, ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 1);
  int level = 1;
  EXPECT_FALSE(reader.GetBlockByPoint(0, level, glm::vec3(5, 5, 1)).raster.Valid());
  EXPECT_TRUE(log.Contains("Mask block 4 of frame 0 in " + vlk.string() + " is damaged"));
}

TEST_F(Masks, ProjectLoadsImageAndMaskTogether) {
  Raster image;
  ASSERT_TRUE(StorageTest::WaitFor([&] {
    image = project.GetBlockWithMask(0, 4, offsets[4] + 1, true, {});  // bit 0: outdated flag
    return image.Valid();
  }));
  EXPECT_TRUE(SameBytes(image, bricks[{0, 4}]));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockRaster(0, 4), Ids(4)));

  // Without a stored mask the block comes with an all-zero mask.
  const Raster zero = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
  ASSERT_TRUE(
      StorageTest::WaitFor([&] { return project.GetBlockWithMask(0, 5, 0, true, {}).Valid(); }));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockRaster(0, 5), zero));

  // A dropped mask comes back on its own while the image stays cached.
  project.DeleteMaskBlocks({4}, 0);
  EXPECT_FALSE(project.GetMaskBlockRaster(0, 4).Valid());
  EXPECT_TRUE(project.GetBlock(0, 4, false).Valid());
  EXPECT_FALSE(project.GetBlockWithMask(0, 4, offsets[4], true, {}).Valid());
  ASSERT_TRUE(StorageTest::WaitFor(
      [&] { return project.GetBlockWithMask(0, 4, offsets[4], true, {}).Valid(); }));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockRaster(0, 4), Ids(4)));

  // A record of another node is never served as this node's mask.
  VelmoraTest::RecordingSink log;
  ASSERT_TRUE(StorageTest::WaitFor(
      [&] { return project.GetBlockWithMask(0, 6, offsets[1], true, {}).Valid(); }));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockRaster(0, 6), zero));
  EXPECT_TRUE(log.Contains("Mask block 6 of frame 0 at " + std::to_string(offsets[1])));

  project.DeleteAllMaskBlocks();
  EXPECT_FALSE(project.GetMaskBlockRaster(0, 4).Valid());
  EXPECT_FALSE(project.GetMaskBlockRaster(0, 6).Valid());
  EXPECT_TRUE(project.GetBlock(0, 4, false).Valid()) << "images stay cached";
}

TEST_F(Masks, SynchronousMaskReads) {
  const Raster zero = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockSynchronous(6, 0, MaskReservation(), false), zero));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockSynchronous(6, 1, MaskReservation(), false), zero));
  EXPECT_TRUE(
      SameBytes(project.GetMaskBlockSynchronous(0, offsets[0], MaskReservation(), true), Ids(0)));
  EXPECT_TRUE(SameBytes(project.GetMaskBlockRaster(0, 0), Ids(0)));

  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project.GetMaskBlockSynchronous(4, offsets[1], MaskReservation(), true).Valid());
  EXPECT_TRUE(log.Contains("Failed to read block " + std::to_string(offsets[1])));
  EXPECT_TRUE(log.Contains("Block path 1 is not valid"));
  EXPECT_FALSE(project.GetMaskBlockRaster(0, 4).Valid());
}

}  // namespace

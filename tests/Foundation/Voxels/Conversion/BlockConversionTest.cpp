// Conversions of sources stored in blocks (a chunked store): read in blocks
// of a layer's depth instead of planes, with the same projects, the same
// losses and the same failures as reads by planes.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/BandBlocks.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "support/TestSupport.h"

namespace {

using namespace ConversionTest;

// ---- Planning --------------------------------------------------------------

TEST(BandBlocks, TilesAreWholeSourceBlocksWithinTheLimit) {
  struct Case {
    const char* name;
    glm::ivec3 shape, volume;
    int depth;
    uint64_t target, limit;
    glm::ivec2 tile;
  };
  const uint64_t mib = uint64_t{1} << 20;
  const Case cases[] = {
      // 64 x 64 x 32 of 16 bits is 256 KiB: widened to 1 MiB.
      {"widened", {64, 64, 64}, {1024, 1024, 256}, 32, mib, 2 * mib, {256, 64}},
      // The volume is narrower than the target: taller instead.
      {"taller", {64, 64, 64}, {128, 1024, 256}, 32, mib, 2 * mib, {128, 128}},
      // The limit (a plane) is below the target.
      {"limited", {16, 16, 16}, {100, 100, 300}, 76, mib, 20000, {0, 0}},
      {"one block fits", {8, 8, 32}, {128, 128, 256}, 128, mib, 32768, {16, 8}},
      // Chunks one plane deep: planes suit the source.
      {"flat", {512, 512, 1}, {1024, 1024, 256}, 32, mib, 2 * mib, {0, 0}},
      {"no shape", {0, 0, 0}, {1024, 1024, 256}, 32, mib, 2 * mib, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::ivec2 tile =
        BandBlocks::ChooseTile(c.shape, c.volume, c.depth, Raster::R16, c.target, c.limit);
    EXPECT_EQ(tile, c.tile);
    if (tile.x > 0) {
      EXPECT_EQ(tile.x % c.shape.x + tile.y % c.shape.y, 0);
      EXPECT_LE(Raster::ComputeDataSize(Raster::R16, glm::ivec3(tile, c.depth)), c.limit);
    }
  }
}

// Every voxel of the band once, in blocks that never cross a tile edge.
TEST(BandBlocks, CoverTheBandOnceAlongTheTileGrid) {
  const glm::ivec2 tile(48, 40);
  const int width = 130, y0 = 70, y1 = 171, z0 = 36, z1 = 70;
  std::vector<int> hits(static_cast<size_t>(width) * (y1 - y0), 0);
  for (const BandBlocks::Block& block : BandBlocks::Cover(tile, width, y0, y1, z0, z1)) {
    EXPECT_EQ(block.offset.z, z0);
    EXPECT_EQ(block.size.z, z1 - z0);
    EXPECT_EQ(block.offset.x / tile.x, (block.offset.x + block.size.x - 1) / tile.x);
    EXPECT_EQ(block.offset.y / tile.y, (block.offset.y + block.size.y - 1) / tile.y);
    for (int y = block.offset.y; y < block.offset.y + block.size.y; ++y) {
      for (int x = block.offset.x; x < block.offset.x + block.size.x; ++x) {
        ASSERT_TRUE(x >= 0 && x < width && y >= y0 && y < y1) << x << "," << y;
        ++hits[static_cast<size_t>(y - y0) * width + x];
      }
    }
  }
  for (int h : hits) ASSERT_EQ(h, 1);
}

// ---- Whole conversions -------------------------------------------------------

struct BlockCase {
  const char* name;
  glm::ivec3 size;
  int frames;
  ProjectIO::DataType type;
  ProjectIO::Channels channels;
  glm::ivec3 blockShape;
};

class BlockConversion : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockConversion, EveryLeafEqualsTheSourceWithoutAPlaneRead) {
  const BlockCase& c = GetParam();
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(c.size, c.frames, c.type, c.channels);
  reader->blockShape = c.blockShape;
  ASSERT_TRUE(ConvertInto(dir.Path(), "p", DataProvider(reader)));
  EXPECT_GT(reader->blocksRead.load(), 0);
  EXPECT_EQ(reader->blocksRead.load(), reader->planesRead.load()) << "planes were read";

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "p").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(c.type, c.channels);
  const glm::ivec3 b = project.GetBlockSize();
  reader->blockShape = glm::ivec3(0);
  ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
    return ProceduralLeaf(*reader, b, frame, origin, type);
  });
}

INSTANTIATE_TEST_SUITE_P(Sources, BlockConversion,
                         testing::Values(
                             // Leaves of 68 x 36 x 20 cut by blocks of 24 x 20 x 12 in every
                             // direction; the volume ends inside blocks.
                             BlockCase{"BlocksCutLeavesAcross",
                                       {260, 140, 70},
                                       1,
                                       ProjectIO::FLOAT,
                                       ProjectIO::SingleChannel,
                                       {24, 20, 12}},
                             BlockCase{"ThreeChannelsTwoFrames",
                                       {150, 100, 90},
                                       2,
                                       ProjectIO::UINT16,
                                       ProjectIO::ThreeChannels,
                                       {16, 16, 32}},
                             // A quadtree: one layer of all ten planes, blocks eight deep.
                             BlockCase{"ThinStackQuadtree",
                                       {300, 200, 10},
                                       1,
                                       ProjectIO::UINT8,
                                       ProjectIO::SingleChannel,
                                       {64, 64, 8}},
                             // Blocks deeper than a layer of leaves (128 deep).
                             BlockCase{"BlocksDeeperThanALayer",
                                       {256, 256, 256},
                                       1,
                                       ProjectIO::UINT16,
                                       ProjectIO::SingleChannel,
                                       {16, 16, 200}}),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.name);
                         });

// One source block of the layer's depth larger than a plane and than the
// most a block may hold: such a source is read by planes.
TEST(BlockConversionMemory, SourceBlocksLargerThanAPlaneAreReadAsPlanes) {
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(600, 600, 40);  // one layer of leaves 40 deep
  auto reader =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  reader->blockShape = glm::ivec3(512, 512, 16);
  ASSERT_TRUE(ConvertInto(dir.Path(), "p", DataProvider(reader)));
  EXPECT_EQ(reader->blocksRead.load(), 0);
  EXPECT_EQ(reader->planesRead.load(), size.z);
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "p").string());
  const glm::ivec3 b = project.GetBlockSize();
  reader->blockShape = glm::ivec3(0);
  ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
    return ProceduralLeaf(*reader, b, frame, origin, Raster::R8);
  });
}

// Bands of a few rows of leaves each (a small budget): a conversion that
// stops at the first loss reads them in blocks; one that keeps holes reads
// planes, so that a plane that cannot be read is zeroed in every band.
TEST(BlockConversionMemory, BandsAreReadInBlocksOnlyWhenALossStopsTheConversion) {
  const glm::ivec3 size(500, 400, 70);  // 4 x 4 cells of 128 x 100 x 20 per layer
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopping" : "keeping holes");
    VelmoraTest::TempDir dir;
    auto reader =
        std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    reader->blockShape = glm::ivec3(20, 20, 10);
    {
      ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "bands", false);
      project.GetImplementation()->SetMaxCacheSize(16 * 1024 * 1024);
      ConversionDriver driver(false);
      driver.SetStopAtFirstLoss(stop);
      driver.SetInput(DataProvider(reader));
      driver.SetOutput(project);
      driver.Start();
      ASSERT_TRUE(driver.GetResult().Complete());
    }
    if (stop) {
      EXPECT_GT(reader->blocksRead.load(), 0);
      EXPECT_EQ(reader->blocksRead.load(), reader->planesRead.load());
    } else {
      EXPECT_EQ(reader->blocksRead.load(), 0);
      // Once per band, and the budget leaves at least two bands. How many
      // depends on the readers the cores allow (fewer readers leave more
      // rows to a band): two on two cores, more on many.
      EXPECT_GE(reader->planesRead.load(), 2 * size.z);
      EXPECT_EQ(reader->planesRead.load() % size.z, 0);
    }
    ProjectIO::Project project = ProjectIO::OpenProject((dir / "bands").string());
    const glm::ivec3 b = project.GetBlockSize();
    reader->blockShape = glm::ivec3(0);
    ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
      return ProceduralLeaf(*reader, b, frame, origin, Raster::R16);
    });
  }
}

// ---- Losses ------------------------------------------------------------------

// A block holding a plane that cannot be read sends its band back to plane
// reads: the same planes are named, counted and stored as zeros as in a
// conversion by planes, and the rest of the band keeps its voxels.
TEST(BlockConversionLosses, UnreadablePlanesAreZeroedNamedAndCountedAsFromPlanes) {
  struct Case {
    const char* name;
    glm::ivec3 size;
    int frames;
    glm::ivec3 blockShape;
    std::set<int> failing;
    std::string first;
  };
  const Case cases[] = {
      // A quadtree: one layer of 128 x 128 x 40 leaves.
      {"quadtree", {256, 256, 40}, 2, {32, 32, 8}, {31, 5, 20}, "plane 5 of frame 0"},
      // An octree of two layers of 64 x 64 x 128 leaves; planes in both.
      {"octree", {128, 128, 256}, 1, {8, 8, 32}, {3, 200}, "plane 3 of frame 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    VelmoraTest::RecordingSink sink;
    auto reader = std::make_shared<ProceduralReader>(c.size, c.frames, ProjectIO::UINT16,
                                                     ProjectIO::SingleChannel);
    reader->blockShape = c.blockShape;
    reader->failingPlanes = c.failing;
    ConversionDriver::Result result;
    {
      ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "holes", false);
      ConversionDriver driver(false);
      driver.SetInput(DataProvider(reader));
      driver.SetOutput(project);
      driver.Start();
      result = driver.GetResult();
    }
    EXPECT_TRUE(result.finished);
    EXPECT_GT(reader->blocksRead.load(), 0);
    EXPECT_EQ(result.zeroPlanes, static_cast<int>(c.failing.size()) * c.frames);
    EXPECT_EQ(result.firstZeroPlane, c.first + ": plane cannot be read");
    for (int z : c.failing) {
      EXPECT_TRUE(sink.Contains("Plane " + std::to_string(z) + " of frame 0 could not be read"))
          << z;
    }
    ProjectIO::Project project = ProjectIO::OpenProject((dir / "holes").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    const glm::ivec3 b = project.GetBlockSize();
    reader->failingPlanes.clear();
    reader->blockShape = glm::ivec3(0);
    ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
      return ProceduralLeafWithZeroPlanes(*reader, b, frame, origin, c.failing);
    });
  }
}

// Stopping at the first loss, the conversion fails naming the first plane
// that cannot be read, and reads nothing past its layer.
TEST(BlockConversionLosses, StopAtFirstLossNamesThePlane) {
  struct Case {
    const char* name;
    glm::ivec3 size;
    size_t budget;  // 0: the machine's
    std::set<int> failing;
    const char* error;
  };
  const Case cases[] = {
      {"one band a layer", {256, 256, 200}, 0, {9, 150}, "plane 9 of frame 0"},
      // Bands of rows, four layers of leaves 20 deep: the plane lies in the
      // third.
      {"bands", {500, 400, 70}, 16 * 1024 * 1024, {40, 60}, "plane 40 of frame 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    VelmoraTest::RecordingSink sink;
    auto reader =
        std::make_shared<ProceduralReader>(c.size, 3, ProjectIO::UINT16, ProjectIO::SingleChannel);
    reader->blockShape = glm::ivec3(16, 16, 16);
    reader->failingPlanes = c.failing;
    ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "lost", false);
    if (c.budget > 0) project.GetImplementation()->SetMaxCacheSize(c.budget);
    ConversionDriver driver(false);
    driver.SetStopAtFirstLoss(true);
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(project);
    driver.Start();
    const ConversionDriver::Result result = driver.GetResult();
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(result.error, std::string(c.error) + " could not be read: plane cannot be read");
    EXPECT_GT(reader->blocksRead.load(), 0);
    EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
  }
}

}  // namespace

// Reads of a box of a converted project: block visits, custom blocks, and
// the give-up rule for blocks that cannot come.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "support/TestSupport.h"

namespace {

using namespace ConversionTest;
namespace fs = std::filesystem;

// 16-bit, one channel: an octree of three levels whose bricks are 76 x 68 x 40.
const glm::ivec3 kSize(300, 260, 150);

// Converts one procedural volume of two frames into a project once for the suite, and each test
// then opens that project afresh from disk. The source of 300 x 260 x 150 voxels is padded to 4 x
// 4 x 4 leaves of 76 x 68 x 40, so level 2 extends to 304 x 272 x 160, level 1 to half of that and
// level 0 is a single brick. Tests compare region reads either with Direct, which fetches stored
// bricks by node, or with the source values themselves.
class RegionReads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    auto reader =
        std::make_shared<ProceduralReader>(kSize, 2, ProjectIO::UINT16, ProjectIO::SingleChannel);
    ASSERT_TRUE(ConvertInto(s_dir->Path(), "region", DataProvider(reader)));
  }
  // Clearing the pointer after the delete leaves no dangling address behind in the static member.
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // Box cases, block counts and the node numbering in Direct are worked out for exactly this
  // geometry. A different brick size or height stops the test here instead of showing up as
  // puzzling voxel differences.
  void SetUp() override {
    m_project = ProjectIO::OpenProject((*s_dir / "region").string());
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    ASSERT_EQ(m_project.GetTreeK(), 8);
    ASSERT_EQ(m_project.GetPyramidHeight(), 2);
    ASSERT_EQ(m_project.GetBlockSize(), glm::ivec3(76, 68, 40));
  }

  // The box read voxel by voxel from the stored bricks of the level.
  Raster Direct(int frame, int level, const glm::ivec3& position, const glm::ivec3& size) {
    const glm::ivec3 b = m_project.GetBlockSize();
    // The extent doubles per level because level 0 is the root: 76 voxels in x at level 0, 152 at
    // level 1 and 304 at level 2.
    const glm::ivec3 extent = b * (1 << level);
    Raster result = Raster::ConstructEmpty(Raster::R16, size);
    // Holds the bricks fetched during this call, so that a brick is read once and not again for
    // each of its voxels.
    std::map<int64_t, Raster> bricks;
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
          const glm::ivec3 p = position + glm::ivec3(x, y, z);
          // This has to come before the division below. Integer division rounds towards zero, so x
          // = -10 would give cell 0 and a local offset of -10, in front of the row. Skipped voxels
          // keep the value the empty raster started with.
          if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= extent.x || p.y >= extent.y ||
              p.z >= extent.z) {
            continue;
          }
          const glm::ivec3 cell = p / b;
          const int64_t node = ProjectIO::NodeFromCell(8, level, cell);
          if (!bricks.count(node))
            bricks[node] = ReadBrick(m_project, frame, static_cast<int>(node));
          // At level 2, x = 100 lies in cell 1 and becomes local x 24. The factors of 2 in the
          // copy are the two bytes of a 16-bit voxel, so this helper only suits one-channel 16-bit
          // projects.
          const glm::ivec3 local = p - cell * b;
          std::memcpy(result.GetScanLinePtr(y, z) + 2 * x,
                      bricks[node].GetScanLinePtr(local.y, local.z) + 2 * local.x, 2);
        }
      }
    }
    return result;
  }

  static VelmoraTest::TempDir* s_dir;
  ProjectIO::Project m_project;
};

VelmoraTest::TempDir* RegionReads::s_dir = nullptr;

// Two invalid rasters count as different, so a pair of failed reads can't pass as a match. Size
// and type are compared before the bytes because the length passed to memcmp is taken from the
// first raster alone.
bool SameVoxels(const Raster& a, const Raster& b) {
  return a.Valid() && b.Valid() && a.GetSize() == b.GetSize() &&
         a.GetDataType() == b.GetDataType() &&
         std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetDataSize())) == 0;
}

struct BoxCase {
  const char* name;
  int frame;
  int level;
  // In voxels of the case's own level, not of the full-resolution image; it may be negative or
  // reach past the extent.
  glm::ivec3 position;
  glm::ivec3 size;
  int blocks;  // blocks the box covers inside the level's extent
};

// Block counts follow from the brick edges. The first case covers x 50 to 109 across the edge at
// 76, y 40 to 99 across the edge at 68, and z 10 to 29 inside one brick of 40: 2 x 2 x 1 = 4. The
// fourth starts in the last cell of each axis, and what lies past 304, 272 and 160 belongs to no
// block, which leaves 1.
const BoxCase kBoxes[] = {
    {"FourLeavesAcrossXAndY", 0, 2, {50, 40, 10}, {60, 60, 20}, 4},
    {"EightBlocksOneLevelUp", 1, 1, {30, 20, 5}, {60, 60, 50}, 8},
    {"RootOnly", 1, 0, {10, 11, 12}, {30, 20, 10}, 1},
    {"PartlyBeyondTheExtent", 0, 2, {280, 250, 150}, {40, 40, 20}, 1},
    {"PartlyBelowZero", 0, 1, {-10, -5, 0}, {30, 30, 8}, 1},
    {"WholeLevel", 0, 1, {0, 0, 0}, {152, 136, 80}, 8},
};

class RegionBoxes : public RegionReads, public testing::WithParamInterface<BoxCase> {};

// Checks the two entry points, GetCustomBlock with float vectors and ReadProjectRegion with
// integer ones, against the same brick-by-brick result, each with the synchronous flag on and off.
TEST_P(RegionBoxes, CustomBlockEqualsDirectComputationBothWays) {
  const BoxCase& c = GetParam();
  const Raster expected = Direct(c.frame, c.level, c.position, c.size);
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "from the cache");
    const Raster read = GetCustomBlock(m_project, c.frame, c.level, glm::vec3(c.position),
                                       glm::vec3(c.size), synchronous);
    EXPECT_TRUE(SameVoxels(read, expected));
    EXPECT_TRUE(SameVoxels(
        ReadProjectRegion(m_project, c.frame, c.level, c.position, c.size, synchronous), expected));
  }
}

// Distinct cells, the expected number of them and the expected voxel total together show that the
// pieces tile the clipped box without gap or overlap. Any one of these checks alone would miss
// some errors.
TEST_P(RegionBoxes, VisitsEveryCoveringBlockOnceWithItsPiece) {
  const BoxCase& c = GetParam();
  std::set<std::pair<int, int>> seen;
  int64_t voxels = 0;
  const glm::ivec3 b = m_project.GetBlockSize();
  const bool complete = ProjectIO::VisitBlocks(
      m_project, c.frame, c.level, glm::vec3(c.position), glm::vec3(c.size), true,
      [&](const Block& block, const Raster& piece, const glm::vec3& start, const glm::vec3& end,
          const glm::vec3& probe) {
        EXPECT_EQ(block.timepoint, c.frame);
        // The division drops any remainder, so multiplying back gives the same offset only if the
        // block starts on a brick edge.
        const glm::ivec3 cell = glm::ivec3(block.offset) / b;
        EXPECT_EQ(glm::ivec3(block.offset), cell * b);
        // Packs the cell into one number, which is unique while y and z stay below 100; here they
        // stay below 4. The insertion reports false when the same cell is visited a second time.
        EXPECT_TRUE(seen.insert({cell.x * 10000 + cell.y * 100 + cell.z, 0}).second);
        // Start and end are relative to the block, with the end exclusive, so their difference is
        // the piece's size and they can be used directly to crop the block's raster.
        EXPECT_EQ(piece.GetSize(), glm::ivec3(end - start));
        EXPECT_TRUE(
            SameVoxels(piece, block.raster.Crop(glm::ivec3(start), glm::ivec3(end - start))));
        // The probe lies in the block it found (or below zero, which finds cell 0).
        for (int a = 0; a < 3; ++a) {
          EXPECT_LT(probe[a], block.offset[a] + b[a]);
          if (probe[a] >= 0.0f) {
            EXPECT_GE(probe[a], block.offset[a]);
          }
        }
        // The cast comes first so that the whole product is computed in 64 bits.
        voxels += static_cast<int64_t>(piece.GetSize().x) * piece.GetSize().y * piece.GetSize().z;
        return true;
      });
  EXPECT_TRUE(complete);
  EXPECT_EQ(static_cast<int>(seen.size()), c.blocks);
  // Every voxel of the box inside the level's extent, once.
  const glm::ivec3 extent = b * (1 << c.level);
  // Clips the box to the level as the visit should. PartlyBeyondTheExtent runs from (280, 250,
  // 150) to (304, 272, 160), which makes 24 x 22 x 10 = 5280 voxels.
  const glm::ivec3 lo = glm::max(c.position, glm::ivec3(0));
  const glm::ivec3 hi = glm::min(c.position + c.size, extent);
  EXPECT_EQ(voxels, static_cast<int64_t>(hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z));
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Boxes, RegionBoxes, testing::ValuesIn(kBoxes),
                         [](const testing::TestParamInfo<BoxCase>& info) {
                           return std::string(info.param.name);
                         });

// The box ends at (309, 269, 159), so it takes in source voxels, the padding inside the last
// bricks (x 300 to 303) and voxels past the level's extent (x from 304). The last two kinds must
// both read as zero.
TEST_F(RegionReads, LeavesHoldTheSourceAndZeroBeyondIt) {
  const glm::ivec3 position(270, 230, 130);
  const glm::ivec3 size(40, 40, 30);
  const Raster read = GetCustomBlock(m_project, 1, 2, glm::vec3(position), glm::vec3(size));
  ASSERT_TRUE(read.Valid());
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      for (int x = 0; x < size.x; ++x) {
        const glm::ivec3 p = position + glm::ivec3(x, y, z);
        const bool inside = p.x < kSize.x && p.y < kSize.y && p.z < kSize.z;
        const uint16_t expected =
            inside ? static_cast<uint16_t>(SourceValue(p.x, p.y, p.z, 0, 1)) : 0;
        uint16_t value;
        std::memcpy(&value, read.GetScanLinePtr(y, z) + 2 * x, 2);
        // A fatal assertion ends the test at the first wrong voxel; otherwise one shifted brick
        // could print thousands of failures.
        ASSERT_EQ(value, expected) << p.x << "," << p.y << "," << p.z;
      }
    }
  }
}

// The box covers 3 x 3 x 4 = 36 blocks. The visitor returns true on its first call and false on
// its second, so exactly two calls prove that the visit ended there and did not run through the
// rest.
TEST_F(RegionReads, VisitorCanStopTheVisit) {
  int calls = 0;
  const bool complete =
      ProjectIO::VisitBlocks(m_project, 0, 2, glm::vec3(0.0f), glm::vec3(200.0f), false,
                             [&](const Block&, const Raster&, const glm::vec3&, const glm::vec3&,
                                 const glm::vec3&) { return ++calls < 2; });
  EXPECT_FALSE(complete);
  EXPECT_EQ(calls, 2);
}

// Two outcomes are kept apart: a default-constructed project gives an invalid raster, while a
// frame or level outside an open project gives a valid raster of the requested size filled with
// zeros, plus a logged message.
TEST_F(RegionReads, WhatCannotBeReadReadsAsNothing) {
  VelmoraTest::RecordingSink sink;
  EXPECT_FALSE(
      GetCustomBlock(ProjectIO::Project(), 0, 0, glm::vec3(0.0f), glm::vec3(4.0f)).Valid());
  // Each pair is just outside one bound: frames run from 0 to 1 and levels from 0 to 2.
  for (auto [frame, level] :
       {std::pair{2, 0}, std::pair{-1, 0}, std::pair{0, 3}, std::pair{0, -1}}) {
    const Raster read = GetCustomBlock(m_project, frame, level, glm::vec3(0.0f), glm::vec3(8.0f));
    ASSERT_TRUE(read.Valid());
    EXPECT_EQ(read.GetSize(), glm::ivec3(8));
    EXPECT_TRUE(std::all_of(read.GetData(), read.GetData() + read.GetDataSize(),
                            [](uint8_t v) { return v == 0; }));
  }
  EXPECT_TRUE(sink.Contains("it has 2 frames and levels 0 to 2"));
  // A box far outside reads as zeros without visiting anything.
  const Raster far = GetCustomBlock(m_project, 0, 2, glm::vec3(1e6f), glm::vec3(4.0f));
  ASSERT_TRUE(far.Valid());
  EXPECT_EQ(far.GetData()[0], 0);
}

// The box assembled block after block on the calling thread through the
// visitor: every piece cropped from its block and placed, into zeros.
Raster AssembledOneByOne(const ProjectIO::Project& project, int frame, int level,
                         const glm::ivec3& position, const glm::ivec3& size, bool synchronous) {
  // The raster type comes from the project, so the same helper serves the one-channel 16-bit and
  // the three-channel 8-bit layout.
  Raster target = Raster::ConstructEmpty(
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount()),
      size);
  ProjectIO::VisitBlocks(project, frame, level, glm::vec3(position), glm::vec3(size), synchronous,
                         [&](const Block& block, const Raster& piece, const glm::vec3&,
                             const glm::vec3&, const glm::vec3&) {
                           // A block that begins before the box gives a negative difference, but
                           // its piece is already cropped to the box and belongs at 0. For a box
                           // at x = 100, the block at 76 gives -24 and is placed at 0, while the
                           // block at 152 is placed at 52.
                           target.Place(piece, glm::ivec3(glm::max(
                                                   block.offset - glm::vec3(position),
                                                   glm::vec3(0.0f))));
                           return true;
                         });
  return target;
}

// Boxes of many blocks read side by side give the voxels the blocks give one
// by one: every level whole, boxes across block edges, over the level's
// edge and below zero, of one and of three channels of 8 and 16 bits.
TEST(RegionReadsSideBySide, GiveTheVoxelsOfTheBlocksReadOneByOne) {
  VelmoraTest::TempDir dir;
  struct Layout {
    const char* name;
    ProjectIO::DataType type;
    ProjectIO::Channels channels;
  };
  for (const Layout& layout : {Layout{"one16", ProjectIO::UINT16, ProjectIO::SingleChannel},
                               Layout{"three8", ProjectIO::UINT8, ProjectIO::ThreeChannels}}) {
    SCOPED_TRACE(layout.name);
    auto reader = std::make_shared<ProceduralReader>(kSize, 2, layout.type,
                                                     layout.channels);
    ASSERT_TRUE(ConvertInto(dir.Path(), layout.name, DataProvider(reader)));
    ProjectIO::Project project = ProjectIO::OpenProject((dir / layout.name).string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    const int height = project.GetPyramidHeight();
    ASSERT_GE(height, 2);
    // Read from the project and not written as constants, since the brick size may differ between
    // the two layouts.
    const glm::ivec3 b = project.GetBlockSize();
    std::vector<std::tuple<int, int, glm::ivec3, glm::ivec3>> boxes;
    for (int level = 0; level <= height; ++level) {
      const glm::ivec3 extent = b * (1 << level);
      // Four boxes per level: the whole level, one from about a third of the way in, one centred
      // on the far corner so that half of each axis lies outside, and one that starts below zero.
      // With 76-voxel bricks the last spans x -7 to 77, just reaching the second brick where the
      // level has one.
      boxes.emplace_back(level % 2, level, glm::ivec3(0), extent);
      boxes.emplace_back(1, level, extent / 3 - 1, extent / 2 + 3);
      boxes.emplace_back(0, level, extent - b / 2, b);
      boxes.emplace_back(1, level, glm::ivec3(-7, -3, -1), b + 9);
    }
    for (const auto& [frame, level, position, size] : boxes) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " level " << level << " at "
                                      << position.x << "," << position.y << "," << position.z
                                      << " size " << size.x << "," << size.y << "," << size.z);
      for (bool synchronous : {true, false}) {
        std::vector<ProjectIO::UnreadBlock> unread;
        const Raster read = GetCustomBlock(project, frame, level, glm::vec3(position),
                                           glm::vec3(size), synchronous, &unread);
        EXPECT_TRUE(SameVoxels(
            read, AssembledOneByOne(project, frame, level, position, size, synchronous)));
        // The project is intact, so nothing may be reported unread. Without this check, blocks
        // missing from both reads could leave equal zeros and still compare as the same.
        EXPECT_TRUE(unread.empty());
      }
    }
  }
}

// ---- A damaged block -------------------------------------------------------------

// Flips one byte in the body of the record of (frame, node) of a closed
// project's volume file, found through the file's block index.
void DamageRecord(const fs::path& vlg, int frame, int node) {
  std::string bytes = VelmoraTest::ReadFileBytes(vlg);
  // Makes sure that the 12 bytes at the end of the file, which begin with the offset of the block
  // index, can be read.
  ASSERT_GT(bytes.size(), 36u);
  uint64_t tableOffset;
  std::memcpy(&tableOffset, bytes.data() + bytes.size() - 12, 8);
  int32_t capacity, nodes;
  std::memcpy(&capacity, bytes.data() + tableOffset, 4);
  std::memcpy(&nodes, bytes.data() + tableOffset + 4, 4);
  uint64_t offset;
  // Index entries are 8-byte record offsets that start 12 bytes into the table, ordered by frame
  // and then by node. Node 5 of frame 0 is therefore at table offset + 12 + 40.
  std::memcpy(&offset,
              bytes.data() + tableOffset + 12 + 8 * (static_cast<uint64_t>(frame) * nodes + node),
              8);
  ASSERT_GE(offset, 36u);
  // XOR with a non-zero mask changes the byte whatever it held, so the damage can't be lost by
  // chance.
  bytes[offset + 20 + 16] ^= 0x5A;  // past the checksum and the length
  VelmoraTest::WriteFileBytes(vlg, bytes);
}

TEST(RegionReadDamage, ReturnsPromptlyPastADamagedBlock) {
  VelmoraTest::TempDir dir;
  auto reader =
      std::make_shared<ProceduralReader>(kSize, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  ASSERT_TRUE(ConvertInto(dir.Path(), "damaged", DataProvider(reader)));
  // This leaf holds x 76 to 151, y 0 to 67 and z 0 to 39 of level 2. The file is altered before
  // the project is opened below, so the reads meet the damage in the record itself.
  const int damagedNode = static_cast<int>(ProjectIO::NodeFromCell(8, 2, glm::ivec3(1, 0, 0)));
  DamageRecord(dir / "damaged" / "damaged.vlg", 0, damagedNode);

  VelmoraTest::RecordingSink sink;
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "damaged").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const glm::ivec3 position(50, 40, 10);
  const glm::ivec3 size(60, 60, 20);  // four leaves; the one at cell (1, 0, 0) is damaged
  for (bool synchronous : {false, true}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "from the cache");
    const auto started = std::chrono::steady_clock::now();
    const Raster read =
        GetCustomBlock(project, 0, 2, glm::vec3(position), glm::vec3(size), synchronous);
    // Bounds the wait for a block that never arrives: a read that kept waiting for it would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(read.Valid());
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
          const glm::ivec3 p = position + glm::ivec3(x, y, z);
          // Two comparisons are enough because the box ends at x = 109 and z = 29, inside the
          // damaged leaf's upper bounds. The other three leaves must still give their source
          // values.
          const bool damaged = p.x >= 76 && p.y < 68;
          const uint16_t expected =
              damaged ? 0 : static_cast<uint16_t>(SourceValue(p.x, p.y, p.z, 0, 0));
          uint16_t value;
          std::memcpy(&value, read.GetScanLinePtr(y, z) + 2 * x, 2);
          ASSERT_EQ(value, expected) << p.x << "," << p.y << "," << p.z;
        }
      }
    }
  }
  EXPECT_TRUE(sink.Contains("is damaged")) << sink.Text();
  // Once the damage has been met, the project no longer counts the block as existing.
  EXPECT_FALSE(project.DoesBlockExist(0, damagedNode));
  // A box read side by side names the damaged block among those it covers,
  // once, whichever block was read first.
  for (bool synchronous : {false, true}) {
    std::vector<ProjectIO::UnreadBlock> unread;
    // This box covers the 4 x 4 x 4 leaves. The damage is already known from the reads above, yet
    // a new read must still report it, and only once.
    GetCustomBlock(project, 0, 2, glm::vec3(0.0f), glm::vec3(300.0f, 260.0f, 150.0f), synchronous,
                   &unread);
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].node, damagedNode);
    EXPECT_TRUE(unread[0].damaged);
  }
}

}  // namespace

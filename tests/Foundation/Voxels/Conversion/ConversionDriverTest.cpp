// Conversion of readers into native projects, read back brick by brick.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "support/TestSupport.h"

namespace {

using namespace ConversionTest;
namespace fs = std::filesystem;

// ---- Geometry -------------------------------------------------------------

struct GeometryCase {
  // The first field is the input, the source volume in voxels; the other three are the geometry
  // expected for it.
  glm::ivec3 size;
  // Children per node: 8 for an octree, which halves all three axes, or 4 for a quadtree, which
  // halves x and y and keeps z whole.
  int treeK;
  // Number of halvings between the root and the leaves. Level 0 is the root, level `height` holds
  // the leaves, and the leaf grid has 2^height cells along each axis that is split.
  int height;
  glm::ivec3 blockSize;
};

class ProjectGeometryTable : public testing::TestWithParam<GeometryCase> {};

// Checks the exact geometry of each size first, then the rules that the bricks have to keep on
// every axis. The second part still says which rule broke when somebody changes the table to
// follow a new geometry.
TEST_P(ProjectGeometryTable, BricksAreMultiplesOfFourAndCoverTheImage) {
  const GeometryCase& c = GetParam();
  const ProjectIO::ProjectGeometry g = ProjectIO::ComputeProjectGeometry(c.size);
  EXPECT_EQ(g.treeK, c.treeK);
  EXPECT_EQ(g.height, c.height);
  EXPECT_EQ(g.blockSize, c.blockSize);
  // The extent spanned by the whole grid of bricks. For 300 x 200 x 10 the four bricks of 76 along
  // x span 304 voxels and the single layer spans 12, so the last bricks reach past the image; an
  // extent below the image would lose voxels.
  const glm::ivec3 extent = ProjectIO::PaddedExtent(g);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(g.blockSize[a] % 4, 0);
    EXPECT_GE(extent[a], c.size[a]);
    EXPECT_LE(g.blockSize[a], 128);
  }
}

// Each brick side is the image side divided by 2^height and rounded up to a multiple of four. For
// 1000 x 1000 x 1 with height 3, 1000 / 8 = 125 becomes 128, and the undivided depth of 1 becomes
// 4. For 2048 x 2048 x 100 with height 4, 100 / 16 = 6.25 becomes 8.
INSTANTIATE_TEST_SUITE_P(Sizes, ProjectGeometryTable,
                         testing::Values(GeometryCase{{100, 100, 100}, 8, 0, {100, 100, 100}},
                                         GeometryCase{{2048, 2048, 512}, 8, 4, {128, 128, 32}},
                                         GeometryCase{{1000, 1000, 1}, 4, 3, {128, 128, 4}},
                                         GeometryCase{{300, 200, 10}, 4, 2, {76, 52, 12}},
                                         GeometryCase{{2048, 2048, 100}, 8, 4, {128, 128, 8}}));

// ---- Whole conversions read back -------------------------------------------

struct SourceCase {
  // Becomes the suffix of the test's name through the naming lambda of the instantiation, so it
  // must be unique in the list and hold only letters, digits and underscores, as GoogleTest
  // requires.
  const char* name;
  glm::ivec3 size;
  int frames;
  ProjectIO::DataType type;
  ProjectIO::Channels channels;
  // The last two fields are expectations checked against the reopened project; they are not passed
  // to the conversion.
  int treeK;
  int height;
};

class ConvertProcedural : public testing::TestWithParam<SourceCase> {};

// Converts a procedural source into a project in a folder of its own, opens that project again
// from its folder, and compares first the metadata and then the bricks. The expected leaves are
// computed from the same reader, so no reference data has to be stored.
TEST_P(ConvertProcedural, EveryLeafEqualsTheSourceAndEveryParentItsChildren) {
  const SourceCase& c = GetParam();
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(c.size, c.frames, c.type, c.channels);
  ASSERT_TRUE(ConvertInto(dir.Path(), "p", DataProvider(reader)));

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "p").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetTreeK(), c.treeK);
  EXPECT_EQ(project.GetPyramidHeight(), c.height);
  EXPECT_EQ(project.GetFrameCount(), c.frames);
  EXPECT_EQ(project.GetDataType(), c.type);
  EXPECT_EQ(project.GetChannelCount(), c.channels);
  // The size of the source, not that of the brick grid: 300 x 200 x 10 is stored in bricks that
  // span 304 x 208 x 12, yet the project has to report the original numbers.
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), c.size);
  // The project keeps sample type and channel count apart, while a raster has one type for both,
  // so the expected leaves need the combined type.
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(c.type, c.channels);
  const glm::ivec3 b = project.GetBlockSize();
  ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
    return ProceduralLeaf(*reader, b, frame, origin, type);
  });
}

// The four sources differ in sample type, channel count, tree kind and height, so that no two
// cases take the same combination. Heights 0, 1 and 2 cover a lone brick, one level of parents,
// and parents built from parents.
INSTANTIATE_TEST_SUITE_P(
    Sources, ConvertProcedural,
    testing::Values(
        // Two frames, three 16-bit channels, an octree of two levels.
        SourceCase{"TwoFramesThreeChannels16Bit",
                   {150, 100, 90},
                   2,
                   ProjectIO::UINT16,
                   ProjectIO::ThreeChannels,
                   8,
                   1},
        // A thin stack: a quadtree that never splits z.
        SourceCase{"ThinStackQuadtree",
                   {300, 200, 10},
                   1,
                   ProjectIO::UINT8,
                   ProjectIO::SingleChannel,
                   4,
                   2},
        // One brick holds everything.
        SourceCase{"SingleBlock", {50, 42, 30}, 1, ProjectIO::UINT32, ProjectIO::TwoChannels, 8, 0},
        // Floats, and a height of two with padding on every axis.
        SourceCase{
            "FloatTwoLevels", {260, 140, 70}, 1, ProjectIO::FLOAT, ProjectIO::SingleChannel, 8, 2}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// The same round trip through a real file: the stack is written to disk, opened by the TIFF reader
// and converted. The expected leaf is built here from the source formula instead of from the
// reader, so an error in reading the file cannot hide in the expectation.
TEST(ConvertTiff, LibtiffStackReadsBackExactly) {
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(200, 130, 70);
  WriteTiffStack(dir / "stack.tif", size);
  ASSERT_TRUE(ConvertInto(dir.Path(), "stack", OpenTIFF((dir / "stack.tif").string())));

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "stack").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetTreeK(), 8);
  EXPECT_EQ(project.GetPyramidHeight(), 1);
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), size);
  const glm::ivec3 b = project.GetBlockSize();
  ExpectPyramidMatches(project, false, [&](int, const glm::ivec3& origin) {
    // Starts as zeros, which is what a brick must hold beyond the volume. The loops below skip
    // those voxels and fill in only the ones that exist in the stack.
    Raster leaf = Raster::ConstructEmpty(Raster::R16, b);
    for (int z = 0; z < b.z; ++z) {
      for (int y = 0; y < b.y; ++y) {
        for (int x = 0; x < b.x; ++x) {
          const glm::ivec3 p = origin + glm::ivec3(x, y, z);
          // `p` is a position in the whole volume, while x, y and z count inside the leaf. Bricks
          // at the far sides reach past the volume, so each axis is tested on its own.
          if (p.x >= size.x || p.y >= size.y || p.z >= size.z) continue;
          const uint16_t v = static_cast<uint16_t>(SourceValue(p.x, p.y, p.z, 0, 0));
          // Scan lines are addressed in bytes, hence two per voxel. Copying the bytes avoids
          // accessing the buffer through a pointer of another type.
          std::memcpy(leaf.GetScanLinePtr(y, z) + 2 * x, &v, 2);
        }
      }
    }
    return leaf;
  });
}

// ---- Metadata ----------------------------------------------------------------

TEST(ConversionMetadata, WrittenFromTheReader) {
  // Sets the optional metadata on the reader and follows each value through the conversion to the
  // reopened project, both through the typed getters and through the raw entries in its database.
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(40, 30, 20), 1, ProjectIO::UINT8,
                                                   ProjectIO::SingleChannel);
  reader->voxelSize = glm::vec3(0.25f, 0.5f, 2.0f);
  // The single byte B5 is the micro sign in Latin-1. The escape ends before the m because m is not
  // a hexadecimal digit.
  reader->unit = "\xB5m";  // micrometres as the readers deliver them
  reader->affine = glm::mat4(2.0f);
  reader->biasAndScale = glm::vec4(-1024.0f, 1.0f, 12.0f, 0.0f);
  ASSERT_TRUE(ConvertInto(dir.Path(), "meta", DataProvider(reader)));

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "meta").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.25f, 0.5f, 2.0f));
  // The getter returns the unit as UTF-8 with the Greek letter mu, bytes CE BC, while the stored
  // entry keeps the reader's byte. Code that displays the unit should use the getter; code that
  // reads the database sees the original form.
  EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
  EXPECT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(40, 30, 20));
  const ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  std::string stored;
  // Tests that the entry exists before its value is compared, since a typed read with a default
  // would not tell an absent entry from one equal to that default.
  ASSERT_TRUE(accessor.GetValue("voxelUnit", stored));
  EXPECT_EQ(accessor.Get("voxelUnit", std::string()), "\xB5m");  // kept as read
  // The default passed here is a zero matrix, which differs from the expected one, so an absent
  // entry fails the comparison.
  EXPECT_EQ(accessor.Get("NIfTIAffineTransform", glm::mat4(0.0f)), glm::mat4(2.0f));
  ASSERT_TRUE(accessor.GetValue("dcmBiasAndScale", stored));
  // Starts as zeros so that a parse that leaves the vector untouched cannot pass the comparison
  // below.
  glm::vec4 biasAndScale(0.0f);
  ProjectIO::Detail::ReadValue(ProjectIO::Detail::ViewOf(stored), biasAndScale);
  EXPECT_EQ(biasAndScale, glm::vec4(-1024.0f, 1.0f, 12.0f, 0.0f));
}

// The reader keeps its default affine and bias here. Code that reads the project can therefore
// take the presence of either entry as a sign that the source supplied it.
TEST(ConversionMetadata, ZeroAffineAndBiasAreNotStored) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(12, 8, 4), 1, ProjectIO::UINT8,
                                                   ProjectIO::SingleChannel);
  ASSERT_TRUE(ConvertInto(dir.Path(), "plain", DataProvider(reader)));
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "plain").string());
  const ProjectIO::DBAccessor accessor = project.GetDBAccessor();
  std::string stored;
  // These keys must be absent altogether, not present with zeros. The unit below follows the other
  // rule: its key is written even when the text is empty.
  EXPECT_FALSE(accessor.GetValue("NIfTIAffineTransform", stored));
  EXPECT_FALSE(accessor.GetValue("dcmBiasAndScale", stored));
  EXPECT_TRUE(accessor.GetValue("voxelUnit", stored));
  EXPECT_EQ(project.GetVoxelUnit(), "");  // the reader had none: stored empty, not missing
}

// ---- Mask mode ---------------------------------------------------------------

struct MaskCase {
  const char* name;
  ProjectIO::DataType type;
  ProjectIO::Channels channels;
  // Left at zero the reader offers no block shape and is read by planes; the first three cases
  // rely on this default.
  glm::ivec3 blockShape{0};  // read in blocks of this shape, as a chunked store
};

class MaskModeConversion : public testing::TestWithParam<MaskCase> {};

// Converts an image first, then a label volume of the same size into a mask file inside that
// project's folder. The mask is read back with the image project's tree, brick size and height, so
// any difference between the two geometries shows up as wrong ids or offsets.
TEST_P(MaskModeConversion, MaskFileHoldsExactIdsOnTheProjectsOwnOctree) {
  const MaskCase& c = GetParam();
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(150, 110, 70);
  auto image =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  ASSERT_TRUE(ConvertInto(dir.Path(), "organs", DataProvider(image)));

  // Labels: blocks of ids, channel 0 only; wider samples clamp at 65535.
  auto label = [](int x, int y, int z) -> uint32_t {
    // Gives each 9 x 13 x 11 cell an id of its own. In this volume x / 9 ends at 16, below the
    // factor 17, and 16 + 17 * 8 = 152 stays below 300, so no two cells share an id. The largest
    // is 152 + 300 * 6 = 1952, which fits in 16 bits.
    return static_cast<uint32_t>((x / 9) + 17 * (y / 13) + 300 * (z / 11));
  };
  auto labels = std::make_shared<ProceduralReader>(size, 1, c.type, c.channels);
  labels->blockShape = c.blockShape;
  // Serves both as the source of the conversion and as the expectation further down, so the two
  // cannot drift apart. It captures `c` and `label` by reference, and both must outlive the last
  // comparison.
  labels->value = [&](int x, int y, int z, int channel, int) -> uint32_t {
    if (channel > 0) return 77;  // other channels are ignored
    // A column of ids too large for 16 bits along the edge x = 0, y = 0, present only in the
    // 32-bit cases, so clamped and ordinary ids lie side by side in the same bricks.
    if (c.type == ProjectIO::UINT32 && x == 0 && y == 0) return 100000;
    // Eight-bit samples cannot hold ids up to 1952, so they wrap here, in the source: cell id 300
    // is delivered as 44, and 44 is what the mask has to hold.
    return c.type == ProjectIO::UINT8 ? label(x, y, z) % 256 : label(x, y, z);
  };
  {
    // The mask project and its driver live only in this scope, so the reads below go through newly
    // opened objects and not through state left from writing. The last argument has to agree with
    // the mode given to the driver.
    ProjectIO::Project mask =
        ProjectIO::CreateProject((dir / "organs").string(), "organs.vlk", true);
    ConversionDriver driver(true);
    driver.SetInput(DataProvider(labels));
    driver.SetOutput(mask);
    driver.Start();
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    // The percentage also reaches 100 when a conversion fails, so only the status shows that the
    // mask was written.
    EXPECT_EQ(mask.GetStatus(), ProjectIO::PS_VALID);
  }
  ASSERT_TRUE(fs::exists(dir / "organs" / "organs.vlk"));
  // Equal counters mean that no plane was read outside a block read. Without this check a fallback
  // to planes would give the same ids and pass unnoticed.
  if (c.blockShape.x > 0) {
    EXPECT_EQ(labels->blocksRead.load(), labels->planesRead.load());
  }

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "organs").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  MaskOctreeReader reader;
  // The mask reader takes its geometry from the image project, not from the mask file.
  reader.Init(project, project.GetDataType(), project.GetChannelCount(), project.GetBlockSize(),
              project.GetFrameCount(), project.GetPyramidHeight());
  ASSERT_TRUE(reader.GetHasBlocks());
  const int height = project.GetPyramidHeight();
  const glm::ivec3 b = project.GetBlockSize();
  // The padded extent, so that the loops visit whole bricks, including the parts beyond the volume
  // where the ids must be zero.
  const glm::ivec3 extent = project.GetProjectDimensionsInUnitVoxels();
  for (int z = 0; z < extent.z; z += b.z) {
    for (int y = 0; y < extent.y; y += b.y) {
      for (int x = 0; x < extent.x; x += b.x) {
        // Set again for every query because the lookup can change it to the level it found. A
        // coarser block returned in place of an absent leaf would show as a smaller number in the
        // check below.
        int level = height;
        // The half voxel moves the point from the brick's corner to the centre of its first voxel,
        // so it cannot be taken for a point of the neighbouring brick.
        const MaskBlock block = reader.GetBlockByPoint(0, level, glm::vec3(x, y, z) + 0.5f);
        ASSERT_EQ(level, height);
        ASSERT_TRUE(block.raster.Valid());
        ASSERT_EQ(block.raster.GetDataType(), Raster::R16);
        EXPECT_EQ(block.offset, glm::vec3(x, y, z));
        for (int vz = 0; vz < b.z; ++vz) {
          for (int vy = 0; vy < b.y; ++vy) {
            for (int vx = 0; vx < b.x; ++vx) {
              const glm::ivec3 p(x + vx, y + vy, z + vz);
              uint32_t expected = 0;
              if (p.x < size.x && p.y < size.y && p.z < size.z) {
                expected = labels->value(p.x, p.y, p.z, 0, 0);
                // Ids above 16 bits must saturate, not wrap: 100000 has to come back as 65535,
                // whereas keeping its low 16 bits would give 34464, a plausible id that belongs to
                // nothing.
                expected = std::min<uint32_t>(expected, 65535);
              }
              uint16_t id;
              std::memcpy(&id, block.raster.GetScanLinePtr(vy, vz) + 2 * vx, 2);
              ASSERT_EQ(id, expected) << "at " << p.x << "," << p.y << "," << p.z;
            }
          }
        }
      }
    }
  }
}

// The two block cases repeat the 32-bit and the two-channel sources with a block shape, so
// clamping and the choice of channel 0 are checked on both ways of reading.
INSTANTIATE_TEST_SUITE_P(
    Labels, MaskModeConversion,
    testing::Values(MaskCase{"SixteenBitIds", ProjectIO::UINT16, ProjectIO::SingleChannel},
                    MaskCase{"EightBitTwoChannels", ProjectIO::UINT8, ProjectIO::TwoChannels},
                    MaskCase{"ThirtyTwoBitClamped", ProjectIO::UINT32, ProjectIO::SingleChannel},
                    MaskCase{"ThirtyTwoBitClampedInBlocks", ProjectIO::UINT32,
                             ProjectIO::SingleChannel, glm::ivec3(16, 16, 8)},
                    MaskCase{"EightBitTwoChannelsInBlocks", ProjectIO::UINT8,
                             ProjectIO::TwoChannels, glm::ivec3(24, 20, 12)}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Rebuilds every parent from its stored children and compares the bytes. Ids are names and not
// quantities: averaging labels 10 and 20 would give 15, another label, so a parent may hold only
// ids that occur in its children.
TEST(MaskModeConversion, ParentsPickOneChildVoxel) {
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(150, 110, 70);
  auto image =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  ASSERT_TRUE(ConvertInto(dir.Path(), "m", DataProvider(image)));
  auto labels =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  {
    ProjectIO::Project mask = ProjectIO::CreateProject((dir / "m").string(), "m.vlk", true);
    ConversionDriver driver(true);
    driver.SetInput(DataProvider(labels));
    driver.SetOutput(mask);
    driver.Start();
    ASSERT_EQ(mask.GetStatus(), ProjectIO::PS_VALID);
  }
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "m").string());
  MaskOctreeReader reader;
  reader.Init(project, project.GetDataType(), project.GetChannelCount(), project.GetBlockSize(),
              project.GetFrameCount(), project.GetPyramidHeight());
  const int treeK = project.GetTreeK();
  const glm::ivec3 b = project.GetBlockSize();
  const int height = project.GetPyramidHeight();
  // With a single level there are no parents and the loops below would pass without comparing
  // anything.
  ASSERT_GE(height, 1);
  // Blocks at `level`, found by a point inside them (full-resolution voxels).
  auto blockAt = [&](int level, const glm::ivec3& cell) {
    // A voxel at `level` covers this many full-resolution voxels along each split axis. With
    // height 2 and level 1 the scale is 2, so cell 1 of bricks 76 wide starts at 1 * 76 * 2 = 152.
    // A quadtree never halves z, so its z factor stays 1.
    const int scale = 1 << (height - level);
    const glm::vec3 point(glm::vec3(cell * b) * glm::vec3(scale, scale, treeK == 8 ? scale : 1) +
                          0.5f);
    int found = level;
    MaskBlock block = reader.GetBlockByPoint(0, found, point);
    // EXPECT instead of ASSERT, because GoogleTest's ASSERT macros return without a value and this
    // lambda returns a raster. Callers test the raster's validity themselves.
    EXPECT_EQ(found, level);
    return block.raster;
  };
  // Starts one level above the leaves, which have no children. Each parent is compared with
  // children read from the file and not with the rasters computed here, so a fault at one level is
  // reported there and not carried upwards.
  for (int level = height - 1; level >= 0; --level) {
    const int cells = 1 << level;
    for (int cz = 0; cz < (treeK == 8 ? cells : 1); ++cz) {
      for (int cy = 0; cy < cells; ++cy) {
        for (int cx = 0; cx < cells; ++cx) {
          const glm::ivec3 cell(cx, cy, cz);
          Raster expected = Raster::ConstructEmpty(Raster::R16, b);
          for (int k = 0; k < treeK; ++k) {
            // The bits of the child number pick the half on each axis: bit 0 for x, bit 1 for y,
            // bit 2 for z. Child 5 is (1, 0, 1). A quadtree stops at child 3, so its z bit stays
            // 0.
            const glm::ivec3 bits(k & 1, (k >> 1) & 1, (k >> 2) & 1);
            // Cell indices double from one level to the next, so child 5 of cell (1, 0, 0) is cell
            // (3, 0, 1).
            const Raster child = blockAt(level + 1, cell * 2 + bits);
            ASSERT_TRUE(child.Valid());
            // Each child shrinks to half its size and fills its own part of the parent; a quadtree
            // child keeps its full depth. Brick sides are multiples of four, so the halves are
            // whole numbers: in a brick 76 wide the second child starts at 38.
            expected.Place(child.DownSample2X(true, treeK == 8), bits * b / 2);
          }
          const Raster parent = blockAt(level, cell);
          ASSERT_TRUE(parent.Valid());
          ASSERT_EQ(std::memcmp(parent.GetData(), expected.GetData(),
                                static_cast<size_t>(expected.GetDataSize())),
                    0)
              << "level " << level << " cell " << cx << "," << cy << "," << cz;
        }
      }
    }
  }
}

// ---- Refusals and failures ------------------------------------------------

TEST(ConversionFailure, InvalidInputsEndAtOneHundredWithAnErrorLine) {
  struct Case {
    const char* name;
    DataProvider input;
    const char* reason;
  };
  // A default-constructed provider holds no reader. The other entries have a reader but break one
  // rule each, so the reason reported can only come from that rule.
  const std::vector<Case> cases = {
      {"no reader", DataProvider(), "there is no input to read"},
      {"no voxels",
       DataProvider(std::make_shared<ProceduralReader>(glm::ivec3(0, 10, 10), 1, ProjectIO::UINT8,
                                                       ProjectIO::SingleChannel)),
       "the input has no voxels"},
      {"no frames",
       DataProvider(std::make_shared<ProceduralReader>(glm::ivec3(10, 10, 10), 0, ProjectIO::UINT8,
                                                       ProjectIO::SingleChannel)),
       "the input has 0 frames"},
      {"five channels",
       DataProvider(std::make_shared<ProceduralReader>(glm::ivec3(10, 10, 10), 1, ProjectIO::UINT8,
                                                       static_cast<ProjectIO::Channels>(5))),
       "the input has 5 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    // Declared before the driver and so destroyed after it: the sink still exists for whatever the
    // conversion's thread reports until the driver is gone.
    VelmoraTest::RecordingSink sink;
    ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "bad", false);
    ConversionDriver driver(false);
    driver.SetInput(c.input);
    driver.SetOutput(project);
    driver.StartAsynchronous();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Callers wait for 100 percent, so a refused conversion has to reach it too or they would wait
    // for ever. The deadline turns such a hang into a failed check.
    while (driver.GetPercentage() < 100.0f && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_TRUE(sink.Contains(std::string("Conversion failed: ") + c.reason)) << sink.Text();
    EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
  }
}

// Each case pairs a driver mode with an output it must refuse, while the input is valid
// throughout. A finished project is among them, and the end of the test makes sure that the
// attempts did no harm to it.
TEST(ConversionFailure, OutputMustBeAFreshProjectOfTheRightKind) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(20, 20, 8), 1, ProjectIO::UINT16,
                                                   ProjectIO::SingleChannel);
  ASSERT_TRUE(ConvertInto(dir.Path(), "done", DataProvider(reader)));
  struct Case {
    const char* name;
    bool maskMode;
    ProjectIO::Project output;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no project", false, ProjectIO::Project(), "there is no output project"},
      {"finished project", false, ProjectIO::OpenProject((dir / "done").string()),
       "the output is not a newly created project"},
      {"mask mode into a volume project", true,
       ProjectIO::CreateProject(dir.Path().string(), "volume", false), "mask file output"},
      {"volume into a mask file", false,
       ProjectIO::CreateProject((dir / "done").string(), "done.vlk", true),
       "no open metadata database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::RecordingSink sink;
    ConversionDriver driver(c.maskMode);
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(c.output);
    driver.Start();
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    // The reasons in the table are only parts of the messages, so the wording around them may
    // change without touching the test.
    EXPECT_TRUE(sink.Contains(c.reason)) << sink.Text();
  }
  // The finished project was not touched.
  ProjectIO::Project done = ProjectIO::OpenProject((dir / "done").string());
  EXPECT_EQ(done.GetStatus(), ProjectIO::PS_VALID);
  // Creating a mask project and having it refused must leave no file behind, or the finished
  // project would appear to own a mask.
  EXPECT_FALSE(fs::exists(dir / "done" / "done.vlk"));
}

TEST(ConversionFailure, UnreadablePlanesAreStoredAsZerosWithAWarning) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink sink;
  const glm::ivec3 size(40, 30, 12);
  auto reader =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  reader->failingPlanes = {3, 7};
  // Lost planes do not make the conversion fail by default; it finishes with zeros in their place,
  // and the warnings are what tells the user.
  ASSERT_TRUE(ConvertInto(dir.Path(), "holes", DataProvider(reader)));
  EXPECT_TRUE(sink.Contains("Plane 3 of frame 0 could not be read (plane cannot be read)"));
  EXPECT_TRUE(sink.Contains("Plane 7 of frame 0"));

  ProjectIO::Project project = ProjectIO::OpenProject((dir / "holes").string());
  const glm::ivec3 b = project.GetBlockSize();
  // The expected leaves come from the same reader, so its failures are switched off first and the
  // callback alone puts in the zero planes.
  reader->failingPlanes.clear();
  ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
    Raster leaf = ProceduralLeaf(*reader, b, frame, origin, Raster::R16);
    for (int z : {3, 7}) {
      // Only the leaf whose depth range holds the plane is changed, at the plane's position inside
      // that leaf: plane 7 of a leaf that starts at z = 0 goes to layer 7.
      if (z >= origin.z && z < origin.z + b.z) {
        leaf.Place(Raster::ConstructEmpty(Raster::R16, glm::ivec3(b.x, b.y, 1)),
                   glm::ivec3(0, 0, z - origin.z));
      }
    }
    return leaf;
  });
}

// Bricks that lie wholly inside the volume reuse the buffers of bricks
// already written, without zeroing them first: an unreadable plane in a later
// frame or layer must still come out as zeros, not as the plane an earlier
// brick left in that buffer. Sizes whose bricks are all full, so every leaf
// takes a buffer as it was left.
TEST(ConversionFailure, UnreadablePlanesInReusedBricksAreZeros) {
  struct Case {
    const char* name;
    glm::ivec3 size;
    int frames;
    std::set<int> failing;
  };
  const Case cases[] = {
      // An octree of 2 x 2 x 2 leaves of 64 x 64 x 128: planes in both layers.
      {"octree", glm::ivec3(128, 128, 256), 3, {3, 200}},
      // A quadtree of 2 x 2 leaves of 128 x 64 x 16.
      {"quadtree", glm::ivec3(256, 128, 16), 4, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    VelmoraTest::RecordingSink sink;
    auto reader = std::make_shared<ProceduralReader>(c.size, c.frames, ProjectIO::UINT16,
                                                     ProjectIO::SingleChannel);
    reader->failingPlanes = c.failing;
    ASSERT_TRUE(ConvertInto(dir.Path(), c.name, DataProvider(reader)));
    ProjectIO::Project project = ProjectIO::OpenProject((dir / c.name).string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    const glm::ivec3 b = project.GetBlockSize();
    // Remainders of these positive sizes are never negative, so their sum is zero only if each one
    // is. If the geometry changes and a brick is no longer full, the test stops here, because it
    // would no longer exercise the reuse it is meant for.
    ASSERT_EQ(c.size.x % b.x + c.size.y % b.y + c.size.z % b.z, 0) << "a brick is not full";
    reader->failingPlanes.clear();
    ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
      return ProceduralLeafWithZeroPlanes(*reader, b, frame, origin, c.failing);
    });
  }
}

// The file is finished with zeros in place of the planes, but the result
// says so: a caller needing every voxel can tell it from a complete run.
TEST(ConversionResult, CountsThePlanesStoredAsZerosAndNamesTheFirst) {
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(40, 30, 80);
  auto reader =
      std::make_shared<ProceduralReader>(size, 2, ProjectIO::UINT16, ProjectIO::SingleChannel);
  reader->failingPlanes = {71, 5, 40};
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "holes", false);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(reader));
  driver.SetOutput(project);
  driver.Start();
  const ConversionDriver::Result result = driver.GetResult();
  // `finished` only says that the file was written to its end, and `error` stays empty.
  // `Complete()` is stricter: it is false here because planes were stored as zeros, and a caller
  // that needs every voxel has to ask for that.
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.zeroPlanes, 6);  // three planes in each of two frames
  // Planes are read in parallel; the first in frame and plane order is named.
  EXPECT_EQ(result.firstZeroPlane, "plane 5 of frame 0: plane cannot be read");
  EXPECT_TRUE(result.filesLeftOut.empty());
  EXPECT_FALSE(result.Complete());

  // A whole conversion is complete; a failed one says why.
  reader->failingPlanes.clear();
  ProjectIO::Project whole = ProjectIO::CreateProject(dir.Path().string(), "whole", false);
  // The same driver runs again with its input kept and only the output replaced. The result must
  // describe the latest run alone: the six planes counted before may not make this one incomplete.
  driver.SetOutput(whole);
  driver.Start();
  EXPECT_TRUE(driver.GetResult().Complete());
  driver.SetOutput(whole);  // no longer a new project
  driver.Start();
  EXPECT_FALSE(driver.GetResult().finished);
  EXPECT_EQ(driver.GetResult().error, "the output is not a newly created project");
}

// A caller that keeps nothing with holes stops at the first plane lost: the
// conversion fails naming it, and the planes after it are never read (a
// store that stopped answering would make each of them wait its time-out).
TEST(ConversionResult, StopAtFirstLossFailsAtOnceNamingThePlane) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink sink;
  const glm::ivec3 size(40, 30, 200);
  auto reader =
      std::make_shared<ProceduralReader>(size, 3, ProjectIO::UINT16, ProjectIO::SingleChannel);
  reader->failingPlanes = {9, 150};
  // Makes each read slow enough that a conversion going on after the loss would take noticeably
  // longer.
  reader->delay = std::chrono::milliseconds(5);
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "lost", false);
  ConversionDriver driver(false);
  driver.SetStopAtFirstLoss(true);
  driver.SetInput(DataProvider(reader));
  driver.SetOutput(project);
  driver.Start();
  const ConversionDriver::Result result = driver.GetResult();
  EXPECT_EQ(driver.GetPercentage(), 100.0f);
  EXPECT_FALSE(result.finished);
  // The failing plane with the lowest number is the one named. Plane 150 lies in a later layer, as
  // no brick is deeper than 128, so it should never be reached.
  EXPECT_EQ(result.error, "plane 9 of frame 0 could not be read: plane cannot be read");
  EXPECT_TRUE(sink.Contains("Conversion failed: plane 9 of frame 0 could not be read"))
      << sink.Text();
  // At most the layer of bricks holding plane 9 was read, of 600 planes.
  const glm::ivec3 b = ProjectIO::ComputeProjectGeometry(size).blockSize;
  EXPECT_LE(reader->planesRead.load(), b.z) << "planes read after the loss";
  EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
}

// A volume whose bricks over all frames pass the block index's capacity is
// refused before anything is started, naming that limit, without the
// index's internal assertion.
TEST(ConversionFailure, VolumeBeyondTheBlockIndexNamesTheLimit) {
  struct Case {
    const char* name;
    glm::ivec3 size;
    int frames;
  };
  // The first case has one 16 x 16 x 16 brick per frame and one frame more than the index holds,
  // 536870913. The second needs 256 cells an axis, since 20000 / 128 is above 156, with bricks of
  // 80 x 80 x 16. That makes 250 x 250 x 250 = 15625000 leaves with voxels per frame, and 6.25
  // billion over 400 frames.
  for (const Case& c : {Case{"many frames", glm::ivec3(16, 16, 16), (1 << 29) + 1},
                        Case{"large and long", glm::ivec3(20000, 20000, 4000), 400}}) {
    SCOPED_TRACE(c.name);
    VelmoraTest::TempDir dir;
    VelmoraTest::RecordingSink sink;
    auto reader = std::make_shared<ProceduralReader>(c.size, c.frames, ProjectIO::UINT8,
                                                     ProjectIO::SingleChannel);
    ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "huge", false);
    ConversionDriver driver(false);
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(project);
    driver.Start();
    const ConversionDriver::Result result = driver.GetResult();
    EXPECT_FALSE(result.finished);
    EXPECT_NE(result.error.find("too large for one project"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("block index holds at most 536870912 (2^29) bricks"),
              std::string::npos)
        << result.error;
    EXPECT_FALSE(sink.Contains("index is too big")) << sink.Text();
    EXPECT_FALSE(sink.Contains("could not be started")) << sink.Text();
    // The limit follows from size and frame count alone, so the refusal must come before any plane
    // is read.
    EXPECT_EQ(reader->planesRead.load(), 0);
  }
}

// A reader that left files out when it opened its input.
class ReaderMissingFiles : public ProceduralReader {
 public:
  using ProceduralReader::ProceduralReader;
  // Reports one file, each entry giving the name and then the reason, although all planes of this
  // reader can be read. The loss therefore reaches the driver through this list alone.
  std::vector<std::string> GetFilesLeftOut() const override {
    return {"slices/4.dcm: its pixel data run past the end of the file"};
  }
};

TEST(ConversionResult, ListsTheFilesTheReaderLeftOut) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink sink;
  auto reader = std::make_shared<ReaderMissingFiles>(glm::ivec3(20, 20, 6), 1, ProjectIO::UINT8,
                                                     ProjectIO::SingleChannel);
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "short", false);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(reader));
  driver.SetOutput(project);
  driver.Start();
  const ConversionDriver::Result result = driver.GetResult();
  EXPECT_TRUE(result.finished);
  // No plane was lost, so the count stays zero; the list of files alone must be enough to make the
  // result incomplete.
  EXPECT_EQ(result.zeroPlanes, 0);
  EXPECT_EQ(result.filesLeftOut,
            std::vector<std::string>{"slices/4.dcm: its pixel data run past the end of the file"});
  EXPECT_FALSE(result.Complete());
  EXPECT_TRUE(sink.Contains("1 input file(s) were left out by the reader (the first: slices/4.dcm"))
      << sink.Text();
}

TEST(ConversionFailure, BudgetTooSmallForOneRowOfBricksIsRefused) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink sink;
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "tight", false);
  // 64 KiB is less than even one plane of this source: 300 x 300 voxels of two bytes are 180000
  // bytes. The budget is set before the driver starts, since it decides how the work is divided.
  project.GetImplementation()->SetMaxCacheSize(64 * 1024);
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(300, 300, 100), 1, ProjectIO::UINT16,
                                                   ProjectIO::SingleChannel);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(reader));
  driver.SetOutput(project);
  driver.Start();
  EXPECT_EQ(driver.GetPercentage(), 100.0f);
  EXPECT_TRUE(sink.Contains("Conversion failed: converting it needs at least")) << sink.Text();
  EXPECT_EQ(reader->planesRead.load(), 0);
}

// Converts the reader into the project "bands" in `dir` with a memory budget
// that has room for a row of bricks or two, not for a layer of them.
ConversionDriver::Result ConvertInBands(const VelmoraTest::TempDir& dir,
                                        const std::shared_ptr<ProceduralReader>& reader) {
  // The project and the driver are local, so both are gone when the function returns and callers
  // can open the result anew. Checks here use EXPECT because the function returns a value.
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "bands", false);
  project.GetImplementation()->SetMaxCacheSize(16 * 1024 * 1024);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(reader));
  driver.SetOutput(project);
  driver.Start();
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // The conversion has to work within the budget it was given; raising the limit to fit a whole
  // layer would defeat the purpose of the bands.
  EXPECT_LE(project.GetReserver().GetLimit(), 16u * 1024 * 1024);
  return driver.GetResult();
}

TEST(ConversionMemory, SmallBudgetConvertsInBandsAndReadsBackExactly) {
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(500, 400, 70);  // 4 x 4 cells of 128 x 100 x 36 per layer
  auto reader =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  EXPECT_TRUE(ConvertInBands(dir, reader).Complete());
  // Planes were read again for every band.
  // Once per band, at least two bands (two on two cores: fewer readers
  // leave more rows to a band).
  EXPECT_GE(reader->planesRead.load(), 2 * size.z);
  // Each band reads each plane once, so the total is a multiple of 70: 140 for two bands, 210 for
  // three. Any other total would mean planes skipped or repeated within a band.
  EXPECT_EQ(reader->planesRead.load() % size.z, 0);
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "bands").string());
  const glm::ivec3 b = project.GetBlockSize();
  ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
    return ProceduralLeaf(*reader, b, frame, origin, Raster::R16);
  });
}

// A layer converted in several bands reads its planes once per band: a plane
// that cannot be read is still one plane stored as zeros, counted and said
// once, and it is zeros in every band's bricks.
TEST(ConversionMemory, AnUnreadablePlaneOfABandedLayerIsCountedOnce) {
  VelmoraTest::TempDir dir;
  const glm::ivec3 size(500, 400, 70);
  auto reader =
      std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  reader->failingPlanes = {12};
  VelmoraTest::RecordingSink sink;
  const ConversionDriver::Result result = ConvertInBands(dir, reader);
  // Guards the premise: with a single band the plane would be met only once, and the count of one
  // below would prove nothing.
  ASSERT_GE(reader->planesRead.load(), 2 * size.z) << "the layer was not converted in bands";
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.zeroPlanes, 1);
  EXPECT_EQ(result.firstZeroPlane, "plane 12 of frame 0: plane cannot be read");
  int said = 0;
  // Counts the lines instead of asking whether the message occurs, since the point is that the
  // warning is not repeated for each band.
  for (const std::string& line : sink.Calls())
    if (line.find("Plane 12 of frame 0 could not be read") != std::string::npos) ++said;
  EXPECT_EQ(said, 1) << sink.Text();
  EXPECT_TRUE(sink.Contains("Conversion finished with 1 plane(s) stored as zeros.")) << sink.Text();
  reader->failingPlanes.clear();
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "bands").string());
  const glm::ivec3 b = project.GetBlockSize();
  ExpectPyramidMatches(project, false, [&](int frame, const glm::ivec3& origin) {
    // The callback expects zeros across the whole plane, so a band that kept other values in its
    // part of plane 12 would fail here.
    return ProceduralLeafWithZeroPlanes(*reader, b, frame, origin, {12});
  });
}

// ---- Progress ------------------------------------------------------------------

TEST(ConversionProgress, RisesMonotonicallyAndReachesOneHundredOnlyWhenTheFileIsFinal) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(260, 260, 140), 2, ProjectIO::UINT16,
                                                   ProjectIO::SingleChannel);
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "progress", false);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(reader));
  driver.SetOutput(project);
  driver.StartAsynchronous();
  std::vector<float> seen;
  for (;;) {
    const float percentage = driver.GetPercentage();
    // Keeps only changes, so equal neighbours cannot occur in the list and the strict comparison
    // below fails only when the percentage drops.
    if (seen.empty() || seen.back() != percentage) seen.push_back(percentage);
    if (percentage >= 100.0f) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The file is finished and readable the moment 100 is seen.
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // Read while the driver still exists, so whatever the end of the file needs must have been
  // written before 100 was shown, not later on destruction.
  const std::string bytes = VelmoraTest::ReadFileBytes(dir / "progress" / "progress.vlg");
  // Without at least four bytes the subtraction below would wrap around to a huge position.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "INDX");
  // At least one value must have been seen between the first and the last; otherwise the checks on
  // the order would say little about progress.
  ASSERT_GE(seen.size(), 3u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i], 100.0f);
  EXPECT_EQ(seen.back(), 100.0f);
}

TEST(ConversionInterrupted, KilledConversionIsReportedAsInterrupted) {
  // The test runs itself again as the child that converts slowly until killed.
  if (const char* folder = std::getenv("VELMORA_CONVERSION_CHILD_FOLDER")) {
    // This branch runs only in the child. With 400 planes at 20 ms each the conversion lasts long
    // enough for the parent to see the file grow and kill it.
    auto reader = std::make_shared<ProceduralReader>(glm::ivec3(200, 200, 400), 1,
                                                     ProjectIO::UINT16, ProjectIO::SingleChannel);
    reader->delay = std::chrono::milliseconds(20);
    ConvertInto(folder, "killed", DataProvider(reader));
    return;
  }
  VelmoraTest::TempDir dir;
  const fs::path vlg = dir / "killed" / "killed.vlg";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VELMORA_CONVERSION_CHILD_FOLDER", dir.Path().c_str(), 1);
    // Replaces the forked copy with a fresh run of this test program, filtered to this one test.
    // The variable set above sends that run into the child's branch. Any renaming of the test must
    // be repeated in the filter, or the child would run nothing.
    execl("/proc/self/exe", "conversion-child",
          "--gtest_filter=ConversionInterrupted.KilledConversionIsReportedAsInterrupted",
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running exit handlers or flushing output
    // buffers copied from the parent. The parent then sees a normal exit and not a signal, and
    // fails with its message.
    _exit(127);
  }
  // Kill it once some bricks are on the disk.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code code;
  // The file appears while this loop runs, so its existence is tested before its size, and the
  // overloads with an error code are used because they do not throw. If the deadline passes first,
  // the size check after the kill fails.
  while (std::chrono::steady_clock::now() < deadline &&
         (!fs::exists(vlg, code) || fs::file_size(vlg, code) < 4096)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so no destructor in the child gets to close or tidy the file, just
  // as in a crash.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure that the child is gone and writes nothing more before its files are
  // examined, and it yields the status that tells a kill from a normal exit.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";
  ASSERT_GE(fs::file_size(vlg, code), 4096u);

  VelmoraTest::RecordingSink sink;
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "killed").string());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
  // Nothing of the unfinished conversion is offered as data: the project reports no frames.
  EXPECT_EQ(project.GetFrameCount(), 0);
  EXPECT_TRUE(sink.Contains("was not converted completely")) << sink.Text();
}

TEST(ConversionInterrupted, DestroyingTheDriverStopsTheConversion) {
  VelmoraTest::TempDir dir;
  auto reader = std::make_shared<ProceduralReader>(glm::ivec3(100, 100, 400), 1, ProjectIO::UINT8,
                                                   ProjectIO::SingleChannel);
  reader->delay = std::chrono::milliseconds(5);
  ProjectIO::Project project = ProjectIO::CreateProject(dir.Path().string(), "stopped", false);
  {
    // The inner scope destroys the driver in the middle of the conversion, while the project and
    // the reader live on so that their state can be examined afterwards.
    ConversionDriver driver(false);
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(project);
    driver.StartAsynchronous();
    // Long enough for some reads to begin, yet far short of the whole: at 5 ms each, one thread
    // gets through about ten of the 400 planes in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The counter is read once the destructor has returned. A destructor that waited for the
  // conversion to end instead of stopping it would leave all 400 planes read.
  EXPECT_LT(reader->planesRead.load(), 400);
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERTING);  // never finished
}

}  // namespace

// The empty reader: reported values and zero-filled blocks.

#include <gtest/gtest.h>

#include <string>

#include "Foundation/Voxels/Readers/EmptyReader.h"
#include "ReaderTestSupport.h"

namespace {

// Checks that an empty reader reports the size, channels, sample type and frames it was built
// with, and that its blocks hold zeros. The table test goes through the provider that
// OpenEmptyReader returns. The other tests build the reader class directly to reach the included
// channels, the channel names and a channel count that no raster type fits.
struct EmptyCase {
  std::string name;
  DataProvider provider;
  glm::ivec3 size;
  int channels;
  ProjectIO::DataType dataType;
  int frames;
  glm::ivec3 blockOffset;
  glm::ivec3 blockSize;
  int blockFrame;
  Raster::DataType blockType;
};

TEST(EmptyReader, ReportsItsValuesAndReadsZeros) {
  const EmptyCase cases[] = {
      {"NoArguments", OpenEmptyReader(), glm::ivec3(0), 1, ProjectIO::UINT8, 1, glm::ivec3(0),
       glm::ivec3(4), 0, Raster::R8},
      {"SizedDefaultFrames",
       OpenEmptyReader(glm::ivec3(512, 512, 100), ProjectIO::ThreeChannels, ProjectIO::UINT16),
       glm::ivec3(512, 512, 100), 3, ProjectIO::UINT16, 1, glm::ivec3(1000, 0, 0), glm::ivec3(64),
       5, Raster::RGB16},
      {"FramesAndFloat",
       OpenEmptyReader(glm::ivec3(7, 5, 3), ProjectIO::TwoChannels, ProjectIO::FLOAT, 4),
       glm::ivec3(7, 5, 3), 2, ProjectIO::FLOAT, 4, glm::ivec3(-3, 2, 1), glm::ivec3(5, 3, 2), 3,
       Raster::RGF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataProvider provider = c.provider;
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), c.size);
    EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), c.channels);
    EXPECT_EQ(provider.GetDataType(), c.dataType);
    EXPECT_EQ(provider.GetFrameCount(), c.frames);
    EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
    EXPECT_EQ(provider.GetVoxelUnit(), "");
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
    // Each row's block reaches outside its volume, and the second also asks for frame 5 of 1.
    // Position and frame are thus not range-checked: x = 1000 in a 512 wide volume still gives
    // zeros.
    const Raster block = provider.ReadBlock(c.blockOffset, c.blockSize, c.blockFrame);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(block.GetDataType(), c.blockType);
    EXPECT_EQ(block.GetSize(), c.blockSize);
    const uint8_t* data = block.GetData();
    size_t nonZero = 0;
    // The comparison adds 0 or 1 per byte, so a bad block fails once with a count, not once per
    // byte.
    for (size_t i = 0; i < block.GetBufferSize(); ++i) nonZero += data[i] != 0;
    EXPECT_EQ(nonZero, 0u);
  }
}

TEST(EmptyReader, IncludedChannelsAreKeptButDoNotChangeReads) {
  EmptyReader reader(glm::ivec3(8, 8, 8), ProjectIO::FourChannels, ProjectIO::UINT8, 1);
  reader.SetIncludedChannels({0});
  EXPECT_EQ(reader.GetIncludedChannels(), std::vector<int>{0});
  EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
  // One channel is included, yet the block still has four: the list is stored and does not narrow
  // the read.
  EXPECT_EQ(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).GetDataType(), Raster::RGBA8);
  const EmptyReader copy = reader;
  EXPECT_EQ(copy.GetIncludedChannels(), std::vector<int>{0});
  EXPECT_EQ(copy.GetSize(), glm::ivec3(8));
}

TEST(EmptyReader, ChannelNamesCountFromOne) {
  EmptyReader reader(glm::ivec3(1), ProjectIO::TwoChannels, ProjectIO::UINT8, 1);
  EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2"}));
}

TEST(EmptyReader, ValuesWithoutARasterTypeReadAsNothing) {
  // The cast makes a count beyond the four channels used above; the read must answer with an
  // invalid raster.
  EmptyReader reader(glm::ivec3(4), static_cast<ProjectIO::Channels>(5), ProjectIO::UINT8, 1);
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());
}

}  // namespace

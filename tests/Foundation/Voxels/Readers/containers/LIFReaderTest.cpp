// The LIF reader over files written by lif_fixtures.py: container versions,
// memory-block mapping, sample types, voxel size, channel order and damaged
// files.

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"
#include "Foundation/Voxels/Readers/LIFReader.h"
#include "../ReaderTestSupport.h"

using ContainerTest::CountMismatches;
using ContainerTest::LoadVolume;
using ContainerTest::Quote;

namespace {

// GoogleTest builds a new object of this class for each test, so the directory and the recorded
// log are not shared between tests. The parameterised suites below derive from it and add only
// their parameter type.
class LIFFixture : public ::testing::Test {
 protected:
  // Passes the target path and the JSON options to the script as two quoted arguments. The
  // returned path is also the prefix of the raw dumps, as in path + ".f0c0.raw" for frame 0,
  // channel 0.
  std::string Write(const std::string& name, const std::string& options) {
    const std::string path = (dir / name).string();
    ContainerTest::RunWriter("lif_fixtures.py", Quote(path) + " " + Quote(options));
    return path;
  }
  // Takes width and height from the reader, so the block spans a full plane. Its depth is 1, so
  // source plane z lands at z 0 of the raster; callers therefore pass (0, 0, z) as the offset when
  // they compare it with a whole volume.
  static Raster Plane(IReader& reader, int z, int frame = 0) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
  }

  // Declared first, so it is constructed before the two recorders and destroyed after them. A
  // provider local to a test body is gone before any of the three.
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

class LIFVersions : public LIFFixture, public ::testing::WithParamInterface<int> {};

// The extents 13, 7 and 4 all differ, so swapped axes cannot go unnoticed. Every plane of every
// frame is compared with that frame's own dump; a zero-size block counted as a frame would pair
// the frames with the wrong dumps.
TEST_P(LIFVersions, FramesSkipZeroSizeBlocksAndPlanesEqualTheArrays) {
  // The raw string is split so that the version can be inserted as a bare number: parameter 2
  // gives {"version":2,"resolutions":[12,12],...}.
  const std::string path = Write("v.lif", R"({"version":)" + std::to_string(GetParam()) +
                                              R"(,"resolutions":[12,12],"frames":3,
      "dims":[[13,1.3e-05,"m"],[7,7e-06,"m"],[4,8e-06,"m"]],"zeroBlockBefore":1})");
  DataProvider provider = OpenLIF(path);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(13, 7, 4));
  EXPECT_EQ(provider.GetFrameCount(), 3);
  EXPECT_EQ(provider.GetChannelsCount(), 2);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  EXPECT_EQ(provider.GetVoxelUnit(), "m");
  EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
  for (int frame = 0; frame < 3; ++frame) {
    const auto c0 = LoadVolume(path + ".f" + std::to_string(frame) + "c0.raw", {13, 7, 4}, 2);
    const auto c1 = LoadVolume(path + ".f" + std::to_string(frame) + "c1.raw", {13, 7, 4}, 2);
    for (int z = 0; z < 4; ++z) {
      const Raster plane = Plane(provider, z, frame);
      // Two channels of 12 bits arrive as two 16-bit components. This is an ASSERT because the
      // comparisons below read components 0 and 1.
      ASSERT_EQ(plane.GetDataType(), Raster::RG16);
      EXPECT_EQ(CountMismatches(plane, 0, c0, glm::ivec3(0, 0, z)), 0) << frame << " " << z;
      EXPECT_EQ(CountMismatches(plane, 1, c1, glm::ivec3(0, 0, z)), 0) << frame << " " << z;
    }
  }
  // Checked after the reads, so it covers errors logged while opening and while reading blocks.
  EXPECT_FALSE(log.Contains("E: ")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Containers, LIFVersions, ::testing::Values(1, 2));

// Pairs the bits declared per sample with the expected type and the bytes per sample in the dump.
// Twelve bits take two whole bytes, so a 16 x 12 x 3 dump then holds 576 * 2 = 1152 bytes.
struct ResolutionCase {
  int bits;
  ProjectIO::DataType type;
  int bytes;
};
// GoogleTest prints a parameter through this operator, which must sit in the parameter's own
// namespace to be found. Without it a failure would show the struct as raw bytes.
std::ostream& operator<<(std::ostream& os, const ResolutionCase& c) { return os << c.bits; }

class LIFResolutions : public LIFFixture, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(LIFResolutions, BitsGiveTheSampleType) {
  const ResolutionCase& c = GetParam();
  const std::string path = Write("r.lif", R"({"resolutions":[)" + std::to_string(c.bits) + "]}");
  DataProvider provider = OpenLIF(path);
  EXPECT_EQ(provider.GetDataType(), c.type);
  EXPECT_EQ(provider.GetChannelsCount(), 1);
  const auto volume = LoadVolume(path + ".f0c0.raw", {16, 12, 3}, c.bytes);
  // The last plane starts at sample 2 * 16 * 12 = 384, which is byte 768 with two-byte samples, so
  // a wrong sample width would also show as a wrong position.
  EXPECT_EQ(CountMismatches(Plane(provider, 2), 0, volume, glm::ivec3(0, 0, 2)), 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, LIFResolutions,
                         ::testing::Values(ResolutionCase{8, ProjectIO::UINT8, 1},
                                           ResolutionCase{12, ProjectIO::UINT16, 2},
                                           ResolutionCase{16, ProjectIO::UINT16, 2},
                                           ResolutionCase{32, ProjectIO::UINT32, 4}),
                         [](const auto& info) { return std::to_string(info.param.bits); });

// Voxel size is length divided by element count: 0.00015 / 512 is about 2.93e-07 and 4e-06 / 4 is
// 1e-06. With no third dimension, the depth and the z voxel size both become 1. The second length
// is not rescaled, although its unit differs from the first.
TEST_F(LIFFixture, VoxelSizeFromLengthOverElementsAndTwoDimensions) {
  const std::string path =
      Write("d.lif", R"({"dims":[[512,0.00015,"m"],[4,-4e-06,"um"]],"timeStamps":0})");
  DataProvider provider = OpenLIF(path);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(512, 4, 1));
  const glm::vec3 voxel = provider.GetVoxelDimensions();
  EXPECT_FLOAT_EQ(voxel.x, static_cast<float>(0.00015 / 512));
  EXPECT_FLOAT_EQ(voxel.y, static_cast<float>(4e-06 / 4));  // the sign dropped
  EXPECT_EQ(voxel.z, 1.0f);
  EXPECT_EQ(provider.GetVoxelUnit(), "m");  // the first dimension's
  EXPECT_EQ(provider.GetFrameCount(), 1);   // no time stamps: one frame
}

// Comparing component c with dump c shows that the first four channels are kept in file order. The
// dump of the fifth is not loaded, since an RGBA8 raster has no component for it.
TEST_F(LIFFixture, FiveChannelsGiveFourAndTheOrderKeepsTheFifthOut) {
  const std::string path = Write("five.lif", R"({"resolutions":[8,8,8,8,8]})");
  DataProvider provider = OpenLIF(path);
  EXPECT_EQ(provider.GetChannelsCount(), 4);
  const Raster plane = Plane(provider, 1);
  ASSERT_EQ(plane.GetDataType(), Raster::RGBA8);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(CountMismatches(plane, c, LoadVolume(path + ".f0c" + std::to_string(c) + ".raw", {16, 12, 3}, 1),
                              glm::ivec3(0, 0, 1)),
              0)
        << c;
  }
}

TEST_F(LIFFixture, FrameWithoutAMemoryBlockReadsAsZerosWithAWarning) {
  // Three time stamps, one memory block.
  const std::string path = Write("short.lif", R"({"frames":3,"blocks":1})");
  DataProvider provider = OpenLIF(path);
  ASSERT_EQ(provider.GetFrameCount(), 3);
  // Frame 2 is the last of the three, and with a single block only frame 0 can have data.
  const Raster plane = Plane(provider, 0, 2);
  ASSERT_TRUE(plane.Valid());
  // Laid out like a loaded dump: 16 * 12 * 3 = 576 zero bytes, the extent, and one byte per
  // sample.
  ContainerTest::Volume zeros{std::string(16 * 12 * 3, '\0'), {16, 12, 3}, 1};
  EXPECT_EQ(CountMismatches(plane, 0, zeros, glm::ivec3(0)), 0);
  EXPECT_TRUE(log.Contains("frame 2")) << log.Text();
}

// --- Refused files ------------------------------------------------------------

struct LIFBrokenCase {
  // Also becomes the test name suffix, so it must be unique and hold only letters and digits.
  std::string name;
  std::string options;  // empty: `make` builds the file
  std::function<std::string(const std::filesystem::path&)> make;
};
std::ostream& operator<<(std::ostream& os, const LIFBrokenCase& c) { return os << c.name; }

class LIFBroken : public LIFFixture, public ::testing::WithParamInterface<LIFBrokenCase> {};

// A refused LIF still gives a provider that reports itself valid; the zero size is what marks the
// failure. Callers therefore cannot rely on Valid() alone here.
TEST_P(LIFBroken, IsRefusedByNameWithAZeroSize) {
  const LIFBrokenCase& c = GetParam();
  // Each case needs either options or a callable `make`: with empty options the function is
  // called, and calling an empty std::function throws.
  const std::string path = c.options.empty() ? c.make(dir.Path()) : Write("bad.lif", c.options);
  DataProvider provider;
  ASSERT_NO_THROW(provider = OpenLIF(path));
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0));
  EXPECT_TRUE(log.Contains(path)) << log.Text();
  // An ordinary plane request must come back as an invalid raster.
  EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(16, 12, 1), 0).Valid());
}

INSTANTIATE_TEST_SUITE_P(
    Files, LIFBroken,
    ::testing::Values(
        LIFBrokenCase{"Missing", "", [](const std::filesystem::path& d) { return (d / "none.lif").string(); }},
        LIFBrokenCase{"Empty", "",
                   [](const std::filesystem::path& d) {
                     VelmoraTest::WriteFileBytes(d / "empty.lif", "");
                     return (d / "empty.lif").string();
                   }},
        LIFBrokenCase{"BadTestValue", R"({"testValue":113})", nullptr},
        LIFBrokenCase{"TruncatedMemoryBlock", R"({"frames":2,"truncate":10})", nullptr},
        LIFBrokenCase{"TruncatedHeader", "",
                   [](const std::filesystem::path& d) {
                     // The length 9 is explicit because the literal contains zero bytes; without
                     // it the string would end after its first byte. With the 40 filler characters
                     // the file is 49 bytes long.
                     std::string bytes("\x70\0\0\0\xff\xff\0\0\x2a", 9);
                     VelmoraTest::WriteFileBytes(d / "head.lif", bytes + std::string(40, 'x'));
                     return (d / "head.lif").string();
                   }},
        LIFBrokenCase{"NoChannels", R"({"resolutions":[]})", nullptr},
        LIFBrokenCase{"UnknownVersion", R"({"version":3})", nullptr}),
    [](const auto& info) { return info.param.name; });

}  // namespace

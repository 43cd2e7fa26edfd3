// The CZI reader over containers written by czi_fixtures.py: raw, zstd_0 and
// zstd_1 sub-blocks, tile placement and overlap, channels, frames and planes,
// pixel types, and damaged files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ContainerTestSupport.h"
#include "Foundation/Voxels/Readers/CZIReader.h"
#include "../ReaderTestSupport.h"

using ContainerTest::CountMismatches;
using ContainerTest::LoadVolume;
using ContainerTest::Quote;
using ContainerTest::Volume;

namespace {

// Checks the CZI reader against planes that the Python writer composes on its own. A test passes
// JSON options to Write, which makes the container and, beside it, raw dumps of its planes; the
// test then opens the container, reads through Plane and counts the voxels that differ from
// Expected. gtest builds a new fixture for each test, so the temporary folder and the recorded log
// are not shared between tests. Files to be refused are partly made by damaging the output of
// Good, and a refusal shows as a zero size plus the path in the log.
class CZIFixture : public ::testing::Test {
 protected:
  // Both arguments go through the shell, so both are quoted; the JSON is full of double quotes and
  // brackets. A failing writer marks the test as failed but does not stop it, and the path is
  // returned all the same.
  std::string Write(const std::string& name, const std::string& options) {
    const std::string path = (dir / name).string();
    ContainerTest::RunWriter("czi_fixtures.py", Quote(path) + " " + Quote(options));
    return path;
  }
  // Reads one whole plane as a block one voxel deep. The size is asked from the reader on each
  // call, so the reader must be open already.
  static Raster Plane(IReader& reader, int z, int frame = 0) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
  }
  // The expected plane of (c, t, z) the writer composed; zeros when it wrote none.
  static Volume Expected(const std::string& path, int c, int t, int z, glm::ivec2 size, int bytes) {
    // Channel 1, frame 1, plane 2 of six.czi gives six.czi.c1t1z2.raw, the naming the writer must
    // keep to.
    const std::string file = path + ".c" + std::to_string(c) + "t" + std::to_string(t) + "z" +
                             std::to_string(z) + ".raw";
    if (!std::filesystem::exists(file)) {
      // The cast comes first so that the product is computed in size_t. A 17 x 9 plane of one byte
      // per voxel gives 153 zero bytes.
      return Volume{std::string(static_cast<size_t>(size.x) * size.y * bytes, '\0'),
                    {size.x, size.y, 1}, bytes};
    }
    return LoadVolume(file, {size.x, size.y, 1}, bytes);
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

TEST_F(CZIFixture, TilesOfEveryCompressionLandAtTheirPlace) {
  // The tiles start at x = 1000, so placement must be relative to the smallest start: the right
  // edge 1512 + 512 = 2024 less 1000 gives the width 1024. The second column is split in y between
  // the two zstd variants.
  const std::string path = Write("tiles.czi", R"({"pixelType":"Gray16","sizes":{"X":1024,"Y":64,"C":1},
      "distance":{"X":1e-7,"Y":2e-7},
      "tiles":[{"x":1000,"y":0,"w":512,"h":64,"compression":0,"c":0},
               {"x":1512,"y":0,"w":512,"h":32,"compression":5,"c":0},
               {"x":1512,"y":32,"w":512,"h":32,"compression":6,"c":0}]})");
  // Remembering the state from before the call keeps the check valid when a test.xml already lies
  // in the working directory.
  const auto cwdBefore = std::filesystem::exists("test.xml");
  DataProvider provider = OpenCZI(path);
  EXPECT_EQ(std::filesystem::exists("test.xml"), cwdBefore);  // nothing written beside anything
  EXPECT_EQ(provider.GetSize(), glm::ivec3(1024, 64, 1));
  EXPECT_EQ(provider.GetFrameCount(), 1);
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
  EXPECT_EQ(provider.GetChannelsCount(), 1);
  EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
  // The file states metres and the reader answers in micrometres: 1e-7 becomes 0.1. No distance is
  // given for Z, which then must be exactly 1.
  const glm::vec3 voxel = provider.GetVoxelDimensions();
  EXPECT_NEAR(voxel.x, 0.1f, 1e-6f);
  EXPECT_NEAR(voxel.y, 0.2f, 1e-6f);
  EXPECT_EQ(voxel.z, 1.0f);
  const Raster plane = Plane(provider, 0);
  ASSERT_TRUE(plane.Valid());
  EXPECT_EQ(CountMismatches(plane, 0, Expected(path, 0, 0, 0, {1024, 64}, 2), glm::ivec3(0)), 0);
  // The second tile's first voxel is at x = 512.
  EXPECT_NE(ReaderTest::Sample(plane, 512, 0, 0), 0u);
  EXPECT_FALSE(log.Contains("E: "));
}

TEST_F(CZIFixture, LaterEntryWinsWhereTilesOverlapAndHiLoPackingIsUndone) {
  // The first two tiles share x 20 to 39 and y 10 to 29, where the second, listed later, must
  // show. They use different compressions, so a wrong order and a wrong decoder both appear as
  // mismatches. The third tile lies clear of them, at x 50 to 59 and y 0 to 9.
  const std::string path = Write("overlap.czi", R"({"pixelType":"Gray16",
      "tiles":[{"x":0,"y":0,"w":40,"h":30,"compression":6,"hilo":true},
               {"x":20,"y":10,"w":40,"h":30,"compression":5},
               {"x":50,"y":0,"w":10,"h":10,"compression":0,"empty":true}]})");
  DataProvider provider = OpenCZI(path);
  // The extent is that of all tiles together: 20 + 40 = 60 wide and 10 + 30 = 40 high.
  ASSERT_EQ(provider.GetSize(), glm::ivec3(60, 40, 1));
  const Raster plane = Plane(provider, 0);
  EXPECT_EQ(CountMismatches(plane, 0, Expected(path, 0, 0, 0, {60, 40}, 2), glm::ivec3(0)), 0);
}

TEST_F(CZIFixture, SixChannelsFramesAndPlanes) {
  // Channels 0-5 with names; sub-blocks of channel 1 carry T, the others do
  // not (so they answer frame 0 only); three planes each.
  std::string tiles;
  for (int c = 0; c < 6; ++c) {
    for (int z = 0; z < 3; ++z) {
      // Channel 1 gets two frames and the others one, which makes 5 * 3 + 2 * 3 = 21 sub-blocks.
      for (int t = 0; t < (c == 1 ? 2 : 1); ++t) {
        if (!tiles.empty()) tiles += ",";
        // The remainder of c + z picks the compression: 0 gives raw, 1 gives 5 and 2 gives 6. Over
        // its three planes each channel therefore meets all three.
        tiles += R"({"x":0,"y":0,"w":17,"h":9,"compression":)" + std::to_string((c + z) % 3 == 2 ? 6 : (c + z) % 3 == 1 ? 5 : 0) +
                 R"(,"c":)" + std::to_string(c) + R"(,"z":)" + std::to_string(z) +
                 (c == 1 ? R"(,"t":)" + std::to_string(t) : std::string()) +
                 R"(,"extra":[["S",0],["M",)" + std::to_string(c) + "]]}";
      }
    }
  }
  const std::string path = Write("six.czi", R"({"pixelType":"Gray8","sizes":{"C":6,"T":2,"Z":3},
      "channelNames":["a","b","c","d","e","f"],"tiles":[)" + tiles + "]}");
  CZIReader reader;
  ASSERT_TRUE(reader.OpenFile(path));
  EXPECT_EQ(reader.GetSize(), glm::ivec3(17, 9, 3));
  EXPECT_EQ(reader.GetFrameCount(), 2);
  // Six channels are stored, but a block carries at most four, so the first four are selected at
  // the start. The names below still list all six.
  EXPECT_EQ(reader.GetChannelsCount(), 4);
  EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  for (int frame = 0; frame < 2; ++frame) {
    for (int z = 0; z < 3; ++z) {
      const Raster plane = Plane(reader, z, frame);
      ASSERT_EQ(plane.GetDataType(), Raster::RGBA8);
      for (int c = 0; c < 4; ++c) {
        // With channels 0 to 3 selected, the position in the block equals the channel number in
        // the file. In frame 1 only channel 1 has dumps; for the others Expected supplies zeros,
        // so the reader must not repeat their frame 0.
        EXPECT_EQ(CountMismatches(plane, c, Expected(path, c, frame, z, {17, 9}, 1), glm::ivec3(0)), 0)
            << "frame " << frame << " plane " << z << " channel " << c;
      }
    }
  }
  // A channel outside the default four can be chosen, and it then arrives as channel 0 of a
  // single-channel block.
  reader.SetIncludedChannels({5});
  const Raster five = Plane(reader, 2);
  EXPECT_EQ(five.GetDataType(), Raster::R8);
  EXPECT_EQ(CountMismatches(five, 0, Expected(path, 5, 0, 2, {17, 9}, 1), glm::ivec3(0)), 0);
  // Five channels have no raster type to hold them, so the read must give an invalid raster.
  reader.SetIncludedChannels({0, 1, 2, 3, 4});
  EXPECT_FALSE(Plane(reader, 0).Valid());
}

// One pixel type and the outcome expected for it. The type and byte count are compared only for
// accepted cases; in refused ones they merely fill the fields.
struct PixelCase {
  std::string pixelType;
  bool accepted;
  ProjectIO::DataType type;
  int bytes;
};
// gtest prints the parameter through this operator when a case fails. It has to stay in the
// namespace of PixelCase to be found.
std::ostream& operator<<(std::ostream& os, const PixelCase& c) { return os << c.pixelType; }

class CZIPixelTypes : public CZIFixture, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(CZIPixelTypes, GreyTypesAreReadOthersRefusedByName) {
  const PixelCase& c = GetParam();
  const std::string path = Write("p.czi", R"({"pixelType":")" + c.pixelType +
                                              R"(","tiles":[{"x":0,"y":0,"w":11,"h":7,"compression":5}]})");
  CZIReader reader;
  EXPECT_EQ(reader.OpenFile(path), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    // The message must name both the file and the pixel type, so that a user learns why it was
    // refused.
    EXPECT_TRUE(log.Contains(path) && log.Contains(c.pixelType)) << log.Text();
    return;
  }
  EXPECT_EQ(reader.GetDataType(), c.type);
  EXPECT_EQ(CountMismatches(Plane(reader, 0), 0, Expected(path, 0, 0, 0, {11, 7}, c.bytes), glm::ivec3(0)), 0);
}

// The pixel type doubles as the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Types, CZIPixelTypes,
                         ::testing::Values(PixelCase{"Gray8", true, ProjectIO::UINT8, 1},
                                           PixelCase{"Gray16", true, ProjectIO::UINT16, 2},
                                           PixelCase{"Gray32", true, ProjectIO::UINT32, 4},
                                           PixelCase{"Bgr24", false, ProjectIO::UINT8, 3},
                                           PixelCase{"Gray32Float", false, ProjectIO::UINT8, 4}),
                         [](const auto& info) { return info.param.pixelType; });

TEST_F(CZIFixture, CorruptZstdSubBlockReadsAsZerosWithAnError) {
  const std::string path = Write("corrupt.czi", R"({"pixelType":"Gray16",
      "tiles":[{"x":0,"y":0,"w":64,"h":64,"compression":5},
               {"x":64,"y":0,"w":64,"h":64,"compression":6,"corrupt":true}]})");
  DataProvider provider = OpenCZI(path);
  // The damage lies in the data of one sub-block, not in the directory, so opening succeeds and
  // the full extent of 64 + 64 = 128 is known.
  ASSERT_EQ(provider.GetSize(), glm::ivec3(128, 64, 1));
  const Raster plane = Plane(provider, 0);
  ASSERT_TRUE(plane.Valid());
  // The good tile as written, the corrupt one zeros.
  EXPECT_EQ(CountMismatches(plane, 0, Expected(path, 0, 0, 0, {128, 64}, 2), glm::ivec3(0)), 0);
  EXPECT_TRUE(log.Contains(path)) << log.Text();
}

// --- Refused files ------------------------------------------------------------

struct CZIBrokenCase {
  std::string name;
  // Builds the damaged file and returns its path. It gets the running fixture for its Write and
  // the temporary folder for files made by hand.
  std::function<std::string(CZIFixture&, const std::filesystem::path&)> make;
};
std::ostream& operator<<(std::ostream& os, const CZIBrokenCase& c) { return os << c.name; }

// The using declaration makes the protected Write public, since Good and the lambdas of the cases
// are not members of the fixture.
class CZIBroken : public CZIFixture, public ::testing::WithParamInterface<CZIBrokenCase> {
 public:
  using CZIFixture::Write;
};

std::string Good(CZIFixture& f) {
  // The downcast is valid because these functions are called only from the CZIBroken test, which
  // passes itself.
  return static_cast<CZIBroken&>(f).Write(
      "good.czi", R"({"tiles":[{"x":0,"y":0,"w":64,"h":64,"compression":5},
                             {"x":64,"y":0,"w":64,"h":64,"compression":0}]})");
}

// Overwrites bytes of a file at a position.
void Patch(const std::string& path, size_t position, const std::string& bytes) {
  // The replacement is as long as what it replaces, so the file keeps its length and later offsets
  // stay true. The position must lie within the file, as replace throws beyond its end.
  std::string content = VelmoraTest::ReadFileBytes(path);
  content.replace(position, bytes.size(), bytes);
  VelmoraTest::WriteFileBytes(path, content);
}

TEST_P(CZIBroken, IsRefusedByNameWithAZeroSize) {
  const std::string path = GetParam().make(*this, dir.Path());
  DataProvider provider;
  ASSERT_NO_THROW(provider = OpenCZI(path));
  // A refused file still gives a valid provider; only its zero size tells it apart, and reading
  // from it must not throw.
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0));
  EXPECT_TRUE(log.Contains(path)) << log.Text();
  EXPECT_NO_THROW(provider.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 1), 0));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CZIBroken,
    ::testing::Values(
        CZIBrokenCase{"Missing", [](CZIFixture&, const std::filesystem::path& d) {
                     return (d / "none.czi").string();
                   }},
        CZIBrokenCase{"NotZisraw",
                   [](CZIFixture&, const std::filesystem::path& d) {
                     VelmoraTest::WriteFileBytes(d / "x.czi", std::string(600, 'A'));
                     return (d / "x.czi").string();
                   }},
        CZIBrokenCase{"Truncated",
                   [](CZIFixture& f, const std::filesystem::path& d) {
                     const std::string bytes = VelmoraTest::ReadFileBytes(Good(f));
                     VelmoraTest::WriteFileBytes(d / "cut.czi", bytes.substr(0, bytes.size() - 100));
                     return (d / "cut.czi").string();
                   }},
        CZIBrokenCase{"EntryPastTheEnd",
                   [](CZIFixture& f, const std::filesystem::path&) {
                     const std::string path = Good(f);
                     const std::string bytes = VelmoraTest::ReadFileBytes(path);
                     int64_t directory = 0;
                     // The file header holds the position of the sub-block directory 52 bytes
                     // after its 32-byte segment header. memcpy avoids a misaligned read of the
                     // eight bytes.
                     std::memcpy(&directory, bytes.data() + 32 + 52, 8);
                     // filePosition of the second entry (after the first
                     // entry's 32 + 2 * 20 bytes).
                     const int64_t far = static_cast<int64_t>(bytes.size()) + 1000;
                     // The sum passes the segment header (32), the fixed part of the directory
                     // (128), the first entry (72) and 6 bytes of the second. It holds only while
                     // the first tile of Good has two dimensions; a third would shift the target
                     // by 20.
                     Patch(path, static_cast<size_t>(directory) + 32 + 128 + 72 + 6,
                           std::string(reinterpret_cast<const char*>(&far), 8));
                     return path;
                   }},
        CZIBrokenCase{"EntryCountPastTheEnd",
                   [](CZIFixture& f, const std::filesystem::path&) {
                     const std::string path = Good(f);
                     const std::string bytes = VelmoraTest::ReadFileBytes(path);
                     int64_t directory = 0;
                     std::memcpy(&directory, bytes.data() + 32 + 52, 8);
                     // The count is positive, so a test for negative values does not catch it, and
                     // multiplied by the entry size it exceeds 32 bits.
                     const int32_t count = 0x7FFFFFF0;
                     Patch(path, static_cast<size_t>(directory) + 32,
                           std::string(reinterpret_cast<const char*>(&count), 4));
                     return path;
                   }},
        CZIBrokenCase{"MetadataSizePastTheEnd",
                   [](CZIFixture& f, const std::filesystem::path&) {
                     const std::string path = Good(f);
                     const int32_t size = 0x7FFFFFF0;
                     // The position is written out here instead of being looked up, so it depends
                     // on the writer placing the metadata segment at byte 544.
                     Patch(path, 544 + 32, std::string(reinterpret_cast<const char*>(&size), 4));
                     return path;
                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace

// The MRC reader over files written by mrcfile (compared with mrcfile's own
// data), and refused headers.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/Voxels/Readers/MRCReader.h"
#include "RawVolumeCases.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Reads MRC volumes and compares them with the data mrcfile holds, then damages single header
// words and checks the message and the outcome. The suite set-up makes the files and case list
// once and keeps them in static members that the tests only read. The refusal suite derives from
// this fixture to use the same folder, but changes a copy of one file in a folder of its own.
// Where a test inspects the log, the recorder is created before the file is opened.
class MRCTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    s_cases = RawVolumeTest::MakeCases(s_dir->Path(), "mrc '" + s_dir->Path().string() + "'");
  }
  static void TearDownTestSuite() {
    // The paths in s_cases point into this folder, so they are dead from here until a set-up fills
    // the list again.
    delete s_dir;
    s_dir = nullptr;
  }
  static VelmoraTest::TempDir* s_dir;
  static std::vector<RawVolumeTest::Case> s_cases;
};
VelmoraTest::TempDir* MRCTable::s_dir = nullptr;
std::vector<RawVolumeTest::Case> MRCTable::s_cases;

TEST_F(MRCTable, EveryFileReadsAsMrcfileHasIt) {
  VelmoraTest::RecordingSink log;
  ASSERT_GE(s_cases.size(), 13u);
  for (const auto& c : s_cases) {
    // Each file is opened twice: the factory's provider is checked for its size, the reader itself
    // for everything CheckReader compares.
    DataProvider provider = OpenMRC(c.path);
    ASSERT_TRUE(provider.Valid());
    MRCReader reader;
    reader.OpenFile(c.path);
    RawVolumeTest::CheckReader(reader, c, false);
    EXPECT_EQ(provider.GetSize(), c.size);
  }
  EXPECT_FALSE(log.Contains("E: ")) << log.Text();
}

TEST_F(MRCTable, SignedSamplesAreOffsetIntoTheUnsignedType) {
  // mrcfile's data of mode 1 hold int16; the engine's samples are value + 32768.
  for (const auto& c : s_cases) {
    // One file with one-byte and one with two-byte samples are enough to cover both offsets, 128
    // and 32768.
    if (c.name != "mode1_little" && c.name != "mode0_big") continue;
    MRCReader reader;
    reader.OpenFile(c.path);
    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(13, 11, 1), 0);
    const std::string all = VelmoraTest::ReadFileBytes(c.expected);
    ASSERT_TRUE(plane.Valid());
    const size_t b = c.dataType == 0 ? 1 : 2;
    // Samples are stored x first, then y, then z: (3 * 143 + 2 * 13 + 5) = 460 samples before x =
    // 5, y = 2, z = 3, which is byte 920 for two-byte data.
    const size_t at = (3 * 11 * 13 + 2 * 13 + 5) * b;
    // The cast to uint8_t prevents sign extension: a char holding 0xC8 would otherwise widen to
    // 0xFFFFFFC8.
    uint32_t expected = static_cast<uint8_t>(all[at]);
    if (b == 2) expected |= static_cast<uint32_t>(static_cast<uint8_t>(all[at + 1])) << 8;
    EXPECT_EQ(ReaderTest::Sample(plane, 5, 2, 0), expected) << c.name;
    // The offset the conversion records, so that the values come back.
    EXPECT_EQ(reader.GetSignedSampleOffset(), b == 1 ? 128 : 32768) << c.name;
  }
  for (const auto& c : s_cases) {
    // Mode 6 is unsigned 16-bit already, so nothing is shifted and the recorded offset is 0.
    if (c.name != "mode6_little") continue;
    MRCReader reader;
    reader.OpenFile(c.path);
    EXPECT_EQ(reader.GetSignedSampleOffset(), 0) << c.name;
  }
}

TEST_F(MRCTable, ArbitraryBlocksAndMissingPlanesGiveNothing) {
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
  const auto& c = s_cases.front();
  MRCReader reader;
  reader.OpenFile(c.path);
  // x = 1 with width 12 ends exactly at 13, inside the volume, so the block is refused for its
  // shape and not for its range.
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(12, 11, 1), 0).Valid());
  EXPECT_TRUE(log.Contains("Reading arbitrary block from MRC not supported")) << log.Text();
  // Planes count from 0, so z = size.z is the first one past the end.
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, c.size.z), glm::ivec3(13, 11, 1), 0).Valid());
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(13, 11, 1), 1).Valid());
}

// --- Header words changed one at a time ---------------------------------------

void PutInt(std::string& bytes, size_t at, int32_t value) { std::memcpy(&bytes[at], &value, 4); }

struct BadMRC {
  std::string name;
  // Edits the bytes of a good file in place, and may also shorten or lengthen them.
  std::function<void(std::string&)> damage;
  std::string message;
  // False marks a row whose problem is logged while the volume still opens and reads.
  bool refused = true;
};

std::ostream& operator<<(std::ostream& os, const BadMRC& c) { return os << c.name; }

// The inherited suite set-up runs again for this suite, so s_dir is a new folder and s_cases a new
// list.
class MRCRefused : public MRCTable, public ::testing::WithParamInterface<BadMRC> {};

TEST_P(MRCRefused, HeaderGivesItsMessage) {
  const BadMRC& c = GetParam();
  // plain.mrc: mrcfile's int16 file of 6 x 5 x 4.
  std::string bytes = VelmoraTest::ReadFileBytes(s_dir->Path() / "plain.mrc");
  // 1024 header bytes and 240 data bytes make 1264. The truncated row relies on this total: 7
  // bytes less gives the 1257 in its message.
  ASSERT_EQ(bytes.size(), 1024u + 6 * 5 * 4 * 2);
  c.damage(bytes);
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "bad.mrc", bytes);
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
  MRCReader reader;
  reader.OpenFile((dir / "bad.mrc").string());
  EXPECT_TRUE(log.Contains(c.message)) << log.Text();
  // A refused file leaves size 0 and reads nothing. A tolerated one keeps its 6 x 5 x 4 size, and
  // its last plane must still be readable.
  if (c.refused) {
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 5, 1), 0).Valid());
  } else {
    EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 5, 4));
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(6, 5, 1), 0).Valid());
  }
}

// The numbers passed to PutInt are byte offsets in the MRC header: 0, 4 and 8 hold nx, ny and nz,
// 12 the mode, 28 and 36 mx and mz, 64 and 72 two of the axis words, 88 the space group and 92 the
// extended header length.
INSTANTIATE_TEST_SUITE_P(
    Rows, MRCRefused,
    ::testing::Values(
        BadMRC{"NoMagic", [](std::string& b) { b.replace(208, 4, "MAPX"); },
               "E: Magic word missing, aborting."},
        BadMRC{"Mode3", [](std::string& b) { PutInt(b, 12, 3); }, "E: Unsupported data type"},
        BadMRC{"Mode4", [](std::string& b) { PutInt(b, 12, 4); }, "E: Unsupported data type"},
        BadMRC{"Mode101", [](std::string& b) { PutInt(b, 12, 101); }, "E: Unsupported data type"},
        BadMRC{"Mode12", [](std::string& b) { PutInt(b, 12, 12); }, "E: Unsupported data type"},
        BadMRC{"StackDepthDoesNotDivide",
               [](std::string& b) {
                 // Space group 401 marks a stack of volumes, each mz planes deep. 50 planes in
                 // volumes of 20 leave 10 over, so the header is refused.
                 PutInt(b, 8, 50);
                 PutInt(b, 36, 20);
                 PutInt(b, 88, 401);
               },
               "E: Error in dimensions for volume stack: nz should be divisible by mz."},
        BadMRC{"StackDepthZero",
               [](std::string& b) {
                 // A volume depth of 0 must be caught before nz is divided by it.
                 PutInt(b, 36, 0);
                 PutInt(b, 88, 401);
               },
               "E: One or more image dimensions is not positive"},
        BadMRC{"MXZero", [](std::string& b) { PutInt(b, 28, 0); },
               "E: One or more image dimensions is not positive"},
        BadMRC{"NYNegative", [](std::string& b) { PutInt(b, 4, -5); },
               "E: One or more image dimensions is not positive"},
        BadMRC{"Truncated", [](std::string& b) { b.resize(b.size() - 7); },
               "holds 1257 bytes, its header promises 1264"},
        BadMRC{"DimensionsOverflow",
               [](std::string& b) {
                 // Three sides of 2147483647 multiply to nearly 2 to the power 93, which does not
                 // fit in 64 bits, so the size has to be checked without trusting a wrapped
                 // product.
                 PutInt(b, 0, 0x7FFFFFFF);
                 PutInt(b, 4, 0x7FFFFFFF);
                 PutInt(b, 8, 0x7FFFFFFF);
               },
               "are too large"},
        BadMRC{"NegativeExtendedHeader", [](std::string& b) { PutInt(b, 92, -4); },
               "extended header length -4 is negative"},
        BadMRC{"LongerFileIsReadWithAnError", [](std::string& b) { b += "tail"; },
               "E: Incorrect file size", false},
        BadMRC{"AxesReordered",
               [](std::string& b) {
                 PutInt(b, 64, 3);
                 PutInt(b, 72, 1);
               },
               "W: Axes in unsupported ordering. Continuing as normal.", false},
        BadMRC{"OddMachineStamp", [](std::string& b) { b[212] = 0x22; },
               "W: Invalid machine stamp. Assuming little endian data.", false}),
    [](const ::testing::TestParamInfo<BadMRC>& info) { return info.param.name; });

TEST(MRCReader, MissingFileIsLogged) {
  VelmoraTest::RecordingSink log;
  MRCReader reader;
  reader.OpenFile("/nonexistent/volume.mrc");
  EXPECT_TRUE(log.Contains("E: Failed to open MRC file with path /nonexistent/volume.mrc"));
  EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
}

}  // namespace

// The PNG stack reader over files written by libpng in the test (every colour
// type and bit depth), libpng's own pngtest.png and the PNG textures of
// assimp-testmodels (compared with PIL), and damaged files.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "Foundation/Voxels/Readers/PNGReader.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

using ReaderTest::Pattern;
using ReaderTest::Sample;

namespace {

// Reading goes through IReader, so the same helper serves a PNGReader and a DataProvider. The
// members give each test its own temporary folder, log sink and box recorder, so no files or
// messages carry over between tests.
class PNGFixture : public ::testing::Test {
 protected:
  // Asks for the full width and height at frame 0, because the reader refuses a smaller block. z
  // is passed on unchecked, which lets a test ask for a plane beyond the stack.
  static Raster Plane(IReader& reader, int z) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

// colorType, bitDepth and interlaced say how the file is written; dataType and channels say what
// the reader must report. The two sides differ where samples are widened or a palette is expanded.
struct FormatCase {
  std::string name;
  int colorType;
  int bitDepth;
  bool interlaced;
  ProjectIO::DataType dataType;
  int channels;
};

// gtest prints a failing parameter with this operator; without it the struct would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

// Grey below 8 bits is expected as UINT8, a palette image as three colour channels at any depth,
// and alpha as one more channel. The interlaced rows expect the same results as their plain
// counterparts, since interlacing changes only the order of the pixels in the file.
const FormatCase kFormats[] = {
    {"Grey1", PNG_COLOR_TYPE_GRAY, 1, false, ProjectIO::UINT8, 1},
    {"Grey2", PNG_COLOR_TYPE_GRAY, 2, false, ProjectIO::UINT8, 1},
    {"Grey4", PNG_COLOR_TYPE_GRAY, 4, false, ProjectIO::UINT8, 1},
    {"Grey8", PNG_COLOR_TYPE_GRAY, 8, false, ProjectIO::UINT8, 1},
    {"Grey16", PNG_COLOR_TYPE_GRAY, 16, false, ProjectIO::UINT16, 1},
    {"Palette1", PNG_COLOR_TYPE_PALETTE, 1, false, ProjectIO::UINT8, 3},
    {"Palette4", PNG_COLOR_TYPE_PALETTE, 4, false, ProjectIO::UINT8, 3},
    {"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false, ProjectIO::UINT8, 3},
    {"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, ProjectIO::UINT8, 2},
    {"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, ProjectIO::UINT16, 2},
    {"RGB8", PNG_COLOR_TYPE_RGB, 8, false, ProjectIO::UINT8, 3},
    {"RGB16", PNG_COLOR_TYPE_RGB, 16, false, ProjectIO::UINT16, 3},
    {"RGBA8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, ProjectIO::UINT8, 4},
    {"RGBA16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, ProjectIO::UINT16, 4},
    {"RGB8Interlaced", PNG_COLOR_TYPE_RGB, 8, true, ProjectIO::UINT8, 3},
    {"Grey2Interlaced", PNG_COLOR_TYPE_GRAY, 2, true, ProjectIO::UINT8, 1},
};

// Joins the fixture's helpers with gtest's parameter interface, so the tests on single files can
// use PNGFixture without taking a format.
class PNGFormatTest : public PNGFixture, public ::testing::WithParamInterface<FormatCase> {};

// Expected sample of channel c at (x, y) of page `page`.
uint32_t Expected(const FormatCase& f, uint32_t page, uint32_t x, uint32_t y, int c) {
  // The file stores an index, so the pattern is taken at channel 0 whichever channel is asked for,
  // and c picks from the entry. At 8 bits, index 100 gives (44, 155, 188), as 300 and 700 are cut
  // to their low byte. The palette that WritePng stores has to follow the same formula.
  if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
    const uint32_t index = Pattern(page, x, y, 0) & ((1u << f.bitDepth) - 1);
    const uint32_t entry[3] = {(index * 3) & 0xFF, (255 - index) & 0xFF, (index * 7) & 0xFF};
    return entry[c];
  }
  const uint32_t p = Pattern(page, x, y, c);
  // Small samples are stretched over the full 0 to 255 range. The factor is exact for each depth
  // used: 255 for 1 bit, 85 for 2 bits and 17 for 4 bits, so a 2-bit sample of 2 becomes 170.
  if (f.bitDepth < 8) {
    const uint32_t maximum = (1u << f.bitDepth) - 1;
    return (p & maximum) * (255 / maximum);
  }
  return f.bitDepth == 16 ? p & 0xFFFF : p & 0xFF;
}

// A row of 29 pixels ends inside a byte at 1, 2 and 4 bits (29 bits, 58 bits, 116 bits), so a
// mistake in unpacking the last byte of a row shows up.
TEST_P(PNGFormatTest, EveryPixelAsWritten) {
  const FormatCase& f = GetParam();
  std::vector<std::string> files;
  for (uint32_t i = 0; i < 3; ++i) {
    files.push_back((dir / ("p" + std::to_string(i) + ".png")).string());
    // The file's index is also its pattern page, so files read in the wrong order give wrong
    // samples instead of passing unnoticed.
    ReaderTest::WritePng(files.back(), 29, 17, f.colorType, f.bitDepth, i, f.interlaced);
  }
  DataProvider provider = OpenPNGs(files);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(29, 17, 3));
  EXPECT_EQ(provider.GetDataType(), f.dataType);
  // Stops here on a mismatch, because f.channels bounds the sample loop below and would otherwise
  // index channels the raster lacks.
  ASSERT_EQ(provider.GetChannelsCount(), f.channels);
  EXPECT_EQ(provider.GetFrameCount(), 1);
  EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
  EXPECT_EQ(provider.GetVoxelUnit(), "");
  for (int z = 0; z < 3; ++z) {
    const Raster plane = Plane(provider, z);
    ASSERT_TRUE(plane.Valid()) << log.Text();
    for (uint32_t y = 0; y < 17; ++y) {
      for (uint32_t x = 0; x < 29; ++x) {
        for (int c = 0; c < f.channels; ++c) {
          // The first wrong sample ends the test; going on could report the same mistake for 29 x
          // 17 pixels on three planes.
          ASSERT_EQ(Sample(plane, x, y, c), Expected(f, z, x, y, c))
              << "z " << z << " at " << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

// gtest accepts only letters, digits and underscores in these names and needs them to be unique,
// which binds the name column of kFormats too.
INSTANTIATE_TEST_SUITE_P(Formats, PNGFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return info.param.name; });

TEST_F(PNGFixture, StackOfRGBFilesAndPlanesBeyondItWrapAround) {
  std::vector<std::string> files;
  for (uint32_t i = 0; i < 3; ++i) {
    files.push_back((dir / ("rgb" + std::to_string(i) + ".png")).string());
    ReaderTest::WritePng(files.back(), 640, 480, PNG_COLOR_TYPE_RGB, 8, i);
  }
  PNGReader reader;
  reader.OpenFiles(files);
  EXPECT_EQ(reader.GetSize(), glm::ivec3(640, 480, 3));
  EXPECT_EQ(reader.GetChannelsCount(), 3);
  const Raster second = Plane(reader, 1);
  EXPECT_EQ(Sample(second, 600, 400, 2), Pattern(1, 600, 400, 2) & 0xFF);
  // Plane 5 of three files comes from file 5 % 3 = 2, hence pattern page 2 in the check.
  const Raster wrapped = Plane(reader, 5);  // 5 modulo 3
  EXPECT_EQ(Sample(wrapped, 10, 20, 0), Pattern(2, 10, 20, 0) & 0xFF);
  // A copy of the reader reads the same stack.
  PNGReader copy = reader;
  EXPECT_EQ(ReaderTest::PlaneBytes(Plane(copy, 1)), ReaderTest::PlaneBytes(second));
}

// pngtest.png from libpng and the PNG textures of assimp-testmodels, as PIL
// decodes them.
TEST_F(PNGFixture, RealFilesMatchPIL) {
  std::vector<std::string> files = {"/usr/share/doc/libpng-dev/examples/pngtest.png"};
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator("/usr/share/assimp/models")) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") {
      files.push_back(entry.path().string());
    }
  }
  // Without a lower bound, a folder holding few or no textures would leave the test passing with
  // almost nothing compared.
  ASSERT_GE(files.size(), 30u) << "assimp-testmodels is not installed";
  std::string batch;
  for (size_t i = 0; i < files.size(); ++i) {
    // Each request is one tab-separated line with the source and the output path. Outputs are
    // named by index, since files in different folders may share a name.
    batch += "image\t" + files[i] + "\t" + (dir / std::to_string(i)).string() + "\n";
  }
  VelmoraTest::WriteFileBytes(dir / "batch", batch);
  // One run of the reference handles the whole batch and prints width, height and channels for
  // each file in request order, so the loop below must walk the files in that same order.
  std::istringstream shapes(ReaderTest::RunReference("batch '" + (dir / "batch").string() + "'"));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    // If the reference printed too little, these stay zero and the size check fails instead of
    // comparing stale values.
    int width = 0, height = 0, channels = 0;
    shapes >> width >> height >> channels;
    PNGReader reader;
    reader.OpenFiles({files[i]});
    ASSERT_EQ(reader.GetSize(), glm::ivec3(width, height, 1));
    ASSERT_EQ(reader.GetChannelsCount(), channels);
    EXPECT_EQ(ReaderTest::PlaneBytes(Plane(reader, 0)),
              VelmoraTest::ReadFileBytes(dir / std::to_string(i)));
  }
}

// Opening does not throw for a bad first file. The size becomes (0, 0, 1): the depth still counts
// the file given, while width and height have no header to come from.
TEST_F(PNGFixture, UnreadableFirstFileGivesAnEmptyReader) {
  const auto garbage = dir / "garbage.png";
  VelmoraTest::WriteFileBytes(garbage, "this is not a png at all");
  const std::string missing = (dir / "missing.png").string();
  for (const std::string& path : {garbage.string(), missing}) {
    // Cleared on each pass, so the message has to come from the path being tried.
    log.Clear();
    PNGReader reader;
    reader.OpenFiles({path});
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 1));
    EXPECT_TRUE(log.Contains("PNG file " + path + " cannot be read")) << log.Text();
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
  }
}

// The text of the error a plane read raises, or "" when it raises none.
std::string PlaneError(PNGReader& reader, int z) {
  // Only std::runtime_error is turned into text; an exception of another type leaves the helper
  // and fails the test.
  try {
    const glm::ivec3 size = reader.GetSize();
    reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST_F(PNGFixture, TruncatedFileRaisesNamingIt) {
  // Noise, so the compressed rows spread over the whole file.
  const auto whole = dir / "whole.png";
  const auto script = dir / "noise.py";
  // The fixed seed gives the same noise on each run. numpy puts rows first, so the array of 150 by
  // 200 becomes an image 200 wide and 150 high.
  VelmoraTest::WriteFileBytes(script,
                              "import sys\nimport numpy as np\nfrom PIL import Image\n"
                              "a = (np.random.RandomState(7).rand(150, 200, 3) * 255)"
                              ".astype(np.uint8)\n"
                              "Image.fromarray(a).save(sys.argv[1])\n");
  const auto written = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                               whole.string() + "' 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  const std::string bytes = VelmoraTest::ReadFileBytes(whole);
  const auto cut = dir / "cut.png";
  // The header stands at the front of a PNG, so the first half still opens and reports the full
  // size; the loss shows only when the pixels are decoded.
  VelmoraTest::WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2));

  PNGReader reader;
  reader.OpenFiles({cut.string()});
  // The check after this is for a prefix: rfind with position 0 returns 0 only if the text starts
  // with the phrase. What follows the colon is left open.
  ASSERT_EQ(reader.GetSize(), glm::ivec3(200, 150, 1));
  // Rows of zeros would pass for the image: the read fails instead.
  EXPECT_EQ(PlaneError(reader, 0).rfind(
                "PNG file " + cut.string() + " could not be decoded completely: ", 0),
            0u)
      << PlaneError(reader, 0);
}

TEST_F(PNGFixture, HeaderClaimingMorePixelsThanTheFileHoldsIsRefused) {
  const auto path = dir / "huge.png";
  ReaderTest::WritePng(path, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16);
  // Patch the IHDR size to 100000 x 100000 and fix its checksum.
  std::string bytes = VelmoraTest::ReadFileBytes(path);
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = 100000;
    // IHDR data starts at byte 16, after the 8-byte signature, the chunk length and the chunk
    // type; width comes first, height 4 bytes later. Both are big-endian, so 100000 is written as
    // 00 01 86 A0.
    for (int b = 0; b < 4; ++b) bytes[16 + 4 * i + b] = static_cast<char>(v >> (24 - 8 * b));
  }
  // A PNG checksum covers the chunk type and its data: 4 + 13 = 17 bytes from byte 12, with the
  // result stored at byte 29. With the old checksum the file would be rejected as corrupt before
  // its size was ever weighed.
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
  for (int b = 0; b < 4; ++b) bytes[29 + b] = static_cast<char>(crc >> (24 - 8 * b));
  VelmoraTest::WriteFileBytes(path, bytes);
  PNGReader reader;
  reader.OpenFiles({path.string()});
  // Opening reports the claimed size as it stands; the refusal comes with the read. At 8 bytes a
  // pixel that plane would need 80 GB, so the check has to come before the buffer is allocated.
  ASSERT_EQ(reader.GetSize(), glm::ivec3(100000, 100000, 1));
  EXPECT_EQ(PlaneError(reader, 0), "PNG file " + path.string() +
                                       " cannot be read: its header claims more pixels than the "
                                       "file holds");
}

// Later files are compared with the first when their plane is read, not when the list is opened,
// so plane 0 stays readable. One file differs by a single column, the other only in depth and
// colour type, so neither check can stand in for the other.
TEST_F(PNGFixture, LaterFileOfAnotherFormatIsRefused) {
  const auto first = dir / "first.png";
  const auto wider = dir / "wider.png";
  const auto grey = dir / "grey.png";
  ReaderTest::WritePng(first, 20, 10, PNG_COLOR_TYPE_RGB, 8);
  ReaderTest::WritePng(wider, 21, 10, PNG_COLOR_TYPE_RGB, 8);
  ReaderTest::WritePng(grey, 20, 10, PNG_COLOR_TYPE_GRAY, 16);
  PNGReader reader;
  reader.OpenFiles({first.string(), wider.string(), grey.string()});
  EXPECT_TRUE(Plane(reader, 0).Valid());
  EXPECT_EQ(PlaneError(reader, 1),
            "PNG file " + wider.string() +
                " differs from the first file of the stack (21 x 10, 8-bit, colour type 2; the "
                "first: 20 x 10, 8-bit, colour type 2)");
  EXPECT_EQ(PlaneError(reader, 2),
            "PNG file " + grey.string() +
                " differs from the first file of the stack (20 x 10, 16-bit, colour type 0; the "
                "first: 20 x 10, 8-bit, colour type 2)");
}

TEST_F(PNGFixture, BlockThatIsNotOneWholePlaneIsRefused) {
  const auto path = dir / "a.png";
  ReaderTest::WritePng(path, 20, 10, PNG_COLOR_TYPE_GRAY, 8);
  PNGReader reader;
  reader.OpenFiles({path.string()});
  // Half the width of a 20-pixel row. The answer is an invalid raster and a log line, not an
  // exception as for damaged files.
  EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {10, 10, 1}, 0).Valid());
  EXPECT_TRUE(log.Contains("Reading arbitrary block from tiff not supported"));
}

// OpenPNGs refuses an empty list, while the reader itself logs it and stays empty. The depth is 0
// here, against 1 for a single unreadable file.
TEST_F(PNGFixture, EmptyListGivesAnEmptyReader) {
  ReaderTest::ExpectRefusedList([] { OpenPNGs({}); }, "OpenPNGs");
  PNGReader provider;
  provider.OpenFiles({});
  EXPECT_TRUE(log.Contains("No PNG files given to open"));
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0, 0, 0));
  EXPECT_FALSE(provider.ReadBlock({0, 0, 0}, {0, 0, 1}, 0).Valid());
}

}  // namespace

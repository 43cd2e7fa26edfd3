// The BMP stack reader and its decoder: bitmaps built byte by byte (every bit
// count, top-down, RLE, bit fields, core header), bitmaps written by PIL and
// those of assimp-testmodels compared with PIL, resolution units, and damaged
// files.

#include <gtest/gtest.h>

#include <sstream>

#include "Foundation/Voxels/Readers/BMPReader.h"
#include "Foundation/Voxels/Readers/internal/BMPDecoder.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

using ReaderTest::BuildBmp;
using ReaderTest::Sample;

namespace {

// Gtest builds a new fixture object for each test, so the directory, the log sink and the recorder
// start fresh and log checks see one test's messages. Members go in reverse order, which keeps the
// directory until the other two are gone.
class BMPFixture : public ::testing::Test {
 protected:
  // Asks for one z plane at full width and height, the one box shape the reader accepts. The
  // extent comes from the reader itself, so files must be opened first; an empty reader would be
  // asked for a box of 0 x 0 x 1.
  static Raster Plane(IReader& reader, int z) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    VelmoraTest::WriteFileBytes(path, bytes);
    return path.string();
  }

  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
};

// Test pattern with different multipliers for each axis and channel, so swapped axes, shifted rows
// or mixed channels change the result. Colour(1, 0) is 37, 5, 201, or 0x2505C9, whose grey is 243
// / 3 = 81.
uint32_t Colour(int x, int y) {
  return static_cast<uint32_t>(((x * 37 + y * 11) & 0xFF) << 16 | ((x * 5 + y * 91) & 0xFF) << 8 |
                               ((x * 201 + y * 3) & 0xFF));
}

// The top byte of rgb must be clear, because the red term is shifted but not masked. The division
// drops the remainder.
uint8_t Grey(uint32_t rgb) {
  return static_cast<uint8_t>(((rgb >> 16) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3);
}

// The name becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct BitCountCase {
  std::string name;
  int bits;
  bool topDown;
};

// Gtest finds this operator when it prints a parameter; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const BitCountCase& c) { return os << c.name; }

class BMPBitCountTest : public BMPFixture, public ::testing::WithParamInterface<BitCountCase> {};

TEST_P(BMPBitCountTest, PixelsAreAveragedToGrey) {
  const BitCountCase& c = GetParam();
  // The odd width exercises row ends: 69 bytes are padded to 72 at 24 bits, 23 bits fill three
  // bytes and are padded to four at 1 bit, and at 4 bits half of the last byte is unused.
  const int width = 23, height = 9;
  const bool indexed = c.bits <= 8;
  // The zero for direct colour is never used as a divisor, since both uses of levels sit behind
  // the indexed check. With one bit, levels - 1 is 1, so that division is defined too.
  const uint32_t levels = indexed ? (1u << c.bits) : 0;
  const auto pixel = [&](int x, int y) -> uint32_t {
    return indexed ? static_cast<uint32_t>(x * 3 + y) % levels : Colour(x, y);
  };
  const auto expected = [&](int x, int y) -> uint32_t {
    if (indexed) {  // palette entry i: (level, 255 - level, level / 2)
      // Spreads the index over 0 to 255. At 4 bits, index 3 gives level 3 * 255 / 15 = 51, and the
      // grey is (51 + 204 + 25) / 3 = 93.
      const uint32_t level = pixel(x, y) * 255 / (levels - 1);
      return (level + (255 - level) + level / 2) / 3;
    }
    uint32_t rgb = Colour(x, y);
    if (c.bits == 16) rgb &= 0xF8F8F8;  // five bits per channel, scaled back up
    if (c.bits == 16) {
      // Both steps round down, and the order matters: 201 is masked to 200, becomes 25 of 31, and
      // scales to 6375 / 31 = 205. Full scale 31 returns to exactly 255.
      const auto scale = [](uint32_t v) { return (v >> 3) * 255 / 31; };
      return (scale(rgb >> 16) + scale((rgb >> 8) & 0xFF) + scale(rgb & 0xFF)) / 3;
    }
    return Grey(rgb);
  };
  // A negative height marks top-down rows. The expected picture is the same for both signs, so a
  // reader that ignored the sign would return it upside down.
  const std::string path =
      Write("image.bmp", BuildBmp(width, c.topDown ? -height : height, c.bits, 0, 0, pixel));
  BMPReader reader;
  reader.OpenFiles({path});
  // Fatal checks, because the loops below index the plane by width and height and must not run on
  // a plane of another shape.
  ASSERT_EQ(reader.GetSize(), glm::ivec3(width, height, 1)) << log.Text();
  ASSERT_EQ(reader.GetChannelsCount(), 1);
  const Raster plane = Plane(reader, 0);
  ASSERT_TRUE(plane.Valid());
  ASSERT_EQ(plane.GetDataType(), Raster::R8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(Sample(plane, x, y, 0), expected(x, y)) << "at " << x << "," << y;
    }
  }
}

// The flag chooses top-down storage, tried once with a palette and once without. The last argument
// names the tests by case, so a failure reads as Bits16 rather than as an index.
INSTANTIATE_TEST_SUITE_P(
    BitCounts, BMPBitCountTest,
    ::testing::Values(BitCountCase{"Bits1", 1, false}, BitCountCase{"Bits4", 4, false},
                      BitCountCase{"Bits8", 8, false}, BitCountCase{"Bits16", 16, false},
                      BitCountCase{"Bits24", 24, false}, BitCountCase{"Bits32", 32, false},
                      BitCountCase{"Bits24TopDown", 24, true},
                      BitCountCase{"Bits8TopDown", 8, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(BMPFixture, GreyIsTheIntegerMeanOfTheColours) {
  const std::string path =
      Write("one.bmp", BuildBmp(1, 1, 24, 0, 0, [](int, int) { return 0x1E3C5Bu; }));
  BMPReader reader;
  reader.OpenFiles({path});
  // The mean is unweighted and cut down from 60.33. The usual luma weights 0.299, 0.587 and 0.114
  // would give about 55, so this one pixel tells the two formulas apart.
  EXPECT_EQ(Sample(Plane(reader, 0), 0, 0, 0), 60u);  // (30 + 60 + 91) / 3
}

// The two integers are the pixels per metre written into the header; size and unit are what the
// provider must report for them.
struct BMPResolutionCase {
  std::string name;
  int32_t x, y;
  glm::vec3 size;
  std::string unit;
};

std::ostream& operator<<(std::ostream& os, const BMPResolutionCase& c) { return os << c.name; }

class BMPResolutionTest : public BMPFixture,
                          public ::testing::WithParamInterface<BMPResolutionCase> {};

TEST_P(BMPResolutionTest, VoxelSizeAndUnit) {
  const BMPResolutionCase& c = GetParam();
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(Write("r" + std::to_string(i) + ".bmp",
                          BuildBmp(16, 16, 24, c.x, c.y, [](int, int) { return 0u; })));
  }
  // Goes through OpenBMPs rather than the bare reader, so the resolution is checked as it arrives
  // at the provider. The depth of 5 is the number of files.
  DataProvider provider = OpenBMPs(files);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(16, 16, 5));
  EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
  const glm::vec3 size = provider.GetVoxelDimensions();
  // The tolerance is relative, one part in a thousand of the expected size, so it suits 352.734
  // and 1 alike.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(size[i], c.size[i], 1e-3 * c.size[i]) << "axis " << i;
  EXPECT_EQ(provider.GetVoxelUnit(), c.unit);
}

// The size is one metre divided by the count: 1 / 2835 m is 352.73 micrometres, and 1000 and 500
// give 1 mm and 2 mm. If one count is zero or both are negative, all axes fall back to 1 with an
// empty unit. The z size is 1 in each case, as a bitmap gives no slice distance. \xB5 is the
// Latin-1 micro sign; the escape ends before the m, which is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, BMPResolutionTest,
    ::testing::Values(
        BMPResolutionCase{"DotsOf2835PerMetre", 2835, 2835, {352.734f, 352.734f, 1}, "\xB5m"},
        BMPResolutionCase{"NoResolution", 0, 0, {1, 1, 1}, ""},
        BMPResolutionCase{"OneOfTwoMissing", 2835, 0, {1, 1, 1}, ""},
        BMPResolutionCase{"Nanometres", 1000000000, 1000000000, {1, 1, 1}, "nm"},
        BMPResolutionCase{"Millimetres", 1000, 500, {1, 2, 1}, "mm"},
        BMPResolutionCase{"NegativeIsIgnored", -2835, -2835, {1, 1, 1}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(BMPFixture, PlaneBeyondTheStackWrapsAround) {
  std::vector<std::string> files;
  for (uint32_t i = 0; i < 5; ++i) {
    // File i is filled with the grey 3 * i, so a single sample tells which file was read: index 2
    // holds 0x060606 and reads as 6.
    files.push_back(Write("s" + std::to_string(i) + ".bmp",
                          BuildBmp(8, 4, 24, 0, 0, [i](int, int) { return i * 0x030303u; })));
  }
  BMPReader reader;
  reader.OpenFiles(files);
  EXPECT_EQ(Sample(Plane(reader, 7), 1, 1, 0), 6u);  // 7 modulo 5: the third file
}

// Hand-built bitmaps for what the writer above does not cover.
std::string Header(uint32_t headerSize, int32_t width, int32_t height, int bits,
                   uint32_t compression, uint32_t paletteBytes, uint32_t extra, size_t dataSize) {
  // Writes the headers only. The caller appends the extra bytes, the palette and the pixel data in
  // that order, with exactly the sizes passed here, because the stored offset is computed from
  // them.
  std::string out = "BM";
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  const auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  // The file header takes 14 bytes. For the RLE8 bitmap the pixels start at 14 + 40 + 1024 = 1078,
  // for the bit fields at 14 + 40 + 12 = 66.
  const uint32_t offset = 14 + headerSize + extra + paletteBytes;
  u32(static_cast<uint32_t>(offset + dataSize));
  u32(0);
  u32(offset);
  u32(headerSize);
  // The 12-byte core header has 16-bit dimensions and neither compression nor resolution fields,
  // so it ends here, 26 bytes into the file.
  if (headerSize == 12) {
    u16(static_cast<uint16_t>(width));
    u16(static_cast<uint16_t>(height));
    u16(1);
    u16(static_cast<uint16_t>(bits));
    return out;
  }
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(static_cast<uint16_t>(bits));
  u32(compression);
  u32(static_cast<uint32_t>(dataSize));
  // Resolution and colour counts. A colour count of zero means the full palette for the bit count,
  // which is why callers supply 256 or 16 entries.
  u32(0), u32(0), u32(0), u32(0);
  // Fills a header longer than 40 bytes with zeros; at 40 the length is already right and nothing
  // changes.
  out.resize(14 + headerSize, '\0');
  return out;
}

// Entry i is the grey i * 10, so a decoded value shows its index. Values wrap from entry 26 on
// (260 becomes 4), so test data should keep to indices up to 25. Four-byte entries get a zero
// fourth byte.
std::string GreyPalette(int entries, int entrySize) {
  std::string out;
  for (int i = 0; i < entries; ++i) {
    for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(i * 10));
    if (entrySize == 4) out.push_back(0);
  }
  return out;
}

// Returns the picture row by row from the top, although the tests store the bottom row first. Red
// alone is enough because the palettes used here are grey.
std::vector<uint8_t> Decode(const std::string& bytes) {
  BMPDecoder decoder;
  decoder.ReadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<uint8_t> grey;
  for (int y = 0; y < decoder.TellHeight(); ++y) {
    for (int x = 0; x < decoder.TellWidth(); ++x) grey.push_back(decoder.GetPixel(x, y).red);
  }
  return grey;
}

// The data holds zero bytes, so its length of 22 is given; a plain literal would end at the first
// of them. The absolute run of three indices carries one filler byte, since such runs are padded
// to an even length.
TEST(BMPDecoderTest, RLE8RunsAbsoluteRunsDeltasAndLineEnds) {
  // 6 x 3, bottom-up: row 2 (bottom) "run 3 of 1, absolute 2 3 4", row 1
  // "skip 2 right, run 2 of 5", row 0 "run 6 of 7".
  const std::string data(
      "\x03\x01\x00\x03\x02\x03\x04\x00\x00\x00"
      "\x00\x02\x02\x00\x02\x05\x00\x00"
      "\x06\x07\x00\x01",
      22);
  const std::string bytes =
      Header(40, 6, 3, 8, 1, 256 * 4, 0, data.size()) + GreyPalette(256, 4) + data;
  // In the middle row the two pixels jumped over and the two after the run are never written and
  // must read as 0.
  EXPECT_EQ(Decode(bytes), (std::vector<uint8_t>{70, 70, 70, 70, 70, 70,  //
                                                 0, 0, 50, 50, 0, 0,      //
                                                 10, 10, 10, 20, 30, 40}));
}

// The odd count makes the run stop on the high nibble of 0x12, so the last pixel is 1 again.
TEST(BMPDecoderTest, RLE4AlternatesNibbles) {
  // 5 x 1: run of 5 alternating 1 and 2, then the end of the bitmap.
  const std::string data("\x05\x12\x00\x01", 4);
  const std::string bytes =
      Header(40, 5, 1, 4, 2, 16 * 4, 0, data.size()) + GreyPalette(16, 4) + data;
  EXPECT_EQ(Decode(bytes), (std::vector<uint8_t>{10, 20, 10, 20, 10}));
}

TEST(BMPDecoderTest, CoreHeaderWithThreeBytePalette) {
  // 3 x 2, 8 bits, rows padded to 4 bytes, bottom row first.
  const std::string data("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
  // The palette has 256 * 3 = 768 bytes, so the pixels start at 26 + 768 = 794. Stepping through
  // it four bytes at a time would mix neighbouring entries.
  const std::string bytes =
      Header(12, 3, 2, 8, 0, 256 * 3, 0, data.size()) + GreyPalette(256, 3) + data;
  EXPECT_EQ(Decode(bytes), (std::vector<uint8_t>{40, 50, 60, 10, 20, 30}));
}

TEST(BMPDecoderTest, ExplicitBitFields) {
  // 2 x 1, 16 bits as 5-6-5 given by BI_BITFIELDS after a 40-byte header.
  std::string masks;
  // The three masks go in red, green, blue order, low byte first. They are the 12 extra bytes
  // between header and pixels that the offset has to count.
  for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
    for (int i = 0; i < 4; ++i) masks.push_back(static_cast<char>(mask >> (8 * i)));
  }
  const std::string data("\xFF\xFF\x1F\x00", 4);  // white, then pure blue
  const std::string bytes = Header(40, 2, 1, 16, 3, 0, 12, data.size()) + masks + data;
  BMPDecoder decoder;
  decoder.ReadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const auto white = decoder.GetPixel(0, 0);
  const auto blue = decoder.GetPixel(1, 0);
  // Full fields must reach 255, both the five-bit 31 and the six-bit 63; shifting them left alone
  // would give 248 and 252. Comparing as int makes a failure print numbers rather than characters.
  EXPECT_EQ(std::vector<int>({white.red, white.green, white.blue}),
            std::vector<int>({255, 255, 255}));
  EXPECT_EQ(std::vector<int>({blue.red, blue.green, blue.blue}), std::vector<int>({0, 0, 255}));
}

TEST(BMPDecoderTest, DamagedHeadersAreRefused) {
  const std::string good = BuildBmp(7, 5, 24, 0, 0, Colour);
  // Overwrites bytes without changing the file length, so just the chosen field is wrong. Values
  // with zero bytes need an explicit length; otherwise the zero width would be an empty string and
  // leave the bitmap intact.
  const auto patched = [&](size_t at, std::string bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  // A row of 7 pixels takes 24 bytes with padding, so cutting 30 loses more than a row. The
  // 20-byte case ends inside the second header, the huge width is 2147483647, whose row size
  // exceeds 32 bits, and the offset 65535 lies past the end.
  const std::pair<std::string, std::string> cases[] = {
      {"short", good.substr(0, 20)},
      {"magic", patched(0, "XX")},
      {"rows cut", good.substr(0, good.size() - 30)},
      {"header size", patched(14, std::string("\x05\x00\x00\x00", 4))},
      {"zero width", patched(18, std::string("\x00\x00\x00\x00", 4))},
      {"huge width", patched(18, std::string("\xFF\xFF\xFF\x7F", 4))},
      {"bit count", patched(28, std::string("\x07\x00", 2))},
      {"compression", patched(30, std::string("\x04\x00\x00\x00", 4))},
      {"offset", patched(10, std::string("\xFF\xFF\x00\x00", 4))},
  };
  for (const auto& [name, bytes] : cases) {
    // A new decoder for each case keeps one refusal from influencing the next, and the non-fatal
    // check lets the remaining cases run.
    BMPDecoder decoder;
    EXPECT_THROW(
        decoder.ReadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        BMPDecoder::Error)
        << name;
  }
}

// Bitmaps written by PIL, and those of assimp-testmodels, against PIL's
// decoding averaged to grey.
TEST_F(BMPFixture, RealFilesMatchPIL) {
  std::vector<std::string> files = {"/usr/share/assimp/models/LWO/LWO2/white.bmp",
                                    "/usr/share/assimp/models/MD2/faerie2.bmp",
                                    "/usr/share/assimp/models/MD2/sydney.bmp"};
  const auto script = dir / "write.py";
  // The five modes cover one-bit, grey, palette, 24-bit and 32-bit files. Rotated and mirrored
  // copies make the channels differ, and 61 pixels at 24 bits are 183 bytes, so rows need padding.
  VelmoraTest::WriteFileBytes(script,
                              "import sys\nfrom PIL import Image\n"
                              "im = Image.radial_gradient('L').resize((61, 37))\n"
                              "rgb = Image.merge('RGB', (im, im.rotate(90), im.transpose(0)))\n"
                              "for mode in ['1', 'L', 'P', 'RGB', 'RGBA']:\n"
                              "    src = rgb.convert(mode) if mode != 'P' else rgb.quantize(50)\n"
                              "    src.save(sys.argv[1] + '/pil-' + mode + '.bmp')\n");
  const auto written = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                               dir.Path().string() + "' 2>&1");
  ASSERT_EQ(written.status, 0) << written.output;
  for (const char* mode : {"1", "L", "P", "RGB", "RGBA"}) {
    files.push_back((dir / (std::string("pil-") + mode + ".bmp")).string());
  }
  // One tab-separated line per file lets a single reference run decode them all; the index in the
  // ref name pairs each result with its input below.
  std::string batch;
  for (size_t i = 0; i < files.size(); ++i) {
    batch += "bmpgrey\t" + files[i] + "\t" + (dir / ("ref" + std::to_string(i))).string() + "\n";
  }
  VelmoraTest::WriteFileBytes(dir / "batch", batch);
  ReaderTest::RunReference("batch '" + (dir / "batch").string() + "'");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    BMPReader reader;
    reader.OpenFiles({files[i]});
    ASSERT_GT(reader.GetSize().x, 0) << log.Text();
    EXPECT_EQ(ReaderTest::PlaneBytes(Plane(reader, 0)),
              VelmoraTest::ReadFileBytes(dir / ("ref" + std::to_string(i))));
  }
}

TEST_F(BMPFixture, ChannelCountTellsWhetherOpeningWorked) {
  BMPReader reader;
  // Three states are told apart: -1 before any opening, 1 after success, and 0 after a failed
  // opening, as the next test checks.
  EXPECT_EQ(reader.GetChannelsCount(), -1);
  EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 0));
  reader.OpenFiles({Write("ok.bmp", BuildBmp(4, 4, 24, 0, 0, Colour))});
  EXPECT_EQ(reader.GetChannelsCount(), 1);
}

TEST_F(BMPFixture, MissingOrBrokenFirstFileGivesAnEmptyReader) {
  const std::string missing = (dir / "missing.bmp").string();
  // Has the right first two letters but only 13 bytes, one less than the file header, so it fails
  // on length and not on the signature.
  const std::string broken = Write("broken.bmp", "BM not really");
  for (const std::string& path : {missing, broken}) {
    // Without this the messages of the missing file could satisfy the checks for the broken one.
    log.Clear();
    BMPReader reader;
    reader.OpenFiles({path, path});
    EXPECT_TRUE(log.Contains("Failed to Read BMP"));
    EXPECT_TRUE(log.Contains("BMP file " + path));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 0));
    EXPECT_EQ(reader.GetChannelsCount(), 0);
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
  }
  ReaderTest::ExpectRefusedList([] { OpenBMPs({}); }, "OpenBMPs");
  BMPReader empty;
  empty.OpenFiles({});
  EXPECT_EQ(empty.GetSize(), glm::ivec3(0, 0, 0));
  EXPECT_TRUE(log.Contains("No BMP files given to open"));
}

TEST_F(BMPFixture, LaterFileThatIsBrokenOrOfAnotherSizeGivesAnEmptyPlane) {
  const std::string first = Write("first.bmp", BuildBmp(8, 6, 24, 0, 0, Colour));
  // A row of 7 pixels is padded to 24 bytes, the same as a row of 8, so the pixel data is equally
  // long and the width in the header has to give the difference away.
  const std::string smaller = Write("smaller.bmp", BuildBmp(7, 6, 24, 0, 0, Colour));
  std::string cutBytes = BuildBmp(8, 6, 24, 0, 0, Colour);
  const std::string cut = Write("cut.bmp", cutBytes.substr(0, cutBytes.size() - 40));
  BMPReader reader;
  // Size comes from the first file, and damaged later ones do not spoil the opening: plane 0 stays
  // readable while planes 1 and 2 each come back empty with their own message.
  reader.OpenFiles({first, smaller, cut});
  EXPECT_TRUE(Plane(reader, 0).Valid());
  EXPECT_FALSE(Plane(reader, 1).Valid());
  EXPECT_FALSE(Plane(reader, 2).Valid());
  EXPECT_TRUE(log.Contains("BMP file " + smaller + " differs in size"));
  EXPECT_TRUE(log.Contains("BMP file " + cut + " cannot be read: file is shorter"));
}

TEST_F(BMPFixture, BlockThatIsNotOneWholePlaneIsRefused) {
  BMPReader reader;
  reader.OpenFiles({Write("a.bmp", BuildBmp(8, 6, 24, 0, 0, Colour))});
  // The box has the full plane size but starts at row 1, so checking the size alone would not be
  // enough. The message is matched as logged, with tiff in it, and rewording it breaks this test.
  EXPECT_FALSE(reader.ReadBlock({0, 1, 0}, {8, 6, 1}, 0).Valid());
  EXPECT_TRUE(log.Contains("Reading arbitrary block from tiff not supported"));
}

}  // namespace

// The TIFF reader over files written by libtiff in the test: stack layouts,
// ImageJ hyperstacks, sample types, resolution units, refusals and failures.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ReaderTestSupport.h"
#include "support/TestSupport.h"

using ReaderTest::Pattern;
using ReaderTest::Sample;
using ReaderTest::TiffLayout;

namespace {

// Names where a channel of a plane is stored: the file in the list, the page in that file and the
// sample within the pixel. The test turns it into Pattern(file * 100 + page, x, y, sample).
struct Source {
  uint32_t file = 0;
  uint32_t page = 0;
  uint32_t sample = 0;
};

// gtest builds a new fixture for each test, so each one starts with its own directory, log and
// list of message boxes.
class TIFFFixture : public ::testing::Test {
 protected:
  // Writes files 0..n-1, file i with pages[i] pages whose Pattern page is
  // i * 100 + page.
  std::vector<std::string> WriteFiles(const std::vector<uint32_t>& pages, TiffLayout layout) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < pages.size(); ++i) {
      layout.pages = pages[i];
      // Gives each file its own range of page numbers, so a plane read from the wrong file shows
      // up: page 2 of file 1 is Pattern page 102. Files of more than 100 pages would overlap with
      // the next one.
      layout.firstPage = static_cast<uint32_t>(i * 100);
      const auto path = dir / ("file" + std::to_string(i) + ".tif");
      ReaderTest::WriteTiff(path, layout);
      paths.push_back(path.string());
    }
    return paths;
  }

  // Reads one whole plane, the block shape this reader accepts. Taking IReader lets the tests pass
  // a TIFFReader or the DataProvider that OpenTIFF returns. An empty reader yields a block of size
  // 0 by 0.
  static Raster Plane(IReader& reader, int z, int frame = 0) {
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
  }

  VelmoraTest::TempDir dir;
  // Collects what is logged during the test; refusals that return an invalid raster are told apart
  // by this text.
  VelmoraTest::RecordingSink log;
  // Alive for the whole test, so a box raised while a file is opened is answered and kept.
  ReaderTest::BoxRecorder boxes;
};

// --- Layouts ---------------------------------------------------------------

struct LayoutCase {
  // Also becomes the gtest case name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::vector<uint32_t> pages;  // per file
  // When true, the first path alone is opened, whatever the number of files written.
  bool openOneFile;             // OpenFile instead of OpenFiles
  bool isTimeSeries;
  std::string description;
  uint16_t samples;
  // The order counts: output channel k shows file channel included[k].
  std::vector<int> included;  // SetIncludedChannels when not empty
  glm::ivec3 size;            // x, y come from the layout (13 x 11)
  int frames;
  int channels;
  // Maps a requested plane, frame and output channel to the stored page that should fill it.
  std::function<Source(int z, int frame, int channel)> source;
};

// Lets gtest print the case name in a failure message instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }

// Three channels times four slices make the twelve images. The channel varies fastest, so pages 0,
// 1 and 2 are the three channels of slice 0.
const std::string kHyperstack12 =
    "ImageJ=1.53t\nimages=12\nchannels=3\nslices=4\nhyperstack=true\n";

// Each row pairs a list of files with the size, frames and channels the reader should derive from
// it. Files that hold several pages become frames when there are several of them, and files of one
// page become planes unless a time series is asked for.
const LayoutCase kLayouts[] = {
    {"MultiPageFileIsOneVolume",
     {40},
     true,
     false,
     "",
     1,
     {},
     {13, 11, 40},
     1,
     1,
     [](int z, int, int) {
       return Source{0, static_cast<uint32_t>(z), 0};
     }},
    {"OnePageFilesArePlanes",
     std::vector<uint32_t>(20, 1),
     false,
     false,
     "",
     1,
     {},
     {13, 11, 20},
     1,
     1,
     [](int z, int, int) {
       // With one page per file and no time series, z picks the file and the page is 0.
       return Source{static_cast<uint32_t>(z), 0, 0};
     }},
    {"MultiPageListIsTakenAsFrames",
     {10, 10, 10},
     false,
     false,
     "",
     1,
     {},
     {13, 11, 10},
     3,
     1,
     [](int z, int f, int) {
       // The time series flag is false here, yet three files of ten pages give three frames of ten
       // planes.
       return Source{static_cast<uint32_t>(f), static_cast<uint32_t>(z), 0};
     }},
    {"ListOfOneFileUsesItsPages",
     {6},
     false,
     false,
     "",
     1,
     {},
     {13, 11, 6},
     1,
     1,
     [](int z, int, int) {
       // A list of one file behaves like OpenFile: its pages are planes, not a frame of their own
       // kind.
       return Source{0, static_cast<uint32_t>(z), 0};
     }},
    {"TimeSeriesOfOnePageFiles",
     {1, 1, 1, 1},
     false,
     true,
     "",
     1,
     {},
     {13, 11, 1},
     4,
     1,
     [](int, int f, int) {
       // The same kind of files as a plane stack, but the flag turns each into a frame one plane
       // deep.
       return Source{static_cast<uint32_t>(f), 0, 0};
     }},
    {"TimeSeriesOfVolumes",
     {5, 5},
     false,
     true,
     "",
     1,
     {},
     {13, 11, 5},
     2,
     1,
     [](int z, int f, int) {
       return Source{static_cast<uint32_t>(f), static_cast<uint32_t>(z), 0};
     }},
    {"ImageJHyperstackPagesAreChannels",
     {12},
     true,
     false,
     kHyperstack12,
     1,
     {},
     {13, 11, 4},
     1,
     3,
     [](int z, int, int c) {
       // Plane 2, channel 1 comes from page 3 * 2 + 1 = 7.
       return Source{0, static_cast<uint32_t>(3 * z + c), 0};
     }},
    {"ImageJHyperstackIncludedChannels",
     {12},
     true,
     false,
     kHyperstack12,
     1,
     {2, 0},
     {13, 11, 4},
     1,
     2,
     [](int z, int, int c) {
       // The page step stays 3 although two channels are read. For plane 1, output channel 0 comes
       // from page 5 and output channel 1 from page 3.
       return Source{0, static_cast<uint32_t>(3 * z + (c == 0 ? 2 : 0)), 0};
     }},
    {"ImageJHyperstackTimeSeries",
     {12, 12},
     false,
     true,
     kHyperstack12,
     1,
     {},
     {13, 11, 4},
     2,
     3,
     [](int z, int f, int c) {
       // The page formula applies within each file, and the frame picks the file.
       return Source{static_cast<uint32_t>(f), static_cast<uint32_t>(3 * z + c), 0};
     }},
    {"ImageJHyperstackOfOnePlaneFiles",
     {3, 3, 3, 3, 3},
     false,
     false,
     "ImageJ=1.53t\nimages=3\nchannels=3\nslices=1\n",
     1,
     {},
     {13, 11, 5},
     1,
     3,
     [](int z, int, int c) {
       // With a single slice per file the three pages are channels, so the files supply the
       // planes: five files give five planes and one frame, although each file has several pages.
       return Source{static_cast<uint32_t>(z), static_cast<uint32_t>(c), 0};
     }},
    {"ImageJWithFramesIsNotAHyperstack",
     {24},
     true,
     false,
     "ImageJ=1.53t\nimages=24\nchannels=3\nslices=4\nframes=2\nhyperstack=true\n",
     1,
     {},
     {13, 11, 24},
     1,
     1,
     [](int z, int, int) {
       // A frames entry in the description rules out the channel layout, so all 24 pages are read
       // as planes.
       return Source{0, static_cast<uint32_t>(z), 0};
     }},
    {"ImageJCountsWithoutChannelsAreNotAHyperstack",
     {2},
     true,
     false,
     "ImageJ=1.53t\nimages=1\n",
     1,
     {},
     {13, 11, 2},
     1,
     1,
     [](int z, int, int) {
       // The description claims one image but the file has two pages; without a channels entry the
       // page count decides.
       return Source{0, static_cast<uint32_t>(z), 0};
     }},
    {"RGBPagesGiveThreeChannels",
     {5},
     true,
     false,
     "",
     3,
     {},
     {13, 11, 5},
     1,
     3,
     [](int z, int, int c) {
       // Here the channels are samples within one page, so the channel goes into the sample and
       // the page follows z.
       return Source{0, static_cast<uint32_t>(z), static_cast<uint32_t>(c)};
     }},
    {"RGBIncludedRedAndBlue",
     {2},
     true,
     false,
     "",
     3,
     {0, 2},
     {13, 11, 2},
     1,
     2,
     [](int z, int, int c) {
       // Output channel 1 must be blue, sample 2; picking the first two samples instead would give
       // green.
       return Source{0, static_cast<uint32_t>(z), static_cast<uint32_t>(c == 0 ? 0 : 2)};
     }},
};

class TIFFLayoutTest : public TIFFFixture, public ::testing::WithParamInterface<LayoutCase> {};

// Checks the derived shape first, then every voxel of every plane, so a wrong page, file or
// channel order shows even where the sizes agree.
TEST_P(TIFFLayoutTest, PlanesComeFromTheRightPages) {
  const LayoutCase& c = GetParam();
  TiffLayout layout;
  layout.samples = c.samples;
  // Three samples are marked RGB (2) and one sample min-is-black (1), so that libtiff's tags fit
  // the data.
  layout.photometric = c.samples == 3 ? 2 : 1;
  layout.description = c.description;
  const auto files = WriteFiles(c.pages, layout);

  TIFFReader reader;
  if (c.openOneFile) {
    reader.OpenFile(files.front());
  } else {
    reader.OpenFiles(files, c.isTimeSeries);
  }
  // Called after opening, and skipped for an empty list so that the default choice of channels is
  // tested too.
  if (!c.included.empty()) reader.SetIncludedChannels(c.included);
  EXPECT_EQ(reader.GetSize(), c.size);
  EXPECT_EQ(reader.GetFrameCount(), c.frames);
  EXPECT_EQ(reader.GetChannelsCount(), c.channels);
  EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
  EXPECT_FALSE(reader.HasSupportOfArbitraryReads());

  for (int frame = 0; frame < c.frames; ++frame) {
    for (int z = 0; z < c.size.z; ++z) {
      const Raster plane = Plane(reader, z, frame);
      // The log is added because a refused read explains itself there and not in the raster.
      ASSERT_TRUE(plane.Valid()) << "z " << z << " frame " << frame << "\n" << log.Text();
      ASSERT_EQ(plane.GetSize(), glm::ivec3(c.size.x, c.size.y, 1));
      for (int channel = 0; channel < c.channels; ++channel) {
        const Source s = c.source(z, frame, channel);
        for (int y = 0; y < c.size.y; ++y) {
          for (int x = 0; x < c.size.x; ++x) {
            ASSERT_EQ(Sample(plane, x, y, channel),
                      Pattern(s.file * 100 + s.page, x, y, s.sample) & 0xFF)
                << "z " << z << " frame " << frame << " channel " << channel << " at " << x << ","
                << y;
          }
        }
      }
    }
  }
}

// ValuesIn copies the table, and the lambda replaces gtest's numeric suffix by the case name.
INSTANTIATE_TEST_SUITE_P(Layouts, TIFFLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return info.param.name; });

// The wrap holds for a stack of one-page files; a plane past the pages of a single file is refused
// instead, as a later test shows. File 2 was written with pattern page 200.
TEST_F(TIFFFixture, PlaneBeyondAStackOfFilesWrapsAround) {
  const auto files = WriteFiles({1, 1, 1}, TiffLayout());
  TIFFReader reader;
  reader.OpenFiles(files, false);
  const Raster plane = Plane(reader, 5);  // 5 modulo 3: the third file
  ASSERT_TRUE(plane.Valid());
  EXPECT_EQ(Sample(plane, 4, 3, 0), Pattern(200, 4, 3, 0) & 0xFF);
}

// Six samples exceed the four a raster type can carry here: the names list all six, while the
// count and the data stop at RGBA8.
TEST_F(TIFFFixture, ChannelNamesListEveryChannelWhileTheCountStopsAtFour) {
  TiffLayout layout;
  layout.samples = 6;
  // Marking the page as greyscale with six samples is what sets off the logged message; the file
  // is still read.
  layout.photometric = 1;
  const auto files = WriteFiles({1}, layout);
  TIFFReader reader;
  reader.OpenFile(files[0]);
  EXPECT_TRUE(log.Contains("Image is black and white, but number of samples is not one: 6"));
  EXPECT_EQ(reader.GetChannelsCount(), 4);
  EXPECT_EQ(reader.GetChannelNames(),
            (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3", "Channel 4",
                                      "Channel 5", "Channel 6"}));
  const Raster plane = Plane(reader, 0);
  ASSERT_TRUE(plane.Valid());
  ASSERT_EQ(plane.GetDataType(), Raster::RGBA8);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Sample(plane, 5, 7, c), Pattern(0, 5, 7, c) & 0xFF);
}

// --- Sample types and strip layouts -----------------------------------------

struct SampleCase {
  // The name is also the gtest case suffix.
  std::string name;
  TiffLayout layout;
  ProjectIO::DataType dataType;
  int channels;
  // Entry k is the stored sample that output channel k should show; alpha samples are left out of
  // the list because the reader drops them.
  std::vector<uint32_t> samples;                    // file sample of each channel
  // Applies to the full 32-bit pattern what both writing and reading do to it, such as cutting it
  // to 16 bits and flipping the sign bit.
  std::function<uint32_t(uint32_t pattern)> value;  // expected from the file sample's Pattern
};

std::ostream& operator<<(std::ostream& os, const SampleCase& c) { return os << c.name; }

// Starts from 37 by 23 so the awkward cases come up by themselves: 23 is not divisible by strips
// of 5, 4 or 3 rows, and 37 one-bit pixels leave 3 unused bits in the fifth byte. The change runs
// last and may override the size.
TiffLayout Layout(std::function<void(TiffLayout&)> change) {
  TiffLayout layout;
  layout.width = 37;
  layout.height = 23;
  change(layout);
  return layout;
}

uint32_t Low8(uint32_t p) { return p & 0xFF; }
uint32_t Low16(uint32_t p) { return p & 0xFFFF; }
// Must stay the same formula as the float branch of the TIFF writer, since the test compares bit
// patterns.
uint32_t FloatBits(uint32_t p) {
  const float f = static_cast<float>(p & 0xFFFF) / 4.0f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Signed samples of 8 and 16 bits expect their top bit flipped, which adds half the range: the
// 16-bit pattern 0xFFFF, or -1, becomes 0x7FFF = 32767. Signed 32-bit samples keep their bits. The
// compression and strip cases expect the same values as the plain ones, because storage must not
// change samples.
const SampleCase kSampleCases[] = {
    {"Unsigned8", Layout([](TiffLayout&) {}), ProjectIO::UINT8, 1, {0}, Low8},
    {"Unsigned16", Layout([](TiffLayout& s) { s.bits = 16; }), ProjectIO::UINT16, 1, {0}, Low16},
    {"Unsigned32",
     Layout([](TiffLayout& s) { s.bits = 32; }),
     ProjectIO::UINT32,
     1,
     {0},
     [](uint32_t p) { return p; }},
    {"Float32",
     Layout([](TiffLayout& s) { s.bits = 32, s.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
     ProjectIO::FLOAT,
     1,
     {0},
     FloatBits},
    {"Signed32IsTypedUnsigned",
     Layout([](TiffLayout& s) { s.bits = 32, s.sampleFormat = 2; }),
     ProjectIO::UINT32,
     1,
     {0},
     [](uint32_t p) { return p; }},
    // Signed 16-bit samples are raised by 32768, keeping their order: -1
    // reads as 32767, 0 as 32768.
    {"Signed16IsRaisedByHalfItsRange",
     Layout([](TiffLayout& s) { s.bits = 16, s.sampleFormat = 2; }),
     ProjectIO::UINT16,
     1,
     {0},
     [](uint32_t p) { return Low16(p) ^ 0x8000u; }},
    {"Signed8IsRaisedByHalfItsRange",
     Layout([](TiffLayout& s) { s.sampleFormat = 2; }),
     ProjectIO::UINT8,
     1,
     {0},
     [](uint32_t p) { return Low8(p) ^ 0x80u; }},
    {"BigEndian16ArrivesInHostOrder",
     Layout([](TiffLayout& s) { s.bits = 16, s.bigEndian = true; }),
     ProjectIO::UINT16,
     1,
     {0},
     Low16},
    {"OneBitBecomes0Or255",
     Layout([](TiffLayout& s) { s.bits = 1; }),
     ProjectIO::UINT8,
     1,
     {0},
     [](uint32_t p) { return (p & 1) ? 255u : 0u; }},
    {"MinIsWhiteIsNotInverted",
     Layout([](TiffLayout& s) { s.photometric = 0; }),
     ProjectIO::UINT8,
     1,
     {0},
     Low8},
    {"PaletteIndicesAreGrey",
     Layout([](TiffLayout& s) { s.photometric = 3, s.withColorMap = true; }),
     ProjectIO::UINT8,
     1,
     {0},
     Low8},
    {"MissingPhotometricWithOneSample",
     Layout([](TiffLayout& s) { s.photometric.reset(); }),
     ProjectIO::UINT8,
     1,
     {0},
     Low8},
    {"MissingPhotometricWithThreeSamples",
     Layout([](TiffLayout& s) { s.photometric.reset(), s.samples = 3; }),
     ProjectIO::UINT8,
     3,
     {0, 1, 2},
     Low8},
    {"RGB16",
     Layout([](TiffLayout& s) { s.photometric = 2, s.samples = 3, s.bits = 16; }),
     ProjectIO::UINT16,
     3,
     {0, 1, 2},
     Low16},
    {"RGBAlphaIsSkipped",
     Layout([](TiffLayout& s) { s.photometric = 2, s.samples = 4, s.extraSamples = {2}; }),
     ProjectIO::UINT8,
     3,
     {0, 1, 2},
     Low8},
    {"GreyWithAlphaKeepsGrey",
     Layout([](TiffLayout& s) { s.samples = 2, s.extraSamples = {1}, s.bits = 16; }),
     ProjectIO::UINT16,
     1,
     {0},
     Low16},
    {"OneRowPerStrip",
     Layout([](TiffLayout& s) { s.rowsPerStrip = 1; }),
     ProjectIO::UINT8,
     1,
     {0},
     Low8},
    {"StripsNotDividingTheHeight",
     Layout([](TiffLayout& s) { s.rowsPerStrip = 5, s.bits = 16; }),
     ProjectIO::UINT16,
     1,
     {0},
     Low16},
    {"LZWWithPredictor",
     Layout([](TiffLayout& s) {
       // Predictor 2 stores differences between neighbours, so a reader that skipped undoing it
       // would give wrong values after the first column. Strips of 4 rows leave 3 rows in the
       // sixth and last strip.
       s.compression = COMPRESSION_LZW, s.predictor = 2, s.bits = 16, s.rowsPerStrip = 4;
     }),
     ProjectIO::UINT16,
     1,
     {0},
     Low16},
    {"Deflate",
     Layout([](TiffLayout& s) {
       // No strip height is set, so each page is a single compressed strip of 37 * 3 * 23 = 2553
       // bytes once unpacked.
       s.compression = COMPRESSION_ADOBE_DEFLATE, s.samples = 3, s.photometric = 2;
     }),
     ProjectIO::UINT8,
     3,
     {0, 1, 2},
     Low8},
    {"PackBits",
     Layout([](TiffLayout& s) { s.compression = COMPRESSION_PACKBITS, s.rowsPerStrip = 3; }),
     ProjectIO::UINT8,
     1,
     {0},
     Low8},
};

class TIFFSampleTest : public TIFFFixture, public ::testing::WithParamInterface<SampleCase> {};

// Goes through OpenTIFF and the provider rather than the reader itself, so the type, channel count
// and planes are checked as they are handed on.
TEST_P(TIFFSampleTest, SamplesArriveAsStored) {
  const SampleCase& c = GetParam();
  TiffLayout layout = c.layout;
  // Three pages for every case, so that moving to another directory is tested with each sample
  // type and compression.
  layout.pages = 3;
  const auto path = dir / "samples.tif";
  ReaderTest::WriteTiff(path, layout);

  DataProvider provider = OpenTIFF(path.string());
  ASSERT_TRUE(provider.Valid());
  EXPECT_EQ(provider.GetDataType(), c.dataType);
  // Fatal, because the loops below index c.samples by this count.
  ASSERT_EQ(provider.GetChannelsCount(), c.channels);
  EXPECT_EQ(provider.GetSize(), glm::ivec3(layout.width, layout.height, 3));
  for (int z = 0; z < 3; ++z) {
    const Raster plane = Plane(provider, z);
    ASSERT_TRUE(plane.Valid()) << log.Text();
    for (uint32_t y = 0; y < layout.height; ++y) {
      for (uint32_t x = 0; x < layout.width; ++x) {
        for (int k = 0; k < c.channels; ++k) {
          // The layout keeps firstPage at 0, so z is the pattern's page number.
          ASSERT_EQ(Sample(plane, x, y, k), c.value(Pattern(z, x, y, c.samples[k])))
              << "z " << z << " at " << x << "," << y << " channel " << k;
        }
      }
    }
  }
  // Right values are not enough: no line containing "E: " may have been logged on the way.
  EXPECT_FALSE(log.Contains("E: ")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, TIFFSampleTest, ::testing::ValuesIn(kSampleCases),
                         [](const auto& info) { return info.param.name; });

// --- Resolution and unit ------------------------------------------------------

struct ResolutionCase {
  std::string name;
  // An empty optional leaves the tag out of the file, which differs from writing a default.
  std::optional<float> x, y;
  std::optional<uint16_t> unit;
  // Expected in the unit named by unitText, after the reader has rescaled it.
  glm::vec3 size;
  std::string unitText;
  // ImageJ text can give a unit and a z spacing; without a spacing z follows x. A spacing without
  // a unit counts in the unit of the tags: 1.5 beside centimetre tags gives 15 mm. Sizes from
  // OME-XML replace those of the tags.
  std::string description;  // ImageDescription, none when empty
};

std::ostream& operator<<(std::ostream& os, const ResolutionCase& c) { return os << c.name; }

// An OME-XML description whose Pixels element carries `attributes`.
std::string Ome(const std::string& attributes) {
  // An empty argument gives a Pixels element without physical sizes, in which case the resolution
  // tags are expected to stand.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/"
         "Schemas/OME/2016-06\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" "
         "DimensionOrder=\"XYCZT\" Type=\"uint8\" SizeX=\"8\" SizeY=\"8\" " +
         attributes + "><TiffData/></Pixels></Image></OME>";
}

const std::string kMicro = "\xB5m";

const ResolutionCase kResolutionCases[] = {
    {"NoTags", {}, {}, {}, {1, 1, 1}, ""},
    {"InchWithoutResolution", {}, {}, RESUNIT_INCH, {2.54f, 2.54f, 2.54f}, "cm"},
    {"Inch300IsMillimetres",
     300.0f,
     300.0f,
     RESUNIT_INCH,
     {0.0846667f, 0.0846667f, 0.0846667f},
     "mm"},
    {"TwoPerCentimetreIsFiveMillimetres", 2.0f, 2.0f, RESUNIT_CENTIMETER, {5, 5, 5}, "mm"},
    {"UnitNoneKeepsTheInverse", 4.0f, 4.0f, RESUNIT_NONE, {0.25f, 0.25f, 0.25f}, ""},
    {"ResolutionWithoutUnit", 4.0f, 8.0f, {}, {0.25f, 0.125f, 0.25f}, ""},
    {"CentimetreScale", 0.5f, 0.5f, RESUNIT_CENTIMETER, {2, 2, 2}, "cm"},
    {"Micrometres", 40000.0f, 20000.0f, RESUNIT_CENTIMETER, {0.25f, 0.5f, 0.25f}, kMicro},
    {"Nanometres", 2.0e7f, 2.0e7f, RESUNIT_CENTIMETER, {0.5f, 0.5f, 0.5f}, "nm"},
    {"Metres", 0.004f, 0.004f, RESUNIT_CENTIMETER, {2.5f, 2.5f, 2.5f}, "m"},
    {"ZFollowsX", 2000.0f, 1000.0f, RESUNIT_CENTIMETER, {5, 10, 5}, kMicro},
    {"OnlyOneResolutionIsIgnored", 4.0f, {}, RESUNIT_CENTIMETER, {1, 1, 1}, "cm"},
    // The z spacing and unit a microscope's writer puts in the description.
    {"ImageJSpacingAndMicron", 5.0f, 5.0f, RESUNIT_NONE, {0.2f, 0.2f, 1.5f}, kMicro,
     "ImageJ=1.53t\nimages=4\nslices=4\nunit=micron\nspacing=1.5\nloop=false\n"},
    {"ImageJEscapedMicroSign", 5.0f, 4.0f, RESUNIT_NONE, {0.2f, 0.25f, 0.2f}, kMicro,
     "ImageJ=1.53t\nunit=\\u00B5m\n"},
    {"ImageJNanometres", 0.25f, 0.25f, RESUNIT_NONE, {4, 4, 30}, "nm",
     "ImageJ=1.53t\nunit=nm\nspacing=30\n"},
    {"ImageJSpacingInTheTagsUnit", 2.0f, 2.0f, RESUNIT_CENTIMETER, {5, 5, 15}, "mm",
     "ImageJ=1.53t\nspacing=1.5\n"},
    {"ImageJUnknownUnitKeepsTheTags", 4.0f, 4.0f, RESUNIT_NONE, {0.25f, 0.25f, 2}, "",
     "ImageJ=1.53t\nunit=pixel\nspacing=2\n"},
    {"NotImageJSpacingIsNotRead", 4.0f, 4.0f, RESUNIT_NONE, {0.25f, 0.25f, 0.25f}, "",
     "spacing=2 unit=um"},
    {"OmeDefaultMicrometres", {}, {}, {}, {0.5f, 0.5f, 2}, kMicro,
     Ome("PhysicalSizeX=\"0.5\" PhysicalSizeY=\"0.5\" PhysicalSizeZ=\"2\"")},
    {"OmeZInMillimetres", {}, {}, {}, {0.5f, 0.5f, 3}, kMicro,
     Ome("PhysicalSizeX=\"0.5\" PhysicalSizeY=\"0.5\" PhysicalSizeZ=\"0.003\" "
         "PhysicalSizeZUnit=\"mm\"")},
    {"OmeOverridesTheTags", 300.0f, 300.0f, RESUNIT_INCH, {40, 40, 120}, "nm",
     Ome("PhysicalSizeX=\"40\" PhysicalSizeXUnit=\"nm\" PhysicalSizeY=\"40\" "
         "PhysicalSizeYUnit=\"nm\" PhysicalSizeZ=\"0.12\" PhysicalSizeZUnit=\"\xC2\xB5m\"")},
    {"OmeUnknownUnitIsPassedOver", {}, {}, {}, {0.5f, 0.5f, 1}, kMicro,
     Ome("PhysicalSizeX=\"3\" PhysicalSizeXUnit=\"parsec\" PhysicalSizeY=\"0.5\" "
         "PhysicalSizeZ=\"1\"")},
    {"OmeWithoutSizesKeepsTheTags", 4.0f, 4.0f, RESUNIT_NONE, {0.25f, 0.25f, 0.25f}, "",
     Ome("")},
};

class TIFFResolutionTest : public TIFFFixture,
                           public ::testing::WithParamInterface<ResolutionCase> {};

// Opens the same file twice, with the bare reader for size and unit and through the provider for
// the size alone.
TEST_P(TIFFResolutionTest, VoxelSizeAndUnit) {
  const ResolutionCase& c = GetParam();
  TiffLayout layout;
  layout.xResolution = c.x;
  layout.yResolution = c.y;
  layout.resolutionUnit = c.unit;
  layout.description = c.description;
  const auto path = dir / "resolution.tif";
  ReaderTest::WriteTiff(path, layout);
  TIFFReader reader;
  reader.OpenFile(path.string());
  const glm::vec3 size = reader.GetVoxelDimensions();
  // The tolerance is relative because the expected sizes run from under 0.1 to 120 and TIFF stores
  // resolutions as fractions.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(size[i], c.size[i], 1e-4 * c.size[i]) << "axis " << i;
  EXPECT_EQ(reader.GetVoxelUnit(), c.unitText);
  // The provider hands the size on through its const form.
  const DataProvider provider = OpenTIFF(path.string());
  EXPECT_NEAR(provider.GetVoxelDimensions().x, c.size.x, 1e-4 * c.size.x);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, TIFFResolutionTest, ::testing::ValuesIn(kResolutionCases),
                         [](const auto& info) { return info.param.name; });

// --- Refused layouts ------------------------------------------------------------

struct RefusalCase {
  std::string name;
  // The layout as written; it has to be one that libtiff can write, even if the reader then
  // refuses it.
  TiffLayout layout;
  // Changes the tag alone after writing. The pixels stay plain RGB, which is enough because the
  // reader refuses by the tag.
  std::optional<uint16_t> photometricPatch;
  // The whole text of the exception, compared for equality, not a part of it.
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

// Covers refusals by bit depth, by photometric value and by sample count. The number in a message
// is the tag's value, as in 6 for YCbCr. CMYK data and separate planes are expected to give the
// same message.
const RefusalCase kRefusals[] = {
    {"TwelveBits",
     Layout([](TiffLayout& s) { s.bits = 12; }),
     {},
     "Does not support 12 bits per sample"},
    {"SixtyFourBitFloat",
     Layout([](TiffLayout& s) { s.bits = 64, s.sampleFormat = SAMPLEFORMAT_IEEEFP; }),
     {},
     "Does not support 64 bits per sample"},
    {"CMYK",
     Layout([](TiffLayout& s) { s.samples = 4, s.photometric = PHOTOMETRIC_SEPARATED; }),
     {},
     "Sorry, can not handle separated mode"},
    {"SeparatePlanes",
     Layout([](TiffLayout& s) { s.samples = 3, s.photometric = 2, s.planar = 2; }),
     {},
     "Sorry, can not handle separated mode"},
    {"YCbCr", Layout([](TiffLayout& s) { s.samples = 3, s.photometric = 2; }), PHOTOMETRIC_YCBCR,
     "Does not support 6 PHOTOMETRIC"},
    {"CIELab", Layout([](TiffLayout& s) { s.samples = 3, s.photometric = 2; }), PHOTOMETRIC_CIELAB,
     "Does not support 8 PHOTOMETRIC"},
    {"TwoSamplesWithoutPhotometric",
     Layout([](TiffLayout& s) { s.samples = 2, s.photometric.reset(); }),
     {},
     "Missing PHOTOMETRIC tag and does not support 2 color channels"},
};

class TIFFRefusalTest : public TIFFFixture, public ::testing::WithParamInterface<RefusalCase> {};

// The exception type is a template over a number: 4 is expected for a wrong format and 0 for a
// file that cannot be opened. A try block is used so that the message can be checked as well.
TEST_P(TIFFRefusalTest, OpeningRaisesAWrongFormatException) {
  const RefusalCase& c = GetParam();
  const auto path = dir / "refused.tif";
  ReaderTest::WriteTiff(path, c.layout);
  if (c.photometricPatch) ReaderTest::PatchTiffTag(path, TIFFTAG_PHOTOMETRIC, c.photometricPatch);
  try {
    OpenTIFF(path.string());
    FAIL() << "no exception";
  } catch (const TIFFReader::TIFFException<4>& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.GetMessage(), c.message);
  }
  // A list whose first file is refused must raise at opening too, in the same way as a single
  // file.
  EXPECT_THROW(OpenTIFFs({path.string()}, false), TIFFReader::TIFFException<4>);
}

// Opening a list succeeds as long as its first file is readable; a refused later file shows when
// its plane is read. That read returns an invalid raster and logs the message instead of throwing.
TEST_P(TIFFRefusalTest, ALaterRefusedFileGivesTheWrongFormatAssertion) {
  const RefusalCase& c = GetParam();
  const auto good = dir / "good.tif";
  const auto refused = dir / "refused.tif";
  ReaderTest::WriteTiff(good,
                        c.layout.bits == 8 && c.layout.samples == 1 ? c.layout : TiffLayout());
  ReaderTest::WriteTiff(refused, c.layout);
  if (c.photometricPatch)
    ReaderTest::PatchTiffTag(refused, TIFFTAG_PHOTOMETRIC, c.photometricPatch);
  TIFFReader reader;
  reader.OpenFiles({good.string(), refused.string()}, false);
  if (reader.GetSize().x == 0) GTEST_SKIP() << "the first file of this case is not readable either";
  const glm::ivec3 size = reader.GetSize();
  // Plane 1 is the second file. It may differ in size from the first as well, but the wrong format
  // is what must be reported.
  EXPECT_FALSE(reader.ReadBlock({0, 0, 1}, {size.x, size.y, 1}, 0).Valid());
  EXPECT_TRUE(log.Contains("Error while reading tiff, wrong format: " + c.message)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Refusals, TIFFRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

// --- Failures ---------------------------------------------------------------------

TEST_F(TIFFFixture, TiledFirstFileShowsTheNotificationAndGivesAnEmptyReader) {
  // 40 by 20 pixels need three columns and two rows of 16 pixel tiles, so the right and bottom
  // tiles are partly outside the image.
  TiffLayout layout;
  layout.width = 40;
  layout.height = 20;
  layout.tiled = true;
  const auto path = dir / "tiled.tif";
  ReaderTest::WriteTiff(path, layout);
  // Opening does not throw for a tiled file: a message box is shown and a provider comes back
  // whose width and height are 0.
  DataProvider provider = OpenTIFFs({path.string(), path.string()}, false);
  EXPECT_TRUE(boxes.Shown("Notification",
                          "Tile-mode TIFF files are not yet supported. Please try again with a "
                          "strip-mode TIFF."));
  // The depth still counts the two paths of the list, while the single file below ends up with a
  // depth of 0.
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0, 0, 2));
  EXPECT_FALSE(provider.ReadBlock({0, 0, 0}, {40, 20, 1}, 0).Valid());
  DataProvider single = OpenTIFF(path.string());
  EXPECT_EQ(single.GetSize(), glm::ivec3(0, 0, 0));
}

// The exception's text is general, so the file name has to be looked for in the log.
TEST_F(TIFFFixture, MissingFileRaisesTheOpenErrorNamingTheFile) {
  const std::string missing = (dir / "missing.tif").string();
  try {
    OpenTIFF(missing);
    FAIL() << "no exception";
  } catch (const TIFFReader::TIFFException<0>& e) {
    EXPECT_STREQ(e.what(), "TIFFReader error");
  }
  EXPECT_TRUE(log.Contains(missing));
  // The list form must raise the same type, also with the time series flag set.
  EXPECT_THROW(OpenTIFFs({missing}, true), TIFFReader::TIFFException<0>);
}

TEST_F(TIFFFixture, ALaterMissingFileRaisesFromTheBlockRead) {
  auto files = WriteFiles({1, 1}, TiffLayout());
  // Removed before opening: the list opens on the strength of its first file, and the gap shows
  // when plane 1 is read.
  std::filesystem::remove(files[1]);
  TIFFReader reader;
  reader.OpenFiles(files, false);
  EXPECT_TRUE(Plane(reader, 0).Valid());
  // A missing file throws here, unlike a later file of a refused format, which gives an invalid
  // raster.
  EXPECT_THROW(Plane(reader, 1), TIFFReader::TIFFException<0>);
}

TEST_F(TIFFFixture, ALaterFileOfAnotherWidthIsInconsistent) {
  TiffLayout layout;
  const auto first = dir / "first.tif";
  const auto second = dir / "second.tif";
  ReaderTest::WriteTiff(first, layout);
  // The second file is 14 wide against 13, the smallest change that makes the planes differ.
  layout.width += 1;
  ReaderTest::WriteTiff(second, layout);
  TIFFReader reader;
  reader.OpenFiles({first.string(), second.string()}, false);
  EXPECT_TRUE(Plane(reader, 0).Valid());
  // A plane of zeros would pass for the image: the read raises, naming the file.
  try {
    Plane(reader, 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message states size, depth, samples and pages of both files, the offending one first.
    // layout.width has been raised by then, so the first file's width is layout.width - 1.
    EXPECT_EQ(std::string(e.what()),
              "TIFF file " + second.string() + " differs from the first file of the stack (" +
                  std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                  ", 8-bit, 1 sample(s) per pixel, 1 page(s); the first: " +
                  std::to_string(layout.width - 1) + " x " + std::to_string(layout.height) +
                  ", 8-bit, 1 sample(s) per pixel, 1 page(s))");
  }
}

TEST_F(TIFFFixture, ALaterHyperstackFileOfAnotherHeightIsInconsistent) {
  TiffLayout layout;
  // Three channels and one slice per file make each file one plane, so the differing second file
  // is plane 1. This checks the comparison on the path that gathers channels from pages.
  layout.pages = 3;
  layout.description = "ImageJ=1.53t\nimages=3\nchannels=3\nslices=1\n";
  const auto first = dir / "first.tif";
  const auto second = dir / "second.tif";
  ReaderTest::WriteTiff(first, layout);
  layout.height += 2;
  ReaderTest::WriteTiff(second, layout);
  TIFFReader reader;
  reader.OpenFiles({first.string(), second.string()}, false);
  ASSERT_EQ(reader.GetChannelsCount(), 3);
  EXPECT_TRUE(Plane(reader, 0).Valid());
  // Just the type is checked here, as the wording is covered by the test for a differing width.
  EXPECT_THROW(Plane(reader, 1), std::runtime_error);
}

TEST_F(TIFFFixture, BlockThatIsNotOneWholePlaneIsRefused) {
  const auto files = WriteFiles({4}, TiffLayout());
  TIFFReader reader;
  reader.OpenFile(files[0]);
  const glm::ivec3 size = reader.GetSize();
  // Each block breaks one rule: half the width, an x offset of 1, a depth of 2 and a negative z.
  const std::pair<glm::ivec3, glm::ivec3> blocks[] = {{{0, 0, 0}, {size.x / 2, size.y, 1}},
                                                      {{1, 0, 0}, {size.x, size.y, 1}},
                                                      {{0, 0, 0}, {size.x, size.y, 2}},
                                                      {{0, 0, -1}, {size.x, size.y, 1}}};
  for (const auto& [offset, blockSize] : blocks) {
    // Cleared each time so that the message of one block cannot satisfy the check for the next.
    log.Clear();
    EXPECT_FALSE(reader.ReadBlock(offset, blockSize, 0).Valid());
    EXPECT_TRUE(log.Contains("Reading arbitrary block from tiff not supported"));
  }
}

TEST_F(TIFFFixture, IncludedChannelOutsideTheFileIsRefused) {
  TiffLayout layout;
  layout.samples = 3;
  layout.photometric = 2;
  const auto files = WriteFiles({1}, layout);
  TIFFReader reader;
  reader.OpenFile(files[0]);
  // Setting the channels does not check them against the file: the count becomes 2 at once, and
  // the refusal comes with the first read.
  reader.SetIncludedChannels({0, 3});
  EXPECT_EQ(reader.GetChannelsCount(), 2);
  EXPECT_FALSE(Plane(reader, 0).Valid());
  EXPECT_TRUE(log.Contains("Channel 3 is not in TIFF file"));
  reader.SetIncludedChannels({});  // every channel again
  EXPECT_EQ(reader.GetChannelsCount(), 3);
  // A refused read leaves the reader usable once the choice of channels is reset.
  EXPECT_TRUE(Plane(reader, 0).Valid());
}

TEST_F(TIFFFixture, FrameBeyondTheFilesIsRefused) {
  const auto files = WriteFiles({2, 2}, TiffLayout());
  TIFFReader reader;
  reader.OpenFiles(files, true);
  // Two files of two pages opened as a time series give frames 0 and 1, so this is the last plane
  // of the last frame.
  EXPECT_TRUE(Plane(reader, 1, 1).Valid());
  EXPECT_FALSE(Plane(reader, 1, 2).Valid());
  // A negative frame has to be refused as well and must not reach the file list as an index.
  EXPECT_FALSE(Plane(reader, 1, -1).Valid());
  EXPECT_TRUE(log.Contains("Frame 2 is outside the 2 frames"));
}

TEST_F(TIFFFixture, PlaneBeyondThePagesOfAFileIsAnInternalError) {
  const auto files = WriteFiles({3}, TiffLayout());
  TIFFReader reader;
  reader.OpenFile(files[0]);
  // Pages 0 to 2 exist. Unlike the planes of a stack of one-page files, page numbers within a file
  // do not wrap.
  EXPECT_FALSE(Plane(reader, 7).Valid());
  EXPECT_TRUE(log.Contains("Error while reading tiff, internal error: Cannot select page 7"));
}

TEST_F(TIFFFixture, PageClaimingFarMoreDataThanTheFileHoldsIsRefused) {
  const auto path = dir / "claims.tif";
  ReaderTest::WriteTiff(path, TiffLayout());
  // With both sides at 65535 and one byte per pixel the page claims about 4.29 GB, while the file
  // holds 13 * 11 = 143 bytes of pixels.
  ReaderTest::PatchTiffTag(path, TIFFTAG_IMAGEWIDTH, 0xFFFF);
  ReaderTest::PatchTiffTag(path, TIFFTAG_IMAGELENGTH, 0xFFFF);
  TIFFReader reader;
  reader.OpenFile(path.string());
  // Opening takes the size from the tags as it stands; the claim is compared with the file when
  // the plane is read.
  ASSERT_EQ(reader.GetSize(), glm::ivec3(0xFFFF, 0xFFFF, 1));
  EXPECT_FALSE(Plane(reader, 0).Valid());
  EXPECT_TRUE(log.Contains("Error while reading tiff, wrong format: Page 0 of " + path.string() +
                           " claims more data than the file holds"))
      << log.Text();
}

TEST_F(TIFFFixture, EmptyListGivesAnEmptyReader) {
  // The free function throws an error that names it, while the reader's own OpenFiles below logs a
  // message and stays empty.
  ReaderTest::ExpectRefusedList([] { OpenTIFFs({}, false); }, "OpenTIFFs");
  TIFFReader provider;
  provider.OpenFiles({}, false);
  EXPECT_TRUE(log.Contains("No TIFF files given to open"));
  EXPECT_EQ(provider.GetSize(), glm::ivec3(0, 0, 0));
  // Reading from the empty reader must fail with an invalid raster even for a tiny block.
  EXPECT_FALSE(provider.ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
}

TEST_F(TIFFFixture, TruncatedFilesAreReportedWithoutCrashing) {
  // tifffile puts the first directory before the data and the others after it.
  const auto path = dir / "stack.tif";
  // The path is in quotes because RunReference passes its arguments to the command line as they
  // are.
  ReaderTest::RunReference("stack '" + path.string() + "' 3 64 64");
  const std::string bytes = VelmoraTest::ReadFileBytes(path);

  // Cut inside the first page's data (and before every later directory):
  // the pages cannot be counted, and the file is refused naming itself
  // rather than read as one page.
  const auto cutData = dir / "cut-data.tif";
  // The result must be an exception and not a stack of one page, since a user could not tell that
  // from a complete file.
  VelmoraTest::WriteFileBytes(cutData, bytes.substr(0, 2000));
  try {
    OpenTIFF(cutData.string());
    FAIL() << "no exception";
  } catch (const TIFFReader::TIFFException<4>& e) {
    EXPECT_EQ(std::string(e.what()),
              "The pages of TIFF file " + cutData.string() + " cannot be counted (" +
                  cutData.string() +
                  ": Error fetching directory count): the file is damaged or cut short after "
                  "page 1");
  }

  // Cut inside the header: the file cannot be opened.
  const auto cutHeader = dir / "cut-header.tif";
  // A TIFF header takes 8 bytes, so 6 end before the offset of the first directory is complete.
  VelmoraTest::WriteFileBytes(cutHeader, bytes.substr(0, 6));
  EXPECT_THROW(OpenTIFF(cutHeader.string()), TIFFReader::TIFFException<0>);

  // Cut through the later directories: refused too, not a shorter stack.
  const auto cutLater = dir / "cut-later.tif";
  // Losing 100 bytes at the end is enough to damage a later directory while the first stays whole.
  VelmoraTest::WriteFileBytes(cutLater, bytes.substr(0, bytes.size() - 100));
  EXPECT_THROW(OpenTIFF(cutLater.string()), TIFFReader::TIFFException<4>);
  EXPECT_TRUE(log.Contains(cutLater.string() + ": Error fetching directory")) << log.Text();
}

// Damages one page of three and checks that the error names that page and that its neighbours
// still read.
TEST_F(TIFFFixture, AStripThatDoesNotDecodeRaisesNamingFileAndPage) {
  const auto path = dir / "deflate.tif";
  TiffLayout layout;
  layout.pages = 3;
  layout.compression = COMPRESSION_ADOBE_DEFLATE;
  ReaderTest::WriteTiff(path, layout);
  // Damage the start of page 1's first strip: no deflate stream starts so.
  TIFF* tif = TIFFOpen(path.string().c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_TRUE(TIFFSetDirectory(tif, 1));
  // Asks libtiff where the data lies, so the test does not depend on how the writer arranged the
  // file. No strip height is set, so strip 0 holds the whole page.
  const uint64_t offset = TIFFGetStrileOffset(tif, 0);
  TIFFClose(tif);
  std::string bytes = VelmoraTest::ReadFileBytes(path);
  // Replaces eight bytes by eight, so the offsets in the directories stay right. A first byte of
  // 0xFF names compression method 15, and zlib accepts just method 8.
  bytes.replace(offset, 8, std::string(8, '\xff'));
  VelmoraTest::WriteFileBytes(path, bytes);

  TIFFReader reader;
  reader.OpenFile(path.string());
  EXPECT_TRUE(Plane(reader, 0).Valid());
  try {
    Plane(reader, 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix. The text after the bracket comes from the decoder
    // and is left open.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "TIFF file " + path.string() + ": page 1 could not be decoded completely (", 0),
              0u)
        << e.what();
  }
  // The failure on page 1 must not leave the reader unable to go on to another page.
  EXPECT_TRUE(Plane(reader, 2).Valid());
}

}  // namespace

// The NRRD reader over files written here (hand-written headers with numpy
// data, and files made by teem's unu), ITK's detached example headers, gzip
// staging and threads, and refused headers.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/Readers/NRRDReader.h"
#include "RawVolumeCases.h"
#include "ReaderTestSupport.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The Temp location pointed at a folder of the test, so that staging files
// can be looked for.
class ScopedTemp {
 public:
  // Saves the current TEMP and replaces it. The variable belongs to the whole process, so the
  // change reaches every thread until the destructor undoes it.
  explicit ScopedTemp(const fs::path& folder) {
    const char* old = std::getenv("TEMP");
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    if (old) m_old = old;
    // Kept apart from the text so that a TEMP set to an empty string is told from one that was not
    // set, which the destructor has to remove.
    m_had = old != nullptr;
    setenv("TEMP", folder.c_str(), 1);
  }
  ~ScopedTemp() {
    if (m_had) {
      setenv("TEMP", m_old.c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
  }

 private:
  std::string m_old;
  bool m_had = false;
};

std::vector<fs::path> StagingFiles(const fs::path& temp) {
  std::vector<fs::path> files;
  std::error_code code;
  // The error-code forms end the walk instead of throwing, so a folder that is absent or vanishes
  // gives the files found so far. Subfolders are searched too.
  for (fs::recursive_directory_iterator it(temp, code), end; !code && it != end;
       it.increment(code)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

std::string Gzip(const std::string& bytes) {
  // compressBound covers the worst case for the zlib wrapper; the extra 64 bytes leave room for
  // the longer gzip header and trailer.
  uLongf size = compressBound(bytes.size()) + 64;
  std::string out(size, '\0');
  z_stream stream{};
  // 15 selects the largest window, and adding 16 makes zlib write a gzip wrapper instead of its
  // own.
  deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The cast is needed because next_in may be declared without const; deflate does not write to
  // its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // All input and enough output room are supplied, so one call with Z_FINISH completes the stream.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// 13 x 11 x 7 uint16 samples, value = x + 16 y + 256 z (little-endian).
std::string Ramp() {
  // x stays below 16 and y x 16 below 256, so no two samples share a value and a swapped axis or a
  // shifted start shows at once. The last sample is 12 + 160 + 1536 = 1708, and the whole ramp
  // takes 13 * 11 * 7 * 2 = 2002 bytes.
  std::string out;
  for (int z = 0; z < 7; ++z) {
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 13; ++x) {
        const uint16_t v = static_cast<uint16_t>(x + 16 * y + 256 * z);
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
      }
    }
  }
  return out;
}

// The blank line that ends an NRRD header is left out on purpose of this text, so tests can append
// fields first and must add the blank line themselves before attached data.
const char kRampHeader[] =
    "NRRD0004\ntype: unsigned short\ndimension: 3\nsizes: 13 11 7\nendian: little\n";

// Takes the width and height from the reader, so after a failed open it asks for a block of no
// width, which must come back invalid as well.
Raster Plane(IReader& reader, int z, int frame = 0) {
  const glm::ivec3 size = reader.GetSize();
  return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}

uint32_t At(const Raster& plane, int x, int y) { return ReaderTest::Sample(plane, x, y, 0); }

// --- The table of files -----------------------------------------------------

class NRRDTable : public ::testing::Test {
 protected:
  // The files are made once for the suite, and its tests share them read-only through the static
  // list.
  static void SetUpTestSuite() {
    s_dir = new VelmoraTest::TempDir();
    s_cases = RawVolumeTest::MakeCases(s_dir->Path(), "nrrd '" + s_dir->Path().string() + "'");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static VelmoraTest::TempDir* s_dir;
  static std::vector<RawVolumeTest::Case> s_cases;
};
VelmoraTest::TempDir* NRRDTable::s_dir = nullptr;
std::vector<RawVolumeTest::Case> NRRDTable::s_cases;

TEST_F(NRRDTable, EveryFileReadsAsNumpyHasIt) {
  VelmoraTest::RecordingSink log;
  // Guards against a short or empty list, with which the loop would pass while checking little or
  // nothing.
  ASSERT_GE(s_cases.size(), 30u);
  for (const auto& c : s_cases) {
    NRRDReader reader;
    // Whether a file is a time series is told to the reader by the caller, so the flag has to come
    // from the case along with the path.
    ASSERT_TRUE(reader.OpenFile(c.path, c.isTimeSeries)) << c.name << "\n" << log.Text();
    RawVolumeTest::CheckReader(reader, c, true);
  }
  EXPECT_FALSE(log.Contains("E: ")) << log.Text();
}

TEST_F(NRRDTable, FactoryGivesTheSameVolume) {
  for (const auto& c : s_cases) {
    // Two cases stand for the table here, because the samples are compared in the test above and
    // this one is about what the provider passes on.
    if (c.name != "unu_gzip_big_detached" && c.name != "rgb_color_interleaved") continue;
    DataProvider provider = OpenNRRD(c.path, c.isTimeSeries);
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), c.size);
    EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), c.channels);
    EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
  }
}

TEST(NRRDReader, ItkDetachedExamplesEqualTheirRawFiles) {
  const fs::path data = "/usr/share/doc/insighttoolkit5-examples/examples/Data";
  // Checked first so that an absent package fails with a clear message and not as a conversion
  // error further down.
  ASSERT_TRUE(fs::exists(data / "BrainProtonDensitySliceBorder20.nhdr"))
      << "insighttoolkit5-examples is not installed";
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  const auto cases = RawVolumeTest::MakeCases(
      dir.Path(), "itk '" + dir.Path().string() + "' '" + data.string() + "'");
  ASSERT_GE(cases.size(), 5u);
  for (const auto& c : cases) {
    NRRDReader reader;
    ASSERT_TRUE(reader.OpenFile(c.path, false)) << c.name << "\n" << log.Text();
    RawVolumeTest::CheckReader(reader, c, false);
  }
}

// --- Messages the format rules give -----------------------------------------

TEST(NRRDReader, MagicLineAndKeyValueLinesAreSkippedWithTheirMessages) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  // The key line must stand before the final newline: that newline is the blank line, and
  // everything after it is read as samples.
  const std::string header = std::string(kRampHeader) + "mykey:=my value\n" + "\n";
  VelmoraTest::WriteFileBytes(dir / "a.nrrd", header + Ramp());
  NRRDReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "a.nrrd").string(), false));
  EXPECT_TRUE(log.Contains("W: Line had 1 colons in it. Skipping.")) << log.Text();
  EXPECT_TRUE(log.Contains("I: Ignoring key-value line: \"mykey:=my value\"")) << log.Text();
  // The last sample is right only if the data start at the exact byte after the header and all
  // three sizes were parsed.
  EXPECT_EQ(At(Plane(reader, 6), 12, 10), 12u + 160u + 1536u);
}

TEST(NRRDReader, MissingMagicIsAnAssertionAndParsingGoesOn) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
  std::string header = kRampHeader;
  // Just the four letters change; the version digits and all fields stay valid, so nothing else
  // can cause the message.
  header.replace(0, 4, "NRRX");
  VelmoraTest::WriteFileBytes(dir / "a.nrrd", header + "\n" + Ramp());
  NRRDReader reader;
  EXPECT_TRUE(reader.OpenFile((dir / "a.nrrd").string(), false));
  EXPECT_TRUE(log.Contains("NRRD Magic Word is missing")) << log.Text();
  EXPECT_EQ(reader.GetSize(), glm::ivec3(13, 11, 7));
}

TEST(NRRDReader, BlocksOutsideTheVolumeGiveNothing) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  VelmoraTest::WriteFileBytes(dir / "a.nrrd", std::string(kRampHeader) + "\n" + Ramp());
  NRRDReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "a.nrrd").string(), false));
  // Each of the four reads breaks one bound: plane 7 of 0 to 6, columns 1 to 13 of 0 to 12, frame
  // 1 of a single frame, and a negative start whose block is otherwise small.
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 7), glm::ivec3(13, 11, 1), 0).Valid());
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(13, 11, 1), 0).Valid());
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(13, 11, 1), 1).Valid());
  EXPECT_FALSE(reader.ReadBlock(glm::ivec3(-1, 0, 0), glm::ivec3(2, 2, 1), 0).Valid());
  EXPECT_TRUE(log.Contains("lies outside the volume")) << log.Text();
}

// --- Refused headers ---------------------------------------------------------

struct BadHeader {
  // Also becomes the end of the test's name, so it has to be unique and made of letters and
  // digits.
  std::string name;
  std::string header;  // after the magic line; the blank line and data follow
  // A part of the expected log text is enough; rows leave out file paths, which change with each
  // run.
  std::string message;
  // The full ramp by default, so that a row is refused for its header and not for lacking samples.
  // Rows that name a separate data file pass an empty string.
  std::string data = Ramp();
};

std::ostream& operator<<(std::ostream& os, const BadHeader& c) { return os << c.name; }

// Gives the three fields a header cannot do without and no encoding or data file, so each row adds
// just the line it is about.
const std::string kBase = "type: unsigned short\ndimension: 3\nsizes: 13 11 7\n";

class NRRDRefused : public ::testing::TestWithParam<BadHeader> {};

TEST_P(NRRDRefused, OpenFileAnswersFalseWithItsMessage) {
  const BadHeader& c = GetParam();
  VelmoraTest::TempDir dir;
  fs::create_directories(dir / "inner");
  // A file the "../x.raw" name would reach, so that only the rule refuses it.
  VelmoraTest::WriteFileBytes(dir / "x.raw", Ramp());
  const fs::path path = dir / "inner" / "a.nrrd";
  VelmoraTest::WriteFileBytes(path, "NRRD0004\n" + c.header + "\n" + c.data);
  VelmoraTest::RecordingSink log;
  ReaderTest::BoxRecorder boxes;
  // Starts as true so that an exception before the assignment cannot be mistaken for a refusal.
  bool opened = true;
  // Held by pointer because the reader is built inside the no-throw block yet examined after it.
  std::unique_ptr<NRRDReader> reader;
  // A bad number or path has to come back as false with a message; an exception from parsing must
  // not reach the caller.
  EXPECT_NO_THROW({
    reader = std::make_unique<NRRDReader>();
    opened = reader->OpenFile(path.string(), false);
  });
  EXPECT_FALSE(opened);
  EXPECT_EQ(reader->GetSize().x, 0);
  EXPECT_TRUE(log.Contains(c.message)) << log.Text();
  // A reader that failed to open must still answer a read, with an invalid raster.
  EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0), glm::ivec3(13, 11, 1), 0).Valid());
  // The factory gets the same file and must not throw either; what it returns is not checked here.
  EXPECT_NO_THROW(OpenNRRD(path.string(), false));
}

// Some rows depend on order or arithmetic. Sizes given before the dimension are refused because no
// count is known yet to compare the three values with. 99999999999 does not fit in 32 bits. The
// short data row supplies 100 bytes where 13 * 11 * 7 samples of 2 bytes need 2002.
INSTANTIATE_TEST_SUITE_P(
    Rows, NRRDRefused,
    ::testing::Values(
        BadHeader{"Bzip2", kBase + "encoding: bzip2\n", "E: Unsupported encoding: bzip2"},
        BadHeader{"Float", "type: float\ndimension: 3\nsizes: 13 11 7\n",
                  "E: Unsupported data type: float"},
        BadHeader{"Double", "type: double\ndimension: 3\nsizes: 13 11 7\n",
                  "E: Unsupported data type: double"},
        BadHeader{"List", kBase + "data file: LIST\n",
                  "E: Multiple data files currently not supported"},
        BadHeader{"TwoDataFiles", kBase + "data file: a.raw\ndata file: b.raw\n",
                  "E: Multiple data files currently unsupported"},
        BadHeader{"SizesBeforeDimension", "type: unsigned short\nsizes: 13 11 7\ndimension: 3\n",
                  "E: Unexpected # of values in sizes field: 3"},
        BadHeader{"SpacingsCount", kBase + "spacings: 1 1\n",
                  "E: Unexpected # of values in spacings field: 2"},
        BadHeader{"KindsCount", kBase + "kinds: domain domain\n",
                  "E: Unexpected # of values in kinds field: 2"},
        BadHeader{"NonNumericSizes", "type: unsigned short\ndimension: 3\nsizes: 13 eleven 7\n",
                  "E: Invalid number in sizes field: 13 eleven 7"},
        BadHeader{"SizesWithTrailingText", "type: ushort\ndimension: 3\nsizes: 13 11 7x\n",
                  "E: Invalid number in sizes field: 13 11 7x"},
        BadHeader{"HugeSize", "type: ushort\ndimension: 3\nsizes: 13 11 99999999999\n",
                  "E: Invalid number in sizes field"},
        BadHeader{"ZeroSize", "type: ushort\ndimension: 3\nsizes: 13 0 7\n",
                  "E: Invalid value in sizes field: 13 0 7"},
        BadHeader{"NonNumericSpacings", kBase + "spacings: 1 one 1\n",
                  "E: Invalid number in spacings field: 1 one 1"},
        BadHeader{"NonNumericDimension", "dimension: three\n",
                  "E: Invalid number in dimension field: three"},
        BadHeader{"NonNumericByteSkip", kBase + "byte skip: many\n",
                  "E: Invalid number in byte skip field: many"},
        BadHeader{"TooManyAxes", "type: ushort\ndimension: 17\n", "E: Unsupported dimension: 17"},
        BadHeader{"NoSizes", "type: ushort\ndimension: 3\n", "gives no sizes field"},
        BadHeader{"NoType", "dimension: 3\nsizes: 13 11 7\n", "gives no type field"},
        BadHeader{"SpacingsWithoutXAxis",
                  "type: ushort\ndimension: 3\nsizes: 2 13 3\nkinds: time domain list\n"
                  "spacings: 1 1 1\n",
                  "gives a voxel size but no X or Y axis"},
        BadHeader{"FiveChannels",
                  "type: uchar\ndimension: 4\nsizes: 5 13 11 7\n"
                  "kinds: list domain domain domain\n",
                  "has 5 channels; at most 4 are supported"},
        BadHeader{"AxisWithoutRole",
                  "type: uchar\ndimension: 4\nsizes: 3 13 11 7\n"
                  "kinds: 3-vector domain domain domain\n",
                  "is neither space, channel nor time"},
        BadHeader{"DataFileClimbsOut", kBase + "encoding: raw\ndata file: ../x.raw\n",
                  "lies outside the folder of its header", ""},
        BadHeader{"DataFileAbsoluteOutside", kBase + "encoding: raw\ndata file: /etc/passwd\n",
                  "lies outside the folder of its header", ""},
        BadHeader{"DataFileMissing", kBase + "encoding: raw\ndata file: nothing.raw\n",
                  "E: Missing Data File: nothing.raw", ""},
        BadHeader{"DataTooShort", kBase + "encoding: raw\n", "bytes of data, 2002 expected",
                  std::string(100, 'x')},
        BadHeader{"NotGzip", kBase + "encoding: gzip\n", "E: Failed to open gzip file"},
        BadHeader{"MegabyteWithoutBlankLine",
                  kBase +
                      [] {
                        // The loop stops at the first length of at least 1000000: 32259 lines of
                        // 31 characters, 1000029 in all. The test does add a blank line after
                        // them, but the reader has to give up before it gets there.
                        std::string lines;
                        while (lines.size() < 1000000) lines += "# a comment line of the header\n";
                        return lines;
                      }(),
                  "without its blank line; refused", ""}),
    [](const ::testing::TestParamInfo<BadHeader>& info) { return info.param.name; });

// --- Voxel sizes that are not positive numbers -------------------------------

struct OddSpacing {
  // Used as the test name's suffix, under the same naming rule as the refused headers.
  std::string name;
  std::string field;   // the header line giving the voxel size
  glm::vec3 voxel;     // the voxel size read
  std::string warned;  // the field the warning names; "" for none
};

std::ostream& operator<<(std::ostream& os, const OddSpacing& c) { return os << c.name; }

class NRRDOddSpacing : public ::testing::TestWithParam<OddSpacing> {};

// Each axis whose spacing is not a positive number reads as 1.0, with one
// warning naming the file and the field; the volume reads as usual.
TEST_P(NRRDOddSpacing, AxisFallsBackToOneWithOneWarning) {
  const OddSpacing& c = GetParam();
  VelmoraTest::TempDir dir;
  const fs::path path = dir / "odd.nrrd";
  // The first newline ends the field and the second is the blank line, after which the samples
  // start.
  VelmoraTest::WriteFileBytes(path, std::string(kRampHeader) + c.field + "\n\n" + Ramp());
  VelmoraTest::RecordingSink log;
  NRRDReader reader;
  ASSERT_TRUE(reader.OpenFile(path.string(), false)) << log.Text();
  // Exact comparison works because 0.5, 1, 2 and 3 have exact float forms, and so do the lengths
  // of the direction vectors, which lie along one axis each.
  EXPECT_EQ(reader.GetVoxelDimensions(), c.voxel);
  int warnings = 0;
  for (const std::string& call : log.Calls()) {
    // Other log calls are passed over, so unrelated messages do not upset the count.
    if (call.find("no usable voxel size") == std::string::npos) continue;
    ++warnings;
    EXPECT_NE(call.find(path.string()), std::string::npos) << call;
    EXPECT_NE(call.find("the " + c.warned + " field"), std::string::npos) << call;
  }
  // One warning per file, not per axis: the row with two bad spacings also expects 1. A row with
  // no named field expects none, and the checks inside the loop then have nothing to run on.
  EXPECT_EQ(warnings, c.warned.empty() ? 0 : 1) << log.Text();
  EXPECT_EQ(At(Plane(reader, 6), 12, 10), 12u + 16u * 10u + 256u * 6u);
}

// Only the bad axis changes: 0.5 inf 3 reads as 0.5, 1, 3. The sign matters differently in the two
// fields: a spacing of -0.5 is unusable and becomes 1, while the direction (-0.5,0,0) has length
// 0.5 and is kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, NRRDOddSpacing,
    ::testing::Values(
        OddSpacing{"NaNSpacing", "spacings: nan 2 3", {1.0f, 2.0f, 3.0f}, "spacings"},
        OddSpacing{"InfiniteSpacing", "spacings: 0.5 inf 3", {0.5f, 1.0f, 3.0f}, "spacings"},
        OddSpacing{"ZeroSpacing", "spacings: 0.5 2 0", {0.5f, 2.0f, 1.0f}, "spacings"},
        OddSpacing{"NegativeSpacing", "spacings: -0.5 2 3", {1.0f, 2.0f, 3.0f}, "spacings"},
        OddSpacing{"TwoBadSpacings", "spacings: -inf 0 3", {1.0f, 1.0f, 3.0f}, "spacings"},
        OddSpacing{"NaNDirection",
                   "space directions: (nan,0,0) (0,2,0) (0,0,3)",
                   {1.0f, 2.0f, 3.0f},
                   "space directions"},
        OddSpacing{"InfiniteDirection",
                   "space directions: (0.5,0,0) (0,inf,0) (0,0,3)",
                   {0.5f, 1.0f, 3.0f},
                   "space directions"},
        OddSpacing{"ZeroDirection",
                   "space directions: (0.5,0,0) (0,2,0) (0,0,0)",
                   {0.5f, 2.0f, 1.0f},
                   "space directions"},
        // A direction pointing down an axis is an orientation, not a bad
        // size: its length is the spacing.
        OddSpacing{"NegativeDirection",
                   "space directions: (-0.5,0,0) (0,-2,0) (0,0,3)",
                   {0.5f, 2.0f, 3.0f},
                   ""}),
    [](const ::testing::TestParamInfo<OddSpacing>& info) { return info.param.name; });

TEST(NRRDReader, DataFileInsideTheFolderIsRead) {
  VelmoraTest::TempDir dir;
  fs::create_directories(dir / "data" / "deeper");
  VelmoraTest::WriteFileBytes(dir / "data" / "deeper" / "v.raw", Ramp());
  const std::string header = std::string(kRampHeader) + "encoding: raw\n";
  // The path steps up and down again but ends inside the header's folder, so the rule must judge
  // the resolved path and not the mere presence of two dots.
  VelmoraTest::WriteFileBytes(dir / "a.nhdr", header + "data file: data/../data/deeper/v.raw\n");
  // An absolute path is accepted as well when it leads into the header's folder; the refused rows
  // cover one that leads elsewhere.
  VelmoraTest::WriteFileBytes(dir / "b.nhdr",
                              header + "data file: " + (dir / "data/deeper/v.raw").string() + "\n");
  for (const char* name : {"a.nhdr", "b.nhdr"}) {
    NRRDReader reader;
    ASSERT_TRUE(reader.OpenFile((dir / name).string(), false)) << name;
    // 5 + 16 * 4 + 256 * 3 = 837, a sample from the middle of the volume.
    EXPECT_EQ(At(Plane(reader, 3), 5, 4), 5u + 64u + 768u) << name;
  }
}

TEST(NRRDReader, MissingDataFileFallsBackToTheRawBesideTheHeader) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "scan.raw", Ramp());
  // The named file does not exist, but scan.raw shares the header's base name and is taken
  // instead. The refused row for a missing data file has no such neighbour, which is why that one
  // fails.
  VelmoraTest::WriteFileBytes(dir / "scan.nhdr",
                              std::string(kRampHeader) + "encoding: raw\ndata file: moved.raw\n");
  NRRDReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "scan.nhdr").string(), false));
  EXPECT_EQ(At(Plane(reader, 2), 1, 1), 1u + 16u + 512u);
}

// --- Gzip --------------------------------------------------------------------

TEST(NRRDGzip, StagingFileIsUniqueInTempAndGoesWithTheReader) {
  VelmoraTest::TempDir dir;
  VelmoraTest::TempDir temp;
  // Must come before any reader opens, since staging files go to TEMP. Declared after temp, it is
  // destroyed first, so the variable is restored before the folder is removed.
  ScopedTemp scoped(temp.Path());
  // The user's own raw file beside the compressed one must stay untouched.
  const std::string mine = "the user's own raw file";
  // Dropping .gz from the data file's name gives exactly this path, so unpacking beside the
  // compressed file would overwrite it.
  VelmoraTest::WriteFileBytes(dir / "volume.raw", mine);
  VelmoraTest::WriteFileBytes(dir / "volume.raw.gz", Gzip(Ramp()));
  VelmoraTest::WriteFileBytes(
      dir / "volume.nhdr", std::string(kRampHeader) + "encoding: gzip\ndata file: volume.raw.gz\n");
  {
    // The inner block ends both readers while TEMP still points at the test's folder, so their
    // clean-up can be checked right after it.
    NRRDReader first;
    NRRDReader second;
    ASSERT_TRUE(first.OpenFile((dir / "volume.nhdr").string(), false));
    ASSERT_TRUE(second.OpenFile((dir / "volume.nhdr").string(), false));
    // Read on the opening thread, which never runs TaskManager::Update.
    EXPECT_EQ(At(Plane(first, 6), 12, 10), 12u + 160u + 1536u);
    EXPECT_EQ(At(Plane(second, 0), 3, 2), 3u + 32u);
    // Listed after a read from each reader, when the unpacked data are known to be there; earlier
    // the files could be absent or incomplete.
    const auto staged = StagingFiles(temp.Path());
    ASSERT_EQ(staged.size(), 2u);
    // Two readers of one source need separate files, or closing the first would take the data away
    // from the second.
    EXPECT_NE(staged[0], staged[1]);
    for (const auto& file : staged) {
      EXPECT_EQ(file.extension(), ".raw");
      // rfind with position 0 finds the text at the very start or not at all, so this is a prefix
      // test.
      EXPECT_EQ(file.filename().string().rfind("nrrd-", 0), 0u) << file;
      EXPECT_EQ(fs::file_size(file), Ramp().size());
    }
  }
  EXPECT_TRUE(StagingFiles(temp.Path()).empty());
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "volume.raw"), mine);
}

TEST(NRRDGzip, ReadFromAWorkerWhileTheEngineThreadNeverUpdates) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "a.nrrd",
                              std::string(kRampHeader) + "encoding: gz\n\n" + Gzip(Ramp()));
  NRRDReader reader;
  ASSERT_TRUE(reader.OpenFile((dir / "a.nrrd").string(), false));
  // std::promise cannot be copied, so the lambda holds it through a shared pointer, which keeps
  // the lambda copyable and the promise alive as long as the task needs it.
  auto promise = std::make_shared<std::promise<uint32_t>>();
  auto future = promise->get_future();
  // The reader is captured by reference, so it has to outlive the task; the wait below is what
  // holds the test until the value is there.
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [&reader, promise](std::function<void()>&) {
        promise->set_value(At(Plane(reader, 4), 7, 9));
      },
      "test read"));
  // The time limit turns a read that waits for the engine thread into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get(), 7u + 144u + 1024u);
}

TEST(NRRDGzip, CorruptStreamGivesErrorsNeverCompressedBytes) {
  VelmoraTest::TempDir dir;
  VelmoraTest::RecordingSink log;
  std::string packed = Gzip(Ramp());
  // Damage the deflate data after the 10-byte gzip header.
  for (size_t i = 20; i < packed.size() - 8 && i < 60; ++i) packed[i] = static_cast<char>(0xFF);
  VelmoraTest::WriteFileBytes(dir / "a.nrrd",
                              std::string(kRampHeader) + "encoding: gzip\n\n" + packed);
  NRRDReader reader;
  // Either outcome is accepted, as the damage may be noticed at once or during unpacking. What
  // must hold in both cases is that no plane is returned.
  const bool opened = reader.OpenFile((dir / "a.nrrd").string(), false);
  EXPECT_FALSE(Plane(reader, 0).Valid());
  EXPECT_FALSE(Plane(reader, 6).Valid());
  // The decompression messages are required just when the open succeeded, because then the failed
  // read is the place where the damage shows.
  if (opened) {
    EXPECT_TRUE(log.Contains("E: Error decompressing gzipped data. Gzip error: ")) << log.Text();
    EXPECT_TRUE(log.Contains("could not be decompressed; nothing to read")) << log.Text();
  }
}

TEST(NRRDGzip, TruncatedStreamAndBadChecksumAreErrors) {
  VelmoraTest::TempDir dir;
  const std::string packed = Gzip(Ramp());
  // This stream unpacks completely and only its checksum is wrong, unlike the truncated one, which
  // loses half its data and the trailer.
  std::string badCrc = packed;
  // A gzip file ends with four checksum bytes and four length bytes, so the sixth byte from the
  // end belongs to the checksum. XOR with a value other than 0 is certain to change it.
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x5A);
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"truncated", packed.substr(0, packed.size() / 2)},
        std::pair<std::string, std::string>{"crc", badCrc}}) {
    SCOPED_TRACE(name);
    VelmoraTest::RecordingSink log;
    VelmoraTest::WriteFileBytes(dir / "a.nrrd",
                                std::string(kRampHeader) + "encoding: gzip\n\n" + bytes);
    NRRDReader reader;
    // Opening succeeds because the header is valid; the stream's damage is reported by the
    // unpacking and the read.
    EXPECT_TRUE(reader.OpenFile((dir / "a.nrrd").string(), false));
    // With the bad checksum the samples themselves are intact, yet plane 0 is withheld: the whole
    // stream must prove good before anything is handed out.
    EXPECT_FALSE(Plane(reader, 0).Valid());
    EXPECT_TRUE(log.Contains("E: Error decompressing gzipped data")) << log.Text();
  }
}

TEST(NRRDGzip, DestroyingRightAfterOpeningStopsTheWork) {
  VelmoraTest::TempDir dir;
  VelmoraTest::TempDir temp;
  ScopedTemp scoped(temp.Path());
  std::string big;
  // 64 ramps of 7 planes make the 448 planes in the header, 128128 bytes in all, which gives the
  // unpacking more to do than in the other tests.
  for (int i = 0; i < 64; ++i) big += Ramp();
  VelmoraTest::WriteFileBytes(dir / "a.nrrd",
                              "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 13 11 448\n"
                              "endian: little\nencoding: gzip\n\n" +
                                  Gzip(big));
  // Each reader is destroyed at the end of its round without a read, possibly in the middle of
  // unpacking. Repeating it lets the destructor meet the work at different points.
  for (int i = 0; i < 5; ++i) {
    NRRDReader reader;
    ASSERT_TRUE(reader.OpenFile((dir / "a.nrrd").string(), false));
  }
  // Holds only if the destructor leaves no work running that could still create or write a staging
  // file, and removes the one already made.
  EXPECT_TRUE(StagingFiles(temp.Path()).empty());
}

}  // namespace

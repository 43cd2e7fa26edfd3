// The DICOM series reader: independent samples against pydicom and DCMTK's
// own tools, series ordering, sample and window rules, caching, failures and
// temporary files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "DicomBytes.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "J2kTestSupport.h"
#include "MedicalTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

using MedicalTest::MakeDicom;
using MedicalTest::PlaneBytes;
using MedicalTest::PydicomFile;
using MedicalTest::Quote;
using MedicalTest::ReadPlane;
using MedicalTest::Reference;
using MedicalTest::Samples16;
using VelmoraTest::TempDir;

namespace {

// Every test gets a ProgramData location of its own, so that temporary
// decompressed files can be looked for, and the JPEG decoders.
class DicomSeries : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv runs, since the pointer getenv returns
  // need not stay valid once the environment changes. The codecs are registered here because the
  // JPEG tests open files as their first step.
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_STATE_HOME")) m_previous = previous;
    setenv("XDG_STATE_HOME", m_state.Path().c_str(), 1);
    DICOMReader::RegisterDecoderCodecs();
  }
  void TearDown() override {
    // An optional keeps a variable that was unset apart from one that was set to an empty string,
    // so either state comes back exactly after the test.
    if (m_previous) {
      setenv("XDG_STATE_HOME", m_previous->c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
  }
  // Files left in the ProgramData location.
  std::vector<std::string> ProgramDataFiles() const {
    std::vector<std::string> names;
    const std::filesystem::path folder =
        SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string();
    // recursive_directory_iterator throws on a folder that does not exist. A location that was not
    // created therefore counts as holding no files, which is what the tests on leftovers want to
    // see.
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      // Folders are not counted, so an empty subfolder left behind does not fail a test.
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir m_dir;

 private:
  // Kept apart from m_dir, so the images a test writes for itself do not turn up in
  // ProgramDataFiles().
  TempDir m_state;
  std::optional<std::string> m_previous;
};

// This is DCMTK's dump syntax: brackets hold a literal value, a name after = stands for a known
// UID, and =pixels.raw further down takes the element's bytes from a file. Slices made from this
// header share one SOP Instance UID, so a series built here is told apart by its other attributes.
const char* const kImageHeader =
    "(0008,0016) UI =CTImageStorage\n"
    "(0008,0018) UI [1.2.3.4]\n";

// A 4 x 3 single-frame 16-bit slice whose every sample is `value`.
std::filesystem::path Slice(const TempDir& dir, const std::string& name, std::optional<float> z,
                            std::optional<int> instance, int value, const std::string& extra = "") {
  // An attribute whose optional is empty is left out of the file altogether, rather than written
  // as zero. The ordering tests depend on that difference. The extra text goes in only when it
  // contains Spacing Between Slices, (0018,0088).
  std::string dump = kImageHeader;
  if (extra.find("(0018,0088)") != std::string::npos) dump += extra;
  if (instance) dump += "(0020,0013) IS [" + std::to_string(*instance) + "]\n";
  if (z) dump += "(0020,0032) DS [0\\0\\" + std::to_string(*z) + "]\n";
  // Pixel Representation is not written, so these slices do not declare signed samples. With 16
  // bits allocated and stored, a value is expected back unchanged, neither raised nor stretched.
  dump +=
      "(0028,0002) US 1\n(0028,0010) US 3\n(0028,0011) US 4\n(0028,0100) US 16\n"
      "(0028,0101) US 16\n(7fe0,0010) OW =pixels.raw\n";
  return MakeDicom(dir, name, dump, Samples16(std::vector<int>(12, value)));
}

// The sample value of a plane made by Slice.
int PlaneValue(const Raster& plane) {
  // No 16-bit unsigned sample equals -1, so an invalid plane shows up as a wrong value instead of
  // a read through a missing buffer.
  if (!plane.Valid()) return -1;
  uint16_t v;
  // Only the first sample is read, which is enough because Slice fills all twelve with one value.
  // memcpy avoids any demand on the alignment of the scan line.
  std::memcpy(&v, plane.GetScanLinePtr(0, 0), 2);
  return v;
}

// A one-file series with the given samples and extra attributes.
std::filesystem::path Image(const TempDir& dir, const std::string& name, int rows, int columns,
                            const std::string& attributes, const std::string& pixels,
                            const std::string& options = "") {
  // Rows and Columns are added here, so callers leave them out of the attributes. The type of the
  // pixel element is chosen by searching for the exact text "(0028,0100) US 8", which means 8-bit
  // callers must write Bits Allocated in just that form; other images get OW.
  const std::string dump =
      std::string(kImageHeader) + attributes + "(0028,0010) US " + std::to_string(rows) +
      "\n(0028,0011) US " + std::to_string(columns) + "\n(7fe0,0010) " +
      (attributes.find("(0028,0100) US 8") != std::string::npos ? "OB" : "OW") + " =pixels.raw\n";
  return MakeDicom(dir, name, dump, pixels, options);
}

// The window string for a centre and width, as the transfer function wants it.
std::string WindowString(int centre, int width, int maximum) {
  // The division is between integers, so an odd width loses its half: a width of 16003 gives 8001.
  // For centre 2088, width 400 and maximum 65535 the window runs from 1888 to 2288.
  const int half = width / 2;
  const int hi = std::min(centre + half, maximum);
  // The lower end is held to the range on both sides, so a window that starts below zero begins at
  // 0 and one that lies wholly above the maximum collapses onto it.
  const int lo = std::min(std::max(centre - half, 0), maximum);
  // The two constants add up to 1 and the second is e to the power of -4, so sample 0 maps to -4
  // and the maximum maps to 0. The arithmetic stays in float on purpose of comparison: the results
  // are matched as text with six decimals, where a double result could print a different last
  // digit.
  auto f = [maximum](int v) {
    const float x = static_cast<float>(v) * (1.0f / static_cast<float>(maximum));
    return std::log(x * 0.9816843611112658f + 0.01831563888873418f);
  };
  char text[64];
  std::snprintf(text, sizeof text, "%f %f", double(f(lo)), double(f(hi)));
  return text;
}

// The ASSERT macros return from this function only, so a caller goes on after a mismatch in shape.
// Within the function they stop the plane loop from comparing planes whose layout already
// disagrees.
void ExpectPlanesMatchReference(DataProvider& provider, const MedicalTest::ReferencePlanes& ref) {
  ASSERT_EQ(provider.GetSize(), glm::ivec3(ref.width, ref.height, ref.planes));
  ASSERT_EQ(static_cast<int>(provider.GetChannelsCount()), ref.channels);
  // The reference gives only a sample width, not a data type, so the check is on bytes per voxel.
  // Three channels of one byte, for example, must give 3.
  ASSERT_EQ(Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(
                provider.GetDataType(), provider.GetChannelsCount())),
            ref.channels * ref.bytesPerSample);
  for (int z = 0; z < ref.planes; ++z) {
    SCOPED_TRACE("plane " + std::to_string(z));
    EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, z)), ref.Plane(z)));
  }
}

}  // namespace

// --- Independent samples -------------------------------------------------

class PydicomSamples : public DicomSeries, public ::testing::WithParamInterface<const char*> {};

// A single file is opened, so the depth of the provider has to equal the number of planes the
// reference finds in that one file.
TEST_P(PydicomSamples, PlanesEqualPydicomsPixelArray) {
  const std::filesystem::path file = PydicomFile(GetParam());
  DataProvider provider = OpenDICOMs({file.string()});
  ExpectPlanesMatchReference(provider, Reference("dicom", file, m_dir));
}

INSTANTIATE_TEST_SUITE_P(Samples, PydicomSamples,
                         ::testing::Values("MR_small.dcm", "MR_small_implicit.dcm",
                                           "MR_small_bigendian.dcm", "MR_small_expb.dcm",
                                           "MR_small_jp2klossless.dcm", "CT_small.dcm",
                                           "JPEG2000.dcm", "rtdose.dcm", "rtdose_expb.dcm",
                                           "ExplVR_BigEnd.dcm", "SC_rgb_small_odd.dcm"));

// The first form is also compared with itself, which checks that opening the same file twice gives
// the same result.
TEST_F(DicomSeries, SameMrDataInEveryEncodingGivesIdenticalPlanes) {
  const char* const forms[] = {"MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                               "MR_small_expb.dcm", "MR_small_jp2klossless.dcm"};
  DataProvider first = OpenDICOMs({PydicomFile(forms[0]).string()});
  const std::string plane = PlaneBytes(ReadPlane(first, 0));
  // The size is pinned to 8192 bytes before the loop. Without this, two empty planes would compare
  // equal and the test would pass without any samples.
  ASSERT_EQ(plane.size(), 64u * 64u * 2u);
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    DataProvider provider = OpenDICOMs({PydicomFile(form).string()});
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)), plane));
    EXPECT_EQ(provider.GetWindowString(), first.GetWindowString());
  }
}

TEST_F(DicomSeries, TwelveBitSeriesFromNibabelIsStretchedAndOrderedByPosition) {
  const std::filesystem::path zero = MedicalTest::NibabelFile("0.dcm");
  const std::filesystem::path one = MedicalTest::NibabelFile("1.dcm");
  // The files are given as one, then zero. The expected order is worked out below from the
  // positions in their headers, so the test does not assume which of the two lies lower.
  DataProvider provider = OpenDICOMs({one.string(), zero.string()});
  const MedicalTest::ReferencePlanes a = Reference("dicom", zero, m_dir);
  const MedicalTest::ReferencePlanes b = Reference("dicom", one, m_dir);
  DICOMReader probe;
  DICOMFileInfo infoZero, infoOne;
  ASSERT_TRUE(probe.GetDICOMFileInfo(zero.string(), infoZero));
  ASSERT_TRUE(probe.GetDICOMFileInfo(one.string(), infoOne));
  // The file with the smaller z position must become plane 0, whatever its place in the list.
  const bool zeroFirst = infoZero.m_fvPatientPosition.z < infoOne.m_fvPatientPosition.z;
  ASSERT_EQ(provider.GetSize().z, 2);
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)),
                                     zeroFirst ? a.Plane(0) : b.Plane(0)));
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 1)),
                                     zeroFirst ? b.Plane(0) : a.Plane(0)));
  // Two slices have one gap between them, so the spacing is simply the distance between their
  // positions.
  EXPECT_FLOAT_EQ(provider.GetVoxelDimensions().z,
                  std::fabs(infoZero.m_fvPatientPosition.z - infoOne.m_fvPatientPosition.z));
}

// JPEG files through DCMTK give what DCMTK's own dcmdjpeg writes.
class JpegSamples : public DicomSeries, public ::testing::WithParamInterface<const char*> {};

TEST_P(JpegSamples, PlanesEqualDcmdjpegOutput) {
  const std::filesystem::path file = PydicomFile(GetParam());
  const std::filesystem::path decompressed = m_dir / "dcmdjpeg.dcm";
  // Standard error is joined to the output so that the message printed on a failed status says why
  // the tool failed.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "dcmdjpeg " + Quote(file.string()) + " " + Quote(decompressed.string()) + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;

  DataProvider compressed = OpenDICOMs({file.string()});
  DataProvider reference = OpenDICOMs({decompressed.string()});
  // Size, type and channel count are asserted first, because the plane loop takes its bound from
  // the compressed provider and uses it for both.
  ASSERT_EQ(compressed.GetSize(), reference.GetSize());
  ASSERT_EQ(compressed.GetDataType(), reference.GetDataType());
  ASSERT_EQ(compressed.GetChannelsCount(), reference.GetChannelsCount());
  for (int z = 0; z < compressed.GetSize().z; ++z) {
    EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(compressed, z)),
                                       PlaneBytes(ReadPlane(reference, z))));
  }
  EXPECT_EQ(compressed.GetWindowString(), reference.GetWindowString());
  // And the decompressed file itself agrees with pydicom.
  ExpectPlanesMatchReference(reference, Reference("dicom", decompressed, m_dir));
  // Both providers are still alive at this point, so temporary files must be gone once the reads
  // are done, not merely when a provider is destroyed.
  EXPECT_TRUE(ProgramDataFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Samples, JpegSamples,
                         ::testing::Values("JPGExtended.dcm", "JPEG-lossy.dcm",
                                           "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_small_odd_jpeg.dcm"));

// Each file is opened alone, so leaving it out would leave no series and the open has to raise.
// The second column is the text the message must contain: a transfer syntax name in three cases,
// and the description of a short file in the last.
TEST_F(DicomSeries, UndecodableFilesAreReportedByName) {
  const struct {
    const char* file;
    const char* syntax;
  } cases[] = {{"MR_small_RLE.dcm", "RLE Lossless"},
               {"image_dfl.dcm", "Deflated Explicit VR Little Endian"},
               {"MR_small_jpeg_ls_lossless.dcm", "JPEG-LS Lossless"},
               {"MR_truncated.dcm", "past the end of the file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = PydicomFile(c.file).string();
    try {
      OpenDICOMs({path});
      // Reached only when nothing was thrown; without it a file that opened would pass unnoticed.
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(c.syntax), std::string::npos) << message;
    }
  }
  // A failed open must clean up after itself just as a successful one does.
  EXPECT_TRUE(ProgramDataFiles().empty());
}

TEST_F(DicomSeries, UnreadableFilesAreLeftOutOfASeriesWithAWarning) {
  // The sink has to exist before the files are opened, since the warnings it looks for are raised
  // during the open.
  VelmoraTest::RecordingSink log;
  const std::string rle = PydicomFile("MR_small_RLE.dcm").string();
  const std::string truncated = PydicomFile("MR_truncated.dcm").string();
  VelmoraTest::WriteFileBytes(m_dir / "notes.txt", "not an image");
  // Unusable files stand both before and after the good one, so being first in the list must not
  // spoil the series. Four paths go in and a depth of 1 comes out.
  DataProvider provider = OpenDICOMs(
      {rle, PydicomFile("MR_small.dcm").string(), truncated, (m_dir / "notes.txt").string()});
  EXPECT_EQ(provider.GetSize(), glm::ivec3(64, 64, 1));
  EXPECT_TRUE(log.Contains(rle));
  EXPECT_TRUE(log.Contains(truncated));
  EXPECT_TRUE(log.Contains("RLE Lossless"));
  EXPECT_TRUE(log.Contains((m_dir / "notes.txt").string()));
}

TEST_F(DicomSeries, PlaneOfAFileThatCannotBeDecodedRaisesNamingFileAndPlane) {
  // The same image twice (same position, Instance Number 1): the order given stays.
  const std::string good = PydicomFile("MR_small.dcm").string();
  // Opened alone, this file makes OpenDICOMs raise. Behind a readable file it still counts as a
  // plane, and its failure appears only when that plane is read.
  const std::string jpegLs = PydicomFile("MR_small_jpeg_ls_lossless.dcm").string();
  DataProvider provider = OpenDICOMs({good, jpegLs});
  ASSERT_EQ(provider.GetSize(), glm::ivec3(64, 64, 2));
  EXPECT_TRUE(ReadPlane(provider, 0).Valid());
  // A plane of zeros would pass for the slice.
  try {
    ReadPlane(provider, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    // rfind with position 0 tests whether the text starts with the prefix. The path and the plane
    // index are thus fixed word for word, while the reason after them only has to name the
    // encoding.
    EXPECT_EQ(text.rfind("DICOM file " + jpegLs + ": plane 1 cannot be read: ", 0), 0u) << text;
    EXPECT_NE(text.find("JPEG-LS Lossless"), std::string::npos) << text;
  }
}

TEST_F(DicomSeries, UnreadableFilesAreListedAsLeftOut) {
  const std::string good = PydicomFile("MR_small.dcm").string();
  // A DICOM file has its marker after a 128-byte preamble, so 300 bytes are long enough to reach
  // it. The file is refused for what it contains, not for being too short.
  VelmoraTest::WriteFileBytes(m_dir / "a.txt", std::string(300, 'a'));
  const std::string bad = (m_dir / "a.txt").string();
  DataProvider provider = OpenDICOMs({good, bad});
  EXPECT_EQ(provider.GetSize().z, 1);
  const std::vector<std::string> leftOut = provider.GetFilesLeftOut();
  ASSERT_EQ(leftOut.size(), 1u);
  // An entry has the form path, colon, space, reason; only the part up to the reason is fixed
  // here.
  EXPECT_EQ(leftOut[0].rfind(bad + ": ", 0), 0u) << leftOut[0];
}

TEST_F(DicomSeries, EmptyListAndNonDicomListRaise) {
  EXPECT_THROW(OpenDICOMs({}), std::runtime_error);
  VelmoraTest::WriteFileBytes(m_dir / "a.txt", std::string(300, 'a'));
  // One path exists but is no image, the other does not exist. Neither leaves a slice, so the
  // result is the same exception as for an empty list.
  EXPECT_THROW(OpenDICOMs({(m_dir / "a.txt").string(), (m_dir / "missing").string()}),
               std::runtime_error);
}

// --- Series ordering -----------------------------------------------------

struct SliceSpec {
  // An empty z writes no Image Position, and an empty instance writes no Instance Number. This is
  // how the table describes slices with nothing to sort by.
  std::optional<float> z;
  std::optional<int> instance;
};

struct OrderingCase {
  // Also used as the test's name suffix, so it must be unique in the table and contain only
  // characters googletest accepts in a name.
  const char* name;
  std::vector<SliceSpec> slices;    // slice i has sample value i + 1
  std::vector<int> expectedValues;  // plane values in series order
  float expectedSpacing;
  std::string extra = "";
};

class SeriesOrdering : public DicomSeries, public ::testing::WithParamInterface<OrderingCase> {};

TEST_P(SeriesOrdering, FilesAreOrderedAndSpaced) {
  const OrderingCase& c = GetParam();
  std::vector<std::string> files;
  // Values start at 1, so a plane of zeros cannot be taken for one of the slices.
  for (size_t i = 0; i < c.slices.size(); ++i) {
    files.push_back(Slice(m_dir, "s" + std::to_string(i) + ".dcm", c.slices[i].z,
                          c.slices[i].instance, int(i) + 1, c.extra)
                        .string());
  }
  DataProvider provider = OpenDICOMs(files);
  // The expected depth is the length of the expected list, so a file dropped as a duplicate fails
  // here before any plane is read.
  ASSERT_EQ(provider.GetSize(), glm::ivec3(4, 3, int(c.expectedValues.size())));
  std::vector<int> values;
  for (int z = 0; z < provider.GetSize().z; ++z)
    values.push_back(PlaneValue(ReadPlane(provider, z)));
  EXPECT_EQ(values, c.expectedValues);
  EXPECT_FLOAT_EQ(provider.GetVoxelDimensions().z, c.expectedSpacing);
}

// Distinct positions decide the order, ascending, and the spacing is their range over the number
// of gaps: 10, 4 and -2 give (10 + 2) / 2 = 6. When a position repeats, Instance Numbers decide,
// and the spacing is not taken from the range: 0, 0, 1 expects 1, not 0.5. Equal positions use
// Spacing Between Slices if present, otherwise 1. Files whose keys are all equal keep their given
// order, so the last case yields 2, 4, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Table, SeriesOrdering,
    ::testing::Values(
        OrderingCase{"PositionWinsOverInstance",
                     {{2.0f, 1}, {0.0f, 2}, {1.0f, 3}, {3.0f, 4}},
                     {2, 3, 1, 4},
                     1.0f},
        OrderingCase{
            "SpacingFromPositionRange", {{10.0f, 1}, {4.0f, 2}, {-2.0f, 3}}, {3, 2, 1}, 6.0f},
        OrderingCase{"EqualPositionsUseInstances",
                     {{5.0f, 3}, {5.0f, 1}, {5.0f, 2}},
                     {2, 3, 1},
                     2.5f,
                     "(0018,0088) DS [2.5]\n"},
        OrderingCase{"EqualPositionsWithoutSpacingUseOne", {{5.0f, 2}, {5.0f, 1}}, {2, 1}, 1.0f},
        OrderingCase{"RepeatedPositionFallsBackToInstances",
                     {{0.0f, 3}, {0.0f, 1}, {1.0f, 2}},
                     {2, 3, 1},
                     1.0f},
        OrderingCase{"NoInstanceNumbersOrderedByPosition",
                     {{3.0f, std::nullopt}, {1.0f, std::nullopt}, {2.0f, std::nullopt}},
                     {2, 3, 1},
                     1.0f},
        OrderingCase{"NothingToOrderByKeepsTheGivenOrder",
                     {{std::nullopt, std::nullopt},
                      {std::nullopt, std::nullopt},
                      {std::nullopt, std::nullopt}},
                     {1, 2, 3},
                     1.0f},
        OrderingCase{"RepeatedKeysKeepEveryFile",
                     {{1.0f, 2}, {0.0f, 1}, {1.0f, 2}, {0.0f, 1}},
                     {2, 4, 1, 3},
                     1.0f}),
    [](const ::testing::TestParamInfo<OrderingCase>& info) { return info.param.name; });

TEST_F(DicomSeries, PlaneBeyondASingleFrameSeriesWrapsToTheFirstFile) {
  // With two files, plane 2 comes from file 2 mod 2 = 0 and plane 3 from file 1. Multi-frame
  // series behave differently: past their last frame the plane is filled with zeros.
  DataProvider provider = OpenDICOMs(
      {Slice(m_dir, "a.dcm", 0.0f, 1, 7).string(), Slice(m_dir, "b.dcm", 1.0f, 2, 9).string()});
  EXPECT_EQ(PlaneValue(ReadPlane(provider, 2)), 7);
  EXPECT_EQ(PlaneValue(ReadPlane(provider, 3)), 9);
}

// --- Sample and window rules ---------------------------------------------

TEST_F(DicomSeries, SignedCtIsRaisedByItsMinimumWithTheWindow) {
  // The smallest sample in the image, -1024, is subtracted from each sample so that the result
  // fits an unsigned type: 0 becomes 1024, 40 becomes 1064 and 3071 becomes 4095.
  std::vector<int> samples(16, 0);
  samples[0] = -1024;
  samples[5] = 3071;
  samples[9] = 40;
  const std::filesystem::path file = Image(
      m_dir, "ct.dcm", 4, 4,
      "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 16\n(0028,0103) US 1\n"
      "(0028,1050) DS [40]\n(0028,1051) DS [400]\n(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n",
      Samples16(samples));
  DataProvider provider = OpenDICOMs({file.string()});
  std::vector<int> raised(16, 1024);
  raised[0] = 0;
  raised[5] = 4095;
  raised[9] = 1064;
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)), Samples16(raised)));
  // The window is given in rescaled units. Centre 40 is first taken back through slope 1 and
  // intercept -1024 to the stored value 1064, then raised by 1024 like the samples, which gives
  // 2088. The width of 400 is not shifted.
  EXPECT_EQ(provider.GetWindowString(), WindowString(2088, 400, 65535));
  EXPECT_EQ(provider.GetDCMBiasAndScale(), glm::vec4(-1024.0f, 1.0f, 16.0f, -1024.0f));
}

TEST_F(DicomSeries, TwelveBitSamplesAreStretchedToSixteen) {
  const std::filesystem::path file =
      Image(m_dir, "twelve.dcm", 1, 4,
            "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,1050) DS [2048]\n"
            "(0028,1051) DS [1000]\n",
            Samples16({4095, 2048, 1, 0}));
  // The factor is 65535 / 4095 in single precision, 16.003662109375, and products are cut to
  // integers. So 4095 gives 65534 rather than 65535, 2048 gives 32775 and 1 gives 16. The window
  // is scaled by the same factor, to centre 32775 and width 16003.
  DataProvider provider = OpenDICOMs({file.string()});
  EXPECT_TRUE(
      MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)), Samples16({65534, 32775, 16, 0})));
  EXPECT_EQ(provider.GetWindowString(),
            WindowString(int(2048 * 16.003662109375f), int(1000 * 16.003662109375f), 65535));
}

TEST_F(DicomSeries, SampleLayoutsFollowBitsAllocated) {
  // Pixels and expected bytes are std::string because they can contain zero bytes, which would end
  // a plain C string early.
  struct Case {
    const char* name;
    std::string attributes;
    std::string pixels;
    std::string options;
    ProjectIO::DataType type;
    std::string expected;
  };
  // The length is passed explicitly, as the second byte is zero.
  const std::string bytes8 = std::string("\xFB\x00\x05\x7F", 4);  // -5, 0, 5, 127 as int8
  // Signed samples are raised by the minimum found in the data, not by that of the type: -5 goes
  // to 0 and 127 to 132, or 0x84. Fourteen signed bits are raised but not stretched, so 8000
  // becomes 16192. With 8 bits stored in 16, the value 300 survives, so nothing is masked or
  // scaled. In the last case +tb has the file written big endian; read in the wrong order, 1 would
  // become 256 and the sums would not fit.
  const std::vector<Case> cases = {
      {"signed 8-bit", "(0028,0002) US 1\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0103) US 1\n",
       bytes8, "", ProjectIO::UINT8, std::string("\x00\x05\x0A\x84", 4)},
      {"signed 14-bit in 16",
       "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 14\n"
       "(0028,0103) US 1\n",
       Samples16({-3, 0, 8000, -8192}), "", ProjectIO::UINT16, Samples16({8189, 8192, 16192, 0})},
      {"8 bits stored in 16", "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 8\n",
       Samples16({1, 255, 300, 0}), "", ProjectIO::UINT16, Samples16({1, 255, 300, 0})},
      {"signed big endian",
       "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 16\n"
       "(0028,0103) US 1\n",
       Samples16({-256, 1, 2, 3}), "+tb", ProjectIO::UINT16, Samples16({0, 257, 258, 259})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing zero characters at position 0 inserts the f in front of the case name, so each
    // case writes a file of its own.
    const std::filesystem::path file = Image(m_dir, std::string(c.name).replace(0, 0, "f") + ".dcm",
                                             1, 4, c.attributes, c.pixels, c.options);
    DataProvider provider = OpenDICOMs({file.string()});
    EXPECT_EQ(provider.GetDataType(), c.type);
    EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)), c.expected));
  }
}

TEST_F(DicomSeries, WindowStringBounds) {
  const std::filesystem::path eight =
      Image(m_dir, "eight.dcm", 1, 4,
            "(0028,0002) US 1\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,1050) DS [128]\n"
            "(0028,1051) DS [256]\n",
            "abcd");
  // The expected text is written out instead of calling WindowString, so the helper is not checked
  // against itself. Centre 128 and width 256 span 0 to 256, and the upper end is held to 255, the
  // 8-bit maximum, which maps to 0.
  EXPECT_EQ(OpenDICOMs({eight.string()}).GetWindowString(), "-4.000000 0.000000");
  const std::filesystem::path none =
      Image(m_dir, "none.dcm", 1, 4, "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 16\n",
            Samples16({1, 2, 3, 4}));
  // Without a window in the file both ends sit at sample 0, hence -4 twice.
  EXPECT_EQ(OpenDICOMs({none.string()}).GetWindowString(), "-4.000000 -4.000000");
}

// --- Multi-frame files and the cache -------------------------------------

TEST_F(DicomSeries, MultiFrameFramesComeFromTheCacheAfterTheFirstRead) {
  // Each sample encodes its frame and its place in it, so 203 is sample 3 of frame 2. A wrong
  // frame or a shifted row is visible in the values.
  std::vector<int> samples;
  for (int frame = 0; frame < 5; ++frame) {
    for (int i = 0; i < 6; ++i) samples.push_back(frame * 100 + i);
  }
  const std::filesystem::path file =
      Image(m_dir, "frames.dcm", 2, 3,
            "(0028,0002) US 1\n(0028,0008) IS [5]\n(0028,0100) US 16\n(0028,0101) US 16\n",
            Samples16(samples));
  DataProvider provider = OpenDICOMs({file.string()});
  ASSERT_EQ(provider.GetSize(), glm::ivec3(3, 2, 5));
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 2)),
                                     Samples16({200, 201, 202, 203, 204, 205})));
  // Every frame is held in memory now: the file is no longer needed.
  std::filesystem::remove(file);
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 4)),
                                     Samples16({400, 401, 402, 403, 404, 405})));
  EXPECT_TRUE(
      MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)), Samples16({0, 1, 2, 3, 4, 5})));
}

TEST_F(DicomSeries, TwoMultiFrameFilesAddTheirFrames) {
  std::vector<int> first, second;
  for (int i = 0; i < 3 * 4; ++i) first.push_back(i);
  for (int i = 0; i < 2 * 4; ++i) second.push_back(1000 + i);
  // The text stops inside the Image Position value on purpose; each file below adds its own z and
  // the closing bracket.
  const std::string attributes =
      "(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 16\n(0020,0032) DS [0\\0\\";
  const std::filesystem::path a =
      Image(m_dir, "a.dcm", 2, 2, attributes + "0]\n(0028,0008) IS [3]\n", Samples16(first));
  const std::filesystem::path b =
      Image(m_dir, "b.dcm", 2, 2, attributes + "9]\n(0028,0008) IS [2]\n", Samples16(second));
  // The file at z = 9 is given first, yet its frames must follow the three frames of the file at z
  // = 0.
  DataProvider provider = OpenDICOMs({b.string(), a.string()});
  ASSERT_EQ(provider.GetSize(), glm::ivec3(2, 2, 5));
  // Planes 0 to 2 are frames of the first file, and planes 3 and 4 are frames 0 and 1 of the
  // second. Plane 4, for instance, holds 1004 to 1007.
  for (int z = 0; z < 5; ++z) {
    const std::vector<int>& source = z < 3 ? first : second;
    const int frame = z < 3 ? z : z - 3;
    EXPECT_TRUE(MedicalTest::SameBytes(
        PlaneBytes(ReadPlane(provider, z)),
        Samples16(std::vector<int>(source.begin() + frame * 4, source.begin() + frame * 4 + 4))));
  }
  // Beyond the last frame the plane stays empty.
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 5)), std::string(8, '\0')));
}

// --- Reader interface details ---------------------------------------------

TEST_F(DicomSeries, OnlyWholePlanesAreRead) {
  DataProvider provider = OpenDICOMs({Slice(m_dir, "a.dcm", 0.0f, 1, 3).string()});
  VelmoraTest::RecordingSink log;
  // The first request has the full size but starts one sample to the right; the second starts at
  // the origin but spans two planes. Both are refused with an invalid raster and a log entry, not
  // with an exception.
  EXPECT_FALSE(provider.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 3, 1), 0).Valid());
  EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(4, 3, 2), 0).Valid());
  EXPECT_TRUE(log.Contains("Reading arbitrary block from dicom not supported"));
  EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
  EXPECT_EQ(provider.GetFrameCount(), 1);
  EXPECT_EQ(provider.GetDefaultOpticalModel(), IReader::ABSORPTION);
}

TEST_F(DicomSeries, AffineTurnsThePatientFrameIntoNifti) {
  // The row direction (0, 2, 0) has length 2, so it must be normalised before use. Pixel Spacing
  // lists the distance between rows first, so 0.5 belongs to y and 0.25 to x. The Slice Thickness
  // of 3 is there to show that it is not taken as the slice spacing.
  const std::filesystem::path file =
      Image(m_dir, "oblique.dcm", 1, 4,
            "(0018,0050) DS [3]\n(0020,0032) DS [10\\20\\30]\n(0020,0037) DS [0\\2\\0\\0\\0\\-1]\n"
            "(0028,0002) US 1\n(0028,0030) DS [0.5\\0.25]\n(0028,0100) US 16\n(0028,0101) US 16\n",
            Samples16({1, 2, 3, 4}));
  DataProvider provider = OpenDICOMs({file.string()});
  // One file: the slice spacing is 1 (no Spacing Between Slices).
  EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 1.0f));
  // Each affine[i] holds one output axis with the translation in its last component. DICOM axes
  // point to the patient's left and back while those of NIfTI point right and forward, so x and y
  // change sign: position (10, 20, 30) becomes (-10, -20, 30). The negative zeros compare equal to
  // zero.
  const glm::mat4 affine = provider.GetNIfTIAffine();
  // u = (0, 1, 0), v = (0, 0, -1), n = u x v = (-1, 0, 0).
  EXPECT_EQ(affine[0], glm::vec4(-0.0f, -0.0f, 0.25f, -10.0f));
  EXPECT_EQ(affine[1], glm::vec4(-0.5f, -0.0f, -0.0f, -20.0f));
  EXPECT_EQ(affine[2], glm::vec4(0.0f, -1.0f, 0.0f, 30.0f));
  EXPECT_EQ(affine[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(DicomSeries, PlanesOfDifferentSizeUseTheOverlap) {
  VelmoraTest::RecordingSink log;
  const std::filesystem::path small = Slice(m_dir, "small.dcm", 0.0f, 1, 5);
  // Values count along rows that are 6 wide, so they reveal which row and column a sample came
  // from.
  std::vector<int> big(5 * 6);
  for (size_t i = 0; i < big.size(); ++i) big[i] = int(i);
  const std::filesystem::path large =
      Image(m_dir, "large.dcm", 5, 6,
            "(0020,0032) DS [0\\0\\1]\n(0028,0002) US 1\n(0028,0100) US 16\n(0028,0101) US 16\n",
            Samples16(big));
  DataProvider provider = OpenDICOMs({small.string(), large.string()});
  // The second slice is cut to the 4 x 3 corner it shares with the first. Its rows must start at
  // 0, 6 and 12; a copy that ignored the wider source row would go on with 4 after 3.
  ASSERT_EQ(provider.GetSize(), glm::ivec3(4, 3, 2));
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 1)),
                                     Samples16({0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15})));
  EXPECT_TRUE(log.Contains("large.dcm"));
}

TEST_F(DicomSeries, ConcurrentReadersOfJpegFilesUseTheirOwnTemporaryFiles) {
  const std::string jpeg = PydicomFile("JPGExtended.dcm").string();
  DataProvider reference = OpenDICOMs({jpeg});
  const std::string expected = PlaneBytes(ReadPlane(reference, 0));
  // An empty reference would match empty planes from the threads, so it is ruled out first.
  ASSERT_FALSE(expected.empty());
  std::vector<DataProvider> providers;
  // The list is filled before any thread starts, because the threads hold references to its
  // elements and a later push_back could move them. Listing the file twice gives two planes.
  for (int i = 0; i < 4; ++i) providers.push_back(OpenDICOMs({jpeg, jpeg}));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (DataProvider& provider : providers) {
    threads.emplace_back([&provider, &expected, &mismatches] {
      // The planes are read in the order 0, 1, 0, so each provider returns to a plane after
      // reading another.
      for (int round = 0; round < 3; ++round) {
        if (PlaneBytes(ReadPlane(provider, round % 2)) != expected) ++mismatches;
      }
    });
  }
  // Joining comes before the checks, which makes the count final and keeps the captured references
  // valid for as long as the threads run.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(ProgramDataFiles().empty());
}

TEST_F(DicomSeries, MultiFrameJpeg2000FileYieldsItsFirstFrameWithAWarning) {
  // Two frames, one codestream each, encapsulated after an empty offset table.
  MedicalTest::ImagePtr first = MedicalTest::MakeImage(3, 2, 16, false, {{1, 2, 3, 4, 5, 6}});
  MedicalTest::ImagePtr second = MedicalTest::MakeImage(3, 2, 16, false, {{7, 8, 9, 10, 11, 12}});
  std::string a = MedicalTest::Encode(first.get());
  std::string b = MedicalTest::Encode(second.get());
  // DICOM requires encapsulated fragments to have an even length, so an odd codestream gets one
  // zero byte. The item lengths below are taken after this padding.
  if (a.size() % 2) a.push_back('\0');
  if (b.size() % 2) b.push_back('\0');
  MedicalTest::DicomBytes bytes;
  // The UID is the lossless JPEG 2000 transfer syntax. The pixel element has undefined length,
  // 0xFFFFFFFF, so its end is marked by the sequence delimiter, E0DD, instead of a byte count.
  // Number of Frames says 2, which is what makes the file multi-frame.
  bytes.Preamble("1.2.840.10008.1.2.4.90")
      .Text(0x0008, 0x0060, "CS", "MR")
      .US(0x0028, 0x0002, 1)
      .Text(0x0028, 0x0008, "IS", "2")
      .US(0x0028, 0x0010, 2)
      .US(0x0028, 0x0011, 3)
      .US(0x0028, 0x0100, 16)
      .US(0x0028, 0x0101, 16)
      .Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
      .Item(0xE000, 0)
      .Item(0xE000, static_cast<uint32_t>(a.size()))
      .Raw(a)
      .Item(0xE000, static_cast<uint32_t>(b.size()))
      .Raw(b)
      .Item(0xE0DD, 0);
  VelmoraTest::WriteFileBytes(m_dir / "frames.dcm", bytes.Bytes());
  VelmoraTest::RecordingSink log;
  DataProvider provider = OpenDICOMs({(m_dir / "frames.dcm").string()});
  // The depth is 1 although the header announces two frames, so the series does not offer a plane
  // it would not decode.
  EXPECT_EQ(provider.GetSize(), glm::ivec3(3, 2, 1));
  EXPECT_TRUE(
      MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, 0)), Samples16({1, 2, 3, 4, 5, 6})));
  EXPECT_TRUE(log.Contains("only the first frame"));
  EXPECT_TRUE(log.Contains("frames.dcm"));
}

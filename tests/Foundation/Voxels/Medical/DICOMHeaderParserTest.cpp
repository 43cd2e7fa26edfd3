// The DICOM header parser: real files (pydicom's samples, files written by
// DCMTK's dump2dcm) checked against dcmdump, and hand-made damaged bytes.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "DicomBytes.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "Foundation/Voxels/Medical/internal/DICOMHeaderParser.h"
#include "MedicalTestSupport.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "support/TestSupport.h"

using MedicalTest::DicomBytes;
using MedicalTest::MakeDicom;
using MedicalTest::PydicomFile;
using MedicalTest::Quote;
using VelmoraTest::TempDir;

namespace {

// Checks the DICOM header parser along two paths. Files on disk go through
// DICOMReader::GetDICOMFileInfo and are compared with dcmdump's reading or with the attributes
// they were written from. Byte strings assembled with DicomBytes go through ParseBytes, which
// exposes the exact status and so can tell one refusal from another. The built data lists its
// elements in ascending tag order with the pixel data last, and many cases find the expected
// offset by counting back from the end.
const char* const kExplicitLE = "1.2.840.10008.1.2.1";
const char* const kImplicitLE = "1.2.840.10008.1.2";

// Runs the parser on bytes in memory, without a file on disk. info is replaced by a new object
// first, so nothing from an earlier parse can pass for a result; it is filled through the
// reference while the outcome is returned.
DICOMHeader::Outcome ParseBytes(const std::string& bytes, DICOMFileInfo& info) {
  SB::FileHandle file(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "memory.dcm");
  info = DICOMFileInfo("memory.dcm");
  DICOMHeader::Outcome outcome;
  DICOMHeader::Parse(file, info, outcome);
  return outcome;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The image attributes of a small 16-bit, one-sample image.
DicomBytes& ImageAttributes(DicomBytes& bytes, uint16_t rows, uint16_t columns) {
  // Tags are appended in ascending order and the same builder is returned, so a caller can chain
  // the pixel data on. That value should hold rows x columns x 2 bytes, for example 12 for 3 x 2.
  return bytes.US(0x0028, 0x0002, 1)
      .US(0x0028, 0x0010, rows)
      .US(0x0028, 0x0011, columns)
      .US(0x0028, 0x0100, 16)
      .US(0x0028, 0x0101, 16);
}

struct DcmdumpPixelData {
  // Counts the whole stored value, including any padding after the samples.
  uint64_t length = 0;
  std::string bytes;  // as dcmdump writes them: the machine's byte order
};

// dcmdump's view of (7fe0,0010): its length from "+P 7fe0,0010" and its
// value from "+W".
DcmdumpPixelData Dcmdump(const std::filesystem::path& file, const TempDir& dir) {
  // +W writes the raw value into the temporary folder, so dir must live until the file has been
  // read back below.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "dcmdump -q +P 7fe0,0010 +W " + Quote(dir.Path().string()) + " " + Quote(file.string()));
  DcmdumpPixelData data;
  std::smatch match;
  const std::regex lengthField("#\\s*([0-9]+),\\s*1 PixelData");
  EXPECT_TRUE(std::regex_search(result.output, match, lengthField)) << result.output;
  // Guarded because the failed expectation above does not stop the function, and converting an
  // empty match would throw.
  if (!match.empty()) data.length = std::stoull(match[1].str());
  const std::regex rawFile("=(\\S+\\.raw)");
  // If dcmdump names no raw file, bytes stays empty and the later comparison fails instead of
  // passing unnoticed.
  if (std::regex_search(result.output, match, rawFile)) {
    data.bytes = VelmoraTest::ReadFileBytes(match[1].str());
  }
  return data;
}

}  // namespace

// Uncompressed samples: size and offset agree with DCMTK's own reading.
class PydicomUncompressedHeader : public ::testing::TestWithParam<const char*> {};

TEST_P(PydicomUncompressedHeader, OffsetAndSizeMatchDcmdump) {
  TempDir dir;
  const std::filesystem::path file = PydicomFile(GetParam());
  DICOMReader reader;
  DICOMFileInfo info;
  ASSERT_TRUE(reader.GetDICOMFileInfo(file.string(), info));
  const DcmdumpPixelData reference = Dcmdump(file, dir);
  // Padding after the pixel data (odd sizes, padded files) is not image data.
  EXPECT_LE(info.GetDataSize(), reference.length);
  // Up to 128 bytes may follow the image; a larger gap would mean that the size was worked out
  // wrongly.
  EXPECT_GE(info.GetDataSize() + 128, reference.length);

  const std::string whole = VelmoraTest::ReadFileBytes(file);
  // Added in 64 bits so that the sum cannot wrap, and checked before substr, which throws when the
  // offset lies past the end.
  ASSERT_LE(uint64_t(info.GetOffsetToData()) + info.GetDataSize(), whole.size());
  std::string ours = whole.substr(info.GetOffsetToData(), info.GetDataSize());
  // Single-byte samples have no byte order to undo. Wider ones are swapped in pairs, even when a
  // sample takes more than two bytes, because OW data is a stream of 16-bit words.
  if (info.m_bIsBigEndian && info.m_iAllocated > 8) {
    // dcmdump writes OW values in the machine's order word by word.
    const size_t width = 2;
    for (size_t i = 0; i + width <= ours.size(); i += width) {
      std::reverse(ours.begin() + i, ours.begin() + i + width);
    }
  }
  // The reference is cut to the computed size, which leaves its trailing padding out of the
  // comparison.
  EXPECT_TRUE(MedicalTest::SameBytes(ours, reference.bytes.substr(0, ours.size())));
}

INSTANTIATE_TEST_SUITE_P(Samples, PydicomUncompressedHeader,
                         ::testing::Values("MR_small.dcm", "MR_small_implicit.dcm",
                                           "MR_small_bigendian.dcm", "MR_small_expb.dcm",
                                           "MR_small_padded.dcm", "CT_small.dcm", "rtdose.dcm",
                                           "rtdose_expb.dcm", "ExplVR_BigEnd.dcm",
                                           "SC_rgb_small_odd.dcm", "SC_rgb_jpeg_dcmd.dcm"));

TEST(DICOMHeader, CompressedStreamsAreLocatedAtTheirStartMarker) {
  const struct {
    const char* name;
    // The byte after FF tells the two formats apart: 4F begins a JPEG 2000 codestream, D8 a JPEG
    // image.
    char second;
  } cases[] = {{"MR_small_jp2klossless.dcm", '\x4F'},
               {"JPEG2000.dcm", '\x4F'},
               {"JPGExtended.dcm", '\xD8'},
               {"SC_rgb_jpeg_dcmtk.dcm", '\xD8'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DICOMReader reader;
    DICOMFileInfo info;
    const std::filesystem::path file = PydicomFile(c.name);
    ASSERT_TRUE(reader.GetDICOMFileInfo(file.string(), info));
    EXPECT_TRUE(info.m_bIsJPEGEncoded);
    EXPECT_EQ(info.m_isJ2K, c.second == '\x4F');
    const std::string whole = VelmoraTest::ReadFileBytes(file);
    // Guards the reads of both marker bytes, at the offset and one past it.
    ASSERT_LT(info.GetOffsetToData() + 1, whole.size());
    EXPECT_EQ(whole[info.GetOffsetToData()], '\xFF');
    EXPECT_EQ(whole[info.GetOffsetToData() + 1], c.second);
    // The size is still that of the uncompressed image.
    EXPECT_EQ(info.GetDataSize(), info.m_iAllocated / 8 * unsigned(info.m_ivSize.x) *
                                      unsigned(info.m_ivSize.y) * unsigned(info.m_ivSize.z) *
                                      unsigned(info.m_iComponentCount));
  }
}

TEST(DICOMHeader, FilesThatCannotBeReadAreRefusedWithTheirReason) {
  TempDir dir;
  // 100 bytes cannot hold the 128-byte preamble and its DICM mark. The 400 bytes of the next file
  // could, but contain neither the mark nor any elements.
  VelmoraTest::WriteFileBytes(dir / "short.dcm", std::string(100, 'x'));
  VelmoraTest::WriteFileBytes(dir / "text.dcm", std::string(400, 'x'));
  const struct {
    std::string path;
    DICOMHeader::Status status;
    const char* reason;
  } cases[] = {
      {PydicomFile("MR_truncated.dcm").string(), DICOMHeader::Status::PixelDataOutsideFile,
       "past the end"},
      {PydicomFile("MR_small_RLE.dcm").string(), DICOMHeader::Status::UnknownTransferSyntax,
       "RLE Lossless (1.2.840.10008.1.2.5)"},
      {PydicomFile("image_dfl.dcm").string(), DICOMHeader::Status::UnknownTransferSyntax,
       "Deflated Explicit VR Little Endian"},
      {PydicomFile("rtplan.dcm").string(), DICOMHeader::Status::EndsBeforePixelData, "ends"},
      {(dir / "short.dcm").string(), DICOMHeader::Status::TooShort, "too short"},
      {(dir / "text.dcm").string(), DICOMHeader::Status::NotDicom, "not a DICOM file"},
      {(dir / "missing.dcm").string(), DICOMHeader::Status::Missing, "does not exist"},
      {dir.Path().string(), DICOMHeader::Status::Missing, "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DICOMReader reader;
    DICOMFileInfo info;
    EXPECT_FALSE(reader.GetDICOMFileInfo(c.path, info));
    // The missing path and the folder have no bytes to parse, so for them only the reader's
    // refusal is checked.
    if (std::filesystem::is_regular_file(c.path)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(c.path);
      DICOMFileInfo again;
      const DICOMHeader::Outcome outcome = ParseBytes(bytes, again);
      EXPECT_EQ(outcome.status, c.status);
      // The reason is a fragment to be found in the description, so the wording around it may
      // change.
      EXPECT_NE(DICOMHeader::DescribeFailure(outcome).find(c.reason), std::string::npos)
          << DICOMHeader::DescribeFailure(outcome);
    }
  }
}

TEST(DICOMHeader, EverySampleFileParsesOrIsRefusedCleanly) {
  // A sweep over every DICOM file pydicom ships: none may crash or hang.
  int parsed = 0;
  int refused = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(PydicomFile("").parent_path())) {
    if (!entry.is_regular_file()) continue;
    // Reader and info are made anew for each file, so one file cannot influence the next.
    DICOMReader reader;
    DICOMFileInfo info;
    (reader.GetDICOMFileInfo(entry.path().string(), info) ? parsed : refused)++;
  }
  // Lower bounds rather than exact counts let the sample set vary, while still proving that files
  // were found and that both outcomes occurred.
  EXPECT_GT(parsed, 20);
  EXPECT_GT(refused, 5);
}

// Edge cases written by dump2dcm in each encoding.
struct EncodingCase {
  // Options for dump2dcm: +te, +ti and +tb choose explicit little endian, implicit little endian
  // and explicit big endian. -F writes the data set without a meta header, so the parser has to
  // manage without a declared transfer syntax; +g adds group length elements.
  const char* options;
  bool bigEndian;
};

class DumpedHeader : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(DumpedHeader, AttributesAndPixelDataAreRead) {
  TempDir dir;
  std::vector<int> samples(8 * 6);
  // Runs from -20 to 121, so negative samples are included and all fit the 12 stored bits.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int(i) * 3 - 20;
  // Sequences and items of undefined length are nested two deep, with an empty item after them.
  // The inner Rows of 999 must not replace the real value of 6 that comes later.
  const std::string dump =
      "(0008,0016) UI =CTImageStorage\n"
      "(0008,0018) UI [1.2.3.4.5]\n"
      "(0008,0060) CS [CT]\n"
      "(0008,1140) SQ (Sequence with undefined length #=2)\n"
      "  (fffe,e000) na (Item with undefined length #=2)\n"
      "    (0008,1150) UI [1.2.3]\n"
      "    (0040,a730) SQ (Sequence with undefined length #=1)\n"
      "      (fffe,e000) na (Item with undefined length #=1)\n"
      "        (0028,0010) US 999\n"
      "      (fffe,e00d) na (ItemDelimitationItem)\n"
      "    (fffe,e0dd) na (SequenceDelimitationItem)\n"
      "  (fffe,e00d) na (ItemDelimitationItem)\n"
      "  (fffe,e000) na (Item with undefined length #=0)\n"
      "  (fffe,e00d) na (ItemDelimitationItem)\n"
      "(fffe,e0dd) na (SequenceDelimitationItem)\n"
      "(0018,0050) DS [2.5]\n"
      "(0018,0088) DS [3]\n"
      "(0020,0011) IS [12]\n"
      "(0020,0013) IS [7]\n"
      "(0020,0032) DS [1.5]\n"
      "(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
      "(0028,0002) US 1\n"
      "(0028,0010) US 6\n"
      "(0028,0011) US 8\n"
      "(0028,0030) DS [0.5\\0.25]\n"
      "(0028,0100) US 16\n"
      "(0028,0101) US 12\n"
      "(0028,0103) US 1\n"
      "(0028,1050) DS [40\\400]\n"
      "(0028,1051) DS [350]\n"
      "(0028,1052) DS [-1024]\n"
      "(0028,1053) DS [2]\n"
      "(7fe0,0010) OW =pixels.raw\n";
  // -e makes dump2dcm keep lengths undefined, so the parser must find the ends of sequences by
  // their delimiters.
  const std::filesystem::path file =
      MakeDicom(dir, "edge.dcm", dump, MedicalTest::Samples16(samples),
                std::string("-e ") + GetParam().options);
  DICOMReader reader;
  DICOMFileInfo info;
  ASSERT_TRUE(reader.GetDICOMFileInfo(file.string(), info));
  EXPECT_EQ(info.m_bIsBigEndian, GetParam().bigEndian);
  // Columns give x and Rows give y, the reverse of their order in the file.
  EXPECT_EQ(info.m_ivSize, glm::ivec3(8, 6, 1));  // the Rows inside the sequence is skipped
  EXPECT_EQ(info.m_iAllocated, 16u);
  EXPECT_EQ(info.m_iStored, 12u);
  EXPECT_TRUE(info.m_bSigned);
  EXPECT_EQ(info.m_iImageIndex, 7u);
  EXPECT_TRUE(info.m_hasImageIndex);
  EXPECT_EQ(info.m_iSeries, 12);
  // The file holds a single number for the position, and it is expected on all three axes.
  EXPECT_EQ(info.m_fvPatientPosition, glm::vec3(1.5f, 1.5f, 1.5f));
  EXPECT_EQ(info.m_fvPatientOrientation[0], glm::vec3(1, 0, 0));
  EXPECT_EQ(info.m_fvPatientOrientation[1], glm::vec3(0, 1, 0));
  // Pixel Spacing lists the distance between rows first, so 0.5\0.25 becomes y = 0.5 and x = 0.25.
  // The slice thickness gives z, while the spacing between slices is kept separately.
  EXPECT_EQ(info.m_fvfAspect, glm::vec3(0.25f, 0.5f, 2.5f));
  EXPECT_FLOAT_EQ(info.m_fsliceSpacing, 3.0f);
  // The element holds two values, 40 and 400; the first is taken.
  EXPECT_FLOAT_EQ(info.m_fWindowCenter, 40.0f);
  EXPECT_FLOAT_EQ(info.m_fWindowWidth, 350.0f);
  EXPECT_FLOAT_EQ(info.m_fBias, -1024.0f);
  EXPECT_FLOAT_EQ(info.m_fScale, 2.0f);
  EXPECT_EQ(info.m_strModality, "CT");
  // Samples of 12 stored bits still occupy their 16 allocated ones: 8 x 6 x 2 = 96 bytes.
  EXPECT_EQ(info.GetDataSize(), 8u * 6u * 2u);

  std::vector<uint8_t> data;
  ASSERT_TRUE(info.GetData(data));
  std::string expected = MedicalTest::Samples16(samples);
  // GetData returns the bytes in the file's own order, so the expected little-endian samples are
  // swapped for the big-endian case.
  if (GetParam().bigEndian) {
    for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
  }
  EXPECT_EQ(std::string(data.begin(), data.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DumpedHeader,
                         ::testing::Values(EncodingCase{"+te", false}, EncodingCase{"+ti", false},
                                           EncodingCase{"+tb", true}, EncodingCase{"-F +ti", false},
                                           EncodingCase{"+g +te", false},
                                           EncodingCase{"+g -F +ti", false}));

TEST(DICOMHeader, LargeImageOffsetFollowsItsTwelveByteHeader) {
  TempDir dir;
  const std::string dump =
      "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3]\n(0028,0002) US 1\n"
      "(0028,0010) US 512\n(0028,0011) US 512\n(0028,0100) US 16\n(0028,0101) US 16\n"
      "(7fe0,0010) OW =pixels.raw\n";
  // 512 x 512 x 2 = 524288 bytes, which does not fit a two-byte length. In explicit encoding OW
  // has two reserved bytes and then a four-byte length, making the element header 12 bytes.
  const std::filesystem::path file =
      MakeDicom(dir, "large.dcm", dump, std::string(524288, '\x01'), "+te");
  DICOMReader reader;
  DICOMFileInfo info;
  ASSERT_TRUE(reader.GetDICOMFileInfo(file.string(), info));
  EXPECT_EQ(info.GetDataSize(), 524288u);
  // The pixel data is the last element, so its start is the file size less its length.
  EXPECT_EQ(info.GetOffsetToData(), std::filesystem::file_size(file) - 524288);
}

TEST(DICOMHeader, RowsAboveThirtyTwoThousandAreUnsigned) {
  TempDir dir;
  const std::string dump =
      "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3]\n(0028,0002) US 1\n"
      "(0028,0010) US 40000\n(0028,0011) US 1\n(0028,0100) US 8\n(0028,0101) US 8\n"
      "(7fe0,0010) OB =pixels.raw\n";
  // 40000 rows of one byte each. Read as a signed 16-bit number, 40000 would come out as -25536.
  const std::filesystem::path file = MakeDicom(dir, "tall.dcm", dump, std::string(40000, 'a'));
  DICOMReader reader;
  DICOMFileInfo info;
  ASSERT_TRUE(reader.GetDICOMFileInfo(file.string(), info));
  EXPECT_EQ(info.m_ivSize.y, 40000);
}

// Hand-made bytes: lengths, nesting and encodings that tools do not write.
TEST(DICOMHeader, LongUnknownValueIsSkippedByItsFourByteLength) {
  DicomBytes bytes;
  // 70000 and 70002 exceed 65535, the most a two-byte length can express. UN and UC carry two
  // reserved bytes and a four-byte length, and misreading either would lose the position of
  // everything after it.
  bytes.Preamble(kExplicitLE)
      .Text(0x0008, 0x0060, "CS", "MR")
      .Element(0x0009, 0x1010, "UN", std::string(70000, '\x7F'))
      .Element(0x0009, 0x1011, "UC", std::string(70002, '\x7F'));
  ImageAttributes(bytes, 2, 2).Element(0x7FE0, 0x0010, "OW", Zeros(8));
  DICOMFileInfo info;
  EXPECT_EQ(ParseBytes(bytes.Bytes(), info).status, DICOMHeader::Status::Ok);
  EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 2, 1));
  // The 2 x 2 image takes the last 8 bytes, so this offset is right only if both long values were
  // skipped exactly.
  EXPECT_EQ(info.GetOffsetToData(), bytes.Bytes().size() - 8);
}

TEST(DICOMHeader, UnknownElementOfUndefinedLengthIsWalkedAsImplicitItems) {
  DicomBytes bytes;
  // The length FFFFFFFF means undefined: the value can be passed only by walking its items to the
  // closing delimiter.
  bytes.Preamble(kExplicitLE).Header(0x0009, 0x1010, "UN", 0xFFFFFFFFu);
  // A second builder in implicit encoding, because the content of such an element is implicit even
  // inside an explicit file.
  DicomBytes items(true);
  // Opens an item of undefined length, puts a decoy Rows in it, then closes the item (E00D) and
  // the sequence (E0DD).
  items.Item(0xE000, 0xFFFFFFFFu).US(0x0028, 0x0010, 999).Item(0xE00D, 0).Item(0xE0DD, 0);
  bytes.Raw(items.Bytes());
  ImageAttributes(bytes, 3, 2).Element(0x7FE0, 0x0010, "OW", Zeros(12));
  DICOMFileInfo info;
  EXPECT_EQ(ParseBytes(bytes.Bytes(), info).status, DICOMHeader::Status::Ok);
  // Two columns and three rows come from the outer attributes; 999 would mean that the decoy had
  // leaked out.
  EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 3, 1));
}

TEST(DICOMHeader, DeeplyNestedSequencesAreRefused) {
  DicomBytes bytes(true);
  bytes.Text(0x0008, 0x0060, "CS", "MR");
  for (int i = 0; i < 5000; ++i) {
    // Each pass opens a sequence and an item and closes neither, so the depth reaches 5000. The
    // limit has to act before the data runs out, or the status would be a different one.
    bytes.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFFu).Item(0xE000, 0xFFFFFFFFu);
  }
  DICOMFileInfo info;
  EXPECT_EQ(ParseBytes(bytes.Bytes(), info).status, DICOMHeader::Status::NestedTooDeep);
}

TEST(DICOMHeader, SequenceWithoutDelimiterEndsAtTheNextElement) {
  DicomBytes bytes(true);
  // The 140-character value carries the data past the 132 bytes that a preamble and its mark would
  // take, although this data has neither.
  bytes.Text(0x0008, 0x0008, "CS", std::string(140, 'A'))
      .Text(0x0008, 0x0060, "CS", "MR")
      .Header(0x0008, 0x1140, "SQ", 0xFFFFFFFFu);
  // The next tag after the open sequence is neither an item nor a delimiter. It must be handled as
  // an ordinary element rather than swallowed, or the image attributes would be lost.
  ImageAttributes(bytes, 2, 2).Element(0x7FE0, 0x0010, "OW", Zeros(8));
  DICOMFileInfo info;
  EXPECT_EQ(ParseBytes(bytes.Bytes(), info).status, DICOMHeader::Status::Ok);
  EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 2, 1));
}

TEST(DICOMHeader, DamagedHeadersAreRefused) {
  // Completes a builder with a valid 2 x 2 image of 8 bytes, so that what was written before it is
  // the only reason for refusal.
  const auto image = [](DicomBytes& bytes) -> DicomBytes& {
    return ImageAttributes(bytes, 2, 2).Element(0x7FE0, 0x0010, "OW", Zeros(8));
  };
  struct Case {
    const char* name;
    std::string bytes;
    DICOMHeader::Status status;
  };
  std::vector<Case> cases;
  {
    DicomBytes b;
    b.Preamble("1.2.3.4");
    cases.push_back(
        {"unknown syntax", image(b).Bytes(), DICOMHeader::Status::UnknownTransferSyntax});
  }
  {
    std::string bytes = Zeros(128) + "DICM";
    DicomBytes meta;
    // The group length is a UL, which takes four bytes; here it has two. The mark and this element
    // are put together by hand to get that wrong size, and the zeros after it keep the data from
    // simply ending there.
    meta.Element(0x0002, 0x0000, "UL", Zeros(2));
    cases.push_back({"meta group length of 2 bytes", bytes + meta.Bytes() + Zeros(40),
                     DICOMHeader::Status::BadMetaGroup});
  }
  {
    DicomBytes b(true);
    // A length close to 2 GB with only 200 bytes behind it. It differs from FFFFFFFF, so it counts
    // as a real length and not as undefined.
    b.Text(0x0008, 0x0060, "CS", "MR").Header(0x0010, 0x0010, "PN", 0x7FFFFFF0u);
    cases.push_back({"value longer than the file", b.Bytes() + Zeros(200),
                     DICOMHeader::Status::EndsBeforePixelData});
  }
  {
    DicomBytes b(true);
    b.Text(0x0008, 0x0060, "CS", "MR").US(0x0028, 0x0002, 1).US(0x0028, 0x0010, 2);
    cases.push_back(
        {"no pixel data", b.Bytes() + Zeros(120), DICOMHeader::Status::EndsBeforePixelData});
  }
  {
    DicomBytes b(true);
    b.Text(0x0008, 0x0008, "CS", std::string(140, 'A'))
        .Text(0x0028, 0x0008, "IS", "60000")
        .US(0x0028, 0x0010, 60000)
        .US(0x0028, 0x0011, 60000)
        .US(0x0028, 0x0100, 16)
        .Element(0x7FE0, 0x0010, "OW", Zeros(8));
    cases.push_back({"pixel data beyond 32 bits", b.Bytes(), DICOMHeader::Status::TooLarge});
  }
  {
    DicomBytes b(true);
    b.Text(0x0008, 0x0060, "CS", "MR");
    // 64 x 64 x 2 = 8192 bytes are declared and only 4000 follow.
    ImageAttributes(b, 64, 64).Header(0x7FE0, 0x0010, "OW", 8192);
    cases.push_back({"truncated pixel data", b.Bytes() + Zeros(4000),
                     DICOMHeader::Status::PixelDataOutsideFile});
  }
  {
    DicomBytes b(true);
    // The pixel data is present and complete, so only the missing dimensions can cause the
    // refusal.
    b.Text(0x0008, 0x0060, "CS", "MR").US(0x0028, 0x0002, 1).US(0x0028, 0x0100, 16);
    b.Element(0x7FE0, 0x0010, "OW", Zeros(200));
    cases.push_back({"no rows or columns", b.Bytes(), DICOMHeader::Status::NoImage});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DICOMFileInfo info;
    EXPECT_EQ(ParseBytes(c.bytes, info).status, c.status);
  }
}

TEST(DICOMHeader, MetaGroupWithoutGroupLengthStillSwitchesEncoding) {
  DicomBytes bytes(true);
  // The meta group is always explicit, even when the data set after it is implicit. Without its
  // length element the parser can see where it ends only by the change of group number, and must
  // switch encoding right there.
  bytes.Preamble(kImplicitLE, /*groupLength=*/false).Text(0x0008, 0x0060, "CS", "CT");
  ImageAttributes(bytes, 2, 3).Element(0x7FE0, 0x0010, "OW", Zeros(12));
  DICOMFileInfo info;
  EXPECT_EQ(ParseBytes(bytes.Bytes(), info).status, DICOMHeader::Status::Ok);
  // Two rows and three columns; together with the modality below, this shows that the elements
  // after the switch were decoded correctly.
  EXPECT_EQ(info.m_ivSize, glm::ivec3(3, 2, 1));
  EXPECT_EQ(info.m_strModality, "CT");
}

TEST(DICOMHeader, ParsingRecordsTheReadersSpacing) {
  TempDir dir;
  const std::string dump =
      "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3]\n(0018,0050) DS [4]\n"
      "(0028,0002) US 1\n(0028,0010) US 2\n(0028,0011) US 2\n(0028,0030) DS [0.7\\0.3]\n"
      "(0028,0100) US 8\n(7fe0,0010) OB =pixels.raw\n";
  // Four bytes fill the 2 x 2 image of 8-bit samples. The dump gives no Bits Stored, and the
  // header must still be accepted.
  const std::filesystem::path file = MakeDicom(dir, "spacing.dcm", dump, "abcd");
  DICOMReader reader;
  DICOMFileInfo info;
  // Besides filling info, the call leaves the spacing in the reader, which is what the last check
  // asks for: x = 0.3 and y = 0.7 from 0.7\0.3.
  ASSERT_TRUE(reader.GetDICOMFileInfo(file.string(), info));
  // No series yet: the slice spacing is 0, so the thickness is the z size.
  EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.3f, 0.7f, 4.0f));
}

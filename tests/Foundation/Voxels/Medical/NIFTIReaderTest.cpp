// The NIfTI reader against nibabel: nibabel's own sample files and files
// nibabel writes for the cases they lack.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "MedicalTestSupport.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

using MedicalTest::MakeNifti;
using MedicalTest::NibabelFile;
using MedicalTest::PlaneBytes;
using MedicalTest::ReadPlane;
using MedicalTest::Reference;
using VelmoraTest::TempDir;

namespace {

// Records the texts of the modal boxes shown while it lives.
class BoxRecorder {
 public:
  // Replaces the process-wide responder and answers Ok, so no test waits for a user. The callback
  // holds this object's address, so the recorder must stay where it is until its destructor
  // restores the previous responder.
  BoxRecorder() {
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          // The box text may end with a line break; the message is what comes before.
          std::string text = r.text;
          while (!text.empty() && text.back() == '\n') text.pop_back();
          m_texts.push_back(text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  ~BoxRecorder() { SB::Platform::SetMessageBoxResponder(m_previous); }
  const std::vector<std::string>& Texts() const { return m_texts; }

 private:
  std::vector<std::string> m_texts;
  SB::Platform::MessageBoxResponder m_previous;
};

// Every plane of every frame equals the reference, frame by frame.
void ExpectAllPlanes(DataProvider& provider, const MedicalTest::ReferencePlanes& reference) {
  // The ASSERT checks leave this function before any plane is compared, since a wrong size would
  // slice the reference at wrong places. They do not end the calling test.
  const glm::ivec3 size = provider.GetSize();
  ASSERT_EQ(size.x, reference.width);
  ASSERT_EQ(size.y, reference.height);
  // The reference counts the planes of all frames together: 3 planes in 20 frames make 60.
  ASSERT_EQ(size.z * provider.GetFrameCount(), reference.planes);
  ASSERT_EQ(static_cast<int>(provider.GetChannelsCount()), reference.channels);
  for (int frame = 0; frame < provider.GetFrameCount(); ++frame) {
    for (int z = 0; z < size.z; ++z) {
      SCOPED_TRACE("frame " + std::to_string(frame) + " plane " + std::to_string(z));
      // Frames follow one another in the reference: with 24 planes per frame, plane 3 of frame 1
      // is plane 27.
      EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(provider, z, frame)),
                                         reference.Plane(frame * size.z + z)));
    }
  }
}

// What a sample file must report once opened. type is the type the reader delivers, which can
// differ from the one in the file: signed 16-bit samples arrive as UINT16.
struct NibabelSample {
  const char* file;
  glm::ivec3 size;
  int frames;
  ProjectIO::DataType type;
  glm::vec3 voxelSize;
  const char* unit;
};

}  // namespace

class NibabelSamples : public ::testing::TestWithParam<NibabelSample> {};

TEST_P(NibabelSamples, PlanesEqualNibabelsRawData) {
  const NibabelSample& s = GetParam();
  // Holds the reference output; the sample itself is read from the package's folder.
  TempDir dir;
  const std::filesystem::path file = NibabelFile(s.file);
  DataProvider provider = OpenNIFTI(file.string());
  EXPECT_EQ(provider.GetSize(), s.size);
  EXPECT_EQ(provider.GetFrameCount(), s.frames);
  EXPECT_EQ(provider.GetDataType(), s.type);
  const glm::vec3 voxel = provider.GetVoxelDimensions();
  // The voxel sizes are floats and values such as 2.2 have no exact form, hence the tolerance.
  EXPECT_NEAR(voxel.x, s.voxelSize.x, 1e-5);
  EXPECT_NEAR(voxel.y, s.voxelSize.y, 1e-5);
  EXPECT_NEAR(voxel.z, s.voxelSize.z, 1e-5);
  EXPECT_EQ(provider.GetVoxelUnit(), s.unit);
  ExpectAllPlanes(provider, Reference("nifti", file, dir));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, NibabelSamples,
    ::testing::Values(
        // Big-endian int16.
        NibabelSample{"anatomical.nii", {33, 41, 25}, 1, ProjectIO::UINT16, {2, 2, 2}, "mm"},
        NibabelSample{"example4d.nii.gz", {128, 96, 24}, 2, ProjectIO::UINT16, {2, 2, 2.2f}, "mm"},
        NibabelSample{
            "example_nifti2.nii.gz", {32, 20, 12}, 2, ProjectIO::UINT16, {2, 2, 2.2f}, "mm"},
        NibabelSample{"functional.nii", {17, 21, 3}, 20, ProjectIO::UINT16, {4, 4, 8}, "mm"},
        NibabelSample{"standard.nii.gz", {4, 5, 7}, 1, ProjectIO::UINT8, {1, 3, 2}, ""}));

// What a generated file must report. kind selects what the script writes, and the ending of name
// selects the form: plain, compressed, or a header with separate image data for .hdr.
struct WrittenCase {
  const char* kind;
  const char* name;
  glm::ivec3 size;
  int frames;
  ProjectIO::DataType type;
  int channels;
  const char* unit;
};

class NibabelWritten : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(NibabelWritten, PlanesEqualNibabelsRawData) {
  const WrittenCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path file = MakeNifti(dir, c.kind, c.name);
  // Opens the reader directly to check OpenFile's result, then gives the provider a copy. The
  // planes compared below are therefore read through a copied reader.
  NIFTIReader reader;
  EXPECT_TRUE(reader.OpenFile(file.string()));
  DataProvider provider(std::make_shared<NIFTIReader>(reader));
  EXPECT_EQ(provider.GetSize(), c.size);
  EXPECT_EQ(provider.GetFrameCount(), c.frames);
  EXPECT_EQ(provider.GetDataType(), c.type);
  EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), c.channels);
  EXPECT_EQ(provider.GetVoxelUnit(), c.unit);
  ExpectAllPlanes(provider, Reference("nifti", file, dir));
}

// The cases cover what the samples lack. The unit "\xB5m" is a micrometre sign in Latin-1, where
// it takes one byte. The five-dimensional file reports its further axes as 3 frames, the flat one
// a depth of 1, and the 64-bit float file is delivered as FLOAT.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NibabelWritten,
    ::testing::Values(
        WrittenCase{"scaled-uint8", "scaled.nii", {5, 4, 3}, 1, ProjectIO::UINT8, 1, "mm"},
        WrittenCase{"int16-negative", "int16.nii", {6, 5, 4}, 1, ProjectIO::UINT16, 1, "\xB5m"},
        WrittenCase{"rgb24", "rgb.nii", {4, 3, 2}, 1, ProjectIO::UINT8, 3, ""},
        WrittenCase{"rgba32", "rgba.nii.gz", {3, 4, 2}, 1, ProjectIO::UINT8, 4, ""},
        WrittenCase{"five-d", "five.nii", {4, 3, 2}, 3, ProjectIO::UINT16, 1, "m"},
        WrittenCase{"uint32-scaled", "u32.nii", {3, 2, 2}, 1, ProjectIO::UINT32, 1, ""},
        WrittenCase{"int8-pair", "int8.hdr", {4, 4, 3}, 1, ProjectIO::UINT8, 1, ""},
        WrittenCase{"two-d", "flat.nii", {7, 5, 1}, 1, ProjectIO::UINT8, 1, ""},
        WrittenCase{"float32", "f.nii", {4, 4, 2}, 1, ProjectIO::FLOAT, 1, ""},
        WrittenCase{"float64-scaled", "d.nii", {3, 4, 2}, 2, ProjectIO::FLOAT, 1, "mm"}));

// Unsigned storage needs an offset of half the type's range: 32768 for 16 bits, 128 for 8 bits.
TEST(NIFTIReader, SignedSamplesAreRaisedKeepingTheirOrder) {
  // -1 is stored as 32767, one below 0's 32768: the values keep their order
  // and the offset gives them back; unsigned files have none.
  struct Case {
    const char* kind;
    const char* name;
    int64_t offset;
    std::string firstSample;
  };
  // The first int16 sample is -1, and -1 + 32768 = 32767 = 0x7FFF, stored low byte first as FF 7F.
  // An empty firstSample means that only the offset is checked.
  const Case cases[] = {
      {"int16-negative", "n.nii", 32768, std::string("\xFF\x7F", 2)},
      {"int8-pair", "n.hdr", 128, ""},
      {"scaled-uint8", "n.nii", 0, ""},
      {"float32", "n.nii", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    DataProvider provider = OpenNIFTI(MakeNifti(dir, c.kind, c.name).string());
    EXPECT_EQ(provider.GetSignedSampleOffset(), c.offset);
    if (c.firstSample.empty()) continue;
    const std::string plane = PlaneBytes(ReadPlane(provider, 0));
    // Stops before substr, so that a refused plane is reported as too short.
    ASSERT_GE(plane.size(), c.firstSample.size());
    EXPECT_EQ(plane.substr(0, c.firstSample.size()), c.firstSample);
  }
}

TEST(NIFTIReader, TheAffineIsTheSformElseTheQform) {
  // Row r of the file's matrix is column r of the affine, as the DICOM
  // reader gives it; a file without either code reports none.
  struct Case {
    const char* kind;
    glm::mat4 affine;
  };
  // glm takes columns, so each vec4 here is one row of the file's matrix and its last number is
  // the translation: affine[0][3] is 120.
  const glm::mat4 sform(glm::vec4(-0.8f, 0, 0, 120.0f), glm::vec4(0, -0.8f, 0, 95.5f),
                        glm::vec4(0, 0, 2.5f, -40.0f), glm::vec4(0, 0, 0, 1));
  const glm::mat4 qform(glm::vec4(0.5f, 0, 0, -3.0f), glm::vec4(0, 0.75f, 0, 4.0f),
                        glm::vec4(0, 0, 2.0f, 5.0f), glm::vec4(0, 0, 0, 1));
  // "both" carries the two matrices and must give the sform. "none" expects zeros throughout, even
  // in the corner that is 1 in a real affine, which lets a caller tell a missing frame from an
  // identity.
  const Case cases[] = {
      {"frame:sform", sform},
      {"frame:both", sform},
      {"frame:qform", qform},
      {"frame:none", glm::mat4(0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    DataProvider provider = OpenNIFTI(MakeNifti(dir, c.kind, "a.nii").string());
    const glm::mat4 affine = provider.GetNIfTIAffine();
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(affine[r][k], c.affine[r][k], 1e-5) << r << k;
    }
  }
}

// The file has two axes with a spacing of 0.5. The third does not exist in it and must report 1,
// so that a volume computed from the spacings does not become zero.
TEST(NIFTIReader, AxesBeyondTheFileHaveUnitSpacing) {
  TempDir dir;
  DataProvider provider = OpenNIFTI(MakeNifti(dir, "two-d", "flat.nii").string());
  EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 1.0f));
}

TEST(NIFTIReader, ComplexFilesAreRefusedWithANotification) {
  TempDir dir;
  // Must be in place before the file is opened, as the box is shown during OpenFile.
  BoxRecorder boxes;
  NIFTIReader reader;
  EXPECT_FALSE(reader.OpenFile(MakeNifti(dir, "complex64", "f.nii").string()));
  EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "Data type is not yet supported.");
  EXPECT_EQ(reader.GetProblem(), "its data type is not supported (COMPLEX64)");
  // The factory still hands the reader back, but its planes are refused
  // rather than answered with zeros that would pass for the image.
  DataProvider provider = OpenNIFTI((dir / "f.nii").string());
  // Valid here says that a reader is present, not that its planes can be read. Opening the file
  // again shows the box a second time.
  EXPECT_TRUE(provider.Valid());
  EXPECT_EQ(boxes.Texts().size(), 2u);
  const glm::ivec3 size = provider.GetSize();
  try {
    // Asks for one whole plane inside the volume, so the exception comes from the data type and
    // not from the shape of the block.
    provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "NIfTI file " + (dir / "f.nii").string() +
                                             ": its data type is not supported (COMPLEX64)");
  }
}

TEST(NIFTIReader, DisplayRangeIsTheWindowInStoredValues) {
  // cal_min and cal_max are scaled values: only truncation toward zero, the
  // offset of signed types and the type's range stand between them and the
  // stored samples. Files without a usable range, and float files, leave the
  // window to the data (an empty text).
  struct Case {
    const char* kind;  // see make_nifti in reference_planes.py
    const char* window;
  };
  // The texts fit ln(x + (1 - x) * e^-4), with x the stored value divided by the type's maximum,
  // so 0 gives -4 and the maximum gives 0. For uint8, 20 gives x = 0.0784 and -2.350615. For
  // int16, -50.7 is cut to -50 and raised to 32718, giving -0.676455; the slope 2 and intercept 10
  // play no part. For uint8, 300 is limited to 255. For uint16, -300 and -10 both become 0, which
  // leaves no range and so no text.
  const Case cases[] = {
      {"cal:uint8:20:200", "-2.350615 -0.237922"},
      {"cal:uint8:10.9:300", "-2.867989 0.000000"},
      {"cal:int16:-50.7:1500.9:2:10", "-0.676455 -0.631799"},
      {"cal:int16be:-50.7:1500.9:2:10", "-0.676455 -0.631799"},
      {"cal:uint16:-50.7:1500.9:2:10", "-4.000000 -3.199442"},
      {"cal:uint32:7.5:4000000000", "-4.000000 -0.069800"},
      {"cal:uint8:none", ""},
      {"cal:uint8:nan:200", ""},
      {"cal:uint8:20:nan", ""},
      {"cal:uint8:0:inf", ""},
      {"cal:uint8:200:200", ""},
      {"cal:uint8:200:20", ""},
      {"cal:int16:-300:-10", "-0.683848 -0.675277"},
      {"cal:uint16:-300:-10", ""},
      {"cal:float32:0.1:0.9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    // Keeps any message box raised while opening from waiting for an answer.
    BoxRecorder boxes;
    NIFTIReader reader;
    EXPECT_TRUE(reader.OpenFile(MakeNifti(dir, c.kind, "w.nii").string()));
    EXPECT_EQ(reader.GetWindowString(), c.window);
    // The window has to survive both the copy of the reader and the way through the provider.
    EXPECT_EQ(DataProvider(std::make_shared<NIFTIReader>(reader)).GetWindowString(), c.window);
  }
}

// A failed open must leave a defined state: size zero, the type FLOAT and a problem text that can
// be asked for later.
TEST(NIFTIReader, MissingFileIsNotifiedAndLeavesAnEmptyReader) {
  TempDir dir;
  BoxRecorder boxes;
  const std::string path = (dir / "missing.nii").string();
  NIFTIReader reader;
  EXPECT_FALSE(reader.OpenFile(path));
  EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
  EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
  // One message: the file is not also said to be of an unsupported type.
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "Could not open file at path provided: " + path);
  EXPECT_EQ(reader.GetProblem(), "it cannot be read as a NIfTI image");
}

// A type the reader has no name for in its conversion raises from OpenNIFTI itself, unlike the
// complex file, which is reported in a box and still yields a reader.
TEST(NIFTIReader, UnknownDatatypeCodeRaises) {
  TempDir dir;
  const std::filesystem::path file = MakeNifti(dir, "float128", "f128.nii");
  try {
    OpenNIFTI(file.string());
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unsupported data type (FLOAT128)");
  }
}

// The file has planes 0 to 23 and frames 0 and 1, so the refused reads lie just outside each end
// of these ranges and the last read takes the final plane of the final frame.
TEST(NIFTIReader, OnlyWholePlanesInsideTheVolumeAreRead) {
  TempDir dir;
  DataProvider provider = OpenNIFTI(NibabelFile("example4d.nii.gz").string());
  VelmoraTest::RecordingSink log;
  // Starts inside the volume and covers whole planes, but two of them; a block must have a depth
  // of 1.
  EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(128, 96, 2), 0).Valid());
  EXPECT_TRUE(log.Contains("Reading arbitrary block from nifti not supported"));
  EXPECT_FALSE(ReadPlane(provider, 24, 0).Valid());
  EXPECT_FALSE(ReadPlane(provider, 0, 2).Valid());
  EXPECT_FALSE(ReadPlane(provider, -1, 0).Valid());
  EXPECT_TRUE(ReadPlane(provider, 23, 1).Valid());
  // The file's frame (its qform) is reported for the organ model.
  EXPECT_NE(provider.GetNIfTIAffine()[0], glm::vec4(0.0f));
  EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
}

TEST(NIFTIReader, CopiesOwnTheirVoxels) {
  TempDir dir;
  const std::filesystem::path file = MakeNifti(dir, "scaled-uint8", "s.nii");
  // Held by pointer so that it can be destroyed before the copies are read. Voxels shared without
  // ownership would then be gone.
  auto original = std::make_unique<NIFTIReader>();
  ASSERT_TRUE(original->OpenFile(file.string()));
  // Has to be read before the original is released.
  const std::string expected = PlaneBytes(ReadPlane(*original, 1));
  NIFTIReader copy(*original);
  // Assignment to an existing reader is tested apart from copy construction, since each has to
  // copy the voxels itself.
  NIFTIReader assigned;
  assigned = *original;
  original.reset();
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(copy, 1)), expected));
  EXPECT_TRUE(MedicalTest::SameBytes(PlaneBytes(ReadPlane(assigned, 1)), expected));
}

TEST(NIFTIReader, VoxelBufferRules) {
  // The buffer takes the data, the number of elements, a NIfTI datatype code, the slope and the
  // intercept. The codes used with data here are 4 for int16, 16 for float32 and 128 for RGB
  // triples.
  int16_t values[3] = {-1, 7, 300};
  NiftiVoxelBuffer view(values, 3, 4, 0.0, 5.0);
  // The intercept of 5 has no effect either once the slope is zero.
  EXPECT_FALSE(view.IsScaled());  // a zero slope scales nothing
  EXPECT_EQ(view.ElementType()->GetInt(view.Data(), 0), -1);
  // Copied before values[1] changes from 7 to 0, so reading 7 afterwards proves that the copy has
  // its own memory.
  NiftiVoxelBuffer copy(view);
  values[1] = 0;
  EXPECT_EQ(copy.ElementType()->GetInt(copy.Data(), 1), 7);  // a deep copy
  // An intercept alone is enough to count as scaled, while slope 1 with intercept 0 changes
  // nothing and does not.
  EXPECT_TRUE(NiftiVoxelBuffer(values, 3, 4, 1.0, 0.5).IsScaled());
  EXPECT_FALSE(NiftiVoxelBuffer(values, 3, 4, 1.0, 0.0).IsScaled());
  // A code without an element type raises in the constructor, whereas code 0 is accepted and has
  // elements of zero bytes.
  EXPECT_THROW(NiftiVoxelBuffer(values, 3, 1536, 1.0, 0.0), std::runtime_error);
  EXPECT_EQ(NiftiVoxelBuffer(values, 3, 0, 1.0, 0.0).ElementSize(), 0u);

  uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  // Two elements of three bytes each, so element 1 starts at the fourth byte. RGB has no alpha,
  // which is returned as 0 and not 255, and a colour read as a single number gives 0.
  NiftiVoxelBuffer colour(rgb, 2, 128, 1.0, 0.0);
  EXPECT_EQ(colour.ElementType()->GetRGBA(colour.Data(), 1), (std::array<uint8_t, 4>{4, 5, 6, 0}));
  EXPECT_EQ(colour.ElementType()->GetDouble(colour.Data(), 1), 0.0);
  float floats[2] = {-2.75f, 1e20f};
  NiftiVoxelBuffer real(floats, 2, 16, 1.0, 0.0);
  // Truncated toward zero: -2.75 gives -2, where rounding down would give -3.
  EXPECT_EQ(real.ElementType()->GetInt(real.Data(), 0), -2);
  // A property of the element type and not of the data: neither of the two samples is NaN.
  EXPECT_TRUE(real.ElementType()->HasNaN());
}

// Finding an image series from one of its files, and typing single files.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProjectFileIO/DirectoryDescription.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a path in a folder that does not exist yet.
// The default content is a single byte and no real image, so tests that use it show that the type
// comes from the name alone.
void Touch(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  VelmoraTest::WriteFileBytes(path, bytes);
}

// Drops the folder part, which differs with each temporary folder. The order of the list is kept,
// so comparing the result checks the sorting as well as the membership.
std::vector<std::string> Names(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& file : files) names.push_back(fs::path(file).filename().string());
  return names;
}

TEST(DirectoryDescription, FindsANumberedTIFFSeriesInNaturalOrder) {
  VelmoraTest::TempDir tmp;
  for (const char* name :
       {"img_10.tif", "img_2.tif", "img_1.tif", "img_002.tif", "img_9.TIF", "img_100.tif",
        // not of the series:
        "img_3.tiff", "img_4.png", "img_5_mask.tif", "img_.tif", "other_1.tif", "img_6.tif.bak"}) {
    Touch(tmp / name);
  }
  // Its name fits the series perfectly, so only a check of the entry's kind can keep it out of the
  // list.
  fs::create_directories(tmp / "img_7.tif");  // a folder, not a file
  DirectoryDescription description;
  description.InspectByReferenceFile((tmp / "img_10.tif").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
  EXPECT_EQ(Names(description.GetFileList()),
            (std::vector<std::string>{"img_1.tif", "img_2.tif", "img_002.tif", "img_9.TIF",
                                      "img_10.tif", "img_100.tif"}));
  // Names() hides the folder, so this line checks that the entries are full paths.
  EXPECT_EQ(fs::path(description.GetFileList().front()), tmp / "img_1.tif");
}

// stack2.tif would join the series if a missing number were treated as an empty one.
TEST(DirectoryDescription, AReferenceWithoutANumberIsASeriesOfOne) {
  VelmoraTest::TempDir tmp;
  Touch(tmp / "stack.tif");
  Touch(tmp / "stack2.tif");
  DirectoryDescription description;
  description.InspectByReferenceFile((tmp / "stack.tif").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
  EXPECT_EQ(Names(description.GetFileList()), std::vector<std::string>{"stack.tif"});
}

TEST(DirectoryDescription, DICOMSeriesIsEveryDICOMFileOfTheFolder) {
  VelmoraTest::TempDir tmp;
  // A DICOM file starts with a 128-byte preamble followed by the marker "DICM", so files without
  // an extension can be recognised by content.
  std::string dicom(128, '\0');
  dicom += "DICM";
  Touch(tmp / "IM0010", dicom);
  Touch(tmp / "IM0002", dicom);
  // Holds one byte and no marker, so it is listed for its extension, whose case does not matter.
  Touch(tmp / "scan.DCM");
  // Has no extension and is shorter than the 132 bytes needed to hold the marker, so neither test
  // for DICOM can succeed.
  Touch(tmp / "README", "not an image, and long enough? no");
  Touch(tmp / "notes.txt");
  DirectoryDescription description;
  description.InspectByReferenceFile((tmp / "IM0002").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
  EXPECT_EQ(Names(description.GetFileList()),
            (std::vector<std::string>{"IM0002", "IM0010", "scan.DCM"}));
}

struct Typed {
  const char* name;
  DirectoryDescription::FileType type;
};

class SingleFile : public ::testing::TestWithParam<Typed> {};

// Run once for each Typed value. The neighbour has the same extension, so a list of one proves
// that these types are not gathered into a series.
TEST_P(SingleFile, IsTypedByItsExtensionAndListedAlone) {
  VelmoraTest::TempDir tmp;
  Touch(tmp / GetParam().name);
  Touch(tmp / (std::string("2_") + GetParam().name));  // a neighbour of the same kind
  DirectoryDescription description;
  description.InspectByReferenceFile((tmp / GetParam().name).string(), false);
  EXPECT_EQ(description.GetFileType(), GetParam().type);
  EXPECT_EQ(Names(description.GetFileList()), std::vector<std::string>{GetParam().name});
}

// Includes an upper-case extension, a double one (.nii.gz) and zarr.json, which is known by its
// whole name since .json alone says little.
INSTANTIATE_TEST_SUITE_P(KnownTypes, SingleFile,
                         ::testing::Values(Typed{"scan.czi", DirectoryDescription::CZI},
                                           Typed{"scan.CZI", DirectoryDescription::CZI},
                                           Typed{"a.ims", DirectoryDescription::Imaris},
                                           Typed{"a.vsi", DirectoryDescription::VSI},
                                           Typed{"a.oir", DirectoryDescription::OIR},
                                           Typed{"a.nd2", DirectoryDescription::ND2},
                                           Typed{"a.lif", DirectoryDescription::LIF},
                                           Typed{"a.sld", DirectoryDescription::SLD},
                                           Typed{"a.zattrs", DirectoryDescription::ZARR},
                                           Typed{"zarr.json", DirectoryDescription::ZARR},
                                           Typed{"brain.nii", DirectoryDescription::NIFTI},
                                           Typed{"brain.nii.gz", DirectoryDescription::NIFTI},
                                           Typed{"a.mrc", DirectoryDescription::MRC},
                                           Typed{"a.rec", DirectoryDescription::MRC},
                                           Typed{"a.tcf", DirectoryDescription::TCF}),
                         [](const ::testing::TestParamInfo<Typed>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the names must be unique. scan.czi and scan.CZI
                           // become scan_czi and scan_CZI, which stay distinct because case is
                           // kept.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(DirectoryDescription, ImageSeriesTypesOtherThanTIFF) {
  VelmoraTest::TempDir tmp;
  for (const char* name : {"p1.png", "p2.png", "j1.jpg", "j2.JPEG", "j3.jpeg", "b1.bmp"}) {
    Touch(tmp / name);
  }
  DirectoryDescription description;
  description.InspectByReferenceFile((tmp / "p2.png").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::PNG);
  EXPECT_EQ(Names(description.GetFileList()), (std::vector<std::string>{"p1.png", "p2.png"}));
  // j1.jpg has the same file type but is not listed: a series is bound to the reference's
  // extension, not to its type. Reusing the object also shows that each inspection replaces the
  // previous list.
  description.InspectByReferenceFile((tmp / "j3.jpeg").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::JPEG);
  EXPECT_EQ(Names(description.GetFileList()), (std::vector<std::string>{"j2.JPEG", "j3.jpeg"}));
  description.InspectByReferenceFile((tmp / "b1.bmp").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::BMP);
}

// The folder is empty, so its name is all there is to type it by, and the store is listed as one
// entry.
TEST(DirectoryDescription, ZarrStoreFolderIsTypedZARR) {
  VelmoraTest::TempDir tmp;
  fs::create_directories(tmp / "volume.zarr");
  DirectoryDescription description;
  description.InspectByReferenceFile((tmp / "volume.zarr").string(), false);
  EXPECT_EQ(description.GetFileType(), DirectoryDescription::ZARR);
  EXPECT_EQ(description.GetFileList().size(), 1u);
}

TEST(DirectoryDescription, MissingOrUnknownFilesAreInvalidWithAnEmptyList) {
  VelmoraTest::TempDir tmp;
  Touch(tmp / "a1.tif");
  Touch(tmp / "notes.txt");
  // Long enough to hold a DICOM marker at byte 128 but filled with other bytes, so the content
  // check runs and has to say no.
  Touch(tmp / "noextension", std::string(200, 'x'));
  DirectoryDescription description;
  // Fills the object with a valid result first; otherwise the loop could not tell a cleared type
  // and list from ones that were never set.
  description.InspectByReferenceFile((tmp / "a1.tif").string(), false);
  ASSERT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
  // a2.tif does not exist although a1.tif would belong to its series, so a missing reference is
  // not replaced by its neighbours.
  for (const char* name : {"a2.tif", "notes.txt", "noextension"}) {
    description.InspectByReferenceFile((tmp / name).string(), false);
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid) << name;
    EXPECT_TRUE(description.GetFileList().empty()) << name;
  }
  EXPECT_EQ(DirectoryDescription().GetFileType(), DirectoryDescription::Invalid);
}

// Tests all 196 ordered pairs of the 14 names. The result must equal i < j, so a name is never
// less than itself and the two directions never both hold, as std::sort requires. Leading zeros
// break a tie at the number itself, before the text after it is looked at: a10b comes before a010.
// Later numbers also compare by value, as in b9c2 before b9c10.
TEST(DirectoryDescription, NaturalNameOrder) {
  const std::vector<std::string> ordered = {"a", "a1",   "a01",   "a2",   "a10",   "a10b", "a010",
                                            "b", "b9c2", "b9c10", "b10c", "z0001", "z2x",  "z0010"};
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(NaturalNameLess(ordered[i], ordered[j]), i < j) << ordered[i] << " " << ordered[j];
    }
  }
}

}  // namespace

// Voxels and voxel sizes as the scanner or microscope wrote them, through
// convert, info, render and the korvane module: signed CT values keep their
// order and come back as written, float volumes convert, and the z spacing
// and unit of ImageJ and OME-TIFF files reach the project.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestSupport.h"

[[maybe_unused]] const bool g_privateHomeForScannerValues =
    VelmoraTest::RegisterPrivateHomeForCommands();

namespace scanner_fs = std::filesystem;

namespace {

const char* const kFloatTemplate = "/usr/share/mricron/templates/inia19-t1-brain.nii.gz";

std::string ScannerQuote(const scanner_fs::path& path) { return "'" + path.string() + "'"; }

class HostScannerValues : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  struct Output {
    int status;
    std::string out;
    std::string err;
  };
  Output Run(const std::string& line) {
    const std::string env = "cd " + ScannerQuote(m_dir.Path()) +
                            " && export HOME=" + ScannerQuote(m_dir.Path()) +
                            " XDG_DATA_HOME=" + ScannerQuote(m_dir / "data") +
                            " XDG_CONFIG_HOME=" + ScannerQuote(m_dir / "config") + "; ";
    const auto result = VelmoraTest::RunCommand(env + "{ " + line + "; } > out.txt 2> err.txt");
    return {result.status, VelmoraTest::ReadFileBytes(m_dir / "out.txt"),
            VelmoraTest::ReadFileBytes(m_dir / "err.txt")};
  }
  void Fixture(const std::string& arguments) {
    const scanner_fs::path script = VelmoraTest::SourceDir() / "tests/host/scanner_fixtures.py";
    const Output made = Run("/usr/bin/python3 " + ScannerQuote(script) + " " + arguments);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  void Convert(const std::string& input, const std::string& project) {
    const Output converted =
        Run("timeout 300 " VELMORA_HOST_BINARY " convert " + input + " " + project);
    ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
  }
  // info --json of the project, checked field by field ("key=json").
  void CheckInfo(const std::string& project, const std::string& fields) {
    const Output info = Run(VELMORA_HOST_BINARY " info " + project + " --json > info.json");
    ASSERT_EQ(info.status, 0) << info.err;
    const scanner_fs::path script = VelmoraTest::SourceDir() / "tests/host/host_fixtures.py";
    const Output checked =
        Run("/usr/bin/python3 " + ScannerQuote(script) + " check-json info.json " + fields);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
  // Runs a korvane script on the project: the whole volume read back with
  // ReadProjectRegion and compared with what nibabel reads from the file.
  void ExpectRegionIsTheFilesValues(const std::string& project, const scanner_fs::path& nifti,
                                    const char* dtype, const char* offset) {
    std::ofstream(m_dir / "region.py") << R"(import sys
import numpy as np
import nibabel
import korvane

stored = korvane.OpenProject(sys.argv[1])
x, y, z = stored.GetUnpaddedImageDimensions()
region = korvane.GetRasterAsNumpyArray(
    korvane.ReadProjectRegion(stored, 0, stored.GetPyramidHeight(), (0, 0, 0), (x, y, z), True),
    False)
expected = np.asarray(nibabel.load(sys.argv[2]).get_fdata()).transpose(2, 1, 0)
print("dtype", region.dtype, "offset", stored.GetSignedSampleOffset())
assert region.shape == expected.shape, (region.shape, expected.shape)
if not np.array_equal(region.astype(np.float64), expected):
    bad = np.argwhere(region != expected)
    raise SystemExit("%d voxels differ, first at %s: %r, expected %r" % (
        len(bad), bad[0], region[tuple(bad[0])], expected[tuple(bad[0])]))
print("values equal nibabel's, from", expected.min(), "to", expected.max())
)";
    const Output result = Run("timeout 300 " VELMORA_HOST_BINARY " script region.py " + project +
                              " " + ScannerQuote(nifti));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(std::string("dtype ") + dtype + " offset " + offset),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("values equal nibabel's"), std::string::npos) << result.out;
  }
  VelmoraTest::TempDir m_dir;
};

// An int16 CT in Hounsfield units: stored in order, read back as written,
// and drawn with the body brighter than the air around it.
TEST_F(HostScannerValues, SignedCtKeepsItsOrderAndItsValues) {
  Fixture("ct ct.nii");
  Convert("ct.nii", "ct");
  CheckInfo("ct",
            "'size=[64, 48, 12]' 'type=\"16-Bit\"' 'voxelSize=[0.800000012, 0.800000012, "
            "2.5]' 'voxelUnit=\"mm\"'");
  ExpectRegionIsTheFilesValues("ct", m_dir / "ct.nii", "float32", "32768");

  // The default window comes from the data; a picture looking down z shows
  // the middle of the body (tissue all along the ray) and the corners of the
  // volume (air all along it).
  const Output render = Run("timeout 300 " VELMORA_HOST_BINARY
                            " render ct --out ct.png --size 200x200 --camera-json camera.json");
  ASSERT_EQ(render.status, 0) << render.out << render.err;
  const Output figures =
      Run("/usr/bin/python3 " +
          ScannerQuote(VelmoraTest::SourceDir() / "tests/host/scanner_picture.py") +
          " ct.png camera.json 64 48 12");
  ASSERT_EQ(figures.status, 0) << figures.out << figures.err;
  double body = 0, air = 0;
  ASSERT_EQ(std::sscanf(figures.out.c_str(), "body %lf air %lf", &body, &air), 2) << figures.out;
  EXPECT_GT(body - air, 100.0) << figures.out;
}

// The header's display range, in Hounsfield units, is the render's window.
TEST_F(HostScannerValues, SignedCtDisplayRangeIsTheWindowInStoredValues) {
  Fixture("ct ct.nii -200 300");
  Convert("ct.nii", "ct");
  const Output render = Run("timeout 300 " VELMORA_HOST_BINARY
                            " render ct --out ct.png --size 64x64 --camera-json camera.json");
  ASSERT_EQ(render.status, 0) << render.out << render.err;
  const Output window =
      Run("/usr/bin/python3 -c \"import json; w = json.load(open('camera.json'))['window']; "
          "print('window %.7f %.7f' % (w[0], w[1]))\"");
  ASSERT_EQ(window.status, 0) << window.err;
  double low = 0, high = 0;
  ASSERT_EQ(std::sscanf(window.out.c_str(), "window %lf %lf", &low, &high), 2) << window.out;
  EXPECT_NEAR(low, (32768.0 - 200.0) / 65535.0, 1e-5);
  EXPECT_NEAR(high, (32768.0 + 300.0) / 65535.0, 1e-5);
}

// Float volumes convert to the project's float type, values unchanged: one
// nibabel writes, and the atlas template a Debian package ships.
TEST_F(HostScannerValues, FloatNiftiConvertsWithItsValues) {
  Fixture("float float.nii");
  Convert("float.nii", "float");
  CheckInfo("float",
            "'size=[20, 16, 8]' 'type=\"Float\"' 'voxelSize=[1.20000005, 1.20000005, "
            "1.5]' 'voxelUnit=\"mm\"'");
  ExpectRegionIsTheFilesValues("float", m_dir / "float.nii", "float32", "0");

  ASSERT_TRUE(scanner_fs::exists(kFloatTemplate)) << "mricron-data is not installed";
  Convert(kFloatTemplate, "template");
  CheckInfo("template", "'size=[168, 206, 128]' 'type=\"Float\"' 'voxelSize=[0.5, 0.5, 0.5]'");
  ExpectRegionIsTheFilesValues("template", kFloatTemplate, "float32", "0");
}

// The z spacing and unit of a microscope stack come from its description.
TEST_F(HostScannerValues, TiffDescriptionsGiveTheZSpacingAndUnit) {
  struct Case {
    const char* kind;
    const char* fields;
    const char* text;  // the line info prints
  };
  const Case cases[] = {
      {"imagej",
       "'size=[40, 32, 6]' 'channels=2' 'voxelSize=[0.200000003, 0.200000003, 1]' "
       "'voxelUnit=\"\\u03bcm\"'",
       "Voxel size:         0.2 x 0.2 x 1 \xCE\xBCm\n"},
      {"ome",
       "'size=[30, 24, 5]' 'voxelSize=[0.324999988, 0.324999988, 2.5]' "
       "'voxelUnit=\"\\u03bcm\"'",
       "Voxel size:         0.325 x 0.325 x 2.5 \xCE\xBCm\n"},
      {"ome-nm", "'size=[30, 24, 5]' 'voxelSize=[40, 40, 120]' 'voxelUnit=\"nm\"'",
       "Voxel size:         40 x 40 x 120 nm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string file = std::string(c.kind) + ".tif";
    Fixture(std::string(c.kind) + " " + file);
    Convert(file, c.kind);
    CheckInfo(c.kind, c.fields);
    const Output info = Run(VELMORA_HOST_BINARY " info " + std::string(c.kind));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(c.text), std::string::npos) << info.out;
  }
}

}  // namespace

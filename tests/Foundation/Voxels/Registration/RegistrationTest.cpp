// Registration of image series through ITK and Debian's elastix executable,
// on stacks written by tifffile and checked with numpy.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ImageProcessing/Registration/ElastixRegistration.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Runs while static variables are initialised, before main starts the first test.
const bool kHome = VelmoraTest::RegisterPrivateHome();

// Runs the fixture script and returns what it printed, trimmed of final newlines so that it can be
// compared directly. The arguments go into the command line unquoted, so paths must not contain
// spaces.
std::string Python(const std::string& arguments) {
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Registration/registration_fixtures.py")
          .string() +
      " " + arguments + " 2>&1");
  // Error output is merged into the result, so a failing script shows its traceback here. The
  // check does not stop the test; the text is returned even then.
  EXPECT_EQ(result.status, 0) << result.output;
  std::string out = result.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Keeps inputs (m_dir), registered files (m_out) and the run's temporary files (m_temp) in
// separate folders. That way a test can demand that the output folder is empty or that no run
// folder remains, without sorting out its own inputs.
class Registration : public testing::Test {
 protected:
  void SetUp() override {
    // Set again for each test, because some tests below replace the executable and the setting
    // would carry over to the next one.
    ConfigManager::SetStringVariable("elastixExecutable", "/usr/bin/elastix");
    // Sends temporary files to a folder of this test's own, where ExpectNoRunFolders can look for
    // leftovers.
    setenv("TMPDIR", m_temp.Path().c_str(), 1);
    Python("make " + m_dir.Path().string());
  }
  // Keeps later code in the process from being sent to the folder of a finished test.
  void TearDown() override { unsetenv("TMPDIR"); }
  std::string In(const std::string& name) const { return (m_dir / name).string(); }
  std::string Out(const std::string& name) const { return (m_out / name).string(); }
  // Polls until the run ends; the progress values seen, in order, distinct.
  std::vector<float> Wait(ElastixRegistration& registration) {
    std::vector<float> seen;
    // A limit on a steady clock, which changes to the system time do not move, so a hung run fails
    // instead of blocking the suite.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    for (;;) {
      const float p = registration.GetProgress();
      // Stored before the end is tested, so the result is never empty and its last value is 1 when
      // the run ended. Only a repeat of the previous value is dropped; a fall in progress would
      // show.
      if (seen.empty() || seen.back() != p) seen.push_back(p);
      if (p >= 1.0f) break;
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the registration did not end";
        break;
      }
      // A step that lasts less than this pause can be missed, so a test that counts steps depends
      // on each lasting longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen;
  }
  void ExpectNoRunFolders() {
    // Every leftover entry becomes a failure of its own, so the report names them all.
    for (const auto& entry : fs::directory_iterator(m_temp.Path()))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  VelmoraTest::TempDir m_dir;
  VelmoraTest::TempDir m_out;
  VelmoraTest::TempDir m_temp;
};

// Runs the real elastix on a blob moved along x and checks three things: the run ends well, the
// input really was misaligned, and the output lies on the first image.
TEST_F(Registration, AShiftedBlobIsAlignedToTheFirst) {
  ElastixRegistration registration;
  ASSERT_TRUE(registration.AddImageSeries({In("fixed.tif")}));
  ASSERT_TRUE(registration.AddImageSeries({In("shift_x.tif")}));
  ASSERT_TRUE(registration.WriteRegisteredFiles({Out("0.tif"), Out("1.tif")}));
  const std::vector<float> seen = Wait(registration);
  ASSERT_TRUE(registration.GetSucceeded()) << registration.GetError();
  EXPECT_EQ(seen.back(), 1.0f);
  ExpectNoRunFolders();

  // Before, the blob sits 3 voxels off; after, on the first image's blob.
  auto centre = [](const std::string& text) {
    // The script prints z, y, x, so index 2 of the array is the x position.
    std::istringstream in(text);
    double z, y, x;
    in >> z >> y >> x;
    return std::array<double, 3>{z, y, x};
  };
  const auto fixed = centre(Python("centroid " + Out("0.tif")));
  const auto movedX = centre(Python("centroid " + In("shift_x.tif")));
  // Proves that the input is off by 3 voxels. Without this, an output equal to an already aligned
  // input would pass the checks below.
  EXPECT_NEAR(movedX[2], fixed[2] + 3.0, 0.3);
  // The similarity starts below 0.95 and must exceed 0.99 afterwards, so the two limits cannot
  // both be met by an unchanged image.
  EXPECT_LT(std::stod(Python("ncc " + In("fixed.tif") + " " + In("shift_x.tif"))), 0.95);
  for (const char* name : {"1.tif"}) {
    const auto registered = centre(Python("centroid " + Out(name)));
    // Each axis is compared, not only x, so a registration that drifts along y or z fails as well.
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(registered[axis], fixed[axis], 0.3) << name;
    EXPECT_GT(std::stod(Python("ncc " + Out("0.tif") + " " + Out(name))), 0.99) << name;
    EXPECT_EQ(Python("stats " + Out(name)), "uint16 0 65535 24 40 40") << name;
  }
  // The first image is written out too and must have the same sample type, value range and size as
  // the registered one.
  EXPECT_EQ(Python("stats " + Out("0.tif")), "uint16 0 65535 24 40 40");
}

TEST_F(Registration, ProgressRunsPerImageAndEndsAtOne) {
  // The steps between the images are what is looked at: a stand-in that
  // returns the moving image registers.
  ConfigManager::SetStringVariable(
      "elastixExecutable",
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Registration/fake_elastix.py").string());
  ElastixRegistration registration;
  ASSERT_TRUE(registration.AddImageSeries({In("fixed.tif")}));
  ASSERT_TRUE(registration.AddImageSeries({In("shift_x.tif")}));
  ASSERT_TRUE(registration.AddImageSeries({In("shift_y.tif")}));
  ASSERT_TRUE(registration.WriteRegisteredFiles({Out("0.tif"), Out("1.tif"), Out("2.tif")}));
  const std::vector<float> seen = Wait(registration);
  ASSERT_TRUE(registration.GetSucceeded()) << registration.GetError();
  // Wait drops repeats, so this is the number of distinct steps. It is an ASSERT because the loop
  // below reads four elements.
  ASSERT_EQ(seen.size(), 4u);
  // The first image accounts for 0.1 and the other two share the remaining 0.9: 0.1 + 0.45 = 0.55,
  // then 1.0.
  const float expected[] = {0.0f, 0.1f, 0.55f, 1.0f};
  // Compared with a tolerance, as sums of such fractions are not exact in float.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(seen[i], expected[i], 1e-5f) << i;
  for (const char* name : {"0.tif", "1.tif", "2.tif"})
    EXPECT_EQ(Python("stats " + Out(name)), "uint16 0 65535 24 40 40") << name;
  ExpectNoRunFolders();
}

TEST_F(Registration, ASignedFirstImageIsMovedBy32768AndASecondRunWritesTheSameFiles) {
  // Only the writing of the first image is looked at: a stand-in registers.
  ConfigManager::SetStringVariable(
      "elastixExecutable",
      (VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Registration/fake_elastix.py").string());
  ElastixRegistration registration;
  ASSERT_TRUE(registration.AddImageSeries({In("signed.tif")}));
  ASSERT_TRUE(registration.AddImageSeries({In("fixed.tif")}));
  ASSERT_TRUE(registration.WriteRegisteredFiles({Out("a0.tif"), Out("a1.tif")}));
  Wait(registration);
  ASSERT_TRUE(registration.GetSucceeded()) << registration.GetError();
  // A shift by 32768 takes -32768 to 0 and 32767 to 65535, so the full signed range fits into
  // uint16.
  EXPECT_EQ(Python("stats " + Out("a0.tif")), "uint16 0 65535 24 40 40");
  // Compares the signed input with the written file; a difference of 1 is allowed for rounding.
  EXPECT_LE(std::stoi(Python("signed " + In("signed.tif") + " " + Out("a0.tif"))), 1);

  // The same object runs again without its series being added anew, so the list of images has to
  // survive a run.
  ASSERT_TRUE(registration.WriteRegisteredFiles({Out("b0.tif"), Out("b1.tif")}));
  // Relies on WriteRegisteredFiles having reset the progress before it returns. If the old 1.0
  // were still there, Wait would end at once and the checks would see the first run's outcome.
  Wait(registration);
  ASSERT_TRUE(registration.GetSucceeded()) << registration.GetError();
  // Compares whole files byte for byte, so a difference in the TIFF header would fail as well as
  // one in the pixels.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Out("a0.tif")), VelmoraTest::ReadFileBytes(Out("b0.tif")));
}

// Covers refusals at both stages, adding a series and starting the run. Each must return false,
// and the logged ones must name the cause.
TEST_F(Registration, BadSeriesAndCountsAreRefusedAndNothingStarts) {
  ElastixRegistration registration;
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(registration.AddImageSeries({In("garbage.tif")}));
  EXPECT_TRUE(log.Contains("garbage.tif")) << log.Text();
  EXPECT_FALSE(registration.AddImageSeries({In("missing.tif")}));
  EXPECT_TRUE(log.Contains("missing.tif")) << log.Text();
  EXPECT_FALSE(registration.AddImageSeries({}));
  // A refused series must not take up a place, or it would count toward the limit of four and the
  // number of target paths.
  EXPECT_EQ(registration.GetImageCount(), 0u);

  // The same file may be added repeatedly; only the number of series is limited.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(registration.AddImageSeries({In("fixed.tif")}));
  // Emptied so that the message found below can only come from the fifth series.
  log.Clear();
  EXPECT_FALSE(registration.AddImageSeries({In("fixed.tif")}));
  EXPECT_TRUE(log.Contains("Cannot register more than four images.")) << log.Text();
  EXPECT_EQ(registration.GetImageCount(), 4u);

  ElastixRegistration three;
  ASSERT_TRUE(three.AddImageSeries({In("fixed.tif")}));
  log.Clear();
  // The size is compared with the first image already when a series is added, so a mismatch is
  // reported before any run.
  EXPECT_FALSE(three.AddImageSeries({In("small.tif")}));
  EXPECT_TRUE(log.Contains("small.tif is 40 x 40 x 12 voxels")) << log.Text();
  ASSERT_TRUE(three.AddImageSeries({In("shift_x.tif")}));
  ASSERT_TRUE(three.AddImageSeries({In("shift_y.tif")}));
  log.Clear();
  // Three images against two target paths.
  EXPECT_FALSE(three.WriteRegisteredFiles({Out("0.tif"), Out("1.tif")}));
  EXPECT_TRUE(
      log.Contains("Number of target paths given for registration must match number of "
                   "images for registration."));
  // Progress still at 0 and an empty folder show that the refused call started nothing.
  EXPECT_EQ(three.GetProgress(), 0.0f);
  EXPECT_TRUE(fs::is_empty(m_out.Path()));
}

TEST_F(Registration, AFailedRegistrationEndsWithItsReasonAndKeepsNoFile) {
  // A program that exits with an error at once, so the run starts properly and fails at its first
  // registration.
  ConfigManager::SetStringVariable("elastixExecutable", "/usr/bin/false");
  ElastixRegistration registration;
  ASSERT_TRUE(registration.AddImageSeries({In("fixed.tif")}));
  ASSERT_TRUE(registration.AddImageSeries({In("shift_x.tif")}));
  // True means only that the run has begun. Its outcome is known from GetSucceeded once Wait
  // returns.
  ASSERT_TRUE(registration.WriteRegisteredFiles({Out("0.tif"), Out("1.tif")}));
  Wait(registration);
  EXPECT_FALSE(registration.GetSucceeded());
  // Images are counted from 1 and the first is the reference, so image 2 is the earliest that can
  // fail.
  EXPECT_NE(registration.GetError().find("registration of image 2 failed"), std::string::npos)
      << registration.GetError();
  // The first image needs no registration, yet its file must not remain either: the set is
  // complete or absent.
  EXPECT_TRUE(fs::is_empty(m_out.Path())) << "a partial set was left";
  ExpectNoRunFolders();

  // One image: there is nothing to register, and that is not a success.
  ElastixRegistration one;
  ASSERT_TRUE(one.AddImageSeries({In("fixed.tif")}));
  ASSERT_TRUE(one.WriteRegisteredFiles({Out("only.tif")}));
  // Progress reaches 1 on failure too. That is what lets Wait end, and why 1.0 alone must not be
  // taken for success.
  EXPECT_EQ(Wait(one).back(), 1.0f);
  EXPECT_FALSE(one.GetSucceeded());
  EXPECT_FALSE(fs::exists(Out("only.tif")));
}

}  // namespace

// The organ segmentation runner: Debian's python3 on the stand-in script
// (numpy and tifffile write its label image), the labels converted into
// the project's mask and read back through the mask octree reader.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/AutoAnnotation/OrganSegmentation/CTScanOrganSegmenter.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/MessageBox.h"
#include "platform/ProcessConsole/ProcessConsole.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Initialised at namespace scope, so the call is made during static initialisation, ahead of the
// test bodies. The bool exists to give that call a place to run.
const bool kHome = VelmoraTest::RegisterPrivateHome();

// The 32 x 32 x 16 volume falls into 4 x 4 x 4 cells of 8 x 8 x 4 voxels, numbered from 1 with x
// fastest. Voxel (9, 17, 5) gives 1 + 1 + 4 * 2 + 16 * 1 = 26, and the highest label is 64. No
// voxel expects 0, so a mask left blank would mismatch everywhere.
uint16_t StubLabel(int x, int y, int z) { return 1 + x / 8 + 4 * (y / 8) + 16 * (z / 4); }

class OrganSegmentation : public testing::Test {
 protected:
  void SetUp() override {
    ConfigManager::SetStringVariable("pythonExecutable", "/usr/bin/python3");
    ConfigManager::SetIntVariable("pythonProcessTimeoutSeconds", 600);
    // Cleared so that a mode left in the environment cannot carry over into a test that wants a
    // normal run.
    unsetenv("VELMORA_ORGAN_STUB_MODE");
    setenv("VELMORA_ORGAN_STUB_SIZE", "32,32,16", 1);
    // Every temporary folder of the run lands in the test's own folder.
    setenv("TMPDIR", m_temp.Path().c_str(), 1);
    // Each box is answered with Ok at once and its text is kept as "caption: text". The lambda
    // holds this, so TearDown has to put the previous responder back before the fixture goes away.
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          m_boxes += r.caption + ": " + r.text;
          return SB::Platform::MessageBoxResult::Ok;
        });
    auto image = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(32, 32, 16), 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    // A failed ASSERT in SetUp makes googletest skip the test body but still run TearDown, so the
    // responder and the environment are restored either way.
    ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "chest", DataProvider(image)));
    m_projectPath = m_dir / "chest" / "chest.vlg";
    ASSERT_TRUE(fs::exists(m_projectPath));
    // Only the name is formed here. The conversion is not expected to make a mask; a successful
    // run has to create it.
    m_maskPath = m_dir / "chest" / "chest.vlk";
  }
  void TearDown() override {
    SB::Platform::SetMessageBoxResponder(m_previous);
    unsetenv("VELMORA_ORGAN_STUB_MODE");
    unsetenv("TMPDIR");
  }
  bool Run() {
    CTScanOrganSegmenter segmenter;
    // The four parameters are, in order, bias, scale, bits per pixel and vlgBias, as the argument
    // test below spells out.
    return segmenter.CreateTotalSegmentatorMask(m_projectPath.string(), glm::mat4(1.0f),
                                                glm::vec4(0.5f, 2.0f, 16.0f, -1.0f));
  }
  // No run folder is left behind in the temporary folder.
  void ExpectNoRunFolders() {
    for (const auto& entry : fs::directory_iterator(m_temp.Path()))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  VelmoraTest::TempDir m_dir;
  VelmoraTest::TempDir m_temp;
  fs::path m_projectPath;
  fs::path m_maskPath;
  std::string m_boxes;
  SB::Platform::MessageBoxResponder m_previous;
};

TEST(OrganSegmentationArguments, TheTransformAndParametersAreHandedInOrder) {
  // A pure translation shows the element order: glm keeps it in the fourth column, and it must
  // come out under a30, a31 and a32, so the first digit is the column and the second the row.
  const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(7.0f, -2.5f, 0.125f));
  const std::vector<std::wstring> args =
      CTScanOrganSegmenter::BuildArguments(moved, glm::vec4(0.5f, 2.0f, 16.0f, -1.0f));
  // The script path, 16 matrix elements and 4 parameters as name and value pairs, then
  // --pyLocation with its folder: 43 in all.
  ASSERT_EQ(args.size(), 1u + 32u + 8u + 2u);
  EXPECT_EQ(args[0],
            GetPythonScriptPath("totalSegmentatorRunner", "generateTotalSegmentatorMask.py"));
  // These 41 entries match args[1] to args[41]. The last argument is a folder that depends on the
  // machine, so it is compared on its own below.
  const std::wstring expected[] = {
      L"--a00",          L"1.000000",  L"--a01",     L"0.000000",  L"--a02",       L"0.000000",
      L"--a03",          L"0.000000",  L"--a10",     L"0.000000",  L"--a11",       L"1.000000",
      L"--a12",          L"0.000000",  L"--a13",     L"0.000000",  L"--a20",       L"0.000000",
      L"--a21",          L"0.000000",  L"--a22",     L"1.000000",  L"--a23",       L"0.000000",
      L"--a30",          L"7.000000",  L"--a31",     L"-2.500000", L"--a32",       L"0.125000",
      L"--a33",          L"1.000000",  L"--bias",    L"0.500000",  L"--scale",     L"2.000000",
      L"--bitsPerPixel", L"16.000000", L"--vlgBias", L"-1.000000", L"--pyLocation"};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(args[1 + i], expected[i]) << i;
  const std::string python(args.back().begin(), args.back().end());
  EXPECT_EQ(fs::path(python), GetPythonFolder());
}

TEST_F(OrganSegmentation, TheStubsLabelsBecomeTheProjectsMaskExactly) {
  // Results planted where a shared result folder would be (the fixed path
  // of the program data folder, the temporary folder) are never read.
  const fs::path shared =
      fs::path(SB::FileSystem::GetLocationRoot(SB::Location::ProgramData).string()) / "Velmora" /
      "totalSegmentatorResults" / "projectMask.tiff";
  fs::create_directories(shared.parent_path());
  const fs::path planted = m_temp / "projectMask.tiff";
  for (const fs::path& file : {shared, planted}) {
    // The planted value 99 lies above the highest stub label, 64, so a voxel taken from a planted
    // file cannot pass for a right one. The array shape is given as z, y, x.
    ASSERT_EQ(
        VelmoraTest::RunCommand("/usr/bin/python3 -c \"import numpy, tifffile; "
                                "tifffile.imwrite('" +
                                file.string() + "', numpy.full((16, 32, 32), 99, numpy.uint16))\"")
            .status,
        0);
  }
  ASSERT_TRUE(Run()) << m_boxes;
  // Has to go before ExpectNoRunFolders, which reports every entry of the temporary folder and
  // would count this file too.
  fs::remove(planted);
  EXPECT_TRUE(m_boxes.empty()) << m_boxes;
  ASSERT_TRUE(fs::exists(m_maskPath));
  for (const auto& entry : fs::directory_iterator(m_maskPath.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  ExpectNoRunFolders();

  // The project is opened afresh from its folder after the run, so the comparison covers what was
  // written to disk.
  ProjectIO::Project project = ProjectIO::OpenProject((m_dir / "chest").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  MaskOctreeRasterExtractor extractor(nullptr);
  const Raster mask = extractor.GetCustomBlock(project, 0, project.GetPyramidHeight(),
                                               glm::vec3(0.0f), glm::vec3(32, 32, 16));
  ASSERT_EQ(mask.GetSize(), glm::ivec3(32, 32, 16));
  ASSERT_EQ(mask.GetDataType(), Raster::R16);
  int wrong = 0;
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        uint16_t v;
        std::memcpy(&v, mask.GetScanLinePtr(y, z) + 2 * x, 2);
        // The condition counts every mismatch but prints just the first five. The check after the
        // loops then reports the full count.
        if (v != StubLabel(x, y, z) && wrong++ < 5)
          ADD_FAILURE() << x << "," << y << "," << z << ": " << v << " != " << StubLabel(x, y, z);
      }
  EXPECT_EQ(wrong, 0);
}

// Each way the script's run can fail: no mask file, the notification, the
// run folder gone.
TEST_F(OrganSegmentation, FailedRunsLeaveNoMaskAndSayInferenceFailed) {
  // mode and size go to the script through the environment, timeout is in seconds, and logged is a
  // piece of text that the log must contain.
  struct Case {
    const char* mode;
    const char* size;
    int timeout;
    const char* logged;
  };
  // The third case leaves the mode empty, so the script does write an image, but with 8 planes
  // against the project's 16. The last pairs a script that hangs with a one second limit.
  const Case cases[] = {
      {"fail", "32,32,16", 600, "exited with status 1"},
      {"empty", "32,32,16", 600, "wrote no label image"},
      {"", "32,32,8", 600, "the label image is 32 x 32 x 8, the project 32 x 32 x 16"},
      {"hang", "32,32,16", 1, "did not finish within"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.size);
    setenv("VELMORA_ORGAN_STUB_MODE", c.mode, 1);
    setenv("VELMORA_ORGAN_STUB_SIZE", c.size, 1);
    ConfigManager::SetIntVariable("pythonProcessTimeoutSeconds", c.timeout);
    // The responder appends, so without this the notification of an earlier case would satisfy the
    // search below.
    m_boxes.clear();
    VelmoraTest::RecordingSink log;
    // googletest allows one stdout capture at a time, so the matching GetCapturedStdout must run
    // before the next case starts. Its text is dropped.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Run());
    testing::internal::GetCapturedStdout();
    EXPECT_NE(m_boxes.find("Notification: Inference failed"), std::string::npos) << m_boxes;
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    // The four cases share one project folder, so a mask left by one case would fail the later
    // ones as well.
    EXPECT_FALSE(fs::exists(m_maskPath));
    ExpectNoRunFolders();
  }
}

}  // namespace

// The exported functions driving one engine in manual mode: start, create a
// project from a PNG series, open it, and place the crosshair and the region
// of interest in voxels; from C++ here and from Python through ctypes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Application/ExecutionDriver.h"
#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "LabViewFacade/LabViewFacade.h"
#include "LabViewFacade/internal/FacadeDriver.h"
#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/Crosshair.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A PNG series of `count` planes of width x height; its first file.
std::string PngSeries(const fs::path& folder, int count, int width, int height) {
  const auto run = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + (VelmoraTest::SourceDir() / "tests/IPC/image_series.py").string() +
      " png8 " + Quote(folder.string()) + " plane_ " + std::to_string(count) + " " +
      std::to_string(width) + " " + std::to_string(height) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  return (folder / "plane_1.png").string();
}

class Facade : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    m_files = std::make_unique<VelmoraTest::TempDir>();
    ::chmod(m_files->Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", m_files->Path().c_str(), 1);
    m_previousDir = fs::current_path();
    fs::current_path(fs::path(VELMORA_TEST_BINARY_DIR) / "tests");
  }
  void TearDown() override {
    if (!m_previousDir.empty()) fs::current_path(m_previousDir);
    unsetenv("XDG_RUNTIME_DIR");
  }
  std::unique_ptr<VelmoraTest::TempDir> m_files;
  fs::path m_previousDir;
};

glm::vec3 Stored(VoxelProject* project) { return project->GetCrosshair()->GetPosition(); }

TEST_F(Facade, CreatesOpensAndPlacesTheCrosshairAndRegionInVoxels) {
  // Before the engine runs: nothing happens and the getters answer 0.
  EXPECT_FALSE(LabViewFacade_CreateProject("x", "/nonexistent", "/nonexistent/a.png", false));
  LabViewFacade_SetCrosshair(1, 2, 3, true);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
  EXPECT_FALSE(LabViewFacade_IsGoingToClose());

  LabViewFacade_Init();
  ASSERT_TRUE(LabViewFacade::IsInitialized());
  ExecutionDriver& driver = LabViewFacade::Driver();
  ASSERT_EQ(driver.GetMode(), ExecutionDriver::Manual);
  Core* core = driver.GetApp()->GetCore();
  ASSERT_NE(core, nullptr);
  // A second start changes nothing.
  LabViewFacade_Init();
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::Manual);
  EXPECT_EQ(driver.GetApp()->GetCore(), core);
  LabViewFacade_Update();

  // No project: the getters answer 0, the setters do nothing.
  LabViewFacade_SetCrosshair(4, 5, 6, true);
  LabViewFacade_SetROI(0, 0, 0, 1, 1, 1);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 0);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 0);

  // A PNG series, which the channel refuses, is converted here.
  const fs::path out = m_files->Path() / "projects";
  fs::create_directories(out);
  const std::string reference = PngSeries(m_files->Path() / "pngs", 50, 100, 100);
  testing::internal::CaptureStdout();
  const bool created = LabViewFacade_CreateProject("Stage", out.c_str(), reference.c_str(), false);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(created) << printed;
  EXPECT_NE(printed.find("Finished creating project!\n"), std::string::npos) << printed;
  const fs::path vlg = out / "Stage" / "Stage.vlg";
  VolumeLibrary library;
  library.ReloadLibrary();
  ASSERT_TRUE(library.HasEntry("Stage"));
  EXPECT_EQ(library.GetEntry("Stage").path, vlg.string());
  EXPECT_EQ(library.GetEntry("Stage").dataType, "");
  {
    ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(vlg.string()));
    ASSERT_EQ(project.GetUnpaddedImageDimensions(), glm::ivec3(100, 100, 50));
    ASSERT_TRUE(project.SetVoxelSize(glm::vec3(0.5f, 0.5f, 2.0f)));
    ASSERT_TRUE(project.Close());
  }
  // A refused name changes nothing and answers false.
  EXPECT_FALSE(LabViewFacade_CreateProject("../Stage", out.c_str(), reference.c_str(), false));
  EXPECT_FALSE(LabViewFacade_CreateProject("Unsupported", out.c_str(),
                                           (m_files->Path() / "none.xyz").c_str(), false));
  EXPECT_TRUE(fs::exists(vlg));

  LabViewFacade_OpenProject(vlg.c_str());
  VoxelProject* project = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    LabViewFacade_Update();
    project = BaseProject::ToVoxelProject(core->GetProject());
    if (project && !project->IsBusy()) break;
  }
  ASSERT_NE(project, nullptr);
  ASSERT_EQ(project->GetProjectFile().GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));

  LabViewFacade_SetCrosshair(0, 0, 0, true);
  EXPECT_EQ(Stored(project), glm::vec3(-25.0f, -25.0f, -50.0f));
  EXPECT_TRUE(project->GetCrosshair()->GetVisible());
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 0);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 0);
  LabViewFacade_SetCrosshair(50, 50, 25, false);
  EXPECT_EQ(Stored(project), glm::vec3(0.0f));
  EXPECT_FALSE(project->GetCrosshair()->GetVisible());
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 50);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 25);
  LabViewFacade_Update();

  // Voxel -0.5 on x, 2.7 on y and 7 on z: truncated toward zero.
  project->GetCrosshair()->SetPosition(
      glm::vec3((-0.5f - 50.0f) * 0.5f, (2.7f - 50.0f) * 0.5f, (7.0f - 25.0f) * 2.0f));
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 2);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 7);

  // Corners in either order give the same box, in stored coordinates.
  ROIManager* roi = project->GetROIManager().get();
  ASSERT_NE(roi, nullptr);
  LabViewFacade_SetROI(10, 20, 5, 0, 0, 0);
  const glm::vec3 min = roi->GetMin(), max = roi->GetMax();
  EXPECT_EQ(min, glm::vec3(-25.0f, -25.0f, -50.0f));
  EXPECT_EQ(max, glm::vec3(-20.0f, -15.0f, -40.0f));
  LabViewFacade_SetROI(0, 0, 0, 0, 0, 0);
  LabViewFacade_SetROI(0, 0, 0, 10, 20, 5);
  EXPECT_EQ(roi->GetMin(), min);
  EXPECT_EQ(roi->GetMax(), max);
  LabViewFacade_Update();

  LabViewFacade_ToBackground();
  EXPECT_TRUE(driver.IsGoingToEnterBackground());
  LabViewFacade_ToForeground();
  EXPECT_TRUE(driver.IsGoingToEnterForeground());
  LabViewFacade_Update();
  EXPECT_FALSE(LabViewFacade_IsGoingToClose());

  LabViewFacade_Terminate();
  EXPECT_FALSE(LabViewFacade::IsInitialized());
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
  const uint64_t frames = driver.GetApp()->GetFrameCount();
  LabViewFacade_Update();  // refused: no frame runs outside manual mode
  EXPECT_EQ(driver.GetApp()->GetFrameCount(), frames);
  // Started again: the same engine, its project still open.
  LabViewFacade_Init();
  EXPECT_EQ(driver.GetMode(), ExecutionDriver::Manual);
  EXPECT_EQ(driver.GetApp()->GetCore(), core);
  EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 2);
  LabViewFacade_Update();
  EXPECT_GT(driver.GetApp()->GetFrameCount(), frames);
  LabViewFacade_Terminate();
  core->SetProject(nullptr);
}

// The same calls from another language, by the functions' linker names.
TEST_F(Facade, PythonCallsTheExportedFunctionsThroughCtypes) {
#if defined(__SANITIZE_THREAD__)
  // The engine library then needs ThreadSanitizer's run-time, which cannot be
  // loaded into Debian's python3 after it started (no room in static TLS).
  GTEST_SKIP() << "the engine library is built with ThreadSanitizer";
#endif
  const fs::path script = VelmoraTest::SourceDir() / "tests/LabViewFacade/facade_ctypes.py";
  const auto run = VelmoraTest::RunCommand("/usr/bin/python3 " + Quote(script.string()) + " " +
                                           Quote(VELMORA_ENGINE_LIBRARY) + " " +
                                           Quote(m_files->Path().string()) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(
      run.output.find("RESULT {\"created\": true, \"before\": [0, 0, 0], \"placed\": [3, 4, 5], "
                      "\"centre\": [50, 50, 25]}"),
      std::string::npos)
      << run.output;
}

}  // namespace

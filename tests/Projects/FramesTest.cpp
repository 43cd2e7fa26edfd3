// A converted time series played by a volume project: after each frame is
// chosen and the project has updated until the octree driver holds it, the
// project's storage hands out exactly the voxels nibabel wrote for that frame.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/Live/LiveProjectBuilder.h"
#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "support/TestSupport.h"

bool HasGLContext();

namespace {

constexpr int kNx = 40, kNy = 36, kNz = 12, kFrames = 4;

class ProjectFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetBoolVariable("forceIsotropicity", false);
  }

  // Converts the NIfTI series written by nibabel; true when complete.
  bool Convert(int frames = kFrames) {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Projects/make_frames.py").string();
    const auto made = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + script + " nifti " + (tmp / "series.nii").string() + " " +
        (tmp / "frame").string() + " " + std::to_string(kNx) + " " + std::to_string(kNy) + " " +
        std::to_string(kNz) + " " + std::to_string(frames) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    auto reader = std::make_shared<NIFTIReader>();
    if (!reader->OpenFile((tmp / "series.nii").string())) return false;
    EXPECT_EQ(reader->GetFrameCount(), frames);
    ProjectIO::Project output = ProjectIO::CreateProject(tmp.Path().string(), "series", false);
    ConversionDriver driver(false);
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(output);
    driver.Start();
    const bool valid = output.GetStatus() == ProjectIO::PS_VALID;
    output.Close();
    return valid && driver.GetPercentage() == 100.0f;
  }

  // The full-resolution voxels of the frame as the project's storage holds
  // them, read brick by brick, x fastest.
  static std::string StoredFrame(const ProjectIO::Project& project, int frame) {
    std::string voxels(static_cast<size_t>(kNx) * kNy * kNz * 2, '\0');
    // A volume this small fits one brick: the root is the full resolution.
    EXPECT_EQ(project.GetPyramidHeight(), 0);
    const Raster brick = StorageTest::ReadSync(project, frame, 0, false);
    EXPECT_TRUE(brick.Valid());
    if (!brick.Valid()) return voxels;
    const glm::ivec3 size = brick.GetSize();
    const size_t stride = brick.GetScanLineSizeAligned();
    for (int z = 0; z < kNz && z < size.z; ++z)
      for (int y = 0; y < kNy && y < size.y; ++y)
        std::memcpy(&voxels[(static_cast<size_t>(z) * kNy + y) * kNx * 2],
                    brick.GetData() + (static_cast<size_t>(z) * size.y + y) * stride, kNx * 2);
    return voxels;
  }

  // One frame of the application for the project: its update, then the
  // volume drawn from a camera that sees all of it.
  static void Frame(VoxelProject* volume, float dt) {
    volume->Update(dt);
    const glm::vec3 centre(volume->GetTransformation()->GetTransform()[3]);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(centre + glm::vec3(0.0f, -2.5f, 0.0f));
    camera.SetTarget(centre);
    camera.SetFieldOfView(40.0f, 1.0f);
    camera.SetClipPlanes(0.1f, 100.0f);
    camera.Update();
    volume->GetOctree()->Draw(0, false, &camera);
  }

  // The converted series opened as the core's main project, with the viewer
  // standing where the drawing camera stands.
  VoxelProject* Open(Core& core) {
    auto* volume = new VoxelProject(&core, false);
    core.SetProject(volume);
    volume->Init();
    if (!volume->OpenProjectFile((tmp / "series" / "series.vlg").string().c_str(), false))
      return nullptr;
    const glm::vec3 centre(volume->GetTransformation()->GetTransform()[3]);
    core.GetVRWorldTransform()->SetAnchor(centre + glm::vec3(0.0f, -2.5f, 0.0f));
    // The driver selects bricks from the camera of the last drawing.
    Frame(volume, 0.01f);
    return volume;
  }

  VelmoraTest::TempDir tmp;
};

TEST_F(ProjectFrames, EachLoadedFrameIsTheFrameNibabelWrote) {
  ASSERT_TRUE(Convert());
  ProjectIO::Project project = ProjectIO::OpenProject((tmp / "series" / "series.vlg").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ASSERT_EQ(project.GetFrameCount(), kFrames);

  Core core(glm::ivec2(72, 72));
  VoxelProject* volume = Open(core);
  ASSERT_NE(volume, nullptr);
  OctreeDriver* driver = volume->GetOctree();
  ASSERT_EQ(volume->GetFrameCount(), kFrames);

  // The frames differ from each other.
  for (int t = 1; t < kFrames; ++t)
    ASSERT_NE(VelmoraTest::ReadFileBytes(tmp / ("frame" + std::to_string(t) + ".raw")),
              VelmoraTest::ReadFileBytes(tmp / "frame0.raw"));

  for (int k : {0, 2, 1, 3}) {
    volume->LoadFrame(k);
    ASSERT_EQ(volume->GetCurrentFrameId(), k);
    EXPECT_TRUE(volume->IsBusy());
    EXPECT_EQ(driver->GetFrame(), k);
    for (int i = 0; i < 2000 && volume->IsBusy(); ++i) {
      Frame(volume, 0.01f);
      if (volume->IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(volume->IsBusy()) << "frame " << k << " never finished loading";
    EXPECT_EQ(driver->GetCountOfMissingBlock(), 0);
    EXPECT_TRUE(driver->IsLoadedForFrame(0)) << "frame " << k;
    const std::string expected =
        VelmoraTest::ReadFileBytes(tmp / ("frame" + std::to_string(k) + ".raw"));
    EXPECT_TRUE(StoredFrame(project, volume->GetCurrentFrameId()) == expected) << "frame " << k;
  }
  core.CloseProjects();
}

// Playing the converted series with looping visits every frame in order,
// each only once the driver holds the one before.
TEST_F(ProjectFrames, PlayingVisitsEveryFrameInOrder) {
  ASSERT_TRUE(Convert());
  ProjectIO::Project project = ProjectIO::OpenProject((tmp / "series" / "series.vlg").string());
  Core core(glm::ivec2(72, 72));
  VoxelProject* volume = Open(core);
  ASSERT_NE(volume, nullptr);
  volume->LoadFirstFrame();
  volume->SetFrameHzIndex(8);  // 60 Hz
  volume->SetPlayState(true);
  std::vector<int> visited{volume->GetCurrentFrameId()};
  for (int i = 0; i < 4000 && visited.size() < 6; ++i) {
    Frame(volume, 0.02f);
    if (volume->GetCurrentFrameId() != visited.back()) {
      visited.push_back(volume->GetCurrentFrameId());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 0, 1}));
  core.CloseProjects();
}

// A live project watching a folder: a frame dropped there while the project
// is shown becomes frame 3 of 4, and the project shows it in the same update
// in which it sees the frame count grow.
TEST_F(ProjectFrames, LiveProjectJumpsToTheNewestFrame) {
  ASSERT_TRUE(Convert(3));
  const std::filesystem::path watched = tmp / "incoming";
  std::filesystem::create_directories(watched);
  {
    ProjectIO::Project project = ProjectIO::OpenProject((tmp / "series" / "series.vlg").string());
    ASSERT_TRUE(project.GetImplementation()->SetLiveAcquisitionDirectory(watched.string()));
    project.Close();
  }
  Core core(glm::ivec2(72, 72));
  VoxelProject* volume = Open(core);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(volume->GetLiveProjectBuilder(), nullptr);
  volume->GetLiveProjectBuilder()->SetPollInterval(std::chrono::milliseconds(0));
  volume->LoadFirstFrame();
  ASSERT_EQ(volume->GetFrameCount(), 3);
  const std::string script = (VelmoraTest::SourceDir() / "tests/Projects/make_frames.py").string();
  const auto made = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + script + " tiff " + (watched / "t3.tif").string() + " " +
      std::to_string(kNx) + " " + std::to_string(kNy) + " " + std::to_string(kNz) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  bool grown = false;
  for (int i = 0; i < 3000 && !grown; ++i) {
    Frame(volume, 0.01f);
    if (volume->GetCachedFrameCount() == 4) {
      grown = true;
      EXPECT_EQ(volume->GetCurrentFrameId(), 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(grown) << "the dropped frame never arrived";
  EXPECT_EQ(volume->GetFrameCount(), 4);
  EXPECT_EQ(volume->GetLiveProjectBuilder()->GetDroppedFramesCount(), 0);
  core.CloseProjects();
}

TEST(Isotropy, CorrectionFollowsTheInverseVoxelSizeWithSquaredLengthThree) {
  const glm::vec3 c = VoxelProject::IsotropicCorrection(glm::vec3(1.0f, 1.0f, 2.0f));
  EXPECT_NEAR(glm::dot(c, c), 3.0f, 1e-5f);
  EXPECT_NEAR(c.y / c.x, 1.0f, 1e-6f);
  EXPECT_NEAR(c.z / c.x, 0.5f, 1e-6f);
  const glm::vec3 cube = VoxelProject::IsotropicCorrection(glm::vec3(0.3f));
  EXPECT_NEAR(cube.x, 1.0f, 1e-6f);
  EXPECT_NEAR(cube.z, 1.0f, 1e-6f);
  // A voxel size that is not set leaves the volume as it is.
  EXPECT_EQ(VoxelProject::IsotropicCorrection(glm::vec3(0.0f, 1.0f, 1.0f)), glm::vec3(1.0f));
}

}  // namespace

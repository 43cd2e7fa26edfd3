// A converted time series played by a volume project: after each frame is
// chosen and the project has updated until the octree driver holds it, the
// project's storage hands out exactly the voxels nibabel wrote for that frame.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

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
#include "TaskManager/TaskManager.h"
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

// What a shown live project holds that bad files in its folder must leave
// as it is.
struct LiveState {
  int frames, cachedFrames, current, dropped;
  bool busy;
  glm::mat4 transform;
  glm::vec3 stack;
  std::pair<glm::vec3, glm::vec3> box;
  bool operator==(const LiveState&) const = default;
};

LiveState StateOf(VoxelProject* volume) {
  return {volume->GetFrameCount(),
          volume->GetCachedFrameCount(),
          volume->GetCurrentFrameId(),
          volume->GetLiveProjectBuilder()->GetDroppedFramesCount(),
          volume->IsBusy(),
          volume->GetTransformation()->GetTransform(),
          volume->GetStackSize(),
          volume->GetTransformation()->GetBoundingBox()};
}

// A live folder that receives a file of the wrong size, one of the wrong
// type and two unreadable ones: each is dropped with a warning naming it,
// and the project keeps its frames, the frame it shows, its box and its
// place. A file still being written waits, and becomes the newest frame
// once it is closed.
TEST_F(ProjectFrames, LiveFolderDropsBadFilesAndWaitsForHalfWrittenOnes) {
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
  volume->LoadFrame(1);
  for (int i = 0; i < 2000 && volume->IsBusy(); ++i) {
    Frame(volume, 0.01f);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(volume->IsBusy());
  const LiveState before = StateOf(volume);
  ASSERT_EQ(before.frames, 3);
  ASSERT_EQ(before.current, 1);

  const std::string script = (VelmoraTest::SourceDir() / "tests/Projects/make_frames.py").string();
  // A good frame of the project's size, written by tifffile outside the folder.
  auto tiff = [&](const std::filesystem::path& path, int nx, const char* type) {
    const auto made = VelmoraTest::RunCommand("/usr/bin/python3 " + script + " tiff " +
                                              path.string() + " " + std::to_string(nx) + " " +
                                              std::to_string(kNy) + " " + std::to_string(kNz) +
                                              " " + type + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return VelmoraTest::ReadFileBytes(path);
  };
  const std::string good = tiff(tmp / "good.tif", kNx, "uint16");
  ASSERT_GT(good.size(), 1000u);

  struct BadFile {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::vector<BadFile> bad{
      {"wrong_size.tif", tiff(tmp / "narrow.tif", kNx - 8, "uint16"),
       "it holds 32 x 36 x 12 voxels, 16-Bit, 1 channel(s), the project 40 x 36 x 12"},
      {"wrong_type.tif", tiff(tmp / "bytes.tif", kNx, "uint8"), "8-Bit"},
      {"not_an_image.tif", std::string(5000, 'x'), "cannot be read"},
      // What a writer that died midway leaves: the header, half the pixels.
      {"cut_short.tif", good.substr(0, good.size() / 2), "cut short"},
  };
  int dropped = 0;
  for (const BadFile& file : bad) {
    SCOPED_TRACE(file.name);
    VelmoraTest::RecordingSink log;
    VelmoraTest::WriteFileBytes(watched / file.name, file.bytes);
    for (int i = 0; i < 3000 && StateOf(volume).dropped == dropped; ++i) {
      Frame(volume, 0.01f);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ++dropped;
    LiveState now = StateOf(volume);
    EXPECT_EQ(now.dropped, dropped) << "never dropped";
    EXPECT_TRUE(log.Contains("Live frame from " + (watched / file.name).string() +
                             " was dropped: "))
        << log.Text();
    EXPECT_TRUE(log.Contains(file.reason)) << log.Text();
    now.dropped = before.dropped;
    EXPECT_TRUE(now == before) << "frames " << now.frames << ", shown " << now.current;
  }

  // Half written and still open: it waits, however long the project runs.
  VelmoraTest::RecordingSink log;
  const std::filesystem::path late = watched / "late.tif";
  std::FILE* writer = std::fopen(late.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  const size_t half = good.size() / 2;
  ASSERT_EQ(std::fwrite(good.data(), 1, half, writer), half);
  std::fflush(writer);
  for (int i = 0; i < 60; ++i) {
    Frame(volume, 0.01f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  LiveState waiting = StateOf(volume);
  EXPECT_EQ(waiting.dropped, dropped);
  waiting.dropped = before.dropped;
  EXPECT_TRUE(waiting == before) << "frames " << waiting.frames << ", shown " << waiting.current;
  EXPECT_FALSE(log.Contains(late.string())) << log.Text();

  ASSERT_EQ(std::fwrite(good.data() + half, 1, good.size() - half, writer), good.size() - half);
  std::fclose(writer);
  bool grown = false;
  for (int i = 0; i < 3000 && !grown; ++i) {
    Frame(volume, 0.01f);
    if (volume->GetCachedFrameCount() == 4) {
      grown = true;
      EXPECT_EQ(volume->GetCurrentFrameId(), 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(grown) << "the finished file never became a frame";
  EXPECT_EQ(volume->GetLiveProjectBuilder()->GetDroppedFramesCount(), dropped);
  EXPECT_EQ(volume->GetStackSize(), before.stack);
  // The frames the project had are the ones nibabel wrote.
  ProjectIO::Project project = ProjectIO::OpenProject((tmp / "series" / "series.vlg").string());
  ASSERT_EQ(project.GetFrameCount(), 4);
  for (int t = 0; t < 3; ++t) {
    EXPECT_TRUE(StoredFrame(project, t) ==
                VelmoraTest::ReadFileBytes(tmp / ("frame" + std::to_string(t) + ".raw")))
        << "frame " << t;
  }
  project.Close();
  core.CloseProjects();
}

// How many threads and open file descriptors the process has now.
std::pair<int, int> ThreadsAndFiles() {
  auto count = [](const char* folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  };
  return {count("/proc/self/task"), count("/proc/self/fd")};
}

// A live time series opened and closed fifty times, as the main and as the
// attached project, closed at every stage of its work: bricks of a new frame
// on their way, a movie playing, a live frame being converted. Every close
// joins the project's workers and lets go of its files, so the process ends
// each round with the threads and files it started with. (Run under the
// address and thread sanitizers too: no leak, no race, no use after free.)
TEST_F(ProjectFrames, OpeningAndClosingFiftyTimesLeavesNoThreadOrFileBehind) {
  ASSERT_TRUE(Convert());
  const std::filesystem::path watched = tmp / "incoming";
  std::filesystem::create_directories(watched);
  {
    ProjectIO::Project project = ProjectIO::OpenProject((tmp / "series" / "series.vlg").string());
    ASSERT_TRUE(project.GetImplementation()->SetLiveAcquisitionDirectory(watched.string()));
    project.Close();
  }
  const std::string script = (VelmoraTest::SourceDir() / "tests/Projects/make_frames.py").string();
  const auto made = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + script + " tiff " + (tmp / "frame.tif").string() + " " +
      std::to_string(kNx) + " " + std::to_string(kNy) + " " + std::to_string(kNz) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string liveFrame = VelmoraTest::ReadFileBytes(tmp / "frame.tif");
  const std::string path = (tmp / "series" / "series.vlg").string();

  Core core(glm::ivec2(72, 72));
  auto open = [&](bool attached) -> VoxelProject* {
    auto* volume = new VoxelProject(&core, attached);
    if (attached) {
      core.SetAttachedProject(volume);
    } else {
      core.SetProject(volume);
    }
    volume->Init();
    if (!volume->OpenProjectFile(path.c_str(), attached)) return nullptr;
    if (volume->GetLiveProjectBuilder())
      volume->GetLiveProjectBuilder()->SetPollInterval(std::chrono::milliseconds(0));
    Frame(volume, 0.01f);
    return volume;
  };

  VelmoraTest::RecordingSink log;
  std::pair<int, int> baseline{0, 0};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    VoxelProject* main = open(false);
    ASSERT_NE(main, nullptr);
    ASSERT_GE(main->GetFrameCount(), kFrames);
    ASSERT_NE(main->GetLiveProjectBuilder(), nullptr);
    VoxelProject* attached = round % 2 == 1 ? open(true) : nullptr;
    if (round % 2 == 1) {
      ASSERT_NE(attached, nullptr);
    }

    if (round % 3 == 0) {
      VelmoraTest::WriteFileBytes(watched / ("round" + std::to_string(round) + ".tif"), liveFrame);
    }
    main->LoadFrame(1 + round % (kFrames - 1));
    if (attached) attached->LoadFrame(round % kFrames);
    if (round % 4 == 0) {
      main->SetFrameHzIndex(8);
      main->SetPlayState(true);
    }
    // Closed after 0 to 7 updates: sometimes before the first brick of the
    // frame arrives, sometimes with the frame shown.
    for (int i = 0; i < round % 8; ++i) {
      Frame(main, 0.02f);
      if (attached) Frame(attached, 0.02f);
    }
    EXPECT_GE(main->GetCurrentFrameId(), 0);
    EXPECT_LT(main->GetCurrentFrameId(), main->GetFrameCount());

    // Nothing but the open projects holds the storage of the project.
    std::weak_ptr<ProjectIO::ProjectImplInterface> storage =
        main->GetProjectFile().GetImplementation();
    if (attached) core.SetAttachedProject(nullptr);
    core.CloseProjects();
    ASSERT_EQ(core.GetProject(), nullptr);
    // The estimates an opening starts on the process-wide pool keep a share
    // of the storage (not of the project) until they end.
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_TRUE(storage.expired()) << "the closed project's storage is still held";

    // Process-wide workers (the shared task pool, the GL driver's) start
    // while the first rounds run; from then on nothing may add up.
    if (round == 9) {
      baseline = ThreadsAndFiles();
    } else if (round > 9) {
      // A helper thread that came too late for a parallel loop leaves on its
      // own without being joined; one may still be on its way out here. A
      // thread left running stays, and fails after the wait.
      std::pair<int, int> now = ThreadsAndFiles();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (now != baseline && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = ThreadsAndFiles();
      }
      EXPECT_EQ(now.first, baseline.first) << "threads left running";
      EXPECT_EQ(now.second, baseline.second) << "files left open";
    }
  }
  // The mask file made in the first round still fits the grown project.
  EXPECT_FALSE(log.Contains("damaged")) << log.Text();
  // The project closed fifty times opens and holds every frame it was given.
  ProjectIO::Project project = ProjectIO::OpenProject(path);
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_GE(project.GetFrameCount(), kFrames);
  for (int t = 0; t < kFrames; ++t) {
    EXPECT_TRUE(StoredFrame(project, t) ==
                VelmoraTest::ReadFileBytes(tmp / ("frame" + std::to_string(t) + ".raw")))
        << "frame " << t;
  }
  project.Close();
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

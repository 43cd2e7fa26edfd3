// Looking at a volume without a GPU: a 512^3 8-bit project of textured,
// noisy cells in the desktop window at 1200 x 800 on the machine's OpenGL
// (llvmpipe here), turned a little every frame for 40 frames, as a user
// turns it with the mouse. Frames a second while it turns (the median frame
// of each flight, wall time, the buffer swap included), against the same
// flight with every frame drawn whole (the live view told its frames are
// fast), alternated, five rounds. Target: at least 10 frames a second while
// it moves. The picture once it stands still again must be whole: the very
// picture a frame drawn whole gives of the same view and bricks (bytes
// compared; the bricks a flight streamed in may refine the view beyond the
// picture before it). Needs a display: without one the program runs itself
// again under xvfb-run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "BlobsOverTexture.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kSide = 512;
constexpr int kRounds = 5;
constexpr int kFlightFrames = 40;
constexpr double kTargetFps = 10.0;

const BlobsOverTextureShape kCells{kSide, 23u, 300, 6.0f, 30.0f, 3u, 6.0f,
                                   30.0f, 15.0f, 47.0f, 39.0f, 61.0f, 1.0f};

std::vector<uint8_t> ReadBack(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  SetLoggingFunc(nullptr);
  const std::filesystem::path home = SetUpBenchHome("viewflight");
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  int status = 0;
  {
    ExecutionDriver driver;
    if (!StartBenchWindow(driver, "ViewFlightBench", kWidth, kHeight)) return 1;
    std::printf("load %s\n", BenchLoadAverage().c_str());
    vlApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    const std::filesystem::path folder = home / "cells";
    {
      ProjectIO::Project project = ProjectIO::CreateProject(folder.parent_path().string(),
                                                            folder.filename().string(), false);
      ConversionDriver conversion(false);
      conversion.SetInput(DataProvider(std::make_shared<BlobsOverTexture>(kCells)));
      conversion.SetOutput(project);
      conversion.Start();
      if (project.GetStatus() != ProjectIO::PS_VALID) {
        std::fprintf(stderr, "ViewFlightBench: the conversion failed\n");
        return 1;
      }
    }
    auto* project = new VoxelProject(core, false);
    project->Init();
    if (!project->OpenProjectFile(folder.string().c_str(), false)) {
      std::fprintf(stderr, "ViewFlightBench: the project did not open\n");
      return 1;
    }
    core->SetProject(project);
    OctreeDriver* octree = project->GetOctree();
    auto settle = [&] {
      for (int frame = 0; frame < 600; ++frame) {
        driver.Update();
        if (frame > 3 && octree->GetLoadedCount() > 0 && octree->GetCountOfMissingBlock() == 0)
          break;
      }
    };
    settle();
    ITransformation* placement = project->GetTransformation();
    const glm::mat4 rotation = placement->GetRotation();

    // One flight: the median frame in seconds; `whole` draws every frame whole.
    bool stillAgain = true;
    auto flight = [&](bool whole) {
      if (whole) {
        octree->SetLiveViewClock([] {
          static double now = 0.0;
          return now += 0.001;
        });
      } else {
        octree->SetLiveViewClock(nullptr);
      }
      std::vector<double> frames;
      for (int frame = 1; frame <= kFlightFrames; ++frame) {
        placement->SetRotation(
            glm::rotate(rotation, 0.01f * static_cast<float>(frame), glm::vec3(0.0f, 0.0f, 1.0f)));
        const auto start = std::chrono::steady_clock::now();
        driver.Update();
        glFinish();
        frames.push_back(BenchSecondsSince(start));
      }
      placement->SetRotation(rotation);
      octree->SetLiveViewClock(nullptr);
      settle();
      app->DrawAll();
      const std::vector<uint8_t> still = ReadBack(kWidth, kHeight);
      octree->SetLiveViewClock([] {
        static double now = 0.0;
        return now += 0.001;
      });
      app->DrawAll();
      if (ReadBack(kWidth, kHeight) != still) stillAgain = false;
      octree->SetLiveViewClock(nullptr);
      // The first frames find the scale; the flight's median is what a user
      // sees while turning.
      return Median(frames);
    };
    std::vector<double> moving, wholeFrames;
    for (int round = 0; round < kRounds; ++round) {
      moving.push_back(1.0 / flight(false));
      wholeFrames.push_back(1.0 / flight(true));
    }
    auto range = [](const std::vector<double>& v) {
      return std::make_pair(*std::min_element(v.begin(), v.end()),
                            *std::max_element(v.begin(), v.end()));
    };
    const auto [mLo, mHi] = range(moving);
    const auto [wLo, wHi] = range(wholeFrames);
    std::printf("turning a %d^3 volume at %d x %d: %.1f fps (%.1f ... %.1f), every frame whole "
                "%.1f fps (%.1f ... %.1f), %.2fx; target >= %.0f fps: %s\n",
                kSide, kWidth, kHeight, Median(moving), mLo, mHi, Median(wholeFrames), wLo, wHi,
                Median(moving) / Median(wholeFrames), kTargetFps,
                Median(moving) >= kTargetFps ? "met" : "NOT met");
    std::printf("the still picture after each flight is the whole picture: %s\n",
                stillAgain ? "yes" : "NO");
    if (!stillAgain) status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}

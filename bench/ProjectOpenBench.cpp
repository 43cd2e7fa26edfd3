// Opening a converted 1 GiB project (1024^3 8-bit voxels of smooth cell-like
// blobs with texture and noise) into a volume project in the scene, to the
// first drawn frame at 1280 x 720 with the desktop back end, against
// ProjectIO::OpenProject alone on the same project in the same run, the two
// alternated. Target: the scene-side work (construction, Init, the rest of
// the opening and the first frame) adds at most 30 ms, as the median of the
// pairs' differences.
//
// The project is converted once by the engine's own conversion and kept in
// the folder given as the first argument (default ./bench-data). Each
// figure is the median of 7 pairs of openings; the background estimates an
// opening starts are waited for between openings. Needs a display: without one the
// program runs itself again under xvfb-run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BlobsOverTexture.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRuns = 7;

// Cells: bright blobs of different sizes over a slowly varying background,
// with voxel noise.
const BlobsOverTextureShape kBlobs{kSide, 17u, 400, 8.0f, 40.0f, 1u, 6.0f,
                                   30.0f, 15.0f, 53.0f, 41.0f, 67.0f, 0.5f};

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

bool EnsureProject(const std::filesystem::path& folder) {
  {
    ProjectIO::Project existing = ProjectIO::OpenProject(folder.string());
    const bool valid = existing.GetStatus() == ProjectIO::PS_VALID;
    existing.Close();
    if (valid) return true;
  }
  std::printf("converting a generated 1 GiB stack into %s ...\n", folder.string().c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  ProjectIO::Project project =
      ProjectIO::CreateProject(folder.parent_path().string(), folder.filename().string(), false);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(std::make_shared<BlobsOverTexture>(kBlobs)));
  driver.SetOutput(project);
  driver.Start();
  const bool valid = project.GetStatus() == ProjectIO::PS_VALID;
  project.Close();
  TaskManager::GetInstance()->WaitForAll();
  std::printf("conversion: %.1f s, %s\n", Milliseconds(start) / 1000.0, valid ? "ok" : "FAILED");
  return valid;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0],
             argc > 1 ? argv[1] : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "ProjectOpenBench: no display\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  const std::filesystem::path data = std::filesystem::absolute(argc > 1 ? argv[1] : "bench-data");
  std::filesystem::create_directories(data);
  const std::filesystem::path folder = data / "open1g";
  if (!EnsureProject(folder)) {
    std::fprintf(stderr, "ProjectOpenBench: the conversion failed\n");
    return 1;
  }
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "ProjectOpenBench: the engine did not start with a window\n");
    return 1;
  }
  glfwSetWindowSize(driver.GetWindow(), 1280, 720);
  driver.BringForeground();
  driver.Update();
  Core* core = driver.GetApp()->GetCore();

  // One opening of the project by storage alone, in milliseconds (negative
  // when it does not open).
  auto openAlone = [&]() {
    const auto start = std::chrono::steady_clock::now();
    ProjectIO::Project alone = ProjectIO::OpenProject(folder.string());
    const double ms = Milliseconds(start);
    const bool valid = alone.GetStatus() == ProjectIO::PS_VALID;
    alone.Close();
    TaskManager::GetInstance()->WaitForAll();
    return valid ? ms : -1.0;
  };
  // One opening into the scene: to the opened project and to its first
  // drawn frame (negative when it does not open).
  auto openInScene = [&](double& toOpened) {
    const auto start = std::chrono::steady_clock::now();
    auto* project = new VoxelProject(core, false);
    project->Init();
    if (!project->OpenProjectFile(folder.string().c_str(), false)) {
      delete project;
      return -1.0;
    }
    core->SetProject(project);
    toOpened = Milliseconds(start);
    driver.Update();
    glFinish();
    const double ms = Milliseconds(start);
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    return ms;
  };

  // A round of each first, not counted: the project's files and the
  // scene's programs are warm for every counted pair alike. Then pairs,
  // the order turning from one pair to the next so that neither side is
  // always the one measured after the other; each figure is the median of
  // the pairs' differences, not a difference of medians taken apart.
  double unused = 0.0;
  if (openAlone() < 0.0 || openInScene(unused) < 0.0) {
    std::fprintf(stderr, "ProjectOpenBench: %s does not open\n", folder.string().c_str());
    return 1;
  }
  std::vector<double> storageOnly, scene, opened, emptyFrame, addedOpened, addedFrame;
  for (int run = 0; run < kRuns; ++run) {
    // A frame without a project, for reference.
    auto start = std::chrono::steady_clock::now();
    driver.Update();
    glFinish();
    emptyFrame.push_back(Milliseconds(start));

    double alone = 0.0, whole = 0.0, toOpened = 0.0;
    if (run % 2 == 0) {
      alone = openAlone();
      whole = openInScene(toOpened);
    } else {
      whole = openInScene(toOpened);
      alone = openAlone();
    }
    if (alone < 0.0 || whole < 0.0) {
      std::fprintf(stderr, "ProjectOpenBench: %s does not open\n", folder.string().c_str());
      return 1;
    }
    storageOnly.push_back(alone);
    scene.push_back(whole);
    opened.push_back(toOpened);
    addedOpened.push_back(toOpened - alone);
    addedFrame.push_back(whole - alone);
  }
  const double a = Median(storageOnly), b = Median(scene), o = Median(opened),
               f = Median(emptyFrame);
  const double added = Median(addedFrame);
  const auto [low, high] = std::minmax_element(addedFrame.begin(), addedFrame.end());
  std::printf("load %s\n", BenchLoadAverage().c_str());
  std::printf("ProjectIO::OpenProject alone:              %8.2f ms (median of %d, alternated)\n", a,
              kRuns);
  std::printf("VoxelProject constructed, Init, opened:    %8.2f ms\n", o);
  std::printf("  ... to the first drawn frame:            %8.2f ms\n", b);
  std::printf("an empty frame (no project) for reference: %8.2f ms\n", f);
  std::printf(
      "scene-side work added to the opening (median of %d pairs): %.2f ms; with the first frame: "
      "%.2f ms (pairs %.2f ... %.2f)\n",
      kRuns, Median(addedOpened), added, *low, *high);
  // The scene's road includes the storage's opening, so a pair can come out
  // below zero only by noise; a median there says the noise is larger than
  // the work, and nothing about the target.
  if (added < 0.0) {
    std::printf("target at most 30 ms: not measured (the median pair is below zero: the machine's "
                "noise exceeds the work)\n");
  } else {
    std::printf("target at most 30 ms: %s\n", added <= 30.0 ? "met" : "NOT met");
  }
  return 0;
}

// GPU statistics of the octree driver, on llvmpipe, in two figures.
//
// 1. Histogram request: a 256^3 8-bit project (eight 128^3 bricks of
//    microscopy-like texture and noise) drawn at its finest level; the time
//    from the request to the published histogram (the Draw that serves it,
//    and that Draw's extra time over a Draw without a request) against
//    numpy.histogram of the same 16.7 million voxels (bins 256, range 0 ...
//    256) in the same run. Targets: at most 200 ms and at most 4 x numpy.
// 2. Mask-volume pass over 100 bricks of 32^3 (65536 counters each, read
//    back and summed), against numpy.bincount of the same 100 x 32^3
//    labels. Reported; no target.
//
// Runs itself under xvfb-run when there is no display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"
#include "OctreeBenchVolume.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Volume {
  ProjectIO::Project project;
  std::string finestBytes;  // the finest-level voxels, brick after brick
};

// A K = 8 project of `height`; only the root and `leaves` are written when
// given. The finest bricks' bytes are kept for the peer.
Volume MakeProject(const std::filesystem::path& root, const std::string& name, int height,
                   int block, const std::set<int>* leaves) {
  Volume volume;
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = height;
  geometry.blockSize = glm::ivec3(block);
  volume.project = ProjectIO::CreateProject(root.string(), name, false);
  volume.project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  std::mt19937 random(5);
  const int nodes = static_cast<int>(ProjectIO::NodeCount(8, height));
  for (int node = 0; node < nodes; ++node) {
    const int level = LevelOf(node);
    if (leaves != nullptr && node != 0 && leaves->count(node) == 0) continue;
    const int stride = 1 << (height - level);
    const glm::ivec3 origin = GridOf(node) * block;
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(block));
    uint8_t* data = brick.GetData();
    for (int z = 0; z < block; ++z)
      for (int y = 0; y < block; ++y)
        for (int x = 0; x < block; ++x)
          *data++ = Intensity((origin + glm::ivec3(x, y, z)) * stride, random);
    if (level == height) {
      volume.finestBytes.append(reinterpret_cast<const char*>(brick.GetData()),
                                static_cast<size_t>(brick.GetDataSize()));
    }
    volume.project.AddBlock(0, node, brick, MemoryReservation());
  }
  volume.project.FinalizeConversion();
  return volume;
}

struct Scene {
  RenderSchemes schemes;
  DenseVoxelRenderer renderer;
  UnitCubePlacement placement;
  SB::Camera camera;
  std::shared_ptr<OctreeDriver> driver;
};

void Settle(Scene& scene, ProjectIO::Project& project, size_t bricks) {
  for (int i = 0; i < 60 && scene.driver->GetDrawList().size() != bricks; ++i) {
    scene.driver->Update();
    project.GetImplementation()->Wait();
    scene.driver->Draw(0, false, &scene.camera);
  }
}

void StartScene(Scene& scene, ProjectIO::Project& project, int level) {
  scene.schemes.ActivateRender(0, true);
  scene.renderer.Init(100, 100);
  scene.driver = OctreeDriver::Create();
  scene.driver->Init(project, &scene.placement, &scene.schemes, &scene.renderer, nullptr, false);
  scene.driver->SetResolutionMode(1);
  scene.driver->UpdateFixedLevel(level, true);
  scene.camera.SetUp(glm::vec3(0, 0, 1));
  scene.camera.SetPosition({0.6f, -3.2f, 0.9f});
  scene.camera.SetTarget(glm::vec3(0.0f));
  scene.camera.SetFieldOfView(40.0f, 1.0f);
  scene.camera.SetClipPlanes(0.1f, 100.0f);
  scene.camera.Update();
  scene.camera.SetPixelsPerRadian(512.0f / glm::radians(40.0f));
  scene.driver->SetUseFakeHeadPosition(true);
  scene.driver->SetFakeHeadPosition({0.6f, -3.2f, 0.9f});
}

double RunPeer(const std::filesystem::path& root, const std::string& what,
               const std::string& bytes) {
  const std::filesystem::path raw = root / (what + ".raw");
  std::ofstream(raw, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::filesystem::path script = root / (what + ".py");
  std::ofstream(script) << "import sys, time, numpy as np\n"
                           "data = np.fromfile(sys.argv[1], dtype=np.uint8)\n"
                           "times = []\n"
                           "for _ in range(7):\n"
                           "    t = time.perf_counter()\n"
                           "    if sys.argv[2] == 'histogram':\n"
                           "        np.histogram(data, bins=256, range=(0, 256))\n"
                           "    else:\n"
                           "        np.bincount(data, minlength=65536)\n"
                           "    times.append((time.perf_counter() - t) * 1e3)\n"
                           "print(sorted(times)[len(times) // 2])\n";
  const std::string command =
      "/usr/bin/python3 " + script.string() + " " + raw.string() + " " + what;
  FILE* pipe = popen(command.c_str(), "r");
  double ms = -1.0;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1.0;
    pclose(pipe);
  }
  return ms;
}

void HistogramFigure(const std::filesystem::path& root) {
  Volume volume = MakeProject(root, "hist", 1, 128, nullptr);
  Scene scene;
  StartScene(scene, volume.project, 1);
  Settle(scene, volume.project, 8);
  if (scene.driver->GetDrawList().size() != 8) {
    std::printf("histogram: the finest level did not settle\n");
    return;
  }
  std::vector<double> plain, served;
  for (int i = 0; i < 7; ++i) {
    auto t0 = Clock::now();
    scene.driver->Draw(0, false, &scene.camera);
    glFinish();
    auto t1 = Clock::now();
    scene.driver->SetCreateHistogram(true, 0);
    scene.driver->Draw(0, false, &scene.camera);
    auto t2 = Clock::now();
    if (!scene.driver->GetIsHistogramReady()) std::printf("histogram: not published\n");
    plain.push_back(Milliseconds(t0, t1));
    served.push_back(Milliseconds(t1, t2));
  }
  const double peer = RunPeer(root, "histogram", volume.finestBytes);
  const double toResult = Median(served);
  const double extra = toResult - Median(plain);
  std::printf(
      "histogram request, 256^3 8-bit at the finest level: %.1f ms to result (Draw serving it; "
      "%.1f ms over a plain Draw of %.1f ms)\n",
      toResult, extra, Median(plain));
  std::printf("numpy.histogram of the same voxels: %.1f ms\n", peer);
  std::printf("target <= 200 ms: %s; target <= 4 x numpy (%.1f ms): %s\n",
              toResult <= 200.0 ? "met" : "NOT met", 4.0 * peer,
              toResult <= 4.0 * peer ? "met" : "NOT met");
}

void MaskVolumeFigure(const std::filesystem::path& root) {
  std::set<int> leaves;
  // 100 leaves of level 3 (5 x 5 x 4 cells).
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      for (int z = 0; z < 4; ++z) {
        int n = 0;
        for (int l = 2; l >= 0; --l)
          n = n * 8 + (((x >> l) & 1) | (((y >> l) & 1) << 1) | (((z >> l) & 1) << 2)) + 1;
        leaves.insert(n);
      }
  Volume volume = MakeProject(root, "count", 3, 32, &leaves);
  Scene scene;
  StartScene(scene, volume.project, 3);
  Settle(scene, volume.project, 100);
  if (scene.driver->GetDrawList().size() != 100) {
    std::printf("mask volume: the 100 bricks did not settle (%zu)\n",
                scene.driver->GetDrawList().size());
    return;
  }
  std::vector<double> plain, served;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    scene.driver->Draw(0, false, &scene.camera);
    glFinish();
    auto t1 = Clock::now();
    scene.driver->SetCountVolume(true);
    scene.driver->Draw(0, false, &scene.camera);
    auto t2 = Clock::now();
    plain.push_back(Milliseconds(t0, t1));
    served.push_back(Milliseconds(t1, t2));
  }
  const double peer = RunPeer(root, "bincount", volume.finestBytes);
  std::printf(
      "mask-volume pass over 100 bricks of 32^3: %.1f ms (Draw serving it; %.1f ms over a plain "
      "Draw)\n",
      Median(served), Median(served) - Median(plain));
  std::printf("numpy.bincount of the same 100 x 32^3 voxels (65536 bins): %.1f ms\n", peer);
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "StatisticsBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("velmora-statistics-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 8000000);
  ConfigManager::SetBoolVariable("demoMode", true);
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  HistogramFigure(root);
  if (argc < 2 || std::string(argv[1]) != "--histogram-only") MaskVolumeFigure(root);
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return 0;
}

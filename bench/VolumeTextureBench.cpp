// Brick uploads and driver initialisation on llvmpipe:
// - 128^3 uint16 bricks (smooth structure plus sensor noise, like a
//   microscopy stack) into 3-D textures through VolumeTexture::Upload, in
//   MB/s, against memcpy of the same bytes in the same run;
// - OctreeDriver::Init of a K = 8, h = 6 pyramid (299,593 nodes), CPU time;
//   target under 20 ms.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

constexpr int kEdge = 128;
constexpr int kBricks = 12;

// The seed feeds both the noise generator and the phase of the sine, so the same seed gives the
// same voxels in every run and the twelve bricks differ from one another.
Raster MakeBrick(uint32_t seed) {
  Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kEdge));
  // The index below assumes rows and planes packed without padding: 128 voxels of 2 bytes make
  // rows of 256 bytes.
  auto* voxels = reinterpret_cast<uint16_t*>(raster.GetData());
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 120.0f);
  for (int z = 0; z < kEdge; ++z)
    for (int y = 0; y < kEdge; ++y)
      for (int x = 0; x < kEdge; ++x) {
        // The product of sine and cosine lies in -1..1, so cell lies in 0..1 and v in 800..3800
        // before noise. The clamp matters because converting a float outside the uint16 range is
        // undefined.
        const float cell = 0.5f + 0.5f * std::sin(0.2f * x + seed) * std::cos(0.15f * y - 0.1f * z);
        const float v = 800.0f + 3000.0f * cell + noise(random);
        voxels[(static_cast<size_t>(z) * kEdge + y) * kEdge + x] =
            static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
      }
  return raster;
}

// Sums user and system time over all threads of the process, so work handed to other threads
// counts while time spent blocked does not.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec * 1e-6;
}

// Takes a copy, so the caller's series keeps its order. The list must not be empty; five values
// give index 2 and seven give index 3, the true middle.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int, char** argv) {
  if (!glfwInit()) {
    // The variable marks the second start: if glfwInit fails under xvfb-run too, the program
    // reports the error instead of starting itself forever.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      // On success execlp replaces this process and never returns, so the message below is reached
      // only when xvfb-run could not be started or the rerun failed as well.
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "VolumeTextureBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "VolumeTextureBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // ---- Uploads against memcpy ----
  std::vector<Raster> bricks;
  for (int i = 0; i < kBricks; ++i) bricks.push_back(MakeBrick(static_cast<uint32_t>(i + 1)));
  // Decimal megabytes: 128^3 voxels of 2 bytes are 4,194,304 bytes, about 4.19 MB a brick and 50.3
  // MB a round.
  const double megabytes = bricks[0].GetDataSize() / 1e6;
  std::vector<VolumeTexture> textures(kBricks);
  for (VolumeTexture& t : textures) t.Init();
  std::vector<double> upload, copy;
  std::vector<uint8_t> target(bricks[0].GetDataSize());
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBricks; ++i) textures[static_cast<size_t>(i)].Upload(bricks[static_cast<size_t>(i)]);
    // GL may queue the uploads, so the clock stops only after glFinish has waited for them.
    glFinish();
    upload.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBricks; ++i)
      std::memcpy(target.data(), bricks[static_cast<size_t>(i)].GetData(), target.size());
    copy.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Releasing happens outside both timed spans, and the glFinish after it keeps leftover work
    // out of the next round's upload time.
    for (VolumeTexture& t : textures) t.Release();
    glFinish();
  }
  const double uploadRate = kBricks * megabytes / Median(upload);
  const double copyRate = kBricks * megabytes / Median(copy);
  std::printf("upload of %d 128^3 uint16 bricks: %.0f MB/s; memcpy of the same bytes: %.0f MB/s "
              "(upload at %.1f %% of memcpy)\n",
              kBricks, uploadRate, copyRate, 100.0 * uploadRate / copyRate);

  // ---- Init of a deep pyramid ----
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora-driver-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "data");
  // Must come before ConfigManager::Init, so that lookups of the data home from there on find the
  // temporary folder.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "deep", false);
  ProjectIO::ProjectGeometry geometry;
  // Eight children per node over levels 0 to 6 give 1 + 8 + ... + 8^6 = 299,593 nodes; the finest
  // level has 2^6 = 64 bricks along each axis.
  geometry.treeK = 8;
  geometry.height = 6;
  geometry.blockSize = glm::ivec3(64);
  if (!project.Init(geometry, 1, ProjectIO::UINT16, ProjectIO::SingleChannel)) {
    std::fprintf(stderr, "VolumeTextureBench: the project could not be made\n");
    return 1;
  }
  auto driver = OctreeDriver::Create();
  std::vector<double> cpu;
  for (int round = 0; round < 7; ++round) {
    const double before = CpuSeconds();
    // The same driver is initialised each round, so rounds after the first start from one that
    // already holds a tree.
    driver->Init(project, nullptr, nullptr, nullptr, nullptr, false);
    cpu.push_back(CpuSeconds() - before);
  }
  std::printf("Init of K = 8, h = 6 (%d nodes): %.2f ms CPU (median of 7; target < 20 ms)\n",
              driver->GetNodeCount(), Median(cpu) * 1e3);
  // The driver goes before the project it was initialised from, and the project is closed before
  // its folder is deleted.
  driver.reset();
  project.Close();
  std::filesystem::remove_all(dir);
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

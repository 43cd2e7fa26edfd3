// Switching frames of a time series: the time from VoxelProject::LoadFrame(k)
// to the frame's coarsest level being drawable (its root brick holds a
// texture of frame k, adaptive drawing) and to its full resolution (every
// brick of the finest level holds one, the finest level drawn), with the application's update and draw running as fast
// as they can, against reading the same bricks of the same frame through
// ProjectIO::Project directly (GetBlockSynchronous, one thread) in the same
// run. Target: within 1.2 times the direct read, for both figures.
//
// The project is a 4-frame 256^3 uint16 time series of cells drifting over a
// textured background with noise (every frame differs), converted once by
// the engine's own conversion into a temporary folder. Both sides start
// each run from a freshly opened project (empty block cache; the file in the
// page cache for both); the volume project has frame 0 fully shown before
// the switch. Each figure is the median of 9 switches over frames 1, 2, 3.
// Beside the coarsest figure it prints when that brick reached the
// project's cache (read and decoded, watched from a second thread), which
// tells the load apart from the frame loop's wait for its next update.
// The shipped scheme file is read first, as the application does: without
// it the volume's renders have no program and no brick is ray-marched, so
// the drawing would be the volume pass's depth conversion and composite
// alone.
// Runs itself under xvfb-run when there is no display.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSide = 256;
constexpr int kFrames = 4;
constexpr int kRuns = 9;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Cells of different sizes and brightness that drift from frame to frame
// over a slowly varying background, with voxel noise; computed per plane.
class DriftingCellsReader : public IReader {
 public:
  DriftingCellsReader() {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 120; ++i) {
      m_cells.push_back({unit(random) * kSide, unit(random) * kSide, unit(random) * kSide,
                         4.0f + 14.0f * unit(random), 4000.0f + 20000.0f * unit(random),
                         glm::vec3(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f) *
                             12.0f});
    }
  }
  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override {
    if (offset != glm::ivec3(0, 0, offset.z) || size != glm::ivec3(kSide, kSide, 1) ||
        frame < 0 || frame >= kFrames)
      return Raster();
    Raster plane = Raster::ConstructEmpty(Raster::R16, size);
    const float z = static_cast<float>(offset.z);
    const float t = static_cast<float>(frame);
    std::vector<float> row(kSide);
    std::mt19937 random(static_cast<unsigned>(frame * kSide + offset.z) * 7919u + 1u);
    std::normal_distribution<float> noise(0.0f, 180.0f);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x)
        row[x] = 1500.0f + 600.0f * std::sin(x / 23.0f + t) * std::cos(y / 17.0f + z / 29.0f);
      for (const Cell& c : m_cells) {
        const glm::vec3 at = glm::vec3(c.x, c.y, c.z) + c.drift * t;
        const float dz = z - at.z, dy = y - at.y;
        const float r2 = c.r * c.r;
        const float d2zy = dz * dz + dy * dy;
        if (d2zy > 4.0f * r2) continue;
        const int x0 = std::max(0, static_cast<int>(at.x - 2.0f * c.r));
        const int x1 = std::min(kSide - 1, static_cast<int>(at.x + 2.0f * c.r));
        for (int x = x0; x <= x1; ++x) {
          const float dx = x - at.x;
          row[x] += c.brightness * std::exp(-2.0f * (dx * dx + d2zy) / r2);
        }
      }
      auto* out = reinterpret_cast<uint16_t*>(plane.GetScanLinePtr(y, 0));
      for (int x = 0; x < kSide; ++x)
        out[x] = static_cast<uint16_t>(std::clamp(row[x] + noise(random), 0.0f, 65535.0f));
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return glm::ivec3(kSide); }
  int GetFrameCount() const override { return kFrames; }
  glm::vec3 GetVoxelDimensions() override { return glm::vec3(0.4f, 0.4f, 0.4f); }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  struct Cell {
    float x, y, z, r, brightness;
    glm::vec3 drift;
  };
  std::vector<Cell> m_cells;
};

bool Convert(const std::filesystem::path& root) {
  const auto start = Clock::now();
  ProjectIO::Project project = ProjectIO::CreateProject(root.string(), "series", false);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(std::make_shared<DriftingCellsReader>()));
  driver.SetOutput(project);
  driver.Start();
  const bool valid = project.GetStatus() == ProjectIO::PS_VALID && project.GetFrameCount() == kFrames;
  project.Close();
  TaskManager::GetInstance()->WaitForAll();
  std::printf("conversion of %d frames of %d^3 uint16: %.1f s, %s\n", kFrames, kSide,
              Milliseconds(start) / 1000.0, valid ? "ok" : "FAILED");
  return valid;
}

// The volume drawn from a camera that sees all of it.
void Draw(VoxelProject* volume) {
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

// One frame of the application for the project: its update, then the
// drawing.
void Frame(VoxelProject* volume) {
  volume->Update(0.016f);
  Draw(volume);
}

struct Figures {
  double coarse = 0.0;
  double full = 0.0;
  // Of those, the time the application spent drawing before the frame was
  // drawable (reads run meanwhile; the direct read has no such part).
  double coarseDrawing = 0.0;
  double fullDrawing = 0.0;
  // When the coarsest brick of the new frame reached the project's cache
  // (read and decoded, not yet drawable), from LoadFrame(k).
  double coarseInCache = 0.0;
};

// The root of frame `coarse` and the finest level of frame `full`, read and
// decoded in one thread from a freshly opened project.
Figures DirectRead(const std::string& path, int coarse, int full, int first, int last) {
  ProjectIO::Project project = ProjectIO::OpenProject(path);
  Figures figures;
  auto read = [&](int frame, int node) {
    Raster r = project.GetBlockSynchronous(
        frame, node, project.GetReserver().MakeAReservation(static_cast<size_t>(16 << 20)), false);
    if (!r.Valid()) std::printf("direct read: brick %d of frame %d not read\n", node, frame);
  };
  auto start = Clock::now();
  read(coarse, 0);
  figures.coarse = Milliseconds(start);
  start = Clock::now();
  for (int node = first; node < last; ++node) read(full, node);
  figures.full = Milliseconds(start);
  project.Close();
  return figures;
}

// Updates and draws until `done` holds after an update (what it asks for
// can then be drawn); false after 60 s. `drawing` adds up the time spent in
// drawing meanwhile.
bool FramesUntil(VoxelProject* volume, const std::function<bool()>& done,
                 double* drawing = nullptr) {
  const auto start = Clock::now();
  while (true) {
    volume->Update(0.016f);
    if (done()) return true;
    if (Milliseconds(start) > 60000.0) return false;
    const auto drawStart = Clock::now();
    Draw(volume);
    if (drawing) *drawing += Milliseconds(drawStart);
  }
}

// A freshly opened volume project. Adaptive drawing (the root asked for
// directly): frame 0 shown, then switched to `coarse` until its root holds a
// texture. Then every brick of the finest level drawn: frame `coarse` shown
// in full, then switched to `full` until each of its finest bricks holds one.
bool ThroughTheProject(Core& core, const std::string& path, int coarse, int full, int first,
                       int last, Figures& figures) {
  auto* volume = new VoxelProject(&core, false);
  core.SetProject(volume);
  volume->Init();
  bool done = volume->OpenProjectFile(path.c_str(), false);
  OctreeDriver* driver = volume->GetOctree();
  auto finestLoaded = [&] {
    for (int node = first; node < last; ++node)
      if (!driver->IsLoadedForFrame(node)) return false;
    return true;
  };
  if (done) {
    const glm::vec3 centre(volume->GetTransformation()->GetTransform()[3]);
    core.GetVRWorldTransform()->SetAnchor(centre + glm::vec3(0.0f, -2.5f, 0.0f));
    done = FramesUntil(volume, [&] { return driver->IsLoadedForFrame(0); });
  }
  if (done) {
    // A thread watches the project's cache for the brick, so that the figure
    // can be split into the load itself and the frame loop's wait for its
    // next update; the figure itself is still taken at that update.
    ProjectIO::Project file = volume->GetProjectFile();
    std::atomic<bool> watching{true};
    std::atomic<double> inCache{-1.0};
    const auto start = Clock::now();
    std::thread watcher([&] {
      while (watching.load()) {
        if (file.GetBlock(coarse, 0, false).Valid()) {
          inCache.store(Milliseconds(start));
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    volume->LoadFrame(coarse);
    done = FramesUntil(volume, [&] { return driver->IsLoadedForFrame(0); },
                       &figures.coarseDrawing);
    figures.coarse = Milliseconds(start);
    watching.store(false);
    watcher.join();
    figures.coarseInCache = inCache.load() < 0.0 ? figures.coarse : inCache.load();
  }
  if (done) {
    driver->SetResolutionMode(1);
    driver->UpdateFixedLevel(volume->GetProjectFile().GetPyramidHeight(), true);
    done = FramesUntil(volume, finestLoaded);
  }
  if (done) {
    const auto start = Clock::now();
    volume->LoadFrame(full);
    done = FramesUntil(volume, finestLoaded, &figures.fullDrawing);
    figures.full = Milliseconds(start);
    done = done && volume->GetCurrentFrameId() == full;
  }
  if (!done) {
    std::fprintf(stderr, "PlaybackBench: a frame never arrived (%lld bricks hold textures)\n",
                 static_cast<long long>(driver ? driver->GetLoadedCount() : 0));
  }
  core.CloseProjects();
  TaskManager::GetInstance()->WaitForAll();
  return done;
}

// GL upload alone: the finest bricks of frame 1, decoded beforehand, into
// 3-D textures (milliseconds for all of them).
double UploadAlone(const std::string& path, int first, int last) {
  ProjectIO::Project project = ProjectIO::OpenProject(path);
  std::vector<Raster> bricks;
  for (int node = first; node < last; ++node) {
    bricks.push_back(project.GetBlockSynchronous(
        1, node, project.GetReserver().MakeAReservation(static_cast<size_t>(16 << 20)), false));
  }
  std::vector<VolumeTexture> textures(bricks.size());
  glFinish();
  const auto start = Clock::now();
  for (size_t i = 0; i < bricks.size(); ++i) {
    textures[i].Init();
    textures[i].Upload(bricks[i]);
  }
  glFinish();
  const double milliseconds = Milliseconds(start);
  for (VolumeTexture& texture : textures) texture.Release();
  project.Close();
  return milliseconds;
}

// One frame of the application with the project's frame fully shown and
// nothing to load (milliseconds, median of 15).
double SteadyFrame(Core& core, const std::string& path) {
  auto* volume = new VoxelProject(&core, false);
  core.SetProject(volume);
  volume->Init();
  std::vector<double> times;
  if (volume->OpenProjectFile(path.c_str(), false) &&
      FramesUntil(volume, [&] { return volume->GetOctree()->IsLoadedForFrame(0); })) {
    for (int i = 0; i < 15; ++i) {
      const auto start = Clock::now();
      Frame(volume);
      glFinish();
      times.push_back(Milliseconds(start));
    }
  }
  core.CloseProjects();
  return times.empty() ? -1.0 : Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "PlaybackBench: no display for an OpenGL context\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "PlaybackBench: no OpenGL context\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("velmora-playback-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  // The built-in palettes are made by the build, as the application finds
  // them.
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 8000000);
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");

  int status = 0;
  if (!Convert(root)) {
    status = 1;
  } else {
    const std::string path = (root / "series" / "series.vlg").string();
    int height = 0, treeK = 8;
    {
      ProjectIO::Project project = ProjectIO::OpenProject(path);
      height = project.GetPyramidHeight();
      treeK = project.GetTreeK();
      const glm::ivec3 block = project.GetBlockSize();
      std::printf("pyramid: K = %d, height %d, bricks of %d x %d x %d\n", treeK, height, block.x,
                  block.y, block.z);
      project.Close();
    }
    const int first = height == 0 ? 0 : static_cast<int>(OctreeDriver::NodeCount(treeK, height - 1));
    const int last = static_cast<int>(OctreeDriver::NodeCount(treeK, height));
    std::printf("finest level: %d bricks per frame\n", last - first);

    Core core(glm::ivec2(72, 72));
    std::vector<double> directCoarse, directFull, projectCoarse, projectFull;
    std::vector<double> coarseDrawing, fullDrawing, coarseInCache;
    for (int run = 0; run < kRuns && status == 0; ++run) {
      const int coarse = 1 + run % (kFrames - 1);
      const int full = 1 + (run + 1) % (kFrames - 1);
      // Alternating which side goes first, so neither always finds the
      // other's pages freshly touched.
      Figures direct, shown;
      bool ok = true;
      if (run % 2 == 0) {
        direct = DirectRead(path, coarse, full, first, last);
        ok = ThroughTheProject(core, path, coarse, full, first, last, shown);
      } else {
        ok = ThroughTheProject(core, path, coarse, full, first, last, shown);
        direct = DirectRead(path, coarse, full, first, last);
      }
      if (!ok) {
        status = 1;
        break;
      }
      directCoarse.push_back(direct.coarse);
      directFull.push_back(direct.full);
      projectCoarse.push_back(shown.coarse);
      projectFull.push_back(shown.full);
      coarseDrawing.push_back(shown.coarseDrawing);
      coarseInCache.push_back(shown.coarseInCache);
      fullDrawing.push_back(shown.fullDrawing);
    }
    if (status == 0) {
      const double dc = Median(directCoarse), df = Median(directFull);
      const double pc = Median(projectCoarse), pf = Median(projectFull);
      std::printf("LoadFrame(k) to the coarsest level drawable: %8.2f ms (median of %d)\n", pc,
                  kRuns);
      std::printf("  of which drawing, before it was drawable:  %8.2f ms\n", Median(coarseDrawing));
      std::printf("  direct read of the same brick:             %8.2f ms\n", dc);
      std::printf("  the brick in the project's cache after:    %8.2f ms (%.2f x the direct read)\n",
                  Median(coarseInCache), Median(coarseInCache) / dc);
      std::printf("LoadFrame(k) to full resolution drawable:    %8.2f ms\n", pf);
      std::printf("  of which drawing, before it was drawable:  %8.2f ms\n", Median(fullDrawing));
      std::printf("  direct read of the same bricks:            %8.2f ms\n", df);
      std::printf("for reference: GL upload alone of the %d finest bricks: %.2f ms; one frame "
                  "with nothing to load: %.2f ms\n",
                  last - first, UploadAlone(path, first, last), SteadyFrame(core, path));
      std::printf("coarsest: %.2f x the direct read (target at most 1.2): %s\n", pc / dc,
                  pc <= 1.2 * dc ? "met" : "NOT met");
      std::printf("full resolution: %.2f x the direct read (target at most 1.2): %s\n", pf / df,
                  pf <= 1.2 * df ? "met" : "NOT met");
    }
  }
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code code;
  std::filesystem::remove_all(root, code);
  return status;
}

// The first picture of `velmora render`: a 512^3 8-bit project (cells of
// different sizes over a slowly varying textured background, with voxel
// noise, converted by the engine's own conversion) drawn at 512 x 512, wall
// time of the whole command from its start to its exit, against reading
// every brick of the same project directly through storage (as many threads
// as the process may use) in the same run. The two alternate, five rounds
// each after one of each not counted (the page cache holds the project for
// both alike). Target: the command at most 2 s at low load; the load is
// printed beside the figures. `velmora --version` is timed beside them too:
// what every command pays before it starts.
//
// The project is made once in the folder given as the first argument
// (default ./bench-data). Needs a display: without one the program runs
// itself again under xvfb-run, and the command draws on the same display.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BlobsOverTexture.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBUsableCores.h"
#include "TaskManager/TaskManager.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 512;
constexpr int kRounds = 5;

// Bright cells over a textured background with voxel noise.
const BlobsOverTextureShape kBlobs{kSide, 23u, 160, 5.0f, 25.0f, 3u, 7.0f,
                                   28.0f, 14.0f, 37.0f, 29.0f, 43.0f, 1.0f};

bool EnsureProject(const fs::path& folder) {
  {
    ProjectIO::Project existing = ProjectIO::OpenProject(folder.string());
    const bool valid = existing.GetStatus() == ProjectIO::PS_VALID;
    existing.Close();
    if (valid) return true;
  }
  std::error_code code;
  fs::remove_all(folder, code);
  std::printf("converting a generated 512^3 stack into %s ...\n", folder.string().c_str());
  std::fflush(stdout);
  ProjectIO::Project project =
      ProjectIO::CreateProject(folder.parent_path().string(), folder.filename().string(), false);
  ConversionDriver driver(false);
  driver.SetInput(DataProvider(std::make_shared<BlobsOverTexture>(kBlobs)));
  driver.SetOutput(project);
  driver.Start();
  const bool valid = project.GetStatus() == ProjectIO::PS_VALID;
  project.Close();
  TaskManager::GetInstance()->WaitForAll();
  return valid;
}

// Wall seconds of a shell command; negative when it does not exit with 0.
double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = BenchSecondsSince(start);
  return status == 0 ? seconds : -1.0;
}

// Every stored brick of the project read and decoded through storage, on as
// many threads as the process may use; answers the seconds (negative when
// a brick does not read) and sets the count.
double ReadEveryBrick(const fs::path& folder, int& bricks) {
  const auto start = std::chrono::steady_clock::now();
  ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
  if (project.GetStatus() != ProjectIO::PS_VALID) return -1.0;
  const int nodes = static_cast<int>(
      ProjectIO::NodeCount(project.GetTreeK(), project.GetPyramidHeight()));
  std::vector<int> stored;
  for (int node = 0; node < nodes; ++node)
    if (project.DoesBlockExist(0, node)) stored.push_back(node);
  const glm::ivec3 block = project.GetBlockSize();
  const uint64_t brickBytes = static_cast<uint64_t>(block.x) * block.y * block.z;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, SB::UsableCores());
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t i = next++; i < stored.size(); i = next++) {
        const Raster brick = project.GetBlockSynchronous(
            0, stored[i], project.GetReserver().MakeAReservation(2 * brickBytes), false);
        if (!brick.Valid()) failed = true;
      }
    });
  for (std::thread& worker : workers) worker.join();
  project.Close();
  bricks = static_cast<int>(stored.size());
  return failed ? -1.0 : BenchSecondsSince(start);
}

std::string Spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f ... %.3f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "RenderCommandBench: no display\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  const fs::path data = fs::absolute(argc > 1 ? argv[1] : "bench-data");
  fs::create_directories(data);
  const fs::path folder = data / "render512";
  if (!EnsureProject(folder)) {
    std::fprintf(stderr, "RenderCommandBench: the conversion failed\n");
    return 1;
  }
  // The command's settings and picture in a home of its own.
  const fs::path home = fs::temp_directory_path() / ("velmora-render-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  const std::string environment = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                                  (home / "config").string() + "' XDG_DATA_HOME='" +
                                  (home / "data").string() + "' ";
  const std::string render = environment + VELMORA_HOST_BINARY " render '" + folder.string() +
                             "' --out '" + (home / "picture.png").string() +
                             "' --size 512x512 >/dev/null 2>&1";
  const std::string version = environment + VELMORA_HOST_BINARY " --version >/dev/null 2>&1";

  int bricks = 0;
  if (TimeCommand(render) < 0.0 || ReadEveryBrick(folder, bricks) < 0.0) {
    std::fprintf(stderr, "RenderCommandBench: the render or the direct read failed\n");
    std::error_code code;
    fs::remove_all(home, code);
    return 1;
  }
  std::vector<double> commands, reads, versions;
  bool failed = false;
  for (int round = 0; round < kRounds && !failed; ++round) {
    double command = 0.0, read = 0.0;
    if (round % 2 == 0) {
      command = TimeCommand(render);
      read = ReadEveryBrick(folder, bricks);
    } else {
      read = ReadEveryBrick(folder, bricks);
      command = TimeCommand(render);
    }
    const double started = TimeCommand(version);
    failed = command < 0.0 || read < 0.0 || started < 0.0;
    commands.push_back(command);
    reads.push_back(read);
    versions.push_back(started);
  }
  std::error_code code;
  fs::remove_all(home, code);
  if (failed) {
    std::fprintf(stderr, "RenderCommandBench: a round failed\n");
    return 1;
  }
  const double command = Median(commands);
  std::printf("load %s; threads available: %u\n", BenchLoadAverage().c_str(), SB::UsableCores());
  std::printf(
      "velmora render of a 512^3 8-bit project at 512 x 512, start to exit: median %.3f s "
      "(%s, %d rounds alternated)\n",
      command, Spread(commands).c_str(), kRounds);
  std::printf("the project's %d bricks read directly through storage: median %.3f s (%s)\n",
              bricks, Median(reads), Spread(reads).c_str());
  std::printf("velmora --version, start to exit: median %.3f s (%s)\n", Median(versions),
              Spread(versions).c_str());
  std::printf("target at most 2 s at low load: %s\n", command <= 2.0 ? "met" : "NOT met");
  return 0;
}

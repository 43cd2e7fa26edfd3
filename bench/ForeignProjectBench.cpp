// Random brick loads from an OME-Zarr store opened in place as a project,
// against the native project holding the same bricks (the same pyramid:
// every brick cut from the store's levels and stored with AddBlock), in the
// same run. The store is written by zarr-python (blosc-lz4), the native
// bricks use the native blosc-lz4 class codec, so both decode the same codec
// class. Reports bricks per second, MB/s, their ratio (target: the Zarr
// project within 2x of native), and the cache hit rate of a request stream
// with repeats through the asynchronous path.
//
//   ForeignProjectBench [--loads N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplZarr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  double bricksPerSecond = 0;
  double megabytesPerSecond = 0;
};

// Synchronous loads of random nodes (every level), nothing kept in the cache.
Figures RandomLoads(const ProjectIO::Project& project, int loads, uint64_t brickBytes) {
  const int nodes = static_cast<int>(ProjectIO::NodeCount(project.GetTreeK(), project.GetPyramidHeight()));
  std::mt19937 random(52);
  std::uniform_int_distribution<int> pick(0, nodes - 1);
  const auto start = Clock::now();
  uint64_t bytes = 0;
  for (int i = 0; i < loads; ++i) {
    const Raster brick = project.GetBlockSynchronous(
        0, pick(random), project.GetReserver().MakeAReservation(2 * brickBytes), false);
    if (!brick.Valid()) {
      std::fprintf(stderr, "a brick did not load\n");
      std::exit(1);
    }
    bytes += brick.GetDataSize();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {loads / seconds, bytes / seconds / 1e6};
}

// A stream of requests with repeats, through GetBlock(request): the share
// answered from the cache.
double HitRate(const ProjectIO::Project& project, int requests) {
  const int nodes = static_cast<int>(ProjectIO::NodeCount(project.GetTreeK(), project.GetPyramidHeight()));
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, nodes - 1);
  int hits = 0;
  for (int i = 0; i < requests; ++i) {
    const int node = pick(random);
    if (project.GetBlock(0, node, false).Valid()) {
      ++hits;
      continue;
    }
    while (!project.GetBlock(0, node, true).Valid()) {
      project.GetImplementation()->Wait();
    }
  }
  return static_cast<double>(hits) / requests;
}

}  // namespace

int main(int argc, char** argv) {
  int loads = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--loads") loads = std::atoi(argv[i + 1]);
  }
  const fs::path root = fs::temp_directory_path() / ("velmora-foreign-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(root / "appdata");
  setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
  const std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/ProjectFileIO/zarr_project_fixture.py";
  if (std::system(("/usr/bin/python3 \"" + script + "\" \"" + (root / "stores").string() + "\"").c_str()) != 0) {
    std::fprintf(stderr, "the store could not be written\n");
    return 1;
  }
  const fs::path store = root / "stores" / "pyramid";
  int status = 0;
  {
    ProjectIO::Project zarr = ProjectIO::OpenProject(store.string());
    if (zarr.GetStatus() != ProjectIO::PS_VALID) {
      std::fprintf(stderr, "the store did not open as a project\n");
      return 1;
    }
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = zarr.GetTreeK();
    geometry.height = zarr.GetPyramidHeight();
    geometry.blockSize = zarr.GetBlockSize();
    const uint64_t brickBytes = Raster::ComputeDataSize(Raster::R8, geometry.blockSize);
    const int nodes = static_cast<int>(ProjectIO::NodeCount(geometry.treeK, geometry.height));
    {
      ProjectIO::Project writer = ProjectIO::CreateProject((root / "native").string(), "pyramid", false);
      if (!writer.Init(geometry, 1, zarr.GetDataType(), zarr.GetChannelCount())) return 1;
      for (int node = 0; node < nodes; ++node) {
        Raster brick = zarr.GetBlockSynchronous(
            0, node, zarr.GetReserver().MakeAReservation(2 * brickBytes), false);
        if (!writer.AddBlock(0, node, brick, MemoryReservation())) return 1;
      }
      if (!writer.FinalizeConversion()) return 1;
    }
    ProjectIO::Project native =
        ProjectIO::OpenProject((root / "native" / "pyramid" / "pyramid.vlg").string());
    if (native.GetStatus() != ProjectIO::PS_VALID) return 1;

    std::printf("pyramid: K %d, height %d, brick %d x %d x %d (8-bit), %d nodes, %d random loads\n",
                geometry.treeK, geometry.height, geometry.blockSize.x, geometry.blockSize.y,
                geometry.blockSize.z, nodes, loads);
    const Figures z = RandomLoads(zarr, loads, brickBytes);
    const Figures n = RandomLoads(native, loads, brickBytes);
    std::printf("OME-Zarr project: %8.2f bricks/s %9.1f MB/s\n", z.bricksPerSecond, z.megabytesPerSecond);
    std::printf("native project:   %8.2f bricks/s %9.1f MB/s\n", n.bricksPerSecond, n.megabytesPerSecond);
    const double ratio = n.bricksPerSecond / z.bricksPerSecond;
    std::printf("native / OME-Zarr: %.2f (target: at most 2)\n", ratio);
    std::printf("cache hit rate (%d requests with repeats): OME-Zarr %.0f %%, native %.0f %%\n",
                loads * 4, 100.0 * HitRate(zarr, loads * 4), 100.0 * HitRate(native, loads * 4));
    if (ratio > 2.0) status = 2;
    zarr.Close();
    native.Close();
  }
  std::error_code error;
  fs::remove_all(root, error);
  return status;
}

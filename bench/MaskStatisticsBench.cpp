// Mask statistics and mask stack export of a 512 x 512 x 256 16-bit
// single-frame project with 5184 labels, made by the converter in
// build-bench/maskstats/. Peers in the same run (python3 with numpy and
// tifffile): np.bincount with weights for counts, sums, squared sums and
// coordinate sums; tifffile.imwrite of the same labels, one file per slice.
// Medians of five; wall-clock time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/MaskOctree/MaskOctreeRasterExtractor.h"
#include "Foundation/Voxels/MaskStatistics/MaskStatsCalculator.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "ProjectFileIO/Project.h"
#include "TaskManager/TaskManager.h"

namespace {

namespace fs = std::filesystem;
// The peer script repeats these sizes as literals, and the factors 18 and 324 in Label follow from
// them, so they must change together.
constexpr int kX = 512, kY = 512, kZ = 256;

// The largest terms, 1533 + 2555 + 1785 + 16, sum to 5889, so the cast to 16 bits never wraps. The
// peer computes the same formula.
uint16_t Intensity(int x, int y, int z) {
  return static_cast<uint16_t>(x * 3 + y * 5 + z * 7 + (x * y) % 17);
}
// Numbers blocks of 29 x 29 x 16 voxels from 1, leaving 0 unused. x / 29 and y / 29 each run from
// 0 to 17, which gives 18 columns and 18 * 18 = 324 blocks per layer. Voxel (30, 60, 20) gets 1 +
// 1 + 36 + 324 = 362, and the last voxel gets 5184.
uint16_t Label(int x, int y, int z) {
  return static_cast<uint16_t>(1 + x / 29 + 18 * (y / 29) + 324 * (z / 16));
}

// Computes its voxels on request, so the converter's input needs no source file. One class serves
// both conversions, with the flag choosing the formula.
class Planes : public IReader {
 public:
  explicit Planes(bool labels) : m_labels(labels) {}
  using IReader::ReadBlock;
  // Returns one slice whatever size.z is, and only offset.z picks it. x and y count from 0, so the
  // block has to start at the slice's corner.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int) override {
    Raster plane = Raster::ConstructEmpty(Raster::R16, glm::ivec3(size.x, size.y, 1));
    for (int y = 0; y < size.y; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(plane.GetScanLinePtr(y, 0));
      for (int x = 0; x < size.x; ++x)
        row[x] = m_labels ? Label(x, y, offset.z) : Intensity(x, y, offset.z);
    }
    return plane;
  }
  glm::ivec3 GetSize() const override { return {kX, kY, kZ}; }
  int GetFrameCount() const override { return 1; }
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
  ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
  bool HasSupportOfArbitraryReads() const override { return false; }

 private:
  bool m_labels;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes a copy, so the caller's order survives the sort. Of five values it returns the third, of
// an even count the upper middle one. The vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Peer(const std::string& arguments) {
  // Python reads the script from standard input because of the "-", which leaves the arguments to
  // sys.argv. The quoted 'EOF' stops the shell from expanding anything inside the script.
  const std::string command = "/usr/bin/python3 - " + arguments +
                              " <<'EOF'\n"
                              R"(import sys, time, os, shutil
import numpy as np
import tifffile
X, Y, Z = 512, 512, 256
z, y, x = np.meshgrid(np.arange(Z), np.arange(Y), np.arange(X), indexing="ij")
img = ((x * 3 + y * 5 + z * 7 + (x * y) % 17) & 0xFFFF).astype(np.uint16)
lab = (1 + x // 29 + 18 * (y // 29) + 324 * (z // 16)).astype(np.uint16)
xs, ys, zs = x.ravel().astype(np.float64), y.ravel().astype(np.float64), z.ravel().astype(np.float64)
del x, y, z
stats, export = [], []
for _ in range(5):
    t = time.perf_counter()
    l = lab.ravel()
    v = img.ravel().astype(np.float64)
    n = np.bincount(l)
    s = np.bincount(l, weights=v)
    q = np.bincount(l, weights=v * v)
    cx = np.bincount(l, weights=xs)
    cy = np.bincount(l, weights=ys)
    cz = np.bincount(l, weights=zs)
    stats.append(time.perf_counter() - t)
    out = sys.argv[1] + "/peer"
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    t = time.perf_counter()
    for i in range(Z):
        tifffile.imwrite(f"{out}/m_Z-{i:05d}.tiff", lab[i])
    export.append(time.perf_counter() - t)
print(sorted(stats)[2], sorted(export)[2], int(np.count_nonzero(n)), *sorted(export))
)"
                              "EOF\n";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // Without a pipe the result is an empty string, which leaves the caller's peer figures at zero.
  if (!pipe) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

}  // namespace

int main() {
  const fs::path dir = fs::absolute("maskstats");
  fs::create_directories(dir);
  // The project is built once and reused by later runs. After a change to the sizes or formulas
  // the folder must be deleted, or the old voxels are measured.
  if (!fs::exists(dir / "bench" / "bench.vlk")) {
    fs::remove_all(dir / "bench");
    ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "bench", false);
    ConversionDriver image(false);
    image.SetInput(DataProvider(std::make_shared<Planes>(false)));
    image.SetOutput(project);
    image.Start();
    project.Close();
    ProjectIO::Project mask = ProjectIO::CreateProject((dir / "bench").string(), "bench.vlk", true);
    ConversionDriver labels(true);
    labels.SetInput(DataProvider(std::make_shared<Planes>(true)));
    labels.SetOutput(mask);
    labels.Start();
  }
  // Opened afresh whether just built or reused. The conversions above are not checked, so this
  // status is where an unusable project shows up.
  ProjectIO::Project project = ProjectIO::OpenProject((dir / "bench").string());
  if (project.GetStatus() != ProjectIO::PS_VALID) {
    std::fprintf(stderr, "the benchmark project could not be made\n");
    return 1;
  }

  std::vector<double> stats, exports;
  size_t labels = 0;
  for (int run = 0; run < 5; ++run) {
    MaskStatsCalculator calculator(project);
    const auto start = std::chrono::steady_clock::now();
    if (!calculator.Calculate(project.GetCurrentExperiment(), true)) {
      std::fprintf(stderr, "statistics failed: %s\n", calculator.GetFailure().c_str());
      return 1;
    }
    // Taken before the CSV export, so writing the table does not count.
    stats.push_back(Seconds(start));
    const fs::path table = dir / "table.csv";
    calculator.ExportResultsToCSV(project.GetCurrentExperiment(), table.string());
    labels = 0;
    // Serves as an if: the body runs once when the file opens and not at all otherwise, leaving
    // the count at 0.
    for (std::FILE* f = std::fopen(table.c_str(), "r"); f; f = nullptr) {
      for (int c; (c = std::fgetc(f)) != EOF;) labels += c == '\n';
      std::fclose(f);
    }

    MaskOctreeRasterExtractor extractor(nullptr);
    const std::string out = (dir / "export").string() + "/";
    // Removed before the clock starts, so no run pays for deleting or overwriting the previous
    // stack.
    fs::remove_all(out);
    const auto begin = std::chrono::steady_clock::now();
    extractor.ExportTiffFile(project, out, {});
    // The clock stops only after the wait and the update, so work the export hands to the task
    // manager is included. Success is asked for after both.
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    exports.push_back(Seconds(begin));
    if (!extractor.GetLastJobSucceeded()) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
  }
  // Two bytes per voxel, 134.2 MB, whatever the files take on disk. The leading 2.0 makes the
  // whole product floating point.
  const double megabytes = 2.0 * kX * kY * kZ / 1e6;
  const std::string peer = Peer(dir.string());
  double peerStats = 0, peerExport = 0;
  int peerLabels = 0;
  double peerExports[5] = {};
  // The order must match the script's print: both medians, the label count, then the five sorted
  // export times.
  std::sscanf(peer.c_str(), "%lf %lf %d %lf %lf %lf %lf %lf", &peerStats, &peerExport, &peerLabels,
              &peerExports[0], &peerExports[1], &peerExports[2], &peerExports[3], &peerExports[4]);
  std::printf(
      "statistics of %dx%dx%d, %zu labels: %.3f s; numpy bincount (%d labels): %.3f s; "
      "ratio %.2f (target <= 0.5)\n",
      kX, kY, kZ, labels, Median(stats), peerLabels, peerStats, Median(stats) / peerStats);
  // These are rates, so higher is better, unlike the time ratio above. With 0.5 s here and 0.4 s
  // for the peer, 268.4 / 335.5 gives 0.80.
  std::printf(
      "mask stack export: %.1f MB/s; tifffile.imwrite: %.1f MB/s; ratio %.2f (target >= "
      "0.7)\n",
      megabytes / Median(exports), megabytes / peerExport,
      (megabytes / Median(exports)) / (megabytes / peerExport));
  // Sorted only for printing, to line up with the peer's times, which arrive sorted.
  std::sort(exports.begin(), exports.end());
  std::printf("export seconds, ours:");
  for (double e : exports) std::printf(" %.3f", e);
  std::printf("; tifffile:");
  for (double e : peerExports) std::printf(" %.3f", e);
  std::printf("\n");
  return 0;
}

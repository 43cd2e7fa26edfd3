// Multivariate tables: IngestFromCSV of 10^6 rows x 10 numeric columns (a
// per-cell measurement table: positions, sizes, intensities with noise,
// counts, in the number formats analysis programs write) into a real
// LevelDB, against pandas.read_csv of the same file in the same run
// (python3-pandas; target: at most 2x). Then BuildPoints plus the first
// Update of a 10^5-row plot (reported). Medians of three; wall-clock time;
// the table is written to build-bench/mvd/ once.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "Foundation/MultivariateData/Loader.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBAssert.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Cells of a measurement table: centroid x, y, z (microns, 3 decimals),
// volume, surface area, sphericity, mean and maximum intensity of two
// channels, and a voxel count.
void WriteTable(const fs::path& path, int rows) {
  std::mt19937 random(110);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  FILE* out = std::fopen(path.c_str(), "w");
  std::fputs("x,y,z,volume,area,sphericity,mean_ch1,max_ch1,mean_ch2,voxels\n", out);
  for (int r = 0; r < rows; ++r) {
    // Cells cluster in layers, as in a cortical section.
    const double layer = std::floor(uniform(random) * 6.0);
    const double x = uniform(random) * 2048.0;
    const double y = uniform(random) * 2048.0;
    const double z = 40.0 * layer + 8.0 * noise(random);
    const double radius = std::max(1.5, 4.0 + 1.2 * noise(random));
    const double volume = 4.18879 * radius * radius * radius * (1.0 + 0.1 * noise(random));
    const double area = 12.566 * radius * radius * (1.0 + 0.08 * noise(random));
    const double sphericity = std::min(1.0, 0.82 + 0.06 * noise(random));
    const double mean1 = 800.0 + 150.0 * layer + 90.0 * noise(random);
    const double max1 = mean1 * (1.6 + 0.2 * uniform(random));
    const double mean2 = std::exp(5.0 + 0.7 * noise(random));
    const long voxels = std::lround(volume / 0.125);
    std::fprintf(out, "%.3f,%.3f,%.3f,%.4f,%.4f,%.5f,%.2f,%.0f,%.6g,%ld\n", x, y, z, volume, area,
                 sphericity, mean1, max1, mean2, voxels);
  }
  std::fclose(out);
}

double PandasSeconds(const fs::path& csv) {
  const std::string command =
      "/usr/bin/python3 -c \"import time, pandas; t = time.perf_counter(); "
      "frame = pandas.read_csv('" +
      csv.string() + "'); print(time.perf_counter() - t, len(frame))\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1.0;
  double seconds = -1.0;
  long rows = 0;
  if (std::fscanf(pipe, "%lf %ld", &seconds, &rows) != 2) seconds = -1.0;
  pclose(pipe);
  return seconds;
}

}  // namespace

int main() {
  SetLoggingFunc(nullptr);
  const fs::path dir = fs::absolute("mvd");
  fs::create_directories(dir);
  const fs::path csv = dir / "cells.csv";
  if (!fs::exists(csv)) WriteTable(csv, 1000000);
  std::printf("table: %s, %.1f MB\n", csv.c_str(), fs::file_size(csv) / 1e6);

  std::vector<double> ingest, pandas;
  for (int run = 0; run < 3; ++run) {
    const fs::path db = dir / ("db" + std::to_string(run));
    fs::remove_all(db);
    ProjectIO::DBAccessor accessor;
    accessor.SetDBPath(db.string());
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kSnappyCompression;
    if (!accessor.Open(options)) {
      std::fprintf(stderr, "the store could not be opened\n");
      return 1;
    }
    const auto start = Clock::now();
    if (!MVD::Loader::IngestFromCSV(accessor, csv.string(), true)) {
      std::fprintf(stderr, "IngestFromCSV failed\n");
      return 1;
    }
    ingest.push_back(Seconds(start));
    accessor.Close();
    fs::remove_all(db);
    pandas.push_back(PandasSeconds(csv));
    std::printf("  run %d: IngestFromCSV %.3f s, pandas.read_csv %.3f s\n", run, ingest.back(),
                pandas.back());
  }
  const double ours = Median(ingest);
  const double peer = Median(pandas);
  std::printf("IngestFromCSV 10^6 x 10   %8.3f s\n", ours);
  std::printf("pandas.read_csv           %8.3f s\n", peer);
  std::printf("ratio %.2f x (target <= 2 x): %s\n", ours / peer,
              ours <= 2.0 * peer ? "met" : "MISSED");

  // The plot of the first 10^5 rows of the same table.
  std::string head;
  {
    FILE* in = std::fopen(csv.c_str(), "r");
    char line[512];
    for (int i = 0; i <= 100000 && std::fgets(line, sizeof line, in); ++i) head += line;
    std::fclose(in);
  }
  head.pop_back();
  MVD::CSVTable parsed;
  MVD::ParseCSV(head, true, parsed);
  const MVD::Dataset table = MVD::ToDataset(parsed, "cells");
  std::vector<double> build;
  for (int run = 0; run < 3; ++run) {
    GeometryRenderer renderer(0);
    MVD::Visualization plot(nullptr, &renderer, table);
    const auto start = Clock::now();
    plot.BuildPoints();
    plot.Update();
    build.push_back(Seconds(start));
    if (plot.GetPoints().size() != 100000) {
      std::fprintf(stderr, "%zu points plotted\n", plot.GetPoints().size());
      return 1;
    }
  }
  std::printf("BuildPoints + first Update, 10^5 points   %8.3f s\n", Median(build));
  return 0;
}

// Lineage tracking, each figure beside its peer in the same run:
//  - LoadFromDB of 100,000 points in 1,000 tracks over 100 frames from a
//    real LevelDB store (target: under 1 s), and RebuildLookupMaps of the
//    loaded graph;
//  - one edit, InsertEdge from the middle point of a 10^5-point track to a
//    new point (a division: the rest of the track gets a track of its own),
//    against a full RebuildLookupMaps of the same graph (target: the edit at
//    least 10x faster);
//  - DumpCSV of the 100,000 points against Python's csv writer writing the
//    same rows (MB/s).
// Tracks wander like cells (a random walk with noise). Each figure is the
// median of five runs; the load is printed beside it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"

// The manager's private rebuild, for timing it alone.
class LineageTrackingTestAccess {
 public:
  static void Rebuild(LineageTrackingManager& m) { m.RebuildLookupMaps(); }
};

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "LineageTrackingBench: %s\n", what);
  std::exit(1);
}

// 1,000 cells wandering over 100 frames.
void AddWanderingTracks(LineageTrackingManager& manager, int tracks, int frames) {
  std::mt19937 random(7);
  std::normal_distribution<float> step(0.0f, 0.8f);
  std::uniform_real_distribution<float> start(-200.0f, 200.0f);
  ProjectIO::CoordinateFrame frame;
  for (int t = 0; t < tracks; ++t) {
    std::map<int32_t, glm::vec3> positions;
    glm::vec3 p(start(random), start(random), start(random) * 0.2f);
    for (int f = 0; f < frames; ++f) {
      p += glm::vec3(step(random), step(random), step(random) * 0.3f);
      positions[f] = p;
    }
    manager.AddOnionSeries(positions, frame, GetLineageColorValue(t % 7), false);
  }
}

}  // namespace

int main() {
  ConfigManager::SetBoolVariable("demoMode", false);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lineage-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  ProjectIO::DBAccessor db;
  db.SetDBPath((root / "db").string());
  leveldb::Options options;
  options.create_if_missing = true;
  if (!db.Open(options)) Fail("the store cannot be opened");
  db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f));

  // The store: the graph written through an import of its own export.
  {
    LineageTrackingManager builder;
    AddWanderingTracks(builder, 1000, 100);
    LineageTrackingTestAccess::Rebuild(builder);
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(0.0f));
    if (!builder.DumpCSV((root / "graph.csv").string(), frame)) Fail("the export failed");
    LineageTrackingManager importer;
    importer.InjectDB(db);
    if (!importer.IngestCSV((root / "graph.csv").string(), frame)) Fail("the import failed");
  }

  LineageTrackingManager manager;
  manager.InjectDB(db);
  if (manager.GetTrackingGraph().points.size() != 100000) Fail("the store lacks points");
  for (int round = 0; round < 3; ++round) {
    const double load = BenchMedianSeconds([&] {
      if (!manager.LoadFromDB()) Fail("the load failed");
    });
    const double rebuild = BenchMedianSeconds([&] { LineageTrackingTestAccess::Rebuild(manager); });
    std::printf(
        "LoadFromDB, 10^5 points in 1,000 tracks: %.3f s (target < 1 s); RebuildLookupMaps "
        "alone %.1f ms [load %s]\n",
        load, rebuild * 1e3, BenchLoadAverage().c_str());
  }

  // One 10^5-point track.
  LineageTrackingManager chain;
  {
    std::map<int32_t, glm::vec3> positions;
    for (int f = 0; f < 100000; ++f) positions[f] = glm::vec3(f * 0.01f, 0.0f, 0.0f);
    chain.AddOnionSeries(positions, ProjectIO::CoordinateFrame(), {240, 0, 15}, false);
    LineageTrackingTestAccess::Rebuild(chain);
  }
  const int64_t middle = 50000;
  for (int round = 0; round < 3; ++round) {
    std::vector<double> edits, rebuilds;
    for (int i = 0; i < 5; ++i) {
      const int64_t extra = chain.InsertPoint({500.0f, 1.0f, 0.0f}, 50001, {0, 0, 255}, false);
      auto start = std::chrono::steady_clock::now();
      chain.InsertEdge(middle, extra);
      edits.push_back(BenchSecondsSince(start));
      if (chain.GetTrackFromPoint(99999) == chain.GetTrackFromPoint(0))
        Fail("the edit did nothing");
      start = std::chrono::steady_clock::now();
      LineageTrackingTestAccess::Rebuild(chain);
      rebuilds.push_back(BenchSecondsSince(start));
      chain.DeletePoint(extra);  // the division undone: one track again
      if (chain.GetTrackFromPoint(99999) != chain.GetTrackFromPoint(0)) Fail("the undo failed");
    }
    std::printf(
        "InsertEdge in the middle of a 10^5-point track: %.2f ms (full RebuildLookupMaps "
        "%.2f ms, %.1fx) [load %s]\n",
        Median(edits) * 1e3, Median(rebuilds) * 1e3, Median(rebuilds) / Median(edits),
        BenchLoadAverage().c_str());
  }

  // Two 10^5-point tracks whose points were placed frame by frame, one cell
  // after the other: their ids alternate, so no walk finds its next point
  // beside the last one.
  LineageTrackingManager interleaved;
  for (int f = 0; f < 100000; ++f) {
    for (int cell = 0; cell < 2; ++cell) {
      const int64_t id =
          interleaved.InsertPoint({f * 0.01f, float(cell), 0.0f}, f, {240, 0, 15}, false);
      if (f > 0) interleaved.InsertEdge(id - 2, id);
    }
  }
  const int64_t middleOfFirst = 2 * 50000;
  for (int round = 0; round < 3; ++round) {
    std::vector<double> edits, rebuilds;
    for (int i = 0; i < 5; ++i) {
      const int64_t extra =
          interleaved.InsertPoint({500.0f, 1.0f, 0.0f}, 50001, {0, 0, 255}, false);
      auto start = std::chrono::steady_clock::now();
      interleaved.InsertEdge(middleOfFirst, extra);
      edits.push_back(BenchSecondsSince(start));
      start = std::chrono::steady_clock::now();
      LineageTrackingTestAccess::Rebuild(interleaved);
      rebuilds.push_back(BenchSecondsSince(start));
      interleaved.DeletePoint(extra);
      if (interleaved.GetTrackFromPoint(199998) != interleaved.GetTrackFromPoint(0))
        Fail("the undo failed");
    }
    std::printf(
        "InsertEdge in the middle of one of two interleaved 10^5-point tracks: %.2f ms (full "
        "RebuildLookupMaps %.2f ms, %.1fx) [load %s]\n",
        Median(edits) * 1e3, Median(rebuilds) * 1e3, Median(rebuilds) / Median(edits),
        BenchLoadAverage().c_str());
  }

  // DumpCSV against Python's csv writer on the same rows.
  const auto csv = root / "dump.csv";
  for (int round = 0; round < 3; ++round) {
    const double ours = BenchMedianSeconds([&] {
      if (!manager.DumpCSV(csv.string(), ProjectIO::CoordinateFrame())) Fail("the export failed");
    });
    const double bytes = double(std::filesystem::file_size(csv));
    const std::string command =
        "/usr/bin/python3 -c \"import csv,sys,time\n"
        "rows=list(csv.reader(open(sys.argv[1], newline='')))\n"
        "best=[]\n"
        "for i in range(5):\n"
        "  t=time.perf_counter()\n"
        "  with open(sys.argv[1] + '.py', 'w', newline='') as f:\n"
        "    csv.writer(f, lineterminator='\\\\n').writerows(rows)\n"
        "  best.append(time.perf_counter()-t)\n"
        "print(sorted(best)[2])\" " +
        csv.string();
    FILE* pipe = popen(command.c_str(), "r");
    double python = 0.0;
    if (!pipe || std::fscanf(pipe, "%lf", &python) != 1) Fail("the Python peer failed");
    pclose(pipe);
    if (std::filesystem::file_size(csv.string() + ".py") != std::filesystem::file_size(csv))
      Fail("the Python peer wrote other bytes");
    std::printf(
        "DumpCSV, 10^5 rows (%.1f MB): %.0f MB/s (Python csv writer %.0f MB/s, %.1fx) [load %s]\n",
        bytes / 1e6, bytes / 1e6 / ours, bytes / 1e6 / python, python / ours,
        BenchLoadAverage().c_str());
  }
  db.Close();
  std::filesystem::remove_all(root);
  return 0;
}

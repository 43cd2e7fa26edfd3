// Counting points from series lists: ImportCountLists of 1,000,000 points in
// seven series (one write batch) into a fresh metadata database, against
// Python's plyvel writing the same keys and values, in the same order, in one
// batch into a fresh database, in the same run (target: at most plyvel's
// time).
//
// The points look like a count of cells: clusters of nuclei scattered
// through a 2048 x 2048 x 400 volume, each point jittered about its cluster
// centre. The peer gets the exact pairs our import stored (read back from
// our database before its run) and times only its batch write. Three
// rounds; each prints both figures and their ratio.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"

namespace {

namespace fs = std::filesystem;

class CountBenchProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "bench"; }
  bool Open(const fs::path& folder) {
    leveldb::Options options;
    options.create_if_missing = true;
    dbAccessor.SetDBPath(folder.string());
    return dbAccessor.Open(options);
  }
  ProjectIO::DBAccessor& DB() { return dbAccessor; }
};

std::vector<std::vector<glm::vec3>> MakeSeries(size_t total) {
  std::mt19937 random(42);
  std::uniform_real_distribution<float> x(0.0f, 2048.0f), y(0.0f, 2048.0f), z(0.0f, 400.0f);
  std::normal_distribution<float> jitter(0.0f, 6.0f);
  std::vector<std::vector<glm::vec3>> series(7);
  size_t made = 0;
  while (made < total) {
    const glm::vec3 centre(x(random), y(random), z(random));
    const size_t kind = random() % 7;
    const size_t cluster = 20 + random() % 200;
    for (size_t i = 0; i < cluster && made < total; ++i, ++made)
      series[kind].push_back(centre + glm::vec3(jitter(random), jitter(random), jitter(random)));
  }
  return series;
}

// Every pair of the database as length-prefixed records, in the order the
// import put them into its batch (point ids ascending, then the summary
// keys): the store's key order would hand the peer its keys already sorted,
// which LevelDB's memory table takes in faster than the same keys in id order.
size_t DumpPairs(ProjectIO::DBAccessor& db, const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (ProjectIO::DBIterator it(db, ""); it.IsValid(); it.Next())
    pairs.emplace_back(it.GetKey(), std::string(it.GetValueView()));
  const std::string points = db.GetCurrentExperiment() + "::countingPoints::";
  auto id = [&](const std::string& key) -> long long {
    if (key.compare(0, points.size(), points) != 0) return -1;
    return std::atoll(key.c_str() + points.size());
  };
  std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
    const long long ia = id(a.first), ib = id(b.first);
    if ((ia < 0) != (ib < 0)) return ia >= 0;  // points first
    return ia < ib;
  });
  std::ofstream out(file, std::ios::binary);
  for (const auto& [key, value] : pairs) {
    const uint32_t sizes[2] = {static_cast<uint32_t>(key.size()),
                               static_cast<uint32_t>(value.size())};
    out.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
    out.write(key.data(), static_cast<std::streamsize>(key.size()));
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
  }
  return pairs.size();
}

const char* const kPeer =
    "import plyvel, struct, sys, time\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "pairs = []\n"
    "i = 0\n"
    "while i < len(data):\n"
    "    k, v = struct.unpack_from('<II', data, i); i += 8\n"
    "    pairs.append((data[i:i + k], data[i + k:i + k + v])); i += k + v\n"
    "db = plyvel.DB(sys.argv[2], create_if_missing=True, compression=None)\n"
    "start = time.perf_counter()\n"
    "with db.write_batch() as batch:\n"
    "    for k, v in pairs: batch.put(k, v)\n"
    "elapsed = time.perf_counter() - start\n"
    "db.close()\n"
    "print('%.1f %d' % (elapsed * 1000.0, len(pairs)))\n";

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("velmora-countbench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const std::vector<std::vector<glm::vec3>> series = MakeSeries(1000000);
  const fs::path script = root / "peer.py";
  std::ofstream(script) << kPeer;
  int failures = 0;
  for (int round = 1; round <= 3; ++round) {
    const fs::path ours = root / ("ours" + std::to_string(round));
    double oursMs = 0.0;
    size_t pairs = 0;
    {
      CountBenchProject project;
      if (!project.Open(ours)) {
        std::fprintf(stderr, "cannot open the benchmark database %s\n", ours.c_str());
        return 1;
      }
      const auto start = std::chrono::steady_clock::now();
      if (!project.ImportCountLists(series)) {
        std::fprintf(stderr, "ImportCountLists failed\n");
        return 1;
      }
      oursMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
      pairs = DumpPairs(project.DB(), root / "pairs.bin");
    }
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" +
                                (root / "pairs.bin").string() + "' '" +
                                (root / ("peer" + std::to_string(round))).string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    double peerMs = 0.0;
    size_t peerPairs = 0;
    if (!pipe || std::fscanf(pipe, "%lf %zu", &peerMs, &peerPairs) != 2) {
      std::fprintf(stderr, "the plyvel peer did not run\n");
      if (pipe) ::pclose(pipe);
      return 1;
    }
    ::pclose(pipe);
    const bool met = oursMs <= peerMs;
    if (!met) ++failures;
    std::printf(
        "round %d: ImportCountLists %.1f ms, plyvel batch %.1f ms (%zu / %zu pairs), "
        "ratio %.2f %s\n",
        round, oursMs, peerMs, pairs, peerPairs, oursMs / peerMs, met ? "met" : "missed");
    std::error_code ignored;
    fs::remove_all(ours, ignored);
    fs::remove_all(root / ("peer" + std::to_string(round)), ignored);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return failures == 0 ? 0 : 2;
}

// SWC text and assisted tracing, each against its peer in the same run:
//  - SWCP::Parser over a generated 50 MB SWC text against a bare loop of
//    strtoll/strtod over the same fields (target: at least 80% of its rate);
//  - the helper-graph rebuild over 10^5 points against scipy's
//    cKDTree.query_pairs on the same points and radius (target: at most 2x).
// Each figure is the median of five runs; the load is printed beside them.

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

#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/SWCManager/SWCParser.h"

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string GeneratedText(size_t bytes) {
  std::string text = "# generated\n";
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
  char line[256];
  for (long long id = 1; text.size() < bytes; ++id) {
    std::snprintf(line, sizeof line, "%lld %d %.6f %.6f %.6f %.4f %lld\n", id,
                  static_cast<int>(id % 4), coordinate(random), coordinate(random),
                  coordinate(random), 0.5 + coordinate(random) / 1000.0, id == 1 ? -1LL : id - 1);
    text += line;
  }
  return text;
}

// The same fields with nothing else: no graph, no messages.
double BareScan(const std::string& text) {
  const char* p = text.c_str();
  double sum = 0.0;
  while (*p) {
    if (*p == '#') {
      while (*p && *p != '\n') ++p;
      if (*p) ++p;
      continue;
    }
    char* end = nullptr;
    sum += static_cast<double>(std::strtoll(p, &end, 0));
    p = end;
    sum += static_cast<double>(std::strtoll(p, &end, 0));
    p = end;
    for (int k = 0; k < 4; ++k) {
      sum += std::strtod(p, &end);
      p = end;
    }
    sum += static_cast<double>(std::strtoll(p, &end, 0));
    p = end;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  }
  return sum;
}

}  // namespace

int main() {
  std::system("uptime");
  const std::string text = GeneratedText(50u << 20);
  const double megabytes = static_cast<double>(text.size()) / (1 << 20);
  std::vector<double> parser, bare;
  size_t vertices = 0;
  volatile double sink = 0;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    sink = sink + BareScan(text);
    bare.push_back(Seconds(start));
    SWCP::Parser p;
    SWCP::Graph g;
    start = std::chrono::steady_clock::now();
    if (!p.ReadSWC(text.c_str(), g)) std::fprintf(stderr, "parse failed\n");
    parser.push_back(Seconds(start));
    vertices = g.vertices.size();
  }
  std::printf(
      "SWC text %.1f MB, %zu nodes: parser %.3f s (%.0f MB/s), bare strtoll/strtod %.3f s "
      "(%.0f MB/s): %.0f%% of the bare rate\n",
      megabytes, vertices, Median(parser), megabytes / Median(parser), Median(bare),
      megabytes / Median(bare), 100.0 * Median(bare) / Median(parser));

  // Helper graph: 10^5 points, about ten neighbours each.
  const double radius = 15.0;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> coordinate(0.0, 520.0);
  pointVec points;
  for (int i = 0; i < 100000; ++i)
    points.push_back({coordinate(random), coordinate(random), coordinate(random)});
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("swc-bench-points-" + std::to_string(getpid()));
  {
    std::ofstream out(file);
    out.precision(17);
    for (const point_t& p : points) out << p[0] << " " << p[1] << " " << p[2] << "\n";
  }
  std::vector<double> rebuild;
  int64_t edges = 0;
  SWCManager manager;
  manager.SetHelperNodes(points);
  manager.SetHelperGraphRadius(static_cast<float>(radius));
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    edges = manager.RecalculateHelperGraph();
    rebuild.push_back(Seconds(start));
  }
  const std::string script =
      "import sys,time,numpy as np\n"
      "from scipy.spatial import cKDTree\n"
      "p=np.loadtxt(sys.argv[1])\n"
      "ts=[]\n"
      "for _ in range(5):\n"
      "  t=time.perf_counter(); t0=cKDTree(p); n=len(t0.query_pairs(" +
      std::to_string(radius) +
      ")); ts.append(time.perf_counter()-t)\n"
      "ts.sort(); print('%.6f %d' % (ts[2], n))\n";
  const std::filesystem::path scriptFile = file.string() + ".py";
  { std::ofstream(scriptFile) << script; }
  const std::string command = "/usr/bin/python3 " + scriptFile.string() + " " + file.string();
  FILE* pipe = popen(command.c_str(), "r");
  double peer = 0;
  long pairs = 0;
  if (!pipe || std::fscanf(pipe, "%lf %ld", &peer, &pairs) != 2) {
    std::fprintf(stderr, "the scipy peer did not run\n");
  }
  if (pipe) pclose(pipe);
  std::filesystem::remove(file);
  std::filesystem::remove(scriptFile);
  std::printf(
      "helper graph over %zu points, radius %.0f: rebuild %.3f s (%lld edges), "
      "cKDTree + query_pairs %.3f s (%ld pairs): %.2fx the peer's time\n",
      points.size(), radius, Median(rebuild), static_cast<long long>(edges), peer, pairs,
      Median(rebuild) / peer);
  std::system("uptime");
  return 0;
}

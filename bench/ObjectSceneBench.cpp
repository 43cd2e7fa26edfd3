// Object scene: the nearest-object search over a 10^6-point scatter cloud.
//
// The cloud looks like a scatter plot of per-cell measurements: a few dozen
// anisotropic clusters of different sizes and densities with a sparse
// uniform background; the queries hover near data points (four in five) or
// anywhere in the cloud's box, as a controller sweeping over it does.
//
// Figures (one thread):
//   CloudBuild      AddObjects of the 10^6 points into "MVD" (append and
//                   k-d tree build); target under 1 s.
//   CloudQuery      GetNearestObject against a linear scan over the same
//                   points (target at least 100x faster) and against scipy's
//                   cKDTree on the same data, measured in the same run.
//   HandleScan      1,000 ordinary handles, scanned one hit test each.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "InteractiveObject/ObjectScene.h"

namespace {

// The point count is also used for the random choice of query points and for the header of the
// file given to the scipy peer.
constexpr int kCloudPoints = 1000000;
constexpr int kQueries = 100000;
// The first point's interaction radius, in the cloud's units (the cloud
// spans about 0..1 on each axis).
constexpr float kPointRadius = 0.004f;

// CPU time of the calling thread only: waiting is not counted, nor is work done on other threads.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Two pairs of parallel arrays: objects[i] stands at positions[i], and localQueries[i] is
// worldQueries[i] taken back into the cloud's own coordinates.
struct Cloud {
  std::vector<glm::vec3> positions;
  std::vector<InteractiveObjectPtr> objects;
  std::vector<glm::vec3> localQueries;
  std::vector<glm::vec3> worldQueries;
  glm::mat4 transform{1.0f};
};

// Built at the first call and kept until the program ends, so every benchmark and the scipy peer
// work on the same data. The seed is fixed, which keeps the cloud the same from run to run.
const Cloud& TheCloud() {
  static const Cloud cloud = [] {
    Cloud c;
    std::mt19937 rng(1217);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    struct Cluster {
      glm::vec3 centre, sigma;
      float weight;
    };
    std::vector<Cluster> clusters;
    for (int i = 0; i < 40; ++i) {
      // The spread lies between 0.02 and 0.08, and each axis then takes 0.5 to 1.5 times that. A
      // spread of 0.05 gives sigmas from 0.025 to 0.075. The weight is drawn independently, so
      // small clusters can be dense and large ones thin.
      const float spread = 0.02f + 0.06f * unit(rng);
      clusters.push_back(
          {glm::vec3(0.1f + 0.8f * unit(rng), 0.1f + 0.8f * unit(rng), 0.1f + 0.8f * unit(rng)),
           spread * glm::vec3(0.5f + unit(rng), 0.5f + unit(rng), 0.5f + unit(rng)),
           std::exp(0.7f * normal(rng))});
    }
    // With as many bins as clusters over the range 0 to 40, each bin is 1 wide and the function is
    // called at its middle: 0.5, 1.5 and so on. Cutting off the fraction gives the cluster's
    // index.
    std::discrete_distribution<int> pick(clusters.size(), 0, clusters.size(),
                                         [&](double x) { return clusters[size_t(x)].weight; });
    c.positions.reserve(kCloudPoints);
    for (int i = 0; i < kCloudPoints; ++i) {
      glm::vec3 p;
      // One point in twenty, 50,000 in all, is background.
      if (i % 20 == 0) {
        p = glm::vec3(unit(rng), unit(rng), unit(rng));  // background
      } else {
        const Cluster& k = clusters[pick(rng)];
        // Not clamped, so the tails of a cluster near the edge can reach outside the unit box.
        p = k.centre + k.sigma * glm::vec3(normal(rng), normal(rng), normal(rng));
        // Measurements are quantised, as instrument values are.
        p = glm::round(p * 65536.0f) / 65536.0f;
      }
      c.positions.push_back(p);
    }
    for (int i = 0; i < kCloudPoints; ++i) {
      auto point = std::make_shared<InteractivePoint>();
      point->m_position = c.positions[i];
      point->SetInteractionRadius(kPointRadius);
      point->m_priority = 1;
      c.objects.push_back(point);
    }
    // Read from the right: scale by 0.6, rotate, then move. The scale is uniform, so a sphere in
    // the world is still a sphere in cloud coordinates and one radius is enough for the scan.
    c.transform = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 0.9f, -0.6f)) *
                  glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 0.5f))) *
                  glm::scale(glm::mat4(1.0f), glm::vec3(0.6f));
    const glm::mat4 inverse = glm::inverse(c.transform);
    for (int i = 0; i < kQueries; ++i) {
      // Every fifth query falls anywhere in the unit box. The others start at a random data point
      // and are shifted by a normal offset with a sigma of 0.004 on each axis.
      glm::vec3 local = (i % 5 == 4)
                            ? glm::vec3(unit(rng), unit(rng), unit(rng))
                            : c.positions[rng() % kCloudPoints] +
                                  glm::vec3(normal(rng), normal(rng), normal(rng)) * kPointRadius;
      c.worldQueries.push_back(glm::vec3(c.transform * glm::vec4(local, 1.0f)));
      // Taken back from the rounded world position instead of reusing local, so the scan and scipy
      // look from the place that the scene is asked about.
      c.localQueries.push_back(glm::vec3(inverse * glm::vec4(c.worldQueries.back(), 1.0f)));
    }
    return c;
  }();
  return cloud;
}

// Treats kPointRadius as a world length and converts it with the length of one column of the
// inverse, 1/0.6. The result is 0.004 / 0.6, about 0.00667 in cloud coordinates.
float LocalRadius() {
  return kPointRadius * glm::length(glm::vec3(glm::inverse(TheCloud().transform)[0]));
}

// Seconds per unit of work of each figure, for the summary.
std::map<std::string, double> g_figures;

void CloudBuild(benchmark::State& state) {
  const Cloud& cloud = TheCloud();
  double cpu = 0;
  for (auto _ : state) {
    // A new scene for each iteration, so every build starts empty. Its construction and
    // destruction fall outside the CPU time taken here, though the library's own timing includes
    // them.
    ObjectScene scene;
    const double t0 = ThreadSeconds();
    scene.AddObjects(cloud.objects, "MVD");
    cpu += ThreadSeconds() - t0;
    benchmark::DoNotOptimize(scene);
  }
  state.counters["cpu_s"] = cpu / state.iterations();
  g_figures["build"] = cpu / state.iterations();
}
BENCHMARK(CloudBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void CloudQuery(benchmark::State& state) {
  const Cloud& cloud = TheCloud();
  ObjectScene scene;
  scene.AddObjects(cloud.objects, "MVD");
  // Needed because the queries below are in world coordinates, while the points were added in the
  // cloud's own.
  scene.SetPointCloudTransform(cloud.transform);
  size_t next = 0, hits = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    // A thousand queries per clock pair make the cost of reading the clock negligible; the figures
    // below divide by the same thousand.
    for (int i = 0; i < 1000; ++i) {
      hits += scene.GetNearestObject(cloud.worldQueries[next], 0.0f) != nullptr;
      // Wraps around after 100 iterations, when the 100,000 queries are used up.
      next = (next + 1) % cloud.worldQueries.size();
    }
    cpu += ThreadSeconds() - t0;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["hit_fraction"] = double(hits) / (state.iterations() * 1000.0);
  // The library may run this function several times while it settles on an iteration count; each
  // run overwrites the figure, so the last one remains.
  g_figures["query"] = cpu / (state.iterations() * 1000.0);
}
BENCHMARK(CloudQuery)->Unit(benchmark::kMillisecond);

// The same answer by looking at every point (contiguous positions, the
// cheapest a scan can be).
void CloudLinearScan(benchmark::State& state) {
  const Cloud& cloud = TheCloud();
  // Comparing squared distances with a squared radius spares a square root per point.
  const float r = LocalRadius(), r2 = r * r;
  size_t next = 0, hits = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    const glm::vec3 q = cloud.localQueries[next];
    next = (next + 1) % cloud.localQueries.size();
    long best = -1;
    float bestD2 = r2;
    for (size_t i = 0; i < cloud.positions.size(); ++i) {
      const glm::vec3 d = cloud.positions[i] - q;
      const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
      // Starting from the squared radius makes this one test serve both reach and nearness. It is
      // strict, so a point exactly at the radius is no hit, and of equally near points the lowest
      // index stays.
      if (d2 < bestD2) {
        bestD2 = d2;
        best = long(i);
      }
    }
    hits += best >= 0;
    benchmark::DoNotOptimize(best);
    cpu += ThreadSeconds() - t0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_fraction"] = double(hits) / state.iterations();
  // One iteration is one query over all points, so there is no division by a thousand here.
  g_figures["scan"] = cpu / state.iterations();
}
// A fixed 200 iterations limits the run to 2 x 10^8 distance tests. The hit fraction therefore
// comes from the first 200 queries only.
BENCHMARK(CloudLinearScan)->Unit(benchmark::kMillisecond)->Iterations(200);

void HandleScan(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> room(-2.0f, 2.0f);
  ObjectScene scene;
  std::vector<glm::vec3> pointers;
  for (int i = 0; i < 1000; ++i) {
    auto point = std::make_shared<InteractivePoint>();
    // The handles fill a space 4 wide and 4 deep, with heights from 0.2 to 2.2.
    point->m_position = glm::vec3(room(rng), room(rng) * 0.5f + 1.2f, room(rng));
    point->SetInteractionRadius(0.03f + 0.05f * (i % 3));
    // Spreads the handles over eight groups: 250 go to "Default", the others to seven label
    // groups. Handle 9 lands in landmarkLabels_2 with a radius of 0.03, as 9 % 3 is 0.
    scene.AddObject(point, i % 4 == 0 ? "Default" : "landmarkLabels_" + std::to_string(i % 7));
  }
  for (int i = 0; i < 4096; ++i)
    pointers.push_back(glm::vec3(room(rng), room(rng) * 0.5f + 1.2f, room(rng)));
  size_t next = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    // Keeps the compiler from discarding a search whose result nobody reads.
    benchmark::DoNotOptimize(scene.GetNearestObject(pointers[next], 0.02f));
    next = (next + 1) % pointers.size();
    cpu += ThreadSeconds() - t0;
  }
  state.SetItemsProcessed(state.iterations());
  g_figures["handles"] = cpu / state.iterations();
}
BENCHMARK(HandleScan)->Unit(benchmark::kMicrosecond);

// Hands the cloud to the Python script through a temporary file and reads back its figures as
// lines of a name and a number. If the script cannot be started, the map stays empty.
std::map<std::string, double> RunScipy() {
  const Cloud& cloud = TheCloud();
  // The process id keeps two benchmarks running at once from writing the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("velmora-object-scene-bench-" + std::to_string(getpid()) + ".bin");
  {
    // The inner block closes the stream, and so flushes it, before the script opens the file.
    std::ofstream out(file, std::ios::binary);
    const int32_t counts[2] = {kCloudPoints, kQueries};
    const float r = LocalRadius();
    out.write(reinterpret_cast<const char*>(counts), sizeof counts);
    out.write(reinterpret_cast<const char*>(&r), sizeof r);
    // A vec3 is three floats, 12 bytes. With 8 bytes of counts and 4 of radius in front, the file
    // comes to 13,200,012 bytes. The script must read the parts in this order.
    out.write(reinterpret_cast<const char*>(cloud.positions.data()), cloud.positions.size() * 12);
    out.write(reinterpret_cast<const char*>(cloud.localQueries.data()),
              cloud.localQueries.size() * 12);
  }
  std::map<std::string, double> figures;
  const std::string command = "/usr/bin/python3 '" + std::string(VELMORA_BENCH_DIR) +
                              "/object_scene_peer.py' '" + file.string() + "'";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) {
      std::istringstream line(buffer);
      std::string name;
      double value;
      // Lines that do not hold a word followed by a number are skipped.
      if (line >> name >> value) figures[name] = value;
    }
    // Waits for the script to end, so the file can be removed afterwards. Figures read before a
    // failure are kept.
    if (pclose(pipe) != 0) std::printf("(the scipy peer failed)\n");
  }
  std::filesystem::remove(file);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the cloud up front, so its cost does not fall into the first benchmark.
  TheCloud();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto scipy = RunScipy();
  // A figure that was not measured, for example because a filter left its benchmark out, becomes
  // NaN. It prints as such, and since comparisons with NaN are false, its target reads "NOT met".
  auto figure = [](const std::map<std::string, double>& m, const char* name) {
    auto it = m.find(name);
    return it == m.end() ? NAN : it->second;
  };
  const double build = figure(g_figures, "build"), query = figure(g_figures, "query"),
               scan = figure(g_figures, "scan"), handles = figure(g_figures, "handles");
  std::printf("\nObject scene, %d-point cloud, one thread (CPU time):\n", kCloudPoints);
  std::printf("  build (AddObjects into \"MVD\")   %9.3f s     target < 1 s: %s\n", build,
              build < 1.0 ? "met" : "NOT met");
  std::printf("  scipy cKDTree build               %9.3f s\n", figure(scipy, "build_s"));
  std::printf("  GetNearestObject                  %9.3f us/query  %8.0f queries/s\n", query * 1e6,
              1.0 / query);
  // The factor is scan time over query time: 1 ms against 2 us gives 500x.
  std::printf(
      "  linear scan                       %9.3f us/query  ours %.0fx faster (target >= 100x: "
      "%s)\n",
      scan * 1e6, scan / query, scan / query >= 100 ? "met" : "NOT met");
  // The script reports microseconds and the query figure is in seconds, hence the 1e6. A ratio
  // above 1 means the scene is faster than scipy.
  std::printf("  scipy query_ball_point, batched   %9.3f us/query  ratio scipy/ours %.2f\n",
              figure(scipy, "ball_batch_us"), figure(scipy, "ball_batch_us") / (query * 1e6));
  std::printf("  scipy query (k=1, bounded), batch %9.3f us/query  ratio scipy/ours %.2f\n",
              figure(scipy, "nn_batch_us"), figure(scipy, "nn_batch_us") / (query * 1e6));
  std::printf("  scipy query_ball_point, per call  %9.3f us/query  ratio scipy/ours %.2f\n",
              figure(scipy, "ball_single_us"), figure(scipy, "ball_single_us") / (query * 1e6));
  std::printf("  1,000 ordinary handles, scanned   %9.3f us/query\n", handles * 1e6);
  // Both numbers come from the script; its count of queries with a hit is turned into a
  // percentage, so 75,000 of 100,000 prints as 75%.
  std::printf("  (points within reach of a query: mean %.1f, queries with any: %.0f%%)\n",
              figure(scipy, "mean_ball"), 100.0 * figure(scipy, "hits") / kQueries);
  // Missed targets appear only in the printed text and do not change the exit code.
  return 0;
}

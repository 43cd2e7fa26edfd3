// Neuron skeleton: InjectDB of 10^6 vertices and 10^6 edges from a real
// metadata database, the first call of the process and later ones, against a
// bare DBIterator scan of the same keys (target: at most 2x); one drawing pass over 10^5 vertices
// against filling the same vertex records into a plain vector (target: at most 3x); DeletePoint in
// a skeleton of 10^5 vertices (a leaf, and a middle vertex that splits the tree; reported). Peers
// run in the same process, one after the other; each InjectDB is also paired with a bare scan
// just before it, and the counter scan_ratio (median over the repetitions) is the quotient of
// the two, so a burst of load on the shared machine weighs on both sides alike; each drawing
// pass is paired with a plain fill the same way (vector_ratio).
//
// The skeletons look like traced neurons: 50 trees (the stored one) of random-walk branches in a
// volume, a branch point about every 40 vertices, radii and positions with noise, a soma and
// three neurite types, a few ids gone (deleted vertices) and one loop per tree.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <leveldb/options.h>
#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "palette/Palette.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStored = 1000000;
constexpr int64_t kDrawn = 100000;

template <typename T>
void Append(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

// A forest of traced neurons: each vertex's parent (the one before it in
// the list, or an earlier one of its tree where a branch starts), its
// position in voxels and its radius; the first vertex of each tree is the
// soma. Ids run in list order with a gap every 997 vertices, and each tree
// has one extra edge closing a loop.
struct Neurons {
  struct Node {
    int64_t id;
    int64_t parent;  // -1 for a soma
    glm::vec3 position;
    float radius;
    int32_t type;
  };
  std::vector<Node> nodes;
  std::vector<std::pair<int64_t, int64_t>> loops;  // parent, child

  Neurons(int64_t count, int trees) {
    std::mt19937_64 random(90);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    nodes.reserve(static_cast<size_t>(count));
    const int64_t perTree = count / trees;
    for (int t = 0; t < trees; ++t) {
      const size_t first = nodes.size();
      const int64_t size = t + 1 == trees ? count - static_cast<int64_t>(first) : perTree;
      glm::vec3 at(unit(random) * 2000.0f - 1000.0f, unit(random) * 2000.0f - 1000.0f,
                   unit(random) * 400.0f - 200.0f);
      glm::vec3 heading(0.0f);
      for (int64_t k = 0; k < size; ++k) {
        const int64_t index = static_cast<int64_t>(nodes.size());
        Node n{index + index / 997, -1, at, 0.0f, 1};
        if (k == 0) {
          n.radius = 6.0f + noise(random);
        } else {
          size_t parent = nodes.size() - 1;
          // A new branch leaves from an earlier vertex of the tree.
          if (unit(random) < 0.025f) {
            parent = first + static_cast<size_t>(random() % static_cast<uint64_t>(k));
            heading = glm::vec3(noise(random), noise(random), noise(random));
          }
          heading = glm::normalize(heading * 0.8f +
                                   glm::vec3(noise(random), noise(random), noise(random)) * 0.3f +
                                   glm::vec3(1e-3f));
          n.parent = nodes[parent].id;
          n.position = nodes[parent].position + heading * (0.7f + 0.3f * unit(random));
          n.radius = std::max(0.2f, nodes[parent].radius * 0.995f + 0.05f * noise(random));
          n.type = 2 + static_cast<int32_t>((k * 3) / size);
        }
        nodes.push_back(n);
      }
      loops.emplace_back(nodes[first + static_cast<size_t>(size) / 3].id, nodes.back().id);
    }
  }
};

std::string VertexBytes(const Neurons::Node& n) {
  std::string bytes;
  Append(bytes, n.id);
  Append(bytes, static_cast<double>(n.position.x));
  Append(bytes, static_cast<double>(n.position.y));
  Append(bytes, static_cast<double>(n.position.z));
  Append(bytes, n.radius);
  Append(bytes, static_cast<uint8_t>(0));
  Append(bytes, n.type);
  return bytes;
}

std::string EdgeBytes(int64_t parent, int64_t child) {
  std::string bytes;
  Append(bytes, parent);
  Append(bytes, child);
  return bytes;
}

// A store of kStored vertices and as many edges: 50 neurons, each a tree
// with one loop.
struct StoreFixture {
  fs::path root;
  ProjectIO::DBAccessor db;

  StoreFixture() {
    root = fs::temp_directory_path() / ("velmora-swcbench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    leveldb::Options options;
    options.create_if_missing = true;
    db.SetDBPath((root / "db").string());
    if (!db.Open(options)) {
      std::fprintf(stderr, "cannot open the benchmark database\n");
      std::exit(1);
    }
    std::vector<ProjectIO::DBAccessor::KeyChange> batch;
    const auto flush = [&] {
      if (!db.ApplyChanges(batch)) {
        std::fprintf(stderr, "cannot write the benchmark records\n");
        std::exit(1);
      }
      batch.clear();
    };
    const Neurons neurons(kStored, 50);
    const auto putEdge = [&](int64_t parent, int64_t child) {
      batch.push_back({"default::edge::" + std::to_string(parent) + "-" + std::to_string(child),
                       EdgeBytes(parent, child), false});
    };
    for (const Neurons::Node& n : neurons.nodes) {
      batch.push_back({"default::swcVertices::" + std::to_string(n.id), VertexBytes(n), false});
      if (n.parent >= 0) putEdge(n.parent, n.id);
      if (batch.size() >= 200000) flush();
    }
    for (const auto& [parent, child] : neurons.loops) putEdge(parent, child);
    flush();
    db.Compact();
    // Every table opened and read once, untimed: the first timed reader, of
    // either kind, finds the store as a later one does.
    BareScanMs();
  }

  // One visit of every key and value of the records, in milliseconds.
  double BareScanMs() {
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0, keys = 0;
    for (const char* prefix : {"default::swcVertices::", "default::edge::"}) {
      for (ProjectIO::DBIterator it(db, prefix); it.IsValid(); it.Next()) {
        bytes += it.GetKeyView().size() + it.GetValueView().size();
        ++keys;
      }
    }
    benchmark::DoNotOptimize(bytes);
    if (keys != 2 * kStored) {
      std::fprintf(stderr, "the benchmark store lost records\n");
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
  ~StoreFixture() {
    db.Close();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

StoreFixture& Store() {
  static StoreFixture fixture;
  return fixture;
}

// The first injection of the process pays for faulting in the fresh memory
// of its lists; the later ones may reuse what the allocator got back. Both
// are reported, the cold one first and alone (run the program several times
// for its median). Only InjectDB is timed; the manager's destruction is
// reported beside it as destroy_ms, and the bare scan run just before it as
// scan_ms, with scan_ratio the injection's time over the scan's.
struct Figures {
  double destroyMs = 0.0;
  double scanMs = 0.0;
  double injectMs = 0.0;
};

void InjectOnce(benchmark::State& state, StoreFixture& store, Figures& figures) {
  state.PauseTiming();
  figures.scanMs += store.BareScanMs();
  auto manager = std::make_unique<SWCManager>();
  state.ResumeTiming();
  const auto start = std::chrono::steady_clock::now();
  manager->InjectDB(store.db);
  figures.injectMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(manager->GetGraph().vertices.data());
  if (manager->GetGraph().vertices.size() != kStored ||
      manager->GetGraph().edges.size() != kStored || manager->GetComponentCount() != 50)
    state.SkipWithError("the skeleton did not load whole");
  state.PauseTiming();
  const auto freed = std::chrono::steady_clock::now();
  manager.reset();
  figures.destroyMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - freed).count();
  state.ResumeTiming();
}

void Report(benchmark::State& state, const Figures& figures) {
  const double n = static_cast<double>(state.iterations());
  state.counters["destroy_ms"] = figures.destroyMs / n;
  state.counters["scan_ms"] = figures.scanMs / n;
  state.counters["scan_ratio"] = figures.injectMs / figures.scanMs;
}

void BM_InjectDBCold(benchmark::State& state) {
  StoreFixture& store = Store();
  Figures figures;
  for (auto _ : state) InjectOnce(state, store, figures);
  Report(state, figures);
}
BENCHMARK(BM_InjectDBCold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InjectDBWarm(benchmark::State& state) {
  StoreFixture& store = Store();
  Figures figures;
  for (auto _ : state) InjectOnce(state, store, figures);
  Report(state, figures);
}
BENCHMARK(BM_InjectDBWarm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The peer: every key and value of the same records visited once.
void BM_BareScan(benchmark::State& state) {
  StoreFixture& store = Store();
  for (auto _ : state) benchmark::DoNotOptimize(store.BareScanMs());
}
BENCHMARK(BM_BareScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A neuron of n vertices traced in memory (no store attached): each point
// inserted and joined to its parent, as the tracing tool does.
std::unique_ptr<SWCManager> Chain(int64_t n) {
  const Neurons neuron(n, 1);
  auto manager = std::make_unique<SWCManager>();
  std::vector<int64_t> idOf;  // the manager's id of each node
  std::unordered_map<int64_t, size_t> indexOf;
  for (const Neurons::Node& node : neuron.nodes) {
    indexOf[node.id] = idOf.size();
    idOf.push_back(manager->InsertPoint(node.position, node.radius, node.type));
    if (node.parent >= 0) manager->InsertEdge(idOf.back(), idOf[indexOf[node.parent]]);
  }
  return manager;
}

SWCManager& Drawn() {
  static std::unique_ptr<SWCManager> manager = Chain(kDrawn);
  return *manager;
}

// The peer: the same vertex records (two per edge, one per node) written into
// a plain vector with their transformed position, size and palette colour.
void PlainFill(const SWCManager& manager, std::vector<GeometryVertex>& out) {
  const auto& vertices = manager.GetGraph().vertices;
  const glm::mat4 transform = manager.GetTransform();
  const auto add = [&](const SWCP::Vertex& v) {
    GeometryVertex g;
    g.position = glm::vec3(transform * glm::vec4(static_cast<float>(v.x), static_cast<float>(v.y),
                                                 static_cast<float>(v.z), 1.0f));
    g.size = v.radius;
    const glm::ivec3 c = GetiVec3Color(v.type);
    g.color[0] = static_cast<uint8_t>(c.r);
    g.color[1] = static_cast<uint8_t>(c.g);
    g.color[2] = static_cast<uint8_t>(c.b);
    g.color[3] = 255;
    out.push_back(g);
  };
  out.clear();
  for (const auto& [child, parent] : manager.GetEdgeIndices()) {
    add(vertices[parent]);
    add(vertices[child]);
  }
  for (const SWCP::Vertex& v : vertices) add(v);
  benchmark::DoNotOptimize(out.data());
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each pass is paired with a plain fill just before it (untimed):
// vector_ratio is the passes' time over the fills'.
void BM_DrawingPass(benchmark::State& state) {
  SWCManager& manager = Drawn();
  GeometryRenderer renderer(0);
  std::vector<GeometryVertex> plain;
  double passMs = 0.0, fillMs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto fill = std::chrono::steady_clock::now();
    PlainFill(manager, plain);
    fillMs += MsSince(fill);
    state.ResumeTiming();
    const auto pass = std::chrono::steady_clock::now();
    renderer.Clear(false);
    manager.Update(&renderer, nullptr);
    benchmark::DoNotOptimize(renderer.GetVertices().data());
    passMs += MsSince(pass);
  }
  state.counters["vertices_out"] = static_cast<double>(renderer.GetVertices().size());
  state.counters["vector_ratio"] = passMs / fillMs;
}
BENCHMARK(BM_DrawingPass)->Unit(benchmark::kMillisecond);

void BM_PlainVectorFill(benchmark::State& state) {
  SWCManager& manager = Drawn();
  std::vector<GeometryVertex> out;
  for (auto _ : state) PlainFill(manager, out);
  state.counters["vertices_out"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PlainVectorFill)->Unit(benchmark::kMillisecond);

// One DeletePoint in a fresh neuron of 10^5 vertices: range(0) 0 deletes the
// last vertex (a leaf), 1 the middle one (its tree splits).
void BM_DeletePoint(benchmark::State& state) {
  const int64_t id = state.range(0) == 0 ? kDrawn - 1 : kDrawn / 2;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SWCManager> manager = Chain(kDrawn);
    state.ResumeTiming();
    manager->DeletePoint(id);
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeletePoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The settings the manager reads come from the shipped defaults, in a home
// of the benchmark's own so the user's settings are not touched.
int main(int argc, char** argv) {
  const fs::path home =
      fs::temp_directory_path() / ("velmora-swcbench-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_SOURCE_DIR "/resources");
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}

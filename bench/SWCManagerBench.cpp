// Neuron skeleton: InjectDB of 10^6 vertices and 10^6 edges from a real
// metadata database, the first call of the process and later ones, against a
// bare DBIterator scan of the same keys (target: at most 2x); one drawing pass over 10^5 vertices
// against filling the same vertex records into a plain vector (target: at most 3x); DeletePoint in
// a skeleton of 10^5 vertices (a leaf, and a middle vertex that splits the tree; reported). Peers
// run in the same process, one after the other.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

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

std::string VertexBytes(int64_t id) {
  std::string bytes;
  Append(bytes, id);
  Append(bytes, static_cast<double>(id % 1000));
  Append(bytes, static_cast<double>(id / 1000));
  Append(bytes, 0.0);
  Append(bytes, 1.0f);
  Append(bytes, static_cast<uint8_t>(0));
  Append(bytes, static_cast<int32_t>(id % 5));
  return bytes;
}

// A store with a chain of kStored vertices (each the child of the one before)
// and one extra edge from the last to the first's neighbour.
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
    for (int64_t id = 0; id < kStored; ++id) {
      batch.push_back({"default::swcVertices::" + std::to_string(id), VertexBytes(id), false});
      const int64_t parent = id == 0 ? kStored - 1 : id - 1;
      std::string edge;
      Append(edge, parent);
      Append(edge, id);
      batch.push_back(
          {"default::edge::" + std::to_string(parent) + "-" + std::to_string(id), edge, false});
      if (batch.size() >= 200000) flush();
    }
    flush();
    db.Compact();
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
// of its lists and maps; the later ones reuse what the allocator got back.
// Both are reported, the cold one first and alone (run the program several
// times for its median). Only InjectDB is timed; the manager's destruction
// (freeing its maps) is reported beside it as destroy_ms.
void InjectOnce(benchmark::State& state, StoreFixture& store, double& destroyMs) {
  auto manager = std::make_unique<SWCManager>();
  manager->InjectDB(store.db);
  benchmark::DoNotOptimize(manager->GetGraph().vertices.data());
  if (manager->GetGraph().vertices.size() != kStored) state.SkipWithError("vertices missing");
  state.PauseTiming();
  const auto start = std::chrono::steady_clock::now();
  manager.reset();
  destroyMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.ResumeTiming();
}

void BM_InjectDBCold(benchmark::State& state) {
  StoreFixture& store = Store();
  double destroyMs = 0.0;
  for (auto _ : state) InjectOnce(state, store, destroyMs);
  state.counters["destroy_ms"] = destroyMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InjectDBCold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InjectDBWarm(benchmark::State& state) {
  StoreFixture& store = Store();
  double destroyMs = 0.0;
  for (auto _ : state) InjectOnce(state, store, destroyMs);
  state.counters["destroy_ms"] = destroyMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InjectDBWarm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The peer: every key and value of the same records visited once.
void BM_BareScan(benchmark::State& state) {
  StoreFixture& store = Store();
  for (auto _ : state) {
    size_t bytes = 0, keys = 0;
    for (const char* prefix : {"default::swcVertices::", "default::edge::"}) {
      for (ProjectIO::DBIterator it(store.db, prefix); it.IsValid(); it.Next()) {
        bytes += it.GetKeyView().size() + it.GetValueView().size();
        ++keys;
      }
    }
    benchmark::DoNotOptimize(bytes);
    if (keys != 2 * kStored) state.SkipWithError("keys missing");
  }
}
BENCHMARK(BM_BareScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A chain of n vertices built in memory (no store attached).
std::unique_ptr<SWCManager> Chain(int64_t n) {
  auto manager = std::make_unique<SWCManager>();
  for (int64_t i = 0; i < n; ++i) {
    manager->InsertPoint(
        glm::vec3(static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0.0f), 1.0f,
        static_cast<int32_t>(i % 5));
    if (i > 0) manager->InsertEdge(i, i - 1);
  }
  return manager;
}

void BM_DrawingPass(benchmark::State& state) {
  static std::unique_ptr<SWCManager> manager = Chain(kDrawn);
  GeometryRenderer renderer(0);
  for (auto _ : state) {
    renderer.Clear(false);
    manager->Update(&renderer, nullptr);
    benchmark::DoNotOptimize(renderer.GetVertices().data());
  }
  state.counters["vertices_out"] = static_cast<double>(renderer.GetVertices().size());
}
BENCHMARK(BM_DrawingPass)->Unit(benchmark::kMillisecond);

// The peer: the same vertex records (two per edge, one per node) written into
// a plain vector with their transformed position, size and palette colour.
void BM_PlainVectorFill(benchmark::State& state) {
  static std::unique_ptr<SWCManager> manager = Chain(kDrawn);
  const auto& vertices = manager->GetGraph().vertices;
  const auto& edges = manager->GetEdgeIndices();
  const glm::mat4 transform = manager->GetTransform();
  std::vector<GeometryVertex> out;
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
  for (auto _ : state) {
    out.clear();
    for (const auto& [child, parent] : edges) {
      add(vertices[parent]);
      add(vertices[child]);
    }
    for (const SWCP::Vertex& v : vertices) add(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["vertices_out"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PlainVectorFill)->Unit(benchmark::kMillisecond);

// One DeletePoint in a fresh chain of 10^5 vertices: range(0) 0 deletes the
// last vertex (a leaf), 1 the middle one (the chain splits in two).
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

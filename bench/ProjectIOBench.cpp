// Native project reads: random reads of 128^3 uint16 bricks from the block
// cache and from the volume file (through the page cache: decode, checksum
// and copy), against the LZ4 decompression and XXH64 limits measured on the
// same bricks in the same run. Bytes processed are uncompressed brick bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include <xxhash.h>

#include "ProjectFileIO/Project.h"

namespace {

constexpr int kEdge = 128;
constexpr int kFrames = 2;
constexpr int kNodes = 9;  // K = 8, h = 1
constexpr uint64_t kBrickBytes = uint64_t{kEdge} * kEdge * kEdge * 2;

// Microscopy-like 12-bit data: smooth structure plus sensor noise, which
// compresses to roughly half.
Raster MakeBrick(uint32_t seed) {
  Raster brick = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kEdge));
  auto* v = reinterpret_cast<uint16_t*>(brick.GetData());
  std::mt19937 random(seed);
  size_t i = 0;
  for (int z = 0; z < kEdge; ++z) {
    for (int y = 0; y < kEdge; ++y) {
      for (int x = 0; x < kEdge; ++x, ++i) {
        const double base = 1200 + 600 * std::sin((x + seed) / 9.0) * std::cos((y - z) / 13.0);
        v[i] = static_cast<uint16_t>(base + (random() & 31));
      }
    }
  }
  return brick;
}

// One project for the whole run, in a temporary folder removed at exit.
struct Fixture {
  std::filesystem::path root;
  ProjectIO::Project project;
  std::vector<Raster> bricks;

  Fixture() {
    root = std::filesystem::temp_directory_path() /
           ("velmora-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(root / "appdata");
    setenv("XDG_DATA_HOME", (root / "appdata").c_str(), 1);
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = 8;
    geometry.height = 1;
    geometry.blockSize = glm::ivec3(kEdge);
    {
      ProjectIO::Project writer = ProjectIO::CreateProject(root.string(), "bench", false);
      writer.Init(geometry, kFrames, ProjectIO::UINT16, ProjectIO::SingleChannel);
      for (int frame = 0; frame < kFrames; ++frame) {
        for (int node = 0; node < kNodes; ++node) {
          bricks.push_back(MakeBrick(static_cast<uint32_t>(frame * kNodes + node)));
          writer.AddBlock(frame, node, bricks.back(), MemoryReservation());
        }
      }
      writer.FinalizeConversion();
    }
    project = ProjectIO::OpenProject((root / "bench" / "bench.vlg").string());
  }
  ~Fixture() {
    project.Close();
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBrickBytes));
}

void BM_CachedBrickRead(benchmark::State& state) {
  Fixture& f = Shared();
  for (int slot = 0; slot < kFrames * kNodes; ++slot) {
    const Raster loaded = f.project.GetBlockSynchronous(
        slot / kNodes, slot % kNodes, f.project.GetReserver().MakeAReservation(2 * kBrickBytes),
        true);
    if (!loaded.Valid()) state.SkipWithError("brick not readable");
  }
  std::mt19937 random(1);
  for (auto _ : state) {
    const int slot = static_cast<int>(random() % (kFrames * kNodes));
    Raster raster = f.project.GetBlock(slot / kNodes, slot % kNodes, false);
    benchmark::DoNotOptimize(raster.GetData());
    if (!raster.Valid()) state.SkipWithError("cache miss");
  }
  Finish(state);
}
BENCHMARK(BM_CachedBrickRead);

// From the file on every read: record read, LZ4 decode, XXH64 check.
void BM_UncachedBrickRead(benchmark::State& state) {
  Fixture& f = Shared();
  auto impl = f.project.GetImplementation();
  while (impl->FreeBlock()) {
  }
  MemoryReserver reserver = f.project.GetReserver();
  std::mt19937 random(2);
  for (auto _ : state) {
    const int slot = static_cast<int>(random() % (kFrames * kNodes));
    Raster raster = f.project.GetBlockSynchronous(
        slot / kNodes, slot % kNodes, reserver.MakeAReservation(2 * kBrickBytes), false);
    benchmark::DoNotOptimize(raster.GetData());
    if (!raster.Valid()) state.SkipWithError("brick not readable");
  }
  Finish(state);
}
BENCHMARK(BM_UncachedBrickRead)->Unit(benchmark::kMicrosecond);

// The asynchronous path: queued on the "Project IO" worker, then evicted.
void BM_UncachedAsyncBrickRead(benchmark::State& state) {
  Fixture& f = Shared();
  auto impl = f.project.GetImplementation();
  while (impl->FreeBlock()) {
  }
  std::mt19937 random(3);
  for (auto _ : state) {
    const int slot = static_cast<int>(random() % (kFrames * kNodes));
    f.project.GetBlock(slot / kNodes, slot % kNodes, true);
    impl->Wait();
    Raster raster = f.project.GetBlock(slot / kNodes, slot % kNodes, false);
    benchmark::DoNotOptimize(raster.GetData());
    if (!raster.Valid()) state.SkipWithError("brick not loaded");
    raster = Raster();
    impl->FreeBlock();
  }
  Finish(state);
}
BENCHMARK(BM_UncachedAsyncBrickRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The limit: LZ4 block decoding of the same bricks, compressed as the file
// holds them (high compression, level 9).
void BM_LZ4DecompressLimit(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<std::vector<char>> packed;
  for (const Raster& brick : f.bricks) {
    std::vector<char> block(LZ4_compressBound(static_cast<int>(kBrickBytes)));
    const int n = LZ4_compress_HC(reinterpret_cast<const char*>(brick.GetData()), block.data(),
                                  static_cast<int>(kBrickBytes), static_cast<int>(block.size()), 9);
    block.resize(static_cast<size_t>(n));
    packed.push_back(std::move(block));
  }
  std::vector<char> out(kBrickBytes);
  std::mt19937 random(4);
  size_t packedBytes = 0;
  for (const auto& block : packed) packedBytes += block.size();
  for (auto _ : state) {
    const auto& block = packed[random() % packed.size()];
    const int decoded = LZ4_decompress_safe(
        block.data(), out.data(), static_cast<int>(block.size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(decoded);
  }
  Finish(state);
  state.counters["ratio"] = static_cast<double>(packedBytes) / (packed.size() * kBrickBytes);
}
BENCHMARK(BM_LZ4DecompressLimit)->Unit(benchmark::kMicrosecond);

void BM_XXH64Limit(benchmark::State& state) {
  Fixture& f = Shared();
  std::mt19937 random(5);
  for (auto _ : state) {
    const Raster& brick = f.bricks[random() % f.bricks.size()];
    benchmark::DoNotOptimize(XXH64(brick.GetData(), kBrickBytes, 0));
  }
  Finish(state);
}
BENCHMARK(BM_XXH64Limit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

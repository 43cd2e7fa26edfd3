// Native project reads: random reads of 128^3 uint16 bricks from the block
// cache and from the volume file (through the page cache: record read,
// checksum, decode), against the limit measured on the same bricks in the
// same run: c-blosc decoding of chunks made as the file makes them (LZ4,
// byte shuffle of 2, level 5) plus the XXH64 of each chunk. Bytes processed
// are uncompressed brick bytes (decompressed voxels).
//
// Counters of BM_UncachedBrickRead: limit_GBps (the limit, one core),
// vs_limit (target: at least 0.9), worst_vs_limit (the slowest tenth of the
// reads against the limit of the same iterations), GBps_per_core (target:
// at least 2.5), and read_limit_GBps and vs_read_limit: the same limit with
// each chunk first read from a file of the chunks in the page cache (pread
// into a reused buffer), the copy out of the page cache that a read from
// the file cannot skip.
// BM_CompressionRatio: the stored size of the bricks as this format stores
// them and as LZ4-HC level 9 (format version 2) stored them.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <blosc.h>
#include <lz4.h>
#include <lz4hc.h>
#include <xxhash.h>

#include <chrono>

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

// The bricks as c-blosc chunks made with the file's settings.
std::vector<std::vector<uint8_t>> BloscChunks(const std::vector<Raster>& bricks) {
  std::vector<std::vector<uint8_t>> chunks;
  for (const Raster& brick : bricks) {
    std::vector<uint8_t> chunk(kBrickBytes + BLOSC_MAX_OVERHEAD);
    const int n = blosc_compress_ctx(5, BLOSC_SHUFFLE, 2, kBrickBytes, brick.GetData(),
                                     chunk.data(), chunk.size(), BLOSC_LZ4_COMPNAME, 0, 1);
    chunk.resize(static_cast<size_t>(std::max(n, 0)));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The hash library's fastest entry for a brick-sized input: its streaming
// calls run about a third faster than the one-shot XXH64 on the machines
// measured, give the same value, and are what the file's reads use.
uint64_t LimitChecksum(const uint8_t* data, size_t size) {
  thread_local XXH64_state_t* hashState = XXH64_createState();
  XXH64_reset(hashState, 0);
  XXH64_update(hashState, data, size);
  return XXH64_digest(hashState);
}

// The limit, one brick: the checksum of the stored chunk, then its decoding
// into a buffer that is reused (never zero-filled).
void DecodeChunk(const std::vector<uint8_t>& chunk, std::vector<uint8_t>& out) {
  benchmark::DoNotOptimize(LimitChecksum(chunk.data(), chunk.size()));
  const int decoded = blosc_decompress_ctx(chunk.data(), out.data(), out.size(), 1);
  benchmark::DoNotOptimize(decoded);
}

// From the file on every read: record read, XXH64 check, c-blosc decode,
// with the limit on the same brick in the same iteration, the two taking
// turns at going first: on a shared machine a burst of load then falls on
// both alike instead of on whichever phase happened to run during it. The
// reported time is the read alone; vs_limit is over all iterations and
// worst_vs_limit over the slowest tenth of them.
void BM_UncachedBrickRead(benchmark::State& state) {
  Fixture& f = Shared();
  auto impl = f.project.GetImplementation();
  while (impl->FreeBlock()) {
  }
  MemoryReserver reserver = f.project.GetReserver();
  const std::vector<std::vector<uint8_t>> chunks = BloscChunks(f.bricks);
  std::vector<uint8_t> out(kBrickBytes);
  // The chunks one after another in a file, read back through the page cache.
  const std::filesystem::path chunkPath = f.root / "chunks.bin";
  std::vector<off_t> chunkOffsets;
  const int chunkFile = ::open(chunkPath.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  if (chunkFile < 0) {
    state.SkipWithError("no file for the chunks");
    return;
  }
  off_t end = 0;
  for (const std::vector<uint8_t>& chunk : chunks) {
    chunkOffsets.push_back(end);
    if (::pwrite(chunkFile, chunk.data(), chunk.size(), end) != static_cast<ssize_t>(chunk.size())) {
      state.SkipWithError("the chunks could not be written");
      ::close(chunkFile);
      return;
    }
    end += static_cast<off_t>(chunk.size());
  }
  std::vector<uint8_t> readBuffer(kBrickBytes + BLOSC_MAX_OVERHEAD);
  // Its own output: sharing the limit's would hand the limit a buffer still
  // in the cache whenever it runs right after this step.
  std::vector<uint8_t> readOut(kBrickBytes);
  std::mt19937 random(2);
  std::vector<double> oursTimes, limitTimes, readLimitTimes;
  int turn = 0;
  for (auto _ : state) {
    const int slot = static_cast<int>(random() % (kFrames * kNodes));
    double oursSeconds = 0.0;
    double limitSeconds = 0.0;
    const auto read = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      Raster raster = f.project.GetBlockSynchronous(
          slot / kNodes, slot % kNodes, reserver.MakeAReservation(2 * kBrickBytes), false);
      benchmark::DoNotOptimize(raster.GetData());
      if (!raster.Valid()) state.SkipWithError("brick not readable");
      raster = Raster();
      oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const auto limit = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      DecodeChunk(chunks[static_cast<size_t>(slot)], out);
      limitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double readLimitSeconds = 0.0;
    const auto readLimit = [&] {
      const std::vector<uint8_t>& chunk = chunks[static_cast<size_t>(slot)];
      const auto t0 = std::chrono::steady_clock::now();
      if (::pread(chunkFile, readBuffer.data(), chunk.size(), chunkOffsets[static_cast<size_t>(slot)]) !=
          static_cast<ssize_t>(chunk.size())) {
        state.SkipWithError("a chunk could not be read back");
      }
      benchmark::DoNotOptimize(LimitChecksum(readBuffer.data(), chunk.size()));
      benchmark::DoNotOptimize(
          blosc_decompress_ctx(readBuffer.data(), readOut.data(), readOut.size(), 1));
      readLimitSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Each of the three goes first in turn.
    const std::function<void()> steps[3] = {read, limit, readLimit};
    for (int k = 0; k < 3; ++k) steps[(turn + k) % 3]();
    turn = (turn + 1) % 3;
    state.SetIterationTime(oursSeconds);
    oursTimes.push_back(oursSeconds);
    limitTimes.push_back(limitSeconds);
    readLimitTimes.push_back(readLimitSeconds);
  }
  ::close(chunkFile);
  std::error_code removeError;
  std::filesystem::remove(chunkPath, removeError);
  Finish(state);
  double ours = 0.0, limit = 0.0, readLimit = 0.0;
  for (size_t i = 0; i < oursTimes.size(); ++i) {
    ours += oursTimes[i];
    limit += limitTimes[i];
    readLimit += readLimitTimes[i];
  }
  // The slowest tenth of the reads against the limit of the same iterations.
  std::vector<size_t> order(oursTimes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return oursTimes[a] / limitTimes[a] > oursTimes[b] / limitTimes[b]; });
  double worstOurs = 0.0, worstLimit = 0.0;
  for (size_t i = 0; i < std::max<size_t>(1, order.size() / 10) && i < order.size(); ++i) {
    worstOurs += oursTimes[order[i]];
    worstLimit += limitTimes[order[i]];
  }
  const double iterations = static_cast<double>(std::max<size_t>(1, oursTimes.size()));
  state.counters["GBps_per_core"] = kBrickBytes / (ours / iterations) / 1e9;
  state.counters["limit_GBps"] = kBrickBytes / (limit / iterations) / 1e9;
  state.counters["vs_limit"] = ours > 0.0 ? limit / ours : 0.0;
  state.counters["worst_vs_limit"] = worstOurs > 0.0 ? worstLimit / worstOurs : 0.0;
  state.counters["read_limit_GBps"] = kBrickBytes / (readLimit / iterations) / 1e9;
  state.counters["vs_read_limit"] = ours > 0.0 ? readLimit / ours : 0.0;
}
BENCHMARK(BM_UncachedBrickRead)->Unit(benchmark::kMicrosecond)->UseManualTime();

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

// The limit alone: checksum and c-blosc decoding of the same bricks.
void BM_BloscDecodeXXH64Limit(benchmark::State& state) {
  Fixture& f = Shared();
  const std::vector<std::vector<uint8_t>> chunks = BloscChunks(f.bricks);
  std::vector<uint8_t> out(kBrickBytes);
  std::mt19937 random(4);
  for (auto _ : state) DecodeChunk(chunks[random() % chunks.size()], out);
  Finish(state);
}
BENCHMARK(BM_BloscDecodeXXH64Limit)->Unit(benchmark::kMicrosecond);

// Stored bytes per brick byte (ratio = brick bytes / stored bytes): c-blosc
// as written today, and LZ4-HC level 9 as format version 2 wrote them, with
// their encoding speeds on one core.
void BM_CompressionRatio(benchmark::State& state) {
  Fixture& f = Shared();
  double bloscSeconds = 0.0;
  double hcSeconds = 0.0;
  size_t blosc = 0;
  size_t hc = 0;
  for (auto _ : state) {
    blosc = 0;
    hc = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& chunk : BloscChunks(f.bricks)) blosc += chunk.size();
    auto t1 = std::chrono::steady_clock::now();
    for (const Raster& brick : f.bricks) {
      std::vector<char> block(LZ4_compressBound(static_cast<int>(kBrickBytes)));
      hc += static_cast<size_t>(
          LZ4_compress_HC(reinterpret_cast<const char*>(brick.GetData()), block.data(),
                          static_cast<int>(kBrickBytes), static_cast<int>(block.size()), 9));
    }
    auto t2 = std::chrono::steady_clock::now();
    bloscSeconds += std::chrono::duration<double>(t1 - t0).count();
    hcSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double raw = static_cast<double>(f.bricks.size() * kBrickBytes);
  state.counters["ratio_blosc"] = raw / static_cast<double>(blosc);
  state.counters["ratio_lz4hc9"] = raw / static_cast<double>(hc);
  state.counters["encode_blosc_GBps"] = raw * state.iterations() / bloscSeconds / 1e9;
  state.counters["encode_lz4hc9_GBps"] = raw * state.iterations() / hcSeconds / 1e9;
}
BENCHMARK(BM_CompressionRatio)->Iterations(1)->Unit(benchmark::kSecond);

// The c-blosc level of the file's bodies: for each level, the ratio and the
// encoding and decoding speeds on one core (LZ4, byte shuffle of 2).
void BM_BloscLevel(benchmark::State& state) {
  Fixture& f = Shared();
  const int level = static_cast<int>(state.range(0));
  std::vector<uint8_t> chunk(kBrickBytes + BLOSC_MAX_OVERHEAD);
  std::vector<uint8_t> out(kBrickBytes);
  double encodeSeconds = 0.0;
  double decodeSeconds = 0.0;
  size_t stored = 0;
  size_t bricks = 0;
  for (auto _ : state) {
    for (const Raster& brick : f.bricks) {
      const auto t0 = std::chrono::steady_clock::now();
      const int n = blosc_compress_ctx(level, BLOSC_SHUFFLE, 2, kBrickBytes, brick.GetData(),
                                       chunk.data(), chunk.size(), BLOSC_LZ4_COMPNAME, 0, 1);
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(blosc_decompress_ctx(chunk.data(), out.data(), out.size(), 1));
      const auto t2 = std::chrono::steady_clock::now();
      encodeSeconds += std::chrono::duration<double>(t1 - t0).count();
      decodeSeconds += std::chrono::duration<double>(t2 - t1).count();
      stored += static_cast<size_t>(std::max(n, 0));
      ++bricks;
    }
  }
  const double raw = static_cast<double>(bricks * kBrickBytes);
  state.counters["ratio"] = raw / static_cast<double>(stored);
  state.counters["encode_GBps"] = raw / encodeSeconds / 1e9;
  state.counters["decode_GBps"] = raw / decodeSeconds / 1e9;
}
BENCHMARK(BM_BloscLevel)->DenseRange(1, 9, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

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

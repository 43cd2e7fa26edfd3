// Zarr block reads: every 256 x 256 x 128 block of level 0 of a generated 1024 x 1024 x
// 256 uint16 store (blosc-lz4 with shuffle, 64^3 chunks, written by
// zarr-python), in MB/s of decoded voxels. Measured in the same run:
// zarr-python reading the whole array, and raw blosc_decompress of the same
// chunks (already in memory) on all cores. Targets: at least 70% of the raw
// figure, and faster than zarr-python. Also every z plane read whole by as
// many callers as a conversion uses (the way a conversion reads a store),
// against the same raw figure: each 64-deep chunk is then decoded once, not
// once per plane.

#include <blosc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/ZarrReader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const glm::ivec3 kSize(1024, 1024, 256);
const double kBytes = 1024.0 * 1024.0 * 256.0 * 2.0;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// Every block read once, by `callers` threads taking blocks in turn (a
// conversion reads several blocks at once; they share the reader's pool).
double ReaderSeconds(const fs::path& store, int callers = 1) {
  ZarrReader reader;
  if (!reader.OpenFile(store.string())) return -1;
  const glm::ivec3 block(256, 256, 128);
  std::vector<glm::ivec3> offsets;
  for (int z = 0; z < kSize.z; z += block.z)
    for (int y = 0; y < kSize.y; y += block.y)
      for (int x = 0; x < kSize.x; x += block.x) offsets.emplace_back(x, y, z);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  auto work = [&] {
    for (size_t i; (i = next++) < offsets.size();) {
      if (!reader.ReadBlock(offsets[i], block, 0, 0).Valid()) failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (int c = 1; c < callers; ++c) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  const double seconds = Seconds(start);
  return failed ? -1 : seconds;
}

// Every z plane of level 0 read whole, by `callers` threads taking planes in
// order, as a conversion reads them.
double PlaneSeconds(const fs::path& store, int callers, uint64_t* decodes = nullptr) {
  ZarrReader reader;
  if (!reader.OpenFile(store.string())) return -1;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  auto work = [&] {
    for (int z; (z = next++) < kSize.z;) {
      if (!reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(kSize.x, kSize.y, 1), 0, 0).Valid()) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int c = 1; c < callers; ++c) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  const double seconds = Seconds(start);
  if (decodes) *decodes = reader.GetSharedChunkDecodes();
  return failed ? -1 : seconds;
}

// Threads of the raw decoding: one per core, or VELMORA_ZARR_BENCH_THREADS
// (which also sets the plane readers), to compare the work per chunk
// without the machine's other load deciding how many cores each side gets.
unsigned RawThreads() {
  if (const char* t = std::getenv("VELMORA_ZARR_BENCH_THREADS")) return std::max(1, std::atoi(t));
  return std::max(1u, std::thread::hardware_concurrency());
}

double RawBloscSeconds(const fs::path& arrayFolder) {
  std::vector<std::string> chunks;
  for (const auto& entry : fs::directory_iterator(arrayFolder)) {
    if (entry.path().filename().string()[0] == '.') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    chunks.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const unsigned threads = RawThreads();
  const size_t chunkBytes = 64 * 64 * 64 * 2;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<char> out(chunkBytes);
      for (size_t i; (i = next++) < chunks.size();) {
        if (blosc_decompress_ctx(chunks[i].data(), out.data(), out.size(), 1) <= 0) failed = true;
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = Seconds(start);
  return failed ? -1 : seconds;
}

}  // namespace

// With an argument: the store folder to use (written there when missing, and
// kept), for repeated runs.
int main(int argc, char** argv) {
  const bool keep = argc > 1;
  const fs::path folder =
      keep ? fs::path(argv[1])
           : fs::temp_directory_path() / ("velmora-zarr-bench-" + std::to_string(getpid()));
  const std::string script = std::string(VELMORA_BENCH_DIR) + "/zarr_bench_store.py";
  if (!fs::exists(folder / "0" / ".zarray")) {
    std::printf("writing the store (zarr-python) ...\n");
    if (Run("/usr/bin/python3 '" + script + "' write '" + folder.string() + "'") != 0) return 1;
  }

  double ours = 1e9, raw = 1e9, two = 1e9, planes = 1e9;
  uint64_t planeDecodes = 0;
  const int planeCallers = std::getenv("VELMORA_ZARR_BENCH_THREADS")
                               ? static_cast<int>(RawThreads())
                               : std::max(1, static_cast<int>(RawThreads()) - 1);
  if (std::getenv("VELMORA_ZARR_BENCH_READER_ONLY")) {  // for profiling the reader alone
    for (int i = 0; i < 5; ++i) ours = std::min(ours, ReaderSeconds(folder));
    std::printf("ZarrReader: %.1f MB/s\n", kBytes / 1e6 / ours);
    return 0;
  }
  if (std::getenv("VELMORA_ZARR_BENCH_PLANES_ONLY")) {  // for profiling the plane reads alone
    uint64_t decodes = 0;
    for (int i = 0; i < 5; ++i) {
      planes = std::min(planes, PlaneSeconds(folder, planeCallers, &decodes));
    }
    std::printf(
        "ZarrReader, every z plane by %d callers: %.1f MB/s (%llu chunk decodes for %d "
        "chunks)\n",
        planeCallers, kBytes / 1e6 / planes, static_cast<unsigned long long>(decodes),
        (kSize.x / 64) * (kSize.y / 64) * (kSize.z / 64));
    return 0;
  }
  if (std::getenv("VELMORA_ZARR_BENCH_PLANES_AND_RAW")) {  // the plane row alone, quickly
    for (int i = 0; i < 5; ++i) {
      planes = std::min(planes, PlaneSeconds(folder, planeCallers));
      raw = std::min(raw, RawBloscSeconds(folder / "0"));
    }
    std::printf("plane reads by %d callers %.4f s, raw decode on %u threads %.4f s: %.2f\n",
                planeCallers, planes, RawThreads(), raw, raw / planes);
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    const double r = ReaderSeconds(folder);
    const double b = RawBloscSeconds(folder / "0");
    const double t = ReaderSeconds(folder, 2);
    const double p = PlaneSeconds(folder, planeCallers, &planeDecodes);
    two = std::min(two, t);
    planes = std::min(planes, p);
    if (r < 0 || b < 0 || t < 0 || p < 0) {
      std::printf("a read failed\n");
      return 1;
    }
    ours = std::min(ours, r);
    raw = std::min(raw, b);
  }
  const std::string out = (folder.string() + ".zarr-python.txt");
  if (Run("/usr/bin/python3 '" + script + "' read '" + folder.string() + "' > '" + out + "'") != 0)
    return 1;
  std::ifstream in(out);
  std::string word;
  double python = 0;
  in >> word >> python;

  const double mb = kBytes / 1e6;
  std::printf("ZarrReader, every 256 x 256 x 128 block of level 0: %8.1f MB/s (%.3f s)\n",
              mb / ours, ours);
  std::printf("ZarrReader, the same blocks by two callers:  %8.1f MB/s (%.3f s)\n", mb / two, two);
  std::printf(
      "ZarrReader, every z plane by %d callers:    %8.1f MB/s (%.3f s; %llu decodes of %d "
      "chunks)\n",
      planeCallers, mb / planes, planes, static_cast<unsigned long long>(planeDecodes),
      (kSize.x / 64) * (kSize.y / 64) * (kSize.z / 64));
  std::printf("raw blosc_decompress, %u threads:          %8.1f MB/s (%.3f s)\n",
              RawThreads(), mb / raw, raw);
  std::printf("zarr-python, whole array:                  %8.1f MB/s (%.3f s)\n", mb / python,
              python);
  std::printf(
      "reader / raw decompression: %.2f (target >= 0.70); reader / zarr-python: %.2f (target > "
      "1)\n",
      raw / ours, python / ours);
  std::printf("plane reads / raw decompression: %.2f (target >= 0.70)\n", raw / planes);
  std::error_code code;
  if (!keep) fs::remove_all(folder, code);
  fs::remove(out, code);
  return 0;
}

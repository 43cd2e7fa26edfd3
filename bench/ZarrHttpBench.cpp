// Remote Zarr reads: a generated 1024 x 1024 x 128 uint16 store (256 MiB of
// voxels, blosc-lz4, 64^3 chunks, written by zarr-python) served by
// http.server on 127.0.0.1, read whole through the HTTP store twice: cold
// (every object fetched and cached) and warm (everything from the cache).
// Measured in the same run: curl fetching the same objects in parallel
// (the cold peer) and the local-folder store reading the same blocks (the
// warm peer). Targets: cold within 1.5x of parallel curl, warm within 1.2x
// of the local store.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const glm::ivec3 kSize(1024, 1024, 128);
const double kMiB = 1024.0 * 1024.0;
const double kBytes = 1024.0 * 1024.0 * 128.0 * 2.0;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Starts the test suite's file server on the folder; returns its port.
int StartServer(const fs::path& folder, const fs::path& log, pid_t& pid) {
  return StartPythonServer({std::string(VELMORA_SOURCE_DIR) +
                                "/tests/Foundation/Voxels/ZarrHelpers/zarr_http_server.py",
                            folder.string(), log.string()},
                           pid);
}

// Every 256 x 256 x 128 block of level 0 read once by four callers.
double ReadAll(const std::string& location, const std::string& cache, bool& ok) {
  ZarrReader reader;
  ok = reader.OpenFile(location, cache);
  if (!ok) return -1;
  const glm::ivec3 block(256, 256, 128);
  std::vector<glm::ivec3> offsets;
  for (int y = 0; y < kSize.y; y += block.y)
    for (int x = 0; x < kSize.x; x += block.x) offsets.emplace_back(x, y, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  auto work = [&] {
    for (size_t i; (i = next++) < offsets.size();) {
      if (!reader.ReadBlock(offsets[i], block, 0, 0).Valid()) failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (int c = 1; c < 4; ++c) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  const double seconds = Seconds(start);
  ok = !failed;
  return seconds;
}

}  // namespace

int main() {
  SetLoggingFunc(nullptr);
  char pattern[] = "/tmp/velmora-zarrhttp-bench-XXXXXX";
  const fs::path base = mkdtemp(pattern);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
  ConfigManager::Init();
  ConfigManager::LoadConfig();

  const fs::path served = base / "served";
  const fs::path store = served / "bench.zarr";
  fs::create_directories(served);
  const std::string writer = std::string(VELMORA_SOURCE_DIR) + "/bench/zarr_bench_store.py";
  if (std::system(("/usr/bin/python3 '" + writer + "' write '" + store.string() + "' 128").c_str()) != 0) {
    std::fprintf(stderr, "could not write the store\n");
    return 1;
  }
  uint64_t stored = 0;
  std::vector<std::string> objects;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    if (!entry.is_regular_file()) continue;
    stored += entry.file_size();
    objects.push_back(entry.path().lexically_relative(served).generic_string());
  }
  pid_t server = -1;
  const int port = StartServer(served, base / "requests.log", server);
  if (port <= 0) {
    std::fprintf(stderr, "the HTTP server did not start\n");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bench.zarr";

  // Parallel curl over the same objects.
  const fs::path config = base / "curl.config";
  {
    std::ofstream out(config);
    for (const std::string& object : objects) {
      out << "url = \"http://127.0.0.1:" << port << "/" << object << "\"\noutput = \"/dev/null\"\n";
    }
  }
  double curlSeconds = 1e9;
  for (int run = 0; run < 2; ++run) {
    const auto start = Clock::now();
    const int status = std::system(("curl --parallel --parallel-max 32 --no-progress-meter -f -K '" + config.string() + "'").c_str());
    if (status != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curlSeconds = std::min(curlSeconds, Seconds(start));
  }

  bool ok = false;
  const fs::path cache = base / "cache";
  fs::create_directories(cache / ".Velmora");
  const double cold = ReadAll(url, cache.string(), ok);
  if (!ok) {
    std::fprintf(stderr, "the cold read failed\n");
    return 1;
  }
  double warm = 1e9;
  double local = 1e9;
  for (int run = 0; run < 3; ++run) {
    warm = std::min(warm, ReadAll(url, cache.string(), ok));
    if (!ok) {
      std::fprintf(stderr, "the warm read failed\n");
      return 1;
    }
    local = std::min(local, ReadAll(store.string(), "", ok));
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);

  std::printf("Zarr over HTTP: 1024 x 1024 x 128 uint16 (%.0f MiB of voxels, %.0f MiB stored in %zu objects)\n",
              kBytes / kMiB, stored / kMiB, objects.size());
  std::printf("  cold, HTTP store        %7.3f s  %8.1f MB/s\n", cold, kBytes / kMiB / cold);
  std::printf("  parallel curl (32)      %7.3f s  %8.1f MB/s   ours / curl  = %.2f (target <= 1.5)\n",
              curlSeconds, kBytes / kMiB / curlSeconds, cold / curlSeconds);
  std::printf("  warm, from the cache    %7.3f s  %8.1f MB/s\n", warm, kBytes / kMiB / warm);
  std::printf("  local-folder store      %7.3f s  %8.1f MB/s   warm / local = %.2f (target <= 1.2)\n", local,
              kBytes / kMiB / local, warm / local);
  std::error_code code;
  fs::remove_all(base, code);
  return 0;
}

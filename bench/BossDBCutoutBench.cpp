// BossDB cutouts: 64^3 uint16 blocks of textured, noisy voxels (Blosc lz4)
// served by the test suite's stub archive on 127.0.0.1, read by 8 threads
// through BossDBReader::ReadBlock. Measured in the same run:
//   - fetch only: the same requests through the same HTTP service, bodies
//     not decoded (what the stub and the transfer allow);
//   - blosc only: blosc_decompress_ctx of the same bodies on 8 threads (the
//     decompression limit).
// The reader's limit is the slower of the two; target: at least 80% of it.

#include <blosc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Readers/BossDBReader.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kBlock = 64;
// 8 threads times 12 blocks makes 96, which fills the 4 x 4 x 6 grid of blocks that main opens in
// the reader; changing either count means changing that extent too.
constexpr int kBlocksPerThread = 12;
// Bytes of one decoded block, 524288. It sizes the decompression buffer as well as the MB/s
// figures, so it has to follow kBlock.
constexpr double kBlockBytes = 64.0 * 64.0 * 64.0 * 2.0;
const double kMB = 1e6;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int StartStub(pid_t& pid) {
  return StartPythonServer(
      {std::string(VELMORA_SOURCE_DIR) + "/tests/Foundation/Voxels/Readers/bossdb_stub.py"}, pid);
}

// Lays the blocks out x first, then y, then z, four to a row and sixteen to a layer. Index 37
// gives (64, 64, 128).
glm::ivec3 BlockOrigin(int index) {
  return glm::ivec3((index % 4) * kBlock, ((index / 4) % 4) * kBlock, (index / 16) * kBlock);
}

// The same block the reader is asked for under this index, so both passes move the same data.
// Index 37 asks for 64:128/64:128/128:192.
std::string CutoutUrl(const std::string& base, int index) {
  const glm::ivec3 o = BlockOrigin(index);
  auto range = [](int start) { return std::to_string(start) + ":" + std::to_string(start + kBlock); };
  return base + "/cutout/col1/bench/ch16/2/" + range(o.x) + "/" + range(o.y) + "/" + range(o.z) + "/0:1/";
}

// Fetches one body through the process-wide service, not decoded.
std::string Fetch(const std::string& url) {
  struct Done {
    std::mutex mutex;
    std::condition_variable ended;
    std::string body;
    bool done = false;
  };
  // Shared with the callback, which keeps its own reference: the mutex and condition stay alive
  // while the callback finishes, even if the waiting thread has already returned.
  auto done = std::make_shared<Done>();
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(url);
  request.AddHeader("Authorization", "Token public");
  request.AddHeader("Accept", "application/blosc");
  request.SetCallback([done](WebUtils::UrlResponsePtr response) {
    const char* data = nullptr;
    size_t size = 0;
    // Without a response or data the body stays empty, but done is still set, so the waiter wakes
    // and the caller sees the failure as an empty string.
    if (response) response->GetResponseData(data, size);
    std::lock_guard<std::mutex> lock(done->mutex);
    if (data) done->body.assign(data, size);
    done->done = true;
    done->ended.notify_all();
  });
  WebUtils::Service::GetInstance().AddRequest(request);
  std::unique_lock<std::mutex> lock(done->mutex);
  done->ended.wait(lock, [&] { return done->done; });
  return done->body;
}

// Calls work once on each thread with the thread's index and returns the wall time until the last
// one ends, thread start and join included.
template <typename Work>
double RunThreads(Work work) {
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { work(t); });
  for (std::thread& thread : threads) thread.join();
  return Seconds(start);
}

}  // namespace

int main() {
  SetLoggingFunc(nullptr);
  const fs::path home = fs::temp_directory_path() / ("velmora-bossdb-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
  ConfigManager::Init();
  ConfigManager::LoadConfig();

  pid_t pid = -1;
  const int port = StartStub(pid);
  if (port <= 0) {
    std::fprintf(stderr, "the stub archive did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  ConfigManager::SetStringVariable("bossDBBaseUrl", base);
  WebUtils::ConnectionSettings settings;
  settings.m_verbose = false;
  settings.m_dumpRequest = false;
  WebUtils::Service::GetInstance().Init(kThreads, settings);

  const int blocks = kThreads * kBlocksPerThread;
  // Warm-up: the stub makes each body once; every measured pass is served
  // from its memory.
  std::vector<std::string> bodies(static_cast<size_t>(blocks));
  // Each thread strides through the blocks: thread 3 takes 3, 11, 19 up to 91. No element is
  // written by two threads and the vector is already at full size, so no lock is needed.
  RunThreads([&](int t) {
    for (int i = t; i < blocks; i += kThreads) bodies[static_cast<size_t>(i)] = Fetch(CutoutUrl(base, i));
  });
  double compressed = 0;
  for (const std::string& body : bodies) compressed += static_cast<double>(body.size());

  BossDBReader reader;
  reader.OpenExperiment("col1", "bench", "ch16", {0, 0, 0}, {4 * kBlock, 4 * kBlock, 6 * kBlock});
  // Counts failures over all three measured passes; atomic because the threads of a pass share it.
  std::atomic<int> failed{0};
  // One reader serves all the threads at once, so any waiting between them inside it is part of
  // this time.
  const double readerSeconds = RunThreads([&](int t) {
    for (int i = t; i < blocks; i += kThreads) {
      if (!reader.ReadBlock(BlockOrigin(i), glm::ivec3(kBlock), 0).Valid()) ++failed;
    }
  });
  const double fetchSeconds = RunThreads([&](int t) {
    for (int i = t; i < blocks; i += kThreads) {
      if (Fetch(CutoutUrl(base, i)).empty()) ++failed;
    }
  });
  const double bloscSeconds = RunThreads([&](int t) {
    // One buffer per thread, allocated once and reused for its twelve blocks.
    std::vector<uint8_t> out(static_cast<size_t>(kBlockBytes));
    for (int i = t; i < blocks; i += kThreads) {
      const std::string& body = bodies[static_cast<size_t>(i)];
      // The last argument keeps Blosc to one internal thread, so the parallelism comes from the
      // eight callers alone. A result other than the full block size counts as a failure.
      if (blosc_decompress_ctx(body.data(), out.data(), out.size(), 1) != static_cast<int>(out.size())) ++failed;
    }
  });
  kill(pid, SIGKILL);
  // Reaps the killed stub so that it does not stay behind as a zombie.
  waitpid(pid, nullptr, 0);
  fs::remove_all(home);

  auto report = [&](const char* what, double seconds) {
    std::printf("%-34s %8.1f blocks/s %9.1f MB/s\n", what, blocks / seconds, blocks * kBlockBytes / seconds / kMB);
  };
  std::printf("BossDB cutouts: %d blocks of 64^3 uint16 (%.0f MB raw, ratio %.2f), %d threads\n", blocks,
              blocks * kBlockBytes / kMB, blocks * kBlockBytes / compressed, kThreads);
  report("reader ReadBlock (fetch + decode)", readerSeconds);
  report("fetch only (stub + transfer)", fetchSeconds);
  report("blosc_decompress only", bloscSeconds);
  // These are times, so the larger one is the slower step. With 0.45 s to fetch, 0.10 s to
  // decompress and 0.50 s in the reader, the ratio is 0.90 and the target is met.
  const double limit = std::max(fetchSeconds, bloscSeconds);
  const double ratio = limit / readerSeconds;
  std::printf("reader / limit (slower of fetch and decode): %.2f (target >= 0.80) %s\n", ratio,
              ratio >= 0.8 ? "met" : "NOT met");
  // Only failed reads change the exit code here; a missed target is printed and still returns 0.
  if (failed.load() > 0) {
    std::printf("%d reads failed\n", failed.load());
    return 1;
  }
  return 0;
}

// The classroom sync over 200 published files of 64 KiB to 8 MiB of random
// bytes (sizes spread evenly on a log scale) from the local fake backend and
// object store (tests/Multiplayer/classroom_fake.py): MB/s of the download
// phase (first download to the end of the run) and of the checksum phase (a
// second run whose 200 local copies are all current). In the same run, curl
// fetches the same files one after another (one process, one connection)
// and Python's zlib.crc32 reads and sums them. Medians of three runs; wall
// time; the load is printed beside. Targets: downloads within 1.3 x curl's
// time, checksums at least as fast as Python's.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Multiplayer/ClassroomFileSync.h"
#include "Online/UrlConnection.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;
constexpr int kRuns = 3;

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%03d", i);
  return name;
}

double Run(ClassroomFileSync& sync, bool fromFirstDownload) {
  sync.SyncEducationFiles();
  std::chrono::steady_clock::time_point start{};
  bool started = false;
  while (sync.IsRunning()) {
    const std::string status = sync.GetDownloadName();
    if (!started && (fromFirstDownload ? status.rfind("Downloading", 0) == 0
                                       : status == "Verifying file hashes...")) {
      start = std::chrono::steady_clock::now();
      started = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return started ? BenchSecondsSince(start) : -1.0;
}

}  // namespace

int main() {
  char home[] = "/tmp/classroom-sync-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  const fs::path root(home);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  const fs::path published = root / "published";
  fs::create_directories(published / "t1");

  std::mt19937_64 random(2026);
  uint64_t total = 0;
  std::string list = "{\"secret\":\"417\",\"list\":{";
  for (int i = 0; i < kFiles; ++i) {
    const double t = static_cast<double>(i) / (kFiles - 1);
    const size_t size = static_cast<size_t>(std::exp(std::log(64.0 * 1024) * (1 - t) +
                                                     std::log(8.0 * 1024 * 1024) * t));
    std::vector<uint64_t> words(size / 8 + 1);
    for (uint64_t& w : words) w = random();
    std::ofstream(published / "t1" / (Name(i) + ".vlk"), std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
    total += size;
    list += std::string(i ? "," : "") + "\"t1/" + Name(i) + ".vlk\":\"auto\"";
  }
  list += "}}";
  std::ofstream(root / "control.json") << list;

  pid_t pid = -1;
  const int port = StartPythonServer(
      {VELMORA_SOURCE_DIR "/tests/Multiplayer/classroom_fake.py", published.string(),
       (root / "log.jsonl").string(), (root / "control.json").string()},
      pid);
  if (port <= 0) {
    std::fprintf(stderr, "ClassroomSyncBench: the fake did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  WebUtils::Service::StartProcessWide();

  VolumeLibrary volumes;
  volumes.ReloadLibrary();
  PresentationLibrary presentations;
  presentations.SetVolumeLibrary(&volumes);
  presentations.ReloadLibrary();
  const fs::path synced = ClassroomFileSync::SyncedFolder();
  // Entries whose side files are the published ones, so a second run finds
  // every local copy current.
  for (int i = 0; i < kFiles; ++i) {
    VolumeLibrary::LibraryEntry entry;
    entry.name = Name(i);
    entry.path = (synced / (Name(i) + ".vlg")).string();
    volumes.PutEntry(entry, "", i == kFiles - 1);
  }
  ClassroomFileSync sync(&volumes, &presentations, [] { return std::string("bench"); },
                         ClassroomFileSync::Settings{base, "417"});

  // curl's job: every file once, one after another, over one connection.
  {
    std::ofstream config(root / "curl.cfg");
    for (int i = 0; i < kFiles; ++i)
      config << "url = \"" << base << "/files/t1/" << Name(i) << ".vlk\"\noutput = \""
             << (root / "curl" / (Name(i) + ".vlk")).string() << "\"\n";
  }
  const std::string python =
      "/usr/bin/python3 -c \"import glob,sys,time,zlib\n"
      "files = sorted(glob.glob(sys.argv[1] + '/*.vlk'))\n"
      "t = time.perf_counter()\n"
      "for f in files:\n"
      "    with open(f, 'rb') as h: zlib.crc32(h.read())\n"
      "print(time.perf_counter() - t)\" '" + synced.string() + "'";

  std::vector<double> download, checksum, curl, zlib;
  bool failed = false;
  for (int run = 0; run < kRuns && !failed; ++run) {
    fs::remove_all(synced);
    download.push_back(Run(sync, true));
    for (int i = 0; i < kFiles; ++i)
      failed |= fs::file_size(synced / (Name(i) + ".vlk")) !=
                fs::file_size(published / "t1" / (Name(i) + ".vlk"));
    checksum.push_back(Run(sync, false));

    fs::remove_all(root / "curl");
    fs::create_directories(root / "curl");
    const auto peer = std::chrono::steady_clock::now();
    failed |= std::system(("curl -s -f -K '" + (root / "curl.cfg").string() + "'").c_str()) != 0;
    curl.push_back(BenchSecondsSince(peer));

    FILE* out = popen(python.c_str(), "r");
    char line[64] = {};
    if (!out || !std::fgets(line, sizeof line, out)) failed = true;
    if (out) pclose(out);
    zlib.push_back(std::atof(line));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  for (double seconds : download) failed |= seconds <= 0;
  for (double seconds : checksum) failed |= seconds <= 0;
  if (failed) {
    std::fprintf(stderr, "ClassroomSyncBench: a run, a download or a peer failed\n");
    return 1;
  }
  const double mb = static_cast<double>(total) / 1e6;
  const double d = Median(download), c = Median(checksum), pc = Median(curl), pz = Median(zlib);
  std::printf("load: %s\n", BenchLoadAverage().c_str());
  std::printf("%d files, %.1f MB\n", kFiles, mb);
  std::printf("download phase: %.1f MB/s (%.2f s); curl one after another: %.1f MB/s (%.2f s); "
              "ratio %.2f (target at most 1.3)\n",
              mb / d, d, mb / pc, pc, d / pc);
  std::printf("checksum phase: %.1f MB/s (%.2f s); Python zlib.crc32: %.1f MB/s (%.2f s); "
              "ratio %.2f (target at most 1.0)\n",
              mb / c, c, mb / pz, pz, c / pz);
  return 0;
}

// Reading a 1 GiB gzip-compressed NRRD volume (1024 x 1024 x 512 uint16,
// smooth structures with noise) plane by plane, from OpenFile to the last
// plane, against `gzip -dc file > /dev/null` on the same compressed file in
// the same run. Target: at most 1.3 times gzip's time, and a peak resident
// size far below the volume (no whole-file buffer).
//
//   NRRDGzipBench [--dir FOLDER] [--runs N]
//
// The file is generated once into FOLDER (default: bench-data beside the
// current directory) and kept. Each timed run is a child process, so that
// its peak resident size is its own; the best of N runs of each side counts.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Foundation/Voxels/Readers/NRRDReader.h"
#include "SBFramework/SBAssert.h"

namespace {

namespace fs = std::filesystem;

constexpr int kX = 1024, kY = 1024, kZ = 512;

bool WriteVolume(const fs::path& data, const fs::path& header) {
  gzFile gz = gzopen(data.c_str(), "wb6");
  if (!gz) return false;
  gzbuffer(gz, 1 << 20);
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 120.0f);
  std::vector<uint16_t> plane(static_cast<size_t>(kX) * kY);
  for (int z = 0; z < kZ; ++z) {
    for (int y = 0; y < kY; ++y) {
      for (int x = 0; x < kX; ++x) {
        // Blobs and ridges like cells in tissue, plus detector noise.
        const float v =
            1800.0f +
            900.0f * std::sin(x * 0.031f + z * 0.017f) * std::cos(y * 0.027f - z * 0.011f) +
            600.0f * std::sin((x + y) * 0.005f) + noise(random);
        plane[static_cast<size_t>(y) * kX + x] =
            static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
      }
    }
    const unsigned bytes = static_cast<unsigned>(plane.size() * 2);
    if (gzwrite(gz, plane.data(), bytes) != static_cast<int>(bytes)) {
      gzclose(gz);
      return false;
    }
  }
  if (gzclose(gz) != Z_OK) return false;
  std::ofstream out(header);
  out << "NRRD0004\ntype: unsigned short\ndimension: 3\nsizes: " << kX << " " << kY << " " << kZ
      << "\nspacings: 0.2 0.2 1\nkinds: space space space\nendian: little\nencoding: gzip\n"
      << "data file: " << data.filename().string() << "\n";
  return static_cast<bool>(out);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak resident size of the finished children so far, in MiB.
double ChildrenPeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Runs the body in a child; its wall time, or -1 when it failed.
template <typename Body>
double InChild(Body body) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::current_path() / "bench-data";
  int runs = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  fs::create_directories(dir);
  const fs::path data = dir / "nrrd-bench.raw.gz";
  const fs::path header = dir / "nrrd-bench.nhdr";
  if (!fs::exists(header) || !fs::exists(data)) {
    std::printf("writing %s (1 GiB of uint16 samples, gzip level 6) ...\n", data.c_str());
    std::fflush(stdout);
    if (!WriteVolume(data, header)) {
      std::fprintf(stderr, "cannot write the benchmark volume in %s\n", dir.c_str());
      return 1;
    }
  }
  SetLoggingFunc(nullptr);
  const double compressedMiB = fs::file_size(data) / 1048576.0;
  const std::string gzipCommand = "gzip -dc '" + data.string() + "' > /dev/null";
  // Bring the compressed file into the page cache for both sides alike.
  (void)std::system(("cat '" + data.string() + "' > /dev/null").c_str());

  double gzipBest = 1e30, readerBest = 1e30;
  for (int run = 0; run < runs; ++run) {
    const double gzip = InChild([&] { return std::system(gzipCommand.c_str()) == 0; });
    if (gzip < 0) {
      std::fprintf(stderr, "gzip -dc failed\n");
      return 1;
    }
    gzipBest = std::min(gzipBest, gzip);
    // Before any reader child has run, the children's peak is gzip's (with its shell).
    if (run == 0) std::printf("  gzip -dc: peak RSS %.1f MiB\n", ChildrenPeakMiB());

    const double reader = InChild([&] {
      NRRDReader nrrd;
      if (!nrrd.OpenFile(header.string(), false)) return false;
      const glm::ivec3 size = nrrd.GetSize();
      uint64_t sum = 0;
      for (int z = 0; z < size.z; ++z) {
        const Raster plane = nrrd.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
        if (!plane.Valid()) return false;
        sum += plane.GetData()[static_cast<size_t>(z) * 7];
      }
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("  NRRD reader: peak RSS %.1f MiB (checksum %llu)\n", usage.ru_maxrss / 1024.0,
                  static_cast<unsigned long long>(sum));
      std::fflush(stdout);
      return true;
    });
    if (reader < 0) {
      std::fprintf(stderr, "the NRRD reader failed\n");
      return 1;
    }
    readerBest = std::min(readerBest, reader);
    std::printf("run %d: gzip -dc %.2f s, NRRD reader open..last plane %.2f s\n", run + 1, gzip,
                reader);
    std::fflush(stdout);
  }
  std::printf(
      "NRRD gzip 1 GiB uint16 (%.0f MiB compressed): reader %.2f s (%.0f MB/s of "
      "voxels), gzip -dc %.2f s, ratio %.2f (target <= 1.3)\n",
      compressedMiB, readerBest, 1073.741824 / readerBest, gzipBest, readerBest / gzipBest);
  std::printf("target %s\n", readerBest / gzipBest <= 1.3 ? "met" : "NOT met");
  return 0;
}

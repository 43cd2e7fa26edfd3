// A whole level into NumPy: korvane.ReadProjectRegion of a 1024 x 1024 x 256
// uint16 project's finest level (512 MiB of smooth structures over a
// background with Poisson-like noise) followed by korvane.GetRasterAsNumpyArray,
// against zarr-python reading the same voxels from the OME-Zarr store the
// project was converted from (blosc-lz4, 64^3 chunks), in the same run. Each
// read runs in a Python process of its own (its peak resident memory is its
// own), the two alternating, five rounds after one of each not counted (the
// page cache holds both stores alike). The arrays' digests must agree.
// Targets: the read at most 0.5 x zarr-python's, its peak memory at most
// 1.1 x the array.
//
// The store and the project are made once in the folder given as the first
// argument (default ./bench-data): the store by bench/zarr_bench_store.py, the
// project by `velmora convert`.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;

struct Read {
  double seconds = -1.0;
  long long peakKiB = 0;
  long long arrayKiB = 0;
  std::string digest;
};

Read RunPeer(const std::string& arguments) {
  const std::string command = "/usr/bin/python3 " VELMORA_BENCH_DIR "/region_read_peer.py " +
                              arguments + " 2>/dev/null";
  Read read;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char digest[64] = {};
    if (std::fscanf(pipe, "seconds %lf peak_kib %lld array_kib %lld digest %63s", &read.seconds,
                    &read.peakKiB, &read.arrayKiB, digest) == 4) {
      read.digest = digest;
    } else {
      read.seconds = -1.0;
    }
    pclose(pipe);
  }
  return read;
}

std::string Spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f ... %.3f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path data = fs::absolute(argc > 1 ? argv[1] : "bench-data");
  fs::create_directories(data);
  const fs::path store = data / "regionread.zarr";
  const fs::path project = data / "regionread";
  if (!fs::exists(store / "0" / ".zarray")) {
    std::printf("writing a 1024 x 1024 x 256 uint16 store into %s ...\n", store.c_str());
    std::fflush(stdout);
    const std::string write = "/usr/bin/python3 " VELMORA_BENCH_DIR "/zarr_bench_store.py write '" +
                              store.string() + "' 256";
    if (std::system(write.c_str()) != 0) {
      std::fprintf(stderr, "RegionReadBench: the store could not be written\n");
      return 1;
    }
  }
  if (!fs::exists(project / "regionread.vlg")) {
    std::error_code code;
    fs::remove_all(project, code);
    const std::string convert = VELMORA_HOST_BINARY " convert '" + store.string() + "' '" +
                                project.string() + "' >/dev/null 2>&1";
    if (std::system(convert.c_str()) != 0) {
      std::fprintf(stderr, "RegionReadBench: the conversion failed\n");
      return 1;
    }
  }
  const std::string module = fs::path(VELMORA_HOST_BINARY).parent_path().parent_path() / "python";
  const std::string korvane = "korvane '" + module + "' '" + project.string() + "' 1024 1024 256";
  const std::string zarr = "zarr '" + store.string() + "'";

  if (RunPeer(korvane).seconds < 0.0 || RunPeer(zarr).seconds < 0.0) {
    std::fprintf(stderr, "RegionReadBench: a read failed\n");
    return 1;
  }
  std::vector<double> ours, theirs, ratios;
  long long oursPeak = 0, theirsPeak = 0, arrayKiB = 0;
  bool same = true;
  for (int round = 0; round < kRounds; ++round) {
    Read a, b;
    if (round % 2 == 0) {
      a = RunPeer(korvane);
      b = RunPeer(zarr);
    } else {
      b = RunPeer(zarr);
      a = RunPeer(korvane);
    }
    if (a.seconds < 0.0 || b.seconds < 0.0) {
      std::fprintf(stderr, "RegionReadBench: a read failed\n");
      return 1;
    }
    same = same && a.digest == b.digest && a.arrayKiB == b.arrayKiB;
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
    oursPeak = std::max(oursPeak, a.peakKiB);
    theirsPeak = std::max(theirsPeak, b.peakKiB);
    arrayKiB = a.arrayKiB;
  }
  const double ratio = Median(ratios);
  const double peak = static_cast<double>(oursPeak) / static_cast<double>(std::max(arrayKiB, 1LL));
  std::printf("load %s\n", BenchLoadAverage().c_str());
  std::printf(
      "korvane.ReadProjectRegion + GetRasterAsNumpyArray, a 1024 x 1024 x 256 uint16 level "
      "(%lld MiB): median %.3f s (%s); peak %.2f x the array\n",
      arrayKiB / 1024, Median(ours), Spread(ours).c_str(), peak);
  std::printf("zarr-python's read of the same voxels: median %.3f s (%s); peak %.2f x the array\n",
              Median(theirs), Spread(theirs).c_str(),
              static_cast<double>(theirsPeak) / static_cast<double>(std::max(arrayKiB, 1LL)));
  std::printf("the two arrays: %s\n", same ? "the same voxels" : "NOT the same voxels");
  std::printf("read / zarr-python: %.2f (median of %d alternated pairs, %s); target <= 0.5: %s; "
              "peak target <= 1.1 x the array: %s\n",
              ratio, kRounds, Spread(ratios).c_str(), ratio <= 0.5 ? "met" : "NOT met",
              peak <= 1.1 ? "met" : "NOT met");
  return same ? 0 : 1;
}

// Microscopy containers: every plane of a generated 2048 x 2048 x 64 uint16
// volume read through the CZI reader (zstd_1 sub-blocks) and the Imaris
// reader (gzip-chunked level 0), in decoded megabytes per second, each
// against its peer measured in the same run: raw ZSTD_decompress of the same
// sub-blocks (in memory) and h5py reading the same dataset plane by plane.
// Targets: CZI at least 70% of raw Zstandard; Imaris no slower than h5py.

#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Foundation/Voxels/Readers/CZIReader.h"
#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "SBFramework/SBAssert.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kVolumeBytes = 2048.0 * 2048.0 * 64.0 * 2.0;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Reader>
double ReadAllPlanes(Reader& reader) {
  const glm::ivec3 size = reader.GetSize();
  const auto start = Clock::now();
  uint64_t check = 0;
  for (int z = 0; z < size.z; ++z) {
    const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
    check += plane.GetData()[z];
  }
  const double seconds = Seconds(start);
  if (check == 0xFFFFFFFFFFFFull) std::printf(" ");
  return kVolumeBytes / seconds / 1e6;
}

double BestOf(int runs, const std::function<double()>& run) {
  double best = 0.0;
  for (int i = 0; i < runs; ++i) best = std::max(best, run());
  return best;
}

}  // namespace

int main() {
  SetLoggingFunc(nullptr);
  const fs::path folder = fs::temp_directory_path() / "velmora-container-bench";
  fs::create_directories(folder);
  const fs::path script = fs::path(VELMORA_BENCH_DIR) / "container_bench_data.py";
  if (!fs::exists(folder / "bench.ims") || !fs::exists(folder / "frames.txt")) {
    std::printf("generating the 2048 x 2048 x 64 uint16 volume in %s ...\n", folder.c_str());
    const std::string command = "/usr/bin/python3 '" + script.string() + "' make '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not generate the benchmark data\n");
      return 1;
    }
  }

  // Raw Zstandard: the same frames, read into memory first.
  std::vector<std::vector<char>> frames;
  {
    std::ifstream list(folder / "frames.txt");
    std::ifstream czi(folder / "bench.czi", std::ios::binary);
    uint64_t position = 0, length = 0;
    while (list >> position >> length) {
      std::vector<char> frame(length);
      czi.seekg(static_cast<std::streamoff>(position));
      czi.read(frame.data(), static_cast<std::streamsize>(length));
      frames.push_back(std::move(frame));
    }
  }
  std::vector<char> out(1024 * 1024 * 2);
  const double zstdRate = BestOf(3, [&] {
    const auto start = Clock::now();
    for (const auto& frame : frames) {
      if (ZSTD_isError(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()))) {
        std::fprintf(stderr, "raw zstd failed\n");
      }
    }
    return kVolumeBytes / Seconds(start) / 1e6;
  });

  CZIReader czi;
  if (!czi.OpenFile((folder / "bench.czi").string())) return 1;
  const double cziRate = BestOf(3, [&] { return ReadAllPlanes(czi); });

  HDF5Reader ims;
  ims.OpenFile((folder / "bench.ims").string());
  const double imsRate = BestOf(3, [&] { return ReadAllPlanes(ims); });

  double h5pyRate = 0.0;
  for (int i = 0; i < 3; ++i) {
    const std::string command = "/usr/bin/python3 '" + script.string() + "' h5py '" +
                                (folder / "bench.ims").string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    double rate = 0.0;
    if (pipe && std::fscanf(pipe, "%lf", &rate) == 1) h5pyRate = std::max(h5pyRate, rate);
    if (pipe) pclose(pipe);
  }

  std::printf("CZI (zstd_1, %zu sub-blocks): %8.1f MB/s   raw ZSTD_decompress: %8.1f MB/s   "
              "ratio %.2f (target >= 0.70)\n",
              frames.size(), cziRate, zstdRate, cziRate / zstdRate);
  std::printf("Imaris (gzip chunks):          %8.1f MB/s   h5py:                %8.1f MB/s   "
              "ratio %.2f (target >= 1.00)\n",
              imsRate, h5pyRate, h5pyRate > 0 ? imsRate / h5pyRate : 0.0);
  return 0;
}

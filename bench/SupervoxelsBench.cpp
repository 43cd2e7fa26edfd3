// Supervoxels of one 128^3 uint16 block (textured, noisy, masked to a few
// bright blobs as a threshold would keep them) against scikit-image's slic
// on the same voxels, mask, segment count and compactness, timed in the same
// run (median of five each; skimage timed inside its own process so that
// start-up is not counted).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MaskTools/Supervoxels.h"

namespace {

// The Python script below has 128 written into its reshape calls, and the blob centres assume this
// size, so those must change along with it.
constexpr int kN = 128;
constexpr int kSegments = 400;
constexpr float kCompactness = 0.1f;

// Sorts its own copy, so the caller's order is kept. The list must not be empty. Five values give
// the third smallest, the same pick as sorted(t)[2] in the script; an even count gives the upper
// of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The process id keeps runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("supervoxels-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Raster image = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kN));
  Raster mask = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kN));
  // Plain copies of both rasters, which are written to disk so that Python gets the same voxels.
  std::vector<uint16_t> flat(static_cast<size_t>(kN) * kN * kN);
  std::vector<uint8_t> flatMask(flat.size());
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1500.0f);
  // Keeps each blob centre at least 16 voxels from the faces of the block.
  std::uniform_real_distribution<float> where(16.0f, 112.0f);
  std::vector<glm::vec4> blobs;
  for (int i = 0; i < 12; ++i)
    blobs.emplace_back(where(random), where(random), where(random), 14.0f);
  size_t marked = 0;
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        float bright = 0.0f;
        for (const glm::vec4& b : blobs) {
          const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(b);
          // The strongest blob counts rather than the sum, so overlapping blobs do not grow
          // brighter than one. The value is 1 at a centre and about 0.37 at 14 voxels from it.
          bright = std::max(bright, std::exp(-glm::dot(d, d) / (b.w * b.w)));
        }
        const float texture = 6000.0f * std::sin(0.21f * x + 0.13f * y) * std::cos(0.17f * z);
        // Clamped before the cast below, because converting a float outside the uint16 range is
        // undefined.
        const float value =
            std::clamp(12000.0f + 30000.0f * bright + texture + noise(random), 0.0f, 65535.0f);
        // x runs fastest, then y, then z, which matches the reshape in the script: (1, 2, 3) gives
        // (3 * 128 + 2) * 128 + 1 = 49409.
        const size_t i = (static_cast<size_t>(z) * kN + y) * kN + x;
        flat[i] = static_cast<uint16_t>(value);
        // Background with full texture reaches 18,000 before noise, and a blob centre is at least
        // 36,000, so the threshold at 26,000 keeps mainly the blobs.
        flatMask[i] = value > 26000.0f ? 1 : 0;
        marked += flatMask[i];
        std::memcpy(image.GetData() + i * 2, &flat[i], 2);
        mask.GetData()[i] = flatMask[i];
      }
  // The unnamed stream closes at the end of the statement, so the file is complete before Python
  // opens it. The script reads little-endian values, which the host's byte order has to match.
  std::ofstream(dir / "image.u16", std::ios::binary)
      .write(reinterpret_cast<const char*>(flat.data()),
             static_cast<std::streamsize>(flat.size() * 2));
  std::ofstream(dir / "mask.u8", std::ios::binary)
      .write(reinterpret_cast<const char*>(flatMask.data()),
             static_cast<std::streamsize>(flatMask.size()));

  std::vector<double> ours;
  int labels = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const Raster result = ComputeSupervoxels(image, mask, glm::vec3(1.0f), kCompactness, kSegments);
    // Stops the clock before the label scan, so only the call itself is timed.
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    uint16_t top = 0;
    for (size_t i = 0; i < flat.size(); ++i) {
      uint16_t v;
      std::memcpy(&v, result.GetData() + i * 2, 2);
      top = std::max(top, v);
    }
    // The highest label of the last run, comparable with the l.max() that the script prints.
    labels = top;
  }
  // skimage works on the image scaled to 0..1, as ours does.
  const std::string script =
      "import sys, time, numpy as np\n"
      "from skimage.segmentation import slic\n"
      "a = np.fromfile(sys.argv[1], dtype='<u2').reshape(128, 128, 128).astype(np.float64) / "
      "65535\n"
      "m = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(128, 128, 128).astype(bool)\n"
      "t = []\n"
      "for _ in range(5):\n"
      "    s = time.perf_counter()\n"
      "    l = slic(a, n_segments=int(sys.argv[3]), compactness=float(sys.argv[4]), mask=m,\n"
      "             channel_axis=None, start_label=1)\n"
      "    t.append(time.perf_counter() - s)\n"
      "print(sorted(t)[2], int(l.max()))\n";
  std::ofstream(dir / "slic.py") << script;
  // The argument order is fixed by the script's sys.argv indices: image, mask, segment count,
  // compactness.
  const std::string command = "/usr/bin/python3 " + (dir / "slic.py").string() + " " +
                              (dir / "image.u16").string() + " " + (dir / "mask.u8").string() +
                              " " + std::to_string(kSegments) + " " + std::to_string(kCompactness);
  double theirs = -1.0;
  int theirLabels = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    // A partial read may already have stored a time, so it is set back to -1, the mark for no
    // result.
    if (std::fscanf(pipe, "%lf %d", &theirs, &theirLabels) != 2) theirs = -1.0;
    pclose(pipe);
  }
  // pclose has waited for Python to end, so the files are no longer in use.
  std::filesystem::remove_all(dir);
  std::printf("masked voxels %zu of %d^3, %d segments asked, compactness %.2f\n", marked, kN,
              kSegments, static_cast<double>(kCompactness));
  std::printf("ours     %.3f s (median of 5), %d labels\n", Median(ours), labels);
  // Comes after our own figures are printed, so those still appear when scikit-image is not
  // available.
  if (theirs < 0.0) {
    std::fprintf(stderr, "skimage.segmentation.slic could not be run; no comparison\n");
    return 1;
  }
  std::printf("skimage  %.3f s (median of 5), %d labels\n", theirs, theirLabels);
  // Below 1 means ours is faster: 0.9 s against 1.2 s gives 0.75x. The ratio is only reported and
  // does not affect the exit code.
  std::printf("ratio    %.2fx skimage's time (target at most 1.0x)\n", Median(ours) / theirs);
  return 0;
}

// Rasters to NumPy arrays and back: a 256^3 uint16 raster (noise on a smooth
// texture, as a microscope stack looks) converted each way, in GB/s, against
// memcpy of the same bytes in the same run. Target: at least half of memcpy.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "Scripting/Korvane.h"

namespace {

constexpr int kSide = 256;
constexpr int kRuns = 15;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <typename F>
double MedianSeconds(F&& work) {
  work();  // warm
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(Seconds(std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

Raster MakeStack() {
  Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide));
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 40.0f);
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
      for (int x = 0; x < kSide; ++x) {
        const float texture = 1200.0f + 800.0f * std::sin(x * 0.07f) * std::cos(y * 0.05f) +
                              500.0f * std::sin(z * 0.11f + x * 0.02f);
        row[x] = static_cast<uint16_t>(std::clamp(texture + noise(random), 0.0f, 65535.0f));
      }
    }
  return raster;
}

}  // namespace

int main() {
  if (!InitThreads() && !Py_IsInitialized()) {
    std::fprintf(stderr, "the interpreter did not start\n");
    return 1;
  }
  const Raster raster = MakeStack();
  const double gigabytes = static_cast<double>(raster.GetDataSize()) / 1e9;

  std::vector<uint8_t> target(raster.GetDataSize(), 1);
  const double copy = MedianSeconds(
      [&] { std::memcpy(target.data(), raster.GetData(), raster.GetDataSize()); });

  PyObject* kept = nullptr;
  const double toArray = MedianSeconds([&] {
    PyObject* array = Korvane::GetRasterAsNumpyArray(raster);
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_XDECREF(kept);
    PyGILState_Release(gil);
    kept = array;
  });
  if (!kept) {
    std::fprintf(stderr, "the raster could not be converted\n");
    return 1;
  }
  bool valid = true;
  const double toRaster = MedianSeconds([&] {
    const Raster back = GetRasterFromNumpyArray(kept);
    valid = valid && back.Valid();
  });
  const Raster back = GetRasterFromNumpyArray(kept);
  const bool same = valid && back.Valid() &&
                    std::memcmp(back.GetData(), raster.GetData(), raster.GetDataSize()) == 0;

  const double copyRate = gigabytes / copy;
  const double toArrayRate = gigabytes / toArray;
  const double toRasterRate = gigabytes / toRaster;
  std::printf("256^3 uint16 raster (%.1f MB), median of %d runs\n", gigabytes * 1e3, kRuns);
  std::printf("memcpy            %6.2f GB/s\n", copyRate);
  std::printf("raster -> array   %6.2f GB/s  (%.2f of memcpy, target at least 0.50): %s\n",
              toArrayRate, toArrayRate / copyRate, toArrayRate >= 0.5 * copyRate ? "met" : "MISSED");
  std::printf("array -> raster   %6.2f GB/s  (%.2f of memcpy, target at least 0.50): %s\n",
              toRasterRate, toRasterRate / copyRate,
              toRasterRate >= 0.5 * copyRate ? "met" : "MISSED");
  std::printf("round trip exact: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}

// Rasters to NumPy arrays and back: a 256^3 uint16 raster (noise on a smooth
// texture, as a microscope stack looks) converted each way, in GB/s, against
// memcpy of the same bytes in the same run. Target: at least half of memcpy.
//
// The three are timed in turns within every round, so a burst of load on a
// shared machine falls on all of them alike instead of on whichever phase
// happened to run then; each figure is the median over the rounds, and the
// worst round's ratio is printed beside it.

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
constexpr int kRuns = 31;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <typename F>
double TimeOnce(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  const auto copyWork = [&] { std::memcpy(target.data(), raster.GetData(), raster.GetDataSize()); };
  PyObject* kept = nullptr;
  const auto toArrayWork = [&] {
    PyObject* array = Korvane::GetRasterAsNumpyArray(raster);
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_XDECREF(kept);
    PyGILState_Release(gil);
    kept = array;
  };
  bool valid = true;
  const auto toRasterWork = [&] {
    const Raster back = GetRasterFromNumpyArray(kept);
    valid = valid && back.Valid();
  };

  // Warm every path once, then time them in turns, rotating which goes first.
  copyWork();
  toArrayWork();
  if (!kept) {
    std::fprintf(stderr, "the raster could not be converted\n");
    return 1;
  }
  toRasterWork();
  std::vector<double> copyTimes, toArrayTimes, toRasterTimes;
  for (int round = 0; round < kRuns; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      switch ((round + turn) % 3) {
        case 0: copyTimes.push_back(TimeOnce(copyWork)); break;
        case 1: toArrayTimes.push_back(TimeOnce(toArrayWork)); break;
        default: toRasterTimes.push_back(TimeOnce(toRasterWork)); break;
      }
    }
  }
  double worstToArray = 1e9, worstToRaster = 1e9;
  for (int round = 0; round < kRuns; ++round) {
    worstToArray = std::min(worstToArray, copyTimes[round] / toArrayTimes[round]);
    worstToRaster = std::min(worstToRaster, copyTimes[round] / toRasterTimes[round]);
  }
  const double copy = Median(copyTimes);
  const double toArray = Median(toArrayTimes);
  const double toRaster = Median(toRasterTimes);
  const Raster back = GetRasterFromNumpyArray(kept);
  const bool same = valid && back.Valid() &&
                    std::memcmp(back.GetData(), raster.GetData(), raster.GetDataSize()) == 0;

  const double copyRate = gigabytes / copy;
  const double toArrayRate = gigabytes / toArray;
  const double toRasterRate = gigabytes / toRaster;
  std::printf("256^3 uint16 raster (%.1f MB), median of %d rounds, each path timed in turn\n",
              gigabytes * 1e3, kRuns);
  std::printf("memcpy            %6.2f GB/s\n", copyRate);
  std::printf(
      "raster -> array   %6.2f GB/s  (%.2f of memcpy, worst round %.2f, target at least 0.50): "
      "%s\n",
      toArrayRate, toArrayRate / copyRate, worstToArray,
      toArrayRate >= 0.5 * copyRate ? "met" : "MISSED");
  std::printf(
      "array -> raster   %6.2f GB/s  (%.2f of memcpy, worst round %.2f, target at least 0.50): "
      "%s\n",
      toRasterRate, toRasterRate / copyRate, worstToRaster,
      toRasterRate >= 0.5 * copyRate ? "met" : "MISSED");
  std::printf("round trip exact: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}

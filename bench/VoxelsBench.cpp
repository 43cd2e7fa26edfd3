// Raster throughput: pyramid down-sampling of one brick, and cutting bricks
// out of (and back into) a slab of whole planes, as conversion does.
// Bytes processed are input bytes (the brick read, or the brick moved).

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "Foundation/Voxels/Raster.h"

namespace {

constexpr int kBrick = 128;
constexpr int kPlane = 2048;

Raster RandomRaster(Raster::DataType type, glm::ivec3 size) {
  Raster r = Raster::ConstructEmpty(type, size);
  std::mt19937 rng(42);
  uint8_t* p = r.GetData();
  const size_t bytes = r.GetDataSize();
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    const uint32_t v = rng();
    std::memcpy(p + i, &v, 4);
  }
  return r;
}

void BM_DownSample2X_Brick128_UInt16(benchmark::State& state) {
  const bool maskMode = state.range(0) != 0;
  const Raster brick = RandomRaster(Raster::R16, glm::ivec3(kBrick));
  for (auto _ : state) {
    Raster half = brick.DownSample2X(maskMode);
    benchmark::DoNotOptimize(half.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(brick.GetDataSize()));
  state.SetLabel(maskMode ? "mask mode" : "intensity mode");
}
BENCHMARK(BM_DownSample2X_Brick128_UInt16)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A slab of 128 planes of 2048 x 2048 16-bit voxels (1 GiB), cut into the
// 16 x 16 bricks of its cells in turn.
const Raster& Slab() {
  static const Raster slab = RandomRaster(Raster::R16, glm::ivec3(kPlane, kPlane, kBrick));
  return slab;
}

void BM_Crop_Brick128_FromPlaneSlab(benchmark::State& state) {
  const Raster& slab = Slab();
  int cell = 0;
  for (auto _ : state) {
    const glm::ivec3 offset((cell % 16) * kBrick, (cell / 16 % 16) * kBrick, 0);
    Raster brick = slab.Crop(offset, glm::ivec3(kBrick));
    benchmark::DoNotOptimize(brick.GetData());
    ++cell;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBrick * kBrick * kBrick * 2);
}
BENCHMARK(BM_Crop_Brick128_FromPlaneSlab)->Unit(benchmark::kMicrosecond);

void BM_Place_Brick128_IntoPlaneSlab(benchmark::State& state) {
  Raster slab = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kPlane, kPlane, kBrick));
  const Raster brick = RandomRaster(Raster::R16, glm::ivec3(kBrick));
  int cell = 0;
  for (auto _ : state) {
    const glm::ivec3 offset((cell % 16) * kBrick, (cell / 16 % 16) * kBrick, 0);
    slab.Place(brick, offset);
    benchmark::DoNotOptimize(slab.GetData());
    ++cell;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(brick.GetDataSize()));
}
BENCHMARK(BM_Place_Brick128_IntoPlaneSlab)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

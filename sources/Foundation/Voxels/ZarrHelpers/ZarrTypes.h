#pragma once
// The geometry a Zarr array is described by: where the named axes sit in the
// array's dimension list (AxesInfo) and one extent per named axis
// (Dimensions). Both are plain values copied freely between threads.

#include <cstdint>
#include <stdexcept>

namespace Zarr {

// Dimension position of each named axis; -1 when the array has no such axis.
struct AxesInfo {
  int count = 0;
  int x = -1;
  int y = -1;
  int z = -1;
  int c = -1;
  int t = -1;

  // 0..4 give t, c, z, y, x; any other index throws std::out_of_range.
  int& operator[](int index) {
    switch (index) {
      case 0: return t;
      case 1: return c;
      case 2: return z;
      case 3: return y;
      case 4: return x;
      default: throw std::out_of_range("Index > 4 given to Zarr::AxesInfo");
    }
  }
  int operator[](int index) const { return const_cast<AxesInfo&>(*this)[index]; }
};

// One extent per named axis; absent axes have extent 1.
struct Dimensions {
  int x = 0;
  int y = 0;
  int z = 1;
  int c = 1;
  int t = 1;

  // 0..4 give t, c, z, y, x; any other index throws std::out_of_range.
  int& operator[](int index) {
    switch (index) {
      case 0: return t;
      case 1: return c;
      case 2: return z;
      case 3: return y;
      case 4: return x;
      default: throw std::out_of_range("Index > 4 given to Zarr::Dimensions");
    }
  }
  int operator[](int index) const { return const_cast<Dimensions&>(*this)[index]; }

  // x * y * z * c * t as 64 bits, or 0 when an extent is not positive.
  uint64_t VoxelCount() const {
    if (x <= 0 || y <= 0 || z <= 0 || c <= 0 || t <= 0) return 0;
    return static_cast<uint64_t>(x) * static_cast<uint64_t>(y) * static_cast<uint64_t>(z) *
           static_cast<uint64_t>(c) * static_cast<uint64_t>(t);
  }
};

// The largest chunk (or shard) the reader decodes, in voxels. Metadata asking
// for more is refused before anything is allocated: a chunk this size is
// already 4 GiB of 32-bit voxels.
constexpr uint64_t kMaxChunkVoxels = uint64_t(1) << 30;

}  // namespace Zarr

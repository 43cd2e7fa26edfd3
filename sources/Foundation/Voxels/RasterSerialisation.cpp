/*
 * Writes a raster to a binary stream as four integers followed by its padded voxel bytes, and
 * reads it back in the same order. The byte length is not stored: both sides derive it from type
 * and size, so the stride rule is part of the format. Failures leave by exception, after which the
 * stream stands partway through a raster.
 */
#include "Foundation/Voxels/RasterSerialisation.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace SB {

namespace {

[[noreturn]] void ThrowVoxels(const char* what) {
  throw std::runtime_error(std::string("IO Error. Failed on ") + what +
                           " of raster voxels in SBSerialisation");
}

}  // namespace

void Serialize(StreamWriter& s, const Raster& value) {
  const glm::ivec3 size = value.GetSize();
  Serialize(s, static_cast<int32_t>(value.GetDataType()));
  Serialize(s, static_cast<int32_t>(size.x));
  Serialize(s, static_cast<int32_t>(size.y));
  Serialize(s, static_cast<int32_t>(size.z));
  const uint64_t bytes = value.GetDataSize();
  if (bytes == 0) return;
  const size_t held = std::min<uint64_t>(bytes, value.GetBufferSize());
  const char* data = reinterpret_cast<const char*>(value.GetData());
  if (held > 0 && !s.GetHandle().Write(data, held)) ThrowVoxels("Write");
  if (held < bytes) {
    // An adopted buffer shorter than the padded layout: the stream still
    // carries the full layout, the missing rows as zeros.
    const std::vector<char> zeros(static_cast<size_t>(std::min<uint64_t>(bytes - held, 1 << 20)));
    // The zero block is at most 1 MiB and is written repeatedly, so a shortfall of 2.5 MiB takes
    // three writes and no large temporary buffer.
    for (uint64_t left = bytes - held; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      if (!s.GetHandle().Write(zeros.data(), n)) ThrowVoxels("Write");
      left -= n;
    }
  }
}

void Serialize(StreamReader& s, Raster& value) {
  int32_t type = 0;
  glm::ivec3 size(0);
  Serialize(s, type);
  Serialize(s, size.x);
  Serialize(s, size.y);
  Serialize(s, size.z);
  const auto dataType = static_cast<Raster::DataType>(type);
  const uint64_t bytes = Raster::ComputeDataSize(dataType, size);
  // UINT64_MAX marks a negative or overflowing size. Comparing with the bytes left bounds the
  // allocation by what the stream can really supply.
  if (!Raster::IsValidDataType(type) || bytes == std::numeric_limits<uint64_t>::max() ||
      bytes > s.BytesLeft()) {
    throw std::runtime_error("IO Error. Raster of type " + std::to_string(type) + " and size " +
                             std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                             std::to_string(size.z) + " does not fit the " +
                             std::to_string(s.BytesLeft()) + " bytes left in SBSerialisation");
  }
  value = Raster::ConstructEmpty(dataType, size);
  if (bytes == 0) return;
  // Zero-byte rasters have already returned, so an invalid raster here means the allocation failed
  // and there is no buffer to read into.
  if (!value.Valid()) ThrowVoxels("allocation");
  if (!s.GetHandle().Read(reinterpret_cast<char*>(value.GetData()), static_cast<size_t>(bytes))) {
    ThrowVoxels("Read");
  }
}

}  // namespace SB

// Raster::Import: the raster file of block-per-file layouts
// (docs/formats/raster-file.md).

#include <cstdint>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace {
constexpr uint64_t kHeaderBytes = 5 * sizeof(int32_t);
}

// The checks run from cheap to costly: header, then type and size, then byte count, then file
// length. Voxel memory is allocated only once all of them pass, so a damaged header cannot cause a
// large allocation.
Raster Raster::Import(const std::string& path) {
  // Opened at the working directory: the path is used as given.
  SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
  if (!file.Valid()) return Raster();

  int32_t type = 0, count = 0;
  glm::ivec3 size(0);
  if (!file.ReadInt(type) || !file.ReadInt(size.x) || !file.ReadInt(size.y) ||
      !file.ReadInt(size.z) || !file.ReadInt(count)) {
    Print(LOG_ERROR, "Raster::Import: %s is too short for a raster header", path.c_str());
    return Raster();
  }
  if (!IsValidDataType(type) || size.x < 0 || size.y < 0 || size.z < 0) {
    Print(LOG_ERROR, "Raster::Import: %s holds the invalid type %d or size %d x %d x %d",
          path.c_str(), type, size.x, size.y, size.z);
    return Raster();
  }
  const auto dataType = static_cast<DataType>(type);
  const uint64_t expected = ComputeDataSize(dataType, size);
  // The stored count must match the padded layout exactly. An R8 raster of 5 x 2 x 1 has a stride
  // of 8 and needs 16 bytes, so a count of 10 is refused. A size that overflows yields UINT64_MAX,
  // which no int32 count can equal.
  if (count < 0 || static_cast<uint64_t>(count) != expected) {
    Print(LOG_ERROR,
          "Raster::Import: %s holds %d voxel bytes where type %d of %d x %d x %d needs %llu",
          path.c_str(), count, type, size.x, size.y, size.z,
          static_cast<unsigned long long>(expected));
    return Raster();
  }
  const uint64_t fileSize = file.GetSize();
  // The first comparison keeps the unsigned subtraction from wrapping. Bytes beyond the voxels are
  // tolerated.
  if (fileSize < kHeaderBytes || fileSize - kHeaderBytes < static_cast<uint64_t>(count)) {
    Print(LOG_ERROR, "Raster::Import: %s ends before its %d voxel bytes", path.c_str(), count);
    return Raster();
  }
  Raster raster = ConstructEmpty(dataType, size);
  // A zero count still returns the raster with its type and size, while a failed allocation
  // returns the empty one.
  if (count == 0 || !raster.Valid()) return raster;
  if (!file.Read(reinterpret_cast<char*>(raster.GetData()), static_cast<size_t>(count))) {
    Print(LOG_ERROR, "Raster::Import: reading the voxels of %s failed", path.c_str());
    return Raster();
  }
  return raster;
}

/*
 * Copies a box of voxels out of a flat chunk buffer whose dimensions may be listed in any order.
 * GetRaster first works out a byte stride for each axis, then fills one single-channel raster per
 * requested channel line by line, and finally combines them. Every read is preceded by a seek to
 * an absolute offset, so nothing depends on where the handle stood before.
 */
#include "Foundation/Voxels/ZarrHelpers/ZarrRaster.h"

#include <cstdint>

#include "SBFramework/SBAssert.h"

ZarrRaster::ZarrRaster(const SB::FileHandle& data, ProjectIO::DataType dataType,
                       const Zarr::Dimensions& chunkShape, const Zarr::AxesInfo& axes)
    : m_data(data), m_dataType(dataType), m_chunkShape(chunkShape), m_axes(axes) {}

Raster ZarrRaster::GetRaster(const glm::ivec3& start, const glm::ivec3& size,
                             const std::vector<int>& channels, int time) const {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  if (!Raster::IsValidDataType(type)) return Raster();
  const int64_t bytes = Raster::GetBytesPerVoxel(type);

  // C order over the dimensions as listed: the last dimension is contiguous.
  int64_t strides[5] = {0, 0, 0, 0, 0};  // t, c, z, y, x
  int64_t stride = bytes;
  // Walks from the last listed dimension to the first. With 2-byte voxels, order t, c, z, y, x and
  // a chunk of z 4, y 8, x 16, the strides are x 2, y 32, z 256 and c 1024. An axis the array
  // lacks keeps stride 0, so its index adds nothing to the offset.
  for (int i = 1; i <= m_axes.count; ++i) {
    const int position = m_axes.count - i;
    for (int k = 0; k < 5; ++k) {
      if (m_axes[k] == position) {
        strides[k] = stride;
        stride *= m_chunkShape[k];
        break;
      }
    }
  }
  const int64_t timeOffset = static_cast<int64_t>(time) * strides[0];
  // When x is listed last, its voxels lie side by side and a whole line takes one read.
  const bool xContiguous = m_axes.x == m_axes.count - 1;

  std::vector<Raster> parts;
  for (int channel : channels) {
    Raster part = Raster::ConstructEmpty(type, size);
    if (!part.Valid()) return Raster();
    const int64_t base = static_cast<int64_t>(channel) * strides[1] + timeOffset;
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        uint8_t* line = part.GetScanLinePtr(y, z);
        if (!line) return Raster();
        const int64_t row = base + static_cast<int64_t>(start.z + z) * strides[2] +
                            static_cast<int64_t>(start.y + y) * strides[3];
        if (xContiguous) {
          m_data.Seek(static_cast<size_t>(row + start.x * bytes));
          m_data.Read(reinterpret_cast<char*>(line), static_cast<size_t>(size.x * bytes));
        } else {
          // Here other dimensions lie between x neighbours, so each voxel needs its own seek.
          for (int x = 0; x < size.x; ++x) {
            m_data.Seek(static_cast<size_t>(row + static_cast<int64_t>(start.x + x) * strides[4]));
            m_data.Read(reinterpret_cast<char*>(line + x * bytes), static_cast<size_t>(bytes));
          }
        }
      }
    }
    parts.push_back(std::move(part));
  }
  switch (parts.size()) {
    case 1: return parts[0];
    case 2: return Raster::Combine(parts[0], parts[1]);
    case 3: return Raster::Combine(parts[0], parts[1], parts[2]);
    case 4: return Raster::Combine(parts[0], parts[1], parts[2], parts[3]);
    default:
      Print(2, "Included Channels should always be >0 and <4");
      PrintFunc("File:%s\nline:%d\n", "Foundation/Voxels/ZarrHelpers/ZarrRaster", 129);
      return Raster();
  }
}

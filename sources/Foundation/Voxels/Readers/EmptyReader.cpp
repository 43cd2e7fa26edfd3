/*
 * Builds blank rasters from four stored values and, through the two OpenEmptyReader functions,
 * hands out such a reader inside a DataProvider.
 */
#include "Foundation/Voxels/Readers/EmptyReader.h"

#include <memory>

EmptyReader::EmptyReader(const glm::ivec3& size, ProjectIO::Channels channels,
                         ProjectIO::DataType dataType, int frameCount)
    : m_size(size), m_channels(channels), m_dataType(dataType), m_frameCount(frameCount) {}

EmptyReader::~EmptyReader() = default;

Raster EmptyReader::ReadBlock(const glm::ivec3& /*offset*/, const glm::ivec3& size, int /*frame*/) {
  // The raster type depends on data type and channel count together, so it is worked out anew for
  // each read.
  const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels);
  // Values without a raster type (never checked at construction) read as nothing.
  if (!Raster::IsValidDataType(type)) return Raster();
  // The requested size counts here, not m_size, so even a reader of size 0 x 0 x 0 answers with a
  // full block of zeros.
  return Raster::ConstructEmpty(type, size);
}

DataProvider OpenEmptyReader() { return DataProvider(std::make_shared<EmptyReader>()); }

DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels,
                             ProjectIO::DataType dataType, int frameCount) {
  return DataProvider(std::make_shared<EmptyReader>(size, channels, dataType, frameCount));
}

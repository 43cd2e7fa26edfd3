#pragma once
// EmptyReader: a volume without a source. It reports the size, channels, data
// type and frame count it was made with and answers every block read with a
// zero-filled raster of the requested size, whatever the offset or frame.
//
// The values are not checked: a channel count or data type that has no
// raster type gives an empty Raster from ReadBlock.
//
// Threads: reads only read the four values, so any number may run at once.

#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"

class EmptyReader : public IReader {
 public:
  // Size (0, 0, 0), one channel, UINT8, one frame.
  EmptyReader() = default;
  EmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
              int frameCount);
  EmptyReader(const EmptyReader&) = default;
  EmptyReader& operator=(const EmptyReader&) = default;
  ~EmptyReader() override;

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return m_frameCount; }
  ProjectIO::DataType GetDataType() const override { return m_dataType; }
  ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
  bool HasSupportOfArbitraryReads() const override { return true; }

 private:
  glm::ivec3 m_size{0, 0, 0};
  ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  int m_frameCount = 1;
};

// A provider over a reader of size 0 x 0 x 0, one channel, UINT8, one frame.
DataProvider OpenEmptyReader();
// A provider over a reader with these values.
DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels,
                             ProjectIO::DataType dataType, int frameCount = 1);

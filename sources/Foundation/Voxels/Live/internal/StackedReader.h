#pragma once
// The volume of one live frame: the pages of several TIFF files stacked
// along z, in the order given. Each file is read by its own TIFFReader (its
// pages are its z planes, frame 0); all files must share width, height,
// data type and channels.
//
// Threads: after construction, plane reads may run on any number of threads
// (the TIFF readers allow it and the stacking state is read-only).

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Voxels/IReader.h"

class TIFFReader;

namespace Live {

class StackedReader final : public IReader {
 public:
  // Opens every file. Throws std::runtime_error naming the file when one
  // cannot be opened or read, or differs from the first in width, height,
  // type or channels.
  explicit StackedReader(const std::vector<std::string>& files);
  ~StackedReader() override;

  using IReader::ReadBlock;
  // Whole planes (offset (0, 0, z), width x height x depth) of frame 0;
  // anything else gives an empty raster.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return 1; }
  // The first file's voxel size and unit.
  glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return m_type; }
  ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::string GetVoxelUnit() const override { return m_unit; }

 private:
  std::vector<std::unique_ptr<TIFFReader>> m_readers;
  std::vector<int> m_firstPlane;  // per reader: its first z in the stack
  glm::ivec3 m_size{0};
  ProjectIO::DataType m_type = ProjectIO::UINT8;
  ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
  glm::vec3 m_voxelSize{1.0f};
  std::string m_unit;
};

}  // namespace Live

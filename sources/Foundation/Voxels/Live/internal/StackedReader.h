#pragma once
// The volume of one live frame: the pages of several TIFF files stacked
// along z, in the order given. Each file is read by its own TIFFReader (its
// pages are its z planes, frame 0); all files must share width, height,
// data type and channels.
//
// A plane that cannot be read gives an empty raster and is remembered
// (GetFirstLostPlane), so that a frame missing a plane is never taken as
// complete.
//
// Threads: after construction, plane reads may run on any number of threads
// (the TIFF readers allow it, the stacking state is read-only and the lost
// plane is guarded).

#include <memory>
#include <mutex>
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

  // The first plane a read could not deliver, as "plane P of <file> (why)",
  // P counted from 0 within the file; "" while every read succeeded.
  std::string GetFirstLostPlane() const;

 private:
  void RecordLostPlane(int z, size_t reader, int plane, const std::string& why);

  std::vector<std::string> m_files;
  mutable std::mutex m_lostMutex;
  int m_lostZ = -1;    // guarded by m_lostMutex: the stack plane of m_lost
  std::string m_lost;  // guarded by m_lostMutex
  std::vector<std::unique_ptr<TIFFReader>> m_readers;
  std::vector<int> m_firstPlane;  // per reader: its first z in the stack
  glm::ivec3 m_size{0};
  ProjectIO::DataType m_type = ProjectIO::UINT8;
  ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
  glm::vec3 m_voxelSize{1.0f};
  std::string m_unit;
};

}  // namespace Live

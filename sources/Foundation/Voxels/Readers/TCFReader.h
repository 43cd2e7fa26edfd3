#pragma once
// TCFReader: tomography files (".tcf"), HDF5 files that hold a single-channel
// refractive-index image in "Data/3D" and/or a multi-channel fluorescence
// image in "Data/3DFL" (one group "CH<n>" per channel). Each frame is one 3-D
// dataset named "000000", "000001", ... (dimensions z, y, x) of unsigned 8 or
// 16-bit samples. When both images are present the user is asked which one
// to read.
//
// Blocks may be read at any offset; the part of a request outside the volume
// reads as zeros. The voxel size is in micrometres.
//
// Failures: a file that cannot be opened, one without 3-D data, or one whose
// sample type is not 8 or 16-bit is refused with a message; OpenFile then
// answers false and OpenTCF returns an empty provider. A failed block read is
// logged and gives an empty Raster.
//
// Threads: the reader takes no lock of its own: the HDF5 library serialises
// its calls (a process lock is taken instead when the linked library is not
// thread-safe). OpenFile, which may ask the user, must run before any read.
// The reader owns its HDF5 handles: it can be moved, not copied.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"

class TCFReader : public IReader {
 public:
  TCFReader();
  ~TCFReader() override;
  TCFReader(const TCFReader&) = delete;
  TCFReader& operator=(const TCFReader&) = delete;
  TCFReader(TCFReader&& other) noexcept;
  TCFReader& operator=(TCFReader&& other) noexcept;

  // True when the reader is ready.
  bool OpenFile(std::string path);

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  glm::vec3 GetVoxelDimensions() override;
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override;
  // Not capped; 1 for the refractive-index image.
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return true; }
  // Always micrometres (0xB5 0x6D).
  std::string GetVoxelUnit() const override;

 private:
  Raster ReadBlockSingleChannel(const glm::ivec3& offset, const glm::ivec3& size,
                                int64_t dataset) const;
  void CloseAll();

  std::string m_path;
  int64_t m_file = -1;
  int64_t m_data = -1;
  int64_t m_group3D = -1;
  int64_t m_group3DFL = -1;
  std::vector<int64_t> m_frames;                 // "3D", index = frame
  std::vector<std::vector<int64_t>> m_flFrames;  // "3DFL", per channel, index = frame
  std::vector<int64_t> m_channelGroups;
  bool m_singleChannel = true;
  glm::ivec3 m_size{0};
  int32_t m_frameCount = 1;
  glm::vec3 m_voxelSize{1.0f};
  ProjectIO::DataType m_dataType = ProjectIO::FLOAT;
  int32_t m_channelCount = 1;
};

// A TCF file as a volume; an empty provider when the reader refuses the file
// or the user declines the choice of image.
DataProvider OpenTCF(std::string path);

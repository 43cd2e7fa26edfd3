#pragma once
// BMPReader: a list of Windows bitmap files as a single-channel 8-bit volume,
// one file per z plane. Colours are averaged to grey ((blue + green + red) / 3,
// rounded down; alpha ignored). The first file sets size and voxel size: its
// pixels-per-metre become x and y in "nm", micrometres (the bytes 0xB5 0x6D)
// or "mm" as the scale asks; z is 1.
//
// Failures: a first file that cannot be decoded logs "Failed to Read BMP"
// (and a line naming the file and the cause) and leaves a reader of size 0
// with 0 channels. A later file that cannot be decoded, or whose size differs
// from the first, gives an error line and an empty Raster. A block that is not
// one whole plane gives an assertion and an empty Raster.
//
// Threads: plane reads touch no member and may run on several threads at
// once; OpenFiles must not overlap them.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include <stdexcept>

class BMPReader : public IReader {
 public:
  BMPReader() = default;
  ~BMPReader() override = default;

  void OpenFiles(const std::vector<std::string>& files);

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return {m_width, m_height, m_depth}; }
  int GetFrameCount() const override { return 1; }
  glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
  // -1 before OpenFiles, 1 after a successful one, 0 after a failed one.
  ProjectIO::Channels GetChannelsCount() const override {
    return static_cast<ProjectIO::Channels>(m_channels);
  }
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::string GetVoxelUnit() const override { return m_unit; }

 private:
  std::vector<std::string> m_files;
  int32_t m_channels = -1;
  glm::vec3 m_voxelSize{0.0f, 0.0f, 0.0f};
  std::string m_unit;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_depth = 0;
};

// A list of BMP files as a volume.
inline DataProvider OpenBMPs(std::vector<std::string> files) {
  // The reader would read the first entry of the list unguarded.
  if (files.empty()) throw std::runtime_error("OpenBMPs: the file list is empty");
  auto reader = std::make_shared<BMPReader>();
  reader->OpenFiles(files);
  return DataProvider(std::move(reader));
}

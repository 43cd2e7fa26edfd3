#pragma once
// MRCReader: an electron-microscopy volume in the MRC2014 format (a 1024-byte
// header, NSYMBT bytes of extended header, then the sections, x fastest),
// read as whole planes straight from the file.
//
// Modes 0 (int8), 1 (int16), 2 (float32), 6 (uint16) and 16 (RGB bytes) are
// read; signed samples come out offset into the unsigned type (-32768 -> 0,
// 32767 -> 65535; -128 -> 0) and big-endian files are swapped to host order.
// A volume stack (ISPG 401 to 630) is NZ / MZ frames of MZ sections. The cell
// lengths (in angstrom) over MX, MY, MZ give the voxel size, in "nm" or a
// larger unit when the x and y sizes are large (micrometres are the bytes
// 0xB5 0x6D).
//
// Failures: OpenFile only logs. A refused file (no "MAP " word, a mode not
// listed, dimensions or samplings that are not positive, a volume stack whose
// depth does not divide, a file shorter than its header promises) leaves a
// reader of size (0, 0, 0) whose reads give empty rasters. A block that is not
// one whole plane of an existing frame gives an assertion or an error line and
// an empty Raster.
//
// Threads: plane reads may run on several threads at once (one mutex around
// each plane's seek and reads). OpenFile must not overlap them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/SignedSamples.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class MRCReader : public IReader {
 public:
  MRCReader();
  ~MRCReader() override;
  MRCReader(const MRCReader&) = delete;
  MRCReader& operator=(const MRCReader&) = delete;

  // Opens the file (a path as given, relative to the working directory) and
  // reads its header; failures are logged and leave a reader of size 0.
  void OpenFile(const std::string& path);

  using IReader::ReadBlock;
  // Exactly one whole plane: offset (0, 0, z), size (NX, NY, 1).
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return m_frameCount; }
  glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override { return m_dataType; }
  ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::string GetVoxelUnit() const override { return m_unit; }
  // 128 for int8, 32768 for int16 data; 0 otherwise.
  int64_t GetSignedSampleOffset() const override {
    return m_signed ? SignedRangeOffset(m_mode == 0 ? 8 : 16) : 0;
  }

 private:
  bool ReadHeader();
  Raster ReadImagePlane(int z, int frame);
  // One 4-byte word at a byte position, in the file's byte order.
  bool ReadWord(uint64_t position, void* word);

  SB::FileHandle m_file;
  int64_t m_dataOffset = 1024;
  bool m_signed = false;
  bool m_bigEndian = false;
  std::mutex m_mutex;  // serialises seek + reads on m_file

  // Header words as read.
  int32_t m_nx = 0, m_ny = 0, m_nz = 0;
  int32_t m_mx = 0, m_my = 0, m_mz = 0;
  float m_cellX = 0.0f, m_cellY = 0.0f, m_cellZ = 0.0f;
  int32_t m_mode = 0;
  int32_t m_mapc = 1, m_mapr = 2, m_maps = 3;
  int32_t m_ispg = 0;
  int32_t m_nsymbt = 0;

  ProjectIO::DataType m_dataType = ProjectIO::UINT32;
  ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
  int m_frameCount = 1;
  glm::ivec3 m_size{0, 0, 0};
  glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
  std::string m_unit;
};

// An MRC file as a volume; a refused file gives a provider of size 0.
inline DataProvider OpenMRC(std::string path) {
  auto reader = std::make_shared<MRCReader>();
  reader->OpenFile(path);
  return DataProvider(std::move(reader));
}

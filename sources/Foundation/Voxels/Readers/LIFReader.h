#pragma once
// LIFReader: LIF files as a volume. The UTF-16 XML header describes the first
// image (channels, dimensions, voxel size and unit, time stamps); the memory
// blocks that follow it are mapped to frames in file order (the k-th block of
// non-zero size is frame k). Blocks are read as whole planes.
//
// Channel order inside a frame's memory block: plane z of channel i lies at
// (z x channels + i) planes from the block's start (channels as the file
// describes them, even beyond the four that are read), the channels of one
// plane next to each other.
//
// Failures: a file that cannot be opened, whose first value is not the LIF
// test value 112, whose header or XML is cut short, or whose memory blocks
// reach past the end of the file is refused: an error names the file and the
// size stays 0. A frame without a memory block, or the part of a frame beyond
// its block, reads as zeros with a warning.
//
// Threads: one mutex per reader; reads are serialised.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

class LIFReader : public IReader {
 public:
  LIFReader();
  ~LIFReader() override;
  LIFReader(const LIFReader&) = delete;
  LIFReader& operator=(const LIFReader&) = delete;

  // Opens and parses; a refused file leaves a reader of size 0.
  void OpenFile(const std::string& path);

  using IReader::ReadBlock;
  // One whole plane: offset (0, 0, z), size (width, height, 1).
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  glm::vec3 GetVoxelDimensions() override;
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override;
  // At most 4.
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  std::string GetVoxelUnit() const override;

 private:
  struct Block {
    uint64_t position = 0;  // of the data
    uint64_t size = 0;
  };

  bool MapImageBlocks(uint64_t start);
  void Refuse(const char* why);

  std::string m_path;
  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  int32_t m_channelCount = 0;
  int32_t m_fileChannelCount = 0;  // channels stored in a frame's block
  int32_t m_frameCount = 0;
  glm::ivec3 m_size{0};
  glm::vec3 m_voxelSize{0.0f};
  std::string m_unit;
  SB::FileHandle m_file;
  int32_t m_version = 0;
  std::map<int32_t, Block> m_blocks;
  std::mutex m_mutex;
};

// A LIF file as a volume.
DataProvider OpenLIF(std::string path);

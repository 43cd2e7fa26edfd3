#pragma once
// CZIReader: CZI files (the ZISRAW segment container) as one volume. The file
// header, the metadata XML and the sub-block directory are read once at
// opening; sub-blocks are indexed by (channel, frame, plane), and a plane is
// assembled from the sub-blocks of its key: all scenes, tiles and mosaic
// positions are merged by their X and Y start (a later directory entry wins
// where tiles overlap). Sub-blocks are stored raw or Zstandard-compressed
// (zstd_0, and zstd_1 with its small header; 16-bit hi/lo byte packing is
// undone). Pyramid sub-blocks (stored size other than their size) are left
// out. A sub-block of several planes is read plane after plane, rows in order.
//
// Samples: "Gray8", "Gray16" and "Gray32" pixel types (or none named, read as
// 8-bit). Colour, floating-point and complex pixel types are refused.
//
// Failures: a file that cannot be opened, does not begin with "ZISRAWFILE",
// lacks the directory or metadata position, names a refused pixel type, or
// whose directory or sub-block headers reach past the end of the file is
// refused: an error or warning names the file, OpenFile answers false and the
// size stays 0. A sub-block whose data cannot be decoded (short, corrupt or
// of the wrong size) is logged with the file's name and reads as zeros.
//
// Threads: plane reads may run on several threads at once; file positioning
// and reading are serialised by the reader's mutex, decoding is not.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace CZI {

#pragma pack(push, 1)
struct DirectoryEntry {
  char schemaType[2];
  int32_t pixelType;
  int64_t filePosition;
  int32_t filePart;
  int32_t compression;  // 5 zstd_0, 6 zstd_1, anything else stored as is
  uint8_t pyramidType;
  uint8_t reserved[5];
  int32_t dimensionCount;
};
struct DimensionEntry {
  char dimension[4];
  int32_t start;
  int32_t size;
  float startCoordinate;
  int32_t storedSize;
};
struct SubBlock {
  int32_t metadataSize;
  int32_t attachmentSize;
  int64_t dataSize;
  DirectoryEntry entry;
};
#pragma pack(pop)
static_assert(sizeof(DirectoryEntry) == 32);
static_assert(sizeof(DimensionEntry) == 20);
static_assert(sizeof(SubBlock) == 48);

}  // namespace CZI

class CZIReader : public IReader {
 public:
  struct SubBlockInfo {
    CZI::SubBlock subBlock{};
    std::vector<CZI::DimensionEntry> dimensionEntries;
    int32_t zEntryIndex = -1;
    int32_t timeEntryIndex = -1;
    int32_t channelEntryIndex = -1;
    uint64_t offset = 0;  // file position of the sub-block segment's data
    int32_t compression = 0;
  };

  CZIReader();
  ~CZIReader() override;
  CZIReader(const CZIReader&) = delete;
  CZIReader& operator=(const CZIReader&) = delete;

  // True when the file was read and indexed.
  bool OpenFile(const std::string& path);

  using IReader::ReadBlock;
  // Offset and size relative to the lowest start of all sub-blocks; only the
  // sub-blocks of plane offset.z are looked up.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  // Micrometres.
  glm::vec3 GetVoxelDimensions() override;
  using IReader::GetVoxelDimensions;
  ProjectIO::DataType GetDataType() const override;
  // The number of included channels, at most 4.
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return false; }
  // The names the metadata gives, all of them (empty when it names none).
  std::vector<std::string> GetChannelNames() const override;

 private:
  using Key = std::tuple<int32_t, int32_t, int32_t>;  // channel, frame, plane

  bool ReadDirectory();
  // Reads, decodes and copies one sub-block's part inside the request into
  // its channel raster.
  void PlaceSubBlock(const SubBlockInfo& info, Raster& target, const glm::ivec3& offset,
                     const glm::ivec3& size);
  bool Refuse(const char* why);

  std::string m_path;
  std::vector<std::string> m_channelNames;
  int32_t m_channelCount = 0;
  int32_t m_frameCount = 0;
  glm::ivec3 m_size{0};
  glm::vec3 m_voxelSize{0.0f};
  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  glm::ivec3 m_lowestStart{0};
  glm::ivec3 m_highestEnd{0};
  // The sub-blocks in directory order, and the index into them by key.
  std::vector<SubBlockInfo> m_subBlocks;
  std::map<Key, std::vector<uint32_t>> m_index;
  char m_fileHeader[80] = {};
  SB::FileHandle m_file;
  std::mutex m_mutex;
};

// A CZI file as a volume; a refused file gives a reader of size 0.
DataProvider OpenCZI(std::string path);

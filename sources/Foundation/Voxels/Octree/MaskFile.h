#pragma once
// The on-disk side of the mask octree file (.vlk) and its index backup
// (.mib): headers, the block index table, health checks and recovery.
// docs/formats/vlk.md describes the layout. No GL here, so the parsers can
// be fuzzed alone.
//
// Every read checks counts and offsets against the bytes the file holds
// before it allocates. Threads: none of its own; the octree driver calls
// these under its mask-file mutex.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/Index.h"

namespace MaskFile {

constexpr uint32_t kMagic = 0x5EDA8A6D;
constexpr int32_t kVersion = 2;
constexpr uint64_t kHeaderBytes = 36;
constexpr uint64_t kRecordOverhead = 24;  // "fvgu", four int32, "ixhF"
constexpr uint64_t kRecordHeaderBytes = 20;
constexpr uint32_t kRecordStart = 0x75677666;  // "fvgu"
constexpr uint32_t kRecordEnd = 0x46687869;    // "ixhF"

struct Geometry {
  glm::ivec3 maskBlockSize{0};
  int frames = 0;
  int height = 0;
  int treeK = 8;
  // Bytes of one mask block, 2 x y z.
  uint64_t BlockBytes() const {
    return 2ull * static_cast<uint64_t>(maskBlockSize.x) * static_cast<uint64_t>(maskBlockSize.y) *
           static_cast<uint64_t>(maskBlockSize.z);
  }
};

struct Headers {
  uint32_t magic = kMagic;
  int32_t version = kVersion;
  int32_t main[7] = {0, 0, 0, 0, 0, 1, 1};  // block size x y z, frames, height, channels, type
};

enum class Status {
  Healthy,  // headers and table read
  Missing,  // no file at the path
  Broken,   // does not end with a consistent table: recover from the backup
  Foreign,  // wrong magic, version or geometry: not ours to touch
  Failed,   // could not be read at all
};

// The stored form of a table (int32 C, N, count, entries, data end, "INDX").
std::vector<uint8_t> EncodeTable(const Index& table);
// Decodes a stored table from memory. Checks: count = C, C a power of two
// with room for the geometry's frames, N the geometry's nodes per frame, the
// size, and every entry's record inside [36, limit). False with the reason.
bool DecodeTable(const uint8_t* data, size_t size, const Geometry& geometry, uint64_t limit,
                 Index& table, std::string& why);

// Headers for the geometry.
Headers MakeHeaders(const Geometry& geometry);
void EncodeHeaders(const Headers& headers, uint8_t out[36]);

// Reads the headers and the table of the file. Foreign and Failed come with
// a message naming the file; Broken says why.
Status ReadFile(const boost::filesystem::path& path, const Geometry& geometry, Headers& headers,
                Index& table, uint64_t& tableOffset, std::string& message);

// A file whose permission bits allow no writing is treated as read-only.
bool IsReadOnly(const boost::filesystem::path& path);

// The backup's path: the mask file's folder / stem + ".mib".
boost::filesystem::path BackupPath(const boost::filesystem::path& path);

// Writes the backup: table offset, file size, the table.
bool WriteBackup(const boost::filesystem::path& backup, uint64_t tableOffset, uint64_t fileSize,
                 const Index& table);

// Restores a broken file from its backup: the backed-up table, plus every
// complete record appended after the backed-up table (their framing names
// frame and node); an incomplete last record is cut off. The table is then
// written at the new data end and the file ends there. True when the file
// is healthy again; `table` and `dataEnd` then describe it.
bool Recover(const boost::filesystem::path& path, const Geometry& geometry, Index& table,
             uint64_t& dataEnd, std::string& message);

// Writes the table at `offset` (the file is cut after it when `truncate`).
bool WriteTableAt(const boost::filesystem::path& path, uint64_t offset, const Index& table,
                  bool truncate, std::string& message);

}  // namespace MaskFile

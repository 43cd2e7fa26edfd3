#pragma once
// Writes the engine's ZIP archives (layout: docs/formats/zip.md), read back by
// SB::ZipReader.
//
// Members are added one at a time: whole from memory (AddFile) or streamed in
// 1 MiB chunks with progress and cancellation (AddFileInParts), plus explicit
// directory entries (AddDirectory, added before the members inside them).
// The central directory and the end records are written by Finish, which the
// destructor calls when it was not called before.
//
// Every write to the archive is checked. After the first failed write the
// writer refuses further members and Finish answers false, so an archive
// that could not be written completely is never reported as written.
//
// One thread per writer; progress and cancel are used on that thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBZipFormat.h"

namespace SB {

class ZipWriter {
 public:
  // Positions in the archive are counted from the handle's position now, so
  // callers pass a handle at position 0 of an empty file. The handle is
  // shared (copied); the key scrambles members added with scramble set.
  explicit ZipWriter(const FileHandle& archive, const char* key = "");
  ~ZipWriter();

  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // The name ends with '/' and is stored as given. A scrambled directory
  // name keeps flag 0, so readers do not restore it.
  bool AddDirectory(const char* name, bool scramble = false);

  // method: 0 stored, 8 raw deflate, 30 one LZ4 block. The source is read
  // whole (GetSize bytes from its current position) and held in memory with
  // its compressed form. Answers false (with an error logged) when the member
  // could not be added; nothing is then recorded for it.
  bool AddFile(const char* name, FileHandle source, int method, bool scramble = false);
  bool AddFile(const std::string& name, FileHandle source, int method, bool scramble = false);
  bool AddFile(const boost::filesystem::path& name, FileHandle source, int method,
               bool scramble = false);

  // method 0 or 8. Holds two 1 MiB buffers whatever the member's size and
  // patches the local header afterwards. Progress receives the fraction of
  // the source read after each chunk; a set cancel flag abandons the member
  // (its bytes stay in the archive, unreferenced). Answers false when the
  // member was abandoned or could not be written.
  bool AddFileInParts(const char* name, FileHandle source, int method, bool scramble = false,
                      std::function<void(float)> progress = {}, const bool* cancel = nullptr);

  // Writes the central directory, the ZIP64 end record, its locator and the
  // end record, then releases the archive handle. True when every write of
  // the archive succeeded. Later calls answer the first call's result.
  bool Finish();

 private:
  bool WriteBytes(const void* data, size_t size);
  bool CheckName(const std::string& name);
  void QueueCentralEntry(uint16_t flag, uint16_t method, uint32_t crc, uint64_t uncompressedSize,
                         uint64_t storedSize, uint64_t position, const std::string& storedName);
  // `padding` (0, or at least 4) bytes of an alignment field follow the
  // ZIP64 field, so that the member's data starts where the caller wants.
  bool WriteLocalHeader(uint16_t flag, uint16_t method, uint32_t crc, const std::string& storedName,
                        bool withZip64, uint64_t uncompressedSize, uint64_t storedSize,
                        uint16_t padding = 0);
  uint64_t Position() const;  // archive position counted from where the writer started

  FileHandle m_file;
  size_t m_start = 0;
  uint64_t m_offset = 0;
  uint64_t m_centralDirectorySize = 0;
  std::vector<ZIPCDFileHeader> m_centralHeaders;
  std::vector<ZIPFileCDExtendedInformationExtraField> m_centralExtras;
  std::vector<std::string> m_names;
  std::string m_key;
  bool m_failed = false;
  bool m_finished = false;
  bool m_finishResult = false;
};

}  // namespace SB

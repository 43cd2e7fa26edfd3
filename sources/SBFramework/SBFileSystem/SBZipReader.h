#pragma once
// Reads the engine's ZIP archives (layout: docs/formats/zip.md).
//
// The constructor indexes the central directory into a tree of directories
// and files; members are opened one at a time into memory files. Nothing
// throws: a damaged archive gives an invalid reader (members indexed before
// the damage stay available), a member that cannot be decoded an empty
// handle, each with an error logged.
//
// Every number taken from the archive (positions, sizes, counts, name and
// extra-field lengths) is checked against the bytes the file really holds
// before it is used, and a member's CRC-32 is checked after decoding, so a
// hostile or truncated archive fails cleanly without large allocations.
//
// Threads: OpenFile, FileExists, DirExists and GetDirectory may be called from
// several threads at once; the tree is read-only after the constructor and
// one mutex serialises every seek and read of the archive.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBZipFormat.h"

namespace SB {

// One file member.
struct ZipFileEntry {
  std::string filename;  // converted to ISO-8859-1, no trailing '/'
  uint64_t offset = 0;   // position of the member's stored data in the archive
  // The member's local header, its CRC-32 replaced by the central entry's.
  ZIPFileHeader header;
  // Sizes resolved from the central entry or its ZIP64 field; sizesKnown is
  // false when the entry announces a ZIP64 field that is not there.
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  bool sizesKnown = false;
  // From the central entry: the system that made it (high byte of "version
  // made by", 3 for Unix) and its external attributes (on Unix the file mode
  // in the high 16 bits).
  uint16_t versionMadeBy = 0;
  uint32_t externalAttributes = 0;

  // A Unix symbolic link: its content is the link's target, not file data.
  bool IsSymbolicLink() const {
    return (versionMadeBy >> 8) == 3 && ((externalAttributes >> 16) & 0170000) == 0120000;
  }
};

class ZipReader {
 public:
  struct Directory {
    std::map<std::string, Directory> m_subdirectories;
    std::map<std::string, int> m_files;  // name -> member ID (index into the entries)
  };

  // Opens and indexes the archive. The key unscrambles members flagged as
  // scrambled; it is copied. Check IsValid.
  explicit ZipReader(const FileHandle& archive, const char* key = "");
  ~ZipReader();

  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool IsValid() const { return m_valid; }
  const boost::filesystem::path& GetFilePath() const { return m_file.GetPath(); }

  // Lookups take names in the form the tree holds them (ISO-8859-1 bytes,
  // '/' separators); a trailing separator is ignored. A "\\" in a stored
  // name is read as '/' (archives made on Windows use it).
  bool DirExists(const boost::filesystem::path& path) const;
  bool FileExists(const boost::filesystem::path& path) const;
  // The directory node, or null; the empty path is the root. Valid for the
  // reader's lifetime.
  const Directory* GetDirectory(const boost::filesystem::path& path) const;

  // A handle over a memory file holding the member's content, its path the
  // member's name; an empty handle (with an error logged) when the member is
  // missing or cannot be decoded.
  FileHandle OpenFile(const boost::filesystem::path& path) const;
  FileHandle OpenFile(const char* path) const;
  FileHandle OpenFile(int id) const;

  // Every file member in archive order; a member's index is its ID. Read-only
  // after the constructor (archive extraction walks it).
  const std::vector<ZipFileEntry>& GetEntries() const { return m_entries; }
  // Members whose names lead outside the archive's root (an absolute name,
  // "..", "." or an empty part): in no folder of the tree.
  const std::vector<std::string>& GetSkippedNames() const { return m_skipped; }

 private:
  void ReadEndRecord();
  void ReadCentralDirectory(uint64_t position, uint64_t count);
  // A member's values as its central directory entry gives them.
  struct CentralValues {
    uint32_t crc = 0;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeader = 0;
    bool sizesKnown = true;
    uint16_t versionMadeBy = 0;
    uint32_t externalAttributes = 0;
  };
  void ReadMember(const CentralValues& central);
  void AddToTree(const std::string& name, bool isDirectory, int id);
  bool FindFile(const boost::filesystem::path& path, int& id) const;
  // Reads exactly size bytes at position; false when they are not all there.
  bool ReadAt(uint64_t position, void* buffer, size_t size) const;
  const char* ArchiveName() const;

  Directory m_root;
  std::vector<ZipFileEntry> m_entries;
  std::vector<std::string> m_skipped;
  FileHandle m_file;
  std::string m_archiveName;  // the archive's path for messages
  std::string m_key;
  mutable std::mutex m_mutex;  // guards every Seek and Read of m_file after construction
  bool m_valid = false;
  uint64_t m_archiveSize = 0;
};

using ZipReaderPtr = std::shared_ptr<ZipReader>;

}  // namespace SB

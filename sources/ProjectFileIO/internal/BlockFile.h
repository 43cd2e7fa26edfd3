#pragma once
// One block file on disk: the native volume file (.vlg) or, for label-image
// conversions, a mask octree file (.vlk). Opens and checks an existing file,
// creates a new one, appends records, writes the index table at the end and
// reads records back.
//
// Every number taken from the file is checked before it is used: the header
// fields against their ranges, the table offset and size against the file
// size, every entry against the data area; nothing is allocated for a count
// that the file cannot hold.
//
// Threads: the file handle (and its position) is guarded by the file mutex,
// the stored table by the index mutex (shared for readers). Lock order: file
// mutex, then index mutex. Any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/SigningTrailer.h"
#include "ProjectFileIO/VolumeFileFormat.h"

namespace ProjectIO::Detail {

class BlockFile {
 public:
  enum class Content {
    Volume,  // .vlg: kind-0 records with checksummed compressed bodies
    Mask,    // .vlk: kind-2 records with raw R16 bodies
  };

  struct OpenResult {
    enum Kind {
      Ok,
      Invalid,      // not a block file of this kind, or damaged
      Newer,        // written by a newer version of the format
      Interrupted,  // a volume file whose conversion never finished
    };
    Kind kind = Invalid;
    std::string reason;  // for Invalid
  };

  BlockFile() = default;
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Opens an existing file for reading (with update rights when it allows
  // them) and checks header, tail and table. A volume file may end in a
  // signing trailer after its table (SigningTrailer.h).
  OpenResult Open(const boost::filesystem::path& path, Content content);

  // Creates (or truncates) the file and writes its header without
  // IO_INDEX_TABLE_DONE; the table is sized for `frames` frames.
  bool Create(const boost::filesystem::path& path, Content content, const ProjectGeometry& geometry,
              int frames, int channels, int dataType, std::string& why);

  // Room for `frames` frames in the stored table (writers only).
  bool Grow(int frames);

  // Appends one record at the data end and stores its offset. After a failed
  // write every later append and Finalize fail with the first error.
  bool Append(int frame, int path, const std::vector<uint8_t>& body, std::string& why);

  // Writes the table at the data end, then the frame count and (volume
  // files) the version word with IO_INDEX_TABLE_DONE, pushing each step to
  // the disk before the next, so a file is either finished or reported as
  // interrupted.
  bool Finalize(std::string& why);

  // Live frames of a finished volume file: the records of the next frame go
  // behind the file's last table (which stays as dead space), and Finalize
  // writes a new table after them. BeginAppend refuses files opened for
  // reading only, signed files (their signature covers the whole file) and a
  // file after a failed write. DiscardAppend cuts the file back to where the
  // append began, forgets the records added since, and clears a write
  // failure when the cut succeeds.
  bool BeginAppend(std::string& why);
  bool DiscardAppend(std::string& why);

  // The stored offset of a slot (0 outside the table).
  uint64_t StoredOffset(int64_t slot) const;
  int64_t SlotOf(int frame, int path) const;

  // Reads the record at `offset` and checks that it belongs to (frame, path)
  // and has this file's kind; false with the reason in `why`.
  bool ReadRecord(int frame, int path, uint64_t offset, BlockRecord& record,
                  std::string& why) const;

  // The same into a caller's buffer, which keeps its capacity between reads
  // (the first header.size bytes are the body).
  bool ReadRecord(int frame, int path, uint64_t offset, BlockRecord::Header& header,
                  std::vector<uint8_t>& body, std::string& why) const;

  // Releases the file.
  void Close();

  const FileHeader& Header() const { return m_header; }
  const ProjectGeometry& Geometry() const { return m_geometry; }
  const boost::filesystem::path& Path() const { return m_path; }
  int Frames() const { return m_frames.load(); }
  bool IsReadOnly() const { return m_readOnly; }
  // Bytes of one uncompressed brick.
  uint64_t BrickBytes() const { return m_brickBytes; }
  Content GetContent() const { return m_content; }

  // The signing trailer read by Open, or null (set by Open, then read-only).
  const SigningTrailer* Trailer() const { return m_trailer ? &*m_trailer : nullptr; }

  // Checks a header's fields (not the flags); "" when they are sound.
  static std::string CheckHeaderFields(const FileHeader& header, Content content);

 private:
  OpenResult CheckTable(uint64_t fileSize);

  Content m_content = Content::Volume;
  boost::filesystem::path m_path;
  FileHeader m_header;  // set by Open/Create, then read-only
  ProjectGeometry m_geometry;
  uint64_t m_brickBytes = 0;
  bool m_readOnly = false;
  std::atomic<int> m_frames{0};

  mutable std::mutex m_fileMutex;
  SB::FileHandle m_file;       // guarded by m_fileMutex
  uint64_t m_dataEnd = 0;      // guarded by m_fileMutex: where the next record goes
  std::string m_writeError;    // guarded by m_fileMutex
  uint64_t m_appendStart = 0;  // guarded by m_fileMutex: file size when an append began
  int m_appendFrames = 0;      // guarded by m_fileMutex: frames when an append began
  std::optional<SigningTrailer> m_trailer;  // set by Open, then read-only

  mutable std::shared_mutex m_indexMutex;
  Index m_index{Index::Use::Stored};  // guarded by m_indexMutex
};

}  // namespace ProjectIO::Detail

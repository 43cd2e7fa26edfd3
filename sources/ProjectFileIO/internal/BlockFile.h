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
// the stored table by the index mutex (shared for readers). Records are read
// with pread on a descriptor of their own, without the file mutex, so reads
// never wait for a write; a record's offset is published only once its bytes
// have left the write buffer. Lock order: file mutex, then index mutex. Any
// thread. A file being written has one more thread, which starts the
// kernel's write-back of what was appended and takes none of these locks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
    // Ok, but the file did not end in its last table (a live frame was
    // being added when the writer stopped): the earlier table in force and
    // what was left out.
    std::string recovered;
  };

  BlockFile();
  ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Opens an existing file for reading (with update rights when it allows
  // them and `readOnly` is false) and checks header, tail and table. A
  // volume file may end in a signing trailer after its table
  // (SigningTrailer.h).
  OpenResult Open(const boost::filesystem::path& path, Content content, bool readOnly = false);

  // Creates (or truncates) the file and writes its header without
  // IO_INDEX_TABLE_DONE; the table is sized for `frames` frames. Volume
  // files are written in `version` (IO_VERSION; 2 only for tests and
  // benchmarks that need files of the older version), mask files in 2.
  bool Create(const boost::filesystem::path& path, Content content, const ProjectGeometry& geometry,
              int frames, int channels, int dataType, std::string& why, int version = IO_VERSION);

  // Room for `frames` frames in the stored table (writers only).
  bool Grow(int frames);

  // Appends one record at the data end and stores its offset. After a failed
  // write every later append and Finalize fail with the first error.
  bool Append(int frame, int path, const std::vector<uint8_t>& body, std::string& why);
  // The same for a body of `size` bytes at `body`.
  bool Append(int frame, int path, const uint8_t* body, size_t size, std::string& why);

  // One record of a gathered append.
  struct PendingRecord {
    int frame = 0;
    int path = 0;
    const uint8_t* body = nullptr;
    size_t size = 0;
    bool stored = false;  // set by Append
    std::string why;      // set by Append when the record is not stored
  };
  // Appends `count` records in their order at the data end, as the single
  // Append would one after the other (the same bytes at the same offsets),
  // but with a few gathered writes instead of one write each. A record's
  // offset is stored once the write holding it has returned. A record that
  // cannot be stored is left out and the others are still written; a write
  // that fails part way stores the records it wrote in full, and no later
  // one, and fails the file as above.
  void Append(PendingRecord* records, size_t count);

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
  // Why the file on disk is no longer the one this handle opened or last
  // wrote (another program committed frames to it or signed it since), ""
  // when it is. Asked under the project lock, before the file is written.
  std::string ChangeOnDisk() const;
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

  // The same into the buffer `room` gives once the record's size is known:
  // room(bytes) returns at least `bytes` writable bytes (the body and its
  // end marker; the first header.size of them are the body).
  using BodyRoom = std::function<uint8_t*(size_t bytes)>;
  bool ReadRecord(int frame, int path, uint64_t offset, BlockRecord::Header& header,
                  const BodyRoom& room, std::string& why) const;

  // Bytes [first, first + bytes) of the record's body into `part` (which
  // keeps its capacity between reads). The header and the end marker are
  // checked as by ReadRecord; the body between is not read.
  bool ReadRecordPart(int frame, int path, uint64_t offset, uint64_t first, uint64_t bytes,
                      BlockRecord::Header& header, std::vector<uint8_t>& part,
                      std::string& why) const;

  // Releases the file.
  void Close();

  // The format version of the file (the low 16 bits of its version word).
  int Version() const { return m_version; }
  // Bytes of one sample (one channel of one voxel): the shuffle width of
  // version-3 bodies.
  size_t SampleBytes() const { return m_sampleBytes; }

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
  // Reads and checks the table that ends at `tableEnd` (and, in version 3,
  // the header seal before it); "" when it is sound, else the reason.
  std::string ReadTableEndingAt(uint64_t tableEnd, uint64_t fileSize, Index& table,
                                uint64_t& tableOffset);
  // The end of the last sound table (with a seal matching the header) that
  // ends before `limit`, or 0.
  uint64_t FindEarlierTable(uint64_t limit, uint64_t fileSize);
  // Reads and checks the header of the record at `base` (frame, path and
  // kind); false with the reason in `why`.
  bool ReadRecordHeader(int frame, int path, uint64_t base, BlockRecord::Header& header,
                        std::string& why) const;
  // pread of exactly `size` bytes.
  bool ReadAt(uint64_t offset, void* data, size_t size) const;
  // Starts write-back of what was appended since the last call, every few
  // tens of MiB, so a conversion does not end in one long flush. The hint is
  // passed to a thread of its own (WriteBackHints), so the writer only
  // writes.
  void StartWriteBack(bool all);
  // Reserves the file's blocks up to `end` and some way beyond, in steps of
  // tens of MiB, so that the buffered writes find them in place: reserving
  // them block by block as the writes arrive took about a quarter of the
  // writer's time. Finalize and Close give back what lies beyond the
  // file's end (ReleasePreallocation).
  void Preallocate(int fd, uint64_t end);
  void ReleasePreallocation();
  // ChangeOnDisk with the file mutex held.
  std::string ChangeOnDiskLocked() const;
  void OpenReadDescriptor();
  // The descriptor of the write handle, with what the stream buffered
  // pushed out first; -1 when the handle has none (m_fileMutex held).
  int WriteDescriptor();

  Content m_content = Content::Volume;
  boost::filesystem::path m_path;
  FileHeader m_header;  // set by Open/Create, then read-only
  ProjectGeometry m_geometry;
  uint64_t m_brickBytes = 0;
  bool m_readOnly = false;
  int m_version = IO_VERSION;  // set by Open/Create, then read-only
  size_t m_sampleBytes = 1;    // set by Open/Create, then read-only
  std::atomic<int> m_frames{0};
  // Descriptor for pread (opened with the file, closed by Close and the
  // destructor); -1 when closed.
  std::atomic<int> m_readFd{-1};

  mutable std::mutex m_fileMutex;
  SB::FileHandle m_file;       // guarded by m_fileMutex
  uint64_t m_dataEnd = 0;      // guarded by m_fileMutex: where the next record goes
  std::string m_writeError;    // guarded by m_fileMutex
  uint64_t m_appendStart = 0;  // guarded by m_fileMutex: file size when an append began
  int m_appendFrames = 0;      // guarded by m_fileMutex: frames when an append began
  uint64_t m_tableEnd = 0;     // guarded by m_fileMutex: end of the table in force
  uint64_t m_writtenBack = 0;  // guarded by m_fileMutex: write-back asked for up to here
  uint64_t m_preallocatedTo = 0;  // guarded by m_fileMutex: blocks reserved up to here
  class WriteBackHints;
  // Started with the first hint of a file being written; stopped by Open,
  // Create, Close and the destructor. Guarded by m_fileMutex.
  std::unique_ptr<WriteBackHints> m_hints;
  std::optional<SigningTrailer> m_trailer;  // set by Open, then read-only

  mutable std::shared_mutex m_indexMutex;
  Index m_index{Index::Use::Stored};  // guarded by m_indexMutex
};

}  // namespace ProjectIO::Detail

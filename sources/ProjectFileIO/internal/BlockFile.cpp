#include "ProjectFileIO/internal/BlockFile.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include <xxhash.h>
#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/internal/DiskSync.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/PositionalIO.h"
#include "serialisation/SBSerialisation.h"

namespace ProjectIO::Detail {

namespace {

constexpr int kMinBlockEdge = 4;
// Write-back of appended records starts every this many bytes.
constexpr uint64_t kWriteBackBytes = uint64_t{32} << 20;
// Appends reserve the file's blocks this far ahead (see Preallocate).
constexpr uint64_t kPreallocateBytes = uint64_t{64} << 20;
// Pieces of one gathered write (the system's limit).
constexpr size_t kMaxGatheredPieces = IOV_MAX;
// Chunks read while looking back for an earlier table.
constexpr uint64_t kScanChunk = uint64_t{1} << 20;
constexpr int kMaxBlockEdge = 4096;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

uint32_t MagicOf(BlockFile::Content content) {
  return content == BlockFile::Content::Volume ? kVolumeFileMagic : kMaskFileMagic;
}

int32_t KindOf(BlockFile::Content content) {
  return content == BlockFile::Content::Volume ? BlockRecord::kVolume : BlockRecord::kMask;
}

uint64_t BrickBytesOf(const FileHeader& header) {
  const Raster::DataType type = DataTypeAndChannelToRasterType(
      static_cast<DataType>(header.dataType), static_cast<Channels>(header.channels));
  return Raster::ComputeDataSize(type, header.blockSize);
}

size_t SampleBytesOf(const FileHeader& header) {
  switch (header.dataType) {
    case UINT8: return 1;
    case UINT16: return 2;
    case HALF_FLOAT: return 2;
    default: return 4;
  }
}

// The seal of a version-3 volume file for this header.
void MakeSeal(const FileHeader& header, uint8_t seal[kHeaderSealBytes]) {
  EncodeFileHeader(header, seal);
  std::memcpy(seal + kFileHeaderBytes, &kHeaderSealTag, 4);
  const uint64_t hash = XXH64(seal, kFileHeaderBytes + 4, 0);
  std::memcpy(seal + kFileHeaderBytes + 4, &hash, 8);
}

// The first header field in which `actual` differs from `sealed`, "" when
// none does. Signature flags are set after the last table and not sealed.
std::string DifferingField(const FileHeader& actual, const FileHeader& sealed) {
  if (actual.magic != sealed.magic) return "magic number";
  if ((actual.version & ~kSignatureFlags) != (sealed.version & ~kSignatureFlags)) {
    return Format("version word (0x%X, sealed 0x%X)", actual.version, sealed.version);
  }
  const char* axes = "xyz";
  for (int axis = 0; axis < 3; ++axis) {
    if (actual.blockSize[axis] != sealed.blockSize[axis]) {
      return Format("block size %c (%d, sealed %d)", axes[axis], actual.blockSize[axis],
                    sealed.blockSize[axis]);
    }
  }
  if (actual.frames != sealed.frames) {
    return Format("frame count (%d, sealed %d)", actual.frames, sealed.frames);
  }
  if (actual.height != sealed.height) {
    return Format("pyramid height (%d, sealed %d)", actual.height, sealed.height);
  }
  if (actual.channels != sealed.channels) {
    return Format("channel count (%d, sealed %d)", actual.channels, sealed.channels);
  }
  if (actual.dataType != sealed.dataType) {
    return Format("data type (%d, sealed %d)", actual.dataType, sealed.dataType);
  }
  return "";
}

// Writes the pieces at `offset`, going on after short writes; the bytes
// written, fewer than the pieces hold when a write failed.
uint64_t WriteGatheredAt(int fd, uint64_t offset, iovec* pieces, int count) {
  uint64_t written = 0;
  while (count > 0) {
    const ssize_t n = ::pwritev(fd, pieces, count, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<uint64_t>(n);
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return written;
}

}  // namespace

BlockFile::BlockFile() = default;

BlockFile::~BlockFile() {
  m_hints.reset();
  const int fd = m_readFd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void BlockFile::OpenReadDescriptor() {
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int old = m_readFd.exchange(fd);
  if (old >= 0) ::close(old);
}

bool BlockFile::ReadAt(uint64_t offset, void* data, size_t size) const {
  const int fd = m_readFd.load();
  return fd >= 0 && SB::ReadFullyAt(fd, offset, data, size);
}

// Starting write-back of tens of MiB costs the kernel milliseconds of CPU
// (it walks and submits every dirty page), which the file's one writer would
// otherwise spend between records. This thread starts it instead, on a
// descriptor of its own. A hint is only a hint: one that fails, or is still
// waiting when the file closes, costs speed, never data; what a finished
// file promises rests on Finalize's syncs alone.
class BlockFile::WriteBackHints {
 public:
  // Takes `fd`, which it closes.
  explicit WriteBackHints(int fd) : m_fd(fd) {}
  ~WriteBackHints() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  WriteBackHints(const WriteBackHints&) = delete;
  WriteBackHints& operator=(const WriteBackHints&) = delete;

  // False when no thread could be started.
  bool Start() {
    try {
      m_thread = std::thread([this] { Run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Asks for write-back of [from, to); ranges not yet taken merge.
  void Hint(uint64_t from, uint64_t to) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_to <= m_from) m_from = from;
      m_to = std::max(m_to, to);
    }
    m_wake.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stop || m_to > m_from; });
      if (m_stop) return;
      const uint64_t from = m_from;
      const uint64_t to = m_to;
      m_from = m_to;
      lock.unlock();
      ::sync_file_range(m_fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                        SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }

  const int m_fd;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  uint64_t m_from = 0;  // guarded by m_mutex: the range still to hint
  uint64_t m_to = 0;    // guarded by m_mutex
  bool m_stop = false;  // guarded by m_mutex
  std::thread m_thread;
};

void BlockFile::Preallocate(int fd, uint64_t end) {
  if (end <= m_preallocatedTo) return;
  const uint64_t from = std::max(m_preallocatedTo, m_dataEnd);
  const uint64_t to = (end + kPreallocateBytes - 1) / kPreallocateBytes * kPreallocateBytes;
  // Only a hint: a file system that cannot (or has no room) still takes the
  // writes, which then reserve their blocks themselves.
  ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
  m_preallocatedTo = to;
}

void BlockFile::ReleasePreallocation() {
  if (m_preallocatedTo == 0) return;
  m_preallocatedTo = 0;
  // Cutting the file at its own size keeps every byte and frees the blocks
  // beyond it. Like the reservation, only a matter of disk space.
  const int fd = WriteDescriptor();
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) == 0) ::ftruncate(fd, status.st_size);
}

void BlockFile::StartWriteBack(bool all) {
  if (m_dataEnd <= m_writtenBack || (!all && m_dataEnd - m_writtenBack < kWriteBackBytes)) return;
  // The last hint of a file is followed by its sync at once: no thread is
  // started for it alone.
  if (!m_hints && !all) {
    const int fd = m_readFd.load();
    const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (own >= 0) {
      auto hints = std::make_unique<WriteBackHints>(own);
      if (hints->Start()) m_hints = std::move(hints);
    }
  }
  if (m_hints) {
    m_hints->Hint(m_writtenBack, m_dataEnd);
  } else if (const int fd = m_readFd.load(); fd >= 0) {
    // No thread: the writer hints itself.
    ::sync_file_range(fd, static_cast<off_t>(m_writtenBack),
                      static_cast<off_t>(m_dataEnd - m_writtenBack), SYNC_FILE_RANGE_WRITE);
  }
  m_writtenBack = m_dataEnd;
}

std::string BlockFile::CheckHeaderFields(const FileHeader& header, Content content) {
  for (int axis = 0; axis < 3; ++axis) {
    const int b = header.blockSize[axis];
    if (b < kMinBlockEdge || b > kMaxBlockEdge || b % 4 != 0) {
      return Format("its block size %d x %d x %d is not made of multiples of 4 from 4 to 4096",
                    header.blockSize.x, header.blockSize.y, header.blockSize.z);
    }
  }
  if (header.frames < 0) return Format("its frame count %d is negative", header.frames);
  if (header.height < 0 || header.height > kMaxPyramidHeight) {
    return Format("its pyramid height %d is not within 0 to %d", header.height, kMaxPyramidHeight);
  }
  if (header.channels < 1 || header.channels > 4) {
    return Format("its channel count %d is not within 1 to 4", header.channels);
  }
  if (header.dataType < UINT8 || header.dataType > FLOAT) {
    return Format("its data type %d is not within 0 to 4", header.dataType);
  }
  if (content == Content::Mask && (header.channels != 1 || header.dataType != UINT16)) {
    return Format("a mask file must hold one 16-bit channel, not %d channel(s) of type %d",
                  header.channels, header.dataType);
  }
  const uint64_t brick = BrickBytesOf(header);
  if (brick == UINT64_MAX || brick > kMaxBrickBytes) {
    return Format("its bricks of %d x %d x %d voxels are too large", header.blockSize.x,
                  header.blockSize.y, header.blockSize.z);
  }
  return "";
}

BlockFile::OpenResult BlockFile::Open(const boost::filesystem::path& path, Content content,
                                      bool readOnly) {
  OpenResult result;
  auto invalid = [&result](std::string reason) {
    result.kind = OpenResult::Invalid;
    result.reason = std::move(reason);
    return result;
  };

  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  ReleasePreallocation();  // of the file this one replaces
  m_content = content;
  m_path = path;
  m_hints.reset();
  m_file = SB::FileHandle();
  if (!readOnly) {
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir);
  }
  m_readOnly = false;
  if (!m_file.Valid()) {
    // Read-only media and installed projects open for reading only.
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    m_readOnly = true;
  }
  if (!m_file.Valid()) return invalid("the file cannot be opened");

  const uint64_t fileSize = m_file.GetSize();
  FileHeader header;
  if (!ReadFileHeader(m_file, header)) {
    return invalid(Format("the file is truncated: it holds %" PRIu64
                          " bytes, fewer than its 36-byte header",
                          fileSize));
  }
  if (header.magic != MagicOf(content)) {
    return invalid(Format("it does not start with the %s file magic number (found 0x%08X)",
                          content == Content::Volume ? "volume" : "mask", header.magic));
  }
  const int32_t version = header.version & kVersionMask;
  const int32_t flags = header.version & ~kVersionMask;
  const int32_t allowedFlags = content == Content::Volume ? kKnownFlags : 0;
  const int32_t newest = content == Content::Volume ? IO_VERSION : kMaskFileVersion;
  if (version > newest || (flags & ~allowedFlags) != 0) {
    result.kind = OpenResult::Newer;
    return result;
  }
  if (version < kOldestReadVersion) {
    return invalid(Format("its format version %d is unknown", version));
  }
  const std::string fields = CheckHeaderFields(header, content);
  if (!fields.empty()) return invalid(fields);

  m_header = header;
  m_version = version;
  m_sampleBytes = SampleBytesOf(header);
  m_brickBytes = BrickBytesOf(header);
  m_frames.store(header.frames);
  OpenReadDescriptor();
  if (content == Content::Volume && (flags & IO_INDEX_TABLE_DONE) == 0) {
    result.kind = OpenResult::Interrupted;
    return result;
  }
  return CheckTable(fileSize);
}

std::string BlockFile::ReadTableEndingAt(uint64_t tableEnd, uint64_t fileSize, Index& table,
                                         uint64_t& tableOffset) {
  const char* noTable = "it does not end with its block index (the file is truncated or damaged)";
  // The smallest table holds one entry.
  if (tableEnd < kFileHeaderBytes + Index::kFixedBytes + 8) return noTable;
  uint32_t tag = 0;
  m_file.Seek(tableEnd - 4);
  if (!m_file.ReadUInt(tag) || tag != Index::kTag) return noTable;
  m_file.Seek(tableEnd - 12);
  if (!m_file.ReadUInt64(tableOffset)) return noTable;
  if (tableOffset < kFileHeaderBytes || tableOffset > tableEnd - Index::kFixedBytes - 8) {
    return Format("its block index offset %" PRIu64 " lies outside the file of %" PRIu64 " bytes",
                  tableOffset, fileSize);
  }
  try {
    m_file.Seek(static_cast<size_t>(tableOffset));
    SBSerialisation::Read(m_file, table);
  } catch (const std::exception& e) {
    return std::string("its block index cannot be read: ") + e.what();
  }
  if (tableOffset + table.GetStoredSize() != tableEnd || table.GetDataEnd() != tableOffset) {
    return Format("its block index at %" PRIu64 " does not end at %" PRIu64
                  " in the file of %" PRIu64 " bytes",
                  tableOffset, tableEnd, fileSize);
  }
  const int treeK = TreeKFromNodeCount(table.GetNodesPerFrame(), m_header.height);
  if (treeK == 0) {
    return Format("its block index has %d nodes per frame, which fits no pyramid of height %d",
                  table.GetNodesPerFrame(), m_header.height);
  }
  if (m_header.frames > table.GetFrameCapacity()) {
    return Format("its block index has room for %d frames, not %d", table.GetFrameCapacity(),
                  m_header.frames);
  }
  // Records of version 3 end where the header seal starts.
  uint64_t dataEnd = tableOffset;
  if (m_content == Content::Volume && m_version >= 3) {
    if (tableOffset < kFileHeaderBytes + kHeaderSealBytes) {
      return "its header seal is missing before its block index";
    }
    dataEnd = tableOffset - kHeaderSealBytes;
    uint8_t seal[kHeaderSealBytes];
    if (!ReadAt(dataEnd, seal, sizeof seal)) return "its header seal cannot be read";
    uint32_t sealTag = 0;
    uint64_t sealHash = 0;
    std::memcpy(&sealTag, seal + kFileHeaderBytes, 4);
    std::memcpy(&sealHash, seal + kFileHeaderBytes + 4, 8);
    if (sealTag != kHeaderSealTag || XXH64(seal, kFileHeaderBytes + 4, 0) != sealHash) {
      return "its header seal is damaged";
    }
    const FileHeader sealed = DecodeFileHeader(seal);
    const std::string field = DifferingField(m_header, sealed);
    if (!field.empty()) {
      return "its header does not match the header sealed with its block index: the " + field +
             " differs";
    }
  }
  const std::vector<uint64_t>& offsets = table.Offsets();
  for (size_t slot = 0; slot < offsets.size(); ++slot) {
    const uint64_t entry = offsets[slot];
    if (entry <= 1) continue;
    const uint64_t offset = entry & ~uint64_t{1};
    const bool outdated = (entry & 1) != 0;
    // A record takes at least 25 bytes and starts at a multiple of 4; the
    // volume file never marks records outdated.
    if (offset < kFileHeaderBytes || offset % 4 != 0 || offset > dataEnd ||
        dataEnd - offset < BlockRecord::kOverheadBytes + 1 ||
        (outdated && m_content == Content::Volume)) {
      return Format("its block index entry %zu (%" PRIu64 ") does not point into its data", slot,
                    entry);
    }
  }
  return "";
}

uint64_t BlockFile::FindEarlierTable(uint64_t limit, uint64_t fileSize) {
  std::vector<uint8_t> chunk;
  uint64_t end = limit & ~uint64_t{3};
  const uint64_t lowest = kFileHeaderBytes + Index::kFixedBytes + 8;
  while (end >= lowest) {
    const uint64_t start = end > kScanChunk ? end - kScanChunk : 0;
    chunk.resize(static_cast<size_t>(end - start));
    if (!ReadAt(start, chunk.data(), chunk.size())) return 0;
    for (uint64_t candidate = end; candidate >= start + 4 && candidate >= lowest; candidate -= 4) {
      if (std::memcmp(chunk.data() + (candidate - 4 - start), "INDX", 4) != 0) continue;
      Index table(Index::Use::Stored);
      uint64_t tableOffset = 0;
      if (ReadTableEndingAt(candidate, fileSize, table, tableOffset).empty()) return candidate;
    }
    if (start == 0) break;
    end = start;
  }
  return 0;
}

BlockFile::OpenResult BlockFile::CheckTable(uint64_t fileSize) {
  OpenResult result;
  auto invalid = [&result](std::string reason) {
    result.kind = OpenResult::Invalid;
    result.reason = std::move(reason);
    return result;
  };
  // A signed volume file ends in its signing trailer; the table ends where
  // the trailer starts.
  m_trailer.reset();
  std::optional<SigningTrailer> signing;
  uint64_t tableEnd = fileSize;
  if (m_content == Content::Volume) {
    SigningTrailer trailer;
    std::string why;
    switch (ReadSigningTrailer(m_file, fileSize, trailer, why)) {
      case TrailerRead::Absent: break;
      case TrailerRead::Ok:
        tableEnd = trailer.offset;
        signing = std::move(trailer);
        break;
      case TrailerRead::Newer: result.kind = OpenResult::Newer; return result;
      case TrailerRead::Invalid: return invalid("its signing trailer is damaged: " + why);
    }
  }
  Index table(Index::Use::Stored);
  uint64_t tableOffset = 0;
  std::string why = ReadTableEndingAt(tableEnd, fileSize, table, tableOffset);
  if (!why.empty() && signing) {
    return invalid("its block index does not end where its signing trailer starts: " + why);
  }
  // Signed files never take live frames: one that does not end in its
  // trailer and table is damaged, not interrupted.
  if (!why.empty() && m_content == Content::Volume && (m_header.version & kSignatureFlags) == 0) {
    // A writer that stopped while adding a live frame leaves records (and
    // perhaps a table that the header never took on) behind the last table
    // in force: open that one, without the unfinished frame.
    const uint64_t earlier = FindEarlierTable(tableEnd - 1, fileSize);
    if (earlier == 0) return invalid(why);
    table = Index(Index::Use::Stored);
    ReadTableEndingAt(earlier, fileSize, table, tableOffset);
    result.recovered = Format(
        "it does not end in its last block index (%s); the block index "
        "ending at byte %" PRIu64 " with %d frame(s) is used and the %" PRIu64
        " bytes after it are left out",
        why.c_str(), earlier, m_header.frames, tableEnd - earlier);
    tableEnd = earlier;
  } else if (!why.empty()) {
    return invalid(why);
  }
  m_geometry.treeK = TreeKFromNodeCount(table.GetNodesPerFrame(), m_header.height);
  m_geometry.height = m_header.height;
  m_geometry.blockSize = m_header.blockSize;
  m_dataEnd = tableOffset;
  m_preallocatedTo = 0;
  if (m_content == Content::Volume && m_version >= 3) m_dataEnd -= kHeaderSealBytes;
  m_tableEnd = tableEnd;
  m_trailer = std::move(signing);
  {
    std::unique_lock<std::shared_mutex> lock(m_indexMutex);
    m_index = std::move(table);
  }
  result.kind = OpenResult::Ok;
  return result;
}

bool BlockFile::Create(const boost::filesystem::path& path, Content content,
                       const ProjectGeometry& geometry, int frames, int channels, int dataType,
                       std::string& why, int version) {
  FileHeader header;
  header.magic = MagicOf(content);
  if (content == Content::Mask) version = kMaskFileVersion;
  if (version < kOldestReadVersion || version > IO_VERSION) {
    why = Format("format version %d cannot be written", version);
    return false;
  }
  header.version = version;
  header.blockSize = geometry.blockSize;
  header.frames = frames;
  header.height = geometry.height;
  header.channels = channels;
  header.dataType = dataType;
  why = CheckHeaderFields(header, content);
  if (!why.empty()) return false;
  if (geometry.treeK != 4 && geometry.treeK != 8) {
    why = Format("its tree arity %d is neither 4 nor 8", geometry.treeK);
    return false;
  }
  Index table(Index::Use::Stored);
  if (!table.CreateTable(geometry.treeK, frames, geometry.height)) {
    why = "its block index would be too big";
    return false;
  }

  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  ReleasePreallocation();  // of the file this one replaces
  m_content = content;
  m_path = path;
  m_readOnly = false;
  m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE_UPDATE, SB::Location::WorkingDir);
  if (!m_file.Valid()) {
    why = "the file cannot be created";
    return false;
  }
  if (!WriteFileHeader(m_file, header)) {
    why = "its header cannot be written";
    return false;
  }
  m_header = header;
  m_version = version;
  m_sampleBytes = SampleBytesOf(header);
  m_geometry = geometry;
  m_brickBytes = BrickBytesOf(header);
  m_frames.store(frames);
  m_dataEnd = kFileHeaderBytes;
  m_hints.reset();
  m_writtenBack = 0;
  m_preallocatedTo = 0;
  m_tableEnd = 0;
  m_writeError.clear();
  OpenReadDescriptor();
  std::unique_lock<std::shared_mutex> lock(m_indexMutex);
  m_index = std::move(table);
  return true;
}

bool BlockFile::Grow(int frames) {
  std::unique_lock<std::shared_mutex> lock(m_indexMutex);
  if (!m_index.Grow(frames)) return false;
  int current = m_frames.load();
  while (frames > current && !m_frames.compare_exchange_weak(current, frames)) {
  }
  return true;
}

bool BlockFile::Append(int frame, int path, const std::vector<uint8_t>& body, std::string& why) {
  return Append(frame, path, body.data(), body.size(), why);
}

bool BlockFile::Append(int frame, int path, const uint8_t* body, size_t size, std::string& why) {
  PendingRecord record;
  record.frame = frame;
  record.path = path;
  record.body = body;
  record.size = size;
  Append(&record, 1);
  if (!record.stored) why = std::move(record.why);
  return record.stored;
}

int BlockFile::WriteDescriptor() {
  const auto* disk = dynamic_cast<const SB::DiskFile*>(m_file.GetFile());
  if (!disk) return -1;
  m_file.Flush();
  return disk->Descriptor();
}

void BlockFile::Append(PendingRecord* records, size_t count) {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  for (size_t i = 0; i < count; ++i) {
    records[i].stored = false;
    records[i].why.clear();
  }
  // A record takes three pieces of a gathered write: its header, its body
  // and its end marker.
  constexpr size_t kRecordsPerWrite = kMaxGatheredPieces / 3;
  struct Placed {
    size_t record;
    int64_t slot;
    uint64_t offset;
    uint64_t end;
  };
  Placed placed[kRecordsPerWrite];
  uint8_t headers[kRecordsPerWrite][BlockRecord::kHeaderBytes];
  iovec pieces[kRecordsPerWrite * 3];
  const int fd = WriteDescriptor();
  size_t next = 0;
  while (next < count) {
    if (!m_writeError.empty()) {
      for (; next < count; ++next) records[next].why = m_writeError;
      return;
    }
    size_t placedCount = 0;
    uint64_t end = m_dataEnd;
    for (; next < count && placedCount < kRecordsPerWrite; ++next) {
      PendingRecord& record = records[next];
      const int64_t slot = SlotOf(record.frame, record.path);
      if (slot < 0 || !record.body || record.size == 0 ||
          record.size > static_cast<size_t>(BlockRecord::kMaxBodySize)) {
        record.why = Format("the block of path %d, frame %d cannot be stored", record.path,
                            record.frame);
        continue;
      }
      BlockRecord::Header fields;
      fields.size = static_cast<int32_t>(record.size);
      fields.timepoint = record.frame;
      fields.pyramidPath = record.path;
      fields.kind = KindOf(m_content);
      uint8_t* header = headers[placedCount];
      BlockRecord::EncodeHeader(fields, header);
      iovec* piece = pieces + placedCount * 3;
      piece[0] = {header, BlockRecord::kHeaderBytes};
      piece[1] = {const_cast<uint8_t*>(record.body), record.size};
      piece[2] = {const_cast<uint32_t*>(&BlockRecord::kEndMarker), 4};
      placed[placedCount++] = {next, slot, end, end + BlockRecord::kOverheadBytes + record.size};
      end = placed[placedCount - 1].end;
    }
    if (placedCount == 0) continue;
    if (fd >= 0) Preallocate(fd, end);
    // Readers pread a record as soon as its offset is published: the write
    // holding its bytes has returned first.
    uint64_t writtenTo = m_dataEnd;
    if (fd >= 0) {
      writtenTo += WriteGatheredAt(fd, m_dataEnd, pieces, static_cast<int>(placedCount * 3));
    } else {
      for (size_t i = 0; i < placedCount; ++i) {
        const PendingRecord& record = records[placed[i].record];
        BlockRecord::Header header;
        header.size = static_cast<int32_t>(record.size);
        header.timepoint = record.frame;
        header.pyramidPath = record.path;
        header.kind = KindOf(m_content);
        m_file.Seek(static_cast<size_t>(placed[i].offset));
        const bool written = BlockRecord::Write(m_file, header, record.body);
        m_file.Flush();
        if (!written) break;
        writtenTo = placed[i].end;
      }
    }
    size_t whole = 0;
    while (whole < placedCount && placed[whole].end <= writtenTo) ++whole;
    if (whole > 0) {
      m_dataEnd = placed[whole - 1].end;
      StartWriteBack(false);
      std::unique_lock<std::shared_mutex> lock(m_indexMutex);
      for (size_t i = 0; i < whole; ++i) {
        m_index.Offsets()[static_cast<size_t>(placed[i].slot)] = placed[i].offset;
        records[placed[i].record].stored = true;
      }
    }
    if (whole < placedCount) {
      const PendingRecord& failed = records[placed[whole].record];
      m_writeError = Format("writing the block of path %d, frame %d at offset %" PRIu64 " failed",
                            failed.path, failed.frame, placed[whole].offset);
      for (size_t i = placed[whole].record; i < count; ++i) records[i].why = m_writeError;
      return;
    }
  }
}

bool BlockFile::Finalize(std::string& why) {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  if (!m_writeError.empty()) {
    why = m_writeError;
    return false;
  }
  if (!m_file.Valid() || m_readOnly) {
    why = "the file is not open for writing";
    return false;
  }
  StartWriteBack(true);
  const int32_t frames = m_frames.load();
  int32_t version = m_header.version;
  if (m_content == Content::Volume) version |= IO_INDEX_TABLE_DONE;
  uint64_t tableOffset = m_dataEnd;
  try {
    std::unique_lock<std::shared_mutex> lock(m_indexMutex);
    m_file.Seek(static_cast<size_t>(m_dataEnd));
    if (m_content == Content::Volume && m_version >= 3) {
      // The header as it will stand once this table is in force.
      FileHeader sealed = m_header;
      sealed.version = version;
      sealed.frames = frames;
      uint8_t seal[kHeaderSealBytes];
      MakeSeal(sealed, seal);
      if (!m_file.Write(reinterpret_cast<const char*>(seal), sizeof seal)) {
        throw std::runtime_error("the header seal cannot be written");
      }
      tableOffset += kHeaderSealBytes;
    }
    m_index.SetDataEnd(tableOffset);
    SBSerialisation::Write(m_file, m_index);
    m_tableEnd = tableOffset + m_index.GetStoredSize();
  } catch (const std::exception& e) {
    m_writeError = std::string("writing the block index failed: ") + e.what();
    why = m_writeError;
    return false;
  }
  m_file.Flush();
  ReleasePreallocation();
  SyncToDisk(m_path);
  // The frame count first, the finishing flag last: until the flag is on the
  // disk the file reads as an interrupted conversion. A writer that stops
  // between the table and the frame count of a live frame leaves a header
  // that matches the seal of the table before, which opening falls back to.
  m_file.Seek(kFrameCountFieldOffset);
  bool written = m_file.WriteInt(frames);
  m_file.Flush();
  SyncToDisk(m_path);
  m_file.Seek(kVersionFieldOffset);
  written = written && m_file.WriteInt(version);
  m_file.Flush();
  if (!written || !SyncToDisk(m_path)) {
    m_writeError = "writing the file header failed";
    why = m_writeError;
    return false;
  }
  m_header.version = version;
  m_header.frames = frames;
  return true;
}

std::string BlockFile::ChangeOnDisk() const {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  return ChangeOnDiskLocked();
}

std::string BlockFile::ChangeOnDiskLocked() const {
  uint8_t onDisk[kFileHeaderBytes];
  uint8_t known[kFileHeaderBytes];
  EncodeFileHeader(m_header, known);
  if (!ReadAt(0, onDisk, sizeof onDisk)) return "its header cannot be read";
  if (std::memcmp(onDisk, known, sizeof onDisk) == 0) return "";
  const FileHeader now = DecodeFileHeader(onDisk);
  return Format(
      "it was changed by another program since it was opened (it now holds %d frame(s), not %d); "
      "open it again to add frames",
      now.frames, m_header.frames);
}

bool BlockFile::BeginAppend(std::string& why) {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  if (!m_writeError.empty()) {
    why = m_writeError;
    return false;
  }
  if (!m_file.Valid() || m_readOnly) {
    why = "the file is open for reading only";
    return false;
  }
  if (m_content != Content::Volume) {
    why = "frames are added only to volume files";
    return false;
  }
  if (m_trailer) {
    why = "it is signed, and a new frame would break its signature";
    return false;
  }
  // Behind the last table in force, which stays intact until a new one
  // follows. Bytes after it (left by a writer that stopped) go first, so
  // the file ends in its new table once the frame is committed.
  if (m_tableEnd < kFileHeaderBytes) {
    why = "its block index is not known";
    return false;
  }
  // Its frames would lie behind the table this handle knows, and a frame
  // added here would overwrite them and cut them off.
  why = ChangeOnDiskLocked();
  if (!why.empty()) return false;
  // The size the file has now, not the one it had when it was opened.
  struct stat status {};
  const int fd = m_readFd.load();
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    why = "its size cannot be read";
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) > m_tableEnd) {
    m_file.Flush();
    boost::system::error_code error;
    boost::filesystem::resize_file(m_path, m_tableEnd, error);
    if (error) {
      why = "the bytes after its block index cannot be removed: " + error.message();
      return false;
    }
  }
  m_appendStart = m_tableEnd;
  m_writtenBack = m_tableEnd;
  m_preallocatedTo = 0;
  m_appendFrames = m_frames.load();
  m_dataEnd = m_appendStart;
  return true;
}

bool BlockFile::DiscardAppend(std::string& why) {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  {
    std::unique_lock<std::shared_mutex> lock(m_indexMutex);
    const int64_t nodes = m_index.GetNodesPerFrame();
    std::vector<uint64_t>& offsets = m_index.Offsets();
    const size_t first = static_cast<size_t>(std::max<int64_t>(0, nodes * m_appendFrames));
    for (size_t slot = first; slot < offsets.size(); ++slot) offsets[slot] = 0;
  }
  m_frames.store(m_appendFrames);
  m_dataEnd = m_appendStart;
  m_tableEnd = m_appendStart;
  m_file.Flush();
  boost::system::error_code error;
  boost::filesystem::resize_file(m_path, m_appendStart, error);
  if (error) {
    why = "the records of the unfinished frame cannot be removed: " + error.message();
    if (m_writeError.empty()) m_writeError = why;
    return false;
  }
  // A commit that failed after it wrote the new frame count (at the version
  // word or the last sync) left a count that no table of the cut file
  // matches, and the file would no longer open: the count goes back too.
  uint8_t onDisk[kFileHeaderBytes];
  if (ReadAt(0, onDisk, sizeof onDisk) && DecodeFileHeader(onDisk).frames != m_appendFrames) {
    m_file.Seek(kFrameCountFieldOffset);
    const bool restored = m_file.WriteInt(m_appendFrames);
    m_file.Flush();
    if (!restored || !SyncToDisk(m_path)) {
      why = "the frame count of the committed frames cannot be written back";
      if (m_writeError.empty()) m_writeError = why;
      return false;
    }
  }
  SyncToDisk(m_path);
  m_writeError.clear();
  return true;
}

uint64_t BlockFile::StoredOffset(int64_t slot) const {
  std::shared_lock<std::shared_mutex> lock(m_indexMutex);
  if (slot < 0 || slot >= m_index.GetCapacity()) return 0;
  return m_index.Offsets()[static_cast<size_t>(slot)];
}

int64_t BlockFile::SlotOf(int frame, int path) const {
  std::shared_lock<std::shared_mutex> lock(m_indexMutex);
  return m_index.GetSlot(frame, path);
}

bool BlockFile::ReadRecord(int frame, int path, uint64_t offset, BlockRecord& record,
                           std::string& why) const {
  auto body = std::make_shared<std::vector<uint8_t>>();
  if (!ReadRecord(frame, path, offset, record.header, *body, why)) return false;
  body->resize(static_cast<size_t>(record.header.size));
  record.body = std::move(body);
  return true;
}

bool BlockFile::ReadRecordHeader(int frame, int path, uint64_t base, BlockRecord::Header& header,
                                 std::string& why) const {
  // Marker and the four fields.
  int32_t fields[5] = {};
  if (base < kFileHeaderBytes || !ReadAt(base, fields, sizeof fields)) {
    why = Format("its record offset %" PRIu64 " lies outside the file", base);
    return false;
  }
  uint32_t marker = 0;
  std::memcpy(&marker, &fields[0], 4);
  BlockRecord::Header read;
  read.size = fields[1];
  read.timepoint = fields[2];
  read.pyramidPath = fields[3];
  read.kind = fields[4];
  if (marker != BlockRecord::kStartMarker || read.size < 1 ||
      read.size > BlockRecord::kMaxBodySize) {
    why = Format("its record at offset %" PRIu64 " has no valid header", base);
    return false;
  }
  // Mask readers ignore the kind field.
  if (read.timepoint != frame || read.pyramidPath != path ||
      (m_content == Content::Volume && read.kind != BlockRecord::kVolume)) {
    why = Format("its record at offset %" PRIu64 " belongs to path %d, frame %d, kind %d", base,
                 read.pyramidPath, read.timepoint, read.kind);
    return false;
  }
  header = read;
  return true;
}

bool BlockFile::ReadRecord(int frame, int path, uint64_t offset, BlockRecord::Header& header,
                           std::vector<uint8_t>& body, std::string& why) const {
  return ReadRecord(
      frame, path, offset, header,
      [&body](size_t bytes) {
        if (body.size() < bytes) {
          // The read overwrites the body: a buffer that must move to fresh
          // memory leaves its old bytes behind instead of copying them.
          if (body.capacity() < bytes) body.clear();
          body.resize(bytes);
        }
        return body.data();
      },
      why);
}

bool BlockFile::ReadRecord(int frame, int path, uint64_t offset, BlockRecord::Header& header,
                           const BodyRoom& room, std::string& why) const {
  const uint64_t base = offset & ~uint64_t{1};
  BlockRecord::Header read;
  if (!ReadRecordHeader(frame, path, base, read, why)) return false;
  // Body and end marker in one read; the size was bounded above, and a
  // short read (a record beyond the end of the file) fails the read.
  const size_t size = static_cast<size_t>(read.size);
  // A size field that reaches past the end of the file (a flipped bit) must
  // not allocate and fill a buffer of up to the largest body first.
  struct stat status {};
  const int fd = m_readFd.load();
  if (fd < 0 || ::fstat(fd, &status) != 0 ||
      base + BlockRecord::kHeaderBytes + size + 4 > static_cast<uint64_t>(status.st_size)) {
    why = Format("its record at offset %" PRIu64 " is truncated or lacks its end marker", base);
    return false;
  }
  uint8_t* body = room(size + 4);
  if (!ReadAt(base + BlockRecord::kHeaderBytes, body, size + 4) ||
      std::memcmp(body + size, &BlockRecord::kEndMarker, 4) != 0) {
    why = Format("its record at offset %" PRIu64 " is truncated or lacks its end marker", base);
    return false;
  }
  header = read;
  return true;
}

bool BlockFile::ReadRecordPart(int frame, int path, uint64_t offset, uint64_t first, uint64_t bytes,
                               BlockRecord::Header& header, std::vector<uint8_t>& part,
                               std::string& why) const {
  const uint64_t base = offset & ~uint64_t{1};
  BlockRecord::Header read;
  if (!ReadRecordHeader(frame, path, base, read, why)) return false;
  // The end marker is read as for a whole record, so that a record cut
  // short or overwritten fails here as it would there.
  const uint64_t size = static_cast<uint64_t>(read.size);
  uint32_t marker = 0;
  if (!ReadAt(base + BlockRecord::kHeaderBytes + size, &marker, 4) ||
      marker != BlockRecord::kEndMarker) {
    why = Format("its record at offset %" PRIu64 " is truncated or lacks its end marker", base);
    return false;
  }
  if (first > size || bytes > size - first) {
    why = Format("its record at offset %" PRIu64 " holds %" PRIu64 " bytes, not %" PRIu64
                 " from %" PRIu64,
                 base, size, bytes, first);
    return false;
  }
  if (part.size() < bytes) part.resize(static_cast<size_t>(bytes));
  if (!ReadAt(base + BlockRecord::kHeaderBytes + first, part.data(), static_cast<size_t>(bytes))) {
    why = Format("its record at offset %" PRIu64 " could not be read", base);
    return false;
  }
  header = read;
  return true;
}

void BlockFile::Close() {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  m_hints.reset();
  ReleasePreallocation();
  m_file.Close();
  const int fd = m_readFd.exchange(-1);
  if (fd >= 0) ::close(fd);
}
}  // namespace ProjectIO::Detail

#include "ProjectFileIO/internal/BlockFile.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/internal/DiskSync.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "serialisation/SBSerialisation.h"

namespace ProjectIO::Detail {

namespace {

constexpr int kMinBlockEdge = 4;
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

}  // namespace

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

BlockFile::OpenResult BlockFile::Open(const boost::filesystem::path& path, Content content) {
  OpenResult result;
  auto invalid = [&result](std::string reason) {
    result.kind = OpenResult::Invalid;
    result.reason = std::move(reason);
    return result;
  };

  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  m_content = content;
  m_path = path;
  m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir);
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
  if (version > IO_VERSION || (flags & ~allowedFlags) != 0) {
    result.kind = OpenResult::Newer;
    return result;
  }
  if (version != IO_VERSION) return invalid(Format("its format version %d is unknown", version));
  const std::string fields = CheckHeaderFields(header, content);
  if (!fields.empty()) return invalid(fields);

  m_header = header;
  m_brickBytes = BrickBytesOf(header);
  m_frames.store(header.frames);
  if (content == Content::Volume && (flags & IO_INDEX_TABLE_DONE) == 0) {
    result.kind = OpenResult::Interrupted;
    return result;
  }
  return CheckTable(fileSize);
}

BlockFile::OpenResult BlockFile::CheckTable(uint64_t fileSize) {
  OpenResult result;
  auto invalid = [&result](std::string reason) {
    result.kind = OpenResult::Invalid;
    result.reason = std::move(reason);
    return result;
  };
  const char* noTable = "it does not end with its block index (the file is truncated or damaged)";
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
  // The smallest table holds one entry.
  if (tableEnd < kFileHeaderBytes + Index::kFixedBytes + 8) return invalid(noTable);
  uint32_t tag = 0;
  m_file.Seek(tableEnd - 4);
  if (!m_file.ReadUInt(tag) || tag != Index::kTag) return invalid(noTable);
  uint64_t tableOffset = 0;
  m_file.Seek(tableEnd - 12);
  if (!m_file.ReadUInt64(tableOffset)) return invalid(noTable);
  if (tableOffset < kFileHeaderBytes || tableOffset > tableEnd - Index::kFixedBytes - 8) {
    return invalid(Format("its block index offset %" PRIu64 " lies outside the file of %" PRIu64
                          " bytes",
                          tableOffset, fileSize));
  }
  Index table(Index::Use::Stored);
  try {
    m_file.Seek(static_cast<size_t>(tableOffset));
    SBSerialisation::Read(m_file, table);
  } catch (const std::exception& e) {
    return invalid(std::string("its block index cannot be read: ") + e.what());
  }
  if (tableOffset + table.GetStoredSize() != tableEnd || table.GetDataEnd() != tableOffset) {
    if (signing) {
      return invalid(Format("its block index at %" PRIu64
                            " does not end where its signing trailer starts (%" PRIu64 ")",
                            tableOffset, tableEnd));
    }
    return invalid(Format("its block index at %" PRIu64 " does not end the file of %" PRIu64
                          " bytes",
                          tableOffset, fileSize));
  }
  const int treeK = TreeKFromNodeCount(table.GetNodesPerFrame(), m_header.height);
  if (treeK == 0) {
    return invalid(
        Format("its block index has %d nodes per frame, which fits no pyramid of "
               "height %d",
               table.GetNodesPerFrame(), m_header.height));
  }
  if (m_header.frames > table.GetFrameCapacity()) {
    return invalid(Format("its block index has room for %d frames, not %d",
                          table.GetFrameCapacity(), m_header.frames));
  }
  const uint64_t dataEnd = tableOffset;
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
      return invalid(Format("its block index entry %zu (%" PRIu64 ") does not point into its data",
                            slot, entry));
    }
  }
  m_geometry.treeK = treeK;
  m_geometry.height = m_header.height;
  m_geometry.blockSize = m_header.blockSize;
  m_dataEnd = dataEnd;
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
                       std::string& why) {
  FileHeader header;
  header.magic = MagicOf(content);
  header.version = IO_VERSION;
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
  m_geometry = geometry;
  m_brickBytes = BrickBytesOf(header);
  m_frames.store(frames);
  m_dataEnd = kFileHeaderBytes;
  m_writeError.clear();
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
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  if (!m_writeError.empty()) {
    why = m_writeError;
    return false;
  }
  const int64_t slot = SlotOf(frame, path);
  if (slot < 0 || body.empty() || body.size() > static_cast<size_t>(BlockRecord::kMaxBodySize)) {
    why = Format("the block of path %d, frame %d cannot be stored", path, frame);
    return false;
  }
  BlockRecord::Header header;
  header.size = static_cast<int32_t>(body.size());
  header.timepoint = frame;
  header.pyramidPath = path;
  header.kind = KindOf(m_content);
  const uint64_t offset = m_dataEnd;
  m_file.Seek(static_cast<size_t>(offset));
  if (!BlockRecord::Write(m_file, header, body.data())) {
    m_writeError = Format("writing the block of path %d, frame %d at offset %" PRIu64 " failed",
                          path, frame, offset);
    why = m_writeError;
    return false;
  }
  m_dataEnd = offset + BlockRecord::kOverheadBytes + body.size();
  std::unique_lock<std::shared_mutex> lock(m_indexMutex);
  m_index.Offsets()[static_cast<size_t>(slot)] = offset;
  return true;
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
  const uint64_t tableOffset = m_dataEnd;
  try {
    std::unique_lock<std::shared_mutex> lock(m_indexMutex);
    m_index.SetDataEnd(tableOffset);
    m_file.Seek(static_cast<size_t>(tableOffset));
    SBSerialisation::Write(m_file, m_index);
  } catch (const std::exception& e) {
    m_writeError = std::string("writing the block index failed: ") + e.what();
    why = m_writeError;
    return false;
  }
  m_file.Flush();
  SyncToDisk(m_path);
  // The frame count first, the finishing flag last: until the flag is on the
  // disk the file reads as an interrupted conversion.
  const int32_t frames = m_frames.load();
  m_file.Seek(kFrameCountFieldOffset);
  bool written = m_file.WriteInt(frames);
  m_file.Flush();
  SyncToDisk(m_path);
  int32_t version = m_header.version;
  if (m_content == Content::Volume) version |= IO_INDEX_TABLE_DONE;
  m_file.Seek(kVersionFieldOffset);
  written = written && m_file.WriteInt(version);
  m_file.Flush();
  if (!written || !SyncToDisk(m_path)) {
    m_writeError = "writing the file header failed";
    why = m_writeError;
    return false;
  }
  return true;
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
  // Behind the last table, which stays intact until a new one follows.
  m_appendStart = m_file.GetSize();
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
  m_file.Flush();
  boost::system::error_code error;
  boost::filesystem::resize_file(m_path, m_appendStart, error);
  if (error) {
    why = "the records of the unfinished frame cannot be removed: " + error.message();
    if (m_writeError.empty()) m_writeError = why;
    return false;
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

bool BlockFile::ReadRecord(int frame, int path, uint64_t offset, BlockRecord::Header& header,
                           std::vector<uint8_t>& body, std::string& why) const {
  const uint64_t base = offset & ~uint64_t{1};
  BlockRecord record;
  {
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    if (!m_file.Valid()) {
      why = "the file is closed";
      return false;
    }
    const uint64_t fileSize = m_file.GetSize();
    if (base < kFileHeaderBytes || base >= fileSize) {
      why = Format("its record offset %" PRIu64 " lies outside the file", base);
      return false;
    }
    m_file.Seek(static_cast<size_t>(base));
    if (!record.ReadHeader(m_file)) {
      why = Format("its record at offset %" PRIu64 " has no valid header", base);
      return false;
    }
    // Body and end marker must be in the file before the buffer grows.
    const uint64_t size = static_cast<uint64_t>(record.header.size);
    uint32_t marker = 0;
    const bool fits = fileSize - base >= BlockRecord::kOverheadBytes + size;
    if (fits && body.size() < size) body.resize(static_cast<size_t>(size));
    if (!fits || !m_file.Read(reinterpret_cast<char*>(body.data()), static_cast<size_t>(size)) ||
        !m_file.ReadUInt(marker) || marker != BlockRecord::kEndMarker) {
      why = Format("its record at offset %" PRIu64 " is truncated or lacks its end marker", base);
      return false;
    }
  }
  header = record.header;
  // Mask readers ignore the kind field.
  if (header.timepoint != frame || header.pyramidPath != path ||
      (m_content == Content::Volume && header.kind != BlockRecord::kVolume)) {
    why = Format("its record at offset %" PRIu64 " belongs to path %d, frame %d, kind %d", base,
                 header.pyramidPath, header.timepoint, header.kind);
    return false;
  }
  return true;
}

void BlockFile::Close() {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  m_file.Close();
}

}  // namespace ProjectIO::Detail

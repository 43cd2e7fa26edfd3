/*
 * Reads, checks, writes and repairs the index table that ends a mask file, and keeps a copy of
 * that table in a backup beside it. The mask file holds headers, then block records, then the
 * table, whose last twelve bytes give the table's own offset and a tag, so ReadFile finds it from
 * the end. EncodeTable and DecodeTable define the byte form that the mask file and the backup
 * share. For a file whose table is unusable, Recover starts from the backup's table and adds the
 * records found from that table's offset onward. No state is kept between calls.
 */
#include "Foundation/Voxels/Octree/MaskFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <boost/filesystem/operations.hpp>

namespace MaskFile {
namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Null when fopen fails, which callers test; otherwise the file closes on each return path.
File Open(const boost::filesystem::path& path, const char* mode) {
  return File(std::fopen(path.string().c_str(), mode));
}

// False on a short read too, in which case out may be partly filled.
bool ReadAt(FILE* f, uint64_t offset, void* out, size_t size) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, size, f) == size;
}

// The seek matters beyond placing the data: on a stream opened for update, C requires
// repositioning between a read and a write, and WriteTableAt reads before it writes.
bool WriteAt(FILE* f, uint64_t offset, const void* data, size_t size) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fwrite(data, 1, size, f) == size;
}

// Leaves the position at the end of the file, which does not disturb ReadAt and WriteAt because
// they seek first. A failure gives 0, which the minimum-length checks then reject.
uint64_t FileSize(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Copies bytes because the fields need not be aligned: the table's 8-byte offsets start at byte
// 12. Values are in the host's byte order, as Put writes them.
template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void Put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// Nodes of a full tree with levels 0 to height: treeK 8 and height 2 give 1 + 8 + 64 = 73. An
// unsupported shape, or a sum above 2^31, gives -1; testing inside the loop stops the sum long
// before 64 bits could overflow.
int64_t NodesPerFrame(int treeK, int height) {
  if ((treeK != 8 && treeK != 4) || height < 0 || height > 20) return -1;
  int64_t n = 0;
  int64_t level = 1;
  for (int i = 0; i <= height; ++i) {
    n += level;
    level *= treeK;
    if (n > (int64_t{1} << 31)) return -1;
  }
  return n;
}

}  // namespace

// Layout: capacity, nodes per frame, capacity again, one 8-byte entry per slot, data end, tag.
// With capacity 8 that is 12 + 64 + 12 = 88 bytes. DecodeTable and the tail read in ReadFile
// depend on this order.
std::vector<uint8_t> EncodeTable(const Index& table) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(table.GetStoredSize()));
  Put<int32_t>(out, static_cast<int32_t>(table.GetCapacity()));
  Put<int32_t>(out, table.GetNodesPerFrame());
  Put<int32_t>(out, static_cast<int32_t>(table.GetCapacity()));
  for (uint64_t offset : table.Offsets()) Put<uint64_t>(out, offset);
  Put<uint64_t>(out, table.GetDataEnd());
  Put<uint32_t>(out, Index::kTag);
  return out;
}

// Checks the bytes before anything is assigned, so on false the table is untouched and why holds
// the reason. limit is the offset at which the records stop; both callers pass the offset of the
// table itself.
bool DecodeTable(const uint8_t* data, size_t size, const Geometry& geometry, uint64_t limit,
                 Index& table, std::string& why) {
  if (size < Index::kFixedBytes) {
    why = "the index table is too short";
    return false;
  }
  const int32_t capacity = Get<int32_t>(data);
  const int32_t nodes = Get<int32_t>(data + 4);
  const int32_t count = Get<int32_t>(data + 8);
  const int64_t expectedNodes = NodesPerFrame(geometry.treeK, geometry.height);
  // The bit test accepts powers of two only: 64 & 63 is 0, while 96 & 95 is 64. Bounding the
  // capacity here also bounds the allocation of offsets below.
  if (capacity <= 0 || count != capacity || (capacity & (capacity - 1)) != 0 ||
      capacity >= Index::kCapacityLimit) {
    why = "the index table's count is not a valid capacity";
    return false;
  }
  // A table with room for fewer frames than the project has is sound: it was
  // written before a live project grew, and the driver grows it when read.
  if (nodes != expectedNodes) {
    why = "the index table does not match the project's pyramid";
    return false;
  }
  if (static_cast<uint64_t>(size) != Index::kFixedBytes + 8ull * static_cast<uint64_t>(capacity)) {
    why = "the index table's count does not match its length";
    return false;
  }
  if (Get<uint32_t>(data + size - 4) != Index::kTag) {
    why = "the index table does not end with INDX";
    return false;
  }
  const uint64_t record = geometry.BlockBytes() + kRecordOverhead;
  std::vector<uint64_t> offsets(static_cast<size_t>(capacity));
  for (int32_t i = 0; i < capacity; ++i) {
    const uint64_t entry = Get<uint64_t>(data + 12 + 8ull * static_cast<uint64_t>(i));
    // Bit 0 of an entry is not part of the offset, so it is masked off for the range check but
    // kept in the stored entry. Entries 0 and 1 point to no record and skip the check.
    const uint64_t offset = entry & ~uint64_t{1};
    // offset > limit must be tested before the subtraction, which is unsigned and would wrap. With
    // limit 1000 and records of 300 bytes, offset 700 passes and 702 fails.
    if (entry > 1 && (offset < kHeaderBytes || offset > limit || limit - offset < record)) {
      why = "an index entry points beyond the file's records";
      return false;
    }
    offsets[static_cast<size_t>(i)] = entry;
  }
  // Not checked here: ReadFile compares it with the table's offset, and Recover replaces it after
  // its scan.
  const uint64_t dataEnd = Get<uint64_t>(data + 12 + 8ull * static_cast<uint64_t>(capacity));
  table.Assign(capacity, nodes, std::move(offsets), dataEnd);
  return true;
}

// ReadFile requires these same values in every slot but main[3], so a changed frame count alone
// does not make a file foreign.
Headers MakeHeaders(const Geometry& geometry) {
  Headers h;
  h.main[0] = geometry.maskBlockSize.x;
  h.main[1] = geometry.maskBlockSize.y;
  h.main[2] = geometry.maskBlockSize.z;
  h.main[3] = geometry.frames;
  h.main[4] = geometry.height;
  h.main[5] = 1;
  h.main[6] = 1;
  return h;
}

void EncodeHeaders(const Headers& headers, uint8_t out[36]) {
  std::memcpy(out, &headers.magic, 4);
  std::memcpy(out + 4, &headers.version, 4);
  std::memcpy(out + 8, headers.main, 28);
}

// True only when nobody has a write bit: mode 0444 is read-only, 0644 is not, whoever runs the
// process. A path that cannot be examined counts as not read-only.
bool IsReadOnly(const boost::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.string().c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Replaces the last extension only: scan.a.vlk gives scan.a.mib in the same directory.
boost::filesystem::path BackupPath(const boost::filesystem::path& path) {
  return path.parent_path() / (path.stem().string() + ".mib");
}

// headers is filled once the block size and pyramid match, so it can be set even when the result
// is Broken; table and tableOffset are set only for Healthy. Missing, which also covers a path
// that is not a regular file, leaves message alone.
Status ReadFile(const boost::filesystem::path& path, const Geometry& geometry, Headers& headers,
                Index& table, uint64_t& tableOffset, std::string& message) {
  boost::system::error_code error;
  if (!boost::filesystem::is_regular_file(path, error)) return Status::Missing;
  File f = Open(path, "rb");
  if (!f) {
    message = "The mask file " + path.string() + " could not be opened.";
    return Status::Failed;
  }
  const uint64_t size = FileSize(f.get());
  uint8_t head[36];
  if (size < kHeaderBytes || !ReadAt(f.get(), 0, head, sizeof head)) {
    message = "The mask file " + path.string() + " is shorter than its headers.";
    return Status::Broken;
  }
  Headers read;
  std::memcpy(&read.magic, head, 4);
  std::memcpy(&read.version, head + 4, 4);
  std::memcpy(read.main, head + 8, 28);
  if (read.magic != kMagic || read.version != kVersion) {
    message = "The mask file " + path.string() + " is not a mask octree file of version 2.";
    return Status::Foreign;
  }
  if (read.main[0] != geometry.maskBlockSize.x || read.main[1] != geometry.maskBlockSize.y ||
      read.main[2] != geometry.maskBlockSize.z || read.main[4] != geometry.height ||
      read.main[5] != 1 || read.main[6] != 1) {
    message = "The mask file " + path.string() +
              " was written for another block size or pyramid; it is left alone.";
    return Status::Foreign;
  }
  headers = read;
  uint8_t tail[12];
  // The last twelve bytes are the table's data end and tag. Since the table is written where the
  // records stop, the data end is also the table's offset.
  if (size < kHeaderBytes + Index::kFixedBytes || !ReadAt(f.get(), size - 12, tail, 12) ||
      Get<uint32_t>(tail + 8) != Index::kTag) {
    message = "The mask file " + path.string() + " does not end with its index table.";
    return Status::Broken;
  }
  const uint64_t offset = Get<uint64_t>(tail);
  if (offset < kHeaderBytes || offset > size || size - offset < Index::kFixedBytes) {
    message = "The mask file " + path.string() + " names a table offset beyond the file.";
    return Status::Broken;
  }
  // The length is bounded by the file, so this allocation is too.
  std::vector<uint8_t> bytes(static_cast<size_t>(size - offset));
  std::string why;
  Index decoded;
  // The table's offset serves as the limit, so no entry may name a record that runs into the
  // table.
  if (!ReadAt(f.get(), offset, bytes.data(), bytes.size()) ||
      !DecodeTable(bytes.data(), bytes.size(), geometry, offset, decoded, why) ||
      decoded.GetDataEnd() != offset) {
    if (why.empty()) why = "the table's data end is not where the table lies";
    message = "The mask file " + path.string() + " has a damaged index table: " + why + ".";
    return Status::Broken;
  }
  table.Assign(decoded.GetCapacity(), decoded.GetNodesPerFrame(), decoded.Offsets(),
               decoded.GetDataEnd());
  tableOffset = offset;
  return Status::Healthy;
}

// The backup is two 8-byte numbers, the table's offset and the mask file's size, followed by the
// encoded table; Recover therefore decodes from byte 16.
bool WriteBackup(const boost::filesystem::path& backup, uint64_t tableOffset, uint64_t fileSize,
                 const Index& table) {
  // Written whole to a temporary name, then renamed: a crash leaves the old
  // backup or the new one, never half of one.
  const boost::filesystem::path temporary = backup.string() + ".tmp";
  std::vector<uint8_t> out;
  Put<uint64_t>(out, tableOffset);
  Put<uint64_t>(out, fileSize);
  const std::vector<uint8_t> encoded = EncodeTable(table);
  out.insert(out.end(), encoded.begin(), encoded.end());
  // A backup that already says this is left as it is: opening a project
  // rewrites none of its files.
  if (File existing = Open(backup, "rb")) {
    std::vector<uint8_t> held(out.size());
    if (FileSize(existing.get()) == out.size() &&
        ReadAt(existing.get(), 0, held.data(), held.size()) && held == out)
      return true;
  }
  {
    // The inner block closes the temporary file before it is renamed.
    File f = Open(temporary, "wb");
    if (!f) return false;
    if (std::fwrite(out.data(), 1, out.size(), f.get()) != out.size()) return false;
    if (std::fflush(f.get()) != 0) return false;
  }
  boost::system::error_code error;
  boost::filesystem::rename(temporary, backup, error);
  return !error;
}

// Opens with r+b, which keeps the existing records and fails if the file does not exist. With
// truncate, the table becomes the end of the file, where ReadFile looks for it.
bool WriteTableAt(const boost::filesystem::path& path, uint64_t offset, const Index& table,
                  bool truncate, std::string& message) {
  File f = Open(path, "r+b");
  if (!f) {
    message = "The mask file " + path.string() + " could not be opened for writing.";
    return false;
  }
  const std::vector<uint8_t> encoded = EncodeTable(table);
  // The same table already ending the file where it goes is not written
  // again, so that closing a project whose masks did not change leaves the
  // file as it was.
  if (!truncate || FileSize(f.get()) == offset + encoded.size()) {
    std::vector<uint8_t> held(encoded.size());
    if (ReadAt(f.get(), offset, held.data(), held.size()) && held == encoded) return true;
  }
  // The flush has to come before ftruncate, which works on the descriptor and knows nothing of
  // bytes still in the stream's buffer.
  if (!WriteAt(f.get(), offset, encoded.data(), encoded.size()) || std::fflush(f.get()) != 0) {
    message = "The index table of " + path.string() + " could not be written.";
    return false;
  }
  if (truncate && ::ftruncate(fileno(f.get()), static_cast<off_t>(offset + encoded.size())) != 0) {
    message = "The mask file " + path.string() + " could not be cut after its table.";
    return false;
  }
  return true;
}

// Changes table and dataEnd only after the repaired table is in the mask file.
bool Recover(const boost::filesystem::path& path, const Geometry& geometry, Index& table,
             uint64_t& dataEnd, std::string& message) {
  const boost::filesystem::path backup = BackupPath(path);
  boost::system::error_code error;
  if (!boost::filesystem::is_regular_file(backup, error)) {
    message = "Vlk file is broken.";
    return false;
  }
  if (IsReadOnly(path)) {
    message = "The mask file " + path.string() + " is broken and read-only; it was not recovered.";
    return false;
  }
  File b = Open(backup, "rb");
  if (!b) {
    message = "The mask index backup " + backup.string() + " could not be opened.";
    return false;
  }
  const uint64_t backupSize = FileSize(b.get());
  uint8_t head[16];
  if (backupSize < 16 + Index::kFixedBytes || !ReadAt(b.get(), 0, head, 16)) {
    message = "The mask index backup " + backup.string() + " is damaged.";
    return false;
  }
  const uint64_t tableOffset = Get<uint64_t>(head);
  std::vector<uint8_t> bytes(static_cast<size_t>(backupSize - 16));
  std::string why;
  Index restored;
  if (!ReadAt(b.get(), 16, bytes.data(), bytes.size()) || tableOffset < kHeaderBytes ||
      !DecodeTable(bytes.data(), bytes.size(), geometry, tableOffset, restored, why)) {
    message = "The mask index backup " + backup.string() + " is damaged" +
              (why.empty() ? std::string(".") : ": " + why + ".");
    return false;
  }
  b.reset();

  File f = Open(path, "rb");
  if (!f) {
    message = "The mask file " + path.string() + " could not be opened.";
    return false;
  }
  const uint64_t size = FileSize(f.get());
  // Also keeps size - position in the scan below from wrapping, as position starts at tableOffset.
  if (size < tableOffset) {
    message = "The mask file " + path.string() + " is shorter than its backup describes.";
    return false;
  }
  // Records appended after the backed-up table: each names its frame and
  // node, so complete ones go back into the table.
  const uint64_t body = geometry.BlockBytes();
  const int nodes = restored.GetNodesPerFrame();
  // The scan starts where the backed-up table lay. If no record starts there, the loop ends at
  // once and the table goes back to that offset.
  uint64_t position = tableOffset;
  while (size - position >= body + kRecordOverhead) {
    uint8_t header[20];
    uint32_t end = 0;
    if (!ReadAt(f.get(), position, header, 20) ||
        !ReadAt(f.get(), position + kRecordHeaderBytes + body, &end, 4)) {
      break;
    }
    const int32_t recordSize = Get<int32_t>(header + 4);
    const int32_t frame = Get<int32_t>(header + 8);
    const int32_t node = Get<int32_t>(header + 12);
    // The first record that fails a check ends the scan, and the new table is written over it.
    // Testing node against nodes matters because, with 73 nodes, frame 0 node 80 would otherwise
    // land in frame 1's entry for node 7.
    if (Get<uint32_t>(header) != kRecordStart || end != kRecordEnd ||
        static_cast<uint64_t>(recordSize) != body || frame < 0 || node < 0 || node >= nodes ||
        static_cast<int64_t>(frame) * nodes + node >= restored.GetCapacity()) {
      break;
    }
    // With 73 nodes per frame, frame 2 node 5 is entry 151. A later record of the same frame and
    // node replaces the earlier one.
    restored.Offsets()[static_cast<size_t>(static_cast<int64_t>(frame) * nodes + node)] = position;
    position += body + kRecordOverhead;
  }
  f.reset();
  restored.SetDataEnd(position);
  if (!WriteTableAt(path, position, restored, true, message)) return false;
  table.Assign(restored.GetCapacity(), restored.GetNodesPerFrame(), restored.Offsets(), position);
  dataEnd = position;
  // The result is ignored because the mask file already ends with a valid table, so recovery
  // stands without a new backup.
  WriteBackup(backup, position, position + restored.GetStoredSize(), restored);
  return true;
}

}  // namespace MaskFile

// The mask octree file members of the octree driver.
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace {

// Deleter for the File alias, so a stream is closed on whichever return path leaves its scope.
// Where the moment of closing matters, the code calls reset() itself: before removing a
// half-written file, and before a table is written to a file that was just probed.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Distinct non-zero ids of a mask texture read back from the GPU.
std::vector<bool> IdsOf(const VolumeTexture& grid) {
  // One flag for each value a uint16_t can hold, so a voxel indexes the table directly with no
  // range check.
  std::vector<bool> seen(65536, false);
  // Rounds each side up to a multiple of 4: 5 becomes 8, while 8 stays 8. A row of 4n voxels then
  // takes 8n bytes, which also meets OpenGL's default pack alignment of 4, so rows come back
  // without padding.
  const glm::ivec3 size = (grid.GetSize() + 3) & ~3;
  std::vector<uint16_t> voxels(static_cast<size_t>(size.x) * size.y * size.z, 0);
  // Reads level 0 back into client memory, so a current OpenGL context is needed. The size
  // argument is in bytes, hence the factor 2 for 16-bit voxels.
  glGetTextureImage(grid.GetName(), 0, GL_RED, GL_UNSIGNED_SHORT,
                    static_cast<GLsizei>(voxels.size() * 2), voxels.data());
  for (uint16_t v : voxels) seen[v] = true;
  // Zero means unmasked, so it is cleared after the scan instead of being tested for each voxel.
  seen[0] = false;
  return seen;
}

}  // namespace

MaskFile::Geometry OctreeDriver::MaskGeometry() const {
  MaskFile::Geometry g;
  g.maskBlockSize = m_maskBlockSize;
  // A project that reports no frames still gets a table with room for one.
  g.frames = std::max(m_project.GetFrameCount(), 1);
  g.height = m_project.GetPyramidHeight();
  g.treeK = m_treeK;
  return g;
}

// Maps a frame and node to a position in the index table, which stores the nodes of frame 0, then
// those of frame 1, and so on. With 585 nodes, frame 2 and node 3 give 2 * 585 + 3 = 1173.
// Anything outside the table gives -1, which callers must test before indexing. It reads
// m_maskIndex without locking, so the caller holds m_maskFileMutex; that mutex is not recursive,
// so locking here would deadlock.
int64_t OctreeDriver::Slot(int frame, int node) const {
  if (frame < 0 || node < 0 || node >= m_nodeCount) return -1;
  const int64_t slot = static_cast<int64_t>(frame) * m_nodeCount + node;
  return slot < m_maskIndex.GetCapacity() ? slot : -1;
}

// Writes a new file made of the headers followed by the index table. Returns true only when the
// file was created and written in full; demo mode, an empty path and an existing file all give
// false.
bool OctreeDriver::InitMaskOctreeFile() {
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  if (m_maskOctreePath.empty()) return false;
  boost::system::error_code error;
  // An existing mask file holds a scientist's masks: it is never cut short
  // here (a fresh one is made only where there is none).
  if (boost::filesystem::exists(m_maskOctreePath, error)) {
    Print(LOG_WARNING, "The mask file %s already exists; it was not replaced.",
          m_maskOctreePath.string().c_str());
    return false;
  }
  const MaskFile::Geometry geometry = MaskGeometry();
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  // A table that already has room is kept, along with the entries in it.
  if (m_maskIndex.GetCapacity() == 0) m_maskIndex.CreateTable(m_treeK, geometry.frames, geometry.height);
  File f(std::fopen(m_maskOctreePath.string().c_str(), "wb"));
  if (!f) {
    Print(LOG_ERROR, "The mask file %s could not be created.", m_maskOctreePath.string().c_str());
    return false;
  }
  m_maskHeaders = MaskFile::MakeHeaders(geometry);
  uint8_t head[36];
  MaskFile::EncodeHeaders(m_maskHeaders, head);
  // Records begin right after the headers, so the first reserved record takes the place where this
  // initial table lies. The end is set before the index is encoded, so that the encoded state
  // matches the new file.
  m_maskIndex.SetDataEnd(MaskFile::kHeaderBytes);
  const std::vector<uint8_t> table = MaskFile::EncodeTable(m_maskIndex);
  // The flush forces buffered bytes out here, so a full disk shows up while the failure can still
  // be reported and the partial file removed.
  if (std::fwrite(head, 1, 36, f.get()) != 36 ||
      std::fwrite(table.data(), 1, table.size(), f.get()) != table.size() ||
      std::fflush(f.get()) != 0) {
    Print(LOG_ERROR, "The mask file %s could not be written.", m_maskOctreePath.string().c_str());
    // Closed first because Windows refuses to delete a file that is still open.
    f.reset();
    boost::filesystem::remove(m_maskOctreePath, error);
    return false;
  }
  return true;
}

// Loads the index of an existing mask file into m_maskIndex and picks a reaction from the state
// MaskFile::ReadFile reports. The results go into locals first, so a missing or broken file does
// not leave a half-read table in the members.
void OctreeDriver::ReadMaskOctreeFile() {
  if (m_maskOctreePath.empty()) return;
  const MaskFile::Geometry geometry = MaskGeometry();
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  Index table;
  uint64_t tableOffset = 0;
  std::string message;
  MaskFile::Headers headers;
  const MaskFile::Status status =
      MaskFile::ReadFile(m_maskOctreePath, geometry, headers, table, tableOffset, message);
  const boost::filesystem::path backup = MaskFile::BackupPath(m_maskOctreePath);
  switch (status) {
    case MaskFile::Status::Missing:
      return;
    case MaskFile::Status::Healthy: {
      m_maskHeaders = headers;
      m_maskIndex = table;
      // Taken from the table as it was read, before Grow, so the offset, size and table handed to
      // the backup describe the file on disk. A failed backup is logged but does not stop the
      // load.
      const uint64_t size = tableOffset + table.GetStoredSize();
      if (!MaskFile::WriteBackup(backup, tableOffset, size, table)) {
        Print(LOG_ERROR, "The mask index backup %s could not be written.", backup.string().c_str());
      }
      // A live project may have more frames than when the table was written.
      m_maskIndex.Grow(geometry.frames);
      return;
    }
    case MaskFile::Status::Foreign:
    case MaskFile::Status::Failed:
      // The project still opens; its masks stay unavailable and the file
      // is not touched.
      VLASSERT(false, "%s", message.c_str());
      m_maskIndex.CreateTable(m_treeK, geometry.frames, geometry.height);
      m_maskIndex.SetDataEnd(0);
      // With the path empty, later reservations are refused, the index is not appended and block
      // loads open no file. This is what keeps the file untouched.
      m_maskOctreePath.clear();
      return;
    case MaskFile::Status::Broken: {
      Print(LOG_WARNING, "%s", message.c_str());
      Index recovered;
      uint64_t dataEnd = 0;
      std::string why;
      // The members are replaced only after a successful recovery. The headers are rebuilt from
      // the project's geometry, and the recovered table is grown in case the project has gained
      // frames since.
      if (MaskFile::Recover(m_maskOctreePath, geometry, recovered, dataEnd, why)) {
        m_maskHeaders = MaskFile::MakeHeaders(geometry);
        m_maskIndex = recovered;
        m_maskIndex.Grow(geometry.frames);
        Print(LOG_INFO, "The .vlk file has been recovered with last backup.");
      } else {
        VLASSERT(false, "%s", why.c_str());
      }
      return;
    }
  }
}

// Claims space for a new record at the end of the data and returns its file offset. A return of 0
// means there is nothing to write: the slot is out of range, the node already has a record, or the
// file cannot be written. It changes the index in memory only; the bytes are written later by
// someone else.
uint64_t OctreeDriver::ReserveMaskRecord(int frame, int node) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  // A frame a live project gained since the table was made gets its room.
  if (frame >= m_maskIndex.GetFrameCapacity() && frame < m_project.GetFrameCount())
    m_maskIndex.Grow(m_project.GetFrameCount());
  const int64_t slot = Slot(frame, node);
  if (slot < 0) {
    VLASSERT(false, "Out of index.");
    return 0;
  }
  // An entry holds a file offset, with bit 0 used as the outdated flag. So 0 means no record, 1
  // means outdated with no record, and larger values locate an existing record, which keeps its
  // place.
  if (m_maskIndex.Offsets()[static_cast<size_t>(slot)] > 1) return 0;
  if (m_maskOctreePath.empty() || MaskFile::IsReadOnly(m_maskOctreePath)) {
    Print(LOG_ERROR, "The mask file %s is read-only; the edit of block %d was not kept.",
          m_maskOctreePath.string().c_str(), node);
    return 0;
  }
  const uint64_t offset = m_maskIndex.GetDataEnd();
  Print(LOG_INFO, "Offset for block %lld set to %llu.", static_cast<long long>(slot),
        static_cast<unsigned long long>(offset));
  m_maskIndex.Offsets()[static_cast<size_t>(slot)] = offset;
  // Moves the end past the whole record, so the next reservation cannot overlap it. With the end
  // at 100000 and 65536 brick bytes, this record starts at 100000 and the next at 165536 plus
  // kRecordOverhead.
  m_maskIndex.SetDataEnd(offset + static_cast<uint64_t>(m_maskBrickBytes) +
                         MaskFile::kRecordOverhead);
  return offset;
}

void OctreeDriver::AppendMaskBlock(int frame, int node) { AppendMaskBlocks(frame, {node}); }

// Reserves space for the nodes that have no record yet and hands those to the region manager in
// one batch. Each reservation takes and releases the mutex by itself, so none is held when the
// manager is called.
void OctreeDriver::AppendMaskBlocks(int frame, const std::vector<int>& nodes) {
  if (ConfigManager::GetBoolVariable("demoMode")) return;
  std::vector<ROIManager::PendingAppend> records;
  records.reserve(nodes.size());
  for (int node : nodes) {
    const uint64_t offset = ReserveMaskRecord(frame, node);
    // Nodes that already have a record, or whose reservation failed, return 0 and drop out here.
    if (offset != 0) records.push_back({node, offset});
  }
  if (records.empty()) return;
  // The records are written by the region manager of the project this
  // driver belongs to (its file), after the driver's mutex is released: the
  // manager's task takes it again to append the index.
  std::shared_ptr<ROIManager> manager = FindRegionManager();
  if (manager) {
    manager->AppendMaskBlocks(frame, records, static_cast<uint64_t>(m_maskBrickBytes));
    return;
  }
  // A driver used without a project (tools, tests) only reserves; whoever
  // holds it writes the record.
  for (const ROIManager::PendingAppend& record : records) {
    Print(LOG_WARNING,
          "The record of mask block %d of frame %d was reserved at %llu; no region manager serves "
          "this volume to write it",
          record.block, frame, static_cast<unsigned long long>(record.offset));
  }
}

// Uses the manager this driver was given while it is still alive; otherwise looks it up through
// the core. May return null, which the caller must handle.
std::shared_ptr<ROIManager> OctreeDriver::FindRegionManager() {
  std::shared_ptr<ROIManager> manager = m_regionManager.lock();
  if (!manager && m_core) {
    BaseProject* owner = m_isAttachedProject ? m_core->GetAttachedProject() : m_core->GetProject();
    // The project found through the core may hold a different octree. Without this comparison,
    // records could be written to another volume's file.
    if (owner && owner->ToVoxelProject() && owner->ToVoxelProject()->GetOctree() == this)
      manager = owner->GetROIManager();
  }
  return manager;
}

void OctreeDriver::AddMaskBlockToSave(int node) {
  if (node >= 0 && node < m_nodeCount) m_maskBlocksToSave.insert(node);
}

// Takes nodes off the queue until one is fit to save, and returns -1 once the queue is empty. A
// node is erased before its entry is examined, so outdated ones leave the queue too.
int OctreeDriver::GetNextMaskBlockToSave() {
  while (!m_maskBlocksToSave.empty()) {
    const int node = *m_maskBlocksToSave.begin();
    m_maskBlocksToSave.erase(m_maskBlocksToSave.begin());
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    const int64_t slot = Slot(m_frame, node);
    const uint64_t entry = slot < 0 ? 0 : m_maskIndex.Offsets()[static_cast<size_t>(slot)];
    if (entry & 1u) continue;  // outdated: rebuilt from above, not saved
    // Set directly because the mutex is already held here; SetIsSavingMaskBlock would lock it a
    // second time and deadlock.
    m_isSavingMaskBlock = true;
    return node;
  }
  return -1;
}

// Makes sure the mask file ends with an index table. With force, the table is written at the end
// of the data whatever the file holds; otherwise the file's tail is inspected and a table is added
// only if none properly ends it. True therefore also covers the case where nothing had to be
// written.
bool OctreeDriver::AppendMaskOctreeIndex(bool force) {
  if (ConfigManager::GetBoolVariable("demoMode")) return false;
  boost::system::error_code error;
  if (m_maskOctreePath.empty() || !boost::filesystem::exists(m_maskOctreePath, error)) return false;
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  if (MaskFile::IsReadOnly(m_maskOctreePath)) {
    Print(LOG_ERROR, "The mask file %s is read-only; its index was not written.",
          m_maskOctreePath.string().c_str());
    return false;
  }
  std::string message;
  if (force) {
    if (!MaskFile::WriteTableAt(m_maskOctreePath, m_maskIndex.GetDataEnd(), m_maskIndex, true,
                                message)) {
      Print(LOG_ERROR, "%s", message.c_str());
      return false;
    }
    return true;
  }
  File f(std::fopen(m_maskOctreePath.string().c_str(), "rb"));
  uint32_t tail = 0;
  uint64_t tableEnd = 0;
  uint64_t size = 0;
  if (f && fseeko(f.get(), 0, SEEK_END) == 0) size = static_cast<uint64_t>(ftello(f.get()));
  // The last 12 bytes of a table are the 8-byte end of the records followed by the 4-byte tag. A
  // failed read sets the tag to 0, so the test below does not accept it.
  if (f && size >= 12 && fseeko(f.get(), static_cast<off_t>(size - 12), SEEK_SET) == 0) {
    if (std::fread(&tableEnd, 8, 1, f.get()) != 1 || std::fread(&tail, 4, 1, f.get()) != 1) tail = 0;
  }
  f.reset();
  // A table ends the file only when it starts where it says the records
  // end: a record shorter than the table it overwrote leaves the old
  // table's last bytes, "INDX" among them, behind it.
  if (tail != Index::kTag || tableEnd + m_maskIndex.GetStoredSize() != size) {
    // A copy, so that pointing the end at the file's present size does not move where m_maskIndex
    // places its next record.
    Index atEnd = m_maskIndex;
    atEnd.SetDataEnd(size);
    if (!MaskFile::WriteTableAt(m_maskOctreePath, size, atEnd, false, message)) {
      Print(LOG_ERROR, "%s", message.c_str());
      return false;
    }
  }
  return true;
}

// Returns where a record starts, or 0 when there is none. The outdated flag is masked off, so
// entry 4097 gives 4096: an outdated record can still be located, and callers that care must check
// the flag separately.
int64_t OctreeDriver::GetOctreeBlockEntryOffset(int frame, int node) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  const int64_t slot = Slot(frame, node);
  if (slot < 0) return 0;
  const uint64_t entry = m_maskIndex.Offsets()[static_cast<size_t>(slot)];
  return entry < 2 ? 0 : static_cast<int64_t>(entry & ~uint64_t{1});
}

int64_t OctreeDriver::GetOctreeBlockOffsetByPath(int node) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  const int64_t slot = Slot(m_frame, node);
  const uint64_t entry = slot < 0 ? 0 : m_maskIndex.Offsets()[static_cast<size_t>(slot)];
  if (entry < 2) {
    VLASSERT(false, "Mask block %d of frame %d doesn't exist.", node, m_frame);
    return 0;
  }
  // Skips the record header, so unlike GetOctreeBlockEntryOffset the result points at the voxel
  // data.
  return static_cast<int64_t>(entry & ~uint64_t{1}) + m_recordHeaderSize;
}

void OctreeDriver::MarkMaskBlockAsUpToDate(int node) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  const int64_t slot = Slot(m_frame, node);
  // Clears the outdated flag and keeps the offset: 4097 becomes 4096, and an entry of 1 becomes 0,
  // meaning no record.
  if (slot >= 0) m_maskIndex.Offsets()[static_cast<size_t>(slot)] &= ~uint64_t{1};
}

// Stores the raw entry, so the value must carry the outdated flag in bit 0 where it applies. A
// slot outside the table is ignored.
void OctreeDriver::SetMaskIndexEntry(int frame, int node, uint64_t value) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  const int64_t slot = Slot(frame, node);
  if (slot >= 0) m_maskIndex.Offsets()[static_cast<size_t>(slot)] = value;
}

// Copies under the lock, so the caller can go through the result without holding the mutex while
// edits continue.
Index OctreeDriver::GetMaskIndexCopy() {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  return m_maskIndex;
}

// An out-of-range node gives a default-constructed texture, so callers test HasTexture and IsValid
// before using the result.
VolumeTexture OctreeDriver::GetMaskOctreeVoxelGrid(int node) const {
  if (node < 0 || static_cast<size_t>(node) >= m_maskVoxelGrids.size()) return VolumeTexture();
  return m_maskVoxelGrids[static_cast<size_t>(node)];
}

bool OctreeDriver::GetIsSavingMaskBlock() {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  return m_isSavingMaskBlock;
}

void OctreeDriver::SetIsSavingMaskBlock(bool on) {
  std::lock_guard<std::mutex> lock(m_maskFileMutex);
  m_isSavingMaskBlock = on;
}

// Reads one record: a 20-byte header, the voxel body, then a 4-byte end mark. The mutex covers the
// index lookup only, not the slower file access. The caller keeps ownership of the stream and
// checks beforehand that the node has a record. The two texts are format strings that receive
// frame, node and entry in that order. A mismatch or short read gives an invalid Raster.
Raster OctreeDriver::ReadMaskRecord(std::FILE* file, int frame, int node, bool,
                                    const char* headerText, const char* bodyText) {
  int64_t entry = 0;
  {
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    const int64_t slot = Slot(frame, node);
    if (slot >= 0) entry = static_cast<int64_t>(m_maskIndex.Offsets()[static_cast<size_t>(slot)]);
  }
  const uint64_t offset = static_cast<uint64_t>(entry) & ~uint64_t{1};
  uint8_t header[20];
  const uint64_t body = static_cast<uint64_t>(m_maskBrickBytes);
  int32_t fields[4] = {0, 0, 0, 0};
  uint32_t start = 0;
  bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
            std::fread(header, 1, 20, file) == 20;
  if (ok) {
    // The header is a start mark followed by four 32-bit integers, the first three being body
    // size, frame and node. For frame 2, node 3 and a 65536-byte body they must read 65536, 2, 3.
    // They are copied out because a byte array need not be aligned for integers.
    std::memcpy(&start, header, 4);
    std::memcpy(fields, header + 4, 16);
    // The record must be the one the table names.
    ok = start == MaskFile::kRecordStart && static_cast<uint64_t>(fields[0]) == body &&
         fields[1] == frame && fields[2] == node;
  }
  if (!ok) {
    VLASSERT(false, headerText, frame, node, static_cast<long long>(entry));
    return Raster();
  }
  Raster raster = Raster::ConstructEmpty(Raster::R16, m_maskBlockSize);
  uint32_t end = 0;
  // The size comparison comes first, so fread cannot write past the raster's buffer. The end mark
  // then tells a complete record from one whose writing was cut off.
  if (raster.GetDataSize() < body || std::fread(raster.GetData(), 1, body, file) != body ||
      std::fread(&end, 4, 1, file) != 1 || end != MaskFile::kRecordEnd) {
    VLASSERT(false, bodyText, frame, node, static_cast<long long>(entry));
    return Raster();
  }
  return raster;
}

// Loads a node's record for the current frame into its texture. The node must be a valid index
// into m_maskVoxelGrids, which LoadMaskBlocks checks. If the read fails, the texture is left as it
// was.
bool OctreeDriver::ReadMaskBlock(std::FILE* file, int node) {
  const Raster raster = ReadMaskRecord(file, m_frame, node, true,
                                       "Failed to read block %d : %d header at %lld",
                                       "Failed to read block %d : %d body at %lld");
  if (!raster.Valid()) return false;
  VolumeTexture& grid = m_maskVoxelGrids[static_cast<size_t>(node)];
  if (!grid.HasTexture()) grid.Init();
  grid.Upload(raster);
  // Notes which frame the uploaded voxels belong to.
  grid.SetTag(m_frame);
  return true;
}

void OctreeDriver::LoadMaskBlocks(const std::vector<int>& nodes) {
  // One stream serves the whole list, so the file is opened once however many nodes are loaded.
  File f(m_maskOctreePath.empty() ? nullptr : std::fopen(m_maskOctreePath.string().c_str(), "rb"));
  for (int node : nodes) {
    if (f && GetOctreeBlockEntryOffset(m_frame, node) >= 2 &&
        static_cast<size_t>(node) < m_maskVoxelGrids.size()) {
      ReadMaskBlock(f.get(), node);
    } else {
      VLASSERT(false, "Mask block %d of frame %d hasn't been saved.", node, m_frame);
    }
    ++m_maskTextureCount;
  }
}

// Builds a texture of its own rather than filling m_maskVoxelGrids. A node with a record gives its
// voxels, or a texture without data if the file or record cannot be read; a node without a record
// gives a small 4x4x4 block, so callers can tell a failure from a block not yet saved.
VolumeTexture OctreeDriver::GetMaskBlockFromFile(int node) {
  VolumeTexture result;
  if (GetOctreeBlockEntryOffset(m_frame, node) >= 2) {
    File f(std::fopen(m_maskOctreePath.string().c_str(), "rb"));
    if (!f) return result;
    const Raster raster = ReadMaskRecord(f.get(), m_frame, node, true,
                                         "Invalid header %d : %d at %lld",
                                         "Invalid body %d : %d at %lld");
    if (!raster.Valid()) return result;
    result.Init();
    result.Upload(raster);
    return result;
  }
  result.Init();
  result.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4)));
  return result;
}

uint16_t OctreeDriver::GetMaskIDCount() {
  const VolumeTexture root = GetMaskOctreeVoxelGrid(0);
  if (!root.HasTexture() || !root.IsValid()) {
    VLERROR("Voxel grid for mask with path 0 has no data");
    return 0;
  }
  const std::vector<bool> seen = IdsOf(root);
  // Zero is not counted, so the largest possible result is 65535, which still fits the return
  // type.
  return static_cast<uint16_t>(std::count(seen.begin(), seen.end(), true));
}

// Prefers the root texture already loaded and falls back to the mask file. On false, seen is left
// unchanged.
bool OctreeDriver::ReadRootMaskIds(std::vector<bool>& seen) {
  VolumeTexture root = GetMaskOctreeVoxelGrid(0);
  if (!root.HasTexture() || !root.IsValid()) root = GetMaskBlockFromFile(0);
  if (!root.HasTexture() || !root.IsValid()) {
    Print(LOG_INFO, "Voxel grid for mask with path 0 has no data");
    return false;
  }
  seen = IdsOf(root);
  return true;
}

uint16_t OctreeDriver::GetNextUnusedMaskID(uint16_t current, bool* checked) {
  // Starts at the id after current and wraps within 1 to 65535: 7 gives 8, 65535 gives 1, and 0
  // gives 1.
  uint32_t candidate = static_cast<uint32_t>(current) % 65535u + 1u;
  if (checked) *checked = false;
  // In a running session the participants' masks are not all in this root
  // block: ids are then allotted by counting, past the ids found here.
  const bool session = m_core != nullptr && m_core->GetMultiplayerClient() != nullptr &&
                       m_core->GetMultiplayerClient()->GetState() == MultiplayerClient::Connected;
  std::vector<bool> seen;
  // With no root to look at, the next id is returned untested, and checked stays false to say so.
  if (!ReadRootMaskIds(seen)) return static_cast<uint16_t>(candidate);
  // Returns 0 when no id is free. This also guarantees that the loop below ends.
  if (std::count(seen.begin(), seen.end(), true) >= 65535) return 0;
  // Wrapping goes through 0, which the first test rejects, so the search continues at 1. The range
  // tests come before seen[candidate] and keep the index inside the table.
  while (candidate == 0 || candidate > 65535 || seen[candidate]) {
    candidate = candidate >= 65535 ? 0 : candidate + 1;
  }
  if (checked) *checked = !session;
  return static_cast<uint16_t>(candidate);
}

bool OctreeDriver::GetIsMaskIDUsed(uint16_t id) {
  if (id == 0) return false;
  // The root stands for the whole volume once it has been rebuilt, but
  // until then only the painted blocks hold a new mask: the blocks on the
  // GPU (the freshest), then every block of the frame the mask file's index
  // holds a record of that is not waiting to be rebuilt.
  std::vector<bool> seen;
  // A hit in the root settles the question; a miss does not, so the search goes on to the other
  // blocks.
  if (ReadRootMaskIds(seen) && seen[id]) return true;
  std::vector<bool> onGpu(m_maskVoxelGrids.size(), false);
  for (size_t n = 0; n < m_maskVoxelGrids.size(); ++n) {
    const VolumeTexture& grid = m_maskVoxelGrids[n];
    if (!grid.HasTexture() || !grid.IsValid()) continue;
    onGpu[n] = true;
    if (IdsOf(grid)[id]) return true;
  }
  File f(m_maskOctreePath.empty() ? nullptr : std::fopen(m_maskOctreePath.string().c_str(), "rb"));
  if (!f) return false;
  for (int node = 0; node < m_nodeCount; ++node) {
    // The file's copy of a block on the GPU may be older than the texture just searched, so it is
    // skipped.
    if (static_cast<size_t>(node) < onGpu.size() && onGpu[static_cast<size_t>(node)]) continue;
    const uint64_t entry = MaskEntry(node);
    // Skips nodes without a record and those flagged outdated, whose stored voxels no longer
    // count.
    if (entry < 2 || (entry & 1u)) continue;
    const Raster block = ReadMaskRecord(f.get(), m_frame, node, true,
                                        "Invalid header %d : %d at %lld",
                                        "Invalid body %d : %d at %lld");
    // An unreadable record is passed over, and the remaining blocks are still searched.
    if (!block.Valid()) continue;
    const size_t count = block.GetDataSize() / 2;
    const auto* voxels = reinterpret_cast<const uint8_t*>(block.GetData());
    for (size_t k = 0; k < count; ++k) {
      uint16_t value;
      // Copied byte by byte, so the raster's buffer needs no particular alignment for 16-bit
      // reads.
      std::memcpy(&value, voxels + 2 * k, 2);
      if (value == id) return true;
    }
  }
  return false;
}

// Replaces the loaded textures of the given nodes after their mask data changed. Nodes with no
// texture are skipped, as nothing stale is held for them.
void OctreeDriver::RefreshMaskBlocks(int frame, const std::vector<int>& nodes) {
  // The textures hold the current frame only.
  if (frame != m_frame) return;
  std::vector<int> reload;
  for (int node : nodes) {
    if (node < 0 || static_cast<size_t>(node) >= m_maskVoxelGrids.size()) continue;
    VolumeTexture& grid = m_maskVoxelGrids[static_cast<size_t>(node)];
    if (!grid.HasTexture() || !grid.IsValid()) continue;
    // Released before reloading, so ReadMaskBlock initialises a new texture instead of uploading
    // into the old one.
    grid.Release();
    // LoadMaskBlocks adds one for each node it is given, so the released texture is taken off
    // first; otherwise a reload would count the block twice.
    --m_maskTextureCount;
    if (GetOctreeBlockEntryOffset(m_frame, node) >= 2) {
      reload.push_back(node);
    } else {
      MakeZeroMaskTexture(node);
    }
  }
  // Reloading after the loop lets LoadMaskBlocks open the file once for the whole batch.
  if (!reload.empty()) LoadMaskBlocks(reload);
}

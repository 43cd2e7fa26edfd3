/*
 * Serves image and mask bricks of a project whose voxels come from an IReader, through a cache
 * filled by a task queue. SetLayout must succeed first; until then SlotOf answers -1 and block
 * requests return empty rasters. An asynchronous request looks up its slot and, if it has to be
 * filled, queues a task that stores the brick for a later call to find; the synchronous variants
 * read on the calling thread. Masks come from a separate .vlk file whose path and handle are
 * shared under maskMutex. CloseForeign ends the loads before it packs the metadata.
 */
#include "ProjectFileIO/ProjectImplForeign.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <ctime>
#include <set>
#include <stdexcept>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "TaskManager/SingleThreadTaskQueue.h"
#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/BlockRecord.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "ProjectFileIO/internal/BlockCache.h"
#include "ProjectFileIO/internal/ProjectRegistry.h"
#include "ProjectFileIO/internal/WorkingCopy.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "serialisation/SBSerialisation.h"

namespace fs = boost::filesystem;

namespace ProjectIO {

namespace Detail {

// Everything a queued load needs; the loads hold it weakly, so that an
// implementation going away ends them.
struct ForeignCore {
  explicit ForeignCore(const char* word) : layoutWord(word) {}

  // Kept as a bare pointer, not a copy, so the text must outlive the core; a string literal does.
  // Queued loads read it too.
  const char* layoutWord;
  std::shared_ptr<BlockCache> cache = std::make_shared<BlockCache>();

  // Set once by SetLayout, before any block operation.
  std::atomic<bool> ready{false};
  // This and the layout fields below have no lock. They are written before `ready` is set and only
  // read afterwards, which is what makes reading them from the queue's thread sound.
  std::shared_ptr<IReader> reader;
  int treeK = 8;
  int height = 0;
  int frames = 0;
  int64_t nodes = 0;
  glm::ivec3 blockSize{0};
  // Node number to (x, y, z, level), with the position counted in bricks of that level and the
  // root on level 0.
  std::map<int, glm::ivec4> table;

  // The mask file of the current experiment.
  std::mutex maskMutex;
  fs::path maskPath;                   // guarded by maskMutex
  SB::FileHandle maskFile;             // guarded by maskMutex
  std::set<uint64_t> reportedOffsets;  // guarded by maskMutex

  // The block of a path: its offset in voxels of its resolution level, and
  // that level; false for a path outside the table or a level the reader
  // does not have.
  bool BlockOf(int path, glm::ivec3& offset, int& level) const {
    const auto it = table.find(path);
    if (it == table.end()) return false;
    const glm::ivec4 node = it->second;
    // The table counts levels down from the root, the reader counts up from the finest one. With
    // height 3 a leaf (w = 3) maps to reader level 0 and the root to level 3, so the reader needs
    // height + 1 levels to serve the whole tree.
    level = height - node.w;
    const int levels = reader ? reader->GetResolutionLayersCount() : 0;
    VLASSERT(level >= 0 && level < levels, "Wrong resolution layer");
    if (level < 0 || level >= levels) return false;
    // Component-wise: brick (3, 1, 0) with blocks of 128 x 76 x 40 starts at voxel (384, 76, 0).
    offset = glm::ivec3(node.x, node.y, node.z) * blockSize;
    return true;
  }

  // Twice the size of one block, so a load reserves more than the finished raster keeps. ReadImage
  // hands the raster its actual size and the rest stays with the reservation passed in.
  uint64_t ImageReserve() const {
    return reader ? 2 * reader->GetDataSizeForBlock(blockSize) : 0;
  }
  uint64_t MaskBytes() const { return Raster::ComputeDataSize(Raster::R16, blockSize); }

  // Reads the block of a path from the reader; the raster keeps its share of
  // `reservation`. An empty raster when the path has no block.
  Raster ReadImage(int frame, int path, MemoryReservation reservation) const {
    glm::ivec3 offset;
    int level = 0;
    if (!BlockOf(path, offset, level)) return Raster();
    Raster raster = reader->ReadBlock(offset, blockSize, frame, level);
    raster.AssignMemoryReservation(reservation.SplitOff(static_cast<size_t>(raster.GetDataSize())));
    return raster;
  }

  // Reads the mask record at `offset` (bit 0 cleared). A record whose header
  // is refused or whose body cannot be read gives an all-zero block (no
  // mask), never bytes that were not read; `failed` says so, `record` holds
  // what was read of the header.
  Raster ReadMask(int frame, int path, uint64_t offset, MemoryReservation reservation,
                  bool* failed = nullptr, BlockRecord* record = nullptr) {
    // Offsets 0 and 1 both become 0 here, which stands for a block without a mask: the file is not
    // touched and the result is all zeros without being a failure.
    offset &= ~uint64_t{1};
    if (failed) *failed = false;
    BlockRecord r;
    bool read = false;
    const uint64_t bytes = MaskBytes();
    if (offset != 0) {
      // Held over opening, seeking and reading, because the queue's thread and synchronous callers
      // share one handle and its position. Without it one reader could move the position under
      // another.
      std::lock_guard<std::mutex> lock(maskMutex);
      if (!maskFile.Valid()) {
        // The file is opened on first use. Code that changes maskPath closes the handle, and that
        // is what makes the next read open the new file.
        maskFile = SB::FileSystem::OpenFile(maskPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
      }
      std::string why;
      if (!maskFile.Valid()) {
        why = "the mask file cannot be opened";
      } else if (offset >= maskFile.GetSize()) {
        why = "the offset lies outside the mask file";
      } else {
        const size_t position = maskFile.Tell();
        maskFile.Seek(static_cast<size_t>(offset));
        // The size is compared before the body is read, so a record of another block size is
        // turned down on its header alone and `body` always matches blockSize when the raster is
        // built from it.
        if (!r.ReadHeader(maskFile) || static_cast<uint64_t>(r.header.size) != bytes) {
          Print(LOG_INFO, "%s block size greater than expected", layoutWord);
          // The header must also name the requested path and frame. An offset that leads to a
          // well-formed record of another block would otherwise show that block's mask here.
          why = "its header is not valid";
        } else if (r.header.pyramidPath != path || r.header.timepoint != frame) {
          why = "its header names another block";
        } else if (!r.ReadBody(maskFile)) {
          why = "its body is truncated or lacks its end marker";
        } else {
          read = true;
        }
        maskFile.Seek(position);
      }
      // insert() reports whether the offset is new to the set, so a broken record that is
      // requested again and again is logged once.
      if (!read && reportedOffsets.insert(offset).second) {
        Print(LOG_ERROR, "Failed to read mask block %d at %lld of %s: %s", path,
              static_cast<long long>(offset), maskPath.string().c_str(), why.c_str());
      }
    }
    if (record) *record = r;
    Raster raster;
    if (read) {
      raster = Raster::ConstructFromData(Raster::R16, blockSize, r.body);
    } else {
      if (offset != 0 && failed) *failed = true;
      raster = Raster::ConstructEmpty(Raster::R16, blockSize);
    }
    raster.AssignMemoryReservation(reservation.SplitOff(static_cast<size_t>(bytes)));
    VLASSERT(raster.Valid() || blockSize == glm::ivec3(), "Got invalid mask raster block");
    return raster;
  }
};

namespace {

// Returns a claimed slot to absent unless the load it belongs to stored its
// block: a load refused, failed or dropped unrun by Terminate (the queue
// destroys it) leaves no slot pending for ever.
class SlotClaim {
 public:
  // The two flags say which halves of the slot this load still owes. ImageDone and MaskDone clear
  // them one by one, so a combined load that stored just its mask gives back just the image.
  SlotClaim(std::weak_ptr<BlockCache> cache, int64_t slot, bool image, bool mask)
      : m_cache(std::move(cache)), m_slot(slot), m_image(image), m_mask(mask) {}
  // A copy would release the same slot a second time, perhaps after another load had claimed it.
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;
  // Runs when the last copy of the task is destroyed, whether the task ran, returned early or was
  // never started. If the cache is already gone there is nothing to give back.
  ~SlotClaim() {
    if (auto cache = m_cache.lock()) {
      if (m_image) cache->ReleaseImage(m_slot);
      if (m_mask) cache->ReleaseMask(m_slot);
    }
  }
  void ImageDone() { m_image = false; }
  void MaskDone() { m_mask = false; }

 private:
  std::weak_ptr<BlockCache> m_cache;
  int64_t m_slot;
  bool m_image;
  bool m_mask;
};

}  // namespace

}  // namespace Detail

using Detail::BlockCache;
using Detail::ForeignCore;
using Detail::SlotClaim;

// Fills the table depth first from `node` down; the recursion is as deep as the pyramid. Child i
// doubles the parent's position and adds its own bits: i = 5 of the root is node 6 at (1, 0, 1).
// With K = 4, i stays below 4, so z remains 0.
void FillTable(int K, std::map<int, glm::ivec4>& table, int node, int level,
               const glm::ivec3& position, int nodeCount) {
  table[node] = glm::ivec4(position, level);
  // The tree is complete, so a missing first child means a leaf. With K = 4 and 21 nodes, node 4
  // has the children 17 to 20, while node 5 would start at 21 and ends the recursion. The product
  // is formed in 64 bits, so it cannot overflow for a large node number.
  if (static_cast<int64_t>(K) * node + 1 >= nodeCount) return;
  for (int i = 0; i < K; ++i) {
    const int child = K * node + i + 1;
    const glm::ivec3 offset(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    FillTable(K, table, child, level + 1, 2 * position + offset, nodeCount);
  }
}

ProjectImplForeign::ProjectImplForeign(const char* layoutWord)
    : m_core(std::make_shared<ForeignCore>(layoutWord)),
      m_queue(std::make_unique<SingleThreadTaskQueue>()) {}

ProjectImplForeign::~ProjectImplForeign() { ShutDownCache(); }

// Called by CloseForeign and again by the destructor, so it has to bear running twice on one
// object.
void ProjectImplForeign::ShutDownCache() {
  m_core->cache->DropAll();
  if (m_queue) m_queue->Stop();
}

// ---- Layout ----

bool ProjectImplForeign::SetLayout(std::shared_ptr<IReader> reader, int treeK,
                                   const glm::ivec3& blockSize, int height, int frames) {
  if (!reader) {
    Print(LOG_ERROR, "%s project: no reader for the blocks.", m_core->layoutWord);
    return false;
  }
  // The reader goes in before SetTables, whose last step declares the layout ready. If SetTables
  // refuses the layout the reader stays in the core, but GetReader keeps returning null.
  m_core->reader = std::move(reader);
  return SetTables(treeK, blockSize, height, frames);
}

bool ProjectImplForeign::SetTables(int treeK, const glm::ivec3& blockSize, int height,
                                   int frames) {
  const int64_t nodes = NodeCount(treeK, height);
  // NodeCount answers -1 for a wrong arity, a negative height or an overflow, so `nodes < 1`
  // catches those too. The upper bound also limits the table, which holds an entry for every node.
  if (nodes < 1 || nodes >= Index::kCapacityLimit || frames < 1 ||
      blockSize.x < 1 || blockSize.y < 1 || blockSize.z < 1) {
    Print(LOG_ERROR, "%s project: a pyramid of K %d, height %d, block %dx%dx%d and %d frames "
          "cannot be held", m_core->layoutWord, treeK, height, blockSize.x, blockSize.y,
          blockSize.z, frames);
    return false;
  }
  ForeignCore& core = *m_core;
  core.treeK = treeK;
  core.height = height;
  core.blockSize = blockSize;
  core.frames = frames;
  core.nodes = nodes;
  core.table.clear();
  FillTable(treeK, core.table, 0, 0, glm::ivec3(0), static_cast<int>(nodes));
  if (!core.cache->CreateTables(treeK, frames, height)) return false;
  // Must stay the last step. Another thread that sees `ready` true also sees the fields and tables
  // written above; set earlier, it would let block calls use a half-built table.
  core.ready.store(true);
  return true;
}

bool ProjectImplForeign::HasLayout() const { return m_core->ready.load(); }

std::shared_ptr<BlockCache> ProjectImplForeign::GetCache() const { return m_core->cache; }

std::shared_ptr<IReader> ProjectImplForeign::GetReader() const {
  return HasLayout() ? m_core->reader : nullptr;
}

void ProjectImplForeign::ResetImageCache() {
  // The cache drops images and masks together; masks are read again on
  // demand.
  m_core->cache->DropAll();
}

// The common gate of the block calls: it checks layout, frame and path, so callers need only test
// for a negative slot before they use the cache.
int64_t ProjectImplForeign::SlotOf(int frame, int path) const {
  if (!HasLayout() || frame < 0 || frame >= m_core->frames || path < 0 || path >= m_core->nodes) {
    return -1;
  }
  return m_core->cache->SlotOf(frame, path);
}

void ProjectImplForeign::SetMemoryStatusSource(std::function<MemoryStatus()> source) {
  m_core->cache->SetMemoryStatusSource(std::move(source));
}

// ---- Image blocks ----

Raster ProjectImplForeign::GetBlock(int frame, int path, bool request,
                                    std::function<bool()> keepGoing) {
  const int64_t slot = SlotOf(frame, path);
  if (slot < 0) return Raster();
  Raster cached;
  // Found::Queue leaves it to this call to start the load; any other answer starts nothing. The
  // call does not wait for the load, so the block is picked up by asking again.
  if (m_core->cache->LookUpImage(slot, request, cached) == BlockCache::Found::Queue) {
    QueueImageLoad(slot, frame, path, std::move(keepGoing));
  }
  return cached;
}

void ProjectImplForeign::QueueImageLoad(int64_t slot, int frame, int path,
                                        std::function<bool()> keepGoing) {
  std::weak_ptr<ForeignCore> weak = m_core;
  MemoryReserver reserver = m_core->cache->GetReserver();
  // std::function needs a callable that can be copied and SlotClaim cannot be, hence the shared
  // pointer. It is created before the task is queued, so the slot is covered from here on.
  auto claim = std::make_shared<SlotClaim>(m_core->cache, slot, true, false);
  m_queue->AddTask(new std::function<void()>(
      [weak, reserver, claim, slot, frame, path, keepGoing = std::move(keepGoing)] {
        if (keepGoing && !keepGoing()) return;  // the claim returns the slot to absent
        // Locking keeps the core, and with it the reader and the cache, alive until this load
        // ends, even if the project object is destroyed meanwhile.
        std::shared_ptr<ForeignCore> core = weak.lock();
        if (!core) return;
        const clock_t start = clock();
        // The reservation is made when the task runs, not when it is queued, so a long queue of
        // waiting loads holds no memory for blocks it has not begun to read.
        Raster raster = core->ReadImage(
            frame, path, reserver.MakeAReservation(static_cast<size_t>(core->ImageReserve())));
        // Leaving here with the claim intact returns the slot to absent, so a later request can
        // try the block again.
        if (!raster.Valid()) return;
        core->cache->StoreImage(slot, std::move(raster));
        // Comes after StoreImage on purpose: if storing throws, the claim still gives the slot
        // back.
        claim->ImageDone();
        if (std::string(core->layoutWord) == "OME-Zarr") {
          Print(LOG_INFO, "Read block at path %d took: %d ms", path,
                static_cast<int>((clock() - start) * 1000 / CLOCKS_PER_SEC));
        }
      }));
}

Raster ProjectImplForeign::GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                                               bool addToCache) {
  const int64_t slot = SlotOf(frame, path);
  if (slot < 0) return Raster();
  Raster raster;
  // Looks without requesting, since this call does the reading itself and must not start a queued
  // load as well.
  if (m_core->cache->LookUpImage(slot, false, raster) == BlockCache::Found::Loaded) return raster;
  // Remembers whether the claim is ours. If it is not, the block is still read for the caller, but
  // the slot must not be released below, as that would undo a claim held by another load.
  const bool claimed = m_core->cache->ClaimImage(slot);
  raster = m_core->ReadImage(frame, path, std::move(reservation));
  VLASSERT(raster.Valid() || GetBlockSize() == glm::ivec3(), "Got invalid raster block");
  if (addToCache && raster.Valid()) {
    m_core->cache->StoreImage(slot, raster);
  } else if (claimed) {
    m_core->cache->ReleaseImage(slot);
  }
  return raster;
}

// ---- Mask blocks ----

Raster ProjectImplForeign::GetBlockWithMask(int frame, int path, uint64_t maskOffset,
                                            bool request, std::function<bool()> keepGoing) {
  const int64_t slot = SlotOf(frame, path);
  if (slot < 0) return Raster();
  BlockCache::Found image;
  BlockCache::Found mask;
  Raster cached;
  // One call fetches both states, so the case distinction below works on a single answer from the
  // cache rather than on two taken at different moments.
  m_core->cache->LookUpBoth(slot, image, mask, cached);
  if (image == BlockCache::Found::Loaded && mask == BlockCache::Found::Loaded) return cached;
  if (mask == BlockCache::Found::Loaded) return GetBlock(frame, path, request, std::move(keepGoing));
  // Bit 0 of a mask offset is a flag, never part of the position.
  maskOffset &= ~uint64_t{1};
  if (image == BlockCache::Found::Loaded) {
    // The image is there but its mask is not, so the mask is requested and the caller gets an
    // empty raster instead of an image without its mask. An offset of 0 takes this way too:
    // ReadMask then supplies an all-zero mask.
    RequestMaskBlock(frame, path, maskOffset, request, std::move(keepGoing));
    return Raster();
  }
  // Without a mask record the image is loaded alone. A later call finds the image loaded and the
  // mask absent, has the zero mask stored by the branch above, and the call after that finds both.
  if (maskOffset == 0) return GetBlock(frame, path, request, std::move(keepGoing));
  // A refused claim queues nothing. With both halves claimed, one task fills both and no separate
  // image or mask load is started beside it.
  if (request && m_core->cache->ClaimBoth(slot)) {
    QueueCombinedLoad(slot, frame, path, maskOffset, std::move(keepGoing));
  }
  return Raster();
}

void ProjectImplForeign::RequestMaskBlock(int frame, int path, uint64_t maskOffset, bool request,
                                          std::function<bool()> keepGoing) {
  const int64_t slot = SlotOf(frame, path);
  if (slot < 0 || !request) return;
  Raster cached;
  // Nothing is returned to the caller. The mask arrives in the cache, where GetBlockWithMask and
  // GetMaskBlockRaster look for it.
  if (m_core->cache->LookUpMask(slot, true, cached) == BlockCache::Found::Queue) {
    QueueMaskLoad(slot, frame, path, maskOffset & ~uint64_t{1}, std::move(keepGoing));
  }
}

void ProjectImplForeign::QueueMaskLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                                       std::function<bool()> keepGoing) {
  std::weak_ptr<ForeignCore> weak = m_core;
  MemoryReserver reserver = m_core->cache->GetReserver();
  auto claim = std::make_shared<SlotClaim>(m_core->cache, slot, false, true);
  m_queue->AddTask(new std::function<void()>(
      [weak, reserver, claim, slot, frame, path, maskOffset, keepGoing = std::move(keepGoing)] {
        if (keepGoing && !keepGoing()) return;
        std::shared_ptr<ForeignCore> core = weak.lock();
        if (!core) return;
        Raster mask = core->ReadMask(
            frame, path, maskOffset,
            reserver.MakeAReservation(static_cast<size_t>(2 * core->MaskBytes())));
        // ReadMask returns a block even for a record it refused, so a damaged mask ends up cached
        // as zeros and is not read from the file again at every request.
        core->cache->StoreMask(slot, std::move(mask), BlockCache::MaskNumber::Current);
        claim->MaskDone();
      }));
}

void ProjectImplForeign::QueueCombinedLoad(int64_t slot, int frame, int path, uint64_t maskOffset,
                                           std::function<bool()> keepGoing) {
  std::weak_ptr<ForeignCore> weak = m_core;
  MemoryReserver reserver = m_core->cache->GetReserver();
  auto claim = std::make_shared<SlotClaim>(m_core->cache, slot, true, true);
  m_queue->AddTask(new std::function<void()>(
      [weak, reserver, claim, slot, frame, path, maskOffset, keepGoing = std::move(keepGoing)] {
        if (keepGoing && !keepGoing()) return;
        std::shared_ptr<ForeignCore> core = weak.lock();
        if (!core) return;
        Raster image = core->ReadImage(
            frame, path, reserver.MakeAReservation(static_cast<size_t>(core->ImageReserve())));
        // An image that cannot be read does not stop the mask. The claim then releases the image
        // half alone, and the mask is still stored.
        if (image.Valid()) {
          core->cache->StoreImage(slot, std::move(image));
          claim->ImageDone();
        }
        Raster mask = core->ReadMask(
            frame, path, maskOffset,
            reserver.MakeAReservation(static_cast<size_t>(2 * core->MaskBytes())));
        core->cache->StoreMask(slot, std::move(mask), BlockCache::MaskNumber::LastImageLoad);
        claim->MaskDone();
      }));
}

Raster ProjectImplForeign::GetMaskBlockRaster(int frame, int path) {
  const int64_t slot = SlotOf(frame, path);
  return slot < 0 ? Raster() : m_core->cache->GetMaskRaster(slot);
}

Raster ProjectImplForeign::GetMaskBlockSynchronous(int path, uint64_t maskOffset,
                                                   MemoryReservation reservation,
                                                   bool addToCache) {
  // Masks are read here for frame 0 only; ReadMask is given the same frame and refuses a record
  // with another time point.
  const int64_t slot = SlotOf(0, path);
  if (slot < 0) return Raster();
  Raster raster;
  if (m_core->cache->LookUpMask(slot, false, raster) == BlockCache::Found::Loaded) return raster;
  const bool claimed = m_core->cache->ClaimMask(slot);
  // 0 and 1 differ in the flag bit alone and both mean that there is no record, so the answer is a
  // valid all-zero block and not a failure.
  if (maskOffset < 2) {
    raster = m_core->ReadMask(0, path, 0, std::move(reservation));
  } else {
    bool failed = false;
    BlockRecord r;
    raster = m_core->ReadMask(0, path, maskOffset, std::move(reservation), &failed, &r);
    const bool status = !failed;
    VLASSERT(status, "Failed to read block %lld", static_cast<long long>(maskOffset));
    // Differs from the queued loads, which store zeros for a refused record: here the caller gets
    // an empty raster, nothing is cached, and a claim made above is given back.
    if (failed) {
      VLASSERT(r.header.pyramidPath == path, "Block path %d is not valid", r.header.pyramidPath);
      VLASSERT(r.header.timepoint == 0, "Time point %d is not valid", r.header.timepoint);
      if (claimed) m_core->cache->ReleaseMask(slot);
      return Raster();
    }
  }
  if (addToCache) {
    m_core->cache->StoreMask(slot, raster, BlockCache::MaskNumber::NewLoad);
  } else if (claimed) {
    m_core->cache->ReleaseMask(slot);
  }
  return raster;
}

// Collects the sorted, distinct non-zero values of the root brick of a mask file, which it finds
// through the index at the file's end. A missing or unreadable file gives an empty list. The call
// has a lasting side effect: a suffix makes that file the current mask file for later reads too.
std::vector<uint16_t> ProjectImplForeign::GetAllMaskIDs(const std::string& suffix) {
  if (!HasLayout()) return {};
  // The suffix names a file beside the project's, never another folder.
  if (suffix.find_first_of("/\\") != std::string::npos || suffix.find("..") != std::string::npos) {
    Print(LOG_ERROR, "No mask file for the suffix \"%s\": it is not a file name part.",
          suffix.c_str());
    return {};
  }
  const std::string base = GetProjectName();
  const fs::path folder = GetMaskFolder();
  fs::path path;
  {
    // Covers only the change of path. The mutex is not recursive and ReadMask locks it again
    // through GetMaskBlockSynchronous below, so holding it for the whole method would deadlock.
    // The index is read through a handle of its own.
    std::lock_guard<std::mutex> lock(m_core->maskMutex);
    if (!suffix.empty()) {
      m_core->maskPath = folder / (base + suffix + ".vlk");
      m_core->maskFile.Close();
    } else if (m_core->maskPath.stem().string() != base) {
      m_core->maskPath = folder / (base + ".vlk");
      m_core->maskFile.Close();
    }
    path = m_core->maskPath;
  }
  if (!SB::FileSystem::IsFile(path, SB::Location::WorkingDir)) return {};
  uint64_t root = 0;
  {
    SB::FileHandle file =
        SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // The file ends with an 8-byte index offset and a 4-byte tag. In a file of 1000 bytes the tag
    // is at 996 and the offset at 988, and the index itself must start before 988.
    if (!file.Valid() || file.GetSize() < 12) return {};
    const size_t size = file.GetSize();
    uint32_t tag = 0;
    uint64_t tableOffset = 0;
    file.Seek(size - 4);
    if (!file.Read(reinterpret_cast<char*>(&tag), 4) || tag != Index::kTag) return {};
    file.Seek(size - 12);
    if (!file.Read(reinterpret_cast<char*>(&tableOffset), 8) || tableOffset >= size - 12) return {};
    Index table;
    // A damaged index makes Serialize throw; caught here, it means no IDs and does not reach the
    // caller.
    try {
      file.Seek(static_cast<size_t>(tableOffset));
      SB::StreamReader reader(file);
      Serialize(reader, table);
    } catch (const std::exception& e) {
      Print(LOG_ERROR, "The mask file %s has a damaged index: %s", path.string().c_str(), e.what());
      return {};
    }
    if (table.Offsets().empty()) return {};
    // Entry 0 belongs to the root of frame 0. Its flag bit is cleared before the value serves as a
    // position, and a result of 0 means that the root has no mask.
    root = table.Offsets()[0] & ~uint64_t{1};
    if (root <= 1 || root >= size) return {};
    file.Seek(static_cast<size_t>(root));
    BlockRecord r;
    if (!r.ReadHeader(file)) return {};
  }
  MemoryReserver reserver = GetReserver();
  Raster block = GetMaskBlockSynchronous(
      0, root, reserver.MakeAReservation(static_cast<size_t>(2 * m_core->MaskBytes())), false);
  // The type is checked before the bytes are read as 16-bit values. This also ends the case where
  // the synchronous read came back empty.
  if (!block.Valid() || block.GetDataType() != Raster::R16) return {};
  const auto* voxels = reinterpret_cast<const uint16_t*>(static_cast<const Raster&>(block).GetData());
  const glm::ivec3 s = block.GetSize();
  const uint64_t count = static_cast<uint64_t>(s.x) * s.y * s.z;
  // One flag for each possible 16-bit value keeps duplicates out in a single pass. The IDs come
  // out in voxel order, which is why they are sorted afterwards.
  std::vector<bool> seen(65536, false);
  std::vector<uint16_t> ids;
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t v = voxels[i];
    if (v != 0 && !seen[v]) {
      seen[v] = true;
      ids.push_back(v);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void ProjectImplForeign::DeleteAllMaskBlocks() { m_core->cache->DeleteAllMasks(); }

// Paths without a slot are skipped and do not fail the call; the remaining slots go to the cache
// together.
void ProjectImplForeign::DeleteMaskBlocks(const std::vector<int>& paths, int frame) {
  std::vector<int64_t> slots;
  for (int path : paths) {
    const int64_t slot = SlotOf(frame, path);
    if (slot >= 0) slots.push_back(slot);
  }
  m_core->cache->DeleteMasks(slots);
}

// ---- Budget ----

bool ProjectImplForeign::FreeBlock() { return m_core->cache->FreeBlock(); }
void ProjectImplForeign::UpdateCacheSize() { m_core->cache->UpdateCacheSize(); }
void ProjectImplForeign::SetCacheSize(uint64_t bytes) { m_core->cache->SetCacheSize(bytes); }
MemoryReserver ProjectImplForeign::GetReserver() { return m_core->cache->GetReserver(); }
uint64_t ProjectImplForeign::GetCacheSize() { return m_core->cache->GetCacheSize(); }
void ProjectImplForeign::SetMinCacheSize(uint64_t bytes) { m_core->cache->SetMinCacheSize(bytes); }
void ProjectImplForeign::SetMaxCacheSize(uint64_t bytes) { m_core->cache->SetMaxCacheSize(bytes); }
uint64_t ProjectImplForeign::GetMaxCacheSize() { return m_core->cache->GetMaxCacheSize(); }
void ProjectImplForeign::InitMemoryReservation() { m_core->cache->InitMemoryReservation(); }

// Stops the loads but leaves the blocks already cached in place, unlike ShutDownCache.
void ProjectImplForeign::Terminate() {
  if (m_queue) m_queue->Stop();
}

void ProjectImplForeign::Wait() {
  if (m_queue) m_queue->WaitForAll();
}

// ---- Geometry ----

int ProjectImplForeign::GetPyramidHeight() { return m_core->height; }
// Like the height and the block size, this is read without a layout check: before SetLayout the
// answers are K = 8, height 0 and a zero block size.
int ProjectImplForeign::GetTreeK() { return m_core->treeK; }
glm::ivec3 ProjectImplForeign::GetBlockSize() { return m_core->blockSize; }

// All four components are -1 for an unknown path or before the layout is set, so testing the level
// is enough to tell.
glm::ivec4 ProjectImplForeign::GetNodeOfPath(int path) const {
  if (!HasLayout()) return glm::ivec4(-1);
  const auto it = m_core->table.find(path);
  return it == m_core->table.end() ? glm::ivec4(-1) : it->second;
}

// ---- Mask file ----

fs::path ProjectImplForeign::GetPathToVlkFile() {
  std::lock_guard<std::mutex> lock(m_core->maskMutex);
  return m_core->maskPath;
}

// Picks the mask file of an experiment: with project name P the default experiment uses P.vlk and
// an experiment E uses P_E.vlk. A name that CheckExperimentName refuses leaves the current path
// unchanged. The file need not exist yet, as it is opened at the first mask read.
void ProjectImplForeign::SetPathToVlkFile(const std::string& experiment) {
  std::string suffix;
  if (!experiment.empty() && experiment != kDefaultExperiment) {
    std::string reason;
    if (!CheckExperimentName(experiment, &reason)) {
      Print(LOG_ERROR, "No mask file for the experiment \"%s\": %s.", experiment.c_str(),
            reason.c_str());
      return;
    }
    suffix = "_" + experiment;
  }
  const fs::path path = GetMaskFolder() / (GetProjectName() + suffix + ".vlk");
  std::lock_guard<std::mutex> lock(m_core->maskMutex);
  // The handle is closed only if the path really changes; choosing the same experiment again keeps
  // the file open.
  if (path != m_core->maskPath) m_core->maskFile.Close();
  m_core->maskPath = path;
}

void ProjectImplForeign::CloseVlkFile() {
  std::lock_guard<std::mutex> lock(m_core->maskMutex);
  m_core->maskFile.Close();
}

// ---- Metadata ----

bool ProjectImplForeign::OpenForeignMetadata(const fs::path& owner) {
  using namespace Detail;
  const fs::path folder = ChooseWorkingFolder(m_projectName.empty() ? GetProjectName() : m_projectName,
                                              owner, false);
  if (folder.empty()) {
    Print(LOG_ERROR, "No free metadata working folder for project %s.", owner.string().c_str());
    return false;
  }
  // Remembered in the member because CloseForeign uses it to give the claim on the folder back.
  m_workingFolder = folder;
  ProjectRegistry::Instance().ClaimWorkingFolder(folder);
  dbAccessor.SetDBPath(folder);
  // A layout opened for the first time has no metadata yet: a new database,
  // not a missing one.
  boost::system::error_code error;
  // With an error code these checks do not throw; a path that cannot be examined counts as absent.
  const std::string name = GetProjectName();
  const bool hasArchive = fs::exists(m_vlmPath, error) ||
                          fs::exists(m_projectFolder / (name + ".bak"), error);
  const bool hasCopy = fs::exists(folder / "CURRENT", error);
  if (!hasArchive && !hasCopy) return CreateWorkingCopy(*this, owner);
  // An archive that cannot be restored is left as it is and the project
  // stays closed: opening it with fresh metadata would replace the archive,
  // and the annotations in it, at close.
  if (!hasCopy && fs::is_regular_file(m_vlmPath, error) && !ArchiveRestores(m_vlmPath)) {
    Print(LOG_ERROR,
          "The metadata archive %s of project %s is damaged and cannot be restored; the "
          "project is not opened, so that the archive is kept. Move it away to open the project "
          "with new metadata.",
          m_vlmPath.string().c_str(), owner.string().c_str());
    return false;
  }
  std::string failure;
  // OpenWorkingCopy fills in the reason for a failure, which is logged here, where the project is
  // refused.
  if (!OpenWorkingCopy(*this, owner, failure)) {
    Print(LOG_ERROR, "%s", failure.c_str());
    return false;
  }
  return true;
}

bool ProjectImplForeign::CloseForeign(const std::string& registryKey) {
  // Guards the steps below against a second run; a repeated call returns true at once without
  // packing again.
  if (m_closed) return true;
  m_closed = true;
  {
    Detail::ProjectRegistry& registry = Detail::ProjectRegistry::Instance();
    std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
    // The entry goes first, so that a lookup by this key no longer finds the project while it is
    // being closed. The registry's lock is dropped again before the slow packing step.
    if (!registryKey.empty()) registry.Remove(registryKey, this);
  }
  ShutDownCache();
  bool saved = true;
  if (dbAccessor.IsOpen()) {
    // Packs only if the database was opened, so a project whose metadata never opened does not
    // touch its archive.
    saved = Detail::PackWorkingCopy(*this);
    if (!saved) {
      Print(LOG_ERROR,
            "The annotations of project %s could not be saved to %s; they are kept in %s.",
            GetProjectName().c_str(), m_vlmPath.string().c_str(), m_workingFolder.string().c_str());
    }
  }
  if (!m_workingFolder.empty()) {
    Detail::ProjectRegistry& registry = Detail::ProjectRegistry::Instance();
    std::lock_guard<std::recursive_mutex> lock(registry.Mutex());
    // Released after packing: until then the claim keeps the folder reserved while its contents
    // are still being read.
    registry.ReleaseWorkingFolder(m_workingFolder);
  }
  // Has to follow ShutDownCache. ReadMask opens the file on demand, so a mask load still running
  // could open it again after an earlier close.
  CloseVlkFile();
  return saved;
}

}  // namespace ProjectIO

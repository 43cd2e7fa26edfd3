#pragma once
// The block and mask caches of a project, with their RAM budget: the slot
// states, the load counter, the eviction heap, the set of damaged slots and
// the MemoryReserver that loads draw on.
//
// Entry states (both tables): absent, pending (a load is queued or running)
// or loaded (the value is the load number; the raster is held). The image
// and mask tables share the slot numbering of Index.
//
// Eviction (FreeBlock) takes the slot loaded first: load numbers only grow
// and a cache hit does not renew a slot. The reserver's purge callback calls
// FreeBlock, its request callback UpdateCacheSize; both hold only a weak
// reference to the cache.
//
// Locks, in this order: the budget's own mutex (held by MemoryReserver while
// it purges), the cache mutex, the heap mutex. No reservation is taken and
// no raster is dropped while the cache mutex is held: a dropped raster gives
// its reservation back, which takes the budget's mutex. Every operation may
// be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/Index.h"
#include "ProjectFileIO/MinHeap.h"
#include "platform/SystemInfo.h"

namespace ProjectIO::Detail {

class BlockCache : public std::enable_shared_from_this<BlockCache> {
 public:
  // What a look-up found.
  enum class Found {
    Loaded,   // the raster is returned
    Damaged,  // the slot's block is known to be damaged
    Pending,  // a load is under way
    Queue,    // the slot was absent and is now pending: the caller queues the load
    Absent,   // absent, and no load was asked for
  };

  // How a stored mask block is numbered.
  enum class MaskNumber {
    Current,        // the load counter as it stands (not advanced)
    LastImageLoad,  // the number the last image load took (counter - 1)
    NewLoad,        // counter, then counter + 1, and the slot joins the heap
  };

  static constexpr uint64_t kDefaultMaxCacheSize = uint64_t{1} << 40;

  BlockCache();
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // ---- Budget ----
  // Makes the reserver (limit two thirds of the available physical memory).
  // Once; later calls keep the first reserver.
  void InitMemoryReservation();
  // A copy sharing the budget; a reserver without a budget before Init.
  MemoryReserver GetReserver() const;
  // (available physical memory + bytes in use) * the share (80 % unless
  // set), clamped to the maximum, then raised to the minimum.
  uint64_t GetCacheSize() const;
  void UpdateCacheSize();
  void SetCacheSize(uint64_t bytes);
  void SetMinCacheSize(uint64_t bytes) { m_minCacheSize.store(bytes); }
  // The percentage of the memory GetCacheSize hands to the cache.
  void SetCacheShare(unsigned percent) { m_cacheShare.store(percent); }
  void SetMaxCacheSize(uint64_t bytes) { m_maxCacheSize.store(bytes); }
  uint64_t GetMaxCacheSize() const { return m_maxCacheSize.load(); }
  // Where the budget reads the free memory; GetMemoryStatus unless set (a
  // test sets a fixed status). Set before the cache is shared.
  void SetMemoryStatusSource(std::function<MemoryStatus()> source) {
    m_memoryStatus = std::move(source);
  }

  // ---- Tables ----
  // Sizes both tables for the pyramid; every slot absent, nothing damaged.
  bool CreateTables(int treeK, int frames, int height);
  // Room for `frames` frames; slots keep their state.
  bool Grow(int frames);
  // The slot of (frame, path), -1 (after "Out of index.") outside the tables.
  int64_t SlotOf(int frame, int path) const;

  // ---- Image blocks ----
  // Loaded: raster is set. With `request`, an absent slot turns pending and
  // Queue is returned; Damaged and Pending slots are left alone.
  Found LookUpImage(int64_t slot, bool request, Raster& raster);
  // Turns an absent slot pending for a synchronous read; true when this call
  // did (so the caller resets it with ReleaseImage if it does not store).
  bool ClaimImage(int64_t slot);
  // Stores a loaded block: entry = counter++, the slot joins the heap. A slot
  // that meanwhile got loaded keeps its block; the new one is dropped.
  void StoreImage(int64_t slot, Raster raster);
  // Pending -> absent (a dropped or failed load).
  void ReleaseImage(int64_t slot);
  // Records the slot as damaged and leaves it absent; true the first time.
  bool MarkDamaged(int64_t slot);
  bool IsDamaged(int64_t slot) const;

  // ---- Mask blocks ----
  Found LookUpMask(int64_t slot, bool request, Raster& raster);
  bool ClaimMask(int64_t slot);
  // Looks at both entries of a slot at once.
  void LookUpBoth(int64_t slot, Found& image, Found& mask, Raster& imageRaster);
  // Turns both entries pending when the image entry is not: true when this
  // call did (the caller queues one combined load).
  bool ClaimBoth(int64_t slot);
  void StoreMask(int64_t slot, Raster raster, MaskNumber number);
  void ReleaseMask(int64_t slot);
  Raster GetMaskRaster(int64_t slot);
  void DeleteMasks(const std::vector<int64_t>& slots);
  void DeleteAllMasks();

  // ---- Eviction ----
  // Evicts the oldest loaded slot (image and mask); false when none is left.
  bool FreeBlock();
  // Drops every cached block (the heap goes too).
  void DropAll();

 private:
  // The available physical memory, from the status source. Read on every
  // request for memory, so not through GetMemoryStatus.
  uint64_t AvailablePhysical() const;
  // Purge callback: evict one block, or settle an over-full budget.
  void Purge();

  mutable std::mutex m_cacheMutex;
  Index m_image{Index::Use::Cache};       // guarded by m_cacheMutex
  Index m_mask{Index::Use::Cache};        // guarded by m_cacheMutex
  int64_t m_loadCounter = 0;              // guarded by m_cacheMutex
  std::unordered_set<int64_t> m_damaged;  // guarded by m_cacheMutex
  // Slots keyed by the image entries; operated with m_cacheMutex held.
  MinHeap<int64_t> m_heap;
  // Some slot's key dropped while in the heap (guarded by m_cacheMutex).
  bool m_heapStale = false;

  // Guards the reserver handle only: never held while calling into the
  // budget, whose purge may come back here.
  mutable std::mutex m_reserverMutex;
  MemoryReserver m_reserver;   // guarded by m_reserverMutex
  bool m_hasReserver = false;  // guarded by m_reserverMutex

  std::function<MemoryStatus()> m_memoryStatus;  // set before sharing
  std::atomic<uint64_t> m_minCacheSize{0};
  std::atomic<uint64_t> m_maxCacheSize{kDefaultMaxCacheSize};
  std::atomic<unsigned> m_cacheShare{80};
};

}  // namespace ProjectIO::Detail

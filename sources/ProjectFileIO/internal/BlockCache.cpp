#include "ProjectFileIO/internal/BlockCache.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "SBFramework/SBAssert.h"
#include "platform/SystemInfo.h"

namespace ProjectIO::Detail {

namespace {

bool IsLoaded(int64_t entry) { return entry != Index::kAbsent && entry != Index::kPending; }

BlockCache::Found StateOf(int64_t entry) {
  if (entry == Index::kPending) return BlockCache::Found::Pending;
  if (entry == Index::kAbsent) return BlockCache::Found::Absent;
  return BlockCache::Found::Loaded;
}

// The system's available memory as read at most kMemoryReadingReuse ago.
// Every reservation asks for it, one per brick load, and the kernel takes
// tens of microseconds to write /proc/meminfo out; its own counters are
// gathered from the processors only now and then, so a reading a few
// milliseconds old is as current as a new one. Shared by every cache: the
// figure is the system's.
constexpr std::chrono::milliseconds kMemoryReadingReuse{10};

uint64_t RecentAvailablePhysicalMemory() {
  static std::atomic<int64_t> readAt{std::numeric_limits<int64_t>::min()};
  static std::atomic<uint64_t> reading{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t last = readAt.load(std::memory_order_acquire);
  if (last != std::numeric_limits<int64_t>::min() &&
      now - last < std::chrono::nanoseconds(kMemoryReadingReuse).count()) {
    return reading.load(std::memory_order_relaxed);
  }
  const uint64_t available = GetAvailablePhysicalMemory();
  reading.store(available, std::memory_order_relaxed);
  readAt.store(now, std::memory_order_release);
  return available;
}

}  // namespace

BlockCache::BlockCache() = default;

BlockCache::~BlockCache() {
  // The cached rasters give their reservations back to a budget that may be
  // shared with readers still holding a reserver copy.
  DropAll();
}

// ---- Budget ----

void BlockCache::InitMemoryReservation() {
  {
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    if (m_hasReserver) return;
  }
  std::weak_ptr<BlockCache> weak = weak_from_this();
  MemoryReserver reserver(
      [weak] {
        if (auto self = weak.lock()) self->UpdateCacheSize();
      },
      [weak] {
        if (auto self = weak.lock()) self->Purge();
      });
  reserver.SetLimit(static_cast<size_t>(AvailablePhysical() * 2 / 3));
  std::lock_guard<std::mutex> lock(m_reserverMutex);
  if (m_hasReserver) return;
  m_reserver = std::move(reserver);
  m_hasReserver = true;
}

MemoryReserver BlockCache::GetReserver() const {
  std::lock_guard<std::mutex> lock(m_reserverMutex);
  return m_reserver;
}

uint64_t BlockCache::GetCacheSize() const {
  // The budget is asked without m_reserverMutex: the budget's own lock may be
  // held by a purge that comes back here.
  uint64_t used = 0;
  bool hasReserver = false;
  MemoryReserver reserver;
  {
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    hasReserver = m_hasReserver;
    reserver = m_reserver;
  }
  if (hasReserver) used = reserver.GetUsed();
  uint64_t size = (AvailablePhysical() + used) * m_cacheShare.load() / 100;
  size = std::min(size, m_maxCacheSize.load());
  size = std::max(size, m_minCacheSize.load());
  return size;
}

uint64_t BlockCache::AvailablePhysical() const {
  return m_memoryStatus ? m_memoryStatus().availablePhysical : RecentAvailablePhysicalMemory();
}

void BlockCache::UpdateCacheSize() { SetCacheSize(GetCacheSize()); }

void BlockCache::SetCacheSize(uint64_t bytes) {
  MemoryReserver reserver;
  {
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    if (!m_hasReserver) return;
    reserver = m_reserver;
  }
  reserver.SetLimit(static_cast<size_t>(bytes));
}

void BlockCache::Purge() {
  if (FreeBlock()) return;
  // Nothing left to evict. A budget above its limit (the limit was lowered
  // below bytes held by blocks already handed out, or by loads in flight)
  // would make the budget purge for ever with its lock held; settle the limit
  // at what is in use instead. The budget's mutex is recursive, so this also
  // works from inside SetLimit.
  MemoryReserver reserver;
  {
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    if (!m_hasReserver) return;
    reserver = m_reserver;
  }
  const size_t used = reserver.GetUsed();
  if (used > reserver.GetLimit()) reserver.SetLimit(used);
}

// ---- Tables ----

bool BlockCache::CreateTables(int treeK, int frames, int height) {
  std::vector<Raster> dropImages;
  std::vector<Raster> dropMasks;
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    dropImages.swap(m_image.Rasters());
    dropMasks.swap(m_mask.Rasters());
    created =
        m_image.CreateTable(treeK, frames, height) && m_mask.CreateTable(treeK, frames, height);
    m_damaged.clear();
    m_heap.Clear();
    m_heapStale = false;
    m_heap.SetValues(&m_image.Entries());
  }
  return created;
}

bool BlockCache::Grow(int frames) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  // Growing moves the rasters into new storage (nothing is dropped) and may
  // move the entries the heap reads.
  const bool grown = m_image.Grow(frames) && m_mask.Grow(frames);
  m_heap.SetValues(&m_image.Entries());
  return grown;
}

int64_t BlockCache::SlotOf(int frame, int path) const {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  return m_image.GetSlot(frame, path);
}

// ---- Image blocks ----

BlockCache::Found BlockCache::LookUpImage(int64_t slot, bool request, Raster& raster) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_image.GetCapacity()) return Found::Absent;
  int64_t& entry = m_image.Entries()[static_cast<size_t>(slot)];
  if (IsLoaded(entry)) {
    raster = m_image.Rasters()[static_cast<size_t>(slot)];
    return Found::Loaded;
  }
  if (m_damaged.count(slot) != 0) return Found::Damaged;
  if (entry == Index::kPending) return Found::Pending;
  if (!request) return Found::Absent;
  entry = Index::kPending;
  return Found::Queue;
}

bool BlockCache::ClaimImage(int64_t slot) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_image.GetCapacity()) return false;
  int64_t& entry = m_image.Entries()[static_cast<size_t>(slot)];
  if (entry != Index::kAbsent) return false;
  entry = Index::kPending;
  return true;
}

void BlockCache::StoreImage(int64_t slot, Raster raster) {
  Raster dropped;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (slot < 0 || slot >= m_image.GetCapacity()) {
      dropped = std::move(raster);
    } else {
      int64_t& entry = m_image.Entries()[static_cast<size_t>(slot)];
      if (IsLoaded(entry)) {
        dropped = std::move(raster);
      } else {
        Raster& cached = m_image.Rasters()[static_cast<size_t>(slot)];
        std::swap(dropped, cached);
        cached = std::move(raster);
        entry = m_loadCounter++;
        m_heap.Push(static_cast<size_t>(slot));
      }
    }
  }
}

void BlockCache::ReleaseImage(int64_t slot) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_image.GetCapacity()) return;
  int64_t& entry = m_image.Entries()[static_cast<size_t>(slot)];
  if (entry == Index::kPending) entry = Index::kAbsent;
}

bool BlockCache::MarkDamaged(int64_t slot) {
  Raster dropped;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (slot < 0 || slot >= m_image.GetCapacity()) return false;
    first = m_damaged.insert(slot).second;
    m_image.Entries()[static_cast<size_t>(slot)] = Index::kAbsent;
    std::swap(dropped, m_image.Rasters()[static_cast<size_t>(slot)]);
  }
  return first;
}

bool BlockCache::IsDamaged(int64_t slot) const {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  return m_damaged.count(slot) != 0;
}

// ---- Mask blocks ----

BlockCache::Found BlockCache::LookUpMask(int64_t slot, bool request, Raster& raster) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_mask.GetCapacity()) return Found::Absent;
  int64_t& entry = m_mask.Entries()[static_cast<size_t>(slot)];
  if (IsLoaded(entry)) {
    raster = m_mask.Rasters()[static_cast<size_t>(slot)];
    return Found::Loaded;
  }
  if (entry == Index::kPending) return Found::Pending;
  if (!request) return Found::Absent;
  entry = Index::kPending;
  return Found::Queue;
}

bool BlockCache::ClaimMask(int64_t slot) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_mask.GetCapacity()) return false;
  int64_t& entry = m_mask.Entries()[static_cast<size_t>(slot)];
  if (entry != Index::kAbsent) return false;
  entry = Index::kPending;
  return true;
}

void BlockCache::LookUpBoth(int64_t slot, Found& image, Found& mask, Raster& imageRaster) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  image = Found::Absent;
  mask = Found::Absent;
  if (slot < 0 || slot >= m_image.GetCapacity()) return;
  const auto i = static_cast<size_t>(slot);
  image = StateOf(m_image.Entries()[i]);
  mask = StateOf(m_mask.Entries()[i]);
  if (image == Found::Loaded) {
    imageRaster = m_image.Rasters()[i];
  } else if (m_damaged.count(slot) != 0) {
    image = Found::Damaged;
  }
}

bool BlockCache::ClaimBoth(int64_t slot) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_image.GetCapacity()) return false;
  const auto i = static_cast<size_t>(slot);
  if (m_image.Entries()[i] == Index::kPending || IsLoaded(m_image.Entries()[i])) return false;
  m_image.Entries()[i] = Index::kPending;
  if (!IsLoaded(m_mask.Entries()[i])) m_mask.Entries()[i] = Index::kPending;
  return true;
}

void BlockCache::StoreMask(int64_t slot, Raster raster, MaskNumber number) {
  Raster dropped;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (slot < 0 || slot >= m_mask.GetCapacity()) {
      dropped = std::move(raster);
    } else {
      const auto i = static_cast<size_t>(slot);
      Raster& cached = m_mask.Rasters()[i];
      std::swap(dropped, cached);
      cached = std::move(raster);
      switch (number) {
        case MaskNumber::Current: m_mask.Entries()[i] = m_loadCounter; break;
        case MaskNumber::LastImageLoad:
          m_mask.Entries()[i] = m_loadCounter > 0 ? m_loadCounter - 1 : 0;
          break;
        case MaskNumber::NewLoad:
          m_mask.Entries()[i] = m_loadCounter++;
          // The heap orders slots by their image entries: a slot whose image
          // is not loaded yet sits there at the absent value, and when its
          // image arrives that value drops under it.
          if (!IsLoaded(m_image.Entries()[i])) m_heapStale = true;
          m_heap.Push(i);
          break;
      }
    }
  }
}

void BlockCache::ReleaseMask(int64_t slot) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_mask.GetCapacity()) return;
  int64_t& entry = m_mask.Entries()[static_cast<size_t>(slot)];
  if (entry == Index::kPending) entry = Index::kAbsent;
}

Raster BlockCache::GetMaskRaster(int64_t slot) {
  std::lock_guard<std::mutex> lock(m_cacheMutex);
  if (slot < 0 || slot >= m_mask.GetCapacity()) return Raster();
  if (!IsLoaded(m_mask.Entries()[static_cast<size_t>(slot)])) return Raster();
  return m_mask.Rasters()[static_cast<size_t>(slot)];
}

void BlockCache::DeleteMasks(const std::vector<int64_t>& slots) {
  std::vector<Raster> dropped;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    for (int64_t slot : slots) {
      if (slot < 0 || slot >= m_mask.GetCapacity()) continue;
      const auto i = static_cast<size_t>(slot);
      dropped.emplace_back();
      std::swap(dropped.back(), m_mask.Rasters()[i]);
      m_mask.Entries()[i] = Index::kAbsent;
    }
  }
}

void BlockCache::DeleteAllMasks() {
  std::vector<Raster> dropped;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    const size_t n = m_mask.Rasters().size();
    dropped.swap(m_mask.Rasters());
    m_mask.Rasters().resize(n);
    std::fill(m_mask.Entries().begin(), m_mask.Entries().end(), Index::kAbsent);
  }
}

// ---- Eviction ----

bool BlockCache::FreeBlock() {
  Raster droppedImage;
  Raster droppedMask;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Image entries only grow while their slots sit in the heap (a load
    // number is given once, eviction pops the slot first), except for slots
    // pushed by a mask load before their image came: only then is the order
    // restored, not on every eviction. Slots whose blocks went meanwhile
    // (deleted masks, damage) are skipped, so each call frees a real block
    // when there is one.
    if (m_heapStale) {
      m_heap.Rebuild();
      m_heapStale = false;
    }
    while (!m_heap.Empty()) {
      const size_t slot = m_heap.Top();
      m_heap.Pop();
      if (slot >= m_image.Entries().size()) continue;
      int64_t& image = m_image.Entries()[slot];
      int64_t& mask = m_mask.Entries()[slot];
      if (!IsLoaded(image) && !IsLoaded(mask)) continue;
      if (IsLoaded(image)) {
        std::swap(droppedImage, m_image.Rasters()[slot]);
        image = Index::kAbsent;
      }
      if (IsLoaded(mask)) {
        std::swap(droppedMask, m_mask.Rasters()[slot]);
        mask = Index::kAbsent;
      }
      return true;
    }
  }
  return false;
}

void BlockCache::DropAll() {
  std::vector<Raster> images;
  std::vector<Raster> masks;
  {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    const size_t n = m_image.Rasters().size();
    images.swap(m_image.Rasters());
    masks.swap(m_mask.Rasters());
    m_image.Rasters().resize(n);
    m_mask.Rasters().resize(n);
    std::fill(m_image.Entries().begin(), m_image.Entries().end(), Index::kAbsent);
    std::fill(m_mask.Entries().begin(), m_mask.Entries().end(), Index::kAbsent);
    m_heap.Clear();
    m_heapStale = false;
  }
}

}  // namespace ProjectIO::Detail

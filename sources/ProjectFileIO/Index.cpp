/*
 * Sizes, grows, searches and streams a flat table with one slot per frame and node. CreateTable or
 * Assign has to set the nodes per frame first; until then Grow refuses and no slot is found. A
 * slot number depends only on frame, node and nodes per frame, so growth just appends slots. The
 * table's use decides which vectors are filled, and the getters for the other use return null or
 * 0. The stream writer and reader handle the same fields in the same order, so they must change
 * together.
 */
#include "ProjectFileIO/Index.h"

#include <stdexcept>
#include <string>

#include "ProjectFileIO/ProjectGeometry.h"
#include "SBFramework/SBAssert.h"

namespace {

// The least power of two not below v (v >= 1).
int64_t NextPowerOfTwo(int64_t v) {
  // 5 gives 8, and 8 stays 8. Callers pass values below the capacity limit, which keeps the shift
  // from overflowing.
  int64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

[[noreturn]] void ThrowTableError(const std::string& what) {
  throw std::runtime_error("Index table: " + what);
}

}  // namespace

bool Index::CreateTable(int treeK, int frames, int height) {
  const int64_t nodes = ProjectIO::NodeCount(treeK, height);
  if (nodes < 1 || frames < 0) {
    VLASSERT(nodes >= 1 && frames >= 0, "Index table for K %d, height %d and %d frames is invalid.",
             treeK, height, frames);
    return false;
  }
  // At least one frame of room, so an empty project still has a root slot.
  const int64_t wanted = nodes * (frames > 0 ? frames : 1);
  // With 73 nodes per frame and 3 frames, 219 slots are wanted and the capacity becomes 256. The
  // division checks that the product did not wrap.
  const bool fits = nodes < kCapacityLimit && wanted / nodes == (frames > 0 ? frames : 1) &&
                    wanted < kCapacityLimit;
  // A size that does not fit is replaced by the limit itself, so the assertion and the return
  // below handle it like a rounded capacity that reaches the limit.
  const int64_t v = fits ? NextPowerOfTwo(wanted) : kCapacityLimit;
  VLASSERT(v < (1 << 30), "Something went wrong, index is too big.");
  if (v >= kCapacityLimit) return false;
  Print(LOG_INFO, "Creating index table sized for %llu blocks.",
        static_cast<unsigned long long>(v));
  m_nodesPerFrame = static_cast<int>(nodes);
  // Emptied before resizing, because a vector resize fills only new elements and old offsets or
  // entries would otherwise survive.
  m_capacity = 0;
  m_offsets.clear();
  m_entries.clear();
  m_rasters.clear();
  Resize(v);
  return true;
}

bool Index::Grow(int frames) {
  if (m_nodesPerFrame <= 0 || frames < 0) return false;
  const int64_t wanted = static_cast<int64_t>(m_nodesPerFrame) * frames;
  // Spare slots are used up first and the table never shrinks here: at 73 nodes and capacity 256,
  // 3 frames need nothing, while 4 want 292 slots and lead to 512.
  if (wanted <= m_capacity) return true;
  if (wanted >= kCapacityLimit) {
    VLASSERT(wanted < kCapacityLimit, "Something went wrong, index is too big.");
    return false;
  }
  Resize(NextPowerOfTwo(wanted));
  return true;
}

// Existing slots keep their contents. The vectors may move their storage, so pointers handed out
// by GetEntryPointer and GetCachedRaster must not be kept across growth.
void Index::Resize(int64_t capacity) {
  m_capacity = capacity;
  const auto n = static_cast<size_t>(capacity);
  if (m_use == Use::Stored) {
    m_offsets.resize(n, 0);
  } else {
    m_entries.resize(n, kAbsent);
    m_rasters.resize(n);
  }
}

// Rounds down: 256 slots at 73 nodes hold 3 whole frames, and the other 37 slots do not count.
int Index::GetFrameCapacity() const {
  return m_nodesPerFrame > 0 ? static_cast<int>(m_capacity / m_nodesPerFrame) : 0;
}

int64_t Index::GetSlot(int frame, int path) const {
  const int64_t size = m_capacity;
  // Bad input is mapped to `size`, so one assertion covers every case. The path needs its own
  // check, since one that is too large would land in the next frame's slots. Frame 2, path 5 at 73
  // nodes is slot 151.
  const int64_t i = (frame < 0 || path < 0 || path >= m_nodesPerFrame)
                        ? size
                        : static_cast<int64_t>(frame) * m_nodesPerFrame + path;
  VLASSERT(i < size, "Out of index.");
  return i < size ? i : -1;
}

int64_t* Index::GetEntryPointer(int frame, int path) {
  const int64_t slot = GetSlot(frame, path);
  if (slot < 0 || m_use != Use::Cache) return nullptr;
  return &m_entries[static_cast<size_t>(slot)];
}

Raster* Index::GetCachedRaster(int frame, int path) {
  const int64_t slot = GetSlot(frame, path);
  if (slot < 0 || m_use != Use::Cache) return nullptr;
  return &m_rasters[static_cast<size_t>(slot)];
}

uint64_t Index::GetOffset(int frame, int path) const {
  const int64_t slot = GetSlot(frame, path);
  if (slot < 0 || m_use != Use::Stored) return 0;
  // The value is returned raw, with the outdated bit still in it: 4097 means an outdated record at
  // 4096.
  const uint64_t offset = m_offsets[static_cast<size_t>(slot)];
  if (offset == 0) {
    Print(LOG_ERROR,
          "Out of order block processing: tried to get offset of block at path %d, but it was "
          "zero.",
          path);
  }
  return offset;
}

void Index::Assign(int64_t capacity, int nodesPerFrame, std::vector<uint64_t> offsets,
                   uint64_t dataEnd) {
  m_use = Use::Stored;
  m_capacity = capacity;
  m_nodesPerFrame = nodesPerFrame;
  m_offsets = std::move(offsets);
  m_entries.clear();
  m_rasters.clear();
  m_dataEnd = dataEnd;
  m_magic = kTag;
}

void Serialize(SB::StreamWriter& s, const Index& index) {
  const auto capacity = static_cast<int32_t>(index.GetCapacity());
  Serialize(s, capacity);
  Serialize(s, static_cast<int32_t>(index.GetNodesPerFrame()));
  Serialize(s, capacity);  // count: every slot is stored
  const std::vector<uint64_t>& offsets = index.Offsets();
  if (!offsets.empty() &&
      !s.GetHandle().Write(reinterpret_cast<const char*>(offsets.data()), offsets.size() * 8)) {
    SB::Detail::ThrowStreamError("Write of index entries", __LINE__);
  }
  // The count written above promises `capacity` entries. A cache table has no offsets, so zeros
  // fill all of its slots.
  for (size_t i = offsets.size(); i < static_cast<size_t>(capacity); ++i) {
    Serialize(s, uint64_t{0});
  }
  Serialize(s, index.GetDataEnd());
  Serialize(s, Index::kTag);
}

void Serialize(SB::StreamReader& s, Index& index) {
  int32_t capacity = 0;
  int32_t nodesPerFrame = 0;
  int32_t count = 0;
  Serialize(s, capacity);
  Serialize(s, nodesPerFrame);
  Serialize(s, count);
  // A power of two shares no bit with its predecessor: 256 & 255 is 0, while 6 & 5 is 4. Zero
  // would pass that test, hence the separate lower bound.
  if (capacity < 1 || (capacity & (capacity - 1)) != 0) {
    ThrowTableError("capacity " + std::to_string(capacity) + " is not a power of two");
  }
  if (nodesPerFrame < 1 || nodesPerFrame > capacity) {
    ThrowTableError("nodes per frame " + std::to_string(nodesPerFrame) +
                    " do not fit the capacity " + std::to_string(capacity));
  }
  if (count != capacity) {
    ThrowTableError("count " + std::to_string(count) + " differs from the capacity " +
                    std::to_string(capacity));
  }
  // Entries, data end and tag must all be there before anything is allocated.
  const uint64_t needed = 8 * static_cast<uint64_t>(count) + 8 + 4;
  // 256 entries need 8 * 256 + 8 + 4 = 2060 bytes.
  if (s.BytesLeft() < needed) {
    ThrowTableError("the table claims " + std::to_string(count) + " entries but only " +
                    std::to_string(s.BytesLeft()) + " bytes are left");
  }
  std::vector<uint64_t> offsets(static_cast<size_t>(count));
  if (!s.GetHandle().Read(reinterpret_cast<char*>(offsets.data()), offsets.size() * 8)) {
    SB::Detail::ThrowStreamError("Read of index entries", __LINE__);
  }
  uint64_t dataEnd = 0;
  uint32_t tag = 0;
  Serialize(s, dataEnd);
  Serialize(s, tag);
  if (tag != Index::kTag) ThrowTableError("the table does not end in \"INDX\"");
  // The target is touched only here, after every read and check has passed.
  index.Assign(capacity, nodesPerFrame, std::move(offsets), dataEnd);
}

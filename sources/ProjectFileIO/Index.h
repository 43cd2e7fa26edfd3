#pragma once
// The block index table of the volume file (.vlg) and of the mask octree file
// (.vlk), and the per-slot state of the block caches.
//
// One slot per (frame, node): slot = frame * N + node, N the nodes per frame.
// The capacity C is the least power of two not below frames * N; frames added
// later grow it to the next power of two without moving any slot.
//
// Per slot a table holds:
// - an offset (stored tables): 0 no record; 1 no record, outdated; an even
//   value >= 2 the file offset of the node's record; an odd value >= 3 that
//   offset plus 1, outdated (bit 0 is the outdated bit, which only the mask
//   file uses);
// - a cache entry and a cached raster (cache tables): entry kAbsent, kPending,
//   or the load number of the raster held.
//
// Stored form (docs/formats/vlg.md): int32 C, int32 N, int32 count (= C),
// count uint64 offsets, uint64 data end (the table's own file offset), uint32
// "INDX". Reading checks every number against the bytes left before it
// allocates and throws the stream error on a short or inconsistent table.
//
// Threads: none of its own; the owner guards each table.

#include <cstdint>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "serialisation/SBSerialisation.h"

class Index {
 public:
  enum class Use {
    Stored,  // file offsets only
    Cache,   // cache entries and rasters only
  };

  static constexpr uint32_t kTag = 0x58444E49;  // "INDX"
  static constexpr int64_t kAbsent = INT64_MAX;
  static constexpr int64_t kPending = INT64_MAX - 1;
  // Capacities stay below this.
  static constexpr int64_t kCapacityLimit = int64_t{1} << 30;
  // Bytes of a stored table besides its entries: C, N, count, data end, tag.
  static constexpr uint64_t kFixedBytes = 4 + 4 + 4 + 8 + 4;

  explicit Index(Use use = Use::Stored) : m_use(use) {}

  // Sizes the table for frames * N(K, h) slots, every offset 0 and every
  // entry absent, and logs "Creating index table sized for %llu blocks.". A
  // capacity of 2^30 or more raises "Something went wrong, index is too big."
  // and leaves the table empty (false), as do a bad arity or height.
  bool CreateTable(int treeK, int frames, int height);
  // Room for `frames` frames: the capacity grows to the next power of two;
  // new slots are empty. False (table unchanged) when that reaches 2^30.
  bool Grow(int frames);

  // The slot of (frame, path); -1 after the assertion "Out of index." when it
  // is outside the table (a negative frame or path, a path >= N, or a slot
  // >= C).
  int64_t GetSlot(int frame, int path) const;
  // Null after the same assertion.
  int64_t* GetEntryPointer(int frame, int path);
  Raster* GetCachedRaster(int frame, int path);
  // The stored offset; logs (error) "Out of order block processing: tried
  // to get offset of block at path %d, but it was zero." when it is 0.
  uint64_t GetOffset(int frame, int path) const;

  int64_t GetCapacity() const { return m_capacity; }
  int GetNodesPerFrame() const { return m_nodesPerFrame; }
  // Frames the capacity has room for.
  int GetFrameCapacity() const;
  uint64_t GetDataEnd() const { return m_dataEnd; }
  void SetDataEnd(uint64_t dataEnd) { m_dataEnd = dataEnd; }
  uint32_t GetMagic() const { return m_magic; }
  Use GetUse() const { return m_use; }
  // Bytes of the stored form.
  uint64_t GetStoredSize() const { return kFixedBytes + 8 * static_cast<uint64_t>(m_capacity); }

  std::vector<uint64_t>& Offsets() { return m_offsets; }
  const std::vector<uint64_t>& Offsets() const { return m_offsets; }
  std::vector<int64_t>& Entries() { return m_entries; }
  const std::vector<int64_t>& Entries() const { return m_entries; }
  std::vector<Raster>& Rasters() { return m_rasters; }

  // Used by the stream reader: a table read from a file, offsets as stored.
  void Assign(int64_t capacity, int nodesPerFrame, std::vector<uint64_t> offsets, uint64_t dataEnd);

 private:
  void Resize(int64_t capacity);

  Use m_use;
  int64_t m_capacity = 0;
  int m_nodesPerFrame = 0;
  uint64_t m_dataEnd = 0;
  uint32_t m_magic = kTag;
  std::vector<uint64_t> m_offsets;  // Use::Stored
  std::vector<int64_t> m_entries;   // Use::Cache
  std::vector<Raster> m_rasters;    // Use::Cache
};

// The stored form (see above). The reader throws std::runtime_error (the
// stream error, or a text naming the inconsistency) and leaves the target
// unchanged when it throws after the header.
void Serialize(SB::StreamWriter& s, const Index& index);
void Serialize(SB::StreamReader& s, Index& index);

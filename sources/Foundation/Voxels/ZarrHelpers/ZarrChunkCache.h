#pragma once
// Decoded chunks shared by the reads that cross them. A read that takes only
// some planes of a chunk (a conversion reads whole z planes, so a chunk 64
// planes deep is crossed by 64 reads) finds the chunk here, decoded by the
// first read that needed it; reads of the same chunk at the same time wait for
// that one decode. Each read reports the planes it took whole (every voxel of
// the chunk's x and y in the array); a chunk whose planes have all been taken
// is dropped at once, as the reads have passed it. A blosc chunk whose blocks
// each serve one read is held as the blocks the later reads still need, as
// stored, each read decoding its own. The cache is bounded: past its limit
// the oldest decoded chunks go first, and a later read decodes such a chunk
// again.
//
// Failures are not kept: the reads waiting for a decode that failed get its
// outcome, and the next read tries the store again.
//
// Threads: any; the decode runs on the thread that asked first, never under
// the cache's locks. The chunks are spread over several parts, each with its
// own lock: a conversion's readers each take every chunk of a plane, twice,
// and on one lock they spent a third of their time waiting for one another.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace Zarr {

// Blocks of a blosc chunk kept as stored, each a blosc buffer of its own
// (BloscCodec::BlockSpan).
struct EncodedBlocks {
  SB::FileHandle bytes;
  uint64_t blockBytes = 0;    // decoded bytes of a block (the last may be fewer)
  uint64_t decodedBytes = 0;  // of the whole chunk
  // Per block: where its buffer starts in `bytes`, and its size (0: not kept).
  std::vector<std::pair<uint64_t, uint64_t>> at;
};

class ChunkCache {
 public:
  // One decoded chunk.
  struct Decoded {
    SB::FileHandle bytes;  // format 2: the chunk's bytes after every codec
    Raster raster;         // format 3: one channel and time point of the chunk
    bool absent = false;   // not in the store: the fill value
    std::string problem;   // lost: why (nothing else is set)
    // Format 2, when the read that decoded the chunk kept only the planes
    // the others still need: `bytes` holds z planes [heldFirst, heldEnd) of
    // the chunk. heldEnd 0: the whole chunk.
    int heldFirst = 0;
    int heldEnd = 0;
    // Format 2, blosc, when the read that fetched the chunk found its blocks
    // within the planes of single reads: the blocks the other reads still
    // need, each as a blosc buffer of its own, so each read decodes only the
    // blocks of its own planes.
    std::shared_ptr<const EncodedBlocks> blocks;
    uint64_t Size() const {
      return bytes.GetSize() + (raster.Valid() ? raster.GetDataSize() : 0) +
             (blocks ? blocks->bytes.GetSize() : 0);
    }
  };
  using DecodedPtr = std::shared_ptr<const Decoded>;

  // Which chunk: level, chunk key and (format 3) the channel and time point.
  struct Key {
    int level = 0;
    std::wstring chunk;
    int channel = 0;
    int frame = 0;
    bool operator<(const Key& other) const {
      if (level != other.level) return level < other.level;
      if (channel != other.channel) return channel < other.channel;
      if (frame != other.frame) return frame < other.frame;
      return chunk < other.chunk;
    }
    bool operator==(const Key& other) const {
      return level == other.level && channel == other.channel && frame == other.frame &&
             chunk == other.chunk;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  explicit ChunkCache(uint64_t limitBytes) : m_limit(limitBytes) {}
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  // The decoded chunk: from the cache, from the decode another read is
  // running, or from `decode` run here (`decodedHere` tells which). `planes`
  // is how many whole planes the chunk has for its readers to pass.
  // With `wait` false, a chunk another read is decoding is not waited for:
  // the answer is null, and the caller comes back for it later.
  DecodedPtr Get(const Key& key, int planes, const std::function<Decoded()>& decode,
                 bool& decodedHere, bool wait = true);

  // Planes [first, first + count) of the chunk have been taken whole.
  void Passed(const Key& key, int first, int count);

  // Decoded chunks held and their bytes, for tests.
  size_t Entries() const;
  uint64_t Bytes() const;

 private:
  struct Entry {
    std::shared_future<DecodedPtr> result;
    bool ready = false;
    uint64_t bytes = 0;
    uint64_t age = 0;  // order of insertion; the oldest goes first
    std::vector<bool> passed;
    int remaining = 0;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<Key, Entry, KeyHash> entries;  // guarded by mutex
  };
  static constexpr size_t kShards = 64;

  Shard& ShardOf(const Key& key);
  // Drops the oldest finished entries until the bytes held fit the limit.
  // Takes one part's lock at a time; call it with none held.
  void Trim();

  const uint64_t m_limit;
  std::array<Shard, kShards> m_shards;
  std::atomic<uint64_t> m_bytes{0};  // of the ready entries
  std::atomic<uint64_t> m_nextAge{0};
};

}  // namespace Zarr

#include "Foundation/Voxels/ZarrHelpers/ZarrChunkCache.h"

#include <algorithm>
#include <optional>

namespace Zarr {

size_t ChunkCache::KeyHash::operator()(const Key& key) const {
  size_t hash = std::hash<std::wstring>()(key.chunk);
  hash ^= static_cast<size_t>(key.level) * 0x9e3779b97f4a7c15ull;
  hash ^= static_cast<size_t>(key.channel) * 0xc2b2ae3d27d4eb4full;
  hash ^= static_cast<size_t>(key.frame) * 0x165667b19e3779f9ull;
  return hash ^ (hash >> 29);
}

ChunkCache::Shard& ChunkCache::ShardOf(const Key& key) {
  // The high bits pick the part, so that within a part the table's buckets
  // (chosen by the low bits) still spread.
  return m_shards[(KeyHash()(key) >> 40) % kShards];
}

ChunkCache::DecodedPtr ChunkCache::Get(const Key& key, int planes,
                                       const std::function<Decoded()>& decode, bool& decodedHere,
                                       bool wait) {
  decodedHere = false;
  Shard& shard = ShardOf(key);
  // Made only by the read that decodes: a shared state per lookup cost an
  // allocation for every plane of every chunk.
  std::optional<std::promise<DecodedPtr>> promise;
  {
    std::unique_lock<std::mutex> lock(shard.mutex);
    auto found = shard.entries.find(key);
    if (found != shard.entries.end()) {
      if (!wait && !found->second.ready) return nullptr;
      std::shared_future<DecodedPtr> result = found->second.result;
      // Waited for outside the lock: the decoding read needs it to finish.
      lock.unlock();
      return result.get();
    }
    Entry& entry = shard.entries[key];
    promise.emplace();
    entry.result = promise->get_future().share();
    entry.age = m_nextAge++;
    entry.passed.assign(static_cast<size_t>(std::max(planes, 1)), false);
    entry.remaining = static_cast<int>(entry.passed.size());
  }
  decodedHere = true;
  auto decoded = std::make_shared<Decoded>();
  try {
    *decoded = decode();
  } catch (const std::exception& e) {
    *decoded = Decoded();
    decoded->problem = e.what();
  } catch (...) {
    *decoded = Decoded();
    decoded->problem = "could not be decoded";
  }
  bool over = false;
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.entries.find(key);
    if (found != shard.entries.end()) {
      if (!decoded->problem.empty()) {
        shard.entries.erase(found);  // the next read tries the store again
      } else {
        found->second.ready = true;
        found->second.bytes = decoded->Size();
        over = (m_bytes += found->second.bytes) > m_limit;
      }
    }
  }
  if (over) Trim();
  promise->set_value(decoded);
  return decoded;
}

void ChunkCache::Passed(const Key& key, int first, int count) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.entries.find(key);
  if (found == shard.entries.end() || !found->second.ready) return;
  Entry& entry = found->second;
  const int planes = static_cast<int>(entry.passed.size());
  for (int p = std::max(first, 0); p < std::min(first + count, planes); ++p) {
    if (!entry.passed[static_cast<size_t>(p)]) {
      entry.passed[static_cast<size_t>(p)] = true;
      --entry.remaining;
    }
  }
  if (entry.remaining <= 0) {
    m_bytes -= entry.bytes;
    shard.entries.erase(found);
  }
}

void ChunkCache::Trim() {
  while (m_bytes > m_limit) {
    // The oldest finished entry of all parts, looked for one part at a time.
    const Shard* oldestShard = nullptr;
    Key oldestKey;
    uint64_t oldestAge = 0;
    for (const Shard& shard : m_shards) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      for (const auto& [key, entry] : shard.entries) {
        if (entry.ready && (!oldestShard || entry.age < oldestAge)) {
          oldestShard = &shard;
          oldestKey = key;
          oldestAge = entry.age;
        }
      }
    }
    if (!oldestShard) return;
    Shard& shard = m_shards[static_cast<size_t>(oldestShard - m_shards.data())];
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.entries.find(oldestKey);
    // Gone meanwhile (passed by its reads): the next round looks again.
    if (found != shard.entries.end() && found->second.ready && found->second.age == oldestAge) {
      m_bytes -= found->second.bytes;
      shard.entries.erase(found);
    }
  }
}

size_t ChunkCache::Entries() const {
  size_t entries = 0;
  for (const Shard& shard : m_shards) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    entries += shard.entries.size();
  }
  return entries;
}

uint64_t ChunkCache::Bytes() const { return m_bytes.load(); }

}  // namespace Zarr

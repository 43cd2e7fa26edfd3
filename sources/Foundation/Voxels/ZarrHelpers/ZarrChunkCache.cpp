#include "Foundation/Voxels/ZarrHelpers/ZarrChunkCache.h"

#include <algorithm>

namespace Zarr {

ChunkCache::DecodedPtr ChunkCache::Get(const Key& key, int planes,
                                       const std::function<Decoded()>& decode, bool& decodedHere,
                                       bool wait) {
  decodedHere = false;
  std::promise<DecodedPtr> promise;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
      if (!wait && !found->second.ready) return nullptr;
      std::shared_future<DecodedPtr> result = found->second.result;
      // Waited for outside the lock: the decoding read needs it to finish.
      lock.unlock();
      return result.get();
    }
    Entry& entry = m_entries[key];
    entry.result = promise.get_future().share();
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
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
      if (!decoded->problem.empty()) {
        m_entries.erase(found);  // the next read tries the store again
      } else {
        found->second.ready = true;
        found->second.bytes = decoded->Size();
        m_bytes += found->second.bytes;
        Trim();
      }
    }
  }
  promise.set_value(decoded);
  return decoded;
}

void ChunkCache::Passed(const Key& key, int first, int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_entries.find(key);
  if (found == m_entries.end() || !found->second.ready) return;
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
    m_entries.erase(found);
  }
}

void ChunkCache::Trim() {
  while (m_bytes > m_limit) {
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.ready && (oldest == m_entries.end() || it->second.age < oldest->second.age)) {
        oldest = it;
      }
    }
    if (oldest == m_entries.end()) return;
    m_bytes -= oldest->second.bytes;
    m_entries.erase(oldest);
  }
}

size_t ChunkCache::Entries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

uint64_t ChunkCache::Bytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

}  // namespace Zarr

#pragma once
// Zarr::CacheStore: the local folder in which a remote store keeps every
// object it fetched, seen as a store. Objects are written off the reading
// thread, counted against a byte limit, ordered by last use and evicted
// oldest first when the store is destroyed (or when a write finds the disk
// short of space). The bookkeeping lives in ".Velmora/cacheInfo.json" inside
// the folder (format: docs/formats/zarr-cache-info.md).
//
// The cache counts, evicts and clears only what is its own: the objects it
// wrote and the ones its bookkeeping lists, and, when the bookkeeping is lost,
// files shaped like the chunk keys of an array it holds metadata for. Other
// files in or beside its folder (a project's meshes, notes) are never touched.
//
// Threads: reads, the pending set and Put from any thread; Open,
// ClearLocalCache and destruction from the owner's thread. The bookkeeping
// mutex and the pending-set mutex are never held together.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Foundation/Voxels/ZarrHelpers/ZarrStore.h"

namespace Zarr {

class CacheStore : public Store {
 public:
  CacheStore();
  // Waits for queued writes; then a temporary cache deletes its folder and a
  // persistent one trims itself to its limit and saves its bookkeeping.
  ~CacheStore() override;
  CacheStore(const CacheStore&) = delete;
  CacheStore& operator=(const CacheStore&) = delete;

  // An empty cache folder makes a new, unique folder in the temporary area.
  // Always true once a folder is in place; a damaged bookkeeping file is
  // rebuilt from the folder with a warning.
  bool Open(const std::wstring& location, const std::wstring& cacheFolder) override;
  bool Exists(const std::wstring& key) override;
  SB::FileHandle Read(const std::wstring& key, bool refresh) override;
  using Store::Read;
  // Deletes the cached objects below each relative folder.
  void ClearLocalCache(const std::vector<std::wstring>& folders) override;
  uint64_t GetLocalCacheSize() override;
  void SetLocalCacheLimit(uint64_t limit) override;
  uint64_t GetLocalCacheLimit() override;
  StoreType GetStoreType() override { return CACHE; }
  std::wstring GetLocalPath() override;
  int GetReadAttempts() override { return 1; }

  // Keys (generic, narrow) that some thread is fetching now.
  bool IsPending(const std::string& key);
  void AddPending(const std::string& key);
  void RemovePending(const std::string& key);
  // Blocks (without any store lock) until the key is no longer pending or the
  // time is up; true when it is no longer pending.
  bool WaitWhilePending(const std::string& key, std::chrono::milliseconds limit);
  // Queues the write of a fetched object on the process-wide worker pool; the
  // key leaves the pending set once it is on disk (or the write is dropped).
  void Put(const std::string& key, SB::FileHandle data);

  // Evicts least recently used objects until the size is within the limit.
  void Trim();
  // Writes the bookkeeping; false when ".Velmora" is missing or the write failed.
  bool SaveCacheInfo();
  // Blocks until every queued write has ended.
  void WaitForWrites();
  // Last-use stamps by key, in key order.
  std::map<std::string, uint64_t> GetChunkTimestamps();

  // Reads the bookkeeping file's text: the stamps and, when present, the
  // limit. False (with `why`) for text that is not the bookkeeping format.
  static bool ParseCacheInfo(const std::string& text, std::map<std::string, uint64_t>& stamps,
                             bool& hasLimit, uint64_t& limit, std::string& why);

  struct Core;

 private:
  std::shared_ptr<Core> m_core;
};

// True for a file name the cache never counts or evicts (metadata, project
// side files), by the rules of a folder scan.
bool IsUncountedCacheName(const std::string& name);

}  // namespace Zarr

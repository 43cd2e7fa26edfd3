#pragma once
// Zarr stores: keys (paths relative to the root of a Zarr hierarchy, such as
// ".zattrs", "zarr.json" or a chunk key) mapped to byte streams.
//
// Keys come from metadata, which is outside data: a store refuses a key that
// is absolute or climbs out of the store with a ".." component, answering as
// for a missing key. Every operation may be called from several threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace Zarr {

enum StoreType : int {
  FILE = 0,
  S3 = 1,
  HTTP = 2,
  CACHE = 3,
};

// How one read of a key went. An absent chunk legitimately reads as the fill
// value; a chunk whose read failed holds data nobody has seen, so the two
// must never be confused.
struct ReadOutcome {
  enum Status : int {
    FOUND = 0,   // the handle holds the key's bytes
    ABSENT = 1,  // the store holds no such key (a 404, no file)
    FAILED = 2,  // the key may exist but could not be read
  };
  Status status = ABSENT;
  // For FAILED: what went wrong ("HTTP status 500", "the transfer failed").
  std::string error;
};

// Bytes of one key read into memory the caller keeps from read to read: a
// conversion reads thousands of chunk files of about one size, and a fresh
// buffer for each cost its page faults.
class KeyBytes {
 public:
  // Room for `size` bytes, whose old contents are left as they were; null
  // when it cannot be had. Size() is then `size`.
  char* Resize(size_t size);
  const char* Data() const { return m_data.get(); }
  size_t Size() const { return m_size; }
  size_t Capacity() const { return m_capacity; }

 private:
  std::unique_ptr<char[]> m_data;
  size_t m_capacity = 0;
  size_t m_size = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Binds the store to the location; true when it holds Zarr metadata at its
  // root.
  virtual bool Open(const std::wstring& location, const std::wstring& cacheFolder) = 0;
  virtual bool Exists(const std::wstring& key) = 0;
  // The key's bytes; an empty or invalid handle when the key cannot be read.
  // `refresh` makes a remote store skip its cache.
  virtual SB::FileHandle Read(const std::wstring& key, bool refresh) = 0;
  virtual SB::FileHandle Read(const std::wstring& key) { return Read(key, false); }
  // The same read, telling an absent key from one that could not be read.
  // By default a key that cannot be read but Exists counts as FAILED.
  virtual SB::FileHandle Read(const std::wstring& key, bool refresh, ReadOutcome& outcome);
  // The same read, accepting at most `maxBytes` (0: any). A remote store
  // refuses a longer answer before holding it (FAILED); a local file is
  // opened as it is, its size checked by the caller.
  virtual SB::FileHandle Read(const std::wstring& key, bool refresh, ReadOutcome& outcome,
                              [[maybe_unused]] uint64_t maxBytes) {
    return Read(key, refresh, outcome);
  }
  // The same read with the key's bytes copied into `bytes`; true when they
  // all are (`outcome` FOUND). By default through Read, so a store that
  // wraps another sees the read.
  virtual bool ReadInto(const std::wstring& key, bool refresh, ReadOutcome& outcome,
                        uint64_t maxBytes, KeyBytes& bytes);
  virtual void ClearLocalCache(const std::vector<std::wstring>& folders) = 0;
  virtual uint64_t GetLocalCacheSize() = 0;
  virtual void SetLocalCacheLimit(uint64_t limit) = 0;
  virtual uint64_t GetLocalCacheLimit() = 0;
  virtual StoreType GetStoreType() = 0;
  virtual std::wstring GetLocalPath() = 0;
  virtual int GetReadAttempts() = 0;
};

// A store folder on a local disk. Symbolic links inside it are followed only
// when they resolve inside the folder; a key that leads outside is refused
// (FAILED, never absent), for metadata and chunks alike.
class FileStore : public Store {
 public:
  bool Open(const std::wstring& location, const std::wstring& cacheFolder) override;
  bool Exists(const std::wstring& key) override;
  SB::FileHandle Read(const std::wstring& key, bool refresh) override;
  // A file that exists but does not open is FAILED.
  SB::FileHandle Read(const std::wstring& key, bool refresh, ReadOutcome& outcome) override;
  using Store::Read;
  // The file read with one positioned read, without a file handle between.
  bool ReadInto(const std::wstring& key, bool refresh, ReadOutcome& outcome, uint64_t maxBytes,
                KeyBytes& bytes) override;
  void ClearLocalCache(const std::vector<std::wstring>& folders) override {}
  uint64_t GetLocalCacheSize() override { return 0; }
  void SetLocalCacheLimit(uint64_t limit) override {}
  uint64_t GetLocalCacheLimit() override { return 0xFFFFFFFFFFFFFFFFull; }
  StoreType GetStoreType() override { return FILE; }
  std::wstring GetLocalPath() override { return m_root.wstring(); }
  int GetReadAttempts() override { return 1; }

 private:
  enum Containment { INSIDE, MISSING, OUTSIDE };
  // Where a key's path leads once every symbolic link is resolved: INSIDE
  // with `resolved` set, MISSING when nothing is there, or OUTSIDE (logged,
  // `why` names the link) when it leaves the store's folder.
  Containment Resolve(const boost::filesystem::path& full, boost::filesystem::path& resolved,
                      std::string& why) const;
  // The outcome of a key whose file did not open: FAILED when something is
  // there that could not be opened or looked at, else ABSENT.
  static ReadOutcome NotOpened(const boost::filesystem::path& full);

  boost::filesystem::path m_root;
  boost::filesystem::path m_canonicalRoot;
};

// True for a key that is relative and, once normalised, has no ".."
// component: the only keys a store joins to its root.
bool IsSafeRelativeKey(const boost::filesystem::path& key);

// Picks the store for a location: an existing folder gives a FileStore,
// "s3://..." an S3Store and "http..." (also "https") an HttpStore; anything
// else answers false with `store` unchanged. Otherwise `store` is replaced
// and the new store's Open answers. `cacheFolder` is where a remote store
// keeps its copies (empty: a new temporary folder, deleted with the store).
bool OpenStore(const std::wstring& location, std::shared_ptr<Store>& store,
               const std::wstring& cacheFolder);

}  // namespace Zarr

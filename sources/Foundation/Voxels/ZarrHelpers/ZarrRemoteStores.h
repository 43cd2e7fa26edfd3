#pragma once
// Zarr stores on remote servers: a plain HTTP(S) server, reached through the
// HTTP request layer, and an S3 bucket, reached through the engine's S3
// client. Both keep every fetched object in an embedded CacheStore and fetch
// each key once however many threads ask for it at the same time.
//
// A failed read (an answer of 400 or more, a transfer error) gives an empty
// handle: an error body is never parsed as data and never cached. Only a 404
// means the key is absent; any other failure is reported as FAILED, since
// the key may well hold data that could not be had.
//
// A failure that asking again would only repeat at the same cost (a time
// limit passed, a redirect loop, a body larger than the caller accepts) is
// remembered for a while: reads of that key in that time, retries and the
// readers that waited for the failed fetch alike, get the same FAILED answer
// at once instead of each waiting out the same limits.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Voxels/ZarrHelpers/ZarrCacheStore.h"

namespace WebUtils {
class Service;
}
namespace S3 {
class Client;
}

namespace Zarr {

// What the remote stores share: the cache lookup, the merging of concurrent
// fetches, and the hand-over of fetched objects to the cache.
class RemoteStore : public Store {
 public:
  SB::FileHandle Read(const std::wstring& key, bool refresh) override;
  SB::FileHandle Read(const std::wstring& key, bool refresh, ReadOutcome& outcome) override;
  SB::FileHandle Read(const std::wstring& key, bool refresh, ReadOutcome& outcome,
                      uint64_t maxBytes) override;
  using Store::Read;
  void ClearLocalCache(const std::vector<std::wstring>& folders) override { m_cache.ClearLocalCache(folders); }
  uint64_t GetLocalCacheSize() override { return m_cache.GetLocalCacheSize(); }
  void SetLocalCacheLimit(uint64_t limit) override { m_cache.SetLocalCacheLimit(limit); }
  uint64_t GetLocalCacheLimit() override { return m_cache.GetLocalCacheLimit(); }
  std::wstring GetLocalPath() override { return m_cache.GetLocalPath(); }
  int GetReadAttempts() override { return 2; }

  CacheStore& GetCache() { return m_cache; }

 protected:
  // The object's bytes (at most `maxBytes`, 0: any), or an empty handle when
  // it could not be fetched; `outcome` tells an absent object from a failed
  // fetch, and `lasting` marks a failure that asking again would repeat.
  virtual SB::FileHandle Fetch(const std::string& key, uint64_t maxBytes, ReadOutcome& outcome,
                               bool& lasting) = 0;
  // Opens the cache and checks for metadata at the root.
  bool OpenCacheAndCheck(const std::wstring& location, const std::wstring& cacheFolder);

  std::mutex m_mutex;  // the cache lookup, the pending-set entry and m_lasting only
  CacheStore m_cache;
  // How long a lasting failure is remembered.
  std::chrono::seconds m_lastingPeriod{60};

 private:
  struct LastingFailure {
    ReadOutcome outcome;
    std::chrono::steady_clock::time_point until;
  };
  // True, with `outcome` set, when the key failed lastingly a short while ago.
  bool RecentlyFailed(const std::string& key, ReadOutcome& outcome);  // m_mutex held
  std::map<std::string, LastingFailure> m_lasting;
};

class HttpStore : public RemoteStore {
 public:
  HttpStore();
  // The private service goes first: no callback runs into a destroyed cache.
  ~HttpStore() override;

  bool Open(const std::wstring& location, const std::wstring& cacheFolder) override;
  bool Exists(const std::wstring& key) override;
  StoreType GetStoreType() override { return HTTP; }
  const std::string& GetBaseUrl() const { return m_baseUrl; }

 protected:
  SB::FileHandle Fetch(const std::string& key, uint64_t maxBytes, ReadOutcome& outcome,
                       bool& lasting) override;

 private:
  struct Answer {
    int status = 0;  // of a complete answer (400 and above included); 0 when none came in full
    std::string url;
    std::string failure;  // why none came, in words
    bool lasting = false;
  };
  // Sends one request on the store's service (the process-wide one before
  // Open succeeds) and waits for its end.
  Answer Send(const std::string& key, int method, SB::FileHandle* body, uint64_t maxBytes);

  std::string m_baseUrl;
  std::unique_ptr<WebUtils::Service> m_service;
};

class S3Store : public RemoteStore {
 public:
  S3Store();
  ~S3Store() override;

  // "s3://bucket/prefix": the bucket's region is looked up first; without a
  // region (or with a bucket name S3 does not allow) the store does not open.
  bool Open(const std::wstring& location, const std::wstring& cacheFolder) override;
  bool Exists(const std::wstring& key) override;
  StoreType GetStoreType() override { return S3; }
  const std::string& GetBucket() const { return m_bucket; }
  const std::string& GetPrefix() const { return m_prefix; }

 protected:
  SB::FileHandle Fetch(const std::string& key, uint64_t maxBytes, ReadOutcome& outcome,
                       bool& lasting) override;

 private:
  std::string ObjectKey(const std::string& key) const;

  std::string m_bucket;
  std::string m_prefix;  // generic, without leading or trailing "/"
  std::shared_ptr<::S3::Client> m_client;
};

// The generic narrow form of a key ("\" as "/").
std::string GenericKey(const std::wstring& key);

}  // namespace Zarr

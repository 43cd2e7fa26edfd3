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
  using Store::Read;
  void ClearLocalCache(const std::vector<std::wstring>& folders) override { m_cache.ClearLocalCache(folders); }
  uint64_t GetLocalCacheSize() override { return m_cache.GetLocalCacheSize(); }
  void SetLocalCacheLimit(uint64_t limit) override { m_cache.SetLocalCacheLimit(limit); }
  uint64_t GetLocalCacheLimit() override { return m_cache.GetLocalCacheLimit(); }
  std::wstring GetLocalPath() override { return m_cache.GetLocalPath(); }
  int GetReadAttempts() override { return 2; }

  CacheStore& GetCache() { return m_cache; }

 protected:
  // The object's bytes, or an empty handle when it could not be fetched;
  // `outcome` tells an absent object from a failed fetch.
  virtual SB::FileHandle Fetch(const std::string& key, ReadOutcome& outcome) = 0;
  // Opens the cache and checks for metadata at the root.
  bool OpenCacheAndCheck(const std::wstring& location, const std::wstring& cacheFolder);

  std::mutex m_mutex;  // the cache lookup and the pending-set entry only
  CacheStore m_cache;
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
  SB::FileHandle Fetch(const std::string& key, ReadOutcome& outcome) override;

 private:
  // Sends one request on the store's service (the process-wide one before
  // Open succeeds) and waits for its end: the status of a complete answer
  // (400 and above included), 0 when none came in full.
  int Send(const std::string& key, int method, SB::FileHandle* body);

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
  SB::FileHandle Fetch(const std::string& key, ReadOutcome& outcome) override;

 private:
  std::string ObjectKey(const std::string& key) const;

  std::string m_bucket;
  std::string m_prefix;  // generic, without leading or trailing "/"
  std::shared_ptr<::S3::Client> m_client;
};

// The generic narrow form of a key ("\" as "/").
std::string GenericKey(const std::wstring& key);

}  // namespace Zarr

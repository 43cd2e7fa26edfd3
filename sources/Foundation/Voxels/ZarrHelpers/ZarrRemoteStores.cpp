/*
 * Reads the keys of a Zarr store over HTTP or from S3 through a local cache. RemoteStore::Read
 * holds the shared logic: it checks the key, looks for a recent failure, tries the cache, and
 * otherwise calls the Fetch of the concrete store and caches the result. Threads that want the
 * same key are coordinated through the cache's pending set, so that normally one fetches while the
 * others wait. Each Open sets up its connection first and then probes for a root metadata
 * document, which already needs that connection.
 */
#include "Foundation/Voxels/ZarrHelpers/ZarrRemoteStores.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "platform/S3/S3Client.h"
#include "SBFramework/SBUsableCores.h"

namespace Zarr {
namespace {

// How long a reader waits for another thread's fetch of the same key before
// fetching it itself.
constexpr std::chrono::seconds kPendingWait{60};

std::string NarrowText(const std::wstring& text) { return boost::filesystem::path(text).string(); }

// Each "/"-separated segment percent-encoded, so that a name holding a space,
// "?" or "#" cannot change the request.
std::string EncodeSegments(const std::string& path) {
  // The loop runs once more when the path ends in "/", which keeps the trailing slash; "a b/c"
  // gives "a%20b/c". Without a further slash, std::min turns npos into the end of the text and the
  // loop stops after that segment.
  std::string encoded;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    std::string segment;
    WebUtils::UrlEncode(path.substr(start, slash - start), segment);
    // The test on `start` keeps a leading slash, where the first segment is empty and `encoded`
    // still is too.
    if (!encoded.empty() || start > 0) encoded += '/';
    encoded += segment;
    start = slash + 1;
  }
  return encoded;
}

bool KeyIsUsable(const std::string& key) {
  // A NUL is looked for first because C string functions would cut the key there. An empty key is
  // unusable as well.
  if (key.find('\0') != std::string::npos || !IsSafeRelativeKey(boost::filesystem::path(key))) {
    Print(LOG_WARNING, "Zarr store: the key \"%s\" leads outside the store; it is not read", key.c_str());
    return false;
  }
  return !key.empty();
}

// Settings of 0 or less count as unset. With none set, the limits are 5 to connect, 20 of
// inactivity and a deadline of 80; a deadline of 10 with a timeout of 20 is raised to 20.
WebUtils::ConnectionSettings StoreConnectionSettings() {
  const int timeout = ConfigManager::GetIntVariable("zarrHttpTimeout");
  const int connectTimeout = ConfigManager::GetIntVariable("zarrHttpConnectTimeout");
  const int deadline = ConfigManager::GetIntVariable("zarrHttpDeadline");
  WebUtils::ConnectionSettings settings(connectTimeout > 0 ? static_cast<uint32_t>(connectTimeout) : 5,
                                        timeout > 0 ? static_cast<uint32_t>(timeout) : 20);
  settings.m_verbose = false;
  settings.m_dumpRequest = false;
  // Never shorter than the inactivity limit; unset, four times it.
  settings.m_deadline = deadline > 0 ? std::max(static_cast<uint32_t>(deadline), settings.m_timeout)
                                     : 4 * settings.m_timeout;
  return settings;
}

}  // namespace

// Both separators lead to the same text, so the pending set, the failure table and the request
// agree on one name per key.
std::string GenericKey(const std::wstring& key) {
  std::wstring generic = key;
  std::replace(generic.begin(), generic.end(), L'\\', L'/');
  return NarrowText(generic);
}

// ---- RemoteStore ----

bool RemoteStore::OpenCacheAndCheck(const std::wstring& location, const std::wstring& cacheFolder) {
  // The cached copies are asked first, so a store seen before can open without a request. Either
  // metadata document is enough.
  if (!m_cache.Open(location, cacheFolder)) return false;
  return m_cache.Exists(L".zattrs") || m_cache.Exists(L"zarr.json") || Exists(L".zattrs") || Exists(L"zarr.json");
}

// Drops the outcome, so the caller cannot tell an absent key from a failed read.
SB::FileHandle RemoteStore::Read(const std::wstring& key, bool refresh) {
  ReadOutcome outcome;
  return Read(key, refresh, outcome);
}

SB::FileHandle RemoteStore::Read(const std::wstring& key, bool refresh, ReadOutcome& outcome) {
  return Read(key, refresh, outcome, 0);
}

// The caller must hold m_mutex. Expired entries are removed only when their key is asked for
// again.
bool RemoteStore::RecentlyFailed(const std::string& key, ReadOutcome& outcome) {
  const auto found = m_lasting.find(key);
  if (found == m_lasting.end()) return false;
  if (std::chrono::steady_clock::now() >= found->second.until) {
    m_lasting.erase(found);
    return false;
  }
  outcome = found->second.outcome;
  return true;
}

SB::FileHandle RemoteStore::Read(const std::wstring& key, bool refresh, ReadOutcome& outcome,
                                 uint64_t maxBytes) {
  // An unusable key returns with this value, so it reads as absent and not as failed.
  outcome = {ReadOutcome::ABSENT, {}};
  const std::string generic = GenericKey(key);
  if (!KeyIsUsable(generic)) return {};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Applies to a refresh too: a lasting failure is not tried again before its period ends.
    if (RecentlyFailed(generic, outcome)) return {};
  }
  bool marked = false;  // this thread put the key in the pending set
  if (!refresh) {
    // One time limit for all rounds of the loop, so repeated wake-ups cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + kPendingWait;
    bool cacheFailed = false;  // a cached copy that would not open is fetched again
    while (true) {
      bool cached = false;
      {
        // Only the lookup and the pending entry under the store lock; the
        // cache's own bookkeeping lock is never taken inside it.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The fetch this thread waited for failed in a way a second one would repeat.
        if (RecentlyFailed(generic, outcome)) return {};
        if (!m_cache.IsPending(generic)) {
          if (!cacheFailed && m_cache.Exists(key)) {
            cached = true;
          } else {
            // Marked under the same lock as the lookup, so two threads cannot both find the key
            // free and both claim it. Whoever sets the mark must clear it below, through Put or
            // RemovePending.
            m_cache.AddPending(generic);
            marked = true;
          }
        }
      }
      if (marked) break;
      if (cached) {
        SB::FileHandle copy = m_cache.Read(key);
        if (copy.Valid()) {
          outcome.status = ReadOutcome::FOUND;
          return copy;
        }
        // The next round skips the cache for this key and either claims the fetch or waits for a
        // thread that has.
        cacheFailed = true;
        continue;
      }
      // Another thread is fetching it: wait for its copy without the store lock.
      const auto now = std::chrono::steady_clock::now();
      // The mark belongs to the other thread, so this one neither clears it nor stores what it
      // fetches.
      if (now >= until) break;  // fetch it here after all, without the mark
      m_cache.WaitWhilePending(generic, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    }
  }
  bool lasting = false;
  // Runs without m_mutex, so a slow transfer does not hold up readers of other keys.
  SB::FileHandle fetched = Fetch(generic, maxBytes, outcome, lasting);
  // A store may report success yet hand back no valid body; the caller must not see FOUND with
  // nothing to read.
  if (!fetched.Valid() && outcome.status == ReadOutcome::FOUND) {
    outcome = {ReadOutcome::FAILED, "no body arrived"};
  }
  // Other failures are not recorded, so the next read of the key tries again.
  if (lasting && outcome.status == ReadOutcome::FAILED) {
    // Recorded before the pending mark goes, so that the readers waiting for
    // this fetch find it when they wake.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lasting[generic] = {outcome, std::chrono::steady_clock::now() + m_lastingPeriod};
  }
  // An empty body is returned but not cached. A refresh stores its result without having set a
  // mark.
  if (fetched.Valid() && fetched.GetSize() > 0 && (marked || refresh)) {
    m_cache.Put(generic, fetched);  // leaves the pending set once on disk
  } else if (marked) {
    // Without this, waiting readers would sit until their time limit although no copy is coming.
    m_cache.RemovePending(generic);
  }
  return fetched;
}

// ---- HttpStore ----

HttpStore::HttpStore() = default;

// Ends the service while the other members, the cache among them, still exist.
HttpStore::~HttpStore() { m_service.reset(); }

bool HttpStore::Open(const std::wstring& location, const std::wstring& cacheFolder) {
  std::string text = NarrowText(location);
  std::replace(text.begin(), text.end(), '\\', '/');
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return false;
  const size_t pathStart = text.find('/', schemeEnd + 3);
  std::string head = text.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? std::string() : text.substr(pathStart + 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Components of the location are names: encoded, so "a b" arrives as "a%20b".
  m_baseUrl = path.empty() ? head : head + "/" + EncodeSegments(path);

  m_service = std::make_unique<WebUtils::Service>();
  const unsigned threads = std::max(1u, SB::UsableCores());
  const WebUtils::ConnectionSettings settings = StoreConnectionSettings();
  // A lasting failure is remembered for as long as one request may take at most.
  m_lastingPeriod = std::chrono::seconds(settings.m_deadline);
  m_service->Init(static_cast<int>(4 * threads), settings);
  // The probe sends HEAD requests, so the base URL and the service must be ready by now.
  if (!OpenCacheAndCheck(location, cacheFolder)) {
    m_service.reset();
    return false;
  }
  return true;
}

// Gives either an HTTP status or a failure text with its lasting flag. `body` is assigned only
// when the request finished and may be null for a HEAD.
HttpStore::Answer HttpStore::Send(const std::string& key, int method, SB::FileHandle* body,
                                  uint64_t maxBytes) {
  Answer answer;
  answer.url = m_baseUrl + "/" + EncodeSegments(key);
  WebUtils::UrlRequest request;
  request.SetUrl(answer.url);
  request.SetMethod(method);
  request.SetMaxBodySize(maxBytes);
  // Without a service of its own, as after a failed Open, the store uses the shared instance.
  WebUtils::Service& service = m_service ? *m_service : WebUtils::Service::GetInstance();
  const WebUtils::UrlResponsePtr response = service.SendAndWait(request);
  // A reply cut short ends in ERROR even with a 2xx status: not data. A
  // complete answer of 400 or more also ends in ERROR, with its status kept.
  const int status = response->GetStatusCode();
  if (response->GetState() != WebUtils::RequestStatus::FINISHED) {
    // A complete error reply keeps its status, which lets Fetch tell a 404 from a broken transfer.
    if (status >= 400 && response->GetFailure() == WebUtils::UrlResponse::Failure::NONE) {
      answer.status = status;
      return answer;
    }
    answer.failure = response->GetFailureText();
    answer.lasting = response->IsLastingFailure();
    return answer;
  }
  if (body) *body = response->GetSink();
  answer.status = status;
  return answer;
}

// Only a 200 counts as existing; a failed request gives the same false as a missing key.
bool HttpStore::Exists(const std::wstring& key) {
  if (m_cache.Exists(key)) return true;
  const std::string generic = GenericKey(key);
  return KeyIsUsable(generic) &&
         Send(generic, WebUtils::UrlRequest::HEAD, nullptr, 0).status == 200;
}

SB::FileHandle HttpStore::Fetch(const std::string& key, uint64_t maxBytes, ReadOutcome& outcome,
                                bool& lasting) {
  SB::FileHandle body;
  const Answer answer = Send(key, WebUtils::UrlRequest::GET, &body, maxBytes);
  lasting = answer.lasting;
  // Only 404 means the key is absent. A 403 or 503 becomes FAILED below, so a caller does not take
  // unreachable data for missing data.
  if (answer.status == 404) {
    outcome = {ReadOutcome::ABSENT, {}};
    return {};
  }
  if (answer.status < 200 || answer.status > 299) {
    if (answer.status != 0) {
      outcome = {ReadOutcome::FAILED, "HTTP status " + std::to_string(answer.status)};
    } else if (!answer.failure.empty()) {
      // Which request, and why: the one line a user has to go on.
      outcome = {ReadOutcome::FAILED, WebUtils::UrlForLog(answer.url) + ": " + answer.failure};
    } else {
      outcome = {ReadOutcome::FAILED, "the transfer failed or timed out"};
    }
    return {};
  }
  outcome = {ReadOutcome::FOUND, {}};
  // Rewound so that the reader starts at the first byte.
  body.Seek(0);
  return body;
}

// ---- S3Store ----

S3Store::S3Store() = default;
S3Store::~S3Store() = default;

bool S3Store::Open(const std::wstring& location, const std::wstring& cacheFolder) {
  std::string text = NarrowText(location);
  if (text.rfind("s3://", 0) != 0) return false;
  text = text.substr(5);
  std::replace(text.begin(), text.end(), '\\', '/');
  const size_t slash = text.find('/');
  m_bucket = text.substr(0, slash);
  m_prefix = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  while (!m_prefix.empty() && m_prefix.back() == '/') m_prefix.pop_back();
  while (!m_prefix.empty() && m_prefix.front() == '/') m_prefix.erase(0, 1);
  if (!::S3::IsValidBucketName(m_bucket)) {
    Print(LOG_WARNING, "Zarr store: \"%s\" is not a valid S3 bucket name", m_bucket.c_str());
    return false;
  }
  // KeyIsUsable sees only the key, so the prefix put in front of it needs its own check here.
  if (!m_prefix.empty() && !IsSafeRelativeKey(boost::filesystem::path(m_prefix))) {
    Print(LOG_WARNING, "Zarr store: the S3 prefix \"%s\" is not usable", m_prefix.c_str());
    return false;
  }
  std::string region;
  std::string error;
  // The client is configured for one region, so the region must be known before the client is
  // made.
  if (!::S3::LookupBucketRegion(m_bucket, region, error)) {
    Print(LOG_WARNING, "Zarr store: the region of bucket %s is unknown: %s", m_bucket.c_str(), error.c_str());
    return false;
  }
  ::S3::ClientConfiguration configuration = ::S3::ConfigurationFromSettings(region);
  const int timeout = ConfigManager::GetIntVariable("zarrHttpTimeout");
  const int connectTimeout = ConfigManager::GetIntVariable("zarrHttpConnectTimeout");
  const int deadline = ConfigManager::GetIntVariable("zarrHttpDeadline");
  // Unset values leave what the configuration already holds. The deadline is then derived from the
  // resulting timeout: 30 seconds gives 120 when no deadline is set, and a deadline of 10 is
  // raised to 30.
  if (timeout > 0) configuration.timeoutSeconds = timeout;
  if (connectTimeout > 0) configuration.connectTimeoutSeconds = connectTimeout;
  configuration.deadlineSeconds = deadline > 0
                                      ? std::max<long>(deadline, configuration.timeoutSeconds)
                                      : 4 * configuration.timeoutSeconds;
  m_lastingPeriod = std::chrono::seconds(configuration.deadlineSeconds);
  m_client = std::make_shared<::S3::Client>(::S3::DefaultCredentials(), configuration);
  // Comes last because the probe goes through Exists, which answers false for uncached keys while
  // there is no client.
  return OpenCacheAndCheck(location, cacheFolder);
}

// The prefix "a/b" and the key ".zattrs" give "a/b/.zattrs"; an empty prefix must not add a
// leading slash, which would name a different object.
std::string S3Store::ObjectKey(const std::string& key) const {
  return m_prefix.empty() ? key : m_prefix + "/" + key;
}

// A HEAD that fails for whatever reason reads as not existing.
bool S3Store::Exists(const std::wstring& key) {
  if (m_cache.Exists(key)) return true;
  const std::string generic = GenericKey(key);
  return m_client && KeyIsUsable(generic) && m_client->HeadObject(m_bucket, ObjectKey(generic)).success;
}

SB::FileHandle S3Store::Fetch(const std::string& key, uint64_t maxBytes, ReadOutcome& result,
                              bool& lasting) {
  lasting = false;
  if (!m_client) {
    result = {ReadOutcome::FAILED, "the store is not open"};
    return {};
  }
  ::S3::Outcome outcome = m_client->GetObject(m_bucket, ObjectKey(key), maxBytes);
  // Taken over before the success test, because Read uses it for failed requests.
  lasting = outcome.lasting;
  if (!outcome.success) {
    // Only "no such key" is absence; a refusal (403) or a failure hides data.
    if (outcome.statusCode == 404) {
      result = {ReadOutcome::ABSENT, {}};
    } else {
      result = {ReadOutcome::FAILED, outcome.error.empty() ? "the request failed" : outcome.error};
    }
    return {};
  }
  result = {ReadOutcome::FOUND, {}};
  // The body is copied into a memory file, which the returned handle takes over; the rewind is
  // needed because writing leaves the position at the end.
  auto* file = new SB::MemoryFileAppenable();
  file->Write(outcome.body.data(), outcome.body.size());
  file->Seek(0);
  return SB::FileHandle(file, {});
}

}  // namespace Zarr

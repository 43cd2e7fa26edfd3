/*
 * Keeps a folder of fetched objects on disk and bounds its size by evicting the least recently
 * used ones. Put queues a write on the task pool; WriteEntry stores the object and stamps its key,
 * Read renews the stamp, and Trim removes files from the lowest stamp up until the size is within
 * the limit. The state lives in a Core shared with the queued jobs, so a job that runs late still
 * finds it alive. Open must come first: it picks the folder and, for a lasting cache, restores the
 * stamps that SaveCacheInfo wrote and compares them with the files.
 */
#include "Foundation/Voxels/ZarrHelpers/ZarrCacheStore.h"

#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"

namespace Zarr {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kNoLimit = 0xFFFFFFFFFFFFFFFFull;
constexpr const char* kInfoFolder = ".Velmora";
constexpr const char* kInfoFile = "cacheInfo.json";
// How long the owner waits at destruction for queued writes.
constexpr std::chrono::seconds kWriteDrainLimit{120};

bool IsMetadataName(const std::string& name) {
  return name == "zarr.json" || name == ".zattrs" || name == ".zarray";
}

// Both key spellings, with backslashes or with slashes, must end up as one string, because the
// stamp maps compare keys as text.
std::string NarrowKey(const std::wstring& key) {
  std::wstring generic = key;
  std::replace(generic.begin(), generic.end(), L'\\', L'/');
  return boost::filesystem::path(generic).generic_string();
}

// Keys come from metadata and from the bookkeeping file: only relative paths
// that stay inside the folder are ever joined to it.
bool IsSafeKey(const std::string& key) {
  if (key.empty() || key.find('\0') != std::string::npos) return false;
  const boost::filesystem::path path(key);
  if (!IsSafeRelativeKey(path)) return false;
  // A "." part would let one file go by two keys, and the bookkeeping folder must not be reachable
  // as an object.
  for (const auto& part : path) {
    if (part == "." || part == kInfoFolder) return false;
  }
  return true;
}

std::string FileNameOf(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// A leading dot does not start an extension: "a.json" gives ".json", but ".zarray" gives an empty
// string, which is why IsUncountedCacheName compares whole metadata names first.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The part of a key after its array's folder, as Zarr names chunks: "0.1.2",
// "0/1/2", "c/0/1/2" or "c.0.1.2".
bool IsChunkPart(const std::string& part) {
  static const std::regex kChunk(R"((c([./][0-9]+)*|[0-9]+([./][0-9]+)*))");
  return std::regex_match(part, kChunk);
}

// Bytes go out lowest first whatever the machine's own order: 300 is written as 2C 01 00 00.
void PutLE32(std::string& out, int32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}
void PutLE64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
bool GetLE32(const std::string& in, size_t& at, int32_t& value) {
  if (at > in.size() || in.size() - at < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  value = static_cast<int32_t>(v);
  at += 4;
  return true;
}
// Fails without moving `at` when fewer than eight bytes remain. Comparing `at` with the size first
// keeps the subtraction from wrapping.
bool GetLE64(const std::string& in, size_t& at, uint64_t& value) {
  if (at > in.size() || in.size() - at < 8) return false;
  value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 8;
  return true;
}

}  // namespace

bool IsUncountedCacheName(const std::string& name) {
  if (IsMetadataName(name)) return true;
  static const char* const kExtensions[] = {".vlm", ".vlk", ".mib", ".bak", ".txt", ".json", ".zattrs", ".zarray"};
  const std::string extension = ExtensionOf(name);
  for (const char* uncounted : kExtensions) {
    if (extension == uncounted) return true;
  }
  return false;
}

// State shared by the store and its queued writes. Three mutexes guard separate groups of fields,
// and no method here holds two of them at once, so there is no lock order to keep.
struct CacheStore::Core {
  fs::path root;
  bool isTemporary = false;
  std::atomic<uint64_t> maxCacheSize{kNoLimit};
  FileStore files;

  std::mutex mutex;  // guards the fields up to `closed`
  uint64_t cacheSize = 0;
  // The two maps mirror each other, key to stamp and stamp to key, and each change has to reach
  // both. A lower stamp means a longer time since the last use.
  std::map<std::string, uint64_t> chunkTimestamps;
  std::map<uint64_t, std::string> timestampChunks;
  uint64_t nextTimestamp = 1;
  bool closed = false;  // the owner is gone: late writes are dropped

  std::mutex pendingMutex;  // guards `pending`
  std::condition_variable pendingChanged;
  std::set<std::string> pending;

  std::mutex writesMutex;  // guards `outstanding`
  std::condition_variable writesChanged;
  int outstanding = 0;

  // With `mutex` held.
  void Stamp(const std::string& key) {
    const auto known = chunkTimestamps.find(key);
    // The old reverse entry goes first, or the key would stay listed under its earlier stamp and
    // could be evicted as if it had not been used.
    if (known != chunkTimestamps.end()) timestampChunks.erase(known->second);
    chunkTimestamps[key] = nextTimestamp;
    timestampChunks[nextTimestamp] = key;
    if (nextTimestamp < kNoLimit) ++nextTimestamp;
  }

  // Needs `mutex` held, like Stamp. cacheSize is left alone here; adjusting it is the caller's
  // matter.
  void Forget(const std::string& key) {
    const auto known = chunkTimestamps.find(key);
    if (known == chunkTimestamps.end()) return;
    timestampChunks.erase(known->second);
    chunkTimestamps.erase(known);
  }

  // With `mutex` held.
  void Evict(const std::string& key) {
    const fs::path file = root / key;
    std::error_code code;
    if (!fs::is_regular_file(file, code)) {
      Forget(key);  // gone already: nothing to subtract
      return;
    }
    // Held open for writing elsewhere: leave it for a later trim.
    if (SB::FileSystem::IsBeingWritten(boost::filesystem::path(file.string()))) return;
    const uint64_t size = fs::file_size(file, code);
    // remove returns false without an error when the file has just vanished; only a real error
    // keeps the key tracked.
    if (!fs::remove(file, code) && code) return;
    // Clamped so that the unsigned size cannot wrap below zero: a count of 10 less a file of 15
    // bytes gives 0.
    cacheSize -= std::min(cacheSize, code ? 0 : size);
    Forget(key);
  }

  // Takes `mutex` itself, so it must not be called with that lock held. Visits stamps in rising
  // order and ends when the size fits the limit, the keys run out or too many evictions free
  // nothing.
  void Trim() {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t last = 0;
    int stalls = 0;
    while (cacheSize > maxCacheSize.load()) {
      // Searching past the last stamp tried, instead of taking the first entry, steps over files
      // that Evict left in place and that would otherwise be tried again and again.
      const auto oldest = timestampChunks.upper_bound(last);
      if (oldest == timestampChunks.end()) break;
      last = oldest->first;
      const uint64_t before = cacheSize;
      // Copied, because Evict erases the map node that holds the string.
      const std::string key = oldest->second;
      Evict(key);
      // Stalls add up over the whole call; the 101st eviction that frees nothing ends it.
      if (cacheSize == before && ++stalls > 100) break;
    }
  }

  void RemovePending(const std::string& key) {
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      pending.erase(key);
    }
    pendingChanged.notify_all();
  }

  void EndWrite() {
    {
      std::lock_guard<std::mutex> lock(writesMutex);
      --outstanding;
    }
    writesChanged.notify_all();
  }

  // Runs inside a pool task. The bytes are written without holding `mutex`, so readers are not
  // held up by slow disk work; the lock is taken again for the rename and the accounting.
  void WriteEntry(const std::string& key, const SB::FileHandle& data) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed) return;
    }
    const uint64_t size = data.GetSize();
    std::error_code code;
    const fs::space_info space = fs::space(root, code);
    if (!code && space.available <= size) Trim();

    const fs::path target = root / key;
    fs::create_directories(target.parent_path(), code);
    // Written beside the target and renamed over it, so that a half-written
    // object never passes for a cached one.
    const fs::path part = target.string() + ".part" + std::to_string(reinterpret_cast<uintptr_t>(&data));
    // The part name carries the address of the handle, so two writes of one key running together
    // use different files.
    bool written = false;
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      if (out) {
        const char* bytes = data.GetPointerConst();
        std::string copy;
        if (!bytes && size > 0) {
          copy.resize(size);
          data.Seek(0);
          data.Read(copy.data(), size);
          bytes = copy.data();
        }
        out.write(bytes, static_cast<std::streamsize>(size));
        // Closed before the check, because buffered bytes may first fail to reach the disk while
        // closing.
        out.close();
        written = static_cast<bool>(out);
      }
    }
    if (!written) {
      fs::remove(part, code);
      Print(LOG_WARNING, "Zarr cache: could not write %s; it will be fetched again", target.string().c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const bool counted = !IsMetadataName(FileNameOf(key));
    const bool known = chunkTimestamps.count(key) != 0;
    // The old file's size has to be read before the rename overwrites it, and the lock covers both
    // so that no eviction comes between them.
    const uint64_t replaced = known && fs::is_regular_file(target, code) ? fs::file_size(target, code) : 0;
    fs::rename(part, target, code);
    if (code) {
      fs::remove(part, code);
      Print(LOG_WARNING, "Zarr cache: could not store %s", target.string().c_str());
      return;
    }
    if (counted) {
      // Overwriting a 30-byte object with one of 50 bytes in a cache of 100 gives 100 - 30 + 50 =
      // 120.
      cacheSize = cacheSize - std::min(cacheSize, replaced) + size;
      Stamp(key);
    }
  }

  // Adopts files not yet known that are shaped like chunk keys of an array
  // whose metadata lies in the cache. Returns the bytes added.
  uint64_t ScanFolder(const fs::path& folder) {
    std::error_code code;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
      entries.push_back(*it);
    }
    // Directory order is unspecified; sorting makes the stamps given to adopted files, and so
    // their eviction order, repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    uint64_t added = 0;
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (name == kInfoFolder || IsUncountedCacheName(name)) continue;
      if (entry.is_symlink(code)) continue;  // never followed out of the folder
      if (entry.is_directory(code)) {
        added += ScanFolder(entry.path());
        continue;
      }
      if (!entry.is_regular_file(code) || name.find(".part") != std::string::npos) continue;
      const std::string key = entry.path().lexically_relative(root).generic_string();
      // Keys that have a stamp were already counted by Resync and would be counted twice here.
      if (chunkTimestamps.count(key) || !IsChunkOfCachedArray(key)) continue;
      added += entry.file_size(code);
      Stamp(key);
    }
    return added;
  }

  bool IsChunkOfCachedArray(const std::string& key) {
    // Try each split into array folder and chunk part.
    std::string prefix;
    // For "a/0/1/2" the whole key is no chunk part, so the next split is folder "a" with part
    // "0/1/2", which counts if "a/.zarray" or "a/zarr.json" is a file.
    size_t start = 0;
    while (true) {
      const std::string part = key.substr(start);
      if (IsChunkPart(part)) {
        const fs::path array = prefix.empty() ? root : root / prefix;
        std::error_code code;
        if (fs::is_regular_file(array / ".zarray", code) || fs::is_regular_file(array / "zarr.json", code)) {
          return true;
        }
      }
      const size_t slash = key.find('/', start);
      if (slash == std::string::npos) return false;
      prefix = key.substr(0, slash);
      start = slash + 1;
    }
  }

  // Recomputes the size from the files themselves, as the bookkeeping holds stamps but no sizes.
  // Needs `mutex` held. Keys without a file are forgotten, then ScanFolder adopts unknown files
  // with fresh stamps.
  void Resync() {
    cacheSize = 0;
    // A copy is walked, because Forget erases from the original.
    const std::map<std::string, uint64_t> known = chunkTimestamps;
    for (const auto& [key, stamp] : known) {
      std::error_code code;
      const fs::path file = root / key;
      // symlink_status does not follow links, so a link in place of a chunk is forgotten and not
      // counted.
      if (fs::is_regular_file(fs::symlink_status(file, code))) {
        cacheSize += fs::file_size(file, code);
      } else {
        Forget(key);
      }
    }
    cacheSize += ScanFolder(root);
  }
};

CacheStore::CacheStore() : m_core(std::make_shared<Core>()) {}

// The order matters: queued writes get time to finish so that their stamps are included, then
// `closed` turns away later ones, and the trim comes before the save so that evicted keys are not
// written out.
CacheStore::~CacheStore() {
  Core& core = *m_core;
  {
    std::unique_lock<std::mutex> lock(core.writesMutex);
    if (!core.writesChanged.wait_for(lock, kWriteDrainLimit, [&] { return core.outstanding == 0; })) {
      Print(LOG_WARNING, "Zarr cache %s: %d queued writes did not finish; they are dropped",
            core.root.string().c_str(), core.outstanding);
    }
  }
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.closed = true;
  }
  if (core.root.empty()) return;
  if (core.isTemporary) {
    std::error_code code;
    fs::remove_all(core.root, code);
    return;
  }
  core.Trim();
  SaveCacheInfo();
}

// Fills stamps while reading, so after a false return the map may hold part of the entries and has
// to be discarded, as Open does.
bool CacheStore::ParseCacheInfo(const std::string& text, std::map<std::string, uint64_t>& stamps,
                                bool& hasLimit, uint64_t& limit, std::string& why) {
  hasLimit = false;
  Json::Value root;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      why = "not JSON: " + errors;
      return false;
    }
  } catch (const std::exception& e) {
    why = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!root.isObject()) {
    why = "not a JSON object";
    return false;
  }
  if (root.isMember("maxCacheSize")) {
    const Json::Value& value = root["maxCacheSize"];
    if (!value.isUInt64()) {
      why = "\"maxCacheSize\" is not an unsigned integer";
      return false;
    }
    hasLimit = true;
    limit = value.asUInt64();
  }
  if (!root.isMember("chunkTimestamps")) return true;
  if (!root["chunkTimestamps"].isString()) {
    why = "\"chunkTimestamps\" is not a string";
    return false;
  }
  const std::string block = Base64Decode(root["chunkTimestamps"].asString());
  size_t at = 0;
  int32_t count = 0;
  // An entry takes at least 12 bytes, a 4-byte length and an 8-byte stamp, so an impossible count
  // is rejected before the loop. The 64-bit product cannot overflow.
  if (!GetLE32(block, at, count) || count < 0 || static_cast<uint64_t>(count) * 12 > block.size() - at) {
    why = "the stamp block's entry count does not fit its bytes";
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t length = 0;
    uint64_t stamp = 0;
    if (!GetLE32(block, at, length) || length < 0 || static_cast<size_t>(length) > block.size() - at) {
      why = "the stamp block ends inside entry " + std::to_string(i + 1);
      return false;
    }
    const std::string key = block.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    if (!GetLE64(block, at, stamp)) {
      why = "the stamp block ends inside entry " + std::to_string(i + 1);
      return false;
    }
    // Keys that would leave the folder or name files the cache never owns are dropped.
    if (IsSafeKey(key) && !IsUncountedCacheName(FileNameOf(key))) stamps[key] = stamp;
  }
  if (at != block.size()) {
    why = "bytes follow the stamp block's last entry";
    return false;
  }
  return true;
}

bool CacheStore::Open(const std::wstring& location, const std::wstring& cacheFolder) {
  Core& core = *m_core;
  std::lock_guard<std::mutex> lock(core.mutex);
  core.chunkTimestamps.clear();
  core.timestampChunks.clear();
  core.nextTimestamp = 1;
  core.cacheSize = 0;
  const float setting = ConfigManager::GetFloatVariable("defaultZarrCacheLimit");
  // A setting of zero or less becomes a limit of 0, because converting a negative float to an
  // unsigned type is undefined. A limit found in the bookkeeping file replaces this one.
  core.maxCacheSize.store(setting > 0 ? static_cast<uint64_t>(setting) : 0);

  if (!cacheFolder.empty()) {
    core.root = fs::absolute(fs::path(cacheFolder)).lexically_normal();
    core.isTemporary = false;
    const fs::path infoPath = core.root / kInfoFolder / kInfoFile;
    std::ifstream in(infoPath, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::map<std::string, uint64_t> stamps;
      bool hasLimit = false;
      uint64_t limit = 0;
      std::string why;
      if (ParseCacheInfo(text, stamps, hasLimit, limit, why)) {
        if (hasLimit) core.maxCacheSize.store(limit);
        uint64_t largest = 0;
        std::vector<std::string> clashing;
        for (const auto& [key, stamp] : stamps) {
          if (core.timestampChunks.count(stamp)) {
            clashing.push_back(key);  // one stamp, two keys: restamped below
            continue;
          }
          core.chunkTimestamps[key] = stamp;
          core.timestampChunks[stamp] = key;
          largest = std::max(largest, stamp);
        }
        // Must come after the loop and before the restamping: stamps a:5, b:5 and c:9 leave a at
        // 5, set the next stamp to 10 and give that one to b.
        core.nextTimestamp = std::max(core.nextTimestamp, largest == kNoLimit ? kNoLimit : largest + 1);
        for (const std::string& key : clashing) core.Stamp(key);
      } else {
        Print(LOG_WARNING, "Zarr cache %s: %s; the bookkeeping is rebuilt from the folder",
              infoPath.string().c_str(), why.c_str());
      }
    }
    core.Resync();
  } else {
    std::error_code code;
    const boost::filesystem::path temp =
        SB::FileSystem::GetAbsolutePath(boost::filesystem::path("velmora-zarr-XXXXXX"), SB::Location::Temp);
    std::string pattern = temp.string();
    fs::create_directories(fs::path(pattern).parent_path(), code);
    // mkdtemp replaces the XXXXXX inside the buffer, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
      Print(LOG_ERROR, "Zarr cache: no temporary folder could be made from %s", pattern.c_str());
      return false;
    }
    core.root = pattern;
    core.isTemporary = true;
  }
  core.files.Open(core.root.wstring(), std::wstring());
  return true;
}

bool CacheStore::Exists(const std::wstring& key) { return m_core->files.Exists(key); }

SB::FileHandle CacheStore::Read(const std::wstring& key, bool refresh) {
  SB::FileHandle handle = m_core->files.Read(key, false);
  if (!handle.Valid()) return handle;
  const std::string narrow = NarrowKey(key);
  const std::string extension = ExtensionOf(FileNameOf(narrow));
  if (extension == ".json" || extension == ".zattrs" || extension == ".zarray") return handle;
  std::lock_guard<std::mutex> lock(m_core->mutex);
  // Only the cache's own objects take a stamp (and so may be evicted later).
  if (m_core->chunkTimestamps.count(narrow)) m_core->Stamp(narrow);
  return handle;
}

void CacheStore::ClearLocalCache(const std::vector<std::wstring>& folders) {
  Core& core = *m_core;
  std::lock_guard<std::mutex> lock(core.mutex);
  for (const std::wstring& folder : folders) {
    const std::string prefix = NarrowKey(folder);
    const bool everything = prefix.empty() || prefix == ".";
    if (!everything && !IsSafeKey(prefix)) {
      Print(LOG_WARNING, "Zarr cache: folder %s is outside the cache; not cleared", prefix.c_str());
      continue;
    }
    std::vector<std::string> doomed;
    for (const auto& [key, stamp] : core.chunkTimestamps) {
      // The added slash keeps "img" from matching "img2/0". Keys are collected first because
      // Forget changes the map being walked.
      if (everything || key.compare(0, prefix.size() + 1, prefix + "/") == 0) doomed.push_back(key);
    }
    for (const std::string& key : doomed) {
      std::error_code code;
      const fs::path file = core.root / key;
      const uint64_t size = fs::is_regular_file(file, code) ? fs::file_size(file, code) : 0;
      // A file that is already missing counts as cleared, so its key is forgotten as well; one
      // that cannot be removed keeps its key.
      if (fs::remove(file, code) || !fs::exists(file, code)) {
        core.cacheSize -= std::min(core.cacheSize, size);
        core.Forget(key);
        // Folders left empty go too; folders with other files stay.
        for (fs::path parent = file.parent_path(); parent != core.root && fs::is_empty(parent, code) && !code;
             parent = parent.parent_path()) {
          fs::remove(parent, code);
        }
      }
    }
  }
}

uint64_t CacheStore::GetLocalCacheSize() {
  std::lock_guard<std::mutex> lock(m_core->mutex);
  return m_core->cacheSize;
}

void CacheStore::SetLocalCacheLimit(uint64_t limit) { m_core->maxCacheSize.store(limit); }

uint64_t CacheStore::GetLocalCacheLimit() { return m_core->maxCacheSize.load(); }

std::wstring CacheStore::GetLocalPath() { return m_core->root.wstring(); }

bool CacheStore::IsPending(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_core->pendingMutex);
  return m_core->pending.count(key) != 0;
}

void CacheStore::AddPending(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_core->pendingMutex);
  m_core->pending.insert(key);
}

void CacheStore::RemovePending(const std::string& key) { m_core->RemovePending(key); }

// Returns true once the key is not pending, at once if it never was, and false when the limit
// passes first. The result does not tell whether the write succeeded.
bool CacheStore::WaitWhilePending(const std::string& key, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_core->pendingMutex);
  return m_core->pendingChanged.wait_for(lock, limit, [&] { return m_core->pending.count(key) == 0; });
}

namespace {

// One queued write. Whether the pool runs it or drops it, the key leaves the
// pending set and the cache stops waiting for it.
struct WriteJob {
  std::shared_ptr<CacheStore::Core> core;
  std::string key;
  SB::FileHandle data;
  bool ended = false;

  // Does its work once, although both the task and the destructor call it; a second decrement
  // would let waiters go while other writes are still queued.
  void End() {
    if (ended) return;
    ended = true;
    core->RemovePending(key);
    core->EndWrite();
  }
  ~WriteJob() { End(); }
};

}  // namespace

void CacheStore::Put(const std::string& key, SB::FileHandle data) {
  if (!IsSafeKey(key) || !data.Valid()) {
    if (!IsSafeKey(key)) Print(LOG_WARNING, "Zarr cache: key %s is not stored", key.c_str());
    // The key is released here too, or threads waiting on it would sit out their limit although no
    // write is coming.
    m_core->RemovePending(key);
    return;
  }
  data.Seek(0);
  {
    std::lock_guard<std::mutex> lock(m_core->writesMutex);
    // Counted before the task is queued, so that WaitForWrites cannot miss it and a fast task
    // cannot decrement first.
    ++m_core->outstanding;
  }
  // Held by shared_ptr: the job ends at the latest when the last copy of the lambda goes, even if
  // the task never ran.
  auto job = std::make_shared<WriteJob>();
  job->core = m_core;
  job->key = key;
  job->data = std::move(data);
  TaskManager::GetInstance()->AddTask(new TaskManager::Task(
      [job](std::function<void()>&) {
        job->core->WriteEntry(job->key, job->data);
        job->End();
      },
      "Zarr cache write"));
}

void CacheStore::Trim() { m_core->Trim(); }

// Writes the format that ParseCacheInfo reads. Returns false when the bookkeeping folder does not
// exist, as it is not created here.
bool CacheStore::SaveCacheInfo() {
  Core& core = *m_core;
  std::error_code code;
  const fs::path folder = core.root / kInfoFolder;
  if (core.root.empty() || !fs::is_directory(folder, code)) return false;
  std::string block;
  {
    // Only the snapshot is taken under the lock; encoding and file work follow without it.
    std::lock_guard<std::mutex> lock(core.mutex);
    // The block is a count, then length, key and stamp per entry: the single key "a/0" gives 4 +
    // (4 + 3 + 8) = 19 bytes.
    PutLE32(block, static_cast<int32_t>(core.chunkTimestamps.size()));
    for (const auto& [key, stamp] : core.chunkTimestamps) {
      PutLE32(block, static_cast<int32_t>(key.size()));
      block += key;
      PutLE64(block, stamp);
    }
  }
  Json::Value root(Json::objectValue);
  root["chunkTimestamps"] =
      Base64Encode(reinterpret_cast<const unsigned char*>(block.data()), static_cast<uint32_t>(block.size()));
  root["maxCacheSize"] = Json::UInt64(core.maxCacheSize.load());
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  const std::string text = Json::writeString(writer, root) + "\n";
  // Replaced whole, so a crash never leaves half a bookkeeping file.
  const fs::path target = folder / kInfoFile;
  const fs::path temporary = folder / "cacheInfo.json.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      fs::remove(temporary, code);
      Print(LOG_WARNING, "Zarr cache: could not write %s", target.string().c_str());
      return false;
    }
  }
  fs::rename(temporary, target, code);
  if (code) {
    fs::remove(temporary, code);
    Print(LOG_WARNING, "Zarr cache: could not write %s", target.string().c_str());
    return false;
  }
  return true;
}

// Waits without a time limit, unlike the destructor.
void CacheStore::WaitForWrites() {
  std::unique_lock<std::mutex> lock(m_core->writesMutex);
  m_core->writesChanged.wait(lock, [&] { return m_core->outstanding == 0; });
}

std::map<std::string, uint64_t> CacheStore::GetChunkTimestamps() {
  std::lock_guard<std::mutex> lock(m_core->mutex);
  return m_core->chunkTimestamps;
}

}  // namespace Zarr

/*
 * Keeps the avatars of a session in step with its state: it fetches missing GLB files into a cache
 * folder, loads and checks them on a worker pool, and publishes the finished models by key. Update
 * runs the finished completions, then UpdateUsers walks the slots, queues a download or a load
 * where one is needed, and marks the slot in a bit mask until the completion clears it. Slot
 * names, masks, failure counts and the model table have no lock, because the engine thread changes
 * them, not the task bodies. The bearer token and the refused addresses are shared by workers and
 * have a mutex each.
 */
#include "Multiplayer/Avatars/AvatarManager.h"

#include <tiny_gltf.h>

#include <json/json.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Multiplayer/Avatars/AvatarModelCheck.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "Online/WholeFileReplace.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAvatarManagerFolder = "avatars";
// The local user's model has this fixed key, so a new avatar replaces the old one in place,
// whereas slot models are keyed by cache file name.
constexpr const char* kAvatarManagerLocalKey = "avatar";
// The section that the UserAvatarURLs processor fills, one text per slot.
constexpr size_t kAvatarManagerUrlSection = 26;
constexpr int kAvatarManagerMaxFailures = 3;

// Function-local statics are built at first use, so another static initializer can set or read the
// address without depending on construction order.
std::mutex& AvatarManagerTokenUrlMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& AvatarManagerTokenUrl() {
  static std::string url;
  return url;
}

// Maps 0 to 5 seconds, the middle of the range to 10, and RAND_MAX to 15.
float AvatarManagerBlinkDelay() {
  // 5 to 15 seconds. rand() reaches RAND_MAX, which here is far above 32767.
  return static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX) * 10.0f + 5.0f;
}

fs::path AvatarManagerCacheFolder() {
  return fs::path(
      SB::FileSystem::GetAbsolutePath(kAvatarManagerFolder, SB::Location::LocalAppData).string());
}

std::string AvatarManagerBase(const std::string& url) {
  const size_t cut = url.find_last_of("=/");
  std::string base = cut == std::string::npos ? url : url.substr(cut + 1);
  const size_t glb = base.rfind(".glb");
  if (glb != std::string::npos) base.erase(glb);
  return base;
}

// A cache name must stay one plain file name inside the cache folder.
bool AvatarManagerUsableName(const std::string& name) {
  // The leading-dot test covers "." and ".." as well as names built from an empty base. The length
  // limit counts bytes.
  if (name.empty() || name[0] == '.' || name.size() > 200) return false;
  // The cast matters where char is signed: without it the bytes of UTF-8 text would compare as
  // negative and be refused as control characters.
  for (const char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Splits the setting on its separators. Runs of separators yield no empty entry, which matters
// because an empty prefix would match every address in IsAllowedDownload.
std::vector<std::string> AvatarManagerHostPrefixes() {
  std::vector<std::string> prefixes;
  const std::string text = ConfigManager::GetStringVariable("avatarHosts");
  std::string current;
  // The added space ends the last entry, so no flush is needed after the loop.
  for (const char c : text + " ") {
    if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n') {
      if (!current.empty()) prefixes.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return prefixes;
}

}  // namespace

// Written by the worker in LoadModel and read by the completion on the engine thread. It starts as
// a failure, so an early return in LoadModel needs no further step.
struct AvatarManager::LoadResult {
  bool ok = false;
  std::string key;
};

AvatarManager::AvatarManager(Core* core, WebUtils::Service* service)
    : m_core(core), m_service(service), m_userAvatarNames(kSlots) {
  m_taskManager = new TaskManager();
  // The local user, under index -1, is given the one blink clock started here; GetBlinkTimer
  // answers -1 for an index without a clock.
  m_blinkTimers[-1] = AvatarManagerBlinkDelay();
}

// Queued tasks and their completions hold a plain pointer to this object, so the pool must be gone
// before the members they use are destroyed.
AvatarManager::~AvatarManager() {
  m_taskManager->Stop();
  delete m_taskManager;
}

WebUtils::Service& AvatarManager::Service() const {
  return m_service ? *m_service : WebUtils::Service::GetInstance();
}

void AvatarManager::SetAvatarTokenUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(AvatarManagerTokenUrlMutex());
  AvatarManagerTokenUrl() = url;
}

std::string AvatarManager::GetAvatarTokenUrl() {
  std::lock_guard<std::mutex> lock(AvatarManagerTokenUrlMutex());
  return AvatarManagerTokenUrl();
}

// The version is part of the name, so a participant who raises it gets a different file and a
// different model key, and the model on show is not overwritten.
std::string AvatarManager::CacheFileName(const std::string& url, int version) {
  return AvatarManagerBase(url) + "." + std::to_string(version) + ".glb";
}

std::shared_ptr<tinygltf::Model> AvatarManager::GetModel(const std::string& key) const {
  const auto found = m_models.find(key);
  return found == m_models.end() ? nullptr : found->second;
}

float AvatarManager::GetBlinkTimer(int userIndex) const {
  const auto found = m_blinkTimers.find(userIndex);
  return found == m_blinkTimers.end() ? -1.0f : found->second;
}

bool AvatarManager::HasUserAvatar(int userIndex) const {
  if (userIndex == -1) return m_models.count(kAvatarManagerLocalKey) != 0;
  if (userIndex < 0 || userIndex >= kSlots) return false;
  return !m_userAvatarNames[static_cast<size_t>(userIndex)].empty();
}

// Alternates between waiting for the workers and running their completions. The fixed number of
// rounds bounds the call even if completions keep queuing work.
void AvatarManager::WaitForTasks() {
  // A completion may queue more work (a load after a download): drain until quiet.
  for (int round = 0; round < 8; ++round) {
    m_taskManager->WaitForAll();
    m_taskManager->Update();
  }
}

// Splits a load in two: the task body reads and checks the file on a worker, and the completion it
// hands back publishes the model. The worker fills a model that is not yet in m_models, so the
// drawing can't meet a half-loaded one.
void AvatarManager::AddModel(int userIndex, const std::string& fileName) {
  auto model = std::make_shared<tinygltf::Model>();
  auto* task = new TaskManager::Task(
      [this, userIndex, fileName, model](std::function<void()>& onDone) {
        // Shared ownership keeps the result alive after the task body has returned, until the
        // completion reads it.
        auto result = std::make_shared<LoadResult>();
        LoadModel(userIndex, fileName, model, *result);
        onDone = [this, userIndex, result, model] {
          OnModelLoaded(userIndex, result->ok, result->key, model);
        };
      },
      "avatar load");
  m_taskManager->AddTask(task);
}

// Runs on a worker and touches neither m_models nor the slot tables; it reports through model and
// result. The local user's file name comes from the settings, a slot's from the caller.
void AvatarManager::LoadModel(int userIndex, const std::string& fileName,
                              const std::shared_ptr<tinygltf::Model>& model, LoadResult& result) {
  std::string warning, error, name, url;
  if (userIndex == -1) {
    url = ConfigManager::GetStringVariable("avatarGlbURL");
    if (url.empty()) {
      Print(0, "Warn: %s\n", "No avatar URL");
      return;
    }
    name = CacheFileName(url, ConfigManager::GetIntVariable("avatarGlbVersion"));
    result.key = kAvatarManagerLocalKey;
  } else {
    name = fileName;
    result.key = fileName;
  }
  const fs::path path = AvatarManagerCacheFolder() / name;
  bool loaded = false;
  std::error_code missing;
  // The name is tested before the path is looked up, so an unusable name counts as not present.
  // The error_code overload keeps a file system error from throwing on the worker.
  const bool present = AvatarManagerUsableName(name) && fs::is_regular_file(path, missing);
  if (present) {
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // A file that could not be opened leaves the stream in a failed state, which becomes an
      // error here and skips the parsing below.
      if (!in.good() && !in.eof()) error = "the avatar " + name + " cannot be read";
    }
    loaded = error.empty() && Avatar::LoadGlb(bytes, *model, error, warning);
    std::string why;
    // Parsing proves that the file can be read, not that its indices and ranges hold, so a parsed
    // model still counts as not loaded until CheckModel accepts it.
    if (loaded && !Avatar::CheckModel(*model, why)) {
      error = "the avatar " + name + " is malformed: " + why;
      loaded = false;
    }
  }
  if (!warning.empty()) Print(0, "Warn: %s\n", warning.c_str());
  if (!error.empty()) Print(0, "Err: %s\n", error.c_str());
  // Only a missing file is fetched: a broken one would come back broken,
  // and each download queues another load.
  if (!present && userIndex == -1) DownloadAvatar(url, 0, -1, false);
  // Stays false even when the download above succeeded: this task has no model to deliver, and the
  // load that DownloadAvatar queued brings it under the same key.
  result.ok = loaded;
}

// The completion of a load. It runs after the worker has finished with the model and is the place
// where a model enters m_models.
void AvatarManager::OnModelLoaded(int userIndex, bool ok, const std::string& key,
                                  const std::shared_ptr<tinygltf::Model>& model) {
  // Cleared before the test of ok, so that a failed load does not leave the slot marked as busy
  // and skipped by UpdateUsers for good.
  if (userIndex >= 0 && userIndex < kSlots) m_loadingSlots &= ~(1u << userIndex);
  if (!ok) {
    Print(0, "Failed to load the avatar.\n");
    return;
  }
  // The slot's name changes together with the model table, so the previous avatar stays named
  // until its successor can be found.
  if (userIndex != -1) m_userAvatarNames[static_cast<size_t>(userIndex)] = key;
  m_models[key] = model;
  // The upload needs the engine's context; without one the model is kept
  // for its checks and names only.
  if (SB::GL::EntryPointsLoaded()) {
    // The objects of a model replaced under this key go once the new ones stand.
    auto oldBuffers = m_vertexBuffers.extract(key);
    auto oldTextures = m_textures.extract(key);
    PrepareModel(key, *model);
    CreateModelTextures(key, *model);
    // The old objects move to a second key so that ReleaseModelGL can delete them without touching
    // the new ones. The line break in that key can't occur in a cache name, since
    // AvatarManagerUsableName refuses control characters.
    if (!oldBuffers.empty()) m_vertexBuffers[key + "\n(replaced)"] = std::move(oldBuffers.mapped());
    if (!oldTextures.empty()) m_textures[key + "\n(replaced)"] = std::move(oldTextures.mapped());
    ReleaseModelGL(key + "\n(replaced)");
  }
}

// Completions and blink clocks run first and don't depend on a session. The slots are walked only
// when the world state is new, so a slot left unfinished is taken up again at a later new state,
// not necessarily in the next frame.
void AvatarManager::Update(float deltaSeconds) {
  m_taskManager->Update();
  // A timer that drops below zero stays negative until the next Update restarts it. With 0.01 left
  // and a step of 0.016 it reads -0.006 for one frame, then 5 to 15 again.
  for (auto& [user, timer] : m_blinkTimers) {
    if (timer >= 0.0f)
      timer -= deltaSeconds;
    else
      timer = AvatarManagerBlinkDelay();
  }
  if (!m_core || !m_core->GetMultiplayerClient() || !m_core->GetWorldState()) return;
  const int32_t userId = m_core->GetMultiplayerClient()->GetUserId();
  const NarrationPlayer* player = m_core->GetNarrationPlayer();
  const int state = player ? player->GetState() : 0;
  // Without a user id of 1 or more the walk still goes on when the narration player is in state 2
  // or 3.
  if (userId < 1 && state != 2 && state != 3) return;
  const StateSync::WorldState& world = *m_core->GetWorldState();
  if (!world.GetIsNewState()) return;
  UpdateUsers(userId, m_core->GetMultiplayerClient()->GetClientSlots(), world);
}

// Takes each slot through the same steps: skip it if there is nothing to do, make sure that the
// cache file exists, then show a model already loaded or queue a load. Downloading and loading
// happen in different passes, with the bit masks guarding against a second task for the same slot.
void AvatarManager::UpdateUsers(int32_t userId, uint32_t clientSlots,
                                const StateSync::WorldState& state) {
  std::vector<std::string> urls;
  state.GetSection(kAvatarManagerUrlSection, urls);
  // The section may hold fewer texts than there are slots; the missing ones become empty and are
  // skipped below.
  urls.resize(kSlots);
  if (urls[0].empty() && !m_userAvatarNames[0].empty()) m_userAvatarNames[0].clear();
  const fs::path folder = AvatarManagerCacheFolder();
  for (int s = 0; s < kSlots; ++s) {
    const uint32_t bit = 1u << s;
    const std::string& url = urls[static_cast<size_t>(s)];
    // The participant's own slot is left out, as the local user's model has its own key. Slot 0
    // needs no bit in clientSlots, while the others are passed over when theirs is clear.
    if ((userId >= 1 && s == userId) || url.empty() || (s > 0 && !(clientSlots & bit)) ||
        (m_downloadingSlots & bit) || (m_loadingSlots & bit)) {
      continue;
    }
    const auto failed = m_slotFailures.find(s);
    if (failed != m_slotFailures.end()) {
      // A new address drops the old count and gets a full set of tries. With the same address the
      // slot is skipped once the count has reached 3, even if the version changes.
      if (failed->second.first != url)
        m_slotFailures.erase(failed);
      else if (failed->second.second >= kAvatarManagerMaxFailures)
        continue;
    }
    // The versions lie one byte per slot, so a version is between 0 and 255.
    const int version =
        state.GetRecordValue<uint8_t>(StateSync::RecordOffset::UserAvatarVersions + size_t(s));
    const std::string name = CacheFileName(url, version);
    if (!AvatarManagerUsableName(name)) continue;
    std::error_code error;
    if (!fs::is_regular_file(folder / name, error)) {
      // An earlier version of the same avatar stands in until the new one comes.
      const std::string prefix = AvatarManagerBase(url) + ".";
      // The dot in the prefix keeps other avatars out: for base "abc" the prefix is "abc.", which
      // "abc.2.glb" has and "abcd.2.glb" has not. The length test asks for at least one character
      // between prefix and ending.
      std::vector<std::string> older;
      for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.size() > prefix.size() + 4 && file.compare(0, prefix.size(), prefix) == 0 &&
            file.compare(file.size() - 4, 4, ".glb") == 0 && entry.is_regular_file(error)) {
          older.push_back(file);
        }
      }
      std::sort(older.begin(), older.end());
      bool copied = false;
      if (!older.empty()) {
        fs::copy_file(folder / older.back(), folder / name, fs::copy_options::overwrite_existing,
                      error);
        copied = !error;
      }
      if (!copied) {
        // Set before the task is queued, so that the next pass sees the slot as busy even if the
        // worker has not begun.
        m_downloadingSlots |= bit;
        auto* task = new TaskManager::Task(
            [this, url, version, s](std::function<void()>& onDone) {
              const bool ok = DownloadAvatar(url, version, s, true);
              // The counters change in the completion and not in the task body, because
              // UpdateUsers reads them without a lock.
              onDone = [this, s, ok, url] {
                m_downloadingSlots &= ~(1u << s);
                if (ok) {
                  m_slotFailures.erase(s);
                  return;
                }
                auto& failures = m_slotFailures[s];
                // Failures count per address: a count kept for another address starts again at 0
                // and becomes 1 on the next line.
                if (failures.first != url) failures = {url, 0};
                ++failures.second;
              };
            },
            "avatar download");
        m_taskManager->AddTask(task);
        // No load yet: a later pass finds the stored file and goes on from there.
        continue;
      }
    }
    std::string& shown = m_userAvatarNames[static_cast<size_t>(s)];
    if (shown == name) continue;
    const auto loaded = m_models.find(name);
    // Slots that name the same file share one model, so a model already in the table is shown at
    // once without a task.
    if (loaded != m_models.end() && loaded->second) {
      shown = name;
    } else {
      m_loadingSlots |= bit;
      AddModel(s, name);
    }
  }
}

// Needs both a credential-safe address and one of the configured prefixes, because the request
// will carry the bearer token. An empty setting therefore allows no download.
bool AvatarManager::IsAllowedDownload(const std::string& url) {
  bool allowed = WebUtils::IsCredentialSafeUrl(url);
  if (allowed) {
    allowed = false;
    for (const std::string& prefix : AvatarManagerHostPrefixes()) {
      if (url.compare(0, prefix.size(), prefix) == 0) allowed = true;
    }
  }
  if (!allowed) {
    std::lock_guard<std::mutex> lock(m_refusedMutex);
    // insert reports whether the address is new, which limits the warning to one per address. The
    // lock is needed because several workers can arrive here together.
    if (m_refusedUrls.insert(url).second) {
      VLWARNING("The avatar at %s is not fetched: its host is not one of the avatar hosts",
                WebUtils::BaseAddressForLog(url).c_str());
    }
  }
  return allowed;
}

// Posts the body to the token endpoint and leaves token empty on failure. The result is true
// exactly when token holds text, so a caller may test either one.
bool AvatarManager::FetchToken(std::string& token, const std::string& body, const char* what) {
  token.clear();
  const std::string url = GetAvatarTokenUrl();
  // The request carries the client secret in a header, so the address is tested before the request
  // is built.
  if (url.empty() || !WebUtils::IsCredentialSafeUrl(url)) {
    VLWARNING("%s refused: the avatar-token address %s is not an https address", what,
              WebUtils::BaseAddressForLog(url).c_str());
    return false;
  }
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::POST);
  request.SetUrl(url);
  request.AddHeader("Content-Type", "application/json");
  request.AddHeader("Vlg-Client-Secret", ConfigManager::GetStringVariable("avatarClientSecret"));
  request.SetData(body);
  request.SetMaxBodySize(1 << 20);
  const WebUtils::UrlResponsePtr response = WebUtils::SendBlocking(Service(), request, what);
  if (!response || !response->IsFinished()) return false;
  const Json::Value json = response->GetResponseJson();
  // The types are tested first, so an answer that is no object, or whose authToken is no string,
  // counts as no token instead of failing in the conversion.
  if (json.isObject() && json["authToken"].isString()) token = json["authToken"].asString();
  return !token.empty();
}

// Creates the folder on demand. Its error is not examined here, because a folder that could not be
// made shows up as a failed write just below.
bool AvatarManager::StoreInCache(const std::string& name, const std::string& bytes) {
  const fs::path folder = AvatarManagerCacheFolder();
  std::error_code folderError;
  fs::create_directories(folder, folderError);
  std::string error;
  if (WebUtils::ReplaceFileWhole((folder / name).string(), bytes, 0644, error)) return true;
  VLWARNING("The avatar %s cannot be stored: %s", name.c_str(), error.c_str());
  return false;
}

// Blocks its caller through at most two attempts: the second is for a cached token that is no
// longer accepted. For another participant it just stores the file, and UpdateUsers loads it
// later; for the local user it also updates the settings and queues the load.
bool AvatarManager::DownloadAvatar(const std::string& url, int version, int userIndex,
                                   bool forOtherUser) {
  // The avatar service's own addresses are the host's to fetch.
  if (url.find("readyplayer") != std::string::npos) return false;
  // The local user's file starts again at version 0, matching the setting written after the
  // download.
  const std::string name = CacheFileName(url, forOtherUser ? version : 0);
  if (!AvatarManagerUsableName(name)) {
    VLWARNING("The avatar at %s has no usable file name", WebUtils::BaseAddressForLog(url).c_str());
    return false;
  }
  // Checked before a token is requested, so a refused address causes no traffic at all.
  if (!IsAllowedDownload(url)) return false;

  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string token;
    bool hadToken = false;
    {
      // Held while a token is requested, so that concurrent downloads share one.
      std::lock_guard<std::mutex> lock(m_tokenMutex);
      hadToken = !m_authToken.empty();
      if (!hadToken) {
        Json::Value body;
        body["userId"] = "Unknown";
        body["userName"] = "Unknown (Download)";
        body["maxAvatarCreations"] = "0";
        FetchToken(m_authToken, WebUtils::WriteCompactJson(body), "The avatar download token");
        if (m_authToken.empty()) return false;
      }
      // Copied under the lock, so the request can run without holding up other downloads, and the
      // value used can be compared later.
      token = m_authToken;
    }
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::POST);
    request.SetUrl(url);
    request.AddHeader("Authorization", "Bearer " + token);
    // Values below 1 count as 1. A setting of 3 gives 3 << 20, which is 3145728 bytes.
    const int limitMB = std::max(1, ConfigManager::GetIntVariable("avatarDownloadLimitMB"));
    request.SetMaxBodySize(uint64_t(limitMB) << 20);
    const WebUtils::UrlResponsePtr response =
        WebUtils::SendBlocking(Service(), request, "The avatar download");
    if (response && response->IsFinished()) {
      std::string bytes;
      response->GetResponseString(bytes);
      if (forOtherUser) return StoreInCache(name, bytes);
      // The old name is worked out before the settings change, and its file goes only after the
      // new one is stored, so a failed write leaves the previous avatar usable. If both names are
      // equal the removal is skipped, as it would delete the file just written.
      const std::string current = CacheFileName(ConfigManager::GetStringVariable("avatarGlbURL"),
                                                ConfigManager::GetIntVariable("avatarGlbVersion"));
      if (!StoreInCache(name, bytes)) return false;
      if (current != name && AvatarManagerUsableName(current)) {
        std::error_code error;
        fs::remove(AvatarManagerCacheFolder() / current, error);
      }
      if (url != ConfigManager::GetStringVariable("avatarGlbURL")) {
        ConfigManager::SetStringVariable("avatarGlbURL", url);
      }
      ConfigManager::SetIntVariable("avatarGlbVersion", 0);
      // The settings must be written first: the load for -1 ignores the file name and derives it
      // from them.
      AddModel(userIndex, "");
      return true;
    }
    // An oversize answer is not asked for again; a cached token may have run out.
    if (!hadToken ||
        (response && response->GetFailure() == WebUtils::UrlResponse::Failure::TOO_LARGE)) {
      return false;
    }
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    // Another worker may have fetched a fresh token meanwhile; comparing keeps that one from being
    // thrown away.
    if (m_authToken == token) m_authToken.clear();
  }
  return false;
}

void AvatarManager::DeleteAvatar() {
  // The name has to be derived while the settings still hold it; below they are cleared.
  const std::string name = CacheFileName(ConfigManager::GetStringVariable("avatarGlbURL"),
                                         ConfigManager::GetIntVariable("avatarGlbVersion"));
  if (AvatarManagerUsableName(name)) {
    std::error_code error;
    fs::remove(AvatarManagerCacheFolder() / name, error);
  }
  ConfigManager::SetStringVariable("avatarGlbURL", "");
  ConfigManager::SetIntVariable("avatarGlbVersion", 0);
}

std::string AvatarManager::GetAvatarCreationToken(const std::string& userId,
                                                  const std::string& userName) {
  std::string cleaned = userName;
  for (char& c : cleaned) {
    // strchr also finds the closing zero of its list, hence the extra test that leaves zero bytes
    // alone. A name such as a/b"c becomes a*b*c.
    if (std::strchr("\"\\\n\r\t\b\f/", c) && c != '\0') c = '*';
  }
  Json::Value body;
  body["userId"] = userId;
  body["userName"] = cleaned;
  body["maxAvatarCreations"] = "1";
  std::string token;
  FetchToken(token, WebUtils::WriteCompactJson(body), "The avatar creation token");
  return token;
}

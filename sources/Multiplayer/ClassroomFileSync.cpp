#include "Multiplayer/ClassroomFileSync.h"

#include <json/json.h>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>

#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Online/BlockingRequest.h"
#include "Online/FileChecksum.h"
#include "Online/UrlConnection.h"
#include "ProjectFileIO/Project.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "crypto/SHA256.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kSyncFolderName = "SyncedFiles";
// An expired address restarts the sync; a server that keeps handing out
// expired ones must not keep it going for ever.
constexpr int kSyncMaxRestarts = 2;
constexpr int kSyncListTimeoutSeconds = 100;
constexpr int kSyncAnswerLimitSeconds = 600;
constexpr int kSyncDownloadDeadlineSeconds = 6 * 3600;

std::string SyncExtension(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const size_t dot = relative.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = relative.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::string SyncFileName(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

std::string SyncParent(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string SyncStem(const std::string& relative) {
  const std::string name = SyncFileName(relative);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The project library lists folders with a backslash between components.
std::string SyncLibraryFolder(const std::string& relativeFolder) {
  std::string folder = relativeFolder;
  for (char& c : folder)
    if (c == '/') c = '\\';
  return folder;
}

bool SyncIsProjectPart(const std::string& extension) {
  return extension == ".vlg" || extension == ".vlm" || extension == ".vlk" ||
         extension == ".meshz";
}

bool SyncIsWebAddress(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// True when `path` (existing or not) lies below `root` once links are
// followed.
bool SyncStaysInside(const fs::path& path, const fs::path& root) {
  boost::system::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f)
    if (f == full.end() || *f != *b) return false;
  return f != full.end();
}

struct SyncCheckQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  // Runs one queued check; false when none was left.
  bool RunOne() {
    std::function<void()> item;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (items.empty()) return false;
      item = std::move(items.front());
      items.pop_front();
    }
    item();
    return true;
  }
};

}  // namespace

ClassroomFileSync::ClassroomFileSync(VolumeLibrary* volumes, PresentationLibrary* presentations,
                                     std::function<std::string()> accountID, Settings settings,
                                     WebUtils::Service* service, TaskManager* pool)
    : m_volumes(volumes),
      m_presentations(presentations),
      m_accountID(std::move(accountID)),
      m_settings(std::move(settings)),
      m_service(service),
      m_pool(pool) {}

ClassroomFileSync::~ClassroomFileSync() {
  m_cancelled.store(true);
  std::unique_lock<std::mutex> lock(m_runMutex);
  m_runEnded.wait(lock, [this] { return !m_running.load(); });
}

WebUtils::Service& ClassroomFileSync::Service() const {
  return m_service ? *m_service : WebUtils::Service::GetInstance();
}

std::string ClassroomFileSync::SyncedFolder() {
  return SB::FileSystem::GetAbsolutePath(kSyncFolderName, SB::Location::ProgramData).string();
}

std::string ClassroomFileSync::GetDownloadName() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_status;
}

void ClassroomFileSync::SetStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  m_status = text;
}

bool ClassroomFileSync::ResolveKey(const std::string& key, KeyPath& out, std::string& error) {
  out = KeyPath();
  std::string path = key;
  if (!path.empty() && path.back() == '/') {
    out.folder = true;
    path.pop_back();
  }
  if (path.find('\0') != std::string::npos) {
    error = "it holds a NUL";
    return false;
  }
  if (path.find('\\') != std::string::npos) {
    error = "it holds a backslash";
    return false;
  }
  if (!path.empty() && path.front() == '/') {
    error = "it is absolute";
    return false;
  }
  std::vector<std::string> components;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    components.push_back(path.substr(start, slash == std::string::npos ? std::string::npos
                                                                         : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& component : components) {
    if (component.empty() || component == "." || component == "..") {
      error = "it has an empty, \".\" or \"..\" component";
      return false;
    }
    if (component.find(':') != std::string::npos) {
      error = "it names a drive or a stream";
      return false;
    }
  }
  if (components.size() < 2) {
    error = "it names no file below a teacher";
    return false;
  }
  out.teacher = components.front();
  for (size_t i = 1; i < components.size(); ++i) {
    if (i > 1) out.relative += '/';
    out.relative += components[i];
  }
  return true;
}

std::vector<std::pair<ClassroomFileSync::KeyPath, std::string>> ClassroomFileSync::ReadFileList(
    const Json::Value& list) {
  std::vector<std::pair<KeyPath, std::string>> out;
  if (!list.isObject()) return out;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const std::string key = it.name();
    KeyPath path;
    std::string error;
    if (!ResolveKey(key, path, error)) {
      std::string shown = key;
      for (char& c : shown)
        if (c == '\0') c = '?';
      VLERROR("Refused the published key %s: %s", shown.c_str(), error.c_str());
      continue;
    }
    out.emplace_back(path, it->isString() ? it->asString() : std::string());
  }
  return out;
}

bool ClassroomFileSync::SyncEducationFiles() {
  bool expected = false;
  if (!m_running.compare_exchange_strong(expected, true)) {
    VLWARNING("A classroom sync is running already; the new one is refused");
    return false;
  }
  m_cancelled.store(false);
  m_percent.store(0.0f);
  m_currentItem.store(0);
  m_itemCount.store(0);
  TaskManager* pool = m_pool ? m_pool : TaskManager::GetInstance();
  // Ends the run when the task is done, and also when a stopping pool
  // destroys it unrun, so that nobody waits for a run that never comes.
  std::shared_ptr<void> end(nullptr, [this](void*) { EndRun(); });
  pool->AddTask(new TaskManager::Task(
      [this, end](std::function<void()>&) mutable {
        Run();
        end.reset();
      },
      "Classroom file sync"));
  return true;
}

void ClassroomFileSync::Finish() {
  m_percent.store(100.0f);
  m_verifying.store(false);
}

void ClassroomFileSync::Run() {
  for (int restarts = 0;; ++restarts) {
    RunResult result = RunResult::DONE;
    try {
      result = RunOnce();
    } catch (const std::exception& e) {
      VLERROR("The classroom sync failed: %s", e.what());
      Finish();
    }
    if (result == RunResult::DONE) break;
    if (restarts == kSyncMaxRestarts) {
      VLERROR("Presigned URLs kept expiring; the sync gave up after %d restarts",
              kSyncMaxRestarts);
      Finish();
      break;
    }
    m_percent.store(0.0f);
    m_currentItem.store(0);
    m_itemCount.store(0);
  }
}

void ClassroomFileSync::EndRun() {
  // Notified under the lock: the destructor returns (and the condition
  // variable goes) as soon as it can see the run is over.
  std::lock_guard<std::mutex> lock(m_runMutex);
  m_running.store(false);
  m_runEnded.notify_all();
}

Json::Value ClassroomFileSync::FetchFileList(const std::string& accountID) {
  std::string escaped;
  WebUtils::UrlEncode(accountID, escaped);
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(WebUtils::JoinUrl(m_settings.backend, "getAdminFiles2") + escaped);
  request.SetMaxBodySize(8 << 20);  // the file list
  request.AddHeader("vlg-client-secret", m_settings.clientSecret);
  request.SetTimeout(kSyncListTimeoutSeconds);
  const WebUtils::UrlResponsePtr response =
      WebUtils::SendBlocking(Service(), request, "The classroom file list", kSyncAnswerLimitSeconds);
  if (!response || response->GetStatusCode() != 200) return Json::Value();
  return response->GetResponseJson();
}

Json::Value ClassroomFileSync::FetchAddresses(const Json::Value& list) {
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::POST);
  request.SetUrl(WebUtils::JoinUrl(m_settings.backend, "getAdminFileDownloadURLs2"));
  request.SetMaxBodySize(8 << 20);  // download addresses, one per file
  request.AddHeader("vlg-client-secret", m_settings.clientSecret);
  request.AddHeader("Content-Type", "application/json");
  request.SetData(WebUtils::WriteCompactJson(list));
  const WebUtils::UrlResponsePtr response = WebUtils::SendBlocking(
      Service(), request, "The classroom download addresses", kSyncAnswerLimitSeconds);
  if (!response || response->GetStatusCode() != 200) return Json::Value();
  return response->GetResponseJson();
}

ClassroomFileSync::RunResult ClassroomFileSync::RunOnce() {
  SetStatus("Getting file hashes...");
  if (!WebUtils::IsCredentialSafeUrl(m_settings.backend)) {
    VLERROR("The classroom sync needs an https backend; %s is refused",
            WebUtils::BaseAddressForLog(m_settings.backend).c_str());
    Finish();
    return RunResult::DONE;
  }
  const Json::Value fileList = FetchFileList(m_accountID ? m_accountID() : std::string());
  const auto entries = ReadFileList(fileList);

  SetStatus("Verifying file hashes...");
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_downloads = Json::Value(Json::arrayValue);
  }
  m_itemCount.store(static_cast<int>(entries.size()));
  m_currentItem.store(0);
  m_verifying.store(true);
  {
    std::lock_guard<std::mutex> lock(m_counterMutex);
    m_checksLeft = static_cast<int>(entries.size());
    m_checksTotal = m_checksLeft;
  }
  auto queue = std::make_shared<SyncCheckQueue>();
  for (const auto& [key, expected] : entries)
    queue->items.push_back([this, key = key, expected = expected] { Check(key, expected); });
  TaskManager* pool = m_pool ? m_pool : TaskManager::GetInstance();
  for (size_t i = 0; i < entries.size(); ++i)
    pool->AddTask(new TaskManager::Task([queue](std::function<void()>&) { queue->RunOne(); },
                                        "Classroom file check"));
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_counterMutex);
      if (m_checksLeft <= 0) break;
    }
    // The checks may wait for a worker this run holds: run them here too.
    if (!queue->RunOne()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_verifying.store(false);

  Json::Value downloads;
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    downloads = m_downloads;
  }
  if (downloads.empty() || m_cancelled.load()) {
    Finish();
    return RunResult::DONE;
  }

  const Json::Value addresses = FetchAddresses(downloads);
  m_itemCount.store(static_cast<int>(downloads.size()));
  if (!addresses.isArray() || addresses.size() != downloads.size()) {
    VLERROR("Wrong number of presigned URLs. Aborting sync");
    Finish();
    return RunResult::DONE;
  }
  const fs::path synced = SyncedFolder();
  boost::system::error_code ec;
  fs::create_directories(synced, ec);

  // Projects are filed once the run's downloads are done: a project opens
  // only with its side files, which may come later in the list.
  std::vector<std::pair<KeyPath, std::string>> projects;
  for (Json::ArrayIndex i = 0; i < downloads.size(); ++i) {
    if (m_cancelled.load()) {
      Finish();
      return RunResult::DONE;
    }
    KeyPath key;
    key.teacher = downloads[i]["teacherId"].asString();
    key.relative = downloads[i]["filePath"].asString();
    SetStatus("Downloading " + Utf8ToString(key.relative));
    m_currentItem.store(static_cast<int>(i) + 1);
    const std::string url = addresses[i].isString() ? addresses[i].asString() : std::string();
    const fs::path destination = synced / key.relative;
    fs::create_directories(destination.parent_path(), ec);
    if (!SyncStaysInside(destination, synced)) {
      VLERROR("Failed to open destination for download: %s (it leaves %s)",
              destination.string().c_str(), kSyncFolderName);
      continue;
    }
    if (!SyncIsWebAddress(url)) {
      VLERROR("Error downloading file using presigned URL: %s",
              WebUtils::UrlForLog(url).c_str());
      continue;
    }
    const int result = Download(url, destination.string());
    if (result == 1) return RunResult::RESTART;
    if (result == 0 && SyncExtension(key.relative) == ".vlg")
      projects.emplace_back(key, destination.string());
    else if (result == 0)
      FileDownloaded(key, destination.string());
  }
  for (const auto& [key, destination] : projects) FileDownloaded(key, destination);
  if (m_volumes) {
    std::lock_guard<std::mutex> lock(m_libraryMutex);
    m_volumes->ReloadLibrary();
  }
  Finish();
  return RunResult::DONE;
}

int ClassroomFileSync::Download(const std::string& url, const std::string& destination) {
  // Into a file of its own beside the destination, which it replaces only
  // once complete.
  const std::string partial = destination + ".part";
  int status = 0;
  bool complete = false;
  {
    SB::FileHandle sink =
        SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!sink.Valid()) {
      VLERROR("Failed to open destination for download: %s", destination.c_str());
      return -1;
    }
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::GET);
    request.SetUrl(url);
    request.SetDeadline(kSyncDownloadDeadlineSeconds);
    const int item = m_currentItem.load();
    const int count = std::max(1, m_itemCount.load());
    request.SetProgressCallback([this, item, count](int percent) {
      m_percent.store((static_cast<float>(item - 1) * 100.0f + static_cast<float>(percent)) /
                      static_cast<float>(count));
    });
    const WebUtils::UrlResponsePtr response =
        Service().SendAndWait(request, sink, std::chrono::seconds(kSyncDownloadDeadlineSeconds));
    status = response ? response->GetStatusCode() : 0;
    complete = response && response->IsFinished();
    sink.Flush();
  }
  boost::system::error_code ec;
  if (status == 403) {
    VLERROR("Presigned URL expired, running sync again");
    fs::remove(partial, ec);
    return 1;
  }
  if (status != 200 || !complete) {
    VLERROR("Error downloading file using presigned URL: %s", WebUtils::UrlForLog(url).c_str());
    fs::remove(partial, ec);
    return -1;
  }
  fs::rename(partial, destination, ec);
  if (ec) {
    VLERROR("Failed to open destination for download: %s", destination.c_str());
    fs::remove(partial, ec);
    return -1;
  }
  return 0;
}

void ClassroomFileSync::FileDownloaded(const KeyPath& key, const std::string& destination) {
  const std::string extension = SyncExtension(key.relative);
  const std::string parent = SyncParent(key.relative);
  std::lock_guard<std::mutex> lock(m_libraryMutex);
  if (extension == ".vlp") {
    if (!m_presentations) return;
    const std::string name = SyncFileName(key.relative);
    if (m_presentations->HasFile(name))
      m_presentations->RemoveFile(m_presentations->GetPathFromFilename(name));
    m_presentations->ImportFile(destination);
    if (!parent.empty()) m_presentations->ChangeFileLocation(name, parent);
    boost::system::error_code ec;
    fs::remove(destination, ec);
    return;
  }
  if (extension != ".vlg" || !m_volumes) return;
  if (!ProjectIO::IsAProjectFile(destination)) return;
  VolumeLibrary::LibraryEntry entry;
  entry.name = SyncStem(key.relative);
  entry.path = destination;
  entry.displayPath = SyncLibraryFolder(parent);
  entry.local = true;
  entry.mandatory = false;
  entry.isSigned = VolumeLibrary::LibraryEntry::UNKNOWN;
  bool standard = false;
  try {
    standard = ProjectIO::CheckStandardProjectFile(destination);
  } catch (const std::exception& e) {
    VLERROR("The downloaded project %s cannot be checked: %s", destination.c_str(), e.what());
  }
  std::string hash;
  if (standard) {
    entry.isSigned = VolumeLibrary::LibraryEntry::SIGNED;
    ProjectIO::Project project = ProjectIO::OpenProject(destination);
    entry.creationDate = project.GetProjectCreationTime();
    hash = project.GetProjectHash();
    project.Close();
    if (!hash.empty()) {
      hash.resize(64, '\0');
    } else {
      SB::FileHandle file =
          SB::FileSystem::OpenFile(destination, SB::IFile::FILE_READ, SB::Location::WorkingDir);
      hash = sha256(file, file.GetSize());
    }
  }
  m_volumes->PutEntry(entry, hash);
}

void ClassroomFileSync::Check(const KeyPath& key, const std::string& expected) {
  const auto countDown = [this] {
    std::lock_guard<std::mutex> lock(m_counterMutex);
    --m_checksLeft;
    m_currentItem.store(m_checksTotal - m_checksLeft);
  };
  if (m_cancelled.load()) {
    countDown();
    return;
  }
  const std::string extension = SyncExtension(key.relative);
  const std::string name = SyncFileName(key.relative);
  const std::string parent = SyncParent(key.relative);
  SB::FileHandle local;
  VolumeLibrary::LibraryEntry entry;
  if (extension == ".vlp") {
    std::lock_guard<std::mutex> lock(m_libraryMutex);
    if (m_presentations) local = m_presentations->GetPresentationFileHandle(name);
  } else if (SyncIsProjectPart(extension)) {
    std::lock_guard<std::mutex> lock(m_libraryMutex);
    if (m_volumes) entry = m_volumes->GetEntry(SyncStem(key.relative));
    if (!entry.name.empty() && !entry.path.empty()) {
      fs::path path(entry.path);
      path.replace_extension(extension);
      local = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    }
  } else {
    if (key.folder) {
      {
        std::lock_guard<std::mutex> lock(m_libraryMutex);
        if (m_presentations) m_presentations->CreateFolder(key.relative);
        if (m_volumes) m_volumes->AddFolder(SyncLibraryFolder(key.relative));
      }
      boost::system::error_code ec;
      fs::create_directories(fs::path(SyncedFolder()) / key.relative, ec);
    } else {
      VLERROR("Unknown file type. Skipping: %s", key.relative.c_str());
    }
    countDown();
    return;
  }

  uint32_t crc = 0;
  if (local.Valid() && WebUtils::FileCrc32(local, crc) &&
      WebUtils::Crc32Base64Text(crc) == expected) {
    std::lock_guard<std::mutex> lock(m_libraryMutex);
    if (extension == ".vlp" && m_presentations) {
      if (m_presentations->GetPathFromFilename(name) != fs::path("presentation") / key.relative)
        m_presentations->ChangeFileLocation(name, parent);
    } else if (extension == ".vlg" && m_volumes) {
      if (entry.displayPath != SyncLibraryFolder(parent)) {
        entry.displayPath = SyncLibraryFolder(parent);
        m_volumes->PutEntry(entry, "");
      }
    }
  } else {
    Json::Value item;
    item["teacherId"] = key.teacher;
    item["filePath"] = key.relative;
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_downloads.append(item);
  }
  countDown();
}

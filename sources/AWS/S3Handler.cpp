/*
 * Moves files between disk and bucket through two queues: public calls append tasks to m_tasks,
 * Update gives the front task a handle and puts a Job in m_jobs, and a worker takes that through
 * RunJob to OnStatus. OnStatus then either launches a retry or removes the task and leaves a
 * Notice for a later Update to deliver. A task without a handle is waiting; just the front one
 * gets a handle, so transfers don't overlap. Where locks nest, m_tasksMutex is taken first and
 * m_credentialsMutex or m_jobsMutex inside it; the reverse order could deadlock.
 */
#include "AWS/S3Handler.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Online/UserAuthenticator.h"
#include "SBFramework/SBAssert.h"
#include "platform/S3/S3Client.h"
#include "SBFramework/SBUsableCores.h"

namespace {

// The text after the last ":" (two colons in a row give an empty piece, so
// "a:" gives ""); an identifier without a colon is used whole.
std::string S3HandlerLastPiece(const std::string& roleId) {
  const size_t colon = roleId.rfind(':');
  return colon == std::string::npos ? roleId : roleId.substr(colon + 1);
}

// Ignores the case of `text` alone, so `suffix` must be given in lower case. The length test comes
// first because std::equal would otherwise run past the start of a shorter `text`.
bool S3HandlerEndsWith(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char lower, char c) {
    return std::tolower(static_cast<unsigned char>(c)) == lower;
  });
}

}  // namespace

S3Handler::S3Handler(UserAuthenticator* authenticator) : m_userAuthenticator(authenticator) {}

S3Handler::~S3Handler() {
  // The settings callback holds a raw `this`, so it has to go before the members do. After
  // ClearCredentials it is already removed, and the flag keeps this from removing one installed
  // since by another owner.
  bool mirrored = false;
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    mirrored = m_hasCredentials;
  }
  if (mirrored) ConfigManager::SetVariableChangedCallback({});
  StopWorkers();
  std::error_code error;
  for (const TransferTask& task : m_tasks)
    if (task.removeLocalAfter) std::filesystem::remove(task.localFile, error);
}

double S3Handler::RetryDelaySeconds(int retry) {
  // The shift is held to 0..8: retry 3 gives 1 << 2 = 4 s, retry 9 and above stay at 256 s, and
  // zero or a negative number counts as the first retry.
  return static_cast<double>(1 << std::clamp(retry - 1, 0, 8));
}

bool S3Handler::IsSecretSetting(const std::string& name) {
  return S3HandlerEndsWith(name, "secret") || S3HandlerEndsWith(name, "password") ||
         S3HandlerEndsWith(name, "token");
}

std::string S3Handler::WithoutSecrets(const std::string& configText) {
  pugi::xml_document document;
  if (!document.load_buffer(configText.data(), configText.size()) || !document.document_element())
    return {};
  std::vector<pugi::xml_node> secret;
  // The XPath takes elements at any depth that carry a name attribute; removing one drops its
  // children with it.
  for (const pugi::xpath_node& node : document.select_nodes("//*[@name]"))
    if (IsSecretSetting(node.node().attribute("name").value())) secret.push_back(node.node());
  for (pugi::xml_node& node : secret) node.parent().remove_child(node);
  std::ostringstream out;
  document.save(out, "\t");
  return out.str();
}

// Reads the authenticator's present tokens, so a client built after a new login carries the new
// ones. m_userAuthenticator must not be null here; SetCredentials and WithRelogin test it first.
std::shared_ptr<S3::Client> S3Handler::MakeClient() const {
  S3::Credentials credentials;
  credentials.accessKeyId = m_userAuthenticator->GetAwsTokenID_DYDB_S3();
  credentials.secretAccessKey = m_userAuthenticator->GetAwsTokenSecret_DYDB_S3();
  credentials.sessionToken = m_userAuthenticator->GetAwsSessionToken_DYDB_S3();
  S3::ClientConfiguration configuration = S3::ConfigurationFromSettings(kRegion);
  return std::make_shared<S3::Client>(std::move(credentials), std::move(configuration));
}

// May be called again while signed in: the new client replaces the shared pointer, jobs already
// launched keep the client they hold, and the existing workers stay.
void S3Handler::SetCredentials() {
  if (!m_userAuthenticator) {
    VLERROR("Cloud storage: no account to take credentials from");
    return;
  }
  std::shared_ptr<S3::Client> client = MakeClient();
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    m_s3Client = std::move(client);
    // A role identifier such as "region:1234" gives the folder "1234".
    m_accountID = S3HandlerLastPiece(m_userAuthenticator->GetAwsRoleID_DYDB_S3());
    m_hasCredentials = true;
  }
  {
    std::lock_guard<std::mutex> lock(m_jobsMutex);
    if (m_workers.empty()) {
      m_stopping = false;
      const unsigned hardware = SB::UsableCores();
      // With 8 usable cores 7 workers start; with 1 or 0 there is still one.
      const unsigned count = hardware > 1 ? hardware - 1 : 1;
      for (unsigned i = 0; i < count; ++i) {
        m_workers.emplace_back([this] {
          for (;;) {
            Job job;
            {
              std::unique_lock<std::mutex> jobsLock(m_jobsMutex);
              m_jobsChanged.wait(jobsLock, [this] { return m_stopping || !m_jobs.empty(); });
              // Stopping is tested before a job is taken, so shutdown wins over queued work. The
              // lock ends with this block, leaving m_jobsMutex free while RunJob transfers.
              if (m_stopping) return;
              job = std::move(m_jobs.front());
              m_jobs.pop_front();
            }
            RunJob(job);
          }
        });
      }
    }
  }
  ConfigManager::SetVariableChangedCallback([this] { MirrorSettings(); });
}

// m_hasCredentials is what Update tests before starting a task, so waiting tasks stay queued until
// the next SetCredentials. A transfer already running is not cancelled and keeps its own client.
void S3Handler::ClearCredentials() {
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    m_accountID.clear();
    m_hasCredentials = false;
  }
  ConfigManager::SetVariableChangedCallback({});
}

std::string S3Handler::GetAccountID() const {
  std::lock_guard<std::mutex> lock(m_credentialsMutex);
  return m_accountID;
}

void S3Handler::SetAccountID(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_credentialsMutex);
  m_accountID = id;
}

// GetAccountID locks m_credentialsMutex, so a caller must not hold it. The empty key is refused
// before key.front() is read. Just a whole segment ".." counts: "a/../b" is refused, "a/..b"
// passes.
std::string S3Handler::CheckKey(const std::string& key) const {
  if (GetAccountID().empty()) return "no user folder (the account identifier is empty)";
  if (key.empty()) return "an empty path";
  if (key.front() == '/') return "\"" + key + "\" begins with \"/\"";
  std::istringstream segments(key);
  std::string segment;
  while (std::getline(segments, segment, '/'))
    if (segment == "..") return "\"" + key + "\" holds \"..\"";
  return {};
}

// Runs `call` once and, after an ExpiredToken answer and a successful token login, once more; a
// second failure is returned as it stands. The client is copied under the lock but used outside
// it, so a slow request doesn't block other threads and the client outlives a replacement.
// m_s3Client must be set, which the callers check.
template <typename Call>
auto S3Handler::WithRelogin(const Call& call) {
  std::shared_ptr<S3::Client> client;
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    client = m_s3Client;
  }
  S3::Outcome outcome = call(*client);
  if (!outcome.success && outcome.errorCode == "ExpiredToken" && m_userAuthenticator &&
      m_userAuthenticator->LogInWithToken() == UserAuthenticator::SUCCESS) {
    // The repeat carries the renewed credentials: the expired ones would
    // only be refused again.
    client = MakeClient();
    {
      std::lock_guard<std::mutex> lock(m_credentialsMutex);
      m_s3Client = client;
    }
    outcome = call(*client);
  }
  return outcome;
}

std::map<std::string, uint64_t> S3Handler::ListFiles() {
  std::map<std::string, uint64_t> files;
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    if (!m_hasCredentials || !m_s3Client) {
      VLERROR("S3 error listing files: not signed in to cloud storage");
      return files;
    }
  }
  const std::string account = GetAccountID();
  if (account.empty()) {
    VLERROR("S3 error listing files: no user folder (the account identifier is empty)");
    return files;
  }
  // The closing slash keeps account "42" from also listing the objects of "421".
  const std::string prefix = account + "/";
  const S3::Outcome outcome =
      WithRelogin([&](const S3::Client& client) { return client.ListObjects(kBucket, prefix); });
  if (!outcome.success) {
    VLERROR("S3 error listing files: %s",
            (outcome.errorMessage.empty() ? outcome.error : outcome.errorMessage).c_str());
    return files;
  }
  for (const S3::ObjectSummary& object : outcome.objects) {
    // With the prefix "42/", the key "42/a/b.xml" is listed as "a/b.xml"; an object named just
    // "42/" has no name left and is skipped.
    if (object.key.size() <= prefix.size() || object.key.compare(0, prefix.size(), prefix) != 0)
      continue;
    files[object.key.substr(prefix.size())] = object.size;
  }
  return files;
}

bool S3Handler::DeleteS3File(const std::filesystem::path& relativePath) {
  const std::string name = relativePath.filename().string();
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    if (!m_hasCredentials || !m_s3Client) {
      VLERROR("S3 error deleting %s: not signed in to cloud storage", name.c_str());
      return false;
    }
  }
  const std::string relative = relativePath.generic_string();
  const std::string refused = CheckKey(relative);
  if (!refused.empty()) {
    VLERROR("S3 error deleting %s: %s", name.c_str(), refused.c_str());
    return false;
  }
  const std::string key = GetAccountID() + "/" + relative;
  const S3::Outcome outcome =
      WithRelogin([&](const S3::Client& client) { return client.DeleteObject(kBucket, key); });
  if (!outcome.success) {
    VLERROR("S3 error deleting %s: %s", name.c_str(),
            (outcome.errorMessage.empty() ? outcome.error : outcome.errorMessage).c_str());
    return false;
  }
  return true;
}

// The two paths are kept as given because CancelTransfer finds a task by that pair. The account is
// not put in front of an upload's key, so the caller supplies the complete key.
void S3Handler::AddUploadTask(const std::string& localPath, const std::string& key,
                              CSharpCallback* started, CSharpCallback* finished) {
  TransferTask task;
  task.firstPath = localPath;
  task.secondPath = key;
  task.key = key;
  task.localFile = localPath;
  task.startedCallback = started;
  task.finishedCallback = finished;
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  task.id = m_nextTaskId++;
  m_tasks.push_back(std::move(task));
}

void S3Handler::AddUploadTask(const std::string& path, const std::string& key,
                              std::function<void(double)> progress,
                              std::function<void(bool)> done) {
  TransferTask task;
  task.firstPath = path;
  task.secondPath = key;
  task.key = key;
  task.localFile = path;
  task.progress = std::move(progress);
  task.done = std::move(done);
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  task.id = m_nextTaskId++;
  m_tasks.push_back(std::move(task));
}

// The remote path is the first of the pair here and the local one the second, the reverse of an
// upload; CancelTransfer needs the same order.
void S3Handler::AddDownloadTask(const std::filesystem::path& relativePath,
                                const std::filesystem::path& localPath, CSharpCallback* started,
                                CSharpCallback* finished) {
  TransferTask task;
  task.firstPath = relativePath;
  task.secondPath = localPath;
  task.download = true;
  task.key = relativePath.generic_string();
  task.localFile = localPath.string();
  task.startedCallback = started;
  task.finishedCallback = finished;
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  task.id = m_nextTaskId++;
  m_tasks.push_back(std::move(task));
}

std::vector<S3Handler::UploadTask> S3Handler::GetUploadTasks() {
  std::vector<UploadTask> uploads;
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  for (const TransferTask& task : m_tasks)
    if (!task.download) uploads.push_back({task.localFile, task.key, task.progress, task.done});
  return uploads;
}

bool S3Handler::GetIsInProgress() {
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  // OnStatus replaces the front handle for a retry rather than clearing it, so this stays true
  // while a retry waits.
  return !m_tasks.empty() && m_tasks.front().handle != nullptr;
}

// A running match is just flagged, and its task stays until OnStatus removes it. Otherwise waiting
// matches are erased, and their callbacks are told by a later Update. The result is true even when
// no task matched.
bool S3Handler::CancelTransfer(const std::filesystem::path& first,
                               const std::filesystem::path& second) {
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  if (m_tasks.empty()) {
    VLERROR("Can't cancel transfer now; no transfer is in progress.");
    return false;
  }
  TransferTask& front = m_tasks.front();
  if (front.handle && front.firstPath == first && front.secondPath == second) {
    front.handle->cancel = true;
    // Wakes a retry that is waiting out its delay.
    std::lock_guard<std::mutex> jobsLock(m_jobsMutex);
    // Notifying under the lock means a worker that has just tested its condition is already
    // waiting and can't miss the wake-up.
    m_jobsChanged.notify_all();
    return true;
  }
  std::error_code error;
  for (auto task = m_tasks.begin(); task != m_tasks.end();) {
    if (!task->handle && task->firstPath == first && task->secondPath == second) {
      // This task never started, so its started callback is cancelled along with the finished one.
      if (task->startedCallback) m_notices.push_back({task->startedCallback, true, {}, false});
      m_notices.push_back({task->finishedCallback, true, task->done, false});
      if (task->removeLocalAfter) std::filesystem::remove(task->localFile, error);
      task = m_tasks.erase(task);
    } else {
      ++task;
    }
  }
  return true;
}

// Starts at most one transfer per call. State is gathered under the locks and the host's callbacks
// run after their release, so a callback may itself queue or cancel transfers without deadlocking.
void S3Handler::Update() {
  std::vector<Notice> notices;
  std::shared_ptr<TransferHandle> started;
  CSharpCallback* startedCallback = nullptr;
  std::string refusedKey;
  std::string refusal;
  std::shared_ptr<S3::Client> client;
  std::string account;
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    if (m_hasCredentials) client = m_s3Client;
    account = m_accountID;
  }
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    notices.swap(m_notices);
    if (client && !m_tasks.empty() && !m_tasks.front().handle) {
      TransferTask& front = m_tasks.front();
      // Checked at the start rather than when queued, since the account may be set in between. A
      // refused task leaves the queue at once and is reported as cancelled in this same call; the
      // one behind it waits for the next Update.
      refusal = CheckKey(front.key);
      if (!refusal.empty()) {
        refusedKey = front.key;
        notices.push_back({front.finishedCallback, true, front.done, false});
        std::error_code error;
        if (front.removeLocalAfter) std::filesystem::remove(front.localFile, error);
        m_tasks.pop_front();
      } else {
        auto handle = std::make_shared<TransferHandle>();
        handle->download = front.download;
        handle->localFile = front.localFile;
        // A download's key is built from the account at the moment it starts.
        handle->key = front.download ? account + "/" + front.key : front.key;
        handle->status = TransferHandle::IN_PROGRESS;
        front.handle = handle;
        started = handle;
        startedCallback = front.startedCallback;
      }
    }
  }
  if (!refusal.empty())
    VLERROR("Cloud storage: the transfer of %s is refused: %s", refusedKey.c_str(),
            refusal.c_str());
  // Started outside the queue's lock: a status report from the worker can
  // never wait on this thread.
  if (started) {
    Launch({started, client, 0.0});
    if (startedCallback) startedCallback->PerformVoidCallback();
  }
  for (Notice& notice : notices) {
    if (notice.callback) {
      if (notice.cancel)
        notice.callback->CancelCallback();
      else
        notice.callback->PerformVoidCallback();
    }
    if (notice.done) notice.done(notice.doneValue);
  }
}

void S3Handler::Launch(Job job) {
  std::lock_guard<std::mutex> lock(m_jobsMutex);
  // No worker would take the job any more, so a retry raised during shutdown is dropped.
  if (m_stopping) return;
  m_jobs.push_back(std::move(job));
  m_jobsChanged.notify_one();
}

// Runs one attempt and ends in OnStatus, except when the handler stops during the delay: the task
// then stays in the queue, and the destructor deletes its temporary copy.
void S3Handler::RunJob(const Job& job) {
  TransferHandle& handle = *job.handle;
  if (job.delaySeconds > 0) {
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    m_jobsChanged.wait_for(lock, std::chrono::duration<double>(job.delaySeconds),
                           [&] { return m_stopping || handle.cancel.load(); });
    if (m_stopping) return;
  }
  if (handle.cancel) {
    handle.status = TransferHandle::CANCELED;
    OnStatus(job.handle);
    return;
  }
  std::function<void(double)> taskProgress;
  {
    // The function is copied so that it can be called later without m_tasksMutex held.
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    if (!m_tasks.empty() && m_tasks.front().handle == job.handle)
      taskProgress = m_tasks.front().progress;
  }
  const S3::TransferProgress progress = [&](uint64_t done, uint64_t total) {
    handle.bytesTransferred = done;
    handle.bytesTotal = total;
    // A total of 0 gives no fraction; otherwise 256 of 1024 bytes gives 0.25.
    if (total == 0) return;
    const float fraction = static_cast<float>(done) / static_cast<float>(total);
    m_progress = fraction;
    if (taskProgress) taskProgress(fraction);
  };
  const S3::Outcome outcome =
      handle.download
          ? job.client->GetObjectToFile(kBucket, handle.key, handle.localFile, progress,
                                        &handle.cancel)
          : job.client->PutObjectFromFile(kBucket, handle.key, handle.localFile,
                                          "application/octet-stream", progress, &handle.cancel);
  handle.error = outcome.errorMessage.empty() ? outcome.error
                                              : outcome.errorCode + ": " + outcome.errorMessage;
  // Success is tested before the cancel flag, so a cancel that arrives after the object has gone
  // through still ends as COMPLETED.
  handle.status = outcome.success ? TransferHandle::COMPLETED
                  : handle.cancel ? TransferHandle::CANCELED
                                  : TransferHandle::FAILED;
  OnStatus(job.handle);
}

// Settles one attempt; a report whose handle is no longer the front task's is ignored. With
// kMaxRetries at 3 a failing transfer makes 4 attempts, 1, 2 and 4 s apart.
void S3Handler::OnStatus(const std::shared_ptr<TransferHandle>& handle) {
  std::optional<Job> retry;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    if (m_tasks.empty() || m_tasks.front().handle != handle) return;
    TransferTask& front = m_tasks.front();
    const TransferHandle::Status status = handle->GetStatus();
    if (status == TransferHandle::IN_PROGRESS || status == TransferHandle::NOT_STARTED) return;
    if (status == TransferHandle::FAILED && front.retries < kMaxRetries) {
      ++front.retries;
      // A fresh handle starts the byte counts and status over. The key is carried along, so a
      // retry goes to the same folder even if the account has changed.
      auto next = std::make_shared<TransferHandle>();
      next->download = handle->download;
      next->localFile = handle->localFile;
      next->key = handle->key;
      next->status = TransferHandle::IN_PROGRESS;
      front.handle = next;
      std::shared_ptr<S3::Client> client;
      {
        std::lock_guard<std::mutex> credentialsLock(m_credentialsMutex);
        // Read anew, so the retry uses credentials renewed since the last attempt.
        client = m_s3Client;
      }
      retry = Job{next, client, RetryDelaySeconds(front.retries)};
      failure = handle->error;
    } else {
      // An empty `failure` is what keeps the log below quiet for completed and cancelled
      // transfers, so a failure without text needs a word of its own.
      if (status == TransferHandle::FAILED)
        failure = handle->error.empty() ? std::string("failed") : handle->error;
      const bool completed = status == TransferHandle::COMPLETED;
      m_notices.push_back({front.finishedCallback, !completed, front.done, completed});
      std::error_code error;
      if (front.removeLocalAfter) std::filesystem::remove(front.localFile, error);
      m_tasks.pop_front();
      m_progress = 0.0f;
    }
  }
  // `handle` is still valid here although the queue has let go of it: the worker's job holds a
  // reference too.
  const char* direction = handle->download ? "download" : "upload";
  if (retry) {
    Print(LOG_WARNING, "Cloud storage: the %s of %s failed (%s); retrying in %.0f s", direction,
          handle->key.c_str(), failure.c_str(), retry->delaySeconds);
    Launch(std::move(*retry));
  } else if (!failure.empty()) {
    VLERROR("Cloud storage: the %s of %s failed after %d retries: %s", direction,
            handle->key.c_str(), kMaxRetries, failure.c_str());
  }
}

// Cancel flags are set first so that running transfers can end early instead of holding up the
// joins. The threads are moved out and joined without m_jobsMutex, which they need in order to see
// m_stopping.
void S3Handler::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    for (TransferTask& task : m_tasks)
      if (task.handle) task.handle->cancel = true;
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_jobsMutex);
    m_stopping = true;
    m_jobs.clear();
    m_jobsChanged.notify_all();
    workers.swap(m_workers);
  }
  for (std::thread& worker : workers) worker.join();
}

// Each change queues its own upload, and the queue sends them in order, so the newest copy is the
// last one written.
void S3Handler::MirrorSettings() {
  const std::string account = GetAccountID();
  {
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    if (!m_hasCredentials) return;
  }
  const boost::filesystem::path snapshot = ConfigManager::CreateTempConfig();
  if (snapshot.empty()) {
    VLERROR("Cloud storage: no copy of the settings to mirror");
    return;
  }
  std::ifstream in(snapshot.string(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string mirrored = WithoutSecrets(text.str());
  // A snapshot that can't be opened, is empty or isn't XML ends here as well, since WithoutSecrets
  // gives an empty text for each.
  if (mirrored.empty()) {
    VLERROR("Cloud storage: the settings copy %s could not be read; it is not mirrored",
            snapshot.string().c_str());
    return;
  }
  // Process id and counter make names such as "config-mirror-4711-0.xml", so a later change can't
  // overwrite a copy still waiting to be sent.
  const std::filesystem::path copy = std::filesystem::path(snapshot.string()).parent_path() /
                                     ("config-mirror-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(m_mirrorCount++) + ".xml");
  {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << mirrored;
    // Flushing brings out write errors before the copy is queued.
    if (!out.flush()) {
      VLERROR("Cloud storage: the settings copy %s could not be written", copy.string().c_str());
      std::error_code error;
      std::filesystem::remove(copy, error);
      return;
    }
  }
  TransferTask task;
  task.firstPath = copy;
  // With an empty account this becomes "/config.xml", which CheckKey refuses; Update then deletes
  // the copy.
  task.key = account + "/config.xml";
  task.secondPath = task.key;
  task.localFile = copy.string();
  task.removeLocalAfter = true;
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  task.id = m_nextTaskId++;
  m_tasks.push_back(std::move(task));
}

#pragma once
// The signed-in user's files in the cloud bucket: listing and deleting the
// user's objects, uploads and downloads run one at a time from a first-in,
// first-out queue, the running transfer's progress, and a copy of the
// settings file mirrored into the bucket whenever a setting changes.
//
// Every key lies in the user's folder (the account identifier): a call with
// an empty account identifier, or with a path that holds ".." or begins with
// "/", is refused. Calls before SetCredentials fail; queued transfers wait
// for it.
//
// Threads: the host's threads call the members, the engine thread calls
// Update once a frame; transfers run on the handler's own workers. The
// host's callbacks (started, finished, done) are told on the engine thread,
// from Update; progress functions on the transfer's worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CSharpCallback;
class UserAuthenticator;
namespace S3 {
class Client;
}

class S3Handler {
 public:
  // The bucket of every user's files.
  static constexpr const char* kBucket = "velmora.user.data";
  static constexpr const char* kRegion = "us-east-1";
  // Retries of a failed transfer, and the wait before the first (doubling).
  static constexpr int kMaxRetries = 3;

  // One transfer's state, shared by the queue and the worker that runs it.
  struct TransferHandle {
    enum Status : int { NOT_STARTED = 1, IN_PROGRESS = 2, CANCELED = 3, FAILED = 4, COMPLETED = 5 };
    bool download = false;
    std::string localFile;
    std::string key;
    std::atomic<int> status{NOT_STARTED};
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> bytesTransferred{0};
    std::atomic<uint64_t> bytesTotal{0};
    std::string error;  // written by the worker before the status is final
    bool IsMultipart() const { return false; }
    Status GetStatus() const { return static_cast<Status>(status.load()); }
  };

  // One upload the host or a feature queued, as callers see it.
  struct UploadTask {
    std::string path;
    std::string key;
    std::function<void(double)> progress;
    std::function<void(bool)> done;
  };

  // `authenticator` (not owned) gives the storage credentials and re-logins;
  // without one (hosts that sign in elsewhere) SetAccountID names the folder.
  explicit S3Handler(UserAuthenticator* authenticator = nullptr);
  ~S3Handler();
  S3Handler(const S3Handler&) = delete;
  S3Handler& operator=(const S3Handler&) = delete;

  void SetUserAuthenticator(UserAuthenticator* authenticator) {
    m_userAuthenticator = authenticator;
  }

  // Takes the storage credentials from the authenticator, builds the client
  // and the workers, and installs the settings mirror.
  void SetCredentials();
  // Forgets the credentials and the user folder; removes the mirror.
  void ClearCredentials();

  // The user's objects by name inside the user folder, with their sizes;
  // empty on failure (logged).
  std::map<std::string, uint64_t> ListFiles();
  bool DeleteS3File(const std::filesystem::path& relativePath);

  void AddUploadTask(const std::string& localPath, const std::string& key,
                     CSharpCallback* started = nullptr, CSharpCallback* finished = nullptr);
  // The same with functions: `progress` (0..1, on the worker) and `done`
  // (true once the object stands, false when it failed or was cancelled).
  void AddUploadTask(const std::string& path, const std::string& key,
                     std::function<void(double)> progress, std::function<void(bool)> done);
  void AddDownloadTask(const std::filesystem::path& relativePath,
                       const std::filesystem::path& localPath, CSharpCallback* started = nullptr,
                       CSharpCallback* finished = nullptr);
  // Cancels the running transfer of these two paths (it leaves the queue
  // once its worker has stopped) or drops queued ones; false when the queue
  // is empty.
  bool CancelTransfer(const std::filesystem::path& first, const std::filesystem::path& second);

  // Engine thread, once a frame: tells the host what ended and starts the
  // front task when none runs.
  void Update();
  bool GetIsInProgress();
  float GetProgress() const { return m_progress.load(); }

  // A copy of the account identifier; empty when no account is set.
  std::string GetAccountID() const;
  void SetAccountID(const std::string& id);

  // The uploads in the queue (waiting or running), in order.
  std::vector<UploadTask> GetUploadTasks();

  // The seconds before retry n (1-based) of a failed transfer: 1, 2, 4.
  static double RetryDelaySeconds(int retry);
  // Whether a settings name is secret (kept out of the mirrored copy).
  static bool IsSecretSetting(const std::string& name);
  // The settings file's text without its secret settings; empty when it is
  // not a settings document.
  static std::string WithoutSecrets(const std::string& configText);

 private:
  struct TransferTask {
    uint64_t id = 0;
    std::filesystem::path firstPath;
    std::filesystem::path secondPath;
    bool download = false;
    std::string key;        // upload: as given; download: relative path
    std::string localFile;  // upload: source; download: target
    CSharpCallback* startedCallback = nullptr;
    CSharpCallback* finishedCallback = nullptr;
    std::function<void(double)> progress;
    std::function<void(bool)> done;
    bool removeLocalAfter = false;  // the mirror's own temporary copy
    std::shared_ptr<TransferHandle> handle;
    int retries = 0;
  };
  // What Update tells the host on the engine thread.
  struct Notice {
    CSharpCallback* callback = nullptr;
    bool cancel = false;
    std::function<void(bool)> done;
    bool doneValue = false;
  };
  struct Job {
    std::shared_ptr<TransferHandle> handle;
    std::shared_ptr<S3::Client> client;
    double delaySeconds = 0;
  };

  using Clock = std::chrono::steady_clock;
  std::shared_ptr<S3::Client> MakeClient() const;
  // A refused path or key gives the reason; empty when it may be used.
  std::string CheckKey(const std::string& key) const;
  template <typename Call>
  auto WithRelogin(const Call& call);
  void Launch(Job job);
  void RunJob(const Job& job);
  void OnStatus(const std::shared_ptr<TransferHandle>& handle);
  void StopWorkers();
  void MirrorSettings();

  UserAuthenticator* m_userAuthenticator = nullptr;
  mutable std::mutex m_credentialsMutex;  // the client and the account identifier
  std::shared_ptr<S3::Client> m_s3Client;
  std::string m_accountID;
  bool m_hasCredentials = false;

  std::deque<TransferTask> m_tasks;
  std::mutex m_tasksMutex;  // m_tasks, their handles, m_notices
  std::vector<Notice> m_notices;
  uint64_t m_nextTaskId = 1;
  std::atomic<float> m_progress{0.0f};

  // The workers: hardware threads - 1, at least one.
  std::mutex m_jobsMutex;
  std::condition_variable m_jobsChanged;
  std::deque<Job> m_jobs;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
  std::atomic<unsigned> m_mirrorCount{0};
};

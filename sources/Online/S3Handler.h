#pragma once
// The user's cloud storage account. Only the account identifier is here so
// far; transfers come with the cloud-storage work.
//
// The account identifier and the upload queue may be reached from task-pool
// workers (a photo upload waits there for its file): they are guarded by
// the handler's own lock, and kept in a shared block that a waiting task
// holds weakly, so a task that outlives the handler finds it gone instead
// of touching freed memory.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class S3Handler {
 public:
  // One upload waiting for the transfer: a local file and its object key.
  struct UploadTask {
    std::string path;
    std::string key;
    std::function<void(double)> progress;
    std::function<void(bool)> done;
  };

  // What worker threads may reach, under one lock.
  class Shared {
   public:
    std::string GetAccountID() const {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_accountId;
    }
    void SetAccountID(const std::string& id) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_accountId = id;
    }
    void AddUploadTask(UploadTask task) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_uploads.push_back(std::move(task));
    }
    std::vector<UploadTask> GetUploadTasks() const {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_uploads;
    }

   private:
    mutable std::mutex m_mutex;
    std::string m_accountId;
    std::vector<UploadTask> m_uploads;
  };

  S3Handler() = default;
  S3Handler(const S3Handler&) = delete;
  S3Handler& operator=(const S3Handler&) = delete;

  // A copy of the account identifier; empty when no account is set.
  std::string GetAccountID() const { return m_shared->GetAccountID(); }
  void SetAccountID(const std::string& id) { m_shared->SetAccountID(id); }
  // The folder of this account's objects in the bucket: the account
  // identifier.
  std::string GetStorageID() const { return m_shared->GetAccountID(); }

  // Queues an upload of the local file under the key; the callbacks may be
  // empty. The transfer itself comes with the cloud-storage work: until then
  // the tasks wait in the queue. Any thread.
  void AddUploadTask(const std::string& path, const std::string& key,
                     std::function<void(double)> progress, std::function<void(bool)> done) {
    m_shared->AddUploadTask({path, key, std::move(progress), std::move(done)});
  }
  // A copy of the queue. Any thread.
  std::vector<UploadTask> GetUploadTasks() const { return m_shared->GetUploadTasks(); }
  // For work that may outlive the handler.
  std::weak_ptr<Shared> GetShared() const { return m_shared; }

 private:
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

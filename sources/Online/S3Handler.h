#pragma once
// The user's cloud storage account: its identifier and the uploads queued
// for its bucket, which a sender (S3::SendUploadsThrough) carries out.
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
      m_uploads.push_back(task);
      if (m_sender) m_sender(task);
    }
    void SetSender(std::function<void(const UploadTask&)> sender) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sender = std::move(sender);
    }
    std::vector<UploadTask> GetUploadTasks() const {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_uploads;
    }

   private:
    mutable std::mutex m_mutex;
    std::string m_accountId;
    std::vector<UploadTask> m_uploads;
    std::function<void(const UploadTask&)> m_sender;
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
  // empty. Once a sender is set (S3::SendUploadsThrough) it is handed every
  // task as it is queued; before, the tasks only wait in the queue. Any
  // thread.
  void AddUploadTask(const std::string& path, const std::string& key,
                     std::function<void(double)> progress, std::function<void(bool)> done) {
    m_shared->AddUploadTask({path, key, std::move(progress), std::move(done)});
  }
  // What carries each queued upload out; it must not block (it runs under
  // the handler's lock) and may be empty.
  void SetSender(std::function<void(const UploadTask&)> sender) {
    m_shared->SetSender(std::move(sender));
  }
  // A copy of the queue (every upload queued so far). Any thread.
  std::vector<UploadTask> GetUploadTasks() const { return m_shared->GetUploadTasks(); }
  // For work that may outlive the handler.
  std::weak_ptr<Shared> GetShared() const { return m_shared; }

 private:
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

#pragma once
// The user's cloud storage account. Only the account identifier is here so
// far; transfers come with the cloud-storage work.
//
// Engine thread only.

#include <functional>
#include <string>
#include <vector>

class S3Handler {
 public:
  S3Handler() = default;
  S3Handler(const S3Handler&) = delete;
  S3Handler& operator=(const S3Handler&) = delete;

  // A copy of the account identifier; empty when no account is set.
  std::string GetAccountID() const { return m_accountId; }
  void SetAccountID(const std::string& id) { m_accountId = id; }

  // One upload waiting for the transfer: a local file and its object key.
  struct UploadTask {
    std::string path;
    std::string key;
    std::function<void(double)> progress;
    std::function<void(bool)> done;
  };
  // Queues an upload of the local file under the key; the callbacks may be
  // empty. The transfer itself comes with the cloud-storage work: until then
  // the tasks wait in the queue.
  void AddUploadTask(const std::string& path, const std::string& key,
                     std::function<void(double)> progress, std::function<void(bool)> done) {
    m_uploads.push_back({path, key, std::move(progress), std::move(done)});
  }
  const std::vector<UploadTask>& GetUploadTasks() const { return m_uploads; }

 private:
  std::string m_accountId;
  std::vector<UploadTask> m_uploads;
};

#pragma once
// Keeps a student's machine in step with the files the teachers of a class
// have published: projects (".vlg" with their ".vlm", ".vlk" and ".meshz")
// and presentations (".vlp"), in folders. The backend lists every file with
// its checksum; files missing here or different are fetched through
// presigned addresses into "SyncedFiles" in the program-data folder and
// filed in the project and presentation libraries.
//
// Keys come from a server, so each is checked before it names a path: a key
// whose relative path is absolute, holds an empty, "." or ".." component, a
// backslash, a drive or a NUL is refused with an error naming it, and every
// destination lies under "SyncedFiles". A download goes to a temporary file
// beside its destination that replaces it only once complete, so a failed
// one leaves the earlier copy as it was. An expired address restarts the
// sync at most twice; then the run ends with an error.
//
// Threads: a run is one task of the worker pool; the per-key checks are
// further tasks, which the run also executes itself while it waits, so one
// worker is enough. One run at a time: a second start while one runs is
// refused. The progress getters may be called from any thread. The
// destructor cancels and waits for a running run, whose last act (the
// broadcast of its end) is made under the lock the destructor waits on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

class PresentationLibrary;
class TaskManager;
class VolumeLibrary;
namespace WebUtils {
class Service;
}

class ClassroomFileSync {
 public:
  struct Settings {
    std::string backend;       // base address of the backend web service
    std::string clientSecret;  // the backend's client secret
  };

  // One published file or folder, from a key of the list.
  struct KeyPath {
    std::string teacher;   // the first component
    std::string relative;  // the rest, "/" between components
    bool folder = false;   // the key ended in "/"
  };

  // `accountID` is asked at the start of every run. Nothing is owned; null
  // service or pool take the process-wide ones.
  ClassroomFileSync(VolumeLibrary* volumes, PresentationLibrary* presentations,
                    std::function<std::string()> accountID, Settings settings,
                    WebUtils::Service* service = nullptr, TaskManager* pool = nullptr);
  // Cancels a run and waits for it to end.
  ~ClassroomFileSync();
  ClassroomFileSync(const ClassroomFileSync&) = delete;
  ClassroomFileSync& operator=(const ClassroomFileSync&) = delete;

  // Starts a run on the worker pool and returns at once; false (logged)
  // while a run is going.
  bool SyncEducationFiles();
  void CancelDownload() { m_cancelled.store(true); }

  float GetDownloadPercentage() const { return m_percent.load(); }
  // A copy of the status text.
  std::string GetDownloadName() const;
  std::pair<int, int> GetDownloadItemizedProgress() const {
    return {m_currentItem.load(), m_itemCount.load()};
  }
  bool IsVerifying() const { return m_verifying.load(); }
  bool IsRunning() const { return m_running.load(); }

  // The key split and checked; false with the reason in `error` when it
  // would name a path outside its teacher's area or no file at all.
  static bool ResolveKey(const std::string& key, KeyPath& out, std::string& error);
  // The checked entries of a file list (an object of key to checksum text);
  // refused keys are logged and left out.
  static std::vector<std::pair<KeyPath, std::string>> ReadFileList(const Json::Value& list);
  // The synced folder's absolute path.
  static std::string SyncedFolder();

 private:
  enum class RunResult { DONE, RESTART };
  void Run();
  void EndRun();
  RunResult RunOnce();
  void Check(const KeyPath& key, const std::string& expected);
  // Downloads one entry: 0 done, 1 address expired, -1 failed.
  int Download(const std::string& url, const std::string& destination);
  void FileDownloaded(const KeyPath& key, const std::string& destination);
  Json::Value FetchFileList(const std::string& accountID);
  Json::Value FetchAddresses(const Json::Value& list);
  void SetStatus(const std::string& text);
  void Finish();
  WebUtils::Service& Service() const;

  VolumeLibrary* m_volumes = nullptr;
  PresentationLibrary* m_presentations = nullptr;
  std::function<std::string()> m_accountID;
  Settings m_settings;
  WebUtils::Service* m_service = nullptr;
  TaskManager* m_pool = nullptr;

  std::atomic<float> m_percent{0.0f};
  std::atomic<int> m_currentItem{0};
  std::atomic<int> m_itemCount{0};
  std::atomic<bool> m_verifying{false};
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_running{false};
  mutable std::mutex m_statusMutex;  // guards m_status
  std::string m_status;

  std::mutex m_libraryMutex;  // every library access of the checks
  std::mutex m_listMutex;     // guards m_downloads
  Json::Value m_downloads{Json::arrayValue};
  std::mutex m_counterMutex;  // guards m_checksLeft
  int m_checksLeft = 0;
  int m_checksTotal = 0;

  std::mutex m_runMutex;  // with m_runEnded: the destructor waits for a run
  std::condition_variable m_runEnded;
};

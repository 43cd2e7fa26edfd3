#pragma once
// How the application is used: one session record per run (build, start
// time, run time, seconds per named activity, count per named event), kept
// with the records of earlier runs not yet reported in a scrambled local log,
// "metrics.json" in the user's program-data folder. The log is sent to the
// room-service backend at the next start and deleted once the backend has
// accepted it.
//
// The log file is written through a temporary file and a rename, with mode
// 0600: it is the user's own, never shared with other users.
//
// Threads: construction, Update and SaveSession on the engine thread;
// LogEvent and UpdateLogTime from any thread. File writes run on the shared
// task pool and the report's completion on an HTTP connection thread; all
// take one mutex, which lives as long as the last of them, so a reporter may
// go while a write or the report is still on its way.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

namespace WebUtils {
class Service;
}

class UsageReporter {
 public:
  struct Settings {
    std::string roomService;  // base address of the room-service backend; empty: no report
    std::string logKey;       // the key the log file is scrambled with; empty: in clear
  };

  struct Session {
    std::string accountID;
    int buildNumber = -1;
    float runTime = 0.0f;
    std::string startTimeStamp;  // UTC, "%Y-%m-%dT%TZ"
    std::map<std::string, float> logTimes;
    std::map<std::string, int> events;
  };

  // Takes the room-service address and the log key from the settings.
  UsageReporter(const std::string& buildText, const std::string& accountID);
  // `service` is not owned; null takes the process-wide one.
  UsageReporter(const std::string& buildText, const std::string& accountID, Settings settings,
                WebUtils::Service* service = nullptr);
  UsageReporter(const UsageReporter&) = delete;
  UsageReporter& operator=(const UsageReporter&) = delete;

  // Advances the run time; the log file is written once more than 30 s have
  // passed since the last write.
  void Update(float seconds);
  void LogEvent(const std::string& name);
  // Adds the time (seconds) to the activity's total; a negative or
  // non-finite time adds nothing.
  void UpdateLogTime(const std::string& key, float seconds);
  // The activity's total; 0 for one never logged.
  double GetLogTime(const std::string& key) const;
  std::map<std::string, float> GetLogTimes() const;
  int GetEventCount(const std::string& name) const;
  // A copy of the current session.
  Session GetSession() const;

  // Writes the unreported sessions and the current one (on the task pool).
  void SaveSession();

  // The log file's full path.
  static std::string LogPath();
  // The session's record in the log.
  static Json::Value SessionToJson(const Session& session);
  // "local" gives -1; otherwise the value of the leading digits (0 when none).
  static int BuildNumberFromText(const std::string& text);

 private:
  struct Shared {
    std::mutex mutex;  // guards everything here, the session's maps and the log file
    Json::Value log{Json::objectValue};
    // Saves are numbered; a write older than the last one written is dropped,
    // since pool workers may run two queued writes in either order.
    uint64_t savesQueued = 0;
    uint64_t saveWritten = 0;
    // Accepted reports; a write made before the last one would bring the
    // reported sessions back, so it is dropped (the next save writes).
    uint64_t reportsAccepted = 0;
  };

  void ReadLog();
  void SendLog();
  static void OnLogSent(const std::shared_ptr<Shared>& shared, int statusCode);
  // The log file's bytes unscrambled; empty when it cannot be read.
  std::string ReadLogText() const;

  Settings m_settings;
  WebUtils::Service* m_service = nullptr;
  Session m_session;
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  float m_timeSinceSave = 0.0f;
};

/*
 * Keeps this run's usage record in memory and mirrors it, together with the records of earlier
 * runs, into a scrambled JSON file. Construction reads that file into the shared log, posts its
 * text to the backend and then queues the first save; after that Update triggers the saves. A save
 * builds its text at once under the mutex and leaves the writing to a pool task. That task and the
 * HTTP callback hold the Shared block, not the reporter, and meet through its counters: an
 * accepted report empties the log, deletes the file and makes text built earlier stale.
 */
#include "UsageReporter/UsageReporter.h"

#include <json/json.h>
#include <cctype>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "Online/WholeFileReplace.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "SBFramework/SBJsonText.h"
#include "TaskManager/TaskManager.h"

namespace {

constexpr const char* kUsageLogName = "metrics.json";

// One call serves both directions, for reading and for writing, so both must use the same key. It
// works in place on the by-value copy and keeps the length.
std::string UsageScrambled(std::string text, const std::string& key) {
  ScrambleWithKeyUnlessEmpty(text.data(), text.size(), key.c_str());
  return text;
}

std::string UsageNowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the local struct; gmtime would hand out a buffer shared between threads.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &utc);
  return text;
}

}  // namespace

int UsageReporter::BuildNumberFromText(const std::string& text) {
  if (text == "local") return -1;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Tests before multiplying, so the sum cannot overflow: "2147483647" is read whole, while
    // "2147483648" stops at 214748364, since that exceeds (2147483647 - 8) / 10 = 214748363.
    if (value > (2147483647 - (c - '0')) / 10) break;  // an absurd build keeps its first digits
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string UsageReporter::LogPath() {
  return SB::FileSystem::GetAbsolutePath(kUsageLogName, SB::Location::ProgramData).string();
}

UsageReporter::UsageReporter(const std::string& buildText, const std::string& accountID)
    : UsageReporter(buildText, accountID,
                    Settings{ConfigManager::GetStringVariable("roomServiceAddress"),
                             ConfigManager::GetStringVariable("usageLogKey")}) {}

UsageReporter::UsageReporter(const std::string& buildText, const std::string& accountID,
                             Settings settings, WebUtils::Service* service)
    : m_settings(std::move(settings)), m_service(service) {
  m_session.accountID = accountID;
  m_session.buildNumber = BuildNumberFromText(buildText);
  m_session.startTimeStamp = UsageNowUtc();
  // On a first run there is no file: nothing is parsed or sent, and the shared log stays the empty
  // object it was initialised with.
  if (SB::FileSystem::IsFile(kUsageLogName, SB::Location::ProgramData)) {
    ReadLog();
    // The report's body is read from the file here, before SaveSession adds the current run, so it
    // holds earlier sessions only.
    SendLog();
  }
  SaveSession();
}

std::string UsageReporter::ReadLogText() const {
  std::ifstream in(LogPath(), std::ios::binary);
  if (!in) return std::string();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return UsageScrambled(bytes.str(), m_settings.logKey);
}

void UsageReporter::ReadLog() {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  const std::string text = ReadLogText();
  // Emptied before parsing, so each failure below leaves a valid empty object for SaveSession to
  // build on.
  m_shared->log = Json::Value(Json::objectValue);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  if (!SB::ParseJson(*reader, text.data(), text.data() + text.size(), &parsed, &errors) ||
      !parsed.isObject()) {
    // Text such as "[]" parses without an error, yet is no object, so the message is supplied
    // here.
    if (errors.empty()) errors = "the log is not a JSON object";
    VLWARNING("Failed to parse log file: %s", errors.c_str());
    VLWARNING("Any existing log data has been lost");
    return;
  }
  m_shared->log = parsed;
}

void UsageReporter::SendLog() {
  // Without a backend address the earlier sessions stay in the shared log, and each save writes
  // them out again.
  if (m_settings.roomService.empty()) return;
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::POST);
  request.SetUrl(WebUtils::JoinUrl(m_settings.roomService, "serverApp", "reportUsage"));
  request.SetMaxBodySize(1 << 16);  // the answer is not read beyond its status
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Read under the mutex, which the pool task also holds while it replaces the file.
    request.SetData(ReadLogText());
  }
  std::shared_ptr<Shared> shared = m_shared;
  request.SetCallback([shared](WebUtils::UrlResponsePtr response) {
    // No response counts as status 0, which OnLogSent treats like any other refusal: log and file
    // are kept for the next start.
    OnLogSent(shared, response ? response->GetStatusCode() : 0);
  });
  (m_service ? *m_service : WebUtils::Service::GetInstance()).AddRequest(request);
}

void UsageReporter::OnLogSent(const std::shared_ptr<Shared>& shared, int statusCode) {
  if (statusCode != 200) return;
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->log = Json::Value(Json::objectValue);
  // Raised under the same lock that empties the log, so a save sees either the old log with the
  // old count or the new log with the new one.
  ++shared->reportsAccepted;
  SB::FileSystem::Delete(kUsageLogName, SB::Location::ProgramData);
}

Json::Value UsageReporter::SessionToJson(const Session& session) {
  Json::Value out(Json::objectValue);
  out["accountID"] = session.accountID;
  out["build"] = session.buildNumber;
  out["timestamp"] = session.startTimeStamp;
  out["runtime"] = session.runTime;
  Json::Value times(Json::objectValue);
  for (const auto& [name, seconds] : session.logTimes) times[name] = seconds;
  out["logtimes"] = times;
  Json::Value events(Json::objectValue);
  for (const auto& [name, count] : session.events) events[name] = count;
  out["events"] = events;
  return out;
}

void UsageReporter::Update(float seconds) {
  m_session.runTime += seconds;
  m_timeSinceSave += seconds;
  // SaveSession resets the timer when it queues the write, so a write that fails or is dropped is
  // made up for about 30 s later.
  if (m_timeSinceSave > 30.0f) SaveSession();
}

void UsageReporter::SaveSession() {
  std::string text;
  uint64_t number = 0;
  uint64_t reports = 0;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    Json::Value copy = m_shared->log;
    if (!copy.isObject()) copy = Json::Value(Json::objectValue);
    if (!copy["sessions"].isArray()) copy["sessions"] = Json::Value(Json::arrayValue);
    // Appended to the copy, never to the shared log. Otherwise every save would add one more
    // record of this same run.
    copy["sessions"].append(SessionToJson(m_session));
    Json::StreamWriterBuilder builder;  // styled: indented
    text = Json::writeString(builder, copy);
    // Number and report count are taken under the lock that guarded the copy, so they describe
    // exactly this text.
    number = ++m_shared->savesQueued;
    reports = m_shared->reportsAccepted;
  }
  m_timeSinceSave = 0.0f;
  std::shared_ptr<Shared> shared = m_shared;
  // Copied, because the task may run after the reporter and its settings are gone.
  const std::string key = m_settings.logKey;
  auto* task = new TaskManager::Task(
      [shared, key, number, reports, text = std::move(text)](std::function<void()>&) mutable {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // If save 5 is written before save 4, saveWritten is 5 and save 4 returns here. Text built
        // at report count 0 is likewise dropped once the count is 1.
        if (number < shared->saveWritten || reports != shared->reportsAccepted) return;
        std::string error;
        boost::system::error_code ec;
        // The error_code overload does not throw; if the folder is still missing, the write below
        // reports it.
        boost::filesystem::create_directories(boost::filesystem::path(LogPath()).parent_path(), ec);
        if (!WebUtils::ReplaceFileWhole(LogPath(), UsageScrambled(std::move(text), key), 0600,
                                        error)) {
          VLWARNING("The usage log could not be written: %s", error.c_str());
          return;
        }
        // Set only after a successful write, so a failed save does not shut out an older one still
        // queued.
        shared->saveWritten = number;
      },
      "Usage log");
  TaskManager::GetInstance()->AddTask(task);
}

void UsageReporter::LogEvent(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  ++m_session.events[name];
}

void UsageReporter::UpdateLogTime(const std::string& key, float seconds) {
  // A single NaN would turn the activity's total into NaN for the rest of the run.
  if (!std::isfinite(seconds) || seconds < 0.0f) return;
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  // Found first: the key is built anew every frame, and a lookup of a key
  // already present allocates nothing.
  auto it = m_session.logTimes.find(key);
  if (it == m_session.logTimes.end()) it = m_session.logTimes.emplace(key, 0.0f).first;
  it->second += seconds;
}

double UsageReporter::GetLogTime(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  auto it = m_session.logTimes.find(key);
  return it == m_session.logTimes.end() ? 0.0 : it->second;
}

// The copy is made under the lock, so the caller can walk it while other threads go on logging.
std::map<std::string, float> UsageReporter::GetLogTimes() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_session.logTimes;
}

int UsageReporter::GetEventCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  auto it = m_session.events.find(name);
  return it == m_session.events.end() ? 0 : it->second;
}

UsageReporter::Session UsageReporter::GetSession() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_session;
}

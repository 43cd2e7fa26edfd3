#include "HostLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <boost/filesystem.hpp>

#include "crash/CrashDump.h"
#include "platform/KnownFolders.h"

namespace VelmoraHost {
namespace {

// A log file larger than this at the start of a run is kept as velmora.log.1
// and a new one begun, so that it does not grow without end.
constexpr off_t kLogFileLimit = 8 << 20;

FILE* g_user = nullptr;
std::atomic<bool> g_showWarnings{false};
std::atomic<bool> g_showErrors{false};
// Where the log goes; empty while it goes to standard error. Never
// destroyed, as the errors below.
std::string& LogPath() {
  static std::string* path = new std::string;
  return *path;
}

// The first error line; never destroyed, since threads log until the
// process is gone.
struct Errors {
  std::mutex mutex;
  std::string first;
  std::string firstWarning;
};
Errors& TheErrors() {
  static Errors* errors = new Errors;
  return *errors;
}

// The log file's path, its folder made; empty when there is no place for it.
std::string LogFilePath() {
  const std::string appData =
      SB::Platform::GetKnownFolderPath(SB::Platform::KnownFolder::LocalAppData);
  if (appData.empty()) return {};
  const boost::filesystem::path folder = boost::filesystem::path(appData) / "Velmora";
  boost::system::error_code error;
  boost::filesystem::create_directories(folder, error);
  if (!boost::filesystem::is_directory(folder, error)) return {};
  return (folder / "velmora.log").string();
}

}  // namespace

void StartLog(bool verbose, const std::string& commandLine) {
  // The user's messages keep the stream standard error was when the command
  // started; unbuffered, as standard error is, so that they come in order
  // with what goes to standard output.
  const int userFd = dup(STDERR_FILENO);
  if (userFd < 0) return;
  fcntl(userFd, F_SETFD, FD_CLOEXEC);
  g_user = fdopen(userFd, "w");
  if (!g_user) {
    close(userFd);
    return;
  }
  std::setvbuf(g_user, nullptr, _IONBF, 0);
  CrashDump::SetUserDescriptor(userFd);
  if (verbose) return;
  const std::string path = LogFilePath();
  if (path.empty()) return;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && status.st_size > kLogFileLimit)
    std::rename(path.c_str(), (path + ".1").c_str());
  // The log names the user's files and folders: the user's alone to read.
  const int logFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd < 0) return;
  std::fflush(stderr);
  if (dup2(logFd, STDERR_FILENO) < 0) {
    close(logFd);
    return;
  }
  close(logFd);
  LogPath() = path;
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  std::fprintf(stderr, "--- %s (process %ld, %s) ---\n", commandLine.c_str(),
               static_cast<long>(getpid()), when);
}

void ShowWarnings(bool shown) { g_showWarnings = shown; }

void ShowErrors(bool shown) { g_showErrors = shown; }

FILE* UserErr() { return g_user ? g_user : stderr; }

void LogLine(const char* format, va_list args) {
  char small[4096];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // A longer entry is formatted again, whole.
  std::string large;
  const char* buffer = small;
  if (static_cast<size_t>(n) >= sizeof small) {
    large.resize(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    buffer = large.c_str();
  }
  std::fputs(buffer, stderr);
  // Lines are put together per thread (a line comes in several calls), and
  // the first error line is kept for the user's message: the lines after it
  // are mostly what failed in turn.
  // (A plain array: a thread may log while its own objects are destroyed.)
  thread_local char line[1024];
  thread_local size_t length = 0;
  for (const char* c = buffer; *c; ++c) {
    if (*c != '\n') {
      if (length + 1 < sizeof line) line[length++] = *c;
      continue;
    }
    if (g_user && !LogPath().empty() && length > 3 &&
        ((g_showWarnings && std::strncmp(line, "W: ", 3) == 0) ||
         (g_showErrors && std::strncmp(line, "E: ", 3) == 0)))
      std::fprintf(g_user, "%.*s\n", static_cast<int>(length), line);
    const bool error = length > 3 && std::strncmp(line, "E: ", 3) == 0;
    if (error || (length > 3 && std::strncmp(line, "W: ", 3) == 0)) {
      Errors& errors = TheErrors();
      std::lock_guard<std::mutex> lock(errors.mutex);
      std::string& first = error ? errors.first : errors.firstWarning;
      if (first.empty()) first.assign(line + 3, length - 3);
    }
    length = 0;
  }
}

std::string FirstLoggedError() {
  Errors& errors = TheErrors();
  std::lock_guard<std::mutex> lock(errors.mutex);
  return errors.first;
}

void ForgetLoggedErrors() {
  Errors& errors = TheErrors();
  std::lock_guard<std::mutex> lock(errors.mutex);
  errors.first.clear();
  errors.firstWarning.clear();
}

std::string FirstLoggedWarning() {
  Errors& errors = TheErrors();
  std::lock_guard<std::mutex> lock(errors.mutex);
  return errors.firstWarning;
}

std::string LoggedCause() {
  if (std::string first = FirstLoggedError(); !first.empty()) return first;
  if (std::string first = FirstLoggedWarning(); !first.empty()) return first;
  return LogPath().empty() ? "see the messages above" : "see the log, " + LogPath();
}

}  // namespace VelmoraHost

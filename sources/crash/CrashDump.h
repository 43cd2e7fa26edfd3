#pragma once
// Crash reports.
//
// While a CrashDump (or any copy of it) lives, the fatal signals SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT are caught on an alternate stack (so a
// stack overflow is caught too). The handler writes, into the crash folder,
//   <base>.backtrace.txt  the signal, the faulting address and a backtrace,
//   <base>.txt            the in-memory log, scrambled under the crash-log key,
// where <base> is "<folder>/YYYY-MM-DD-(hh-mm)-<build>-<revision>" in local
// time; tells the user on standard error where the files are; runs the
// post-mortem action; and then ends the process with the same signal (the
// exit status is never zero). It uses only async-signal-safe calls up to the
// post-mortem action, a fault inside the handler ends the process at once,
// and a watchdog ends it should the report or the action hang.
//
// The crash settings (folder, build strings, log key, post-mortem action) are
// process-wide and shared by all CrashDump objects; set them during start-up,
// before any thread could fault.

#include <functional>
#include <memory>
#include <string>

class CrashDump {
 public:
  // Arms the handlers, unless the registration cannot be allocated.
  CrashDump();
  // Copies and moves share the registration: the handlers stay armed until
  // the last copy goes, which restores the handlers found when arming.
  CrashDump(const CrashDump&) = default;
  CrashDump(CrashDump&&) = default;
  CrashDump& operator=(const CrashDump&) = default;
  CrashDump& operator=(CrashDump&&) = default;
  ~CrashDump() = default;

  // The single action run after a report (replaces any earlier one). It runs
  // inside the signal handler; the application's action closes the project,
  // frees the application and exits.
  void AddPostMortem(std::function<void()> action);
  // The build number and the revision description used in the file names.
  void SetBuildNumber(const std::string& buildNumber, const std::string& revision);
  // The folder the reports go to (created, one level, when a report is written).
  void SetPathForSavingCrashDumps(const std::string& folder);
  // The key the log copy is scrambled with: a configuration value of the
  // installation that the caller supplies (empty until set; empty writes
  // the log in clear, so that whoever reads the report can read it).
  static void SetLogKey(const std::string& key);

  // The descriptor the user is told on (standard error unless set).
  static void SetUserDescriptor(int fd);

  // Writes the log file <base>.txt now (callable at any time, not only after
  // a crash).
  static void DumpLog();

 private:
  class Registration;
  std::shared_ptr<Registration> m_registration;
};

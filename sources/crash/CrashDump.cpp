#include "crash/CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <exception>
#include <new>

#include "Profiler/Profiler.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "crash/internal/CrashReportName.h"

using SB::CrashDetail::AppendText;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// A report and the post-mortem action get this long before the process is ended.
constexpr unsigned kWatchdogSeconds = 30;
constexpr size_t kPathCapacity = 4096;

// The process-wide crash settings. Written during start-up (not locked);
// read by the handler, which therefore keeps them in fixed buffers.
struct CrashSettings {
  char folder[kPathCapacity] = "";
  char build[256] = "";
  char revision[256] = "";
  std::string logKey;
  ScramblerState logKeyState{};
  std::function<void()> postMortem;
  // Local time minus UTC from the last update for the years after it, in
  // two tables: the handler reads the one published, an update fills the
  // other and then publishes it.
  SB::CrashDetail::UtcOffsetTable utcOffsets[2];
  std::atomic<int> utcOffsetsPublished{0};
};

CrashSettings& Settings() {
  static CrashSettings* settings = [] {
    auto* made = new CrashSettings;  // lives to exit: the handler may run during teardown
    SeedScramblerUnlessEmpty(made->logKeyState, "");
    return made;
  }();
  return *settings;
}

// Buffers the handler writes into, so that it allocates nothing.
char g_baseName[kPathCapacity];
// Where the user is told about a crash: standard error, unless the host
// keeps the user's own terminal elsewhere (its log then owns standard error).
std::atomic<int> g_userFd{STDERR_FILENO};
char g_filePath[kPathCapacity + 32];
std::atomic<pid_t> g_reportingThread{0};

void CopyInto(char* target, size_t capacity, const std::string& text, const char* what) {
  if (text.size() + 1 > capacity) {
    Print(LOG_WARNING, "Crash report %s is longer than %zu characters; it is cut", what,
          capacity - 1);
  }
  const size_t n = std::min(text.size(), capacity - 1);
  text.copy(target, n);
  target[n] = '\0';
}

// A report may be written years after the handler is armed, and after
// daylight saving has changed: the offsets ahead are worked out now.
constexpr int64_t kOffsetYearsAhead = 5;

void RefreshUtcOffset() {
  CrashSettings& settings = Settings();
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int next = 1 - settings.utcOffsetsPublished.load(std::memory_order_acquire);
  settings.utcOffsets[next].Build(now - 86400, now + kOffsetYearsAhead * 366 * 86400);
  settings.utcOffsetsPublished.store(next, std::memory_order_release);
}

// ---- async-signal-safe helpers ----

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, Length(text)); }

void WriteNumber(int fd, unsigned long long value, int base) {
  char text[32];
  int i = sizeof text - 1;
  text[i] = '\0';
  do {
    text[--i] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value > 0 && i > 0);
  WriteText(fd, text + i);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// The base name for the current local time into g_baseName; false when it
// does not fit (then nothing is written: a cut path could land anywhere).
bool MakeBaseName() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const CrashSettings& settings = Settings();
  // The offset in force now, not at arming: a daylight saving change may lie
  // between the two.
  const SB::CrashDetail::UtcOffsetTable& offsets =
      settings.utcOffsets[settings.utcOffsetsPublished.load(std::memory_order_acquire)];
  const auto seconds = static_cast<int64_t>(now.tv_sec);
  const auto time = SB::CrashDetail::CivilFromSeconds(seconds + offsets.OffsetAt(seconds));
  return SB::CrashDetail::FormatCrashBaseName(g_baseName, sizeof g_baseName, settings.folder,
                                              settings.build, settings.revision, time);
}

// g_baseName + suffix into g_filePath, opened for writing (replacing), or -1.
int OpenReportFile(const char* suffix) {
  g_filePath[0] = '\0';
  if (!AppendText(g_filePath, sizeof g_filePath, g_baseName) ||
      !AppendText(g_filePath, sizeof g_filePath, suffix))
    return -1;
  return open(g_filePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void WriteBacktraceFile(int signal, const siginfo_t* info) {
  const int fd = OpenReportFile(".backtrace.txt");
  if (fd < 0) return;
  const CrashSettings& settings = Settings();
  WriteText(fd, "Velmora crash report\nSignal: ");
  WriteNumber(fd, static_cast<unsigned>(signal), 10);
  WriteText(fd, " (");
  WriteText(fd, SignalName(signal));
  WriteText(fd, ")\nAddress: 0x");
  WriteNumber(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16);
  WriteText(fd, "\nBuild: ");
  WriteText(fd, settings.build);
  WriteText(fd, " ");
  WriteText(fd, settings.revision);
  WriteText(fd, "\n\nBacktrace:\n");
  void* frames[128];
  const int count = backtrace(frames, 128);
  backtrace_symbols_fd(frames, count, fd);
  close(fd);
}

void WriteScrambledLog() {
  const int fd = OpenReportFile(".txt");
  if (fd < 0) return;
  Profiler::WriteLogScrambled(fd, Settings().logKeyState);
  close(fd);
}

void TellUser(bool named) {
  static const char kBefore[] =
      "Velmora encountered an error and is about to close.\n\nWe have saved debugging "
      "information for this crash into a file:\n\n";
  static const char kAfter[] =
      "\n\nPlease send us that file, along with a detailed description of what you did before "
      "the crash occurred.\n\nHaving this information will help us make Velmora better. Thanks!\n";
  const int fd = g_userFd.load();
  WriteText(fd, "Something went wrong...\n");
  WriteText(fd, kBefore);
  WriteText(fd, named ? g_baseName : "(the crash folder's path is too long: nothing was written)");
  WriteText(fd, kAfter);
}

// Ends the process with the signal's default action.
void DieBy(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  // A signal whose default action is ignored cannot get here: all five end the process.
  _exit(128 + signal);
}

void CrashHandler(int signal, siginfo_t* info, void* /*context*/) {
  const auto self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t expected = 0;
  if (!g_reportingThread.compare_exchange_strong(expected, self)) {
    if (expected == self) DieBy(signal);  // faulted while reporting: never loop
    // Another thread is writing the report and will end the process.
    const timespec pause{0, 50 * 1000 * 1000};
    for (unsigned i = 0; i < kWatchdogSeconds * 20; ++i) nanosleep(&pause, nullptr);
    DieBy(signal);
  }

  struct sigaction alarmDefault {};
  alarmDefault.sa_handler = SIG_DFL;
  sigemptyset(&alarmDefault.sa_mask);
  sigaction(SIGALRM, &alarmDefault, nullptr);
  alarm(kWatchdogSeconds);

  const bool named = MakeBaseName();
  if (named) {
    // One level; an existing folder is fine. Without it only the log is tried.
    if (mkdir(Settings().folder, 0755) == 0 || errno == EEXIST) WriteBacktraceFile(signal, info);
    WriteScrambledLog();
  }
  TellUser(named);

  const std::function<void()>& action = Settings().postMortem;
  if (action) action();
  DieBy(signal);
}

}  // namespace

// The armed handlers; releasing the last share restores what was there before.
class CrashDump::Registration {
 public:
  Registration() {
    PrepareForCrash();
    struct sigaction action {};
    action.sa_sigaction = &CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &m_previous[i]);
  }

  ~Registration() {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &m_previous[i], nullptr);
  }

  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  // Everything the handler would otherwise allocate or initialise on first use.
  static void PrepareForCrash() {
    Settings();
    RefreshUtcOffset();
    Profiler::GetLogLineCount();  // creates the in-memory log
    void* frames[4];
    backtrace(frames, 4);  // loads the unwinder now rather than inside the handler

    // An alternate stack for this thread, so that a stack overflow is reported.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
      const long minimum = sysconf(_SC_SIGSTKSZ);
      const size_t size =
          std::max<size_t>(minimum > 0 ? static_cast<size_t>(minimum) : 0, 256 * 1024);
      stack_t stack{};
      stack.ss_sp = new (std::nothrow) char[size];  // kept for the life of the process
      stack.ss_size = size;
      if (stack.ss_sp != nullptr) sigaltstack(&stack, nullptr);
    }
  }

  struct sigaction m_previous[kSignalCount] {};
};

CrashDump::CrashDump() {
  Registration* registration = new (std::nothrow) Registration;
  if (registration != nullptr) m_registration.reset(registration);
}

void CrashDump::AddPostMortem(std::function<void()> action) {
  Settings().postMortem = std::move(action);
}

void CrashDump::SetBuildNumber(const std::string& buildNumber, const std::string& revision) {
  CrashSettings& settings = Settings();
  CopyInto(settings.build, sizeof settings.build, buildNumber, "build number");
  CopyInto(settings.revision, sizeof settings.revision, revision, "revision");
  RefreshUtcOffset();
}

void CrashDump::SetPathForSavingCrashDumps(const std::string& folder) {
  CrashSettings& settings = Settings();
  CopyInto(settings.folder, sizeof settings.folder, folder, "folder");
  RefreshUtcOffset();
}

void CrashDump::SetUserDescriptor(int fd) { g_userFd.store(fd); }

void CrashDump::SetLogKey(const std::string& key) {
  CrashSettings& settings = Settings();
  settings.logKey = key;
  SeedScramblerUnlessEmpty(settings.logKeyState, settings.logKey.c_str());
}

void CrashDump::DumpLog() {
  CrashSettings& settings = Settings();
  RefreshUtcOffset();
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  SB::CrashDetail::CivilTime civil;
  civil.year = local.tm_year + 1900;
  civil.month = local.tm_mon + 1;
  civil.day = local.tm_mday;
  civil.hour = local.tm_hour;
  civil.minute = local.tm_min;
  char baseName[kPathCapacity];
  if (!SB::CrashDetail::FormatCrashBaseName(baseName, sizeof baseName, settings.folder,
                                            settings.build, settings.revision, civil)) {
    Print(LOG_ERROR, "Crash log not written: its path is longer than %zu characters",
          kPathCapacity - 1);
    return;
  }
  const std::string path = std::string(baseName) + ".txt";
  try {
    SB::FileHandle file =
        SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid()) {
      Print(LOG_ERROR, "Cannot open the crash log %s", path.c_str());
      return;
    }
    Profiler::WriteLogScrambled(file, settings.logKey.c_str());
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "Cannot write the crash log %s: %s", path.c_str(), error.what());
  }
}

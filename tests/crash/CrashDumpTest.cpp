/*
 * Crashes child processes on purpose and checks what the crash handler leaves: a backtrace and a
 * log named after local time and build, a message on standard error, and an end by the original
 * signal. RunInChild forks, the child arms a dump with ArmForTest and faults, and the parent then
 * examines the exit status and the folder. Other tests work inside the test process, on installing
 * and restoring the handlers, the log writer, the time zone table and the name format. The log and
 * its key are shared by the whole process, so ArmForTest clears the one and sets the other before
 * each use.
 */
#include "crash/CrashDump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "Profiler/Profiler.h"
#include "Profiler/internal/InMemoryLogLock.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "crash/internal/CrashReportName.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const char kLogKey[] = "crash-log-key-for-tests-0123456789abcdefghijklmnopqrstuvwxyzABCD";

// The status is the raw word from waitpid, to be read with the WIF macros. Check hung first: after
// a timeout the status shows the parent's SIGKILL, not the child's own end.
struct ChildExit {
  bool hung = false;
  int status = 0;
};

// Runs body in a child process and waits for it to end (killed after 30 s).
ChildExit RunInChild(const std::function<void()>& body, const fs::path& stderrFile = {}) {
  // Output still buffered here would be copied into the child by fork and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!stderrFile.empty()) {
      const int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
    }
    body();
    // A body that returns ends with status 0, which the tests tell apart from a death by signal.
    // _exit skips the exit handlers and static destructors inherited from the test program.
    _exit(0);
  }
  ChildExit result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop can watch the
  // deadline.
  while (waitpid(child, &result.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(child, &result.status, 0);
      result.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

// Arms a crash dump as the application does, with two log lines to find.
CrashDump ArmForTest(const fs::path& folder) {
  // Log lines must reach the in-memory log, and it must be empty, before the two lines below are
  // printed: some tests compare the whole log with them.
  SetLoggingFunc(&Profiler::AppendLog);
  Profiler::ClearLog();
  CrashDump dump;
  dump.SetPathForSavingCrashDumps(folder.string());
  dump.SetBuildNumber("123", "r7");
  CrashDump::SetLogKey(kLogKey);
  Print(LOG_INFO, "opening project %d", 42);
  Print(LOG_WARNING, "last words before the crash");
  // The caller has to keep the returned object in a variable, since the handlers stay installed
  // only while some CrashDump lives.
  return dump;
}

// The logger puts the level's letter before each line. As an array this has a size that includes
// the terminating zero, hence the "sizeof - 1" where it is compared.
const char kExpectedLogTail[] = "I: opening project 42\nW: last words before the crash\n";

// Applying the same key a second time restores the text. The whole file has to be passed from its
// first byte, because the keystream starts there.
std::string Unscrambled(const fs::path& file) {
  std::string bytes = VelmoraTest::ReadFileBytes(file);
  ScrambleWithKey(bytes.data(), bytes.size(), kLogKey);
  return bytes;
}

// The base name "YYYY-MM-DD-(hh-mm)-123-r7" for a local time, written with strftime.
std::string ExpectedStem(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d-(%H-%M)-123-r7", &local);
  return text;
}

// The names come back sorted. A folder that does not exist gives an empty set, as the error code
// overload does not throw.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// ---- fatal signals ----

volatile bool g_keepRecursing = true;

// Each call uses more than 4 KiB, so a stack of 8 MiB is gone in fewer than 2048 calls. The
// addition after the call prevents a tail call, which would turn the recursion into a loop, and
// the volatile flag hides from the compiler that it has no end.
int RecurseForever(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (!g_keepRecursing) return pad[0];
  return RecurseForever(depth + 1) + pad[0];
}

// Raises SIGBUS: the mapping outlives the shrinking of its file, but an access past the file's new
// end cannot be served. Exit codes 90 and 91 mean that the preparation failed, and appear in the
// test as a normal exit.
void TouchTruncatedMapping(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (ftruncate(fd, 4096) != 0) _exit(90);
  auto* mapped =
      static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (ftruncate(fd, 0) != 0) _exit(91);
  mapped[0] = 1;  // the page has no file behind it any more
}

// The provoke function runs in the child and is expected not to return; signal is what the parent
// must then see as the cause of death.
struct Fault {
  const char* name;
  int signal;
  std::function<void(const fs::path& scratch)> provoke;
};

// Found by GoogleTest when it prints a parameter; without it the raw bytes of the struct would be
// shown.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// The accesses are volatile so that the compiler cannot drop or fold the faulty operation. Which
// signal follows depends in part on the processor: on x86 an integer division by zero gives
// SIGFPE, while ARM simply yields 0.
const Fault kFaults[] = {
    {"NullDereference", SIGSEGV, [](const fs::path&) { *static_cast<volatile int*>(nullptr) = 1; }},
    {"StackOverflow", SIGSEGV, [](const fs::path&) { RecurseForever(0); }},
    {"IntegerDivisionByZero", SIGFPE,
     [](const fs::path&) {
       volatile int numerator = 7;  // not 1: 1 / x compiles to a comparison
       volatile int zero = 0;
       volatile int quotient = numerator / zero;
       (void)quotient;
     }},
    {"IllegalInstruction", SIGILL, [](const fs::path&) { __builtin_trap(); }},
    {"Abort", SIGABRT, [](const fs::path&) { std::abort(); }},
    {"BusError", SIGBUS,
     [](const fs::path& scratch) { TouchTruncatedMapping(scratch / "mapped.bin"); }},
};

class CrashReport : public ::testing::TestWithParam<Fault> {};

// Names each test after its fault instead of its index, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, CrashReport, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CrashReport, LeavesBacktraceAndScrambledLogAndEndsByTheSignal) {
  VelmoraTest::TempDir dir;
  const fs::path folder = dir / "CrashDumps";
  const Fault& fault = GetParam();
  // The name of the report has only minutes, and the minute may change during the run. The child
  // is killed after 30 s, so the crash falls in the minute of one of the two times.
  const std::time_t before = std::time(nullptr);
  const ChildExit exit = RunInChild(
      [&] {
        CrashDump dump = ArmForTest(folder);
        fault.provoke(dir.Path());
      },
      dir / "stderr.txt");
  const std::time_t after = std::time(nullptr);

  ASSERT_FALSE(exit.hung) << "the crashed process did not end";
  // The handler must finish by letting the signal kill the process; a normal exit would hide the
  // crash from whoever started the program.
  ASSERT_TRUE(WIFSIGNALED(exit.status)) << "status " << exit.status;
  EXPECT_EQ(WTERMSIG(exit.status), fault.signal);

  const auto names = Names(folder);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  const std::string backtrace = *names.begin();  // ".backtrace.txt" sorts before ".txt"
  const std::string log = *names.rbegin();
  // Cuts the four characters of ".txt".
  const std::string stem = log.substr(0, log.size() - 4);
  EXPECT_TRUE(stem == ExpectedStem(before) || stem == ExpectedStem(after)) << stem;
  EXPECT_EQ(log, stem + ".txt");
  EXPECT_EQ(backtrace, stem + ".backtrace.txt");

  const std::string text = Unscrambled(folder / log);
  // Must stop the test when the text is too short, since the subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(text.size(), sizeof kExpectedLogTail - 1);
  EXPECT_EQ(text.substr(text.size() - (sizeof kExpectedLogTail - 1)), kExpectedLogTail) << text;

  const std::string report = VelmoraTest::ReadFileBytes(folder / backtrace);
  EXPECT_NE(report.find("Signal: " + std::to_string(fault.signal) + " ("), std::string::npos)
      << report;
  EXPECT_NE(report.find("Build: 123 r7"), std::string::npos) << report;
  EXPECT_NE(report.find("Backtrace:\n"), std::string::npos) << report;

  const std::string message = VelmoraTest::ReadFileBytes(dir / "stderr.txt");
  EXPECT_NE(message.find("Velmora encountered an error and is about to close."), std::string::npos);
  // The message gives the common path of both files, without an ending.
  EXPECT_NE(message.find((folder / stem).string()), std::string::npos) << message;
}

// The action runs inside the signal handler, so the test's actions use only
// async-signal-safe calls.
void WriteMarker(const char* path) {
  // The file stays empty; its existence alone shows that the action ran.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

TEST(CrashDumpPostMortem, OnlyTheLatestActionRunsAfterTheReport) {
  VelmoraTest::TempDir dir;
  const fs::path folder = dir / "CrashDumps";
  // Static, so that the lambdas can use the strings without a capture. They are filled before the
  // fork, which leaves the signal handler only a pointer to read and nothing to allocate.
  static std::string first;
  static std::string second;
  first = (dir / "first").string();
  second = (dir / "second").string();
  const ChildExit exit = RunInChild(
      [&] {
        CrashDump dump = ArmForTest(folder);
        dump.AddPostMortem([] { WriteMarker(first.c_str()); });
        dump.AddPostMortem([] {
          WriteMarker(second.c_str());
          _exit(-1);  // as the application's action ends the process with -1
        });
        *static_cast<volatile int*>(nullptr) = 1;
      },
      dir / "stderr.txt");
  ASSERT_FALSE(exit.hung);
  ASSERT_TRUE(WIFEXITED(exit.status));
  // Only the low eight bits of an exit code reach the parent, so -1 arrives as 255.
  EXPECT_EQ(WEXITSTATUS(exit.status), 255);
  EXPECT_FALSE(fs::exists(dir / "first"));
  EXPECT_TRUE(fs::exists(dir / "second"));
  // The action ends the process itself, so finding both files shows that they were written before
  // it ran.
  EXPECT_EQ(Names(folder).size(), 2u);
}

TEST(CrashDumpPostMortem, FaultInsideTheActionEndsTheProcess) {
  VelmoraTest::TempDir dir;
  const fs::path folder = dir / "CrashDumps";
  const ChildExit exit = RunInChild(
      [&] {
        CrashDump dump = ArmForTest(folder);
        // This second fault happens while the first signal is still being handled. The process has
        // to die from it instead of entering the handler again and again, and the two files
        // already written must survive.
        dump.AddPostMortem([] { *static_cast<volatile int*>(nullptr) = 2; });
        std::abort();
      },
      dir / "stderr.txt");
  ASSERT_FALSE(exit.hung) << "looped or hung on the second fault";
  ASSERT_TRUE(WIFSIGNALED(exit.status));
  EXPECT_EQ(Names(folder).size(), 2u);
}

TEST(CrashDumpFolder, MissingParentCostsTheFilesButNotTheEnd) {
  VelmoraTest::TempDir dir;
  // The other crash tests let the handler create "CrashDumps" in an existing folder. Here its
  // parent is missing too and must not be created: no files result, another message appears, and
  // the process still ends by SIGSEGV.
  const fs::path folder = dir / "no-parent" / "CrashDumps";
  const ChildExit exit = RunInChild(
      [&] {
        CrashDump dump = ArmForTest(folder);
        *static_cast<volatile int*>(nullptr) = 1;
      },
      dir / "stderr.txt");
  ASSERT_FALSE(exit.hung);
  ASSERT_TRUE(WIFSIGNALED(exit.status));
  EXPECT_EQ(WTERMSIG(exit.status), SIGSEGV);
  EXPECT_FALSE(fs::exists(dir / "no-parent"));
  EXPECT_NE(VelmoraTest::ReadFileBytes(dir / "stderr.txt").find("Something went wrong..."),
            std::string::npos);
}

// ---- arming ----

constexpr int kCaught[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The handler currently installed for each caught signal.
std::vector<void*> Handlers() {
  std::vector<void*> handlers;
  for (int signal : kCaught) {
    struct sigaction current {};
    // With no new action given, sigaction only reports the current one.
    sigaction(signal, nullptr, &current);
    // The flag tells which of the two handler fields is valid; they may share the same storage.
    handlers.push_back((current.sa_flags & SA_SIGINFO)
                           ? reinterpret_cast<void*>(current.sa_sigaction)
                           : reinterpret_cast<void*>(current.sa_handler));
  }
  return handlers;
}

// Compares position by position, so both lists must have the same length and order, as two results
// of Handlers do.
bool NoneIs(const std::vector<void*>& now, const std::vector<void*>& before) {
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] == before[i]) return false;
  return true;
}

TEST(CrashDumpArming, ArmedWhileAnyCopyLivesThenRestored) {
  const std::vector<void*> before = Handlers();
  {
    // On the heap, so that the original can be destroyed while its copy lives on. Neither that nor
    // the move below may change the handlers; only the end of the last object puts the old ones
    // back.
    auto first = std::make_unique<CrashDump>();
    const std::vector<void*> armed = Handlers();
    EXPECT_TRUE(NoneIs(armed, before));
    CrashDump copy = *first;
    first.reset();
    EXPECT_EQ(Handlers(), armed);
    CrashDump moved = std::move(copy);
    EXPECT_EQ(Handlers(), armed);
  }
  EXPECT_EQ(Handlers(), before);
}

// ---- the log on demand ----

TEST(CrashDumpLog, DumpLogWritesTheScrambledLogAndReplacesItWithinTheMinute) {
  VelmoraTest::TempDir dir;
  const fs::path folder = dir / "CrashDumps";
  fs::create_directory(folder);
  CrashDump dump = ArmForTest(folder);
  const std::time_t before = std::time(nullptr);
  CrashDump::DumpLog();
  Print(LOG_ERROR, "one more line");
  CrashDump::DumpLog();
  const std::time_t after = std::time(nullptr);

  const auto names = Names(folder);
  // Both dumps share a name only within one minute. Across a change of minute there may be two
  // files, and the comparison would prove nothing.
  if (ExpectedStem(before) != ExpectedStem(after))
    GTEST_SKIP() << "the minute changed between the two dumps";
  ASSERT_EQ(names, (std::set<std::string>{ExpectedStem(before) + ".txt"}));
  EXPECT_EQ(Unscrambled(folder / *names.begin()),
            std::string(kExpectedLogTail) + "E: one more line\n");
  // Scrambled, not in clear.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(folder / *names.begin()).find("one more line"),
            std::string::npos);
}

// No key configured (the default): the log is written in clear, readable by
// whoever gets the report, on demand and from the crash handler alike.
TEST(CrashDumpLog, WithoutAKeyTheLogIsWrittenInClear) {
  VelmoraTest::TempDir dir;
  const fs::path folder = dir / "CrashDumps";
  fs::create_directory(folder);
  CrashDump dump = ArmForTest(folder);
  // Has to follow ArmForTest, which sets the test key.
  CrashDump::SetLogKey("");
  CrashDump::DumpLog();
  const auto names = Names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(folder / *names.begin()), kExpectedLogTail);
  ScramblerState state;
  SeedScramblerUnlessEmpty(state, "");
  const int fd = ::open((dir / "log.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The crash handler's form of the writer, called directly on a descriptor so that no crash is
  // needed.
  Profiler::WriteLogScrambled(fd, state);
  ::close(fd);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(dir / "log.bin"), kExpectedLogTail);
  // The key belongs to the whole process, so it is set back for the tests that follow.
  CrashDump::SetLogKey(kLogKey);
}

// The report is named in the local time of the crash, not of the arming: a
// zone (standard time = UTC) whose daylight saving, one hour ahead, begins
// three seconds after the arming and lasts a few days, as real zones do (the
// handler's table assumes no zone changes twice within a day; a period ending
// at the next midnight but one is shorter than a day when armed after 23:00).
TEST(CrashReportName, TakesTheUtcOffsetOfTheCrashNotOfTheArming) {
  VelmoraTest::TempDir dir;
  const fs::path folder = dir / "reports";
  const std::time_t change = std::time(nullptr) + 3;
  std::tm utc{};
  gmtime_r(&change, &utc);
  char zone[128];
  // In a POSIX zone rule "-1" means one hour ahead of UTC, and a plain day number counts from 0
  // like tm_yday. A change on 15 January at 12:00:03 gives "AAA0BBB-1,14/12:00:03,18/0". The start
  // is read in standard time, which is UTC here, so the gmtime fields fit as they are; the
  // remainder carries the end over into the new year.
  std::snprintf(zone, sizeof zone, "AAA0BBB-1,%d/%02d:%02d:%02d,%d/0", utc.tm_yday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, (utc.tm_yday + 4) % 365);
  const ChildExit exit = RunInChild(
      [&] {
        // Set in the child only, leaving the parent's zone alone, and before arming, because the
        // offsets ahead are worked out then.
        setenv("TZ", zone, 1);
        tzset();
        CrashDump dump = ArmForTest(folder);
        // Waits until a full second past the change, so that an offset remembered from the arming
        // would give a name one hour off.
        while (std::time(nullptr) < change + 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *static_cast<volatile int*>(nullptr) = 1;
      },
      dir / "stderr.txt");
  ASSERT_FALSE(exit.hung);
  ASSERT_TRUE(WIFSIGNALED(exit.status));
  const auto names = Names(folder);
  ASSERT_FALSE(names.empty());
  const std::string name = *names.begin();
  // Daylight time is UTC + 1 h; the crash came one to a few seconds after the change.
  std::set<std::string> expected;
  // The ten seconds allow for a slow child; the set takes in a change of minute or hour among
  // them.
  for (std::time_t t = change; t <= change + 10; ++t) {
    const std::time_t local = t + 3600;
    std::tm shifted{};
    gmtime_r(&local, &shifted);
    char stem[64];
    std::strftime(stem, sizeof stem, "%Y-%m-%d-(%H-%M)-123-r7", &shifted);
    expected.insert(std::string(stem) + ".txt");
    expected.insert(std::string(stem) + ".backtrace.txt");
  }
  for (const std::string& n : names) EXPECT_EQ(expected.count(n), 1u) << n << " (zone " << zone << ")";
}

// The offsets ahead, worked out at arming, agree with the C library's to the
// second across both changes of a year.
TEST(CrashReportName, OffsetTableFollowsTheZoneChanges) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  SB::CrashDetail::UtcOffsetTable table;
  const int64_t from = 1705276800;  // 2024-01-15 00:00 UTC
  table.Build(from, from + 366 * 86400);
  // The span of 366 days has two clock changes; the third entry is the offset in force at its
  // start.
  EXPECT_EQ(table.Changes(), 3);
  EXPECT_EQ(table.OffsetAt(from), 3600);
  // Clocks go forward at 02:00 CET, which is 01:00 UTC, so this is the last second of winter time.
  // In autumn they go back at 03:00 CEST, again 01:00 UTC.
  EXPECT_EQ(table.OffsetAt(1711846799), 3600);  // 2024-03-31 00:59:59 UTC
  EXPECT_EQ(table.OffsetAt(1711846800), 7200);  // 01:00:00 UTC: summer time
  EXPECT_EQ(table.OffsetAt(1729990799), 7200);  // 2024-10-27 00:59:59 UTC
  EXPECT_EQ(table.OffsetAt(1729990800), 3600);
  EXPECT_EQ(table.OffsetAt(from + 400 * 86400), 3600);  // after the span: the last
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // not there is removed, not set to an empty text.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// ---- the log writer ----

TEST(CrashLogWriter, FileFormWritesFromTheStart) {
  SetLoggingFunc(&Profiler::AppendLog);
  Profiler::ClearLog();
  Print(LOG_INFO, "short log");
  SB::FileHandle file(new SB::MemoryFileAppenable(), "log");
  file.Write("0123456789", 10);  // the position is at the end
  Profiler::WriteLogScrambled(file, kLogKey);
  std::string bytes(file.GetPointerConst(), file.GetSize());
  ScrambleWithKey(bytes.data(), bytes.size(), kLogKey);
  // The 13 bytes of the log replace the 10 digits completely. Writing on from the end would have
  // given 23 bytes.
  EXPECT_EQ(bytes, "I: short log\n");
}

TEST(CrashLogWriter, SignalSafeFormContinuesTheKeystreamAcrossItsPieces) {
  // Longer than the writer's 64 KiB piece, and not a multiple of 8 bytes.
  SetLoggingFunc(&Profiler::AppendLog);
  Profiler::ClearLog();
  // The lines add up to 133890 bytes: two full pieces of 65536 and a last one of 2818, which
  // leaves a remainder of 2 when divided by 8.
  for (int i = 0; i < 5000; ++i) Print(LOG_INFO, "line %d of a long log", i);
  const std::string text = Profiler::GetLogText();
  ASSERT_GT(text.size(), 2u * 64 * 1024);
  VelmoraTest::TempDir dir;
  const int fd = open((dir / "log.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ScramblerState state;
  SeedScramblerFromKey(state, kLogKey);
  Profiler::WriteLogScrambled(fd, state);
  close(fd);
  // Undone in a single pass, so a keystream that started afresh with a new piece would garble
  // everything after byte 65536.
  EXPECT_EQ(Unscrambled(dir / "log.bin"), text);
}

// Another thread holding the log at the crash (it may be moving the buffer):
// the writer waits briefly, then leaves the log out with a line saying so,
// never reading it unlocked.
TEST(CrashLogWriter, LogHeldByAnotherThreadIsLeftOutNotReadUnlocked) {
  SetLoggingFunc(&Profiler::AppendLog);
  Profiler::ClearLog();
  Print(LOG_INFO, "a line that must not be read without the lock");
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(ProfilerDetail::InMemoryLogMutex());
    held.set_value();
    release.get_future().wait();
  });
  // Makes sure the other thread has the lock before the writer is called.
  held.get_future().wait();
  VelmoraTest::TempDir dir;
  const int fd = open((dir / "log.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ScramblerState state;
  SeedScramblerFromKey(state, kLogKey);
  // Has to return while the lock is still held, as the holder is released only afterwards; a
  // writer that waited without limit would hang the test here.
  Profiler::WriteLogScrambled(fd, state);
  close(fd);
  release.set_value();
  holder.join();
  EXPECT_EQ(Unscrambled(dir / "log.bin"),
            "(the log was in use by another thread at the crash; left out)\n");
}

// ---- base names ----

TEST(CrashReportName, FormatsFolderDateAndBuild) {
  using SB::CrashDetail::CivilTime;
  using SB::CrashDetail::FormatCrashBaseName;
  char name[512];
  CivilTime time;
  time.year = 2024;
  time.month = 3;
  time.day = 5;
  time.hour = 14;
  time.minute = 7;
  ASSERT_TRUE(FormatCrashBaseName(name, sizeof name, "C:/x", "123", "r7", time));
  EXPECT_STREQ(name, "C:/x/2024-03-05-(14-07)-123-r7");
  // The slash is added even after an empty folder, which makes the name start at the root.
  ASSERT_TRUE(FormatCrashBaseName(name, sizeof name, "", "123", "r7", time));
  EXPECT_STREQ(name, "/2024-03-05-(14-07)-123-r7");
  // Too long for the buffer: no name rather than a cut one.
  char small[20];
  // The full name needs 30 characters and a terminating zero, more than the 20 bytes here. The
  // buffer is left as an empty text.
  EXPECT_FALSE(FormatCrashBaseName(small, sizeof small, "C:/x", "123", "r7", time));
  EXPECT_STREQ(small, "");
}

TEST(CrashReportName, CalendarMatchesGmtime) {
  // The start of the epoch, a leap day in a century year that has one, an ordinary time, the end
  // of February in a century year without a leap day, and a time before 1970 (1 January 1969),
  // where dividing a negative number could round the wrong way.
  for (std::time_t when :
       {std::time_t{0}, std::time_t{951782400} /* 2000-02-29 */, std::time_t{1709647620},
        std::time_t{4107542399} /* 2100-02-28 23:59:59 */, std::time_t{-86400 * 365}}) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    const auto civil = SB::CrashDetail::CivilFromSeconds(when);
    // The C library counts years from 1900 and months from 0, while the civil time holds both as
    // written in a date.
    EXPECT_EQ(civil.year, utc.tm_year + 1900) << when;
    EXPECT_EQ(civil.month, utc.tm_mon + 1) << when;
    EXPECT_EQ(civil.day, utc.tm_mday) << when;
    EXPECT_EQ(civil.hour, utc.tm_hour) << when;
    EXPECT_EQ(civil.minute, utc.tm_min) << when;
  }
}

}  // namespace

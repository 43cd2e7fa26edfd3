#pragma once
// Program-wide logger, assertion reports and modal message boxes.
//
// Nothing here throws or stops the program. Sinks are called synchronously on
// whatever thread logs, so every sink must accept calls from several threads.

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

// A log sink receives a printf-style format and its argument list and does the
// formatting itself.
using LogFunc = void (*)(const char* format, va_list args);
// The hook called just before an assertion dialog (the host may write out its log).
using DumpLogFunc = void (*)();

// The main sink. Starts as Profiler::AppendLog; only the host replaces it.
// Empty (nullptr) means there is no main sink. The sinks are atomic because
// they are replaced while other threads log (a library's worker thread may be
// printing through the old sink at that moment); a thread that read the old
// sink still finishes its call through it, so a replaced sink must stay
// callable.
extern std::atomic<LogFunc> LoggingFunc;
// Receives only script output (level 4) and PrintFuncConsole text; set by the host.
extern std::atomic<LogFunc> PythonLoggingFunc;
// Called by every failed assertion before its dialog, when set.
extern std::atomic<DumpLogFunc> DumpLog;

// Exported accessors for the host; any thread, at any time.
LogFunc GetLoggingFunc();
void SetLoggingFunc(LogFunc func);
LogFunc GetPythonLoggingFunc();
void SetPythonLoggingFunc(LogFunc func);
DumpLogFunc GetDumpLog();
void SetDumpLog(DumpLogFunc func);

// Log levels of Print.
enum LogType : int {
  LOG_INFO = 0,
  LOG_WARNING = 1,
  LOG_ERROR = 2,
  LOG_GL = 3,
  LOG_SCRIPT = 4,
};

// One log line: level 0 "I: ", 1 "W: ", 2 "E: ", 3 "GL: " with a closing
// newline; 4 is script output ("P: ", also to standard output and the Python
// sink, no newline added); any other level is unprefixed with a newline.
void Print(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintV(int type, const char* format, va_list args);

// Raw text to the main sink only, no prefix and no newline.
void PrintFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintFunc(const char* format, va_list args);

// Raw text to standard output, then the main sink, then the Python sink.
void PrintFuncConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintFuncConsole(const char* format, va_list args);

// Shows the assertion dialog; returns 0 Debug, 1 Ignore, 2 Continue.
int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int AssertMessageV(const char* file, int line, const char* condition, const char* format,
                   va_list args);

// Modal boxes captioned "Error" and "Notification" with a single OK button.
void ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NotificationMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A modal question with two or three buttons labelled with the options;
// returns the zero-based index of the chosen option (a three-option box
// closed without a choice answers 2, its cancel choice), or -1 for anything
// else.
int Ask(const std::vector<std::string>& options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The process-wide list of dialog button labels ("Button1", "Button2",
// "Button3" at start). Ask and AssertMessage replace it before their box.
std::vector<std::string>& DialogButtonLabels();

namespace SB::Detail {
// The body of a failed assertion site (steps after the ignore and condition tests).
void AssertFailed(const char* file, int line, const char* condition, std::atomic<bool>* ignore,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));
}  // namespace SB::Detail

// Assertion: when the condition is false, logs the site and the caller's
// message, calls DumpLog, and shows the dialog. Ignore silences this site for
// the rest of the run (the condition is then not even evaluated). Execution
// always continues after the macro.
#define VLASSERT(condition, ...)                                                             \
  do {                                                                                       \
    static std::atomic<bool> vlassertIgnored_{false};                                        \
    if (!vlassertIgnored_.load(std::memory_order_relaxed) && !(condition)) {                 \
      ::SB::Detail::AssertFailed(__FILE__, __LINE__, #condition, &vlassertIgnored_,          \
                                 __VA_ARGS__);                                               \
    }                                                                                        \
  } while (0)

// A warning or error that names its source position: the line, then the location.
#define VLWARNING(...)                                       \
  do {                                                       \
    Print(LOG_WARNING, __VA_ARGS__);                         \
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);     \
  } while (0)
#define VLERROR(...)                                         \
  do {                                                       \
    Print(LOG_ERROR, __VA_ARGS__);                           \
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);     \
  } while (0)

/*
 * Sends formatted messages to replaceable log sinks and turns failed checks, notices and questions
 * into message boxes. The variadic functions wrap their arguments in a va_list and pass it on, so
 * one argument list may serve several outputs in turn. Boxes all go through ShowBox, which takes
 * button captions from a shared label list that the caller fills first. AssertFailed joins both
 * halves: it logs, runs the dump hook, asks the user and acts on the answer.
 */
#include "SBFramework/SBAssert.h"

#include <cstdio>

#include "Profiler/Profiler.h"
#include "platform/Debugger.h"
#include "platform/MessageBox.h"

// The sinks can be swapped while the program runs. The print functions load a pointer once into a
// local, so the null check and the calls after it use the same sink.
std::atomic<LogFunc> LoggingFunc{&Profiler::AppendLog};
std::atomic<LogFunc> PythonLoggingFunc{nullptr};
std::atomic<DumpLogFunc> DumpLog{nullptr};

LogFunc GetLoggingFunc() { return LoggingFunc; }
void SetLoggingFunc(LogFunc func) { LoggingFunc = func; }
LogFunc GetPythonLoggingFunc() { return PythonLoggingFunc; }
void SetPythonLoggingFunc(LogFunc func) { PythonLoggingFunc = func; }
DumpLogFunc GetDumpLog() { return DumpLog; }
void SetDumpLog(DumpLogFunc func) { DumpLog = func; }

namespace {

constexpr std::size_t kMessageBufferSize = 2048;
constexpr std::size_t kCaptionBufferSize = 256;

// Calls a sink with a format that takes no arguments (prefixes, "\n").
void CallSink(LogFunc sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink(format, args);
  va_end(args);
}

// A va_list cannot be read again after a callee has consumed it. Handing the sink a copy leaves
// the caller's args usable for the next sink.
void CallSinkV(LogFunc sink, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  sink(format, copy);
  va_end(copy);
}

// Null for an unlisted type, which PrintV then logs without a prefix.
const char* PrefixOf(int type) {
  switch (type) {
    case LOG_INFO: return "I: ";
    case LOG_WARNING: return "W: ";
    case LOG_ERROR: return "E: ";
    case LOG_GL: return "GL: ";
    case LOG_SCRIPT: return "P: ";
    default: return nullptr;
  }
}

// Formats into a fixed buffer, so text beyond 2047 characters is cut off. A null format or a
// formatting error gives an empty string. The args are copied and stay usable by the caller.
std::string FormatTruncated(const char* format, va_list args) {
  char buffer[kMessageBufferSize];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", copy);
  va_end(copy);
  if (n < 0) return std::string();
  return std::string(buffer);
}

SB::Platform::MessageBoxResult ShowBox(const std::string& caption, const std::string& text,
                                       SB::Platform::MessageBoxButtons buttons,
                                       SB::Platform::MessageBoxIcon icon, bool relabel) {
  // The text goes to the console and is flushed before the box opens, so it can be read there
  // while the box waits.
  std::printf("%s\n%s\n", caption.c_str(), text.c_str());
  std::fflush(stdout);
  SB::Platform::MessageBoxRequest request;
  request.caption = caption;
  request.text = text;
  request.buttons = buttons;
  request.icon = icon;
  if (relabel) {
    // The box relabels only the buttons it has: Yes, No and Cancel take
    // labels 0, 1 and 2 of the shared list.
    std::size_t count = buttons == SB::Platform::MessageBoxButtons::YesNoCancel ? 3
                        : buttons == SB::Platform::MessageBoxButtons::YesNo     ? 2
                                                                                : 0;
    const auto& labels = DialogButtonLabels();
    // Bounded by the list as well as by the buttons: a three-button box with two labels in the
    // list relabels only the first two.
    for (std::size_t i = 0; i < count && i < labels.size(); ++i) request.labels.push_back(labels[i]);
  }
  return SB::Platform::ShowMessageBox(request);
}

}  // namespace

// Returns the one shared list by reference, so callers can change it in place. Whatever
// AssertMessageV or Ask stores here remains until the next assignment.
std::vector<std::string>& DialogButtonLabels() {
  static std::vector<std::string> labels{"Button1", "Button2", "Button3"};
  return labels;
}

void PrintV(int type, const char* format, va_list args) {
  if (!format) return;
  LogFunc main = LoggingFunc;
  const char* prefix = PrefixOf(type);
  // Script output goes to the console, the main sink and the Python sink; other types reach the
  // main sink only and get a newline added.
  if (type == LOG_SCRIPT) {
    // Script output carries its own newlines.
    if (main) CallSink(main, "%s", prefix);
    va_list copy;
    va_copy(copy, args);
    std::vprintf(format, copy);
    va_end(copy);
    std::fflush(stdout);
    if (main) CallSinkV(main, format, args);
    if (LogFunc python = PythonLoggingFunc) CallSinkV(python, format, args);
    return;
  }
  if (!main) return;
  // One message reaches the sink as up to three calls: prefix, text and newline.
  if (prefix) CallSink(main, "%s", prefix);
  CallSinkV(main, format, args);
  CallSink(main, "\n");
}

void Print(int type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(type, format, args);
  va_end(args);
}

// Passes the text to the main sink as it is, with no prefix or newline, so callers supply their
// own line ends.
void PrintFunc(const char* format, va_list args) {
  if (!format) return;
  if (LogFunc main = LoggingFunc) CallSinkV(main, format, args);
}

void PrintFunc(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFunc(format, args);
  va_end(args);
}

// Writes to the console even when both sinks are null. Each output reads its own copy of the args.
void PrintFuncConsole(const char* format, va_list args) {
  if (!format) return;
  va_list copy;
  va_copy(copy, args);
  std::vprintf(format, copy);
  va_end(copy);
  std::fflush(stdout);
  if (LogFunc main = LoggingFunc) CallSinkV(main, format, args);
  if (LogFunc python = PythonLoggingFunc) CallSinkV(python, format, args);
}

void PrintFuncConsole(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFuncConsole(format, args);
  va_end(args);
}

// Returns the user's choice: 0 for Debug, 1 for Ignore, 2 for Continue. Any other result, such as
// a closed box, counts as 0. The box shows the message, then the condition followed by "is false".
int AssertMessageV(const char* file, int line, const char* condition, const char* format,
                   va_list args) {
  std::string text = FormatTruncated(format, args);
  text += "\n";
  text += condition ? condition : "";
  text += " - is false\n";

  char caption[kCaptionBufferSize];
  std::snprintf(caption, sizeof caption, "VLASSERT failed at: %s(%d)", file ? file : "", line);

  // The order must match the switch below, since Yes, No and Cancel show labels 0, 1 and 2.
  DialogButtonLabels() = {"Debug", "Ignore", "Continue"};
  using SB::Platform::MessageBoxResult;
  switch (ShowBox(caption, text, SB::Platform::MessageBoxButtons::YesNoCancel,
                  SB::Platform::MessageBoxIcon::Exclamation, true)) {
    case MessageBoxResult::Yes: return 0;
    case MessageBoxResult::No: return 1;
    case MessageBoxResult::Cancel: return 2;
    default: return 0;
  }
}

int AssertMessage(const char* file, int line, const char* condition, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = AssertMessageV(file, line, condition, format, args);
  va_end(args);
  return result;
}

namespace {
// The single Ok button keeps its own caption, so the shared labels are neither read nor changed,
// and the result is dropped.
void ShowSimpleBox(const char* caption, const char* format, va_list args) {
  std::string text = FormatTruncated(format, args) + "\n";
  ShowBox(caption, text, SB::Platform::MessageBoxButtons::Ok,
          SB::Platform::MessageBoxIcon::Exclamation, false);
}
}  // namespace

void ErrorMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowSimpleBox("Error", format, args);
  va_end(args);
}

void NotificationMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowSimpleBox("Notification", format, args);
  va_end(args);
}

// Returns the index of the chosen option, or -1 when no option was chosen.
int Ask(const std::vector<std::string>& options, const char* format, ...) {
  VLASSERT(options.size() > 1 && options.size() < 4, "Should be 2 or 3");

  va_list args;
  va_start(args, format);
  std::string text = FormatTruncated(format, args) + "\n";
  va_end(args);

  // The caller may pass the shared list itself, in which case there is nothing to copy.
  if (&options != &DialogButtonLabels()) DialogButtonLabels() = options;
  using SB::Platform::MessageBoxButtons;
  // Two options use Yes and No, three add Cancel. Any other size that gets this far shows a plain
  // Ok box, whose labels are not replaced.
  MessageBoxButtons buttons = options.size() == 2   ? MessageBoxButtons::YesNo
                              : options.size() == 3 ? MessageBoxButtons::YesNoCancel
                                                    : MessageBoxButtons::Ok;
  using SB::Platform::MessageBoxResult;
  switch (ShowBox("Question", text, buttons, SB::Platform::MessageBoxIcon::Question, true)) {
    case MessageBoxResult::Yes: return 0;
    case MessageBoxResult::No: return 1;
    case MessageBoxResult::Cancel: return 2;
    // Closing a box that has a cancel choice (Escape, the close button) is
    // that choice; a two-option box has none.
    case MessageBoxResult::Closed: return buttons == MessageBoxButtons::YesNoCancel ? 2 : -1;
    default: return -1;
  }
}

namespace SB::Detail {

// The answer decides what follows: 0 breaks into the debugger, 1 sets the ignore flag if one was
// given, and 2 simply returns.
void AssertFailed(const char* file, int line, const char* condition, std::atomic<bool>* ignore,
                  const char* format, ...) {
  Print(LOG_WARNING, "%s(%d): %s", file, line, condition);
  PrintFunc("File:%s\nline:%d\n", file, line);

  va_list args;
  va_start(args, format);
  PrintV(LOG_WARNING, format, args);
  PrintFunc("File:%s\nline:%d\n", file, line);

  // The hook runs after the failure has been logged and before the box waits for the user.
  if (DumpLogFunc hook = DumpLog) hook();

  // The same args were already given to PrintV. This second use works because both functions read
  // only copies, so va_end must come after this call.
  int answer = AssertMessageV(file, line, condition, format, args);
  va_end(args);

  if (answer == 1) {
    if (ignore) ignore->store(true, std::memory_order_relaxed);
  } else if (answer == 0) {
    SB::Platform::BreakIntoDebugger();
  }
}

}  // namespace SB::Detail

#pragma once
// The debug overlay's in-memory log and thread figures.
//
// Only the log is here so far: the overlay window and its figures join when
// the application core is built. The log is the initial main log sink, so with
// no host every line lands here, and the crash handler writes it out.

#include <cstdarg>
#include <cstddef>
#include <string>

class Profiler {
 public:
  // Formats and appends to the in-memory log; the initial LoggingFunc.
  // Safe to call from any thread.
  static void AppendLog(const char* format, va_list args);
  // Empties the log text and its line offsets.
  static void ClearLog();
  // A copy of the whole log text.
  static std::string GetLogText();
  // Number of lines started in the log (the offset table's size).
  static std::size_t GetLogLineCount();
};

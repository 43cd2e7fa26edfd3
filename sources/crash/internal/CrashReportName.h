#pragma once
// The dated base name of crash report files, formatted without allocation or
// locale so that a fatal-signal handler may use it.

#include <cstddef>
#include <cstdint>

namespace SB::CrashDetail {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
};

// The calendar time of seconds since 1970-01-01 00:00 (already shifted to
// local time by the caller).
CivilTime CivilFromSeconds(int64_t seconds);

// "<folder>/<YYYY>-<MM>-<DD>-(<hh>-<mm>)-<build>-<revision>" into out
// (NUL-terminated). False, with out empty, when it does not fit in capacity.
bool FormatCrashBaseName(char* out, size_t capacity, const char* folder, const char* build,
                         const char* revision, const CivilTime& time);

// Appends text to the NUL-terminated string in out; false when it does not fit
// (out is then left as it was).
bool AppendText(char* out, size_t capacity, const char* text);

}  // namespace SB::CrashDetail

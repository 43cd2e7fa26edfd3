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

// The local time's offset from UTC over a span of time, worked out ahead
// (localtime_r is not async-signal-safe) so that a fatal-signal handler can
// name its report in the local time of the moment it runs, across daylight
// saving changes, with arithmetic alone.
class UtcOffsetTable {
 public:
  static constexpr int kMaxChanges = 64;

  // Fills the table from the process's time zone, from `from` up to `until`
  // (seconds since 1970): the offset at `from` and every change after it,
  // found by day steps refined to the second. Not signal-safe.
  void Build(int64_t from, int64_t until);
  // The offset in seconds in force at `when`; the offset at the start of the
  // span before it, the last one after it. Async-signal-safe.
  long OffsetAt(int64_t when) const;
  int Changes() const { return m_count; }

 private:
  int64_t m_starts[kMaxChanges] = {};
  long m_offsets[kMaxChanges] = {};
  int m_count = 0;
};

// Appends text to the NUL-terminated string in out; false when it does not fit
// (out is then left as it was).
bool AppendText(char* out, size_t capacity, const char* text);

}  // namespace SB::CrashDetail

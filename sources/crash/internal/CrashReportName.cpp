/*
 * Builds the dated name shared by the files of one crash report, in two phases.
 * UtcOffsetTable::Build runs ahead of time and records where the local offset changes; later
 * OffsetAt, CivilFromSeconds and FormatCrashBaseName need only that table and plain arithmetic.
 * The caller looks up the offset for a moment, adds it to the seconds, turns the sum into a
 * CivilTime and formats that. The text grows in the caller's buffer through AppendText, which
 * refuses a piece that would not fit whole.
 */
#include "crash/internal/CrashReportName.h"

#include <ctime>

namespace SB::CrashDetail {
namespace {

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Appends value with at least width digits (leading zeros); value >= 0.
bool AppendNumber(char* out, size_t capacity, long long value, int width) {
  // Digits are produced lowest first, padded, then reversed: 7 with width 2 gives '7', '0' and so
  // "07". The do loop makes value 0 yield one digit.
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 20);
  while (count < width && count < 20) digits[count++] = '0';
  char text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  return AppendText(out, capacity, text);
}

// The local offset at a moment, or 0 when it cannot be had.
long LocalOffset(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  tm local{};
  return localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

void UtcOffsetTable::Build(int64_t from, int64_t until) {
  m_count = 0;
  long current = LocalOffset(from);
  m_starts[m_count] = from;
  m_offsets[m_count] = current;
  ++m_count;
  constexpr int64_t kStep = 86400;  // no zone changes twice within a day
  // When the table is full the scan stops, and OffsetAt answers with the last stored offset for
  // later moments.
  for (int64_t at = from; at < until && m_count < kMaxChanges; at += kStep) {
    const int64_t next = at + kStep;
    const long after = LocalOffset(next);
    if (after == current) continue;
    // The first second with the new offset lies in (at, next].
    int64_t low = at;
    int64_t high = next;
    // low keeps the old offset and high a different one, so a day narrows to one second in at most
    // 17 halvings.
    while (high - low > 1) {
      const int64_t middle = low + (high - low) / 2;
      if (LocalOffset(middle) == current) {
        low = middle;
      } else {
        high = middle;
      }
    }
    m_starts[m_count] = high;
    m_offsets[m_count] = after;
    ++m_count;
    current = after;
  }
}

long UtcOffsetTable::OffsetAt(int64_t when) const {
  if (m_count == 0) return 0;
  int found = 0;
  for (int i = 1; i < m_count; ++i) {
    if (m_starts[i] <= when) found = i;
  }
  return m_offsets[found];
}

bool AppendText(char* out, size_t capacity, const char* text) {
  const size_t used = Length(out);
  const size_t add = Length(text);
  // The extra 1 is the terminator: 3 characters plus 4 more just fit a capacity of 8.
  if (used + add + 1 > capacity) return false;
  for (size_t i = 0; i <= add; ++i) out[used + i] = text[i];
  return true;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  // Days to civil date in the proleptic Gregorian calendar (eras of 400 years).
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so a moment before 1970 needs this step: -1 becomes day -1
  // with 86399 seconds, which is 23:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, so the leap day ends each year. Day 0 of 1970 becomes
  // 719468: era 4, year 369 of the era, day 306 of the year, month index 10, hence 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
  CivilTime time;
  time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>((rest % 3600) / 60);
  return time;
}

bool FormatCrashBaseName(char* out, size_t capacity, const char* folder, const char* build,
                         const char* revision, const CivilTime& time) {
  if (capacity == 0) return false;
  // AppendText finds the end of the text by its terminator, so the buffer must start as an empty
  // string.
  out[0] = '\0';
  const bool fits = AppendText(out, capacity, folder) && AppendText(out, capacity, "/") &&
                    AppendNumber(out, capacity, time.year, 4) && AppendText(out, capacity, "-") &&
                    AppendNumber(out, capacity, time.month, 2) && AppendText(out, capacity, "-") &&
                    AppendNumber(out, capacity, time.day, 2) && AppendText(out, capacity, "-(") &&
                    AppendNumber(out, capacity, time.hour, 2) && AppendText(out, capacity, "-") &&
                    AppendNumber(out, capacity, time.minute, 2) &&
                    AppendText(out, capacity, ")-") && AppendText(out, capacity, build) &&
                    AppendText(out, capacity, "-") && AppendText(out, capacity, revision);
  if (!fits) out[0] = '\0';
  return fits;
}

}  // namespace SB::CrashDetail

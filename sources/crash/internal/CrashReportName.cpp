#include "crash/internal/CrashReportName.h"

namespace SB::CrashDetail {
namespace {

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Appends value with at least width digits (leading zeros); value >= 0.
bool AppendNumber(char* out, size_t capacity, long long value, int width) {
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

}  // namespace

bool AppendText(char* out, size_t capacity, const char* text) {
  const size_t used = Length(out);
  const size_t add = Length(text);
  if (used + add + 1 > capacity) return false;
  for (size_t i = 0; i <= add; ++i) out[used + i] = text[i];
  return true;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  // Days to civil date in the proleptic Gregorian calendar (eras of 400 years).
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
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

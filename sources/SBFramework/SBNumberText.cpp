#include "SBFramework/SBNumberText.h"

#include <locale.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace SB {

namespace {

// Made once; never freed, so it outlives every static that reads numbers
// while the process ends.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Switches the calling thread to the C locale while it lives; other threads
// keep theirs.
class CLocaleScope {
 public:
  CLocaleScope() : m_previous(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
  ~CLocaleScope() {
    if (m_previous) uselocale(m_previous);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t m_previous;
};

}  // namespace

double TextToDouble(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

float TextToFloat(const char* text, char** end) { return strtof_l(text, end, CLocale()); }

float StringToFloat(const std::string& text, std::size_t* index) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const int savedErrno = errno;
  errno = 0;
  const float value = TextToFloat(begin, &end);
  const bool outOfRange = errno == ERANGE;
  errno = savedErrno;
  if (end == begin) throw std::invalid_argument("stof");
  if (outOfRange) throw std::out_of_range("stof");
  if (index) *index = static_cast<std::size_t>(end - begin);
  return value;
}

int FormatNumbers(char* buffer, std::size_t size, const char* format, ...) {
  CLocaleScope scope;
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return written;
}

std::string FloatToString(double value) {
  char buffer[400];  // "%f" of the largest double needs 316 characters
  const int written = FormatNumbers(buffer, sizeof buffer, "%f", value);
  return written > 0 ? std::string(buffer, static_cast<std::size_t>(written)) : std::string();
}

}  // namespace SB

#pragma once
// Puts the whole process into a locale whose decimal separator is a comma
// (de_DE), so tests can show that numbers in files do not follow the user's
// locale. The machine has no such locale installed: it is compiled from the
// system's locale sources into a temporary folder and found through LOCPATH.

#include <locale.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

namespace VelmoraTest {

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (m_folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    RunCommand(command);  // localedef warns on success; the setlocale below decides
    ::setenv("LOCPATH", m_folder.Path().c_str(), 1);
    m_active = ::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~DecimalCommaLocale() {
    ::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // True when the process now formats 0.5 as "0,5".
  bool Active() const { return m_active && ::localeconv()->decimal_point[0] == ','; }

 private:
  TempDir m_folder;
  bool m_active = false;
};

}  // namespace VelmoraTest

#pragma once
// Puts the whole process into a locale whose decimal separator is a comma
// (de_DE), so tests can show that numbers in files do not follow the user's
// locale. The machine has no such locale installed: it is compiled from the
// system's locale sources into a temporary folder and found through LOCPATH.

#include <locale.h>

#include <cstdlib>
#include <locale>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A user whose environment names the decimal-comma locale (LANG and LC_ALL
// are de_DE.UTF-8), as the engine's start-up finds it; the locale is built
// as above. Nothing is installed: the start-up under test does that. On
// destruction the environment is restored and the process is back in the C
// locale.
class DecimalCommaUser {
 public:
  DecimalCommaUser() {
    RunCommand("localedef -i de_DE -f UTF-8 '" + (m_folder / "de_DE.UTF-8").string() +
               "' >/dev/null 2>&1");
    Set("LOCPATH", m_folder.Path().string());
    Set("LC_ALL", "de_DE.UTF-8");
    Set("LANG", "de_DE.UTF-8");
  }
  ~DecimalCommaUser() {
    std::locale::global(std::locale::classic());
    ::setlocale(LC_ALL, "C");
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  DecimalCommaUser(const DecimalCommaUser&) = delete;
  DecimalCommaUser& operator=(const DecimalCommaUser&) = delete;

  // True when the user's locale, as the C++ library builds it from the
  // environment, writes 0.5 as "0,5".
  bool Available() const {
    try {
      return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point() == ',';
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  void Set(const char* name, const std::string& value) {
    const char* old = ::getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  TempDir m_folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace VelmoraTest

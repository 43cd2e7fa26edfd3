#pragma once
// Fixtures shared by the file-system, extraction and C-stream tests: an
// environment whose HOME, XDG folders and TEMP point into a temporary folder,
// and ZIP archives written by Python's zipfile.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace VelmoraTest {

// Sets (or unsets, with nullopt) environment variables and the current
// directory for its lifetime, restoring the previous values afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() : m_cwd(std::filesystem::current_path()) {}
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::current_path(m_cwd, ec);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::filesystem::path m_cwd;
  std::map<std::string, std::optional<std::string>> m_saved;
};

// A home folder inside a temporary folder, with every XDG variable unset so
// the defaults below HOME apply, TEMP pointing at <tmp>/temp and the current
// directory at <tmp>/work.
class FakeHome {
 public:
  FakeHome() {
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(Work());
    std::filesystem::create_directories(m_dir / "temp");
    m_env.Set("HOME", Home().string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
      m_env.Set(name, std::nullopt);
    }
    m_env.Set("TEMP", (m_dir / "temp").string());
    std::filesystem::current_path(Work());
  }

  std::filesystem::path Root() const { return m_dir.Path(); }
  std::filesystem::path Home() const { return m_dir / "home"; }
  std::filesystem::path Work() const { return m_dir / "work"; }
  // Where LocalAppData's base folder lies by default.
  std::filesystem::path LocalAppDataBase() const { return Home() / ".local/share/Velmora"; }
  ScopedEnvironment& Env() { return m_env; }

 private:
  TempDir m_dir;
  ScopedEnvironment m_env;
};

// Writes a ZIP archive with Python's zipfile. Each member is (name, bytes); a
// name ending in '/' makes a directory entry. deflate picks method 8 for the
// files, else they are stored.
// throughPipe makes Python write the archive into a pipe (to cat), as a
// tool writing to a stream does: every member then has a data descriptor and
// zeros in its local header's CRC-32 and sizes.
inline void MakePythonZip(const std::filesystem::path& zip,
                          const std::vector<std::pair<std::string, std::string>>& members,
                          bool deflate, bool throughPipe = false) {
  const std::filesystem::path staging = zip.string() + ".members";
  std::filesystem::create_directories(staging);
  std::string script =
      "import subprocess, sys, zipfile\n"
      "method = zipfile.ZIP_DEFLATED if sys.argv[2] == '1' else zipfile.ZIP_STORED\n"
      "pipe = sys.argv[3] == '1'\n"
      "cat = subprocess.Popen(['cat'], stdin=subprocess.PIPE, stdout=open(sys.argv[1], 'wb')) "
      "if pipe else None\n"
      "with zipfile.ZipFile(cat.stdin if pipe else sys.argv[1], 'w', method) as z:\n"
      "    args = sys.argv[4:]\n"
      "    for i in range(0, len(args), 2):\n"
      "        name = open(args[i], 'rb').read().decode('latin-1')\n"
      "        if name.endswith('/'):\n"
      "            z.writestr(zipfile.ZipInfo(name), b'')\n"
      "        else:\n"
      "            z.writestr(zipfile.ZipInfo(name), open(args[i + 1], 'rb').read(), method)\n"
      "if pipe:\n"
      "    cat.stdin.close()\n"
      "    sys.exit(cat.wait())\n";
  WriteFileBytes(staging / "make.py", script);
  std::string command = "/usr/bin/python3 '" + (staging / "make.py").string() + "' '" +
                        zip.string() + "' " + (deflate ? "1" : "0") + (throughPipe ? " 1" : " 0");
  for (size_t i = 0; i < members.size(); ++i) {
    const auto nameFile = staging / ("n" + std::to_string(i));
    const auto dataFile = staging / ("d" + std::to_string(i));
    WriteFileBytes(nameFile, members[i].first);
    WriteFileBytes(dataFile, members[i].second);
    command += " '" + nameFile.string() + "' '" + dataFile.string() + "'";
  }
  const CommandResult result = RunCommand(command + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  std::filesystem::remove_all(staging);
}

}  // namespace VelmoraTest

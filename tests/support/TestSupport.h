#pragma once
// Helpers shared by the engine's tests.

#include <cstdarg>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace VelmoraTest {

// A fresh folder per test, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Replaces the main log sink for its lifetime and records every sink call
// (each call's formatted text as one entry).
class RecordingSink {
 public:
  RecordingSink();
  ~RecordingSink();
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  std::vector<std::string> Calls() const;
  // All recorded text joined.
  std::string Text() const;
  // True when some recorded line contains the text.
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  static void Sink(const char* format, va_list args);
  static RecordingSink* s_active;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  void* m_previous;
};

struct CommandResult {
  int status = -1;     // exit status, -1 when it could not run
  std::string output;  // standard output (and error when merged by the command)
};

// Runs a shell command and captures its standard output.
CommandResult RunCommand(const std::string& command);

// Whole file as bytes; writes bytes to a file.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// The project's source folder (for shipped fixtures).
std::filesystem::path SourceDir();

// Registers a global test environment that gives the test program a home of
// its own for its whole run (HOME and the XDG data and config folders inside a
// temporary folder removed at the end), so the engine's settings and logs
// never touch the user's, and that finds the engine's resources in the source
// tree. Returns true, so a test file can call it in a namespace-scope
// initialiser.
bool RegisterPrivateHome();
// The same home of its own for test programs that only run the engine's
// commands (no engine code in the process, so no resources to find).
bool RegisterPrivateHomeForCommands();

// The folder a fixture script fills (`/usr/bin/python3 <script> <folder>`),
// under `sharedRoot`. It is written once per version of the script, under a
// lock, and then shared read-only by every test process: ctest runs each
// test in a process of its own, and some fixtures take seconds and
// gigabytes to write. Empty, with the failure added to the test, when the
// script fails.
std::filesystem::path SharedScriptFixture(const std::filesystem::path& script,
                                          const std::filesystem::path& sharedRoot);

}  // namespace VelmoraTest

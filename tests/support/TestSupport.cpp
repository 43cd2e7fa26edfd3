/*
 * Gives tests temporary folders, captured log output, shell commands, whole-file access and
 * fixtures shared between processes. RecordingSink swaps the process-wide logging function and
 * reaches its instance through a static pointer, since that function is a plain one with no
 * context argument. SharedScriptFixture builds on the command and file helpers, and the test
 * environment keeps its home in a TempDir.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "SBFramework/SBAssert.h"

namespace VelmoraTest {

TempDir::TempDir() {
  std::random_device rd;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another attempt and is not adopted.
    if (std::filesystem::create_directory(candidate, ec)) {
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from its folder; the owner needs them back before the
  // contents can be removed. Both calls report through ec, so the destructor does not throw for
  // file system errors.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

RecordingSink* RecordingSink::s_active = nullptr;

RecordingSink::RecordingSink() {
  m_previous = reinterpret_cast<void*>(GetLoggingFunc());
  s_active = this;
  SetLoggingFunc(&RecordingSink::Sink);
}

RecordingSink::~RecordingSink() {
  SetLoggingFunc(reinterpret_cast<LogFunc>(m_previous));
  s_active = nullptr;
}

void RecordingSink::Sink(const char* format, va_list args) {
  RecordingSink* self = s_active;
  if (!self) return;
  va_list copy;
  // The measuring pass uses up its va_list, so it works on a copy and leaves args for the pass
  // that writes.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size includes the terminating null, which lands on the string's own terminator: for "abc",
  // n is 3 and the limit is 4.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  self->m_calls.push_back(std::move(text));
}

std::vector<std::string> RecordingSink::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::string RecordingSink::Text() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string all;
  for (const auto& c : m_calls) all += c;
  return all;
}

// Searches the joined text, so a match may span two calls. Text takes the mutex, which is not
// recursive, so it must not be held here.
bool RecordingSink::Contains(const std::string& text) const {
  return Text().find(text) != std::string::npos;
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  // A command that exits with 3 gives 3; one whose shell is ended by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("VELMORA_SOURCE_DIR")) return dir;
  return std::filesystem::current_path();
}

std::filesystem::path SharedScriptFixture(const std::filesystem::path& script,
                                          const std::filesystem::path& sharedRoot) {
  std::filesystem::create_directories(sharedRoot);
  // The name carries a hash of the script's contents, so an edited script gets a new folder
  // instead of the old output.
  const std::filesystem::path folder =
      sharedRoot / (script.stem().string() + "-" +
                    std::to_string(std::hash<std::string>{}(ReadFileBytes(script))));
  // The exclusive lock makes a second process wait, then find the finished folder. O_CLOEXEC keeps
  // the script from inheriting the descriptor.
  const int lock = ::open((sharedRoot / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::filesystem::path result = folder;
  if (!std::filesystem::exists(folder / "complete")) {
    // A folder without the marker is left from a run that did not finish, so it is filled again
    // from nothing.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto run =
        RunCommand("/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "' 2>&1");
    if (run.status != 0) {
      ADD_FAILURE() << script.filename().string() << " failed: " << run.output;
      result.clear();
    } else {
      // Written last, and only on success, because its presence alone lets later callers skip the
      // script.
      WriteFileBytes(folder / "complete", "");
    }
  }
  if (lock >= 0) ::close(lock);
  return result;
}

namespace {

class CommandHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<TempDir>();
    setenv("XDG_DATA_HOME", (m_home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home->Path() / "config").c_str(), 1);
    // The program-data folder (libraries) follows this one when it is set.
    setenv("XDG_STATE_HOME", (m_home->Path() / "state").c_str(), 1);
    setenv("HOME", m_home->Path().c_str(), 1);
  }
  // Removes the folder after the last test has run.
  void TearDown() override { m_home.reset(); }

 private:
  std::unique_ptr<TempDir> m_home;
};

}  // namespace

bool RegisterPrivateHomeForCommands() {
  ::testing::AddGlobalTestEnvironment(new CommandHomeEnvironment);
  return true;
}

}  // namespace VelmoraTest

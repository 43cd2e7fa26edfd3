#include "ConfigSettings/ConfigManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include <boost/filesystem/operations.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

using SB::FileSystem;
using SB::IFile;
using SB::Location;

const char* const kConfigFile = "config.xml";
const char* const kTempFile = "config.tmp";
const char* const kSnapshotFile = "temp_config.xml";
const char* const kMalformedCopy = "config.xml.malformed";
const char* const kDefaultsFile = "DefaultVarConfig.xml";
const char* const kConstantsFile = "ConstantsConfig.xml";

// Held by every read-modify-write of the settings files.
std::mutex g_fileMutex;
// Set when this run found a config.xml it could not read: the user's file is
// kept untouched and nothing is saved over it until the next LoadConfig.
// Guarded by the file mutex.
bool g_saveWithheld = false;
// The outcome of the last save (GetLastSaveSucceeded).
std::atomic<bool> g_lastSaveSucceeded{true};
// What this process last put in place as config.xml, and that file as it
// stood right after: a save of the same text over the same, untouched file
// would write what is already there. Guarded by the file mutex.
struct WrittenConfig {
  boost::filesystem::path path;
  std::string text;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified {};
};
WrittenConfig g_written;

bool StatFile(const boost::filesystem::path& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0;
}

bool SameFile(const struct stat& info, const WrittenConfig& written) {
  return info.st_dev == written.device && info.st_ino == written.inode &&
         info.st_size == written.size && info.st_mtim.tv_sec == written.modified.tv_sec &&
         info.st_mtim.tv_nsec == written.modified.tv_nsec;
}

// Whether the file holds exactly `text` (modification times are coarse: a
// change in place soon after a save can leave the same size and time).
bool Holds(const boost::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes(text.size() + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == text.size() && bytes.compare(0, got, text) == 0;
}
// Guards the change listener (it may be replaced while a setter calls it).
std::mutex g_callbackMutex;
// Temporary values of int settings (SetIntVariableOverride).
std::mutex g_overrideMutex;
std::map<std::string, int>& IntOverrides() {
  static std::map<std::string, int> overrides;
  return overrides;
}

template <typename T>
T Zero() {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string();
  } else {
    return T(0);
  }
}

// Pushes a closed file's bytes to the disk and checks that all of them are
// there: buffered writes report a full disk only when the stream closes.
bool OnDisk(const boost::filesystem::path& path, size_t expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool ok =
      ::fsync(fd) == 0 && ::fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) == expected;
  ::close(fd);
  return ok;
}

const char* Safe(const char* name) { return name ? name : ""; }

// The temporary a save writes before renaming it over config.xml: named for
// this process and this save, so that programs started together never write
// into, rename or delete each other's.
std::string TempFileName() {
  static std::atomic<unsigned> s_counter{0};
  return std::string(kTempFile) + "." + std::to_string(::getpid()) + "." +
         std::to_string(s_counter.fetch_add(1));
}

// Why a file cannot be opened for reading ("" when it can).
std::string WhyUnreadable(const boost::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::string();
  }
  return std::strerror(errno);
}

}  // namespace

VariableConfigurations ConfigManager::m_variables;
VariableConfigurations ConfigManager::m_constants;
std::function<void()> ConfigManager::m_variableChangedCallback;

void ConfigManager::Init() {
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  m_variableChangedCallback = nullptr;
}

void ConfigManager::SetVariableChangedCallback(const std::function<void()>& callback) {
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  m_variableChangedCallback = callback;
}

void ConfigManager::LoadConfig() {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  try {
    g_saveWithheld = false;
    if (FileSystem::IsFile(kConfigFile, Location::LocalAppData)) {
      const boost::filesystem::path absolute =
          FileSystem::GetAbsolutePath(kConfigFile, Location::LocalAppData);
      SB::FileHandle file =
          FileSystem::OpenFile(kConfigFile, IFile::FILE_READ, Location::LocalAppData);
      if (!file.Valid()) {
        // The user's settings are there but out of reach (rights, I/O): any
        // save would replace them with defaults, so this run keeps its hands
        // off the file and runs on the defaults in memory.
        g_saveWithheld = true;
        const std::string why = WhyUnreadable(absolute);
        m_variables.Load(
            FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources));
        VLWARNING(
            "Settings file %s cannot be read (%s); running on the defaults, and settings are "
            "not saved over it in this run",
            absolute.string().c_str(), why.empty() ? "open failed" : why.c_str());
      } else if (!m_variables.Load(file)) {
        // Keep what the user had before anything rewrites it.
        file.Close();
        const bool kept = FileSystem::Copy(kConfigFile, Location::LocalAppData, kMalformedCopy,
                                           Location::LocalAppData);
        if (kept) {
          VLWARNING(
              "Settings file %s is malformed (a copy is kept as config.xml.malformed); settings "
              "are reset from the defaults as they are read",
              absolute.string().c_str());
        } else {
          // Not even a copy could be made (a read error part-way): the file
          // itself is the only copy left, so it is not saved over either.
          g_saveWithheld = true;
          VLWARNING(
              "Settings file %s could not be read whole and no copy could be kept; running on "
              "the defaults, and settings are not saved over it in this run",
              absolute.string().c_str());
        }
      }
    } else {
      ResetConfigLocked();
    }
    m_constants.Load(FileSystem::OpenFile(kConstantsFile, IFile::FILE_READ, Location::Resources));
  } catch (const boost::filesystem::filesystem_error& error) {
    VLERROR("Settings could not be loaded: %s", error.what());
  }
}

bool ConfigManager::SaveLocked() {
  const bool saved = WriteLocked();
  g_lastSaveSucceeded = saved;
  return saved;
}

bool ConfigManager::WriteLocked() {
  // LoadConfig has said why (once); the user's file stays as it is.
  if (g_saveWithheld) return false;
  try {
    const std::string text = m_variables.Serialise();
    const boost::filesystem::path target =
        FileSystem::GetAbsolutePath(kConfigFile, Location::LocalAppData);
    // Settings set to the values they already have (a project's managers do
    // so on every opening) would rewrite and flush the same bytes; the file
    // is left as it is when this process wrote exactly this text there,
    // nothing has replaced it since, and it still holds that text.
    struct stat now {};
    if (!g_written.text.empty() && g_written.path == target && text == g_written.text &&
        StatFile(target, now) && SameFile(now, g_written) && Holds(target, text))
      return true;
    g_written = WrittenConfig();
    const std::string temp = TempFileName();
    boost::filesystem::path written;
    size_t size = 0;
    bool ok = false;
    {
      SB::FileHandle file = FileSystem::OpenFile(temp, IFile::FILE_WRITE, Location::LocalAppData);
      written = file.GetPath();
      if (file.Valid()) {
        // What VariableConfigurations::Save writes, from the text compared
        // above.
        ok = file.Write(text.data(), text.size());
        file.Flush();
        size = file.Tell();
      }
    }  // the last handle: the file closes here
    ok = ok && OnDisk(written, size);
    if (!ok) {
      VLERROR("Could not write the settings to %s; config.xml is kept as it was",
              written.string().c_str());
      FileSystem::Delete(temp, Location::LocalAppData);
      return false;
    }
    // One step replaces the old file: there is never a moment without one.
    if (!FileSystem::Rename(temp, kConfigFile, Location::LocalAppData)) {
      VLERROR("Could not put %s in place of config.xml; config.xml is kept as it was",
              written.string().c_str());
      FileSystem::Delete(temp, Location::LocalAppData);
      return false;
    }
    struct stat placed {};
    if (StatFile(target, placed)) {
      g_written.path = target;
      g_written.text = text;
      g_written.device = placed.st_dev;
      g_written.inode = placed.st_ino;
      g_written.size = placed.st_size;
      g_written.modified = placed.st_mtim;
    }
    return true;
  } catch (const boost::filesystem::filesystem_error& error) {
    VLERROR("Could not save the settings; config.xml is kept as it was: %s", error.what());
    return false;
  }
}

bool ConfigManager::SaveConfig() {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  return SaveLocked();
}

bool ConfigManager::GetLastSaveSucceeded() { return g_lastSaveSucceeded.load(); }

void ConfigManager::ResetConfigLocked() {
  m_variables.Load(FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources));
  SaveLocked();
}

void ConfigManager::ResetConfig() {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  ResetConfigLocked();
}

void ConfigManager::ResetVariable(const char* name) {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  m_variables.ResetVariable(
      FileSystem::OpenFile(kDefaultsFile, IFile::FILE_READ, Location::Resources), Safe(name));
  SaveLocked();
}

boost::filesystem::path ConfigManager::CreateTempConfig() {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  try {
    FileSystem::Copy(kConfigFile, Location::LocalAppData, kSnapshotFile, Location::LocalAppData);
    if (!FileSystem::IsFile(kSnapshotFile, Location::LocalAppData)) return {};
    return FileSystem::GetAbsolutePath(kSnapshotFile, Location::LocalAppData);
  } catch (const boost::filesystem::filesystem_error& error) {
    VLERROR("Could not copy the settings: %s", error.what());
    return {};
  }
}

void ConfigManager::CopyTempToConfig() {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  if (g_saveWithheld) {
    VLERROR("config.xml could not be read in this run and is not replaced");
    return;
  }
  try {
    // Through a temporary, so config.xml is replaced in one step.
    const std::string temp = TempFileName();
    if (!FileSystem::Copy(kSnapshotFile, Location::LocalAppData, temp, Location::LocalAppData) ||
        !FileSystem::Rename(temp, kConfigFile, Location::LocalAppData)) {
      VLERROR("Could not put temp_config.xml in place of config.xml; config.xml is kept");
      FileSystem::Delete(temp, Location::LocalAppData);
    }
  } catch (const boost::filesystem::filesystem_error& error) {
    VLERROR("Could not put temp_config.xml in place of config.xml: %s", error.what());
  }
}

template <typename T, typename Getter>
T ConfigManager::GetVariable(const char* name, Getter get) {
  name = Safe(name);
  T value{};
  if (get(m_variables, name, value)) return value;
  VLWARNING("Trying to get a variable \"%s\" that does not exist!!! Trying to reset it", name);
  ResetVariable(name);
  if (get(m_variables, name, value)) return value;
  VLWARNING("Reset of settings didn't help. Stopping");
  return Zero<T>();
}

bool ConfigManager::GetBoolVariable(const char* name) {
  return GetVariable<bool>(name, [](const VariableConfigurations& v, const char* n, bool& x) {
    return v.GetBool(n, x);
  });
}

int ConfigManager::GetIntVariable(const char* name) {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    const auto& overrides = IntOverrides();
    if (!overrides.empty()) {
      const auto it = overrides.find(name ? name : "");
      if (it != overrides.end()) return it->second;
    }
  }
  return GetVariable<int>(
      name, [](const VariableConfigurations& v, const char* n, int& x) { return v.GetInt(n, x); });
}

float ConfigManager::GetFloatVariable(const char* name) {
  return GetVariable<float>(name, [](const VariableConfigurations& v, const char* n, float& x) {
    return v.GetFloat(n, x);
  });
}

std::string ConfigManager::GetStringVariable(const char* name) {
  return GetVariable<std::string>(name, [](const VariableConfigurations& v, const char* n,
                                           std::string& x) { return v.GetString(n, x); });
}

glm::vec2 ConfigManager::GetVec2Variable(const char* name) {
  return GetVariable<glm::vec2>(name, [](const VariableConfigurations& v, const char* n,
                                         glm::vec2& x) { return v.GetVec2(n, x); });
}

glm::vec3 ConfigManager::GetVec3Variable(const char* name) {
  return GetVariable<glm::vec3>(name, [](const VariableConfigurations& v, const char* n,
                                         glm::vec3& x) { return v.GetVec3(n, x); });
}

void ConfigManager::AfterSet() {
  SaveConfig();
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    callback = m_variableChangedCallback;
  }
  if (callback) callback();
}

void ConfigManager::SetBoolVariable(const char* name, bool value) {
  m_variables.SetBool(Safe(name), value);
  AfterSet();
}

void ConfigManager::SetIntVariable(const char* name, int value) {
  m_variables.SetInt(Safe(name), value);
  AfterSet();
}

void ConfigManager::SetIntVariableOverride(const char* name, int value) {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    IntOverrides()[name ? name : ""] = value;
  }
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    callback = m_variableChangedCallback;
  }
  if (callback) callback();
}

void ConfigManager::ClearIntVariableOverride(const char* name) {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    IntOverrides().erase(name ? name : "");
  }
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    callback = m_variableChangedCallback;
  }
  if (callback) callback();
}

void ConfigManager::SetFloatVariable(const char* name, float value) {
  m_variables.SetFloat(Safe(name), value);
  AfterSet();
}

void ConfigManager::SetStringVariable(const char* name, const std::string& value) {
  m_variables.SetString(Safe(name), value);
  AfterSet();
}

void ConfigManager::SetVec2Variable(const char* name, const glm::vec2& value) {
  m_variables.SetVec2(Safe(name), value);
  AfterSet();
}

void ConfigManager::SetVec3Variable(const char* name, const glm::vec3& value) {
  m_variables.SetVec3(Safe(name), value);
  AfterSet();
}

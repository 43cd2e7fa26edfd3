/*
 * Finds the user's and the program's folders from environment variables, the user database,
 * user-dirs.dirs and the location of the running module, and offers two helpers for file times and
 * permissions. GetKnownFolderPath picks a source for each folder; most of them fall back to a path
 * below HomeFolder. An empty string means not found throughout, and folder paths are only
 * computed, not created or checked for existence.
 */
#include "platform/KnownFolders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace SB::Platform {

namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Unset, empty and relative values all give an empty string, so callers have one case to test.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value && IsAbsolute(value)) return value;
  return {};
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  // No usable HOME: ask the user database.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry also gives 0, but with found left null. pw_dir points into buffer, so
  // it is copied into the returned string.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && IsAbsolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

// $VARIABLE when it is absolute, else fallback below the home folder.
std::string XdgBase(const char* variable, const char* belowHome) {
  std::string value = AbsoluteEnv(variable);
  if (!value.empty()) return value;
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/" + belowHome;
}

// One entry of user-dirs.dirs: NAME="$HOME/sub" or NAME="/absolute". Other
// forms are not valid there and are ignored.
std::string UserDir(const char* key, const char* fallbackBelowHome) {
  const std::string home = HomeFolder();
  const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    // For XDG_MUSIC_DIR this is XDG_MUSIC_DIR=" and it must start the line, which also passes over
    // comment lines.
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      const size_t close = line.find('"', prefix.size());
      if (close == std::string::npos) continue;
      std::string value = line.substr(prefix.size(), close - prefix.size());
      // With home /home/user, "$HOME/Music" gives /home/user/Music and "$HOME" alone gives the
      // home folder. "$HOMES/x" does not match. The size test comes first so that value[5] is read
      // only when more text follows.
      if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (home.empty()) continue;
        return home + value.substr(5);
      }
      if (IsAbsolute(value)) return value;
    }
  }
  if (home.empty()) return {};
  return home + "/" + fallbackBelowHome;
}

// "/opt/app" gives "/opt", "/opt" gives "/", and a name without a slash gives an empty string.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string GetKnownFolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData: return XdgBase("XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData: return XdgBase("XDG_DATA_HOME", ".local/share");
    case KnownFolder::ProgramData: return XdgBase("XDG_STATE_HOME", ".local/state");
    // One level above the module's folder: a module in /opt/app/bin gives /opt/app.
    case KnownFolder::ProgramFiles: return ParentFolder(ModuleFolder());
    case KnownFolder::Documents: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Pictures: return UserDir("XDG_PICTURES_DIR", "Pictures");
    case KnownFolder::Videos: return UserDir("XDG_VIDEOS_DIR", "Videos");
    case KnownFolder::Music: return UserDir("XDG_MUSIC_DIR", "Music");
    case KnownFolder::Profile: return HomeFolder();
  }
  return {};
}

std::string ModuleFolder() {
  // Looking up this function's own address finds the shared library that holds this code, which
  // need not lie beside the executable.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) && info.dli_fname &&
      IsAbsolute(info.dli_fname)) {
    return ParentFolder(info.dli_fname);
  }
  // Linked into the executable itself, which dladdr may name relatively.
  std::vector<char> buffer(4096);
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return ParentFolder(std::string(buffer.data(), static_cast<size_t>(n)));
}

bool GetCreationTime(const std::string& path, timespec& created) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) return false;
  // statx can succeed on a file system that records no creation time; the mask tells whether the
  // field was filled.
  if (!(info.stx_mask & STATX_BTIME)) return false;
  created.tv_sec = static_cast<time_t>(info.stx_btime.tv_sec);
  created.tv_nsec = static_cast<long>(info.stx_btime.tv_nsec);
  return true;
}

bool ShareReadWithAllUsers(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // Drops the file type bits and keeps the existing permissions, to which bits are only added: a
  // file with 0600 becomes 0644, a folder with 0700 becomes 0755.
  mode_t mode = info.st_mode & 07777;
  mode |= S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  if (S_ISDIR(info.st_mode)) mode |= S_IXUSR | S_IXGRP | S_IXOTH;
  return ::chmod(path.c_str(), mode) == 0;
}

}  // namespace SB::Platform

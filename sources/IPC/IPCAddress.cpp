#include "IPC/IPCAddress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "platform/KnownFolders.h"

namespace {

constexpr const char* kSocketName = "Velmora";
constexpr const char* kFallbackFolder = "VelmoraIPC";

// A folder this user owns that no one else may write into.
bool IsPrivateFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string IPCChannelAddress(bool makeFolder) {
  const std::string configured = ConfigManager::GetStringVariable("ipcAddress");
  if (!configured.empty()) return configured;

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
    return std::string("ipc://") + runtime + "/" + kSocketName;

  const std::string data =
      SB::Platform::GetKnownFolderPath(SB::Platform::KnownFolder::LocalAppData);
  if (data.empty()) {
    Print(LOG_ERROR, "No folder for the control channel's socket: no user data folder is known.");
    return {};
  }
  const std::string folder = data + "/" + kFallbackFolder;
  if (makeFolder) {
    ::mkdir(data.c_str(), 0700);  // the data folder itself may not exist yet
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      Print(LOG_ERROR, "Cannot make the control channel's folder %s: %s", folder.c_str(),
            std::strerror(errno));
      return {};
    }
  }
  // An existing folder that others may enter is closed to them first; one
  // that belongs to someone else is not used at all.
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (info.st_uid != ::geteuid() || !S_ISDIR(info.st_mode)) {
      Print(LOG_ERROR, "The control channel's folder %s is not this user's own.", folder.c_str());
      return {};
    }
    if ((info.st_mode & 0777) != 0700 && makeFolder) ::chmod(folder.c_str(), 0700);
  }
  return "ipc://" + folder + "/" + kSocketName;
}

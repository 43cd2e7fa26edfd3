// libFuzzer entry: a control-channel request carried to its command.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "IPCCommandFuzzBody.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  // Settings and whatever a command may write stay out of the user's folders.
  static char folder[] = "/tmp/velmora-ipc-command-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  ::setenv("HOME", folder, 1);
  ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  // The commands read their wait limits and service addresses from the
  // settings: the shipped defaults, so that no input looks for a setting
  // that is not there (and writes the settings file back).
  SB::FileSystem::AddResourcesSearchPath(VELMORA_FUZZ_RESOURCES);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::IPCCommandOneInput(data, size);
  return 0;
}

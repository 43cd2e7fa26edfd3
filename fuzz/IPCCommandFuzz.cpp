// libFuzzer entry: a control-channel request carried to its command.
#include <cstdlib>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "IPCCommandFuzzBody.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  // Settings and whatever a command may write stay out of the user's folders.
  char folder[] = "/tmp/velmora-ipc-command-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  ::setenv("HOME", folder, 1);
  ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::IPCCommandOneInput(data, size);
  return 0;
}

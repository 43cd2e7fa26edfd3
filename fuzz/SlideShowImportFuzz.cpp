// libFuzzer entry: slide-show archives through the supplemental library's
// import; see VelmoraFuzz::SlideShowImportOneInput.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "SlideShowImportFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  // The program-data and settings folders of this run, in memory when the
  // system offers it: every input empties and fills the first.
  std::error_code error;
  const std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
  static std::string folder = base + "/velmora-slides-home-XXXXXX";
  if (!::mkdtemp(folder.data())) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  // The library reads the active folder's setting at every load, and sets
  // it when it differs: held here, the settings file is not read and
  // written again for every input.
  ConfigManager::SetStringVariable("activeSupplementalDirectory", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::SlideShowImportOneInput(data, size);
  return 0;
}

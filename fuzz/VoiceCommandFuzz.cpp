// libFuzzer entry: the voice-command manager over arbitrary utterances
// (speech recognition output is outside text); see
// VelmoraFuzz::VoiceCommandOneInput.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"
#include "VoiceCommandFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every unknown utterance is a warning: kept, the log would only grow.
  SetLoggingFunc(nullptr);
  // The log the manager writes when it goes, and the settings, stay out of
  // the user's folders, in memory when the system offers it.
  std::error_code error;
  const std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
  static std::string folder = base + "/velmora-voice-fuzz-XXXXXX";
  if (!::mkdtemp(folder.data())) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  // Held here, the log key a new manager reads is not looked for in the
  // settings files again (and written back) at every change of manager.
  ConfigManager::SetStringVariable("voiceCommandLogKey", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelmoraFuzz::VoiceCommandOneInput(data, size);
  return 0;
}

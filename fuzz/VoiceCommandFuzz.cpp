// libFuzzer entry: the voice-command manager over arbitrary utterances
// (speech recognition output is outside text). Every utterance is logged as
// one bounded line, a recognised command has the words of each argument it
// reads, and no pattern search ends the process (Boost's complexity errors
// count as no match).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace {

std::unique_ptr<VoiceCmd::VoiceCommandManager> VoiceFuzzManager() {
  auto manager = std::make_unique<VoiceCmd::VoiceCommandManager>(nullptr);
  for (const VoiceCmd::CommandDefinition& definition : VoiceCmd::GetCommandDefinitions())
    if (!manager->RegisterCommand(definition.command, definition.pattern, definition.arguments))
      std::abort();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log the manager writes when it goes stays out of the user's folder.
  char folder[] = "/tmp/velmora-voice-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  ::setenv("XDG_DATA_HOME", folder, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<VoiceCmd::VoiceCommandManager> manager;
  static int runs = 0;
  // A fresh manager now and then: each keeps the texts of its run.
  if (!manager || ++runs % 4096 == 0) manager = VoiceFuzzManager();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t valid = manager->GetValidTexts().size();
  const size_t invalid = manager->GetInvalidTexts().size();
  manager->ProcessCommand(nullptr, text);
  if (manager->GetValidTexts().size() + manager->GetInvalidTexts().size() != valid + invalid + 1)
    std::abort();
  const std::string& logged = manager->GetValidTexts().size() > valid
                                  ? manager->GetValidTexts().back()
                                  : manager->GetInvalidTexts().back();
  if (logged.size() > VoiceCmd::VoiceCommandManager::kMaxCommandBytes) std::abort();
  for (char c : logged)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  int command = -1;
  std::map<int, std::string> arguments;
  manager->ParseCommand(VoiceCmd::VoiceCommandManager::CapUtterance(text), command, arguments);
  if (const VoiceCmd::CommandDefinition* definition = VoiceCmd::GetCommandDefinition(command))
    for (int argument : definition->arguments)
      if (!arguments.count(argument)) std::abort();
  return 0;
}

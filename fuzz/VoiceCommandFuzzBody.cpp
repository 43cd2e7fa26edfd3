#include "VoiceCommandFuzzBody.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VelmoraFuzz {

namespace {

std::unique_ptr<VoiceCmd::VoiceCommandManager> VoiceFuzzManager() {
  auto manager = std::make_unique<VoiceCmd::VoiceCommandManager>(nullptr);
  for (const VoiceCmd::CommandDefinition& definition : VoiceCmd::GetCommandDefinitions())
    if (!manager->RegisterCommand(definition.command, definition.pattern, definition.arguments))
      std::abort();
  return manager;
}

}  // namespace

void VoiceCommandOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<VoiceCmd::VoiceCommandManager> manager;
  static int runs = 0;
  // A fresh manager now and then: each keeps the texts of its run. The one
  // that goes saves them as its log and the next would load that log and
  // add to it, so that every change of manager would take longer than the
  // one before: the log goes first.
  if (!manager || ++runs % 4096 == 0) {
    manager.reset();
    std::error_code error;
    std::filesystem::remove(
        SB::FileSystem::GetAbsolutePath(VoiceCmd::VoiceCommandManager::kLogPath,
                                        SB::Location::LocalAppData)
            .string(),
        error);
    manager = VoiceFuzzManager();
  }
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
}

}  // namespace VelmoraFuzz

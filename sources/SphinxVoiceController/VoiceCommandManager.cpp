#include "SphinxVoiceController/VoiceCommandManager.h"

#include "SBFramework/SBAssert.h"

bool VoiceCommandManager::ExecuteCommand(SB::EventManager*, const std::string& command) {
  Print(LOG_INFO, "Unknown voice command: %s", command.c_str());
  return false;
}

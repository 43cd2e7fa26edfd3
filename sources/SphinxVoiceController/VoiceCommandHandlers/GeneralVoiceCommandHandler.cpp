#include "SphinxVoiceController/VoiceCommandHandlers/GeneralVoiceCommandHandler.h"

#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

GeneralVoiceCommandHandler::GeneralVoiceCommandHandler(Core* core)
    : VoiceCommandHandler(core, GetGeneralCommands()) {}

void GeneralVoiceCommandHandler::OnEvent(const VoiceCommandEvent&) {}

}  // namespace VoiceCmd

#include "SphinxVoiceController/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"

#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

ProjectVoiceCommandHandler::ProjectVoiceCommandHandler(Core* core)
    : VoiceCommandHandler(core, GetProjectCommands()) {}

void ProjectVoiceCommandHandler::OnEvent(const VoiceCommandEvent&) {}

}  // namespace VoiceCmd

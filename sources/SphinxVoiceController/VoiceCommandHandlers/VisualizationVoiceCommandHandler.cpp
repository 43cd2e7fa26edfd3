#include "SphinxVoiceController/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"

#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

VisualizationVoiceCommandHandler::VisualizationVoiceCommandHandler(Core* core)
    : VoiceCommandHandler(core, GetVisualizationCommands()) {}

void VisualizationVoiceCommandHandler::OnEvent(const VoiceCommandEvent&) {}

}  // namespace VoiceCmd

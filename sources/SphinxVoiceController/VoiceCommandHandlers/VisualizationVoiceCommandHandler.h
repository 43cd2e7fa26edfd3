#pragma once
// The visualization: channels, sliders, window and threshold, masks and render modes commands of
// the vocabulary: registered with the manager and received as events. The actions on the scene are
// added with the commands' own handlers; until then a received command changes nothing.

#include "SphinxVoiceController/VoiceCommandHandler.h"

namespace VoiceCmd {

class VisualizationVoiceCommandHandler : public VoiceCommandHandler {
 public:
  explicit VisualizationVoiceCommandHandler(Core* core);
  void OnEvent(const VoiceCommandEvent& event) override;
};

}  // namespace VoiceCmd

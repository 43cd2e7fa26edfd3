#pragma once
// The general: the room, trace and mesh cuts, settings, interpolation, the command list, scale bar,
// podium, confetti and colour-blind mode commands of the vocabulary: registered with the manager
// and received as events. The actions on the scene are added with the commands' own handlers; until
// then a received command changes nothing.

#include "SphinxVoiceController/VoiceCommandHandler.h"

namespace VoiceCmd {

class GeneralVoiceCommandHandler : public VoiceCommandHandler {
 public:
  explicit GeneralVoiceCommandHandler(Core* core);
  void OnEvent(const VoiceCommandEvent& event) override;
};

}  // namespace VoiceCmd

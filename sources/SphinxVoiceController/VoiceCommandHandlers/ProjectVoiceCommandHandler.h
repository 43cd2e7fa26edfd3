#pragma once
// The project: key frames, counting points, traces, surfaces, tracks, cuts and closing commands of
// the vocabulary: registered with the manager and received as events. The actions on the scene are
// added with the commands' own handlers; until then a received command changes nothing.

#include "SphinxVoiceController/VoiceCommandHandler.h"

namespace VoiceCmd {

class ProjectVoiceCommandHandler : public VoiceCommandHandler {
 public:
  explicit ProjectVoiceCommandHandler(Core* core);
  void OnEvent(const VoiceCommandEvent& event) override;
};

}  // namespace VoiceCmd

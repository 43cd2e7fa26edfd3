#pragma once
// The open project's features by voice: key frames, counting points, traces,
// surfaces and tracking points shown or hidden, the cut planes reset, and the
// project closed through the exit prompt. Every answer is a HUD message (the
// close command answers with its prompt).
//
// Engine thread only (the manager's ProcessCommand).

#include <string>

#include "SphinxVoiceController/VoiceCommandHandler.h"

class VoxelProject;

namespace VoiceCmd {

class ProjectVoiceCommandHandler : public VoiceCommandHandler {
 public:
  explicit ProjectVoiceCommandHandler(Core* core);
  void OnEvent(const VoiceCommandEvent& event) override;

 private:
  // True (with the guard text shown) when no project is open.
  bool RequireProject() const;
  void HandleVisibility(const VoiceCommandEvent& event);
  void HandleSurfaces(const VoiceCommandEvent& event);
  void HandleResetCuts();
  void HandleCloseProject();

  VoxelProject* m_currentProject = nullptr;  // not owned; set by every OnEvent
};

}  // namespace VoiceCmd

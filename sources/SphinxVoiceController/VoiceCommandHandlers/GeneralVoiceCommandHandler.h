#pragma once
// The general voice commands: the named boolean settings (saved at once),
// trace and mesh cuts, voxel interpolation, the 3D scale bar, the room and
// its reset, the podium, confetti, the colour-blind channel colours and the
// list of voice commands. The last handler to hear each command, it also
// rebuilds the settings menu in front so that it shows the new values.
//
// Engine thread only (the manager's ProcessCommand).

#include <string>

#include "SphinxVoiceController/VoiceCommandHandler.h"

namespace VoiceCmd {

class GeneralVoiceCommandHandler : public VoiceCommandHandler {
 public:
  explicit GeneralVoiceCommandHandler(Core* core);
  void OnEvent(const VoiceCommandEvent& event) override;

  // The configuration key and display name of a spoken setting name of the
  // setting command (false when no row fits).
  static bool FindNamedSetting(const std::string& spoken, std::string& key, std::string& name);

 private:
  void HandleSettingSwitch(const VoiceCommandEvent& event);
  void HandleColorBlindMode(const VoiceCommandEvent& event);
  void HandleRoom(const VoiceCommandEvent& event);
  void HandlePodium(const VoiceCommandEvent& event);
  void HandleResetRoom();
  void HandleShowCommands();
  void ShowScaleBar(bool on);
};

}  // namespace VoiceCmd

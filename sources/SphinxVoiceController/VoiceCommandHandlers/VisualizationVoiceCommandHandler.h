#pragma once
// The look of the current volume: stepping and setting the window,
// threshold, brightness, contrast, quality and opacity sliders of the current
// render, the automatic window and threshold, the render modes, channels and
// the mask display. Every command reads the current project afresh and
// answers on the HUD with what it did or why it did not; a spoken value is
// stored only when the slider accepts it, so a misheard number never leaves
// a render parameter outside its range.
//
// Engine thread only (the manager's ProcessCommand).

#include <string>

#include "SphinxVoiceController/VoiceCommandHandler.h"

class VoxelProject;

namespace VoiceCmd {

class VisualizationVoiceCommandHandler : public VoiceCommandHandler {
 public:
  explicit VisualizationVoiceCommandHandler(Core* core);
  void OnEvent(const VoiceCommandEvent& event) override;

 private:
  // True (with the guard text shown) when no project is open.
  bool RequireProject() const;

  void HandleAutoAdjust(const VoiceCommandEvent& event);
  void HandleSetSlider(const VoiceCommandEvent& event);
  void HandleSetWindowThreshold(const VoiceCommandEvent& event);
  void HandleStepSlider(const VoiceCommandEvent& event);
  void HandleStepWindowThreshold(const VoiceCommandEvent& event);
  void HandleMaskDisplayOption(const VoiceCommandEvent& event);
  void HandleMaskData(const VoiceCommandEvent& event);
  void HandleChannel(const VoiceCommandEvent& event);
  void HandleRenderMode(const VoiceCommandEvent& event);

  // The render record a command names is missing from the current render:
  // logged with the record's name, and "<name> is not available for this
  // render" on the HUD.
  void ReportMissingRecord(const std::string& record, const std::string& name) const;
  // Stores the current world state in the key frame being edited at the
  // current time, when key frames are active and there is one.
  void CaptureKeyFrame() const;
};

}  // namespace VoiceCmd

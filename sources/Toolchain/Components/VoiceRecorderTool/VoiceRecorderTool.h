#pragma once
// The voice recorder tool: voice notes from the microphone while the user
// is in the headset. The logic puts Record or Stop on the radial menu's Up
// direction, draws a five-bar microphone meter at the controller tip and a
// pulsing red dot while recording (VoiceRecorderToolLogic); the menu shows
// the state, capture and stop buttons and the notes of this run's
// recording folder (VoiceRecorderToolMenuHandler).
//
// The core's one AudioRecorder does the recording, and both hands'
// instances drive it: its state is the tool's state (0 idle, 1 recording),
// and its menus-dirty pair tells each hand's menu that a note was finished.
// The tool keeps no settings and writes no files of its own.
//
// Engine thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SBEvents/GUIEvents.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class AudioRecorder;
class Core;
class GUIWidget;
namespace SB {
class Texture;
}

class VoiceRecorderToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // Bars stand this far apart along the controller's x axis.
  static constexpr float kBarSpacing = 0.025f;

  explicit VoiceRecorderToolLogic(Tool* owner);
  ~VoiceRecorderToolLogic() override;

  // Loads the icons and makes the start and stop callbacks; the element is
  // not read.
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  // Binds radial direction 0 (Up) to Record (showRecord) or Stop.
  void SetRadialButton(bool showRecord);

  // The meter's bar heights are the narrator tool's
  // (NarratorToolLogic::BarHeights): the same microphone, the same scale.
  // The dot's red channel at a blink angle: (sin + 1) * 127, truncated.
  static int BlinkRed(float angle);

  float GetBlinkAngle() const { return m_blinkAngle; }

 private:
  Core* CoreOf() const;
  AudioRecorder* Recorder() const;

  Tool* m_tool;
  float m_blinkAngle = 0.0f;
  // Kept levels for a meter whose bars would fall slowly; nothing raises
  // them, so every bar shows the current level.
  std::vector<float> m_barHeights = std::vector<float>(5, 0.0f);
  std::shared_ptr<SB::Texture> m_captureIcon, m_stopIcon;
  std::function<void()> m_startRecording, m_stopRecording;
  // The icon last put on the button: setting one builds a material
  // instance, so it is set only when it changes.
  const SB::Texture* m_shownIcon = nullptr;
};

class VoiceRecorderToolMenuHandler : public ToolMenuHandler {
 public:
  // The list's row pitch in points.
  static constexpr float kRowPitch = 85.0f;
  static constexpr const char* kIdleLine = "<b><c#FFFFFF88>IDLE</c></b>";
  static constexpr const char* kRecordingLine = "<b><c#FFFFFF88>RECORDING</c></b>";

  explicit VoiceRecorderToolMenuHandler(Tool* owner);
  ~VoiceRecorderToolMenuHandler() override;

  void Initialize(const pugi::xml_node&) override {}
  void Update(float dt) override;
  bool IsRestricted() const override { return false; }

  GUIWidget* BuildMenu() override;
  using ToolMenuHandler::OnEvent;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;

  // Rebuilds "recordings_scrollwindow" from the recording folder's names.
  void RefreshRecordingList();
  void SetCaptureButtonActive(bool active);
  void SetStopButtonActive(bool active);
  void SetStateDescription(const std::string& text);

  bool GetNeedsRefresh() const { return m_needsRefresh; }

 private:
  Core* CoreOf() const;
  AudioRecorder* Recorder() const;
  bool IsPrimaryHand() const;
  GUIWidget* Find(const char* name) const;
  void Activate(const char* widget, bool active) const;

  Tool* m_tool;
  GUIWidget* m_buttonTemplate = nullptr;
  bool m_needsRefresh = false;
};

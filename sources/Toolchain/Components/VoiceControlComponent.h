#pragma once
// Push-to-talk voice commands. While button 5 is held, or on an OpenVR
// headset (VR state 3) while the Menu button is held longer than 0.35 s, the
// microphone is recorded; when the button goes up and speech was heard, a
// worker of the task pool transcribes the recording and the text, lower-cased
// and stripped of path and shell characters, goes to the voice-command
// manager on the engine thread. A quiet recording gets a hint instead.
// Nothing is recorded unless the core runs in torch mode.
//
// One recording exists at a time across both hands and all tools: the
// recording and voice-detected flags are shared by all instances, written on
// the engine thread only.
//
// Engine thread only (the transcription itself runs on a pool worker and
// touches nothing of the component).

#include <memory>
#include <string>

#include "Toolchain/Components/ToolComponent.h"

class VoiceControlComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The button some controllers deliver for talking; IController::Button
  // has no name for it.
  static constexpr uint32_t kTalkButton = 5;
  static constexpr uint32_t kMenuButton = 0;
  // Holding Menu longer than this starts a recording (VR state 3).
  static constexpr float kMenuHoldSeconds = 0.35f;
  // Where the recording is written, under the user's own data folder.
  static constexpr const char* kRecordingFolder = "whisperInput";
  static constexpr const char* kRecordingName = "voiceCommand";

  explicit VoiceControlComponent(Tool* owner);
  ~VoiceControlComponent() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Update(float dt) override;
  bool IsHidden() const override { return true; }

  void StartRecording();
  // Ends the recording; when speech was heard, queues its transcription.
  void StopRecording();
  // The completion of a transcription, on the engine thread: the text,
  // normalised, goes to the voice-command manager (also when empty) with
  // the recogniser's confidence in it (-1: it gave none).
  void HandleTranscription(const std::string& text, float confidence = -1.0f);

  // What the manager receives for a transcription: lower case (bytes A-Z),
  // without \ / : * ? " < > | and commas, control bytes as spaces, at most
  // VoiceCommandManager::kMaxCommandBytes.
  static std::string NormaliseCommand(const std::string& text);

  static bool IsRecording() { return s_recording; }
  static bool IsVoiceDetected() { return s_voiceDetected; }
  // Back to the state at start (for a new engine in the same process).
  static void ResetSharedState() { s_recording = s_voiceDetected = false; }

  float GetHoldTime() const { return m_holdTime; }
  bool IsMenuHoldArmed() const { return m_menuHoldArmed; }

 private:
  bool IsOpenVR() const;
  void ShowHint(const std::string& text, int durationMs) const;

  float m_holdTime = 0.0f;
  bool m_menuHoldArmed = false;
  // The transcription's completion holds only a weak reference to this
  // token, so a component destroyed while its text is on the way is not
  // touched.
  std::shared_ptr<VoiceControlComponent*> m_self;

  static bool s_recording;
  static bool s_voiceDetected;
};

#pragma once
// The prompt through which the user dictates text in VR, shown in the prompt
// view of the virtual display. While it listens, each frame pulses its record
// button with the microphone level, ends the recording after a silence and,
// while the user speaks, has what was recorded so far transcribed about every
// interim period on the task pool.
//
// Update runs on the engine thread. At most one interim transcription is in
// flight: a frame that finds one running queues nothing, so long speech
// cannot pile transcriptions up. The task holds only a block it shares with
// the prompt and its own copy of the transcriber.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class Core;
class GUIWidget;

class VoicePrompt {
 public:
  explicit VoicePrompt(Core* core);
  ~VoicePrompt();
  VoicePrompt(const VoicePrompt&) = delete;
  VoicePrompt& operator=(const VoicePrompt&) = delete;

  // The listening step; nothing unless listening with a prompt document shown.
  void Update(float dt);
  // Back to the values of construction (not listening, no document).
  void Reset();

  // The root of the shown prompt document (not owned; null when none).
  void SetRootWidget(GUIWidget* root) { m_root = root; }
  GUIWidget* GetRootWidget() const { return m_root; }
  // Whether the voice prompt is on screen: its document is still the menu
  // machine's prompt and the prompt view is not hidden.
  bool IsShown() const;
  void SetListening(bool listening) { m_listening = listening; }
  // The record button: starts listening, or ends the recording as a long
  // silence would.
  void ToggleRecording();
  // Clears what was recognised (the document's "promptLabel") and hides
  // the button that does it.
  void RemoveText();
  bool IsListening() const { return m_listening; }
  // 0: the prompt offers "RemoveTextButton" once a recording ends.
  void SetMode(int mode) { m_mode = mode; }
  int GetMode() const { return m_mode; }
  float GetSilenceTime() const { return m_silenceTime; }
  float GetSilenceLimit() const { return m_silenceLimit; }
  float GetInterimPeriod() const { return m_interimPeriod; }
  int GetRecordButtonBase() const { return m_recordButtonBase; }
  // Turns the audio recorded so far into the prompt's text; run on a worker
  // for each interim transcription. The speech side installs it.
  void SetTranscriber(std::function<void()> transcriber) { m_transcriber = std::move(transcriber); }
  bool IsTranscriptionRunning() const;

  // Seconds since the last interim transcription, shared by all prompts.
  static float GetSpeechTime() { return s_speechTime; }

 private:
  struct Interim {
    std::atomic<bool> running{false};
  };

  // Queues one interim transcription unless one is running; false when it
  // did not.
  bool QueueTranscription();

  Core* m_core;
  int32_t m_mode = 0;
  bool m_listening = false;
  float m_silenceTime = 0.0f;
  float m_silenceLimit = 3.0f;
  float m_interimPeriod = 0.3f;
  GUIWidget* m_root = nullptr;
  int32_t m_recordButtonBase = 80;
  std::function<void()> m_transcriber;
  std::shared_ptr<Interim> m_interim;

  static float s_speechTime;
};

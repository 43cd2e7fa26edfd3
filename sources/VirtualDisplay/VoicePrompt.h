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
#include <mutex>
#include <string>

class Core;
class GUIWidget;

class VoicePrompt {
 public:
  explicit VoicePrompt(Core* core);
  ~VoicePrompt();
  VoicePrompt(const VoicePrompt&) = delete;
  VoicePrompt& operator=(const VoicePrompt&) = delete;

  // The text shown in "RenameText" while nothing was recognised.
  static constexpr const char* kPlaceholder = "Press mic to start";
  // The width in points the recognised text is wrapped to: what the
  // answer's label in "VoicePrompt.xml" holds.
  static constexpr int kAnswerWrapWidth = 560;
  // The recording, relative to the user's data folder (the user's voice
  // stays theirs), and the name the speech runner knows it by.
  static constexpr const char* kRecordingPath = "whisperInput/voicePrompt";
  static constexpr const char* kRecordingName = "voicePrompt";
  // Recognised texts longer than this are cut (untrusted text).
  static constexpr size_t kMaxTextBytes = 1024;

  // The listening step; nothing unless listening with a prompt document shown.
  void Update(float dt);
  // Back to the values of construction: hidden, not listening, no document,
  // both callbacks only resetting, texts and filter emptied.
  void Reset();

  // The dialog a tool configures before Show. The question is word-wrapped
  // ("Large", width 733); a callback given runs and then resets the prompt.
  void SetWrappedText(const std::string& text);
  void SetConfirmLabel(const std::string& label) { m_confirmLabel = label; }
  void SetCancelLabel(const std::string& label) { m_cancelLabel = label; }
  void SetConfirmCallback(std::function<void()> callback);
  void SetCancelCallback(std::function<void()> callback);
  // Applied to every recognised text before it is shown.
  void SetTextFilter(std::function<std::string(std::string)> filter) {
    m_textFilter = std::move(filter);
  }
  void SetMaxSilence(float seconds) { m_silenceLimit = seconds; }
  const std::string& GetQuestion() const { return m_question; }
  // Shows the prompt through the menu machine; false (nothing changes) when
  // it is shown already, while a voice command is being recorded, or when
  // the menu machine refuses.
  bool Show();
  bool GetIsShownFlag() const { return m_shown; }
  // The recognised text, line breaks as blanks; "" with no document, no
  // "RenameText" or the placeholder shown.
  std::string GetText() const;
  std::wstring GetRecordingPath() const;
  // The record button: starts listening (a fresh recording of the wave
  // writer at kRecordingPath), or ends the recording as a long silence would.
  void OnRecordButton();
  // Back to the placeholder; the record button is offered again.
  void OnRemoveTextButton();
  // Shows a recognised text (word-wrapped, "Large", to kAnswerWrapWidth) and lays the
  // prompt out again.
  void SetTranscribedText(const std::string& text);
  // Sizes the text box, the question and the record button to the number of
  // lines, and the prompt view's height.
  void UpdateLayout();
  // The end of an interim transcription, on the engine thread.
  void OnTranscription(std::string text);
  int GetPendingTranscriptions() const;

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

  // The names the dictating tools configure the prompt by: the accept
  // ("Save") and cancel labels, the accept callback and the silence that
  // ends a recording.
  void SetSaveText(const std::string& label) { SetConfirmLabel(label); }
  void SetCancelText(const std::string& label) { SetCancelLabel(label); }
  void SetSaveCallback(std::function<void()> callback) { SetConfirmCallback(std::move(callback)); }
  void SetSilenceTimeout(float seconds) { SetMaxSilence(seconds); }
  // The answer the prompt shows (a voice exercise's spoken answer): set as
  // a recognised text is, read back as GetText.
  void SetAnswerText(const std::string& text) { SetTranscribedText(text); }
  std::string GetAnswerText() const { return GetText(); }

 private:
  struct Interim {
    std::atomic<bool> running{false};
    // Cleared when the prompt goes: a late completion then does nothing.
    std::atomic<VoicePrompt*> owner{nullptr};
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
  bool m_shown = false;
  std::function<void()> m_confirmCallback;
  std::function<void()> m_cancelCallback;
  std::string m_question;
  std::string m_confirmLabel;
  std::string m_cancelLabel;
  mutable std::mutex m_pendingMutex;
  int32_t m_pending = 0;
  std::function<std::string(std::string)> m_textFilter;

  static float s_speechTime;
};

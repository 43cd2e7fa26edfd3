#pragma once
// The viewer-locked overlay: one message line, the warning label, the
// progress bar, the recording panel with its timer, the voice-control level
// bars and the screen scale bar. The panels are widgets of the GUI document
// "HUDTemplate.xml".
//
// Times are a steady clock in milliseconds (64-bit), so shown durations match
// wall time whatever the CPU load.
//
// Engine thread only; no locks.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "Core/ScreenScaleBar.h"

class Core;
class GUIWidget;
namespace SB {
class FBO;
}

class HUD {
 public:
  // The widgets the document must contain, looked up by name from the root.
  static const char* const kRequiredWidgets[];
  static constexpr const char* kTemplateFile = "HUDTemplate.xml";
  // Longest message or warning kept, in bytes; longer texts are cut.
  static constexpr size_t kMaxTextBytes = 4096;

  explicit HUD(Core* core);
  ~HUD();
  HUD(const HUD&) = delete;
  HUD& operator=(const HUD&) = delete;

  // Loads the document and hides its panels. A missing or unreadable file,
  // or one without a widget the HUD needs, is reported with the file and the
  // widget; the HUD then stays off (every call is harmless) and false comes
  // back.
  bool Init(glm::ivec2 targetSize, glm::ivec2 textDpi, const std::string& file = kTemplateFile);
  bool IsReady() const { return m_document != nullptr; }

  // One slot: a new message replaces the shown one at once, with its own
  // duration. The position shifts the panel from the centre in fractions of
  // the document (x right, y up).
  void ShowMessage(const std::string& text, int durationMs, glm::vec2 position,
                   bool convertCodePage);
  void ShowMessage(const std::string& text, int durationMs, bool convertCodePage = false);
  bool IsMessageVisible() const;
  bool IsShowingMessage() const { return IsMessageVisible(); }
  // A black quad in front of the viewer's head at that opacity (0 .. 1,
  // clamped; 0 draws none), kept until changed.
  void SetFadeOpacity(float opacity);
  float GetFadeOpacity() const { return m_fadeOpacity; }
  // The duration the shown message was given, in milliseconds.
  int64_t GetMessageDuration() const { return m_messageDuration; }
  // The text last given to ShowMessage, as given.
  const std::string& GetMessageText() const { return m_messageText; }
  void ShowWarning(const std::string& text, int durationMs);
  // A large label in front of the viewer for the current frame only: a
  // caller that keeps a question up repeats it every frame.
  void ShowLabel(const std::string& text);
  // The label of this frame (empty once drawn).
  const std::string& GetFrameLabel() const { return m_frameLabel; }
  bool IsWarningVisible() const;
  const std::string& GetWarningText() const { return m_warningText; }

  void OpenProgressBar();
  void CloseProgressBar();
  void UpdateProgressBar(float fraction);
  bool IsProgressBarOpen() const { return m_progressBarOpen; }

  // The voice-control level: rises at once to max(amplitude, 1) · 0.01 and
  // falls by dt · clamp(2 · level, 15, 300); the five bars take the level
  // times 2, 5, 9, 5, 2, kept within 10..90 pt.
  void UpdateVoiceBars(float dt, float amplitude);
  float GetVoiceLevel() const { return m_voiceLevel; }

  // "m:ss" in the text engine's markup: light up to 59 s, orange from 60 s,
  // bold dark red from 90 s.
  static std::string RecordingTimerText(int seconds);

  // Brings the panels' visibility up to date; `listening` and `recording`
  // come from the voice tools and the narration player. True only when what
  // the document shows changed (a panel's visibility, a text, an anchor, the
  // progress value, the timer's second): the document then needs drawing.
  // A frame that shows the same as the last drawn one answers false.
  bool UpdatePanels(bool listening, bool recording, int recordingSeconds);

  // Per frame, from the application update: placement (the camera's view on
  // a monitor) and the document's layout.
  void Update(float dt);
  // Per frame, before the GUI pass: panel states and, when anything changed,
  // a new drawing of the document into the render target. True when drawn.
  bool PreDrawGUI();
  // Per frame: queues the warning label and the overlay quad into the core's
  // geometry renderer. The message and the recording timer stay visible while
  // a warning shows.
  void Draw();

  // The scale bar of the open project: its length from the project's
  // distance, scale and voxel unit (reset without a project, or for a
  // project whose file is "null"), and its placement at the lower corner of
  // the current viewport.
  void UpdateScaleBarLength();
  void DrawScaleBar();

  GUIWidget* GetDocument() const { return m_document.get(); }
  SB::FBO* GetTarget() const { return m_target.get(); }
  GUIWidget* FindWidget(const std::string& name) const;
  ScreenScaleBar& GetScaleBar() { return *m_scaleBar; }

  // Milliseconds of a steady clock.
  static int64_t NowMs();

 private:
  std::string CleanText(const std::string& text);

  Core* m_core;
  std::unique_ptr<SB::FBO> m_target;
  std::unique_ptr<GUIWidget> m_document;
  glm::mat4 m_placement{1.0f};
  SB::TexturePtr m_labelTexture;
  glm::ivec2 m_labelSize{0, 0};
  float m_labelMetresPerPixel = 0.0005f;
  glm::ivec2 m_targetSize{1920, 1080};
  glm::ivec2 m_textDpi{50, 50};
  std::unique_ptr<ScreenScaleBar> m_scaleBar;
  int64_t m_warningStart;
  int64_t m_messageStart;
  int64_t m_warningDuration = 0;
  int64_t m_messageDuration = 0;
  std::string m_messageText;
  bool m_progressBarOpen = false;
  bool m_messageChanged = false;
  // Something the document shows was changed since it was last drawn.
  bool m_documentDirty = true;
  // The progress value the document was last marked for: a step of less
  // than a pixel of the bar cannot show, so it does not cost a drawing.
  float m_progressShown = 0.0f;
  float m_voiceLevel = 0.0f;
  std::string m_warningText;
  std::string m_frameLabel;
  bool m_loggedLongText = false;
  bool m_loggedBadText = false;
  float m_fadeOpacity = 0.0f;
  // One white texel the fade quad is tinted from (made on first use).
  SB::TexturePtr m_fadeTexture;
};

#pragma once
// The teleprompter: the selected script of the teleprompter script library,
// word-wrapped into the board document "Teleprompter.xml", rendered into a
// frame buffer and drawn as a quad that turns to face the presenter's head.
// The text scrolls at a set speed, or in single-script mode the board grows
// to show the whole text at once.
//
// Scripts are UTF-8 and reach the text engine as UTF-8; no process locale
// is touched (other threads format numbers meanwhile). Bytes that are not
// UTF-8 are shown as replacement characters.
//
// Engine thread only; RenderTexture needs the GL context.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class GUIWidget;
class Label;
class ScrollWindow;
namespace SB {
class FBO;
}

class Teleprompter {
 public:
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 400;
  static constexpr int kWrapWidth = 580;
  static const char* const kEmptyLibraryText;

  explicit Teleprompter(Core* core);
  ~Teleprompter();
  Teleprompter(const Teleprompter&) = delete;
  Teleprompter& operator=(const Teleprompter&) = delete;

  // Loads the board and the settings and selects the first script. False
  // (logged) when the board document is missing a part; the teleprompter
  // then draws nothing.
  bool Init();

  std::vector<std::string> GetScriptNames() const;
  std::string GetScriptName() const { return m_scriptName; }
  void SetScript(const std::string& name);
  void Reload();
  void SetText(const std::string& text);

  glm::vec3 GetPosition() const { return m_position; }
  void SetPosition(const glm::vec3& position) { m_position = position; }
  bool GetVisible() const { return m_visible; }
  void SetVisible(bool visible) { m_visible = visible; }
  bool GetSingleScript() const { return m_singleScript; }
  void SetSingleScript(bool single) {
    m_singleScript = single;
    m_dirty = true;
  }
  bool GetAutoScroll() const { return m_autoScroll; }
  void ToggleAutoScroll() { m_autoScroll = !m_autoScroll; }
  void SetScrollSpeed(float speed) { m_scrollSpeed = speed; }
  void ResetScroll() { m_scrollOffset = 0.0f; }
  bool IsAtEnd() const { return m_maxScrollOffset == m_scrollOffset; }
  void SetScrollForward(bool on) { m_scrollForward = on; }
  void SetScrollBackward(bool on) { m_scrollBackward = on; }

  void RenderTexture();
  void Update(float dt);

  // Read back for the owner's tests and the drawing.
  float GetScrollOffset() const { return m_scrollOffset; }
  float GetMaxScrollOffset() const { return m_maxScrollOffset; }
  float GetTextHeight() const { return m_textHeight; }
  const SB::TexturePtr& GetTexture() const { return m_texture; }
  SB::FBO* GetFrameBuffer() const { return m_fbo.get(); }
  GUIWidget* GetDocument() const { return m_document.get(); }
  // The wrapped text shown, and the style index it is drawn in.
  std::string GetShownText() const;
  int GetFontStyle() const;

  // The font style name of a "teleprompterFontSize" value, taken into the
  // list (below 0 the first, above 5 the last).
  static const char* FontStyleName(int size);
  // The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
  static std::string SanitiseUtf8(const std::string& text);

 private:
  Core* m_core;
  std::unique_ptr<SB::FBO> m_fbo;
  int m_savedFramebuffer = 0;
  std::unique_ptr<GUIWidget> m_document;
  ScrollWindow* m_scroll = nullptr;
  Label* m_label = nullptr;
  std::string m_scriptName;
  SB::TexturePtr m_texture;
  glm::vec3 m_position{0.0f};
  float m_scrollSpeed = 0.2f;
  float m_scrollOffset = 0.0f;
  float m_maxScrollOffset = 0.0f;
  bool m_autoScroll = false;
  bool m_scrollBackward = false;
  bool m_scrollForward = false;
  bool m_visible = false;
  bool m_dirty = false;
  bool m_singleScript = false;
  float m_textHeight = 0.0f;
};

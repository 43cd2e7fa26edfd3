#pragma once
// Text widgets. A Label draws its marked-up text with the text engine at its
// rectangle (font style, colour, alignment). A Textbox is an editable label
// typed on the virtual keyboard of its menu: it wraps its text to its width,
// keeps it to the lines that fit, shows a blinking caret a pointer click can
// place, and reports problems as GUIAction "textbox_warning".

#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBScene/SBShape.h"

namespace SB {
class Shader;
}

class Label : public GUIWidget {
 public:
  // Alignment flags of the documents ("TOP" ... "HCENTER").
  enum Alignment : int { TOP = 1, BOTTOM = 2, VCENTER = 4, LEFT = 8, RIGHT = 16, HCENTER = 32 };
  static constexpr int kDefaultAlignment = BOTTOM | RIGHT;

  Label() = default;
  void Draw(const SB::RenderState& renderState, bool recursive) override;
  GUIWidget* CloneNode() override;

  void SetText(const std::string& text) {
    m_text = text;
    m_textChanged = true;
  }
  const std::string& GetText() const { return m_text; }
  void SetFontStyle(int style) { m_fontStyle = style; }
  int GetFontStyle() const { return m_fontStyle; }
  void SetColor(const glm::ivec4& colour) { m_colour = colour; }
  const glm::ivec4& GetColor() const { return m_colour; }
  void SetAlignment(int alignment) { m_alignment = alignment; }
  int GetAlignment() const { return m_alignment; }
  bool IsTextChanged() const { return m_textChanged; }
  // The needs-layout flag (set by SetText and at construction, cleared by
  // Draw); an owner that lays the text out itself clears it.
  void SetTextChanged(bool changed) { m_textChanged = changed; }
  // Text that would run out of the label's box is laid out to fit it when
  // drawn: wrapped at its spaces where the box holds the lines, else in the
  // tallest smaller font style that fits (the smallest when none does).
  // Off by default: many documents place a label by one corner and let
  // its text run past a box of no size.
  void SetFitToBox(bool fit) { m_fitToBox = fit; }
  bool GetFitToBox() const { return m_fitToBox; }
  // What Draw shows: the text and style after fitting (the label's own
  // without fitting), as of the last draw or FitText.
  const std::string& GetShownText() const { return m_fitToBox ? m_shownText : m_text; }
  int GetShownStyle() const { return m_fitToBox ? m_shownStyle : m_fontStyle; }
  // Fits the text to the box as laid out, at the text engine's current
  // target size (Draw calls it; a caller that measures before drawing may).
  void FitText();

 protected:
  void CopyLabelTo(Label* copy) const;
  // The widget's left and bottom edges from the root's top-left corner, in
  // points.
  glm::vec2 TextPositionPoints(const glm::vec2& guiOffset) const;
  // Where the text engine places the text: the box's corner, middle or top
  // as the alignment asks.
  glm::vec2 AlignedTextOrigin() const;

  std::string m_text;
  int m_fontStyle = -1;
  bool m_textChanged = true;
  glm::ivec4 m_colour{255, 255, 255, 255};
  int m_alignment = kDefaultAlignment;
  bool m_fitToBox = false;
  // The last fit and what it was made for.
  std::string m_shownText;
  int m_shownStyle = -1;
  std::string m_fittedText;
  int m_fittedStyle = -2;
  glm::ivec2 m_fittedBox{-1};
  glm::ivec2 m_fittedDpi{-1};
};

class Textbox : public Label,
                public SB::EventListener<GUIPointerMove>,
                public SB::EventListener<GUIPointerButton>,
                public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  static constexpr const char* kWarningAction = "textbox_warning";

  Textbox();
  ~Textbox() override;

  void Draw(const SB::RenderState& renderState, bool recursive) override;
  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;

  // The text without the line breaks the wrap inserted.
  std::string GetPlainText() const;
  // 0 for "" and "."; otherwise std::stof's reading (its errors propagate).
  float GetFloat() const;
  void InsertCharacter(char character);
  void DeleteBackward();
  void SetCaretFromPoint(const glm::vec2& point);

  void SetNumeric(bool numeric) { m_numeric = numeric; }
  bool IsNumeric() const { return m_numeric; }
  int GetCaret() const { return m_caret; }
  void SetCaret(int caret) { m_caret = caret; }
  const glm::vec2& GetCaretPos() const { return m_caretPos; }
  int GetMaxLines() const { return m_maxLines; }
  int GetWrapWidth() const { return m_wrapWidth; }
  float GetLineHeight() const { return m_lineHeight; }
  const std::vector<std::vector<glm::vec2>>& GetLines() const { return m_lines; }

 private:
  void PublishWarning(const std::string& argument);
  void ReplaceText(const std::string& plain);
  void DrawCaret(const SB::RenderState& renderState);

  SB::EventManager* m_actionManager = nullptr;
  SB::Shader* m_caretProgram = nullptr;
  std::shared_ptr<SB::QuadShape> m_caretShape;
  std::vector<std::vector<glm::vec2>> m_lines;
  glm::vec2 m_pointerPos[2] = {glm::vec2(-1.0f), glm::vec2(-1.0f)};
  glm::vec2 m_caretPos{0.0f};
  float m_spaceWidth = 1.0f;
  float m_lineHeight = 0.0f;
  float m_aspect = 1.545f;
  int m_caret = -1;
  int m_wrapWidth = 0;
  int m_maxLines = 0;
  bool m_textChanged2 = true;
  bool m_numeric = false;
};

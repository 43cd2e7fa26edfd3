/*
 * Draws text in a box: Label aligns it and can wrap or shrink it to fit, and Textbox adds editing
 * with a caret. Textbox edits work on the plain text, without its <n> line breaks, and only set
 * flags; the next Draw wraps the text, queues it and rebuilds m_lines and m_caretPos from the
 * returned glyph layout. Clicks use m_lines to turn a point back into a caret index, so they refer
 * to the text as last laid out.
 */
#include "SBFramework/SBGUI/Label.h"

#include <cmath>
#include <stdexcept>

#include <glm/gtc/type_ptr.hpp>

#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBNumberText.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "platform/SBGL.h"

// Dividing by units per pixel gives pixels, and the factor turns them into points: 0.5 units at
// 0.001 per pixel and 0.75 points per pixel is 500 pixels, or 375 points.
glm::vec2 Label::TextPositionPoints(const glm::vec2& guiOffset) const {
  return guiOffset / m_unitsPerPixel * m_pointsPerPixel;
}

void Label::Draw(const SB::RenderState&, bool) {
  // A label wholly outside its clip rectangle (a row scrolled out of its
  // list) queues no glyphs, as other widgets draw no quad there.
  if (!m_visible || !InsideClip()) return;
  // The engine reads a code-page flag in this place; the label's text is
  // UTF-8 already, so it is never converted.
  if (m_fitToBox) FitText();
  TextEngine::GetInstance().DrawText(GetShownText(), m_colour, GetShownStyle(),
                                     TextPositionPoints(AlignedTextOrigin()), m_alignment, false);
  m_textChanged = false;
}

// Tries the set style first and then each smaller one, at each size the text as it stands before a
// word-wrapped form. The first that fits is kept in m_shownText and m_shownStyle. If none fits,
// the unwrapped text is shown in the smallest style and may run past the box.
void Label::FitText() {
  TextEngine& engine = TextEngine::GetInstance();
  const glm::ivec2 target = engine.GetTargetSize();
  // An unknown target size counts as 72, which makes one point one pixel below.
  const glm::vec2 dpi(target.x <= 0 ? 72 : target.x, target.y <= 0 ? 72 : target.y);
  // The box in the target's pixels, as the text is placed in it.
  const glm::vec2 box = 2.0f * m_halfSizePixels * m_pointsPerPixel * dpi / 72.0f;
  // Whole pixels make the key steady: a width going from 120.2 to 120.9 causes no new fit. The
  // floored width is also the wrap width.
  const glm::ivec2 key(static_cast<int>(std::floor(box.x)), static_cast<int>(std::floor(box.y)));
  if (m_fittedText == m_text && m_fittedStyle == m_fontStyle && m_fittedBox == key &&
      m_fittedDpi == glm::ivec2(dpi))
    return;
  // The key is stored before any early return, so a text that fits nowhere or a box of no size
  // isn't worked through again on every draw.
  m_fittedText = m_text;
  m_fittedStyle = m_fontStyle;
  m_fittedBox = key;
  m_fittedDpi = glm::ivec2(dpi);
  m_shownText = m_text;
  m_shownStyle = m_fontStyle;
  // A box of no size is a place, not a bound.
  if (key.x < 1 || key.y < 1 || m_text.empty()) return;
  // A line placed by its bottom or baseline grows downwards past the box;
  // only one line fits such a box, and its descent may reach below it.
  const bool oneLine = !(m_alignment & (VCENTER | TOP));
  // One pixel of slack absorbs rounding. In a one-line box 20 high, a text 24 high with a descent
  // of 4 fits, as 20 is within 21; in other boxes the full 24 counts and fails. A text holding <n>
  // never fits a one-line box.
  const auto fits = [&](const std::string& text, int style) {
    int descent = 0;
    const glm::ivec2 size = engine.MeasureText(text, style, &descent);
    if (static_cast<float>(size.x) > box.x + 1.0f) return false;
    if (!oneLine) return static_cast<float>(size.y) <= box.y + 1.0f;
    return text.find("<n>") == std::string::npos &&
           static_cast<float>(size.y - descent) <= box.y + 1.0f;
  };
  for (int style = m_fontStyle; style >= -1;) {
    if (fits(m_text, style)) {
      m_shownStyle = style;
      m_shownText = m_text;
      return;
    }
    if (!oneLine && m_text.find(' ') != std::string::npos) {
      const std::string wrapped = engine.GetWordWrappedString(m_text, key.x, style);
      // A wrap that changed nothing has already been measured and failed, so it is not measured
      // again.
      if (wrapped != m_text && fits(wrapped, style)) {
        m_shownStyle = style;
        m_shownText = wrapped;
        return;
      }
    }
    const int smaller = engine.GetSmallerFontStyle(style);
    if (smaller < 0) break;
    m_shownStyle = smaller;
    style = smaller;
  }
  m_shownText = m_text;
}

glm::vec2 Label::AlignedTextOrigin() const {
  // The engine places text about one point by the flags: centred text about
  // its middle, top-aligned text below it. The layout gives the box's
  // bottom-left corner (y down from the top), so the point moves to the
  // box's centre or top, or centred and top-aligned text would sit on the
  // box's left and bottom edges.
  glm::vec2 origin = m_textOrigin;
  // With half sizes (0.5, 0.1), centring both ways moves the point by (0.5, -0.1) and TOP alone by
  // -0.2 in y. VCENTER wins when TOP is set too.
  if (m_alignment & HCENTER) origin.x += m_halfSize.x;
  if (m_alignment & VCENTER)
    origin.y -= m_halfSize.y;
  else if (m_alignment & TOP)
    origin.y -= 2.0f * m_halfSize.y;
  return origin;
}

// Shared by the clones of both classes. The results of FitText are left out, since the copy can
// derive them when it draws.
void Label::CopyLabelTo(Label* copy) const {
  CopyNodeTo(copy);
  copy->m_text = m_text;
  copy->m_fontStyle = m_fontStyle;
  copy->m_textChanged = m_textChanged;
  copy->m_colour = m_colour;
  copy->m_alignment = m_alignment;
  copy->m_fitToBox = m_fitToBox;
}

GUIWidget* Label::CloneNode() {
  Label* copy = new Label();
  CopyLabelTo(copy);
  return copy;
}

// ---- Textbox

Textbox::Textbox() { m_alignment = BOTTOM | LEFT; }

Textbox::~Textbox() {
  if (SB::EventManager* manager = SB::EventListener<GUIPointerMove>::GetEventManager())
    manager->RemoveListener<GUIPointerMove>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIPointerButton>::GetEventManager())
    manager->RemoveListener<GUIPointerButton>(this);
  if (SB::EventManager* manager = SB::EventListener<SB::BasicEvents::GUIAction>::GetEventManager())
    manager->RemoveListener<SB::BasicEvents::GUIAction>(this);
}

void Textbox::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  GUIWidget::AttachEvents(manager, mask);
  // A numeric box takes no pointer events, so its caret moves only by editing. DetachEvents tests
  // the same flag, so it must not change while the box is attached.
  if (!m_numeric) {
    manager->AddListener<GUIPointerMove>(this, mask);
    manager->AddListener<GUIPointerButton>(this, mask);
  }
  manager->AddListener<SB::BasicEvents::GUIAction>(this, mask);
  m_actionManager = manager;
  m_eventMask = mask;
}

void Textbox::DetachEvents() {
  GUIWidget::DetachEvents();
  if (!m_actionManager) return;
  if (!m_numeric) {
    m_actionManager->RemoveListener<GUIPointerMove>(this);
    m_actionManager->RemoveListener<GUIPointerButton>(this);
  }
  m_actionManager->RemoveListener<SB::BasicEvents::GUIAction>(this);
}

void Textbox::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  GUIWidget::Layout(ctx, dt, recursive);
  // Kept for turning GUI x into the x of the glyph positions, which is divided by the aspect.
  m_aspect = ctx.aspect;
}

GUIWidget* Textbox::CloneNode() {
  Textbox* copy = new Textbox();
  CopyLabelTo(copy);
  // Lets the copy publish warnings; it does not add the copy as a listener.
  copy->m_actionManager = m_actionManager;
  copy->m_caretProgram = m_caretProgram;
  copy->m_caretShape = m_caretShape;
  copy->m_lines = m_lines;
  copy->m_pointerPos[0] = m_pointerPos[0];
  copy->m_pointerPos[1] = m_pointerPos[1];
  copy->m_caretPos = m_caretPos;
  copy->m_spaceWidth = m_spaceWidth;
  copy->m_lineHeight = m_lineHeight;
  copy->m_aspect = m_aspect;
  copy->m_caret = m_caret;
  copy->m_wrapWidth = m_wrapWidth;
  copy->m_maxLines = m_maxLines;
  copy->m_textChanged2 = m_textChanged2;
  copy->m_numeric = m_numeric;
  return copy;
}

// Gives the text that m_caret counts in: "ab<n>cd" becomes "abcd", so a caret of 2 stands between
// b and c whatever the wrapping.
std::string Textbox::GetPlainText() const {
  std::string plain;
  plain.reserve(m_text.size());
  for (size_t i = 0; i < m_text.size(); ++i) {
    if (m_text.compare(i, 3, "<n>") == 0) {
      // Together with the loop's own step this passes the three characters of the mark.
      i += 2;
      continue;
    }
    plain.push_back(m_text[i]);
  }
  return plain;
}

float Textbox::GetFloat() const {
  const std::string plain = GetPlainText();
  // An empty box or a lone point is a number still being typed and counts as 0 instead of
  // throwing.
  if (plain.empty() || plain == ".") return 0.0f;
  try {
    return SB::StringToFloat(plain);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stof argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stof argument out of range");
  }
}

// Stores the text without breaks and has the next Draw wrap it and rebuild the lines. The caret is
// left alone, so callers that change the length must move it themselves.
void Textbox::ReplaceText(const std::string& plain) {
  m_text = plain;
  m_textChanged = true;
  m_textChanged2 = true;
}

void Textbox::InsertCharacter(char character) {
  std::string plain = GetPlainText();
  const int length = static_cast<int>(plain.size());
  // A caret not placed yet (-1) stands at the end, where the next draw puts it.
  if (m_caret < 0) m_caret = length;
  if (m_caret > length) {
    m_caret = length;
    return;
  }
  // With "abd" and a caret of 2, inserting c gives "abcd" and a caret of 3, so typing continues
  // after the new character.
  plain.insert(static_cast<size_t>(m_caret), 1, character);
  ++m_caret;
  ReplaceText(plain);
}

void Textbox::DeleteBackward() {
  std::string plain = GetPlainText();
  const int length = static_cast<int>(plain.size());
  if (m_caret < 0) m_caret = length;
  if (m_caret > length) m_caret = length;
  // Nothing stands before the caret, so the text is left as it is and no new layout is asked for.
  if (m_caret <= 0) return;
  plain.erase(static_cast<size_t>(m_caret - 1), 1);
  --m_caret;
  ReplaceText(plain);
}

void Textbox::PublishWarning(const std::string& argument) {
  if (!m_actionManager) return;
  SB::BasicEvents::GUIAction warning;
  warning.action = kWarningAction;
  warning.argument = argument;
  warning.active = true;
  Publish(m_actionManager, warning);
}

void Textbox::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& action = event.action;
  if (action == "virtual_keyboard_input") {
    if (event.argument.empty()) return;
    // Refusing '<' also keeps typed characters from forming an <n> mark, which GetPlainText would
    // strip.
    if (event.argument[0] == '<') {
      PublishWarning("This character can't be rendered.");
      return;
    }
    InsertCharacter(event.argument[0]);
  } else if (action == "virtual_keyboard_space") {
    InsertCharacter(' ');
  } else if (action == "virtual_keyboard_delete" || action == "numpad_delete") {
    DeleteBackward();
  } else if (action == "virtual_keyboard_clear") {
    ReplaceText("");
    m_caret = 0;
  } else if (action == "numpad_input") {
    if (event.argument.empty()) return;
    const char c = event.argument[0];
    const std::string plain = GetPlainText();
    if (c == '.' && plain.find('.') != std::string::npos) return;
    // A lone zero gives way to the next digit: "0" then "5" is "5", while "0" then "." goes on to
    // "0.". The length stays the same for one digit, so the caret needs no change.
    if (plain == "0" && c != '.') {
      ReplaceText(event.argument);
      return;
    }
    InsertCharacter(c);
  }
}

void Textbox::OnEvent(const GUIPointerMove& event) {
  const int p = event.pointer ? 1 : 0;
  if (HitTest(event.x, event.y)) {
    // Stored in the space of the glyph positions, so SetCaretFromPoint can compare the two
    // directly.
    m_pointerPos[p] = glm::vec2(event.x / m_aspect, event.y);
    m_hovered[p] = true;
  } else {
    m_pointerPos[p] = glm::vec2(-100.0f);
    m_hovered[p] = false;
  }
}

void Textbox::OnEvent(const GUIPointerButton& event) {
  const int p = event.pointer ? 1 : 0;
  if (m_hovered[p]) {
    if (event.down) {
      m_pressed[0] = true;
      return;
    }
    // The caret moves on release, and only if a press came before it; the place is that of the
    // last move.
    if (m_pressed[0]) SetCaretFromPoint(m_pointerPos[p]);
  }
  m_pressed[0] = false;
}

// Walks down the lines to the one the point is on, then along it, counting the glyphs passed. With
// lines of 5 and 4 glyphs, a point on the second line with two glyph positions to its left gives a
// caret of 7.
void Textbox::SetCaretFromPoint(const glm::vec2& point) {
  if (m_lines.empty() || m_lines[0].empty()) {
    m_caret = 0;
    return;
  }
  m_caretPos =
      glm::vec2((m_centre.x - m_halfSize.x) / m_aspect, m_centre.y + m_halfSize.y - m_lineHeight);
  size_t line = 0;
  int passed = 0;
  auto baseline = [&](size_t index) {
    // An empty line has no glyph to read a height from, so the running caret height stands in for
    // it.
    return m_lines[index].empty() ? m_caretPos.y : m_lines[index][0].y;
  };
  // y grows upwards here. The last line takes every point below it.
  while (point.y < baseline(line) && line + 1 < m_lines.size()) {
    m_caretPos.y -= m_lineHeight;
    passed += static_cast<int>(m_lines[line].size());
    ++line;
  }
  if (static_cast<int>(GetPlainText().size()) > passed) {
    for (const glm::vec2& glyph : m_lines[line]) {
      if (!(glyph.x < point.x)) break;
      m_caretPos.x = glyph.x;
      ++passed;
    }
  }
  m_caret = passed;
}

void Textbox::Draw(const SB::RenderState& renderState, bool) {
  if (!m_visible) return;
  TextEngine& engine = TextEngine::GetInstance();
  // The box draws its text and caret at once: what was queued before goes
  // first.
  GUIQuadBatch::Flush();
  engine.EndDraw();
  // The text origin is the bottom-left corner with y down, so taking off the full height reaches
  // the top.
  const glm::vec2 fromTopLeft(m_textOrigin.x, m_textOrigin.y - 2.0f * m_halfSize.y);
  // A width of exactly 1 means not measured yet. The probe is tried again on later draws if it
  // returned too few glyphs.
  if (m_spaceWidth == 1.0f) {
    engine.DrawTextAndGetLayout("  <n> ", m_colour, m_fontStyle, glm::vec2(0.0f), m_alignment,
                                false);
    // Blanks and a line break only: the probe queues no ink.
    const std::vector<glm::vec2>& glyphs = engine.GetGlyphPositions();
    // The break counts as one glyph: 0 and 1 are neighbouring blanks, 2 is the break and 3 starts
    // the next line. Hence 0 and 1 give the space width, 0 and 3 the line height.
    if (glyphs.size() >= 4) {
      m_spaceWidth = glyphs[1].x - glyphs[0].x;
      m_lineHeight = glyphs[0].y - glyphs[3].y;
    }
    const glm::ivec2 at = engine.MeasureText("@", m_fontStyle);
    const glm::ivec2 target = engine.GetTargetSize();
    // GUI units become pixels, then points, then target pixels, the measure WrapText is given.
    m_wrapWidth = static_cast<int>(2.0f * m_halfSize.x / m_unitsPerPixel.x * (1.0f / 72.0f) *
                                   static_cast<float>(target.x) * m_pointsPerPixel.x);
    const int heightPixels =
        static_cast<int>(2.0f * m_halfSize.y / m_unitsPerPixel.y * (1.0f / 72.0f) *
                         static_cast<float>(target.y) * m_pointsPerPixel.y);
    // Only whole lines count: 100 pixels with "@" 30 high allow 3.
    m_maxLines = at.y > 0 ? heightPixels / at.y : 0;
  }
  // Wrapping starts from the plain text, so breaks from an earlier wrap do not pile up.
  if (m_textChanged2) m_text = engine.WrapText(GetPlainText(), m_fontStyle, m_wrapWidth);
  const glm::vec2 position =
      TextPositionPoints(glm::vec2(fromTopLeft.x, fromTopLeft.y + m_lineHeight));
  const std::vector<TextEngine::Glyph> glyphs =
      engine.DrawTextAndGetLayout(m_text, m_colour, m_fontStyle, position, m_alignment, false);
  m_textChanged = false;
  if (m_textChanged2) {
    m_lines.assign(1, {});
    const int plainLength = static_cast<int>(GetPlainText().size());
    if (m_caret == -1) m_caret = plainLength;
    m_caretPos =
        glm::vec2((m_centre.x - m_halfSize.x) / m_aspect, m_centre.y + m_halfSize.y - m_lineHeight);
    int breaks = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const TextEngine::Glyph& glyph = glyphs[i];
      // 10 is the line feed, the glyph an <n> turns into.
      if (glyph.code == 10) {
        if (static_cast<int>(m_lines.size()) >= m_maxLines) {
          // An earlier break is one glyph but three characters, hence two extra for each. In
          // "ab<n>cd<n>ef" with two lines allowed, the second break is glyph 5 after one break, so
          // 7 characters remain: "ab<n>cd". The full text is already queued for this draw; the
          // next one shows the cut text.
          m_text = m_text.substr(0, std::min(m_text.size(), i + 2 * static_cast<size_t>(breaks)));
          m_textChanged = true;
          m_caret = static_cast<int>(GetPlainText().size());
          PublishWarning("Text overflow. Shorten your input to fit the width and " +
                         std::to_string(m_maxLines) + "-line limit.");
          break;
        }
        m_lines.emplace_back();
        ++breaks;
        continue;
      }
      glm::vec2 at = glyph.position;
      // Moves the recorded place past the blank, so the caret advances when a space is typed.
      if (glyph.code == ' ') at.x += m_spaceWidth;
      m_lines.back().push_back(at);
      // The glyph index less the breaks is the index in the plain text, so the last glyph before
      // the caret sets its place. With a caret of 0 none does, and it stays at the start of the
      // first line.
      if (static_cast<int>(i) - breaks < m_caret) m_caretPos = at;
    }
    m_textChanged2 = false;
  }
  if (!m_numeric) DrawCaret(renderState);
}

void Textbox::DrawCaret(const SB::RenderState& renderState) {
  // Program and shape are made on the first caret drawn and kept for later draws; clones copy both
  // pointers.
  if (!m_caretProgram)
    m_caretProgram = SB::ShaderManager::GetInstance().GetShader("Sprite.vs", "Sprite.fs");
  if (!m_caretShape) {
    m_caretShape = std::make_shared<SB::QuadShape>();
    SB::Shape::Rebuild(*m_caretShape, glm::vec2(0.0f), glm::vec2(1.0f));
  }
  if (!m_caretProgram->IsValid()) return;
  // The sine is below -0.5 for a third of its period, about 0.42 of every 1.26 units of m_time.
  // The caret is then drawn with a colour of zero, alpha included.
  const float blink = std::sin(5.0f * m_time) < -0.5f ? 0.0f : 1.0f;
  const glm::vec4 colour = glm::vec4(0.25f, 0.25f, 0.25f, 1.0f) * blink;
  // The glyph measures are in the target's device units (x over aspect);
  // the caret is placed in GUI units, so its width is taken back by aspect.
  // Its half extents are 0.2 space widths by 0.4 line heights.
  const glm::vec2 half(m_aspect * m_spaceWidth * 0.2f, m_lineHeight * 0.4f);
  // Raised by a quarter line, the caret reaches from 0.15 line heights below m_caretPos to 0.65
  // above it.
  const glm::vec2 centre(m_aspect * m_caretPos.x, m_caretPos.y + 0.25f * m_lineHeight);
  // glm takes columns: the first two scale the quad and the third moves it to the centre.
  const glm::mat3 model(glm::vec3(half.x, 0.0f, 0.0f), glm::vec3(0.0f, half.y, 0.0f),
                        glm::vec3(centre, 1.0f));
  m_caretProgram->Use();
  const GLuint program = m_caretProgram->GetProgramID();
  glUniformMatrix3fv(glGetUniformLocation(program, "u_model"), 1, GL_FALSE, glm::value_ptr(model));
  glUniformMatrix4fv(glGetUniformLocation(program, "u_view"), 1, GL_FALSE,
                     glm::value_ptr(renderState.projection));
  glUniform4fv(glGetUniformLocation(program, "u_spriteColor"), 1, glm::value_ptr(colour));
  m_caretShape->Draw(m_caretProgram);
}

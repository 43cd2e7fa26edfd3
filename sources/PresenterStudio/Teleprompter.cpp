/*
 * Wraps and measures a script, paints it on a board into a frame buffer, and places the resulting
 * texture in the scene facing the head. New text passes through SetText, which fills the label,
 * sizes the frame buffer and rewinds the scroll. After a successful Init, RenderTexture paints the
 * board, while Update refreshes changed scripts, lays the board out, scrolls it and submits the
 * quad. Update neither scrolls nor draws until RenderTexture has produced a texture. A null
 * m_document marks the teleprompter as disabled; m_scroll and m_label point into that document and
 * must not outlive it.
 */
#include "PresenterStudio/Teleprompter.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"

namespace {
constexpr const char* kTeleprompterFontStyles[] = {"Large", "Medium",  "Regular",
                                                   "Small", "Smaller", "Smallest"};
// Used both for measuring text and for the layout's points per pixel, 72 / 144 = 0.5. The two must
// agree, or the wrapped text would not match the space laid out for it.
constexpr int kTeleprompterTextDpi = 144;

// The text engine's target size for one pass, restored when it ends.
class TeleprompterTargetSize {
 public:
  // The text engine is a shared singleton, so the previous size is read before it is overwritten;
  // scopes of this class can therefore nest.
  TeleprompterTargetSize() : m_saved(TextEngine::GetInstance().GetTargetSize()) {
    TextEngine::GetInstance().SetTargetSize(kTeleprompterTextDpi, kTeleprompterTextDpi);
  }
  ~TeleprompterTargetSize() { TextEngine::GetInstance().SetTargetSize(m_saved.x, m_saved.y); }

 private:
  glm::ivec2 m_saved;
};
}  // namespace

const char* const Teleprompter::kEmptyLibraryText =
    "To add a new script to the teleprompter, return to the 2D menu and click <b>File > Edit "
    "Scripts</b>.";

Teleprompter::Teleprompter(Core* core) : m_core(core), m_fbo(std::make_unique<SB::FBO>()) {}

// The position is stored only when a board was loaded. After a failed Init, m_position is still
// the zero default, and saving it would overwrite the user's stored place.
Teleprompter::~Teleprompter() {
  // The setter saves the settings and tells the listener.
  if (m_document) ConfigManager::SetVec3Variable("teleprompterPosition", m_position);
  m_document.reset();
  m_fbo.reset();
  m_texture.reset();
}

const char* Teleprompter::FontStyleName(int size) {
  // Out-of-range settings are clamped: -3 gives "Large" and 9 gives "Smallest".
  return kTeleprompterFontStyles[std::clamp(size, 0, 5)];
}

bool Teleprompter::Init() {
  m_document.reset(GUILoader::GetInstance().LoadDOC("Teleprompter.xml"));
  m_scroll =
      m_document ? dynamic_cast<ScrollWindow*>(m_document->FindChild("ScrollingList")) : nullptr;
  m_label = m_document ? dynamic_cast<Label*>(m_document->FindChild("TeleprompterText")) : nullptr;
  if (!m_scroll || !m_label) {
    Print(LOG_ERROR,
          "Teleprompter: \"Teleprompter.xml\" lacks its scrolling window \"ScrollingList\" or "
          "its text \"TeleprompterText\"; the teleprompter is disabled\n");
    // Dropping the document also destroys the widgets found in it, so both pointers are cleared
    // with it. RenderTexture and Update test the document, SetText the two pointers, and each then
    // returns early.
    m_document.reset();
    m_scroll = nullptr;
    m_label = nullptr;
    return false;
  }
  // The frame buffer must be initialised before the first SetText, which resizes it;
  // m_singleScript must likewise be read by then, because SetText picks the board height from it.
  m_fbo->Init(kWidth, kHeight, false, true, false, true);
  m_position = ConfigManager::GetVec3Variable("teleprompterPosition");
  m_scrollSpeed = ConfigManager::GetFloatVariable("scrollSpeed");
  m_singleScript = ConfigManager::GetBoolVariable("SingleScript");
  const std::vector<std::string> names = GetScriptNames();
  if (names.empty()) {
    SetText(kEmptyLibraryText);
    // An empty name records that the help text is showing, so Reload leaves it alone and Update
    // later picks the first script that appears.
    m_scriptName.clear();
  } else {
    SetScript(names.front());
  }
  return true;
}

std::vector<std::string> Teleprompter::GetScriptNames() const {
  std::vector<std::string> names;
  const TeleprompterScriptLibrary* library =
      m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
  // Without a core or a library the list is empty, which callers treat like a library with no
  // scripts.
  if (!library) return names;
  for (const std::wstring& name : library->GetScriptNames()) names.push_back(WStringToUtf8(name));
  return names;
}

// Decodes each sequence from its lead byte, then accepts or rejects it as a whole; good sequences
// are copied byte for byte. For C3 A9 the lead gives 3, and the next byte makes (3 << 6) | 0x29 =
// 0xE9, which is accepted.
std::string Teleprompter::SanitiseUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = bytes[i];
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, minimum = 0x10000, code = lead & 0x07;
    }
    // Stray continuation bytes and the leads C0, C1 and F5 to FF match no branch and keep length
    // 0. The test against n comes before the loop, so a sequence cut off at the end is never read
    // past the text.
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Well-formed bits can still be illegal: E0 80 80 decodes to 0, below its minimum of 0x800 (an
    // overlong form), ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last
    // code point.
    if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      // One replacement per bad byte: the next byte may begin a good one.
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

void Teleprompter::SetScript(const std::string& name) {
  // The name is stored first because the warning in SetText prints it.
  m_scriptName = name;
  const TeleprompterScriptLibrary* library =
      m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
  SetText(library ? library->GetScript(name) : std::string());
}

void Teleprompter::Reload() {
  if (!m_scriptName.empty()) SetScript(m_scriptName);
}

// Needs the GL context, for the frame buffer and the texture limit. Does nothing until Init has
// found both widgets.
void Teleprompter::SetText(const std::string& text) {
  if (!m_label || !m_scroll) return;
  TextEngine& engine = TextEngine::GetInstance();
  int style = 0;
  std::string wrapped;
  glm::ivec2 size(0);
  int descent = 0;
  {
    const TeleprompterTargetSize target;
    style = engine.GetFontStyleIndex(
        FontStyleName(ConfigManager::GetIntVariable("teleprompterFontSize")));
    // Sanitising comes before wrapping, so the engine wraps and measures exactly the bytes that
    // the label will show.
    wrapped = engine.GetWordWrappedString(SanitiseUtf8(text), kWrapWidth, style);
    size = engine.MeasureText(wrapped, glm::ivec4(255), style, &descent);
    m_scroll->SetScrollingLength(static_cast<float>(size.y));
  }
  // The first line's descenders need room above it: the text starts half
  // the descent (in points at the board's 144 dpi) below the board's top.
  m_label->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, static_cast<float>(descent) * 0.5f);
  m_label->SetText(wrapped);
  m_label->SetFontStyle(style);
  // The text is wrapped here already; the label need not lay it out again.
  m_label->SetTextChanged(false);
  int height = kHeight;
  if (m_singleScript) {
    // With a descent of 8 and a measured height of 1200 the board becomes 4 + 1200 = 1204 pixels
    // tall. The lower bound of 1 keeps the frame buffer from getting a zero height. Outside
    // single-script mode m_textHeight keeps its old value, which Update then does not read.
    m_textHeight = static_cast<float>(descent) * 0.5f + static_cast<float>(size.y);
    height = std::max(1, static_cast<int>(m_textHeight));
    // A board taller than the largest texture GL makes would be an
    // incomplete frame buffer that shows nothing: a long script is shown
    // from its start up to that height.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest > 0 && height > largest) {
      Print(LOG_WARNING,
            "Teleprompter: the script \"%s\" is %d pixels tall on one board; it is shown up to "
            "%d pixels\n",
            m_scriptName.c_str(), height, largest);
      height = largest;
      m_textHeight = static_cast<float>(largest);
    }
  }
  m_fbo->Resize(kWidth, height);
  // Any new text starts at the top, including the same script loaded again; automatic scrolling
  // stays as it was.
  m_scrollOffset = 0.0f;
}

std::string Teleprompter::GetShownText() const {
  return m_label ? m_label->GetText() : std::string();
}

int Teleprompter::GetFontStyle() const { return m_label ? m_label->GetFontStyle() : -1; }

void Teleprompter::RenderTexture() {
  if (!m_visible || !m_document) return;
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  // Not shown while a narration plays back: nothing to render either.
  if (narration && narration->GetState() == NarrationPlayer::Playing) return;
  int w = 0, h = 0;
  m_fbo->GetSize(w, h);
  if (w <= 0 || h <= 0) return;
  glDisable(GL_CULL_FACE);
  // The caller may be drawing into a frame buffer of its own, so its binding is saved here and put
  // back after Unbind.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
  m_fbo->Bind();
  glViewport(0, 0, w, h);
  glClear(GL_COLOR_BUFFER_BIT);
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetTexture(glm::ivec2(w, h));
  {
    const TeleprompterTargetSize target;
    glm::mat4 matrix(1.0f);
    // Update lays the board out with a half height of 1 and an aspect of w / h. Scaling x by h / w
    // brings that width back to -1..1: for 600 by 400, 1.5 * 0.667 = 1.
    matrix[0][0] = static_cast<float>(h) / static_cast<float>(w);
    m_document->Draw(matrix, true);
    engine.EndDraw();
  }
  m_fbo->Unbind();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFramebuffer));
  m_texture = m_fbo->GetColorTexture();
}

void Teleprompter::Update(float dt) {
  if (!m_visible || !m_document) return;
  const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (narration && narration->GetState() == NarrationPlayer::Playing) return;
  TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
  // Changes come from the teleprompter itself (m_dirty, set by SetSingleScript) or from the
  // library. Both flags are cleared only after the text is rebuilt, so a change made while hidden
  // is picked up once shown. This must precede the layout and the quad, which depend on the new
  // board size.
  if (m_dirty || (library && library->GetIsDirty())) {
    const std::vector<std::string> names = GetScriptNames();
    if (names.empty()) {
      SetText(kEmptyLibraryText);
      m_scriptName.clear();
    } else if (!m_scriptName.empty()) {
      SetScript(m_scriptName);
    } else {
      SetScript(names.front());
    }
    m_dirty = false;
    if (library) library->SetIsDirty(false);
  }
  int w = 0, h = 0;
  m_fbo->GetSize(w, h);
  if (w > 0 && h > 0) {
    LayoutContext context;
    context.halfHeight = 1.0f;
    context.aspect = static_cast<float>(w) / static_cast<float>(h);
    context.widthPixels = w;
    context.heightPixels = h;
    context.pointsPerPixelX = 72.0f / static_cast<float>(kTeleprompterTextDpi);
    context.pointsPerPixelY = 72.0f / static_cast<float>(kTeleprompterTextDpi);
    m_document->Layout(context, dt, true);
  }
  if (!m_texture) return;
  const float previous = m_scrollOffset;
  // Forward and automatic scrolling win over backward when both are set. At speed 0.2 a step of
  // 0.5 seconds moves the offset by 0.1.
  if (m_autoScroll || m_scrollForward) {
    m_scrollOffset += dt * m_scrollSpeed;
  } else if (m_scrollBackward) {
    m_scrollOffset = std::max(0.0f, m_scrollOffset - dt * m_scrollSpeed);
  }
  // A scrolling length of 1000 gives 4.9933 - 1.8553 = 3.138. Below about 372 the result is
  // negative, so even offset 0 counts as the end: short text stays put and automatic scrolling
  // switches off.
  m_maxScrollOffset = m_scroll->GetScrollingLength() * 0.005f * 0.99865615f - 1.8553454f;
  if (m_scrollOffset >= m_maxScrollOffset) {
    // The end of the text: scrolling stops there.
    m_scrollOffset = previous;
    m_autoScroll = false;
  }
  m_scroll->SetScrollPosition(m_scrollOffset);

  GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
  const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  if (!geometry || !world) return;
  const glm::vec3 toHead = world->GetTransformedAnchor() - m_position;
  const float distance = glm::length(toHead);
  // With the head exactly at the board there is no direction to normalise, so a fixed one along -y
  // stands in and avoids a division by zero.
  const glm::vec3 n = distance > 0.0f ? toHead / distance : glm::vec3(0.0f, -1.0f, 0.0f);
  // The z axis crossed with n: level, and pointing to the viewer's right. For n = (0, -1, 0) it is
  // (1, 0, 0).
  const glm::vec3 horizontal(-n.y, n.x, 0.0f);
  // Straight above or below the board the facing turn is undefined: it then
  // keeps the world's x as its width.
  const glm::vec3 right =
      (glm::length(horizontal) > 1e-6f ? glm::normalize(horizontal) : glm::vec3(1, 0, 0)) *
      0.6666667f;
  // n crossed with the horizontal vector, so the board's up is perpendicular to both and leans
  // with the head's height; for a level n it is (0, 0, 1).
  const glm::vec3 upward(-n.x * n.z, -n.y * n.z, n.x * n.x + n.y * n.y);
  glm::vec3 up = glm::length(upward) > 1e-6f ? glm::normalize(upward) : glm::vec3(0, 1, 0);
  // A board of 400 pixels gives a factor of 1, the same size as in scrolling mode; 1200 pixels
  // gives 3.
  if (m_singleScript) up *= m_textHeight * 0.0025f;
  up *= 0.5f;
  const glm::ivec3 white(255, 255, 255);
  // Three corners describe the quad, in the order lower left, lower right, upper left as seen from
  // the head.
  geometry->AddVertex(m_position - up - right, 0.0025f, white);
  geometry->AddVertex(m_position + right - up, 0.0025f, white);
  geometry->AddVertex(m_position + up - right, 0.0025f, white);
  geometry->SetBillboardTexture(m_texture, glm::ivec2(0), glm::ivec2(0));
  geometry->AddTexturedBillboardsAlt();
}

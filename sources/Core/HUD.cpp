/*
 * Keeps panels, text labels and a fade quad in front of the viewer. Calls such as ShowMessage and
 * UpdateProgressBar change widgets, timers and m_documentDirty; the drawing follows in the frame's
 * own steps. Update takes the camera pose and lays out the document, PreDrawGUI redraws it into
 * m_target when UpdatePanels reports a change, and Draw queues quads at the stored pose, one of
 * them showing that target, so it belongs after the other two. The scale bar runs apart from this:
 * UpdateScaleBarLength sets its length and DrawScaleBar places it. While m_document is null the
 * HUD is off and those three frame steps do nothing.
 */
#include "Core/HUD.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTextEngine/TextMarkup.h"

// The closing nullptr ends the loop in Init, so new names go before it. A name added here becomes
// mandatory: a document without it keeps the HUD off.
const char* const HUD::kRequiredWidgets[] = {
    "HudTextPanel", "HudText",       "WarningPanel",       "RecordingPanel", "Timestamp",
    "VoiceControl", "MicDevice",     "MicOffIcon",         "GrabToMove",     "ProgressBar",
    "ProgressBarOverlay", "ProgressValue", "AvatarInMirror", "AvatarTextPanel", "PreviewText",
    nullptr};

namespace {

// Panels that start hidden; UpdatePanels, OpenProgressBar and CloseProgressBar later switch some
// of them. Each name is also in kRequiredWidgets, so Init has already found it when it hides it.
const char* const kHiddenAtStart[] = {"MicOffIcon",   "GrabToMove",     "ProgressBar",
                                      "ProgressBarOverlay", "AvatarInMirror", "AvatarTextPanel",
                                      "WarningPanel", "RecordingPanel", "VoiceControl",
                                      "HudTextPanel"};

void SetVisible(GUIWidget* widget, bool visible) {
  if (widget) widget->SetVisible(visible);
}

// Sets the visibility; true when it changed.
bool ChangeVisible(GUIWidget* widget, bool visible) {
  // An absent widget counts as unchanged, so it can't cause a redraw on every frame.
  if (!widget || widget->IsVisible() == visible) return false;
  widget->SetVisible(visible);
  return true;
}

// Sets one anchor term; true when its unit or value changed.
bool ChangeAnchor(GUIWidget* widget, int kind, int unit, float value) {
  if (!widget) return false;
  // Looks for a term equal in kind, unit and value. The same value in another unit is a change: 50
  // PT doesn't match 50 REL.
  for (const AnchorTerm& term : widget->GetAnchors())
    if (term.kind == kind && term.unit == unit && term.value == value) return false;
  widget->SetAnchor(kind, unit, value);
  return true;
}

}  // namespace

// Only differences between two readings mean anything. A steady clock doesn't jump when the system
// time is set, so a shown text neither vanishes early nor sticks.
int64_t HUD::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The start times are now and the durations 0, so neither a message nor a warning counts as
// visible until one is shown. A null core is accepted: the scale bar then gets a null renderer.
HUD::HUD(Core* core)
    : m_core(core),
      m_scaleBar(std::make_unique<ScreenScaleBar>(core ? core->GetGeometryRenderer() : nullptr)),
      m_warningStart(NowMs()),
      m_messageStart(NowMs()) {}

// Defined here because the header only forward-declares GUIWidget and SB::FBO, and unique_ptr
// needs the complete types to delete them.
HUD::~HUD() {
  m_document.reset();
  m_target.reset();
  m_labelTexture.reset();
  m_scaleBar.reset();
}

bool HUD::Init(glm::ivec2 targetSize, glm::ivec2 textDpi, const std::string& file) {
  // Dropped first, so an Init that fails after an earlier success leaves the HUD off and not on
  // the old document.
  m_document.reset();
  m_targetSize = targetSize;
  m_textDpi = textDpi;
  std::unique_ptr<GUIWidget> document(GUILoader::GetInstance().LoadDOC(file.c_str()));
  if (!document) {
    VLERROR("HUD: %s could not be read as a GUI document; the HUD stays off", file.c_str());
    return false;
  }
  for (const char* const* name = kRequiredWidgets; *name; ++name) {
    if (!document->FindChild(*name)) {
      VLERROR("HUD: %s has no widget \"%s\"; the HUD stays off", file.c_str(), *name);
      return false;
    }
  }
  // ShowMessage writes its text through a Label, so a widget of another type under this name is
  // refused here instead of leaving messages blank later.
  if (!dynamic_cast<Label*>(document->FindChild("HudText"))) {
    VLERROR("HUD: %s: widget \"HudText\" is not a label; the HUD stays off", file.c_str());
    return false;
  }
  for (const char* name : kHiddenAtStart) SetVisible(document->FindChild(name), false);
  m_target = std::make_unique<SB::FBO>();
  m_target->Init(targetSize.x, targetSize.y, true, true, true, true);
  // Stored last, once the checks have passed and the target exists: a non-null m_document
  // therefore implies a usable m_target.
  m_document = std::move(document);
  return true;
}

// Answers null while the HUD is off, which lets callers such as OpenProgressBar keep their own
// state without testing for a document first.
GUIWidget* HUD::FindWidget(const std::string& name) const {
  return m_document ? m_document->FindChild(name) : nullptr;
}

// Returns the text cut to kMaxTextBytes and with undecodable bytes replaced, so measuring and
// drawing work on the same valid UTF-8. Each of the two warnings is logged once per HUD, since a
// caller may pass the same bad text every frame.
std::string HUD::CleanText(const std::string& text) {
  std::string_view view(text);
  if (view.size() > kMaxTextBytes) {
    // Cut on a character boundary: step back over continuation bytes.
    size_t cut = kMaxTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(view[cut]) & 0xC0) == 0x80) --cut;
    // view[cut] is the first byte dropped. If a three-byte character starts at byte 4095, byte
    // 4096 is a continuation byte, cut steps back to 4095 and the whole character goes, leaving
    // 4095 bytes.
    view = view.substr(0, cut);
    if (!m_loggedLongText) {
      VLWARNING("HUD: a text of %zu bytes was cut to %zu", text.size(), cut);
      m_loggedLongText = true;
    }
  }
  std::string out;
  out.reserve(view.size());
  bool replaced = false;
  for (size_t pos = 0; pos < view.size();) {
    size_t length = 1;
    const uint32_t code = SB::Text::DecodeUtf8(view, pos, length);
    // A replacement character that is really in the text takes three bytes and is copied as it
    // stands. Only a decoding failure, which consumes one byte, counts as bad input and raises the
    // warning.
    if (code == SB::Text::kReplacementCharacter && length == 1 &&
        !(view.substr(pos, 3) == "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
      replaced = true;
    } else {
      out.append(view.substr(pos, length));
    }
    pos += length;
  }
  if (replaced && !m_loggedBadText) {
    VLWARNING("HUD: a text with bytes that are not UTF-8 was shown with replacement characters");
    m_loggedBadText = true;
  }
  return out;
}

void HUD::ShowMessage(const std::string& text, int durationMs, glm::vec2 position,
                      bool convertCodePage) {
  // Kept as given, before the check for a document, so GetMessageText answers even while the HUD
  // is off. The timer isn't started in that case, so the message doesn't become visible.
  m_messageText = text;
  if (!m_document) return;
  auto* label = dynamic_cast<Label*>(m_document->FindChild("HudText"));
  GUIWidget* panel = m_document->FindChild("HudTextPanel");
  const std::string clean = CleanText(text);
  // Skips the write when the caller passed a reference to the label's own string.
  if (label && &label->GetText() != &text) label->SetText(clean);
  (void)convertCodePage;  // texts are UTF-8 on this platform

  TextEngine& engine = TextEngine::GetInstance();
  // The panel is sized from this style's measurement. Style 0 is the last resort when the styles
  // file defines neither name.
  int style = engine.GetFontStyleIndex("Heading1");
  if (style < 0) style = engine.GetFontStyleIndex("Title");
  if (style < 0) style = 0;
  const glm::ivec2 measured = engine.MeasureText(clean, style);
  // The panel is 100 larger than the text in each direction, which leaves a margin around it.
  const float w = static_cast<float>(measured.x + 100);
  const float h = static_cast<float>(measured.y + 100);
  // The document's size in points: its pixel size at 72 points per inch of
  // the text dpi.
  const float wd = static_cast<float>(m_targetSize.x) * 72.0f / std::max(1, m_textDpi.x);
  const float hd = static_cast<float>(m_targetSize.y) * 72.0f / std::max(1, m_textDpi.y);
  if (panel) {
    // Centres the panel, then shifts it. With a 1920 pixel target at 50 dpi, wd is 2764.8; a text
    // measuring 400 gives w = 500 and a left edge of 1132.4, and position.x = 0.1 adds 276.48. TOP
    // subtracts the shift because it grows downwards while position.y grows upwards.
    panel->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, (wd - w) / 2 + wd * position.x);
    panel->SetAnchor(AnchorTerm::WIDTH, AnchorTerm::PT, w);
    panel->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, (hd - h) / 2 - hd * position.y);
    panel->SetAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, h);
  }
  m_messageStart = NowMs();
  m_messageDuration = durationMs;
  // Makes UpdatePanels run at least once for this message, even if its duration is already over by
  // then.
  m_messageChanged = true;
  m_documentDirty = true;
}

void HUD::ShowMessage(const std::string& text, int durationMs, bool convertCodePage) {
  ShowMessage(text, durationMs, glm::vec2(0.0f), convertCodePage);
}

// The comparison is strict, so a duration of 0 or less shows nothing.
bool HUD::IsMessageVisible() const { return NowMs() - m_messageStart < m_messageDuration; }

void HUD::SetFadeOpacity(float opacity) {
  m_fadeOpacity = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;  // NaN: none
}

// The text is rendered to a texture once, here, and Draw reuses it until the warning ends. Without
// a core or a label factory the text and the timer are still set, so IsWarningVisible answers the
// same way.
void HUD::ShowWarning(const std::string& text, int durationMs) {
  m_warningText = CleanText(text);
  if (m_core && m_core->GetLabelTextureFactory()) {
    TextEngine& engine = TextEngine::GetInstance();
    int style = engine.GetFontStyleIndex("Large");
    if (style < 0) style = engine.GetFontStyleIndex("Label");
    if (style < 0) style = 0;
    m_labelSize = engine.MeasureText(m_warningText, style) + glm::ivec2(20, 20);
    m_labelTexture = m_core->GetLabelTextureFactory()->GetLabelTexture(
        m_warningText, glm::vec4(255, 255, 255, 255), glm::vec4(0.235f, 0.0f, 0.0f, 0.1f), style,
        m_labelSize, true);
  }
  m_labelMetresPerPixel = 0.0005f;
  m_warningStart = NowMs();
  m_warningDuration = durationMs;
}

// Only stores the text. Draw consumes it, and a second call before that replaces the first.
void HUD::ShowLabel(const std::string& text) { m_frameLabel = CleanText(text); }

bool HUD::IsWarningVisible() const { return NowMs() - m_warningStart < m_warningDuration; }

void HUD::OpenProgressBar() {
  // Marks the document only on the change from closed to open, so calling this every frame costs
  // no redraw.
  if (!m_progressBarOpen) m_documentDirty = true;
  m_progressBarOpen = true;
  SetVisible(FindWidget("ProgressBar"), true);
  SetVisible(FindWidget("ProgressBarOverlay"), true);
}

void HUD::CloseProgressBar() {
  if (m_progressBarOpen) m_documentDirty = true;
  m_progressBarOpen = false;
  // Must go back to 0 together with the widget's width below, because UpdateProgressBar compares
  // the next value against it when the bar is used again.
  m_progressShown = 0.0f;
  SetVisible(FindWidget("ProgressBar"), false);
  SetVisible(FindWidget("ProgressBarOverlay"), false);
  if (GUIWidget* value = FindWidget("ProgressValue"))
    value->SetAnchor(AnchorTerm::WIDTH, AnchorTerm::REL, 0.0f);
}

void HUD::UpdateProgressBar(float fraction) {
  if (!m_progressBarOpen) return;
  if (!(fraction == fraction)) return;  // NaN keeps the last value
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  if (GUIWidget* value = FindWidget("ProgressValue"))
    value->SetAnchor(AnchorTerm::WIDTH, AnchorTerm::REL, fraction * 100.0f);
  // A step of less than one pixel of the bar leaves the drawing as it is. One
  // layout unit is half the target's height in pixels; before the first
  // layout the bar counts as wide as the target.
  double barPixels = m_targetSize.x;
  if (GUIWidget* bar = FindWidget("ProgressBar")) {
    const Rect rect = bar->GetRect();
    const double width = (rect.right - rect.left) * 0.5 * m_targetSize.y;
    // A rectangle narrower than one pixel is taken as not laid out yet, and the target's width
    // stays in use.
    if (width >= 1.0) barPixels = width;
  }
  // Compares whole pixels. On a bar 1000 pixels wide, going from 0.5001 to 0.5004 rounds to 500
  // both times and is skipped, while 0.5006 gives 501 and redraws. m_progressShown moves only with
  // a redraw, so many small steps add up instead of being lost.
  if (std::lround(static_cast<double>(fraction) * barPixels) !=
      std::lround(static_cast<double>(m_progressShown) * barPixels)) {
    m_documentDirty = true;
    m_progressShown = fraction;
  }
}

// Sets the level and sizes the bars from it. Amplitude 800 gives level 8, so the middle bar is 72
// pt high, its neighbours 40 and the outer ones 16. If the amplitude then drops, a dt of 0.1 takes
// off 0.1 times 16, leaving level 6.4 and a middle bar of 57.6 pt.
void HUD::UpdateVoiceBars(float dt, float amplitude) {
  if (!(amplitude == amplitude)) amplitude = 0.0f;
  const float target = std::max(amplitude, 1.0f) * 0.01f;
  if (target >= m_voiceLevel) {
    m_voiceLevel = target;
  } else {
    // One step may pass below the target; the next call with the same amplitude then takes the
    // branch above and lifts the level back to it.
    m_voiceLevel -= dt * std::clamp(2.0f * m_voiceLevel, 15.0f, 300.0f);
  }
  static const float kWeights[5] = {2, 5, 9, 5, 2};
  for (int i = 1; i <= 5; ++i) {
    GUIWidget* bar = FindWidget("bar" + std::to_string(i));
    // The bars are not among the required widgets, so a document may have fewer than five, or
    // none.
    if (!bar) continue;
    const float height = std::clamp(m_voiceLevel * kWeights[i - 1], 10.0f, 90.0f);
    // Half the height upwards, so a bar grows evenly to both sides of its anchor point.
    if (ChangeAnchor(bar, AnchorTerm::TOP, AnchorTerm::PT, -height / 2)) m_documentDirty = true;
    if (ChangeAnchor(bar, AnchorTerm::HEIGHT, AnchorTerm::PT, height)) m_documentDirty = true;
  }
}

std::string HUD::RecordingTimerText(int seconds) {
  if (seconds < 0) seconds = 0;
  const char* prefix = "";
  const char* suffix = "";
  const char* colour = "EEEEEEFF";
  // The higher limit is tested first, otherwise 90 and above would end in the orange branch. 75
  // seconds reads 1:15 in orange, 125 reads 2:05 in bold dark red.
  if (seconds >= 90) {
    colour = "780000FF";
    prefix = "<b>";
    suffix = "</b>";
  } else if (seconds >= 60) {
    colour = "E89C38FF";
  }
  // Large enough for any int: the largest one gives eight digits of minutes and 34 characters in
  // all, markup included.
  char text[96];
  std::snprintf(text, sizeof text, "%s<c#%s>%d:%02d</c>%s", prefix, colour, seconds / 60,
                seconds % 60, suffix);
  return text;
}

bool HUD::UpdatePanels(bool listening, bool recording, int recordingSeconds) {
  if (!m_document) return false;
  GUIWidget* textPanel = FindWidget("HudTextPanel");
  GUIWidget* voice = FindWidget("VoiceControl");
  GUIWidget* recordingPanel = FindWidget("RecordingPanel");
  const bool messageActive = IsMessageVisible();
  // Panels that are still visible count as well as the active states. Without them, the frame
  // after a message or recording ends would return early and the panel would never be hidden.
  const bool fired = recording || (recordingPanel && recordingPanel->IsVisible()) ||
                     m_progressBarOpen || listening || (voice && voice->IsVisible()) ||
                     messageActive || (textPanel && textPanel->IsVisible()) ||
                     m_messageChanged;
  // m_documentDirty is left set here, so a change made while nothing is up is drawn when a panel
  // next appears.
  if (!fired) return false;
  m_messageChanged = false;
  // The test above fires on every frame a panel is up; the document is drawn
  // again only when what it shows changed.
  bool changed = m_documentDirty;
  // Listening takes precedence: the message panel is hidden meanwhile and comes back if its time
  // isn't over.
  changed |= ChangeVisible(textPanel, messageActive && !listening);
  changed |= ChangeVisible(voice, listening);
  changed |= ChangeVisible(recordingPanel, recording);
  if (recording) {
    if (auto* stamp = dynamic_cast<Label*>(FindWidget("Timestamp"))) {
      const std::string text = RecordingTimerText(recordingSeconds);
      // The timer text changes once a second, so the frames in between don't cause a redraw.
      if (stamp->GetText() != text) {
        stamp->SetText(text);
        changed = true;
      }
    }
  } else {
    changed |= ChangeVisible(FindWidget("WarningPanel"), false);
  }
  if (m_progressBarOpen) {
    changed |= ChangeAnchor(FindWidget("ProgressBar"), AnchorTerm::TOP, AnchorTerm::REL, 50.0f);
    changed |=
        ChangeAnchor(FindWidget("ProgressBarOverlay"), AnchorTerm::TOP, AnchorTerm::REL, 49.0f);
  }
  // Cleared on the promise that the caller draws when this returns true. A caller that ignores the
  // result loses the change.
  m_documentDirty = false;
  return changed;
}

void HUD::Update(float dt) {
  if (!m_document) return;
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  // The camera's pose: its columns are the viewer's right, up and back in
  // the world, so the overlay stands in front of the viewer.
  if (camera) m_placement = camera->GetCameraToWorldMatrix();
  LayoutContext context;
  // The layout space is 2 units high, from -1 to 1, and 2 times the aspect wide: about -1.78 to
  // 1.78 for 1920 by 1080. PreDrawGUI and the pixel width in UpdateProgressBar rely on this.
  context.halfHeight = 1.0f;
  context.aspect = static_cast<float>(m_targetSize.x) / std::max(1, m_targetSize.y);
  context.widthPixels = m_targetSize.x;
  context.heightPixels = m_targetSize.y;
  context.pointsPerPixelX = 72.0f / std::max(1, m_textDpi.x);
  context.pointsPerPixelY = 72.0f / std::max(1, m_textDpi.y);
  m_document->Layout(context, dt, true);
}

bool HUD::PreDrawGUI() {
  if (!m_document || !m_target) return false;
  // No voice tool or narration player exists yet: never listening or recording.
  if (!UpdatePanels(false, false, 0)) return false;
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  // The framebuffer and viewport in use by the caller are read before the target is bound and put
  // back after drawing.
  GLint saved = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The panels are translucent and overlap (the bar under its overlay, the
  // text over its panel): they are blended, and the target's alpha keeps
  // the coverage the overlay quad is drawn with.
  const GLboolean blending = glIsEnabled(GL_BLEND);
  glEnable(GL_BLEND);
  // Alpha has its own factors so that coverage adds up: two layers of 0.5 give 0.5 + 0.5 * 0.5 =
  // 0.75. With the colour factors applied to alpha too, the result would be 0.5 and the overlay
  // too transparent.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  m_target->Bind();
  glViewport(0, 0, m_targetSize.x, m_targetSize.y);
  // Cleared to alpha 0, so the parts of the target that no panel covers hold no coverage.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetTargetTexture(m_targetSize);
  engine.SetDPI(m_textDpi.x, m_textDpi.y);
  // Squeezes the layout's width into clip space: for 1920 by 1080 the scale is 0.5625, which takes
  // x = 1.78 to 1.
  const float xScale = static_cast<float>(m_targetSize.y) / std::max(1, m_targetSize.x);
  const glm::mat4 transform = glm::scale(glm::mat4(1.0f), glm::vec3(xScale, 1.0f, 1.0f));
  m_document->Draw(SB::RenderState(transform), true);
  engine.EndDraw();
  m_target->Unbind();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // Sets the plain blend function in place of the separate one; whether blending is enabled goes
  // back to what it was on entry.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (!blending) glDisable(GL_BLEND);
  return true;
}

// Queues up to four quads in a fixed order: fade, frame label, warning, document. Each is given by
// its lower left, lower right and upper left corners, built from the pose's right, up and back
// axes, so subtracting f moves a quad away from the viewer.
void HUD::Draw() {
  if (!m_document || !m_target || !m_core) return;
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  if (!geometry || !world) return;
  const bool warning = IsWarningVisible();
  const bool message = IsMessageVisible();
  if (m_fadeOpacity > 0.0f) {
    if (!m_fadeTexture) {
      m_fadeTexture = SB::Texture::Create();
      const uint8_t white[4] = {255, 255, 255, 255};
      GLint previous = 0;
      // The texture is made in the middle of a frame, so the 2D binding found here is restored
      // afterwards.
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
      glBindTexture(GL_TEXTURE_2D, m_fadeTexture->GetName());
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
      m_fadeTexture->SetSize(1, 1);
    }
    // Queued first, so the texts of the overlay stay readable over it; wide
    // enough at its distance to cover any field of view.
    const glm::vec3 p = world->GetTransformedAnchor();
    const glm::vec3 r(m_placement[0]), u(m_placement[1]), f(m_placement[2]);
    const glm::vec3 q = p - 0.15f * f;
    // Half the side length. At a distance of 0.15 it reaches about 85 degrees to each side.
    const float a = 2.0f;
    const glm::ivec4 black(0, 0, 0, static_cast<int>(std::lround(m_fadeOpacity * 255.0f)));
    geometry->SetBillboardTexture(m_fadeTexture, glm::ivec2(1, 1));
    geometry->AddVertex(q - a * r - a * u, 0.0f, black);
    geometry->AddVertex(q + a * r - a * u, 0.0f, black);
    geometry->AddVertex(q - a * r + a * u, 0.0f, black);
    geometry->AddAlphaTexturedPlanes(true);
  }
  if (!m_frameLabel.empty()) {
    // This frame's label, below where a warning shows.
    const std::string text = std::move(m_frameLabel);
    // A moved-from string has no specified content, so it is cleared explicitly. The label is used
    // up even if no texture can be made, which keeps it to a single frame.
    m_frameLabel.clear();
    if (LabelTextureFactory* factory = m_core->GetLabelTextureFactory()) {
      TextEngine& engine = TextEngine::GetInstance();
      int style = engine.GetFontStyleIndex("Large");
      if (style < 0) style = 0;
      const glm::ivec2 size = engine.MeasureText(text, style) + glm::ivec2(20, 20);
      SB::TexturePtr texture = factory->GetLabelTexture(
          text, glm::vec4(255, 255, 255, 255), glm::vec4(0.0f, 0.0f, 0.0f, 0.3f), style, size, true);
      if (texture) {
        const glm::vec3 p = world->GetTransformedAnchor();
        const glm::vec3 r(m_placement[0]), u(m_placement[1]), f(m_placement[2]);
        // Half extents: a texture 400 pixels wide gives a = 0.2 and a quad 0.4 wide.
        const float a = size.x * 0.0005f, b = size.y * 0.0005f;
        const glm::vec3 q = p - 0.5f * f - 0.1f * u;
        const glm::ivec4 white(255, 255, 255, 255);
        geometry->SetBillboardTexture(texture, size);
        geometry->AddVertex(q - a * r - b * u, 0.0f, white);
        geometry->AddVertex(q + a * r - b * u, 0.0f, white);
        geometry->AddVertex(q - a * r + b * u, 0.0f, white);
        geometry->AddAlphaTexturedPlanes(true);
      }
    }
  }
  // The fade and the frame label are already queued by now; they don't depend on a warning, a
  // message or the progress bar.
  if (!warning && !message && !m_progressBarOpen) return;

  const glm::vec3 p = world->GetTransformedAnchor();
  // Half width, half height and distance of the overlay. 0.0889 to 0.05 is 16:9, the shape of the
  // default 1920 by 1080 target; a target of another shape would be stretched.
  const float hw = 0.0889f, hh = 0.05f, d = 0.1f;
  const glm::vec3 r(m_placement[0]), u(m_placement[1]), f(m_placement[2]);

  if (warning && m_labelTexture) {
    const float a = m_labelSize.x * m_labelMetresPerPixel;
    const float b = m_labelSize.y * m_labelMetresPerPixel;
    const glm::vec3 q = p - 0.5f * f;
    const glm::ivec4 white(255, 255, 255, 255);
    geometry->SetBillboardTexture(m_labelTexture, m_labelSize);
    geometry->AddVertex(q - a * r - b * u, 0.0f, white);
    geometry->AddVertex(q + a * r - b * u, 0.0f, white);
    geometry->AddVertex(q - a * r + b * u, 0.0f, white);
    geometry->AddAlphaTexturedPlanes(true);
    // The old overlay went away for the warning's duration, taking the
    // message and the recording timer with it: they stay now.
  }
  if (!message && !m_progressBarOpen) return;
  const glm::ivec4 tint(60, 0, 0, 100);
  geometry->SetBillboardTexture(m_target->GetColorTexture(), m_targetSize);
  geometry->AddVertex(p - (hw * r + hh * u + d * f), 0.0f, tint);
  geometry->AddVertex(p - (-hw * r + hh * u + d * f), 0.0f, tint);
  geometry->AddVertex(p - (-hh * u + hw * r + d * f), 0.0f, tint);
  geometry->AddAlphaTexturedPlanes(true);
}

// Computes the real length that one unit at the bar's distance stands for at the project's
// distance, in the project's own scale.
void HUD::UpdateScaleBarLength() {
  BaseProject* project = m_core ? m_core->GetProject() : nullptr;
  SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
  VoxelProject* volume = BaseProject::ToVoxelProject(project);
  ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (!project || (volume && volume->GetPathToProjectFile() == boost::filesystem::path("null")) ||
      !placement || !camera) {
    m_scaleBar->Reset();
    return;
  }
  const std::string unit = project->GetProjectUnit();
  // Converts the project's unit to metres. Units not listed here, and an empty one, keep the
  // factor 1.
  float factor = 1.0f;
  if (unit == "nm") {
    factor = 1e-9f;
  } else if (unit == "\xCE\xBCm") {
    factor = 1e-6f;
  } else if (unit == "mm") {
    factor = 0.001f;
  } else if (unit == "cm") {
    factor = 0.01f;
  }
  const float d = glm::distance(glm::vec3(placement->GetTransform()[3]), camera->GetPosition());
  const float s = placement->GetScale();
  const float n = camera->GetNearClip();
  // A project scaled to nothing has no meaningful length on screen.
  if (!(s > 0.0f)) {
    m_scaleBar->Reset();
    return;
  }
  // By similar triangles, something d away looks d / (n + 0.01) times smaller than at the bar's
  // plane; dividing by s goes from world to project size. For nm with n = 0.1, d = 1.1 and s = 0.5
  // the length is 1e-9 * 10 / 0.5 = 2e-8. DrawScaleBar puts the bar at the same n + 0.01, so the
  // two offsets must change together.
  m_scaleBar->SetLength(factor / (n + 0.01f) * d / s, unit.empty());
}

void HUD::DrawScaleBar() {
  if (!m_core || !m_core->GetProject()) return;
  SB::Camera* camera = m_core->GetCamera();
  if (!camera) return;
  // The camera's pose: right, up and back in the world (as for the overlay).
  const glm::mat4 pose = camera->GetCameraToWorldMatrix();
  // Slightly beyond the near plane, so that the bar isn't clipped.
  const float n = camera->GetNearClip() + 0.01f;
  const float g = n * 0.5773502691896258f;  // half height at n for 60 degrees
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // A viewport without area would make the aspect ratio a division by zero.
  if (viewport[2] <= 0 || viewport[3] <= 0) return;
  const float aspect = static_cast<float>(viewport[2]) / static_cast<float>(viewport[3]);
  // Places the origin 5 percent of the half height inside the lower left corner. With n = 0.11 and
  // 16:9, g is 0.0635, hv 0.0603 and hs 0.1097. With "scaleBarRightEdge" set, hs becomes 0.1129 -
  // 0.1625 = -0.0496, and subtracting it below moves the origin to the right of the centre.
  const float hv = 0.95f * g;
  const float hs = aspect * g - (ConfigManager::GetBoolVariable("scaleBarRightEdge") ? 0.1625f
                                                                                     : 0.05f * g);
  const glm::vec3 position = camera->GetPosition() - hs * glm::vec3(pose[0]) -
                             hv * glm::vec3(pose[1]) - n * glm::vec3(pose[2]);
  bool highContrast = false;
  if (ConfigManager::GetIntVariable("skyboxID") == -2) {
    const auto argb = static_cast<uint32_t>(ConfigManager::GetIntVariable("greenScreenColorARGB"));
    const int r = (argb >> 16) & 255, gr = (argb >> 8) & 255, b = argb & 255;
    // Compares the colour's length with 160 without a square root, since 160 squared is 25600.
    // Full green gives 65025 and turns high contrast on; a grey of 90 gives 24300 and doesn't. The
    // alpha byte is ignored.
    highContrast = r * r + gr * gr + b * b > 25600;
  }
  m_scaleBar->SetHighContrast(highContrast);
  // Keeps the camera's rotation so the bar faces the viewer, and replaces only the translation.
  glm::mat4 placement = pose;
  placement[3] = glm::vec4(position, 1.0f);
  m_scaleBar->Draw(placement);
}

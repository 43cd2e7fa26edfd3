/*
 * Draws the button texts and icons that float at the controllers. Load reads the placement and
 * text tables and the label template and has to run first; Update then runs for each controller
 * and chooses, by hardware, selector state and visible view, what to draw through the geometry
 * renderer. Plain texts get their texture from the label texture factory, while two-part labels
 * are rendered once into a texture and cached per hand until that hand's tool changes. Positions
 * are offsets in the controller's own space, looked up under names built from device, hand and
 * button. Rendering a label needs a current GL context.
 */
#include "Toolchain/ControllerButtonLabels.h"

#include <algorithm>

#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/BaseProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/ControllerConstants.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"

namespace {

using SB::VR::IVR;

// Serves as the list of texts to draw and as a membership test. The index into the radial menu
// comes from DirectionIndex, not from the position here.
const char* const kRadialSuffixes[9] = {"_up",     "_down",      "_left",     "_right", "_upRight",
                                        "_upLeft", "_downRight", "_downLeft", "_center"};

bool IsRadialSuffix(const std::string& suffix) {
  return std::find(std::begin(kRadialSuffixes), std::end(kRadialSuffixes), suffix) !=
         std::end(kRadialSuffixes);
}

// These buttons can carry two labels at once, so their keys hold a label index as well as a state.
// Other suffixes, such as "_face" and "_mic", have the state only.
bool IsIndexedSuffix(const std::string& suffix) {
  return suffix == "_dial" || suffix == "_grip" || suffix == "_menu" || suffix == "_trigger";
}

// Added to the z of an offset in controller space, before the orientation is applied.
constexpr float kTraceShift = -0.001819f;

std::shared_ptr<IVR> BackEnd(Core* core) {
  VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  return selector ? selector->GetVR() : nullptr;
}

// Without a back end this gives HW_NONE, for which DeviceName returns the caller's own choice of
// name.
int HardwareType(Core* core) {
  const std::shared_ptr<IVR> vr = BackEnd(core);
  return vr ? vr->GetHardwareType() : IVR::HW_NONE;
}

// With no selector the result is 0, which matches neither state 2 nor state 3, so the labels tied
// to those states stay off.
int SelectorState(Core* core) {
  VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  return selector ? selector->GetCurrentState() : 0;
}

bool TraceModel(Tool* tool) {
  const ToolScene* scene = tool ? tool->GetScene() : nullptr;
  return scene && scene->UsesTraceModel();
}

}  // namespace

ControllerButtonLabels::ControllerButtonLabels(Core* core) : m_core(core) {
  // A negative index is raised to 0, so the style number is always usable as an index.
  m_fontStyle = std::max(0, TextEngine::GetInstance().GetFontStyleIndex("ControllerLabel"));
}

// These two are owned through raw pointers. The cached textures are shared pointers and let go by
// themselves.
ControllerButtonLabels::~ControllerButtonLabels() {
  delete m_frameBuffer;
  delete m_template;
}

// The name becomes the start of the placement keys. Hardware without a case here takes otherName:
// plain texts pass "vive", two-part labels and icons pass "oculus".
std::string ControllerButtonLabels::DeviceName(int hardwareType, const char* otherName) {
  switch (hardwareType) {
    case IVR::HW_VIVE: return "vive";
    case IVR::HW_OCULUS: return "oculus";
    case IVR::HW_WINDOWS_MR: return "win";
    case IVR::HW_WINDOWS_MR_FIRST_GEN: return "reverb";
    default: return otherName;
  }
}

void ControllerButtonLabels::WarnOnce(const std::string& key, const std::string& text) {
  // The key alone decides, not the text: a second message under a key already used is dropped,
  // even if it says something else. This keeps faults met on every frame from filling the log.
  if (!m_warned.insert(key).second) return;
  Print(LOG_WARNING, "Controller labels: %s", text.c_str());
}

// May be called again: the old template and frame buffer are deleted first. The tables are
// replaced only after the whole constants file has been parsed.
void ControllerButtonLabels::Load(const std::string& constantsFile,
                                  const std::string& templateFile) {
  delete m_template;
  m_template = GUILoader::GetInstance().LoadDOC(templateFile.c_str());
  // DrawActionLabel tests this flag before it renders, and RenderActionLabel relies on that: it
  // clones the template without a null check.
  m_templateUsable = false;
  if (m_template) {
    const bool action = dynamic_cast<Label*>(m_template->FindChild("Action")) != nullptr;
    const bool description = dynamic_cast<Label*>(m_template->FindChild("Description")) != nullptr;
    m_templateUsable = action && description;
    if (!m_templateUsable) {
      // With both labels absent the text reads "Action" and "Description", each in quotes; with
      // one absent, that one alone.
      std::string missing = action ? "" : "\"Action\"";
      if (!description) missing += std::string(missing.empty() ? "" : " and ") + "\"Description\"";
      WarnOnce(templateFile,
               templateFile + " has no " + missing + " label; the two-part labels are left out");
    }
  }
  // A document that could not be loaded has been reported by the loader.

  delete m_frameBuffer;
  // One frame buffer serves all two-part labels; each render attaches its own new texture to it.
  m_frameBuffer = new SB::FBO();
  m_frameBuffer->Init(Constants::buttonLabelWidth, Constants::buttonLabelHeight, false, true, true,
                      false);

  // Cleared before the early returns below, so that after a failed load RequiredVector stays
  // silent instead of warning about each key.
  m_constantsLoaded = false;
  m_constantsFile = constantsFile;
  SB::FileHandle file =
      SB::FileSystem::OpenFile(constantsFile, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!file.Valid()) {
    WarnOnce(constantsFile, constantsFile + " is missing; no labels or icons are shown");
    return;
  }
  const std::string bytes = file.ReadAllText();
  TextEngine& text = TextEngine::GetInstance();
  const int style = m_fontStyle;
  ControllerConstants constants;
  // The parser measures texts through this callback, so the sizes of the fixed texts are known
  // before the first frame and DrawTextLabel only looks them up.
  const ControllerConstantsResult result = ParseControllerConstants(
      bytes.data(), bytes.size(),
      [&text, style](const std::string& value, const glm::ivec4& colour) {
        return text.MeasureText(value, colour, style);
      },
      constants);
  if (result != ControllerConstantsResult::Ok) {
    WarnOnce(constantsFile,
             constantsFile +
                 (result == ControllerConstantsResult::NotXml ? " is not XML"
                                                              : " has no \"constants\" element") +
                 "; no labels or icons are shown");
    return;
  }
  // A bad value does not stop the load. The key differs from the file's own, so this warning can
  // appear even if an earlier one named the file.
  if (!constants.problems.empty())
    WarnOnce(constantsFile + " values",
             constantsFile + ": " + std::to_string(constants.problems.size()) +
                 " value(s) left out, the first: " + constants.problems.front());
  m_vectors = std::move(constants.vectors);
  m_textSizes = std::move(constants.textSizes);
  m_strings = std::move(constants.strings);
  m_icons = std::move(constants.icons);
  m_actionStrings = std::move(constants.actionStrings);
  m_constantsLoaded = true;
}

void ControllerButtonLabels::Update(SB::VR::IControllerPtr controller, Tool* tool) {
  if (!controller || !tool) return;
  // The cache keys hold no tool name. Without this clearing, a new tool would go on showing the
  // labels of the tool before it.
  if (tool->m_isPrimary) {
    if (tool != m_lastPrimaryTool) {
      m_lastPrimaryTool = tool;
      m_rightTextures.clear();
    }
  } else if (tool != m_lastSecondaryTool) {
    m_lastSecondaryTool = tool;
    m_leftTextures.clear();
  }

  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
  const bool capturing =
      keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
  // Returns only after the check for a new tool, so a change during a capture still empties the
  // cache.
  if (capturing) return;
  const bool right = controller->IsRightHand();
  const int state = SelectorState(m_core);
  const int hardware = HardwareType(m_core);

  // The setting governs the texts only; the icons further down are drawn either way.
  if (ConfigManager::GetBoolVariable("showButtonLabels")) {
    VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
    // View 11 belongs to the right hand and view 10 to the left. While it is visible, the nine
    // radial texts take the place of the button texts.
    if (display && display->IsViewVisible(right ? 11 : 10)) {
      for (const char* suffix : kRadialSuffixes) DrawTextLabel(controller, tool, suffix, false, 0);
    } else if (hardware == IVR::HW_OCULUS) {
      // The last two arguments below are state and index. The label state picks the wording that
      // fits what the tool is doing, and the index tells the two labels of one button apart.
      const int L = tool->m_labelState;
      const std::shared_ptr<IVR> vr = BackEnd(m_core);
      DrawActionLabel(controller, tool, "_menu", 0, 0);
      DrawActionLabel(controller, tool, "_grip", L, 1);
      // The label goes to the face button when the back end reports an A button; otherwise it is
      // the grip's first label, next to the second one drawn above.
      DrawActionLabel(controller, tool, vr && vr->HasAButton() ? "_face" : "_grip", 0, 0);
      DrawActionLabel(controller, tool, "_trigger", L, 0);
      DrawActionLabel(controller, tool, "_trigger", L, 1);
      DrawActionLabel(controller, tool, "_dial", L, 0);
      DrawActionLabel(controller, tool, "_dial", L, 1);
      if (state == 2 && !right) DrawActionLabel(controller, tool, "_mic", 0, 0);
      if (state == 3) DrawActionLabel(controller, tool, "_menu", 0, 1);
    } else {
      const int L = tool->m_labelState;
      // Menu and grip keep one wording, while trigger and dial follow the tool's label state.
      DrawTextLabel(controller, tool, "_menu", true, 0);
      DrawTextLabel(controller, tool, "_grip", true, 0);
      DrawTextLabel(controller, tool, "_trigger", true, L);
      DrawTextLabel(controller, tool, "_dial", true, L);
      if (hardware == IVR::HW_OCULUS || hardware == IVR::HW_WINDOWS_MR_FIRST_GEN)
        DrawTextLabel(controller, tool, "_face", true, 0);
    }
  }

  // The microphone icon is drawn under the same condition as the "_mic" label: left hand, selector
  // state 2.
  if (!right && state == 2) DrawIcon(controller, tool, "mic");
  DrawIcon(controller, tool, "menu");
  if (hardware == IVR::HW_OCULUS || hardware == IVR::HW_WINDOWS_MR_FIRST_GEN ||
      hardware == IVR::HW_OTHER)
    DrawIcon(controller, tool, "face");
}

// The offset's w counts: with 1 the matrix's translation is added, with 0 only its rotation and
// scale apply. The position is added on top, so a matrix passed with w = 1 must not hold that same
// position too.
glm::vec3 ControllerButtonLabels::ScenePoint(const glm::mat4& orientation,
                                             const glm::vec3& position,
                                             const glm::vec4& offset) const {
  const glm::vec3 p = glm::vec3(orientation * offset) + position;
  SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  return world ? world->TransformPoint(p) : p;
}

void ControllerButtonLabels::DrawTextLabel(SB::VR::IControllerPtr controller, Tool* tool,
                                           std::string suffix, bool drawLine, int state) {
  if (!controller || !tool || !m_core) return;
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!geometry) return;
  // For a tool named "X", suffix "_trigger" and state 1 the key is "X_trigger_str1".
  const std::string key = tool->m_name + suffix + "_str" + std::to_string(state);
  const auto found = m_strings.find(key);
  std::string text = found != m_strings.end() ? found->second : std::string();
  std::string device = DeviceName(HardwareType(m_core), "vive");
  // Radial texts come from the tool's radial menu component, so they change with its bindings. A
  // tool with neither kind of menu keeps whatever the table gave.
  if (IsRadialSuffix(suffix)) {
    device = "radialMenu";
    const int index = RadialMenuComponent::DirectionIndex(suffix);
    if (auto* radial = tool->FindComponent<RadialMenuComponent>())
      text = radial->GetButtonLabel(index);
    else if (auto* hexa = tool->FindComponent<HexaRadialMenuComponent>())
      text = hexa->GetButtonLabel(index);
  }
  if (text.empty()) return;

  const bool right = controller->IsRightHand();
  ScreenSaver* saver = m_core->GetScreenSaver();
  const bool hideTeleport =
      (saver && saver->GetIsExhibitMode()) || ConfigManager::GetBoolVariable("demoMode") ||
      !ConfigManager::GetBoolVariable(right ? "primaryTeleport" : "secondaryTeleport");
  // The test looks for the word inside the text and is case-sensitive, so a longer label that
  // mentions Teleport is hidden as well.
  if (hideTeleport && text.find("Teleport") != std::string::npos) return;

  std::string anchorKey;
  std::string lineKey;
  glm::ivec2 size(0);
  const glm::ivec4 fontColour = ControllerFontColour(m_vectors["font_color"]);
  if (device == "radialMenu") {
    anchorKey = "radialMenu" + suffix + "_offset";
    TextEngine& engine = TextEngine::GetInstance();
    // The text engine is shared, so its target size is put back after measuring. Radial texts can
    // change at run time and can't be measured at load.
    const glm::ivec2 saved = engine.GetTargetSize();
    engine.SetTargetSize(0, 0);
    size = engine.MeasureText(text, fontColour, m_fontStyle);
    engine.SetTargetSize(saved.x, saved.y);
  } else {
    // "vive" uses one set of offsets for both hands, the other devices one per hand: for example
    // "vive_menu_offset", but "win_r_menu_offset" for the right hand of "win".
    const std::string base = device == "vive" ? "vive" : device + (right ? "_r" : "_l");
    anchorKey = base + suffix + "_offset";
    lineKey = base + suffix + "_ref_offset";
    const auto measured = m_textSizes.find(key);
    if (measured != m_textSizes.end()) size = measured->second;
  }

  glm::mat4 orientation = controller->GetOrientation();
  glm::vec3 position = controller->GetPosition();
  if (device == "radialMenu") {
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // Radial texts hang on the radial menu's transform, not on the controller. ScenePoint applies
    // the world transform at its end, so its inverse is applied here first.
    if (display && world) {
      const glm::mat4 m = display->GetRadialTransform(right);
      position = world->InverseTransformPoint(glm::vec3(m[3]));
      orientation = world->MultiplyInverse(m);
      // The position above already holds the translation; left in the matrix, it would be added a
      // second time for an offset with w = 1.
      orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    }
  }
  const glm::vec3 anchor = ScenePoint(orientation, position, m_vectors[anchorKey]);

  LabelTextureFactory* factory = m_core->GetLabelTextureFactory();
  if (!factory) return;
  const SB::TexturePtr texture = factory->GetLabelTexture(
      text, glm::vec4(fontColour), m_vectors["bg_color"], m_fontStyle, size, true);
  geometry->AddVertex(anchor, 0.00065f, glm::ivec4(255, 255, 255, 255));
  // Half the size as the origin puts the middle of the text on the anchor.
  geometry->SetBillboardTexture(texture, size, glm::ivec2(size.x / 2, size.y / 2));
  geometry->AddTexturedBillboards();

  if (drawLine && device != "radialMenu") {
    // A faint line, alpha 10 of 255, joins the text to the reference point of its button. Radial
    // texts have no such point and no lineKey.
    geometry->AddVertex(anchor, 0.0005f, glm::ivec4(255, 255, 255, 10));
    geometry->AddVertex(ScenePoint(orientation, position, m_vectors[lineKey]), 0.0005f,
                        glm::ivec4(255, 255, 255, 10));
    geometry->AddLineStrip();
  }
}

// Searches without adding an entry, and leaves value untouched when the key is missing.
bool ControllerButtonLabels::RequiredVector(const std::string& key, glm::vec4& value) {
  const auto found = m_vectors.find(key);
  if (found != m_vectors.end()) {
    value = found->second;
    return true;
  }
  // Without the file every key is missing: its own warning says so.
  if (m_constantsLoaded)
    WarnOnce(key, m_constantsFile + " has no \"" + key + "\"; that label is left out");
  return false;
}

// Finds the wording, then the placement, then the texture, and returns at the first that is
// missing. Only the first draw of a label pays for rendering; later frames reuse the cached
// texture.
void ControllerButtonLabels::DrawActionLabel(SB::VR::IControllerPtr controller, Tool* tool,
                                             std::string suffix, int state, int index) {
  if (!controller || !tool || !m_core) return;
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!geometry) return;
  const bool indexed = IsIndexedSuffix(suffix);
  // For a tool named "X", "_trigger" with index 1 and state 2 gives "X_trigger_str_12", while
  // "_face" with state 0 gives "X_face_str0".
  auto keyOf = [&](int s) {
    return indexed ? tool->m_name + suffix + "_str_" + std::to_string(index) + std::to_string(s)
                   : tool->m_name + suffix + "_str" + std::to_string(s);
  };
  const std::pair<std::string, std::string>* entry = nullptr;
  if (const auto found = m_actionStrings.find(keyOf(state)); found != m_actionStrings.end())
    entry = &found->second;
  if (!entry || entry->second.empty()) {
    // A state without wording of its own falls back to state 0 of the same index. When state 0
    // itself is empty there is nothing left to show.
    if (state == 0) return;
    const auto fallback =
        m_actionStrings.find(tool->m_name + suffix + "_str_" + std::to_string(index) + "0");
    if (fallback == m_actionStrings.end() || fallback->second.second.empty()) return;
    entry = &fallback->second;
  }

  const bool right = controller->IsRightHand();
  const std::string device = DeviceName(HardwareType(m_core), "oculus");
  // The corner and the index follow, as in "oculus_r_trigger_offset_tl_1"; suffixes without an
  // index end at the corner.
  const std::string base = device + (right ? "_r" : "_l") + suffix + "_offset";
  const std::string tail = indexed ? "_" + std::to_string(index) : std::string();
  glm::vec4 tl, br, bl;
  // Placement first: a label that cannot be placed is never rendered.
  if (!RequiredVector(base + "_tl" + tail, tl) || !RequiredVector(base + "_br" + tail, br) ||
      !RequiredVector(base + "_bl" + tail, bl))
    return;

  std::map<std::string, SB::TexturePtr>& cache = right ? m_rightTextures : m_leftTextures;
  // Holds the state asked for, even when the wording came from state 0, so a fallback label is
  // rendered once for each such state.
  const std::string cacheKey = suffix + std::to_string(state) + std::to_string(index);
  SB::TexturePtr texture;
  if (const auto cached = cache.find(cacheKey); cached != cache.end()) {
    texture = cached->second;
  } else {
    if (!m_templateUsable || !m_frameBuffer) return;
    // The two tests are combined as an exclusive or: left-hand labels are mirrored and right-hand
    // ones are not, except for "_dial" and "_mic", where it is the other way round.
    const bool mirrored = (!right) != (suffix == "_dial" || suffix == "_mic");
    texture = RenderActionLabel(entry->first, entry->second, mirrored);
    if (!texture) return;
    cache[cacheKey] = texture;
  }

  // The corners are copies of the table's values, so the shift does not add up from frame to
  // frame.
  if (right || (device == "oculus" && TraceModel(tool))) {
    tl.z += kTraceShift;
    br.z += kTraceShift;
    bl.z += kTraceShift;
  }
  const glm::mat4 orientation = controller->GetOrientation();
  const glm::vec3 position = controller->GetPosition();
  const glm::ivec4 white(255, 255, 255, 255);
  // Three corners describe the label: bottom left, bottom right, top left. DrawIcon lists its
  // corners in the same order.
  geometry->AddVertex(ScenePoint(orientation, position, bl), 0.5f, white);
  geometry->AddVertex(ScenePoint(orientation, position, br), 0.5f, white);
  geometry->AddVertex(ScenePoint(orientation, position, tl), 0.5f, white);
  geometry->SetBillboardTexture(
      texture, glm::ivec2(Constants::buttonLabelWidth, Constants::buttonLabelHeight),
      glm::ivec2(0, 0));
  geometry->AddTexturedTriangles();
}

// Fills a clone of the template, lays it out and draws it into a new texture. The template itself
// stays unchanged for the next label. Gives null when the clone lacks one of its two labels.
SB::TexturePtr ControllerButtonLabels::RenderActionLabel(const std::string& action,
                                                         const std::string& description,
                                                         bool mirrored) {
  std::unique_ptr<GUIWidget> widget(m_template->Clone());
  auto* a = widget ? dynamic_cast<Label*>(widget->FindChild("Action")) : nullptr;
  auto* d = widget ? dynamic_cast<Label*>(widget->FindChild("Description")) : nullptr;
  if (!a || !d) return nullptr;
  a->SetText("<b><c#E1E0E0FF>[" + action + "]</c></b>");
  d->SetText("<c#C1C3C7FF>" + description + "</c>");
  const int m = mirrored ? 1 : 0;
  // Mirrored styles lie eight further on: 10 or 18 for the action, 9 or 17 for the description.
  a->SetFontStyle(10 + 8 * m);
  d->SetFontStyle(9 + 8 * m);
  const int fw = Constants::buttonLabelWidth;
  const int fh = Constants::buttonLabelHeight;
  // Each line is placed by the label itself, not by the template's boxes: a
  // tenth of the width in from the side the text starts on (the right one
  // for a mirrored label), the action standing on a line above the middle
  // and the description hanging from one just below it. The boxes have no
  // height, so the text grows up and down from the middle. Text always runs
  // from its box's left edge, so a mirrored line's box is as wide as its
  // text, which puts the text's end a tenth in from the right.
  TextEngine& measuring = TextEngine::GetInstance();
  const glm::ivec2 targetBefore = measuring.GetTargetSize();
  // The same target size is set for the drawing below. Measured at another size, a mirrored box
  // would not match its text and the end of the line would miss its margin.
  measuring.SetTargetSize(72, 72);
  for (Label* line : {a, d}) {
    float width = 0.0f;
    // The width is a percentage of the texture's: a text half as wide as the texture gives 50. An
    // unmirrored line keeps a box of width 0, since its text starts at the left edge anyway.
    if (m == 1)
      width = 100.0f * static_cast<float>(measuring.MeasureText(line->GetText(),
                                                                 line->GetFontStyle()).x) /
              static_cast<float>(fw);
    // Drops the template's own anchors, so the vertical anchors have to be added after this loop.
    line->ClearAnchors();
    line->AddAnchor(m == 0 ? AnchorTerm::LEFT : AnchorTerm::RIGHT, AnchorTerm::REL, 10.0f);
    line->AddAnchor(AnchorTerm::WIDTH, m == 0 ? AnchorTerm::ABS : AnchorTerm::REL, width);
    line->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.0f);
  }
  measuring.SetTargetSize(targetBefore.x, targetBefore.y);
  a->AddAnchor(AnchorTerm::BOTTOM, AnchorTerm::REL, 58.0f);
  a->SetAlignment(Label::LEFT | Label::BOTTOM);
  d->AddAnchor(AnchorTerm::TOP, AnchorTerm::REL, 55.0f);
  d->SetAlignment(Label::LEFT | Label::TOP);

  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);
  // Passing null only reserves storage and leaves the contents undefined; the clear further down
  // gives the pixels their first values.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fw, fh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The texture has a single level. GL's default minifying filter expects mipmaps, and with it the
  // texture would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  texture->Unbind();
  texture->SetSize(fw, fh);

  // The label is rendered in the middle of a frame, so the viewport and clear colour are kept here
  // and put back at the end.
  GLint savedViewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, savedViewport);
  GLfloat savedClear[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, savedClear);
  m_frameBuffer->SetColorTexture(texture);
  glDisable(GL_CULL_FACE);
  LayoutContext surface;
  surface.halfHeight = 1.0f;
  surface.aspect = static_cast<float>(fw) / static_cast<float>(fh);
  surface.widthPixels = fw;
  surface.heightPixels = fh;
  // One point equals one pixel, so the layout works directly in the texture's pixels.
  surface.pointsPerPixelX = 1.0f;
  surface.pointsPerPixelY = 1.0f;
  widget->Layout(surface, 0.0f, true);

  m_frameBuffer->Bind();
  glViewport(0, 0, fw, fh);
  // Clears to fully transparent, so that only the text shows over the scene.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  TextEngine& engine = TextEngine::GetInstance();
  const glm::ivec2 savedTarget = engine.GetTargetSize();
  const glm::ivec2 savedTexture = engine.GetTargetTexture();
  engine.SetTargetTexture(glm::ivec2(fw, fh));
  engine.SetTargetSize(72, 72);
  glm::mat4 transform(1.0f);
  // Undoes the aspect used for the layout: with a texture four times as wide as high, x is scaled
  // by 0.25, which brings a half width of 4 back to 1. The half height is 1 already.
  transform[0][0] = static_cast<float>(fh) / static_cast<float>(fw);
  widget->Draw(SB::RenderState(transform), true);
  // Has to come while the frame buffer is still bound and the target settings still hold, so that
  // the text ends up in this texture.
  engine.EndDraw();
  m_frameBuffer->Unbind();
  // The frame buffer keeps no reference to a texture the cache may drop.
  m_frameBuffer->SetColorTexture(nullptr);
  engine.SetTargetSize(savedTarget.x, savedTarget.y);
  engine.SetTargetTexture(savedTexture);
  glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
  glClearColor(savedClear[0], savedClear[1], savedClear[2], savedClear[3]);
  ++m_renderCount;
  return texture;
}

// The result is stored even when it is null, so a missing icon is looked for on disk and reported
// once per name.
SB::TexturePtr ControllerButtonLabels::IconTexture(const std::string& name) {
  const auto found = m_iconTextures.find(name);
  if (found != m_iconTextures.end()) return found->second;
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  SB::TexturePtr texture;
  // A missing icon is a resource fault the user can mend: one line, not the
  // texture manager's assertion report on every frame.
  const std::string path = textures.GetResourcePath() + name;
  if (name.empty() || !SB::FileSystem::IsFile(path, SB::Location::Resources))
    Print(LOG_WARNING, "Texture '%s' can not be found.", path.c_str());
  else
    texture = textures.GetTexture(name);
  m_iconTextures[name] = texture;
  return texture;
}

void ControllerButtonLabels::DrawIcon(SB::VR::IControllerPtr controller, Tool* tool,
                                      std::string buttonName) {
  if (!controller || !tool || !m_core) return;
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!geometry) return;
  const bool right = controller->IsRightHand();
  const std::string device = DeviceName(HardwareType(m_core), "oculus");
  // As with the texts, "vive" has one offset for both hands, "vive_menu_ref_offset", while other
  // devices name the hand, as in "oculus_l_menu_ref_offset".
  const std::string key = device == "vive"
                              ? "vive_" + buttonName + "_ref_offset"
                              : device + (right ? "_r_" : "_l_") + buttonName + "_ref_offset";
  glm::vec4 c;
  if (!RequiredVector(key, c)) return;
  if (device == "oculus" && !right && TraceModel(tool)) c.z += kTraceShift;

  std::string name;
  if (buttonName == "face") {
    // The face button's icon comes from the tool, so it can differ between tools; the others are
    // looked up in the constants file, for example under "menu_icon".
    name = tool->GetDisplayStrings().iconFile;
  } else {
    const auto icon = m_icons.find(buttonName + "_icon");
    if (icon != m_icons.end()) name = icon->second;
  }
  const SB::TexturePtr texture = IconTexture(name);
  // A texture that could not be read has no size: nothing to lay down.
  if (!texture || texture->GetWidth() <= 0) return;

  // Half extents of a tilted square: hy and hz together give sqrt(0.003857² + 0.004596²) = 0.006,
  // the same as hx, so the sides are 0.012 long. The lift moves it up in y and back in z, just off
  // the surface it lies on.
  const float hx = 0.006f, hy = 0.0038567257f, hz = 0.0045962669f, lift = 0.0001f;
  const glm::mat4 orientation = controller->GetOrientation();
  const glm::vec3 position = controller->GetPosition();
  const glm::ivec4 black(0, 0, 0, 255);
  // The lower edge has the smaller z and the upper edge the larger one, which makes the tilt.
  // Changing hy or hz alone changes the angle and the shape of the icon.
  geometry->AddVertex(
      ScenePoint(orientation, position, glm::vec4(c.x - hx, c.y - hy + lift, c.z - hz - lift, 1)),
      0.0f, black);
  geometry->AddVertex(
      ScenePoint(orientation, position, glm::vec4(c.x + hx, c.y - hy + lift, c.z - hz - lift, 1)),
      0.0f, black);
  geometry->AddVertex(
      ScenePoint(orientation, position, glm::vec4(c.x - hx, c.y + hy + lift, c.z + hz - lift, 1)),
      0.0f, black);
  geometry->SetBillboardTexture(texture, glm::ivec2(96, 96), glm::ivec2(0, 0));
  geometry->AddTexturedTrianglesIgnoreDepth(false);
}

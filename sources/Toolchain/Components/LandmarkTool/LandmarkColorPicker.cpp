// The landmark menu's colour picker: a hue slider, a saturation and
// brightness square with its cursor, the custom colour slots kept in the
// front end's configuration file, and applying the picked colour to the
// hand's current landmark.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Tool.h"
#include "palette/CustomColors.h"

namespace LandmarkColorPicker {

// The state is built on the first call and lives until the process ends, so the reference stays
// valid. OpenColorPicker resets it by assigning a fresh State to the same object.
State& SharedState() {
  static State state;
  return state;
}

// Each channel is the same clamped triangle wave, shifted by a third of the ramp. For hue 1/3, red
// gets f = 1/3 and 0, green gets f = 0 and 1, blue gets f = 2/3 and 0, which is pure green.
glm::vec3 HueToColor(float hue) {
  const auto channel = [hue](float k) {
    const float x = hue + k;
    // Taking the fraction wraps the hue, so 1 gives the same red as 0 and a negative hue still
    // lands on the ramp.
    const float f = x - std::floor(x);
    return std::clamp(std::fabs(6.0f * f - 3.0f) - 1.0f, 0.0f, 1.0f);
  };
  return {channel(0.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

float Smooth(float x) {
  // 1.1111112 is 1 / 0.9, which stretches 0.05..0.95 over 0..1. The clamp leaves a flat margin at
  // both ends, so pure white, full hue and black can be reached without hitting the very edge.
  const float y = std::clamp((x - 0.05f) * 1.1111112f, 0.0f, 1.0f);
  return y * y * (3.0f - 2.0f * y);
}

glm::vec3 PickedColor(const glm::vec3& hueColor, float saturation, float darkness) {
  const float s = Smooth(saturation);
  const float d = Smooth(darkness);
  return (glm::vec3(1.0f) + (hueColor - glm::vec3(1.0f)) * s) * (1.0f - d);
}

// Red sits in the lowest byte. (1, 0.5, 0) becomes 255 + 256 * 127 + 0 = 32767.
int PackColor(const glm::vec3& colour) {
  const auto channel = [](float c) {
    // A component outside 0..1 (or not a number) cannot be a stored byte.
    const float clamped = std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 0.0f;
    return static_cast<int>(clamped * 255.0f);
  };
  return channel(colour.r) + 256 * channel(colour.g) + 65536 * channel(colour.b);
}

// Reads the bytes in PackColor's order and ignores bits above the lowest 24. 32767 gives red 1,
// green 127/255 and blue 0.
glm::vec3 UnpackColor(int packed) {
  return {static_cast<float>(packed & 0xFF) / 255.0f,
          static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
          static_cast<float>((packed >> 16) & 0xFF) / 255.0f};
}

// The brightest channel sets x and the darkest sets y: pure red lands at (0.7, 0.7), and (0.5,
// 0.25, 0.25) at (0, 0.55). White is handled apart and goes to the left edge.
glm::vec2 CursorForColor(const glm::vec3& c) {
  if (c == glm::vec3(1.0f)) return {-0.7f, 0.7f};
  const float high = std::max({c.r, c.g, c.b});
  const float low = std::min({c.r, c.g, c.b});
  return {1.4f * high - 0.7f, 0.7f - 0.6f * low};
}

float HueOfColor(const glm::vec3& c) {
  const float high = std::max({c.r, c.g, c.b});
  const float low = std::min({c.r, c.g, c.b});
  // A grey has no hue and its span of zero cannot be divided by, so it reports red's 0.
  if (high == low) return 0.0f;
  const float span = high - low;
  float degrees;
  // The comparison is exact because high is a copy of one of the channels. On a tie red is tested
  // first: yellow (1, 1, 0) gives 60 + 360 = 420 degrees, which the fmod below takes back to 60.
  // The added 360 keeps reds that lean to blue from going negative.
  if (c.r == high)
    degrees = 60.0f * (c.g - c.b) / span + 360.0f;
  else if (c.g == high)
    degrees = 60.0f * (c.b - c.r) / span + 120.0f;
  else
    degrees = 60.0f * (c.r - c.g) / span + 240.0f;
  return std::fmod(degrees, 360.0f) / 360.0f;
}

}  // namespace LandmarkColorPicker

namespace {

const glm::vec3 kLandmarkPickerBorder = glm::vec3(49.0f, 100.0f, 121.0f) / 255.0f;

// The slot number of "select_custom_<n>": exactly three parts split at
// '_', the last a decimal integer; false otherwise.
bool LandmarkPickerSlot(const std::string& name, int& slot) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop has no end condition of its own, because the text after the last '_' must be pushed
  // before leaving. "select_custom_12" yields "select", "custom" and "12".
  for (size_t at = name.find('_');; at = name.find('_', start)) {
    parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (parts.size() != 3 || parts[0] != "select" || parts[1] != "custom") return false;
  const std::string& number = parts[2];
  // from_chars accepts a minus sign, so "-1" parses and the caller has to check the range. For
  // "12x" slot is already written when false is returned, so it counts only on true.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), slot);
  return !number.empty() && error == std::errc() && end == number.data() + number.size();
}

}  // namespace

void LandmarkToolMenuHandler::SetPromptColor(const std::string& widget, const glm::vec3& colour) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->UpdateSetterPromptParameter({widget, {colour.r, colour.g, colour.b, 1.0f}}, 3);
}

void LandmarkToolMenuHandler::SetSquareHue(const glm::vec3& hue) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  menus->UpdateSetterPromptParameter({"ColorPicker", {hue.r, hue.g, hue.b}}, 2);
  // The square's shader takes the hue as the widget's colour.
  SetPromptColor("ColorPicker", hue);
}

void LandmarkToolMenuHandler::OpenColorPicker() {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  // Checked before anything changes, so a refused opening leaves the loaded slots alone.
  if (!menus || !AnnotationToolSupport::CurrentProject(*this)) return;
  m_customColors.clear();
  for (int packed : GetCustomColorsFromConfig())
    m_customColors.push_back(LandmarkColorPicker::UnpackColor(packed));
  // The callbacks capture this, so the handler must outlive the prompt. When the prompt is not
  // shown, the shared state is left as it was.
  if (!menus->ShowSetterPrompt(
          "ColorPickerPrompt.xml", [] {}, [this] { ApplyPickedColor(); },
          [this](const SB::BasicEvents::GUIAction& event) { OnColorPickerEvent(event); }, 2.5f))
    return;
  LandmarkColorPicker::State& state = LandmarkColorPicker::SharedState();
  state = LandmarkColorPicker::State();
  menus->UpdateSetterPromptParameter({"HueSlider", {0.0f}}, 0);
  menus->UpdateSetterPromptParameter({"ColorPickerCursor", {1.0f, 0.5f}}, 1);
  SetSquareHue(glm::vec3(1.0f, 0.0f, 0.0f));
  SetPromptColor("ColorPreview", glm::vec3(1.0f, 0.0f, 0.0f));
  for (size_t i = 0; i < m_customColors.size(); ++i)
    SetPromptColor("ColorPreviewSave_" + std::to_string(i), m_customColors[i]);
}

void LandmarkToolMenuHandler::ApplyPickedColor() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) return;
  LandmarkToolLogic* logic = Logic();
  // Without a logic component the selection is a default one, and the existence check below
  // decides whether anything is written.
  const LandmarkManager::LandmarkSelection current =
      logic ? logic->GetCurrentLandmark() : LandmarkManager::LandmarkSelection();
  const glm::vec3 picked = LandmarkColorPicker::SharedState().pickedColor;
  const glm::ivec3 colour(static_cast<int>(picked.r * 255.0f), static_cast<int>(picked.g * 255.0f),
                          static_cast<int>(picked.b * 255.0f));
  // A landmark deleted while the picker was open is not written back.
  if (manager->DoesLandmarkExist(current)) {
    if (current.type == 0) {
      current.point->color = colour;
      manager->SaveLandmarkToDB(current.point);
    } else if (current.type == 1) {
      current.patch->color = colour;
      manager->SavePatchToDB(current.patch);
    }
  }
  // Both hands' menus are flagged even when nothing was stored, so each refreshes what it shows.
  Flag(*manager, true, true);
}

void LandmarkToolMenuHandler::OnColorPickerEvent(const SB::BasicEvents::GUIAction& event) {
  using namespace LandmarkColorPicker;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!menus) return;
  // The prompt's widgets raise "prompt_setter" with their own name as the
  // argument; a direct action carries it as its name.
  const std::string& name = event.action == "prompt_setter" ? event.argument : event.action;
  State& state = SharedState();
  if (name == "slide_hue") {
    // A value that is not finite would stay in the shared state and spread to later picks.
    if (!std::isfinite(event.x)) return;
    state.hueColor = HueToColor(event.x);
    state.pickedColor = PickedColor(state.hueColor, state.saturation, state.darkness);
    SetSquareHue(state.hueColor);
    SetPromptColor("ColorPreview", state.pickedColor);
  } else if (name == "drag_color") {
    if (!std::isfinite(event.x) || !std::isfinite(event.y)) return;
    // x of -1..1 becomes saturation 0..1, and y from 0.9 down to -0.1 becomes darkness 0..1. (0,
    // 0.4) gives 0.5 for both. Values beyond that are clamped later by Smooth.
    state.saturation = (event.x + 1.0f) * 0.5f;
    state.darkness = 0.9f - event.y;
    state.pickedColor = PickedColor(state.hueColor, state.saturation, state.darkness);
    SetPromptColor("ColorPreview", state.pickedColor);
    menus->UpdateSetterPromptParameter({"ColorPickerCursor", {event.x, event.y}}, 1);
  } else if (name.find("select_custom") != std::string::npos) {
    int slot = 0;
    if (!LandmarkPickerSlot(name, slot)) {
      // Only names with the full prefix are worth a warning; others that merely contain the text
      // are dropped silently.
      if (name.rfind("select_custom_", 0) == 0)
        Print(LOG_WARNING, "The colour picker ignored \"%s\": no slot number", name.c_str());
      return;
    }
    // The second limit matters when the configuration supplied fewer colours than kCustomSlots.
    if (slot < 0 || slot >= kCustomSlots || static_cast<size_t>(slot) >= m_customColors.size()) {
      Print(LOG_WARNING, "The colour picker has no custom slot %d; nothing was selected", slot);
      return;
    }
    // The old slot's border is restored before the new one is blackened, so choosing the same slot
    // again still ends with it marked.
    SetPromptColor("ColorPreviewBorderSave_" + std::to_string(m_selectedCustomSlot),
                   kLandmarkPickerBorder);
    m_selectedCustomSlot = slot;
    state.pickedColor = m_customColors[static_cast<size_t>(slot)];
    SetPromptColor("ColorPreviewBorderSave_" + std::to_string(slot), glm::vec3(0.0f));
    SetPromptColor("ColorPreview", state.pickedColor);
    const glm::vec2 cursor = CursorForColor(state.pickedColor);
    const float hue = HueOfColor(state.pickedColor);
    // The hue is taken over into the state so that a later drag on the square starts from this
    // slot's hue.
    state.hueColor = HueToColor(hue);
    SetSquareHue(state.hueColor);
    menus->UpdateSetterPromptParameter({"ColorPickerCursor", {cursor.x, cursor.y}}, 1);
    menus->UpdateSetterPromptParameter({"HueSlider", {hue}}, 0);
  } else if (name == "save_custom") {
    const int slot = m_selectedCustomSlot;
    if (slot < 0 || slot >= kCustomSlots || static_cast<size_t>(slot) >= m_customColors.size()) {
      Print(LOG_WARNING, "The colour picker has no custom slot %d; nothing was saved", slot);
      return;
    }
    SetPromptColor("ColorPreviewSave_" + std::to_string(slot), state.pickedColor);
    m_customColors[static_cast<size_t>(slot)] = state.pickedColor;
    // The whole list is packed and saved, not just the changed slot. Memory keeps the exact
    // colour, while the file holds whole bytes that the next opening reads back.
    std::vector<int> packed;
    packed.reserve(m_customColors.size());
    for (const glm::vec3& colour : m_customColors) packed.push_back(PackColor(colour));
    SaveCustomColorsToConfig(packed);
  }
}

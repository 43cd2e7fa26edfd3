// The ray caster tool's menu: the measurement read-outs and the ray
// caster's settings (see RayCasterTool.h).

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Tool.h"

namespace {

// A menu argument that is a whole decimal int32, all of it.
bool RayCasterMenuParseInt(const std::string& text, int32_t& value) {
  // from_chars accepts no leading space or plus sign and reports overflow as an error. For "12a"
  // it stops at the a, so the end test rejects the text although value already holds 12; callers
  // must not use value after false.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::string RayCasterMenuUnit(const VoxelProject& project) {
  const std::string unit = project.GetProjectUnit();
  return unit.empty() ? "units" : unit;
}

}  // namespace

Core* RayCasterToolMenuHandler::CoreOf() const {
  return GetOwner() ? GetOwner()->GetCore() : nullptr;
}

VoxelProject* RayCasterToolMenuHandler::CurrentProject() const {
  Core* core = CoreOf();
  return core ? core->GetCurrentProject() : nullptr;
}

bool RayCasterToolMenuHandler::IsPrimaryHand() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

// The logic component of the same tool, so each hand's menu reads and changes its own box and lock
// mode. Null when the tool has none.
RayCasterToolLogic* RayCasterToolMenuHandler::GetLogic() const {
  return GetOwner() ? GetOwner()->FindComponent<RayCasterToolLogic>() : nullptr;
}

// Null before the menu is built. The refresh methods cast the result with dynamic_cast, so a
// widget that is absent or of another class is skipped and not dereferenced.
GUIWidget* RayCasterToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void RayCasterToolMenuHandler::SetLabel(const char* name, const std::string& text) const {
  if (auto* label = dynamic_cast<Label*>(Find(name))) label->SetText(text);
}

void RayCasterToolMenuHandler::RaiseOtherHandsFlag(RayCaster& caster) const {
  // This menu already shows the change; its own flag stays as it was, so a
  // refresh it still owes is not lost.
  bool primary = false, secondary = false;
  // Both flags are read first because the setter writes both. On the primary hand, (true, false)
  // becomes (true, true).
  caster.GetMenuRefreshFlags(primary, secondary);
  if (IsPrimaryHand())
    secondary = true;
  else
    primary = true;
  caster.SetMenuRefreshFlags(primary, secondary);
}

// The document is loaded first, since every refresh looks its widgets up in m_menu. The lock mode
// and box scale are filled in here and are not repeated by Update.
GUIWidget* RayCasterToolMenuHandler::BuildMenu() {
  LoadMenuDocument("RayCasterToolMenu.xml");
  if (!m_menu) return nullptr;
  RefreshThresholdSlider();
  RefreshMeasurementTexts();
  RefreshHistogram();
  RefreshLockModeRadio();
  RefreshCheckboxes();
  RefreshBoxScale();
  RefreshLaunchCheckbox();
  return m_menu;
}

void RayCasterToolMenuHandler::RefreshLaunchCheckbox() const {
  if (auto* box = dynamic_cast<Button*>(Find("auto_ray_cast_checkbox")))
    box->SetChecked(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
}

void RayCasterToolMenuHandler::Update(float) {
  if (!m_menu) return;
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (caster) {
    bool primary = false, secondary = false;
    caster->GetMenuRefreshFlags(primary, secondary);
    bool refresh = false;
    // A hand takes down only its own flag. The other one is written back as read, so the other
    // hand's menu still gets its refresh.
    if (primary && IsPrimaryHand()) {
      primary = false;
      refresh = true;
    } else if (secondary && !IsPrimaryHand()) {
      secondary = false;
      refresh = true;
    }
    if (refresh) {
      caster->SetMenuRefreshFlags(primary, secondary);
      RefreshHistogram();
      RefreshThresholdSlider();
      RefreshMeasurementTexts();
      RefreshCheckboxes();
    }
  }
  // The launch setting lives in the configuration and not in the caster, so no refresh flag
  // announces a change; it is read again each frame, with or without a project.
  RefreshLaunchCheckbox();
}

void RayCasterToolMenuHandler::RefreshHistogram() {
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  auto* histogram = dynamic_cast<Histogram*>(Find("IntensityVsDisHistogram"));
  if (!caster || !histogram) return;
  histogram->SetValues(caster->GetIntenVsDisProfile());
  histogram->SetXThresholds(caster->GetRayDistanceThresholds());
}

void RayCasterToolMenuHandler::RefreshThresholdSlider() {
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  auto* slider = dynamic_cast<DoubleSlider*>(Find("RayThresholdsSlider"));
  if (!caster || !slider) return;
  const glm::vec2 thresholds = caster->GetRayDistanceThresholds();
  slider->SetMinValue(thresholds.x);
  slider->SetMaxValue(thresholds.y);
}

void RayCasterToolMenuHandler::RefreshMeasurementTexts() {
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (!caster) return;
  const glm::vec2 thresholds = caster->GetRayDistanceThresholds();
  const glm::vec3 size = caster->GetBoxSize();
  const std::string unit = RayCasterMenuUnit(*project);
  // The thresholds act as fractions of the box's length. With thresholds 0.2 and 0.7 and a box of
  // 2 x 10 x 3, the thickness is 0.5 * 10 = 5 and the volume 3 * 2 * 5 = 30.
  const float thickness = (thresholds.y - thresholds.x) * size.y;
  char text[256];
  std::snprintf(text, sizeof text, "Thickness: %.2f %s", static_cast<double>(thickness),
                unit.c_str());
  SetLabel("ThicknessText", text);
  std::snprintf(text, sizeof text, "Volume: %.2f cubic %s",
                static_cast<double>(size.z * size.x * thickness), unit.c_str());
  SetLabel("VolumeText", text);
}

void RayCasterToolMenuHandler::RefreshLockModeRadio() {
  auto* radio = dynamic_cast<RadioButton*>(Find("ray_lock_radio_button"));
  RayCasterToolLogic* logic = GetLogic();
  if (!radio) return;
  // The lock mode's number is used as the index of the selected item, so the order of the names
  // must follow the mode values. Without a logic component the first item is selected.
  radio->SetItems(glm::ivec2(2, 2), logic ? logic->GetLockMode() : 0,
                  {"Unlocked", "Axial", "Sagittal", "Coronal"},
                  GUILoader::GetInstance().GetColorVariable("AccentSolid"));
}

void RayCasterToolMenuHandler::RefreshCheckboxes() {
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (!caster) return;
  if (auto* box = dynamic_cast<Button*>(Find("show_ray_checkbox")))
    box->SetChecked(caster->GetShowRays());
  if (auto* box = dynamic_cast<Button*>(Find("skip_preview_checkbox")))
    box->SetChecked(caster->GetSkipPreview());
}

// The half side is a fraction of the stack's longest edge, and the area is that of the full
// square, (2 * a * t) squared. For a half side of 0.1 and a stack of 10 x 20 x 5, t is 20 and the
// text shows 16.00.
void RayCasterToolMenuHandler::SetAreaText(float halfSide) const {
  VoxelProject* project = CurrentProject();
  if (!project) return;
  const glm::vec3 stack = project->GetStackSize();
  const double t = std::max({stack.x, stack.y, stack.z});
  const double a = halfSide;
  char text[128];
  std::snprintf(text, sizeof text, "%.2f %s2", 4.0 * a * a * t * t,
                RayCasterMenuUnit(*project).c_str());
  SetLabel("boxScaleValue", text);
}

void RayCasterToolMenuHandler::RefreshBoxScale() {
  RayCasterToolLogic* logic = GetLogic();
  if (!CurrentProject() || !logic) return;
  SetAreaText(logic->GetBoxHalfSide());
  if (auto* slider = dynamic_cast<Slider*>(Find("boxScaleSlider")))
    slider->SetValue(logic->GetBoxHalfSide());
}

// The lock mode, the launch setting and the delete prompt are handled before the caster is looked
// up, so they work without an open project. Actions below that lookup are dropped when there is no
// caster.
void RayCasterToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& action = event.action;
  if (action == "select_ray_lock_mode") {
    int32_t mode = 0;
    RayCasterToolLogic* logic = GetLogic();
    // An argument that does not parse leaves the lock mode as it was.
    if (logic && RayCasterMenuParseInt(event.argument, mode)) logic->SetLockMode(mode);
    return;
  }
  if (action == "cast_ray_on_launching") {
    ConfigManager::SetBoolVariable("rayCastOnLaunch", event.value);
    ConfigManager::SaveConfig();
    return;
  }
  if (action == "deleteSavedSites") {
    Core* core = CoreOf();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus) return;
    // Nothing is deleted here: only the second callback, for Delete, does it. It captures no
    // caster, because the project may change while the prompt is open.
    menus->ShowPrompt(
        "This will permanently delete the saved sites.", "Delete saved sites?", "Cancel", "Delete",
        "", [] {}, [this] { DeleteSavedSites(); }, nullptr);
    return;
  }
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (!caster) return;
  if (action == "ray_distance_thresholds") {
    // The two ends are put in order, so 0.8 and 0.3 are stored as (0.3, 0.8) and the thickness
    // worked out from them cannot be negative.
    caster->SetRayDistanceThresholds(
        glm::vec2(std::min(event.x, event.y), std::max(event.x, event.y)));
    // Has to follow the setter, as the histogram reads its thresholds back from the caster; the
    // same holds for the measurement texts.
    RefreshHistogram();
    RaiseOtherHandsFlag(*caster);
    RefreshMeasurementTexts();
  } else if (action == "select_ray_map_mode") {
    int32_t mode = 0;
    if (!RayCasterMenuParseInt(event.argument, mode)) return;
    caster->SetMapMode(mode);
    RaiseOtherHandsFlag(*caster);
  } else if (action == "export") {
    // Only raises a request. While it stands, the tool's logic does not draw the box.
    caster->SetExportRequested(true);
  } else if (action == "show_rays") {
    caster->SetShowRays(event.value);
    RaiseOtherHandsFlag(*caster);
  } else if (action == "skip_preview") {
    caster->SetSkipPreview(event.value);
    RaiseOtherHandsFlag(*caster);
  } else if (action == "boxScale") {
    SetAreaText(event.x);
    // The box size belongs to this hand's logic and not to the shared caster, so the other hand's
    // menu is not flagged.
    if (RayCasterToolLogic* logic = GetLogic()) logic->SetBoxHalfSide(event.x);
  }
}

// Looks the project up again when the user confirms, so it acts on the project open at that moment
// and does nothing if there is none. Results and sites are removed together, as SaveActiveSite
// adds them together.
void RayCasterToolMenuHandler::DeleteSavedSites() {
  VoxelProject* project = CurrentProject();
  RayCaster* caster = project ? project->GetRayCaster() : nullptr;
  if (!caster) return;
  caster->ResetResults();
  caster->RemoveSites();
}

// The counting tool's menu: Manual (colour, visibility, a region made from
// the points), Automated (the automatic counter's settings and run) and
// Proofread (sub-regions, stride, session). Two hands may carry the tool;
// each hand's menu asks the other to refresh through the counting-point
// manager's menus-dirty pair.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountProofreader.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"

namespace {

// Fills the menu from stored settings and project state, and turns its widget events into calls on
// the counting-point manager, the proofreader and the region manager. BuildMenu loads the widgets
// and their items, then ShowTab refreshes the active tab. OnEvent changes state and marks the
// other hand's menu, whose Update sees the mark and runs ShowTab there. What a tab shows is read
// from ConfigManager and the project, so either hand can rebuild its view from them. The stride
// slider runs backwards: it holds the maximum stride minus the stride, so its right end means
// stride 1.
constexpr int kCountingMenuValueStyle = 4;
const char* const kCountingMenuTabButtons[3] = {"manualTab", "automatedTab", "proofreadTab"};
const char* const kCountingMenuTabContents[3] = {"manualTabContent", "automatedTabContent",
                                                 "proofreadTabContent"};
const char* const kCountingMenuTabLabels[3] = {"ManualLabel", "AutomatedLabel", "ProofreadLabel"};
const char* const kCountingMenuTabTitles[3] = {"Manual", "Automated", "Proofread"};
const std::vector<std::string> kCountingMenuChannels = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};

// The value text as a decimal integer; false for anything else.
bool CountingMenuParseInt(const std::string& text, int& value) {
  // from_chars takes no leading space or plus sign and reports overflow, and the end test rejects
  // trailing text: "3" passes, while "3a", " 3" and "" fail. After "3a" the value is already 3, so
  // use it only when the result is true.
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return error == std::errc() && ptr == end && !text.empty();
}

// The event's number: its value text when it has one (all of it must be a
// number), else its float value; false when that is not a finite number.
bool CountingMenuNumber(const SB::BasicEvents::GUIAction& event, float& value) {
  // Text wins over event.x whenever it is present, so "abc" fails instead of falling back to the
  // float. A failure can still overwrite the value, as "12px" leaves 12, so a caller wanting a
  // default must set it again.
  if (!event.argument.empty()) {
    const char* begin = event.argument.data();
    const char* end = begin + event.argument.size();
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || ptr != end) return false;
  } else {
    value = event.x;
  }
  // from_chars also accepts "inf" and "nan", and event.x may hold either, so both sources are
  // tested before a caller clamps or casts the number.
  return std::isfinite(value);
}

std::string CountingMenuFormat(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The share of the regions a stride visits, per cent; a stride the plan
// does not know is reported and shows 0.
float CountingMenuCoverage(const CountProofreader& proofreader, int stride) {
  try {
    return proofreader.GetStridePercentage(stride);
  } catch (const std::out_of_range&) {
    Print(LOG_WARNING, "No coverage is known for the proofreading stride %d", stride);
    return 0.0f;
  }
}

// total = maxStride + 1 when maxStride > 1, else 1.
int CountingMenuRegionTotal(int maxStride) { return maxStride > 1 ? maxStride + 1 : 1; }

std::string CountingMenuRegionText(int visited, int total) {
  char text[64];
  std::snprintf(text, sizeof text, "%d of %d regions", visited, total);
  return text;
}

// The project's in-plane voxel diagonal; 1 without a usable size.
float CountingMenuVoxelDiagonal(VoxelProject* project) {
  if (!project) return 1.0f;
  // Only x and y count: a voxel of 0.3 by 0.4 gives 0.5 whatever its depth. The result is never
  // zero, negative or infinite, so ShowTab can divide by it.
  const glm::vec3 size = project->GetProjectFile().GetVoxelSize();
  const float d = std::sqrt(size.x * size.x + size.y * size.y);
  return std::isfinite(d) && d > 0.0f ? d : 1.0f;
}

}  // namespace

// Null when the menu is not loaded or has no such child. The setters below test the result, so a
// widget that is absent or of another type is skipped without a message.
GUIWidget* CountingToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void CountingToolMenuHandler::SetLabel(const char* widget, const std::string& text, bool styled) {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    if (styled) label->SetFontStyle(kCountingMenuValueStyle);
  }
}

void CountingToolMenuHandler::SetChecked(const char* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

void CountingToolMenuHandler::SetSlider(const char* widget, float minimum, float maximum,
                                        float value) {
  if (auto* slider = dynamic_cast<Slider*>(Find(widget))) {
    slider->SetRange(minimum, maximum);
    slider->SetValue(value);
  }
}

void CountingToolMenuHandler::SetWidgetColour(const char* widget, const char* variable) {
  if (GUIWidget* w = Find(widget))
    w->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

void CountingToolMenuHandler::ShowContent(const char* widget, bool shown) {
  if (GUIWidget* w = Find(widget)) {
    w->SetVisible(shown);
    w->SetActive(shown);
  }
}

// The first flag belongs to the primary hand and the second to the other, as Update reads them.
// From the primary hand {false, false} becomes {false, true}; a flag already set is kept. A
// handler without an owner counts as the secondary hand.
std::pair<bool, bool> CountingToolMenuHandler::WithOtherHand(std::pair<bool, bool> pair) const {
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  if (primary)
    pair.second = true;
  else
    pair.first = true;
  return pair;
}

void CountingToolMenuHandler::NotifyOtherHand(CountingPointManager& manager) const {
  manager.SetAreMenusDirty(WithOtherHand({false, false}));
}

// Order matters: the radio buttons get their items before ShowTab selects among them, and
// ResetTabs runs before the active title is made bold because it writes all three titles plain.
// Without a project or scene the menu is still built, from defaults.
GUIWidget* CountingToolMenuHandler::BuildMenu() {
  LoadMenuDocument("CountingToolMenu.xml");
  if (!m_menu) return nullptr;
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const auto* scene = dynamic_cast<const CountingToolScene*>(GetScene());
  if (auto* colours = dynamic_cast<RadioButton*>(Find("count_color_radio_button")))
    colours->SetItems(glm::ivec2(2, 4), scene ? scene->GetColorMode() : 0, GetColorNames(),
                      GetColors());
  // At least 1, so shown - 1 is never negative and std::clamp gets valid bounds. Six channels list
  // four items; with two channels a stored channel 3 selects index 1.
  const int channels = project ? std::max(1, project->GetChannelCount()) : 1;
  if (auto* radio = dynamic_cast<RadioButton*>(Find("auto_channel_radio_button"))) {
    const int shown = std::min<int>(channels, static_cast<int>(kCountingMenuChannels.size()));
    const std::vector<std::string> items(kCountingMenuChannels.begin(),
                                         kCountingMenuChannels.begin() + shown);
    radio->SetItems(glm::ivec2(shown, 1),
                    std::clamp(ConfigManager::GetIntVariable("autoCountChn"), 0, shown - 1), items,
                    glm::vec4(-1.0f));
  }
  if (auto* radio = dynamic_cast<RadioButton*>(Find("auto_res_radio_button")))
    radio->SetItems(glm::ivec2(2, 1), ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1,
                    {"Low", "High"}, glm::vec4(-1.0f));
  SetChecked("auto_count_vr_option", ConfigManager::GetBoolVariable("autoCountVROff"));
  SetChecked("show_last_result_option", ConfigManager::GetBoolVariable("showLastCountResult"));
  SetChecked("region_overlap_option", ConfigManager::GetBoolVariable("showProofRegionOvelap"));
  ResetTabs();
  SetLabel(kCountingMenuTabLabels[m_activeTab],
           std::string("<b>") + kCountingMenuTabTitles[m_activeTab] + "</b>", false);
  ShowTab();
  // ShowTab sets these boxes only while the manual tab is active, so they are filled here for a
  // menu that opens on another tab.
  if (project && project->GetCountingPointManager()) {
    const CountingPointManager& manager = *project->GetCountingPointManager();
    SetChecked("show_counting_points_checkbox", manager.GetShowCount());
    SetChecked("show_outsideROI_checkbox", manager.GetShowOutsideROI());
    SetChecked("show_outsideCutplanes_checkbox", manager.GetShowOutsideCutplanes());
  }
  return m_menu;
}

// Leaves m_activeTab alone. ShowTab reveals a tab but hides none, so a tab change must pass
// through here first or the old content would stay visible.
void CountingToolMenuHandler::ResetTabs() {
  for (int i = 0; i < 3; ++i) {
    SetWidgetColour(kCountingMenuTabButtons[i], "FaintBackground");
    ShowContent(kCountingMenuTabContents[i], false);
    SetLabel(kCountingMenuTabLabels[i], kCountingMenuTabTitles[i], false);
  }
}

// Rereads the active tab's values from where they are stored, which is how a change made on the
// other hand arrives. Without a project the manager's boxes keep their state and the other values
// fall back to defaults.
void CountingToolMenuHandler::ShowTab() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  CountingPointManager* manager = project ? project->GetCountingPointManager().get() : nullptr;
  if (m_activeTab == kManual) {
    SetWidgetColour("manualTab", "Background");
    ShowContent("manualTabContent", true);
    if (manager) {
      SetChecked("show_counting_points_checkbox", manager->GetShowCount());
      SetChecked("show_outsideROI_checkbox", manager->GetShowOutsideROI());
      SetChecked("show_outsideCutplanes_checkbox", manager->GetShowOutsideCutplanes());
    }
  } else if (m_activeTab == kAutomated) {
    if (auto* radio = dynamic_cast<RadioButton*>(Find("auto_channel_radio_button"))) {
      // The list holds the project's channels only: a stored channel beyond
      // them selects the last one rather than an item that does not exist.
      const int channels = project ? std::max(1, project->GetChannelCount()) : 1;
      const int last = std::min<int>(channels, static_cast<int>(kCountingMenuChannels.size())) - 1;
      radio->SetSelectedIndex(std::clamp(ConfigManager::GetIntVariable("autoCountChn"), 0, last));
    }
    if (auto* radio = dynamic_cast<RadioButton*>(Find("auto_res_radio_button")))
      radio->SetSelectedIndex(ConfigManager::GetBoolVariable("autoCountUseLowRes") ? 0 : 1);
    SetChecked("auto_count_vr_option", ConfigManager::GetBoolVariable("autoCountVROff"));
    SetChecked("show_last_result_option", ConfigManager::GetBoolVariable("showLastCountResult"));
    SetWidgetColour("automatedTab", "Background");
    ShowContent("automatedTabContent", true);
    const float d = CountingMenuVoxelDiagonal(project);
    // The kernel is stored as a length and shown in voxels: a stored 10 with a diagonal of 0.5
    // shows 20. The same length can leave the allowed voxel range when a project with another
    // voxel size is opened, hence the clamp and the write back.
    float k = ConfigManager::GetFloatVariable("autoCountKernel") / d;
    // std::clamp would let NaN through, and the cast to int below would then be undefined.
    k = std::isnan(k) ? kMinKernelVoxels : std::clamp(k, kMinKernelVoxels, kMaxKernelVoxels);
    ConfigManager::SetFloatVariable("autoCountKernel", k * d);
    SetLabel("kernel_value", std::to_string(static_cast<int>(k)), true);
    if (auto* slider = dynamic_cast<Slider*>(Find("auto_count_kernel_slider"))) slider->SetValue(k);
  } else {
    SetChecked("region_overlap_option", ConfigManager::GetBoolVariable("showProofRegionOvelap"));
    SetChecked("all_proof_points_option", ConfigManager::GetBoolVariable("showAllProofPoints"));
    SetWidgetColour("proofreadTab", "Background");
    ShowContent("proofreadTabContent", true);
    int m = 2, v = 0;
    float p = 100.0f;
    bool r = false;
    if (project && project->GetCountProofreader()) {
      const CountProofreader& proofreader = *project->GetCountProofreader();
      m = proofreader.GetMaxStride();
      v = m - proofreader.GetStride();
      p = CountingMenuCoverage(proofreader, proofreader.GetStride());
      r = proofreader.HasRegions();
    }
    // A maximum stride of 1 or less would leave the slider a range of no width, so it then gets 0
    // to 1 and rests at 1.
    SetSlider("proofread_stride_slider", 0.0f, static_cast<float>(m > 1 ? m - 1 : 1),
              static_cast<float>(m > 1 ? v : 1));
    SetLabel("proofread_stride_value", CountingMenuFormat("%0.2f", p), true);
    if (r) {
      const int total = CountingMenuRegionTotal(m);
      // m - v is the stride again. A maximum of 5 means 6 regions; stride 2 gives v = 3, divisor 2
      // and "3 of 6 regions". At v = 0 the total is divided by itself, giving one visited region.
      const int divisor = v > 0 ? m - v : total;
      SetLabel("region_count_Label",
               CountingMenuRegionText(divisor > 0 ? total / divisor : total, total), true);
    } else {
      SetLabel("region_count_Label", "", true);
    }
    SetChecked("show_proof_results_option", false);
    UpdateProofreadButtons();
  }
}

// State 1 is a running session: only saving is enabled then. Otherwise setup is enabled, and
// starting as well once regions exist. The state is read at the time of the call, so call this
// after the step that changes it.
void CountingToolMenuHandler::UpdateProofreadButtons() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  if (!project || !project->GetCountingPointManager() || !project->GetCountProofreader()) return;
  const bool running = project->GetCountingPointManager()->GetState() == 1;
  const bool canStart = !running && project->GetCountProofreader()->HasRegions();
  const std::pair<const char*, bool> buttons[] = {
      {"start_proofread", canStart}, {"calculate_subregions", !running}, {"save_session", running}};
  for (const auto& [name, active] : buttons) {
    if (GUIWidget* w = Find(name)) w->SetActive(active);
    SetWidgetColour(name, active ? "Accent" : "InactiveLightGray");
  }
}

void CountingToolMenuHandler::Update(float) {
  // Repeated on each call, so these colours replace the ones ResetTabs and ShowTab gave the tab
  // buttons.
  for (int i = 0; i < 3; ++i)
    SetWidgetColour(kCountingMenuTabButtons[i], i == m_activeTab ? "Background" : "Transparent");
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  CountingPointManager* manager = project ? project->GetCountingPointManager().get() : nullptr;
  if (!manager || !m_menu) return;
  // Each hand clears only its own flag and writes the pair back, so a request for the other hand
  // waits for that hand's Update.
  std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  if (dirty.first && primary) {
    ShowTab();
    dirty.first = false;
  } else if (dirty.second && !primary) {
    ShowTab();
    dirty.second = false;
  }
  manager->SetAreMenusDirty(dirty);
}

// Tab buttons come first because they need no project; everything after them needs a
// counting-point manager. Once the actions open to all tabs are handled, the active tab decides
// which names are accepted, so an action belonging to a hidden tab does nothing. Unknown names in
// the automated and proofread branches return before the other hand is notified.
void CountingToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& a = event.action;
  for (int i = 0; i < 3; ++i) {
    if (a != kCountingMenuTabButtons[i]) continue;
    ResetTabs();
    SetLabel(kCountingMenuTabLabels[i], std::string("<b>") + kCountingMenuTabTitles[i] + "</b>",
             false);
    m_activeTab = i;
    ShowTab();
    return;
  }
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  CountingPointManager* manager = project ? project->GetCountingPointManager().get() : nullptr;
  if (!manager) return;
  auto* scene = dynamic_cast<CountingToolScene*>(GetScene());
  // The eraser is a mode of the scene and not a colour to count with, so automatic counting and
  // proofreading get colour 0 instead.
  const auto autoColour = [scene] {
    const int mode = scene ? scene->GetColorMode() : 0;
    return mode == CountingToolScene::kEraser ? 0 : mode;
  };
  const bool manual = m_activeTab == kManual;
  const bool automated = m_activeTab == kAutomated;
  const bool proofread = m_activeTab == kProofread;
  int index = 0;

  if (a == "select_count_color") {
    if (!CountingMenuParseInt(event.argument, index) || index < 0 || index > 6) {
      Print(LOG_WARNING, "Counting menu: \"%s\" names no counting colour", event.argument.c_str());
      return;
    }
    if (scene) scene->SetColorMode(index);
    return;
  }
  if (a == "wrist_selection_action") {
    manager->SetAreMenusDirty({true, true});
    return;
  }
  if (a == "show_last_result") {
    ConfigManager::SetBoolVariable("showLastCountResult", event.value);
    if (!event.value) manager->SetDrawLastTempPoints(false);
    NotifyOtherHand(*manager);
    return;
  }
  if (manual) {
    // These setters receive the pending pair with the other hand added, so a refresh already
    // waiting for this hand is not lost.
    if (a == "show_counting_points") {
      manager->SetShowCount(event.value, WithOtherHand(manager->GetAreMenusDirty()));
    } else if (a == "show_outsideROI") {
      manager->SetShowOutsideROI(event.value, WithOtherHand(manager->GetAreMenusDirty()));
    } else if (a == "show_outsideCutplanes") {
      manager->SetShowOutsideCutplanes(event.value, WithOtherHand(manager->GetAreMenusDirty()));
    } else if (a == "create_roi_with_points") {
      CreateRoiWithPoints(*project);
    }
    return;
  }
  if (automated) {
    if (a == "run_tiled") {
      manager->SetAutoCountColor(autoColour());
      project->TiledConvolution(true);
      return;
    }
    if (a == "delete_all_points") {
      Core* core = AnnotationToolSupport::CoreOf(*this);
      if (!core || !core->GetMenuStateMachine()) return;
      // The prompt is answered later, when another project may be open or none at all. The
      // callback therefore captures the core and asks it for the current project when it runs; a
      // project pointer captured here could dangle by then.
      core->GetMenuStateMachine()->ShowPrompt(
          "This cannot be undone.", "Delete all counting points?", "Cancel", "Delete", "", [] {},
          [core] {
            VoxelProject* current = core->GetCurrentProject();
            if (current && current->GetCountingPointManager())
              current->GetCountingPointManager()->EraseAllPoints();
          },
          nullptr);
      return;
    }
    if (a == "set_kernel_size") {
      // Not a number: the default of 60 voxels.
      float v = kMaxKernelVoxels;
      if (!CountingMenuNumber(event, v)) {
        Print(LOG_WARNING, "Counting menu: the kernel size \"%s\" is not a number; 60 voxels",
              event.argument.c_str());
        // Set again because a failed parse may have left a partial number or NaN in v.
        v = kMaxKernelVoxels;
      }
      // Diagonal times voxels: 20 voxels at a diagonal of 0.5 store 10, which ShowTab divides back
      // to 20.
      ConfigManager::SetFloatVariable("autoCountKernel", CountingMenuVoxelDiagonal(project) * v);
      SetLabel("kernel_value", std::to_string(static_cast<int>(v)), true);
    } else if (a == "select_count_chn") {
      const int channels = std::max(1, project->GetChannelCount());
      // The limit matches the items BuildMenu listed: with two channels "1" is accepted and "2" is
      // not.
      if (!CountingMenuParseInt(event.argument, index) || index < 0 ||
          index >= std::min<int>(channels, static_cast<int>(kCountingMenuChannels.size()))) {
        Print(LOG_WARNING, "Counting menu: \"%s\" names no channel of the project",
              event.argument.c_str());
        return;
      }
      if (auto* radio = dynamic_cast<RadioButton*>(Find("auto_channel_radio_button")))
        radio->SetSelectedIndex(index);
      ConfigManager::SetIntVariable("autoCountChn", index);
    } else if (a == "select_count_res") {
      if (!CountingMenuParseInt(event.argument, index) || index < 0 || index > 1) {
        Print(LOG_WARNING, "Counting menu: \"%s\" names no resolution", event.argument.c_str());
        return;
      }
      if (auto* radio = dynamic_cast<RadioButton*>(Find("auto_res_radio_button")))
        radio->SetSelectedIndex(index != 0 ? 1 : 0);
      ConfigManager::SetBoolVariable("autoCountUseLowRes", index == 0);
    } else if (a == "auto_count_VRoff") {
      ConfigManager::SetBoolVariable("autoCountVROff", event.value);
    } else {
      return;
    }
    NotifyOtherHand(*manager);
    return;
  }
  if (proofread) {
    if (a == "start_proofread") {
      manager->SetAutoCountColor(autoColour());
      manager->StartProofreading();
      return;
    }
    if (a == "setup_proofread") {
      SetupProofread(*project);
      return;
    }
    if (a == "save_session") {
      // The session is stopped first, since the button states are derived from the manager's
      // state.
      manager->StopProofreading();
      UpdateProofreadButtons();
      return;
    }
    if (a == "resume_session") {
      ResumeSession(*project);
      return;
    }
    if (a == "set_proofread_stride") {
      SetStride(event, *project);
    } else if (a == "show_region_overlap") {
      ConfigManager::SetBoolVariable("showProofRegionOvelap", event.value);
    } else if (a == "show_all_proof_points") {
      ConfigManager::SetBoolVariable("showAllProofPoints", event.value);
    } else if (a == "show_proof_output") {
      manager->SetShowLastProofOutput(event.value);
    } else {
      return;
    }
    NotifyOtherHand(*manager);
  }
}

void CountingToolMenuHandler::SetStride(const SB::BasicEvents::GUIAction& event,
                                        VoxelProject& project) {
  CountProofreader* proofreader = project.GetCountProofreader().get();
  CountingPointManager* manager = project.GetCountingPointManager().get();
  if (!proofreader || !manager) return;
  const int m = proofreader->GetMaxStride();
  int v = 0;
  // During a session the requested value is ignored: v is recomputed from the current stride, and
  // the last step moves the slider back to it.
  if (manager->GetState() == 1) {
    v = m - proofreader->GetStride();  // the stride stays fixed during a session
  } else if (float value = 0.0f; CountingMenuNumber(event, value)) {
    // Clamped before the cast, because converting a float outside the range of int is undefined.
    v = static_cast<int>(std::clamp(value, -1e6f, 1e6f));
  } else {
    Print(LOG_WARNING, "Counting menu: the proofreading stride is not a number");
    return;
  }
  // With a maximum of 5, slider value 3 gives stride 2 and "3 of 6 regions"; value 4 gives stride
  // 1 and all 6. The lower bound of 1 also keeps the division below from dividing by zero.
  const int stride = std::max(1, m - v);
  proofreader->SetStride(stride);
  SetLabel("proofread_stride_value",
           CountingMenuFormat("%0.2f", CountingMenuCoverage(*proofreader, stride)), true);
  if (proofreader->HasRegions()) {
    const int total = CountingMenuRegionTotal(m);
    SetLabel("region_count_Label", CountingMenuRegionText(total / (m > 1 ? stride : 1), total),
             true);
  } else {
    SetLabel("region_count_Label", "", true);
  }
  if (auto* slider = dynamic_cast<Slider*>(Find("proofread_stride_slider")))
    slider->SetValue(static_cast<float>(v));
}

void CountingToolMenuHandler::SetupProofread(VoxelProject& project) {
  CountProofreader* proofreader = project.GetCountProofreader().get();
  CountingPointManager* manager = project.GetCountingPointManager().get();
  if (!proofreader || !manager) return;
  manager->SetupProofreading();
  // Read after SetupProofreading, so that the slider and the count follow the new regions. A
  // maximum of 5 gives a range of 0 to 4 resting at 4, "100.00" and "6 of 6 regions"; a maximum of
  // 1 gives "1 of 1 regions".
  const int m = proofreader->GetMaxStride();
  proofreader->SetStride(1);
  if (m > 1)
    SetSlider("proofread_stride_slider", 0.0f, static_cast<float>(m - 1),
              static_cast<float>(m - 1));
  else
    SetSlider("proofread_stride_slider", 0.0f, 1.0f, 1.0f);
  SetLabel("proofread_stride_value", CountingMenuFormat("%0.2f", 100.0), true);
  const int total = CountingMenuRegionTotal(m);
  SetLabel("region_count_Label", CountingMenuRegionText(total, total), true);
  UpdateProofreadButtons();
}

void CountingToolMenuHandler::ResumeSession(VoxelProject& project) {
  CountProofreader* proofreader = project.GetCountProofreader().get();
  CountingPointManager* manager = project.GetCountingPointManager().get();
  if (!proofreader || !manager) return;
  manager->ResumeProofreading();
  // Maximum and stride are read after the resume, so the widgets show the resumed session. Unlike
  // setup, this leaves the stride as it is: maximum 5 and stride 2 put the slider at 3.
  const int m = proofreader->GetMaxStride();
  SetSlider("proofread_stride_slider", 0.0f, static_cast<float>(m - 1),
            static_cast<float>(m - proofreader->GetStride()));
  SetLabel(
      "proofread_stride_value",
      CountingMenuFormat("%0.2f", CountingMenuCoverage(*proofreader, proofreader->GetStride())),
      true);
  UpdateProofreadButtons();
}

void CountingToolMenuHandler::CreateRoiWithPoints(VoxelProject& project) {
  const std::shared_ptr<ROIManager> rois = project.GetROIManager();
  if (!rois || !project.GetCountingPointManager()) return;
  // A shown, locked region with an ID above 0 is used as it stands. Otherwise region 0 is
  // overwritten: an unlocked region 3 has its box copied into region 0. Region 0 never passes this
  // test, so pressing the button again fills it anew.
  const bool keep = rois->GetShowRoi() && rois->GetLocked() && rois->GetSelectedRoiID() > 0;
  if (!keep) {
    glm::vec3 lo, hi;
    // Both corners are read before region 0 is selected, since selecting may change what GetMin
    // and GetMax return. With no region shown, the project's whole bounding box is used.
    if (rois->GetShowRoi()) {
      lo = rois->GetMin();
      hi = rois->GetMax();
    } else {
      const std::pair<glm::vec3, glm::vec3> box = project.GetTransformation()->GetBoundingBox();
      lo = box.first;
      hi = box.second;
    }
    rois->SelectRoiByID(0);
    rois->SetRoiBB(lo, hi, true);
    rois->SaveRoiMeta(false);
  }
  // Done for a kept region too. Both hands' region menus are marked, as the selection, box or lock
  // may have changed.
  rois->SetLocked(true);
  rois->SetAreMenusDirty({true, true});
  project.GetCountingPointManager()->CreateMaskRasterWithPoints(&project);
  project.CreateHistogram();
}

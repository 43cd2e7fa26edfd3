// The tracing tool's hand menu: Manual (snapping channel and patch size,
// the cut plane, the radius lock, the node type and the editing modes) and
// Assisted (linking, the counting points it links, the helper graph's
// radius, computing and clearing it). Per-hand choices are settings ending
// in R (primary hand) or L.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/SWCTool/SWCTool.h"
#include "Toolchain/Tool.h"
#include "palette/Palette.h"

namespace {

// Font style numbers that SetLabel applies to the patch size text and, with the next constant, to
// the helper graph radius text.
constexpr int kSWCMenuValueStyle = 4;
constexpr int kSWCMenuKnnStyle = 1;
// The option index is also the value saved in the channel setting, so 0 stands for no channel and
// reordering the names would change what saved settings mean. BuildMenu takes the first t names,
// so its upper clamp of 5 has to match the array's length.
const char* const kSWCMenuChannels[5] = {"None", "Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};

// Accepts a text only if the whole of it is one decimal integer that fits an int: "12" passes,
// while "", " 12", "+12" and "12x" fail. With "12x" the value has already become 12 when false is
// returned, so callers must test the result before they use it.
bool SWCMenuParseInt(const std::string& text, int& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return !text.empty() && error == std::errc() && ptr == end;
}

// Empty parts are kept: an empty text gives one empty part, and "a;b;" gives "a", "b" and "". This
// matters because BuildMenu and the node type choice in OnEvent both address the entries by
// position.
std::vector<std::string> SWCMenuSplit(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // Once no separator is left, at is npos and at - start is a huge unsigned count, which substr
    // cuts down to the rest of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// One entry of "swcTypes": the code (false when it is not a decimal
// integer) and the label after ':' (empty without one).
bool SWCMenuTypeEntry(const std::string& entry, int& code, std::string& label) {
  const size_t colon = entry.find(':');
  // The first colon separates, so "3:a:b" gives the code 3 and the label "a:b". The label is
  // filled in even if the code turns out to be unusable.
  label = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
  return SWCMenuParseInt(entry.substr(0, colon), code);
}

// The format must consume exactly one double. Text beyond 63 characters is cut off.
std::string SWCMenuFormat(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Null as long as no menu is loaded. A dynamic_cast of null is null again, so SetChecked and
// SetLabel simply do nothing before the menu is built.
GUIWidget* SWCToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// False without an owner, in which case Key picks the settings ending in L.
bool SWCToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->GetIsPrimary(); }

// The returned pointer refers to m_key, which the next call overwrites, so use it at once and do
// not hold two results together. For the primary hand "swcCut" becomes "swcCutR".
const char* SWCToolMenuHandler::Key(const char* stem) const {
  m_key = std::string(stem) + (IsPrimaryHand() ? "R" : "L");
  return m_key.c_str();
}

// Looked up afresh on every call instead of being stored, because a project can close while the
// menu exists. Null if the owner, the core or the project is missing.
VoxelProject* SWCToolMenuHandler::Project() const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  return core ? core->GetCurrentProject() : nullptr;
}

SWCToolLogic* SWCToolMenuHandler::GetLogic() const {
  return GetOwner() ? GetOwner()->FindComponent<SWCToolLogic>() : nullptr;
}

void SWCToolMenuHandler::SetChecked(const char* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

// A negative style leaves the font style alone. The tab captions use that, since their emphasis
// comes from bold marks inside the text.
void SWCToolMenuHandler::SetLabel(const char* widget, const std::string& text, int style) {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    if (style >= 0) label->SetFontStyle(style);
  }
}

// Loads the menu document, then fills its widgets from the settings, the project and the logic's
// mode, so a rebuilt menu shows the present state. Without logic the mode counts as Place and the
// node type as 0; without a project the channel list holds just "None". Returns null if loading
// left no menu.
GUIWidget* SWCToolMenuHandler::BuildMenu() {
  LoadMenuDocument("SWCToolMenu.xml");
  if (!m_menu) return nullptr;
  VoxelProject* project = Project();
  const SWCToolLogic* logic = GetLogic();
  const int mode = logic ? logic->GetMode() : Place;
  SetChecked("trace_cut_checkbox", ConfigManager::GetBoolVariable(Key("swcCut")));
  SetChecked("edit_node_type_checkbox", mode == EditType);
  SetChecked("edit_node_radius_checkbox", mode == EditRadius);
  SetChecked("linker_type_checkbox", mode == Linking || mode == LinkingTrace);
  if (project && project->GetCountingPointManager())
    SetChecked("show_counting_points_checkbox", project->GetCountingPointManager()->GetShowCount());
  SetChecked("sholl_analysis_checkbox", mode == Sholl);
  SetChecked("swctool_lockRadius", ConfigManager::GetBoolVariable(Key("lockRadius")));

  // Five labels at most: a project of more channels offers its first four.
  const int t = project ? std::clamp(project->GetChannelCount() + 1, 1, 5) : 1;
  if (auto* radio = dynamic_cast<RadioButton*>(Find("swc_channel_radio_button"))) {
    const std::vector<std::string> items(kSWCMenuChannels, kSWCMenuChannels + t);
    // The saved channel may stem from a project with more channels. With two channels t is 3, so a
    // saved 4 selects option 2 here, while the setting itself stays 4.
    const int selected =
        std::clamp(ConfigManager::GetIntVariable(Key("assistedTracingCh.")), 0, t - 1);
    radio->SetItems(glm::ivec2(1, t), selected, items, glm::vec4(-1.0f));
    radio->SetVisible(true);
    radio->SetActive(true);
    // The width grows by 20 for each option, 60 for three and 100 for five, so the options keep
    // their size whatever the channel count.
    radio->SetAnchor(AnchorTerm::WIDTH, AnchorTerm::REL, static_cast<float>(t) * 20.0f);
    for (int i = 0; i < t; ++i) {
      if (Label* label = radio->GetOptionLabel(i)) {
        label->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, 0.0f);
        label->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, 60.0f);
      }
    }
  }
  const float patch = ConfigManager::GetFloatVariable(Key("patchSize"));
  if (auto* slider = dynamic_cast<Slider*>(Find("patch_size_slider"))) slider->SetValue(patch);
  SetLabel("patch_size_value", SWCMenuFormat("%.2f", patch), kSWCMenuValueStyle);

  const std::vector<std::string> entries =
      SWCMenuSplit(ConfigManager::GetStringVariable("swcTypes"), ';');
  std::vector<std::string> labels;
  std::vector<glm::vec4> colours;
  // The first option stays selected if no entry carries the current node type. If several entries
  // carry it, the last one wins.
  int selected = 0;
  const int nodeType = logic ? logic->GetNodeType() : 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    int code = 0;
    std::string label;
    const bool valid = SWCMenuTypeEntry(entries[k], code, label);
    // An entry without a usable code keeps its place (the option indices
    // stay those of the list) and shows in the default colour.
    labels.push_back(label);
    colours.push_back(valid ? GetVec4Color(code) / 255.0f : glm::vec4(-1.0f));
    if (valid && code == nodeType) selected = static_cast<int>(k);
  }
  const int n = static_cast<int>(entries.size());
  if (auto* scroll = dynamic_cast<ScrollWindow*>(Find("swc_types_scrollwindow"))) {
    // The scrolling length and the height of the radio button below both allow 70 per entry and
    // must change together, or the list and its scroll range no longer match. Ten entries give
    // 700.
    scroll->SetScrollingLength(static_cast<float>(n) * 70.0f);
    scroll->SetScrollParameter(0.3f);
  }
  if (auto* radio = dynamic_cast<RadioButton*>(Find("swc_color_radio_button"))) {
    radio->SetAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, static_cast<float>(n) * 70.0f);
    radio->SetItems(glm::ivec2(n, 1), selected, labels, colours);
  }
  // Both tabs go back to the plain state before the current one is marked, because ShowCurrentTab
  // turns one tab on and hides nothing. m_currentTab is not reset here, so a rebuilt menu opens on
  // the tab used last.
  ResetTabs();
  if (m_currentTab == Manual)
    SetLabel("ManualLabel", "<b>Manual</b>", -1);
  else
    SetLabel("AssistedLabel", "<b>Assisted</b>", -1);
  ShowCurrentTab();
  return m_menu;
}

void SWCToolMenuHandler::ResetTabs() {
  const GUILoader& loader = GUILoader::GetInstance();
  for (const char* tab : {"manualTab", "assistedTab"})
    if (GUIWidget* w = Find(tab))
      w->GetRenderProxy().SetColor(loader.GetColorVariable("Transparent"));
  for (const char* content : {"manualTabContent", "assistedTabContent"}) {
    if (GUIWidget* w = Find(content)) {
      w->SetVisible(false);
      w->SetActive(false);
    }
  }
  SetLabel("ManualLabel", "Manual", -1);
  SetLabel("AssistedLabel", "Assisted", -1);
}

// Shows the current tab's content and background; callers run ResetTabs first to hide the other
// one. For Assisted it also reads the helper graph radius again, since that value belongs to the
// project and not to this hand.
void SWCToolMenuHandler::ShowCurrentTab() {
  const bool manual = m_currentTab == Manual;
  if (GUIWidget* w = Find(manual ? "manualTab" : "assistedTab"))
    w->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
  if (GUIWidget* w = Find(manual ? "manualTabContent" : "assistedTabContent")) {
    w->SetVisible(true);
    w->SetActive(true);
  }
  if (!manual) {
    VoxelProject* project = Project();
    if (project && project->GetSWCManager()) {
      // The fraction is dropped before formatting, because "%.0f" alone would round: 2.7 shows as
      // 2, not 3. OnEvent truncates in the same way when the slider moves.
      const int k = static_cast<int>(project->GetSWCManager()->GetHelperGraphRadius());
      SetLabel("knn_value", SWCMenuFormat("%.0f", k), kSWCMenuKnnStyle);
      if (auto* slider = dynamic_cast<Slider*>(Find("knn_slider")))
        slider->SetValue(static_cast<float>(k));
    }
  }
  // Done for either tab, since the controls concerned include the node type and Sholl checkboxes,
  // whose actions OnEvent handles under Manual. Without logic nothing counts as calculating and
  // the controls are shown.
  const SWCToolLogic* logic = GetLogic();
  EnableAssistedControls(!(logic && logic->IsCalculating()));
}

// Sets the checkboxes from the logic's mode, so a mode that was not chosen by a click shows as
// well. The logic has one mode at a time; with a project open, at most one of the four boxes
// therefore ends up checked. Linking and LinkingTrace share a box.
void SWCToolMenuHandler::RefreshModeCheckboxes() {
  if (!m_menu) return;
  const SWCToolLogic* logic = GetLogic();
  const int mode = logic ? logic->GetMode() : Place;
  if (Project()) {
    SetChecked("edit_node_type_checkbox", mode == EditType);
    SetChecked("edit_node_radius_checkbox", mode == EditRadius);
  }
  SetChecked("sholl_analysis_checkbox", mode == Sholl);
  SetChecked("linker_type_checkbox", mode == Linking || mode == LinkingTrace);
}

// Hides the controls as well as deactivating them. A menu that is not built yet is left alone and
// gets its state from ShowCurrentTab at the end of BuildMenu.
void SWCToolMenuHandler::EnableAssistedControls(bool active) {
  if (!m_menu) return;
  for (const char* name : {"edit_node_type_checkbox", "sholl_analysis_checkbox", "knn_slider",
                           "calculate_nodes", "clear_nodes", "linker_type_checkbox"}) {
    if (GUIWidget* w = Find(name)) {
      w->SetVisible(active);
      w->SetActive(active);
    }
  }
}

// Clears the channel of both hands, which is why the keys are spelled out: Key would name only
// this hand's. The tracing is stopped on this tool's own logic alone.
void SWCToolMenuHandler::ResetTool() {
  ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
  ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
  if (SWCToolLogic* logic = GetLogic()) logic->StopAssistedTracing();
}

void SWCToolMenuHandler::Update(float) {
  const GUILoader& loader = GUILoader::GetInstance();
  const char* tabs[2] = {"manualTab", "assistedTab"};
  // The loop index is compared with m_currentTab, so the order of the names must follow the values
  // of Manual and Assisted.
  for (int i = 0; i < 2; ++i)
    if (GUIWidget* w = Find(tabs[i]))
      w->GetRenderProxy().SetColor(
          loader.GetColorVariable(i == m_currentTab ? "Background" : "Transparent"));
  VoxelProject* project = Project();
  CountingPointManager* counts = project ? project->GetCountingPointManager().get() : nullptr;
  if (!counts) return;
  // This is a copy of the pair, first for the primary hand and second for the other. The reference
  // mine points into the copy, so clearing it touches just this hand's flag, and the manager
  // learns of it when SetAreMenusDirty writes the pair back.
  std::pair<bool, bool> dirty = counts->GetAreMenusDirty();
  bool& mine = IsPrimaryHand() ? dirty.first : dirty.second;
  if (!mine) return;
  SetChecked("show_counting_points_checkbox", counts->GetShowCount());
  mine = false;
  counts->SetAreMenusDirty(dirty);
}

// Tab clicks and the wrist action are handled first, whichever tab is open. After that the current
// tab decides: the Manual branch returns in every case, so an Assisted action is dropped there,
// and a Manual action matches nothing in the Assisted part.
void SWCToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& a = event.action;
  if (a == "manualTab" || a == "assistedTab") {
    // Has to run before the chosen caption is made bold, as it sets both captions back to plain
    // text.
    ResetTabs();
    const bool manual = a == "manualTab";
    SetLabel(manual ? "ManualLabel" : "AssistedLabel", manual ? "<b>Manual</b>" : "<b>Assisted</b>",
             -1);
    m_currentTab = manual ? Manual : Assisted;
    ShowCurrentTab();
    return;
  }
  SWCToolLogic* logic = GetLogic();
  if (a == "wrist_selection_action") {
    if (logic) logic->StopAssistedTracing();
    return;
  }
  VoxelProject* project = Project();
  if (m_currentTab == Manual) {
    if (a == "swctool_snapping") {
      int channel = 0;
      // A malformed argument leaves the saved channel as it was, instead of storing a 0 that would
      // mean "None".
      if (!SWCMenuParseInt(event.argument, channel)) {
        Print(LOG_WARNING, "Tracing menu: \"%s\" names no channel", event.argument.c_str());
        return;
      }
      ConfigManager::SetIntVariable(Key("assistedTracingCh."), channel);
    } else if (a == "swctool_cut") {
      ConfigManager::SetBoolVariable(Key("swcCut"), event.value);
    } else if (a == "swc_patch_size") {
      ConfigManager::SetFloatVariable(Key("patchSize"), event.x);
      SetLabel("patch_size_value", SWCMenuFormat("%.2f", event.x), kSWCMenuValueStyle);
    } else if (a == "swctool_lockRadius") {
      ConfigManager::SetBoolVariable(Key("lockRadius"), event.value);
    } else if (a == "select_swc_color") {
      int index = 0;
      const std::vector<std::string> entries =
          SWCMenuSplit(ConfigManager::GetStringVariable("swcTypes"), ';');
      int code = 0;
      std::string label;
      // The order of the tests matters: index counts only after a full parse, and an entry may be
      // read only once the range is checked. With three entries "2" passes and "3" is refused. An
      // entry without a usable code is listed in the menu but refused here.
      if (!SWCMenuParseInt(event.argument, index) || index < 0 ||
          index >= static_cast<int>(entries.size()) ||
          !SWCMenuTypeEntry(entries[static_cast<size_t>(index)], code, label)) {
        Print(LOG_WARNING, "Tracing menu: \"%s\" names no node type", event.argument.c_str());
        return;
      }
      if (logic) logic->SetNodeType(code);
    } else if (project && logic) {
      // Unchecking a box leads back to Place, not to the mode that was active before it was
      // checked.
      if (a == "edit_node_type")
        logic->SetMode(event.value ? EditType : Place);
      else if (a == "edit_node_radius")
        logic->SetMode(event.value ? EditRadius : Place);
      else if (a == "sholl_analysis")
        logic->SetMode(event.value ? Sholl : Place);
    }
    return;
  }
  if (a == "set_knn_radius") {
    if (!project || !project->GetSWCManager()) {
      // Not applied: the slider must not show a radius that is not in use.
      if (auto* slider = dynamic_cast<Slider*>(Find("knn_slider"))) slider->SetValue(1.0f);
      return;
    }
    project->GetSWCManager()->SetHelperGraphRadius(event.x);
    SetLabel("knn_value", SWCMenuFormat("%.0f", std::trunc(event.x)), kSWCMenuKnnStyle);
    return;
  }
  if (a == "clear_nodes") {
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    // Without the menu state machine nobody can be asked to confirm, so the request ends with
    // nothing changed.
    if (!menus) return;
    Tool* tool = GetOwner();
    menus->ShowPrompt(
        "All nodes will be deleted from the Velmora project.", "Delete all nodes?", "Cancel",
        "Delete", "", [] {},
        [core, tool] {
          // The project may have closed while the prompt was open.
          VoxelProject* open = core->GetCurrentProject();
          if (!open || !open->GetSWCManager()) return;
          open->GetSWCManager()->SetVisualizeHelperGraph(false);
          if (SWCToolLogic* l = tool->FindComponent<SWCToolLogic>()) l->StopAssistedTracing();
        },
        nullptr);
    return;
  }
  // The actions below use both pointers without testing them again.
  if (!project || !logic) return;
  if (a == "linker_type") {
    logic->SetMode(event.value ? Linking : Place);
  } else if (a == "show_counting_points") {
    if (const std::shared_ptr<CountingPointManager> counts = project->GetCountingPointManager())
      counts->SetShowCount(event.value, {true, true});
  } else if (a == "calculate_nodes") {
    // Read before the stop, so that the choice below rests on the mode the user had, whatever
    // StopAssistedTracing does to it.
    const int mode = logic->GetMode();
    logic->StopAssistedTracing();
    // Linking is asked for before the worker exists: entering it starts the
    // worker itself, so the mode does not depend on how soon the worker
    // takes the mode lock.
    if (mode == Linking || mode == LinkingTrace)
      logic->SetMode(Linking);
    else
      logic->StartAssistedTracing();
  }
}

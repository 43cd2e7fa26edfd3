// The drone director tool's menu: the studio camera's focus and power, the
// teleprompter's script list and settings, and the mirror panel's size
// (see DroneDirectorTool.h).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/Teleprompter.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorTool.h"
#include "Toolchain/Tool.h"

// Shows the camera, teleprompter and mirror settings in the tool's menu and applies the user's
// changes to them. BuildMenu loads the document and fills it from the stored settings and the live
// objects; OnEvent then takes each named action, updates the widgets and passes the value on. The
// script list is not rebuilt on the spot: a flag is raised and the next Update does it. Update
// also reads the camera's dirty pair, through which the other hand's menu and the radial menu
// announce changes, and polls the two power checkboxes.
const char* const DroneDirectorToolMenuHandler::kFontSizeNames[6] = {
    "Large", "Medium", "Regular", "Small", "Smaller", "Smallest"};

namespace {

// A smaller index means a bigger font, and these bounds must match the ends of the name table.
constexpr int kDroneLargestFont = 0, kDroneSmallestFont = 5;

std::string DroneFormat(const char* format, float value) {
  char text[64];
  // snprintf cuts the text to fit the buffer and still terminates it, so a huge value cannot
  // overrun it.
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  return text;
}

}  // namespace

DroneDirectorToolMenuHandler::DroneDirectorToolMenuHandler(Tool* owner)
    : ToolMenuHandler(owner), m_tool(owner) {
  Core* core = CoreOf();
  if (const Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr)
    m_selectedScript = teleprompter->GetScriptName();
  // The template belongs to this handler: rows are clones of it, and the destructor deletes it.
  m_buttonTemplate = GUILoader::GetInstance().LoadDOC("ScriptToolButtonTemplate.xml");
}

DroneDirectorToolMenuHandler::~DroneDirectorToolMenuHandler() {
  delete m_buttonTemplate;
  m_buttonTemplate = nullptr;
  m_selectedScript.clear();
}

Core* DroneDirectorToolMenuHandler::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

bool DroneDirectorToolMenuHandler::IsPrimaryHand() const {
  return m_tool && m_tool->GetIsPrimary();
}

// Returns null before the menu is built. The setters below rely on this, as a dynamic_cast of null
// is null, so they quietly do nothing when a widget is absent or of another type.
GUIWidget* DroneDirectorToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void DroneDirectorToolMenuHandler::SetLabel(const char* widget, const std::string& text) const {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    label->MarkLayoutDirty();
  }
}

void DroneDirectorToolMenuHandler::SetSlider(const char* widget, float value) const {
  if (auto* slider = dynamic_cast<Slider*>(Find(widget))) slider->SetValue(value);
}

void DroneDirectorToolMenuHandler::SetCheck(const char* widget, bool checked) const {
  if (auto* box = dynamic_cast<Button*>(Find(widget))) box->SetChecked(checked);
}

const char* DroneDirectorToolMenuHandler::FontSizeName(int index) {
  // The clamp keeps the table access in range: a stored 9 reads entry 5, \"Smallest\", and a
  // stored -1 reads entry 0, \"Large\".
  return kFontSizeNames[std::clamp(index, kDroneLargestFont, kDroneSmallestFont)];
}

void DroneDirectorToolMenuHandler::ShowFocus() const {
  Core* core = CoreOf();
  const DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
  // Without a camera the label falls back to \"User\".
  SetLabel("label_focus_name", drone && drone->GetFocusMode() != 0 ? "Data" : "User");
}

void DroneDirectorToolMenuHandler::ShowScrollSpeed(float value) const {
  // The value is a fraction shown as a percentage, so 0.5 reads \"50%\", while the slider gets the
  // fraction itself.
  SetLabel("scrollSpeedValue", DroneFormat("%.0f%%", value * 100.0f));
  SetSlider("scrollSpeedSlider", value);
}

void DroneDirectorToolMenuHandler::ShowMirrorSize(float value) const {
  SetLabel("mirrorSizeValue", DroneFormat("%.2f", value));
  SetSlider("mirrorSizeSlider", value);
}

GUIWidget* DroneDirectorToolMenuHandler::BuildMenu() {
  // Read again when the handler was made before the GUI could load it.
  if (!m_buttonTemplate)
    m_buttonTemplate = GUILoader::GetInstance().LoadDOC("ScriptToolButtonTemplate.xml");
  LoadMenuDocument("DroneDirectorToolMenu.xml");
  if (!m_menu) return nullptr;
  Core* core = CoreOf();
  Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr;
  ShowFocus();
  ShowScrollSpeed(ConfigManager::GetFloatVariable("scrollSpeed"));
  ShowMirrorSize(ConfigManager::GetFloatVariable("mirrorSize"));
  SetCheck("check_enable_teleprompter", teleprompter && teleprompter->GetVisible());
  SetLabel("label_font_name", FontSizeName(ConfigManager::GetIntVariable("teleprompterFontSize")));
  const bool single = ConfigManager::GetBoolVariable("SingleScript");
  SetCheck("toggle_single_script", single);
  // The stored setting wins over the teleprompter's present mode, which is only touched when the
  // two differ.
  if (teleprompter && single != teleprompter->GetSingleScript())
    teleprompter->SetSingleScript(single);
  // The rows are left to the next Update, which fills the list of the newly loaded document.
  m_rebuildList = true;
  return m_menu;
}

void DroneDirectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
  Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr;
  const std::string& name = action.action;
  if (name == "swap_focus_mode") {
    if (!drone) return;
    drone->SetFocusMode(drone->GetFocusMode() == 0 ? 1 : 0);
    ShowFocus();
    // Only the other hand's menu: this one shows the new focus already.
    std::pair<bool, bool> dirty = drone->GetAreMenusDirty();
    (IsPrimaryHand() ? dirty.second : dirty.first) = true;
    // The getter's result was changed in a local copy, so it has to be written back to take
    // effect.
    drone->SetAreMenusDirty(dirty);
  } else if (name == "selected_script") {
    if (teleprompter) teleprompter->SetScript(action.argument);
    m_selectedScript = action.argument;
    // The clicked row is itself part of the list, and a rebuild deletes the rows. Waiting for
    // Update keeps the button alive while its own event is being handled.
    m_rebuildList = true;
  } else if (name == "scrollSpeed") {
    ShowScrollSpeed(action.x);
    ConfigManager::SetFloatVariable("scrollSpeed", action.x);
    if (teleprompter) teleprompter->SetScrollSpeed(action.x);
  } else if (name == "toggleTeleprompter") {
    SetCheck("check_enable_teleprompter", action.value);
    if (teleprompter) teleprompter->SetVisible(action.value);
  } else if (name == "font_bigger" || name == "font_smaller") {
    const int stored = ConfigManager::GetIntVariable("teleprompterFontSize");
    // Bigger steps down the index and smaller steps up: from 2, \"Regular\", bigger gives 1,
    // \"Medium\". At 0 bigger stays at 0, and at 5 smaller stays at 5.
    const int index = name == "font_bigger" ? std::max(stored - 1, kDroneLargestFont)
                                            : std::min(stored + 1, kDroneSmallestFont);
    // Stored before Reload, which is given no size of its own.
    ConfigManager::SetIntVariable("teleprompterFontSize", index);
    SetLabel("label_font_name", FontSizeName(index));
    if (teleprompter) teleprompter->Reload();
  } else if (name == "singleScript") {
    if (teleprompter && action.value != teleprompter->GetSingleScript())
      teleprompter->SetSingleScript(action.value);
    ConfigManager::SetBoolVariable("SingleScript", action.value);
  } else if (name == "droneToggle") {
    // No checkbox is set here; the next Update reads the camera's state and shows it.
    if (drone) drone->SetDroneEnabled(!drone->GetIsDroneEnabled());
  } else if (name == "mirrorsize") {
    ShowMirrorSize(action.x);
    ConfigManager::SetFloatVariable("mirrorSize", action.x);
  }
}

void DroneDirectorToolMenuHandler::Update(float) {
  if (!m_menu) return;
  Core* core = CoreOf();
  DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
  const Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr;
  if (drone) {
    std::pair<bool, bool> dirty = drone->GetAreMenusDirty();
    // Refers into the local copy, so clearing it changes only this hand's half. The other half
    // goes back as it was read, leaving the other menu's refresh pending.
    bool& own = IsPrimaryHand() ? dirty.first : dirty.second;
    if (own) {
      ShowFocus();
      own = false;
      m_rebuildList = true;
    }
    drone->SetAreMenusDirty(dirty);
  }
  if (m_rebuildList) {
    RebuildScriptList();
    m_rebuildList = false;
  }
  // Polled on each update because the radial menu and the trigger can also change these states
  // without sending this menu an event.
  SetCheck("check_enable_teleprompter", teleprompter && teleprompter->GetVisible());
  SetCheck("toggle_drone_camera", drone && drone->GetIsDroneEnabled());
}

void DroneDirectorToolMenuHandler::RebuildScriptList() {
  auto* list = dynamic_cast<ScrollWindow*>(Find("scripts_scrollwindow"));
  Core* core = CoreOf();
  if (!list || !core) return;
  // The listeners come off while the old rows still exist, and are registered again at the end,
  // once the new rows are in place.
  list->UnregisterListeners();
  list->DeleteChildren();
  const Teleprompter* teleprompter = core->GetTeleprompter();
  const std::vector<std::string> names =
      teleprompter ? teleprompter->GetScriptNames() : std::vector<std::string>();
  // The placeholder text follows the names alone, so it stays hidden when scripts exist but the
  // template could not be loaded and no rows are made.
  if (GUIWidget* empty = Find("default_text")) empty->SetVisible(names.empty());
  for (size_t i = 0; i < names.size() && m_buttonTemplate; ++i) {
    const std::string& script = names[i];
    // Before any choice the last script shows as chosen; the teleprompter
    // is not told.
    if (m_selectedScript.empty()) m_selectedScript = names.back();
    GUIWidget* row = m_buttonTemplate->Clone();
    // A loaded document's root also fills its parent (anchors appended by
    // the loader, which would win over the row's own top): the row gets
    // exactly its place, each 85 points below the one before.
    row->ClearLayoutConstraints();
    row->AddLayoutConstraint(AnchorTerm::LEFT, AnchorTerm::PT, 0.0f);
    // Rows start at 0, 85, 170 and so on; with a height of 80 this leaves a gap of 5 points
    // between them.
    row->AddLayoutConstraint(AnchorTerm::TOP, AnchorTerm::PT, kRowPitch * static_cast<float>(i));
    row->AddLayoutConstraint(AnchorTerm::WIDTH, AnchorTerm::REL, 100.0f);
    row->AddLayoutConstraint(AnchorTerm::HEIGHT, AnchorTerm::PT, 80.0f);
    if (auto* button = dynamic_cast<Button*>(row->FindChild("Button"))) {
      button->SetAction("selected_script");
      // The script's name travels with the click and comes back as the argument that OnEvent
      // passes to SetScript.
      button->SetActionArgument(script);
      if (script == m_selectedScript)
        button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
    }
    if (auto* label = dynamic_cast<Label*>(row->FindChild("ButtonLabel"))) {
      label->SetText(script);
      label->MarkLayoutDirty();
    }
    // The list takes the row over, and the next rebuild removes it through DeleteChildren.
    list->AddChild(row);
  }
  // Three scripts give 85 * 3 - 30 = 225 points.
  list->SetScrollingLength(kRowPitch * static_cast<float>(names.size()) - 30.0f);
  list->SetSnapInterval(75.0f);
  list->RegisterListeners(core->GetEventManager(), IsPrimaryHand() ? 8u : 16u);
}

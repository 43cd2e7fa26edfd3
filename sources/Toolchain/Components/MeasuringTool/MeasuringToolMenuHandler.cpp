// The measuring tool's menu: undo and clear of lengths and angles behind
// prompts, the distance or angle mode, and the two settings, each hand's
// menu refreshing the other's through the manager's menus-dirty pair.

#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/MeasuringTool/MeasuringTool.h"
#include "Toolchain/Tool.h"

namespace {

// Turns the menu's actions into calls on the project's measuring manager and into config settings,
// and keeps check boxes and screen in step with both. The manager is looked up afresh for each
// call because the current project can change. Deletions wait for an answer in Prompt. The two
// settings are shared by both hands: OnEvent writes the new value and flags the other hand, whose
// Update then reads the settings into its own check boxes. SyncMode does the same for the mode and
// also zeroes the screen's values.
MeasuringToolManager* MeasuringMenuManager(const ToolComponent& component) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(component);
  return project ? project->GetMeasuringToolManager().get() : nullptr;
}

}  // namespace

GUIWidget* MeasuringToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// Find returns null while the menu is not built, and dynamic_cast passes null on, so a missing
// widget or one that is not a Button is skipped. Callers therefore need no check of their own.
void MeasuringToolMenuHandler::SetChecked(const char* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

GUIWidget* MeasuringToolMenuHandler::BuildMenu() {
  LoadMenuDocument("MeasuringToolMenu.xml");
  if (!m_menu) return nullptr;
  SetChecked("measure_line_segments_checkbox",
             ConfigManager::GetBoolVariable("measureLineSegments"));
  SetChecked("measure_within_cutplanes_checkbox",
             ConfigManager::GetBoolVariable("measureWithinCutplanes"));
  // Comes after LoadMenuDocument, since the mode check box is found through m_menu. It also zeroes
  // the values on this hand's screen.
  SyncMode();
  return m_menu;
}

void MeasuringToolMenuHandler::SyncMode() {
  MeasuringToolManager* manager = MeasuringMenuManager(*this);
  if (!manager) return;
  manager->SetMeasurementsVisible(true);
  // The screen follows the mode even while this hand's menu was never
  // built (a radial switch before the menu is first opened).
  SetChecked("angle_tool_checkbox", manager->GetAngleMode());
  if (auto* scene = dynamic_cast<MeasuringToolScene*>(GetScene())) {
    scene->SetMode(manager->GetAngleMode());
    scene->SetAngle(0.0f);
    scene->SetLocal(0.0f);
    scene->SetTotal(0.0f);
  }
}

void MeasuringToolMenuHandler::Update(float) {
  MeasuringToolManager* manager = MeasuringMenuManager(*this);
  if (!manager) return;
  std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  // first belongs to the primary hand and second to the secondary one, so each menu reacts only to
  // its own flag. Both flags are cleared together once the settings have been read again.
  if ((dirty.first && primary) || (dirty.second && !primary)) {
    SetChecked("measure_line_segments_checkbox",
               ConfigManager::GetBoolVariable("measureLineSegments"));
    SetChecked("measure_within_cutplanes_checkbox",
               ConfigManager::GetBoolVariable("measureWithinCutplanes"));
    dirty = {false, false};
  }
  manager->SetAreMenusDirty(dirty);
}

void MeasuringToolMenuHandler::FlagOtherHand(MeasuringToolManager& manager) const {
  // From the primary hand this sets {false, true}; the secondary hand's Update then matches second
  // && !primary and refreshes, while the primary's own Update finds nothing to do.
  const bool primary = GetOwner() && GetOwner()->GetIsPrimary();
  // (this hand is secondary, this hand is primary): the other hand's flag.
  manager.SetAreMenusDirty({!primary, primary});
}

void MeasuringToolMenuHandler::Prompt(const char* title, const char* text,
                                      std::function<void(MeasuringToolManager&)> act,
                                      bool resetScreen) {
  Core* core = AnnotationToolSupport::CoreOf(*this);
  if (!core || !core->GetMenuStateMachine()) return;
  // Stays null for the angle prompts, so confirming them leaves the length values on the screen as
  // they are.
  MeasuringToolScene* scene = resetScreen ? dynamic_cast<MeasuringToolScene*>(GetScene()) : nullptr;
  core->GetMenuStateMachine()->ShowPrompt(
      text, title, "Cancel", "Delete", "", [] {},
      [core, scene, act] {
        // The project is fetched again when the prompt is answered: it may have been closed or
        // replaced while the prompt was open, so a manager taken earlier could be gone.
        VoxelProject* project = core->GetCurrentProject();
        MeasuringToolManager* manager =
            project ? project->GetMeasuringToolManager().get() : nullptr;
        if (!manager) return;
        act(*manager);
        if (scene) {
          scene->SetTotal(0.0f);
          scene->SetLocal(0.0f);
        }
      },
      nullptr);
}

void MeasuringToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& a = event.action;
  if (a == "measuring_undo") {
    Prompt(
        "Delete the last measurement?",
        "The last measurement will be deleted from the Velmora project.",
        [](MeasuringToolManager& m) { m.DeleteLastLengthMeasurement(); }, true);
  } else if (a == "measuring_clear") {
    Prompt(
        "Delete all measurements?", "All measurements will be deleted from the Velmora project.",
        [](MeasuringToolManager& m) { m.DeleteAllLengthMeasurements(); }, true);
  } else if (a == "angle_clear") {
    Prompt(
        "Delete all angles?", "All angles will be deleted from the Velmora project.",
        [](MeasuringToolManager& m) { m.DeleteAllAngleMeasurements(); }, false);
  } else if (a == "angle_undo") {
    Prompt(
        "Delete the last angle?", "The last angle will be deleted from the Velmora project.",
        [](MeasuringToolManager& m) { m.DeleteLastAngleMeasurement(); }, false);
  } else if (a == "angle_tool") {
    MeasuringToolManager* manager = MeasuringMenuManager(*this);
    if (!manager) return;
    // Only the mode changes on the screen here; its values stay, unlike in SyncMode.
    manager->SetAngleMode(!manager->GetAngleMode());
    if (auto* scene = dynamic_cast<MeasuringToolScene*>(GetScene()))
      scene->SetMode(manager->GetAngleMode());
  } else if (a == "wrist_selection_action") {
    SyncMode();
  } else if (a == "measure_within_cutplanes" || a == "measure_line_segments") {
    // A setting is changed only while a project is open, because the return comes before the
    // write.
    MeasuringToolManager* manager = MeasuringMenuManager(*this);
    if (!manager) return;
    // The setter writes config.xml at once, so the choice survives a
    // restart like those of the other tool menus.
    ConfigManager::SetBoolVariable(
        a == "measure_line_segments" ? "measureLineSegments" : "measureWithinCutplanes",
        event.value);
    FlagOtherHand(*manager);
  }
}

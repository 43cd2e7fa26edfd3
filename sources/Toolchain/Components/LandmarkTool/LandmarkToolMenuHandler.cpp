// The landmark tool's menu: visibility and size settings, the current
// landmark's panel (name, colour, visibility, multi-placement, patch grid
// size), erasing all placements behind a prompt, renaming through the
// keyboard prompt and the default names. The two hands' menus ask each other
// to refresh through the landmark manager's menus-dirty pair.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/LabelTool/LabelTool.h"
#include "Toolchain/Components/LandmarkTool/LandmarkTool.h"
#include "Toolchain/Tool.h"

namespace {

// Formats with two fixed decimals, so 1.5 gives "1.50x". The buffer holds even the largest float:
// 39 digits, a sign, ".00", the "x" and the terminator come to 45 of the 64 bytes.
std::string LandmarkMenuMultiplier(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2fx", static_cast<double>(value));
  return text;
}

}  // namespace

LandmarkToolMenuHandler::LandmarkToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

// The handler owns the item template that BuildMenu loads. If no menu was ever built the pointer
// is expected to be null, which delete accepts.
LandmarkToolMenuHandler::~LandmarkToolMenuHandler() { delete m_itemTemplate; }

LandmarkToolLogic* LandmarkToolMenuHandler::Logic() const {
  return GetOwner() ? GetOwner()->FindComponent<LandmarkToolLogic>() : nullptr;
}

bool LandmarkToolMenuHandler::IsPrimaryHand() const {
  return GetOwner() && GetOwner()->GetIsPrimary();
}

// Translates "this hand" and "the other hand" into the manager's fixed pair, where first belongs
// to the primary hand and second to the secondary. On the secondary hand, Flag(manager, true,
// false) therefore raises second and leaves first as it was. Update on the matching hand picks the
// flag up and redraws.
void LandmarkToolMenuHandler::Flag(LandmarkManager& manager, bool thisHand, bool otherHand) const {
  // Added to the pair, so that a refresh still owed is kept.
  std::pair<bool, bool> dirty = manager.GetAreMenusDirty();
  const bool primary = IsPrimaryHand();
  if ((thisHand && primary) || (otherHand && !primary)) dirty.first = true;
  if ((thisHand && !primary) || (otherHand && primary)) dirty.second = true;
  manager.SetAreMenusDirty(dirty);
}

// Answers null both before a menu is built and for an unknown name. The helpers below rely on
// this: a widget that is absent, or of another class than the cast expects, is skipped without an
// error.
GUIWidget* LandmarkToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

void LandmarkToolMenuHandler::SetText(const char* widget, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) label->SetText(text);
}

void LandmarkToolMenuHandler::SetChecked(const char* widget, bool checked) {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

// Visibility and activity are changed together, so a hidden panel is also inactive.
void LandmarkToolMenuHandler::ShowPanel(const char* widget, bool shown) {
  if (GUIWidget* w = Find(widget)) {
    w->SetVisible(shown);
    w->SetActive(shown);
  }
}

GUIWidget* LandmarkToolMenuHandler::BuildMenu() {
  // The item template is kept for the handler's life; it is read once the
  // GUI is up (the first menu), not when the tool chain is assembled.
  if (!m_itemTemplate) m_itemTemplate = GUILoader::GetInstance().LoadDOC("LabelItemTemplate.xml");
  LoadMenuDocument("LandmarkToolMenu.xml");
  if (!m_menu) return nullptr;
  // The widgets are filled from the manager before the menu is handed out, so it does not depend
  // on a dirty flag for its first contents.
  RefreshMenu();
  return m_menu;
}

void LandmarkToolMenuHandler::Update(float) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager || !m_menu) return;
  const std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
  const bool primary = IsPrimaryHand();
  // Each hand looks only at its own half of the pair. With {false, true}, the primary hand returns
  // here and the secondary goes on to refresh.
  if (!(dirty.first && primary) && !(dirty.second && !primary)) return;
  RefreshMenu();
  // Only this hand's flag is cleared, read after the refresh.
  std::pair<bool, bool> now = manager->GetAreMenusDirty();
  (primary ? now.first : now.second) = false;
  manager->SetAreMenusDirty(now);
}

// Copies the manager's state into the widgets and can be repeated at will. Without a project there
// is nothing to copy, so only the patch panel is hidden and the other widgets keep their last
// contents.
void LandmarkToolMenuHandler::RefreshMenu() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) {
    ShowPanel("PatchDetailsPanel", false);
    return;
  }
  RefreshCurrentLandmarkPanel();
  SetChecked("check_showLandmarks", manager->GetShowLandmarks());
  SetChecked("check_showLandmarkLabels", manager->GetShowLandmarkLabels());
  if (auto* slider = dynamic_cast<Slider*>(Find("landmark_size_slider")))
    slider->SetValue(manager->GetLandmarkSizeMultiplier());
  SetText("landmark_size_value", LandmarkMenuMultiplier(manager->GetLandmarkSizeMultiplier()));
  if (auto* slider = dynamic_cast<Slider*>(Find("label_size_slider")))
    slider->SetValue(manager->GetLabelSizeMultiplier());
  SetText("label_size_value", LandmarkMenuMultiplier(manager->GetLabelSizeMultiplier()));
}

// Shows the landmark this hand's logic holds as current. The selection's type decides the layout:
// 0 is a point landmark, 1 a patch landmark and 2 stands for no landmark, in which case neither
// the point nor the patch pointer may be used.
void LandmarkToolMenuHandler::RefreshCurrentLandmarkPanel() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  LandmarkToolLogic* logic = Logic();
  if (!manager) {
    ShowPanel("PatchDetailsPanel", false);
    return;
  }
  LandmarkManager::LandmarkSelection current =
      logic ? logic->GetCurrentLandmark() : LandmarkManager::LandmarkSelection();
  // The current landmark may have been deleted, for example from the other hand. The panel then
  // moves on to what follows an empty selection and stores it in the logic, so that later menu
  // events act on the landmark the panel shows.
  if (!manager->DoesLandmarkExist(current)) {
    current = manager->GetNextLandmark(LandmarkManager::LandmarkSelection());
    if (logic) logic->SetCurrentLandmark(current);
  }
  if (current.type == 2) {
    SetText("current_landmark_label", "No LM");
    if (GUIWidget* swatch = Find("current_landmark_swatch"))
      swatch->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("White"));
    if (GUIWidget* hidden = Find("current_landmark_hidden")) hidden->SetVisible(true);
    ShowPanel("PatchDetailsPanel", false);
    return;
  }
  // The name is cut to the label's width for display only; the landmark keeps its full label.
  SetText("current_landmark_label", FitMenuText(current.GetLabel(), kLabelWidth));
  // Landmark colours run from 0 to 255 and the render proxy gets 0 to 1, so (255, 51, 0) becomes
  // (1.0, 0.2, 0.0) with full opacity. The conversion to floats has to come before the division.
  if (GUIWidget* swatch = Find("current_landmark_swatch"))
    swatch->GetRenderProxy().SetColor(glm::vec4(glm::vec3(current.GetColor()) / 255.0f, 1.0f));
  const bool visible = current.GetVisible();
  if (GUIWidget* hidden = Find("current_landmark_hidden")) hidden->SetVisible(!visible);
  // The check box means "hidden", the reverse of the landmark's own flag. The
  // toggle_landmark_visibility event inverts the value again, and the two must stay in step.
  SetChecked("landmark_visibility_checkbox", !visible);
  // The point and patch panels exclude each other: showing one hides the other, and only the
  // pointer that fits the type is read.
  if (current.type == 0) {
    ShowPanel("PointDetailsPanel", true);
    SetChecked("check_multiplacement", current.point->isMultiPlacement);
    ShowPanel("PatchDetailsPanel", false);
  } else {
    ShowPanel("PatchDetailsPanel", true);
    SetText("xLabelValue", std::to_string(current.patch->TotalX()));
    SetText("yLabelValue", std::to_string(current.patch->TotalY()));
    ShowPanel("PointDetailsPanel", false);
  }
}

// Steps the patch grid by dx and dy, for patch landmarks only. The type is tested before the patch
// pointer is used, and the existence check keeps a deleted patch from being changed or saved.
void LandmarkToolMenuHandler::ChangeGrid(LandmarkManager& manager, int dx, int dy) {
  LandmarkToolLogic* logic = Logic();
  if (!logic) return;
  const LandmarkManager::LandmarkSelection current = logic->GetCurrentLandmark();
  if (current.type != 1 || !manager.DoesLandmarkExist(current)) return;
  // Clamping makes a step past either end harmless: with 0 extra points, a step of -1 gives -1 and
  // is brought back to 0. An unchanged grid is still saved and flagged.
  const int x = std::clamp(current.patch->extraPointsX + dx, 0, kMaxExtraPoints);
  const int y = std::clamp(current.patch->extraPointsY + dy, 0, kMaxExtraPoints);
  // The manager takes the new grid before the patch is saved, and both menus are flagged because
  // both may show this patch's size.
  manager.SetGridExtraPoints(current.patch, x, y);
  manager.SavePatchToDB(current.patch);
  Flag(manager, true, true);
}

// Dispatches the menu's actions by name. The Flag arguments follow who has to redraw: (false,
// true) when this hand's menu needs no full refresh, (true, false) when only this hand's selection
// moved, and (true, true) when the landmark data shown on both hands changed. Without a project
// every action is dropped.
void LandmarkToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  if (!manager) return;
  LandmarkToolLogic* logic = Logic();
  const std::string& name = event.action;
  if (name == "showLandmarks") {
    manager->SetShowLandmarks(event.value);
    Flag(*manager, false, true);
  } else if (name == "showLandmarkLabels") {
    manager->SetShowLandmarkLabels(event.value);
    Flag(*manager, false, true);
  } else if (name == "clear_landmarks") {
    Core* core = AnnotationToolSupport::CoreOf(*this);
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    // Without a menu state machine the question cannot be asked, so nothing is erased.
    if (!menus) return;
    // The answer may come after the project closed: the manager is held
    // weakly, so a closed project's landmarks are never touched.
    const std::weak_ptr<LandmarkManager> weak = manager;
    // Nothing is erased at this call; that happens only in the callback of the "Erase" option,
    // while the "Cancel" callback is empty.
    menus->ShowPrompt(
        "Are you sure you want to erase all placed landmarks?", "Erase all landmarks?", "Cancel",
        "Erase", "", [] {},
        [weak] {
          if (const std::shared_ptr<LandmarkManager> m = weak.lock()) m->ClearPlacedLandmarks();
        },
        nullptr);
  } else if (name == "select_label") {
    manager->GetLandmark(event.argument);
  } else if (name == "delete_label") {
    manager->DeleteLandmark(event.argument);
    Flag(*manager, true, true);
  } else if (name == "landmark_size" || name == "label_size") {
    // NaN and infinity are stopped before they can reach the manager's multipliers, which both
    // hands' menus read back.
    if (!std::isfinite(event.x)) {
      Print(LOG_WARNING, "The landmark menu ignored a size that is not a number");
      return;
    }
    if (name == "landmark_size") {
      manager->SetLandmarkSizeMultiplier(event.x);
      // This hand is not flagged below, so its value text is written here directly; the other hand
      // gets it through RefreshMenu.
      SetText("landmark_size_value", LandmarkMenuMultiplier(event.x));
    } else {
      manager->SetLabelSizeMultiplier(event.x);
      SetText("label_size_value", LandmarkMenuMultiplier(event.x));
    }
    Flag(*manager, false, true);
  } else if (name == "previous_landmark" || name == "next_landmark") {
    if (!logic) return;
    const LandmarkManager::LandmarkSelection current = logic->GetCurrentLandmark();
    // The current landmark is kept by this hand's tool logic, so stepping through the landmarks
    // leaves the other hand's selection alone.
    logic->SetCurrentLandmark(name == "next_landmark" ? manager->GetNextLandmark(current)
                                                      : manager->GetPreviousLandmark(current));
    Flag(*manager, true, false);
  } else if (name == "toggle_landmark_visibility") {
    if (!logic) return;
    LandmarkManager::LandmarkSelection current = logic->GetCurrentLandmark();
    current.SetVisible(!event.value);
    Flag(*manager, true, true);
  } else if (name == "multiplacement") {
    if (!logic) return;
    const LandmarkManager::LandmarkSelection current = logic->GetCurrentLandmark();
    // The type comes first because only a point landmark carries the multi-placement flag; for a
    // patch the point pointer must not be followed.
    if (current.type != 0 || !manager->DoesLandmarkExist(current)) return;
    current.point->isMultiPlacement = event.value;
    manager->SaveLandmarkToDB(current.point);
    Flag(*manager, false, true);
  } else if (name == "previous_x") {
    ChangeGrid(*manager, -1, 0);
  } else if (name == "previous_y") {
    ChangeGrid(*manager, 0, -1);
  } else if (name == "next_x") {
    ChangeGrid(*manager, 1, 0);
  } else if (name == "next_y") {
    ChangeGrid(*manager, 0, 1);
  } else if (name == "set_landmark_color") {
    OpenColorPicker();
  } else if (name == "rename_landmark" || name == "edit_landmark_name") {
    if (!logic) return;
    Core* core = AnnotationToolSupport::CoreOf(*this);
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!menus) return;
    // The rename applies to the landmark current now, whatever becomes
    // current while the keyboard is open.
    const LandmarkManager::LandmarkSelection copy = logic->GetCurrentLandmark();
    // When the keyboard prompt does not open, the method leaves before passing on the label, so no
    // other prompt's parameters are touched.
    if (!menus->ShowSetterPrompt(
            "KeyboardPrompt.xml", [] {}, [this, copy] { RenameFromKeyboard(copy); }, nullptr, 1.5f))
      return;
    menus->UpdateSetterPromptParameter({copy.GetLabel(), {}}, 4);
  } else if (name == "reset_landmark_name") {
    ResetLandmarkName();
  }
}

// Runs when the keyboard is confirmed, which may be long after it was opened. The project, manager
// and prompt are therefore looked up again, and only the landmark comes from the time of the
// request.
void LandmarkToolMenuHandler::RenameFromKeyboard(
    const LandmarkManager::LandmarkSelection& landmark) {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  Core* core = AnnotationToolSupport::CoreOf(*this);
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (!manager || !menus) return;
  GUIWidget* root = menus->GetPromptRoot();
  // A missing prompt root, a missing text box and a widget of another class all end in a null
  // pointer here, and the name stays as it was.
  const auto* box = dynamic_cast<const Label*>(root ? root->FindChild("Textbox") : nullptr);
  if (!box) return;
  std::string text = box->GetText();
  // The search resumes at the place of the cut, so neighbouring markers go too: "a<n><n>b" becomes
  // "a<n>b" and then "ab".
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at))
    text.erase(at, 3);
  // An empty entry counts as no rename, and the old name stays.
  if (text.empty()) return;
  // A landmark deleted while the keyboard was open is not written back.
  if (!manager->DoesLandmarkExist(landmark)) {
    Print(LOG_WARNING, "The landmark to rename was deleted meanwhile; nothing was renamed");
    return;
  }
  // A refused name changes nothing, so the user gets a warning and no menu is flagged. The core
  // pointer needs no check here, because menus could only be non-null through it.
  if (!manager->RenameLandmark(landmark, text)) {
    if (HUD* hud = core->GetHUD()) hud->ShowWarning(kRenameWarning, kRenameWarningMs);
    return;
  }
  Flag(*manager, true, true);
}

// Gives the current landmark a default name made of a prefix and a number. The number starts at
// the landmark's own id and counts up until the manager accepts the name: for a point with id 3
// whose "LM3" is taken, "LM4" is tried next.
void LandmarkToolMenuHandler::ResetLandmarkName() {
  VoxelProject* project = AnnotationToolSupport::CurrentProject(*this);
  const std::shared_ptr<LandmarkManager> manager =
      project ? project->GetLandmarkManager() : nullptr;
  LandmarkToolLogic* logic = Logic();
  if (!manager || !logic) return;
  const LandmarkManager::LandmarkSelection current = logic->GetCurrentLandmark();
  if (current.type == 2 || !manager->DoesLandmarkExist(current)) return;
  const bool point = current.type == 0;
  // Points and patches get different prefixes, so a point with id 3 and a patch with id 3 do not
  // compete for the same default name.
  const std::string prefix = point ? "LM" : "PLM";
  // Every taken name is another landmark's, so at most that many tries.
  const size_t tries =
      manager->GetPointLandmarks().size() + manager->GetPatchLandmarks().size() + 1;
  int64_t n = point ? current.point->id : current.patch->id;
  for (size_t i = 0; i < tries; ++i, ++n)
    if (manager->RenameLandmark(current, prefix + std::to_string(n))) break;
  if (point)
    manager->SaveLandmarkToDB(current.point);
  else
    manager->SavePatchToDB(current.patch);
  Flag(*manager, true, true);
}

// The decorator tool's menu: colour and mode radios, deleting all arrows or
// all boxes behind a prompt, and the reset of the wrist menu's selection.

#include <charconv>
#include <string>

#include "Core/Core.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/DecoratorTool/DecoratorTool.h"
#include "Toolchain/Tool.h"

namespace {

// The value text as a decimal integer; false for anything else.
bool DecoratorMenuParseInt(const std::string& text, int& value) {
  // from_chars takes a leading minus but no plus sign or leading blank, and a number too big for
  // an int sets the error. The ptr == end test refuses trailing text: "3x" parses as 3 but stops
  // one character early, so the result is false even though value has already been written.
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return !text.empty() && error == std::errc() && ptr == end;
}

}  // namespace

// Null both when no menu is loaded and when the lookup finds nothing. Callers pass the result
// straight to dynamic_cast, which turns null into null, so one check there covers both cases.
GUIWidget* DecoratorToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// Both radios open on the present state instead of a default: the colour from m_colorIndex, the
// mode from the logic, or Arrow when the owner has no logic component. A radio that is not in the
// document is skipped.
GUIWidget* DecoratorToolMenuHandler::BuildMenu() {
  LoadMenuDocument("DecoratorToolMenu.xml");
  if (!m_menu) return nullptr;
  if (auto* colours = dynamic_cast<RadioButton*>(Find("decorator_color_radio_button")))
    colours->SetItems(glm::ivec2(2, 4), m_colorIndex, GetColorNames(), GetColors());
  const auto* logic = GetOwner() ? GetOwner()->FindComponent<DecoratorToolLogic>() : nullptr;
  if (auto* modes = dynamic_cast<RadioButton*>(Find("decorator_mode_radio_button")))
    modes->SetItems(glm::ivec2(2, 1), logic && logic->GetBoxMode() ? 1 : 0, {"Arrow", "Box"},
                    GUILoader::GetInstance().GetColorVariable("AccentSolid"));
  return m_menu;
}

void DecoratorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event) {
  const std::string& a = event.action;
  auto* logic = GetOwner() ? GetOwner()->FindComponent<DecoratorToolLogic>() : nullptr;
  auto* scene = dynamic_cast<DecoratorToolScene*>(GetScene());
  if (a == "select_decorator_mode" || a == "select_decorator_color") {
    int v = 0;
    // Parsed before either choice is applied, so a bad argument changes neither mode nor colour.
    if (!DecoratorMenuParseInt(event.argument, v)) {
      Print(LOG_WARNING, "Decorator menu: \"%s\" is not a choice of %s", event.argument.c_str(),
            a.c_str());
      return;
    }
    if (a == "select_decorator_mode") {
      // The argument follows the item order given in BuildMenu: 0 is Arrow, 1 is Box.
      if (logic) logic->SetBoxMode(v > 0);
      return;
    }
    // SetColorIndex stores some out-of-range indices without changing the colour, so the range has
    // to be checked before the call.
    if (v < 0 || v >= DecoratorToolScene::kColorCount) {
      Print(LOG_WARNING, "Decorator menu: %d names no decoration colour", v);
      return;
    }
    if (v != m_colorIndex) {
      if (scene) scene->SetColorIndex(v);
      // Recorded even without a scene, so that a menu built later still shows the choice.
      m_colorIndex = v;
    }
    return;
  }
  if (a == "arrows_clear" || a == "boxes_clear") {
    Core* core = AnnotationToolSupport::CoreOf(*this);
    if (!core || !core->GetMenuStateMachine()) return;
    const bool arrows = a == "arrows_clear";
    core->GetMenuStateMachine()->ShowPrompt(
        arrows ? "All arrows will be deleted from the Velmora project."
               : "All boxes will be deleted from the Velmora project.",
        arrows ? "Delete all arrows?" : "Delete all boxes?", "Cancel", "Delete", "", [] {},
        [core, arrows] {
          // Looked up when the user confirms, not when the prompt opens, because the project may
          // have changed or closed in between. The callback holds core and not this handler, so
          // core must outlive the prompt.
          VoxelProject* project = core->GetCurrentProject();
          auto manager = project ? project->GetDecoratorToolManager() : nullptr;
          if (!manager) return;
          if (arrows)
            manager->ClearArrows();
          else
            manager->ClearBoxes();
        },
        nullptr);
    return;
  }
  if (a == "wrist_selection_action") {
    // Drops a half-finished arrow or box along with its preview, then puts the radio back on
    // Arrow. The colour is kept.
    if (logic) logic->Reset();
    if (scene) scene->HidePreviews();
    if (auto* modes = dynamic_cast<RadioButton*>(Find("decorator_mode_radio_button")))
      modes->SetSelectedIndex(0);
  }
}

// Brings the buttons in line with the tool after a change made outside the menu. The scene's
// colour index overrides the local copy, and a state that is neither an arrow nor a box state
// leaves the mode radio as it was.
void DecoratorToolMenuHandler::SyncRadioButtons(DecoratorToolState state) {
  if (const auto* scene = dynamic_cast<const DecoratorToolScene*>(GetScene()))
    m_colorIndex = scene->GetColorIndex();
  if (auto* colours = dynamic_cast<RadioButton*>(Find("decorator_color_radio_button")))
    if (m_colorIndex >= 0 && m_colorIndex < colours->GetCount())
      colours->SetSelectedIndex(m_colorIndex);
  auto* modes = dynamic_cast<RadioButton*>(Find("decorator_mode_radio_button"));
  if (!modes) return;
  if (state == DecoratorToolState::BoxIdle || state == DecoratorToolState::BoxSecondPoint)
    modes->SetSelectedIndex(1);
  else if (state == DecoratorToolState::ArrowIdle || state == DecoratorToolState::ArrowSecondPoint)
    modes->SetSelectedIndex(0);
}

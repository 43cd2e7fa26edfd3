// The tool bars and tool menus of both hands: what a hand holds, shown in
// its bar and menu, and the reloads after a change of project.
#include <algorithm>

#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

const glm::vec4 kSlotGrey(0.7f, 0.7f, 0.7f, 1.0f);

GUIWidget* Find(GUIWidget* root, const std::string& name) {
  return root ? root->FindChild(name) : nullptr;
}

void SetIcon(GUIWidget* widget, const std::string& file, const glm::vec4& colour) {
  if (!widget) return;
  if (widget->GetRenderProxy().GetMaterial())
    widget->GetRenderProxy().GetMaterial()->GetTextures().assign(
        1, SB::TextureManager::GetInstance().GetTexture(file));
  widget->GetRenderProxy().SetColor(colour);
}

}  // namespace

void MenuStateMachine::SetTool(bool right, const std::string& toolName) {
  if (!m_display || !m_toolchain) return;
  // Whatever the bar shows below, the tool chain then puts the tool into
  // the hand's current slot (nothing happens there for an unknown name or
  // the tool already in place).
  struct PutInSlot {
    Toolchain& toolchain;
    bool right;
    const std::string& name;
    ~PutInSlot() { right ? toolchain.SetPrimaryTool(name) : toolchain.SetSecondaryTool(name); }
  } putInSlot{*m_toolchain, right, toolName};
  // 1. The hand's radial menu closes.
  m_display->SetViewVisible(right ? 11 : 10, false);
  // An empty slot ("None") shows nothing.
  if (toolName.empty() || toolName == "None") return;
  ToolPtr tool = m_toolchain->GetToolFactory()->FindTool(toolName, right);
  if (!tool) {
    // Nothing to show for a name the tool chain does not know.
    Print(LOG_WARNING,
          "MenuStateMachine::SetTool: no tool named \"%s\"; the %s hand's bar is unchanged",
          toolName.c_str(), right ? "right" : "left");
    return;
  }
  // 2. The tools the hand held let go of their menus: the handler stays
  // registered and hears nothing. The current slot still holds the old tool
  // when a tool is picked; the previous slot holds it when a slot is chosen.
  for (const ToolPtr& old :
       {m_toolchain->GetCurrentTool(right),
        m_toolchain->GetSlotTool(right,
                                 static_cast<unsigned>(m_toolchain->GetPreviousSlot(right)))})
    if (ToolMenuHandler* handler = old ? old->GetMenuHandler() : nullptr) {
      handler->SetDisabled(true);
      handler->m_menu = nullptr;
    }
  // 3.
  GUIWidget* menu = right ? m_toolmenuRight : m_toolmenuLeft;
  GUIWidget* bar = right ? m_toolbarRight : m_toolbarLeft;
  const char* side = right ? "Right" : "Left";
  auto* nameLabel = dynamic_cast<Label*>(Find(menu, std::string("ToolName") + side));
  GUIWidget* icon = Find(menu, std::string("ToolIcon") + side);
  GUIWidget* content = Find(menu, std::string("UserContent") + side);
  const bool menuShown = m_display->IsViewVisible(right ? 4 : 5);
  const int slot = m_toolchain->GetCurrentSlot(right);
  const GUILoader& loader = GUILoader::GetInstance();
  const glm::vec4 white = loader.GetColorVariable("White");
  // 4. The bar back to no slot chosen.
  Button* buttons[3] = {};
  GUIWidget* marks[3] = {};
  for (int k = 0; k < 3; ++k) {
    buttons[k] = dynamic_cast<Button*>(Find(bar, "Tool" + std::to_string(k + 1) + "Button"));
    marks[k] = Find(bar, "Indicator" + std::to_string(k + 1));
    if (buttons[k]) {
      if (GUIWidget* slotIcon = buttons[k]->FindChild("Icon"))
        slotIcon->GetRenderProxy().SetColor(kSlotGrey);
      ShowWidget(buttons[k]->FindChild("ToolLabel"), false);
      buttons[k]->SetChecked(false);
    }
    ShowWidget(marks[k], false);
  }
  // 5. Slot 2 and beyond share the third button.
  const int chosen = std::clamp(slot, 0, 2);
  ShowWidget(marks[chosen], !menuShown);
  // 6.
  const ToolDisplayStrings& strings = tool->GetDisplayStrings();
  if (nameLabel) nameLabel->SetText(strings.displayName);
  SetIcon(icon, strings.iconFile, white);
  // 7.
  if (Button* button = buttons[chosen]) {
    if (auto* label = dynamic_cast<Label*>(button->FindChild("Name")))
      label->SetText(strings.displayName);
    ShowWidget(button->FindChild("ToolLabel"), true);
    SetIcon(button->FindChild("Icon"), strings.iconFile, white);
    if (menuShown) button->SetChecked(true);
  }
  // 8. The tools with a radial menu put theirs on this hand's radial view.
  GUIWidget* radial = nullptr;
  if (toolName == "CountingTool") {
    if (auto* component = tool->FindComponent<RadialMenuComponent>())
      radial = component->GetMenuDocument();
  } else if (toolName == "MeshCorrectorTool" || toolName == "RoiTool") {
    if (auto* component = tool->FindComponent<HexaRadialMenuComponent>())
      radial = component->GetMenuDocument();
  }
  if (radial) SetRadialMenuRoot(radial, right);
  if (!content) return;
  // 9. What the user content showed goes (a tool's menu document belongs
  // to the content it was put in), deleted at the next tick.
  content->UnregisterListeners();
  for (GUIWidget* child : std::vector<GUIWidget*>(content->GetChildren())) {
    content->RemoveChild(child);
    DeleteWidgetLater(child);
  }
  const std::uint64_t bit = right ? kToolmenuRightBit : kToolmenuLeftBit;
  ToolMenuHandler* handler = tool->GetMenuHandler();
  GUIWidget* widget = handler ? handler->BuildMenu() : nullptr;
  if (widget) {
    // 10. The tool's menu, and both listeners on the hand's bit, plus the
    // shared menus' (32) and direct actions (1) as the handler asks.
    if (m_eventManager) widget->RegisterListeners(m_eventManager, bit);
    content->AddChild(widget);
    const std::uint64_t mask = handler->GetListenerMask(right);
    if (m_eventManager) {
      m_eventManager->AddListener<SB::BasicEvents::GUIAction>(handler, mask);
      m_eventManager->AddListener<SB::BasicEvents::GUIPress>(handler, mask);
    }
    handler->SetDisabled(false);
  } else {
    // 11. Its description instead.
    auto* label = new Label();
    label->SetName("");
    label->SetAlignment(10);
    label->SetFontStyle(TextEngine::GetInstance().GetFontStyleIndex("Large"));
    label->SetText(strings.description);
    label->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.1f);
    label->AddAnchor(AnchorTerm::TOP, AnchorTerm::ABS, 0.15f);
    label->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, 0.0f);
    label->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.0f);
    content->AddChild(label);
  }
  // 12. Both tool menus laid out on the tool menu's surface.
  GUISurface surface = m_display->GetSurface(4);
  const glm::ivec2 dpi = m_display->GetDPI();
  if (dpi.x > 0) surface.pointsPerPixelX = 72.0f / static_cast<float>(dpi.x);
  if (dpi.y > 0) surface.pointsPerPixelY = 72.0f / static_cast<float>(dpi.y);
  for (GUIWidget* toolMenu : {m_toolmenuRight, m_toolmenuLeft})
    if (toolMenu) toolMenu->Layout(surface, 0.0f, true);
}

void MenuStateMachine::ReloadProjectDependentMenus(int channelCount) {
  ReloadWristMenu(channelCount, m_core && m_core->HasAttachedProject());
  if (!m_toolchain) return;
  for (const char* name : {"SWCTool", "transformTool", "RoiTool", "MeshCorrectorTool"})
    for (bool right : {true, false})
      if (ToolPtr tool = m_toolchain->GetToolFactory()->FindTool(name, right))
        if (ToolMenuHandler* handler = tool->GetMenuHandler()) handler->ResetTool();
  const std::string primary = m_toolchain->GetPrimaryToolName();
  if (!primary.empty()) SetTool(true, primary);
  const std::string secondary = m_toolchain->GetSecondaryToolName();
  if (!secondary.empty()) SetTool(false, secondary);
}

void MenuStateMachine::ReloadVoxelMenu() {
  if (!IsGivenState(IState::MENU_DENSE_VOXEL_ACTION)) return;
  PopState();
  PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION);
}

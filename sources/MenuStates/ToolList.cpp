// The machine's documents and the tool list: loading the menus of the tool
// chain, the tool list of every tool, and what the list shows of the hands'
// tools.
#include <algorithm>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

// Tint for restricted tools in both highlight callbacks below; RefreshHiddenTools uses a slightly
// darker grey of its own, 0.25.
const glm::vec4 kRestrictedGrey(0.3f, 0.3f, 0.3f, 1.0f);

// The hands' tool menus are about to be deleted, and with them the
// documents their tools' menu handlers built: the handlers are detached
// (they hear nothing and keep no pointer into the old documents).
void DetachMenuHandlers(Toolchain* toolchain) {
  // SetToolchain passes the chain it had before, which is null the first time.
  if (!toolchain) return;
  // The current tool of each hand is enough here: SetTool disables the handlers of the tools a
  // hand lets go of when it shows another one.
  for (bool right : {true, false})
    if (const ToolPtr& tool = toolchain->GetCurrentTool(right))
      if (ToolMenuHandler* handler = tool->GetMenuHandler()) {
        // The handler stays registered with the event manager, so this flag is what keeps it
        // quiet. SetTool clears it again once it has built and attached a fresh menu.
        handler->SetDisabled(true);
        handler->m_menu = nullptr;
      }
}

// Exact, case-sensitive comparison; an empty list contains nothing.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Hides and deactivates together, so a hidden label takes no input either. A missing parent or
// child is passed over.
void SetVisible(GUIWidget* parent, const char* name, bool visible) {
  if (GUIWidget* widget = parent ? parent->FindChild(name) : nullptr) {
    widget->SetVisible(visible);
    widget->SetActive(visible);
  }
}

// The column rule of the tool list: the first column holds two tools, the
// next ones five, seven, four and the rest.
int MinimumColumn(int i) {
  // The thresholds are tested from the highest down, so the first match wins: 0-1 give column 0,
  // 2-6 column 1, 7-13 column 2, 14-17 column 3, and 18 onwards column 4.
  if (i >= 18) return 4;
  if (i >= 14) return 3;
  if (i >= 7) return 2;
  if (i >= 2) return 1;
  return 0;
}

}  // namespace

// Swaps the tool chain and rebuilds every document that shows its tools. The old chain is dealt
// with first, while m_toolchain still points to it; a null chain is accepted and leaves the tool
// list without buttons.
void MenuStateMachine::SetToolchain(std::shared_ptr<Toolchain> toolchain) {
  DetachMenuHandlers(m_toolchain.get());
  // The old chain is shared and may outlive this call, so its callback, which captures this
  // machine, is taken off before the pointer is dropped.
  if (m_toolchain) m_toolchain->SetToolShownCallback(nullptr);
  m_toolchain = std::move(toolchain);
  // From here on a tool shown by the chain reaches the hand's bar through SetTool.
  if (m_toolchain)
    m_toolchain->SetToolShownCallback(
        [this](bool right, const std::string& name) { SetTool(right, name); });
  ReloadToolbar(m_eventManager);
}

// Deletes and reloads the machine's documents, so it can run any number of times. Widget pointers
// taken from the earlier documents are invalid afterwards; the ones kept in members are cleared or
// set again here.
void MenuStateMachine::ReloadToolbar(SB::EventManager* eventManager) {
  // The root is the address of the member, which lets one loop delete the old document and store
  // the new one in place. The bit is the mask its listeners are registered with.
  struct Document {
    GUIWidget** root;
    const char* file;
    std::uint64_t bit;
  };
  const Document documents[] = {
      {&m_navigationBar, "NavigationBar.xml", kNavigationBarBit},
      {&m_toolbarRight, "ToolbarRight.xml", kToolbarRightBit},
      {&m_toolbarLeft, "ToolbarLeft.xml", kToolbarLeftBit},
      {&m_prompt, "Prompt.xml", kPromptBit},
      {&m_toolListDocument, "ToolList.xml", kToolListBit},
      {&m_toolmenuRight, "ToolmenuRight.xml", kToolmenuRightBit},
      {&m_toolmenuLeft, "ToolmenuLeft.xml", kToolmenuLeftBit},
      {&m_viewerPodium, "ViewerPodium.xml", kViewerPodiumBit},
  };
  // This points into the tool list document deleted below; BuildToolList finds the new container.
  m_toolList = nullptr;
  // A tool's radial menu may go with the old tool chain: the machine's own
  // stand in until a tool of the new one installs its menu.
  m_radialLeft = m_radialTemplate;
  m_radialRight = m_radialClone;
  // Must run before the loop: the handlers' menus are children of the tool menu documents that it
  // deletes. When SetToolchain calls, this pass already works on the new chain.
  DetachMenuHandlers(m_toolchain.get());
  // The prompt the old document showed is gone with it.
  if (m_replacedPrompt == m_prompt) m_replacedPrompt = nullptr;
  for (const Document& document : documents) {
    // Listeners go before the widgets, or the event manager would be left with pointers to deleted
    // ones.
    if (*document.root) {
      (*document.root)->UnregisterListeners();
      delete *document.root;
    }
    // A document that cannot be read leaves its menu out (the loader names
    // the file and line); the other menus still load.
    *document.root = GUILoader::GetInstance().LoadDOC(document.file);
    // Without an event manager the documents still load and can be drawn, but answer no input.
    if (*document.root && eventManager)
      (*document.root)->RegisterListeners(eventManager, document.bit);
  }
  if (m_viewerPodium)
    if (auto* volume = dynamic_cast<Slider*>(m_viewerPodium->FindChild("VolumeSlider"))) {
      // The range runs from 0 to 4, so a stored gain of 1.0 lies a quarter of the way along it.
      volume->SetRange(0.0f, 4.0f);
      volume->SetValue(ConfigManager::GetFloatVariable("globalAudioGain"));
    }
  // The copies the narrator display shows of the other user's bars and
  // menus: never registered, so they answer no pointer.
  for (GUIWidget** mirror :
       {&m_mirrorToolbarRight, &m_mirrorToolbarLeft, &m_mirrorToolmenuRight, &m_mirrorToolmenuLeft})
    delete *mirror;
  m_mirrorToolbarRight = GUILoader::GetInstance().LoadDOC("ToolbarRight.xml");
  m_mirrorToolbarLeft = GUILoader::GetInstance().LoadDOC("ToolbarLeft.xml");
  m_mirrorToolmenuRight = GUILoader::GetInstance().LoadDOC("ToolmenuRight.xml");
  m_mirrorToolmenuLeft = GUILoader::GetInstance().LoadDOC("ToolmenuLeft.xml");
  // Needs the tool list document loaded in the loop above, and works once for each load because it
  // uses up the template.
  BuildToolList();
  // The mirror bars show the other user's tools without slot highlights.
  const glm::vec4 white = GUILoader::GetInstance().GetColorVariable("White");
  for (GUIWidget* bar : {m_mirrorToolbarRight, m_mirrorToolbarLeft}) {
    if (!bar) continue;
    for (int k = 1; k <= 3; ++k) {
      if (GUIWidget* button = bar->FindChild("Tool" + std::to_string(k) + "Button")) {
        // Grey button with a white icon, for all three slots alike; on the hands' own bars SetTool
        // greys the icons of the slots not chosen instead.
        button->GetRenderProxy().SetColor(glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
        ShowWidget(button->FindChild("ToolLabel"), false);
        if (GUIWidget* icon = button->FindChild("Icon")) icon->GetRenderProxy().SetColor(white);
      }
      ShowWidget(bar->FindChild("Indicator" + std::to_string(k)), false);
    }
  }
  // Fresh documents show no prompt, tool list or podium: a prompt view left
  // visible would refuse every prompt.
  if (m_display)
    for (int view : {6, 7, 8}) m_display->SetViewVisible(view, false);
  m_promptTimer = -1.0f;
  m_pinLookLocked = -1;
}

// Fills the list with one clone of the template for each tool, then deletes the template. The
// template is taken out of the document, so a second call without a reload would find none and
// leave m_toolList null.
void MenuStateMachine::BuildToolList() {
  m_toolList = m_toolListDocument ? m_toolListDocument->FindChild("ToolList") : nullptr;
  GUIWidget* templ =
      m_toolListDocument ? m_toolListDocument->RemoveChildByName("ToolButtomTemplate") : nullptr;
  // Both parts are needed. With m_toolList null, the refresh and the hand callback skip their work
  // on the buttons; a document that did not load at all gives no second warning here.
  if (!m_toolList || !templ) {
    if (m_toolListDocument)
      Print(LOG_WARNING, "ToolList.xml has no \"ToolList\" container or no \"ToolButtomTemplate\"");
    delete templ;
    m_toolList = nullptr;
    return;
  }
  // ReloadToolbar has registered the whole document by now. The template and the old children
  // leave the event manager before they are deleted, and the list is registered again at the end
  // with its new buttons.
  templ->UnregisterListeners();
  m_toolList->UnregisterListeners();
  m_toolList->DeleteChildren();
  // One shader serves every icon; if it is null, the icons keep the template's material.
  SB::Shader* sprite =
      SB::ShaderManager::GetInstance().GetShader("SpriteTextured.vs", "SpriteTextured.fs");
  const bool torch = m_core && m_core->GetTorchMode();
  // Without a tool chain this stays empty and the loop, which uses the chain unchecked, does not
  // run.
  std::vector<ToolListEntry> tools;
  if (m_toolchain) tools = m_toolchain->GetToolFactory()->GetToolList();
  int column = 0;
  int row = 0;
  for (size_t index = 0; index < tools.size(); ++index) {
    const int i = static_cast<int>(index);
    const std::string& name = tools[index].name;
    ToolPtr tool = m_toolchain->GetToolFactory()->GetPrimaryTool(name);
    // A name without a primary tool still gets a button, with empty text and icon file.
    const ToolDisplayStrings strings = tool ? tool->GetDisplayStrings() : ToolDisplayStrings{};
    // The column rule counts every index, also those of skipped tools.
    if (column < MinimumColumn(i)) {
      // At index 2, for example, the minimum rises from 0 to 1, so that tool starts column 1 at
      // row 0.
      column = MinimumColumn(i);
      row = 0;
    }
    // The skip comes before the row advances, so a left-out tool makes no gap in its column.
    if (!torch && (name == "BlockSelectorTool" || name == "AutoTrackingTool")) continue;
    GUIWidget* button = templ->Clone();
    std::string display = strings.displayName;
    // These are positions in the factory's list, not tool names: changing the order of that list
    // changes which labels are broken at their spaces, as it does the column rule and the fixed
    // place of index 25.
    if (i == 12 || i == 19 || i == 20 || i == 23 || i == 24) {
      std::replace(display.begin(), display.end(), ' ', '\n');
      if (display == "Auto\nSegment")
        if (GUIWidget* label = button->FindChild("ToolButtomLabel"))
          label->SetAnchorValue(AnchorTerm::BOTTOM, AnchorTerm::PT, -15.0f);
    }
    float x, y;
    // Index 25 stands left of the first column and does not use up a row.
    if (i == 25) {
      x = -125.0f;
      y = 65.0f;
    } else {
      // Columns are 211 points apart and rows 129. Column 2, row 3 gives x = 85 + 422 = 507 and y
      // = 65 + 387 = 452, the place of index 10 when no tool of that column is skipped.
      x = 85.0f + 211.0f * static_cast<float>(column);
      y = 65.0f + 129.0f * static_cast<float>(row);
      ++row;
    }
    button->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, x);
    button->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, y);
    if (GUIWidget* icon = button->FindChild("icon"); icon && sprite) {
      std::shared_ptr<SB::Material> material =
          SB::MaterialManager::GetInstance().CreateMaterial("AutoGenerated Material", sprite);
      std::shared_ptr<SB::MaterialInstance> instance =
          material->CreateInstance(strings.displayName);
      instance->AddTexture(SB::TextureManager::GetInstance().GetTexture(strings.iconFile));
      icon->GetRenderProxy().SetMaterial(instance);
    }
    // The widget's name is the shown text, which the highlights and RefreshHiddenTools compare
    // with the restricted names; the button's argument holds the tool's own name, which is
    // compared with the hands' tools.
    button->SetName(display);
    if (auto* label = dynamic_cast<Label*>(button->FindChild("ToolButtomLabel")))
      label->SetText(display);
    if (auto* asButton = dynamic_cast<Button*>(button)) {
      // A neutral action until m_toolListHand appends the hand.
      asButton->SetAction("tool_list_buttom_action");
      asButton->SetArgument(name);
    }
    m_toolList->AddChild(button);
  }
  delete templ;
  // Tints the buttons, so it has to follow the loop that adds them.
  RefreshHiddenTools();
  if (m_eventManager) m_toolList->RegisterListeners(m_eventManager, kToolListBit);

  // Gives every button the action of one hand, so a press already says which hand receives the
  // tool. The list is looked up at call time, since a reload replaces it.
  m_toolListHand = [this](bool right) {
    if (!m_toolList) return;
    const std::string action =
        std::string("tool_list_buttom_action_") + (right ? "primary" : "secondary");
    for (GUIWidget* child : m_toolList->GetChildren())
      if (auto* button = dynamic_cast<Button*>(child)) button->SetAction(action);
  };
  // Marks the tool of one hand, the one the list is open for, by the colour of the button's icon.
  // All four labels are hidden first, which clears what m_twoHandHighlight may have shown.
  m_handHighlight = [this](GUIWidget* button) {
    if (!button || !m_toolchain) return;
    SetVisible(button, "RightToolLabel", false);
    SetVisible(button, "LeftToolLabel", false);
    SetVisible(button, "RestrictedToolLabelTop", false);
    SetVisible(button, "RestrictedToolLabelBottom", false);
    GUIWidget* icon = button->FindChild("icon");
    if (!icon) return;
    const GUILoader& loader = GUILoader::GetInstance();
    const bool restricted = Contains(m_toolchain->GetRestrictedToolNames(), button->GetName());
    icon->GetRenderProxy().SetColor(restricted ? kRestrictedGrey
                                               : loader.GetColorVariable("OffWhite"));
    auto* asButton = dynamic_cast<Button*>(button);
    const std::string tool = asButton ? asButton->GetArgument() : std::string();
    // Without a display the secondary hand is assumed.
    const bool primary = m_display && m_display->GetIsToolListPrimary();
    // Runs after the restricted tint and replaces it, so a restricted tool that the hand holds
    // still shows as held.
    if ((primary && tool == m_toolchain->GetPrimaryToolName()) ||
        (!primary && tool == m_toolchain->GetSecondaryToolName()))
      icon->GetRenderProxy().SetColor(loader.GetColorVariable("Accent") * 1.5f);
  };
  // Marks the narrator's two tools at once, by hand labels and by the colour of the button itself
  // instead of its icon. A tool held in both hands shows both labels.
  m_twoHandHighlight = [this](GUIWidget* button) {
    if (!button || !m_toolchain) return;
    auto* asButton = dynamic_cast<Button*>(button);
    const std::string tool = asButton ? asButton->GetArgument() : std::string();
    SetVisible(button, "RightToolLabel", tool == m_narratorRightTool);
    SetVisible(button, "LeftToolLabel", tool == m_narratorLeftTool);
    SetVisible(button, "RestrictedToolLabelTop", false);
    SetVisible(button, "RestrictedToolLabelBottom", false);
    const GUILoader& loader = GUILoader::GetInstance();
    const bool restricted = Contains(m_toolchain->GetRestrictedToolNames(), button->GetName());
    button->GetRenderProxy().SetColor(restricted ? kRestrictedGrey
                                                 : loader.GetColorVariable("Button") * 1.5f);
    // Held tools turn white last, over the restricted grey.
    if (tool == m_narratorRightTool || tool == m_narratorLeftTool)
      button->GetRenderProxy().SetColor(loader.GetColorVariable("White"));
  };
}

// The chain works out its restricted names first, even when no list is loaded; the buttons are
// then tinted from that result.
void MenuStateMachine::RefreshHiddenTools() {
  if (!m_toolchain) return;
  m_toolchain->RefreshToolList();
  if (!m_toolList) return;
  const std::vector<std::string>& restricted = m_toolchain->GetRestrictedToolNames();
  for (GUIWidget* child : m_toolList->GetChildren())
    child->GetRenderProxy().SetColor(Contains(restricted, child->GetName())
                                         ? glm::vec4(0.25f, 0.25f, 0.25f, 1.0f)
                                         : glm::vec4(1.0f));
}

// Counts every closing and unchecks the dropdown buttons of the user's own two bars; the mirror
// bars are left alone.
void MenuStateMachine::ToolListClosed() {
  ++m_toolListClosings;
  for (GUIWidget* bar : {m_toolbarRight, m_toolbarLeft}) {
    if (!bar) continue;
    for (const char* name :
         {"ToolListDropdownButton1", "ToolListDropdownButton2", "ToolListDropdownButton3"})
      if (auto* button = dynamic_cast<Button*>(bar->FindChild(name))) button->SetChecked(false);
  }
}

/*
 * Fills the help page from a fixed table of tutorials and routes its buttons: a row's argument
 * carries a presentation path to the player, and the online links open a browser only after a
 * prompt is accepted. Build must run first, since it loads the widget tree that the tab and list
 * code searches. Tab visibility is the one shared state: the tab switch sets it, and Update reads
 * it on each tick to paint the matching button.
 */
#include "MenuStates/HelpMenuState.h"

#include <cfloat>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/WebBrowser.h"

using SB::BasicEvents::GUIAction;

namespace {

struct Tutorial {
  const char* title;
  const char* file;
};

// Row i of the list shows entry i. The array is sized by kTutorialCount, so an extra entry does
// not compile, while a missing one would leave null pointers that the std::string built from the
// file name cannot take.
constexpr Tutorial kTutorials[HelpMenuState::kTutorialCount] = {
    {"Introduction", "Introduction.vlp"},
    {"Basic Controls", "Basic Controls.vlp"},
    {"Menu Management", "Menu Management.vlp"},
    {"Visualization Menu", "Visualization Menu.vlp"},
    {"Tools and Tool Menus", "Tools and Tool Menus.vlp"},
    {"Delete Mode", "Delete Mode.vlp"},
};

// Sets visibility and activity together, so that a tab is never left hidden but active. A null
// widget is ignored, which lets callers pass a FindChild result unchecked.
void ShowWidget(GUIWidget* widget, bool shown) {
  if (!widget) return;
  widget->SetVisible(shown);
  widget->SetActive(shown);
}

// Does nothing when the parent is null, the child is missing or the child is not a Label.
void SetLabel(GUIWidget* parent, const char* name, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(parent ? parent->FindChild(name) : nullptr))
    label->SetText(text);
}

}  // namespace

// An index outside 0 to kTutorialCount - 1 gives "", never null: 5 is the last title, 6 and -1 are
// empty.
const char* HelpMenuState::TutorialTitle(int i) {
  return i >= 0 && i < kTutorialCount ? kTutorials[i].title : "";
}

const char* HelpMenuState::TutorialFile(int i) {
  return i >= 0 && i < kTutorialCount ? kTutorials[i].file : "";
}

HelpMenuState::HelpMenuState(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {
  m_itemTemplate = GUILoader::GetInstance().LoadDOC("HelpMenuButtonTemplate.xml");
}

// The template is owned here because the list only receives clones of it; the base class deletes
// the root. Deleting null is harmless if the template did not load.
HelpMenuState::~HelpMenuState() { delete m_itemTemplate; }

void HelpMenuState::Build() {
  ListenForActions();
  m_root = GUILoader::GetInstance().LoadDOC("HelpMenu.xml");
  // Without a document no handler is added, so the page's actions all fall through to the base
  // class as unknown names.
  if (!m_root) return;
  BuildTutorialList();
  // The commands page scrolls freely.
  if (auto* commands = dynamic_cast<ScrollWindow*>(m_root->FindChild("CommandsScrollList")))
    commands->SetSnapInterval(FLT_MIN);
  ShowWidget(m_root->FindChild("TutorialsTab"), true);
  ShowWidget(m_root->FindChild("CommandsTab"), false);
  if (auto* slider = dynamic_cast<Slider*>(m_root->FindChild("ExampleSlider")))
    slider->SetValue(0.5f);
  m_actions.Add("button_tutorialsTab", [this](const GUIAction&) { ShowTutorialsTab(true); });
  m_actions.Add("button_commandsTab", [this](const GUIAction&) { ShowTutorialsTab(false); });
  m_actions.Add("help_menu_action", [this](const GUIAction& e) { PlayTutorial(e.argument); });
  m_actions.Add("help_exit", [this](const GUIAction&) { m_owner->PopState(); });
  // Hides view 0 but leaves this state on the stack, unlike help_exit, which pops it.
  m_actions.Add("close_menu", [this](const GUIAction&) {
    if (Core* core = GetCore())
      if (VirtualDisplay* display = core->GetVirtualDisplay()) display->SetViewVisible(0, false);
  });
  m_actions.Add("online_tutorials", [this](const GUIAction&) { AskToOpen(false); });
  m_actions.Add("online_commands", [this](const GUIAction&) { AskToOpen(true); });
}

void HelpMenuState::BuildTutorialList() {
  auto* list = dynamic_cast<ScrollWindow*>(m_root ? m_root->FindChild("TutorialsScrollList")
                                                  : nullptr);
  if (!list || !m_itemTemplate) return;
  // Empties the list first, so that a second call rebuilds the rows instead of doubling them.
  list->DeleteChildren();
  for (int i = 0; i < kTutorialCount; ++i) {
    GUIWidget* row = m_itemTemplate->Clone();
    row->ClearAnchors();
    row->AddAnchor(1, 0, 0.0f);
    // Rows are stacked one pitch apart: with a pitch of 85, row 0 sits at 0, row 2 at 170 and row
    // 5 at 425.
    row->AddAnchor(4, 2, kTutorialPitch * static_cast<float>(i));
    row->AddAnchor(2, 0, 0.0f);
    if (auto* button = dynamic_cast<Button*>(row->FindChild("Button"))) {
      button->SetName(kTutorials[i].title);
      // This argument comes back in the action event and is handed to PlayTutorial as its path,
      // for example "training/Delete Mode.vlp".
      button->SetArgument(std::string("training/") + kTutorials[i].file);
    }
    if (auto* label = dynamic_cast<Label*>(row->FindChild("ButtonLabel"))) {
      label->SetText(kTutorials[i].title);
      label->SetFontStyle(1);
    }
    list->AddChild(row);
  }
  // Six rows of 85 give a length of 510, and snapping by the same pitch lines the list up with
  // whole rows.
  list->SetScrollingLength(kTutorialPitch * kTutorialCount);
  list->SetSnapInterval(kTutorialPitch);
  if (GetEventManager()) m_root->RegisterListeners(GetEventManager(), 1);
}

void HelpMenuState::Update(float) {
  if (!m_root) return;
  GUILoader& loader = GUILoader::GetInstance();
  GUIWidget* tutorialsButton = m_root->FindChild("button_tutorialTab");
  GUIWidget* commandsButton = m_root->FindChild("button_commandsTab");
  const glm::vec4 transparent = loader.GetColorVariable("Transparent");
  const glm::vec4 background = loader.GetColorVariable("Background");
  // Both buttons are cleared before one is painted, so the highlight follows the visible tab
  // without remembering the previous one.
  if (tutorialsButton) tutorialsButton->GetRenderProxy().SetColor(transparent);
  if (commandsButton) commandsButton->GetRenderProxy().SetColor(transparent);
  GUIWidget* tutorials = m_root->FindChild("TutorialsTab");
  // A missing tutorials tab counts as hidden, so the commands button is highlighted then.
  if (tutorials && tutorials->IsVisible()) {
    if (tutorialsButton) tutorialsButton->GetRenderProxy().SetColor(background);
    SetLabel(tutorialsButton, "TutorialsLabel", "<b>Tutorials</b>");
  } else {
    if (commandsButton) commandsButton->GetRenderProxy().SetColor(background);
    SetLabel(commandsButton, "CommandsLabel", "<b>Commands</b>");
  }
}

// Update only ever writes the bold label of the visible tab, so the plain text of the tab being
// left has to be restored here.
void HelpMenuState::ShowTutorialsTab(bool tutorials) {
  GUIWidget* tutorialsTab = m_root ? m_root->FindChild("TutorialsTab") : nullptr;
  GUIWidget* commandsTab = m_root ? m_root->FindChild("CommandsTab") : nullptr;
  if (tutorials) {
    ShowWidget(tutorialsTab, true);
    // Needed because leaving this tab unregisters its listeners; without it the tutorial buttons
    // would stay dead after a return from the commands.
    if (tutorialsTab && GetEventManager()) tutorialsTab->RegisterListeners(GetEventManager(), 1);
    ShowWidget(commandsTab, false);
    SetLabel(m_root ? m_root->FindChild("button_commandsTab") : nullptr, "CommandsLabel",
             "Commands");
  } else {
    ShowWidget(tutorialsTab, false);
    // Hidden tutorial buttons must not start a tutorial.
    if (tutorialsTab) tutorialsTab->UnregisterListeners();
    ShowWidget(commandsTab, true);
    SetLabel(m_root ? m_root->FindChild("button_tutorialTab") : nullptr, "TutorialsLabel",
             "Tutorials");
  }
}

void HelpMenuState::PlayTutorial(const std::string& path) {
  Core* core = GetCore();
  PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
  if (!presentations) return;
  // Whatever is playing, narration included, is stopped before the new presentation starts. With
  // no presentation manager the method has already returned and nothing is stopped.
  presentations->StopPlaying(true);
  if (NarrationPlayer* narration = core->GetNarrationPlayer()) narration->StopPlaying();
  presentations->PlayPresentation(boost::filesystem::path(path));
  presentations->UpdatePresentationOverview();
}

void HelpMenuState::AskToOpen(bool commands) {
  Core* core = GetCore();
  const Platform::HelpPage page =
      commands ? Platform::HelpPage::VoiceCommandList : Platform::HelpPage::Academy;
  // The prompt's answer arrives through the callbacks, which are given in the order of the button
  // texts: Cancel does nothing, Open runs the lambda, and the empty third button has none. The
  // lambda copies core and page instead of referring to this function's locals, which may be gone
  // by the time it runs.
  m_owner->ShowPrompt(
      "A browser window will be opened outside of VR.",
      commands ? "Open online command list?" : "Open online tutorials?", "Cancel", "Open", "",
      [] {},
      [core, page] {
        // Core may be null and so may its HUD; the page is still opened then, only without an
        // on-screen message.
        HUD* hud = core ? core->GetHUD() : nullptr;
        if (!Platform::OpenHelpPage(ConfigManager::GetStringVariable("helpWebsiteHost"), page)) {
          Print(LOG_WARNING, "The online help page is not opened: see the message before");
          if (hud) hud->ShowMessage("The help page could not be opened", 2000);
          return;
        }
        if (hud) hud->ShowMessage("Browser window opened", 2000, true);
      },
      nullptr);
}

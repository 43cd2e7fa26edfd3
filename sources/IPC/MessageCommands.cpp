// A message on the heads-up display, and the refresh of the project and
// presentation lists.

#include "Core/Core.h"
#include "Core/HUD.h"
#include "IPC/internal/IPCCommands.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "cards/CardManager.h"

using namespace IPCDetail;

namespace {

constexpr int kMessageWrapWidth = 500;
constexpr int kMessageMilliseconds = 15000;
// The receivers of the main menu's actions.
constexpr uint32_t kRefreshEventMask = 1;

}  // namespace

// Puts a carriage return before every line feed, so "a\nb" grows from three characters to four.
std::string HUDMessageTextOf(const std::string& text) {
  std::string shown;
  // The extra eighth is only a guess at the number of line feeds; a text with more of them makes
  // the string grow as usual.
  shown.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') shown.push_back('\r');
    shown.push_back(c);
  }
  return shown;
}

void HUDMessageCommand::Execute(const void* data, size_t size) {
  const std::string text = HUDMessageTextOf(PayloadText(data, size));
  // Only the line feeds are handled on the calling thread. The text is captured by value, and
  // wrapping and display wait for the completion.
  RunAsCompletion(
      shared_from_this(),
      [text](IPCCommand& self) {
        TextEngine& engine = TextEngine::GetInstance();
        const std::string wrapped =
            engine.GetWordWrappedString(text, kMessageWrapWidth, engine.GetFontStyleIndex("Large"));
        if (HUD* hud = self.GetCore()->GetHUD())
          hud->ShowMessage(wrapped, kMessageMilliseconds, true);
        self.PushMessage("Message displayed.");
        self.Finish();
      },
      "show message");
}

void RefreshListsCommand::Execute(const void*, size_t) {
  RunAsCompletion(
      shared_from_this(),
      [](IPCCommand& self) {
        Core* core = self.GetCore();
        // The card manager's trees are refreshed whatever menu is showing; without a card manager
        // the rest still runs.
        if (CardManager* cards = core->GetCardManager()) {
          cards->RefreshProjectTreeView();
          cards->RefreshPresentationTreeView();
        }
        MenuStateMachine* menus = core->GetMenuStateMachine();
        // The main menu's list is refreshed by an event, sent only while that menu is the current
        // state. In any other state the command still replies and finishes.
        if (menus && menus->IsGivenState(IState::MENU_MAIN)) {
          SB::BasicEvents::GUIAction refresh;
          refresh.action = "mm_refresh_scroll_items";
          if (SB::EventManager* events = menus->GetEventManager())
            events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(refresh, kRefreshEventMask);
        }
        self.PushMessage("Refreshed project and presentation list.");
        self.Finish();
      },
      "refresh lists");
}

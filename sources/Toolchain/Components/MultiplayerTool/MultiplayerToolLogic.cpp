// The multiplayer tool's radial menu, confetti and card prompt (see
// MultiplayerTool.h).

#include <string>

#include "Core/Core.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/ConfettiManager.h"
#include "PresenterStudio/Podium.h"
#include "PresenterStudio/Preview.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace {

// Turns one hand's buttons and radial menu into confetti, muting, slide steps and the prompt that
// offers to open a card's project. Most handlers do not touch the radial menu themselves: they set
// m_radialDirty, and the next Update calls RefreshRadialMenu. There m_cardHandled decides between
// binding the party and mute buttons and showing the prompt, while m_declinedCard keeps a refused
// card from being offered again on the next touchpad press. The confetti emitter is shared by both
// hands, so each release checks whose it is.
constexpr int kPartyUp = 0, kPartyDown = 1, kPartyLeft = 2, kPartyRight = 3;
constexpr int kPartySelected = static_cast<int>(RadialMenuButtonEvent::Select);
constexpr uint32_t kPartyGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kPartyTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
constexpr uint32_t kPartyTrigger = SB::VR::IController::BUTTON_TRIGGER;

// A true result also proves that core and its client exist, which is why callers use both
// afterwards without a check of their own.
bool PartyInSession(const Core* core) {
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  return client && client->IsActiveState();
}

}  // namespace

MultiplayerToolLogic::MultiplayerToolLogic(Tool* owner)
    : ToolComponent(owner), m_tool(owner), m_self(std::make_shared<MultiplayerToolLogic*>(this)) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_nextIcon = textures.GetTexture("next_icon.pvr");
  m_confettiIcon = textures.GetTexture("confetti.pvr");
  m_previousIcon = textures.GetTexture("previous_icon.pvr");
  m_micOffIcon = textures.GetTexture("micOff.pvr");
  m_micOnIcon = textures.GetTexture("micOn.pvr");
}

// Clearing the shared pointer makes a prompt answered later do nothing, even if that answer holds
// the shared object at this moment.
MultiplayerToolLogic::~MultiplayerToolLogic() { *m_self = nullptr; }

Core* MultiplayerToolLogic::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

// Binds only Left and Right. Up and Down follow from the first Update, because m_radialDirty
// starts out true.
void MultiplayerToolLogic::Initialize(const pugi::xml_node&) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(kPartyRight, m_nextIcon);
  radial->SetButtonCallback(kPartyRight, kPartySelected, [this] { NextSlide(); });
  radial->SetButtonLabel(kPartyRight, "Next Slide");
  radial->SetButtonIcon(kPartyLeft, m_previousIcon);
  radial->SetButtonCallback(kPartyLeft, kPartySelected, [this] { PreviousSlide(); });
  radial->SetButtonLabel(kPartyLeft, "Previous Slide");
}

// Any state other than Connected restricts the tool, and so does having no client.
bool MultiplayerToolLogic::IsRestricted() const {
  const Core* core = CoreOf();
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  return !client || client->GetState() != MultiplayerClient::Connected;
}

// On false neither output is written, so callers give them starting values.
bool MultiplayerToolLogic::CurrentSlide(std::string& path, bool& card) const {
  const Core* core = CoreOf();
  const SupplementalFileManager* files = core ? core->GetSupplementalFileManager() : nullptr;
  const SupplementalLibrary* library = core ? core->GetSupplementalLibrary() : nullptr;
  if (!files || !library) return false;
  const PathList list = library->GetActiveFilesList();
  const int i = files->GetSlideIndex();
  // The index and the file list come from different objects and may disagree: with three files, -1
  // and 3 both mean there is no current slide. The sign is tested before the cast, which would
  // turn -1 into a huge number.
  if (i < 0 || static_cast<size_t>(i) >= list.size()) return false;
  const boost::filesystem::path& slide = list[static_cast<size_t>(i)];
  path = slide.string();
  card = SupplementalLibrary::GetFileFormat(slide) == SupplementalLibrary::VLC;
  return true;
}

void MultiplayerToolLogic::LabelMute() {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  const Core* core = CoreOf();
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!radial) return;
  // Icon and label show what pressing the button will do, not the present state: a muted client
  // gets the microphone-on icon and "Unmute". Without a client the button reads "Mute".
  const bool muted = client && client->GetIsMuted();
  radial->SetButtonIcon(kPartyDown, muted ? m_micOnIcon : m_micOffIcon);
  radial->SetButtonLabel(kPartyDown, muted ? "Unmute" : "Mute");
}

void MultiplayerToolLogic::BindPartyAndMute() {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonCallback(kPartyUp, kPartySelected, [this] { StartParty(); });
  radial->SetButtonIcon(kPartyUp, m_confettiIcon);
  radial->SetButtonLabel(kPartyUp, "Party Mode");
  radial->SetButtonCallback(kPartyDown, kPartySelected, [this] { ToggleMute(); });
  LabelMute();
}

// Asks only when the current slide is a card that has not been dealt with. Otherwise it binds
// party and mute and marks the card as handled.
void MultiplayerToolLogic::RefreshRadialMenu() {
  std::string path;
  bool card = false;
  const bool current = CurrentSlide(path, card);
  if (!current || m_cardHandled || !card) {
    BindPartyAndMute();
    m_cardHandled = true;
  } else {
    Core* core = CoreOf();
    const std::weak_ptr<MultiplayerToolLogic*> self = m_self;
    // Wraps a member function into a callback for the prompt, which may be answered after this
    // tool is gone. It therefore holds a weak reference instead of this, and calls the step only
    // if the logic still exists.
    const auto answer = [self](void (MultiplayerToolLogic::*step)()) {
      return [self, step] {
        const auto logic = self.lock();
        if (logic && *logic) ((*logic)->*step)();
      };
    };
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
      menus->ShowPrompt("Are you sure you want to launch the project associated with this card?",
                        "Launch project?", "Cancel", "Launch", "",
                        answer(&MultiplayerToolLogic::DeclineCard),
                        answer(&MultiplayerToolLogic::LaunchCard), nullptr);
  }
  // Cleared in both cases, so an open prompt is not raised again on every update.
  m_radialDirty = false;
}

// Marks the card as handled, so the next refresh brings the party and mute buttons back. The path
// is remembered: a touchpad press on the same slide does not ask again, but one on another card
// does.
void MultiplayerToolLogic::DeclineCard() {
  m_radialDirty = true;
  m_cardHandled = true;
  std::string path;
  bool card = false;
  m_declinedCard = CurrentSlide(path, card) ? path : std::string();
}

void MultiplayerToolLogic::LaunchCard() {
  m_radialDirty = true;
  m_declinedCard.clear();
  std::string path;
  bool card = false;
  // The slide is looked up anew because it may have changed while the prompt was open; nothing is
  // launched unless it is a card now.
  if (!CurrentSlide(path, card) || !card) return;
  // The card file's saved view, which opens the card's project.
  Core* core = CoreOf();
  if (SupplementalFileManager* files = core ? core->GetSupplementalFileManager() : nullptr)
    files->LaunchVLC(path);
  m_cardHandled = false;
}

void MultiplayerToolLogic::StepSlide(bool forward) {
  Core* core = CoreOf();
  if (!core) return;
  Podium* podium = core->GetPodium();
  // Stepping takes place in recorder mode. The mode is set only when it differs, so repeated steps
  // do not set it again.
  if (podium && podium->GetMode() != Podium::kRecorderMode) podium->SetMode(Podium::kRecorderMode);
  if (Preview* preview = core->GetPreview()) {
    if (forward)
      preview->NextSlide();
    else
      preview->PreviousSlide();
  }
  // Forgetting the refusal means that coming back to a declined card asks again. With the handled
  // flag cleared, the next refresh prompts if the new slide is a card, and otherwise sets the flag
  // back.
  m_declinedCard.clear();
  m_radialDirty = true;
  m_cardHandled = false;
}

void MultiplayerToolLogic::NextSlide() { StepSlide(true); }

void MultiplayerToolLogic::PreviousSlide() { StepSlide(false); }

// Outside a session the confetti is shown here directly. In a session the party goes out through
// the client, stamped with the client's time.
void MultiplayerToolLogic::StartParty() {
  Core* core = CoreOf();
  if (!core) return;
  ConfettiManager* confetti = core->GetConfettiManager();
  MultiplayerClient* client = core->GetMultiplayerClient();
  if (PartyInSession(core)) {
    client->UpdatePartyMode(client->GetTime());
    // The session's copy reaches every other participant; a narration being
    // recorded shows it here as well.
    const NarrationPlayer* player = core->GetNarrationPlayer();
    if (confetti && player && player->GetState() == NarrationPlayer::Recording)
      confetti->Celebrate();
  } else if (confetti) {
    confetti->Celebrate();
  }
}

void MultiplayerToolLogic::ToggleMute() {
  Core* core = CoreOf();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client) return;
  // The radial label is not changed here; LabelMute catches up when the touchpad is released. The
  // dirty flags make the menus of both hands follow.
  client->SetIsMuted(!client->GetIsMuted());
  client->SetAreMenusDirty({true, true});
}

bool MultiplayerToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&,
                                         uint32_t button) {
  Core* core = CoreOf();
  ConfettiManager* confetti = core ? core->GetConfettiManager() : nullptr;
  if (button == kPartyTrigger) {
    // There is a single emitter, so pulling the trigger takes the stream over from the other hand.
    // A confetti manager is found only through m_tool, so m_tool is not null here.
    if (confetti) confetti->SetEmitter(m_tool->GetController());
    return true;
  }
  if (button == kPartyGrip) {
    // The grip stops the stream whichever hand it belongs to, unlike the trigger's release.
    if (confetti) confetti->SetEmitter(nullptr);
    if (PartyInSession(core))
      core->GetMultiplayerClient()->UpdateConfetti({0.0, m_tool->GetIsPrimary()});
    return false;
  }
  if (button == kPartyTouchpad) {
    std::string path;
    bool card = false;
    // Reopens the question for a card that was not the last one declined. Declining "a" and
    // pressing again on "a" leaves it handled; pressing on card "b" prompts at the next update.
    if (CurrentSlide(path, card) && card && path != m_declinedCard) {
      m_cardHandled = false;
      m_declinedCard.clear();
    }
    m_radialDirty = true;
    return true;
  }
  return false;
}

bool MultiplayerToolLogic::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                           uint32_t button) {
  Core* core = CoreOf();
  if (button == kPartyTrigger) {
    ConfettiManager* confetti = core ? core->GetConfettiManager() : nullptr;
    // Only this hand's stream stops: the other hand may be spraying.
    if (confetti && m_tool->GetController() && confetti->GetEmitter() == m_tool->GetController())
      confetti->SetEmitter(nullptr);
    if (PartyInSession(core))
      core->GetMultiplayerClient()->UpdateConfetti({0.0, m_tool->GetIsPrimary()});
    return true;
  }
  // While a card is still waiting for its answer the release is not taken. Otherwise it refreshes
  // the mute button, which may be out of date after a toggle.
  if (button == kPartyTouchpad && m_cardHandled) {
    LabelMute();
    return true;
  }
  return false;
}

void MultiplayerToolLogic::Update(float) {
  Core* core = CoreOf();
  ConfettiManager* confetti = core ? core->GetConfettiManager() : nullptr;
  const ControllerPtr& controller = m_tool ? m_tool->GetController() : nullptr;
  if (confetti && controller && confetti->GetEmitter() == controller) {
    const std::vector<int>& states = controller->GetButtonStates();
    // Polling the button ends the stream even when its release never reached this tool. Bit 2
    // means held, so a state of 3 counts as pressed and 1 does not; a state list too short to
    // contain the trigger counts as released.
    const bool pressed = states.size() > kPartyTrigger && (states[kPartyTrigger] & 2) != 0;
    if (!pressed) confetti->SetEmitter(nullptr);
  }
  if (m_radialDirty) RefreshRadialMenu();
}

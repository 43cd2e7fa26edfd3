/*
 * Keeps the menu pages as a stack of owned states in which the front page listens and the covered
 * ones are silent. Factories keyed by kind make the pages; a push hides the old front, builds the
 * new page and connects its widgets, and a pop disconnects it and shows the one below. Popped
 * pages and discarded widgets wait on lists for a later delete, so a handler can close the page it
 * runs in. The core has to be injected before the first push, since it brings the event and input
 * managers. Pushes and pops also report the front page to a multiplayer session.
 */
#include "MenuStates/MenuStateMachine.h"

#include "MenuStates/ColorSwitchMenuState.h"
#include "MenuStates/ConfigMenuState.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/HelpMenuState.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/ProjectViewerMenuState.h"
#include "MenuStates/ToolSelectionMenuState.h"
#include "MenuStates/TransferFunctionMenuState.h"
#include "MenuStates/WristMenu.h"

#include <cstdio>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/InputManager.h"
#include "Core/VRSelector.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {
// The state view's mask (view type 0): where state pages live.
constexpr std::uint64_t kStateViewMask = 1;
// The low 63 bits, so that the pointer release sent by OnAction reaches widgets whichever of those
// views they registered for.
constexpr std::uint64_t kAllViewsMask = 0x7FFFFFFFFFFFFFFFull;
// Left and right Control, released.
constexpr int32_t kLeftControl = 36;
constexpr int32_t kRightControl = 37;
}  // namespace

// ---- IState ----

IState::~IState() {
  // The page owns its widget tree. The machine calls Disconnect before it deletes a state, so no
  // listener of the tree is still registered by now.
  delete m_root;
  m_root = nullptr;
  m_toolchain.reset();
}

// Silences a page that gets covered but keeps its widgets. The key handlers are paused and not
// removed, so Show can bring them back without building the page again.
void IState::Hide() {
  SetDisabled(true);
  if (m_root) m_root->UnregisterListeners();
  if (InputManager* input = GetInputManager()) input->SetHandlersPaused(KeyOwner(), true);
}

// The exact reverse of Hide, for a page that comes to the front again. A newly pushed page does
// not pass through here; PushBuilt connects it.
void IState::Show() {
  SetDisabled(false);
  if (m_root) m_root->RegisterListeners(GetEventManager(), kStateViewMask);
  if (InputManager* input = GetInputManager()) input->SetHandlersPaused(KeyOwner(), false);
}

Core* IState::GetCore() const { return m_owner->GetCore(); }

// Null without a core as well as without an open project, so callers have to check the result.
VoxelProject* IState::GetCurrentProject() const {
  Core* core = GetCore();
  return core ? core->GetCurrentProject() : nullptr;
}

SB::EventManager* IState::GetEventManager() const { return m_owner->GetEventManager(); }

InputManager* IState::GetInputManager() const { return m_owner->GetInputManager(); }

// Stores the handler by id for quick lookup and by name as well. Adding a name again replaces its
// handler in both places.
void ActionMap::Add(const std::string& name, Handler handler) {
  const std::uint32_t id = SB::ActionIds::Intern(name);
  if (id >= m_byId.size()) m_byId.resize(id + 1);
  // This must copy and the next line may move; the other way round the id table would receive an
  // emptied handler.
  m_byId[id] = handler;
  m_byName[name] = std::move(handler);
}

// Merely reports, and the caller drops the event. The empty name is tested first because the
// second message quotes the name.
void WarnInvalidMenuAction(const SB::BasicEvents::GUIAction& event, const char* receiver) {
  if (event.action.empty())
    Print(LOG_WARNING, "%s: an action without a name is ignored", receiver);
  else
    Print(LOG_WARNING, "%s: action \"%s\" from pointer %d is ignored (pointers are 0 and 1)",
          receiver, event.action.c_str(), event.pointer);
}

// The page's own handlers come first. An action known to the machine is left in silence, since the
// machine hears it through its own listener, and the rest is logged as unknown.
void MenuState::OnOtherEvent(const SB::BasicEvents::GUIAction& event) {
  if (!IsValidMenuAction(event, "Menu state")) return;
  if (const ActionMap::Handler* handler = m_actions.Find(event)) {
    (*handler)(event);
    return;
  }
  if (m_owner && m_owner->HandlesAction(event)) return;
  Print(LOG_WARNING, "Unknown event: %s\nFile:%s\nline:%d", event.action.c_str(), m_file, m_line);
}

// The mask selects the views whose actions reach this page. The listener is taken out again by the
// machine's Disconnect.
void MenuState::ListenForActions(std::uint64_t mask) {
  if (SB::EventManager* events = GetEventManager())
    events->AddListener<SB::BasicEvents::GUIAction>(this, mask);
}

// ---- The machine ----

MenuStateMachine::MenuStateMachine(VirtualDisplay* display) : m_display(display) {
  BuildActionTable();
  // A document that cannot be read is named by the loader; its menu stays
  // out and the machine runs without it.
  GUILoader& loader = GUILoader::GetInstance();
  m_radialTemplate = loader.LoadDOC("RadialMenu.xml");
  // Both hands need a radial menu, so the document is loaded once and cloned. The left and right
  // pointers merely refer to the template and the clone, which are the two that get deleted.
  if (m_radialTemplate) m_radialClone = m_radialTemplate->Clone();
  m_radialLeft = m_radialTemplate;
  m_radialRight = m_radialClone;
  m_seekThumbnail = loader.LoadDOC("seekThumbnail.xml");
  m_seekFrameBuffer = std::make_unique<SB::FBO>();
  m_seekFrameBuffer->Init(320, 225, false, true, true, false);
  m_tickDocument = loader.LoadDOC("SceneChangeTickMark.xml");
  // Points into the tick document and is not owned on its own.
  m_tickWidget = m_tickDocument ? m_tickDocument->FindChild("tick_mark") : nullptr;
  if (m_tickDocument && !m_tickWidget)
    Print(LOG_WARNING,
          "SceneChangeTickMark.xml has no widget \"tick_mark\"; the seek bar shows no scenes");
  // The pages built so far; the others register their makers as they come.
  SetStateFactory(IState::MENU_TOOL_SELECTION,
                  [](MenuStateMachine* owner) { return new ToolSelectionMenuState(owner); });
  // Registering a maker builds nothing; a page comes into being when PushStateOfKind calls its
  // maker, and the stack then owns it.
  SetStateFactory(IState::MENU_MAIN,
                  [](MenuStateMachine* owner) { return new MainMenuState(owner); });
  SetStateFactory(IState::MENU_PROJECT_VIEWER,
                  [](MenuStateMachine* owner) { return new ProjectViewerMenuState(owner); });
  SetStateFactory(IState::MENU_DENSE_VOXEL_ACTION,
                  [](MenuStateMachine* owner) { return new DenseVoxelActionMenuState(owner); });
  SetStateFactory(IState::MENU_CONFIG,
                  [](MenuStateMachine* owner) { return new ConfigMenuState(owner); });
  SetStateFactory(IState::MENU_COLOR_SWITCH,
                  [](MenuStateMachine* owner) { return new ColorSwitchMenuState(owner); });
  SetStateFactory(IState::MENU_TRANSFER_FUNCTION,
                  [](MenuStateMachine* owner) { return new TransferFunctionMenuState(owner); });
  SetStateFactory(IState::MENU_HELP,
                  [](MenuStateMachine* owner) { return new HelpMenuState(owner); });
}

MenuStateMachine::~MenuStateMachine() {
  // Makes OnMenuButton refuse to push while the states are being taken down.
  m_resetting = true;
  for (IState* state : m_states) {
    Disconnect(state);
    state->OnPop();
    delete state;
  }
  m_states.clear();
  // Pages popped earlier but not yet deleted are no longer on the stack and have to go separately.
  DeletePopped();
  delete m_replacedPrompt;
  m_replacedPrompt = nullptr;
  DeleteNarratorMenu();
  for (GUIWidget* widget : m_widgetsToDelete) delete widget;
  m_widgetsToDelete.clear();
  // Documents that were not loaded are null, and deleting null does nothing. The radial left and
  // right pointers and the tick widget are not in the list, because they point into documents that
  // are.
  for (GUIWidget* document :
       {m_navigationBar, m_toolbarRight, m_toolbarLeft, m_toolmenuRight, m_toolmenuLeft,
        m_viewerPodium, m_prompt, m_toolListDocument, m_radialTemplate, m_radialClone,
        m_seekThumbnail, m_tickDocument, m_mirrorToolbarRight, m_mirrorToolbarLeft,
        m_mirrorToolmenuRight, m_mirrorToolmenuLeft})
    delete document;
  // The wrist menu lets go of its root before the document is deleted, so it is not left with a
  // dangling pointer.
  if (m_wristMenu) m_wristMenu->SetRoot(nullptr);
  m_wristMenu.reset();
  delete m_wristDocument;
  m_wristDocument = nullptr;
  m_radialLeft = m_radialRight = nullptr;
  // The tool chain is shared and may outlive the machine, so its callback into the machine has to
  // be cleared before the reference is dropped.
  if (m_toolchain) m_toolchain->SetToolShownCallback(nullptr);
  m_toolchain.reset();
  // The managers belong to the core and live on; handlers and listeners left in them would call
  // into a deleted machine.
  if (m_inputManager) m_inputManager->RemoveButtonHandlers(this);
  if (m_eventManager) {
    m_eventManager->RemoveListener<SB::BasicEvents::GUIAction>(this);
    m_eventManager->RemoveListener<SB::BasicEvents::GUIPress>(this);
    m_eventManager->RemoveListener<SB::BasicEvents::GUIHover>(this);
  }
}

// A null core is accepted and leaves the managers null, so nothing is registered and the later
// steps that test them are skipped.
void MenuStateMachine::InjectCore(Core* core) {
  m_core = core;
  m_inputManager = core ? core->GetInputManager() : nullptr;
  m_eventManager = core ? core->GetEventManager() : nullptr;
  if (m_inputManager) {
    // Both Control keys act as the menu button when released. They are registered with the machine
    // as owner, which is what the destructor uses to remove them.
    for (int32_t key : {kLeftControl, kRightControl})
      m_inputManager->AddButtonHandler(key, new MemberButtonHandler<MenuStateMachine>(
                                                InputManager::ACTION_RELEASED, this,
                                                &MenuStateMachine::OnMenuButtonOverrideDemo));
  }
  if (m_eventManager) {
    m_eventManager->AddListener<SB::BasicEvents::GUIAction>(this, kActionMask);
    m_eventManager->AddListener<SB::BasicEvents::GUIPress>(this, kPressMask);
    m_eventManager->AddListener<SB::BasicEvents::GUIHover>(this, kHoverMask);
  }
  m_wristMenu = std::make_unique<WristMenu>(core);
}

void MenuStateMachine::PushBuilt(IState* state) {
  // Set before Build, so the page can use the tools while it builds itself.
  state->m_toolchain = m_toolchain;
  Print(LOG_INFO, "PushState: %zu", m_states.size());
  // The old front is hidden before the new page goes on the stack, so two pages do not answer the
  // same click.
  if (!m_states.empty()) m_states.back()->Hide();
  m_states.push_back(state);
  state->Build();
  // Can happen only now, since Build creates the root. A page without widgets is allowed and stays
  // without listeners.
  if (state->m_root) state->m_root->RegisterListeners(m_eventManager, kStateViewMask);
  SyncMenuStateToMultiplayer();
}

// Cuts a state off from widgets, keys and actions without deleting it. Each path that removes a
// state calls this before OnPop.
void MenuStateMachine::Disconnect(IState* state) {
  if (state->m_root) state->m_root->UnregisterListeners();
  if (m_inputManager) m_inputManager->RemoveHandlers(state->KeyOwner());
  // The receiver leaves its channels now, not when it is deleted: a popped
  // page must not answer another click while it waits for the tick.
  state->SetDisabled(true);
  if (m_eventManager)
    if (auto* receiver = dynamic_cast<SB::EventListener<SB::BasicEvents::GUIAction>*>(state))
      m_eventManager->RemoveListener<SB::BasicEvents::GUIAction>(receiver);
}

void MenuStateMachine::PopState() {
  if (m_states.empty()) {
    VLASSERT(false, "MenuStateMachine::PopState on an empty stack");
    return;
  }
  IState* state = m_states.back();
  Print(LOG_INFO, "PopState: %zu", m_states.size());
  Disconnect(state);
  // OnPop runs while the page is still the front state but no longer listens.
  state->OnPop();
  // The pop often comes from a click handled by this very page, so deleting it here would destroy
  // the object whose method is still running. DeletePopped does it later.
  m_popped.push_back(state);
  m_deleteComplete = false;
  m_states.pop_back();
  if (!m_states.empty()) m_states.back()->Show();
  SyncMenuStateToMultiplayer();
}

void MenuStateMachine::PopBackToBeginning() {
  // With a project open the project viewer is as far back as it goes, and without one the page of
  // kind MENU_NONE. If that kind is not on the stack, the bottom state remains.
  const bool project = m_core && m_core->GetCurrentProject();
  const IState::MenuID stop = project ? IState::MENU_PROJECT_VIEWER : IState::MENU_NONE;
  while (m_states.size() > 1 && m_states.back()->GetMenuID() != stop) PopState();
}

void MenuStateMachine::Reset() {
  // Each state leaves the stack before it is deleted, so whatever its
  // destructor or OnPop sets off finds no dangling front state.
  m_resetting = true;
  // Deletes at once, where PopState waits, so a page must not call this from its own handler.
  // Covered pages are not shown in between, and the stack ends up empty.
  while (!m_states.empty()) {
    IState* state = m_states.back();
    m_states.pop_back();
    Disconnect(state);
    state->OnPop();
    delete state;
  }
  m_resetting = false;
}

// Null on an empty stack, which callers have to allow for. IsGivenState is the quiet test when
// just the kind matters.
IState* MenuStateMachine::GetFrontState() const {
  if (m_states.empty()) {
    VLASSERT(false, "MenuStateMachine::GetFrontState on an empty stack");
    return nullptr;
  }
  return m_states.back();
}

// Looks at the front page alone: a settings page covered by another one gives false.
bool MenuStateMachine::IsGivenState(IState::MenuID id) const {
  return !m_states.empty() && m_states.back()->GetMenuID() == id;
}

void MenuStateMachine::SetStateFactory(IState::MenuID id, StateMaker maker) {
  // Registering a kind a second time replaces its maker.
  m_stateMakers[id] = std::move(maker);
}

IState* MenuStateMachine::PushStateOfKind(IState::MenuID id) {
  auto it = m_stateMakers.find(id);
  // An unknown kind or an empty maker leaves the stack as it was and returns null. The pointer
  // returned on success stays owned by the stack.
  if (it == m_stateMakers.end() || !it->second) {
    Print(LOG_WARNING, "MenuStateMachine: no menu page of kind %d can be opened yet",
          static_cast<int>(id));
    return nullptr;
  }
  IState* state = it->second(this);
  if (state) PushBuilt(state);
  return state;
}

void MenuStateMachine::DeletePopped() {
  // Swapped out first: a destructor may pop or delete further.
  std::vector<IState*> popped;
  popped.swap(m_popped);
  for (IState* state : popped) delete state;
  // Pages popped by the destructors above landed in the fresh list; they wait for the next call,
  // and the flag stays false until then.
  if (m_popped.empty()) m_deleteComplete = true;
}

// Ownership passes to the list, so the caller must forget the widget. Null is ignored.
void MenuStateMachine::DeleteWidgetLater(GUIWidget* widget) {
  if (widget) m_widgetsToDelete.push_back(widget);
}

// ---- Menu button ----

void MenuStateMachine::SetIsMenuOpen(bool open, bool resetDisplay) {
  // The tool list is closed whether the menu opens or closes. Unlike the menu button, this pushes
  // no page and sends nothing to the session.
  if (m_display) {
    if (resetDisplay) m_display->ResetPosition(false, false);
    m_display->SetViewVisible(8, false);
  }
  m_menuOpen = open;
}

void MenuStateMachine::OnMenuButton() {
  if (!m_menuButtonEnabled) return;
  // A key during Reset would push onto a stack that is being emptied.
  if (m_resetting || m_states.empty()) {
    Print(LOG_WARNING, "MenuStateMachine: the menu button is ignored while the menus are reset");
    return;
  }
  if (m_display) {
    m_display->ResetPosition(false, false);
    m_display->SetViewVisible(8, false);
  }
  m_menuOpen = !m_menuOpen;
  // The base page leads to the main page and the project viewer to the image page. On any other
  // front page the stack stays put, so repeated presses do not pile up pages.
  const IState::MenuID front = m_states.back()->GetMenuID();
  if (front == IState::MENU_NONE)
    PushStateOfKind(IState::MENU_MAIN);
  else if (front == IState::MENU_PROJECT_VIEWER)
    PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION);
  const int client = GetClientState();
  // GetClientState gives Offline without a core or client, so either of these two values proves
  // that both pointers below are set.
  if (client == MultiplayerClient::Connected || client == MultiplayerClient::Recording) {
    MultiplayerClient* multiplayer = m_core->GetMultiplayerClient();
    multiplayer->UpdateAreMenusOpen(SharedMenusOpen(), m_menuOpen);
  }
}

void MenuStateMachine::OnMenuButtonOverrideDemo() {
  // Each setter saves config.xml and calls the changed callback.
  const bool demo = ConfigManager::GetBoolVariable("demoMode");
  // Demo mode is switched off just for the press and put back afterwards. If it was off already,
  // neither setter runs and the configuration is not saved for nothing.
  if (demo) ConfigManager::SetBoolVariable("demoMode", false);
  OnMenuButton();
  if (demo) ConfigManager::SetBoolVariable("demoMode", true);
}

void MenuStateMachine::OnAction() {
  if (m_states.empty()) return;
  m_states.back()->OnAction();
  if (m_eventManager) {
    // After the page has acted, a release of pointer 0 goes to the views, so that no widget is
    // left in its pressed state.
    GUIPointerButton release;
    release.down = false;
    release.pointer = 0;
    m_eventManager->GetChannel<GUIPointerButton>().Dispatch(release, kAllViewsMask);
  }
}

// The value currently shared by the session, or 0 without a world state. It is sent back along
// with the machine's own open flag.
uint32_t MenuStateMachine::SharedMenusOpen() const {
  const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  return world ? world->GetRecordValue<uint32_t>(StateSync::RecordOffset::AreMenusOpen) : 0u;
}

int MenuStateMachine::GetClientState() const {
  MultiplayerClient* multiplayer = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return multiplayer ? multiplayer->GetState() : MultiplayerClient::Offline;
}

void MenuStateMachine::SyncMenuStateToMultiplayer() {
  if (m_states.empty()) return;
  const int client = GetClientState();
  MultiplayerClient* multiplayer = m_core ? m_core->GetMultiplayerClient() : nullptr;
  const auto id = static_cast<uint16_t>(m_states.back()->GetMenuID());
  // A recording stores the plain page id, with no user attached.
  if (client == MultiplayerClient::Recording) {
    multiplayer->UpdateNarrationMenuState(id);
    multiplayer->UpdateAreMenusOpen(SharedMenusOpen(), m_menuOpen);
  } else if (client == MultiplayerClient::Connected) {
    const int32_t user = multiplayer->GetUserId();
    // In a live session just the presenter reports its page, with the user in the high byte: user
    // 3 on page 5 sends 3 * 256 + 5 = 773. A negative user id does not count, even if the
    // presenter id is equal to it.
    if (user >= 0 && user == multiplayer->GetPresenterId())
      multiplayer->UpdateNarrationMenuState(static_cast<uint16_t>((user & 0xFF) << 8 | id));
  }
}

void MenuStateMachine::CloseProject() {
  NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  // Playback is ended before the project changes, and a paused narration is ended as well.
  if (narration && (narration->GetState() == NarrationPlayer::Playing ||
                    narration->GetState() == NarrationPlayer::Paused))
    narration->StopPlaying();
  PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  if (presentations && presentations->GetState() == PresentationManager::Playing)
    presentations->StopPlaying(true);
  MultiplayerClient* multiplayer = m_core ? m_core->GetMultiplayerClient() : nullptr;
  if (multiplayer && multiplayer->IsActiveState()) {
    // No project is open any more. (The shader variant, colour matrix and
    // palettes join these once the session client has their setters.)
    multiplayer->UpdateOpenedProject("\n");
    multiplayer->UpdateAttachedProject("\n");
    multiplayer->UpdateShaderUniforms("");
    multiplayer->UpdateAttachedShaderUniforms("");
    // In a live session the menus change when the session state comes back.
    if (multiplayer->GetState() == MultiplayerClient::Connected) return;
  }
  if (VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr)
    project->SetPlayState(false, true);
  while (m_states.size() > 1 && m_states.back()->GetMenuID() != IState::MENU_NONE) PopState();
  // The loop above goes on past the project viewer, where PopBackToBeginning would stop for as
  // long as the core still reports a project. The main page then opens on the base page.
  PushStateOfKind(IState::MENU_MAIN);
  // The state view may have been hidden while the project was in use.
  if (m_display) m_display->SetViewVisible(0, true);
}

void MenuStateMachine::ReloadWristMenu(int channelCount, bool hasAttachedProject) {
  m_wristChannels = channelCount;
  m_wristAttached = hasAttachedProject;
  ++m_wristReloads;
  // 1. The old document goes (after its handlers, at the next tick).
  if (m_wristMenu) m_wristMenu->SetRoot(nullptr);
  if (m_wristDocument) {
    // The old document stops listening at once, but its delete waits, since the reload may come
    // from one of its own handlers.
    m_wristDocument->UnregisterListeners();
    DeleteWidgetLater(m_wristDocument);
    m_wristDocument = nullptr;
  }
  // 2. Only for several channels of one project, in VR, and not on a
  // stereo display.
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  const bool wanted = channelCount > 1 && !hasAttachedProject && selector &&
                      selector->ShouldUseVirtualDisplay() && !selector->GetIsStereoDisplay();
  if (!wanted) {
    // View 9 is the wrist menu; without a need for it the view is hidden and no document is
    // loaded.
    if (m_display) m_display->SetViewVisible(9, false);
    return;
  }
  // 3.
  if (m_display) {
    m_display->SetViewVisible(9, true);
    // The width grows by 0.25 for each channel, so three channels give 0.75.
    m_display->ChangeWristMenuWidthHeight(static_cast<float>(channelCount) * 0.25f);
  }
  m_wristDocument = GUILoader::GetInstance().LoadDOC("WristMenu.xml");
  if (!m_wristDocument) return;
  // 4. Only the boxes of the channels there are.
  delete m_wristDocument->RemoveChildByName("CheckboxList_1");
  // Boxes count from 0, so two channels keep 0 and 1 and lose 2 and 3 with their labels. With four
  // channels or more the loop does not run. A removed child belongs to the caller, hence the
  // delete.
  for (int n = std::max(channelCount, 0); n <= 3; ++n) {
    delete m_wristDocument->RemoveChildByName("Checkbox" + std::to_string(n));
    delete m_wristDocument->RemoveChildByName("Label" + std::to_string(n));
  }
  // 5.
  if (m_eventManager) m_wristDocument->RegisterListeners(m_eventManager, WristMenu::kMask);
  // Handed over last, so the wrist menu sees the document with just the boxes that remain.
  if (m_wristMenu) m_wristMenu->SetRoot(m_wristDocument);
}

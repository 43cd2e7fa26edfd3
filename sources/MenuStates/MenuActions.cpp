// The actions of the machine's own menus (navigation bar, tool bars and
// tool menus, tool list, prompt, viewer podium), the grab of the menu and
// the hover over the podium's seek bar, and the seek-bar mapping.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBEvents/ActionIds.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/GrabComponent.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

using SB::BasicEvents::GUIAction;

namespace {

// A paused narration counts as active, so next, previous and close on the podium still act on it.
// A null player counts as inactive, which lets callers pass the core's getter result straight in.
bool NarrationActive(const NarrationPlayer* narration) {
  return narration && (narration->GetState() == NarrationPlayer::Playing ||
                       narration->GetState() == NarrationPlayer::Paused);
}

// A presentation in another state than Playing is passed over, and the podium buttons then fall
// through to the narration.
bool PresentationPlaying(const PresentationManager* presentations) {
  return presentations && presentations->GetState() == PresentationManager::Playing;
}

// "tool2_right" -> 1; "tool3_dropdown_left" -> 2.
int SlotOf(const std::string& action) { return action.size() > 4 ? action[4] - '1' : 0; }

// The size test comes first so that the subtraction cannot wrap for a text shorter than the
// suffix. "tool2_right" has 11 characters and "_right" has 6, so the comparison starts at index 5.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// Fills the table that both OnOwnAction and HandlesAction read. The constructor calls it before it
// registers any page maker, so a page can rely on HandlesAction from its first event.
void MenuStateMachine::BuildActionTable() {
  // One entry per name; the table is indexed by the interned id, so a
  // dispatch costs one index instead of comparing names in turn.
  const std::pair<const char*, ActionHandler> rows[] = {
      {"toolbuttom_action", &MenuStateMachine::OnToolButton},
      {"move_menu", &MenuStateMachine::OnMoveMenu},
      {"tool_list_buttom_action_primary", &MenuStateMachine::OnToolListPick},
      {"tool_list_buttom_action_secondary", &MenuStateMachine::OnToolListPick},
      {"right_tool_icon_action", &MenuStateMachine::OnNothing},
      {"left_tool_icon_action", &MenuStateMachine::OnNothing},
      {"projects", &MenuStateMachine::OnProjects},
      {"image_settings", &MenuStateMachine::OnImageSettings},
      {"exit_project", &MenuStateMachine::OnExitProject},
      {"tutorials", &MenuStateMachine::OnPageButton},
      {"settings", &MenuStateMachine::OnPageButton},
      {"tools", &MenuStateMachine::OnPageButton},
      {"promptOption1", &MenuStateMachine::OnPromptOption},
      {"promptOption2", &MenuStateMachine::OnPromptOption},
      {"promptOption3", &MenuStateMachine::OnPromptOption},
      {"promptRecord", &MenuStateMachine::OnPromptRecord},
      {"prompt_remove_voice_text", &MenuStateMachine::OnPromptRemoveVoiceText},
      {"prompt_setter", &MenuStateMachine::OnPromptSetter},
      {"tool1_right", &MenuStateMachine::OnToolSlot},
      {"tool2_right", &MenuStateMachine::OnToolSlot},
      {"tool3_right", &MenuStateMachine::OnToolSlot},
      {"tool1_left", &MenuStateMachine::OnToolSlot},
      {"tool2_left", &MenuStateMachine::OnToolSlot},
      {"tool3_left", &MenuStateMachine::OnToolSlot},
      {"tool1_dropdown_right", &MenuStateMachine::OnToolDropdown},
      {"tool2_dropdown_right", &MenuStateMachine::OnToolDropdown},
      {"tool3_dropdown_right", &MenuStateMachine::OnToolDropdown},
      {"tool1_dropdown_left", &MenuStateMachine::OnToolDropdown},
      {"tool2_dropdown_left", &MenuStateMachine::OnToolDropdown},
      {"tool3_dropdown_left", &MenuStateMachine::OnToolDropdown},
      {"close_right_tool_menu", &MenuStateMachine::OnCloseToolMenu},
      {"close_left_tool_menu", &MenuStateMachine::OnCloseToolMenu},
      {"close_tool_list", &MenuStateMachine::OnCloseToolList},
      {"viewer_podium_next", &MenuStateMachine::OnPodiumNext},
      {"viewer_podium_previous", &MenuStateMachine::OnPodiumPrevious},
      {"viewer_podium_play_pause", &MenuStateMachine::OnPodiumPlayPause},
      {"viewer_podium_close", &MenuStateMachine::OnPodiumClose},
      {"viewer_podium_volume_button", &MenuStateMachine::OnPodiumMute},
      {"viewer_podium_volume_slider_change", &MenuStateMachine::OnPodiumVolume},
      {"viewer_podium_next_speed", &MenuStateMachine::OnPodiumSpeed},
      {"viewer_podium_previous_speed", &MenuStateMachine::OnPodiumSpeed},
      {"viewer_podium_seek", &MenuStateMachine::OnPodiumSeek},
      {"viewer_podium_back_10", &MenuStateMachine::OnPodiumSkip},
      {"viewer_podium_forward_10", &MenuStateMachine::OnPodiumSkip},
      {"lock_right_tool_menu", &MenuStateMachine::OnLockToolMenu},
      {"lock_left_tool_menu", &MenuStateMachine::OnLockToolMenu},
      {"lock_menu_position", &MenuStateMachine::OnPinMenu},
      {"textbox_warning", &MenuStateMachine::OnTextboxWarning},
      // The tablet's tabs: the tablet takes them (the project raises
      // "histogramTab" when it closes).
      {"histogramTab", &MenuStateMachine::OnNothing},
      {"colocalizationTab", &MenuStateMachine::OnNothing},
      {"whiteboardTab", &MenuStateMachine::OnNothing},
      {"clearWhiteboard", &MenuStateMachine::OnNothing},
  };
  for (const auto& [name, handler] : rows) {
    const std::uint32_t id = SB::ActionIds::Intern(name);
    // Ids need not arrive in order or without gaps, since ActionMap interns names in the same
    // registry. Slots skipped by the resize hold nullptr, which both lookups take as unknown: id 7
    // on a table of 3 grows it to 8 and leaves 3 to 6 null.
    if (id >= m_actionTable.size()) m_actionTable.resize(id + 1, nullptr);
    m_actionTable[id] = handler;
  }
  // One past the highest id in the table. It has to be taken after the loop, when the table has
  // stopped growing.
  m_actionIdEnd = static_cast<std::uint32_t>(m_actionTable.size());
}

void MenuStateMachine::OnOwnAction(const GUIAction& event) {
  // Events with no name or with a pointer other than 0 and 1 stop here, so the handlers can read
  // the hand and the characters of the name without checking again.
  if (!IsValidMenuAction(event, "Menu machine")) return;
  const std::uint32_t id = SB::ActionIds::Of(event);
  // A name the machine does not know belongs to a state or a tool.
  if (id < m_actionTable.size())
    if (ActionHandler handler = m_actionTable[id]) (this->*handler)(event);
}

// Lets a page find out whether the machine will take an action that the page itself does not know.
// It does not run the handler; the machine gets the event through its own listener.
bool MenuStateMachine::HandlesAction(const GUIAction& event) const {
  const std::uint32_t id = SB::ActionIds::Of(event);
  return id != 0 && id < m_actionTable.size() && m_actionTable[id] != nullptr;
}

void MenuStateMachine::ToggleStateMenu() {
  // View 0 carries the state pages. Toggling it hides the front page without popping it, so the
  // page comes back as it was.
  if (m_display) m_display->SetViewVisible(0, !m_display->IsViewVisible(0));
}

// Pointer 0 is the right hand here and in the grab of the menu; the tool's name travels in the
// event's argument.
void MenuStateMachine::OnToolButton(const GUIAction& e) { SetTool(e.pointer == 0, e.argument); }

// Ends what the press on "move_menu" began: the GUIPress handler marks the handle as dragged, and
// this action clears the mark.
void MenuStateMachine::OnMoveMenu(const GUIAction&) {
  if (m_display) m_display->SetIsHandleObjectDragged(false);
}

void MenuStateMachine::OnToolListPick(const GUIAction& e) {
  // The hand comes from the name of the action and not from the pointer, so either pointer can
  // pick a tool for either hand.
  const bool right = EndsWith(e.action, "_primary");
  // The picked tool goes into the hand's current slot (SetTool ends in the
  // tool chain), so that the tool chain and the bar agree on what the hand
  // holds.
  SetTool(right, e.argument);
  // View 8 is the tool list. It closes after each pick, "None" included.
  if (m_display) m_display->SetViewVisible(8, false);
  // Comes after SetTool, so the slot has already been given "None" when the hand moves on to its
  // next tool.
  if (e.argument == "None" && m_toolchain) m_toolchain->SelectNextTool(right);
}

// A row with this handler still makes HandlesAction true. Without the row, a page that receives
// the action would log it as an unknown event.
void MenuStateMachine::OnNothing(const GUIAction&) {}

void MenuStateMachine::OnProjects(const GUIAction&) {
  // With the main page already in front the button works as a show and hide switch; pushing again
  // would stack a second copy of the page.
  if (IsGivenState(IState::MENU_MAIN)) {
    ToggleStateMenu();
    return;
  }
  // An earlier toggle may have left the state view hidden, and the new page would then open
  // unseen.
  if (m_display) m_display->SetViewVisible(0, true);
  // Unwinding before the push makes pages opened from the bar replace each other instead of piling
  // up. With a project open, viewer and settings become viewer and main page.
  PopBackToBeginning();
  PushStateOfKind(IState::MENU_MAIN);
}

void MenuStateMachine::OnImageSettings(const GUIAction&) {
  // The page works on the open project, so without one the button does nothing, not even toggle
  // the view.
  if (!m_core || !m_core->GetCurrentProject()) return;
  if (IsGivenState(IState::MENU_DENSE_VOXEL_ACTION)) {
    ToggleStateMenu();
    return;
  }
  if (m_display) m_display->SetViewVisible(0, true);
  // Never past the bottom state, even with no project viewer on the stack.
  while (m_states.size() > 1 && m_states.back()->GetMenuID() != IState::MENU_PROJECT_VIEWER)
    PopState();
  // At this point the front is the project viewer or, failing that, the bottom state, and the page
  // goes on top of it.
  PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION);
}

void MenuStateMachine::OnExitProject(const GUIAction&) {
  // Without an open project there is nothing to leave, so no prompt comes up.
  if (!m_core || !m_core->GetCurrentProject()) return;
  ShowExitPrompt();
}

void MenuStateMachine::OnPageButton(const GUIAction& e) {
  // Help is the default and serves "tutorials", which is not tested by name. A new row routed here
  // needs its own test below, or it opens the help page as well.
  IState::MenuID id = IState::MENU_HELP;
  if (e.action == "settings") id = IState::MENU_CONFIG;
  if (e.action == "tools") id = IState::MENU_TOOL_SELECTION;
  if (IsGivenState(id)) {
    ToggleStateMenu();
    return;
  }
  if (m_display) m_display->SetViewVisible(0, true);
  PopBackToBeginning();
  PushStateOfKind(id);
}

void MenuStateMachine::SetPromptOptionCallback(int option, std::function<void()> callback) {
  // Options count from 1 and the array from 0, so option 3 lands at index 2. Numbers outside 1 to
  // 3 are ignored and leave the stored callbacks alone.
  if (option < 1 || option > 3) return;
  m_promptCallbacks[static_cast<size_t>(option - 1)] = std::move(callback);
}

void MenuStateMachine::OnPromptOption(const GUIAction& e) {
  // The last character selects the callback: "promptOption2" gives '2' - '1' = 1. The index stays
  // within 0 to 2 because the table sends just the three option names here.
  const int option = e.action.back() - '1';
  if (m_display) m_display->SetViewVisible(7, false);
  // The task below gets its own copy of the function, so setting new callbacks for a following
  // prompt does not change what this click has already queued.
  const std::function<void()>& callback = m_promptCallbacks[static_cast<size_t>(option)];
  // Later, from the task manager: the callback may close this prompt's page
  // or the project, which must not happen inside the dispatch.
  if (callback) TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>(callback));
}

void MenuStateMachine::OnPromptSetter(const GUIAction& e) {
  // Unlike the options, the setter runs at once, inside the dispatch, and receives the whole
  // event. It must therefore not delete the widgets the event came from.
  if (m_setterCallback) m_setterCallback(e);
}

// A click on the hand's current slot opens or closes its tool menu, and a click on another slot
// selects that slot. With slot 0 current and the right menu open, "tool1_right" closes the menu,
// while "tool2_right" leaves it open and selects slot 1.
void MenuStateMachine::OnToolSlot(const GUIAction& e) {
  if (!m_display || !m_toolchain) return;
  const bool right = EndsWith(e.action, "_right");
  const int k = SlotOf(e.action);
  // Views 4 and 5 are the right and the left tool menu; the lock action uses the same pair.
  const int view = right ? 4 : 5;
  // State 1 opens the menu and state 0 closes it; the slot tells the display which tool button the
  // transition belongs to.
  auto transition = [&](int state, int slot) {
    if (right)
      m_display->TransitionRightToolMenu(state, slot);
    else
      m_display->TransitionLeftToolMenu(state, slot);
  };
  if (m_toolchain->GetCurrentSlot(right) == k) {
    transition(m_display->IsViewVisible(view) ? 0 : 1, k);
    return;
  }
  // A menu that is already open gets no second opening transition when the slot changes.
  if (!m_display->IsViewVisible(view)) transition(1, k);
  m_toolchain->SelectToolInSlot(right, static_cast<unsigned>(k));
}

void MenuStateMachine::OnToolDropdown(const GUIAction& e) {
  if (!m_toolchain) return;
  const bool right = EndsWith(e.action, "_right");
  const int k = SlotOf(e.action);
  // The slot has to become current before the list opens, because a pick goes into the hand's
  // current slot. Without this the picked tool would replace the one in the slot used before.
  m_toolchain->SelectToolInSlot(right, static_cast<unsigned>(k));
  if (m_toolListHand) m_toolListHand(right);
  if (m_display) {
    // The hand is set before the list is shown, so the list does not appear with the setting left
    // from the other hand.
    m_display->SetToolListPrimary(right);
    m_display->SetViewVisible(8, true);
  }
  if (GUIWidget* bar = GetToolbarRoot(right)) {
    // Widget names count from 1 while k counts from 0, so k = 2 looks for
    // "ToolListDropdownButton3". A missing widget or one of another type makes the cast null and
    // is skipped.
    const std::string name = "ToolListDropdownButton" + std::to_string(k + 1);
    if (auto* button = dynamic_cast<Button*>(bar->FindChild(name))) button->SetChecked(true);
  }
}

void MenuStateMachine::OnCloseToolMenu(const GUIAction& e) {
  if (!m_display) return;
  const bool right = e.action == "close_right_tool_menu";
  // The transition wants a slot even when closing; without a tool chain slot 0 stands in.
  const int slot = m_toolchain ? m_toolchain->GetCurrentSlot(right) : 0;
  if (right)
    m_display->TransitionRightToolMenu(0, slot);
  else
    m_display->TransitionLeftToolMenu(0, slot);
}

// Closing the list without a pick does not undo the dropdown: the slot it selected remains the
// current one.
void MenuStateMachine::OnCloseToolList(const GUIAction&) {
  if (m_display) m_display->SetViewVisible(8, false);
}

// A playing presentation takes the button first, then a narration, then a running learning module,
// so one click moves just one of them. A single narration has no next item, and "next" ends it.
void MenuStateMachine::OnPodiumNext(const GUIAction&) {
  if (!m_core) return;
  NarrationPlayer* narration = m_core->GetNarrationPlayer();
  PresentationManager* presentations = m_core->GetPresentationManager();
  LearningModuleState* module = m_core->GetLearningModuleState();
  if (PresentationPlaying(presentations))
    presentations->PlayNextPresentationItem();
  else if (NarrationActive(narration))
    narration->StopPlaying();
  else if (module && module->IsRunning())
    module->GoToNextExercise();
}

void MenuStateMachine::OnPodiumPrevious(const GUIAction&) {
  if (!m_core) return;
  NarrationPlayer* narration = m_core->GetNarrationPlayer();
  PresentationManager* presentations = m_core->GetPresentationManager();
  LearningModuleState* module = m_core->GetLearningModuleState();
  if (PresentationPlaying(presentations)) {
    presentations->PlayPreviousPresentationItem();
  } else if (NarrationActive(narration)) {
    // Copied before the stop, because Play needs the name after the player has let go of the
    // narration. Stopping and playing again is how "previous" restarts it.
    const std::string name = narration->GetPlayingNarrationName();
    narration->StopPlaying();
    narration->Play(name);
  } else if (module && module->IsRunning()) {
    module->GoToPreviousExercise();
  }
}

void MenuStateMachine::OnPodiumPlayPause(const GUIAction&) {
  NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (!narration) return;
  // The state is read once per branch, and an idle player matches neither, so the button cannot
  // start a narration that was not already running.
  if (narration->GetState() == NarrationPlayer::Playing)
    narration->PausePlaying();
  else if (narration->GetState() == NarrationPlayer::Paused)
    narration->ResumePlaying();
}

void MenuStateMachine::OnPodiumClose(const GUIAction&) {
  // The podium view is hidden even when there is no core. After that both kinds of playback are
  // ended, a paused narration too; a running learning module is left as it is.
  if (m_display) m_display->SetViewVisible(6, false);
  if (!m_core) return;
  if (NarrationActive(m_core->GetNarrationPlayer())) m_core->GetNarrationPlayer()->StopPlaying();
  if (PresentationPlaying(m_core->GetPresentationManager()))
    m_core->GetPresentationManager()->StopPlaying(true);
}

void MenuStateMachine::OnPodiumMute(const GUIAction&) {
  float gain = ConfigManager::GetFloatVariable("globalAudioGain");
  if (gain != 0.0f) {
    m_storedGain = gain;
    gain = 0.0f;
  } else {
    // Zero is stored when the slider was dragged all the way down. Without the fallback of 0.1 the
    // click would set 0 again and the sound would stay off.
    if (m_storedGain == 0.0f) m_storedGain = 0.1f;
    gain = m_storedGain;
  }
  if (AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr)
    audio->SetGlobalGain(gain);
  else
    ConfigManager::SetFloatVariable("globalAudioGain", gain);
  if (NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr)
    narration->PerformVolumeCallback();
}

void MenuStateMachine::OnPodiumVolume(const GUIAction& e) {
  // Kept for the mute button, so that unmuting returns to the last slider position. The gain
  // follows each step of the drag.
  m_storedGain = e.x;
  if (AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr) audio->SetGlobalGain(e.x);
  // The callback waits until the drag has ended, so it runs once per drag and not at each step.
  if (!e.active)
    if (NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr)
      narration->PerformVolumeCallback();
}

void MenuStateMachine::OnPodiumSpeed(const GUIAction& e) {
  // Any name other than the "next" one means slower; the table sends just the two speed actions
  // here.
  if (NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr)
    narration->ChangePlaybackSpeed(e.action == "viewer_podium_next_speed");
  // The player has no way to the machine: the label follows here.
  UpdatePlaybackSpeed();
}

void MenuStateMachine::OnPodiumSkip(const GUIAction& e) {
  NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  if (!narration) return;
  // The step is in seconds: 25 seconds in, forward asks for 35 and back for 15.
  const double step = e.action == "viewer_podium_forward_10" ? 10.0 : -10.0;
  narration->Seek(static_cast<float>(narration->GetElapsedSeconds() + step));
  UpdateCurrentPresentationTime();
}

// A drag arrives as a run of active events closed by an inactive one. The active ones move the
// label and preview and hold the narration; the inactive one does the single seek and lets the
// narration go on.
void MenuStateMachine::OnPodiumSeek(const GUIAction& e) {
  NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
  PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
  // The bar position becomes a time and an item. The item matters to a presentation; a narration
  // is sought by time alone.
  const SeekTarget target = MapSeekPosition(e.x);
  m_lastSeekPosition = e.x;
  if (!e.active) {
    // The drag ended: seek, and give the bar its resting height.
    if (PresentationPlaying(presentations))
      presentations->Seek(target.time, target.item);
    else if (narration)
      narration->Seek(target.time);
    m_seekHover = false;
    if (GUIWidget* bar = m_viewerPodium ? m_viewerPodium->FindChild("seek_bar") : nullptr) {
      // These are the resting insets; the hover handler sets 5 to make the bar taller and must
      // agree on the 15 used here.
      bar->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, 15.0f);
      bar->SetAnchorValue(AnchorTerm::BOTTOM, AnchorTerm::PT, 15.0f);
    }
    const bool presenting = PresentationPlaying(presentations);
    if ((presenting && presentations->GetState() != 0) ||
        (!presenting && narration && narration->GetState() != NarrationPlayer::Idle)) {
      UpdateCurrentPresentationTime();
      // Resumes just what the drag itself paused. A narration that the user had paused before
      // touching the bar stays paused at its new position.
      if (m_pausedBySeek && narration && narration->GetState() == NarrationPlayer::Paused)
        narration->ResumePlaying();
    }
    m_pausedBySeek = false;
    return;
  }
  // Still dragging: the narration waits, and the label and preview follow
  // the pointer without seeking.
  if (narration && narration->GetState() == NarrationPlayer::Playing) {
    // Set at the first active event that finds the narration playing. Later events of the same
    // drag find it paused and skip this block, so the flag lasts until the release.
    m_pausedBySeek = true;
    narration->PausePlaying();
  }
  UpdateCurrentPresentationTime(target.time, false, target.item);
}

void MenuStateMachine::OnLockToolMenu(const GUIAction& e) {
  if (!m_display) return;
  const bool right = e.action == "lock_right_tool_menu";
  const int view = right ? 4 : 5;
  // The new state is the opposite of what the display reports, so the display holds the truth and
  // the icon merely follows. A missing icon does not stop the lock from changing.
  const bool locked = !m_display->IsViewLocked(view);
  m_display->SetViewLocked(view, locked);
  GUIWidget* menu = GetToolMenuRoot(right);
  GUIWidget* button =
      menu ? menu->FindChild(right ? "LockButtonRight" : "LockButtonLeft") : nullptr;
  GUIWidget* icon = button ? button->FindChild("Icon") : nullptr;
  if (!icon || !icon->GetRenderProxy().GetMaterial()) return;
  // A reference into the icon's material, so the assign swaps the picture in place and leaves
  // exactly one texture.
  std::vector<SB::TexturePtr>& textures = icon->GetRenderProxy().GetMaterial()->GetTextures();
  textures.assign(
      1, SB::TextureManager::GetInstance().GetTexture(locked ? "lock_visible.pvr" : "visible.pvr"));
}

void MenuStateMachine::OnPinMenu(const GUIAction&) {
  if (!m_display) return;
  // Works like the lock of a tool menu, but for the position of the whole menu; the pin's colour
  // shows the result.
  const bool locked = !m_display->GetIsLocationLocked();
  m_display->SetIsLocationLocked(locked);
  GUIWidget* pin = m_navigationBar ? m_navigationBar->FindChild("PinIcon") : nullptr;
  if (pin)
    pin->GetRenderProxy().SetColor(
        GUILoader::GetInstance().GetColorVariable(locked ? "Accent" : "OffWhite"));
}

void MenuStateMachine::OnTextboxWarning(const GUIAction& e) {
  if (HUD* hud = m_core ? m_core->GetHUD() : nullptr) hud->ShowMessage(e.argument, 2000, true);
}

// ---- Grab and hover ----

void MenuStateMachine::OnEvent(const SB::BasicEvents::GUIPress& event) {
  if (event.action != "move_menu" || !m_display) return;
  // A press by pointer 0 uses the right hand's tool, any other the left hand's.
  ToolPtr tool = m_toolchain ? m_toolchain->GetCurrentTool(event.pointer == 0) : nullptr;
  if (tool && m_core && m_core->GetVRWorldTransform()) {
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // The tool's pose carried through the world transform. The translation stands on the left, so
    // the rotation applies first and turns the tool about its own position and not about the
    // origin.
    const glm::mat4 pose =
        glm::translate(glm::mat4(1.0f), world->TransformPoint(tool->GetPosition())) *
        world->Multiply(glm::mat4_cast(tool->GetRotation()));
    if (GrabComponent* grab = tool->GetGrabComponent()) {
      CarryRecord record;
      record.kind = 1;
      record.handle = m_display->GetHandleObject();
      // The handle's transform and the tool's pose are both taken at the moment of the press.
      // Without a handle object the identity stands in.
      record.handleTransform = record.handle ? record.handle->GetTransform() : glm::mat4(1.0f);
      record.grabPose = pose;
      grab->Carry(record);
    }
  }
  // Marked as dragged also when no component takes the record.
  m_display->SetIsHandleObjectDragged(true);
}

void MenuStateMachine::OnEvent(const SB::BasicEvents::GUIHover& event) {
  if (event.name != "viewer_podium_seek") return;
  bool hovering = event.hovered;
  // The first pointer to reach the bar owns the hover. While pointer 0 is on it, events of pointer
  // 1 leave the stored position alone; once the owner leaves, the next event may come from either.
  if (!m_seekHover) {
    m_seekPointer = event.pointer;
    m_seekHover = event.hovered;
    m_lastSeekPosition = event.value;
  } else if (event.pointer == m_seekPointer) {
    m_seekHover = event.hovered;
    m_lastSeekPosition = event.value;
  }
  GUIWidget* bar = m_viewerPodium ? m_viewerPodium->FindChild("seek_bar") : nullptr;
  if (bar) {
    // A smaller inset makes a taller bar: 5 points instead of 15 at top and bottom adds 20 points
    // in height.
    const float inset = hovering ? 5.0f : 15.0f;
    bar->SetAnchorValue(AnchorTerm::TOP, AnchorTerm::PT, inset);
    bar->SetAnchorValue(AnchorTerm::BOTTOM, AnchorTerm::PT, inset);
  }
}

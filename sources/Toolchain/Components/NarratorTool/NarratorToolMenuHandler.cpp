// The narrator tool's menu: the state line, the recording and playback
// controls and the audio gain (see NarratorTool.h; the scene list is in
// NarratorSceneBrowser.cpp).

#include <cstdio>
#include <string>

#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Tool.h"
#include "supplemental-display/SupplementalFileManager.h"

// Static, so the handlers of both hands share one selection, one filter setting and one memory of
// whether a project was open.
bool NarratorToolMenuHandler::s_presentationSelected = false;
bool NarratorToolMenuHandler::s_learningModuleSelected = false;
bool NarratorToolMenuHandler::s_filterOpenedProjects = false;
bool NarratorToolMenuHandler::s_hadProject = false;

namespace {

// One decimal and a times sign: a gain of 1.5 reads 1.5x.
std::string NarratorGainText(float gain) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", gain);
  return text;
}

}  // namespace

// m_self is a shared cell holding this handler's address. Code that keeps a copy of the cell can
// test whether the handler still exists, since the destructor sets the address to null.
NarratorToolMenuHandler::NarratorToolMenuHandler(Tool* owner)
    : ToolMenuHandler(owner),
      m_tool(owner),
      m_self(std::make_shared<NarratorToolMenuHandler*>(this)) {
  m_buttonTemplate = GUILoader::GetInstance().LoadDOC("NarratorToolButtonTemplate.xml");
}

NarratorToolMenuHandler::~NarratorToolMenuHandler() {
  *m_self = nullptr;
  // The template belongs to this handler. It may still be null if it never loaded, which delete
  // accepts.
  delete m_buttonTemplate;
}

Core* NarratorToolMenuHandler::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

bool NarratorToolMenuHandler::IsPrimaryHand() const { return m_tool && m_tool->GetIsPrimary(); }

// Returns null both before the menu is built and when the document lacks the widget, so callers
// check the result and a missing control is passed over.
GUIWidget* NarratorToolMenuHandler::Find(const char* name) const {
  return m_menu ? m_menu->FindChild(name) : nullptr;
}

// Asks for a new scene list on both hands. Each hand's handler clears only its own flag once it
// has rebuilt, so one hand cannot use up the other's request.
void NarratorToolMenuHandler::SetBothDirty() const {
  Core* core = CoreOf();
  if (NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr)
    player->SetAreMenusDirty({true, true});
}

// Sets the active flag and the colour together, so a control that takes no input also looks
// switched off.
void NarratorToolMenuHandler::Activate(const char* widget, bool active) const {
  GUIWidget* control = Find(widget);
  if (!control) return;
  control->SetActive(active);
  control->GetRenderProxy().SetColor(
      GUILoader::GetInstance().GetColorVariable(active ? "Accent" : "InactiveLightGray"));
}

void NarratorToolMenuHandler::SetLabel(const char* widget, const std::string& text) const {
  // The cast gives null for a missing widget and for one that is not a label, and in both cases
  // nothing happens.
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    // A new text can have another width, so the layout has to be worked out again.
    label->MarkLayoutDirty();
  }
}

// The active flag comes from the caller but the text from the player: Record when idle or without
// a player, Stop in any other state, even when the button is inactive.
void NarratorToolMenuHandler::SetCaptureButtonActive(bool active) {
  Activate("recording_capture_button", active);
  Core* core = CoreOf();
  const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  const bool idle = !player || player->GetState() == NarrationPlayer::Idle;
  SetLabel("capture_label", idle ? "Record" : "Stop");
}

// A selected presentation keeps the delete button off whatever the caller asks, so callers need
// not test for it.
void NarratorToolMenuHandler::SetDeleteButtonActive(bool active) {
  Activate("delete_current_recording_button", active && !s_presentationSelected);
}

void NarratorToolMenuHandler::SetTrimButtonActive(bool active) {
  Activate("trim_remaining_button", active);
}

// Sets three buttons by rules of their own. Play or pause follows active alone; restoring also
// needs playback stopped and a plain narration selected; recording a video needs a highlighted
// name and no learning module.
void NarratorToolMenuHandler::SetPlaybackButtonsActive(bool active, bool playing) {
  Core* core = CoreOf();
  const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  const bool hasName = player && !player->GetNameHighlightedInToolMenus().empty();
  Activate("pause_play_button", active);
  Activate("restore_state_button",
           active && !playing && !s_presentationSelected && !s_learningModuleSelected);
  Activate("record_video_button", active && !playing && !s_learningModuleSelected && hasName);
  // The label goes by the player's real state and not by the playing argument, which only limits
  // the other two buttons.
  const bool isPlaying = player && player->GetState() == NarrationPlayer::Playing;
  SetLabel("pause_play_label", isPlaying ? "Pause" : "Play");
}

void NarratorToolMenuHandler::SetStateDescription(const std::string& text) {
  SetLabel("state_description", text);
}

void NarratorToolMenuHandler::ShowBackButton(bool shown) const {
  if (GUIWidget* back = Find("BackButton")) back->SetVisible(shown);
}

GUIWidget* NarratorToolMenuHandler::CreateMenuInstance() {
  return GUILoader::GetInstance().LoadDOC("NarratorToolMenu.xml");
}

// Loads the menu and fills in what is stored: the filter check, the gain and the list request.
// Returns null if the document did not load, and Update then does nothing.
GUIWidget* NarratorToolMenuHandler::BuildMenu() {
  // Read again when the handler was made before the GUI could load it.
  if (!m_buttonTemplate)
    m_buttonTemplate = GUILoader::GetInstance().LoadDOC("NarratorToolButtonTemplate.xml");
  LoadMenuDocument("NarratorToolMenu.xml");
  if (!m_menu) return nullptr;
  if (auto* filter = dynamic_cast<Button*>(Find("filter_opened_projects_checkbox")))
    filter->SetChecked(s_filterOpenedProjects);
  Core* core = CoreOf();
  const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
  // The stored gain is applied to the audio as well as shown, so that slider and sound agree from
  // the start.
  if (AudioScene* audio = core ? core->GetAudioScene() : nullptr) audio->SetGlobalGain(gain);
  if (auto* slider = dynamic_cast<Slider*>(Find("volume_slider"))) {
    // The range is set before the value, so the stored gain is placed on the 0 to 4 scale.
    slider->SetRange(0.0f, 4.0f);
    slider->SetValue(gain);
  }
  SetLabel("volume_value", NarratorGainText(gain));
  // The list itself is not built here. The flag makes the next Update fill it.
  SetBothDirty();
  const VRSelector* selector = core ? core->GetVRSelector() : nullptr;
  // Without the virtual display the controls start switched off; once Update runs with a player it
  // sets them from the player's state.
  if (!(selector && selector->ShouldUseVirtualDisplay())) {
    SetPlaybackButtonsActive(false, false);
    SetCaptureButtonActive(false);
    SetDeleteButtonActive(false);
    SetTrimButtonActive(false);
    ShowBackButton(false);
  }
  return m_menu;
}

// The order matters: first the dirty flags are settled, then the controls follow the state, and
// the list is rebuilt last. A mark set by a state change in the switch is thus acted on in the
// same call.
void NarratorToolMenuHandler::Update(float) {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  // Nothing to show into before the menu system has built the menu.
  if (!player || !m_menu) return;
  const int state = player->GetState();

  // 1, 2: the project closing, and an empty list left alone while busy.
  const bool project = core->GetProject() != nullptr;
  if (s_hadProject && !project) {
    // s_hadProject is shared, so the first handler to notice the closing uses up the change. That
    // is why both hands are marked and not just this one.
    s_hadProject = false;
    SetBothDirty();
  } else if (Own(player->GetAreMenusDirty()) && state != NarrationPlayer::Idle) {
    GUIWidget* list = Find("recordings_scrollwindow");
    // An empty list has nothing to refresh while the player is busy. Only this hand's flag is
    // cleared, and the switch below may still set it again.
    if (list && list->GetChildren().empty())
      player->SetAreMenusDirty(ClearOwn(player->GetAreMenusDirty()));
  }
  s_hadProject = project;

  // 3, 4: the controls after the player's state.
  const PresentationManager* presentations = core->GetPresentationManager();
  const bool presentationPlaying = presentations && presentations->GetState() == 1;
  const MultiplayerClient* client = core->GetMultiplayerClient();
  // No client counts as Offline, which leaves recording allowed.
  const int mp = client ? client->GetState() : MultiplayerClient::Offline;
  const bool hasName = !player->GetNameHighlightedInToolMenus().empty();
  switch (state) {
    case NarrationPlayer::Idle:
      SetPlaybackButtonsActive(hasName, false);
      // The same two session states make StartRecording refuse, so the button looks inactive
      // exactly when a press would have no effect.
      SetCaptureButtonActive(mp != MultiplayerClient::Connected && mp != MultiplayerClient::Paused);
      SetDeleteButtonActive(hasName);
      SetTrimButtonActive(false);
      SetStateDescription("<b><c#FFFFFF88>IDLE</c></b>");
      if (m_previousState == NarrationPlayer::Recording) SetBothDirty();
      break;
    case NarrationPlayer::Recording:
      // A new recording is a plain narration, so a presentation or module selected earlier is
      // dropped. Otherwise the shared flags would make later playback treat the highlighted name
      // as the wrong kind.
      s_presentationSelected = false;
      s_learningModuleSelected = false;
      SetPlaybackButtonsActive(false, false);
      SetCaptureButtonActive(true);
      SetDeleteButtonActive(false);
      SetTrimButtonActive(false);
      SetStateDescription("<b><c#FFFFFF88>RECORDING</c></b>");
      break;
    case NarrationPlayer::Playing:
      SetPlaybackButtonsActive(true, true);
      SetCaptureButtonActive(true);
      SetDeleteButtonActive(false);
      SetTrimButtonActive(false);
      SetStateDescription("<b><c#FFFFFF88>PLAYING</c></b>");
      // The comparison with the previous state marks the lists once on entering. Without it they
      // would be rebuilt on every update during playback.
      if (m_previousState != NarrationPlayer::Playing) SetBothDirty();
      break;
    case NarrationPlayer::Paused:
      SetPlaybackButtonsActive(true, false);
      SetCaptureButtonActive(true);
      SetDeleteButtonActive(false);
      // Trimming cuts the narration the player holds, so it is not offered while a presentation is
      // running.
      SetTrimButtonActive(!presentationPlaying);
      SetStateDescription("<b><c#FFFFFF88>PAUSED</c></b>");
      if (m_previousState != NarrationPlayer::Paused) SetBothDirty();
      break;
    case NarrationPlayer::Recorded:
      // While the save question is open every control is off, so nothing can start or delete a
      // recording before it is answered.
      SetPlaybackButtonsActive(false, false);
      SetCaptureButtonActive(false);
      SetDeleteButtonActive(false);
      SetTrimButtonActive(false);
      SetStateDescription("<b><c#FFFFFF88>CONFIRM</c></b>");
      break;
    default: VLERROR("Unhandled state in NarratorToolMenuHandler::Update()"); break;
  }
  // Stored only after the switch, whose cases compare it with the current state to find a change.
  m_previousState = state;

  // 6: the back button while browsing below either root.
  std::string folder = m_narrationFolder.string();
  // Upper case makes the comparison ignore case, so Narration and NARRATION are both the root. The
  // cast to unsigned char is needed because toupper is undefined for negative values, which bytes
  // outside ASCII can be.
  for (char& c : folder) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The button is hidden only at the top: the narration folder is the root and no presentation
  // folder is open. Either one being deeper shows it.
  ShowBackButton(!(folder == "NARRATION" && m_presentationFolder.empty()));

  // 7: the stored gain shown again when asked.
  const std::pair<bool, bool> slider = player->GetShouldUpdateVolumeSlider();
  // A request from either hand updates the slider, but only this hand's flag is cleared, so the
  // other hand still gets its turn.
  if (slider.first || slider.second) {
    const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
    if (auto* volume = dynamic_cast<Slider*>(Find("volume_slider"))) volume->SetValue(gain);
    SetLabel("volume_value", NarratorGainText(gain));
    player->SetShouldUpdateVolumeSlider(ClearOwn(slider));
  }

  // 8: the list rebuilt for this hand.
  if (Own(player->GetAreMenusDirty())) {
    if (auto* filter = dynamic_cast<Button*>(Find("filter_opened_projects_checkbox")))
      filter->SetChecked(s_filterOpenedProjects);
    RefreshSceneList();
    // The flags are read again and not taken from an earlier copy, so a mark made for the other
    // hand during the rebuild is kept. This hand's flag goes down only after its list is done.
    player->SetAreMenusDirty(ClearOwn(player->GetAreMenusDirty()));
  }
}

// Handles the controls by action name and passes names it does not know to OnListAction. The
// highlighted name and the state are read once at the start, so a branch that changes the player
// still acts on what was true when the button was pressed.
void NarratorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  if (!player) return;
  const std::string& name = action.action;
  const std::string highlighted = player->GetNameHighlightedInToolMenus();
  const int state = player->GetState();
  PresentationManager* presentations = core->GetPresentationManager();

  // One button with three meanings by state: start when idle, pause when playing, resume when
  // paused. In Recording and Recorded it does nothing.
  if (name == "recording_pause_play") {
    if (state == NarrationPlayer::Idle) {
      if (highlighted.empty()) return;
      // The two selection flags say what kind of thing the highlighted name is, and so which
      // object has to start it. With neither set it is a plain narration.
      if (s_presentationSelected) {
        if (presentations) presentations->PlayPresentation(highlighted, 0);
      } else if (s_learningModuleSelected) {
        if (LearningModuleState* learning = core->GetLearningModuleState())
          learning->RunLearningModule(highlighted);
      } else {
        player->Play(highlighted);
      }
    } else if (state == NarrationPlayer::Playing) {
      player->PausePlaying();
    } else if (state == NarrationPlayer::Paused) {
      player->ResumePlaying();
    }
  } else if (name == "recording_capture") {
    // The same button starts and stops. Recorded falls to the default, so a press cannot disturb
    // the pending save question.
    switch (state) {
      case NarrationPlayer::Idle:
        // The radial menu's rule: no recording while connected to a
        // session, whose state it would fight.
        NarratorToolLogic::StartRecording(core);
        break;
      case NarrationPlayer::Recording:
        player->StopRecording();
        // The new recording has to appear in the lists of both hands.
        SetBothDirty();
        break;
      case NarrationPlayer::Playing: {
        player->StopPlaying();
        // Stopping the player alone would leave the presentation running, so its manager is told
        // as well.
        if (presentations && presentations->GetState() == 1) presentations->StopPlaying(false);
        const KeyFrameManager* frames = core->GetKeyFrameManager();
        if (frames && frames->GetIsCapturing()) {
          // A zero limit ends the running video capture at its next frame.
          if (CaptureManager* capture = core->GetCaptureManager())
            if (const auto receiver = capture->GetCaptureReceiver()) receiver->SetEndTime(0.0);
          if (SupplementalFileManager* files = core->GetSupplementalFileManager())
            files->SetDisplayImage(std::string());
        }
        break;
      }
      // Stops for good where the pause button would resume, and ends a running presentation too.
      case NarrationPlayer::Paused:
        player->StopPlaying();
        if (presentations && presentations->GetState() == 1) presentations->StopPlaying(false);
        break;
      default: break;
    }
  } else if (name == "trim_remaining") {
    // The cut cannot be undone, so it is made only from the prompt's Cut callback; Cancel runs an
    // empty one.
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
      menus->ShowPrompt(
          "All parts of the scene after the current pause point will be<n>permanently deleted.",
          "Cut at paused time?", "Cancel", "Cut", "", [] {},
          [player] {
            // The selection is tested when the answer comes and not when the prompt opens, as it
            // may have changed in between.
            if (!s_presentationSelected && !s_learningModuleSelected) player->TrimRemaining();
          },
          nullptr);
  } else if (name == "record_video") {
    if (highlighted.empty()) return;
    const UserAuthenticator* user = core->GetUserAuthenticator();
    const CloudXRConcierge* concierge = core->GetCloudXRConcierge();
    const VRSelector* selector = core->GetVRSelector();
    // The variable is reset only for a logged-in user who has also either joined a class or has
    // SteamVR binding on. Being logged in alone is not enough.
    if (user && user->IsLoggedIn() &&
        ((concierge && concierge->GetHasJoinedClass()) ||
         (selector && selector->GetAutoBindSteamVR())))
      ConfigManager::ResetVariable("useHighDataQuality");
    if (s_presentationSelected) {
      // Playback has to start first, and the video is recorded only if it did. The narration
      // branch below keeps the same order.
      if (presentations && presentations->PlayPresentation(highlighted, 0))
        presentations->RecordVideo(highlighted);
    } else if (player->Play(highlighted)) {
      player->RecordVideo();
    }
  } else if (name == "restore_state") {
    // Only a plain narration can be restored. This repeats the rule that sets the button, so the
    // action holds to it however it arrives.
    if (!highlighted.empty() && !s_presentationSelected && !s_learningModuleSelected)
      player->RestoreState(highlighted);
  } else if (name == "change_volume") {
    // The gain follows the slider during the drag, so the change is heard at once.
    if (AudioScene* audio = core->GetAudioScene()) audio->SetGlobalGain(action.x);
    // The host hears of the gain once the slider is let go.
    if (!action.active) player->PerformVolumeCallback();
  } else {
    OnListAction(action);
  }
}

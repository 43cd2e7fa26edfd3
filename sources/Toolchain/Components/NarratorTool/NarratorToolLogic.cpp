// The narrator tool's radial menu and its drawings at the controller tip
// (see NarratorTool.h).

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <glm/glm.hpp>

#include "Audio/AudioScene.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/Podium.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/Teleprompter.h"
#include "Projects/BaseProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "labels/LabelTextureFactory.h"

namespace {

// The four directions double as indexes into m_shownIcons and m_iconKnown, which is why ShowIcon
// accepts only 0 to 3.
constexpr int kNarratorUp = 0, kNarratorDown = 1, kNarratorLeft = 2, kNarratorRight = 3;
// Selecting and holding are two separate callback slots on one button. Setting or clearing one
// leaves the other as it was, so a button that changes its role has to deal with both.
constexpr int kNarratorSelected = static_cast<int>(RadialMenuButtonEvent::Select);
constexpr int kNarratorHeld = static_cast<int>(RadialMenuButtonEvent::Hover);

// The client states in which a recording would fight the session's state.
bool NarratorInSession(const Core* core) {
  const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  // Without a core or a client the state counts as Offline, so a missing client never blocks a
  // recording.
  const int state = client ? client->GetState() : MultiplayerClient::Offline;
  return state == MultiplayerClient::Connected || state == MultiplayerClient::Paused;
}

bool NarratorCapturing(const Core* core) {
  const KeyFrameManager* frames = core ? core->GetKeyFrameManager() : nullptr;
  return frames && frames->GetIsCapturing();
}

}  // namespace

NarratorToolLogic::NarratorToolLogic(Tool* owner) : ToolComponent(owner), m_tool(owner) {}

NarratorToolLogic::~NarratorToolLogic() = default;

// Reads the core through the tool on each call and stores no copy. A null result means there is no
// tool or the tool has no core, and callers test for it.
Core* NarratorToolLogic::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

bool NarratorToolLogic::IsPrimaryHand() const { return m_tool && m_tool->GetIsPrimary(); }

// Loads the icons and builds the callbacks once, then binds the two slide buttons. The callbacks
// are kept as members because the Set...Button methods bind them again as the player's state
// changes. The icons have to be loaded before the first ShowIcon below, which would otherwise put
// up an empty one.
void NarratorToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_playIcon = textures.GetTexture("playIcon.pvr", true);
  m_pauseIcon = textures.GetTexture("pauseIcon.pvr", true);
  m_captureIcon = textures.GetTexture("captureIcon.pvr", true);
  m_stopIcon = textures.GetTexture("stopIcon.pvr", true);
  m_nextIcon = textures.GetTexture("next_icon.pvr", true);
  m_previousIcon = textures.GetTexture("previous_icon.pvr", true);

  m_onPlay = [this] {
    Core* core = CoreOf();
    // The player is null whenever the core is, so once the player has been checked the core can be
    // used without a second test.
    NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    if (!player) return;
    // One Play button serves two states: a paused narration goes on from where it stands, and
    // otherwise the name highlighted in the tool menus is started.
    if (player->GetState() == NarrationPlayer::Paused) {
      player->ResumePlaying();
      return;
    }
    const std::string name = player->GetNameHighlightedInToolMenus();
    // The selection is static state of the menu handler, so what was picked in the menu decides
    // here whether the name is a presentation or a narration.
    if (NarratorToolMenuHandler::GetIsPresentationSelected()) {
      if (PresentationManager* presentations = core->GetPresentationManager())
        presentations->PlayPresentation(name, 0);
    } else {
      player->Play(name);
    }
  };
  m_onPause = [this] {
    Core* core = CoreOf();
    if (NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr)
      player->PausePlaying();
  };
  m_onRecord = [this] { StartRecording(); };
  m_onStop = [this] {
    Core* core = CoreOf();
    NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    if (!player) return;
    // The state is read once, before anything is stopped, so a single press takes one branch. In
    // Idle and Recorded the press does nothing.
    const int state = player->GetState();
    if (state == NarrationPlayer::Recording) {
      player->StopRecording();
    } else if (state == NarrationPlayer::Playing || state == NarrationPlayer::Paused) {
      player->StopPlaying();
      PresentationManager* presentations = core->GetPresentationManager();
      // A presentation plays its narrations through a manager of its own, so it is stopped in
      // addition to the player. State 1 is the one treated as playing throughout these methods.
      if (presentations && presentations->GetState() == 1) presentations->StopPlaying(false);
    }
  };
  m_onFastForward = [this] {
    Core* core = CoreOf();
    NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    // Fast forward is refused while key frames are being captured, so a capture keeps its normal
    // pace.
    if (!player || NarratorCapturing(core)) return;
    // Bound to the held slot, so the factor and the pressed flag are set again each time the hold
    // is reported.
    player->SetNextTimeMultiplier(3.0f);
    player->SetFastForwardPressed(true);
  };
  m_onNextSlide = [this] { StepSlide(true); };
  m_onPreviousSlide = [this] { StepSlide(false); };

  if (RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr) {
    ShowIcon(kNarratorRight, m_nextIcon);
    radial->SetButtonCallback(kNarratorRight, kNarratorSelected, m_onNextSlide);
    radial->SetButtonLabel(kNarratorRight, "Next Slide");
    ShowIcon(kNarratorLeft, m_previousIcon);
    radial->SetButtonCallback(kNarratorLeft, kNarratorSelected, m_onPreviousSlide);
    radial->SetButtonLabel(kNarratorLeft, "Previous Slide");
  }
}

// Sets a button's icon only when it differs from the one last set, because Update asks for the
// icons again on every call. Icon changes for these buttons should go through here: a direct
// SetButtonIcon would leave the remembered pointer out of date.
void NarratorToolLogic::ShowIcon(int direction, const std::shared_ptr<SB::Texture>& icon) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial || direction < 0 || direction > 3) return;
  const size_t d = static_cast<size_t>(direction);
  // m_iconKnown tells a button never set from one set to no icon, since both hold a null pointer.
  // Without it the first request to clear an icon would be taken as already done.
  if (m_iconKnown[d] && m_shownIcons[d] == icon.get()) return;
  radial->SetButtonIcon(direction, icon);
  m_shownIcons[d] = icon.get();
  m_iconKnown[d] = true;
}

// The up button. When shown, play chooses between Play and Pause; when hidden, play is ignored and
// icon, callback and label are all cleared, so that a blank button cannot still act.
void NarratorToolLogic::SetPlayPauseButton(bool show, bool play) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  if (!show) {
    ShowIcon(kNarratorUp, nullptr);
    radial->SetButtonCallback(kNarratorUp, kNarratorSelected, nullptr);
    radial->SetButtonLabel(kNarratorUp, "");
    return;
  }
  ShowIcon(kNarratorUp, play ? m_playIcon : m_pauseIcon);
  radial->SetButtonCallback(kNarratorUp, kNarratorSelected, play ? m_onPlay : m_onPause);
  radial->SetButtonLabel(kNarratorUp, play ? "Play" : "Pause");
}

// The down button, built like the up button: record chooses Record or Stop, and hiding it also
// removes the callback.
void NarratorToolLogic::SetRecordStopButton(bool show, bool record) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  if (!show) {
    ShowIcon(kNarratorDown, nullptr);
    radial->SetButtonCallback(kNarratorDown, kNarratorSelected, nullptr);
    radial->SetButtonLabel(kNarratorDown, "");
    return;
  }
  ShowIcon(kNarratorDown, record ? m_captureIcon : m_stopIcon);
  radial->SetButtonCallback(kNarratorDown, kNarratorSelected, record ? m_onRecord : m_onStop);
  radial->SetButtonLabel(kNarratorDown, record ? "Record" : "Stop");
}

// Gives left and right to the slides. With show false it turns to the fast forward layout instead
// of blanking the buttons.
void NarratorToolLogic::SetSlideButtons(bool show) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  if (!show) {
    SetFastForwardButton(true);
    return;
  }
  // Fast Forward is bound only while playing: its per-frame callback goes.
  radial->SetButtonCallback(kNarratorRight, kNarratorHeld, nullptr);
  ShowIcon(kNarratorLeft, m_previousIcon);
  radial->SetButtonCallback(kNarratorLeft, kNarratorSelected, m_onPreviousSlide);
  radial->SetButtonLabel(kNarratorLeft, "Previous Slide");
  ShowIcon(kNarratorRight, m_nextIcon);
  radial->SetButtonCallback(kNarratorRight, kNarratorSelected, m_onNextSlide);
  radial->SetButtonLabel(kNarratorRight, "Next Slide");
}

// Blanks the left button and gives the right one to fast forward in its held slot. The same next
// icon serves both Next Slide and Fast Forward, so there only the label and callback tell them
// apart.
void NarratorToolLogic::SetFastForwardButton(bool show) {
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  // The slide callbacks stay registered: they do nothing while playing.
  ShowIcon(kNarratorLeft, nullptr);
  radial->SetButtonCallback(kNarratorLeft, kNarratorHeld, nullptr);
  radial->SetButtonLabel(kNarratorLeft, "");
  ShowIcon(kNarratorRight, show ? m_nextIcon : nullptr);
  radial->SetButtonCallback(kNarratorRight, kNarratorHeld, show ? m_onFastForward : nullptr);
  radial->SetButtonLabel(kNarratorRight, show ? "Fast Forward" : "");
}

// Picks a name in three steps: the script name if the teleprompter is visible and has scripts,
// then the project name, then a time stamp. A step that yields an empty name falls through to the
// next.
std::string NarratorToolLogic::RecordingName(Core* core) {
  std::string name;
  Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr;
  // Script and project names are the user's own text: the recording's file
  // must stay one plain name inside the narration folder.
  if (teleprompter && teleprompter->GetVisible() && !teleprompter->GetScriptNames().empty())
    name = Podium::RecordingName(teleprompter->GetScriptName());
  if (name.empty())
    if (BaseProject* project = core ? core->GetProject() : nullptr)
      name = Podium::RecordingName(project->GetProjectName());
  if (name.empty()) name = NarrationPlayer::GetTimeStampFilename();
  return name;
}

// Both the radial menu and the tool menu can start a recording through this method, so the session
// rule is kept in one place. In a session the call returns without doing anything.
void NarratorToolLogic::StartRecording(Core* core) {
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  if (!player || NarratorInSession(core)) return;
  player->RecordWithCountdown(RecordingName(core));
}

void NarratorToolLogic::StepSlide(bool forward) {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  // Slides stay put only while a narration plays. They can be changed while recording, paused or
  // idle, and also when there is no player at all.
  if (!core || (player && player->GetState() == NarrationPlayer::Playing)) return;
  Podium* podium = core->GetPodium();
  if (podium && podium->GetMode() != Podium::kRecorderMode) podium->SetMode(Podium::kRecorderMode);
  // The switch installs the slide preview: asked for after it.
  if (Preview* preview = core->GetPreview()) {
    if (forward)
      preview->NextSlide();
    else
      preview->PreviousSlide();
  }
}

std::array<float, 5> NarratorToolLogic::BarHeights(int amplitude) {
  // Silence or a negative amplitude counts as 1, so the bars keep a small height. Each bar is then
  // weight times amplitude plus the floor, cut off at the ceiling.
  const float a = static_cast<float>(amplitude < 1 ? 1 : amplitude);
  std::array<float, 5> heights{};
  for (size_t i = 0; i < heights.size(); ++i)
    heights[i] = std::min(a * kBarWeights[i] + kBarFloor, kBarCeiling);
  return heights;
}

std::string NarratorToolLogic::TimeLabel(double elapsedSeconds, double totalSeconds) {
  // Whole seconds; a clock that is not a number or negative reads 0.
  auto whole = [](double s) {
    // The upper limit keeps the cast within a 32-bit unsigned, where a larger double would be
    // undefined behaviour. Times of 4.0e9 seconds and above therefore read 0 as well.
    return std::isfinite(s) && s > 0.0 && s < 4.0e9 ? static_cast<unsigned>(s) : 0u;
  };
  const unsigned elapsed = whole(elapsedSeconds), total = whole(totalSeconds);
  char text[96];
  // Minutes are not split into hours, and the seconds are padded to two digits: 75.9 s of 3600 s
  // reads 1:15 / 60:00. The widest values allowed above still fit the buffer with the markup.
  std::snprintf(text, sizeof text, "<c#aaaaaaff>%u:%02u</c> <b>/ %u:%02u</b>", elapsed / 60,
                elapsed % 60, total / 60, total % 60);
  return text;
}

// Draws up to three things around the pointer: the microphone bars, the time label during playback
// and the blinking recording dot. Nothing is drawn while key frames are being captured, nor
// without a controller or renderer, and the blink phase then stands still too.
void NarratorToolLogic::Draw(float dt, int state) {
  Core* core = CoreOf();
  const ControllerPtr controller = m_tool ? m_tool->GetController() : nullptr;
  GeometryRenderer* geometry = core ? core->GetGeometryRenderer() : nullptr;
  if (!core || !controller || !geometry || NarratorCapturing(core)) return;
  const glm::vec3 p = GetPointerPosition(controller);
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  const glm::mat4 w =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  // The first three columns of the rotation are the controller's own axes, so offsets along them
  // turn with the hand.
  const glm::vec3 x(w[0]), y(w[1]), z(w[2]);

  const MultiplayerClient* client = core->GetMultiplayerClient();
  // The bars are left out only when a client exists and is muted; without a client they are drawn.
  if (!(client && client->GetIsMuted())) {
    const AudioScene* audio = core->GetAudioScene();
    const std::array<float, 5> heights = BarHeights(audio ? audio->GetCaptureAmplitude() : 0);
    for (size_t i = 0; i < heights.size(); ++i) {
      // Centres the five bars on the pointer: i = 0 lies at -0.05, i = 2 at 0 and i = 4 at +0.05
      // along x.
      const glm::vec3 base = p + (static_cast<float>(i) - 2.0f) * 0.025f * x;
      geometry->AddVertex(base, 0.01f, glm::ivec4(200, 0, 0, 255));
      geometry->AddVertex(base - heights[i] * z, 0.01f, glm::ivec4(0, 200, 0, 255));
      // Ends the strip after its two points. Closing it only after the loop would join the bars
      // into one line.
      geometry->AddLineStrip();
    }
  }

  const VRSelector* selector = core->GetVRSelector();
  const VirtualDisplay* display = core->GetVirtualDisplay();
  // Paused counts as playing here, so the label stays up, showing the time reached.
  const bool playing = state == NarrationPlayer::Playing || state == NarrationPlayer::Paused;
  if (playing && selector && selector->ShouldUseVirtualDisplay() && display &&
      display->IsViewVisible(IsPrimaryHand() ? 11 : 10)) {
    const NarrationPlayer* player = core->GetNarrationPlayer();
    const PresentationManager* presentations = core->GetPresentationManager();
    // While a presentation runs, both elapsed and total come from the presentation manager. Taking
    // one of them from the player would set one narration's time against the whole presentation's.
    const bool presenting = presentations && presentations->GetState() == 1;
    const double elapsed = presenting ? presentations->GetElapsedSeconds()
                                      : (player ? player->GetElapsedSeconds() : 0.0);
    const double total = presenting ? presentations->GetCurrentPlayingPresentationDuration()
                                    : (player ? player->GetPlayingNarrationDuration() : 0.0);
    const std::string text = TimeLabel(elapsed, total);
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetFontStyleIndex("Large");
    // Measured with the same text and style that the texture is made from; the size also gives the
    // billboard's centre.
    const glm::ivec2 size = engine.MeasureText(text, style);
    if (LabelTextureFactory* labels = core->GetLabelTextureFactory()) {
      const SB::TexturePtr texture =
          labels->GetLabelTexture(text, glm::vec4(255.0f, 255.0f, 255.0f, 255.0f),
                                  glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), style, size, true);
      geometry->AddVertex(p + 0.075f * y + 0.01f * z, 0.00025f, glm::ivec4(255, 255, 255, 255));
      geometry->SetBillboardTexture(texture, size, glm::ivec2(size.x / 2, size.y / 2));
      geometry->AddTexturedBillboards();
    }
  }

  if (state == NarrationPlayer::Recording) {
    m_blinkPhase += dt;
    // The phase grows only while recording. A bad dt would otherwise leave it non-finite for good,
    // as adding to infinity or NaN never brings it back.
    if (!std::isfinite(m_blinkPhase) || m_blinkPhase == std::numeric_limits<float>::max())
      m_blinkPhase = 0.0f;
    // The absolute sine takes red from 0 to 255 and back over each pi of phase: a phase of 0.5
    // gives 122 and pi / 2 gives the full 255.
    const int r = static_cast<int>(std::abs(std::sin(m_blinkPhase)) * 255.0f);
    geometry->AddVertex(p - 0.1f * x - 0.005f * z, 0.01f, glm::ivec4(r, 0, 0, 255));
    geometry->AddPoints();
  }
}

// Runs the drawings first, then sets the four buttons from the player's state. The state is read
// once, so drawing and buttons agree within one call.
void NarratorToolLogic::Update(float dt) {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  if (!player) return;
  const int state = player->GetState();
  Draw(dt, state);

  // These settings stand for the states whose case sets no buttons, Recorded and the default. The
  // other cases overwrite them below.
  SetPlayPauseButton(true, true);
  SetRecordStopButton(true, true);

  const ControllerPtr controller = m_tool ? m_tool->GetController() : nullptr;
  if (controller) {
    // The pair is a copy and own refers into it, so clearing the flag takes effect only through
    // SetHidePrompt. The other hand's flag is written back unchanged for that hand's tool to
    // handle, and without a controller the request stays pending.
    std::pair<bool, bool> hide = player->GetHidePrompt();
    bool& own = IsPrimaryHand() ? hide.first : hide.second;
    // The view ids 11 for the primary hand and 10 for the other must match those Draw tests before
    // it shows the time label.
    if (own)
      if (VirtualDisplay* display = core->GetVirtualDisplay())
        display->SetViewVisible(IsPrimaryHand() ? 11 : 10, false);
    own = false;
    player->SetHidePrompt(hide);
  }

  const bool named = !player->GetNameHighlightedInToolMenus().empty();
  switch (state) {
    case NarrationPlayer::Idle:
      SetRecordStopButton(true, true);
      // With nothing highlighted there is nothing to play, so the up button is blanked.
      SetPlayPauseButton(named, true);
      SetSlideButtons(true);
      break;
    case NarrationPlayer::Recording:
      SetRecordStopButton(true, false);
      SetPlayPauseButton(false, false);
      SetSlideButtons(true);
      break;
    case NarrationPlayer::Playing:
      SetRecordStopButton(true, false);
      SetPlayPauseButton(true, false);
      // The one state in which left and right leave the slides: left goes blank and right fast
      // forwards while held.
      SetFastForwardButton(true);
      break;
    case NarrationPlayer::Paused:
      SetRecordStopButton(true, false);
      // Play here leads to ResumePlaying, because m_onPlay looks at the paused state before any
      // name.
      SetPlayPauseButton(true, true);
      SetSlideButtons(true);
      break;
    case NarrationPlayer::Recorded:
      // The save question belongs to the menu machine: the hand's radial
      // menu is handed back to it once, on entering.
      if (m_previousState != NarrationPlayer::Recorded)
        if (RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr)
          radial->SetAsRadialMenuRoot(IsPrimaryHand());
      break;
    default: VLERROR("Unhandled state in NarrationToolLogic::Update()"); break;
  }
  // Stored after the switch, so that the Recorded case can compare with the state of the last
  // call.
  m_previousState = state;
}

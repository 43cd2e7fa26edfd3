// The key-frame tool's controller side: the trigger places a key frame of
// the shared state at the timeline's time, the radial menu switches key
// frames on and off, copies the previous camera and steps the time while
// Right or Left stays highlighted; a frustum shows where the key frame's
// camera will go while the trigger is held.

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/CameraTrack.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace {

// Callbacks are registered under a direction from this line and an event from the next; icons and
// labels need the direction only.
constexpr int kUp = 0, kDown = 1, kLeft = 2, kRight = 3;
constexpr int kEnter = 0, kExit = 1, kSelect = 2;
// A mask, not a bit number: Update takes the trigger as down when state & 2 is not zero, so a
// state of 3 counts and a state of 1 does not.
constexpr int kPressedBit = 2;
const glm::ivec3 kPreviewColour(200, 200, 200);

// The translation stands on the left, so the controller turns about its own origin and is then
// moved. The other order would swing its position around the tracking origin.
glm::mat4 ControllerFrame(const SB::VR::IController& controller) {
  return glm::translate(glm::mat4(1.0f), controller.GetPosition()) * controller.GetOrientation();
}

// The controller's pose in world space: the world rotation, then the offset.
glm::mat4 ControllerInWorld(const SB::VRWorldTransform& world,
                            const SB::VR::IController& controller) {
  // Column 3 holds the translation, so adding the offset there shifts the pose without touching
  // its rotation. The 0 in w keeps the matrix affine.
  glm::mat4 m = world.Multiply(ControllerFrame(controller));
  m[3] += glm::vec4(world.GetOffset(), 0.0f);
  return m;
}

}  // namespace

KeyFrameToolLogic::~KeyFrameToolLogic() = default;

// Null without a tool, a core or a manager. Handlers test this before they go on, and
// PrepareSharedState relies on their having done so.
KeyFrameManager* KeyFrameToolLogic::Manager() const {
  Tool* tool = GetOwner();
  Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetKeyFrameManager() : nullptr;
}

// The icons are fetched before the radial menu is set up, since ShowUpButton reads m_showIcon and
// m_hideIcon. Without a radial menu only the icons are loaded.
void KeyFrameToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_showIcon = textures.GetTexture("show.pvr");
  m_hideIcon = textures.GetTexture("hide.pvr");
  m_nextIcon = textures.GetTexture("next_icon.pvr");
  m_previousIcon = textures.GetTexture("previous_icon.pvr");
  m_captureIcon = textures.GetTexture("captureButton.pvr");
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  const KeyFrameManager* manager = Manager();
  // m_shownActive is not set here. If key frames are already on, the first Update sees a
  // difference, sets the flag and draws the same button once more.
  ShowUpButton(manager && manager->GetAreKeyFramesActive());
  radial->SetButtonCallback(kUp, kSelect, [this] { ToggleKeyFrames(); });
  radial->SetButtonIcon(kDown, m_captureIcon);
  radial->SetButtonLabel(kDown, "Copy Previous Keyframe");
  radial->SetButtonCallback(kDown, kSelect, [this] { CopyPreviousKeyFrame(); });
  radial->SetButtonIcon(kRight, m_nextIcon);
  radial->SetButtonLabel(kRight, "Increase Place On Timeline");
  // Enter starts the stepping, and both exit and select end it, so the time moves only while the
  // direction stays highlighted. Left below works the same way.
  radial->SetButtonCallback(kRight, kEnter, [this] { StartIncrease(); });
  radial->SetButtonCallback(kRight, kExit, [this] { StopStepping(); });
  radial->SetButtonCallback(kRight, kSelect, [this] { StopStepping(); });
  radial->SetButtonIcon(kLeft, m_previousIcon);
  radial->SetButtonLabel(kLeft, "Decrease Place On Timeline");
  radial->SetButtonCallback(kLeft, kEnter, [this] { StartDecrease(); });
  radial->SetButtonCallback(kLeft, kExit, [this] { StopStepping(); });
  radial->SetButtonCallback(kLeft, kSelect, [this] { StopStepping(); });
}

void KeyFrameToolLogic::ShowUpButton(bool active) const {
  RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(kUp, active ? m_hideIcon : m_showIcon);
  radial->SetButtonLabel(kUp, active ? "Turn Off Key Frames" : "Turn On Key Frames");
}

void KeyFrameToolLogic::RefreshMenu() const {
  Tool* tool = GetOwner();
  // A missing handler or one of another class gives null here, and nothing is refreshed.
  if (auto* menu = dynamic_cast<KeyFrameToolMenuHandler*>(tool ? tool->GetMenuHandler() : nullptr))
    menu->Refresh();
}

bool KeyFrameToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t button) {
  const KeyFrameManager* manager = Manager();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!manager || manager->GetIsCapturing() || !core || !core->GetProject()) return false;
  if (button != SB::VR::IController::BUTTON_TRIGGER) return false;
  // Pressing only arms the preview that Update draws; the key frame itself is placed on release.
  m_triggerHeld = true;
  return true;
}

bool KeyFrameToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                        uint32_t button) {
  const KeyFrameManager* manager = Manager();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  // The conditions are tested again because a capture may have begun, or the project gone, since
  // the press. A release turned away here leaves m_triggerHeld set until Update sees the trigger
  // up.
  if (!manager || manager->GetIsCapturing() || !core || !core->GetProject()) return false;
  if (button != SB::VR::IController::BUTTON_TRIGGER) return false;
  PlaceKeyFrame(controller);
  return true;
}

// Must run before AddKeyFrame, so that the shared state already holds the current project settings
// and no rotation when the key frame is added. The manager and the owner are used unchecked:
// callers test both first.
void KeyFrameToolLogic::PrepareSharedState() const {
  KeyFrameManager* manager = Manager();
  Core* core = GetOwner()->GetCore();
  manager->SetAreKeyFramesActive(true);
  if (VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject()))
    main->ShareProjectSettings();
  if (VoxelProject* attached = core->GetAttachedProject()) attached->ShareProjectSettings();
  // A new key frame starts without a rotation; the menu's rotation row adds one afterwards. With
  // no multiplayer client these three values stay as they are.
  if (MultiplayerClient* client = core->GetMultiplayerClient()) {
    client->UpdateRotationCount(0);
    client->UpdateRotationDirection(glm::vec3(0.0f));
    client->UpdateRotationPoint(glm::vec3(0.0f));
  }
}

void KeyFrameToolLogic::PlaceKeyFrame(const ControllerPtr& controller) {
  // Cleared before the early return, so the preview ends even when no key frame can be placed.
  m_triggerHeld = false;
  KeyFrameManager* manager = Manager();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!manager || !core) return;
  PrepareSharedState();
  manager->SetIsCapturingPreview(true);
  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  // The head transform in the shared state is replaced before the key frame is added, which is how
  // the camera ends up at the controller. With the setting off, or with no controller or world
  // transform, the record keeps its present value.
  if (ConfigManager::GetBoolVariable("placeFramesWithControllerTransform") && controller && world &&
      core->GetWorldState())
    core->GetWorldState()->SetRecordValue(StateSync::RecordOffset::HeadTransform,
                                          ControllerInWorld(*world, *controller));
  if (const std::shared_ptr<ITrack> track =
          manager->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(manager->GetTime(), 0, true);
  // Both hands show the same key frames, so both entries are set. RefreshMenu then redraws this
  // hand's menu at once, while the other hand's follows in its own Update.
  manager->SetAreMenusDirty(true, true);
  RefreshMenu();
}

// Unlike PlaceKeyFrame this leaves the head transform alone and does not refresh the menu itself;
// the dirty entries set at the end bring both menus up to date in their next Update.
void KeyFrameToolLogic::CopyPreviousKeyFrame() {
  KeyFrameManager* manager = Manager();
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  if (!manager || manager->GetIsCapturing() || !core || !core->GetProject()) return;
  PrepareSharedState();
  // Has to be set before AddKeyFrame, the call it is meant for.
  manager->SetUsePrevCamera(true);
  manager->SetIsCapturingPreview(true);
  if (const std::shared_ptr<ITrack> track =
          manager->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
    track->AddKeyFrame(manager->GetTime(), 0, true);
  // The flag belongs to the next add only; an add that never came (no
  // track) must not hand it to a later placement.
  manager->SetUsePrevCamera(false);
  manager->SetAreMenusDirty(true, true);
}

void KeyFrameToolLogic::ToggleKeyFrames() {
  KeyFrameManager* manager = Manager();
  if (!manager) return;
  const bool active = !manager->GetAreKeyFramesActive();
  manager->SetAreKeyFramesActive(active);
  // What the button shows now: a later switch elsewhere is then seen as a
  // change by Update.
  m_shownActive = active;
  ShowUpButton(active);
}

void KeyFrameToolLogic::StartIncrease() {
  m_increasing = true;
  // Update adds the frame time even while nothing is highlighted. Without this reset, ten idle
  // seconds would come out as 200 steps, a jump of 20 seconds on the timeline.
  m_stepAccumulator = 0.0f;
}

void KeyFrameToolLogic::StartDecrease() {
  m_decreasing = true;
  m_stepAccumulator = 0.0f;
}

void KeyFrameToolLogic::StopStepping() { m_increasing = m_decreasing = false; }

void KeyFrameToolLogic::Update(float dt) {
  KeyFrameManager* manager = Manager();
  if (!manager) return;
  // Key frames can also be switched on by placing one or from the other hand, so the Up button is
  // compared with the manager on each frame.
  if (m_shownActive != manager->GetAreKeyFramesActive()) {
    m_shownActive = !m_shownActive;
    ShowUpButton(m_shownActive);
  }
  m_stepAccumulator += dt;
  int delta = 0;
  if ((m_increasing || m_decreasing) && m_stepAccumulator > kStepSeconds) {
    // Steps are counted at 20 per second and the remainder is kept, so the speed does not depend
    // on the frame rate. An accumulator of 0.12 s gives 2 steps, leaves about 0.02 s and moves the
    // time by 200 ms.
    const int steps = static_cast<int>(m_stepAccumulator * 20.0f);
    m_stepAccumulator -= static_cast<float>(steps) * kStepSeconds;
    // If both flags are set, increasing wins.
    delta = (m_increasing ? 1 : -1) * steps * kStepMilliseconds;
  }
  // The time is written back even when delta is 0. In move mode that call goes through
  // SetTimeAndMoveKeyFrame, so a key frame follows the time for as long as the mode is on.
  const int t = manager->GetTime() + delta;
  if (m_moveKeyFrame)
    manager->SetTimeAndMoveKeyFrame(KeyFrameManager::kWorldStateTrack, t);
  else
    manager->SetTime(t, false);
  if (delta != 0) RefreshMenu();

  Tool* tool = GetOwner();
  const std::shared_ptr<SB::VR::IController>& controller = tool->GetController();
  if (!controller) return;
  const std::vector<int>& states = controller->GetButtonStates();
  const size_t trigger = SB::VR::IController::BUTTON_TRIGGER;
  // The size test comes first because the list of states may be shorter than the trigger's index.
  const bool pressed = trigger < states.size() && (states[trigger] & kPressedBit) != 0;
  if (!pressed) {
    // Also ends the preview when OnButtonUnpress refused the release, for example during a
    // capture.
    m_triggerHeld = false;
    return;
  }
  // The trigger is down but OnButtonPress did not accept it, so no preview is drawn.
  if (!m_triggerHeld) return;
  Core* core = tool->GetCore();
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!world) return;
  glm::vec3 position;
  glm::quat orientation;
  if (ConfigManager::GetBoolVariable("placeFramesWithControllerTransform")) {
    // The same pose that PlaceKeyFrame stores under this setting, so the frustum shows where the
    // camera will really go.
    const glm::mat4 m = ControllerInWorld(*world, *controller);
    position = glm::vec3(m[3]);
    orientation = glm::quat_cast(glm::mat3(m));
  } else {
    position = world->GetTransformedAnchor();
    orientation = glm::quat_cast(glm::mat3(world->GetWorldMatrix()));
  }
  DrawKeyFrameCamera(core, position, orientation, kPreviewColour, std::string());
}

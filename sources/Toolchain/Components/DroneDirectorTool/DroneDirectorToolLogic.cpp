// The drone director tool's selfie stick and radial menu (see
// DroneDirectorTool.h).

#include <glm/glm.hpp>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/Teleprompter.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

// Turns controller input into a selfie stick that carries the studio camera or the teleprompter.
// Initialize wires the radial menu's callbacks; hovering there only sets the extend or shorten
// flag, and Update does the length change over time. A trigger press starts placing, Update moves
// the object to the stick's tip on each pass that gets that far, and the release sets the final
// place and sends the camera's transform to the session. GetStickTip supplies the tip for both the
// drawing and the placing. Changes that the tool menus display are announced through the camera's
// dirty pair.
constexpr int kDroneUp = 0, kDroneDown = 1, kDroneLeft = 2, kDroneRight = 3;
constexpr int kDroneExit = static_cast<int>(RadialMenuButtonEvent::Exit);
constexpr int kDroneSelect = static_cast<int>(RadialMenuButtonEvent::Select);
constexpr int kDroneHover = static_cast<int>(RadialMenuButtonEvent::Hover);
// A button's state is a set of bits and this one means held down: a state of 3 counts as held, a
// state of 1 does not.
constexpr int kDronePressedBit = 2;
const glm::ivec4 kStickColour(5, 5, 5, 255);

}  // namespace

DroneDirectorToolLogic::DroneDirectorToolLogic(Tool* owner) : ToolComponent(owner), m_tool(owner) {}

DroneDirectorToolLogic::~DroneDirectorToolLogic() = default;

Core* DroneDirectorToolLogic::CoreOf() const { return m_tool ? m_tool->GetCore() : nullptr; }

bool DroneDirectorToolLogic::IsPrimaryHand() const { return m_tool && m_tool->GetIsPrimary(); }

bool DroneDirectorToolLogic::IsRadialViewVisible() const {
  Core* core = CoreOf();
  const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  // Each hand has its own radial view, so the other hand's open menu does not count here. Without
  // a display the view counts as hidden.
  return display && display->IsViewVisible(IsPrimaryHand() ? 11 : 10);
}

bool DroneDirectorToolLogic::IsGripHeld(const ControllerPtr& controller) {
  if (!controller) return false;
  const std::vector<int>& states = controller->GetButtonStates();
  // The size test comes first because a controller may report fewer buttons than the grip's index;
  // such a controller reads as not gripped.
  return states.size() > SB::VR::IController::BUTTON_GRIP &&
         (states[SB::VR::IController::BUTTON_GRIP] & kDronePressedBit) != 0;
}

void DroneDirectorToolLogic::Pulse() const {
  if (m_tool && m_tool->GetController()) m_tool->GetController()->Vibrate(kHapticAmplitude, 0);
}

// Sets both halves of the pair, the primary hand's first. Each menu handler clears its own half in
// its Update, so this tool's own menu refreshes too.
void DroneDirectorToolLogic::FlagBothMenus() const {
  Core* core = CoreOf();
  if (DroneCamera* drone = core ? core->GetDroneCamera() : nullptr)
    drone->SetAreMenusDirty({true, true});
}

void DroneDirectorToolLogic::Initialize(const pugi::xml_node&) {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_cameraOnIcon = textures.GetTexture("Drone_CameraON.pvr", true);
  m_cameraOffIcon = textures.GetTexture("Drone_CameraOFF.pvr", true);
  m_focusUserIcon = textures.GetTexture("Drone_FocusUSER.pvr", true);
  m_focusDataIcon = textures.GetTexture("Drone_FocusDATA.pvr", true);
  m_stickUpIcon = textures.GetTexture("Drone_SelfieStickUP.pvr", true);
  m_stickDownIcon = textures.GetTexture("Drone_SelfieStickDOWN.pvr", true);

  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(kDroneRight, m_cameraOffIcon);
  // The callbacks capture this, so the radial menu must not fire them after this component is
  // gone.
  radial->SetButtonCallback(kDroneRight, kDroneSelect, [this] { ToggleStudioCamera(); });
  radial->SetButtonLabel(kDroneRight, "Turn Studio Camera Off");

  radial->SetButtonIcon(kDroneLeft, m_focusDataIcon);
  radial->SetButtonCallback(kDroneLeft, kDroneSelect, [this] { SwapFocus(); });
  radial->SetButtonLabel(kDroneLeft, "Focus On Data");

  // The stick changes for as long as its button stays highlighted.
  radial->SetButtonIcon(kDroneUp, m_stickUpIcon);
  // Hover only raises the flag; Update applies the rate. Leaving the button or selecting it must
  // end in StopStick, or the stick would go on growing.
  radial->SetButtonCallback(kDroneUp, kDroneHover, [this] { m_extending = true; });
  radial->SetButtonCallback(kDroneUp, kDroneExit, [this] { StopStick(); });
  radial->SetButtonCallback(kDroneUp, kDroneSelect, [this] { StopStick(); });
  radial->SetButtonLabel(kDroneUp, "Extend Selfie Stick");

  radial->SetButtonIcon(kDroneDown, m_stickDownIcon);
  radial->SetButtonCallback(kDroneDown, kDroneHover, [this] { m_shortening = true; });
  radial->SetButtonCallback(kDroneDown, kDroneExit, [this] { StopStick(); });
  radial->SetButtonCallback(kDroneDown, kDroneSelect, [this] { StopStick(); });
  radial->SetButtonLabel(kDroneDown, "Shorten Selfie Stick");
}

glm::vec3 DroneDirectorToolLogic::GetStickTip(const ControllerPtr& controller) const {
  if (!controller) return glm::vec3(0.0f);
  const glm::vec3 p = controller->GetPosition();
  const glm::mat4& r = controller->GetOrientation();
  // The zero w component makes the matrix turn the offset without adding any translation. With the
  // default length of 1.0 the offset is 1.07 along the controller's own -z, the 0.07 being the
  // fixed base.
  const glm::vec3 t = p + glm::vec3(r * glm::vec4(0.0f, 0.0f, -(m_stickLength + kStickBase), 0.0f));
  Core* core = CoreOf();
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  // The controller's position is in tracking space, so the sum is built there first and converted
  // once. With no world transform the tracking-space point is returned as it is.
  return world ? world->TransformPoint(t) : t;
}

// Expects a world-space target with the lift already added. The grip picks the teleprompter,
// otherwise the camera moves; if the chosen object does not exist, nothing happens and the other
// is not moved instead.
void DroneDirectorToolLogic::PlaceAt(const glm::vec3& target, bool grip) const {
  Core* core = CoreOf();
  if (!core) return;
  if (grip) {
    if (Teleprompter* teleprompter = core->GetTeleprompter()) teleprompter->SetPosition(target);
  } else if (DroneCamera* drone = core->GetDroneCamera()) {
    drone->SetDronePosition(target);
  }
}

bool DroneDirectorToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                           uint32_t button) {
  // Other buttons are reported as not handled and leave the placing state alone.
  if (button != SB::VR::IController::BUTTON_TRIGGER) return false;
  m_placing = true;
  // With the radial view up the trigger picks a button there; it still
  // places, but asks for nothing.
  if (!IsRadialViewVisible()) {
    Core* core = CoreOf();
    if (IsGripHeld(controller)) {
      if (Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr)
        teleprompter->SetVisible(true);
    } else if (DroneCamera* drone = core ? core->GetDroneCamera() : nullptr) {
      drone->SetShouldEnableDrone();
    }
    FlagBothMenus();
  }
  return true;
}

bool DroneDirectorToolLogic::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr&,
                                             uint32_t button) {
  if (button != SB::VR::IController::BUTTON_TRIGGER) return false;
  // The lift is added after the conversion to world space, so it runs along the world's z axis
  // however the controller is tilted. Update adds the same lift, which keeps the object from
  // jumping on release.
  const glm::vec3 target = GetStickTip(controller) + glm::vec3(0.0f, 0.0f, kPlacementLift);
  // The grip is read at the moment of release, so letting go of it earlier during the drag makes
  // the camera the object that is finally placed.
  const bool grip = IsGripHeld(controller);
  PlaceAt(target, grip);
  Core* core = CoreOf();
  if (!grip) {
    DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    // Sent after PlaceAt so that the transform already holds the final position. The moves made by
    // Update while dragging are not sent from here.
    if (drone && client) client->UpdateDroneCameraTransform(drone->GetTransform());
  }
  FlagBothMenus();
  // Placing asks the camera to come on: the button offers switching off.
  if (RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr)
    radial->SetButtonIcon(kDroneRight, m_cameraOffIcon);
  m_placing = false;
  return true;
}

void DroneDirectorToolLogic::Update(float dt) {
  Core* core = CoreOf();
  const ControllerPtr controller = m_tool ? m_tool->GetController() : nullptr;
  if (!core || !controller) return;
  // During a key frame capture the whole update is skipped: the stick keeps its length, is not
  // drawn and moves nothing.
  if (const KeyFrameManager* frames = core->GetKeyFrameManager())
    if (frames->GetIsCapturing()) return;
  // Pointing at an open menu: the trigger and the buttons belong to it.
  const MenuStateMachine* menus = core->GetMenuStateMachine();
  if (menus && menus->IsMenuOpen())
    if (VirtualDisplay* display = core->GetVirtualDisplay())
      if (display->GetIntersection(controller, true).distance > 0.0f) return;

  // Shortening wins if both flags are set. With a dt of 0.02 the stick loses 0.01 m per update,
  // and the pulse comes on the seventh, when the timer reaches 0.14 and passes 0.125.
  if (m_shortening) {
    m_pulseTimer += dt;
    // The limit is tested before the step, so the length can end up to one step below it. From
    // then on the stick stays put and pulses on every update, which tells the hand that the end is
    // reached.
    if (m_stickLength < kShortestLength) {
      Pulse();
    } else {
      m_stickLength -= kLengthRate * dt;
      if (m_pulseTimer > kPulseInterval) {
        Pulse();
        m_pulseTimer = 0.0f;
      }
    }
  } else if (m_extending) {
    m_pulseTimer += dt;
    if (m_stickLength > kLongestLength) {
      Pulse();
    } else {
      m_stickLength += kLengthRate * dt;
      if (m_pulseTimer > kPulseInterval) {
        Pulse();
        m_pulseTimer = 0.0f;
      }
    }
  }

  const SB::VRWorldTransform* world = core->GetVRWorldTransform();
  // Converted in the same way as the tip, because both ends of the drawn stick have to be in the
  // same space.
  const glm::vec3 base =
      world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
  const glm::vec3 tip = GetStickTip(controller);
  const bool visible = IsRadialViewVisible();

  if (m_placing) {
    const std::vector<int>& states = controller->GetButtonStates();
    const bool held = states.size() > SB::VR::IController::BUTTON_TRIGGER &&
                      (states[SB::VR::IController::BUTTON_TRIGGER] & kDronePressedBit) != 0;
    // Polling the trigger ends the placing even if no release event arrives. OnButtonUnpress does
    // not look at this flag, so a release event that comes later still does the final placing.
    if (!held) m_placing = false;
  }

  // The stick also shows while the radial view is up, so that a change of length can be seen
  // without placing anything.
  if (m_placing || visible) {
    if (GeometryRenderer* geometry = core->GetGeometryRenderer()) {
      geometry->AddVertex(base, kStickRadius, kStickColour);
      geometry->AddVertex(tip, kStickRadius, kStickColour);
      // The other participants see the stick too.
      if (UserGeometrySync* sync = core->GetUserGeometrySync()) sync->AddCylinderStrip();
      geometry->AddGlowCylinderStrip();
    }
  }

  if (m_placing) PlaceAt(tip + glm::vec3(0.0f, 0.0f, kPlacementLift), IsGripHeld(controller));
}

void DroneDirectorToolLogic::ToggleStudioCamera() {
  Core* core = CoreOf();
  DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
  if (!drone) return;
  // The button names what the next press will do, not the present state: once the camera is on, it
  // offers to turn it off.
  const bool on = !drone->GetIsDroneEnabled();
  drone->SetDroneEnabled(on);
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  if (!radial) return;
  radial->SetButtonIcon(kDroneRight, on ? m_cameraOffIcon : m_cameraOnIcon);
  radial->SetButtonLabel(kDroneRight, on ? "Turn Studio Camera Off" : "Turn Studio Camera On");
}

void DroneDirectorToolLogic::SwapFocus() {
  Core* core = CoreOf();
  DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
  if (!drone) return;
  RadialMenuComponent* radial = m_tool ? m_tool->GetRadialMenu() : nullptr;
  // Mode 1 is the one the tool menu shows as \"Data\", so leaving it makes the radial button offer
  // data again. A mode other than 1 goes to 1.
  if (drone->GetFocusMode() == 1) {
    drone->SetFocusMode(0);
    if (radial) {
      radial->SetButtonIcon(kDroneLeft, m_focusDataIcon);
      radial->SetButtonLabel(kDroneLeft, "Focus On Data");
    }
  } else {
    drone->SetFocusMode(1);
    if (radial) {
      radial->SetButtonIcon(kDroneLeft, m_focusUserIcon);
      radial->SetButtonLabel(kDroneLeft, "Focus On User");
    }
  }
  FlagBothMenus();
}

// Clears both directions at once, so the up and down buttons can share it. Resetting the timer
// gives the next change a full interval before its first pulse.
void DroneDirectorToolLogic::StopStick() {
  m_extending = false;
  m_shortening = false;
  m_pulseTimer = 0.0f;
}

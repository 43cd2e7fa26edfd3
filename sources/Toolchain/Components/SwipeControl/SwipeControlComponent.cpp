/*
 * Turns the touchpad or thumbstick of a tool's controller into snap turns, teleport aiming and
 * free flight. SwipeControlComponent owns one scheme for each kind of input, and its Update picks
 * the active one by the hardware type; until then the button handlers return false. Events go to
 * the active scheme, which also polls the controller in its own Update. Both schemes steer the
 * tool's TeleportComponent, so starting a flight first cancels an aim. Components that use the pad
 * themselves, such as the tracing tool's dial, call ConsumeInput to keep the same movement from
 * turning or flying the user.
 */
#include "Toolchain/Components/SwipeControl/SwipeControlComponent.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/Teleport/TeleportComponent.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {

constexpr uint32_t kSwipeGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kSwipeTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
// A push counts above 0.85 and is over below the next value, 0.2. The gap keeps a stick held near
// one threshold from switching back and forth.
constexpr float kSwipeAxisOn = 0.85f;
constexpr float kSwipeAxisOff = 0.2f;
constexpr float kSwipeTurnRelease = 0.6f;
constexpr float kSwipeLength = 0.4f;
// About the cosine of 30 degrees: a swipe belongs to an axis if it lies within 30 degrees of it.
constexpr float kSwipeAlong = 0.866f;
constexpr float kSwipeMinTime = 0.05f;
constexpr float kSwipeMaxTime = 0.35f;

// In the result, bit 1 means touched and bit 2 pressed. A missing controller or a button beyond
// the list reads as 0, neither of them.
int SwipeButtonState(const ToolComponent::ControllerPtr& c, uint32_t button) {
  if (!c) return 0;
  const std::vector<int>& states = c->GetButtonStates();
  return button < states.size() ? states[button] : 0;
}
glm::vec2 SwipeAxis(const ToolComponent::ControllerPtr& c) {
  if (!c) return glm::vec2(0.0f);
  const std::vector<glm::vec2>& axes = c->GetAxes();
  return axes.empty() ? glm::vec2(0.0f) : axes[0];
}
const VRSelector* SelectorOf(const Tool* tool) {
  const Core* core = tool ? tool->GetCore() : nullptr;
  return core ? core->GetVRSelector() : nullptr;
}
// False without a tool, so code that has passed this test may use its owner unchecked.
bool OnHeadset(const Tool* tool) {
  const VRSelector* selector = SelectorOf(tool);
  return selector && selector->ShouldUseVirtualDisplay();
}

}  // namespace

// ---- SwipeScheme ----

TeleportComponent* SwipeScheme::Teleport() const {
  return GetOwner() ? GetOwner()->GetTeleport() : nullptr;
}

// Puts the hand in front of the name: "Teleport" becomes "primaryTeleport" or "secondaryTeleport".
bool SwipeScheme::HandSetting(const char* name, bool primary) {
  const std::string full = std::string(primary ? "primary" : "secondary") + name;
  return ConfigManager::GetBoolVariable(full.c_str());
}

// Compares the reversed third column of the controller's world pose with the world's +z axis. True
// within 20 degrees, which means a z above about 0.94.
bool SwipeScheme::PointsUp(const ControllerPtr& controller) const {
  const Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!controller || !world) return false;
  const glm::vec3 column(world->Multiply(controller->GetOrientation())[2]);
  const float length = glm::length(column);
  // Written in this form the test refuses NaN as well as zero, before the division below.
  if (!(length > 0.0f)) return false;
  // Rounding can carry the quotient slightly past 1, where acos would return NaN.
  const float z = std::clamp(-column.z / length, -1.0f, 1.0f);
  return std::acos(z) < glm::radians(20.0f);
}

// ---- ThumbstickSwipeScheme ----

void ThumbstickSwipeScheme::ConsumeInput() {
  if (TeleportComponent* teleport = Teleport()) teleport->Cancel();
  // Stays set until Update finds both axes under 0.2, so a stick that is still pushed starts no
  // turn, aim or flight. Pending turns are dropped because they would otherwise fire when the
  // stick is let go.
  m_blocked = true;
  m_turnLeftPending = m_turnRightPending = false;
}

// x is tested before y, so a stick in the corner at (0.9, 0.9) reads as right.
int ThumbstickSwipeScheme::GetDirection() const {
  const glm::vec2 a = SwipeAxis(GetOwner() ? GetOwner()->GetController() : nullptr);
  if (a.x > kSwipeAxisOn) return kDirectionRight;
  if (a.x < -kSwipeAxisOn) return kDirectionLeft;
  if (a.y > kSwipeAxisOn) return kDirectionUp;
  if (a.y < -kSwipeAxisOn) return kDirectionDown;
  return kNone;
}

bool ThumbstickSwipeScheme::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t) {
  TeleportComponent* teleport = Teleport();
  // A press without the grip ends an aim or a flight and is used up by that. With the grip held
  // nothing is ended, since the grip is part of the gesture that starts them.
  const bool grip = (SwipeButtonState(controller, kSwipeGrip) & 2) != 0;
  if (!grip && ((teleport && teleport->IsAiming()) || m_freeFly)) {
    if (teleport) teleport->Cancel();
    m_freeFly = false;
    return true;
  }
  return false;
}

void ThumbstickSwipeScheme::Update(float dt) {
  if (!OnHeadset(GetOwner())) return;
  TeleportComponent* teleport = Teleport();
  const ControllerPtr controller = GetOwner()->GetController();
  if (!controller) {
    if (teleport) teleport->Cancel();
    return;
  }
  const glm::vec2 a = SwipeAxis(controller);
  // The turn happens on release, not on the push: x = 0.9 sets the flag, 0.7 still waits and 0.5
  // turns once. Returning here in the meantime keeps a held stick from turning again or starting
  // something else.
  if (m_turnLeftPending || m_turnRightPending) {
    if (glm::length(a) < kSwipeTurnRelease) {
      SnapTurn(m_turnRightPending);
      m_turnLeftPending = m_turnRightPending = false;
    }
    return;
  }
  const bool up = PointsUp(controller);
  const bool primary = GetOwner()->GetIsPrimary();
  const bool teleportAllowed = HandSetting("Teleport", primary);
  const bool flyAllowed = HandSetting("FreeFly", primary);
  const bool grip = (SwipeButtonState(controller, kSwipeGrip) & 2) != 0;
  const bool aiming = teleport && teleport->IsAiming();
  // Flight needs the grip or a running aim to start, but not to go on. Between 0.2 and 0.85
  // neither branch runs, so easing the stick back to 0.5 keeps the user flying.
  if ((grip || aiming) && flyAllowed && a.y > kSwipeAxisOn && up && !m_blocked) {
    if (teleport) teleport->Cancel();
    m_freeFly = true;
  } else if (a.y < kSwipeAxisOff) {
    m_freeFly = false;
    SetFlySpeed(0.0f);
  }
  if (m_freeFly) {
    DrawFlyRay(dt);
    FlyForward(dt);
    return;
  }
  // Returns even if teleporting is switched off or blocked, so a forward push with the grip does
  // not reach the turn tests.
  if (grip && a.y > kSwipeAxisOn && !up) {
    if (teleportAllowed && !m_blocked && teleport) teleport->StartAiming();
    return;
  }
  // The grip is not asked for: it may be let go during the aim, and the stick coming back is what
  // releases it.
  if (a.y < kSwipeAxisOff && teleportAllowed && teleport && teleport->IsAiming()) {
    teleport->Release();
    return;
  }
  if (a.x > kSwipeAxisOn && !m_blocked) {
    m_turnRightPending = true;
    if (teleport) teleport->Cancel();
  } else if (a.x < -kSwipeAxisOn && !m_blocked) {
    m_turnLeftPending = true;
    if (teleport) teleport->Cancel();
  } else if (m_blocked && std::abs(a.x) < kSwipeAxisOff && std::abs(a.y) < kSwipeAxisOff) {
    m_blocked = false;
  }
}

// ---- TrackpadSwipeScheme ----

int TrackpadSwipeScheme::GetDirection() const {
  // Diagonal swipes give kNone. (0.4, 0.4) is long enough at 0.57, but both parts of u are 0.71;
  // (0.5, 0.2) gives u.x = 0.93 and reads as right.
  const glm::vec2 d = m_touchCurrent - m_touchStart;
  const float length = glm::length(d);
  if (!(length > kSwipeLength)) return kNone;
  const glm::vec2 u = d / length;
  if (std::abs(u.x) > kSwipeAlong) return u.x > 0.0f ? kDirectionRight : kDirectionLeft;
  if (std::abs(u.y) > kSwipeAlong) return u.y > 0.0f ? kDirectionUp : kDirectionDown;
  return kNone;
}

bool TrackpadSwipeScheme::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                        uint32_t button) {
  TeleportComponent* teleport = Teleport();
  const bool grip = (SwipeButtonState(controller, kSwipeGrip) & 2) != 0;
  // The teleport is tested first because it can only come from an existing owner, which the next
  // call then uses without a check.
  if (teleport && HandSetting("Teleport", GetOwner()->GetIsPrimary()) && grip &&
      button == kSwipeTouchpad) {
    teleport->StartAiming();
    return true;
  }
  return false;
}

bool TrackpadSwipeScheme::OnButtonUnpress(const ControllerPtr&, const ControllerPtr&,
                                          uint32_t button) {
  // Letting go of any button ends the flight, while the aim below reacts to the touchpad alone.
  m_freeFly = false;
  TeleportComponent* teleport = Teleport();
  if (teleport && teleport->IsAiming() && button == kSwipeTouchpad) {
    teleport->Release();
    return true;
  }
  return false;
}

bool TrackpadSwipeScheme::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&,
                                        uint32_t) {
  // Both points start at the finger, so nothing of the previous touch adds to the distance.
  m_touchStart = m_touchCurrent = SwipeAxis(controller);
  m_consumed = false;
  return false;
}

bool TrackpadSwipeScheme::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&,
                                          uint32_t) {
  const Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
  const bool radialVisible =
      display && display->IsViewVisible(GetOwner()->GetIsPrimary() ? 11 : 10);
  // Turns only for a short, unconsumed touch with the radial view hidden. Moving from x = -0.3 to
  // 0.4 within 0.2 turns right. The time grows only after Update has passed the headset test, so
  // an owner exists here.
  if (!radialVisible && !m_consumed && m_touchTime > kSwipeMinTime && m_touchTime < kSwipeMaxTime) {
    m_freeFlyPrimary = GetOwner()->GetIsPrimary() && controller != nullptr;
    const glm::vec2 d = m_touchCurrent - m_touchStart;
    const float length = glm::length(d);
    if (length > kSwipeLength && std::abs(d.x / length) > kSwipeAlong) SnapTurn(d.x > 0.0f);
  }
  // Reset whether or not the touch counted as a swipe, or the next one would begin with the old
  // time.
  m_touchTime = 0.0f;
  m_touchStart = glm::vec2(0.0f);
  return false;
}

void TrackpadSwipeScheme::Update(float dt) {
  TeleportComponent* teleport = Teleport();
  const ControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  const int pad = SwipeButtonState(controller, kSwipeTouchpad);
  const bool padPressed = (pad & 2) != 0;
  // A normal release must reach OnButtonUnpress before this runs. An aim that is still active with
  // the pad up is cancelled, not released.
  if (teleport && teleport->IsAiming() && !padPressed) teleport->Cancel();
  if (!padPressed) m_freeFly = false;
  if (!OnHeadset(GetOwner())) {
    m_touchTime = 0.0f;
    m_touchStart = glm::vec2(0.0f);
    return;
  }
  if (pad == 1) {
    m_touchTime += dt;
    m_touchCurrent = SwipeAxis(controller);
  } else if (pad > 1) {
    // A press sets the time to the upper limit, and the swipe test asks for less than that, so
    // lifting the finger after a click does not turn the user.
    m_touchTime = kSwipeMaxTime;
  }
  const bool primary = GetOwner()->GetIsPrimary();
  // On the primary hand, pointing the controller up during an aim turns it into flight. The aim is
  // cancelled first, so the two do not run together.
  if (m_freeFlyPrimary && primary && teleport && teleport->IsAiming()) {
    if (ConfigManager::GetBoolVariable("primaryFreeFly") && PointsUp(controller) && !m_freeFly) {
      teleport->Cancel();
      m_freeFly = true;
      m_freeFlyPrimary = primary;
    }
  }
  if (m_freeFly && m_freeFlyPrimary == primary) {
    FlyForward(dt);
    DrawFlyRay(dt);
  } else {
    // Set on every frame without flight, so no speed is left over for the next one.
    SetFlySpeed(0.0f);
  }
}

// ---- SwipeControlComponent ----

SwipeControlComponent::SwipeControlComponent(Tool* owner)
    : ToolComponent(owner),
      m_thumbstickScheme(std::make_shared<ThumbstickSwipeScheme>(owner)),
      m_trackpadScheme(std::make_shared<TrackpadSwipeScheme>(owner)) {}

bool SwipeControlComponent::OnButtonPress(const ControllerPtr& controller,
                                          const ControllerPtr& other, uint32_t button) {
  return m_activeScheme && m_activeScheme->OnButtonPress(controller, other, button);
}
bool SwipeControlComponent::OnButtonUnpress(const ControllerPtr& controller,
                                            const ControllerPtr& other, uint32_t button) {
  return m_activeScheme && m_activeScheme->OnButtonUnpress(controller, other, button);
}
bool SwipeControlComponent::OnButtonTouch(const ControllerPtr& controller,
                                          const ControllerPtr& other, uint32_t button) {
  return m_activeScheme && m_activeScheme->OnButtonTouch(controller, other, button);
}
bool SwipeControlComponent::OnButtonUntouch(const ControllerPtr& controller,
                                            const ControllerPtr& other, uint32_t button) {
  return m_activeScheme && m_activeScheme->OnButtonUntouch(controller, other, button);
}

void SwipeControlComponent::ConsumeInput() {
  // Counted even while no scheme is active.
  ++m_consumedInputs;
  if (m_activeScheme) m_activeScheme->ConsumeInput();
}

void SwipeControlComponent::Update(float dt) {
  const VRSelector* selector = SelectorOf(GetOwner());
  if (!selector || !selector->ShouldUseVirtualDisplay() || selector->GetCurrentState() == 5) return;
  const std::shared_ptr<SB::VR::IVR> vr = selector->GetVR();
  // A missing VR interface is treated as kind 5, one of the kinds without controllers.
  const int kind = vr ? vr->GetHardwareType() : 5;
  // The scheme is chosen again only when the kind changes. Starting with none, kind 5 leaves it
  // so, kind 2 then brings the trackpad, and going back to 5 keeps it; kinds 1 and 3 bring the
  // thumbstick.
  if (kind != m_controllerKind) {
    m_controllerKind = kind;
    // Kinds without controllers keep no scheme until a controller appears;
    // after one was chosen, any kind without a thumbstick uses the pad.
    if (kind == 1 || kind == 3)
      m_activeScheme = m_thumbstickScheme;
    else if (m_activeScheme || (kind != 5 && kind != 7))
      m_activeScheme = m_trackpadScheme;
  }
  if (m_activeScheme) m_activeScheme->Update(dt);
}

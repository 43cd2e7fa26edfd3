#include "Toolchain/Components/MovementComponent.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/FlipMenu.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace {
constexpr uint32_t kMovementGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kMovementTrigger = SB::VR::IController::BUTTON_TRIGGER;
// The radial menu views of the primary and the secondary hand.
constexpr int kPrimaryRadialView = 11;
constexpr int kSecondaryRadialView = 10;

bool IsFiniteOffset(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

int MovementTriggerState(const ToolComponent::ControllerPtr& controller) {
  const std::vector<int>& states = controller->GetButtonStates();
  return states.size() > kMovementTrigger ? states[kMovementTrigger] : 0;
}

bool IsSessionMirrorMode(Core* core) {
  StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
  return state && state->GetIsMirrorModeEnabled();
}
}  // namespace

bool MovementComponent::BeginGrab(const ControllerPtr& controller) {
  Tool* owner = GetOwner();
  std::shared_ptr<Toolchain> toolchain = owner ? owner->GetOwner().lock() : nullptr;
  ToolPtr tool = toolchain ? toolchain->GetActiveTool(controller) : nullptr;
  MovementComponent* movement = tool ? tool->FindComponent<MovementComponent>() : nullptr;
  // A tool built without a tool chain (tests, menus) anchors itself.
  if (!toolchain && controller) movement = this;
  if (!movement || !controller) return false;
  movement->m_grabStart = controller->GetPosition();
  Core* core = owner->GetCore();
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  s_state.grabStartOffset = world ? world->GetOffset() : glm::vec3(0.0f);
  return true;
}

bool MovementComponent::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                                      uint32_t button) {
  if (!s_state.enabled || button != kMovementTrigger || !controller) return false;
  if (!BeginGrab(controller)) return false;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  s_state.grabYaw = world ? world->GetRotation() : 0.0f;
  s_state.grabbingHand = controller->IsRightHand();
  s_state.grabbing = true;
  return true;
}

bool MovementComponent::OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                                        uint32_t button) {
  if (!s_state.enabled || (button != kMovementGrip && button != kMovementTrigger) || !controller ||
      controller->IsRightHand() != s_state.grabbingHand)
    return false;
  s_state.grabbing = false;
  if (other && (MovementTriggerState(other) & 2) != 0) {
    // The other hand still holds its trigger: it continues, re-anchored
    // where it is now. When its tool cannot move the world, the grab ends
    // rather than dragging from a stale anchor.
    s_state.grabbingHand = other->IsRightHand();
    s_state.grabbing = BeginGrab(other);
  }
  return true;
}

void MovementComponent::Update(float) {
  Tool* owner = GetOwner();
  Core* core = owner ? owner->GetCore() : nullptr;
  FlipMenu* flipMenu = core ? core->GetFlipMenu() : nullptr;
  s_state.enabled = flipMenu && flipMenu->GetIsGrabMoveEnabled() && !IsSessionMirrorMode(core);
  const ControllerPtr& controller = owner ? owner->GetController() : nullptr;
  if (!s_state.enabled || !controller) return;
  DefaultToolDevices* devices = GetDevices();
  ControllerPtr other;
  if (devices)
    other = devices->GetPrimaryDevice() == controller ? devices->GetSecondaryDevice()
                                                      : devices->GetPrimaryDevice();
  const int trigger = MovementTriggerState(controller);
  // A trigger release delivered elsewhere (or lost) still ends the grab.
  if (trigger < 2) OnButtonUnpress(controller, other, kMovementTrigger);
  if ((trigger & 2) == 0 || controller->IsRightHand() != s_state.grabbingHand ||
      !s_state.grabbing || IsSessionMirrorMode(core))
    return;
  VirtualDisplay* display = core->GetVirtualDisplay();
  if (display &&
      display->IsViewVisible(controller->IsRightHand() ? kPrimaryRadialView : kSecondaryRadialView))
    return;
  SB::VRWorldTransform* world = core->GetVRWorldTransform();
  if (!world) return;
  const glm::vec3 d = m_grabStart - controller->GetPosition();
  const glm::vec3 turned =
      glm::vec3(glm::rotate(glm::mat4(1.0f), s_state.grabYaw, glm::vec3(0.0f, 0.0f, 1.0f)) *
                glm::vec4(d, 0.0f));
  const glm::vec3 offset = s_state.grabStartOffset + turned;
  // A pose with NaN or infinity from the back end must not throw the world
  // away: the offset stays until the hand is tracked again.
  if (IsFiniteOffset(offset)) world->SetOffset(offset);
}

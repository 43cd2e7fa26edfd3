/*
 * Carries out trigger grabs for one hand. Update first refreshes the hover target, or the pose a
 * held object should take, then passes the hand's pose to the podium and the image arc, and last
 * writes the new pose to the object. OnButtonPress freezes the matrices of the controller and the
 * object in m_state, and later frames apply the controller's movement since then to that object
 * matrix. The press and release handlers also re-base the other hand's mover when both are on the
 * same object, so a change to how m_state is used has to hold for both hands.
 */
#include "Toolchain/Components/DefaultToolObjectMover.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/Tutorial.h"
#include "InteractiveObject/ObjectScene.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/Podium.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolScene.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/FlipMenu.h"

namespace {
constexpr uint32_t kMoverTrigger = SB::VR::IController::BUTTON_TRIGGER;
// Haptic pulses in milliseconds: entering an object's reach, grabbing it.
constexpr float kMoverHoverPulseMs = 1.0f;
constexpr float kGrabPulseMs = 0.25f;
// The last tip is refreshed only after the tip moved this far.
constexpr float kLastTipStep = 0.05f;

// One NaN or infinite entry rejects the whole matrix, since a single bad element would spoil every
// point transformed by it.
bool IsFiniteMatrix(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// True only while a tutorial is running and its current step carries the flag. Update,
// OnButtonPress and OnButtonUnpress each ask this, but Update goes on reporting the hand's pose to
// the podium and the image arc.
bool TutorialSwitchesMoverOff() {
  const Tutorial& tutorial = Tutorial::GetInstance();
  return tutorial.IsActive() && tutorial.GetStepEventFlag("NoObjectMover");
}

void ReportMoveStep() {
  Tutorial& tutorial = Tutorial::GetInstance();
  if (tutorial.IsActive()) tutorial.TriggerEvent("MenuMoveStep");
}

// The hand's hover flag of the object.
bool& HoverFlag(InteractiveObject& object, bool primary) {
  return primary ? object.m_isHoveredByPrimary : object.m_isHoveredBySecondary;
}

// Fires the exit callback only when the flag really changes, so repeated calls are harmless. The
// flag is cleared before the callback runs, which therefore already sees the new state. Each hand
// has its own flag, so one hand leaving does not end the other's hover.
void EndHover(InteractiveObject& object, bool primary) {
  bool& flag = HoverFlag(object, primary);
  if (!flag) return;
  flag = false;
  if (object.m_onHoverExit) object.m_onHoverExit(primary);
}

void BeginHover(InteractiveObject& object, bool primary) {
  bool& flag = HoverFlag(object, primary);
  if (flag) return;
  flag = true;
  if (object.m_onHoverEnter) object.m_onHoverEnter(primary);
}

// A trigger held on empty space by the hand whose primary flag differs from
// "isPrimaryWristHand" turns the wrist menu's buttons off until it is
// released, so a drag that passes the wrist cannot press them.
void SetFlipMenuButtons(Core* core, const ToolComponent::ControllerPtr& controller, bool on) {
  if (controller->IsRightHand() == ConfigManager::GetBoolVariable("isPrimaryWristHand")) return;
  if (FlipMenu* flipMenu = core ? core->GetFlipMenu() : nullptr) flipMenu->SetButtonsEnabled(on);
}
}  // namespace

DefaultToolObjectMover* Tool::GetObjectMover() const {
  return FindComponent<DefaultToolObjectMover>();
}

// The product turns first and moves second, so column 3 of the result is the controller's
// position; TwoHandedTransform relies on that when it reads grabControllerMatrix[3]. Without a
// world transform the controller's own coordinates are used as they are.
glm::mat4 DefaultToolObjectMover::ControllerMatrix(const ControllerPtr& controller) const {
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  if (!world)
    return glm::translate(glm::mat4(1.0f), controller->GetPosition()) *
           controller->GetOrientation();
  return glm::translate(glm::mat4(1.0f), world->TransformPoint(controller->GetPosition())) *
         world->Multiply(controller->GetOrientation());
}

// A null controller leaves the stored matrix as it was. The state may belong to the other hand's
// mover, in which case the controller has to be that hand's as well.
void DefaultToolObjectMover::CaptureControllerMatrix(GrabState& state,
                                                     const ControllerPtr& controller) const {
  if (controller) state.grabControllerMatrix = ControllerMatrix(controller);
}

DefaultToolObjectMover::ControllerPtr DefaultToolObjectMover::OtherDevice(
    const ControllerPtr& controller) const {
  DefaultToolDevices* devices = GetDevices();
  return devices ? devices->GetOtherDevice(controller) : nullptr;
}

void DefaultToolObjectMover::GetPointerPositions(glm::vec3& tip, glm::vec3& otherTip) const {
  const ControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
  tip = GetPointerPosition(controller);
  const ControllerPtr other = OtherDevice(controller);
  otherTip = other ? GetPointerPosition(other) : tip;
}

// Null when there is no other controller, no living toolchain, no active tool for that hand or no
// mover in it. The result is a plain pointer whose tool reference ends with this call, so fetch it
// anew each time instead of storing it.
DefaultToolObjectMover* DefaultToolObjectMover::OtherMover(const ControllerPtr& other) const {
  if (!other || !GetOwner()) return nullptr;
  std::shared_ptr<Toolchain> toolchain = GetOwner()->GetOwner().lock();
  ToolPtr tool = toolchain ? toolchain->GetActiveTool(other) : nullptr;
  DefaultToolObjectMover* mover = tool ? tool->GetObjectMover() : nullptr;
  // Getting itself back would make one hand look like a two-handed grab, so that counts as no
  // other mover.
  return mover == this ? nullptr : mover;
}

// Stores the vector between the tips and their midpoint in the object's own space, as the start
// values TwoHandedTransform compares with. The primary's grabObjectTransform must be set before
// the call. With an identity transform and tips at (1,0,0) and (0,0,0), the offset is (1,0,0) and
// the midpoint (0.5,0,0).
void DefaultToolObjectMover::SetTwoHandReference(DefaultToolObjectMover& primary,
                                                 const glm::vec3& primaryTip,
                                                 const glm::vec3& secondaryTip) {
  const glm::mat4 inverse = glm::inverse(primary.m_state.grabObjectTransform);
  const glm::vec3 a = glm::vec3(inverse * glm::vec4(primaryTip, 1.0f));
  const glm::vec3 b = glm::vec3(inverse * glm::vec4(secondaryTip, 1.0f));
  primary.m_twoHandOffset = a - b;
  primary.m_twoHandMidpoint = 0.5f * (a + b);
}

// While nothing is held, this picks the target and sends the hover events. While an object is
// held, the target stays fixed and only newObjectTransform is computed; Update decides afterwards
// whether that pose is applied.
void DefaultToolObjectMover::UpdateHoverAndGrab(const ControllerPtr& controller, Core* core,
                                                ToolScene* scene) {
  if (!controller) {
    if (scene && scene->IsHighlighted()) scene->SetHighlighted(false);
    return;
  }
  const glm::vec3 tip = GetPointerPosition(controller);
  const InteractiveObjectPtr p = m_state.target.lock();
  const bool primary = controller->IsRightHand();
  if (!m_state.grabbing) {
    if (scene) scene->SetHighlighted(false);
    ObjectScene* objects = core ? core->GetObjectScene() : nullptr;
    InteractiveObjectPtr s = objects ? objects->GetNearestObject(tip, 0.0f) : nullptr;
    // The old target's exit comes before the new target's enter, and staying on the same object
    // raises neither.
    if (p && p != s) EndHover(*p, primary);
    if (s && s->m_isVisible) {
      if (scene) scene->SetHighlighted(true);
      // The pulse is given only on the frame the target changes, otherwise the controller would
      // buzz for as long as the tip rests on the object.
      if (s != p && s->m_hapticFeedback) controller->Vibrate(kMoverHoverPulseMs, 0);
      BeginHover(*s, primary);
    }
    m_state.target = s;
    return;
  }
  if (!p || !p->m_isVisible) return;
  if (scene) scene->SetHighlighted(true);
  if (glm::length(tip - m_state.lastTip) > kLastTipStep) m_state.lastTip = tip;
  // Applies the controller's movement since the grab to the object's pose at the grab. With pure
  // shifts, a hand grabbed at x = 1 and now at 1.5 moves an object from 1.2 to 1.7. Working from
  // the start pose each time keeps rounding errors from adding up over frames.
  m_state.newObjectTransform = ControllerMatrix(controller) *
                               glm::inverse(m_state.grabControllerMatrix) *
                               m_state.grabObjectTransform;
}

glm::mat4 DefaultToolObjectMover::TwoHandedTransform(const GrabState& other,
                                                     const ControllerPtr& controller,
                                                     const ControllerPtr& otherController) const {
  const float d0 = glm::length(glm::vec3(m_state.grabControllerMatrix[3]) -
                               glm::vec3(other.grabControllerMatrix[3]));
  const float d1 = glm::length(controller->GetPosition() - otherController->GetPosition());
  // Hands that started (nearly) together give no usable ratio: the scale
  // stays where it started instead of jumping to infinity or NaN.
  const float s = d0 >= kMinTwoHandDistance ? d1 / d0 : 1.0f;
  // Both current tips are brought into the space of the grab pose, the same space in which
  // SetTwoHandReference stored the offset and midpoint.
  const glm::mat4 inverse = glm::inverse(m_state.grabObjectTransform);
  const glm::vec3 tip = glm::vec3(inverse * glm::vec4(GetPointerPosition(controller), 1.0f));
  const glm::vec3 otherTip =
      glm::vec3(inverse * glm::vec4(GetPointerPosition(otherController), 1.0f));
  const glm::vec3 m1 = 0.5f * (tip + otherTip);
  const glm::vec3 b = tip - otherTip;
  const glm::vec3& a = m_twoHandOffset;
  const glm::vec3 axis = glm::cross(a, b);
  glm::quat q(glm::dot(a, b) + 1.0f, axis.x, axis.y, axis.z);
  const float length = glm::length(q);
  // Exactly opposite unit offsets, such as (1,0,0) and (-1,0,0), give a quaternion of length zero;
  // identity then stands in for a division by zero.
  q = length > 0.0f ? q / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  glm::quat r;
  if (q.w > 1.0f - 1.1920929e-07f)
    r = glm::quat(0.5f + 0.5f * q.w, 0.5f * q.x, 0.5f * q.y, 0.5f * q.z);
  else
    r = glm::slerp(glm::quat(1.0f, 0.0f, 0.0f, 0.0f), q, 0.5f);
  // Read from right to left: the start midpoint goes to the origin, scale and turn act there, the
  // result moves to the current midpoint, and the grab pose takes it to the world. With no turn,
  // both midpoints at x = 0.5 and s = 2, a point at 1 goes to 0.5, then 1, then 1.5.
  return m_state.grabObjectTransform * glm::translate(glm::mat4(1.0f), m1) * glm::mat4_cast(r) *
         glm::scale(glm::mat4(1.0f), glm::vec3(s)) *
         glm::translate(glm::mat4(1.0f), -m_twoHandMidpoint);
}

// The order matters: UpdateHoverAndGrab writes the one-handed pose, a two-handed grab may then
// replace it, and only the final pose reaches the object.
void DefaultToolObjectMover::Update(float) {
  Tool* owner = GetOwner();
  if (!owner) return;
  Core* core = owner->GetCore();
  const ControllerPtr& controller = owner->GetController();
  if (!TutorialSwitchesMoverOff()) UpdateHoverAndGrab(controller, core, GetScene());
  if (!controller) return;

  SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
  const glm::vec3 position =
      world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
  const glm::mat4 rotation =
      world ? world->Multiply(controller->GetOrientation()) : controller->GetOrientation();
  const bool primary = controller->IsRightHand();
  Podium* podium = core ? core->GetPodium() : nullptr;
  ImageArc* arc = core ? core->GetImageArc() : nullptr;
  if (primary) {
    if (podium) podium->SetFirstHandPosition(position);
    if (podium) podium->SetFirstHandMatrix(rotation);
    if (arc) arc->SetFirstHandPosition(position);
  } else {
    if (arc) arc->SetSecondHandPosition(position);
    if (podium) podium->SetSecondHandPosition(position);
    if (podium) podium->SetSecondHandMatrix(rotation);
  }

  const InteractiveObjectPtr target = m_state.target.lock();
  if (!target || !m_state.grabbing) return;
  bool twoHanded = false;
  const ControllerPtr other = OtherDevice(controller);
  if (DefaultToolObjectMover* otherMover = OtherMover(other)) {
    // The other mover may merely be hovering over this object, as target is set then too. That is
    // why its grabbing flag is checked along with the target.
    const GrabState copy = otherMover->m_state;
    twoHanded = target->IsScalable() && copy.grabbing && copy.target.lock() == target;
    if (twoHanded && primary)
      m_state.newObjectTransform = TwoHandedTransform(copy, controller, other);
  }
  // A scalable object held by both hands is placed by the primary hand's
  // mover only. A pose with NaN or infinity (lost tracking) leaves the
  // object where it is.
  if (target->IsMovable() && (!twoHanded || primary) && IsFiniteMatrix(m_state.newObjectTransform))
    target->SetTransform(m_state.newObjectTransform);
}

bool DefaultToolObjectMover::OnButtonPress(const ControllerPtr& controller,
                                           const ControllerPtr& other, uint32_t button) {
  if (button != kMoverTrigger || !controller || TutorialSwitchesMoverOff()) return false;
  // The trigger already carries another component's grab.
  if (m_active) return false;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  const bool primary = controller->IsRightHand();
  const std::vector<int>& states = controller->GetButtonStates();
  // The size check comes first because the state list may be shorter than the trigger's index.
  if (states.size() > kMoverTrigger && states[kMoverTrigger] == 3) {
    // The image arc's grab starts before the target is looked at, so it happens even when the tip
    // is on no object.
    if (ImageArc* arc = core ? core->GetImageArc() : nullptr) {
      SB::VRWorldTransform* world = core->GetVRWorldTransform();
      arc->SetGrabHand(primary ? 1 : 0);
      arc->BeginGrab(world ? world->TransformPoint(controller->GetPosition())
                       : controller->GetPosition());
    }
  }
  const InteractiveObjectPtr target = m_state.target.lock();
  if (!target || m_state.grabbing) {
    SetFlipMenuButtons(core, controller, false);
    return false;
  }
  ReportMoveStep();
  if (target->m_hapticFeedback) controller->Vibrate(kGrabPulseMs, 0);
  m_state.grabControllerMatrix = ControllerMatrix(controller);
  glm::vec3 tip, otherTip;
  GetPointerPositions(tip, otherTip);
  m_state.grabObjectTransform = target->GetTransform();
  if (DefaultToolObjectMover* otherMover = OtherMover(other)) {
    // Matching targets are enough here, even if the other hand only hovers. Its controller matrix
    // is captured again so that both hands measure their movement from this same moment.
    if (otherMover->m_state.target.lock() == target && target->IsScalable()) {
      otherMover->CaptureControllerMatrix(otherMover->m_state, other);
      if (primary) {
        SetTwoHandReference(*this, tip, otherTip);
      } else {
        // The primary mover always holds the two-hand reference.
        otherMover->m_state.grabObjectTransform = m_state.grabObjectTransform;
        SetTwoHandReference(*otherMover, otherTip, tip);
      }
    }
  }
  m_state.grabbing = true;
  // The drag flag belongs to the object and not to the hand, so a second hand joining does not
  // start the drag again.
  if (!target->m_isDragged && target->m_onDragStart) target->m_onDragStart();
  target->m_isDragged = true;
  target->m_wasDragged = true;
  // The grab callback may have moved the object.
  m_state.grabObjectTransform = target->GetTransform();
  // Starting from the object's present pose means an Update that computes no new one leaves the
  // object in place instead of applying the pose of an earlier grab.
  m_state.newObjectTransform = m_state.grabObjectTransform;
  return true;
}

bool DefaultToolObjectMover::OnButtonUnpress(const ControllerPtr& controller,
                                             const ControllerPtr& other, uint32_t button) {
  if (button != kMoverTrigger || !controller) return false;
  // Cleared before the tutorial check, so a grab held by another component cannot go on blocking
  // this hand after the trigger is up.
  m_active = false;
  if (TutorialSwitchesMoverOff()) return false;
  Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
  // This has to come before the check for a held object: a press on empty space switched the
  // buttons off without starting a grab.
  SetFlipMenuButtons(core, controller, true);
  const InteractiveObjectPtr target = m_state.target.lock();
  // An object is deselected not when it is let go but at a later trigger release that finds
  // another target, or none, under the tip.
  if (const InteractiveObjectPtr released = m_state.lastReleased.lock())
    if (released != target && released->m_onDeselect) released->m_onDeselect();
  if (!m_state.grabbing || !target) return false;
  m_state.grabObjectTransform = target->GetTransform();
  glm::vec3 tip, otherTip;
  GetPointerPositions(tip, otherTip);
  if (DefaultToolObjectMover* otherMover = OtherMover(other)) {
    if (otherMover->m_state.target.lock() == target) {
      // The hand that stays continues from the pose the object has now.
      otherMover->CaptureControllerMatrix(otherMover->m_state, other);
      otherMover->m_state.grabObjectTransform = m_state.grabObjectTransform;
      otherMover->m_state.newObjectTransform = m_state.grabObjectTransform;
      SetTwoHandReference(*this, tip, otherTip);
    }
  }
  ReportMoveStep();
  if (target->m_isDragged && target->m_onDragEnd) target->m_onDragEnd();
  target->m_isDragged = false;
  // Reset only now, because the other mover's re-basing and SetTwoHandReference above still read
  // it. The target itself is kept, so the next Update carries on with hovering from it.
  m_state.grabObjectTransform = glm::mat4(1.0f);
  m_state.lastReleased = target;
  m_state.grabbing = false;
  return true;
}

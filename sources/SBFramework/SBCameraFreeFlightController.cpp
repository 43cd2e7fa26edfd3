/*
 * Turns key, mouse and joystick input into motion of the world transform, with the camera
 * following. Key and joystick events only record state, which Update applies scaled by the frame
 * time, while a mouse drag turns the camera at once through Rotate. Movement goes into the
 * transform's offset before the camera is placed at the eye. Rotate and Update also add the
 * camera's change of heading to the transform's rotation. Only SyncCameraToEye rebuilds the view
 * matrix; after the others that is left to the caller.
 */
#include "SBFramework/SBCameraFreeFlightController.h"

#include <cmath>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBVRWorldTransform.h"

namespace SB {

namespace {

// Heading (atan2(y, x)) of a direction, or none when it points straight up
// or down.
std::optional<float> HeadingOf(const glm::vec3& direction) {
  if (direction.x == 0.0f && direction.y == 0.0f) return std::nullopt;
  return std::atan2(direction.y, direction.x);
}

// Adds the change of heading since `before` to the world's turn (0 when
// either heading is undefined). The difference is deliberately not wrapped.
void CarryHeadingChange(VRWorldTransform& world, std::optional<float> before,
                        const glm::vec3& direction) {
  // Crossing the seam at pi, from 3.1 to -3.1, adds -6.2 rather than 0.08; the two differ by one
  // full turn.
  std::optional<float> after = HeadingOf(direction);
  const float change = before && after ? *after - *before : 0.0f;
  world.SetRotation(world.GetRotation() + change);
}

glm::vec3 Turn(const glm::vec3& v, float angle, const glm::vec3& unitAxis) {
  return glm::angleAxis(angle, unitAxis) * v;
}

// A deflection beyond the threshold passes unscaled: 0.25 stays 0.25, while 0.05 becomes exactly
// 0, which the comparisons with zero in IsMoving and Update rely on.
float DeadZone(float axis) {
  return std::fabs(static_cast<double>(axis)) > CameraFreeFlightController::kDeadZone ? axis : 0.0f;
}

}  // namespace

CameraFreeFlightController::CameraFreeFlightController(VRWorldTransform* worldTransform)
    : m_worldTransform(worldTransform) {}

// Key events are dropped while input is disabled, releases included, so a key let go then would
// stay recorded as held without this call.
void CameraFreeFlightController::ClearMovementKeys() {
  m_forwardKey = m_backKey = m_leftKey = m_rightKey = m_upKey = m_downKey = false;
}

bool CameraFreeFlightController::IsMoving() const {
  return m_forwardKey || m_backKey || m_leftKey || m_rightKey || m_upKey || m_downKey ||
         m_sideAxis != 0.0f || m_forwardAxis != 0.0f;
}

void CameraFreeFlightController::Rotate(float yaw, float pitch) {
  if (!m_camera) return;
  const glm::vec3 d = m_camera->GetDirection();
  const std::optional<float> heading0 = HeadingOf(d);
  const glm::vec3 up = m_camera->GetUp();
  const glm::vec3 unitUp = glm::normalize(up);

  const glm::vec3 d1 = Turn(d, -yaw, unitUp);
  glm::vec3 kept = d1;
  // With up +z and view +y this axis is -x, the viewer's left, so a positive pitch tips the view
  // down.
  const glm::vec3 axis = glm::cross(up, d1);
  if (glm::length(axis) > 0.0f) {
    // The pitch is dropped whole, not clamped: at 80 degrees up, 15 more would reach 95, so the
    // view stays at 80 and keeps only its yaw.
    const glm::vec3 d2 = Turn(d1, pitch, glm::normalize(axis));
    // Refuse a pitch that tips the view over the vertical: the side vector
    // would flip.
    if (glm::dot(glm::cross(up, d2), axis) > 0.0f) kept = d2;
  }
  m_camera->SetDirection(kept);
  CarryHeadingChange(*m_worldTransform, heading0, kept);
}

void CameraFreeFlightController::SyncCameraToEye() {
  if (!m_camera) return;
  const glm::mat4 w = m_worldTransform->GetWorldMatrix();
  // The position goes first because SetDirection derives the target from it, and also overrides
  // the re-aiming that SetPosition does in look-at mode.
  m_camera->SetPosition(m_worldTransform->GetTransformedEyePosition());
  m_camera->SetUp(glm::vec3(w[1]));
  m_camera->SetDirection(-glm::vec3(w[2]));
  m_camera->UpdateView();
}

void CameraFreeFlightController::Update(float seconds, bool cancelRotation) {
  VLASSERT(m_camera != nullptr, "CameraFreeFlightController::Update needs a camera");
  if (!m_camera) return;
  if (cancelRotation) m_rotating = false;

  std::optional<float> heading0 = HeadingOf(m_camera->GetDirection());

  if (!m_frozen) {
    glm::vec3 d = m_camera->GetDirection();
    glm::vec3 u = m_camera->GetUp();
    // Points left; none when the view is parallel to the up vector (a
    // normalised zero vector would turn the whole offset into NaN).
    const glm::vec3 left = glm::cross(u, d);
    glm::vec3 s = glm::length(left) > 0.0f ? glm::normalize(left) : glm::vec3(0.0f);
    // The side vector is negated on its own, since negating up and view before the cross product
    // would leave it unchanged.
    if (m_inverted) {
      d = -d;
      s = -s;
      u = -u;
    }
    const float step = seconds * m_speed;
    // Opposite keys cancel, and key and stick add up: a held forward key with the stick at 0.5
    // gives 1.5 times the speed.
    const float forward =
        static_cast<float>(m_forwardKey) - static_cast<float>(m_backKey) + m_forwardAxis;
    const float side = static_cast<float>(m_leftKey) - static_cast<float>(m_rightKey) + m_sideAxis;
    const float vertical = static_cast<float>(m_upKey) - static_cast<float>(m_downKey);
    m_worldTransform->SetOffset(m_worldTransform->GetOffset() + d * step * forward +
                                s * step * side + u * step * vertical);

    const float yaw = m_rotationSpeed * m_yawAxis * seconds;
    const float pitch = m_rotationSpeed * m_pitchAxis * seconds;
    if (yaw != 0.0f || pitch != 0.0f) {
      Rotate(yaw, pitch);
      // Rotate has already carried this turn into the world's angle; the
      // heading is taken again so the step below adds only the turn that
      // placing the camera causes, not the joystick turn a second time.
      heading0 = HeadingOf(m_camera->GetDirection());
    }
  }

  // Done even when frozen, and only after the offset has changed. SetPosition alters the heading
  // only in look-at mode; otherwise the change carried below is 0.
  m_camera->SetPosition(m_worldTransform->GetTransformedEyePosition());
  CarryHeadingChange(*m_worldTransform, heading0, m_camera->GetDirection());
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnKeyEvent& event) {
  if (m_disabled) return;
  // Other actions leave the flags alone, so a key counts as held from its press to its release.
  if (event.action != BasicEvents::KeyPressed && event.action != BasicEvents::KeyReleased) return;
  const bool pressed = event.action == BasicEvents::KeyPressed;
  switch (event.key) {
    case BasicEvents::KeyW:
    case BasicEvents::KeyUp: m_forwardKey = pressed; break;
    case BasicEvents::KeyS:
    case BasicEvents::KeyDown: m_backKey = pressed; break;
    case BasicEvents::KeyA:
    case BasicEvents::KeyLeft: m_leftKey = pressed; break;
    case BasicEvents::KeyD:
    case BasicEvents::KeyRight: m_rightKey = pressed; break;
    case BasicEvents::KeyQ:
    case kKeyUpAlternative: m_upKey = pressed; break;
    case BasicEvents::KeyE:
    case kKeyDownAlternative: m_downKey = pressed; break;
    default: break;
  }
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnMouseButtonEvent& event) {
  if (m_disabled) {
    m_rotating = false;
    return;
  }
  const bool pressed = event.action == BasicEvents::MousePressed;
  const bool released = event.action == BasicEvents::MouseReleased;
  if (event.button == BasicEvents::MouseRight) {
    // A held middle button blocks mouse-look, and letting it go does not resume a drag it ended.
    if (pressed && !m_noMouseLook) m_rotating = !m_middleHeld;
    if (released) m_rotating = false;
  } else if (event.button == BasicEvents::MouseMiddle) {
    if (pressed) {
      m_rotating = false;
      m_middleHeld = true;
    }
    if (released) m_middleHeld = false;
  }
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnMouseMoveEvent& event) {
  if (m_rotating && m_camera && !m_disabled) {
    Rotate((event.x - m_lastMouseX) * m_mouseSensitivity,
           (event.y - m_lastMouseY) * m_mouseSensitivity);
  }
  // Recorded outside a drag too, so a new drag starts from the latest position instead of jumping.
  // Ten points at a sensitivity of 0.002 turn by 0.02 radians.
  m_lastMouseX = event.x;
  m_lastMouseY = event.y;
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnJoystickMoveEvent& event) {
  // Negated because Update takes a positive side value as left. The axes keep their values until
  // the next event, so a stick held still goes on acting each frame.
  m_sideAxis = -DeadZone(event.axes[0]);
  m_forwardAxis = DeadZone(event.axes[1]);
  m_yawAxis = DeadZone(event.axes[2]);
  m_pitchAxis = -DeadZone(event.axes[3]);
}

}  // namespace SB

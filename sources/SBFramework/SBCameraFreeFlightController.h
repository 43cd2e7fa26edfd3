#pragma once
// Desktop fly-through: keys and joystick axes 0 and 1 move, dragging with the
// right mouse button or joystick axes 2 and 3 turn. It moves and turns the VR
// world transform and then places the camera at the transformed eye. Engine
// thread only.

#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventListener.h"

namespace SB {

class Camera;
class VRWorldTransform;

class CameraFreeFlightController : public EventListener<BasicEvents::OnMouseButtonEvent>,
                                   public EventListener<BasicEvents::OnMouseMoveEvent>,
                                   public EventListener<BasicEvents::OnKeyEvent>,
                                   public EventListener<BasicEvents::OnJoystickMoveEvent> {
 public:
  // Extra engine key codes that also move up and down.
  static constexpr int kKeyUpAlternative = 69;
  static constexpr int kKeyDownAlternative = 70;
  // Joystick deflections up to this magnitude count as none.
  static constexpr double kDeadZone = 0.1;

  // The world transform is not owned and must outlive the controller.
  explicit CameraFreeFlightController(VRWorldTransform* worldTransform);

  // The camera to place (not owned).
  void SetCamera(Camera* camera) { m_camera = camera; }
  // World units per second.
  void SetSpeed(float speed) { m_speed = speed; }
  float GetSpeed() const { return m_speed; }
  // Radians per second at full joystick deflection.
  void SetRotationSpeed(float rotationSpeed) { m_rotationSpeed = rotationSpeed; }
  // Radians per window point of mouse travel.
  void SetMouseSensitivity(float sensitivity) { m_mouseSensitivity = sensitivity; }

  // Update neither moves nor turns.
  void SetFrozen(bool frozen) { m_frozen = frozen; }
  // Input is ignored (the application core sets it every frame).
  void SetInputDisabled(bool disabled) { m_disabled = disabled; }
  // The right button cannot start mouse-look.
  void SetNoMouseLook(bool noMouseLook) { m_noMouseLook = noMouseLook; }
  // Movement directions negated.
  void SetInverted(bool inverted) { m_inverted = inverted; }
  // Releases the six movement keys.
  void ClearMovementKeys();

  // True when a movement key is held or the stick moves.
  bool IsMoving() const;
  bool IsRotating() const { return m_rotating; }
  // Someone is steering: a movement key or stick, a turning stick, or a
  // mouse-look drag.
  bool HasInput() const {
    return IsMoving() || m_yawAxis != 0.0f || m_pitchAxis != 0.0f || m_rotating;
  }

  // Turns the camera by yaw about its up vector and by pitch (refused past the
  // vertical), and turns the world by the change of heading.
  void Rotate(float yaw, float pitch);
  // Places the camera at the world transform's eye with the eye's up and
  // viewing direction, and rebuilds its view.
  void SyncCameraToEye();
  // One frame of flight. A camera must be set.
  void Update(float seconds, bool cancelRotation);

  void OnEvent(const BasicEvents::OnMouseButtonEvent& event) override;
  void OnEvent(const BasicEvents::OnMouseMoveEvent& event) override;
  void OnEvent(const BasicEvents::OnKeyEvent& event) override;
  void OnEvent(const BasicEvents::OnJoystickMoveEvent& event) override;

 private:
  float m_speed = 1.0f;
  bool m_forwardKey = false;
  bool m_backKey = false;
  bool m_leftKey = false;
  bool m_rightKey = false;
  bool m_upKey = false;
  bool m_downKey = false;
  bool m_rotating = false;
  bool m_middleHeld = false;
  float m_sideAxis = 0.0f;
  float m_forwardAxis = 0.0f;
  float m_yawAxis = 0.0f;
  float m_pitchAxis = 0.0f;
  float m_rotationSpeed = 1.0f;
  float m_mouseSensitivity = 0.002f;
  float m_lastMouseX = 0.0f;
  float m_lastMouseY = 0.0f;
  Camera* m_camera = nullptr;
  VRWorldTransform* m_worldTransform;
  bool m_frozen = false;
  bool m_disabled = false;
  bool m_noMouseLook = false;
  bool m_inverted = false;
};

}  // namespace SB

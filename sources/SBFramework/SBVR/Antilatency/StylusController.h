#pragma once
// A hand-held stylus followed by the optical tracker. It has one physical
// button, reported as the trigger and read through the stylus's input pins
// once they are attached, and a virtual dial: driving the touchpad entry
// turns a synthetic thumbstick position around a circle.
//
// Engine thread only.

#include <memory>
#include <vector>

#include "SBFramework/SBVR/IVR.h"
#include "platform/VRRuntimes/TrackerLibraries.h"

namespace SB::VR {

class StylusController : public IController {
 public:
  StylusController(const std::string& name, int32_t index);
  ~StylusController() override;

  // Replaces the held pins (the old ones are released); the button is read
  // through them from now on.
  void AttachHardware(std::shared_ptr<SB::Tracking::IInputPins> hardware);
  bool IsActive() const { return m_active; }

  int GetType() override { return DT_CONTROLLER; }
  // Turns the dial by 5 rad/s in its direction and writes its position,
  // (sin a, cos a) with a the angle modulo 2 pi, to the first axes pair.
  void Update(float dt) override;
  // Shared by every stylus.
  const std::vector<glm::vec2>& GetAxes() override;
  // With pins attached, the trigger entry follows the button pin (2 while it
  // reads 0); a failing read leaves the entries as they were.
  const std::vector<int>& GetButtonStates() override;
  // Touchpad: 1 turns the dial down, 2 up, anything else stops it. Other
  // buttons take the state as given.
  void SetButtonState(int button, int state) override;
  void Vibrate(float strength, int axis) override {}
  glm::mat4 GetPointerTransform() override { return orientation; }
  glm::vec3 GetPointerPosition() override { return position; }

  float GetDialAngle() const { return m_dialAngle; }
  int GetDialDirection() const { return m_dialDirection; }

 private:
  bool m_active = false;
  std::shared_ptr<SB::Tracking::IInputPins> m_hardware;
  std::vector<int> m_buttonStates = std::vector<int>(6, 0);
  float m_dialAngle = 0.0f;
  int32_t m_dialDirection = 0;
};

}  // namespace SB::VR

/*
 * Turns one hand's runtime pose and raw input into engine-space device data, button bits and
 * vibration. OculusVR::Update drives it: UpdatePose first, then SetInputState, then
 * GetButtonStates, and last Update for the vibration. Axes and buttons are computed from the
 * stored input state, so they stay the same until a new one is set.
 */
#include "SBFramework/SBVR/OculusVR/OculusController.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace SB::VR {

glm::mat4 OculusWorldConversion() {
  // glm takes columns, so this maps (x, y, z) to (x, -z, y): the runtime's +y becomes the engine's
  // +z, and (1, 2, 3) becomes (1, -3, 2).
  return glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                   glm::vec4(0, 0, 0, 1));
}

glm::mat4 OculusRotation(const SB::Oculus::Quatf& q) {
  glm::mat4 m = glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z));
  m[3] = glm::vec4(0, 0, 0, 1);
  return m;
}

OculusController::OculusController(const std::string& name, int32_t index,
                                   SB::Oculus::Session session, bool rightHand)
    : IController(name, index),
      m_buttonStates(6, 0),
      m_pendingVibration(5, 0),
      m_session(session),
      m_rightHandInput(rightHand) {}

void OculusController::UpdatePose(const SB::Oculus::Posef& pose) {
  // A pose without numbers keeps the last one instead of spreading NaN
  // through the smoothing into every later pose.
  for (float v : {pose.position.x, pose.position.y, pose.position.z, pose.orientation.x,
                  pose.orientation.y, pose.orientation.z, pose.orientation.w})
    if (!std::isfinite(v)) return;
  const glm::vec3 p(OculusWorldConversion() *
                    glm::vec4(pose.position.x, pose.position.y, pose.position.z, 1.0f));
  IDevice::SetPosition(p);
  SetOrientation(OculusWorldConversion() * OculusRotation(pose.orientation));
}

const std::vector<glm::vec2>& OculusController::GetAxes() {
  const int h = m_rightHandInput ? 1 : 0;
  m_axes = {glm::vec2(m_inputState.thumbstick[h].x, m_inputState.thumbstick[h].y),
            glm::vec2(m_inputState.indexTrigger[h], 0.0f),
            glm::vec2(m_inputState.handTrigger[h], 0.0f)};
  return m_axes;
}

const std::vector<int>& OculusController::GetButtonStates() {
  namespace o = SB::Oculus;
  const bool right = m_rightHandInput;
  const int h = right ? 1 : 0;
  const unsigned b = m_inputState.buttons;
  const unsigned t = m_inputState.touches;
  // Bit 1 means pressed and bit 0 touched, so a button that is both gives 3;
  // OculusVR::ProcessInput compares the two bits separately.
  auto state = [](bool pressed, bool touched) { return (pressed ? 2 : 0) + (touched ? 1 : 0); };
  m_buttonStates[0] = state(b & (right ? o::kButtonB : o::kButtonY), t & (right ? o::kTouchB : o::kTouchY));
  m_buttonStates[1] = state(b & (right ? o::kButtonA : o::kButtonX), false);
  // The grip is analogue and counts as pressed above 0.3; the index trigger below does so from
  // 0.1.
  m_buttonStates[2] = state(m_inputState.handTrigger[h] > 0.3f, false);
  m_buttonStates[3] = state(b & (right ? o::kButtonRThumb : o::kButtonLThumb),
                            t & (right ? o::kTouchRThumb : o::kTouchLThumb));
  m_buttonStates[4] = state(m_inputState.indexTrigger[h] > 0.1f,
                            t & (right ? o::kTouchRIndexTrigger : o::kTouchLIndexTrigger));
  m_buttonStates[5] = state(b & o::kButtonEnter, false);
  return m_buttonStates;
}

void OculusController::Vibrate(float strength, int axis) {
  if (axis < 0 || axis >= static_cast<int>(m_pendingVibration.size())) return;
  // A strength of 2 stores 2000. A new call replaces whatever was left of the earlier one rather
  // than adding to it.
  m_pendingVibration[axis] = static_cast<int>(strength * 1000.0f);
}

void OculusController::Update(float dt) {
  const int type = m_rightHandInput ? SB::Oculus::kControllerRTouch : SB::Oculus::kControllerLTouch;
  SB::Oculus::IRuntime& runtime = SB::Oculus::GetOculusRuntime();
  if (m_pendingVibration[0] <= 0) {
    runtime.SetControllerVibration(m_session, type, 0.0f, 0.0f);
  } else {
    runtime.SetControllerVibration(m_session, type, 0.0f, 255.0f);
    // With dt = 1/64 s a pass takes off 1562: 2000 falls to 438, then to -1124, and the third
    // Update sends zero vibration.
    m_pendingVibration[0] += static_cast<int>(dt * -100000.0f);
  }
}

}  // namespace SB::VR

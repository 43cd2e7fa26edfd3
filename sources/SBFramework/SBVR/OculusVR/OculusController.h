#pragma once
// A Touch controller of the Oculus back end: pose and inputs of one hand
// from the runtime's tracking and input states, vibration pumped in Update.

#include <vector>

#include "SBFramework/SBVR/IVR.h"
#include "platform/VRRuntimes/OculusRuntime.h"

namespace SB::VR {

class OculusController : public IController {
 public:
  // `rightHand`: the hand whose inputs this controller reads (the listener's
  // right-hand flag is set separately, by SetControllers).
  OculusController(const std::string& name, int32_t index, SB::Oculus::Session session,
                   bool rightHand);

  // Position (world-converted and smoothed) and orientation from the hand pose.
  void UpdatePose(const SB::Oculus::Posef& pose);
  void SetInputState(const SB::Oculus::InputState& state) { m_inputState = state; }
  bool IsRightHandInput() const { return m_rightHandInput; }

  // Thumbstick, (index trigger, 0), (hand trigger, 0) of the hand.
  const std::vector<glm::vec2>& GetAxes() override;
  // Six entries: menu (B/Y), A/X, grip, thumbstick, trigger, start (Enter).
  const std::vector<int>& GetButtonStates() override;
  void Vibrate(float strength, int axis) override;
  // Full vibration while work is pending, counted down by dt * 100000.
  void Update(float dt) override;

 private:
  std::vector<glm::vec2> m_axes;
  std::vector<int> m_buttonStates;
  SB::Oculus::InputState m_inputState{};
  std::vector<int> m_pendingVibration;
  SB::Oculus::Session m_session;
  bool m_rightHandInput;
};

// Runtime space to engine space: +90 degrees about x.
glm::mat4 OculusWorldConversion();
glm::mat4 OculusRotation(const SB::Oculus::Quatf& q);

}  // namespace SB::VR

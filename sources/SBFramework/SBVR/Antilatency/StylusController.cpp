/*
 * Keeps a stylus's button entries and turns its dial direction into a thumbstick position.
 * SetButtonState picks the direction, Update advances the angle by it, and GetAxes returns the
 * result from storage common to all styluses.
 */
#include "SBFramework/SBVR/Antilatency/StylusController.h"

#include <cmath>

#include <glm/gtc/constants.hpp>

namespace SB::VR {
namespace {

// Each Update overwrites pair 0, even with the dial at rest, so the stylus updated last decides
// what GetAxes shows. Pair 1 stays zero.
std::vector<glm::vec2>& SharedAxes() {
  static std::vector<glm::vec2> axes(2, glm::vec2(0.0f));
  return axes;
}

}  // namespace

StylusController::StylusController(const std::string& name, int32_t index)
    : IController(name, index) {}

StylusController::~StylusController() = default;

void StylusController::AttachHardware(std::shared_ptr<SB::Tracking::IInputPins> hardware) {
  m_hardware = std::move(hardware);
  m_active = true;
}

void StylusController::Update(float dt) {
  if (m_dialDirection == 1) m_dialAngle += 5.0f * dt;
  if (m_dialDirection == 2) m_dialAngle -= 5.0f * dt;
  // The stored angle keeps growing; only what is written is reduced.
  const float a = std::fmod(m_dialAngle, glm::two_pi<float>());
  SharedAxes()[0] = glm::vec2(std::sin(a), std::cos(a));
}

const std::vector<glm::vec2>& StylusController::GetAxes() { return SharedAxes(); }

// The pin is read on each call, so two calls in one frame may differ; callers comparing states
// should keep a copy.
const std::vector<int>& StylusController::GetButtonStates() {
  if (m_active && m_hardware) {
    try {
      m_buttonStates[BUTTON_TRIGGER] = m_hardware->ReadButtonPin() == 0 ? 2 : 0;
    } catch (const SB::Tracking::TrackerError&) {
      // A stylus that stops answering keeps its last button state.
    }
  }
  return m_buttonStates;
}

// Both turning states store 1, the touched bit, so the dial never reads as pressed.
void StylusController::SetButtonState(int button, int state) {
  if (button == BUTTON_TOUCHPAD) {
    if (state == 1) {
      m_dialDirection = 2;
      m_buttonStates[BUTTON_TOUCHPAD] = 1;
    } else if (state == 2) {
      m_dialDirection = 1;
      m_buttonStates[BUTTON_TOUCHPAD] = 1;
    } else {
      m_dialDirection = 0;
      m_buttonStates[BUTTON_TOUCHPAD] = 0;
    }
    return;
  }
  if (button >= 0 && button < static_cast<int>(m_buttonStates.size()))
    m_buttonStates[static_cast<size_t>(button)] = state;
}

}  // namespace SB::VR

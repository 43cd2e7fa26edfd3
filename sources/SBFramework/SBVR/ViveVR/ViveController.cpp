/*
 * Translates the runtime's raw controller state into fixed button and axis lists, and spreads
 * haptic requests over several frames. Both getters query the runtime on each call and return
 * references to members, so a later call overwrites what an earlier one returned. Vibrate merely
 * records work per axis; Update sends it.
 */
#include "SBFramework/SBVR/ViveVR/ViveController.h"

#include "SBFramework/SBAssert.h"

namespace SB::VR {
namespace {

// Pressed counts 2 and touched 1, so a button that is both gives 3. The mask is built in 64 bits
// because bits such as 32 to 34 do not fit an int.
int Entry(const SB::OpenVR::ControllerState& state, int bit) {
  const uint64_t mask = uint64_t{1} << bit;
  return ((state.buttonPressed & mask) ? 2 : 0) + ((state.buttonTouched & mask) ? 1 : 0);
}

}  // namespace

ViveController::ViveController(const std::string& name, int32_t index,
                               SB::OpenVR::ISystem* system, bool firstGenerationWindowsMR)
    : IController(name, index),
      m_buttonStates(6, 0),
      m_system(system),
      m_pendingPulses(SB::OpenVR::kControllerAxisCount, 0),
      m_firstGenWMR(firstGenerationWindowsMR) {}

const std::vector<int>& ViveController::GetButtonStates() {
  if (m_detached || !m_system) return m_buttonStates;
  // The state starts zeroed, so if the runtime fills nothing in, the buttons read as released.
  SB::OpenVR::ControllerState state{};
  m_system->GetControllerState(static_cast<uint32_t>(index), state);
  if (m_firstGenWMR) {
    m_buttonStates[0] = Entry(state, 7);
    // The touchpad click arrives with the menu bit on these controllers.
    const uint64_t menu = uint64_t{1} << 7;
    // Entry 1 is read from a copy in which bit 32 is cleared wherever the menu bit is set,
    // separately for pressed and touched. With both bits pressed, entry 0 gets its 2 and entry 1
    // gets none.
    SB::OpenVR::ControllerState pad = state;
    if (pad.buttonPressed & menu) pad.buttonPressed &= ~(uint64_t{1} << 32);
    if (pad.buttonTouched & menu) pad.buttonTouched &= ~(uint64_t{1} << 32);
    m_buttonStates[1] = Entry(pad, 32);
    m_buttonStates[2] = Entry(state, 2);
    m_buttonStates[3] = Entry(state, 34);
    m_buttonStates[4] = Entry(state, 33);
  } else {
    m_buttonStates[0] = Entry(state, 1);
    m_buttonStates[1] = Entry(state, 7);
    m_buttonStates[2] = Entry(state, 2);
    m_buttonStates[3] = Entry(state, 32);
    m_buttonStates[4] = Entry(state, 33);
  }
  m_buttonStates[5] = 0;
  return m_buttonStates;
}

const std::vector<glm::vec2>& ViveController::GetAxes() {
  if (m_detached || !m_system) return m_axes;
  SB::OpenVR::ControllerState state{};
  m_system->GetControllerState(static_cast<uint32_t>(index), state);
  // Without the clear, the appending branch would grow the list on each call. The list's length
  // depends on the controller type, so callers should check it before indexing.
  m_axes.clear();
  auto axis = [&](int i) { return glm::vec2(state.axis[i].x, state.axis[i].y); };
  if (m_firstGenWMR) {
    m_axes = {axis(2), axis(1), axis(3)};
  } else {
    for (uint32_t i = 0; i < SB::OpenVR::kControllerAxisCount; ++i) m_axes.push_back(axis(i));
  }
  return m_axes;
}

// A new request replaces what is left of the old one on that axis, and strength 0 cancels it.
// Strength 0.5 stores 500.
void ViveController::Vibrate(float strength, int axis) {
  VLASSERT((axis >= 0) && (axis < static_cast<int>(SB::OpenVR::kControllerAxisCount)),
           "Vibration axis %d out of range", axis);
  if (axis < 0 || axis >= static_cast<int>(SB::OpenVR::kControllerAxisCount)) return;
  m_pendingPulses[axis] = static_cast<int>(strength * 1000.0f);
}

// Pacing depends on the number of calls, not on dt. A request of 10000 goes out as 3999, 3999 and
// 2002. Positive work stays pending while the controller is detached or has no system.
void ViveController::Update(float dt) {
  for (uint32_t i = 0; i < m_pendingPulses.size(); ++i) {
    int& pending = m_pendingPulses[i];
    if (pending == 0) continue;
    // A negative request is no work: a pulse length is unsigned.
    if (pending < 0) {
      pending = 0;
      continue;
    }
    if (m_detached || !m_system) continue;
    if (pending < 4000) {
      m_system->TriggerHapticPulse(static_cast<uint32_t>(index), i, static_cast<uint16_t>(pending));
      pending = 0;
    } else {
      m_system->TriggerHapticPulse(static_cast<uint32_t>(index), i, 3999);
      pending -= 3999;
    }
  }
}

}  // namespace SB::VR

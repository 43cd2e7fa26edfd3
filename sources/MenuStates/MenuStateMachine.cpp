#include "MenuStates/MenuStateMachine.h"

void MenuStateMachine::SetIsMenuOpen(bool open, bool immediate) {
  (void)immediate;
  m_open = open;
}

void MenuStateMachine::PushState(std::shared_ptr<IState> state) {
  if (state) m_states.push_back(std::move(state));
}

void MenuStateMachine::PopState() {
  if (!m_states.empty()) m_states.pop_back();
}

void MenuStateMachine::PopBackToBeginning() {
  if (m_states.size() > 1) m_states.resize(1);
}

IState* MenuStateMachine::GetFrontState() const {
  return m_states.empty() ? nullptr : m_states.back().get();
}

void MenuStateMachine::ReloadWristMenu(int channelCount, bool hasAttachedProject) {
  m_wristChannels = channelCount;
  m_wristAttached = hasAttachedProject;
  ++m_wristReloads;
}

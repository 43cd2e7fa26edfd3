/*
 * Closing this state resets the virtual display's position, provided a display exists and demo
 * mode is off.
 */
#include "MenuStates/BaseMenuState.h"

#include "ConfigSettings/ConfigManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "VirtualDisplay/VirtualDisplay.h"

void BaseMenuState::Close() {
  if (ConfigManager::GetBoolVariable("demoMode")) return;
  if (VirtualDisplay* display = m_owner->GetVirtualDisplay()) display->ResetPosition(false, false);
}

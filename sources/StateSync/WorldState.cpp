#include "StateSync/WorldState.h"

namespace StateSync {

void WorldState::Reset() {
  m_roi = {glm::vec3(0.0f), glm::vec3(0.0f)};
  m_roiLocked = false;
  m_overlapMasks = false;
  m_shaderUniforms.clear();
  m_attachedShaderUniforms.clear();
  m_isNewState = false;
  m_whiteboardStrokes.clear();
  m_shouldClearWhiteboard = false;
  m_isMirrorModeEnabled = false;
}

}  // namespace StateSync

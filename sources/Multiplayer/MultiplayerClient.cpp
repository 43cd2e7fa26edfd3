#include "Multiplayer/MultiplayerClient.h"

#include "StateSync/WorldState.h"

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked,
                                  bool overlapMasks) {
  if (!m_worldState) return;
  m_worldState->SetROI(box);
  m_worldState->SetRoiLocked(locked);
  m_worldState->SetOverlapMasks(overlapMasks);
}

#include "Multiplayer/MultiplayerClient.h"

#include "StateSync/WorldState.h"
#include "serialisation/SBRecords.h"

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked,
                                  bool overlapMasks) {
  if (!m_worldState) return;
  m_worldState->SetROI(box);
  m_worldState->SetRoiLocked(locked);
  m_worldState->SetOverlapMasks(overlapMasks);
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& text) {
  if (m_worldState) m_worldState->SetShaderUniforms(text);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text) {
  if (m_worldState) m_worldState->SetAttachedShaderUniforms(text);
}

void MultiplayerClient::UpdateCutMeshes(bool cut) {
  if (m_worldState) m_worldState->SetRecordValue(StateSync::RecordOffset::CutMeshes, cut);
}

void MultiplayerClient::UpdateIsMirrorModeEnabled(bool enabled) {
  if (m_worldState) m_worldState->SetIsMirrorModeEnabled(enabled);
}

void MultiplayerClient::UpdateShouldClearWhiteboard(bool clear) {
  if (m_worldState) m_worldState->SetShouldClearWhiteboard(clear);
}

void MultiplayerClient::UpdateWhiteboardStrokes(const SB::Records::WhiteboardStroke& stroke) {
  if (m_worldState) m_worldState->AddWhiteboardStroke(stroke);
}

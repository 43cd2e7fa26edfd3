#pragma once
// The shared state of a multi-user session, as the scene reads it: what the
// participants see alike and what a narration recording replays. For now it
// holds the region-of-interest values and the new-state flag; the session
// work adds its record, sections and user areas here.
//
// Engine thread only: the client writes it, the managers' per-frame updates
// read it.

#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "serialisation/SBRecords.h"

namespace StateSync {

class WorldState {
 public:
  // Starts with the defaults of Reset.
  WorldState() { Reset(); }
  WorldState(const WorldState&) = delete;
  WorldState& operator=(const WorldState&) = delete;

  // Back to the defaults: no box, not locked, no overlap, not changed.
  void Reset();

  // Set for the frame in which a received state or a replay changed the
  // shared state; the application's frame update clears it.
  bool GetIsNewState() const { return m_isNewState; }
  void SetIsNewState(bool changed) { m_isNewState = changed; }

  // "ROI": the shared box, minimum corner first, in project space.
  const std::pair<glm::vec3, glm::vec3>& GetROI() const { return m_roi; }
  void SetROI(const std::pair<glm::vec3, glm::vec3>& box) { m_roi = box; }
  // "RoiLocked": the box belongs to a saved region.
  bool GetRoiLocked() const { return m_roiLocked; }
  void SetRoiLocked(bool locked) { m_roiLocked = locked; }
  // "OverlapMasks": the box was saved as an overlap region.
  bool GetOverlapMasks() const { return m_overlapMasks; }
  void SetOverlapMasks(bool overlap) { m_overlapMasks = overlap; }
  // "ShaderUniforms" and "AttachedShaderUniforms": the serialised render of
  // the main and of the attached project (empty: none).
  const std::string& GetShaderUniforms() const { return m_shaderUniforms; }
  void SetShaderUniforms(const std::string& text) { m_shaderUniforms = text; }
  const std::string& GetAttachedShaderUniforms() const { return m_attachedShaderUniforms; }
  void SetAttachedShaderUniforms(const std::string& text) { m_attachedShaderUniforms = text; }

  // "WhiteboardStrokes": the board's segments in the order they arrived.
  // Outside data: the board clips and bounds them before drawing.
  const std::vector<SB::Records::WhiteboardStroke>& GetWhiteboardStrokes() const {
    return m_whiteboardStrokes;
  }
  void AddWhiteboardStroke(const SB::Records::WhiteboardStroke& stroke) {
    m_whiteboardStrokes.push_back(stroke);
  }
  // "ShouldClearWhiteboard": a participant asked to wipe the board.
  bool GetShouldClearWhiteboard() const { return m_shouldClearWhiteboard; }
  void SetShouldClearWhiteboard(bool clear) { m_shouldClearWhiteboard = clear; }
  // Mirror mode: every participant follows the presenter's view.
  bool GetIsMirrorModeEnabled() const { return m_isMirrorModeEnabled; }
  void SetIsMirrorModeEnabled(bool enabled) { m_isMirrorModeEnabled = enabled; }

 private:
  std::pair<glm::vec3, glm::vec3> m_roi{glm::vec3(0.0f), glm::vec3(0.0f)};
  bool m_roiLocked = false;
  bool m_overlapMasks = false;
  std::string m_shaderUniforms;
  std::string m_attachedShaderUniforms;
  bool m_isNewState = false;
  std::vector<SB::Records::WhiteboardStroke> m_whiteboardStrokes;
  bool m_shouldClearWhiteboard = false;
  bool m_isMirrorModeEnabled = false;
};

}  // namespace StateSync

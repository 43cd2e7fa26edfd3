#pragma once
// The session client: where a manager publishes a change for the other
// participants. Local only so far: there is no session transport, so the
// client stays offline and a change goes into the live world state alone.
// The session work adds connecting, recording and the pending update.
//
// Engine thread only.

#include <cstdint>
#include <string>
#include <utility>

#include <glm/vec3.hpp>

namespace SB::Records {
struct WhiteboardStroke;
}

namespace StateSync {
class WorldState;
}

class MultiplayerClient {
 public:
  enum State : int32_t {
    Offline = 0,
    Initialised = 1,
    Connected = 2,
    Recording = 3,
    Paused = 4,
  };

  // `worldState` is the core's live world state; not owned, must outlive
  // the client (may be null: changes are then dropped).
  explicit MultiplayerClient(StateSync::WorldState* worldState) : m_worldState(worldState) {}
  MultiplayerClient(const MultiplayerClient&) = delete;
  MultiplayerClient& operator=(const MultiplayerClient&) = delete;

  int GetState() const { return m_state; }
  // Until the session transport exists, the only way into a session state.
  void SetState(int state) { m_state = state; }
  // Connected or recording: the annotation managers then write nothing to
  // the project store.
  bool IsActiveState() const { return m_state == Connected || m_state == Recording; }

  // Stores the box, the lock and the overlap flag as the shared "ROI",
  // "RoiLocked" and "OverlapMasks". (While connected or recording they also
  // go into the pending update, once a session exists.)
  void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks);
  // The serialised render of the main project ("ShaderUniforms") and of the
  // attached project ("AttachedShaderUniforms"), compact JSON; empty for
  // none.
  void UpdateShaderUniforms(const std::string& text);
  void UpdateAttachedShaderUniforms(const std::string& text);

  // The local microphone's muted flag in the session.
  bool GetIsMuted() const { return m_isMuted; }
  void SetIsMuted(bool muted) { m_isMuted = muted; }
  // The participant's "cutMesh" setting.
  void UpdateCutMeshes(bool cut);
  // The shared mirror-mode flag.
  void UpdateIsMirrorModeEnabled(bool enabled);
  // "ShouldClearWhiteboard" and one "WhiteboardStrokes" segment (appended).
  void UpdateShouldClearWhiteboard(bool clear);
  void UpdateWhiteboardStrokes(const SB::Records::WhiteboardStroke& stroke);

 private:
  StateSync::WorldState* m_worldState;
  int32_t m_state = Offline;
  bool m_isMuted = false;
};

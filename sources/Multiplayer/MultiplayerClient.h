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

 private:
  StateSync::WorldState* m_worldState;
  int32_t m_state = Offline;
};

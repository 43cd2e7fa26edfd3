#pragma once
// The presenter's drone camera. For now its enabled flag, its place and the
// point it looks at: while the drone flies, the audio scene hears every
// participant (muted) to drive the voice bars, the microphone goes to the
// session, and a narration recorded through it is watched from its place.
// The camera's flight and view come with the presenter studio.
//
// Engine thread only.

#include <glm/vec3.hpp>

class DroneCamera {
 public:
  bool GetIsDroneEnabled() const { return m_enabled; }
  void SetIsDroneEnabled(bool enabled) { m_enabled = enabled; }
  glm::vec3 GetDronePosition() const { return m_position; }
  void SetDronePosition(const glm::vec3& position) { m_position = position; }
  glm::vec3 GetFocusPoint() const { return m_focus; }
  void SetFocusPoint(const glm::vec3& focus) { m_focus = focus; }

 private:
  bool m_enabled = false;
  glm::vec3 m_position{0.0f};
  glm::vec3 m_focus{0.0f};
};

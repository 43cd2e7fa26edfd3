#pragma once
// The dashed pointer ray of the teleport tool: a straight ray from the
// controller whose dashes travel outwards, and the point where it comes down
// to the floor plane z = 0, which the tool teleports to.
//
// The dash animation phase is one value shared by every ray of the process.
// Engine thread only.

#include <glm/vec3.hpp>

class GeometryRenderer;

class TeleportRay {
 public:
  // The target reported when the ray reaches no floor.
  static constexpr float kNoTarget = -1000.0f;

  // start and the unit form of direction; a zero (or not finite) direction
  // makes a ray that draws nothing and has no target.
  void SetRay(const glm::vec3& start, const glm::vec3& direction);
  // Components 0-255, drawn with alpha 255.
  void SetColor(const glm::ivec3& colour) { m_colour = colour; }

  // Advances the shared phase by 0.1 dt, draws the dashes on renderer (not
  // shared with the other participants) and updates the target: the point
  // where the ray crosses z = 0 in this draw, or (-1000, -1000, -1000) when
  // it starts at or below the floor, points upwards, runs level or does not
  // come down within its drawn length.
  void Draw(GeometryRenderer* renderer, float dt);

  const glm::vec3& GetTarget() const { return m_target; }
  bool HasTarget() const { return m_target.z != kNoTarget; }
  const glm::vec3& GetStart() const { return m_start; }
  const glm::vec3& GetDirection() const { return m_direction; }

 private:
  void Advance(glm::vec3& p, float t);

  glm::vec3 m_target{kNoTarget};
  glm::vec3 m_start{0.0f};
  glm::vec3 m_direction{0.0f};
  glm::ivec3 m_colour{255, 255, 255};
  bool m_valid = false;
  bool m_crossed = false;
};

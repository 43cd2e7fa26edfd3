#pragma once
// A burst of 20 coloured particles thrown from a point, falling under
// gravity and drawn as glow points until the last one has dropped below
// z = -0.5 (the presenter podium's confetti). Engine thread only.

#include <array>

#include <glm/vec3.hpp>

class GeometryRenderer;

class ParticleBurst {
 public:
  static constexpr int kParticles = 20;

  // Velocities come from rand(): seed it with srand for a repeatable burst.
  ParticleBurst(const glm::vec3& origin, const glm::vec3& direction);

  // Advances by dt seconds and draws the particles still above z = -0.5 on
  // renderer (palette colour i for particle i); true once the last particle
  // is at or below z = -0.5.
  bool Update(GeometryRenderer* renderer, float dt);

  float GetTime() const { return m_time; }
  const glm::vec3& GetOrigin() const { return m_origin; }
  const glm::vec3& GetDirection() const { return m_direction; }
  const std::array<glm::vec3, kParticles>& GetVelocities() const { return m_velocities; }

 private:
  glm::vec3 m_origin;
  glm::vec3 m_direction;
  std::array<glm::vec3, kParticles> m_velocities;
  float m_time = 0.0f;
};

// The name other parts of the engine use for the same figure.
using ConfettiBurst = ParticleBurst;

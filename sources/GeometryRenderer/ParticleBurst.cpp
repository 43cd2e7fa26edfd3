#include "GeometryRenderer/ParticleBurst.h"

#include <cmath>
#include <cstdlib>

#include <glm/geometric.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "palette/Palette.h"

ParticleBurst::ParticleBurst(const glm::vec3& origin, const glm::vec3& direction)
    : m_origin(origin), m_direction(glm::normalize(direction)) {
  // Each component in [-0.25, 0.25] from a 15-bit draw: this C library's
  // rand() reaches 2^31 - 1, so only its low 15 bits are used.
  for (glm::vec3& velocity : m_velocities)
    for (int axis = 0; axis < 3; ++axis)
      velocity[axis] = static_cast<float>(std::rand() % 32768) / 65534.0f - 0.25f;
  // The last particle always rises: the burst lasts until it has come down.
  m_velocities[kParticles - 1].z = 0.25f;
}

bool ParticleBurst::Update(GeometryRenderer* renderer, float dt) {
  m_time += 0.1f * dt;
  const float k = 10.0f + std::pow(100.0f, 1.0f - 2.0f * m_time);
  float lastZ = 0.0f;
  for (int i = 0; i < kParticles; ++i) {
    const glm::vec3 v = (m_velocities[static_cast<size_t>(i)] + m_direction) * k;
    const glm::vec3 position =
        m_origin + m_time * v - glm::vec3(0.0f, 0.0f, 29.4f * m_time * m_time);
    if (renderer && position.z > -0.5f)
      renderer->AddVertex(position, 0.005f, glm::ivec3(GetVec3Color(i)));
    lastZ = position.z;
  }
  if (renderer) renderer->AddPoints();
  return lastZ <= -0.5f;
}

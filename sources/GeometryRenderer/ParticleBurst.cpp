#include "GeometryRenderer/ParticleBurst.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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

namespace {

// Particle i's vertex colour, palette colour i, made once: thousands of
// bursts fly at a party.
const std::array<std::array<uint8_t, 4>, ParticleBurst::kParticles>& ParticleColours() {
  static const auto colours = [] {
    std::array<std::array<uint8_t, 4>, ParticleBurst::kParticles> c{};
    for (int i = 0; i < ParticleBurst::kParticles; ++i) {
      const glm::ivec3 rgb(GetVec3Color(i));
      for (int channel = 0; channel < 3; ++channel)
        c[static_cast<size_t>(i)][static_cast<size_t>(channel)] =
            static_cast<uint8_t>(rgb[channel] & 0xFF);
      c[static_cast<size_t>(i)][3] = 255;
    }
    return c;
  }();
  return colours;
}

}  // namespace

bool ParticleBurst::Update(GeometryRenderer* renderer, float dt) {
  m_time += 0.1f * dt;
  // 100^(1 - 2t), as an exponential of the natural logarithm of 100.
  const float k = 10.0f + std::exp(4.6051702f * (1.0f - 2.0f * m_time));
  const glm::vec3 fall(0.0f, 0.0f, 29.4f * m_time * m_time);
  const auto& colours = ParticleColours();
  std::array<GeometryVertex, kParticles> shown;
  size_t count = 0;
  float lastZ = 0.0f;
  // Every particle is written at the next free place and counted only when
  // it is still above the floor: which particles have dropped changes from
  // burst to burst, and a branch on it mispredicts at every change.
  for (size_t i = 0; i < static_cast<size_t>(kParticles); ++i) {
    const glm::vec3 v = (m_velocities[i] + m_direction) * k;
    const glm::vec3 position = m_origin + m_time * v - fall;
    GeometryVertex& vertex = shown[count];
    vertex.position = position;
    vertex.size = 0.005f;
    std::memcpy(vertex.color, colours[i].data(), 4);
    count += position.z > -0.5f ? 1 : 0;
    lastZ = position.z;
  }
  if (renderer) {
    renderer->AddVertices(shown.data(), count);
    renderer->AddPoints();
  }
  return lastZ <= -0.5f;
}

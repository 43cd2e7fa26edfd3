#include "GeometryRenderer/TeleportRay.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "GeometryRenderer/GeometryRenderer.h"

namespace {

float g_phase = 0.0f;  // shared by every ray, engine thread only

constexpr float kSpeed = 6.0f;
constexpr float kStep = 0.03f;  // one dash or one gap, in ray time
constexpr float kVertexSize = 0.005f;
constexpr int kMaxDashes = 50;

}  // namespace

void TeleportRay::SetRay(const glm::vec3& start, const glm::vec3& direction) {
  m_start = start;
  const float length = std::sqrt(glm::dot(direction, direction));
  m_valid = length > 0.0f && std::isfinite(length) && std::isfinite(start.x) &&
            std::isfinite(start.y) && std::isfinite(start.z);
  m_direction = m_valid ? direction / length : glm::vec3(0.0f);
}

void TeleportRay::Advance(glm::vec3& p, float t) {
  const glm::vec3 v = kSpeed * m_direction;
  for (int i = 0; i < 5; ++i) {
    const glm::vec3 old = p;
    p += v * (t / 5.0f);
    if (old.z > 0.0f && p.z <= 0.0f) {
      m_target = old + (p - old) * (old.z / (old.z - p.z));
      m_crossed = true;
    }
  }
}

void TeleportRay::Draw(GeometryRenderer* renderer, float dt) {
  g_phase += 0.1f * dt;
  m_crossed = false;
  if (!m_valid || !renderer) {
    if (g_phase > 0.06f) g_phase = 0.0f;
    m_target = glm::vec3(kNoTarget);
    return;
  }

  glm::vec3 p = m_start;
  float gap = 0.0f;
  if (g_phase > 0.06f) {
    g_phase = 0.0f;
    gap = 0.0f;
  } else if (g_phase > kStep) {
    // A first, shortened dash from the start.
    renderer->AddVertex(p, kVertexSize, m_colour);
    Advance(p, g_phase - kStep);
    renderer->AddVertex(p, kVertexSize, m_colour);
    renderer->AddLineStrip();
    gap = kStep;
  } else {
    gap = g_phase;
  }
  Advance(p, gap);

  for (int i = 0; i < kMaxDashes; ++i) {
    const glm::vec3 a = p;
    Advance(p, kStep);
    const glm::vec3 b = p;
    if (!(b.z >= 0.0f)) break;  // below the floor, or not a number
    Advance(p, kStep);
    renderer->AddVertex(a, kVertexSize, m_colour);
    renderer->AddVertex(b, kVertexSize, m_colour);
    renderer->AddLineStrip();
  }

  // No floor ahead: starting on or below it, pointing upwards, level, or
  // never reaching it in this draw. A target of an earlier frame is not
  // kept: the tool would teleport to where the ray no longer points.
  if (m_start.z <= 0.0f || m_start.z * m_direction.z * 600.0f > 0.0f || !m_crossed)
    m_target = glm::vec3(kNoTarget);
}

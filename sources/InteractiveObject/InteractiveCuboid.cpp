#include "InteractiveObject/InteractiveCuboid.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

namespace {
// Reach allowance beyond the box surface, in world units, so a pointer
// resting on a face still grabs it.
constexpr float kReachAllowance = 0.05f;
}  // namespace

glm::mat4 InteractiveCuboid::GetTransform() const {
  return glm::translate(glm::mat4(1.0f), m_position) * m_rotation *
         glm::scale(glm::mat4(1.0f), glm::vec3(m_scale));
}

bool InteractiveCuboid::IsIntersecting(const glm::vec3& point, float radius) const {
  const glm::vec3 half = m_size * 0.5f;
  // Carry the point into the frame whose origin is the box centre.
  const glm::mat4 toCentre = GetTransform() * glm::translate(glm::mat4(1.0f), half);
  const glm::vec3 p = glm::vec3(glm::inverse(toCentre) * glm::vec4(point, 1.0f));
  const glm::vec3 q = glm::abs(p) - half;
  const float outside = glm::length(glm::max(q, glm::vec3(0.0f)));
  const float inside = std::min(std::max({q.x, q.y, q.z}), 0.0f);
  return radius >= outside + inside - kReachAllowance;
}

#include "InteractiveObject/InteractiveCuboid.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "SBFramework/SBAssert.h"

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

bool InteractiveCuboid::SplitTransform(const glm::mat4& transform, float& scale,
                                       glm::mat4& rotation) {
  const float s = (glm::length(glm::vec3(transform[0])) + glm::length(glm::vec3(transform[1])) +
                   glm::length(glm::vec3(transform[2]))) *
                  0.33333334f;
  // A zero scale would leave the rotation undefined (a division by zero) and
  // every later reach test and search on the box NaN.
  if (!(s > 0.0f) || !std::isfinite(s)) return false;
  const glm::mat4 divided(transform[0] / s, transform[1] / s, transform[2] / s,
                          glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(divided[c][r])) return false;
  scale = s;
  rotation = divided;
  return true;
}

void InteractiveCuboid::SetTransform(const glm::mat4& transform) {
  float scale = 0.0f;
  glm::mat4 rotation(1.0f);
  const glm::vec3 position(transform[3]);
  if (!SplitTransform(transform, scale, rotation)) {
    VLWARNING("InteractiveCuboid::SetTransform: the basis columns of the transform have no "
              "usable length; the box keeps its rotation and its scale %g",
              static_cast<double>(m_scale));
    SetTransform(position, m_rotation);
    return;
  }
  m_scale = scale;
  SetTransform(position, rotation);
}

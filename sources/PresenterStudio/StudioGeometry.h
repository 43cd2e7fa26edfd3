#pragma once
// Small pieces of geometry the podium and the image arc share: turning a
// vector about an axis in degrees, normalising without dividing by zero, and
// whether a handle is held by any hand.

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "InteractiveObject/InteractiveObject.h"

namespace Studio {

// v turned by `degrees` about `axis`; v itself for a zero axis.
inline glm::vec3 Turn(const glm::vec3& v, float degrees, const glm::vec3& axis) {
  if (glm::length(axis) == 0.0f) return v;
  return glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::normalize(axis)) *
                   glm::vec4(v, 0.0f));
}

// The zero vector stays zero.
inline glm::vec3 SafeNormalize(const glm::vec3& v) {
  const float length = glm::length(v);
  return length > 0.0f ? v / length : v;
}

inline bool IsHeld(const InteractiveObject& handle) {
  return handle.m_isDragged || handle.m_isGrabbedByPrimary || handle.m_isGrabbedBySecondary;
}

}  // namespace Studio

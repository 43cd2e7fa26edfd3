#pragma once
// A box-shaped grabbable object: extents along its local axes and a uniform
// scale. The box spans 0 to `m_size` from `m_position` along its own axes, so
// scaling grows it away from that corner, not from its centre.

#include <memory>

#include <glm/glm.hpp>

#include "InteractiveObject/InteractiveObject.h"

class InteractiveCuboid : public InteractiveObject {
 public:
  InteractiveCuboid() = default;

  // translate(position) × rotation × scale(scale).
  glm::mat4 GetTransform() const override;
  using InteractiveObject::SetTransform;
  // True when the pointer's signed distance from the box surface, less a
  // fixed allowance of 0.05, is within `radius`. Visibility is not looked at.
  bool IsIntersecting(const glm::vec3& point, float radius) const override;

  float GetScale() const { return m_scale; }
  void SetScale(float scale) { m_scale = scale; }
  void SetSize(const glm::vec3& size) { m_size = size; }

  // Extents along the local x, y and z axes.
  glm::vec3 m_size{0.0f};
  // Uniform scale.
  float m_scale = 1.0f;
};

using InteractiveCuboidPtr = std::shared_ptr<InteractiveCuboid>;

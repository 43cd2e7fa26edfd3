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
  // The box rule: the scale is the mean length of the three basis columns,
  // the rotation those columns divided by it (last column (0, 0, 0, 1)), the
  // position the translation, so a rotation with a uniform scale reads back
  // unchanged. Basis columns without length (scale 0, or not finite) give no
  // rotation: the rotation and the scale are kept, with a warning, and only
  // the position is taken.
  void SetTransform(const glm::mat4& transform) override;
  // True when the pointer's signed distance from the box surface, less a
  // fixed allowance of 0.05, is within `radius`. Visibility is not looked at.
  bool IsIntersecting(const glm::vec3& point, float radius) const override;
  bool IsScalable() const override { return true; }
  bool IsMovable() const override { return true; }

  float GetScale() const { return m_scale; }
  void SetScale(float scale) {
    m_scale = scale;
    PoseChanged();
  }
  void SetSize(const glm::vec3& size) {
    m_size = size;
    PoseChanged();
  }

  // Extents along the local x, y and z axes.
  glm::vec3 m_size{0.0f};
  // Uniform scale.
  float m_scale = 1.0f;

 protected:
  // Splits a full transform by the box rule into its scale and rotation;
  // false (nothing written) when the basis columns give no usable scale.
  static bool SplitTransform(const glm::mat4& transform, float& scale, glm::mat4& rotation);
};

using InteractiveCuboidPtr = std::shared_ptr<InteractiveCuboid>;

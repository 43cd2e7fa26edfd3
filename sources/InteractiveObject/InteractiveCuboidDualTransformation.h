#pragma once
// A box handle known in two frames (the measuring tool's scale bar): the
// first transform is its world pose, which tools drag; the second the same
// box in another frame, which the owner keeps in step inside
// m_onTransformChanged (the bar snaps its length there). The box rule of both
// poses is InteractiveCuboid's. Engine thread only, as every handle.

#include "InteractiveObject/InteractiveCuboid.h"

class InteractiveCuboidDualTransformation : public InteractiveCuboid {
 public:
  InteractiveCuboidDualTransformation() = default;

  // The box rule on the second pose (scale, position, rotation); a transform
  // without usable basis columns keeps the second rotation and scale, with a
  // warning. Reports a second rotation whose [3][3] is not 1 and keeps it.
  // Does not call m_onTransformChanged.
  void SetSecondTransform(const glm::mat4& transform) {
    float scale = 0.0f;
    glm::mat4 rotation(1.0f);
    if (SplitTransform(transform, scale, rotation)) {
      m_secondScale = scale;
      m_secondRotation = rotation;
    } else {
      VLWARNING(
          "InteractiveCuboidDualTransformation::SetSecondTransform: the basis has no "
          "usable length; the second rotation and scale are kept");
    }
    m_secondPosition = glm::vec3(transform[3]);
    VLASSERT(m_secondRotation[3][3] == 1.f, "rotationMatrix[3][3] is not 1.f");
  }

  using InteractiveCuboid::SetTransform;
  // The box rule, then m_onTransformChanged (when set) once, so the callback
  // reads the new pose. SetTransform(position, rotation) does not call it.
  void SetTransform(const glm::mat4& transform) override {
    InteractiveCuboid::SetTransform(transform);
    if (m_onTransformChanged) m_onTransformChanged();
  }

  void SetOnTransformChanged(std::function<void()> callback) {
    m_onTransformChanged = std::move(callback);
  }

  std::function<void()> m_onTransformChanged;
  glm::mat4 m_secondRotation{1.0f};
  glm::vec3 m_secondPosition{0.0f};
  // 1 until the first SetSecondTransform, matching the identity second pose.
  float m_secondScale = 1.0f;
};

using InteractiveCuboidDualTransformationPtr = std::shared_ptr<InteractiveCuboidDualTransformation>;

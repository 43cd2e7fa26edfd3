#pragma once
// A point handle known in two frames: the first transform is its world pose,
// which tools drag; the second the same handle in another frame (in practice
// project space), which the owner stores and keeps in step inside
// m_onTransformChanged. Engine thread only.

#include "InteractiveObject/InteractiveObject.h"

class InteractivePointDualTransformation : public InteractivePoint {
 public:
  InteractivePointDualTransformation() = default;
  explicit InteractivePointDualTransformation(int id) : m_id(id) {}

  // Stores the second pose unchanged; reports a rotation whose [3][3] is not
  // 1 and keeps it (as the first pose does). Does not call
  // m_onTransformChanged.
  void SetSecondTransform(const glm::vec3& position, const glm::mat4& rotation) {
    m_secondRotation = rotation;
    m_secondPosition = position;

    VLASSERT(m_secondRotation[3][3] == 1.f, "rotationMatrix[3][3] is not 1.f");
  }

  using InteractivePoint::SetTransform;
  // The point rule, then m_onTransformChanged (when set) once, so the
  // callback reads the new pose. SetTransform(position, rotation) does not
  // call it.
  void SetTransform(const glm::mat4& transform) override {
    InteractivePoint::SetTransform(transform);
    if (m_onTransformChanged) m_onTransformChanged();
  }

  void SetOnTransformChanged(std::function<void()> callback) {
    m_onTransformChanged = std::move(callback);
  }

  std::function<void()> m_onTransformChanged;
  glm::mat4 m_secondRotation{1.0f};
  glm::vec3 m_secondPosition{0.0f};
  std::int32_t m_id = 0;
};

using InteractivePointDualTransformationPtr = std::shared_ptr<InteractivePointDualTransformation>;

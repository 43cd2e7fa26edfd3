#pragma once
// Grabbable scene objects: the invisible handles that controllers and the
// desktop pointer touch, move and scale. Objects are created as shared
// pointers and shared between their owner and the object scene.
//
// Thread safety: an object is read and written on the engine thread only.

#include <memory>

#include <glm/glm.hpp>

class InteractiveObject {
 public:
  InteractiveObject() = default;
  virtual ~InteractiveObject() = default;

  // The full transform (object space to world space).
  virtual glm::mat4 GetTransform() const = 0;
  // Sets the pose from a full transform. The base rule keeps the first three
  // columns as they are and takes the position from the last column.
  virtual void SetTransform(const glm::mat4& transform);
  // Whether a pointer at `point` with reach `radius` touches the object.
  virtual bool IsIntersecting(const glm::vec3& point, float radius) const = 0;

  // Stores position and rotation unchanged (the rotation's translation
  // column included).
  void SetTransform(const glm::vec3& position, const glm::mat4& rotation);

  // Orientation; for boxes without the scale.
  glm::mat4 m_rotation{1.0f};
  // Position; for boxes the corner of the box at its local origin.
  glm::vec3 m_position{0.0f};
  // Only visible objects take part in picking.
  bool m_isVisible = true;
};

using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;

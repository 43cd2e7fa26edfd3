#pragma once
// What the intensity profile of the octree driver needs of a project's ray
// caster: the ray grid's box and size, the widened grid it asks for, and the
// profile it hands back. The volume project implements it over its own ray
// caster; the driver never owns one.
//
// Engine thread only.

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class ProfileRayCaster {
 public:
  virtual ~ProfileRayCaster() = default;
  // Sizes the ray grid for voxels of this size (project units).
  virtual void SetVoxelSize(const glm::vec3& voxelSize) = 0;
  // Rays across and along the grid.
  virtual glm::vec2 GetSize() const = 0;
  virtual void SetSize(const glm::vec2& size) = 0;
  // Box space ([-1, 1]^3, rays along -y) to project space.
  virtual glm::mat4 GetTransform() const = 0;
  virtual void SetTransform(const glm::mat4& transform) = 0;
  // The box before the driver widened the grid; results are cropped to it.
  virtual void SetSavedTransform(bool saved, const glm::mat4& transform) = 0;
  // Per ray (w x h rows) and distance interval: summed values, a second
  // sum, and the summed weights the values are divided by.
  virtual void UpdateProfile(const std::vector<std::vector<float>>& values,
                             const std::vector<std::vector<float>>& second,
                             const std::vector<std::vector<float>>& weights) = 0;
};

#pragma once
// What the octree driver, slices, patches and the crosshair need of the
// object that places a volume in the scene: its bounding box in volume space
// and the transforms between volume and world space. The volume project's
// base class implements it.

#include <glm/mat4x4.hpp>

class VolumePlacement {
 public:
  virtual ~VolumePlacement() = default;
  // Minimum corner then maximum corner, in volume space.
  virtual void GetBoundingBox(float box[6]) const = 0;
  // The part of that box the image fills (without the padding to whole
  // bricks), same layout.
  virtual void GetImageBox(float box[6]) const { GetBoundingBox(box); }
  // Scale factor of the object in the scene.
  virtual float GetScale() const = 0;
  // Volume space to world space, and back.
  virtual glm::mat4 GetModelMatrix() const = 0;
  virtual glm::mat4 GetInverseModelMatrix() const = 0;
};

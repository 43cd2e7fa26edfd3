#pragma once
// The head slab: only a thin layer of the volume just in front of the
// viewer's eyes, across the viewing direction, is drawn, so that moving the
// head looks into dense data. While enabled, every frame puts the two
// planes of the slab into the project's cut planes again (they follow the
// head); the width is the setting of the hand that switched the slab on,
// "slabWidthR" or "slabWidthL", in project-space units.
//
// Engine thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class ITransformation;
class VoxelProject;
namespace SB {
class VRWorldTransform;
}

class HeadSlabManager {
 public:
  // The near plane (keeping what lies behind it, away from the eye) and the
  // far plane, in project space: normal in xyz, offset in w.
  struct Planes {
    glm::vec4 nearPlane{0.0f};
    glm::vec4 farPlane{0.0f};
  };

  HeadSlabManager() = default;

  bool GetIsEnabled() const { return m_isEnabled; }
  void SetIsEnabled(bool enabled) { m_isEnabled = enabled; }
  bool GetIsRightHand() const { return m_isRightHand; }
  void SetIsRightHand(bool right) { m_isRightHand = right; }

  // Once per frame: while enabled, sets the slab of `project` for the
  // viewer of `world`. Nothing happens without either.
  void Update(const SB::VRWorldTransform* world, VoxelProject* project);

  // The slab's planes for a viewer with world matrix `world` and eye
  // position `eye`, `width` project-space units thick, starting 0.4 world
  // units in front of the eye.
  static Planes ComputePlanes(const glm::mat4& world, const glm::vec3& eye,
                              const ITransformation& placement, float width);

 private:
  bool m_isEnabled = false;
  bool m_isRightHand = false;
};

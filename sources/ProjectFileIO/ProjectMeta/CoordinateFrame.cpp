/*
 * Converts points and lengths between a project's chosen origin and units and any other
 * combination. Both point precisions share one template, and the outward direction reuses the
 * inward one by building a frame for the target. Lengths take a separate path through the mean
 * voxel size.
 */
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"

#include <glm/vec3.hpp>
#include <glm/ext/vector_double3.hpp>

namespace ProjectIO {

namespace {

// Mean voxel size, summed in this order and scaled by this constant so that
// stored and exported lengths match those of earlier releases to the bit.
float MeanVoxelSize(const glm::vec3& s) { return (s.x + s.y + s.z) * 0.33333334f; }

}  // namespace

CoordinateFrame::CoordinateFrame() = default;

CoordinateFrame::CoordinateFrame(glm::vec3 voxelSize, glm::vec3 dimensions)
    : m_voxelSize(voxelSize), m_dimensions(dimensions) {}

template <typename Vec>
Vec CoordinateFrame::Convert(const Vec& p, Origin originIn, Units unitsIn) const {
  // The dimensions are in voxels, so this shift can be added only to voxel coordinates or after
  // scaling by the voxel size.
  const Vec half = Vec(m_dimensions) * static_cast<typename Vec::value_type>(0.5);
  const Vec s(m_voxelSize);
  if (m_units == Voxels && unitsIn == PhysicalUnits) {
    // Divides before shifting: with voxel size 0.5 and dimension 100, physical 10 from the corner
    // is voxel 20, or -30 from the centre.
    Vec q = p / s;
    if (m_origin == Center && originIn == BottomLeft) {
      q = q - half;
    } else if (m_origin == BottomLeft && originIn == Center) {
      q = half + q;
    }
    return q;
  }
  if (m_units == PhysicalUnits && unitsIn == Voxels) {
    // The origin shift happens in voxels, before scaling.
    Vec q = p;
    if (m_origin == Center && originIn == BottomLeft) {
      q = q - half;
    } else if (m_origin == BottomLeft && originIn == Center) {
      q = q + half;
    }
    // The same example reversed: voxel 20 from the corner shifts to -30, then scales to -15.
    return q * s;
  }
  if (m_origin == originIn) return p;
  // Units agree here, so only the shift needs scaling: 50 voxels, or 25 physical units at voxel
  // size 0.5.
  const Vec scale = m_units == PhysicalUnits ? s : Vec(1);
  if (m_origin == Center && originIn == BottomLeft) return p - half * scale;
  if (m_origin == BottomLeft && originIn == Center) return half * scale + p;
  return p;
}

glm::vec3 CoordinateFrame::ToCustomFrame(const glm::vec3& p, Origin originIn, Units unitsIn) const {
  return Convert(p, originIn, unitsIn);
}

glm::dvec3 CoordinateFrame::ToCustomFrame(const glm::dvec3& p, Origin originIn,
                                          Units unitsIn) const {
  return Convert(p, originIn, unitsIn);
}

glm::vec3 CoordinateFrame::FromCustomFrame(const glm::vec3& p, Origin originOut,
                                           Units unitsOut) const {
  // The target frame has the requested origin and units, and this frame's own settings describe
  // the input.
  CoordinateFrame target(m_voxelSize, m_dimensions);
  target.SetOrigin(originOut);
  target.SetUnits(unitsOut);
  return target.ToCustomFrame(p, m_origin, m_units);
}

glm::dvec3 CoordinateFrame::FromCustomFrame(const glm::dvec3& p, Origin originOut,
                                            Units unitsOut) const {
  CoordinateFrame target(m_voxelSize, m_dimensions);
  target.SetOrigin(originOut);
  target.SetUnits(unitsOut);
  return target.ToCustomFrame(p, m_origin, m_units);
}

float CoordinateFrame::ToCustomFrame(float x, Units unitsIn) const {
  const glm::vec3& s = m_voxelSize;
  if (m_units == PhysicalUnits) {
    if (unitsIn == PhysicalUnits) return x;
    // Sums y first, unlike MeanVoxelSize; float addition depends on order, so swapping in the
    // helper could change the last bit.
    return (s.y + s.x + s.z) * 0.33333334f * x;
  }
  // With voxel size (1, 1, 4) the factor is 3 / 6, so a length of 20 becomes 10 voxels.
  if (unitsIn == PhysicalUnits) return 3.0f / (s.y + s.x + s.z) * x;
  return x;
}

float CoordinateFrame::FromCustomFrame(float x, Units unitsOut) const {
  if (unitsOut == PhysicalUnits) {
    return m_units == PhysicalUnits ? x : MeanVoxelSize(m_voxelSize) * x;
  }
  if (m_units == PhysicalUnits) return x / MeanVoxelSize(m_voxelSize);
  return x;
}

}  // namespace ProjectIO

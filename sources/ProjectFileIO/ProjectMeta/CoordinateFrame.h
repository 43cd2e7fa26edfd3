#pragma once
// A project's custom coordinate frame: where coordinates are measured from
// (the centre or the corner of the volume) and in which units (voxels or
// physical units), with the conversions of points and lengths between it and
// any other combination. A plain value; the conversions never change it.
//
// Voxel space has its origin at the volume's corner; the offset between the
// two origins is half the dimensions, in voxels. Lengths ignore the origin and
// scale by the mean voxel size. Conversions into voxels divide by the voxel
// size, so a zero voxel-size component gives non-finite coordinates.

#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/ext/vector_double3.hpp>

namespace ProjectIO {

class CoordinateFrame {
 public:
  enum Origin : int32_t { Center = 0, BottomLeft = 1 };
  enum Units : int32_t { Voxels = 0, PhysicalUnits = 1 };

  // Centre origin, physical units, voxel size (1, 1, 1), dimensions (0, 0, 0).
  CoordinateFrame();
  // Centre origin, physical units.
  CoordinateFrame(glm::vec3 voxelSize, glm::vec3 dimensions);

  void SetOrigin(Origin origin) { m_origin = origin; }
  void SetUnits(Units units) { m_units = units; }
  Origin GetOrigin() const { return m_origin; }
  Units GetUnits() const { return m_units; }
  const glm::vec3& GetVoxelSize() const { return m_voxelSize; }
  const glm::vec3& GetDimensions() const { return m_dimensions; }

  // A point given in (origin, units), expressed in this frame.
  glm::vec3 ToCustomFrame(const glm::vec3& point, Origin origin, Units units) const;
  // A point given in this frame, expressed in (origin, units).
  glm::vec3 FromCustomFrame(const glm::vec3& point, Origin origin, Units units) const;
  // The same in double precision, for coordinates that files carry to more
  // digits than a float holds.
  glm::dvec3 ToCustomFrame(const glm::dvec3& point, Origin origin, Units units) const;
  glm::dvec3 FromCustomFrame(const glm::dvec3& point, Origin origin, Units units) const;
  // A length given in units, expressed in this frame's units.
  float ToCustomFrame(float length, Units units) const;
  // A length given in this frame's units, expressed in units.
  float FromCustomFrame(float length, Units units) const;

 private:
  template <typename Vec>
  Vec Convert(const Vec& point, Origin origin, Units units) const;

  Origin m_origin = Center;
  Units m_units = PhysicalUnits;
  glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
  glm::vec3 m_dimensions{0.0f, 0.0f, 0.0f};
};

}  // namespace ProjectIO

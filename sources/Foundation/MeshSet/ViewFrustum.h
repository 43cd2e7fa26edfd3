#pragma once
// The six clip planes and eight corners of a view, in the space the matrix
// it is built from maps out of (projection x view gives world space,
// projection x view x model the model's own space). Used to skip meshes and
// volume bricks that cannot be seen.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class ViewFrustum {
 public:
  ViewFrustum();
  // Planes: right, left, bottom, top, far, near of an OpenGL projection, each
  // with a unit normal; a point p is inside when dot(normal, p) + w >= 0.
  explicit ViewFrustum(const glm::mat4& m);

  // False only when the box (minimum, maximum corner) surely lies outside:
  // all its corners outside one plane, or all frustum corners beyond one of
  // its faces. True means the box may be visible.
  bool Intersects(const glm::vec3& boxMin, const glm::vec3& boxMax) const;

  const glm::vec4& GetPlane(int i) const { return m_planes[i]; }
  const glm::vec3& GetCorner(int i) const { return m_corners[i]; }

 private:
  glm::vec4 m_planes[6];
  glm::vec3 m_corners[8];
};

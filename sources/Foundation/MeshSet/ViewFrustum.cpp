#include "Foundation/MeshSet/ViewFrustum.h"

#include <glm/geometric.hpp>

namespace {

glm::vec3 Intersect(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c) {
  const glm::vec3 na(a), nb(b), nc(c);
  const glm::vec3 bc = glm::cross(nb, nc);
  const float denominator = glm::dot(na, bc);
  if (denominator == 0.0f) return glm::vec3(0.0f);
  return -(a.w * bc + b.w * glm::cross(nc, na) + c.w * glm::cross(na, nb)) / denominator;
}

}  // namespace

ViewFrustum::ViewFrustum() : ViewFrustum(glm::mat4(1.0f)) {}

ViewFrustum::ViewFrustum(const glm::mat4& m) {
  glm::vec4 row[4];
  for (int k = 0; k < 4; ++k) row[k] = glm::vec4(m[0][k], m[1][k], m[2][k], m[3][k]);
  m_planes[0] = row[3] - row[0];
  m_planes[1] = row[3] + row[0];
  m_planes[2] = row[3] + row[1];
  m_planes[3] = row[3] - row[1];
  m_planes[4] = row[3] - row[2];
  m_planes[5] = row[3] + row[2];
  for (glm::vec4& plane : m_planes) {
    const float length = glm::length(glm::vec3(plane));
    if (length > 0.0f) plane /= length;
  }
  static const int kCorners[8][3] = {{1, 2, 4}, {0, 2, 4}, {0, 3, 4}, {1, 3, 4},
                                     {1, 2, 5}, {0, 2, 5}, {0, 3, 5}, {1, 3, 5}};
  for (int i = 0; i < 8; ++i) {
    m_corners[i] = Intersect(m_planes[kCorners[i][0]], m_planes[kCorners[i][1]],
                             m_planes[kCorners[i][2]]);
  }
}

bool ViewFrustum::Intersects(const glm::vec3& boxMin, const glm::vec3& boxMax) const {
  for (const glm::vec4& plane : m_planes) {
    int inside = 0;
    for (int c = 0; c < 8; ++c) {
      const glm::vec3 p((c & 1) ? boxMax.x : boxMin.x, (c & 2) ? boxMax.y : boxMin.y,
                        (c & 4) ? boxMax.z : boxMin.z);
      if (glm::dot(glm::vec3(plane), p) + plane.w >= 0.0f) ++inside;
    }
    if (inside == 0) return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    int above = 0;
    int below = 0;
    for (const glm::vec3& corner : m_corners) {
      if (corner[axis] > boxMax[axis]) ++above;
      if (corner[axis] < boxMin[axis]) ++below;
    }
    if (above == 8 || below == 8) return false;
  }
  return true;
}

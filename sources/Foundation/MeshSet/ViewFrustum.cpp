#include "Foundation/MeshSet/ViewFrustum.h"

#include <glm/common.hpp>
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
    m_corners[i] =
        Intersect(m_planes[kCorners[i][0]], m_planes[kCorners[i][1]], m_planes[kCorners[i][2]]);
  }
}

bool ViewFrustum::Intersects(const glm::vec3& boxMin, const glm::vec3& boxMax) const {
  // A box lies wholly outside a plane when its corner furthest along the
  // plane's normal does. Rounding is monotonic, so that corner's computed
  // distance is the largest of the eight as computed: testing it alone
  // answers as testing every corner would.
  // (The corners are taken in order, so that a box given the wrong way
  // round is tested as before.)
  const glm::vec3 high = glm::max(boxMin, boxMax);
  const glm::vec3 low = glm::min(boxMin, boxMax);
  for (const glm::vec4& plane : m_planes) {
    const glm::vec3 p(plane.x >= 0.0f ? high.x : low.x, plane.y >= 0.0f ? high.y : low.y,
                      plane.z >= 0.0f ? high.z : low.z);
    if (!(glm::dot(glm::vec3(plane), p) + plane.w >= 0.0f)) return false;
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

#include "SBFramework/SBScene/SBCollisionPredicates.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace SB {
namespace {

// Sign of the edge function of the directed edge p -> q at the ray's point
// (0, 0): positive when the point lies to its left. Products of floats are
// exact in double and the difference of two doubles is correctly rounded, so
// the sign is exact. An exact zero takes the sign the function has at
// (e, e^2) for an infinitesimal e > 0: e^2 dx - e dy. The function of q -> p
// is the exact negative of that of p -> q, tie included, so two triangles
// sharing an edge never both claim a point on it.
inline int EdgeSign(float px, float py, float qx, float qy, double& value) {
  value = static_cast<double>(px) * qy - static_cast<double>(py) * qx;
  if (value > 0) return 1;
  if (value < 0) return -1;
  const double dy = static_cast<double>(qy) - py;
  if (dy != 0) return dy < 0 ? 1 : -1;
  const double dx = static_cast<double>(qx) - px;
  if (dx != 0) return dx > 0 ? 1 : -1;
  return 0;  // a corner seen on top of another: the triangle is seen edge-on
}

inline bool Finite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

bool CollisionRay::Set(const glm::vec3& origin, const glm::vec3& direction) {
  m_sz = 0;
  if (!Finite(origin) || !Finite(direction)) return false;
  int kz = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::fabs(direction[k]) > std::fabs(direction[kz])) kz = k;
  }
  if (direction[kz] == 0.0f) return false;
  for (int k = 0; k < 3; ++k) {
    m_origin[k] = origin[k];
    m_direction[k] = direction[k];
  }
  m_kz = kz;
  m_kx = (kz + 1) % 3;
  m_ky = (kz + 2) % 3;
  m_sx = m_direction[m_kx] / m_direction[kz];
  m_sy = m_direction[m_ky] / m_direction[kz];
  m_sz = 1.0 / m_direction[kz];
  return true;
}

CollisionRay::Projected CollisionRay::Project(const glm::vec3& p) const {
  const double ax = static_cast<double>(p[m_kx]) - m_origin[m_kx];
  const double ay = static_cast<double>(p[m_ky]) - m_origin[m_ky];
  const double az = static_cast<double>(p[m_kz]) - m_origin[m_kz];
  // Rounded to float once, so that the edge signs below are exact.
  return {static_cast<float>(ax - m_sx * az), static_cast<float>(ay - m_sy * az), m_sz * az};
}

bool CollisionRay::Cross(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
                         double& t) const {
  if (m_sz == 0) return false;
  const Projected pa = Project(a);
  const Projected pb = Project(b);
  const Projected pc = Project(c);
  double eab, ebc, eca;
  const int sab = EdgeSign(pa.x, pa.y, pb.x, pb.y, eab);
  if (sab == 0) return false;
  if (EdgeSign(pb.x, pb.y, pc.x, pc.y, ebc) != sab) return false;
  if (EdgeSign(pc.x, pc.y, pa.x, pa.y, eca) != sab) return false;
  // Barycentric weights: a's is the edge function of the opposite edge.
  const double det = eab + ebc + eca;
  if (det == 0) return false;  // cannot happen with three equal signs; kept as a guard
  t = (ebc * pa.z + eca * pb.z + eab * pc.z) / det;
  return std::isfinite(t);
}

bool TriangleTouchesBox(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
                        const glm::dvec3& centre, const glm::dvec3& halfSize) {
  // Long double: corners relative to the centre and the products below stay
  // exact for the inputs callers give (float corners, boxes on voxel grids),
  // so a box that only touches the triangle is not taken for a separated one.
  using Real = long double;
  const Real h[3] = {halfSize.x, halfSize.y, halfSize.z};
  Real v[3][3];
  const glm::vec3* corners[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) v[i][k] = static_cast<Real>((*corners[i])[k]) - centre[k];
  }
  // The box's own axes.
  for (int k = 0; k < 3; ++k) {
    const Real lo = std::min({v[0][k], v[1][k], v[2][k]});
    const Real hi = std::max({v[0][k], v[1][k], v[2][k]});
    if (lo > h[k] || hi < -h[k]) return false;
  }
  Real e[3][3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    for (int k = 0; k < 3; ++k) e[i][k] = v[j][k] - v[i][k];
  }
  // The triangle's plane.
  {
    const Real n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                       e[0][0] * e[1][1] - e[0][1] * e[1][0]};
    Real d[3];
    for (int i = 0; i < 3; ++i) d[i] = n[0] * v[i][0] + n[1] * v[i][1] + n[2] * v[i][2];
    const Real r = h[0] * std::fabs(n[0]) + h[1] * std::fabs(n[1]) + h[2] * std::fabs(n[2]);
    if (std::min({d[0], d[1], d[2]}) > r || std::max({d[0], d[1], d[2]}) < -r) return false;
  }
  // Each edge crossed with each box axis.
  for (int i = 0; i < 3; ++i) {
    const Real* ed = e[i];
    const Real axes[3][3] = {{0, ed[2], -ed[1]}, {-ed[2], 0, ed[0]}, {ed[1], -ed[0], 0}};
    for (const auto& ax : axes) {
      Real lo = 0, hi = 0;
      for (int k = 0; k < 3; ++k) {
        const Real p = ax[0] * v[k][0] + ax[1] * v[k][1] + ax[2] * v[k][2];
        if (k == 0 || p < lo) lo = p;
        if (k == 0 || p > hi) hi = p;
      }
      const Real r = h[0] * std::fabs(ax[0]) + h[1] * std::fabs(ax[1]) + h[2] * std::fabs(ax[2]);
      if (lo > r || hi < -r) return false;
    }
  }
  return true;
}

namespace {

double SegmentDistanceSquared(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p) {
  const glm::dvec3 ab = b - a;
  const double len2 = glm::dot(ab, ab);
  double s = 0;
  if (len2 > 0) s = std::clamp(glm::dot(p - a, ab) / len2, 0.0, 1.0);
  const glm::dvec3 d = a + s * ab - p;
  return glm::dot(d, d);
}

}  // namespace

double TriangleDistanceSquared(const glm::vec3& fa, const glm::vec3& fb, const glm::vec3& fc,
                               const glm::dvec3& p) {
  const glm::dvec3 a(fa), b(fb), c(fc);
  const glm::dvec3 ab = b - a, ac = c - a;
  const glm::dvec3 n = glm::cross(ab, ac);
  if (glm::dot(n, n) == 0) {
    return std::min({SegmentDistanceSquared(a, b, p), SegmentDistanceSquared(b, c, p),
                     SegmentDistanceSquared(c, a, p)});
  }
  // Closest point by the Voronoi region of the point (corners, edges, face).
  auto dist2 = [&p](const glm::dvec3& q) { return glm::dot(q - p, q - p); };
  const glm::dvec3 ap = p - a;
  const double d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return dist2(a);
  const glm::dvec3 bp = p - b;
  const double d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist2(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist2(a + ab * (d1 / (d1 - d3)));
  const glm::dvec3 cp = p - c;
  const double d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist2(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist2(a + ac * (d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    return dist2(b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
  }
  // Inside the face: the distance to the plane, which for a point straight
  // above the face is exact where the barycentric route would round.
  const double planeDistance = glm::dot(ap, n);
  return planeDistance * planeDistance / glm::dot(n, n);
}

}  // namespace SB

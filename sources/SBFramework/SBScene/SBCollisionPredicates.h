#pragma once
// The per-triangle tests behind SB::CollisionMesh, usable on their own (for
// example as a brute-force loop over all triangles).
//
// Ray crossing. The triangle is seen along the ray: the space is sheared so
// that the ray becomes the z axis through (0, 0), every corner's projected
// (x, y) is rounded to float once (the same corner always gives the same
// point, whichever triangle it belongs to), and the signs of the three edge
// functions are then exact (products of floats are exact in double). An edge
// function that is exactly zero - the ray passes through the edge or the
// corner - takes the sign it would have were the ray moved by an
// infinitesimal (e, e^2). That is one fixed point for every triangle, so of
// the triangles sharing an edge or a corner exactly those whose projection
// covers that point count: one where the surface crosses the ray there, none
// or two where it only touches it. A triangle seen edge-on never counts.
//
// All functions are pure and thread-safe.

#include <glm/vec3.hpp>

namespace SB {

// A ray prepared for crossing tests.
class CollisionRay {
 public:
  // False (and the ray unusable) for a zero or non-finite direction or a
  // non-finite origin.
  bool Set(const glm::vec3& origin, const glm::vec3& direction);

  // True when the line crosses the triangle; t receives the crossing's
  // parameter along the direction (negative behind the origin).
  bool Cross(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, double& t) const;

  const double* Origin() const { return m_origin; }
  const double* Direction() const { return m_direction; }

 private:
  struct Projected {
    float x, y;
    double z;
  };
  Projected Project(const glm::vec3& p) const;

  double m_origin[3] = {0, 0, 0};
  double m_direction[3] = {0, 0, 0};
  int m_kx = 0, m_ky = 1, m_kz = 2;
  double m_sx = 0, m_sy = 0, m_sz = 0;
};

// True when the triangle touches (or overlaps) the axis-aligned box given by
// its centre and half size (separating-axis test, touching counts).
bool TriangleTouchesBox(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
                        const glm::dvec3& centre, const glm::dvec3& halfSize);

// Squared distance from p to the closest point of the triangle (degenerate
// triangles are treated as their edges).
double TriangleDistanceSquared(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
                               const glm::dvec3& p);

}  // namespace SB

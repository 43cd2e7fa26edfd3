#include "SBFramework/SBScene/SBCollisionMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBCollisionPredicates.h"

namespace SB {
namespace {

constexpr uint32_t kLeafSize = 4;
// A median split halves the count, so depth stays below 33 levels for any
// 32-bit triangle count; the traversal stacks hold one level's sibling each.
constexpr int kStackSize = 96;
// The farthest crossing RayCastMesh counts.
constexpr double kRayLength = 1e16;

struct TriangleBounds {
  float lo[3];
  float hi[3];
  float centre[3];
};

class TreeBuilder {
 public:
  TreeBuilder(const std::vector<glm::vec3>& corners, std::vector<CollisionMesh::Node>& nodes)
      : m_nodes(nodes) {
    const size_t n = corners.size() / 3;
    m_bounds.resize(n);
    m_order.resize(n);
    for (size_t i = 0; i < n; ++i) {
      TriangleBounds& b = m_bounds[i];
      for (int k = 0; k < 3; ++k) {
        const float x = corners[3 * i][k], y = corners[3 * i + 1][k], z = corners[3 * i + 2][k];
        b.lo[k] = std::min({x, y, z});
        b.hi[k] = std::max({x, y, z});
        // Half the sum: the order along an axis is all the split needs.
        b.centre[k] = 0.5f * b.lo[k] + 0.5f * b.hi[k];
      }
      m_order[i] = static_cast<uint32_t>(i);
    }
  }

  void Build() {
    if (m_order.empty()) return;
    m_nodes.reserve(m_order.size());
    m_nodes.emplace_back();
    Build(0, 0, static_cast<uint32_t>(m_order.size()));
  }

  const std::vector<uint32_t>& Order() const { return m_order; }

 private:
  void Build(size_t nodeIndex, uint32_t begin, uint32_t end) {
    CollisionMesh::Node node;
    for (int k = 0; k < 3; ++k) {
      node.lo[k] = std::numeric_limits<float>::infinity();
      node.hi[k] = -std::numeric_limits<float>::infinity();
    }
    for (uint32_t i = begin; i < end; ++i) {
      const TriangleBounds& b = m_bounds[m_order[i]];
      for (int k = 0; k < 3; ++k) {
        node.lo[k] = std::min(node.lo[k], b.lo[k]);
        node.hi[k] = std::max(node.hi[k], b.hi[k]);
      }
    }
    if (end - begin <= kLeafSize) {
      node.first = begin;
      node.count = end - begin;
      m_nodes[nodeIndex] = node;
      return;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
    }
    const uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(m_order.begin() + begin, m_order.begin() + mid, m_order.begin() + end,
                     [this, axis](uint32_t x, uint32_t y) {
                       return m_bounds[x].centre[axis] < m_bounds[y].centre[axis];
                     });
    const size_t left = m_nodes.size();
    m_nodes.emplace_back();
    Build(left, begin, mid);
    const size_t right = m_nodes.size();
    m_nodes.emplace_back();
    Build(right, mid, end);
    node.first = static_cast<uint32_t>(right);
    node.count = 0;
    m_nodes[nodeIndex] = node;
  }

  std::vector<CollisionMesh::Node>& m_nodes;
  std::vector<TriangleBounds> m_bounds;
  std::vector<uint32_t> m_order;
};

}  // namespace

void CollisionMesh::Build(std::vector<float>& positions, std::vector<int32_t>& indices) {
  m_positions = std::move(positions);
  m_indices = std::move(indices);
  positions.clear();
  indices.clear();
  m_triangles.clear();
  m_nodes.clear();

  const size_t vertexCount = m_positions.size() / 3;
  const size_t triangleCount = m_indices.size() / 3;
  std::vector<glm::vec3> corners;
  corners.reserve(triangleCount * 3);
  size_t badIndex = 0, badValue = 0;
  for (size_t t = 0; t < triangleCount; ++t) {
    glm::vec3 c[3];
    bool indexOk = true, valueOk = true;
    for (int j = 0; j < 3; ++j) {
      const int32_t index = m_indices[3 * t + j];
      if (index < 0 || static_cast<size_t>(index) >= vertexCount) {
        indexOk = false;
        break;
      }
      c[j] =
          glm::vec3(m_positions[3 * index], m_positions[3 * index + 1], m_positions[3 * index + 2]);
      valueOk = valueOk && std::isfinite(c[j].x) && std::isfinite(c[j].y) && std::isfinite(c[j].z);
    }
    if (!indexOk) {
      ++badIndex;
    } else if (!valueOk) {
      // A non-finite corner would spread through every box above it.
      ++badValue;
    } else {
      corners.insert(corners.end(), c, c + 3);
    }
  }
  if (badIndex + badValue > 0) {
    Print(LOG_WARNING,
          "Collision mesh: %zu of %zu triangles dropped (%zu with an index outside the %zu "
          "vertices, %zu with a non-finite coordinate)",
          badIndex + badValue, triangleCount, badIndex, vertexCount, badValue);
  }

  TreeBuilder builder(corners, m_nodes);
  builder.Build();
  m_triangles.resize(corners.size());
  const std::vector<uint32_t>& order = builder.Order();
  for (size_t i = 0; i < order.size(); ++i) {
    for (int j = 0; j < 3; ++j) m_triangles[3 * i + j] = corners[3 * order[i] + j];
  }
}

// The tree walks; friends of the mesh.
struct CollisionQueries {
  // Entry parameter of the ray into the node's box, widened by a millionth of
  // the box's distance from the origin: the crossing test rounds projected
  // corners to float, and a triangle it finds must never lie in a box the
  // walk skipped.
  static bool EnterBox(const CollisionMesh::Node& node, const CollisionRay& ray,
                       const double* inverse, double tMax, double& tEntry) {
    const double* o = ray.Origin();
    const double* d = ray.Direction();
    double lo[3], hi[3], reach = 0;
    for (int k = 0; k < 3; ++k) {
      lo[k] = node.lo[k] - o[k];
      hi[k] = node.hi[k] - o[k];
      reach = std::max({reach, std::fabs(lo[k]), std::fabs(hi[k])});
    }
    const double pad = reach * 1e-6 + 1e-30;
    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      if (d[k] == 0) {
        if (lo[k] - pad > 0 || hi[k] + pad < 0) return false;
        continue;
      }
      double t0 = (lo[k] - pad) * inverse[k];
      double t1 = (hi[k] + pad) * inverse[k];
      if (t0 > t1) std::swap(t0, t1);
      tNear = std::max(tNear, t0);
      tFar = std::min(tFar, t1);
    }
    if (tNear > tFar || tFar < 0 || tNear > tMax) return false;
    tEntry = tNear;
    return true;
  }

  static bool Nearest(const CollisionMesh& mesh, const CollisionRay& ray, double& best) {
    if (mesh.m_nodes.empty()) return false;
    double inverse[3];
    for (int k = 0; k < 3; ++k) inverse[k] = 1.0 / ray.Direction()[k];
    best = std::numeric_limits<double>::infinity();
    bool found = false;
    struct Entry {
      uint32_t node;
      double t;
    };
    Entry stack[kStackSize];
    int top = 0;
    double t0;
    if (!EnterBox(mesh.m_nodes[0], ray, inverse, best, t0)) return false;
    stack[top++] = {0, t0};
    while (top > 0) {
      const Entry entry = stack[--top];
      if (entry.t > best) continue;
      const CollisionMesh::Node& node = mesh.m_nodes[entry.node];
      if (node.count > 0) {
        const glm::vec3* tri = &mesh.m_triangles[3 * size_t(node.first)];
        for (uint32_t i = 0; i < node.count; ++i, tri += 3) {
          double t;
          if (ray.Cross(tri[0], tri[1], tri[2], t) && t >= 0 && t < best) {
            best = t;
            found = true;
          }
        }
        continue;
      }
      const uint32_t children[2] = {entry.node + 1, node.first};
      double tc[2];
      bool hit[2];
      for (int i = 0; i < 2; ++i)
        hit[i] = EnterBox(mesh.m_nodes[children[i]], ray, inverse, best, tc[i]);
      // The nearer child is walked first: its crossings prune the other.
      const int nearer = (hit[0] && hit[1] && tc[1] < tc[0]) ? 1 : 0;
      const int farther = 1 - nearer;
      if (hit[farther]) stack[top++] = {children[farther], tc[farther]};
      if (hit[nearer]) stack[top++] = {children[nearer], tc[nearer]};
    }
    return found;
  }

  static int Count(const CollisionMesh& mesh, const CollisionRay& ray, double& nearest) {
    nearest = std::numeric_limits<double>::infinity();
    if (mesh.m_nodes.empty()) return 0;
    double inverse[3];
    for (int k = 0; k < 3; ++k) inverse[k] = 1.0 / ray.Direction()[k];
    int count = 0;
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const uint32_t index = stack[--top];
      const CollisionMesh::Node& node = mesh.m_nodes[index];
      double tEntry;
      if (!EnterBox(node, ray, inverse, kRayLength, tEntry)) continue;
      if (node.count > 0) {
        const glm::vec3* tri = &mesh.m_triangles[3 * size_t(node.first)];
        for (uint32_t i = 0; i < node.count; ++i, tri += 3) {
          double t;
          if (ray.Cross(tri[0], tri[1], tri[2], t) && t >= 0 && t <= kRayLength) {
            ++count;
            nearest = std::min(nearest, t);
          }
        }
        continue;
      }
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
    return count;
  }

  static bool AnyInBox(const CollisionMesh& mesh, const glm::dvec3& lo, const glm::dvec3& hi) {
    if (mesh.m_nodes.empty()) return false;
    const glm::dvec3 centre = 0.5 * (lo + hi);
    const glm::dvec3 half = 0.5 * (hi - lo);
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const uint32_t index = stack[--top];
      const CollisionMesh::Node& node = mesh.m_nodes[index];
      bool overlaps = true;
      for (int k = 0; k < 3 && overlaps; ++k) overlaps = node.lo[k] <= hi[k] && node.hi[k] >= lo[k];
      if (!overlaps) continue;
      if (node.count > 0) {
        const glm::vec3* tri = &mesh.m_triangles[3 * size_t(node.first)];
        for (uint32_t i = 0; i < node.count; ++i, tri += 3) {
          if (TriangleTouchesBox(tri[0], tri[1], tri[2], centre, half)) return true;
        }
        continue;
      }
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
    return false;
  }

  static bool AnyInSphere(const CollisionMesh& mesh, const glm::dvec3& centre, double radius) {
    if (mesh.m_nodes.empty()) return false;
    const double r2 = radius * radius;
    // Boxes are pruned with a little slack: a box's rounded distance must
    // not drop a triangle whose own (differently rounded) distance is r.
    const double boxLimit = r2 * (1 + 1e-9) + 1e-30;
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const uint32_t index = stack[--top];
      const CollisionMesh::Node& node = mesh.m_nodes[index];
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double below = node.lo[k] - centre[k];
        const double above = centre[k] - node.hi[k];
        const double gap = std::max({below, above, 0.0});
        d2 += gap * gap;
      }
      if (d2 > boxLimit) continue;
      if (node.count > 0) {
        const glm::vec3* tri = &mesh.m_triangles[3 * size_t(node.first)];
        for (uint32_t i = 0; i < node.count; ++i, tri += 3) {
          if (TriangleDistanceSquared(tri[0], tri[1], tri[2], centre) <= r2) return true;
        }
        continue;
      }
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
    return false;
  }
};

bool CollisionMesh::IsOutsideBox(const glm::vec3& a, const glm::vec3& b) const {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(a[k]) || !std::isfinite(b[k])) return true;
  }
  const glm::dvec3 lo(glm::min(a, b)), hi(glm::max(a, b));
  return !CollisionQueries::AnyInBox(*this, lo, hi);
}

bool RayCastMeshNearest(const CollisionMesh& mesh, const glm::vec3& origin,
                        const glm::vec3& direction, float& distance) {
  CollisionRay ray;
  if (!ray.Set(origin, direction)) return false;
  double best;
  if (!CollisionQueries::Nearest(mesh, ray, best)) return false;
  distance = static_cast<float>(best);
  return true;
}

bool RayCastMesh(const CollisionMesh& mesh, const glm::vec3& origin, const glm::vec3& direction,
                 float& distance, int& count) {
  count = 0;
  CollisionRay ray;
  if (!ray.Set(origin, direction)) return false;
  double nearest;
  count = CollisionQueries::Count(mesh, ray, nearest);
  if (count == 0) return false;
  distance = static_cast<float>(nearest);
  return true;
}

bool MeshCollider::IntersectsSphere(const CollisionMesh& mesh, const glm::vec3& centre,
                                    float radius) {
  if (!(radius >= 0) || !std::isfinite(radius)) return false;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z))
    return false;
  return CollisionQueries::AnyInSphere(mesh, glm::dvec3(centre), radius);
}

}  // namespace SB

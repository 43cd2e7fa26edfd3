/*
 * Sorts a mesh's usable triangles into a flat tree of boxes and answers ray, box and sphere
 * queries by walking it, with a second route that files the triangles in a grid for many rays of
 * one direction. Build filters the triangles, TreeBuilder orders them, and CollisionQueries walks
 * the nodes with a fixed-size stack. The public functions reject bad input first, so the walks
 * receive only finite rays, boxes and spheres. Boxes and grid cells merely rule triangles out; the
 * per-triangle tests decide every hit. The grid refers to triangles by their place in the mesh, so
 * it has to be made after Build.
 */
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

// Kept per input triangle and never moved: the build permutes only the 4-byte indices in m_order,
// which keeps the partitioning cheap.
struct TriangleBounds {
  float lo[3];
  float hi[3];
  float centre[3];
};

// Works on a permutation of triangle numbers, not on the corners. The caller must copy the corners
// into Order() afterwards, because each leaf's first and count refer to positions in that
// permutation.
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
        // Corners must be finite here: a NaN centre would break the strict ordering that
        // nth_element needs. CollisionMesh::Build filters them before it makes the builder.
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
    // One slot per triangle is enough. A range of five or more splits into halves of at least two,
    // so n triangles give at most n / 2 leaves and n - 1 nodes; up to four triangles give a single
    // node.
    m_nodes.reserve(m_order.size());
    m_nodes.emplace_back();
    Build(0, 0, static_cast<uint32_t>(m_order.size()));
  }

  const std::vector<uint32_t>& Order() const { return m_order; }

 private:
  // Fills the already appended node nodeIndex for the range [begin, end) of m_order. On entry that
  // node is the last in the array, which is what puts the left child at nodeIndex + 1. With 10
  // triangles the root splits at 5, nodes 1 to 3 hold the left half, and the right half starts at
  // node 4, so the root's first is 4.
  void Build(size_t nodeIndex, uint32_t begin, uint32_t end) {
    // Built as a local and stored by index at the end, since the recursion appends to m_nodes and
    // a reference held across it would depend on the vector not reallocating.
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
    // Splitting by count rather than by position means that triangles with identical centres still
    // divide evenly, so the recursion always ends and the depth bound behind kStackSize holds.
    const uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(m_order.begin() + begin, m_order.begin() + mid, m_order.begin() + end,
                     [this, axis](uint32_t x, uint32_t y) {
                       return m_bounds[x].centre[axis] < m_bounds[y].centre[axis];
                     });
    const size_t left = m_nodes.size();
    m_nodes.emplace_back();
    Build(left, begin, mid);
    // Read only after the left subtree is complete: its size is not known before, so the right
    // child's index has to be stored while the left one is implied.
    const size_t right = m_nodes.size();
    m_nodes.emplace_back();
    Build(right, mid, end);
    node.first = static_cast<uint32_t>(right);
    // Zero marks an inner node. A leaf never has it, because an empty mesh gets no nodes and every
    // split leaves both halves non-empty.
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
  // A moved-from vector is only promised to be valid, so clearing is what guarantees that the
  // caller's lists end up empty.
  positions.clear();
  indices.clear();
  m_triangles.clear();
  m_nodes.clear();

  const size_t vertexCount = m_positions.size() / 3;
  const size_t triangleCount = m_indices.size() / 3;
  std::vector<glm::vec3> corners;
  corners.reserve(triangleCount * 3);
  size_t badIndex = 0, badValue = 0;
  // Each triangle is counted under one reason at most: a bad index ends the corner loop early and
  // hides any non-finite value. Dropped triangles stay in m_indices, so GetTriangleCount can be
  // smaller than the index count / 3.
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
  // Slot i receives input triangle order[i], which lets a leaf read its triangles as one
  // contiguous run. Triangle numbers in m_triangles therefore do not match the triples in
  // m_indices.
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
    // A box spanning 10 to 20 along its farthest axis from the origin has a reach of 20 and is
    // widened by about 2e-5 on every side. The tiny constant keeps the pad above zero when the
    // reach is zero.
    const double pad = reach * 1e-6 + 1e-30;
    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      // A ray parallel to this pair of faces never crosses them, so the origin has to lie between
      // them already. Handling it apart also avoids multiplying zero by the infinite inverse,
      // which would give NaN.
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
    // Rejects a box that the ray misses, that lies wholly behind the origin, or that starts beyond
    // tMax. Equality is kept, so a box that is just touched is still walked. With the origin
    // inside the box, tEntry comes out negative.
    if (tNear > tFar || tFar < 0 || tNear > tMax) return false;
    tEntry = tNear;
    return true;
  }

  // Walks the tree nearest box first, shrinking best as crossings turn up. The return value must
  // be checked before best is used: an empty mesh leaves it unset, and a miss can leave it at
  // limit.
  static bool Nearest(const CollisionMesh& mesh, const CollisionRay& ray, double& best,
                      double limit = std::numeric_limits<double>::infinity()) {
    if (mesh.m_nodes.empty()) return false;
    double inverse[3];
    for (int k = 0; k < 3; ++k) inverse[k] = 1.0 / ray.Direction()[k];
    best = limit;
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
      // best may have shrunk since this entry was pushed, so the box is checked again before its
      // triangles are tested.
      if (entry.t > best) continue;
      const CollisionMesh::Node& node = mesh.m_nodes[entry.node];
      if (node.count > 0) {
        // Widened before multiplying: three times a 32-bit triangle number can exceed 32 bits.
        const glm::vec3* tri = &mesh.m_triangles[3 * size_t(node.first)];
        for (uint32_t i = 0; i < node.count; ++i, tri += 3) {
          double t;
          // The strict comparison makes limit exclusive. With a limit of 5, a crossing at t = 5 is
          // refused and one at 4.5 is accepted and becomes the new bound.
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
      // The stack is last in, first out, so the farther child goes in first and waits beneath the
      // nearer one.
      if (hit[farther]) stack[top++] = {children[farther], tc[farther]};
      if (hit[nearer]) stack[top++] = {children[nearer], tc[nearer]};
    }
    return found;
  }

  // Visits every box that the ray enters, since a nearer crossing must not hide the farther ones
  // from the count. Visiting order does not matter: the results are a sum and a minimum.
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
      // No padding is needed here, unlike for rays: the float bounds convert to double exactly.
      // The inclusive comparisons keep boxes that meet only at a face, edge or corner.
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
        // At most one of the two is positive. For a box from 2 to 5, a centre at 0 gives 2 and -5,
        // so the gap is 2; a centre at 3 gives -1 and -2, so the gap is 0.
        const double below = node.lo[k] - centre[k];
        const double above = centre[k] - node.hi[k];
        const double gap = std::max({below, above, 0.0});
        d2 += gap * gap;
      }
      if (d2 > boxLimit) continue;
      if (node.count > 0) {
        const glm::vec3* tri = &mesh.m_triangles[3 * size_t(node.first)];
        for (uint32_t i = 0; i < node.count; ++i, tri += 3) {
          // The unslackened r2 decides here, so the slack in boxLimit costs extra visits but never
          // adds a hit.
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

// A non-finite corner reports the box as outside without a look at the tree. Otherwise the corners
// are sorted per axis: x values of 3 and 1 give a span from 1 to 3.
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

bool RayCastMeshNearestBelow(const CollisionMesh& mesh, const glm::vec3& origin,
                             const glm::vec3& direction, double limit, float& distance) {
  CollisionRay ray;
  if (!ray.Set(origin, direction)) return false;
  double best;
  if (!CollisionQueries::Nearest(mesh, ray, best, limit)) return false;
  distance = static_cast<float>(best);
  return true;
}

bool RayCastMesh(const CollisionMesh& mesh, const glm::vec3& origin, const glm::vec3& direction,
                 float& distance, int& count) {
  // Cleared before any early return, so that a rejected ray also reports zero crossings; distance
  // is written only on a hit.
  count = 0;
  CollisionRay ray;
  if (!ray.Set(origin, direction)) return false;
  double nearest;
  count = CollisionQueries::Count(mesh, ray, nearest);
  if (count == 0) return false;
  distance = static_cast<float>(nearest);
  return true;
}

namespace {

// The cell at a position counted in cells, clamped to the grid before it
// becomes an integer.
int CellOf(double position, int cells) {
  return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(cells - 1)));
}

}  // namespace

ParallelRayQuery::ParallelRayQuery(const CollisionMesh& mesh, const glm::vec3& direction)
    : m_mesh(mesh), m_direction(direction) {
  // The crossing test's own choice: the direction's largest component is
  // the one sheared away (the first of equal ones).
  if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z))
    return;
  int kw = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::fabs(direction[k]) > std::fabs(direction[kw])) kw = k;
  }
  if (direction[kw] == 0.0f) return;
  // Set only for a finite, non-zero direction. A usable query over an empty mesh returns further
  // down with m_cellStart still empty, so Cast has to check both.
  m_usable = true;
  m_kw = kw;
  m_ku = (kw + 1) % 3;
  m_kv = (kw + 2) % 3;
  // Shear factors that give all points of one ray the same shadow. Direction (1, 0, 2) has kw = 2,
  // ku = 0, kv = 1 and m_su = 0.5; the points (3, 4, 2) and (4, 4, 4) both fall on u = 2, v = 4.
  m_su = static_cast<double>(direction[m_ku]) / direction[kw];
  m_sv = static_cast<double>(direction[m_kv]) / direction[kw];

  const std::vector<glm::vec3>& corners = mesh.GetTriangleCorners();
  const size_t triangles = corners.size() / 3;
  if (triangles == 0) return;
  // Four values per triangle: least u, least v, greatest u, greatest v.
  std::vector<double> rects(triangles * 4);
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  double reach = 0;
  for (size_t t = 0; t < triangles; ++t) {
    double* r = &rects[4 * t];
    r[0] = r[1] = std::numeric_limits<double>::infinity();
    r[2] = r[3] = -std::numeric_limits<double>::infinity();
    for (int j = 0; j < 3; ++j) {
      double u, v;
      Across(corners[3 * t + j], u, v);
      r[0] = std::min(r[0], u);
      r[1] = std::min(r[1], v);
      r[2] = std::max(r[2], u);
      r[3] = std::max(r[3], v);
    }
    lo[0] = std::min(lo[0], r[0]);
    lo[1] = std::min(lo[1], r[1]);
    hi[0] = std::max(hi[0], r[2]);
    hi[1] = std::max(hi[1], r[3]);
    reach = std::max({reach, std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2]), std::fabs(r[3])});
  }
  // The crossing test rounds each projected corner to float relative to the
  // ray's origin: within 2^-24 of the distance between the two shadows, so a
  // few millionths of the mesh's reach cover it (an origin so far away that
  // its own rounding matters lies outside the grid by far more).
  const double pad = reach * 4e-6 + 1e-30;
  m_lo[0] = lo[0] - pad;
  m_lo[1] = lo[1] - pad;
  m_hi[0] = hi[0] + pad;
  m_hi[1] = hi[1] + pad;
  // About two square cells per triangle over the mesh's shadow.
  const double width = m_hi[0] - m_lo[0];
  const double height = m_hi[1] - m_lo[1];
  const double target = std::min(2.0 * static_cast<double>(triangles), double(1 << 22));
  // Square cells: 100 triangles aim at 200 cells, and a 20 by 10 shadow then gets one cell per
  // unit, 20 columns by 10 rows. If the area underflows or overflows, the longer side alone sets
  // the scale; if that fails too, a scale of 0 yields a single cell.
  m_cellsPerUnit = std::sqrt(target / (width * height));
  if (!std::isfinite(m_cellsPerUnit) || m_cellsPerUnit <= 0) {
    m_cellsPerUnit = target / std::max(width, height);
  }
  if (!std::isfinite(m_cellsPerUnit) || m_cellsPerUnit <= 0) m_cellsPerUnit = 0;
  // Both lambdas read the scale and the grid size through this at each call, so they follow every
  // change made in the loop below. The sizes must be set before the first call.
  auto column = [this](double u) { return CellOf((u - m_lo[0]) * m_cellsPerUnit, m_columns); };
  auto row = [this](double v) { return CellOf((v - m_lo[1]) * m_cellsPerUnit, m_rows); };
  // Coarser cells while the grid is much larger than the target (a shadow
  // seen nearly edge-on) or the triangles would fill too many cells each
  // (large triangles beside small ones): the lists stay linear in the
  // triangle count. One cell holding every triangle is the coarsest.
  const double entryBudget = 32.0 * static_cast<double>(triangles) + 1024.0;
  for (;;) {
    m_columns = static_cast<int>(std::clamp(std::ceil(width * m_cellsPerUnit), 1.0, 65536.0));
    m_rows = static_cast<int>(std::clamp(std::ceil(height * m_cellsPerUnit), 1.0, 65536.0));
    if (m_columns == 1 && m_rows == 1) break;
    // A 1000 by 0.001 shadow with a target of 200 starts with 14143 columns in one row, far over
    // the limit of 416. Six halvings bring it to 221 columns.
    if (static_cast<double>(m_columns) * m_rows <= 2.0 * target + 16.0) {
      double entries = 0;
      // Stops adding once the budget is passed, as the answer is then known. The sum is a double
      // because large triangles over many cells could exceed an integer count.
      for (size_t t = 0; t < triangles && entries <= entryBudget; ++t) {
        const double* r = &rects[4 * t];
        entries += double(column(r[2] + pad) - column(r[0] - pad) + 1) *
                   double(row(r[3] + pad) - row(r[1] - pad) + 1);
      }
      if (entries <= entryBudget) break;
    }
    m_cellsPerUnit *= 0.5;
  }
  const size_t cellCount = static_cast<size_t>(m_columns) * m_rows;
  m_cellStart.assign(cellCount + 1, 0);
  // A counting sort: the first pass counts the entries per cell, the second places them. Counts
  // are stored one slot late, so that a running sum turns them into start offsets: counts of 2, 0
  // and 3 become 0, 2, 2, 5, and the middle cell is empty. Both passes must visit exactly the same
  // cells, or the second would write outside its ranges.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint32_t> fill;
    if (pass == 1) {
      for (size_t c = 0; c < cellCount; ++c) m_cellStart[c + 1] += m_cellStart[c];
      m_cellTriangles.resize(m_cellStart[cellCount]);
      // Separate write cursors, because advancing m_cellStart itself would destroy the offsets
      // that Cast reads.
      fill.assign(m_cellStart.begin(), m_cellStart.end() - 1);
    }
    for (size_t t = 0; t < triangles; ++t) {
      const double* r = &rects[4 * t];
      const int c0 = column(r[0] - pad), c1 = column(r[2] + pad);
      const int r0 = row(r[1] - pad), r1 = row(r[3] + pad);
      for (int y = r0; y <= r1; ++y) {
        for (int x = c0; x <= c1; ++x) {
          const size_t cell = static_cast<size_t>(y) * m_columns + x;
          if (pass == 0) {
            ++m_cellStart[cell + 1];
          } else {
            m_cellTriangles[fill[cell]++] = static_cast<uint32_t>(t);
          }
        }
      }
    }
  }
}

void ParallelRayQuery::Across(const glm::vec3& p, double& u, double& v) const {
  const double w = p[m_kw];
  u = static_cast<double>(p[m_ku]) - m_su * w;
  v = static_cast<double>(p[m_kv]) - m_sv * w;
}

bool ParallelRayQuery::Cast(const glm::vec3& origin, float& distance, int& count) const {
  count = 0;
  if (!m_usable || m_cellStart.empty()) return false;
  CollisionRay ray;
  if (!ray.Set(origin, m_direction)) return false;
  double u, v;
  Across(origin, u, v);
  // The bounds include the pad, so an origin outside them lies off every triangle's shadow,
  // whichever way along the direction the mesh is.
  if (!(u >= m_lo[0] && u <= m_hi[0] && v >= m_lo[1] && v <= m_hi[1])) return false;
  // Has to stay the same expression as the constructor's column and row lambdas; a different
  // rounding could select a cell that lacks a triangle the ray crosses.
  const int x = CellOf((u - m_lo[0]) * m_cellsPerUnit, m_columns);
  const int y = CellOf((v - m_lo[1]) * m_cellsPerUnit, m_rows);
  const size_t cell = static_cast<size_t>(y) * m_columns + x;
  const glm::vec3* corners = m_mesh.GetTriangleCorners().data();
  double nearest = std::numeric_limits<double>::infinity();
  // A triangle may be listed in many cells but only once in each, and a single cell is read, so
  // none is counted twice.
  for (uint32_t i = m_cellStart[cell]; i < m_cellStart[cell + 1]; ++i) {
    const glm::vec3* tri = corners + 3 * size_t(m_cellTriangles[i]);
    double t;
    if (ray.Cross(tri[0], tri[1], tri[2], t) && t >= 0 && t <= kRayLength) {
      ++count;
      nearest = std::min(nearest, t);
    }
  }
  if (count == 0) return false;
  distance = static_cast<float>(nearest);
  return true;
}

bool MeshCollider::IntersectsSphere(const CollisionMesh& mesh, const glm::vec3& centre,
                                    float radius) {
  // The negated comparison also turns away a NaN radius. A radius of zero is valid and finds
  // triangles at distance zero.
  if (!(radius >= 0) || !std::isfinite(radius)) return false;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z))
    return false;
  // The radius widens to double before it is squared, so even 1e30 gives a finite square, where
  // float would overflow.
  return CollisionQueries::AnyInSphere(mesh, glm::dvec3(centre), radius);
}

}  // namespace SB

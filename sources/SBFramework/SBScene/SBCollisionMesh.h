#pragma once
// Triangle collision mesh: "what does this ray hit", "does this box or sphere
// touch the surface". Surface meshes, mask painting, tools and the inside /
// outside classification of voxels ask it many thousand times per frame, on
// worker threads too.
//
// The mesh keeps its triangles in a binary bounding-volume tree (split at the
// median of the longest axis, at most 4 triangles per leaf, float boxes).
// Ray crossings are watertight: a ray through an edge or a vertex shared by
// several triangles crosses exactly one of them where the surface passes
// from one side of the ray to the other, so parity counts of closed meshes
// are exact (see SBCollisionPredicates.h).
//
// Threads: Build on any thread; once built, every query is const and may run
// concurrently with other queries. Nothing is locked: a mesh must not be
// rebuilt while it is queried.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace SB {

class CollisionMesh {
 public:
  // Empty: every ray and sphere misses, every box is outside.
  CollisionMesh() = default;
  CollisionMesh(const CollisionMesh&) = delete;
  CollisionMesh& operator=(const CollisionMesh&) = delete;

  // Takes both lists over (the caller's are left empty) and builds the tree
  // over index count / 3 triangles (trailing indices are ignored; positions
  // are x, y, z per vertex). Triangles with an index outside the vertex list
  // or a non-finite coordinate are dropped, with one warning per build.
  void Build(std::vector<float>& positions, std::vector<int32_t>& indices);
  void SetMesh(std::vector<float>& positions, std::vector<int32_t>& indices) {
    Build(positions, indices);
  }

  // True when no triangle touches the axis-aligned box spanned by the two
  // corners (either order); stops at the first contact. Touching counts.
  bool IsOutsideBox(const glm::vec3& a, const glm::vec3& b) const;

  // Number of triangles kept by the last Build.
  size_t GetTriangleCount() const { return m_triangles.size() / 3; }
  // The kept triangles' corners, in tree order (3 per triangle).
  const std::vector<glm::vec3>& GetTriangleCorners() const { return m_triangles; }
  // The lists taken over by the last Build.
  const std::vector<float>& GetPositions() const { return m_positions; }
  const std::vector<int32_t>& GetIndices() const { return m_indices; }

  // Tree node: a leaf has count > 0 triangles from first; an inner node has
  // its first child right after it and the second at first.
  struct Node {
    float lo[3];
    float hi[3];
    uint32_t first;
    uint32_t count;
  };
  const std::vector<Node>& GetNodes() const { return m_nodes; }

 private:
  friend struct CollisionQueries;

  std::vector<float> m_positions;
  std::vector<int32_t> m_indices;
  // Corners of the kept triangles in leaf order: triangle i is 3i, 3i+1, 3i+2.
  std::vector<glm::vec3> m_triangles;
  std::vector<Node> m_nodes;
};

// The half-line origin + t·direction, t >= 0 without limit: true when it
// crosses a triangle (both faces count); distance receives the nearest t, in
// units of |direction|. A zero or non-finite direction misses. On a miss
// distance is left as it was.
bool RayCastMeshNearest(const CollisionMesh& mesh, const glm::vec3& origin,
                        const glm::vec3& direction, float& distance);

// As RayCastMeshNearest, counting only crossings with t < limit: the walk
// skips every box beyond it, so a second cast that only matters when it is
// nearer than a first costs little.
bool RayCastMeshNearestBelow(const CollisionMesh& mesh, const glm::vec3& origin,
                             const glm::vec3& direction, double limit, float& distance);

// The same over 0 <= t <= 1e16; count receives the number of triangles
// crossed (0 on a miss) and distance the nearest crossing.
bool RayCastMesh(const CollisionMesh& mesh, const glm::vec3& origin, const glm::vec3& direction,
                 float& distance, int& count);

// Many half-lines along one direction against one mesh, as when every voxel
// of a region is tested for being inside a closed surface. The triangles are
// sorted once into the cells of a grid across the direction (by where their
// shadow along the direction falls), so a query tests only the few triangles
// of its own cell instead of walking the tree. Every answer is RayCastMesh's
// for the same origin and direction: the same crossing test over the same
// triangles; a cell leaves out only triangles that the half-line cannot cross.
//
// Threads: build on any thread; Cast is const and may run concurrently. The
// mesh must outlive the query and must not be rebuilt while it is used.
class ParallelRayQuery {
 public:
  ParallelRayQuery(const CollisionMesh& mesh, const glm::vec3& direction);
  // As RayCastMesh(mesh, origin, direction, distance, count).
  bool Cast(const glm::vec3& origin, float& distance, int& count) const;

 private:
  // Where p's shadow falls across the direction (the crossing test's own
  // shear, in double).
  void Across(const glm::vec3& p, double& u, double& v) const;

  const CollisionMesh& m_mesh;
  glm::vec3 m_direction;
  bool m_usable = false;
  int m_ku = 0, m_kv = 1, m_kw = 2;
  double m_su = 0, m_sv = 0;
  double m_lo[2] = {0, 0};
  double m_hi[2] = {0, 0};
  double m_cellsPerUnit = 0;
  int m_columns = 0, m_rows = 0;
  // Triangles of cell c: m_cellTriangles[m_cellStart[c] .. m_cellStart[c + 1]).
  std::vector<uint32_t> m_cellStart;
  std::vector<uint32_t> m_cellTriangles;
};

// The tools' names for the same queries.
class MeshCollider {
 public:
  // As RayCastMesh.
  static bool RayCast(const CollisionMesh& mesh, const glm::vec3& origin,
                      const glm::vec3& direction, float& distance, int& count) {
    return RayCastMesh(mesh, origin, direction, distance, count);
  }
  // True when some triangle's distance to the centre is <= radius.
  static bool IntersectsSphere(const CollisionMesh& mesh, const glm::vec3& centre, float radius);
};

}  // namespace SB

// The names the surface-mesh, mask and tool code use for the same type and
// queries.
using CollisionMesh = SB::CollisionMesh;
using CollisionModel = SB::CollisionMesh;
using SB::RayCastMesh;
using SB::RayCastMeshNearest;
using SB::RayCastMeshNearestBelow;

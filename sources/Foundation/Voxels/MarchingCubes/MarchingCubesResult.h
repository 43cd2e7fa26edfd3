#pragma once
// A welded marching-cubes surface, the merge that builds it from the brick
// results of a PartialSurfaceStore, its connected components, and the
// smoothing, normals and placement that finish it for a surface mesh.

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class PartialSurfaceStore;

// 16 bytes: the position and the packed-normal slot (four signed bytes x, y,
// z, 0 in memory order) that surface meshes draw from.
struct MarchingCubesVertex {
  glm::vec3 position{0.0f};
  int8_t normal[4] = {0, 0, 0, 0};
};
static_assert(sizeof(MarchingCubesVertex) == 16, "surface meshes read 16-byte vertices");

// One surface, shared between the merge, the finishing steps and the mesh
// that is built from it. Not shared between threads while being built.
struct MarchingCubesResult {
  uint64_t m_vertexCount = 0;
  std::vector<MarchingCubesVertex> m_vertices;
  uint64_t m_triangleCount = 0;
  // 3 vertex indices per triangle. 32-bit: half the memory of the biggest
  // array of a surface, and surface meshes draw from 32-bit indices anyway;
  // the merge refuses a surface with more vertices than they can number.
  std::unique_ptr<uint32_t[]> m_triangles;
  // Components kept by the labelling (0 when none were labelled).
  uint64_t m_componentCount = 0;
  std::vector<uint64_t> m_componentRoots;
  // The component root of each triangle; only after labelling.
  std::unique_ptr<uint64_t[]> m_triangleComponents;
  // An empty box until grown (deliberately not a symmetric pair).
  glm::vec3 m_boundingBoxMin{1e12f};
  glm::vec3 m_boundingBoxMax{-1e24f};
  std::vector<uint64_t> m_componentVertexCounts;
  std::vector<uint64_t> m_componentTriangleCounts;
  // Set by ComputeNormals; lets Transform turn the normals with the surface.
  bool m_hasNormals = false;

  // Packs the area-weighted vertex normals (floor(n x 127) per component);
  // a vertex no triangle uses gets 0, 0, 0, 0.
  void ComputeNormals();
  // Replaces every position p by (M (p, 1)).xyz and, with `growBox`, extends
  // the box to contain them. Normals already packed are turned with the
  // surface (by the inverse transpose of M's linear part, re-normalised), so
  // a scale with a z step unlike its x step still shades correctly.
  void Transform(const glm::mat4& matrix, bool growBox);
};

namespace MarchingCubes {

// A component is kept only when it has more than this many vertices and more
// than this many triangles.
constexpr uint64_t kMinComponentSize = 99;

std::shared_ptr<MarchingCubesResult> CreateResult();

// Welds the brick results of label L into one indexed surface: vertices
// numbered in ascending edge-identifier order, triangles piece by piece in
// the order of the pieces' first edge identifiers (so the same whatever
// order the pieces were added in), each piece's in its own order. With
// `labelComponents` the connected components are labelled and the small ones
// left out of the component lists. A label outside the store gives an empty
// result and an assertion report. The store is read, not changed.
std::shared_ptr<MarchingCubesResult> MergePartialSurfaces(const PartialSurfaceStore& store,
                                                          uint16_t label, bool labelComponents);
// As MergePartialSurfaces, then simplified to a third of its triangles before
// the components are labelled.
std::shared_ptr<MarchingCubesResult> MergeAndSimplifyPartialSurfaces(
    const PartialSurfaceStore& store, uint16_t label, bool labelComponents);
// Labels the connected components of r (union-find over its vertices).
void LabelComponents(MarchingCubesResult& r);
// One result per kept component, in the order of the component roots; each
// with its own vertices (numbered by first use) and its own box.
std::vector<std::shared_ptr<MarchingCubesResult>> SplitComponents(const MarchingCubesResult& r);

// For every vertex, the sorted distinct vertices sharing a triangle with it.
std::vector<boost::container::flat_set<uint64_t>> BuildVertexNeighbours(
    const MarchingCubesResult& r);
// Laplacian smoothing: each pass moves every vertex to the mean of itself and
// its neighbours. 0 passes change nothing.
void SmoothSurface(MarchingCubesResult& r, uint32_t passes);

}  // namespace MarchingCubes

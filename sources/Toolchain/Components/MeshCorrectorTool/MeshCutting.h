#pragma once
// The geometry behind the mesh-correction tool: cutting a mesh in two along a
// plane, joining two meshes into one, and splitting a painted mesh into one
// mesh per brush partition.
//
// Every routine reads the CPU arrays of its sources (a download or the
// arrays a new mesh still holds) and fills new, empty meshes; none touches
// GPU state, so the tool runs them on worker threads. The arrays of a source
// must not change while a routine reads them.
//
// Vertex layout as the routines read it: k = GetArrayStride() floats per
// vertex, values 0-2 the position, value 3 the packed normal whose top four
// bits carry the brush labels (bit 31 erased, bits 28-30 the partition),
// values 4 and up further attributes.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

class SurfaceMesh;

// A plane in the model space of the mesh it cuts (named apart from the
// cut-plane tool's component); the normal need not be of
// unit length. The positive side is where dot(p - point, normal) > 0.
struct MeshCutPlane {
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f, 0.0f, 1.0f};
};

// Bits of a vertex's fourth value that the brush writes.
constexpr uint32_t kErasedVertexBit = 0x80000000u;
constexpr uint32_t kPartitionMask = 0x70000000u;
constexpr int kPartitionShift = 28;
constexpr int kPartitionCount = 8;

// Fills the two empty meshes with the parts of `source` on either side of
// `plane`. A vertex on the plane counts as negative. Each side keeps the
// source's vertices in source order, then the cut vertices it needed, one per
// cut edge; its box holds its own source vertices only; it gets the source's
// model matrix. A side without triangles ends with fewer than 3 indices,
// which the caller tests.
void SplitMeshByPlane(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive,
                      SurfaceMesh& negative);

// Rotates a triangle whose vertices are not all on one side (the winding
// stays) so that the first two share a side and the third, the lone vertex,
// lies on the other; answers whether the lone vertex is positive.
bool OrderTriangleForCut(const bool positiveSide[3], uint32_t triangle[3]);

// One side of a plane cut while it is being built.
struct CutSide {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  // Source index -> index on this side, -1 for a vertex of the other side.
  std::vector<int64_t> newIndex;
  // Edge key (smaller source index << 32 | larger) -> cut vertex on this side.
  std::unordered_map<uint64_t, uint32_t> cutVertices;
  uint32_t vertexCount = 0;
};

// Cuts one ordered triangle (A0, A1 on the pair side, L on the lone side):
// the cut vertices of the edges (A0, L) and (A1, L), made once per source edge
// and appended to both sides, then (A0, A1, C0) and (C0, A1, C1) on the pair
// side and (C0, C1, L) on the lone side. `k` is the floats per vertex of
// `sourceVertices`.
void CutTriangle(const uint32_t ordered[3], bool lonePositive, const MeshCutPlane& plane,
                 const float* sourceVertices, int k, CutSide& positive, CutSide& negative);

// Fills `result` with the positions and triangles of both sources (whose
// arrays may be positions-only downloads): first's vertices and triangles,
// then second's with their indices shifted by first's vertex count. Each
// source's positions are taken through its model matrix, so that a moved
// mesh joins where it is seen; the result keeps the identity matrix a new
// mesh starts with and gets normals recomputed from the joined triangles.
// 16-bit indices when both sources have them and the vertices fit, else
// 32-bit.
void MergeMeshGeometry(SurfaceMesh& result, const SurfaceMesh& first, const SurfaceMesh& second);

// Fills up to eight empty meshes, one per partition number, from a painted
// mesh. Erased vertices and every triangle using one are dropped; a triangle
// whose vertices lie in several partitions goes to the partition of b when b
// and c share one, else to a's, and its vertices of other partitions are
// copied into it. The label bits are cleared in the results and in the
// source's own array. Each result with triangles gets the source's model
// matrix; every other pointer is emptied.
void SplitMeshByPartition(SurfaceMesh& source,
                          std::array<std::shared_ptr<SurfaceMesh>, kPartitionCount>& results);

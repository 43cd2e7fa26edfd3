#pragma once
// Marching-cubes extraction of one brick raster: the global edge numbering
// that lets bricks be welded without comparing coordinates, the polygonisation
// of a cell, the byte and label extractions, the store that collects the
// bricks of a meshing run, and the surface area of every cube case.
//
// Vertices are never interpolated: each sits at the midpoint of the edge
// between two voxel centres, in global voxel coordinates whose voxel centres
// are at (i + 0.5, j + 0.5, k + 0.5).

#include <cstdint>
#include <mutex>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/MarchingCubes/MarchingCubesTables.h"

class Raster;

namespace MarchingCubes {

// 3 x (x + nx x (y + ny x z)) + axis for the edge leaving global voxel
// (x, y, z) along axis 0 = x, 1 = y, 2 = z.
using EdgeId = uint64_t;

struct EdgeVertex {
  uint64_t index = 0;  // 0 during extraction; numbered by the merge
  glm::vec3 position{0.0f};
};

// Edge vertices of one extraction, iterated in ascending identifier order.
// Kept as two parallel sorted arrays rather than a tree: a brick appends its
// edges while it marches and sorts them once (Finish), and the merge walks
// and searches the identifier array directly.
class EdgeVertexMap {
 public:
  // Adds an edge vertex. Until Finish the map is unsorted; an identifier
  // added twice keeps one entry (both carry the same position).
  void Insert(EdgeId id, const glm::vec3& position) {
    m_ids.push_back(id);
    m_vertices.push_back({0, position});
    m_sorted = false;
  }
  // Replaces the entries by identifiers already ascending and distinct, with
  // their vertices, and leaves the corner notes as they are (they must be
  // positions in the new arrays).
  void AssignSorted(std::vector<EdgeId>&& ids, std::vector<EdgeVertex>&& vertices);
  // Sorts by identifier and drops repeated identifiers. Cheap when sorted.
  void Finish();
  bool IsFinished() const { return m_sorted; }

  size_t size() const { return m_ids.size(); }
  bool empty() const { return m_ids.empty(); }
  void clear() {
    m_ids.clear();
    m_vertices.clear();
    m_corners.clear();
    m_sorted = true;
  }
  // The identifiers ascending (after Finish) and their vertices, same order.
  const std::vector<EdgeId>& Ids() const { return m_ids; }
  const std::vector<EdgeVertex>& Vertices() const { return m_vertices; }
  std::vector<EdgeVertex>& Vertices() { return m_vertices; }
  // Position of the identifier in the arrays, or -1 (after Finish).
  int64_t Find(EdgeId id) const;

  // Where the corners of the triangles extracted together with this map lie
  // in it (three per triangle, in triangle order), so that the merge can
  // number them without searching. Filled by the brick extraction; empty for
  // maps built otherwise. Positions are insertion positions until Finish,
  // which moves them with the entries. A hint only: the merge checks each
  // against the triangle's identifier and searches where they differ.
  std::vector<uint32_t>& Corners() { return m_corners; }
  const std::vector<uint32_t>& Corners() const { return m_corners; }

 private:
  std::vector<EdgeId> m_ids;
  std::vector<EdgeVertex> m_vertices;
  std::vector<uint32_t> m_corners;
  bool m_sorted = true;
};

// Three edge identifiers in the order of the triangle table.
struct EdgeTriangle {
  EdgeId ids[3];
};
using EdgeTriangleList = std::vector<EdgeTriangle>;

// The cells to march, in the raster's own voxel coordinates: minimum
// inclusive, maximum exclusive. A cell reads voxels up to +1 on every axis.
// Where `closeBelow` is set on an axis, one more layer of cells before the
// minimum is marched, whose voxels before the minimum read as background:
// the surface closes there as if the raster were padded with outside voxels
// (the level's first layer, or a region that starts on the raster's face).
// Those cells' global voxels must not be below 0 (the level grid is then
// numbered one voxel further).
struct CellBox {
  glm::ivec3 min{0};
  glm::ivec3 max{0};
  glm::bvec3 closeBelow{false};
};

// The edge identifier of edge `edge` of the cell at global origin (x, y, z);
// EdgeId(-1) for an edge number outside 0..11.
EdgeId GetEdgeId(uint32_t x, uint32_t y, uint32_t z, int edge, uint32_t nx, uint32_t ny);

// Adds the cell's owned edge vertices to the map and its triangles to the
// list. The cell owns the three edges leaving its origin voxel, and those of
// its far faces where it is the last cell of the box (x + 1 = end.x ...), so
// that in one extraction every edge belongs to exactly one cell.
void PolygoniseCell(EdgeVertexMap& map, EdgeTriangleList& triangles, int caseIndex,
                    const glm::uvec3& cell, const glm::uvec3& volumeSize, const glm::uvec3& end);

}  // namespace MarchingCubes

// The brick results of one meshing run, one slot per label (label L in slot
// L - 1). Shared by the extraction tasks, which add under the store's mutex;
// the merge reads it without the mutex after every extraction has finished.
class PartialSurfaceStore {
 public:
  PartialSurfaceStore() { Reset(false); }

  // Empties every slot; 65535 slots with the multi-label flag, else one.
  void Reset(bool multiLabel);
  // Moves one brick's result into the slot of label L and counts it. A label
  // of 0 or beyond the store's slots is refused with an assertion report and
  // adds nothing.
  void AddPartialSurface(uint16_t label, MarchingCubes::EdgeTriangleList&& triangles,
                         MarchingCubes::EdgeVertexMap&& map);

  // The pieces of one slot.
  struct Slot {
    std::vector<MarchingCubes::EdgeTriangleList> triangleLists;
    std::vector<MarchingCubes::EdgeVertexMap> edgeMaps;
  };
  // Moves the pieces of label L out of the store, leaving the slot empty
  // with a count of 0, so that a merge that has welded them frees them on
  // its own thread once its mesh is handed on, rather than the next run's
  // Reset on the thread that starts it. A label of 0 or beyond the store's
  // slots gives nothing.
  Slot TakeSlot(uint16_t label);

  bool IsMultiLabel() const { return m_multiLabel; }
  size_t SlotCount() const { return m_counts.size(); }
  // Read access for the merge (no lock: only after the extractions).
  const std::vector<MarchingCubes::EdgeTriangleList>& TriangleLists(size_t slot) const {
    return m_triangleLists[slot];
  }
  const std::vector<MarchingCubes::EdgeVertexMap>& EdgeMaps(size_t slot) const {
    return m_edgeMaps[slot];
  }
  int32_t Count(size_t slot) const { return m_counts[slot]; }

 private:
  // All guarded by m_mutex while extractions run.
  std::vector<std::vector<MarchingCubes::EdgeTriangleList>> m_triangleLists;
  std::vector<std::vector<MarchingCubes::EdgeVertexMap>> m_edgeMaps;
  std::vector<int32_t> m_counts;
  std::mutex m_mutex;
  bool m_multiLabel = false;
};

namespace MarchingCubes {

// Marches the box of a brick raster, a voxel being inside when its byte at
// `channelByteOffset` is not zero, and adds a non-empty result to the store as
// label 1. `offset` is the raster's first voxel in the meshed level and
// `volumeSize` that level's size in voxels. A box that does not fit the raster
// (maximum + 1 beyond it), a box outside the volume, or a channel byte offset
// outside the voxel is refused with a log line and adds nothing.
void ExtractSurface(const Raster& raster, const CellBox& box, const glm::ivec3& offset,
                    const glm::ivec3& volumeSize, PartialSurfaceStore& store,
                    int channelByteOffset);

// Marches the box once per label of a 16-bit label raster (a voxel is inside
// for L when its first 16-bit value equals L) and adds each non-empty result to
// the label's slot. The same refusals as ExtractSurface, and a raster whose
// samples are not 16-bit is refused too.
void ExtractLabelSurfaces(const Raster& raster, const CellBox& box,
                          const std::vector<uint16_t>& labels, const glm::ivec3& offset,
                          const glm::ivec3& volumeSize, PartialSurfaceStore& store);

// The surface area inside one cell of each of the 256 cases, in the units of
// the voxel size.
std::vector<double> ComputeCaseAreas(const glm::vec3& voxelSize);

}  // namespace MarchingCubes

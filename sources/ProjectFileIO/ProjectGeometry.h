#pragma once
// The brick pyramid of a project: its arity K, height h and brick size, the
// breadth-first node numbering shared by the volume file, the mask file and
// the octree renderer, and the geometry the native format picks for an image.
//
// Numbering: level 0 is the root, level h the leaves. Nodes of one frame are
// numbered breadth first: the children of n are nK+1 ... nK+K and the parent
// of n is (n-1)/K. Child bit 0 selects the upper half in x, bit 1 in y, bit 2
// in z (K = 4 never splits z). A frame has N = (K^(h+1) - 1) / (K - 1) nodes.
//
// Pure functions; any thread.

#include <cstdint>

#include <glm/vec3.hpp>

namespace ProjectIO {

struct ProjectGeometry {
  int treeK = 8;                  // 8, or 4 for a quadtree whose z extent is never split
  int height = 0;                 // h: level of the leaves
  glm::ivec3 blockSize{0, 0, 0};  // voxels per brick, equal on every level
};

// The largest pyramid height the native format accepts.
constexpr int kMaxPyramidHeight = 24;

// N = (K^(h+1) - 1) / (K - 1); -1 for K other than 4 or 8, a negative height
// or a count that does not fit 62 bits.
int64_t NodeCount(int treeK, int height);

// The number of the first node of a level, (K^L - 1) / (K - 1); -1 when out
// of range as for NodeCount.
int64_t FirstNodeOfLevel(int treeK, int level);

// The node of cell c (in bricks of that level) at a level: the first node of
// the level plus the cell's coordinates interleaved as base-K digits, digit j
// = bit j of x + 2 * bit j of y + 4 * bit j of z. -1 for a cell outside the
// level (a component negative or >= 2^level; z must be 0 for K = 4).
int64_t NodeFromCell(int treeK, int level, const glm::ivec3& cell);

// The inverse: false for a negative node or one beyond level 30.
bool CellFromNode(int treeK, int64_t node, int& level, glm::ivec3& cell);

// The extent of the pyramid in full-resolution voxels: blockSize * 2^h per
// axis, with z = blockSize.z for K = 4. (0, 0, 0) when it does not fit int.
glm::ivec3 PaddedExtent(const ProjectGeometry& geometry);

// The arity whose node count at this height is N (8 at h = 0, where both
// agree); 0 when neither fits.
int TreeKFromNodeCount(int64_t nodesPerFrame, int height);

// The native geometry of an image of `size` voxels, a pure function of the
// size so that a label image of the same size lands on the same pyramid.
// With T = 128: h_xy is the least h with ceil(x / 2^h) <= T and
// ceil(y / 2^h) <= T; K = 4 when z <= 64 and h_xy > 0, else 8; K = 4 keeps
// h = h_xy, K = 8 raises h until ceil(z / 2^h) <= T as well. Each brick
// component is ceil(size / 2^h) rounded up to a multiple of 4 (z = size.z
// rounded up for K = 4), so rows are never padded and halves stay even. A
// size with a component below 1 gives a geometry with a zero block size.
ProjectGeometry ComputeProjectGeometry(const glm::ivec3& size);

}  // namespace ProjectIO

#pragma once
// The geometry a meshing run plans with: the boxes of the bricks of one
// octree level, whether a brick meets the region of interest, where the
// region lies inside a brick and which of its faces cross it, and the
// neighbouring brick in each positive direction.
//
// The volume is the unit box (0, 0, 0)-(1, 1, 1). An octree has tree K 8
// (children halve x, y and z) or K 4 (they halve x and y only). Nodes are
// numbered breadth first: the root is 0 and the children of node n are
// n K + 1 to n K + K; child slot s = (index - 1) mod K has bit 0 for the upper
// half in x, bit 1 in y and, with K 8, bit 2 in z.
//
// Boxes are float and compared without tolerance.

#include <cstdint>

#include <glm/vec3.hpp>

namespace MarchingCubes {

// Minimum then maximum corner, in normalised volume coordinates (or, for
// MapRoiToLeaf's answer, in the leaf's own unit coordinates).
struct Box {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};

// Which faces of the region of interest lie inside a leaf (boundary
// included): the low faces on x, y, z, then the high faces on x, y, z.
struct RoiFaceFlags {
  bool low[3] = {false, false, false};
  bool high[3] = {false, false, false};
};

// The positive directions, in the order of a brick's neighbour textures.
enum NeighbourDirection : int {
  ND_X = 0,
  ND_Y = 1,
  ND_Z = 2,
  ND_XY = 3,
  ND_XZ = 4,
  ND_YZ = 5,
  ND_XYZ = 6,
  ND_COUNT = 7
};
// The axis bits of a direction (x 1, y 2, z 4): 1, 2, 4, 3, 5, 6, 7; 0 for
// a value outside the directions.
int DirectionAxes(int direction);

// The child box of slot 0 to 7 (upper half on each axis whose bit is set).
// Another slot fails an assertion and answers the box unchanged.
Box SplitBoxOctant(const Box& box, int slot);
// The same for slots 0 to 3 in x and y; z is unchanged.
Box SplitBoxQuadrant(const Box& box, int slot);
// True when the open boxes intersect: boxes that only share a face do not.
bool BoxesOverlap(const Box& a, const Box& b);
// The region in the leaf's unit coordinates (clamped to 0..1, one edge
// length on all axes), and with the setting "watertight" on the face flags
// (all false when it is off).
Box MapRoiToLeaf(const Box& region, const Box& leaf, float edgeLength, RoiFaceFlags& flags);
// The node of the same level one cell further along every axis of the
// direction, or -1 when that lies outside the volume (and for the root, and
// for any direction with z in a quadtree). A node below 0, a direction
// outside the seven or a tree K other than 4 and 8 fails an assertion and
// answers -1.
int32_t FindNeighbourNode(int32_t node, int direction, int treeK);

}  // namespace MarchingCubes

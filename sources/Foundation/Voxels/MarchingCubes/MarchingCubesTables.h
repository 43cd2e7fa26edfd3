#pragma once
// Cube tables shared by every marching-cubes operation.
//
// Corner k of a cell is the voxel at offset (0,0,0), (0,1,0), (1,1,0), (1,0,0),
// (0,0,1), (0,1,1), (1,1,1), (1,0,1) for k = 0..7; bit k of a case index is set
// when corner k is inside. Edges 0..11 join corners 0-1, 1-2, 2-3, 3-0, 4-5,
// 5-6, 6-7, 7-4, 0-4, 1-5, 2-6, 3-7. Every triangle (P0, P1, P2) of the
// triangle table has (P0 - P2) x (P1 - P2) pointing from the inside corners
// to the outside ones.

#include <array>
#include <cstdint>

#include <glm/vec3.hpp>

namespace MarchingCubes {

// Bit e of entry c is set when the two corners of edge e differ in case c.
extern const std::array<uint16_t, 256> EdgeTable;
// Up to five triangles per case as edge triples, closed by -1 (820 in all).
extern const int8_t TriangleTable[256][16];
// The midpoint of each edge in the unit cell.
extern const glm::vec3 EdgeMidpoints[12];

}  // namespace MarchingCubes

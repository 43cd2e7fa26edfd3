#pragma once
// How a conversion reads a band of leaf bricks from a source stored in
// blocks (IReader::GetPreferredBlockShape): as blocks of the band's whole
// depth over an x/y tile aligned to the source's blocks, each read with one
// ReadBlock and copied into the band's bricks. Planes read across a chunked
// store take every chunk back out of memory once per plane; a block takes
// each chunk once, while it is still in the processor's caches.
//
// Pure functions of sizes, shared by the conversion driver and its benchmark.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"

namespace BandBlocks {

// The size a conversion's block aims at: small enough that its decoded
// chunks are still in the caches when it is copied into the bricks, large
// enough that a read is not mostly its own overhead.
constexpr uint64_t kTargetBytes = uint64_t{1} << 20;
// The most a block may hold when a plane holds less (otherwise a plane): the
// conversion then plans its memory for blocks in flight instead of planes.
constexpr uint64_t kMostBytes = uint64_t{4} << 20;

// One block of a band: voxels [offset, offset + size).
struct Block {
  glm::ivec3 offset{0};
  glm::ivec3 size{0};
};

// The x/y tile of the blocks of a layer `depth` planes deep over a volume of
// `volume`, a multiple of the source's block shape `shape` in x and y, for
// samples of `type`: as large as `targetBytes` allows a block to be (at
// least one source block wide), never more than `limitBytes`. (0, 0) when
// blocks do not suit: no shape, a shape one plane deep, or a single source
// block of that depth already over `limitBytes`. The x/y size of a brick,
// when it is a multiple of the shape and within `limitBytes`, is the tile:
// a block is then a whole brick, which the source may fill directly
// (IReader::ReadBlockInto).
glm::ivec2 ChooseTile(const glm::ivec3& shape, const glm::ivec3& volume, int depth,
                      Raster::DataType type, uint64_t targetBytes, uint64_t limitBytes,
                      const glm::ivec2& brick = glm::ivec2(0));

// The blocks that cover x [0, width), y [y0, y1) and z [z0, z1) in tiles
// aligned to multiples of `tile` from the origin, row by row.
std::vector<Block> Cover(const glm::ivec2& tile, int width, int y0, int y1, int z0, int z1);

// Copies `block` (read at `offset`, of bytes per voxel `bytesPerVoxel`) into
// the leaves it crosses: `brickAt(column, row)` gives the data of the leaf at
// that cell of the band, whose first voxel is (column, firstRow + row) times
// the brick size and plane `z0`; leaf rows are `brickStride` bytes apart.
// Only voxels of the block are written.
void CopyIntoBricks(const Raster& block, const glm::ivec3& offset, const glm::ivec3& brickSize,
                    int firstRow, int z0, size_t brickStride,
                    const std::function<uint8_t*(int column, int row)>& brickAt);

}  // namespace BandBlocks

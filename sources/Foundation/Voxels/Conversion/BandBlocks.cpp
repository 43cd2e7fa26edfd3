/*
 * Cuts a slab of a volume into blocks and spreads a block's voxels over the bricks it crosses.
 * ChooseTile settles the x and y extent of a block, and Cover lays such a tile over a range of
 * rows and slices. The offsets Cover yields are volume coordinates, as CopyIntoBricks expects. A
 * zero tile from ChooseTile makes Cover return no blocks.
 */
#include "Foundation/Voxels/Conversion/BandBlocks.h"

#include <algorithm>
#include <cstring>

namespace BandBlocks {

glm::ivec2 ChooseTile(const glm::ivec3& shape, const glm::ivec3& volume, int depth,
                      Raster::DataType type, uint64_t targetBytes, uint64_t limitBytes,
                      const glm::ivec2& brick) {
  if (shape.x < 1 || shape.y < 1 || shape.z <= 1 || depth < 1 || volume.x < 1 || volume.y < 1) {
    return glm::ivec2(0);
  }
  const auto bytes = [&](int tx, int ty) {
    return Raster::ComputeDataSize(
        type, glm::ivec3(std::min(tx, volume.x), std::min(ty, volume.y), depth));
  };
  glm::ivec2 tile(shape.x, shape.y);
  if (bytes(tile.x, tile.y) > limitBytes) return glm::ivec2(0);
  // A brick made of whole shapes is taken even above targetBytes; only limitBytes binds it.
  if (brick.x >= shape.x && brick.y >= shape.y && brick.x % shape.x == 0 &&
      brick.y % shape.y == 0 && bytes(brick.x, brick.y) <= limitBytes) {
    return brick;
  }
  const uint64_t wanted = std::min(targetBytes, limitBytes);
  // Wider first: longer rows copy faster, and a row of the tile is a row of
  // every brick it crosses.
  while (tile.x < volume.x && tile.x <= volume.x / 2 + shape.x &&
         bytes(tile.x * 2, tile.y) <= wanted) {
    // Doubling keeps the tile a whole number of shapes. The half-volume test prevents a large
    // overshoot: shape 10 in width 1000 ends at 640, as 640 exceeds 510.
    tile.x *= 2;
  }
  while (tile.y < volume.y && tile.y <= volume.y / 2 + shape.y &&
         bytes(tile.x, tile.y * 2) <= wanted) {
    tile.y *= 2;
  }
  return tile;
}

std::vector<Block> Cover(const glm::ivec2& tile, int width, int y0, int y1, int z0, int z1) {
  std::vector<Block> blocks;
  if (tile.x < 1 || tile.y < 1 || width < 1 || y1 <= y0 || z1 <= z0) return blocks;
  for (int y = y0; y < y1;) {
    // Blocks end on multiples of tile.y counted from row 0, not from y0: tile.y 64 over rows 100
    // to 300 gives ends 128, 192, 256 and 300.
    const int yEnd = std::min(y1, (y / tile.y + 1) * tile.y);
    for (int x = 0; x < width; x += tile.x) {
      Block block;
      block.offset = glm::ivec3(x, y, z0);
      block.size = glm::ivec3(std::min(tile.x, width - x), yEnd - y, z1 - z0);
      blocks.push_back(block);
    }
    y = yEnd;
  }
  return blocks;
}

void CopyIntoBricks(const Raster& block, const glm::ivec3& offset, const glm::ivec3& brickSize,
                    int firstRow, int z0, size_t brickStride,
                    const std::function<uint8_t*(int column, int row)>& brickAt) {
  const glm::ivec3 size = block.GetSize();
  const size_t bpv = static_cast<size_t>(block.GetBytesPerVoxel());
  const size_t blockStride = static_cast<size_t>(block.GetScanLineSizeAligned());
  const uint8_t* data = block.GetData();
  if (!data || bpv == 0) return;
  const glm::ivec3 b = brickSize;
  // A block at x 100, 100 wide, over bricks of 64 visits columns 1 to 3 and gives them 28, 64 and
  // 8 voxels.
  for (int column = offset.x / b.x; column * b.x < offset.x + size.x; ++column) {
    const int x0 = std::max(offset.x, column * b.x);
    const int x1 = std::min(offset.x + size.x, (column + 1) * b.x);
    const size_t width = static_cast<size_t>(x1 - x0) * bpv;
    for (int cellY = offset.y / b.y; cellY * b.y < offset.y + size.y; ++cellY) {
      const int y0 = std::max(offset.y, cellY * b.y);
      const int y1 = std::min(offset.y + size.y, (cellY + 1) * b.y);
      // The column counts from the volume's edge, the row from firstRow; a null brick is skipped.
      uint8_t* brick = brickAt(column, cellY - firstRow);
      if (!brick) continue;
      for (int z = 0; z < size.z; ++z) {
        // Brick planes are b.y rows apart even where the block fills fewer; the block's own are
        // size.y apart. offset.z must not be below z0, or the unsigned plane wraps.
        const size_t brickPlane = static_cast<size_t>(offset.z + z - z0) * b.y;
        const uint8_t* in = data +
                            (static_cast<size_t>(z) * size.y + (y0 - offset.y)) * blockStride +
                            static_cast<size_t>(x0 - offset.x) * bpv;
        uint8_t* out = brick + (brickPlane + (y0 - cellY * b.y)) * brickStride +
                       static_cast<size_t>(x0 - column * b.x) * bpv;
        for (int y = y0; y < y1; ++y) {
          std::memcpy(out, in, width);
          in += blockStride;
          out += brickStride;
        }
      }
    }
  }
}

}  // namespace BandBlocks

/*
 * Converts between breadth-first node numbers and brick cells of a 4-ary or 8-ary pyramid, and
 * derives a pyramid's shape from an image size. The numbering rests on FirstNodeOfLevel, which
 * sums powers of K and answers -1 for an unusable level, a value its callers pass on. NodeFromCell
 * and CellFromNode are the two directions of one digit interleaving, so a change of bit order in
 * one needs the same change in the other.
 */
#include "ProjectFileIO/ProjectGeometry.h"

namespace ProjectIO {

namespace {

constexpr int kTargetBrickEdge = 128;
constexpr int kQuadtreeMaxDepth = 64;
constexpr int64_t kCountLimit = int64_t{1} << 62;

bool ValidArity(int treeK) { return treeK == 4 || treeK == 8; }

// ceil(value / 2^shift) for value >= 1.
int64_t CeilShift(int64_t value, int shift) { return (value + (int64_t{1} << shift) - 1) >> shift; }

int RoundUpTo4(int64_t value) {
  const int64_t rounded = (value + 3) & ~int64_t{3};
  return static_cast<int>(rounded < 4 ? 4 : rounded);
}

}  // namespace

int64_t FirstNodeOfLevel(int treeK, int level) {
  if (!ValidArity(treeK) || level < 0) return -1;
  // Sum of K^j for j < level, with an overflow guard.
  int64_t sum = 0;
  int64_t power = 1;
  for (int j = 0; j < level; ++j) {
    sum += power;
    // The division tests the next power before it is computed, so power * treeK stays below 2^62.
    // With K = 4 and level 3 the loop sums 1 + 4 + 16 = 21.
    if (sum >= kCountLimit || power >= kCountLimit / treeK) return -1;
    power *= treeK;
  }
  return sum;
}

int64_t NodeCount(int treeK, int height) {
  if (height < 0) return -1;
  return FirstNodeOfLevel(treeK, height + 1);
}

int64_t NodeFromCell(int treeK, int level, const glm::ivec3& cell) {
  const int64_t first = FirstNodeOfLevel(treeK, level);
  if (first < 0 || level > 30) return -1;
  const int64_t cells = int64_t{1} << level;
  if (cell.x < 0 || cell.y < 0 || cell.z < 0 || cell.x >= cells || cell.y >= cells) return -1;
  if (treeK == 4 ? cell.z != 0 : cell.z >= cells) return -1;
  int64_t offset = 0;
  int64_t weight = 1;
  for (int j = 0; j < level; ++j) {
    // Cell (3, 1, 0) on level 2 with K = 4 has the digits 3 and 1, so the offset is 3 + 1 * 4 = 7
    // and the node is 5 + 7 = 12.
    const int64_t digit = ((cell.x >> j) & 1) + 2 * ((cell.y >> j) & 1) + 4 * ((cell.z >> j) & 1);
    offset += digit * weight;
    weight *= treeK;
  }
  return first + offset;
}

bool CellFromNode(int treeK, int64_t node, int& level, glm::ivec3& cell) {
  if (!ValidArity(treeK) || node < 0) return false;
  int L = 0;
  int64_t first = 0;
  int64_t width = 1;  // nodes on level L
  while (node >= first + width) {
    first += width;
    width *= treeK;
    if (++L > 30) return false;
  }
  int64_t offset = node - first;
  glm::ivec3 c(0);
  for (int j = 0; j < L; ++j) {
    const int64_t digit = offset % treeK;
    offset /= treeK;
    c.x |= static_cast<int>(digit & 1) << j;
    c.y |= static_cast<int>((digit >> 1) & 1) << j;
    c.z |= static_cast<int>((digit >> 2) & 1) << j;
  }
  level = L;
  cell = c;
  return true;
}

glm::ivec3 PaddedExtent(const ProjectGeometry& geometry) {
  if (!ValidArity(geometry.treeK) || geometry.height < 0 || geometry.height > 30) {
    return glm::ivec3(0);
  }
  glm::ivec3 extent(0);
  for (int axis = 0; axis < 3; ++axis) {
    const int64_t b = geometry.blockSize[axis];
    if (b < 0) return glm::ivec3(0);
    const bool split = !(axis == 2 && geometry.treeK == 4);
    // The shift runs in 64 bits: with b below 2^31 and a height of at most 30 it cannot overflow,
    // so the test against INT32_MAX sees the true extent.
    const int64_t value = split ? b << geometry.height : b;
    if (value > INT32_MAX) return glm::ivec3(0);
    extent[axis] = static_cast<int>(value);
  }
  return extent;
}

int TreeKFromNodeCount(int64_t nodesPerFrame, int height) {
  if (NodeCount(8, height) == nodesPerFrame) return 8;
  if (NodeCount(4, height) == nodesPerFrame) return 4;
  return 0;
}

ProjectGeometry ComputeProjectGeometry(const glm::ivec3& size) {
  ProjectGeometry geometry;
  if (size.x < 1 || size.y < 1 || size.z < 1) return geometry;
  int hxy = 0;
  while (CeilShift(size.x, hxy) > kTargetBrickEdge || CeilShift(size.y, hxy) > kTargetBrickEdge) {
    ++hxy;
  }
  // A 1000 x 600 x 40 image gets K = 4, h = 3 and bricks of 128 x 76 x 40. For 100 x 100 x 1000,
  // h_xy is 0, so K is 8, z raises h to 3 and the bricks are 16 x 16 x 128.
  geometry.treeK = (size.z <= kQuadtreeMaxDepth && hxy > 0) ? 4 : 8;
  int h = hxy;
  if (geometry.treeK == 8) {
    while (CeilShift(size.z, h) > kTargetBrickEdge) ++h;
  }
  geometry.height = h;
  geometry.blockSize.x = RoundUpTo4(CeilShift(size.x, h));
  geometry.blockSize.y = RoundUpTo4(CeilShift(size.y, h));
  geometry.blockSize.z =
      geometry.treeK == 4 ? RoundUpTo4(size.z) : RoundUpTo4(CeilShift(size.z, h));
  return geometry;
}

}  // namespace ProjectIO

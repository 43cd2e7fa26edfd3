/*
 * Computes brick boxes and neighbour numbers by arithmetic alone, with no stored tree. The splits
 * halve a box on each axis according to the slot's bits, and the neighbour search flips those same
 * bits in the node number, so boxes and numbers stay in step. The functions keep no state between
 * calls; MapRoiToLeaf alone depends on a setting.
 */
#include "Foundation/Voxels/MarchingCubes/BrickTiling.h"

#include <algorithm>
#include <limits>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBAssert.h"

namespace MarchingCubes {

namespace {

Box SplitBox(const Box& box, int slot, int axes) {
  Box child = box;
  // Both halves take the same midpoint, so sibling boxes meet exactly, without gap or overlap.
  const glm::vec3 mid = (box.min + box.max) * 0.5f;
  for (int i = 0; i < axes; ++i) {
    if (slot & (1 << i)) {
      child.min[i] = mid[i];
    } else {
      child.max[i] = mid[i];
    }
  }
  return child;
}

// Flips the slot bit of each moved axis. An axis already in its upper half carries into the
// parent, which then has to move too; reaching the root with a carry means leaving the volume.
// With k = 8 and axes = 1, node 10 is slot 1 of node 1: the carry moves the parent to node 2 and
// the answer is its slot 0, node 17.
int64_t Neighbour(int64_t node, int axes, int k) {
  if (node == 0) return -1;
  const int64_t s = (node - 1) % k;
  const int64_t parent = (node - 1) / k;
  const int carried = axes & static_cast<int>(s);
  const int64_t slot = s ^ axes;
  if (carried == 0) return parent * k + 1 + slot;
  const int64_t q = Neighbour(parent, carried, k);
  return q < 0 ? -1 : q * k + 1 + slot;
}

}  // namespace

int DirectionAxes(int direction) {
  static constexpr int kAxes[ND_COUNT] = {1, 2, 4, 3, 5, 6, 7};
  return direction >= 0 && direction < ND_COUNT ? kAxes[direction] : 0;
}

Box SplitBoxOctant(const Box& box, int slot) {
  VLASSERT(slot >= 0 && slot < 8, "octant slot %d", slot);
  if (slot < 0 || slot >= 8) return box;
  return SplitBox(box, slot, 3);
}

Box SplitBoxQuadrant(const Box& box, int slot) {
  VLASSERT(slot >= 0 && slot < 4, "quadrant slot %d", slot);
  if (slot < 0 || slot >= 4) return box;
  return SplitBox(box, slot, 2);
}

bool BoxesOverlap(const Box& a, const Box& b) {
  for (int i = 0; i < 3; ++i) {
    // Written as a negated test so that a NaN coordinate counts as no overlap.
    if (!(a.max[i] > b.min[i] && b.max[i] > a.min[i])) return false;
  }
  return true;
}

Box MapRoiToLeaf(const Box& region, const Box& leaf, float edgeLength, RoiFaceFlags& flags) {
  flags = RoiFaceFlags();
  if (ConfigManager::GetBoolVariable("watertight")) {
    for (int i = 0; i < 3; ++i) {
      // Both ends are inclusive, so a region face lying exactly between two leaves is flagged in
      // both.
      flags.low[i] = leaf.min[i] <= region.min[i] && region.min[i] <= leaf.max[i];
      flags.high[i] = leaf.min[i] <= region.max[i] && region.max[i] <= leaf.max[i];
    }
  }
  const float g = 1.0f / edgeLength;
  Box mapped;
  for (int i = 0; i < 3; ++i) {
    // With a leaf starting at 0.5 and an edge of 0.25, a region minimum of 0.5625 maps to 0.25.
    mapped.min[i] = std::clamp((region.min[i] - leaf.min[i]) * g, 0.0f, 1.0f);
    mapped.max[i] = std::clamp((region.max[i] - leaf.min[i]) * g, 0.0f, 1.0f);
  }
  return mapped;
}

int32_t FindNeighbourNode(int32_t node, int direction, int treeK) {
  VLASSERT(treeK == 4 || treeK == 8, "tree K %d", treeK);
  VLASSERT(direction >= 0 && direction < ND_COUNT, "neighbour direction %d", direction);
  VLASSERT(node >= 0, "node %d", node);
  if ((treeK != 4 && treeK != 8) || direction < 0 || direction >= ND_COUNT || node < 0) return -1;
  const int axes = DirectionAxes(direction);
  // Quadtree slots have no z bit; flipping it would give slots 4 to 7, which number another
  // parent's children.
  if (treeK != 8 && (axes & 4)) return -1;
  const int64_t found = Neighbour(node, axes, treeK);
  // A neighbour can have a higher number than the node, hence the 64-bit search and this range
  // check before narrowing.
  if (found < 0 || found > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(found);
}

}  // namespace MarchingCubes

// Brick tiling: the child boxes of a split, overlap of open boxes, the region
// of interest mapped into a leaf with its face flags ("watertight" on and
// off), and the neighbour of a node in every direction, checked against the
// cell coordinates of the level.
#include <gtest/gtest.h>

#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/MarchingCubes/BrickTiling.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

using namespace MarchingCubes;

// Checks the brick tiling functions against values worked out by hand and, for neighbours, against
// a second model that turns a node number into integer cell coordinates. Nodes are numbered level
// by level from root 0, and slot bits 0, 1 and 2 pick the upper half in x, y and z. Bad arguments
// are expected to raise an assertion message box, which a scoped counter intercepts so that the
// test can go on. The "watertight" setting is shared state, so the test that switches it off turns
// it on again.
[[maybe_unused]] const bool g_tilingHome = VelmoraTest::RegisterPrivateHome();

const Box kUnit{glm::vec3(0.0f), glm::vec3(1.0f)};

class TilingAssertionCounter {
 public:
  // The responder captures this, so the counter has to stay alive and in place until the
  // destructor puts the previous responder back.
  TilingAssertionCounter() {
    m_previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          // Boxes with another caption are answered with Cancel too, but they do not count.
          if (r.caption.find("VLASSERT") != std::string::npos) ++m_count;
          return SB::Platform::MessageBoxResult::Cancel;
        });
  }
  ~TilingAssertionCounter() { SB::Platform::SetMessageBoxResponder(m_previous); }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
  SB::Platform::MessageBoxResponder m_previous;
};

TEST(BrickTiling, SplitsGiveTheChildBoxesOfTheirSlots) {
  struct Case {
    int slot;
    glm::vec3 min, max;
  };
  // Slot 5 is binary 101: upper half in x, lower in y, upper in z, hence the minimum (0.5, 0,
  // 0.5).
  for (const Case& c : {Case{0, glm::vec3(0.0f), glm::vec3(0.5f)},
                        Case{5, glm::vec3(0.5f, 0.0f, 0.5f), glm::vec3(1.0f, 0.5f, 1.0f)},
                        Case{7, glm::vec3(0.5f), glm::vec3(1.0f)},
                        Case{2, glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(0.5f, 1.0f, 0.5f)}}) {
    const Box b = SplitBoxOctant(kUnit, c.slot);
    EXPECT_EQ(b.min, c.min) << c.slot;
    EXPECT_EQ(b.max, c.max) << c.slot;
  }
  const Box q = SplitBoxQuadrant(Box{glm::vec3(0, 0, 0.25f), glm::vec3(1, 1, 0.75f)}, 3);
  EXPECT_EQ(q.min, glm::vec3(0.5f, 0.5f, 0.25f));
  EXPECT_EQ(q.max, glm::vec3(1.0f, 1.0f, 0.75f)) << "z unchanged";

  // Created after the valid splits, so the count of 2 belongs to the two slots just past the end,
  // 8 for an octant and 4 for a quadrant. Both calls hand back the box unsplit.
  TilingAssertionCounter asserts;
  const Box same = SplitBoxOctant(kUnit, 8);
  EXPECT_EQ(same.max, kUnit.max);
  EXPECT_EQ(SplitBoxQuadrant(kUnit, 4).min, kUnit.min);
  EXPECT_EQ(asserts.Count(), 2);
}

TEST(BrickTiling, OpenBoxesOverlapButFacesDoNot) {
  const Box a = SplitBoxOctant(kUnit, 0);
  const Box b = SplitBoxOctant(kUnit, 1);  // shares the face x = 0.5
  EXPECT_FALSE(BoxesOverlap(a, b));
  EXPECT_FALSE(BoxesOverlap(b, a));
  EXPECT_TRUE(BoxesOverlap(a, a));
  // A region inside one leaf of level 2 overlaps only that leaf.
  const Box region{glm::vec3(0.3f, 0.05f, 0.6f), glm::vec3(0.45f, 0.2f, 0.7f)};
  // Of the 64 leaves only s = 4 (upper z), t = 1 (upper x within it) spans x 0.25 to 0.5, y 0 to
  // 0.25 and z 0.5 to 0.75.
  int overlapping = 0;
  for (int s = 0; s < 8; ++s) {
    for (int t = 0; t < 8; ++t) {
      const Box leaf = SplitBoxOctant(SplitBoxOctant(kUnit, s), t);
      if (BoxesOverlap(region, leaf)) {
        ++overlapping;
        EXPECT_EQ(leaf.min, glm::vec3(0.25f, 0.0f, 0.5f));
      }
    }
  }
  EXPECT_EQ(overlapping, 1);
}

TEST(BrickTiling, RegionsMapIntoLeavesWithFaceFlagsOnlyWhenWatertight) {
  const Box leftLeaf = SplitBoxOctant(kUnit, 0);   // x 0 .. 0.5
  const Box rightLeaf = SplitBoxOctant(kUnit, 1);  // x 0.5 .. 1
  // The region's high x face lies exactly on the boundary of the two leaves.
  const Box region{glm::vec3(0.125f, 0.25f, -0.5f), glm::vec3(0.5f, 0.375f, 2.0f)};
  ConfigManager::SetBoolVariable("watertight", true);
  RoiFaceFlags left, right;
  // Leaf coordinates are (p - leaf.min) / 0.5, so x 0.125 to 0.5 becomes 0.25 to 1 and y 0.25 to
  // 0.375 becomes 0.5 to 0.75.
  const Box mapped = MapRoiToLeaf(region, leftLeaf, 0.5f, left);
  EXPECT_EQ(mapped.min, glm::vec3(0.25f, 0.5f, 0.0f));
  EXPECT_EQ(mapped.max, glm::vec3(1.0f, 0.75f, 1.0f)) << "z beyond the leaf is clamped";
  EXPECT_TRUE(left.low[0]);
  EXPECT_TRUE(left.low[1]);
  EXPECT_FALSE(left.low[2]) << "the low z face lies below the leaf";
  EXPECT_TRUE(left.high[0]);
  EXPECT_TRUE(left.high[1]);
  EXPECT_FALSE(left.high[2]);
  MapRoiToLeaf(region, rightLeaf, 0.5f, right);
  EXPECT_TRUE(right.high[0]) << "a face on the shared boundary is in both leaves";
  EXPECT_FALSE(right.low[0]);

  // A region larger than the leaf maps to the whole leaf.
  const Box all = MapRoiToLeaf(Box{glm::vec3(-1.0f), glm::vec3(2.0f)}, rightLeaf, 0.5f, right);
  EXPECT_EQ(all.min, glm::vec3(0.0f));
  EXPECT_EQ(all.max, glm::vec3(1.0f));

  // The flags in left are still set from the first mapping, so this call must clear them and not
  // merely leave them alone.
  ConfigManager::SetBoolVariable("watertight", false);
  const Box off = MapRoiToLeaf(region, leftLeaf, 0.5f, left);
  EXPECT_EQ(off.min, mapped.min) << "the mapping does not depend on the setting";
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(left.low[i]);
    EXPECT_FALSE(left.high[i]);
  }
  ConfigManager::SetBoolVariable("watertight", true);
}

// The integer cell of a node of level d, and the node of a cell.
glm::ivec3 CellOf(int node, int k, int& level) {
  std::vector<int> slots;
  // Collects slots from the node up to the root: node 10 with k = 8 gives slot 1, then parent 1
  // gives slot 0, so the level is 2.
  while (node > 0) {
    slots.push_back((node - 1) % k);
    node = (node - 1) / k;
  }
  level = static_cast<int>(slots.size());
  glm::ivec3 cell(0);
  // Runs from the root down, doubling the cell before adding each slot's bits; node 10 ends at (1,
  // 0, 0). In a quadtree z stays 0.
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    cell = cell * glm::ivec3(2, 2, k == 8 ? 2 : 1) +
           glm::ivec3(*it & 1, (*it >> 1) & 1, (*it >> 2) & 1);
  }
  return cell;
}

TEST(BrickTiling, NeighboursAreTheNextCellsOfTheLevel) {
  struct Case {
    int node, direction, k, expected;
  };
  // Node 10 is cell (1, 0, 0) of level 2. Its x neighbour (2, 0, 0) has another parent, node 2,
  // whose first child is 2 * 8 + 1 = 17.
  for (const Case& c :
       {Case{1, ND_X, 8, 2}, Case{1, ND_Y, 8, 3}, Case{1, ND_Z, 8, 5}, Case{1, ND_XYZ, 8, 8},
        Case{2, ND_X, 8, -1}, Case{9, ND_X, 8, 10}, Case{10, ND_X, 8, 17}, Case{0, ND_X, 8, -1},
        Case{0, ND_Y, 4, -1}, Case{1, ND_XY, 4, 4}, Case{5, ND_X, 4, 6}, Case{6, ND_X, 4, 9}}) {
    EXPECT_EQ(FindNeighbourNode(c.node, c.direction, c.k), c.expected)
        << "node " << c.node << " direction " << c.direction << " K " << c.k;
  }
  // Every node of levels 1 to 3 in every direction, against the cells.
  for (int k : {4, 8}) {
    // The node count of levels 0 to 3: 1 + 8 + 64 + 512 = 585, or 85 for the quadtree.
    const int last = k == 8 ? (8 * 8 * 8 * 8 - 1) / 7 : (4 * 4 * 4 * 4 - 1) / 3;
    for (int node = 1; node < last; ++node) {
      int level = 0;
      const glm::ivec3 cell = CellOf(node, k, level);
      const glm::ivec3 cells(1 << level, 1 << level, k == 8 ? 1 << level : 1);
      for (int d = 0; d < ND_COUNT; ++d) {
        const int axes = DirectionAxes(d);
        const glm::ivec3 next = cell + glm::ivec3(axes & 1, (axes >> 1) & 1, (axes >> 2) & 1);
        const int found = FindNeighbourNode(node, d, k);
        if (k == 4 && (axes & 4)) {
          ASSERT_EQ(found, -1) << "z in a quadtree";
          continue;
        }
        if (next.x >= cells.x || next.y >= cells.y || next.z >= cells.z) {
          ASSERT_EQ(found, -1) << node << " " << d;
          continue;
        }
        // Must precede CellOf, which would read -1 as the root's cell.
        ASSERT_GE(found, 0) << node << " " << d;
        int foundLevel = 0;
        ASSERT_EQ(CellOf(found, k, foundLevel), next) << node << " " << d << " K " << k;
        // The cell alone is ambiguous: nodes 2 and 10 are both (1, 0, 0), on levels 1 and 2.
        ASSERT_EQ(foundLevel, level);
      }
    }
  }
}

TEST(BrickTiling, ABadTreeOrDirectionIsAProgrammingError) {
  // A step out of the tree also returns -1, so the assertion count is what shows that these
  // arguments were refused.
  TilingAssertionCounter asserts;
  EXPECT_EQ(FindNeighbourNode(3, ND_X, 6), -1);
  EXPECT_EQ(FindNeighbourNode(3, 7, 8), -1);
  EXPECT_EQ(FindNeighbourNode(-2, ND_X, 8), -1);
  EXPECT_EQ(asserts.Count(), 3);
}

}  // namespace

/*
 * Keeps one selection flag for each tree node of the current level and lets points in the volume
 * set or clear them. A cell's coordinate bits are interleaved into the flag's index, and adding
 * the number of nodes on the coarser levels turns that index into a global node id. Changing the
 * level carries the selection over to the new grid. The flag vector and m_level must change
 * together, because the level fixes both the vector's size and the meaning of its indices.
 */
#include "Projects/VoxelProject/BlockSelector.h"

#include <algorithm>
#include <cmath>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/VoxelProject.h"

namespace {

// Exact integer power; exponent 0 gives 1, the single root node. In base 8 the result fits 64 bits
// up to exponent 21.
uint64_t Power(uint64_t base, int exponent) {
  uint64_t r = 1;
  for (int i = 0; i < exponent; ++i) r *= base;
  return r;
}

}  // namespace

BlockSelector::BlockSelector(VoxelProject* project, Core* core) : m_core(core), m_project(project) {
  m_level = Height();
  // Starts unselected on the finest level: with height 3 an octree needs 8^3 = 512 flags, a
  // quadtree 4^3 = 64.
  m_selection.assign(static_cast<size_t>(Power(static_cast<uint64_t>(TreeK()), m_level)), false);
}

int BlockSelector::TreeK() const {
  const int k = m_project != nullptr ? m_project->GetProjectFile().GetTreeK() : 8;
  return k == 4 ? 4 : 8;
}

int BlockSelector::Height() const {
  return m_project != nullptr ? std::max(m_project->GetProjectFile().GetPyramidHeight(), 0) : 0;
}

glm::ivec3 BlockSelector::Cells(int level) const {
  const int side = 1 << level;
  // A quadtree splits only x and y, so it keeps one z layer and the cell count still equals
  // TreeK() to the power of level.
  return {side, side, TreeK() == 8 ? side : 1};
}

// Builds one base-K digit per level from a bit of x, y and z, finest level first. Cell (3, 1, 0)
// at level 2 with K = 8 gives digits 3 and 1, so 3 + 1 * 8 = 11. Dividing an index by K gives the
// parent's index.
uint64_t BlockSelector::NodeIndex(const glm::ivec3& cell, int K, int level) {
  uint64_t index = 0;
  uint64_t scale = 1;
  for (int i = 0; i < level; ++i) {
    const uint64_t digit =
        ((cell.x >> i) & 1) + 2 * ((cell.y >> i) & 1) + (K == 8 ? 4 * ((cell.z >> i) & 1) : 0);
    index += digit * scale;
    scale *= static_cast<uint64_t>(K);
  }
  return index;
}

glm::ivec3 BlockSelector::GetNodeCoordinates(int64_t globalId, int K, int level) {
  // Quadtrees take their digits in base 4 (x and y bits only), so that this
  // inverts NodeIndex for them too.
  const int base = K == 4 ? 4 : 8;
  // Takes off the nodes of the coarser levels. Id 20 at octree level 2 loses (64 - 1) / 7 = 9,
  // leaving 11, whose digits 3 and 1 give cell (3, 1, 0). An id below the level's first one ends
  // as cell (0, 0, 0).
  int64_t bit =
      globalId - static_cast<int64_t>((Power(static_cast<uint64_t>(base), level) - 1) / (base - 1));
  glm::ivec3 cell(0);
  for (int i = 0; i < level && bit > 0; ++i) {
    const int64_t d = bit % base;
    cell.x += static_cast<int>(d & 1) << i;
    cell.y += static_cast<int>((d >> 1) & 1) << i;
    if (base == 8) cell.z += static_cast<int>((d >> 2) & 1) << i;
    bit /= base;
  }
  return cell;
}

// Going coarser selects a parent if at least one descendant was selected; going finer gives the
// ancestor's flag to all its descendants. The way back is therefore not exact: one octree cell
// taken up a level and down again becomes eight.
void BlockSelector::SetLevel(int32_t level) {
  const int32_t target = std::clamp(level, 0, Height());
  if (target == m_level) return;
  const int K = TreeK();
  std::vector<bool> next(static_cast<size_t>(Power(static_cast<uint64_t>(K), target)), false);
  const glm::ivec3 oldCells = Cells(m_level);
  const glm::ivec3 newCells = Cells(target);
  if (target < m_level) {
    const int shift = m_level - target;
    for (int x = 0; x < oldCells.x; ++x)
      for (int y = 0; y < oldCells.y; ++y)
        for (int z = 0; z < oldCells.z; ++z) {
          if (!m_selection[NodeIndex({x, y, z}, K, m_level)]) continue;
          const glm::ivec3 parent(x >> shift, y >> shift, K == 8 ? z >> shift : 0);
          next[NodeIndex(parent, K, target)] = true;
        }
  } else {
    const int shift = target - m_level;
    for (int x = 0; x < newCells.x; ++x)
      for (int y = 0; y < newCells.y; ++y)
        for (int z = 0; z < newCells.z; ++z) {
          const glm::ivec3 ancestor(x >> shift, y >> shift, K == 8 ? z >> shift : 0);
          next[NodeIndex({x, y, z}, K, target)] = m_selection[NodeIndex(ancestor, K, m_level)];
        }
  }
  // Until here m_level still describes the old flags, which both branches read through it.
  m_selection.swap(next);
  m_level = target;
}

void BlockSelector::SelectAll() {
  std::fill(m_selection.begin(), m_selection.end(), true);
  m_showSelection = true;
}

void BlockSelector::UnselectAll() {
  std::fill(m_selection.begin(), m_selection.end(), false);
  m_showSelection = false;
}

void BlockSelector::GetBox(glm::vec3& lo, glm::vec3& hi) const {
  lo = glm::vec3(-1.0f);
  hi = glm::vec3(1.0f);
  if (m_project != nullptr && m_project->GetTransformation() != nullptr) {
    const auto box = m_project->GetTransformation()->GetBoundingBox();
    lo = box.first;
    hi = box.second;
  }
}

void BlockSelector::NodeBox(const glm::ivec3& cell, glm::vec3& lo, glm::vec3& hi) const {
  glm::vec3 boxLo, boxHi;
  GetBox(boxLo, boxHi);
  const glm::vec3 step = (boxHi - boxLo) / glm::vec3(Cells(m_level));
  lo = boxLo + glm::vec3(cell) * step;
  hi = lo + step;
}

void BlockSelector::PickNode(const glm::vec3& point, int mode) {
  // 1: the boundary counts as inside.
  glm::vec3 lo, hi;
  GetBox(lo, hi);
  for (int a = 0; a < 3; ++a) {
    // Written as a negation so that a NaN coordinate is rejected as well.
    if (!(point[a] >= lo[a] && point[a] <= hi[a])) return;
  }
  // 2: a point on the upper face belongs to the last cell.
  const glm::ivec3 cells = Cells(m_level);
  glm::ivec3 cell(0);
  for (int a = 0; a < 3; ++a) {
    const float extent = hi[a] - lo[a];
    // In a box from -1 to 1 with 4 cells, a point at 1 gives 2 / 0.5 = 4, which the clamp turns
    // into cell 3. An axis without extent uses cell 0 and avoids the division.
    const int c =
        extent > 0.0f ? static_cast<int>(std::floor((point[a] - lo[a]) / (extent / cells[a]))) : 0;
    cell[a] = std::clamp(c, 0, cells[a] - 1);
  }
  // 3.
  const uint64_t bit = NodeIndex(cell, TreeK(), m_level);
  // Other modes leave the selection alone and only outline the node. Clearing the last flag leaves
  // m_showSelection set; Draw switches it off.
  if (mode == 2) {
    m_selection[bit] = true;
    m_showSelection = true;
  } else if (mode == 3) {
    m_selection[bit] = false;
  }
  // 4.
  std::shared_ptr<GeometryRenderer> renderer =
      m_project != nullptr ? m_project->GetGrFront() : nullptr;
  if (!renderer) return;
  glm::vec3 nodeLo, nodeHi;
  NodeBox(cell, nodeLo, nodeHi);
  const glm::ivec4 colour =
      mode == 1 || mode == 3 ? glm::ivec4(255, 100, 150, 255) : glm::ivec4(100, 255, 100, 255);
  // Inset further than the outlines in Draw, so the two do not coincide on a selected node.
  renderer->AddBoxOutline(nullptr, nodeLo + 0.0015f, nodeHi - 0.0015f, glm::mat4(1.0f), 0.0f,
                          0.003f, colour);
}

std::vector<uint64_t> BlockSelector::GetSelectedNodeIds() const {
  const uint64_t K = static_cast<uint64_t>(TreeK());
  // Sum of the coarser levels: at level 2 it is 1 + 8 = 9 for an octree and 1 + 4 = 5 for a
  // quadtree.
  const uint64_t above = (Power(K, m_level) - 1) / (K - 1);
  std::vector<uint64_t> ids;
  for (size_t b = 0; b < m_selection.size(); ++b) {
    if (m_selection[b]) ids.push_back(b + above);
  }
  return ids;
}

void BlockSelector::Draw() {
  if (!m_showSelection) return;
  // An empty selection clears the flag, so later calls return at once and skip this scan until a
  // node is selected again.
  if (std::none_of(m_selection.begin(), m_selection.end(), [](bool b) { return b; })) {
    m_showSelection = false;
    return;
  }
  std::shared_ptr<GeometryRenderer> renderer =
      m_project != nullptr ? m_project->GetGrFront() : nullptr;
  if (!renderer) return;
  const glm::ivec3 cells = Cells(m_level);
  const int K = TreeK();
  for (int x = 0; x < cells.x; ++x)
    for (int y = 0; y < cells.y; ++y)
      for (int z = 0; z < cells.z; ++z) {
        if (!m_selection[NodeIndex({x, y, z}, K, m_level)]) continue;
        glm::vec3 lo, hi;
        NodeBox({x, y, z}, lo, hi);
        renderer->AddBoxOutline(nullptr, lo + 0.0005f, hi - 0.0005f, glm::mat4(1.0f), 0.0f, 0.001f,
                                glm::ivec4(100, 255, 100, 255));
      }
}

#pragma once
// The choice of a set of bricks (nodes) of one resolution level of a volume,
// for example as the input of an automatic segmentation: one selection bit
// per node of the level, picking and highlighting the node under a
// controller point, and the outline of the selection every frame.
//
// Cells of level L: 2^L along x and y, (K/4)^L along z (one for a quadtree);
// the bit of cell (x, y, z) is NodeIndex (the level digits of the cell, x in
// the lowest bit of each digit, least significant level first); its global
// node id adds the nodes of the levels above: (K^L - 1) / (K - 1).
//
// Engine thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

class Core;
class VoxelProject;

class BlockSelector {
 public:
  // Neither pointer is owned; both must outlive the selector. The level
  // starts at the project's pyramid height, nothing selected.
  BlockSelector(VoxelProject* project, Core* core);

  int32_t GetLevel() const { return m_level; }
  // Clamped to 0 ... pyramid height; the selection follows: towards the
  // root a node is selected when any of its descendants was, towards the
  // leaves a node takes its ancestor's bit.
  void SetLevel(int32_t level);
  // The two options of the block-selector tool (first in the low byte).
  uint16_t GetOptions() const { return static_cast<uint16_t>(m_options[0] | (m_options[1] << 8)); }
  void SetOptions(uint16_t options) {
    m_options[0] = (options & 0xFF) != 0;
    m_options[1] = (options >> 8) != 0;
  }
  void SelectAll();
  void UnselectAll();
  bool GetShowSelection() const { return m_showSelection; }
  // Point in the volume space of the project's placement. Mode 2 selects
  // the node under it, mode 3 deselects it, others only highlight it (green
  // for 0 and 2, pink for 1 and 3). A point outside the box does nothing.
  void PickNode(const glm::vec3& point, int mode);
  // Global node ids of the selected nodes, in bit order.
  std::vector<uint64_t> GetSelectedNodeIds() const;
  // The cell of a global node id at that level (for K = 8 and K = 4).
  static glm::ivec3 GetNodeCoordinates(int64_t globalId, int K, int level);
  // The selection bit of a cell at a level.
  static uint64_t NodeIndex(const glm::ivec3& cell, int K, int level);
  // Outlines the selected nodes while the selection is shown.
  void Draw();

  // The two block-selector menus (primary hand first) refresh their level
  // controls while their byte is set; whoever changes the level or the cell
  // size sets both, each menu clears its own.
  std::pair<uint8_t, uint8_t> GetMenuDirtyFlags() const { return {m_menuDirty[0], m_menuDirty[1]}; }
  void SetMenuDirtyFlags(uint8_t primary, uint8_t secondary) {
    m_menuDirty[0] = primary;
    m_menuDirty[1] = secondary;
  }

 private:
  int TreeK() const;
  int Height() const;
  glm::ivec3 Cells(int level) const;
  void GetBox(glm::vec3& lo, glm::vec3& hi) const;
  void NodeBox(const glm::ivec3& cell, glm::vec3& lo, glm::vec3& hi) const;

  Core* m_core;
  VoxelProject* m_project;
  bool m_showSelection = false;
  int32_t m_level = 0;
  std::vector<bool> m_selection;
  bool m_options[2] = {true, true};
  uint8_t m_menuDirty[2] = {1, 1};
};

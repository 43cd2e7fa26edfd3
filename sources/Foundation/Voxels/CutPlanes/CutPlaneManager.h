#pragma once
// Per-project presentation state of the cut planes that is not geometry: the
// display colour of each of the ten cut-plane slots, a channel mask and the
// two per-hand flags of the cut-plane tools. The planes themselves live in the
// octree driver and the renderer.
//
// One manager per project object; used on the engine thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class Core;

class CutPlaneManager {
 public:
  // Number of cut-plane slots of the renderer, the driver and the colour list.
  static constexpr int kSlotCount = 10;

  // Both hand flags on, the ten default colours, channels 0 to 3 shown.
  explicit CutPlaneManager(Core* core);

  // The two flags as one uint16, the first in the low byte.
  uint16_t GetHandFlags() const;
  // The low byte sets the first flag, the high byte the second.
  void SetHandFlags(uint16_t flags);

  // Colour (0..255 per component) of a slot. A slot past the list (after a
  // shorter stored list was loaded) answers the slot's default colour, and a
  // slot outside 0..9 (0, 0, 0, 0).
  glm::vec4 GetColor(int slot) const;
  // Cut plane `slot` was deleted: its colour moves to the end of the list so
  // later slots keep their colours as their planes move down. A slot outside
  // 0..9 or past the list changes nothing.
  void MoveColorToEnd(int slot);

  uint8_t GetChannelMask() const { return m_channelMask; }
  // Sets or clears bit (channel mod 32); channels 0..7 are meaningful.
  void SetChannelEnabled(int channel, bool on);

  // Replaces the colour list by the stored "cutPlanesColorList" of the
  // current experiment when it exists (any length); otherwise keeps it. A
  // damaged stored list throws the stream error and keeps the list.
  void LoadColorList(ProjectIO::DBAccessor accessor);

  const std::vector<glm::vec4>& GetColorList() const { return m_colors; }
  // The default colour of a slot 0..9.
  static glm::vec4 GetDefaultColor(int slot);

  // The cut-plane menus (first and second view) re-read their controls.
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

 private:
  Core* m_core;  // not owned
  bool m_handFlags[2] = {true, true};
  std::vector<glm::vec4> m_colors;
  uint8_t m_channelMask = 0x0F;
  std::pair<bool, bool> m_menusDirty{false, false};
};

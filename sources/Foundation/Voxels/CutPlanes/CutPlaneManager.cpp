/*
 * Keeps the colour list, channel mask and hand flags of the cut planes in memory. Colours start as
 * the defaults, may be replaced by a stored list of another length, and are reordered when a plane
 * is deleted. Lookups therefore check the current list before falling back to the defaults.
 */
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"

#include <array>

namespace {

constexpr std::array<glm::vec4, CutPlaneManager::kSlotCount> kDefaultColors = {
    glm::vec4(255, 51, 51, 255), glm::vec4(0, 102, 0, 255),     glm::vec4(255, 153, 51, 255),
    glm::vec4(255, 0, 255, 255), glm::vec4(255, 255, 51, 255),  glm::vec4(0, 255, 0, 255),
    glm::vec4(0, 0, 255, 255),   glm::vec4(255, 153, 204, 255), glm::vec4(0, 255, 255, 255),
    glm::vec4(127, 0, 255, 255),
};

// SaveCutPlanesColorList writes under this same key; the two must stay equal for a saved list to
// be found.
constexpr const char* kColorListKey = "cutPlanesColorList";

}  // namespace

CutPlaneManager::CutPlaneManager(Core* core)
    : m_core(core), m_colors(kDefaultColors.begin(), kDefaultColors.end()) {}

uint16_t CutPlaneManager::GetHandFlags() const {
  // Both flags on give 0x0101 (257).
  return static_cast<uint16_t>((m_handFlags[0] ? 1u : 0u) | (m_handFlags[1] ? 0x100u : 0u));
}

void CutPlaneManager::SetHandFlags(uint16_t flags) {
  // Any set bit in a byte counts, so 0x0200 turns on just the second flag and reads back as
  // 0x0100.
  m_handFlags[0] = (flags & 0x00FFu) != 0;
  m_handFlags[1] = (flags & 0xFF00u) != 0;
}

glm::vec4 CutPlaneManager::GetDefaultColor(int slot) {
  if (slot < 0 || slot >= kSlotCount) return glm::vec4(0.0f);
  return kDefaultColors[static_cast<size_t>(slot)];
}

glm::vec4 CutPlaneManager::GetColor(int slot) const {
  // The sign is tested before the cast, which would turn a negative slot into a huge index. With a
  // list of four, slot 6 gets its default (0, 0, 255, 255).
  if (slot >= 0 && static_cast<size_t>(slot) < m_colors.size()) {
    return m_colors[static_cast<size_t>(slot)];
  }
  return GetDefaultColor(slot);
}

void CutPlaneManager::MoveColorToEnd(int slot) {
  if (slot < 0 || slot >= kSlotCount || static_cast<size_t>(slot) >= m_colors.size()) return;
  const glm::vec4 freed = m_colors[static_cast<size_t>(slot)];
  // Removing slot 0 from A, B, C gives B, C, A; the length stays the same.
  m_colors.erase(m_colors.begin() + slot);
  m_colors.push_back(freed);
}

void CutPlaneManager::SetChannelEnabled(int channel, bool on) {
  // The double modulo keeps the shift within 0..31 for negative channels: -1 gives 31, and 32
  // gives 0.
  const int bit = ((channel % 32) + 32) % 32;
  const uint32_t mask = 1u << bit;
  const uint32_t current = m_channelMask;
  // The cast keeps the low eight bits, so bits 8..31 change nothing. Turning channel 2 off in 0x0F
  // gives 0x0B.
  m_channelMask = static_cast<uint8_t>(on ? (current | mask) : (current & ~mask));
}

void CutPlaneManager::LoadColorList(ProjectIO::DBAccessor accessor) {
  // Absent: the current list comes back unchanged.
  m_colors = accessor.GetExperimentValue(kColorListKey, m_colors);
}

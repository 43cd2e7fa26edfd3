#pragma once
// The sizes of one view: its frame buffer in pixels and its window in window
// units (they differ on high-density displays).

#include <cstdint>

namespace SB {
struct ScreenBufferSizes {
  int32_t m_framebufferWidth = 0;
  int32_t m_framebufferHeight = 0;
  int32_t m_windowWidth = 0;
  int32_t m_windowHeight = 0;
};
}  // namespace SB

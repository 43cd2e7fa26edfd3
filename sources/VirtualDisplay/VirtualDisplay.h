#pragma once
// The virtual display that floats in front of a headset or stereo-display
// user with its menu views. Only the placement request and the view
// visibility are here so far; the views, pointers and drawing come with the
// virtual-display work.
//
// Engine thread only.

#include <array>

class VirtualDisplay {
 public:
  static constexpr int kViewCount = 14;

  VirtualDisplay() { m_visible.fill(true); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Places the display again in front of the user (the display device may
  // have changed).
  void UpdatePosition() { ++m_positionUpdates; }
  int GetPositionUpdateCount() const { return m_positionUpdates; }

  // Views outside 0..13 are ignored.
  void SetViewVisible(int view, bool visible) {
    if (view >= 0 && view < kViewCount) m_visible[static_cast<size_t>(view)] = visible;
  }
  bool GetViewVisible(int view) const {
    return view >= 0 && view < kViewCount && m_visible[static_cast<size_t>(view)];
  }

 private:
  std::array<bool, kViewCount> m_visible{};
  int m_positionUpdates = 0;
};

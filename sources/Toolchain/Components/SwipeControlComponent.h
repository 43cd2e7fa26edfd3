#pragma once
// The touchpad gestures of a hand: in a menu mode they scroll and flip the
// menus, in the teleport mode they aim the jump. No mode is chosen until
// the hand's touchpad mode is set, so by default no gesture goes to the
// menus.

#include "Toolchain/Components/ToolComponent.h"

class SwipeControlComponent : public ToolComponent {
 public:
  enum class Mode { kNone, kMenu, kTeleport };

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit SwipeControlComponent(Tool* owner) : ToolComponent(owner) {}
  // True when the current touchpad mode lets gestures go to the menus;
  // false in the teleport mode and without a mode.
  bool IsMenuSwipeMode() const { return m_mode == Mode::kMenu; }
  // A menu consumed the gesture: the current mode must not act on it
  // (nothing to tell without a mode).
  void OnMenuSwipe() {
    if (m_mode != Mode::kNone) ++m_menuSwipes;
  }
  void SetMode(Mode mode) { m_mode = mode; }
  Mode GetMode() const { return m_mode; }
  // How many gestures the menus consumed in the current mode.
  int GetMenuSwipeCount() const { return m_menuSwipes; }
  // A touchpad dial has just used the touch: the gesture in progress is
  // dropped, so circling on the pad does not also swipe or aim a jump.
  void CancelSwipe() {
    m_swipeCancelled = true;
    ++m_cancelledSwipes;
  }
  // Whether the gesture in progress was dropped; the gesture's owner clears
  // it when a new touch begins.
  bool GetIsSwipeCancelled() const { return m_swipeCancelled; }
  void ClearSwipeCancelled() { m_swipeCancelled = false; }
  int GetCancelledSwipeCount() const { return m_cancelledSwipes; }

 private:
  Mode m_mode = Mode::kNone;
  int m_menuSwipes = 0;
  bool m_swipeCancelled = false;
  int m_cancelledSwipes = 0;
};

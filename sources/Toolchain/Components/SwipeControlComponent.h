#pragma once
// The touchpad gestures of a hand: in a menu mode they scroll and flip the
// menus, in the teleport mode they aim the jump. No mode is chosen yet, so
// no gesture goes to the menus.

#include "Toolchain/Components/ToolComponent.h"

class SwipeControlComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit SwipeControlComponent(Tool* owner) : ToolComponent(owner) {}
  // True when the current touchpad mode lets gestures go to the menus;
  // false without a mode.
  bool IsMenuSwipeMode() const { return false; }
  // A menu consumed the gesture: the current mode must not act on it
  // (nothing to tell without a mode).
  void OnMenuSwipe() {}
};

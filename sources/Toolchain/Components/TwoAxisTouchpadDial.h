#pragma once
// A touchpad dial with two item axes (two wheels), of which the finger
// drives one at a time: circling on the pad turns the active axis, each axis
// reports the item it stands on, and reaching another item gives a short
// pulse and runs a callback. Setting targetAxis to the other axis plays a
// flip that hands control over halfway. The owning scene keeps the dial by
// value, writes `touching` and `lastDirection` when a touch starts and ends,
// and calls UpdateTwoAxisTouchpadDial once per frame.
//
// Engine thread only.

#include <functional>
#include <memory>

#include <glm/vec2.hpp>

namespace SB::VR {
class IController;
}

struct TwoAxisTouchpadDial {
  float positions[2] = {0.0f, 0.0f};   // radians
  float velocities[2] = {0.0f, 0.0f};  // radians per second
  int itemCounts[2] = {0, 0};          // N: one item spans 2 pi / N
  int currentIndices[2] = {0, 0};
  bool inertia[2] = {true, true};  // keeps turning after the finger leaves
  bool wrap = true;                // wraps around the N items instead of stopping
  bool movedThisFrame = false;
  float frameDelta = 0.0f;  // angle the finger added in the current update
  bool touching = false;
  glm::vec2 lastDirection{0.0f};
  int activeAxis = 0;
  int targetAxis = 0;
  float flipAngle = 0.0f;  // 0: axis 0 shown, pi: axis 1 shown
  std::function<void()> onIndexChanged;
};

// One frame of the dial: the finger (read only while touching, from the
// controller's first analog axis), coasting, keeping each axis within its
// items (or wrapping), easing an untouched axis toward its item's middle,
// the item change (pulse 0.5 on axis 0 and the callback, only with a
// controller) and the flip. dt in seconds; the controller may be empty.
void UpdateTwoAxisTouchpadDial(TwoAxisTouchpadDial& dial,
                               const std::shared_ptr<SB::VR::IController>& controller, float dt);

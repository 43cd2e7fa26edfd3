#pragma once
// A one-axis touchpad dial: circling on the pad turns it through N steps,
// reaching another step gives a short pulse and runs a callback. The owning
// tool logic or scene keeps the dial by value, writes `touching` and
// `lastDirection` when a touch starts and ends (TouchpadDialTouch and
// TouchpadDialUntouch do that for a scene), and calls UpdateTouchpadDial
// once per frame.
//
// Engine thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <glm/vec2.hpp>

namespace SB::VR {
class IController;
}
class Tool;

struct TouchpadDial {
  float position = 0.0f;  // radians
  float velocity = 0.0f;  // radians per second
  int itemCount = 0;      // N: one step spans 2 pi / N
  int currentIndex = 0;
  bool inertia = true;  // keeps turning after the finger leaves
  bool wrap = true;     // wraps around the N steps instead of stopping
  bool movedThisFrame = false;
  float frameDelta = 0.0f;  // angle the finger added in the current update
  bool touching = false;
  glm::vec2 lastDirection{0.0f};
  int activeAxis = 0;
  std::function<void()> onIndexChanged;

  // The step the angle stands on now (before the next update), within
  // 0..N-1; 0 without steps.
  int IndexAtPosition() const;
};

// One frame of the dial: the finger (read only while touching, from the
// controller's first analog axis; farther than 0.3 from the centre it turns
// the dial by 0.4 x the angle it swept, nearer it only gives the direction
// and slows the dial), coasting, keeping the angle within the steps (or
// wrapping), easing an untouched dial toward its step's middle at 2 radians
// per second, and the step change (pulse 0.5 on axis 0 and the callback,
// only with a controller). dt in seconds; the controller may be empty.
void UpdateTouchpadDial(TouchpadDial& dial, const std::shared_ptr<SB::VR::IController>& controller,
                        float dt);

// The touch and untouch of a scene that owns a dial: button 3 (the
// touchpad) starts the touch with the pad position as the last direction
// (normalised when longer than 0.001), or ends it. Both answer true for
// every button: the scene consumes the event.
bool TouchpadDialTouch(TouchpadDial& dial, const std::shared_ptr<SB::VR::IController>& controller,
                       uint32_t button);
bool TouchpadDialUntouch(TouchpadDial& dial, uint32_t button);

// The item-changed callback most owners install: it cancels the swipe
// gesture in progress of the tool's swipe control, so that circling on the
// pad is not also taken as a swipe; it does nothing when the tool has no
// swipe control (or no tool is given).
std::function<void()> StandardTouchpadDialCallback(Tool* tool);

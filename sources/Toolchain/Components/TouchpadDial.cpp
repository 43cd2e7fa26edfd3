// The one-axis touchpad dial's per-frame step and its touch handling.

#include "Toolchain/Components/TouchpadDial.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Components/TouchpadDialMotion.h"
#include "Toolchain/Tool.h"

namespace {

constexpr uint32_t kTouchpadDialButton = 3;

}  // namespace

int TouchpadDial::IndexAtPosition() const {
  // Keeps the step count from being a zero divisor. With 4 steps, each 1.571 wide, position 2.0 is
  // 1.27 steps and gives 1; with wrap, -0.1 becomes 3.94 and gives 3.
  if (itemCount <= 0) return 0;
  return static_cast<int>(std::floor(TouchpadDialMotion::StepsWithin(position, itemCount, wrap)));
}

void UpdateTouchpadDial(TouchpadDial& dial, const std::shared_ptr<SB::VR::IController>& controller,
                        float dt) {
  // ReadSweep adds to frameDelta and never clears movedThisFrame, so both have to start afresh in
  // each update.
  dial.frameDelta = 0.0f;
  dial.movedThisFrame = false;
  TouchpadDialMotion::ReadSweep(controller, dial.touching, dial.lastDirection, dial.frameDelta,
                                dial.movedThisFrame, dial.velocity);
  dial.position += dial.frameDelta;
  if (dial.movedThisFrame) {
    // A running average: 0.02 radians in 0.01 seconds is 2 per second, of which 0.6 joins 70
    // percent of the old speed. A dt of 0 keeps the old speed and avoids the division.
    if (dt > 0.0f) dial.velocity = 0.3f * dial.frameDelta / dt + 0.7f * dial.velocity;
  } else if (dial.inertia) {
    // The speed loses 1 percent per update, whatever dt is, also while a finger rests near the
    // centre.
    dial.velocity *= 0.99f;
    dial.position += dt * dial.velocity;
  }
  // A dial without steps has no step to stand on.
  if (dial.itemCount <= 0) return;
  TouchpadDialMotion::Settle(dial.position, dial.currentIndex, dial.itemCount, dial.wrap,
                             dial.touching, dt, controller, dial.onIndexChanged);
}

bool TouchpadDialTouch(TouchpadDial& dial, const std::shared_ptr<SB::VR::IController>& controller,
                       uint32_t button) {
  if (button != kTouchpadDialButton) return true;
  dial.touching = true;
  glm::vec2 v(0.0f);
  if (controller) {
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    if (!axes.empty()) v = axes[0];
  }
  const float r = glm::length(v);
  // Without a fresh direction the first sweep would be measured from where the previous touch
  // ended.
  dial.lastDirection = std::isfinite(r) && r > 0.001f ? v / r : v;
  return true;
}

bool TouchpadDialUntouch(TouchpadDial& dial, uint32_t button) {
  if (button == kTouchpadDialButton) dial.touching = false;
  return true;
}

std::function<void()> StandardTouchpadDialCallback(Tool* tool) {
  // The plain pointer is captured and used at each call, so the tool has to outlive the callback.
  return [tool] {
    if (SwipeControlComponent* swipe = tool ? tool->GetSwipeControl() : nullptr)
      swipe->ConsumeInput();
  };
}

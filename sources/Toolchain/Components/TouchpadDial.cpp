// The one-axis touchpad dial's per-frame step and its touch handling.

#include "Toolchain/Components/TouchpadDial.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>

#include "SBFramework/SBVR/IVR.h"

namespace {

constexpr uint32_t kTouchpadDialButton = 3;

// The angle in steps, kept within the dial's range (wrapped or clamped); a
// value that is not finite stands on 0.
float TouchpadDialSteps(const TouchpadDial& dial) {
  const float nf = static_cast<float>(dial.itemCount);
  float f = dial.position / (glm::two_pi<float>() / nf);
  if (!std::isfinite(f)) f = 0.0f;
  if (dial.wrap) {
    f = (f + nf) - std::floor((f + nf) / nf) * nf;
    // Rounding can bring a value just below 0 up to exactly N.
    if (f >= nf) f = 0.0f;
  } else {
    f = std::clamp(f, 0.0f, nf - 1.0f);
  }
  return f;
}

}  // namespace

int TouchpadDial::IndexAtPosition() const {
  if (itemCount <= 0) return 0;
  return static_cast<int>(std::floor(TouchpadDialSteps(*this)));
}

void UpdateTouchpadDial(TouchpadDial& dial, const std::shared_ptr<SB::VR::IController>& controller,
                        float dt) {
  dial.frameDelta = 0.0f;
  dial.movedThisFrame = false;
  if (dial.touching && controller) {
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const glm::vec2 v = axes.empty() ? glm::vec2(0.0f) : axes[0];
    const float r = glm::length(v);
    if (std::isfinite(r) && r > 0.01f) {
      const glm::vec2 d = v / r;
      if (r > 0.3f) {
        const glm::vec2 last = dial.lastDirection;
        // The cross product of two unit vectors; kept within asin's domain
        // against rounding.
        const float cross = std::clamp(d.y * last.x - d.x * last.y, -1.0f, 1.0f);
        dial.frameDelta += 0.4f * std::asin(cross);
        dial.movedThisFrame = true;
      } else {
        // Near the centre the direction is unreliable: it is taken, but it
        // turns nothing and slows the dial.
        dial.velocity *= 0.9f;
      }
      dial.lastDirection = d;
    }
  }
  dial.position += dial.frameDelta;
  if (dial.movedThisFrame) {
    if (dt > 0.0f) dial.velocity = 0.3f * dial.frameDelta / dt + 0.7f * dial.velocity;
  } else if (dial.inertia) {
    dial.velocity *= 0.99f;
    dial.position += dt * dial.velocity;
  }
  // A dial without steps has no step to stand on.
  if (dial.itemCount <= 0) return;
  const float a = glm::two_pi<float>() / static_cast<float>(dial.itemCount);
  const float f = TouchpadDialSteps(dial);
  dial.position = f * a;
  const int k = static_cast<int>(std::floor(f));
  if (!dial.touching) {
    const float within = f - static_cast<float>(k);
    if (within < 0.49f)
      dial.position += 2.0f * dt;
    else if (within > 0.51f)
      dial.position -= 2.0f * dt;
  }
  if (controller && k != dial.currentIndex) {
    dial.currentIndex = k;
    controller->Vibrate(0.5f, 0);
    if (dial.onIndexChanged) dial.onIndexChanged();
  }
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
  dial.lastDirection = std::isfinite(r) && r > 0.001f ? v / r : v;
  return true;
}

bool TouchpadDialUntouch(TouchpadDial& dial, uint32_t button) {
  if (button == kTouchpadDialButton) dial.touching = false;
  return true;
}

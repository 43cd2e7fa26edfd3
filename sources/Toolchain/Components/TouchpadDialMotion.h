#pragma once
// What the one-axis and the two-axis touchpad dials share of their
// per-frame step: the angle a finger circling on the pad sweeps, an angle
// kept within a dial's steps, and the settling of an untouched dial onto the
// middle of its step with a pulse when the step changes.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/vec2.hpp>

#include "SBFramework/SBVR/IVR.h"

namespace TouchpadDialMotion {

// The angle the finger swept since the last frame, added to `frameDelta`
// (`moved` set) while it is touching away from the pad's centre; near the
// centre the direction is unreliable: it is taken, but it turns nothing and
// slows the dial (`velocity`).
inline void ReadSweep(const std::shared_ptr<SB::VR::IController>& controller, bool touching,
                      glm::vec2& lastDirection, float& frameDelta, bool& moved, float& velocity) {
  if (!touching || !controller) return;
  const std::vector<glm::vec2>& axes = controller->GetAxes();
  const glm::vec2 v = axes.empty() ? glm::vec2(0.0f) : axes[0];
  const float r = glm::length(v);
  if (!std::isfinite(r) || r <= 0.01f) return;
  const glm::vec2 d = v / r;
  if (r > 0.3f) {
    // The cross product of two unit vectors; kept within asin's domain
    // against rounding.
    const float cross = std::clamp(d.y * lastDirection.x - d.x * lastDirection.y, -1.0f, 1.0f);
    frameDelta += 0.4f * std::asin(cross);
    moved = true;
  } else {
    velocity *= 0.9f;
  }
  lastDirection = d;
}

// The angle in steps of a dial of `itemCount` steps (at least 1), kept
// within its range (wrapped or clamped); a value that is not finite stands
// on 0.
inline float StepsWithin(float position, int itemCount, bool wrap) {
  const float nf = static_cast<float>(itemCount);
  float f = position / (glm::two_pi<float>() / nf);
  if (!std::isfinite(f)) f = 0.0f;
  if (wrap) {
    f = (f + nf) - std::floor((f + nf) / nf) * nf;
    // Rounding can bring a value just below 0 up to exactly N.
    if (f >= nf) f = 0.0f;
  } else {
    f = std::clamp(f, 0.0f, nf - 1.0f);
  }
  return f;
}

// Puts `position` within the steps and, untouched, eases it towards the
// middle of its step; a change of step pulses the controller and calls back.
inline void Settle(float& position, int& currentIndex, int itemCount, bool wrap, bool touching,
                   float dt, const std::shared_ptr<SB::VR::IController>& controller,
                   const std::function<void()>& onIndexChanged) {
  const float a = glm::two_pi<float>() / static_cast<float>(itemCount);
  const float f = StepsWithin(position, itemCount, wrap);
  position = f * a;
  const int k = static_cast<int>(std::floor(f));
  if (!touching) {
    // Towards the step's middle, stopping at the edge of the band about it:
    // a long frame (a hitch) would otherwise carry a resting dial past the
    // middle and into the next step.
    const float within = f - static_cast<float>(k);
    const float base = static_cast<float>(k);
    if (within < 0.49f)
      position = std::min(position + 2.0f * dt, (base + 0.49f) * a);
    else if (within > 0.51f)
      position = std::max(position - 2.0f * dt, (base + 0.51f) * a);
  }
  if (controller && k != currentIndex) {
    currentIndex = k;
    controller->Vibrate(0.5f, 0);
    if (onIndexChanged) onIndexChanged();
  }
}

}  // namespace TouchpadDialMotion

// The two-axis touchpad dial's per-frame step.

#include "Toolchain/Components/TwoAxisTouchpadDial.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>

#include "SBFramework/SBVR/IVR.h"

void UpdateTwoAxisTouchpadDial(TwoAxisTouchpadDial& dial,
                               const std::shared_ptr<SB::VR::IController>& controller, float dt) {
  dial.frameDelta = 0.0f;
  dial.movedThisFrame = false;
  const int active = dial.activeAxis & 1;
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
        // turns nothing and slows the axis.
        dial.velocities[active] *= 0.9f;
      }
      dial.lastDirection = d;
    }
  }
  dial.positions[active] += dial.frameDelta;
  if (dial.movedThisFrame) {
    if (dt > 0.0f)
      dial.velocities[active] = 0.3f * dial.frameDelta / dt + 0.7f * dial.velocities[active];
  } else if (dial.inertia[active]) {
    dial.velocities[active] *= 0.99f;
    dial.positions[active] += dt * dial.velocities[active];
  }
  for (int i = 0; i < 2; ++i) {
    const int n = dial.itemCounts[i];
    // An axis without items has no item to stand on.
    if (n <= 0) continue;
    const float a = glm::two_pi<float>() / static_cast<float>(n);
    const float nf = static_cast<float>(n);
    float f = dial.positions[i] / a;
    if (!std::isfinite(f)) f = 0.0f;
    if (dial.wrap) {
      f = (f + nf) - std::floor((f + nf) / nf) * nf;
      // Rounding can bring a value just below 0 up to exactly N.
      if (f >= nf) f = 0.0f;
    } else {
      f = std::clamp(f, 0.0f, nf - 1.0f);
    }
    dial.positions[i] = f * a;
    const int k = static_cast<int>(std::floor(f));
    if (!dial.touching) {
      const float within = f - static_cast<float>(k);
      if (within < 0.49f)
        dial.positions[i] += 2.0f * dt;
      else if (within > 0.51f)
        dial.positions[i] -= 2.0f * dt;
    }
    if (controller && k != dial.currentIndices[i]) {
      dial.currentIndices[i] = k;
      controller->Vibrate(0.5f, 0);
      if (dial.onIndexChanged) dial.onIndexChanged();
    }
  }
  const float before = dial.flipAngle;
  if ((dial.targetAxis & 1) == 1)
    dial.flipAngle = std::min(dial.flipAngle + 0.1f, glm::pi<float>());
  else
    dial.flipAngle = std::max(dial.flipAngle - 0.1f, 0.0f);
  const float half = glm::half_pi<float>();
  if ((before < half) != (dial.flipAngle < half)) dial.activeAxis = dial.targetAxis;
}

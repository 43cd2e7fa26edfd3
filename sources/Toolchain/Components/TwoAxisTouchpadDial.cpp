// The two-axis touchpad dial's per-frame step.

#include "Toolchain/Components/TwoAxisTouchpadDial.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>

#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/TouchpadDialMotion.h"

void UpdateTwoAxisTouchpadDial(TwoAxisTouchpadDial& dial,
                               const std::shared_ptr<SB::VR::IController>& controller, float dt) {
  dial.frameDelta = 0.0f;
  dial.movedThisFrame = false;
  // Masking keeps the array index at 0 or 1 whatever activeAxis holds.
  const int active = dial.activeAxis & 1;
  TouchpadDialMotion::ReadSweep(controller, dial.touching, dial.lastDirection, dial.frameDelta,
                                dial.movedThisFrame, dial.velocities[active]);
  dial.positions[active] += dial.frameDelta;
  // Smooths the speed: 0.02 in 0.01 s is 2 rad/s, and with an old speed of 1 the result is 1.3. A
  // dt of zero keeps the old speed and avoids the division.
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
    TouchpadDialMotion::Settle(dial.positions[i], dial.currentIndices[i], n, dial.wrap,
                               dial.touching, dt, controller, dial.onIndexChanged);
  }
  // The angle moves 0.1 per call, so a flip from 0 passes half pi on the 16th call. Turning
  // targetAxis back before then never changes activeAxis.
  const float before = dial.flipAngle;
  if ((dial.targetAxis & 1) == 1)
    dial.flipAngle = std::min(dial.flipAngle + 0.1f, glm::pi<float>());
  else
    dial.flipAngle = std::max(dial.flipAngle - 0.1f, 0.0f);
  const float half = glm::half_pi<float>();
  if ((before < half) != (dial.flipAngle < half)) dial.activeAxis = dial.targetAxis;
}

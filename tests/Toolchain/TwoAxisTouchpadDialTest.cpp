// The two-axis touchpad dial over a scripted controller: holding an item
// between touches, the ends without wrap, a full turn with wrap, the dead
// zone near the pad centre, the flip that hands control over, and no pulse
// or callback without a controller.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/TwoAxisTouchpadDial.h"

namespace {

class DialController : public SB::VR::NullController {
 public:
  DialController() : NullController("dial", 1) {}
  const std::vector<glm::vec2>& GetAxes() override { return axes; }
  void Vibrate(float amount, int axis) override { pulses.emplace_back(amount, axis); }
  std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
  std::vector<std::pair<float, int>> pulses;
};

constexpr float kDt = 1.0f / 90.0f;

// A dial on axis 1 alone (the flip already done), N items, no coasting.
TwoAxisTouchpadDial AxisOneDial(int n, bool wrap, float fractionalIndex) {
  TwoAxisTouchpadDial dial;
  dial.itemCounts[0] = 4;
  dial.itemCounts[1] = n;
  dial.inertia[0] = dial.inertia[1] = false;
  dial.wrap = wrap;
  dial.activeAxis = dial.targetAxis = 1;
  dial.flipAngle = glm::pi<float>();
  dial.positions[1] = fractionalIndex * glm::two_pi<float>() / static_cast<float>(n);
  dial.currentIndices[1] = static_cast<int>(std::floor(fractionalIndex));
  return dial;
}

// Circles the finger at radius r by `turn` radians (positive counter-
// clockwise) in steps of 0.1 rad, one update per step.
void Circle(TwoAxisTouchpadDial& dial, const std::shared_ptr<DialController>& pad, float turn,
            float r = 0.9f) {
  float angle = std::atan2(dial.lastDirection.y, dial.lastDirection.x);
  const int steps = static_cast<int>(std::ceil(std::abs(turn) / 0.1f));
  for (int i = 0; i < steps; ++i) {
    angle += turn / static_cast<float>(steps);
    pad->axes[0] = r * glm::vec2(std::cos(angle), std::sin(angle));
    UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  }
}

void Touch(TwoAxisTouchpadDial& dial, const std::shared_ptr<DialController>& pad) {
  dial.touching = true;
  dial.lastDirection = glm::vec2(1.0f, 0.0f);
  pad->axes[0] = glm::vec2(0.9f, 0.0f);
}

TEST(TwoAxisTouchpadDial, AnUntouchedAxisInTheMiddleOfItsItemStaysOnIt) {
  auto pad = std::make_shared<DialController>();
  TwoAxisTouchpadDial dial = AxisOneDial(50, false, 25.5f);
  for (int i = 0; i < 300; ++i) UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  EXPECT_EQ(dial.currentIndices[1], 25);
  EXPECT_NEAR(dial.positions[1] / (glm::two_pi<float>() / 50.0f), 25.5f, 0.02f);
  EXPECT_TRUE(pad->pulses.empty());
}

TEST(TwoAxisTouchpadDial, WithoutWrapTheAxisHoldsAtItsFirstAndLastItem) {
  auto pad = std::make_shared<DialController>();
  // The finger turns 0.4 x the circled angle: 0.4 rad of dial per radian.
  TwoAxisTouchpadDial dial = AxisOneDial(50, false, 2.5f);
  Touch(dial, pad);
  Circle(dial, pad, -20.0f);  // far below 0
  EXPECT_EQ(dial.currentIndices[1], 0);
  EXPECT_GE(dial.positions[1], 0.0f);
  dial.touching = false;
  for (int i = 0; i < 120; ++i) UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  EXPECT_EQ(dial.currentIndices[1], 0);
  Touch(dial, pad);
  Circle(dial, pad, 40.0f);  // far past the end
  EXPECT_EQ(dial.currentIndices[1], 49);
  dial.touching = false;
  for (int i = 0; i < 120; ++i) UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  EXPECT_EQ(dial.currentIndices[1], 49);
  // Every item on the way pulsed once with 0.5 on axis 0: 2 down, 49 up.
  ASSERT_EQ(pad->pulses.size(), 51u);
  for (const auto& [amount, axis] : pad->pulses) {
    EXPECT_EQ(amount, 0.5f);
    EXPECT_EQ(axis, 0);
  }
}

TEST(TwoAxisTouchpadDial, WithWrapAFullTurnBackFromItemZeroComesBackThroughTheLastItem) {
  auto pad = std::make_shared<DialController>();
  TwoAxisTouchpadDial dial = AxisOneDial(8, true, 0.5f);
  std::vector<int> seen;
  dial.onIndexChanged = [&] { seen.push_back(dial.currentIndices[1]); };
  Touch(dial, pad);
  // One dial turn is 2 pi / 0.4 of finger circling, backwards.
  Circle(dial, pad, -glm::two_pi<float>() / 0.4f);
  dial.touching = false;
  for (int i = 0; i < 120; ++i) UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  EXPECT_EQ(dial.currentIndices[1], 0);
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen.front(), 7);
  EXPECT_EQ(seen[1], 6);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_GE(dial.positions[1], 0.0f);
  EXPECT_LT(dial.positions[1], glm::two_pi<float>());
}

TEST(TwoAxisTouchpadDial, AFingerNearThePadCentreTurnsNothingAndDampsTheVelocity) {
  auto pad = std::make_shared<DialController>();
  TwoAxisTouchpadDial dial = AxisOneDial(50, false, 25.5f);
  dial.velocities[1] = 1.0f;
  const float position = dial.positions[1];
  dial.touching = true;
  dial.lastDirection = glm::vec2(1.0f, 0.0f);
  for (int i = 0; i < 5; ++i) {
    const float a = 0.7f * static_cast<float>(i + 1);
    pad->axes[0] = 0.2f * glm::vec2(std::cos(a), std::sin(a));
    UpdateTwoAxisTouchpadDial(dial, pad, kDt);
    EXPECT_NEAR(dial.velocities[1], std::pow(0.9f, float(i + 1)), 1e-5f) << i;
    EXPECT_FALSE(dial.movedThisFrame);
    EXPECT_NEAR(dial.lastDirection.x, std::cos(a), 1e-5f);
  }
  EXPECT_FLOAT_EQ(dial.positions[1], position);
  // Right at the centre not even the direction is taken.
  const glm::vec2 last = dial.lastDirection;
  pad->axes[0] = glm::vec2(0.005f, 0.0f);
  UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  EXPECT_EQ(dial.lastDirection, last);
}

TEST(TwoAxisTouchpadDial, TheFlipHandsControlToTheOtherAxisOnlyPastAQuarterTurn) {
  auto pad = std::make_shared<DialController>();
  TwoAxisTouchpadDial dial;
  dial.itemCounts[0] = 4;
  dial.itemCounts[1] = 50;
  dial.wrap = false;
  dial.targetAxis = 1;
  int updates = 0;
  while (dial.activeAxis == 0 && updates < 100) {
    EXPECT_LT(dial.flipAngle, glm::half_pi<float>() + 1e-6f);
    UpdateTwoAxisTouchpadDial(dial, pad, kDt);
    ++updates;
  }
  EXPECT_EQ(dial.activeAxis, 1);
  EXPECT_GE(dial.flipAngle, glm::half_pi<float>());
  EXPECT_EQ(updates, 16);
  for (int i = 0; i < 30; ++i) UpdateTwoAxisTouchpadDial(dial, pad, kDt);
  EXPECT_FLOAT_EQ(dial.flipAngle, glm::pi<float>());
  // While the flip runs the finger drives the axis still active.
  dial.targetAxis = 0;
  Touch(dial, pad);
  const float axis0 = dial.positions[0];
  const float axis1 = dial.positions[1];
  Circle(dial, pad, 0.5f);
  EXPECT_EQ(dial.activeAxis, 1);
  EXPECT_NEAR(dial.positions[1] - axis1, 0.4f * 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(dial.positions[0], axis0);
}

TEST(TwoAxisTouchpadDial, WithoutAControllerNoPulseAndNoCallback) {
  TwoAxisTouchpadDial dial = AxisOneDial(50, false, 25.5f);
  int calls = 0;
  dial.onIndexChanged = [&] { ++calls; };
  // Moved far by coasting: the index is left as it was.
  dial.inertia[1] = true;
  dial.velocities[1] = 20.0f;
  for (int i = 0; i < 50; ++i) UpdateTwoAxisTouchpadDial(dial, nullptr, kDt);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(dial.currentIndices[1], 25);
  EXPECT_GT(dial.positions[1] / (glm::two_pi<float>() / 50.0f), 30.0f);
}

}  // namespace

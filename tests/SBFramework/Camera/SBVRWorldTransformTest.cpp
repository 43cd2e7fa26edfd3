/*
 * Checks a transform that turns points about the z axis and then adds an offset, together with the
 * timed glides of both values. Matrix products use the turn alone, while points and positions also
 * take the offset. Glides advance only through Update(seconds), last a tenth of a second and share
 * one clock, so starting one affects another that is running.
 */
#include "SBFramework/SBVRWorldTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "SBFramework/Camera/GlmMatchers.h"

using VelmoraTest::Near;

namespace {
constexpr float kPi = glm::pi<float>();
}

TEST(WorldTransform, QuarterTurnAndShiftMapPointsBothWays) {
  SB::VRWorldTransform world;
  world.SetRotation(kPi / 2);
  world.SetOffset(glm::vec3(0, 0, 5));
  // The turn comes first, (1, 0, 0) to (0, 1, 0), and then the offset lifts it to z = 5. The
  // inverse must undo the two in reverse order.
  const glm::vec3 mapped = world.TransformPoint(glm::vec3(1, 0, 0));
  EXPECT_TRUE(Near(mapped, glm::vec3(0, 1, 5)));
  EXPECT_TRUE(Near(world.InverseTransformPoint(mapped), glm::vec3(1, 0, 0)));
  EXPECT_FLOAT_EQ(world.GetRotation(), kPi / 2);
}

TEST(WorldTransform, MatrixProductsIgnoreTheOffsetAndPositionsIncludeIt) {
  SB::VRWorldTransform world;
  world.SetRotation(kPi / 2);
  world.SetOffset(glm::vec3(7, 8, 9));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), kPi / 2, glm::vec3(0, 0, 1));
  const glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));

  EXPECT_TRUE(Near(world.Multiply(pose), turn * pose));
  EXPECT_TRUE(Near(world.MultiplyInverse(world.Multiply(pose)), pose));
  world.SetEyePose(pose);
  EXPECT_TRUE(Near(world.GetWorldMatrix(), turn * pose));
  // The position goes through turn and offset, (0, 1, 0) + (7, 8, 9) = (7, 9, 9), while the
  // identity pose contributes only its turned axes.
  EXPECT_TRUE(Near(world.TransformPose(glm::mat4(1.0f), glm::vec3(1, 0, 0)),
                   glm::translate(glm::mat4(1.0f), glm::vec3(7, 9, 9)) * turn));

  world.SetEyePosition(glm::vec3(1, 0, 0));
  world.SetAnchor(glm::vec3(0, 1, 0));
  EXPECT_TRUE(Near(world.GetTransformedEyePosition(), glm::vec3(7, 9, 9)));
  // The anchor (0, 1, 0) turns to (-1, 0, 0), and the offset brings it to (6, 8, 9).
  EXPECT_TRUE(Near(world.GetTransformedAnchor(), glm::vec3(6, 8, 9)));
}

// The short way is 20 degrees through 180; plain interpolation from 170 to -170 would be at 0
// halfway. The absolute value is taken because the half turn may be reported as pi or -pi. The
// second step overshoots the end and must land on the target.
TEST(WorldTransform, TurnFrom170To190DegreesPassesThroughTheBackNotThroughZero) {
  SB::VRWorldTransform world;
  world.SetRotation(glm::radians(170.0f));
  world.AnimateRotationTo(glm::radians(-170.0f));
  world.Update(0.05f);
  EXPECT_NEAR(std::fabs(world.GetRotation()), kPi, 1e-4f);
  world.Update(0.06f);
  EXPECT_NEAR(world.GetRotation(), glm::radians(-170.0f), 1e-5f);
  EXPECT_FALSE(world.IsAnimating());
}

// Offset glides from (0, 0, 0) to (10, 0, 0): the fraction of the way after
// a series of update steps, and whether the glide is still on.
struct GlideCase {
  std::string name;
  std::vector<float> steps;
  // Share of the full glide, elapsed time over 0.1 seconds, capped at 1.
  float fraction;
  bool stillAnimating;
};

class OffsetGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P(OffsetGlide, ReachesTheFractionOfElapsedTimeAndEndsOnTheTarget) {
  SB::VRWorldTransform world;
  world.AnimateOffsetTo(glm::vec3(10, 0, 0));
  for (float step : GetParam().steps) world.Update(step);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(10.0f * GetParam().fraction, 0, 0), 1e-4f));
  EXPECT_EQ(world.IsAnimating(), GetParam().stillAnimating);
}

// Two steps of 0.03 make 0.06 / 0.1 = 0.6. Fifty steps of 0.0005 make 0.025 seconds, a quarter of
// the way; counting whole milliseconds would lose each of them. Six hundred steps of 0.0002 make
// 0.12 seconds, past the end.
INSTANTIATE_TEST_SUITE_P(
    WorldTransform, OffsetGlide,
    ::testing::Values(
        GlideCase{"OneLongStepLandsExactly", {0.25f}, 1.0f, false},
        GlideCase{"TwoStepsOf30ms", {0.03f, 0.03f}, 0.6f, true},
        // Steps below a millisecond still advance (a fast renderer).
        GlideCase{"FiftyStepsOfHalfAMillisecond", std::vector<float>(50, 0.0005f), 0.25f, true},
        GlideCase{"HighFrameRateEndsOnTheTarget", std::vector<float>(600, 0.0002f), 1.0f, false}),
    [](const ::testing::TestParamInfo<GlideCase>& info) { return info.param.name; });

TEST(WorldTransform, StartingATurnRestartsTheSharedClockOfARunningShift) {
  SB::VRWorldTransform world;
  world.AnimateOffsetTo(glm::vec3(10, 0, 0));
  world.Update(0.05f);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(5, 0, 0)));
  world.AnimateRotationTo(1.0f);
  world.Update(0.01f);
  // Back to the shift's own start: 10 percent of the way.
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(1, 0, 0)));
}

TEST(WorldTransform, LongIdleTimeDoesNotDisturbTheNextGlide) {
  SB::VRWorldTransform world;
  // About 35 days of frames without a glide: more milliseconds than 32 bits hold.
  for (int i = 0; i < 3; ++i) world.Update(1.0e6f);
  world.AnimateOffsetTo(glm::vec3(10, 0, 0));
  world.Update(0.05f);
  EXPECT_TRUE(Near(world.GetOffset(), glm::vec3(5, 0, 0)));
}

TEST(WorldTransform, StopAnimationsLeavesValuesWhereTheyAre) {
  SB::VRWorldTransform world;
  world.AnimateOffsetTo(glm::vec3(10, 0, 0));
  world.AnimateRotationTo(1.0f);
  world.Update(0.05f);
  world.StopAnimations();
  const glm::vec3 offset = world.GetOffset();
  const float angle = world.GetRotation();
  world.Update(0.1f);
  EXPECT_TRUE(Near(world.GetOffset(), offset));
  // Compared exactly: a stopped turn must neither creep on nor jump to its target.
  EXPECT_EQ(world.GetRotation(), angle);
  EXPECT_FALSE(world.IsAnimating());
}

// Pose smoothing, pointer geometry and the do-nothing controller.
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "support/TestSupport.h"

namespace {

using SB::VR::IDevice;
using SB::VR::NullController;

glm::mat4 TurnZ(float degrees) {
  return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1));
}

// The angle about z of a rotation that turns only about z.
float AngleZ(const glm::mat4& m) { return glm::degrees(std::atan2(m[0][1], m[0][0])); }

// Positions and turns are applied to one device in separate runs, and each has its own expected
// end value, since the two are smoothed independently.
struct SmoothingCase {
  const char* name;
  float setting;
  std::vector<glm::vec3> positions;  // set in order
  glm::vec3 expected;
  std::vector<float> turns;  // degrees about z, set in order
  float expectedTurn;
};

class Smoothing : public ::testing::TestWithParam<SmoothingCase> {};

// Only EXPECT checks are used, so a failing case still reaches the last line, which puts the
// setting back for later tests.
TEST_P(Smoothing, PositionAndOrientation) {
  const SmoothingCase& c = GetParam();
  ConfigManager::SetFloatVariable("controllerSmoothing", c.setting);
  IDevice device("tracker", 3);
  for (const glm::vec3& p : c.positions) device.SetPosition(p);
  EXPECT_NEAR(device.position.x, c.expected.x, 1e-5f);
  EXPECT_NEAR(device.position.y, c.expected.y, 1e-5f);
  EXPECT_NEAR(device.position.z, c.expected.z, 1e-5f);
  for (float t : c.turns) device.SetOrientation(TurnZ(t));
  EXPECT_NEAR(AngleZ(device.orientation), c.expectedTurn, 1e-3f);
  // The last column stays that of a pure rotation; the position is kept apart from the
  // orientation.
  EXPECT_EQ(device.orientation[3], glm::vec4(0, 0, 0, 1));
  // A blend of matrix elements would shrink the axes; a determinant of 1 shows that the result is
  // still a rotation.
  EXPECT_NEAR(glm::determinant(glm::mat3(device.orientation)), 1.0f, 1e-5f);
  ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
}

// With a setting of 4, x goes from 4 to 4 + (8 - 4) / 4 = 5 and then to 5 + 3 / 4 = 5.75, while
// the angle goes from 90 to 90 + 80 / 4 = 110 and then to 110 + 60 / 4 = 125. On the shorter arc,
// -170 counts as 190, so 170 moves by 20 / 4 to 175.
INSTANTIATE_TEST_SUITE_P(
    Table, Smoothing,
    ::testing::Values(
        // 1 follows exactly, including the first pose.
        SmoothingCase{"off", 1.0f, {{1, 2, 3}, {4, 5, -6}}, {4, 5, -6}, {30, 170}, 170},
        // 4: the first pose as is, then a quarter of the remaining distance.
        SmoothingCase{"quarterFirst", 4.0f, {{4, 0, 0}}, {4, 0, 0}, {90}, 90},
        SmoothingCase{"quarterSecond", 4.0f, {{4, 0, 0}, {8, 0, 0}}, {5, 0, 0}, {90, 170}, 110},
        SmoothingCase{"quarterThird", 4.0f, {{4, 0, 0}, {8, 0, 0}, {8, 0, 0}}, {5.75f, 0, 0},
                      {90, 170, 170}, 125},
        // The shorter arc: from 170 towards -170 goes through 180.
        SmoothingCase{"shorterArc", 4.0f, {{1, 1, 1}}, {1, 1, 1}, {170, -170}, 175},
        // A device at the exact origin counts as never set and snaps.
        SmoothingCase{"originSnaps", 4.0f, {{0, 0, 0}, {2, 0, 0}}, {2, 0, 0}, {0, 40}, 40},
        // Not above zero: not used, poses followed exactly.
        SmoothingCase{"zeroRefused", 0.0f, {{4, 0, 0}, {8, 0, 0}}, {8, 0, 0}, {90, 170}, 170},
        SmoothingCase{"negativeRefused", -2.0f, {{4, 0, 0}, {8, 0, 0}}, {8, 0, 0}, {90, 170},
                      170}),
    [](const ::testing::TestParamInfo<SmoothingCase>& info) { return info.param.name; });

TEST(Smoothing, RefusedSettingIsNamedAtMostOnce) {
  VelmoraTest::RecordingSink sink;
  ConfigManager::SetFloatVariable("controllerSmoothing", -1.0f);
  EXPECT_EQ(IDevice::SmoothingFraction(), 1.0f);
  EXPECT_EQ(IDevice::SmoothingFraction(), 1.0f);
  // NaN compares false with everything, so it is refused only if the check asks for a value above
  // zero.
  ConfigManager::SetFloatVariable("controllerSmoothing", std::nanf(""));
  EXPECT_EQ(IDevice::SmoothingFraction(), 1.0f);
  int warnings = 0;
  for (const std::string& line : sink.Calls())
    if (line.find("controllerSmoothing") != std::string::npos) ++warnings;
  // The count may be 0, because the refused values in the table above can have used up the one
  // warning earlier in the same process.
  EXPECT_LE(warnings, 1);
  ConfigManager::SetFloatVariable("controllerSmoothing", 2.0f);
  // The fraction is one over the setting.
  EXPECT_EQ(IDevice::SmoothingFraction(), 0.5f);
  ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
}

// The identity pose exposes the built-in offset of the tip and the tilt of the pointer. glm
// indexes columns first, so frame[1] is the y axis, (0, 0.866, -0.5), which is a turn of -30
// degrees about x.
TEST(Pointer, AtOriginWithIdentity) {
  NullController controller("right_controller", 1);
  const glm::vec3 tip = controller.GetPointerPosition();
  EXPECT_NEAR(tip.x, 0.0f, 1e-7f);
  EXPECT_NEAR(tip.y, 0.0022435f, 1e-6f);
  EXPECT_NEAR(tip.z, 0.0799685f, 1e-6f);
  const glm::mat4 frame = controller.GetPointerTransform();
  EXPECT_NEAR(frame[1][1], 0.8660254f, 1e-7f);
  EXPECT_NEAR(frame[1][2], -0.5f, 1e-7f);
  EXPECT_NEAR(frame[2][1], 0.5f, 1e-7f);
}

TEST(Pointer, FollowsPoseOfController) {
  // Turned 90 degrees about z and moved: the tip turns with the frame.
  NullController controller("c", 0);
  controller.SetOrientation(TurnZ(90));
  controller.SetPosition(glm::vec3(1, 2, 3));
  const glm::vec3 tip = controller.GetPointerPosition();
  EXPECT_NEAR(tip.x, 1.0f - 0.0022435f, 1e-6f);
  EXPECT_NEAR(tip.y, 2.0f, 1e-6f);
  EXPECT_NEAR(tip.z, 3.0f + 0.0799685f, 1e-6f);
}

TEST(NullController, SharedInputsAndNoSmoothing) {
  // A plain IDevice would stop at 5 for the two positions below, as in the quarterSecond case;
  // this controller must land on 8.
  ConfigManager::SetFloatVariable("controllerSmoothing", 4.0f);
  NullController a("a", 0);
  NullController b("b", 1);
  EXPECT_EQ(a.GetType(), IDevice::DT_CONTROLLER);
  // Both controllers hand out the same vector, so writing through one would show in the other.
  EXPECT_EQ(&a.GetAxes(), &b.GetAxes());
  EXPECT_EQ(a.GetAxes(), std::vector<glm::vec2>(2, glm::vec2(0.0f)));
  EXPECT_EQ(a.GetButtonStates(), std::vector<int>(5, 0));
  a.SetPosition(glm::vec3(4, 0, 0));
  a.SetPosition(glm::vec3(8, 0, 0));
  EXPECT_EQ(a.position, glm::vec3(8, 0, 0));
  a.Vibrate(1.0f, 0);
  EXPECT_FALSE(a.IsRightHand());
  ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
}

// EXPECT_STREQ compares characters; the texts are C strings, for which EXPECT_EQ would compare
// addresses.
TEST(Buttons, DisplayTexts) {
  using B = SB::VR::IController;
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_MENU), "Menu");
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_AX), "A/X");
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_GRIP), "Grip");
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_TOUCHPAD), "Touchpad");
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_TRIGGER), "Trigger");
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_START), "");
  EXPECT_STREQ(B::GetButtonText(B::BUTTON_NONE), "");
}

}  // namespace

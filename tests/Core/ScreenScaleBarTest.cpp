// The scale bar's rounding, its label cache and the line and label it queues.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenScaleBar.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

// Checks how a length turns into a rounded value and text, when the label is rebuilt, and what
// Draw queues in the renderer. The rounding tests call the static Compute and need no GL context,
// while the fixture tests build label textures and skip without one. In those, SetLength comes
// before Draw, because a bar without a label queues nothing. The edge setting is held by
// ConfigManager and shared between tests, so the fixture puts it back to false before and after
// each one.
bool HasGLContext();

namespace {

struct RoundingCase {
  double x;          // the value after unit scaling
  double unitScale;  // metres per unit of x
  int shown;
  const char* label;
};

class ScaleBarRounding : public ::testing::TestWithParam<RoundingCase> {};

// The test runs Compute backwards: 12.3 µm divided by 0.015 gives a length of 0.00082 m, which
// Compute has to bring back to 12.3 before it rounds.
TEST_P(ScaleBarRounding, RoundsToTheShownValueAndUnit) {
  const RoundingCase& c = GetParam();
  // The bar stands for 0.015 of the given length.
  const float length = static_cast<float>(c.x * c.unitScale / 0.015);
  const ScreenScaleBar::Value v = ScreenScaleBar::Compute(length, false);
  EXPECT_EQ(v.shown, c.shown);
  EXPECT_EQ(v.Label(), c.label);
  // The ratio is the shown value over the exact one, 160 / 157 = 1.019, so a bar stretched by it
  // is as long as its label says.
  EXPECT_NEAR(v.ratio, c.shown / c.x, 1e-4);
}

// The rows fit steps of 1 below ten, 5 in the tens and 10 in the hundreds: 47 goes to 45, and 157
// to 160 rather than 155.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ScaleBarRounding,
    ::testing::Values(RoundingCase{12.3, 1e-6, 10, "10 \xCE\xBCm"},  // fives round down here
                      RoundingCase{157, 1e-6, 160, "160 \xCE\xBCm"},
                      RoundingCase{7.6, 1e-6, 8, "8 \xCE\xBCm"},
                      RoundingCase{1.5, 1.0, 2, "2 m"},  // metres carry their unit
                      RoundingCase{340, 1e-9, 340, "340 nm"},
                      RoundingCase{3.2, 1e-3, 3, "3 mm"},
                      RoundingCase{47, 1e-2, 45, "45 cm"}));

// With the second argument true the number is rounded the same way but gets no metric prefix.
TEST(ScaleBarRounding, VoxelUnitsKeepTheNumber) {
  const ScreenScaleBar::Value v = ScreenScaleBar::Compute(157 / 0.015f, true);
  EXPECT_EQ(v.Label(), "160 voxels");
}

// Converting infinity or NaN to int is undefined in C++, so Compute must catch them first. The
// test asks just for a value that is not negative.
TEST(ScaleBarRounding, NonFiniteAndNegativeLengthsStayDefined) {
  EXPECT_GE(ScreenScaleBar::Compute(std::numeric_limits<float>::infinity(), false).shown, 0);
  EXPECT_GE(ScreenScaleBar::Compute(std::numeric_limits<float>::quiet_NaN(), false).shown, 0);
  EXPECT_EQ(ScreenScaleBar::Compute(-5.0f, false).shown, 0);
}

class ScaleBarWithGL : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    // SetUp runs for every test but the search path belongs to the process, so it is added once.
    static bool fontsAdded = false;
    if (!fontsAdded) {
      SB::FileSystem::AddResourcesSearchPath(VELMORA_CORE_TEST_FONTS);
      fontsAdded = true;
    }
    Core::LoadFontStyles();
    ConfigManager::SetBoolVariable("scaleBarRightEdge", false);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, hence the second check for a context.
    if (HasGLContext()) ConfigManager::SetBoolVariable("scaleBarRightEdge", false);
  }
  GeometryRenderer renderer;
};

TEST_F(ScaleBarWithGL, SameLengthTwiceKeepsTheLabelAndResetDropsIt) {
  ScreenScaleBar bar(&renderer);
  EXPECT_FALSE(bar.HasLabel());
  bar.SetLength(12.3e-6f / 0.015f, false);
  ASSERT_TRUE(bar.HasLabel());
  const SB::TexturePtr first = bar.GetLabel();
  EXPECT_EQ(bar.GetLabelText(), "10 \xCE\xBCm");
  EXPECT_GT(bar.GetLabelSize().x, 0);
  EXPECT_EQ(bar.GetLabelBuildCount(), 1);
  bar.SetLength(12.3e-6f / 0.015f, false);
  // An unchanged length must not build a new texture, so SetLength can be called repeatedly at
  // little cost.
  EXPECT_EQ(bar.GetLabelBuildCount(), 1);
  EXPECT_EQ(bar.GetLabel(), first);

  bar.Reset();
  EXPECT_FALSE(bar.HasLabel());
  bar.Draw(glm::mat4(1.0f));
  EXPECT_TRUE(renderer.GetVertices().empty());
  // After a reset the same length builds the label again.
  bar.SetLength(12.3e-6f / 0.015f, false);
  EXPECT_TRUE(bar.HasLabel());
  EXPECT_EQ(bar.GetLabelBuildCount(), 2);
}

TEST_F(ScaleBarWithGL, DrawQueuesALineAndALabelAlongColumnZero) {
  for (bool rightEdge : {false, true}) {
    SCOPED_TRACE(rightEdge ? "right edge" : "left edge");
    ConfigManager::SetBoolVariable("scaleBarRightEdge", rightEdge);
    // A fresh renderer for each edge makes the counts below start from zero.
    GeometryRenderer local;
    ScreenScaleBar bar(&local);
    bar.SetLength(157e-6f / 0.015f, false);
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    bar.Draw(m);
    const auto& vertices = local.GetVertices();
    // Two vertices end the line and the third anchors the label, which is why there are only two
    // line indices.
    ASSERT_EQ(vertices.size(), 3u);
    ASSERT_EQ(local.GetLineIndices().size(), 2u);
    ASSERT_EQ(local.GetBillboards().size(), 1u);
    const float a = bar.GetValueRatio() * 0.015f;
    EXPECT_NEAR(a, 160.0f / 157.0f * 0.015f, 1e-6);
    const float sign = rightEdge ? -1.0f : 1.0f;
    EXPECT_NEAR(glm::distance(vertices[0].position, glm::vec3(1, 2, 3)), 0.0f, 1e-6);
    EXPECT_NEAR(vertices[1].position.x, 1 + sign * a, 1e-6);
    // The label sits at half the nominal 0.015, not half the stretched bar: 0.0075 against
    // 0.00764, a gap the tolerance would catch.
    EXPECT_NEAR(vertices[2].position.x, 1 + sign * 0.0075f, 1e-6);
    EXPECT_NEAR(vertices[2].position.y, 2.003f, 1e-6);
    EXPECT_EQ(vertices[0].color[0], 220);
    EXPECT_EQ(local.GetBillboards()[0].texture, bar.GetLabel());
  }
}

TEST_F(ScaleBarWithGL, HighContrastDrawsBlack) {
  ScreenScaleBar bar(&renderer);
  bar.SetLength(1.0f, false);
  bar.SetHighContrast(true);
  bar.Draw(glm::mat4(1.0f));
  ASSERT_FALSE(renderer.GetVertices().empty());
  EXPECT_EQ(renderer.GetVertices()[0].color[0], 0);
  EXPECT_EQ(renderer.GetVertices()[0].color[3], 255);
}

}  // namespace

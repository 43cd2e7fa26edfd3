// The wristwatch in a running engine (Xvfb): the digits follow an injected
// clock, and the watch sits at its mounting offset on the controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "VirtualDisplay/Wristwatch.h"

// Asked before a Core is built, so a run without a GL context skips these tests instead of
// failing.
bool HasGLContext();

namespace {

// The other fields stay zero, as the tests set the time by hour and minute alone.
std::tm At(int hour, int minute) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

class WristwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    watch = core->GetWristwatch();
    ASSERT_NE(watch, nullptr);
    // The clock reads `now` at each call, so a test moves time by assigning to `now` before it
    // calls Update.
    watch->SetClock([this] { return now; });
  }
  // Returns a reference to the material's own texture slot, so that ForgetDigits can empty it in
  // place.
  SB::TexturePtr& Slot(int digit) {
    SB::SceneNode* node = watch->GetRoot()->Find("segDisplay_" + std::to_string(digit));
    EXPECT_NE(node, nullptr);
    EXPECT_FALSE(node->GetRenderProxies().empty());
    auto& textures = node->GetRenderProxies().front().GetMaterial()->GetTextures();
    EXPECT_FALSE(textures.empty());
    return textures.front();
  }
  // The digit each display shows (-1: none of the ten digit textures).
  std::vector<int> Shown() {
    std::vector<int> digits;
    for (int slot = 0; slot < 4; ++slot) {
      int shown = -1;
      for (int d = 0; d < 10; ++d)
        if (Slot(slot) && Slot(slot) == watch->GetDigitTexture(d)) shown = d;
      digits.push_back(shown);
    }
    return digits;
  }
  // Empties every digit's texture so that the next update shows which
  // digits it assigns.
  void ForgetDigits() {
    for (int slot = 0; slot < 4; ++slot) Slot(slot).reset();
  }

  std::unique_ptr<Core> core;
  Wristwatch* watch = nullptr;
  std::tm now = At(0, 0);
};

TEST_F(WristwatchTest, TheDigitTexturesAreTheTenDistinctSegmentPictures) {
  for (int d = 0; d < 10; ++d) {
    ASSERT_TRUE(watch->GetDigitTexture(d)) << d;
    // Compares each pair once. Shown() depends on this, since two digits sharing a texture could
    // not be told apart.
    for (int e = 0; e < d; ++e) EXPECT_NE(watch->GetDigitTexture(d), watch->GetDigitTexture(e));
  }
}

TEST_F(WristwatchTest, TheFirstUpdateShowsTheTimeWhateverItIs) {
  struct Row {
    int hour, minute;
    std::vector<int> digits;
  };
  const std::vector<Row> rows = {
      {9, 5, {0, 9, 0, 5}}, {0, 30, {0, 0, 3, 0}}, {0, 0, {0, 0, 0, 0}}, {23, 59, {2, 3, 5, 9}}};
  for (const Row& row : rows) {
    // A new watch for each row makes its update the first one. The 0:00 row matters most: a watch
    // that started out assuming 0:00 would see no change and assign nothing.
    Wristwatch fresh(core.get());
    fresh.Init();
    // Slot() and Shown() work through this pointer. It is cleared at the end of the pass because
    // `fresh` is destroyed there.
    watch = &fresh;
    now = At(row.hour, row.minute);
    fresh.SetClock([this] { return now; });
    fresh.Update(0.016f);
    EXPECT_EQ(Shown(), row.digits) << row.hour << ":" << row.minute;
    watch = nullptr;
  }
}

TEST_F(WristwatchTest, AChangeReassignsOnlyTheDigitsThatMayHaveChanged) {
  now = At(19, 59);
  watch->Update(0.0f);
  EXPECT_EQ(Shown(), (std::vector<int>{1, 9, 5, 9}));

  ForgetDigits();
  // From 19:59 to 20:00 all four digits change, so every emptied slot must be filled again.
  now = At(20, 0);
  watch->Update(0.0f);
  EXPECT_EQ(Shown(), (std::vector<int>{2, 0, 0, 0}));

  ForgetDigits();
  now = At(20, 1);
  watch->Update(0.0f);
  // From 20:00 to 20:01 only the last slot is assigned. The -1 entries are slots left as
  // ForgetDigits emptied them.
  EXPECT_EQ(Shown(), (std::vector<int>{-1, -1, -1, 1}));

  // The same minute again assigns nothing.
  ForgetDigits();
  watch->Update(0.0f);
  EXPECT_EQ(Shown(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(WristwatchTest, TheWatchSitsAtTheMountingOffsetOfItsController) {
  struct Row {
    int kind;
    bool primary;
    glm::vec3 offset;
  };
  const std::vector<Row> rows = {
      {0, true, {-0.03f, -0.02f, -0.01f}}, {0, false, {-0.03f, 0.02f, -0.01f}},
      {2, true, {-0.03f, -0.15f, 0.0f}},   {2, false, {-0.03f, 0.15f, -0.03f}},
      {3, true, {-0.03f, -0.05f, 0.0f}},   {3, false, {-0.03f, 0.05f, 0.0f}},
      {1, true, {-0.02f, -0.06f, 0.0f}},   {1, false, {-0.02f, 0.06f, 0.0f}},
      {7, true, {-0.02f, -0.06f, 0.0f}},   {7, false, {-0.02f, 0.06f, 0.0f}},
  };
  // A controller turned a quarter about z and standing at (1, 2, 3): the
  // offset is taken in the controller's frame.
  glm::mat4 pose(0.0f);
  // glm stores matrices by column: the controller's x axis points along world y, its y axis along
  // negative world x, and the last column is its position.
  pose[0] = glm::vec4(0, 1, 0, 0);
  pose[1] = glm::vec4(-1, 0, 0, 0);
  pose[2] = glm::vec4(0, 0, 1, 0);
  pose[3] = glm::vec4(1, 2, 3, 1);
  // The setting outlives this test, so its value is kept and put back after the loop.
  const bool saved = ConfigManager::GetBoolVariable("isPrimaryWristHand");
  for (const Row& row : rows) {
    ConfigManager::SetBoolVariable("isPrimaryWristHand", row.primary);
    // Hand and kind are set before the pose, so that the placement read back below is made with
    // this row's values.
    watch->SetControllerKind(row.kind);
    watch->SetTransform(pose);
    const glm::mat4 placed = watch->GetTransform();
    // The quarter turn takes an offset (x, y, z) to (-y, x, z). For the first row, (-0.03, -0.02,
    // -0.01) gives (1.02, 1.97, 2.99).
    const glm::vec3 expected(1.0f - row.offset.y, 2.0f + row.offset.x, 3.0f + row.offset.z);
    EXPECT_NEAR(placed[3].x, expected.x, 1e-6f) << row.kind << " " << row.primary;
    EXPECT_NEAR(placed[3].y, expected.y, 1e-6f) << row.kind << " " << row.primary;
    EXPECT_NEAR(placed[3].z, expected.z, 1e-6f) << row.kind << " " << row.primary;
    // The offset only moves the watch, so its axes must remain those of the controller.
    EXPECT_EQ(glm::vec3(placed[0]), glm::vec3(pose[0]));
    EXPECT_EQ(glm::vec3(placed[1]), glm::vec3(pose[1]));
  }
  ConfigManager::SetBoolVariable("isPrimaryWristHand", saved);
}

}  // namespace

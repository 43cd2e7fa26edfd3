// The head slab of a real volume project under a GL core (Mesa under Xvfb):
// the planes it puts into the project's cut planes for random viewers and
// placements, checked against an independent numpy computation, and the
// settings and scales that change them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/HeadSlabManager/HeadSlabManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "support/TestSupport.h"

namespace head_slab {

glm::mat4 RandomRotation(std::mt19937& random) {
  std::normal_distribution<float> normal;
  return glm::mat4_cast(
      glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random))));
}

class HeadSlabTest : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "slab", 0, glm::ivec3(16)));
    m_slab = m_project->GetSlabManager();
    ASSERT_NE(m_slab, nullptr);
    EXPECT_FALSE(m_slab->GetIsEnabled());
    EXPECT_FALSE(m_slab->GetIsRightHand());
    ConfigManager::SetFloatVariable("slabWidthR", 2.0f);
    ConfigManager::SetFloatVariable("slabWidthL", 5.0f);
  }
  void TearDown() override {
    m_slab.reset();
    RoiTest::ProjectFixture::TearDown();
  }
  // The slab's planes as the project holds them.
  std::pair<glm::vec4, glm::vec4> Planes() const {
    const std::vector<glm::vec4> planes = m_project->GetPlaneList();
    return {planes[0], planes[1]};
  }
  // The slab's thickness in world units, measured between its planes.
  float WorldThickness() const {
    const auto [a, b] = Planes();
    const glm::vec3 n(a);
    const glm::vec3 onA = -a.w * n;  // n is a unit vector
    const glm::vec3 onB = b.w * n;
    const glm::mat4 m = m_project->GetTransformation()->GetCorrectedTransform();
    return glm::length(glm::vec3(m * glm::vec4(onB, 1.0f)) - glm::vec3(m * glm::vec4(onA, 1.0f)));
  }

  VoxelProject* m_project = nullptr;
  std::shared_ptr<HeadSlabManager> m_slab;
  SB::VRWorldTransform m_world;
};

TEST_F(HeadSlabTest, PlanesForRandomPosesEqualNumpy) {
  std::mt19937 random(86);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> positive(0.5f, 2.0f);
  ITransformation& placement = *m_project->GetTransformation();
  const std::filesystem::path poses = m_dir.Path() / "poses.txt";
  {
    std::ofstream out(poses);
    out.precision(9);
    for (int i = 0; i < 40; ++i) {
      m_world.SetRotation(3.0f * unit(random));
      m_world.SetOffset(glm::vec3(unit(random), unit(random), unit(random)));
      glm::mat4 pose = RandomRotation(random);
      pose[3] = glm::vec4(unit(random), 1.5f + 0.3f * unit(random), unit(random), 1.0f);
      m_world.SetEyePose(pose);
      m_world.SetEyePosition(glm::vec3(pose[3]));
      placement.SetTranslation(glm::vec3(unit(random), 1.0f + unit(random), unit(random)));
      placement.SetRotation(RandomRotation(random));
      placement.SetScale(0.02f + 0.08f * positive(random));
      placement.SetCorrectionScale(glm::vec3(positive(random), positive(random), positive(random)));
      const bool right = i % 2 == 0;
      m_slab->SetIsEnabled(true);
      m_slab->SetIsRightHand(right);
      m_slab->Update(&m_world, m_project);
      ASSERT_TRUE(m_project->GetIsSlab());
      const auto [a, b] = Planes();
      const auto write = [&](const float* v, int n) {
        for (int k = 0; k < n; ++k) out << v[k] << ' ';
      };
      write(glm::value_ptr(m_world.GetWorldMatrix()), 16);
      const glm::vec3 eye = m_world.GetTransformedEyePosition();
      write(glm::value_ptr(eye), 3);
      const glm::vec3 t = placement.GetTranslation();
      write(glm::value_ptr(t), 3);
      write(glm::value_ptr(placement.GetRotation()), 16);
      out << placement.GetScale() << ' ';
      const glm::vec3 c = placement.GetCorrectionScale();
      write(glm::value_ptr(c), 3);
      out << (right ? 2.0f : 5.0f) << ' ';
      write(glm::value_ptr(a), 4);
      write(glm::value_ptr(b), 4);
      out << '\n';
    }
  }
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/HeadSlabManager/head_slab_reference.py")
          .string() +
      " " + poses.string() + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  double worst = 1.0;
  ASSERT_EQ(std::sscanf(result.output.c_str(), "%lf", &worst), 1) << result.output;
  EXPECT_LT(worst, 1e-5) << result.output;
}

TEST_F(HeadSlabTest, WidthsScalesAndTheSwitch) {
  ITransformation& placement = *m_project->GetTransformation();
  placement.SetCorrectionScale(glm::vec3(1.0f));
  placement.SetScale(0.05f);
  glm::mat4 pose = glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  pose[3] = glm::vec4(0.1f, 1.6f, -0.2f, 1.0f);
  m_world.SetEyePose(pose);
  m_world.SetEyePosition(glm::vec3(pose[3]));

  // Switched off: nothing is computed, no slab is set.
  m_slab->Update(&m_world, m_project);
  EXPECT_FALSE(m_project->GetIsSlab());
  EXPECT_EQ(m_project->GetPlaneCount(), 0);

  // Only the hand's own width counts; the project-space thickness is it.
  m_slab->SetIsEnabled(true);
  m_slab->SetIsRightHand(true);
  m_slab->Update(&m_world, m_project);
  auto [a, b] = Planes();
  EXPECT_NEAR(a.w + b.w, 2.0f, 1e-4f);
  ConfigManager::SetFloatVariable("slabWidthL", 9.0f);
  m_slab->Update(&m_world, m_project);
  EXPECT_NEAR(Planes().first.w + Planes().second.w, 2.0f, 1e-4f);
  m_slab->SetIsRightHand(false);
  m_slab->Update(&m_world, m_project);
  EXPECT_NEAR(Planes().first.w + Planes().second.w, 9.0f, 1e-4f);
  ConfigManager::SetFloatVariable("slabWidthR", 4.0f);
  m_slab->Update(&m_world, m_project);
  EXPECT_NEAR(Planes().first.w + Planes().second.w, 9.0f, 1e-4f);

  // Twice the scale: twice the thickness in the world, the same in the project.
  const float thin = WorldThickness();
  EXPECT_NEAR(thin, 9.0f * 0.05f, 1e-4f);
  placement.SetScale(0.1f);
  m_slab->Update(&m_world, m_project);
  EXPECT_NEAR(WorldThickness(), 2.0f * thin, 1e-4f);
  EXPECT_NEAR(Planes().first.w + Planes().second.w, 9.0f, 1e-4f);

  // Width 0: both planes pass through the point 0.4 in front of the eye,
  // with opposite normals.
  ConfigManager::SetFloatVariable("slabWidthL", 0.0f);
  m_slab->Update(&m_world, m_project);
  std::tie(a, b) = Planes();
  EXPECT_EQ(glm::vec3(a), -glm::vec3(b));
  EXPECT_EQ(a.w, -b.w);
  const glm::vec3 forward = -glm::vec3(m_world.GetWorldMatrix()[2]);
  const glm::vec3 p0 = placement.TransformPositionToObjectSpace(
      m_world.GetTransformedEyePosition() + 0.4f * forward);
  EXPECT_NEAR(glm::dot(glm::vec3(a), p0) + a.w, 0.0f, 1e-4f);
  // The kept side is away from the eye.
  const glm::vec3 eyeInProject =
      placement.TransformPositionToObjectSpace(m_world.GetTransformedEyePosition());
  EXPECT_LT(glm::dot(glm::vec3(a), eyeInProject) + a.w, 0.0f);

  // Switching off stops the updates: the planes stay as they were.
  m_slab->SetIsEnabled(false);
  ConfigManager::SetFloatVariable("slabWidthL", 3.0f);
  m_slab->Update(&m_world, m_project);
  EXPECT_EQ(Planes().first, a);

  // The project's own frame keeps the slab on the core's viewer.
  m_slab->SetIsEnabled(true);
  m_project->ResetCutPlaneObject();
  ASSERT_FALSE(m_project->GetIsSlab());
  m_project->Update(0.016f);
  EXPECT_TRUE(m_project->GetIsSlab());
}

}  // namespace head_slab

// The box's transform and reach test, checked against a float64 numpy
// computation of the signed distance for posed boxes, at the centre, the face
// centres, the edge midpoints and the corners, inside and outside.

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "InteractiveObject/InteractiveCuboid.h"
#include "support/TestSupport.h"

namespace {

struct BoxPose {
  glm::vec3 position;
  glm::vec3 axis;
  float angle;
  float scale;
  glm::vec3 size;
};

InteractiveCuboid MakeBox(const BoxPose& pose) {
  InteractiveCuboid box;
  box.SetSize(pose.size);
  box.SetScale(pose.scale);
  box.SetTransform(pose.position, glm::rotate(glm::mat4(1.0f), pose.angle, pose.axis));
  return box;
}

TEST(InteractiveCuboidTest, ConstructionGivesEmptyUnitBoxAtOrigin) {
  InteractiveCuboid box;
  EXPECT_EQ(box.m_size, glm::vec3(0.0f));
  EXPECT_EQ(box.GetScale(), 1.0f);
  EXPECT_EQ(box.m_position, glm::vec3(0.0f));
  EXPECT_EQ(box.m_rotation, glm::mat4(1.0f));
  EXPECT_TRUE(box.m_isVisible);
  EXPECT_EQ(box.GetTransform(), glm::mat4(1.0f));
}

TEST(InteractiveCuboidTest, TransformIsTranslationRotationThenUniformScale) {
  InteractiveCuboid box = MakeBox({{1, 2, 3}, {0, 0, 1}, 1.5707964f, 2.0f, {1, 1, 1}});
  const glm::mat4 m = box.GetTransform();
  // Local x (scaled by 2) turns onto world y; the position is the last column.
  const glm::vec3 x = glm::vec3(m * glm::vec4(1, 0, 0, 1));
  EXPECT_NEAR(x.x, 1.0f, 1e-5f);
  EXPECT_NEAR(x.y, 4.0f, 1e-5f);
  EXPECT_NEAR(x.z, 3.0f, 1e-5f);
  EXPECT_EQ(glm::vec3(m[3]), glm::vec3(1, 2, 3));
}

// The cases the reach rule is known for, in exact float arithmetic.
struct ReachCase {
  const char* name;
  glm::vec3 size;
  glm::vec3 position;
  float scale;
  glm::vec3 point;
  float reach;
  bool expected;
};

class ReachRuleTest : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachRuleTest, Answers) {
  const ReachCase& c = GetParam();
  InteractiveCuboid box;
  box.SetSize(c.size);
  box.SetScale(c.scale);
  box.m_position = c.position;
  EXPECT_EQ(box.IsIntersecting(c.point, c.reach), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Box, ReachRuleTest,
    testing::Values(
        // Centre of a (0.2, 0.4, 0.6) box: smallest half extent 0.1.
        ReachCase{"centre at -(half)-allowance", {0.2f, 0.4f, 0.6f}, {-0.1f, -0.2f, -0.3f}, 1.0f,
                  {0, 0, 0}, -0.15f, true},
        ReachCase{"centre below that", {0.2f, 0.4f, 0.6f}, {-0.1f, -0.2f, -0.3f}, 1.0f, {0, 0, 0},
                  -0.16f, false},
        // 0.1 beyond the +x face of a box centred on the origin.
        ReachCase{"0.1 outside, reach 0.05", {0.2f, 0.2f, 0.2f}, {-0.1f, -0.1f, -0.1f}, 1.0f,
                  {0.2f, 0, 0}, 0.05f, true},
        ReachCase{"0.1 outside, reach 0.04", {0.2f, 0.2f, 0.2f}, {-0.1f, -0.1f, -0.1f}, 1.0f,
                  {0.2f, 0, 0}, 0.04f, false},
        // Scale 2 grows the unit box from its corner at the position: (1.5, 1.5, 1.5)
        // is inside it, (-0.5, 0.5, 0.5) is still 0.5 outside.
        ReachCase{"scaled box grows away from the corner", {1, 1, 1}, {0, 0, 0}, 2.0f,
                  {1.5f, 1.5f, 1.5f}, 0.0f, true},
        ReachCase{"scaled box does not grow past the corner", {1, 1, 1}, {0, 0, 0}, 2.0f,
                  {-0.5f, 0.5f, 0.5f}, 0.1f, false},
        ReachCase{"unscaled box does not reach (1.5, 1.5, 1.5)", {1, 1, 1}, {0, 0, 0}, 1.0f,
                  {1.5f, 1.5f, 1.5f}, 0.5f, false}));

// Reach tests at the centre, faces, edges and corners of posed boxes, inside,
// on and beyond the surface, against numpy's distance.
TEST(InteractiveCuboidTest, ReachMatchesNumpyDistanceAtFacesEdgesAndCorners) {
  const std::vector<BoxPose> poses = {
      {{0.3f, -0.2f, 0.5f}, {1, 2, 3}, 0.7f, 1.7f, {0.4f, 0.25f, 0.1f}},
      {{0, 0, 0}, {0, 1, 0}, 0.0f, 2.0f, {1, 1, 1}},
      {{-1.0f, 0.5f, 2.0f}, {0, 0, 1}, 2.5f, 0.5f, {2.0f, 0.5f, 1.0f}},
  };
  const std::vector<float> offsets = {-0.01f, 0.0f, 0.03f, 0.12f, 0.4f};

  struct Sample {
    size_t pose;
    glm::vec3 world;
  };
  std::vector<Sample> samples;
  for (size_t i = 0; i < poses.size(); ++i) {
    const InteractiveCuboid box = MakeBox(poses[i]);
    const glm::vec3 half = poses[i].size * 0.5f;
    for (int ux = -1; ux <= 1; ++ux) {
      for (int uy = -1; uy <= 1; ++uy) {
        for (int uz = -1; uz <= 1; ++uz) {
          const glm::vec3 u(ux, uy, uz);
          const bool centre = ux == 0 && uy == 0 && uz == 0;
          for (float offset : offsets) {
            if (centre && offset != 0.0f) continue;
            const glm::vec3 normal = centre ? glm::vec3(0.0f) : glm::normalize(u);
            const glm::vec3 local = half + u * half + normal * offset;
            samples.push_back({i, glm::vec3(box.GetTransform() * glm::vec4(local, 1.0f))});
          }
        }
      }
    }
  }

  VelmoraTest::TempDir tmp;
  {
    std::ofstream out(tmp / "points.txt");
    out.precision(9);
    for (const Sample& s : samples) {
      const BoxPose& p = poses[s.pose];
      out << p.position.x << ' ' << p.position.y << ' ' << p.position.z << ' ' << p.axis.x << ' '
          << p.axis.y << ' ' << p.axis.z << ' ' << p.angle << ' ' << p.scale << ' ' << p.size.x
          << ' ' << p.size.y << ' ' << p.size.z << ' ' << s.world.x << ' ' << s.world.y << ' '
          << s.world.z << '\n';
    }
  }
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/InteractiveObject/box_distance.py").string();
  const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' '" +
                                              (tmp / "points.txt").string() + "' '" +
                                              (tmp / "distances.txt").string() + "' 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(tmp / "distances.txt");
  std::vector<double> distances;
  for (double d; in >> d;) distances.push_back(d);
  ASSERT_EQ(distances.size(), samples.size());

  int checked = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    const InteractiveCuboid box = MakeBox(poses[samples[k].pose]);
    const double threshold = distances[k] - 0.05;
    // Just above and just below the threshold, and a few fixed reaches away from it.
    for (double reach : {threshold + 2e-3, threshold - 2e-3, 0.0, 0.1, -0.2}) {
      if (std::abs(reach - threshold) < 1e-3) continue;
      const bool expected = reach >= threshold;
      EXPECT_EQ(box.IsIntersecting(samples[k].world, static_cast<float>(reach)), expected)
          << "pose " << samples[k].pose << " sample " << k << " distance " << distances[k]
          << " reach " << reach;
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
}

TEST(InteractiveCuboidTest, ReachDoesNotLookAtVisibility) {
  InteractiveCuboid box;
  box.SetSize({1, 1, 1});
  box.m_isVisible = false;
  EXPECT_TRUE(box.IsIntersecting({0.5f, 0.5f, 0.5f}, 0.0f));
}

}  // namespace

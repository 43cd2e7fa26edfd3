// The placement of a project in the room, as a table of cases compared with
// the same matrices computed by numpy (placement_reference.py).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Projects/UserCoordinateFrameTransformation.h"
#include "support/TestSupport.h"

namespace {

// Compares the matrices of UserCoordinateFrameTransformation with reference values printed by a
// Python script. Each table case applies its calls to a new object, and the case name is the key
// that finds the matching reference, so the table and the script must use the same names. The edge
// tests further down need no reference: they check defaults, an empty box, the intermediate flag
// and round trips against fixed numbers.
struct Reference {
  glm::mat4 transform{1.0f};
  float scale = 0.0f;
  glm::mat4 rotation{1.0f};
};

// The static local runs the script once, on the first call, and later calls reuse the map. A
// failing script is reported with EXPECT because the lambda returns a value, which ASSERT does not
// allow; the lookup of a missing case then fails in the test itself.
const std::map<std::string, Reference>& References() {
  static const std::map<std::string, Reference> references = [] {
    std::map<std::string, Reference> out;
    const auto script = VelmoraTest::SourceDir() / "tests/Projects/placement_reference.py";
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    // One line holds one case: a name without spaces, 16 transform values, the scale and 16
    // rotation values.
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      Reference r;
      // glm indexes by column first, so the numbers are read column by column: i = 13 fills
      // transform[3][1], the y translation.
      for (int i = 0; i < 16; ++i) fields >> r.transform[i / 4][i % 4];
      fields >> r.scale;
      for (int i = 0; i < 16; ++i) fields >> r.rotation[i / 4][i % 4];
      out[name] = r;
    }
    return out;
  }();
  return references;
}

void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, const char* what) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << what << " [" << c << "][" << r << "]";
}

// gtest builds the test name from this name, so it must be unique and use only letters, digits and
// underscores.
struct PlacementCase {
  const char* name;
  std::function<void(UserCoordinateFrameTransformation&)> apply;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, MatchesNumpy) {
  const PlacementCase& c = GetParam();
  const auto found = References().find(c.name);
  // ASSERT leaves the test here, since the end iterator must not be dereferenced below.
  ASSERT_NE(found, References().end()) << "no numpy reference for " << c.name;
  UserCoordinateFrameTransformation t;
  c.apply(t);
  ExpectNear(t.GetTransform(), found->second.transform, "GetTransform");
  EXPECT_NEAR(t.GetScale(), found->second.scale, 1e-6f);
  ExpectNear(t.GetRotation(), found->second.rotation, "GetRotation");
  // The rotation is a pure rotation (orthonormal, determinant 1) unless the
  // axes were scaled unequally: then only their mean is taken out.
  if (std::string(c.name) == "set_unequal_scales") return;
  const glm::mat3 r(t.GetRotation());
  // The determinant excludes a mirrored matrix, which would still pass the R^T R check. That check
  // in turn excludes stretches that cancel out, such as 2 and 0.5.
  EXPECT_NEAR(glm::determinant(r), 1.0f, 1e-5f);
  ExpectNear(glm::mat4(glm::transpose(r) * r), glm::mat4(1.0f), "R^T R");
}

INSTANTIATE_TEST_SUITE_P(
    Projects, Placement,
    ::testing::Values(
        PlacementCase{"fresh", [](UserCoordinateFrameTransformation&) {}},
        PlacementCase{"reset_box_0_0_0_4_2_1",
                      [](UserCoordinateFrameTransformation& t) {
                        t.SetBoundingBox({glm::vec3(0.0f), glm::vec3(4.0f, 2.0f, 1.0f)});
                        t.ResetPositionInRoom(0);
                      }},
        PlacementCase{"reset_zero_box",
                      [](UserCoordinateFrameTransformation& t) {
                        // Both corners coincide away from the origin, so the box has no extent but
                        // its centre is not zero.
                        t.SetBoundingBox({glm::vec3(1.0f), glm::vec3(1.0f)});
                        t.ResetPositionInRoom(0);
                      }},
        PlacementCase{"set_rot90_scale2",
                      [](UserCoordinateFrameTransformation& t) {
                        // Each glm call multiplies on the right, so a point is scaled first, then
                        // turned a quarter about z, then moved: (1,0,0) becomes (2,0,0), (0,2,0)
                        // and finally (1,4,3).
                        glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
                        m = glm::rotate(m, 1.5707964f, glm::vec3(0, 0, 1));
                        t.SetTransform(glm::scale(m, glm::vec3(2.0f)));
                      }},
        PlacementCase{"set_unequal_scales",
                      [](UserCoordinateFrameTransformation& t) {
                        glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0.5f, 2));
                        m = glm::rotate(m, 0.3f, glm::vec3(1, 0, 0));
                        // The columns get lengths 1, 2 and 3. No single divisor makes them all 1,
                        // which is why the test skips the orthonormal check for this name.
                        t.SetTransform(glm::scale(m, glm::vec3(1, 2, 3)));
                      }},
        PlacementCase{"intermediate",
                      [](UserCoordinateFrameTransformation& t) {
                        t.SetBoundingBox({glm::vec3(0.0f), glm::vec3(4.0f, 2.0f, 1.0f)});
                        t.ResetPositionInRoom(0);
                        EXPECT_TRUE(t.SetUseIntermediateTransform(true, 0));
                        // Repeating the same value must report no change; the matrices are
                        // compared after both calls.
                        EXPECT_FALSE(t.SetUseIntermediateTransform(true, 0));
                      }}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(PlacementEdges, FreshObjectIsTheIdentityWithTheUnitCube) {
  UserCoordinateFrameTransformation t;
  EXPECT_EQ(t.GetTranslation(), glm::vec3(0.0f));
  EXPECT_EQ(t.GetBoundingBox().first, glm::vec3(-1.0f));
  EXPECT_EQ(t.GetBoundingBox().second, glm::vec3(1.0f));
  EXPECT_FLOAT_EQ(t.GetDefaultScaleFactor(), 0.5f);
}

TEST(PlacementEdges, ZeroBoxGivesTheSmallDefaultScale) {
  UserCoordinateFrameTransformation t;
  t.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
  EXPECT_FLOAT_EQ(t.GetDefaultScaleFactor(), 0.01f);
  t.ResetPositionInRoom(0);
  EXPECT_FLOAT_EQ(t.GetScale(), 0.01f);
  // Dividing by the zero extent would give infinity or NaN here.
  EXPECT_TRUE(std::isfinite(t.GetTranslation().x));
}

TEST(PlacementEdges, TranslationRoundTripsWhateverTheIntermediateTranslation) {
  UserCoordinateFrameTransformation t;
  t.SetIntermediateTranslation(glm::vec3(3.0f, -2.0f, 7.0f));
  t.SetTranslation(glm::vec3(0.5f, 1.5f, -0.25f));
  // Exact comparison works because these values, and their sums with the intermediate translation,
  // have exact float representations.
  EXPECT_EQ(t.GetTranslation(), glm::vec3(0.5f, 1.5f, -0.25f));
}

TEST(PlacementEdges, IntermediateFlagResetsOnlyOnAChange) {
  UserCoordinateFrameTransformation t;
  EXPECT_FALSE(t.SetUseIntermediateTransform(false, 0));
  EXPECT_TRUE(t.SetUseIntermediateTransform(true, 0));
  // The scale of 3 is a marker: another reset would overwrite it.
  t.SetScale(3.0f);
  EXPECT_FALSE(t.SetUseIntermediateTransform(true, 0));
  EXPECT_FLOAT_EQ(t.GetScale(), 3.0f);  // no second reset
  EXPECT_TRUE(t.SetUseIntermediateTransform(false, 0));
  EXPECT_EQ(t.GetIntermediateTranslation(), glm::vec3(0.0f));
}

TEST(PlacementEdges, ObjectAndWorldPositionsRoundTrip) {
  UserCoordinateFrameTransformation t;
  t.SetBoundingBox({glm::vec3(0.0f), glm::vec3(4.0f, 2.0f, 1.0f)});
  t.ResetPositionInRoom(0);
  // The uneven z factor makes the round trip fail if only one direction applies the correction.
  t.SetCorrectionScale(glm::vec3(1.0f, 1.0f, 2.5f));
  const glm::vec3 p(1.0f, -0.5f, 0.25f);
  const glm::vec3 back = t.TransformPositionToObjectSpace(t.TransformPositionToWorldSpace(p));
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  // 1 world unit is 4 object units at scale 0.25 (x is not corrected).
  EXPECT_NEAR(t.TransformLengthToObjectSpace(1.0f), 4.0f, 1e-4f);
}

}  // namespace

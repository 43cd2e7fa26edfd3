// The similarity fit of point sets against independent code: known
// transforms, scikit-image's estimate and a numpy transcription of the
// RMS-scale fit on point files written here, and the sets that must be
// refused (mirrored, coincident, collinear).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/Components/TransformationTool/TransformationToolRegistration.h"
#include "support/TestSupport.h"

namespace {

// Second points are m applied to the first with w = 1, so the translation counts too. The pairs
// fit m up to float rounding, and an m with a negative determinant gives a mirrored set.
std::vector<PointPair> Mapped(const std::vector<glm::vec3>& first, const glm::mat4& m) {
  std::vector<PointPair> pairs;
  for (const glm::vec3& p : first) pairs.push_back({p, glm::vec3(m * glm::vec4(p, 1.0f))});
  return pairs;
}

// Largest absolute difference over the 16 entries, subtracted in double. One bound therefore
// covers rotation times scale and translation together, and the translation, usually the largest
// part, decides how tight it can be.
double MaxDifference(const glm::mat4& a, const glm::mat4& b) {
  double worst = 0.0;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) worst = std::max(worst, std::abs(double(a[c][r]) - b[c][r]));
  return worst;
}

// The pairs as "x1 y1 z1 x2 y2 z2" lines, fitted by the check script; the
// printed matrix is row by row.
glm::mat4 ScriptFit(const VelmoraTest::TempDir& dir, const char* mode,
                    const std::vector<PointPair>& pairs) {
  // The name depends only on the mode, so each call with the same directory and mode overwrites
  // the previous set's file.
  const std::filesystem::path file = dir / (std::string(mode) + "_pairs.txt");
  {
    // The inner scope closes and flushes the stream before the script opens the file; without it
    // the script could read a truncated set.
    std::ofstream out(file);
    // Nine significant digits bring a float back exactly, so both fits work on the same points.
    out.precision(9);
    for (const PointPair& p : pairs)
      out << p.first.x << ' ' << p.first.y << ' ' << p.first.z << ' ' << p.second.x << ' '
          << p.second.y << ' ' << p.second.z << '\n';
  }
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Toolchain/registration_check.py").string() + " " + mode +
      " " + file.string());
  // A fatal ASSERT needs a void function, so a failed script is only recorded here and parsing
  // goes on.
  EXPECT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  // Output that breaks off leaves zeros behind. The last entry is then 0 instead of a similarity's
  // 1, and the caller's comparison fails as well.
  glm::mat4 m(0.0f);
  // glm indexes the column first. The fourth number printed, the end of row 0, goes to m[3][0],
  // the x translation.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) in >> m[c][r];
  return m;
}

TEST(PointSetRegistration, KnownSimilarityIsRecoveredAndCarriesEveryPoint) {
  const std::vector<glm::vec3> first = {
      {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  // Applied right to left: scale, turn, shift. (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then
  // (1, 4, 3).
  const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
  const std::vector<PointPair> pairs = Mapped(first, expected);
  // Starts at a refusal, so reading None afterwards proves that the call wrote it.
  PointSetRefusal refusal = PointSetRefusal::Mirrored;
  const glm::mat4 m = ComputeSimilarityTransform(pairs, &refusal);
  EXPECT_EQ(refusal, PointSetRefusal::None);
  EXPECT_LT(MaxDifference(m, expected), 1e-4);
  for (const PointPair& p : pairs)
    EXPECT_LT(glm::length(glm::vec3(m * glm::vec4(p.first, 1.0f)) - p.second), 1e-4f);
}

TEST(PointSetRegistration, TranslationOnlyGivesIdentityRotationAndUnitScale) {
  const std::vector<glm::vec3> first = {
      {1.0f, 2.0f, 0.5f}, {-3.0f, 0.0f, 2.0f}, {0.5f, -1.0f, -2.0f}, {2.0f, 2.0f, 2.0f}};
  const glm::vec3 shift(0.25f, -4.0f, 10.0f);
  const glm::mat4 m =
      ComputeSimilarityTransform(Mapped(first, glm::translate(glm::mat4(1.0f), shift)));
  // The upper 3 x 3 holds rotation times scale, so comparing it with the identity checks both at
  // once. Widening it back to 4 x 4 adds only identity entries, which differ by nothing.
  const glm::mat3 rs(m);
  EXPECT_LT(MaxDifference(glm::mat4(rs), glm::mat4(1.0f)), 1e-5);
  EXPECT_LT(glm::length(glm::vec3(m[3]) - shift), 1e-5f);
}

TEST(PointSetRegistration, RandomExactSetsEqualScikitImage) {
  VelmoraTest::TempDir dir;
  // The fixed seed repeats the same engine sequence on every run, so a failing set number can be
  // looked up again.
  std::mt19937 random(112);
  std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f), unit(-1.0f, 1.0f),
      scale(0.2f, 5.0f), count(4.0f, 12.0f);
  for (int set = 0; set < 20; ++set) {
    // The cast truncates: a draw of 4.9 gives 4 points, one of 11.9 gives 11.
    std::vector<glm::vec3> first(static_cast<size_t>(count(random)));
    for (glm::vec3& p : first) p = {coordinate(random), coordinate(random), coordinate(random)};
    glm::vec3 axis(unit(random), unit(random), unit(random));
    // A very short axis has a poorly defined direction, and normalizing a zero one would give NaN,
    // so z stands in.
    if (glm::length(axis) < 0.1f) axis = glm::vec3(0.0f, 0.0f, 1.0f);
    const glm::mat4 truth =
        glm::translate(glm::mat4(1.0f),
                       glm::vec3(coordinate(random), coordinate(random), coordinate(random))) *
        glm::rotate(glm::mat4(1.0f), 3.0f * unit(random), glm::normalize(axis)) *
        glm::scale(glm::mat4(1.0f), glm::vec3(scale(random)));
    const std::vector<PointPair> pairs = Mapped(first, truth);
    PointSetRefusal refusal = PointSetRefusal::Mirrored;
    const glm::mat4 ours = ComputeSimilarityTransform(pairs, &refusal);
    // Stops before the script runs: a refused set yields no fit worth comparing.
    ASSERT_EQ(refusal, PointSetRefusal::None) << "set " << set;
    const glm::mat4 theirs = ScriptFit(dir, "skimage", pairs);
    // Translations reach ~300 units; float centroids round at 1e-5 of that.
    EXPECT_LT(MaxDifference(ours, theirs), 2e-3) << "set " << set;
  }
}

// On exact pairs, different definitions of the best scale agree. Noise separates them, so this
// test pins down which scale the fit uses.
TEST(PointSetRegistration, NoisySetsEqualTheNumpyRmsScaleFit) {
  VelmoraTest::TempDir dir;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (int set = 0; set < 10; ++set) {
    std::vector<glm::vec3> first(8);
    for (glm::vec3& p : first) p = {coordinate(random), coordinate(random), coordinate(random)};
    // The angle grows by 0.3 radians per set, from no rotation at set 0 to 2.7 at set 9.
    const glm::mat4 truth =
        glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, -2.0f, 0.5f)) *
        glm::rotate(glm::mat4(1.0f), 0.3f * float(set), glm::normalize(glm::vec3(1, 2, 3))) *
        glm::scale(glm::mat4(1.0f), glm::vec3(1.5f));
    std::vector<PointPair> pairs = Mapped(first, truth);
    for (PointPair& p : pairs) p.second += glm::vec3(noise(random), noise(random), noise(random));
    // Compared with the script's fit and not with truth, because the noise moves the best fit away
    // from the transform that made the points.
    const glm::mat4 ours = ComputeSimilarityTransform(pairs);
    const glm::mat4 theirs = ScriptFit(dir, "rms", pairs);
    EXPECT_LT(MaxDifference(ours, theirs), 1e-4) << "set " << set;
  }
}

TEST(PointSetRegistration, UnusableSetsAreRefusedWithTheirReason) {
  const std::vector<glm::vec3> spread = {
      {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  // Negating x alone gives determinant -1, which no rotation with a positive scale can reproduce.
  const glm::mat4 mirror = glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 1.0f));
  std::vector<PointPair> coincideFirst, coincideSecond, collinearFirst, collinearSecond;
  for (int i = 0; i < 5; ++i) {
    // The growing z offset keeps the fifth point, which reuses spread[0], apart from the first: i
    // = 4 gives (0, 0, 0.4). The five points are distinct and span all three dimensions.
    const glm::vec3 p = spread[size_t(i) % 4] + glm::vec3(0.0f, 0.0f, 0.1f * i);
    // Multiples of (1, 2, -1), so i = 2 gives (2, 4, -2): distinct points on one line, which leave
    // the turn about that line open.
    const glm::vec3 line(float(i), 2.0f * i, -float(i));
    // In these four sets only one side is degenerate and the other is well spread, so the reason
    // must name the right side.
    coincideFirst.push_back({glm::vec3(3.0f, 4.0f, 5.0f), p});
    coincideSecond.push_back({p, glm::vec3(-1.0f)});
    collinearFirst.push_back({line, p});
    collinearSecond.push_back({p, line});
  }
  // Turning the mirror image keeps its determinant negative, so the second case shows that a
  // mirror is found without lying along an axis.
  const struct {
    const char* name;
    std::vector<PointPair> pairs;
    PointSetRefusal expected;
  } cases[] = {
      {"mirror image", Mapped(spread, mirror), PointSetRefusal::Mirrored},
      {"turned mirror image",
       Mapped(spread, glm::rotate(glm::mat4(1.0f), 1.0f, glm::vec3(0, 1, 0)) * mirror),
       PointSetRefusal::Mirrored},
      {"first points coincide", coincideFirst, PointSetRefusal::FirstPointsCoincide},
      {"second points coincide", coincideSecond, PointSetRefusal::SecondPointsCoincide},
      {"first points collinear", collinearFirst, PointSetRefusal::FirstPointsCollinear},
      {"second points collinear", collinearSecond, PointSetRefusal::SecondPointsCollinear},
  };
  for (const auto& c : cases) {
    // Starts at None, the opposite of the accepting tests, so a call that reports nothing fails.
    PointSetRefusal refusal = PointSetRefusal::None;
    const glm::mat4 m = ComputeSimilarityTransform(c.pairs, &refusal);
    EXPECT_EQ(refusal, c.expected) << c.name;
    // Exact equality: a refusal returns the identity itself, not a partial fit.
    EXPECT_EQ(m, glm::mat4(1.0f)) << c.name;
    EXPECT_FALSE(DescribePointSetRefusal(refusal).empty()) << c.name;
  }
}

TEST(PointSetRegistration, CoplanarSetGivesTheRotationNotItsMirrorImage) {
  // Four points in the plane z = 0: a fit and its mirror in that plane fit
  // equally well; the placement must be a proper rotation.
  const std::vector<glm::vec3> first = {
      {0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {3.0f, 2.0f, 0.0f}};
  // 3.1 lies just short of a half turn, where x and y nearly change sign.
  for (float angle : {0.0f, 1.0f, 2.5f, 3.1f}) {
    const glm::mat4 truth = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1));
    PointSetRefusal refusal = PointSetRefusal::Mirrored;
    const glm::mat4 m = ComputeSimilarityTransform(Mapped(first, truth), &refusal);
    EXPECT_EQ(refusal, PointSetRefusal::None) << angle;
    // A reflection in z = 0 would carry these points equally well but turn the determinant to -1,
    // so point distances alone could not tell the two apart.
    EXPECT_GT(glm::determinant(glm::mat3(m)), 0.0f) << angle;
    // The whole matrix is compared, including the z column, which no pair constrains because every
    // point has z = 0.
    EXPECT_LT(MaxDifference(m, truth), 1e-4) << angle;
  }
}

}  // namespace

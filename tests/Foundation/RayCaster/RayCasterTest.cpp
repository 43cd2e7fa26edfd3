// The ray caster against synthetic samples (intake, crossings, median filter,
// bad input) and against real projects converted with `velmora convert` from
// tifffile stacks, with the rays marched by the independent numpy marcher
// (ray_marcher.py) over the same voxels.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "Foundation/RayCaster/RayCaster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "RayCasterTestSupport.h"
#include "support/TestSupport.h"

namespace {

using RayCasterTest::MatrixArguments;
using RayCasterTest::ReadFloats;
using RayCasterTest::SheetBox;

using Rays = std::vector<std::vector<float>>;
using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Converted projects keep their working copies under the user's data folder,
// by project name: the test processes ctest runs side by side, each opening a
// project named "sheet", get a home each.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

constexpr float kPi = 3.14159265358979f;

Rays Filled(size_t rays, size_t samples, float value) {
  return Rays(rays, std::vector<float>(samples, value));
}

// n x n rays of S samples, weight 1, material (value 1) from sample a to b.
void SlabRays(int n, int S, int a, int b, Rays& values, Rays& weights) {
  values = Filled(static_cast<size_t>(n) * n, S, 0.0f);
  weights = Filled(static_cast<size_t>(n) * n, S, 1.0f);
  for (auto& ray : values) {
    for (int k = a; k <= b; ++k) ray[k] = 1.0f;
  }
}

// ---------------------------------------------------------------------------
// Sample intake

TEST(RayCasterIntake, ConstructionValues) {
  RayCaster caster(nullptr);
  EXPECT_EQ(caster.GetIntenVsDisProfile().size(), 256u);
  EXPECT_EQ(caster.GetRayGridSize(), glm::vec2(3.0f, 3.0f));
  EXPECT_EQ(caster.GetMaxRayGridSize(), 256.0f);
  EXPECT_EQ(caster.GetRayDistanceThresholds(), glm::vec2(0.0f, 1.0f));
  EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));
  EXPECT_FALSE(caster.GetHasRayData());
  EXPECT_FALSE(caster.IsMapTextureReady());
}

TEST(RayCasterIntake, ProfileIsNormalisedAndEntriesMapAsDepthTimes255OverS) {
  struct Case {
    int S;
    std::vector<int> zeroEntries;  // entries that stay 0
  };
  for (const Case& c : {Case{256, {255}}, Case{100, {1, 2, 4, 254}}}) {
    SCOPED_TRACE(c.S);
    RayCaster caster(nullptr);
    Rays values = Filled(4, c.S, 0.0f);
    Rays weights = Filled(4, c.S, 2.0f);
    // Depth k has mean value (k + 1) (weights 2, so raw values 2(k + 1)).
    for (auto& ray : values) {
      for (int k = 0; k < c.S; ++k) ray[k] = 2.0f * (k + 1);
    }
    caster.SetRaySamples(values, {}, weights);
    const auto profile = caster.GetIntenVsDisProfile();
    ASSERT_EQ(profile.size(), 256u);
    float largest = 0.0f;
    for (const auto& entry : profile) largest = std::max(largest, entry.x);
    EXPECT_FLOAT_EQ(largest, 1.0f);
    for (int entry : c.zeroEntries) EXPECT_EQ(profile[entry].x, 0.0f) << entry;
    EXPECT_FLOAT_EQ(caster.GetAverageProfile()[0], 1.0f);
    EXPECT_FLOAT_EQ(caster.GetRays()[0][5], 12.0f / 2.0f);
    if (c.S == 256) {
      // Entry 128 holds depth 129's value (130 before normalisation by 256).
      EXPECT_FLOAT_EQ(profile[128].x, 130.0f / 256.0f);
      EXPECT_FLOAT_EQ(profile[254].x, 1.0f);
    }
    EXPECT_TRUE(caster.GetHasRayData());
    EXPECT_TRUE(caster.GetAnalysisPending());
    ASSERT_EQ(caster.GetRayGrid().size(), 4u);
    EXPECT_EQ(caster.GetRayGrid()[1], glm::vec2(0.5f, -0.5f));
    EXPECT_EQ(caster.GetRayGrid()[2], glm::vec2(-0.5f, 0.5f));
  }
}

TEST(RayCasterIntake, ZeroWeightsTakeThePredecessorOrKeepTheRawValueAtDepthZero) {
  RayCaster caster(nullptr);
  Rays values = {{5.0f, 8.0f, 3.0f, 9.0f}};
  Rays weights = {{0.0f, 2.0f, 0.0f, 0.0f}};
  caster.SetRaySamples(values, {}, weights);
  const auto& ray = caster.GetRays()[0];
  EXPECT_EQ(ray, (std::vector<float>{5.0f, 4.0f, 4.0f, 4.0f}));
  // A depth without weight has profile value 0, never a division by zero.
  EXPECT_EQ(caster.GetAverageProfile()[0], 0.0f);
  EXPECT_FLOAT_EQ(caster.GetAverageProfile()[1], 4.0f);
  EXPECT_EQ(caster.GetAverageProfile()[2], 0.0f);
}

TEST(RayCasterIntake, EmptySamplesChangeNothing) {
  for (const Rays& values : {Rays{}, Rays{{}, {1.0f}}}) {
    RayCaster caster(nullptr);
    caster.SetRaySamples(values, {}, values);
    EXPECT_FALSE(caster.GetHasRayData());
    EXPECT_FALSE(caster.GetAnalysisPending());
    EXPECT_EQ(caster.GetSamplesPerRay(), 256);
  }
}

TEST(RayCasterIntake, RayGridFromVoxelSize) {
  struct Case {
    glm::vec3 column0;
    glm::vec3 voxel;
    float expected;
  };
  const Case cases[] = {
      {{16, 0, 0}, {0.5f, 0.5f, 1}, 51.0f},        // e = 64: roundf(51.2)
      {{10, 0, 0}, {1, 1, 1}, 16.0f},              // roundf(16)
      {{3, 4, 0}, {1, 1, 1}, 8.0f},                // |(6, 8)| = 10
      {{0.1f, 0, 0}, {1, 1, 1}, 1.0f},             // at least 1
      {{1000, 0, 0}, {1, 1, 1}, 256.0f},           // at most 256
      {{0.3125f, 0, 0}, {1, 1, 1}, 1.0f},          // roundf(0.5) = 1
      {{10, 0, 0}, {0, 0, 0}, 1.0f},               // zero voxel size: one ray
  };
  for (const Case& c : cases) {
    RayCaster caster(nullptr);
    glm::mat4 t(1.0f);
    t[0] = glm::vec4(c.column0, 0.0f);
    caster.SetTransform(t);
    caster.SetRayGridFromVoxelSize(c.voxel);
    EXPECT_EQ(caster.GetRayGridSize(), glm::vec2(c.expected)) << c.column0.x << " " << c.voxel.x;
  }
}

TEST(RayCasterIntake, BadSamplesAreRefusedOrKeptFinite) {
  {  // A ray count that is not a square.
    RayCaster caster(nullptr);
    caster.SetRaySamples(Filled(3, 8, 1.0f), {}, Filled(3, 8, 1.0f));
    EXPECT_FALSE(caster.GetHasRayData());
  }
  {  // A short ray, or weights of another shape.
    RayCaster caster(nullptr);
    Rays values = Filled(4, 8, 1.0f);
    values[2].resize(5);
    caster.SetRaySamples(values, {}, Filled(4, 8, 1.0f));
    EXPECT_FALSE(caster.GetHasRayData());
    caster.SetRaySamples(Filled(4, 8, 1.0f), {}, Filled(1, 8, 1.0f));
    EXPECT_FALSE(caster.GetHasRayData());
  }
  {  // Longer rays are cut to the first ray's length.
    RayCaster caster(nullptr);
    Rays values = Filled(4, 8, 1.0f);
    values[3].resize(12, 7.0f);
    caster.SetRaySamples(values, {}, Filled(4, 12, 1.0f));
    ASSERT_TRUE(caster.GetHasRayData());
    EXPECT_EQ(caster.GetRays()[3].size(), 8u);
  }
  {  // NaN, infinite values and negative or NaN weights.
    RayCaster caster(nullptr);
    Rays values = Filled(4, 8, 1.0f);
    Rays weights = Filled(4, 8, 1.0f);
    values[0][0] = NAN;
    values[1][3] = INFINITY;
    weights[2][4] = -1.0f;
    weights[3][4] = NAN;
    weights[0][5] = INFINITY;
    caster.SetRaySamples(values, {}, weights);
    ASSERT_TRUE(caster.GetHasRayData());
    for (const auto& ray : caster.GetRays()) {
      for (float v : ray) EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(caster.GetRays()[2][4], 0.0f);
    for (float p : caster.GetAverageProfile()) EXPECT_TRUE(std::isfinite(p));
    for (const auto& e : caster.GetIntenVsDisProfile()) EXPECT_TRUE(std::isfinite(e.x));
    caster.AnalyseRays();
    for (const auto& r : caster.GetRayResults()) {
      EXPECT_TRUE(std::isfinite(r.top) && std::isfinite(r.bottom));
    }
  }
}

// ---------------------------------------------------------------------------
// Crossings

// One ray of a 2 x 2 grid against the references o and t. S = 16 and the
// thresholds (0.25, 0.75): s0 = round(3.75) = 4, s1 = round(11.25) = 11, the
// band middle sample 7. Ray 3 alone sets P[4] = o and P[11] = t; the case ray
// holds nothing at those depths. An inverted pair (v > u with both found)
// cannot arise: every value above the larger threshold is above the smaller
// one; v > u happens only with an upper crossing alone.
TEST(RayCasterCrossings, Table) {
  constexpr int S = 16;
  const float none = 1.0f + 1.0f / S;
  auto top = [](int v) { return 1.0f - (2.0f / S) * (v + 0.5f); };
  auto bottom = [](int u) { return 1.0f - (2.0f * u / S + 1.0f / S); };
  struct Case {
    const char* name;
    float o;
    float t;
    std::vector<std::pair<int, float>> ray;
    float top;
    float bottom;
  };
  const Case cases[] = {
      {"neither", 100, 1, {}, none, none},
      // 0.1 o = 10 is never passed, 0.1 t = 0.1 is at 9: only a lower crossing.
      {"lower only", 100, 1, {{9, 5.0f}}, none, bottom(9)},
      // 0.1 o = 0.1 is passed at 9, 0.1 t = 10 never: only an upper crossing.
      {"upper only", 1, 100, {{9, 5.0f}}, top(7), bottom(7)},
      {"both", 100, 100, {{2, 50.0f}, {3, 50.0f}, {6, 50.0f}}, top(2), bottom(6)},
      {"both, low references", 1, 1, {{1, 0.5f}, {13, 0.5f}}, top(1), bottom(13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayCaster caster(nullptr);
    Rays values = Filled(4, S, 0.0f);
    for (auto [k, v] : c.ray) values[0][k] = v;
    values[3][4] = 4.0f * c.o;
    values[3][11] = 4.0f * c.t;
    caster.SetRaySamples(values, {}, Filled(4, S, 1.0f));
    caster.SetRayDistanceThresholds({0.25f, 0.75f});
    caster.AnalyseRays();
    ASSERT_EQ(caster.GetRayResults().size(), 4u);
    EXPECT_NEAR(caster.GetRayResults()[0].top, c.top, 1e-6f);
    EXPECT_NEAR(caster.GetRayResults()[0].bottom, c.bottom, 1e-6f);
    EXPECT_EQ(caster.GetRayResults()[0].normalizedThickness, 0.0f);
    // Ray 1 is empty: neither crossing.
    EXPECT_NEAR(caster.GetRayResults()[1].top, none, 1e-6f);
    EXPECT_NEAR(caster.GetRayResults()[1].bottom, none, 1e-6f);
    EXPECT_FALSE(caster.GetAnalysisPending());
  }
}

TEST(RayCasterCrossings, EveryRayThinRunsNoMeasures) {
  RayCaster caster(nullptr);
  VelmoraTest::RecordingSink sink;
  caster.SetRaySamples(Filled(9, 32, 0.0f), {}, Filled(9, 32, 1.0f));
  caster.AnalyseRays();
  EXPECT_FALSE(caster.GetAnalysisPending());
  EXPECT_EQ(caster.GetRayResults().size(), 9u);
  EXPECT_EQ(caster.GetAverageThickness(), 0.0f);
  EXPECT_EQ(caster.GetPorosity(), 0.0f);
  // ComputeMeasures would have complained about the missing project.
  EXPECT_FALSE(sink.Contains("Ray caster"));
  EXPECT_EQ(caster.GetMeanNormal(), glm::vec3(0.0f));
}

TEST(RayCasterCrossings, ClearRayData) {
  RayCaster caster(nullptr);
  caster.SetTransform(glm::mat4(1.0f));
  caster.SetRaySamples(Filled(4, 8, 1.0f), {}, Filled(4, 8, 1.0f));
  caster.ClearRayData();
  EXPECT_FALSE(caster.GetHasRayData());
  EXPECT_FALSE(caster.GetAnalysisPending());
  EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));
  for (const auto& e : caster.GetIntenVsDisProfile()) EXPECT_EQ(e, glm::vec4(0.0f));
  EXPECT_FALSE(caster.IsMapTextureReady());
}

// ---------------------------------------------------------------------------
// Real projects

std::string Marcher() { return RAY_MARCHER; }

std::string Python(const std::string& arguments) {
  const auto result = RunCommand("/usr/bin/python3 '" + Marcher() + "' " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

void March(const std::filesystem::path& stack, const std::filesystem::path& prefix, int n, int S,
           const glm::vec3& voxel, const glm::mat4& box, Rays& values, Rays& weights) {
  std::ostringstream arguments;
  arguments << "march '" << stack.string() << "' '" << prefix.string() << "' " << n << ' ' << S
            << ' ' << voxel.x << ' ' << voxel.y << ' ' << voxel.z << MatrixArguments(box);
  Python(arguments.str());
  const auto v = ReadFloats(prefix.string() + ".values");
  const auto w = ReadFloats(prefix.string() + ".weights");
  ASSERT_EQ(v.size(), static_cast<size_t>(n) * n * S);
  ASSERT_EQ(w.size(), v.size());
  values.assign(static_cast<size_t>(n) * n, {});
  weights.assign(static_cast<size_t>(n) * n, {});
  for (size_t j = 0; j < values.size(); ++j) {
    values[j].assign(v.begin() + j * S, v.begin() + (j + 1) * S);
    weights[j].assign(w.begin() + j * S, w.begin() + (j + 1) * S);
  }
}

ProjectIO::Project Convert(const TempDir& dir, const std::string& stack, const std::string& name) {
  const auto result = RunCommand("cd '" + dir.Path().string() + "' && " VELMORA_HOST_BINARY
                                 " convert " + stack + " " + name + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return ProjectIO::OpenProject((dir / name).string());
}

const glm::vec3 kSheetVoxel(0.5f, 0.5f, 1.0f);
const glm::vec3 kSheetStack = glm::vec3(64.0f) * kSheetVoxel;

class SheetProject : public ::testing::Test {
 protected:
  void Open(float tilt, bool partialVolume = false) {
    std::string sheet = "sheet '" + (dir / "sheet.tif").string() + "' --seed 7";
    if (tilt != 0.0f) sheet += " --tilt " + std::to_string(tilt);
    if (partialVolume) sheet += " --partial";
    Python(sheet);
    project = Convert(dir, "sheet.tif", "sheet");
    ASSERT_TRUE(project.GetImplementation());
    // The TIFF reader does not take the ImageJ spacing: set at conversion.
    ASSERT_TRUE(project.SetVoxelSize(kSheetVoxel));
    ASSERT_TRUE(project.GetDBAccessor().Put("voxelUnit", std::string("\xCE\xBCm")));
    ASSERT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
  }
  void Cast(RayCaster& caster, const glm::mat4& box, int S = 256) {
    caster.SetTransform(box);
    caster.SetRayGridFromVoxelSize(kSheetVoxel);
    const int n = static_cast<int>(caster.GetRayGridSize().x);
    Rays values;
    Rays weights;
    March(dir / "sheet.tif", dir / "rays", n, S, kSheetVoxel, box, values, weights);
    caster.SetRaySamples(values, {}, weights);
  }
  TempDir dir;
  ProjectIO::Project project;
};

TEST_F(SheetProject, FlatSheetAgainstNumpy) {
  ASSERT_NO_FATAL_FAILURE(Open(0.0f));
  const glm::mat4 box = SheetBox(15.9f, 31.9f, 15.9f);
  RayCaster caster(nullptr);
  ASSERT_NO_FATAL_FAILURE(Cast(caster, box));
  EXPECT_EQ(caster.GetRayGridSize(), glm::vec2(51.0f));
  caster.AnalyseRays(project, kSheetStack);
  EXPECT_NEAR(caster.GetAverageThickness(), 20.0f, 1.0f);
  EXPECT_NEAR(glm::dot(caster.GetMeanNormal(), glm::vec3(0, 0, -1)), 1.0f, 1e-4f);

  std::istringstream stats(Python("stats '" + (dir / "sheet.tif").string() + "' " +
                                  std::to_string(caster.GetAverageThickness()) +
                                  MatrixArguments(box) + " 0"));
  double boxSum = 0.0;
  double zeroShare = 0.0;
  int bandVoxels = 0;
  stats >> boxSum >> zeroShare >> bandVoxels;
  ASSERT_GT(boxSum, 0.0);
  EXPECT_NEAR(zeroShare, 0.25, 0.03);
  EXPECT_NEAR(caster.GetPorosity(), zeroShare, 0.02);
  EXPECT_NEAR(caster.GetSiteGrayLevelSum(), boxSum, 0.01 * boxSum);
  EXPECT_NEAR(caster.GetAverageGrayLevel(),
              caster.GetBandGrayLevelSum() / caster.GetBandVoxelCount(), 1e-9);
  EXPECT_NEAR(caster.GetBandVoxelCount(), bandVoxels, 0.1 * bandVoxels);
  // Top face 31.8 x 31.8 um, in square metres.
  EXPECT_NEAR(caster.GetCrossSectionalArea(), 31.8f * 31.8f * 1e-12f, 1e-15f);
  // Rays inside the grid meet the bottom surface; a ray on the grid's rim
  // may pass along the surface's open edge and count as not measured.
  const int n = 51;
  int misses = 0;
  for (int i = 0; i < n * n; ++i) {
    const auto& r = caster.GetRayResults()[i];
    const int row = i / n;
    const int column = i % n;
    if (r.normalizedThickness == -1.0f) ++misses;
    if (row == 0 || column == 0 || row == n - 1 || column == n - 1) continue;
    EXPECT_NEAR(r.bottom, 20.0f, 1.5f) << i;
    EXPECT_GT(r.normalizedThickness, 0.9f) << i;
    EXPECT_LE(r.normalizedThickness, 1.0f) << i;
  }
  EXPECT_LE(misses, 4 * n);

  // The thresholds change: the analysis runs again on the same samples.
  caster.SetRayDistanceThresholds({0.0f, 1.0f});
  EXPECT_TRUE(caster.GetAnalysisPending());
}

// The sheet tilted by 20 degrees about x, its faces either all-or-nothing
// voxels or partial-volume voxels. Along the analytic normal, numpy finds the
// crossings of the same rays by the same rule and measures the distance
// between the planes through them: the thickness must equal it, whatever the
// faces.
struct TiltCase {
  const char* name;
  bool partialVolume;
  // How far the numpy crossings may lie from the 20 um sheet.
  float sheetTolerance;
};

class TiltedSheet : public SheetProject, public ::testing::WithParamInterface<TiltCase> {};

TEST_P(TiltedSheet, MeasuresThePerpendicularThickness) {
  const TiltCase& tiltCase = GetParam();
  constexpr float kTilt = 20.0f;
  ASSERT_NO_FATAL_FAILURE(Open(kTilt, tiltCase.partialVolume));
  const glm::mat4 box = SheetBox(15.9f, 31.9f, 15.9f);
  RayCaster caster(nullptr);
  ASSERT_NO_FATAL_FAILURE(Cast(caster, box));
  // Reference depths inside the material for every ray: box y +-0.1 is
  // project z +-3.2, and the sheet covers z within +-4.8 in every column.
  const glm::vec2 thresholds(0.45f, 0.55f);
  caster.SetRayDistanceThresholds(thresholds);
  caster.AnalyseRays(project, kSheetStack);
  // The sheet's normal (0, sin t, cos t); the rays run down it.
  const float t = kTilt * kPi / 180.0f;
  const glm::vec3 analytic = -glm::vec3(0.0f, std::sin(t), std::cos(t));
  // The crossings follow the voxel steps of the sheet; the area-weighted
  // mean normal still gives the sheet's slope (a mean of unit normals leans
  // degrees towards the flat treads).
  const float angle =
      std::acos(std::min(1.0f, glm::dot(caster.GetMeanNormal(), analytic))) * 180.0f / kPi;
  EXPECT_LT(angle, 1.0f);

  std::istringstream crossings(
      Python("crossings '" + (dir / "rays").string() + "' 51 256 " +
             std::to_string(thresholds.x) + " " + std::to_string(thresholds.y) + " " +
             std::to_string(kTilt) + MatrixArguments(box)));
  double numpyThickness = 0.0;
  int numpyRays = 0;
  crossings >> numpyThickness >> numpyRays;
  ASSERT_EQ(numpyRays, 51 * 51);
  // One sample is 0.25 um along the ray: the surfaces through the sample
  // steps and the planes numpy fits differ by less.
  EXPECT_NEAR(caster.GetAverageThickness(), numpyThickness, 0.25);
  // All-or-nothing faces: the sheet is 20 um thick, as asked. Partial-volume
  // faces: a face voxel holds its share of material over its 1.11 um extent
  // along the normal, the trilinear sampling spreads it over another voxel,
  // and a crossing is where a ray first rises above a tenth of the core's
  // mean gray level, at the outer foot of that edge: about 0.63 um beyond
  // each face. The flat sheet with its faces half a voxel off the grid reads
  // 21.5 um the same way, and tilts of 10 and 30 degrees read 21.3 um: it is
  // the edge's width, not the tilt.
  EXPECT_NEAR(numpyThickness, 20.0, tiltCase.sheetTolerance);
  if (!tiltCase.partialVolume) {
    EXPECT_NEAR(caster.GetAverageThickness(), 20.0f, 1.0f);
  }

  std::istringstream stats(Python("stats '" + (dir / "sheet.tif").string() + "' " +
                                  std::to_string(caster.GetAverageThickness()) +
                                  MatrixArguments(box) + " " + std::to_string(kTilt)));
  double boxSum = 0.0;
  double zeroShare = 0.0;
  stats >> boxSum >> zeroShare;
  EXPECT_NEAR(caster.GetPorosity(), zeroShare, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Faces, TiltedSheet,
                         ::testing::Values(TiltCase{"WholeVoxels", false, 1.0f},
                                           TiltCase{"PartialVolume", true, 1.5f}),
                         [](const ::testing::TestParamInfo<TiltCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SheetProject, MedianFilterRemovesAnOutlierRay) {
  ASSERT_NO_FATAL_FAILURE(Open(0.0f));
  const glm::mat4 box = SheetBox(8.0f, 31.9f, 8.0f);
  for (int size : {0, 1, 3}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(project.SetMedianFilterSize(static_cast<uint16_t>(size)));
    RayCaster caster(nullptr);
    caster.SetTransform(box);
    const int n = 7;
    const int S = 128;
    Rays values;
    Rays weights;
    March(dir / "sheet.tif", dir / "rays", n, S, kSheetVoxel, box, values, weights);
    // Ray 24 (row 3, column 3): material from the very top of the box.
    for (int k = 0; k < S / 2; ++k) values[24][k] = 0.6f;
    caster.SetRaySamples(values, {}, weights);
    caster.AnalyseRays(project, kSheetStack);
    const auto& results = caster.GetRayResults();
    ASSERT_EQ(results.size(), 49u);
    // The outlier's thickness against its neighbour's.
    if (size == 3) {
      EXPECT_NEAR(results[24].bottom, results[23].bottom, 0.05f);
    } else {
      EXPECT_GT(results[24].bottom, results[23].bottom + 5.0f);
    }
  }
}

TEST_F(SheetProject, EnlargedGridIsCroppedBackToThePendingBox) {
  ASSERT_NO_FATAL_FAILURE(Open(0.0f));
  ASSERT_TRUE(project.SetMedianFilterSize(3));
  const glm::mat4 pending = SheetBox(8.0f, 31.9f, 8.0f);
  constexpr int S = 256;

  RayCaster direct(nullptr);
  direct.SetTransform(pending);
  direct.SetRayGridFromVoxelSize(kSheetVoxel);
  const int n = static_cast<int>(direct.GetRayGridSize().x);
  ASSERT_EQ(n, 26);
  Rays values;
  Rays weights;
  March(dir / "sheet.tif", dir / "direct", n, S, kSheetVoxel, pending, values, weights);
  direct.SetRaySamples(values, {}, weights);
  direct.AnalyseRays(project, kSheetStack);

  // What the octree driver does: enlarge the box's x and z to n + 24 rays.
  RayCaster enlarged(nullptr);
  const float grow = static_cast<float>(n + 24) / n;
  glm::mat4 box = pending;
  box[0] *= grow;
  box[2] *= grow;
  enlarged.SetPendingTransform(true, pending);
  enlarged.SetTransform(box);
  enlarged.SetRayGridSize(glm::vec2(n + 24));
  March(dir / "sheet.tif", dir / "enlarged", n + 24, S, kSheetVoxel, box, values, weights);
  enlarged.SetRaySamples(values, {}, weights);
  enlarged.AnalyseRays(project, kSheetStack);

  EXPECT_FALSE(enlarged.GetHasPendingTransform());
  EXPECT_EQ(enlarged.GetTransform(), pending);
  const int kept = n + 24 - 4;  // h = 1: 2 rays off every side
  ASSERT_EQ(enlarged.GetRayResults().size(), static_cast<size_t>(kept) * kept);
  ASSERT_EQ(enlarged.GetRayGrid().size(), enlarged.GetRayResults().size());
  EXPECT_EQ(enlarged.GetRays().size(), enlarged.GetRayResults().size());
  // The first kept ray is column 2 of the enlarged grid, in the pending box.
  EXPECT_NEAR(enlarged.GetRayGrid()[0].x, (2.5f * 2.0f / (n + 24) - 1.0f) * grow, 1e-5f);
  const RayCaster::RayResult reference = direct.GetRayResults()[(n / 2) * n + n / 2];
  int compared = 0;
  for (size_t i = 0; i < enlarged.GetRayResults().size(); ++i) {
    const glm::vec2 g = enlarged.GetRayGrid()[i];
    if (std::fabs(g.x) > 0.8f || std::fabs(g.y) > 0.8f) continue;
    EXPECT_NEAR(enlarged.GetRayResults()[i].top, reference.top, 1e-4f) << i;
    EXPECT_NEAR(enlarged.GetRayResults()[i].bottom, reference.bottom, 1e-4f) << i;
    ++compared;
  }
  EXPECT_GT(compared, 100);
  EXPECT_NEAR(enlarged.GetAverageThickness(), direct.GetAverageThickness(), 0.05f);
}

TEST_F(SheetProject, BadBoxes) {
  ASSERT_NO_FATAL_FAILURE(Open(0.0f));
  Rays values;
  Rays weights;
  SlabRays(4, 64, 20, 40, values, weights);
  {  // Zero and singular transforms: no analysis, no crash.
    for (const glm::mat4& t : {glm::mat4(0.0f), glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(2, 0, 0, 0),
                                                          glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1))}) {
      RayCaster caster(nullptr);
      VelmoraTest::RecordingSink sink;
      caster.SetTransform(t);
      caster.SetRaySamples(values, {}, weights);
      caster.AnalyseRays(project, kSheetStack);
      EXPECT_TRUE(sink.Contains("singular")) << sink.Text();
      EXPECT_EQ(caster.GetAverageThickness(), 0.0f);
      EXPECT_EQ(caster.GetSiteGrayLevelSum(), 0.0);
    }
  }
  {  // A box entirely outside the volume: an empty region, measures 0.
    RayCaster caster(nullptr);
    glm::mat4 t = SheetBox(5.0f, 5.0f, 5.0f);
    t[3] = glm::vec4(100.0f, 0.0f, 0.0f, 1.0f);
    caster.SetTransform(t);
    caster.SetRaySamples(values, {}, weights);
    caster.AnalyseRays(project, kSheetStack);
    EXPECT_GT(caster.GetAverageThickness(), 0.0f);
    EXPECT_EQ(caster.GetLastRegionSize().x * caster.GetLastRegionSize().y *
                  caster.GetLastRegionSize().z,
              0);
    EXPECT_EQ(caster.GetSiteGrayLevelSum(), 0.0);
    EXPECT_EQ(caster.GetPorosity(), 0.0f);
    EXPECT_EQ(caster.GetAverageGrayLevel(), 0.0);
    EXPECT_FALSE(std::isnan(caster.GetPorosity()));
  }
  {  // A mirrored box (one negative scale, or all three) measures the same
     // slab as the plain box: its grid winds the other way, the thickness
     // does not change.
    RayCaster plain(nullptr);
    plain.SetTransform(SheetBox(5.0f, 5.0f, 5.0f));
    plain.SetRaySamples(values, {}, weights);
    plain.AnalyseRays(project, kSheetStack);
    ASSERT_GT(plain.GetAverageThickness(), 0.0f);
    for (const glm::vec3 flip : {glm::vec3(1, 1, -1), glm::vec3(-1, 1, 1), glm::vec3(-1, -1, -1)}) {
      SCOPED_TRACE(flip.x + 2 * flip.y + 4 * flip.z);
      RayCaster caster(nullptr);
      glm::mat4 t = SheetBox(5.0f, 5.0f, 5.0f);
      for (int a = 0; a < 3; ++a) t[a] *= flip[a];
      caster.SetTransform(t);
      caster.SetRaySamples(values, {}, weights);
      caster.AnalyseRays(project, kSheetStack);
      EXPECT_NEAR(caster.GetAverageThickness(), plain.GetAverageThickness(), 1e-3f);
      EXPECT_FALSE(std::isnan(caster.GetAverageGrayLevel()));
      const auto met = [](const RayCaster& c) {
        int count = 0;
        for (const auto& r : c.GetRayResults()) count += r.normalizedThickness > 0.0f ? 1 : 0;
        return count;
      };
      EXPECT_GT(met(caster), 0);
      EXPECT_EQ(met(caster), met(plain));
    }
  }
  {  // Without a project the measures are refused with a message.
    RayCaster caster(nullptr);
    VelmoraTest::RecordingSink sink;
    caster.SetTransform(SheetBox(5.0f, 5.0f, 5.0f));
    caster.SetRaySamples(values, {}, weights);
    caster.AnalyseRays();
    EXPECT_TRUE(sink.Contains("Ray caster")) << sink.Text();
    EXPECT_EQ(caster.GetSiteGrayLevelSum(), 0.0);
  }
}

// The 256^3 16-bit project has bricks of 128 voxels: a pyramid of height 1.
// Boxes of about 62, 92 and 241 voxels per edge: read at full resolution
// (476 kB), one level coarser after one halving (1.56 MB -> 195 kB), and at
// the coarsest level although still above the limit (27.9 MB -> 3.5 MB).
TEST(RayCasterLevels, SixteenBitProjectIsReadCoarserAndSummedAsSixteenBit) {
  TempDir dir;
  Python("smooth16 '" + (dir / "smooth.tif").string() + "'");
  ProjectIO::Project project = Convert(dir, "smooth.tif", "smooth");
  ASSERT_TRUE(project.GetImplementation());
  ASSERT_TRUE(project.SetVoxelSize(glm::vec3(1.0f)));
  ASSERT_EQ(project.GetPyramidHeight(), 1);
  const glm::vec3 stack(256.0f);
  struct Case {
    float half;
    int levelStep;
    bool withinLimit;
  };
  for (const Case& c : {Case{30.3f, 0, true}, Case{45.3f, 1, true}, Case{119.7f, 1, false}}) {
    SCOPED_TRACE(c.half);
    glm::mat4 box(0.0f);
    box[0] = glm::vec4(c.half, 0, 0, 0);
    box[1] = glm::vec4(0, 0, c.half, 0);
    box[2] = glm::vec4(0, -c.half, 0, 0);
    box[3] = glm::vec4(0, 0, 0, 1);
    RayCaster caster(nullptr);
    caster.SetTransform(box);
    Rays values;
    Rays weights;
    SlabRays(8, 64, 16, 47, values, weights);
    caster.SetRaySamples(values, {}, weights);
    caster.AnalyseRays(project, stack);
    EXPECT_EQ(caster.GetLastLevelStep(), c.levelStep);
    EXPECT_EQ(caster.GetLastRegionBytes() <= 1000000u, c.withinLimit)
        << caster.GetLastRegionBytes();
    // Voxels whose corner lies in the box, summed by numpy at full resolution.
    const int lo = static_cast<int>(std::ceil(128.0f - c.half));
    const int hi = static_cast<int>(std::floor(128.0f + c.half));
    std::ostringstream arguments;
    arguments << "boxsum '" << (dir / "smooth.tif").string() << "' " << lo << ' ' << lo << ' '
              << lo << ' ' << hi << ' ' << hi << ' ' << hi;
    const double numpySum = std::stod(Python(arguments.str()));
    ASSERT_GT(numpySum, 0.0);
    EXPECT_NEAR(caster.GetSiteGrayLevelSum(), numpySum, 0.05 * numpySum);
  }
}

}  // namespace

// The point k-d tree against brute force and on a small tree whose
// pre-order is known, the clustering of climber end points (identical
// points, the overlap limit, chains, weights), the CPU climbers on small
// rasters, and the histogram threshold against numpy.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Foundation/MaskTools/HistogramThreshold.h"
#include "Foundation/Voxels/AutoAnnotation/AutoCounting/Climber.h"
#include "Foundation/Voxels/AutoAnnotation/PointKDTree.h"
#include "Foundation/Voxels/Raster.h"
#include "support/TestSupport.h"

namespace {

// ---- Point k-d tree ----

std::set<uint64_t> BruteForce(const pointVec& points, const point_t& q, double radius) {
  std::set<uint64_t> found;
  for (size_t i = 0; i < points.size(); ++i) {
    double squared = 0.0;
    for (size_t k = 0; k < q.size(); ++k) squared += (points[i][k] - q[k]) * (points[i][k] - q[k]);
    if (squared <= radius * radius) found.insert(i);
  }
  return found;
}

TEST(PointKDTree, EqualsBruteForceOnTenThousandPoints) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
  pointVec points(10000);
  for (point_t& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
  const PointKDTree tree(points);
  for (int q = 0; q < 200; ++q) {
    // Half the queries on stored points, half anywhere.
    const point_t query = q % 2 == 0
                              ? points[static_cast<size_t>(q * 37)]
                              : point_t{coordinate(random), coordinate(random), coordinate(random)};
    for (double radius : {0.0, 0.5, 2.0, 5.0, 12.0}) {
      const std::vector<uint64_t> found = tree.FindIndicesWithinRadius(query, radius);
      const std::set<uint64_t> unique(found.begin(), found.end());
      ASSERT_EQ(unique.size(), found.size()) << "no index twice";
      ASSERT_EQ(unique, BruteForce(points, query, radius)) << "query " << q << " radius " << radius;
      const pointVec copies = tree.FindPointsWithinRadius(query, radius);
      ASSERT_EQ(copies.size(), found.size());
      for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(copies[i], points[found[i]]);
    }
  }
}

TEST(PointKDTree, ResultsComeInPreOrderNodeThenNearThenFar) {
  // Sorted on x the median of 7 is index 3 (x = 3); left {0, 1, 2} splits on
  // y at its median, right {4, 5, 6} likewise.
  const pointVec points = {{0, 5, 0}, {1, 1, 0}, {2, 9, 0}, {3, 0, 0},
                           {4, 2, 0}, {5, 8, 0}, {6, 4, 0}};
  const PointKDTree tree(points);
  // From (4, 4): root 3 first, then its upper side (the query's), whose
  // y-median is point 6 (y 4, on the plane: the upper side 5 first, then
  // 4); then the root's lower side: median 0 (y 5), its lower side 1 (the
  // query's), then 2.
  const std::vector<uint64_t> all = tree.FindIndicesWithinRadius({4, 4, 0}, 100.0);
  EXPECT_EQ(all, (std::vector<uint64_t>{3, 6, 5, 4, 0, 1, 2}));
  // A query left of the root searches the left side first.
  EXPECT_EQ(tree.FindIndicesWithinRadius({1, 4, 0}, 100.0),
            (std::vector<uint64_t>{3, 0, 1, 2, 6, 5, 4}));
}

TEST(PointKDTree, EmptyTreeAndOnePointAtExactlyTheRadius) {
  const PointKDTree empty(pointVec{});
  EXPECT_TRUE(empty.FindIndicesWithinRadius({0, 0, 0}, 1e9).empty());
  EXPECT_TRUE(empty.FindPointsWithinRadius({0, 0, 0}, 1e9).empty());
  const PointKDTree one(pointVec{{3, 4, 0}});
  EXPECT_EQ(one.FindIndicesWithinRadius({0, 0, 0}, 5.0), (std::vector<uint64_t>{0}));
  EXPECT_TRUE(one.FindIndicesWithinRadius({0, 0, 0}, 4.999999).empty());
  EXPECT_TRUE(one.FindIndicesWithinRadius({0, 0, 0}, -1.0).empty());
  EXPECT_TRUE(one.FindIndicesWithinRadius({0, 0, 0}, NAN).empty());
}

TEST(PointKDTree, RadiusZeroFindsEqualPointsOnBothSidesOfTheSplittingPlane) {
  // Five equal x coordinates: the median's equals sit on both sides of the
  // plane through the query. Every copy of the query point is found, the
  // ones on the far side included (dx = 0 reaches them at radius 0).
  const pointVec points = {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0},
                           {2, 0, 0}, {1, 0, 0}, {3, 0, 0}};
  const PointKDTree tree(points);
  const std::vector<uint64_t> found = tree.FindIndicesWithinRadius({2, 0, 0}, 0.0);
  EXPECT_EQ(std::set<uint64_t>(found.begin(), found.end()), (std::set<uint64_t>{0, 1, 2, 3, 4}));
}

// ---- Clustering ----

struct ClusterCase {
  const char* name;
  std::vector<glm::vec3> points;
  std::vector<glm::vec3> centres;
  std::vector<float> weights;
};

TEST(ClimberClustering, TableOfCases) {
  const float r = 2.0f;  // kernel x; neighbourhood 4
  // The distance at which two spheres of radius 2 overlap by exactly 0.1
  // (in float), found by bisection on the clustering's own formula.
  float lo = 0.0f, hi = 2.0f * r;
  for (int i = 0; i < 100; ++i) {
    const float mid = 0.5f * (lo + hi);
    (Climber::SphereOverlap(mid, r) > 0.1f ? lo : hi) = mid;
  }
  const float atTenth = hi;  // first distance whose overlap is not above 0.1
  ASSERT_LE(Climber::SphereOverlap(atTenth, r), 0.1f);
  const glm::vec3 a(1, 1, 1);
  const std::vector<ClusterCase> cases = {
      {"nothing", {}, {}, {}},
      {"ten identical points", std::vector<glm::vec3>(10, a), {a}, {10}},
      {"two points 2r apart",
       {a, a + glm::vec3(2 * r, 0, 0)},
       {a, a + glm::vec3(2 * r, 0, 0)},
       {1, 1}},
      {"overlap at most 0.1: unlinked",
       {a, a + glm::vec3(0, atTenth, 0)},
       {a, a + glm::vec3(0, atTenth, 0)},
       {1, 1}},
      // A-B and B-C overlap about 0.33, A-C (2.8 apart) about 0.065.
      {"chain A-B-C",
       {a, a + glm::vec3(1.4f, 0, 0), a + glm::vec3(2.8f, 0, 0)},
       {a + glm::vec3(1.4f, 0, 0)},
       {3}},
      // Three at a, one at a + 0.4: overlap about 0.8 > 0.5; the lighter
      // point scores higher and leads; the centre is the weighted mean.
      {"weights with overlap over 0.5",
       {a, a, a, a + glm::vec3(0, 0, 0.4f)},
       {a + glm::vec3(0, 0, 0.1f)},
       {4}},
  };
  for (const ClusterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Climber climber(glm::vec3(1.0f), glm::vec3(r));
    std::vector<Climber::WeightedCentre> found = climber.ClusterWeighted(c.points);
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
      return std::tie(x.position.x, x.position.y, x.position.z) <
             std::tie(y.position.x, y.position.y, y.position.z);
    });
    ASSERT_EQ(found.size(), c.centres.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(found[i].position.x, c.centres[i].x, 1e-5);
      EXPECT_NEAR(found[i].position.y, c.centres[i].y, 1e-5);
      EXPECT_NEAR(found[i].position.z, c.centres[i].z, 1e-5);
      EXPECT_FLOAT_EQ(found[i].weight, c.weights[i]);
    }
    // One clustering adds 0.8 to the phase and ends its last step.
    EXPECT_NEAR(climber.GetProgress(), 1.0f, 1e-5);
  }
  EXPECT_GT(Climber::SphereOverlap(1.4f, r), 0.1f);
  EXPECT_LE(Climber::SphereOverlap(2.8f, r), 0.1f);
  EXPECT_GT(Climber::SphereOverlap(0.4f, r), 0.5f);
}

TEST(ClimberClustering, EachClusteringAddsPointEightToThePhase) {
  Climber climber(glm::vec3(1.0f), glm::vec3(3.0f));
  EXPECT_FLOAT_EQ(climber.GetProgress(), 0.0f);
  climber.ClusterPoints({glm::vec3(0.0f)});
  EXPECT_NEAR(climber.GetProgress(), 1.0f, 1e-5);
  climber.ClusterPoints({});
  EXPECT_NEAR(climber.GetProgress(), 1.8f, 1e-5);
}

// ---- CPU climbers ----

Raster ByteRaster(const glm::ivec3& size, uint8_t fill) {
  Raster raster = Raster::ConstructEmpty(Raster::R8, size);
  std::fill(raster.GetData(), raster.GetData() + raster.GetDataSize(), fill);
  return raster;
}
uint8_t& At(Raster& r, int x, int y, int z) {
  const size_t row = r.GetScanLineSizeAligned();
  return r.GetData()[(static_cast<size_t>(z) * r.GetSize().y + y) * row + x];
}

TEST(CpuClimbers, AcceptOneTwentyEightAndDropOneTwentySeven) {
  for (int value : {127, 128}) {
    SCOPED_TRACE(value);
    Raster raster = ByteRaster(glm::ivec3(8, 8, 8), 0);
    At(raster, 4, 4, 4) = static_cast<uint8_t>(value);
    // Kernel 8: one seed at (0, 0, 0) whose window reaches the bright voxel.
    Climber climber(glm::vec3(1.0f), glm::vec3(8.0f));
    const std::vector<glm::vec3> points =
        climber.RunOnCpu(raster, glm::vec3(100, 200, 300), glm::vec3(1.0f));
    if (value == 127) {
      EXPECT_TRUE(points.empty());
    } else {
      // Voxel centre (4.5) less half the tile (4), plus the tile's centre.
      ASSERT_EQ(points.size(), 1u);
      EXPECT_EQ(points[0], glm::vec3(100.5f, 200.5f, 300.5f));
    }
  }
}

TEST(CpuClimbers, FlatWindowConvergesToItsCentroidAndScaleAndVoxelSizePlaceIt) {
  // A flat field of 200: a seed at the corner moves to the centroid of its
  // clipped window until the window is symmetric about it (x, y, z >= s).
  Raster raster = ByteRaster(glm::ivec3(12, 12, 12), 200);
  Climber climber(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(3.0f, 6.0f, 12.0f));
  // Spacing: kernel / scale = (3, 3, 3) at scale (1, 2, 4).
  EXPECT_EQ(climber.SeedSpacing(glm::vec3(1, 2, 4)), glm::ivec3(3, 3, 3));
  const std::vector<glm::vec3> points =
      climber.RunOnCpu(raster, glm::vec3(0.0f), glm::vec3(1, 2, 4));
  ASSERT_EQ(points.size(), 64u);
  // Seed (0, 0, 0): window [0, 4) -> centroid 1.5 -> 2; window [0, 6) ->
  // 2.5 -> 3; window [0, 7) -> 3: it stops at voxel 3 on each axis.
  const glm::vec3 expected((3 + 0.5f - 6.0f) * 0.5f * 1, (3 + 0.5f - 6.0f) * 1.0f * 2,
                           (3 + 0.5f - 6.0f) * 2.0f * 4);
  EXPECT_EQ(points[0], expected);
}

TEST(CpuClimbers, TwoHundredAndOneWindowsAreTheLimit) {
  // A ramp rising along x by one grey level a voxel: with spacing 1 each
  // window moves the climber one voxel towards the bright end, so a seed at
  // 0 on a 400-voxel ramp would need 399 steps; it stops after 201 windows,
  // at voxel 201, whose value (201 >= 128) counts.
  Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(400, 1, 1));
  for (int x = 0; x < 400; ++x) At(raster, x, 0, 0) = static_cast<uint8_t>(std::min(x, 255));
  Climber climber(glm::vec3(1.0f), glm::vec3(1.0f));
  const std::vector<glm::vec3> points = climber.RunOnCpu(raster, glm::vec3(0.0f), glm::vec3(1.0f));
  ASSERT_FALSE(points.empty());
  EXPECT_FLOAT_EQ(points[0].x, 201 + 0.5f - 200.0f);
}

// ---- Histogram threshold ----

std::vector<int> NumpyThresholds(const std::vector<std::vector<double>>& histograms) {
  const auto script = VelmoraTest::SourceDir() /
                      "tests/Foundation/Voxels/AutoCounting/histogram_threshold_reference.py";
  const auto input = std::filesystem::temp_directory_path() /
                     ("velmora-histograms-" + std::to_string(::getpid()) + ".txt");
  {
    std::ostringstream text;
    text.precision(17);
    for (const auto& h : histograms) {
      for (double v : h) text << v << ' ';
      text << '\n';
    }
    VelmoraTest::WriteFileBytes(input, text.str());
  }
  const std::string command = "/usr/bin/python3 " + script.string() + " < " + input.string();
  std::vector<int> out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    int v = 0;
    while (fscanf(pipe, "%d", &v) == 1) out.push_back(v);
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  std::filesystem::remove(input);
  return out;
}

TEST(HistogramThreshold, MatchesTheScoreRecomputedInNumpy) {
  std::mt19937 random(5);
  std::vector<std::vector<double>> histograms;
  for (int h = 0; h < 12; ++h) {
    // Two noisy Gaussian modes of random place, width and weight.
    const int bins = h < 6 ? 1023 : 255;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double m0 = unit(random) * bins * 0.4, m1 = bins * (0.5 + 0.45 * unit(random));
    const double s0 = 5 + 40 * unit(random), s1 = 5 + 60 * unit(random);
    const double w0 = 1000 + 1e5 * unit(random), w1 = 1000 + 1e5 * unit(random);
    std::vector<double> n(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i)
      n[static_cast<size_t>(i)] =
          std::round(w0 * std::exp(-0.5 * std::pow((i - m0) / s0, 2)) +
                     w1 * std::exp(-0.5 * std::pow((i - m1) / s1, 2)) + 20 * unit(random));
    histograms.push_back(n);
  }
  // Shares instead of counts, as the octree driver passes them.
  std::vector<double> shares(255, 0.0);
  shares[39] = 0.5;
  shares[199] = 0.5;
  histograms.push_back(shares);
  std::vector<double> two(64, 0.0);
  two[10] = 500;
  two[50] = 500;
  histograms.push_back(two);
  const std::vector<int> expected = NumpyThresholds(histograms);
  ASSERT_EQ(expected.size(), histograms.size());
  for (size_t i = 0; i < histograms.size(); ++i)
    EXPECT_EQ(ComputeHistogramThreshold(histograms[i]), expected[i]) << "histogram " << i;
}

TEST(HistogramThreshold, TwoModesSplitBetweenThemAndEdgeCases) {
  std::vector<double> n(1023, 0.0);
  for (int i = 0; i < 1023; ++i)
    n[static_cast<size_t>(i)] = 5e4 * std::exp(-0.5 * std::pow((i - 150) / 20.0, 2)) +
                                3e4 * std::exp(-0.5 * std::pow((i - 700) / 30.0, 2));
  const int t = ComputeHistogramThreshold(n);
  EXPECT_GT(t, 250);
  EXPECT_LT(t, 600);
  EXPECT_EQ(ComputeHistogramThreshold({}), 0);
  EXPECT_EQ(ComputeHistogramThreshold({42.0}), 0);
  EXPECT_EQ(ComputeHistogramThreshold({3.0, 9.0}), 0);
  EXPECT_EQ(ComputeHistogramThreshold(std::vector<double>(1023, 0.0)), 0);
  EXPECT_EQ(ComputeHistogramThreshold(std::vector<double>(100, NAN)), 0);
  // Equal scores: two values far apart, every split between them alike.
  std::vector<double> two(64, 0.0);
  two[10] = 500;
  two[50] = 500;
  EXPECT_EQ(ComputeHistogramThreshold(two), 10);
}

}  // namespace

// Proofreading by sampling: the division of the box into regions, strides
// and their percentages, visiting regions, the stored session's bytes (read
// with struct), and the estimate against a numpy recomputation.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/CountingPointManager/CountingTestSupport.h"

namespace {

// Draws n points between lo and hi. The generator is seeded on each call, so equal arguments give
// equal points; the tests rely on this when they build the same regions again.
std::vector<glm::vec3> Uniform(int n, glm::vec3 lo, glm::vec3 hi, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<glm::vec3> points;
  for (int i = 0; i < n; ++i)
    points.push_back(lo + glm::vec3(unit(random), unit(random), unit(random)) * (hi - lo));
  return points;
}

// The bounds are set before Setup, which divides that box into regions by the points given.
// Returned by value, so each caller walks and corrects a proofreader of its own.
CountProofreader SetUpRegions(const std::vector<glm::vec3>& points, glm::vec3 lo, glm::vec3 hi) {
  CountProofreader proofreader;
  proofreader.SetBounds(lo, hi);
  proofreader.Setup(points);
  return proofreader;
}

// The largest number of points in one region, or 0 if there are no regions.
int MaxCount(const CountProofreader& proofreader) {
  int most = 0;
  for (const auto& [region, count] : proofreader.GetRegionCounts()) most = std::max(most, count);
  return most;
}

TEST(CountProofreading, RegionDivisions) {
  const glm::vec3 cube(1.0f), thin(1.0f, 1.0f, 0.2f);
  struct Row {
    const char* name;
    std::vector<glm::vec3> points;
    glm::vec3 hi;
    int regions;
  };
  // The region count is the product of the divisions of each axis: 2 * 2 * 2 = 8, 4 * 4 * 4 = 64,
  // and 2 * 2 * 1 = 4 for the thin box. Points at one spot cannot be separated by dividing
  // further, so that row runs up to kMaxDivisions on each axis.
  const Row rows[] = {
      {"100 points", Uniform(100, glm::vec3(0.0f), cube, 1), cube, 1},
      {"150 points: k 1 then 2", Uniform(150, glm::vec3(0.0f), cube, 2), cube, 8},
      {"250 points: k 2", Uniform(250, glm::vec3(0.0f), cube, 3), cube, 8},
      {"thin z", Uniform(150, glm::vec3(0.0f), thin, 4), thin, 4},
      {"3000 points", Uniform(3000, glm::vec3(0.0f), cube, 5), cube, 64},
      {"300 at one spot", std::vector<glm::vec3>(300, glm::vec3(0.31f)), cube,
       CountProofreader::kMaxDivisions * CountProofreader::kMaxDivisions *
           CountProofreader::kMaxDivisions},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CountProofreader p = SetUpRegions(row.points, glm::vec3(0.0f), row.hi);
    EXPECT_EQ(p.GetRegionCount(), row.regions);
    EXPECT_EQ(int(p.GetRegionOrigins().size()), row.regions);
    EXPECT_EQ(p.GetOriginalCount(), int(row.points.size()));
    if (row.regions != CountProofreader::kMaxDivisions * CountProofreader::kMaxDivisions *
                           CountProofreader::kMaxDivisions) {
      EXPECT_LE(MaxCount(p), CountProofreader::kMaxRegionPoints);
    } else {
      // The last division stands although its region holds them all.
      EXPECT_EQ(MaxCount(p), 300);
    }
    // Every point is counted in at least one region.
    int total = 0;
    // The sum is only bounded from below, because a point may be counted in more than one region.
    for (const auto& [region, count] : p.GetRegionCounts()) total += count;
    EXPECT_GE(total, int(row.points.size()));
  }
  // The thin box is divided in x and y only: regions span the whole z.
  const CountProofreader t = SetUpRegions(rows[3].points, glm::vec3(0.0f), thin);
  EXPECT_FLOAT_EQ(t.GetRegionSize().z, 0.2f);
  EXPECT_FLOAT_EQ(t.GetRegionSize().x, 0.5f);
  // Regions are numbered x fastest.
  const CountProofreader eight = SetUpRegions(rows[1].points, glm::vec3(0.0f), cube);
  // With two divisions an axis the index is x + 2 * y + 4 * z, so 1, 2 and 4 are one step along x,
  // y and z.
  const std::vector<glm::vec3>& origins = eight.GetRegionOrigins();
  EXPECT_EQ(origins[1], glm::vec3(0.5f, 0.0f, 0.0f));
  EXPECT_EQ(origins[2], glm::vec3(0.0f, 0.5f, 0.0f));
  EXPECT_EQ(origins[4], glm::vec3(0.0f, 0.0f, 0.5f));
}

TEST(CountProofreading, StridesVisitingAndCorrections) {
  CountProofreader one = SetUpRegions(Uniform(100, glm::vec3(0.0f), glm::vec3(1.0f), 1),
                                      glm::vec3(0.0f), glm::vec3(1.0f));
  EXPECT_EQ(one.GetMaxStride(), 1);
  EXPECT_EQ(one.GetStridePercentage(1), 100.0f);

  CountProofreader p = SetUpRegions(Uniform(250, glm::vec3(0.0f), glm::vec3(2.0f), 3),
                                    glm::vec3(0.0f), glm::vec3(2.0f));
  ASSERT_EQ(p.GetRegionCount(), 8);
  // The share of the 8 regions visited when starting at region 0. Stride 3 visits 0, 3 and 6,
  // which is 3 / 8 = 37.5; strides 4, 5 and 6 each visit two regions, which is 25.
  const std::map<int, float> percent{{1, 100.0f}, {2, 50.0f}, {3, 37.5f},
                                     {4, 25.0f},  {5, 25.0f}, {6, 25.0f}};
  EXPECT_EQ(p.GetStridePercentages(), percent);
  EXPECT_EQ(p.GetMaxStride(), 6);
  // A stride without an entry is the caller's to catch.
  try {
    p.GetStridePercentage(7);
    FAIL() << "stride 7 has a percentage";
  } catch (const std::out_of_range& error) {
    // The text is checked as well as the type, so a change of wording fails the test.
    EXPECT_STREQ(error.what(), "invalid map<K, T> key");
  }

  // Stride 3 starts in any of regions 0, 1 and 2.
  std::set<int> starts;
  // Sixty fixed seeds make it practically certain that each start turns up, and the result is the
  // same on each run. Seed and SetStride come before Start, which picks the region from them.
  for (uint32_t seed = 0; seed < 60; ++seed) {
    CountProofreader q = SetUpRegions(Uniform(250, glm::vec3(0.0f), glm::vec3(2.0f), 3),
                                      glm::vec3(0.0f), glm::vec3(2.0f));
    q.Seed(seed);
    q.SetStride(3);
    q.Start();
    starts.insert(q.GetCurrentRegion());
  }
  EXPECT_EQ(starts, (std::set<int>{0, 1, 2}));
  // With stride 1 the only possible start is region 0, whatever the seed, so the walk below begins
  // at a known place.
  p.SetStride(1);
  p.Seed(4);
  p.Start();
  EXPECT_EQ(p.GetCurrentRegion(), 0);

  // The stride is changed after Start and applies from the current region on: 0, 3, 6.
  p.SetStride(3);
  EXPECT_TRUE(p.NextRegion());
  EXPECT_TRUE(p.NextRegion());
  EXPECT_EQ(p.GetCurrentRegion(), 6);
  EXPECT_EQ(p.GetRegionsProofed(), 3);
  EXPECT_FALSE(p.NextRegion());  // 9 is past the last region
  EXPECT_EQ(p.GetCurrentRegion(), 6);
  EXPECT_EQ(p.GetRegionsProofed(), 3);
  // Returns the region it went back to, unlike NextRegion, which tells whether it moved.
  EXPECT_EQ(p.PreviousRegion(), 3);
  EXPECT_TRUE(p.NextRegion());  // a revisit counts no region
  EXPECT_EQ(p.GetRegionsProofed(), 3);
  // Three of eight regions; going back to 3 and on to 6 again leaves the share and the visited
  // list as they were.
  EXPECT_FLOAT_EQ(p.GetPercentProofed(), 37.5f);
  EXPECT_EQ(p.GetVisitedRegions(), (std::vector<int>{0, 3, 6}));

  // Corrections go to the current region, 6. Two additions, one taken back and one deletion change
  // its count by 2 - 1 - 1 = 0, while the false negatives end at 2 - 1 = 1.
  const int before = p.GetRegionCounts().at(6);
  p.AddedPoint(true);
  p.AddedPoint(true);
  p.AddedPoint(false);  // deleting an addition undoes it
  p.DeletedPoint(true);
  EXPECT_EQ(p.GetFalseNegatives(), 1);
  EXPECT_EQ(p.GetFalsePositives(), 1);
  EXPECT_EQ(p.GetRegionCounts().at(6), before);
}

// The estimate against numpy, for sample sizes on both sides of 30.
TEST(CountProofreading, StatisticsAgreeWithNumpy) {
  // An empty sample gives zeros.
  CountProofreader empty;
  // Nothing was set up or visited, so there is no sample to divide by.
  const CountProofreader::Statistics none = empty.ComputeStatistics();
  EXPECT_EQ(none.mean, 0.0);
  EXPECT_EQ(none.samplingError, 0.0);

  std::mt19937 random(9);
  // The generator is shared by the four rounds, so each gets different corrections.
  for (int visits : {10, 29, 30, 40}) {
    SCOPED_TRACE(visits);
    CountProofreader p = SetUpRegions(Uniform(3000, glm::vec3(0.0f), glm::vec3(1.0f), 5),
                                      glm::vec3(0.0f), glm::vec3(1.0f));
    // 64 is also written into the script's arguments below, and with stride 1 it leaves room for
    // 40 visits.
    ASSERT_EQ(p.GetRegionCount(), 64);
    p.SetStride(1);
    p.Start();
    for (int v = 0; v < visits; ++v) {
      // Start has already visited the first region, so a move is needed only from the second on;
      // this keeps the sample size equal to visits.
      if (v > 0) ASSERT_TRUE(p.NextRegion());
      for (int k = int(random() % 4); k > 0; --k) p.AddedPoint(true);
      for (int k = int(random() % 3); k > 0; --k) p.DeletedPoint(true);
      p.Update(0.25f, nullptr, nullptr, nullptr);
    }
    const CountProofreader::Statistics stats = p.ComputeStatistics();
    ASSERT_EQ(stats.sampleSize, size_t(visits));
    std::ostringstream args;
    args << "64 " << visits;
    // The script gets the counts after the corrections, since those are the sample the estimate is
    // made from.
    for (int region : p.GetVisitedRegions()) args << " " << p.GetRegionCounts().at(region);
    const VelmoraTest::CommandResult numpy = VelmoraTest::RunCommand(
        CountingTest::Python() + " " + CountingTest::Script("proof_stats.py") + " " + args.str());
    ASSERT_EQ(numpy.status, 0) << numpy.output;
    std::istringstream fields(numpy.output);
    double mean = 0, sd = 0, error = 0;
    fields >> mean >> sd >> error;
    EXPECT_NEAR(stats.mean, mean, 1e-9);
    EXPECT_NEAR(stats.standardDeviation, sd, 1e-9);
    EXPECT_NEAR(stats.samplingError, error, 1e-9);
    // Rules out agreement between two zeros, which is also what output that cannot be parsed would
    // leave in error.
    EXPECT_GT(error, 0.0);
  }
}

class CountSession : public CountingTest::Fixture {};

TEST_F(CountSession, TheStoredSessionHasItsByteLayout) {
  // The fractions used are exact in binary, so the text printed by the script can be compared
  // character by character.
  ProofSession s;
  s.regionsProofed = 3;
  s.regionCount = 8;
  s.falseNegatives = 2;
  s.falsePositives = 1;
  s.currentRegion = 6;
  s.stride = 3;
  s.originalCount = 250;
  s.finalCount = 251;
  s.predictedTotal = 252.5f;
  s.proofreadTime = 12.25f;
  s.percentProofed = 37.5f;
  s.sampleMean = 31.5f;
  s.sampleStdDev = 2.5f;
  s.samplingError = 0.75f;
  s.regionSize = {1, 2, 3};
  s.boundsMin = {-1, -2, -3};
  s.boundsMax = {1, 2, 3};
  s.visitedRegions = {0, 3, 6};
  s.regionOrigins = {{0, 0, 0}, {1, 0, 0}};
  s.regionTimes = {{0, 4.0f}, {3, 8.25f}};
  s.regionCounts = {{0, 30}, {3, 33}, {6, 31}};
  ASSERT_TRUE(StoreProofSession(m_db, s));
  // The 184 bytes are 8 ints (32), 15 floats (60) and four lists, each with a 4-byte length: 3
  // visited regions (16), 2 origins of three floats (28), 2 times of 8 bytes (20) and 3 counts of
  // 8 bytes (28). A new or reordered field changes this layout.
  EXPECT_EQ(ReadStore("session"),
            "ints 3 8 2 1 6 3 250 251\n"
            "floats 252.5 12.25 37.5 31.5 2.5 0.75 1 2 3 -1 -2 -3 1 2 3\n"
            "visited 0 3 6\n"
            "origins 2\n"
            "times 0:4 3:8.25\n"
            "counts 0:30 3:33 6:31\n"
            "length 184 184\n");
  // Loads the stored session; Resume then takes up its region and stride without a new Setup.
  Proofreader().InjectDB(m_db);
  EXPECT_EQ(Proofreader().GetLastSession().regionCounts, s.regionCounts);
  Proofreader().Resume();
  EXPECT_EQ(Proofreader().GetCurrentRegion(), 6);
  EXPECT_EQ(Proofreader().GetStride(), 3);
  // The percentages are not part of the stored session and Resume does not work them out, so the
  // map stays empty.
  EXPECT_TRUE(Proofreader().GetStridePercentages().empty());
  // Erasing a point discards it, in memory and in the store.
  Manager().EraseAllPoints();
  EXPECT_EQ(ReadStore("session"), "absent\n");
}

}  // namespace

// The within-radius searches of the counting points against a plain pass
// over the same points: random cell-like points, then inserts, erases, a
// commit of temporary points, a clear and a reload, each followed by the
// same queries at several radii (the grid is kept current or rebuilt).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Foundation/CountingPointManager/CountingTestSupport.h"

namespace {

using ColorPoint = CountingPointManager::ColorPoint;

class CountingGridSearch : public CountingTest::Fixture {
 protected:
  // The nearest point closer than the radius by a pass over every point.
  static bool Linear(const std::vector<ColorPoint>& points, const glm::vec3& q, float radius,
                     ColorPoint& found) {
    float best = radius * radius;
    bool any = false;
    for (const ColorPoint& p : points) {
      const glm::vec3 d = p.position - q;
      const float distance = glm::dot(d, d);
      if (distance < best) {
        best = distance;
        found = p;
        any = true;
      }
    }
    return any;
  }
  void ExpectSameAnswers(const char* stage) {
    SCOPED_TRACE(stage);
    const std::vector<ColorPoint> points = Manager().GetCountPointList();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-5.0f, 105.0f);
    for (float radius : {0.5f, 2.0f, 9.0f, 0.1f, 40.0f}) {
      for (int i = 0; i < 300; ++i) {
        // Half the queries right beside a point, half anywhere.
        glm::vec3 q(coordinate(random), coordinate(random), coordinate(random));
        if (i % 2 == 0 && !points.empty())
          q = points[static_cast<size_t>(i) % points.size()].position + 0.3f * radius;
        ColorPoint expected, actual;
        const bool linear = Linear(points, q, radius, expected);
        ASSERT_EQ(Manager().FindNearestPointWithin(q, radius, actual), linear)
            << "radius " << radius << " query " << i;
        if (linear) {
          // Ties aside, the same point; in any case at the same distance.
          EXPECT_FLOAT_EQ(glm::length(actual.position - q), glm::length(expected.position - q));
        }
      }
    }
  }
};

TEST_F(CountingGridSearch, AnswersAsAPassOverEveryPointThroughEveryKindOfChange) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(0.0f, 100.0f);
  std::normal_distribution<float> spread(0.0f, 0.8f);
  for (int cell = 0; cell < 60; ++cell) {
    const glm::vec3 centre(unit(random), unit(random), unit(random));
    for (int k = 0; k < 25; ++k)
      Manager().InsertPoint(centre + glm::vec3(spread(random), spread(random), spread(random)),
                            k % 7);
  }
  ExpectSameAnswers("inserted");
  // Erases keep the grid current.
  std::vector<ColorPoint> points = Manager().GetCountPointList();
  for (size_t i = 0; i < points.size(); i += 3) Manager().ErasePoint(points[i]);
  ExpectSameAnswers("erased a third");
  // New points after the grid exists.
  for (int k = 0; k < 200; ++k) Manager().InsertPoint(glm::vec3(unit(random)), 2);
  ExpectSameAnswers("inserted more");
  // Committed temporary points and proofreading erases.
  Manager().InsertTempPoints({{10, 10, 10}, {10.2f, 10, 10}, {50, 60, 70}},
                             {glm::vec3(0), glm::vec3(100)});
  Manager().ClearTempPoints(true);
  ExpectSameAnswers("committed");
  points = Manager().GetCountPointList();
  Manager().EraseProofPoint(points.front().position, points.front().uniqueID);
  ExpectSameAnswers("proof erase");
  // A reload from the store.
  Manager().InjectDB(m_db);
  ExpectSameAnswers("reloaded");
  // Nothing left.
  Manager().EraseAllPoints();
  ColorPoint found;
  EXPECT_FALSE(Manager().FindNearestPointWithin(glm::vec3(10), 1000.0f, found));
  ExpectSameAnswers("cleared");
}

TEST_F(CountingGridSearch, ProofPointsComeFromTheTemporaryAndTheCountingPoints) {
  Manager().InsertPoint(glm::vec3(1, 1, 1), 0);
  Manager().AddTempPoint(glm::vec3(1.5f, 1, 1));
  std::pair<int, glm::vec3> proof;
  ASSERT_TRUE(Manager().FindNearestProofPointWithin(glm::vec3(1.4f, 1, 1), 1.0f, proof));
  EXPECT_EQ(proof.first, -2);
  ASSERT_TRUE(Manager().FindNearestProofPointWithin(glm::vec3(0.9f, 1, 1), 1.0f, proof));
  EXPECT_EQ(proof.first, Manager().GetCountPointList()[0].uniqueID);
  EXPECT_FALSE(Manager().FindNearestProofPointWithin(glm::vec3(9, 9, 9), 1.0f, proof));
  // Bad queries find nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ColorPoint found;
  EXPECT_FALSE(Manager().FindNearestPointWithin(glm::vec3(nan, 1, 1), 1.0f, found));
  EXPECT_FALSE(Manager().FindNearestPointWithin(glm::vec3(1, 1, 1), nan, found));
  EXPECT_FALSE(Manager().FindNearestPointWithin(glm::vec3(1, 1, 1), -1.0f, found));
  EXPECT_FALSE(Manager().FindNearestPointWithin(glm::vec3(1e30f, 1, 1), 1.0f, found));
}

}  // namespace

// The object scene: registry rules, the nearest-object search (priority,
// the scatter-cloud pass checked against brute force and scipy's cKDTree),
// bad input and concurrent owners.
#include "InteractiveObject/ObjectScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "support/TestSupport.h"

namespace {

InteractivePointPtr PointAt(glm::vec3 position, float radius = 0.1f, int priority = 0) {
  auto point = std::make_shared<InteractivePoint>();
  point->m_position = position;
  point->SetInteractionRadius(radius);
  point->m_priority = priority;
  return point;
}

// The cloud point nearest to a world query, computed the scene's way in the
// cloud's frame, by looking at every point. -1 when none lies within reach.
long BruteNearest(const std::vector<glm::vec3>& points, const glm::mat4& transform,
                  float firstRadius, glm::vec3 world) {
  const glm::mat4 inverse = glm::inverse(transform);
  const glm::vec4 q = inverse * glm::vec4(world, 1.0f);
  const float r = firstRadius * glm::length(glm::vec3(inverse[0]));
  const float r2 = r * r;
  long best = -1;
  float bestD2 = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    const float dx = q.x - points[i].x, dy = q.y - points[i].y, dz = q.z - points[i].z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < r2 && (best < 0 || d2 < bestD2)) {
      best = static_cast<long>(i);
      bestD2 = d2;
    }
  }
  return best;
}

}  // namespace

// --- registry ----------------------------------------------------------------

TEST(ObjectSceneRegistry, EmptySceneFindsNothing) {
  ObjectScene scene;
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 100.0f), nullptr);
  scene.Update();
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 100.0f), nullptr);
}

// Objects at one spot tie on distance and priority, so the search answers
// the group's first: that shows the group's order.
TEST(ObjectSceneRegistry, RemovalMovesTheLastIntoTheFreedPlace) {
  ObjectScene scene;
  auto first = PointAt({0, 0, 0}), second = PointAt({0, 0, 0}), third = PointAt({0, 0, 0});
  scene.AddObjects({first, second, third}, "Default");
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.0f), first);
  EXPECT_TRUE(scene.RemoveObject(first, "Default"));
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.0f), third);  // (third, second)
  EXPECT_TRUE(scene.RemoveObject(third, "Default"));
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.0f), second);
  EXPECT_FALSE(scene.RemoveObject(first, "Default"));
  // The scene holds its own share: dropping the owner's pointer keeps it found.
  second.reset();
  EXPECT_NE(scene.GetNearestObject(glm::vec3(0), 0.0f), nullptr);
}

struct RegistryCase {
  const char* name;
  // Builds the scene; returns how many RemoveObject calls succeed before the
  // object is gone, with the search result after each.
  void (*fill)(ObjectScene&, const InteractiveObjectPtr&);
  int removalsUntilGone;
};

class ObjectSceneDuplicates : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(ObjectSceneDuplicates, EntriesCountedByRemovals) {
  ObjectScene scene;
  InteractiveObjectPtr object = PointAt({1, 1, 1});
  GetParam().fill(scene, object);
  for (int i = 0; i < GetParam().removalsUntilGone; ++i) {
    EXPECT_EQ(scene.GetNearestObject(glm::vec3(1), 0.0f), object) << "before removal " << i;
    EXPECT_TRUE(scene.RemoveObject(object, "Default"));
  }
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(1), 0.0f), nullptr);
  EXPECT_FALSE(scene.RemoveObject(object, "Default"));
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ObjectSceneDuplicates,
    ::testing::Values(RegistryCase{"AddObjectTwiceKeepsOne",
                                   [](ObjectScene& s, const InteractiveObjectPtr& o) {
                                     s.AddObject(o, "Default");
                                     s.AddObject(o, "Default");
                                   },
                                   1},
                      RegistryCase{"AddObjectsKeepsDuplicates",
                                   [](ObjectScene& s, const InteractiveObjectPtr& o) {
                                     s.AddObjects({o, o}, "Default");
                                   },
                                   2},
                      RegistryCase{"AddObjectsAfterAddObjectAppends",
                                   [](ObjectScene& s, const InteractiveObjectPtr& o) {
                                     s.AddObject(o, "Default");
                                     s.AddObjects({o}, "Default");
                                     s.AddObject(o, "Default");
                                   },
                                   2},
                      RegistryCase{"ClearedGroupTakesObjectsAgain",
                                   [](ObjectScene& s, const InteractiveObjectPtr& o) {
                                     s.AddObjects({o, o, o}, "Default");
                                     s.ClearGroup("Default");
                                     s.AddObject(o, "Default");
                                   },
                                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectSceneRegistry, MissingGroupsAreLeftAlone) {
  ObjectScene scene;
  auto object = PointAt({0, 0, 0});
  EXPECT_FALSE(scene.RemoveObject(object, "Nowhere"));
  scene.ClearGroup("Nowhere");
  scene.SetGroupVisibility("Nowhere", false);
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 1.0f), nullptr);
  // The object was never registered, and the calls did not make it visible-
  // less: adding it now finds it.
  EXPECT_TRUE(object->m_isVisible);
  scene.AddObject(object, "Nowhere");
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 1.0f), object);
  // Another group does not find it there.
  EXPECT_FALSE(scene.RemoveObject(object, "Default"));
}

TEST(ObjectSceneRegistry, HiddenGroupIsSkippedUntilShownAgain) {
  ObjectScene scene;
  auto hidden = PointAt({0, 0, 0});
  auto other = PointAt({0.05f, 0, 0});
  scene.AddObject(hidden, "labels");
  scene.AddObject(other, "Default");
  scene.SetGroupVisibility("labels", false);
  EXPECT_FALSE(hidden->m_isVisible);
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.1f), other);
  scene.SetGroupVisibility("Default", false);
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.1f), nullptr);
  scene.SetGroupVisibility("labels", true);
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.1f), hidden);
}

// --- search --------------------------------------------------------------------

TEST(ObjectSceneSearch, HigherPriorityBeatsNearerEarlierHitButLaterNearerWins) {
  const glm::vec3 pointer(0.0f);
  auto near0 = PointAt({0.02f, 0, 0}, 0.1f, 0);
  auto far2 = PointAt({0, 0.05f, 0}, 0.1f, 2);
  auto nearest0 = PointAt({0, 0, 0.01f}, 0.1f, 0);
  {
    ObjectScene scene;
    scene.AddObjects({near0, far2}, "Default");
    EXPECT_EQ(scene.GetNearestObject(pointer, 0.0f), far2);
  }
  {
    ObjectScene scene;
    scene.AddObjects({near0, far2, nearest0}, "Default");
    EXPECT_EQ(scene.GetNearestObject(pointer, 0.0f), nearest0);
  }
  {
    // Out of reach counts for nothing, whatever its priority.
    ObjectScene scene;
    auto unreachable = PointAt({0.5f, 0, 0}, 0.1f, 9);
    scene.AddObjects({near0, unreachable}, "Default");
    EXPECT_EQ(scene.GetNearestObject(pointer, 0.1f), near0);
  }
}

class PointCloudScene : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cloudPoint = PointAt({1, 0, 0}, 0.1f, 1);
    m_scene.AddObjects({m_cloudPoint}, "MVD");
    m_scene.SetPointCloudTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  }
  ObjectScene m_scene;
  InteractivePointPtr m_cloudPoint;
};

TEST_F(PointCloudScene, RadiusIsTheFirstPointsCarriedIntoTheCloudFrame) {
  for (float radius : {0.0f, 0.05f, 1.0f, 100.0f}) {
    EXPECT_EQ(m_scene.GetNearestObject({2.08f, 0, 0}, radius), m_cloudPoint) << radius;
    EXPECT_EQ(m_scene.GetNearestObject({2.2f, 0, 0}, radius), nullptr) << radius;
    EXPECT_EQ(m_scene.GetNearestObject({1.9f, 0, 0}, radius), nullptr) << radius;
  }
  // The cloud pass does not look at visibility.
  m_scene.SetGroupVisibility("MVD", false);
  EXPECT_EQ(m_scene.GetNearestObject({2.08f, 0, 0}, 0.0f), m_cloudPoint);
}

// The cloud hit's world distance is 0.08 (local 0.04 under the scale 2): an
// ordinary handle of priority 0 or 1 replaces it only when nearer, one of
// priority 2 always.
TEST_F(PointCloudScene, CloudHitCompetesByWorldDistanceAndPriority) {
  struct Case {
    float handleX;
    int priority;
    bool handleWins;
  };
  for (const Case& c :
       {Case{2.08f + 0.07f, 0, true}, Case{2.08f + 0.09f, 0, false}, Case{2.08f + 0.09f, 1, false},
        Case{2.08f + 0.07f, 1, true}, Case{2.08f + 0.09f, 2, true}}) {
    auto handle = PointAt({c.handleX, 0, 0}, 0.5f, c.priority);
    m_scene.AddObject(handle, "Default");
    const auto found = m_scene.GetNearestObject({2.08f, 0, 0}, 0.0f);
    EXPECT_EQ(found,
              c.handleWins ? InteractiveObjectPtr(handle) : InteractiveObjectPtr(m_cloudPoint))
        << c.handleX << " priority " << c.priority;
    m_scene.RemoveObject(handle, "Default");
  }
}

TEST_F(PointCloudScene, ClearedCloudIsSkippedAndRefilledCloudIsIndexedAgain) {
  m_scene.ClearGroup("MVD");
  EXPECT_EQ(m_scene.GetNearestObject({2.08f, 0, 0}, 1.0f), nullptr);
  EXPECT_EQ(m_scene.GetNearestObject({2.0f, 0, 0}, 1.0f), nullptr);

  // Refilled by AddObjects, or touched by single adds and removals: the
  // index always answers for the group as it now is.
  auto a = PointAt({0, 0, 0}, 0.1f, 1), b = PointAt({1, 0, 0}, 0.1f, 1),
       c = PointAt({2, 0, 0}, 0.1f, 1);
  m_scene.AddObjects({a, b}, "MVD");
  EXPECT_EQ(m_scene.GetNearestObject({2.0f, 0, 0}, 0.0f), b);
  m_scene.AddObject(c, "MVD");
  EXPECT_EQ(m_scene.GetNearestObject({4.0f, 0, 0}, 0.0f), c);
  EXPECT_TRUE(m_scene.RemoveObject(a, "MVD"));  // c moves into a's place
  EXPECT_EQ(m_scene.GetNearestObject({0.0f, 0, 0}, 0.0f), nullptr);
  EXPECT_EQ(m_scene.GetNearestObject({4.0f, 0, 0}, 0.0f), c);
  EXPECT_EQ(m_scene.GetNearestObject({2.0f, 0, 0}, 0.0f), b);
  EXPECT_TRUE(m_scene.RemoveObject(c, "MVD"));
  EXPECT_TRUE(m_scene.RemoveObject(b, "MVD"));
  EXPECT_EQ(m_scene.GetNearestObject({2.0f, 0, 0}, 0.0f), nullptr);
}

// 10,000 seeded points under a random similarity transform: every query
// answers as a look at every point does, and 1,000 of them are checked
// against scipy's cKDTree ball query.
TEST(ObjectSceneSearch, CloudSearchMatchesBruteForceAndScipy) {
  std::mt19937 random(977);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  constexpr int kPoints = 10000, kQueries = 10000, kScipyQueries = 1000;
  constexpr float kFirstRadius = 0.03f;

  std::vector<glm::vec3> positions(kPoints);
  std::vector<InteractiveObjectPtr> objects;
  for (int i = 0; i < kPoints; ++i) {
    positions[i] = {unit(random), unit(random), unit(random)};
    objects.push_back(PointAt(positions[i], i == 0 ? kFirstRadius : 0.5f, 1));
  }
  const glm::vec3 axis = glm::normalize(glm::vec3(normal(random), normal(random), normal(random)));
  const glm::mat4 transform = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, -1.1f, 0.7f)) *
                              glm::rotate(glm::mat4(1.0f), 2.1f, axis) *
                              glm::scale(glm::mat4(1.0f), glm::vec3(0.37f));
  ObjectScene scene;
  scene.AddObjects(objects, "MVD");
  scene.SetPointCloudTransform(transform);

  const glm::mat4 inverse = glm::inverse(transform);
  const float localRadius = kFirstRadius * glm::length(glm::vec3(inverse[0]));
  std::vector<glm::vec3> queries(kQueries);
  int hits = 0;
  for (int i = 0; i < kQueries; ++i) {
    // Most queries near a point, some anywhere.
    glm::vec3 local = (i % 5 == 4)
                          ? glm::vec3(unit(random), unit(random), unit(random)) * 1.2f - 0.1f
                          : positions[random() % kPoints] +
                                glm::vec3(normal(random), normal(random), normal(random)) * 0.02f;
    queries[i] = glm::vec3(transform * glm::vec4(local, 1.0f));
    const long expected = BruteNearest(positions, transform, kFirstRadius, queries[i]);
    const InteractiveObjectPtr found = scene.GetNearestObject(queries[i], 0.0f);
    ASSERT_EQ(found, expected < 0 ? nullptr : objects[expected]) << "query " << i;
    hits += expected >= 0;
  }
  EXPECT_GT(hits, kQueries / 2);
  EXPECT_LT(hits, kQueries);

  VelmoraTest::TempDir dir;
  {
    std::ofstream out(dir / "ball.txt");
    char line[128];
    std::snprintf(line, sizeof line, "%d %.9g\n", kPoints, localRadius);
    out << line;
    for (const glm::vec3& p : positions) {
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
      out << line;
    }
    out << kScipyQueries << "\n";
    for (int i = 0; i < kScipyQueries; ++i) {
      const glm::vec4 q = inverse * glm::vec4(queries[i], 1.0f);
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", q.x, q.y, q.z);
      out << line;
    }
  }
  const auto result = VelmoraTest::RunCommand(
      "/usr/bin/python3 '" + std::string(HANDLE_REFERENCE_SCRIPT) + "' ball '" +
      (dir / "ball.txt").string() + "' '" + (dir / "answers.txt").string() + "' 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream answers(dir / "answers.txt");
  std::string line;
  int checked = 0, nonEmpty = 0;
  const float r2 = localRadius * localRadius;
  while (std::getline(answers, line)) {
    ASSERT_LT(checked, kScipyQueries);
    const glm::vec4 q = inverse * glm::vec4(queries[checked], 1.0f);
    // scipy's set, and the same set by looking at every point in float:
    // they may differ only for points on the sphere within float precision.
    std::map<long, double> scipy;
    std::istringstream row(line);
    std::string item;
    while (row >> item) scipy[std::stol(item)] = std::stod(item.substr(item.find(':') + 1));
    std::set<long> brute;
    for (long i = 0; i < kPoints; ++i) {
      const glm::vec3 d = positions[i] - glm::vec3(q);
      if (d.x * d.x + d.y * d.y + d.z * d.z < r2) brute.insert(i);
    }
    for (long i : brute)
      if (!scipy.count(i)) {
        const double d = glm::length(positions[i] - glm::vec3(q));
        EXPECT_NEAR(d, localRadius, 1e-5 * localRadius) << "query " << checked << " point " << i;
      }
    long nearest = -1;
    for (const auto& [index, distance] : scipy) {
      if (!brute.count(index)) {
        EXPECT_NEAR(distance, localRadius, 1e-5 * localRadius)
            << "query " << checked << " point " << index;
        continue;
      }
      if (nearest < 0 || distance < scipy[nearest]) nearest = index;
    }
    const InteractiveObjectPtr found = scene.GetNearestObject(queries[checked], 0.0f);
    EXPECT_EQ(found, nearest < 0 ? nullptr : objects[nearest]) << "query " << checked;
    nonEmpty += !scipy.empty();
    ++checked;
  }
  EXPECT_EQ(checked, kScipyQueries);
  EXPECT_GT(nonEmpty, kScipyQueries / 2);
}

// --- bad input -----------------------------------------------------------------

TEST(ObjectSceneBadInput, NullObjectsAreIgnoredWithAWarning) {
  VelmoraTest::RecordingSink log;
  ObjectScene scene;
  scene.AddObject(nullptr, "Default");
  EXPECT_TRUE(log.Contains("W: ")) << log.Text();
  EXPECT_TRUE(log.Contains("AddObject")) << log.Text();
  log.Clear();
  auto a = PointAt({0, 0, 0}), b = PointAt({0, 0, 0});
  scene.AddObjects({nullptr, a, nullptr, b}, "Default");
  EXPECT_TRUE(log.Contains("2 of 4")) << log.Text();
  log.Clear();
  EXPECT_FALSE(scene.RemoveObject(nullptr, "Default"));
  EXPECT_TRUE(log.Contains("RemoveObject")) << log.Text();
  // The real objects arrived in order.
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.0f), a);
  EXPECT_TRUE(scene.RemoveObject(a, "Default"));
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(0), 0.0f), b);

  // Nulls never reach the cloud index either.
  scene.AddObjects({nullptr, PointAt({0, 0, 0}, 0.1f, 1)}, "MVD");
  EXPECT_EQ(scene.GetNearestObject(glm::vec3(5), 0.0f), nullptr);
  EXPECT_NE(scene.GetNearestObject(glm::vec3(0.01f), 0.0f), nullptr);
}

TEST(ObjectSceneBadInput, NonFiniteQueryOrSingularCloudFindsNothing) {
  ObjectScene scene;
  scene.AddObject(PointAt({0, 0, 0}, 1.0f), "Default");
  scene.AddObjects({PointAt({0, 0, 0}, 1.0f, 1)}, "MVD");
  for (glm::vec3 bad :
       {glm::vec3(NAN, 0, 0), glm::vec3(0, INFINITY, 0), glm::vec3(0, 0, -INFINITY)})
    EXPECT_EQ(scene.GetNearestObject(bad, 1000.0f), nullptr);

  // A cloud transform without an inverse: the cloud pass finds nothing,
  // the ordinary pass still answers.
  auto onlyCloud = std::make_unique<ObjectScene>();
  onlyCloud->AddObjects({PointAt({0, 0, 0}, 1.0f, 1)}, "MVD");
  onlyCloud->SetPointCloudTransform(glm::mat4(0.0f));
  EXPECT_EQ(onlyCloud->GetNearestObject(glm::vec3(0), 1.0f), nullptr);
  scene.SetPointCloudTransform(glm::mat4(0.0f));
  EXPECT_NE(scene.GetNearestObject(glm::vec3(0), 0.5f), nullptr);
}

// --- threads -------------------------------------------------------------------

// Owners on four threads add, remove, clear and refill groups (the cloud
// included) while the engine thread searches and hides groups. Run under
// ThreadSanitizer by `make test-tsan`.
TEST(ObjectSceneThreads, OwnersChangeGroupsWhileTheEngineSearches) {
  ObjectScene scene;
  std::atomic<bool> stop{false};
  std::vector<std::thread> owners;
  for (int t = 0; t < 4; ++t) {
    owners.emplace_back([&scene, &stop, t] {
      std::mt19937 random(t);
      std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
      const std::string group = t == 3 ? "MVD" : "owner" + std::to_string(t);
      std::vector<InteractiveObjectPtr> mine;
      for (int round = 0; round < 300 && !stop; ++round) {
        std::vector<InteractiveObjectPtr> batch;
        for (int i = 0; i < 20; ++i)
          batch.push_back(
              PointAt({unit(random), unit(random), unit(random)}, 0.2f, t == 3 ? 1 : 0));
        switch (round % 4) {
          case 0:
            scene.AddObjects(batch, group);
            mine = batch;
            break;
          case 1:
            for (size_t i = 0; i < mine.size(); i += 2) scene.RemoveObject(mine[i], group);
            break;
          case 2: scene.AddObject(batch.front(), group); break;
          default:
            scene.ClearGroup(group);
            mine.clear();
            break;
        }
      }
    });
  }
  std::mt19937 random(99);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int found = 0;
  for (int i = 0; i < 3000; ++i) {
    if (scene.GetNearestObject({unit(random), unit(random), unit(random)}, 0.1f)) ++found;
    if (i % 100 == 0) scene.SetGroupVisibility("owner0", (i / 100) % 2 == 0);
    scene.Update();
  }
  stop = true;
  for (auto& owner : owners) owner.join();
  SUCCEED() << found << " searches found a handle";
  // The registry is intact afterwards: every group still answers.
  scene.SetGroupVisibility("owner0", true);
  auto marker = PointAt({5, 5, 5});
  scene.AddObject(marker, "owner1");
  EXPECT_EQ(scene.GetNearestObject({5, 5, 5}, 0.0f), marker);
}

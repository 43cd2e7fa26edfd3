// The object scene: registry rules, the nearest-object search (priority,
// the scatter-cloud pass checked against brute force and scipy's cKDTree),
// bad input and concurrent owners.
#include "InteractiveObject/ObjectScene.h"

#include <gtest/gtest.h>

#include <algorithm>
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

#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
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

// --- the grid over ordinary handles -------------------------------------------

namespace {

// A handle class the scene does not know: its reach is a cube, so the scene
// must ask it every time.
class CubeReachPoint : public InteractivePoint {
 public:
  bool IsIntersecting(const glm::vec3& point, float radius) const override {
    const glm::vec3 d = glm::abs(point - m_position);
    return m_isVisible && std::max({d.x, d.y, d.z}) <= radius + m_interactionRadius;
  }
};

// The scene as the test keeps it: groups in creation order, each in its own
// order with removal moving the last into the freed place.
struct ModelScene {
  std::vector<std::string> names;
  std::map<std::string, std::vector<InteractiveObjectPtr>> groups;

  std::vector<InteractiveObjectPtr>& Group(const std::string& name) { return groups[name]; }
  // Groups come to be at their first add (removing, clearing or hiding a
  // missing group creates nothing).
  void Added(const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // The plain fold over every hit, written out again from the rule: a hit
  // replaces the best when nearer, or of a higher priority.
  InteractiveObjectPtr Nearest(const glm::vec3& point, float radius) const {
    InteractiveObjectPtr best;
    float bestDistance = 1000000.0f;
    int bestPriority = 0;
    for (const std::string& name : names)
      for (const InteractiveObjectPtr& object : groups.at(name)) {
        if (!object->m_isVisible || !object->IsIntersecting(point, radius)) continue;
        const float d = glm::length(point - object->m_position);
        if (d < bestDistance || object->m_priority > bestPriority) {
          best = object;
          bestDistance = d;
          bestPriority = object->m_priority;
        }
      }
    return best;
  }
};

glm::mat4 RandomRotation(std::mt19937& random) {
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  glm::vec3 axis(unit(random), unit(random), unit(random));
  if (glm::length(axis) < 1e-3f) axis = glm::vec3(0, 0, 1);
  return glm::rotate(glm::mat4(1.0f), angle(random), glm::normalize(axis));
}

// A random handle of every kind the scene holds, placed on a coarse lattice
// part of the time so that equal distances (ties) come up.
InteractiveObjectPtr RandomHandle(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 9), lattice(-3, 3), priority(0, 2);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.0f, 0.6f);
  const bool onLattice = kind(random) < 4;
  const glm::vec3 at = onLattice ? 0.25f * glm::vec3(lattice(random), lattice(random), 0)
                                 : glm::vec3(unit(random), unit(random), unit(random));
  InteractiveObjectPtr object;
  const int k = kind(random);
  if (k <= 4) {
    auto point = k == 4 ? std::make_shared<InteractivePointButton>()
                        : std::make_shared<InteractivePoint>();
    point->SetInteractionRadius(k == 0 ? 0.0f : k == 1 ? -0.05f : 0.02f + 0.2f * size(random));
    object = point;
  } else if (k <= 7) {
    auto box = std::make_shared<InteractiveCuboid>();
    box->SetSize(glm::vec3(size(random), size(random), k == 7 ? -size(random) : size(random)));
    box->SetScale(0.5f + size(random) * 3.0f);
    object = box;
  } else if (k == 8) {
    auto point = std::make_shared<CubeReachPoint>();
    point->SetInteractionRadius(0.1f);
    object = point;
  } else {
    auto point = std::make_shared<InteractivePointDualTransformation>(3);
    point->SetInteractionRadius(0.15f);
    object = point;
  }
  object->SetTransform(at, k >= 5 && k <= 7 ? RandomRotation(random) : glm::mat4(1.0f));
  object->m_priority = priority(random);
  return object;
}

// Moves a handle through one of its setters.
void MoveHandle(const InteractiveObjectPtr& object, std::mt19937& random) {
  std::uniform_int_distribution<int> how(0, 3);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const glm::vec3 to(unit(random), unit(random), unit(random));
  auto* box = dynamic_cast<InteractiveCuboid*>(object.get());
  auto* point = dynamic_cast<InteractivePoint*>(object.get());
  switch (how(random)) {
    case 0: object->SetTransform(to, object->m_rotation); break;
    case 1:
      object->SetTransform(glm::translate(glm::mat4(1.0f), to) * RandomRotation(random) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(0.5f + 0.5f * unit(random))));
      break;
    case 2:
      if (box) box->SetSize(glm::abs(glm::vec3(unit(random), unit(random), unit(random))));
      if (point) point->SetInteractionRadius(0.3f * std::abs(unit(random)));
      break;
    default:
      if (box) box->SetScale(1.0f + unit(random));
      object->SetTransform(object->m_position + 0.01f * to, object->m_rotation);
      break;
  }
}

}  // namespace

// Random scenes over many rounds of adds (single and batched, duplicates
// included), removals, cleared groups, moves through every setter, hidden
// groups and changed priorities: after each round, 200 queries near the
// handles and anywhere, at radii from negative to large, give the same
// handle as the scan written out in the test and as the scene's own scan.
TEST(ObjectSceneGrid, AnswersAsThePlainScanThroughAddsMovesAndRemovals) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> op(0, 9), groupPick(0, 4), batch(1, 30);
    std::uniform_real_distribution<float> unit(-1.2f, 1.2f), jitter(-0.05f, 0.05f);
    const float radii[] = {0.0f, 0.0f, 0.05f, 0.2f, -0.1f, 1.5f};
    ObjectScene scene;
    ModelScene model;
    std::vector<InteractiveObjectPtr> all;
    int compared = 0, found = 0;
    for (int round = 0; round < 120; ++round) {
      const std::string name = "group" + std::to_string(groupPick(random));
      std::vector<InteractiveObjectPtr>& group = model.Group(name);
      switch (op(random)) {
        case 0:
        case 1:
        case 2: {
          auto object = RandomHandle(random);
          scene.AddObject(object, name);
          model.Added(name);
          group.push_back(object);
          all.push_back(object);
          // AddObject of one already there keeps one entry.
          if (round % 7 == 0) scene.AddObject(object, name);
          break;
        }
        case 3: {
          std::vector<InteractiveObjectPtr> objects;
          for (int i = batch(random); i > 0; --i) objects.push_back(RandomHandle(random));
          if (!all.empty()) objects.push_back(all[random() % all.size()]);  // a duplicate
          scene.AddObjects(objects, name);
          model.Added(name);
          group.insert(group.end(), objects.begin(), objects.end());
          all.insert(all.end(), objects.begin(), objects.end());
          break;
        }
        case 4:
        case 5:
          if (!group.empty()) {
            const size_t i = random() % group.size();
            const InteractiveObjectPtr gone = group[i];
            EXPECT_TRUE(scene.RemoveObject(gone, name));
            // The scene takes out the first entry of that handle.
            auto first = std::find(group.begin(), group.end(), gone);
            *first = group.back();
            group.pop_back();
          }
          break;
        case 6:
          if (round % 3 == 0) {
            scene.ClearGroup(name);
            group.clear();
          }
          break;
        case 7: scene.SetGroupVisibility(name, random() % 3 != 0); break;
        default:
          for (int i = 0; i < 10 && !all.empty(); ++i) {
            const InteractiveObjectPtr& object = all[random() % all.size()];
            MoveHandle(object, random);
            if (i == 0) object->m_priority = static_cast<int>(random() % 3);
          }
          break;
      }
      if (round % 5 == 0) scene.Update();
      for (int q = 0; q < 100; ++q) {
        glm::vec3 point(unit(random), unit(random), unit(random));
        if (q % 2 == 0 && !all.empty())
          point = all[random() % all.size()]->m_position +
                  glm::vec3(jitter(random), jitter(random), jitter(random));
        if (q % 10 == 1) point = 0.25f * glm::vec3(int(random() % 7) - 3, int(random() % 7) - 3, 0);
        const float radius = radii[q % 6];
        const InteractiveObjectPtr expected = model.Nearest(point, radius);
        const InteractiveObjectPtr got = scene.GetNearestObject(point, radius);
        ASSERT_EQ(got, expected)
            << "seed " << seed << " round " << round << " query " << q;
        ASSERT_EQ(scene.GetNearestObjectByScan(point, radius), expected);
        ++compared;
        if (expected) ++found;
      }
    }
    // The rounds were not empty: a good share of the queries hit something.
    EXPECT_GT(found, compared / 5) << "seed " << seed;
  }
}

// Many small handles searched with radii far larger and far smaller than
// the handles (a tracker's box corners under a wide pointer, then a precise
// one), while some of them move: every answer is the scan's.
TEST(ObjectSceneGrid, WideAndNarrowSearchesOverManySmallHandles) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 10.0f), jitter(-0.02f, 0.02f);
  ObjectScene scene;
  std::vector<InteractiveObjectPtr> handles;
  for (int i = 0; i < 3000; ++i) {
    auto point = std::make_shared<InteractivePoint>();
    point->SetInteractionRadius(0.004f);
    point->SetTransform(glm::vec3(unit(random), unit(random), unit(random)), glm::mat4(1.0f));
    point->m_priority = i % 7 == 0 ? 1 : 0;
    handles.push_back(point);
  }
  for (int g = 0; g < 30; ++g)
    scene.AddObjects({handles.begin() + g * 100, handles.begin() + (g + 1) * 100},
                     "box" + std::to_string(g));
  const float radii[] = {1.5f, 0.0f, 0.3f, 4.0f, 0.001f};
  int found = 0;
  for (int q = 0; q < 500; ++q) {
    const float radius = radii[(q / 50) % 5];
    glm::vec3 at = handles[random() % handles.size()]->m_position +
                   glm::vec3(jitter(random), jitter(random), jitter(random));
    if (q % 3 == 0) at = glm::vec3(unit(random), unit(random), unit(random));
    const InteractiveObjectPtr expected = scene.GetNearestObjectByScan(at, radius);
    ASSERT_EQ(scene.GetNearestObject(at, radius), expected) << "query " << q << " radius "
                                                             << radius;
    if (expected) ++found;
    if (q % 25 == 0)
      for (int m = 0; m < 20; ++m)
        handles[random() % handles.size()]->SetTransform(
            glm::vec3(unit(random), unit(random), unit(random)), glm::mat4(1.0f));
  }
  EXPECT_GT(found, 200);
}

// Handles the grid cannot bound are asked on every search: a pose that is
// not finite, a box squashed flat, one of a class the scene does not know,
// and an infinite query radius.
TEST(ObjectSceneGrid, HandlesWithoutBoundsAreStillAsked) {
  ObjectScene scene;
  auto flat = std::make_shared<InteractiveCuboid>();
  flat->SetSize(glm::vec3(1.0f));
  flat->SetTransform(glm::vec3(5, 0, 0), glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0),
                                                   glm::vec4(0, 0, 1e-6f, 0),
                                                   glm::vec4(0, 0, 0, 1)));
  auto lost = PointAt({NAN, 0, 0}, 0.1f);
  auto huge = PointAt({0, 0, 0}, 1e30f);
  auto cube = std::make_shared<CubeReachPoint>();
  cube->SetTransform(glm::vec3(-5, 0, 0), glm::mat4(1.0f));
  cube->SetInteractionRadius(0.1f);
  scene.AddObjects({flat, lost, cube}, "Default");
  // Corner of the reach cube: outside the sphere of the same radius.
  EXPECT_EQ(scene.GetNearestObject({-4.91f, 0.09f, 0.09f}, 0.0f), cube);
  EXPECT_EQ(scene.GetNearestObject({5.5f, 0.5f, 0.0f}, 0.0f), flat);
  EXPECT_EQ(scene.GetNearestObject({0, 0, 0}, 0.0f), nullptr);
  EXPECT_EQ(scene.GetNearestObject({50, 50, 50}, INFINITY), flat);  // the nearer of two
  scene.AddObject(huge, "Later");
  EXPECT_EQ(scene.GetNearestObject({1e5f, -1e5f, 3e5f}, 0.0f), huge);
}

// A handle moved through its setter is found at its new place, and in every
// scene that holds it; a scene that is gone hears of no more moves, and a
// copy of a handle belongs to no scene.
TEST(ObjectSceneGrid, MovesReachEveryScene) {
  auto handle = PointAt({0, 0, 0}, 0.1f);
  ObjectScene first;
  auto second = std::make_unique<ObjectScene>();
  first.AddObject(handle, "a");
  second->AddObject(handle, "b");
  second->AddObject(handle, "c");
  handle->SetTransform(glm::vec3(3, 0, 0), glm::mat4(1.0f));
  for (ObjectScene* scene : {&first, second.get()}) {
    EXPECT_EQ(scene->GetNearestObject({0, 0, 0}, 0.0f), nullptr);
    EXPECT_EQ(scene->GetNearestObject({3.05f, 0, 0}, 0.0f), handle);
  }
  EXPECT_TRUE(second->RemoveObject(handle, "b"));
  handle->SetInteractionRadius(1.0f);
  EXPECT_EQ(second->GetNearestObject({2.2f, 0, 0}, 0.0f), handle);  // still in "c"
  second.reset();
  handle->SetTransform(glm::vec3(-3, 0, 0), glm::mat4(1.0f));
  EXPECT_EQ(first.GetNearestObject({-2.2f, 0, 0}, 0.0f), handle);

  // The copy starts where the handle is but is not registered: moving it
  // leaves the scene's answer alone.
  InteractivePoint copy(*handle);
  copy.SetTransform(glm::vec3(9, 9, 9), glm::mat4(1.0f));
  EXPECT_EQ(first.GetNearestObject({-2.2f, 0, 0}, 0.0f), handle);
  EXPECT_EQ(first.GetNearestObject({9, 9, 9}, 0.0f), nullptr);
  first.ClearGroup("a");
  handle->SetTransform(glm::vec3(0, 0, 0), glm::mat4(1.0f));
  EXPECT_EQ(first.GetNearestObject({0, 0, 0}, 0.0f), nullptr);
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

// The skeleton's drawing pass into real geometry renderers: cylinder pairs
// and sphere colours by type and by component, helper nodes, the radius
// scale of a scaled transform, the frames it skips; and passes on a task
// pool while another thread edits, each pass showing one whole state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SWCTestSupport.h"
#include "TaskManager/TaskManager.h"
#include "palette/Palette.h"

namespace {

using SWCTest::BoolSetting;
using SWCTest::VertexBytes;

glm::ivec3 ColourOf(const GeometryVertex& v) {
  return glm::ivec3(v.color[0], v.color[1], v.color[2]);
}

// The vertices the sphere list names, in order.
std::vector<GeometryVertex> Spheres(const GeometryRenderer& r) {
  std::vector<GeometryVertex> out;
  for (uint32_t i : r.GetSphereIndices()) out.push_back(r.GetVertices()[i]);
  return out;
}

// The (parent end, child end) vertices of each cylinder.
std::vector<std::pair<GeometryVertex, GeometryVertex>> Cylinders(const GeometryRenderer& r) {
  std::vector<std::pair<GeometryVertex, GeometryVertex>> out;
  const auto& idx = r.GetCylinderIndices();
  for (size_t i = 0; i + 1 < idx.size(); i += 2)
    out.emplace_back(r.GetVertices()[idx[i]], r.GetVertices()[idx[i + 1]]);
  return out;
}

class SkeletonDrawing : public SWCTest::Store {};

TEST_F(SkeletonDrawing, EdgesAndNodesByTypeAndByComponentWithTheTransformsScale) {
  BoolSetting colouring("componentColoring", false);
  SWCManager m;
  m.InjectDB(db);
  const int64_t a = m.InsertPoint({0, 0, 0}, 0.5f, 1);
  const int64_t b = m.InsertPoint({1, 0, 0}, 0.25f, 3);
  const int64_t c = m.InsertPoint({1, 1, 0}, 0.125f, 2);
  m.InsertEdge(b, a);
  m.InsertEdge(c, b);
  // A uniform scale of 2: positions doubled, sizes times s = 2.
  m.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  m.SetHelperNodes({{3, 3, 3}});

  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  const auto cylinders = Cylinders(r);
  ASSERT_EQ(cylinders.size(), 2u);
  // Parent end first, each in the colour of its vertex's type.
  EXPECT_EQ(cylinders[0].first.position, glm::vec3(0, 0, 0));
  EXPECT_EQ(cylinders[0].second.position, glm::vec3(2, 0, 0));
  EXPECT_NEAR(cylinders[0].first.size, 1.0f, 1e-5f);
  EXPECT_NEAR(cylinders[0].second.size, 0.5f, 1e-5f);
  EXPECT_EQ(ColourOf(cylinders[0].first), GetiVec3Color(1));
  EXPECT_EQ(ColourOf(cylinders[0].second), GetiVec3Color(3));
  EXPECT_EQ(cylinders[1].second.position, glm::vec3(2, 2, 0));
  EXPECT_EQ(ColourOf(cylinders[1].second), GetiVec3Color(2));

  const auto spheres = Spheres(r);
  ASSERT_EQ(spheres.size(), 4u) << "three nodes and one helper node";
  EXPECT_EQ(spheres[2].position, glm::vec3(2, 2, 0));
  EXPECT_NEAR(spheres[2].size, 0.25f, 1e-5f);
  EXPECT_EQ(ColourOf(spheres[2]), GetiVec3Color(2));
  EXPECT_EQ(spheres[3].position, glm::vec3(6, 6, 6)) << "helper nodes go through the transform";
  EXPECT_NEAR(spheres[3].size, 2.0f, 1e-5f);
  EXPECT_EQ(ColourOf(spheres[3]), glm::ivec3(200, 200, 200));
  EXPECT_TRUE(r.GetPointIndices().empty()) << "no Sholl shells";

  // Coloured by component: one tree, component 1.
  BoolSetting byComponent("componentColoring", true);
  GeometryRenderer byComp(0);
  m.Update(&byComp, nullptr);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ColourOf(Spheres(byComp)[i]), GetiVec3Color(1)) << i;
}

// The radius scale is the length of the transform applied to (1, 1, 1) over
// the square root of 3, times "radiusMultiplier": a scale estimate that a
// rotation or a mirror does not change and a translation does not reach.
TEST_F(SkeletonDrawing, RadiusScaleOfTheTransform) {
  const float multiplier = 1.5f;
  struct Multiplier {
    const float old = ConfigManager::GetFloatVariable("radiusMultiplier");
    explicit Multiplier(float value) { ConfigManager::SetFloatVariable("radiusMultiplier", value); }
    ~Multiplier() { ConfigManager::SetFloatVariable("radiusMultiplier", old); }
  } setting(multiplier);
  SWCManager m;
  m.InjectDB(db);
  const int64_t child = m.InsertPoint({0, 0, 0}, 0.5f, 1);
  const int64_t parent = m.InsertPoint({1, 2, 3}, 0.25f, 1);
  m.InsertEdge(child, parent);
  const glm::mat4 I(1.0f);
  const glm::mat4 quarterTurn = glm::rotate(I, glm::radians(90.0f), glm::vec3(0, 0, 1));
  struct Case {
    const char* name;
    glm::mat4 transform;
    float s;
  };
  const Case cases[] = {
      {"identity", I, 1.0f},
      {"uniform 3", glm::scale(I, glm::vec3(3.0f)), 3.0f},
      {"scale 1, 2, 3", glm::scale(I, glm::vec3(1, 2, 3)), std::sqrt(14.0f / 3.0f)},
      {"quarter turn", quarterTurn, 1.0f},
      {"quarter turn after scale 2", quarterTurn * glm::scale(I, glm::vec3(2.0f)), 2.0f},
      {"mirror", glm::scale(I, glm::vec3(1, -1, 1)), 1.0f},
      {"translation", glm::translate(I, glm::vec3(5, 6, 7)), 1.0f},
      // Column sums: (1 + 1, 0 + 1, 0) for the sheared x and y axes.
      {"shear",
       glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(1, 1, 0, 0), glm::vec4(0, 0, 1, 0),
                 glm::vec4(0, 0, 0, 1)),
       std::sqrt(6.0f / 3.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.SetTransform(c.transform);
    GeometryRenderer r(0);
    m.Update(&r, nullptr);
    const auto cylinders = Cylinders(r);
    ASSERT_EQ(cylinders.size(), 1u);
    const float s = c.s * multiplier;
    EXPECT_NEAR(cylinders[0].first.size, 0.25f * s, 1e-5f);
    EXPECT_NEAR(cylinders[0].second.size, 0.5f * s, 1e-5f);
    EXPECT_EQ(cylinders[0].first.position, glm::vec3(c.transform * glm::vec4(1, 2, 3, 1)));
    const auto spheres = Spheres(r);
    ASSERT_EQ(spheres.size(), 2u);
    EXPECT_NEAR(spheres[0].size, 0.5f * s, 1e-5f);
    EXPECT_NEAR(spheres[1].size, 0.25f * s, 1e-5f);
  }
}

TEST_F(SkeletonDrawing, ComponentNumbersWrapAt255BeforeThePalette) {
  for (int64_t id = 0; id < 300; ++id) {
    PutRaw("swcVertices::" + std::to_string(id),
           VertexBytes(id, static_cast<double>(id), 0, 0, 1, false, 0));
  }
  SWCManager m;
  m.InjectDB(db);
  const int64_t loose = m.InsertPoint({0, 0, 0}, 1.0f, 7);
  ASSERT_EQ(m.GetComponent(299), 300);
  BoolSetting byComponent("componentColoring", true);
  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  const auto spheres = Spheres(r);
  ASSERT_EQ(spheres.size(), 301u);
  EXPECT_EQ(ColourOf(spheres[299]), GetiVec3Color(45));
  EXPECT_NE(GetiVec3Color(45), GetiVec3Color(300)) << "the case tells the two wraps apart";
  EXPECT_EQ(ColourOf(spheres[300]), GetiVec3Color(0)) << "a vertex without a component";
  EXPECT_EQ(m.GetComponent(loose), 0);
}

TEST_F(SkeletonDrawing, SkippedFramesDrawNothing) {
  SWCManager m;
  m.InjectDB(db);
  {
    GeometryRenderer r(0);
    m.Update(&r, nullptr);
    EXPECT_TRUE(r.GetVertices().empty()) << "no vertices and no helper nodes";
  }
  m.InsertEdge(m.InsertPoint({0, 0, 0}, 1, 1), m.InsertPoint({1, 0, 0}, 1, 1));
  {
    // Hidden: nothing, and the settings are not refreshed.
    BoolSetting loop("loopControl", !m.GetLoopControl());
    m.SetShowSWC(false);
    GeometryRenderer r(0);
    m.Update(&r, nullptr);
    EXPECT_TRUE(r.GetVertices().empty());
    EXPECT_NE(m.GetLoopControl(), ConfigManager::GetBoolVariable("loopControl"));
    m.SetShowSWC(true);
  }
  {
    // An edit holding the mutex: the pass returns at once instead of waiting.
    std::unique_lock<std::mutex> edit(m.GetMutex());
    GeometryRenderer r(0);
    std::thread pass([&] { m.Update(&r, nullptr); });
    pass.join();
    EXPECT_TRUE(r.GetVertices().empty());
  }
  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  EXPECT_EQ(Spheres(r).size(), 2u);
  EXPECT_EQ(Cylinders(r).size(), 1u);
}

TEST_F(SkeletonDrawing, EdgesToMissingVerticesAreNotDrawn) {
  PutRaw("swcVertices::0", VertexBytes(0, 0, 0, 0, 1, false, 0));
  PutRaw("edge::0-5", SWCTest::EdgeBytes(0, 5));
  SWCManager m;
  m.InjectDB(db);
  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  EXPECT_TRUE(Cylinders(r).empty());
  EXPECT_EQ(Spheres(r).size(), 1u);
}

// Passes on a task pool while this thread inserts, joins, moves and deletes
// nodes: a pass either skips or shows one whole state, in which every
// cylinder end is one of the nodes drawn in the same pass.
TEST_F(SkeletonDrawing, PassesOnThePoolNeverSeeAHalfChangedGraph) {
  BoolSetting byComponent("componentColoring", true);
  BoolSetting loop("loopControl", true);
  SWCManager m;
  m.InjectDB(db);
  for (int i = 0; i < 20; ++i) m.InsertPoint({static_cast<float>(i), 0, 0}, 0.1f, 1);

  constexpr int kPasses = 300;
  std::vector<std::unique_ptr<GeometryRenderer>> renderers;
  for (int i = 0; i < kPasses; ++i) renderers.push_back(std::make_unique<GeometryRenderer>(0));
  std::atomic<int> done{0};
  // The passes wait for the editing to begin, and the editing goes on past the
  // last pass for a while: on a loaded machine the pool could otherwise finish
  // every pass before this thread made its first edit.
  std::atomic<bool> editing{false};
  TaskManager pool;
  pool.Start(3);
  for (int i = 0; i < kPasses; ++i) {
    GeometryRenderer* r = renderers[i].get();
    pool.AddTask(new TaskManager::Task(
        [&m, r, &done, &editing](std::function<void()>&) {
          while (!editing.load()) std::this_thread::yield();
          m.Update(r, nullptr);
          ++done;
        },
        "skeleton pass"));
  }
  std::mt19937 random(7);
  int edits = 0;
  editing = true;
  while ((done.load() < kPasses || edits < 1000) && edits < 200000) {
    const auto& vertices = m.GetGraph().vertices;
    const size_t n = vertices.size();
    const int64_t some = n ? vertices[random() % n].id : -1;
    const int64_t other = n ? vertices[random() % n].id : -1;
    switch (random() % 5) {
      case 0:
      case 1: {
        const int64_t added =
            m.InsertPoint({float(random() % 100), 1, 0}, 0.2f, int32_t(random() % 5));
        if (some >= 0) m.InsertEdge(added, some);
        break;
      }
      case 2:
        if (some >= 0 && other >= 0) m.InsertEdge(some, other);
        break;
      case 3:
        if (n > 10 && some >= 0) m.DeletePoint(some);
        break;
      default:
        if (some >= 0) m.UpdatePosition(some, {float(random() % 100), 2, 0});
    }
    ++edits;
    // Leave the skeleton free now and then: passes that find it held draw
    // nothing, and back-to-back edits could keep every pass out.
    if (edits % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  pool.WaitForAll();
  int drawn = 0;
  for (const auto& r : renderers) {
    if (r->GetVertices().empty()) continue;
    ++drawn;
    std::set<std::tuple<float, float, float>> nodes;
    for (const GeometryVertex& v : Spheres(*r))
      nodes.emplace(v.position.x, v.position.y, v.position.z);
    for (const auto& [parent, child] : Cylinders(*r)) {
      EXPECT_TRUE(nodes.count({parent.position.x, parent.position.y, parent.position.z}));
      EXPECT_TRUE(nodes.count({child.position.x, child.position.y, child.position.z}));
    }
  }
  EXPECT_GT(drawn, 0) << "some passes ran between edits";
  EXPECT_GT(edits, 0);
  // The manager is whole afterwards: a fresh load of its records agrees.
  SWCManager reloaded;
  reloaded.InjectDB(db);
  EXPECT_EQ(reloaded.GetGraph().vertices.size(), m.GetGraph().vertices.size());
}

}  // namespace

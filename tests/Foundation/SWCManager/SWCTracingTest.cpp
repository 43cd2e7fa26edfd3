// Assisted tracing: the point k-d tree against a scan of all points, the
// helper graph's links, A* path costs against networkx on the same edges,
// direct links, undo, commit into the skeleton, the nearest queries and the
// rotation between directions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/AutoAnnotation/PointKDTree.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

pointVec RandomCloud(unsigned seed, size_t n, double extent) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(0.0, extent);
  pointVec points;
  for (size_t i = 0; i < n; ++i) {
    // The braces fix the order of the three draws as x, y, z, so one seed gives the same cloud on
    // each run of the same build.
    points.push_back({coordinate(random), coordinate(random), coordinate(random)});
  }
  return points;
}

TEST(PointKDTree, RadiusSearchFindsWhatAScanFinds) {
  pointVec points = RandomCloud(7, 500, 100.0);
  // Index 500 now repeats index 3, so the query at 3 with radius 0 must return both 3 and 500.
  points.push_back(points[3]);  // a duplicate
  const PointKDTree tree(points);
  // Radius 0 tests that the bound is inclusive, and 200 exceeds the cube's diagonal of about 173,
  // so every point must come back.
  for (double radius : {0.0, 1.0, 7.5, 20.0, 200.0}) {
    for (size_t q : {0u, 3u, 250u, 499u}) {
      std::vector<size_t> expected;
      for (size_t i = 0; i < points.size(); ++i) {
        double squared = 0;
        for (int k = 0; k < 3; ++k) squared += std::pow(points[i][k] - points[q][k], 2);
        if (squared <= radius * radius) expected.push_back(i);
      }
      std::vector<size_t> found = tree.RadiusSearchIndices(points[q], radius);
      // The scan lists indices in ascending order while the tree's order is left open, hence the
      // sort before comparing.
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected) << "radius " << radius << " query " << q;
    }
  }
  EXPECT_EQ(tree.RadiusSearch(points[3], 0.0), (pointVec{points[3], points[3]}));
  EXPECT_TRUE(PointKDTree(pointVec{}).RadiusSearch({0, 0, 0}, 10).empty());
}

TEST(HelperGraph, LinksPointsWithinTheRadiusTwice) {
  SWCManager m;
  m.SetHelperNodes({{0, 0, 0}, {10, 0, 0}});
  m.SetHelperGraphRadius(15.0f);
  // The return value counts directed edges: one pair 10 apart lies within 15 and is stored once
  // each way, giving 2.
  EXPECT_EQ(m.RecalculateHelperGraph(), 2);
  EXPECT_EQ(m.GetHelperEdges(), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {0, 1}}));
  EXPECT_EQ(m.GetHelperEdgeWeights(), (std::vector<double>{10.0, 10.0}));
  EXPECT_EQ(m.GetNumberOfNodesCalculated(), 2);
  m.SetHelperGraphRadius(5.0f);
  EXPECT_EQ(m.RecalculateHelperGraph(), 0);
  m.SetHelperNodes({});
  EXPECT_EQ(m.RecalculateHelperGraph(), 0);
}

TEST(HelperGraph, AStarCostsEqualNetworkx) {
  VelmoraTest::TempDir tmp;
  const pointVec points = RandomCloud(1234, 400, 100.0);
  SWCManager m;
  m.SetHelperNodes(points);
  m.SetHelperGraphRadius(20.0f);
  ASSERT_GT(m.RecalculateHelperGraph(), 0);

  std::ofstream input(tmp / "graph.txt");
  // Seventeen significant digits carry a double through text unchanged, so the script works on
  // exactly the weights the manager holds.
  input.precision(17);
  input << "N " << points.size() << "\n";
  for (const point_t& p : points) input << "P " << p[0] << " " << p[1] << " " << p[2] << "\n";
  const auto& edges = m.GetHelperEdges();
  const std::vector<double> weights = m.GetHelperEdgeWeights();
  ASSERT_EQ(weights.size(), edges.size());
  for (size_t i = 0; i < edges.size(); ++i)
    input << "E " << edges[i].first << " " << edges[i].second << " " << weights[i] << "\n";
  std::vector<std::pair<int64_t, int64_t>> queries;
  std::mt19937 random(99);
  // The order in which the two draws are evaluated is up to the compiler, so a pair may come out
  // swapped elsewhere. That does no harm, since the script and the loop below both read this one
  // list. Repeats and equal ends may occur.
  for (int i = 0; i < 40; ++i) queries.emplace_back(random() % 400, random() % 400);
  for (auto [s, t] : queries) input << "Q " << s << " " << t << "\n";
  input.close();

  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/SWCManager/astar_costs.py").string() + " < " +
      (tmp / "graph.txt").string());
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream costs(result.output);
  int reachable = 0;
  for (auto [s, t] : queries) {
    double expected = 0;
    // The script prints one cost per query in the order of the Q lines, so this read has to happen
    // before any continue. A negative cost means that no path exists.
    ASSERT_TRUE(costs >> expected);
    const bool found = m.ComputeShortestPath({s, t}, true);
    const auto& trace = m.GetOnTheFlyTrace();
    ASSERT_FALSE(trace.empty());
    // Checked before the reachability branch because a failed search still leaves a trace that
    // runs from s to t.
    EXPECT_EQ(trace.front().index, s);
    EXPECT_EQ(trace.back().index, t);
    if (expected < 0) {
      EXPECT_FALSE(found) << s << " " << t;
      continue;
    }
    ++reachable;
    EXPECT_TRUE(found) << s << " " << t;
    // The cost is summed from the positions along the trace rather than by comparing node lists,
    // so a different path of equal length also passes.
    double cost = 0;
    for (size_t i = 1; i < trace.size(); ++i) {
      const point_t& a = points[trace[i - 1].index];
      const point_t& b = points[trace[i].index];
      cost +=
          std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
    }
    // The tolerance is relative above a cost of 1 and absolute below it, which also covers queries
    // from a node to itself, whose cost is 0.
    EXPECT_NEAR(cost, expected, 1e-9 * std::max(1.0, expected)) << s << " " << t;
  }
  // Keeps the test from passing on a graph so sparse that almost no path was compared.
  EXPECT_GT(reachable, 10);
}

TEST(HelperGraph, TracesDirectLinksAndUndo) {
  SWCManager m;
  // A-B-C in a row 10 apart; D far away.
  m.SetHelperNodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {500, 0, 0}});
  // No radius is set, so the manager's default applies. The expectations below need it to link
  // neighbours 10 apart and to leave D, 480 from C, on its own.
  m.RecalculateHelperGraph();
  // Start equal to goal: one point.
  EXPECT_TRUE(m.ComputeShortestPath({1, 1}, true));
  EXPECT_EQ(m.GetOnTheFlyTrace().size(), 1u);
  // The on-the-fly trace holds one path.
  EXPECT_TRUE(m.ComputeShortestPath({0, 2}, true));
  ASSERT_EQ(m.GetOnTheFlyTrace().size(), 3u);
  EXPECT_EQ(m.GetOnTheFlyTrace()[1].index, 1);
  EXPECT_EQ(m.GetOnTheFlyTrace()[1].position, glm::vec3(10, 0, 0));

  // Two confirmed segments share their joint once; undo removes the last.
  EXPECT_TRUE(m.ComputeShortestPath({0, 1}, false));
  // The list names three nodes but only the step from 1 to 2 is new. Node 1 already ends the
  // trace, so one point is appended and the sizes read 2, 1.
  EXPECT_TRUE(m.ComputeShortestPath({0, 1, 2}, false));
  EXPECT_EQ(m.GetTempTraceSegmentSizes(), (std::vector<int64_t>{2, 1}));
  m.UndoTempTrace();
  ASSERT_EQ(m.GetTempTrace().size(), 2u);
  EXPECT_EQ(m.GetTempTrace()[1].index, 1);
  // Unreachable: a straight segment and false.
  m.ClearTempTrace();
  EXPECT_FALSE(m.ComputeShortestPath({2, 3}, false));
  // False does not mean that nothing was stored: both ends of the straight segment are in the
  // trace and can be undone like any other.
  EXPECT_EQ(m.GetTempTraceSegmentSizes(), (std::vector<int64_t>{2}));
  // Direct linking, even where a path exists.
  m.ClearTempTrace();
  m.SetIsDirectLinkingEnabled(true);
  // With direct linking on, the result is false although the points are added, so callers can't
  // use it to tell whether the trace grew.
  EXPECT_FALSE(m.ComputeShortestPath({0, 2}, false));
  EXPECT_FALSE(m.ComputeShortestPath({0, 2, 1}, false));
  std::vector<int32_t> indices;
  for (const TracePoint& t : m.GetTempTrace()) indices.push_back(t.index);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2, 1}));
  EXPECT_EQ(m.GetTempTraceSegmentSizes(), (std::vector<int64_t>{2, 1}));
  m.UndoTempTrace();
  m.UndoTempTrace();
  // Only two segments exist, so this third undo runs on an empty trace and must leave it empty.
  m.UndoTempTrace();
  EXPECT_TRUE(m.IsTempTraceEmpty());
  // Bad node lists do nothing.
  EXPECT_FALSE(m.ComputeShortestPath({0}, false));
  EXPECT_FALSE(m.ComputeShortestPath({0, 4}, false));
  EXPECT_FALSE(m.ComputeShortestPath({-1, 0}, false));
  // Direct linking is still on and returns false for good lists too, so the empty trace is the
  // real proof that the bad lists were refused.
  EXPECT_TRUE(m.IsTempTraceEmpty());
  m.ClearHelperGraph();
  EXPECT_EQ(m.GetHelperNodeCount(), 0u);
  EXPECT_TRUE(m.GetHelperEdges().empty());
}

TEST(HelperGraph, CommitSnapsTheFirstTwoAndTheLastPoint) {
  // Declared before the manager, so the old setting returns only after the manager is destroyed.
  SWCTest::BoolSetting demo("demoMode", true);
  SWCManager m;
  for (int i = 0; i < 4; ++i) m.InsertPoint(glm::vec3(i * 10.0f, 0, 0), 2.0f, 1);
  ASSERT_EQ(m.GetGraph().vertices.size(), 4u);
  m.SetHelperNodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
  m.SetIsDirectLinkingEnabled(true);
  m.ComputeShortestPath({0, 1}, false);
  m.ComputeShortestPath({1, 2}, false);
  m.ComputeShortestPath({2, 3}, false);
  ASSERT_EQ(m.GetTempTrace().size(), 4u);
  // Points 0, 1 and 3 reuse the vertices at their places. The third point, at x = 20, becomes new
  // vertex 4 with radius 1 and the type passed here, although vertex 2 already sits there.
  m.TempTracingToSWC(3);
  EXPECT_TRUE(m.IsTempTraceEmpty());
  EXPECT_TRUE(m.GetTempTraceSegmentSizes().empty());
  const SWCP::Graph& g = m.GetGraph();
  ASSERT_EQ(g.vertices.size(), 5u);
  EXPECT_EQ(g.vertices[4].id, 4);
  EXPECT_EQ(std::make_tuple(g.vertices[4].x, g.vertices[4].radius, g.vertices[4].type),
            std::make_tuple(20.0, 1.0f, 3));
  std::vector<std::pair<int64_t, int64_t>> edges;
  for (const SWCP::Edge& e : g.edges) edges.emplace_back(e.idParent, e.idChild);
  // Each edge runs from the earlier trace point to the later one, so the new vertex 4 stands
  // between 1 and 3, and vertex 2 stays unconnected.
  EXPECT_EQ(edges, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 4}, {4, 3}}));

  // A one-point trace adds nothing and is emptied.
  m.ComputeShortestPath({0, 0}, false);
  m.TempTracingToSWC(3);
  EXPECT_EQ(m.GetGraph().vertices.size(), 5u);
  EXPECT_TRUE(m.IsTempTraceEmpty());
}

TEST(HelperGraph, NearestQueriesAndHelperInsertion) {
  SWCManager m;
  glm::vec3 nowhere(1, 2, 3);
  EXPECT_EQ(m.GetNearestPoint(nowhere).id, -1);
  EXPECT_EQ(m.GetNearestPoint(nowhere, false).id, -1);
  EXPECT_EQ(m.GetNearestNode(nowhere).id, -1);

  m.SetTransform(glm::mat4(2.0f));  // scene = 2 x skeleton
  glm::vec3 at(10, 10, 10);
  EXPECT_EQ(m.InsertHelperNode(at), 0);
  EXPECT_EQ(at, glm::vec3(5, 5, 5));
  // A fresh variable is needed because the call above overwrote its argument with skeleton
  // coordinates; passing it again would halve it to 2.5.
  glm::vec3 again(10, 10, 10);
  EXPECT_EQ(m.InsertHelperNode(again), 0);
  glm::vec3 other(0, 0, 0);
  // The index is 2, not 1: the repeated insertion took a place in the list too, though it reported
  // the earlier node 0.
  EXPECT_EQ(m.InsertHelperNode(other), 2);
  glm::vec3 query(9, 9, 9);
  const NearestNodeInfo helper = m.GetNearestPoint(query, false);
  EXPECT_EQ(helper.id, 0);
  // The position follows the first component and is back in scene units, 5 x 2 = 10, whereas the
  // query itself is left in skeleton units, 9 / 2 = 4.5.
  EXPECT_EQ(helper.value, glm::vec4(1.0f, 10, 10, 10));
  EXPECT_EQ(query, glm::vec3(4.5f));

  SWCTest::BoolSetting demo("demoMode", true);
  m.InsertPoint(glm::vec3(20, 0, 0), 3.0f, 1);
  m.InsertPoint(glm::vec3(2, 0, 0), 4.0f, 1);
  glm::vec3 near(4, 0, 0);
  const NearestNodeInfo vertex = m.GetNearestPoint(near);
  EXPECT_EQ(vertex.id, 1);
  EXPECT_EQ(vertex.value, glm::vec4(4.0f, 2, 0, 0));
  EXPECT_EQ(m.GetNearestNode(near).id, -1);  // no proofreading walk in this build
}

TEST(HelperGraph, RotationBetweenVectors) {
  struct Case {
    glm::vec3 from, to;
  };
  // Opposite directions have a zero cross product and so no unique axis; two such pairs, along x
  // and along y, catch a fallback axis that happens to be parallel to the input. Lengths differ
  // because only direction may matter.
  for (const Case& c :
       {Case{{1, 0, 0}, {0, 1, 0}}, Case{{0, 0, 2}, {0, 0, 5}}, Case{{1, 0, 0}, {-3, 0, 0}},
        Case{{0, 1, 0}, {0, -1, 0}}, Case{{1, 2, 3}, {-2, 0.5, 1}}}) {
    const glm::quat q = SWCManager::RotationBetweenVectors(c.from, c.to);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    const glm::vec3 turned = q * glm::normalize(c.from);
    const glm::vec3 target = glm::normalize(c.to);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], target[k], 1e-5f);
  }
  // A zero vector has no direction, and normalising it would give NaN, so the identity is
  // expected.
  const glm::quat identity = SWCManager::RotationBetweenVectors({0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(identity, glm::quat(1, 0, 0, 0));
}

}  // namespace

#include "GeometryRenderer/GeometryRenderer.h"

namespace {

// Cylinders of the pass by the colour of their first end.
std::map<std::tuple<int, int, int>, int> CylindersByColour(SWCManager& m) {
  GeometryRenderer r(0);
  m.Update(&r, nullptr);
  std::map<std::tuple<int, int, int>, int> count;
  const auto& idx = r.GetCylinderIndices();
  // Each cylinder takes two consecutive indices, one per end. Writing the bound as i + 1 avoids
  // the unsigned wrap that size() - 1 would give on an empty list.
  for (size_t i = 0; i + 1 < idx.size(); i += 2) {
    const auto& v = r.GetVertices()[idx[i]];
    ++count[{v.color[0], v.color[1], v.color[2]}];
  }
  return count;
}

TEST(HelperGraph, DrawingShowsHelperEdgesAndBothTraces) {
  const std::tuple<int, int, int> helper{250, 50, 50}, preview{219, 181, 86},
      temporary{86, 181, 219};
  SWCManager m;
  m.SetHelperNodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
  // Four nodes in a row make three neighbouring pairs, each linked both ways, hence 6.
  ASSERT_EQ(m.RecalculateHelperGraph(), 6);
  m.SetVisualizeHelperGraph(true);
  m.SetVisualizeAllHelperGraphEdges(true);
  EXPECT_EQ(CylindersByColour(m)[helper], 6);

  // Only the edges at the hovered node, or on the preview.
  m.SetVisualizeAllHelperGraphEdges(false);
  m.SetHoveredNode(true, glm::vec3(0, 0, 0));
  // Node 0 has a single neighbour, so only 0-1 and 1-0 are drawn.
  EXPECT_EQ(CylindersByColour(m)[helper], 2);
  // Hovering is switched off first, so that the next count comes from the preview alone.
  m.SetHoveredNode(false, glm::vec3(0));
  ASSERT_TRUE(m.ComputeShortestPath({2, 3}, true));
  ASSERT_TRUE(m.ComputeShortestPath({0, 1}, false));
  auto drawn = CylindersByColour(m);
  // An edge counts when it touches preview node 2 or 3. The pair 0-1 stays hidden, since lying on
  // the temporary trace is not enough.
  EXPECT_EQ(drawn[helper], 4);  // 1-2 and 2-3, each twice
  EXPECT_EQ(drawn[preview], 1);
  EXPECT_EQ(drawn[temporary], 1);
  m.SetVisualizeHelperGraph(false);
  // Both traces are still held at this point, so the switch hides them along with the helper
  // edges.
  EXPECT_TRUE(CylindersByColour(m).empty());
}

}  // namespace

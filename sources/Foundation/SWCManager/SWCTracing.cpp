// Assisted tracing: the helper graph over candidate points, shortest paths
// in it, the temporary and on-the-fly traces, the nearest queries.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/AutoAnnotation/PointKDTree.h"

// Edges are only ever added, never removed, so both the per-vertex lists
// and the edge list are vectors: no allocation per edge.
using HelperGraphType =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                          boost::property<boost::edge_weight_t, double>, boost::no_property,
                          boost::vecS>;

// Vertex i stands for m_helperNodes[i]. ComputeShortestPath searches the graph only while both
// counts agree, so nodes inserted since the last RecalculateHelperGraph make it fall back to a
// straight link.
struct SWCHelperGraph {
  HelperGraphType graph;
};

namespace {

using Vertex = boost::graph_traits<HelperGraphType>::vertex_descriptor;

// Thrown by GoalVisitor and caught in ComputeShortestPath: an exception is the usual way to leave
// a Boost search early. Without it the search would go on through the rest of the connected part.
struct FoundGoal {};

// The straight-line distance to the goal: never more than the path, since
// every edge weighs its own length.
class DistanceHeuristic : public boost::astar_heuristic<HelperGraphType, double> {
 public:
  DistanceHeuristic(const pointVec& nodes, Vertex goal) : m_nodes(nodes), m_goal(goal) {}
  double operator()(Vertex v) const {
    const point_t& a = m_nodes[v];
    const point_t& g = m_nodes[m_goal];
    double squared = 0.0;
    for (size_t k = 0; k < g.size() && k < a.size(); ++k) squared += (a[k] - g[k]) * (a[k] - g[k]);
    return std::sqrt(squared);
  }

 private:
  const pointVec& m_nodes;
  Vertex m_goal;
};

class GoalVisitor : public boost::default_astar_visitor {
 public:
  explicit GoalVisitor(Vertex goal) : m_goal(goal) {}
  // A vertex is examined when it leaves the queue. As the heuristic does not exceed the remaining
  // path, the goal's distance and predecessor are final by then; stopping at its discovery could
  // give a longer path.
  void examine_vertex(Vertex v, const HelperGraphType&) const {
    if (v == m_goal) throw FoundGoal();
  }

 private:
  Vertex m_goal;
};

double Distance(const point_t& q, const point_t& p) {
  double squared = 0.0;
  for (size_t k = 0; k < q.size() && k < p.size(); ++k) squared += (q[k] - p[k]) * (q[k] - p[k]);
  return std::sqrt(squared);
}

glm::vec3 PositionOf(const point_t& p) {
  return glm::vec3(p.size() > 0 ? static_cast<float>(p[0]) : 0.0f,
                   p.size() > 1 ? static_cast<float>(p[1]) : 0.0f,
                   p.size() > 2 ? static_cast<float>(p[2]) : 0.0f);
}

bool Holds(const std::vector<TracePoint>& trace, int64_t index) {
  return std::any_of(trace.begin(), trace.end(),
                     [&](const TracePoint& t) { return t.index == index; });
}

}  // namespace

// The caller's position is overwritten with its skeleton space value. The helper graph is not
// touched here.
int64_t SWCManager::InsertHelperNode(glm::vec3& position) {
  std::lock_guard<std::mutex> lock(m_mutex);
  position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
  m_helperNodes.push_back(point_t{position.x, position.y, position.z});
  return static_cast<int64_t>(GetHelperNodeIndex(m_helperNodes.back()));
}

int64_t SWCManager::RecalculateHelperGraph() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_numberOfNodesCalculated = 0;
  std::printf("Total points in kdPoints : %zu\n", m_helperNodes.size());
  std::fflush(stdout);
  const size_t n = m_helperNodes.size();
  const PointKDTree tree(m_helperNodes);
  auto graph = std::make_shared<SWCHelperGraph>();
  // Duplicates get a vertex too, so vertex numbers and node indices stay the same.
  graph->graph = HelperGraphType(n);
  m_helperEdges.clear();
  // Equal coordinates name the first node holding them; found once, not by a
  // scan per neighbour.
  std::vector<size_t> first(n);
  {
    std::vector<size_t> byValue(n);
    for (size_t i = 0; i < n; ++i) byValue[i] = i;
    // The sort brings equal points together and, being stable, keeps them in index order, so the
    // head of a run is its lowest index. Nodes A, B, A with A < B sort as 0, 2, 1 and give first =
    // 0, 1, 0.
    std::stable_sort(byValue.begin(), byValue.end(),
                     [&](size_t a, size_t b) { return m_helperNodes[a] < m_helperNodes[b]; });
    for (size_t k = 0; k < n; ++k) {
      const bool same = k > 0 && m_helperNodes[byValue[k]] == m_helperNodes[byValue[k - 1]];
      first[byValue[k]] = same ? first[byValue[k - 1]] : byValue[k];
    }
  }
  // x, y, z side by side when every node has exactly those: the distances
  // then read one block of memory.
  const bool flat = std::all_of(m_helperNodes.begin(), m_helperNodes.end(),
                                [](const point_t& p) { return p.size() == 3; });
  std::vector<double> xyz;
  if (flat) {
    xyz.reserve(3 * n);
    for (const point_t& p : m_helperNodes) xyz.insert(xyz.end(), p.begin(), p.end());
  }
  const double radius = static_cast<double>(m_helperGraphRadius);
  std::vector<size_t> found;
  for (size_t q = 0; q < n; ++q) {
    tree.RadiusSearchIndices(m_helperNodes[q], radius, found);
    for (size_t p : found) {
      // Equal coordinates share their first index.
      if (first[p] == first[q]) continue;
      const size_t a = first[q];
      const size_t b = first[p];
      double weight = 0.0;
      if (flat) {
        const double dx = xyz[3 * q] - xyz[3 * p], dy = xyz[3 * q + 1] - xyz[3 * p + 1],
                     dz = xyz[3 * q + 2] - xyz[3 * p + 2];
        weight = std::sqrt(dx * dx + dy * dy + dz * dz);
      } else {
        weight = Distance(m_helperNodes[q], m_helperNodes[p]);
      }
      // A pair found from both of its ends is added twice, which the vector lists allow; equal
      // parallel edges do not change a shortest path, but the returned count includes both. The
      // graph and m_helperEdges grow in the same order, so weight i from GetHelperEdgeWeights
      // belongs to m_helperEdges[i].
      boost::add_edge(b, a, weight, graph->graph);
      m_helperEdges.emplace_back(static_cast<int32_t>(b), static_cast<int32_t>(a));
    }
    ++m_numberOfNodesCalculated;
  }
  std::swap(m_helperGraph, graph);
  return static_cast<int64_t>(m_helperEdges.size());
}

std::vector<double> SWCManager::GetHelperEdgeWeights() const {
  std::vector<double> weights;
  if (!m_helperGraph) return weights;
  // The edge list holds the edges in the order they were added.
  auto weight = boost::get(boost::edge_weight, m_helperGraph->graph);
  for (auto [it, end] = boost::edges(m_helperGraph->graph); it != end; ++it)
    weights.push_back(weight[*it]);
  return weights;
}

// The traces go too, since their points carry indices into the node list emptied here.
void SWCManager::ClearHelperGraph() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_helperEdges.clear();
  m_helperGraph.reset();
  m_helperNodes.clear();
  m_tempTrace.clear();
  m_tempTraceSegmentSizes.clear();
  m_onTheFlyTrace.clear();
}

// Links the last two entries of nodes; earlier entries are ignored. True means a path through the
// graph was found. False covers both bad input, which leaves the traces alone, and the straight
// link added when there is no search or no path.
bool SWCManager::ComputeShortestPath(const std::vector<int64_t>& nodes, bool onTheFly) {
  if (nodes.size() < 2) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t start = nodes[nodes.size() - 2];
  const int64_t goal = nodes.back();
  const int64_t count = static_cast<int64_t>(m_helperNodes.size());
  if (start < 0 || goal < 0 || start >= count || goal >= count) return false;

  std::vector<TracePoint>& trace = onTheFly ? m_onTheFlyTrace : m_tempTrace;
  if (onTheFly) trace.clear();
  const size_t before = trace.size();
  auto append = [&](int64_t index) {
    // Successive segments share a joint, which must be stored once. With 4, 7, 9 in the trace, a
    // direct path from 9 to 12 adds just 12, and the segment size is 1.
    if (!Holds(trace, index)) {
      trace.push_back(TracePoint{static_cast<int32_t>(index), PositionOf(m_helperNodes[index])});
    }
  };

  const bool searchable = !m_isDirectLinkingEnabled && m_helperGraph &&
                          static_cast<int64_t>(boost::num_vertices(m_helperGraph->graph)) == count;
  if (searchable) {
    const HelperGraphType& g = m_helperGraph->graph;
    const pointVec nodesCopy = m_helperNodes;
    std::vector<Vertex> predecessor(boost::num_vertices(g));
    std::vector<double> distance(boost::num_vertices(g));
    bool found = false;
    try {
      boost::astar_search(
          g, static_cast<Vertex>(start), DistanceHeuristic(nodesCopy, static_cast<Vertex>(goal)),
          boost::predecessor_map(boost::make_iterator_property_map(
                                     predecessor.begin(), boost::get(boost::vertex_index, g)))
              .distance_map(boost::make_iterator_property_map(distance.begin(),
                                                              boost::get(boost::vertex_index, g)))
              .visitor(GoalVisitor(static_cast<Vertex>(goal))));
    } catch (const FoundGoal&) {
      found = true;
    }
    if (found) {
      // astar_search first makes each vertex its own predecessor, so the walk back from the goal
      // ends at the start. The points arrive goal first; the reversal covers only those added by
      // this call.
      for (Vertex v = static_cast<Vertex>(goal);; v = predecessor[v]) {
        append(static_cast<int64_t>(v));
        if (predecessor[v] == v) break;
      }
      std::reverse(trace.begin() + static_cast<std::ptrdiff_t>(before), trace.end());
      if (!onTheFly) m_tempTraceSegmentSizes.push_back(static_cast<int64_t>(trace.size() - before));
      return true;
    }
  }
  // Reached when direct linking is on, the graph is missing or out of step with the nodes, or the
  // goal lies in another connected part.
  append(start);
  append(goal);
  if (!onTheFly) m_tempTraceSegmentSizes.push_back(static_cast<int64_t>(trace.size() - before));
  return false;
}

void SWCManager::ClearOnTheFlyTrace() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_onTheFlyTrace.clear();
}

void SWCManager::ClearTempTrace() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tempTrace.clear();
  m_tempTraceSegmentSizes.clear();
}

// Takes back the points of the latest segment: sizes 3 and 1 with 4 points leave 3 points. A
// recorded size larger than the trace means the two lists disagree, and both are emptied.
void SWCManager::UndoTempTrace() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_tempTraceSegmentSizes.empty()) return;
  const int64_t k = m_tempTraceSegmentSizes.back();
  m_tempTraceSegmentSizes.pop_back();
  if (static_cast<int64_t>(m_tempTrace.size()) < k) {
    m_tempTrace.clear();
    m_tempTraceSegmentSizes.clear();
  } else {
    m_tempTrace.resize(m_tempTrace.size() - static_cast<size_t>(k));
  }
}

// Turns the temporary trace into skeleton vertices and edges. The ends of the trace are looked up
// among the existing vertices so that it joins the skeleton there. m_mutex is taken in short
// blocks and is free during InsertPoint and InsertEdge.
void SWCManager::TempTracingToSWC(int type) {
  // Trace points are in skeleton space; InsertPoint takes scene space.
  auto insert = [&](const glm::vec3& skeleton) {
    glm::mat4 transform;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      transform = m_transform;
    }
    return InsertPoint(glm::vec3(transform * glm::vec4(skeleton, 1.0f)), 1.0f, type);
  };
  auto findVertex = [&](const glm::vec3& at) -> int64_t {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SWCP::Vertex& v : m_graph.vertices) {
      if (glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)) ==
          at)
        return v.id;
    }
    return INT64_MIN;
  };
  int64_t b = INT64_MIN;
  for (size_t i = 0;; ++i) {
    glm::vec3 from, to;
    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      n = m_tempTrace.size();
      // n is unsigned, so n < 2 must be tested before n - 2 is formed.
      if (n < 2 || i > n - 2) break;
      from = m_tempTrace[i].position;
      to = m_tempTrace[i + 1].position;
    }
    int64_t c = 0;
    // With 4 points, turn 0 looks up points 0 and 1, turn 1 inserts point 2 without a lookup and
    // turn 2 looks up point 3. With 2 points, turn 0 does everything.
    if (i == 0) {
      c = findVertex(from);
      b = findVertex(to);
      if (c == INT64_MIN) c = insert(from);
      if (b == INT64_MIN) b = insert(to);
    } else if (i < n - 2) {
      c = b;
      b = insert(to);
    } else {
      c = b;
      b = findVertex(to);
      if (b == INT64_MIN) b = insert(to);
    }
    InsertEdge(b, c);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tempTrace.clear();
  m_tempTraceSegmentSizes.clear();
}

// position is overwritten with its skeleton space value and distances are measured there, but the
// returned value is the radius followed by the point in scene space. Ties keep the earlier
// candidate, and with no candidate the default NearestNodeInfo comes back. For helper nodes the id
// is the list index and the radius is 1.
NearestNodeInfo SWCManager::GetNearestPoint(glm::vec3& position, bool onSkeleton) {
  std::lock_guard<std::mutex> lock(m_mutex);
  position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
  NearestNodeInfo best;
  float bestDistance = std::numeric_limits<float>::max();
  auto consider = [&](int64_t id, const glm::vec3& at, float radius) {
    const float d = glm::distance(position, at);
    if (d < bestDistance) {
      bestDistance = d;
      best.id = id;
      best.value = glm::vec4(radius, glm::vec3(m_transform * glm::vec4(at, 1.0f)));
    }
  };
  if (onSkeleton) {
    for (const SWCP::Vertex& v : m_graph.vertices) {
      consider(v.id,
               glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)),
               v.radius);
    }
  } else {
    for (size_t i = 0; i < m_helperNodes.size(); ++i) {
      consider(static_cast<int64_t>(i), PositionOf(m_helperNodes[i]), 1.0f);
    }
  }
  return best;
}

// Works like GetNearestPoint, but over the contracted nodes; an id without a vertex is passed
// over.
NearestNodeInfo SWCManager::GetNearestNode(glm::vec3& position) {
  std::lock_guard<std::mutex> lock(m_mutex);
  position = glm::vec3(glm::inverse(m_transform) * glm::vec4(position, 1.0f));
  NearestNodeInfo best;
  float bestDistance = std::numeric_limits<float>::max();
  for (const auto& [id, node] : m_contractedNodes) {
    auto at = m_idToIndex.find(id);
    if (at == m_idToIndex.end()) continue;
    const SWCP::Vertex& v = m_graph.vertices[at->second.position];
    const glm::vec3 p(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
    const float d = glm::distance(position, p);
    if (d < bestDistance) {
      bestDistance = d;
      best.id = id;
      best.value = glm::vec4(v.radius, glm::vec3(m_transform * glm::vec4(p, 1.0f)));
    }
  }
  return best;
}

glm::quat SWCManager::RotationBetweenVectors(const glm::vec3& from, const glm::vec3& to) {
  const float lf = glm::length(from);
  const float lt = glm::length(to);
  // A zero or NaN length has no direction and gives the identity.
  if (!(lf > 0.0f) || !(lt > 0.0f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::vec3 f = from / lf;
  const glm::vec3 u = to / lt;
  // For unit vectors at angle t, 2 + 2 cos t equals 4 cos²(t/2), so s is twice the cosine of the
  // half angle. Then s / 2 is the quaternion's real part, and the cross product over s has length
  // sin(t/2); no angle is computed. At 90 degrees s is 1.414 and both parts are 0.707.
  const float s = std::sqrt(2.0f + 2.0f * glm::dot(f, u));
  // Written as a negation so that NaN, from a dot product rounded below -1, lands here as well.
  if (!(s > 1e-6f)) {
    // Opposite directions: any axis perpendicular to them turns one onto the
    // other by half a turn.
    glm::vec3 axis = glm::cross(glm::vec3(1.0f, 0.0f, 0.0f), f);
    if (glm::length(axis) < 1e-3f) axis = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), f);
    axis = glm::normalize(axis);
    return glm::quat(0.0f, axis.x, axis.y, axis.z);
  }
  const glm::vec3 c = glm::cross(f, u) / s;
  return glm::quat(s * 0.5f, c.x, c.y, c.z);
}

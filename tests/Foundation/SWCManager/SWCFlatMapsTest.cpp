// The flat containers behind the skeleton's indexes against std::map and
// std::vector, and the indexes of a skeleton after long runs of random edits
// against what its edge list and a fresh load of its store say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/SWCManager/SWCFlatMaps.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "SWCTestSupport.h"

namespace {

// Key sets shaped like the ids of real skeletons: dense, dense with a few
// holes (deleted vertices), sparse, negative, and at the ends of the range.
std::vector<std::vector<int64_t>> KeySets() {
  std::mt19937_64 random(7);
  std::vector<std::vector<int64_t>> sets;
  sets.push_back({});
  sets.push_back({5});
  std::vector<int64_t> dense(1000);
  std::iota(dense.begin(), dense.end(), 0);
  sets.push_back(dense);
  for (int holes : {1, 3, 40, 500}) {
    std::vector<int64_t> keys = dense;
    for (int h = 0; h < holes && !keys.empty(); ++h)
      keys.erase(keys.begin() + random() % keys.size());
    sets.push_back(keys);
  }
  std::set<int64_t> sparse;
  while (sparse.size() < 300) sparse.insert(static_cast<int64_t>(random() % 100000) - 50000);
  sets.emplace_back(sparse.begin(), sparse.end());
  // One run of ids, a gap of a billion, another run.
  std::vector<int64_t> runs;
  for (int64_t i = 0; i < 200; ++i) runs.push_back(i);
  for (int64_t i = 0; i < 200; ++i) runs.push_back(1000000000 + i);
  sets.push_back(runs);
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  const int64_t highest = std::numeric_limits<int64_t>::max();
  sets.push_back({lowest, lowest + 1, -1, 0, 1, highest - 1, highest});
  return sets;
}

TEST(SkeletonFlatMap, FindsEveryKeyAndNoOtherAsAnOrderedMapDoes) {
  for (const std::vector<int64_t>& keys : KeySets()) {
    SCOPED_TRACE(keys.size());
    SWCFlatMap<int32_t> flat;
    std::map<int64_t, int32_t> reference;
    for (size_t i = 0; i < keys.size(); ++i) {
      flat.AppendLargest(keys[i], static_cast<int32_t>(i));
      reference[keys[i]] = static_cast<int32_t>(i);
    }
    // Every held key, its neighbours and the ends of the range.
    std::set<int64_t> probes{std::numeric_limits<int64_t>::min(), -1, 0, 1,
                             std::numeric_limits<int64_t>::max()};
    for (int64_t k : keys) {
      probes.insert(k);
      if (k > std::numeric_limits<int64_t>::min()) probes.insert(k - 1);
      if (k < std::numeric_limits<int64_t>::max()) probes.insert(k + 1);
    }
    for (int64_t probe : probes) {
      const auto want = reference.find(probe);
      const auto got = flat.find(probe);
      if (want == reference.end()) {
        EXPECT_EQ(got, flat.end()) << probe;
        EXPECT_EQ(flat.count(probe), 0u) << probe;
        EXPECT_THROW((void)flat.at(probe), std::out_of_range) << probe;
      } else {
        ASSERT_NE(got, flat.end()) << probe;
        EXPECT_EQ(got->first, probe);
        EXPECT_EQ(got->second, want->second) << probe;
        EXPECT_EQ(flat.at(probe), want->second);
      }
    }
    // Looked up from any starting place, near or far, every key lands on
    // its own entry and a missing one on none.
    std::mt19937_64 random(static_cast<uint64_t>(keys.size()));
    for (int64_t probe : probes) {
      const auto want = reference.find(probe);
      const size_t expected = want == reference.end()
                                  ? flat.size()
                                  : static_cast<size_t>(std::distance(reference.begin(), want));
      for (int h = 0; h < 6; ++h) {
        const size_t hint =
            h < 2 ? (expected + h) : static_cast<size_t>(random() % (keys.size() + 3));
        EXPECT_EQ(flat.PlaceNear(probe, hint), expected) << probe << " from " << hint;
      }
    }
  }
}

TEST(SkeletonFlatMap, InsertsAndErasesAnywhereInKeyOrder) {
  std::mt19937_64 random(11);
  SWCFlatMap<int64_t> flat;
  std::map<int64_t, int64_t> reference;
  for (int step = 0; step < 4000; ++step) {
    const int64_t key = static_cast<int64_t>(random() % 600) - 100;
    if (random() % 3 == 0) {
      EXPECT_EQ(flat.erase(key), reference.erase(key));
    } else {
      flat[key] += step;
      reference[key] += step;
    }
  }
  ASSERT_EQ(flat.size(), reference.size());
  EXPECT_TRUE(std::equal(
      flat.begin(), flat.end(), reference.begin(), reference.end(),
      [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
  // Copies compare equal and stay apart from the original.
  SWCFlatMap<int64_t> copy = flat;
  EXPECT_EQ(copy, flat);
  copy[reference.begin()->first] += 1;
  EXPECT_FALSE(copy == flat);
}

TEST(SkeletonFlatMap, LargeBlocksHoldTheirValuesAcrossGrowth) {
  // Past the size from which blocks are mapped on their own, grown from
  // empty and copied: every value survives each move to a larger block.
  SWCVector<int64_t> list;
  const size_t n = 3 * SWCMemory::kHugePage / sizeof(int64_t) + 17;
  for (size_t i = 0; i < n; ++i) SWCMemory::Append(list, static_cast<int64_t>(i * 3));
  ASSERT_EQ(list.size(), n);
  for (size_t i = 0; i < n; i += 4093) EXPECT_EQ(list[i], static_cast<int64_t>(i * 3));
  EXPECT_EQ(list.back(), static_cast<int64_t>((n - 1) * 3));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.data()) % SWCMemory::kHugePage, 0u);
  const SWCVector<int64_t> copy = list;
  EXPECT_EQ(copy, list);
  std::vector<int64_t> plain;
  for (size_t i = 0; i < 5000; ++i) SWCMemory::Append(plain, static_cast<int64_t>(i));
  SWCMemory::Reserve(plain, n);
  EXPECT_EQ(plain.size(), 5000u);
  EXPECT_EQ(plain[4999], 4999);
}

TEST(SkeletonFlatMap, NeighbourListsBehaveAsVectors) {
  std::mt19937_64 random(3);
  std::vector<SWCNeighbours> lists(8);
  std::vector<std::vector<int64_t>> reference(8);
  for (int step = 0; step < 5000; ++step) {
    const size_t i = random() % lists.size();
    const int64_t id = static_cast<int64_t>(random() % 6);
    switch (random() % 6) {
      case 0:
      case 1:
      case 2:
        lists[i].push_back(id);
        reference[i].push_back(id);
        break;
      case 3: {
        const auto at = std::find(reference[i].begin(), reference[i].end(), id);
        EXPECT_EQ(lists[i].EraseFirst(id), at != reference[i].end());
        if (at != reference[i].end()) reference[i].erase(at);
        break;
      }
      case 4: {  // copy over another (inline onto heap and back)
        const size_t j = random() % lists.size();
        lists[j] = lists[i];
        reference[j] = reference[i];
        break;
      }
      default: {  // move out and back
        SWCNeighbours taken(std::move(lists[i]));
        EXPECT_TRUE(lists[i].empty());
        lists[i] = std::move(taken);
        if (random() % 4 == 0) {
          lists[i].clear();
          reference[i].clear();
        }
      }
    }
    ASSERT_EQ(lists[i], reference[i]) << "step " << step;
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(lists[i].ToVector(), reference[i]);
    EXPECT_TRUE(
        std::equal(lists[i].rbegin(), lists[i].rend(), reference[i].rbegin(), reference[i].rend()));
  }
}

// ---- A skeleton's indexes after random edits ----

class SkeletonIndexes : public SWCTest::Store {};

// What the manager's indexes must say about its graph: the neighbour lists
// of the edges (in edge order, both ends), the pieces they join, and each
// vertex in the member list of its component only.
void ExpectIndexesMatchTheGraph(const SWCManager& m) {
  const SWCP::Graph& g = m.GetGraph();
  std::map<int64_t, size_t> position;
  for (size_t i = 0; i < g.vertices.size(); ++i) position[g.vertices[i].id] = i;
  ASSERT_EQ(position.size(), g.vertices.size()) << "ids repeat";

  std::map<int64_t, std::vector<int64_t>> adjacency;
  std::vector<std::pair<int64_t, int64_t>> edgeIndices;
  for (const SWCP::Edge& e : g.edges) {
    if (!position.count(e.idParent) || !position.count(e.idChild)) continue;
    adjacency[e.idChild].push_back(e.idParent);
    adjacency[e.idParent].push_back(e.idChild);
    edgeIndices.emplace_back(position[e.idChild], position[e.idParent]);
  }
  std::sort(edgeIndices.begin(), edgeIndices.end());
  auto indices = m.GetEdgeIndices();
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, edgeIndices);

  // Neighbour order depends on the order of edits; the lists hold the same
  // ids.
  ASSERT_EQ(m.GetAdjacency().size(), adjacency.size());
  for (const auto& [id, list] : m.GetAdjacency()) {
    ASSERT_TRUE(adjacency.count(id)) << id;
    std::vector<int64_t> got = list.ToVector(), want = adjacency[id];
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "vertex " << id;
    EXPECT_EQ(m.IsLeaf(id), want.size() == 1);
  }

  // Two vertices share a component exactly when edges join them; a vertex
  // with no edge may have none.
  std::map<int64_t, int64_t> root;
  for (const auto& [id, p] : position) root[id] = id;
  const auto find = [&](int64_t id) {
    while (root[id] != id) id = root[id] = root[root[id]];
    return id;
  };
  for (const auto& [id, list] : adjacency)
    for (int64_t n : list) root[find(id)] = find(n);
  std::map<int64_t, int64_t> componentOfRoot;
  for (const auto& [id, p] : position) {
    const int64_t c = m.GetComponent(id);
    if (!adjacency.count(id)) continue;
    ASSERT_NE(c, 0) << "vertex " << id;
    const auto [at, added] = componentOfRoot.emplace(find(id), c);
    EXPECT_EQ(at->second, c) << "vertex " << id << " is cut from its piece";
  }
  std::set<int64_t> numbers;
  for (const auto& [r, c] : componentOfRoot) numbers.insert(c);
  EXPECT_EQ(numbers.size(), componentOfRoot.size()) << "two pieces share a number";
  for (const auto& [number, members] : m.GetComponentMembers()) {
    for (int64_t id : members) {
      ASSERT_TRUE(position.count(id)) << "member " << id << " is no vertex";
      EXPECT_EQ(m.GetComponent(id), number);
    }
  }
  for (const auto& [id, p] : position) {
    const int64_t c = m.GetComponent(id);
    if (c == 0) continue;
    const auto& members = m.GetComponentMembers().at(c);
    EXPECT_EQ(std::count(members.begin(), members.end(), id), 1) << "vertex " << id;
  }
  // Every query by id lands on the vertex with that id.
  for (const auto& [id, p] : position) {
    const glm::vec4 v = m.GetVertex(id);
    EXPECT_EQ(v.x, g.vertices[p].radius) << id;
  }
}

TEST_F(SkeletonIndexes, RandomEditsKeepThemTrueAndAFreshLoadAgrees) {
  std::mt19937_64 random(2026);
  for (bool loopControl : {true, false}) {
    SCOPED_TRACE(loopControl ? "loop control on" : "loop control off");
    SWCTest::BoolSetting loop("loopControl", loopControl);
    ASSERT_TRUE(db.DeleteExperimentKeysWithPrefix("swcVertices::"));
    ASSERT_TRUE(db.DeleteExperimentKeysWithPrefix("edge::"));
    SWCManager m;
    m.InjectDB(db);
    std::vector<int64_t> ids;
    for (int step = 0; step < 1500; ++step) {
      const unsigned action = random() % 10;
      if (action < 4 || ids.size() < 3) {
        ids.push_back(m.InsertPoint(glm::vec3(static_cast<float>(step), 0.0f, 1.0f),
                                    0.5f + static_cast<float>(step % 7), 2));
        // Most new points are traced on from an older one.
        if (ids.size() > 1 && random() % 4 != 0)
          m.InsertEdge(ids.back(), ids[random() % (ids.size() - 1)]);
      } else if (action < 8) {
        m.InsertEdge(ids[random() % ids.size()], ids[random() % ids.size()]);
      } else {
        const size_t at = random() % ids.size();
        m.DeletePoint(ids[at]);
        ids.erase(ids.begin() + static_cast<ptrdiff_t>(at));
      }
      if (step % 100 == 0) ExpectIndexesMatchTheGraph(m);
      if (HasFailure()) return;
    }
    ExpectIndexesMatchTheGraph(m);

    // The store holds the same skeleton: a fresh load has the same ids,
    // edges and pieces.
    SWCManager fresh;
    fresh.InjectDB(db);
    ExpectIndexesMatchTheGraph(fresh);
    std::vector<int64_t> got, want = ids;
    for (const SWCP::Vertex& v : fresh.GetGraph().vertices) got.push_back(v.id);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // A parallel edge has one record (its key names its ends).
    const auto edgeSet = [](const SWCManager& of) {
      std::set<std::pair<int64_t, int64_t>> set;
      for (const SWCP::Edge& e : of.GetGraph().edges) set.emplace(e.idParent, e.idChild);
      return set;
    };
    EXPECT_EQ(edgeSet(fresh), edgeSet(m));
    std::map<int64_t, int64_t> pairing;  // fresh number -> edited number
    for (int64_t id : ids) {
      const auto [at, added] = pairing.emplace(fresh.GetComponent(id), m.GetComponent(id));
      if (m.GetComponent(id) != 0) {
        EXPECT_EQ(at->second, m.GetComponent(id)) << id;
      }
    }
  }
}

}  // namespace

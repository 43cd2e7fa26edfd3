// The edits and their track bookkeeping: the division-and-undo scenario with
// the store's keys after each step, deletions in a chain, series, the
// highlight, and a property test over seeded random edit sequences whose
// incrementally kept maps must equal a full rebuild and a reload.

#include <gtest/gtest.h>

#include <random>

#include "Foundation/LineageTrackingManager/LineageTestSupport.h"

namespace {

using namespace LineageTest;

// Runs the edits of one manager against an open LevelDB store, so a test can compare the graph in
// memory with what was written. The store is opened before InjectDB hands it over. Keys() and
// Store() close it, let the reader script look at it and reopen it, after which the tests go on
// editing through the same m_db. The property test at the end also compares the lookup maps with a
// rebuild and with a second manager that loads the same store.
class LineageEdits : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    m_manager.InjectDB(m_db);
  }
  Manager m_manager;
};

TEST_F(LineageEdits, DivisionAndItsUndoKeepTheMothersColour) {
  const glm::ivec3 red(240, 0, 15), blue(0, 0, 255);
  // Point ids count from 0 and track ids from 1. A point without links starts a track of its own,
  // hence track 2 for point 1.
  EXPECT_EQ(m_manager.InsertPoint({0.0f, 0.0f, 0.0f}, 0, red, false), 0);
  EXPECT_EQ(m_manager.InsertPoint({1.0f, 0.0f, 0.0f}, 1, blue, false), 1);
  EXPECT_EQ(m_manager.GetTrackFromPoint(1), 2);
  EXPECT_EQ(Keys(),
            "lineageTrackingPoints::0\nlineageTrackingPoints::1\n"
            "lineageTrackingTracks::1\nlineageTrackingTracks::2\n");

  // A first child continues its parent's track: point 1 moves from track 2 to track 1, and the
  // emptied track 2 must leave both the graph and the store.
  m_manager.InsertEdge(0, 1);
  EXPECT_EQ(m_manager.GetTrackFromPoint(1), 1);
  EXPECT_EQ(m_manager.GetTrackingGraph().tracks.count(2), 0u);
  EXPECT_EQ(Keys(),
            "lineageTrackingLinks::0-1\nlineageTrackingPoints::0\nlineageTrackingPoints::1\n"
            "lineageTrackingTracks::1\n");

  // Track 1 is again the largest: the new point gets track 2.
  EXPECT_EQ(m_manager.InsertPoint({1.0f, 1.0f, 0.0f}, 1, blue, false), 2);
  EXPECT_EQ(m_manager.GetTrackFromPoint(2), 2);
  // The second child turns point 0 into a division. Point 0 stays alone on track 1, point 1 moves
  // to a new track 3 that inherits red, and point 2 keeps track 2 and its blue. A link counts to
  // the track of its child, so 0-1 is on track 3.
  m_manager.InsertEdge(0, 2);
  EXPECT_EQ(m_manager.GetTrackFromPoint(0), 1);
  EXPECT_EQ(m_manager.GetTrackFromPoint(1), 3);
  EXPECT_EQ(m_manager.GetTrackFromPoint(2), 2);
  EXPECT_EQ(m_manager.GetColorFromID(1), red);
  EXPECT_EQ(m_manager.GetColorFromID(2), blue);
  EXPECT_EQ(m_manager.GetTrackFromEdge(0, 1), 3);
  EXPECT_EQ(m_manager.GetTrackFromEdge(0, 2), 2);
  EXPECT_EQ(Store("tracks"),
            "1 30 1 0 240 0 15 0\n"
            "2 30 2 2 0 0 255 0\n"
            "3 30 3 1 240 0 15 0\n");

  // With one child left, point 0 is no longer a division. Point 1 falls back to track 1, track 3
  // disappears, and point 2 stays behind as an unlinked point on track 2.
  m_manager.DeleteEdge(0, 2);
  EXPECT_EQ(m_manager.GetTrackFromPoint(1), 1);
  EXPECT_EQ(m_manager.GetTrackFromPoint(2), 2);
  EXPECT_EQ(m_manager.GetTrackingGraph().tracks.count(3), 0u);
  EXPECT_EQ(Keys(),
            "lineageTrackingLinks::0-1\nlineageTrackingPoints::0\nlineageTrackingPoints::1\n"
            "lineageTrackingPoints::2\nlineageTrackingTracks::1\nlineageTrackingTracks::2\n");
}

TEST_F(LineageEdits, DeletingTheFirstOrTheMiddlePointOfAChain) {
  // Both passes use the same manager, so DeleteAllTracks also has to let the numbering start
  // afresh: the second pass again expects points 0 to 2 and track 1.
  for (const bool middle : {false, true}) {
    SCOPED_TRACE(middle ? "middle" : "first");
    m_manager.DeleteAllTracks();
    EXPECT_EQ(Keys(), "");
    for (int i = 0; i < 3; ++i)
      m_manager.InsertPoint({float(i), 0.0f, 0.0f}, i, {255, 127, 0}, false);
    m_manager.InsertEdge(0, 1);
    m_manager.InsertEdge(1, 2);
    ASSERT_EQ(m_manager.GetTrackFromPoint(2), 1);
    if (!middle) {
      // The link 0-1 goes with its point. The rest keeps track 1, but the track's first point
      // changes from 0 to 1, in memory and in the stored record.
      m_manager.DeletePoint(0);
      EXPECT_EQ(m_manager.GetTrackFromPoint(1), 1);
      EXPECT_EQ(m_manager.GetTrackFromPoint(2), 1);
      EXPECT_EQ(m_manager.GetTrackingGraph().tracks.at(1).firstPointId, 1);
      EXPECT_EQ(Store("tracks"), "1 30 1 1 255 127 0 0\n");
      EXPECT_EQ(Keys(),
                "lineageTrackingLinks::1-2\nlineageTrackingPoints::1\nlineageTrackingPoints::2\n"
                "lineageTrackingTracks::1\n");
    } else {
      // Both links of point 1 go with it. Point 0 keeps track 1, and the cut-off point 2 gets a
      // new track 2 in the old colour.
      m_manager.DeletePoint(1);
      EXPECT_EQ(m_manager.GetTrackFromPoint(0), 1);
      EXPECT_EQ(m_manager.GetTrackFromPoint(2), 2);
      EXPECT_EQ(m_manager.GetColorFromID(2), glm::ivec3(255, 127, 0));
      EXPECT_EQ(Keys(),
                "lineageTrackingPoints::0\nlineageTrackingPoints::2\n"
                "lineageTrackingTracks::1\nlineageTrackingTracks::2\n");
    }
  }
}

TEST_F(LineageEdits, AnOnionSeriesBecomesOneTrackInFrameOrder) {
  ProjectIO::CoordinateFrame frame;
  // The map sorts by frame, so listing 3, 5, 4 still yields ids 0, 1, 2 for frames 3, 4, 5.
  const std::map<int32_t, glm::vec3> series{
      {3, {1.0f, 0.0f, 0.0f}}, {5, {3.0f, 0.0f, 0.0f}}, {4, {2.0f, 0.0f, 0.0f}}};
  EXPECT_TRUE(m_manager.AddOnionSeries(series, frame, {0, 0, 255}, true));
  EXPECT_EQ(m_manager.GetFrameFromID(0), 3);
  EXPECT_EQ(m_manager.GetFrameFromID(1), 4);
  EXPECT_EQ(m_manager.GetFrameFromID(2), 5);
  EXPECT_EQ(m_manager.GetPositionFromID(2), glm::vec3(3.0f, 0.0f, 0.0f));
  const auto& graph = m_manager.GetTrackingGraph();
  EXPECT_EQ(graph.links.size(), 2u);
  EXPECT_EQ(graph.links.count({0, 1}), 1u);
  EXPECT_EQ(graph.links.count({1, 2}), 1u);
  ASSERT_EQ(graph.tracks.size(), 1u);
  EXPECT_EQ(graph.tracks.at(1).firstPointId, 0);
  // The lookup maps are left to the caller.
  EXPECT_EQ(m_manager.GetTrackFromPoint(0), -1);
  // Stored positions are in voxels while the graph keeps the given ones: x = 1, 2, 3 divided by
  // the fixture's voxel size of 0.5 gives 2, 4, 6.
  EXPECT_EQ(Store("points"),
            "0 26 0 3 2 0 0 0\n"
            "1 26 1 4 4 0 0 0\n"
            "2 26 2 5 6 0 0 0\n");
}

TEST_F(LineageEdits, HighlightsDeleteAndRecolourWhatEachHandPointsAt) {
  for (int i = 0; i < 3; ++i) m_manager.InsertPoint({float(i), 0.0f, 0.0f}, i, {0, 240, 15}, false);
  m_manager.InsertEdge(0, 1);
  m_manager.InsertEdge(1, 2);
  // Neither a point nor a complete link: nothing changes.
  m_manager.SetHighlightedLink(true, {1, -1});
  m_manager.DeleteHighlightedObject(true, true);
  EXPECT_EQ(m_manager.GetTrackingGraph().points.size(), 3u);
  // Slot 1 (true) is recoloured, slot 0 is not touched.
  m_manager.SetHighlightedPoint(false, 0);
  // Both hands now point at track 1, one through point 0 and the other through link 1-2.
  // Recolouring through the link therefore changes point 0 as well.
  m_manager.SetHighlightedLink(true, {1, 2});
  m_manager.RecolorHighlightedTrack(true, {139, 0, 139});
  EXPECT_EQ(m_manager.GetColorFromID(0), glm::ivec3(139, 0, 139));
  // Recolouring empties the slot it used. The other slot must keep point 0, because the deletion
  // below works through it.
  EXPECT_EQ(m_manager.GetHighlightedLink(true).parentId, -1);
  EXPECT_EQ(m_manager.GetHighlightedPoint(false), 0);
  EXPECT_EQ(Store("tracks"), "1 30 1 0 139 0 139 0\n");
  // The whole track of the highlighted point.
  m_manager.DeleteHighlightedObject(false, true);
  EXPECT_TRUE(m_manager.GetTrackingGraph().points.empty());
  EXPECT_EQ(m_manager.GetHighlightedPoint(false), -1);
  EXPECT_EQ(Keys(), "");
}

TEST_F(LineageEdits, DeletingATrackThatStartsAtADivisionDeletesOnlyThatPoint) {
  for (int i = 0; i < 3; ++i) m_manager.InsertPoint({float(i), 0.0f, 0.0f}, i, {0, 240, 15}, false);
  m_manager.InsertEdge(0, 1);
  m_manager.InsertEdge(0, 2);
  // After the division track 1 holds point 0 alone, as both children are on tracks of their own.
  // They lose their links but survive.
  m_manager.DeleteTrack(m_manager.GetTrackFromPoint(0));
  EXPECT_EQ(m_manager.GetTrackingGraph().points.size(), 2u);
  EXPECT_EQ(m_manager.GetTrackingGraph().points.count(0), 0u);
}

TEST_F(LineageEdits, ATrackOfAHundredThousandPointsIsReassignedWithoutRecursion) {
  Manager manager;  // no store: only the bookkeeping
  constexpr int kPoints = 100000;
  for (int i = 0; i < kPoints; ++i) manager.InsertPoint({}, i, {240, 0, 15}, false);
  // Each link adds a single point to track 1, so building the chain stays cheap. The long walks
  // come with the cut and the rejoining below, where one stack frame per point could exhaust the
  // stack.
  for (int i = 1; i < kPoints; ++i) manager.InsertEdge(i - 1, i);
  ASSERT_EQ(manager.GetTrackFromPoint(kPoints - 1), 1);
  // Cutting the chain right after its first point moves 99,999 points.
  manager.DeleteEdge(0, 1);
  // The new track is number 2 because the linking removed all tracks but the first.
  EXPECT_EQ(manager.GetTrackFromPoint(kPoints - 1), 2);
  EXPECT_EQ(manager.GetColorFromID(kPoints - 1), glm::ivec3(240, 0, 15));
  manager.InsertEdge(0, 1);
  EXPECT_EQ(manager.GetTrackFromPoint(kPoints - 1), 1);
}

// ---------------------------------------------------------------- property

struct GraphSummary {
  std::map<int64_t, std::tuple<int32_t, float, float, float>> points;
  std::set<std::pair<int64_t, int64_t>> links;
  std::map<int64_t, std::tuple<int64_t, int, int, int>> tracks;
  // Floats are compared exactly. That works for the random points, whose coordinates are whole
  // numbers from 0 to 7: dividing by voxel sizes of 0.5 and 2.0 and multiplying back loses
  // nothing.
  bool operator==(const GraphSummary&) const = default;
};

// An empty list counts as the same frame, since front() is then not reached. The property test
// asks this before it draws a pair from different frames, as that draw would otherwise not end.
bool SameFrames(const Manager& m, const std::vector<int64_t>& ids) {
  for (int64_t id : ids)
    if (m.GetFrameFromID(id) != m.GetFrameFromID(ids.front())) return false;
  return true;
}

GraphSummary Summary(const Manager& m) {
  GraphSummary s;
  for (const auto& [id, p] : m.GetTrackingGraph().points)
    s.points[id] = {p.timepoint, p.position.x, p.position.y, p.position.z};
  for (const auto& l : m.GetTrackingGraph().links) s.links.insert({l.parentId, l.childId});
  for (const auto& [id, t] : m.GetTrackingGraph().tracks)
    s.tracks[id] = {t.firstPointId, t.color[0], t.color[1], t.color[2]};
  return s;
}

TEST_F(LineageEdits, RandomEditSequencesKeepTheMapsOfAFullRebuildAndReloadTheSame) {
  constexpr int kSequences = 500;
  for (int seed = 0; seed < kSequences; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    m_manager.DeleteAllTracks();
    // The seed is the sequence number, so a failing trace can be replayed alone. This holds for
    // one toolchain: the standard fixes the generator but not how uniform_int_distribution maps
    // its numbers.
    std::mt19937 random(seed);
    // Gives 0 to n - 1, so n must be at least 1. The branches below check for points or links
    // before they draw one.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::string history;
    for (int step = 0; step < 30; ++step) {
      const auto& graph = m_manager.GetTrackingGraph();
      std::vector<int64_t> ids;
      for (const auto& [id, p] : graph.points) ids.push_back(id);
      // Fewer than two points force an insertion. Otherwise 0 to 2 insert, 3 to 5 link, 6 deletes
      // a point, 7 and 8 a link, 9 a track. A link operation that finds nothing suitable leaves
      // the graph alone, and the checks still run.
      const int op = ids.size() < 2 ? 0 : pick(10);
      if (op <= 2) {
        const int64_t id = m_manager.InsertPoint({float(pick(8)), float(pick(8)), float(pick(8))},
                                                 pick(6), GetLineageColorValue(pick(7)), false);
        history += "P" + std::to_string(id) + " ";
      } else if (op <= 5 && !SameFrames(m_manager, ids)) {
        int64_t a = 0, b = 0;
        do {
          a = ids[pick(int(ids.size()))];
          b = ids[pick(int(ids.size()))];
        } while (m_manager.GetFrameFromID(a) == m_manager.GetFrameFromID(b));
        // Parent in the earlier frame, as the lineage tool links.
        const bool forward = m_manager.GetFrameFromID(a) < m_manager.GetFrameFromID(b);
        const int64_t parent = forward ? a : b, child = forward ? b : a;
        // Nothing keeps the draw from repeating a link or giving a point a second parent, so
        // duplicates and merges are exercised too.
        m_manager.InsertEdge(parent, child);
        history += "E" + std::to_string(parent) + "-" + std::to_string(child) + " ";
      } else if (op == 6) {
        const int64_t id = ids[pick(int(ids.size()))];
        m_manager.DeletePoint(id);
        history += "D" + std::to_string(id) + " ";
      } else if (op <= 8 && !graph.links.empty()) {
        auto it = graph.links.begin();
        std::advance(it, pick(int(graph.links.size())));
        // A copy, because the set element is gone after DeleteEdge while the history still needs
        // its ids.
        const auto link = *it;
        m_manager.DeleteEdge(link.parentId, link.childId);
        history += "X" + std::to_string(link.parentId) + "-" + std::to_string(link.childId) + " ";
      } else if (op > 8) {
        const int64_t track = m_manager.GetTrackFromPoint(ids[pick(int(ids.size()))]);
        m_manager.DeleteTrack(track);
        history += "T" + std::to_string(track) + " ";
      }
      // Copied before Rebuild, which overwrites the manager's own maps. The next step thus starts
      // from rebuilt maps, and each comparison judges a single edit.
      const Access::Maps incremental = Access::Get(m_manager);
      Access::Rebuild(m_manager);
      const Access::Maps rebuilt = Access::Get(m_manager);
      // Entries the edits leave behind empty carry no information.
      auto strip = [](Access::Maps maps) {
        for (auto it = maps.adjacency.begin(); it != maps.adjacency.end();)
          it = it->second.first.empty() && it->second.second.empty() ? maps.adjacency.erase(it)
                                                                     : std::next(it);
        return maps;
      };
      // Compared first so that a wrong track assignment shows up by itself, before the comparison
      // of all three maps.
      ASSERT_EQ(strip(incremental).pointTracks, strip(rebuilt).pointTracks) << history;
      ASSERT_EQ(strip(incremental), strip(rebuilt)) << history;
      // Every point is on exactly one track that exists.
      for (int64_t id : ids) {
        // The ids were collected before the edit, so a point deleted by this step is skipped.
        if (!graph.points.count(id)) continue;
        ASSERT_EQ(graph.tracks.count(m_manager.GetTrackFromPoint(id)), 1u) << history;
      }
      // The store after every edit for the first sequences, after the last
      // edit for the others (a reload per edit of all 500 would take long).
      if (seed < 50 || step == 29) {
        Manager reloaded;
        ASSERT_TRUE(reloaded.InjectDB(m_db));
        ASSERT_TRUE(Summary(reloaded) == Summary(m_manager)) << history;
        // No stripping here: both sides were built from scratch and hold no leftover empty
        // entries.
        ASSERT_EQ(Access::Get(reloaded), rebuilt) << history;
      }
    }
  }
}

}  // namespace

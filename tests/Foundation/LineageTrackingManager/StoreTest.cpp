// The lineage records in a real LevelDB store, read back with plyvel and
// struct: their layouts and units, loading by the record's own id, the
// conversion of older series records, and damaged records.

#include <gtest/gtest.h>

#include "Foundation/LineageTrackingManager/LineageTestSupport.h"

namespace {

using namespace LineageTest;

// Adds nothing to StoreFixture; the class gives the suite its own name. The tests reach the store
// through m_db and read it back as text with Store(), both of which come with the included test
// support.
class LineageStore : public StoreFixture {};

// Key and record id differ on purpose: the graph must be indexed by the 9 inside the record, not
// by the 7 in the key.
TEST_F(LineageStore, PositionsAreStoredInVoxelUnitsUnderTheRecordsOwnId) {
  // Point key 7, record id 9, stored at (10, 20, 30) voxels.
  ASSERT_TRUE(
      m_db.PutValue("default::lineageTrackingPoints::7", RawPoint(9, 4, {10.0f, 20.0f, 30.0f})));
  Manager manager;
  ASSERT_TRUE(manager.InjectDB(m_db));
  ASSERT_EQ(manager.GetTrackingGraph().points.size(), 1u);
  ASSERT_EQ(manager.GetTrackingGraph().points.count(9), 1u);
  // The voxel size here is (0.5, 0.5, 2), so (10, 20, 30) voxels become (5, 10, 60).
  EXPECT_EQ(manager.GetPositionFromID(9), glm::vec3(5.0f, 10.0f, 60.0f));
  EXPECT_EQ(manager.GetFrameFromID(9), 4);

  // Moving the point to where it already is forces a write without changing the position. The
  // write goes to key 9, while the record under key 7 stays, so both rows below carry id 9.
  manager.MovePoint(9, manager.GetPositionFromID(9), true);
  EXPECT_TRUE(manager.GetAreHandlesDirty());
  EXPECT_EQ(Store("points"),
            "7 26 9 4 10 20 30 0\n"
            "9 26 9 4 10 20 30 0\n");
}

TEST_F(LineageStore, RecordsAreTwentySixSixteenAndThirtyBytes) {
  Manager manager;
  manager.InjectDB(m_db);
  const int64_t a = manager.InsertPoint({1.0f, 2.0f, 4.0f}, 0, {240, 0, 15}, false);
  const int64_t b = manager.InsertPoint({-1.0f, 0.5f, 8.0f}, 1, {0, 0, 255}, false);
  manager.InsertEdge(a, b);
  // Positions are divided by the voxel size on the way out: (1, 2, 4) is stored as 2 4 2 and (-1,
  // 0.5, 8) as -2 1 4. Negative coordinates are kept.
  EXPECT_EQ(Store("points"),
            "0 26 0 0 2 4 2 0\n"
            "1 26 1 1 -2 1 4 0\n");
  EXPECT_EQ(Store("links"), "0-1 16 0 1\n");
  // Joining the points leaves a single track, number 1, in the colour given to point a; the blue
  // given to b is gone.
  EXPECT_EQ(Store("tracks"), "1 30 1 0 240 0 15 0\n");
  // A fresh manager reads the same graph back.
  Manager fresh;
  ASSERT_TRUE(fresh.InjectDB(m_db));
  EXPECT_EQ(fresh.GetPositionFromID(1), glm::vec3(-1.0f, 0.5f, 8.0f));
  EXPECT_EQ(fresh.GetTrackFromPoint(1), 1);
  EXPECT_EQ(fresh.GetColorFromID(1), glm::ivec3(240, 0, 15));
}

TEST_F(LineageStore, OlderSeriesRecordsAreConvertedAndDeleted) {
  // Each group is frame:x:y:z. The frames come as 3, 5, 4, so the ids checked below can only be in
  // frame order if the conversion sorts them.
  Store("legacy a 0 0 255 3:1:2:3 5:3:4:5 4:2:3:4");
  Manager manager;
  ASSERT_TRUE(manager.InjectDB(m_db));
  const auto& graph = manager.GetTrackingGraph();
  ASSERT_EQ(graph.points.size(), 3u);
  // Frame order: 3, 4, 5; positions scaled by the voxel size.
  EXPECT_EQ(manager.GetFrameFromID(0), 3);
  EXPECT_EQ(manager.GetFrameFromID(1), 4);
  EXPECT_EQ(manager.GetFrameFromID(2), 5);
  // The frame 4 entry is (2, 3, 4) voxels, which gives (2 * 0.5, 3 * 0.5, 4 * 2).
  EXPECT_EQ(manager.GetPositionFromID(1), glm::vec3(1.0f, 1.5f, 8.0f));
  EXPECT_EQ(manager.GetTrackFromPoint(2), 1);
  EXPECT_EQ(manager.GetColorFromID(2), glm::ivec3(0, 0, 255));
  EXPECT_TRUE(manager.GetAreHandlesDirty());
  EXPECT_EQ(Store("points"),
            "0 26 0 3 1 2 3 0\n"
            "1 26 1 4 2 3 4 0\n"
            "2 26 2 5 3 4 5 0\n");
  // Links join neighbours in frame order, so three points give two links.
  EXPECT_EQ(Store("links"), "0-1 16 0 1\n1-2 16 1 2\n");
  EXPECT_EQ(Store("tracks"), "1 30 1 0 0 0 255 0\n");
  EXPECT_EQ(Store("keys").find("multiTracking"), std::string::npos);
}

TEST_F(LineageStore, InDemoModeOlderRecordsAreConvertedInMemoryOnly) {
  Store("legacy a 255 127 0 1:1:1:1 2:2:2:2");
  const std::string before = Store("hash");
  // Must be set before InjectDB, since the conversion takes place during that call.
  ConfigManager::SetBoolVariable("demoMode", true);
  Manager manager;
  ASSERT_TRUE(manager.InjectDB(m_db));
  EXPECT_EQ(manager.GetTrackingGraph().points.size(), 2u);
  EXPECT_EQ(manager.GetTrackFromPoint(1), 1);
  EXPECT_EQ(Store("hash"), before);
}

TEST_F(LineageStore, ADamagedRecordFailsTheLoadAndKeepsTheGraph) {
  Manager manager;
  manager.InjectDB(m_db);
  manager.InsertPoint({1.0f, 1.0f, 1.0f}, 0, {240, 0, 15}, false);
  // A copy, because auto drops the reference; it still describes the old graph if a load replaces
  // the manager's points.
  const auto kept = manager.GetTrackingGraph().points;
  for (const char* key : {"default::lineageTrackingPoints::5", "default::lineageTrackingTracks::5",
                          "default::lineageTrackingLinks::5-6", "default::multiTracking::x"}) {
    SCOPED_TRACE(key);
    // Ten bytes fit none of the 26, 16 and 30 byte layouts, so each key holds a record of the
    // wrong length.
    ASSERT_TRUE(m_db.PutValue(key, std::string(10, '\1')));
    // Hashed with the damaged record already in place, so the check below also proves that a
    // failed load neither repairs nor removes it.
    const std::string before = Store("hash");
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(manager.LoadFromDB());
    EXPECT_TRUE(sink.Contains("IO Error")) << sink.Text();
    EXPECT_EQ(manager.GetTrackingGraph().points.size(), kept.size());
    EXPECT_EQ(manager.GetTrackFromPoint(0), 1);
    EXPECT_EQ(Store("hash"), before);
    // Removing the record lets the next key fail by itself, and lets the final load succeed.
    ASSERT_TRUE(m_db.DeleteKey(key));
  }
  EXPECT_TRUE(manager.LoadFromDB());
}

TEST_F(LineageStore, DuplicateLinksAndAnEmptyStore) {
  Manager empty;
  ASSERT_TRUE(empty.InjectDB(m_db));
  EXPECT_EQ(empty.InsertPoint({}, 0, {}, false), 0);
  EXPECT_EQ(empty.GetTrackFromPoint(0), 1);
  std::string link(16, '\0');
  const int64_t ends[2] = {0, 3};
  // A link record is its two end ids as 64-bit integers. The keys a and b name no ids, so the ends
  // 0 and 3 can only come from these bytes.
  std::memcpy(link.data(), ends, 16);
  ASSERT_TRUE(m_db.PutValue("default::lineageTrackingLinks::a", link));
  ASSERT_TRUE(m_db.PutValue("default::lineageTrackingLinks::b", link));
  Manager manager;
  ASSERT_TRUE(manager.InjectDB(m_db));
  EXPECT_EQ(manager.GetTrackingGraph().links.size(), 1u);
  // The missing point 3 is loaded as a link end all the same.
  EXPECT_TRUE(manager.HasChildren(0));
}

}  // namespace

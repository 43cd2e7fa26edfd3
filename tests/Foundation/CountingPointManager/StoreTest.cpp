// Counting points in a real LevelDB store (read back with plyvel and
// struct), their ids across reloads, the store guard of demo mode and of a
// session, the session mirror in the core's world state, and the points the
// drawing hands to the geometry renderer.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Foundation/CountingPointManager/CountingTestSupport.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

using ColorPoint = CountingPointManager::ColorPoint;

std::vector<int> Ids(const std::vector<ColorPoint>& points) {
  std::vector<int> ids;
  for (const ColorPoint& p : points) ids.push_back(p.uniqueID);
  return ids;
}

std::string RawPoint(glm::vec3 p, int32_t colour, int32_t id) {
  std::string bytes(20, '\0');
  std::memcpy(bytes.data(), &p, 12);
  std::memcpy(bytes.data() + 12, &colour, 4);
  std::memcpy(bytes.data() + 16, &id, 4);
  return bytes;
}

class CountingStore : public CountingTest::Fixture {};

TEST_F(CountingStore, StoredPointsAreTwentyBytesInVoxelUnitsWithTheNextId) {
  Manager().InsertPoint({1.0f, 2.0f, 3.0f}, 2);
  Manager().InsertPoint({-0.5f, 1.0f, 4.0f}, 5);
  // An empty store without "countUniqueID": the first id is -1.
  EXPECT_EQ(ReadStore("points"),
            "-1 20 2 4 3 2 -1\n"
            "0 20 -1 2 4 5 0\n");
  EXPECT_EQ(ReadStore("next"), "4 1\n");
  EXPECT_EQ(Manager().GetTotalCount(), 2);
  EXPECT_EQ(Manager().GetCountMap()[2], 1);
  EXPECT_EQ(Manager().GetCountMap()[5], 1);
}

TEST_F(CountingStore, AFreshManagerReloadsInKeyOrderAndConvertsLegacyKeys) {
  // Ids 0 to 10 in a store that already has them.
  ASSERT_TRUE(m_db.PutExperimentInt("countUniqueID", 0));
  Manager().InjectDB(m_db);
  for (int i = 0; i <= 10; ++i) Manager().InsertPoint({float(i), 0.5f * i, 1.0f}, i % 7);
  // A legacy record in physical units.
  ASSERT_TRUE(m_db.PutValue("default::points::old", RawPoint({3.0f, 1.0f, 2.0f}, 4, 50)));
  // One whose id is taken keeps its record under a fresh id.
  ASSERT_TRUE(m_db.PutValue("default::points::taken", RawPoint({1.0f, 1.0f, 1.0f}, 6, 3)));

  CountingPointManager fresh;
  fresh.InjectDB(m_db);
  const std::vector<int> order{0, 1, 10, 2, 3, 4, 5, 50, 51, 6, 7, 8, 9};
  EXPECT_EQ(Ids(fresh.GetCountPointList()), order);
  for (const ColorPoint& p : fresh.GetCountPointList()) {
    if (p.uniqueID == 50) {
      EXPECT_EQ(p.position, glm::vec3(3.0f, 1.0f, 2.0f));
    } else if (p.uniqueID == 51) {
      EXPECT_EQ(p.position, glm::vec3(1.0f, 1.0f, 1.0f));
      EXPECT_EQ(p.color, 6);
    } else {
      EXPECT_EQ(p.position, glm::vec3(float(p.uniqueID), 0.5f * p.uniqueID, 1.0f));
    }
  }
  EXPECT_EQ(fresh.GetTotalCount(), 13);
  EXPECT_EQ(fresh.GetNextUniqueID(), 52);
  const std::string keys = ReadStore("keys");
  EXPECT_EQ(keys.find("points::old"), std::string::npos) << keys;
  EXPECT_NE(ReadStore("points").find("50 20 6 2 2 4 50\n"), std::string::npos);
}

TEST_F(CountingStore, IdsAreNeverGivenTwice) {
  // An empty project: -1, then 0.
  Manager().InsertPoint({0, 0, 0}, 0);
  Manager().InsertPoint({1, 0, 0}, 0);
  EXPECT_EQ(Ids(Manager().GetCountPointList()), (std::vector<int>{-1, 0}));
  // Erase, reload, insert.
  Manager().InsertPoint({2, 0, 0}, 1);
  Manager().ErasePoint(Manager().GetCountPointList().back());
  Manager().InjectDB(m_db);
  Manager().InsertPoint({3, 0, 0}, 1);
  EXPECT_EQ(Ids(Manager().GetCountPointList()), (std::vector<int>{-1, 0, 2}));
  // Erase all, insert: the old next id continues.
  Manager().EraseAllPoints();
  Manager().InsertPoint({4, 0, 0}, 1);
  EXPECT_EQ(Ids(Manager().GetCountPointList()), (std::vector<int>{3}));
  // Committed temporary points store the next id too.
  Manager().InsertTempPoints({{1, 1, 1}, {2, 2, 2}}, {glm::vec3(-10.0f), glm::vec3(10.0f)});
  Manager().ClearTempPoints(true);
  Manager().InjectDB(m_db);
  Manager().InsertPoint({5, 0, 0}, 1);
  EXPECT_EQ(Ids(Manager().GetCountPointList()), (std::vector<int>{3, 4, 5, 6}));

  // Points stored from id 0 by the container import, which leaves
  // "countUniqueID" behind: the reload continues after the largest id.
  ASSERT_TRUE(m_db.PutExperimentInt("countUniqueID", 1));
  ASSERT_TRUE(m_db.PutValue("default::countingPoints::9", RawPoint({}, 0, 9)));
  Manager().InjectDB(m_db);
  EXPECT_EQ(Manager().GetNextUniqueID(), 10);
}

TEST_F(CountingStore, ErasingCountsTheStoredColourAndIgnoresUnknownColours) {
  Manager().InsertPoint({1, 1, 1}, 3);
  const ColorPoint stored = Manager().GetCountPointList().front();
  const std::vector<ColorPoint> shared = SharedPoints();
  // Colour 9 or negative: nothing at all.
  for (int colour : {9, -1}) {
    ColorPoint wrong = stored;
    wrong.color = colour;
    Manager().SetAreMenusDirty({false, false});
    Manager().ErasePoint(wrong);
    EXPECT_EQ(Manager().GetTotalCount(), 1);
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
  }
  // An id nobody has, colour 7: the lists stay, the menus are dirty.
  Manager().ErasePoint({glm::vec3(0.0f), 7, 12345});
  EXPECT_EQ(Manager().GetTotalCount(), 1);
  EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(true, true));
  // The right id with the wrong colour: the stored colour's count goes down.
  ColorPoint named = stored;
  named.color = 5;
  Manager().ErasePoint(named);
  EXPECT_EQ(Manager().GetCountMap()[3], 0);
  EXPECT_EQ(Manager().GetCountMap()[5], 0);
  EXPECT_EQ(Manager().GetTotalCount(), 0);
  EXPECT_EQ(ReadStore("points"), "");
}

TEST_F(CountingStore, ATruncatedValueReachesTheCallerAndChangesNothing) {
  Manager().InsertPoint({1, 1, 1}, 0);
  ASSERT_TRUE(m_db.PutValue("default::countingPoints::77", std::string(10, '\0')));
  try {
    Manager().InjectDB(m_db);
    FAIL() << "a truncated point was read";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(
        std::string(error.what()).find("IO Error. Failed on ReadFloat in SBSerialisation.h line "),
        std::string::npos)
        << error.what();
  }
  EXPECT_EQ(Manager().GetTotalCount(), 1);
  EXPECT_EQ(Manager().GetCountPointList().size(), 1u);
}

// ---------------------------------------------------------------- guard and session

TEST_F(CountingStore, DemoModeAndASessionKeepTheStoreButNotMemoryOrTheSession) {
  struct Row {
    const char* name;
    bool demo;
    int sessionState;
  };
  const Row rows[] = {{"demo mode", true, 0}, {"session", false, 2}, {"recording", false, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Manager().EraseAllPoints();
    Manager().InsertPoint({1, 2, 3}, 1);  // stored: the guard is off
    const std::string before = ReadStore("hash");
    ConfigManager::SetBoolVariable("demoMode", row.demo);
    Client().SetState(row.sessionState);

    Manager().InsertPoint({4, 5, 6}, 2);
    Manager().ErasePoint(Manager().GetCountPointList().front());
    Manager().InsertTempPoints({{0, 0, 0}}, {glm::vec3(-1.0f), glm::vec3(1.0f)});
    Manager().ClearTempPoints(true);
    EXPECT_EQ(Manager().GetTotalCount(), 2);
    // Connected, the points reach the live state through the server.
    if (row.sessionState == 2) Relay();
    EXPECT_EQ(SharedPoints().size(), 2u);
    EXPECT_EQ(ReadStore("hash"), before);

    // Discarded temporary points are stored all the same.
    Manager().InsertTempPoints({{0.5f, 0, 0}}, {glm::vec3(-1.0f), glm::vec3(1.0f)});
    Manager().ClearTempPoints(false);
    EXPECT_NE(ReadStore("keys").find("lastTempPoints"), std::string::npos);
    Manager().ChooseTempPointsList(true);

    ConfigManager::SetBoolVariable("demoMode", false);
    Client().SetState(0);
  }
}

TEST_F(CountingStore, ASharedUpdateReplacesTheListsAndSettlesTheNextId) {
  Manager().InsertPoint({1, 1, 1}, 0);
  Manager().InsertPoint({2, 2, 2}, 0);  // next id 1
  const std::vector<ColorPoint> remote{{{5, 5, 5}, 4, 40}, {{6, 6, 6}, 4, 41}, {{7, 7, 7}, 1, 42}};
  World().SetSection(7, remote);
  World().SetSection(8, std::map<int32_t, int32_t>{{1, 1}, {4, 2}});
  World().SetRecordValue<int32_t>(StateSync::RecordOffset::CountingPointUniqueID, 43);
  // Without the flag nothing is taken.
  Manager().Update(0.0f, nullptr, nullptr, m_project.get());
  EXPECT_EQ(Manager().GetTotalCount(), 2);

  World().SetIsNewState(true);
  Manager().Update(0.0f, nullptr, nullptr, m_project.get());
  EXPECT_EQ(Ids(Manager().GetCountPointList()), (std::vector<int>{40, 41, 42}));
  EXPECT_EQ(Manager().GetTotalCount(), 3);
  EXPECT_EQ(Manager().GetCountMap(), (std::map<int, int>{{1, 1}, {4, 2}}));
  EXPECT_EQ(Manager().GetNextUniqueID(), 43);

  // A smaller shared id is answered with ours; refused ones are logged.
  World().SetRecordValue<int32_t>(StateSync::RecordOffset::CountingPointUniqueID, 7);
  Manager().Update(0.0f, nullptr, nullptr, m_project.get());
  EXPECT_EQ(World().GetRecordValue<int32_t>(StateSync::RecordOffset::CountingPointUniqueID), 43);
  VelmoraTest::RecordingSink sink;
  World().SetRecordValue<int32_t>(StateSync::RecordOffset::CountingPointUniqueID,
                                  std::numeric_limits<int32_t>::max());
  Manager().Update(0.0f, nullptr, nullptr, m_project.get());
  EXPECT_EQ(Manager().GetNextUniqueID(), 43);
  EXPECT_TRUE(sink.Contains("is refused")) << sink.Text();

  // A section whose count claims more points than its bytes hold.
  const int32_t claimed = 1000;
  World().SetSection(7, std::vector<ColorPoint>{{{1, 1, 1}, 0, 1}});
  {
    // The section now holds one point; make it claim 1000 of them.
    const uint64_t at = World().GetSlots().offsets[7];
    World().GetSlots().sections.Seek(size_t(at));
    World().GetSlots().sections.Write(reinterpret_cast<const char*>(&claimed), 4);
  }
  sink.Clear();
  Manager().Update(0.0f, nullptr, nullptr, m_project.get());
  EXPECT_EQ(Manager().GetTotalCount(), 3);
  EXPECT_TRUE(sink.Contains("cannot be read")) << sink.Text();
  World().SetIsNewState(false);
}

TEST_F(CountingStore, ACommitThatLeavesThreeThousandPointsPublishesNothing) {
  std::vector<glm::vec3> many;
  for (int i = 0; i < 2990; ++i) many.push_back({0.001f * i, 0.0f, 0.0f});
  Manager().InsertTempPoints(many, {glm::vec3(-10.0f), glm::vec3(10.0f)});
  Manager().ClearTempPoints(true);
  EXPECT_EQ(SharedPoints().size(), 2990u);
  Manager().InsertTempPoints(std::vector<glm::vec3>(10, glm::vec3(1.0f)),
                             {glm::vec3(-10.0f), glm::vec3(10.0f)});
  Manager().ClearTempPoints(true);
  EXPECT_EQ(Manager().GetTotalCount(), 3000);
  EXPECT_EQ(SharedPoints().size(), 2990u);
}

TEST_F(CountingStore, TemporaryPointsAreClampedKeptAndTakenBack) {
  Manager().InsertTempPoints({{-5, 0.5f, 9}, {0.2f, 0.3f, 0.4f}},
                             {glm::vec3(0.0f), glm::vec3(1.0f)});
  EXPECT_EQ(Manager().GetTempPoints(), (std::vector<glm::vec3>{{0, 0.5f, 1}, {0.2f, 0.3f, 0.4f}}));
  Manager().SetDrawTempPoints(true);
  Manager().ClearTempPoints(false);
  EXPECT_FALSE(Manager().GetDrawTempPoints());
  EXPECT_EQ(Manager().GetTempPointCount(), 0u);
  // Reloaded with the store.
  Manager().InjectDB(m_db);
  EXPECT_EQ(Manager().GetLastTempPoints().size(), 2u);
  ConfigManager::SetBoolVariable("showLastCountResult", true);
  Manager().SetDrawLastTempPoints(true);
  EXPECT_TRUE(Manager().GetDrawLastTempPoints());
  Manager().ChooseTempPointsList(false);
  EXPECT_EQ(Manager().GetTempPointCount(), 2u);
  EXPECT_FALSE(Manager().GetDrawLastTempPoints());
  EXPECT_EQ(ReadStore("keys").find("lastTempPoints"), std::string::npos);
  // An empty last list leaves the flag off.
  Manager().SetDrawLastTempPoints(true);
  EXPECT_FALSE(Manager().GetDrawLastTempPoints());
}

TEST_F(CountingStore, TheNearestPointIsTheFirstOfEquals) {
  EXPECT_EQ(Manager().GetNearestPoint({1, 1, 1}).color, 9);
  EXPECT_EQ(Manager().GetNearestPoint({1, 1, 1}).uniqueID, -1);
  Manager().InsertPoint({1, 0, 0}, 0);
  Manager().InsertPoint({-1, 0, 0}, 1);
  Manager().InsertPoint({0, 3, 0}, 2);
  EXPECT_EQ(Manager().GetNearestPoint({0, 0, 0}).color, 0);
  EXPECT_EQ(Manager().GetNearestPoint({0, 2, 0}).color, 2);
  // A temporary point wins a tie with a counting point.
  Manager().InsertTempPoints({{-1, 0, 0}}, {glm::vec3(-5.0f), glm::vec3(5.0f)});
  EXPECT_EQ(Manager().GetNearestProofPoint({-1.1f, 0, 0}).first, -2);
  EXPECT_EQ(Manager().GetNearestProofPoint({0, 2.9f, 0}).first,
            Manager().GetCountPointList()[2].uniqueID);
}

}  // namespace

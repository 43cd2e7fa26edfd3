// Saved regions, mask names and colours against a real LevelDB store in a
// per-test folder; the stored bytes decoded independently by plyvel and
// struct; the shared box read back through the core's world state.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Raster.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace {

// Runs ROIManager against a LevelDB database in a temporary folder and checks both the list the
// manager holds and the keys left in the store. The short cases are rows of one table: a row may
// put raw data in the store, hands the store over with InjectDB, which loads what is there, and
// then saves, erases or queries. The longer tests reload saved regions through a second manager
// and a separate decoder, follow a save into the core's world state, and split a project into
// overlapping cells. Data meant to be loaded must be stored before InjectDB, and a box must be set
// before a save takes effect.
leveldb::Options CreateOptions() {
  leveldb::Options options;
  options.create_if_missing = true;
  return options;
}

// A region record as the store keeps it: int32 id, six floats.
std::string Record(int32_t id, glm::vec3 lo, glm::vec3 hi, size_t length = 28) {
  std::string bytes(28, '\0');
  std::memcpy(bytes.data(), &id, 4);
  const float values[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  std::memcpy(bytes.data() + 4, values, 24);
  // The full 28 bytes (4 for the id, 6 x 4 for the floats) are built first and cut afterwards, so
  // a length of 27 keeps the id and five floats whole and loses one byte of hi.z.
  bytes.resize(length);
  return bytes;
}

// Keeps the manager's own order, so comparisons against this result check the sorting as well as
// the contents.
std::vector<int> Ids(const ROIManager& manager) {
  std::vector<int> ids;
  for (const ROIManager::RoiMeta& region : manager.GetRoiList()) ids.push_back(region.id);
  return ids;
}

// dir is declared before db, so the folder exists when the constructor opens the database in it,
// and db is destroyed first.
struct Store {
  VelmoraTest::TempDir dir;
  ProjectIO::DBAccessor db;
  Store() {
    db.SetDBPath((dir.Path() / "db").string());
    std::string error;
    // A constructor cannot use ASSERT, which returns from the function, so a failed open is
    // reported here but the test body still runs.
    EXPECT_TRUE(db.Open(CreateOptions(), &error)) << error;
  }
  // Adds the "default::" prefix, so callers pass "roiMeta::1" to look up "default::roiMeta::1".
  // The value read is dropped; only whether the key was found counts.
  bool Has(const std::string& key) const {
    std::string value;
    return db.GetValue(("default::" + key).c_str(), value);
  }
  // Writes straight to the store, past the manager, so it can plant negative ids and short
  // records. The ASSERT leaves only this helper, not the calling case.
  void PutRecord(int32_t id, glm::vec3 lo, glm::vec3 hi, size_t length = 28) {
    const std::string key = "default::roiMeta::" + std::to_string(id);
    ASSERT_TRUE(db.PutValue(key.c_str(), Record(id, lo, hi, length)));
  }
};

// The setting is static and shared by the whole process, so it must not outlive a case. The
// destructor also runs when an ASSERT leaves the case early, and it sets false rather than the
// earlier value.
class DemoModeGuard {
 public:
  explicit DemoModeGuard(bool on) { ConfigManager::SetBoolVariable("demoMode", on); }
  ~DemoModeGuard() { ConfigManager::SetBoolVariable("demoMode", false); }
};

struct RegionCase {
  const char* name;
  std::function<void(Store&, ROIManager&)> run;
};

// InjectDB is called by each case and not by the loop below, because some cases need data in the
// store before the manager loads it.
TEST(RegionsTest, StoreCases) {
  const std::vector<RegionCase> cases = {
      {"ids 3, -2 and 5 load in list order with the next ids after them",
       [](Store& store, ROIManager& manager) {
         store.PutRecord(3, glm::vec3(-1), glm::vec3(1));
         store.PutRecord(-2, glm::vec3(-2), glm::vec3(2));
         store.PutRecord(5, glm::vec3(-3), glm::vec3(3));
         manager.InjectDB(store.db);
         // Positive ids come first in rising order, then the overlap ids. This is not key order:
         // '-' sorts before the digits, so the keys alone would give -2, 3, 5.
         EXPECT_EQ(Ids(manager), (std::vector<int>{3, 5, -2}));
         EXPECT_EQ(manager.GetROICount(), 3);
         // The next ids go one past the extremes, 5 + 1 = 6 and -2 - 1 = -3; the unused 4 is not
         // filled in.
         EXPECT_EQ(manager.GetNextRoiID(), 6);
         EXPECT_EQ(manager.GetNextOverlapRoiID(), -3);
       }},
      {"an empty store gives no regions and the ids 1 and -1",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         EXPECT_TRUE(manager.GetRoiList().empty());
         EXPECT_EQ(manager.GetNextRoiID(), 1);
         EXPECT_EQ(manager.GetNextOverlapRoiID(), -1);
       }},
      {"two overlap saves take -1 and -2 and store both",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         manager.SetMinMax(glm::vec3(-4, -3, -2), glm::vec3(4, 3, 2));
         manager.SaveRoiMeta(true);
         manager.SaveRoiMeta(true);
         EXPECT_EQ(Ids(manager), (std::vector<int>{-1, -2}));
         // The region saved last becomes the selected one.
         EXPECT_EQ(manager.GetSelectedRoiID(), -2);
         EXPECT_TRUE(store.Has("roiMeta::-1"));
         EXPECT_TRUE(store.Has("roiMeta::-2"));
         EXPECT_TRUE(store.Has("roiMin::-2"));
         EXPECT_TRUE(store.Has("roiMax::-2"));
       }},
      {"a zero box stores nothing and uses no id",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         // SetMinMax has not been called, so the manager still has its zero box, and neither kind
         // of save may act on it.
         manager.SaveRoiMeta(false);
         manager.SaveRoiMeta(true);
         EXPECT_TRUE(manager.GetRoiList().empty());
         EXPECT_EQ(manager.GetNextRoiID(), 1);
         EXPECT_EQ(manager.GetNextOverlapRoiID(), -1);
         EXPECT_FALSE(store.Has("roiMeta::1"));
         EXPECT_FALSE(store.Has("roiMin::1"));
         EXPECT_FALSE(store.Has("roiMeta::-1"));
       }},
      {"demo mode writes only the corners and erasing deletes no key",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         // Planted directly, so that there is a mask key which the erase below could delete.
         ASSERT_TRUE(store.db.PutValue("default::roiMask::1", "mask"));
         // Lives to the end of the case, so both the save and the erase run in demo mode.
         DemoModeGuard demo(true);
         manager.SetMinMax(glm::vec3(0), glm::vec3(5));
         manager.SaveRoiMeta(false);
         EXPECT_EQ(Ids(manager), (std::vector<int>{1}));
         EXPECT_FALSE(store.Has("roiMeta::1"));
         EXPECT_TRUE(store.Has("roiMin::1"));
         EXPECT_TRUE(store.Has("roiMax::1"));
         manager.EraseROI(1, false);
         // The list in memory changes even in demo mode; only the deletions in the store are held
         // back.
         EXPECT_TRUE(manager.GetRoiList().empty());
         EXPECT_TRUE(store.Has("roiMask::1"));
         EXPECT_TRUE(store.Has("roiMin::1"));
       }},
      {"erasing deletes the record unless kept, and the mask always",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         manager.SetMinMax(glm::vec3(0), glm::vec3(5));
         manager.SaveRoiMeta(false);
         // Saving the same box twice is not merged: it gives two regions, ids 1 and 2.
         manager.SaveRoiMeta(false);
         ASSERT_TRUE(store.db.PutValue("default::roiMask::1", "mask"));
         ASSERT_TRUE(store.db.PutValue("default::roiMask::2", "mask"));
         // The second argument decides whether the record stays: true keeps roiMeta::1, false
         // below removes roiMeta::2. The mask key goes in both cases.
         manager.EraseROI(1, true);
         manager.EraseROI(2, false);
         // No region has id 9; erasing it must pass without effect.
         manager.EraseROI(9, false);
         EXPECT_TRUE(manager.GetRoiList().empty());
         EXPECT_TRUE(store.Has("roiMeta::1"));
         EXPECT_FALSE(store.Has("roiMeta::2"));
         EXPECT_FALSE(store.Has("roiMask::1"));
         EXPECT_FALSE(store.Has("roiMask::2"));
       }},
      {"sizes as text, and names of ids without a name",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         // Units step by 1000, not 1024, and exactly 1000 still counts as bytes. 1500000 is
         // divided twice and becomes 1.50 MB. Two spaces stand before the unit.
         EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(1000), "1000.00  B");
         EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(1500000), "1.50  MB");
         EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(2500000000000ull), "2.50  TB");
         // An id without a name is given as its decimal digits, which is also why 8 maps to "8"
         // below.
         EXPECT_EQ(manager.GetMaskNameByID(7), "7");
         manager.UpdateExistingMaskName(7, "nucleus");
         EXPECT_EQ(manager.GetMaskIdNameMap({7, 8}),
                   (std::map<uint16_t, std::string>{{7, "nucleus"}, {8, "8"}}));
       }},
      {"a 256 x 256 colour raster gives 65,535 colours, id 0 none",
       [](Store& store, ROIManager& manager) {
         Raster map = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(256, 256, 1));
         uint8_t* texel = map.GetData();
         for (uint32_t i = 0; i < 65536; ++i) {
           // The product wraps at 32 bits. The factor is odd, so all 65536 texels get different
           // values and a lookup that is off by one shows up; texel 0 becomes 0.
           const uint32_t c = i * 2654435761u;
           std::memcpy(texel + 4 * i, &c, 4);
         }
         // Sets the first three bytes of texel 9 to known values for the hex check. Its fourth
         // byte keeps what the loop wrote.
         texel[4 * 9] = 255;
         texel[4 * 9 + 1] = 128;
         texel[4 * 9 + 2] = 0;
         ASSERT_TRUE(store.db.PutExperimentValue("maskColorMap::1", map));
         manager.InjectDB(store.db);
         // The raster has 65536 texels, but the last is not used: 65534 is the highest id with a
         // colour, and 65535 reads as 0 or an empty string.
         EXPECT_EQ(manager.GetMaskColorCount(), 65535u);
         EXPECT_EQ(manager.GetMaskColorByID(0), 0u);
         EXPECT_EQ(manager.GetMaskColorByID(1), 2654435761u);
         EXPECT_EQ(manager.GetMaskColorByID(65534), 65534u * 2654435761u);
         EXPECT_EQ(manager.GetMaskColorByID(65535), 0u);
         // 255, 128, 0 read as ff, 80, 00. The closing ff does not come from the stored fourth
         // byte, which the loop left at another value.
         EXPECT_EQ(manager.GetMaskColorHexStringByID(9), "ff8000ff");
         EXPECT_EQ(manager.GetMaskColorHexStringByID(65535), "");
         manager.SetMaskColorByID(0x11223344u, 3);
         // A write to an id beyond the table is ignored and does not extend it.
         manager.SetMaskColorByID(0x11223344u, 65535);
         EXPECT_EQ(manager.GetMaskColorByID(3), 0x11223344u);
         EXPECT_EQ(manager.GetMaskColorByID(65535), 0u);
       }},
      {"a box under two voxels thick on one axis is not valid",
       [](Store& store, ROIManager& manager) {
         manager.InjectDB(store.db);
         manager.SetMinMax(glm::vec3(0), glm::vec3(10, 1.5f, 10));
         EXPECT_TRUE(manager.IsRoiValid());  // not shown: nothing to check
         manager.SetShowRoi(true);
         EXPECT_FALSE(manager.IsRoiValid());
         // The limit is inclusive: exactly 2.0 on the thin axis passes where 1.5 failed.
         manager.SetMinMax(glm::vec3(0), glm::vec3(10, 2.0f, 10));
         EXPECT_TRUE(manager.IsRoiValid());
       }},
      {"a 27-byte record is skipped with the key and the stream error",
       [](Store& store, ROIManager& manager) {
         store.PutRecord(1, glm::vec3(-1), glm::vec3(1));
         store.PutRecord(2, glm::vec3(-1), glm::vec3(1), 27);
         store.PutRecord(4, glm::vec3(-1), glm::vec3(1));
         // Must exist before InjectDB, since the message is logged while the records load.
         VelmoraTest::RecordingSink log;
         manager.InjectDB(store.db);
         // The short record does not end the load: region 4, whose key comes after it, is still
         // read, and the next id follows from 4.
         EXPECT_EQ(Ids(manager), (std::vector<int>{1, 4}));
         EXPECT_EQ(manager.GetNextRoiID(), 5);
         EXPECT_TRUE(log.Contains("default::roiMeta::2")) << log.Text();
         EXPECT_TRUE(log.Contains("IO Error. Failed on ReadFloat")) << log.Text();
       }},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so ids and keys never carry over. The manager is declared after the store
    // and so is destroyed before the database it was given.
    Store store;
    ROIManager manager(nullptr, false);
    c.run(store, manager);
  }
}

// Stored corners are centred voxel units; a fresh manager gets project
// space back. The bytes are decoded by plyvel and struct alone.
TEST(RegionsTest, SavedRegionsReloadAndDecodeIndependently) {
  Store store;
  // Has to be stored before InjectDB. The sizes are powers of two, so dividing by them and
  // multiplying back is exact and the corners can be compared with ==.
  ASSERT_TRUE(store.db.Put("voxelSize", glm::vec3(2.0f, 2.0f, 4.0f)));
  const glm::vec3 lo(-10.0f, -6.0f, -8.0f);
  const glm::vec3 hi(4.0f, 12.0f, 20.0f);
  {
    ROIManager manager(nullptr, false);
    manager.InjectDB(store.db);
    manager.SetMinMax(lo, hi);
    manager.SaveRoiMeta(false);
    // The corners are passed the wrong way round on purpose; the reload below expects them sorted
    // into lower and upper.
    manager.SetMinMax(hi * 0.5f, lo * 0.5f);
    manager.SaveRoiMeta(true);
  }
  {
    // Shares no memory with the first manager, so what it lists can only come from the store.
    ROIManager fresh(nullptr, false);
    fresh.InjectDB(store.db);
    const std::vector<ROIManager::RoiMeta> list = fresh.GetRoiList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].bb.first, lo);
    EXPECT_EQ(list[0].bb.second, hi);
    EXPECT_EQ(list[1].id, -1);
    EXPECT_EQ(list[1].bb.first, lo * 0.5f);
    EXPECT_EQ(list[1].bb.second, hi * 0.5f);
  }
  const std::string folder = (store.dir.Path() / "db").string();
  // LevelDB lets one process at a time hold a database, so the script could not open the folder
  // while this one had it.
  store.db.Close();
  const std::string script =
      (VelmoraTest::SourceDir() / "tests/Foundation/ROIManager/roi_records.py").string();
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + folder + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  // Each line is key, length, id and six floats in voxels: lo (-10, -6, -8) over (2, 2, 4) gives
  // -5 -3 -2. Key -1 comes first because '-' sorts before '1'.
  EXPECT_EQ(result.output,
            "default::roiMeta::-1 28 -1 -2.5 -1.5 -1 1 3 2.5\n"
            "default::roiMeta::1 28 1 -5 -3 -2 2 6 5\n")
      << result.output;
}

class WorldStateTest : public RoiTest::ProjectFixture {};

TEST_F(WorldStateTest, SavingARegionPublishesBoxLockAndOverlap) {
  ASSERT_NE(m_core->GetWorldState(), nullptr);
  ASSERT_NE(m_core->GetMultiplayerClient(), nullptr);
  EXPECT_EQ(m_core->GetMultiplayerClient()->GetState(), 0);
  EXPECT_FALSE(m_core->GetMultiplayerClient()->IsActiveState());
  Store store;
  // Given the core, unlike the managers above, because a save reaches the world state through it.
  ROIManager manager(m_core.get(), false);
  manager.InjectDB(store.db);
  const StateSync::WorldState& world = *m_core->GetWorldState();

  manager.SaveRoiMeta(true);  // no box: nothing is published
  EXPECT_EQ(world.GetROI().second, glm::vec3(0.0f));
  EXPECT_FALSE(world.GetRoiLocked());

  manager.SetMinMax(glm::vec3(-1, -2, -3), glm::vec3(4, 5, 6));
  manager.SaveRoiMeta(true);
  EXPECT_EQ(world.GetROI().first, glm::vec3(-1, -2, -3));
  EXPECT_EQ(world.GetROI().second, glm::vec3(4, 5, 6));
  EXPECT_TRUE(world.GetRoiLocked());
  EXPECT_TRUE(world.GetOverlapMasks());

  // The same box saved as a plain region must switch the overlap flag off again.
  manager.SaveRoiMeta(false);
  EXPECT_FALSE(world.GetOverlapMasks());
  EXPECT_FALSE(world.GetIsNewState());
}

class ProofreadingTest : public RoiTest::ProjectFixture {};

// A volume 100 units wide split in two along x: each cell overlaps its
// lower neighbour by one margin and its upper one by two, clamped.
TEST_F(ProofreadingTest, TwoCellsAlongXOverlapAndStayInTheVolume) {
  const auto folder = RoiTest::MakeNativeProject(m_dir.Path(), "wide", 0, glm::ivec3(100, 20, 20));
  VoxelProject* project = Open(folder);
  ASSERT_EQ(project->GetStackSize(), glm::vec3(100, 20, 20));
  std::shared_ptr<ROIManager> manager = project->GetROIManager();
  ASSERT_NE(manager, nullptr);
  manager->CreateProofreadingROIs(glm::ivec3(2, 1, 1));
  const std::vector<ROIManager::RoiMeta> list = manager->GetRoiList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 1);
  // Each cell is 50 wide and the margin is 5. Cell one, -50 to 0, grows to -55 and 10 and is
  // clamped to -50; cell two, 0 to 50, grows to -5 and 60 and is clamped to 50.
  EXPECT_FLOAT_EQ(list[0].bb.first.x, -50.0f);
  EXPECT_FLOAT_EQ(list[0].bb.second.x, 10.0f);
  EXPECT_FLOAT_EQ(list[1].bb.first.x, -5.0f);
  EXPECT_FLOAT_EQ(list[1].bb.second.x, 50.0f);
  // With one cell along y the margins on both sides are clamped away, leaving the full 20.
  EXPECT_FLOAT_EQ(list[0].bb.first.y, -10.0f);
  EXPECT_FLOAT_EQ(list[0].bb.second.y, 10.0f);
  EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));
  // They were stored: a fresh manager on the same store finds them.
  ROIManager fresh(nullptr, false);
  fresh.InjectDB(project->GetProjectFile().GetDBAccessor());
  EXPECT_EQ(Ids(fresh), (std::vector<int>{1, 2}));
}

}  // namespace

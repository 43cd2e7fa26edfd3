// Loading, placing, storing and renaming against a real LevelDB store, the
// stored bytes read back by plyvel and Python's struct (not by our reader):
// the voxel-size scaling both ways, the older layout's migration, the map
// order of ids, a newer record refused, the rename rules, the demo-mode
// guard, and the label handles (their callbacks kept off placements that are
// gone).
#include "Core/Core.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"
#include "LandmarkTestSupport.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"

namespace {

using namespace LandmarkTest;

// Every landmark record of the store as plyvel reads it: key (without the
// experiment) -> "v=.. id=.. label=.. n=.. positions".
std::map<std::string, std::string> PlacingDump(const std::filesystem::path& folder) {
  // Splits a dump line at the first " v=" and cuts the key after its first "::", so
  // "E::landmarks::a v=1 id=1" becomes "landmarks::a" -> "v=1 id=1". Lines without " v=" are
  // skipped. The map sorts by key text, which sets the order of the key lists compared in the
  // tests.
  std::map<std::string, std::string> records;
  std::istringstream lines(Check("dump " + Quote(folder.string())));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(" v=");
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    key = key.substr(key.find("::") + 2);
    records[key] = line.substr(space + 1);
  }
  return records;
}

// The id is written in plain decimal without leading zeros, so as text the key for 10 sorts before
// the key for 7.
std::string PlacingKey(int64_t id) { return Manager::kOrderedPrefix + std::to_string(id); }

// Managers without a core over one store. The voxel size (2, 2, 4) has a different z, so scaling
// with the wrong axis shows up in the numbers.
class LandmarkScaling : public ::testing::Test {
 protected:
  void SetUp() override { OpenStore(m_db, m_dir.Path() / "db", glm::vec3(2, 2, 4)); }
  std::unique_ptr<Manager> Open() {
    auto manager = std::make_unique<Manager>(nullptr, false);
    // InjectDB also loads what the store holds, so a test puts its records in before it calls
    // Open.
    manager->InjectDB(m_db);
    return manager;
  }
  // Declared before the accessor and therefore destroyed after it: the store is let go before its
  // folder.
  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
};

TEST_F(LandmarkScaling, StoredPositionsAreDividedByTheVoxelSizeAndWrittenBackExactly) {
  Point stored("Bregma", glm::ivec3(1, 2, 3), false);
  stored.id = 1;
  stored.Place(0.5f, glm::vec3(10, 10, 10), glm::vec3(10, 10, 10));
  PutStored(m_db, PlacingKey(1), LandmarkRecords::Encode(stored));
  auto manager = Open();
  ASSERT_EQ(manager->GetPointLandmarks().size(), 1u);
  const auto landmark = manager->GetPointLandmarks()[0];
  // 10 / 2, 10 / 2 and 10 / 4 give (5, 5, 2.5).
  EXPECT_EQ(landmark->placements[0].position, glm::vec3(5, 5, 2.5f));
  EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true)) << "a load marks the menus";
  EXPECT_TRUE(manager->SaveLandmarkToDB(landmark));
  // Saving multiplies back to 10 for the store alone. If the landmark in memory were scaled too, a
  // second save would multiply again.
  EXPECT_EQ(landmark->placements[0].position, glm::vec3(5, 5, 2.5f)) << "memory is not scaled";
  // The dump shows the label as hex bytes: 42 is B, 72 is r, and so on through Bregma.
  EXPECT_EQ(PlacingDump(m_dir.Path() / "db").at(PlacingKey(1)),
            "v=3 id=1 label=" + std::string("427265676d61") + " n=1 10.0,10.0,10.0");
}

TEST_F(LandmarkScaling, OlderRecordsMigrateToOrderedIdsAndTheirKeysGo) {
  for (const char* key : {"landmarks::a", "landmarks::b", "landmarks::c"}) {
    const auto file = m_dir.Path() / "old.bin";
    Check("point1 " + Quote(file.string()) + " 1");
    PutStored(m_db, key, VelmoraTest::ReadFileBytes(file));
  }
  auto manager = Open();
  std::vector<std::pair<int64_t, int>> loaded;
  for (const auto& p : manager->GetPointLandmarks()) loaded.emplace_back(p->id, p->version);
  // Pairs of id and version: the load numbers the three records from 1 and raises them to version
  // 3.
  EXPECT_EQ(loaded, (std::vector<std::pair<int64_t, int>>{{1, 3}, {2, 3}, {3, 3}}));
  // The version-1 record held (10, 20, 30) at voxel size (2, 2, 4).
  EXPECT_EQ(manager->GetPointLandmarks()[0]->placements.at(0).position, glm::vec3(5, 10, 7.5f));
  const auto records = PlacingDump(m_dir.Path() / "db");
  std::vector<std::string> keys;
  for (const auto& [key, text] : records) keys.push_back(key);
  // The comparison is exact, so it also proves that the three "landmarks::" keys are gone.
  EXPECT_EQ(keys, (std::vector<std::string>{PlacingKey(1), PlacingKey(2), PlacingKey(3)}));
  // Migration must not shift positions: (5, 10, 7.5) times (2, 2, 4) is (10, 20, 30) again, as in
  // the older record.
  EXPECT_EQ(records.at(PlacingKey(2)), "v=3 id=2 label=4f6c64 n=1 10.0,20.0,30.0");
}

TEST_F(LandmarkScaling, IdsStandInNumericOrderAndANewerRecordIsRefusedByName) {
  // 10 is stored before 7, so both insertion order and text order would give 10, 7; numeric order
  // alone gives 7, 10.
  for (int64_t id : {10, 7}) {
    Point p("P" + std::to_string(id), glm::ivec3(0), false);
    p.id = id;
    PutStored(m_db, PlacingKey(id), LandmarkRecords::Encode(p));
  }
  Point newer("N", glm::ivec3(0), false);
  newer.id = 12;
  std::string bytes = LandmarkRecords::Encode(newer);
  // The version starts at the first byte of the record. The rest stays a valid version 3 record,
  // so the refusal can rest on the version alone.
  bytes[0] = 4;  // version 4
  PutStored(m_db, PlacingKey(12), bytes);
  // The sink has to exist before Open, because the message is logged during the load.
  VelmoraTest::RecordingSink log;
  auto manager = Open();
  std::vector<int64_t> ids;
  for (const auto& p : manager->GetPointLandmarks()) ids.push_back(p->id);
  // Id 12 is missing here: the newer record is left out while its neighbours still load.
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 10})) << "map order, not the keys' text order";
  EXPECT_TRUE(log.Contains("a newer version was detected in LandmarkManager.h line")) << log.Text();
}

// ---------------------------------------------------------------- rename

TEST_F(LandmarkScaling, RenameRules) {
  auto manager = Open();
  const auto point = manager->CreateLandmark("A", glm::ivec3(1), false);
  manager->CreatePatch("Patch", glm::ivec3(2));
  const auto patch = manager->GetPatchLandmarks()[0];
  const std::string storedA = Stored(m_db, PlacingKey(point->id));
  // Makes a write visible. Without the changed colour, storing the point under its own label would
  // give the same bytes as storedA, and the "stored" column could not tell the two apart.
  point->color = glm::ivec3(99);  // changed in memory only
  struct Case {
    const char* what;
    Selection selection;
    std::string label;
    bool result;
    bool stored;  // the record was written
  };
  // A point's own label counts as success but writes nothing. Points and patches share one set of
  // names, so a patch's label is taken for a point too.
  const Case cases[] = {
      {"its own label", Selection(point), "A", true, false},
      {"a patch's label", Selection(point), "Patch", false, false},
      {"an empty selection", Selection(), "B", false, false},
      {"an empty point pointer", Selection(Manager::PointLandmarkPtr()), "B", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that a flag found set afterwards must come from this rename.
    manager->SetAreMenusDirty({false, false});
    EXPECT_EQ(manager->RenameLandmark(c.selection, c.label), c.result);
    EXPECT_EQ(Stored(m_db, PlacingKey(point->id)) != storedA, c.stored);
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, false));
    EXPECT_EQ(point->label, "A");
  }
  // A free label: stored under the same key, texture released, menus dirty.
  point->labelTexture.size = glm::ivec2(5, 5);
  EXPECT_TRUE(manager->RenameLandmark(Selection(point), "Nasion"));
  EXPECT_EQ(point->labelTexture.size, glm::ivec2(0, 0));
  EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));
  EXPECT_TRUE(manager->RenameLandmark(Selection(patch), "Surface"));
  const auto records = PlacingDump(m_dir.Path() / "db");
  // 4e6173696f6e is Nasion in hex, and 53757266616365 below is Surface. The patch is looked up
  // under its own key prefix.
  EXPECT_NE(records.at(PlacingKey(point->id)).find("label=4e6173696f6e"), std::string::npos);
  EXPECT_NE(
      records.at(Manager::kPatchPrefix + std::to_string(patch->id)).find("label=53757266616365"),
      std::string::npos);
}

TEST_F(LandmarkScaling, PlacingAndMovingLabelsWithoutACore) {
  auto manager = Open();
  const auto point = manager->CreateLandmark("A", glm::ivec3(1), true);
  manager->SetAreMenusDirty({false, false});
  manager->PlaceLandmark(nullptr, 1, glm::vec3(1), glm::vec3(1), true);
  EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, false)) << "empty pointer";
  // The point was just created and has no placement, and the call must not add one.
  manager->MoveLandmarkLabel(point, glm::vec3(7), true);
  EXPECT_TRUE(point->placements.empty()) << "no placement: nothing to move";
  // A store-only manager writes even in demo mode.
  ConfigManager::SetBoolVariable("demoMode", true);
  manager->PlaceLandmark(point, 0.25f, glm::vec3(2, 4, 8), glm::vec3(2, 4, 8), false);
  manager->PlaceLandmark(point, 0.25f, glm::vec3(4, 4, 4), glm::vec3(4, 4, 4), false);
  ConfigManager::SetBoolVariable("demoMode", false);
  EXPECT_EQ(manager->GetLastPlacedLandmark(), point);
  // The point allows several placements, so the second call appends one and makes it the active
  // one, index 1.
  EXPECT_EQ(point->activePlacementIndex, 1);
  manager->MoveLandmarkLabel(point, glm::vec3(6, 6, 6), false);
  EXPECT_EQ(manager->GetLastPlacedLandmark(), point) << "a move in progress keeps it";
  // Positions times the voxel size: (2, 4, 8) becomes (4, 8, 32) and (4, 4, 4) becomes (8, 8, 16).
  // Both were written although demo mode was on.
  EXPECT_EQ(PlacingDump(m_dir.Path() / "db").at(PlacingKey(point->id)),
            "v=3 id=1 label=41 n=2 4.0,8.0,32.0;8.0,8.0,16.0");
  manager->MoveLandmarkLabel(point, glm::vec3(6, 6, 6), true);
  EXPECT_FALSE(manager->GetLastPlacedLandmark()) << "a committed move ends the lone label";
  // A fresh manager reads the store, so the label position checked next is the stored one and not
  // the copy in memory.
  auto reopened = Open();
  EXPECT_EQ(reopened->GetPointLandmarks()[0]->placements[1].labelPosition, glm::vec3(6, 6, 6));
}

// ---------------------------------------------------------------- with a core

class LandmarkHandles : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    if (!m_core) return;
    // The fixture does not delete the project itself; TearDown detaches it from the core before
    // the base class takes the core down.
    m_project = new VoxelProject(m_core.get(), false);
    m_project->Init();
    m_core->SetProject(m_project);
    // The right-hand factor applies first: halve, then shift. Project point (4, 4, 4) becomes (3,
    // 4, 5), before any correction, so mixing up project and world space changes the numbers.
    m_project->GetTransformation()->SetTransform(
        glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
        glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
  }
  void TearDown() override {
    // SetUp may have returned early without a core, so the pointer is tested before use.
    if (m_core) m_core->SetProject(nullptr);
    CoreFixture::TearDown();
  }
  size_t HandleCount() {
    // The placements that hold a handle.
    size_t count = 0;
    for (const auto& p : m_manager->GetPointLandmarks())
      for (const auto& placement : p->placements) count += placement.labelObject ? 1 : 0;
    return count;
  }
  VoxelProject* m_project = nullptr;
};

TEST_F(LandmarkHandles, DemoModePlacesInMemoryAndWritesNothing) {
  const auto point = m_manager->CreateLandmark("A", glm::ivec3(1), false);
  const std::string before = Stored(m_db, PlacingKey(point->id));
  ConfigManager::SetBoolVariable("demoMode", true);
  m_manager->SetAreMenusDirty({false, false});
  m_manager->PlaceLandmark(point, 0.1f, glm::vec3(1), glm::vec3(2), true);
  EXPECT_EQ(point->placements.size(), 1u);
  EXPECT_EQ(m_manager->GetAreMenusDirty(), std::make_pair(true, true));
  // The placement and the dirty flags change in memory while the stored bytes stay the same. This
  // manager has a core; one without a core writes even in demo mode.
  EXPECT_EQ(Stored(m_db, PlacingKey(point->id)), before);
}

TEST_F(LandmarkHandles, DemoModeLoadsOlderRecordsButLeavesTheirKeys) {
  for (const char* key : {"landmarks::a", "landmarks::b", "landmarks::c"}) {
    const auto file = m_dir.Path() / "old.bin";
    Check("point1 " + Quote(file.string()) + " 1");
    PutStored(m_db, key, VelmoraTest::ReadFileBytes(file));
  }
  ConfigManager::SetBoolVariable("demoMode", true);
  // A second manager on the same store. The flag is set first because older records are migrated
  // during the load in InjectDB.
  Manager demo(m_core.get(), false);
  demo.InjectDB(m_db);
  EXPECT_EQ(demo.GetPointLandmarks().size(), 3u) << "shown in memory";
  std::vector<std::string> keys;
  for (const auto& [key, text] : PlacingDump(m_dir.Path() / "db")) keys.push_back(key);
  // Exactly the three old keys remain, so no record was written under an ordered id either.
  EXPECT_EQ(keys, (std::vector<std::string>{"landmarks::a", "landmarks::b", "landmarks::c"}));
}

TEST_F(LandmarkHandles, HandlesFollowDragsAndOutliveTheirPlacementsHarmlessly) {
  const auto point = m_manager->CreateLandmark("A", glm::ivec3(1), true);
  m_manager->PlaceLandmark(point, 0.1f, glm::vec3(1, 1, 1), glm::vec3(2, 2, 2), true);
  ASSERT_TRUE(point->placements[0].labelObject);
  // Placing without a rebuild still gives the new placement its handle.
  m_manager->PlaceLandmark(point, 0.1f, glm::vec3(3, 3, 3), glm::vec3(4, 4, 4), false);
  ASSERT_EQ(HandleCount(), 2u);
  // The test keeps its own shared pointer to the handle, so it can still call the callbacks once
  // the placement is gone.
  auto handle = std::dynamic_pointer_cast<InteractivePointDualTransformation>(
      point->placements[1].labelObject);
  ASSERT_TRUE(handle);
  const glm::mat4 toWorld = m_project->GetTransformation()->GetCorrectedTransform();
  // A handle carries two positions: m_position in world space and m_secondPosition in project
  // space. Both must describe the label at (4, 4, 4).
  EXPECT_NEAR(glm::distance(handle->m_position, glm::vec3(toWorld * glm::vec4(4, 4, 4, 1))), 0,
              1e-5f);
  EXPECT_EQ(handle->m_secondPosition, glm::vec3(4, 4, 4));
  EXPECT_FLOAT_EQ(handle->GetInteractionRadius(), 0.01f);
  // A drag: the label follows in project space, stored when the drag ends.
  const glm::vec3 target(toWorld * glm::vec4(5, 6, 7, 1));
  // The handle is moved in world space, and its callback has to turn that back into the project
  // position (5, 6, 7).
  handle->SetTransform(glm::translate(glm::mat4(1.0f), target));
  EXPECT_NEAR(glm::distance(point->placements[1].labelPosition, glm::vec3(5, 6, 7)), 0, 1e-5f);
  EXPECT_EQ(point->placements[0].labelPosition, glm::vec3(2, 2, 2)) << "the other one stays";
  handle->m_onDragEnd();
  // Reads the store separately from m_manager, which shows that ending the drag wrote the new
  // label position.
  Manager store(nullptr, false);
  store.InjectDB(m_db);
  EXPECT_NEAR(
      glm::distance(store.GetPointLandmarks()[0]->placements[1].labelPosition, glm::vec3(5, 6, 7)),
      0, 1e-5f);
  // The placement is erased: its old handle's callbacks change nothing.
  m_manager->EraseLandmark(Selection(point));
  // Erasing took one of the two placements, the one this handle belonged to. A callback that still
  // acted would show up in the remaining label at (2, 2, 2).
  ASSERT_EQ(point->placements.size(), 1u);
  handle->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(9)));
  handle->m_onDragEnd();
  EXPECT_EQ(point->placements[0].labelPosition, glm::vec3(2, 2, 2));
  // A load replaces every record: handles of the old ones are harmless.
  m_manager->LoadFromDB();
  handle->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(8)));
  handle->m_onDragEnd();
  // One stored placement, one handle. The old point and handle live on through the test's
  // pointers, but the manager's list no longer holds them.
  EXPECT_EQ(HandleCount(), 1u) << "the load builds the handles of what it loaded";
  // Hidden labels cannot be grabbed.
  m_manager->SetShowLandmarkLabels(false);
  // Fetched again because the load made new objects; point still refers to the old one. Its handle
  // continues to exist but is not visible.
  const auto loaded = m_manager->GetPointLandmarks()[0];
  EXPECT_FALSE(loaded->placements[0].labelObject->m_isVisible);
}

}  // namespace

// The manager over a real LevelDB store: ids and automatic labels, the
// store's form (voxel size, keys), loading with the older layout moved and
// damaged records skipped, navigation, picking, erasure, deletion by id and
// the demo-mode guard.
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "LandmarkTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "Projects/ITransformation.h"
#include "palette/Palette.h"

namespace {

using namespace LandmarkTest;

// StoreFixture gives each test a manager without a GL core over a new store in its own folder.
// Reload() swaps that manager for a second one reading the same store, so whatever a test checks
// after it came from the stored records and not from memory. Landmark pointers taken before
// Reload() still belong to the old manager's objects.
class LandmarkStore : public StoreFixture {};

// Matching on "landmark" leaves out other settings, such as the voxel size that OpenStore writes,
// but takes in the older "landmarks::" keys as well as the two current prefixes. The keys come
// back in the store's own order, so the expected lists name ordered keys before patch keys.
std::vector<std::string> Keys(const ProjectIO::DBAccessor& db) {
  // The manager keys of the current experiment, without it.
  std::vector<std::string> keys;
  const std::string scope = db.GetCurrentExperiment() + "::";
  for (ProjectIO::DBIterator it(db, scope.c_str()); it.IsValid(); it.Next())
    if (it.GetKey().find("landmark") != std::string::npos)
      keys.push_back(it.GetKey().substr(scope.size()));
  return keys;
}

// The id is plain decimal text without padding. Points and patches count their ids separately, so
// point 1 and patch 1 both exist and just the prefix keeps their records apart.
std::string Ordered(int64_t id) {
  return std::string(Manager::kOrderedPrefix) + std::to_string(id);
}
std::string PatchKey(int64_t id) { return std::string(Manager::kPatchPrefix) + std::to_string(id); }

// An automatic label carries the landmark's own id, and a label already in use makes the manager
// pass over that id. Points 1 and 2 exist, so three more would be 3, 4 and 5; a patch is called
// LM4, so id 4 is left out and the new ones are 3, 5 and 6.
TEST_F(LandmarkStore, CreateLandmarksSkipsTakenLabelsAndIdsRise) {
  m_manager->CreateLandmark("A", glm::ivec3(1), false);
  m_manager->CreateLandmark("B", glm::ivec3(2), false);
  m_manager->CreatePatch("LM4", glm::ivec3(3));
  const Manager::PointLandmarkPtr last = m_manager->CreateLandmarks(3);
  ASSERT_TRUE(last);
  // CreateLandmarks returns just the last landmark it made, here the third one, with id 6.
  EXPECT_EQ(last->id, 6);
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& point : m_manager->GetPointLandmarks())
    got.emplace_back(point->id, point->label);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{
                     {1, "A"}, {2, "B"}, {3, "LM3"}, {5, "LM5"}, {6, "LM6"}}));
  // Index 2 holds id 3. The colour follows the id and not the position in the list; the two drift
  // apart as soon as an id is skipped.
  EXPECT_EQ(m_manager->GetPointLandmarks()[2]->color, GetiVec3Color(3)) << "palette colour of id";
  EXPECT_EQ(m_manager->GetPointLandmarks()[2]->version, 3);
  // Count 0 (or below) creates nothing.
  EXPECT_FALSE(m_manager->CreateLandmarks(0));
  EXPECT_FALSE(m_manager->CreatePatches(-2));
  EXPECT_EQ(m_manager->GetPointLandmarks().size(), 5u);
  // Patches: their own ids, "PLM" labels; (0,0,0) means the palette.
  m_manager->CreatePatch("Z", glm::ivec3(0));
  // An explicit colour is kept as given. The two patches made before hold ids 1 and 2, so this one
  // is 3, whatever ids the points have reached.
  const Manager::PatchLandmarkPtr patch = m_manager->CreatePatches(1, glm::ivec3(9, 8, 7));
  EXPECT_EQ(patch->id, 3);
  EXPECT_EQ(patch->label, "PLM3");
  EXPECT_EQ(patch->color, glm::ivec3(9, 8, 7));
  EXPECT_EQ(m_manager->GetPatchLandmarks()[1]->color, GetiVec3Color(2));
  // Every one is stored at once.
  Reload();
  EXPECT_EQ(m_manager->GetPointLandmarks().size(), 5u);
  EXPECT_EQ(m_manager->GetPatchLandmarks().size(), 3u);
  // A selection's type is 0 for a point, 1 for a patch and 2 for nothing found. One label lookup
  // covers both kinds, which is why LM4 finds the patch.
  EXPECT_EQ(m_manager->GetLandmark("LM4").type, 1);
  EXPECT_EQ(m_manager->GetLandmark("LM5").point->id, 5);
  EXPECT_EQ(m_manager->GetLandmark("nothing").type, 2);
}

TEST_F(LandmarkStore, PositionsAreStoredTimesTheVoxelSizeAndLoadBack) {
  Manager::PointLandmarkPtr point = m_manager->CreateLandmark("Bregma", glm::ivec3(5), true);
  // Created with true as its last argument, the landmark keeps both placements: the second Place
  // call adds one and does not replace the first.
  point->Place(0.75f, glm::vec3(2, 4, 6), glm::vec3(1, 1, 1));
  point->Place(0.5f, glm::vec3(-2, 0, 8), glm::vec3(0, 2, 4));
  ASSERT_TRUE(m_manager->SaveLandmarkToDB(point));
  const Point stored = LandmarkRecords::DecodePoint(Stored(m_db, Ordered(1)));
  ASSERT_EQ(stored.placements.size(), 2u);
  // voxelSize (0.5, 0.5, 2): multiplied, as every stored landmark has been.
  EXPECT_EQ(stored.placements[0].position, glm::vec3(1, 2, 12));
  // The label position is converted like the position itself: (0, 2, 4) times (0.5, 0.5, 2) is (0,
  // 1, 8).
  EXPECT_EQ(stored.placements[1].labelPosition, glm::vec3(0, 1, 8));
  EXPECT_EQ(stored.placements[0].radius, 0.75f) << "radii are not converted";
  EXPECT_EQ(point->placements[0].position, glm::vec3(2, 4, 6)) << "the landmark is unchanged";
  m_manager->CreatePatch("Cheek");
  Manager::PatchLandmarkPtr patch = m_manager->GetPatchLandmarks()[0];
  // The first vector is snapPos and the second interpPos. So the stored interpPos is (4, 4, 4)
  // times (0.5, 0.5, 2), which is (2, 2, 8), and after loading snapPos reads (2, 2, 2) again.
  patch->grid.push_back({glm::vec3(2, 2, 2), glm::vec3(4, 4, 4), true, true});
  patch->targetMeshName = "skull";
  ASSERT_TRUE(m_manager->SavePatchToDB(patch));
  EXPECT_EQ(LandmarkRecords::DecodePatch(Stored(m_db, PatchKey(1))).grid[0].interpPos,
            glm::vec3(2, 2, 8));
  Reload();
  const auto points = m_manager->GetPointLandmarks();
  ASSERT_EQ(points.size(), 1u);
  // Loading divides by the voxel size: the store holds (-1, 0, 16), which becomes (-2, 0, 8).
  // Halves and twos are exact in floating point, so equality can be asked for without a tolerance.
  EXPECT_EQ(points[0]->placements[1].position, glm::vec3(-2, 0, 8));
  EXPECT_EQ(points[0]->placements[0].labelPosition, glm::vec3(1, 1, 1));
  EXPECT_EQ(m_manager->GetPatchLandmarks()[0]->grid[0].snapPos, glm::vec3(2, 2, 2));
  // Creating a landmark and saving it later write to the same id key, so there is one record for
  // each and no second copy.
  EXPECT_EQ(Keys(m_db), (std::vector<std::string>{"landmarksOrdered::1", "landmarksPatch::1"}));
}

// Older records are keyed by label and have version 2. Loading gives them the ids after the
// largest ordered one: with 4 taken, Old A becomes 5 and Old B becomes 6.
TEST_F(LandmarkStore, OlderLayoutMovesToOrderedKeysAfterTheOrderedOnes) {
  Point ordered("Kept", glm::ivec3(1), false);
  ordered.id = 4;
  PutStored(m_db, Ordered(4), LandmarkRecords::Encode(ordered));
  Point a("Old A", glm::ivec3(2), false);
  a.version = 2;
  // This is the stored form, already multiplied by the voxel size. Once loaded, (1, 1, 2) divided
  // by (0.5, 0.5, 2) is (2, 2, 1).
  a.placements.push_back({1.0f, glm::vec3(1, 1, 2), glm::vec3(0)});
  Point b("Old B", glm::ivec3(3), false);
  b.version = 2;
  PutStored(m_db, "landmarks::Old A", LandmarkRecords::Encode(a));
  PutStored(m_db, "landmarks::Old B", LandmarkRecords::Encode(b));
  // The manager from SetUp loaded an empty store, so this is the first load that meets the older
  // records and moves them.
  Reload();
  std::vector<std::string> labels;
  for (const auto& point : m_manager->GetPointLandmarks())
    labels.push_back(std::to_string(point->id) + " " + point->label);
  EXPECT_EQ(labels, (std::vector<std::string>{"4 Kept", "5 Old A", "6 Old B"}));
  // The label keys must be gone after the move. If they stayed, the next load would find the same
  // landmarks under both layouts.
  EXPECT_EQ(Keys(m_db), (std::vector<std::string>{"landmarksOrdered::4", "landmarksOrdered::5",
                                                  "landmarksOrdered::6"}));
  // The record is rewritten and not just copied to a new key: it now carries the current version
  // and the id it was given.
  const Point moved = LandmarkRecords::DecodePoint(Stored(m_db, Ordered(5)));
  EXPECT_EQ(moved.version, 3);
  EXPECT_EQ(moved.id, 5);
  EXPECT_EQ(m_manager->GetPointLandmarks()[1]->placements[0].position, glm::vec3(2, 2, 1));
}

TEST_F(LandmarkStore, DamagedRecordsAndBadKeysAreSkippedAndTheRestLoads) {
  m_manager->CreateLandmarks(3);
  m_manager->CreatePatches(2);
  const std::string good = Stored(m_db, Ordered(2));
  PutStored(m_db, Ordered(2), good.substr(0, good.size() - 3));  // short
  // The bytes under the bad keys are a whole, valid record, so the key alone can be the reason for
  // skipping it. "1e3" below begins with a digit, and a parser that stops at the first odd
  // character would read it as id 1.
  PutStored(m_db, std::string(Manager::kOrderedPrefix) + "x7", good);
  PutStored(m_db, std::string(Manager::kOrderedPrefix) + "-3", good);
  PutStored(m_db, std::string(Manager::kPatchPrefix) + "1e3", Stored(m_db, PatchKey(1)));
  // The length is passed because the text holds a zero byte, at which a plain C string would end.
  PutStored(m_db, PatchKey(2), std::string("\x01\x00", 2));
  // The sink has to exist before Reload(), since the messages are written while the manager loads.
  VelmoraTest::RecordingSink log;
  Reload();
  std::vector<int64_t> ids;
  for (const auto& point : m_manager->GetPointLandmarks()) ids.push_back(point->id);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
  ASSERT_EQ(m_manager->GetPatchLandmarks().size(), 1u);
  EXPECT_EQ(m_manager->GetPatchLandmarks()[0]->label, "PLM1");
  EXPECT_TRUE(log.Contains("landmarksOrdered::x7 does not end in a decimal id")) << log.Text();
  EXPECT_TRUE(log.Contains("landmarksPatch::1e3 does not end in a decimal id")) << log.Text();
  EXPECT_TRUE(log.Contains("IO Error. Failed on Read")) << log.Text();
  EXPECT_FALSE(Stored(m_db, Ordered(2)).empty()) << "a damaged record is left as it is";
}

// An empty selection starts the walk at the first landmark in both directions, and a walk over
// nothing returns type 2. From a real selection the cycle wraps at both ends.
TEST_F(LandmarkStore, NavigationIsOneCycleOverPointsThenPatches) {
  EXPECT_EQ(m_manager->GetNextLandmark(Selection()).type, 2);
  m_manager->CreatePatches(2);
  // Only patches.
  EXPECT_EQ(m_manager->GetNextLandmark(Selection()).patch->id, 1);
  EXPECT_EQ(m_manager->GetPreviousLandmark(Selection()).patch->id, 1) << "the first, not the last";
  const Selection p1 = m_manager->GetNextLandmark(Selection());
  // With two patches, two steps forward lead back to the start.
  EXPECT_EQ(m_manager->GetNextLandmark(m_manager->GetNextLandmark(p1)).patch, p1.patch);
  EXPECT_EQ(m_manager->GetPreviousLandmark(p1).patch->id, 2);
  // Mixed: 1 2 3 (points), then patches 1 2.
  m_manager->CreateLandmarks(3);
  std::vector<std::string> walk;
  Selection s;
  for (int i = 0; i < 6; ++i) {
    s = m_manager->GetNextLandmark(s);
    walk.push_back(s.GetLabel());
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"LM1", "LM2", "LM3", "PLM1", "PLM2", "LM1"}));
  walk.clear();
  // The forward walk ended on LM1, so the first step back wraps from the first point to the last
  // patch, PLM2.
  for (int i = 0; i < 6; ++i) {
    s = m_manager->GetPreviousLandmark(s);
    walk.push_back(s.GetLabel());
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"PLM2", "PLM1", "LM3", "LM2", "LM1", "PLM2"}));
  // A landmark the manager does not hold.
  const Selection stranger(std::make_shared<Point>("LM1", glm::ivec3(0), false));
  // Sharing the label LM1 is not enough to be found, so navigation returns nothing and does not
  // start again at the first landmark.
  EXPECT_EQ(m_manager->GetNextLandmark(stranger).type, 2);
  EXPECT_FALSE(m_manager->DoesLandmarkExist(stranger));
  EXPECT_TRUE(m_manager->DoesLandmarkExist(m_manager->GetLandmark("LM1")));
  EXPECT_FALSE(m_manager->DoesLandmarkExist(Selection()));
}

TEST_F(LandmarkStore, PickingSkipsWhatCannotBePicked) {
  // One landmark with two placements, 10 and 0.5 from the origin. Just the second lies within its
  // radius of 1, so the active index has to end at 1. The hidden landmark is closer, at 0.1, and
  // must still lose.
  Manager::PointLandmarkPtr near = m_manager->CreateLandmark("near", glm::ivec3(1), true);
  near->Place(1.0f, glm::vec3(10, 0, 0), glm::vec3(0));
  near->Place(1.0f, glm::vec3(0.5f, 0, 0), glm::vec3(0));
  Manager::PointLandmarkPtr hidden = m_manager->CreateLandmark("hidden", glm::ivec3(1), false);
  hidden->Place(1.0f, glm::vec3(0.1f, 0, 0), glm::vec3(0));
  hidden->isVisible = false;
  const Selection picked = m_manager->GetNearestLandmark(glm::vec3(0));
  ASSERT_EQ(picked.type, 0);
  EXPECT_EQ(picked.point, near);
  EXPECT_EQ(near->activePlacementIndex, 1);
  EXPECT_EQ(hidden->activePlacementIndex, 0) << "untouched since it was placed";
  // Radius times the size multiplier, plus the extra radius; strict.
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(1.5f, 0, 0)).type, 2);
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(1.5f, 0, 0), 0.01f).type, 0);
  m_manager->SetLandmarkSizeMultiplier(2.0f);
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(1.5f, 0, 0)).type, 0);
  m_manager->SetLandmarkSizeMultiplier(1.0f);

  // Patches: anchors only, and only on a mesh (pick radius 0.002 without a
  // project).
  m_manager->CreatePatch("patch");
  Manager::PatchLandmarkPtr patch = m_manager->GetPatchLandmarks()[0];
  // This plain point lies exactly where the picks are made, while the anchor added next is 0.001
  // away, within the 0.002 radius. The anchor can win only if plain points are left out
  // altogether.
  patch->grid.push_back({glm::vec3(5, 5, 5), glm::vec3(0), false, false});
  patch->grid.push_back({glm::vec3(5, 5, 5.001f), glm::vec3(0), true, true});
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(5, 5, 5)).type, 2) << "no mesh";
  // A mesh without geometry is enough: picking asks whether the patch has a target mesh, then
  // compares the query with the anchors' snapPos.
  patch->targetMesh = std::make_shared<SurfaceMesh>("skull");
  Selection onPatch = m_manager->GetNearestLandmark(glm::vec3(5, 5, 5));
  ASSERT_EQ(onPatch.type, 1);
  EXPECT_FALSE(onPatch.point);
  EXPECT_EQ(patch->activeAnchor, 1) << "the anchor, not the nearer plain point";
  patch->grid[1].isAnchor = false;
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(5, 5, 5)).type, 2) << "no anchor";
  patch->grid[1].isAnchor = true;
  patch->isVisible = false;
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(5, 5, 5)).type, 2) << "hidden";
  patch->isVisible = true;
  // Nothing at all while landmarks are not shown, even at distance 0.
  m_manager->SetShowLandmarks(false);
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(0.5f, 0, 0)).type, 2);
  EXPECT_EQ(m_manager->GetNearestLandmark(glm::vec3(5, 5, 5.001f)).type, 2);
}

TEST_F(LandmarkStore, EraseRemovesTheActivePlacementOrUnplacesThePatch) {
  Manager::PointLandmarkPtr point = m_manager->CreateLandmark("multi", glm::ivec3(1), true);
  point->Place(1.0f, glm::vec3(1), glm::vec3(0));
  point->Place(2.0f, glm::vec3(2), glm::vec3(0));
  point->Place(3.0f, glm::vec3(3), glm::vec3(0));
  ASSERT_TRUE(m_manager->SaveLandmarkToDB(point));
  const std::string before = Stored(m_db, Ordered(1));
  // Index -1: nothing changes and nothing is written.
  point->activePlacementIndex = -1;
  m_manager->SetAreMenusDirty({false, false});
  // The sentinel is no landmark record, so any save during the erase would replace it and show up.
  // The menu flags are lowered first for the same reason.
  PutStored(m_db, Ordered(1), "sentinel");
  m_manager->EraseLandmark(Selection(point));
  EXPECT_EQ(point->placements.size(), 3u);
  EXPECT_EQ(Stored(m_db, Ordered(1)), "sentinel") << "nothing written";
  EXPECT_EQ(m_manager->GetAreMenusDirty(), std::make_pair(false, false));
  PutStored(m_db, Ordered(1), before);
  // The middle one.
  point->activePlacementIndex = 1;
  // Radii 1, 2 and 3 become 1 and 3. The active index stays at 1 and so now names what was the
  // third placement.
  m_manager->EraseLandmark(Selection(point));
  ASSERT_EQ(point->placements.size(), 2u);
  EXPECT_EQ(point->placements[1].radius, 3.0f);
  EXPECT_EQ(point->activePlacementIndex, 1);
  EXPECT_EQ(LandmarkRecords::DecodePoint(Stored(m_db, Ordered(1))).placements.size(), 2u);
  EXPECT_EQ(m_manager->GetAreMenusDirty(), std::make_pair(true, true));
  // A patch with an active anchor loses its grid and mesh.
  m_manager->CreatePatch("p");
  Manager::PatchLandmarkPtr patch = m_manager->GetPatchLandmarks()[0];
  patch->grid.resize(25);
  patch->targetMeshName = "mesh";
  m_manager->EraseLandmark(Selection(patch));
  // A new patch has no active anchor, so erasing it leaves the 25 points alone until activeAnchor
  // is set below.
  EXPECT_EQ(patch->grid.size(), 25u) << "no active anchor";
  patch->activeAnchor = 3;
  m_manager->EraseLandmark(Selection(patch));
  EXPECT_TRUE(patch->grid.empty());
  EXPECT_TRUE(patch->targetMeshName.empty());
  // Erasing empties the grid but keeps the index, so a set activeAnchor does not by itself mean
  // that the grid has such a point.
  EXPECT_EQ(patch->activeAnchor, 3);
  EXPECT_TRUE(LandmarkRecords::DecodePatch(Stored(m_db, PatchKey(1))).grid.empty());
  m_manager->EraseLandmark(Selection());  // nothing
}

TEST_F(LandmarkStore, DeletedLandmarkStaysDeletedAndSameLabelPatchSurvives) {
  m_manager->CreateLandmark("Twin", glm::ivec3(1), false);
  m_manager->CreateLandmark("Twin", glm::ivec3(2), false);  // a duplicate label
  m_manager->CreatePatch("Twin");
  m_manager->CreateLandmark("Other", glm::ivec3(3), false);
  // Deletion by label takes the first point that matches, id 1, and removes its record by id. That
  // is why the second Twin and the patch, which share the label, keep theirs.
  m_manager->DeleteLandmark("Twin");
  ASSERT_EQ(m_manager->GetPointLandmarks().size(), 2u);
  Reload();
  std::vector<std::string> rest;
  for (const auto& point : m_manager->GetPointLandmarks())
    rest.push_back(std::to_string(point->id) + " " + point->label);
  EXPECT_EQ(rest, (std::vector<std::string>{"2 Twin", "3 Other"}))
      << "the first Twin is gone for good; its duplicate stays";
  ASSERT_EQ(m_manager->GetPatchLandmarks().size(), 1u) << "the same-label patch survives";
  m_manager->DeleteLandmark("Twin");
  m_manager->DeleteLandmark("Twin");  // only the patch has that label now: nothing
  Reload();
  EXPECT_EQ(m_manager->GetPointLandmarks().size(), 1u);
  EXPECT_EQ(m_manager->GetPatchLandmarks().size(), 1u);
  // Deleting the largest id lets it be given again.
  m_manager->DeleteLandmark("Other");
  // A new id is one above the largest held, not a running count. No points are left here, so it
  // starts again at 1.
  EXPECT_EQ(m_manager->CreateLandmark("New", glm::ivec3(0), false)->id, 1);
}

TEST_F(LandmarkStore, ClearPlacedKeepsTheLandmarksAndAllDeletionsEmptyTheStore) {
  Manager::PointLandmarkPtr point = m_manager->CreateLandmark("P", glm::ivec3(1), false);
  point->Place(1.0f, glm::vec3(1), glm::vec3(1));
  m_manager->SaveLandmarkToDB(point);
  m_manager->CreatePatch("Q");
  // The mesh name is set in memory alone; ClearPlacedLandmarks has to drop it there and write the
  // patch back, as the reload then shows.
  m_manager->GetPatchLandmarks()[0]->targetMeshName = "m";
  m_manager->ClearPlacedLandmarks();
  Reload();
  EXPECT_TRUE(m_manager->GetPointLandmarks()[0]->placements.empty());
  EXPECT_TRUE(m_manager->GetPatchLandmarks()[0]->targetMeshName.empty());
  // Written after Reload(), so the manager has never loaded this record. Deleting all must
  // therefore clear the older keys in the store itself, not just the landmarks it holds.
  PutStored(m_db, "landmarks::old", LandmarkRecords::Encode(Point("old", glm::ivec3(0), false)));
  m_manager->DeleteAllLandmarks();
  EXPECT_TRUE(Keys(m_db).empty());
  EXPECT_TRUE(m_manager->GetPointLandmarks().empty());
  EXPECT_TRUE(m_manager->GetPatchLandmarks().empty());
}

// ---------------------------------------------------------------- with a core

class LandmarkGuard : public CoreFixture {};

TEST_F(LandmarkGuard, DemoModeKeepsSingleDeletionsAndSavesOutOfTheStore) {
  m_manager->CreateLandmarks(2);
  m_manager->CreatePatches(1);
  // The landmarks are created before the mode is switched on; otherwise they would not be in the
  // store and the deletions would have nothing to spare.
  ConfigManager::SetBoolVariable("demoMode", true);
  m_manager->DeleteLandmarkFromDB("LM1");
  m_manager->DeleteLandmarkFromDB("PLM1");
  m_manager->DeletePatchFromDB(m_manager->GetPatchLandmarks()[0]);
  m_manager->DeleteLandmark("LM2");
  m_manager->CreateLandmarks(1);
  EXPECT_EQ(Keys(m_db), (std::vector<std::string>{"landmarksOrdered::1", "landmarksOrdered::2",
                                                  "landmarksPatch::1"}))
      << "nothing deleted or added in demo mode";
  // DeleteLandmarkFromDB leaves the list in memory alone, so LM1 is still there. DeleteLandmark
  // took LM2 out and CreateLandmarks added one, which makes two.
  EXPECT_EQ(m_manager->GetPointLandmarks().size(), 2u) << "the change in memory stands";
  m_manager->DeleteAllLandmarks();
  EXPECT_TRUE(Keys(m_db).empty()) << "deleting all is not guarded";
}

TEST_F(LandmarkGuard, PatchPointRadiusFollowsTheProjectScale) {
  EXPECT_FLOAT_EQ(m_manager->GetPatchPointRadiusObject(), 0.002f) << "no project";
  auto* project = new VoxelProject(m_core.get(), false);
  project->Init();
  m_core->SetProject(project);
  const float scale = project->GetTransformation()->GetDefaultScaleFactor();
  // The radius is divided by the scale, so once the project is scaled a patch point measures 0.002
  // whatever the project's size.
  EXPECT_FLOAT_EQ(m_manager->GetPatchPointRadiusObject(), 0.002f / scale);
  m_core->SetProject(nullptr);
}

}  // namespace

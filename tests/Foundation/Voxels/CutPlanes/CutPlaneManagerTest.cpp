// The cut-plane manager's slot colours, channel mask and hand flags, and the
// stored cut planes of a project: saved into and restored from a real
// metadata database.

#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leveldb/options.h>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/CutPlanes/StoredCutPlanes.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ::testing::ElementsAre;

// Expected colours by slot, with components from 0 to 255. The order matters, because the tests
// find a moved or missing colour by its index here.
const std::vector<glm::vec4> kDefaults = {
    {255, 51, 51, 255},  {0, 102, 0, 255},  {255, 153, 51, 255}, {255, 0, 255, 255},
    {255, 255, 51, 255}, {0, 255, 0, 255},  {0, 0, 255, 255},    {255, 153, 204, 255},
    {0, 255, 255, 255},  {127, 0, 255, 255}};

// Gives each test its own database in a temporary folder. The folder is declared before the
// accessor, so it is destroyed after it and outlives the open database.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(true); }
  void Open(bool create) {
    leveldb::Options options;
    options.create_if_missing = create;
    db.SetDBPath((tmp / "db").string());
    std::string error;
    ASSERT_TRUE(db.Open(options, &error)) << error;
  }
  // LevelDB lets a database be opened only once at a time, so it is closed first. Opening without
  // permission to create makes a missing database an error instead of a silently empty one.
  void Reopen() {
    db.Close();
    Open(false);
  }
  VelmoraTest::TempDir tmp;
  DBAccessor db;
};

TEST(CutPlaneManager, ANewManagerHasTheDefaultColoursMaskAndFlags) {
  const CutPlaneManager manager(nullptr);
  for (int slot = 0; slot < CutPlaneManager::kSlotCount; ++slot) {
    EXPECT_EQ(manager.GetColor(slot), kDefaults[slot]) << slot;
  }
  // The low four channels are on. The flags value 257 is 0x0101, which means both hand flags are
  // set.
  EXPECT_EQ(manager.GetChannelMask(), 0x0F);
  EXPECT_EQ(manager.GetHandFlags(), 257);
}

TEST(CutPlaneManager, HandFlagsAreTwoBytesOneFlagEach) {
  CutPlaneManager manager(nullptr);
  // Going from 1 to 256 shows that setting replaces the old value: flags that were merged would
  // read back as 257.
  for (uint16_t flags : {uint16_t{1}, uint16_t{256}, uint16_t{0}, uint16_t{257}}) {
    manager.SetHandFlags(flags);
    EXPECT_EQ(manager.GetHandFlags(), flags);
  }
}

TEST(CutPlaneManager, DeletingASlotMovesItsColourToTheEnd) {
  CutPlaneManager manager(nullptr);
  manager.MoveColorToEnd(2);
  // Slots 3 to 9 each move down by one. The loop ends at slot 8 because slot 9 has no successor in
  // the defaults; it receives the moved colour, checked next.
  for (int slot = 2; slot < 9; ++slot) EXPECT_EQ(manager.GetColor(slot), kDefaults[slot + 1]);
  EXPECT_EQ(manager.GetColor(9), glm::vec4(255, 153, 51, 255));
  EXPECT_EQ(manager.GetColor(0), kDefaults[0]);
}

TEST(CutPlaneManager, SlotsOutsideTheListChangeNothingAndNeverReadOutside) {
  CutPlaneManager manager(nullptr);
  // Slot 10 is the first one past the list, so an off-by-one bound would show here.
  for (int slot : {10, -1, 1000}) {
    manager.MoveColorToEnd(slot);
    EXPECT_EQ(manager.GetColorList(), kDefaults);
  }
  EXPECT_EQ(manager.GetColor(10), glm::vec4(0));
  EXPECT_EQ(manager.GetColor(-3), glm::vec4(0));
}

// The mask goes from 0x0F to 0x2F with bit 5, to 0x2E without bit 0, and to 0x2C without bit 1.
// Channel -31 means bit 1 because -31 + 32 = 1; the plain C++ remainder would stay negative.
TEST(CutPlaneManager, ChannelBitsAreSetAndClearedModulo32) {
  CutPlaneManager manager(nullptr);
  manager.SetChannelEnabled(5, true);
  EXPECT_EQ(manager.GetChannelMask(), 0x2F);
  manager.SetChannelEnabled(0, false);
  EXPECT_EQ(manager.GetChannelMask(), 0x2E);
  manager.SetChannelEnabled(33, true);  // bit 1, already set
  EXPECT_EQ(manager.GetChannelMask(), 0x2E);
  manager.SetChannelEnabled(-31, false);  // bit 1
  EXPECT_EQ(manager.GetChannelMask(), 0x2C);
  manager.SetChannelEnabled(12, true);  // beyond the byte
  EXPECT_EQ(manager.GetChannelMask(), 0x2C);
}

// The loaded list takes over with its own length of three and is not padded to ten. Asking for a
// slot past its end still gives that slot's default colour.
TEST_F(StoreTest, AStoredColourListOfAnyLengthReplacesTheColours) {
  const std::vector<glm::vec4> three{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  ASSERT_TRUE(db.PutExperimentValue("cutPlanesColorList", three));
  CutPlaneManager manager(nullptr);
  manager.LoadColorList(db);
  EXPECT_EQ(manager.GetColorList(), three);
  EXPECT_EQ(manager.GetColor(1), three[1]);
  EXPECT_EQ(manager.GetColor(5), kDefaults[5]);  // past the stored list
}

TEST_F(StoreTest, AMissingColourListKeepsTheColoursAndADamagedOneThrows) {
  CutPlaneManager manager(nullptr);
  // Changes the order first, so that keeping the colours can be told apart from resetting them to
  // the defaults.
  manager.MoveColorToEnd(0);
  const std::vector<glm::vec4> before = manager.GetColorList();
  manager.LoadColorList(db);
  EXPECT_EQ(manager.GetColorList(), before);

  // Count 2, but only one colour's bytes.
  std::string damaged("\x02\x00\x00\x00", 4);
  // Two colours of four floats need 32 bytes after the count, and only 16 follow.
  damaged += std::string(16, '\0');
  ASSERT_TRUE(db.PutValue("default::cutPlanesColorList", damaged));
  EXPECT_THROW(manager.LoadColorList(db), std::runtime_error);
  // The failed load must leave the earlier list whole, with no partly read colours in it.
  EXPECT_EQ(manager.GetColorList(), before);
}

TEST_F(StoreTest, ColourListIsSavedAsTheTenSlotColoursAndLoadedBack) {
  CutPlaneManager manager(nullptr);
  // A list that differs from the defaults is needed here, since a new manager already holds the
  // defaults and would match them even if nothing had been saved.
  manager.MoveColorToEnd(4);
  ASSERT_TRUE(SaveCutPlanesColorList(db, manager));
  Reopen();
  CutPlaneManager loaded(nullptr);
  loaded.LoadColorList(db);
  EXPECT_EQ(loaded.GetColorList(), manager.GetColorList());
}

TEST(StoredCutPlanes, OnlyPlanesInUseAreKeptWithTheirSlotsChannelMask) {
  const std::vector<glm::vec4> driverPlanes{{0, 0, 1, -10}, {0, 0, 0, 0}, {1, 0, 0, 3}};
  // The all-zero plane in slot 1 is not in use, so its mask 15 is dropped with it. The result is
  // packed: the plane from slot 2 moves to index 1 and its mask 6 moves along.
  const StoredCutPlanes stored = MakeStoredCutPlanes(driverPlanes, {1, 15, 6});
  EXPECT_THAT(stored.planes, ElementsAre(glm::vec4(0, 0, 1, -10), glm::vec4(1, 0, 0, 3)));
  EXPECT_THAT(stored.channels, ElementsAre(1, 6));

  // A mask list shorter than the slot: all channels.
  const StoredCutPlanes shortMasks = MakeStoredCutPlanes({{0, 0, 0, 0}, {1, 0, 0, -5}}, {3});
  // The only mask given belongs to the unused slot 0 and must not slide over to the plane in slot
  // 1, which gets 15 instead.
  EXPECT_THAT(shortMasks.planes, ElementsAre(glm::vec4(1, 0, 0, -5)));
  EXPECT_THAT(shortMasks.channels, ElementsAre(15));
}

TEST_F(StoreTest, StoredCutPlanesAreSavedPerExperimentAndRestored) {
  ASSERT_TRUE(db.AddExperiment("A"));
  ASSERT_TRUE(db.SetExperiment("A"));
  const StoredCutPlanes stored =
      MakeStoredCutPlanes({{0, 0, 1, -10}, {0, 0, 0, 0}, {1, 0, 0, 3}}, {1, 15, 6});
  ASSERT_TRUE(SaveStoredCutPlanes(db, stored));

  // The stored bytes: int32 count, then the planes' floats / the mask bytes.
  std::string raw;
  ASSERT_TRUE(db.GetValue("A::cutPlaneList", raw));
  // Four bytes of count plus two planes of four 4-byte floats make 36 bytes.
  EXPECT_EQ(raw.size(), 4u + 2u * 16u);
  ASSERT_TRUE(db.GetValue("A::cutPlaneChannels", raw));
  // The explicit length is needed because the count contains zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(raw, std::string("\x02\x00\x00\x00\x01\x06", 6));

  Reopen();
  ASSERT_TRUE(db.SetExperiment("default"));
  EXPECT_TRUE(LoadStoredCutPlanes(db).planes.empty());  // "default" has none
  ASSERT_TRUE(db.SetExperiment("A"));
  const StoredCutPlanes restored = LoadStoredCutPlanes(db);
  EXPECT_EQ(restored.planes, stored.planes);
  EXPECT_EQ(restored.channels, stored.channels);
}

TEST_F(StoreTest, RestoredPlanesWithoutAStoredMaskShowAllChannels) {
  ASSERT_TRUE(
      db.PutExperimentValue("cutPlaneList", std::vector<glm::vec4>{{1, 0, 0, 1}, {0, 1, 0, 2}}));
  // Stores one mask for two planes directly, since MakeStoredCutPlanes would have filled in the
  // second. On loading, the first plane keeps 4 and the second gets 15.
  ASSERT_TRUE(db.PutExperimentValue("cutPlaneChannels", std::vector<uint8_t>{4}));
  const StoredCutPlanes restored = LoadStoredCutPlanes(db);
  EXPECT_THAT(restored.channels, ElementsAre(4, 15));
}

}  // namespace

// Arrow and box decorations over a real LevelDB store (read back with plyvel
// and struct), the store guard of demo mode and of a session, probing, the
// lists received through world-state sections 9 and 10, refused input, and
// the decorations drawn by the geometry renderer under Xvfb.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/options.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using Arrow = DecoratorToolManager::Arrow;
using Box = DecoratorToolManager::Box;

std::string Script() {
  return (VelmoraTest::SourceDir() / "tests/Foundation/DecoratorToolManager/decor_store.py")
      .string();
}

// The bytes are copied out after the inner block has ended the writer, and with an explicit size
// because a binary record contains zero bytes that would cut a C string short.
template <class R>
std::string Encode(const R& record) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "record");
  {
    SB::StreamWriter writer(file);
    SB::Records::Serialize(writer, record);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

// Builds an arrow as a record would hold it, without going through the manager. The length is
// measured between a and b in the units the caller passes, so a test that stores it as an older
// record gets a physical length. threshold_along[0] keeps its default.
Arrow MakeArrow(glm::vec3 a, glm::vec3 b, int id, float radius = 0.1f) {
  Arrow arrow;
  arrow.a = glm::vec4(a, 1.0f);
  arrow.b = glm::vec4(b, 1.0f);
  arrow.threshold_along[1] = 1.0f;
  arrow.color = glm::ivec4(10, 20, 30, 255);
  arrow.alternativeColor = glm::ivec4(255);
  arrow.length = glm::length(b - a);
  arrow.aRadius = 0.001f;
  arrow.bRadius = radius;
  arrow.id = id;
  return arrow;
}

// Keeps the container's order, so comparing against a list checks the load order as well as the
// ids.
std::vector<int> Ids(const std::vector<Arrow>& arrows) {
  std::vector<int> ids;
  for (const Arrow& a : arrows) ids.push_back(a.id);
  return ids;
}

// Gives a test a core, an open LevelDB store in a temporary directory and a manager bound to both.
// The members are destroyed in reverse order: the manager first, then the store, and the directory
// that holds its files last.
class Decorations : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    // This setting is static, so it outlives a test. It is reset here and in TearDown, since a
    // test may end with it on, as the older-records test does after its second pass.
    ConfigManager::SetBoolVariable("demoMode", false);
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
    // Written before the manager gets the store, because records are converted with it. The z size
    // differs from x and y, so the conversion has to work per axis: physical (1, 2, 3) becomes
    // voxel (2, 4, 3).
    ASSERT_TRUE(m_db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 1.0f)));
    m_manager.InjectCore(m_core.get());
    m_manager.InjectDB(m_db);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("demoMode", false);
    m_db.Close();
    ProjectsTest::GLCoreFixture::TearDown();
  }

  MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }
  // What the client has queued for the server: packets and pending bytes.
  size_t Sent() {
    // The sum mixes a number of packets with a number of bytes, so it has no meaning as a
    // quantity. Only its growth between two calls is of use.
    return Client().GetOutgoingCount() + Client().GetPendingUpdatePacket().GetSize();
  }

  // Runs the reader script over the closed store, then reopens it (LevelDB
  // lets one process hold a database at a time).
  std::string ReadStore(const std::string& mode) {
    m_db.Close();
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 " + Script() + " " +
                                (m_dir.Path() / "db").string() + " " + mode + " 2>&1");
    // create_if_missing stays off here: if the database were gone, reopening would report an error
    // instead of quietly starting an empty store.
    leveldb::Options options;
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return a string.
    EXPECT_TRUE(m_db.Open(options, &error)) << error;
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  DecoratorToolManager m_manager;
};

// Follows one arrow and one box from the push through the store, the session sections and a
// reload. The arrow's given w of 0.5 and the box corners in mixed order make each conversion
// visible.
TEST_F(Decorations, RecordsAreStoredInVoxelUnitsAndSharedInPhysicalUnits) {
  m_manager.PushArrow({1.0f, 2.0f, 3.0f, 0.5f}, {2.0f, 2.0f, 3.0f, 1.0f}, 0.1f, {1, 2, 3, 4});
  m_manager.PushBox({2.0f, 1.0f, 4.0f, 7.0f}, {0.0f, 3.0f, 2.0f, 1.0f}, 0.05f, {5, 6, 7, 8});
  // Tip and tail divided by (0.5, 0.5, 1), w 1, the length taken from those.
  EXPECT_EQ(ReadStore("arrows"),
            "0 88 2 4 3 1 4 4 3 1 0 1 1 2 3 4 255 255 255 255 2 0.001 0.1 0\n");
  // The corners are sorted per axis before they are stored: (2, 1, 4) and (0, 3, 2) give min (0,
  // 1, 2) and max (2, 3, 4), which divided by the voxel size are (0, 2, 2) and (4, 6, 4). The
  // given w of 7 becomes 1.
  EXPECT_EQ(ReadStore("boxes"), "0 72 0 2 2 1 4 6 4 1 5 6 7 8 255 255 255 255 0.05 0\n");
  EXPECT_EQ(ReadStore("counters"),
            "m_arrow_count 4 1\nm_box_count 4 1\nm_next_arrow_id 4 1\nm_next_box_id 4 1\n");
  // The session carries what memory holds: physical units, w and length as given.
  std::vector<Arrow> shared;
  ASSERT_TRUE(World().GetSection(9, shared));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].a, glm::vec4(1.0f, 2.0f, 3.0f, 0.5f));
  // Measured on x, y and z alone: with the w values 0.5 and 1.0 included it would be about 1.118.
  EXPECT_FLOAT_EQ(shared[0].length, 1.0f);
  std::vector<Box> boxes;
  ASSERT_TRUE(World().GetSection(10, boxes));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].min, glm::vec4(0.0f, 1.0f, 2.0f, 1.0f));
  EXPECT_EQ(boxes[0].max, glm::vec4(2.0f, 3.0f, 4.0f, 1.0f));
  // And a reload gives back the physical positions.
  DecoratorToolManager fresh;
  fresh.InjectDB(m_db);
  ASSERT_EQ(fresh.GetArrowContainer().size(), 1u);
  EXPECT_EQ(fresh.GetArrowContainer()[0].a, glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
  // The store holds 2, the length in voxels from (2, 4, 3) to (4, 4, 3). Loading turns it back
  // into the physical 1.
  EXPECT_FLOAT_EQ(fresh.GetArrowContainer()[0].length, 1.0f);
  EXPECT_EQ(fresh.GetBoxContainer()[0].max, glm::vec4(2.0f, 3.0f, 4.0f, 1.0f));
}

// Mixes one record under the current key with older ones and checks both the loaded lists and the
// rewritten store. The second pass shows that this conversion writes even in demo mode, where
// pushes and deletions leave the store alone.
TEST_F(Decorations, OlderRecordsAreConvertedOnFirstLoadAlsoInDemoMode) {
  for (bool demo : {false, true}) {
    SCOPED_TRACE(demo ? "demo mode" : "normal");
    ConfigManager::SetBoolVariable("demoMode", demo);
    // The empty prefix clears what the previous pass stored in the experiment. The voxel size from
    // SetUp still applies afterwards, as the expected voxel units below show.
    m_db.DeleteExperimentKeysWithPrefix("");
    // Older records hold physical units; one arrow's id is already taken.
    ASSERT_TRUE(
        m_db.PutValue("default::arrowDecorations::3", Encode(MakeArrow({0, 0, 0}, {1, 0, 0}, 3))));
    ASSERT_TRUE(m_db.PutValue("default::arrows::a", Encode(MakeArrow({1, 2, 3}, {1, 2, 5}, 7))));
    ASSERT_TRUE(m_db.PutValue("default::arrows::b", Encode(MakeArrow({4, 4, 4}, {4, 4, 6}, 3))));
    Box box;
    box.min = {1.0f, 1.0f, 1.0f, 1.0f};
    box.max = {2.0f, 3.0f, 4.0f, 1.0f};
    box.id = 4;
    ASSERT_TRUE(m_db.PutValue("default::boxes::x", Encode(box)));
    // A new manager starts with empty lists, so what it holds after InjectDB has come from the
    // store in this pass.
    DecoratorToolManager fresh;
    fresh.InjectCore(m_core.get());
    fresh.InjectDB(m_db);
    // Record a keeps its id 7. Record b asks for 3, which the current record has, so it gets the
    // next free id after the largest, 7 + 1 = 8, and the next id becomes 9.
    EXPECT_EQ(Ids(fresh.GetArrowContainer()), (std::vector<int>{3, 7, 8}));
    EXPECT_EQ(fresh.GetArrowContainer()[1].a, glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(fresh.GetArrowContainer()[2].b, glm::vec4(4.0f, 4.0f, 6.0f, 1.0f));
    ASSERT_EQ(fresh.GetBoxContainer().size(), 1u);
    EXPECT_EQ(fresh.GetBoxContainer()[0].max, glm::vec4(2.0f, 3.0f, 4.0f, 1.0f));
    EXPECT_EQ(fresh.GetNextArrowId(), 9);
    // Voxel units in the store (the length kept as stored), the older keys gone.
    EXPECT_EQ(ReadStore("arrows"),
              "3 88 0 0 0 1 1 0 0 1 0 1 10 20 30 255 255 255 255 255 1 0.001 0.1 3\n"
              "7 88 2 4 3 1 2 4 5 1 0 1 10 20 30 255 255 255 255 255 2 0.001 0.1 7\n"
              "8 88 8 8 4 1 8 8 6 1 0 1 10 20 30 255 255 255 255 255 2 0.001 0.1 8\n");
    EXPECT_EQ(ReadStore("boxes"), "4 72 2 2 1 1 4 6 4 1 0 0 0 0 0 0 0 0 0 4\n");
    const std::string keys = ReadStore("keys");
    // The current keys read "arrowDecorations::" and "boxDecorations::", so these two searches
    // match just the older spelling.
    EXPECT_EQ(keys.find("arrows::"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("boxes::"), std::string::npos) << keys;
  }
}

TEST_F(Decorations, IdsLoadInKeyOrderAndAreNeverGivenTwice) {
  ASSERT_TRUE(
      m_db.PutValue("default::arrowDecorations::2", Encode(MakeArrow({0, 0, 0}, {2, 0, 0}, 2))));
  ASSERT_TRUE(
      m_db.PutValue("default::arrowDecorations::10", Encode(MakeArrow({0, 0, 0}, {4, 0, 0}, 10))));
  // No counters stored: the next id still comes after the loaded ones.
  m_manager.InjectDB(m_db);
  // LevelDB sorts keys by bytes, so "10" comes before "2". The next id therefore has to follow the
  // largest loaded id, not the last one: 10 + 1 = 11.
  EXPECT_EQ(Ids(m_manager.GetArrowContainer()), (std::vector<int>{10, 2}));
  // The count is read from its own stored counter and not taken from the list, so without that key
  // it is 0 although two arrows are loaded.
  EXPECT_EQ(m_manager.GetArrowCount(), 0);
  m_manager.PushArrow({0, 0, 0, 1}, {1, 1, 1, 1}, 0.1f, {1, 1, 1, 1});
  EXPECT_EQ(m_manager.GetArrowContainer().back().id, 11);
  // A reload with the counter key deleted does not reuse a stored id.
  ASSERT_TRUE(m_db.DeleteExperimentKey("m_next_arrow_id"));
  m_manager.InjectDB(m_db);
  m_manager.PushArrow({0, 0, 0, 1}, {0, 0, 1, 1}, 0.1f, {1, 1, 1, 1});
  // The reload finds 10, 11 and 2 and continues at 12 without the counter.
  EXPECT_EQ(m_manager.GetArrowContainer().back().id, 12);
  const std::string arrows = ReadStore("arrows");
  // The loaded arrows keep their voxel coordinates through later pushes. Arrow 10 ends at 4
  // voxels, which is 2 in physical units; dividing a value that was already in voxels would show 8
  // here.
  EXPECT_NE(arrows.find("10 88 0 0 0 1 4 0 0 1"), std::string::npos) << arrows;
  EXPECT_NE(arrows.find("2 88 0 0 0 1 2 0 0 1"), std::string::npos) << arrows;
  // After a clear, ids start again at 0, and nothing of the old list stays.
  m_manager.ClearArrows();
  m_manager.PushArrow({0, 0, 0, 1}, {0, 0, 1, 1}, 0.1f, {1, 1, 1, 1});
  EXPECT_EQ(Ids(m_manager.GetArrowContainer()), (std::vector<int>{0}));
  // A single line also proves that the clear removed the records of arrows 2, 10, 11 and 12 from
  // the store, not just from memory.
  EXPECT_EQ(ReadStore("arrows"),
            "0 88 0 0 0 1 0 0 1 1 0 1 1 1 1 1 255 255 255 255 1 0.001 0.1 0\n");
  m_manager.ClearBoxes();
  m_manager.PushBox({0, 0, 0, 1}, {1, 1, 1, 1}, 0.1f, {1, 1, 1, 1});
  EXPECT_EQ(m_manager.GetBoxContainer().back().id, 0);
}

// Each pass stores a known arrow with the guard off, switches one guard on, and then edits the
// lists. Memory has to follow the edits while the hash of the store stays the same.
TEST_F(Decorations, GuardedStoresStayUnchangedWhileListsArePublished) {
  struct Case {
    const char* name;
    bool demo;
    int state;
  };
  for (const Case& c : {Case{"demo mode", true, MultiplayerClient::Offline},
                        Case{"session", false, MultiplayerClient::Connected},
                        Case{"recording", false, MultiplayerClient::Recording}}) {
    SCOPED_TRACE(c.name);
    // Both guards must be off before the clear and the push below. Otherwise those would not reach
    // the store, and the hash would be taken over what an earlier pass had left.
    Client().SetState(MultiplayerClient::Offline);
    ConfigManager::SetBoolVariable("demoMode", false);
    m_manager.ClearArrows();
    m_manager.ClearBoxes();
    m_manager.PushArrow({0, 0, 0, 1}, {1, 0, 0, 1}, 0.1f, {1, 2, 3, 4});
    const std::string before = ReadStore("hash");
    ConfigManager::SetBoolVariable("demoMode", c.demo);
    Client().SetState(c.state);
    // Taken after the state change, so that the comparison below covers just the edits that
    // follow.
    const size_t sentBefore = Sent();
    m_manager.PushArrow({0, 0, 0, 1}, {0, 2, 0, 1}, 0.1f, {1, 2, 3, 4});
    m_manager.PushBox({0, 0, 0, 1}, {1, 1, 1, 1}, 0.1f, {1, 2, 3, 4});
    // Touches arrow 0, which runs along x. Arrow 1 runs along y and is 0.5 away with a radius of
    // 0.1, so it survives the deletion and is the one left in memory and in section 9.
    m_manager.SelectArrow({0.5f, 0.0f, 0.0f, 1.0f});
    m_manager.DeleteSelectedArrows();
    m_manager.SelectBox({0.5f, 0.5f, 0.5f, 1.0f});
    m_manager.DeleteSelectedBoxes();
    EXPECT_EQ(m_manager.GetArrowContainer().size(), 1u);
    EXPECT_EQ(ReadStore("hash"), before);
    if (c.state == MultiplayerClient::Offline) {
      std::vector<Arrow> shared;
      ASSERT_TRUE(World().GetSection(9, shared));
      EXPECT_EQ(Ids(shared), (std::vector<int>{1}));
    } else {
      // Sent to the server (or recorded) instead.
      EXPECT_GT(Sent(), sentBefore);
    }
    // A received list is taken and never stored.
    World().SetSection(9, std::vector<Arrow>{MakeArrow({5, 5, 5}, {6, 6, 6}, 40)});
    World().SetIsNewState(true);
    m_manager.Update(nullptr, nullptr, 0.0f);
    World().SetIsNewState(false);
    EXPECT_EQ(Ids(m_manager.GetArrowContainer()), (std::vector<int>{40}));
    EXPECT_EQ(ReadStore("hash"), before);
  }
  // The loop ends in the recording state, and TearDown resets just demo mode.
  Client().SetState(MultiplayerClient::Offline);
}

// An arrow is hit when the probe's projection onto it has t from 0 to 1, ends included, and its
// distance from the line is within the radius. The two probes past the ends lie exactly on the
// line at t = -0.1 and t = 1.1, 0.5 from the nearest end and inside the radius of 1, so it is t
// that rules them out: the ends are flat, not rounded.
TEST_F(Decorations, ProbesSelectWhatTheyTouch) {
  struct Case {
    const char* name;
    glm::vec4 probe;
    float radius;
    bool selected;
  };
  // The arrow from (0, 0, 0) to (3, 4, 0) is 5 long; (0.2, 0, 0) is at t =
  // 0.024, 0.16 from its line.
  const Case cases[] = {
      {"inside the radius", {0.2f, 0.0f, 0.0f, 1.0f}, 0.2f, true},
      {"outside the radius", {0.2f, 0.0f, 0.0f, 1.0f}, 0.1f, false},
      {"before the tip", {-0.3f, -0.4f, 0.0f, 1.0f}, 1.0f, false},
      {"beyond the tail", {3.3f, 4.4f, 0.0f, 1.0f}, 1.0f, false},
      {"on the tail", {3.0f, 4.0f, 0.0f, 1.0f}, 0.01f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the clear, index 0 below would still be the arrow of the previous case.
    m_manager.ClearArrows();
    m_manager.PushArrow({0, 0, 0, 1}, {3, 4, 0, 1}, c.radius, {1, 1, 1, 1});
    EXPECT_FLOAT_EQ(m_manager.GetArrowContainer()[0].length, 5.0f);
    m_manager.SelectArrow(c.probe);
    EXPECT_EQ(m_manager.GetArrowContainer()[0].isSelected, c.selected);
  }
  // Two overlapping arrows are both selected.
  m_manager.ClearArrows();
  m_manager.PushArrow({0, 0, 0, 1}, {2, 0, 0, 1}, 0.2f, {1, 1, 1, 1});
  m_manager.PushArrow({0, 0.1f, 0, 1}, {2, 0.1f, 0, 1}, 0.2f, {1, 1, 1, 1});
  m_manager.PushArrow({0, 5, 0, 1}, {2, 5, 0, 1}, 0.2f, {1, 1, 1, 1});
  // A zero-length arrow is never selected.
  m_manager.PushArrow({1, 0, 0, 1}, {1, 0, 0, 1}, 0.5f, {1, 1, 1, 1});
  // The probe is 0.05 from the first two arrows, within their radius of 0.2. It is also 0.05 from
  // the zero-length arrow, whose radius is 0.5, so distance alone would have selected that one.
  m_manager.SelectArrow({1.0f, 0.05f, 0.0f, 1.0f});
  std::vector<bool> selected;
  for (const Arrow& a : m_manager.GetArrowContainer()) selected.push_back(a.isSelected);
  EXPECT_EQ(selected, (std::vector<bool>{true, true, false, false}));
  // Box faces and edges are inside.
  m_manager.PushBox({0, 0, 0, 1}, {1, 2, 3, 1}, 0.1f, {1, 1, 1, 1});
  // One point on a face, one on an edge and one on a corner. Each is probed after UnselectAll, so
  // a selection cannot carry over from the point before.
  for (glm::vec4 p : {glm::vec4(1, 1, 1, 1), glm::vec4(0, 2, 1.5f, 1), glm::vec4(1, 2, 3, 1)}) {
    m_manager.UnselectAll();
    m_manager.SelectBox(p);
    EXPECT_TRUE(m_manager.GetBoxContainer()[0].isSelected);
  }
  m_manager.UnselectAll();
  // Just 0.001 outside the box, although its radius is 0.1: the radius does not widen the volume
  // that is tested.
  m_manager.SelectBox({1.001f, 1, 1, 1});
  EXPECT_FALSE(m_manager.GetBoxContainer()[0].isSelected);
  // Selection lasts to the end of the frame, also with the display off.
  m_manager.SelectBox({0.5f, 0.5f, 0.5f, 1});
  m_manager.SelectArrow({1.0f, 0.05f, 0.0f, 1.0f});
  m_manager.SetIsShowingDecorations(false);
  m_manager.Update(nullptr, nullptr, 0.0f);
  EXPECT_FALSE(m_manager.GetBoxContainer()[0].isSelected);
  for (const Arrow& a : m_manager.GetArrowContainer()) EXPECT_FALSE(a.isSelected);
}

// Covers when a received list replaces the local one: it must differ somewhere, and Update takes
// it only while the new-state flag is set. ReceiveWorldStateDecorations, called directly, does not
// need the flag.
TEST_F(Decorations, ReceivedListsReplaceTheLocalOnesWhereverTheyDiffer) {
  m_manager.PushArrow({0, 0, 0, 1}, {1, 0, 0, 1}, 0.1f, {1, 1, 1, 1});
  m_manager.PushArrow({0, 1, 0, 1}, {1, 1, 0, 1}, 0.1f, {1, 1, 1, 1});
  m_manager.PushBox({0, 0, 0, 1}, {1, 1, 1, 1}, 0.1f, {1, 1, 1, 1});
  // Copied before the selection below, so its arrows are unselected. If the equal list were taken
  // anyway, the selection would be lost and the check would fail.
  std::vector<Arrow> received = m_manager.GetArrowContainer();
  // The same list leaves the local one alone (its selection included).
  m_manager.SelectArrow({0.5f, 0.0f, 0.0f, 1.0f});
  World().SetSection(9, received);
  m_manager.ReceiveWorldStateDecorations();
  EXPECT_TRUE(m_manager.GetArrowContainer()[0].isSelected);
  // Only the first of two arrows differs: taken all the same.
  received[0].color = glm::ivec4(9, 9, 9, 9);
  World().SetSection(9, received);
  std::vector<Box> boxes = m_manager.GetBoxContainer();
  boxes[0].max = glm::vec4(5.0f, 5.0f, 5.0f, 1.0f);
  World().SetSection(10, boxes);
  World().SetIsNewState(true);
  m_manager.Update(nullptr, nullptr, 0.0f);
  World().SetIsNewState(false);
  EXPECT_EQ(m_manager.GetArrowContainer()[0].color, glm::ivec4(9, 9, 9, 9));
  EXPECT_EQ(m_manager.GetBoxContainer()[0].max, glm::vec4(5.0f, 5.0f, 5.0f, 1.0f));
  // Without the external-update flag nothing is taken.
  World().SetSection(9, std::vector<Arrow>());
  // Section 9 is empty by now, but the flag is off, so both arrows stay.
  m_manager.Update(nullptr, nullptr, 0.0f);
  EXPECT_EQ(m_manager.GetArrowContainer().size(), 2u);
  // An empty received list empties the local one.
  World().SetIsNewState(true);
  m_manager.Update(nullptr, nullptr, 0.0f);
  World().SetIsNewState(false);
  EXPECT_TRUE(m_manager.GetArrowContainer().empty());
}

// The two sources fail differently: a damaged world-state section is ignored without an exception,
// while a damaged store record throws out of InjectDB. In both cases the lists and the next id
// stay as they were.
TEST_F(Decorations, DamagedInputIsRefusedAndNothingLoadedIsLost) {
  m_manager.PushArrow({0, 0, 0, 1}, {1, 0, 0, 1}, 0.1f, {1, 1, 1, 1});
  m_manager.PushBox({0, 0, 0, 1}, {1, 1, 1, 1}, 0.1f, {1, 1, 1, 1});
  // World-state sections whose counts exceed their bytes.
  World().SetSection(9, int32_t(1000));
  // A negative count, refused just like the one that is too large.
  World().SetSection(10, int32_t(-4));
  m_manager.ReceiveWorldStateDecorations();
  EXPECT_EQ(m_manager.GetArrowContainer().size(), 1u);
  EXPECT_EQ(m_manager.GetBoxContainer().size(), 1u);
  // Short records in the store: the stream error, and the lists as they were.
  for (const char* key : {"default::arrowDecorations::5", "default::boxDecorations::5"}) {
    SCOPED_TRACE(key);
    // "default::" has nine characters, so index 9 is the first letter of the record kind: 'a' for
    // arrows, 'b' for boxes.
    const std::string whole =
        key[9] == 'a' ? Encode(MakeArrow({0, 0, 0}, {1, 1, 1}, 5)) : Encode(Box());
    // The id is the last field, four bytes long. Cutting three bytes leaves 85 of an arrow's 88 or
    // 69 of a box's 72, so all fields before the id are whole and the read fails at the very end.
    ASSERT_TRUE(m_db.PutValue(key, whole.substr(0, whole.size() - 3)));
    EXPECT_THROW(m_manager.InjectDB(m_db), std::runtime_error);
    EXPECT_EQ(m_manager.GetArrowContainer().size(), 1u);
    EXPECT_EQ(m_manager.GetBoxContainer().size(), 1u);
    // Still 1 and not 6, so the id in the damaged record's key has no effect either.
    EXPECT_EQ(m_manager.GetNextArrowId(), 1);
    // Removed so that the next pass meets just its own damaged record.
    ASSERT_TRUE(m_db.DeleteKey(key));
  }
}

// ---------------------------------------------------------------- pictures

constexpr int kSize = 256;

// Writes the pixels to a raw file and has a Python script compare them with the stored picture.
// Returns an empty string on a match and the script's output otherwise, so comparing the result
// with "" prints the reason for a failure.
std::string CompareWithReference(const std::string& name, const std::vector<uint8_t>& pixels) {
  const std::filesystem::path raw = std::filesystem::current_path() / ("decor-" + name + ".rgba");
  VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
  // Quotes a path for the shell, so that one with spaces remains a single argument.
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  std::string command =
      "/usr/bin/python3 " +
      q(VelmoraTest::SourceDir() / "tests/GeometryRenderer/compare_reference.py") + " " + q(raw) +
      " " + std::to_string(kSize) + " " +
      q(VelmoraTest::SourceDir() / "tests/Foundation/DecoratorToolManager/references" /
        (name + ".png")) +
      " " + q(std::filesystem::current_path() / ("decor-" + name + "-difference.png"));
  // With this variable set, the script is also given a path in that folder to write to, named
  // after the picture.
  if (const char* folder = std::getenv("VELMORA_WRITE_DECORATION_REFERENCES"))
    command += " --write " + q(std::filesystem::path(folder) / (name + ".png"));
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  // The script has finished reading by now, since the command's result is already in hand.
  std::filesystem::remove(raw);
  return result.status == 0 ? "" : result.output;
}

TEST_F(Decorations, ArrowsAndABoxRenderAsReviewed) {
  m_manager.PushArrow({-1.2f, 0.0f, 0.8f, 1}, {0.2f, 0.0f, -0.6f, 1}, 0.06f, {255, 80, 0, 255});
  m_manager.PushArrow({1.4f, 0.0f, 1.0f, 1}, {0.6f, 0.0f, 0.2f, 1}, 0.04f, {0, 200, 255, 255});
  m_manager.PushBox({0.3f, -0.5f, -1.2f, 1}, {1.4f, 0.5f, -0.2f, 1}, 0.05f, {80, 255, 80, 255});
  // The second arrow is drawn selected: white.
  m_manager.SelectArrow({1.0f, 0.0f, 0.6f, 1.0f});
  GeometryRenderer renderer(0);
  renderer.LoadShaders();
  // Hands the decorations to the renderer, so it must run before Draw, and after the selection,
  // which it ends.
  m_manager.Update(&renderer, nullptr, 0.0f);
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  // Looking along +y with z up puts x and z in the picture plane. Both arrows lie at y = 0 and are
  // seen from the side.
  camera.SetPosition(glm::vec3(0.0f, -4.0f, 0.0f));
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  SB::FBO fbo;
  ASSERT_EQ(fbo.Init(kSize, kSize, true, false, true, false), 0);
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  // glClear leaves the depth buffer untouched while depth writes are masked, so the mask is opened
  // before the clear.
  glDepthMask(GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  renderer.Draw(&camera);
  std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
  // Must run before Unbind, because it reads from the framebuffer that is bound. Four bytes per
  // pixel keep the rows free of padding: 256 * 256 * 4 = 262144 bytes.
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  fbo.Unbind();
  // GL keeps an error until it is asked for, so this one check covers the setup and drawing calls
  // above it too.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(CompareWithReference("arrows_and_box", pixels), "");
  // The selection is over once the frame's update ran.
  EXPECT_FALSE(m_manager.GetArrowContainer()[1].isSelected);
}

}  // namespace

// The skeleton's records in a real LevelDB store: what the edits write
// (byte by byte), what a fresh manager loads back, "demoMode", damaged and
// odd records, and the component bookkeeping of inserting and deleting.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/SWCManager/SWCManager.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

using SWCTest::BoolSetting;
using SWCTest::EdgeBytes;
using SWCTest::VertexBytes;

// The table's cases reach the store through the fixture.
class SkeletonRecords : public SWCTest::Store {
 public:
  using Database::db;
  using Store::Has;
  // Takes the scope as an argument, for records of an experiment other than the one the fixture's
  // own helpers name. The result of the lookup is dropped, so callers compare the bytes
  // themselves.
  std::string GetRawIn(const std::string& scope, const std::string& keyText) {
    std::string bytes;
    db.GetValue((scope + keyText).c_str(), bytes);
    return bytes;
  }
};

// Keeps the order of the loaded graph, which the load order tests rely on.
std::vector<int64_t> Ids(const SWCManager& m) {
  std::vector<int64_t> ids;
  for (const SWCP::Vertex& v : m.GetGraph().vertices) ids.push_back(v.id);
  return ids;
}

// A chain of n new vertices, each the child of the one before.
std::vector<int64_t> Chain(SWCManager& m, int n) {
  // Chain(m, 3) on an empty skeleton gives the ids 0, 1, 2 and the edges 0-1 and 1-2, all in one
  // component.
  std::vector<int64_t> ids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(m.InsertPoint(glm::vec3(static_cast<float>(i), 0.0f, 0.0f), 1.0f, 2));
    // Goes through the returned ids, not the loop counter: a second chain in the same manager
    // starts at a later id. The first argument is the child, the second the parent.
    if (i > 0) m.InsertEdge(ids[i], ids[i - 1]);
  }
  return ids;
}

TEST_F(SkeletonRecords, EditsReachTheStoreAsRecordsAndComeBackIdentical) {
  // Stored before the manager is injected, so that the edits below are divided by it.
  ASSERT_TRUE(db.Put<glm::vec3>("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f)));
  {
    // The manager lives in its own block and is gone before the store is reopened; what the second
    // manager shows can come from the records alone.
    SWCManager m;
    m.InjectDB(db);
    EXPECT_EQ(m.InsertPoint({1.0f, 2.0f, 3.0f}, 1.0f, 2), 0);
    EXPECT_EQ(m.InsertPoint({4.0f, 5.0f, 6.0f}, 0.5f, 3), 1);
    EXPECT_EQ(m.InsertPoint({-1.0f, 0.0f, 8.0f}, 2.0f, 1), 2);
    // The arguments are child then parent, but the key and the record put the parent first: this
    // call writes "edge::0-1".
    m.InsertEdge(1, 0);
    m.InsertEdge(2, 1);
  }
  // Stored in voxels: x / 0.5, y / 0.5, z / 2, radius / the mean voxel size
  // (computed in single precision), not yet visited by a proofreading walk.
  const float mean = (0.5f + 0.5f + 2.0f) * 0.33333334f;
  // Position (1, 2, 3) becomes 1 / 0.5 = 2, 2 / 0.5 = 4 and 3 / 2 = 1.5. The mean above multiplies
  // by 0.33333334f instead of dividing by 3, because the comparison is by bytes and a difference
  // in the last bit of the radius would fail it.
  EXPECT_EQ(GetRaw("swcVertices::0"), VertexBytes(0, 2.0, 4.0, 1.5, 1.0f / mean, false, 2));
  // 8 bytes of id, 24 of coordinates, 4 of radius, 1 of visited flag and 4 of type, with no
  // padding between them.
  EXPECT_EQ(GetRaw("swcVertices::0").size(), 41u);
  EXPECT_EQ(GetRaw("edge::0-1"), EdgeBytes(0, 1));
  EXPECT_EQ(GetRaw("edge::1-2"), EdgeBytes(1, 2));

  Reopen();
  SWCManager fresh;
  fresh.InjectDB(db);
  const auto& g = fresh.GetGraph();
  ASSERT_EQ(g.vertices.size(), 3u);
  // Holds x, y, z and then the radius. GetVertex orders its vector differently, with the radius
  // first.
  const glm::vec4 expected[3] = {{1, 2, 3, 1.0f}, {4, 5, 6, 0.5f}, {-1, 0, 8, 2.0f}};
  const int32_t types[3] = {2, 3, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.vertices[i].id, i);
    EXPECT_DOUBLE_EQ(g.vertices[i].x, expected[i].x);
    EXPECT_DOUBLE_EQ(g.vertices[i].y, expected[i].y);
    EXPECT_DOUBLE_EQ(g.vertices[i].z, expected[i].z);
    EXPECT_FLOAT_EQ(g.vertices[i].radius, expected[i].w);
    EXPECT_EQ(g.vertices[i].type, types[i]);
    EXPECT_FALSE(g.vertices[i].visited) << "loading clears the visited flag";
  }
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(fresh.GetComponentCount(), 1);
  // Component numbers start at 1; 0 is the answer for a vertex that is not there.
  EXPECT_EQ(fresh.GetComponentMembers().at(1).size(), 3u);
  // Adjacency ignores direction: vertex 1 lists its parent 0 as well as its child 2.
  EXPECT_EQ(fresh.GetAdjacency().at(1), (std::vector<int64_t>{0, 2}));
}

TEST_F(SkeletonRecords, IdsLoadAscendingAndNewIdsFollowTheLargest) {
  // This manager writes vertex 0 to the shared store, which is why the next one loads a 0 besides
  // the three records put there directly.
  SWCManager empty;
  empty.InjectDB(db);
  EXPECT_EQ(empty.InsertPoint({0, 0, 0}, 1.0f, 0), 0) << "an empty skeleton starts at 0";

  SWCManager m;
  for (int64_t id : {2, 10, 9})
    PutRaw("swcVertices::" + std::to_string(id), VertexBytes(id, 1, 1, 1, 1, false, 0));
  m.InjectDB(db);
  // Byte order of the keys puts 10 before 9; the numbers decide.
  EXPECT_EQ(Ids(m), (std::vector<int64_t>{0, 2, 9, 10}));
  EXPECT_EQ(m.GetComponentCount(), 4) << "every loaded vertex has a component";
  EXPECT_EQ(m.InsertPoint({0, 0, 0}, 1.0f, 0), 11);
  m.DeletePoint(11);
  // With 11 deleted the largest id is 10 again, so the next one is 11. Code that holds on to an id
  // after its vertex is deleted may later find a different vertex under it.
  EXPECT_EQ(m.InsertPoint({0, 0, 0}, 1.0f, 0), 11) << "the largest id is handed out again";
  m.DeletePoint(2);
  // Vertex 11 exists at this point, so the gap left by 2 stays open and the count goes on to 12.
  EXPECT_EQ(m.InsertPoint({0, 0, 0}, 1.0f, 0), 12) << "a smaller one is not";
}

// The load order is that of the ids in the keys, whatever their text: plain
// decimals of several lengths, keys of one length, ids in the key that differ
// from those in the record, and signed or zero-padded ids (ties keep the key
// order).
TEST_F(SkeletonRecords, LoadOrderFollowsTheIdsOfTheKeys) {
  // A pair holds the id text of the key and the id inside the record. The expected list has the
  // record ids, but the order comes from the key texts.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> keysAndRecordIds;
    std::vector<int64_t> loaded;  // record ids
  };
  // In "record ids differ" the keys 3, 20 and 100 carry the ids 30, 2 and 7, and load in that
  // order although the ids are not ascending. In "signed and padded" the keys 07 and 7 are the
  // same number; 07 comes first in the store, so its record 70 lands before 7.
  const std::vector<Case> cases = {
      {"lengths",
       {{"123456", 123456},
        {"0", 0},
        {"11", 11},
        {"9", 9},
        {"100", 100},
        {"10", 10},
        {"1000", 1000},
        {"1", 1},
        {"99", 99},
        {"101", 101},
        {"5", 5}},
       {0, 1, 5, 9, 10, 11, 99, 100, 101, 1000, 123456}},
      {"one length", {{"31", 31}, {"12", 12}, {"20", 20}}, {12, 20, 31}},
      {"shorter keys are most", {{"3", 3}, {"1", 1}, {"2", 2}, {"10", 10}}, {1, 2, 3, 10}},
      {"most keys of a middle length",
       {{"5", 5},
        {"500", 500},
        {"50", 50},
        {"6", 6},
        {"51", 51},
        {"1000", 1000},
        {"52", 52},
        {"53", 53}},
       {5, 6, 50, 51, 52, 53, 500, 1000}},
      {"record ids differ", {{"3", 30}, {"20", 2}, {"100", 7}}, {30, 2, 7}},
      {"signed and padded",
       {{"12", 12}, {"7", 7}, {"07", 70}, {"-4", -4}, {"3", 3}, {"-10", -10}},
       {-10, -4, 3, 70, 7, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so records of the case before would otherwise be loaded too.
    ASSERT_TRUE(db.DeleteExperimentKeysWithPrefix("swcVertices::"));
    for (const auto& [key, id] : c.keysAndRecordIds)
      PutRaw("swcVertices::" + key, VertexBytes(id, static_cast<double>(id), 0, 0, 1, false, 0));
    SWCManager m;
    m.InjectDB(db);
    EXPECT_EQ(Ids(m), c.loaded);
    // Each record arrives whole with its own values.
    for (const SWCP::Vertex& v : m.GetGraph().vertices)
      EXPECT_EQ(v.x, static_cast<double>(v.id)) << v.id;
  }
}

// Keys at the ends of what the store takes: the longest experiment name it
// allows and the extreme ids. Every key is written whole (never cut) and read
// back; a new vertex after the largest possible id takes a free one instead
// of wrapping onto the smallest and replacing its record.
TEST_F(SkeletonRecords, LongestKeysAreWrittenWholeAndNewIdsNeverWrap) {
  // The longest name leaves the least room for the rest of the key, so a key buffer of fixed size
  // would be cut here first.
  const std::string experiment(ProjectIO::kMaxExperimentNameBytes, 'e');
  ASSERT_TRUE(db.AddExperiment(experiment));
  ASSERT_TRUE(db.SetExperiment(experiment));
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  const int64_t highest = std::numeric_limits<int64_t>::max();
  const std::string scope = experiment + "::";
  // Looks under the long experiment name, and counts an empty value as missing.
  const auto has = [&](const std::string& key) {
    std::string bytes;
    return db.GetValue((scope + key).c_str(), bytes) && !bytes.empty();
  };
  // The smallest id has the longest text, 20 characters with its sign; the largest has 19.
  for (int64_t id : {lowest, int64_t{5}, highest})
    ASSERT_TRUE(db.PutValue((scope + "swcVertices::" + std::to_string(id)).c_str(),
                            VertexBytes(id, 1, 2, 3, 1, false, 2)));
  SWCManager m;
  m.InjectDB(db);
  EXPECT_EQ(Ids(m), (std::vector<int64_t>{lowest, 5, highest}));
  m.InsertEdge(highest, lowest);
  // The longest edge key: after the scope it has 6 characters of prefix, 20 and 19 of ids and the
  // dash, 46 in all. The second minus sign in it belongs to the smallest id, not to the separator.
  const std::string edge = "edge::" + std::to_string(lowest) + "-" + std::to_string(highest);
  EXPECT_TRUE(has(edge)) << edge;
  // Both ends now share a component, so the edge was taken in memory as well as stored.
  EXPECT_EQ(m.GetComponent(lowest), m.GetComponent(highest));

  // The largest id plus 1 would overflow. The smallest id is taken as well, so the new vertex gets
  // the one after it.
  EXPECT_EQ(m.InsertPoint({0, 0, 0}, 1.0f, 3), lowest + 1);
  EXPECT_TRUE(has("swcVertices::" + std::to_string(lowest + 1)));
  EXPECT_EQ(GetRawIn(scope, "swcVertices::" + std::to_string(lowest)),
            VertexBytes(lowest, 1, 2, 3, 1, false, 2))
      << "the smallest id's record is kept";
  // Deleting the vertex must take its edge record along, under the same long key.
  m.DeletePoint(highest);
  EXPECT_FALSE(has("swcVertices::" + std::to_string(highest)));
  EXPECT_FALSE(has(edge));
  // The largest id left is 5, since the vertex added above has a negative one.
  EXPECT_EQ(m.InsertPoint({0, 0, 0}, 1.0f, 3), 6) << "the largest id plus 1 again";
  ASSERT_TRUE(db.SetExperiment("default"));
}

// The section records as stored: the mapping of a load lists each, the last
// in key order for an id named twice, and a later load of a changed store
// shows what it holds now.
TEST_F(SkeletonRecords, SectionRecordsLoadAsTheStoreHoldsThem) {
  // A record is 12 bytes, an 8-byte id followed by a 4-byte number. The key repeats both as id and
  // number.
  const auto section = [](int64_t id, int32_t number) {
    std::string bytes;
    SWCTest::Append(bytes, id);
    SWCTest::Append(bytes, number);
    return bytes;
  };
  PutRaw("swcVertices::0", VertexBytes(0, 0, 0, 0, 1, false, 1));
  PutRaw("sectionMapping::0-3", section(0, 3));
  PutRaw("sectionMapping::12-1", section(12, 1));
  // Sorts after "12-1" in the store, so number 4 replaces number 1 for id 12.
  PutRaw("sectionMapping::12-4", section(12, 4));
  PutRaw("sectionMapping::7-2", section(7, 2));
  SWCManager m;
  m.InjectDB(db);
  std::vector<std::pair<int64_t, int32_t>> mapping(m.GetSectionMapping().begin(),
                                                   m.GetSectionMapping().end());
  // The mapping runs by numeric id, 0, 7, 12, whereas the keys are stored in byte order with 12
  // before 7.
  EXPECT_EQ(mapping, (std::vector<std::pair<int64_t, int32_t>>{{0, 3}, {7, 2}, {12, 4}}));
  EXPECT_EQ(m.GetSectionMapping().at(12), 4);
  EXPECT_EQ(m.GetSectionMapping().count(5), 0u);

  ASSERT_TRUE(db.DeleteExperimentKey("sectionMapping::7-2"));
  // Put beside the existing "0-3", not over it; the later key wins, so id 0 moves from 3 to 5.
  PutRaw("sectionMapping::0-5", section(0, 5));
  // The same manager loads again. Id 7 must vanish, which shows that the mapping is rebuilt and
  // not merged with the old one.
  m.InjectDB(db);
  mapping.assign(m.GetSectionMapping().begin(), m.GetSectionMapping().end());
  EXPECT_EQ(mapping, (std::vector<std::pair<int64_t, int32_t>>{{0, 5}, {12, 4}}));
}

TEST_F(SkeletonRecords, DemoModeEditsLeaveTheStoreByteIdentical) {
  SWCManager m;
  m.InjectDB(db);
  const std::vector<int64_t> chain = Chain(m, 3);
  // Taken after the chain is stored and before the mode is switched on, so it holds what the edits
  // below must leave alone.
  const auto before = SWCTest::Snapshot(db);
  ASSERT_FALSE(before.empty());
  {
    BoolSetting demo("demoMode", true);
    const int64_t added = m.InsertPoint({9, 9, 9}, 1.0f, 4);
    m.InsertEdge(added, chain[2]);
    m.UpdatePosition(chain[0], {7, 7, 7});
    m.UpdateRadius(chain[1], 3.0f);
    m.UpdateType(chain[1], 5);
    m.DeletePoint(chain[1]);
    // Three vertices, one added and one deleted. The count alone would be the same without any
    // edit; the ids checked after the injection are what differ.
    EXPECT_EQ(m.GetGraph().vertices.size(), 3u) << "memory changes";
    EXPECT_EQ(SWCTest::Snapshot(db), before);
  }
  m.InjectDB(db);
  EXPECT_EQ(Ids(m), chain) << "the next injection brings the stored skeleton back";
  // The move to (7, 7, 7) is gone, since it was never stored.
  EXPECT_EQ(m.GetGraph().vertices[0].x, 0.0);
}

TEST_F(SkeletonRecords, EditsBeforeAnyStoreChangeMemoryOnly) {
  // Never injected before the edits, so this manager has nowhere to write them.
  SWCManager m;
  const std::vector<int64_t> chain = Chain(m, 2);
  m.UpdateType(chain[0], 3);
  m.DeletePoint(chain[1]);
  EXPECT_EQ(Ids(m), (std::vector<int64_t>{0}));
  EXPECT_TRUE(SWCTest::Snapshot(db).count("default::swcVertices::0") == 0);
  // An injection does not merge: vertex 0, known to memory alone, is dropped and not saved.
  m.InjectDB(db);
  EXPECT_TRUE(m.GetGraph().vertices.empty()) << "the store's (empty) skeleton replaces them";
}

TEST_F(SkeletonRecords, BadRecordsNeverCrashAndAFailedReadKeepsTheSkeleton) {
  // Created before the injection, so that it catches the warnings logged while loading.
  VelmoraTest::RecordingSink log;
  PutRaw("swcVertices::0", VertexBytes(0, 1, 2, 3, 1, false, 2));
  PutRaw("swcVertices::1", VertexBytes(1, 4, 5, 6, 1, false, 2));
  PutRaw("swcVertices::abc", VertexBytes(5, 0, 0, 0, 1, false, 2));
  // Starts with digits, so a number conversion that stops at the first other character would
  // accept it as 7.
  PutRaw("swcVertices::7x", VertexBytes(7, 0, 0, 0, 1, false, 2));
  PutRaw("swcVertices::8", "");
  PutRaw("edge::0-1", EdgeBytes(0, 1));
  PutRaw("edge::0-99", EdgeBytes(0, 99));
  SWCManager m;
  m.InjectDB(db);
  // Keys whose id is no number are skipped with a warning naming them; an
  // empty value is no record.
  EXPECT_EQ(Ids(m), (std::vector<int64_t>{0, 1}));
  EXPECT_TRUE(log.Contains("default::swcVertices::abc")) << log.Text();
  EXPECT_TRUE(log.Contains("default::swcVertices::7x")) << log.Text();
  // An edge to a missing vertex stays listed (and stored) but joins nothing.
  EXPECT_EQ(m.GetGraph().edges.size(), 2u);
  // Two edges are listed, but the one to vertex 99 has no position for its second end, so it gets
  // no index entry. Code must not pair the two lists by position.
  EXPECT_EQ(m.GetEdgeIndices().size(), 1u);
  EXPECT_EQ(m.GetAdjacency().at(0), (std::vector<int64_t>{1}));
  EXPECT_TRUE(Has("edge::0-99"));
  // An edge naming no vertex adds nothing.
  m.InsertEdge(42, 0);
  // The calls cover both ends: above the child 42 is missing, here the parent 43 is.
  m.InsertEdge(1, 43);
  EXPECT_EQ(m.GetGraph().edges.size(), 2u);
  EXPECT_FALSE(Has("edge::0-42"));
  EXPECT_FALSE(Has("edge::43-1"));
  // A queried id that names nothing.
  EXPECT_EQ(m.GetVertex(42), glm::vec4(1e-6f, 0, 0, 0));
  EXPECT_EQ(m.GetVertex(3, false), glm::vec4(1e-6f, 0, 0, 0));
  m.DeletePoint(42);
  EXPECT_EQ(m.GetGraph().vertices.size(), 2u);

  // Values shorter than their records: the stream's error reaches the
  // caller and the skeleton stays as it was.
  struct Short {
    const char* key;
    std::string value;
  };
  // The vertex record is cut from 41 bytes to 40, so its last field lacks one byte; the second
  // holds no more than an id. The section record has 10 of its 12 bytes. An empty value is
  // different: it is skipped without an error.
  const Short cases[] = {{"swcVertices::3", VertexBytes(3, 1, 1, 1, 1, false, 0).substr(0, 40)},
                         {"swcVertices::4", std::string(8, '\0')},
                         {"edge::1-0", EdgeBytes(1, 0).substr(0, 12)},
                         {"sectionMapping::0-1", std::string(10, '\0')}};
  for (const Short& c : cases) {
    SCOPED_TRACE(c.key);
    PutRaw(c.key, c.value);
    try {
      m.InjectDB(db);
      // Reached when nothing was thrown. The catch below is written out by hand so that the text
      // of the error can be checked.
      ADD_FAILURE() << "a short record was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("IO Error. Failed on"), std::string::npos) << e.what();
    }
    // The same manager serves each short record, so a load has to read everything before it
    // replaces anything. Clearing the old skeleton first would leave it empty or half filled here.
    EXPECT_EQ(Ids(m), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(m.GetComponentCount(), 1);
    EXPECT_EQ(m.GetComponentMembers().at(1).size(), 2u);
    // Otherwise the next case would fail on this record and not on its own.
    ASSERT_TRUE(db.DeleteExperimentKey(c.key));
  }
}

TEST_F(SkeletonRecords, LegacyVertexRecordsAreMigratedIntoVoxels) {
  // Two units per voxel on each axis, so the stored numbers are half of the old ones.
  ASSERT_TRUE(db.Put<glm::vec3>("voxelSize", glm::vec3(2.0f)));
  PutRaw("vertex::3", VertexBytes(3, 10, 4, 2, 2, false, 1));
  SWCManager m;
  m.InjectDB(db);
  // The old record holds (10, 4, 2) in world units; the new one has 5, 2 and 1. The radius 2 is
  // divided by the mean voxel size, written out as the same single precision steps because the
  // bytes are compared.
  EXPECT_EQ(GetRaw("swcVertices::3"),
            VertexBytes(3, 5, 2, 1, 2.0f / ((2.0f + 2.0f + 2.0f) * 0.33333334f), false, 1));
  // The old key has to go: if it stayed, the next load would find it and migrate it again.
  EXPECT_FALSE(Has("vertex::3"));
  ASSERT_EQ(m.GetGraph().vertices.size(), 1u);
  // Memory holds world units, so the 5 voxels read back as 10.
  EXPECT_EQ(m.GetGraph().vertices[0].x, 10.0);
}

TEST_F(SkeletonRecords, QueriesGoThroughTheTransform) {
  SWCManager m;
  m.InjectDB(db);
  // The scale applies first and the shift second, so a skeleton point p appears at 2p, plus 1 on
  // x. Going back gives (5 - 1) / 2 = 2 for x and 1 / 2 = 0.5 for y and z.
  m.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)) *
                 glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  // Scene (5, 1, 1) is skeleton (2, 0.5, 0.5).
  const int64_t id = m.InsertPoint({5, 1, 1}, 0.25f, 1);
  EXPECT_DOUBLE_EQ(m.GetGraph().vertices[0].x, 2.0);
  // Radius first, then the scene position. The radius stays 0.25, as the transform's scale does
  // not touch it.
  EXPECT_EQ(m.GetVertex(id), glm::vec4(0.25f, 5, 1, 1));
  m.UpdatePosition(id, {3, 3, 3});
  EXPECT_DOUBLE_EQ(m.GetGraph().vertices[0].y, 1.5);
  // The new x is (3 - 1) / 2 = 1, and y and z are 3 / 2 = 1.5. No voxel size was stored in this
  // test, and the record equals the skeleton position.
  EXPECT_EQ(GetRaw("swcVertices::0"), VertexBytes(0, 1.0, 1.5, 1.5, 0.25f, false, 1));
}

// One table over the component bookkeeping of InsertEdge and DeletePoint.
TEST_F(SkeletonRecords, ComponentsMergeSplitAndHonourTheLoopRule) {
  // A case gets the manager to edit and the fixture to look into the store, since some rules
  // concern the records as well as memory.
  struct Case {
    const char* name;
    bool loopControl;
    std::function<void(SWCManager&, SkeletonRecords&)> run;
  };
  auto comp = [](const SWCManager& m, int64_t id) { return m.GetComponent(id); };
  const Case cases[] = {
      {"3+3 merge into the parent's", true,
       [&](SWCManager& m, SkeletonRecords&) {
         const auto a = Chain(m, 3), b = Chain(m, 3);
         ASSERT_EQ(comp(m, a[0]), 1);
         ASSERT_EQ(comp(m, b[0]), 2);
         // Both sides have three vertices, so the parent's number 1 is kept.
         m.InsertEdge(b[0], a[2]);
         for (int64_t id : b) EXPECT_EQ(comp(m, id), 1);
         EXPECT_EQ(m.GetComponentMembers().at(1).size(), 6u);
         // The emptied component keeps its entry. Code that walks the member lists must expect
         // empty ones.
         EXPECT_TRUE(m.GetComponentMembers().at(2).empty());
       }},
      {"4+2 moves the smaller", true,
       [&](SWCManager& m, SkeletonRecords&) {
         const auto a = Chain(m, 4), b = Chain(m, 2);
         // Size goes before direction: the parent is in component 2 with two vertices, yet those
         // two move to component 1 with four.
         m.InsertEdge(a[3], b[0]);  // the parent's component is the smaller
         for (int64_t id : b) EXPECT_EQ(comp(m, id), 1);
         EXPECT_EQ(m.GetComponentMembers().at(1).size(), 6u);
         EXPECT_TRUE(m.GetComponentMembers().at(2).empty());
       }},
      {"loop control on refuses an edge inside a component", true,
       [&](SWCManager& m, SkeletonRecords& t) {
         const auto a = Chain(m, 3);
         // Vertices 0 and 2 are already joined through 1, so this edge would close a ring. It must
         // be missing from the graph, the store and the leaf state alike.
         m.InsertEdge(a[2], a[0]);
         EXPECT_EQ(m.GetGraph().edges.size(), 2u);
         EXPECT_FALSE(t.Has("edge::" + std::to_string(a[0]) + "-" + std::to_string(a[2])));
         EXPECT_TRUE(m.IsLeaf(a[0]));
       }},
      {"loop control off closes the loop", false,
       [&](SWCManager& m, SkeletonRecords& t) {
         const auto a = Chain(m, 3);
         m.InsertEdge(a[2], a[0]);
         EXPECT_EQ(m.GetGraph().edges.size(), 3u);
         EXPECT_TRUE(t.Has("edge::" + std::to_string(a[0]) + "-" + std::to_string(a[2])));
         EXPECT_FALSE(m.IsLeaf(a[0]));
       }},
      {"deleting b of a-b-c", true,
       [&](SWCManager& m, SkeletonRecords& t) {
         const auto a = Chain(m, 3);
         // Counted before the deletion, to show that exactly three records go: the vertex and its
         // two edges.
         const size_t keys = SWCTest::Snapshot(t.db).size();
         m.DeletePoint(a[1]);
         EXPECT_NE(comp(m, a[0]), 0);
         EXPECT_NE(comp(m, a[2]), 0);
         // Vertex 1 was the one link between the ends, so the component has to split in two.
         EXPECT_NE(comp(m, a[0]), comp(m, a[2]));
         EXPECT_EQ(comp(m, a[1]), 0);
         EXPECT_EQ(SWCTest::Snapshot(t.db).size(), keys - 3);
         EXPECT_FALSE(t.Has("swcVertices::1"));
         EXPECT_FALSE(t.Has("edge::0-1"));
         EXPECT_FALSE(t.Has("edge::1-2"));
         EXPECT_TRUE(m.GetGraph().edges.empty());
         EXPECT_TRUE(m.GetEdgeIndices().empty());
       }},
      {"deleting a leaf", true,
       [&](SWCManager& m, SkeletonRecords&) {
         const auto a = Chain(m, 3);
         // Taking a leaf away cannot split anything, so the rest must keep its number.
         const int64_t c = comp(m, a[0]);
         m.DeletePoint(a[2]);
         EXPECT_EQ(comp(m, a[1]), c);
         EXPECT_EQ(m.GetComponentMembers().at(c), (std::vector<int64_t>{a[0], a[1]}));
         EXPECT_TRUE(m.IsLeaf(a[1]));
       }},
      {"deleting a vertex of a loop leaves one piece", false,
       [&](SWCManager& m, SkeletonRecords&) {
         const auto a = Chain(m, 4);
         m.InsertEdge(a[3], a[0]);
         // The ring 0-1-2-3-0 becomes the chain 1-2-3. Both neighbours of the deleted vertex still
         // reach each other, so giving each neighbour a component of its own would be wrong.
         m.DeletePoint(a[0]);
         EXPECT_EQ(comp(m, a[1]), comp(m, a[2]));
         EXPECT_EQ(comp(m, a[1]), comp(m, a[3]));
         EXPECT_EQ(m.GetComponentMembers().at(comp(m, a[1])).size(), 3u);
       }},
      {"a parallel edge makes no leaf", false,
       [&](SWCManager& m, SkeletonRecords&) {
         const auto a = Chain(m, 2);
         // Joins the same two vertices a second time. Adjacency then lists the neighbour twice,
         // and as the leaf test goes by entries, not by distinct neighbours, neither end counts as
         // a leaf.
         m.InsertEdge(a[1], a[0]);
         EXPECT_FALSE(m.IsLeaf(a[0]));
         EXPECT_EQ(m.GetAdjacency().at(a[0]).size(), 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both kinds of record go, or the chains would not start at id 0 and component 1 as the cases
    // expect.
    ASSERT_TRUE(db.DeleteExperimentKeysWithPrefix("swcVertices::"));
    ASSERT_TRUE(db.DeleteExperimentKeysWithPrefix("edge::"));
    // Set before the manager is made and injected, so it holds for the whole case.
    BoolSetting loop("loopControl", c.loopControl);
    SWCManager m;
    m.InjectDB(db);
    EXPECT_EQ(m.GetLoopControl(), c.loopControl);
    // A failed ASSERT inside a case leaves just that function, so the checks below still run.
    c.run(m, *this);
    // Every vertex id is in exactly the member list of its component.
    for (const SWCP::Vertex& v : m.GetGraph().vertices) {
      // Goes through all the lists instead of looking up one: a merge that copied the ids without
      // emptying the old list would give 2, and a lost vertex 0.
      int found = 0;
      for (const auto& [number, members] : m.GetComponentMembers()) {
        for (int64_t id : members) {
          if (id == v.id) {
            ++found;
            EXPECT_EQ(number, m.GetComponent(v.id));
          }
        }
      }
      EXPECT_EQ(found, 1) << "vertex " << v.id;
    }
  }
}

TEST_F(SkeletonRecords, RenumberingTwiceGivesTheSameComponents) {
  for (int64_t id = 0; id < 5; ++id)
    PutRaw("swcVertices::" + std::to_string(id), VertexBytes(id, 0, 0, 0, 1, false, 0));
  PutRaw("edge::0-1", EdgeBytes(0, 1));
  PutRaw("edge::1-2", EdgeBytes(1, 2));
  PutRaw("edge::3-4", EdgeBytes(3, 4));
  SWCManager m;
  m.InjectDB(db);
  EXPECT_EQ(m.GetComponentCount(), 2);
  // A copy, not a reference, because the recomputation below changes the manager's own lists.
  const auto first = m.GetComponentMembers();
  EXPECT_EQ(first.at(1).size(), 3u);
  EXPECT_EQ(first.at(2).size(), 2u);
  m.RecomputeComponents();
  m.RecomputeComponents();
  EXPECT_EQ(m.GetComponentMembers(), first);
  EXPECT_EQ(m.GetComponentCount(), 2);
  // A reinjection after a vertex vanished from the store leaves no trace of it.
  ASSERT_TRUE(db.DeleteExperimentKey("swcVertices::4"));
  m.InjectDB(db);
  // The record of edge 3-4 is still in the store but one end is gone, so vertex 3 stands alone and
  // keeps component 2.
  EXPECT_EQ(m.GetComponentMembers().at(2), (std::vector<int64_t>{3}));
  EXPECT_EQ(m.GetComponentMembers().size(), 2u);

  // Depth-first order from a chain's root: b then c, with parents 1 and 2.
  std::vector<SWCP::Vertex> out{m.GetGraph().vertices[0]};
  // The caller puts the start vertex into the output and marks it visited; the walk adds what
  // comes after it.
  std::map<int64_t, bool> visited{{0, true}};
  std::map<int64_t, int64_t> parentOf;
  // The 1 is the place of the start vertex in the output, counted from 1. Parents are given as
  // such places and not as ids: vertex 1 has the parent place 1, which is vertex 0, and vertex 2
  // has place 2, which is vertex 1.
  m.OrderDepthFirst(0, visited, out, 1, parentOf);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].id, 1);
  EXPECT_EQ(out[2].id, 2);
  EXPECT_EQ(parentOf.at(1), 1);
  EXPECT_EQ(parentOf.at(2), 2);
}

}  // namespace

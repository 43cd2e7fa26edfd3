// Skeleton import into a real store: SWC files (several at once, with
// offsets and id ranges that must not collide), Vaa3D files, MouseLight JSON
// (memory only) and the type table; a bad file anywhere leaves the store
// byte for byte as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Foundation/SWCManager/SWCManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using SWCTest::B;
using SWCTest::VertexBytes;

// One vertex record in unpacked form. The record is 41 bytes without padding: id in bytes 0 to 7,
// x, y and z in 8 to 31, radius in 32 to 35, one byte at 36 and type in 37 to 40. Byte 36 has no
// field here because Vertices() checks it in place.
struct Stored {
  int64_t id;
  double x, y, z;
  float radius;
  int32_t type;
};

// The helpers read the database through Snapshot rather than asking the manager, because the two
// can differ: IngestSWCs changes the records and leaves the manager's memory alone, while a
// MouseLight import does the reverse.
class SkeletonImport : public SWCTest::Store {
 protected:
  // Puts the text in the test's own folder byte for byte, so line ends in the text are the line
  // ends in the file. Loops over bad input reuse one name and rely on each write replacing the
  // last.
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = tmp / name;
    VelmoraTest::WriteFileBytes(path, text);
    return path;
  }
  // The stored vertex records by id, decoded from their bytes.
  std::map<int64_t, Stored> Vertices() {
    // Ordering by numeric id makes Ids() ascend by number; by key text, "12" would come before
    // "3".
    std::map<int64_t, Stored> out;
    for (const auto& [key, bytes] : SWCTest::Snapshot(db)) {
      // Snapshot shows keys with a "default::" prefix that the names given to PutRaw do not carry.
      if (key.rfind("default::swcVertices::", 0) != 0) continue;
      EXPECT_EQ(bytes.size(), 41u) << key;
      Stored s{};
      std::memcpy(&s.id, bytes.data(), 8);
      std::memcpy(&s.x, bytes.data() + 8, 8);
      std::memcpy(&s.y, bytes.data() + 16, 8);
      std::memcpy(&s.z, bytes.data() + 24, 8);
      std::memcpy(&s.radius, bytes.data() + 32, 4);
      EXPECT_EQ(bytes[36], 0) << key;
      // Offset 37 is not a multiple of four, so the type has to be copied out rather than read
      // through an int32_t pointer.
      std::memcpy(&s.type, bytes.data() + 37, 4);
      // The id is held twice, in the key and in the record, and both must agree after an import
      // has renumbered vertices.
      EXPECT_EQ(key, "default::swcVertices::" + std::to_string(s.id));
      out[s.id] = s;
    }
    return out;
  }
  // Returns the "parent-child" part of each edge key in the order Snapshot gives, which the
  // expected lists follow. The values of the edge records are not looked at.
  std::vector<std::string> EdgeKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, bytes] : SWCTest::Snapshot(db)) {
      // 15 is the length of "default::edge::", so "default::edge::1-2" gives "1-2".
      if (key.rfind("default::edge::", 0) == 0) keys.push_back(key.substr(15));
    }
    return keys;
  }
  // Goes through Vertices(), so asking for the ids also runs its checks on size, key and byte 36
  // of each record.
  std::vector<int64_t> Ids() {
    std::vector<int64_t> ids;
    for (const auto& [id, v] : Vertices()) ids.push_back(id);
    return ids;
  }

  // Starts without a database. Tests that need old records in the manager's memory put them in the
  // store before calling InjectDB.
  SWCManager manager;
  ProjectIO::CoordinateFrame frame;  // centre origin, voxel size 1: values as given
};

TEST_F(SkeletonImport, SWCFilesReplaceTheStoredSkeleton) {
  // Records of an earlier skeleton that the import must remove.
  PutRaw("swcVertices::40", VertexBytes(40, 0, 0, 0, 1, false, 1));
  // This edge leads to vertex 41, which has no record, so removal cannot depend on finding both
  // ends.
  PutRaw("edge::40-41", SWCTest::EdgeBytes(40, 41));
  // A key outside the skeleton shows that the import replaces skeleton records only, not the whole
  // store.
  PutRaw("unrelated", "keep");
  manager.InjectDB(db);

  // Node 3 names parent 4 one line before node 4 appears, so parents can only be checked once the
  // file has been read. The skipped node 5 leaves a gap in the ids that is not closed up.
  const fs::path first = Write("a.swc",
                               "# OFFSET 10 20 30\n# other header\n"
                               "1 1 1 2 3 0 -1\n"
                               "2 3 0 0 0 2 1\n"
                               "3 3 0 0 0 2 4\n"  // parent defined later
                               "4 3 0 0 0 2 2\n"
                               "5 3 0 0 0 2\n"         // six fields: skipped, not counted
                               "6 3 0 0 0 2 1 \t\n");  // white space after the last field
  // The ids 1 and 2 are taken by the first file, whose largest is 6. They become 7 and 8, and the
  // parent reference 1 has to move by the same 6 to give edge 7-8. The lines end in CR LF, which
  // must not spoil the last field.
  const fs::path second = Write("b.swc", "1 2 1 2 3 0.5 -1\r\n2 2 0 0 0 0.5 1\r\n");
  ASSERT_TRUE(manager.IngestSWCs({B(first), B(second)}, "Cortex", frame));

  EXPECT_EQ(Ids(), (std::vector<int64_t>{1, 2, 3, 4, 6, 7, 8}));
  std::map<int64_t, Stored> v = Vertices();
  // The offset moves the first file only; radius 0 becomes 1.
  EXPECT_EQ(std::make_tuple(v[1].x, v[1].y, v[1].z, v[1].radius, v[1].type),
            std::make_tuple(11.0, 22.0, 33.0, 1.0f, 1));
  EXPECT_EQ(std::make_tuple(v[6].x, v[6].y, v[6].z, v[6].radius, v[6].type),
            std::make_tuple(10.0, 20.0, 30.0, 2.0f, 3));
  // The second file's ids follow the largest of the first.
  EXPECT_EQ(std::make_tuple(v[7].x, v[7].y, v[7].z, v[7].radius, v[7].type),
            std::make_tuple(1.0, 2.0, 3.0, 0.5f, 2));
  // Edge 4-3 comes from the parent that was defined later. Order in the file decides nothing; the
  // parent is the first number even when it is the larger.
  EXPECT_EQ(EdgeKeys(), (std::vector<std::string>{"1-2", "1-6", "2-4", "4-3", "7-8"}));
  EXPECT_EQ(GetRaw("unrelated"), "keep");

  // The memory of the manager is untouched until the store is injected again.
  EXPECT_EQ(manager.GetGraph().vertices.size(), 1u);
  manager.InjectDB(db);
  EXPECT_EQ(manager.GetGraph().vertices.size(), 7u);
  // Nodes 1, 2, 3, 4 and 6 hang together and 7 and 8 form the second tree, so renumbering has not
  // joined the files.
  EXPECT_EQ(manager.GetComponentCount(), 2);

  // An empty list clears the stored skeleton.
  ASSERT_TRUE(manager.IngestSWCs({}, "Cortex", frame));
  EXPECT_TRUE(Ids().empty());
  EXPECT_TRUE(EdgeKeys().empty());
}

// The second file is shifted by the largest id of the first, 5, and not by its count of 2: 1 and 2
// become 6 and 7. A shift by the count would give 3 and 4, and a longer second file would then run
// into 5.
TEST_F(SkeletonImport, IdsWithGapsDoNotCollide) {
  manager.InjectDB(db);
  const fs::path first = Write("a.swc", "1 1 0 0 0 1 -1\n5 1 0 0 0 1 1\n");
  const fs::path second = Write("b.swc", "1 1 0 0 0 1 -1\n2 1 0 0 0 1 1\n");
  ASSERT_TRUE(manager.IngestSWCs({B(first), B(second)}, "p", frame));
  EXPECT_EQ(Ids(), (std::vector<int64_t>{1, 5, 6, 7}));
  EXPECT_EQ(EdgeKeys(), (std::vector<std::string>{"1-5", "6-7"}));
}

TEST_F(SkeletonImport, BadInputLeavesTheStoreByteIdentical) {
  // Old records are needed here: with an empty store, a failed import that had already cleared it
  // would look unchanged.
  PutRaw("swcVertices::3", VertexBytes(3, 1, 2, 3, 1, false, 1));
  PutRaw("edge::3-4", SWCTest::EdgeBytes(3, 4));
  const fs::path good = Write("good.swc", "1 1 0 0 0 1 -1\n2 1 0 0 0 1 1\n");
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text has a field that is present but unreadable or out of range, or an incomplete offset.
  // These fail the whole import, unlike a node line with too few fields, which is skipped.
  const std::vector<Case> cases = {
      {"radius abc", "1 1 0 0 0 1 -1\n2 1 0 0 0 abc 1\n"},
      {"type x", "1 x 0 0 0 1 -1\n"},
      {"parent out of range", "1 1 0 0 0 1 99999999999\n"},
      {"bad offset", "# OFFSET 1 two 3\n1 1 0 0 0 1 -1\n"},
      {"short offset", "# OFFSET 1 2\n1 1 0 0 0 1 -1\n"},
  };
  manager.InjectDB(db);
  // Taken after InjectDB, so the comparison covers what the failed imports do and nothing that
  // loading might write.
  const auto before = SWCTest::Snapshot(db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bad = Write("bad.swc", c.text);
    // A new sink for each case keeps a message from an earlier case from satisfying the checks
    // below.
    VelmoraTest::RecordingSink log;
    // The valid file comes first, so the failure turns up after one file has been read in full.
    // Writing file by file would leave its vertices 1 and 2 in the store.
    EXPECT_FALSE(manager.IngestSWCs({B(good), B(bad)}, "p", frame));
    EXPECT_TRUE(log.Contains(bad.string() + ":")) << log.Text();
    EXPECT_EQ(SWCTest::Snapshot(db), before);
  }
  {
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(manager.IngestSWCs({B(good), B(tmp / "absent.swc")}, "p", frame));
    EXPECT_TRUE(log.Contains("Error: Can not open file: " + (tmp / "absent.swc").string()));
    EXPECT_EQ(SWCTest::Snapshot(db), before);
  }
  // Vaa3D: a blank line is an empty field.
  const fs::path vaa3d = Write("v.swc", "1 1 0 0 0 1 -1\n\n2 1 0 0 0 1 1\n");
  EXPECT_FALSE(manager.IngestSWCFromVaa3D(B(vaa3d), {100, 100, 10}, "p"));
  EXPECT_FALSE(manager.IngestSWCFromVaa3D(B(tmp / "absent.swc"), {100, 100, 10}, "p"));
  EXPECT_EQ(SWCTest::Snapshot(db), before);
}

// The project name given to IngestSWCs selects "<project>_proofread.json" in the local application
// data folder. An import removes a regular file of that name but leaves a directory alone and
// still succeeds.
TEST_F(SkeletonImport, ProofreadFileIsDeletedOnlyForAPlainName) {
  manager.InjectDB(db);
  // The name "x" is only there to get a path inside the folder; its parent is the folder itself.
  const fs::path local =
      fs::path(SB::FileSystem::GetAbsolutePath("x", SB::Location::LocalAppData).string())
          .parent_path();
  fs::create_directories(local);
  VelmoraTest::WriteFileBytes(local / "Cortex_proofread.json", "{}");
  fs::create_directories(local / "Dir_proofread.json");
  const fs::path file = Write("a.swc", "1 1 0 0 0 1 -1\n");
  ASSERT_TRUE(manager.IngestSWCs({B(file)}, "Dir", frame));
  EXPECT_TRUE(fs::is_directory(local / "Dir_proofread.json"));
  ASSERT_TRUE(manager.IngestSWCs({B(file)}, "Cortex", frame));
  EXPECT_FALSE(fs::exists(local / "Cortex_proofread.json"));
  // fs::remove deletes a directory only when it is empty, which this one is.
  fs::remove(local / "Dir_proofread.json");
}

// The volume size gives the centre: 100, 100, 10 puts it at 50, 50, 5. Node 1 lies there and lands
// on the origin. Node 2 at 0, 0, 0 becomes 0 - 50 = -50 in x, 50 - 0 = 50 in y, since y is
// reversed, and 0 - 5 = -5 in z.
TEST_F(SkeletonImport, Vaa3DCornerOriginAndReversedY) {
  PutRaw("swcVertices::9", VertexBytes(9, 0, 0, 0, 1, false, 1));
  manager.InjectDB(db);
  const fs::path file = Write("v.swc",
                              "# Vaa3D\n#x\n"
                              "1 2 50 50 5 0 -1\n"
                              "2 3 0 0 0 1.5 1\n");
  ASSERT_TRUE(manager.IngestSWCFromVaa3D(B(file), {100, 100, 10}, "p"));
  std::map<int64_t, Stored> v = Vertices();
  ASSERT_EQ(v.size(), 2u);
  // Radius 0 is kept by this reader, whereas IngestSWCs turns it into 1.
  EXPECT_EQ(std::make_tuple(v[1].x, v[1].y, v[1].z, v[1].radius, v[1].type),
            std::make_tuple(0.0, 0.0, 0.0, 0.0f, 2));
  EXPECT_EQ(std::make_tuple(v[2].x, v[2].y, v[2].z, v[2].type),
            std::make_tuple(-50.0, 50.0, -5.0, 3));
  EXPECT_NEAR(v[2].radius, 1.5f, 1e-6);
  EXPECT_EQ(EdgeKeys(), (std::vector<std::string>{"1-2"}));
}

// The steps build on each other: the refused files and the edits need the six vertices of the last
// good import in memory, and the final part needs the store injected again.
TEST_F(SkeletonImport, MouseLightJSONReplacesMemoryOnly) {
  PutRaw("swcVertices::0", VertexBytes(0, 1, 1, 1, 1, false, 1));
  manager.InjectDB(db);
  const auto before = SWCTest::Snapshot(db);
  // Both arrays number their samples from 1, so ids must be shifted. The soma takes 1, the axon's
  // 1 to 3 become 2 to 4 and the dendrite's 1 and 2 become 5 and 6, although the dendrite is
  // listed first. Samples with parent -1 hang on the soma, which gives edges 1-2 and 1-5.
  const fs::path file = Write("n.json", R"({"neurons": [{
      "id": "x",
      "soma": {"x": 5900, "y": 4000, "z": 6800},
      "dendrite": [{"sampleNumber": 1, "structureIdentifier": 3, "x": 5901, "y": 4000, "z": 6800, "parentNumber": -1},
                   {"sampleNumber": 2, "structureIdentifier": 3, "x": 5902.25, "y": 4000, "z": 6800, "radius": 2.5, "parentNumber": 1}],
      "axon": [{"sampleNumber": 1, "structureIdentifier": 2, "x": 5900, "y": 4001, "z": 6800, "parentNumber": -1},
               {"sampleNumber": 2, "structureIdentifier": 2, "x": 5900, "y": 4002, "z": 6800, "parentNumber": 1},
               {"sampleNumber": 3, "structureIdentifier": 2, "x": 5900, "y": 4003, "z": 6801, "parentNumber": 2}]}]})");
  ASSERT_TRUE(manager.ImportDragAndDroppedMouseLightJSON(file.string()));
  const SWCP::Graph& g = manager.GetGraph();
  // One tree: the soma, then the axon's and the dendrite's samples, with the
  // file's coordinates and radii (1 where the file gives none).
  std::vector<std::tuple<int64_t, float, int32_t>> got;
  for (const SWCP::Vertex& v : g.vertices) got.emplace_back(v.id, v.radius, v.type);
  EXPECT_EQ(got, (std::vector<std::tuple<int64_t, float, int32_t>>{
                     {1, 1.0f, 1}, {2, 1.0f, 2}, {3, 1.0f, 2}, {4, 1.0f, 2}, {5, 1.0f, 3}, {6, 2.5f, 3}}));
  // Index 3 holds id 4, the axon's third sample, and index 5 holds id 6, the dendrite's second.
  // Coordinates are neither centred nor scaled.
  EXPECT_EQ(std::make_tuple(g.vertices[3].x, g.vertices[3].y, g.vertices[3].z),
            std::make_tuple(5900.0, 4003.0, 6801.0));
  EXPECT_EQ(std::make_tuple(g.vertices[5].x, g.vertices[5].y, g.vertices[5].z),
            std::make_tuple(5902.25, 4000.0, 6800.0));
  std::vector<std::pair<int64_t, int64_t>> edges;
  for (const SWCP::Edge& e : g.edges) edges.emplace_back(e.idParent, e.idChild);
  EXPECT_EQ(edges,
            (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {3, 4}, {1, 5}, {5, 6}}));
  EXPECT_EQ(manager.GetComponentCount(), 1);

  // As the files of the atlas give them: each array's first sample is the
  // soma itself, and joins it.
  const fs::path atlas = Write("atlas.json", R"({"neurons": [{
      "soma": {"x": 10, "y": 20, "z": 30, "radius": 4},
      "axon": [{"sampleNumber": 1, "structureIdentifier": 1, "x": 10, "y": 20, "z": 30, "radius": 4, "parentNumber": -1},
               {"sampleNumber": 2, "structureIdentifier": 2, "x": 11, "y": 20, "z": 30, "radius": 0.5, "parentNumber": 1}],
      "dendrite": [{"sampleNumber": 1, "structureIdentifier": 1, "x": 10, "y": 20, "z": 30, "radius": 4, "parentNumber": -1},
                   {"sampleNumber": 2, "structureIdentifier": 3, "x": 10, "y": 21, "z": 30, "radius": 0.75, "parentNumber": 1}]}]})");
  ASSERT_TRUE(manager.ImportDragAndDroppedMouseLightJSON(atlas.string()));
  // The file lists five points, but the first sample of each array merges with the soma, leaving
  // the soma and one sample from each array.
  EXPECT_EQ(manager.GetGraph().vertices.size(), 3u);
  EXPECT_EQ(manager.GetComponentCount(), 1);
  EXPECT_EQ(manager.GetGraph().vertices[0].radius, 4.0f);
  // Brings back the six-vertex skeleton that the checks below count on.
  ASSERT_TRUE(manager.ImportDragAndDroppedMouseLightJSON(file.string()));

  // Samples whose parents name nothing, repeat or go round are refused with
  // their line; memory stays.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{\"neurons\": [{\"axon\": [\n{\"sampleNumber\": 1, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": -1},\n"
       "{\"sampleNumber\": 2, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": 9}]}]}",
       "bad.json:3: parent 9 of the axon names no sample"},
      {"{\"neurons\": [{\"axon\": [\n{\"sampleNumber\": 1, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": -1},\n"
       "{\"sampleNumber\": 1, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": -1}]}]}",
       "bad.json:3: sample 1 of the axon is listed twice"},
      {"{\"neurons\": [{\"dendrite\": [\n{\"sampleNumber\": 1, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": 2},\n"
       "{\"sampleNumber\": 2, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": 1}]}]}",
       "the parents of the samples form a cycle"},
      {"{\"neurons\": [{\"dendrite\": [\n{\"sampleNumber\": 1, \"x\": 0, \"y\": 0, \"z\": 0, \"parentNumber\": 1}]}]}",
       "bad.json:2: a sample is its own parent"},
      {"{\"neurons\": [{\"dendrite\": [\n{\"sampleNumber\": 1, \"x\": 0, \"y\": 1e39, \"z\": 0, \"parentNumber\": -1}]}]}",
       "bad.json:2: \"y\" is out of range"},
  };
  // Line breaks in the texts put each sample on a known line for the message to name. The cycle, 1
  // to 2 and back to 1, belongs to no single line. The value 1e39 fits a double but exceeds the
  // largest float, about 3.4e38.
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    const fs::path bad = Write("bad.json", text);
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(manager.ImportDragAndDroppedMouseLightJSON(bad.string()));
    EXPECT_TRUE(log.Contains(message)) << log.Text();
    EXPECT_EQ(manager.GetGraph().vertices.size(), 6u);
  }

  // Edits after it change memory only: the stored skeleton stays intact.
  const int64_t id = manager.InsertPoint({0, 0, 0}, 1.0f, 1);
  // The new id follows the largest in memory, 6. The store holds only vertex 0, so numbering from
  // the store would have given 1.
  EXPECT_EQ(id, 7);
  manager.InsertEdge(id, 1);
  manager.DeletePoint(1);
  EXPECT_EQ(SWCTest::Snapshot(db), before);
  // Until the store comes back.
  manager.InjectDB(db);
  ASSERT_EQ(manager.GetGraph().vertices.size(), 1u);
  // Numbering now follows the stored vertex 0, and the record checked next shows that edits reach
  // the store again.
  EXPECT_EQ(manager.InsertPoint({0, 0, 0}, 1.0f, 1), 1);
  EXPECT_TRUE(Has("swcVertices::1"));

  // Wrong JSON types, broken JSON and a missing file: false, memory kept.
  const size_t count = manager.GetGraph().vertices.size();
  // Memory holds two vertices here, the stored 0 and the inserted 1. The texts put a string, an
  // array and a number where other types belong, and the last one breaks off.
  for (const char* text :
       {R"({"neurons": [{"axon": [{"sampleNumber": "one"}]}]})",
        R"({"neurons": [{"soma": {"x": [1]}}]})", R"({"neurons": [3]})", R"({"neurons": )"}) {
    SCOPED_TRACE(text);
    const fs::path bad = Write("bad.json", text);
    EXPECT_FALSE(manager.ImportDragAndDroppedMouseLightJSON(bad.string()));
    EXPECT_EQ(manager.GetGraph().vertices.size(), count);
  }
  EXPECT_FALSE(manager.ImportDragAndDroppedMouseLightJSON((tmp / "absent.json").string()));
  // Without "neurons": an empty skeleton.
  ASSERT_TRUE(manager.ImportDragAndDroppedMouseLightJSON(Write("e.json", "{}").string()));
  EXPECT_TRUE(manager.GetGraph().vertices.empty());
}

// The setting is shared through static calls, so the old value is put back at the end for tests
// that run later.
TEST_F(SkeletonImport, TypeTableRoundTrip) {
  const std::string old = ConfigManager::GetStringVariable("swcTypes");
  // The comma inside the second name is the separator of the CSV, so the export has to protect it
  // for the name to come back whole.
  ConfigManager::SetStringVariable("swcTypes", "1:soma;2:axon, main");
  ASSERT_TRUE(SWCManager::ExportSWCTypesCSV(B(tmp / "types.csv")));
  // Emptied so that the check after the import cannot pass on the value set before the export.
  ConfigManager::SetStringVariable("swcTypes", "");
  ASSERT_TRUE(SWCManager::ImportSWCTypesCSV(B(tmp / "types.csv")));
  EXPECT_EQ(ConfigManager::GetStringVariable("swcTypes"), "1:soma;2:axon, main");

  ASSERT_TRUE(SWCManager::ImportSWCTypesCSV(
      B(Write("t.csv", "ID,SWC Type\r\n1,soma\r\n2,\"basal, dendrite\"\r\n  \r\n3\r\n"))));
  // The header, the line of spaces and the row "3" without a name add no entry. The imported table
  // replaces the old one rather than merging with it: "axon, main" is gone.
  EXPECT_EQ(ConfigManager::GetStringVariable("swcTypes"), "1:soma;2:basal, dendrite");
  // The file text has a backslash followed by q, which is not an accepted escape. The whole import
  // is refused and the setting keeps its value.
  EXPECT_FALSE(SWCManager::ImportSWCTypesCSV(B(Write("u.csv", "1,bad\\q\n"))));
  EXPECT_FALSE(SWCManager::ImportSWCTypesCSV(B(tmp / "absent.csv")));
  EXPECT_EQ(ConfigManager::GetStringVariable("swcTypes"), "1:soma;2:basal, dendrite");
  ConfigManager::SetStringVariable("swcTypes", old);
}

}  // namespace

namespace {

// Each file is one column, keyed by the number in its name, and each line is one row.
// data[1].at(0) is therefore the second line of 0.txt, -2, and data[2].at(1) the third line of
// 1.txt, -6.25.
TEST_F(SkeletonImport, VoltageTables) {
  const fs::path folder =
      fs::path(SB::FileSystem::GetAbsolutePath("voltages", SB::Location::LocalAppData).string());
  // Tables left by an earlier run would defeat the check of the missing folder.
  fs::remove_all(folder);
  {
    VelmoraTest::RecordingSink log;
    manager.ImportVoltageData();
    EXPECT_TRUE(log.Contains("voltage folder")) << log.Text();
    EXPECT_FALSE(manager.HasVoltageData());
  }
  // A directory among the tables must add no column, as the row size of 2 below confirms.
  fs::create_directories(folder / "sub");
  VelmoraTest::WriteFileBytes(folder / "0.txt", "1.5\n-2\n3\n");
  VelmoraTest::WriteFileBytes(folder / "1.txt", "4\n5\n-6.25\n");
  manager.ImportVoltageData();
  ASSERT_TRUE(manager.HasVoltageData());
  const auto& data = manager.GetVoltageData();
  ASSERT_EQ(data.size(), 3u);
  for (const auto& line : data) EXPECT_EQ(line.size(), 2u);
  EXPECT_EQ(data[1].at(0), -2.0f);
  EXPECT_EQ(data[2].at(1), -6.25f);
  EXPECT_EQ(manager.GetMinVoltage(), -6.25f);
  EXPECT_EQ(manager.GetMaxVoltage(), 5.0f);

  // A bad line changes nothing.
  VelmoraTest::WriteFileBytes(folder / "2.txt", "7\nx\n");
  // The first line of 2.txt is a good 7. Had it been kept before the second line failed, the first
  // row would have three entries and the maximum would be 7.
  manager.ImportVoltageData();
  EXPECT_EQ(manager.GetVoltageData()[0].size(), 2u);
  EXPECT_EQ(manager.GetMaxVoltage(), 5.0f);
  fs::remove_all(folder);
}

}  // namespace

namespace {

// Drops empty lines and "#" lines, so two exports are compared by their nodes alone, in file
// order.
std::vector<std::string> NodeLinesOf(const fs::path& file) {
  std::vector<std::string> nodes;
  std::istringstream in(VelmoraTest::ReadFileBytes(file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') nodes.push_back(line);
  return nodes;
}

TEST_F(SkeletonImport, ExportImportExportKeepsTheNodeLines) {
  // A chain with a branch and a separate pair, with gaps in the ids.
  PutRaw("swcVertices::3", VertexBytes(3, 1.5, 2, -0.25, 0.5f, false, 1));
  PutRaw("swcVertices::8", VertexBytes(8, 2, 2, 0, 0.75f, false, 3));
  PutRaw("swcVertices::9", VertexBytes(9, 3, 2.5, 0, 0.25f, false, 3));
  PutRaw("swcVertices::12", VertexBytes(12, 3, 1, 0, 1, false, 2));
  PutRaw("swcVertices::30", VertexBytes(30, -7, 0, 4, 2, false, 4));
  PutRaw("swcVertices::31", VertexBytes(31, -8, 0, 4, 2, false, 4));
  PutRaw("edge::3-8", SWCTest::EdgeBytes(3, 8));
  PutRaw("edge::8-9", SWCTest::EdgeBytes(8, 9));
  PutRaw("edge::8-12", SWCTest::EdgeBytes(8, 12));
  PutRaw("edge::30-31", SWCTest::EdgeBytes(30, 31));
  manager.InjectDB(db);
  // Writes one file per component, with a five-digit number before the extension. The tree of 3,
  // 8, 9 and 12 and the pair 30 and 31 give two files.
  ASSERT_TRUE(manager.DumpSWC(B(tmp / "first.swc"), frame, "p"));
  const std::vector<boost::filesystem::path> files = {B(tmp / "first00000.swc"),
                                                      B(tmp / "first00001.swc")};
  ASSERT_TRUE(manager.IngestSWCs(files, "p", frame));
  // The import wrote to the store only; this loads the imported skeleton into the manager before
  // the second export.
  manager.InjectDB(db);
  ASSERT_TRUE(manager.DumpSWC(B(tmp / "second.swc"), frame, "p"));
  for (const char* k : {"00000", "00001"}) {
    SCOPED_TRACE(k);
    const std::vector<std::string> before = NodeLinesOf(tmp / (std::string("first") + k + ".swc"));
    EXPECT_EQ(NodeLinesOf(tmp / (std::string("second") + k + ".swc")), before);
    // Two empty lists would compare equal, so the export must also be shown to hold nodes.
    EXPECT_FALSE(before.empty());
  }
  EXPECT_FALSE(fs::exists(tmp / "second00002.swc"));

  // NEURON's SWC reader sees the points the files hold.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "env -u DISPLAY NEURON_MODULE_OPTIONS=-nogui /usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/SWCManager/read_swc.py").string() + " '" +
      (tmp / "second00000.swc").string() + "' '" + (tmp / "second00001.swc").string() +
      "' 2>/dev/null");
  ASSERT_EQ(result.status, 0) << result.output;
  // Four points with parents -1, 1, 2, 2: the gaps are closed on export, so 3 and 8 are written as
  // 1 and 2, and the nodes for 9 and 12 both name 2.
  EXPECT_NE(result.output.find("PLAIN 4 -1,1,2,2\nNEURON 4 -1,1,2,2\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("PLAIN 2 -1,1\nNEURON 2 -1,1\n"), std::string::npos)
      << result.output;
}

}  // namespace

namespace {

// The first id is the largest an int64_t holds, so shifting the second file's 1 past it would
// overflow. The import must notice this before it changes the store.
TEST_F(SkeletonImport, IdsThatWouldOverflowAreRefused) {
  manager.InjectDB(db);
  const auto before = SWCTest::Snapshot(db);
  const fs::path first = Write("a.swc", "9223372036854775807 1 0 0 0 1 -1\n");
  const fs::path second = Write("b.swc", "1 1 0 0 0 1 -1\n");
  EXPECT_FALSE(manager.IngestSWCs({B(first), B(second)}, "p", frame));
  EXPECT_EQ(SWCTest::Snapshot(db), before);
  // The dendrite's ids follow the axon's two: its largest sample number
  // would pass the largest id.
  const fs::path json = Write("n.json", R"({"neurons": [{
      "axon": [{"sampleNumber": 1, "parentNumber": -1}, {"sampleNumber": 2, "parentNumber": 1}],
      "dendrite": [{"sampleNumber": 9223372036854775807, "parentNumber": -1}]}]})");
  EXPECT_FALSE(manager.ImportDragAndDroppedMouseLightJSON(json.string()));
}

}  // namespace

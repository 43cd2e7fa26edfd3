// HOC exchange with NEURON: the star and chain skeletons give byte-exact
// files, NEURON loads every file written and builds the same sections, type
// and project names cannot smuggle statements into the program, and a file
// read back replaces the stored skeleton whole or not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using SWCTest::B;
using SWCTest::EdgeBytes;
using SWCTest::VertexBytes;

class TypesSetting {
 public:
  explicit TypesSetting(const std::string& value)
      : m_old(ConfigManager::GetStringVariable("swcTypes")) {
    ConfigManager::SetStringVariable("swcTypes", value);
  }
  ~TypesSetting() { ConfigManager::SetStringVariable("swcTypes", m_old); }

 private:
  std::string m_old;
};

// The text with the timestamp line's value cut out.
std::string WithoutTimestamp(std::string text) {
  const std::string key = "//    Export Timestamp = ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const size_t end = text.find("\r\n", at);
  EXPECT_EQ(end - at - key.size(), std::string("2024-03-05T14:07:09Z").size());
  return text.erase(at + key.size(), end - at - key.size());
}

const std::string kHeader =
    "//  \r\n//  Exported from Velmora:\r\n//  \r\n//    Project = Cortex 1\r\n"
    "//    Export Timestamp = \r\n//  \r\n\r\n";

// NEURON's view of one file: whether it loaded and the point count of each
// section.
std::pair<std::string, std::string> LoadWithNeuron(const fs::path& file) {
  const std::string command =
      "cd '" + file.parent_path().string() +
      "' && env -u DISPLAY NEURON_MODULE_OPTIONS=-nogui /usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/SWCManager/load_hoc.py").string() + " '" +
      file.string() + "' 2>&1";
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command);
  EXPECT_EQ(result.status, 0) << result.output;
  std::string loaded, sections;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("LOADED ", 0) == 0) loaded = line.substr(7);
    if (line.rfind("SECTIONS ", 0) == 0) sections = line.substr(9);
  }
  return {loaded, sections};
}

// Our own cut, read from the text: the pt3dadd count of each section block.
std::string PointCounts(const std::string& text) {
  std::string counts;
  int current = -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("sections[", 0) == 0) current = 0;
    if (line.rfind("\tpt3dadd(", 0) == 0) ++current;
    if (line.rfind("}", 0) == 0) {
      counts += (counts.empty() ? "" : ",") + std::to_string(current);
    }
  }
  return counts;
}

class HOCExchange : public SWCTest::Store {
 protected:
  void Vertex(int64_t id, double x, double y, double z, float radius, int32_t type) {
    PutRaw("swcVertices::" + std::to_string(id), VertexBytes(id, x, y, z, radius, false, type));
  }
  void EdgeRecord(int64_t parent, int64_t child) {
    PutRaw("edge::" + std::to_string(parent) + "-" + std::to_string(child),
           EdgeBytes(parent, child));
  }
  std::string Dump(const std::string& name, const std::string& project = "Cortex 1") {
    const fs::path file = tmp / name;
    EXPECT_TRUE(manager.DumpHOC(B(file), frame, project));
    return VelmoraTest::ReadFileBytes(file);
  }

  SWCManager manager;
  ProjectIO::CoordinateFrame frame;  // centre origin, voxel size 1: values as stored
};

TEST_F(HOCExchange, StarAndChainAreWrittenExactlyAndNEURONBuildsTheSameSections) {
  TypesSetting types("1:soma;3:dendrite");
  // The star 0 with leaves 1, 2, 3, and the chain 11-12-13 whose 11 is soma.
  for (int64_t id : {0, 1, 2, 3}) Vertex(id, id * 1.5, 2, -1, 0.5f, 3);
  for (int64_t leaf : {1, 2, 3}) EdgeRecord(0, leaf);
  Vertex(11, 0.25, 0, 0, 2.0f, 1);
  Vertex(12, 1e-7, 0, 0, 1.0f, 3);
  Vertex(13, 123456789, 0, 0, 1.0f, 3);
  EdgeRecord(11, 12);
  EdgeRecord(12, 13);
  manager.InjectDB(db);

  const std::string text = Dump("cells.hoc");
  const std::string expected =
      kHeader +
      "objref soma\r\nsoma = new SectionList()\r\n"
      "objref dendrite\r\ndendrite = new SectionList()\r\n"
      "create sections[5]\r\n\r\n"
      // The chain is cut from its soma, as NEURON cuts the same tree read as
      // SWC: the soma of one point is a cylinder as long as it is wide, and
      // the dendrite leaves its middle. Values are written to the digit.
      "access sections[0]\r\nsoma.append()\r\nsections[0] {\r\n"
      "\tpt3dadd(-1.75, 0, 0, 4) // SWC ID = 1\r\n"
      "\tpt3dadd(0.25, 0, 0, 4) // SWC ID = 1\r\n"
      "\tpt3dadd(2.25, 0, 0, 4) // SWC ID = 1\r\n}\r\n\r\n"
      "access sections[1]\r\ndendrite.append()\r\nconnect sections[1](0), sections[0](0.5)\r\n"
      "sections[1] {\r\n"
      "\tpt3dadd(1e-07, 0, 0, 2) // SWC ID = 2\r\n"
      "\tpt3dadd(123456789, 0, 0, 2) // SWC ID = 3\r\n}\r\n\r\n"
      // The star from leaf 3: the branch point closes the first section and
      // opens each section hanging from it, so no cable is lost between.
      "access sections[2]\r\ndendrite.append()\r\nsections[2] {\r\n"
      "\tpt3dadd(4.5, 2, -1, 1) // SWC ID = 4\r\n"
      "\tpt3dadd(0, 2, -1, 1) // SWC ID = 1\r\n}\r\n\r\n"
      "access sections[3]\r\ndendrite.append()\r\nconnect sections[3](0), sections[2](1)\r\n"
      "sections[3] {\r\n\tpt3dadd(0, 2, -1, 1) // SWC ID = 1\r\n"
      "\tpt3dadd(1.5, 2, -1, 1) // SWC ID = 2\r\n}\r\n\r\n"
      "access sections[4]\r\ndendrite.append()\r\nconnect sections[4](0), sections[2](1)\r\n"
      "sections[4] {\r\n\tpt3dadd(0, 2, -1, 1) // SWC ID = 1\r\n"
      "\tpt3dadd(3, 2, -1, 1) // SWC ID = 3\r\n}\r\n\r\n";
  EXPECT_EQ(WithoutTimestamp(text), expected);

  const auto [loaded, sections] = LoadWithNeuron(tmp / "cells.hoc");
  EXPECT_EQ(loaded, "1");
  EXPECT_EQ(sections, PointCounts(text));
  EXPECT_EQ(sections, "3,2,2,2,2");

  // Read back: ids 0 to n-1 in reading order, the sections recorded, and the
  // manager's memory, indexes and components follow the records; the
  // cylinder is the soma's one point again.
  ASSERT_TRUE(manager.IngestHOCs({(tmp / "cells.hoc").string()}, "Cortex 1", frame));
  const auto stored = SWCTest::Snapshot(db);
  std::vector<std::string> vertexKeys, edgeKeys, sectionKeys;
  for (const auto& [key, value] : stored) {
    if (key.rfind("default::swcVertices::", 0) == 0) vertexKeys.push_back(key.substr(22));
    if (key.rfind("default::edge::", 0) == 0) edgeKeys.push_back(key.substr(15));
    if (key.rfind("default::sectionMapping::", 0) == 0) sectionKeys.push_back(key.substr(25));
  }
  EXPECT_EQ(vertexKeys, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
  // Points are numbered in reading order (chain 0-2, star 3-6); a section
  // whose first point repeats its parent's point shares that vertex.
  EXPECT_EQ(edgeKeys, (std::vector<std::string>{"0-1", "1-2", "3-4", "4-5", "4-6"}));
  EXPECT_EQ(sectionKeys,
            (std::vector<std::string>{"0-0", "1-1", "2-1", "3-2", "4-2", "5-3", "6-4"}));
  EXPECT_EQ(manager.GetGraph().vertices.size(), 7u);
  EXPECT_EQ(manager.GetComponentCount(), 2);
  EXPECT_EQ(manager.GetAdjacency().size(), 7u);
  // The drawing pass runs over the rebuilt indexes.
  GeometryRenderer renderer(0);
  manager.Update(&renderer, nullptr);
  EXPECT_EQ(renderer.GetCylinderIndices().size(), 2 * 5u);
}

TEST_F(HOCExchange, NamesCannotBecomeStatements) {
  const fs::path marker = tmp / "ran";
  // Type names from the setting (the type table's CSV escapes allow line
  // feeds) and a project name with line breaks.
  TypesSetting types("1:soma;2:a\nsystem(\"touch " + marker.string() +
                     "\")\n;3:sections;4:objref;5:Type;6:x y");
  // One two-point section per type 1 to 7.
  for (int32_t type = 1; type <= 7; ++type) {
    Vertex(2 * type, type, 0, 0, 1, type);
    Vertex(2 * type + 1, type, 1, 0, 1, type);
    EdgeRecord(2 * type, 2 * type + 1);
  }
  manager.InjectDB(db);
  const std::string text = Dump("evil.hoc", "P\r\nsystem(\"touch " + marker.string() + "\")\n//");
  // The only "system(" left is inside the one-line project comment.
  const size_t comment = text.find("//    Project = Psystem(");
  ASSERT_NE(comment, std::string::npos);
  EXPECT_EQ(text.find("system("), comment + 17);
  EXPECT_EQ(text.find("system(", comment + 18), std::string::npos);
  EXPECT_EQ(text.find("\n", comment), comment +
                                          std::string("//    Project = Psystem(\"touch ").size() +
                                          marker.string().size() + std::string("\")//\r").size());
  std::vector<std::string> objrefs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("objref ", 0) == 0) objrefs.push_back(line);
  }
  // Letters-only names stay; others get distinct generated ones; a type
  // without a name is "Unknown".
  EXPECT_EQ(objrefs, (std::vector<std::string>{"objref soma\r", "objref Typec\r", "objref Typed\r",
                                               "objref Typee\r", "objref Type\r", "objref Typeg\r",
                                               "objref Unknown\r"}));
  const auto [loaded, sections] = LoadWithNeuron(tmp / "evil.hoc");
  EXPECT_EQ(loaded, "1");
  EXPECT_EQ(sections, PointCounts(text));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HOCExchange, ReadingTableAndBadInput) {
  TypesSetting types("1:soma;7:apical");
  Vertex(40, 0, 0, 0, 1, 1);
  manager.InjectDB(db);
  const fs::path first = tmp / "a.hoc";
  VelmoraTest::WriteFileBytes(first,
                              "create sections[3]\n"
                              "sections[0] {\n pt3dadd(1.5, -2, 3, 4) // SWC ID = 9\n"
                              " pt3dadd(1e-3, 2E+2, -0.5, 1)\n}\n"
                              "access sections[1]\nbasal.append()\n"
                              "connect sections[1](0), sections[0](1)\n"
                              "sections[1] {\n pt3dadd(0, 0, 0, 2)\n}\n"
                              // A list takes the section accessed or named.
                              "sections[2] { basal.append() pt3dadd(0, 0, 0, 2) }\n");
  const fs::path second = tmp / "b.hoc";
  VelmoraTest::WriteFileBytes(second, "create sections[1]\naccess sections[0]\napical.append()\n"
                                      "sections[0] {\npt3dadd(5, 5, 5, 2)\n}\n");
  ASSERT_TRUE(manager.IngestHOCs({first.string(), second.string()}, "p", frame));
  const SWCP::Graph& g = manager.GetGraph();
  ASSERT_EQ(g.vertices.size(), 5u);
  std::map<int64_t, SWCP::Vertex> byId;
  for (const SWCP::Vertex& v : g.vertices) byId[v.id] = v;
  EXPECT_EQ(std::make_tuple(byId[0].x, byId[0].y, byId[0].z, byId[0].radius, byId[0].type),
            std::make_tuple(1.5, -2.0, 3.0, 2.0f, 0));
  EXPECT_NEAR(byId[1].x, 1e-3, 1e-9);
  EXPECT_NEAR(byId[1].y, 200, 1e-4);
  EXPECT_EQ(byId[2].type, 8);  // a new name after the largest number, 7
  EXPECT_EQ(byId[3].type, 8);  // the same name again
  EXPECT_EQ(byId[4].type, 7);
  std::vector<std::pair<int64_t, int64_t>> edges;
  for (const SWCP::Edge& e : g.edges) edges.emplace_back(e.idParent, e.idChild);
  std::sort(edges.begin(), edges.end());
  // Section 2 is connected to nothing and stands alone.
  EXPECT_EQ(edges, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}}));
  EXPECT_FALSE(Has("swcVertices::40"));

  const auto before = SWCTest::Snapshot(db);
  // What NEURON refuses, or what would lose points, is refused with its line;
  // nothing is stored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"create sections[1]\nsections[0] {\npt3dadd(-, 0, 0, 1)\n}\n", ":3: pt3dadd needs numbers"},
      {"create sections[1]\nsections[0] {\npt3dadd(0, ., 0, 1)\n}\n", ":3:"},
      {"create sections[1]\nsections[0] {\npt3dadd(1e99, 0, 0, 1)\n}\n", ":3:"},
      {"create sections[1]\nsections[0] {\npt3dadd(0, 0, 0, -1)\n}\n", ":3:"},
      {"create sections[1]\nsections[0] {pt3dadd(0, 0, 0, 1)}\n"
       "connect sections[0](0), sections[99999999999](1)\n", ":3:"},
      {"create sections[2]\nsections[0] {pt3dadd(0, 0, 0, 1)}\nsections[1] {pt3dadd(1, 0, 0, 1)}\n"
       "connect sections[1](0), sections[9](1)\n", ":4: sections[9] is out of range"},
      {"create sections[1]\nsections[0] {pt3dadd(0, 0, 0, 1)}\nsections[1] {pt3dadd(1, 0, 0, 1)}\n",
       ":3: sections[1] is out of range"},
      // An export cut short: inside a point, inside a block, between blocks.
      {"create sections[2]\nsections[0] {\n\tpt3dadd(1, 2", ":3:"},
      {"create sections[2]\nsections[0] {\n\tpt3dadd(1, 2, 3, 4)\n", ":2: a block"},
      {"create sections[2]\nsections[0] {\n\tpt3dadd(1, 2, 3, 4)\n}\n",
       ":1: sections[1] has no 3-D points"},
      {"create soma\nsoma { pt3dadd(0, 0, 0, 1) }\n}\n", ":3: a \"}\" closes no block"},
      {"create soma\ndend { pt3dadd(0, 0, 0, 1) }\n", ":2: dend is not a section"},
      {"create a, b\na { pt3dadd(0, 0, 0, 1) }\nb { pt3dadd(1, 0, 0, 1) }\n"
       "connect a(0), b(1)\nconnect b(0), a(1)\n", "connected into a loop"},
      {"create a\na { pt3dadd(0, 0, 0, 1) }\nconnect a(0), a(1)\n", ":3: a is connected to itself"},
      {"/* a comment\ncreate a\n", ":1: a comment"},
      {"// nothing but comments\n", "creates no sections"},
  };
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(bad);
    VelmoraTest::WriteFileBytes(tmp / "bad.hoc", bad);
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(manager.IngestHOCs({first.string(), (tmp / "bad.hoc").string()}, "p", frame));
    EXPECT_TRUE(log.Contains((tmp / "bad.hoc").string() + ":")) << log.Text();
    EXPECT_TRUE(log.Contains(message)) << log.Text();
    EXPECT_EQ(SWCTest::Snapshot(db), before);
  }
  EXPECT_FALSE(manager.IngestHOCs({(tmp / "absent.hoc").string()}, "p", frame));
  EXPECT_EQ(SWCTest::Snapshot(db), before);
  EXPECT_EQ(manager.GetGraph().vertices.size(), 5u);
  EXPECT_FALSE(manager.DumpHOC(B(tmp.Path()), frame, "p"));
}

}  // namespace

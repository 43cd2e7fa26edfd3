// The skeleton's export files: one SWC and one skeleton CSV per component
// (numbered depth first), the positions and adjacency CSVs, the type table;
// every SWC file written is read back by NEURON and by a plain parser.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Foundation/SWCManager/SWCManager.h"
#include "SWCTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using SWCTest::B;
using SWCTest::EdgeBytes;
using SWCTest::VertexBytes;

class StringSetting {
 public:
  StringSetting(const char* name, const std::string& value)
      : m_name(name), m_old(ConfigManager::GetStringVariable(name)) {
    ConfigManager::SetStringVariable(name, value);
  }
  ~StringSetting() { ConfigManager::SetStringVariable(m_name, m_old); }

 private:
  const char* m_name;
  std::string m_old;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The node lines of an SWC text (after the header).
std::vector<std::string> NodeLines(const std::string& text) {
  std::vector<std::string> nodes;
  for (const std::string& line : Lines(text)) {
    if (!line.empty() && line[0] != '#') nodes.push_back(line);
  }
  return nodes;
}

// What NEURON and the plain parser read from each file: "count parents".
std::map<std::string, std::pair<std::string, std::string>> ReadBack(
    const std::vector<fs::path>& files) {
  // NEURON would reach for an X display for its graphics (and abort under
  // some); the reader needs none.
  std::string command =
      "env -u DISPLAY NEURON_MODULE_OPTIONS=-nogui /usr/bin/python3 " +
      (VelmoraTest::SourceDir() / "tests/Foundation/SWCManager/read_swc.py").string();
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>/dev/null");
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, std::pair<std::string, std::string>> read;
  std::string file;
  for (const std::string& line : Lines(result.output)) {
    if (line.rfind("FILE ", 0) == 0) file = line.substr(5);
    if (line.rfind("PLAIN ", 0) == 0) read[file].first = line.substr(6);
    if (line.rfind("NEURON ", 0) == 0) read[file].second = line.substr(7);
  }
  return read;
}

// Two trees and a vertex no edge has reached:
//   the chain 7-8-9 (7 at (1.5, 2, 0.1), radius 0.5, type 1);
//   the star 20 with leaves 21, 22, 23 (type 3);
//   and, added after injection, an unjoined vertex (id 24).
class SkeletonExport : public SWCTest::Store {
 protected:
  void SetUp() override {
    SWCTest::Store::SetUp();
    PutRaw("swcVertices::7", VertexBytes(7, 1.5, 2, 0.1, 0.5f, false, 1));
    PutRaw("swcVertices::8", VertexBytes(8, 2, 2, 0, 0.5f, false, 3));
    PutRaw("swcVertices::9", VertexBytes(9, 3, 2, 0, 0.25f, false, 3));
    for (int64_t id : {20, 21, 22, 23}) {
      PutRaw("swcVertices::" + std::to_string(id),
             VertexBytes(id, static_cast<double>(id), 0, 0, 1, false, 3));
    }
    PutRaw("edge::7-8", EdgeBytes(7, 8));
    PutRaw("edge::8-9", EdgeBytes(8, 9));
    for (int64_t leaf : {21, 22, 23})
      PutRaw("edge::20-" + std::to_string(leaf), EdgeBytes(20, leaf));
    manager.InjectDB(db);
    ASSERT_EQ(manager.InsertPoint({5, 5, 5}, 2.0f, 4), 24);
  }

  SWCManager manager;
  ProjectIO::CoordinateFrame frame;  // centre origin, physical units: unchanged values
};

TEST_F(SkeletonExport, OneSWCFilePerTreeNumberedDepthFirstAndReadableElsewhere) {
  StringSetting types("swcTypes", "1:soma;2:axon;3;");
  ASSERT_TRUE(manager.DumpSWC(B(tmp / "x.swc"), frame, "Cortex 1"));
  const fs::path files[3] = {tmp / "x00000.swc", tmp / "x00001.swc", tmp / "x00002.swc"};
  for (const fs::path& f : files) ASSERT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(tmp / "x00003.swc"));

  const std::string first = VelmoraTest::ReadFileBytes(files[0]);
  const std::vector<std::string> lines = Lines(first);
  ASSERT_GE(lines.size(), 14u);
  const std::vector<std::string> header(lines.begin(), lines.begin() + 6);
  EXPECT_EQ(header, (std::vector<std::string>{"#|", "#|  Exported from Velmora:", "#|",
                                              "#|    Project = Cortex 1", lines[4], "#|"}));
  EXPECT_EQ(lines[4].rfind("#|    Export Timestamp = ", 0), 0u);
  EXPECT_EQ(lines[4].size(), std::string("#|    Export Timestamp = 2024-03-05T14:07:09Z").size());
  EXPECT_EQ(lines[4].back(), 'Z');
  // Only pieces with a ":" give a mapping line.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.begin() + 13),
            (std::vector<std::string>{"#|  Type mapping:", "#| ", "#|    1 = soma",
                                      "#|    2 = axon", "#|", "", lines[12]}));
  // The chain 7-8-9: nodes 1, 2, 3 with parents -1, 1, 2; the stored 0.1
  // comes out as 0.1, not as its single-precision neighbour.
  EXPECT_EQ(NodeLines(first), (std::vector<std::string>{"1 1 1.5 2 0.1 0.5 -1",
                                                        "2 3 2 2 0 0.5 1", "3 3 3 2 0 0.25 2"}));
  // The star: the centre first, the leaves in adjacency order.
  EXPECT_EQ(NodeLines(VelmoraTest::ReadFileBytes(files[1])),
            (std::vector<std::string>{"1 3 20 0 0 1 -1", "2 3 21 0 0 1 1", "3 3 22 0 0 1 1",
                                      "4 3 23 0 0 1 1"}));
  // The vertex no edge reached is on screen, so it is exported too.
  EXPECT_EQ(NodeLines(VelmoraTest::ReadFileBytes(files[2])),
            (std::vector<std::string>{"1 4 5 5 5 2 -1"}));

  const auto read = ReadBack({files[0], files[1], files[2]});
  const std::string expected[3] = {"3 -1,1,2", "4 -1,1,1,1", "1 -1"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(read.count(files[i].string())) << files[i];
    EXPECT_EQ(read.at(files[i].string()).first, expected[i]) << "plain parser, " << files[i];
    EXPECT_EQ(read.at(files[i].string()).second, expected[i]) << "NEURON, " << files[i];
  }
}

// Names go into comment lines: a line break in the project or a type name
// must not end the comment and add nodes to the file.
TEST_F(SkeletonExport, NamesWithLineBreaksStayInTheirCommentLines) {
  StringSetting types("swcTypes", "1:so\nma;3:den\r\n5 3 0 0 0 1 -1;");
  ASSERT_TRUE(manager.DumpSWC(B(tmp / "n.swc"), frame, "Cortex\n1 1 9 9 9 1 -1\r\n"));
  const std::string text = VelmoraTest::ReadFileBytes(tmp / "n00000.swc");
  EXPECT_NE(text.find("#|    Project = Cortex 1 1 9 9 9 1 -1  \n"), std::string::npos) << text;
  EXPECT_EQ(NodeLines(text), (std::vector<std::string>{"1 1 1.5 2 0.1 0.5 -1",
                                                       "2 3 2 2 0 0.5 1", "3 3 3 2 0 0.25 2"}));
  const auto read = ReadBack({tmp / "n00000.swc"});
  ASSERT_TRUE(read.count((tmp / "n00000.swc").string()));
  EXPECT_EQ(read.at((tmp / "n00000.swc").string()).first, "3 -1,1,2");
  EXPECT_EQ(read.at((tmp / "n00000.swc").string()).second, "3 -1,1,2");
}

TEST_F(SkeletonExport, FileNamesKeepTheFolderAndStripOnlyTheirOwnExtension) {
  struct Case {
    fs::path path;
    std::vector<std::string> written;  // relative to tmp
  };
  fs::create_directories(tmp / "out");
  const Case cases[] = {
      {tmp / "neuron.swc", {"neuron00000.swc", "neuron00001.swc", "neuron00002.swc"}},
      {tmp / "out" / "x", {"out/x00000.swc", "out/x00001.swc", "out/x00002.swc"}},
      {tmp / "ab", {"ab00000.swc"}},
      {tmp / "n.SWC", {"n00000.swc"}},
      {tmp / "t.txt", {"t.txt00000.swc"}},
  };
  std::vector<fs::path> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_TRUE(manager.DumpSWC(B(c.path), frame, "p"));
    for (const std::string& name : c.written) {
      EXPECT_TRUE(fs::exists(tmp / name)) << name;
      all.push_back(tmp / name);
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "o00000.swc"));
  EXPECT_FALSE(fs::exists(tmp / "out00000.swc"));
  for (const auto& [file, seen] : ReadBack(all)) {
    EXPECT_EQ(seen.first, seen.second) << file;
    EXPECT_EQ(seen.first.find("ERROR"), std::string::npos) << file;
  }
}

TEST_F(SkeletonExport, SkeletonCSVFilesPositionsAdjacencyAndTypeTable) {
  ASSERT_TRUE(manager.DumpCSV(B(tmp / "x.csv"), frame));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "x.csv"),
            "id,type,x,y,z,radius,parent_id\n"
            "1,1,1.5,2,0.1,0.5,-1\n2,3,2,2,0,0.5,1\n3,3,3,2,0,0.25,2\n");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "x (1).csv"),
            "id,type,x,y,z,radius,parent_id\n1,3,20,0,0,1,-1\n2,3,21,0,0,1,1\n3,3,22,0,0,1,1\n"
            "4,3,23,0,0,1,1\n");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "x (2).csv"),
            "id,type,x,y,z,radius,parent_id\n1,4,5,5,5,2,-1\n");

  ASSERT_TRUE(manager.DumpPositionsCSV(B(tmp / "x_positions.csv"), frame));
  const std::vector<std::string> positions =
      Lines(VelmoraTest::ReadFileBytes(tmp / "x_positions.csv"));
  ASSERT_EQ(positions.size(), 9u);
  EXPECT_EQ(positions[0], "ID, X, Y, Z, Radius, Type");
  EXPECT_EQ(positions[1], "8, 1.5000, 2.0000, 0.1000, 0.5000, 1");
  EXPECT_EQ(positions[8], "25, 5.0000, 5.0000, 5.0000, 2.0000, 4");

  ASSERT_TRUE(manager.DumpAdjListCSV(B(tmp / "x_adjacency.csv")));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "x_adjacency.csv"),
            "Node ID, Adjacent Node IDs\n8, 9\n9, 8, 10\n10, 9\n21, 22, 23, 24\n22, 21\n23, "
            "21\n24, 21\n");

  StringSetting types("swcTypes", "1:soma;2:axon;3;4:a:b;");
  ASSERT_TRUE(SWCManager::ExportSWCTypesCSV(B(tmp / "types.csv")));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "types.csv"), "ID,SWC Type\n1,\"soma\"\n2,\"axon\"\n");
}

TEST_F(SkeletonExport, AnUnwritableFileStopsTheExportAndKeepsEarlierFiles) {
  VelmoraTest::RecordingSink log;
  // The folder does not exist.
  EXPECT_FALSE(manager.DumpSWC(B(tmp / "missing" / "x.swc"), frame, "p"));
  EXPECT_TRUE(log.Contains("Error cannot open file: " + (tmp / "missing" / "x00000.swc").string()))
      << log.Text();
  EXPECT_FALSE(manager.DumpCSV(B(tmp / "missing" / "x.csv"), frame));
  EXPECT_FALSE(manager.DumpPositionsCSV(B(tmp / "missing" / "p.csv"), frame));
  EXPECT_FALSE(manager.DumpAdjListCSV(B(tmp / "missing" / "a.csv")));
  EXPECT_FALSE(SWCManager::ExportSWCTypesCSV(B(tmp / "missing" / "t.csv")));
  // The second file's name is taken by a folder: the first stays written.
  fs::create_directories(tmp / "y00001.swc");
  log.Clear();
  EXPECT_FALSE(manager.DumpSWC(B(tmp / "y.swc"), frame, "p"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "y00000.swc"));
  EXPECT_FALSE(fs::exists(tmp / "y00002.swc"));
  EXPECT_TRUE(log.Contains("E: Error cannot open file: " + (tmp / "y00001.swc").string()))
      << log.Text();
}

// Files of this process may not grow beyond `bytes` for its lifetime; a write
// past it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limited = m_old;
    limited.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int);
};

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write cut short (full disk, size limit) fails the export and leaves no
// file that passes for a complete one: the files before it are whole, the
// one it was writing keeps what an earlier export left under its name, and
// no scrap remains in the folder.
TEST_F(SkeletonExport, AWriteCutShortLeavesNoPartialFile) {
  // A third tree of 400 nodes, far longer than the other two files.
  int64_t previous = manager.InsertPoint({0, 0, 100}, 1.0f, 3);
  for (int i = 1; i < 400; ++i) {
    const int64_t next = manager.InsertPoint({static_cast<float>(i), 0, 100}, 1.0f, 3);
    manager.InsertEdge(next, previous);
    previous = next;
  }
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> dump;
    std::vector<std::string> files;  // the names the export writes, in order
  };
  const std::vector<Case> cases = {
      {"x.swc",
       [&](const fs::path& p) { return manager.DumpSWC(B(p), frame, "p"); },
       {"x00000.swc", "x00001.swc", "x00002.swc", "x00003.swc"}},
      {"x.csv",
       [&](const fs::path& p) { return manager.DumpCSV(B(p), frame); },
       {"x.csv", "x (1).csv", "x (2).csv", "x (3).csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path whole = tmp / "whole", cut = tmp / "cut";
    fs::create_directories(whole);
    fs::create_directories(cut);
    ASSERT_TRUE(c.dump(whole / c.name));
    ASSERT_EQ(FileNames(whole).size(), 4u);
    const uintmax_t small =
        std::max(fs::file_size(whole / c.files[0]), fs::file_size(whole / c.files[1]));
    ASSERT_GT(fs::file_size(whole / c.files[2]), small + 1000);
    // An earlier export's third file.
    VelmoraTest::WriteFileBytes(cut / c.files[2], "earlier\n");
    {
      FileSizeLimit limit(small + 64);
      EXPECT_FALSE(c.dump(cut / c.name));
    }
    EXPECT_EQ(NodeLines(VelmoraTest::ReadFileBytes(cut / c.files[0])),
              NodeLines(VelmoraTest::ReadFileBytes(whole / c.files[0])));
    EXPECT_EQ(NodeLines(VelmoraTest::ReadFileBytes(cut / c.files[1])),
              NodeLines(VelmoraTest::ReadFileBytes(whole / c.files[1])));
    EXPECT_EQ(VelmoraTest::ReadFileBytes(cut / c.files[2]), "earlier\n");
    std::vector<std::string> expected = {c.files[0], c.files[1], c.files[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileNames(cut), expected) << "no fourth file and no scrap";
    fs::remove_all(whole);
    fs::remove_all(cut);
  }
  // The single-file tables: nothing under the name, no scrap.
  fs::create_directories(tmp / "tables");
  {
    FileSizeLimit limit(64);
    EXPECT_FALSE(manager.DumpPositionsCSV(B(tmp / "tables" / "p.csv"), frame));
    EXPECT_FALSE(manager.DumpAdjListCSV(B(tmp / "tables" / "a.csv")));
  }
  EXPECT_TRUE(fs::is_empty(tmp / "tables"));
}

// A target that is no regular file (a device, or a link to one) is written in
// place and never replaced or removed, whether the write fails or not.
TEST_F(SkeletonExport, DevicesAndLinksAreWrittenInPlaceAndSurvive) {
  if (!fs::exists("/dev/full") || !fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/full";
  const fs::path link = tmp / "link.csv";
  fs::create_symlink("/dev/full", link);
  for (const fs::path& target : {fs::path("/dev/full"), link}) {
    SCOPED_TRACE(target.string());
    EXPECT_FALSE(manager.DumpCSV(B(target), frame));
    EXPECT_FALSE(manager.DumpPositionsCSV(B(target), frame));
    EXPECT_FALSE(manager.DumpAdjListCSV(B(target)));
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "/dev/full");
  // A device that takes every byte: the export succeeds and it stays.
  EXPECT_TRUE(manager.DumpPositionsCSV(B("/dev/null"), frame));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  for (const auto& entry : fs::directory_iterator("/dev"))
    EXPECT_EQ(entry.path().filename().string().rfind(".velmora", 0), std::string::npos);
}

TEST(SkeletonExportEmpty, WritesNoTreeFilesAndHeaderOnlyTables) {
  VelmoraTest::TempDir tmp;
  SWCManager manager;
  ProjectIO::CoordinateFrame frame;
  EXPECT_TRUE(manager.DumpSWC(B(tmp / "x.swc"), frame, "p"));
  EXPECT_TRUE(manager.DumpCSV(B(tmp / "x.csv"), frame));
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
  ASSERT_TRUE(manager.DumpPositionsCSV(B(tmp / "p.csv"), frame));
  ASSERT_TRUE(manager.DumpAdjListCSV(B(tmp / "a.csv")));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "p.csv"), "ID, X, Y, Z, Radius, Type\n");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "a.csv"), "Node ID, Adjacent Node IDs\n");
}

}  // namespace

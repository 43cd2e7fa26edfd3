// Counting-point files: exports read by Python's csv and json modules and
// compared with the frame numpy computes, imports back into a real LevelDB
// store, Vaa3D marker lists written by Python, and hostile files that must
// leave the store byte-identical (compared with plyvel).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/CountingPointManager/CountingTestSupport.h"

namespace {

using ColorPoint = CountingPointManager::ColorPoint;

// A list of 60,000 points (about a megabyte, so it is parsed in pieces on
// several threads) with line breaks of every kind, notes and a header, and
// a bad y at the points named.
struct BigList {
  std::string text;
  std::vector<size_t> lineOfPoint;  // the file line of each point
};
BigList MakeBigList(size_t n, const std::set<size_t>& bad = {}) {
  static const char* kBreaks[] = {"\n", "\r\n", "\n\n", "\r\n\r\n", "\r"};
  static const char* kNames[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"};
  BigList list;
  list.text = "color,x,y,z\n";
  size_t line = 2;
  for (size_t i = 0; i < n; ++i) {
    if (i % 997 == 0) {
      list.text += "# a note,1,2,3\n";
      ++line;
    }
    list.lineOfPoint.push_back(line);
    list.text += i % 2 ? kNames[i % 7] : std::to_string(i % 7);
    list.text += "," + std::to_string(i % 1000) + "," +
                 (bad.count(i) ? std::string("zz") : std::to_string(i / 1000)) + ",-" +
                 std::to_string(i % 31);
    const char* lineBreak = kBreaks[i % 5];
    list.text += lineBreak;
    line += size_t(std::count(lineBreak, lineBreak + std::strlen(lineBreak), '\n'));
  }
  return list;
}

// The record plyvel should find for point i of a big list read in the
// centred voxel frame (positions stored as read).
std::string BigListRecord(size_t i) {
  char text[128];
  std::snprintf(text, sizeof text, "20 %.6g %.6g %.6g %zu %zu", double(float(i % 1000)),
                double(float(i / 1000)), double(-float(i % 31)), i % 7, i);
  return text;
}

class CountingFiles : public CountingTest::Fixture {
 protected:
  void SetUp() override {
    CountingTest::Fixture::SetUp();
    if (!m_core) return;
    m_frame = ProjectIO::CoordinateFrame(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
    m_frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    m_frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    m_points = {{{1.25f, -2.5f, 3.0f}, 0, 0},
                {{-7.75f, 4.0f, -12.0f}, 3, 0},
                {{0.0f, 0.0f, 0.0f}, 7, 0},
                {{15.5f, 15.5f, 15.0f}, 6, 0}};
    for (const ColorPoint& p : m_points) Manager().InsertPoint(p.position, p.color);
  }

  // What Python should find: the points, their colour names and the frame.
  std::filesystem::path Expected(const ProjectIO::CoordinateFrame& frame) {
    std::ostringstream json;
    json.precision(9);
    json << "{\"points\": [";
    for (size_t i = 0; i < m_points.size(); ++i)
      json << (i ? ", " : "") << "[" << m_points[i].position.x << ", " << m_points[i].position.y
           << ", " << m_points[i].position.z << "]";
    json << "], \"colors\": [";
    for (size_t i = 0; i < m_points.size(); ++i)
      json << (i ? ", " : "") << "\"" << CountingPointManager::GetColorNameByID(m_points[i].color)
           << "\"";
    json << "], \"voxelSize\": [0.5, 0.5, 1], \"dimensions\": [64, 64, 32], \"origin\": \""
         << (frame.GetOrigin() == ProjectIO::CoordinateFrame::Center ? "center" : "corner")
         << "\", \"units\": \""
         << (frame.GetUnits() == ProjectIO::CoordinateFrame::Voxels ? "voxels" : "physical")
         << "\"}";
    const std::filesystem::path path = m_dir / "expected.json";
    VelmoraTest::WriteFileBytes(path, json.str());
    return path;
  }

  std::string Check(const char* mode, const std::filesystem::path& file, const std::string& other) {
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        CountingTest::Python() + " " + CountingTest::Script("exchange_check.py") + " " + mode +
        " " + file.string() + " " + other + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  void StoreFinishedSession() {
    ProofSession s;
    s.regionsProofed = 3;
    s.regionCount = 8;
    s.proofreadTime = 42.5f;
    s.samplingError = 1.5f;
    s.predictedTotal = 250.0f;
    ASSERT_TRUE(StoreProofSession(m_db, s));
  }

  // The points after a reload, by id (the store lists id 10 before id 2).
  std::vector<ColorPoint> ReloadedById() {
    Manager().InjectDB(m_db);
    std::vector<ColorPoint> points = Manager().GetCountPointList();
    std::sort(points.begin(), points.end(),
              [](const ColorPoint& a, const ColorPoint& b) { return a.uniqueID < b.uniqueID; });
    return points;
  }

  ProjectIO::CoordinateFrame m_frame;
  std::vector<ColorPoint> m_points;
};

TEST_F(CountingFiles, ExportsReadWithPythonGiveTheFramesPositions) {
  StoreFinishedSession();
  for (int units : {0, 1}) {
    ProjectIO::CoordinateFrame frame = m_frame;
    frame.SetUnits(units ? ProjectIO::CoordinateFrame::PhysicalUnits
                         : ProjectIO::CoordinateFrame::Voxels);
    frame.SetOrigin(units ? ProjectIO::CoordinateFrame::Center
                          : ProjectIO::CoordinateFrame::BottomLeft);
    const std::filesystem::path csv = m_dir / "points.csv", json = m_dir / "points.json";
    ASSERT_TRUE(Manager().DumpCSV(csv.string(), frame));
    ASSERT_TRUE(Manager().DumpJSON(json.string(), frame));
    const std::string expected = Expected(frame).string();
    EXPECT_EQ(Check("csv", csv, expected), "4 0\n");
    EXPECT_EQ(Check("json", json, expected), "4 0\n");
    const std::string text = VelmoraTest::ReadFileBytes(csv);
    EXPECT_EQ(text.rfind("/###\n# Proofreading Statistics\n# 3 of 8 Regions Proofed\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("# 250.000000 +/- 12.000000 points predicted at a 95 percent "
                        "confidence level\n# Proofread Time (s): 42.500000\n###\ncolor,x,y,z\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("# Sampling Error: 3.000000\n"), std::string::npos);
    EXPECT_EQ(VelmoraTest::ReadFileBytes(json).rfind("/**\n* Proofreading Statistics\n", 0), 0u);
  }
  // Without a finished session there is no block.
  Manager().EraseAllPoints();
  ASSERT_TRUE(Manager().DumpCSV((m_dir / "empty.csv").string(), m_frame));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir / "empty.csv"), "color,x,y,z\n");
  // A file that cannot be written is reported.
  EXPECT_FALSE(Manager().DumpCSV((m_dir / "no/such/dir.csv").string(), m_frame));
  EXPECT_FALSE(Manager().DumpJSON((m_dir / "no/such/dir.json").string(), m_frame));
}

TEST_F(CountingFiles, CSVAndJSONRoundTripThroughTheStore) {
  StoreFinishedSession();
  for (const char* kind : {"csv", "json"}) {
    SCOPED_TRACE(kind);
    const std::filesystem::path file = m_dir / (std::string("round.") + kind);
    const bool csv = kind[0] == 'c';
    ASSERT_TRUE(csv ? Manager().DumpCSV(file.string(), m_frame)
                    : Manager().DumpJSON(file.string(), m_frame));
    // Eleven copies: ids past 9, so the store's key order differs from theirs.
    std::string text = VelmoraTest::ReadFileBytes(file);
    ASSERT_TRUE(csv ? Manager().IngestCSV(file.string(), m_frame)
                    : Manager().IngestJSON(file.string(), m_frame));
    EXPECT_EQ(ReadStore("next"), "4 4\n");
    EXPECT_EQ(ReadStore("session"), "absent\n");
    const std::vector<ColorPoint> back = ReloadedById();
    ASSERT_EQ(back.size(), m_points.size());
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].uniqueID, int(i));
      EXPECT_EQ(back[i].color, m_points[i].color);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[i].position[a], m_points[i].position[a], 1e-5);
    }
    EXPECT_EQ(Manager().GetNextUniqueID(), 4);
    StoreFinishedSession();
  }
}

TEST_F(CountingFiles, CSVLinesAsTheyComeFromOtherPrograms) {
  const std::filesystem::path file = m_dir / "other.csv";
  // A first line that is a point is kept; runs of commas and of line breaks
  // collapse; a digit is a colour id; "#" lines, headers and lines of other
  // field counts are skipped.
  VelmoraTest::WriteFileBytes(file,
                              "Red,1,2,3\r\n\r\nGreen,,1,2,3\n# note,1,2,3\ncolor,x,y,z\n7,4,5,6\n"
                              "Blue,1,2\n 12 ,0,0,0\n");
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  ASSERT_TRUE(Manager().IngestCSV(file.string(), voxels));
  EXPECT_EQ(ReadStore("points"),
            "0 20 1 2 3 0 0\n"
            "1 20 1 2 3 3 1\n"
            "2 20 4 5 6 7 2\n"
            "3 20 0 0 0 12 3\n");
  EXPECT_EQ(Manager().GetTotalCount(), 4);
  EXPECT_EQ(Manager().GetCountMap()[7], 1);
}

TEST_F(CountingFiles, Vaa3DMarkersMapFromTheirCornerWithYFlipped) {
  const std::filesystem::path file = m_dir / "cells.marker";
  const std::string expected = Check("vaa3d", file, "64,64,32");
  ASSERT_TRUE(Manager().IngestCSVFromVaa3D(file.string(), glm::vec3(64, 64, 32)));
  // Ids 0, 1, 2: the short line and the comment use none.
  std::istringstream want(expected);
  std::string stored = ReadStore("points");
  std::istringstream got(stored);
  for (int id = 0; id < 3; ++id) {
    std::string position, suffix, length, x, y, z, colour, uid;
    std::getline(want, position);
    got >> suffix >> length >> x >> y >> z >> colour >> uid;
    EXPECT_EQ(suffix, std::to_string(id)) << stored;
    EXPECT_EQ(x + " " + y + " " + z, position) << stored;
    EXPECT_EQ(colour, "0");
    EXPECT_EQ(uid, std::to_string(id));
  }
  EXPECT_EQ(Manager().GetTotalCount(), 3);
}

TEST_F(CountingFiles, HostileFilesLeaveTheStoreAsItWas) {
  enum Kind { CSV, JSON, VAA3D };
  struct Row {
    const char* name;
    Kind kind;
    std::string text;
    std::string message;
  };
  const std::string longLine = "Red,1,2," + std::string(10 * 1024 * 1024, '3') + "\n";
  // Over 4 MB of good lines after a bad one, then a NUL byte: the file is
  // refused as binary, whatever its lines say, wherever the NUL lies.
  std::string manyLines;
  while (manyLines.size() < 5 * 1024 * 1024) manyLines += "Green,1.5,2.5,3.5\n";
  const std::string binaryTail = "color,x,y,z\nRed,abc,2,3\n" + manyLines + '\0' + "\n";
  const Row rows[] = {
      {"abc as a number", CSV, "color,x,y,z\nRed,1,2,3\nRed,abc,2,3\n",
       "line 3: x \"abc\" is not a number"},
      {"1e99", CSV, "color,x,y,z\nRed,1e99,2,3\n", "line 2: x \"1e99\" is out of range"},
      {"a colour id too large", CSV, "color,x,y,z\n99999999999,1,2,3\n", "line 2: the colour"},
      {"red", CSV, "color,x,y,z\nRed,1,2,3\nred,1,2,3\n",
       "line 3: the colour \"red\" is not one of"},
      {"a 10 MB line", CSV, "color,x,y,z\n" + longLine, "line 2: the line is 10485768 bytes long"},
      {"a NUL byte after a bad line", CSV, std::string("color,x,y,z\nRed,abc,2,3\n\0\n", 26),
       "is not a text file (it holds NUL bytes)"},
      {"a NUL byte 5 MB in", CSV, binaryTail, "is not a text file (it holds NUL bytes)"},
      {"an empty file", CSV, "", "is empty; nothing was imported"},
      {"a string as x", JSON,
       "{\"countingPoints\": [{\"color\": \"Red\", \"x\": 1, \"y\": 2, \"z\": 3},\n"
       "  {\"color\": \"Red\", \"x\": \"1\", \"y\": 2, \"z\": 3}]}\n",
       "line 2: x is not a number"},
      {"an array as the colour", JSON,
       "{\"countingPoints\": [\n{\"color\": [1], \"x\": 1, \"y\": 2, \"z\": 3}]}\n",
       "line 2: \"color\" is neither"},
      {"1e99 in JSON", JSON, "{\"countingPoints\": [{\"color\": 1, \"x\": 1e99}]}", "line 1: x"},
      {"a syntax error", JSON, "{\"countingPoints\": [\n{\"color\": \"Red\",\n",
       "E: Error parsing json file"},
      {"countingPoints not a list", JSON, "{\"countingPoints\": 3}", "is not an array"},
      {"abc in a marker", VAA3D, "1,2,3,4\n#x\n1,abc,3,4,5\n", "line 3: y \"abc\" is not a number"},
      {"inf in a marker", VAA3D, "inf,2,3,4\n", "line 1: x \"inf\" is not a finite number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path file =
        m_dir / (std::string("hostile") + (row.kind == JSON ? ".json" : ".csv"));
    VelmoraTest::WriteFileBytes(file, row.text);
    const std::string before = ReadStore("hash");
    VelmoraTest::RecordingSink sink;
    bool imported = true;
    switch (row.kind) {
      case CSV: imported = Manager().IngestCSV(file.string(), m_frame); break;
      case JSON: imported = Manager().IngestJSON(file.string(), m_frame); break;
      case VAA3D: imported = Manager().IngestCSVFromVaa3D(file.string(), glm::vec3(64)); break;
    }
    EXPECT_FALSE(imported);
    EXPECT_EQ(ReadStore("hash"), before);
    EXPECT_NE(sink.Text().find(row.message), std::string::npos) << sink.Text().substr(0, 400);
    EXPECT_TRUE(sink.Contains(file.string())) << sink.Text().substr(0, 400);
    EXPECT_EQ(Manager().GetTotalCount(), 4);
  }
  // A file that is not there.
  EXPECT_FALSE(Manager().IngestCSV((m_dir / "missing.csv").string(), m_frame));
  EXPECT_EQ(Manager().GetTotalCount(), 4);
}

TEST_F(CountingFiles, ABigListImportsWholeInFileOrder) {
  constexpr size_t kPoints = 60000;
  const std::filesystem::path file = m_dir / "big.csv";
  VelmoraTest::WriteFileBytes(file, MakeBigList(kPoints).text);
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  ASSERT_TRUE(Manager().IngestCSV(file.string(), voxels));
  EXPECT_EQ(Manager().GetTotalCount(), int(kPoints));
  EXPECT_EQ(Manager().GetCountMap()[3], int(kPoints / 7 + (kPoints % 7 > 3)));
  EXPECT_EQ(ReadStore("next"), "4 60000\n");
  std::istringstream stored(ReadStore("points"));
  std::map<std::string, std::string> records;
  for (std::string line; std::getline(stored, line);) {
    const size_t space = line.find(' ');
    records[line.substr(0, space)] = line.substr(space + 1);
  }
  ASSERT_EQ(records.size(), kPoints);
  for (size_t i = 0; i < kPoints; ++i)
    ASSERT_EQ(records[std::to_string(i)], BigListRecord(i)) << "point " << i;
}

TEST_F(CountingFiles, ABigListIsRefusedAtItsFirstBadLine) {
  constexpr size_t kPoints = 60000;
  const std::filesystem::path file = m_dir / "big.csv";
  // Bad lines far apart (in different pieces): the first in the file is the
  // one named, wherever it lies.
  for (const std::set<size_t>& bad :
       {std::set<size_t>{40000, 55000}, std::set<size_t>{5, 59999}, std::set<size_t>{59999}}) {
    const BigList list = MakeBigList(kPoints, bad);
    const size_t line = list.lineOfPoint[*bad.begin()];
    SCOPED_TRACE("line " + std::to_string(line));
    VelmoraTest::WriteFileBytes(file, list.text);
    const std::string before = ReadStore("hash");
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(Manager().IngestCSV(file.string(), m_frame));
    EXPECT_TRUE(sink.Contains(file.string() + " line " + std::to_string(line) +
                              ": y \"zz\" is not a number; nothing was imported"))
        << sink.Text().substr(0, 400);
    EXPECT_EQ(ReadStore("hash"), before);
    EXPECT_EQ(Manager().GetTotalCount(), 4);
  }
}

// An import over stored points leaves exactly the file's records: the old
// ones it overwrites, and every other key under the prefix (ids past the
// file's, keys that are not an id's plain decimal text) is deleted.
TEST_F(CountingFiles, AnImportLeavesOnlyTheFilesRecords) {
  const std::string record(20, '\0');
  for (const char* suffix : {"012", "20", "-1", "+5", "9x"})
    ASSERT_TRUE(m_db.PutValue((std::string("default::countingPoints::") + suffix).c_str(), record));
  std::string text = "color,x,y,z\n";
  for (int i = 0; i < 13; ++i) text += "Blue," + std::to_string(i) + ",0,0\n";
  const std::filesystem::path file = m_dir / "thirteen.csv";
  VelmoraTest::WriteFileBytes(file, text);
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  ASSERT_TRUE(Manager().IngestCSV(file.string(), voxels));
  std::string expected;
  for (int id : {0, 1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9})
    expected +=
        std::to_string(id) + " 20 " + std::to_string(id) + " 0 0 5 " + std::to_string(id) + "\n";
  EXPECT_EQ(ReadStore("points"), expected);
  EXPECT_EQ(ReadStore("next"), "4 13\n");
}

// A big list imported over a bigger one: the batch (its room made while the
// file is parsed) deletes every old record the new list does not overwrite.
TEST_F(CountingFiles, ABigListOverABiggerOneLeavesOnlyItsRecords) {
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  const std::filesystem::path file = m_dir / "big.csv";
  for (const size_t points : {size_t(60000), size_t(30000)}) {
    VelmoraTest::WriteFileBytes(file, MakeBigList(points).text);
    ASSERT_TRUE(Manager().IngestCSV(file.string(), voxels));
  }
  EXPECT_EQ(Manager().GetTotalCount(), 30000);
  EXPECT_EQ(ReadStore("next"), "4 30000\n");
  std::istringstream stored(ReadStore("points"));
  std::map<std::string, std::string> records;
  for (std::string line; std::getline(stored, line);) {
    const size_t space = line.find(' ');
    records[line.substr(0, space)] = line.substr(space + 1);
  }
  ASSERT_EQ(records.size(), 30000u);
  for (size_t i = 0; i < 30000; ++i)
    ASSERT_EQ(records[std::to_string(i)], BigListRecord(i)) << "point " << i;
  // The reload agrees with the store.
  const std::vector<ColorPoint> reloaded = ReloadedById();
  ASSERT_EQ(reloaded.size(), 30000u);
  EXPECT_EQ(reloaded.back().uniqueID, 29999);
}

// A replace of the points is one big write; with the store's write buffer
// full, the next replace makes LevelDB compact the previous list on a thread
// of its own, and the store then closes at once, while that thread still
// works on it (LevelDB's destructor waits for it). The last list is whole
// when the store is opened again, by plyvel and by a fresh project.
TEST_F(CountingFiles, TheStoreClosedRightAfterReplacesReopensWithTheLastListWhole) {
  m_project.reset();
  m_db.Close();
  leveldb::Options small;
  small.write_buffer_size = 64 << 10;
  std::string error;
  ASSERT_TRUE(m_db.Open(small, &error)) << error;
  m_project = MakeProject();
  Manager().InjectDB(m_db);
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  const std::filesystem::path file = m_dir / "big.csv";
  for (const size_t points : {size_t(20000), size_t(60000), size_t(25000)}) {
    VelmoraTest::WriteFileBytes(file, MakeBigList(points).text);
    ASSERT_TRUE(Manager().IngestCSV(file.string(), voxels));
  }
  // The store closes before the project lets its copy of the accessor go:
  // the database is deleted here, while the last compaction runs.
  m_db.Close();
  m_project.reset();
  leveldb::Options options;
  ASSERT_TRUE(m_db.Open(options, &error)) << error;
  EXPECT_EQ(ReadStore("next"), "4 25000\n");
  std::istringstream stored(ReadStore("points"));
  size_t records = 0;
  for (std::string line; std::getline(stored, line); ++records) {
    const size_t space = line.find(' ');
    ASSERT_EQ(line.substr(space + 1), BigListRecord(std::stoul(line.substr(0, space)))) << line;
  }
  EXPECT_EQ(records, 25000u);
  m_project = MakeProject();
  Manager().InjectDB(m_db);
  EXPECT_EQ(Manager().GetTotalCount(), 25000);
}

// The batch's room is sized from the lines of a file's first megabyte; a
// file whose lines grow shorter after it needs more, and still imports
// whole.
TEST_F(CountingFiles, AListWhoseLinesGrowShorterImportsWhole) {
  std::string text = "color,x,y,z\n";
  size_t n = 0;
  for (; text.size() < 1200 * 1024; ++n)
    text +=
        "Violet," + std::to_string(n) + ".000000000000000,1.000000000000000,2.000000000000000\n";
  const size_t longLines = n;
  for (; n < longLines + 200000; ++n) text += "1," + std::to_string(n % 997) + ",3,4\n";
  const std::filesystem::path file = m_dir / "shorter.csv";
  VelmoraTest::WriteFileBytes(file, text);
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  ASSERT_TRUE(Manager().IngestCSV(file.string(), voxels));
  EXPECT_EQ(Manager().GetTotalCount(), int(n));
  EXPECT_EQ(ReadStore("next"), "4 " + std::to_string(n) + "\n");
  std::istringstream stored(ReadStore("points"));
  size_t records = 0;
  for (std::string line; std::getline(stored, line); ++records) {
    std::istringstream fields(line);
    size_t id = 0, bytes = 0, colour = 0, storedId = 0;
    double x = 0, y = 0, z = 0;
    fields >> id >> bytes >> x >> y >> z >> colour >> storedId;
    ASSERT_EQ(storedId, id) << line;
    ASSERT_EQ(colour, id < longLines ? 6u : 1u) << line;
    ASSERT_EQ(x, id < longLines ? double(id) : double(id % 997)) << line;
  }
  EXPECT_EQ(records, n);
}

TEST_F(CountingFiles, JSONColourIdsAndMissingCoordinates) {
  const std::filesystem::path file = m_dir / "ids.json";
  VelmoraTest::WriteFileBytes(file,
                              "// exported elsewhere\n{\"countingList\": 5, \"countingPoints\": "
                              "[{\"color\": 2, \"x\": 1.5}, {\"color\": \"Violet\", \"y\": 2, "
                              "\"z\": null}]}\n");
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  ASSERT_TRUE(Manager().IngestJSON(file.string(), voxels));
  EXPECT_EQ(ReadStore("points"), "0 20 1.5 0 0 2 0\n1 20 0 2 0 6 1\n");
  // A document without the list imports nothing.
  VelmoraTest::WriteFileBytes(file, "{}");
  ASSERT_TRUE(Manager().IngestJSON(file.string(), voxels));
  EXPECT_EQ(ReadStore("points"), "");
  EXPECT_EQ(Manager().GetTotalCount(), 0);
}

// Numbers as other programs spell them read to the float std::from_chars
// gives, bit for bit, whichever way the import reads them: halfway cases,
// signs and zeros, leading zeros, long and over-long digit runs, exponents,
// and many plain decimals. The list is big enough to be parsed in pieces,
// and an old record must go.
TEST_F(CountingFiles, NumbersReadAsFromCharsReadsThem) {
  std::vector<std::string> spellings = {
      "16777217",  // halfway between two floats: the even one
      "16777219", "33554434", "16777217.000000001", "16777216.999999999", "0", "-0", "-0.000000",
      "0.000000", "007.50", "-12.345678", "123456789.123456789", "1234567890123456789",
      "12345678901234567890", "0.1234567890123456789012", "0.12345678901234567890123",
      "3.4028234e38", "1e-3", "+2.5", "1.17549435e-38", "0.0000000000000000000001",
      "9007199254740993", "9007199254740991.5", "1.5e+10",
      "340282346638528859811704183484516925440",
      // Nearest to a double that lies halfway between two floats, but not
      // on it: rounding through that double would settle the tie wrongly.
      "7.762108087539673", "0.0669858269393444", "-0.03068754356354475", "0.5201253592967987",
      "-0.0664222203195095", "0.06586514785885811"};
  std::mt19937_64 random(7);
  for (int i = 0; i < 30000; ++i) {
    const int whole = int(random() % 12);
    const int fraction = int(random() % 22);
    std::string text = random() % 2 ? "-" : "";
    text += std::to_string(random() % 10);
    for (int d = 1; d < whole; ++d) text += char('0' + random() % 10);
    if (fraction > 0) {
      text += '.';
      for (int d = 0; d < fraction; ++d) text += char('0' + random() % 10);
    }
    spellings.push_back(text);
  }
  std::string file = "color,x,y,z\n";
  for (size_t i = 0; i < spellings.size(); ++i)
    file += (i % 3 ? "Cyan," : "4,") + spellings[i] + ",0.5," +
            spellings[spellings.size() - 1 - i] + "\n";
  ASSERT_GT(file.size(), size_t(512 * 1024));
  const std::filesystem::path path = m_dir / "numbers.csv";
  VelmoraTest::WriteFileBytes(path, file);
  ASSERT_TRUE(m_db.PutValue("default::countingPoints::999999999", std::string(20, '\0')));
  ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64, 64, 32));
  voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  ASSERT_TRUE(Manager().IngestCSV(path.string(), voxels));
  const auto expected = [](const std::string& text) {
    const char* begin = text.data() + (text.front() == '+');
    float value = 0.0f;
    EXPECT_EQ(std::from_chars(begin, text.data() + text.size(), value).ec, std::errc()) << text;
    return std::bit_cast<uint32_t>(value);
  };
  // The stored record's bits: x, y, z, colour, id.
  const auto stored = [this](size_t id) {
    std::string bytes;
    EXPECT_TRUE(m_db.GetValue(("default::countingPoints::" + std::to_string(id)).c_str(), bytes));
    std::array<uint32_t, 5> fields{};
    if (bytes.size() == sizeof fields) std::memcpy(fields.data(), bytes.data(), sizeof fields);
    return fields;
  };
  EXPECT_EQ(Manager().GetTotalCount(), int(spellings.size()));
  for (size_t i = 0; i < spellings.size(); ++i) {
    const std::array<uint32_t, 5> record = stored(i);
    const std::string& z = spellings[spellings.size() - 1 - i];
    ASSERT_EQ(record[0], expected(spellings[i])) << spellings[i];
    ASSERT_EQ(record[1], std::bit_cast<uint32_t>(0.5f));
    ASSERT_EQ(record[2], expected(z)) << z;
    ASSERT_EQ(record[3], 4u);
    ASSERT_EQ(record[4], i);
  }
  std::string ignored;
  EXPECT_FALSE(m_db.GetValue("default::countingPoints::999999999", ignored));
}

}  // namespace

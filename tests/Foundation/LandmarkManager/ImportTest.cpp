// The CSV import over a real LevelDB store, from tables written by Python's
// csv module (real quoting) and the store read back by plyvel: columns found
// by header text, rows gathered by label, whole patch grids against
// incomplete ones, quoting, line ends, the coordinate frame, a round trip
// through the export, and bad input that must leave the old landmarks as
// they were.
#include "LandmarkCSVFuzzBody.h"
#include "LandmarkTestSupport.h"
#include "SBFramework/SBAssert.h"
#include "palette/Palette.h"

namespace {

using namespace LandmarkTest;

using ImportRows = std::vector<std::vector<std::string>>;

// Runs tables through IngestCSV and compares both the manager's memory and the store with what was
// there before or what the table says. Rows travel as JSON to a helper that writes the file.
// Import then ingests it and reloads the manager, because ingestion changes the store and leaves
// memory alone until the next load. Points prints the memory and ImportDump the store, so the
// tests for bad input compare dumps taken before and after. The last test feeds stored inputs, cut
// at each length, to the fuzz body.
std::string ImportJson(const ImportRows& rows) {
  std::string out = "[";
  for (size_t r = 0; r < rows.size(); ++r) {
    out += r ? ",[" : "[";
    for (size_t f = 0; f < rows[r].size(); ++f) {
      out += f ? ",\"" : "\"";
      for (char c : rows[r][f]) {
        // Only the backslash is added here; the character itself follows in the last branch below,
        // so a quote becomes \" in the JSON.
        if (c == '"' || c == '\\') out += '\\';
        // JSON strings may not hold raw line breaks, so these two are spelled out. Rows passed in
        // must not contain other control characters.
        if (c == '\n')
          out += "\\n";
        else if (c == '\r')
          out += "\\r";
        else
          out += c;
      }
      out += '"';
    }
    out += ']';
  }
  return out + "]";
}

// The landmark records of the store as plyvel and struct read them.
std::string ImportDump(const std::filesystem::path& folder) {
  return Check("dump " + Quote(folder.string()));
}

class LandmarkImport : public StoreFixture {
 protected:
  std::filesystem::path Write(const ImportRows& rows, bool crlf = false) {
    // The counter gives each call a new name, so a test can write several tables without
    // overwriting an earlier one.
    const auto path = m_dir.Path() / ("table" + std::to_string(m_files++) + ".csv");
    Check("write " + Quote(path.string()) + (crlf ? " crlf " : " lf ") + Quote(ImportJson(rows)));
    return path;
  }
  bool Import(const std::filesystem::path& path,
              const ProjectIO::CoordinateFrame& frame = ProjectIO::CoordinateFrame()) {
    const bool ok = m_manager->IngestCSV(boost::filesystem::path(path.string()), frame);
    // The reload also follows a failed import, so what the tests see afterwards is what the store
    // still holds. Tests that must see untouched memory call IngestCSV directly.
    m_manager->LoadFromDB();
    return ok;
  }
  // Label, colour and positions of every point landmark, in map order.
  std::string Points() const {
    std::ostringstream out;
    for (const auto& p : m_manager->GetPointLandmarks()) {
      // The star marks a multi-placement landmark, and the id comes first, so comparing two of
      // these strings also compares numbering and kind.
      out << p->id << ':' << p->label << (p->isMultiPlacement ? "*" : "") << " (" << p->color.x
          << ',' << p->color.y << ',' << p->color.z << ")";
      for (const auto& placement : p->placements)
        out << " [" << placement.radius << ' ' << placement.position.x << ','
            << placement.position.y << ',' << placement.position.z << ' '
            << placement.labelPosition.x << ',' << placement.labelPosition.y << ','
            << placement.labelPosition.z << ']';
      out << '\n';
    }
    return out.str();
  }
  int m_files = 0;
};

TEST_F(LandmarkImport, TheLabelColumnIsFoundByItsHeaderText) {
  struct Case {
    const char* what;
    std::vector<std::string> header;
    bool result;
  };
  // The label header may be "Landmark" or empty, but a trailing blank is not trimmed and other
  // names are refused. The second case also shows that lower-case x, y and z are found.
  const Case cases[] = {{"Landmark", {"Landmark", "X", "Y", "Z"}, true},
                        {"an empty first field", {"", "x", "y", "z"}, true},
                        {"LABEL with a blank", {"LABEL ", "X", "Y", "Z"}, false},
                        {"Name", {"Name", "X", "Y", "Z"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from one old landmark, so an accepted table must replace it and a refused
    // one must leave it.
    m_manager->CreateLandmark("Old", glm::ivec3(1), false);
    const std::string before = ImportDump(m_dir.Path() / "db");
    EXPECT_EQ(Import(Write({c.header, {"Nasion", "1", "2", "3"}})), c.result);
    if (c.result) {
      // The table has no colour, radius or label position: the colour comes from palette entry 1,
      // the row's line number, the radius is -1 and the label sits at the point. The id is 1
      // although "Old" existed before.
      EXPECT_EQ(Points(), "1:Nasion (" + std::to_string(GetiVec3Color(1).x) + ',' +
                              std::to_string(GetiVec3Color(1).y) + ',' +
                              std::to_string(GetiVec3Color(1).z) + ") [-1 1,2,3 1,2,3]\n");
    } else {
      EXPECT_EQ(ImportDump(m_dir.Path() / "db"), before) << "the store is unchanged";
      EXPECT_EQ(m_manager->GetPointLandmarks().at(0)->label, "Old");
    }
    // Without this the next case would find landmarks of the previous one, and the check for "Old"
    // at index 0 would no longer hold.
    m_manager->DeleteAllLandmarks();
  }
}

TEST_F(LandmarkImport, RowsOfOneLabelMakeOneLandmark) {
  const std::vector<std::string> header = {"LABEL", "R", "G", "B", "Type", "RADIUS", "X", "Y", "Z"};
  // Colours are cut to whole numbers, 30.9 to 30, and the first row of a label sets them for the
  // landmark. B is typed "Point" but has two placements, so it becomes multi-placement. C and D
  // have no coordinates and stay unplaced.
  EXPECT_TRUE(Import(Write({header,
                            {"A", "10", "20", "30.9", "Multi-Point", "0.5", "1", "1", "1"},
                            {"A", "40", "50", "60", "Multi-Point", "0.5", "2", "2", "2"},
                            {"A", "70", "80", "90", "Multi-Point", "0.25", "3", "3", "3"},
                            {"B", "1", "2", "3", "Point", "0.5", "4", "4", "4"},
                            {"B", "1", "2", "3", "Point", "0.5", "5", "5", "5"},
                            {"C", "1", "2", "3", "Point"},
                            {"D"}})));
  EXPECT_EQ(Points(),
            "1:A* (10,20,30) [0.5 1,1,1 1,1,1] [0.5 2,2,2 2,2,2] [0.25 3,3,3 3,3,3]\n"
            "2:B* (1,2,3) [0.5 4,4,4 4,4,4] [0.5 5,5,5 5,5,5]\n"
            "3:C (1,2,3)\n"
            "4:D (" +
                std::to_string(GetiVec3Color(7).x) + ',' + std::to_string(GetiVec3Color(7).y) +
                ',' + std::to_string(GetiVec3Color(7).z) + ")\n");
}

TEST_F(LandmarkImport, WholePatchGridsStayPatchesAndOthersBecomePoints) {
  // A whole grid is 5 x 5 = 25 points; 24 is one short of it. The second round also shows that the
  // patch stored by the first is replaced.
  for (int count : {25, 24}) {
    SCOPED_TRACE(count);
    const auto path = m_dir.Path() / ("patch" + std::to_string(count) + ".csv");
    Check("rows " + Quote(path.string()) + " patch " + std::to_string(count));
    EXPECT_TRUE(Import(path));
    if (count == 25) {
      ASSERT_EQ(m_manager->GetPatchLandmarks().size(), 1u);
      EXPECT_TRUE(m_manager->GetPointLandmarks().empty());
      const auto patch = m_manager->GetPatchLandmarks()[0];
      EXPECT_EQ(patch->targetMeshName, "sphere");
      EXPECT_EQ(patch->color, glm::ivec3(1, 2, 3));
      ASSERT_EQ(patch->grid.size(), 25u);
      int anchors = 0, locks = 0;
      for (const auto& g : patch->grid) {
        anchors += g.isAnchor;
        locks += g.isLocked;
      }
      // A 5 x 5 grid has 4 x 5 - 4 = 16 points on its border and 4 corners; points 0 and 24,
      // tested below, are two of those corners.
      EXPECT_EQ(anchors, 16);
      EXPECT_EQ(locks, 4);
      EXPECT_TRUE(patch->grid[0].isLocked && patch->grid[24].isLocked);
      // Point i of the table lies at (i, 2i, 3i), so point 7 is (7, 14, 21) and the rows fill the
      // grid in their order.
      EXPECT_EQ(patch->grid[7].snapPos, glm::vec3(7, 14, 21));
      EXPECT_NE(ImportDump(m_dir.Path() / "db").find("landmarksPatch::1 v=1 id=1 label=50 n=25"),
                std::string::npos);
    } else {
      EXPECT_TRUE(m_manager->GetPatchLandmarks().empty());
      ASSERT_EQ(m_manager->GetPointLandmarks().size(), 1u);
      const auto point = m_manager->GetPointLandmarks()[0];
      EXPECT_EQ(point->label, "P");
      EXPECT_TRUE(point->isMultiPlacement);
      ASSERT_EQ(point->placements.size(), 24u);
      for (const auto& placement : point->placements) EXPECT_FLOAT_EQ(placement.radius, 0.1f);
      // For the last of the 24 points, i = 23, the label position is the point's own position,
      // (23, 46, 69).
      EXPECT_EQ(point->placements[23].labelPosition, glm::vec3(23, 46, 69));
    }
  }
}

TEST_F(LandmarkImport, QuotingLineEndsAndBlankLinesKeepTheFields) {
  const ImportRows rows = {{"Landmark", "X", "Y", "Z"},
                           {"a, b", "1", "2", "3"},
                           {"two\nlines", "4", "5", "6"},
                           {"say \"hi\"", "7", "8", "9"}};
  ASSERT_TRUE(Import(Write(rows)));
  const std::string plain = Points();
  EXPECT_NE(plain.find("1:a, b ("), std::string::npos) << plain;
  EXPECT_NE(plain.find("2:two\nlines ("), std::string::npos) << plain;
  EXPECT_NE(plain.find("3:say \"hi\" ("), std::string::npos) << plain;
  ASSERT_TRUE(Import(Write(rows, true)));
  // Equal strings mean equal ids too, so the second import numbers its landmarks from 1 again.
  EXPECT_EQ(Points(), plain) << "CRLF";
  // Blank lines between the rows (and a closing line feed) change only the
  // palette colours, which follow the line numbers.
  std::string text = VelmoraTest::ReadFileBytes(Write(rows, true));
  // A field with a line break is written in quotes, so this finds the start of its record. One
  // inserted line is empty and the other holds only blanks; both must be passed over.
  text.insert(text.find("\"two"), "\r\n   \r\n");
  const auto blank = m_dir.Path() / "blank.csv";
  VelmoraTest::WriteFileBytes(blank, text + "\n");
  ASSERT_TRUE(Import(blank));
  const auto points = m_manager->GetPointLandmarks();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1]->label, "two\nlines");
  EXPECT_EQ(points[1]->color, GetiVec3Color(4)) << "line 4 after two blank lines";
  EXPECT_EQ(points[2]->placements[0].position, glm::vec3(7, 8, 9));
}

TEST_F(LandmarkImport, PositionsComeThroughTheFrameIntoProjectSpace) {
  ProjectIO::DBAccessor db;
  // The fixture's manager has its own store, so a second store and manager are set up here with
  // voxel size 2, the size the frame below uses as well.
  OpenStore(db, m_dir.Path() / "scaled", glm::vec3(2, 2, 2));
  Manager manager(nullptr, false);
  manager.InjectDB(db);
  const ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 2), glm::vec3(10, 10, 10));
  ASSERT_TRUE(manager.IngestCSV(Write({{"Landmark", "X", "Y", "Z"}, {"A", "4", "4", "4"}}).string(),
                                frame));
  // Ingestion has written the store by now, but this manager has not loaded it. The 4 of the table
  // is 8 in the store, 4 x 2, and the load further down divides it back to 4.
  EXPECT_TRUE(manager.GetPointLandmarks().empty()) << "in memory after the next load";
  EXPECT_NE(Check("dump " + Quote((m_dir.Path() / "scaled").string())).find("n=1 8.0,8.0,8.0"),
            std::string::npos);
  manager.LoadFromDB();
  EXPECT_EQ(manager.GetPointLandmarks().at(0)->placements.at(0).position, glm::vec3(4, 4, 4));
}

TEST_F(LandmarkImport, ExportThenImportGivesTheSameLandmarks) {
  const auto a = m_manager->CreateLandmark("Nasion, \"left\"", glm::ivec3(1, 2, 3), true);
  m_manager->PlaceLandmark(a, 0.5f, glm::vec3(1.25f, -2, 3), glm::vec3(2, 2, 2), false);
  // All numbers here are exact in binary and short in decimal, so writing them as text changes
  // nothing and the strings can be compared whole.
  m_manager->PlaceLandmark(a, 0.75f, glm::vec3(4, 5, -6.5f), glm::vec3(1, 1, 1), false);
  const auto b = m_manager->CreateLandmark("Bregma", glm::ivec3(9, 8, 7), false);
  m_manager->PlaceLandmark(b, 0.125f, glm::vec3(0.5f, 0.25f, 8), glm::vec3(3, 3, 3), false);
  const std::string before = Points();
  const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2), glm::vec3(64, 64, 16));
  const auto path = m_dir.Path() / "export.csv";
  // The same frame serves both directions; the positions return unchanged only if the import
  // undoes the conversion of the export.
  ASSERT_TRUE(m_manager->DumpPlacedCSV(boost::filesystem::path(path.string()), frame));
  ASSERT_TRUE(Import(path, frame));
  // The colours, the quoted label, the star of the first landmark and the ids 1 and 2 must survive
  // as well.
  EXPECT_EQ(Points(), before);
}

TEST_F(LandmarkImport, BadInputFailsWithItsReasonAndKeepsTheOldLandmarks) {
  const auto old = m_manager->CreateLandmark("Old", glm::ivec3(1), false);
  m_manager->PlaceLandmark(old, 0.5f, glm::vec3(1), glm::vec3(1), false);
  const std::string before = ImportDump(m_dir.Path() / "db");
  const std::string header = "Landmark,X,Y,Z\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"an empty X", header + "A,1,2,3\nB,,2,3\n", "line 2: invalid stof argument"},
      {"a number out of range", header + "A,1e99,2,3\n", "line 1: stof argument out of range"},
      {"an unknown escape", header + "A\\q,1,2,3\n", "line 1: unknown escape sequence"},
      {"a file ending in a backslash", header + "A,1,2,3\\", "line 1: cannot end with escape"},
      {"an escape in the header", "Land\\mark,X\n", "line 0: unknown escape sequence"},
      {"a binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "NUL bytes"},
      {"no label column", "Name,X,Y,Z\nA,1,2,3\n", "no label column"},
      {"an empty file", "", "no label column"},
      {"a negative extra count", "Landmark,Type,ExtraX\nP,Patch,-1\n", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = m_dir.Path() / "bad.csv";
    VelmoraTest::WriteFileBytes(path, c.bytes);
    // A new sink for each case keeps a message from an earlier one from satisfying the check.
    VelmoraTest::RecordingSink log;
    // Import is not used here, because its reload would hide a change made to the landmarks in
    // memory.
    EXPECT_FALSE(m_manager->IngestCSV(path.string(), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_EQ(ImportDump(m_dir.Path() / "db"), before);
    ASSERT_EQ(m_manager->GetPointLandmarks().size(), 1u) << "memory untouched too";
  }
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(
      m_manager->IngestCSV((m_dir.Path() / "missing.csv").string(), ProjectIO::CoordinateFrame()));
  EXPECT_TRUE(log.Contains("cannot be opened")) << log.Text();
  // A spreadsheet's UTF-8 signature before the header is accepted.
  const auto bom = m_dir.Path() / "bom.csv";
  // The header is spelled "Label" and ends in CRLF, so the label is found only once the three
  // signature bytes are set aside.
  VelmoraTest::WriteFileBytes(bom, "\xEF\xBB\xBFLabel,X,Y,Z\r\nA,1,2,3\r\n");
  EXPECT_TRUE(Import(bom));
  EXPECT_EQ(m_manager->GetPointLandmarks().at(0)->label, "A");
}

TEST_F(LandmarkImport, ARowWithoutItsLabelFieldIsSkippedWithItsLine) {
  VelmoraTest::RecordingSink log;
  // The label column comes last, so the row with three fields ends before it. Only that row is
  // dropped; the import goes on and still succeeds.
  EXPECT_TRUE(Import(Write({{"X", "Y", "Z", "Landmark"}, {"1", "2", "3"}, {"4", "5", "6", "B"}})));
  EXPECT_TRUE(log.Contains("line 1 has no label field")) << log.Text();
  EXPECT_EQ(m_manager->GetPointLandmarks().size(), 1u);
}

// With a core, demo mode keeps the store as it is: an import that could not
// store its landmarks must not delete the old ones.
class LandmarkImportGuard : public CoreFixture {};

TEST_F(LandmarkImportGuard, DemoModeRefusesTheImportAndKeepsTheStore) {
  // The old landmark has to be stored before demo mode is switched on, or there would be nothing
  // to keep.
  m_manager->CreateLandmark("Old", glm::ivec3(1), false);
  const auto path = m_dir.Path() / "t.csv";
  VelmoraTest::WriteFileBytes(path, "Landmark,X,Y,Z\nA,1,2,3\n");
  const std::string before = ImportDump(m_dir.Path() / "db");
  ConfigManager::SetBoolVariable("demoMode", true);
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(m_manager->IngestCSV(path.string(), ProjectIO::CoordinateFrame()));
  EXPECT_TRUE(log.Contains("demo mode")) << log.Text();
  EXPECT_EQ(ImportDump(m_dir.Path() / "db"), before);
  // The setting is process-wide, so it is cleared again for later tests. The same file is then
  // accepted, which shows that the setting alone caused the refusal.
  ConfigManager::SetBoolVariable("demoMode", false);
  EXPECT_TRUE(m_manager->IngestCSV(path.string(), ProjectIO::CoordinateFrame()));
  EXPECT_EQ(ImportDump(m_dir.Path() / "db").find("label=4f6c64"), std::string::npos);
}

}  // namespace

namespace {

TEST(LandmarkCSVFuzzInputs, SeedsAndEveryPrefixRunThroughTheFuzzBody) {
  size_t inputs = 0;
  for (const char* where : {"seeds", "regressions"}) {
    const auto folder = VelmoraTest::SourceDir() / "fuzz" / where / "landmark-csv";
    // Either folder may be absent; the minimum of three files at the end keeps the test from
    // passing when nothing was found.
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      // The upper bound is included, so a file of 10 bytes gives 11 runs, from empty input to the
      // whole file. The cuts fall inside quotes, escapes and numbers wherever the file has them.
      for (size_t cut = 0; cut <= bytes.size(); ++cut)
        VelmoraFuzz::LandmarkCSVOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), cut);
      ++inputs;
    }
  }
  EXPECT_GE(inputs, 3u);
}

}  // namespace

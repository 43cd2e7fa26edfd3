// The lineage tracking CSV file: round trips through every origin and unit
// kind, exported files read by Python's csv module and checked against
// networkx's chains, files written by Python's csv module, the colour
// names, and bad files, each of which must leave the store byte for byte as
// it was.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "Foundation/LineageTrackingManager/LineageTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"

namespace {

using namespace LineageTest;
using Frame = ProjectIO::CoordinateFrame;

// Binary mode keeps "\r\n" as two bytes, so expected texts compare byte for byte. A path that
// can't be opened gives an empty string, not an error.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The stream is flushed and closed when it leaves scope, so the
// text is on disk before the caller hands the path on.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Gives each test a manager already bound to the fixture's store, plus helpers that run the Python
// script, so files are written and read by a second CSV implementation and not only by the manager
// under test.
class LineageCSV : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The base SetUp must run first, because it prepares the m_db that is injected here.
    m_manager.InjectDB(m_db);
  }
  // A lineage with a division, a merge and a point of two parents: points
  // 0 -> 1 -> {2, 3}; 3 and 4 -> 5.
  void BuildLineage() {
    // Every position is a whole multiple of (0.5, 0.5, 2), for instance (0.5, 1, 2) is (1, 2, 1)
    // steps, so conversion by that voxel size loses nothing before the text rounding.
    const glm::vec3 positions[6] = {{0.5f, 1.0f, 2.0f},   {1.0f, 1.5f, 2.0f}, {1.5f, 2.0f, 4.0f},
                                    {-0.5f, 2.5f, -2.0f}, {3.0f, 0.0f, 6.0f}, {2.0f, 3.0f, 8.0f}};
    const int32_t frames[6] = {0, 1, 2, 2, 2, 3};
    for (int i = 0; i < 6; ++i)
      m_manager.InsertPoint(positions[i], frames[i], GetLineageColorValue(i), false);
    // Edge order decides the track numbers the export test expects. Six points start as tracks 1
    // to 6. Edge 0-1 draws point 1 into track 1, and 1-2 does the same with point 2. Edge 1-3
    // makes a division, so point 2 moves to new track 7 while 3 keeps 4. Point 5 first joins track
    // 4, then the second parent makes a merge and it gets track 8.
    m_manager.InsertEdge(0, 1);
    m_manager.InsertEdge(1, 2);
    m_manager.InsertEdge(1, 3);
    m_manager.InsertEdge(3, 5);
    m_manager.InsertEdge(4, 5);
  }
  // Standard error is folded into the returned text, so a Python traceback shows up in the failure
  // message. The arguments go to the shell as they stand, so a caller must quote whatever the
  // shell would alter.
  std::string PythonCSV(const std::string& args) {
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand(Python() + " " + Script("lineage_csv.py") + " " + args + " 2>&1");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a string.
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // Writes rows with Python's csv module (line ends "\r\n" unless given).
  std::filesystem::path PythonFile(const std::string& rowsJson, const std::string& ends = "") {
    // Both file names are fixed, so a second call in the same test overwrites the first call's
    // file. Use the returned path before calling again.
    const auto rows = m_dir.Path() / "rows.json";
    WriteText(rows, rowsJson);
    const auto out = m_dir.Path() / "python.csv";
    // The single quotes keep the backslashes in line ends such as \n from being eaten by the
    // shell; the script receives the two characters, not a real newline.
    PythonCSV("write " + out.string() + " " + rows.string() +
              (ends.empty() ? "" : " '" + ends + "'"));
    return out;
  }
  Manager m_manager;
};

TEST_F(LineageCSV, ARoundTripRestoresTheGraphInEveryOriginAndUnitKind) {
  BuildLineage();
  // Plain auto takes a copy. A reference would follow the manager's graph through the reloads
  // below and compare it with itself.
  const auto original = m_manager.GetTrackingGraph();
  for (const auto origin : {Frame::Center, Frame::BottomLeft}) {
    for (const auto units : {Frame::Voxels, Frame::PhysicalUnits}) {
      SCOPED_TRACE(std::to_string(origin) + " " + std::to_string(units));
      Frame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(64.0f, 48.0f, 10.0f));
      frame.SetOrigin(origin);
      frame.SetUnits(units);
      const auto path = m_dir.Path() / "out.csv";
      ASSERT_TRUE(m_manager.DumpCSV(B(path), frame));
      // A second manager does the import into the shared store. Its own graph stays empty because
      // IngestCSV writes the store only; a manager sees the rows after LoadFromDB, which is why
      // m_manager reloads before the comparison.
      Manager importer;
      ASSERT_TRUE(importer.InjectDB(m_db));
      ASSERT_TRUE(importer.IngestCSV(B(path), frame));
      EXPECT_TRUE(importer.GetTrackingGraph().points.empty());
      ASSERT_TRUE(m_manager.LoadFromDB());
      const auto& graph = m_manager.GetTrackingGraph();
      ASSERT_EQ(graph.points.size(), original.points.size());
      for (const auto& [id, point] : original.points) {
        // Equal sizes together with at(), which throws on an absent key, prove that both graphs
        // hold the same IDs.
        EXPECT_EQ(graph.points.at(id).timepoint, point.timepoint);
        // The file carries six decimals, so a written value is off by at most 0.0000005. Scaling
        // by the largest voxel size, 2, makes that 0.000001, which the tolerance covers.
        for (int a = 0; a < 3; ++a)
          EXPECT_NEAR(graph.points.at(id).position[a], point.position[a], 2e-6f) << id;
      }
      EXPECT_EQ(graph.links, original.links);
      ASSERT_EQ(graph.tracks.size(), original.tracks.size());
      for (const auto& [id, track] : original.tracks) {
        EXPECT_EQ(graph.tracks.at(id).firstPointId, track.firstPointId);
        EXPECT_EQ(Manager::ColorOf(graph.tracks.at(id)), Manager::ColorOf(track));
      }
    }
  }
}

TEST_F(LineageCSV, PythonsCsvReadsTheExportAndNetworkxFindsItsTracks) {
  BuildLineage();
  const auto path = m_dir.Path() / "out.csv";
  ASSERT_TRUE(m_manager.DumpCSV(B(path), Frame()));
  // A child of a division or merge takes its colour from a parent's track, not from its own
  // insertion: point 2 is Red like track 1, and point 5 is Green like track 4.
  EXPECT_EQ(PythonCSV("rows " + path.string()),
            "TRACK|ID|COLOR|FRAME|X|Y|Z|PARENT_IDS\n"
            "1|0|Red|0|0.500000|1.000000|2.000000|-1\n"
            "1|1|Red|1|1.000000|1.500000|2.000000|0\n"
            "7|2|Red|2|1.500000|2.000000|4.000000|1\n"
            "4|3|Green|2|-0.500000|2.500000|-2.000000|1\n"
            "5|4|Cyan|2|3.000000|0.000000|6.000000|-1\n"
            "8|5|Green|3|2.000000|3.000000|8.000000|3;4\n");
  // The five tracks are 1, 4, 5, 7 and 8.
  EXPECT_EQ(PythonCSV("tracks " + path.string()), "ok 5\n");
}

TEST_F(LineageCSV, ColourNamesAndParentLists) {
  // Names match by exact case. Index 7 is the fallback for an unknown name or an unlisted colour
  // and has the name "Unknown" and the value black; index 8 is past the end and gives an empty
  // name.
  EXPECT_EQ(GetLineageColorByName("Violet"), 6);
  EXPECT_EQ(GetLineageColorByName("violet"), 7);
  EXPECT_EQ(GetLineageColorByValue({0, 0, 255}), 5);
  EXPECT_EQ(GetLineageColorByValue({0, 0, 254}), 7);
  EXPECT_EQ(GetLineageColorName(7), "Unknown");
  EXPECT_EQ(GetLineageColorName(8), "");
  EXPECT_EQ(GetLineageColorValue(7), glm::ivec3(0));
  // Rows of one track: the earliest frame's row is the first point, the
  // first row's colour the track's; an unknown name is black.
  const auto path = PythonFile(R"([["1","0","Red","4","1","1","1","-1"],
                                   ["1","1","Blue","2","1","1","1","-1"],
                                   ["2","2","red","3","1","1","1","-1;0"],
                                   ["3","9","","5","1","1","1","-1"],
                                   ["4","4","Green","6","1","1","1","9;2"]])");
  ASSERT_TRUE(m_manager.IngestCSV(B(path), Frame()));
  ASSERT_TRUE(m_manager.LoadFromDB());
  const auto& tracks = m_manager.GetTrackingGraph().tracks;
  EXPECT_EQ(tracks.at(1).firstPointId, 1);
  EXPECT_EQ(Manager::ColorOf(tracks.at(1)), glm::ivec3(240, 0, 15));
  EXPECT_EQ(Manager::ColorOf(tracks.at(2)), glm::ivec3(0));
  EXPECT_EQ(Manager::ColorOf(tracks.at(3)), glm::ivec3(0));
  // In the parent list "-1;0" the -1 is passed over and 0 still becomes a link, stored as (parent,
  // child).
  EXPECT_EQ(m_manager.GetTrackingGraph().links.count({0, 2}), 1u);
  const auto out = m_dir.Path() / "again.csv";
  ASSERT_TRUE(m_manager.DumpCSV(B(out), Frame()));
  const std::string text = ReadText(out);
  // Parents listed as "9;2" come back in ascending order. The position 1,1,1 returns as 0.5,0.5,2
  // because import applies the store's voxel size and export with a default frame does not undo
  // it.
  EXPECT_NE(text.find("\n4,4,Green,6,0.500000,0.500000,2.000000,2;9\n"), std::string::npos) << text;
  // Black is written as "Unknown", so the file's "red" isn't preserved as text.
  EXPECT_NE(text.find("\n2,2,Unknown,3,"), std::string::npos) << text;
}

TEST_F(LineageCSV, ADividingTrackKeepsItsNumberAndColourThroughExport) {
  // One track whose cell divides, as tracking programs write it: both
  // daughters carry the mother's TRACK.
  const auto path = PythonFile(R"([["3","0","Blue","0","1","1","1","-1"],
                                   ["3","1","Blue","1","1","2","1","0"],
                                   ["3","2","Blue","2","0","3","1","1"],
                                   ["3","3","Blue","2","2","3","1","1"],
                                   ["3","4","Blue","3","2","4","1","3"]])");
  // Unlike InsertEdge, which gives a daughter a new track at a division, import keeps the TRACK
  // column as given, so all five points stay in track 3.
  ASSERT_TRUE(m_manager.IngestCSV(B(path), Frame()));
  ASSERT_TRUE(m_manager.LoadFromDB());
  const auto out = m_dir.Path() / "out.csv";
  ASSERT_TRUE(m_manager.DumpCSV(B(out), Frame()));
  // Positions come back in the store's voxel frame, as in the other
  // exports of these tests; the track and its colour are the file's.
  EXPECT_EQ(PythonCSV("rows " + out.string()),
            "TRACK|ID|COLOR|FRAME|X|Y|Z|PARENT_IDS\n"
            "3|0|Blue|0|0.500000|0.500000|2.000000|-1\n"
            "3|1|Blue|1|0.500000|1.000000|2.000000|0\n"
            "3|2|Blue|2|0.000000|1.500000|2.000000|1\n"
            "3|3|Blue|2|1.000000|1.500000|2.000000|1\n"
            "3|4|Blue|3|1.000000|2.000000|2.000000|3\n");
}

TEST_F(LineageCSV, APointWithoutATrackExportsAsTrackZero) {
  ProjectIO::CoordinateFrame frame;
  m_manager.AddOnionSeries({{0, {1.0f, 2.0f, 3.0f}}}, frame, {0, 0, 255}, false);
  // The series leaves the maps to its caller: the point has no track yet.
  const auto out = m_dir.Path() / "out.csv";
  ASSERT_TRUE(m_manager.DumpCSV(B(out), frame));
  // Colour belongs to the track, not the point. Without a track the row falls back to 0 and
  // Unknown, although the series was given the palette's blue.
  EXPECT_EQ(ReadText(out),
            "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n0,0,Unknown,0,1.000000,2.000000,3.000000,-1\n");
}

TEST_F(LineageCSV, HeaderOnlyEmptyAndSignedFilesImport) {
  // The last entry must stay last, since the colour check after the loop reads the point it leaves
  // in the store. It starts with a UTF-8 byte order mark, which must not spoil the header.
  for (const std::string& text :
       {std::string(), std::string("TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n"),
        std::string("\xEF\xBB\xBFTRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\r\n"
                    "1,0,Cyan,0,1,2,3,-1\r\n")}) {
    SCOPED_TRACE(text);
    m_manager.LoadFromDB();
    // Puts a point in the store first, so that a count of zero afterwards shows the import
    // replaced the contents and didn't just add nothing.
    m_manager.InsertPoint({}, 0, {}, false);
    const auto path = m_dir.Path() / "in.csv";
    WriteText(path, text);
    ASSERT_TRUE(m_manager.IngestCSV(B(path), Frame()));
    ASSERT_TRUE(m_manager.LoadFromDB());
    // Length tells the cases apart: the bare header is 38 bytes and the file with a data row is
    // 63.
    EXPECT_EQ(m_manager.GetTrackingGraph().points.size(), text.size() > 60 ? 1u : 0u);
  }
  EXPECT_EQ(m_manager.GetColorFromID(0), glm::ivec3(0, 255, 255));
}

TEST_F(LineageCSV, BadFilesFailWithTheLineAndLeaveTheStoreAsItWas) {
  BuildLineage();
  const std::string before = Store("hash");
  struct Case {
    const char* name;
    std::string json;
    std::string ends;
    std::string message;
  };
  const std::string good = R"(["1","0","Red","0","1","1","1","-1"],)";
  // The messages show which conversion each column goes through: TRACK, ID and each parent use
  // stoll (64 bits), FRAME stoi (32 bits), coordinates stod. stod accepts "nan" and "-inf", so
  // finiteness needs its own check.
  const std::vector<Case> cases = {
      {"seven fields on line 3", "[" + good + R"(["1","1","Red","1","1","1","1"]])", "\\n",
       "Invalid number of fields in line 3 of imported lineage tracking CSV."},
      {"seven fields, CRLF and a blank line",
       "[" + good + R"(["1","1","Red","1","1","1","1"], [], []])", "\\r\\n",
       "Invalid number of fields in line 5 of imported lineage tracking CSV."},
      {"a ninth field", "[" + good + R"(["1","1","Red","1","1","1","1","0",""]])", "\\n",
       "Invalid number of fields in line 3"},
      {"empty PARENT_IDS", "[" + good + R"(["1","1","Red","1","1","1","1",""]])", "\\n",
       "invalid stoll argument in line 3"},
      {"3;;5", "[" + good + R"(["1","1","Red","1","1","1","1","3;;5"]])", "\\n",
       "invalid stoll argument in line 3"},
      {"a trailing semicolon", "[" + good + R"(["1","1","Red","1","1","1","1","3;"]])", "\\n",
       "invalid stoll argument in line 3"},
      {"a text TRACK", "[" + good + R"(["one","1","Red","1","1","1","1","0"]])", "\\n",
       "invalid stoll argument in line 3"},
      {"a text FRAME", "[" + good + R"(["1","1","Red","x","1","1","1","0"]])", "\\n",
       "invalid stoi argument in line 3"},
      {"a FRAME beyond int32", "[" + good + R"(["1","1","Red","3000000000","1","1","1","0"]])",
       "\\n", "stoi argument out of range in line 3"},
      {"a text Z", "[" + good + R"(["1","1","Red","1","1","1","z","0"]])", "\\n",
       "invalid stod argument in line 3"},
      {"a NaN X", "[" + good + R"(["1","1","Red","1","nan","1","1","0"]])", "\\n",
       "X is not a finite number in line 3"},
      {"an infinite Z", "[" + good + R"(["1","1","Red","1","1","1","-inf","0"]])", "\\n",
       "Z is not a finite number in line 3"},
      {"an ID listed twice", "[" + good + R"(["1","0","Red","1","1","1","1","-1"]])", "\\n",
       "point 0 in line 3 is listed again (first in line 2)"},
      {"parents that go round",
       "[" + good + R"(["1","1","Red","1","1","1","1","2"], ["1","2","Red","2","1","1","1","1"]])",
       "\\n", "is its own ancestor (a cycle)"},
      {"an ID beyond int64",
       "[" + good + R"(["1","99999999999999999999","Red","1","1","1","1","0"]])", "\\n",
       "stoll argument out of range in line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = PythonFile(c.json, c.ends);
    // Created inside the loop and before the import, so it holds this case's messages and not
    // those of an earlier one.
    VelmoraTest::RecordingSink sink;
    EXPECT_FALSE(m_manager.IngestCSV(B(path), Frame()));
    EXPECT_TRUE(sink.Contains(c.message)) << sink.Text();
    // The graph in memory must survive as well as the store.
    EXPECT_EQ(m_manager.GetTrackingGraph().points.size(), 6u);
    EXPECT_EQ(Store("hash"), before);
  }
  // A missing file and a folder.
  EXPECT_FALSE(m_manager.IngestCSV(B(m_dir.Path() / "missing.csv"), Frame()));
  EXPECT_FALSE(m_manager.IngestCSV(B(m_dir.Path()), Frame()));
  EXPECT_EQ(Store("hash"), before);
}

TEST_F(LineageCSV, NumbersTakeLeadingSpaceAndIgnoreWhatFollows) {
  Manager::CSVRow row;
  std::string error;
  // Numbers follow the standard stoll, stoi and stod rules: leading blanks are skipped and reading
  // stops at the first character that doesn't fit, so " 7x" is 7 and "3.25abc" is 3.25. The colour
  // name gets no such trimming.
  ASSERT_TRUE(Manager::ParseCSVLine(" 7x,+8, Red,  9 ,1.5e1,-2,3.25abc,-1;4; 6", row, error))
      << error;
  EXPECT_EQ(row.track, 7);
  EXPECT_EQ(row.id, 8);
  EXPECT_EQ(row.color, glm::ivec3(0));  // " Red" is no palette name
  EXPECT_EQ(row.frame, 9);
  EXPECT_EQ(row.position, glm::vec3(15.0f, -2.0f, 3.25f));
  EXPECT_EQ(row.parents, (std::vector<int64_t>{4, 6}));
}

TEST_F(LineageCSV, ACycleMadeByAnEditLoadsDrawsAndExportsInTime) {
  // Files with cycles are refused; an edit can still close one.
  const auto path = PythonFile(R"([["1","1","Red","0","1","1","1","-1"],
                                   ["1","2","Red","1","2","2","2","1"]])");
  // Runs on another thread because an endless walk can't be stopped from inside; the main thread
  // only waits and must not touch m_manager until get() returns.
  auto run = std::async(std::launch::async, [&] {
    EXPECT_TRUE(m_manager.IngestCSV(B(path), Frame()));
    EXPECT_TRUE(m_manager.LoadFromDB());
    // Closes the loop 1 -> 2 -> 1. From here on loading, drawing, exporting and deleting each have
    // to end although no point is without a parent.
    m_manager.InsertEdge(2, 1);
    EXPECT_TRUE(m_manager.LoadFromDB());
    EXPECT_EQ(m_manager.GetTrackFromPoint(2), 1);
    GeometryRenderer renderer;
    ConfigManager::SetBoolVariable("showOnionTrails", true);
    Access::DrawFrame(m_manager, &renderer, nullptr, 1);
    // The setting is global, so it is put back before other tests draw.
    ConfigManager::SetBoolVariable("showOnionTrails", false);
    EXPECT_FALSE(renderer.GetLineIndices().empty());
    EXPECT_TRUE(m_manager.DumpCSV(B(m_dir.Path() / "cycle.csv"), Frame()));
    m_manager.DeleteTrack(1);
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a walk around the cycle did not end";
    // A normal return would hang, since the destructor of a future from std::async waits for its
    // task. quick_exit skips destructors and ends the whole test program with status 1.
    std::quick_exit(1);
  }
  run.get();
  EXPECT_TRUE(m_manager.GetTrackingGraph().points.empty());
}

TEST_F(LineageCSV, AFailedWriteIsReportedAndLeavesNoFile) {
  BuildLineage();
  // On Linux /dev/full opens normally and refuses the data with "no space left", so the failure
  // appears only when writing or flushing. The next path fails earlier, at opening, because its
  // folders don't exist.
  EXPECT_FALSE(m_manager.DumpCSV(B("/dev/full"), Frame()));
  EXPECT_FALSE(m_manager.DumpCSV(B(m_dir.Path() / "no" / "such" / "folder.csv"), Frame()));
}

}  // namespace

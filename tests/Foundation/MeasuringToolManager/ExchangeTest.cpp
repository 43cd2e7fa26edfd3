// Measurement CSV and JSON files through managers without a core, as the
// project metadata's export and import operations use them: read back with
// Python's csv and json modules and jq, imported into a real LevelDB store
// checked with plyvel, and refused whole on bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Foundation/MeasuringToolManager/MeasuringTestSupport.h"
#include "FuzzBodies.h"

namespace {

using namespace MeasuringTest;
using Frame = ProjectIO::CoordinateFrame;

// Fixture for managers that work on a store alone. A test usually fills the store with StoreSome,
// loads a fresh manager from it, exports or imports a file in the temporary folder, and then
// checks the result through another manager, a dump of the store or an external program.
class MeasuringExchange : public StoreFixture {
 protected:
  // The manager's file methods take Boost paths while the test helpers use the standard ones; the
  // conversion goes through the path's string.
  static boost::filesystem::path P(const std::filesystem::path& p) { return p.string(); }
  // Writes the text byte for byte, so that CR LF endings reach the importer unchanged. A second
  // call with the same name in one test replaces the file.
  std::filesystem::path File(const std::string& name, const std::string& text) {
    const std::filesystem::path path = m_dir.Path() / name;
    VelmoraTest::WriteFileBytes(path, text);
    return path;
  }
  // Error output is joined to the normal output, so a failing tool's message appears in the test
  // log and a stray warning breaks the exact comparisons. A non-zero status marks the test as
  // failed but still returns the text.
  std::string Run(const std::string& command) {
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
  // Two length measurements and two angles, stored through a manager.
  void StoreSome() {
    Manager manager;
    manager.LoadFromDB(DB());
    // The distances are passed in, not worked out here: from (1, 2, 3) to (4, 6, 3) is a 3-4-5
    // triangle, hence 5.
    manager.AddLengthMeasurement({{1, 2, 3}, {4, 6, 3}}, {0, 5});
    manager.AddLengthMeasurement({{0, 0, 0}, {0, 0, 1}, {0, 1, 1}}, {0, 1, 1});
    // The vertex is the second argument. This angle is 90 degrees, between the x and z axes; the
    // next has its vertex between two points on the x axis and is 180.
    manager.AddAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 0, 2});
    manager.AddAngleMeasurement({0, 0, 0}, {1, 0, 0}, {3, 0, 0});
  }
};

TEST_F(MeasuringExchange, AnEmptyProjectExportsAHeaderAndNullArrays) {
  Manager manager;
  manager.LoadFromDB(DB());
  const Frame frame;
  ASSERT_TRUE(manager.DumpCSV(P(m_dir.Path() / "empty.csv"), frame));
  ASSERT_TRUE(manager.DumpJSON(P(m_dir.Path() / "empty.json"), frame));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_dir.Path() / "empty.csv"), "x1,y1,z1,...,xn,yn,zn\n");
  // jq gives null for a key that is absent as well as for one written as null, so this check
  // accepts both forms.
  EXPECT_EQ(Run("jq -c '[.measurements, .angles]' " + (m_dir.Path() / "empty.json").string()),
            "[null,null]\n");
}

TEST_F(MeasuringExchange, ExportsReadWithPythonAndJqInTheProjectFrame) {
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(2, 2, 2)));
  StoreSome();
  Manager manager;
  manager.LoadFromDB(DB());
  // A corner origin in voxels: (x / 2 + 5, ...).
  Frame frame(glm::vec3(2, 2, 2), glm::vec3(10, 10, 10));
  frame.SetOrigin(Frame::BottomLeft);
  frame.SetUnits(Frame::Voxels);
  const auto csv = m_dir.Path() / "m.csv";
  const auto json = m_dir.Path() / "m.json";
  ASSERT_TRUE(manager.DumpCSV(P(csv), frame));
  ASSERT_TRUE(manager.DumpJSON(P(json), frame));
  // The leading number counts fields: two anchors give six coordinates plus the empty field after
  // a closing comma, so 7, and three give 10. The anchor (1, 2, 3) becomes (1 / 2 + 5, 2 / 2 + 5,
  // 3 / 2 + 5) = (5.5, 6, 6.5).
  EXPECT_EQ(Run("/usr/bin/python3 " + Script("exchange_check.py") + " csv " + csv.string()),
            "x1,y1,z1,...,xn,yn,zn\n"
            "7 5.5000 6.0000 6.5000|7.0000 8.0000 6.5000\n"
            "10 5.0000 5.0000 5.0000|5.0000 5.0000 5.5000|5.0000 5.5000 5.5000\n");
  // Lengths follow the frame's units, so 5 becomes 2.5 voxels and 1 + 1 becomes 1. The corner
  // origin shifts points but not lengths, and the angles stay the same because the voxel is a
  // cube.
  EXPECT_EQ(Run("/usr/bin/python3 " + Script("exchange_check.py") + " json " + json.string()),
            "measurement 2 2.5000\nmeasurement 3 1.0000\nangle 90.0000\nangle 180.0000\n");
  // 90 within single-precision rounding (the float nearest is 90.00001).
  EXPECT_EQ(Run("jq -c '(.angles[0].angle * 1000 | round), .measurements[0].anchors[1]' " +
                json.string()),
            "90000\n{\"x\":7,\"y\":8,\"z\":6.5}\n");
}

TEST_F(MeasuringExchange, CsvLinesImportAsProjectSpaceWithCrLfLikeLf) {
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(2, 2, 2)));
  // Both passes use the same store, so the second import has to replace the two measurements of
  // the first, not add to them.
  for (const char* ending : {"\n", "\r\n"}) {
    SCOPED_TRACE(ending[0] == '\r' ? "CRLF" : "LF");
    const std::string e = ending;
    // One file covers several accepted forms: a line with a closing comma, an empty line that
    // makes no measurement, spaces around numbers, and a last point without a comma.
    const auto path = File("in.csv", "x1,y1,z1,...,xn,yn,zn" + e + "1,2,3,4,5,6," + e + e +
                                         " 0.5 , 0 , 0 ,1,0,0,1,1,0" + e);
    Manager manager;
    manager.LoadFromDB(DB());
    ASSERT_TRUE(manager.IngestCSV(P(path)));
    const auto lengths = manager.GetLengthMeasurements();
    ASSERT_EQ(lengths.size(), 2u);
    ASSERT_EQ(lengths[0].size(), 2u);
    // (1, 2, 3) to (4, 5, 6) is 3 along each axis, so the length is the square root of 27. The
    // other line steps 0.5 and then 1, which sums to 1.5.
    EXPECT_FLOAT_EQ(lengths[0][1].distanceFromPrevious, std::sqrt(27.0f));
    EXPECT_FLOAT_EQ(lengths[0][1].distanceSum, std::sqrt(27.0f));
    EXPECT_FLOAT_EQ(lengths[1][2].distanceSum, 1.5f);
    const std::string dump = m_store.Dump();
    EXPECT_NE(dump.find("distanceMeasurements::1::1 20 0.5 1 1.5 0 0\n"), std::string::npos)
        << dump;
    // Positions are stored divided by the voxel size, (4, 5, 6) / 2 = (2, 2.5, 3), while the two
    // distances stay in project units.
    EXPECT_NE(dump.find("distanceMeasurements::1::2 20 2 2.5 3 5.19615 5.19615\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("numberOfMeasurements 4 2"), std::string::npos) << dump;
    Manager reloaded;
    reloaded.LoadFromDB(DB());
    ASSERT_EQ(reloaded.GetLengthMeasurements().size(), 2u);
    // Loading multiplies by the voxel size again. Exact equality holds because halving and
    // doubling these values loses no bits.
    EXPECT_EQ(reloaded.GetLengthMeasurements()[0][1].position, glm::vec3(4, 5, 6));
  }
}

TEST_F(MeasuringExchange, AHeaderOnlyCsvClearsLengthsAndKeepsAngles) {
  StoreSome();
  // Puts a label place in the store directly, so the import has one to remove along with the
  // lengths.
  ASSERT_TRUE(DB().PutExperimentValue("measurementsLabelPos::1", glm::vec3(1, 1, 1)));
  Manager manager;
  manager.LoadFromDB(DB());
  ASSERT_TRUE(manager.IngestCSV(P(File("header.csv", "x1,y1,z1,...,xn,yn,zn"))));
  EXPECT_TRUE(manager.GetLengthMeasurements().empty());
  const std::string dump = m_store.Dump();
  EXPECT_EQ(dump.find("distanceMeasurements"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("measurementsLabelPos"), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfMeasurements 4 0"), std::string::npos) << dump;
  // The space after the 2 ends the key, so a longer number that begins with 2 cannot match.
  EXPECT_NE(dump.find("angleMeasurements::2 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfAngles 4 2"), std::string::npos) << dump;
}

TEST_F(MeasuringExchange, JsonRoundTripsThroughEveryFrame) {
  ASSERT_TRUE(DB().Put("voxelSize", glm::vec3(0.5f, 1, 2)));
  StoreSome();
  Manager original;
  original.LoadFromDB(DB());
  const std::string stored = m_store.Dump();
  for (Frame::Origin origin : {Frame::Center, Frame::BottomLeft}) {
    for (Frame::Units units : {Frame::Voxels, Frame::PhysicalUnits}) {
      SCOPED_TRACE(testing::Message() << origin << " " << units);
      // Three different voxel sizes and three different volume sizes, so that mixing up axes in
      // either direction of the conversion moves the points.
      Frame frame(glm::vec3(0.5f, 1, 2), glm::vec3(64, 32, 16));
      frame.SetOrigin(origin);
      frame.SetUnits(units);
      const auto path = m_dir.Path() / "round.json";
      ASSERT_TRUE(original.DumpJSON(P(path), frame));
      Manager importer;
      importer.LoadFromDB(DB());
      ASSERT_TRUE(importer.IngestJSON(P(path), frame));
      // A JSON import changes the store and not the importer's own lists, so a third manager has
      // to load the result. The original is loaded once, before the loops, and stays the reference
      // while the store is rewritten.
      Manager back;
      back.LoadFromDB(DB());
      const auto a = original.GetLengthMeasurements();
      const auto b = back.GetLengthMeasurements();
      ASSERT_EQ(a.size(), b.size());
      for (size_t m = 0; m < a.size(); ++m) {
        ASSERT_EQ(a[m].size(), b[m].size());
        for (size_t k = 0; k < a[m].size(); ++k) {
          // A tolerance, since converting to the frame, to text and back can round the values.
          EXPECT_NEAR(glm::length(a[m][k].position - b[m][k].position), 0.0f, 1e-4f);
          EXPECT_NEAR(a[m][k].distanceSum, b[m][k].distanceSum, 1e-4f);
        }
      }
      ASSERT_EQ(back.GetAngleMeasurements().size(), 2u);
      for (size_t n = 0; n < 2; ++n)
        EXPECT_NEAR(back.GetAngleMeasurements()[n].angleDegrees,
                    original.GetAngleMeasurements()[n].angleDegrees, 1e-2f);
    }
  }
  (void)stored;
}

TEST_F(MeasuringExchange, ADocumentWithoutAnglesRemovesTheStoredOnes) {
  StoreSome();
  Manager manager;
  manager.LoadFromDB(DB());
  // A missing coordinate counts as 0, so the anchors are (1, 0, 0) and (0, 2, 0), and their
  // distance is the square root of 1 + 4, 2.23607. The empty object still counts as a measurement,
  // which makes two.
  ASSERT_TRUE(manager.IngestJSON(
      P(File("lengths.json", R"({"measurements": [{"anchors": [{"x": 1}, {"y": 2}]}, {}]})")),
      Frame()));
  const std::string dump = m_store.Dump();
  EXPECT_EQ(dump.find("angleMeasurements"), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfAngles 4 0"), std::string::npos) << dump;
  EXPECT_NE(dump.find("numberOfMeasurements 4 2"), std::string::npos) << dump;
  EXPECT_NE(dump.find("distanceMeasurements::1::2 20 0 2 0 2.23607 2.23607"), std::string::npos)
      << dump;
  // The manager's own lists are not changed by a JSON import.
  EXPECT_EQ(manager.GetAngleMeasurements().size(), 2u);
}

TEST_F(MeasuringExchange, BadFilesAreRefusedWholeAndTheStoreStaysAsItWas) {
  StoreSome();
  struct Row {
    const char* name;
    bool json;
    std::string text;
    const char* message;
  };
  std::string huge = R"({"measurements": [)";
  // The loop includes its upper bound, so it writes 1000001 empty objects, one more than the limit
  // named in the expected message.
  for (int i = 0; i <= 1000000; ++i) huge += i ? ",{}" : "{}";
  huge += "]}";
  const Row rows[] = {
      {"broken JSON", true, R"({"measurements": [)", "Error parsing json file"},
      {"a string for x", true, R"({"measurements": [{"anchors": [{"x": "abc"}]}]})",
       "measurements[0].anchors[0].x is not a number"},
      {"a number for anchors", true, R"({"measurements": [{"anchors": 5}]})",
       "measurements[0].anchors is not an array"},
      {"an array for a point", true, R"({"angles": [{"ref2": [1, 2, 3]}]})",
       "angles[0].ref2 is not an object"},
      {"a huge array", true, huge, "more than 1000000"},
      {"a word", false, "x1,y1,z1\n1,2,3,\n1,2,abc,\n", "line 3: field 3 (\"abc\")"},
      {"two numbers left", false, "x1,y1,z1\r\n1,2,3,4,5,\r\n",
       "line 2: it ends in an incomplete point of 2 numbers"},
      {"one number left", false, "x1,y1,z1\n1,2,3\n\n7\n",
       "line 4: it ends in an incomplete point of 1 number"},
      {"an empty field", false, "x1,y1,z1\n1,,3,\n", "line 2: field 2"},
      {"not finite", false, "x1,y1,z1\n1,2,nan,\n", "line 2: field 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Hashed before the manager loads, so the later comparison covers the load as well as the
    // refused import.
    const std::string before = m_store.Hash();
    Manager manager;
    manager.LoadFromDB(DB());
    // Created after the load, so the log it holds comes from the import.
    VelmoraTest::RecordingSink log;
    const auto path = File(row.json ? "bad.json" : "bad.csv", row.text);
    EXPECT_FALSE(row.json ? manager.IngestJSON(P(path), Frame()) : manager.IngestCSV(P(path)));
    EXPECT_TRUE(log.Contains(row.message)) << log.Text();
    EXPECT_EQ(m_store.Hash(), before);
    // A successful CSV import replaces the manager's lengths, so finding the two from StoreSome
    // shows that good lines ahead of a bad one were not taken over either.
    EXPECT_EQ(manager.GetLengthMeasurements().size(), 2u);
  }
}

TEST_F(MeasuringExchange, PathsThatCannotBeUsedReportFalse) {
  StoreSome();
  Manager manager;
  manager.LoadFromDB(DB());
  const std::string before = m_store.Hash();
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(manager.IngestCSV(P(m_dir.Path() / "missing.csv")));
  EXPECT_TRUE(log.Contains(
      "Path provided to MeasuringToolManager::IngestCSV could not be used to open file."))
      << log.Text();
  EXPECT_FALSE(manager.IngestJSON(P(m_dir.Path() / "missing.json"), Frame()));
  EXPECT_TRUE(log.Contains("Error parsing json file")) << log.Text();
  EXPECT_EQ(m_store.Hash(), before);
  // Drops the import messages, so that the path searched for below must come from the export.
  log.Clear();
  // The parent folder does not exist, and the export is expected to fail without creating it.
  const auto unwritable = m_dir.Path() / "no-such-folder" / "out.csv";
  EXPECT_FALSE(manager.DumpCSV(P(unwritable), Frame()));
  EXPECT_TRUE(log.Contains(unwritable.string())) << log.Text();
  EXPECT_FALSE(manager.DumpJSON(P(m_dir.Path() / "no-such-folder" / "out.json"), Frame()));
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

}  // namespace

namespace {

// The fuzz bodies over their seeds and kept regressions: each input must run
// to its end (a body aborts on a broken rule).
TEST(MeasuringFuzzInputs, SeedsAndRegressionsRunThroughTheFuzzBodies) {
  size_t inputs = 0;
  for (const char* name : {"measuring-json", "measuring-csv"}) {
    for (const char* kind : {"seeds", "regressions"}) {
      const auto folder = VelmoraTest::SourceDir() / "fuzz" / kind / name;
      // A kind without a folder is skipped, so wrong paths would pass unnoticed here; the count at
      // the end catches a run that found nothing.
      if (!std::filesystem::exists(folder)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The string owns the bytes that data points into, so it has to live until the fuzz body
        // returns.
        const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (std::string(name) == "measuring-json")
          VelmoraFuzz::MeasuringJSONImportOneInput(data, bytes.size());
        else
          VelmoraFuzz::MeasuringCSVLineOneInput(data, bytes.size());
        ++inputs;
      }
    }
  }
  EXPECT_GE(inputs, 2u);
}

}  // namespace

// The annotation families of the metadata layer over a real database: point
// records (counting points, labels), tracks, measurements, skeletons,
// structures, DVID fields and region bounds. Files the layer writes are read
// back by independent Python readers; the stored keys by plyvel.

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/mat4x4.hpp>

#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/Molecular/MolecularStructure.h"
#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/MessageBox.h"
#include "serialisation/SBRecords.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Opens up dbAccessor through DB(), so a test can plant raw keys and read stored bytes beside the
// project's own calls. The fixed name gives ProjectMeta an answer without a real project behind
// it.
class RecordsProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  DBAccessor& DB() { return dbAccessor; }
};

// Every test gets its own fixture object, and with it a new database holding two experiments: E,
// which is current, and F, which shows whether a call on E leaks into its neighbour. Message boxes
// raised during a test are recorded instead of shown.
class RecordFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp makes gtest skip the test body when the database does not open, so no test
    // goes on with a closed one.
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
    ASSERT_TRUE(project.AddExperiment("E"));
    ASSERT_TRUE(project.AddExperiment("F"));
    // Calls without an experiment argument, such as ImportCountLists, and the accessor's
    // Experiment methods work on the current experiment. The tests count on this being E.
    ASSERT_TRUE(project.SetExperiment("E"));
    // Answers Ok to each box and keeps its text. The lambda holds this, so it must not stay
    // installed once the fixture is gone; TearDown puts the former responder back.
    previous =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          boxes.push_back(r.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override { SB::Platform::SetMessageBoxResponder(previous); }

  // Collects the full stored keys, experiment part included, in the order the iterator gives them.
  // Callers therefore pass prefixes such as "E::labels::", not the bare family name.
  std::vector<std::string> Keys(const std::string& prefix) {
    std::vector<std::string> keys;
    for (ProjectIO::DBIterator it(project.DB(), prefix.c_str()); it.IsValid(); it.Next())
      keys.push_back(it.GetKey());
    return keys;
  }
  // Reads a point of the current experiment. The fallback has -1 as id and colour, which no stored
  // point in these tests has, so a uniqueID of -1 means that there is no such record.
  SB::Records::ColorPoint Point(int id) {
    return project.DB().GetExperimentValue(("countingPoints::" + std::to_string(id)).c_str(),
                                           SB::Records::ColorPoint{glm::vec3(-1.0f), -1, -1});
  }
  // Takes the complete key, with no experiment added, and ignores the status of the read. The
  // tests take an empty result as a key that was not written.
  std::string Raw(const std::string& key) {
    std::string bytes;
    project.DB().GetValue(key.c_str(), bytes);
    return bytes;
  }
  // Reads the first four bytes as an int32 in the machine's byte order. A missing or shorter value
  // gives -1, which differs from the 0 of a counter that was reset.
  int32_t RawInt(const std::string& key) {
    const std::string bytes = Raw(key);
    int32_t value = -1;
    if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
    return value;
  }
  // Writes the body to check.py, replacing the script of an earlier call, and runs it. The
  // arguments reach the shell as they are, so callers put quotes round their paths. Standard error
  // is merged into the output, so a Python traceback shows up in the failed comparison.
  VelmoraTest::CommandResult Python(const std::string& body, const std::string& args) {
    const fs::path script = tmp / "check.py";
    VelmoraTest::WriteFileBytes(script, body);
    return VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' " + args + " 2>&1");
  }

  // Declared before project because members are destroyed in reverse order: the database, whose
  // files lie under this directory, goes first.
  VelmoraTest::TempDir tmp;
  RecordsProject project;
  // Texts of the boxes in the order raised. They pile up over the whole test, so a test that loops
  // over cases has to clear them itself.
  std::vector<std::string> boxes;
  SB::Platform::MessageBoxResponder previous;
};

// Looked for as a part of the box text, so the box may say more around it.
const char* const kSeriesMessage =
    "Currently Velmora does not support more than 7 series of counting points.";

// ---- Counting points ----

TEST_F(RecordFamilies, SeriesListsBecomePointsWithSeriesColoursAndRunningIds) {
  // Empty series take an index but no points.
  const std::vector<glm::vec3> a{glm::vec3(1, 2, 3), glm::vec3(4, 5, 6)};
  // The zero and negative positions are there on purpose: they are ordinary points and must not be
  // taken for "no point".
  const std::vector<glm::vec3> b{glm::vec3(7, 8, 9), glm::vec3(0), glm::vec3(-1)};
  ASSERT_TRUE(project.ImportCountLists({{}, a, {}, b}));
  // A point's colour is the index of its series in the outer list. The empty lists at 0 and 2
  // still use up their index, so the points of a get 1 and those of b get 3.
  const std::vector<int> colours{1, 1, 3, 3, 3};
  for (int id = 0; id < 5; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Point(id).uniqueID, id);
    EXPECT_EQ(Point(id).color, colours[id]);
    // Ids run on across the series: 0 and 1 are a[0] and a[1], and 2 to 4 are b[0] to b[2].
    const glm::vec3 source = id < 2 ? a[id] : b[id - 2];
    // Input positions are voxels measured from the centre, and the stored ones are in the
    // project's own frame. The expected value takes the same conversion, so the comparison can be
    // exact.
    EXPECT_EQ(Point(id).position,
              project.GetCoordinateFrame().FromCustomFrame(
                  source, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels));
  }
  // One past the last id, so the fallback of Point comes back.
  EXPECT_EQ(Point(5).uniqueID, -1);
  EXPECT_EQ(project.GetNumberOfCounts("E"), 5);
  // The key m_uniqueID has no experiment in front and holds the next free id, while m_count
  // belongs to the experiment. After a first import of five points both are 5.
  EXPECT_EQ(RawInt("m_uniqueID"), 5);
  EXPECT_EQ(RawInt("E::m_count"), 5);
  // The map starts with the number of series that have points, followed by a pair of series index
  // and point count for each of them. Here that is 2, then (1, 2) for a and (3, 3) for b; the
  // empty series 0 and 2 get no pair.
  const int32_t map[5] = {2, 1, 2, 3, 3};
  // Has to be fatal: with a shorter value the memcmp below would read past its end.
  ASSERT_EQ(Raw("E::m_countmap").size(), sizeof map);
  EXPECT_EQ(std::memcmp(Raw("E::m_countmap").data(), map, sizeof map), 0);
  EXPECT_THAT(boxes, IsEmpty());

  // A user's second import adds after the points there; the container
  // open's rewrite starts from 0 again and replaces those ids.
  ASSERT_TRUE(project.ImportCountLists({{glm::vec3(5)}}));
  // The ids 0 to 4 are taken, so the new point gets 5, the value m_uniqueID had before the import.
  EXPECT_EQ(Point(5).uniqueID, 5);
  EXPECT_EQ(Point(0).color, 1) << "the first import's points stay";
  EXPECT_EQ(project.GetNumberOfCounts("E"), 6);
  EXPECT_EQ(RawInt("m_uniqueID"), 6);
  // m_count tells the size of the latest import, not the total: six points are stored, but this
  // import brought one. The total comes from GetNumberOfCounts.
  EXPECT_EQ(RawInt("E::m_count"), 1);
  ASSERT_TRUE(project.RewriteCountLists({{glm::vec3(5)}}));
  // The rewrite put its single point at id 0. It belongs to series 0, so the colour there changes
  // from 1 to 0.
  EXPECT_EQ(Point(0).color, 0);
  // Numbering started again at 0, so the next free id and the size of the import agree once more.
  EXPECT_EQ(RawInt("m_uniqueID"), RawInt("E::m_count"));
}

// Runs a table of series counts around the limit of seven and checks the result, the boxes and the
// stored points together, since an import over the limit still keeps the series that fit.
TEST_F(RecordFamilies, AnEighthSeriesIsReportedOnceAndMakesTheImportIncomplete) {
  struct Case {
    size_t series;
    // Empties the last series, to tell a surplus series with points from one that would lose
    // nothing.
    bool lastEmpty;
    bool result;
    // Number of boxes that carry the series message, not of boxes in general.
    size_t notifications;
    int stored;
  };
  // Eight filled series store seven points, return false and raise one box; nine still raise one,
  // not two. With the eighth empty no point is lost, so the call succeeds without a box, just as
  // seven filled series do.
  for (const Case c : {Case{8, false, false, 1, 7}, Case{9, false, false, 1, 7},
                       Case{8, true, true, 0, 7}, Case{7, false, true, 0, 7}}) {
    SCOPED_TRACE(c.series);
    // Boxes and points outlive a pass of the loop, so both are cleared before the next case is
    // counted.
    boxes.clear();
    project.DeleteCounts("E");
    // One point per series, so the number of stored points equals the number of series accepted.
    std::vector<std::vector<glm::vec3>> series(c.series, {glm::vec3(1)});
    if (c.lastEmpty) series.back().clear();
    EXPECT_EQ(project.RewriteCountLists(series), c.result);
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const std::string& box) {
                              return box.find(kSeriesMessage) != std::string::npos;
                            }),
              static_cast<ptrdiff_t>(c.notifications));
    EXPECT_EQ(project.GetNumberOfCounts("E"), c.stored);
    // Both counters must follow what was stored, not what was asked for: for nine series they hold
    // 7.
    EXPECT_EQ(RawInt("E::m_count"), c.stored);
    EXPECT_EQ(RawInt("m_uniqueID"), c.stored);
  }
}

// An empty outer list is a failure for both entry points, unlike a list that contains empty
// series. It must leave no counter behind, which is why the keys are checked as well as the
// result.
TEST_F(RecordFamilies, NoSeriesWritesNothing) {
  EXPECT_FALSE(project.ImportCountLists({}));
  EXPECT_FALSE(project.RewriteCountLists({}));
  EXPECT_THAT(Keys("E::"), IsEmpty());
  EXPECT_TRUE(Raw("m_uniqueID").empty());
}

TEST_F(RecordFamilies, DeletingCountsRemovesOnlyThePointRecords) {
  ASSERT_TRUE(project.ImportCountLists({{glm::vec3(1), glm::vec3(2)}}));
  // Set to a value other than 0 so that the reset by DeleteCounts can be seen.
  ASSERT_TRUE(project.DB().PutExperimentInt("countUniqueID", 9));
  // Shares the letters "countingPoints" with the records but not the "::" after them. A deletion
  // by the shorter prefix would take this key along.
  ASSERT_TRUE(project.DB().PutExperimentValue("countingPointsNote", std::string("kept")));
  // F is made current before E is deleted, so the deletion has to follow its argument rather than
  // the current experiment.
  ASSERT_TRUE(project.SetExperiment("F"));
  ASSERT_TRUE(project.ImportCountLists({{glm::vec3(3)}}));
  ASSERT_TRUE(project.DeleteCounts("E"));
  EXPECT_THAT(Keys("E::countingPoints::"), IsEmpty());
  EXPECT_EQ(project.GetNumberOfCounts("E"), 0);
  // Reads through the current experiment. Finding E's reset counter here, and E's note below, also
  // shows that DeleteCounts("E") has made E current again.
  EXPECT_EQ(project.DB().GetExperimentInt("countUniqueID", -1), 0);
  // The size and the map of the last import are not point records and stay as they were, though no
  // point is left.
  EXPECT_EQ(RawInt("E::m_count"), 2);
  EXPECT_FALSE(Raw("E::m_countmap").empty());
  EXPECT_EQ(project.DB().GetExperimentValue("countingPointsNote", std::string()), "kept");
  EXPECT_EQ(project.GetNumberOfCounts("F"), 1);
}

TEST_F(RecordFamilies, CountFilesGoThroughTheManagerAndBadFilesChangeNothing) {
  ASSERT_TRUE(project.ImportCountLists({{glm::vec3(1, 2, 3)}, {glm::vec3(4, 5, 6)}}));
  const fs::path csv = tmp / "counts.csv";
  ASSERT_TRUE(project.ExportCountCSV("E", csv.string()));
  const VelmoraTest::CommandResult read = Python(
      "import csv, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1])))\n"
      "print(';'.join(r['color'] for r in rows))\n",
      "'" + csv.string() + "'");
  // The colour column holds names rather than indices: series 0 is written as Red and series 1 as
  // Orange.
  EXPECT_EQ(read.output, "Red;Orange\n");
  ASSERT_TRUE(project.ImportCountCSV("F", csv.string()));
  EXPECT_EQ(project.GetNumberOfCounts("F"), 2);
  const fs::path json = tmp / "counts.json";
  ASSERT_TRUE(project.ExportCountJSON("E", json.string()));
  // F already has the two points of the CSV import. The loop below still finds 2 after this one,
  // so a file import does not add to the points there.
  EXPECT_TRUE(project.ImportCountJSON("F", json.string()));

  // Empty, binary and short-of-columns files: false, the file named, the
  // points as they were.
  VelmoraTest::WriteFileBytes(tmp / "empty.csv", "");
  // The length is given because the bytes start with a NUL; without it the string would end up
  // empty and repeat the case above.
  VelmoraTest::WriteFileBytes(tmp / "binary.csv", std::string("\x00\xff\x13\x37\x00", 5));
  // The header names four columns but the rows have three values, so the file is readable text
  // that fails only on its content.
  VelmoraTest::WriteFileBytes(tmp / "short.csv", "color,x,y,z\nRed,1,2\nGreen,4,5\n");
  for (const char* name : {"empty.csv", "binary.csv", "short.csv", "absent.csv"}) {
    SCOPED_TRACE(name);
    // A new sink for each file, so the name found in the log comes from this import and not from
    // an earlier one.
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(project.ImportCountCSV("F", (tmp / name).string()));
    EXPECT_TRUE(log.Contains(name));
    EXPECT_EQ(project.GetNumberOfCounts("F"), 2);
  }
}

// ---- Labels ----

TEST_F(RecordFamilies, LabelsKeepOneEntryPerTextInCreationOrder) {
  // Made within one second (or two): neither replaces the other.
  ASSERT_TRUE(project.CreateLabel("E", "axon"));
  // Labels are kept under their creation time, so two made in quick succession could fall on the
  // same stamp. Both must survive, in the order they were made.
  ASSERT_TRUE(project.CreateLabel("E", "soma"));
  EXPECT_THAT(project.GetLabels("E"), ElementsAre("axon", "soma"));
  // An existing text moves to its new time.
  ASSERT_TRUE(project.CreateLabel("E", "axon"));
  // The order is left open here. What counts is that "axon" is listed once and not twice.
  EXPECT_THAT(project.GetLabels("E"), testing::UnorderedElementsAre("axon", "soma"));
  // Counts the stored keys too, since a leftover key under the old time could be hidden by a
  // listing that drops repeated texts.
  EXPECT_EQ(Keys("E::labels::").size(), 2u);
  EXPECT_FALSE(project.DeleteLabel("E", "dendrite"));
  EXPECT_TRUE(project.DeleteLabel("E", "axon"));
  EXPECT_THAT(project.GetLabels("E"), ElementsAre("soma"));
  EXPECT_FALSE(project.CreateLabel("E", ""));
  // Well over any length the layer takes. The test does not fix where the limit lies, only that
  // such a text is refused.
  EXPECT_FALSE(project.CreateLabel("E", std::string(1100, 'x')));
  EXPECT_THAT(project.GetLabels("F"), IsEmpty());
}

TEST_F(RecordFamilies, OlderLabelKeysAreStillListedAndDeleted) {
  // The two older forms: the text after a blank, and the time stamp alone.
  ASSERT_TRUE(project.DB().PutExperimentValue("labels:: nucleus", std::string("nucleus")));
  // This key says nothing of the text, which is found in the value alone. Listing and deleting
  // must therefore go by the value.
  ASSERT_TRUE(project.DB().PutExperimentValue("labels::2019-04-01T10:00:00Z", std::string("glia")));
  // Follows key order: the blank that starts the first key's last part sorts before the digit 2
  // that starts the other.
  EXPECT_THAT(project.GetLabels("E"), ElementsAre("nucleus", "glia"));
  EXPECT_TRUE(project.DeleteLabel("E", "glia"));
  EXPECT_TRUE(project.DeleteLabel("E", "nucleus"));
  EXPECT_THAT(Keys("E::labels::"), IsEmpty());
}

TEST_F(RecordFamilies, LabelNamesFilesRoundTrip) {
  ASSERT_TRUE(project.CreateLabel("E", "axon"));
  ASSERT_TRUE(project.CreateLabel("E", "soma"));
  const fs::path file = tmp / "labels.csv";
  ASSERT_TRUE(project.ExportLabelsCSV("E", file.string()));
  ASSERT_TRUE(project.ImportLabelsCSV("F", file.string()));
  // The names are compared without order, as the file is checked for carrying the texts and not
  // their times.
  EXPECT_THAT(project.GetLabels("F"), testing::UnorderedElementsAre("axon", "soma"));
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project.ImportLabelsCSV("F", (tmp / "absent.csv").string()));
  EXPECT_TRUE(log.Contains("absent.csv"));
}

// ---- Every family refuses an unknown experiment ----

TEST_F(RecordFamilies, AnUnknownExperimentGivesTheFailureValueAndWritesNothing) {
  // Goes through the families with a name that was never added. Counts give 0, strings and lists
  // come back empty, points are zero and the rest return false, so a caller sees the same values
  // as for an experiment without data.
  VelmoraTest::RecordingSink log;
  const std::string file = (tmp / "x.csv").string();
  EXPECT_EQ(project.GetNumberOfCounts("nope"), 0);
  EXPECT_FALSE(project.DeleteCounts("nope"));
  EXPECT_FALSE(project.ExportCountCSV("nope", file));
  EXPECT_FALSE(project.CreateLabel("nope", "a"));
  EXPECT_THAT(project.GetLabels("nope"), IsEmpty());
  EXPECT_EQ(project.GetNumberOfLineageTracks("nope"), 0);
  EXPECT_FALSE(project.ExportLineageTracksCSV("nope", file));
  EXPECT_EQ(project.GetNumberOfMeasurements("nope"), 0);
  EXPECT_FALSE(project.DeleteMeasurements("nope"));
  EXPECT_EQ(project.GetNumberOfSkeletonNodes("nope"), 0);
  EXPECT_FALSE(project.ExportSkeletonSWC("nope", file));
  EXPECT_FALSE(project.ImportSkeletonSWC("nope", {file}));
  EXPECT_FALSE(project.SetPDB("nope", "1abc", glm::mat4(1.0f)));
  EXPECT_FALSE(project.SetDVIDFields("nope", "s", "u", "d"));
  EXPECT_EQ(project.GetDVIDServer("nope"), "");
  EXPECT_EQ(project.GetMinROIPoint("nope", 1), glm::vec3(0.0f));
  EXPECT_FALSE(project.ExportAdjacencyListCSV("nope", file));
  // Matched as literal text, number included, so a change to either message has to be made here as
  // well.
  EXPECT_TRUE(log.Contains("sources/ProjectFileIO/ProjectMeta(94)"));
  EXPECT_TRUE(log.Contains("sources/ProjectFileIO/ProjectMeta(210)"));
  // A refused export must not even create its file.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_THAT(Keys("nope::"), IsEmpty());
  // Methods that take an experiment may switch to it; one that fails on an unknown name must leave
  // the current experiment as it was.
  EXPECT_EQ(project.GetCurrentExperiment(), "E");
}

// ---- Tracks and measurements ----

TEST_F(RecordFamilies, DeletingMeasurementsLeavesNoLabelPositions) {
  // Distances and angles each have a second family for the label positions. Deleting the
  // measurements has to clear all four prefixes, or labels would remain for measurements that are
  // gone.
  for (const char* key : {"distanceMeasurements::0", "measurementsLabelPos::0",
                          "angleMeasurements::0", "angleMeasurementsLabelPos::0"})
    ASSERT_TRUE(project.DB().PutExperimentValue(key, glm::vec3(1.0f)));
  ASSERT_TRUE(project.DB().PutExperimentInt("numberOfMeasurements", 1));
  ASSERT_TRUE(project.DB().PutExperimentInt("numberOfAngles", 1));
  // One distance and one angle: the result is the sum of both kinds.
  EXPECT_EQ(project.GetNumberOfMeasurements("E"), 2);
  ASSERT_TRUE(project.DeleteMeasurements("E"));
  EXPECT_EQ(project.GetNumberOfMeasurements("E"), 0);
  for (const char* prefix : {"E::distanceMeasurements::", "E::measurementsLabelPos::",
                             "E::angleMeasurements::", "E::angleMeasurementsLabelPos::"})
    EXPECT_THAT(Keys(prefix), IsEmpty()) << prefix;
  EXPECT_EQ(project.GetNumberOfMeasurements("F"), 0);
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project.ImportMeasurementCSV("E", (tmp / "absent.csv").string()));
  EXPECT_FALSE(project.ImportMeasurementJSON("E", (tmp / "absent.json").string()));
}

TEST_F(RecordFamilies, LineageTracksAreCountedAndDeletedByPrefix) {
  for (const char* key : {"lineageTrackingPoints::1", "lineageTrackingLinks::1-2",
                          "lineageTrackingTracks::1", "lineageTrackingTracks::2"})
    ASSERT_TRUE(project.DB().PutExperimentValue(key, glm::vec3(1.0f)));
  // Three track keys now exist, but the one with an empty value is skipped, which leaves 2. The
  // point and link records do not count as tracks either.
  ASSERT_TRUE(project.DB().PutValue("E::lineageTrackingTracks::3", ""));  // empty: not counted
  EXPECT_EQ(project.GetNumberOfLineageTracks("E"), 2);
  ASSERT_TRUE(project.DeleteLineageTracks("E"));
  // The prefix stops before the family name ends, so one check covers points, links and tracks,
  // the empty track record included.
  EXPECT_THAT(Keys("E::lineageTracking"), IsEmpty());
  VelmoraTest::WriteFileBytes(tmp / "empty.csv", "");
  EXPECT_FALSE(project.ImportLineageTracksCSV("E", (tmp / "absent.csv").string()));
}

TEST_F(RecordFamilies, AnOnionSeriesBecomesOneStoredTrackOfLineageColourFive) {
  // The scale differs between the axes and the units are physical, so positions that were stored
  // unconverted would not match the expected ones below.
  ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(32, 32, 8));
  frame.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
  project.SetCoordinateFrame(frame);
  // The map key is the frame. The gaps between 0, 2 and 5 show that the frame numbers are kept and
  // not replaced by running ones.
  const std::map<int32_t, glm::vec3> series{
      {0, glm::vec3(1, 2, 3)}, {2, glm::vec3(4, 5, 6)}, {5, glm::vec3(-1, 0, 1)}};
  ASSERT_TRUE(project.AddOnionSeries("E", series));
  EXPECT_EQ(project.GetNumberOfLineageTracks("E"), 1);
  EXPECT_EQ(project.GetNumberOfLineageTracks("F"), 0);

  LineageTrackingManager stored;
  // InjectDB is given no experiment name, so E has to be selected before the tracks are loaded.
  ASSERT_TRUE(project.SelectExperiment("E"));
  ASSERT_TRUE(stored.InjectDB(project.DB()));
  const auto& graph = stored.GetTrackingGraph();
  ASSERT_EQ(graph.points.size(), 3u);
  // Fatal, because the checks that follow dereference the first track.
  ASSERT_EQ(graph.tracks.size(), 1u);
  EXPECT_EQ(LineageTrackingManager::ColorOf(graph.tracks.begin()->second),
            GetLineageColorValue(5));
  // One chain in frame order, each point at its frame and position.
  std::vector<int32_t> frames;
  for (const auto& [id, point] : graph.points) {
    frames.push_back(point.timepoint);
    // The expected position is found by frame. A frame that was not in the input makes at() throw,
    // which fails the test.
    const glm::vec3 expected = frame.FromCustomFrame(series.at(point.timepoint),
                                                     ProjectIO::CoordinateFrame::Center,
                                                     ProjectIO::CoordinateFrame::PhysicalUnits);
    EXPECT_EQ(point.position, expected) << point.timepoint;
  }
  // The points are visited in the order of the graph's container, so this also shows that ids were
  // given out in frame order.
  EXPECT_THAT(frames, ElementsAre(0, 2, 5));
  // A chain of n points has n - 1 links: three points, two links.
  EXPECT_EQ(graph.links.size(), 2u);
  // The track must start at the point of frame 0, the first of the chain.
  EXPECT_EQ(graph.tracks.begin()->second.firstPointId, graph.points.begin()->first);

  // A second series is a track of its own; an unknown experiment gets none.
  ASSERT_TRUE(project.AddOnionSeries("E", {{1, glm::vec3(0)}}));
  EXPECT_EQ(project.GetNumberOfLineageTracks("E"), 2);
  EXPECT_FALSE(project.AddOnionSeries("nope", series));
}

// ---- Skeletons ----

// A neuron written by Python: a soma, a branch point and two tips.
const char* const kWriteSWC =
    "import sys\n"
    "rows = [(1, 1, 10.0, 12.0, 14.0, 3.0, -1), (2, 3, 11.0, 12.5, 14.0, 1.5, 1),\n"
    "        (3, 3, 12.0, 14.0, 13.0, 1.0, 2), (4, 3, 12.5, 10.0, 15.0, 0.75, 2)]\n"
    "with open(sys.argv[1], 'w') as f:\n"
    "    f.write('# written by a script\\n')\n"
    "    for r in rows: f.write('%d %d %g %g %g %g %d\\n' % r)\n";

// The nodes of an SWC file as parent-relative tuples, independent of ids.
const char* const kCompareSWC =
    "import sys\n"
    "def nodes(path):\n"
    "    rows = [l.split() for l in open(path) if l.strip() and not l.startswith('#')]\n"
    "    by = {int(r[0]): r for r in rows}\n"
    "    out = set()\n"
    "    for r in rows:\n"
    "        p = by.get(int(r[6]))\n"
    "        pos = tuple(round(float(v), 3) for v in r[2:6])\n"
    "        ppos = tuple(round(float(v), 3) for v in p[2:5]) if p else None\n"
    "        out.add((pos, ppos))\n"
    "    return out\n"
    "a, b = nodes(sys.argv[1]), nodes(sys.argv[2])\n"
    "print('same' if a == b else 'differ %s / %s' % (sorted(a), sorted(b)))\n";

TEST_F(RecordFamilies, ASkeletonFromAScriptComesBackWithTheSameNodes) {
  const fs::path in = tmp / "neuron.swc";
  ASSERT_EQ(Python(kWriteSWC, "'" + in.string() + "'").status, 0);
  ASSERT_TRUE(project.ImportSkeletonSWC("E", {in.string()}));
  // The script writes four rows and a comment line; the comment must not become a node.
  EXPECT_EQ(project.GetNumberOfSkeletonNodes("E"), 4);
  // One file per neuron, numbered.
  ASSERT_TRUE(project.ExportSkeletonSWC("E", (tmp / "out.swc").string()));
  // The given name serves as a pattern: a five-digit number goes in before the extension, so
  // out.swc becomes out00000.swc for the first neuron.
  const fs::path out = tmp / "out00000.swc";
  const VelmoraTest::CommandResult same =
      Python(kCompareSWC, "'" + in.string() + "' '" + out.string() + "'");
  // The script compares position and radius of each node together with the position of its parent,
  // rounded to three decimals. The export may thus number its nodes differently and still match,
  // but a changed parent link shows.
  EXPECT_EQ(same.output, "same\n");
  EXPECT_TRUE(project.ExportSkeletonCSV("E", (tmp / "out.csv").string()));
  EXPECT_TRUE(project.ExportSkeletonHOC("E", (tmp / "out.hoc").string()));

  ASSERT_TRUE(project.DeleteSkeletons("E"));
  EXPECT_EQ(project.GetNumberOfSkeletonNodes("E"), 0);
  // Edges have keys of their own, so a node count of 0 alone would not show that they went too.
  EXPECT_THAT(Keys("E::edge::"), IsEmpty());
}

TEST_F(RecordFamilies, BadSkeletonFilesAreReportedAndTheStoredOneStays) {
  const fs::path in = tmp / "neuron.swc";
  ASSERT_EQ(Python(kWriteSWC, "'" + in.string() + "'").status, 0);
  ASSERT_TRUE(project.ImportSkeletonSWC("E", {in.string()}));
  VelmoraTest::WriteFileBytes(tmp / "empty.swc", "");
  // Needs the explicit length: the second byte is a NUL and would end the string after one byte.
  VelmoraTest::WriteFileBytes(tmp / "binary.swc", std::string("\x01\x00\xfe\xff\x7f", 5));
  // Four of the seven SWC columns, so the radius is cut off with part of the position.
  VelmoraTest::WriteFileBytes(tmp / "short.swc", "1 1 10 12\n");
  for (const char* name : {"empty.swc", "binary.swc", "short.swc", "absent.swc"}) {
    SCOPED_TRACE(name);
    VelmoraTest::RecordingSink log;
    // The good file comes first in the list. A fault in the second must still make the whole call
    // return false and leave the stored skeleton with its 4 nodes.
    EXPECT_FALSE(project.ImportSkeletonSWC("E", {in.string(), (tmp / name).string()}));
    EXPECT_TRUE(log.Contains(name));
    EXPECT_EQ(project.GetNumberOfSkeletonNodes("E"), 4);
  }
}

TEST_F(RecordFamilies, AdjacencyListsMatchTheStoredEdges) {
  const fs::path in = tmp / "neuron.swc";
  ASSERT_EQ(Python(kWriteSWC, "'" + in.string() + "'").status, 0);
  ASSERT_TRUE(project.ImportSkeletonSWC("E", {in.string()}));
  fs::create_directories(tmp / "out");
  ASSERT_TRUE(project.ExportAdjacencyListCSV("E", (tmp / "out" / "tree.csv").string()));
  // The given path only supplies the stem: the export writes tree_positions.csv and
  // tree_adjacency.csv and no tree.csv.
  EXPECT_FALSE(fs::exists(tmp / "out" / "tree.csv"));
  ASSERT_TRUE(fs::exists(tmp / "out" / "tree_positions.csv"));
  // The stored edges, read with plyvel: "E::edge::<a>-<b>"; each line of
  // the list is a vertex id + 1 followed by its neighbours' ids + 1.
  project.DB().Close();
  // LevelDB lets one process at a time hold a database, hence the Close before the script opens
  // it. An edge stored as 0-1 must give vertex 1 the neighbour 2 and vertex 2 the neighbour 1. The
  // script also demands at least one edge, so two empty sides do not pass as the same.
  const VelmoraTest::CommandResult check = Python(
      "import plyvel, sys, collections\n"
      "db = plyvel.DB(sys.argv[1])\n"
      "adj = collections.defaultdict(set)\n"
      "for k, _ in db.iterator(prefix=b'E::edge::'):\n"
      "    a, b = (int(x) for x in k[len(b'E::edge::'):].decode().split('-'))\n"
      "    adj[a + 1].add(b + 1); adj[b + 1].add(a + 1)\n"
      "got = {}\n"
      "for line in open(sys.argv[2]):\n"
      "    cells = line.replace(',', ' ').split()\n"
      "    if cells and cells[0].isdigit(): got[int(cells[0])] = set(int(c) for c in cells[1:])\n"
      "print('same' if got == dict(adj) and adj else 'differ %r %r' % (got, dict(adj)))\n",
      "'" + (tmp / "db").string() + "' '" + (tmp / "out" / "tree_adjacency.csv").string() + "'");
  EXPECT_EQ(check.output, "same\n");
}

// ---- Multivariate data ----

TEST_F(RecordFamilies, AMultivariateFileThatCannotBeOpenedIsRefused) {
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project.ImportMultivariateDataCSV("E", (tmp / "absent.csv").string()));
  EXPECT_EQ(project.GetNumberOfMVDPoints("E"), 0);
}

// ---- Structures, DVID fields, region bounds ----

TEST_F(RecordFamilies, StructuresAreListedInKeyOrderAndUnsafeNamesRefused) {
  // Stored in reverse of the expected order, so a listing by insertion would fail.
  ASSERT_TRUE(project.SetPDB("E", "2xyz", glm::mat4(2.0f)));
  ASSERT_TRUE(project.SetPDB("E", "1abc", glm::mat4(1.0f)));
  EXPECT_THAT(project.GetPDBs("E"), ElementsAre("1abc", "2xyz"));
  EXPECT_THAT(project.GetPDBs("F"), IsEmpty());
  // Path separators of both kinds, the two dot names, a name with a NUL inside, an overlong one
  // and an empty one. Names reach further than the key: the cache file of a structure is named
  // after it, as the next test shows.
  for (const std::string& bad :
       {std::string("../up"), std::string("a/b"), std::string("a\\b"), std::string(".."),
        std::string("."), std::string("a\0b", 3), std::string(300, 'n'), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(project.SetPDB("E", bad, glm::mat4(1.0f)));
  }
  EXPECT_EQ(project.GetPDBs("E").size(), 2u);
  EXPECT_TRUE(project.DeletePDB("E", "2xyz"));
  EXPECT_THAT(project.GetPDBs("E"), ElementsAre("1abc"));
}

TEST_F(RecordFamilies, CachedStructuresAreEmbeddedAndOthersLeftAlone) {
  const fs::path data = tmp / "state";
  // Moves the program's data folder into the temporary directory. It has to be set before the
  // cache path is looked up below.
  setenv("XDG_STATE_HOME", data.c_str(), 1);
  ASSERT_TRUE(project.SetPDB("E", "1abc", glm::mat4(1.0f)));
  ASSERT_TRUE(project.SetPDB("E", "2xyz", glm::mat4(1.0f)));
  // No cache file at all: nothing changes.
  EXPECT_TRUE(project.EmbedPDBs("E"));
  EXPECT_THAT(Keys("E::embeddedPDBs::"), IsEmpty());
  // A cache file for one name.
  // Where the structure download keeps its cache (the program's data folder).
  const fs::path cache =
      SB::FileSystem::GetAbsolutePath("1abc.bin", SB::Location::ProgramData).string();
  ASSERT_FALSE(cache.empty());
  fs::create_directories(cache.parent_path());
  Molecular::Structure structure;
  structure.name = "1abc";
  SB::FileHandle out =
      SB::FileSystem::OpenFile(cache.string(), SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  ASSERT_TRUE(out.Valid());
  SBSerialisation::WriteStructure(out, structure);
  // Lets go of the file before EmbedPDBs reads it.
  out = SB::FileHandle();
  EXPECT_TRUE(project.EmbedPDBs("E"));
  // 2xyz is stored as well but has no cache file. It is passed over and the call still returns
  // true.
  EXPECT_THAT(Keys("E::embeddedPDBs::"), ElementsAre("E::embeddedPDBs::1abc"));
  EXPECT_EQ(project.DB().GetStructure("E::embeddedPDBs::1abc", Molecular::Structure()).name,
            "1abc");
  // A damaged cache file keeps the structure embedded before.
  VelmoraTest::WriteFileBytes(cache, "\x01");
  // Unlike a missing cache file, one that cannot be read makes the call fail. The copy embedded
  // earlier must not be overwritten or removed by the attempt.
  EXPECT_FALSE(project.EmbedPDBs("E"));
  EXPECT_EQ(project.DB().GetStructure("E::embeddedPDBs::1abc", Molecular::Structure()).name,
            "1abc");
  // The environment belongs to the whole process, so later tests would otherwise keep using this
  // test's folder.
  unsetenv("XDG_STATE_HOME");
}

TEST_F(RecordFamilies, DVIDFieldsStayWithTheirExperiment) {
  ASSERT_TRUE(project.SetDVIDFields("E", "http://127.0.0.1:8000", "a1b2", "grayscale"));
  EXPECT_EQ(project.GetDVIDServer("E"), "http://127.0.0.1:8000");
  EXPECT_EQ(project.GetDVIDUUID("E"), "a1b2");
  EXPECT_EQ(project.GetDVIDDataTypeName("E"), "grayscale");
  // Fields that were never set read as empty strings, the same answer an unknown experiment gives.
  EXPECT_EQ(project.GetDVIDServer("F"), "");
  EXPECT_EQ(project.GetDVIDUUID("F"), "");
  ASSERT_TRUE(project.SetDVIDFields("F", "other", "u", "labels"));
  // Checked again after F was written, since a shared key would now return "other".
  EXPECT_EQ(project.GetDVIDServer("E"), "http://127.0.0.1:8000");
}

TEST_F(RecordFamilies, RegionBoundsComeFromTheStoredRegion) {
  const int32_t id = 4;
  const float corners[6] = {1, 2, 3, 7, 8, 9};
  // The record as it is stored: a 4-byte id followed by six floats, the low corner and then the
  // high one, so 4 + 24 = 28 bytes.
  std::string bytes(28, '\0');
  std::memcpy(bytes.data(), &id, 4);
  std::memcpy(bytes.data() + 4, corners, 24);
  ASSERT_TRUE(project.DB().PutValue("E::roiMeta::4", bytes));
  EXPECT_EQ(project.GetMinROIPoint("E", 4), glm::vec3(1, 2, 3));
  EXPECT_EQ(project.GetMaxROIPoint("E", 4), glm::vec3(7, 8, 9));
  // Neither a region that is not stored nor one stored under another experiment is an error; both
  // give the zero point. A zero corner therefore does not prove that the region exists.
  EXPECT_EQ(project.GetMinROIPoint("E", 5), glm::vec3(0.0f));
  EXPECT_EQ(project.GetMaxROIPoint("F", 4), glm::vec3(0.0f));
}

}  // namespace

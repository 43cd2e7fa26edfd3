// The metadata layer's landmark operations over a real LevelDB store: each
// call on a manager of its own, loaded from the named experiment. Landmark
// tables are written by Python's csv module, and the exports read back by
// it and by the TPS parser of landmark_check.py.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LandmarkTestSupport.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"

namespace {

using LandmarkTest::Check;
using LandmarkTest::CsvRows;
using LandmarkTest::Quote;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs landmark creation, editing, deletion, import and export on a metadata object over a real
// store, naming an experiment in each of these calls. LandmarkOpsProject hands out the store's
// accessor, so that the fixture can open the store and write the voxel size before adding
// experiments E and F. The getters load afresh from the store, so calling one after an edit shows
// what was really written. The last test makes similar calls through a ProjectIO::Project handle,
// once on a converted project and once on an empty handle.
class LandmarkOpsProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  ProjectIO::DBAccessor& DB() { return dbAccessor; }
};

// Each test starts with a new store in its own temporary folder, with experiments E and F present
// and no landmarks in them. A second experiment is there to show that calls on E leave it alone.
class LandmarkProjectOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp also keeps GoogleTest from running the test body, so the tests can
    // rely on an open store and on both experiments.
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
    // The coordinate frame below is given the same voxel size. Keep the two equal, since imported
    // and exported positions pass through both the frame and the store.
    ASSERT_TRUE(project.DB().Put("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f)));
    ASSERT_TRUE(project.AddExperiment("E"));
    ASSERT_TRUE(project.AddExperiment("F"));
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(64, 64, 16));
    // With the origin at the centre, coordinates may be negative, as -2.25 and -6 are in the
    // import test.
    frame.SetOrigin(ProjectIO::CoordinateFrame::Center);
    frame.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
    project.SetCoordinateFrame(frame);
  }
  // A table written by Python's csv module from rows given as Python
  // literals.
  std::filesystem::path WriteTable(const std::string& name, const std::string& rows) {
    const std::filesystem::path path = tmp / name;
    const std::filesystem::path script = tmp / "write.py";
    // The rows are pasted into the script as Python source without any escaping, so they must form
    // a valid list of lists. The newline='' argument lets the csv module write its own line ends
    // unchanged.
    VelmoraTest::WriteFileBytes(script,
                                "import csv, sys\n"
                                "with open(sys.argv[1], 'w', newline='') as f:\n"
                                "    csv.writer(f).writerows(" +
                                    rows + ")\n");
    // Error output is joined to the normal output, so that a Python traceback appears in the
    // failure message.
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + Quote(script.string()) + " " + Quote(path.string()) + " 2>&1");
    // EXPECT rather than ASSERT, because ASSERT macros can be used only in functions that return
    // void.
    EXPECT_EQ(result.status, 0) << result.output;
    return path;
  }
  // Point landmarks A (multi-placement, red), B (green) and patch P (blue).
  void MakeThree() {
    // A failing ASSERT here leaves MakeThree and not the calling test, which goes on and reports
    // its own mismatches.
    ASSERT_TRUE(project.CreateLandmark("E", "A", glm::ivec3(255, 0, 0), true));
    ASSERT_TRUE(project.CreateLandmark("E", "B", glm::ivec3(0, 255, 0), false));
    ASSERT_TRUE(project.CreatePatchLandmark("E", "P", glm::ivec3(0, 0, 255)));
  }

  VelmoraTest::TempDir tmp;
  LandmarkOpsProject project;
};

TEST_F(LandmarkProjectOperations, CreatedLandmarksAreListedAndCountedPerExperiment) {
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 0);
  MakeThree();
  ASSERT_TRUE(project.CreateLandmarks("E", 2, glm::ivec3(9, 9, 9), false));
  // The generated names continue from the two existing points, giving LM3 and LM4; the patch P
  // does not push the number on.
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("A", "B", "LM3", "LM4"));
  EXPECT_THAT(project.GetAreLandmarksMultiPlacement("E"), ElementsAre(true, false, false, false));
  EXPECT_THAT(project.GetPointLandmarkColors("E"),
              ElementsAre(glm::ivec3(255, 0, 0), glm::ivec3(0, 255, 0), glm::ivec3(9, 9, 9),
                          glm::ivec3(9, 9, 9)));
  EXPECT_THAT(project.GetPatchLandmarkLabels("E"), ElementsAre("P"));
  EXPECT_THAT(project.GetPatchLandmarkColors("E"), ElementsAre(glm::ivec3(0, 0, 255)));
  // A patch created without a size starts at 0 by 0.
  EXPECT_THAT(project.GetPatchLandmarkSizes("E"), ElementsAre(std::make_pair(0, 0)));
  // Four points and one patch: the total covers both families.
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 5);
  // The other experiment has none; an unknown one answers the empty values.
  EXPECT_EQ(project.GetNumberOfLandmarks("F"), 0);
  EXPECT_THAT(project.GetPointLandmarkLabels("F"), IsEmpty());
  EXPECT_FALSE(project.CreateLandmark("nowhere", "A", glm::ivec3(1), false));
  EXPECT_THAT(project.GetPointLandmarkLabels("nowhere"), IsEmpty());
  EXPECT_EQ(project.GetNumberOfLandmarks("nowhere"), 0);
  // A negative count is refused as a whole, and the total of 5 is checked again to show that
  // nothing was added.
  EXPECT_FALSE(project.CreateLandmarks("E", -1, glm::ivec3(0), false));
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 5);
}

TEST_F(LandmarkProjectOperations, EditsReachOnlyTheLandmarksTheyCanApplyTo) {
  MakeThree();
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the
    // project as its argument.
    bool (*edit)(ProjectMeta&);
    bool expected;
  };
  // The order of the rows matters, as they run one after another on the same project. The refusals
  // come first, while A and P still have their names; later rows use the names "tip" and "fin"
  // that the two renames have set.
  const Case cases[] = {
      {"rename an absent name", [](ProjectMeta& p) { return p.RenameLandmark("E", "Z", "Y"); },
       false},
      {"rename onto a taken name", [](ProjectMeta& p) { return p.RenameLandmark("E", "A", "P"); },
       false},
      {"colour of an absent name",
       [](ProjectMeta& p) { return p.ChangeLandmarkColor("E", "Z", glm::ivec3(1)); }, false},
      {"patch size of a point",
       [](ProjectMeta& p) { return p.ChangePatchLandmarkSize("E", "A", 1, 1); }, false},
      {"negative patch size",
       [](ProjectMeta& p) { return p.ChangePatchLandmarkSize("E", "P", -1, 2); }, false},
      {"multi-placement of a patch",
       [](ProjectMeta& p) { return p.ChangePointLandmarkMultiPlacement("E", "P", true); }, false},
      {"rename in an unknown experiment",
       [](ProjectMeta& p) { return p.RenameLandmark("nowhere", "A", "Y"); }, false},
      {"rename a point", [](ProjectMeta& p) { return p.RenameLandmark("E", "A", "tip"); }, true},
      {"rename a patch", [](ProjectMeta& p) { return p.RenameLandmark("E", "P", "fin"); }, true},
      {"colour of a point",
       [](ProjectMeta& p) { return p.ChangeLandmarkColor("E", "B", glm::ivec3(1, 2, 3)); }, true},
      {"colour of a patch",
       [](ProjectMeta& p) { return p.ChangeLandmarkColor("E", "fin", glm::ivec3(4, 5, 6)); }, true},
      {"patch size", [](ProjectMeta& p) { return p.ChangePatchLandmarkSize("E", "fin", 2, 1); },
       true},
      {"multi-placement of a point",
       [](ProjectMeta& p) { return p.ChangePointLandmarkMultiPlacement("E", "tip", false); }, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.edit(project), c.expected) << c.what;
  // Read back by fresh loads: the refused edits changed nothing.
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("tip", "B"));
  EXPECT_THAT(project.GetPointLandmarkColors("E"),
              ElementsAre(glm::ivec3(255, 0, 0), glm::ivec3(1, 2, 3)));
  // A was created with multi-placement on and the last row switched it off; B never had it.
  EXPECT_THAT(project.GetAreLandmarksMultiPlacement("E"), ElementsAre(false, false));
  EXPECT_THAT(project.GetPatchLandmarkLabels("E"), ElementsAre("fin"));
  EXPECT_THAT(project.GetPatchLandmarkColors("E"), ElementsAre(glm::ivec3(4, 5, 6)));
  EXPECT_THAT(project.GetPatchLandmarkSizes("E"), ElementsAre(std::make_pair(2, 1)));
}

TEST_F(LandmarkProjectOperations, DeletionsRemoveTheirFamilyInTheirExperimentOnly) {
  MakeThree();
  // The same label as in E, so a deletion that ignored the experiment would remove this one as
  // well. It is looked for again at the end.
  ASSERT_TRUE(project.CreateLandmark("F", "A", glm::ivec3(1), false));
  EXPECT_FALSE(project.DeleteLandmark("E", "absent")) << "nothing was deleted";
  EXPECT_TRUE(project.DeleteLandmark("E", "B"));
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("A"));
  // The same call deletes a point or a patch; the label alone decides which.
  EXPECT_TRUE(project.DeleteLandmark("E", "P"));
  EXPECT_THAT(project.GetPatchLandmarkLabels("E"), IsEmpty());

  // P is created again so that deleting the points has a patch to leave alone. Further down, A is
  // created again for the opposite case.
  ASSERT_TRUE(project.CreatePatchLandmark("E", "P", glm::ivec3(0, 0, 255)));
  EXPECT_TRUE(project.DeleteAllPointLandmarks("E"));
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), IsEmpty());
  EXPECT_THAT(project.GetPatchLandmarkLabels("E"), ElementsAre("P"));
  ASSERT_TRUE(project.CreateLandmark("E", "A", glm::ivec3(1), false));
  EXPECT_TRUE(project.DeleteAllPatchLandmarks("E"));
  EXPECT_THAT(project.GetPatchLandmarkLabels("E"), IsEmpty());
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("A"));
  // Both families are filled once more, so that deleting all landmarks has to clear a point and a
  // patch together.
  ASSERT_TRUE(project.CreatePatchLandmark("E", "P", glm::ivec3(0, 0, 255)));
  EXPECT_TRUE(project.DeleteAllLandmarks("E"));
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 0);
  EXPECT_THAT(project.GetPointLandmarkLabels("F"), ElementsAre("A"));
  EXPECT_FALSE(project.DeleteAllLandmarks("nowhere"));
}

TEST_F(LandmarkProjectOperations, APythonTableComesBackThroughEveryExport) {
  // The patch row ends before the position columns: it has no placement.
  const auto table =
      WriteTable("in.csv",
                 "[['Label', 'R', 'G', 'B', 'Type', 'ExtraX', 'ExtraY', 'X', 'Y', 'Z', 'Radius'],"
                 " ['tip', '255', '0', '0', 'Point', '', '', '1.5', '-2.25', '3', '0.5'],"
                 " ['fin, left', '0', '128', '0', 'Multi-Point', '', '', '4', '5', '-6', '1'],"
                 " ['fin, left', '0', '128', '0', 'Multi-Point', '', '', '7', '8', '9', '1'],"
                 " ['P', '0', '0', '255', 'Patch', '1', '2']]");
  // Four data rows become three landmarks: the two rows labelled "fin, left" are two placements of
  // one multi-placement point. The comma in that label makes the csv module quote it, which tests
  // the reader's handling of quotes.
  ASSERT_TRUE(project.ImportLandmarksCSV("E", table.string()));
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("tip", "fin, left"));
  EXPECT_THAT(project.GetAreLandmarksMultiPlacement("E"), ElementsAre(false, true));
  // The patch size comes from the ExtraX and ExtraY columns.
  EXPECT_THAT(project.GetPatchLandmarkSizes("E"), ElementsAre(std::make_pair(1, 2)));
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 3);

  ASSERT_TRUE(project.ExportBasicLandmarksCSV("E", (tmp / "basic.csv").string()));
  const auto basic = CsvRows(tmp / "basic.csv");
  // A header and one row per landmark; this export does not repeat "fin, left" for its second
  // placement.
  ASSERT_EQ(basic.size(), 4u);
  // ElementsAre also checks the number of fields: a point's row ends after its type with 5, while
  // the patch's row goes on with its size to 7.
  EXPECT_THAT(basic[1], ElementsAre("tip", "255", "0", "0", "Point"));
  EXPECT_THAT(basic[2], ElementsAre("fin, left", "0", "128", "0", "Multi-Point"));
  EXPECT_THAT(basic[3], ElementsAre("P", "0", "0", "255", "Patch", "1", "2"));

  // The placed positions go out through the same frame they came in by.
  ASSERT_TRUE(project.ExportPlacedLandmarksCSV("E", (tmp / "placed.csv").string()));
  const auto placed = CsvRows(tmp / "placed.csv");
  // The header and three placements are required; what may follow them is left open.
  ASSERT_GE(placed.size(), 4u);
  const std::vector<std::pair<std::string, glm::vec3>> expected{
      {"tip", glm::vec3(1.5f, -2.25f, 3.0f)},
      {"fin, left", glm::vec3(4, 5, -6)},
      {"fin, left", glm::vec3(7, 8, 9)}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = placed[i + 1];
    // In this table the position starts at column 6, not at 7 as in the imported one, so z is
    // column 8 and a row needs at least 9 fields.
    ASSERT_GE(row.size(), 9u);
    EXPECT_EQ(row[0], expected[i].first);
    // The numbers have been through the frame and the store as floats, so they are compared within
    // 1e-4 and not for equality.
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_NEAR(std::stod(row[6 + axis]), expected[i].second[axis], 1e-4);
  }

  ASSERT_TRUE(project.ExportPlacedLandmarksTPS("E", (tmp / "specimen.tps").string()));
  // Three placed points in three dimensions, named after the file without its extension. The patch
  // has no placement and adds no fourth point.
  EXPECT_EQ(Check("tps " + Quote((tmp / "specimen.tps").string())), "3 3 specimen\n");
}

TEST_F(LandmarkProjectOperations, FilesThatCannotBeUsedFailAndKeepTheLandmarks) {
  MakeThree();
  // Each file fails in its own way: no Label column, a word where a number belongs, bytes that are
  // not text, and a file that was not written at all.
  const auto noLabel = WriteTable("nolabel.csv", "[['X', 'Y', 'Z'], ['1', '2', '3']]");
  const auto badNumber =
      WriteTable("badnumber.csv", "[['Label', 'X', 'Y', 'Z'], ['a', 'one', '2', '3']]");
  // The length of 9 is given explicitly because the data starts with a zero byte; without it the
  // string would end there and the file would be empty.
  VelmoraTest::WriteFileBytes(tmp / "binary.csv", std::string("\x00\xff\x01label\x00", 9));
  for (const auto& file : {tmp / "missing.csv", noLabel, badNumber, tmp / "binary.csv"}) {
    SCOPED_TRACE(file.string());
    EXPECT_FALSE(project.ImportLandmarksCSV("E", file.string()));
    // Checked after each file, so an import that cleared the landmarks before finding the error
    // would be caught, together with the file that caused it.
    EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("A", "B"));
    EXPECT_THAT(project.GetPatchLandmarkLabels("E"), ElementsAre("P"));
  }
  EXPECT_FALSE(project.ImportLandmarksCSV("nowhere", badNumber.string()));
  // An export that cannot be written leaves nothing behind.
  const auto blocked = tmp / "no-such-folder" / "out.csv";
  // The target folder does not exist, and the exports must fail rather than create it, as the last
  // check confirms.
  EXPECT_FALSE(project.ExportPlacedLandmarksCSV("E", blocked.string()));
  EXPECT_FALSE(project.ExportBasicLandmarksCSV("E", blocked.string()));
  EXPECT_FALSE(project.ExportPlacedLandmarksTPS("E", (tmp / "no-such-folder" / "a.tps").string()));
  EXPECT_FALSE(std::filesystem::exists(tmp / "no-such-folder"));
}

// The project handle reaches the same members: a converted project opened
// from its files, and an empty handle that answers the failure values.
TEST(LandmarkProjectHandle, ForwardsTheLayersMembersAndAnEmptyHandleAnswersFailure) {
  VelmoraTest::TempDir dir;
  // A converted project on disk, 16 voxels along each axis with one channel, so the handle is
  // opened through OpenProject from real files.
  const std::filesystem::path folder = ProjectsTest::MakeConvertedProject(
      dir.Path(), "specimen", glm::ivec3(16), ProjectIO::Channels(1));
  ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
  ASSERT_TRUE(project.AddExperiment("E"));
  EXPECT_TRUE(project.CreateLandmark("E", "tip", glm::ivec3(1, 2, 3), false));
  EXPECT_TRUE(project.CreatePatchLandmark("E", "fin", glm::ivec3(4, 5, 6)));
  EXPECT_THAT(project.GetPointLandmarkLabels("E"), ElementsAre("tip"));
  EXPECT_THAT(project.GetPatchLandmarkColors("E"), ElementsAre(glm::ivec3(4, 5, 6)));
  EXPECT_TRUE(project.ChangePatchLandmarkSize("E", "fin", 1, 1));
  EXPECT_THAT(project.GetPatchLandmarkSizes("E"), ElementsAre(std::make_pair(1, 1)));
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 2);
  EXPECT_TRUE(project.AddOnionSeries("E", {{0, glm::vec3(1)}, {1, glm::vec3(2)}}));
  // Two positions of one series make a single track, so the answer is 1 and not 2.
  EXPECT_EQ(project.GetNumberOfLineageTracks("E"), 1);
  // Needed before the import below, which takes no experiment name and goes to the selected
  // experiment.
  ASSERT_TRUE(project.SelectExperiment("E"));
  EXPECT_TRUE(project.ImportCountLists({{glm::vec3(0), glm::vec3(1)}}));
  // The import brought one list with two positions, and the positions are what is counted.
  EXPECT_EQ(project.GetNumberOfCounts("E"), 2);
  EXPECT_TRUE(project.CreateLabel("E", "nucleus"));
  EXPECT_THAT(project.GetLabels("E"), ElementsAre("nucleus"));
  EXPECT_TRUE(project.SetMeshColor("E", "cell", 0x12345678));
  // The top byte is replaced by FF and the lower three are kept: 0x12345678 becomes 0xFF345678.
  // That exceeds the largest int, so the cast turns it into the negative value to compare with.
  EXPECT_EQ(project.GetMeshColors("E").at("cell"), static_cast<int>(0xFF345678u));
  EXPECT_TRUE(project.DeleteAllLandmarks("E"));
  EXPECT_EQ(project.GetNumberOfLandmarks("E"), 0);

  // A default-made handle has no project behind it. Its members must still return, with false, 0
  // or an empty list, and being const it also shows that these members can be called on a const
  // handle.
  const ProjectIO::Project empty;
  EXPECT_FALSE(empty.CreateLandmark("E", "tip", glm::ivec3(1), false));
  EXPECT_THAT(empty.GetPointLandmarkLabels("E"), IsEmpty());
  EXPECT_EQ(empty.GetNumberOfLandmarks("E"), 0);
  EXPECT_FALSE(empty.AddOnionSeries("E", {{0, glm::vec3(1)}}));
  EXPECT_EQ(empty.GetNumberOfCounts("E"), 0);
  EXPECT_THAT(empty.GetPDBs("E"), IsEmpty());
  EXPECT_FALSE(empty.ZipMeshes());
}

}  // namespace

// The export files read back by independent readers: Python's csv module in
// strict mode, numpy's conversion of the coordinates, and a TPS parser; of
// one manager and of several native projects made here.
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "LandmarkTestSupport.h"
#include "platform/MessageBox.h"

namespace {

using namespace LandmarkTest;

// Fills managers with point and patch landmarks, exports them into a temporary folder and compares
// the result as parsed fields, as checker output or as raw bytes. The single-manager tests export
// what the manager holds in memory, so placements added without a save still count. The project
// tests work through the store instead: a short-lived manager must save its placements there
// before the export gets the project handles. The last test follows the same route through closing
// and reopening a project, and expects the landmarks to be loaded on opening.
boost::filesystem::path BP(const std::filesystem::path& path) { return path.string(); }

class LandmarkExport : public StoreFixture {
 protected:
  // A placed 5 x 5 patch on "skull mesh" whose point i is (i, -i, 0.5 i).
  void AddPlacedPatch(const std::string& label, Manager& manager) {
    // The new patch is picked up as the last entry of the list, so this helper relies on
    // CreatePatch appending.
    manager.CreatePatch(label, glm::ivec3(7, 8, 9));
    Manager::PatchLandmarkPtr patch = manager.GetPatchLandmarks().back();
    // The flag in the third place is set for i = 0, 4, 8 up to 24. The distinct coordinates let a
    // row be matched to its grid point: point 10 is (10, -10, 5).
    for (int i = 0; i < 25; ++i)
      patch->grid.push_back({glm::vec3(i, -i, 0.5f * i), glm::vec3(0), i % 4 == 0, false});
    // The mesh name decides how the placed CSV treats the patch: with it the 25 grid points get a
    // row each, while a filled grid without a name is written as one short row.
    patch->targetMeshName = "skull mesh";
    patch->labelPosition = glm::vec3(1, 2, 3);
    // The grid, mesh name and label position were set on the object after its creation, so they
    // reach the store only through this save.
    manager.SavePatchToDB(patch);
  }
  std::filesystem::path File(const std::string& name) const { return m_dir / name; }
};

TEST_F(LandmarkExport, PlacedAndBasicCsvParseStrictlyWithEveryLabelExact) {
  // The NUL label passes its length, 8, because construction from a plain C string would stop
  // after "nul". The others cover delimiters, quotes, both kinds of line break, an empty field,
  // bytes that are not UTF-8 and a 64 KiB field.
  const std::vector<std::string> labels = {"plain",
                                           "comma, inside",
                                           "say \"hi\"",
                                           "two\nlines",
                                           "cr\r\nlf",
                                           "",
                                           std::string("nul\0byte", 8),
                                           "bad \xff\xfe utf-8",
                                           std::string(65536, 'x')};
  for (const std::string& label : labels)
    m_manager->CreateLandmark(label, glm::ivec3(1, 2, 3), false);
  // Three placements of a multi-point landmark.
  Manager::PointLandmarkPtr multi = m_manager->CreateLandmark("multi", glm::ivec3(4, 5, 6), true);
  // Each round gives other values: i = 2 yields radius 1.5, position (2, 4, 6) and label position
  // (-2, 0, 1), which is the row checked further down.
  for (int i = 0; i < 3; ++i)
    multi->Place(0.5f * (i + 1), glm::vec3(i, 2 * i, 3 * i), glm::vec3(-i, 0, 1));
  m_manager->SaveLandmarkToDB(multi);
  AddPlacedPatch("patch, \"the\" cheek", *m_manager);
  m_manager->CreatePatch("unplaced", glm::ivec3(7, 8, 9));

  const ProjectIO::CoordinateFrame frame;  // centre, physical units
  ASSERT_TRUE(m_manager->DumpPlacedCSV(BP(File("placed.csv")), frame));
  ASSERT_TRUE(m_manager->DumpBasicCSV(BP(File("basic.csv"))));

  const auto placed = CsvRows(File("placed.csv"));
  // With nine labels this is 39 rows: the header, one row per unplaced label, one per placement,
  // one per grid point and one for the unplaced patch. ASSERT is needed because the indexing below
  // would run past a shorter table.
  ASSERT_EQ(placed.size(), 1 + labels.size() + 3 + 25 + 1);
  EXPECT_EQ(placed[0], (std::vector<std::string>{"LABEL", "R", "G", "B", "Type", "RADIUS", "X", "Y",
                                                 "Z", "LABEL X", "LABEL Y", "LABEL Z", "ExtraX",
                                                 "ExtraY", "MeshName"}));
  for (size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(i);
    // Never placed: 5 fields.
    EXPECT_EQ(placed[1 + i], (std::vector<std::string>{labels[i], "1", "2", "3", "Point"}));
  }
  // This is 10, the first "multi" row. The same index serves both files, because the rows before
  // it are the header and the nine labels in each; the files differ only from here on.
  const size_t m = 1 + labels.size();
  EXPECT_EQ(placed[m + 2],
            (std::vector<std::string>{"multi", "4", "5", "6", "Multi-Point", "1.500000", "2.000000",
                                      "4.000000", "6.000000", "-2.000000", "0.000000", "1.000000"}))
      << "12 fields, no trailing columns";
  // The patch fills rows 13 to 37, directly after the three "multi" rows 10 to 12.
  for (size_t i = 0; i < 25; ++i) {
    const std::vector<std::string>& row = placed[m + 3 + i];
    ASSERT_EQ(row.size(), 15u);
    EXPECT_EQ(row[0], "patch, \"the\" cheek");
    EXPECT_EQ(row[4], "Patch");
    EXPECT_EQ(row[5], "1.0");
    EXPECT_EQ(row[9] + " " + row[10] + " " + row[11], "1.000000 2.000000 3.000000");
    EXPECT_EQ(row[14], "skull mesh");
  }
  // Row 23 is grid point 10, whose X is 10, so the rows keep the order of the grid.
  EXPECT_EQ(placed[m + 3 + 10][6], "10.000000");
  EXPECT_EQ(placed.back(), (std::vector<std::string>{"unplaced", "7", "8", "9", "Patch"}));
  const auto basic = CsvRows(File("basic.csv"));
  // The basic file has one row per landmark however often it is placed: three placements and 25
  // grid points shrink to one row each, 13 rows in all.
  ASSERT_EQ(basic.size(), 1 + labels.size() + 1 + 2);
  EXPECT_EQ(basic[0],
            (std::vector<std::string>{"LABEL", "R", "G", "B", "Type", "ExtraX", "ExtraY"}));
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(basic[1 + i][0], labels[i]);
  EXPECT_EQ(basic[m], (std::vector<std::string>{"multi", "4", "5", "6", "Multi-Point"}));
  EXPECT_EQ(basic[m + 1],
            (std::vector<std::string>{"patch, \"the\" cheek", "7", "8", "9", "Patch", "0", "0"}));
  // The exact bytes of an escaped label, as RFC 4180 writes them.
  const std::string text = VelmoraTest::ReadFileBytes(File("basic.csv"));
  // A parser would also accept needless quotes around the other fields. Searching for the whole
  // record between two line feeds pins that only the label is quoted.
  EXPECT_NE(text.find("\n\"say \"\"hi\"\"\",1,2,3,Point\n"), std::string::npos);
  // find returns the first carriage return of the file, and the label's own one is 2 characters
  // into it. The header and four rows come earlier, so a CRLF ending on one of those would give a
  // smaller position.
  EXPECT_EQ(text.find('\r'), text.find("cr\r\nlf") + 2)
      << "the only carriage return is the label's";
}

TEST_F(LandmarkExport, CoordinatesAreTheFramesConversionAsNumpyComputesIt) {
  Manager::PointLandmarkPtr point = m_manager->CreateLandmark("p", glm::ivec3(0), true);
  // These values are exact in binary and need at most two decimals, so the six decimals written to
  // the file and to the checker's arguments lose nothing.
  const std::vector<glm::vec3> positions = {{1.25f, -3.5f, 7.0f}, {0, 0, 0}, {100.5f, 20.25f, -8}};
  for (const glm::vec3& p : positions) point->Place(1.0f, p, glm::vec3(0));
  // The numbers are cast to the enums and also handed to the checker, so both sides must agree on
  // their numeric values. With origin 1 and units 0 the x of the first point becomes 1.25 / 0.5 +
  // 64 / 2 = 34.5.
  for (int origin : {0, 1}) {
    for (int units : {0, 1}) {
      SCOPED_TRACE(std::to_string(origin) + " " + std::to_string(units));
      ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.25f, 2.0f), glm::vec3(64, 32, 16));
      frame.SetOrigin(static_cast<ProjectIO::CoordinateFrame::Origin>(origin));
      frame.SetUnits(static_cast<ProjectIO::CoordinateFrame::Units>(units));
      ASSERT_TRUE(m_manager->DumpPlacedCSV(BP(File("c.csv")), frame));
      // The 6 is the zero-based index of the X column in the placed CSV, after LABEL, R, G, B,
      // Type and RADIUS.
      std::string args = "convert " + Quote(File("c.csv").string()) + " 6 0.5 0.25 2 64 32 16 " +
                         std::to_string(origin) + " " + std::to_string(units);
      for (const glm::vec3& p : positions)
        args += " " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z);
      EXPECT_NE(Check(args).find("ok 3"), std::string::npos);
    }
  }
}

TEST_F(LandmarkExport, SingleTpsCountsItsLinesAndEndsWithTheStem) {
  Manager::PointLandmarkPtr a = m_manager->CreateLandmark("a", glm::ivec3(0), true);
  for (int i = 0; i < 3; ++i) a->Place(1.0f, glm::vec3(i), glm::vec3(0));
  m_manager->CreateLandmark("never", glm::ivec3(0), false);
  AddPlacedPatch("patch", *m_manager);
  // A grid without a mesh name still counts in TPS files.
  m_manager->CreatePatch("nameless");
  // The grid is resized in memory without a save, and the export still has to count its 25 default
  // points.
  m_manager->GetPatchLandmarks().back()->grid.resize(25);
  ASSERT_TRUE(
      m_manager->ExportSingleTPS(BP(File("specimen.left.tps")), ProjectIO::CoordinateFrame()));
  // The count is 3 placements + 0 for the unplaced landmark + 25 + 25 grid points = 53. The two
  // dots in the file name show that only the last extension is dropped for the ID.
  EXPECT_EQ(Check("tps " + Quote(File("specimen.left.tps").string())), "53 53 specimen.left\n");
  const std::string text = VelmoraTest::ReadFileBytes(File("specimen.left.tps"));
  // Sixteen characters are the 7 of the count line with its line feed and the 9 of the first
  // coordinate with its blank.
  EXPECT_EQ(text.substr(0, 16), "LM3=53\n0.000000 ");
  const std::string end = "\nID=specimen.left\n\n";
  // Without this guard a shorter text would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GT(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // The placed CSV gives the nameless patch its one 5-field row.
  ASSERT_TRUE(m_manager->DumpPlacedCSV(BP(File("p.csv")), ProjectIO::CoordinateFrame()));
  EXPECT_EQ(CsvRows(File("p.csv")).back().size(), 5u);
}

TEST_F(LandmarkExport, EmptyManagerWritesTheHeadersOnly) {
  ASSERT_TRUE(m_manager->DumpBasicCSV(BP(File("b.csv"))));
  ASSERT_TRUE(m_manager->DumpPlacedCSV(BP(File("p.csv")), ProjectIO::CoordinateFrame()));
  ASSERT_TRUE(m_manager->ExportSingleTPS(BP(File("e.tps")), ProjectIO::CoordinateFrame()));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(File("b.csv")), "LABEL,R,G,B,Type,ExtraX,ExtraY\n");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(File("p.csv")),
            "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n");
  // A manager without points still gets its block with a zero count. The multi-project TPS has no
  // header of its own, so an empty project list leaves it with no bytes.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(File("e.tps")), "LM3=0\nID=e\n\n");
  EXPECT_TRUE(Manager::ExportMultiProjectLandmarksCSV(BP(File("m.csv")), {}, 0, 1));
  EXPECT_TRUE(Manager::ExportMultiProjectLandmarksTPS(BP(File("m.tps")), {}, 0, 1));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(File("m.csv")), "PROJECT,LABEL,X,Y,Z\n");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(File("m.tps")), "");
}

TEST_F(LandmarkExport, UnwritablePathAnswersFalseAndWritesNothing) {
  m_manager->CreateLandmarks(2);
  const std::filesystem::path missing = File("no such folder") / "x.csv";
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(m_manager->DumpBasicCSV(BP(missing)));
  EXPECT_FALSE(m_manager->DumpPlacedCSV(BP(missing), ProjectIO::CoordinateFrame()));
  EXPECT_FALSE(m_manager->ExportSingleTPS(BP(missing), ProjectIO::CoordinateFrame()));
  // The empty project list is accepted when the path can be written, so the refusal here comes
  // from the path alone.
  EXPECT_FALSE(Manager::ExportMultiProjectLandmarksTPS(BP(missing), {}, 0, 1));
  // Testing the folder rather than the file also shows that no export creates missing directories.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  EXPECT_TRUE(log.Contains("Cannot open")) << log.Text();
}

// ---------------------------------------------------------------- projects

class LandmarkProjects : public ::testing::Test {
 protected:
  // A native project with `points` placed points in one landmark, voxel size
  // s; its store closed again.
  ProjectIO::Project Make(const std::string& name, int points, glm::vec3 s) {
    // The voxel size is fixed when the project is made; the conversion check at the end of the
    // test needs the same numbers again.
    const auto folder = RoiTest::MakeNativeProject(m_dir.Path(), name, 1, glm::ivec3(16), 1, s);
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    Manager manager(nullptr, false);
    manager.InjectDB(project.GetDBAccessor());
    Manager::PointLandmarkPtr point =
        manager.CreateLandmark("lm, \"" + name + "\"", glm::ivec3(1), true);
    // The label holds a comma and quotes, so the CSV must escape it for each project. Point i is
    // (i, i / 2, -i).
    for (int i = 0; i < points; ++i) point->Place(1.0f, glm::vec3(i, i * 0.5f, -i), glm::vec3(0));
    // This manager ends with the function and the export gets only the project, so placements that
    // were not saved would be lost to it.
    manager.SaveLandmarkToDB(point);
    manager.CreateLandmark("unplaced", glm::ivec3(2), false);
    return project;
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(LandmarkProjects, MultiProjectFilesWriteEveryBlockAndReportAMismatchOnce) {
  int requests = 0;
  std::string text;
  // The responder is process-wide and its lambda refers to two local variables, so the previous
  // one has to be put back before this test ends. The checks up to that point are EXPECT, which
  // carry on after a failure, so the restore is still reached.
  const auto previous =
      SB::Platform::SetMessageBoxResponder([&](const SB::Platform::MessageBoxRequest& request) {
        ++requests;
        text = request.text;
        return SB::Platform::MessageBoxResult::Ok;
      });
  const ProjectIO::Project a = Make("alpha", 10, glm::vec3(0.5f, 0.5f, 2.0f));
  const ProjectIO::Project b = Make("beta", 12, glm::vec3(1.0f));
  const ProjectIO::Project c = Make("gamma", 10, glm::vec3(2.0f, 1.0f, 1.0f));
  // The first row shows that differing voxel sizes do not count as a mismatch. In the third the
  // count changes twice, 10 to 12 and back to 10, and still only one message may appear.
  const struct {
    std::vector<ProjectIO::Project> projects;
    std::string blocks;
    int requests;
  } rows[] = {{{a, c}, "10 10 alpha\n10 10 gamma\n", 0},
              {{a, b}, "10 10 alpha\n12 12 beta\n", 1},
              {{a, b, c}, "10 10 alpha\n12 12 beta\n10 10 gamma\n", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.blocks);
    // The counter is shared by the rows and must start at zero for each; text is left alone and
    // keeps the last message for the check after the loop.
    requests = 0;
    EXPECT_TRUE(Manager::ExportMultiProjectLandmarksTPS(BP(m_dir / "all.tps"), row.projects, 1, 0));
    EXPECT_EQ(Check("tps " + Quote((m_dir / "all.tps").string())), row.blocks);
    EXPECT_EQ(requests, row.requests);
  }
  EXPECT_EQ(
      text,
      "All projects do not have the same number of landmarks. Generating TPS file anyways.\n");
  SB::Platform::SetMessageBoxResponder(previous);
  // Without a responder the box answers at once.
  EXPECT_TRUE(Manager::ExportMultiProjectLandmarksTPS(BP(m_dir / "all.tps"), {a, b}, 0, 1));

  // A project whose store is not open: refused, nothing written.
  std::filesystem::remove(m_dir / "all.tps");
  VelmoraTest::RecordingSink log;
  // The first project is readable and only the second is not, so the absence of a file shows that
  // a good first project leaves no partial output.
  EXPECT_FALSE(Manager::ExportMultiProjectLandmarksTPS(BP(m_dir / "all.tps"),
                                                       {a, ProjectIO::Project()}, 0, 1));
  // The CSV call uses the same path as the TPS call, so one existence check covers both.
  EXPECT_FALSE(Manager::ExportMultiProjectLandmarksCSV(BP(m_dir / "all.tps"),
                                                       {ProjectIO::Project(), b}, 0, 1));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "all.tps"));
  // The message counts from one: the project at index 1 of the TPS list is number 2.
  EXPECT_TRUE(log.Contains("(number 2) cannot be read")) << log.Text();

  // The CSV: per project, its rows in id order, the unplaced landmark's 2 fields.
  ASSERT_TRUE(Manager::ExportMultiProjectLandmarksCSV(BP(m_dir / "all.csv"), {a, b}, 1, 0));
  const auto rows2 = CsvRows(m_dir / "all.csv");
  // These are 25 rows: alpha's points in 1 to 10, its unplaced landmark in 11, beta's points in 12
  // to 23 and its unplaced landmark in 24.
  ASSERT_EQ(rows2.size(), 1u + 10 + 1 + 12 + 1);
  EXPECT_EQ(rows2[0], (std::vector<std::string>{"PROJECT", "LABEL", "X", "Y", "Z"}));
  EXPECT_EQ(rows2[1][0], "alpha");
  EXPECT_EQ(rows2[1][1], "lm, \"alpha\"");
  EXPECT_EQ(rows2[11], (std::vector<std::string>{"alpha", "unplaced"}));
  EXPECT_EQ(rows2[12][0], "beta");
  // Bottom-left origin in voxels: p / s + d / 2, with the project's own
  // size and dimensions (numpy).
  const glm::ivec3 d = a.GetProjectDimensionsInUnitVoxels();
  // Only alpha's rows: a file of them alone.
  std::string alphaOnly = "PROJECT,LABEL,X,Y,Z\n";
  const std::string all = VelmoraTest::ReadFileBytes(m_dir / "all.csv");
  size_t at = all.find('\n') + 1;
  // Copying line by line works because alpha's label contains no line feed. Ten lines stop just
  // before the unplaced row, which has no coordinates to convert.
  for (int i = 0; i < 10; ++i) {
    const size_t end = all.find('\n', at) + 1;
    alphaOnly += all.substr(at, end - at);
    at = end;
  }
  VelmoraTest::WriteFileBytes(m_dir / "alpha.csv", alphaOnly);
  // The X column has index 2 here, after PROJECT and LABEL. For point 3, at (3, 1.5, -3), the
  // expected x is 3 / 0.5 + d.x / 2 = 6 + d.x / 2, and z is -1.5 + d.z / 2.
  std::string args = "convert " + Quote((m_dir / "alpha.csv").string()) + " 2 0.5 0.5 2 " +
                     std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.z) +
                     " 1 0";
  for (int i = 0; i < 10; ++i)
    args += " " + std::to_string(i) + " " + std::to_string(i * 0.5) + " " + std::to_string(-i);
  EXPECT_NE(Check(args).find("ok 10"), std::string::npos);
}

}  // namespace

namespace {

class LandmarkOfProject : public RoiTest::ProjectFixture {};

TEST_F(LandmarkOfProject, OpeningTheProjectLoadsItsLandmarks) {
  const auto folder = RoiTest::MakeNativeProject(m_dir.Path(), "owned", 1, glm::ivec3(16), 1,
                                                 glm::vec3(0.5f, 0.5f, 2.0f));
  {
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    LandmarkManager manager(nullptr, false);
    manager.InjectDB(project.GetDBAccessor());
    manager.CreateLandmark("Nasion", glm::ivec3(1), false)
        ->Place(1.0f, glm::vec3(2, 4, 6), glm::vec3(0));
    manager.SaveLandmarkToDB(manager.GetPointLandmarks()[0]);
    manager.CreatePatch("Cheek");
    // LevelDB lets a store be open only once at a time, so it must be closed before the fixture
    // opens the same folder.
    project.Close();
  }
  VoxelProject* project = Open(folder);
  std::shared_ptr<LandmarkManager> landmarks = project->GetLandmarkManager();
  ASSERT_TRUE(landmarks);
  EXPECT_EQ(landmarks->GetLabelObjectGroup(), "landmarkLabels_0");
  ASSERT_EQ(landmarks->GetPointLandmarks().size(), 1u);
  // The position was saved with voxel size (0.5, 0.5, 2) and must come back unscaled.
  EXPECT_EQ(landmarks->GetPointLandmarks()[0]->placements[0].position, glm::vec3(2, 4, 6));
  EXPECT_TRUE(landmarks->GetPointLandmarks()[0]->labelTexture.texture) << "its picture is made";
  // The lookup by label also finds patches, and reports type 1 for this one, made with
  // CreatePatch.
  EXPECT_EQ(landmarks->GetLandmark("Cheek").type, 1);
}

}  // namespace

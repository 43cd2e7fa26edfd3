// Mask statistics of projects made by the converter from TIFF stacks written
// with tifffile, their masks converted into the project's .vlk: every figure
// against numpy/scipy on the same arrays, surface areas against VTK's
// discrete marching cubes, and the table read back by Python's csv module.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/MaskStatistics/MaskStatsCalculator.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "support/TestSupport.h"

// Builds small projects on disk, runs MaskStatsCalculator over them and compares its records and
// its CSV table with independent references. Image data goes through ConvertInto and labels
// through ConvertMask into the same project folder; the project is opened after both, Calculate
// fills the records, and ExportResultsToCSV writes them out. Tests read the records through
// MaskStatsCalculatorTestPeer, which hands out m_results by reference, so a later call's effect on
// them stays visible. The parameterised test leaves the arithmetic to a Python script, while the
// MaskStatsSmall tests use label formulas whose outcome can be worked out by hand.
struct MaskStatsCalculatorTestPeer {
  static std::vector<MaskStat>& Results(MaskStatsCalculator& c) { return c.m_results; }
};

namespace {

namespace fs = std::filesystem;
using ConversionTest::ConvertInto;
using ConversionTest::ProceduralReader;

// A namespace-scope constant, so the registration runs during start-up, before any test body.
const bool kHome = VelmoraTest::RegisterPrivateHome();

std::string Script() {
  return (VelmoraTest::SourceDir() /
          "tests/Foundation/Voxels/MaskStatistics/mask_stats_reference.py")
      .string();
}

// Folding stderr into the output lets a failed script's traceback show up in the assertion
// message. The arguments are pasted in as they stand, so a caller adds its own quoting, as ReadCsv
// does for its inline program.
VelmoraTest::CommandResult Python(const std::string& arguments) {
  return VelmoraTest::RunCommand("/usr/bin/python3 " + arguments + " 2>&1");
}

// Converts `labels` into the mask file of the project dir/name.
void ConvertMask(const fs::path& dir, const std::string& name, DataProvider labels) {
  ProjectIO::Project mask = ProjectIO::CreateProject((dir / name).string(), name + ".vlk", true);
  ConversionDriver driver(true);
  driver.SetInput(std::move(labels));
  driver.SetOutput(mask);
  driver.Start();
  // A fatal assertion leaves only this helper, not the test that called it; it also needs the void
  // return type.
  ASSERT_EQ(mask.GetStatus(), ProjectIO::PS_VALID);
}

// A project of the fixture arrays (tifffile stacks, one file per frame).
ProjectIO::Project TiffProject(const fs::path& dir, int frames, int width) {
  // Asks for two channels of width x 80 x 40 voxels per frame, the same figures the test asserts
  // on the opened project.
  const auto made = Python(Script() + " make " + dir.string() + " " + std::to_string(frames) +
                           " 2 " + std::to_string(width) + " 80 40");
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(made.status, 0) << made.output;
  std::vector<std::string> images, labels;
  for (int t = 0; t < frames; ++t) {
    images.push_back((dir / ("image_t" + std::to_string(t) + ".tif")).string());
    labels.push_back((dir / ("labels_t" + std::to_string(t) + ".tif")).string());
  }
  // The image is converted before the mask, and the project is opened only when both are on disk.
  // One frame goes through OpenTIFF, several through OpenTIFFs.
  EXPECT_TRUE(
      ConvertInto(dir, "stats", frames > 1 ? OpenTIFFs(images, true) : OpenTIFF(images[0])));
  ConvertMask(dir, "stats", frames > 1 ? OpenTIFFs(labels, true) : OpenTIFF(labels[0]));
  return ProjectIO::OpenProject((dir / "stats").string());
}

// The records as the reference script reads them.
void WriteRecords(const std::vector<MaskStat>& results, const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const MaskStat& s : results) {
    // Seventeen significant digits bring a double back unchanged when the text is parsed, so the
    // comparison loses nothing to the file.
    std::fprintf(f, "%d %d %llu %.17g %.17g %.17g %.17g %.17g %d", s.timepoint, s.maskId,
                 static_cast<unsigned long long>(s.voxelCount), s.voxelVolumes, s.area, s.centroidX,
                 s.centroidY, s.centroidZ, s.numChannels);
    // Gathers the separately named channel fields so that the loop can write just the first
    // numChannels rows. A two-channel record has 9 leading fields and 2 x 5 channel fields, 19 in
    // all.
    const double channels[4][5] = {{s.minR, s.maxR, s.sumR, s.meanR, s.varianceR},
                                   {s.minG, s.maxG, s.sumG, s.meanG, s.varianceG},
                                   {s.minB, s.maxB, s.sumB, s.meanB, s.varianceB},
                                   {s.minA, s.maxA, s.sumA, s.meanA, s.varianceA}};
    for (int k = 0; k < s.numChannels; ++k) {
      for (double v : channels[k]) std::fprintf(f, " %.17g", v);
    }
    std::fprintf(f, "\n");
  }
  // Closing flushes the text, which another process reads next.
  std::fclose(f);
}

// Python's csv module reads the table: the number of fields of every row,
// then the Name field of every row, one line each.
std::string ReadCsv(const fs::path& table) {
  // The header holds the byte B3 for a superscript three, which cp1252 can decode, and newline=''
  // leaves line endings to the csv module. The Name field is at index 1 when the header starts
  // with Mask, and at index 2 when a time point column comes first.
  const auto read = Python(
      "-c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], encoding='cp1252', "
      "newline=''))); print(' '.join(str(len(r)) for r in rows)); "
      "[print(r[1 if len(rows[0]) and rows[0][0]=='Mask' else 2]) for r in rows[1:]]\" " +
      table.string());
  EXPECT_EQ(read.status, 0) << read.output;
  return read.output;
}

// Three frames in one block, and one frame wide enough for several blocks
// (measured on several threads and folded together).
class MaskStatsAgainstNumpy : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(MaskStatsAgainstNumpy, TwoChannelsEqualNumpyAndSurfacesEqualVtk) {
  const auto [frames, width] = GetParam();
  VelmoraTest::TempDir dir;
  ProjectIO::Project project = TiffProject(dir.Path(), frames, width);
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ASSERT_EQ(project.GetFrameCount(), frames);
  ASSERT_EQ(project.GetChannelCount(), ProjectIO::TwoChannels);
  const glm::vec3 voxel = project.GetVoxelSize();
  // The script is later given the spacing as the literal 2 2 2, so this must hold for its volumes
  // and areas to be comparable.
  ASSERT_EQ(voxel, glm::vec3(2.0f)) << "the fixture's ImageJ resolution and spacing";

  MaskStatsCalculator calculator(project);
  ASSERT_TRUE(calculator.Calculate(project.GetCurrentExperiment(), true))
      << calculator.GetFailure();
  EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MSS_FINISHED);
  // The total covers one frame however many there are: 96 x 80 x 40 = 307200 for the three-frame
  // project, 960000 for the wide one.
  EXPECT_EQ(calculator.GetTotalVoxelCount(), static_cast<uint64_t>(width) * 80u * 40u);
  std::vector<MaskStat>& results = MaskStatsCalculatorTestPeer::Results(calculator);
  const fs::path records = dir / "records.txt";
  WriteRecords(results, records);
  const glm::ivec3 block = project.GetBlockSize();
  const auto checked = Python(Script() + " check " + dir.Path().string() + " " + records.string() +
                              " 2 2 2 " + std::to_string(block.x) + " " + std::to_string(block.y) +
                              " " + std::to_string(block.z));
  EXPECT_EQ(checked.status, 0) << checked.output;
  // An exit status of 0 alone would not show that surfaces were compared, so a report of no areas
  // checked fails too.
  EXPECT_EQ(checked.output.find("areas checked: 0\n"), std::string::npos) << checked.output;
  std::printf("%s", checked.output.c_str());

  // A second run is refused and keeps what the first found.
  const size_t count = results.size();
  // Since results refers to the calculator's own vector, its size after this call shows whether
  // the refused run cleared or extended it.
  EXPECT_FALSE(calculator.Calculate(project.GetCurrentExperiment(), true));
  EXPECT_EQ(results.size(), count);

  // The table: with several frames every row starts with its time point.
  const fs::path table = dir / "table.csv";
  ASSERT_TRUE(calculator.ExportResultsToCSV(project.GetCurrentExperiment(), table.string()));
  const std::string bytes = VelmoraTest::ReadFileBytes(table);
  // A one-channel table has 13 columns, the second channel adds five, and several frames add the
  // time point: 18 or 19.
  const int columns = frames > 1 ? 19 : 18;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(bytes.rfind(frames > 1 ? "Timepoint, Mask, Name, Volume(" : "Mask, Name, Volume(", 0),
            0u)
      << bytes.substr(0, 80);
  EXPECT_NE(bytes.find(",Min Ch. 2 Intensity,"), std::string::npos);
  // The search covers the whole text, so titles and mask names must not contain these letters
  // either.
  EXPECT_EQ(bytes.find("nan"), std::string::npos);
  EXPECT_EQ(bytes.find("inf"), std::string::npos);
  const std::string read = ReadCsv(table);
  const std::string counts = read.substr(0, read.find('\n'));
  std::string expected = std::to_string(columns);
  // One number for the header and one for each record. Stereology is not switched on here, so no
  // record is left out of the table.
  for (size_t i = 0; i < count; ++i) expected += " " + std::to_string(columns);
  EXPECT_EQ(counts, expected);
}

// The name generator gives 3Frames96Wide and 1Frames300Wide; GoogleTest accepts only letters,
// digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Projects, MaskStatsAgainstNumpy,
                         testing::Values(std::pair{3, 96}, std::pair{1, 300}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "Frames" +
                                  std::to_string(info.param.second) + "Wide";
                         });

// A single-frame, one-channel 16-bit project without a voxel unit: label 1
// in the first two columns of x, "a,b" (2) in the next two, "=1+1" (3) in
// the last two; intensity 10 x + y + 100 z.
class MaskStatsSmall : public testing::Test {
 protected:
  // Converts an image and a mask of the same size, then opens the result. Everything a test needs
  // is left in the members; the label formula is called per voxel with x, y and z.
  void Make(const glm::ivec3& size, std::function<uint32_t(int, int, int)> label) {
    auto image =
        std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    // Values must fit 16 bits: the largest volume used here, 96 x 80 x 48, reaches 950 + 79 + 4700
    // = 5729.
    image->value = [](int x, int y, int z, int, int) -> uint32_t { return 10 * x + y + 100 * z; };
    ASSERT_TRUE(ConvertInto(m_dir.Path(), "small", DataProvider(image)));
    auto labels =
        std::make_shared<ProceduralReader>(size, 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    labels->value = [label](int x, int y, int z, int, int) { return label(x, y, z); };
    ConvertMask(m_dir.Path(), "small", DataProvider(labels));
    m_project = ProjectIO::OpenProject((m_dir / "small").string());
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    // Kept as a string of its own, so a test can still name the experiment after closing
    // m_project.
    m_experiment = m_project.GetCurrentExperiment();
  }
  VelmoraTest::TempDir m_dir;
  ProjectIO::Project m_project;
  std::string m_experiment;
};

TEST_F(MaskStatsSmall, SingleFrameTableMatchesGoldenAndQuotesNames) {
  // x / 2 + 1 gives 1, 1, 2, 2, 3, 3 along x, and the slice z = 2 is all 0. Label 0 thus has 24
  // voxels and each other label 2 x 4 x 2 = 16.
  Make(glm::ivec3(6, 4, 3), [](int x, int, int z) -> uint32_t { return z == 2 ? 0 : x / 2 + 1; });
  m_project.RenameMask(m_experiment, "a,b", 2);
  m_project.RenameMask(m_experiment, "=1+1", 3);
  MaskStatsCalculator calculator(m_project);
  ASSERT_TRUE(calculator.Calculate(m_experiment, true)) << calculator.GetFailure();
  const fs::path table = m_dir / "single.csv";
  ASSERT_TRUE(calculator.ExportResultsToCSV(m_experiment, table.string()));
  const std::string golden = VelmoraTest::ReadFileBytes(
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/MaskStatistics/single_frame.csv");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(table), golden);
  // Header bytes: superscript three, and "voxels" in all five unit places.
  EXPECT_NE(golden.find("Volume(voxels\xB3), Surface Area(voxels\xB2), sphericity, Centroid "
                        "X(voxels), Centroid Y(voxels), Centroid Z(voxels),Min Intensity"),
            std::string::npos);
  // The header and labels 0 to 3 make five rows of 13 fields. Labels 0 and 1 have no name, hence
  // two blank lines; the comma survives quoting, and the leading apostrophe keeps a spreadsheet
  // from evaluating =1+1.
  EXPECT_EQ(ReadCsv(table), "13 13 13 13 13\n\n\na,b\n'=1+1\n");
}

TEST_F(MaskStatsSmall, RefusalsAndFailuresLeaveNoTable) {
  Make(glm::ivec3(6, 4, 3), [](int x, int, int) -> uint32_t { return x / 2 + 1; });
  MaskStatsCalculator empty(m_project);
  // With no results the export reports success yet writes nothing, so true does not prove that a
  // file exists.
  EXPECT_TRUE(empty.ExportResultsToCSV(m_experiment, (m_dir / "none.csv").string()));
  EXPECT_FALSE(fs::exists(m_dir / "none.csv"));

  MaskStatsCalculator calculator(m_project);
  ASSERT_TRUE(calculator.Calculate(m_experiment, true)) << calculator.GetFailure();
  EXPECT_FALSE(calculator.ExportResultsToCSV(m_experiment, (m_dir / "missing/t.csv").string()));
  EXPECT_FALSE(fs::exists(m_dir / "missing"));
  // A single name of 2044 characters exceeds the 255 bytes that common Linux file systems allow.
  const std::string longPath = (m_dir / (std::string(2040, 'a') + ".csv")).string();
  EXPECT_FALSE(calculator.ExportResultsToCSV(m_experiment, longPath));
  // A table that cannot be written whole leaves nothing under its name.
  if (fs::exists("/dev/full")) {
    // The export writes to the name plus .partial first. The link sends those bytes to /dev/full,
    // where writes fail for lack of space, so the final name must never appear.
    fs::create_symlink("/dev/full", m_dir / "full.csv.partial");
    EXPECT_FALSE(calculator.ExportResultsToCSV(m_experiment, (m_dir / "full.csv").string()));
    EXPECT_FALSE(fs::exists(m_dir / "full.csv"));
  }
}

TEST_F(MaskStatsSmall, StereologyExcludesLabelsOnTheLowerFacesOnly) {
  // 1 touches the lower x plane, 2 only the upper faces, 3 lies inside,
  // 0 everywhere else.
  Make(glm::ivec3(10, 8, 6), [](int x, int y, int z) -> uint32_t {
    if (x == 0 && y > 2 && y < 5 && z > 1 && z < 4) return 1;
    // One voxel in the far corner touches all three upper faces at once, and still may not be
    // excluded.
    if (x == 9 && y == 7 && z == 5) return 2;
    if (x > 3 && x < 6 && y > 2 && y < 5 && z > 1 && z < 4) return 3;
    return 0;
  });
  for (bool stereology : {false, true}) {
    // A finished calculator refuses another run, so each setting gets a new one.
    MaskStatsCalculator calculator(m_project);
    calculator.SetIsStereology(stereology);
    ASSERT_TRUE(calculator.Calculate(m_experiment, true)) << calculator.GetFailure();
    std::map<int, bool> excluded;
    for (const MaskStat& s : MaskStatsCalculatorTestPeer::Results(calculator))
      excluded[s.maskId] = s.exclude;
    // Excluded records stay in the results with their flag set. Background 0 touches the lower
    // faces as well but is not flagged.
    EXPECT_EQ(excluded, (std::map<int, bool>{{0, false}, {1, stereology}, {2, false}, {3, false}}));
    const fs::path table = m_dir / "stereology.csv";
    ASSERT_TRUE(calculator.ExportResultsToCSV(m_experiment, table.string()));
    const std::string read = ReadCsv(table);
    // Only the export drops the excluded row: the header plus four labels normally, the header
    // plus three with stereology.
    EXPECT_EQ(read.substr(0, read.find('\n')), stereology ? "13 13 13 13" : "13 13 13 13 13");
  }
}

TEST_F(MaskStatsSmall, ADamagedMaskBlockIsNamedAndTheRunCanBeRepeated) {
  Make(glm::ivec3(6, 4, 3), [](int x, int, int) -> uint32_t { return x / 2 + 1; });
  // Closed before its file is changed, and opened afresh below so that the altered bytes are the
  // ones read.
  m_project.Close();
  const fs::path vlk = m_dir / "small" / "small.vlk";
  std::string bytes = VelmoraTest::ReadFileBytes(vlk);
  // Only the first occurrence is altered, by one byte, so the file keeps its length and every
  // offset in it.
  const size_t end = bytes.find("ixhF");
  ASSERT_NE(end, std::string::npos);
  bytes[end] = 'X';
  VelmoraTest::WriteFileBytes(vlk, bytes);
  ProjectIO::Project project = ProjectIO::OpenProject((m_dir / "small").string());
  MaskStatsCalculator calculator(project);
  EXPECT_FALSE(calculator.Calculate(m_experiment, true));
  EXPECT_NE(calculator.GetFailure().find("mask block"), std::string::npos)
      << calculator.GetFailure();
  // Going back to the not-started state is what lets the next call run instead of being refused
  // like one after a finished run.
  EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MSS_NOT_STARTED);
  // A failed run may be run again (and fails the same way).
  EXPECT_FALSE(calculator.Calculate(m_experiment, true));
  EXPECT_NE(calculator.GetFailure().find("mask block"), std::string::npos);
}

TEST_F(MaskStatsSmall, TwoCalculationsAtOnceMeasureOnceAndRefuseTheOther) {
  // Large enough that a run lasts while the other call arrives.
  Make(glm::ivec3(96, 80, 48),
       [](int x, int y, int z) -> uint32_t { return x / 5 + 20 * (y / 7) + 240 * (z / 6); });
  // A run without competition supplies the reference values for every round.
  MaskStatsCalculator lone(m_project);
  ASSERT_TRUE(lone.Calculate(m_experiment, true)) << lone.GetFailure();
  std::map<int, MaskStat> expected;
  for (const MaskStat& s : MaskStatsCalculatorTestPeer::Results(lone)) expected[s.maskId] = s;
  ASSERT_GT(expected.size(), 100u);

  VelmoraTest::RecordingSink log;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MaskStatsCalculator calculator(m_project);
    std::atomic<int> ready{0};
    bool returned[2] = {};
    std::string failures[2];
    auto call = [&](int i) {
      ++ready;
      // Both threads spin until the other has arrived, which brings the two Calculate calls as
      // close together as possible.
      while (ready.load() < 2) {
      }
      // Each thread writes only its own slots, and they are read after both joins, so no lock is
      // needed.
      returned[i] = calculator.Calculate(m_experiment, true);
      failures[i] = calculator.GetFailure();
    };
    std::thread first(call, 0), second(call, 1);
    first.join();
    second.join();
    EXPECT_NE(returned[0], returned[1]) << "one measures, the other is refused";
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MSS_FINISHED);
    // A refusal is not recorded as a failure; both threads see an empty text.
    EXPECT_EQ(failures[0] + failures[1], "");
    // The measurement that ran is whole: the refused call touched nothing.
    std::map<int, MaskStat> got;
    for (const MaskStat& s : MaskStatsCalculatorTestPeer::Results(calculator)) {
      EXPECT_EQ(got.count(s.maskId), 0u) << "label " << s.maskId << " twice";
      got[s.maskId] = s;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [id, e] : expected) {
      // A missing label would be inserted here as a new record, and the voxel count check below
      // would then stop the test.
      const MaskStat& g = got[id];
      ASSERT_EQ(g.voxelCount, e.voxelCount) << "label " << id;
      EXPECT_DOUBLE_EQ(g.voxelVolumes, e.voxelVolumes) << "label " << id;
      // Sums folded in a different order can differ in their last digits, hence a relative
      // tolerance. The variance adds 1e-12 so that the bound stays above zero when the variance is
      // zero.
      EXPECT_NEAR(g.area, e.area, 1e-9 * e.area) << "label " << id;
      EXPECT_NEAR(g.meanR, e.meanR, 1e-9 * e.meanR) << "label " << id;
      EXPECT_NEAR(g.varianceR, e.varianceR, 1e-9 * e.varianceR + 1e-12) << "label " << id;
      EXPECT_NEAR(g.centroidX, e.centroidX, 1e-9) << "label " << id;
      EXPECT_NEAR(g.centroidZ, e.centroidZ, 1e-9) << "label " << id;
    }
  }
  EXPECT_TRUE(log.Contains("so this request is refused")) << log.Text();
}

TEST_F(MaskStatsSmall, AStoredRegionOfInterestIsMeasuredAlone) {
  // Every voxel gets a label of its own, 0 to 479, so the labels found tell exactly which voxels
  // were measured.
  Make(glm::ivec3(10, 8, 6), [](int x, int y, int z) -> uint32_t { return x + 10 * y + 80 * z; });
  // Corners relative to the centre of the padded volume, as the region
  // manager stores them.
  ProjectIO::DBAccessor db = m_project.GetDBAccessor();
  // The number after the colons matches the last argument of Calculate below, which selects this
  // region.
  ASSERT_TRUE(db.PutExperimentValue("roiMin::2", glm::vec3(-3.0f, -2.0f, -1.0f)));
  ASSERT_TRUE(db.PutExperimentValue("roiMax::2", glm::vec3(1.0f, 2.0f, 1.0f)));
  const glm::ivec3 start =
      glm::ivec3(glm::vec3(m_project.GetProjectDimensionsInUnitVoxels()) * 0.5f) +
      glm::ivec3(-3, -2, -1);
  MaskStatsCalculator calculator(m_project);
  ASSERT_TRUE(calculator.Calculate(m_experiment, false, 2)) << calculator.GetFailure();
  // The upper corner is exclusive: 1 - (-3) = 4, 2 - (-2) = 4 and 1 - (-1) = 2, so 32 voxels.
  EXPECT_EQ(calculator.GetTotalVoxelCount(), 4u * 4u * 2u);
  std::map<int, uint64_t> counts;
  for (const MaskStat& s : MaskStatsCalculatorTestPeer::Results(calculator))
    counts[s.maskId] += s.voxelCount;
  std::map<int, uint64_t> expected;
  for (int z = start.z; z < start.z + 2; ++z)
    for (int y = start.y; y < start.y + 4; ++y)
      for (int x = start.x; x < start.x + 4; ++x) ++expected[x + 10 * y + 80 * z];
  EXPECT_EQ(counts, expected);
}

}  // namespace

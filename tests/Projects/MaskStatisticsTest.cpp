// A volume project's masks on a converted two-channel project whose mask
// octree holds two labelled cubes (converted in mask mode): the statistics
// rows gathered by the GPU one mask per rendered frame, checked against
// numpy over the same voxels; the mask id across the region manager, the
// driver and the renderer; dilation requests; the mask scatter plots'
// colours and selection; what the meshing requests ask of the mesh workers;
// and the table's calculator against those rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/MaskStatistics/MaskStatsCalculator.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "TaskManager/TaskManager.h"
#include "palette/Palette.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

// Runs a volume project on procedural voxels and compares what its parts report.
// OpenLabelledProject converts the intensities of Source and the ids of Label into the temp folder
// and opens the result; Frame and Settle then push it through the update and render steps, and the
// tests send requests through m_project and read the answers from the driver, the renderer, the
// region manager and the plots. The same two functions feed the converter and numpy, so both sides
// measure identical voxels. Opening has to come first, since the other helpers use the pointers it
// sets. The peer struct hands out the calculator's m_results.
struct MaskStatsCalculatorTestPeer {
  static const std::vector<MaskStat>& Results(MaskStatsCalculator& c) { return c.m_results; }
};

namespace {

namespace fs = std::filesystem;
using ProjectsTest::GLCoreFixture;

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

constexpr glm::ivec3 kSize(48, 40, 36);
// One voxel has volume 0.5 * 0.5 * 2.0 = 0.5, so volumes and volume-weighted sums in the table are
// half the plain voxel counts and sums.
constexpr glm::vec3 kVoxelSize(0.5f, 0.5f, 2.0f);

// Textured noise in two channels, 0..255.
uint32_t Source(int x, int y, int z, int c) {
  // Unsigned products wrap by definition, which gives the same noise on each run. The c + 1 lets
  // channel 0 contribute a term of its own.
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(z) * 83492791u ^ static_cast<uint32_t>(c + 1) * 2654435761u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The wave spans 40 to 180 and the noise -35 to 35, so values lie between 5 and 215 and fit the
  // UINT8 source as well as the single byte Reference writes. The cast drops the fraction.
  const double wave = 110.0 + 70.0 * std::sin(x * 0.23 + c) * std::cos(y * 0.19 + z * 0.07);
  return static_cast<uint32_t>(std::clamp(wave + static_cast<double>(h % 71) - 35.0, 0.0, 255.0));
}

// Two cubes, ids 1 and 2; the second crosses the middle of the volume.
uint32_t Label(int x, int y, int z) {
  // The ranges are half open: 8 * 8 * 8 = 512 voxels, a volume of 256.
  if (x >= 3 && x < 11 && y >= 4 && y < 12 && z >= 5 && z < 13) return 1;
  // 16 * 13 * 15 = 3120 voxels, a volume of 1560. The box contains the mid planes x = 24, y = 20
  // and z = 18, and shares no voxel with the first, so the order of the two tests does not matter.
  if (x >= 17 && x < 33 && y >= 14 && y < 27 && z >= 10 && z < 25) return 2;
  return 0;
}

// A camera at centre + offset looking at centre, z up.
void LookAt(SB::Camera& camera, const glm::vec3& centre, const glm::vec3& offset, float fov) {
  // The offset must not run parallel to the z axis, because up and the line of sight would then
  // coincide and leave the view without a defined roll. The callers look mainly along y.
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(centre + offset);
  camera.SetTarget(centre);
  camera.SetFieldOfView(fov, 1.0f);
  camera.SetClipPlanes(0.05f, 100.0f);
  camera.Update();
}

// SetUp prepares the settings but opens nothing; each test opens the project with the channels it
// needs. Helpers that use ASSERT or FAIL return void, as GoogleTest requires, and such a failure
// leaves the helper alone, not the calling test.
class MaskStatisticsTest : public GLCoreFixture {
 protected:
  void SetUp() override {
    GLCoreFixture::SetUp();
    // A skip inside the base SetUp returns from that function alone, so it has to be checked here
    // before anything else is loaded.
    if (IsSkipped()) return;
    ProjectsTest::LoadRenderSchemesWithPalettes(VELMORA_GENERATED_RESOURCES);
    // These settings are shared by the whole process, so they are set to known values instead of
    // being taken from whichever test ran before.
    ConfigManager::SetBoolVariable("mcSingleMask", false);
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
  }
  void TearDown() override {
    // The project goes first, while the base fixture is still up, and the wait then lets tasks
    // left on the shared pool end before the next test. GoogleTest calls TearDown after a skipped
    // SetUp too; m_project is null then and the reset does nothing.
    m_project.reset();
    TaskManager::GetInstance()->WaitForAll();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    GLCoreFixture::TearDown();
  }

  // The two-channel project with its labelled mask octree, opened.
  void OpenLabelledProject(ProjectIO::Channels channels = ProjectIO::TwoChannels) {
    auto source =
        std::make_shared<ConversionTest::ProceduralReader>(kSize, 1, ProjectIO::UINT8, channels);
    source->voxelSize = kVoxelSize;
    // Reference calls the same Source, so numpy and the project see equal values. The unnamed last
    // argument is ignored: the volume has one frame.
    source->value = [](int x, int y, int z, int c, int) { return Source(x, y, z, c); };
    ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "cubes", DataProvider(source)));
    const fs::path folder = m_dir / "cubes";
    // The labels share the grid of the source, so label (x, y, z) belongs to the intensity voxel
    // at the same place.
    auto labels = std::make_shared<ConversionTest::ProceduralReader>(kSize, 1, ProjectIO::UINT16,
                                                                     ProjectIO::SingleChannel);
    labels->value = [](int x, int y, int z, int, int) { return Label(x, y, z); };
    {
      // The mask project is created inside the folder of the converted volume. The braces end the
      // lives of the driver and of this handle before the project is opened below.
      ProjectIO::Project mask = ProjectIO::CreateProject(folder.string(), "cubes.vlk", true);
      ConversionDriver driver(true);
      driver.SetInput(DataProvider(labels));
      driver.SetOutput(mask);
      driver.Start();
      ASSERT_TRUE(driver.GetResult().Complete()) << driver.GetResult().error;
    }
    m_project = MakeProject();
    ASSERT_TRUE(m_project->OpenProjectFile(folder.string().c_str(), false));
    // Statistics are of displayed values: under the whole range (not the
    // display window opening gives the project) they are the stored ones.
    m_project->GetRenderSchemes()->ApplyWindowText(0, channels == ProjectIO::SingleChannel
                                                          ? "-4.0 0.0"
                                                          : "-4.0 0.0 -4.0 0.0 -4.0 0.0 -4.0 0.0");
    // This pointer is borrowed from the project and is valid only while m_project lives.
    m_octree = m_project->GetOctree();
    // The project gives out a weak pointer; locking it keeps the renderer alive for the test, and
    // the assert stops the opening if there is none.
    m_dvr = m_project->GetDVR().lock();
    ASSERT_TRUE(m_dvr);
    // The finest level, all of it in view.
    m_octree->SetResolutionMode(1);
    // Levels count from the coarse root at 0, so the pyramid height is the index of the
    // full-resolution level. Statistics from a coarser level would not match numpy's voxel counts.
    m_octree->UpdateFixedLevel(m_project->GetProjectFile().GetPyramidHeight(), true);
    // The middle of the box is in the volume's own coordinates; the model matrix, applied with w =
    // 1 so that its translation counts, takes it to the world, where the camera lives.
    const auto box = m_project->GetTransformation()->GetBoundingBox();
    const auto* placement = dynamic_cast<const VolumePlacement*>(m_project->GetTransformation());
    const glm::vec3 centre(placement->GetModelMatrix() *
                           glm::vec4(0.5f * (box.first + box.second), 1.0f));
    LookAt(m_camera, centre, glm::vec3(0.5f, -4.0f, 1.0f), 40.0f);
    m_dvr->SetMaskPreviewEnabled(true);
  }

  // One rendered frame through the project's render hook.
  void Frame() {
    // The order matters: the update asks for bricks, the wait lets the storage deliver them, and
    // then the hook draws. Without the wait, the number of frames a test needs would depend on the
    // speed of the disk.
    m_octree->Update();
    m_project->GetProjectFile().GetImplementation()->Wait();
    m_project->OnNonUIRender(0, false, &m_camera);
  }
  void Settle() {
    // Settled means that two frames in a row drew the same non-zero number of bricks with none
    // missing. The i > 2 makes the fourth frame the earliest to qualify, so an unchanged count in
    // the first frames is not mistaken for the end. For counts 1, 4, 8, 8 it returns at the
    // fourth.
    size_t last = 0;
    for (int i = 0; i < 60; ++i) {
      Frame();
      const size_t drawn = m_octree->GetDrawList().size();
      if (i > 2 && drawn == last && drawn > 0 && m_octree->GetCountOfMissingBlock() == 0) return;
      last = drawn;
    }
    FAIL() << "the finest level never settled";
  }

  std::shared_ptr<MVD::Visualization> Plot(MVD::DataSource source) {
    // The plot is shared with the project, so a test that changes an axis or the data changes the
    // very plot the project draws and colours.
    return m_project->GetMultivariateDataMap()[source];
  }

  // numpy's statistics per label: "id count min0 max0 sum0 mean0 std0 ...".
  std::vector<std::vector<double>> Reference(int channels) {
    std::string values, labels;
    for (int z = 0; z < kSize.z; ++z)
      for (int y = 0; y < kSize.y; ++y)
        for (int x = 0; x < kSize.x; ++x) {
          // Channels are interleaved within a voxel and x runs fastest. Labels are appended in the
          // same loop, so entry i of the labels belongs to row i of the reshaped values. The cast
          // to char keeps the bit pattern of values above 127, which numpy reads back as unsigned.
          for (int c = 0; c < channels; ++c)
            values.push_back(static_cast<char>(Source(x, y, z, c)));
          const uint16_t id = static_cast<uint16_t>(Label(x, y, z));
          // The two bytes are copied in the machine's own order, which is also the order np.uint16
          // reads.
          labels.append(reinterpret_cast<const char*>(&id), 2);
        }
    VelmoraTest::WriteFileBytes(m_dir / "values.raw", values);
    VelmoraTest::WriteFileBytes(m_dir / "labels.raw", labels);
    std::ostringstream script;
    // np.unique sorts, so mask 1 comes before mask 2, and the filter leaves out the unlabelled 0.
    // The deviation is numpy's default, divided by n and not by n - 1. repr prints enough digits
    // for each double to be read back exactly.
    script << "import numpy as np, sys\n"
              "v = np.fromfile(sys.argv[1], np.uint8).reshape(-1, "
           << channels
           << ").astype(np.float64)\n"
              "l = np.fromfile(sys.argv[2], np.uint16)\n"
              "for i in np.unique(l[l > 0]):\n"
              "    m = v[l == i]\n"
              "    cells = [int(i), len(m)]\n"
              "    for c in range(m.shape[1]):\n"
              "        x = m[:, c]\n"
              "        cells += [x.min(), x.max(), x.sum(), x.mean(), x.std()]\n"
              "    print(' '.join(repr(float(e)) for e in cells))\n";
    VelmoraTest::WriteFileBytes(m_dir / "stats.py", script.str());
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 " + (m_dir / "stats.py").string() + " " +
        (m_dir / "values.raw").string() + " " + (m_dir / "labels.raw").string() + " 2>&1");
    // This has to be EXPECT, because ASSERT cannot be used in a function that returns a value.
    // Stderr was merged into the output, so a Python traceback shows up in the message.
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::vector<double>> rows;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
      std::istringstream cells(line);
      std::vector<double> row;
      // Reading stops at the first cell that is no number. With two channels a good line gives 2 +
      // 2 * 5 = 12 cells.
      for (double d; cells >> d;) row.push_back(d);
      rows.push_back(row);
    }
    return rows;
  }

  // Column `name` of row `key` of the mask-statistics table.
  double Cell(const std::string& key, const std::string& name) {
    // A missing column or key records a failure and returns NAN, which compares unequal to
    // everything, so the caller's own check fails as well instead of passing on a made-up number.
    for (const auto& column : Plot(MVD::MASK_STATISTICS)->GetData().GetColumns()) {
      if (column->GetName() != name) continue;
      // The number itself: the text a label shows has six significant digits.
      for (const auto& [k, number] : column->GetNumbers())
        if (k == key) return number;
      ADD_FAILURE() << "no " << name << " of " << key;
      return NAN;
    }
    ADD_FAILURE() << "no column " << name;
    return NAN;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlasts everything
  // that may still have files in it.
  VelmoraTest::TempDir m_dir;
  std::unique_ptr<VoxelProject> m_project;
  OctreeDriver* m_octree = nullptr;
  std::shared_ptr<DenseVoxelRenderer> m_dvr;
  SB::Camera m_camera;
};

TEST_F(MaskStatisticsTest, RowsOfBothMasksEqualNumpyOverTheSameVoxels) {
  OpenLabelledProject();
  m_project->SetCurrentMultivariateDataSource(MVD::MASK_STATISTICS);
  Settle();
  m_project->GetROIManager()->SetMaskID(1);
  // Counting the volumes lists the masks present; each then gets one frame.
  m_project->SetMaskID(1, true);
  std::vector<size_t> queueSizes;
  // The size is noted after each frame. Two masks taken one at a time must pass through a size of
  // 1 on the way to 0; a queue emptied within a single frame would never show it. Eight frames
  // leave room for the count and both masks.
  for (int i = 0; i < 8; ++i) {
    Frame();
    queueSizes.push_back(m_project->GetMaskStatisticsQueue().size());
  }
  EXPECT_EQ(m_octree->GetMaskedTags(), (std::vector<uint16_t>{1, 2}));
  EXPECT_NE(std::find(queueSizes.begin(), queueSizes.end(), 1u), queueSizes.end())
      << "one mask per frame";
  EXPECT_EQ(queueSizes.back(), 0u);
  // The user's mask is back once the queue is done.
  EXPECT_EQ(m_octree->GetMaskID(), 1);

  const double voxel = kVoxelSize.x * kVoxelSize.y * kVoxelSize.z;
  const std::vector<std::vector<double>> reference = Reference(2);
  ASSERT_EQ(reference.size(), 2u);
  for (const std::vector<double>& r : reference) {
    // Id, voxel count, then minimum, maximum, sum, mean and deviation for each of the two
    // channels.
    ASSERT_EQ(r.size(), 12u);
    const std::string key = std::to_string(static_cast<int>(r[0]));
    SCOPED_TRACE("mask " + key);
    EXPECT_EQ(Cell(key, "Mask ID"), r[0]);
    // numpy's count is turned into a volume, and the tolerance is relative: for mask 1, 512 * 0.5
    // = 256 with 0.256 allowed.
    EXPECT_NEAR(Cell(key, "Volume"), r[1] * voxel, 1e-3 * r[1] * voxel);
    for (int c = 0; c < 2; ++c) {
      const std::string ch = "Ch. " + std::to_string(c + 1);
      // Skips the id and the count, then five cells per channel: channel 0 starts at r[2], channel
      // 1 at r[7].
      const double* n = &r[2 + 5 * c];
      EXPECT_EQ(Cell(key, ch + " Min Intensity"), n[0]);
      EXPECT_EQ(Cell(key, ch + " Max Intensity"), n[1]);
      // The table weights its sum by the voxel volume, so numpy's plain sum is halved before
      // comparing. The mean and the deviation do not depend on that weight.
      EXPECT_NEAR(Cell(key, ch + " Sum Intensity"), n[2] * voxel, 1e-5 * n[2] * voxel);
      EXPECT_NEAR(Cell(key, ch + " Mean Intensity"), n[3], 1e-3);
      EXPECT_NEAR(Cell(key, ch + " Standard Deviation"), n[4], 1e-3);
    }
  }
  // The plot has one point per mask, beside the volume.
  const auto plot = Plot(MVD::MASK_STATISTICS);
  EXPECT_EQ(plot->GetPoints().size(), 2u);
  EXPECT_EQ(plot->GetData().GetName(), "Mask Statistics");
  // Mask ID and Volume, plus five columns for each of the two channels.
  EXPECT_EQ(plot->GetData().GetColumnCount(), 12u);
  EXPECT_EQ(glm::vec3(plot->GetTransform()[3]), glm::vec3(-2.5f, 0.0f, 0.5f));
}

TEST_F(MaskStatisticsTest, TheTableCalculatorGivesTheRowsVolumesAndMeans) {
  // The rows come from the GPU one mask per frame; the table's calculator
  // reads the stored blocks. On the same mask both give the same volume and
  // channel means.
  OpenLabelledProject();
  m_project->SetCurrentMultivariateDataSource(MVD::MASK_STATISTICS);
  Settle();
  m_project->GetROIManager()->SetMaskID(1);
  m_project->SetMaskID(1, true);
  for (int i = 0; i < 8; ++i) Frame();
  // The rows are complete only once the queue is empty; comparing earlier could find a mask
  // without its row.
  ASSERT_TRUE(m_project->GetMaskStatisticsQueue().empty());

  const ProjectIO::Project file = m_project->GetProjectFile();
  MaskStatsCalculator calculator(file);
  ASSERT_TRUE(calculator.Calculate(file.GetCurrentExperiment(), true)) << calculator.GetFailure();
  std::vector<int> measured;
  for (const MaskStat& s : MaskStatsCalculatorTestPeer::Results(calculator)) {
    // Entry 0 stands for the unlabelled voxels, which have no row in the table.
    if (s.maskId == 0) continue;
    measured.push_back(s.maskId);
    const std::string key = std::to_string(s.maskId);
    SCOPED_TRACE("mask " + key);
    EXPECT_EQ(s.numChannels, 2);
    EXPECT_NEAR(Cell(key, "Volume"), s.voxelVolumes, 1e-4 * s.voxelVolumes);
    EXPECT_NEAR(Cell(key, "Ch. 1 Mean Intensity"), s.meanR, 1e-3);
    EXPECT_NEAR(Cell(key, "Ch. 2 Mean Intensity"), s.meanG, 1e-3);
  }
  // The order of the results is not part of the check, but the comparison still catches a mask
  // that is missing or listed twice.
  std::sort(measured.begin(), measured.end());
  EXPECT_EQ(measured, (std::vector<int>{1, 2}));
}

TEST_F(MaskStatisticsTest, MaskIdReachesEveryPartAndAnUncountedMaskGetsAnEmptyHistogram) {
  OpenLabelledProject();
  std::shared_ptr<ROIManager> regions = m_project->GetROIManager();
  Settle();  // serves what opening asked for
  // Opening leaves a histogram request behind. It has to be served first, or the flag checked
  // after SetMaskID(5, false) could be a leftover from opening.
  ASSERT_FALSE(m_octree->GetCreateHistogram());
  // A mask with no counted volume: its histogram is empty at once, nothing
  // is asked of the GPU, but colocalisation is (two channels).
  m_project->SetMaskID(5, false);
  EXPECT_EQ(regions->GetMaskID(), 5);
  EXPECT_EQ(m_octree->GetMaskID(), 5);
  EXPECT_EQ(m_dvr->GetMaskID(), 5);
  EXPECT_FALSE(m_octree->GetCreateHistogram());
  EXPECT_TRUE(m_octree->GetIsHistogramReady());
  // The two channels present average 0 in an empty histogram; -1 marks the channels the project
  // does not have.
  EXPECT_EQ(m_octree->GetAverageIntensities(), glm::vec4(0.0f, 0.0f, -1.0f, -1.0f));
  EXPECT_TRUE(m_octree->GetCalculateColoc());
  // Counting asks for both.
  m_project->SetMaskID(2, true);
  EXPECT_TRUE(m_octree->GetCountVolume());
  EXPECT_TRUE(m_octree->GetCreateHistogram());
  // The colour table: an id's entry, and 0 past its end.
  EXPECT_EQ(m_project->GetMaskColorByID(2), regions->GetMaskColorByID(2));
  EXPECT_NE(m_project->GetMaskColorByID(2), 0u);
  // With 65535 entries the last valid index is 65534, so 65535 is the first id past the end.
  EXPECT_EQ(regions->GetMaskColorCount(), 65535u);
  EXPECT_EQ(m_project->GetMaskColorByID(65535), 0u);
}

TEST_F(MaskStatisticsTest, TwoDilationRequestsStartOneDilation) {
  OpenLabelledProject();
  std::shared_ptr<ROIManager> regions = m_project->GetROIManager();
  // Nothing painted: nothing to grow.
  m_project->DilateMasks(true);
  EXPECT_EQ(m_dvr->GetMaskDilationState(), 0);
  // Stands in for a brush stroke: without a changed mask the request above left the state at 0.
  m_dvr->SetMaskChanged(true);
  regions->SetMaskDilateChannel(1);
  m_project->DilateMasks(true);
  // The channel is switched between the requests so that a restart would be visible: the renderer
  // must still report channel 1, the one the first request took.
  regions->SetMaskDilateChannel(0);
  m_project->DilateMasks(true);
  EXPECT_EQ(m_dvr->GetMaskDilationState(), 1);
  EXPECT_EQ(m_dvr->GetMaskDilationChannel(), 1) << "the second request started nothing";
  const glm::vec2 native =
      glm::clamp(m_project->GetRenderSchemes()->GetCurrentRender()->GetNativeThreshold(1, true),
                 glm::vec2(0.0f), glm::vec2(1.0f));
  EXPECT_EQ(m_dvr->GetMaskDilationThresholds(), native);
  m_project->DilateMasks(false);
  EXPECT_EQ(m_dvr->GetMaskDilationState(), 0);
}

// What the automatic annotation would be asked for: one counter at a time,
// on the project's workers, at the low native threshold of the chosen
// channel, never below one grey level.
TEST_F(MaskStatisticsTest, OneAutomaticCounterRunsAtTheChannelsThresholdUntilReset) {
  OpenLabelledProject();
  // A counter that does no work: it records how often it was started and finishes when the test
  // sets done.
  struct Run : VoxelProject::AutoCounterRun {
    int started = 0;
    bool done = false;
    void Start() override { ++started; }
    float GetProgress() const override { return done ? 1.0f : 0.0f; }
    bool IsDone() const override { return done; }
  };
  struct Made {
    VoxelProject* project = nullptr;
    TaskManager* pool = nullptr;
    // Lies outside the 1/255 to 1 that a real request can carry, so a value that was not filled in
    // cannot pass.
    float threshold = -1.0f;
    bool flag = false;
  };
  std::vector<Made> made;
  std::shared_ptr<Run> run;

  // Without a factory nothing runs, and that is said.
  {
    VelmoraTest::RecordingSink log;
    m_project->TiledConvolution(true);
    EXPECT_TRUE(log.Contains("Automatic counting is not available"));
  }
  EXPECT_EQ(m_project->GetAutoCounter(), nullptr);
  EXPECT_TRUE(m_project->AreClimbersDone());

  // The factory refers to made and run by reference while the project, which keeps it, lives on
  // until TearDown; it must not be called after the test body has ended.
  m_project->SetAutoCounterFactory(
      [&](VoxelProject& project, TaskManager& pool, float threshold, bool flag) {
        made.push_back({&project, &pool, threshold, flag});
        run = std::make_shared<Run>();
        return run;
      });
  ConfigManager::SetIntVariable("autoCountChn", 1);
  m_project->TiledConvolution(false);
  // Put back before the first assert, so that a failure cannot leave channel 1 chosen for later
  // tests.
  ConfigManager::SetIntVariable("autoCountChn", 0);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].project, m_project.get());
  EXPECT_NE(made[0].pool, nullptr);
  EXPECT_FALSE(made[0].flag);
  const float low =
      m_project->GetRenderSchemes()->GetCurrentRender()->GetNativeThreshold(1, true).x;
  // The lower bound is one grey level of an 8-bit channel, about 0.0039: a native threshold of 0
  // would be raised to it.
  EXPECT_FLOAT_EQ(made[0].threshold, std::clamp(low, 1.0f / 255.0f, 1.0f));
  EXPECT_GE(made[0].threshold, 1.0f / 255.0f);
  EXPECT_EQ(run->started, 1);
  EXPECT_FALSE(m_project->AreClimbersDone());

  // A second request while it runs is refused with the information line.
  {
    VelmoraTest::RecordingSink log;
    m_project->TiledConvolution(true);
    EXPECT_TRUE(log.Contains("========== Auto counter running. =========="));
  }
  // Still one entry, so the refused request did not even reach the factory.
  EXPECT_EQ(made.size(), 1u);
  run->done = true;
  EXPECT_TRUE(m_project->AreClimbersDone());

  // After a reset the counter is gone and a new one may start.
  std::weak_ptr<Run> first = run;
  // The test gives up its own share first; the weak pointer can then expire only if the project
  // has let go of the counter too.
  run.reset();
  m_project->ResetAutoCounter();
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(m_project->AreClimbersDone());
  m_project->TiledConvolution(true);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(made[1].flag);
  EXPECT_EQ(run->started, 1);
}

TEST_F(MaskStatisticsTest, MaskPointsTakeThePaletteOfTheirIdAndPickingSelectsTheMask) {
  OpenLabelledProject();
  m_project->SetCurrentMultivariateDataSource(MVD::MASK_STATISTICS);
  Settle();
  m_project->SetMaskID(1, true);
  for (int i = 0; i < 8; ++i) Frame();
  ASSERT_EQ(m_octree->GetMaskedTags(), (std::vector<uint16_t>{1, 2}));
  ASSERT_TRUE(m_project->GetMaskStatisticsQueue().empty());
  // Rows of ids 16, 17 and one whose key is no mask id.
  std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
  // One filled bin is enough to make a row. Masks 16 and 17 need not exist in the volume, because
  // UpdateMaskMVD is called directly here.
  histogram[10] = glm::vec4(2.0f, 1.0f, 0.0f, 0.0f);
  m_project->UpdateMaskMVD(16, histogram);
  m_project->UpdateMaskMVD(17, histogram);
  const auto plot = Plot(MVD::MASK_STATISTICS);
  MVD::Dataset data = plot->GetData();
  // The key x cannot be read as a mask id. The project warns about that point and leaves its
  // colour alone, without giving up on the others.
  data.AddRow("x", {"3"});
  plot->SetData(data);
  plot->SetAxisIndex(0, 3);  // "Mask ID" colours the points
  VelmoraTest::RecordingSink log;
  plot->BuildPoints();
  EXPECT_TRUE(log.Contains("Invalid mask scatterplot point")) << log.Text();
  EXPECT_FALSE(plot->GetUsesDefaultColors());
  size_t checked = 0;
  for (size_t i = 0; i < plot->GetPoints().size(); ++i) {
    const MVD::VisualizationPoint& p = plot->GetPoints()[i];
    if (p.key == "16" || p.key == "17") {
      // The sixteen palette colours repeat from 1: id 16 takes colour 16 and id 17 starts over at
      // 1. The alpha of 0 in the expected colour tells these points from those coloured by the
      // ramp, which have 255.
      const int palette = p.key == "16" ? 16 : 1;
      EXPECT_EQ(p.color, glm::ivec4(GetiVec3Color(palette), 0)) << p.key;
      ++checked;
    }
    if (p.key == "x") {
      EXPECT_EQ(p.color.w, 255) << "left as the ramp coloured it";
    }
  }
  EXPECT_EQ(checked, 2u);
  // Another colour column: the project leaves the colours alone.
  plot->SetAxisIndex(1, 3);
  plot->BuildPoints();
  EXPECT_TRUE(plot->GetUsesDefaultColors());

  // Pointing at the point of mask 2 and pressing selects mask 2.
  const auto& points = plot->GetPoints();
  const size_t two = static_cast<size_t>(
      std::find_if(points.begin(), points.end(), [](const auto& p) { return p.key == "2"; }) -
      points.begin());
  // If the search finds nothing, the index equals the number of points, and this stops the test
  // before it is used.
  ASSERT_LT(two, points.size());
  plot->HoverBegin(two, true);
  plot->Release(two);
  // The pick has to reach the region manager as well as the driver, just as SetMaskID does.
  EXPECT_EQ(m_project->GetROIManager()->GetMaskID(), 2);
  EXPECT_EQ(m_octree->GetMaskID(), 2);
}

TEST_F(MaskStatisticsTest, TheCurrentSourcesPlotIsDrawnUnlessAPointIsSelected) {
  OpenLabelledProject();
  std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
  histogram[40] = glm::vec4(5.0f, 5.0f, 0.0f, 0.0f);
  for (uint16_t id : {3, 4, 5}) m_project->UpdateMaskMVD(id, histogram);
  const auto plot = Plot(MVD::MASK_STATISTICS);
  ASSERT_EQ(plot->GetPoints().size(), 3u);
  // A camera on the plot, beside the volume.
  const glm::vec3 centre(plot->GetTransform() * glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
  SB::Camera camera;
  LookAt(camera, centre, glm::vec3(0.2f, -1.8f, 0.3f), 50.0f);
  SB::FBO target;
  ASSERT_EQ(target.Init(128, 128, true, false, true, false), 0);
  // Draws only the plot on black and counts the pixels with any colour; alpha is ignored. The
  // pixels must be read while the target is still bound, hence the return to the default
  // framebuffer afterwards.
  const auto litPixels = [&] {
    target.Bind();
    glViewport(0, 0, 128, 128);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_project->DrawMVD(&camera);
    std::vector<uint8_t> pixels(128 * 128 * 4);
    glReadPixels(0, 0, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
      lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0 ? 1 : 0;
    return lit;
  };
  m_project->SetCurrentMultivariateDataSource(MVD::MASK_STATISTICS);
  m_project->Update(0.0f);  // the plot hands its points to the renderer
  EXPECT_GT(litPixels(), 0);
  // Another source shows nothing of this plot; no source draws nothing.
  m_project->SetCurrentMultivariateDataSource(MVD::NONE);
  EXPECT_EQ(litPixels(), 0);
  m_project->SetCurrentMultivariateDataSource(MVD::MASK_STATISTICS);
  plot->HoverBegin(0, true);
  plot->Release(0);
  ASSERT_TRUE(plot->HasSelection());
  EXPECT_EQ(litPixels(), 0) << "the cloud hides while a point is selected";
  plot->PressElsewhere();
  EXPECT_GT(litPixels(), 0);
  plot->SetVisible(false);
  EXPECT_EQ(litPixels(), 0);
}

TEST_F(MaskStatisticsTest, AnnotatedMaskPointsMapToMasksPresentInTheVolume) {
  OpenLabelledProject();
  Settle();
  m_project->SetMaskID(1, true);
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_EQ(m_octree->GetMaskedTags(), (std::vector<uint16_t>{1, 2}));
  // The keys of this table are letters; the mask id comes from the Cell column, which the project
  // finds through m_annotatedMaskIDColumnName. In the statistics plot the key itself is the id.
  auto ids = std::make_shared<MVD::IntColumn>();
  ids->SetName("Cell");
  auto size = std::make_shared<MVD::FloatColumn>("Size");
  MVD::Dataset table("cells", {ids, size});
  table.AddRow("a", {"2", "4.5"});
  table.AddRow("b", {"7", "1.5"});
  table.AddRow("c", {"17", "2.0"});
  const auto plot = Plot(MVD::MASK_ANNOTATION);
  plot->SetData(table);
  m_project->m_annotatedMaskIDColumnName = "Cell";
  m_project->SetCurrentMultivariateDataSource(MVD::MASK_ANNOTATION);
  m_project->CreateStackForMaskMVD();  // rebuilds this plot, queues nothing
  EXPECT_TRUE(m_project->GetMaskStatisticsQueue().empty());
  ASSERT_EQ(plot->GetPoints().size(), 3u);
  plot->SetAxisIndex(0, 3);
  plot->BuildPoints();
  const auto& points = plot->GetPoints();
  EXPECT_EQ(points[0].color, glm::ivec4(GetiVec3Color(2), 0)) << "mask 2 is in the volume";
  EXPECT_EQ(points[1].color, glm::ivec4(0)) << "mask 7 is not";
  // By number alone 17 would take colour 1, so the zero shows that presence in the volume is
  // decided before the palette.
  EXPECT_EQ(points[2].color, glm::ivec4(0)) << "mask 17 is not";
  // Picking a row whose mask is absent selects nothing; one that is present
  // selects its mask.
  m_project->SetMaskID(1, false);
  plot->HoverBegin(1, true);
  plot->Release(1);
  // Row b names mask 7, which the volume lacks, so the current mask stays 1.
  EXPECT_EQ(m_octree->GetMaskID(), 1);
  // Drops the selection of row b before another point is picked.
  plot->PressElsewhere();
  plot->HoverBegin(0, false);
  plot->Release(0);
  EXPECT_EQ(m_octree->GetMaskID(), 2);
  EXPECT_EQ(m_project->GetROIManager()->GetMaskID(), 2);
}

TEST_F(MaskStatisticsTest, MeshingAsksForEveryMaskOrTheCurrentOneAsTheRenderShowsIt) {
  // Four channels, so that channel index 3 exists and its own brightness can be tested.
  OpenLabelledProject(ProjectIO::FourChannels);
  Settle();
  m_project->SetMaskID(1, true);
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_EQ(m_octree->GetMaskedTags(), (std::vector<uint16_t>{1, 2}));
  std::vector<VoxelProject::MeshingRequest> requests;
  bool busy = false;
  m_project->SetMeshingSink([&](const VoxelProject::MeshingRequest& r) { requests.push_back(r); },
                            [&] { return busy; });
  RenderSchemes::Render* render = m_project->GetRenderSchemes()->GetCurrentRender();
  for (auto& s : render->GetFloatVect()) {
    // Settings are found by their exact name, including the two spaces. Brightness is stored as a
    // logarithm, so log(0.25) acts as a factor of 0.25, which is checked further down.
    if (s.name == "Brightness  Ch. 4") s.value = std::log(0.25f);
  }
  // Channel 1's low threshold above the render's high one.
  for (auto& s : render->GetVect2()) {
    if (s.name == "Threshold") s.value = glm::vec2(-4.0f, -1.0f);
  }
  for (auto& s : render->GetVect4()) {
    // The second component belongs to channel index 1. Its low of 0 lies above the common high of
    // -1 set just before, giving an inverted range.
    if (s.name == "RGBA Threshold Low") s.value = glm::vec4(-4.0f, 0.0f, -4.0f, -4.0f);
  }

  struct Case {
    bool single;
    int channel;
    std::vector<uint16_t> ids;
  };
  // All masks are requested through channel 3, then the current one alone through channel 1. Mask
  // 2 is current in both cases, so ids of {1, 2} in the first show that the current mask is
  // ignored there.
  for (const Case& c : {Case{false, 3, {1, 2}}, Case{true, 1, {2}}}) {
    m_project->SetMaskID(2, false);
    ConfigManager::SetBoolVariable("mcSingleMask", c.single);
    m_project->SetMeshChannel(c.channel);
    requests.clear();
    m_project->CreateMesh();
    // Reset before the asserts, which would otherwise leave the setting on when they fail.
    ConfigManager::SetBoolVariable("mcSingleMask", false);
    ASSERT_EQ(requests.size(), 1u) << c.channel;
    const VoxelProject::MeshingRequest& r = requests[0];
    EXPECT_EQ(r.ids, c.ids);
    EXPECT_EQ(r.names.size(), c.ids.size());
    EXPECT_FALSE(r.byIntensity);
    const VoxelProject::MeshingParameters expected =
        VoxelProject::ComputeMeshingParameters(*render, c.channel, 4);
    EXPECT_FLOAT_EQ(r.parameters.intensity, expected.intensity);
    if (c.channel == 1) {
      // A low threshold above the high one must not reach the mesh workers as an inverted range:
      // both ends become the same value.
      EXPECT_EQ(r.parameters.threshold.x, r.parameters.threshold.y) << "collapsed to one value";
      EXPECT_LT(r.parameters.threshold.y, 1.0f);
    }
    if (c.channel == 3) {
      EXPECT_FLOAT_EQ(r.parameters.intensity,
                      render->GetEffectiveFloat("Brightness", 1.0f) *
                          render->GetEffectiveFloat("Brightness  Ch. 4", 1.0f));
      EXPECT_NEAR(render->GetEffectiveFloat("Brightness  Ch. 4", 1.0f), 0.25f, 1e-6f);
    }
  }
  // Busy workers: refused with the waiting message.
  busy = true;
  requests.clear();
  VelmoraTest::RecordingSink log;
  m_project->CreateMesh();
  m_project->CreateMeshByIntensity();
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(log.Contains("[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]")) << log.Text();
  // Mode 3 is the one that lists intensities. The refusal has to come before that request, or the
  // driver would call back for a mesh while the workers are still busy.
  EXPECT_NE(m_octree->GetHistogramMode(), 3) << "no intensity list was asked for";
}

TEST_F(MaskStatisticsTest, MeshingByIntensityFirstAsksForTheListThenMeshesItsValues) {
  OpenLabelledProject(ProjectIO::SingleChannel);
  Settle();
  std::vector<VoxelProject::MeshingRequest> requests;
  // No busy callback is given here, unlike in the test above, and the request still goes through.
  m_project->SetMeshingSink([&](const VoxelProject::MeshingRequest& r) { requests.push_back(r); });
  m_project->CreateMeshByIntensity();
  EXPECT_TRUE(requests.empty()) << "a fresh project only asks for the list";
  EXPECT_TRUE(m_octree->GetCreateHistogram());
  EXPECT_EQ(m_octree->GetHistogramMode(), 3);
  Frame();  // the driver lists the intensities and calls again
  ASSERT_EQ(requests.size(), 1u);
  const VoxelProject::MeshingRequest& r = requests[0];
  EXPECT_TRUE(r.byIntensity);
  EXPECT_FALSE(r.parameters.useColorMap);
  EXPECT_EQ(r.parameters.nativeThreshold, glm::vec2(0.0f, 1.0f));
  EXPECT_FALSE(r.ids.empty());
  // In this mode the ids are the intensity values themselves, each named by its decimal text.
  EXPECT_EQ(r.ids, m_octree->GetIntensityList());
  for (uint16_t id : r.ids) EXPECT_EQ(r.names.at(id), std::to_string(id));
  EXPECT_FALSE(m_octree->GetIsIntensityListReady()) << "the list is used once";
}

}  // namespace

// Opening a project file into a volume project, on projects made in the
// test by the engine's conversion, with stored keys written through the
// metadata accessor; and what a project that cannot be opened leaves.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/CutPlanes/StoredCutPlanes.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectsTest::GLCoreFixture;
using ProjectsTest::MakeConvertedProject;

// A stored skeleton vertex: id, x, y, z (float64), radius (float32), visited,
// type; on the x axis, radius 1, type 3.
std::string SkeletonVertex(int64_t id, double x) {
  std::string bytes(41, '\0');
  const double y = 0.0, z = 0.0;
  const float radius = 1.0f;
  const int32_t type = 3;
  std::memcpy(&bytes[0], &id, 8);
  std::memcpy(&bytes[8], &x, 8);
  std::memcpy(&bytes[16], &y, 8);
  std::memcpy(&bytes[24], &z, 8);
  std::memcpy(&bytes[32], &radius, 4);
  std::memcpy(&bytes[37], &type, 4);
  return bytes;
}

class OpenProjectTest : public GLCoreFixture {
 protected:
  void SetUp() override {
    GLCoreFixture::SetUp();
    if (IsSkipped()) return;
    ProjectsTest::LoadRenderSchemes();
  }

  // Writes stored keys into the closed project through its accessor.
  template <class Write>
  void WriteKeys(const fs::path& folder, Write write) {
    // The background estimates of an earlier opening hold the project until
    // they end; its metadata is packed when the last of them lets go.
    TaskManager::GetInstance()->WaitForAll();
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor accessor = project.GetDBAccessor();
    write(project, accessor);
    ASSERT_TRUE(project.Close());
  }

  static std::string Scoped(const ProjectIO::DBAccessor& accessor, const std::string& key) {
    return accessor.GetCurrentExperiment() + "::" + key;
  }

  void TearDown() override {
    // The estimates an opening starts hold the project on the pool's workers;
    // they end before the project's folder and the test's log sink go.
    TaskManager::GetInstance()->WaitForAll();
    GLCoreFixture::TearDown();
  }

  // Drops the project and waits for the work it left on the pool.
  static void Finish(std::unique_ptr<VoxelProject>& project) {
    project.reset();
    TaskManager::GetInstance()->WaitForAll();
  }

  std::unique_ptr<VoxelProject> Open(const fs::path& folder, int preset = 0) {
    auto project = MakeProject();
    project->SetShaderPresetIndex(preset);
    EXPECT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    return project;
  }

  VelmoraTest::TempDir m_dir;
};

struct ChannelCase {
  const char* name;
  ProjectIO::Channels channels;
  int ids[4];
  bool colorRGB;
};

class OpenChannels : public OpenProjectTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(OpenChannels, ColoursAndColourOptionFollowTheChannelCount) {
  const ChannelCase& c = GetParam();
  const fs::path folder = MakeConvertedProject(m_dir.Path(), c.name, glm::ivec3(32), c.channels);
  auto project = Open(folder);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(project->GetColorIdForChannel(i), c.ids[i]) << i;
  EXPECT_EQ(project->GetColorForChannel(0), VoxelProject::GetColorRGB(c.ids[0]));
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_NE(schemes, nullptr);
  ASSERT_GE(schemes->GetRenderCount(), 4);
  for (int r : {0, 1, 3})
    EXPECT_EQ(schemes->GetRender(r)->IsOptionEnabled("COLORRGB"), c.colorRGB) << "render " << r;
  EXPECT_TRUE(project->GetChannelEnabled(0));
  EXPECT_FALSE(project->GetChannelEnabled(3));
}

INSTANTIATE_TEST_SUITE_P(
    Projects, OpenChannels,
    ::testing::Values(ChannelCase{"one", ProjectIO::SingleChannel, {7, 3, 5, 6}, false},
                      ChannelCase{"two", ProjectIO::TwoChannels, {0, 3, 5, 6}, true}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

TEST_F(OpenProjectTest, BindsTheDriverAndPlacesTheVolume) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "bound", glm::ivec3(64, 32, 16), ProjectIO::SingleChannel);
  auto project = Open(folder);
  EXPECT_TRUE(project->IsOpen());
  EXPECT_GT(project->GetOctree()->GetNodeCount(), 0);
  const auto box = project->GetTransformation()->GetBoundingBox();
  EXPECT_EQ(box.second - box.first, project->GetStackSize());
  EXPECT_EQ(box.first, -box.second);
  EXPECT_TRUE(project->GetIsTransformationDirty());
  EXPECT_EQ(project->GetCurrentExperimentName(), "default");
  EXPECT_EQ(project->GetProjectName(), project->GetProjectFile().GetProjectName());
  EXPECT_EQ(project->GetPathToProjectFile(), boost::filesystem::path(folder.string()));
}

TEST_F(OpenProjectTest, ShortChannelListPadsTheCutPlanesWith15) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "planes", glm::ivec3(32), ProjectIO::SingleChannel);
  const std::vector<glm::vec4> planes = {{1, 0, 0, -3}, {0, 1, 0, 2}, {0, 0, 1, 1}};
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(accessor.PutExperimentValue("cutPlaneList", planes));
    ASSERT_TRUE(accessor.PutExperimentValue("cutPlaneChannels", std::vector<uint8_t>{3}));
  });
  auto project = Open(folder);
  const std::vector<glm::vec4> restored = project->GetOctree()->GetCutPlaneList();
  const std::vector<uint8_t> masks = project->GetOctree()->GetCutPlaneChannelsList();
  ASSERT_GE(restored.size(), 3u);
  ASSERT_GE(masks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(restored[i], planes[i]) << i;
  EXPECT_EQ(masks[0], 3);
  EXPECT_EQ(masks[1], 15);
  EXPECT_EQ(masks[2], 15);
}

TEST_F(OpenProjectTest, PresetOneReadsTheFrameRateUnderLaybackHz) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "rate", glm::ivec3(32), ProjectIO::SingleChannel);
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(
        accessor.PutValue(Scoped(accessor, "laybackHz").c_str(), std::string("\x07\0\0\0", 4)));
    ASSERT_TRUE(
        accessor.PutValue(Scoped(accessor, "playbackHz").c_str(), std::string("\x02\0\0\0", 4)));
  });
  EXPECT_EQ(Open(folder, 1)->GetFrameHzIndex(), 7);
  EXPECT_EQ(Open(folder, 0)->GetFrameHzIndex(), 2);
}

TEST_F(OpenProjectTest, LiveDirectoryIsWatchedOnlyWhenTheFolderExists) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "live", glm::ivec3(32), ProjectIO::SingleChannel);
  const fs::path watched = m_dir / "incoming";
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(accessor.Put("liveDirectory", watched.string()));
  });
  EXPECT_EQ(Open(folder)->GetLiveProjectBuilder(), nullptr);
  fs::create_directories(watched);
  EXPECT_NE(Open(folder)->GetLiveProjectBuilder(), nullptr);
}

TEST_F(OpenProjectTest, CitationIsKeptAndBecomesAPanel) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "cited", glm::ivec3(32), ProjectIO::SingleChannel);
  WriteKeys(folder, [&](ProjectIO::Project& p, ProjectIO::DBAccessor&) {
    ASSERT_TRUE(p.SetCitation("Doe et al.\nJournal 12\npage 3"));
  });
  auto project = Open(folder);
  EXPECT_EQ(project->GetCitation(), "Doe et al.\nJournal 12\npage 3");
  EXPECT_EQ(VoxelProject::CitationMarkup(project->GetCitation()),
            "<b>Citation</b><n>Doe et al.<n>Journal 12\npage 3");
  // The text measured at 72 dpi in the "Large" style, plus 50 pixels each way.
  TextEngine& engine = TextEngine::GetInstance();
  engine.SetDPI(72, 72);
  const glm::ivec2 measured = engine.MeasureText(
      VoxelProject::CitationMarkup(project->GetCitation()), engine.GetFontStyleIndex("Large"));
  EXPECT_EQ(project->GetCitationPanelSize(), measured + glm::ivec2(50));
  EXPECT_NE(project->GetCitationTexture(), nullptr);
}

TEST_F(OpenProjectTest, StoredColourIdsApplyAndForeignIdsAreRefused) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "colours", glm::ivec3(32), ProjectIO::TwoChannels);
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(accessor.PutExperimentValue("colorSwitch::", std::vector<int32_t>{4, 2, 9, 8}));
    ASSERT_TRUE(accessor.PutExperimentValue("olorSwitch::", std::vector<int32_t>{1, 12, 0, 0}));
  });
  auto stored = Open(folder, 0);
  EXPECT_EQ(stored->GetColorIdForChannel(0), 4);
  EXPECT_EQ(stored->GetColorIdForChannel(1), 2);
  VelmoraTest::RecordingSink log;
  auto refused = Open(folder, 1);
  EXPECT_EQ(refused->GetColorIdForChannel(0), 0);
  EXPECT_EQ(refused->GetColorIdForChannel(1), 3);
  EXPECT_TRUE(log.Contains("olorSwitch::")) << log.Text();
  Finish(stored);
  Finish(refused);
}

TEST_F(OpenProjectTest, OldColourKeyIsMigratedOnceForASingleChannel) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "old", glm::ivec3(32), ProjectIO::SingleChannel);
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(accessor.PutExperimentValue("colorMatrix", std::vector<int32_t>{3, 5, 6, 0}));
  });
  {
    auto project = Open(folder);
    EXPECT_EQ(project->GetColorIdForChannel(0), 7);
    ProjectIO::DBAccessor accessor = project->GetProjectFile().GetDBAccessor();
    EXPECT_EQ(accessor.GetExperimentValue("colorSwitch::", std::vector<int32_t>()),
              (std::vector<int32_t>{7, 5, 6, 0}));
  }
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    std::string value;
    EXPECT_FALSE(accessor.GetValue(Scoped(accessor, "colorMatrix").c_str(), value));
    EXPECT_EQ(accessor.GetExperimentValue("colorSwitch::", std::vector<int32_t>()),
              (std::vector<int32_t>{7, 5, 6, 0}));
  });
}

// Stored keys of the wrong size or type: each is reported by its key and
// the defaults apply.
struct BadKeyCase {
  const char* name;
  const char* key;  // scoped key written raw
  std::string bytes;
};

class OpenBadKeys : public OpenProjectTest, public ::testing::WithParamInterface<BadKeyCase> {};

TEST_P(OpenBadKeys, AreReportedByKeyAndDefaultsApply) {
  const BadKeyCase& c = GetParam();
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), c.name, glm::ivec3(32), ProjectIO::TwoChannels);
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(accessor.PutValue(Scoped(accessor, c.key).c_str(), c.bytes));
  });
  VelmoraTest::RecordingSink log;
  auto project = Open(folder);
  EXPECT_TRUE(log.Contains(c.key)) << log.Text();
  EXPECT_EQ(project->GetColorIdForChannel(0), 0);
  EXPECT_EQ(project->GetColorIdForChannel(1), 3);
  EXPECT_EQ(project->GetFrameHzIndex(), 5);
  for (const glm::vec4& plane : project->GetOctree()->GetCutPlaneList())
    EXPECT_EQ(plane, glm::vec4(0.0f));
  Finish(project);
}

INSTANTIATE_TEST_SUITE_P(
    Projects, OpenBadKeys,
    ::testing::Values(
        BadKeyCase{"colour_matrix_3_bytes", "colorSwitch::", std::string("\x01\x02\x03", 3)},
        BadKeyCase{"cut_planes_unparsable", "cutPlaneList", std::string("\xff\xff\xff\x7f\x01", 5)},
        BadKeyCase{"frame_rate_2_bytes", "playbackHz", std::string("\x07\x00", 2)}),
    [](const ::testing::TestParamInfo<BadKeyCase>& info) { return info.param.name; });

// What opening restores from a project's own files, whoever the core holds
// while it opens: another project as its main project, none, or the project
// itself handed over before opening (as the host does), as the main or the
// attached project. The mask file, the mask names and colours, the colour
// ids, the cut planes and the frame rate are the opened project's; the
// other project keeps its own.
TEST_F(OpenProjectTest, StoredMasksAndViewSettingsReachTheProjectBeingOpened) {
  ConfigManager::SetBoolVariable("demoMode", false);
  struct Stored {
    uint16_t maskId;                  // the label of the mask file's cube
    const char* maskName;             // its stored name
    std::vector<uint8_t> maskColour;  // its colour in mask colour map 1 (R, G, B, A)
    std::vector<int32_t> colourIds;
    std::vector<glm::vec4> cutPlanes;
    char frameRate;
  };
  const Stored other{3, "nucleus", {200, 30, 40, 255}, {4, 2, 9, 8}, {{1, 0, 0, -3}}, 2};
  const Stored opened{1, "axon", {10, 220, 90, 255}, {1, 5, 6, 0}, {{0, 1, 0, 2}, {0, 0, 1, 1}}, 7};

  // A two-channel project with a mask file holding one labelled cube and
  // the stored settings.
  auto make = [&](const std::string& name, const Stored& stored) {
    const fs::path folder =
        MakeConvertedProject(m_dir.Path(), name, glm::ivec3(40, 36, 20), ProjectIO::TwoChannels);
    auto labels = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(40, 36, 20), 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
    const uint16_t id = stored.maskId;
    labels->value = [id](int x, int y, int z, int, int) -> uint32_t {
      return x >= 4 && x < 20 && y >= 6 && y < 18 && z >= 2 && z < 12 ? id : 0;
    };
    {
      ProjectIO::Project mask = ProjectIO::CreateProject(folder.string(), name + ".vlk", true);
      ConversionDriver driver(true);
      driver.SetInput(DataProvider(labels));
      driver.SetOutput(mask);
      driver.Start();
      EXPECT_TRUE(driver.GetResult().Complete()) << driver.GetResult().error;
    }
    WriteKeys(folder, [&](ProjectIO::Project& project, ProjectIO::DBAccessor& accessor) {
      const std::string experiment = accessor.ReadCurrentExperimentName();
      project.RenameMask(experiment, stored.maskName, stored.maskId);
      ASSERT_TRUE(project.UpdateMaskColorMap(experiment, {stored.maskId}, stored.maskColour, 1));
      ASSERT_TRUE(accessor.PutExperimentValue("colorSwitch::", stored.colourIds));
      ASSERT_TRUE(accessor.PutExperimentValue("cutPlaneList", stored.cutPlanes));
      ASSERT_TRUE(accessor.PutValue(Scoped(accessor, "playbackHz").c_str(),
                                    std::string{stored.frameRate, 0, 0, 0}));
    });
    return folder;
  };
  const fs::path otherFolder = make("other", other);
  const fs::path openedFolder = make("opened", opened);

  // The colour the project's own store gives the mask id.
  auto storedColour = [](VoxelProject* project, uint16_t id) {
    const Raster map =
        project->GetProjectFile().GetDBAccessor().GetExperimentValue("maskColorMap::1", Raster());
    EXPECT_TRUE(map.Valid() && map.GetBufferSize() >= 4u * (id + 1u));
    if (!map.Valid() || map.GetBufferSize() < 4u * (id + 1u)) return 0u;
    const uint8_t* t = map.GetData() + 4 * id;
    return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 |
           static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 24;
  };
  // Everything `project` restored is `stored`, from `folder`.
  auto expectRestored = [&](VoxelProject* project, const fs::path& folder, const Stored& stored,
                            const Stored& foreign) {
    ASSERT_TRUE(project->IsOpen());
    OctreeDriver* octree = project->GetOctree();
    EXPECT_EQ(fs::path(octree->GetMaskOctreePath().string()),
              fs::path(project->GetProjectFile().GetPathToVlkFile().string()));
    EXPECT_EQ(fs::path(octree->GetMaskOctreePath().string()).parent_path(), folder);
    size_t maskBlocks = 0;
    // The copy is held: a range over a member of a temporary would outlive it.
    const auto index = octree->GetMaskIndexCopy();
    for (uint64_t offset : index.Offsets()) maskBlocks += offset > 1;
    EXPECT_GT(maskBlocks, 0u);
    const std::shared_ptr<ROIManager> regions = project->GetROIManager();
    ASSERT_TRUE(regions);
    EXPECT_EQ(regions->GetMaskNameByID(stored.maskId), stored.maskName);
    EXPECT_NE(regions->GetMaskNameByID(foreign.maskId), foreign.maskName);
    EXPECT_EQ(regions->GetMaskColorByID(stored.maskId), storedColour(project, stored.maskId));
    EXPECT_NE(regions->GetMaskColorByID(stored.maskId), 0u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(project->GetColorIdForChannel(i), stored.colourIds[static_cast<size_t>(i)]) << i;
    const std::vector<glm::vec4> planes = octree->GetCutPlaneList();
    ASSERT_GE(planes.size(), stored.cutPlanes.size());
    for (size_t i = 0; i < planes.size(); ++i)
      EXPECT_EQ(planes[i], i < stored.cutPlanes.size() ? stored.cutPlanes[i] : glm::vec4(0.0f))
          << "cut plane " << i;
    EXPECT_EQ(project->GetFrameHzIndex(), stored.frameRate);
  };

  enum class Stand { Nothing, OtherAsMain, HandedOverAsMain, HandedOverBesideTheOther };
  for (Stand stand : {Stand::Nothing, Stand::OtherAsMain, Stand::HandedOverAsMain,
                      Stand::HandedOverBesideTheOther}) {
    SCOPED_TRACE(static_cast<int>(stand));
    VoxelProject* held = nullptr;
    if (stand == Stand::OtherAsMain || stand == Stand::HandedOverBesideTheOther) {
      held = MakeProject().release();
      m_core->SetProject(held);
      ASSERT_TRUE(held->OpenProjectFile(otherFolder.string().c_str(), false));
      expectRestored(held, otherFolder, other, opened);
    }
    const bool attached = stand == Stand::HandedOverBesideTheOther;
    std::unique_ptr<VoxelProject> project = MakeProject(attached);
    if (stand == Stand::HandedOverAsMain) m_core->SetProject(project.get());
    if (attached) m_core->SetAttachedProject(project.get());
    VoxelProject* opening = project.get();
    // Held by the core from now on when it was handed over.
    if (stand == Stand::HandedOverAsMain || attached) project.release();
    ASSERT_TRUE(opening->OpenProjectFile(openedFolder.string().c_str(), attached));
    expectRestored(opening, openedFolder, opened, other);
    if (held) {
      SCOPED_TRACE("the other project");
      expectRestored(held, otherFolder, other, opened);
    }
    project.reset();
    m_core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
  }
}

// Projects that cannot be opened: nothing is bound, nothing is drawn.
TEST_F(OpenProjectTest, FolderThatIsNoProjectIsRefused) {
  const fs::path folder = m_dir / "not_a_project";
  fs::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "hello";
  auto project = MakeProject();
  EXPECT_FALSE(project->OpenProjectFile(folder.string().c_str(), false));
  EXPECT_FALSE(project->IsOpen());
  EXPECT_EQ(project->GetOctree()->GetNodeCount(), 0);
  EXPECT_EQ(project->GetProjectFile().GetImplementation(), nullptr);
  project->Update(0.016f);
  project->OnNonUIRender(0, false, m_core->GetCamera());
}

TEST_F(OpenProjectTest, TruncatedVolumeFileIsRefused) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "cut", glm::ivec3(32), ProjectIO::SingleChannel);
  const fs::path vlg = folder / "cut.vlg";
  fs::resize_file(vlg, fs::file_size(vlg) / 2);
  auto project = MakeProject();
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project->OpenProjectFile(folder.string().c_str(), false));
  EXPECT_TRUE(log.Contains(folder.string())) << log.Text();
  EXPECT_EQ(project->GetOctree()->GetNodeCount(), 0);
  EXPECT_EQ(project->GetProjectFile().GetImplementation(), nullptr);
}

TEST_F(OpenProjectTest, InterruptedConversionIsRefused) {
  // A conversion that stopped before it was finalised, as if the program had died.
  ProjectIO::Project writing = ProjectIO::CreateProject(m_dir.Path().string(), "broken", false);
  ProjectIO::ProjectGeometry geometry;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(8);
  ASSERT_TRUE(writing.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel));
  writing.Close();
  const fs::path folder = m_dir / "broken";
  auto project = MakeProject();
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project->OpenProjectFile(folder.string().c_str(), false));
  EXPECT_TRUE(log.Contains(folder.string())) << log.Text();
  EXPECT_TRUE(log.Contains("interrupted")) << log.Text();
  EXPECT_EQ(project->GetOctree()->GetNodeCount(), 0);
  EXPECT_EQ(project->GetProjectFile().GetImplementation(), nullptr);
}

// A stored neuron skeleton is loaded when the project opens and drawn by the
// project's geometry task; a damaged record leaves the project openable.
TEST_F(OpenProjectTest, StoredSkeletonIsLoadedAndDrawnAndADamagedOneIsSkipped) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "skeleton", glm::ivec3(32), ProjectIO::SingleChannel);
  const auto vertex = SkeletonVertex;
  std::string edge(16, '\0');
  const int64_t ends[2] = {0, 1};
  std::memcpy(&edge[0], ends, 16);
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(accessor.PutValue(Scoped(accessor, "swcVertices::0").c_str(), vertex(0, -2.0)));
    ASSERT_TRUE(accessor.PutValue(Scoped(accessor, "swcVertices::1").c_str(), vertex(1, 2.0)));
    ASSERT_TRUE(accessor.PutValue(Scoped(accessor, "edge::0-1").c_str(), edge));
  });
  {
    auto project = Open(folder);
    ASSERT_EQ(project->GetSWCManager()->GetGraph().vertices.size(), 2u);
    // The first frame queues the pass into the back renderer; the next one
    // shows it.
    project->Update(0.016f);
    TaskManager::GetInstance()->WaitForAll();
    project->Update(0.016f);
    EXPECT_EQ(project->GetGrFront()->GetCylinderIndices().size(), 2u);
    EXPECT_GE(project->GetGrFront()->GetSphereIndices().size(), 2u);
    Finish(project);
  }
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(
        accessor.PutValue(Scoped(accessor, "swcVertices::2").c_str(), std::string(9, '\0')));
  });
  VelmoraTest::RecordingSink log;
  auto project = Open(folder);
  EXPECT_TRUE(log.Contains("cannot be read")) << log.Text();
  EXPECT_TRUE(project->GetSWCManager()->GetGraph().vertices.empty());
  Finish(project);
}

// Opening gives the skeleton the project's own skeleton placement (whatever
// it held before) and draws it with the project's scale; a re-injection
// reloads it from the store, and a damaged store keeps what was loaded.
TEST_F(OpenProjectTest, SkeletonTakesTheProjectsPlacementAndReloadsOnReinjection) {
  const fs::path folder =
      MakeConvertedProject(m_dir.Path(), "reinject", glm::ivec3(32), ProjectIO::SingleChannel);
  std::string edge(16, '\0');
  const int64_t ends[2] = {0, 1};
  std::memcpy(&edge[0], ends, 16);
  WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
    ASSERT_TRUE(
        accessor.PutValue(Scoped(accessor, "swcVertices::0").c_str(), SkeletonVertex(0, -2.0)));
    ASSERT_TRUE(
        accessor.PutValue(Scoped(accessor, "swcVertices::1").c_str(), SkeletonVertex(1, 2.0)));
    ASSERT_TRUE(accessor.PutValue(Scoped(accessor, "edge::0-1").c_str(), edge));
  });
  auto project = MakeProject();
  std::shared_ptr<SWCManager> skeleton = project->GetSWCManager();
  skeleton->SetTransform(glm::mat4(3.0f));
  ASSERT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
  EXPECT_EQ(skeleton->GetTransform(), project->GetProjectFile().GetSWCTransform());
  ASSERT_EQ(skeleton->GetGraph().vertices.size(), 2u);

  // Node spheres are sized radius x project scale x "radiusMultiplier".
  const float scale = project->GetTransformation()->GetScale() *
                      ConfigManager::GetFloatVariable("radiusMultiplier");
  ASSERT_GT(scale, 0.0f);
  ASSERT_NE(scale, 1.0f) << "the case tells the project's scale from none";
  project->Update(0.016f);
  TaskManager::GetInstance()->WaitForAll();
  project->Update(0.016f);
  const GeometryRenderer& front = *project->GetGrFront();
  ASSERT_EQ(front.GetSphereIndices().size(), 2u);
  const GeometryVertex& sphere = front.GetVertices()[front.GetSphereIndices()[0]];
  EXPECT_NEAR(sphere.size, skeleton->GetGraph().vertices[0].radius * scale, 1e-6f);

  // A vertex added to the store behind the manager's back.
  ProjectIO::DBAccessor accessor = project->GetProjectFile().GetDBAccessor();
  ASSERT_TRUE(
      accessor.PutValue(Scoped(accessor, "swcVertices::5").c_str(), SkeletonVertex(5, 4.0)));
  EXPECT_EQ(skeleton->GetGraph().vertices.size(), 2u);
  project->ReinjectDB();
  ASSERT_EQ(skeleton->GetGraph().vertices.size(), 3u);
  EXPECT_EQ(skeleton->GetGraph().vertices[2].id, 5);

  ASSERT_TRUE(accessor.PutValue(Scoped(accessor, "swcVertices::6").c_str(), std::string(9, '\0')));
  VelmoraTest::RecordingSink log;
  project->ReinjectDB();
  EXPECT_TRUE(log.Contains("cannot be read")) << log.Text();
  EXPECT_EQ(skeleton->GetGraph().vertices.size(), 3u);
  Finish(project);
}

// Stored mesh vertices are in the volume's physical units from the image's
// first corner (where a mesh made from the voxels puts them). A mesh over
// some voxels lands, in the room, on the box the volume gives those voxels:
// with no stored set matrix, under one an older project stored (what its
// user moved the meshes by, which still applies on top), after the store is
// re-read, and for an attached project.
TEST_F(OpenProjectTest, MeshesSitOnTheVoxelsTheyCover) {
  const fs::path folder = MakeConvertedProject(m_dir.Path(), "meshes", glm::ivec3(64, 32, 16),
                                               ProjectIO::SingleChannel);
  // A quarter turn about z and a shift: the moved box is still axis-aligned.
  const glm::mat4 moved = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, -2.0f, 5.0f)),
                                      glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
  struct Voxels {
    glm::ivec3 first, end;
  };
  const Voxels cases[] = {
      {{0, 0, 0}, {64, 32, 16}}, {{4, 2, 1}, {20, 10, 6}}, {{60, 30, 15}, {64, 32, 16}}};

  auto expectOnTheVoxels = [&](VoxelProject& project, const glm::mat4& setMatrix) {
    std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->GetTransform(), setMatrix);
    const ITransformation& placement = *project.GetTransformation();
    const glm::vec3 voxel = project.GetProjectFile().GetVoxelSize();
    const glm::vec3 imageFirst = placement.GetImageBox().first;
    for (const Voxels& c : cases) {
      const std::string name = "v" + std::to_string(c.first.x) + "_" + std::to_string(c.end.x);
      SCOPED_TRACE(name);
      auto mesh = std::make_shared<SurfaceMesh>(name);
      mesh->SetBoundingBox(glm::vec3(c.first) * voxel, glm::vec3(c.end) * voxel);
      mesh->SetTemporary(false);
      set->AddMesh(mesh);
      project.Update(0.016f);
      // The volume's box of these voxels in the room, moved as the set is.
      glm::vec3 lo(1e30f), hi(-1e30f);
      for (int k = 0; k < 8; ++k) {
        const glm::vec3 corner(k & 1 ? c.end.x : c.first.x, k & 2 ? c.end.y : c.first.y,
                               k & 4 ? c.end.z : c.first.z);
        const glm::vec3 p(placement.GetTransform() * setMatrix *
                          glm::vec4(imageFirst + corner * voxel, 1.0f));
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
      }
      const SurfaceMesh::Box box = mesh->GetWorldBoundingBox();
      const float tolerance = 1e-4f * glm::length(hi - lo);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(box.first[i], lo[i], tolerance) << "axis " << i;
        EXPECT_NEAR(box.second[i], hi[i], tolerance) << "axis " << i;
      }
      set->RemoveMesh(name);
    }
  };

  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "a stored set matrix" : "no stored set matrix");
    if (stored) {
      WriteKeys(folder, [&](ProjectIO::Project&, ProjectIO::DBAccessor& accessor) {
        ASSERT_TRUE(accessor.PutExperimentValue("meshTransform", moved));
      });
    }
    for (bool attached : {false, true}) {
      SCOPED_TRACE(attached ? "attached" : "main");
      VoxelProject* project = MakeProject(attached).release();
      // The core holds the project: the set takes its placement from it.
      if (attached)
        m_core->SetAttachedProject(project);
      else
        m_core->SetProject(project);
      ASSERT_TRUE(project->OpenProjectFile(folder.string().c_str(), attached));
      const glm::mat4 setMatrix = stored ? moved : glm::mat4(1.0f);
      expectOnTheVoxels(*project, setMatrix);
      project->ReinjectDB();
      {
        SCOPED_TRACE("re-read");
        expectOnTheVoxels(*project, setMatrix);
      }
      m_core->SetProject(nullptr);
      TaskManager::GetInstance()->WaitForAll();
    }
  }
}

}  // namespace

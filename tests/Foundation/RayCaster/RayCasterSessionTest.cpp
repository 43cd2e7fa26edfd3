// The ray caster inside a running core (real GL context, Mesa under Xvfb) on
// the sheet project converted with `velmora convert` from the numpy stack:
// sites and labels, the exported table and picture in a temporary Documents
// folder, the per-frame update with its follower mode and launch cast, the
// drawing, and the GPU sampling path against numpy.

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ITransformation.h"
#include "Projects/ProjectTestSupport.h"
#include "RayCasterTestSupport.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using RayCasterTest::MatrixArguments;
using RayCasterTest::ReadFloats;
using RayCasterTest::SheetBox;

namespace fs = std::filesystem;
using Rays = std::vector<std::vector<float>>;
using VelmoraTest::RunCommand;

const glm::vec3 kVoxel(0.5f, 0.5f, 1.0f);
const std::string kMicro = "\xCE\xBCm";

std::string Python(const std::string& arguments) {
  const auto result = RunCommand("/usr/bin/python3 " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

glm::ivec4 Colour(const GeometryVertex& v) {
  return glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]);
}

void Split(const std::vector<float>& flat, size_t rays, Rays& out) {
  const size_t S = rays ? flat.size() / rays : 0;
  out.assign(rays, {});
  for (size_t j = 0; j < rays; ++j) out[j].assign(flat.begin() + j * S, flat.begin() + (j + 1) * S);
}

void LookAt(SB::Camera& camera, const glm::vec3& centre, const glm::vec3& offset) {
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(centre + offset);
  camera.SetTarget(centre);
  camera.SetFieldOfView(40.0f, 1.0f);
  camera.SetClipPlanes(0.05f, 100.0f);
  camera.Update();
}

class RayCasterSession : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (IsSkipped()) return;
    static bool fonts = false;
    if (!fonts) {
      SB::FileSystem::AddResourcesSearchPath(VELMORA_TEST_FONTS);
      fonts = true;
    }
    // VELMORA_TEST_LOG=1 shows the engine's log on standard error.
    if (getenv("VELMORA_TEST_LOG"))
      SetLoggingFunc([](const char* format, va_list args) { std::vfprintf(stderr, format, args); });
    Core::LoadFontStyles();
    TextEngine::GetInstance().SetShader(
        SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
    ProjectsTest::LoadRenderSchemes();
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    // A Documents folder of the test's own.
    m_savedHome = getenv("HOME") ? getenv("HOME") : "";
    m_savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("HOME", m_dir.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    fs::create_directories(m_dir / "config");
    VelmoraTest::WriteFileBytes(m_dir / "config" / "user-dirs.dirs",
                                "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    m_exports = m_dir / "Papers" / "Velmora" / "RayCaster";
  }
  void TearDown() override {
    if (m_core) {
      m_core->SetProject(nullptr);
      m_core->SetAttachedProject(nullptr);
    }
    TaskManager::GetInstance()->WaitForAll();
    if (!m_savedHome.empty()) setenv("HOME", m_savedHome.c_str(), 1);
    if (!m_savedConfig.empty()) setenv("XDG_CONFIG_HOME", m_savedConfig.c_str(), 1);
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 0);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    ProjectsTest::GLCoreFixture::TearDown();
  }

  // The 64^3 sheet (20 um thick, 25 % pores in its core) as the current
  // project; its unit is um and its voxels 0.5 x 0.5 x 1 um.
  void OpenSheet(const std::string& name = "sheet") {
    Python(std::string("'") + RAY_MARCHER + "' sheet '" + (m_dir / "sheet.tif").string() +
           "' --seed 7");
    const auto converted =
        RunCommand("cd '" + m_dir.Path().string() +
                   "' && " VELMORA_HOST_BINARY " convert sheet.tif " + name + " 2>&1");
    ASSERT_EQ(converted.status, 0) << converted.output;
    {
      ProjectIO::Project file = ProjectIO::OpenProject((m_dir / name).string());
      ASSERT_TRUE(file.GetImplementation());
      ASSERT_TRUE(file.SetVoxelSize(kVoxel));
      ASSERT_TRUE(file.GetDBAccessor().Put("voxelUnit", kMicro));
      ASSERT_TRUE(file.SetSampleWeight(0.002f));
      ASSERT_TRUE(file.SetUseDensityRatio(false));
    }
    auto* project = new VoxelProject(m_core.get(), false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((m_dir / name).string().c_str(), false));
    m_core->SetProject(project);
    m_project = project;
    m_caster = project->GetRayCaster();
    ASSERT_NE(m_caster, nullptr);
    // Nothing of the launch check in these tests unless they ask for it.
    m_caster->Update(0.0f);
    ASSERT_TRUE(m_caster->GetLaunchHandled());
  }

  // The numpy marcher's samples of the box's rays (n from the voxel size).
  void Cast(const glm::mat4& box) {
    m_caster->SetTransform(box);
    m_caster->SetRayGridFromVoxelSize(kVoxel);
    const int n = static_cast<int>(m_caster->GetRayGridSize().x);
    std::ostringstream arguments;
    arguments << "'" << RAY_MARCHER << "' march '" << (m_dir / "sheet.tif").string() << "' '"
              << (m_dir / "rays").string() << "' " << n << " 256 " << kVoxel.x << ' ' << kVoxel.y
              << ' ' << kVoxel.z << MatrixArguments(box);
    Python(arguments.str());
    Rays values, weights;
    Split(ReadFloats(m_dir / "rays.values"), static_cast<size_t>(n) * n, values);
    Split(ReadFloats(m_dir / "rays.weights"), static_cast<size_t>(n) * n, weights);
    m_caster->SetRaySamples(values, {}, weights);
  }

  // A measured, kept site.
  void MeasureAndKeep(const glm::mat4& box) {
    m_caster->SetMeasurementPending(true);
    Cast(box);
    m_caster->AnalyseRays();
    m_caster->StoreResult();
    m_caster->AddSite(box);
  }

  // The volume in view at its finest level, its bricks loaded (the launch
  // test's pending request is served by these draws already).
  void ShowFinestLevel(SB::Camera& camera) {
    OctreeDriver* driver = m_project->GetOctree();
    driver->SetResolutionMode(1);
    driver->UpdateFixedLevel(m_project->GetProjectFile().GetPyramidHeight(), true);
    const ITransformation* t = m_project->GetTransformation();
    const auto bounds = t->GetBoundingBox();
    const glm::vec3 centre(t->GetCorrectedTransform() *
                           glm::vec4(0.5f * (bounds.first + bounds.second), 1.0f));
    LookAt(camera, centre, glm::vec3(0.4f, -1.6f, 0.9f));
    for (int i = 0; i < 30; ++i) {
      driver->Update();
      m_project->GetProjectFile().GetImplementation()->Wait();
      driver->Draw(0, false, &camera);
      if (!driver->GetDrawList().empty() && driver->GetCountOfMissingBlock() == 0) break;
    }
  }

  std::vector<fs::path> Exported(const std::string& extension) const {
    std::vector<fs::path> files;
    if (!fs::exists(m_exports)) return files;
    for (const auto& entry : fs::directory_iterator(m_exports))
      if (entry.path().extension() == extension) files.push_back(entry.path());
    return files;
  }

  void SetShared(const glm::mat4& box, bool saved) {
    StateSync::WorldState* shared = m_core->GetWorldState();
    shared->SetRecordValue(StateSync::RecordOffset::RayCasterTransform, box);
    shared->SetRecordValue(StateSync::RecordOffset::IsRayCasterSaved, saved);
  }

  VelmoraTest::TempDir m_dir;
  fs::path m_exports;
  std::string m_savedHome;
  std::string m_savedConfig;
  VoxelProject* m_project = nullptr;
  RayCaster* m_caster = nullptr;
};

const glm::mat4 kBox = SheetBox(15.9f, 31.9f, 15.9f);

// ---------------------------------------------------------------------------
// Sites and labels

TEST_F(RayCasterSession, SitesNumberFromOneAndOnlyLocalSitesHaveHandles) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  ASSERT_EQ(m_caster->GetResults().size(), 1u);
  EXPECT_EQ(m_caster->GetResults().begin()->first, 0);
  EXPECT_EQ(m_caster->GetNextSiteId(), 1);
  EXPECT_FALSE(m_caster->GetMeasurementPending());
  EXPECT_FALSE(m_caster->GetHasRayData());
  EXPECT_NEAR(m_caster->GetResults().at(0).averageThickness, 20.0f, 1.0f);
  ASSERT_EQ(m_caster->GetSites().size(), 1u);
  const RayCaster::Site& first = m_caster->GetSites()[0];
  ASSERT_TRUE(first.handle);
  EXPECT_EQ(first.handle->m_id, 0);
  EXPECT_TRUE(first.handle->m_isVisible);
  EXPECT_FLOAT_EQ(first.handle->GetInteractionRadius(), 0.05f);
  const glm::vec3 local(kBox * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f));
  EXPECT_EQ(first.handle->m_secondPosition, local);
  ITransformation* placement = m_project->GetTransformation();
  const glm::vec3 world(placement->GetCorrectedTransform() * glm::vec4(local, 1.0f));
  EXPECT_LT(glm::length(first.handle->m_position - world), 1e-5f);
  // The label holds the micrometre unit as UTF-8 and the number texture "1".
  EXPECT_EQ(first.text.compare(0, 19, "Average Thickness: "), 0);
  EXPECT_NE(first.text.find(" \xCE\xBC\x6D\nBasis Weight: "), std::string::npos) << first.text;
  EXPECT_NE(first.text.find(" g/m\xC2\xB2\n"), std::string::npos);
  ASSERT_TRUE(first.labelTexture);
  ASSERT_TRUE(first.numberTexture);
  EXPECT_GT(first.labelSize.x, first.numberSize.x);
  EXPECT_GT(first.numberSize.x, 0);

  // A drag moves the label in project space.
  const glm::vec3 dragged = world + glm::vec3(0.01f, 0.0f, 0.0f);
  first.handle->SetTransform(glm::translate(glm::mat4(1.0f), dragged));
  const glm::vec3 back(placement->GetCorrectedITransform() * glm::vec4(dragged, 1.0f));
  EXPECT_LT(glm::length(first.handle->m_secondPosition - back), 1e-4f);

  // The label is drawn at its handle, with the line from the box corner.
  GeometryRenderer& front = *m_project->GetGrFront();
  front.Clear(false);
  m_caster->DrawSites(&front);
  ASSERT_EQ(front.GetBillboards().size(), 1u);
  ASSERT_GE(front.GetVertices().size(), 3u);
  EXPECT_EQ(front.GetVertices()[0].position, glm::vec3(kBox * glm::vec4(1, 1, 1, 1)));
  EXPECT_LT(glm::length(front.GetVertices()[1].position - back), 1e-4f);
  EXPECT_EQ(front.GetLineIndices().size(), 2u);

  // A site made while connected to a session: no handle, the label beside
  // the box's corner, no line.
  m_core->GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
  const glm::mat4 second = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 0)) * kBox;
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(second));
  m_core->GetMultiplayerClient()->SetState(0);
  ASSERT_EQ(m_caster->GetSites().size(), 2u);
  EXPECT_FALSE(m_caster->GetSites()[1].handle);
  EXPECT_EQ(m_caster->GetResults().size(), 2u);
  front.Clear(false);
  m_caster->DrawSites(&front);
  ASSERT_EQ(front.GetBillboards().size(), 2u);
  EXPECT_EQ(front.GetLineIndices().size(), 2u) << "one line, for the first site only";
  EXPECT_EQ(front.GetVertices().back().position,
            glm::vec3(second * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f)));

  // Deleting: the handle leaves the object scene, the results and the
  // counter restart, and the identity box is published.
  std::weak_ptr<InteractivePointDualTransformation> handle = m_caster->GetSites()[0].handle;
  m_caster->ResetResults();
  m_caster->RemoveSites();
  EXPECT_TRUE(m_caster->GetResults().empty());
  EXPECT_TRUE(m_caster->GetSites().empty());
  EXPECT_EQ(m_caster->GetNextSiteId(), 0);
  EXPECT_TRUE(handle.expired()) << "the object scene let go of the handle";
}

TEST_F(RayCasterSession, StoringWithoutAPendingMeasurementDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  Cast(kBox);
  m_caster->AnalyseRays();
  m_caster->StoreResult();
  EXPECT_TRUE(m_caster->GetResults().empty());
  EXPECT_EQ(m_caster->GetNextSiteId(), 0);
  EXPECT_TRUE(m_caster->GetHasRayData());
}

// ---------------------------------------------------------------------------
// Export

struct CsvTable {
  std::vector<std::vector<std::string>> rows;  // header first
};

CsvTable ReadCsv(const fs::path& path) {
  const std::string script =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
      "    for row in csv.reader(f, skipinitialspace=True):\n"
      "        print('|'.join(f.encode('unicode_escape').decode('ascii') for f in row))\n";
  VelmoraTest::WriteFileBytes(path.parent_path() / "read_csv.py", script);
  const auto result =
      RunCommand("/usr/bin/python3 '" + (path.parent_path() / "read_csv.py").string() + "' '" +
                 path.string() + "' 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  fs::remove(path.parent_path() / "read_csv.py");
  CsvTable table;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      const size_t tab = line.find('|', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    table.rows.push_back(fields);
  }
  return table;
}

TEST_F(RayCasterSession, ExportWritesOneTableOfTheStoredResultsAndThePicture) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  ASSERT_NO_FATAL_FAILURE(
      MeasureAndKeep(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 0.0f)) * kBox));
  ASSERT_FALSE(fs::exists(m_dir / "Papers")) << "the Documents folder is made by the export";

  // An export request while ray data is present discards the data.
  Cast(kBox);
  ASSERT_TRUE(m_caster->GetHasRayData());
  m_caster->SetExportRequested(true);
  m_caster->Update(0.0f);
  EXPECT_FALSE(m_caster->GetHasRayData());
  EXPECT_EQ(m_caster->GetTransform(), glm::mat4(0.0f));

  ASSERT_EQ(Exported(".csv").size(), 1u);
  const fs::path table = Exported(".csv")[0];
  EXPECT_EQ(table.string(), m_caster->GetLastTablePath());
  EXPECT_EQ(table.filename().string().compare(0, 5, "sheet"), 0);
  CaptureManager* capture = m_core->GetCaptureManager();
  EXPECT_TRUE(capture->HasReciever());
  EXPECT_TRUE(capture->GetIsThumbnailCapture());
  EXPECT_TRUE(m_caster->GetExportRequested());

  // Later frames before the picture arrives write no second table, even
  // once the second (and so the file name) has changed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  m_caster->Update(0.0f);
  m_caster->Update(0.0f);
  EXPECT_EQ(Exported(".csv").size(), 1u);

  const std::string bytes = VelmoraTest::ReadFileBytes(table);
  EXPECT_NE(bytes.find("Basis Weight (g/m\xB2)"), std::string::npos);
  EXPECT_NE(bytes.find("Average Thickness (\xB5m)"), std::string::npos);
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  const CsvTable csv = ReadCsv(table);
  ASSERT_EQ(csv.rows.size(), 3u) << bytes;
  for (const auto& row : csv.rows) EXPECT_EQ(row.size(), 14u);
  EXPECT_EQ(csv.rows[0][3], "Average Thickness (\\xb5m)");
  const ProjectIO::Project file = m_project->GetProjectFile();
  int k = 0;
  for (const auto& [id, result] : m_caster->GetResults()) {
    const auto& row = csv.rows[static_cast<size_t>(k) + 1];
    EXPECT_EQ(row[0], "sheet");
    EXPECT_EQ(row[1], std::to_string(id + 1));
    EXPECT_NEAR(std::stod(row[3]), result.averageThickness, 1e-4 * result.averageThickness);
    EXPECT_NEAR(std::stod(row[4]), result.porosity, 1e-5);
    EXPECT_EQ(row[7], "");
    EXPECT_NEAR(std::stod(row[8]), result.averageGrayLevel, 1e-4 * result.averageGrayLevel);
    EXPECT_NEAR(std::stod(row[9]), result.siteGrayLevelSum, 1e-5 * result.siteGrayLevelSum);
    EXPECT_NEAR(std::stod(row[10]), result.crossSectionalArea, 1e-5 * result.crossSectionalArea);
    EXPECT_NEAR(std::stod(row[12]), 0.002, 1e-8);
    EXPECT_EQ(row[13], std::to_string(file.GetTotalGrayLevelEstimate(0)));
    ++k;
  }

  // The frame the view ends with: the volume and the site boxes, drawn into
  // a frame buffer, captured as the application's frame end does.
  SB::FBO target;
  ASSERT_EQ(target.Init(512, 512, true, false, true, false), 0);
  target.Bind();
  glViewport(0, 0, 512, 512);
  glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SB::Camera camera;
  const auto box = m_project->GetTransformation()->GetBoundingBox();
  const glm::vec3 centre(m_project->GetTransformation()->GetCorrectedTransform() *
                         glm::vec4(0.5f * (box.first + box.second), 1.0f));
  LookAt(camera, centre, glm::vec3(0.4f, -1.6f, 0.9f));
  // The project's own geometry (the site boxes and their numbered labels)
  // as the frame shows it.
  m_project->GetGrFront()->Clear(false);
  m_caster->Update(0.0f);
  target.Bind();
  glViewport(0, 0, 512, 512);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  m_project->GetGrFront()->Draw(&camera, m_project->GetTransformation()->GetCorrectedTransform());
  ASSERT_TRUE(capture->CaptureFramebuffer(glm::ivec2(512, 512)));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_FALSE(capture->GetIsThumbnailCapture());
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_FALSE(m_caster->GetExportRequested()) << "the picture task ends the request";
  ASSERT_EQ(Exported(".png").size(), 1u);
  const fs::path picture = Exported(".png")[0];
  EXPECT_EQ(picture.stem(), table.stem());
  const auto check = RunCommand("pngcheck '" + picture.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(
      Python("-c \"from PIL import Image; import sys; print(Image.open(sys.argv[1]).size)\" '" +
             picture.string() + "'"),
      "(1024, 1024)\n");
  if (const char* keep = getenv("VELMORA_KEEP_PICTURES")) {
    fs::copy_file(picture, fs::path(keep) / "raycaster-export.png",
                  fs::copy_options::overwrite_existing);
  }

  // A new request writes a new table; with the sites list emptied
  // separately it still has a row per stored result.
  m_caster->RemoveSites();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  m_caster->SetExportRequested(true);
  m_caster->Update(0.0f);
  EXPECT_EQ(Exported(".csv").size(), 2u);
  EXPECT_EQ(ReadCsv(m_caster->GetLastTablePath()).rows.size(), 3u);
}

TEST_F(RayCasterSession, HostileProjectNamesStayInsideTheExportFolder) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  struct Case {
    const char* name;
    const char* stemStart;
    const char* field;  // as Python reads it back (unicode_escape of cp1252)
  };
  const Case cases[] = {
      {"../x,=1", "___x,=1", "../x,=1"},
      {"a/b\\c", "a_b_c", "a/b\\\\c"},
      {"\xE6\x97\xA5 \"q\"", "\xE6\x97\xA5 \"q\"", "? \"q\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_exports);
    m_project->SetProjectName(c.name);
    m_caster->SetExportRequested(true);
    m_caster->Update(0.0f);
    const auto tables = Exported(".csv");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].parent_path(), m_exports);
    EXPECT_EQ(tables[0].filename().string().compare(0, std::strlen(c.stemStart), c.stemStart), 0)
        << tables[0];
    const CsvTable csv = ReadCsv(tables[0]);
    ASSERT_EQ(csv.rows.size(), 2u);
    ASSERT_EQ(csv.rows[1].size(), 14u);
    EXPECT_EQ(csv.rows[1][0], c.field);
    // The picture never comes: the next request must not wait for it.
    m_core->GetCaptureManager()->SetReciever(nullptr);
    m_caster->SetExportRequested(false);
  }
  // Nothing was written outside the Documents folder.
  EXPECT_FALSE(fs::exists(m_dir / "Papers" / "Velmora" / "x,=1"));
  EXPECT_FALSE(fs::exists(m_dir / "Papers" / "x,=1"));
}

TEST_F(RayCasterSession, AnExportFolderThatCannotBeMadeGivesAFailureAndNoRequestLeft) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  // A file where the folder should be (the tests run as root, so a mode
  // bit would not stop the write).
  fs::create_directories(m_exports.parent_path());
  VelmoraTest::WriteFileBytes(m_exports, "in the way");
  m_caster->SetExportRequested(true);
  m_caster->Update(0.0f);
  EXPECT_EQ(m_caster->GetLastTablePath(), "");
  EXPECT_FALSE(m_caster->GetExportRequested());
  EXPECT_FALSE(m_core->GetCaptureManager()->HasReciever()) << "no picture without its table";
  EXPECT_EQ(VelmoraTest::ReadFileBytes(m_exports), "in the way");
}

TEST_F(RayCasterSession, ACaptureThatNeverArrivesKeepsTheRequestAndLeaksNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  m_caster->SetExportRequested(true);
  for (int i = 0; i < 5; ++i) m_caster->Update(0.0f);
  EXPECT_TRUE(m_caster->GetExportRequested());
  EXPECT_TRUE(m_core->GetCaptureManager()->HasReciever());
  // While the request stands the labels show the site numbers.
  GeometryRenderer& front = *m_project->GetGrFront();
  front.Clear(false);
  m_caster->DrawSites(&front);
  ASSERT_EQ(front.GetBillboards().size(), 1u);
  EXPECT_EQ(front.GetBillboards()[0].texture, m_caster->GetSites()[0].numberTexture);
  EXPECT_EQ(Exported(".csv").size(), 1u);
  // The project goes with the receiver still installed (ASan checks).
  m_core->SetProject(nullptr);
  m_core->GetCaptureManager()->SetReciever(nullptr);
}

TEST_F(RayCasterSession, WithoutDensityRatioEachSiteRecalibratesTheProject) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  const ProjectIO::Project file = m_project->GetProjectFile();
  ASSERT_TRUE(file.SetGrayLevelDensityRatio(0.0f));
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  const float first = file.GetGrayLevelDensityRatio();
  EXPECT_GT(first, 0.0f);
  const glm::mat4 lower = glm::scale(kBox, glm::vec3(0.5f, 1.0f, 0.5f));
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(lower));
  const float last = file.GetGrayLevelDensityRatio();
  EXPECT_NE(last, first);
  // The ratio the last site implies: bandMass / (mean band gray * volume),
  // with bandMass = SW / W * band gray sum.
  const auto& r = m_caster->GetResults().at(1);
  const double W = static_cast<double>(file.GetTotalGrayLevelEstimate(0));
  const double J = 0.25e-12;
  const double expected =
      (0.002 / W * r.bandGrayLevelSum) /
      (r.bandGrayLevelSum / r.bandVoxelCount * static_cast<float>(J * r.bandVoxelCount));
  EXPECT_NEAR(last / expected, 1.0, 1e-4);

  // A later export with the ratio in use estimates the sample weight from
  // the gray levels with that ratio.
  ASSERT_TRUE(file.SetUseDensityRatio(true));
  m_caster->SetExportRequested(true);
  m_caster->Update(0.0f);
  const CsvTable csv = ReadCsv(m_caster->GetLastTablePath());
  ASSERT_EQ(csv.rows.size(), 3u);
  const glm::ivec3 d = file.GetProjectDimensionsInUnitVoxels();
  const double u = static_cast<double>(d.x) * d.y * d.z;
  const double Z = W / u * last * (u * J);
  EXPECT_NEAR(std::stod(csv.rows[1][12]) / Z, 1.0, 1e-4);
  EXPECT_NEAR(std::stod(csv.rows[2][12]) / Z, 1.0, 1e-4);
}

// ---------------------------------------------------------------------------
// Per-frame update and follower mode

TEST_F(RayCasterSession, FollowerModeTable) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  const glm::mat4 stored = m_caster->GetResults().at(0).boxTransform;

  // In a session, a shared identity clears results, sites and ray data, in
  // every frame it is seen.
  client->SetState(MultiplayerClient::Connected);
  SetShared(glm::mat4(1.0f), false);
  for (int frame = 0; frame < 2; ++frame) {
    if (frame == 1) {
      // Something comes back between the frames.
      client->SetState(0);
      ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
      Cast(kBox);
      client->SetState(MultiplayerClient::Connected);
    }
    m_caster->Update(0.0f);
    EXPECT_TRUE(m_caster->GetResults().empty()) << frame;
    EXPECT_TRUE(m_caster->GetSites().empty()) << frame;
    EXPECT_EQ(m_caster->GetNextSiteId(), 0) << frame;
    EXPECT_FALSE(m_caster->GetHasRayData()) << frame;
  }

  // A shared box equal to the last stored site is not measured again.
  client->SetState(0);
  ASSERT_NO_FATAL_FAILURE(MeasureAndKeep(kBox));
  client->SetState(MultiplayerClient::Connected);
  SetShared(stored, true);
  m_caster->Update(0.0f);
  EXPECT_FALSE(m_caster->GetMeasurementPending());
  EXPECT_FALSE(m_project->GetOctree()->GetGetIntenVsDis());
  EXPECT_EQ(m_caster->GetResults().size(), 1u);

  // Non-finite or degenerate shared boxes are ignored.
  m_caster->SetTransform(glm::translate(kBox, glm::vec3(0.0f, 0.0f, 0.5f)));
  const glm::mat4 held = m_caster->GetTransform();
  for (const glm::mat4& bad :
       {glm::mat4(0.0f), glm::mat4(std::nanf("")), glm::scale(kBox, glm::vec3(1.0f, 0.0f, 1.0f))}) {
    SetShared(bad, true);
    m_caster->Update(0.0f);
    EXPECT_FALSE(m_caster->GetMeasurementPending());
    EXPECT_FALSE(m_project->GetOctree()->GetGetIntenVsDis());
    EXPECT_EQ(m_caster->GetResults().size(), 1u);
    EXPECT_EQ(m_caster->GetTransform(), held);
  }

  // With an attached project open, a follower takes the box but does not
  // cast.
  m_core->SetAttachedProject(MakeProject(true).release());
  const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0, 3, 0)) * kBox;
  SetShared(moved, false);
  m_caster->Update(0.0f);
  EXPECT_EQ(m_caster->GetTransform(), moved);
  EXPECT_FALSE(m_caster->GetMeasurementPending());
  EXPECT_FALSE(m_project->GetOctree()->GetGetIntenVsDis());
  m_core->SetAttachedProject(nullptr);
  client->SetState(0);
}

// The follower's cast runs the driver inside the update: "maxLevel" reads 1
// while it runs and its value afterwards, and config.xml is not rewritten.
// A driver that cannot serve the request ends the frame after the bound,
// and the cast is tried again on the next frame.
TEST_F(RayCasterSession, FollowerCastLowersMaxLevelInMemoryAndBoundsTheWait) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ConfigManager::SetIntVariable("maxLevel", 3);
  // The camera looks away from the volume: no node is drawn, so the driver
  // never serves the request.
  SB::Camera* camera = m_core->GetCamera();
  ASSERT_NE(camera, nullptr);
  LookAt(*camera, glm::vec3(100.0f, 100.0f, 100.0f), glm::vec3(0.0f, 0.0f, 50.0f));
  OctreeDriver* driver = m_project->GetOctree();
  driver->SetResolutionMode(0);
  // Whatever settings the driver reads for the first time are in place
  // before the file is taken.
  driver->Update();
  driver->Draw(0, false, camera);
  ASSERT_TRUE(ConfigManager::SaveConfig());
  const fs::path config =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  ASSERT_TRUE(fs::exists(config)) << config;
  const std::string before = VelmoraTest::ReadFileBytes(config);
  std::vector<int> seen;
  ConfigManager::SetVariableChangedCallback(
      [&seen] { seen.push_back(ConfigManager::GetIntVariable("maxLevel")); });
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  client->SetState(MultiplayerClient::Connected);
  SetShared(kBox, true);
  const auto start = std::chrono::steady_clock::now();
  m_caster->Update(0.0f);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ConfigManager::SetVariableChangedCallback({});
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
  EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 3);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(config), before) << "config.xml is byte-identical";
  EXPECT_GE(m_caster->GetLastFollowerDraws(), 1);
  EXPECT_LE(m_caster->GetLastFollowerDraws(), RayCaster::kFollowerWaitDraws);
  // The bound holds whatever the machine: 2 s plus one draw, with room.
  EXPECT_LT(seconds, 20.0);
  if (driver->GetGetIntenVsDis()) {
    // Not served: the measurement stays pending and nothing is stored.
    EXPECT_TRUE(m_caster->GetMeasurementPending());
    EXPECT_TRUE(m_caster->GetResults().empty());
    EXPECT_EQ(m_caster->GetTransform(), kBox);
    // The next frame tries again.
    m_caster->Update(0.0f);
    EXPECT_GE(m_caster->GetLastFollowerDraws(), 1);
  }
  client->SetState(0);
}

// The whole path of a follower: the shared box is cast on the GPU inside
// the update, analysed and, being saved, kept as a site without a handle.
TEST_F(RayCasterSession, FollowerCastsTheSharedBoxOnTheGpuAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  OctreeDriver* driver = m_project->GetOctree();
  SB::Camera* camera = m_core->GetCamera();
  ShowFinestLevel(*camera);
  ASSERT_FALSE(driver->GetDrawList().empty());
  NarrationPlayer* player = m_core->GetNarrationPlayer();
  player->SetState(NarrationPlayer::Playing);
  SetShared(kBox, true);
  // A cast that reaches its bound on a loaded machine is tried again in the
  // next frame.
  for (int frame = 0; frame < 5 && m_caster->GetResults().empty(); ++frame) m_caster->Update(0.0f);
  player->SetState(NarrationPlayer::Idle);
  EXPECT_FALSE(driver->GetGetIntenVsDis()) << "served within the bound";
  ASSERT_EQ(m_caster->GetResults().size(), 1u)
      << m_caster->GetLastFollowerDraws() << " draws, ray data " << m_caster->GetHasRayData()
      << ", pending " << m_caster->GetMeasurementPending() << ", rays "
      << m_caster->GetRayResults().size() << ", thickness " << m_caster->GetAverageThickness()
      << ", driver: " << driver->GetLastStatisticsError();
  EXPECT_EQ(m_caster->GetResults().at(0).boxTransform, kBox);
  ASSERT_EQ(m_caster->GetSites().size(), 1u);
  EXPECT_FALSE(m_caster->GetSites()[0].handle);
  // The GPU bins whole voxels, so each surface lies on a voxel face rather
  // than at the foot of a blurred one: within two voxels of the 20 um sheet.
  EXPECT_NEAR(m_caster->GetResults().at(0).averageThickness, 20.0f, 2.0f);
  EXPECT_NEAR(m_caster->GetResults().at(0).porosity, 0.25f, 0.03f);
}

// In a session the tool's cast is only published: the box the client sends
// does not reach this engine's shared state, so nothing is cast until the
// session hands the box back; then the follower casts it on the GPU.
TEST_F(RayCasterSession, InASessionTheCastComesBackThroughTheSharedState) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  OctreeDriver* driver = m_project->GetOctree();
  SB::Camera* camera = m_core->GetCamera();
  ShowFinestLevel(*camera);
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  SetShared(glm::mat4(0.0f), false);
  client->SetState(MultiplayerClient::Connected);
  // What the tool publishes for a cast in client state 2.
  client->UpdateIsRayCasterSaved(false);
  client->UpdateRayCasterTransform(kBox);
  client->UpdateIsRayCasterSaved(true);
  m_caster->Update(0.0f);
  EXPECT_FALSE(m_caster->GetMeasurementPending());
  EXPECT_FALSE(driver->GetGetIntenVsDis());
  EXPECT_TRUE(m_caster->GetResults().empty());
  // The session's answer.
  SetShared(kBox, true);
  for (int frame = 0; frame < 5 && m_caster->GetResults().empty(); ++frame) m_caster->Update(0.0f);
  ASSERT_EQ(m_caster->GetResults().size(), 1u) << m_caster->GetLastFollowerDraws() << " draws";
  EXPECT_EQ(m_caster->GetResults().at(0).boxTransform, kBox);
  EXPECT_FALSE(m_caster->GetSites()[0].handle);
  // Seen again in the next frames: not measured again.
  m_caster->Update(0.0f);
  m_caster->Update(0.0f);
  EXPECT_EQ(m_caster->GetResults().size(), 1u);
  EXPECT_FALSE(driver->GetGetIntenVsDis());
  client->SetState(0);
}

// ---------------------------------------------------------------------------
// Launch

TEST_F(RayCasterSession, LaunchBoxIsTheTopFaceBoxOfTheVolume) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  ITransformation* t = m_project->GetTransformation();
  const glm::mat4 box = RayCaster::LaunchBox(*m_project);
  // numpy, from the placement's own numbers.
  const auto bb = t->GetBoundingBox();
  std::ostringstream args;
  args.precision(9);
  args << MatrixArguments(t->GetCorrectedITransform()) << MatrixArguments(t->GetRotation()) << ' '
       << bb.first.x << ' ' << bb.first.y << ' ' << bb.first.z << ' ' << bb.second.x << ' '
       << bb.second.y << ' ' << bb.second.z << ' ' << t->GetScale() << ' '
       << t->GetCorrectionScale().x << ' ' << t->GetCorrectionScale().y << ' '
       << t->GetCorrectionScale().z;
  const std::string program =
      "import sys, numpy as np\n"
      "v = [float(x) for x in sys.argv[1:]]\n"
      "Ti = np.array(v[0:16]).reshape(4, 4).T\n"
      "Rp = np.array(v[16:32]).reshape(4, 4).T\n"
      "lo, hi = np.array(v[32:35]), np.array(v[35:38])\n"
      "s, cs = v[38], np.array(v[39:42])\n"
      "c = np.array([(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (hi[2] - lo[2]) / 2])\n"
      "h = min(0.5 * s * cs[0] * (hi[0] - lo[0]), 0.5 * s * cs[1] * (hi[1] - lo[1]))\n"
      "hz = 0.5 * s * cs[2] * (hi[2] - lo[2])\n"
      "R = np.array([[1, 0, 0, 0], [0, 0, -1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], float)\n"
      "M = R @ Ti @ Rp\n"
      "M[:3, 3] = c\n"
      "T = np.eye(4); T[1, 3] = -1\n"
      "B = M @ np.diag([h, hz, h, 1]) @ T\n"
      "print(' '.join('%.9g' % x for x in B.T.ravel()))\n";
  VelmoraTest::WriteFileBytes(m_dir / "launch.py", program);
  std::istringstream numbers(Python("'" + (m_dir / "launch.py").string() + "'" + args.str()));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float expected = 0.0f;
      numbers >> expected;
      EXPECT_NEAR(box[c][r], expected, 1e-4f * (1.0f + std::fabs(expected))) << c << ' ' << r;
    }
  // Its top face lies at the middle of the volume's top, rays down the stack.
  EXPECT_LT(glm::length(glm::vec3(box * glm::vec4(0, 1, 0, 1)) -
                        glm::vec3(0, 0, bb.second.z - bb.first.z) * 0.5f),
            1e-3f);
}

TEST_F(RayCasterSession, CastOnLaunchOnceKeepsSiteOne) {
  ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  // OpenSheet ran the first update: the launch box was placed and cast.
  OctreeDriver* driver = m_project->GetOctree();
  EXPECT_TRUE(m_caster->GetMeasurementPending());
  EXPECT_TRUE(driver->GetGetIntenVsDis());
  EXPECT_EQ(m_caster->GetTransform(), RayCaster::LaunchBox(*m_project));
  SB::Camera camera;
  ShowFinestLevel(camera);
  for (int i = 0; i < 60 && driver->GetGetIntenVsDis(); ++i) {
    driver->Update();
    m_project->GetProjectFile().GetImplementation()->Wait();
    driver->Draw(0, false, &camera);
  }
  ASSERT_FALSE(driver->GetGetIntenVsDis());
  ASSERT_TRUE(m_caster->GetHasRayData());
  // Previews skipped: analysed and kept in the same update; the box goes.
  m_caster->Update(0.0f);
  ASSERT_EQ(m_caster->GetResults().size(), 1u);
  ASSERT_EQ(m_caster->GetSites().size(), 1u);
  EXPECT_TRUE(m_caster->GetSites()[0].handle);
  EXPECT_EQ(m_caster->GetSites()[0].handle->m_id, 0);
  EXPECT_TRUE(m_caster->GetSites()[0].numberTexture);
  EXPECT_EQ(m_caster->GetTransform(), glm::mat4(0.0f));
  // The sheet lies across the whole volume: 20 um thick (two voxels' room,
  // as above).
  EXPECT_NEAR(m_caster->GetResults().at(0).averageThickness, 20.0f, 2.0f);
  // Never again.
  m_caster->Update(0.0f);
  EXPECT_FALSE(driver->GetGetIntenVsDis());
  EXPECT_EQ(m_caster->GetResults().size(), 1u);
}

TEST_F(RayCasterSession, WithTheLaunchSettingOffTheCheckIsDoneAndNeverCasts) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  EXPECT_FALSE(m_caster->GetMeasurementPending());
  EXPECT_FALSE(m_project->GetOctree()->GetGetIntenVsDis());
  ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
  m_caster->Update(0.0f);
  EXPECT_FALSE(m_caster->GetMeasurementPending());
  EXPECT_FALSE(m_project->GetOctree()->GetGetIntenVsDis());
  EXPECT_EQ(m_caster->GetTransform(), glm::mat4(0.0f));
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(RayCasterSession, DrawingTheLiveBoxTheRaysAndTheStoredBoxes) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  m_caster->SetSkipPreview(false);
  m_caster->SetRayDistanceThresholds({0.25f, 0.75f});
  Cast(kBox);
  GeometryRenderer* world = m_core->GetGeometryRenderer();
  GeometryRenderer& front = *m_project->GetGrFront();
  const glm::mat4 M = m_project->GetTransformation()->GetCorrectedTransform() * kBox;
  for (bool rays : {true, false}) {
    SCOPED_TRACE(rays);
    world->Clear(false);
    front.Clear(false);
    m_caster->SetShowRays(rays);
    if (!rays) m_caster->SetRayDistanceThresholds({0.25f, 0.75f});
    m_caster->Update(0.0f);
    ASSERT_TRUE(m_caster->GetHasRayData()) << "a preview is kept";
    // The outline: two loops of five and four edges of two vertices.
    const auto& v = world->GetVertices();
    ASSERT_EQ(v.size(), 2u * 5 + 4u * 2 + 4u * 2 + 8u);
    EXPECT_EQ(v[0].position, glm::vec3(M * glm::vec4(-1, -1, -1, 1)));
    EXPECT_EQ(v[2].position, glm::vec3(M * glm::vec4(1, 1, -1, 1)));
    EXPECT_EQ(Colour(v[2]), glm::ivec4(255, 255, 0, 255));
    EXPECT_EQ(Colour(v[7]), glm::ivec4(255, 255, 255, 255));
    EXPECT_EQ(world->GetLineIndices().size(), 2u * (2 * 4 + 4));
    // The four grey cones on the top corners, pointing up the box.
    const glm::vec3 up = glm::normalize(glm::vec3(M[1]));
    const glm::vec3 corners[4] = {{1, 1, 1}, {-1, 1, 1}, {1, 1, -1}, {-1, 1, -1}};
    for (int i = 0; i < 4; ++i) {
      const auto& base = v[18 + 2 * i];
      const auto& tip = v[19 + 2 * i];
      EXPECT_EQ(base.position, glm::vec3(M * glm::vec4(corners[i], 1))) << i;
      EXPECT_FLOAT_EQ(base.size, 0.0006f);
      EXPECT_FLOAT_EQ(tip.size, 0.006f);
      EXPECT_LT(glm::length(tip.position - base.position - 0.05f * up), 1e-5f);
      EXPECT_EQ(Colour(base), glm::ivec4(127, 127, 127, 127));
    }
    EXPECT_EQ(world->GetGlowCylinderIndices().size(), 4u * 2);
    // The threshold planes' corners as spheres.
    EXPECT_EQ(world->GetSphereIndices().size(), 8u);
    EXPECT_EQ(v[26].position, glm::vec3(M * glm::vec4(-1, 0.5f, 1, 1)));
    EXPECT_EQ(v[30].position, glm::vec3(M * glm::vec4(-1, -0.5f, 1, 1)));
    // The measured rays in the project's renderer, dark red to yellow.
    size_t measured = 0;
    for (const auto& r : m_caster->GetRayResults()) measured += r.normalizedThickness >= 0.0f;
    ASSERT_GT(measured, 0u);
    EXPECT_EQ(front.GetLineIndices().size(), rays ? 2 * measured : 0u);
    if (rays) {
      for (const auto& vertex : front.GetVertices()) {
        EXPECT_GE(vertex.color[0], 63);
        EXPECT_EQ(vertex.color[3], 255);
      }
    }
  }
  // A kept result: its box outline drawn every frame in the project's
  // renderer, and its label.
  m_caster->SetMeasurementPending(true);
  m_caster->StoreResult();
  m_caster->AddSite(kBox);
  front.Clear(false);
  m_caster->Update(0.0f);
  EXPECT_EQ(front.GetLineIndices().size(), 2u * (2 * 4 + 4) + 2u);
  EXPECT_EQ(front.GetVertices()[0].position, glm::vec3(kBox * glm::vec4(-1, -1, -1, 1)));
  EXPECT_FLOAT_EQ(front.GetVertices()[0].size, 0.003f);
  EXPECT_EQ(front.GetBillboards().size(), 1u);
}

// ---------------------------------------------------------------------------
// The GPU sampling path

// The driver's read-back for the 16 x 16 grid (widened by 24 rays) equals
// numpy's binning of the same voxels, and the measures made from it equal
// those made from the numpy marcher's rays.
TEST_F(RayCasterSession, GpuSamplesEqualNumpyAndGiveTheMarchersMeasures) {
  ASSERT_NO_FATAL_FAILURE(OpenSheet());
  OctreeDriver* driver = m_project->GetOctree();
  SB::Camera camera;
  ShowFinestLevel(camera);
  // 0.8 rays per voxel along an x edge of 20 voxels: 16 rays.
  const glm::mat4 box = SheetBox(5.0f, 31.9f, 5.0f);
  m_caster->SetTransform(box);
  m_caster->SetMeasurementPending(true);
  m_project->CastRays();
  driver->Draw(0, false, &camera);
  ASSERT_FALSE(driver->GetGetIntenVsDis());
  ASSERT_TRUE(m_caster->GetHasRayData());
  ASSERT_TRUE(m_caster->GetHasPendingTransform());
  ASSERT_EQ(m_caster->GetRayGridSize(), glm::vec2(40.0f)) << "16 rays and 12 on every side";
  const glm::mat4 widened = m_caster->GetTransform();
  const std::vector<std::vector<float>> gpu = m_caster->GetRays();
  const int S = m_caster->GetSamplesPerRay();
  ASSERT_EQ(gpu.size(), 1600u);

  std::ostringstream arguments;
  arguments << "'" << RAY_MARCHER << "' bin '" << (m_dir / "sheet.tif").string() << "' '"
            << (m_dir / "bins").string() << "' 40 " << S << ' ' << kVoxel.x << ' ' << kVoxel.y
            << ' ' << kVoxel.z << MatrixArguments(widened);
  Python(arguments.str());
  const std::vector<float> reference = ReadFloats(m_dir / "bins.rays");
  ASSERT_EQ(reference.size(), 1600u * S);
  double difference = 0.0;
  float lo = 1e30f, hi = -1e30f;
  for (size_t j = 0; j < gpu.size(); ++j)
    for (int k = 0; k < S; ++k) {
      const float r = reference[j * S + k];
      difference += std::fabs(gpu[j][k] - r);
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
  difference /= static_cast<double>(gpu.size()) * S;
  EXPECT_LT(difference, 0.01 * (hi - lo)) << "range " << lo << " .. " << hi;

  // The measures from the GPU's rays against those from numpy's marcher.
  m_caster->AnalyseRays();
  EXPECT_FALSE(m_caster->GetHasPendingTransform());
  EXPECT_EQ(m_caster->GetTransform(), box);
  const float thickness = m_caster->GetAverageThickness();
  const float porosity = m_caster->GetPorosity();
  RayCaster marched(m_core.get());
  marched.SetTransform(box);
  marched.SetRayGridFromVoxelSize(kVoxel);
  {
    const int n = static_cast<int>(marched.GetRayGridSize().x);
    std::ostringstream march;
    march << "'" << RAY_MARCHER << "' march '" << (m_dir / "sheet.tif").string() << "' '"
          << (m_dir / "rays").string() << "' " << n << " 256 " << kVoxel.x << ' ' << kVoxel.y << ' '
          << kVoxel.z << MatrixArguments(box);
    Python(march.str());
    Rays values, weights;
    Split(ReadFloats(m_dir / "rays.values"), static_cast<size_t>(n) * n, values);
    Split(ReadFloats(m_dir / "rays.weights"), static_cast<size_t>(n) * n, weights);
    marched.SetRaySamples(values, {}, weights);
  }
  marched.AnalyseRays();
  EXPECT_NEAR(thickness, marched.GetAverageThickness(), kVoxel.z) << "within one voxel";
  EXPECT_NEAR(porosity, marched.GetPorosity(), 0.02f);
  EXPECT_NEAR(thickness, 20.0f, 1.5f);
}

}  // namespace

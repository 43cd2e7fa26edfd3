// A converted volume in the engine's frame: a generated 64^3 ball of known
// radius is opened into the core and drawn with the desktop back end; its
// silhouette in the read-back frame must match the ball's projection that
// numpy computes from the same camera and placement (ball_silhouette.py).

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/Molecular/MolecularTestSupport.h"
#include "Foundation/Molecular/PDBManager.h"
#include "InteractiveObject/InteractiveObject.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSize = 64;
constexpr float kRadius = 20.0f;  // voxels, about the volume's centre

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

class ProjectView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    m_driver = std::make_unique<ExecutionDriver>();
    if (m_driver->Initialize(false) != 0 || !m_driver->HasWindow()) {
      m_driver.reset();
      GTEST_SKIP() << "no window";
    }
    glfwSetWindowSize(m_driver->GetWindow(), kWidth, kHeight);
    m_driver->BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -1);
    // The frame shows the volume alone: no room around it, no display-mode
    // panel or project title over it.
    m_driver->GetApp()->GetCore()->GetRoom()->SetRoomVisibleState(false);
    m_driver->GetApp()->GetCore()->GetVRSelector()->SetIsHidden(true);
    m_driver->Update();
  }
  void TearDown() override { m_driver.reset(); }
  void DrawBallAndCompare(const glm::vec4& plane);

  std::unique_ptr<ExecutionDriver> m_driver;
  VelmoraTest::TempDir m_dir;
};

std::vector<uint8_t> ReadBack() {
  std::vector<uint8_t> pixels(kWidth * kHeight * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// Draws the ball (cut by `plane` when it is not zero) and compares the
// read-back frame with numpy's projection of what stays.
void ProjectView::DrawBallAndCompare(const glm::vec4& plane) {
  // 255 inside the ball, 0 outside; voxel (x, y, z) spans [x, x + 1).
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(kSize), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  reader->value = [](int x, int y, int z, int, int) -> uint32_t {
    const float c = kSize / 2.0f;
    const float dx = x + 0.5f - c, dy = y + 0.5f - c, dz = z + 0.5f - c;
    return dx * dx + dy * dy + dz * dz <= kRadius * kRadius ? 255u : 0u;
  };
  static int count = 0;
  const std::string name = "ball" + std::to_string(++count);
  ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), name, DataProvider(reader)));
  const std::string path = (m_dir / name).string();

  vlApplication* app = m_driver->GetApp();
  Core* core = app->GetCore();
  auto* project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false));
  core->SetProject(project);
  if (plane != glm::vec4(0.0f)) project->SetCutPlaneObject(plane, 15);
  // The bricks stream in over the frames; a bounded number of frames.
  for (int frame = 0; frame < 400; ++frame) {
    m_driver->Update();
    OctreeDriver* octree = project->GetOctree();
    if (frame > 3 && octree->GetLoadedCount() > 0 && octree->GetCountOfMissingBlock() == 0) break;
  }
  app->DrawAll();
  const std::vector<uint8_t> pixels = ReadBack();

  const auto raw = m_dir / "frame.raw";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  SB::Camera* camera = core->GetCamera();
  const glm::mat4 model = project->GetTransformation()->GetCorrectedTransform();
  std::ofstream text(m_dir / "geometry.txt");
  for (const glm::mat4* m :
       {&camera->GetProjectionMatrix(), &camera->GetWorldToCameraMatrix(), &model}) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) text << (*m)[c][r] << ' ';
    text << '\n';
  }
  // The volume's box is centred on the origin: the ball's centre is the
  // middle of the padded extent minus half of it, in voxel-size units.
  const glm::vec3 dims = project->GetStackSize();
  const glm::vec3 voxel = project->GetProjectFile().GetVoxelSize();
  const glm::vec3 centre = glm::vec3(kSize / 2.0f) * voxel - dims * 0.5f;
  text << centre.x << ' ' << centre.y << ' ' << centre.z << '\n' << kRadius * voxel.x << '\n';
  if (plane != glm::vec4(0.0f))
    text << plane.x << ' ' << plane.y << ' ' << plane.z << ' ' << plane.w << '\n';
  text.close();
  const auto script = VelmoraTest::SourceDir() / "tests/Projects/ball_silhouette.py";
  std::string line = "/usr/bin/python3 '" + script.string() + "' '" + raw.string() + "' " +
                     std::to_string(kWidth) + " " + std::to_string(kHeight) + " '" +
                     (m_dir / "geometry.txt").string() + "'";
  if (const char* out = std::getenv("VELMORA_WRITE_BALL_MASKS"))
    line += std::string(" '") + out + "'";
  const auto result = VelmoraTest::RunCommand(line + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  std::fprintf(stderr, "%s", result.output.c_str());
}

TEST_F(ProjectView, BallSilhouetteMatchesItsProjection) { DrawBallAndCompare(glm::vec4(0.0f)); }

// Turning the volume in a window whose frames are slow (no GPU) draws the
// volume into a smaller target for as long as it moves, sized from the frame
// time; the first frame that does not move is whole again and the very
// picture of a view that never moved. With fast frames nothing changes.
TEST_F(ProjectView, AMovingSlowViewDrawsFewerPixelsAndTheStillViewIsWhole) {
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(kSize), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  reader->value = [](int x, int y, int z, int, int) -> uint32_t {
    return static_cast<uint32_t>((x * 7 + y * 3 + z * 5) % 200 + 40);
  };
  ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "turn", DataProvider(reader)));
  const std::string path = (m_dir / "turn").string();
  vlApplication* app = m_driver->GetApp();
  Core* core = app->GetCore();
  auto* project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false));
  core->SetProject(project);
  OctreeDriver* octree = project->GetOctree();
  auto settle = [&] {
    for (int frame = 0; frame < 400; ++frame) {
      m_driver->Update();
      if (frame > 3 && octree->GetLoadedCount() > 0 && octree->GetCountOfMissingBlock() == 0) break;
    }
  };
  settle();
  const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
  ASSERT_TRUE(renderer);
  const glm::ivec2 whole(kWidth, kHeight);
  app->DrawAll();
  const std::vector<uint8_t> still = ReadBack();
  EXPECT_EQ(renderer->GetRenderTargetSize(), whole);

  ITransformation* placement = project->GetTransformation();
  const glm::mat4 rotation = placement->GetRotation();
  struct Case {
    const char* name;
    double secondsPerFrame;
    bool reduced;
  };
  for (const Case& c : {Case{"slow frames", 0.5, true}, Case{"fast frames", 0.01, false}}) {
    SCOPED_TRACE(c.name);
    double now = 0.0;
    octree->SetLiveViewClock([&now, &c] { return now += c.secondsPerFrame; });
    for (int step = 1; step <= 4; ++step) {
      placement->SetRotation(glm::rotate(rotation, 0.05f * step, glm::vec3(0.0f, 0.0f, 1.0f)));
      m_driver->Update();
      const glm::ivec2 drawn = renderer->GetRenderTargetSize();
      if (c.reduced && step > 1) {
        EXPECT_LE(octree->GetLiveResolutionScale(), 0.5f) << step;
        EXPECT_LT(drawn.x, whole.x / 2) << step;
        EXPECT_LT(drawn.y, whole.y / 2) << step;
      } else if (!c.reduced) {
        EXPECT_EQ(drawn, whole) << step;
      }
    }
    placement->SetRotation(rotation);
    settle();
    app->DrawAll();
    EXPECT_EQ(renderer->GetRenderTargetSize(), whole);
    EXPECT_EQ(octree->GetLiveResolutionScale(), 1.0f);
    EXPECT_TRUE(ReadBack() == still) << "the still view is not the picture it was";
  }
  octree->SetLiveViewClock(nullptr);
}

// A cut plane set on the project empties its half of the picture.
TEST_F(ProjectView, CutPlaneKeepsOnlyItsSideOfTheBall) {
  DrawBallAndCompare(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
  DrawBallAndCompare(glm::vec4(0.0f, 0.0f, -1.0f, 0.05f));
}

// A project converted before display windows were stored has none: opening
// it computes the window from its coarsest level into every render, and the
// project is not written for it.
TEST_F(ProjectView, ProjectWithoutAStoredWindowGetsOneInMemory) {
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(40, 30, 20), 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  reader->value = [](int x, int y, int z, int, int) -> uint32_t {
    return static_cast<uint32_t>((x + y + z) * 50 % 4001);
  };
  ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "old", DataProvider(reader)));
  const std::string path = (m_dir / "old").string();
  auto storedWindow = [&] {
    ProjectIO::Project stored = ProjectIO::OpenProject(path);
    ProjectIO::DBAccessor accessor = stored.GetDBAccessor();
    accessor.SetExperiment("default");
    const std::string text =
        accessor.GetExperimentValue("renders::MultipurposeShader::u_select", std::string());
    stored.Close();
    return text;
  };
  ASSERT_EQ(storedWindow(), "");

  Core* core = m_driver->GetApp()->GetCore();
  auto* project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false));
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_NE(schemes, nullptr);
  const std::vector<ProjectIO::DisplayWindow> expected =
      ProjectIO::EstimateDisplayWindows(project->GetProjectFile());
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_NEAR(expected[0].high, 4000.0f / 65535.0f, 1e-4f);
  for (int r : {0, 1, 2}) {
    SCOPED_TRACE(r);
    const glm::vec2 window = schemes->GetRender(r)->GetEffectiveVec2("Window", glm::vec2(-1.0f));
    EXPECT_NEAR(window.x, expected[0].low, 1e-4f);
    EXPECT_NEAR(window.y, expected[0].high, 1e-4f);
  }
  delete project;
  EXPECT_EQ(storedWindow(), "") << "the window was written into the project";
}

// A structure of the project drawn while the volume turns: the geometry pass
// runs on a pool worker every frame while the engine thread moves the
// placement and the viewer's anchor, and each atom's handle ends where the
// placement the pass was queued with puts it.
TEST_F(ProjectView, AStructureFollowsTheVolumeAsItTurnsFrameByFrame) {
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(32), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  reader->value = [](int x, int y, int z, int, int) -> uint32_t {
    return static_cast<uint32_t>((x * 7 + y * 3 + z) % 251);
  };
  ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "turning", DataProvider(reader)));
  const std::string path = (m_dir / "turning").string();
  // Three residues of two atoms, stored in the project as a loaded
  // structure is (its listing and its embedded copy).
  Molecular::Structure structure;
  structure.name = "TURN";
  structure.chains.resize(1);
  structure.chains[0].id[0] = 'A';
  structure.chains[0].id[1] = ' ';
  int64_t serial = 1;
  for (int r = 0; r < 3; ++r) {
    Molecular::Residue residue;
    std::memcpy(residue.name, "GLY", 3);
    residue.sequence = r + 1;
    for (int a = 0; a < 2; ++a) {
      Molecular::Atom atom;
      std::memcpy(atom.name, a == 0 ? "N   " : "CA  ", 4);
      std::memcpy(atom.residueName, "GLY ", 4);
      atom.chainId[0] = 'A';
      atom.chainId[1] = ' ';
      atom.serial = serial++;
      atom.residueSequence = residue.sequence;
      atom.position = {4.0f * r, 3.0f * a, 2.0f};
      atom.element.symbol[0] = a == 0 ? 'N' : 'C';
      atom.element.symbol[1] = ' ';
      atom.element.radius = 1.0f;
      residue.atoms.push_back(atom);
      structure.chains[0].atoms.push_back(atom);
    }
    structure.chains[0].residues.push_back(residue);
  }
  {
    ProjectIO::Project stored = ProjectIO::OpenProject(path);
    ProjectIO::DBAccessor accessor = stored.GetDBAccessor();
    const glm::mat4 identity(1.0f);
    ASSERT_TRUE(accessor.PutValue(
        "default::pdb::TURN",
        std::string_view(reinterpret_cast<const char*>(&identity[0][0]), sizeof identity)));
    ASSERT_TRUE(accessor.PutValue("default::embeddedPDBs::TURN", MolecularTest::Encode(structure)));
    stored.Close();
  }
  ConfigManager::SetBoolVariable("enablePDBInteraction", true);

  Core* core = m_driver->GetApp()->GetCore();
  auto* project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false));
  core->SetProject(project);
  const std::shared_ptr<PDBManager> structures = project->GetPDBManager();
  ASSERT_EQ(structures->GetStructures().size(), 1u);
  const glm::mat4 before = PDBManager::DrawingMatrix(project);
  // The project turns itself about its vertical axis, a little each frame.
  project->SetRotateZ(true);
  for (int frame = 0; frame < 60; ++frame) m_driver->Update();
  project->SetRotateZ(false);
  // Still frames until a pass queued after the last turn has run.
  for (int frame = 0; frame < 4; ++frame) {
    m_driver->Update();
    TaskManager::GetInstance()->WaitForAll();
  }
  const glm::mat4 placed = PDBManager::DrawingMatrix(project);
  ASSERT_GT(glm::length(glm::vec3(placed[0] - before[0])), 1e-3f * glm::length(glm::vec3(before[0])))
      << "the volume did not turn";
  size_t atoms = 0;
  for (const auto& residue : structures->GetStructures()[0]->chains[0].residues) {
    for (const Molecular::Atom& atom : residue.atoms) {
      ASSERT_TRUE(atom.object);
      const glm::vec3 expected(placed * glm::vec4(atom.position, 1.0f));
      const glm::vec3 handle(atom.object->GetTransform()[3]);
      EXPECT_LT(glm::length(handle - expected), 1e-4f * (1.0f + glm::length(expected)))
          << "atom " << atom.serial << " at (" << handle.x << ", " << handle.y << ", "
          << handle.z << "), placed at (" << expected.x << ", " << expected.y << ", "
          << expected.z << ")";
      ++atoms;
    }
  }
  EXPECT_EQ(atoms, 6u);
}

}  // namespace

// A converted volume in the engine's frame: a generated 64^3 ball of known
// radius is opened into the core and drawn with the desktop back end; its
// silhouette in the read-back frame must match the ball's projection that
// numpy computes from the same camera and placement (ball_silhouette.py).

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSize = 64;
constexpr float kRadius = 20.0f;  // voxels, about the volume's centre

class ViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<VelmoraTest::TempDir>();
    setenv("XDG_DATA_HOME", (m_home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home->Path() / "config").c_str(), 1);
    setenv("HOME", m_home->Path().c_str(), 1);
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
  }
  void TearDown() override { m_home.reset(); }

 private:
  std::unique_ptr<VelmoraTest::TempDir> m_home;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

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
    m_driver->Update();
  }
  void TearDown() override { m_driver.reset(); }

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

TEST_F(ProjectView, BallSilhouetteMatchesItsProjection) {
  // 255 inside the ball, 0 outside; voxel (x, y, z) spans [x, x + 1).
  auto reader = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(kSize), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  reader->value = [](int x, int y, int z, int, int) -> uint32_t {
    const float c = kSize / 2.0f;
    const float dx = x + 0.5f - c, dy = y + 0.5f - c, dz = z + 0.5f - c;
    return dx * dx + dy * dy + dz * dz <= kRadius * kRadius ? 255u : 0u;
  };
  ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "ball", DataProvider(reader)));
  const std::string path = (m_dir / "ball").string();

  vlApplication* app = m_driver->GetApp();
  Core* core = app->GetCore();
  auto* project = new VoxelProject(core, false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false));
  core->SetProject(project);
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

}  // namespace

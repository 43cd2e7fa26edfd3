// The scale bar of an opened micrometre project, with the real text engine
// and label textures (Mesa under Xvfb), and a picture of the bar and two
// measurements drawn through the project's renderer, written as a PNG for
// review (measuring-view.png in the test's folder).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/MeasuringToolManager/MeasuringTestSupport.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"

namespace {

using namespace MeasuringTest;

const std::string kMicrometre = "\xCE\xBCm";

class MicrometreProject : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    LoadText();
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("scaleBar", true);
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(32, 32, 16), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    reader->unit = kMicrometre;
    reader->voxelSize = glm::vec3(1.0f, 1.0f, 2.0f);
    ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "um", DataProvider(reader)));
    auto* project = new VoxelProject(m_core.get(), false);
    project->Init();
    m_core->SetProject(project);
    ASSERT_TRUE(project->OpenProjectFile((m_dir.Path() / "um").string().c_str(), false));
    m_project = project;
    ASSERT_EQ(m_project->GetProjectUnit(), kMicrometre);
    // 1 mm of world per micrometre: the bar's 0.1 world units are 100 μm.
    m_project->GetTransformation()->SetScale(0.001f);
  }
  void TearDown() override {
    ConfigManager::SetBoolVariable("scaleBar", false);
    if (m_core) m_core->SetProject(nullptr);
    if (m_core) ReleaseText();
    ProjectsTest::GLCoreFixture::TearDown();
  }
  MeasuringToolManager& Tool() { return *m_project->GetMeasuringToolManager(); }

  VelmoraTest::TempDir m_dir;
  VoxelProject* m_project = nullptr;
};

TEST_F(MicrometreProject, TheBarReadsWholeMicrometresAndItsLengthFollowsTheText) {
  Tool().ResetScaleBar();
  auto bar = Tool().GetScaleBar();
  EXPECT_EQ(Tool().GetScaleBarText(), "100 " + kMicrometre);
  EXPECT_FLOAT_EQ(bar->m_scale, 0.1f);
  ASSERT_NE(Tool().GetScaleBarLabelTexture(), nullptr);
  const glm::ivec2 hundred = Tool().GetScaleBarLabelSize();
  EXPECT_GT(hundred.x, hundred.y);
  EXPECT_NEAR(bar->m_secondScale, 100.0f, 1e-3f);  // micrometres of project space

  const glm::vec3 at = bar->m_position;
  bar->SetTransform(glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(0.0537f)));
  EXPECT_EQ(Tool().GetScaleBarText(), "55 " + kMicrometre);
  EXPECT_NEAR(bar->m_scale, 0.055f, 1e-7f);
  EXPECT_NEAR(bar->m_secondScale, 55.0f, 1e-3f);
  EXPECT_LT(Tool().GetScaleBarLabelSize().x, hundred.x);  // two digits, not three
  // Below a micrometre the bar counts nanometres, from a centimetre on
  // millimetres.
  bar->SetTransform(glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(0.0004f)));
  EXPECT_EQ(Tool().GetScaleBarText(), "400 nm");
  bar->SetTransform(glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(2.0f)));
  EXPECT_EQ(Tool().GetScaleBarText(), "2 mm");
}

TEST_F(MicrometreProject, APictureOfTheBarAndTwoMeasurements) {
  Tool().ResetScaleBar();
  Tool().AddLengthMeasurement({{-10, -10, 0}, {6, -10, 0}, {6, 8, 0}}, {0, 16, 18});
  Tool().CreateLengthLabel({6, -1, 0});
  Tool().AddAngleMeasurement({-4, 36, 0}, {-12, 30, 0}, {2, 30, 0});
  Tool().CreateAngleLabel({-10, 31, 0});
  GeometryRenderer renderer;
  renderer.LoadShaders();
  Tool().Update(&renderer, m_project, m_core->GetLabelTextureFactory());
  // The lengths in the labels: 34.00 μm and the angle 36.87°.
  EXPECT_FLOAT_EQ(Tool().GetLengthMeasurements()[0].back().distanceSum, 34.0f);
  EXPECT_NEAR(Tool().GetAngleMeasurements()[0].angleDegrees, 36.8699f, 1e-3f);
  ASSERT_EQ(renderer.GetBillboards().size(), 3u);  // the bar's text and two labels

  // Looking at the project from 0.2 world units in front of it, y up.
  ITransformation* t = m_project->GetTransformation();
  const glm::vec3 centre = t->TransformPositionToWorldSpace(glm::vec3(0.0f));
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
  camera.SetPosition(centre + glm::vec3(0.03f, 0.01f, 0.2f));
  camera.SetTarget(centre + glm::vec3(0.03f, 0.01f, 0.0f));
  camera.SetFieldOfView(40.0f, 1.0f);
  camera.SetClipPlanes(0.01f, 10.0f);
  camera.Update();
  constexpr int kSize = 512;
  SB::FBO fbo;
  ASSERT_EQ(fbo.Init(kSize, kSize, true, false, true, false), 0);
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  renderer.Draw(&camera, t->GetCorrectedTransform());
  std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  fbo.Unbind();
  const auto raw = std::filesystem::current_path() / "measuring-view.rgba";
  VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
  const auto png = std::filesystem::current_path() / "measuring-view.png";
  const std::string script =
      "import sys; from PIL import Image; import numpy as np; "
      "a = np.frombuffer(open(sys.argv[1], 'rb').read(), np.uint8).reshape(512, 512, 4)[::-1]; "
      "Image.fromarray(a).save(sys.argv[2]); "
      "print(int((a[:, :, :3].max(axis=2) > 120).sum()))";
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"" + script + "\" " + raw.string() + " " + png.string() + " 2>&1");
  std::filesystem::remove(raw);
  ASSERT_EQ(result.status, 0) << result.output;
  // Lines, points and label texts leave bright pixels on the dark picture.
  EXPECT_GT(std::stoi(result.output), 200) << png;
}

}  // namespace

namespace {

// The scene holds the bar while its project is current with "scaleBar" on:
// the manager's share and the scene's.
TEST_F(MicrometreProject, TheBarIsGrabbableWhileItsProjectIsCurrent) {
  const auto bar = Tool().GetScaleBar();
  EXPECT_EQ(bar.use_count(), 3);  // the manager, the scene and this test
  EXPECT_FALSE(Tool().GetScaleBarText().empty());
  m_project->SetIsCurrent(false);
  EXPECT_EQ(bar.use_count(), 2);
  m_project->SetIsCurrent(true);
  EXPECT_EQ(bar.use_count(), 3);
  // In a session the project's change of role leaves the scene as it is.
  m_core->GetMultiplayerClient()->SetState(2);
  m_project->SetIsCurrent(false);
  EXPECT_EQ(bar.use_count(), 3);
  m_core->GetMultiplayerClient()->SetState(0);
  m_project->SetIsCurrent(true);
  m_core->SetProject(nullptr);  // the teardown of a current project takes it out
  m_project = nullptr;
  EXPECT_EQ(bar.use_count(), 1);
}

}  // namespace

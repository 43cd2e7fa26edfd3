// What the user sees of the region box and the head slab: a converted ball
// opened into the engine and drawn with the desktop back end in a real GLFW
// window (Mesa under Xvfb). The frames are written as PNG files into
// test-artefacts/ for a look by eye; the tests check that the box's outline
// is drawn where the box projects and that the slab cuts the ball down.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/HeadSlabManager/HeadSlabManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace roi_view {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSize = 64;

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

class ROIView : public ::testing::Test {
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
    m_driver->GetApp()->GetCore()->GetRoom()->SetRoomVisibleState(false);
    m_driver->GetApp()->GetCore()->GetVRSelector()->SetIsHidden(true);
    m_driver->Update();
    OpenBall();
  }
  void TearDown() override { m_driver.reset(); }

  // A ball of radius 24 voxels with a texture inside (values 90 to 200,
  // which the default window shows), 0 outside.
  void OpenBall() {
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(kSize), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
    reader->value = [](int x, int y, int z, int, int) -> uint32_t {
      const float c = kSize / 2.0f;
      const float dx = x + 0.5f - c, dy = y + 0.5f - c, dz = z + 0.5f - c;
      if (dx * dx + dy * dy + dz * dz > 24.0f * 24.0f) return 0u;
      return 90u + static_cast<uint32_t>((x * 7 + y * 13 + z * 29) % 37) * 3u;
    };
    ASSERT_TRUE(ConversionTest::ConvertInto(m_dir.Path(), "ball", DataProvider(reader)));
    Core* core = m_driver->GetApp()->GetCore();
    m_project = new VoxelProject(core, false);
    m_project->Init();
    ASSERT_TRUE(m_project->OpenProjectFile((m_dir / "ball").string().c_str(), false));
    core->SetProject(m_project);
  }
  // Frames until every brick is in, then one drawn frame, read back and
  // written as test-artefacts/<name>.png.
  std::vector<uint8_t> Draw(const std::string& name) {
    for (int frame = 0; frame < 400; ++frame) {
      m_driver->Update();
      OctreeDriver* octree = m_project->GetOctree();
      if (frame > 5 && octree->GetLoadedCount() > 0 && octree->GetCountOfMissingBlock() == 0) break;
    }
    m_driver->GetApp()->DrawAll();
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const std::filesystem::path artefacts = std::filesystem::current_path() / "test-artefacts";
    std::filesystem::create_directories(artefacts);
    const std::filesystem::path raw = m_dir / (name + ".raw");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()),
               static_cast<std::streamsize>(pixels.size()));
    const std::string script =
        "import sys; from PIL import Image; "
        "Image.frombytes('RGBA', (" +
        std::to_string(kWidth) + ", " + std::to_string(kHeight) +
        "), open(sys.argv[1], 'rb').read()).transpose(Image.FLIP_TOP_BOTTOM).save(sys.argv[2])";
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("/usr/bin/python3 -c \"" + script + "\" '" + raw.string() + "' '" +
                                (artefacts / ("ROIView-" + name + ".png")).string() + "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return pixels;
  }
  // Where a project-space point lands in the read-back frame (row 0 at the
  // bottom).
  glm::vec2 ToPixel(const glm::vec3& p) const {
    SB::Camera* camera = m_driver->GetApp()->GetCore()->GetCamera();
    const glm::vec4 clip = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix() *
                           m_project->GetTransformation()->GetCorrectedTransform() *
                           glm::vec4(p, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return (ndc * 0.5f + 0.5f) * glm::vec2(kWidth, kHeight);
  }
  // The outline's green, also where it is blended into a light background.
  static bool IsOutlineGreen(const uint8_t* p) { return p[1] > p[0] + 40 && p[1] > p[2] + 40; }
  // How much neighbouring pixels of the volume differ: a cut through the
  // textured inside shows its texture, the whole ball a smooth shading.
  static double Texture(const std::vector<uint8_t>& pixels) {
    double sum = 0.0;
    int pairs = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x + 1 < kWidth; ++x) {
        const uint8_t* a = &pixels[static_cast<size_t>(y * kWidth + x) * 4];
        const uint8_t* b = a + 4;
        if (std::abs(int(a[0]) - int(pixels[0])) <= 30 ||
            std::abs(int(b[0]) - int(pixels[0])) <= 30)
          continue;
        sum += std::abs(int(a[0]) - int(b[0]));
        ++pairs;
      }
    return pairs ? sum / pairs : 0.0;
  }
  // Pixels of the volume: those that differ from the background (the
  // frame's corner) and are not the box's green outline.
  static int BallPixels(const std::vector<uint8_t>& pixels) {
    int count = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const bool green = IsOutlineGreen(&pixels[i]);
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs |= std::abs(int(pixels[i + c]) - int(pixels[c])) > 30;
      count += differs && !green;
    }
    return count;
  }

  std::unique_ptr<ExecutionDriver> m_driver;
  VelmoraTest::TempDir m_dir;
  VoxelProject* m_project = nullptr;
};

TEST_F(ROIView, TheBoxOutlineIsDrawnWhereTheBoxProjectsAndClipsTheBall) {
  const std::vector<uint8_t> whole = Draw("ball");
  std::shared_ptr<ROIManager> roi = m_project->GetROIManager();
  ASSERT_NE(roi, nullptr);
  // Inside the ball (radius 24): the kept part is the box itself.
  const glm::vec3 lo(-14.0f, -12.0f, -6.0f);
  const glm::vec3 hi(10.0f, 8.0f, 12.0f);
  roi->SetRoiBB(lo, hi);
  roi->HighlightCorner(7, true);
  const std::vector<uint8_t> boxed = Draw("box");

  // The outline's green, and where it lies.
  glm::vec2 rectLo(1e9f), rectHi(-1e9f);
  for (int i = 0; i < 8; ++i) {
    const glm::vec2 p =
        ToPixel(glm::vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z));
    rectLo = glm::min(rectLo, p);
    rectHi = glm::max(rectHi, p);
  }
  int green = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &boxed[static_cast<size_t>(y * kWidth + x) * 4];
      if (!IsOutlineGreen(p)) continue;
      ++green;
      if (x < rectLo.x - 3 || x > rectHi.x + 3 || y < rectLo.y - 3 || y > rectHi.y + 3) ++outside;
    }
  EXPECT_GT(green, 30);
  EXPECT_EQ(outside, 0);
  // The box keeps only the part of the ball inside it.
  EXPECT_LT(BallPixels(boxed), BallPixels(whole));
  EXPECT_GT(BallPixels(boxed), 0);
}

TEST_F(ROIView, TheHeadSlabCutsTheBallToALayer) {
  Draw("ball-whole");
  // The ball half as large, its centre where the slab will be: 0.4 in front
  // of the viewer's eye, across the viewing direction.
  Core* core = m_driver->GetApp()->GetCore();
  ITransformation& placement = *m_project->GetTransformation();
  placement.SetScale(0.5f * placement.GetScale());
  const SB::VRWorldTransform& world = *core->GetVRWorldTransform();
  const glm::vec3 forward = -glm::vec3(world.GetWorldMatrix()[2]);
  const float width = 6.0f;
  placement.SetTranslation(world.GetTransformedEyePosition() +
                           forward * (0.4f + 0.5f * width * placement.GetScale()));
  const std::vector<uint8_t> near = Draw("ball-near");
  std::shared_ptr<HeadSlabManager> slab = m_project->GetSlabManager();
  ASSERT_NE(slab, nullptr);
  ConfigManager::SetFloatVariable("slabWidthR", width);
  slab->SetIsRightHand(true);
  slab->SetIsEnabled(true);
  const std::vector<uint8_t> layer = Draw("slab");
  EXPECT_TRUE(m_project->GetIsSlab());
  // The layer is there and shows the texture of the ball's inside.
  EXPECT_GT(BallPixels(layer), BallPixels(near) / 2);
  std::fprintf(stderr, "texture of the whole ball %.2f, of the layer %.2f\n", Texture(near),
               Texture(layer));
  EXPECT_GT(Texture(layer), 2.0 * Texture(near));
}

}  // namespace roi_view

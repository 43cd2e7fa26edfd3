// Images out of the application under Xvfb: off-screen renders of the
// requested size and type, before the window was ever shown, against the
// on-screen frame and independent numpy computations; anaglyph eyes;
// panorama sizes and their resampling; sizes that cannot be rendered.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/Panorama.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

std::vector<std::string> g_errors;
void RecordLog(const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof(line), format, args);
  g_errors.emplace_back(line);
}

// The desktop back end whose eyes stand 0.2 apart: eye 0 to the left of the
// camera, eye 1 to the right.
class SplitEyesVR : public SB::VR::NullVR {
 public:
  explicit SplitEyesVR(SB::Camera* camera) : m_camera(camera) {}
  void SetCurrentEye(int eye) override {
    SB::VR::NullVR::SetCurrentEye(eye);
    const glm::vec3 right = glm::normalize(glm::cross(m_centre.direction, glm::vec3(0, 0, 1)));
    m_camera->SetPosition(m_centre.position + (eye == 0 ? -0.2f : 0.2f) * right);
    m_camera->SetDirection(m_centre.direction);
    m_eyes.push_back(eye);
  }
  struct {
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.0f, 1.0f, 0.0f};
  } m_centre;
  std::vector<int> m_eyes;

 private:
  SB::Camera* m_camera;
};

// A fresh engine per test process (CTest runs one case per process), its
// window never shown unless the test shows it.
class OffScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    driver = std::make_unique<ExecutionDriver>();
    if (driver->Initialize(false) != 0 || !driver->HasWindow()) {
      driver.reset();
      GTEST_SKIP() << "no OpenGL window";
    }
    app = driver->GetApp();
    core = app->GetCore();
    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SetBoolVariable("useMSAA", false);
    // The pictures here show only what a test puts in: no room.
    if (RoomManager* room = core->GetRoom()) room->SetRoomVisibleState(false);
    // Nor the display-mode panel over the window's frame (an off-screen
    // render never has it).
    core->GetVRSelector()->SetIsHidden(true);
    core->GetGeometryRenderer()->Clear(false);
    app->ResetCameraTransformation();
    app->SetScreenViewportSize(SB::ScreenBufferSizes{256, 256, 256, 256});
    app->Update(0.0f);
    g_errors.clear();
  }
  void TearDown() override {
    SetLoggingFunc(nullptr);
    driver.reset();
  }

  // The reference box: 0.6 wide, turned, in front of the start pose.
  void AddBox(const glm::ivec4& colour = glm::ivec4(230, 150, 60, 255)) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.0f, 1.45f));
    m = glm::rotate(m, glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::rotate(m, glm::radians(20.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    core->GetGeometryRenderer()->AddBox(glm::scale(m, glm::vec3(0.6f, 0.5f, 0.4f)), colour);
    core->GetGeometryRenderer()->AddBoxes();
  }

  static std::string Path(const char* relative) {
    return (VelmoraTest::SourceDir() / relative).string();
  }
  static void WriteRaster(const std::filesystem::path& path, const Raster& raster) {
    // Tight rows, bottom first.
    std::ofstream out(path, std::ios::binary);
    const int bytes = raster.GetBytesPerVoxel() * raster.GetSize().x;
    for (int y = 0; y < raster.GetSize().y; ++y)
      out.write(reinterpret_cast<const char*>(raster.GetScanLinePtr(y)), bytes);
  }
  static void WriteMatrices(std::ostream& out, SB::Camera* camera) {
    for (const glm::mat4* m : {&camera->GetProjectionMatrix(), &camera->GetWorldToCameraMatrix()}) {
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out << (*m)[c][r] << ' ';
      out << '\n';
    }
  }
  static VelmoraTest::CommandResult Python(const std::string& arguments) {
    return VelmoraTest::RunCommand("/usr/bin/python3 '" +
                                   Path("tests/Application/offscreen/check_offscreen.py") + "' " +
                                   arguments + " 2>&1");
  }

  std::unique_ptr<ExecutionDriver> driver;
  vlApplication* app = nullptr;
  Core* core = nullptr;
};

double MeanAbsoluteDifference(const Raster& a, const std::vector<uint8_t>& rgba, int width,
                              int height) {
  double sum = 0.0;
  const int channels = a.GetBytesPerVoxel();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = a.GetScanLinePtr(y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(row[x * channels + c]) - int(rgba[(size_t(y) * width + x) * 4 + c]));
  }
  return sum / (double(width) * height * 3.0);
}

// ---------------------------------------------------------------------------

class OffScreenTypes : public OffScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(OffScreenTypes, BeforeTheWindowWasShownMatchesTheOnScreenFrame) {
  const bool withAlpha = GetParam();
  AddBox();
  ASSERT_EQ(driver->GetWindowState(), 0) << "the window must never have been shown";
  const Raster picture = app->OffScreenRender(glm::ivec2(256, 256), withAlpha, 60.0f, false);
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.GetDataType(), withAlpha ? Raster::RGBA8 : Raster::RGB8);
  EXPECT_EQ(picture.GetSize(), glm::ivec3(256, 256, 1));

  // The same view on screen.
  glfwSetWindowSize(driver->GetWindow(), 256, 256);
  driver->BringForeground();
  driver->Update();
  app->SetScreenViewportSize(SB::ScreenBufferSizes{256, 256, 256, 256});
  app->ResetCameraTransformation();
  app->Update(0.0f);
  AddBox();
  app->DrawAll();
  std::vector<uint8_t> screen(256 * 256 * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
  // The box covers a good part of both.
  int covered = 0;
  for (int i = 0; i < 256 * 256; ++i) covered += screen[i * 4] > 100;
  EXPECT_GT(covered, 2000);
  EXPECT_LT(MeanAbsoluteDifference(picture, screen, 256, 256), 2.0);
}

INSTANTIATE_TEST_SUITE_P(RGBAndRGBA, OffScreenTypes, ::testing::Values(false, true));

TEST_F(OffScreen, RowsOfAnOddWidthStartAtMultiplesOfFour) {
  AddBox();
  const Raster wide = app->OffScreenRender(glm::ivec2(256, 90), false, 60.0f, false);
  const Raster odd = app->OffScreenRender(glm::ivec2(255, 90), false, 60.0f, false);
  ASSERT_TRUE(odd.Valid());
  EXPECT_EQ(odd.GetScanLineSizeAligned(), 768u);
  EXPECT_EQ(odd.GetSize(), glm::ivec3(255, 90, 1));
  // One column less on the right: the same scene, shifted half a pixel at most.
  int differing = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 100; x < 150; ++x)
      differing +=
          std::abs(int(odd.GetScanLinePtr(y)[x * 3]) - int(wide.GetScanLinePtr(y)[x * 3])) > 60;
  EXPECT_LT(differing, 200);
}

TEST_F(OffScreen, AGeneratedBallMatchesNumpy) {
  SB::Camera* camera = core->GetCamera();
  const glm::vec3 centre(0.25f, 0.0f, 1.6f);
  const float radius = 0.3f;
  GeometryRenderer* geometry = core->GetGeometryRenderer();
  geometry->AddVertex(centre, radius, glm::ivec4(240, 240, 240, 255));
  geometry->AddSpheres();
  const Raster picture = app->OffScreenRender(glm::ivec2(200, 150), false, 60.0f, false);
  ASSERT_TRUE(picture.Valid());
  VelmoraTest::TempDir dir;
  WriteRaster(dir / "ball.raw", picture);
  std::ofstream text(dir / "matrices.txt");
  WriteMatrices(text, camera);
  text << centre.x << ' ' << centre.y << ' ' << centre.z << ' ' << radius << '\n';
  text.close();
  const auto result = Python("ball '" + (dir / "ball.raw").string() + "' 200 150 '" +
                             (dir / "matrices.txt").string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
}

// A participant of the session whose avatar model has not loaded is drawn
// as the simple head in the colour the session gives them, where their head
// is; the local user's own slot and slots nobody holds draw nothing.
TEST_F(OffScreen, AParticipantWithoutAModelIsDrawnAsTheSimpleHeadInTheirColour) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  StateSync::WorldState* world = core->GetWorldState();
  ASSERT_TRUE(client && world);
  namespace O = StateSync::RecordOffset;
  // Slot 3 faces the camera from where the reference ball stands.
  glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.25f, 0.0f, 1.6f));
  head = glm::rotate(head, glm::radians(90.0f), glm::vec3(1.0f, 0.0f, 0.0f));
  world->SetRecordValue(O::HeadTransform + 64 * size_t{3}, head);
  world->SetRecordValue(O::UserColors + 4 * size_t{3}, 0xFF20D040u);
  const auto draw = [&](int32_t user, uint32_t slots) {
    client->SetUserId(user);
    client->SetClientSlots(slots);
    const Raster picture = app->OffScreenRender(glm::ivec2(200, 150), false, 60.0f, false);
    EXPECT_TRUE(picture.Valid());
    // Pixels where green leads: the frame and the eyes are in the face
    // colour (16, 104, 32); the face picture between them is grey.
    int green = 0;
    for (int y = 0; y < picture.GetSize().y; ++y) {
      const uint8_t* row = picture.GetScanLinePtr(y);
      for (int x = 0; x < picture.GetSize().x; ++x) {
        const uint8_t* p = row + x * picture.GetBytesPerVoxel();
        if (p[1] > 40 && p[1] > p[0] + 30 && p[1] > p[2] + 30) ++green;
      }
    }
    return green;
  };
  EXPECT_GT(draw(1, (1u << 1) | (1u << 3)), 40) << "the participant in slot 3";
  EXPECT_EQ(draw(3, (1u << 1) | (1u << 3)), 0) << "slot 3 is the local user";
  EXPECT_EQ(draw(1, 1u << 1), 0) << "nobody else is in the session";
  EXPECT_EQ(draw(0, (1u << 1) | (1u << 3)), 0) << "not in a session";
  client->SetUserId(-1);
  client->SetClientSlots(0);
}

// A picture above a megapixel is drawn in bands of rows: at twice the size
// it is the picture of half the size, pixel block for pixel block, for every
// band and across the seams between them.
TEST_F(OffScreen, ALargePictureDrawnInBandsIsTheSmallOneEnlarged) {
  AddBox();
  const Raster small = app->OffScreenRender(glm::ivec2(700, 520), false, 60.0f, false);
  const Raster large = app->OffScreenRender(glm::ivec2(1400, 1040), false, 60.0f, false);
  ASSERT_TRUE(small.Valid());
  ASSERT_TRUE(large.Valid());
  ASSERT_EQ(large.GetSize(), glm::ivec3(1400, 1040, 1));
  double difference = 0.0;
  std::vector<double> rowDifference(520, 0.0);
  int lit = 0;
  for (int y = 0; y < 520; ++y) {
    for (int x = 0; x < 700; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int mean =
            (large.GetScanLinePtr(2 * y)[6 * x + c] + large.GetScanLinePtr(2 * y)[6 * x + 3 + c] +
             large.GetScanLinePtr(2 * y + 1)[6 * x + c] +
             large.GetScanLinePtr(2 * y + 1)[6 * x + 3 + c] + 2) /
            4;
        const int d = std::abs(mean - small.GetScanLinePtr(y)[3 * x + c]);
        difference += d;
        rowDifference[y] += d;
      }
      lit += small.GetScanLinePtr(y)[3 * x] > 60;
    }
  }
  EXPECT_GT(lit, 20000) << "the box is in the picture";
  EXPECT_LT(difference / (700.0 * 520 * 3), 2.0) << "mean absolute difference";
  // No row of blocks is off (a band drawn through the wrong frustum shows
  // as whole rows of edges).
  EXPECT_LT(*std::max_element(rowDifference.begin(), rowDifference.end()) / (700.0 * 3), 12.0);
  // The camera is left with the whole picture's frustum.
  const glm::mat4 full = core->GetCamera()->GetProjectionMatrix();
  EXPECT_NEAR(full[2][1], 0.0f, 1e-6f);
  EXPECT_NEAR(full[0][0] / full[1][1], 1040.0f / 1400.0f, 1e-4f);
}

TEST_F(OffScreen, AnaglyphDrawsEyeZeroRedAndEyeOneGreenAndBlue) {
  auto vr = std::make_shared<SplitEyesVR>(core->GetCamera());
  vr->Init(0, 0);
  vr->m_centre.position = core->GetCamera()->GetPosition();
  vr->m_centre.direction = core->GetCamera()->GetDirection();
  app->SetVR(vr);
  // A narrow white post: each eye sees it at another place.
  core->GetGeometryRenderer()->AddBox(
      glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.6f, 1.5f)),
                 glm::vec3(0.05f, 0.05f, 0.4f)),
      glm::ivec4(255, 255, 255, 255));
  core->GetGeometryRenderer()->AddBoxes();
  const Raster picture = app->OffScreenRender(glm::ivec2(200, 200), false, 60.0f, true);
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(vr->m_eyes, (std::vector<int>{0, 1, 0}));
  int redOnly = 0, cyanOnly = 0, mixed = 0;
  for (int y = 0; y < 200; ++y) {
    const uint8_t* row = picture.GetScanLinePtr(y);
    for (int x = 0; x < 200; ++x) {
      const int r = row[x * 3], g = row[x * 3 + 1], b = row[x * 3 + 2];
      if (r > 60 && g == 0 && b == 0) ++redOnly;
      if (r == 0 && g > 60 && b > 60) ++cyanOnly;
      if (g != b) ++mixed;
    }
  }
  // Eye 0 stands left: its post is seen right of eye 1's, and in red alone.
  EXPECT_GT(redOnly, 100);
  EXPECT_GT(cyanOnly, 100);
  // Green and blue always come from the same eye.
  EXPECT_EQ(mixed, 0);
  int redX = 0, cyanX = 0, redN = 0, cyanN = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint8_t* p = picture.GetScanLinePtr(y) + x * 3;
      if (p[0] > 60 && p[1] == 0) redX += x, ++redN;
      if (p[0] == 0 && p[1] > 60) cyanX += x, ++cyanN;
    }
  ASSERT_GT(redN, 0);
  ASSERT_GT(cyanN, 0);
  EXPECT_GT(redX / redN, cyanX / cyanN);
}

// ---- The scale bar of captured pictures ----

struct ScaleBarCase {
  const char* name;
  bool setting;             // "renderScaleBar"
  const char* captureMode;  // "videoCaptureMode"
  bool seekThumbnail;
  bool drawn;
};
class OffScreenScaleBar : public OffScreen, public ::testing::WithParamInterface<ScaleBarCase> {
 protected:
  void SetUp() override {
    // The bar's label needs the fonts of the built data archive, which the
    // engine finds as "../data.sb".
    previousDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(VELMORA_TEST_BINARY_DIR) / "tests");
    OffScreen::SetUp();
  }
  void TearDown() override {
    if (core) {
      core->SetProject(nullptr);
      if (CaptureManager* capture = core->GetCaptureManager())
        capture->SetIsSeekThumbnailCapture(false);
    }
    OffScreen::TearDown();
    std::filesystem::current_path(previousDir);
  }
  // A volume project a metre in front of the camera, 200 voxels to the
  // metre: the bar measures voxels at its distance.
  void OpenProject() {
    auto* project = new VoxelProject(core, false);
    project->Init();
    core->SetProject(project);
    project->GetTransformation()->SetTranslation(core->GetCamera()->GetPosition() +
                                                 core->GetCamera()->GetDirection());
    project->GetTransformation()->SetScale(0.005f);
  }
  // The bar (light grey) and its label (white) are all that is bright: the
  // picture shows no room and no skybox. Counted per quarter of the picture.
  struct Bright {
    int lowerLeft = 0, elsewhere = 0;
  };
  static Bright BrightPixels(const Raster& picture) {
    Bright bright;
    const glm::ivec3 size = picture.GetSize();
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        const uint8_t* p = picture.GetScanLinePtr(y) + 3 * x;
        if (p[0] < 150 || p[1] < 150 || p[2] < 150) continue;
        ++(x < size.x / 2 && y < size.y / 2 ? bright.lowerLeft : bright.elsewhere);
      }
    return bright;
  }
  std::filesystem::path previousDir;
};

TEST_P(OffScreenScaleBar, IsInThePictureExactlyWhenTheSettingAsksForIt) {
  const ScaleBarCase row = GetParam();
  OpenProject();
  ConfigManager::SetBoolVariable("renderScaleBar", row.setting);
  ConfigManager::SetBoolVariable("scaleBarRightEdge", false);
  ConfigManager::SetStringVariable("videoCaptureMode", row.captureMode);
  core->GetCaptureManager()->SetIsSeekThumbnailCapture(row.seekThumbnail);
  const Raster picture = app->OffScreenRender(glm::ivec2(320, 240), false, 60.0f, false);
  ASSERT_TRUE(picture.Valid());
  const Bright bright = BrightPixels(picture);
  if (row.drawn) {
    // Near the lower left corner (rows from the bottom).
    EXPECT_GT(bright.lowerLeft, 30);
    EXPECT_EQ(bright.elsewhere, 0);
    EXPECT_EQ(core->GetHUD()->GetScaleBar().GetLabelText(), "40 voxels");
  } else {
    EXPECT_EQ(bright.lowerLeft + bright.elsewhere, 0);
  }
  // The bar was the picture's own: the window's next frame does not draw it.
  EXPECT_TRUE(core->GetGeometryRenderer()->IsQueueEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OffScreenScaleBar,
    ::testing::Values(ScaleBarCase{"On", true, "Mono", false, true},
                      ScaleBarCase{"Off", false, "Mono", false, false},
                      ScaleBarCase{"OnInAPanoramaMode", true, "Mono 360", false, false},
                      ScaleBarCase{"OnInAStereoPanoramaMode", true, "Stereo 180", false, false},
                      ScaleBarCase{"OnForASeekThumbnail", true, "Mono", true, false}),
    [](const ::testing::TestParamInfo<ScaleBarCase>& info) { return info.param.name; });

// A picture drawn in bands carries one bar, where the small picture has it.
TEST_F(OffScreenScaleBar, ABandedPictureHasTheBarOfTheSmallOne) {
  OpenProject();
  ConfigManager::SetBoolVariable("renderScaleBar", true);
  ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
  const Raster small = app->OffScreenRender(glm::ivec2(700, 520), false, 60.0f, false);
  const Raster large = app->OffScreenRender(glm::ivec2(1400, 1040), false, 60.0f, false);
  ASSERT_TRUE(small.Valid());
  ASSERT_TRUE(large.Valid());
  const Bright once = BrightPixels(small), banded = BrightPixels(large);
  EXPECT_GT(once.lowerLeft, 30);
  EXPECT_EQ(banded.elsewhere, 0);
  // The same bar and label at twice the size: four times the pixels (the
  // label's glyphs are magnified from one texture, so give them room).
  EXPECT_GT(banded.lowerLeft, 3 * once.lowerLeft);
  EXPECT_LT(banded.lowerLeft, 5 * once.lowerLeft);
}

struct BadSize {
  int width;
  int height;
};
class OffScreenBadSizes : public OffScreen, public ::testing::WithParamInterface<BadSize> {};

TEST_P(OffScreenBadSizes, AreRefusedByNameAndTheNextFrameIsNormal) {
  const BadSize size = GetParam();
  SetLoggingFunc(RecordLog);
  AddBox();
  const Raster picture =
      app->OffScreenRender(glm::ivec2(size.width, size.height), false, 60.0f, false);
  EXPECT_FALSE(picture.Valid());
  EXPECT_EQ(picture.GetSize(), glm::ivec3(0, 0, 0));
  const std::string named = std::to_string(size.width) + " x " + std::to_string(size.height);
  bool found = false;
  for (const auto& line : g_errors) found = found || line.find(named) != std::string::npos;
  EXPECT_TRUE(found) << "no line names " << named;
  // The next render is whole.
  const Raster next = app->OffScreenRender(glm::ivec2(64, 48), false, 60.0f, false);
  ASSERT_TRUE(next.Valid());
  EXPECT_EQ(next.GetSize(), glm::ivec3(64, 48, 1));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OffScreenBadSizes,
                         ::testing::Values(BadSize{0, 100}, BadSize{100, 0}, BadSize{-5, 100},
                                           BadSize{100, -1}, BadSize{1000000, 64},
                                           BadSize{64, 2000000000}));

TEST_F(OffScreen, GrabScreenRefusesATextureOfAnotherSize) {
  SetLoggingFunc(RecordLog);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_FALSE(app->GrabScreen(glm::ivec2(32, 32), false).Valid());
  EXPECT_TRUE(app->GrabScreen(glm::ivec2(64, 64), true).Valid());
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  bool named = false;
  for (const auto& line : g_errors)
    named =
        named || (line.rfind("GrabScreen", 0) == 0 && line.find("64 x 64") != std::string::npos);
  EXPECT_TRUE(named);
}

// ---------------------------------------------------------------------------
// Panoramas.

TEST_F(OffScreen, MonoPanoramaOf4096IsTwoToOne) {
  const Raster picture = app->OffScreenRenderMonoVR(glm::ivec2(4096, 1), false);
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.GetDataType(), Raster::RGB8);
  EXPECT_EQ(picture.GetSize(), glm::ivec3(4096, 2048, 1));
  // The panorama leaves the camera at (0, 1, 2) looking along +y.
  EXPECT_EQ(core->GetCamera()->GetPosition(), glm::vec3(0.0f, 1.0f, 2.0f));
  EXPECT_NEAR(core->GetCamera()->GetDirection().y, 1.0f, 1e-6f);
}

struct StereoCase {
  const char* mode;
  int height;
  int width;
  int resultHeight;
};
class StereoPanorama : public OffScreen, public ::testing::WithParamInterface<StereoCase> {};

TEST_P(StereoPanorama, HasTheSizeOfItsMode) {
  const StereoCase c = GetParam();
  ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
  const Raster picture = app->OffScreenRenderStereoVR(glm::ivec2(77, c.height), false);
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.GetSize(), glm::ivec3(c.width, c.resultHeight, 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, StereoPanorama,
                         ::testing::Values(StereoCase{"Stereo 180", 2048, 1024, 2048},
                                           StereoCase{"Stereo 360", 2048, 2048, 2048},
                                           StereoCase{"Mono", 1024, 1024, 1024},
                                           StereoCase{"Stereo 180", 7, 2, 4}));

TEST_F(OffScreen, PanoramaSizesBelowOneFaceAreEmpty) {
  SetLoggingFunc(RecordLog);
  EXPECT_FALSE(app->OffScreenRenderMonoVR(glm::ivec2(3, 100), false).Valid());
  EXPECT_FALSE(app->OffScreenRenderMonoVR(glm::ivec2(-8, 100), false).Valid());
  EXPECT_FALSE(app->OffScreenRenderStereoVR(glm::ivec2(100, 3), false).Valid());
  int refusals = 0;
  for (const auto& line : g_errors) refusals += line.rfind("OffScreenRender", 0) == 0;
  EXPECT_EQ(refusals, 3);
}

// Six walls of six colours around the viewpoint, each with a white marker
// off its centre, so that a turned or mirrored face shows.
void AddColouredRoom(GeometryRenderer* geometry, const glm::vec3& centre) {
  const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const glm::ivec4 colours[6] = {{220, 40, 40, 255},  {40, 200, 40, 255},  {40, 60, 220, 255},
                                 {220, 220, 40, 255}, {40, 210, 210, 255}, {210, 40, 210, 255}};
  for (int i = 0; i < 6; ++i) {
    const glm::vec3 n = axes[i];
    glm::vec3 scale = glm::vec3(6.2f) - 6.1f * glm::abs(n);
    geometry->AddBox(glm::scale(glm::translate(glm::mat4(1.0f), centre + 3.0f * n), scale),
                     colours[i]);
    // The marker: on the wall, up and to one side of its centre.
    const glm::vec3 u = std::abs(n.z) > 0.5f ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 1);
    const glm::vec3 v = glm::cross(n, u);
    geometry->AddBox(
        glm::scale(glm::translate(glm::mat4(1.0f), centre + 2.9f * n + 1.0f * u + 0.6f * v),
                   glm::vec3(0.5f)),
        glm::ivec4(255, 255, 255, 255));
  }
  geometry->AddBoxes();
}

// A panorama goes into the buffer of a picture its caller dropped: the
// picture there is the one made in fresh memory, with nothing of the dropped
// one left (its bytes are overwritten with a pattern first). The last case's
// rows end in padding (a width of 194 pixels), which is cleared.
TEST_F(OffScreen, APanoramaInTheBufferOfADroppedOneIsWrittenWhole) {
  SB::Camera* camera = core->GetCamera();
  const glm::vec3 position = camera->GetPosition();
  const glm::vec3 direction = camera->GetDirection();
  AddColouredRoom(core->GetGeometryRenderer(), position);
  struct Case {
    const char* mode;
    bool stereo;
    glm::ivec2 size;
  };
  for (const Case& c : {Case{"Mono", false, {384, 1}}, Case{"Stereo 360", true, {77, 384}},
                        Case{"Stereo 180", true, {77, 388}}}) {
    SCOPED_TRACE(c.mode);
    ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
    auto render = [&] {
      camera->SetPosition(position);
      camera->SetDirection(direction);
      return c.stereo ? app->OffScreenRenderStereoVR(c.size, false)
                      : app->OffScreenRenderMonoVR(c.size, false);
    };
    Raster first = render();
    ASSERT_TRUE(first.Valid());
    const std::vector<uint8_t> expected(first.GetData(), first.GetData() + first.GetDataSize());
    const uint8_t* buffer = first.GetData();
    std::fill(first.GetData(), first.GetData() + first.GetDataSize(), uint8_t{0x5A});
    first = Raster();
    const Raster second = render();
    ASSERT_TRUE(second.Valid());
    EXPECT_EQ(second.GetData(), buffer) << "the dropped picture's buffer was not used again";
    ASSERT_EQ(second.GetDataSize(), expected.size());
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) wrong += second.GetData()[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "bytes that differ from the picture made in fresh memory";
  }
}

TEST_F(OffScreen, MonoPanoramaMatchesNumpyResamplingOfTheFaces) {
  SB::Camera* camera = core->GetCamera();
  const glm::vec3 start = camera->GetPosition();
  const glm::vec3 forward =
      glm::normalize(glm::vec3(camera->GetDirection().x, camera->GetDirection().y, 0));
  const glm::vec3 right(forward.y, -forward.x, 0.0f);
  const glm::vec3 viewpoint = start + 0.032f * right;
  AddColouredRoom(core->GetGeometryRenderer(), viewpoint);

  const int f = 96;
  VelmoraTest::TempDir dir;
  // The six faces rendered by the test itself, each with a plain camera.
  std::ofstream text(dir / "faces.txt");
  const glm::vec3 directions[6] = {forward, -forward, right, -right, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    camera->SetPosition(viewpoint);
    camera->SetUp(i >= 4 ? forward : glm::vec3(0, 0, 1));
    camera->SetDirection(directions[i]);
    const Raster face = app->OffScreenRender(glm::ivec2(f, f), false, 90.0f, false);
    ASSERT_TRUE(face.Valid());
    WriteRaster(dir / ("face" + std::to_string(i) + ".raw"), face);
    WriteMatrices(text, camera);
  }
  text << forward.x << ' ' << forward.y << ' ' << forward.z << '\n';
  text << right.x << ' ' << right.y << ' ' << right.z << '\n';
  text.close();
  camera->SetUp(glm::vec3(0, 0, 1));
  camera->SetPosition(start);
  camera->SetDirection(forward);
  const Raster panorama = app->OffScreenRenderMonoVR(glm::ivec2(4 * f, 1), false);
  ASSERT_TRUE(panorama.Valid());
  ASSERT_EQ(panorama.GetSize(), glm::ivec3(4 * f, 2 * f, 1));
  WriteRaster(dir / "panorama.raw", panorama);
  const auto result = Python("panorama '" + dir.Path().string() + "' " + std::to_string(f));
  EXPECT_EQ(result.status, 0) << result.output;
  std::cout << result.output;
  if (const char* keep = std::getenv("VELMORA_KEEP_PANORAMA"))
    std::filesystem::copy(dir.Path(), keep, std::filesystem::copy_options::recursive);
}

// The sample table: every sample of a row lands on a face within its bounds
// or just on its border, and a row's table is the same computed alone.
TEST(PanoramaSamples, FacesByDirection) {
  const auto p = Panorama::Projection::Make(64, 256, 128, 2 * M_PI, M_PI);
  struct Case {
    double lambda, phi;
    int face;
  } cases[] = {{0, 0, 2},   {M_PI / 2, 0, 3}, {-M_PI / 2, 0, 1}, {M_PI, 0, 4}, {-M_PI + 0.01, 0, 4},
               {0, 1.2, 5}, {0, -1.2, 0},     {M_PI / 2, 0.9, 5}};
  for (const auto& c : cases) {
    const Panorama::Sample s = Panorama::SampleDirection(p, c.lambda, c.phi);
    EXPECT_EQ(s.face, c.face) << c.lambda << ", " << c.phi;
    EXPECT_GE(s.x, -1e-9);
    EXPECT_LE(s.x, 64 + 1e-9);
  }
  // Straight ahead is the front face's centre.
  const Panorama::Sample centre = Panorama::SampleDirection(p, 0, 0);
  EXPECT_DOUBLE_EQ(centre.x, 32.0);
  EXPECT_DOUBLE_EQ(centre.y, 32.0);
  std::vector<Panorama::Sample> row;
  Panorama::RowSamples(p, 40, row);
  EXPECT_EQ(row.size(), 256u * 16u);
  EXPECT_TRUE(Panorama::Projection::Make(0, 256, 128, 2 * M_PI, M_PI).Empty());
}

// The resampling shared out over threads gives every pixel the mean of its
// sixteen samples as the row's sample table places them, for a full and a
// half (front) panorama of noisy faces: rows on the side faces alone, on a
// cap alone and on both, and faces whose rows are padded (37 texels of 3
// bytes) as well as faces whose rows are not.
TEST(PanoramaSamples, ResampleAveragesTheSamplesOfEachRow) {
  for (const int f : {40, 37}) {
    std::array<Raster, 6> faces;
    uint32_t state = 12345;
    for (Raster& face : faces) {
      face = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(f, f, 1));
      ASSERT_TRUE(face.Valid());
      for (int y = 0; y < f; ++y) {
        uint8_t* row = face.GetScanLinePtr(y);
        for (int x = 0; x < 3 * f; ++x) {
          state = state * 1664525u + 1013904223u;
          row[x] = static_cast<uint8_t>(state >> 24);
        }
      }
    }
    for (const double span : {2 * M_PI, M_PI}) {
      const int width = static_cast<int>(std::lround(span / M_PI * 2 * f));
      const auto p = Panorama::Projection::Make(f, width, 2 * f, span, M_PI);
      const Raster out = Panorama::Resample(p, faces);
      ASSERT_TRUE(out.Valid());
      ASSERT_EQ(out.GetSize(), glm::ivec3(width, 2 * f, 1));
      int wrong = 0;
      std::vector<Panorama::Sample> samples;
      for (int k = 0; k < p.height; ++k) {
        Panorama::RowSamples(p, k, samples);
        for (int j = 0; j < p.width; ++j) {
          int sum[3] = {0, 0, 0}, used = 0;
          for (int i = 0; i < 16; ++i) {
            const Panorama::Sample& s = samples[static_cast<size_t>(j) * 16 + i];
            if (!(s.x > -1.0 && s.x < f && s.y > -1.0 && s.y < f)) continue;
            const uint8_t* texel =
                faces[s.face].GetScanLinePtr(static_cast<int>(s.y)) + 3 * static_cast<int>(s.x);
            for (int c = 0; c < 3; ++c) sum[c] += texel[c];
            ++used;
          }
          const uint8_t* pixel = out.GetScanLinePtr(k) + 3 * j;
          for (int c = 0; c < 3; ++c) wrong += pixel[c] != (used ? sum[c] / used : 0);
        }
      }
      EXPECT_EQ(wrong, 0) << "faces of " << f << ", span " << span;
    }
  }
}

// A picture resampled in parts, each part as soon as the faces its rows fall
// on are there (the others still empty), equals the picture resampled at
// once, byte for byte; rows go to their place below `firstRow` and nothing
// else in the picture is touched. The faces arrive in the order the mono and
// the stereo panoramas render them; full and half spans, padded and unpadded
// face rows.
TEST(PanoramaSamples, RowsResampledAsTheirFacesArriveEqualTheWholePicture) {
  const std::vector<std::vector<int>> orders = {{1, 3, 2, 4, 5, 0}, {1, 3, 2, 5, 0, 4}};
  for (const int f : {40, 37}) {
    std::array<Raster, 6> faces;
    uint32_t state = 777;
    for (Raster& face : faces) {
      face = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(f, f, 1));
      ASSERT_TRUE(face.Valid());
      for (size_t i = 0; i < face.GetDataSize(); ++i) {
        state = state * 1664525u + 1013904223u;
        face.GetData()[i] = static_cast<uint8_t>(state >> 24);
      }
    }
    for (const double span : {2 * M_PI, M_PI}) {
      const int width = static_cast<int>(std::lround(span / M_PI * 2 * f));
      const auto p = Panorama::Projection::Make(f, width, 2 * f, span, M_PI);
      const Raster whole = Panorama::Resample(p, faces);
      ASSERT_TRUE(whole.Valid());
      const Panorama::Resampler resampler(p);
      for (const std::vector<int>& order : orders) {
        const int firstRow = 3;
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, p.height + 5, 1));
        ASSERT_TRUE(picture.Valid());
        std::fill(picture.GetData(), picture.GetData() + picture.GetDataSize(), uint8_t{0xAB});
        std::array<Raster, 6> arrived;
        std::vector<bool> done(static_cast<size_t>(p.height), false);
        uint32_t present = 0;
        int partsBeforeTheLastFace = 0;
        for (size_t n = 0; n < order.size(); ++n) {
          arrived[order[n]] = faces[order[n]];
          present |= 1u << order[n];
          std::vector<int> rows;
          for (int k = 0; k < p.height; ++k) {
            if (done[k] || (resampler.RowFaces(k) & ~present)) continue;
            rows.push_back(k);
            done[k] = true;
          }
          if (rows.empty()) continue;
          partsBeforeTheLastFace += n + 1 < order.size();
          ASSERT_TRUE(resampler.Resample(arrived, picture, firstRow, rows));
        }
        EXPECT_EQ(std::count(done.begin(), done.end(), false), 0);
        // Rows on the side faces alone come before the caps are there.
        EXPECT_GE(partsBeforeTheLastFace, 1);
        for (int y = 0; y < picture.GetSize().y; ++y) {
          const uint8_t* got = picture.GetScanLinePtr(y);
          const size_t bytes = picture.GetScanLineSizeAligned();
          if (y < firstRow || y >= firstRow + p.height) {
            EXPECT_EQ(std::count(got, got + bytes, uint8_t{0xAB}), static_cast<ptrdiff_t>(bytes))
                << "row " << y << " outside the part was written";
            continue;
          }
          const uint8_t* want = whole.GetScanLinePtr(y - firstRow);
          EXPECT_TRUE(std::equal(want, want + 3 * width, got))
              << "faces of " << f << ", span " << span << ", row " << y - firstRow;
        }
      }
      // A row is refused while a face it falls on is missing, and so are rows
      // and pictures that do not fit; the picture is left as it was.
      SetLoggingFunc(RecordLog);
      g_errors.clear();
      Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, p.height, 1));
      const int top = p.height - 1;  // on the top face
      ASSERT_TRUE(resampler.RowFaces(top) & (1u << 5));
      std::array<Raster, 6> withoutTop = faces;
      withoutTop[5] = Raster();
      EXPECT_FALSE(resampler.Resample(withoutTop, picture, 0, {top}));
      EXPECT_FALSE(resampler.Resample(faces, picture, 0, {p.height}));
      EXPECT_FALSE(resampler.Resample(faces, picture, 1, {0}));
      Raster narrow = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width - 1, p.height, 1));
      EXPECT_FALSE(resampler.Resample(faces, narrow, 0, {0}));
      EXPECT_EQ(std::count(picture.GetData(), picture.GetData() + picture.GetDataSize(), 0),
                static_cast<ptrdiff_t>(picture.GetDataSize()));
      int refusals = 0;
      for (const std::string& line : g_errors) refusals += line.rfind("Panorama: ", 0) == 0;
      EXPECT_EQ(refusals, 4);
      SetLoggingFunc(nullptr);
    }
  }
}

}  // namespace

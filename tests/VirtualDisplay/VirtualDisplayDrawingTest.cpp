// The virtual display drawn into an eye's frame buffer (Xvfb): each view
// cleared to its own colour is read back where glm projects its centre, in
// both eyes; the stencil, the brightness setting, the fade, the radial
// menus' scale-in and the views a stereo display never draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/PrimativeMeshRenderer.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

bool HasGLContext();

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 512;

struct Image {
  std::vector<uint8_t> rgba;
  glm::ivec4 At(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return glm::ivec4(-1);
    const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
  // Pixels within `tolerance` of the colour in each of r, g, b.
  int Count(const glm::ivec3& colour, int tolerance = 2) const {
    int n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
      if (std::abs(rgba[i] - colour.r) <= tolerance &&
          std::abs(rgba[i + 1] - colour.g) <= tolerance &&
          std::abs(rgba[i + 2] - colour.b) <= tolerance)
        ++n;
    return n;
  }
  // For looking at: a binary PPM under test-artefacts.
  void Save(const std::string& name) const {
    const std::filesystem::path dir = std::filesystem::current_path() / "test-artefacts";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = kHeight - 1; y >= 0; --y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
        out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
      }
  }
};

glm::ivec3 Byte(const glm::vec3& c) { return glm::ivec3(glm::round(c * 255.0f)); }

class VirtualDisplayDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    display->SetClock([this] { return now; });
    ConfigManager::SetFloatVariable("menuBrightness", 1.0f);
    eye.SetStencil(true);
    ASSERT_EQ(eye.Init(kWidth, kHeight, true, false, true, false), 0);
    core->GetCamera()->SetPosition({0.0f, 0.0f, 1.6f});
    core->GetCamera()->SetDirection({0.0f, 1.0f, 0.0f});
    display->Update(0.0f);
  }
  void TearDown() override {
    if (core) ConfigManager::SetFloatVariable("menuBrightness", 1.0f);
  }

  // Clears the view's frame buffer to the colour through the GUI pass.
  void Fill(int view, const glm::vec3& colour) {
    glClearColor(colour.r, colour.g, colour.b, 1.0f);
    display->Bind(view);
    display->UnBind();
  }
  // An eye looking at `target` from `distance` along the normal `n`; x
  // offsets the eye sideways (the two eyes of a headset).
  static void Aim(SB::Camera& camera, const glm::vec3& target, const glm::vec3& n,
                  const glm::vec3& up, float distance, float x) {
    const glm::vec3 side = glm::normalize(glm::cross(-n, up));
    camera.SetUp(up);
    camera.SetPosition(target + n * distance + side * x);
    camera.SetDirection(-n);
    camera.SetFieldOfView(100.0f, static_cast<float>(kWidth) / kHeight);
    camera.SetClipPlanes(0.05f, 50.0f);
    camera.Update();
  }
  // Both eyes in front of the display, 1.25 m away (where the viewer is).
  std::vector<std::unique_ptr<SB::Camera>> Eyes() {
    const glm::mat4 d = display->GetDisplayTransform();
    const glm::vec3 centre(d[3]);
    const glm::vec3 n = glm::normalize(glm::vec3(d[2]));
    const glm::vec3 up = glm::normalize(glm::vec3(d[1]));
    const float distance = 1.25f * glm::length(glm::vec3(d[0]));
    std::vector<std::unique_ptr<SB::Camera>> eyes;
    for (float x : {-0.032f, 0.032f}) {
      eyes.push_back(std::make_unique<SB::Camera>());
      Aim(*eyes.back(), centre, n, up, distance, x * glm::length(glm::vec3(d[0])));
    }
    return eyes;
  }
  Image Render(SB::Camera& camera, bool menuOpen, bool noOcclusion = false, bool depth = true) {
    eye.Bind();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (depth)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    display->Draw(&camera, menuOpen, noOcclusion);
    Image image;
    image.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
  }
  // Where glm puts a point of a view (flat panel: local x, y on its plane).
  glm::ivec2 Project(const SB::Camera& camera, int view, glm::vec2 local = glm::vec2(0.0f)) const {
    const glm::mat4 base = view == 7 ? display->GetPromptBase() : display->GetDisplayTransform();
    const glm::vec4 world = base * display->GetPlacement(view) * glm::vec4(local, 0.0f, 1.0f);
    const glm::vec4 clip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix() * world;
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {static_cast<int>((ndc.x * 0.5f + 0.5f) * kWidth),
            static_cast<int>((ndc.y * 0.5f + 0.5f) * kHeight)};
  }
  void SetStereo(bool stereo) {
    core->GetVRSelector()->SetState(stereo ? 5 : 0, std::make_shared<SB::VR::NullVR>());
    display->UpdatePosition();
  }

  uint64_t now = 100000;
  std::unique_ptr<Core> core;
  VirtualDisplay* display = nullptr;
  SB::FBO eye;
};

void ExpectColour(const glm::ivec4& got, const glm::ivec3& want, const std::string& what,
                  int tolerance = 2) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

TEST_F(VirtualDisplayDrawingTest, EachShownViewAppearsInItsColourAtItsCentreInBothEyes) {
  // View 0 is an sRGB target: only 0 and 1 survive the round trip exactly.
  const std::vector<std::pair<int, glm::vec3>> views = {
      {0, {1.0f, 1.0f, 0.0f}}, {1, {0.2f, 0.4f, 1.0f}}, {2, {1.0f, 0.2f, 0.2f}},
      {3, {0.2f, 1.0f, 0.2f}}, {4, {0.6f, 0.2f, 0.8f}}, {5, {0.2f, 0.8f, 0.8f}},
      {6, {0.8f, 0.6f, 0.2f}},
  };
  for (const auto& [view, colour] : views) Fill(view, colour);
  int eyeIndex = 0;
  for (const auto& camera : Eyes()) {
    const Image image = Render(*camera, true);
    image.Save("virtual-display-eye" + std::to_string(eyeIndex) + ".ppm");
    for (const auto& [view, colour] : views) {
      const glm::ivec2 at = Project(*camera, view);
      ExpectColour(image.At(at.x, at.y), Byte(colour),
                   "eye " + std::to_string(eyeIndex) + " view " + std::to_string(view));
    }
    ++eyeIndex;
  }

  // The menu closed: an unlocked toolbar is not drawn, a locked one is; the
  // main menu is not drawn either way.
  const auto eyes = Eyes();
  Image closed = Render(*eyes[0], false);
  const glm::ivec2 toolbar = Project(*eyes[0], 2);
  const glm::ivec2 menu = Project(*eyes[0], 0, {0.0f, -0.3f});
  ExpectColour(closed.At(toolbar.x, toolbar.y), {0, 0, 0}, "unlocked toolbar, menu closed");
  ExpectColour(closed.At(menu.x, menu.y), {0, 0, 0}, "main menu, menu closed");
  display->SetViewLocked(2, true);
  closed = Render(*eyes[0], false);
  ExpectColour(closed.At(toolbar.x, toolbar.y), Byte({1.0f, 0.2f, 0.2f}), "locked toolbar");
  ExpectColour(closed.At(menu.x, menu.y), {0, 0, 0}, "main menu, menu closed");
}

TEST_F(VirtualDisplayDrawingTest, StencilKeepsThePromptUncoveredAndBrightnessScales) {
  Fill(0, {1.0f, 1.0f, 0.0f});
  Fill(7, {1.0f, 1.0f, 1.0f});
  display->SetViewVisible(7, true);
  const auto eyes = Eyes();
  const glm::ivec2 prompt = Project(*eyes[0], 7);
  const glm::ivec2 menu = Project(*eyes[0], 0, {0.0f, -0.3f});

  struct Row {
    float brightness;
    bool noOcclusion;
    glm::ivec3 atPrompt;
    glm::ivec3 atMenu;
  };
  // Depth testing is off, so only the stencil keeps the main menu, drawn
  // later, off the prompt.
  const std::vector<Row> rows = {
      {1.0f, false, {255, 255, 255}, {255, 255, 0}},
      {1.0f, true, {255, 255, 0}, {255, 255, 0}},
      {0.5f, false, {128, 128, 128}, {128, 128, 0}},
  };
  for (const Row& row : rows) {
    ConfigManager::SetFloatVariable("menuBrightness", row.brightness);
    const Image image = Render(*eyes[0], true, row.noOcclusion, false);
    const std::string what = "brightness " + std::to_string(row.brightness) +
                             (row.noOcclusion ? " without occlusion" : "");
    ExpectColour(image.At(prompt.x, prompt.y), row.atPrompt, what + " at the prompt", 1);
    ExpectColour(image.At(menu.x, menu.y), row.atMenu, what + " on the main menu", 1);
    if (row.brightness == 1.0f && !row.noOcclusion) image.Save("virtual-display-stencil.ppm");
  }
}

TEST_F(VirtualDisplayDrawingTest, FadeOfTheSecondGroupOnly) {
  Fill(0, {1.0f, 1.0f, 1.0f});
  Fill(6, {1.0f, 1.0f, 1.0f});
  const auto eyes = Eyes();
  const glm::ivec2 menu = Project(*eyes[0], 0);
  const glm::ivec2 podium = Project(*eyes[0], 6);
  display->TrigerFadeOut();
  struct Row {
    uint64_t after;
    int menu;
  };
  for (const Row& row : std::vector<Row>{{0, 0}, {250, 128}, {500, 255}, {501, 255}}) {
    now = 100000 + row.after;
    const Image image = Render(*eyes[0], true);
    const std::string what = std::to_string(row.after) + " ms after the fade began";
    ExpectColour(image.At(menu.x, menu.y), {row.menu, row.menu, row.menu}, what + ": main menu");
    ExpectColour(image.At(podium.x, podium.y), {255, 255, 255}, what + ": podium");
  }
}

TEST_F(VirtualDisplayDrawingTest, RadialMenuScalesInAndMarksItsSections) {
  auto first = std::make_shared<SB::VR::NullController>("first", 0);
  display->SetControllers(first, nullptr);
  display->SetViewVisible(11, true);
  display->SetViewVisible(13, true);
  for (int v = 0; v < 7; ++v) display->SetViewVisible(v, false);
  Fill(11, {1.0f, 1.0f, 1.0f});
  // The menu hangs 3 m ahead of the eye, facing it.
  const glm::mat4 radial = glm::translate(glm::mat4(1.0f), {0.0f, 3.0f, 0.0f}) *
                           glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), {1, 0, 0});
  display->SetRadialTransform(radial, true);
  display->SetActiveRadialSections(true, 0b1011);
  display->SetSelectedRadial(4, true);

  SB::Camera camera;
  Aim(camera, {0.0f, 1.44f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 1.44f, 0.0f);
  // Orthographic, so the area goes with the square of the scale.
  camera.SetProjectionMatrix(glm::ortho(-0.4f, 0.4f, -0.32f, 0.32f, 0.05f, 10.0f));

  display->StartScaleTimer(true);
  auto area = [&](uint64_t after) {
    now = 100000 + after;
    PrimativeMeshRenderer* spheres = core->GetInstancedMeshRenderer();
    spheres->ClearSpheres();
    const Image image = Render(camera, false);
    if (after == 200) image.Save("virtual-display-radial.ppm");
    return image.Count({255, 255, 255});
  };
  const int full = area(200);
  ASSERT_GT(full, 2000) << "the radial menu should cover part of the picture";
  EXPECT_NEAR(area(100) / static_cast<double>(full), 0.25, 0.03);
  EXPECT_EQ(area(0), 0);
  EXPECT_EQ(area(400), full);
  // View 11 marks three sections and view 13 its three markers again.
  EXPECT_EQ(core->GetInstancedMeshRenderer()->GetSphereCount(), 6);

  SetStereo(true);
  EXPECT_NEAR(area(400) / static_cast<double>(full), 0.09, 0.02);
}

TEST_F(VirtualDisplayDrawingTest, StereoDisplayNeverDrawsTheLeftViews) {
  const glm::vec3 left3(0.2f, 1.0f, 0.2f);
  const glm::vec3 left5(0.2f, 0.8f, 0.8f);
  const glm::vec3 right4(0.6f, 0.2f, 0.8f);
  Fill(3, left3);
  Fill(5, left5);
  Fill(4, right4);
  for (bool stereo : {false, true}) {
    SetStereo(stereo);
    display->ResetPosition(false, true);
    display->Update(0.0f);
    for (int v : {3, 4, 5}) display->SetViewLocked(v, true);
    const auto eyes = Eyes();
    for (bool menuOpen : {true, false}) {
      const Image image = Render(*eyes[0], menuOpen);
      if (stereo && menuOpen) image.Save("virtual-display-stereo.ppm");
      const std::string what =
          std::string(stereo ? "stereo" : "monitor") + (menuOpen ? ", menu open" : ", menu closed");
      EXPECT_GT(image.Count(Byte(right4)), 100) << what;
      if (stereo) {
        EXPECT_EQ(image.Count(Byte(left3)), 0) << what;
        EXPECT_EQ(image.Count(Byte(left5)), 0) << what;
      } else {
        EXPECT_GT(image.Count(Byte(left3)), 100) << what;
        EXPECT_GT(image.Count(Byte(left5)), 100) << what;
      }
    }
  }
}

TEST_F(VirtualDisplayDrawingTest, SurfaceAndProjectionOfAView) {
  const GUISurface surface = display->GetSurface(0);
  EXPECT_FLOAT_EQ(surface.halfHeight, 1.0f);
  EXPECT_EQ(surface.widthPixels, 1503);
  EXPECT_EQ(surface.heightPixels, 1024);
  EXPECT_FLOAT_EQ(surface.aspect, 1503.0f / 1024.0f);
  EXPECT_FLOAT_EQ(surface.pointsPerPixelX, 1.0f);
  EXPECT_FLOAT_EQ(surface.pointsPerPixelY, 1.0f);
  glm::mat4 expected(1.0f);
  expected[0][0] = 1024.0f / 1503.0f;
  EXPECT_EQ(display->GetProjectionMatrix(0), expected);
  // The markers' views have no pixels: the identity, not a division by 0.
  EXPECT_EQ(display->GetProjectionMatrix(12), glm::mat4(1.0f));
  EXPECT_EQ(display->GetProjectionMatrix(14), glm::mat4(1.0f));

  // Bind targets the view and UnBind gives back the target bound before.
  eye.Bind();
  GLint before = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
  display->Bind(6);
  GLint bound = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_NE(bound, 0);
  EXPECT_EQ(viewport[2], 1202);
  EXPECT_EQ(viewport[3], 383);
  display->UnBind();
  GLint restored = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &restored);
  EXPECT_NE(restored, bound);
  EXPECT_EQ(restored, before);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

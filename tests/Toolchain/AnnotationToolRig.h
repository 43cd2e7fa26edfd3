#pragma once
// What the annotation tools' engine tests share: a scripted headset and
// controllers, the scene element of Toolchain.xml with every controller
// model, and the controller screens read back and compared with their
// reviewed pictures, and the screens as they show on the held controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "Toolchain/ToolScene.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace AnnotationToolRig {

constexpr uint32_t kGrip = SB::VR::IController::BUTTON_GRIP;
constexpr uint32_t kTouchpad = SB::VR::IController::BUTTON_TOUCHPAD;
constexpr uint32_t kTrigger = SB::VR::IController::BUTTON_TRIGGER;

class ScriptedVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return HW_OCULUS; }
  bool HasAButton() override { return true; }
};

// Buttons and axes the test sets, pulses it reads; exact positions.
class TestController : public SB::VR::NullController {
 public:
  using NullController::NullController;
  const std::vector<int>& GetButtonStates() override { return states; }
  const std::vector<glm::vec2>& GetAxes() override { return axes; }
  void Vibrate(float amount, int axis) override { pulses.emplace_back(amount, axis); }
  std::vector<int> states = std::vector<int>(5, 0);
  std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
  std::vector<std::pair<float, int>> pulses;
};
using TestControllerPtr = std::shared_ptr<TestController>;

// A tool scene component naming every controller model of the primary hand.
inline std::string SceneElement(const char* cls) {
  std::string models;
  for (const char* kind : {"viveModel", "oculusModelLeft", "oculusModelRight", "windowsModelLeft",
                           "windowsModelRight", "reverbModelLeft", "reverbModelRight"}) {
    std::string file = kind;
    file = file.substr(0, file.find("Model"));
    const std::string side = std::string(kind).find("Left") != std::string::npos    ? "_left"
                             : std::string(kind).find("Right") != std::string::npos ? "_right"
                                                                                    : "";
    models += std::string("<parameter name=\"") + kind + "\" value=\"models/Controllers/" + file +
              side + ".bdae\" type=\"string\"/>";
  }
  return std::string("<component class=\"") + cls + "\" inputmode=\"always\"><handlePrimary>" +
         models + "</handlePrimary></component>";
}

inline VelmoraTest::Image ReadScreen(SB::FBO* target, int width, int height) {
  VelmoraTest::Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  target->Bind();
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  target->Unbind();
  return image;
}

// Against tests/Toolchain/reference/<name>.png: every channel within 8 on
// 99 % of the pixels (llvmpipe rounds glyph edges differently), within 64
// anywhere. The picture is also written to the working folder to look at.
inline void ExpectScreen(const VelmoraTest::Image& image, const std::string& name) {
  VelmoraTest::WritePNG(name + ".png", image);
  const std::filesystem::path path =
      VelmoraTest::SourceDir() / ("tests/Toolchain/reference/" + name + ".png");
  if (std::getenv("VELMORA_UPDATE_REFERENCES")) VelmoraTest::WritePNG(path.string(), image);
  VelmoraTest::Image reference;
  ASSERT_TRUE(VelmoraTest::ReadPNG(path.string(), reference)) << path;
  ASSERT_EQ(reference.width, image.width);
  ASSERT_EQ(reference.height, image.height);
  int off = 0, worst = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    int d = 0;
    for (size_t c = 0; c < 4; ++c)
      d = std::max(d, std::abs(int(image.rgba[i + c]) - int(reference.rgba[i + c])));
    if (d > 8) ++off;
    worst = std::max(worst, d);
  }
  EXPECT_LE(off, image.width * image.height / 100) << name;
  EXPECT_LE(worst, 64) << name;
}

// The right controller's top face as its user sees it, from above and
// behind, 160 x 120 pixels, rows from the top.
struct ControllerPicture {
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
  SB::FBO fbo;
  SB::Camera camera;
  // The screen's corners in the picture (pixels, rows from the top): far
  // left, far right, near right, near left.
  glm::vec2 corners[4];

  explicit ControllerPicture(const glm::vec3& controller) {
    fbo.Init(kWidth, kHeight, true, false, true, false);
    // The oculus model: the top face at 0.028, the screen 0.04 x 0.02 from
    // z -0.021 to -0.001.
    const float top = 0.028f + 0.0006f;
    const glm::vec3 centre = controller + glm::vec3(0.0f, top, -0.011f);
    camera.SetLookAtMode(true);
    camera.SetPosition(centre + glm::vec3(0.0f, 0.06f, 0.035f));
    camera.SetTarget(centre);
    camera.SetUp(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.SetFieldOfView(30.0f, static_cast<float>(kWidth) / kHeight);
    camera.SetClipPlanes(0.01f, 10.0f);
    camera.UpdateProjection();
    camera.UpdateView();
    const glm::mat4 vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    const glm::vec2 screen[4] = {
        {-0.02f, -0.021f}, {0.02f, -0.021f}, {0.02f, -0.001f}, {-0.02f, -0.001f}};
    for (int k = 0; k < 4; ++k) {
      const glm::vec4 clip =
          vp * glm::vec4(controller + glm::vec3(screen[k].x, top, screen[k].y), 1.0f);
      const glm::vec2 ndc = glm::vec2(clip) / clip.w;
      corners[k] = glm::vec2((ndc.x * 0.5f + 0.5f) * kWidth, (0.5f - ndc.y * 0.5f) * kHeight);
    }
  }
  // Whether the pixel's centre lies inside the screen's quadrilateral.
  bool InDisplay(int x, int y) const {
    const glm::vec2 p(x + 0.5f, y + 0.5f);
    for (int k = 0; k < 4; ++k) {
      const glm::vec2 a = corners[k], b = corners[(k + 1) % 4];
      if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0.0f) return false;
    }
    return true;
  }
  float CentreX() const { return (corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4; }
  VelmoraTest::Image Take(ToolScene& scene) {
    scene.Update(0.01f);  // the screen image, drawn before the frame
    fbo.Bind();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.1f, 0.1f, 0.3f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SB::Model batch;
    scene.Draw(&batch, &camera);
    VelmoraTest::Image image;
    image.width = kWidth;
    image.height = kHeight;
    std::vector<uint8_t> rows(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    fbo.Unbind();
    image.rgba.resize(rows.size());
    const size_t stride = static_cast<size_t>(kWidth) * 4;
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>((kHeight - 1 - y) * stride), stride,
                  image.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride));
    return image;
  }
};

// Pixels of the screen's colours: the olive labels (#a0a010), the white
// values and the eraser's red (#aa2222), as the screen's glass shows them;
// and the labels and red found off the display.
struct ScreenColours {
  int label = 0, white = 0, red = 0, labelOutside = 0, redOutside = 0;
  double labelX = 0.0, whiteX = 0.0;
};

inline ScreenColours CountScreenColours(const VelmoraTest::Image& image,
                                        const ControllerPicture& picture) {
  ScreenColours found;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      const int r = p[0], g = p[1], b = p[2];
      const bool label = r > 100 && g > 100 && std::abs(r - g) < 30 && b < r / 3;
      const bool white = r > 170 && g > 170 && b > 170;
      const bool red = r > 100 && g < r / 2 && b < r / 2;
      if (!label && !white && !red) continue;
      if (!picture.InDisplay(x, y)) {
        // The light grey buttons are white too; only the screen's own
        // colours tell a screen drawn in the wrong place.
        if (label) ++found.labelOutside;
        if (red) ++found.redOutside;
        continue;
      }
      if (label) ++found.label, found.labelX += x;
      if (white) ++found.white, found.whiteX += x;
      if (red) ++found.red;
    }
  if (found.label) found.labelX /= found.label;
  if (found.white) found.whiteX /= found.white;
  return found;
}

}  // namespace AnnotationToolRig

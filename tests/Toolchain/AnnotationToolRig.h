#pragma once
// What the annotation tools' engine tests share: a scripted headset and
// controllers, the scene element of Toolchain.xml with every controller
// model, and the controller screens read back and compared with their
// reviewed pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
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

}  // namespace AnnotationToolRig

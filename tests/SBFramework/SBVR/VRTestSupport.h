#pragma once
// What the back-end tests share: a hidden 1920 x 1080 GLFW window (Mesa
// under Xvfb) whose context is current, the settings in a temporary folder,
// a listener that records every call, and window read-back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SBFramework/SBVR/IVR.h"

namespace VRTest {

constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;

bool HasGLContext();

// A sizes record with the same framebuffer and window size.
SB::ScreenBufferSizes Sizes(int width, int height);

// One recorded listener call: "press", "unpress", "touch", "untouch" with the
// controller's and the other's names and the button, or "controllers" with
// the left and right names ("" for an empty pointer).
struct Call {
  std::string kind;
  std::string controller;
  std::string other;
  int button = -1;
  bool operator==(const Call& o) const {
    return kind == o.kind && controller == o.controller && other == o.other && button == o.button;
  }
};
std::ostream& operator<<(std::ostream& out, const Call& call);

class RecordingListener : public SB::VR::IControllerListener {
 public:
  bool OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, uint32_t b) override;
  bool OnButtonUnpress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, uint32_t b) override;
  bool OnButtonTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, uint32_t b) override;
  bool OnButtonUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, uint32_t b) override;
  // Also sets the right-hand flags as the tool chain does.
  void SetControllers(std::list<SB::VR::IDevicePtr>& devices, SB::VR::IControllerPtr left,
                      SB::VR::IControllerPtr right) override;

  std::vector<Call> calls;
  SB::VR::IControllerPtr left;
  SB::VR::IControllerPtr right;
};

// The window's back buffer as RGBA8, row 0 at the bottom.
std::vector<uint8_t> ReadWindow(int x, int y, int width, int height);

// Per-test fixture: context current, default framebuffer bound, colour mask
// on, GL errors drained; checks that no GL error is left behind.
class VRGLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace VRTest

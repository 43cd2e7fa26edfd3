#pragma once
// The GL context the scene-layer tests draw in: one hidden GLFW window per
// process (Mesa llvmpipe under Xvfb), current on the test thread, with the
// engine's resources (resources/) registered. Tests draw into SB::FBO
// targets and read pixels back; they never use the window's own buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SBGL.h"

namespace VelmoraTest {

// What the context reports about itself.
struct GLContextInfo {
  int major = 0;
  int minor = 0;
  int profileMask = 0;
  std::string version;
  std::string renderer;
};
GLContextInfo QueryContext();

// Per-test fixture: the shared context is current and loaded, caches and the
// current-program record start empty, and the default framebuffer is bound.
class SceneGLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// glReadPixels of the bound read framebuffer as RGBA8, row 0 at the bottom.
std::vector<uint8_t> ReadPixelsRGBA(int width, int height);

}  // namespace VelmoraTest

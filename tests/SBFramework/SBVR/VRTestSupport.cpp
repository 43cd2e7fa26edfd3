/*
 * Gives the back-end tests one process-wide GL window and the helpers to look at results. A global
 * Google Test environment creates the window and points the settings at a temporary folder before
 * the first test; the fixture then resets GL state and settings before each test and checks for a
 * GL error after it. The recording listener turns each callback into a value that tests compare as
 * a list. If no window could be made, the pointer to it stays null, and tests on the fixture fail
 * in SetUp while the others still run.
 */
#include "VRTestSupport.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace VRTest {
namespace {

GLFWwindow* g_window = nullptr;

class VREnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<VelmoraTest::TempDir>();
    // The folders have to be set before ConfigManager::Init, or the settings could be looked up in
    // the user's own home.
    setenv("XDG_DATA_HOME", (m_home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home->Path() / "config").c_str(), 1);
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    glfwSetErrorCallback([](int code, const char* text) {
      std::fprintf(stderr, "GLFW error %d: %s\n", code, text);
    });
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    g_window = glfwCreateWindow(kWindowWidth, kWindowHeight, "vr back-end test", nullptr, nullptr);
    if (!g_window) return;
    glfwMakeContextCurrent(g_window);
    SB::GL::SetEntryPointsLoaded(true);
    SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  }
  void TearDown() override {
    if (g_window) {
      // Released while the context is still current, because GL objects can't be deleted without
      // one.
      SB::ShaderManager::GetInstance().Release();
      SB::GL::SetEntryPointsLoaded(false);
      glfwMakeContextCurrent(nullptr);
      glfwDestroyWindow(g_window);
      g_window = nullptr;
    }
    glfwTerminate();
    m_home.reset();
  }
  std::unique_ptr<VelmoraTest::TempDir> m_home;
};

// Registered during static initialisation, before main runs the tests. Google Test takes ownership
// of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new VREnvironment);

std::string NameOf(const SB::VR::IControllerPtr& c) { return c ? c->GetName() : ""; }

}  // namespace

bool HasGLContext() { return g_window != nullptr; }

SB::ScreenBufferSizes Sizes(int w, int h) {
  SB::ScreenBufferSizes s;
  s.m_framebufferWidth = w;
  s.m_framebufferHeight = h;
  s.m_windowWidth = w;
  s.m_windowHeight = h;
  return s;
}



std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << "{" << call.kind << ", " << call.controller << ", " << call.other << ", "
             << call.button << "}";
}

bool RecordingListener::OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o,
                                      uint32_t b) {
  calls.push_back({"press", NameOf(c), NameOf(o), static_cast<int>(b)});
  return true;
}
bool RecordingListener::OnButtonUnpress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o,
                                        uint32_t b) {
  calls.push_back({"unpress", NameOf(c), NameOf(o), static_cast<int>(b)});
  return true;
}
bool RecordingListener::OnButtonTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o,
                                      uint32_t b) {
  calls.push_back({"touch", NameOf(c), NameOf(o), static_cast<int>(b)});
  return true;
}
bool RecordingListener::OnButtonUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o,
                                        uint32_t b) {
  calls.push_back({"untouch", NameOf(c), NameOf(o), static_cast<int>(b)});
  return true;
}
void RecordingListener::SetControllers(std::list<SB::VR::IDevicePtr>&, SB::VR::IControllerPtr l,
                                       SB::VR::IControllerPtr r) {
  // Either hand may be empty, as when just one controller is connected.
  if (l) l->SetRightHand(false);
  if (r) r->SetRightHand(true);
  left = l;
  right = r;
  calls.push_back({"controllers", NameOf(l), NameOf(r), -1});
}

std::vector<uint8_t> ReadWindow(int x, int y, int width, int height) {
  // The cast makes the product size_t, so a large area can't overflow int.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
  // Binds the window for reading only; the draw framebuffer stays as it was, but the read binding
  // isn't put back.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void VRGLTest::SetUp() {
  ASSERT_TRUE(HasGLContext()) << "no OpenGL context: run under xvfb-run on a machine with Mesa";
  glfwMakeContextCurrent(g_window);
  SB::GL::SetEntryPointsLoaded(true);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  ConfigManager::SetBoolVariable("MSAA", false);
  ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
  // glGetError returns one error per call, so it is repeated until none is left; otherwise
  // TearDown would blame this test for an earlier one's error.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void VRGLTest::TearDown() {
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a GL error was left behind";
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace VRTest

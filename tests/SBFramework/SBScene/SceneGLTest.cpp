/*
 * Opens one hidden window for the whole process and resets the engine's GL state around each test.
 * The environment stores the window in g_window only when GLFW accepts both steps; the fixture
 * checks that pointer first, so a missing context shows up as a failed test rather than a crash in
 * the first GL call. The fixture's SetUp and TearDown both empty the shader manager, so no test
 * starts with another's programs.
 */
#include "SceneGLTest.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "support/TestSupport.h"

namespace VelmoraTest {
namespace {

GLFWwindow* g_window = nullptr;

// Made once per process; ctest runs each case in a process of its own.
class GLEnvironment : public ::testing::Environment {
 public:
  // Returns quietly on failure and leaves g_window null; the fixture's SetUp reports it with a
  // hint.
  void SetUp() override {
    glfwSetErrorCallback([](int code, const char* text) {
      std::fprintf(stderr, "GLFW error %d: %s\n", code, text);
    });
#if defined(__SANITIZE_THREAD__)
    // llvmpipe's rasterizer threads synchronise inside the uninstrumented
    // driver, which ThreadSanitizer reports as races in Mesa; under it the
    // driver rasterizes on the calling thread instead.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
    if (!glfwInit()) return;
    // No version or profile hint: what the engine's driver asks for.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    g_window = glfwCreateWindow(64, 64, "scene-layer test", nullptr, nullptr);
    if (!g_window) return;
    glfwMakeContextCurrent(g_window);
    SB::GL::SetEntryPointsLoaded(true);
    SB::FileSystem::AddResourcesSearchPath((SourceDir() / "resources").string());
  }
  void TearDown() override {
    if (g_window) {
      // Runs while the context is still current, since GL objects can't be deleted without one.
      SB::ShaderManager::GetInstance().Release();
      SB::GL::SetEntryPointsLoaded(false);
      glfwMakeContextCurrent(nullptr);
      glfwDestroyWindow(g_window);
      g_window = nullptr;
    }
    glfwTerminate();
  }
};

// Registered during static initialisation, before the tests run; googletest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

}  // namespace

GLContextInfo QueryContext() {
  GLContextInfo info;
  glGetIntegerv(GL_MAJOR_VERSION, &info.major);
  glGetIntegerv(GL_MINOR_VERSION, &info.minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &info.profileMask);
  // glGetString gives null on an error, and a std::string can't be assigned from null.
  if (const GLubyte* text = glGetString(GL_VERSION))
    info.version = reinterpret_cast<const char*>(text);
  if (const GLubyte* text = glGetString(GL_RENDERER))
    info.renderer = reinterpret_cast<const char*>(text);
  return info;
}

void SceneGLTest::SetUp() {
  ASSERT_NE(g_window, nullptr) << "no OpenGL context: run the scene-layer tests under xvfb-run "
                                  "(make test does) on a machine with Mesa";
  glfwMakeContextCurrent(g_window);
  SB::GL::SetEntryPointsLoaded(true);
  SB::ShaderManager::GetInstance().Release();
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("");
  SB::Shader::InvalidateCurrentProgram();
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // One call may clear only one of several recorded errors, so this loops; leftovers would
  // otherwise fail this test's TearDown.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void SceneGLTest::TearDown() {
  SB::GL::SetEntryPointsLoaded(true);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a GL error was left behind";
  SB::ShaderManager::GetInstance().Release();
  SB::Shader::InvalidateCurrentProgram();
}

std::vector<uint8_t> ReadPixelsRGBA(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
  // With an alignment of 8, rows of 3 pixels (12 bytes) would be padded to 16 and overrun the
  // vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

}  // namespace VelmoraTest

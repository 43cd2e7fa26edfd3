// One hidden GLFW window per test process, its context current on the main
// thread, and the shipped resources as the resource folder.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

GLFWwindow* g_window = nullptr;
VelmoraTest::TempDir* g_home = nullptr;

class GLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_home = new VelmoraTest::TempDir();
    // Points the data and configuration folders into a temporary one before any test runs, so that
    // the tests do not touch the user's own.
    setenv("XDG_DATA_HOME", (g_home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home->Path() / "config").c_str(), 1);
    glfwSetErrorCallback([](int code, const char* text) {
      std::fprintf(stderr, "GLFW error %d: %s\n", code, text);
    });
    // A failure here or at the window is not an error: g_window stays null, HasGLContext() returns
    // false and the tests that need GL skip themselves.
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    g_window = glfwCreateWindow(64, 64, "core test", nullptr, nullptr);
    if (!g_window) return;
    glfwMakeContextCurrent(g_window);
    SB::GL::SetEntryPointsLoaded(true);
    SB::FileSystem::AddResourcesSearchPath((VelmoraTest::SourceDir() / "resources").string());
    SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
    SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  }
  void TearDown() override {
    if (g_window) {
      // Releasing shaders calls GL, so it has to come while the context is still current and the
      // entry points count as loaded.
      SB::ShaderManager::GetInstance().Release();
      SB::GL::SetEntryPointsLoaded(false);
      glfwMakeContextCurrent(nullptr);
      glfwDestroyWindow(g_window);
      g_window = nullptr;
    }
    glfwTerminate();
    delete g_home;
  }
};

// Registered while the program loads, before main runs the tests. GoogleTest takes ownership and
// deletes the object, so nothing here may.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

}  // namespace

bool HasGLContext() { return g_window != nullptr; }

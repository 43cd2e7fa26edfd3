/*
 * Points the configuration at a temporary data folder before any test runs, and gives the tests a
 * ready camera and small linked GL programs. The environment registers itself during static
 * initialisation, so linking this code in is enough to load the settings. The camera needs no GL
 * calls here, while the program builders need a current GL context.
 */
#include "OctreeTestSupport.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "ConfigSettings/ConfigManager.h"
#include "support/TestSupport.h"

namespace OctreeTest {
namespace {

class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // XDG_DATA_HOME has to name the folder before ConfigManager starts, so the order is folder,
    // variable, Init, LoadConfig.
    m_dir = std::make_unique<VelmoraTest::TempDir>();
    ::setenv("XDG_DATA_HOME", (*m_dir / "data").c_str(), 1);
    ConfigManager::Init();
    ConfigManager::LoadConfig();
  }
  void TearDown() override { m_dir.reset(); }
  std::unique_ptr<VelmoraTest::TempDir> m_dir;
};
// GoogleTest takes ownership of the registered environment; the variable exists to run the
// registration.
[[maybe_unused]] ::testing::Environment* const g_settings =
    ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

}  // namespace

SB::Camera MakeCamera(const glm::vec3& eye, const glm::vec3& target, float aspect) {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(eye);
  camera.SetTarget(target);
  camera.SetFieldOfView(40.0f, aspect);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  return camera;
}

uint32_t BuildProgram(const char* vertex, const char* fragment) {
  auto compile = [](GLenum kind, const char* text) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    return shader;
  };
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is merely marked here and goes when its program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  return ok == GL_TRUE ? program : 0;
}

uint32_t FlatGridProgram() {
  return BuildProgram(
      "#version 330 core\nin vec2 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n",
      "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0, 0.0, 0.0, 1.0); }\n");
}

}  // namespace OctreeTest

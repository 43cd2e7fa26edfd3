// Capability queries and error draining on a real context: Mesa under Xvfb.
#include "platform/GLCapabilities.h"

#include <gtest/gtest.h>

#include "platform/SBGL.h"  // the engine's GL declarations, before the window library
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace {

// Counts matches that do not overlap. The piece must not be empty: the search resumes piece.size()
// further on, and a step of 0 would find the same place for ever.
size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size()))
    ++count;
  return count;
}

// A hidden window whose context the test makes current when it needs it.
class GLContextTest : public ::testing::Test {
 protected:
  // A failed assertion leaves SetUp early, but TearDown still runs, which is why the window is
  // checked for null there.
  void SetUp() override {
    glfwSetErrorCallback([](int code, const char* text) {
      std::fprintf(stderr, "GLFW error %d: %s\n", code, text);
    });
    ASSERT_TRUE(glfwInit()) << "no display for an OpenGL context: run the GL tests under "
                               "xvfb-run (make test does)";
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    m_window = glfwCreateWindow(64, 64, "GL test", nullptr, nullptr);
    ASSERT_NE(m_window, nullptr) << "no OpenGL context could be made on this display";
  }

  void TearDown() override {
    // The flag belongs to the process, not to the window. Left set, it would let the next test
    // query GL before it has a context.
    SB::GL::SetEntryPointsLoaded(false);
    if (m_window) {
      glfwMakeContextCurrent(nullptr);
      glfwDestroyWindow(m_window);
    }
    glfwTerminate();
  }

  // Both halves are needed before the capability calls ask GL anything: a current context and the
  // loaded flag. Two tests below set them separately to show what each one does.
  void MakeCurrent() {
    glfwMakeContextCurrent(m_window);
    SB::GL::SetEntryPointsLoaded(true);
  }

  // The context's extensions read directly.
  static std::set<std::string> DirectExtensions() {
    // Needs a current context. The names are read one index at a time and serve as the independent
    // list that CheckExtension is measured against.
    std::set<std::string> names;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
      names.insert(
          reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))));
    return names;
  }

  GLFWwindow* m_window = nullptr;
};

TEST_F(GLContextTest, TwoProvokedErrorsLogTwoLines) {
  MakeCurrent();
  // Empties any error left by making the context, which would otherwise be logged as a third line.
  CheckGLErrors(false);  // nothing stale
  VelmoraTest::RecordingSink log;
  // Mesa keeps one error flag until it is read, so each error is read in turn.
  glEnable(0x1234);
  // The result tells whether an error was found, and reading it clears it. That is why the third
  // call, with nothing provoked in between, returns false.
  EXPECT_TRUE(CheckGLErrors(true));
  glLineWidth(-1.0f);
  EXPECT_TRUE(CheckGLErrors(true));
  EXPECT_FALSE(CheckGLErrors(true));
  EXPECT_EQ(log.Text(), "GL: GL_INVALID_ENUM\nGL: GL_INVALID_VALUE\n");
}

TEST_F(GLContextTest, ErrorsAreDiscardedSilentlyWithoutTheLogFlag) {
  MakeCurrent();
  VelmoraTest::RecordingSink log;
  glEnable(0x1234);
  // The flag silences the log, not the result. The next call finds nothing, so the error was
  // consumed even though it was not logged.
  EXPECT_TRUE(CheckGLErrors(false));
  EXPECT_FALSE(CheckGLErrors(true));
  EXPECT_EQ(log.Text(), "");
}

TEST_F(GLContextTest, WithoutLoadedEntryPointsNothingIsAsked) {
  // The context is current and holds a real error, but the loaded flag is still off. Both calls
  // must answer false without touching GL.
  glfwMakeContextCurrent(m_window);
  glEnable(0x1234);
  EXPECT_FALSE(CheckGLErrors(true));
  EXPECT_FALSE(CheckExtension("GL_ARB_texture_storage"));
  SB::GL::SetEntryPointsLoaded(true);
  EXPECT_TRUE(CheckGLErrors(false));  // the error was still pending
}

TEST_F(GLContextTest, ExtensionSetIsBuiltOnceAContextIsCurrent) {
  // Asking too early must not store an empty set as the final answer. The same queries are made
  // again once the context is current, and then have to succeed.
  SB::GL::SetEntryPointsLoaded(true);  // loaded, but no context current yet
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(CheckExtension("GL_ARB_texture_storage"));
  EXPECT_FALSE(HasGeometryShaders());
  EXPECT_FALSE(log.Contains("Available OpenGL extensions:"));

  glfwMakeContextCurrent(m_window);
  const std::set<std::string> direct = DirectExtensions();
  ASSERT_FALSE(direct.empty());
  for (const std::string& name : direct) EXPECT_TRUE(CheckExtension(name.c_str())) << name;
  EXPECT_FALSE(CheckExtension("GL_NO_such_extension"));
  EXPECT_FALSE(CheckExtension("gl_arb_texture_storage"));  // names are case-sensitive
  // Each helper is held to the extension names behind it, whichever way this driver answers.
  // SPIR-V needs both of its names; one alone counts as missing.
  EXPECT_EQ(HasShader4(), direct.count("GL_EXT_gpu_shader4") == 1);
  EXPECT_EQ(HasSPIRV(),
            direct.count("GL_ARB_gl_spirv") == 1 && direct.count("GL_ARB_spirv_extensions") == 1);

  // Logged once: the heading, then one "\t- name" line per extension.
  const std::string text = log.Text();
  // Every query above could have built the list. One heading, and as many lines as there are
  // extensions, shows that it was built and logged a single time.
  EXPECT_EQ(Occurrences(text, "I: Available OpenGL extensions:\n"), 1u);
  EXPECT_EQ(Occurrences(text, "I: \t- "), direct.size());
  EXPECT_NE(text.find("I: \t- " + *direct.begin() + "\n"), std::string::npos);
}

TEST_F(GLContextTest, GeometryShadersFollowTheContextVersion) {
  MakeCurrent();
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Geometry shaders are core from 3.2: a 3.1 context needs the extension, while 4.0 passes on its
  // major version although its minor is below 2.
  const bool core = major > 3 || (major == 3 && minor >= 2);
  const bool extension = DirectExtensions().count("GL_ARB_geometry_shader4") == 1;
  EXPECT_EQ(HasGeometryShaders(), core || extension) << major << "." << minor;
  // Mesa's contexts here are 4.x, which do not list the ARB extension.
  EXPECT_TRUE(HasGeometryShaders());
}

TEST(GLErrorNames, TableAndUnknownCodes) {
  const std::pair<unsigned, const char*> names[] = {{0x0500, "GL_INVALID_ENUM"},
                                                    {0x0501, "GL_INVALID_VALUE"},
                                                    {0x0502, "GL_INVALID_OPERATION"},
                                                    {0x0503, "GL_STACK_OVERFLOW"},
                                                    {0x0504, "GL_STACK_UNDERFLOW"},
                                                    {0x0505, "GL_OUT_OF_MEMORY"},
                                                    {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
                                                    {0x0507, "GL_CONTEXT_LOST"},
                                                    {0x0508, "Unknown error"},
                                                    {0x9999, "Unknown error"}};
  // 0x0508 is the first code after the named run 0x0500 to 0x0507, so it catches a lookup that
  // reads one entry too far.
  for (const auto& [code, name] : names) EXPECT_STREQ(GetGLErrorName(code), name) << code;
}

}  // namespace

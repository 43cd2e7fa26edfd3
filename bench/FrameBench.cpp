// The cost of the frame machinery, each figure against its peer in the same
// run, at 1280 x 720 with the desktop back end:
//  - an empty scene: CPU time of Update + DrawAll + swap against a bare frame
//    of clear + swap (target: the machinery adds under 1 ms per frame);
//  - 10,000 geometry-renderer lines (added, drawn and cleared every frame as
//    the engine does) against a bare frame that draws the same vertices and
//    indices from buffer objects uploaded once (target: within 1.5 x).
// CPU times are the engine thread's (CLOCK_THREAD_CPUTIME_ID); the GL
// driver's own rasteriser threads are not counted. Each frame ends with
// glFinish so no frame's work spills into the next one's measurement.
//
// Needs a display: without one the program runs itself again under xvfb-run.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "BenchSupport.h"
#include "Application/ExecutionDriver.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 200;
constexpr int kLines = 10000;

// 10,000 separate segments scattered in front of the start pose, with
// jittered colours and sizes, like traced fibres.
struct Segment {
  glm::vec3 a, b;
  float size;
  glm::ivec4 colour;
};

std::vector<Segment> MakeSegments() {
  std::mt19937 random(29);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<Segment> segments;
  glm::vec3 p(0.0f, 0.5f, 1.5f);
  for (int i = 0; i < kLines; ++i) {
    // A random walk, so the segments form fibres rather than noise.
    const glm::vec3 q = p + 0.02f * glm::vec3(unit(random), unit(random), unit(random));
    segments.push_back({p, q, 0.002f + 0.001f * unit(random),
                        glm::ivec4(128 + 100 * unit(random), 200, 128 + 100 * unit(random), 255)});
    p = glm::clamp(q, glm::vec3(-0.6f, 0.0f, 1.0f), glm::vec3(0.6f, 1.0f, 2.0f));
  }
  return segments;
}

void AddSegments(GeometryRenderer& geometry, const std::vector<Segment>& segments) {
  for (const Segment& s : segments) {
    geometry.AddVertex(s.a, s.size, s.colour);
    geometry.AddVertex(s.b, s.size, s.colour);
    geometry.AddLineStrip();
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!std::getenv("DISPLAY")) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "FrameBench: no display\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "FrameBench: the engine did not start with a window\n");
    return 1;
  }
  GLFWwindow* window = driver.GetWindow();
  glfwSetWindowSize(window, kWidth, kHeight);
  driver.BringForeground();
  driver.Update();
  int fbWidth = 0, fbHeight = 0;
  glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
  glfwSwapInterval(0);  // measure work, not the display's refresh
  std::printf("renderer: %s, framebuffer %d x %d\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), fbWidth, fbHeight);
  vlApplication* app = driver.GetApp();
  app->SetScreenViewportSize(SB::ScreenBufferSizes{fbWidth, fbHeight, fbWidth, fbHeight});
  GeometryRenderer& geometry = *app->GetCore()->GetGeometryRenderer();
  SB::Camera& camera = *app->GetCore()->GetCamera();

  auto engineFrame = [&](bool lines, const std::vector<Segment>* segments) {
    const double start = ThreadMilliseconds();
    app->Update(1.0f / 60.0f);
    if (lines) AddSegments(geometry, *segments);
    app->DrawAll();
    glfwSwapBuffers(window);
    glFinish();
    return ThreadMilliseconds() - start;
  };
  auto bareClear = [&] {
    const double start = ThreadMilliseconds();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fbWidth, fbHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glfwSwapBuffers(window);
    glFinish();
    return ThreadMilliseconds() - start;
  };

  // ---- Empty scene ----
  std::vector<double> engine, bare;
  for (int i = 0; i < 20; ++i) engineFrame(false, nullptr), bareClear();  // warm-up
  for (int i = 0; i < kFrames; ++i) {
    engine.push_back(engineFrame(false, nullptr));
    bare.push_back(bareClear());
  }
  const double engineEmpty = Median(engine), bareEmpty = Median(bare);
  std::printf(
      "empty scene: Update + DrawAll + swap %.3f ms, clear + swap %.3f ms, "
      "machinery %.3f ms per frame (target < 1 ms): %s\n",
      engineEmpty, bareEmpty, engineEmpty - bareEmpty,
      engineEmpty - bareEmpty < 1.0 ? "met" : "MISSED");

  // ---- 10,000 lines ----
  const std::vector<Segment> segments = MakeSegments();
  // The peer: the same vertices and indices, uploaded once, drawn with the
  // renderer's own line program and the camera of the engine's frame.
  AddSegments(geometry, segments);
  const std::vector<GeometryVertex> vertices = geometry.GetVertices();
  const std::vector<uint32_t> indices = geometry.GetLineIndices();
  geometry.Clear(false);
  GLuint buffers[2], vao = 0;
  glGenBuffers(2, buffers);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GeometryVertex)),
               vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(),
               GL_STATIC_DRAW);
  SB::Shader* program = geometry.GetProgram(GeometryRenderer::PROGRAM_LINES);
  const int pos = program->GetStandardLocation(SB::Shader::A_POS);
  const int weight = program->GetStandardLocation(SB::Shader::A_WEIGHT);
  const int colour = program->GetStandardLocation(SB::Shader::A_COLOR);
  if (pos >= 0) {
    glVertexAttribPointer(pos, 3, GL_FLOAT, GL_FALSE, sizeof(GeometryVertex), nullptr);
    glEnableVertexAttribArray(pos);
  }
  if (weight >= 0) {
    glVertexAttribPointer(weight, 1, GL_FLOAT, GL_FALSE, sizeof(GeometryVertex),
                          reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(weight);
  }
  if (colour >= 0) {
    glVertexAttribPointer(colour, 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(GeometryVertex),
                          reinterpret_cast<void*>(16));
    glEnableVertexAttribArray(colour);
  }
  glBindVertexArray(0);
  auto bareLines = [&] {
    const double start = ThreadMilliseconds();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fbWidth, fbHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program->Use();
    const glm::mat4& V = camera.GetWorldToCameraMatrix();
    const glm::mat4& P = camera.GetProjectionMatrix();
    const glm::mat4 WVP = P * V;
    glUniformMatrix4fv(glGetUniformLocation(program->GetProgramID(), "u_WVP"), 1, GL_FALSE,
                       &WVP[0][0]);
    glUniformMatrix4fv(glGetUniformLocation(program->GetProgramID(), "u_WV"), 1, GL_FALSE,
                       &V[0][0]);
    glUniformMatrix4fv(glGetUniformLocation(program->GetProgramID(), "u_P"), 1, GL_FALSE, &P[0][0]);
    glBindVertexArray(vao);
    glDrawElements(GL_LINES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glfwSwapBuffers(window);
    glFinish();
    return ThreadMilliseconds() - start;
  };
  engine.clear();
  std::vector<double> direct;
  for (int i = 0; i < 10; ++i) engineFrame(true, &segments), bareLines();  // warm-up
  for (int i = 0; i < kFrames; ++i) {
    engine.push_back(engineFrame(true, &segments));
    direct.push_back(bareLines());
  }
  SB::Shader::InvalidateCurrentProgram();
  const double engineLines = Median(engine), directLines = Median(direct);
  std::printf(
      "10,000 lines: engine frame %.3f ms, direct draw frame %.3f ms, ratio %.2f "
      "(target <= 1.5): %s\n",
      engineLines, directLines, engineLines / directLines,
      engineLines <= 1.5 * directLines ? "met" : "MISSED");
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(2, buffers);
  return 0;
}

// The drawings' per-frame cost: 1000 committed strokes of 200 nodes each
// rebuilt into the frame geometry (what the per-frame update does) and drawn
// with the flat lit brush program into a 1024 x 1024 target, one draw call
// per stroke from the manager's stream buffer. The in-run limit is the same
// geometry drawn from one static vertex buffer in a single call (strokes
// separated by primitive restart), with the same program and state. Target:
// within 2 x of the limit. Figures are wall milliseconds per frame up to
// glFinish (llvmpipe rasterises on its own threads), medians of 15 frames,
// printed with the load average.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "BenchSupport.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {

// 1000 strokes of 200 nodes make 200,000 nodes per frame. kNodes also feeds u_lastPoint in
// SingleCall::Draw, so the single call relies on all strokes having the same length.
constexpr int kStrokes = 1000;
constexpr int kNodes = 200;
constexpr int kSize = 1024;
constexpr int kFrames = 15;

// Painted strokes: smooth random walks with hand tremor, varying width and
// palette colours, spread through a 2 m cube in front of the camera.
DrawingManager::Drawing MakeDrawing() {
  // The fixed seed gives the same strokes in every run, so figures from different runs describe
  // the same geometry.
  std::mt19937 random(84);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::normal_distribution<float> tremor(0.0f, 0.002f);
  DrawingManager::Drawing drawing;
  const glm::vec3 palette[4] = {{255, 0, 15}, {0, 240, 15}, {0, 0, 255}, {255, 127, 0}};
  for (int s = 0; s < kStrokes; ++s) {
    DrawingManager::Stroke stroke;
    glm::vec3 p(unit(random), unit(random), unit(random));
    glm::vec3 heading = glm::normalize(glm::vec3(unit(random), unit(random), unit(random)));
    // unit + 1 lies between 0 and 2, so the base width runs from 0.004 to 0.016. The sine below
    // then scales it by 0.6 to 1.0 along the stroke.
    const float width = 0.004f + 0.006f * (unit(random) + 1.0f);
    for (int n = 0; n < kNodes; ++n) {
      // The random kick is at most 0.15 * sqrt(3), about 0.26 long, against a unit heading, so the
      // sum cannot vanish and normalize stays defined.
      heading =
          glm::normalize(heading + 0.15f * glm::vec3(unit(random), unit(random), unit(random)));
      p += 0.008f * heading + glm::vec3(tremor(random), tremor(random), tremor(random));
      DrawingManager::DrawingNode node;
      node.position = p;
      node.normal = glm::normalize(glm::vec3(0.0f, -1.0f, 0.2f * unit(random)));
      node.color = palette[s % 4];
      node.width = width * (0.8f + 0.2f * std::sin(0.1f * n));
      node.strokeId = static_cast<uint16_t>(s);
      node.action = 1;
      node.brushMode = 1;
      stroke.push_back(node);
    }
    drawing.push_back(std::move(stroke));
  }
  return drawing;
}

// Appends the whole drawing to the manager's frame geometry. Nothing is cleared here, so the
// caller has to call ClearFrameGeometry before the next rebuild or the strokes pile up. Each
// stroke needs at least one node, because front() is read for the brush mode.
void Rebuild(DrawingManager& manager, const DrawingManager::Drawing& drawing) {
  for (const DrawingManager::Stroke& stroke : drawing) {
    for (const DrawingManager::DrawingNode& node : stroke)
      manager.AddVertexRGBA(node.position, node.width, glm::ivec4(glm::ivec3(node.color), 255),
                            node.normal);
    manager.CloseStroke();
    manager.PushStrokeBrushMode(stroke.front().brushMode);
  }
}

SB::Camera Camera() {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  // From 3 units away a 60 degree view reaches 3 * tan(30), about 1.73, to each side at the origin
  // and about 1.15 at the cube's near face, so all the starting points, within 1 of the centre,
  // are in view. The aspect of 1 matches the square target.
  camera.SetPosition(glm::vec3(0.0f, -3.0f, 0.0f));
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  return camera;
}

void BeginFrame(SB::FBO& fbo) {
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  // glClear obeys the depth mask. If an earlier draw left depth writes off, the old depth values
  // would survive and hide strokes of the new frame.
  glDepthMask(GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The limit: every stroke in one static buffer, drawn in one call.
struct SingleCall {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei indexCount = 0;

  // Copies the manager's current frame geometry, so it has to run after Rebuild and before
  // ClearFrameGeometry. It also needs a current GL context.
  explicit SingleCall(SB::Shader* program, const DrawingManager& manager) {
    std::vector<DrawingManager::BrushVertex> vertices;
    std::vector<uint32_t> indices;
    for (size_t j = 0; j < manager.GetFrameStrokeCount(); ++j) {
      const auto& list = manager.GetFrameVertices(j);
      // Indices are rebased on the vertices gathered so far, which is why they are pushed before
      // this stroke's vertices are inserted. After a first stroke of 200 vertices, the second
      // one's indices start at 200.
      for (size_t i = 0; i < list.size(); ++i)
        indices.push_back(static_cast<uint32_t>(vertices.size() + i));
      indices.push_back(0xFFFFFFFFu);
      vertices.insert(vertices.end(), list.begin(), list.end());
    }
    indexCount = static_cast<GLsizei>(indices.size());
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(vertices[0]), vertices.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.size() * 4, indices.data(), GL_STATIC_DRAW);
    // The offsets describe a 32-byte vertex: position at 0 (12 bytes), weight at 12 (4), normal at
    // 16 (12) and colour at 28 (4). They have to follow any change to BrushVertex. Colour bytes
    // are not normalised, so the shader receives 0 to 255.
    const struct {
      SB::Shader::StandardSlot slot;
      GLint n;
      GLenum type;
      size_t offset;
    } attributes[4] = {{SB::Shader::A_POS, 3, GL_FLOAT, 0},
                       {SB::Shader::A_WEIGHT, 1, GL_FLOAT, 12},
                       {SB::Shader::A_NORMAL, 3, GL_FLOAT, 16},
                       {SB::Shader::A_COLOR, 4, GL_UNSIGNED_BYTE, 28}};
    for (const auto& a : attributes) {
      const int location = program->GetStandardLocation(a.slot);
      // A negative location means the program has no such attribute, and passing it on would be a
      // GL error.
      if (location < 0) continue;
      glVertexAttribPointer(location, a.n, a.type, GL_FALSE, 32,
                            reinterpret_cast<const void*>(a.offset));
      glEnableVertexAttribArray(location);
    }
    // The vertex array is unbound first because it records the element buffer binding. The array
    // buffer binding is not part of it, as glVertexAttribPointer has already captured the buffer.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  void Draw(SB::Shader* program, SB::Camera& camera) {
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program->Use();
    const glm::mat4& V = camera.GetWorldToCameraMatrix();
    const glm::mat4& P = camera.GetProjectionMatrix();
    const auto set = [&](const char* name, const glm::mat4& m) {
      const int location = program->GetUniform(name).location;
      if (location != -1) glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(m));
    };
    set("u_WVP", P * V);
    set("u_WV", V);
    set("u_VP", P * V);
    set("u_P", P);
    const auto seti = [&](const char* name, int v) {
      const int location = program->GetUniform(name).location;
      if (location != -1) glUniform1i(location, v);
    };
    const auto set3 = [&](const char* name, glm::vec3 v) {
      const int location = program->GetUniform(name).location;
      if (location != -1) glUniform3fv(location, 1, glm::value_ptr(v));
    };
    set3("u_sunDirection", glm::vec3(1.0f, 0.0f, 1.0f));
    set3("u_sunLuminance", glm::vec3(0.5f));
    set3("u_skyLuminance", glm::vec3(0.8f));
    seti("u_brushMode", 1);
    seti("u_smoothing", 8);
    // A line strip with adjacency turns 200 vertices into 197 segments, numbered 0 to 196, and
    // kNodes - 4 is that last number.
    seti("u_lastPoint", kNodes - 4);
    glBindVertexArray(vao);
    glEnable(GL_PRIMITIVE_RESTART);
    glPrimitiveRestartIndex(0xFFFFFFFFu);
    glDrawElements(GL_LINE_STRIP_ADJACENCY, indexCount, GL_UNSIGNED_INT, nullptr);
    // Restart and culling are switched back so that this draw does not change the state under
    // which the manager draws the next frame.
    glDisable(GL_PRIMITIVE_RESTART);
    glBindVertexArray(0);
    glEnable(GL_CULL_FACE);
  }
};

double FrameMs(const std::chrono::steady_clock::time_point& start) {
  return BenchSecondsSince(start) * 1e3;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "DrawingBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("drawing", VELMORA_RESOURCES);
  int status = 0;
  {
    // The inner scope destroys the manager and the frame buffer while the GL context still exists;
    // the shaders and the window go after it.
    DrawingManager manager(nullptr);
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader(
        "FlatLitBrush.vs", "FlatLitBrush.gs", "FlatLitBrush.fs");
    if (!program->IsValid()) {
      std::fprintf(stderr, "DrawingBench: the brush program is not usable\n");
      return 1;
    }
    const DrawingManager::Drawing drawing = MakeDrawing();
    SB::Camera camera = Camera();
    SB::FBO fbo;
    if (fbo.Init(kSize, kSize, true, false, true, false) != 0) {
      std::fprintf(stderr, "DrawingBench: no frame buffer\n");
      return 1;
    }
    // One rebuild outside the timing supplies the geometry for the static buffer. It is cleared
    // again so that the first timed frame starts empty.
    Rebuild(manager, drawing);
    SingleCall single(program, manager);
    manager.ClearFrameGeometry();
    std::printf("%d strokes x %d nodes, %d x %d target\n", kStrokes, kNodes, kSize, kSize);
    for (int round = 0; round < 3; ++round) {
      std::vector<double> perStroke, rebuild, limit;
      for (int f = 0; f < kFrames; ++f) {
        BeginFrame(fbo);
        // Waits for the clear and any earlier work, so that neither is charged to the timed part.
        glFinish();
        auto start = std::chrono::steady_clock::now();
        Rebuild(manager, drawing);
        // Taken from the same start as the full frame, so the rebuild time is contained in
        // perStroke and must not be added to it.
        rebuild.push_back(FrameMs(start));
        manager.Draw(&camera);
        glFinish();
        perStroke.push_back(FrameMs(start));
        manager.ClearFrameGeometry();
        fbo.Unbind();

        // Both variants alternate within each iteration, so a change in machine load falls on both
        // sides of the ratio.
        BeginFrame(fbo);
        glFinish();
        start = std::chrono::steady_clock::now();
        single.Draw(program, camera);
        glFinish();
        limit.push_back(FrameMs(start));
        fbo.Unbind();
      }
      // The ratio is above 1 when the manager is slower: 30 ms against 20 ms gives 1.50. It is
      // only printed; missing the target does not change the exit status, while a GL error does.
      const double ours = Median(perStroke), peer = Median(limit);
      std::printf(
          "round %d: rebuild + draw, one call per stroke %.1f ms/frame (rebuild %.1f ms); one "
          "static buffer, one call %.1f ms/frame; ratio %.2f (target <= 2); load %s\n",
          round + 1, ours, Median(rebuild), peer, ours / peer, BenchLoadAverage().c_str());
      if (glGetError() != GL_NO_ERROR) status = 1;
    }
  }
  std::filesystem::remove_all(root);
  // Shader programs can only be freed while their context is current, so this comes before the
  // window is destroyed.
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

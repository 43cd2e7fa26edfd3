// The geometry renderer's per-frame costs, each against its peer in the same
// run:
//  - a neuron skeleton of 100,000 vertices closed with AddCylinderStrip, plus
//    10,000 glow points: CPU time of the Add calls per frame against filling
//    the same 20-byte vertices and indices into plain vectors (target at most
//    1.5 x);
//  - CPU time of submitting that frame with Draw (client-side arrays);
//  - Parse of a 1 MiB user-geometry text against a bare std::from_chars loop
//    over the same fields (target: at least half its speed, so at most 2 x).
// CPU times are the calling thread's (CLOCK_THREAD_CPUTIME_ID), so the GL
// driver's own rasterizer threads are not counted.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "BenchSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

// Builds one synthetic neuron and one geometry text from fixed seeds, and gives each to the
// renderer code and to a bare peer. AddFrame and FillPlain consume the same Skeleton, and main
// compares their lists before timing, so the ratio is between equal outputs. The vertices left by
// the last timed frame are then what both Draw and the bare GL loop submit, so the sections of
// main depend on their order. Parse and BareParse likewise read one text and must agree on the
// number of vertices first. A missed target is only printed; the exit code is nonzero only when
// setup or one of these checks fails.
struct InputVertex {
  glm::vec3 position;
  float size;
  glm::ivec4 color;
};

// A traced neuron: 500 branches of 200 vertices, each a random walk with
// wobble and tapering radius from a point on an earlier branch; annotation
// points scattered around it.
struct Skeleton {
  std::vector<std::vector<InputVertex>> branches;
  std::vector<InputVertex> glowPoints;
};

Skeleton MakeSkeleton() {
  Skeleton skeleton;
  // The fixed seed keeps the workload comparable from run to run on one toolchain.
  std::mt19937 random(20);
  std::normal_distribution<float> wobble(0.0f, 0.004f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int b = 0; b < 500; ++b) {
    glm::vec3 p(0.0f);
    // Branch 0 starts at the origin because there is no parent yet, and the modulo below would
    // divide by zero on the empty list.
    if (b > 0) {
      const auto& parent = skeleton.branches[random() % skeleton.branches.size()];
      p = parent[random() % parent.size()].position;
    }
    // The small offset keeps a draw of three zeros from being normalized at zero length, which
    // would turn the whole branch into NaN.
    glm::vec3 direction =
        glm::normalize(glm::vec3(unit(random), unit(random), unit(random)) + glm::vec3(1e-3f));
    float radius = 0.004f + 0.01f * std::abs(unit(random));
    const glm::ivec4 color(140 + random() % 100, 120 + random() % 80, 60 + random() % 60, 255);
    std::vector<InputVertex> branch;
    for (int i = 0; i < 200; ++i) {
      // The wobble is scaled to a deviation of 0.08 per axis, so the unit direction bends gently.
      // With steps of 0.005, each branch is a path about 1.0 long.
      direction = glm::normalize(direction +
                                 glm::vec3(wobble(random), wobble(random), wobble(random)) * 20.0f);
      p += direction * 0.005f;
      // Without noise the taper leaves 0.995^200, about 37 percent, of the starting radius. The
      // floor of 0.0015 stops thin branches from reaching zero or a negative radius through the
      // noise.
      radius = std::max(0.0015f, radius * 0.995f + wobble(random) * 0.05f);
      branch.push_back({p, radius, color});
    }
    skeleton.branches.push_back(std::move(branch));
  }
  for (int i = 0; i < 10000; ++i)
    skeleton.glowPoints.push_back(
        {glm::vec3(unit(random), unit(random), unit(random)) * 1.2f,
         0.01f + 0.01f * std::abs(unit(random)),
         glm::ivec4(255, 200 + random() % 56, random() % 80, 200 + random() % 56)});
  return skeleton;
}

// The closing call turns the vertices added since the previous one into a primitive, so
// AddCylinderStrip has to follow each branch; moved out of the loop, it would join the end of one
// branch to the start of the next. The glow points come last and are closed by AddPoints.
void AddFrame(GeometryRenderer& renderer, const Skeleton& skeleton) {
  for (const auto& branch : skeleton.branches) {
    for (const InputVertex& v : branch) renderer.AddVertex(v.position, v.size, v.color);
    renderer.AddCylinderStrip();
  }
  for (const InputVertex& v : skeleton.glowPoints) renderer.AddVertex(v.position, v.size, v.color);
  renderer.AddPoints();
}

// The peer: the same vertices and indices into plain vectors.
struct PlainLists {
  std::vector<GeometryVertex> vertices;
  std::vector<uint32_t> spheres, cylinders, points;
};

void FillPlain(PlainLists& lists, const Skeleton& skeleton) {
  // Clearing a vector keeps its capacity, so after the first fill the timed frames measure writing
  // and not allocation.
  lists.vertices.clear();
  lists.spheres.clear();
  lists.cylinders.clear();
  lists.points.clear();
  auto push = [&](const InputVertex& v) {
    GeometryVertex out;
    out.position = v.position;
    out.size = v.size;
    // The narrowing loses nothing here, since MakeSkeleton keeps all channels within 0 to 255.
    for (int c = 0; c < 4; ++c) out.color[c] = static_cast<uint8_t>(v.color[c]);
    lists.vertices.push_back(out);
    return static_cast<uint32_t>(lists.vertices.size() - 1);
  };
  for (const auto& branch : skeleton.branches) {
    // This zero is never stored: the first vertex of a branch adds no cylinder. Branch 1 starts at
    // index 200, so its first pair is 200, 201 and its next 201, 202. A branch of 200 vertices
    // gives 199 pairs, or 398 indices, and 500 branches give 199,000.
    uint32_t previous = 0;
    for (size_t i = 0; i < branch.size(); ++i) {
      const uint32_t index = push(branch[i]);
      if (i > 0) {
        lists.cylinders.push_back(previous);
        lists.cylinders.push_back(index);
      }
      // Each branch vertex gets one sphere index, the ends included, which makes 100,000 in all.
      lists.spheres.push_back(index);
      previous = index;
    }
  }
  for (const InputVertex& v : skeleton.glowPoints) lists.points.push_back(push(v));
}

// Drawn strokes as tools share them: random walks with three decimals, 4 to
// 60 vertices per group, all four markers; just under 1 MiB.
std::string MakeText() {
  std::mt19937 random(111);
  std::normal_distribution<float> step(0.0f, 0.01f);
  const char* markers[] = {"l:", "p:", "c:", "s:"};
  std::string text;
  char buffer[128];
  while (true) {
    std::string group;
    glm::vec3 p(step(random) * 100.0f, step(random) * 100.0f, step(random) * 100.0f);
    // The remainder is 0 to 56, so a group has 4 to 60 vertices.
    const int count = 4 + static_cast<int>(random() % 57);
    const int r = random() % 256, g = random() % 256, b = random() % 256;
    for (int i = 0; i < count; ++i) {
      p += glm::vec3(step(random), step(random), step(random));
      std::snprintf(buffer, sizeof buffer, "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;", p.x, p.y, p.z,
                    0.002f + std::abs(step(random)), r, g, b, 255);
      group += buffer;
    }
    group += markers[random() % 4];
    // The size is tested before appending, so the text stays within the parser's limit and ends on
    // a complete group with its marker.
    if (text.size() + group.size() > UserGeometrySync::kMaxParsedBytes) break;
    text += group;
  }
  return text;
}

// The least a reader of the same fields does: four floats and four ints per
// record with std::from_chars, separators skipped.
double BareParse(const std::string& text, size_t& records) {
  const char* p = text.data();
  const char* end = p + text.size();
  double sum = 0.0;
  records = 0;
  while (p < end) {
    // Steps over a group's marker one character at a time: for "l:" first the letter, then the
    // colon. A record starts with a digit or a minus sign and so never matches.
    if (*p == ':' || (*p >= 'a' && *p <= 'z')) {
      ++p;
      continue;
    }
    float f[4];
    int n[4];
    // from_chars stops at the separator and the +1 steps over it, a comma within the record or the
    // semicolon at its end. This relies on MakeText's exact format, with one separator after each
    // field and no spaces; nothing here checks for errors.
    for (float& v : f) p = std::from_chars(p, end, v).ptr + 1;
    for (int& v : n) p = std::from_chars(p, end, v).ptr + 1;
    sum += f[0] + f[1] + f[2] + f[3] + n[0] + n[1] + n[2] + n[3];
    ++records;
  }
  return sum;
}

// A minimal host for UserGeometrySync: it supplies a renderer that receives the parsed vertices,
// and answers the multiplayer and narration queries with zero or false.
class BenchCore : public IUserGeometryCore {
 public:
  GeometryRenderer* GetGeometryRenderer() override { return &renderer; }
  int GetMultiplayerState() override { return 0; }
  bool IsMultiplayerActiveState() override { return false; }
  int GetUserId() override { return 0; }
  uint32_t GetClientSlots() override { return 0; }
  void UpdateUserGeometry(const std::string&) override {}
  int GetNarrationState() override { return 0; }
  void ReadUserGeometryList(std::vector<std::string>&) override {}
  GeometryRenderer renderer{0};
};

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!glfwInit()) {
    // The variable survives the exec, so a second failure under xvfb-run ends with the message
    // below instead of starting over endlessly. execlp returns only if it could not start the
    // program, and control then reaches the same message.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "GeometryRendererBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "GeometryRendererBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // ---- Add calls against plain vectors ----
  const Skeleton skeleton = MakeSkeleton();
  GeometryRenderer renderer(10);
  renderer.LoadShaders();
  for (int i = 0; i < GeometryRenderer::PROGRAM_COUNT; ++i)
    if (!renderer.GetProgram(static_cast<GeometryRenderer::Program>(i))->IsValid()) {
      std::fprintf(stderr, "GeometryRendererBench: program %d did not build\n", i);
      return 1;
    }
  PlainLists plain;
  AddFrame(renderer, skeleton);  // warm-up: lists reach their frame size
  FillPlain(plain, skeleton);
  // On a mismatch the times would compare different work, so the program stops. Equal index lists
  // also show that both sides number the vertices alike and keep the branches apart.
  if (renderer.GetVertices().size() != plain.vertices.size() ||
      renderer.GetCylinderIndices() != plain.cylinders ||
      renderer.GetSphereIndices() != plain.spheres) {
    std::fprintf(stderr, "GeometryRendererBench: the peer does not fill the same lists\n");
    return 1;
  }
  constexpr int kFrames = 31;
  std::vector<double> addTimes, plainTimes;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Cleared before the clock starts, so only the Add calls count, and the lists don't grow from
    // frame to frame. Both fills share an iteration, so a change in machine load tends to affect
    // them alike.
    renderer.Clear(false);
    double start = ThreadMilliseconds();
    AddFrame(renderer, skeleton);
    addTimes.push_back(ThreadMilliseconds() - start);
    start = ThreadMilliseconds();
    FillPlain(plain, skeleton);
    plainTimes.push_back(ThreadMilliseconds() - start);
  }
  const double addMs = Median(addTimes), plainMs = Median(plainTimes);
  std::printf("frame: %zu vertices, %zu sphere, %zu cylinder and %zu point indices\n",
              renderer.GetVertices().size(), renderer.GetSphereIndices().size(),
              renderer.GetCylinderIndices().size(), renderer.GetPointIndices().size());
  std::printf("Add calls: %.2f ms CPU per frame; plain vectors: %.2f ms (medians of %d)\n", addMs,
              plainMs, kFrames);
  // For example, 3.0 ms against 2.0 ms gives 1.50 and still meets the target.
  std::printf("ratio %.2f (target at most 1.50): %s\n", addMs / plainMs,
              addMs / plainMs <= 1.5 ? "met" : "MISSED");

  // ---- Draw submission ----
  SB::Camera camera;
  // The view looks along +y with z up. The glow points reach 1.2 on each axis, so their nearest
  // face is 2.8 from the camera, where a 60 degree view extends about 1.62 from the centre and
  // contains them all.
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetPosition(glm::vec3(0.0f, -4.0f, 0.0f));
  camera.SetTarget(glm::vec3(0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  SB::FBO fbo;
  if (fbo.Init(1024, 1024, true, false, true, false) != 0) {
    std::fprintf(stderr, "GeometryRendererBench: no frame buffer\n");
    return 1;
  }
  fbo.Bind();
  // The context's viewport starts at the size of the 64 x 64 window, so it is set to match the
  // frame buffer.
  glViewport(0, 0, 1024, 1024);
  // The peer: the same three lists drawn straight with glDrawElements, with
  // the programs, uniforms and blend and depth state the renderer's Draw
  // left behind.
  auto bareDraw = [&] {
    const auto* vertices = renderer.GetVertices().data();
    auto drawList = [&](GeometryRenderer::Program which, GLenum mode,
                        const std::vector<uint32_t>& list) {
      const GLuint program = renderer.GetProgram(which)->GetProgramID();
      glUseProgram(program);
      const GLint pos = glGetAttribLocation(program, "a_pos");
      const GLint weight = glGetAttribLocation(program, "a_weight");
      const GLint color = glGetAttribLocation(program, "a_color");
      glEnableVertexAttribArray(pos);
      // These are addresses in client memory, which GL accepts as such only while no array buffer
      // is bound; the same holds for the index list and the element buffer. The stride of 20 is 12
      // bytes of position, 4 of size and 4 of color.
      glVertexAttribPointer(pos, 3, GL_FLOAT, GL_FALSE, 20, &vertices->position);
      glEnableVertexAttribArray(weight);
      glVertexAttribPointer(weight, 1, GL_FLOAT, GL_FALSE, 20, &vertices->size);
      glEnableVertexAttribArray(color);
      // Unnormalized, so the shader receives channels as 0 to 255 and not 0 to 1.
      glVertexAttribPointer(color, 4, GL_UNSIGNED_BYTE, GL_FALSE, 20, vertices->color);
      glDrawElements(mode, static_cast<GLsizei>(list.size()), GL_UNSIGNED_INT, list.data());
      glDisableVertexAttribArray(pos);
      glDisableVertexAttribArray(weight);
      glDisableVertexAttribArray(color);
    };
    // Culling as Draw has it: on for the spheres, off for the tubes and points.
    glEnable(GL_CULL_FACE);
    drawList(GeometryRenderer::PROGRAM_SPHERES, GL_POINTS, renderer.GetSphereIndices());
    glDisable(GL_CULL_FACE);
    drawList(GeometryRenderer::PROGRAM_CYLINDERS, GL_LINES, renderer.GetCylinderIndices());
    drawList(GeometryRenderer::PROGRAM_POINTS, GL_POINTS, renderer.GetPointIndices());
    glEnable(GL_CULL_FACE);
    glUseProgram(0);
    // The raw glUseProgram calls above bypass SB::Shader, so its idea of the current program is
    // dropped before the next renderer.Draw.
    SB::Shader::InvalidateCurrentProgram();
  };
  std::vector<double> submitTimes, bareSubmitTimes, frameTimes;
  for (int frame = 0; frame < 11; ++frame) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Waiting for the clear to finish keeps its cost out of the times that follow.
    glFinish();
    const double wallStart = glfwGetTime();
    const double drawStart = ThreadMilliseconds();
    renderer.Draw(&camera);
    const double submitted = ThreadMilliseconds();
    glFinish();
    const double wallEnd = glfwGetTime();
    // Color and depth are cleared again so that the bare draw doesn't meet the depth values left
    // by Draw.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    const double bareStart = ThreadMilliseconds();
    bareDraw();
    const double bareSubmitted = ThreadMilliseconds();
    glFinish();
    // The first frame serves as warm-up and is dropped, leaving ten samples.
    if (frame > 0) {
      submitTimes.push_back(submitted - drawStart);
      bareSubmitTimes.push_back(bareSubmitted - bareStart);
      frameTimes.push_back((wallEnd - wallStart) * 1e3);
    }
  }
  fbo.Unbind();
  std::printf(
      "Draw submission: %.2f ms CPU; the same lists by bare glDrawElements: %.2f ms (medians of "
      "%zu; "
      "the software driver shades vertices on the submitting thread)\n",
      Median(submitTimes), Median(bareSubmitTimes), submitTimes.size());
  std::printf("Draw with the driver finishing the frame: %.1f ms wall (1024 x 1024)\n",
              Median(frameTimes));

  // ---- Parse against a bare from_chars loop ----
  const std::string text = MakeText();
  size_t records = 0;
  // Writing the sum to a volatile keeps the compiler from discarding the parse whose time is
  // measured.
  volatile double sink = BareParse(text, records);
  BenchCore core;
  UserGeometrySync sync(&core);
  SetLoggingFunc(nullptr);
  sync.Parse(text);
  if (core.renderer.GetVertices().size() != records) {
    std::fprintf(stderr, "GeometryRendererBench: Parse read %zu vertices, the bare loop %zu\n",
                 core.renderer.GetVertices().size(), records);
    return 1;
  }
  std::vector<double> parseTimes, bareTimes;
  for (int run = 0; run < 21; ++run) {
    // Without this, the vertices of all runs would pile up in the renderer; it stays outside the
    // timed span.
    core.renderer.Clear(false);
    double start = ThreadMilliseconds();
    sync.Parse(text);
    parseTimes.push_back(ThreadMilliseconds() - start);
    start = ThreadMilliseconds();
    sink = sink + BareParse(text, records);
    bareTimes.push_back(ThreadMilliseconds() - start);
  }
  const double parseMs = Median(parseTimes), bareMs = Median(bareTimes);
  std::printf("text: %zu bytes, %zu vertices\n", text.size(), records);
  // Bytes per millisecond divided by 1000 is MB/s: 1,048,576 bytes in 10 ms come to about 105
  // MB/s.
  std::printf(
      "Parse: %.2f ms (%.0f MB/s); bare from_chars loop: %.2f ms (%.0f MB/s) (medians of 21)\n",
      parseMs, text.size() / parseMs / 1e3, bareMs, text.size() / bareMs / 1e3);
  // The quotient is inverted compared with the Add ratio, so higher is better: 5 ms bare against 8
  // ms for Parse gives 0.63, which meets the target.
  std::printf("speed %.2f of the bare loop (target at least 0.50): %s\n", bareMs / parseMs,
              bareMs / parseMs >= 0.5 ? "met" : "MISSED");

  // Shaders are released while the context still exists. The locals renderer, fbo and core live
  // until main returns, so their destructors run after the entry-point flag has been cleared and
  // the window destroyed.
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

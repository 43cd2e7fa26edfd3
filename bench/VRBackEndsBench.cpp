// Display back ends on llvmpipe, one 1920 x 1080 window:
// - a frame of the desktop back end (NullVR) and of the anaglyph back end
//   drawing the same fixed scene (a noise-textured relief of 32,768
//   triangles), each frame finished with glFinish; the anaglyph frame
//   against a single-eye frame (target at most 2.2x) and against two plain
//   renders of the scene, medians of interleaved runs;
// - the transfer function's strip rebuilt from 16 points (255 texels),
//   against the 50 us limit and, for scale, a bare interpolation loop over
//   the same points.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/AnaglyphVR/AnaglyphVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

using Clock = std::chrono::steady_clock;
// The xvfb-run screen in main repeats this size as text, so a change here has to be made there as
// well.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// Installed through SetLoggingFunc. It drops the message unformatted, so logging adds neither
// output nor formatting time to the figures.
void Silent(const char*, va_list) {}

// Takes a copy, so the caller's samples keep their order. The vector must not be empty. The runs
// here have 7 or 9 samples, so the element picked is the true middle one.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A relief of 128 x 128 quads with a noise texture: what a scene of data
// costs to draw, not a flat clear.
class Scene {
 public:
  // Needs a current OpenGL context with its entry points loaded. The objects made here last until
  // that context is destroyed at the end of main.
  Scene() {
    // Locations 0 and 1 must match the two attribute pointers set up below.
    const char* vs =
        "#version 330 core\n"
        "layout(location = 0) in vec3 p; layout(location = 1) in vec2 uv;\n"
        "uniform mat4 mvp; out vec2 t;\n"
        "void main() { t = uv; gl_Position = mvp * vec4(p, 1.0); }\n";
    // Two texture lookups at different scales give each fragment some real work. The sampler is
    // never assigned a unit, so it keeps the default 0, which is the unit Draw binds.
    const char* fs =
        "#version 330 core\n"
        "in vec2 t; uniform sampler2D noise; out vec4 o;\n"
        "void main() { vec4 a = texture(noise, t * 3.0); vec4 b = texture(noise, t * 11.0 + 0.3);\n"
        "  o = vec4(mix(a.rgb, b.gbr, 0.35), 1.0); }\n";
    m_program = glCreateProgram();
    for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
      const GLuint s = glCreateShader(kind);
      glShaderSource(s, 1, &text, nullptr);
      glCompileShader(s);
      glAttachShader(m_program, s);
      // A shader deleted while attached is only marked for deletion, so the program can still link
      // with it.
      glDeleteShader(s);
    }
    glLinkProgram(m_program);

    std::mt19937 random(26);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    constexpr int kTex = 512;
    std::vector<uint8_t> texels(kTex * kTex * 4);
    for (int y = 0; y < kTex; ++y)
      for (int x = 0; x < kTex; ++x)
        for (int c = 0; c < 4; ++c) {
          // The wave stays between 68 and 188 and the noise is added on top. A noise value of 3 at
          // the peak gives 188 + 75 = 263, which the clamp brings to 255. Converting an
          // out-of-range float to uint8_t would be undefined.
          const float base = 128.0f + 60.0f * std::sin(0.05f * x + 1.7f * c) * std::cos(0.031f * y);
          texels[(y * kTex + x) * 4 + c] =
              static_cast<uint8_t>(std::clamp(base + 25.0f * noise(random), 0.0f, 255.0f));
        }
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTex, kTex, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The minifying filter chosen next reads mip levels, so they have to exist. They are built
    // from the level just uploaded.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);

    constexpr int kGrid = 128;
    std::vector<float> v;
    auto vertex = [&](int i, int j) {
      // The relief spans x from -3 to 3 and z from -2 to 2 at about y = 3, straight ahead of the
      // camera that main places at the origin looking along +y.
      const float x = -3.0f + 6.0f * i / kGrid;
      const float z = -2.0f + 4.0f * j / kGrid;
      // The noise is drawn anew on each call, so vertices at the same grid corner differ slightly
      // in height and could not be merged through an index buffer.
      const float h = 0.3f * std::sin(2.1f * x) * std::cos(1.7f * z) + 0.05f * noise(random);
      v.insert(v.end(), {x, 3.0f + h, z, static_cast<float>(i) / kGrid, static_cast<float>(j) / kGrid});
    };
    for (int i = 0; i < kGrid; ++i)
      for (int j = 0; j < kGrid; ++j) {
        vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1);
        vertex(i, j), vertex(i + 1, j + 1), vertex(i, j + 1);
      }
    // Five floats make a vertex: three of position, two of texture coordinate. 128 * 128 quads of
    // 6 vertices give 98,304, or 32,768 triangles.
    m_count = static_cast<GLsizei>(v.size() / 5);
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
  }
  GLsizei Triangles() const { return m_count / 3; }
  // Clears (under the current colour mask) and draws with the eye's view.
  void Draw(const SB::VR::EyeInfo& info) const {
    const float n = 0.05f;
    // The tangents are positive sizes from the view axis, so left and down are negated.
    // Multiplying by n puts them on the near plane: tanLeft = 1 gives a left edge at -0.05.
    const glm::mat4 p = glm::frustum(-info.tanLeft * n, info.tanRight * n, -info.tanDown * n, info.tanUp * n, n, 50.0f);
    // The product of translation and info.view is the eye's pose in the world, and its inverse
    // takes world points into eye space.
    const glm::mat4 mvp = p * glm::inverse(glm::translate(glm::mat4(1.0f), info.eyePosition) * info.view);
    glClearColor(0.02f, 0.02f, 0.03f, 1.0f);
    // Clearing depth on each call matters when the scene is drawn twice: otherwise the second draw
    // would fail the depth test against the first and cost less than a full render.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glUseProgram(m_program);
    glUniformMatrix4fv(glGetUniformLocation(m_program, "mvp"), 1, GL_FALSE, &mvp[0][0]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glBindVertexArray(m_vao);
    glDrawArrays(GL_TRIANGLES, 0, m_count);
    // Leaves no vertex array, program or depth test active for the back end's own passes that
    // follow.
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
  }

 private:
  GLuint m_program = 0;
  GLuint m_texture = 0;
  GLuint m_vao = 0;
  GLuint m_vbo = 0;
  GLsizei m_count = 0;
};

SB::ScreenBufferSizes Sizes() {
  SB::ScreenBufferSizes s;
  // Window and framebuffer have the same size, so no scaling between them enters the figures.
  s.m_framebufferWidth = s.m_windowWidth = kWidth;
  s.m_framebufferHeight = s.m_windowHeight = kHeight;
  return s;
}

// One frame in the application's order; `draws` scene draws per eye.
void RunFrame(SB::VR::IVR& vr, const Scene& scene, int draws, const SB::VR::EyeInfo* fixedView) {
  vr.SetViewportSize(Sizes());
  for (int eye = 0; eye < vr.GetEyeCount(); ++eye) {
    SB::VR::EyeInfo info;
    vr.BeginEye(eye, info);
    vr.UpdateEye();
    vr.GetDepthTexture(eye);
    vr.BindEyeFramebuffer();
    for (int d = 0; d < draws; ++d) scene.Draw(fixedView ? *fixedView : info);
    vr.ResolveEye(eye);
  }
  vr.Present(Sizes());
  // OpenGL calls may return before the drawing is done. Waiting here puts the whole frame inside
  // the caller's clock instead of just the submission.
  glFinish();
}

}  // namespace

int main(int argc, char** argv) {
  if (!glfwInit()) {
    // The variable marks the second start, so a failure under xvfb-run ends with the message
    // instead of starting the program again and again. execlp returns only when it fails, and
    // control then falls through to the same message.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "VRBackEndsBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "VRBackEndsBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  // Follows glfwMakeContextCurrent, since the engine's OpenGL calls need a current context.
  SB::GL::SetEntryPointsLoaded(true);
  std::printf("renderer: %s, %d x %d\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kWidth, kHeight);

  // The process id keeps runs at the same time from sharing a directory.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("velmora-vr-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  // Set before the configuration is initialised and loaded, so code that follows the XDG variables
  // looks in the bench's own directories and not in the user's.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  SetLoggingFunc(Silent);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  // Comes after LoadConfig, so a loaded value cannot replace it.
  ConfigManager::SetBoolVariable("MSAA", false);

  {
    // The block destroys the back ends, the scene and the core while the context is still current.
    // Destruction runs in reverse order, so the anaglyph back end goes before the core it points
    // to.
    Core core(glm::ivec2(96, 96));
    core.GetCamera()->SetPosition(glm::vec3(0.0f));
    core.GetCamera()->SetUp(glm::vec3(0, 0, 1));
    core.GetCamera()->SetDirection(glm::vec3(0, 1, 0));
    Scene scene;
    std::printf("scene: %d triangles, 512 x 512 noise texture\n", scene.Triangles());

    SB::VR::NullVR plain;
    plain.Init(kWidth, kHeight);
    plain.InitBuffers();
    SB::VR::AnaglyphVR anaglyph(&core);
    anaglyph.Init(kWidth, kHeight);
    anaglyph.InitBuffers();
    // The plain frames draw the scene as the left eye sees it.
    SB::VR::EyeInfo leftEye;
    // Called outside a frame just to fill in leftEye. The colour mask is then opened fully,
    // because a mask left over from this eye would also limit the plain frames.
    anaglyph.BeginEye(0, leftEye);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    for (int warm = 0; warm < 3; ++warm) {
      RunFrame(plain, scene, 1, &leftEye);
      RunFrame(anaglyph, scene, 1, nullptr);
    }
    constexpr int kRuns = 7;
    constexpr int kFrames = 5;
    std::vector<double> single, twice, stereo;
    // Each run times the three kinds of frame in turn, so a slow drift in machine load affects
    // them alike and the ratios stay meaningful.
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = Clock::now();
      for (int f = 0; f < kFrames; ++f) RunFrame(plain, scene, 1, &leftEye);
      single.push_back(Seconds(Clock::now() - t0) / kFrames * 1e3);
      t0 = Clock::now();
      // Two scene draws in a frame with one eye and one present: the drawing work of a stereo
      // frame without its second eye pass.
      for (int f = 0; f < kFrames; ++f) RunFrame(plain, scene, 2, &leftEye);
      twice.push_back(Seconds(Clock::now() - t0) / kFrames * 1e3);
      t0 = Clock::now();
      for (int f = 0; f < kFrames; ++f) RunFrame(anaglyph, scene, 1, nullptr);
      stereo.push_back(Seconds(Clock::now() - t0) / kFrames * 1e3);
    }
    const double s = Median(single);
    const double t = Median(twice);
    const double a = Median(stereo);
    std::printf("NullVR frame (one eye): %.2f ms (median of %d x %d)\n", s, kRuns, kFrames);
    std::printf("NullVR frame with the scene drawn twice: %.2f ms\n", t);
    std::printf("AnaglyphVR frame (two eyes): %.2f ms\n", a);
    // With s = 10, t = 19 and a = 21 ms this prints 2.10x and met, and the next line shows an
    // overhead of +2.00 ms beyond the drawing itself.
    std::printf("anaglyph / single-eye frame: %.2fx (target at most 2.2x: %s)\n", a / s, a / s <= 2.2 ? "met" : "MISSED");
    std::printf("anaglyph / two plain renders: %.2fx (overhead %+.2f ms)\n", a / t, a - t);
  }

  // ---- Transfer-function strip ----
  std::mt19937 random(9104);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<TransferFunction::ColorPoint> colors;
  std::vector<TransferFunction::OpacityPoint> opacities;
  // The positions are random and unsorted, which is why the bare loop sorts its copy first.
  for (int i = 0; i < 16; ++i) {
    colors.emplace_back(unit(random), glm::vec3(unit(random), unit(random), unit(random)));
    opacities.emplace_back(unit(random), unit(random));
  }
  TransferFunction function(colors, opacities);
  constexpr int kRebuilds = 20000;
  std::vector<double> strip, bare;
  volatile uint8_t sink = 0;
  for (int run = 0; run < 9; ++run) {
    auto t0 = Clock::now();
    for (int i = 0; i < kRebuilds; ++i) function.ComputeRaster();
    strip.push_back(Seconds(Clock::now() - t0) / kRebuilds * 1e6);
    // The same interpolation over presorted points into a plain array.
    std::vector<TransferFunction::ColorPoint> c = colors;
    // Sorted outside the clock. The loop below moves k forward only, so it needs ascending
    // positions.
    std::sort(c.begin(), c.end(), [](auto& x, auto& y) { return x.first < y.first; });
    uint8_t out[255 * 4];
    t0 = Clock::now();
    for (int r = 0; r < kRebuilds; ++r) {
      size_t k = 1;
      for (int i = 0; i < 255; ++i) {
        const float v = static_cast<float>(i) / 255.0f;
        // k is the upper end of the current segment and stops at the last point, so c[k] stays in
        // range.
        if (v > c[k].first && k + 1 < c.size()) ++k;
        // With points at 0.1 and 0.3, texel 51 has v = 0.2 and w = 0.5, an even mix. The clamp
        // gives texels before the first point its colour and those after the last point the last
        // colour.
        const float w = std::clamp((v - c[k - 1].first) / (c[k].first - c[k - 1].first), 0.0f, 1.0f);
        const glm::vec3 rgb = (c[k - 1].second * (1.0f - w) + c[k].second * w) * 255.0f;
        out[i * 4] = static_cast<uint8_t>(rgb.r);
        out[i * 4 + 1] = static_cast<uint8_t>(rgb.g);
        out[i * 4 + 2] = static_cast<uint8_t>(rgb.b);
        out[i * 4 + 3] = static_cast<uint8_t>(w * 255.0f);
      }
      // Reading a byte of the result into a volatile keeps the compiler from removing the loop.
      // 1020 is the size of out, so the index stays inside it.
      sink = sink + out[r % 1020];
    }
    bare.push_back(Seconds(Clock::now() - t0) / kRebuilds * 1e6);
  }
  // The median is in microseconds per rebuild, from nine runs that alternate with the bare loop.
  const double rebuild = Median(strip);
  std::printf("strip rebuild, 16 colour + 16 opacity points, 255 texels: %.2f us (median of 9 x %d)\n", rebuild, kRebuilds);
  std::printf("bare interpolation loop, presorted, plain array: %.2f us\n", Median(bare));
  std::printf("strip target below 50 us: %s\n", rebuild < 50.0 ? "met" : "MISSED");

  // Shaders are released while the context still exists. Only then are the entry points marked as
  // gone and the window destroyed.
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::filesystem::remove_all(home);
  // A missed target appears in the printed text alone and does not change the exit status.
  return 0;
}

// The FXAA pass over a 1920 x 1080 frame against a plain full-screen copy
// drawn with the same screen rectangle, in the same run (target: the pass at
// most 4 x the copy). The frame looks like a rendered view: a noisy, textured
// volume-like background with hard, aliased edges of shapes drawn over it.
// Times are wall-clock per pass with glFinish (on llvmpipe the rasterizer
// works in the driver's threads); the two passes alternate so that both see
// the same load, and the ratio is the median of the per-pair ratios.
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
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"
#include "postprocessing/PostProcessing.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

const char* const kCopyVertex = R"(#version 450 compatibility
in vec3 a_pos;
in vec2 a_uv;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos.xy, -1.0, 1.0);
}
)";
const char* const kCopyFragment = R"(#version 450 compatibility
uniform sampler2D u_filterTexture;
in vec2 v_uv;
out vec4 fragColor;
void main() { fragColor = texture(u_filterTexture, v_uv); }
)";

// Smooth structures with grain, then circles and slanted bars with hard
// edges on top.
std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  std::mt19937 random(12345);
  std::normal_distribution<float> grain(0.0f, 9.0f);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float fx = x / 97.0f, fy = y / 61.0f;
      float r = 60 + 40 * std::sin(fx) * std::cos(fy * 0.7f) + grain(random);
      float g = 50 + 35 * std::sin(fx * 0.6f + fy) + grain(random);
      float b = 80 + 45 * std::cos(fx * 0.3f - fy * 1.3f) + grain(random);
      for (int c = 0; c < 12; ++c) {
        const float cx = 160.0f + 140.0f * c, cy = 200.0f + 60.0f * (c % 5);
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 70.0f * 70.0f) {
          r = 230, g = 200 - 10 * c, b = 40;
        }
      }
      if (std::fmod(x + 0.37f * y, 240.0f) < 18.0f && y > 500) r = g = b = 245;
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0.0f, 255.0f));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0.0f, 255.0f));
      p[3] = 255;
    }
  return pixels;
}

double Milliseconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Wall time of one pass, finished.
template <typename Pass>
double TimeOnce(Pass& pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  glFinish();
  return Milliseconds(start);
}

struct PairTimes {
  double first = 0.0, second = 0.0, ratio = 0.0;
};

// The two passes alternate, so both see the same load on a shared machine;
// medians of each and of the per-pair ratios.
template <typename A, typename B>
PairTimes TimePair(A a, B b, int runs) {
  TimeOnce(a);  // warm-up: programs and textures reach the driver
  TimeOnce(b);
  std::vector<double> as, bs, ratios;
  for (int i = 0; i < runs; ++i) {
    const double ta = TimeOnce(a);
    const double tb = TimeOnce(b);
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(ta / tb);
  }
  return {Median(as), Median(bs), Median(ratios)};
}

template <typename Pass>
double TimePass(Pass pass, int runs) {
  TimeOnce(pass);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(TimeOnce(pass));
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!glfwInit()) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "PostProcessingBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "PostProcessingBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  // The setting is read from a settings folder of this run's own.
  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() / ("velmora-fxaa-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", settings.c_str(), 1);
  ConfigManager::Init();
  ConfigManager::SetBoolVariable("FXAA", true);
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // The view: the frame in an sRGB target, as the application's eye buffers.
  SB::FBO view;
  SB::FBO source;
  if (view.Init(kWidth, kHeight, true, false, true, true) != 0 ||
      source.Init(kWidth, kHeight, false, true, true, true) != 0) {
    std::fprintf(stderr, "PostProcessingBench: frame buffers incomplete\n");
    return 1;
  }
  const std::vector<uint8_t> frame = MakeFrame();
  source.GetColorTexture()->Bind(0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());

  PostProcessing post;
  post.Init();
  post.UpdateFromSettings();
  if (!post.IsAnyEnabled() || !post.GetPasses()[0].program->IsValid()) {
    std::fprintf(stderr, "PostProcessingBench: the FXAA program did not build\n");
    return 1;
  }
  post.SetFilterSize(glm::vec2(kWidth, kHeight));

  SB::Shader copy;
  const std::string vs = kCopyVertex, fs = kCopyFragment;
  if (!copy.LoadFromFiles(SB::FileHandle(new SB::MemoryFileCopy(vs.data(), vs.size()), "copy.vs"),
                          SB::FileHandle(new SB::MemoryFileCopy(fs.data(), fs.size()), "copy.fs"),
                          SB::FileHandle(), "", "copy")) {
    std::fprintf(stderr, "PostProcessingBench: the copy program did not build\n");
    return 1;
  }
  SB::QuadShape quad;
  SB::Shape::Rebuild(quad, glm::vec2(0.0f), glm::vec2(1.0f));

  view.Bind();
  glViewport(0, 0, kWidth, kHeight);
  source.BindColorTexture(0);
  constexpr int kRuns = 41;
  const PairTimes pair = TimePair([&] { post.Draw(); },
                                  [&] {
                                    copy.Use();
                                    glUniform1i(copy.GetUniform("u_filterTexture").location, 0);
                                    glEnable(GL_FRAMEBUFFER_SRGB);
                                    glDepthMask(GL_FALSE);
                                    quad.Draw(&copy);
                                    glDepthMask(GL_TRUE);
                                  },
                                  kRuns);
  // The whole per-view pass of the application: copy out, then filter back.
  SB::FBO postTarget;
  postTarget.Init(1, 1, false, true, true, true);
  const double viewPassMs = TimePass(
      [&] {
        view.Bind();
        RunViewPass(post, postTarget, glm::ivec2(kWidth, kHeight));
      },
      kRuns);
  glDisable(GL_FRAMEBUFFER_SRGB);

  std::printf("FXAA pass, 1920x1080:              %8.2f ms (median of %d, alternating)\n",
              pair.first, kRuns);
  std::printf("plain full-screen copy, same quad: %8.2f ms\n", pair.second);
  std::printf("ratio FXAA / copy:                 %8.2f (median of pairs; target at most 4)\n",
              pair.ratio);
  std::printf("per-view pass (blit out + FXAA):  %7.2f ms\n", viewPassMs);

  std::filesystem::remove_all(settings);
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

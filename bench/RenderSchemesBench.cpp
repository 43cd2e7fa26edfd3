// Render schemes on llvmpipe, restricted to 2 cores, with Mesa's shader cache
// off so every program is really compiled:
// - start-up: RenderSchemes::OpenSchemeFile of the shipped scheme file (every
//   variant compiled and linked, palettes registered), wall time, and the
//   slowest single variant (its program built alone); target under 5 s;
// - Apply of a render with 20 sliders (float, vec2, vec3, vec4; plain, log
//   and unit scales), per call, against the same 20 glUniform calls with
//   locations looked up beforehand, in the same run; target under 50 us.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

using Clock = std::chrono::steady_clock;

// Converts through a floating-point duration, so fractions of a second survive; callers scale the
// result by 1000 for milliseconds or 1e6 for microseconds.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Creates the parent folders first, because an ofstream does not make them. The stream is a
// temporary that closes at the end of its statement, so the text is on file before a scheme is
// opened from it.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void Silent(const char*, va_list) {}

// A render with 20 sliders of every kind and a shader that uses them all.
void WriteTwentySliders(const std::filesystem::path& resources) {
  std::string xml = "<s><render name=\"Twenty\" fshader=\"Twenty\" vshader=\"Volume\">";
  std::string declarations;
  // Starting from a literal lets every slider append its term the same way: after i = 1 the text
  // is "0.0 + u_s0 + u_s1.x".
  std::string sum = "0.0";
  const char* types[] = {"float", "vec2", "vec3", "vec4"};
  const char* defaults[] = {"0.5", "-4 0", "0 1 2", "-1 -2 -3 -0.5"};
  for (int i = 0; i < 20; ++i) {
    // The type repeats every 4 sliders and the scale every 3, so the first 12 sliders cover every
    // pairing of the two. Slider 5, for example, is a vec2 (5 % 4 = 1) with the unit scale (5 % 3
    // = 2).
    const int kind = i % 4;
    const std::string uniform = "u_s" + std::to_string(i);
    const char* scale = i % 3 == 0   ? ""
                        : i % 3 == 1 ? " logScale=\"1\""
                                     : " logScale=\"1\" unit=\"1\"";
    xml += std::string("<parameter type=\"") + types[kind] + "\" name=\"S" + std::to_string(i) +
           "\" uniform=\"" + uniform + "\"" + scale +
           " min=\"-4 -4 -4 -4\" max=\"0 0 0 0\" default=\"" + defaults[kind] + "\"/>";
    declarations += std::string("uniform ") + types[kind] + " " + uniform + ";\n";
    // Each uniform has to reach the output colour. A GLSL linker may drop one that does not, its
    // location would then be -1, and glUniform calls on -1 are ignored, which would make the
    // measured work smaller than 20 uploads.
    sum += kind == 0 ? " + " + uniform : " + " + uniform + ".x";
  }
  xml += "</render></s>";
  Write(resources / "shaders" / "Twenty.xml", xml);
  Write(resources / "shaders" / "DVR" / "Twenty.fs",
        "#version 450 compatibility\nout vec4 o_color;\n" + declarations +
            "void main() { o_color = vec4(" + sum + "); }\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Two cores, and a compiler that cannot answer from its cache.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Picks the first two cores the process is already allowed to use, so a mask of cores 4 to 7
  // yields 4 and 5. This comes before the context exists because threads started later inherit the
  // mask; it also survives the exec below. If the mask cannot be read, the run goes on
  // unrestricted.
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c)
      if (CPU_ISSET(c, &cpus)) CPU_SET(c, &two), ++taken;
    sched_setaffinity(0, sizeof(two), &two);
  }
  // Both variables must be in place before the driver starts with the context. The cache setting
  // replaces whatever the caller had, while the thread count is only a default and leaves a value
  // already set alone.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  setenv("LP_NUM_THREADS", "2", 0);

  if (!glfwInit()) {
    // The variable marks the second start, so a glfwInit that also fails under xvfb-run ends in
    // the message instead of starting the program over and over. execlp returns only when it could
    // not start xvfb-run, and control then falls through to the same message.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "RenderSchemesBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "RenderSchemesBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  std::printf("renderer: %s (2 cores, shader cache off)\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // Palettes and settings go to a folder of this run, never the user's own.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("velmora-rs-bench-" + std::to_string(getpid()));
  // The process id in the folder's name keeps two runs at the same time apart. The environment is
  // changed before the scheme file is opened, so palettes registered by it already see the new
  // home.
  std::filesystem::create_directories(home / ".config");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  // WriteTwentySliders later writes its scheme and shader below this folder, which is what lets
  // "shaders/Twenty.xml" be found by its relative name.
  SB::FileSystem::AddResourcesSearchPath((home / "resources").string());
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  SetLoggingFunc(Silent);

  // ---- Start-up ----
  auto start = Clock::now();
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  const double startup = Seconds(Clock::now() - start);
  int variants = 0;
  int unusable = 0;
  double slowest = 0.0;
  std::string slowestName;
  // Each variant is built a second time, alone, after the start-up time has been taken, so this
  // loop adds nothing to that figure. Unusable variants are counted but still built and timed.
  for (const RenderSchemes::Render& render : GetRenderList()) {
    for (const RenderSchemes::Render::Variant& variant : render.GetVariants()) {
      ++variants;
      unusable += variant.usable ? 0 : 1;
      const auto t0 = Clock::now();
      SB::Shader shader;
      // The time of a single variant includes opening its files as well as compiling and linking;
      // deleting the program falls outside it.
      shader.LoadFromFiles(
          SB::FileSystem::OpenFile("shaders/DVR/" + render.GetVertexShader() + ".vs"),
          SB::FileSystem::OpenFile(variant.fragmentFile), SB::FileHandle(), "", render.GetName());
      const double seconds = Seconds(Clock::now() - t0);
      shader.DeleteProgram();
      if (seconds > slowest) {
        slowest = seconds;
        slowestName = variant.fragmentFile;
      }
    }
  }
  std::printf("start-up: %d variants of %zu renders compiled and linked in %.2f s (%d unusable)\n",
              variants, GetRenderList().size(), startup, unusable);
  std::printf("slowest variant: %s, %.0f ms\n", slowestName.c_str(), slowest * 1000.0);
  std::printf("start-up target under 5 s: %s\n", startup < 5.0 ? "met" : "MISSED");

  // ---- Apply ----
  GetRenderList().clear();
  WriteTwentySliders(home / "resources");
  RenderSchemes::OpenSchemeFile("shaders/Twenty.xml");
  if (GetRenderList().empty() || !GetRenderList()[0].GetVariants().at(0).usable) {
    std::fprintf(stderr, "RenderSchemesBench: the 20-slider render did not build\n");
    return 1;
  }
  RenderSchemes schemes;
  RenderSchemes::Render* render = schemes.GetCurrentRender();
  const SB::Shader& shader = *render->GetShader();
  // Locations are looked up once, outside the timed loop, so the bare calls carry no cost of
  // finding uniforms by name.
  std::vector<int> locations;
  for (int i = 0; i < 20; ++i)
    locations.push_back(shader.GetUniform("u_s" + std::to_string(i)).location);
  const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // The switch must follow the same i % 4 order as the types in WriteTwentySliders: a glUniform
  // call whose size does not match the uniform raises a GL error and uploads nothing. Uniform 6 is
  // a vec3, so glUniform3fv reads the first three of the four values.
  auto bare = [&] {
    shader.Use();
    for (int i = 0; i < 20; ++i) {
      switch (i % 4) {
        case 0: glUniform1fv(locations[i], 1, values); break;
        case 1: glUniform2fv(locations[i], 1, values); break;
        case 2: glUniform3fv(locations[i], 1, values); break;
        default: glUniform4fv(locations[i], 1, values); break;
      }
    }
  };
  constexpr int kCalls = 20000;
  std::vector<double> applyRuns;
  std::vector<double> bareRuns;
  for (int run = 0; run < 7; ++run) {
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) schemes.ApplyCurrentRender();
    // Seconds for the whole batch become microseconds per call: 0.2 s over 20000 calls is 10 us.
    // Apply and the bare calls take turns within each run, so a change in machine load tends to
    // touch both.
    applyRuns.push_back(Seconds(Clock::now() - start) / kCalls * 1e6);
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) bare();
    bareRuns.push_back(Seconds(Clock::now() - start) / kCalls * 1e6);
  }
  std::sort(applyRuns.begin(), applyRuns.end());
  std::sort(bareRuns.begin(), bareRuns.end());
  // With seven sorted runs this is index 3, the true middle value.
  const double apply = applyRuns[applyRuns.size() / 2];
  std::printf("Apply of 20 sliders: %.2f us per call (median of 7 x %d)\n", apply, kCalls);
  std::printf("the same 20 glUniform calls, locations known: %.2f us per call\n",
              bareRuns[bareRuns.size() / 2]);
  std::printf("Apply target under 50 us: %s\n", apply < 50.0 ? "met" : "MISSED");
  // An error is only reported here. Like a missed target, it leaves the exit code at 0; the code
  // is 1 only when the measurement could not be made.
  if (glGetError() != GL_NO_ERROR) std::printf("a GL error was left behind\n");

  // Teardown runs while the context is still current, because deleting GL objects needs one. Only
  // then are the entry points marked as gone and the window destroyed.
  RenderSchemes::Free();
  GetRenderList().clear();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}

// The widget toolkit's two costs, on a generated document of 500 widgets
// (50 panels, each with buttons, a check box, labels and a textured quad):
//  1. a frame: Layout of the whole tree plus Draw (quads and labels, with
//     the text engine's EndDraw): the engine thread's CPU time per frame.
//     Target under 1 ms.
//  2. LoadDOC of the document against pugixml's parse of the same bytes
//     alone, in the same run. Target: at most 4 x the bare parse.
//  3. A frame of a 10,000-widget document, against the same frame with every
//     widget laid out and drawn alone (the path before the incremental layout
//     and the quad runs), in the same run.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "BenchAllocationCounter.h"
#include "BenchSupport.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kWidth = 1280, kHeight = 720;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// 50 panels in a 10 x 5 grid, each with three buttons (each with a caption),
// a check box, a label and a textured quad: 501 widgets with the body. With
// more panels the grid grows downwards past the view's bottom edge.
std::string MakeDocument(int panels = 50) {
  std::ostringstream doc;
  doc << "<?xml version=\"1.0\"?>\n<document><body name=\"bench\" class=\"Static\">"
         "<proxy shader=\"GUIQuad\" color=\"$Background\"/>\n";
  int serial = 0;
  for (int panel = 0; panel < panels; ++panel) {
    const float left = 0.05f + (panel % 10) * 0.35f, top = 0.05f + (panel / 10) * 0.38f;
    doc << "<element name=\"panel" << panel << "\" class=\"Static\">"
        << "<proxy shader=\"GUIQuad\" color=\"$Panel\" radius=\"6\"/>"
        << "<position left.abs=\"" << left << "\" top.abs=\"" << top
        << "\" width.abs=\"0.32\" height.abs=\"0.35\"/>\n";
    for (int i = 0; i < 3; ++i) {
      doc << " <element name=\"button" << serial++ << "\" class=\"Button\" action=\"bench\" "
          << "argument=\"b" << i
          << "\"><proxy shader=\"GUIButton\" color=\"$Button\" radius=\"4\"/>"
          << "<position left.rel=\"5\" width.rel=\"40\" top.rel=\"" << 5 + i * 25
          << "\" height.rel=\"20\"/>"
          << "<element name=\"caption" << serial++ << "\" class=\"Label\" font=\"Regular\" "
          << "text=\"Item " << i << "\" align0=\"LEFT\"><position left.rel=\"5\" "
          << "bottom.rel=\"20\" width.rel=\"90\" height.rel=\"60\"/></element></element>\n";
    }
    for (int i = 0; i < 1; ++i)
      doc << " <element name=\"check" << serial++ << "\" class=\"CheckBox\" action=\"opt\" "
          << "checked=\"" << (i ? "true" : "false") << "\"><proxy shader=\"GUIButton\" "
          << "color=\"$Button\" radius=\"3\"/><position left.rel=\"55\" top.rel=\"" << 5 + i * 25
          << "\" height.rel=\"20\" constAspect.abs=\"1\"/></element>\n";
    for (int i = 0; i < 1; ++i)
      doc << " <element name=\"label" << serial++ << "\" class=\"Label\" font=\"Regular\" "
          << "text=\"Value " << panel * 2 + i << "\" align0=\"LEFT\"><position left.rel=\"70\" "
          << "top.rel=\"" << 5 + i * 25 << "\" height.rel=\"20\" width.rel=\"28\"/></element>\n";
    doc << " <element name=\"icon" << serial++ << "\" class=\"Static\"><proxy "
        << "shader=\"GUITexturedQuad\" texture0=\"gui/Keyboard.pvr\" color=\"255,255,255,255\"/>"
        << "<position left.rel=\"55\" top.rel=\"60\" width.rel=\"40\" "
           "height.rel=\"30\"/></element>\n";
    doc << "</element>\n";
  }
  doc << "</body></document>\n";
  return doc.str();
}

int CountWidgets(GUIWidget* widget) {
  int count = 1;
  for (GUIWidget* child : widget->GetChildren()) count += CountWidgets(child);
  return count;
}

int Run() {
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) return -1;

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-gui-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "benchgui");
  const std::string document = MakeDocument();
  std::ofstream(folder / "benchgui" / "Bench.xml", std::ios::binary) << document;
  std::filesystem::copy_file(
      std::filesystem::path(VELMORA_BENCH_RESOURCES) / "gui" / "_ColorVariables.xml",
      folder / "benchgui" / "_ColorVariables.xml");
  SB::FileSystem::AddResourcesSearchPath(VELMORA_BENCH_RESOURCES);
  SB::FileSystem::AddResourcesSearchPath(folder.string());
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("");
  GUILoader& loader = GUILoader::GetInstance();
  loader.SetResourcePath("benchgui/");

  TextEngine& engine = TextEngine::GetInstance();
  TextEngine::Typeface typeface;
  typeface.paths = {kFont, "", "", ""};
  engine.LoadTypefaces({typeface});
  engine.AddFontStyle("Regular", 12, 0, 0);
  engine.SetShader(SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
  SB::FBO target;
  target.Init(kWidth, kHeight, false, false, true, false);
  target.Bind();
  glViewport(0, 0, kWidth, kHeight);
  engine.SetTargetSize(96, 96);
  engine.SetTargetTexture({kWidth, kHeight});

  // 2. Loading against the bare parse (warm caches: programs and texture).
  std::unique_ptr<GUIWidget> root(loader.LoadDOC("Bench.xml"));
  if (!root) {
    std::fprintf(stderr, "GUIBench: the generated document did not load\n");
    return 1;
  }
  std::printf("widgets: %d, document: %zu bytes\n", CountWidgets(root.get()), document.size());
  // Rounds of a bare parse, then a load; the tree's deletion is not counted.
  auto parseAndLoad = [&](int rounds, std::vector<double>& parses, std::vector<double>& loads) {
    for (int round = 0; round < rounds; ++round) {
      double start = ThreadCpuMs();
      {
        pugi::xml_document parsed;
        parsed.load_buffer(document.data(), document.size());
        parses.push_back(ThreadCpuMs() - start);
      }
      start = ThreadCpuMs();
      std::unique_ptr<GUIWidget> tree(loader.LoadDOC("Bench.xml"));
      loads.push_back(ThreadCpuMs() - start);
    }
  };
  std::vector<double> loads, parses;
  parseAndLoad(15, parses, loads);
  // For profiles and for comparing builds: VELMORA_GUI_BENCH_LOADS=N adds N
  // loads, each after a bare parse, and prints their medians; with
  // VELMORA_GUI_BENCH_LOADS_ONLY set the program stops there. The machine's
  // speed drifts between runs, and the parse of the same run tells how.
  if (const char* loop = std::getenv("VELMORA_GUI_BENCH_LOADS")) {
    const int count = std::max(1, std::atoi(loop));
    std::vector<double> more, moreParses;
    parseAndLoad(count, moreParses, more);
    std::printf("load loop: %d loads, median %.4f ms, parse %.4f ms, ratio %.3f\n", count,
                Median(more), Median(moreParses), Median(more) / Median(moreParses));
    if (std::getenv("VELMORA_GUI_BENCH_LOADS_ONLY")) {
      root.reset();
      std::filesystem::remove_all(folder);
      return 0;
    }
  }
  const double load = Median(loads), parse = Median(parses);
  // Heap allocations of one load on this thread (the tree's deletion not
  // counted): what is left of the loader's cost is mostly spread over them.
  long loadAllocations = 0;
  {
    g_benchAllocations = 0;
    g_benchCountingAllocations = true;
    std::unique_ptr<GUIWidget> tree(loader.LoadDOC("Bench.xml"));
    g_benchCountingAllocations = false;
    loadAllocations = g_benchAllocations.load();
  }

  // 1. Frames: layout and draw of the whole tree.
  LayoutContext ctx;
  ctx.aspect = static_cast<float>(kWidth) / kHeight;
  ctx.widthPixels = kWidth;
  ctx.heightPixels = kHeight;
  ctx.pointsPerPixelX = ctx.pointsPerPixelY = 0.75f;
  const glm::mat4 projection =
      glm::scale(glm::mat4(1.0f), glm::vec3(static_cast<float>(kHeight) / kWidth, 1.0f, 1.0f));
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  auto frame = [&] {
    root->Layout(ctx, 0.016f, true);
    root->Draw(projection, true);
    engine.EndDraw();
  };
  for (int i = 0; i < 10; ++i) frame();
  glFinish();
  // llvmpipe rasterises and shades partly on the calling thread, which a
  // hardware driver does not; the engine's own cost is measured with the
  // rasteriser discarding (every GL call still made), and the full frame on
  // llvmpipe is reported beside it.
  auto measure = [&](bool discard, std::vector<double>* layouts) {
    if (discard) glEnable(GL_RASTERIZER_DISCARD);
    std::vector<double> frames;
    for (int i = 0; i < 200; ++i) {
      const double start = ThreadCpuMs();
      root->Layout(ctx, 0.016f, true);
      const double laidOut = ThreadCpuMs();
      root->Draw(projection, true);
      engine.EndDraw();
      frames.push_back(ThreadCpuMs() - start);
      if (layouts) layouts->push_back(laidOut - start);
      if (i % 20 == 19) glFinish();  // keep the driver's queue short
    }
    glFinish();
    if (discard) glDisable(GL_RASTERIZER_DISCARD);
    return frames;
  };
  std::vector<double> layouts;
  const std::vector<double> frames = measure(true, &layouts);
  const std::vector<double> fullFrames = measure(false, nullptr);
  root.reset();

  // 3. A document of 10,000 widgets: the frame with and without the
  // incremental layout and the quad runs (the per-widget path of before), in
  // this run.
  std::ofstream(folder / "benchgui" / "Huge.xml", std::ios::binary) << MakeDocument(1000);
  std::unique_ptr<GUIWidget> huge(loader.LoadDOC("Huge.xml"));
  if (!huge) {
    std::fprintf(stderr, "GUIBench: the generated large document did not load\n");
    return 1;
  }
  auto hugeFrames = [&](bool fast) {
    GUIWidget::SetIncrementalLayout(fast);
    GUIQuadBatch::SetEnabled(fast);
    glEnable(GL_RASTERIZER_DISCARD);
    std::vector<double> times;
    for (int i = 0; i < 25; ++i) {
      const double start = ThreadCpuMs();
      huge->Layout(ctx, 0.016f, true);
      huge->Draw(projection, true);
      engine.EndDraw();
      times.push_back(ThreadCpuMs() - start);
      if (i % 5 == 4) glFinish();
    }
    glFinish();
    glDisable(GL_RASTERIZER_DISCARD);
    GUIWidget::SetIncrementalLayout(true);
    GUIQuadBatch::SetEnabled(true);
    return times;
  };
  hugeFrames(true);  // warm: programs, glyphs
  const std::vector<double> hugeFast = hugeFrames(true);
  const std::vector<double> hugeSlow = hugeFrames(false);
  const int hugeCount = CountWidgets(huge.get());
  huge.reset();
  std::filesystem::remove_all(folder);

  const double perFrame = Median(frames);
  std::printf(
      "frame (Layout + Draw + EndDraw, 500 widgets, rasteriser discarding): %.3f ms "
      "CPU median (of which Layout %.3f ms); target under 1 ms: %s\n",
      perFrame, Median(layouts), perFrame < 1.0 ? "met" : "NOT met");
  std::printf("the same frame with llvmpipe rasterising on this thread: %.3f ms CPU median\n",
              Median(fullFrames));
  std::printf(
      "LoadDOC: %.3f ms CPU median; pugixml parse of the same bytes: %.3f ms; "
      "ratio %.2f x; target at most 4 x: %s; %ld heap allocations per load\n",
      load, parse, load / parse, load <= 4.0 * parse ? "met" : "NOT met", loadAllocations);
  std::printf(
      "frame of a %d-widget document (rasteriser discarding): %.3f ms CPU median, max %.3f "
      "ms; each widget laid out and drawn alone: %.3f ms median, max %.3f ms\n",
      hugeCount, Median(hugeFast), *std::max_element(hugeFast.begin(), hugeFast.end()),
      Median(hugeSlow), *std::max_element(hugeSlow.begin(), hugeSlow.end()));
  return 0;
}

}  // namespace

int main(int, char** argv) {
  SetLoggingFunc(nullptr);
  const int result = Run();
  if (result < 0) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "GUIBench: no display for an OpenGL context\n");
    return 1;
  }
  return result;
}

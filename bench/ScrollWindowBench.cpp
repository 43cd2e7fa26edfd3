// A scroll window holding 2,000 label rows while it scrolls: Layout of the
// page plus Draw (with the text engine's EndDraw) per frame, the engine
// thread's CPU time. Target under 2 ms on one core. Measured in the same run
// against the same window holding 20 rows: the rows outside the window
// should cost little.
//
// Every frame the list moves by a wheel step (held, then released to the
// spring), as while a user scrolls through it.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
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

// A page with a title and a list window 1.2 x 1.6 GUI units; rows of 40 pt
// (about 11 of them visible), each a label with a different text, as a list
// of projects or masks.
std::string MakeDocument(int rows) {
  std::ostringstream doc;
  doc << "<?xml version=\"1.0\"?>\n<document><body name=\"bench\" class=\"Static\">"
         "<proxy shader=\"GUIQuad\" color=\"$Background\"/>\n"
         "<element name=\"title\" class=\"Label\" font=\"Regular\" text=\"Projects\" "
         "align0=\"LEFT\"><position left.abs=\"0.1\" top.abs=\"0.05\" width.abs=\"1\" "
         "height.abs=\"0.1\"/></element>\n"
      << "<element name=\"list\" class=\"ScrollWindow\" internalLengthPt=\"" << rows * 40
      << "\"><proxy shader=\"GUIScrollWindow\" color=\"$Panel\"/>"
         "<position left.abs=\"0.1\" top.abs=\"0.2\" width.abs=\"1.2\" height.abs=\"1.6\"/>\n";
  const char* const kinds[] = {"EM volume", "Confocal stack", "CT scan", "DICOM series"};
  for (int i = 0; i < rows; ++i)
    doc << " <element name=\"row" << i << "\" class=\"Label\" font=\"Regular\" text=\""
        << kinds[(i * 7) % 4] << " " << (i * 37) % 1000 << " (" << (i * 13) % 97 + 1
        << " GB)\" align0=\"LEFT\"><position left.abs=\"0.05\" top.pt=\"" << i * 40 + 8
        << "\" height.pt=\"24\" width.abs=\"1\"/></element>\n";
  doc << "</element></body></document>\n";
  return doc.str();
}

struct Figures {
  double frame = 0.0, layout = 0.0, full = 0.0;
};

// Frames of the page while its list scrolls down and back up.
Figures Measure(GUIWidget& root, ScrollWindow& list, SB::EventManager& events,
                const LayoutContext& ctx, const glm::mat4& projection) {
  TextEngine& engine = TextEngine::GetInstance();
  root.AttachEvents(&events, 255);
  const glm::vec2 c = list.GetCentre();
  events.GetChannel<GUIPointerMove>().Dispatch(GUIPointerMove{c.x, c.y, 0}, 255);
  int step = 0;
  auto frame = [&](std::vector<double>* frames, std::vector<double>* layouts) {
    // A wheel step every other frame, 60 down then 60 up.
    if (step % 2 == 0)
      events.GetChannel<GUIScroll>().Dispatch(
          GUIScroll{(step / 120) % 2 == 0 ? -1.0f : 1.0f, true, 0}, 255);
    ++step;
    const double start = ThreadCpuMs();
    root.Layout(ctx, 1.0f / 60, true);
    const double laidOut = ThreadCpuMs();
    root.Draw(projection, true);
    engine.EndDraw();
    if (frames) frames->push_back(ThreadCpuMs() - start);
    if (layouts) layouts->push_back(laidOut - start);
    if (step % 20 == 0) glFinish();
  };
  for (int i = 0; i < 20; ++i) frame(nullptr, nullptr);
  glFinish();
  Figures figures;
  std::vector<double> frames, layouts, full;
  // As in the widget benchmark: the engine's own cost with the rasteriser
  // discarding (llvmpipe shades on the calling thread, a hardware driver
  // does not), and the full frame on llvmpipe beside it.
  glEnable(GL_RASTERIZER_DISCARD);
  for (int i = 0; i < 240; ++i) frame(&frames, &layouts);
  glFinish();
  glDisable(GL_RASTERIZER_DISCARD);
  for (int i = 0; i < 240; ++i) frame(&full, nullptr);
  glFinish();
  root.DetachEvents();
  figures.frame = Median(frames);
  figures.layout = Median(layouts);
  figures.full = Median(full);
  return figures;
}

int Run() {
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) return -1;

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-scroll-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "benchgui");
  for (int rows : {20, 2000})
    std::ofstream(folder / "benchgui" / ("List" + std::to_string(rows) + ".xml"), std::ios::binary)
        << MakeDocument(rows);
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
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  LayoutContext ctx;
  ctx.aspect = static_cast<float>(kWidth) / kHeight;
  ctx.widthPixels = kWidth;
  ctx.heightPixels = kHeight;
  ctx.pointsPerPixelX = ctx.pointsPerPixelY = 0.75f;
  const glm::mat4 projection =
      glm::scale(glm::mat4(1.0f), glm::vec3(static_cast<float>(kHeight) / kWidth, 1.0f, 1.0f));

  Figures figures[2];
  const int counts[2] = {20, 2000};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "List" + std::to_string(counts[i]) + ".xml";
    std::unique_ptr<GUIWidget> root(loader.LoadDOC(name.c_str()));
    auto* list = root ? dynamic_cast<ScrollWindow*>(root->FindChild("list")) : nullptr;
    if (!list) {
      std::fprintf(stderr, "ScrollWindowBench: the generated document %s did not load\n",
                   name.c_str());
      return 1;
    }
    list->SetSnapInterval(40.0f);
    root->Layout(ctx, 0.0f, true);
    SB::EventManager events;
    figures[i] = Measure(*root, *list, events, ctx, projection);
  }
  std::filesystem::remove_all(folder);

  for (int i = 0; i < 2; ++i)
    std::printf(
        "scroll window with %d label rows, scrolling (Layout + Draw + EndDraw, rasteriser "
        "discarding): %.3f ms CPU median (Layout %.3f ms); with llvmpipe rasterising: %.3f ms\n",
        counts[i], figures[i].frame, figures[i].layout, figures[i].full);
  std::printf("2,000 rows against 20 rows: %.2f x; target under 2 ms: %s\n",
              figures[1].frame / figures[0].frame, figures[1].frame < 2.0 ? "met" : "NOT met");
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
    std::fprintf(stderr, "ScrollWindowBench: no display for an OpenGL context\n");
    return 1;
  }
  return result;
}

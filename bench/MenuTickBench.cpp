// The menu machine's part of a frame, at 1280 x 720 with the desktop back
// end, each figure beside its peer in the same run:
//  - CPU time of OnTick and the three render passes per frame, with the base
//    state, every machine document loaded and nothing changing (target:
//    under 0.1 ms); beside it the application's whole frame (Update +
//    DrawAll) with the machine, and the same frame with the machine's stack
//    empty, where the tick and the passes return at once;
//  - CPU and GPU time of drawing the navigation bar, a prompt and both tool
//    bars into their views (OnUIPreRender with those four views shown), on
//    llvmpipe: reported.
// CPU times are the engine thread's (CLOCK_THREAD_CPUTIME_ID); frames end
// with glFinish. Medians of five runs of 200 frames.
//
// Needs a display: without one the program runs itself again under xvfb-run.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "Core/Core.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

namespace {
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 200;
constexpr int kRuns = 5;
}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  SetLoggingFunc(nullptr);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  ExecutionDriver driver;
  if (!StartBenchWindow(driver, "MenuTickBench", kWidth, kHeight)) return 1;
  GLFWwindow* window = driver.GetWindow();
  vlApplication* app = driver.GetApp();
  Core* core = app->GetCore();
  MenuStateMachine* menus = core->GetMenuStateMachine();
  VirtualDisplay* display = core->GetVirtualDisplay();
  const MenuRenderPass pass{core->GetCamera()};

  auto machineFrame = [&] {
    const double start = ThreadMilliseconds();
    menus->OnTick(1.0f / 60.0f);
    menus->OnUIPreRender();
    menus->OnUIRender(pass);
    menus->OnNonUIRender(pass);
    const double cpu = ThreadMilliseconds() - start;
    glFinish();
    return cpu;
  };
  auto appFrame = [&] {
    const double start = ThreadMilliseconds();
    app->Update(1.0f / 60.0f);
    app->DrawAll();
    glfwSwapBuffers(window);
    glFinish();
    return ThreadMilliseconds() - start;
  };
  auto median = [&](auto frame) {
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
      double sum = 0.0;
      for (int i = 0; i < kFrames; ++i) sum += frame();
      runs.push_back(sum / kFrames);
    }
    return Median(runs);
  };

  // Nothing changing: the base state alone, the menus closed.
  for (int i = 0; i < 10; ++i) appFrame();
  const double machine = median(machineFrame);
  const double withMachine = median(appFrame);
  menus->Reset();
  const double withoutMachine = median(appFrame);
  menus->PushState<BaseMenuState>();
  std::printf("machine per frame (tick + three passes): %.4f ms CPU (target 0.1 ms)\n", machine);
  std::printf("application frame with the machine:      %.4f ms CPU\n", withMachine);
  std::printf("application frame, machine's stack empty: %.4f ms CPU\n", withoutMachine);

  // The navigation bar, a prompt and both tool bars drawn into their views.
  menus->SetIsMenuOpen(true, false);
  for (int view = 0; view < VirtualDisplay::kViewCount; ++view)
    display->SetViewVisible(view, false);
  for (int view : {1, 2, 3}) display->SetViewVisible(view, true);
  menus->ShowPrompt(
      "Remove the selected annotations?", "Remove", "Cancel", "Remove", "", [] {}, [] {}, nullptr);
  menus->OnTick(0.0f);
  GLuint query = 0;
  glGenQueries(1, &query);
  std::vector<double> cpuRuns, gpuRuns;
  for (int run = 0; run < kRuns; ++run) {
    double cpu = 0.0, gpu = 0.0;
    for (int i = 0; i < kFrames; ++i) {
      glBeginQuery(GL_TIME_ELAPSED, query);
      const double start = ThreadMilliseconds();
      menus->OnUIPreRender();
      cpu += ThreadMilliseconds() - start;
      glEndQuery(GL_TIME_ELAPSED);
      GLuint64 ns = 0;
      glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
      gpu += static_cast<double>(ns) / 1e6;
    }
    cpuRuns.push_back(cpu / kFrames);
    gpuRuns.push_back(gpu / kFrames);
  }
  glDeleteQueries(1, &query);
  std::printf("drawing the bar, a prompt and both tool bars: %.3f ms CPU, %.3f ms GPU\n",
              Median(cpuRuns), Median(gpuRuns));
  return 0;
}

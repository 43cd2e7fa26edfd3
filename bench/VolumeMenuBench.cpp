// The volume action menu on a four-channel project, at 1280 x 720 with the
// desktop back end:
//  - UpdateFromProject (the whole page rebuilt from the project, as after a
//    shared-settings refresh) with the four-channel multipurpose render,
//    and with the colour-map render and its palette list (target: under
//    5 ms on llvmpipe, so that a refresh never drops a frame); beside both
//    the application's whole frame (Update + DrawAll) with the page open;
//  - the CPU of one move event of the page's frame slider while it is
//    dragged (the action through the event manager to the page's handler),
//    as a share of that frame.
// CPU times are the engine thread's (CLOCK_THREAD_CPUTIME_ID); medians of
// five runs.
//
// The project is a 4-channel 128^3 8-bit volume of textured cell-like blobs
// with noise, converted by the engine into a temporary folder.
// Needs a display: without one the program runs itself again under xvfb-run.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "CellsReader.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kRebuilds = 40;
constexpr int kEvents = 2000;
constexpr int kRuns = 5;
constexpr double kLimitMs = 5.0;

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  SetLoggingFunc(nullptr);
  const std::filesystem::path home = SetUpBenchHome("volumemenu");
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  int status = 0;
  {
    ExecutionDriver driver;
    if (!StartBenchWindow(driver, "VolumeMenuBench", kWidth, kHeight)) return 1;
    GLFWwindow* window = driver.GetWindow();
    vlApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();

    const std::filesystem::path folder = home / "cells";
    {
      ProjectIO::Project project = ProjectIO::CreateProject(folder.parent_path().string(),
                                                            folder.filename().string(), false);
      ConversionDriver conversion(false);
      conversion.SetInput(DataProvider(std::make_shared<CellsReader>()));
      conversion.SetOutput(project);
      conversion.Start();
      if (project.GetStatus() != ProjectIO::PS_VALID) {
        std::fprintf(stderr, "VolumeMenuBench: the conversion failed\n");
        return 1;
      }
    }
    auto* project = new VoxelProject(core, false);
    project->Init();
    if (!project->OpenProjectFile(folder.string().c_str(), false)) {
      std::fprintf(stderr, "VolumeMenuBench: the project did not open\n");
      return 1;
    }
    core->SetProject(project);
    menus->Reset();
    menus->PushState<BaseMenuState>();
    auto* page = dynamic_cast<DenseVoxelActionMenuState*>(
        menus->PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION));
    if (!page || !page->GetRoot()) {
      std::fprintf(stderr, "VolumeMenuBench: the volume menu was not built\n");
      return 1;
    }
    core->GetVirtualDisplay()->SetViewVisible(0, true);
    auto appFrame = [&] {
      const double start = ThreadMilliseconds();
      app->Update(1.0f / 60.0f);
      app->DrawAll();
      glfwSwapBuffers(window);
      glFinish();
      return ThreadMilliseconds() - start;
    };
    auto rebuild = [&] {
      const double start = ThreadMilliseconds();
      page->UpdateFromProject();
      const double cpu = ThreadMilliseconds() - start;
      // The old panel goes at the next tick; a frame draws the new one.
      menus->OnTick(0.0f);
      return cpu;
    };
    auto median = [&](auto step, int count) {
      std::vector<double> runs;
      for (int run = 0; run < kRuns; ++run) {
        double sum = 0.0;
        for (int i = 0; i < count; ++i) sum += step();
        runs.push_back(sum / count);
      }
      return Median(runs);
    };
    for (int i = 0; i < 5; ++i) appFrame();
    RenderSchemes* schemes = project->GetRenderSchemes();
    int colourMap = -1;
    for (int i = 0; i < schemes->GetRenderCount(); ++i)
      if (schemes->GetRender(i)->GetName() == "ColorMap") colourMap = i;
    schemes->ActivateRender(0);
    const double multipurpose = median(rebuild, kRebuilds);
    const double frame = median(appFrame, 10);
    double palettes = 0.0;
    size_t paletteRows = 0;
    if (colourMap >= 0) {
      schemes->ActivateRender(colourMap);
      palettes = median(rebuild, kRebuilds);
      if (GUIWidget* list = page->GetRoot()->FindChild("LUTList"))
        paletteRows = list->GetChildren().size();
      schemes->ActivateRender(0);
      page->UpdateFromProject();
    }
    std::printf(
        "UpdateFromProject, 4 channels, multipurpose render: %.3f ms CPU  limit %.1f ms  %s\n",
        multipurpose, kLimitMs, multipurpose < kLimitMs ? "PASS" : "FAIL");
    std::printf(
        "UpdateFromProject, colour-map render, %zu palettes: %.3f ms CPU  limit %.1f ms  %s\n",
        paletteRows, palettes, kLimitMs, palettes < kLimitMs ? "PASS" : "FAIL");
    std::printf("application frame with the page open:   %.3f ms CPU\n", frame);
    if (multipurpose >= kLimitMs || palettes >= kLimitMs) status = 1;

    // One move of the frame slider while it is dragged: the action through
    // the event manager (the machine's receiver first) to the page.
    SB::EventManager* events = core->GetEventManager();
    SB::BasicEvents::GUIAction move;
    move.action = "slider_action_frame";
    move.active = true;
    int k = 0;
    auto moveEvent = [&] {
      move.x = static_cast<float>(++k & 1) * 0.4f;
      const double start = ThreadMilliseconds();
      events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(move, 1);
      return ThreadMilliseconds() - start;
    };
    const double moveMs = median(moveEvent, kEvents);
    std::printf("frame slider move event: %.2f us CPU (%.4f %% of the frame)\n", moveMs * 1000.0,
                100.0 * moveMs / frame);
    menus->Reset();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}

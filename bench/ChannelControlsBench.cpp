// The channel controls and the transfer-function editor on a four-channel
// project, at 1280 x 720 with the desktop back end:
//  - a 1 s drag of the brightness slider of channel 1 at 60 and at 120
//    frames a second (one slider event per frame, the application's frame
//    between events on its clock): the publications to the session (at
//    most 4 while dragging, plus 1 on release), the histogram recomputes
//    asked while dragging (target 0) and the CPU of one slider event
//    (target: under 1 ms, the volume draw not counted);
//  - one transfer-function change: the colour table rebuilt from the points
//    and uploaded to its texture (target: under 0.2 ms), against numpy
//    evaluating the same table (np.interp of the sorted points) in the same
//    run.
// CPU times are the engine thread's (CLOCK_THREAD_CPUTIME_ID); medians of
// five runs. The project is the 4-channel 128^3 8-bit volume of textured,
// noisy blobs of the volume menu's benchmark, converted into a temporary
// folder. Needs a display: without one the program runs itself again under
// xvfb-run.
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
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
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
constexpr int kRuns = 5;
constexpr double kEventLimitMs = 1.0;
constexpr double kTableLimitMs = 0.2;

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  SetLoggingFunc(nullptr);
  const std::filesystem::path home = SetUpBenchHome("channels");
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  int status = 0;
  {
    ExecutionDriver driver;
    if (!StartBenchWindow(driver, "ChannelControlsBench", kWidth, kHeight)) return 1;
    std::printf("load %s\n", BenchLoadAverage().c_str());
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
        std::fprintf(stderr, "ChannelControlsBench: the conversion failed\n");
        return 1;
      }
    }
    auto* project = new VoxelProject(core, false);
    project->Init();
    if (!project->OpenProjectFile(folder.string().c_str(), false)) {
      std::fprintf(stderr, "ChannelControlsBench: the project did not open\n");
      return 1;
    }
    core->SetProject(project);
    menus->Reset();
    menus->PushState<BaseMenuState>();
    auto* page = dynamic_cast<DenseVoxelActionMenuState*>(
        menus->PushStateOfKind(IState::MENU_DENSE_VOXEL_ACTION));
    if (!page || !page->GetRoot()) {
      std::fprintf(stderr, "ChannelControlsBench: the volume menu was not built\n");
      return 1;
    }
    core->GetVirtualDisplay()->SetViewVisible(0, true);
    auto publications = std::make_shared<int>(0);
    project->SetSessionPublisher([publications](const SessionUpdate& u) {
      if (u.setter == "UpdateShaderUniforms") ++*publications;
    });
    project->SetChannelControlState(1);
    page->UpdateFromProject();
    for (int i = 0; i < 5; ++i) {
      app->Update(1.0f / 60.0f);
      app->DrawAll();
    }
    SB::EventManager* events = core->GetEventManager();

    // A 1 s drag at a frame rate: the frames advance the page's clock, one
    // slider event between two frames (only the event is timed).
    for (const int fps : {60, 120}) {
      std::vector<double> perEvent;
      int dragged = 0, released = 0, statistics = 0;
      for (int run = 0; run < kRuns; ++run) {
        const int before = page->GetStatisticsRequests();
        *publications = 0;
        double cpu = 0.0;
        SB::BasicEvents::GUIAction move;
        move.action = "slider_action";
        move.argument = "Brightness";
        move.active = true;
        for (int frame = 0; frame < fps; ++frame) {
          app->Update(1.0f / static_cast<float>(fps));
          move.x = -6.0f + 4.0f * static_cast<float>(frame) / static_cast<float>(fps);
          const double start = ThreadMilliseconds();
          events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(move, 1);
          cpu += ThreadMilliseconds() - start;
        }
        dragged = *publications;
        statistics = page->GetStatisticsRequests() - before;
        move.active = false;
        events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(move, 1);
        released = *publications - dragged;
        perEvent.push_back(cpu / fps);
      }
      const double eventMs = Median(perEvent);
      const bool pass = dragged <= 4 && released == 1 && statistics == 0 && eventMs < kEventLimitMs;
      std::printf(
          "1 s drag at %d fps: %d publications while dragging + %d on release (limit 4 + 1), "
          "%d histogram recomputes before release (limit 0), %.1f us CPU per slider event "
          "(limit %.0f us)  %s\n",
          fps, dragged, released, statistics, eventMs * 1000.0, kEventLimitMs * 1000.0,
          pass ? "PASS" : "FAIL");
      if (!pass) status = 1;
    }

    // One transfer-function change: rebuild and upload of the table.
    TransferFunction* tf = project->GetRenderSchemes()->GetTransferFunction();
    tf->SetLocked(false);
    tf->SetPoints({{0.0f, glm::vec3(0.1f, 0.2f, 0.9f)},
                   {0.35f, glm::vec3(0.2f, 0.9f, 0.3f)},
                   {0.7f, glm::vec3(0.9f, 0.8f, 0.1f)},
                   {1.0f, glm::vec3(1.0f, 0.2f, 0.1f)}},
                  {{0.0f, 0.0f}, {0.2f, 0.05f}, {0.45f, 0.6f}, {0.7f, 0.2f}, {1.0f, 0.9f}});
    constexpr int kChanges = 2000;
    std::vector<double> perChange;
    for (int run = 0; run < kRuns; ++run) {
      tf->BindTexture();
      glFinish();
      const double start = ThreadMilliseconds();
      for (int i = 0; i < kChanges; ++i) {
        tf->SetOpacityPointPosition(2, 0.4f + 0.1f * static_cast<float>(i & 7) / 7.0f);
        tf->BindTexture();
      }
      glFinish();
      perChange.push_back((ThreadMilliseconds() - start) / kChanges);
    }
    const double changeMs = Median(perChange);
    // The peer: numpy's table of the same points, in the same run.
    const std::string peer =
        "/usr/bin/python3 -c \"import numpy as np, timeit\n"
        "c=np.array([[0,.1,.2,.9],[.35,.2,.9,.3],[.7,.9,.8,.1],[1,1,.2,.1]],np.float32)\n"
        "o=np.array([[0,0],[.2,.05],[.45,.6],[.7,.2],[1,.9]],np.float32)\n"
        "v=np.arange(255,dtype=np.float32)/255\n"
        "def f():\n"
        " t=np.empty((255,4),np.uint8)\n"
        " for k in range(3): t[:,k]=np.interp(v,c[:,0],c[:,k+1])*255\n"
        " t[:,3]=np.interp(v,o[:,0],o[:,1])*255\n"
        " return t[::-1]\n"
        "r=sorted(timeit.repeat(f,number=2000,repeat=5))\n"
        "print('%.6f'%(r[2]/2000*1000))\"";
    FILE* pipe = popen(peer.c_str(), "r");
    double numpyMs = -1.0;
    if (pipe) {
      if (std::fscanf(pipe, "%lf", &numpyMs) != 1) numpyMs = -1.0;
      pclose(pipe);
    }
    const bool tablePass = changeMs < kTableLimitMs;
    std::printf(
        "transfer-function change (table rebuilt + uploaded): %.1f us CPU (limit %.0f us)  %s; "
        "numpy table of the same points: %.1f us\n",
        changeMs * 1000.0, kTableLimitMs * 1000.0, tablePass ? "PASS" : "FAIL", numpyMs * 1000.0);
    if (!tablePass) status = 1;
    std::printf("load after: %s\n", BenchLoadAverage().c_str());
    project->SetSessionPublisher({});
    menus->Reset();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}

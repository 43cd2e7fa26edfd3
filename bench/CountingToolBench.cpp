// One VR frame of the counting tool with 100,000 counting points in the
// project: the Update of the tool's components (scene with its controller
// screen, logic with the eraser cursor and its hover search within reach)
// while the controller sweeps a noisy path through the clustered points.
// Target: under 0.5 ms per frame. The peer, in the same run: one pass over
// the same 100,000 points per frame (CountingPointManager::GetNearestPoint
// at the same tips), which is what the hover search would cost as a scan.
// The points are cells: blobs of a few voxels with noise and stray points,
// in a 32^3 project opened from disk. CPU time of the calling thread, the
// median of five runs of 1,000 frames each; the load is printed beside.
//
// Needs a display: without one the program runs itself again under
// xvfb-run.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPoints = 100000;
constexpr int kFrames = 1000;

std::string ToolsDocument() {
  return "<tools><tool name=\"Counting\" order=\"1\">"
         "<component class=\"CountingToolScene\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/></handlePrimary></component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"CountingToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"CountingToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("counting-tool", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "CountingToolBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    VoxelProject* project = OpenNoiseProject(core, home, "count", "CountingToolBench");
    if (!project) {
      fs::remove_all(home);
      return 1;
    }
    CountingPointManager& manager = *project->GetCountingPointManager();

    // 100,000 points: 2,500 cells of 36 points within a voxel or two of
    // their centres, and one point in ten anywhere. Demo mode keeps the
    // set-up from writing each point to the store.
    ConfigManager::SetBoolVariable("demoMode", true);
    std::mt19937 noise(41);
    std::uniform_real_distribution<float> uniform(0.0f, 32.0f);
    std::normal_distribution<float> spread(0.0f, 0.7f);
    std::vector<glm::vec3> centres;
    for (int c = 0; c < 2500; ++c)
      centres.emplace_back(uniform(noise), uniform(noise), uniform(noise));
    // Committed as automatic-count results, one batch per colour: one
    // publication per batch instead of one per point.
    std::vector<std::vector<glm::vec3>> byColour(7);
    for (int i = 0; i < kPoints; ++i) {
      glm::vec3 p;
      if (i % 10 == 0)
        p = glm::vec3(uniform(noise), uniform(noise), uniform(noise));
      else
        p = centres[static_cast<size_t>(i) % centres.size()] +
            glm::vec3(spread(noise), spread(noise), spread(noise));
      byColour[static_cast<size_t>(i % 7)].push_back(p);
    }
    for (int colour = 0; colour < 7; ++colour) {
      manager.SetAutoCountColor(colour);
      manager.InsertTempPoints(byColour[static_cast<size_t>(colour)],
                               {glm::vec3(-1.0f), glm::vec3(33.0f)});
      manager.ClearTempPoints(true);
    }
    ConfigManager::SetBoolVariable("demoMode", false);

    SetBenchToolSlots("Counting");
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "CountingToolBench: the counting tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const ToolPtr tool = toolchain->GetCurrentTool(true);
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const ITransformation& transform = *project->GetTransformation();

    // The tips: a sweep from cell to cell with tremor, in world space.
    std::vector<glm::vec3> tips;
    std::normal_distribution<float> tremor(0.0f, 0.3f);
    for (int f = 0; f < kFrames; ++f) {
      const glm::vec3& a = centres[static_cast<size_t>(f / 50) % centres.size()];
      const glm::vec3& b = centres[static_cast<size_t>(f / 50 + 1) % centres.size()];
      const float t = static_cast<float>(f % 50) / 50.0f;
      tips.push_back(transform.TransformPositionToWorldSpace(
          a + t * (b - a) + glm::vec3(tremor(noise), tremor(noise), tremor(noise))));
    }
    // The grip held: the eraser, whose cursor searches within reach.
    right->states[2] = 3;
    const auto frames = [&] {
      for (int f = 0; f < kFrames; ++f) {
        right->SetPosition(tips[static_cast<size_t>(f)] + glm::vec3(0.0f, 0.0f, 0.07f));
        for (const auto& component : tool->GetComponents())
          if (component) component->Update(1.0f / 90.0f);
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };
    const auto peer = [&] {
      volatile int found = 0;
      for (int f = 0; f < kFrames; ++f)
        found = found + manager
                            .GetNearestPoint(transform.TransformPositionToObjectSpace(
                                tips[static_cast<size_t>(f)]))
                            .uniqueID;
    };
    frames();  // warm the caches and build the grid
    std::vector<double> ours, theirs;
    for (int run = 0; run < 5; ++run) {
      double t0 = ThreadMilliseconds();
      frames();
      ours.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      t0 = ThreadMilliseconds();
      peer();
      theirs.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    const double frame = Median(ours), scan = Median(theirs);
    std::printf("counting points: %d, frames per run: %d, load: %s\n", manager.GetTotalCount(),
                kFrames, BenchLoadAverage().c_str());
    std::printf("counting tool frame (eraser hover): %.1f us per frame (target under 500)\n",
                frame);
    std::printf("peer: one pass over every point per frame: %.1f us per frame (%.2fx)\n", scan,
                scan > 0.0 ? frame / scan : 0.0);
    status = frame < 500.0 ? 0 : 2;
    toolchain.reset();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

// Ray caster, follower mode: the frame time of a cast of a shared box, from
// the request to the analysed result, which the follower runs inside its
// update (the octree driver's draws on llvmpipe, the read-back and the
// analysis), at 64 x 64 and 256 x 256 rays over a 256^3 8-bit project;
// beside it the same analysis fed directly with the samples the GPU gave
// (the non-GPU share), in the same run. Three repetitions of each.
//
// The project is the rough textured sheet of bench/raycaster_peer.py,
// converted with `velmora convert`. The boxes are 40 voxels high: the
// driver gives each ray 4 intervals per voxel of box height, and at 256^2
// rays a higher box would need more counters than llvmpipe's largest
// storage buffer (128 MiB) holds.
//
// No target: the figures go into the closing note. Runs itself under
// xvfb-run when there is no display.

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

glm::mat4 Box(float half, float height, float z) {
  glm::mat4 t(0.0f);
  t[0] = glm::vec4(half, 0, 0, 0);
  t[1] = glm::vec4(0, 0, height, 0);
  t[2] = glm::vec4(0, -half, 0, 0);
  t[3] = glm::vec4(0, 0, z, 1);
  return t;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  // The engine's warnings and errors on standard error (VELMORA_BENCH_LOG=1).
  if (std::getenv("VELMORA_BENCH_LOG"))
    SetLoggingFunc([](const char* format, va_list args) { std::vfprintf(stderr, format, args); });
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  const fs::path root =
      SetUpEngineForBench("raycaster-follower", VELMORA_BENCH_DIR "/../resources");
  ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
  ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
  Run("/usr/bin/python3 '" VELMORA_BENCH_DIR "/raycaster_peer.py' volume '" +
      (root / "sheet.tif").string() + "' 256");
  Run("cd '" + root.string() +
      "' && '" VELMORA_HOST_BINARY "' convert sheet.tif sheet >/dev/null 2>&1");

  int status = 0;
  {
    Core core(glm::ivec2(72, 72));
    auto* project = new VoxelProject(&core, false);
    project->Init();
    if (!project->OpenProjectFile((root / "sheet").string().c_str(), false)) {
      std::fprintf(stderr, "the converted project could not be opened\n");
      return 1;
    }
    core.SetProject(project);
    RayCaster* caster = project->GetRayCaster();
    caster->Update(0.0f);  // the launch check
    OctreeDriver* driver = project->GetOctree();
    driver->SetResolutionMode(1);
    driver->UpdateFixedLevel(project->GetProjectFile().GetPyramidHeight(), true);
    SB::Camera* camera = core.GetCamera();
    const auto bounds = project->GetTransformation()->GetBoundingBox();
    const glm::vec3 centre(project->GetTransformation()->GetCorrectedTransform() *
                           glm::vec4(0.5f * (bounds.first + bounds.second), 1.0f));
    camera->SetUp(glm::vec3(0, 0, 1));
    camera->SetPosition(centre + glm::vec3(0.4f, -1.6f, 0.9f));
    camera->SetTarget(centre);
    camera->SetFieldOfView(40.0f, 1.0f);
    camera->SetClipPlanes(0.05f, 100.0f);
    camera->Update();
    for (int i = 0; i < 200; ++i) {
      driver->Update();
      project->GetProjectFile().GetImplementation()->Wait();
      driver->Draw(0, false, camera);
      if (!driver->GetDrawList().empty() && driver->GetCountOfMissingBlock() == 0) break;
    }
    std::printf(
        "RayCasterFollowerBench: 256^3 8-bit sheet, %zu bricks drawn, %u hardware threads\n",
        driver->GetDrawList().size(), SB::UsableCores());
    MultiplayerClient* client = core.GetMultiplayerClient();
    StateSync::WorldState* shared = core.GetWorldState();
    client->SetState(MultiplayerClient::Connected);
    // Rays per side = 0.8 x the box's x edge in voxels of the level drawn;
    // the follower's cast draws at "maxLevel" 1, whose voxels are 2 units
    // here: 64 rays (widened to 88 by the driver) and 256 (not widened; the
    // box reaches beyond the volume, whose voxels there are not sampled).
    struct Case {
      int rays;
      float half;
    };
    for (const Case c : {Case{64, 80.0f}, Case{256, 320.0f}}) {
      for (int repetition = 0; repetition < 3; ++repetition) {
        const glm::mat4 box = Box(c.half, 20.0f, 30.0f + 0.25f * repetition);
        shared->SetRecordValue(StateSync::RecordOffset::RayCasterTransform, box);
        shared->SetRecordValue(StateSync::RecordOffset::IsRayCasterSaved, false);
        const Clock::time_point start = Clock::now();
        caster->Update(0.0f);
        const double frame = Seconds(start);
        if (!caster->GetHasRayData() || caster->GetAnalysisPending()) {
          std::fprintf(stderr, "the follower's cast was not served (%d draws): %s\n",
                       caster->GetLastFollowerDraws(), driver->GetLastStatisticsError().c_str());
          status = 1;
          break;
        }
        // The same analysis fed with the GPU's samples directly: the rays
        // as read back (normalised, weight 1) in the widened box.
        const std::vector<std::vector<float>> rays = caster->GetRays();
        const glm::vec2 grid = caster->GetRayGridSize();
        RayCaster direct(&core);
        const std::vector<std::vector<float>> weights(
            rays.size(), std::vector<float>(rays.empty() ? 0 : rays[0].size(), 1.0f));
        const float q = grid.x / static_cast<float>(c.rays);
        glm::mat4 widened = box;
        if (grid.x != static_cast<float>(c.rays)) {
          widened[0] *= q;
          widened[2] *= q;
          direct.SetPendingTransform(true, box);
        }
        direct.SetTransform(widened);
        const Clock::time_point fed = Clock::now();
        direct.SetRaySamples(rays, {}, weights);
        direct.AnalyseRays();
        const double analysis = Seconds(fed);
        std::printf(
            "  %3d^2 rays (grid %3.0f^2, %d samples): follower frame %7.3f s in %d draws, "
            "analysis fed directly %7.3f s, GPU share %7.3f s  [thickness %.2f / %.2f]\n",
            c.rays, grid.x, caster->GetSamplesPerRay(), frame, caster->GetLastFollowerDraws(),
            analysis, frame - analysis, caster->GetAverageThickness(),
            direct.GetAverageThickness());
        caster->ClearRayData();
      }
    }
    client->SetState(0);
    core.SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
  }
  fs::remove_all(root);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

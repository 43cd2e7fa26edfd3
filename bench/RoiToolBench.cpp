// The region-of-interest tool while painting: one VR frame of the tool's
// components (scene with its controller screen and brush dial, logic with
// the brush, the stroke handed to the renderer and the hint icon) with the
// trigger held in a locked box, the controller sweeping a noisy path. The
// renderer's mask pass is not part of it (it runs in the octree's draw).
// Target: under 50 us per frame.
//
// And the touchpad dial's update with a finger circling on the pad (with
// tremor), 16 items without wrap as the brush dial has: nanoseconds and heap
// allocations per update (a replaced operator new counts them), and the
// largest number of pulses and callbacks in one update. Targets: zero
// allocations, at most one pulse and one callback per update.
//
// The peer, in the same run: the same sweep's frames with the tool's
// components replaced by a bare loop handing the geometry renderer the
// same brush sphere and hint vertices (what drawing alone costs).
//
// CPU time of the calling thread, the median of five runs; the load is
// printed beside. The project: 64^3 voxels of noise with two bright balls,
// opened from disk. Needs a display: without one the program runs itself
// again under xvfb-run.

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "Application/ExecutionDriver.h"
#include "BenchAllocationCounter.h"
#include "BenchControllers.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 2000;
constexpr int kDialUpdates = 200000;

std::string ToolsDocument() {
  return "<tools><tool name=\"Roi\" order=\"1\">"
         "<component class=\"RoiToolScene\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/></handlePrimary></component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"HexaRadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"RoiToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"RoiToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

// 64^3 voxels (a pyramid of height 1, bricks of 32^3) of noise with two
// bright balls.
bool MakeProject(const fs::path& dir) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "roi", false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 1;
  geometry.blockSize = glm::ivec3(32);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) return false;
  std::mt19937 noise(7);
  std::uniform_int_distribution<int> grain(0, 40);
  const glm::vec3 balls[2] = {glm::vec3(20, 24, 30), glm::vec3(44, 40, 34)};
  for (int node = 0; node < ProjectIO::NodeCount(8, 1); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
    uint8_t* data = brick.GetData();
    const int child = node - 1;
    const glm::ivec3 origin =
        node == 0 ? glm::ivec3(0) : glm::ivec3(child & 1, (child >> 1) & 1, (child >> 2) & 1) * 32;
    const int step = node == 0 ? 2 : 1;
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const glm::vec3 p = glm::vec3(origin) + glm::vec3(x, y, z) * static_cast<float>(step);
          int v = grain(noise);
          for (const glm::vec3& b : balls)
            if (glm::length(p - b) < 9.0f) v += 180;
          data[(static_cast<size_t>(z) * 32 + y) * 32 + x] = static_cast<uint8_t>(std::min(v, 255));
        }
    if (!project.AddBlock(0, node, brick, MemoryReservation())) return false;
  }
  if (!project.FinalizeConversion()) return false;
  project.Close();
  return true;
}

int Fail(const fs::path& home, const char* what) {
  std::fprintf(stderr, "RoiToolBench: %s\n", what);
  fs::remove_all(home);
  return 1;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("roi-tool", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.HasWindow())
      return Fail(home, "the engine did not start with a window");
    Core* core = driver.GetApp()->GetCore();
    core->GetVRSelector()->SetState(3, std::make_shared<BenchVR>());
    if (!MakeProject(home / "projects")) return Fail(home, "the project could not be made");
    auto* project = new VoxelProject(core, false);
    project->Init();
    if (!project->OpenProjectFile((home / "projects" / "roi").string().c_str(), false)) {
      delete project;
      return Fail(home, "the project did not open");
    }
    core->SetProject(project);
    SetBenchToolSlots("Roi");
    ConfigManager::SetIntVariable("ROIBrushType", 0);
    ConfigManager::SetBoolVariable("maskBlank", true);
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain)
      return Fail(home, "the ROI tool was not built");
    const ToolPtr tool = toolchain->GetCurrentTool(true);
    RoiToolLogic* logic = tool ? tool->FindComponent<RoiToolLogic>() : nullptr;
    if (!logic) return Fail(home, "the ROI tool has no logic");
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const ITransformation& transform = *project->GetTransformation();

    // A default box around the first ball, locked, the level fixed at the
    // finest, and the trigger held.
    const auto bb = transform.GetBoundingBox();
    const glm::vec3 centre = bb.first + (bb.second - bb.first) * 0.3f;
    right->SetPosition(transform.TransformPositionToWorldSpace(centre) + glm::vec3(0, 0, 0.07f));
    right->states[4] = 3;
    toolchain->OnButtonPress(right, left, 4);
    right->states[4] = 0;
    toolchain->OnButtonUnpress(right, left, 4);
    logic->LockRoi(true);
    project->GetOctree()->SetResolutionMode(1);
    project->GetOctree()->UpdateFixedLevel(project->GetProjectFile().GetPyramidHeight(), false);
    if (logic->GetState() != RoiToolState::MaskEditing) return Fail(home, "the box did not lock");
    logic->SetBrushSize(8);
    right->states[4] = 3;
    toolchain->OnButtonPress(right, left, 4);
    if (!logic->GetStrokeActive()) return Fail(home, "the stroke did not start");

    std::mt19937 noise(13);
    std::normal_distribution<float> tremor(0.0f, 0.4f);
    std::vector<glm::vec3> tips;
    for (int f = 0; f < kFrames; ++f) {
      const float a = glm::two_pi<float>() * static_cast<float>(f) / 400.0f;
      const glm::vec3 p = centre + glm::vec3(6.0f * std::cos(a), 6.0f * std::sin(a), 0.0f) +
                          glm::vec3(tremor(noise), tremor(noise), tremor(noise));
      tips.push_back(transform.TransformPositionToWorldSpace(p));
    }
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
      for (int f = 0; f < kFrames; ++f) {
        const glm::vec3& tip = tips[static_cast<size_t>(f)];
        renderer->AddVertex(tip, logic->GetBrushRadius(), glm::ivec4(120, 200, 40, 255));
        renderer->AddSpheres();
        for (int k = 0; k < 3; ++k) renderer->AddVertex(tip, 0.0f, glm::ivec4(0));
        renderer->AddTexturedQuads(false);
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };
    frames();  // warm the caches
    std::vector<double> ours, theirs;
    for (int run = 0; run < 5; ++run) {
      double t0 = ThreadMilliseconds();
      frames();
      ours.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      t0 = ThreadMilliseconds();
      peer();
      theirs.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }

    // The dial alone: a finger circling with tremor, 16 items, no wrap.
    TouchpadDial dial;
    dial.itemCount = 16;
    dial.inertia = false;
    dial.wrap = false;
    dial.position = 6.0868359f;
    long callbacks = 0, callbacksThisUpdate = 0, worst = 0;
    dial.onIndexChanged = [&] { ++callbacks, ++callbacksThisUpdate; };
    dial.touching = true;
    dial.lastDirection = glm::vec2(1.0f, 0.0f);
    std::vector<glm::vec2> finger;
    for (int i = 0; i < 4096; ++i) {
      const float a = (i < 2048 ? 1.0f : -1.0f) * 0.06f * static_cast<float>(i % 2048);
      finger.push_back((0.8f + 0.05f * tremor(noise)) * glm::vec2(std::cos(a), std::sin(a)));
    }
    std::vector<double> dialTimes;
    long allocations = 0;
    for (int run = 0; run < 5; ++run) {
      g_benchAllocations = 0;
      g_benchCountingAllocations = true;
      const double t0 = ThreadMilliseconds();
      for (int i = 0; i < kDialUpdates; ++i) {
        right->axes[0] = finger[static_cast<size_t>(i) & 4095];
        callbacksThisUpdate = 0;
        UpdateTouchpadDial(dial, right, 1.0f / 90.0f);
        worst = std::max(worst, callbacksThisUpdate);
      }
      const double elapsed = ThreadMilliseconds() - t0;
      // Counting ends before the benchmark's own bookkeeping allocates.
      g_benchCountingAllocations = false;
      dialTimes.push_back(elapsed * 1e6 / kDialUpdates);
      allocations = std::max(allocations, g_benchAllocations.load());
    }

    const double frame = Median(ours), bare = Median(theirs), dialNs = Median(dialTimes);
    std::printf("frames per run: %d, dial updates per run: %d, load: %s\n", kFrames, kDialUpdates,
                BenchLoadAverage().c_str());
    std::printf("ROI tool frame while painting: %.2f us per frame (target under 50)\n", frame);
    std::printf(
        "peer: the same brush and hint geometry handed over bare: %.2f us per frame "
        "(%.2fx)\n",
        bare, bare > 0.0 ? frame / bare : 0.0);
    std::printf(
        "touchpad dial update: %.1f ns, %ld allocations in the worst run of %d updates (target "
        "0), at most %ld callback(s) in one update (target at most 1), %ld item changes in all\n",
        dialNs, static_cast<long>(allocations), kDialUpdates, worst, callbacks);
    status = frame < 50.0 && allocations == 0 && worst <= 1 ? 0 : 2;
    toolchain.reset();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

// The block selector and auto-tracking tools' per-frame work.
//
// - The block selector's logic frame with the trigger held, the pointer
//   sweeping a noisy path through the 8^4 blocks of level 4 of a 128^3
//   project (bricks of 8^3): the marker, the block lookup, the bit and the
//   outline. Target: under 20 us per frame. Peer, in the same run: the
//   selector's own PickNode on the same points (what the lookup alone costs).
// - The auto-tracking logic's frame hovering over 10,000 tracking boxes
//   (200,000 handles): one radius query of the tracker's object scene per
//   frame, plus the pointer sphere. Target: under 50 us per frame. Peers: the
//   bare GetNearestObject on the same points, and the scene's plain scan of
//   every handle (the search before the handles had a grid), which must give
//   the same answers.
// - The block menu open for 900 frames (ten seconds at 90 Hz) with nothing
//   changing: settings writes per second. Target: 0.
//
// CPU time of the calling thread, the median of five runs; the load is
// printed beside. Needs a display: without one the program runs itself again
// under xvfb-run.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/AutoAnnotation/AutoTracker/AutoTracker.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/BlockSelector.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingTool.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 2000;
constexpr int kBoxes = 10000;
constexpr int kMenuFrames = 900;

std::string ToolsDocument(const char* tool) {
  return std::string("<tools><tool name=\"") + tool +
         "\" order=\"1\">"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"" +
         tool + "ToolLogic\" inputmode=\"queue\" priority=\"1\"/><component class=\"" + tool +
         "ToolMenuHandler\" inputmode=\"always\"/></tool></tools>";
}

// 128^3 voxels of textured noise: a pyramid of height 4 of 8^3 bricks.
bool MakeProject(const fs::path& dir) {
  ProjectIO::Project project = ProjectIO::CreateProject(dir.string(), "blocks", false);
  ProjectIO::ProjectGeometry geometry;
  geometry.treeK = 8;
  geometry.height = 4;
  geometry.blockSize = glm::ivec3(8);
  if (!project.Init(geometry, 1, ProjectIO::UINT8, ProjectIO::SingleChannel)) return false;
  std::mt19937 noise(7);
  std::uniform_int_distribution<int> grain(0, 60);
  for (int node = 0; node < ProjectIO::NodeCount(8, 4); ++node) {
    Raster brick = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8));
    uint8_t* data = brick.GetData();
    for (uint64_t i = 0; i < brick.GetDataSize(); ++i)
      data[i] = static_cast<uint8_t>(grain(noise) + 90 * ((i / 37 + node) % 3 == 0));
    if (!project.AddBlock(0, node, brick, MemoryReservation())) return false;
  }
  if (!project.FinalizeConversion()) return false;
  project.Close();
  return true;
}

int Fail(const fs::path& home, const char* what) {
  std::fprintf(stderr, "SegmentationToolsBench: %s\n", what);
  fs::remove_all(home);
  return 1;
}

// A toolchain whose hands both carry the one tool of the document.
std::shared_ptr<Toolchain> MakeToolchain(Core* core, const char* tool,
                                         const std::shared_ptr<BenchController>& right,
                                         const std::shared_ptr<BenchController>& left) {
  SetBenchToolSlots(tool);
  return MakeBenchToolchain(core, ToolsDocument(tool), 1, right, left);
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("segmentation-tools", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.HasWindow())
      return Fail(home, "the engine did not start with a window");
    Core* core = driver.GetApp()->GetCore();
    core->GetVRSelector()->SetState(3, std::make_shared<BenchVR>());
    ConfigManager::SetBoolVariable("demoMode", false);
    // The world untransformed: controller positions are world positions.
    core->GetVRWorldTransform()->SetRotation(0.0f);
    core->GetVRWorldTransform()->SetOffset(glm::vec3(0.0f));
    if (!MakeProject(home / "projects")) return Fail(home, "the project could not be made");
    auto* project = new VoxelProject(core, false);
    project->Init();
    if (!project->OpenProjectFile((home / "projects" / "blocks").string().c_str(), false)) {
      delete project;
      return Fail(home, "the project did not open");
    }
    core->SetProject(project);
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const ITransformation& transform = *project->GetTransformation();
    const auto [lo, hi] = transform.GetBoundingBox();
    std::mt19937 noise(13);
    std::normal_distribution<float> tremor(0.0f, 0.01f);
    // A sweep through the volume in project coordinates, with tremor.
    std::vector<glm::vec3> points;
    for (int f = 0; f < kFrames; ++f) {
      const float t = static_cast<float>(f) / kFrames;
      const glm::vec3 u(0.5f + 0.45f * std::cos(12.0f * t), 0.5f + 0.45f * std::sin(7.0f * t), t);
      points.push_back(lo + (u + glm::vec3(tremor(noise), tremor(noise), tremor(noise))) * (hi - lo));
    }
    const auto place = [&](const glm::vec3& p) {
      right->SetPosition(transform.TransformPositionToWorldSpace(p) + glm::vec3(0.0f, 0.0f, 0.07f));
    };

    // ---- block selector
    auto blocks = MakeToolchain(core, "BlockSelector", right, left);
    const ToolPtr blockTool = blocks ? blocks->GetCurrentTool(true) : nullptr;
    auto* blockLogic = blockTool ? blockTool->FindComponent<BlockSelectorToolLogic>() : nullptr;
    auto* blockMenu = blockTool ? dynamic_cast<BlockSelectorToolMenuHandler*>(
                                      blockTool->FindComponent<ToolMenuHandler>())
                                : nullptr;
    if (!blockLogic || !blockMenu) return Fail(home, "the block selector was not built");
    BlockSelector& selector = *project->GetBlockSelector();
    selector.SetLevel(4);
    if (selector.GetLevel() != 4) return Fail(home, "the selection level is not 4");
    right->states[4] = 3;
    blocks->OnButtonPress(right, left, 4);
    const auto blockFrames = [&] {
      for (int f = 0; f < kFrames; ++f) {
        place(points[static_cast<size_t>(f)]);
        blockLogic->Update(1.0f / 90.0f);
        if (f % 64 == 63) {
          renderer->Clear(false);
          project->GetGrFront()->Clear(false);
        }
      }
      renderer->Clear(false);
      project->GetGrFront()->Clear(false);
    };
    const auto pickPeer = [&] {
      for (int f = 0; f < kFrames; ++f) {
        selector.PickNode(points[static_cast<size_t>(f)], 2);
        if (f % 64 == 63) project->GetGrFront()->Clear(false);
      }
      project->GetGrFront()->Clear(false);
    };
    blockFrames();
    const size_t painted = selector.GetSelectedNodeIds().size();
    std::vector<double> blockOurs, blockPeer;
    for (int run = 0; run < 5; ++run) {
      double t0 = ThreadMilliseconds();
      blockFrames();
      blockOurs.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      t0 = ThreadMilliseconds();
      pickPeer();
      blockPeer.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    right->states[4] = 0;
    blocks->OnButtonUnpress(right, left, 4);

    // ---- the block menu open with nothing changing
    if (!blockMenu->BuildMenu()) return Fail(home, "the block menu did not load");
    ConfigManager::SetFloatVariable("vlFindCellSize", 30.0f);
    long writes = 0;
    ConfigManager::SetVariableChangedCallback([&writes] { ++writes; });
    for (int f = 0; f < kMenuFrames; ++f) blockMenu->Update(1.0f / 90.0f);
    ConfigManager::SetVariableChangedCallback(nullptr);
    const double writesPerSecond = writes / (kMenuFrames / 90.0);
    blocks.reset();

    // ---- auto-tracking hover over 10,000 boxes
    const std::shared_ptr<AutoTracker> tracker = project->GetAutoTracker();
    std::uniform_real_distribution<float> where(0.0f, 1.0f);
    const glm::vec3 half = 0.004f * (hi - lo);
    for (int b = 0; b < kBoxes; ++b) {
      const glm::vec3 c = lo + glm::vec3(where(noise), where(noise), where(noise)) * (hi - lo);
      tracker->AddBoundingBox(c - half, c + half);
    }
    if (static_cast<int>(tracker->GetBoundingBoxes().size()) != kBoxes)
      return Fail(home, "the boxes were not all added");
    auto tracking = MakeToolchain(core, "AutoTracking", right, left);
    const ToolPtr trackTool = tracking ? tracking->GetCurrentTool(true) : nullptr;
    auto* trackLogic = trackTool ? trackTool->FindComponent<AutoTrackingToolLogic>() : nullptr;
    if (!trackLogic) return Fail(home, "the auto-tracking tool was not built");
    const std::shared_ptr<ObjectScene> handles = tracker->GetHandleScene();
    const float reach = AutoTrackingToolLogic::kPickRadius / transform.GetScale();
    long hovered = 0;
    const auto trackFrames = [&] {
      for (int f = 0; f < kFrames; ++f) {
        place(points[static_cast<size_t>(f)]);
        trackLogic->Update(1.0f / 90.0f);
        if (trackLogic->GetHoveredObject()) ++hovered;
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };
    const auto queryPeer = [&] {
      for (int f = 0; f < kFrames; ++f)
        if (handles->GetNearestObject(points[static_cast<size_t>(f)], reach)) ++hovered;
    };
    // The scene's plain scan, one hit test per handle: what the query cost
    // before the handles had a grid. Both must name the same handles.
    long differing = 0;
    const auto scanPeer = [&] {
      for (int f = 0; f < kFrames; ++f) {
        const glm::vec3& at = points[static_cast<size_t>(f)];
        if (handles->GetNearestObjectByScan(at, reach) != handles->GetNearestObject(at, reach))
          ++differing;
      }
    };
    trackFrames();
    std::vector<double> trackOurs, trackPeer;
    for (int run = 0; run < 5; ++run) {
      double t0 = ThreadMilliseconds();
      trackFrames();
      trackOurs.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      t0 = ThreadMilliseconds();
      queryPeer();
      trackPeer.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    std::vector<double> trackScan;
    for (int run = 0; run < 3; ++run) {
      const double t0 = ThreadMilliseconds();
      for (int f = 0; f < kFrames; ++f)
        handles->GetNearestObjectByScan(points[static_cast<size_t>(f)], reach);
      trackScan.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    scanPeer();
    const long hoveredPerRun = hovered / 11;

    const double blockFrame = Median(blockOurs), pick = Median(blockPeer);
    const double trackFrame = Median(trackOurs), query = Median(trackPeer);
    const double scan = Median(trackScan);
    std::printf("frames per run: %d, load: %s\n", kFrames, BenchLoadAverage().c_str());
    std::printf(
        "block selector frame, trigger held at level 4 (4096 blocks, %zu painted): %.2f us per "
        "frame (target under 20)\n",
        painted, blockFrame);
    std::printf("peer: the selector's PickNode alone on the same points: %.2f us (%.2fx)\n", pick,
                pick > 0.0 ? blockFrame / pick : 0.0);
    std::printf(
        "auto-tracking frame hovering over %d boxes (%ld frames of a run on a handle): %.2f us "
        "per frame (target under 50)\n",
        kBoxes, hoveredPerRun, trackFrame);
    std::printf("peer: the bare nearest-handle query on the same points: %.2f us (%.2fx)\n", query,
                query > 0.0 ? trackFrame / query : 0.0);
    std::printf("peer: the same query by the plain scan of every handle: %.2f us (%.1fx the "
                "query); %ld of %d answers differ\n",
                scan, query > 0.0 ? scan / query : 0.0, differing, kFrames);
    std::printf("settings writes with the block menu open and nothing changing: %.2f per second "
                "(target 0)\n",
                writesPerSecond);
    status = blockFrame < 20.0 && trackFrame < 50.0 && writes == 0 && differing == 0 ? 0 : 2;
    tracking.reset();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

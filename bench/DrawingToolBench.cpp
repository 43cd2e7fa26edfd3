// The drawing tool's own per-frame update with 200 committed strokes of 2,000
// nodes each in the project: drawing a long stroke (a node taken every
// frame, the stroke's preview rebuilt, the brush preview) and erasing with
// the grip held, beside the drawing (every stroke looked at, none met) and
// through it (strokes met and erased; the drawing is put back after each
// run). Target: under 2 ms per frame for the tool's own update; a frame
// that erases a stroke also hands the drawing to the drawing manager's store
// writer (its strokes already encoded), reported apart; the write itself
// runs on the writer's thread.
//
// In the same run, for scale: the frame of the scene itself with the same
// drawing (the manager's per-frame update and its draw on llvmpipe up to
// glFinish, 1024 x 1024). The strokes are painted walks with tremor through
// a 32^3 project opened from disk. CPU time of the calling thread for the
// tool, wall time for the scene; medians of five runs of 300 frames (the
// scene: 15 frames); the load is printed beside.
//
// Needs a display: without one the program runs itself again under
// xvfb-run.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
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
#include "Foundation/DrawingManager/DrawingManager.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/DrawingTool/DrawingTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "platform/SBGL.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStrokes = 200;
constexpr int kNodes = 2000;
constexpr int kFrames = 300;
constexpr int kSceneFrames = 15;

std::string ToolsDocument() {
  return "<tools><tool name=\"Drawing\" order=\"1\">"
         "<component class=\"DefaultToolScene\" inputmode=\"always\"/>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"DrawingToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"DrawingToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

// Painted strokes in project coordinates: smooth random walks with tremor
// through the volume, palette colours, widths of a few voxels.
DrawingManager::Drawing MakeDrawing() {
  std::mt19937 random(19);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::normal_distribution<float> tremor(0.0f, 0.03f);
  DrawingManager::Drawing drawing;
  for (int s = 0; s < kStrokes; ++s) {
    DrawingManager::Stroke stroke;
    glm::vec3 p = 12.0f * glm::vec3(unit(random), unit(random), unit(random));
    glm::vec3 heading = glm::normalize(glm::vec3(unit(random), unit(random), unit(random)));
    const float width = 0.4f + 0.3f * (unit(random) + 1.0f);
    for (int n = 0; n < kNodes; ++n) {
      heading =
          glm::normalize(heading + 0.15f * glm::vec3(unit(random), unit(random), unit(random)));
      // Turned back at the volume's faces.
      for (int a = 0; a < 3; ++a)
        if (std::fabs(p[a]) > 15.0f) heading[a] = -std::copysign(std::fabs(heading[a]), p[a]);
      p += 0.05f * heading + glm::vec3(tremor(random), tremor(random), tremor(random));
      DrawingManager::DrawingNode node;
      node.position = p;
      node.normal = glm::normalize(glm::vec3(0.0f, -1.0f, 0.2f * unit(random)));
      node.color = glm::vec3(40 * (s % 7), 200 - 20 * (s % 7), 120);
      node.width = width * (0.8f + 0.2f * std::sin(0.1f * n));
      node.strokeId = static_cast<uint16_t>(s);
      node.action = DrawingManager::Add;
      node.brushMode = s % 2;
      stroke.push_back(node);
    }
    drawing.push_back(std::move(stroke));
  }
  return drawing;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("drawing-tool", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "DrawingToolBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    // The room at rest: tips given in world space are where the tool sees them.
    core->GetVRWorldTransform()->SetRotation(0.0f);
    core->GetVRWorldTransform()->SetOffset(glm::vec3(0.0f));
    VoxelProject* project = OpenNoiseProject(core, home, "draw", "DrawingToolBench");
    if (!project) {
      fs::remove_all(home);
      return 1;
    }
    DrawingManager& manager = *project->GetDrawingManager();
    const DrawingManager::Drawing original = MakeDrawing();
    manager.SetLocalUserDrawing(original);

    SetBenchToolSlots("Drawing");
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "DrawingToolBench: the drawing tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const ToolPtr tool = toolchain->GetCurrentTool(true);
    auto* logic = tool->FindComponent<DrawingToolLogic>();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const ITransformation& transform = *project->GetTransformation();

    // The tips: a hand moving 5 mm a frame on a wavy path with tremor, in
    // world space, beside the volume (the eraser meets no stroke).
    std::mt19937 noise(3);
    std::normal_distribution<float> tremor(0.0f, 0.0005f);
    const glm::vec3 beside = transform.TransformPositionToWorldSpace(glm::vec3(0.0f, 0.0f, 60.0f));
    std::vector<glm::vec3> besideTips, insideTips;
    for (int f = 0; f < kFrames; ++f) {
      const float t = 0.005f * static_cast<float>(f);
      const glm::vec3 wave(t, 0.05f * std::sin(8.0f * t), 0.0f);
      const glm::vec3 shake(tremor(noise), tremor(noise), tremor(noise));
      besideTips.push_back(beside + wave + shake);
      // Across the volume, in its own units, with the same tremor.
      const float u = static_cast<float>(f) / kFrames;
      insideTips.push_back(transform.TransformPositionToWorldSpace(
                               glm::vec3(-12.0f + 24.0f * u, 4.0f * std::sin(6.0f * u), 0.0f)) +
                           shake);
    }
    const std::vector<glm::vec3>* tips = &besideTips;
    // Per frame of the last run: thread milliseconds, and whether a stroke
    // was erased in it.
    std::vector<double> frameMs;
    std::vector<bool> frameErased;
    const auto frames = [&] {
      frameMs.clear();
      frameErased.clear();
      for (int f = 0; f < kFrames; ++f) {
        right->SetPosition((*tips)[static_cast<size_t>(f)] + glm::vec3(0.0f, 0.0f, 0.07f));
        const size_t before = manager.GetLocalUserDrawing().size();
        const double t0 = ThreadMilliseconds();
        for (const auto& component : tool->GetComponents())
          if (component) component->Update(1.0f / 90.0f);
        frameMs.push_back(ThreadMilliseconds() - t0);
        frameErased.push_back(manager.GetLocalUserDrawing().size() != before);
        manager.ClearFrameGeometry();
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };
    // One stroke drawn through all frames of a run; committed and undone
    // outside the timing, so every run starts from the same 200 strokes.
    const auto press = [&](uint32_t button) {
      right->states[button] = 3;
      logic->OnButtonPress(right, left, button);
    };
    const auto release = [&](uint32_t button) {
      right->states[button] = 0;
      logic->OnButtonUnpress(right, left, button);
    };
    // The frames with `buttons` held (pressed in order, let go in reverse),
    // in microseconds per frame.
    const auto timedRun = [&](std::initializer_list<uint32_t> buttons) {
      for (uint32_t button : buttons) press(button);
      const double t0 = ThreadMilliseconds();
      frames();
      const double spent = ThreadMilliseconds() - t0;
      for (auto it = std::rbegin(buttons); it != std::rend(buttons); ++it) release(*it);
      return spent * 1000.0 / kFrames;
    };
    const auto drawRun = [&] {
      const double perFrame = timedRun({4});
      manager.Undo();
      return perFrame;
    };
    const auto eraseRun = [&] { return timedRun({2, 4}); };
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(transform.TransformPositionToWorldSpace(glm::vec3(0.0f, -60.0f, 0.0f)));
    camera.SetTarget(transform.TransformPositionToWorldSpace(glm::vec3(0.0f)));
    camera.SetFieldOfView(60.0f, 1.0f);
    camera.SetClipPlanes(0.01f, 100.0f);
    camera.Update();
    SB::FBO fbo;
    if (fbo.Init(1024, 1024, true, false, true, false) != 0) {
      std::fprintf(stderr, "DrawingToolBench: no frame buffer\n");
      fs::remove_all(home);
      return 1;
    }
    const auto sceneFrame = [&] {
      fbo.Bind();
      glViewport(0, 0, 1024, 1024);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glFinish();
      const auto start = std::chrono::steady_clock::now();
      manager.Update(1.0f / 90.0f);
      manager.Draw(&camera);
      glFinish();
      const double ms = BenchSecondsSince(start) * 1000.0;
      manager.ClearFrameGeometry();
      fbo.Unbind();
      return ms;
    };

    drawRun();  // warm the caches
    eraseRun();
    std::vector<double> drawing, erasing, through, scene, quietFrames, erasingFrames;
    size_t erased = 0;
    for (int run = 0; run < 5; ++run) {
      drawing.push_back(drawRun());
      erasing.push_back(eraseRun());
      // Through the drawing: strokes are met and erased; the drawing is
      // put back after each run.
      tips = &insideTips;
      through.push_back(eraseRun());
      for (size_t f = 0; f < frameMs.size(); ++f)
        (frameErased[f] ? erasingFrames : quietFrames).push_back(frameMs[f] * 1000.0);
      erased += original.size() - manager.GetLocalUserDrawing().size();
      manager.SetLocalUserDrawing(original);
      tips = &besideTips;
    }
    for (int f = 0; f < kSceneFrames; ++f) scene.push_back(sceneFrame());
    const size_t strokes = manager.GetLocalUserDrawing().size();
    const double d = Median(drawing), e = Median(erasing), x = Median(through), s = Median(scene);
    const double q = quietFrames.empty() ? 0.0 : Median(quietFrames);
    const double k = erasingFrames.empty() ? 0.0 : Median(erasingFrames);
    std::printf("strokes: %zu x %d nodes, frames per run: %d, load: %s\n", strokes, kNodes, kFrames,
                BenchLoadAverage().c_str());
    std::printf("drawing tool update while drawing: %.1f us per frame (target under 2000)\n", d);
    std::printf(
        "drawing tool update while erasing beside the drawing: %.1f us per frame (target "
        "under 2000)\n",
        e);
    std::printf(
        "drawing tool update while erasing through the drawing: %.1f us per frame, %.1f "
        "strokes erased per run (target under 2000)\n",
        x, static_cast<double>(erased) / 5.0);
    std::printf(
        "  of which frames that erase nothing: %.1f us (median), frames that erase a "
        "stroke: %.1f us (median; the drawing is handed to the store writer)\n",
        q, k);
    std::printf("for scale, the scene's frame (manager update and draw): %.2f ms per frame\n", s);
    if (strokes != static_cast<size_t>(kStrokes)) {
      std::fprintf(stderr, "DrawingToolBench: the drawing changed during the runs\n");
      status = 1;
    } else {
      status = d < 2000.0 && e < 2000.0 && q < 2000.0 ? 0 : 2;
    }
    toolchain.reset();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

// One VR frame of the generic tool components: the Update of every
// component of both hands' tools (scene, devices, menu action with line
// pointer and swipe control, object mover, movement), with the controllers
// moving on a noisy path through an object scene of 10,000 handles (labels
// and points scattered in clusters around the viewer, each with its own
// reach). Target: under 0.5 ms per frame on one core. The peer, in the same
// run: the two nearest-object searches of the same tips that the movers
// must make anyway (ObjectScene::GetNearestObject), which is the floor of
// the frame. CPU time of the calling thread, the median of five runs of
// 2,000 frames each.
//
// Needs a display: without one the program runs itself again under
// xvfb-run.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Profiler/Profiler.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/FlipMenu.h"

namespace fs = std::filesystem;

namespace {

constexpr int kObjects = 10000;
constexpr int kFrames = 2000;

std::string ToolsDocument() {
  return "<tools><tool name=\"Bench\" order=\"1\">"
         "<component class=\"DefaultToolScene\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/></handlePrimary></component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"DefaultToolMenuAction\" inputmode=\"queue\" priority=\"10\"/>"
         "<component class=\"LinePointerComponent\" inputmode=\"always\"/>"
         "<component class=\"SwipeControlComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"DefaultToolObjectMover\" inputmode=\"queue\" priority=\"8\"/>"
         "<component class=\"MovementComponent\" inputmode=\"queue\" priority=\"0\"/>"
         "</tool></tools>";
}

// The hands' tracking positions at a frame: a slow sweep through the
// clusters with tremor.
glm::vec3 HandAt(int frame, float side, std::mt19937& noise) {
  std::normal_distribution<float> tremor(0.0f, 0.002f);
  const float t = static_cast<float>(frame) * 0.01f;
  return glm::vec3(side * 0.25f + 0.4f * std::sin(t), 0.5f + 0.3f * std::cos(0.7f * t),
                   1.1f + 0.2f * std::sin(1.3f * t)) +
         glm::vec3(tremor(noise), tremor(noise), tremor(noise));
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      fs::temp_directory_path() / ("velmora-tool-components-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  SetLoggingFunc(nullptr);
  std::error_code cwd;
  fs::current_path(VELMORA_BUILD_DIR, cwd);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
      std::fprintf(stderr, "ToolComponentsBench: the engine did not start with a window\n");
      fs::remove_all(home);
      return 1;
    }
    Core* core = driver.GetApp()->GetCore();
    core->GetVRSelector()->SetState(3, std::make_shared<BenchVR>());
    // Grab-move on, so the movement component does its whole frame.
    core->GetFlipMenu()->GetButton("GrabMove")->GetPoint()->m_onDragStart();

    // 10,000 handles in twenty clusters of varied spread, radii 1 to 5 cm.
    std::mt19937 noise(79);
    std::normal_distribution<float> spread(0.0f, 1.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    ObjectScene* scene = core->GetObjectScene();
    std::vector<InteractiveObjectPtr> handles;
    std::vector<glm::vec3> centres;
    for (int c = 0; c < 20; ++c)
      centres.emplace_back(uniform(noise) * 1.6f - 0.8f, uniform(noise) * 1.2f,
                           0.7f + uniform(noise) * 0.9f);
    for (int i = 0; i < kObjects; ++i) {
      auto point = std::make_shared<InteractivePoint>();
      const glm::vec3& centre = centres[static_cast<size_t>(i) % centres.size()];
      const float width = 0.05f + 0.15f * uniform(noise);
      point->m_position = centre + width * glm::vec3(spread(noise), spread(noise), spread(noise));
      point->SetInteractionRadius(0.01f + 0.04f * uniform(noise));
      handles.push_back(point);
    }
    scene->AddObjects(handles, "Bench");

    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    SetBenchToolSlots("Bench");
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "ToolComponentsBench: the bench tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const ToolPtr tools[2] = {toolchain->GetCurrentTool(true), toolchain->GetCurrentTool(false)};
    for (const ToolPtr& tool : tools) {
      tool->GetSwipeControl()->SetMode(SwipeControlComponent::Mode::kMenu);
    }
    GeometryRenderer* renderer = core->GetGeometryRenderer();

    // The path, made before timing.
    std::vector<glm::vec3> rightPath, leftPath;
    for (int f = 0; f < kFrames; ++f) {
      rightPath.push_back(HandAt(f, 1.0f, noise));
      leftPath.push_back(HandAt(f + 500, -1.0f, noise));
    }
    const auto frames = [&] {
      for (int f = 0; f < kFrames; ++f) {
        right->SetPosition(rightPath[static_cast<size_t>(f)]);
        left->SetPosition(leftPath[static_cast<size_t>(f)]);
        // The trigger is held through the middle third: grabbing space or
        // an object.
        const int trigger = f % 600 > 200 && f % 600 < 400 ? 3 : 0;
        right->states[4] = trigger;
        for (const ToolPtr& tool : tools)
          for (const auto& component : tool->GetComponents())
            if (component) component->Update(1.0f / 90.0f);
        // What the frame's end does with the queued rays.
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };
    const auto peer = [&] {
      volatile size_t found = 0;
      for (int f = 0; f < kFrames; ++f) {
        for (const glm::vec3& hand :
             {rightPath[static_cast<size_t>(f)], leftPath[static_cast<size_t>(f)]}) {
          const glm::vec3 tip = hand - glm::vec3(0.0f, 0.0f, 0.07f);
          found = found + (scene->GetNearestObject(tip, 0.0f) ? 1 : 0);
        }
      }
    };
    frames();  // warm the caches and the path
    std::vector<double> ours, theirs;
    for (int run = 0; run < 5; ++run) {
      double t0 = ThreadMilliseconds();
      frames();
      ours.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      t0 = ThreadMilliseconds();
      peer();
      theirs.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    const double frame = Median(ours), floor = Median(theirs);
    std::printf("objects: %d, frames per run: %d, load: %s\n", kObjects, kFrames,
                BenchLoadAverage().c_str());
    std::printf("tool components, both hands: %.1f us per frame (target under 500)\n", frame);
    std::printf("peer: the two nearest-object searches alone: %.1f us per frame (%.2fx)\n", floor,
                floor > 0.0 ? frame / floor : 0.0);
    status = frame < 500.0 ? 0 : 2;
    scene->ClearGroup("Bench");
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

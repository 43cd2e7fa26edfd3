// The key-frame tool in a running engine (needs a display; without one the
// program runs itself again under xvfb-run), over a noisy volume project:
//
// 1. The menu's refresh with 500 key frames on the world-state track (holds
//    of 0 to 900 ms, every seventh key frame turning, so about 70 rotation
//    spans), the markers and spans rebuilt on every frame (both hands'
//    menus-dirty entries set before each refresh). Target: under 2 ms per
//    frame. CPU time of the calling thread, the median of five runs of 200
//    frames.
// 2. The controller label's pass per frame: the scene's update over 100
//    frames with the time unchanged, counting the passes that bind the
//    label's frame buffer (target: none after the first), and over 100
//    frames with the time moving by 100 ms each (a pass every frame).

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
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/WorldStateTrack.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKeyFrames = 500;
constexpr int kRefreshFrames = 200;

std::string ToolsDocument() {
  return "<tools><tool name=\"KeyFrame\" order=\"1\">"
         "<component class=\"KeyFrameToolScene\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/></handlePrimary></component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"KeyFrameToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"KeyFrameToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("key-frame-tool", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "KeyFrameToolBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    VoxelProject* project = OpenNoiseProject(core, home, "frames", "KeyFrameToolBench");
    if (!project) {
      fs::remove_all(home);
      return 1;
    }
    SetBenchToolSlots("KeyFrame");
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "KeyFrameToolBench: the bench tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const ToolPtr tool = toolchain->GetCurrentTool(true);
    auto* menu = dynamic_cast<KeyFrameToolMenuHandler*>(tool->GetMenuHandler());
    auto* scene = dynamic_cast<KeyFrameToolScene*>(tool->GetScene());
    KeyFrameManager& manager = *core->GetKeyFrameManager();
    if (!menu || !scene) {
      std::fprintf(stderr, "KeyFrameToolBench: the tool lacks its menu or scene\n");
      fs::remove_all(home);
      return 1;
    }
    // The key frames live in memory only: 500 whole-track writes to the
    // store are not what is measured.
    manager.InjectDB(ProjectIO::DBAccessor());
    const auto track = std::dynamic_pointer_cast<WorldStateTrack>(
        manager.GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack));
    std::mt19937 noise(23);
    std::uniform_int_distribution<int> hold(0, 9);
    StateSync::WorldState* state = core->GetWorldState();
    int time = 0, turning = 0;
    for (int k = 0; k < kKeyFrames; ++k) {
      const int h = 100 * hold(noise);
      const bool turn = k > 0 && k % 7 == 0;
      state->SetRecordValue<int32_t>(StateSync::RecordOffset::RotationCount, turn ? 1 : 0);
      turning += turn ? 1 : 0;
      track->AddKeyFrame(time, h, true);
      time += h + 100 + 100 * hold(noise);
    }
    state->SetRecordValue<int32_t>(StateSync::RecordOffset::RotationCount, 0);
    std::unique_ptr<GUIWidget> document(menu->BuildMenu());
    if (!document) {
      std::fprintf(stderr, "KeyFrameToolBench: the menu was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const std::vector<int> starts = [&] {
      std::vector<int> s;
      for (const auto& entry : track->GetKeyFrameTimes()) s.push_back(entry.first);
      return s;
    }();
    manager.SetTime(starts[kKeyFrames / 2], false);
    const auto refreshes = [&] {
      for (int f = 0; f < kRefreshFrames; ++f) {
        manager.SetAreMenusDirty(true, true);
        menu->Refresh();
      }
    };
    refreshes();
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
      const double t0 = ThreadMilliseconds();
      refreshes();
      runs.push_back((ThreadMilliseconds() - t0) * 1000.0 / kRefreshFrames);
    }
    int markers = 0, spans = 0;
    if (GUIWidget* timeline = document->FindChild("keyframe_timeline"))
      for (GUIWidget* child : timeline->GetChildren()) {
        const std::string& name = child->GetName();
        if (name.find("keyframe_event_") != std::string::npos &&
            name.find("_background") == std::string::npos)
          ++markers;
        if (name.find("keyframe_rotation_") != std::string::npos) ++spans;
      }
    const double refresh = Median(runs);
    std::printf("key frames: %d (%d turning), load: %s\n", kKeyFrames, turning,
                BenchLoadAverage().c_str());
    std::printf(
        "menu refresh with markers and spans rebuilt: %.1f us per frame (target under "
        "2000); %d bars, %d spans\n",
        refresh, markers, spans);
    if (refresh >= 2000.0 || markers != kKeyFrames || spans != turning) status = 2;

    // The label: unchanged frames, then a moving time.
    scene->Update(0.0f);
    const int before = scene->GetLabelPasses();
    double t0 = ThreadMilliseconds();
    for (int f = 0; f < 100; ++f) scene->Update(1.0f / 90.0f);
    const double still = (ThreadMilliseconds() - t0) * 1000.0 / 100.0;
    const int stillPasses = scene->GetLabelPasses() - before;
    t0 = ThreadMilliseconds();
    for (int f = 0; f < 100; ++f) {
      manager.SetTime(manager.GetTime() + 100, false);
      scene->Update(1.0f / 90.0f);
    }
    const double moving = (ThreadMilliseconds() - t0) * 1000.0 / 100.0;
    const int movingPasses = scene->GetLabelPasses() - before - stillPasses;
    std::printf(
        "label, time unchanged: %.1f us per frame, %d frame-buffer passes in 100 frames "
        "(target 0)\n",
        still, stillPasses);
    std::printf("label, time moving 100 ms a frame: %.1f us per frame, %d passes in 100 frames\n",
                moving, movingPasses);
    if (stillPasses != 0 || movingPasses != 100) status = 2;
    menu->m_menu = nullptr;
    document.reset();
    core->SetProject(nullptr);
    toolchain.reset();
  }
  fs::remove_all(home);
  return status;
}

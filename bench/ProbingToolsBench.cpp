// Two probing tools' VR frames over a 64^3 noise project opened from disk,
// each beside a frame of the same tool idle, in the same run:
// - the DVID slice tool with a slice shown and a still controller, the slice
//   following the controller's motion (the path that would ask the server
//   for the slice every frame); idle: the same tool with dial stepping on.
//   Target: no network work in the frame (the requests the local DVID
//   instance, tests/Online/dvid_fake.py, saw during the frames are printed).
// - the ray caster tool's preview of a box 0.5 long (the box follows the
//   controller and its outline, corner cones and threshold marks are drawn
//   into the shared user geometry); idle: the same tool while a result is
//   shown, which holds the box.
// The Update of the tool's components per frame; CPU time of the calling
// thread, the median of five runs of 1,000 frames each; the load is printed.
//
// Needs a display: without one the program runs itself again under
// xvfb-run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Online/DVIDGrabber.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceTool.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 1000;

std::string ToolsDocument() {
  const std::string models =
      "<handlePrimary><parameter name=\"oculusModelLeft\" "
      "value=\"models/Controllers/oculus_left.bdae\" type=\"string\"/>"
      "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
      "type=\"string\"/></handlePrimary>";
  return "<tools><tool name=\"DVIDSlice\" order=\"1\">"
         "<component class=\"DVIDSliceToolScene\" inputmode=\"always\">" +
         models +
         "</component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"DVIDSliceToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"DVIDSliceToolMenuHandler\" inputmode=\"always\"/>"
         "</tool><tool name=\"RayCaster\" order=\"2\">"
         "<component class=\"DefaultToolScene\" inputmode=\"always\">" +
         models +
         "</component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"RayCasterToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"RayCasterToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

int PlaneRequests(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) count += line.find("\"start\"") != std::string::npos;
  return count;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("probing-tools", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  // The DVID volume (noise over a gradient, as microscopy looks) and its
  // server come before the engine, whose embedded Python settings must not
  // reach the server's interpreter.
  const fs::path volume = home / "dvid.npy";
  const std::string make =
      "/usr/bin/python3 -c \"import numpy as np; r = np.random.default_rng(3); "
      "z, y, x = np.mgrid[0:64, 0:64, 0:64]; "
      "v = np.clip(60 + x + y + z + r.normal(0, 20, x.shape), 0, 255); np.save('" +
      volume.string() + "', v.astype(np.uint8))\"";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ProbingToolsBench: the DVID volume could not be made\n");
    fs::remove_all(home);
    return 1;
  }
  const fs::path log = home / "dvid.jsonl";
  pid_t server = -1;
  const int port = StartPythonServer(
      {VELMORA_SOURCE_DIR "/tests/Online/dvid_fake.py", volume.string(), "1,1,1", log.string()},
      server);
  if (port <= 0) {
    std::fprintf(stderr, "ProbingToolsBench: the DVID instance did not start\n");
    fs::remove_all(home);
    return 1;
  }
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "ProbingToolsBench");
    if (!core) {
      kill(server, SIGKILL);
      fs::remove_all(home);
      return 1;
    }
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    ConfigManager::SetIntVariable("sliceSizeR", 64);
    ConfigManager::SetIntVariable("sliceDistR", 0);
    VoxelProject* project = OpenNoiseProject(core, home, "probe", "ProbingToolsBench");
    if (!project) {
      kill(server, SIGKILL);
      fs::remove_all(home);
      return 1;
    }
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    db.PutExperimentValue("dvid_server", "http://127.0.0.1:" + std::to_string(port));
    db.PutExperimentValue("dvid_uuid", std::string("b3nch"));
    db.PutExperimentValue("dvid_datatypename", std::string("grayscale"));
    const std::shared_ptr<DVIDGrabber> grabber = project->GetDVIDGrabber();
    grabber->LoadSettings(db);

    SetBenchToolSlots("DVIDSlice");
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 2, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "ProbingToolsBench: the tools were not built\n");
      kill(server, SIGKILL);
      fs::remove_all(home);
      return 1;
    }
    const ITransformation& transform = *project->GetTransformation();
    right->SetPosition(transform.TransformPositionToWorldSpace(glm::vec3(8.0f, 9.0f, 10.0f)));
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const auto frames = [&](const ToolPtr& tool) {
      for (int f = 0; f < kFrames; ++f) {
        for (const auto& component : tool->GetComponents())
          if (component) component->Update(1.0f / 90.0f);
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };

    // ---- DVID slice tool ----
    ToolPtr dvid = toolchain->GetCurrentTool(true);
    auto* logic = dvid->FindComponent<DVIDSliceToolLogic>();
    for (const auto& component : dvid->GetComponents())
      if (component) component->Update(1.0f / 90.0f);
    logic->PlaceSlice();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (grabber->GetCurrent().width == 0 && std::chrono::steady_clock::now() < until) {
      grabber->Update(0.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (grabber->GetCurrent().width == 0) {
      std::fprintf(stderr, "ProbingToolsBench: the slice never arrived\n");
      status = 1;
    }
    const int placed = PlaneRequests(log);
    std::vector<double> shown, idle;
    for (int run = 0; run < 6 && status == 0; ++run) {
      grabber->SetFixed(false);  // the slice follows the controller
      double t0 = ThreadMilliseconds();
      frames(dvid);
      if (run > 0) shown.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      grabber->SetFixed(true);  // dial stepping: the motion is not followed
      t0 = ThreadMilliseconds();
      frames(dvid);
      if (run > 0) idle.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int requests = PlaneRequests(log) - placed;

    // ---- Ray caster tool ----
    SetBenchToolSlots("RayCaster");
    toolchain->SetPrimaryTool("RayCaster");
    ToolPtr rays = toolchain->GetCurrentTool(true);
    auto* caster = rays->FindComponent<RayCasterToolLogic>();
    RayCaster* rc = project->GetRayCaster();
    double preview = 0.0, held = 0.0;
    if (!caster || !rc) {
      std::fprintf(stderr, "ProbingToolsBench: the ray caster tool was not built\n");
      status = 1;
    } else {
      caster->StartIncreasing();
      for (int f = 0; f < 200; ++f)
        for (const auto& component : rays->GetComponents())
          if (component) component->Update(1.0f / 90.0f);
      caster->StopResizing();
      const float length = caster->GetBoxHalfSize().y;
      std::vector<double> previews, helds;
      // A 2 x 2 ray grid's samples: a shown result, which holds the box.
      std::vector<std::vector<float>> values(4, std::vector<float>(64, 0.0f));
      std::mt19937 noise(9);
      std::uniform_real_distribution<float> grey(10.0f, 220.0f);
      for (auto& ray : values)
        for (float& v : ray) v = grey(noise);
      const std::vector<std::vector<float>> weights(4, std::vector<float>(64, 1.0f));
      for (int run = 0; run < 6; ++run) {
        rc->ClearRayData();
        double t0 = ThreadMilliseconds();
        frames(rays);
        if (run > 0) previews.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
        rc->SetRaySamples(values, values, weights);
        t0 = ThreadMilliseconds();
        frames(rays);
        if (run > 0) helds.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      }
      rc->ClearRayData();
      preview = Median(previews);
      held = Median(helds);
      std::printf("ray caster box half length: %.4f (upper bound 0.5)\n", length);
    }

    std::printf("frames per run: %d, load: %s\n", kFrames, BenchLoadAverage().c_str());
    if (!shown.empty()) {
      std::printf("DVID slice tool, slice shown, still controller: %.1f us per frame\n",
                  Median(shown));
      std::printf("DVID slice tool idle (dial stepping): %.1f us per frame\n", Median(idle));
      std::printf("DVID slice requests during %d frames: %d (target 0)\n", 10 * kFrames, requests);
      if (requests != 0) status = 2;
    }
    std::printf("ray caster tool preview, 0.5 box: %.1f us per frame\n", preview);
    std::printf("ray caster tool idle (result shown): %.1f us per frame\n", held);
    toolchain.reset();
    grabber->SetVisible(false);
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  fs::remove_all(home);
  return status;
}

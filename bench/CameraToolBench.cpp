// The camera tool in a running engine (needs a display; without one the
// program runs itself again under xvfb-run), over a noise project:
//
// 1. Trigger release to PNG on disk for a 1920 x 1080 photo, saved without
//    the question: the release, the capture's off-screen render, the flash
//    updates, the save and the write, each engine frame a whole
//    ExecutionDriver::Update plus the tool chain's step. Once as a card of
//    the open project, once as a dated file without a project.
// 2. The longest engine frame from the save until the file is on disk and
//    the "Saved to" notice has been on screen for a few frames (its first
//    frame draws the notice's view), target under 20 ms, beside the median
//    frame of the same engine without a save. Each save waits for the last
//    notice to go, so that its own notice shows.
// 3. Our PNG encode (Raster2PNG) of the photo's pixels against PIL's
//    Image.save(format="PNG") of the same pixels, in the same run (target:
//    no slower), and the file write the save uses. Medians of nine.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchControllers.h"
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEncodeRuns = 9;
// Frames of the notice counted into the save.
constexpr int kNoticeFrames = 5;

std::string ToolsDocument() {
  return "<tools><tool name=\"Bench\" order=\"1\">"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"CameraToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"CameraToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

struct SaveTiming {
  double releaseToDisk = -1.0;  // ms
  double longestFrame = 0.0;    // ms, from the save's frame until the notice has shown
  double firstNoticeFrame = -1.0;  // ms, the frame that first drew the notice
  std::string path;
};

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home = EnterPrivateEngineHome("camera-tool", VELMORA_BUILD_DIR,
                                               VELMORA_RESOURCES_DIR);
  int status = 0;
  const std::string loadAtStart = BenchLoadAverage();
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "CameraToolBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    if (!OpenNoiseProject(core, home, "camera", "CameraToolBench")) {
      fs::remove_all(home);
      return 1;
    }
    SetBenchToolSlots("Bench");
    ConfigManager::SetIntVariable(CameraToolLogic::kWidthSetting, 1920);
    ConfigManager::SetBoolVariable(CameraToolLogic::kSkipConfirmationSetting, true);
    ConfigManager::SetBoolVariable(CameraToolLogic::kHighResSetting, false);
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    right->SetRightHand(true);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "CameraToolBench: the bench tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    CameraToolLogic* camera = toolchain->GetCurrentTool(true)->FindComponent<CameraToolLogic>();
    if (!camera) {
      std::fprintf(stderr, "CameraToolBench: the camera logic is missing\n");
      fs::remove_all(home);
      return 1;
    }
    // A window in the foreground draws its frames (and with them the
    // capture's off-screen render).
    driver.BringForeground();
    // A small window: the frame's own drawing is then small beside what a
    // save adds (the photo's size does not depend on the window).
    if (GLFWwindow* window = glfwGetCurrentContext()) glfwSetWindowSize(window, 320, 180);
    const auto frame = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      toolchain->Update(1.0f / 90.0f);
      driver.Update();
      return BenchSecondsSince(t0) * 1000.0;
    };
    // The bricks stream in before anything is timed.
    for (int i = 0; i < 60; ++i) frame();
    std::vector<double> plain;
    for (int i = 0; i < 60; ++i) plain.push_back(frame());

    VirtualDisplay* display = core->GetVirtualDisplay();
    const auto promptShown = [display] { return display && display->IsViewVisible(7); };
    const auto takeAndSave = [&]() {
      SaveTiming timing;
      // The last save's notice goes first: while it shows, a new one is
      // refused.
      for (int i = 0; i < 2000 && promptShown(); ++i) frame();
      right->states[4] = 3;
      toolchain->OnButtonPress(right, left, 4);
      frame();
      right->states[4] = 0;
      const auto released = std::chrono::steady_clock::now();
      toolchain->OnButtonUnpress(right, left, 4);
      const std::string before = camera->GetLastSavedPath();
      bool saving = false;
      int noticeFrames = 0;
      for (int f = 0; f < 2000; ++f) {
        const double ms = frame();
        if (!saving && camera->GetLastSavedPath() != before) {
          saving = true;  // this frame saved: the write runs from here on
          timing.path = camera->GetLastSavedPath();
        }
        if (!saving) continue;
        timing.longestFrame = std::max(timing.longestFrame, ms);
        if (timing.releaseToDisk < 0.0 &&
            SB::FileSystem::IsNonEmptyFile(timing.path, SB::Location::UserPictures))
          timing.releaseToDisk = BenchSecondsSince(released) * 1000.0;
        if (promptShown() && noticeFrames++ == 0) timing.firstNoticeFrame = ms;
        if (timing.releaseToDisk >= 0.0 && noticeFrames >= kNoticeFrames) break;
      }
      TaskManager::GetInstance()->WaitForAll();
      return timing;
    };
    takeAndSave();  // warm: shaders and buffers of the 1920 x 1080 render
    const SaveTiming card = takeAndSave();
    const Raster photo = camera->GetCapturedPicture();
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    for (int i = 0; i < 10; ++i) frame();
    std::vector<double> plainNoProject;
    for (int i = 0; i < 60; ++i) plainNoProject.push_back(frame());
    const SaveTiming file = takeAndSave();

    // The encoders on the same pixels.
    std::vector<double> ours, written;
    size_t bytes = 0;
    std::string why;
    for (int run = 0; run < kEncodeRuns; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      bytes = Raster2PNG(photo).size();
      ours.push_back(BenchSecondsSince(t0) * 1000.0);
      t0 = std::chrono::steady_clock::now();
      WritePngFile(photo, (home / "written.png").string(), SB::Location::WorkingDir, why);
      written.push_back(BenchSecondsSince(t0) * 1000.0);
    }
    const fs::path raw = home / "photo.rgb";
    {
      const glm::ivec3 size = photo.GetSize();
      std::FILE* out = std::fopen(raw.c_str(), "wb");
      for (int y = 0; out && y < size.y; ++y)
        std::fwrite(photo.GetScanLinePtr(y), 1, static_cast<size_t>(size.x) * 3, out);
      if (out) std::fclose(out);
    }
    const std::string script =
        "import io, sys, time, statistics\n"
        "from PIL import Image\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "im = Image.frombytes('RGB', (int(sys.argv[2]), int(sys.argv[3])), data)\n"
        "times = []\n"
        "for _ in range(" + std::to_string(kEncodeRuns) + "):\n"
        "    t = time.perf_counter(); b = io.BytesIO(); im.save(b, format='PNG')\n"
        "    times.append((time.perf_counter() - t) * 1000)\n"
        "print(statistics.median(times), len(b.getvalue()))\n";
    const fs::path scriptFile = home / "pil_encode.py";
    if (std::FILE* out = std::fopen(scriptFile.c_str(), "w")) {
      std::fputs(script.c_str(), out);
      std::fclose(out);
    }
    const std::string command = "/usr/bin/python3 '" + scriptFile.string() + "' '" + raw.string() +
                                "' " + std::to_string(photo.GetSize().x) + " " +
                                std::to_string(photo.GetSize().y);
    double pil = -1.0;
    long pilBytes = 0;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf %ld", &pil, &pilBytes) != 2) pil = -1.0;
      pclose(pipe);
    }

    std::printf("load: %s at the start, %s at the end\n", loadAtStart.c_str(),
                BenchLoadAverage().c_str());
    std::printf("photo: %d x %d\n", photo.GetSize().x, photo.GetSize().y);
    const double medians[2] = {Median(plain), Median(plainNoProject)};
    int phase = 0;
    for (const auto& [what, timing] : {std::pair{"card of the project", card},
                                       std::pair{"dated file, no project", file}}) {
      std::printf("%s: trigger release to PNG on disk %.1f ms; longest frame during the save "
                  "%.1f ms (target under 20; the same engine's median frame without a save "
                  "%.1f ms); the notice's first frame %.1f ms\n",
                  what, timing.releaseToDisk, timing.longestFrame, medians[phase++],
                  timing.firstNoticeFrame);
      if (timing.releaseToDisk < 0.0 || timing.firstNoticeFrame < 0.0) status = 1;
      else if (timing.longestFrame >= 20.0 && status == 0) status = 2;
    }
    std::printf("PNG encode of the photo: ours (Raster2PNG, in memory) %.1f ms, %zu bytes; "
                "ours written to a file (WritePngFile, the save's) %.1f ms; PIL in memory %.1f ms, "
                "%ld bytes (target: no slower)\n",
                Median(ours), bytes, Median(written), pil, pilBytes);
    if (pil < 0.0) status = 1;
    else if (Median(ours) > pil && status == 0) status = 2;
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

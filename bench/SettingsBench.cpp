// The settings menu in the running engine, each figure beside what it is
// held to in the same run:
//  - two seconds of frames (60 Hz) on the Audio page with a device list of
//    twelve microphones and eight outputs: writes of config.xml (expected
//    0) and calls of the device list (expected at most one poll of both
//    lists every 0.2 s, so at most 10 polls);
//  - a one-second drag of the menu-brightness slider (60 positions, a
//    hand's jitter on a rising line), then its release: writes while
//    dragged (expected 0) and on release (expected 1);
//  - the cost of a page rebuild (BuildPages) for each of the five pages:
//    median wall and engine-thread CPU time of 15 rebuilds, against one
//    frame at 60 Hz (16.7 ms).
// config.xml writes are counted with inotify (each save renames a finished
// file over it). Runs with a home of its own. Needs a display: without one
// the program runs itself again under xvfb-run.
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Audio/AudioScene.h"
#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "MenuStates/ConfigMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/AudioDevices.h"

namespace fs = std::filesystem;

namespace {

double WallMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Devices as a laptop with a dock and a headset lists them.
class CountingDevices : public Platform::IAudioDevices {
 public:
  CountingDevices() {
    const char* makers[] = {"USB Audio Device", "Realtek(R) Audio",       "Jabra Link 380",
                            "HD Webcam C920",   "Yeti Stereo Microphone", "Intel(R) Smart Sound"};
    for (int i = 0; i < 12; ++i)
      inputs.push_back(std::string(i % 2 ? "Headset Microphone (" : "Microphone (") +
                       makers[i % 6] + (i >= 6 ? " #2)" : ")"));
    for (int i = 0; i < 8; ++i)
      outputs.push_back(std::string(i % 2 ? "Headphones (" : "Speakers (") + makers[i % 6] + ")");
  }
  std::vector<std::string> InputDeviceNames() override {
    ++calls;
    return inputs;
  }
  std::vector<std::string> OutputDeviceNames() override {
    ++calls;
    return outputs;
  }
  bool OpenInputDevice(const std::string& name) override {
    open = name;
    return true;
  }
  bool OpenOutputDevice(const std::string&) override { return true; }
  void CloseInputDevice() override { open.clear(); }

  std::vector<std::string> inputs, outputs;
  std::string open;
  int calls = 0;
};

class SaveCounter {
 public:
  explicit SaveCounter(const fs::path& folder) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SaveCounter() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Saves() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len && std::strcmp(event->name, "config.xml") == 0) ++m_saves;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return m_saves;
  }

 private:
  int m_fd = -1;
  int m_saves = 0;
};

void Send(Core* core, const std::string& action, float value = 0.0f, bool dragging = false) {
  SB::BasicEvents::GUIAction e;
  e.action = action;
  e.x = value;
  e.active = dragging;
  core->GetEventManager()->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(e, 1);
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      fs::temp_directory_path() / ("velmora-settings-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  SetLoggingFunc(nullptr);
  std::error_code cwd;
  fs::current_path(VELMORA_BUILD_DIR, cwd);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  CountingDevices devices;
  Platform::SetAudioDevices(&devices);
  int status = 0;
  {
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
      std::fprintf(stderr, "SettingsBench: the engine did not start with a window\n");
      Platform::SetAudioDevices(nullptr);
      return 1;
    }
    vlApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    core->GetAudioScene()->GetDeviceSelector()->SetInputDevice(devices.inputs[3]);
    auto* config = menus->PushState<ConfigMenuState>();
    menus->OnTick(0.0f);
    const fs::path folder =
        fs::path(SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string())
            .parent_path();
    ConfigManager::SaveConfig();
    SaveCounter saves(folder);

    // Two seconds on the Audio page.
    Send(core, "button_audioTab");
    const int saves0 = saves.Saves(), calls0 = devices.calls, polls0 = config->GetDevicePolls();
    for (int frame = 0; frame < 120; ++frame) app->Update(1.0f / 60.0f);
    const int audioSaves = saves.Saves() - saves0;
    const int polls = config->GetDevicePolls() - polls0;
    const int calls = devices.calls - calls0;
    std::printf(
        "audio page, 2 s at 60 Hz: %d writes of config.xml (expected 0), %d polls "
        "(expected at most 10), %d device-list reads (one per list and poll), load %s\n",
        audioSaves, polls, calls, BenchLoadAverage().c_str());

    // A one-second drag of a slider, then its release.
    Send(core, "button_generalTab");
    std::mt19937 random(7);
    std::normal_distribution<float> jitter(0.0f, 0.01f);
    const int saves1 = saves.Saves();
    float value = 0.5f;
    for (int frame = 0; frame < 60; ++frame) {
      value = std::clamp(0.5f + 0.3f * frame / 59.0f + jitter(random), 0.0f, 1.0f);
      Send(core, "menuBrightness", value, true);
      app->Update(1.0f / 60.0f);
    }
    const int dragSaves = saves.Saves() - saves1;
    Send(core, "menuBrightness", value, false);
    const int releaseSaves = saves.Saves() - saves1 - dragSaves;
    std::printf(
        "slider drag, 1 s: %d writes while dragged (expected 0), %d on release "
        "(expected 1), load %s\n",
        dragSaves, releaseSaves, BenchLoadAverage().c_str());
    if (audioSaves != 0 || polls > 10 || dragSaves != 0 || releaseSaves != 1) status = 1;

    // Page rebuilds.
    const char* tabs[5] = {"button_generalTab", "button_octreeTab", "button_captureTab",
                           "button_audioTab", "button_controllerTab"};
    const char* names[5] = {"General", "Rendering", "Video", "Audio", "Controller"};
    for (int tab = 0; tab < 5; ++tab) {
      Send(core, tabs[tab]);
      std::vector<double> wall, cpu;
      for (int i = 0; i < 15; ++i) {
        const double w = WallMilliseconds(), c = ThreadMilliseconds();
        config->BuildPages();
        wall.push_back(WallMilliseconds() - w);
        cpu.push_back(ThreadMilliseconds() - c);
        app->Update(1.0f / 60.0f);
      }
      std::printf(
          "rebuild of the %s page: %.3f ms wall, %.3f ms CPU (a frame at 60 Hz: "
          "16.7 ms), load %s\n",
          names[tab], Median(wall), Median(cpu), BenchLoadAverage().c_str());
    }
    // The Audio page's list rebuild, which the device refresh runs.
    Send(core, "button_audioTab");
    std::vector<double> lists;
    for (int i = 0; i < 15; ++i) {
      const double w = WallMilliseconds();
      config->RebuildInputDeviceList();
      config->RebuildOutputDeviceList();
      lists.push_back(WallMilliseconds() - w);
    }
    std::printf("rebuild of both device lists (12 + 8 devices): %.3f ms wall, load %s\n",
                Median(lists), BenchLoadAverage().c_str());
  }
  Platform::SetAudioDevices(nullptr);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return status;
}

// The main menu's project browser with a library of 2,000 projects, each
// with a 64 x 64 PNG thumbnail (noise over a gradient), each figure beside
// its peer in the same run:
//  - a rebuild of the list, in list view and in grid view: wall and
//    engine-thread CPU time per rebuild, against one frame at 60 Hz
//    (16.7 ms); the rebuild hands the thumbnails to the pool and waits for
//    none of them. Between rebuilds the page's frames run until the rows of
//    the earlier list are destroyed and the rows of the next one cloned
//    (a few each frame): their number and the longest of those frames are
//    shown too;
//  - the page's first frame, whose rebuild has no rows cloned ahead and
//    shares the thumbnail texts first, and a rebuild after the library was
//    loaded again (texts shared anew, rows cloned ahead);
//  - the thumbnail decode (Base64, then PNG to RGBA) on the task pool:
//    thumbnails per second, against PIL decoding the same texts in one
//    Python thread (bench/main_menu_peer.py).
// Medians of 9 rebuilds. The files opened during the rebuilds are counted by
// bench/main_menu_opens.sh, which runs this program under strace: the
// program opens the marker files "main-menu-rebuilds-begin" and
// "main-menu-rebuilds-end" (which do not exist) around each view's nine
// rebuilds (the completions that run between them included).
//
// Runs with a home of its own (the library file is written there). Needs a
// display: without one the program runs itself again under xvfb-run.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/ThumbnailImage.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/MainMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "SBFramework/SBUsableCores.h"

namespace fs = std::filesystem;

namespace {
constexpr int kEntries = 2000;
constexpr int kRebuilds = 9;

double WallMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string Run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

void Marker(const fs::path& folder, const char* name) {
  // Seen by strace as one openat; the file does not exist.
  const int fd = ::open((folder / name).c_str(), O_RDONLY);
  if (fd >= 0) ::close(fd);
}
}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      fs::temp_directory_path() / ("velmora-main-menu-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  // Removed at exit, after the engine's singletons (made later, so gone
  // first) have written their settings there.
  static fs::path s_home;
  s_home = home;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(s_home, ignored);
  });
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  // The thumbnails, drawn by the peer's script.
  const fs::path thumbs = home / "thumbs";
  const std::string peer = std::string(VELMORA_SOURCE_DIR) + "/bench/main_menu_peer.py";
  if (std::system(("/usr/bin/python3 '" + peer + "' make '" + thumbs.string() + "' " +
                   std::to_string(kEntries))
                      .c_str()) != 0) {
    std::fprintf(stderr, "MainMenuBench: the thumbnails could not be made\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  // The packed resources (fonts, icons) are found in the build folder.
  std::error_code cwd;
  fs::current_path(VELMORA_BUILD_DIR, cwd);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "MainMenuBench: the engine did not start with a window\n");
    return 1;
  }
  vlApplication* app = driver.GetApp();
  Core* core = app->GetCore();
  MenuStateMachine* menus = core->GetMenuStateMachine();

  // The library: 2,000 projects (files that exist) in the top folder.
  std::vector<std::string> texts;
  Json::Value root(Json::objectValue);
  root["Version"] = "1.2";
  root["Folders"] = Json::Value(Json::arrayValue);
  root["SyncedFolders"] = Json::Value(Json::arrayValue);
  fs::create_directories(home / "projects");
  for (int i = 0; i < kEntries; ++i) {
    std::ifstream in(thumbs / ("thumb" + std::to_string(i) + ".b64"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
    const std::string name = "Specimen " + std::to_string((i * 7919) % 100000);
    const fs::path file = home / "projects" / (std::to_string(i) + ".vlg");
    std::ofstream(file) << "project";
    Json::Value entry(Json::objectValue);
    entry["name"] = name;
    entry["path"] = file.string();
    entry["type"] = i % 5 == 0 ? "sparse" : "dense";
    entry["thumbnail"] = texts.back();
    root["Projects"][name] = entry;
  }
  VolumeLibrary* library = core->GetVolumeLibrary();
  fs::create_directories(fs::path(library->GetFilePath()).parent_path());
  std::ofstream(library->GetFilePath()) << Json::writeString(Json::StreamWriterBuilder(), root);
  library->ReloadLibrary();
  std::printf("library: %zu entries\n", library->GetLibraryEntries().size());

  auto* main = menus->PushState<MainMenuState>();
  TaskManager* pool = TaskManager::GetInstance();
  // The page's frames until the rows of earlier lists are all destroyed:
  // how many, and the longest.
  int releaseFrames = 0;
  double releaseLongest = 0.0;
  auto releaseRows = [&] {
    while (main->HasDeferredRowWork()) {
      const double w = WallMilliseconds();
      main->Update(1.0f / 60.0f);
      releaseLongest = std::max(releaseLongest, WallMilliseconds() - w);
      ++releaseFrames;
    }
  };
  auto rebuilds = [&](bool grid, std::vector<double>& wall, std::vector<double>& cpu,
                      int& frames) {
    // Saved to the settings file here, outside the markers.
    ConfigManager::SetBoolVariable("useProjectGridView", grid);
    // A first frame in grid view rebuilds for the view's width.
    main->Update(1.0f / 60.0f);
    pool->WaitForAll();
    pool->Update();
    releaseRows();
    releaseFrames = 0;
    Marker(home, "main-menu-rebuilds-begin");
    for (int i = 0; i < kRebuilds; ++i) {
      const double w = WallMilliseconds(), c = ThreadMilliseconds();
      main->RebuildMenuItems();
      wall.push_back(WallMilliseconds() - w);
      cpu.push_back(ThreadMilliseconds() - c);
      // The decodes finish between rebuilds and their completions are
      // dropped (a newer list), as they would be a frame later.
      pool->WaitForAll();
      pool->Update();
      releaseRows();
    }
    Marker(home, "main-menu-rebuilds-end");
    frames = releaseFrames;
  };
  // The page's first frame: its first rebuild.
  ConfigManager::SetBoolVariable("useProjectGridView", false);
  const double openingStart = WallMilliseconds();
  main->Update(1.0f / 60.0f);
  const double opening = WallMilliseconds() - openingStart;
  std::vector<double> listWall, listCpu, gridWall, gridCpu;
  int listFrames = 0, gridFrames = 0;
  rebuilds(false, listWall, listCpu, listFrames);
  rebuilds(true, gridWall, gridCpu, gridFrames);
  // The first rebuild after a load: the library's thumbnail texts are
  // shared anew.
  library->ReloadLibrary();
  const double firstWall = WallMilliseconds();
  main->RebuildMenuItems();
  const double first = WallMilliseconds() - firstWall;
  pool->WaitForAll();
  pool->Update();
  releaseRows();
  std::printf("rows: %zu, columns in grid view: %d\n", main->GetRowNames().size(),
              main->GetGridColumns());
  std::printf("rebuild, list view: %.2f ms wall, %.2f ms CPU (a frame at 60 Hz: 16.7 ms)\n",
              Median(listWall), Median(listCpu));
  std::printf("rebuild, grid view: %.2f ms wall, %.2f ms CPU (a frame at 60 Hz: 16.7 ms)\n",
              Median(gridWall), Median(gridCpu));
  std::printf("first frame of the page (list view, its first rebuild): %.2f ms wall\n", opening);
  std::printf("rebuild after the library was loaded again (grid view): %.2f ms wall\n", first);
  std::printf(
      "old rows destroyed and new ones cloned over %.1f frames a rebuild (list), %.1f (grid); "
      "longest such frame: %.2f ms\n",
      static_cast<double>(listFrames) / kRebuilds, static_cast<double>(gridFrames) / kRebuilds,
      releaseLongest);

  // Decoding on the pool against PIL on the same texts.
  std::vector<double> rates;
  for (int run = 0; run < 3; ++run) {
    std::atomic<int> decoded{0};
    const double start = WallMilliseconds();
    for (const std::string& text : texts)
      pool->AddTask(new TaskManager::Task([&text, &decoded](std::function<void()>&) {
        ThumbnailImage image;
        std::string error;
        if (DecodeThumbnailText(text, 4, image, error)) ++decoded;
      }));
    pool->WaitForAll();
    const double seconds = (WallMilliseconds() - start) / 1e3;
    if (decoded != kEntries) {
      std::fprintf(stderr, "MainMenuBench: %d of %d thumbnails decoded\n", decoded.load(),
                   kEntries);
      return 1;
    }
    rates.push_back(kEntries / seconds);
  }
  pool->Update();
  std::printf("thumbnail decode on the pool (%d workers): %.0f thumbnails per second\n",
              TaskManager::WorkerCountFor(SB::UsableCores()), Median(rates));
  std::printf("PIL, one thread, same texts: %s",
              Run("/usr/bin/python3 '" + peer + "' decode '" + thumbs.string() + "' " +
                  std::to_string(kEntries))
                  .c_str());
  menus->Reset();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}

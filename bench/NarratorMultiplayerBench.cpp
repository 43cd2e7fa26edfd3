// Two tool-menu rebuilds of a running engine.
//
// The multiplayer menu's update in a session of 32 (31 other participants
// with names, colours and voice gains), one of whom has no name yet: the
// list is rebuilt every frame until the name arrives. Target: under 1 ms per
// frame. The peer, in the same run: the same update once every name is
// there, when nothing is rebuilt.
//
// The narrator menu's scene browser over 2,000 library entries (1,500
// scenes and learning modules in the top folder and ten subfolders, 500
// presentations in five folders), rebuilt from the libraries' lists. The
// rebuild must open no file: every open(2), openat(2) and fopen(3) of the
// process is counted while it runs. The peer: the narration player's name
// list alone, which each rebuild starts from.
//
// CPU time of the calling thread, the median of five runs; the load is
// printed beside. Needs a display: without one the program runs itself
// again under xvfb-run.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerTool.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

// ---- Counting the process's file opens ----

namespace {
// While g_counting is set, each call to a wrapper below adds one here, whichever thread makes it,
// so opens by the engine's background threads are included.
std::atomic<long> g_opens{0};
std::atomic<bool> g_counting{false};
template <class F>
F Next(const char* name) {
  // RTLD_NEXT looks past this program's own definition to the next one in load order, the C
  // library's. A default lookup could return the wrapper itself, which would then call itself
  // without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
void Count() {
  // The flag guards no other data, so a relaxed read is enough, and opens outside the measured
  // spans cost little more than that read.
  if (g_counting.load(std::memory_order_relaxed)) g_opens.fetch_add(1);
}
}  // namespace

extern "C" {
// C linkage gives the wrapper the library function's symbol name, so the program's calls are bound
// to it first. The count comes before the real call, so a failed open is counted as well.
int open(const char* path, int flags, ...) {
  Count();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Looked up at the first call and kept, so later opens pay for no symbol search.
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  Count();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  Count();
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}
// The C library's fopen opens its file internally without coming through the open wrapper, so it
// has to be counted here.
FILE* fopen(const char* path, const char* mode) {
  Count();
  static auto real = Next<FILE* (*)(const char*, const char*)>("fopen");
  return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  Count();
  static auto real = Next<FILE* (*)(const char*, const char*)>("fopen64");
  return real(path, mode);
}
}

namespace {

constexpr int kFrames = 200;

// Each name is used three times: as the tool's name and as the prefix of its logic and menu
// handler classes. "Narrator" gets order 2, NarratorToolLogic and NarratorToolMenuHandler.
std::string ToolsDocument() {
  std::string document = "<tools>";
  int order = 1;
  for (const char* tool : {"Multiplayer", "Narrator"})
    document += std::string("<tool name=\"") + tool + "\" order=\"" + std::to_string(order++) +
                "\"><component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
                "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
                "<component class=\"" +
                tool + "ToolLogic\" inputmode=\"queue\" priority=\"1\"/><component class=\"" +
                tool + "ToolMenuHandler\" inputmode=\"always\"/></tool>";
  return document + "</tools>";
}

// Creates missing parent folders first, since ofstream cannot. The content is a placeholder word,
// not a real scene.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "scene";
}

}  // namespace

// Exits with 0 when all holds, 1 when setup or a check failed, and 2 when the checks passed but
// the menu update missed its time target.
int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("narrator-multiplayer", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  // Set before the engine starts, so that its state goes under the private home; the scene files
  // are later written to the Velmora folder below this path.
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  int status = 0;
  {
    // The enclosing block ends the driver's life before the home folder is deleted after it.
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
      std::fprintf(stderr, "NarratorMultiplayerBench: the engine did not start with a window\n");
      fs::remove_all(home);
      return 1;
    }
    Core* core = driver.GetApp()->GetCore();
    core->GetVRSelector()->SetState(3, std::make_shared<BenchVR>());
    // The values must match the tool names in ToolsDocument and be set before the toolchain is
    // built from them.
    for (int k = 0; k < 3; ++k) {
      ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_primary").c_str(),
                                       "Multiplayer");
      ConfigManager::SetStringVariable(("tool_" + std::to_string(k) + "_secondary").c_str(),
                                       "Narrator");
    }
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 2, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "NarratorMultiplayerBench: the tools were not built\n");
      fs::remove_all(home);
      return 1;
    }
    // The cast gives null if the current tool carries another kind of handler. The test below
    // checks both pointers before it calls BuildMenu.
    auto* multiplayer = dynamic_cast<MultiplayerToolMenuHandler*>(
        toolchain->GetCurrentTool(true)->GetMenuHandler());
    auto* narrator =
        dynamic_cast<NarratorToolMenuHandler*>(toolchain->GetCurrentTool(false)->GetMenuHandler());
    if (!multiplayer || !narrator || !multiplayer->BuildMenu() || !narrator->BuildMenu()) {
      std::fprintf(stderr, "NarratorMultiplayerBench: the menus were not built\n");
      fs::remove_all(home);
      return 1;
    }

    // ---- The session of 32 ----
    std::mt19937 noise(7);
    MultiplayerClient* client = core->GetMultiplayerClient();
    StateSync::WorldState* world = core->GetWorldState();
    client->SetState(MultiplayerClient::Connected);
    client->SetUserId(0);
    // One bit for each of the 32 slots, all set. This client is user 0, so the loop below fills
    // slots 1 to 31.
    client->SetClientSlots(0xFFFFFFFFu);
    std::vector<std::string> names(32);
    for (int i = 1; i < 32; ++i) {
      // Slot 0 keeps an empty name in both lists. The check for a settled menu therefore also
      // requires that the client's own empty name causes no rebuild.
      names[static_cast<size_t>(i)] = "participant " + std::to_string(noise() % 100000);
      // Colours are records of four bytes, so user 17's lies 68 bytes past the first. The mask
      // keeps the low 24 bits.
      world->SetRecordValue<uint32_t>(StateSync::RecordOffset::UserColors + 4u * i,
                                      static_cast<uint32_t>(noise()) & 0xFFFFFFu);
    }
    // Copied before slot 17 is cleared: the two lists differ in that one name only.
    const std::vector<std::string> complete = names;
    names[17].clear();
    world->SetSection(11, names);
    const auto listFrames = [&] {
      // 200 frames of 1/90 s are about 2.2 s of menu time per call.
      for (int f = 0; f < kFrames; ++f) multiplayer->Update(1.0f / 90.0f);
    };
    listFrames();  // warm
    world->SetSection(11, complete);
    client->SetAreMenusDirty({true, true});
    // This one update takes up the changed list, so the warm-up that follows runs without
    // rebuilds.
    multiplayer->Update(1.0f / 90.0f);
    listFrames();  // warm the steady state
    std::vector<double> rebuild, steady;
    int builds = 0;
    for (int run = 0; run < 5; ++run) {
      world->SetSection(11, names);
      client->SetAreMenusDirty({true, true});
      // Read after the new names are set and before the first timed frame, so the difference taken
      // below belongs to these frames alone.
      const int before = multiplayer->GetBuildCount();
      double t0 = ThreadMilliseconds();
      listFrames();
      // Milliseconds for the whole run become microseconds per frame: 40 ms over 200 frames gives
      // 200 us.
      rebuild.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      builds += multiplayer->GetBuildCount() - before;
      world->SetSection(11, complete);
      client->SetAreMenusDirty({true, true});
      // Left untimed, because it performs the last rebuild; otherwise that cost would be charged
      // to the steady frames.
      multiplayer->Update(1.0f / 90.0f);
      const int settled = multiplayer->GetBuildCount();
      t0 = ThreadMilliseconds();
      listFrames();
      steady.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
      // A single rebuild here would mean the peer figure no longer measures an idle menu.
      if (multiplayer->GetBuildCount() != settled) {
        std::fprintf(stderr, "NarratorMultiplayerBench: the complete list was rebuilt\n");
        status = 1;
      }
    }
    // Exactly one rebuild per frame is expected, 1,000 in all. With fewer, cheap idle frames would
    // lower the average and flatter the result.
    if (builds != 5 * kFrames) {
      std::fprintf(stderr, "NarratorMultiplayerBench: %d rebuilds of %d frames\n", builds,
                   5 * kFrames);
      status = 1;
    }

    // ---- The browser over 2,000 entries ----
    const fs::path data = home / "state" / "Velmora";
    // Every fifth file is a .vla, 300 in all. The first 500 go to the top folder and the rest to
    // folder0 to folder9, 100 each: i = 1234 becomes a .vln in folder4. The index in the name
    // keeps names distinct when the random part repeats.
    for (int i = 0; i < 1500; ++i) {
      const std::string name = "scene_" + std::to_string(noise() % 1000000) + "_" +
                               std::to_string(i) + (i % 5 == 0 ? ".vla" : ".vln");
      Touch(data / "narration" /
            (i < 500 ? fs::path() : fs::path("folder" + std::to_string(i % 10))) / name);
    }
    std::error_code ec;
    // Dropped before the reload so that an index saved earlier cannot stand in for the files just
    // written. The error code keeps a failed removal from throwing.
    fs::remove(data / "narrationLibrary.json", ec);
    core->GetNarrationLibrary()->ReloadLibrary();
    std::vector<PresentationLibrary::PresentationEntry> entries;
    std::vector<boost::filesystem::path> folders;
    for (int f = 0; f < 5; ++f) folders.emplace_back("talks" + std::to_string(f));
    // The first 100 entries have an empty folder path; the other 400 are spread over talks0 to
    // talks4, 80 each. They are handed over as a list, and no presentation files are written.
    for (int i = 0; i < 500; ++i)
      entries.push_back(
          {"talk_" + std::to_string(noise() % 1000000) + ".vlp", "",
           i < 100 ? boost::filesystem::path() : folders[static_cast<size_t>(i % 5)]});
    core->GetPresentationLibrary()->SetEntries(entries);
    core->GetPresentationLibrary()->SetFolders(folders);
    NarrationPlayer* player = core->GetNarrationPlayer();
    player->SetNameHighlightedInToolMenus("");
    narrator->RefreshSceneList();  // warm; highlights the last presentation
    // The counter sees the process's opens: a file read through the
    // standard library is one.
    g_opens.store(0);
    g_counting.store(true);
    { std::ifstream probe(data / "narrationLibrary.json"); }
    g_counting.store(false);
    // Zero would mean the wrappers are not in the path of file reads, and a count of zero for the
    // rebuilds would then prove nothing.
    if (g_opens.load() == 0) {
      std::fprintf(stderr, "NarratorMultiplayerBench: the open counter saw no open\n");
      status = 1;
    }
    constexpr int kRebuilds = 20;
    std::vector<double> browse, namesOnly;
    long opens = 0;
    for (int run = 0; run < 5; ++run) {
      // Cleared before counting starts, so the probe's open and those of earlier runs are not
      // added again.
      g_opens.store(0);
      g_counting.store(true);
      double t0 = ThreadMilliseconds();
      for (int r = 0; r < kRebuilds; ++r) narrator->RefreshSceneList();
      browse.push_back((ThreadMilliseconds() - t0) * 1000.0 / kRebuilds);
      // Switched off before the peer runs, so only the browser rebuilds can add to the total.
      g_counting.store(false);
      opens += g_opens.load();
      // Volatile makes each size a required store, so the compiler cannot drop the loop as unused
      // work.
      volatile size_t listed = 0;
      t0 = ThreadMilliseconds();
      for (int r = 0; r < kRebuilds; ++r) listed = listed + player->GetRecordingNames().size();
      namesOnly.push_back((ThreadMilliseconds() - t0) * 1000.0 / kRebuilds);
    }

    const double list = Median(rebuild), idle = Median(steady);
    const double browser = Median(browse), floor = Median(namesOnly);
    std::printf("participants: 31 others (one without a name), frames per run: %d, load: %s\n",
                kFrames, BenchLoadAverage().c_str());
    std::printf(
        "multiplayer menu update, list rebuilt every frame: %.1f us per frame "
        "(target under 1000)\n",
        list);
    // The ratio is printed as 0.0 when the idle time measures zero, which avoids a division by
    // zero.
    std::printf(
        "peer: the same update with every name there (no rebuild): %.1f us per frame "
        "(%.1fx)\n",
        idle, idle > 0.0 ? list / idle : 0.0);
    std::printf("library entries: 1500 scenes and modules, 500 presentations\n");
    std::printf("narrator scene browser rebuild: %.1f us per rebuild, files opened: %ld\n", browser,
                opens);
    std::printf("peer: the narration player's name list alone: %.1f us per call (%.1fx)\n", floor,
                floor > 0.0 ? browser / floor : 0.0);
    // The total spans 100 rebuilds, five runs of twenty, and one open in any of them fails the
    // program.
    if (opens != 0) {
      std::fprintf(stderr, "NarratorMultiplayerBench: the browser rebuild opened %ld files\n",
                   opens);
      status = 1;
    }
    // A failed check keeps its status of 1; a slow menu is reported as 2 only when nothing else
    // went wrong.
    if (status == 0 && list >= 1000.0) status = 2;
    // Released while the driver and the core it was built on still exist.
    toolchain.reset();
    client->SetState(MultiplayerClient::Offline);
    // Tasks still running may use the engine, so they are waited for before the driver goes.
    TaskManager::GetInstance()->WaitForAll();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}

// The narration and supplemental libraries, each figure beside its peer in
// the same run:
//  - SupplementalLibrary::AddFile of a 6000 x 4000 photographic PNG (smooth
//    shading, texture and sensor noise, written by PIL): decode, reduce to
//    1080 x 720 and encode, against PIL doing the same (open, bicubic
//    resize, save; target within 1.5x);
//  - NarrationLibrary::ReloadLibrary of a library of 5,000 entries (50
//    folders of 99 narrations) against Python's json.load of the same index
//    plus an os.walk of the same tree (target within 2x).
// Three repeats of each, the median of five runs each time, with the load
// average; the files are written to a scratch folder in the current
// directory and removed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = std::filesystem;

namespace {

// The median of five runs of a Python peer that prints its own seconds.
double PeerSeconds(const std::string& command) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) pclose(pipe);
      return -1;
    }
    pclose(pipe);
    times.push_back(seconds);
  }
  return Median(times);
}

}  // namespace

int main() {
  const fs::path scratch = fs::absolute("supplemental-bench-scratch");
  fs::remove_all(scratch);
  fs::create_directories(scratch / "state" / "Velmora");
  fs::create_directories(scratch / "data");
  setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  ConfigManager::Init();
  ConfigManager::LoadConfig();
  const fs::path programData = scratch / "state" / "Velmora";

  // ---- AddFile of a large photograph ----
  // SUPPLEMENTAL_BENCH_RELOAD_ONLY=1 measures only the reload (profiling).
  const bool reloadOnly = std::getenv("SUPPLEMENTAL_BENCH_RELOAD_ONLY") != nullptr;
  if (!reloadOnly) {
    const fs::path photo = scratch / "photo.png";
    const std::string make =
        "/usr/bin/python3 -c \"\n"
        "import numpy as np\n"
        "from PIL import Image\n"
        "rng = np.random.default_rng(5)\n"
        "h, w = 4000, 6000\n"
        "y, x = np.mgrid[0:h, 0:w].astype(np.float32)\n"
        "base = 120 + 60 * np.sin(x / 700.0) * np.cos(y / 500.0)\n"
        "texture = 25 * np.sin(x / 9.0 + 3 * np.sin(y / 40.0)) * np.cos(y / 13.0)\n"
        "img = np.empty((h, w, 3), np.float32)\n"
        "for c, tint in enumerate((1.0, 0.8, 0.6)):\n"
        "    img[..., c] = tint * base + texture + rng.normal(0, 6, (h, w))\n"
        "Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).save('" +
        photo.string() + "')\n\"";
    if (std::system(make.c_str()) != 0 || !fs::exists(photo)) {
      std::fprintf(stderr, "the photograph could not be made\n");
      return 1;
    }
    fs::create_directories(programData / "supplemental");
    SupplementalLibrary supplemental;
    supplemental.ReloadLibrary();
    std::printf("AddFile of a 6000 x 4000 RGB PNG (%.1f MB)\n", fs::file_size(photo) / 1e6);
    const std::string pil =
        "/usr/bin/python3 -c \"import time, sys\nfrom PIL import Image\nt = time.perf_counter()\n"
        "im = Image.open(sys.argv[1])\nim.load()\nim.resize((1080, 720), Image.BICUBIC)"
        ".save(sys.argv[2])\nprint(time.perf_counter() - t)\" '" +
        photo.string() + "' '" + (scratch / "pil.png").string() + "'";
    for (int repeat = 0; repeat < 3; ++repeat) {
      bool added = true;
      const double ours = BenchMedianSeconds(
          [&] {
            added = supplemental.AddFile(photo.string(), "") && added;
            supplemental.RemoveFile("supplemental/photo.png");
          },
          5);
      if (!added) {
        std::fprintf(stderr, "AddFile failed\n");
        return 1;
      }
      const double peer = PeerSeconds(pil);
      std::printf("  AddFile %.0f ms, PIL %.0f ms: %.2fx (target <= 1.5); load %s\n", ours * 1e3,
                  peer * 1e3, ours / peer, BenchLoadAverage().c_str());
    }
  }

  // ---- Reload of 5,000 narration entries ----
  for (int folder = 0; folder < 50; ++folder) {
    const fs::path dir = programData / "narration" / ("Course " + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 99; ++file)
      std::ofstream(dir / ("Lesson " + std::to_string(file) + ".vln")) << "narration";
  }
  {
    NarrationLibrary first;  // writes the index from the tree
    first.ReloadLibrary();
    if (first.GetFiles().size() != 50 * 99) {
      std::fprintf(stderr, "the narration library lists %zu files\n", first.GetFiles().size());
      return 1;
    }
  }
  std::printf("ReloadLibrary of 5,000 narration entries\n");
  const std::string walk =
      "/usr/bin/python3 -c \"import json, os, time, sys\nt = time.perf_counter()\n"
      "d = json.load(open(sys.argv[1]))\nn = sum(len(f) + len(s) for _, s, f in "
      "os.walk(sys.argv[2]))\nprint(time.perf_counter() - t)\" '" +
      (programData / "narrationLibrary.json").string() + "' '" +
      (programData / "narration").string() + "'";
  for (int repeat = 0; repeat < 3; ++repeat) {
    const double ours = BenchMedianSeconds(
        [&] {
          NarrationLibrary library;
          library.ReloadLibrary();
        },
        5);
    const double peer = PeerSeconds(walk);
    std::printf(
        "  ReloadLibrary %.1f ms, json.load + os.walk %.1f ms: %.2fx (target <= 2); load %s\n",
        ours * 1e3, peer * 1e3, ours / peer, BenchLoadAverage().c_str());
  }
  fs::remove_all(scratch);
  return 0;
}

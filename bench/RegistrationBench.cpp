// Registration of two 256 x 256 x 64 16-bit stacks (a textured volume and
// the same content moved by 3 voxels): wall time of ElastixRegistration
// (ITK reading and writing around the elastix executable) against the same
// elastix command run directly on the very inputs our layer hands it (the
// float MetaImages, written once beforehand) and the same parameter files,
// in the same run. Five rounds, the two taking turns at going first so that
// a load that rises or falls during a round favours neither; the median
// overhead is the figure. Target: under 10 %.
// REGISTRATION_BENCH_STAND_IN=<program> runs our layer once around that
// program instead (tests/.../fake_elastix.py: our own cost alone).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ImageProcessing/Registration/ElastixRegistration.h"
#include "Foundation/Voxels/ImageProcessing/Registration/internal/ElastixParameters.h"
#include "Foundation/Voxels/ImageProcessing/Registration/internal/RegistrationVolumes.h"
#include "platform/ProcessConsole/PythonProcess.h"

namespace fs = std::filesystem;

namespace {

const char* const kRegistrationBenchMake = R"(
import sys
import numpy as np
import tifffile
from scipy import ndimage
rng = np.random.default_rng(11)
shape = (64, 259, 259)
texture = ndimage.gaussian_filter(rng.standard_normal(shape).astype(np.float32), 2.0)
texture /= texture.std()
z, y, x = np.ogrid[:64, :259, :259]
cells = np.exp(-(((z - 32) / 20.0) ** 2 + ((y - 130) / 70.0) ** 2 + ((x - 125) / 60.0) ** 2) / 2)
canvas = 400 + 150 * texture + 30000 * cells * (1 + 0.2 * texture)
tifffile.imwrite(sys.argv[1] + "/fixed.tif", np.clip(canvas[:, 3:, 3:], 0, 65535).astype(np.uint16))
tifffile.imwrite(sys.argv[1] + "/moving.tif", np.clip(canvas[:, 3:, :256], 0, 65535).astype(np.uint16))
)";

double RegistrationSecondsSince(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("velmora-registration-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "make.py";
  std::ofstream(script) << kRegistrationBenchMake;
  if (std::system(("/usr/bin/python3 " + script.string() + " " + dir.string()).c_str()) != 0) {
    std::fprintf(stderr, "the stacks could not be made\n");
    return 1;
  }
  // With a stand-in registration program (one that only copies the moving
  // image as its result), one run of our layer measures our own cost alone.
  const char* standIn = std::getenv("REGISTRATION_BENCH_STAND_IN");
  ConfigManager::SetStringVariable("elastixExecutable", standIn ? standIn : "/usr/bin/elastix");
  std::vector<std::string> parameterFiles;
  const auto& texts = ElastixParameters::DefaultParameterFiles();
  for (size_t i = 0; i < texts.size(); ++i) {
    const fs::path file = dir / ("parameters." + std::to_string(i) + ".txt");
    std::ofstream(file) << texts[i];
    parameterFiles.push_back(file.string());
  }
  // The inputs our layer gives the executable, for the direct runs.
  const fs::path fixedInput = dir / "fixed.mha", movingInput = dir / "moving.mha";
  RegistrationVolumes::WriteFloat(*RegistrationVolumes::ReadSeries({(dir / "fixed.tif").string()}),
                                  fixedInput.string());
  RegistrationVolumes::WriteFloat(*RegistrationVolumes::ReadSeries({(dir / "moving.tif").string()}),
                                  movingInput.string());
  std::printf("registration of two 256 x 256 x 64 uint16 stacks, wall seconds\n");
  std::vector<double> overheads;
  constexpr int kRounds = 5;
  for (int repeat = 0; repeat < (standIn ? 1 : kRounds); ++repeat) {
    double ours = 0.0, direct = 0.0;
    std::string loadOurs, loadDirect;
    auto runOurs = [&]() -> bool {
      const auto ourStart = std::chrono::steady_clock::now();
      {
        ElastixRegistration registration;
        if (!registration.AddImageSeries({(dir / "fixed.tif").string()}) ||
            !registration.AddImageSeries({(dir / "moving.tif").string()}) ||
            !registration.WriteRegisteredFiles(
                {(dir / "out0.tif").string(), (dir / "out1.tif").string()})) {
          std::fprintf(stderr, "the registration could not start\n");
          return 1;
        }
        while (registration.GetProgress() < 1.0f)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!registration.GetSucceeded()) {
          std::fprintf(stderr, "registration failed: %s\n", registration.GetError().c_str());
          return false;
        }
      }
      ours = RegistrationSecondsSince(ourStart);
      loadOurs = Load();
      return true;
    };
    auto runDirect = [&]() -> bool {
      const fs::path out = dir / "direct";
      fs::create_directories(out);
      std::vector<std::string> arguments = {"-f",   fixedInput.string(), "-m", movingInput.string(),
                                            "-out", out.string()};
      for (const std::string& file : parameterFiles) {
        arguments.push_back("-p");
        arguments.push_back(file);
      }
      const auto directStart = std::chrono::steady_clock::now();
      const ProgramRun run =
          RunProgram("/usr/bin/elastix", arguments, 0.0, (out / "console.txt").string());
      direct = RegistrationSecondsSince(directStart);
      loadDirect = Load();
      fs::remove_all(out);
      if (!run.ok) std::fprintf(stderr, "elastix failed: %s\n", run.error.c_str());
      return run.ok;
    };
    if (standIn) {
      if (!runOurs()) return 1;
      std::printf("our layer around %s: %.2f s (load %s)\n", standIn, ours, loadOurs.c_str());
      break;
    }
    const bool oursFirst = repeat % 2 == 0;
    if (!(oursFirst ? runOurs() && runDirect() : runDirect() && runOurs())) return 1;
    overheads.push_back(100.0 * (ours - direct) / direct);
    std::printf(
        "round %d (%s first): ours %.2f s (load %s), elastix directly %.2f s (load %s), "
        "overhead %+.1f %%\n",
        repeat + 1, oursFirst ? "ours" : "elastix", ours, loadOurs.c_str(), direct,
        loadDirect.c_str(), overheads.back());
    std::fflush(stdout);
  }
  if (!overheads.empty()) {
    std::sort(overheads.begin(), overheads.end());
    std::printf("median overhead %+.1f %% (target under 10 %%)\n", overheads[overheads.size() / 2]);
  }
  fs::remove_all(dir);
  return 0;
}

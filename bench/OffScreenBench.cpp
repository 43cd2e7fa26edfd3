// Images out of the application, at the sizes scientists ask for, each figure
// with its peer in the same run:
//  - OffScreenRender at 1920 x 1080: wall time and peak extra memory against
//    the picture's own size (target: at most 3 x), first at a new size (the
//    frame buffer is made) and again at the same size;
//  - OffScreenRenderMonoVR(4096): wall time against rendering its six 1024 x
//    1024 faces alone (target: the resampling adds at most 50 %), and peak
//    extra memory against the 4096 x 2048 picture (target: at most 3 x);
//  - the stereo panorama of faces 512 (2048 x 2048): wall time against its
//    twelve faces alone, peak extra memory against the picture.
// Each panorama and its faces alone are measured in turn five times, and
// compared by their medians; the peak is the highest of the five.
// The scene is the room with 10,000 traced fibre segments and a few hundred
// boxes of noisy colours in front of the viewer. Peak memory is the
// process's resident high-water mark, reset before each call.
//
// Needs a display: without one the program runs itself again under xvfb-run.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/Panorama.h"
#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"

namespace {

double WallMilliseconds() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Resident memory in MiB: the current figure or the high-water mark.
double StatusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::string(key).size()) / 1024.0;
  }
  return 0.0;
}

// Freed memory goes back to the system first, so that the next call's
// allocations show in the resident high-water mark.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void AddScene(GeometryRenderer& geometry) {
  std::mt19937 random(41);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  glm::vec3 p(0.0f, 0.5f, 1.5f);
  for (int i = 0; i < 10000; ++i) {
    const glm::vec3 q = p + 0.02f * glm::vec3(unit(random), unit(random), unit(random));
    const glm::ivec4 colour(128 + 100 * unit(random), 200, 128 + 100 * unit(random), 255);
    geometry.AddVertex(p, 0.002f, colour);
    geometry.AddVertex(q, 0.002f, colour);
    geometry.AddLineStrip();
    p = glm::clamp(q, glm::vec3(-0.6f, 0.0f, 1.0f), glm::vec3(0.6f, 1.0f, 2.0f));
  }
  for (int i = 0; i < 300; ++i) {
    const glm::vec3 at(2.5f * unit(random), 2.5f * unit(random), 1.5f + 1.2f * unit(random));
    glm::mat4 m = glm::translate(glm::mat4(1.0f), at);
    m = glm::rotate(m, 3.0f * unit(random),
                    glm::normalize(glm::vec3(unit(random), unit(random), 1.0f)));
    m = glm::scale(m, glm::vec3(0.05f + 0.1f * (1.0f + unit(random))));
    geometry.AddBox(m, glm::ivec4(128 + 120 * unit(random), 128 + 120 * unit(random),
                                  128 + 120 * unit(random), 255));
  }
  geometry.AddBoxes();
}

struct Figure {
  double ms;
  double peakExtraMiB;
  bool valid;
};

template <typename F>
Figure Measure(F&& call) {
  glFinish();
  ResetPeak();
  const double before = StatusMiB("VmRSS:");
  const double start = WallMilliseconds();
  const bool valid = call();
  glFinish();
  const double ms = WallMilliseconds() - start;
  return {ms, StatusMiB("VmHWM:") - before, valid};
}

// A panorama and its faces alone, measured in turn five times: the machine's
// load moves from second to second, and one sample of each would judge the
// ratio by whichever happened to run in the busier moment. The figure keeps
// the median time, the highest peak and whether every call gave a picture.
struct Paired {
  Figure faces;
  Figure whole;
  double facesLow, facesHigh, wholeLow, wholeHigh;
};

template <typename Faces, typename Whole>
Paired MeasurePaired(Faces&& faces, Whole&& whole) {
  constexpr int kRounds = 5;
  std::vector<Figure> f, w;
  for (int i = 0; i < kRounds; ++i) {
    f.push_back(Measure(faces));
    w.push_back(Measure(whole));
  }
  auto fold = [](std::vector<Figure> v, double& low, double& high) {
    std::sort(v.begin(), v.end(), [](const Figure& a, const Figure& b) { return a.ms < b.ms; });
    Figure out = v[v.size() / 2];
    low = v.front().ms;
    high = v.back().ms;
    for (const Figure& x : v) {
      out.peakExtraMiB = std::max(out.peakExtraMiB, x.peakExtraMiB);
      out.valid = out.valid && x.valid;
    }
    return out;
  };
  Paired p{};
  p.faces = fold(f, p.facesLow, p.facesHigh);
  p.whole = fold(w, p.wholeLow, p.wholeHigh);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!std::getenv("DISPLAY")) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "OffScreenBench: no display\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  // Large blocks always mapped and unmapped (no growing threshold), so that
  // each call's pictures and faces count in its own peak.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "OffScreenBench: the engine did not start with a window\n");
    return 1;
  }
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  vlApplication* app = driver.GetApp();
  Core* core = app->GetCore();
  ConfigManager::SetBoolVariable("useMSAA", false);
  app->Update(0.0f);
  AddScene(*core->GetGeometryRenderer());
  SB::Camera& camera = *core->GetCamera();
  const glm::vec3 position = camera.GetPosition();
  const glm::vec3 direction = camera.GetDirection();
  auto resetCamera = [&] {
    camera.SetUp(glm::vec3(0, 0, 1));
    camera.SetPosition(position);
    camera.SetDirection(direction);
  };
  // Warm-up: shaders, textures and the frame buffers exist before timing.
  app->OffScreenRender(glm::ivec2(256, 256), false, 60.0f, false);

  bool ok = true;
  auto report = [&](const char* what, const Figure& f, double outputMiB) {
    const double ratio = f.peakExtraMiB / outputMiB;
    const bool pass = f.valid && ratio <= 3.0;
    ok = ok && pass;
    std::printf(
        "%s: %.1f ms, peak extra memory %.1f MiB for a %.1f MiB picture (%.2f x, target <= 3 x): "
        "%s\n",
        what, f.ms, f.peakExtraMiB, outputMiB, ratio, pass ? "met" : "MISSED");
  };

  // ---- One picture ----
  resetCamera();
  const Figure single = Measure(
      [&] { return app->OffScreenRender(glm::ivec2(1920, 1080), false, 60.0f, false).Valid(); });
  std::printf(
      "(first call at a new size: the frame buffer is made; under a software "
      "rasteriser its memory is the process's)\n");
  report("OffScreenRender 1920 x 1080, first", single, 1920.0 * 1080 * 3 / 1048576.0);
  resetCamera();
  const Figure again = Measure(
      [&] { return app->OffScreenRender(glm::ivec2(1920, 1080), false, 60.0f, false).Valid(); });
  report("OffScreenRender 1920 x 1080, again", again, 1920.0 * 1080 * 3 / 1048576.0);

  // ---- Mono panorama: the six faces alone, then the whole call ----
  auto sixFaces = [&](int f) {
    const glm::vec3 forward(0, 1, 0), right(1, 0, 0), up(0, 0, 1);
    const glm::vec3 targets[6] = {
        -right, right, forward, -forward, up + 1e-5f * forward, -up + 1e-5f * forward};
    bool valid = true;
    for (const glm::vec3& t : targets) {
      camera.SetPosition(position);
      camera.SetTarget(position + t);
      valid = app->OffScreenRender(glm::ivec2(f, f), false, 90.0f, false).Valid() && valid;
    }
    return valid;
  };
  const Paired monoPair = MeasurePaired(
      [&] {
        resetCamera();
        return sixFaces(1024);
      },
      [&] {
        resetCamera();
        return app->OffScreenRenderMonoVR(glm::ivec2(4096, 1), false).Valid();
      });
  const Figure& faces = monoPair.faces;
  const Figure& mono = monoPair.whole;
  report("OffScreenRenderMonoVR(4096), median of 5", mono, 4096.0 * 2048 * 3 / 1048576.0);
  const double monoAdded = (mono.ms - faces.ms) / faces.ms;
  const bool monoFast = monoAdded <= 0.5;
  ok = ok && monoFast;
  std::printf(
      "  six 1024 x 1024 faces alone %.1f ms (median of 5, taken in turn with the call; faces "
      "%.1f ... %.1f, call %.1f ... %.1f); resampling adds %.0f %% (target <= 50 %%): %s\n",
      faces.ms, monoPair.facesLow, monoPair.facesHigh, monoPair.wholeLow, monoPair.wholeHigh,
      100.0 * monoAdded, monoFast ? "met" : "MISSED");

  // The resampling alone, on six noisy faces of 1024 (the call's other part).
  {
    std::array<Raster, 6> noisy;
    std::mt19937 random(7);
    for (Raster& face : noisy) {
      face = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(1024, 1024, 1));
      uint8_t* data = face.GetData();
      for (size_t i = 0; i < face.GetDataSize(); ++i) data[i] = static_cast<uint8_t>(random());
    }
    const auto projection = Panorama::Projection::Make(1024, 4096, 2048, 2.0 * M_PI, M_PI);
    const Figure resample = Measure([&] { return Panorama::Resample(projection, noisy).Valid(); });
    std::printf("  resampling six 1024 x 1024 faces into 4096 x 2048 alone: %.1f ms\n",
                resample.ms);
  }

  // ---- Stereo panorama (faces of 512, 2048 x 2048) ----
  ConfigManager::SetStringVariable("videoCaptureMode", "Stereo 360");
  const Paired stereoPair = MeasurePaired(
      [&] {
        resetCamera();
        return sixFaces(512) && sixFaces(512);
      },
      [&] {
        resetCamera();
        return app->OffScreenRenderStereoVR(glm::ivec2(1, 2048), false).Valid();
      });
  const Figure& twelve = stereoPair.faces;
  const Figure& stereo = stereoPair.whole;
  report("OffScreenRenderStereoVR(2048), Stereo 360, median of 5", stereo,
         2048.0 * 2048 * 3 / 1048576.0);
  const double stereoAdded = (stereo.ms - twelve.ms) / twelve.ms;
  const bool stereoFast = stereoAdded <= 0.5;
  ok = ok && stereoFast;
  std::printf(
      "  twelve 512 x 512 faces alone %.1f ms (median of 5, taken in turn with the call; faces "
      "%.1f ... %.1f, call %.1f ... %.1f); resampling adds %.0f %% (target <= 50 %%): %s\n",
      twelve.ms, stereoPair.facesLow, stereoPair.facesHigh, stereoPair.wholeLow,
      stereoPair.wholeHigh, 100.0 * stereoAdded, stereoFast ? "met" : "MISSED");
  return ok ? 0 : 2;
}

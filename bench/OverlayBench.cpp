// Overlays: CPU time per frame of the HUD with a message, a progress bar and
// the scale bar against the same frame without them (target under 0.3 ms);
// 10,000 spheres in one instanced draw against the same count drawn one by
// one (the ratio is reported). Runs itself under xvfb-run when there is no
// display.
//
// The CPU time is the engine thread's own (the software rasteriser's worker
// threads draw on other cores, as a GPU would). The progress bar moves as a
// one-minute job at 60 frames a second reports it: the document is drawn
// again only on the frames where the bar grows by a pixel, and those frames
// are reported apart.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#define GLFW_INCLUDE_NONE
#include "BenchSupport.h"

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/PrimativeMeshRenderer.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

template <class F>
double WallMs(F work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  glFinish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double Mean(const std::vector<double>& values) {
  return values.empty() ? 0.0
                        : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "OverlayBench: no display for an OpenGL context\n");
    return 1;
  }
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GUILoader::GetInstance().SetResourcePath("");
  int status = 0;
  {
    Core core(glm::ivec2(72, 72));
    HUD* hud = core.GetHUD();
    GeometryRenderer* geometry = core.GetGeometryRenderer();
    if (!hud || !hud->IsReady()) {
      std::fprintf(stderr, "OverlayBench: the HUD did not load\n");
      return 1;
    }
    const int frames = 600;
    // One frame's CPU time on this thread, and whether the document was drawn.
    bool drawn = false;
    auto frame = [&] {
      const double start = ThreadMilliseconds();
      hud->Update(0.016f);
      drawn = hud->PreDrawGUI();
      hud->Draw();
      geometry->Clear(false);
      glFinish();
      return ThreadMilliseconds() - start;
    };
    std::vector<double> bare;
    for (int i = 0; i < frames; ++i) bare.push_back(frame());

    hud->ShowMessage("Converting the stack", 600000);
    hud->OpenProgressBar();
    ScreenScaleBar& bar = hud->GetScaleBar();
    std::vector<double> all, steady, redrawn;
    for (int i = 0; i < frames; ++i) {
      const double start = ThreadMilliseconds();
      hud->UpdateProgressBar(static_cast<float>(i) / 3600.0f);
      bar.SetLength(1e-3f, false);  // a steady view: the label is kept
      bar.Draw(glm::mat4(1.0f));
      const double ms = frame() + (ThreadMilliseconds() - start);
      all.push_back(ms);
      (drawn ? redrawn : steady).push_back(ms);
    }
    const double bareMean = Mean(bare);
    const double fullMean = Mean(all);
    std::printf("HUD frame CPU time (engine thread, %d frames each):\n", frames);
    std::printf("  without overlays:        mean %.4f ms, median %.4f ms\n", bareMean,
                Median(bare));
    std::printf("  message, progress bar and scale bar: mean %.4f ms, median %.4f ms\n",
                fullMean, Median(all));
    std::printf("    %zu frames kept the document: median %.4f ms; %zu frames drew it again "
                "(the bar grew a pixel): median %.4f ms\n",
                steady.size(), steady.empty() ? 0.0 : Median(steady), redrawn.size(),
                redrawn.empty() ? 0.0 : Median(redrawn));
    std::printf("  difference of the means: %.4f ms (target under 0.3 ms): %s\n",
                fullMean - bareMean, fullMean - bareMean < 0.3 ? "met" : "MISSED");
    if (fullMean - bareMean >= 0.3) status = 2;

    PrimativeMeshRenderer* spheres = core.GetInstancedMeshRenderer();
    const int count = 10000;
    auto queue = [&](int i) {
      spheres->AddSphere(glm::scale(glm::translate(glm::mat4(1.0f),
                                                   glm::vec3((i % 100) * 0.02f - 1.0f,
                                                             (i / 100) * 0.02f - 1.0f, -3.0f)),
                                    glm::vec3(0.01f)),
                         glm::vec4(0.3f, 0.6f, 0.9f, 1.0f));
    };
    SB::Model scene;
    const double instanced = WallMs([&] {
      for (int i = 0; i < count; ++i) queue(i);
      spheres->Draw(scene);
      spheres->ClearSpheres();
    });
    const double oneByOne = WallMs([&] {
      for (int i = 0; i < count; ++i) {
        queue(i);
        spheres->Draw(scene);
        spheres->ClearSpheres();
      }
    });
    std::printf("10000 spheres: %.3f ms instanced, %.3f ms one by one, ratio %.1f\n", instanced,
                oneByOne, oneByOne / instanced);
  }
  SB::ShaderManager::GetInstance().Release();
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

// Overlays: CPU time per frame of the HUD with a message, a progress bar and
// the scale bar against the same frame without them (target under 0.3 ms);
// 10,000 spheres in one instanced draw against the same count drawn one by
// one (the ratio is reported). Runs itself under xvfb-run when there is no
// display.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/PrimativeMeshRenderer.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/SBGL.h"

namespace {

double CpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

template <class F>
double CpuPerFrame(int frames, F frame) {
  const double start = CpuMs();
  for (int i = 0; i < frames; ++i) frame();
  glFinish();
  return (CpuMs() - start) / frames;
}

template <class F>
double WallMs(F work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  glFinish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!glfwInit()) {
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "OverlayBench: no display for an OpenGL context\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(256, 256, "bench", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "OverlayBench: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  SB::GL::SetEntryPointsLoaded(true);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::ShaderManager::GetInstance().SetResourcePath("shaders/");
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
    const int frames = 200;
    auto frame = [&] {
      hud->Update(0.016f);
      hud->PreDrawGUI();
      hud->Draw();
      geometry->Clear(false);
    };
    const double bare = CpuPerFrame(frames, frame);
    hud->ShowMessage("Converting the stack", 600000);
    hud->OpenProgressBar();
    ScreenScaleBar& bar = hud->GetScaleBar();
    int step = 0;
    const double full = CpuPerFrame(frames, [&] {
      hud->UpdateProgressBar(static_cast<float>(step % 100) / 100.0f);
      bar.SetLength(1e-3f, false);  // steady length: the label is kept
      bar.Draw(glm::mat4(1.0f));
      frame();
      ++step;
    });
    std::printf("HUD frame CPU time: %.4f ms with message, progress bar and scale bar; %.4f ms "
                "without; difference %.4f ms (target under 0.3 ms)\n",
                full, bare, full - bare);
    if (full - bare >= 0.3) status = 2;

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

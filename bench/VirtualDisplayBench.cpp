// The virtual display's per-frame cost, each figure beside its peer and its
// target in the same run:
//  - Draw of every view a monitor or headset shows (views 0 to 11, both
//    controllers set, eight radial sections marked), once per eye for two
//    eyes at 1512 x 1680 each, without the GUI pass that fills the views
//    (target: under 1 ms per frame on llvmpipe, taken as the CPU time of the
//    Draw calls; the wall time with the rasteriser is printed beside it)
//    against a bare draw of the same twelve textured quads with one program
//    and no state changes;
//  - the full pointer test of both pointers with every view it can test
//    shown (target: under 20 us per frame) against the twelve ray-plane
//    tests alone, written out plainly.
// Times are wall-clock per frame with a glFinish at the end of each frame's
// drawing, so the rasteriser's work counts; the median of five runs of 200
// frames each.
//
// Needs a display: without one the program runs itself again under xvfb-run.

#include <time.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Core/PrimativeMeshRenderer.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

namespace {

constexpr int kEyeWidth = 1512;
constexpr int kEyeHeight = 1680;
constexpr int kFrames = 200;
constexpr int kRuns = 5;

double Now() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The peer of the pointer test: the same twelve views' plane tests, each
// one inverse and one dot product, with no recording or choosing.
float PlainRayTests(const std::vector<glm::mat4>& models, const glm::vec3& origin,
                    const glm::vec3& direction) {
  float best = -FLT_MAX;
  for (const glm::mat4& m : models) {
    const glm::vec3 n = -glm::normalize(glm::vec3(m[2]));
    const float d = glm::dot(n, direction);
    if (d <= 1e-6f) continue;
    const float t = glm::dot(n, glm::vec3(m[3]) - origin) / d;
    const glm::vec4 local = glm::inverse(m) * glm::vec4(origin + t * direction, 1.0f);
    if (std::abs(local.x) < 1.0f && std::abs(local.y) < 1.0f && (best < 0 || t < best)) best = t;
  }
  return best;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("virtualdisplay", VELMORA_RESOURCES_DIR);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  {
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    VirtualDisplay* display = core->GetVirtualDisplay();
    core->GetCamera()->SetPosition({0.0f, 0.0f, 1.6f});
    core->GetCamera()->SetDirection({0.0f, 1.0f, 0.0f});
    display->Update(0.0f);
    auto first = std::make_shared<SB::VR::NullController>("first", 0);
    auto second = std::make_shared<SB::VR::NullController>("second", 1);
    first->position = {0.2f, 0.6f, 1.3f};
    second->position = {-0.2f, 0.6f, 1.3f};
    display->SetControllers(first, second);
    for (int v = 0; v < 12; ++v) display->SetViewVisible(v, true);
    for (int v = 0; v < 12; ++v) {
      // Each view with content of its own colour, filled once: the GUI pass
      // is not what is measured.
      glClearColor(0.1f * static_cast<float>(v % 10), 0.5f, 0.3f, 1.0f);
      display->Bind(v);
      display->UnBind();
    }
    for (bool primary : {true, false}) {
      display->SetRadialTransform(
          glm::translate(glm::mat4(1.0f), {primary ? 0.3f : -0.3f, 0.8f, 1.4f}), primary);
      display->SetActiveRadialSections(primary, 0xFF);
      display->SetSelectedRadial(2, primary);
      display->StartScaleTimer(primary);
    }

    SB::FBO eye;
    eye.SetStencil(true);
    eye.Init(kEyeWidth, kEyeHeight, true, false, true, true);
    SB::Camera eyes[2];
    for (int e = 0; e < 2; ++e) {
      eyes[e].SetUp({0.0f, 0.0f, 1.0f});
      eyes[e].SetPosition({e == 0 ? -0.032f : 0.032f, 0.0f, 1.6f});
      eyes[e].SetDirection({0.0f, 1.0f, 0.0f});
      eyes[e].SetFieldOfView(100.0f, static_cast<float>(kEyeWidth) / kEyeHeight);
      eyes[e].SetClipPlanes(0.05f, 100.0f);
      eyes[e].Update();
    }
    auto beginEye = [&] {
      eye.Bind();
      glViewport(0, 0, kEyeWidth, kEyeHeight);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    };

    // The peer: twelve textured quads with one program, no state changes.
    SB::Shader* plain =
        SB::ShaderManager::GetInstance().GetShader("VirtualDisplayCurved.vs", "VirtualDisplay.fs");
    GLuint quad = 0;
    GLuint quadIndices = 0;
    const float corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    const uint32_t indices[] = {0, 1, 2, 1, 3, 2};
    glGenBuffers(1, &quad);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glGenBuffers(1, &quadIndices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    auto peerDraw = [&](const SB::Camera& camera) {
      plain->Use();
      const int position = plain->GetStandardLocation(SB::Shader::A_POS);
      glBindBuffer(GL_ARRAY_BUFFER, quad);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);
      glEnableVertexAttribArray(static_cast<GLuint>(position));
      glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      const glm::vec4 white(1.0f);
      glUniform4fv(plain->GetStandardLocation(SB::Shader::U_COLOR), 1, &white[0]);
      glUniform2f(plain->GetUniform("u_size").location, 1.175f, 0.4f);
      glUniform1f(plain->GetUniform("u_angle").location, 0.5f);
      for (int v = 0; v < 12; ++v) {
        const glm::mat4 mvp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix() *
                              display->GetDisplayTransform() *
                              display->GetPlacement(v < 10 ? v : 0);
        glUniformMatrix4fv(plain->GetStandardLocation(SB::Shader::U_WVP), 1, GL_FALSE, &mvp[0][0]);
        display->GetFrameBuffer(v)->BindColorTexture(0);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
      }
      glDisableVertexAttribArray(static_cast<GLuint>(position));
    };

    std::vector<double> drawRuns;
    std::vector<double> peerRuns;
    std::vector<double> drawCpuRuns;
    std::vector<double> peerCpuRuns;
    for (int run = 0; run < kRuns; ++run) {
      double cpu = 0.0;
      double start = Now();
      for (int frame = 0; frame < kFrames; ++frame) {
        for (const SB::Camera& camera : eyes) {
          beginEye();
          const double before = ThreadMilliseconds();
          display->Draw(const_cast<SB::Camera*>(&camera), true);
          cpu += ThreadMilliseconds() - before;
        }
        core->GetInstancedMeshRenderer()->ClearSpheres();
        glFinish();
      }
      drawRuns.push_back((Now() - start) / kFrames);
      drawCpuRuns.push_back(cpu * 1000.0 / kFrames);
      cpu = 0.0;
      start = Now();
      for (int frame = 0; frame < kFrames; ++frame) {
        for (const SB::Camera& camera : eyes) {
          beginEye();
          const double before = ThreadMilliseconds();
          peerDraw(camera);
          cpu += ThreadMilliseconds() - before;
        }
        glFinish();
      }
      peerRuns.push_back((Now() - start) / kFrames);
      peerCpuRuns.push_back(cpu * 1000.0 / kFrames);
    }
    // What the eye buffers cost alone (clears and finish), for reading the
    // two figures above.
    double start = Now();
    for (int frame = 0; frame < kFrames; ++frame) {
      for (int e = 0; e < 2; ++e) beginEye();
      glFinish();
    }
    const double clearOnly = (Now() - start) / kFrames;

    // Pointer tests: two pointers per frame, from the controllers towards
    // points that sweep across the display. The prompt and the tool list,
    // which end the test early, are hidden: every other view is tested.
    display->SetViewVisible(7, false);
    display->SetViewVisible(8, false);
    std::vector<glm::mat4> models;
    for (int v = 0; v < 12; ++v)
      models.push_back(display->GetDisplayTransform() * display->GetPlacement(v < 10 ? v : 0));
    std::vector<double> pointRuns;
    std::vector<double> plainRuns;
    constexpr int kPointerFrames = 20000;
    float sink = 0.0f;
    for (int run = 0; run < kRuns; ++run) {
      double begin = Now();
      for (int frame = 0; frame < kPointerFrames; ++frame) {
        const float s = static_cast<float>(frame % 100) / 100.0f - 0.5f;
        for (int id = 0; id < 2; ++id) {
          const MenuViewIntersection hit =
              display->GetIntersection({id == 0 ? 0.2f : -0.2f, 0.6f, 1.3f},
                                       glm::normalize(glm::vec3(s, 1.0f, -0.1f)), id, true, true);
          sink += hit.distance;
        }
      }
      pointRuns.push_back((Now() - begin) / kPointerFrames);
      begin = Now();
      for (int frame = 0; frame < kPointerFrames; ++frame) {
        const float s = static_cast<float>(frame % 100) / 100.0f - 0.5f;
        for (int id = 0; id < 2; ++id)
          sink += PlainRayTests(models, {id == 0 ? 0.2f : -0.2f, 0.6f, 1.3f},
                                glm::normalize(glm::vec3(s, 1.0f, -0.1f)));
      }
      plainRuns.push_back((Now() - begin) / kPointerFrames);
    }

    std::printf("Draw, 12 views, 2 eyes of %d x %d: %.1f us per frame with the rasteriser\n",
                kEyeWidth, kEyeHeight, Median(drawRuns));
    std::printf("  CPU time of the Draw calls: %.1f us per frame (target under 1000)\n",
                Median(drawCpuRuns));
    std::printf("  peer, 12 bare textured quads per eye: %.1f us per frame, %.1f us CPU\n",
                Median(peerRuns), Median(peerCpuRuns));
    std::printf("  eye buffers cleared, nothing drawn: %.1f us per frame\n", clearOnly);
    std::printf("pointer test, 2 pointers: %.2f us per frame (target under 20)\n",
                Median(pointRuns));
    std::printf("  peer, 12 bare ray-plane tests per pointer: %.2f us per frame\n",
                Median(plainRuns));
    std::printf("(checksum %g)\n", static_cast<double>(sink));
    glDeleteBuffers(1, &quad);
    glDeleteBuffers(1, &quadIndices);
    TaskManager::GetInstance()->WaitForAll();
  }
  std::filesystem::remove_all(root);
  SB::ShaderManager::GetInstance().Release();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

// The controller button labels' per-frame cost, each figure beside its peer
// in the same run:
//  - ControllerButtonLabels::Update for both hands per frame with warm
//    caches, on Oculus hardware (eight two-part labels and the icons per
//    hand) and on Vive hardware (four single-line labels with lines and the
//    menu icon), per hand (target: under 50 us), against the peer: the same
//    geometry (the same vertices, textures and primitives) queued straight
//    into the geometry renderer from precomputed points;
//  - the off-screen renders over a 1,000-frame run in which the tools'
//    label states change every 100 frames (target: at most one render per
//    (hand, suffix, state, index) key);
//  - the cold render of one two-part label (a hand whose tool just changed:
//    its labels render again, timed per label), against a cold single-line
//    label texture of the label factory.
// Warm times are CPU time of the calling thread, the median of five runs;
// cold times are wall time up to a glFinish, the median of 25.
//
// Needs a display: without one the program runs itself again under xvfb-run.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "Toolchain/ControllerButtonLabels.h"
#include "Toolchain/Tool.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"

namespace {

constexpr int kFrames = 1000;

// Wall time: the rasteriser's threads do part of an off-screen render.
double WallMilliseconds() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
constexpr int kRuns = 5;

class BenchVR : public SB::VR::NullVR {
 public:
  int GetHardwareType() override { return hardware; }
  int hardware = HW_OCULUS;
};

// What one frame of labels queued, to be queued again as it was.
struct Queued {
  std::vector<GeometryVertex> vertices;
  std::vector<AlphaPlaneCorner> planes;
  std::vector<TexturedBillboard> billboards;
  size_t lineIndices = 0;
};

Queued Record(const GeometryRenderer& g) {
  return {g.GetVertices(), g.GetAlphaPlanes(), g.GetBillboards(), g.GetLineIndices().size()};
}

// The peer: the recorded frame's primitives queued directly, each as the
// labels queue it (vertices, texture and rect, one Add call).
void QueueDirectly(GeometryRenderer& g, const Queued& q) {
  size_t plane = 0;
  size_t board = 0;
  size_t vertex = 0;
  while (vertex < q.vertices.size()) {
    if (plane < q.planes.size() && q.planes[plane].vertex == static_cast<int32_t>(vertex)) {
      const AlphaPlaneCorner& c = q.planes[plane];
      for (int i = 0; i < 3; ++i) {
        const GeometryVertex& v = q.vertices[vertex + i];
        g.AddVertex(v.position, v.size, glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]));
      }
      g.SetBillboardTexture(c.texture, {c.rect[0], c.rect[1]}, {c.rect[2], c.rect[3]});
      g.AddAlphaTexturedPlanes(c.ignoreDepth != 0);
      plane += 3;
      vertex += 3;
    } else if (board < q.billboards.size() &&
               q.billboards[board].vertex == static_cast<int32_t>(vertex)) {
      const TexturedBillboard& b = q.billboards[board];
      const GeometryVertex& v = q.vertices[vertex];
      g.AddVertex(v.position, v.size, glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]));
      g.SetBillboardTexture(b.texture, {b.rect[0], b.rect[1]}, {b.rect[2], b.rect[3]});
      g.AddTexturedBillboards();
      ++board;
      ++vertex;
    } else {  // a connector line: two vertices
      for (int i = 0; i < 2 && vertex < q.vertices.size(); ++i, ++vertex) {
        const GeometryVertex& v = q.vertices[vertex];
        g.AddVertex(v.position, v.size, glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]));
      }
      g.AddLineStrip();
    }
  }
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("labels", VELMORA_RESOURCES_DIR);
  AddSystemFontsForBench(root);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GUILoader::GetInstance().SetResourcePath("gui/");
  Core::LoadFontStyles();
  {
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    GeometryRenderer& geometry = *core->GetGeometryRenderer();
    auto vr = std::make_shared<BenchVR>();
    core->GetVRSelector()->SetState(3, vr);
    ControllerButtonLabels labels(core.get());
    labels.Load();
    auto right = std::make_shared<SB::VR::NullController>("right", 1);
    right->SetRightHand(true);
    right->SetOrientation(glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 1, 0)));
    right->SetPosition({0.2f, 1.1f, -0.3f});
    auto left = std::make_shared<SB::VR::NullController>("left", 0);
    left->SetOrientation(glm::rotate(glm::mat4(1.0f), -0.6f, glm::vec3(1, 0, 0)));
    left->SetPosition({-0.2f, 1.0f, -0.3f});
    Tool primary("Pointer", true);
    Tool secondary("Pointer", false);
    for (Tool* t : {&primary, &secondary}) t->SetDisplayStrings({"menu_icon.pvr"});

    auto frame = [&] {
      geometry.Clear(false);
      labels.Update(right, &primary);
      labels.Update(left, &secondary);
    };

    for (int hardware : {SB::VR::IVR::HW_OCULUS, SB::VR::IVR::HW_VIVE}) {
      vr->hardware = hardware;
      const char* kind =
          hardware == SB::VR::IVR::HW_OCULUS ? "Oculus (two-part)" : "Vive (single-line)";
      for (int i = 0; i < 10; ++i) frame();  // warm the caches
      const Queued recorded = Record(geometry);
      std::vector<double> warm, peer;
      for (int run = 0; run < kRuns; ++run) {
        double start = ThreadMilliseconds();
        for (int i = 0; i < kFrames; ++i) frame();
        warm.push_back((ThreadMilliseconds() - start) * 1000.0 / kFrames / 2.0);
        start = ThreadMilliseconds();
        for (int i = 0; i < kFrames; ++i) {
          geometry.Clear(false);
          QueueDirectly(geometry, recorded);
        }
        peer.push_back((ThreadMilliseconds() - start) * 1000.0 / kFrames / 2.0);
      }
      std::printf(
          "%-20s warm Update per hand: %7.2f us (target < 50 us); peer, the same geometry "
          "queued directly: %6.2f us  [%zu vertices, %zu planes, %zu billboards per frame]\n",
          kind, Median(warm), Median(peer), recorded.vertices.size(), recorded.planes.size() / 3,
          recorded.billboards.size());
    }

    // Renders over a 1,000-frame run with label states changing.
    vr->hardware = SB::VR::IVR::HW_OCULUS;
    Tool freshRight("Pointer", true);
    Tool freshLeft("Pointer", false);
    const int rendersBefore = labels.GetRenderCount();
    std::set<std::string> keys;
    for (int i = 0; i < kFrames; ++i) {
      freshRight.m_labelState = (i / 100) % 3;
      freshLeft.m_labelState = (i / 150) % 2;
      geometry.Clear(false);
      labels.Update(right, &freshRight);
      labels.Update(left, &freshLeft);
      for (const auto& [key, texture] : labels.GetRightTextures()) keys.insert("r" + key);
      for (const auto& [key, texture] : labels.GetLeftTextures()) keys.insert("l" + key);
    }
    std::printf(
        "off-screen renders over %d frames: %d for %zu (hand, suffix, state, index) keys "
        "(target: at most one per key)\n",
        kFrames, labels.GetRenderCount() - rendersBefore, keys.size());

    // Cold: a tool change empties the hand's cache; one label renders.
    std::vector<double> cold, coldPeer;
    LabelTextureFactory& factory = *core->GetLabelTextureFactory();
    for (int run = 0; run < 25; ++run) {
      Tool changed("Pointer", true);
      labels.Update(right, &changed);  // empties the right cache (and fills it)
      Tool again("Pointer", true);
      geometry.Clear(false);
      // One render: the first two-part label of a fresh cache.
      const int rendersBefore = labels.GetRenderCount();
      glFinish();
      double start = WallMilliseconds();
      labels.Update(right, &again);  // empties, then renders the hand's labels
      glFinish();
      const int renders = labels.GetRenderCount() - rendersBefore;
      cold.push_back((WallMilliseconds() - start) / std::max(1, renders));
      const std::string text = "Cold label " + std::to_string(run);
      glFinish();
      start = WallMilliseconds();
      factory.GetLabelTexture(text, glm::vec4(255), glm::vec4(0, 0, 0, 0.75f),
                              labels.GetFontStyle(), {160, 28}, true);
      glFinish();
      coldPeer.push_back(WallMilliseconds() - start);
    }
    std::printf(
        "cold two-part label: %.3f ms each (a tool change renders the hand's 8); peer, a cold "
        "single-line label texture of the label factory: %.3f ms\n",
        Median(cold), Median(coldPeer));
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  std::filesystem::remove_all(root);
  return 0;
}

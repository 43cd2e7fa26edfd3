// The swipe control's per-frame movement steps: DrawDashedLine of a 3-unit
// line (the longest the count limit still draws whole) and FlyStep, in
// nanoseconds and heap allocations per call (a replaced operator new counts
// them) once the renderer's buffers have grown. Targets: at most 51 line
// segments per line, no allocation per call. Peers in the same run: the
// renderer's own dashed edge (GeometryRenderer::AddDashedEdge) of the same
// line with the same dash, and the flight's arithmetic written out inline
// (the floor of the step). CPU time of the calling thread, the median of
// five runs of 200,000 calls; the lines and poses carry tremor, as a hand
// does.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchAllocationCounter.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBVR/IVR.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "Toolchain/Components/SwipeMovementHandler.h"

namespace {

constexpr int kCalls = 200000;
constexpr int kRuns = 5;

double ThreadNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A controller whose pose the bench sets.
class BenchController : public SB::VR::NullController {
 public:
  BenchController() : NullController("bench", 1) {}
};

struct Figure {
  double ns = 0.0;
  double allocations = 0.0;
  long total = 0;  // allocations over all runs
};

template <class F>
Figure Measure(F&& call) {
  std::vector<double> times;
  times.reserve(kRuns);
  long allocations = 0;
  for (int run = 0; run < kRuns; ++run) {
    g_benchAllocations = 0;
    g_benchCountingAllocationsOnAnyThread = true;
    const double start = ThreadNanoseconds();
    for (int i = 0; i < kCalls; ++i) call(i);
    const double end = ThreadNanoseconds();
    g_benchCountingAllocationsOnAnyThread = false;
    times.push_back((end - start) / kCalls);
    allocations += g_benchAllocations.load();
  }
  return {Median(times), static_cast<double>(allocations) / (kRuns * kCalls), allocations};
}

}  // namespace

int main() {
  std::mt19937 random(11);
  std::normal_distribution<float> tremor(0.0f, 0.003f);
  // 256 noisy 3-unit lines and controller poses, cycled through.
  std::vector<glm::vec3> froms, tos, positions;
  std::vector<glm::mat4> orientations;
  for (int k = 0; k < 256; ++k) {
    const glm::vec3 from(0.2f + tremor(random), 1.1f + tremor(random), 0.4f + tremor(random));
    const glm::vec3 direction =
        glm::normalize(glm::vec3(0.3f + tremor(random), -1.0f + tremor(random), 0.2f));
    froms.push_back(from);
    tos.push_back(from + 3.0f * direction);
    positions.push_back(from);
    orientations.push_back(glm::rotate(glm::mat4(1.0f), 0.4f + tremor(random),
                                       glm::normalize(glm::vec3(1.0f, tremor(random), 0.1f))));
  }
  const glm::ivec4 green(0, 255, 0, 255);

  GeometryRenderer renderer;
  size_t maxSegments = 0;
  // Warm-up: the renderer's buffers grow to one line's worth.
  for (int i = 0; i < 1000; ++i) {
    renderer.Clear(false);
    DrawDashedLine(renderer, froms[i % 256], tos[i % 256], 0.005f, green, 0.1f, true);
    maxSegments = std::max(maxSegments, renderer.GetLineIndices().size() / 2);
  }
  const Figure dashes = Measure([&](int i) {
    renderer.Clear(false);
    DrawDashedLine(renderer, froms[i & 255], tos[i & 255], 0.005f, green, 0.1f, true);
  });
  for (int i = 0; i < 1000; ++i) {
    renderer.Clear(false);
    DrawDashedLine(renderer, froms[i % 256], tos[i % 256], 0.005f, green, 0.1f, true);
    maxSegments = std::max(maxSegments, renderer.GetLineIndices().size() / 2);
  }
  for (int i = 0; i < 1000; ++i) {
    renderer.Clear(false);
    renderer.AddDashedEdge(nullptr, froms[i % 256], tos[i % 256], 0.03f, 0.005f, green);
  }
  const Figure edge = Measure([&](int i) {
    renderer.Clear(false);
    renderer.AddDashedEdge(nullptr, froms[i & 255], tos[i & 255], 0.03f, 0.005f, green);
  });

  SB::VRWorldTransform world;
  world.SetAnchor(glm::vec3(0.0f, 0.0f, 1.6f));
  world.SetRotation(0.3f);
  BenchController controller;
  float timer = 0.0f;
  const Figure fly = Measure([&](int i) {
    controller.position = positions[i & 255];
    controller.orientation = orientations[i & 255];
    if ((i & 1023) == 0) timer = 0.0f;  // a new flight now and then
    SwipeMovementHandler::FlyStep(world, controller, timer, 1.0f / 90.0f);
  });
  float peerTimer = 0.0f;
  const Figure flyPeer = Measure([&](int i) {
    controller.position = positions[i & 255];
    controller.orientation = orientations[i & 255];
    if ((i & 1023) == 0) peerTimer = 0.0f;
    const float dt = 1.0f / 90.0f;
    peerTimer = peerTimer >= 2.0f ? 2.0f : peerTimer + dt;
    const glm::vec3 f =
        glm::normalize(glm::vec3(world.Multiply(controller.GetPointerTransform())[2]));
    const float d =
        glm::length(world.GetTransformedAnchor() - world.TransformPoint(controller.position));
    world.SetOffset(world.GetOffset() - f * (d * dt * 0.5f * peerTimer));
  });

  std::printf(
      "DrawDashedLine, 3-unit line: %.1f ns/call, %.3f allocations/call, at most %zu "
      "segments\n",
      dashes.ns, dashes.allocations, maxSegments);
  std::printf(
      "  peer GeometryRenderer::AddDashedEdge, same line: %.1f ns/call, %.3f "
      "allocations/call\n",
      edge.ns, edge.allocations);
  std::printf("FlyStep: %.1f ns/call, %.3f allocations/call\n", fly.ns, fly.allocations);
  std::printf("  peer: the step's arithmetic inline: %.1f ns/call, %.3f allocations/call\n",
              flyPeer.ns, flyPeer.allocations);
  std::printf("allocations in all %d calls: dashed line %ld, fly step %ld\n", kRuns * kCalls,
              dashes.total, fly.total);
  const bool met = maxSegments <= 51 && dashes.total == 0 && fly.total == 0;
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return met ? 0 : 1;
}

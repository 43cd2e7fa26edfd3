// Controller button events through a ten-component tool: the tool chain's
// listener path (slot lookup, visitor, dispatch rule) and Tool::HandleInput
// alone, against the same ten components called directly in a loop of
// virtual calls (the floor any dispatch pays). Reports nanoseconds and heap
// allocations per event (a replaced operator new counts them), each the
// median of three runs of 100,000 events. Target: no allocation, under
// 200 ns per event.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "BenchAllocationCounter.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Toolchain.h"

namespace {

constexpr int kEvents = 100000;

// Does a little work with the event, as a real component would look at the
// button before declining it.
// Ten classes of it: a tool holds one component per class (its type id).
template <int N>
class Busy : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit Busy(Tool* owner) : ToolComponent(owner) {}
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr&,
                     uint32_t button) override {
    sum += button + (controller ? 1u : 0u);
    return false;
  }
  unsigned sum = 0;
};

double Nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Figure {
  double ns = 0;
  double allocations = 0;
};

template <class F>
Figure Measure(F&& event) {
  std::vector<double> times;
  long allocations = 0;
  for (int run = 0; run < 3; ++run) {
    g_benchAllocations = 0;
    g_benchCountingAllocationsOnAnyThread = true;
    const double start = Nanoseconds();
    for (int i = 0; i < kEvents; ++i) event(i);
    const double end = Nanoseconds();
    g_benchCountingAllocationsOnAnyThread = false;
    times.push_back((end - start) / kEvents);
    allocations += g_benchAllocations.load();
  }
  std::sort(times.begin(), times.end());
  return {times[1], static_cast<double>(allocations) / (3.0 * kEvents)};
}

}  // namespace

int main() {
  auto make = [] {
    auto tool = std::make_shared<Tool>(static_cast<Core*>(nullptr), "Bench");
    // Four "always" components, six "queue" ones of falling priority: none
    // handles the event, so every one of the ten is visited.
    auto add = [&tool](auto component, int k) {
      component->SetInputMode(k < 4 ? ToolComponent::kAlways : ToolComponent::kQueue);
      component->SetPriority(10 - k);
      tool->SetComponent(component->GetTypeID(), component);
    };
    add(std::make_shared<Busy<0>>(tool.get()), 0);
    add(std::make_shared<Busy<1>>(tool.get()), 1);
    add(std::make_shared<Busy<2>>(tool.get()), 2);
    add(std::make_shared<Busy<3>>(tool.get()), 3);
    add(std::make_shared<Busy<4>>(tool.get()), 4);
    add(std::make_shared<Busy<5>>(tool.get()), 5);
    add(std::make_shared<Busy<6>>(tool.get()), 6);
    add(std::make_shared<Busy<7>>(tool.get()), 7);
    add(std::make_shared<Busy<8>>(tool.get()), 8);
    add(std::make_shared<Busy<9>>(tool.get()), 9);
    tool->BuildInputList();
    return tool;
  };
  ToolPtr primary = make();
  auto toolchain = std::make_shared<Toolchain>();
  toolchain->GetToolFactory()->RegisterTool(primary, make());
  auto controller = std::make_shared<SB::VR::NullController>("right", 1);
  auto other = std::make_shared<SB::VR::NullController>("left", 0);
  std::list<SB::VR::IDevicePtr> devices;
  toolchain->OnControllersChanged(devices, other, controller);
  toolchain->SetPrimaryTool("Bench");
  if (toolchain->GetActiveTool(controller) != primary) {
    std::fprintf(stderr, "the bench tool is not in the primary hand\n");
    return 1;
  }
  const SB::VR::IControllerPtr c = controller, o = other;

  const Figure chain =
      Measure([&](int i) { toolchain->OnButtonPress(c, o, static_cast<uint32_t>(i & 3)); });
  const Figure tool = Measure([&](int i) {
    Tool::HandleInput(primary, [&](const std::shared_ptr<ToolComponent>& component) {
      return component->OnButtonPress(c, o, static_cast<uint32_t>(i & 3));
    });
  });
  std::vector<ToolComponent*> direct;
  for (const auto& component : primary->GetInputList()) direct.push_back(component.get());
  const Figure peer = Measure([&](int i) {
    for (ToolComponent* component : direct)
      component->OnButtonPress(c, o, static_cast<uint32_t>(i & 3));
  });
  std::printf("events per run: %d (median of 3 runs, thread CPU time)\n", kEvents);
  std::printf("tool chain listener: %.1f ns/event, %.3f allocations/event\n", chain.ns,
              chain.allocations);
  std::printf("Tool::HandleInput:   %.1f ns/event, %.3f allocations/event\n", tool.ns,
              tool.allocations);
  std::printf("peer, direct calls:  %.1f ns/event, %.3f allocations/event\n", peer.ns,
              peer.allocations);
  const bool met = chain.allocations == 0.0 && chain.ns < 200.0;
  std::printf("target (no allocation, under 200 ns): %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}

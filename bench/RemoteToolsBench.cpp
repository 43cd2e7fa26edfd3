// The other participants' tools in a running engine (needs a display;
// without one the program runs itself again under xvfb-run): one
// Toolchain::DrawRemoteTools call for 31 participants, each with two hands
// and a tool in each (the transformation tool and the cut plane, the cut
// plane held as Oculus Touch or as another controller kind), without GL
// submission: the tool scenes only queue into the scene batch, the tools'
// own drawing into the geometry renderer.
//
// Figures: CPU time of the calling thread per call (median of five runs of
// 500 calls) against the target of 0.3 ms, and heap allocations per call
// (a replaced operator new counts them on this thread only) for 31 and for
// 1 participant: the difference over 30 is the allocation per participant,
// whose target is 0. Between calls the hands move a little, with tracking
// noise, as received updates would move them.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "BenchAllocationCounter.h"
#include "BenchControllers.h"
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;
namespace O = StateSync::RecordOffset;

namespace {

constexpr int kCalls = 500;
constexpr int kSlots = 32;
constexpr double kTargetMs = 0.3;

struct Participant {
  glm::vec3 seat;
  float phase;
};

// Everybody around a table, heads at eye height looking at its centre.
std::vector<Participant> Seating(std::mt19937& random) {
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  std::vector<Participant> people(kSlots);
  for (int slot = 0; slot < kSlots; ++slot) {
    const float a = 6.2831853f * static_cast<float>(slot) / kSlots;
    people[static_cast<size_t>(slot)] = {
        glm::vec3(2.5f * std::cos(a) + jitter(random), 2.5f * std::sin(a) + jitter(random), 1.2f),
        jitter(random) * 60.0f};
  }
  return people;
}

// The hands of every participant at frame f: a slow sway plus tracking noise.
void MoveHands(StateSync::WorldState& state, const std::vector<Participant>& people, int frame,
               std::mt19937& random) {
  std::normal_distribution<float> tremor(0.0f, 0.002f);
  for (int slot = 1; slot < kSlots; ++slot) {
    const Participant& p = people[static_cast<size_t>(slot)];
    const float t = 0.02f * static_cast<float>(frame) + p.phase;
    for (int hand = 0; hand < 2; ++hand) {
      const glm::vec3 at = p.seat + glm::vec3(hand ? 0.2f : -0.2f, 0.0f, -0.25f) +
                           glm::vec3(0.05f * std::sin(t + hand), 0.04f * std::cos(1.3f * t),
                                     0.03f * std::sin(0.7f * t)) +
                           glm::vec3(tremor(random), tremor(random), tremor(random));
      const glm::mat4 pose =
          glm::rotate(glm::translate(glm::mat4(1.0f), at), 0.4f * std::sin(0.9f * t + hand),
                      glm::normalize(glm::vec3(0.2f, 1.0f, 0.3f)));
      state.SetRecordValue((hand ? O::HandleTransformsSecond : O::HandleTransformsFirst) +
                               64 * static_cast<size_t>(slot),
                           pose);
    }
  }
}

void FillSession(StateSync::WorldState& state, const std::vector<Participant>& people) {
  std::vector<std::string> secondary(kSlots), primary(kSlots);
  for (int slot = 1; slot < kSlots; ++slot) {
    const Participant& p = people[static_cast<size_t>(slot)];
    glm::mat4 head = glm::lookAt(p.seat, glm::vec3(0.0f, 0.0f, 1.2f), glm::vec3(0, 0, 1));
    head = glm::inverse(head);
    state.SetRecordValue(O::HeadTransform + 64 * static_cast<size_t>(slot), head);
    state.SetRecordValue(O::HardwareType + static_cast<size_t>(slot),
                         static_cast<uint8_t>(slot % 2 ? 1 : 0));
    state.SetRecordValue(O::CutplaneAngleOffset + 4 * static_cast<size_t>(slot),
                         0.1f * static_cast<float>(slot % 5));
    secondary[static_cast<size_t>(slot)] = slot % 3 ? "CutplaneTool" : "transformTool";
    primary[static_cast<size_t>(slot)] = "transformTool";
  }
  state.SetSection(4, secondary);
  state.SetSection(5, primary);
}

struct Figures {
  double msPerCall = 0.0;
  double allocationsPerCall = 0.0;
  size_t proxies = 0;
};

Figures Run(Toolchain& toolchain, Core* core, const std::vector<Participant>& people,
            std::mt19937& random) {
  StateSync::WorldState& state = *core->GetWorldState();
  GeometryRenderer& renderer = *core->GetGeometryRenderer();
  // Warm-up: the batch, the renderer's lists and the scenes reach their sizes.
  for (int i = 0; i < 20; ++i) {
    MoveHands(state, people, i, random);
    renderer.Clear(false);
    toolchain.DrawRemoteTools(nullptr);
  }
  Figures figures;
  figures.proxies = toolchain.GetSceneBatch().GetProxyCount();
  long allocations = 0;
  int frame = 100;
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    double spent = 0.0;
    for (int i = 0; i < kCalls; ++i) {
      MoveHands(state, people, frame++, random);
      renderer.Clear(false);
      const double before = ThreadMilliseconds();
      g_benchAllocations = 0;
      g_benchCountingAllocations = true;
      toolchain.DrawRemoteTools(nullptr);
      g_benchCountingAllocations = false;
      allocations += g_benchAllocations.load();
      spent += ThreadMilliseconds() - before;
    }
    runs.push_back(spent / kCalls);
  }
  figures.msPerCall = Median(runs);
  figures.allocationsPerCall = static_cast<double>(allocations) / (5.0 * kCalls);
  return figures;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("remote-tools", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "RemoteToolsBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    auto toolchain = std::make_shared<Toolchain>(core);
    toolchain->Init();
    if (!toolchain->GetToolFactory()->GetTool("transformTool", true) ||
        !toolchain->GetToolFactory()->GetTool("CutplaneTool", false)) {
      std::fprintf(stderr, "RemoteToolsBench: the shipped remote tools were not built\n");
      fs::remove_all(home);
      return 1;
    }
    // The counter must see allocations made inside the engine's library.
    g_benchAllocations = 0;
    g_benchCountingAllocations = true;
    const size_t listed = toolchain->GetToolFactory()->GetToolList().size();
    g_benchCountingAllocations = false;
    if (listed == 0 || g_benchAllocations.load() == 0) {
      std::fprintf(stderr, "RemoteToolsBench: the allocation counter sees nothing\n");
      fs::remove_all(home);
      return 1;
    }
    MultiplayerClient* client = core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::Connected);
    client->SetUserId(0);
    std::mt19937 random(11);
    const std::vector<Participant> people = Seating(random);
    FillSession(*core->GetWorldState(), people);

    client->SetClientSlots(0xFFFFFFFEu);
    const Figures all = Run(*toolchain, core, people, random);
    client->SetClientSlots(1u << 1);
    const Figures one = Run(*toolchain, core, people, random);
    client->SetState(MultiplayerClient::Offline);
    client->SetUserId(-1);

    const double perParticipant = (all.allocationsPerCall - one.allocationsPerCall) / 30.0;
    std::printf("RemoteToolsBench: DrawRemoteTools, scene batch only, load %s\n",
                BenchLoadAverage().c_str());
    std::printf("  31 participants: %.4f ms per call (target < %.1f ms: %s), %zu proxies queued\n",
                all.msPerCall, kTargetMs, all.msPerCall < kTargetMs ? "met" : "MISSED",
                all.proxies);
    std::printf("   1 participant:  %.4f ms per call, %zu proxies queued\n", one.msPerCall,
                one.proxies);
    std::printf("  heap allocations per call: %.2f (31 participants), %.2f (1); per participant "
                "%.3f (target 0: %s)\n",
                all.allocationsPerCall, one.allocationsPerCall, perParticipant,
                perParticipant <= 0.0 ? "met" : "MISSED");
    if (all.proxies == 0) {
      std::fprintf(stderr, "RemoteToolsBench: no tool scene queued anything\n");
      status = 1;
    }
    toolchain.reset();
  }
  fs::remove_all(home);
  return status;
}

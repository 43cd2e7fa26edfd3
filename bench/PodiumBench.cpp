// The viewer podium and the narrator mirror per frame, at 1280 x 720 with the
// desktop back end:
//  - CPU time of the podium's refresh during playback of a 200-item
//    presentation (100 narrations of 3 to 60 s alternating with 100 scenes,
//    scene marks on the seek bar): the machine's tick with the podium shown
//    and a narration playing (target: under 0.2 ms), beside the same tick
//    with nothing playing, where the podium is hidden and skipped;
//  - CPU time of the mirror's step with 32 users in the session (every slot
//    connected, hands moving, radial menus opening and closing): the
//    narrator pre-render and render passes, beside the same passes with the
//    mirror off and no one else in the session.
// CPU times are the engine thread's (CLOCK_THREAD_CPUTIME_ID); frames end
// with glFinish. Medians of five runs of 200 frames.
//
// Needs a display: without one the program runs itself again under xvfb-run.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

namespace {
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 200;
constexpr int kRuns = 5;
constexpr int kItems = 200;
constexpr int kUsers = 32;
}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  SetLoggingFunc(nullptr);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_RESOURCES_DIR);
  SB::FileSystem::AddResourcesSearchPath(VELMORA_GENERATED_RESOURCES);
  ExecutionDriver driver;
  if (!StartBenchWindow(driver, "PodiumBench", kWidth, kHeight)) return 1;
  Core* core = driver.GetApp()->GetCore();
  MenuStateMachine* menus = core->GetMenuStateMachine();
  NarrationPlayer* narration = core->GetNarrationPlayer();
  PresentationManager* presentations = core->GetPresentationManager();
  MultiplayerClient* client = core->GetMultiplayerClient();
  StateSync::WorldState* world = core->GetWorldState();
  const MenuRenderPass pass{core->GetCamera()};

  auto median = [&](auto frame) {
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
      double sum = 0.0;
      for (int i = 0; i < kFrames; ++i) sum += frame(i);
      runs.push_back(sum / kFrames);
    }
    return Median(runs);
  };

  // The presentation: narrations of uneven lengths between named scenes.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> seconds(3.0f, 60.0f);
  std::vector<int> order;
  std::vector<float> durations;
  std::vector<std::string> scenes;
  float total = 0.0f;
  for (int i = 0; i < kItems; ++i) {
    const bool timed = i % 2 == 0;
    order.push_back(timed ? 0 : 1);
    scenes.push_back(timed ? std::string() : "Scene " + std::to_string(i / 2 + 1));
    if (timed) {
      durations.push_back(seconds(random));
      total += durations.back();
    }
  }
  narration->SetState(NarrationPlayer::Playing);
  narration->SetPlayingNarrationDuration(total);
  presentations->SetPlayingItems(kItems, 0);
  presentations->SetCurrentPresentation(PresentationHeader{"Two hundred items"}, total);
  presentations->SetCurrentPresentationItems(order, durations, scenes);
  menus->OnTick(1.0f / 60.0f);  // shows and lays out the podium
  menus->ReloadViewerPodium();
  for (int i = 0; i < 10; ++i) menus->OnTick(1.0f / 60.0f);
  auto tick = [&](int i) {
    presentations->SetElapsedSeconds(std::fmod(0.37f * static_cast<float>(i), total));
    const double start = ThreadMilliseconds();
    menus->OnTick(1.0f / 60.0f);
    const double cpu = ThreadMilliseconds() - start;
    glFinish();
    return cpu;
  };
  const double playing = median(tick);
  narration->SetState(NarrationPlayer::Idle);
  presentations->StopPlaying();
  for (int i = 0; i < 3; ++i) menus->OnTick(1.0f / 60.0f);
  const double idle = median(tick);
  std::printf("podium refresh, 200-item presentation playing: %.4f ms CPU per frame "
              "(target 0.2 ms)\n",
              playing);
  std::printf("the same tick with nothing playing:             %.4f ms CPU per frame\n", idle);

  // The mirror: 32 users, the presenter's main menu mirrored.
  auto mirrorFrame = [&](int i) {
    for (int user = 0; user < kUsers; ++user) {
      const float a = 0.05f * static_cast<float>(i + user);
      const glm::mat4 hand = glm::translate(
          glm::rotate(glm::mat4(1.0f), a, glm::vec3(0, 1, 0)), glm::vec3(0.2f, 1.2f, 0.5f));
      for (size_t base : {StateSync::RecordOffset::HandleTransformsFirst,
                          StateSync::RecordOffset::HandleTransformsSecond})
        world->SetRecordValue(base + 64 * static_cast<size_t>(user), hand);
    }
    // Radial menus open for a few frames at a time, a different set each.
    const uint32_t open = (i / 20) % 2 ? 0x55555555u : 0x0F0F0F0Fu;
    world->SetRecordValue(StateSync::RecordOffset::AreLeftRadialMenusOpen, open);
    world->SetRecordValue(StateSync::RecordOffset::AreRightRadialMenusOpen, ~open);
    const double start = ThreadMilliseconds();
    menus->OnNarratorUIPreRender();
    menus->OnNarratorUIRender(pass);
    const double cpu = ThreadMilliseconds() - start;
    glFinish();
    return cpu;
  };
  client->SetState(MultiplayerClient::Connected);
  client->SetUserId(0);
  client->SetClientSlots(0xFFFFFFFFu);
  client->SetPresenterId(1);
  world->SetRecordValue(StateSync::RecordOffset::NarrationMenuTransform, glm::mat4(1.0f));
  menus->UpdateNarrationMenuState(0x0101);
  const bool mirrored = menus->GetNarratorMenu() != nullptr;
  for (int i = 0; i < 5; ++i) mirrorFrame(i);
  const double mirror = median(mirrorFrame);
  client->SetState(MultiplayerClient::Offline);
  menus->UpdateNarrationMenuState(0);
  client->SetClientSlots(0);
  const double alone = median(mirrorFrame);
  std::printf("mirror step, 32 users%s: %.4f ms CPU per frame\n",
              mirrored ? "" : " (the narrator's page could not be built)", mirror);
  std::printf("the same passes, mirror off and nobody else: %.4f ms CPU per frame\n", alone);
  return mirrored ? 0 : 1;
}

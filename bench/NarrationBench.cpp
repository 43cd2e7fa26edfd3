// Narrations: the cost of a seek 10 s and 30 min into a generated half-hour
// narration (it should be flat: one snapshot copy and at most 3 s of
// replay), the rate at which due packets are applied against a plain
// sequential read of the same memory file, and the cost of one recording
// frame (snapshot frames apart) against the same frame while not recording.
//
// The narration is what a narrator's engine sends: a head and two hand poses
// with tracking noise every frame at 30 frames a second, a voice chunk of
// 1,354 noisy samples about nine times a second, and a snapshot of the
// world state every 3 s. The engine runs with a hidden window's GL context
// (under xvfb-run when there is no display).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchNarration.h"
#include "BenchSupport.h"
#include "Core/Core.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "StateSync/WorldState.h"

namespace {

using BenchNarration::kFramesPerSecond;
using BenchNarration::Pose;
constexpr double kSeconds = 30 * 60;

template <class F>
double MedianMilliseconds(int repeats, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(BenchSecondsSince(start) * 1e3);
  }
  return Median(times);
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!OpenHiddenGLWindow()) {
    std::fprintf(stderr, "NarrationBench: no OpenGL context\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  const std::filesystem::path root = SetUpEngineForBench("narration", VELMORA_RESOURCES_DIR);
  // The sound of the recordings goes under a home of the benchmark's own.
  setenv("HOME", root.c_str(), 1);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  Core core(glm::ivec2(72, 72));
  NarrationPlayer* player = core.GetNarrationPlayer();
  if (!player) {
    std::fprintf(stderr, "NarrationBench: the engine has no narration player\n");
    return 1;
  }

  std::printf("generating a %.0f min narration...\n", kSeconds / 60);
  const NarrationFile generated = BenchNarration::Generate(kSeconds);
  const size_t bytes = generated.narration.recording.GetSize();
  std::printf("stream: %.1f MB, %zu snapshots\n", bytes / 1e6, generated.narrationIndex.size());
  BenchNarration::Store(core.GetNarrationLibrary(), generated, "bench");

  for (int run = 1; run <= 3; ++run) {
    std::printf("run %d (load %s)\n", run, BenchLoadAverage().c_str());
    if (!player->Play("bench")) {
      std::fprintf(stderr, "NarrationBench: the narration did not open\n");
      return 1;
    }
    player->Update(0.0f);
    // Seeks: 10 s in, and near the end (both 1 s after a snapshot's key,
    // then 2.9 s after one: the most replay an index of 3 s asks).
    for (double target : {10.0, 12.9, kSeconds - 20.0, kSeconds - 17.1}) {
      const double ms = MedianMilliseconds(5, [&] { player->Seek(target); });
      std::printf("  seek to %7.1f s: %7.3f ms\n", target, ms);
    }
    // Applying everything at once (the clock jumps past the end), against
    // the peer: the same memory file read start to end in 64 KiB pieces.
    // Five of each, taken in turn so that both find the stream as warm,
    // and the medians compared.
    const SB::FileHandle& stream = player->GetOpenNarration().narration.recording;
    std::vector<char> piece(1 << 16);
    std::vector<double> applyTimes, readTimes;
    for (int repeat = 0; repeat < 5; ++repeat) {
      player->Seek(0.0);
      player->SetNextTimeMultiplier(1e7f);
      const auto applyStart = std::chrono::steady_clock::now();
      player->Update(0.5f);
      applyTimes.push_back(BenchSecondsSince(applyStart));
      player->SetNextTimeMultiplier(1.0f);
      if (stream.Tell() != bytes) {
        std::fprintf(stderr, "NarrationBench: the stream was not applied to its end\n");
        return 1;
      }
      const auto readStart = std::chrono::steady_clock::now();
      stream.Seek(0);
      for (size_t at = 0; at < bytes; at += piece.size())
        stream.Read(piece.data(), std::min(piece.size(), bytes - at));
      readTimes.push_back(BenchSecondsSince(readStart));
      stream.Seek(bytes);
    }
    const double applySeconds = Median(applyTimes);
    const double readSeconds = Median(readTimes);
    std::printf(
        "  ApplyDuePackets: %8.1f MB/s; sequential read of the same file: %8.1f MB/s "
        "(ratio %.3f)\n",
        bytes / 1e6 / applySeconds, bytes / 1e6 / readSeconds, readSeconds / applySeconds);
    if (player->GetState() != NarrationPlayer::Idle) player->StopPlaying();
  }

  // Recording frames: the client's step and the player's, with the head
  // pose published as a tracked headset does; the same frame idle as the peer.
  MultiplayerClient* client = core.GetMultiplayerClient();
  std::mt19937 random(11);
  auto frame = [&](int i) {
    const double t = static_cast<double>(i) / kFramesPerSecond;
    client->UpdateHeadTransform(Pose(t, random, 1.6f));
    client->UpdateHandleTransforms(Pose(t, random, 1.1f), Pose(t, random, 1.0f));
    client->Update(1.0f / kFramesPerSecond);
    player->Update(1.0f / kFramesPerSecond);
  };
  for (int run = 1; run <= 3; ++run) {
    std::vector<double> idle;
    for (int i = 0; i < 600; ++i) {
      const double t0 = ThreadMilliseconds();
      frame(i);
      idle.push_back(ThreadMilliseconds() - t0);
    }
    player->RecordWithCountdown("bench-recording");
    for (int i = 0; i < 100 && player->GetState() != NarrationPlayer::Recording; ++i)
      player->Update(1.0f / kFramesPerSecond);
    std::vector<double> plain, snapshot;
    for (int i = 0; i < 600; ++i) {
      const size_t before = player->GetRecordedIndex().size();
      const double t0 = ThreadMilliseconds();
      frame(i);
      const double ms = ThreadMilliseconds() - t0;
      (player->GetRecordedIndex().size() != before ? snapshot : plain).push_back(ms);
    }
    player->StopRecording();
    player->DiscardRecording();
    SB::FileSystem::Delete("bench-recording.wav", SB::Location::UserMusic);
    std::printf(
        "run %d (load %s): recording frame %.4f ms, snapshot frame %.4f ms (%zu), "
        "idle frame %.4f ms\n",
        run, BenchLoadAverage().c_str(), Median(plain), snapshot.empty() ? 0.0 : Median(snapshot),
        snapshot.size(), Median(idle));
  }
  SB::FileSystem::Delete("narration/bench.vln", SB::Location::ProgramData);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}

// The audio scene, the file player and the video decoder:
// - AudioScene::Update with 32 participants each sending a new chunk every
//   frame (OpenAL Soft's null output, so the sources are real): microseconds
//   per frame, against a bare loop that queues the same 32 chunks with
//   alBufferData (target below 0.5 ms);
// - a 10-minute noisy narration played through at speed 1.5 as fast as the
//   player decodes: CPU seconds against `ffmpeg -af atempo=1.5 -f null` on the
//   same file (target within 1.3x);
// - a 1080p H.264 video with moving texture and noise decoded to RGBA
//   pictures: frames per second against `ffmpeg -pix_fmt rgba -f null`
//   (target at least 0.8x).
// Each pair runs three times, alternately, in the same process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioPlayer.h"
#include "Audio/AudioScene.h"
#include "Audio/AudioSource.h"
#include "Audio/MP4Decoder.h"
#include "BenchSupport.h"
#include "Capture/CaptureManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "StateSync/WorldState.h"

namespace fs = std::filesystem;

namespace {

double NowSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the command; its CPU seconds (user + system of the children).
double ChildCpuSeconds(const std::string& command) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
         seconds(before.ru_stime);
}

void Make(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

void Quiet(const char*, va_list) {}

void Load() {
  std::fflush(stdout);
  std::system("uptime");
}

// ---- Scene ----

void BenchScene() {
  StateSync::WorldState world;
  MultiplayerClient client(&world);
  client.SetState(2);
  client.SetUserId(0);
  client.SetClientSlots(0xFFFFFFFFu);
  AudioScene::Services services;
  services.client = &client;
  services.worldState = &world;
  AudioScene scene(services);
  // Speech-like chunks: a few partials with noise, scrambled as sent.
  std::vector<int16_t> samples(AudioScene::kChunkSamples);
  unsigned seed = 7;
  for (size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    samples[i] = static_cast<int16_t>(3000 * std::sin(0.07 * i) + 1500 * std::sin(0.19 * i) +
                                      static_cast<int>(seed >> 20) % 600 - 300);
  }
  std::vector<int16_t> scrambled = samples;
  ScrambleWithKey(scrambled.data(), AudioScene::kChunkBytes,
                  MultiplayerClient::s_audioEncryptionKey.c_str());
  double timestamp = 1.0;
  auto publish = [&] {
    timestamp += 0.01;
    for (int j = 0; j < 32; ++j) {
      char* block = world.GetUserAudio().GetPointer() + StateSync::WorldState::kAudioBlockSize * j;
      std::memcpy(block, scrambled.data(), AudioScene::kChunkBytes);
      std::memcpy(block + 2712, &timestamp, 8);
    }
  };
  std::vector<std::unique_ptr<AudioSource>> bare;
  for (int j = 0; j < 32; ++j) bare.push_back(std::make_unique<AudioSource>());
  constexpr int kFrames = 4000;
  for (int round = 0; round < 3; ++round) {
    double ours = 0.0;
    for (int f = 0; f < kFrames; ++f) {
      publish();
      const double start = NowSeconds();
      scene.Update(0.011f);
      ours += NowSeconds() - start;
    }
    double peer = 0.0;
    std::vector<int16_t> copy(samples.size());
    for (int f = 0; f < kFrames; ++f) {
      const double start = NowSeconds();
      for (auto& source : bare) {
        source->ReclaimProcessedBuffers();
        std::memcpy(copy.data(), samples.data(), AudioScene::kChunkBytes);
        source->QueueBuffer(copy.data(), AudioScene::kChunkBytes, 12000, AL_FORMAT_MONO16);
      }
      peer += NowSeconds() - start;
    }
    const double usOurs = ours / kFrames * 1e6;
    std::printf(
        "AudioScene::Update, 32 voices   %8.1f us/frame   bare alBufferData x32 %8.1f us   "
        "target < 500 us %s\n",
        usOurs, peer / kFrames * 1e6, usOurs < 500.0 ? "met" : "MISSED");
  }
  Load();
}

// ---- Narration at 1.5 ----

void BenchNarration(const fs::path& dir) {
  const std::string file = (dir / "narration.mp3").string();
  // Ten minutes of a voice-like chirp over noise.
  Make(
      "ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*(180+60*sin(2*PI*0.7*t))*t)"
      "*(0.6+0.4*sin(2*PI*3*t)):sample_rate=48000:duration=600' -f lavfi -i "
      "'anoisesrc=sample_rate=48000:amplitude=0.03:color=pink:duration=600' -filter_complex "
      "amix=inputs=2 -ac 1 -b:a 64k '" +
      file + "'");
  for (int round = 0; round < 3; ++round) {
    KeyFrameManager keyFrames;
    CaptureManager capture;
    double ours = 0.0;
    {
      AudioPlayer player(&keyFrames, &capture);
      const double start = ProcessCpuSeconds();
      player.Open(file.c_str());
      player.SetPlaybackSpeed(1.5f);
      player.Play();
      // As fast as the decoding thread fills the queue: each update takes
      // what is queued.
      while (!(player.GetIsDecodedToEnd() && player.GetQueuedFrameCount() == 0)) {
        if (player.GetQueuedFrameCount() == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        player.Update(1.0);
      }
      ours = ProcessCpuSeconds() - start;
      player.Close();
    }
    const double peer =
        ChildCpuSeconds("ffmpeg -v error -y -i '" + file + "' -af atempo=1.5 -f null -");
    const double ratio = ours / peer;
    std::printf(
        "narration 10 min at speed 1.5   %8.2f CPU s   ffmpeg atempo=1.5 %8.2f CPU s   "
        "ratio %.2f (target <= 1.3) %s\n",
        ours, peer, ratio, ratio <= 1.3 ? "met" : "MISSED");
  }
  Load();
}

// ---- Video ----

void BenchVideo(const fs::path& dir) {
  const std::string file = (dir / "video.mp4").string();
  constexpr int kFrames = 300;
  Make(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -vf noise=alls=12:allf=t "
      "-frames:v " +
      std::to_string(kFrames) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast '" + file + "'");
  for (int round = 0; round < 3; ++round) {
    double ours = 0.0;
    int shown = 0;
    {
      MP4Decoder decoder(nullptr);
      const double start = NowSeconds();
      decoder.Open(file.c_str());
      decoder.Play();
      const uint8_t* last = nullptr;
      // Every picture decoded is shown once: the clock moves one frame per
      // update whenever one is queued.
      while (decoder.GetIsPlaying()) {
        decoder.Update(1.0 / 30.0);
        const uint8_t* now = decoder.GetShownPicture().GetData();
        if (now && now != last) {
          ++shown;
          last = now;
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      ours = NowSeconds() - start;
    }
    const double peerStart = NowSeconds();
    Make("ffmpeg -v error -y -i '" + file + "' -pix_fmt rgba -f null -");
    const double peer = NowSeconds() - peerStart;
    const double fpsOurs = kFrames / ours, fpsPeer = kFrames / peer;
    std::printf(
        "1080p H.264 to RGBA             %8.1f fps (%d shown)   ffmpeg -pix_fmt rgba %8.1f "
        "fps   ratio %.2f (target >= 0.8) %s\n",
        fpsOurs, shown, fpsPeer, fpsOurs / fpsPeer, fpsOurs / fpsPeer >= 0.8 ? "met" : "MISSED");
  }
  Load();
}

}  // namespace

int main(int, char** argv) {
  // The settings' folders are found before main runs: the program starts
  // itself again with a home of its own, so no user's settings are touched.
  if (!getenv("VELMORA_SCENE_BENCH_HOME")) {
    const fs::path home =
        fs::temp_directory_path() / ("velmora-audio-scene-home-" + std::to_string(getpid()));
    fs::create_directories(home / "data");
    fs::create_directories(home / "config");
    setenv("VELMORA_SCENE_BENCH_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  SetLoggingFunc(&Quiet);
  // Real sources on a device that plays into nothing.
  setenv("ALSOFT_DRIVERS", "null", 1);
  // Settings of its own, read from the shipped defaults; a first run has no
  // settings file, so every setting gets its default now and reading one in
  // the loops is a lookup.
  const fs::path dir = SetUpEngineForBench("audio-scene", VELMORA_RESOURCES_DIR);
  ConfigManager::ResetConfig();
  Load();
  BenchScene();
  BenchNarration(dir);
  BenchVideo(dir);
  fs::remove_all(dir);
  fs::remove_all(getenv("VELMORA_SCENE_BENCH_HOME"));
  return 0;
}

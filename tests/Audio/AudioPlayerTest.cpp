// The audio file player on files ffmpeg makes from its lavfi sources: what it
// pushes to the video capture is measured (timing, pitch, where a seek
// lands), with the scene clock stepped by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioPlayer.h"
#include "Capture/CaptureManager.h"
#include "Narration/KeyFrameManager.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

const bool kPlayerTestHome = VelmoraTest::RegisterPrivateHome();

class SoundCapture : public CaptureReciever {
 public:
  glm::ivec2 GetFrameSize() const override { return {1, 1}; }
  void OnFrame(const Raster&) override {}
  void OnAudio(const void* bytes, int byteCount) override {
    const int16_t* samples = static_cast<const int16_t*>(bytes);
    pcm.insert(pcm.end(), samples, samples + byteCount / 2);
    ++frames;
  }
  std::vector<int16_t> pcm;
  int frames = 0;
};

struct Player {
  KeyFrameManager keyFrames;
  CaptureManager capture;
  std::shared_ptr<SoundCapture> sound = std::make_shared<SoundCapture>();
  AudioPlayer player{&keyFrames, &capture};
  double played = 0.0;
  Player() { capture.SetReciever(sound); }

  // Waits (bounded) for the decoding thread to have something queued or to
  // be done, then advances the clock by dt.
  void Step(double dt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.GetQueuedFrameCount() == 0 && !player.GetIsDecodedToEnd() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    player.Update(dt);
    played += dt;
  }
  bool Finished() const { return player.GetIsDecodedToEnd() && player.GetQueuedFrameCount() == 0; }
};

std::string MakeAudio(const TempDir& dir, const std::string& name, const std::string& source,
                      const std::string& options = "") {
  const std::string path = (dir / name).string();
  const VelmoraTest::CommandResult made = RunCommand("ffmpeg -v error -y -f lavfi -i '" + source +
                                                     "' -ac 1 " + options + " '" + path + "' 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  return path;
}

TEST(AudioPlayer, AtSpeedTwoAFourSecondToneTakesTwoSecondsAndKeepsItsPitch) {
  ASSERT_TRUE(kPlayerTestHome);
  TempDir dir;
  const std::string tone =
      MakeAudio(dir, "tone.wav", "sine=frequency=440:duration=4:sample_rate=48000");
  Player p;
  ASSERT_TRUE(p.player.Open(tone.c_str()));
  p.player.SetPlaybackSpeed(2.0f);
  p.player.Play();
  double lastPush = 0.0;
  int frames = 0;
  while (!p.Finished() && p.played < 10.0) {
    p.Step(0.01);
    if (p.sound->frames != frames) {
      frames = p.sound->frames;
      lastPush = p.played;
    }
  }
  ASSERT_TRUE(p.Finished());
  EXPECT_NEAR(lastPush, 2.0, 0.15);
  EXPECT_NEAR(p.player.GetPosition(), 2.0 * p.played, 1e-6);
  // Two seconds of sound, still at 440 Hz.
  const double seconds = static_cast<double>(p.sound->pcm.size()) / 48000.0;
  EXPECT_NEAR(seconds, 2.0, 0.1);
  int crossings = 0;
  for (size_t i = 1; i < p.sound->pcm.size(); ++i)
    if ((p.sound->pcm[i - 1] < 0) != (p.sound->pcm[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 5.0);
}

TEST(AudioPlayer, ASeekToThirtySecondsQueuesNothingEndingBeforeIt) {
  TempDir dir;
  // A ramp: each sample tells the file time it was taken at.
  const std::string ramp =
      MakeAudio(dir, "ramp.wav", "aevalsrc=0.9*t/60:duration=60:sample_rate=48000");
  Player p;
  ASSERT_TRUE(p.player.Open(ramp.c_str()));
  ASSERT_TRUE(p.player.Seek(30.0));
  EXPECT_DOUBLE_EQ(p.player.GetPosition(), 30.0);
  p.player.Play();
  p.Step(0.0);
  ASSERT_FALSE(p.sound->pcm.empty());
  const double firstTime = p.sound->pcm.front() / 32767.0 / 0.9 * 60.0;
  // The first frame (0.1 s long) ends at or after 30 s; the tempo filter's
  // window puts its content up to a few tens of milliseconds behind its time
  // stamps.
  EXPECT_GE(firstTime, 30.0 - 0.1 - 0.05);
  EXPECT_LE(firstTime, 30.0 + 0.01);
  // Frames come in order from there.
  for (int i = 0; i < 20; ++i) p.Step(0.05);
  for (size_t i = 1; i < p.sound->pcm.size(); ++i)
    ASSERT_GE(p.sound->pcm[i] + 2, p.sound->pcm[i - 1]) << i;
}

TEST(AudioPlayer, SpeedChangesThatDoNothingAndSeeksOnAClosedPlayer) {
  TempDir dir;
  const std::string tone =
      MakeAudio(dir, "tone.wav", "sine=frequency=300:duration=2:sample_rate=48000");
  Player p;
  // Nothing open: the capture rate.
  EXPECT_EQ(p.player.GetSampleRate(), g_captureSampleRate);
  {
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(p.player.Seek(1.0));
    EXPECT_TRUE(log.Contains("Audio file must be open to seek"));
    log.Clear();
    p.player.SetPlaybackSpeed(1.5f);
    EXPECT_EQ(p.player.GetPlaybackSpeed(), 1.5);
    EXPECT_TRUE(log.Contains("Audio file must be open to seek"));
  }
  ASSERT_TRUE(p.player.Open(tone.c_str()));
  EXPECT_FALSE(p.player.GetIsPlaying());
  EXPECT_EQ(p.player.GetSampleRate(), 48000);
  AudioSource* source = p.player.GetAudioSource();
  // The same speed again: no seek, no new source.
  p.player.SetPlaybackSpeed(1.5f);
  EXPECT_EQ(p.player.GetAudioSource(), source);
  // A speed that is not a positive number is refused; nothing changes.
  for (float speed : {0.0f, -1.0f, std::nanf("")}) {
    VelmoraTest::RecordingSink log;
    p.player.SetPlaybackSpeed(speed);
    EXPECT_EQ(p.player.GetPlaybackSpeed(), 1.5) << speed;
    EXPECT_EQ(p.player.GetAudioSource(), source) << speed;
    EXPECT_TRUE(log.Contains("refused")) << speed;
  }
  // A new speed seeks to where playback stands, with a new source.
  p.player.SetPlaybackSpeed(1.0f);
  EXPECT_NE(p.player.GetAudioSource(), source);
  EXPECT_TRUE(p.player.GetIsOpen());
  p.player.Close();
  EXPECT_FALSE(p.player.GetIsOpen());
  EXPECT_EQ(p.player.GetQueuedFrameCount(), 0u);
  EXPECT_FALSE(p.player.Open((dir / "missing.wav").string().c_str()));
  EXPECT_FALSE(p.player.GetIsOpen());
}

// At speed 1 the file's samples are played as they stand: noise read back
// raw by ffmpeg is found whole and in place in what the player pushed, from
// the start, after a seek, and after a faster speed was left again.
TEST(AudioPlayer, AtSpeedOneTheSamplesPassUnchanged) {
  TempDir dir;
  const std::string noise =
      MakeAudio(dir, "noise.wav", "anoisesrc=color=pink:amplitude=0.5:duration=4:sample_rate=48000");
  const std::string raw = (dir / "noise.s16").string();
  const VelmoraTest::CommandResult read =
      RunCommand("ffmpeg -v error -y -i '" + noise + "' -f s16le -ac 1 '" + raw + "' 2>&1");
  ASSERT_EQ(read.status, 0) << read.output;
  const std::string bytes = VelmoraTest::ReadFileBytes(raw);
  std::vector<int16_t> file(bytes.size() / 2);
  std::memcpy(file.data(), bytes.data(), file.size() * 2);
  ASSERT_EQ(file.size(), 4u * 48000u);
  struct Case {
    const char* name;
    double seek;        // < 0: none
    float speedBefore;  // played briefly at this speed first (0: none)
  };
  for (const Case& c : {Case{"from the start", -1.0, 0.0f}, Case{"after a seek", 1.5, 0.0f},
                        Case{"after speed two", -1.0, 2.0f}}) {
    SCOPED_TRACE(c.name);
    Player p;
    ASSERT_TRUE(p.player.Open(noise.c_str()));
    if (c.speedBefore > 0.0f) {
      p.player.SetPlaybackSpeed(c.speedBefore);
      p.player.Play();
      for (int i = 0; i < 10; ++i) p.Step(0.05);
      p.player.SetPlaybackSpeed(1.0f);
      p.sound->pcm.clear();
    }
    if (c.seek >= 0.0) ASSERT_TRUE(p.player.Seek(c.seek));
    p.player.Play();
    while (!p.Finished() && p.played < 10.0) p.Step(0.02);
    ASSERT_TRUE(p.Finished());
    const std::vector<int16_t>& pcm = p.sound->pcm;
    ASSERT_GE(pcm.size(), 48000u);
    // Where the first pushed samples stand in the file, then every sample
    // to the file's end equal.
    size_t at = file.size();
    for (size_t k = 0; k + 64 <= file.size(); ++k)
      if (std::equal(pcm.begin(), pcm.begin() + 64, file.begin() + long(k))) {
        at = k;
        break;
      }
    ASSERT_LT(at, file.size()) << "the first samples pushed are not the file's";
    if (c.seek < 0.0 && c.speedBefore == 0.0f) EXPECT_EQ(at, 0u);
    if (c.seek >= 0.0) EXPECT_NEAR(double(at) / 48000.0, c.seek, 0.11);
    ASSERT_EQ(pcm.size(), file.size() - at);
    size_t differing = 0;
    for (size_t i = 0; i < pcm.size(); ++i) differing += pcm[i] != file[at + i];
    EXPECT_EQ(differing, 0u);
  }
}

// VmHWM of this process in kB.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(AudioPlayer, ATwentyMinuteFileIsDecodedAFewSecondsAhead) {
  TempDir dir;
  const std::string longFile =
      MakeAudio(dir, "long.mp3", "sine=frequency=500:duration=1200:sample_rate=48000", "-b:a 48k");
  // FFmpeg's libraries (with their TLS and codec libraries) are loaded on
  // the first file: that is done before the figure is taken, so it counts
  // only what the long file's decoding holds.
  {
    const std::string shortFile =
        MakeAudio(dir, "short.mp3", "sine=frequency=500:duration=1:sample_rate=48000", "-b:a 48k");
    Player warm;
    ASSERT_TRUE(warm.player.Open(shortFile.c_str()));
  }
  Player p;
  const long before = PeakKilobytes();
  ASSERT_TRUE(p.player.Open(longFile.c_str()));
  p.player.Play();
  size_t most = 0;
  for (int i = 0; i < 400; ++i) {
    p.Step(0.05);
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    most = std::max(most, p.player.GetQueuedFrameCount());
  }
  // 20 s played; at most the look-ahead (and one round's overshoot) queued.
  EXPECT_FALSE(p.player.GetIsDecodedToEnd());
  EXPECT_LE(most, static_cast<size_t>(AudioPlayer::kSecondsAhead * 10) + 10);
  EXPECT_NEAR(static_cast<double>(p.sound->pcm.size()) / 48000.0, 20.0, 0.5);
  // The whole file decoded would be 115 MB of samples. (A sanitizer's
  // shadow memory makes the process figure meaningless.)
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(PeakKilobytes() - before, 40 * 1024);
#else
  (void)before;
#endif
}

}  // namespace

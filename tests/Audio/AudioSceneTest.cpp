// The audio scene over a scripted microphone and its real collaborators: how
// the microphone is drained and routed, and which participants' chunks in
// the shared world state are heard, each once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/DroneCamera.h"
#include "StateSync/WorldState.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

namespace {

const bool kSceneTestHome = VelmoraTest::RegisterPrivateHome();

ALCdevice* const kMicrophone = reinterpret_cast<ALCdevice*>(0x2000);

// A microphone that has recorded `waiting` samples of a ramp; every open is
// logged with the capture rate in force.
class Microphone : public Platform::IAudioDevices {
 public:
  Microphone() { Platform::SetAudioDevices(this); }
  ~Microphone() override { Platform::SetAudioDevices(nullptr); }
  std::vector<std::string> InputDeviceNames() override { return {"Mic"}; }
  std::vector<std::string> OutputDeviceNames() override { return {"Speakers"}; }
  std::string DefaultInputDeviceName() override { return "Mic"; }
  bool OpenInputDevice(const std::string& name) override {
    opens.push_back(rate);
    held = name == "Mic";
    return held;
  }
  bool OpenOutputDevice(const std::string&) override { return true; }
  bool OpenDefaultInputDevice() override {
    held = true;
    return true;
  }
  void CloseInputDevice() override { held = false; }
  void SetCaptureRate(int samplesPerSecond) override { rate = samplesPerSecond; }
  ALCdevice* InputDevice() override { return held ? kMicrophone : nullptr; }
  int CapturedSampleCount() override { return held ? waiting : 0; }
  bool TakeCapturedSamples(int16_t* samples, int count) override {
    if (!held || count > waiting) return false;
    for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(next++ % 2000 - 1000);
    waiting -= count;
    return true;
  }

  bool held = false;
  int waiting = 0;
  int next = 0;
  int rate = 48000;
  std::vector<int> opens;
};

// The session client, with the chunks it is handed recorded.
class RecordingClient : public MultiplayerClient {
 public:
  explicit RecordingClient(StateSync::WorldState* state) : MultiplayerClient(state) {}
  void UpdateAudioBuffer(const int16_t* samples, size_t byteCount, double time) override {
    chunks.emplace_back(samples, samples + byteCount / 2);
    times.push_back(time);
  }
  std::vector<std::vector<int16_t>> chunks;
  std::vector<double> times;
};

// A capture that keeps the sound pushed to it.
class SoundCapture : public CaptureReciever {
 public:
  glm::ivec2 GetFrameSize() const override { return {1, 1}; }
  void OnFrame(const Raster&) override {}
  void OnAudio(const void* bytes, int byteCount) override {
    const int16_t* samples = static_cast<const int16_t*>(bytes);
    chunks.emplace_back(samples, samples + byteCount / 2);
  }
  std::vector<std::vector<int16_t>> chunks;
};

struct Scene {
  Microphone microphone;
  StateSync::WorldState world;
  RecordingClient client{&world};
  NarrationPlayer narration;
  KeyFrameManager keyFrames;
  CaptureManager capture;
  AudioRecorder recorder;
  WaveWriter writer;
  DroneCamera drone;
  std::shared_ptr<SoundCapture> sound = std::make_shared<SoundCapture>();
  std::unique_ptr<AudioScene> scene;
  // Under a key, so that the scene's unscrambling of others' voices counts.
  const std::string previousKey = MultiplayerClient::s_audioEncryptionKey;

  Scene() {
    MultiplayerClient::s_audioEncryptionKey = "a voice key of these participants";
    AudioScene::Services services;
    services.client = &client;
    services.worldState = &world;
    services.narration = &narration;
    services.keyFrames = &keyFrames;
    services.capture = &capture;
    services.recorder = &recorder;
    services.waveWriter = &writer;
    services.drone = &drone;
    scene = std::make_unique<AudioScene>(services);
    capture.SetReciever(sound);
  }
  ~Scene() {
    g_captureSampleRate = 48000;
    MultiplayerClient::s_audioEncryptionKey = previousKey;
  }

  // A chunk of slot `slot` in the voice area as a peer sends it: scrambled
  // (slot 0 as recorded), with its time stamp.
  std::vector<int16_t> WriteChunk(int slot, double timestamp, int16_t level) {
    std::vector<int16_t> samples(AudioScene::kChunkSamples);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(i % 2 ? level : -level);
    AudioScene::AudioBuffer block{};
    std::memcpy(block.samples, samples.data(), AudioScene::kChunkBytes);
    if (slot != 0)
      MultiplayerClient::ScrambleVoice(block.samples, AudioScene::kChunkBytes);
    block.timestamp = timestamp;
    std::memcpy(world.GetUserAudio().GetPointer() + StateSync::WorldState::kAudioBlockSize * slot,
                &block, sizeof block);
    return samples;
  }
};

TEST(AudioScene, TheMicrophoneIsDrainedInWholeChunksWhileMoreThanOneWaits) {
  ASSERT_TRUE(kSceneTestHome);
  struct Case {
    int waiting;
    size_t chunks;
    int left;
  };
  // Strictly more than a chunk is drained, again after each chunk taken.
  for (const Case& c : {Case{1354, 0, 1354}, Case{1355, 1, 1}, Case{2708, 1, 1354},
                        Case{2709, 2, 1}, Case{4063, 3, 1}}) {
    Scene s;
    s.client.SetState(2);  // the session takes the microphone
    s.scene->Update(0.01f);
    s.microphone.waiting = c.waiting;
    s.microphone.next = 0;
    s.writer.StartRecording();
    s.scene->Update(0.01f);
    EXPECT_EQ(s.client.chunks.size(), c.chunks) << c.waiting;
    EXPECT_EQ(s.writer.GetBufferCount(), c.chunks) << c.waiting;
    EXPECT_EQ(s.microphone.waiting, c.left) << c.waiting;
    if (c.waiting == 2708) {
      // The chunk reaches the session unchanged.
      for (int i = 0; i < AudioScene::kChunkSamples; ++i)
        ASSERT_EQ(s.client.chunks[0][static_cast<size_t>(i)], i % 2000 - 1000) << i;
      EXPECT_DOUBLE_EQ(s.client.times[0], s.scene->GetClock());
      EXPECT_EQ(s.scene->GetCaptureAmplitude(), (500500 + 353 * 354 / 2) / 1354);
    }
  }
}

TEST(AudioScene, AChunkReachesTheWavWriterAndTheRecorderUnchanged) {
  Scene s;
  VelmoraTest::TempDir dir;
  s.recorder.StartRecording((dir / "recorded").string(), AudioRecorder::kWAV);
  ASSERT_EQ(s.recorder.GetRecordingState(), 1);
  s.writer.SetFilePath((dir / "written").wstring(), SB::Location::WorkingDir);
  s.writer.StartRecording();
  s.scene->Update(0.01f);
  s.microphone.waiting = 2708;
  s.scene->Update(0.01f);
  s.recorder.FreeEncoder();
  ASSERT_TRUE(s.writer.Write());
  std::string expected;
  for (int i = 0; i < AudioScene::kChunkSamples; ++i) {
    const int16_t v = static_cast<int16_t>(i % 2000 - 1000);
    expected.append(reinterpret_cast<const char*>(&v), 2);
  }
  const std::string written = VelmoraTest::ReadFileBytes(dir / "written.wav");
  ASSERT_EQ(written.size(), 44 + expected.size());
  EXPECT_EQ(written.substr(44), expected);
  // The recorder's WAV holds the same samples (its header may be longer).
  const std::string recorded = VelmoraTest::ReadFileBytes(dir / "recorded.wav");
  ASSERT_GE(recorded.size(), expected.size());
  EXPECT_EQ(recorded.substr(recorded.size() - expected.size()), expected);
}

TEST(AudioScene, ASessionCapturesAt12000HzWithOneReopenAndLeavingSwitchesBack) {
  Scene s;
  s.scene->Update(0.01f);
  EXPECT_TRUE(s.microphone.opens.empty());
  s.client.SetState(2);
  for (int i = 0; i < 3; ++i) s.scene->Update(0.01f);
  EXPECT_EQ(s.microphone.opens, std::vector<int>({12000}));
  EXPECT_EQ(g_captureSampleRate, 12000);
  s.client.SetState(1);
  for (int i = 0; i < 3; ++i) s.scene->Update(0.01f);
  EXPECT_EQ(s.microphone.opens, std::vector<int>({12000, 48000}));
  EXPECT_EQ(g_captureSampleRate, 48000);
}

TEST(AudioScene, RedubbingRoutesToTheNarrationAndKeyFrameCaptureToTheCaptureOnly) {
  {
    Scene s;
    s.narration.SetState(NarrationPlayer::Playing);
    s.narration.SetIsRedubbingAudio(true);
    s.scene->Update(0.01f);
    s.microphone.waiting = 2708;
    s.scene->Update(0.01f);
    EXPECT_TRUE(s.client.chunks.empty());
    const std::vector<NarrationPlayer::RedubChunk> redubbed = s.narration.TakeRedubbedAudio();
    ASSERT_EQ(redubbed.size(), 1u);
    EXPECT_EQ(redubbed[0].samples.size(), size_t(AudioScene::kChunkSamples));
    EXPECT_EQ(redubbed[0].samples[1], -999);
  }
  {
    // While a key-frame video is rendered, a participant's new chunk goes to
    // the capture only.
    Scene s;
    s.client.SetState(2);
    s.client.SetUserId(1);
    s.client.SetClientSlots((1u << 1) | (1u << 3));
    s.keyFrames.SetIsCapturing(true);
    s.scene->Update(0.01f);
    const std::vector<int16_t> samples = s.WriteChunk(3, 7.5, 1200);
    s.scene->Update(0.01f);
    ASSERT_EQ(s.sound->chunks.size(), 1u);
    EXPECT_EQ(s.sound->chunks[0], samples);
  }
}

TEST(AudioScene, EachParticipantChunkIsHeardOnceAndTheLocalSlotNever) {
  Scene s;
  s.client.SetState(2);
  s.client.SetUserId(1);
  s.client.SetClientSlots((1u << 1) | (1u << 3));
  s.scene->Update(0.01f);
  const std::vector<int16_t> samples = s.WriteChunk(3, 2.25, 800);
  s.WriteChunk(1, 2.25, 900);  // our own voice, as the server echoes it
  s.scene->Update(0.01f);
  ASSERT_EQ(s.sound->chunks.size(), 1u);
  EXPECT_EQ(s.sound->chunks[0], samples);  // unscrambled with the key
  EXPECT_EQ(s.scene->GetUserAmplitude(3), 800);
  EXPECT_EQ(s.scene->GetUserAmplitude(1), 0);

  // The same time stamp again: nothing new, the amplitude kept.
  s.WriteChunk(3, 2.25, 300);
  s.scene->Update(0.01f);
  s.scene->Update(0.01f);
  EXPECT_EQ(s.sound->chunks.size(), 1u);
  EXPECT_EQ(s.scene->GetUserAmplitude(3), 800);

  // A later chunk is heard; the shared mean, when given, is the amplitude.
  s.world.SetRecordValue(StateSync::RecordOffset::UserAudioBufferMeans + 4 * 3, int32_t(77));
  s.WriteChunk(3, 2.5, 300);
  s.scene->Update(0.01f);
  EXPECT_EQ(s.sound->chunks.size(), 2u);
  EXPECT_EQ(s.scene->GetUserAmplitude(3), 77);
}

TEST(AudioScene, OutsideASessionOnlyTheDroneHearsAndItHearsMuted) {
  Scene s;
  s.client.SetState(1);  // no session: no slot is taken
  s.WriteChunk(4, 1.0, 600);
  s.scene->Update(0.01f);
  EXPECT_EQ(s.scene->GetUserAmplitude(4), 0);
  s.drone.SetIsDroneEnabled(true);
  s.scene->Update(0.01f);
  s.scene->Update(0.01f);
  EXPECT_EQ(s.scene->GetUserAmplitude(4), 600);
  EXPECT_TRUE(s.sound->chunks.empty());
}

TEST(AudioScene, AnOutputChangeRecreatesAllThirtyThreeSources) {
  Scene s;
  std::vector<AudioSource*> before;
  for (int j = 0; j < AudioScene::kUserSlotCount; ++j) before.push_back(&s.scene->GetUserSource(j));
  before.push_back(&s.scene->GetToneSource());
  ASSERT_TRUE(s.scene->GetDeviceSelector()->SetOutputDevice("Speakers"));
  // Each new source is made while the old one of its slot still lives, so
  // a new address shows a new source.
  s.scene->Update(0.01f);
  EXPECT_FALSE(s.scene->GetDeviceSelector()->GetIsContextDirty());
  for (int j = 0; j < AudioScene::kUserSlotCount; ++j)
    EXPECT_NE(&s.scene->GetUserSource(j), before[static_cast<size_t>(j)]) << j;
  EXPECT_NE(&s.scene->GetToneSource(), before.back());
}

}  // namespace

// The machine's audio devices through the real OpenAL Soft. The library reads
// its driver choice once, at its first call, so this program makes that
// choice before main: only the library's null output, so the test does not
// depend on the sound hardware of the machine it runs on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "platform/AudioDevices.h"

namespace {

const bool kNullDriverOnly = (setenv("ALSOFT_DRIVERS", "null", 1), true);

TEST(AudioDevices, TheMachinesDevicesComeFromTheSoundLibrary) {
  ASSERT_TRUE(kNullDriverOnly);
  AudioDeviceSelector selector;
  EXPECT_EQ(selector.GetAvailableOutputDeviceNames(), std::vector<std::string>{"No Output"});
  // The null driver records nothing.
  EXPECT_TRUE(selector.GetAvailableInputDeviceNames().empty());

  EXPECT_TRUE(selector.SetOutputDevice("No Output"));
  EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "No Output");
  // Choosing it again reopens it in place of the one held.
  EXPECT_TRUE(selector.SetOutputDevice("No Output"));
}

TEST(AudioDevices, ADeviceNotListedIsRefusedAndTheCurrentOneKept) {
  AudioDeviceSelector selector;
  ASSERT_TRUE(selector.SetOutputDevice("No Output"));
  for (const std::string name : {"", "Speakers", "No Output ", "no output"}) {
    EXPECT_FALSE(selector.SetOutputDevice(name)) << '"' << name << '"';
    EXPECT_FALSE(selector.SetInputDevice(name)) << '"' << name << '"';
  }
  EXPECT_FALSE(selector.SetInputDevice("No Output"));
  EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "No Output");
  EXPECT_EQ(selector.GetCurrentInputDeviceName(), "");
}

// Scripted lists take the machine's place while installed, and leave it again.
class TwoOutputs : public Platform::IAudioDevices {
 public:
  std::vector<std::string> InputDeviceNames() override { return {"Headset"}; }
  std::vector<std::string> OutputDeviceNames() override { return {"Left", "Right"}; }
  bool OpenInputDevice(const std::string& name) override { return name == "Headset"; }
  bool OpenOutputDevice(const std::string& name) override { return name == "Right"; }
};

TEST(AudioDevices, AnInstalledListStandsInUntilRemoved) {
  TwoOutputs scripted;
  Platform::SetAudioDevices(&scripted);
  AudioDeviceSelector selector;
  EXPECT_EQ(selector.GetAvailableOutputDeviceNames(), (std::vector<std::string>{"Left", "Right"}));
  EXPECT_FALSE(selector.SetOutputDevice("Left"));
  EXPECT_TRUE(selector.SetOutputDevice("Right"));
  EXPECT_TRUE(selector.SetInputDevice("Headset"));
  Platform::SetAudioDevices(nullptr);
  EXPECT_EQ(selector.GetAvailableOutputDeviceNames(), std::vector<std::string>{"No Output"});
}

// A microphone whose waiting samples the test writes.
class ScriptedCapture : public Platform::IAudioDevices {
 public:
  std::vector<std::string> InputDeviceNames() override { return {"Microphone"}; }
  std::vector<std::string> OutputDeviceNames() override { return {}; }
  bool OpenInputDevice(const std::string& name) override { return name == "Microphone"; }
  bool OpenOutputDevice(const std::string&) override { return false; }
  int CapturedSampleCount() override { return static_cast<int>(samples.size()); }
  bool TakeCapturedSamples(int16_t* out, int count) override {
    if (count > CapturedSampleCount()) return false;
    for (int i = 0; i < count; ++i) {
      out[i] = samples.front();
      samples.pop_front();
    }
    return true;
  }
  void Add(int count, int16_t magnitude) {
    for (int i = 0; i < count; ++i) samples.push_back(i % 2 ? -magnitude : magnitude);
  }
  std::deque<int16_t> samples;
};

class CountingDetector : public VoiceActivityDetector {
 public:
  explicit CountingDetector(int* chunks) : m_chunks(chunks) {}
  void ProcessBuffer(const int16_t*, int count, float) override {
    EXPECT_EQ(count, AudioScene::kChunkSamples);
    ++*m_chunks;
  }
  bool GetIsVoiceDetected() const override { return *m_chunks > 1; }

 private:
  int* m_chunks;
};

TEST(AudioDevices, TheSceneTakesWholeChunksOfTheCapture) {
  ScriptedCapture microphone;
  Platform::SetAudioDevices(&microphone);
  AudioScene scene;
  int chunks = 0;
  scene.SetVoiceDetector(std::make_unique<CountingDetector>(&chunks));
  EXPECT_FALSE(scene.GetIsVoiceDetected());
  const int chunk = AudioScene::kChunkSamples;

  // No input device chosen: nothing is taken and the amplitude is 0.
  microphone.Add(chunk + 1, 300);
  scene.Update(0.1f);
  EXPECT_EQ(scene.GetCaptureAmplitude(), 0);
  EXPECT_EQ(microphone.samples.size(), static_cast<size_t>(chunk + 1));

  ASSERT_TRUE(scene.GetDeviceSelector()->SetInputDevice("Microphone"));
  struct Row {
    int waiting;  // added before the update, after what was left
    int16_t magnitude;
    int chunksAfter;
    int amplitude;
    size_t left;
  };
  // Only more than a chunk is taken; the amplitude is the mean magnitude of
  // the last chunk taken.
  const std::vector<Row> rows = {
      {0, 0, 1, 300, 1},
      {chunk - 1, 300, 1, 300, static_cast<size_t>(chunk)},
      {1, 40, 2, 300, 1},
      {2 * chunk, 40, 4, 40, 1},
  };
  for (const Row& row : rows) {
    microphone.Add(row.waiting, row.magnitude);
    scene.Update(0.1f);
    EXPECT_EQ(chunks, row.chunksAfter) << row.waiting;
    EXPECT_EQ(scene.GetCaptureAmplitude(), row.amplitude) << row.waiting;
    EXPECT_EQ(microphone.samples.size(), row.left) << row.waiting;
  }
  EXPECT_TRUE(scene.GetIsVoiceDetected());
  EXPECT_NEAR(scene.GetClock(), 0.5, 1e-6);
  Platform::SetAudioDevices(nullptr);
}

}  // namespace

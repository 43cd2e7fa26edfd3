// The device choice over a scripted device layer: what is opened, started
// and kept when settings name devices that are gone or broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

namespace {

const bool kDeviceTestHome = VelmoraTest::RegisterPrivateHome();

// Stands for a held device: the layer only hands the pointer on.
ALCdevice* const kHeldMicrophone = reinterpret_cast<ALCdevice*>(0x1000);

class ScriptedDevices : public Platform::IAudioDevices {
 public:
  ScriptedDevices() { Platform::SetAudioDevices(this); }
  ~ScriptedDevices() override { Platform::SetAudioDevices(nullptr); }

  std::vector<std::string> InputDeviceNames() override { return {"Desk mic", "Broken mic"}; }
  std::vector<std::string> OutputDeviceNames() override { return {"Speakers", "Headset"}; }
  std::string DefaultInputDeviceName() override { return "Desk mic"; }
  std::string DefaultOutputDeviceName() override { return "Speakers"; }
  bool OpenInputDevice(const std::string& name) override {
    calls.push_back("open in " + name);
    if (name != "Desk mic") return false;
    held = kHeldMicrophone;
    return true;
  }
  bool OpenOutputDevice(const std::string& name) override {
    calls.push_back("open out " + name);
    return name == "Speakers" || name == "Headset";
  }
  bool OpenDefaultInputDevice() override {
    calls.push_back("open in default");
    held = kHeldMicrophone;
    return true;
  }
  bool OpenDefaultOutputDevice() override { return true; }
  void CloseInputDevice() override {
    if (held) calls.push_back("close in");
    held = nullptr;
  }
  void StartCapture() override { calls.push_back("start"); }
  ALCdevice* InputDevice() override { return held; }
  // A held microphone has recorded `waiting` loud samples.
  int CapturedSampleCount() override { return held ? waiting : 0; }
  bool TakeCapturedSamples(int16_t* samples, int count) override {
    if (!held || count <= 0 || count > waiting) return false;
    for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i % 2 ? 1000 : -1000);
    waiting -= count;
    taken += count;
    return true;
  }

  std::vector<std::string> calls;
  ALCdevice* held = nullptr;
  int waiting = 2 * AudioScene::kChunkSamples + 10;
  int taken = 0;
};

struct Settings {
  Settings(const std::string& input, const std::string& output) {
    ConfigManager::SetStringVariable("defaultAudioInput", input);
    ConfigManager::SetStringVariable("defaultAudioOutput", output);
  }
  ~Settings() {
    ConfigManager::SetStringVariable("defaultAudioInput", "");
    ConfigManager::SetStringVariable("defaultAudioOutput", "");
  }
};

TEST(AudioDeviceSelector, ConfiguredDevicesThatAreGoneOrBroken) {
  ASSERT_TRUE(kDeviceTestHome);
  struct Case {
    const char* configuredInput;
    std::vector<std::string> calls;
    bool microphoneHeld;
    std::string inputName;
  };
  const Case cases[] = {
      // Nothing configured: the default microphone, held but not started.
      {"", {"open in default"}, true, "Desk mic"},
      // A microphone that is no longer there keeps the default one, unstarted.
      {"Old USB mic", {"open in default"}, true, "Desk mic"},
      // A listed one is opened in its place and started.
      {"Desk mic", {"open in default", "close in", "open in Desk mic", "start"}, true, "Desk mic"},
      // A listed one that cannot be opened leaves no microphone at all.
      {"Broken mic", {"open in default", "close in", "open in Broken mic"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configuredInput);
    ScriptedDevices devices;
    Settings settings(c.configuredInput, "");
    AudioDeviceSelector selector;
    EXPECT_EQ(devices.calls, c.calls);
    EXPECT_EQ(selector.GetCurrentInputDevice() != nullptr, c.microphoneHeld);
    EXPECT_EQ(selector.GetCurrentInputDeviceName(), c.inputName);
    EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Speakers");
    EXPECT_FALSE(selector.GetIsContextDirty());
  }
}

TEST(AudioDeviceSelector, SwitchingDevices) {
  ScriptedDevices devices;
  Settings settings("", "Headset");
  AudioDeviceSelector selector;
  // The configured output replaced the default one: sources must be remade.
  EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Headset");
  EXPECT_TRUE(selector.GetIsContextDirty());

  // An unknown output changes nothing, the dirty flag included, either way.
  for (bool dirty : {true, false}) {
    selector.SetIsContextDirty(dirty);
    EXPECT_FALSE(selector.SetOutputDevice("nope"));
    EXPECT_EQ(selector.GetIsContextDirty(), dirty);
    EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Headset");
  }
  EXPECT_TRUE(selector.SetOutputDevice("Speakers"));
  EXPECT_TRUE(selector.GetIsContextDirty());

  // A microphone that fails to open leaves none, not the one before.
  ASSERT_TRUE(selector.SetInputDevice("Desk mic"));
  EXPECT_NE(selector.GetCurrentInputDevice(), nullptr);
  EXPECT_FALSE(selector.SetInputDevice("Broken mic"));
  EXPECT_EQ(selector.GetCurrentInputDevice(), nullptr);
  EXPECT_EQ(selector.GetCurrentInputDeviceName(), "");
}

// The scene hears the microphone while one is held; once a microphone fails
// to open, the amplitude is 0, not the last loud chunk's.
TEST(AudioDeviceSelector, AFailedMicrophoneLeavesTheSceneSilent) {
  ScriptedDevices devices;
  Settings settings("", "");
  AudioScene scene;
  scene.Update(0.02f);
  EXPECT_EQ(scene.GetCaptureAmplitude(), 1000);
  EXPECT_GT(devices.taken, 0);
  EXPECT_FALSE(scene.GetDeviceSelector()->SetInputDevice("Broken mic"));
  scene.Update(0.02f);
  EXPECT_EQ(scene.GetDeviceSelector()->GetCurrentInputDevice(), nullptr);
  EXPECT_EQ(scene.GetCaptureAmplitude(), 0);
}

}  // namespace

// The machine's audio devices through the real OpenAL Soft. The library reads
// its driver choice once, at its first call, so this program makes that
// choice before main: only the library's null output, so the test does not
// depend on the sound hardware of the machine it runs on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

namespace {

const bool kNullDriverOnly = (setenv("ALSOFT_DRIVERS", "null", 1), true);
// The selector reads its configured devices from the settings.
const bool kHome = VelmoraTest::RegisterPrivateHome();

TEST(AudioDevices, TheMachinesDevicesComeFromTheSoundLibrary) {
  ASSERT_TRUE(kNullDriverOnly);
  ASSERT_TRUE(kHome);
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

}  // namespace

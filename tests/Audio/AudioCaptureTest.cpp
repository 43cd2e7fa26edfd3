// The microphone through OpenAL Soft's ALSA capture, fed by alsa-lib's own
// "file" PCM plugin from samples sox made: what the device layer captures is
// compared with what was fed, and carried on into a WAV file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/WaveWriter.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::ReadFileBytes;
using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Both libraries read their configuration once, at their first call: it is
// written before main. The capture device replays `fed.raw`; output goes
// nowhere.
struct FileFedMicrophone {
  TempDir dir;
  std::filesystem::path fed = dir / "fed.raw";
  std::string made;
  FileFedMicrophone() {
    made = RunCommand("sox -D -n -r 48000 -c 1 -b 16 -e signed-integer -t raw '" + fed.string() +
                      "' synth 3 sine 440 vol 0.25 2>&1")
               .output;
    std::ofstream(dir / "asound.conf")
        << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
           "  infile \""
        << fed.string() << "\"\n  format \"raw\"\n}\n";
    std::ofstream(dir / "alsoft.conf") << "[general]\ndrivers = alsa\n[alsa]\ncapture = default\n";
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "alsa", 1);
  }
};
FileFedMicrophone& Microphone() {
  static FileFedMicrophone microphone;
  return microphone;
}
const bool kFed = (Microphone(), true);
const bool kCaptureHome = VelmoraTest::RegisterPrivateHome();

TEST(AudioCapture, TheMicrophoneGivesExactlyTheFedSamplesInChunks) {
  ASSERT_TRUE(kFed && kCaptureHome);
  const std::string fedBytes = ReadFileBytes(Microphone().fed);
  ASSERT_EQ(fedBytes.size(), 48000u * 3 * 2) << Microphone().made;

  AudioDeviceSelector selector;
  // The default microphone is held from construction on.
  ASSERT_NE(selector.GetCurrentInputDevice(), nullptr);
  const std::vector<std::string> inputs = selector.GetAvailableInputDeviceNames();
  ASSERT_FALSE(inputs.empty());
  ASSERT_TRUE(selector.SetInputDevice(inputs.front()));
  ALCdevice* microphone = selector.GetCurrentInputDevice();
  ASSERT_NE(microphone, nullptr);

  WaveWriter writer;
  TempDir dir;
  writer.SetFilePath((dir / "captured").wstring(), SB::Location::WorkingDir);
  writer.StartRecording();
  constexpr int kChunks = 10;
  std::vector<int16_t> captured;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  AudioScene::AudioBuffer chunk{};
  while (captured.size() < kChunks * kCaptureChunkSamples &&
         std::chrono::steady_clock::now() < deadline) {
    ALCint available = 0;
    alcGetIntegerv(microphone, ALC_CAPTURE_SAMPLES, 1, &available);
    if (available < kCaptureChunkSamples) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    alcCaptureSamples(microphone, chunk.samples, kCaptureChunkSamples);
    captured.insert(captured.end(), chunk.samples, chunk.samples + kCaptureChunkSamples);
    writer.AddBuffer(chunk.samples, WaveWriter::kChunkDataBytes);
  }
  writer.StopRecording();
  ASSERT_EQ(captured.size(), size_t(kChunks) * kCaptureChunkSamples);
  EXPECT_EQ(std::memcmp(captured.data(), fedBytes.data(), captured.size() * 2), 0);

  ASSERT_TRUE(writer.Write());
  const std::string file = ReadFileBytes(dir / "captured.wav");
  ASSERT_EQ(file.size(), 44 + captured.size() * 2);
  EXPECT_EQ(file.compare(44, std::string::npos, fedBytes, 0, captured.size() * 2), 0);
}

}  // namespace

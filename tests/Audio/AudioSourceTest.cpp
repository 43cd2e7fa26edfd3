// Streaming sources played through OpenAL Soft's wave-file output: what was
// queued is measured in the file the library wrote, with numpy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <AL/al.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioSource.h"
#include "ConfigSettings/ConfigManager.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// The output, the generated chunks and the queued format share this rate. If one of them differed,
// the library would resample and the exact sample counts below would no longer hold.
constexpr int kRate = 12000;

// The library reads its configuration at its first call: the wave-file output,
// mono 16-bit at the chunks' own rate, so samples reach the file unchanged in
// timing, is chosen before main.
struct WaveOutput {
  TempDir dir;
  std::filesystem::path file = dir / "played.wav";
  WaveOutput() {
    std::ofstream conf(dir / "alsoft.conf");
    conf << "[general]\ndrivers = wave\nfrequency = " << kRate
         << "\nchannels = mono\nsample-type = int16\nhrtf = false\n[wave]\nfile = " << file.string()
         << "\n";
    conf.close();
    // Both variables replace existing values, and the file they lead to is already closed and
    // complete.
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
  }
};
WaveOutput& Output() {
  static WaveOutput output;
  return output;
}
// This runs Output() for its side effect during static initialisation. The test asserts the value.
const bool kConfigured = (Output(), true);
const bool kHome = VelmoraTest::RegisterPrivateHome();

// Chunk k is a cosine at its own frequency, starting at full amplitude so its
// onset is exact.
std::vector<int16_t> Burst(int k) {
  std::vector<int16_t> samples(kCaptureChunkSamples);
  // Chunk 0 is at 300 Hz and chunk 7 at 1350 Hz. The 150 Hz steps are much wider than the script's
  // 10 Hz rounding, so each chunk can be told from its neighbours.
  const double frequency = 300.0 + 150.0 * k;
  for (int i = 0; i < kCaptureChunkSamples; ++i)
    samples[i] = static_cast<int16_t>(8000.0 * std::cos(2.0 * M_PI * frequency * i / kRate));
  return samples;
}

// The sound is taken from the first to the last sample above 500 and cut into pieces of 1354
// samples, one chunk each. Dropping 50 samples at both ends and applying a Hann window keeps the
// neighbours out of the spectrum. The remaining 1254 samples give bins of about 9.6 Hz, so 300 Hz
// peaks in bin 31, about 297 Hz, and is rounded to 300.
const char* kMeasure = R"(
import sys, struct, numpy as np
# The library writes the extensible WAV header; read the chunks directly.
b = open(sys.argv[1], 'rb').read()
pos, fmt, x = 12, None, None
while pos + 8 <= len(b):
    cid, size = b[pos:pos + 4], struct.unpack('<I', b[pos + 4:pos + 8])[0]
    if cid == b'fmt ':
        fmt = struct.unpack('<HHIIHH', b[pos + 8:pos + 24])
    if cid == b'data':
        x = np.frombuffer(b[pos + 8:pos + 8 + size], dtype='<i2').astype(float)
    pos += 8 + size + (size & 1)
channels, rate, bits = fmt[1], fmt[2], fmt[5]
assert channels == 1 and bits == 16, (channels, bits)
loud = np.nonzero(np.abs(x) > 500)[0]
if len(loud) == 0:
    print('silent'); sys.exit(0)
start, end = loud[0], loud[-1] + 1
n = 1354
found = []
for k in range((end - start + n // 2) // n):
    seg = x[start + k * n + 50 : start + (k + 1) * n - 50]
    power = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    found.append(int(round(np.argmax(power) * rate / len(seg) / 10.0) * 10))
print(rate, end - start, ' '.join(str(f) for f in found))
)";

TEST(AudioSource, EightChunksQueuedAtOncePlayInOrderAndANinthIsDropped) {
  ASSERT_TRUE(kConfigured);
  ASSERT_TRUE(kHome);
  {
    AudioDeviceSelector selector;
    ASSERT_NE(selector.GetCurrentOutputContext(), nullptr) << "no wave-file output";
    AudioSource source;
    ASSERT_EQ(source.GetFreeBufferCount(), kAudioSourceBufferCount);
    // The ninth burst, at 1500 Hz, finds no free buffer. It must neither appear in the file nor
    // replace a chunk queued earlier.
    for (int k = 0; k < 9; ++k) {
      const std::vector<int16_t> burst = Burst(k);
      // The size is in bytes, two for each sample.
      source.QueueBuffer(burst.data(), static_cast<int>(burst.size() * 2), kRate, AL_FORMAT_MONO16);
    }
    EXPECT_EQ(source.GetFreeBufferCount(), 0);
    // 8 x 1354 samples at 12 kHz play for 0.9 s; give a loaded machine time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Played buffers are handed back by the reclaim call in the loop, so the count would not reach
    // the full number by waiting alone.
    while (source.GetFreeBufferCount() < kAudioSourceBufferCount &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      source.ReclaimProcessedBuffers();
    }
    EXPECT_EQ(source.GetFreeBufferCount(), kAudioSourceBufferCount);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }  // the output closes, and the library finishes its file

  TempDir dir;
  {
    // The scope closes the script before Python opens it.
    std::ofstream script(dir / "measure.py");
    script << kMeasure;
  }
  const VelmoraTest::CommandResult measured = RunCommand(
      "/usr/bin/python3 '" + (dir / "measure.py").string() + "' '" + Output().file.string() + "'");
  ASSERT_EQ(measured.status, 0) << measured.output;
  // The full line is "12000 10832 300 450 600 750 900 1050 1200 1350". The length is exact because
  // the last chunk's final sample, about 1870, is still above the script's threshold of 500.
  std::string expected = std::to_string(kRate) + " " + std::to_string(8 * kCaptureChunkSamples);
  for (int k = 0; k < 8; ++k) expected += (k ? " " : " ") + std::to_string(300 + 150 * k);
  EXPECT_EQ(measured.output, expected + "\n");
}

TEST(AudioSource, WithoutSpatialAudioEveryPositionIsTheOrigin) {
  AudioDeviceSelector selector;
  ASSERT_NE(selector.GetCurrentOutputContext(), nullptr);
  AudioSource source;
  struct Case {
    bool spatial;
    float expectedX;
  };
  // The spatial case comes first, so the source already stands at (3, -2, 5) when the second case
  // has to bring it back to the origin.
  for (const Case& c : {Case{true, 3.0f}, Case{false, 0.0f}}) {
    ConfigManager::SetBoolVariable("useSpatialAudio", c.spatial);
    source.SetPosition(glm::vec3(3.0f, -2.0f, 5.0f));
    ALfloat x = -1, y = -1, z = -1;
    alGetSource3f(source.GetSourceName(), AL_POSITION, &x, &y, &z);
    EXPECT_EQ(x, c.expectedX) << c.spatial;
    EXPECT_EQ(y, c.spatial ? -2.0f : 0.0f);
    EXPECT_EQ(z, c.spatial ? 5.0f : 0.0f);
  }
  // Later tests in this process read the same setting.
  ConfigManager::SetBoolVariable("useSpatialAudio", true);
}

TEST(AudioSource, WithoutAnOutputASourceIsSilentAndHarmless) {
  AudioDeviceSelector selector;
  // The output is closed before the source is built, so the source never has a context to create
  // anything in.
  Platform::GetAudioDevices().CloseOutputDevice();
  AudioSource source;
  const std::vector<int16_t> burst = Burst(0);
  source.QueueBuffer(burst.data(), static_cast<int>(burst.size() * 2), kRate, AL_FORMAT_MONO16);
  source.ReclaimProcessedBuffers();
  source.SetPosition(glm::vec3(1.0f));
  // Zero here doesn't mean a full queue: one chunk can't use up eight buffers, so the source never
  // had any.
  EXPECT_EQ(source.GetFreeBufferCount(), 0);
  EXPECT_EQ(source.GetGain(), 0.0f);
}

}  // namespace

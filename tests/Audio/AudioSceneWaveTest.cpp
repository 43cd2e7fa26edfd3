// The audio scene's sounds through OpenAL Soft's wave-file output: the join,
// leave and command tones and a participant's chunk are found in the file the
// library wrote and compared, with numpy, with the tones' formulas; where
// the sources stand is read back from the library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <AL/al.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "StateSync/WorldState.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// The library reads its configuration at its first call: mono 16-bit at the
// tones' own rate, so samples reach the file unchanged in timing.
struct WaveOutput {
  // Members are built in the order they are declared, so dir has to stay above file, whose
  // initialiser takes its path from it.
  TempDir dir;
  std::filesystem::path file = dir / "played.wav";
  WaveOutput() {
    std::ofstream conf(dir / "alsoft.conf");
    conf << "[general]\ndrivers = wave\nfrequency = 12000\nchannels = mono\nsample-type = "
            "int16\nhrtf = false\ndither = false\n[wave]\nfile = "
         << file.string() << "\n";
    // Closing flushes the text, so the whole configuration is on disk before the library can open
    // it.
    conf.close();
    // The last argument of 1 overwrites a value already in the environment, so a developer's own
    // OpenAL Soft settings can't redirect the output.
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
  }
};
WaveOutput& Output() {
  static WaveOutput output;
  return output;
}
// The comma expression throws away the reference and keeps true. Its purpose is the side effect:
// Output() builds its static object during static initialisation, so the environment is set before
// a test makes an OpenAL call.
const bool kConfigured = (Output(), true);
const bool kWaveHome = VelmoraTest::RegisterPrivateHome();

glm::vec3 SourcePosition(unsigned source) {
  // The -9s show a query that wrote nothing, since no test here expects that position.
  ALfloat x = -9, y = -9, z = -9;
  alGetSource3f(source, AL_POSITION, &x, &y, &z);
  return {x, y, z};
}

// The declaration order matters. The client is given the address of world, and the scene is given
// both, so scene comes last: it is destroyed first, while the two objects it was handed still
// exist.
struct Session {
  StateSync::WorldState world;
  MultiplayerClient client{&world};
  std::unique_ptr<AudioScene> scene;
  Session() {
    client.SetState(2);
    client.SetUserId(0);
    // Bit n of the mask stands for slot n. Only bit 0 is set here, which is the session's own user
    // id, so a session starts with no other participant.
    client.SetClientSlots(1u);
    AudioScene::Services services;
    services.client = &client;
    services.worldState = &world;
    scene = std::make_unique<AudioScene>(services);
  }
  void SetHead(int slot, const glm::vec3& at) {
    // A 4x4 float matrix takes 64 bytes, so slot 3's head lies 192 bytes after the start of the
    // head transforms. A pure translation puts the position in the matrix's last column.
    world.SetRecordValue(StateSync::RecordOffset::HeadTransform + 64 * slot,
                         glm::translate(glm::mat4(1.0f), at));
  }
  // Updates until the tone source has played everything (bounded).
  void Drain() {
    // Without the deadline a stalled output would hang the test. When the time runs out the
    // function returns quietly, and the measurements that follow have to show the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scene->GetToneSource().GetFreeBufferCount() < kAudioSourceBufferCount &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      scene->Update(0.02f);
    }
    // The pause also separates the sounds in the file. 150 ms at 12 kHz is 1800 silent samples,
    // far above the 200 at which the script begins a new stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
};

// The script walks the RIFF chunks, skipping the pad byte after an odd size, and splits the data
// into stretches of sound. It then rebuilds each tone, rounding to 32-bit floats at every step
// because the phases would drift apart otherwise. The rising tone's amplitude climbs from 8192 by
// one per sample over 6000 samples, and the falling one's drops likewise. A least-squares gain
// absorbs the output's volume, and every 37th sample must then agree within 1 + gain. The
// stretches are checked by index, so the order in which the test plays them is part of the
// contract.
const char* kMeasure = R"(
import sys, struct, numpy as np
b = open(sys.argv[1], 'rb').read()
pos, x = 12, None
while pos + 8 <= len(b):
    cid, size = b[pos:pos + 4], struct.unpack('<I', b[pos + 4:pos + 8])[0]
    if cid == b'data':
        x = np.frombuffer(b[pos + 8:pos + 8 + size], dtype='<i2').astype(np.float64)
    pos += 8 + size + (size & 1)
# Sounding stretches: split at runs of 200 silent samples.
loud = np.nonzero(x != 0)[0]
segments, start = [], loud[0]
for a, c in zip(loud[:-1], loud[1:]):
    if c - a > 200:
        segments.append((start, a + 1)); start = c
segments.append((start, loud[-1] + 1))

def tone(falling):
    m = np.float32(2.0 if falling else 1.0)
    out, xv, a = [], np.float32(600.0), 8192
    for i in range(6000):
        arg = np.float32(np.float32(np.float32(m * np.float32(0.00026179940)) * xv) * np.float32(i))
        out.append(int(np.float32(np.sin(arg, dtype=np.float32)) * np.float32(a)))
        a += -1 if falling else 1
        xv = np.float32(xv + np.float32(-0.05 if falling else 0.05))
    return np.array(out, dtype=np.float64)

def chime():
    out = []
    for n in (1500, 3000):
        for i in range(n):
            e = np.exp(-0.0016438698483418558 * i)
            fi = np.float32(i)
            s = lambda k: float(np.sin(np.float32(np.float32(k) * fi), dtype=np.float32))
            p1 = int(np.int16(int(s(0.27397832) * 750 * e)))
            p2 = int(np.int16(int(p1 + s(0.54795665) * 375 * e)))
            out.append(int(np.int16(int(p2 + s(1.0959133) * 187 * e))))
    return np.array(out, dtype=np.float64)

def check(name, expected, seg):
    # Aligned at the first sample that is not zero.
    first = int(np.nonzero(expected)[0][0])
    begin = seg[0] - first
    got = x[begin:begin + len(expected)]
    gain = np.dot(got, expected) / np.dot(expected, expected)
    chosen = np.arange(first, len(expected), 37)
    worst = np.max(np.abs(got[chosen] - gain * expected[chosen]))
    print(name, len(expected), 'gain %.3f' % gain, 'worst %.2f' % worst, 'ok' if worst <= 1.0 + gain else 'BAD')

print(len(segments), [int(e - s) for s, e in segments])
check('join', tone(False), segments[0])
check('leave', tone(True), segments[1])
check('command', chime(), segments[2])
)";

// One session plays join, leave, command and chunk in that order, with a drain after each of the
// tones so that they can't overlap. The inner scope ends before the file is measured, because the
// file is complete only once the session is gone.
TEST(AudioSceneWave, TonesMatchTheirFormulasAndSoundAtTheParticipantsHeads) {
  ASSERT_TRUE(kConfigured && kWaveHome);
  ConfigManager::SetBoolVariable("useSpatialAudio", true);
  {
    Session s;
    ASSERT_NE(s.scene->GetDeviceSelector()->GetCurrentOutputContext(), nullptr) << "no wave output";
    // Slot 3 is present from the very first update, and the count of four sounds expects no join
    // tone for it. Only slot 5, which appears later, may cause one.
    s.client.SetClientSlots(1u | (1u << 3));
    s.SetHead(3, glm::vec3(0.5f, 0.0f, 0.0f));
    s.SetHead(5, glm::vec3(1.0f, 2.0f, 3.0f));
    s.scene->Update(0.02f);
    // Slot 5 joins: the rising tone at its head.
    s.client.SetClientSlots(1u | (1u << 3) | (1u << 5));
    s.scene->Update(0.02f);
    EXPECT_EQ(SourcePosition(s.scene->GetToneSource().GetSourceName()), glm::vec3(1, 2, 3));
    s.Drain();
    // It moves and leaves: the falling tone at its last head position.
    s.SetHead(5, glm::vec3(-4.0f, 0.5f, 2.0f));
    s.client.SetClientSlots(1u | (1u << 3));
    s.scene->Update(0.02f);
    EXPECT_EQ(SourcePosition(s.scene->GetToneSource().GetSourceName()), glm::vec3(-4, 0.5f, 2));
    s.Drain();
    s.scene->QueueCommandTone();
    s.Drain();
    // A participant's chunk: heard once, however often the frame repeats.
    std::vector<int16_t> chunk(AudioScene::kChunkSamples);
    // At 1000 Hz and 12 kHz one period is 12 samples. The chunk starts at full amplitude, and its
    // last index, 1353, is 112 periods plus 9 samples, where the cosine is zero. The single zeros
    // inside the wave are far too short to split the stretch.
    for (size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<int16_t>(6000.0 * std::cos(2.0 * M_PI * 1000.0 * i / 12000.0));
    // Scrambling happens in place and before the copy, so the block receives the scrambled form.
    MultiplayerClient::ScrambleVoice(chunk.data(), AudioScene::kChunkBytes);
    char* block = s.world.GetUserAudio().GetPointer() + StateSync::WorldState::kAudioBlockSize * 3;
    std::memcpy(block, chunk.data(), AudioScene::kChunkBytes);
    const double stamp = 4.5;
    // The time stamp is copied as raw bytes behind the samples in the same block. It stays the
    // same in all the updates below, which makes them repeats of one frame.
    std::memcpy(block + 2712, &stamp, 8);
    // If a repeated frame were queued again, the last stretch would be longer than 1353 samples or
    // a fifth one would appear.
    for (int i = 0; i < 5; ++i) s.scene->Update(0.02f);
    EXPECT_EQ(SourcePosition(s.scene->GetUserSource(3).GetSourceName()), glm::vec3(0.5f, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Drain() watches only the tone source, so the participant's own source needs its own wait.
    while (s.scene->GetUserSource(3).GetFreeBufferCount() < kAudioSourceBufferCount &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s.scene->Update(0.02f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }  // the output closes and the library finishes its file

  TempDir dir;
  // The temporary stream is destroyed at the end of this statement, so the script is closed before
  // Python reads it.
  std::ofstream(dir / "measure.py") << kMeasure;
  const VelmoraTest::CommandResult measured = RunCommand(
      "/usr/bin/python3 '" + (dir / "measure.py").string() + "' '" + Output().file.string() + "'");
  ASSERT_EQ(measured.status, 0) << measured.output;
  // Four sounds, each once: the tones begin with a zero sample and the
  // chunk's cosine ends on one, so each sounds one sample shorter.
  EXPECT_EQ(measured.output.substr(0, measured.output.find('\n')), "4 [5999, 5999, 4499, 1353]")
      << measured.output;
  // The script prints BAD for a mismatch but still exits with 0, so the status check above doesn't
  // cover this.
  EXPECT_EQ(measured.output.find("BAD"), std::string::npos) << measured.output;
}

TEST(AudioSceneWave, WithoutSpatialAudioVoicesAndTheListenerSitAtTheOrigin) {
  Session s;
  s.client.SetClientSlots(1u | (1u << 2));
  s.SetHead(2, glm::vec3(3.0f, -1.0f, 2.0f));
  // The spatial case runs first and leaves the source and the listener away from the origin. The
  // second pass therefore shows that they are moved back, not merely that they never moved.
  for (bool spatial : {true, false}) {
    ConfigManager::SetBoolVariable("useSpatialAudio", spatial);
    s.scene->Update(0.02f);
    const glm::vec3 expected = spatial ? glm::vec3(3, -1, 2) : glm::vec3(0.0f);
    EXPECT_EQ(SourcePosition(s.scene->GetUserSource(2).GetSourceName()), expected) << spatial;
    s.scene->SetListenerPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    ALfloat x = -9, y = -9, z = -9;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_EQ(glm::vec3(x, y, z), spatial ? glm::vec3(1, 2, 3) : glm::vec3(0.0f)) << spatial;
    s.scene->SetListenerOrientation(glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
    ALfloat orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    // The six values are the forward vector followed by the up vector, so index 2 is forward z and
    // index 4 is up y. Both are zero when spatial audio is off.
    EXPECT_EQ(orientation[2], spatial ? -1.0f : 0.0f) << spatial;
    EXPECT_EQ(orientation[4], spatial ? 1.0f : 0.0f) << spatial;
  }
  // The setting is shared by the whole process, so it is put back for the tests that run later.
  ConfigManager::SetBoolVariable("useSpatialAudio", true);
}

TEST(AudioSceneWave, AnOutputSwitchGivesEverySourceANewOneInTheNewContext) {
  Session s;
  AudioDeviceSelector* selector = s.scene->GetDeviceSelector();
  const std::vector<std::string> outputs = selector->GetAvailableOutputDeviceNames();
  ASSERT_FALSE(outputs.empty());
  ASSERT_TRUE(selector->SetOutputDevice(outputs.front()));
  s.scene->Update(0.02f);
  // The update after the switch is what clears the flag.
  EXPECT_FALSE(selector->GetIsContextDirty());
  int valid = 0;
  for (int j = 0; j < AudioScene::kUserSlotCount; ++j)
    valid += alIsSource(s.scene->GetUserSource(j).GetSourceName()) == AL_TRUE;
  valid += alIsSource(s.scene->GetToneSource().GetSourceName()) == AL_TRUE;
  // The 33 are the 32 user slots and the tone source. alIsSource judges a name against the current
  // context.
  EXPECT_EQ(valid, 33);
  EXPECT_EQ(s.scene->GetToneSource().GetFreeBufferCount(), kAudioSourceBufferCount);
}

}  // namespace

// The voice-activity detector in the embedded interpreter, on speech that
// espeak-ng says and on silence and hiss ffmpeg makes, fed in microphone
// chunks with the scene clock stepped by the test.
#include <gtest/gtest.h>

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioScene.h"
#include "Audio/SileroVAD.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "Scripting/Korvane.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Turns generated speech, noise and tones into 48000 Hz mono 16-bit samples and hands them to a
// SileroVAD in capture-sized chunks, with a clock the tests advance themselves. A check runs in
// the background and completes through the TaskManager, so WaitFor keeps updating it until the
// detector is idle or loaded. The tests share the process's Python interpreter, the global capture
// rate, the VAD.wav file and the detector's static last check time. They cover what is flagged,
// how chunks collect between checks, and that feeding does not block.
const bool kVADTestHome = VelmoraTest::RegisterPrivateHome();

constexpr int kRate = 48000;
// One chunk is 1354 samples, so at 48000 Hz it lasts about 0.028 s.
constexpr double kChunkSeconds = double(kCaptureChunkSamples) / kRate;

// Polls every 2 ms and returns false once the time is up. The condition is tested before the
// deadline, so one that already holds succeeds at once.
template <typename Condition>
bool WaitFor(Condition condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Completions of background work run from this call; without it a model load or a check would
    // stay unfinished and the wait would time out.
    TaskManager::GetInstance()->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The interpreter, the folder the detector writes to, and a loaded detector.
class Detector : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The interpreter belongs to the whole process, so it is started only if no earlier suite has
    // done so.
    if (!Py_IsInitialized()) InitThreads();
    std::filesystem::create_directories(
        SB::FileSystem::GetAbsolutePath(L"whisperInput", SB::Location::ProgramData).string());
  }
  void SetUp() override {
    ASSERT_TRUE(kVADTestHome);
    ASSERT_TRUE(Py_IsInitialized());
    g_captureSampleRate = kRate;
    vad = std::make_unique<SileroVAD>();
    ASSERT_TRUE(WaitFor([&] { return !vad->GetIsLoading(); })) << "the model did not load";
    // The last check time is static and outlives each detector. Continuing from it keeps the clock
    // from falling behind a check made in an earlier test, which would upset the 0.3 s interval.
    clock = SileroVAD::GetLastCheckTime();
  }
  // Undoes the 12000 Hz that one test sets, since the rate is a global that later tests read too.
  void TearDown() override { g_captureSampleRate = 48000; }

  // Feeds the samples chunk by chunk, each check finished before the next
  // chunk; returns the clock of the first chunk after which voice was
  // reported (-1: never).
  double Feed(const std::vector<int16_t>& samples) {
    double detected = -1.0;
    // Only whole chunks are fed; samples left over at the end are dropped.
    for (size_t at = 0; at + kCaptureChunkSamples <= samples.size(); at += kCaptureChunkSamples) {
      // Advanced before the chunk is handed over, so each chunk is stamped with the time at which
      // it ends.
      clock += kChunkSeconds;
      vad->ProcessBuffer(samples.data() + at, kCaptureChunkSamples, static_cast<float>(clock));
      // Waiting here ties a result to the chunk that started its check, and makes the returned
      // clock repeatable.
      EXPECT_TRUE(WaitFor([&] { return !vad->GetIsBusy(); }));
      if (detected < 0 && vad->GetIsVoiceDetected()) detected = clock;
    }
    return detected;
  }

  // The command comes without an output; the options added here make ffmpeg convert whatever it
  // reads to the format the detector is fed.
  static std::vector<int16_t> Raw(const std::string& command) {
    TempDir dir;
    const std::string path = (dir / "fed.raw").string();
    const VelmoraTest::CommandResult made =
        RunCommand(command + " -ar 48000 -ac 1 -f s16le '" + path + "' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    const std::string bytes = VelmoraTest::ReadFileBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  std::unique_ptr<SileroVAD> vad;
  double clock = 0.0;
};

TEST_F(Detector, ASpokenPhraseIsFlaggedWithinAThirdOfASecondAndSilenceAndHissAreNot) {
  TempDir dir;
  const std::string phrase = (dir / "phrase.wav").string();
  ASSERT_EQ(
      RunCommand("espeak-ng -w '" + phrase + "' 'open the volume and show me the masks'").status,
      0);
  // A second of silence precedes the phrase, so the detector has quiet input before the speech
  // begins, and half a second follows it.
  const std::vector<int16_t> speech =
      Raw("ffmpeg -v error -y -i '" + phrase + "' -af adelay=1000,apad=pad_dur=0.5");
  ASSERT_GT(speech.size(), size_t(kRate));
  // The first sample louder than 1000 counts as the start of speech. The widening to int keeps abs
  // correct for -32768.
  const auto onset =
      std::find_if(speech.begin(), speech.end(), [](int16_t s) { return std::abs(int(s)) > 1000; });
  ASSERT_NE(onset, speech.end());

  const std::vector<int16_t> silence =
      Raw("ffmpeg -v error -y -f lavfi -i anullsrc=sample_rate=48000 -t 2");
  const std::vector<int16_t> hiss = Raw(
      "ffmpeg -v error -y -f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.01:color=white -t 2");
  const std::vector<int16_t> hum = Raw(
      "ffmpeg -v error -y -f lavfi -i sine=frequency=100:sample_rate=48000 -af volume=0.01 -t 2");
  EXPECT_LT(Feed(silence), 0.0);
  EXPECT_LT(Feed(hiss), 0.0);
  EXPECT_LT(Feed(hum), 0.0);
  // Taken after the three quiet feeds, because they moved the clock on. An onset at sample 50000,
  // for example, lies about 1.04 s after the clock's present value.
  const double spoken = clock + double(onset - speech.begin()) / kRate;
  const double detected = Feed(speech);
  ASSERT_GE(detected, 0.0) << "the phrase was not heard";
  EXPECT_GE(detected, spoken);
  // Checks run every 0.3 s; the answer comes with the chunk that ends one.
  EXPECT_LE(detected - spoken, 0.3 + kChunkSeconds);
  // Guards the negative results above: they would also hold for a detector that had made no
  // checks.
  EXPECT_GT(vad->GetCheckCount(), 10);
}

// Loud sounds that are no speech leave the detector closed: a steady tone, a
// tone with tremolo (the volume rising and falling like syllables), a chord,
// hiss, rumble and a click track, each well above a quiet room.
TEST_F(Detector, LoudSoundsThatAreNoSpeechAreNotFlagged) {
  struct Sound {
    const char* what;
    const char* source;
  };
  const Sound sounds[] = {
      {"tone", "-f lavfi -i sine=frequency=440:sample_rate=48000 -af volume=0.5"},
      {"tremolo tone", "-f lavfi -i sine=frequency=220:sample_rate=48000 -af tremolo=f=4:d=0.5"},
      {"chord",
       "-f lavfi -i \"aevalsrc=0.2*sin(2*PI*261.6*t)+0.2*sin(2*PI*329.6*t)+0.2*sin(2*PI*392*t)"
       ":s=48000\""},
      {"white noise", "-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.3:color=white"},
      {"pink noise", "-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.4:color=pink"},
      {"brown noise", "-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.6:color=brown"},
      {"clicks", "-f lavfi -i \"aevalsrc=if(lt(mod(t\\,0.1)\\,0.0005)\\,0.8\\,0):s=48000\""},
  };
  for (const Sound& sound : sounds) {
    SCOPED_TRACE(sound.what);
    const std::vector<int16_t> samples =
        Raw(std::string("ffmpeg -v error -y ") + sound.source + " -t 2");
    ASSERT_GT(samples.size(), size_t(kRate));
    // The same detector hears all the sounds, so the checks for this one are counted as a
    // difference.
    const int before = vad->GetCheckCount();
    EXPECT_LT(Feed(samples), 0.0);
    // A check falls due about every 11 chunks, or 0.31 s, so the 70 whole chunks in 2 s give about
    // six; five leaves some slack.
    EXPECT_GE(vad->GetCheckCount() - before, 5) << "the sound was checked";
  }
}

TEST_F(Detector, ChunksWithinAThirdOfASecondAreAnalysedTogetherAtTheNextCheck) {
  std::vector<int16_t> chunk(kCaptureChunkSamples, 0);
  // A check now, then two chunks inside 0.3 s: they wait in the writer.
  clock += 1.0;
  vad->ProcessBuffer(chunk.data(), kCaptureChunkSamples, static_cast<float>(clock));
  ASSERT_TRUE(WaitFor([&] { return !vad->GetIsBusy(); }));
  const int checks = vad->GetCheckCount();
  for (double dt : {0.1, 0.1}) {
    clock += dt;
    vad->ProcessBuffer(chunk.data(), kCaptureChunkSamples, static_cast<float>(clock));
  }
  EXPECT_EQ(vad->GetPendingChunkCount(), 2u);
  EXPECT_EQ(vad->GetCheckCount(), checks);
  // Now 0.31 s after the check. The extra hundredth keeps float rounding from deciding whether the
  // interval has passed.
  clock += 0.11;
  vad->ProcessBuffer(chunk.data(), kCaptureChunkSamples, static_cast<float>(clock));
  ASSERT_TRUE(WaitFor([&] { return !vad->GetIsBusy(); }));
  EXPECT_EQ(vad->GetCheckCount(), checks + 1);
  EXPECT_EQ(vad->GetPendingChunkCount(), 0u);
  const std::string file = VelmoraTest::ReadFileBytes(
      SB::FileSystem::GetAbsolutePath(L"whisperInput/VAD.wav", SB::Location::ProgramData).string());
  // The two waiting chunks and the one that triggered the check: 44 + 3 * 2708 = 8168 bytes. The
  // chunk of the earlier check is no longer included.
  EXPECT_EQ(file.size(), 44u + 3 * 2708);
}

TEST_F(Detector, TheFileDeclaresTheRateTheSamplesWereCapturedAt) {
  g_captureSampleRate = 12000;
  std::vector<int16_t> chunk(kCaptureChunkSamples, 100);
  // Steps of 0.2 s pass the 0.3 s interval at the second chunk, so at least one file is written
  // after the rate changed.
  for (int i = 0; i < 3; ++i) {
    clock += 0.2;
    vad->ProcessBuffer(chunk.data(), kCaptureChunkSamples, static_cast<float>(clock));
    ASSERT_TRUE(WaitFor([&] { return !vad->GetIsBusy(); }));
  }
  const std::string file = VelmoraTest::ReadFileBytes(
      SB::FileSystem::GetAbsolutePath(L"whisperInput/VAD.wav", SB::Location::ProgramData).string());
  ASSERT_GE(file.size(), 44u);
  uint32_t rate = 0;
  // Byte 24 of the WAV header starts the 32-bit sample rate.
  std::memcpy(&rate, file.data() + 24, 4);
  EXPECT_EQ(rate, 12000u);
}

TEST_F(Detector, AFrameNeverWaitsForATranscriptionHoldingTheInterpreterLock) {
  std::vector<int16_t> chunk(kCaptureChunkSamples, 0);
  std::atomic<bool> held{false};
  std::thread transcription([&] {
    PyGILState_STATE gil = PyGILState_Ensure();
    // Set only once the lock is held, so the main thread starts measuring when a check can no
    // longer enter the interpreter. The main thread must not hold the lock itself, or Ensure would
    // block forever.
    held = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // holding the lock
    held = false;
    PyGILState_Release(gil);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double slowest = 0.0;
  size_t mostPending = 0;
  // Ends about half a second before the lock is released, so the measured frames fall inside the
  // hold.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    clock += kChunkSeconds;
    const auto before = std::chrono::steady_clock::now();
    vad->ProcessBuffer(chunk.data(), kCaptureChunkSamples, static_cast<float>(clock));
    TaskManager::GetInstance()->Update();
    // Times the feed and the update alone; the sleep below is outside the measurement.
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    mostPending = std::max(mostPending, vad->GetPendingChunkCount());
    // About the length of one chunk, so chunks arrive at roughly the pace of a real microphone.
    std::this_thread::sleep_for(std::chrono::milliseconds(28));
  }
  transcription.join();
  // A frame that waited would have taken most of the two seconds.
  EXPECT_LT(slowest, 0.5);
  // Chunks kept accumulating behind the running check.
  EXPECT_GT(mostPending, 11u);
  // The running check has to finish before the fixture destroys its detector.
  ASSERT_TRUE(WaitFor([&] { return !vad->GetIsBusy(); }));
}

TEST_F(Detector, UntilItsModelIsLoadedADetectorHearsNothingAndKeepsEveryChunk) {
  // No pool update: the model load (the import's completion) waits.
  SileroVAD loading;
  ASSERT_TRUE(loading.GetIsLoading());
  TempDir dir;
  const std::string phrase = (dir / "phrase.wav").string();
  ASSERT_EQ(RunCommand("espeak-ng -w '" + phrase + "' 'show me the masks and the traces'").status,
            0);
  const std::vector<int16_t> speech = Raw("ffmpeg -v error -y -i '" + phrase + "'");
  // Forty chunks are fed during loading and one afterwards, 55514 samples or about 1.16 s of
  // speech.
  ASSERT_GE(speech.size(), 41u * kCaptureChunkSamples);
  for (int i = 0; i < 40; ++i) {
    clock += kChunkSeconds;
    loading.ProcessBuffer(speech.data() + i * kCaptureChunkSamples, kCaptureChunkSamples,
                          static_cast<float>(clock));
    EXPECT_FALSE(loading.GetIsVoiceDetected());
  }
  // Forty chunks span 1.13 s, several check intervals, yet none may be checked or dropped before
  // the model is there.
  EXPECT_EQ(loading.GetPendingChunkCount(), 40u);
  // Loaded, the first check takes all of it.
  ASSERT_TRUE(WaitFor([&] { return !loading.GetIsLoading(); }));
  clock += 1.0;
  loading.ProcessBuffer(speech.data() + 40 * kCaptureChunkSamples, kCaptureChunkSamples,
                        static_cast<float>(clock));
  ASSERT_TRUE(WaitFor([&] { return !loading.GetIsBusy(); }));
  EXPECT_EQ(loading.GetPendingChunkCount(), 0u);
  // The backlog is analysed in one check, not one per interval missed.
  EXPECT_EQ(loading.GetCheckCount(), 1);
  EXPECT_TRUE(loading.GetIsVoiceDetected());
  const std::string file = VelmoraTest::ReadFileBytes(
      SB::FileSystem::GetAbsolutePath(L"whisperInput/VAD.wav", SB::Location::ProgramData).string());
  EXPECT_EQ(file.size(), 44u + 41 * 2708);
}

// Uses no fixture, as neither the interpreter nor a model is needed. Asking for detected voice
// must give false when there is no detector to ask.
TEST(SileroVADScene, WithoutTorchModeThereIsNoDetector) {
  AudioScene scene;
  EXPECT_EQ(scene.GetVoiceDetector(), nullptr);
  EXPECT_FALSE(scene.GetIsVoiceDetected());
}

}  // namespace

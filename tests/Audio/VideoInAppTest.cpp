// The video decoder of a running application (window, GL context under
// Xvfb, core): what the user is told about files that cannot play, and a
// video that keeps time with a narration being recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Audio/AudioPlayer.h"
#include "Audio/AudioScene.h"
#include "Audio/MP4Decoder.h"
#include "Capture/CaptureManager.h"
#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuTestRig.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "support/TestSupport.h"

namespace {

using VelmoraTest::RunCommand;
using VelmoraTest::TempDir;

// Borrows the decoder, narration player, audio scene and capture manager of one application that
// MenuTestRig starts for the whole suite. Tests advance it with Step, one frame of given length at
// a time, and sleep between steps where background decoding needs real time. As the application
// outlives each test, TearDown closes the decoder, sets the narration to Idle and resets the
// menus. Without a display the tests are skipped.
class VideoInApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MenuTestRig::Start(); }
  static void TearDownTestSuite() { MenuTestRig::Stop(); }
  void SetUp() override {
    // The skip returns from SetUp, so `core` and `decoder` stay null.
    if (!MenuTestRig::IsRunning()) GTEST_SKIP() << "no display (run under xvfb-run)";
    core = MenuTestRig::GetCore();
    decoder = core->GetMP4Decoder();
    ASSERT_NE(decoder, nullptr);
    MenuTestRig::ResetMenus();
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skipped SetUp too, and the pointers used below are null
    // then.
    if (!MenuTestRig::IsRunning()) return;
    decoder->Close();
    core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
    MenuTestRig::ResetMenus();
  }
  std::string Make(const std::string& name, const std::string& arguments) {
    const std::string path = (dir / name).string();
    const VelmoraTest::CommandResult made =
        RunCommand("ffmpeg -v error -y " + arguments + " '" + path + "' 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
  }
  // Falls back to a placeholder when there is no prompt root, no such child, or a child that is no
  // Label, so a failed comparison prints a readable text instead of crashing.
  std::string PromptTitle() {
    GUIWidget* root = MenuTestRig::Menus()->GetPromptRoot();
    auto* label = dynamic_cast<Label*>(root ? root->FindChild("promptTitle") : nullptr);
    return label ? label->GetText() : "<no prompt>";
  }

  TempDir dir;
  Core* core = nullptr;
  MP4Decoder* decoder = nullptr;
};

TEST_F(VideoInApp, AFileThatCannotPlayIsExplainedInAFiveSecondPrompt) {
  const std::string sound = Make("sound.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac");
  struct Case {
    std::string path;
    std::string title;
  };
  for (const Case& c : {Case{(dir / "missing.mp4").string(), "Could not open file: "},
                        Case{sound, "Could not find video stream"}}) {
    // Clears the prompt of the previous case, which could otherwise satisfy the checks for this
    // one.
    MenuTestRig::ResetMenus();
    EXPECT_FALSE(decoder->Open(c.path.c_str()));
    EXPECT_TRUE(MenuTestRig::Display()->IsViewVisible(7)) << c.path;
    // rfind with position 0 tests for a prefix, so text after the title, such as a path, is
    // accepted.
    EXPECT_EQ(PromptTitle().rfind(c.title, 0), 0u) << PromptTitle();
    // No frame is stepped between Open and this line, so the timer still holds its full five
    // seconds.
    EXPECT_FLOAT_EQ(MenuTestRig::Menus()->GetPromptTimer(), 5.0f);
  }
}

TEST_F(VideoInApp, AVideoRunsWithANarrationBeingRecordedAndStopsWithIt) {
  const std::string video =
      Make("video.mp4",
           "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -pix_fmt yuv420p -c:v libx264");
  ASSERT_TRUE(decoder->Open(video.c_str()));
  ASSERT_FALSE(decoder->GetIsPlaying());
  // Stopped: the first frame shows and the clock stands.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Twenty steps of 0.05 make one second of application time, enough to expose a clock that runs
    // while stopped. The sleeps give the decoder 0.2 s of real time for its first picture.
    MenuTestRig::Step(0.05f);
  }
  EXPECT_EQ(decoder->GetClock(), 0.0);
  // 64x48 is already 4:3, so the picture gets no bars and keeps its width.
  EXPECT_EQ(decoder->GetShownPicture().GetSize().x, 64);
  // Recording a narration: the video runs without Play.
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Recording);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Bounded by real time as well, so a clock that does not move fails the expectation below
  // instead of hanging the test.
  while (decoder->GetClock() < 0.5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MenuTestRig::Step(0.05f);
  }
  EXPECT_GE(decoder->GetClock(), 0.5);
  core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  // Read before the next step: the half second of steps that follows must leave the clock exactly
  // here.
  const double stopped = decoder->GetClock();
  for (int i = 0; i < 10; ++i) MenuTestRig::Step(0.05f);
  EXPECT_EQ(decoder->GetClock(), stopped);
}

TEST_F(VideoInApp, AnEngineWithoutTorchModeHasNoVoiceDetector) {
  // A precondition of the test: with torch mode on, the two expectations below would not apply.
  ASSERT_FALSE(core->GetTorchMode());
  EXPECT_EQ(core->GetAudioScene()->GetVoiceDetector(), nullptr);
  EXPECT_FALSE(core->GetAudioScene()->GetIsVoiceDetected());
}

// A capture that counts the sound pushed to it.
class SoundCapture : public CaptureReciever {
 public:
  // The smallest possible frame, as the pictures are ignored and only the sound is counted.
  glm::ivec2 GetFrameSize() const override { return {1, 1}; }
  void OnFrame(const Raster&) override {}
  void OnAudio(const void*, int byteCount) override { bytes += byteCount; }
  long bytes = 0;
};

TEST_F(VideoInApp, TheNarrationSoundTrackReachesTheCaptureAndGetsANewSourceWithANewOutput) {
  AudioPlayer* player = core->GetNarrationPlayer()->GetAudioPlayer();
  ASSERT_NE(player, nullptr);
  const std::string tone =
      Make("tone.wav", "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 -ac 1");
  ASSERT_TRUE(player->Open(tone.c_str()));
  auto sound = std::make_shared<SoundCapture>();
  core->GetCaptureManager()->SetReciever(sound);
  player->Play();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // 48000 bytes would be half a second of 16-bit mono at 48000 Hz, well within the 2 s tone. The
  // player is updated directly, so no application frames run meanwhile.
  while (sound->bytes < 48000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    player->Update(0.05);
  }
  EXPECT_GE(sound->bytes, 48000);
  // Detached before the test goes on, so later frames no longer push sound to this counter.
  core->GetCaptureManager()->SetReciever(nullptr);
  // An output switch: the scene's next frame asks the sound track for a new
  // source too.
  AudioSource* before = player->GetAudioSource();
  AudioDeviceSelector* selector = core->GetAudioScene()->GetDeviceSelector();
  // Raising the flag by hand stands in for a real change of output device; the next step must
  // handle and clear it.
  selector->SetIsContextDirty(true);
  MenuTestRig::Step(0.02f);
  EXPECT_FALSE(selector->GetIsContextDirty());
  // Compared by address only: the player must hold another source object than before.
  EXPECT_NE(player->GetAudioSource(), before);
  player->Close();
}

}  // namespace

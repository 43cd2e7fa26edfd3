// The voice prompt's listening step on a scripted microphone: the level of
// the record button, the end of a recording after a silence and the interim
// transcriptions on the task pool (real workers).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Core/Core.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "platform/AudioDevices.h"

bool HasGLContext();

namespace {

// One microphone whose samples the test writes. One more sample is always
// still arriving, so each spoken chunk is more than a chunk waiting and is
// taken whole by the next update.
class ScriptedMicrophone : public Platform::IAudioDevices {
 public:
  std::vector<std::string> InputDeviceNames() override { return {"Microphone"}; }
  std::vector<std::string> OutputDeviceNames() override { return {}; }
  bool OpenInputDevice(const std::string& name) override { return name == "Microphone"; }
  bool OpenOutputDevice(const std::string&) override { return false; }
  int CapturedSampleCount() override { return static_cast<int>(m_samples.size()) + 1; }
  bool TakeCapturedSamples(int16_t* samples, int count) override {
    if (count > static_cast<int>(m_samples.size())) return false;
    for (int i = 0; i < count; ++i) {
      samples[i] = m_samples.front();
      m_samples.pop_front();
    }
    return true;
  }
  // One chunk of samples of that magnitude, alternating in sign.
  void Speak(int16_t magnitude) {
    for (int i = 0; i < AudioScene::kChunkSamples; ++i)
      m_samples.push_back(static_cast<int16_t>(i % 2 ? -magnitude : magnitude));
  }

 private:
  std::deque<int16_t> m_samples;
};

// Speech is whatever is louder than 100.
class LoudnessDetector : public VoiceActivityDetector {
 public:
  void ProcessBuffer(const int16_t* samples, int count, float) override {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += std::abs(static_cast<int>(samples[i]));
    m_voice = count > 0 && sum / count > 100;
  }
  bool GetIsVoiceDetected() const override { return m_voice; }

 private:
  bool m_voice = false;
};

class ActivationWidget : public GUIWidget {
 public:
  void SetInteractive(bool interactive) override {
    active = interactive;
    GUIWidget::SetInteractive(interactive);
  }
  bool active = false;
};

// A colour variable as a widget's proxy holds it (RGB made linear).
void ExpectProxyColour(const GUIWidget* widget, const char* variable) {
  const glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(variable);
  ASSERT_NE(colour, glm::vec4(0.0f)) << "the colour file should define " << variable;
  const glm::vec4 held = widget->GetRenderProxy().GetColor();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(held[c], std::pow(colour[c], 2.2f), 1e-4f) << variable;
  EXPECT_EQ(held.a, colour.a) << variable;
}

class VoicePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    Platform::SetAudioDevices(&microphone);
    GUILoader::GetInstance().SetResourcePath("gui/");
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    audio = core->GetAudioScene();
    prompt = core->GetVoicePrompt();
    ASSERT_NE(prompt, nullptr);
    ASSERT_TRUE(audio->GetDeviceSelector()->SetInputDevice("Microphone"));
    audio->SetVoiceDetector(std::make_unique<LoudnessDetector>());
    // The record button carries the four terms the prompt moves.
    button = new GUIWidget();
    button->SetName("recordButton");
    for (int kind : {AnchorTerm::HEIGHT, AnchorTerm::WIDTH, AnchorTerm::LEFT, AnchorTerm::TOP})
      button->AddAnchor(kind, AnchorTerm::PT, 0.0f);
    remove = new ActivationWidget();
    remove->SetName("RemoveTextButton");
    remove->SetVisible(false);
    root.AddChild(button);
    root.AddChild(remove);
    core->GetWaveWriter()->StartRecording();
  }
  void TearDown() override {
    TaskManager::GetInstance()->WaitForAll();
    core.reset();
    Platform::SetAudioDevices(nullptr);
  }
  void Listen() {
    prompt->SetRootWidget(&root);
    prompt->SetListening(true);
  }
  // One frame: the microphone hears a chunk, the scene and the prompt update.
  void Frame(int16_t magnitude, float dt) {
    microphone.Speak(magnitude);
    audio->Update(dt);
    prompt->Update(dt);
  }
  float Term(int kind) const {
    for (const AnchorTerm& term : button->GetAnchors())
      if (term.kind == kind) return term.value;
    return -1.0f;
  }

  ScriptedMicrophone microphone;
  std::unique_ptr<Core> core;
  AudioScene* audio = nullptr;
  VoicePrompt* prompt = nullptr;
  GUIWidget root;
  GUIWidget* button = nullptr;
  ActivationWidget* remove = nullptr;
};

TEST_F(VoicePromptTest, NothingHappensWithoutAShownPromptDocument) {
  prompt->SetListening(true);
  int transcriptions = 0;
  prompt->SetTranscriber([&] { ++transcriptions; });
  const float speech = VoicePrompt::GetSpeechTime();
  for (int i = 0; i < 20; ++i) Frame(0, 0.5f);
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_TRUE(prompt->IsListening());
  EXPECT_EQ(prompt->GetSilenceTime(), 0.0f);
  EXPECT_EQ(VoicePrompt::GetSpeechTime(), speech);
  EXPECT_EQ(transcriptions, 0);
  EXPECT_EQ(core->GetWaveWriter()->GetRecordingState(), 1);
  EXPECT_EQ(Term(AnchorTerm::WIDTH), 0.0f);

  // Nor while not listening.
  prompt->SetListening(false);
  prompt->SetRootWidget(&root);
  Frame(0, 5.0f);
  EXPECT_EQ(prompt->GetSilenceTime(), 0.0f);
  EXPECT_EQ(Term(AnchorTerm::WIDTH), 0.0f);
}

TEST_F(VoicePromptTest, RecordButtonFollowsTheMicrophoneLevel) {
  Listen();
  struct Row {
    int16_t magnitude;
    int amplitude;
    float size;
    float left;
    float top;
  };
  // 200 and above is the top level (0.1); silence counts as amplitude 1.
  const std::vector<Row> rows = {
      {200, 200, 104.4f, 57.3f, 71.3f},
      {0, 0, 87.087f, 65.9565f, 79.9565f},
      {20, 20, 88.74f, 65.13f, 79.13f},
      {5000, 5000, 104.4f, 57.3f, 71.3f},
  };
  for (const Row& row : rows) {
    Frame(row.magnitude, 0.01f);
    EXPECT_EQ(audio->GetCaptureAmplitude(), row.amplitude);
    EXPECT_NEAR(Term(AnchorTerm::HEIGHT), row.size, 1e-3f) << row.magnitude;
    EXPECT_NEAR(Term(AnchorTerm::WIDTH), row.size, 1e-3f) << row.magnitude;
    EXPECT_NEAR(Term(AnchorTerm::LEFT), row.left, 1e-3f) << row.magnitude;
    EXPECT_NEAR(Term(AnchorTerm::TOP), row.top, 1e-3f) << row.magnitude;
    ExpectProxyColour(button, "AccentDarker");
  }
  EXPECT_TRUE(prompt->IsListening());
}

TEST_F(VoicePromptTest, ExactlyTheSilenceLimitDoesNotEndTheRecordingTheNextFrameDoes) {
  for (int mode : {0, 1}) {
    remove->SetVisible(false);
    remove->active = false;
    core->GetWaveWriter()->StartRecording();
    prompt->SetMode(mode);
    Listen();
    // Speech keeps the silence at 0; then six half seconds of silence are
    // exactly the limit.
    Frame(1000, 0.5f);
    EXPECT_EQ(prompt->GetSilenceTime(), 0.0f);
    for (int i = 0; i < 6; ++i) Frame(0, 0.5f);
    EXPECT_EQ(prompt->GetSilenceTime(), 3.0f);
    EXPECT_TRUE(prompt->IsListening());
    EXPECT_EQ(core->GetWaveWriter()->GetRecordingState(), 1);

    Frame(0, 0.01f);
    EXPECT_FALSE(prompt->IsListening()) << "mode " << mode;
    EXPECT_EQ(prompt->GetSilenceTime(), 0.0f);
    EXPECT_EQ(VoicePrompt::GetSpeechTime(), 0.0f);
    EXPECT_EQ(core->GetWaveWriter()->GetRecordingState(), 0);
    EXPECT_EQ(Term(AnchorTerm::WIDTH), 87.0f);
    EXPECT_EQ(Term(AnchorTerm::HEIGHT), 87.0f);
    EXPECT_EQ(Term(AnchorTerm::LEFT), 66.0f);
    EXPECT_EQ(Term(AnchorTerm::TOP), 80.0f);
    ExpectProxyColour(button, "Accent");
    // Only mode 0 offers to remove the text.
    EXPECT_EQ(remove->IsVisible(), mode == 0);
    EXPECT_EQ(remove->active, mode == 0);

    // A recording that has ended stays ended.
    Frame(0, 5.0f);
    EXPECT_FALSE(prompt->IsListening());
  }
  prompt->Reset();
  EXPECT_EQ(prompt->GetRootWidget(), nullptr);
  EXPECT_EQ(prompt->GetMode(), 0);
  EXPECT_EQ(prompt->GetSilenceLimit(), 3.0f);
  EXPECT_EQ(prompt->GetInterimPeriod(), 0.3f);
}

TEST_F(VoicePromptTest, InterimTranscriptionsComeALittleOverTheirPeriodApart) {
  std::atomic<int> runs{0};
  prompt->SetTranscriber([&] { ++runs; });
  Listen();
  const float dt = 1.0f / 60.0f;
  float clock = 0.0f;
  std::vector<float> queued;
  for (int frame = 0; frame < 300; ++frame) {
    Frame(1000, dt);
    clock += dt;
    if (VoicePrompt::GetSpeechTime() == 0.0f) queued.push_back(clock);
    // A quick transcription ends before the next is due.
    if (prompt->IsTranscriptionRunning()) TaskManager::GetInstance()->WaitForAll();
  }
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_TRUE(prompt->IsListening()) << "speech never ends a recording";
  ASSERT_GE(queued.size(), 12u);
  EXPECT_EQ(runs.load(), static_cast<int>(queued.size()));
  for (size_t i = 1; i < queued.size(); ++i) {
    const float gap = queued[i] - queued[i - 1];
    EXPECT_GT(gap, 0.3f) << i;
    EXPECT_LE(gap, 0.3f + 2.5f * dt) << i;
  }
}

TEST_F(VoicePromptTest, ASlowTranscriptionIsNeverOverlapped) {
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  prompt->SetTranscriber([&] {
    const int now = ++inFlight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --inFlight;
  });
  Listen();
  // Frames of 0.1 s, each taking 10 ms: a transcription would be due every
  // fourth frame, but each one lasts about fifteen.
  int due = 0;
  for (int frame = 0; frame < 60; ++frame) {
    const float before = VoicePrompt::GetSpeechTime();
    Frame(1000, 0.1f);
    if (before > 0.3f) ++due;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_EQ(most.load(), 1);
  EXPECT_GE(runs.load(), 2);
  EXPECT_LT(runs.load(), due) << "ticks that found one running queued nothing";
}

}  // namespace

// ---- the dialog: shown through the menu machine, laid out to its lines ----

class VoicePromptDialog : public VoicePromptTest {
 protected:
  GUIWidget* Shown(const char* name) const {
    GUIWidget* root = prompt->GetRootWidget();
    return root ? root->FindChild(name) : nullptr;
  }
  static float Anchor(const GUIWidget* widget, int kind) {
    if (!widget) return -1.0f;
    for (const AnchorTerm& term : widget->GetAnchors())
      if (term.kind == kind && term.unit == AnchorTerm::PT) return term.value;
    return -1.0f;
  }
  void TearDown() override {
    if (prompt) prompt->Reset();
    VoicePromptTest::TearDown();
  }
};

TEST_F(VoicePromptDialog, AThreeLineQuestionAndAOneLineAnswerAreLaidOutToTheirLines) {
  prompt->SetConfirmLabel("Save");
  prompt->SetCancelLabel("Cancel");
  prompt->SetWrappedText("First line<n>second line<n>third line");
  ASSERT_TRUE(prompt->Show());
  prompt->SetTranscribedText("a name");
  EXPECT_FLOAT_EQ(Anchor(Shown("promptLabel"), AnchorTerm::TOP), 85.0f);
  EXPECT_EQ(prompt->GetRecordButtonBase(), 170);
  EXPECT_FLOAT_EQ(Anchor(Shown("TextBox"), AnchorTerm::TOP), 170.0f);
  EXPECT_FLOAT_EQ(Anchor(Shown("recordButton"), AnchorTerm::TOP), 170.0f);
  EXPECT_FLOAT_EQ(Anchor(Shown("TextBox"), AnchorTerm::HEIGHT), 87.0f);
  EXPECT_FLOAT_EQ(core->GetVirtualDisplay()->GetPromptHeight(), 0.175f);
  // Each further answer line grows the box by 45 points and the view.
  prompt->SetTranscribedText("one<n>two");
  EXPECT_FLOAT_EQ(Anchor(Shown("TextBox"), AnchorTerm::HEIGHT), 132.0f);
  EXPECT_FLOAT_EQ(core->GetVirtualDisplay()->GetPromptHeight(), (3 * 0.1f + 0.8f) * 0.175f);
}

TEST_F(VoicePromptDialog, TheTextComesBackWithBlanksForLineBreaksAndNothingForThePlaceholder) {
  prompt->SetWrappedText("Dictate new label:");
  EXPECT_EQ(prompt->GetText(), "") << "no document";
  ASSERT_TRUE(prompt->Show());
  EXPECT_EQ(prompt->GetText(), "") << "the placeholder is no text";
  prompt->SetTranscribedText("left<n>ventricle");
  EXPECT_EQ(prompt->GetText(), "left ventricle");
  // Unmatched markers are text like any other.
  for (const char* odd : {"a<n", "n>b<n", "<n><n>", "<<n>>", "<n"}) {
    prompt->SetTranscribedText(odd);
    EXPECT_EQ(prompt->GetText().find("<n>"), std::string::npos) << odd;
  }
  prompt->OnRemoveTextButton();
  EXPECT_EQ(prompt->GetText(), "");
  EXPECT_FALSE(Shown("RemoveTextButton")->IsVisible());
}

TEST_F(VoicePromptDialog, ASecondShowDoesNothingAndAChosenOptionResetsThePrompt) {
  int saved = 0;
  prompt->SetWrappedText("Name?");
  prompt->SetConfirmLabel("Save");
  prompt->SetConfirmCallback([&] { ++saved; });
  prompt->SetTextFilter([](std::string text) { return text + "!"; });
  ASSERT_TRUE(prompt->Show());
  GUIWidget* first = prompt->GetRootWidget();
  EXPECT_FALSE(prompt->Show());
  EXPECT_EQ(prompt->GetRootWidget(), first);
  // A transcription passes the filter, without leading blanks.
  prompt->OnTranscription("   heart");
  EXPECT_EQ(prompt->GetText(), "heart!");
  auto* option2 = dynamic_cast<Label*>(Shown("option2Label"));
  ASSERT_NE(option2, nullptr);
  EXPECT_EQ(option2->GetText(), "Save");
  // The menu machine runs the chosen option's callback on the engine thread:
  // the tool's action, then the reset.
  SB::BasicEvents::GUIAction action;
  action.action = "promptOption2";
  core->GetMenuStateMachine()->OnEvent(action);
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(saved, 1);
  EXPECT_FALSE(prompt->GetIsShownFlag());
  EXPECT_EQ(prompt->GetRootWidget(), nullptr);
  EXPECT_EQ(prompt->GetQuestion(), "");
  EXPECT_TRUE(prompt->Show()) << "shown again after a reset";
}

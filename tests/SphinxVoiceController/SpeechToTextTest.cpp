// Speech to text through the engine's own "whisper" module in the embedded
// interpreter: phrases that espeak-ng says, fed to the wave writer in
// microphone chunks as the audio scene collects them, come back as text the
// voice-command manager maps to the right command; and the runner's refusals
// (busy, loading, stopped, a module that does not import).
#include <gtest/gtest.h>

#include <Python.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <deque>
#include <set>
#include <sstream>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Core/Core.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/PythonWhisperEngine.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "Scripting/Korvane.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "platform/AudioDevices.h"
#include "support/TestSupport.h"

bool HasGLContext();

namespace {

namespace fs = std::filesystem;

const bool kSpeechTestHome = VelmoraTest::RegisterPrivateHome();

template <class Condition>
bool WaitFor(Condition condition, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The samples espeak-ng says for the text (US English, a little slow).
std::vector<int16_t> Say(const std::string& text, int& rate) {
  VelmoraTest::TempDir dir;
  const fs::path file = dir.Path() / "said.wav";
  const std::string command = "espeak-ng -v en-us -s 140 -w '" + file.string() + "' '" + text + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<int16_t> samples;
  std::string error;
  EXPECT_TRUE(PocketSphinxEngine::ReadWave(file.string(), samples, rate, error)) << error;
  return samples;
}

// The samples at the writer's rate in microphone chunks, with a quarter of
// a second of silence around them, as the audio scene hands them over.
void Record(WaveWriter& writer, const std::vector<int16_t>& samples, int rate) {
  const double step = double(rate) / writer.GetSampleRate();
  std::vector<int16_t> captured(writer.GetSampleRate() / 4, 0);
  for (double at = 0; at + 1 < samples.size(); at += step) {
    const size_t k = static_cast<size_t>(at);
    const double f = at - double(k);
    captured.push_back(static_cast<int16_t>(samples[k] * (1 - f) + samples[k + 1] * f));
  }
  captured.resize(captured.size() + writer.GetSampleRate() / 4, 0);
  for (size_t at = 0; at < captured.size(); at += kCaptureChunkSamples) {
    AudioScene::AudioBuffer chunk{};
    for (int i = 0; i < kCaptureChunkSamples && at + i < captured.size(); ++i)
      chunk.samples[i] = captured[at + i];
    writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
  }
}

fs::path RecordingFile(const std::string& name) {
  return fs::path(
      SB::FileSystem::GetAbsolutePath("whisperInput/" + name + ".wav", SB::Location::LocalAppData)
          .string());
}

// The interpreter holds the lock of the test thread while in scope: the
// engine cannot run Python meanwhile, so the runner stays busy.
class HeldInterpreter {
 public:
  HeldInterpreter() : m_state(PyGILState_Ensure()) {}
  ~HeldInterpreter() { Release(); }
  void Release() {
    if (m_held) PyGILState_Release(m_state);
    m_held = false;
  }

 private:
  PyGILState_STATE m_state;
  bool m_held = true;
};

class SpeechToText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) {
      InitThreads();
    }
  }
  void SetUp() override {
    ASSERT_TRUE(kSpeechTestHome);
    ASSERT_TRUE(Py_IsInitialized());
    StartRecording("voiceCommand");
  }
  void TearDown() override {
    if (runner) runner->Stop();
    TaskManager::GetInstance()->WaitForAll();
  }
  void StartRecording(const std::string& name) {
    writer.ClearBuffers();
    writer.StartRecording();
    const std::string path = "whisperInput/" + name;
    writer.SetFilePath(std::wstring(path.begin(), path.end()), SB::Location::LocalAppData);
  }
  // A runner loading the real module as the core does in torch mode.
  void StartRunner() {
    runner = std::make_shared<WhisperRunner>(&writer);
    runner->LoadInBackground(std::make_shared<PythonWhisperEngine>());
    ASSERT_TRUE(WaitFor([&] { return !runner->IsLoading(); })) << "the model did not load";
    ASSERT_TRUE(std::dynamic_pointer_cast<PythonWhisperEngine>(runner->GetEngine())->IsLoaded());
  }

  WaveWriter writer;
  std::shared_ptr<WhisperRunner> runner;
};

TEST_F(SpeechToText, SpokenCommandsComeBackAsTheCommandsTheManagerKnows) {
  StartRunner();
  VoiceCmd::VoiceCommandManager manager(nullptr);
  for (const std::vector<int>* list :
       {&VoiceCmd::GetVisualizationCommands(), &VoiceCmd::GetProjectCommands(),
        &VoiceCmd::GetGeneralCommands()})
    for (int command : *list) {
      const VoiceCmd::CommandDefinition* definition = VoiceCmd::GetCommandDefinition(command);
      manager.RegisterCommand(command, definition->pattern, definition->arguments);
    }
  struct Row {
    const char* phrase;
    int command;
    int argument;
    const char* word;
  };
  const Row rows[] = {
      {"show key frames", VoiceCmd::VC_KEY_FRAMES, VoiceCmd::ARG_SWITCH, "show"},
      {"turn on max projection", VoiceCmd::VC_RENDER_MODE, VoiceCmd::ARG_RENDER_MODE,
       "max projection"},
      {"hide the room", VoiceCmd::VC_ROOM, VoiceCmd::ARG_SWITCH, "hide"},
      {"set the brightness to forty five", VoiceCmd::VC_SET_SLIDER, VoiceCmd::ARG_NUMBER, "45"},
      {"set the threshold to three point five", VoiceCmd::VC_SET_WINDOW_THRESHOLD,
       VoiceCmd::ARG_NUMBER, "3.5"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phrase);
    int rate = 0;
    const std::vector<int16_t> samples = Say(row.phrase, rate);
    StartRecording("voiceCommand");
    Record(writer, samples, rate);
    const std::string text = runner->Transcribe("voiceCommand", true);
    EXPECT_EQ(text, row.phrase);
    int command = -1;
    std::map<int, std::string> arguments;
    manager.ParseCommand(text, command, arguments);
    EXPECT_EQ(command, row.command);
    EXPECT_EQ(arguments[row.argument], row.word);
    EXPECT_FALSE(fs::exists(RecordingFile("voiceCommand"))) << "the recording outlived its text";
  }
}

TEST_F(SpeechToText, ABusyRunnerRefusesAnImpatientRequestAndStopEndsAWaitingOne) {
  StartRunner();
  int rate = 0;
  const std::vector<int16_t> said = Say("hide the room", rate);
  Record(writer, said, rate);
  HeldInterpreter held;
  std::future<std::string> first =
      std::async(std::launch::async, [this] { return runner->Transcribe("voiceCommand", true); });
  ASSERT_TRUE(WaitFor([&] { return runner->IsBusy(); }));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(runner->Transcribe("voiceCommand", false), "");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "not at once";
  // A patient request gives up after about five seconds of busy.
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_EQ(runner->Transcribe("voiceCommand", true), "");
  EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(4900));
  // The running request ends with "" once the runner is stopped.
  runner->Stop();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get(), "");
  held.Release();
  EXPECT_EQ(runner->Transcribe("voiceCommand", true), "") << "a stopped runner serves no one";
}

TEST_F(SpeechToText, ARunnerNeverLoadedAnswersAtOnceAndWritesNoFile) {
  // Without torch mode the core's runner is never given an engine.
  WhisperRunner idle(&writer);
  int rate = 0;
  const std::vector<int16_t> said = Say("show key frames", rate);
  Record(writer, said, rate);
  EXPECT_TRUE(idle.IsLoading());
  EXPECT_EQ(idle.Transcribe("voiceCommand", true), "");
  EXPECT_FALSE(fs::exists(RecordingFile("voiceCommand")));
  EXPECT_FALSE(idle.TranscribeFile("in.wav", "outTranscription.json"));
}

TEST_F(SpeechToText, AModuleThatDoesNotImportGivesTheEmptyTextAndNoCrash) {
  {
    HeldInterpreter held;
    PyRun_SimpleString("import sys\nsys.modules['whisper'] = None\n");
  }
  VelmoraTest::RecordingSink sink;
  auto runner = std::make_shared<WhisperRunner>(&writer);
  runner->LoadInBackground(std::make_shared<PythonWhisperEngine>());
  ASSERT_TRUE(WaitFor([&] { return !runner->IsLoading(); }));
  EXPECT_TRUE(sink.Contains("did not import"));
  int rate = 0;
  const std::vector<int16_t> said = Say("show key frames", rate);
  Record(writer, said, rate);
  EXPECT_EQ(runner->Transcribe("voiceCommand", true), "");
  {
    HeldInterpreter held;
    PyRun_SimpleString("import sys\ndel sys.modules['whisper']\n");
  }
  runner->Stop();
}

// ---- dictation into the voice prompt ----

// The microphone the test speaks into: samples queued, taken in chunks; one
// more sample is always still arriving, so each queued chunk is taken whole.
class DictationMicrophone : public Platform::IAudioDevices {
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
  void Queue(const std::vector<int16_t>& samples) {
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
  }
  size_t Left() const { return m_samples.size(); }

 private:
  std::deque<int16_t> m_samples;
};

// Speech is a chunk louder than a quiet room.
class DictationDetector : public VoiceActivityDetector {
 public:
  void ProcessBuffer(const int16_t* samples, int count, float) override {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += std::abs(static_cast<int>(samples[i]));
    m_voice = count > 0 && sum / count > 200;
  }
  bool GetIsVoiceDetected() const override { return m_voice; }

 private:
  bool m_voice = false;
};

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::istringstream split(text);
  for (std::string word; split >> word;) words.insert(word);
  return words;
}

TEST_F(SpeechToText, ADictatedSentenceFillsTheVoicePrompt) {
  if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
  DictationMicrophone microphone;
  Platform::SetAudioDevices(&microphone);
  GUILoader::GetInstance().SetResourcePath("gui/");
  {
    // Torch mode: the core's runner loads the module itself.
    auto core = std::make_unique<Core>(glm::ivec2(72, 72), true, true);
    std::shared_ptr<WhisperRunner> coreRunner = core->GetWhisperRunner();
    ASSERT_TRUE(WaitFor([&] { return !coreRunner->IsLoading(); }));
    AudioScene* audio = core->GetAudioScene();
    ASSERT_TRUE(audio->GetDeviceSelector()->SetInputDevice("Microphone"));
    audio->SetVoiceDetector(std::make_unique<DictationDetector>());
    VoicePrompt* prompt = core->GetVoicePrompt();
    prompt->SetWrappedText("Dictate new label:");
    prompt->SetConfirmLabel("Save");
    prompt->SetCancelLabel("Cancel");
    ASSERT_TRUE(prompt->Show());
    prompt->OnRecordButton();
    ASSERT_TRUE(prompt->IsListening());

    const std::string sentence = "one two three four five";
    int rate = 0;
    const std::vector<int16_t> said = Say(sentence, rate);
    const double step = double(rate) / g_captureSampleRate;
    std::vector<int16_t> captured;
    for (double at = 0; at + 1 < said.size(); at += step) {
      const size_t k = static_cast<size_t>(at);
      const double f = at - double(k);
      captured.push_back(static_cast<int16_t>(said[k] * (1 - f) + said[k + 1] * f));
    }
    // Frames of a chunk each, every transcription finished before the next
    // frame, until the prompt stops listening after its silence.
    const float dt = float(AudioScene::kChunkSamples) / float(g_captureSampleRate);
    const std::vector<int16_t> quiet(AudioScene::kChunkSamples, 0);
    for (int frame = 0; prompt->IsListening() && frame < 2000; ++frame) {
      // One chunk a frame, as a microphone delivers them.
      const size_t at = size_t(frame) * AudioScene::kChunkSamples;
      if (at + AudioScene::kChunkSamples <= captured.size())
        microphone.Queue(std::vector<int16_t>(captured.begin() + at,
                                              captured.begin() + at + AudioScene::kChunkSamples));
      else
        microphone.Queue(quiet);
      audio->Update(dt);
      prompt->Update(dt);
      ASSERT_TRUE(WaitFor([&] {
        TaskManager::GetInstance()->Update();
        return !prompt->IsTranscriptionRunning() && prompt->GetPendingTranscriptions() == 0;
      }));
    }
    EXPECT_FALSE(prompt->IsListening()) << "the silence should end the recording";
    const std::set<std::string> heard = Words(prompt->GetText());
    int common = 0;
    for (const std::string& word : Words(sentence)) common += static_cast<int>(heard.count(word));
    EXPECT_GE(common, 3) << "heard \"" << prompt->GetText() << "\"";
    prompt->Reset();
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
  }
  Platform::SetAudioDevices(nullptr);
}

// Which speech model loads: the setting's when it is installed, else the
// largest installed English one, else the shipped one; a setting that is a
// path (which would load any file as a model) or names no installed model
// gives the shipped one and says why.
TEST(SpeechModelChoice, TheSettingOrTheLargestInstalledModelElseTheShippedOne) {
  VelmoraTest::TempDir dir;
  struct Case {
    std::vector<std::string> installed;
    std::string setting;
    std::string chosen;
    bool warned;
  };
  const std::vector<Case> cases = {
      {{}, "", "base.en", false},
      {{"base.en"}, "", "base.en", false},
      {{"base.en", "small.en"}, "", "small.en", false},
      {{"small.en", "medium.en", "tiny.en"}, "", "medium.en", false},
      {{"small.en", "medium.en"}, "small.en", "small.en", false},
      {{"small.en"}, "large-v3", "base.en", true},
      {{"small.en"}, "../small.en", "base.en", true},
      {{"small.en"}, "/etc/passwd", "base.en", true},
  };
  for (const Case& c : cases) {
    const std::filesystem::path root = dir / ("root" + std::to_string(&c - cases.data()));
    std::filesystem::create_directories(root);
    for (const std::string& name : c.installed) VelmoraTest::WriteFileBytes(root / (name + ".pt"), "x");
    SCOPED_TRACE(c.setting + " in " + root.string());
    std::string warning;
    EXPECT_EQ(PythonWhisperEngine::ChooseModel(c.setting, root.string(), &warning), c.chosen);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
  }
}

}  // namespace

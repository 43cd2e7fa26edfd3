// Voice commands that act only on what was meant: the engine's own voice
// detector (the "silero_vad" module through SileroVAD, fed microphone chunks
// with the scene clock), speech runner (the shipped "whisper" module with the
// build's command grammar) and manager (its confidence thresholds from the
// default settings) on sets made here with espeak-ng and sox:
//   clean     command phrases over five voices and speeds;
//   15 dB     the same phrases with white or pink noise 15 dB below them;
//   sentences ordinary sentences of a lecture, which are no command;
//   sounds    tones, tremolo and vibrato, a chord, noises and clicks.
// Each utterance is judged by what the manager would dispatch: right (the
// command and the words of its arguments that were said), wrong (another
// command, or the right one with other arguments), missed (nothing). Beside
// each set, measured on the same utterances in the same run: the
// recogniser's best phrase taken as it stands, every recording transcribed
// (no detector, no threshold) - what the engine did before it rejected.
// The thresholds were tuned on other voices (en-us+m2, en-us+f4, en-us-nyc,
// en-gb-x-rp), the other half of the phrases and other sentences and
// sounds: nothing here is tuned to these sets.
#include <time.h>

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioScene.h"
#include "Audio/SileroVAD.h"
#include "Audio/WaveWriter.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/PythonWhisperEngine.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "Scripting/Korvane.h"
#include "SphinxVoiceController/VoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "TaskManager/TaskManager.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

double NowSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Run(const std::string& command) {
  if (std::system((command + " 2>/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::vector<int16_t> ReadSamples(const fs::path& file) {
  std::vector<int16_t> samples;
  int rate = 0;
  std::string error;
  if (!PocketSphinxEngine::ReadWave(file.string(), samples, rate, error) || rate != kRate) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), error.empty() ? "not 48 kHz" : error.c_str());
    std::exit(1);
  }
  return samples;
}

// The temporary folder of the run.
const fs::path& Work() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("velmora-voice-accuracy-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The phrase as espeak-ng says it, at the capture rate, with a quarter of a
// second of room around it; with noise `snr` dB below the speech's level
// (over its voiced part) when snr > 0, white or pink.
std::vector<int16_t> Spoken(const std::string& text, const std::string& voice, int speed,
                            double snr, bool pink) {
  const fs::path raw = Work() / "raw.wav", said = Work() / "said.wav";
  Run("espeak-ng -v " + voice + " -s " + std::to_string(speed) + " -w '" + raw.string() + "' '" +
      text + "'");
  Run("sox '" + raw.string() + "' -r 48000 -b 16 -c 1 '" + said.string() + "' pad 0.25 0.25");
  if (snr <= 0) return ReadSamples(said);
  const std::vector<int16_t> speech = ReadSamples(said);
  int peak = 0;
  for (int16_t s : speech) peak = std::max(peak, std::abs(int(s)));
  double sum = 0;
  size_t count = 0;
  for (int16_t s : speech)
    if (std::abs(int(s)) > peak / 50) sum += double(s) * s, ++count;
  const double level = std::sqrt(sum / double(std::max<size_t>(1, count)));
  const fs::path noise = Work() / "noise.wav", mixed = Work() / "mixed.wav";
  const double seconds = double(speech.size()) / kRate;
  Run("sox -R -n -r 48000 -b 16 -c 1 '" + noise.string() + "' synth " + std::to_string(seconds) +
      (pink ? " pinknoise" : " whitenoise") + " vol 0.25");
  const std::vector<int16_t> hiss = ReadSamples(noise);
  double noiseSum = 0;
  for (int16_t s : hiss) noiseSum += double(s) * s;
  const double noiseLevel = std::sqrt(noiseSum / double(std::max<size_t>(1, hiss.size())));
  const double gain = level / std::pow(10.0, snr / 20.0) / std::max(1.0, noiseLevel);
  Run("sox -m -v 1 '" + said.string() + "' -v " + std::to_string(gain) + " '" + noise.string() +
      "' '" + mixed.string() + "'");
  return ReadSamples(mixed);
}

std::vector<int16_t> Sound(const std::string& effect) {
  const fs::path file = Work() / "sound.wav";
  Run("sox -R -n -r 48000 -b 16 -c 1 '" + file.string() + "' " + effect + " pad 0.25 0.25");
  return ReadSamples(file);
}

// The engine's path for one push-to-talk recording.
class EnginePath {
 public:
  EnginePath() : m_manager(nullptr) {
    for (const VoiceCmd::CommandDefinition& definition : VoiceCmd::GetCommandDefinitions())
      m_manager.RegisterCommand(definition.command, definition.pattern, definition.arguments);
    m_writer.StartRecording();
    m_writer.SetFilePath(L"whisperInput/voiceCommand", SB::Location::LocalAppData);
    m_runner = std::make_shared<WhisperRunner>(&m_writer);
    m_runner->LoadInBackground(std::make_shared<PythonWhisperEngine>());
    m_detector = std::make_unique<SileroVAD>();
    while (m_runner->IsLoading() || m_detector->GetIsLoading()) {
      TaskManager::GetInstance()->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~EnginePath() { m_runner->Stop(); }

  struct Outcome {
    bool opened = false;        // the detector heard voice
    int fired = VoiceCmd::VC_UNKNOWN;  // what the engine dispatched
    int bare = VoiceCmd::VC_UNKNOWN;   // the best phrase as it stands
    std::map<int, std::string> arguments, bareArguments;
    std::string text;
    float confidence = -1.0f;
  };

  Outcome Hear(const std::vector<int16_t>& samples) {
    Outcome out;
    // The detector, chunk by chunk with the scene clock, each check done
    // before the next chunk (the voice-control component asks every frame).
    for (size_t at = 0; at + kCaptureChunkSamples <= samples.size(); at += kCaptureChunkSamples) {
      m_clock += double(kCaptureChunkSamples) / kRate;
      m_detector->ProcessBuffer(samples.data() + at, kCaptureChunkSamples, float(m_clock));
      while (m_detector->GetIsBusy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      out.opened = out.opened || m_detector->GetIsVoiceDetected();
    }
    // The recording, transcribed whatever the detector said (the bare
    // figures need it); the engine transcribes it only when it opened.
    m_writer.ClearBuffers();
    for (size_t at = 0; at < samples.size(); at += kCaptureChunkSamples) {
      AudioScene::AudioBuffer chunk{};
      for (int i = 0; i < kCaptureChunkSamples && at + i < samples.size(); ++i)
        chunk.samples[i] = samples[at + i];
      m_writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
    }
    out.text = m_runner->Transcribe("voiceCommand", true, &out.confidence);
    const std::string text = VoiceCmd::VoiceCommandManager::CapUtterance(out.text);
    m_manager.ParseCommand(text, out.bare, out.bareArguments);
    if (out.opened) {
      out.fired = m_manager.ProcessCommand(nullptr, out.text, out.confidence);
      if (out.fired != VoiceCmd::VC_UNKNOWN) out.arguments = out.bareArguments;
    }
    return out;
  }

  // The command and arguments a said phrase means.
  void Meaning(const std::string& said, int& command, std::map<int, std::string>& arguments) {
    m_manager.ParseCommand(said, command, arguments);
  }

 private:
  VoiceCmd::VoiceCommandManager m_manager;
  WaveWriter m_writer;
  std::shared_ptr<WhisperRunner> m_runner;
  std::unique_ptr<SileroVAD> m_detector;
  double m_clock = 1.0;
};

// Arguments as the handlers read them: the switch words by their meaning,
// the text itself aside.
std::map<int, std::string> Effect(std::map<int, std::string> arguments) {
  arguments.erase(VoiceCmd::ARG_TEXT);
  for (int key : {int(VoiceCmd::ARG_SWITCH), int(VoiceCmd::ARG_SWITCH_NO_SHOW)}) {
    auto it = arguments.find(key);
    if (it == arguments.end() || it->second.empty()) continue;
    it->second = VoiceCmd::IsEnableWord(it->second) ? "on"
                 : it->second == "toggle"           ? "toggle"
                                                    : "off";
  }
  return arguments;
}

struct Tally {
  int right = 0, wrong = 0, missed = 0, opened = 0;
  int bareRight = 0, bareWrong = 0, bareMissed = 0;
  int total = 0;
  double Share(int n) const { return total ? 100.0 * n / total : 0.0; }
};

// VOICE_BENCH_DETAILS=1 lists every wrong action on standard error.
void Count(Tally& tally, bool isCommand, int meant, const std::map<int, std::string>& meaning,
           const EnginePath::Outcome& heard, const std::string& said) {
  static const bool details = std::getenv("VOICE_BENCH_DETAILS") != nullptr;
  ++tally.total;
  tally.opened += heard.opened;
  auto judge = [&](int fired, const std::map<int, std::string>& arguments, int& right, int& wrong,
                   int& missed) {
    if (fired == VoiceCmd::VC_UNKNOWN)
      ++missed;
    else if (isCommand && fired == meant && Effect(arguments) == Effect(meaning))
      ++right;
    else
      ++wrong;
  };
  const int wrongBefore = tally.wrong;
  judge(heard.fired, heard.arguments, tally.right, tally.wrong, tally.missed);
  if (details && tally.wrong > wrongBefore)
    std::fprintf(stderr, "wrong: \"%s\" heard as \"%s\" (confidence %.2f)\n", said.c_str(),
                 heard.text.c_str(), heard.confidence);
  judge(heard.bare, heard.bareArguments, tally.bareRight, tally.bareWrong, tally.bareMissed);
}

void Report(const char* name, const Tally& t, bool commands, double wrongTarget) {
  if (commands) {
    const bool wrongMet = t.Share(t.wrong) <= wrongTarget;
    std::printf(
        "%-10s %4d  engine: right %5.1f%%  wrong %5.1f%%  missed %5.1f%%  (detector open %5.1f%%)"
        "   bare phrase: right %5.1f%%  wrong %5.1f%%  missed %5.1f%%   target wrong <= %.0f%% %s",
        name, t.total, t.Share(t.right), t.Share(t.wrong), t.Share(t.missed), t.Share(t.opened),
        t.Share(t.bareRight), t.Share(t.bareWrong), t.Share(t.bareMissed), wrongTarget,
        wrongMet ? "met" : "MISSED");
    if (wrongTarget < 3.0)
      std::printf(", right >= 80%% %s", t.Share(t.right) >= 80.0 ? "met" : "MISSED");
    std::printf("\n");
  } else {
    const double silent = t.Share(t.missed);
    std::printf(
        "%-10s %4d  engine: fired %5.1f%%  nothing %5.1f%%  (detector open %5.1f%%)"
        "   bare phrase: fired %5.1f%%   target nothing >= 98%% %s\n",
        name, t.total, t.Share(t.wrong), silent, t.Share(t.opened), t.Share(t.bareWrong),
        silent >= 98.0 ? "met" : "MISSED");
  }
}

}  // namespace

int main() {
  const double started = NowSeconds();
  // The engine's default settings, the thresholds among them.
  SB::FileSystem::AddResourcesSearchPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
  ConfigManager::LoadConfig();
  if (!Py_IsInitialized()) InitThreads();
  // The detector writes its checks there.
  std::error_code made;
  fs::create_directories(
      SB::FileSystem::GetAbsolutePath(L"whisperInput", SB::Location::ProgramData).string(), made);
  EnginePath engine;
  std::printf("voice commands: engine thresholds %.2f (destructive %.2f)\n",
              ConfigManager::GetFloatVariable("voiceCommandMinConfidence"),
              ConfigManager::GetFloatVariable("voiceCommandMinDestructiveConfidence"));

  // The phrases: every other one of the grammar's, from the first (the
  // thresholds were tuned on the others), numbers said in words.
  const std::vector<std::string> all = VoiceCmd::GetCommandPhrases();
  const char* const numbers[] = {"thirty", "twelve", "two point five", "sixty five", "eighty"};
  std::vector<std::string> phrases;
  std::mt19937 pick(2024);
  std::vector<size_t> even;
  for (size_t i = 0; i < all.size(); i += 2) even.push_back(i);
  std::shuffle(even.begin(), even.end(), pick);
  for (size_t k = 0; k < 24 && k < even.size(); ++k) {
    std::string phrase = all[even[k]];
    const size_t at = phrase.find(VoiceCmd::kNumberToken);
    if (at != std::string::npos)
      phrase.replace(at, std::string(VoiceCmd::kNumberToken).size(), numbers[k % 5]);
    phrases.push_back(phrase);
  }
  struct Voice {
    const char* name;
    int speed;
  };
  const Voice voices[] = {
      {"en-us", 150}, {"en-us+m3", 170}, {"en-us+f2", 140}, {"en-gb", 160}, {"en-us+m7", 180}};

  Tally clean, noisy, sentences, sounds;
  int pinkToggle = 0;
  for (const Voice& voice : voices)
    for (const std::string& phrase : phrases) {
      int meant = VoiceCmd::VC_UNKNOWN;
      std::map<int, std::string> meaning;
      engine.Meaning(VoiceCmd::SpokenNumbersToDigits(phrase), meant, meaning);
      // Clean and noisy alternately, phrase by phrase.
      const std::string who = phrase + " / " + voice.name;
      Count(clean, true, meant, meaning,
            engine.Hear(Spoken(phrase, voice.name, voice.speed, 0, false)), who);
      Count(noisy, true, meant, meaning,
            engine.Hear(Spoken(phrase, voice.name, voice.speed, 15.0, (pinkToggle++ % 2) == 1)),
            who + " at 15 dB");
    }

  const char* const lecture[] = {
      "here you can see the mitochondria in this slice",
      "the nucleus sits a little to the left of the centre",
      "these dark spots are vesicles near the synapse",
      "we stained the sample with two different dyes",
      "now let us zoom in on the dendrite",
      "as you can see the membrane is folded many times",
      "this image was taken with an electron microscope",
      "notice the bright ring around each cell",
      "i will come back to this structure later",
      "does anyone have a question so far",
      "the volume is about fifty microns across",
      "that is why the signal is weaker here",
  };
  for (const Voice& voice : voices)
    for (const char* sentence : lecture)
      Count(sentences, false, VoiceCmd::VC_UNKNOWN, {},
            engine.Hear(Spoken(sentence, voice.name, voice.speed, 0, false)),
            std::string(sentence) + " / " + voice.name);

  const char* const effects[] = {
      "synth 1.4 sine 370 vol 0.4",
      "synth 1.4 sine 880 vol 0.3",
      "synth 1.4 sine 250 tremolo 5 60 vol 0.4",
      "synth 1.4 sine 294 tremolo 4 50 vol 0.4",
      "synth 1.4 sine 520 tremolo 7 90 vol 0.5",
      "synth 1.4 triangle 330 tremolo 3 40 vol 0.4",
      "synth 1.4 sine 400 synth sine fmod 6 vol 0.4",
      "synth 1.4 sine 300-1200 vol 0.3",
      "synth 1.4 sine 220 sine 277 sine 330 remix - vol 0.3",
      "synth 1.4 square 180 vol 0.2",
      "synth 1.4 sawtooth 130 tremolo 4 70 vol 0.3",
      "synth 1.4 whitenoise vol 0.3",
      "synth 1.4 pinknoise vol 0.4",
      "synth 1.4 brownnoise vol 0.6",
      "synth 0.15 whitenoise vol 0.5 pad 0 0.25 repeat 3",
      "synth 0.002 square 500 vol 0.9 pad 0 0.098 repeat 13",
      "synth 0.001 square 1000 vol 0.9 pad 0 0.019 repeat 69",
      "synth 1.4 pinknoise tremolo 4 80 vol 0.5",
  };
  for (const char* effect : effects)
    Count(sounds, false, VoiceCmd::VC_UNKNOWN, {}, engine.Hear(Sound(effect)), effect);

  std::printf("voices: en-us 150, en-us+m3 170, en-us+f2 140, en-gb 160, en-us+m7 180 words/min; "
              "%zu phrases each\n",
              phrases.size());
  Report("clean", clean, true, 2.0);
  Report("15 dB", noisy, true, 5.0);
  Report("sentences", sentences, false, 0.0);
  Report("sounds", sounds, false, 0.0);
  std::printf("(%.0f s)\n", NowSeconds() - started);
  TaskManager::GetInstance()->WaitForAll();
  std::error_code error;
  fs::remove_all(Work(), error);
  return 0;
}

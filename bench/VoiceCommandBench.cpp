// Voice commands: VoiceCommandManager::ProcessCommand over the vocabulary's
// edge utterances (microseconds per utterance, target below 1 ms); and the
// transcription of a 2 s spoken command through the engine's path (wave
// file, the "whisper" module in the embedded interpreter, the command
// grammar, its confidence) against PocketSphinx's own decoder running the
// searches the module runs on the same 16 kHz samples: the command grammar,
// a free phone loop and the grammar again (as the rival phrases, nearly all
// of it). The command is espeak-ng speech over room noise.
// Wall time, median of five rounds, ours and the peer alternately.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <time.h>

#include <Python.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/PythonWhisperEngine.h"
#include "Foundation/Voxels/AutoAnnotation/VoiceToText/WhisperRunner.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "Scripting/Korvane.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "TaskManager/TaskManager.h"

namespace fs = std::filesystem;

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes its own copy to sort, so the caller's vector keeps its order. It needs at least one value;
// five give index 2, the true middle, while an even count would give the upper of the two middle
// values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The spoken command at `rate`, 2 s long, over low room noise.
std::vector<int16_t> SpokenCommand(const std::string& phrase, int rate) {
  const fs::path file = fs::temp_directory_path() / "velmora-voice-bench.wav";
  // The phrase goes to the shell between single quotes, so it must contain none itself.
  const std::string command = "espeak-ng -v en-us -w '" + file.string() + "' '" + phrase + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "espeak-ng failed\n");
    std::exit(1);
  }
  std::vector<int16_t> said;
  int saidRate = 0;
  std::string error;
  if (!PocketSphinxEngine::ReadWave(file.string(), said, saidRate, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  fs::remove(file);
  std::vector<int16_t> out(static_cast<size_t>(2 * rate), 0);
  // Speech starts after a fifth of a second: at 16000 Hz, sample 3200 of 32000. That leaves 1.8 s
  // for it; anything longer is cut, and a shorter phrase leaves zeros that only the noise fills.
  const size_t lead = static_cast<size_t>(rate / 5);
  // Resamples by linear interpolation. From 22050 to 16000 Hz the step is 1.378, so i = 2 reads
  // position 2.756: 24.4 % of said[2] plus 75.6 % of said[3].
  const double step = double(saidRate) / rate;
  for (size_t i = 0; lead + i < out.size(); ++i) {
    const double at = double(i) * step;
    const size_t k = static_cast<size_t>(at);
    // The blend reads said[k + 1], so the copy stops one sample early. Written as an addition, the
    // test also holds for an empty recording, where a size minus one would wrap round.
    if (k + 1 >= said.size()) break;
    const double f = at - double(k);
    out[lead + i] = static_cast<int16_t>(said[k] * (1 - f) + said[k + 1] * f);
  }
  // The fixed seed repeats the noise from run to run, so timings compare like with like. A
  // deviation of 25 is about 62 dB below full scale.
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 25.0);
  // Clamped before the cast, because converting a double outside the int16_t range is undefined.
  for (int16_t& s : out)
    s = static_cast<int16_t>(std::clamp(double(s) + noise(random), -32768.0, 32767.0));
  return out;
}

void ProcessCommandFigures() {
  VoiceCmd::VoiceCommandManager manager(nullptr);
  for (const VoiceCmd::CommandDefinition& definition : VoiceCmd::GetCommandDefinitions())
    manager.RegisterCommand(definition.command, definition.pattern, definition.arguments);
  std::vector<std::string> utterances = {
      "show all traces",
      "set the channel 2 threshold to 45",
      "turn on the colour blind mode",
      "please show all the commands now",
      "what can i say",
      "show threshold masks",
      "show the mask layer",
      "turn on surface",
      "hide the surface cuts",
      "turn off shiny surfaces",
      "show the trace cuts",
      "reset the room",
      "hide the room",
      "show key frames.",
      "enable. max projection",
      "increase the brightness of channel 3 by 20 percent",
      "",
      std::string(VoiceCmd::VoiceCommandManager::kMaxCommandBytes, 'x'),
      "turn the rendering inside of surfaces on and set the global opacity to 0.5 please"};
  // Grammar phrases go in as they stand, with any number token left unreplaced.
  for (const std::string& phrase : VoiceCmd::GetCommandPhrases()) utterances.push_back(phrase);
  const int rounds = 20;
  std::vector<double> perUtterance;
  for (int r = 0; r < 5; ++r) {
    const double start = NowMs();
    for (int i = 0; i < rounds; ++i)
      for (const std::string& text : utterances) manager.ProcessCommand(nullptr, text);
    // Milliseconds to microseconds, then a mean over every call of the round: 10 ms for 20 passes
    // over 100 utterances gives 5 us. The target is therefore held against the average, and one
    // slow utterance can hide in it.
    perUtterance.push_back((NowMs() - start) * 1e3 / (rounds * double(utterances.size())));
  }
  const double us = Median(perUtterance);
  std::printf("%-44s %9.1f us per utterance (%zu utterances; target < 1000 us) %s\n",
              "ProcessCommand", us, utterances.size(), us < 1000.0 ? "met" : "MISSED");
}

void TranscriptionFigures() {
  if (!Py_IsInitialized()) InitThreads();
  const std::string phrase = "turn on max projection";
  // Ours: the writer's samples at the capture rate, as the runner has them.
  WaveWriter writer;
  writer.StartRecording();
  writer.SetFilePath(L"whisperInput/voiceCommand", SB::Location::LocalAppData);
  // Synthesised at the writer's own rate, so the chunks need no resampling before they are added.
  const std::vector<int16_t> captured = SpokenCommand(phrase, int(writer.GetSampleRate()));
  // The runner is handed a pointer to the local writer, which is declared first and so is
  // destroyed after this handle.
  auto runner = std::make_shared<WhisperRunner>(&writer);
  runner->LoadInBackground(std::make_shared<PythonWhisperEngine>());
  while (runner->IsLoading()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Refills the writer from scratch, so each round starts from the same samples. The last chunk is
  // sent at full size with its tail zero: with chunks of 1024, 96000 samples would make 94 chunks,
  // the last holding 768 samples and 256 zeros.
  auto fill = [&] {
    writer.ClearBuffers();
    for (size_t at = 0; at < captured.size(); at += kCaptureChunkSamples) {
      AudioScene::AudioBuffer chunk{};
      for (int i = 0; i < kCaptureChunkSamples && at + i < captured.size(); ++i)
        chunk.samples[i] = captured[at + i];
      writer.AddBuffer(&chunk, WaveWriter::kChunkDataBytes);
    }
  };
  // The peer: PocketSphinx's decoder with the same grammar on the same
  // samples at its own 16 kHz, in memory.
  const std::vector<int16_t> samples16 = SpokenCommand(phrase, 16000);
  // A null log file turns the decoder's logging off, which keeps console output out of the peer's
  // times.
  err_set_logfp(nullptr);
  const std::string model = VELMORA_BENCH_POCKETSPHINX_MODELDIR;
  const std::string hmm = model + "/en-us/en-us", dict = model + "/en-us/cmudict-en-us.dict";
  const std::string grammar = (Korvane::GetPythonHome() / "whisper" / "commands.gram").string();
  // TRUE makes unknown options an error, and the closing nullptr ends the option list. Without
  // fillers the search follows the grammar's words alone.
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-jsgf",
                  grammar.c_str(), "-fsgusefiller", "no", nullptr);
  // A failed configuration and a failed decoder start both end up as null here, so one check
  // covers them.
  ps_decoder_t* ps = config ? ps_init(config) : nullptr;
  if (!ps) {
    std::fprintf(stderr, "PocketSphinx could not start with %s\n", grammar.c_str());
    std::exit(1);
  }
  const char* const phones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH", "SIL"};
  std::string loop = "#JSGF V1.0;\ngrammar loop;\npublic <loop> = (";
  const size_t phoneCount = sizeof(phones) / sizeof(phones[0]);
  for (size_t i = 0; i < phoneCount; ++i) {
    // A JSGF grammar is built from dictionary words, not phones, so each phone becomes a word of
    // its own: AA is added as "benchphoneaa" with the pronunciation AA. The prefix keeps these
    // apart from real entries.
    std::string word = std::string("benchphone") + phones[i];
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the last word asks the decoder to update its search, which saves a rebuild for each of
    // the other 39.
    ps_add_word(ps, word.c_str(), phones[i], i + 1 == phoneCount);
    loop += (i ? " | " : " ") + word;
  }
  loop += " )+;\n";
  // Read while the command grammar is still the active search, and copied because the decoder owns
  // the string.
  const char* const grammarSearch = ps_get_search(ps);
  const std::string commandsSearch = grammarSearch ? grammarSearch : "";
  // This only registers the loop under its name; ps_set_search is what switches to it.
  if (ps_set_jsgf_string(ps, "loop", loop.c_str()) < 0) {
    std::fprintf(stderr, "PocketSphinx did not take the phone loop\n");
    std::exit(1);
  }
  std::string ourText, peerText;
  // The refill is inside the timed step, so our figure includes handing over the samples.
  auto ours = [&] {
    fill();
    ourText = runner->Transcribe("voiceCommand", true);
  };
  // Each call opens and closes its own utterance, since the search may not change in the middle of
  // one. The whole recording is passed at once as a full utterance. A null hypothesis, when
  // nothing was recognised, becomes an empty string.
  auto search = [&](const char* name) {
    ps_set_search(ps, name);
    ps_start_utt(ps);
    ps_process_raw(ps, samples16.data(), samples16.size(), FALSE, TRUE);
    ps_end_utt(ps);
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    return std::string(hyp ? hyp : "");
  };
  auto peer = [&] {
    // Only this first result is kept; the next two searches run for their time alone.
    peerText = search(commandsSearch.c_str());
    search("loop");
    search(commandsSearch.c_str());
  };
  // One untimed run of each, so first-use costs stay out of the medians.
  ours();
  peer();
  std::vector<double> a, b;
  // Taking turns spreads any drift in the machine's speed over both sides.
  for (int i = 0; i < 5; ++i) {
    double start = NowMs();
    ours();
    a.push_back(NowMs() - start);
    start = NowMs();
    peer();
    b.push_back(NowMs() - start);
  }
  const double ratio = Median(a) / Median(b);
  std::printf("%-44s %9.1f ms   %-28s %9.1f ms   ratio %.2f (target <= 1.2) %s\n",
              "transcribe 2 s command (runner, module)", Median(a), "pocketsphinx, same 3 searches",
              Median(b), ratio, ratio <= 1.2 ? "met" : "MISSED");
  // The texts are printed but not checked: a fast time means little if the phrase was not heard.
  std::printf("  heard: ours \"%s\", peer \"%s\" (said \"%s\")\n", ourText.c_str(),
              peerText.c_str(), phrase.c_str());
  runner->Stop();
  // The decoder holds its own reference to the configuration, so the one from cmd_ln_init must be
  // dropped separately.
  ps_free(ps);
  cmd_ln_free_r(config);
}

}  // namespace

// A missed target shows only in the printed lines and the exit code stays 0; exit code 1 is for a
// setup step that failed.
int main() {
  ProcessCommandFigures();
  TranscriptionFigures();
  TaskManager::GetInstance()->WaitForAll();
  return 0;
}

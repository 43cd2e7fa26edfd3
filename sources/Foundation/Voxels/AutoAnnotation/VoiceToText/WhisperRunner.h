#pragma once
// Speech to text for the voice commands: the recorded samples of the wave
// writer become one WAV file, a speech-to-text engine turns it into text,
// and the file goes again. One transcription runs at a time; a caller that
// may wait sleeps until the runner is free (in steps of 50 ms, about 100 of
// them), so a new push-to-talk recording can start while an earlier
// transcription is still running.
//
// The recording is the user's voice: the file is made readable by its owner
// only (0600) in the user's own data folder, and deleted once transcribed.
//
// Transcribe blocks and is meant for a worker of the task pool; the other
// members may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WaveWriter;

// The engine behind the runner: one WAV file (16-bit PCM) in, its text out.
class SpeechToTextEngine {
 public:
  virtual ~SpeechToTextEngine() = default;
  // False (with a logged reason) when the file could not be transcribed.
  // Called on a thread of the runner's own, one call at a time.
  virtual bool Transcribe(const std::string& wavPath, std::string& text) = 0;
  // The same with how sure the engine is that the text is what was said,
  // 0..1; kNoConfidence from an engine that cannot tell.
  static constexpr float kNoConfidence = -1.0f;
  virtual bool TranscribeScored(const std::string& wavPath, std::string& text, float& confidence) {
    confidence = kNoConfidence;
    return Transcribe(wavPath, text);
  }
  // Makes the engine ready (loads its model); run once, on a pool worker,
  // before the engine is handed to a runner. False (logged) when it cannot:
  // the engine then answers every file with false.
  virtual bool Load() { return true; }
};

class WhisperRunner : public std::enable_shared_from_this<WhisperRunner> {
 public:
  // The waiting rules: while busy, up to kBusyWaitSteps sleeps of
  // kBusyWaitStepMs; while the engine works, polls every kPollStepMs.
  static constexpr int kBusyWaitStepMs = 50;
  static constexpr int kBusyWaitSteps = 100;
  static constexpr int kPollStepMs = 10;

  // The writer whose collected samples are transcribed (not owned; it must
  // outlive the runner). Without an engine the runner is loading: every
  // transcription is empty at once and no file is written.
  explicit WhisperRunner(WaveWriter* writer, std::shared_ptr<SpeechToTextEngine> engine = nullptr);
  WhisperRunner(const WhisperRunner&) = delete;
  WhisperRunner& operator=(const WhisperRunner&) = delete;

  // A ready engine (null: loading again).
  void SetEngine(std::shared_ptr<SpeechToTextEngine> engine);
  std::shared_ptr<SpeechToTextEngine> GetEngine() const;
  // Loads the engine on the shared task pool and then serves requests with
  // it; until then the runner is loading. Logs "Whisper Loading Time: %d".
  void LoadInBackground(std::shared_ptr<SpeechToTextEngine> engine);
  bool IsLoading() const { return m_loading.load(); }

  // The text of the samples collected so far; empty when the runner stays
  // busy (or is busy and `wait` is false), is loading or stopped, when the
  // file cannot be written ("Failed to write wave file for whisper
  // inference") or when the engine fails. `inputName` names the recording in
  // the log. `confidence`, when given, receives the engine's confidence in
  // the text (SpeechToTextEngine::kNoConfidence when it gives none or when
  // there is no text).
  std::string Transcribe(const std::string& inputName, bool wait, float* confidence = nullptr);
  bool IsBusy() const { return m_busy.load(); }
  // Ends the runner's service: a request waiting or running ends with the
  // empty text within one poll step, and later ones are refused.
  void Stop();
  bool IsStopped() const { return m_stop.load(); }
  // A whole WAV file (a presentation's narration) through the engine into
  // the transcript file at outputPath: the engine's own transcript JSON
  // when it gives one, else its text as one segment ending with the audio.
  // False (logged) without a loaded engine, while busy too long, or when
  // the engine or the write fails. Blocks: for a pool worker.
  bool TranscribeFile(const std::string& inputPath, const std::string& outputPath);
  // Forgets the writer before it goes; a transcription running then either
  // has its file already or gives the empty text.
  void DetachWriter();

 private:
  std::mutex m_writerMutex;
  WaveWriter* m_writer;
  mutable std::mutex m_engineMutex;
  std::shared_ptr<SpeechToTextEngine> m_engine;
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_loading{true};
  std::atomic<bool> m_stop{false};
};

// The engine of the shipped program: CMU PocketSphinx with its US English
// model. The decoder is made on first use and kept; audio at other rates
// than the model's 16 kHz is resampled linearly first.
class PocketSphinxEngine : public SpeechToTextEngine {
 public:
  // The folder holding "en-us/en-us", "en-us/en-us.lm.bin" and
  // "en-us/cmudict-en-us.dict"; empty: the model folder of the installed
  // package.
  explicit PocketSphinxEngine(std::string modelDir = {});
  // The phrases to listen for (lower-case words of the model's dictionary):
  // the decoder then picks the one it hears best instead of any English
  // sentence, which is far more reliable for short commands. Empty: the
  // model's whole language. Takes effect before the first transcription.
  void SetCommandPhrases(std::vector<std::string> phrases) { m_phrases = std::move(phrases); }
  ~PocketSphinxEngine() override;
  bool Transcribe(const std::string& wavPath, std::string& text) override;

  // Reads a 16-bit PCM WAV file, averaging the channels of a stereo one.
  // False with a reason for anything else.
  static bool ReadWave(const std::string& path, std::vector<int16_t>& samples, int& rate,
                       std::string& error);

 private:
  struct Decoder;
  std::string m_modelDir;
  std::vector<std::string> m_phrases;
  std::unique_ptr<Decoder> m_decoder;
};

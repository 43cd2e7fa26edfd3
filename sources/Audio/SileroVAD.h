#pragma once
// Tells whether the local user is speaking: the microphone audio gathered
// since the last check goes through the voice-activity model of the Python
// module "silero_vad", at most every 0.3 seconds of audio-scene time.
//
// The audio collects in the detector's own WAV writer ("whisperInput/VAD.wav"
// under ProgramData), whose header declares the rate the samples were
// captured at; a change of capture rate drops what was gathered at the old
// rate. The module is imported on a pool worker and the model loaded in the
// import's completion.
//
// Threads: construction, ProcessBuffer and destruction on the engine thread.
// A check never waits for the interpreter lock there: the model runs on a
// pool worker, and while one check is still running (for instance behind a
// transcription that holds the lock) later rounds are skipped and the chunks
// keep accumulating for the next one.

#include <atomic>
#include <memory>

#include "Audio/AudioScene.h"
#include "Audio/WaveWriter.h"

struct _object;

class SileroVAD : public VoiceActivityDetector {
 public:
  // Seconds of audio-scene time between checks.
  static constexpr double kCheckInterval = 0.3;

  SileroVAD();
  ~SileroVAD() override;
  SileroVAD(const SileroVAD&) = delete;
  SileroVAD& operator=(const SileroVAD&) = delete;

  void ProcessBuffer(const int16_t* samples, int count, float clock) override;
  bool GetIsVoiceDetected() const override { return m_state->voiceDetected.load(); }

  // Until the model is loaded every check answers that there is no voice.
  bool GetIsLoading() const { return m_state->loading.load(); }
  // A check is running on a worker.
  bool GetIsBusy() const { return m_state->busy.load(); }
  // How many checks have run the model (finished ones).
  int GetCheckCount() const { return m_state->checks.load(); }
  size_t GetPendingChunkCount() const { return m_writer.GetBufferCount(); }
  const WaveWriter& GetWaveWriter() const { return m_writer; }

  // The time of the last check, shared by every detector of the process.
  static double GetLastCheckTime();

 private:
  // What the workers share with the detector; it outlives a detector that is
  // destroyed while a check runs.
  struct State {
    // Drops the module and the model under the interpreter lock.
    ~State();
    std::atomic<bool> loading{true};
    std::atomic<bool> busy{false};
    std::atomic<bool> voiceDetected{false};
    std::atomic<int> checks{0};
    _object* module = nullptr;  // guarded by the interpreter lock
    _object* model = nullptr;   // guarded by the interpreter lock
  };

  WaveWriter m_writer;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

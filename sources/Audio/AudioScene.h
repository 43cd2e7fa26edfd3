#pragma once
// The engine's sound: its device choice and the microphone. Each update takes
// the captured samples in chunks; the last chunk gives the capture amplitude
// and feeds the voice-activity detector, when there is one. A chunk is the
// voice chunk the microphone is drained in.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "Audio/AudioDeviceSelector.h"

// What the scene asks of a voice-activity detector: every captured chunk with
// the scene clock, and whether the microphone carries speech now.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual void ProcessBuffer(const int16_t* samples, int count, float clock) = 0;
  virtual bool GetIsVoiceDetected() const = 0;
};

class AudioScene {
 public:
  // Samples per captured chunk (the chunk that also travels to a session).
  static constexpr int kChunkSamples = kCaptureChunkSamples;
  // One microphone chunk: signed 16-bit mono samples and when they were taken.
  // The layout is shared with the session packets and the world state.
  struct AudioBuffer {
    int16_t samples[kCaptureChunkSamples];
    double timestamp;
  };
  static_assert(sizeof(AudioBuffer) == 2720, "a voice chunk is stored and sent as 2720 bytes");

  AudioScene() = default;
  AudioScene(const AudioScene&) = delete;
  AudioScene& operator=(const AudioScene&) = delete;

  AudioDeviceSelector* GetDeviceSelector() { return &m_deviceSelector; }

  // Once per frame: advances the clock and takes every whole chunk the input
  // device has captured (only more than a chunk is taken, so one is always
  // left to grow).
  void Update(float dt);
  // The mean absolute sample value of the last captured chunk; 0 while no
  // input device is chosen.
  int GetCaptureAmplitude() const { return m_captureAmplitude; }
  // The detector's answer; false without a detector.
  bool GetIsVoiceDetected() const;
  void SetVoiceDetector(std::unique_ptr<VoiceActivityDetector> detector);
  double GetClock() const { return m_clock; }
  // The gain of everything played: kept as the setting "globalAudioGain"
  // (saved) and given to the output device's listener when one is open.
  void SetGlobalGain(float gain);

 private:
  AudioDeviceSelector m_deviceSelector;
  double m_clock = 0.0;
  std::array<int16_t, kChunkSamples> m_captureChunk{};
  int32_t m_captureAmplitude = 0;
  bool m_captureStarted = false;
  std::unique_ptr<VoiceActivityDetector> m_voiceDetector;
};

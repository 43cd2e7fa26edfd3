#pragma once
// The engine's sound: its device choice, and the voice chunk the microphone
// is drained in.
//
// Engine thread only.

#include <cstdint>

#include "Audio/AudioDeviceSelector.h"

class AudioScene {
 public:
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

 private:
  AudioDeviceSelector m_deviceSelector;
};

#pragma once
// The engine's sound: so far only its device choice.
//
// Engine thread only.

#include "Audio/AudioDeviceSelector.h"

class AudioScene {
 public:
  AudioScene() = default;
  AudioScene(const AudioScene&) = delete;
  AudioScene& operator=(const AudioScene&) = delete;

  AudioDeviceSelector* GetDeviceSelector() { return &m_deviceSelector; }

 private:
  AudioDeviceSelector m_deviceSelector;
};

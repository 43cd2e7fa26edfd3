#include "Audio/AudioScene.h"

#include <cstdlib>

#include <AL/al.h>

#include "ConfigSettings/ConfigManager.h"
#include "platform/AudioDevices.h"

void AudioScene::Update(float dt) {
  m_clock += static_cast<double>(dt);
  if (m_deviceSelector.GetCurrentInputDeviceName().empty()) {
    m_captureAmplitude = 0;
    return;
  }
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  // The default microphone is held from the start but records only once the
  // scene first listens.
  if (!m_captureStarted) {
    devices.StartCapture();
    m_captureStarted = true;
  }
  while (devices.CapturedSampleCount() > kChunkSamples) {
    if (!devices.TakeCapturedSamples(m_captureChunk.data(), kChunkSamples)) break;
    int64_t sum = 0;
    for (int16_t sample : m_captureChunk) sum += std::abs(static_cast<int>(sample));
    m_captureAmplitude = static_cast<int32_t>(sum / kChunkSamples);
    if (m_voiceDetector)
      m_voiceDetector->ProcessBuffer(m_captureChunk.data(), kChunkSamples,
                                     static_cast<float>(m_clock));
  }
}

bool AudioScene::GetIsVoiceDetected() const {
  return m_voiceDetector && m_voiceDetector->GetIsVoiceDetected();
}

void AudioScene::SetVoiceDetector(std::unique_ptr<VoiceActivityDetector> detector) {
  m_voiceDetector = std::move(detector);
}

void AudioScene::SetGlobalGain(float gain) {
  ConfigManager::SetFloatVariable("globalAudioGain", gain);
  if (Platform::GetAudioDevices().OutputContext()) alListenerf(AL_GAIN, gain);
}

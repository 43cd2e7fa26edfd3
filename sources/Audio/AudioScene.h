#pragma once
// The engine's sound scene: its device choice and the microphone, the voices
// of the other participants of a session, the join, leave and command tones,
// and the listener.
//
// Each update drains the microphone in chunks and hands every chunk to whoever
// takes audio now (the session client, the narration player while it redubs,
// the recorder, the WAV writer, the voice-activity detector), then plays each
// participant's newest chunk from the shared world state at that
// participant's head. A chunk is recognised as new by its time stamp alone.
//
// The scene finds its collaborators through the core at every update (so it
// may be built before them); a scene built with an explicit set of them uses
// those, and one built with neither only listens to the microphone.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioSource.h"

class Core;
class MultiplayerClient;
class NarrationPlayer;
class KeyFrameManager;
class CaptureManager;
class AudioRecorder;
class WaveWriter;
class DroneCamera;
class RoomManager;
namespace SB {
class VRWorldTransform;
}
namespace StateSync {
class WorldState;
}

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
  static constexpr int kChunkBytes = kCaptureChunkSamples * 2;
  // One voice source per session slot.
  static constexpr int kUserSlotCount = 32;
  // Remote voices and the tones are played at this rate.
  static constexpr int kVoiceSampleRate = 12000;
  // One microphone chunk: signed 16-bit mono samples and when they were taken.
  // The layout is shared with the session packets and the world state.
  struct AudioBuffer {
    int16_t samples[kCaptureChunkSamples];
    double timestamp;
  };
  static_assert(sizeof(AudioBuffer) == 2720, "a voice chunk is stored and sent as 2720 bytes");

  // The collaborators of a scene built without a core; any may be null.
  struct Services {
    MultiplayerClient* client = nullptr;
    StateSync::WorldState* worldState = nullptr;
    NarrationPlayer* narration = nullptr;
    KeyFrameManager* keyFrames = nullptr;
    CaptureManager* capture = nullptr;
    AudioRecorder* recorder = nullptr;
    WaveWriter* waveWriter = nullptr;
    DroneCamera* drone = nullptr;
    SB::VRWorldTransform* world = nullptr;
    RoomManager* room = nullptr;
  };

  // With a core in torch mode the scene makes the voice-activity detector.
  explicit AudioScene(Core* core = nullptr);
  explicit AudioScene(const Services& services);
  ~AudioScene();
  AudioScene(const AudioScene&) = delete;
  AudioScene& operator=(const AudioScene&) = delete;

  AudioDeviceSelector* GetDeviceSelector() { return &m_deviceSelector; }

  // Once per frame: advances the clock, re-creates the sources after an
  // output change, drains the microphone and plays the participants' voices.
  void Update(float dt);
  // The end of the recorder's recording, before it is finished: the
  // microphone is drained as in an update, then the recorder alone also
  // takes the part chunk left and the samples of its recorded time still on
  // their way from the sound server, waiting at most kRecordingTailSeconds
  // for them. Nothing is taken while no input device is chosen or the
  // recorder does not record.
  static constexpr double kRecordingTailSeconds = 0.3;
  void TakeRecordingTail();
  // The mean absolute sample value of the last captured chunk; 0 while no
  // input device is chosen. The pointer stays valid for the scene's life.
  int GetCaptureAmplitude() const { return m_captureAmplitude; }
  const int* GetCaptureAmplitudePtr() const { return &m_captureAmplitude; }
  // The mean absolute sample value last heard from that slot (0..31).
  int GetUserAmplitude(int slot) const { return m_userAmplitudes[static_cast<size_t>(slot)]; }
  float GetUserGain(int slot) const;
  void SetUserGain(int slot, float gain);
  // The detector's answer; false without a detector.
  bool GetIsVoiceDetected() const;
  void SetVoiceDetector(std::unique_ptr<VoiceActivityDetector> detector);
  VoiceActivityDetector* GetVoiceDetector() const { return m_voiceDetector.get(); }
  double GetClock() const { return m_clock; }
  // The gain of everything played: kept as the setting "globalAudioGain"
  // (saved, with the settings' change callback) and given to the listener.
  float GetGlobalGain() const;
  void SetGlobalGain(float gain);
  // The listener's gain only, nothing stored: what a volume slider gives
  // while it is still dragged (the release stores it with SetGlobalGain).
  void ApplyGlobalGain(float gain);
  // The listener at the point, facing `at` with `up`; at the origin with no
  // direction while the setting "useSpatialAudio" is off.
  void SetListenerPosition(const glm::vec3& position);
  void SetListenerOrientation(const glm::vec3& at, const glm::vec3& up);

  // The rising join tone (false) or the falling leave tone (true), and the
  // chime that tells the user a voice command is being listened for; each
  // plays on the tone source where it stands.
  void QueueTone(bool falling);
  void QueueCommandTone();
  // The samples of those sounds at 12000 Hz.
  static std::vector<int16_t> MakeTone(bool falling);
  static std::vector<int16_t> MakeCommandTone();

  // The sources, for whoever places or inspects them.
  AudioSource& GetUserSource(int slot) { return *m_userSources[static_cast<size_t>(slot)]; }
  AudioSource& GetToneSource() { return *m_toneSource; }

 private:
  Services Resolve() const;
  void CreateSources();
  void Capture(const Services& services, bool narrationPlayback);
  void PlayVoices(const Services& services, bool narrationPlayback);
  // The slot's head transform as shared, or its mirror-mode seat.
  glm::mat4 HeadTransform(const Services& services, int slot, int localSlot) const;
  void PlaceTone(const glm::mat4& head);
  // Takes the slot's newest chunk: false when it is not new.
  bool TakeChunk(const Services& services, int slot, bool muted);

  Core* m_core = nullptr;
  Services m_services;
  double m_clock = 0.0;
  // The selector comes first so that the sources die while their context is
  // alive.
  AudioDeviceSelector m_deviceSelector;
  AudioBuffer m_captureChunk{};
  AudioBuffer m_voiceChunk{};
  std::array<std::unique_ptr<AudioSource>, kUserSlotCount> m_userSources;
  std::unique_ptr<AudioSource> m_toneSource;
  std::array<int32_t, kUserSlotCount> m_userAmplitudes{};
  std::array<double, kUserSlotCount> m_lastTimestamps{};
  int m_captureAmplitude = 0;
  uint32_t m_previousSlots = 0;
  bool m_sessionRate = false;
  bool m_captureStarted = false;
  std::unique_ptr<VoiceActivityDetector> m_voiceDetector;
};

/*
 * Moves sound between the microphone, the shared world state and OpenAL. Update rebuilds the
 * sources if the output changed, resolves the collaborators once, and passes them through Capture
 * and then PlayVoices. Capture drains the device into m_captureChunk, while TakeChunk copies one
 * slot at a time into m_voiceChunk for PlayVoices to queue. Joins and leaves are found by
 * comparing the slot bits with those in m_previousSlots, and are sounded by generated tones on one
 * separate source. The listener functions act on OpenAL directly and need an output context.
 */
#include "Audio/AudioScene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <AL/al.h>
#include <glm/geometric.hpp>

#include "Audio/AudioRecorder.h"
#include "Audio/SileroVAD.h"
#include "Audio/WaveWriter.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/DroneCamera.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "platform/AudioDevices.h"
#include "platform/SeatPlacement.h"

namespace {

// Reads exactly kCaptureChunkSamples samples. Widening to int first lets -32768 become 32768,
// which does not fit 16 bits, and the 64-bit sum cannot overflow. The division drops the fraction.
int32_t MeanAbsolute(const int16_t* samples) {
  int64_t sum = 0;
  for (int i = 0; i < kCaptureChunkSamples; ++i) sum += std::abs(static_cast<int>(samples[i]));
  return static_cast<int32_t>(sum / kCaptureChunkSamples);
}

// The shared per-slot values the scene reads.
glm::mat4 SharedHead(const StateSync::WorldState& state, int slot) {
  // The slots' matrices lie back to back: slot 3 starts 3 * 64 = 192 bytes after the first.
  return state.GetRecordValue<glm::mat4>(StateSync::RecordOffset::HeadTransform +
                                         sizeof(glm::mat4) * static_cast<size_t>(slot));
}

int32_t SharedMean(const StateSync::WorldState& state, int slot) {
  return state.GetRecordValue<int32_t>(StateSync::RecordOffset::UserAudioBufferMeans +
                                       sizeof(int32_t) * static_cast<size_t>(slot));
}

}  // namespace

AudioScene::AudioScene(Core* core) : m_core(core) {
  CreateSources();
  if (m_core && m_core->GetTorchMode()) m_voiceDetector = std::make_unique<SileroVAD>();
}

AudioScene::AudioScene(const Services& services) : m_services(services) { CreateSources(); }

AudioScene::~AudioScene() {
  m_voiceDetector.reset();
  m_toneSource.reset();
  for (auto& source : m_userSources) source.reset();
}

// Assigning a new source destroys the old one, so references taken from GetUserSource or
// GetToneSource do not outlive this call.
void AudioScene::CreateSources() {
  for (auto& source : m_userSources) source = std::make_unique<AudioSource>();
  m_toneSource = std::make_unique<AudioSource>();
}

// Gives a copy of the pointers as they are now. Any of them may be null, and the users test for
// that.
AudioScene::Services AudioScene::Resolve() const {
  if (!m_core) return m_services;
  Services s;
  s.client = m_core->GetMultiplayerClient();
  s.worldState = m_core->GetWorldState();
  s.narration = m_core->GetNarrationPlayer();
  s.keyFrames = m_core->GetKeyFrameManager();
  s.capture = m_core->GetCaptureManager();
  s.recorder = m_core->GetAudioRecorder();
  s.waveWriter = m_core->GetWaveWriter();
  s.drone = m_core->GetDroneCamera();
  s.world = m_core->GetVRWorldTransform();
  s.room = m_core->GetRoom();
  return s;
}

void AudioScene::Update(float dt) {
  m_clock += static_cast<double>(dt);
  // Sources made on the old output died with its context.
  if (m_deviceSelector.GetIsContextDirty()) {
    // Done before anything below touches a source, since PlayVoices and the tones queue on them.
    CreateSources();
    if (NarrationPlayer* narration = Resolve().narration) narration->ResetAudioSource();
    m_deviceSelector.SetIsContextDirty(false);
  }
  const Services services = Resolve();
  const int narrationState = services.narration ? services.narration->GetState() : 0;
  const bool narrationPlayback = narrationState == 2 || narrationState == 3;

  Capture(services, narrationPlayback);
  // Reclaimed here and not in PlayVoices, which can return early while a tone is still playing
  // out.
  m_toneSource->ReclaimProcessedBuffers();
  PlayVoices(services, narrationPlayback);
}

void AudioScene::Capture(const Services& services, bool narrationPlayback) {
  if (m_deviceSelector.GetCurrentInputDeviceName().empty()) {
    m_captureAmplitude = 0;
    return;
  }
  // A session hears the microphone at its own rate; the device is opened
  // again (once) whenever that changes.
  const bool sessionVoice = services.client && services.client->GetState() == 2;
  // The remembered flag makes this run on a change and not on each update. The new rate is stored
  // before the device is chosen again; a recording started later reads the same global for its
  // file.
  if (sessionVoice != m_sessionRate) {
    m_sessionRate = sessionVoice;
    g_captureSampleRate = sessionVoice ? 12000 : 48000;
    const std::string name = m_deviceSelector.GetCurrentInputDeviceName();
    m_deviceSelector.SetInputDevice(name);
    m_captureStarted = true;
    // The name is asked for again because choosing the device can leave none selected.
    if (m_deviceSelector.GetCurrentInputDeviceName().empty()) {
      m_captureAmplitude = 0;
      return;
    }
  }
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  // The default microphone is held from the start but records only once the
  // scene first listens.
  if (!m_captureStarted) {
    devices.StartCapture();
    m_captureStarted = true;
  }
  // Strictly more than a chunk: the device always keeps one growing.
  while (devices.CapturedSampleCount() > kChunkSamples) {
    // Read again for each chunk, whereas sessionVoice and narrationPlayback keep the values they
    // had when the drain began.
    const int narrationState = services.narration ? services.narration->GetState() : 0;
    const bool drone = services.drone && services.drone->GetIsDroneEnabled();
    if (!devices.TakeCapturedSamples(m_captureChunk.samples, kChunkSamples)) break;
    m_captureAmplitude = MeanAbsolute(m_captureChunk.samples);
    m_captureChunk.timestamp = m_clock;
    if (m_voiceDetector)
      m_voiceDetector->ProcessBuffer(m_captureChunk.samples, kChunkSamples,
                                     static_cast<float>(m_clock));
    // The client and the narration exclude each other, with the client going first. The recorder
    // and the WAV writer below are independent of that choice and of one another.
    if (services.client && (sessionVoice || narrationState == 1 || drone))
      services.client->UpdateAudioBuffer(m_captureChunk.samples, kChunkBytes, m_clock);
    else if (services.narration && narrationPlayback && services.narration->GetIsRedubbingAudio())
      services.narration->UpdateAudioBuffer(m_captureChunk.samples, kChunkBytes, m_clock);
    if (services.recorder && services.recorder->GetRecordingState() == 1)
      services.recorder->EncodeChunk(m_captureChunk.samples, kChunkBytes);
    if (services.waveWriter && services.waveWriter->GetRecordingState() == 1)
      services.waveWriter->AddBuffer(m_captureChunk.samples, kChunkBytes);
  }
}

// Has to run before FreeEncoder, because it does nothing once the recorder has left state 1.
// Capture hands out the full chunks as usual; what is left in the device then goes to the recorder
// alone.
void AudioScene::TakeRecordingTail() {
  const Services services = Resolve();
  AudioRecorder* recorder = services.recorder;
  if (!recorder || recorder->GetRecordingState() != 1) return;
  if (m_deviceSelector.GetCurrentInputDeviceName().empty()) return;
  const int narrationState = services.narration ? services.narration->GetState() : 0;
  Capture(services, narrationState == 2 || narrationState == 3);
  // The recording ends now: samples that arrive later belong to it only as
  // far as its time goes, and the sound server hands them over within a
  // fragment's time.
  const int64_t wanted = recorder->GetSamplesOfRecordedTime();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kRecordingTailSeconds);
  Platform::IAudioDevices& devices = Platform::GetAudioDevices();
  std::vector<int16_t> tail;
  while (recorder->GetSamplesRecorded() < wanted) {
    // Capped at what is still missing, so the loop never takes the recording past its own time.
    const int count = static_cast<int>(
        std::min<int64_t>(devices.CapturedSampleCount(), wanted - recorder->GetSamplesRecorded()));
    if (count > 0) {
      tail.resize(static_cast<size_t>(count));
      if (!devices.TakeCapturedSamples(tail.data(), count)) break;
      recorder->EncodeChunk(tail.data(), count * 2);
      continue;
    }
    // The deadline is tested just when the device has nothing to give, so samples already there
    // are still taken after it.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Needs a world state; PlayVoices has checked it. Chair positions are passed on when the room has
// exactly 10 chairs, otherwise the list is empty.
glm::mat4 AudioScene::HeadTransform(const Services& services, int slot, int localSlot) const {
  glm::mat4 head = SharedHead(*services.worldState, slot);
  if (services.room && services.worldState->GetIsMirrorModeEnabled()) {
    const std::vector<glm::mat4> chairs = services.room->GetChairCount() == 10
                                              ? services.room->GetChairTransforms()
                                              : std::vector<glm::mat4>();
    PlaceAtSeat(head, slot, localSlot, chairs);
  }
  return head;
}

// Column 3 of the matrix is the head's position and column 2 its local z axis. The head looks
// along negative z, hence the minus sign.
void AudioScene::PlaceTone(const glm::mat4& head) {
  m_toneSource->SetPosition(glm::vec3(head[3]));
  m_toneSource->SetDirection(-glm::vec3(head[2]));
}

// Leaves the chunk in m_voiceChunk, which the next slot overwrites. Working on a copy also keeps
// the descrambling out of the shared state.
bool AudioScene::TakeChunk(const Services& services, int slot, bool muted) {
  const SB::FileHandle& audio = services.worldState->GetUserAudio();
  const size_t at = StateSync::WorldState::kAudioBlockSize * static_cast<size_t>(slot);
  // The shared block may be too small for this slot; the whole chunk has to fit before it is
  // copied.
  if (audio.GetSize() < at + sizeof(AudioBuffer)) return false;
  std::memcpy(&m_voiceChunk, audio.GetPointerConst() + at, sizeof(AudioBuffer));
  // The remembered stamps start at 0, so a block still stamped 0 counts as old.
  if (m_voiceChunk.timestamp == m_lastTimestamps[static_cast<size_t>(slot)]) return false;
  // Voices of others travel scrambled; the narration's own voice is stored
  // as recorded.
  if (slot != 0)
    MultiplayerClient::ScrambleVoice(m_voiceChunk.samples, kChunkBytes);
  const int32_t mean = SharedMean(*services.worldState, slot);
  // A shared mean of 0 is taken as missing, and the mean is then worked out from the samples,
  // after ScrambleVoice has run on them.
  m_userAmplitudes[static_cast<size_t>(slot)] =
      mean != 0 ? mean : MeanAbsolute(m_voiceChunk.samples);
  // Returns before the stamp is remembered: the amplitude is refreshed, but the chunk still counts
  // as new if the slot is no longer muted next time.
  if (muted) return true;
  m_lastTimestamps[static_cast<size_t>(slot)] = m_voiceChunk.timestamp;
  return true;
}

void AudioScene::PlayVoices(const Services& services, bool narrationPlayback) {
  if (!services.client || !services.worldState) {
    m_previousSlots = 0;
    return;
  }
  const bool drone = services.drone && services.drone->GetIsDroneEnabled();
  // With neither a session nor a playback the slot history is forgotten. An enabled drone camera
  // still goes on, so that amplitudes are kept up to date.
  if (!services.client->IsActiveState() && !narrationPlayback) {
    m_previousSlots = 0;
    if (!drone) return;
  }
  const uint32_t current = services.client->GetClientSlots();
  // A stored 0 means there is no history. Taking the current bits instead makes `changed` 0, so
  // participants who are already there when the scene starts listening cause no join tones.
  const uint32_t previous = m_previousSlots != 0 ? m_previousSlots : current;
  // With slots 0 and 1 before (binary 011) and 0 and 2 now (101), the result is 110: slot 1 has
  // left and slot 2 has joined.
  const uint32_t changed = previous ^ current;
  m_previousSlots = current;

  // In these cases no voice is queued from the shared state; just the amplitude of slot 0 is
  // updated. The slot history has already been stored above.
  if (services.narration &&
      (services.narration->GetIsRedubbingAudio() ||
       (narrationPlayback && services.narration->GetNarrationFormatVersion() > 1))) {
    m_userAmplitudes[0] = SharedMean(*services.worldState, 0);
    return;
  }

  const int sessionState = services.client->GetState();
  const int localSlot = services.client->GetUserId();
  const bool capturing = services.keyFrames && services.keyFrames->GetIsCapturing();
  const glm::vec3 anchor =
      services.world ? services.world->GetTransformedAnchor() : glm::vec3(0.0f);
  for (int j = 0; j < kUserSlotCount; ++j) {
    const uint32_t bit = 1u << j;
    // During playback no slot counts as empty, whatever its bit says. Without a session,
    // `narrationOnly` then leaves slot 0 as the one that is heard.
    const bool empty = !narrationPlayback && !(current & bit);
    const bool narrationOnly = sessionState != 2 && narrationPlayback && j != 0;
    bool muted = false;
    if (empty || j == localSlot || narrationOnly) {
      if (empty && (changed & bit)) {
        // The leave tone uses the head as last shared, without the mirror-mode seat that the join
        // tone below gets.
        PlaceTone(SharedHead(*services.worldState, j));
        QueueTone(true);
      }
      if (!drone) continue;
      // With the drone camera on, a skipped slot still runs through TakeChunk for its amplitude,
      // but its source is not touched.
      muted = true;
    }
    AudioSource& source = *m_userSources[static_cast<size_t>(j)];
    const glm::mat4 head = HeadTransform(services, j, localSlot);
    if (!muted) {
      source.ReclaimProcessedBuffers();
      glm::vec3 position(head[3]);
      // A head closer than 0.1 to the anchor is put exactly on it: one 0.05 away is moved, one 0.2
      // away is left alone.
      if (glm::distance(position, anchor) < 0.1f) position = anchor;
      source.SetPosition(position);
      source.SetDirection(-glm::vec3(head[2]));
    }
    // TakeChunk stands first so that it also runs for muted slots; with the operands swapped their
    // amplitudes would stop updating.
    if (TakeChunk(services, j, muted) && !muted) {
      // While key frames are captured the voice is not played on its source, but it still goes to
      // the capture manager.
      if (!capturing)
        source.QueueBuffer(m_voiceChunk.samples, kChunkBytes, kVoiceSampleRate, AL_FORMAT_MONO16);
      if (services.capture) services.capture->PushAudioBuffer(m_voiceChunk.samples, kChunkBytes, kVoiceSampleRate, 1);
    }
    // The local user's own slot is either skipped or muted by now, so joining a session does not
    // sound a tone for oneself.
    if (!muted && (changed & bit) && !(previous & bit)) {
      PlaceTone(head);
      QueueTone(false);
    }
  }
}

// The slot is not checked here; it must lie in 0..31.
float AudioScene::GetUserGain(int slot) const {
  return m_userSources[static_cast<size_t>(slot)]->GetGain();
}

void AudioScene::SetUserGain(int slot, float gain) {
  m_userSources[static_cast<size_t>(slot)]->SetGain(gain);
}

bool AudioScene::GetIsVoiceDetected() const {
  return m_voiceDetector && m_voiceDetector->GetIsVoiceDetected();
}

// The previous detector is destroyed. Null is allowed: Capture then skips the detector and
// GetIsVoiceDetected answers false.
void AudioScene::SetVoiceDetector(std::unique_ptr<VoiceActivityDetector> detector) {
  m_voiceDetector = std::move(detector);
}

float AudioScene::GetGlobalGain() const {
  // Stays 0 when there is no output context, since OpenAL calls need one.
  ALfloat gain = 0.0f;
  if (Platform::GetAudioDevices().OutputContext()) alGetListenerf(AL_GAIN, &gain);
  return gain;
}

void AudioScene::SetGlobalGain(float gain) {
  ApplyGlobalGain(gain);
  // The setter writes config.xml and calls the settings' change listener: a
  // second save would write the same file again.
  ConfigManager::SetFloatVariable("globalAudioGain", gain);
}

void AudioScene::ApplyGlobalGain(float gain) {
  if (Platform::GetAudioDevices().OutputContext()) alListenerf(AL_GAIN, gain);
}

void AudioScene::SetListenerPosition(const glm::vec3& position) {
  if (!Platform::GetAudioDevices().OutputContext()) return;
  // The setting is read at each call, so a change takes effect the next time the listener is
  // placed.
  const glm::vec3 at =
      ConfigManager::GetBoolVariable("useSpatialAudio") ? position : glm::vec3(0.0f);
  alListener3f(AL_POSITION, at.x, at.y, at.z);
}

void AudioScene::SetListenerOrientation(const glm::vec3& at, const glm::vec3& up) {
  if (!Platform::GetAudioDevices().OutputContext()) return;
  ALfloat orientation[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
  if (!ConfigManager::GetBoolVariable("useSpatialAudio"))
    for (ALfloat& value : orientation) value = 0.0f;
  alListenerfv(AL_ORIENTATION, orientation);
}

// 6000 samples last half a second at 12000 Hz. The rising tone starts near 300 Hz and the falling
// one, with m = 2, near 600 Hz. x drifts from 600 to about 900 or 300, and the amplitude from 8192
// to 14192 or 2192, which stays within 16 bits.
std::vector<int16_t> AudioScene::MakeTone(bool falling) {
  std::vector<int16_t> samples(6000);
  const float m = falling ? 2.0f : 1.0f;
  float x = 600.0f;
  int16_t a = 8192;
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(sinf(m * 0.00026179940f * x * static_cast<float>(i)) *
                                      static_cast<float>(a));
    a = static_cast<int16_t>(a + (falling ? -1 : 1));
    x += falling ? -0.05f : 0.05f;
  }
  return samples;
}

// Two strikes of the same chime, 1500 and 3000 samples, together 0.375 seconds at 12000 Hz. Each
// restarts the decay at full strength; the first has faded to about 8 percent when the second
// begins.
std::vector<int16_t> AudioScene::MakeCommandTone() {
  std::vector<int16_t> samples;
  samples.reserve(4500);
  for (int length : {1500, 3000}) {
    for (int i = 0; i < length; ++i) {
      const double e = std::exp(-0.0016438698483418558 * i);
      const float fi = static_cast<float>(i);
      // Three sines, each at twice the frequency of the one before and about half its strength.
      // Their peaks add up to at most 750 + 375 + 187 = 1312, far below the 16-bit limit.
      const int16_t p1 = static_cast<int16_t>(sinf(0.27397832f * fi) * 750 * e);
      const int16_t p2 = static_cast<int16_t>(p1 + sinf(0.54795665f * fi) * 375 * e);
      samples.push_back(static_cast<int16_t>(p2 + sinf(1.0959133f * fi) * 187 * e));
    }
  }
  return samples;
}

void AudioScene::QueueTone(bool falling) {
  const std::vector<int16_t> samples = MakeTone(falling);
  // The size is given in bytes: 6000 samples make 12000.
  m_toneSource->QueueBuffer(samples.data(), static_cast<int>(samples.size() * 2), kVoiceSampleRate,
                            AL_FORMAT_MONO16);
}

void AudioScene::QueueCommandTone() {
  const std::vector<int16_t> samples = MakeCommandTone();
  m_toneSource->QueueBuffer(samples.data(), static_cast<int>(samples.size() * 2), kVoiceSampleRate,
                            AL_FORMAT_MONO16);
}

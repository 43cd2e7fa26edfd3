/*
 * Plays PCM chunks through one OpenAL source by cycling a fixed set of buffers between
 * m_freeBuffers and the source's queue. QueueBuffer takes a buffer from the front of the list and
 * ReclaimProcessedBuffers puts played ones back, so without regular reclaiming the list runs
 * empty. m_valid is set once the source and its buffers both exist, and the other methods that
 * call OpenAL check it first.
 */
#include "Audio/AudioSource.h"

#include <AL/al.h>
#include <AL/alc.h>

#include "ConfigSettings/ConfigManager.h"

AudioSource::AudioSource() {
  if (!alcGetCurrentContext()) return;
  // Clears an error left by earlier calls, which would otherwise be taken for a failure of
  // alGenSources.
  alGetError();
  ALuint source = 0;
  alGenSources(1, &source);
  if (alGetError() != AL_NO_ERROR) return;
  ALuint buffers[kAudioSourceBufferCount] = {};
  alGenBuffers(kAudioSourceBufferCount, buffers);
  if (alGetError() != AL_NO_ERROR) {
    alDeleteSources(1, &source);
    return;
  }
  m_source = source;
  m_context = alcGetCurrentContext();
  m_valid = true;
  for (ALuint buffer : buffers) m_freeBuffers.push_back(buffer);
  alSourcef(m_source, AL_GAIN, 1.0f);
  alSourcef(m_source, AL_MAX_GAIN, 1.0f);
  // Voices are placed for direction only; distance does not lower them.
  alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
}

AudioSource::~AudioSource() {
  if (!m_valid) return;
  // A source whose context was replaced is gone with it; nothing to free.
  if (alcGetCurrentContext() != m_context) return;
  // Still-queued buffers are freed too, so none outlives the source.
  alSourceStop(m_source);
  // Stopping marks the queued buffers as processed, so this call moves them into m_freeBuffers for
  // the loop below to delete.
  ReclaimProcessedBuffers();
  alSourcei(m_source, AL_BUFFER, 0);
  alGetError();
  for (ALuint buffer : m_freeBuffers) alDeleteBuffers(1, &buffer);
  alDeleteSources(1, &m_source);
}

void AudioSource::QueueBuffer(const void* data, int byteCount, int sampleRate, int format) {
  if (!m_valid || m_freeBuffers.empty()) return;
  const ALuint buffer = m_freeBuffers.front();
  m_freeBuffers.pop_front();
  alBufferData(buffer, format, data, byteCount, sampleRate);
  alSourceQueueBuffers(m_source, 1, &buffer);
  ALint state = 0;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  // A source that ran dry has stopped and does not resume by itself. Restarting plays the queue
  // from its head, so played buffers must have been reclaimed before.
  if (state != AL_PLAYING) alSourcePlay(m_source);
}

void AudioSource::ReclaimProcessedBuffers() {
  if (!m_valid) return;
  alGetError();
  ALint processed = 0;
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  if (alGetError() != AL_NO_ERROR || processed <= 0) return;
  for (ALint i = 0; i < processed; ++i) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(m_source, 1, &buffer);
    if (alGetError() != AL_NO_ERROR) break;
    m_freeBuffers.push_back(buffer);
  }
}

void AudioSource::SetPosition(const glm::vec3& position) {
  if (!m_valid) return;
  const glm::vec3 at =
      ConfigManager::GetBoolVariable("useSpatialAudio") ? position : glm::vec3(0.0f);
  alSource3f(m_source, AL_POSITION, at.x, at.y, at.z);
}

void AudioSource::SetDirection(const glm::vec3& direction) {
  if (m_valid) alSource3f(m_source, AL_DIRECTION, direction.x, direction.y, direction.z);
}

void AudioSource::SetGain(float gain) {
  if (m_valid) alSourcef(m_source, AL_GAIN, gain);
}

float AudioSource::GetGain() const {
  ALfloat gain = 0.0f;
  if (m_valid) alGetSourcef(m_source, AL_GAIN, &gain);
  return gain;
}

#pragma once
// One streaming sound source: plays pushed PCM chunks in order from a small
// pool of buffers. A producer that runs ahead of playback loses chunks
// rather than building up latency.
//
// Made while a sound context is current and belongs to it. Without a context
// (no output device) the source is silent and every call does nothing.
//
// Engine thread only.

#include <list>

typedef struct ALCcontext_struct ALCcontext;

#include <glm/vec3.hpp>

constexpr int kAudioSourceBufferCount = 8;

class AudioSource {
 public:
  AudioSource();
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Queues one chunk (format AL_FORMAT_MONO16 or AL_FORMAT_STEREO16); dropped
  // when every buffer is queued. Starts the source when it is not playing.
  void QueueBuffer(const void* data, int byteCount, int sampleRate, int format);
  // Takes the buffers played since the last call back; call once per frame
  // before queuing.
  void ReclaimProcessedBuffers();

  // At the point while the setting "useSpatialAudio" is on, else at the origin.
  void SetPosition(const glm::vec3& position);
  void SetDirection(const glm::vec3& direction);
  void SetGain(float gain);
  float GetGain() const;

  unsigned GetSourceName() const { return m_source; }
  int GetFreeBufferCount() const { return static_cast<int>(m_freeBuffers.size()); }

 private:
  std::list<unsigned> m_freeBuffers;
  unsigned m_source = 0;
  ALCcontext* m_context = nullptr;
  bool m_valid = false;
};

#pragma once
// Collects microphone chunks in memory and writes them as one 16-bit mono PCM
// WAV file, the hand-over from capture to speech recognition.
//
// Chunks are appended on the engine thread while Write may run on a pool
// worker: the chunk list is guarded, and Write works on a copy.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/AudioScene.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBLocation.h"

class PresentationFile;

class WaveWriter {
 public:
  // The largest byte count AddBuffer takes: one whole chunk record.
  static constexpr int kMaxBufferBytes = static_cast<int>(sizeof(AudioScene::AudioBuffer));
  // The bytes of one chunk that reach the file: its samples.
  static constexpr int kChunkDataBytes = kCaptureChunkSamples * 2;

  WaveWriter() = default;

  // Stores the path with ".wav" appended, and the location it is relative to.
  void SetFilePath(const std::wstring& path, SB::Location::Type location);
  const std::wstring& GetFilePath() const { return m_path; }
  SB::Location::Type GetLocation() const { return m_location; }

  // Takes the capture rate in force now for the file's header.
  void StartRecording();
  void StopRecording() { m_recording = 0; }
  int GetRecordingState() const { return m_recording; }

  // Appends one chunk whose first byteCount bytes are copied from data; a
  // larger count than one record is refused (logged).
  void AddBuffer(const void* data, int byteCount);
  void ClearBuffers();
  size_t GetBufferCount() const;

  // Writes the file; false (logged) when there is nothing to write or the file
  // cannot be opened or written. The chunks stay.
  bool Write();

  uint32_t GetSampleRate() const { return m_sampleRate; }
  // The rate written to the header (the byte rate follows, 16-bit mono).
  void SetSampleRate(uint32_t rate) {
    m_sampleRate = rate;
    m_byteRate = 2 * rate;
  }

  // A narration's recording as a presentation stores it: records of an
  // 8-byte time, an unsigned 32-bit packet length and the packet, whose
  // states follow each other (an int32 identifier and its payload).
  // The narrator's voice (slot 0 of the "UserAudioBuffer" states) of all the
  // recordings, in order, becomes one 12000 Hz WAV file named after the
  // title in "whisperInput" of the user's data folder (which must exist).
  // Every other state is read by its shared-state processor into a scratch
  // world state, which moves the walk on. False (logged) for a title that
  // is not a plain file name (separators, "..", control bytes), when there
  // is no narrator audio, or when the file cannot be written.
  static constexpr int kMaxNarratorChunkBytes = 2708;
  bool WritePresentationAudio(const std::string& title,
                              const std::vector<SB::FileHandle>& recordings);
  bool WritePresentationAudio(const std::vector<SB::FileHandle>& recordings,
                              const std::wstring& path, SB::Location::Type location);
  // The same over a presentation: its title and its narrations' recordings
  // in presentation order; the second form writes to the path as given
  // (ending in ".wav").
  bool WritePresentationAudio(const PresentationFile& presentation);
  bool WritePresentationAudio(const PresentationFile& presentation, const std::wstring& path,
                              SB::Location::Type location);
  static bool IsPlainTitle(const std::string& title);

 private:
  uint32_t m_sampleRate = 48000;
  uint32_t m_byteRate = 96000;

  mutable std::mutex m_mutex;
  std::vector<AudioScene::AudioBuffer> m_buffers;

  std::wstring m_path;
  SB::Location::Type m_location = SB::Location::WorkingDir;
  std::atomic<int> m_recording{0};
};

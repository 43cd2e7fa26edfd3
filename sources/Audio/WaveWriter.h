#pragma once
// The writer of the microphone recording. Only its recording state is here
// so far: who starts a recording and where the samples go come with the
// voice work; the voice prompt ends a recording after a silence.
//
// Engine thread only.

#include <cstdint>

class WaveWriter {
 public:
  // 1 while recording, 0 otherwise.
  int32_t GetRecordingState() const { return m_recordingState; }
  void StartRecording() { m_recordingState = 1; }
  void StopRecording() { m_recordingState = 0; }

 private:
  int32_t m_recordingState = 0;
};

#pragma once
// The capture target that records a video: one rendered frame per video
// frame and the sound played meanwhile, encoded into an MP4 file (H.264, or
// HEVC for the panoramic and stereo modes, as stream 0; mono AAC-LC as
// stream 1). The capture manager asks it for frames and steps the recorded
// timeline by its frame clock, so the file's timing is that of the frame
// counter, never the wall clock.
//
// The file is written under a temporary name and takes its real name only
// once the encoders were drained and the trailer written (Finish, or the
// destructor), so a failed recording never leaves a file that looks
// finished. A set-up failure (no encoder, an odd frame size, a folder that
// cannot be written) is reported once, makes the receiver done at once, and
// leaves nothing behind. Engine thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "Capture/CaptureManager.h"

class Core;

class KeyFrameCaptureReceiver : public CaptureReciever {
 public:
  // `path` is the output without extension (".mp4" is appended);
  // `sampleRate` that of the mono 16-bit sound that will be pushed;
  // `endTimeMs` the length (2147483647: until SetEndTime).
  KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 size, int sampleRate, int endTimeMs,
                          Core* core);
  ~KeyFrameCaptureReceiver() override;
  KeyFrameCaptureReceiver(const KeyFrameCaptureReceiver&) = delete;
  KeyFrameCaptureReceiver& operator=(const KeyFrameCaptureReceiver&) = delete;

  glm::ivec2 GetFrameSize() const override { return m_size; }
  void OnFrame(const Raster& frame) override;
  void PushFrame(Raster frame) override;
  void OnAudio(const void* bytes, int byteCount) override;
  // The same sound through the name the audio code uses.
  void PushAudioBuffer(const char* data, int size) { OnAudio(data, size); }
  bool IsFrameNeeded() override;
  bool IsDone() override;
  bool IsOffscreen() override { return true; }
  glm::ivec2 GetSize() override { return m_size; }
  bool IsAlphaNeeded() override { return false; }
  float GetNextFrameTime() override;
  // The video ends once its frame count passes this many seconds.
  void SetEndTime(double seconds) override;
  float GetFOV() override { return 75.0f; }
  std::string GetFilePath() override { return m_fileName; }
  // Drains both encoders, writes the trailer and gives the file its name;
  // false with the reason when the recording failed (then no file is left).
  bool Finish(std::string& error) override;

  // Set-up and write failures so far; empty while all went well.
  const std::string& GetError() const { return m_error; }
  int GetFramesEncoded() const { return m_framesEncoded; }
  int GetFramesSkipped() const { return m_framesSkipped; }

 private:
  struct Encoder;
  void Fail(const std::string& message);
  bool Open(const std::string& path, int sampleRate);
  void EncodeAudioChunk(const uint8_t* chunk);

  Core* m_core;
  glm::ivec2 m_size;
  int m_sampleRate;
  std::string m_fileName;     // path + ".mp4"
  std::string m_partialName;  // where the muxer writes until Finish
  std::unique_ptr<Encoder> m_encoder;
  int32_t m_framesEncoded = 0;
  int32_t m_framesSkipped = 0;
  int64_t m_audioSamplesWritten = 0;
  float m_endTime = 0.0f;
  std::string m_error;
  bool m_finished = false;
};

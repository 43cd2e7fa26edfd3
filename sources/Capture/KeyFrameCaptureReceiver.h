#pragma once
// The capture target that records a video: one rendered frame per video
// frame and the sound played meanwhile, encoded into an MP4 file (H.264, or
// HEVC for the panoramic and stereo modes, as stream 0; mono AAC-LC as
// stream 1). The capture manager asks it for frames and steps the recorded
// timeline by its frame clock, so the file's timing is that of the frame
// counter, never the wall clock.
//
// Sound and pictures share one clock: frames held back before the first
// picture drop the sound of their time, later ones repeat the last picture,
// and sound is encoded only as far as the pictures go, so both streams end
// together (within one video frame).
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
  // The one sound rate of narration and presentation videos: whatever rate
  // each narration's sound has is resampled to it.
  static constexpr int kVideoSampleRate = 48000;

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
  // Sound of another rate or more channels is resampled to the video's mono
  // rate; sound with a time is placed there on the video's clock (a gap
  // before it becomes silence).
  void OnTimedAudio(const void* bytes, int byteCount, int sampleRate, int channels,
                    double time) override;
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
  // The recording fails with that reason: done at once, no file left.
  void Abort(const std::string& reason) override;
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
  // Encodes `samples` (at most one encoder frame) from `chunk`.
  void EncodeAudioChunk(const int16_t* chunk, int samples);
  // Appends mono samples at the video's rate to the sound not yet encoded.
  void AppendAudio(const int16_t* samples, size_t count);
  // Encodes the waiting sound up to `limit` samples of the video's time
  // (whole encoder frames only unless `partial`), once the video's first
  // picture has set where the sound starts.
  void EncodeWaitingAudio(int64_t limit, bool partial);
  // Samples of the video's rate in `frames` video frames.
  int64_t SamplesInFrames(int64_t frames) const;

  Core* m_core;
  glm::ivec2 m_size;
  int m_sampleRate;
  std::string m_fileName;     // path + ".mp4"
  std::string m_partialName;  // where the muxer writes until Finish
  std::unique_ptr<Encoder> m_encoder;
  int32_t m_framesEncoded = 0;
  int32_t m_framesSkipped = 0;
  int64_t m_audioSamplesWritten = 0;
  // The sound on the capture clock: every sample taken (with the silence
  // put into gaps) counts, from the clock's 0; the first m_audioStart of
  // them lie before the first picture (frames held back) and are dropped.
  int64_t m_audioTimeline = 0;
  int64_t m_audioStart = -1;  // unknown until the first picture
  int64_t m_audioDropped = 0;
  float m_endTime = 0.0f;
  std::string m_error;
  bool m_finished = false;
  bool m_aborted = false;
};

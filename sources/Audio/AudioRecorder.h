#pragma once
// Records the microphone into an MP3 or WAV file. It captures nothing itself:
// while it records, the audio scene hands it every microphone chunk.
//
// Engine thread only.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;

class AudioRecorder {
 public:
  enum Format { kMP3 = 0, kWAV = 1 };

  AudioRecorder() = default;
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Records into path + ".wav" (format 1) or path + ".mp3" (any other),
  // making the folder. A start that fails is logged and leaves the recorder
  // idle, with nothing held.
  void StartRecording(const std::string& path, int format);
  // An MP3 named by the current date and time, in a date-named folder under
  // the user's music folder that later automatic recordings share; never
  // over an earlier recording of the same second.
  void StartRecording();
  // folder/stem, or folder/stem_N with the smallest N >= 1, whichever names
  // no MP3 yet (without the extension).
  static std::string UnusedRecordingPath(const std::string& folder, const std::string& stem);
  // Encodes 16-bit mono samples; ignored while not recording.
  void EncodeChunk(const int16_t* samples, int32_t byteCount);
  // Ends the recording: encodes what is left, finishes and closes the file.
  void FreeEncoder();
  // While recording: the samples handed in so far, and how many the time
  // since the start holds at the recording's rate (what a recording that
  // lost none would have been handed by now, give or take the sound
  // server's delay). 0 while not recording.
  int64_t GetSamplesRecorded() const;
  int64_t GetSamplesOfRecordedTime() const;

  // The files in the folder of the automatic recordings, earliest first.
  std::vector<std::string> GetRecordingFileNames() const;
  const std::string& GetRecordingsFolder() const { return m_recordingsFolder; }
  int GetRecordingState() const { return m_recording; }

  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

 private:
  // Sends whole encoder frames from the pending samples (all of them, the
  // last frame short, when `flush`).
  void EncodePending(bool flush);
  void WritePackets();
  void Release();

  AVFormatContext* m_avFormatContext = nullptr;
  AVStream* m_audio_avstream = nullptr;
  AVCodecContext* m_encoder = nullptr;
  AVFrame* m_audioFrame = nullptr;
  int64_t m_samplesWritten = 0;
  std::chrono::steady_clock::time_point m_startTime;
  int64_t m_lastWrittenDts = -1;
  int m_recording = 0;
  std::string m_recordingsFolder;
  std::pair<bool, bool> m_menusDirty{false, false};

  // Samples of the last chunk that did not fill an encoder frame; they go
  // first into the next one.
  std::vector<int16_t> m_pending;
  std::string m_fileName;
};

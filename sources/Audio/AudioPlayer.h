#pragma once
// Plays one audio file (a narration's sound track, an MP3 or WAV file)
// through its own streaming source, at any speed without a change of pitch,
// with seeking, pause and volume; everything it plays also goes to the video
// capture.
//
// A decoding thread keeps a few seconds of filtered audio queued ahead of
// the playing position (so a long file never sits in memory whole); the
// engine thread moves the frames that are due to the sound device.
//
// Threads: the public operations run on the engine thread (they alone touch
// the sound library). The decoding thread only tries the decoder lock, so an
// open or seek in progress costs it one 10 ms round. Lock order: decoder
// lock, then queue lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AudioSource;
class CaptureManager;
class Core;
class KeyFrameManager;
struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;

// One decoded chunk of interleaved signed 16-bit PCM with its time stamps.
struct AudioFrame {
  std::vector<uint8_t> buffer;
  int32_t size = 0;
  int64_t pts = 0;
  int64_t time = 0;
};

class AudioPlayer {
 public:
  // Seconds of filtered audio the decoding thread keeps queued ahead.
  static constexpr double kSecondsAhead = 3.0;
  // Samples per channel of each queued frame (the last one may be shorter).
  static constexpr int kFrameSamples = 4800;

  // With a core, the key-frame manager and the capture are the core's.
  explicit AudioPlayer(Core* core);
  AudioPlayer(KeyFrameManager* keyFrames, CaptureManager* capture);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Opens the file (closing the one open) at position 0, paused; false, and
  // closed, when it cannot be read.
  bool Open(const char* path);
  void Close();
  void Play();
  void Pause();
  // Moves playback to that file time: false (logged) when nothing is open.
  bool Seek(double seconds);
  // Plays at that speed from the current file position. A speed that is not
  // a positive number is refused (logged): nothing changes.
  void SetPlaybackSpeed(float speed);
  double GetPlaybackSpeed() const { return m_speed; }
  void SetVolume(float gain);
  // Once per frame: plays the frames that are due.
  void Update(double dt);
  // A new source (what was queued on the old one is lost).
  void ResetAudioSource();

  bool GetIsOpen() const { return m_open; }
  bool GetIsPlaying() const { return m_playing; }
  // The file's sample rate while a file is open, else the capture rate.
  int GetSampleRate() const;
  // Seconds of file time played.
  double GetPosition() const { return m_position; }
  // Frames decoded and not yet played, and whether decoding has reached the
  // end of the file.
  size_t GetQueuedFrameCount() const;
  bool GetIsDecodedToEnd() const { return m_decodedToEnd; }
  AudioSource* GetAudioSource() const { return m_source.get(); }

 private:
  bool CreateTempoFilter();
  void FreeFilter();
  // One round of the decoding thread (decoder lock held).
  void DecodeToQueue();
  // Pulls every frame the filter has into the queue.
  void DrainFilter();
  double QueuedSeconds() const;
  void DiscardQueue();
  void ThreadLoop();

  Core* m_core = nullptr;
  KeyFrameManager* m_keyFrames = nullptr;
  CaptureManager* m_capture = nullptr;
  std::deque<AudioFrame> m_queue;  // guarded by the queue lock
  double m_position = 0.0;
  double m_speed = 1.0;
  AVFormatContext* m_input = nullptr;
  AVCodecContext* m_decoder = nullptr;
  AVFilterGraph* m_graph = nullptr;
  AVFilterContext* m_filterSource = nullptr;
  AVFilterContext* m_filterSink = nullptr;
  int m_stream = -1;
  std::atomic<bool> m_open{false};
  bool m_playing = false;
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_decodedToEnd{false};
  // Samples per second and channels of the filtered frames.
  int m_outputRate = 0;
  int m_outputChannels = 0;
  double m_outputTimeBase = 0.0;
  // Filtered time before which frames are dropped (set by Open and Seek;
  // guarded by the decoder lock).
  double m_dropBefore = 0.0;
  std::unique_ptr<AudioSource> m_source;
  std::thread m_thread;
  mutable std::mutex m_queueMutex;
  std::mutex m_decoderMutex;
};

#pragma once
// Plays a video file (MP4, an animated GIF, whatever FFmpeg opens) on the
// television of the virtual room, with its sound through a streaming source,
// and makes still thumbnails of video files.
//
// Every picture is shown letterboxed or pillarboxed to 4:3: it sits centred
// in a black box of that shape, and the box is the raster the room shows.
// At the end a GIF starts again; any other video goes back to its first
// frame and stops. A video keeps time with a narration being played or
// recorded.
//
// Threads: a decoding thread converts pictures (scaling, flip, placement) and
// sound ahead of time, about 1.5 seconds of pictures at most; the engine
// thread only hands finished rasters to the room and chunks to the sound
// device. The engine thread never waits for decoding: it only tries the
// queue lock. Lock order: decoder lock, then queue lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Audio/AudioPlayer.h"
#include "Foundation/Voxels/Raster.h"

class AudioSource;
class Core;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct SwrContext;
struct SwsContext;

class MP4Decoder {
 public:
  // How a picture of the video's size sits in the raster shown.
  struct PictureBox {
    int32_t width = 0;
    int32_t height = 0;
    float aspect = 4.0f / 3.0f;
    int32_t verticalOffset = 0;
    int32_t horizontalOffset = 0;
  };
  // The 4:3 box around a picture of that size (offsets 0 or negative).
  static PictureBox ComputePictureBox(int width, int height);

  explicit MP4Decoder(Core* core);
  ~MP4Decoder();
  MP4Decoder(const MP4Decoder&) = delete;
  MP4Decoder& operator=(const MP4Decoder&) = delete;

  // Opens the video stopped at its first frame; false, after telling the
  // user (a 5-second prompt), when it cannot be played.
  bool Open(const char* path);
  void Close();
  bool Play();
  bool Stop();
  bool IsOpen() const { return m_open; }
  bool GetIsPlaying() const { return m_playing; }
  // Once per frame on the engine thread: advances the video and shows the
  // picture that is due.
  void Update(double dt);
  // The picture last handed to the room's screen (empty before the first).
  const Raster& GetShownPicture() const { return m_shown; }
  // Seconds of video played.
  double GetClock() const { return m_clock; }

  // The first picture of the file's last video stream at its own size, first
  // row at the bottom; empty when the file has none that decodes.
  static Raster GetThumbnail(const char* path);

 private:
  struct VideoFrame {
    Raster picture;
    int64_t time = 0;
    int64_t duration = 0;
  };

  void ThreadLoop();
  void DecodeStep();
  bool DecodeVideoPacket(const struct AVPacket* packet);
  void DecodeAudioPacket(const struct AVPacket* packet);
  void PushPicture(const AVFrame* frame);
  void Rewind();
  void CloseLocked();
  bool Fail(const std::string& message, bool prompt = true);
  bool Advancing() const;

  Core* m_core = nullptr;
  std::deque<VideoFrame> m_videoQueue;  // guarded by the queue lock
  std::deque<AudioFrame> m_audioQueue;  // guarded by the queue lock
  PictureBox m_box;
  int32_t m_queueLimit = 90;
  std::atomic<double> m_clock{0.0};
  AVFormatContext* m_input = nullptr;
  AVCodecContext* m_audioDecoder = nullptr;
  AVCodecContext* m_videoDecoder = nullptr;
  const AVCodec* m_videoCodec = nullptr;
  SwsContext* m_scaler = nullptr;
  int m_audioStream = -1;
  int m_videoStream = -1;
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_playing{false};
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_endReached{false};
  std::atomic<int64_t> m_decodedDuration{0};
  std::atomic<bool> m_endOfFile{false};
  SwrContext* m_resampler = nullptr;
  // Time bases of the two streams in seconds per unit (set by Open).
  double m_videoTimeBase = 0.0;
  double m_audioTimeBase = 0.0;
  int m_audioRate = 0;
  int m_audioChannels = 0;
  bool m_isGif = false;
  std::shared_ptr<AudioSource> m_source;
  Raster m_shown;
  std::thread m_thread;
  std::mutex m_queueMutex;
  std::mutex m_decoderMutex;
};

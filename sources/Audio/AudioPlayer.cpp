/*
 * Decodes an audio file with FFmpeg on a background thread and hands the finished PCM frames to an
 * OpenAL source and the video capture. Data runs from the demuxer through the decoder and tempo
 * filter into m_queue, which Update empties as frames fall due. Two time scales meet here:
 * m_position is file time, while frame stamps and m_dropBefore are filtered time, which is file
 * time divided by m_speed. Open, Seek and a speed change rebuild the filter and replace the
 * source, so both scales start afresh together.
 */
#include "Audio/AudioPlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioSource.h"
#include "Audio/MP3Utils.h"
#include "Capture/CaptureManager.h"
#include "Core/Core.h"
#include "Narration/KeyFrameManager.h"
#include "SBFramework/SBAssert.h"

namespace {

// Ties the packet's lifetime to the scope, so each early return in DecodeToQueue frees it.
struct PlayerPacket {
  AVPacket* p = av_packet_alloc();
  ~PlayerPacket() { av_packet_free(&p); }
};

struct PlayerFrame {
  AVFrame* f = av_frame_alloc();
  ~PlayerFrame() { av_frame_free(&f); }
};

}  // namespace

// The core's managers are looked up at each update: the narration player
// (and so this player) is made before the capture manager.
AudioPlayer::AudioPlayer(Core* core) : AudioPlayer(nullptr, nullptr) { m_core = core; }

AudioPlayer::AudioPlayer(KeyFrameManager* keyFrames, CaptureManager* capture)
    : m_keyFrames(keyFrames), m_capture(capture) {
  // Started in the body, once all members including both mutexes are initialized. Until Open
  // succeeds its rounds find m_open false and do nothing.
  m_thread = std::thread([this] { ThreadLoop(); });
  m_source = std::make_unique<AudioSource>();
}

AudioPlayer::~AudioPlayer() {
  // Close waits for a decoding round in progress to release the lock. The thread must then be
  // joined before the members go, since destroying a joinable std::thread ends the process.
  Close();
  m_running = false;
  if (m_thread.joinable()) m_thread.join();
  m_source.reset();
}

void AudioPlayer::ThreadLoop() {
  while (m_running) {
    const auto start = std::chrono::steady_clock::now();
    if (m_decoderMutex.try_lock()) {
      DecodeToQueue();
      m_decoderMutex.unlock();
    }
    // Rounds start at least 10 ms apart: after 4 ms of decoding the thread sleeps about 6 ms, and
    // after a longer round it goes on at once.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10));
  }
}

bool AudioPlayer::Open(const char* path) {
  std::unique_lock<std::mutex> lock(m_decoderMutex);
  if (m_open) {
    // Close takes the same non-recursive mutex, so holding it across the call would deadlock.
    lock.unlock();
    Close();
    lock.lock();
  }
  m_playing = false;
  if (!MP3Utils::OpenInputFile(path, &m_input, &m_decoder)) {
    // Null pointers keep GetSampleRate on its fallback after a failed open.
    m_input = nullptr;
    m_decoder = nullptr;
    return false;
  }
  m_stream = MP3Utils::GetAudioStreamIndex(m_input);
  m_position = 0.0;
  m_dropBefore = 0.0;
  m_decodedToEnd = false;
  CreateTempoFilter();
  ResetAudioSource();
  m_open = true;
  return true;
}

void AudioPlayer::Close() {
  {
    std::lock_guard<std::mutex> lock(m_decoderMutex);
    if (m_open) {
      MP3Utils::CloseInputFile(&m_input, &m_decoder);
      FreeFilter();
      m_open = false;
      m_playing = false;
    }
    m_decodedToEnd = false;
  }
  // By now m_open is false, so the decoding thread can add nothing after the queue is emptied.
  DiscardQueue();
}

void AudioPlayer::Play() {
  m_playing = true;
  // OpenAL calls need a current context; without one only the playing flag changes, and Update
  // still advances the position.
  if (m_source && m_source->GetSourceName() && alcGetCurrentContext())
    alSourcePlay(m_source->GetSourceName());
}

void AudioPlayer::Pause() {
  m_playing = false;
  if (m_source && m_source->GetSourceName() && alcGetCurrentContext())
    alSourcePause(m_source->GetSourceName());
}

bool AudioPlayer::Seek(double seconds) {
  if (!m_open) {
    VLERROR("Audio file must be open to seek");
    return false;
  }
  std::lock_guard<std::mutex> lock(m_decoderMutex);
  // A filter graph that has been given its end mark accepts no more frames, so seeking after the
  // end of the file needs a new one.
  FreeFilter();
  CreateTempoFilter();
  // The tempo filter's time line starts with the file: decoding always goes
  // back to the start and drops what ends before the target.
  if (av_seek_frame(m_input, m_stream, 0, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0) return false;
  // Drops what the decoder still buffers and lets it take packets again after the end-of-file
  // drain.
  avcodec_flush_buffers(m_decoder);
  DiscardQueue();
  m_position = seconds;
  // Converts the target to filtered time: seeking to 10 s at speed 2 gives 5 s, because the filter
  // squeezes ten seconds of file into five.
  m_dropBefore = seconds / m_speed;
  m_decodedToEnd = false;
  ResetAudioSource();
  return true;
}

void AudioPlayer::SetPlaybackSpeed(float speed) {
  // The negated comparison also catches NaN, for which every ordering test is false; isfinite then
  // rejects infinity.
  if (!(speed > 0.0f) || !std::isfinite(speed)) {
    VLERROR("Playback speed %g refused: it must be a positive number", static_cast<double>(speed));
    return;
  }
  if (static_cast<double>(speed) == m_speed) return;
  m_speed = speed;
  // Seek builds the filter and the drop time from m_speed, so the new speed must be stored first.
  // With nothing open, Seek only logs, and the stored speed applies at the next Open.
  Seek(m_position);
}

void AudioPlayer::SetVolume(float gain) {
  if (m_source) m_source->SetGain(gain);
}

void AudioPlayer::ResetAudioSource() { m_source = std::make_unique<AudioSource>(); }

int AudioPlayer::GetSampleRate() const {
  return m_decoder ? m_decoder->sample_rate : g_captureSampleRate;
}

size_t AudioPlayer::GetQueuedFrameCount() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_queue.size();
}

bool AudioPlayer::CreateTempoFilter() {
  // At speed 1 the samples pass as they are: the tempo filter re-times
  // its windows (by some milliseconds each) even when asked for no change.
  char speed[64];
  std::snprintf(speed, sizeof(speed), "atempo=%f", m_speed);
  // The output is forced to interleaved 16-bit mono or stereo because DrainFilter copies a single
  // data plane and Update knows just those two formats. With p=0 the last frame stays short
  // instead of being padded with silence.
  const std::string description = std::string(m_speed == 1.0 ? "anull" : speed) +
                                  ",aformat=sample_fmts=s16:channel_layouts=mono|stereo"
                                  ",asetnsamples=n=" +
                                  std::to_string(kFrameSamples) + ":p=0";
  AVCodecContext* decoders[1] = {m_decoder};
  if (!MP3Utils::CreateFilterGraph(&m_graph, 1, &m_filterSource, decoders, &m_filterSink,
                                   description.c_str())) {
    // Leaves m_filterSink null, which makes DecodeToQueue return at once.
    FreeFilter();
    return false;
  }
  // Taken from the sink, since the queued frames have its format and the byte counts and due times
  // are computed from these values.
  m_outputRate = av_buffersink_get_sample_rate(m_filterSink);
  m_outputTimeBase = av_q2d(av_buffersink_get_time_base(m_filterSink));
  m_outputChannels = av_buffersink_get_channels(m_filterSink);
  return true;
}

void AudioPlayer::FreeFilter() {
  avfilter_graph_free(&m_graph);
  m_graph = nullptr;
  m_filterSource = nullptr;
  m_filterSink = nullptr;
}

void AudioPlayer::DiscardQueue() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  // Swapping with a temporary also releases the deque's memory, which clear() need not do.
  std::deque<AudioFrame>().swap(m_queue);
}

double AudioPlayer::QueuedSeconds() const {
  // Both are zero until a filter has been built, and they are divisors below.
  if (m_outputRate <= 0 || m_outputChannels <= 0) return 0.0;
  int64_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (const AudioFrame& frame : m_queue) bytes += frame.size;
  }
  // Two bytes per sample: at 48000 Hz stereo a second takes 192000 bytes, so 576000 queued bytes
  // make 3 s.
  return static_cast<double>(bytes) / (2.0 * m_outputChannels * m_outputRate);
}

void AudioPlayer::DrainFilter() {
  PlayerFrame filtered;
  // Ends when the sink needs more input or has reached its end; both come back as negative codes.
  while (av_buffersink_get_frame(m_filterSink, filtered.f) >= 0) {
    const int samples = filtered.f->nb_samples;
    // End of the frame in filtered seconds. With a drop time of 5 s, a 0.1 s frame starting at 4.8
    // is dropped, while one starting at 4.95 spans the target and is kept whole.
    const double end = static_cast<double>(filtered.f->pts) * m_outputTimeBase +
                       static_cast<double>(samples) / m_outputRate;
    // Frames ending before the target of the last seek are skipped.
    if (end >= m_dropBefore) {
      AudioFrame frame;
      frame.size = 2 * m_outputChannels * samples;
      frame.buffer.assign(filtered.f->data[0], filtered.f->data[0] + frame.size);
      frame.pts = filtered.f->pts;
      frame.time = filtered.f->best_effort_timestamp;
      std::lock_guard<std::mutex> lock(m_queueMutex);
      m_queue.push_back(std::move(frame));
    }
    av_frame_unref(filtered.f);
  }
}

void AudioPlayer::DecodeToQueue() {
  if (!m_open || m_decodedToEnd || !m_filterSink) return;
  PlayerPacket packet;
  PlayerFrame decoded;
  const AVRational streamBase = m_input->streams[m_stream]->time_base;
  const AVRational sampleBase = AVRational{1, m_decoder->sample_rate};
  // Every frame a packet yields goes through the filter, so no audio is lost.
  auto filterDecoded = [&]() {
    while (true) {
      const int ret = avcodec_receive_frame(m_decoder, decoded.f);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        VLERROR("Error: Failed to receive frame from decoder");
        return;
      }
      // Restates the stamp in samples: 500 in a 1/1000 time base becomes 24000 at 48000 Hz. Frames
      // without a stamp are passed on as they are.
      if (decoded.f->pts != AV_NOPTS_VALUE)
        decoded.f->pts = av_rescale_q(decoded.f->pts, streamBase, sampleBase);
      // On success the filter takes over the frame's reference and leaves the frame empty for
      // reuse; on failure it is still ours to release.
      if (av_buffersrc_add_frame_flags(m_filterSource, decoded.f, 0) < 0) {
        av_frame_unref(decoded.f);
        VLERROR("Error submitting the frame to the filtergraph:");
        continue;
      }
      DrainFilter();
    }
  };
  // Measured in filtered seconds, so the reserve lasts about three seconds of listening at any
  // speed.
  while (QueuedSeconds() < kSecondsAhead) {
    const int read = av_read_frame(m_input, packet.p);
    if (read < 0) {
      // The end: what the decoder and the tempo filter still hold.
      if (avcodec_send_packet(m_decoder, nullptr) >= 0) filterDecoded();
      if (av_buffersrc_add_frame_flags(m_filterSource, nullptr, 0) >= 0) DrainFilter();
      m_decodedToEnd = true;
      return;
    }
    // Packets of other streams, such as embedded cover art, are released unused.
    if (packet.p->stream_index != m_stream) {
      av_packet_unref(packet.p);
      continue;
    }
    const int sent = avcodec_send_packet(m_decoder, packet.p);
    // The decoder keeps its own reference to the data, so the packet can be released whether or
    // not it was accepted.
    av_packet_unref(packet.p);
    if (sent < 0) {
      VLERROR("Error: Failed to send packet to decoder");
      return;
    }
    filterDecoded();
  }
}

void AudioPlayer::Update(double dt) {
  if (!m_open) return;
  // Done before the playing test, so finished buffers are reclaimed while paused too.
  if (m_source) m_source->ReclaimProcessedBuffers();
  if (!m_playing) return;
  KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : m_keyFrames;
  CaptureManager* capture = m_core ? m_core->GetCaptureManager() : m_capture;
  const bool capturing = keyFrames && keyFrames->GetIsCapturing();
  const int format = m_outputChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_position += dt * m_speed;
  // Back to filtered time for comparison with the stamps: at speed 2, position 10 s makes frames
  // stamped up to 5 s due.
  const double due = m_position / m_speed;
  const double base = m_outputTimeBase;
  while (!m_queue.empty()) {
    AudioFrame& frame = m_queue.front();
    // Frames are queued in playing order, so the first one not yet due ends the pass.
    if (static_cast<double>(frame.pts) * base > due) break;
    // While key frames are being captured the frame is not played aloud, but it still goes to the
    // capture and leaves the queue on time.
    if (!capturing && m_source)
      m_source->QueueBuffer(frame.buffer.data(), frame.size, m_outputRate, format);
    // The frame's place on the narration clock: its time stamp in file time.
    if (capture)
      capture->PushAudioBuffer(frame.buffer.data(), frame.size, m_outputRate, m_outputChannels,
                               static_cast<double>(frame.pts) * base * m_speed);
    m_queue.pop_front();
  }
}

/*
 * Turns a video file into timed pictures and sound chunks and presents them against a clock.
 * ThreadLoop keeps calling DecodeStep, which reads packets and fills two queues; Update adds the
 * frame time to the clock and takes out whatever has become due. The FFmpeg contexts are used
 * under the decoder lock, while the clock and the state flags are atomics that both threads read.
 * Play has no effect until Open has succeeded. The end is a handshake: DecodeStep marks the file
 * as read out, Update marks the last picture as shown, and then Rewind goes back to the start.
 */
#include "Audio/MP4Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <AL/al.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Audio/AudioSource.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/NarrationPlayer.h"

namespace {

// For a code FFmpeg does not know, av_strerror still writes a generic text with the number in it.
std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Frees the packet on every way out of a function, including early returns. Between reads the user
// still has to unref it, because av_read_frame does not release the data of the packet before.
struct VideoPacket {
  AVPacket* p = av_packet_alloc();
  ~VideoPacket() { av_packet_free(&p); }
};

// Owns one frame that is reused for a whole receive loop; the loops unref it after each picture or
// sound chunk.
struct DecodedFrame {
  AVFrame* f = av_frame_alloc();
  ~DecodedFrame() { av_frame_free(&f); }
};

// Scales the frame to RGBA and places it in a new black raster of the box,
// flipped (the first raster row is the picture's bottom row).
Raster ConvertPicture(SwsContext* scaler, const AVFrame* frame, const MP4Decoder::PictureBox& box) {
  const int w = frame->width;
  const int h = frame->height;
  const int x0 = -box.horizontalOffset;
  const int y0 = -box.verticalOffset;
  // A picture that does not fit in the box gives an empty raster, which keeps the row copies below
  // within the raster. Update does not show empty rasters.
  if (x0 < 0 || y0 < 0 || x0 + w > box.width || y0 + h > box.height) return Raster();
  // The scaler's vector code may write a little past the last row.
  thread_local std::vector<uint8_t> rgba;
  rgba.resize(static_cast<size_t>(w) * (h + 1) * 4 + 256);
  uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
  int strides[4] = {4 * w, 0, 0, 0};
  sws_scale(scaler, frame->data, frame->linesize, 0, h, planes, strides);
  Raster raster(Raster::RGBA8, glm::ivec3(box.width, box.height, 1));
  uint8_t* out = raster.GetData();
  if (!out) return Raster();
  const size_t stride = static_cast<size_t>(box.width) * 4;
  // Row 0 of the picture goes to the highest raster row of its area. For 1920x1080 in a 1920x1440
  // box y0 is 180, so row 0 lands in raster row 1259 and row 1079 in row 180; the rows outside
  // that range stay black.
  for (int row = 0; row < h; ++row)
    std::memcpy(out + static_cast<size_t>(y0 + h - 1 - row) * stride + static_cast<size_t>(x0) * 4,
                rgba.data() + static_cast<size_t>(row) * w * 4, static_cast<size_t>(w) * 4);
  return raster;
}

}  // namespace

// Keeps the side that already fills the 4:3 shape and enlarges the other, so the picture itself is
// not scaled. 1920x1080 gives a 1920x1440 box with vertical offset -180; 720x1280 gives 1706x1280
// with horizontal offset -493. A size of zero or less gives an empty box.
MP4Decoder::PictureBox MP4Decoder::ComputePictureBox(int width, int height) {
  PictureBox box;
  if (width <= 0 || height <= 0) return box;
  if (static_cast<float>(width) / static_cast<float>(height) >= box.aspect) {
    box.width = width;
    box.height = static_cast<int32_t>(static_cast<float>(width) * 0.75f) & ~1;
  } else {
    box.width = static_cast<int32_t>(static_cast<float>(height) * box.aspect) & ~1;
    box.height = height;
  }
  box.verticalOffset = (height - box.height) / 2;
  box.horizontalOffset = (width - box.width) / 2;
  return box;
}

MP4Decoder::MP4Decoder(Core* core) : m_core(core) {
  // Started in the body, when all members exist: the loop uses the two mutexes, which are declared
  // after the thread member.
  m_thread = std::thread([this] { ThreadLoop(); });
}

MP4Decoder::~MP4Decoder() {
  Close();
  // The loop looks at this flag once per round, so the join waits at most for the round in
  // progress. After Close that round finds nothing open and does no decoding.
  m_running = false;
  if (m_thread.joinable()) m_thread.join();
  m_source.reset();
}

// Returns false in every case, so that Open can report and leave in one statement. Without a core
// or a menu the message goes to the console alone.
bool MP4Decoder::Fail(const std::string& message, bool prompt) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  if (prompt && m_core)
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) menus->ShowPrompt(message, 5.0f);
  return false;
}

bool MP4Decoder::Open(const char* path) {
  // Held until Open returns. The decoding thread only tries this lock, so it skips its rounds
  // meanwhile and never sees half-built contexts.
  std::unique_lock<std::mutex> lock(m_decoderMutex);
  if (m_open) {
    // Close takes the same non-recursive mutex, so it has to be released first or this thread
    // would block itself. Close also empties the queues of the previous video.
    lock.unlock();
    Close();
    lock.lock();
  }
  m_playing = false;
  m_input = nullptr;
  m_audioDecoder = nullptr;
  m_videoDecoder = nullptr;
  m_videoCodec = nullptr;
  m_decodedDuration = 0;
  m_endOfFile = false;
  m_endReached = false;
  int ret = avformat_open_input(&m_input, path, nullptr, nullptr);
  if (ret < 0) {
    m_input = nullptr;
    std::printf("Could not open file %s: %s\n", path, ErrorText(ret).c_str());
    return Fail("Could not open file: " + ErrorText(ret));
  }
  if (avformat_find_stream_info(m_input, nullptr) < 0) {
    CloseLocked();
    return Fail("Could not find stream information");
  }
  av_dump_format(m_input, 0, path, 0);
  m_audioStream = -1;
  m_videoStream = -1;
  for (unsigned i = 0; i < m_input->nb_streams; ++i) {
    const AVMediaType type = m_input->streams[i]->codecpar->codec_type;
    // The first stream of each kind is the one played; packets of other streams are dropped in
    // DecodeStep.
    if (type == AVMEDIA_TYPE_AUDIO && m_audioStream < 0) m_audioStream = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_VIDEO && m_videoStream < 0) m_videoStream = static_cast<int>(i);
  }
  // Not a failure: without a sound stream the audio decoder stays null and the video plays
  // silently.
  if (m_audioStream < 0) std::printf("Could not find audio stream\n");
  if (m_videoStream < 0) {
    CloseLocked();
    return Fail("Could not find video stream");
  }
  AVStream* video = m_input->streams[m_videoStream];
  m_videoCodec = avcodec_find_decoder(video->codecpar->codec_id);
  if (!m_videoCodec) {
    CloseLocked();
    return Fail("Could not find video codec");
  }
  m_videoDecoder = avcodec_alloc_context3(m_videoCodec);
  // As many decoding threads as the codec and the machine allow.
  if (m_videoDecoder) m_videoDecoder->thread_count = 0;
  if (!m_videoDecoder || avcodec_parameters_to_context(m_videoDecoder, video->codecpar) < 0 ||
      avcodec_open2(m_videoDecoder, m_videoCodec, nullptr) < 0) {
    CloseLocked();
    return Fail("Could not open video codec");
  }
  m_videoDecoder->pkt_timebase = video->time_base;
  // This level holds for the whole process, not just this file. It comes after av_dump_format,
  // which prints through the same log.
  av_log_set_level(AV_LOG_QUIET);
  const int w = m_videoDecoder->width;
  const int h = m_videoDecoder->height;
  // Source and target have the same size, so the scaler changes the pixel format and nothing else.
  // Placement in the box is done by ConvertPicture.
  m_scaler = sws_getContext(w, h, m_videoDecoder->pix_fmt, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                            nullptr, nullptr, nullptr);
  if (!m_scaler) {
    CloseLocked();
    return Fail("Could not open video codec");
  }
  m_box = ComputePictureBox(w, h);
  const int rate = static_cast<int>(av_q2d(video->avg_frame_rate));
  // One and a half seconds of pictures, with the rate cut to a whole number first: 30 per second
  // gives 45, 29.97 gives 29 + 14 = 43. A rate below one gives 90.
  m_queueLimit = rate < 1 ? 90 : rate + rate / 2;
  m_videoTimeBase = av_q2d(video->time_base);
  m_isGif = std::strcmp(m_input->iformat->name, "gif") == 0;

  if (m_audioStream >= 0) {
    AVStream* audio = m_input->streams[m_audioStream];
    // When FFmpeg has no decoder for the sound, the block is skipped and the video opens without
    // it. A decoder that exists but cannot be set up makes the whole Open fail.
    if (const AVCodec* codec = avcodec_find_decoder(audio->codecpar->codec_id)) {
      m_audioDecoder = avcodec_alloc_context3(codec);
      if (!m_audioDecoder) {
        std::fprintf(stderr, "Error: Could not allocate codec context\n");
        CloseLocked();
        return Fail("Could not allocate codec context");
      }
      if (avcodec_parameters_to_context(m_audioDecoder, audio->codecpar) < 0 ||
          avcodec_open2(m_audioDecoder, codec, nullptr) < 0) {
        std::fprintf(stderr, "Error: Could not open codec\n");
        CloseLocked();
        return Fail("Could not open codec");
      }
      m_audioDecoder->pkt_timebase = audio->time_base;
      m_audioTimeBase = av_q2d(audio->time_base);
      m_audioRate = m_audioDecoder->sample_rate;
      // The sound device plays mono or stereo: more channels are mixed down
      // to two rather than played as garbled stereo.
      m_audioChannels = m_audioDecoder->ch_layout.nb_channels == 1 ? 1 : 2;
      AVChannelLayout out;
      av_channel_layout_default(&out, m_audioChannels);
      // The rate is the same on both sides; only the sample format and the channel count are
      // converted, to interleaved 16-bit in one or two channels.
      ret = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, m_audioRate,
                                &m_audioDecoder->ch_layout, m_audioDecoder->sample_fmt, m_audioRate,
                                0, nullptr);
      av_channel_layout_uninit(&out);
      if (ret < 0 || swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
        std::fprintf(stderr, "Error: Could not open codec\n");
        CloseLocked();
        return Fail("Could not open codec");
      }
      m_source = std::make_shared<AudioSource>();
      m_source->SetGain(1.0f);
    }
  }
  // Set only when everything above is built; every failing return leaves it false, and DecodeStep,
  // Update and Play do nothing while it is.
  m_open = true;
  m_clock = 0.0;
  return true;
}

// The caller must hold the decoder lock. It also cleans up after an Open that got only part of the
// way, since the FFmpeg free functions used here accept null and reset the pointers they are given
// by address. The queues are left alone.
void MP4Decoder::CloseLocked() {
  avcodec_free_context(&m_videoDecoder);
  avcodec_free_context(&m_audioDecoder);
  if (m_input) avformat_close_input(&m_input);
  m_input = nullptr;
  sws_freeContext(m_scaler);
  m_scaler = nullptr;
  swr_free(&m_resampler);
  m_open = false;
  m_playing = false;
}

void MP4Decoder::Close() {
  std::lock_guard<std::mutex> lock(m_decoderMutex);
  if (m_open) CloseLocked();
  // Cleared after the contexts are gone and with the decoder lock still held, so no decoding round
  // can add an old picture afterwards.
  std::lock_guard<std::mutex> queue(m_queueMutex);
  m_videoQueue.clear();
  m_audioQueue.clear();
}

bool MP4Decoder::Play() {
  if (!m_open) return false;
  m_playing = true;
  return true;
}

// Pauses: clock and queues stay as they are, so Play goes on from the same point. The result is
// false on every call.
bool MP4Decoder::Stop() {
  m_playing = false;
  return false;
}

void MP4Decoder::ThreadLoop() {
  while (m_running) {
    const auto start = std::chrono::steady_clock::now();
    // While Open or Close holds the lock this round is skipped rather than waited for.
    if (m_decoderMutex.try_lock()) {
      DecodeStep();
      m_decoderMutex.unlock();
    }
    // Rounds start 10 ms apart, measured from their beginning. A round that took longer is
    // followed by the next one at once.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10));
  }
}

// Called by DecodeStep under the decoder lock, when the picture queue is already empty. Clearing
// the end flags also keeps a file that still gives no packets from being rewound over and over in
// the same round: the next failed read returns.
void MP4Decoder::Rewind() {
  m_endReached = false;
  av_seek_frame(m_input, m_videoStream, 0, AVSEEK_FLAG_BACKWARD);
  // At the end the decoder was sent a null packet and takes no more input until it is flushed.
  avcodec_flush_buffers(m_videoDecoder);
  if (m_audioDecoder) avcodec_flush_buffers(m_audioDecoder);
  m_endOfFile = false;
  m_decodedDuration = 0;
  m_clock = 0.0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_audioQueue.clear();
  }
  // With the flag cleared and the clock at zero, DecodeStep prepares the first picture and then
  // waits. A GIF keeps its flag and runs on.
  if (!m_isGif) m_playing = false;
}

// Needs the decoder lock. Works until the queue is full, the file ends or a video packet is
// refused, so one round can decode many packets.
void MP4Decoder::DecodeStep() {
  if (!m_open) return;
  VideoPacket packet;
  while (true) {
    size_t queued = 0;
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      queued = m_videoQueue.size();
    }
    // Pictures alone set the limit; sound is read along with them. The test comes before each
    // packet, so a packet that yields several pictures can pass the limit slightly.
    if (queued >= static_cast<size_t>(m_queueLimit)) return;
    // A stopped video keeps only its first frame ready.
    if (!m_playing && m_clock <= 0.0 && queued > 0) return;
    if (av_read_frame(m_input, packet.p) < 0) {
      // The end is met in at least two rounds. The first drains the decoder and sets the flag;
      // later ones return here until Update has taken the last picture and set the end flag.
      // Rewinding earlier would reset the clock while pictures are still waiting to be shown.
      if (queued > 0 || !m_endReached || !m_endOfFile) {
        if (!m_endOfFile) {
          // The pictures the decoder still holds belong to the end.
          if (avcodec_send_packet(m_videoDecoder, nullptr) >= 0) DecodeVideoPacket(nullptr);
        }
        m_endOfFile = true;
        return;
      }
      Rewind();
      continue;
    }
    if (packet.p->stream_index == m_videoStream) {
      const bool sent = DecodeVideoPacket(packet.p);
      av_packet_unref(packet.p);
      if (!sent) return;
    } else if (packet.p->stream_index == m_audioStream && m_audioDecoder) {
      DecodeAudioPacket(packet.p);
      av_packet_unref(packet.p);
    } else {
      av_packet_unref(packet.p);
    }
  }
}

// A null packet means the caller has already started the drain, and only the receiving is left.
// Taking every finished picture out each time leaves the decoder ready for the next packet. False
// means the packet was refused; a receive error is logged but still returns true.
bool MP4Decoder::DecodeVideoPacket(const AVPacket* packet) {
  if (packet && avcodec_send_packet(m_videoDecoder, packet) < 0) {
    std::fprintf(stderr, "Error: Failed to send packet to decoder\n");
    return false;
  }
  DecodedFrame frame;
  while (true) {
    const int ret = avcodec_receive_frame(m_videoDecoder, frame.f);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      std::fprintf(stderr, "Error: Failed to receive frame from decoder\n");
      break;
    }
    PushPicture(frame.f);
    av_frame_unref(frame.f);
  }
  return true;
}

void MP4Decoder::PushPicture(const AVFrame* frame) {
  VideoFrame video;
  // The costly conversion runs before the queue lock is taken, so Update, which gives up when the
  // lock is busy, is seldom turned away.
  video.picture = ConvertPicture(m_scaler, frame, m_box);
  video.time = frame->best_effort_timestamp;
  video.duration = frame->pkt_duration;
  // Sum in units of the video stream's time base, which Update compares with a picture's end time
  // to recognise the last one.
  m_decodedDuration += video.duration;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_videoQueue.push_back(std::move(video));
}

void MP4Decoder::DecodeAudioPacket(const AVPacket* packet) {
  if (avcodec_send_packet(m_audioDecoder, packet) < 0) {
    std::fprintf(stderr, "Error: Failed to send packet to decoder\n");
    return;
  }
  DecodedFrame frame;
  while (true) {
    const int ret = avcodec_receive_frame(m_audioDecoder, frame.f);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      std::fprintf(stderr, "Error: Failed to receive frame from decoder\n");
      break;
    }
    const double end = static_cast<double>(frame.f->best_effort_timestamp + frame.f->pkt_duration) *
                       m_audioTimeBase;
    // Sound that ended before the current clock is dropped instead of being played late.
    if (end >= m_clock) {
      const int count = static_cast<int>(
          av_rescale_rnd(swr_get_delay(m_resampler, m_audioRate) + frame.f->nb_samples, m_audioRate,
                         m_audioRate, AV_ROUND_UP));
      AudioFrame audio;
      // Two bytes per sample and channel: 1024 stereo samples with nothing held back in the
      // resampler need 4096 bytes. The buffer is cut afterwards to what was really converted.
      audio.buffer.resize(static_cast<size_t>(count) * 2 * m_audioChannels);
      uint8_t* out[1] = {audio.buffer.data()};
      const int converted =
          swr_convert(m_resampler, out, count, const_cast<const uint8_t**>(frame.f->extended_data),
                      frame.f->nb_samples);
      if (converted > 0) {
        audio.size = 2 * m_audioChannels * converted;
        audio.buffer.resize(static_cast<size_t>(audio.size));
        audio.pts = frame.f->pts;
        audio.time = frame.f->best_effort_timestamp;
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_audioQueue.push_back(std::move(audio));
      }
    }
    av_frame_unref(frame.f);
  }
}

// State 0, also taken when there is no narration player, leaves the decision to the playing flag.
// States 1 and 2 advance the video even when it is stopped, and any other state holds it even when
// it is playing.
bool MP4Decoder::Advancing() const {
  const int narration =
      m_core && m_core->GetNarrationPlayer() ? m_core->GetNarrationPlayer()->GetState() : 0;
  return (m_playing && narration == 0) || narration == 2 || narration == 1;
}

void MP4Decoder::Update(double dt) {
  if (!m_open) return;
  const bool advancing = Advancing();
  std::unique_lock<std::mutex> lock(m_queueMutex, std::try_to_lock);
  // When the decoding thread has the queue, this frame is skipped whole, its time step included,
  // and the picture on the screen stays.
  if (!lock.owns_lock()) return;
  // The clock stands still while no picture is queued, so a slow decoder delays the video instead
  // of making it jump.
  if (advancing && !m_videoQueue.empty()) m_clock = m_clock + dt;
  Raster picture;
  if (!advancing) {
    // Copied, not taken out: the first picture must still be in the queue when playing starts.
    // Open and Rewind set the clock to exactly zero, so the comparison is exact.
    if (!m_videoQueue.empty() && m_clock == 0.0) picture = m_videoQueue.front().picture;
  } else {
    // Read once, because Rewind on the decoding thread can set it back to zero during this call.
    const double clock = m_clock;
    // Takes out every picture that is due and keeps the last. With pictures at 0.00, 0.04 and 0.08
    // seconds and the clock at 0.09, all three leave the queue and the third is shown.
    while (!m_videoQueue.empty()) {
      VideoFrame& frame = m_videoQueue.front();
      if (static_cast<double>(frame.time) * m_videoTimeBase > clock) break;
      if (m_endOfFile && frame.time + frame.duration >= m_decodedDuration) m_endReached = true;
      picture = std::move(frame.picture);
      m_videoQueue.pop_front();
    }
    // Shown to the last frame: nothing is left to come.
    if (m_endOfFile && m_videoQueue.empty()) m_endReached = true;
    // A chunk is handed over once its start time is reached. Without a source it is simply
    // discarded, so the queue still empties.
    while (!m_audioQueue.empty() &&
           static_cast<double>(m_audioQueue.front().time) * m_audioTimeBase <= clock) {
      AudioFrame& audio = m_audioQueue.front();
      if (m_source) {
        m_source->QueueBuffer(audio.buffer.data(), audio.size, m_audioRate,
                              m_audioChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        m_source->ReclaimProcessedBuffers();
      }
      m_audioQueue.pop_front();
    }
  }
  // Released before the room takes the raster, so decoding can go on meanwhile.
  lock.unlock();
  if (picture.GetDataType() == Raster::RGBA8 && picture.GetSize().x > 0) {
    m_shown = picture;
    if (m_core && m_core->GetRoom()) m_core->GetRoom()->DisplayRaster(picture, false);
  }
}

// Works on contexts of its own and touches no playing video. Each failure is printed and falls
// through to the common release at the end, giving an empty raster.
Raster MP4Decoder::GetThumbnail(const char* path) {
  AVFormatContext* input = nullptr;
  int ret = avformat_open_input(&input, path, nullptr, nullptr);
  if (ret < 0) {
    std::printf("Could not open file: %s\n", path);
    return Raster();
  }
  Raster result;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  const AVCodec* codec = nullptr;
  if (avformat_find_stream_info(input, nullptr) < 0) {
    std::printf("Could not find stream information\n");
  } else {
    for (unsigned i = 0; i < input->nb_streams; ++i)
      if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        stream = static_cast<int>(i);
    if (stream < 0) {
      std::printf("Could not find video stream\n");
    } else if (!(codec = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id))) {
      std::printf("Could not find video codec\n");
    } else if (!(decoder = avcodec_alloc_context3(codec)) ||
               avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) < 0 ||
               avcodec_open2(decoder, codec, nullptr) < 0) {
      std::printf("Could not open video codec\n");
    } else {
      av_log_set_level(AV_LOG_QUIET);
      const int w = decoder->width;
      const int h = decoder->height;
      scaler = sws_getContext(w, h, decoder->pix_fmt, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
      // The box is exactly the picture's size with offsets of zero, so ConvertPicture adds no
      // black border and only flips.
      PictureBox box;
      box.width = w;
      box.height = h;
      box.aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 0.0f;
      VideoPacket packet;
      DecodedFrame frame;
      auto receive = [&]() {
        while (avcodec_receive_frame(decoder, frame.f) >= 0) {
          result = ConvertPicture(scaler, frame.f, box);
          av_frame_unref(frame.f);
        }
      };
      // An empty result means no picture yet. Reading stops at the first packet that yields one,
      // so usually only a small part of the file is read.
      while (scaler && result.GetSize().x == 0 && av_read_frame(input, packet.p) >= 0) {
        if (packet.p->stream_index == stream && avcodec_send_packet(decoder, packet.p) >= 0)
          receive();
        av_packet_unref(packet.p);
      }
      // A decoder that holds its first pictures back gives them at the end.
      if (scaler && result.GetSize().x == 0 && avcodec_send_packet(decoder, nullptr) >= 0)
        receive();
    }
  }
  sws_freeContext(scaler);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return result;
}

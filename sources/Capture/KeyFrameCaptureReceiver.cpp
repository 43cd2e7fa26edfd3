#include "Capture/KeyFrameCaptureReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/filesystem.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "StateSync/WorldState.h"

namespace {

constexpr float kKeyFrameCaptureNoEnd = 2147483648.0f;  // float(2147483647)

std::string KeyFrameCaptureAvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

struct KeyFrameCaptureReceiver::Encoder {
  AVFormatContext* format = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVFrame* videoFrame = nullptr;
  AVFrame* audioFrame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* colourConverter = nullptr;
  SwrContext* resampler = nullptr;
  std::vector<uint8_t> audioRemainder;
  size_t audioRemainderSize = 0;
  std::optional<int64_t> lastAudioDts;
  bool headerWritten = false;
  bool fileOpen = false;

  ~Encoder() {
    if (fileOpen) avio_closep(&format->pb);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&videoFrame);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    sws_freeContext(colourConverter);
    swr_free(&resampler);
    if (format) avformat_free_context(format);
  }
};

KeyFrameCaptureReceiver::KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 size,
                                                 int sampleRate, int endTimeMs, Core* core)
    : m_core(core),
      m_size(size),
      m_sampleRate(sampleRate),
      m_fileName((path + ".mp4").substr(0, 1023)),
      m_endTime(static_cast<float>(endTimeMs) * 0.001f) {
  m_partialName = m_fileName + ".partial";
  if (!Open(path, sampleRate)) m_encoder.reset();
}

KeyFrameCaptureReceiver::~KeyFrameCaptureReceiver() {
  // Released before its end (another target replaced it): the video lacks
  // its end and must not pass for the whole recording. Each failure is
  // logged as it happens.
  if (!m_finished && m_encoder && !IsDone()) Fail("The recording was stopped before its end");
  std::string error;
  Finish(error);
}

void KeyFrameCaptureReceiver::Fail(const std::string& message) {
  if (m_error.empty()) m_error = message;
  Print(LOG_ERROR, "Video %s: %s", m_fileName.c_str(), message.c_str());
}

bool KeyFrameCaptureReceiver::Open(const std::string& path, int sampleRate) {
  namespace fs = boost::filesystem;
  // The folder that holds the file, and with it the application's own
  // under the user's Videos folder (and that one when the user has none).
  try {
    const fs::path parent = fs::path(m_fileName).parent_path();
    if (!parent.empty() && !fs::is_directory(parent)) fs::create_directories(parent);
  } catch (const std::exception& error) {
    Fail(std::string("Cannot make the folder of the video: ") + error.what());
    return false;
  }
  if (m_size.x <= 0 || m_size.y <= 0 || m_size.x % 2 || m_size.y % 2) {
    Fail("The frame size " + std::to_string(m_size.x) + " x " + std::to_string(m_size.y) +
         " is not even (YUV 4:2:0 needs even sizes)");
    return false;
  }
  if (sampleRate <= 0) {
    Fail("No audio sample rate");
    return false;
  }
  const AVOutputFormat* output = av_guess_format(nullptr, m_fileName.c_str(), nullptr);
  if (!output) {
    Fail("Could not find suitable output format");
    return false;
  }
  const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
  const bool hevc = mode.compare(0, 6, "Stereo") == 0 || mode == "Mono 360";
  const AVCodec* videoCodec = avcodec_find_encoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!videoCodec) {
    Fail("Video codec not found");
    return false;
  }
  const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!audioCodec) {
    Fail("Audio codec not found");
    return false;
  }
  m_encoder = std::make_unique<Encoder>();
  Encoder& e = *m_encoder;
  if (avformat_alloc_output_context2(&e.format, output, nullptr, m_partialName.c_str()) < 0 ||
      !e.format) {
    Fail("Memory error");
    return false;
  }
  e.videoStream = avformat_new_stream(e.format, nullptr);
  if (!e.videoStream) {
    Fail("Could not alloc video stream");
    return false;
  }
  e.videoStream->id = static_cast<int>(e.format->nb_streams) - 1;
  e.audioStream = avformat_new_stream(e.format, nullptr);
  if (!e.audioStream) {
    Fail("Could not alloc audio stream");
    return false;
  }
  e.audioStream->id = static_cast<int>(e.format->nb_streams) - 1;
  e.video = avcodec_alloc_context3(videoCodec);
  e.audio = avcodec_alloc_context3(audioCodec);
  e.packet = av_packet_alloc();
  if (!e.video || !e.audio || !e.packet) {
    Fail("Memory error");
    return false;
  }

  const int frameRate = std::max(1, ConfigManager::GetIntVariable("captureFrameRate"));
  e.video->bit_rate =
      static_cast<int64_t>(ConfigManager::GetFloatVariable("captureBitRateMbps") * 1000000.0);
  e.video->width = m_size.x;
  e.video->height = m_size.y;
  e.video->time_base = AVRational{1, frameRate};
  e.videoStream->time_base = e.video->time_base;
  e.video->framerate = AVRational{frameRate, 1};
  e.videoStream->avg_frame_rate = e.video->framerate;
  e.video->gop_size = 10;
  // At most one B-frame, and in fact none: the zero-latency tuning has no
  // look-ahead to place one (x265 refuses the pair outright).
  e.video->max_b_frames = 0;
  e.video->pix_fmt = AV_PIX_FMT_YUV420P;
  av_opt_set(e.video->priv_data, "preset", "fast", 0);
  av_opt_set(e.video->priv_data, "tune", "zerolatency", 0);
  av_opt_set(e.video->priv_data, "qp", "18", 0);

  e.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
  e.audio->bit_rate = 16 * sampleRate;
  e.audio->sample_rate = sampleRate;
  av_channel_layout_default(&e.audio->ch_layout, 1);
  e.audio->time_base = AVRational{1, sampleRate};
  e.audio->profile = FF_PROFILE_AAC_LOW;
  e.audio->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (e.format->oformat->flags & AVFMT_GLOBALHEADER) {
    e.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    e.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(e.video, videoCodec, nullptr) < 0) {
    Fail("Could not open video codec");
    return false;
  }
  if (avcodec_open2(e.audio, audioCodec, nullptr) < 0) {
    Fail("Could not open audio codec");
    return false;
  }
  if (avcodec_parameters_from_context(e.videoStream->codecpar, e.video) < 0 ||
      avcodec_parameters_from_context(e.audioStream->codecpar, e.audio) < 0) {
    Fail("Memory error");
    return false;
  }
  e.audioStream->time_base = e.audio->time_base;
  av_dump_format(e.format, 0, m_partialName.c_str(), 1);
  int status = avio_open(&e.format->pb, m_partialName.c_str(), AVIO_FLAG_WRITE);
  if (status < 0) {
    Fail("Cannot open file (" + KeyFrameCaptureAvError(status) + ")");
    return false;
  }
  e.fileOpen = true;
  e.format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  status = avformat_write_header(e.format, nullptr);
  if (status < 0) {
    Fail("Cannot write the file header (" + KeyFrameCaptureAvError(status) + ")");
    return false;
  }
  e.headerWritten = true;

  e.videoFrame = av_frame_alloc();
  if (!e.videoFrame) {
    Fail("Memory error");
    return false;
  }
  e.videoFrame->format = e.video->pix_fmt;
  e.videoFrame->width = m_size.x;
  e.videoFrame->height = m_size.y;
  if (av_frame_get_buffer(e.videoFrame, 1) < 0) {
    Fail("Memory error");
    return false;
  }
  e.colourConverter = sws_getContext(m_size.x, m_size.y, AV_PIX_FMT_RGB24, m_size.x, m_size.y,
                                     e.video->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVChannelLayout mono;
  av_channel_layout_default(&mono, 1);
  if (!e.colourConverter ||
      swr_alloc_set_opts2(&e.resampler, &e.audio->ch_layout, e.audio->sample_fmt,
                          e.audio->sample_rate, &mono, AV_SAMPLE_FMT_S16, sampleRate, 0,
                          nullptr) < 0 ||
      swr_init(e.resampler) < 0) {
    Fail("Memory error");
    return false;
  }
  const int frameSize = e.audio->frame_size > 0 ? e.audio->frame_size : 1024;
  e.audioRemainder.assign(2708u * static_cast<size_t>(frameSize), 0);
  e.audioFrame = av_frame_alloc();
  if (!e.audioFrame) {
    Fail("Could not allocate audio frame");
    return false;
  }
  e.audioFrame->format = e.audio->sample_fmt;
  e.audioFrame->sample_rate = e.audio->sample_rate;
  av_channel_layout_copy(&e.audioFrame->ch_layout, &e.audio->ch_layout);
  e.audioFrame->nb_samples = frameSize;
  if (av_frame_get_buffer(e.audioFrame, 0) < 0) {
    Fail("Could not allocate audio frame");
    return false;
  }
  return true;
}

void KeyFrameCaptureReceiver::OnFrame(const Raster& frame) { PushFrame(frame); }

void KeyFrameCaptureReceiver::PushFrame(Raster frame) {
  if (!frame.Valid()) {
    ++m_framesSkipped;
    return;
  }
  if (!m_encoder || m_finished) return;
  Encoder& e = *m_encoder;
  if (frame.GetSize().x != m_size.x || frame.GetSize().y != m_size.y ||
      frame.GetDataType() != Raster::RGB8) {
    Fail("A frame of another size or type than the video's was given");
    return;
  }
  if (av_frame_make_writable(e.videoFrame) < 0) {
    Fail("Error writing video frame");
    return;
  }
  // Rows are stored bottom first: start at the last one and step back, so
  // the video is upright.
  const int stride = static_cast<int>(frame.GetScanLineSizeAligned());
  const uint8_t* source[1] = {frame.GetScanLinePtr(m_size.y - 1)};
  const int strides[1] = {-stride};
  sws_scale(e.colourConverter, source, strides, 0, m_size.y, e.videoFrame->data,
            e.videoFrame->linesize);
  e.videoFrame->pts = m_framesEncoded;
  int status = avcodec_send_frame(e.video, e.videoFrame);
  while (status >= 0) {
    status = avcodec_receive_packet(e.video, e.packet);
    if (status < 0) break;
    // Every frame lasts one frame period (the muxer needs it to count the
    // last frame into the track's length).
    if (e.packet->duration <= 0) e.packet->duration = 1;
    av_packet_rescale_ts(e.packet, e.video->time_base, e.videoStream->time_base);
    e.packet->stream_index = e.videoStream->index;
    if (av_interleaved_write_frame(e.format, e.packet) < 0) Fail("Error writing video frame");
    av_packet_unref(e.packet);
  }
  ++m_framesEncoded;
}

void KeyFrameCaptureReceiver::EncodeAudioChunk(const uint8_t* chunk) {
  Encoder& e = *m_encoder;
  const int samples = e.audioFrame->nb_samples;
  if (av_frame_make_writable(e.audioFrame) < 0) {
    Fail("Audio format conversion failed");
    return;
  }
  const int64_t pts = e.audio->time_base.den * m_audioSamplesWritten / e.audio->sample_rate;
  const uint8_t* input[1] = {chunk};
  const int converted = swr_convert(e.resampler, e.audioFrame->data, samples, input, samples);
  if (converted < 0) {
    Fail("Audio format conversion failed");
    return;
  }
  m_audioSamplesWritten += converted;
  e.audioFrame->nb_samples = converted;
  e.audioFrame->pts = pts;
  int status = avcodec_send_frame(e.audio, e.audioFrame);
  e.audioFrame->nb_samples = samples;
  if (status < 0) {
    Print(LOG_ERROR, "Failed to encode audio");
    return;
  }
  while ((status = avcodec_receive_packet(e.audio, e.packet)) >= 0) {
    av_packet_rescale_ts(e.packet, e.audio->time_base, e.audioStream->time_base);
    e.packet->stream_index = e.audioStream->index;
    // A packet at a decoding time already written would break the stream.
    if (!e.lastAudioDts || *e.lastAudioDts != e.packet->dts) {
      e.lastAudioDts = e.packet->dts;
      if (av_interleaved_write_frame(e.format, e.packet) < 0) Fail("Error writing audio frame");
    }
    av_packet_unref(e.packet);
  }
}

void KeyFrameCaptureReceiver::OnAudio(const void* bytes, int byteCount) {
  if (!m_encoder || m_finished || !bytes || byteCount <= 0) return;
  Encoder& e = *m_encoder;
  const size_t chunk = 2u * static_cast<size_t>(e.audioFrame->nb_samples);
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  size_t size = static_cast<size_t>(byteCount);
  // Fill up the carried bytes first, then encode whole chunks straight from
  // the caller's buffer; only the tail is carried, so a push of any size fits.
  if (e.audioRemainderSize > 0) {
    const size_t take = std::min(size, chunk - e.audioRemainderSize);
    std::memcpy(e.audioRemainder.data() + e.audioRemainderSize, data, take);
    e.audioRemainderSize += take;
    data += take;
    size -= take;
    if (e.audioRemainderSize < chunk) return;
    EncodeAudioChunk(e.audioRemainder.data());
    e.audioRemainderSize = 0;
  }
  while (size >= chunk) {
    EncodeAudioChunk(data);
    data += chunk;
    size -= chunk;
  }
  std::memcpy(e.audioRemainder.data(), data, size);
  e.audioRemainderSize = size;
}

bool KeyFrameCaptureReceiver::IsFrameNeeded() {
  if (!m_core) return true;
  auto pending = [](VoxelProject* project) {
    const std::shared_ptr<MeshSet> meshes = project ? project->GetMeshSetPtr() : nullptr;
    return meshes && !meshes->GetPendingMeshNames().empty();
  };
  if (pending(BaseProject::ToVoxelProject(m_core->GetProject())) ||
      pending(m_core->GetAttachedProject()))
    return false;
  const NarrationPlayer* narration = m_core->GetNarrationPlayer();
  if (narration && narration->GetState() == NarrationPlayer::Playing && m_core->GetWorldState()) {
    std::vector<std::string> avatars;
    m_core->GetWorldState()->GetSlots().ReadStringList(26, avatars);
    const bool plain = avatars.empty() || avatars[0].empty() ||
                       avatars[0].find("readyplayer") != std::string::npos;
    const AvatarManager* manager = m_core->GetAvatarManager();
    if (!plain && !(manager && manager->HasUserAvatar(0))) return false;
  }
  return true;
}

bool KeyFrameCaptureReceiver::IsDone() {
  // A recording that cannot work is over at once.
  if (!m_encoder) return true;
  if (m_endTime == kKeyFrameCaptureNoEnd) return false;
  const AVRational base = m_encoder->video->time_base;
  return static_cast<float>(m_framesEncoded + m_framesSkipped) >
         static_cast<float>(base.den) * m_endTime / static_cast<float>(base.num);
}

float KeyFrameCaptureReceiver::GetNextFrameTime() {
  const int rate = m_encoder ? m_encoder->video->time_base.den
                             : std::max(1, ConfigManager::GetIntVariable("captureFrameRate"));
  const int num = m_encoder ? m_encoder->video->time_base.num : 1;
  return static_cast<float>(m_framesEncoded + m_framesSkipped) * static_cast<float>(num) /
         static_cast<float>(rate);
}

void KeyFrameCaptureReceiver::SetEndTime(double seconds) {
  CaptureReciever::SetEndTime(seconds);
  m_endTime = static_cast<float>(seconds);
}

bool KeyFrameCaptureReceiver::Finish(std::string& error) {
  if (m_finished) {
    error = m_error;
    return m_error.empty();
  }
  if (m_encoder && m_encoder->headerWritten) {
    Encoder& e = *m_encoder;
    // Silence for what the sound lacks of the pictures' length (a key-frame
    // video plays no sound at all), so that the audio stream spans the video.
    const AVRational base = e.video->time_base;
    const int64_t wanted =
        static_cast<int64_t>(m_framesEncoded) * base.num * m_sampleRate / base.den;
    const int64_t missing =
        wanted - m_audioSamplesWritten - static_cast<int64_t>(e.audioRemainderSize / 2);
    if (missing > 0) {
      const std::vector<uint8_t> silence(static_cast<size_t>(missing) * 2, 0);
      OnAudio(silence.data(), static_cast<int>(silence.size()));
    }
    // The carried sound, padded with silence to a whole chunk, then both
    // encoders are drained: what they still hold is the end of the video.
    if (e.audioRemainderSize > 0) {
      const size_t chunk = 2u * static_cast<size_t>(e.audioFrame->nb_samples);
      std::memset(e.audioRemainder.data() + e.audioRemainderSize, 0, chunk - e.audioRemainderSize);
      EncodeAudioChunk(e.audioRemainder.data());
      e.audioRemainderSize = 0;
    }
    for (auto [codec, stream] :
         {std::make_pair(e.video, e.videoStream), std::make_pair(e.audio, e.audioStream)}) {
      avcodec_send_frame(codec, nullptr);
      while (avcodec_receive_packet(codec, e.packet) >= 0) {
        if (codec == e.video && e.packet->duration <= 0) e.packet->duration = 1;
        av_packet_rescale_ts(e.packet, codec->time_base, stream->time_base);
        e.packet->stream_index = stream->index;
        const bool audio = stream == e.audioStream;
        if (!audio || !e.lastAudioDts || *e.lastAudioDts != e.packet->dts) {
          if (audio) e.lastAudioDts = e.packet->dts;
          if (av_interleaved_write_frame(e.format, e.packet) < 0)
            Fail(audio ? "Error writing audio frame" : "Error writing video frame");
        }
        av_packet_unref(e.packet);
      }
    }
    const int trailer = av_write_trailer(e.format);
    if (trailer < 0)
      Fail("Cannot write the file trailer (" + KeyFrameCaptureAvError(trailer) + ")");
    if (e.format->pb && e.format->pb->error < 0)
      Fail("Writing the file failed (" + KeyFrameCaptureAvError(e.format->pb->error) + ")");
    const int closed = avio_closep(&e.format->pb);
    e.fileOpen = false;
    if (closed < 0) Fail("Closing the file failed (" + KeyFrameCaptureAvError(closed) + ")");
  } else if (m_error.empty()) {
    Fail("The recording was never set up");
  }
  m_finished = true;
  m_encoder.reset();
  boost::system::error_code ignored;
  if (m_error.empty()) {
    boost::filesystem::rename(m_partialName, m_fileName, ignored);
    if (ignored) Fail("Cannot give the video its name (" + ignored.message() + ")");
  }
  if (!m_error.empty()) boost::filesystem::remove(m_partialName, ignored);
  error = m_error.empty() ? std::string() : m_fileName + ": " + m_error;
  return m_error.empty();
}

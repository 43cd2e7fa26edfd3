/*
 * Encodes captured pictures and the sound that goes with them into an MP4 with one video and one
 * mono AAC track. The constructor sets the whole encoder up through Open; PushFrame then encodes a
 * picture and moves the clock on, while sound is converted to the video's rate, queued, and
 * encoded only as far as the pictures already reach. Fail keeps the first failure in m_error.
 * Finish evens out the length of the sound, drains both encoders and closes the file, which
 * carries a ".partial" name until then; it gets its real name only when no failure was recorded,
 * and is removed otherwise.
 */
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

// Compared with m_endTime, in seconds, by IsDone. SetEndTime(2147483647) arrives at exactly this
// value, because the nearest float to that integer is 2^31.
constexpr float kKeyFrameCaptureNoEnd = 2147483648.0f;  // float(2147483647)

// av_strerror writes a generic text even for a code it does not know, so its result needs no
// check.
std::string KeyFrameCaptureAvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// Owns the FFmpeg objects of one recording. The pointers start null and the FFmpeg free functions
// accept null, so the struct can be destroyed after Open has stopped at any step.
struct KeyFrameCaptureReceiver::Encoder {
  AVFormatContext* format = nullptr;
  // Both streams belong to `format` and are freed with it.
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVFrame* videoFrame = nullptr;
  AVFrame* audioFrame = nullptr;
  // Shared by the video and the sound, so it is unreferenced after each packet before the next one
  // is received.
  AVPacket* packet = nullptr;
  SwsContext* colourConverter = nullptr;
  SwrContext* resampler = nullptr;
  // Sound of another rate or channel count, to the video's mono rate.
  SwrContext* inputResampler = nullptr;
  // The kind of sound `inputResampler` was made for; meaningful only while that converter exists.
  int inputRate = 0;
  int inputChannels = 0;
  // Mono samples at the video's rate not yet encoded, from `pendingHead`.
  std::vector<int16_t> pending;
  // Index of the first sample not yet used. Used samples stay in front of it until
  // EncodeWaitingAudio compacts the vector.
  size_t pendingHead = 0;
  // One encoder frame, padded with silence where the sound ends.
  std::vector<int16_t> chunk;
  // Optional rather than a marker number, since zero and negative decoding times can be real ones.
  std::optional<int64_t> lastAudioDts;
  bool headerWritten = false;
  bool fileOpen = false;

  // The file is closed first because its handle hangs on `format`, which goes last. Finish clears
  // `fileOpen` when it has closed the file itself.
  ~Encoder() {
    if (fileOpen) avio_closep(&format->pb);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&videoFrame);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    sws_freeContext(colourConverter);
    swr_free(&resampler);
    swr_free(&inputResampler);
    if (format) avformat_free_context(format);
  }
};

// The end comes in milliseconds and is kept in seconds: 2500 becomes 2.5.
KeyFrameCaptureReceiver::KeyFrameCaptureReceiver(const std::string& path, glm::ivec2 size,
                                                 int sampleRate, int endTimeMs, Core* core)
    : m_core(core),
      m_size(size),
      m_sampleRate(sampleRate),
      m_fileName((path + ".mp4").substr(0, 1023)),
      m_endTime(static_cast<float>(endTimeMs) * 0.001f) {
  m_partialName = m_fileName + ".partial";
  // A null m_encoder is how the other methods know that set-up failed: IsDone then reports true,
  // and pictures and sound are ignored.
  if (!Open(path, sampleRate)) m_encoder.reset();
}

// Fail has to come before Finish: the message it stores makes Finish remove the partial file
// instead of renaming it. A recording without an end is never done by itself, so it must be
// finished explicitly to be kept. After an earlier Finish nothing more happens here.
KeyFrameCaptureReceiver::~KeyFrameCaptureReceiver() {
  // Released before its end (another target replaced it): the video lacks
  // its end and must not pass for the whole recording. Each failure is
  // logged as it happens.
  if (!m_finished && m_encoder && !IsDone()) Fail("The recording was stopped before its end");
  std::string error;
  Finish(error);
}

// Only the first message is kept as the reason, since later failures are often its consequences.
// The recording is not stopped by this; the stored message decides the fate of the file in Finish.
void KeyFrameCaptureReceiver::Fail(const std::string& message) {
  if (m_error.empty()) m_error = message;
  Print(LOG_ERROR, "Video %s: %s", m_fileName.c_str(), message.c_str());
}

// Sets up in the order FFmpeg needs: codecs are configured and opened, their parameters copied to
// the streams, the file opened, the header written, and only then the frames and converters made.
// Each failure goes through Fail before false is returned.
bool KeyFrameCaptureReceiver::Open(const std::string& path, int sampleRate) {
  namespace fs = boost::filesystem;
  // The folder that holds the file, and with it the application's own
  // under the user's Videos folder (and that one when the user has none).
  try {
    // A bare file name has an empty parent path; there is no folder to make then.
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
  // Guessed from the final name, because the ending ".partial" says nothing about the container.
  // The format is then passed on explicitly together with the partial name.
  const AVOutputFormat* output = av_guess_format(nullptr, m_fileName.c_str(), nullptr);
  if (!output) {
    Fail("Could not find suitable output format");
    return false;
  }
  const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
  // A mode that begins with "Stereo", or is exactly "Mono 360", gets HEVC; every other mode gets
  // H.264.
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

  // At least 1, since the rate becomes the denominator of the video's time base and
  // SamplesInFrames divides by it.
  const int frameRate = std::max(1, ConfigManager::GetIntVariable("captureFrameRate"));
  // The setting is in megabits: 8 gives 8000000 bits per second.
  e.video->bit_rate =
      static_cast<int64_t>(ConfigManager::GetFloatVariable("captureBitRateMbps") * 1000000.0);
  e.video->width = m_size.x;
  e.video->height = m_size.y;
  // One tick is one frame, so a picture's timestamp is simply its number.
  e.video->time_base = AVRational{1, frameRate};
  e.videoStream->time_base = e.video->time_base;
  e.video->framerate = AVRational{frameRate, 1};
  e.videoStream->avg_frame_rate = e.video->framerate;
  // A key frame at least every ten frames keeps seeking cheap: few pictures need decoding before
  // the wanted one.
  e.video->gop_size = 10;
  // At most one B-frame, and in fact none: the zero-latency tuning has no
  // look-ahead to place one (x265 refuses the pair outright).
  e.video->max_b_frames = 0;
  e.video->pix_fmt = AV_PIX_FMT_YUV420P;
  // These options belong to the particular encoder. One that lacks an option returns an error,
  // which is ignored, and keeps its default. With libx264 "qp" selects a constant quantiser, which
  // takes precedence over the bit rate set above.
  av_opt_set(e.video->priv_data, "preset", "fast", 0);
  av_opt_set(e.video->priv_data, "tune", "zerolatency", 0);
  av_opt_set(e.video->priv_data, "qp", "18", 0);

  e.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // The rate of the uncompressed 16-bit mono sound: 768000 bits per second at 48000 Hz.
  e.audio->bit_rate = 16 * sampleRate;
  e.audio->sample_rate = sampleRate;
  av_channel_layout_default(&e.audio->ch_layout, 1);
  e.audio->time_base = AVRational{1, sampleRate};
  e.audio->profile = FF_PROFILE_AAC_LOW;
  // Lets avcodec_open2 accept an AAC encoder that is marked experimental, which it would refuse
  // otherwise.
  e.audio->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // MP4 keeps the codec set-up data in the file's header instead of in the packets. The flag has
  // to be set before the codecs are opened, as opening produces that data.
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
  // Done after opening, because opening fills in values the muxer needs, such as the codec set-up
  // data.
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
  // When a later step of the set-up fails, the partial file already exists; Finish removes it
  // because m_error is set.
  e.headerWritten = true;

  // One frame buffer serves the whole video. Its picture stays in it between calls, which is what
  // lets PushFrame repeat the last one.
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
  // Same size on both sides: only the colour format changes. The RGB24 input matches the RGB8
  // check in PushFrame.
  e.colourConverter = sws_getContext(m_size.x, m_size.y, AV_PIX_FMT_RGB24, m_size.x, m_size.y,
                                     e.video->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVChannelLayout mono;
  av_channel_layout_default(&mono, 1);
  // Rate and channel count are equal on both sides, so this converter only changes 16-bit samples
  // to the encoder's planar floats, one sample out for each one in.
  if (!e.colourConverter ||
      swr_alloc_set_opts2(&e.resampler, &e.audio->ch_layout, e.audio->sample_fmt,
                          e.audio->sample_rate, &mono, AV_SAMPLE_FMT_S16, sampleRate, 0,
                          nullptr) < 0 ||
      swr_init(e.resampler) < 0) {
    Fail("Memory error");
    return false;
  }
  // An encoder that takes frames of any length reports 0 here; 1024 samples are used then.
  const int frameSize = e.audio->frame_size > 0 ? e.audio->frame_size : 1024;
  e.chunk.assign(static_cast<size_t>(frameSize), 0);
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

// A held-back frame before the first picture only counts as skipped; a later one encodes the old
// picture again. Both counts advance the capture clock, but only encoded pictures have a place in
// the file.
void KeyFrameCaptureReceiver::PushFrame(Raster frame) {
  // Held back before the first picture: the video starts later on the
  // clock, and so does its sound. Held back later: the last picture stays
  // a frame longer, so that the pictures keep up with the sound.
  if (!frame.Valid() && (m_framesEncoded == 0 || !m_encoder || m_finished)) {
    ++m_framesSkipped;
    return;
  }
  if (!m_encoder || m_finished) return;
  Encoder& e = *m_encoder;
  if (frame.Valid() && (frame.GetSize().x != m_size.x || frame.GetSize().y != m_size.y ||
                        frame.GetDataType() != Raster::RGB8)) {
    Fail("A frame of another size or type than the video's was given");
    return;
  }
  // Set once, with the first picture. Three skipped frames at 30 frames per second and 48000 Hz
  // give 3 * 48000 / 30 = 4800 samples to drop. While it is negative no sound is encoded.
  if (m_audioStart < 0) m_audioStart = SamplesInFrames(m_framesSkipped);
  // The encoder may still hold a reference to this buffer. A new buffer is then made with the old
  // picture copied into it, so repeating that picture still works.
  if (av_frame_make_writable(e.videoFrame) < 0) {
    Fail("Error writing video frame");
    return;
  }
  if (frame.Valid()) {
    // Rows are stored bottom first: start at the last one and step back,
    // so the video is upright.
    const int stride = static_cast<int>(frame.GetScanLineSizeAligned());
    const uint8_t* source[1] = {frame.GetScanLinePtr(m_size.y - 1)};
    const int strides[1] = {-stride};
    sws_scale(e.colourConverter, source, strides, 0, m_size.y, e.videoFrame->data,
              e.videoFrame->linesize);
  }
  // Skipped frames are left out, so the file's first picture is at time 0.
  e.videoFrame->pts = m_framesEncoded;
  int status = avcodec_send_frame(e.video, e.videoFrame);
  // One picture may yield no packet or several. The negative status that asks for more input ends
  // the loop in the ordinary case.
  while (status >= 0) {
    status = avcodec_receive_packet(e.video, e.packet);
    if (status < 0) break;
    // Every frame lasts one frame period (the muxer needs it to count the
    // last frame into the track's length).
    if (e.packet->duration <= 0) e.packet->duration = 1;
    // The muxer may choose another time base for the stream when it writes the header, so the
    // codec's ticks are converted.
    av_packet_rescale_ts(e.packet, e.video->time_base, e.videoStream->time_base);
    e.packet->stream_index = e.videoStream->index;
    if (av_interleaved_write_frame(e.format, e.packet) < 0) Fail("Error writing video frame");
    av_packet_unref(e.packet);
  }
  // Counted before the sound is encoded, so that the limit includes the time this picture is
  // shown.
  ++m_framesEncoded;
  EncodeWaitingAudio(SamplesInFrames(m_framesEncoded), false);
}

// Sound samples that span `frames` pictures, rounded down. Callers pass a total and never add up
// single frames, so rounding does not build up: at 44100 Hz and 24 frames per second one frame
// gives 1837, two give 3675.
int64_t KeyFrameCaptureReceiver::SamplesInFrames(int64_t frames) const {
  if (!m_encoder) return 0;
  const AVRational base = m_encoder->video->time_base;
  return frames * base.num * m_sampleRate / base.den;
}

// Encodes `count` samples, which must be above 0 and no more than the audio frame holds, and
// places them right after what was written before.
void KeyFrameCaptureReceiver::EncodeAudioChunk(const int16_t* chunk, int count) {
  Encoder& e = *m_encoder;
  const int samples = e.audioFrame->nb_samples;
  // A short last frame where the encoder takes one; else silence fills it.
  if (count < samples && !(e.audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
    std::copy(chunk, chunk + count, e.chunk.begin());
    std::fill(e.chunk.begin() + count, e.chunk.end(), int16_t(0));
    chunk = e.chunk.data();
    // The silence counts as written sound too: 300 samples in a frame of 1024 advance the sound by
    // 1024.
    count = samples;
  }
  if (av_frame_make_writable(e.audioFrame) < 0) {
    Fail("Audio format conversion failed");
    return;
  }
  // The time base is one sample, so this equals the samples written so far; it is taken before the
  // counter moves on.
  const int64_t pts = e.audio->time_base.den * m_audioSamplesWritten / e.audio->sample_rate;
  const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(chunk)};
  const int converted = swr_convert(e.resampler, e.audioFrame->data, count, input, count);
  if (converted < 0) {
    Fail("Audio format conversion failed");
    return;
  }
  m_audioSamplesWritten += converted;
  e.audioFrame->nb_samples = converted;
  e.audioFrame->pts = pts;
  int status = avcodec_send_frame(e.audio, e.audioFrame);
  // Restored because EncodeWaitingAudio reads this field as the encoder's frame size; a short
  // count left here would shrink the frames that follow.
  e.audioFrame->nb_samples = samples;
  if (status < 0) {
    // Logged without Fail, so the video is still kept. The samples already count as written, and
    // later sound keeps its place.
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
  OnTimedAudio(bytes, byteCount, 0, 1, -1.0);
}

// Brings any sound to mono at the video's rate and appends it. The order matters: what an old
// converter still holds moves m_audioTimeline, and the gap before the new sound is measured from
// there.
void KeyFrameCaptureReceiver::OnTimedAudio(const void* bytes, int byteCount, int sampleRate,
                                           int channels, double time) {
  if (!m_encoder || m_finished || !bytes || byteCount <= 0) return;
  Encoder& e = *m_encoder;
  if (sampleRate <= 0) sampleRate = m_sampleRate;
  if (channels <= 0) channels = 1;
  const int16_t* samples = static_cast<const int16_t*>(bytes);
  // Samples per channel: 4096 bytes of stereo are 4096 / 2 / 2 = 1024.
  const size_t count = static_cast<size_t>(byteCount) / 2 / static_cast<size_t>(channels);
  const bool convert = sampleRate != m_sampleRate || channels != 1;
  // Another kind of sound than the converter's: what it still holds goes
  // first, then a converter for the new kind.
  if (e.inputResampler && (!convert || e.inputRate != sampleRate || e.inputChannels != channels)) {
    std::vector<int16_t> tail(static_cast<size_t>(swr_get_out_samples(e.inputResampler, 0)) + 16);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(tail.data())};
    // Null input makes the converter give out what it still holds.
    const int flushed = swr_convert(e.inputResampler, out, static_cast<int>(tail.size()), nullptr, 0);
    if (flushed > 0) AppendAudio(tail.data(), static_cast<size_t>(flushed));
    swr_free(&e.inputResampler);
  }
  // A sound with its time starts there: a gap before it (a narration
  // without sound, the pause between items) is silence.
  if (time >= 0.0) {
    const int64_t at = static_cast<int64_t>(time * m_sampleRate + 0.5);
    // Gaps of up to 1/200 second, 240 samples at 48000 Hz, are ignored, so small timing
    // differences do not cut the sound with silence. A time before the end of the sound appended
    // so far has no effect: the samples just follow on.
    if (at > m_audioTimeline + m_sampleRate / 200) {
      const std::vector<int16_t> silence(static_cast<size_t>(at - m_audioTimeline), 0);
      AppendAudio(silence.data(), silence.size());
    }
  }
  if (!convert) {
    AppendAudio(samples, count);
    return;
  }
  // Kept between calls, so that neighbouring chunks of the same kind join without a break.
  if (!e.inputResampler) {
    AVChannelLayout in, mono;
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&mono, 1);
    if (swr_alloc_set_opts2(&e.inputResampler, &mono, AV_SAMPLE_FMT_S16, m_sampleRate, &in,
                            AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr) < 0 ||
        swr_init(e.inputResampler) < 0) {
      // A converter that failed to start must not stay, or the next chunk would find it and use
      // it.
      swr_free(&e.inputResampler);
      Fail("Audio format conversion failed");
      return;
    }
    e.inputRate = sampleRate;
    e.inputChannels = channels;
  }
  // The converter may give out samples held from earlier chunks as well, so the room is asked from
  // it and not computed from `count`.
  std::vector<int16_t> converted(
      static_cast<size_t>(swr_get_out_samples(e.inputResampler, static_cast<int>(count))) + 16);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
  const uint8_t* in[1] = {static_cast<const uint8_t*>(bytes)};
  const int made = swr_convert(e.inputResampler, out, static_cast<int>(converted.size()), in,
                               static_cast<int>(count));
  if (made < 0) {
    Fail("Audio format conversion failed");
    return;
  }
  AppendAudio(converted.data(), static_cast<size_t>(made));
}

void KeyFrameCaptureReceiver::AppendAudio(const int16_t* samples, size_t count) {
  Encoder& e = *m_encoder;
  // Counts everything appended since the capture clock began, including sound dropped later;
  // m_audioSamplesWritten counts only what goes into the file.
  m_audioTimeline += static_cast<int64_t>(count);
  e.pending.insert(e.pending.end(), samples, samples + count);
  EncodeWaitingAudio(SamplesInFrames(m_framesEncoded), false);
}

// Encodes queued sound until `limit` samples in total are written. Without `partial` only full
// encoder frames are taken and the rest waits for more sound or pictures. Before the first picture
// nothing happens, as it is not known yet how much to drop.
void KeyFrameCaptureReceiver::EncodeWaitingAudio(int64_t limit, bool partial) {
  if (!m_encoder || m_audioStart < 0) return;
  Encoder& e = *m_encoder;
  // The sound of the frames held back before the first picture.
  if (m_audioDropped < m_audioStart) {
    // Drops no more than has arrived; the rest goes in later calls. With 4800 to drop and 1000
    // waiting, 1000 go now and 3800 later.
    const size_t drop = static_cast<size_t>(std::min<int64_t>(
        m_audioStart - m_audioDropped, static_cast<int64_t>(e.pending.size() - e.pendingHead)));
    e.pendingHead += drop;
    m_audioDropped += static_cast<int64_t>(drop);
  }
  const int frame = e.audioFrame->nb_samples;
  while (!m_finished) {
    const int64_t waiting = static_cast<int64_t>(e.pending.size() - e.pendingHead);
    const int64_t room = limit - m_audioSamplesWritten;
    // With 5000 waiting, room for 1600 and frames of 1024, the first round takes 1024. The second
    // finds room for 576 and stops, or encodes those 576 when `partial` is set.
    const int64_t take = std::min<int64_t>({waiting, room, frame});
    if (take <= 0 || (take < frame && !partial)) break;
    EncodeAudioChunk(e.pending.data() + e.pendingHead, static_cast<int>(take));
    e.pendingHead += static_cast<size_t>(take);
  }
  // Erasing at the front moves all that remains, so it is done only when the used part is large
  // and more than half of the vector.
  if (e.pendingHead > 65536 && e.pendingHead * 2 > e.pending.size()) {
    e.pending.erase(e.pending.begin(), e.pending.begin() + static_cast<long>(e.pendingHead));
    e.pendingHead = 0;
  }
}

// False while the picture would lack something: meshes still pending in the project or the
// attached one, or the avatar of a playing narration. Without a core there is nothing to wait for.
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
    // No wait for an avatar when the first entry is missing or empty, or contains "readyplayer".
    // Otherwise user 0 must have an avatar; a missing manager counts as not having one.
    const bool plain = avatars.empty() || avatars[0].empty() ||
                       avatars[0].find("readyplayer") != std::string::npos;
    const AvatarManager* manager = m_core->GetAvatarManager();
    if (!plain && !(manager && manager->HasUserAvatar(0))) return false;
  }
  return true;
}

bool KeyFrameCaptureReceiver::IsDone() {
  // A recording that cannot work is over at once.
  if (!m_encoder || m_aborted) return true;
  if (m_endTime == kKeyFrameCaptureNoEnd) return false;
  const AVRational base = m_encoder->video->time_base;
  // An end of 2.5 s at 30 frames per second gives 75, so the recording is done at 76 counted
  // frames: the frame at exactly 2.5 s is still part of it. Skipped frames count, since the end is
  // a time on the capture clock.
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

// The flag makes IsDone true, and the stored reason makes Finish remove the file. A second call
// changes nothing.
void KeyFrameCaptureReceiver::Abort(const std::string& reason) {
  if (m_finished || m_aborted) return;
  m_aborted = true;
  Fail(reason);
}

// Both copies must be set: GetEndTime returns the base class's, IsDone reads this class's.
void KeyFrameCaptureReceiver::SetEndTime(double seconds) {
  CaptureReciever::SetEndTime(seconds);
  m_endTime = static_cast<float>(seconds);
}

// Does its work once; later calls only report the stored result. All sound has to be queued before
// the encoders are drained, and they must be empty before the trailer is written.
bool KeyFrameCaptureReceiver::Finish(std::string& error) {
  if (m_finished) {
    error = m_error;
    return m_error.empty();
  }
  if (m_encoder && m_encoder->headerWritten) {
    Encoder& e = *m_encoder;
    // What a converter still holds of the sound.
    if (e.inputResampler) {
      std::vector<int16_t> tail(static_cast<size_t>(swr_get_out_samples(e.inputResampler, 0)) + 16);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(tail.data())};
      const int flushed =
          swr_convert(e.inputResampler, out, static_cast<int>(tail.size()), nullptr, 0);
      if (flushed > 0) AppendAudio(tail.data(), static_cast<size_t>(flushed));
      swr_free(&e.inputResampler);
    }
    // No picture ever came. Without a start EncodeWaitingAudio would return at once and a
    // recording of sound alone would stay empty.
    if (m_audioStart < 0) m_audioStart = 0;
    // The sound spans the pictures exactly: silence for what it lacks (a
    // key-frame video plays no sound at all), and what runs past the last
    // picture is left out. A recording of sound alone keeps all of it.
    const int64_t wanted = m_framesEncoded > 0
                               ? SamplesInFrames(m_framesEncoded)
                               : m_audioSamplesWritten +
                                     static_cast<int64_t>(e.pending.size() - e.pendingHead);
    EncodeWaitingAudio(wanted, true);
    // Sound that never reached the first picture's time: nothing to drop.
    m_audioDropped = std::max(m_audioDropped, m_audioStart);
    // Can be negative when the last frame was padded: for 48000 wanted samples, 46 full frames of
    // 1024 and a padded one make 48128, so nothing is missing.
    const int64_t missing = wanted - m_audioSamplesWritten;
    if (missing > 0) {
      const std::vector<int16_t> silence(static_cast<size_t>(missing), 0);
      e.pending.insert(e.pending.end(), silence.begin(), silence.end());
      EncodeWaitingAudio(wanted, true);
    }
    // Both encoders are drained: what they still hold is the end of the video.
    for (auto [codec, stream] :
         {std::make_pair(e.video, e.videoStream), std::make_pair(e.audio, e.audioStream)}) {
      // A null frame tells the codec that no more input comes; it then gives out its remaining
      // packets until it reports the end.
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
    // Writes are buffered, so a full disk, for instance, may show up only in this stored error and
    // not in the calls that wrote the packets.
    if (e.format->pb && e.format->pb->error < 0)
      Fail("Writing the file failed (" + KeyFrameCaptureAvError(e.format->pb->error) + ")");
    const int closed = avio_closep(&e.format->pb);
    // Keeps the Encoder's destructor from closing the file a second time.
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
  // Tested again and not as an else, because a failed rename has just set m_error; the partial
  // file is removed in that case too.
  if (!m_error.empty()) boost::filesystem::remove(m_partialName, ignored);
  error = m_error.empty() ? std::string() : m_fileName + ": " + m_error;
  return m_error.empty();
}

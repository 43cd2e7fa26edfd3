/*
 * Turns 16-bit mono samples into an encoded audio file through FFmpeg. StartRecording builds the
 * chain of container, stream, encoder and frame; EncodeChunk gathers samples in m_pending,
 * EncodePending cuts them into encoder frames, and WritePackets moves finished packets into the
 * file. FreeEncoder flushes the remainder and closes the file, and must do so before Release drops
 * the samples and the FFmpeg objects. m_recording gates these calls: StartRecording sets it to 1
 * and Release sets it back to 0.
 */
#include "Audio/AudioRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/MP3Utils.h"
#include "Audio/SampleFormats.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

AudioRecorder::~AudioRecorder() {
  if (m_recording) FreeEncoder();
}

// The I/O context hangs off the format context, so it is closed first. The stream is freed
// together with the format context, which is why its pointer is just cleared. The null checks let
// this run after a start that stopped halfway.
void AudioRecorder::Release() {
  if (m_avFormatContext && m_avFormatContext->pb) avio_closep(&m_avFormatContext->pb);
  if (m_avFormatContext) avformat_free_context(m_avFormatContext);
  m_avFormatContext = nullptr;
  m_audio_avstream = nullptr;
  if (m_encoder) avcodec_free_context(&m_encoder);
  if (m_audioFrame) av_frame_free(&m_audioFrame);
  m_pending.clear();
  m_recording = 0;
}

void AudioRecorder::StartRecording(const std::string& path, int format) {
  if (m_recording == 1) {
    VLERROR("Cannot record; AudioRecorder is already recording.");
    return;
  }
  m_recording = 1;
  m_fileName = path + (format == kWAV ? ".wav" : ".mp3");
  const char* file = m_fileName.c_str();
  auto fail = [&](const char* what) {
    VLERROR("%s: %s", what, file);
    Release();
  };

  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, error);

  // FFmpeg picks the container from the file extension, and the encoder below is that container's
  // default audio codec, so the extension decides both.
  avformat_alloc_output_context2(&m_avFormatContext, nullptr, nullptr, file);
  if (!m_avFormatContext) return fail("Memory error");
  const AVCodec* audioCodec = avcodec_find_encoder(m_avFormatContext->oformat->audio_codec);
  if (!audioCodec) return fail("Audio codec not found");
  m_audio_avstream = avformat_new_stream(m_avFormatContext, nullptr);
  if (!m_audio_avstream) return fail("Could not alloc audio stream");
  m_audio_avstream->id = static_cast<int>(m_avFormatContext->nb_streams) - 1;
  m_encoder = avcodec_alloc_context3(audioCodec);
  if (!m_encoder) return fail("Memory error");

  const int rate = g_captureSampleRate;
  m_encoder->sample_fmt = SixteenBitFormat(audioCodec);
  m_encoder->sample_rate = rate;
  m_encoder->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  m_encoder->bit_rate = static_cast<int64_t>(rate) * 16;
  // One tick is one sample, which lets EncodePending use its running sample count as the time
  // stamp.
  m_encoder->time_base = AVRational{1, rate};
  if (m_avFormatContext->oformat->flags & AVFMT_GLOBALHEADER)
    m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(m_encoder, audioCodec, nullptr) != 0) return fail("Could not open audio codec");
  if (avcodec_parameters_from_context(m_audio_avstream->codecpar, m_encoder) < 0)
    return fail("Could not open audio codec");
  // Encoders that take frames of any length, such as PCM, report 0. Left at 0, the loop in
  // EncodePending would keep finding a full frame and never end.
  if (m_encoder->frame_size == 0) m_encoder->frame_size = kCaptureChunkSamples;
  m_audio_avstream->time_base = m_encoder->time_base;
  av_dump_format(m_avFormatContext, 0, file, 1);
  if (avio_open(&m_avFormatContext->pb, file, AVIO_FLAG_WRITE) < 0) return fail("Cannot open file");
  m_avFormatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  if (avformat_write_header(m_avFormatContext, nullptr) < 0) {
    // Release, called by `fail`, closes the file before it is deleted.
    fail("Cannot write the file header");
    std::filesystem::remove(m_fileName, error);
    return;
  }
  m_samplesWritten = 0;
  m_lastWrittenDts = -1;
  m_startTime = std::chrono::steady_clock::now();
  m_audioFrame = av_frame_alloc();
  if (!m_audioFrame) {
    fail("Could not allocate audio frame");
    std::filesystem::remove(m_fileName, error);
  }
}

void AudioRecorder::StartRecording() {
  if (m_recordingsFolder.empty())
    m_recordingsFolder = SB::FileSystem::GetAbsolutePath(SB::FileSystem::GenDateTimeSecStr(),
                                                         SB::Location::UserMusic)
                             .string();
  std::error_code error;
  // The error is not looked at: a folder that could not be made shows up when the file in it
  // cannot be opened.
  std::filesystem::create_directories(m_recordingsFolder, error);
  StartRecording(UnusedRecordingPath(m_recordingsFolder, SB::FileSystem::GenDateTimeSecStr()),
                 kMP3);
}

std::string AudioRecorder::UnusedRecordingPath(const std::string& folder, const std::string& stem) {
  // Names go to the second: a second note within it gets "_1", "_2", ...
  // rather than replacing the first.
  const std::filesystem::path base = std::filesystem::path(folder) / stem;
  std::string candidate = base.string();
  std::error_code error;
  // The suffix is added to the bare stem each time: with "a.mp3" and "a_1.mp3" present the result
  // is "a_2". If the check itself fails, exists() returns false and the loop ends.
  for (int n = 1; std::filesystem::exists(candidate + ".mp3", error); ++n)
    candidate = base.string() + "_" + std::to_string(n);
  return candidate;
}

void AudioRecorder::EncodeChunk(const int16_t* samples, int32_t byteCount) {
  if (m_recording != 1 || !m_encoder || !m_audioFrame || !samples || byteCount <= 0) return;
  // Two bytes make a sample. With frames of 1152 samples, 1300 pending ones yield one frame and
  // leave 148 for the next call.
  m_pending.insert(m_pending.end(), samples, samples + byteCount / 2);
  EncodePending(false);
}

// Needs m_encoder and m_audioFrame; both callers check them first.
void AudioRecorder::EncodePending(bool flush) {
  const int frameSize = m_encoder->frame_size;
  const bool shortLastFrame =
      (m_encoder->codec->capabilities &
       (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
  size_t offset = 0;
  while (m_pending.size() - offset >= static_cast<size_t>(frameSize) ||
         (flush && offset < m_pending.size())) {
    const int count = static_cast<int>(std::min<size_t>(frameSize, m_pending.size() - offset));
    // Drops the previous buffer and resets the frame's fields, so they are all set again before
    // av_frame_get_buffer, which sizes the new buffer from them. The encoder may still hold a
    // reference to the old one.
    av_frame_unref(m_audioFrame);
    // The encoder takes a short frame only as the last one; else the tail is
    // padded with silence.
    m_audioFrame->nb_samples = (count < frameSize && !shortLastFrame) ? frameSize : count;
    m_audioFrame->format = m_encoder->sample_fmt;
    av_channel_layout_copy(&m_audioFrame->ch_layout, &m_encoder->ch_layout);
    m_audioFrame->sample_rate = m_encoder->sample_rate;
    if (av_frame_get_buffer(m_audioFrame, 0) < 0) {
      VLERROR("Error filling audio frame");
      // The offset has not moved yet, so these samples stay pending.
      break;
    }
    std::memset(m_audioFrame->data[0], 0, m_audioFrame->nb_samples * sizeof(int16_t));
    std::memcpy(m_audioFrame->data[0], m_pending.data() + offset, count * sizeof(int16_t));
    // The stamp is the position of the frame's first sample. The count grows by real samples and
    // leaves out padding.
    m_audioFrame->pts = m_samplesWritten;
    m_samplesWritten += count;
    offset += count;
    const int ret = avcodec_send_frame(m_encoder, m_audioFrame);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
      VLERROR("Error encoding audio frame");
    WritePackets();
  }
  // Everything consumed is removed in one go, after the loop, so the remainder is shifted once and
  // not for each frame.
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void AudioRecorder::WritePackets() {
  AVPacket* packet = av_packet_alloc();
  while (true) {
    const int ret = avcodec_receive_packet(m_encoder, packet);
    // EAGAIN means the encoder wants more input, EOF that it has nothing further to give.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      VLERROR("Error receiving audio packet");
      break;
    }
    packet->stream_index = m_audio_avstream->index;
    if (packet->dts == m_lastWrittenDts) {
      av_packet_unref(packet);
      continue;
    }
    m_lastWrittenDts = packet->dts;
    // Writing the header may have changed the stream's time base, so the stamps are converted
    // here. The comparison above uses encoder ticks on both sides.
    av_packet_rescale_ts(packet, m_encoder->time_base, m_audio_avstream->time_base);
    // The call takes over the packet's data and leaves the packet blank, ready for the next round
    // without an unref.
    if (av_interleaved_write_frame(m_avFormatContext, packet) != 0)
      VLERROR("Error writing audio frame");
  }
  av_packet_free(&packet);
}

// The pending samples are encoded while the encoder and the file are still open. Release then
// resets the state, so a second call returns at once.
void AudioRecorder::FreeEncoder() {
  if (m_recording != 1) return;
  if (m_encoder && m_audioFrame) EncodePending(true);
  if (!MP3Utils::CloseOutputFile(&m_avFormatContext, &m_encoder))
    VLERROR("The recording %s could not be finished", m_fileName.c_str());
  Release();
}

int64_t AudioRecorder::GetSamplesRecorded() const {
  if (m_recording != 1 || !m_encoder) return 0;
  // Encoding moves samples from the pending list to the written count, so the sum changes just
  // when new ones are handed in.
  return m_samplesWritten + static_cast<int64_t>(m_pending.size());
}

int64_t AudioRecorder::GetSamplesOfRecordedTime() const {
  if (m_recording != 1 || !m_encoder) return 0;
  const std::chrono::duration<double> recorded = std::chrono::steady_clock::now() - m_startTime;
  // 2.5 seconds at 48000 Hz give 120000 samples; a fraction of a sample is cut off.
  return static_cast<int64_t>(recorded.count() * m_encoder->sample_rate);
}

std::vector<std::string> AudioRecorder::GetRecordingFileNames() const {
  std::vector<std::string> names;
  if (m_recordingsFolder.empty()) return names;
  SB::FileSystem::GetFileList(m_recordingsFolder + "/*", names, true);
  return names;
}

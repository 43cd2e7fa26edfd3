/*
 * Decodes audio files with FFmpeg, sends the frames through a filter graph described as text and
 * encodes the result, to trim, delay, mix or convert; it can also reduce a file to a list of
 * average levels. An edit opens the input, then the output, whose encoder settings complete the
 * filter text, and then builds the graph. DecodeAll feeds FilterEncodeWriteFrame, which passes
 * filtered frames to EncodeWriteFrame. A null frame then flushes the graph, and CloseOutputFile
 * flushes the encoder and writes the trailer. Conversions of in-memory files take the same path by
 * way of scratch files.
 */
#include "Audio/MP3Utils.h"
#include "Audio/SampleFormats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

constexpr int kOutputSampleRate = 48000;
// Bits per second asked of the encoder in OpenOutputFile. OpenInputFile also stores it in the
// decoder context, from which OpenOutputFileLikeInputFile copies its rate.
constexpr int64_t kBitRate = 768000;
// Samples per frame for encoders that report a frame size of 0, meaning they take any number.
constexpr int kFallbackFrameSize = 1354;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Two decimals, fixed, as every number of a filter text.
std::string Fixed(float value) {
  // Times are thereby rounded to hundredths of a second: 1.234 becomes "1.23" and 9.5 becomes
  // "9.50".
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << value;
  return out.str();
}

// The mask in the union is meaningful for native channel order; any other order yields 0. Stereo
// gives 0x3, which the filter texts print in hexadecimal.
uint64_t LayoutMask(const AVChannelLayout& layout) {
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

// The filters CreateFilterGraph accepts. It checks its complete text, so abuffer, abuffersink and
// aformat, which the code here adds around a description, must stay listed. A description that
// uses a further filter fails until the name is added.
const char* const kAllowedFilters[] = {"abuffer", "abuffersink", "aformat", "amix",  "atrim",
                                       "afade",   "adelay",      "anull",   "atempo",
                                       "asetnsamples"};

// A unique scratch file in `folder` whose name ends like `name` (so its
// container is guessed alike), made with the user's default permissions.
// Empty when none could be made.
std::string MakeScratchFile(const std::filesystem::path& folder, const std::string& name) {
  // For "song.mp3" the pattern is ".song.mp3.XXXXXX.mp3". mkstemps needs the length of the fixed
  // ending, here 4, to find the six characters it replaces.
  const std::string extension = std::filesystem::path(name).extension().string();
  std::string pattern = (folder / ("." + name + ".XXXXXX" + extension)).string();
  const int fd = mkstemps(pattern.data(), static_cast<int>(extension.size()));
  if (fd < 0) return {};
  // mkstemps makes the file readable by its owner alone, which would stick once the file replaces
  // an input. The umask can be read only by setting it, so it is swapped out and put straight
  // back. With a umask of 022 the file gets 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // The empty file stays on disk to reserve the name. Callers open it again by path and must
  // remove or rename it.
  close(fd);
  return pattern;
}

// Owns one AVPacket and frees it on every way out of a scope. It must not be copied, since both
// copies would free the same packet.
struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};
// The same ownership for an AVFrame. av_frame_free also drops the sample data the frame still
// refers to.
struct Frame {
  AVFrame* f = av_frame_alloc();
  ~Frame() { av_frame_free(&f); }
};

// Reads the input front to back and hands each decoded frame on, its times in
// the decoder's time base.
template <typename Consume>
void DecodeAll(AVFormatContext* input, AVCodecContext* decoder, AVPacket* packet, AVFrame* frame,
               Consume&& consume) {
  // The index is used unchecked, so the input must come from a successful OpenInputFile, which
  // refuses files without an audio stream.
  const int audio = MP3Utils::GetAudioStreamIndex(input);
  const AVRational streamBase = input->streams[audio]->time_base;
  while (av_read_frame(input, packet) >= 0) {
    // Packets of other streams, such as cover art, are released at once; av_read_frame hands over
    // a new reference each time.
    if (packet->stream_index != audio) {
      av_packet_unref(packet);
      continue;
    }
    int ret = avcodec_send_packet(decoder, packet);
    // The decoder keeps its own reference to what it needs, so the packet can be released whether
    // or not it was accepted. A refused packet ends the run without the flush below.
    av_packet_unref(packet);
    if (ret < 0) {
      VLERROR("Error: Failed to send packet to decoder");
      return;
    }
    // One packet may yield no frame, one or several. Receiving until EAGAIN also makes room in the
    // decoder, so the next send is not turned away for being full.
    while (true) {
      ret = avcodec_receive_frame(decoder, frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) {
        VLERROR("Error: Failed to receive frame from decoder");
        break;
      }
      frame->pts = av_rescale_q(frame->pts, streamBase, decoder->time_base);
      frame->best_effort_timestamp =
          av_rescale_q(frame->best_effort_timestamp, streamBase, decoder->time_base);
      frame->pkt_duration = av_rescale_q(frame->pkt_duration, streamBase, decoder->time_base);
      // The same frame object is used for each round. A consumer may move its contents out or
      // unreference it, but must not keep the pointer.
      consume(frame);
    }
  }
  // Frames the decoder still holds.
  if (avcodec_send_packet(decoder, nullptr) >= 0) {
    // The null packet put the decoder into draining mode: it gives out what it holds and then
    // reports end of file, which ends this loop.
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      frame->pts = av_rescale_q(frame->pts, streamBase, decoder->time_base);
      consume(frame);
    }
  }
}

// Arguments for an aformat filter that matches the opened encoder, for example
// "sample_rates=48000:sample_fmts=s16p:channel_layouts=0x4". Placed last in a graph, it makes
// FFmpeg convert whatever the filters before it produce, so the encoder receives just the format
// it was opened with.
std::string AformatFor(const AVCodecContext* encoder) {
  char text[256];
  std::snprintf(text, sizeof(text), "sample_rates=%d:sample_fmts=%s:channel_layouts=0x%llx",
                encoder->sample_rate, av_get_sample_fmt_name(encoder->sample_fmt),
                static_cast<unsigned long long>(LayoutMask(encoder->ch_layout)));
  return text;
}

double StreamSeconds(AVFormatContext* input) {
  const AVStream* stream = input->streams[0];
  // Durations count in units of the stream's time base: 480000 units of 1/48000 are 10 seconds.
  return stream->duration * av_q2d(stream->time_base);
}

}  // namespace

// Returns the first audio stream, or -1 for a null context or one without audio. It serves inputs
// and outputs alike.
int MP3Utils::GetAudioStreamIndex(AVFormatContext* context) {
  if (!context) return -1;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  return -1;
}

// On success the caller owns both contexts and ends them with CloseInputFile. *input and *decoder
// must be null on entry: avformat_open_input would otherwise take *input for a context prepared by
// the caller. Each failure releases what was opened so far and leaves both pointers null, so
// callers need no cleanup for a failed open.
bool MP3Utils::OpenInputFile(const char* path, AVFormatContext** input, AVCodecContext** decoder) {
  int ret = avformat_open_input(input, path, nullptr, nullptr);
  if (ret < 0) {
    VLERROR("Could not open file %s: %s", path, ErrorText(ret).c_str());
    *input = nullptr;
    return false;
  }
  // Reads ahead into the file to fill in parameters its header lacks, so the codec and channel
  // data used below are known.
  if (avformat_find_stream_info(*input, nullptr) < 0) {
    VLERROR("Could not find stream information: %s", path);
    avformat_close_input(input);
    return false;
  }
  const int audio = GetAudioStreamIndex(*input);
  const AVCodec* codec =
      audio < 0 ? nullptr : avcodec_find_decoder((*input)->streams[audio]->codecpar->codec_id);
  if (!codec) {
    VLERROR("Could not find audio stream: %s", path);
    avformat_close_input(input);
    return false;
  }
  AVStream* stream = (*input)->streams[audio];
  *decoder = avcodec_alloc_context3(codec);
  if (!*decoder) {
    VLERROR("Could not allocate codec context: %s", path);
    avformat_close_input(input);
    return false;
  }
  // The decoder needs the stream's rate, channels and extra data before avcodec_open2, so they are
  // copied first.
  if (avcodec_parameters_to_context(*decoder, stream->codecpar) < 0) {
    VLERROR("Can't copy codecpar values to input codec context: %s", path);
    avcodec_free_context(decoder);
    avformat_close_input(input);
    return false;
  }
  (*decoder)->pkt_timebase = stream->time_base;
  (*decoder)->bit_rate = kBitRate;
  // A stream that does not say which channels it has: two are taken for
  // stereo, one for mono. Other counts get FFmpeg's usual order for that many
  // channels; labelling them mono would misread the interleaved samples (the
  // output of every edit is mono all the same).
  if ((*decoder)->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // Read before the uninit, which clears the count along with the layout.
    const int channels = (*decoder)->ch_layout.nb_channels;
    av_channel_layout_uninit(&(*decoder)->ch_layout);
    if (channels == 2)
      (*decoder)->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    else if (channels <= 1)
      (*decoder)->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    else
      av_channel_layout_default(&(*decoder)->ch_layout, channels);
    // The stream's parameters get the same layout, so that both descriptions of the input agree.
    av_channel_layout_uninit(&stream->codecpar->ch_layout);
    av_channel_layout_copy(&stream->codecpar->ch_layout, &(*decoder)->ch_layout);
  }
  if (avcodec_open2(*decoder, codec, nullptr) < 0) {
    VLERROR("Error: Could not open codec: %s", path);
    avcodec_free_context(decoder);
    avformat_close_input(input);
    return false;
  }
  av_dump_format(*input, 0, path, 0);
  return true;
}

// Makes a mono file at kOutputSampleRate, whatever the input was like. The container is guessed
// from the path's extension, and the codec is the container's default. On success the header is
// written and the caller must end the file with CloseOutputFile; on failure both contexts are
// freed and null.
bool MP3Utils::OpenOutputFile(const char* path, AVFormatContext** output,
                              AVCodecContext** encoder) {
  avformat_alloc_output_context2(output, nullptr, nullptr, path);
  if (!*output) {
    VLERROR("Could not create output context: %s", path);
    return false;
  }
  // Undoes the steps taken so far, whichever they are. The file is closed before its context is
  // freed, because avformat_free_context does not close pb and the handle would be lost.
  auto fail = [&]() {
    if (*encoder) avcodec_free_context(encoder);
    if ((*output)->pb) avio_closep(&(*output)->pb);
    avformat_free_context(*output);
    *output = nullptr;
    return false;
  };
  const AVCodec* audioCodec = avcodec_find_encoder((*output)->oformat->audio_codec);
  VLASSERT(audioCodec != nullptr, "Audio codec not found");
  if (!audioCodec) return fail();
  AVStream* stream = avformat_new_stream(*output, nullptr);
  if (!stream) return fail();
  stream->id = static_cast<int>((*output)->nb_streams) - 1;
  *encoder = avcodec_alloc_context3(audioCodec);
  if (!*encoder) return fail();
  AVCodecContext* enc = *encoder;
  // Some containers keep codec headers once for the whole file rather than in the packets. The
  // flag takes effect when the encoder is opened, so it must be set before that.
  if ((*output)->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->sample_fmt = SixteenBitFormat(audioCodec);
  enc->bit_rate = kBitRate;
  enc->sample_rate = kOutputSampleRate;
  enc->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  // One tick per sample: a frame that starts two seconds in has the timestamp 96000.
  enc->time_base = AVRational{1, kOutputSampleRate};
  int result = avcodec_open2(enc, audioCodec, nullptr);
  VLASSERT(result == 0, "Could not open audio codec");
  if (result != 0) return fail();
  // Must follow avcodec_open2, which fills in values such as the extra data that the container
  // header needs.
  result = avcodec_parameters_from_context(stream->codecpar, enc);
  VLASSERT(result >= 0, "Could not copy codec parameters");
  if (result < 0) return fail();
  // Set after the parameters were copied, so the fallback stays out of the stream's description.
  // It only sizes the frames that the edits request from the sink.
  if (enc->frame_size == 0) enc->frame_size = kFallbackFrameSize;
  // This is a proposal: avformat_write_header may choose another time base for the stream, which
  // is why EncodeWriteFrame rescales every packet.
  stream->time_base = enc->time_base;
  av_dump_format(*output, 0, path, 1);
  result = avio_open(&(*output)->pb, path, AVIO_FLAG_WRITE);
  VLASSERT(result == 0, "Cannot open file");
  if (result < 0) {
    VLERROR("Cannot open file %s: %s", path, ErrorText(result).c_str());
    return fail();
  }
  (*output)->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  result = avformat_write_header(*output, nullptr);
  VLASSERT(result >= 0, "Error occurred while writing file header");
  if (result < 0) return fail();
  return true;
}

// Used for edits in place: codec, sample rate, sample format and channel layout come from the
// decoder, where OpenOutputFile uses fixed values. The container guessed from the path must be
// able to hold that codec, or writing the header fails. Ownership and the state after a failure
// are as in OpenOutputFile.
bool MP3Utils::OpenOutputFileLikeInputFile(const char* path, AVFormatContext** output,
                                           AVCodecContext** encoder, AVFormatContext* /*input*/,
                                           AVCodecContext* decoder) {
  avformat_alloc_output_context2(output, nullptr, nullptr, path);
  if (!*output) {
    VLERROR("Could not create output context: %s", path);
    return false;
  }
  // Callers do not call CloseOutputFile after a failed open, so everything allocated here must be
  // released here.
  auto fail = [&]() {
    if (*encoder) avcodec_free_context(encoder);
    if ((*output)->pb) avio_closep(&(*output)->pb);
    avformat_free_context(*output);
    *output = nullptr;
    return false;
  };
  AVStream* stream = avformat_new_stream(*output, nullptr);
  if (!stream) {
    VLERROR("Failed allocating output stream");
    return fail();
  }
  // Being able to decode a format does not mean FFmpeg was built with an encoder for it, so this
  // lookup can fail for an input that opened without trouble.
  const AVCodec* codec = avcodec_find_encoder(decoder->codec_id);
  if (!codec) {
    VLERROR("Necessary encoder not found");
    return fail();
  }
  *encoder = avcodec_alloc_context3(codec);
  if (!*encoder) {
    VLERROR("Failed to allocate the encoder context");
    return fail();
  }
  AVCodecContext* enc = *encoder;
  enc->sample_rate = decoder->sample_rate;
  enc->sample_fmt = decoder->sample_fmt;
  av_channel_layout_copy(&enc->ch_layout, &decoder->ch_layout);
  // One tick per sample at the input's own rate, so a 44100 Hz file counts in steps of 1/44100
  // second.
  enc->time_base = AVRational{1, decoder->sample_rate};
  enc->bit_rate = decoder->bit_rate;
  enc->frame_size = decoder->frame_size;
  if ((*output)->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(enc, codec, nullptr) < 0) {
    VLERROR("Cannot open %s encoder", codec->name);
    return fail();
  }
  if (avcodec_parameters_from_context(stream->codecpar, enc) < 0) {
    VLERROR("Failed to copy encoder parameters to output stream");
    return fail();
  }
  stream->time_base = enc->time_base;
  av_dump_format(*output, 0, path, 1);
  if (avio_open(&(*output)->pb, path, AVIO_FLAG_WRITE) < 0) {
    VLERROR("Could not open output file '%s'", path);
    return fail();
  }
  if (avformat_write_header(*output, nullptr) < 0) {
    VLERROR("Error occurred when opening output file");
    return fail();
  }
  return true;
}

// Accepts null pointers and contexts that are already closed. Both FFmpeg calls set the caller's
// pointer to null, so closing twice does no harm.
void MP3Utils::CloseInputFile(AVFormatContext** input, AVCodecContext** decoder) {
  if (input && *input) avformat_close_input(input);
  if (decoder && *decoder) avcodec_free_context(decoder);
}

// The order matters: the encoder's last packets must reach the file before the trailer, and the
// trailer before the file is closed. The trailer also requires a header, so this is for outputs
// whose open call succeeded. The result is false when one of these steps failed and the file may
// be incomplete; the contexts are released either way.
bool MP3Utils::CloseOutputFile(AVFormatContext** output, AVCodecContext** encoder) {
  bool complete = true;
  // Encoders with the delay capability hold back frames, which a null frame drives out. Others
  // have nothing left to give.
  if (*encoder && avcodec_is_open(*encoder) &&
      ((*encoder)->codec->capabilities & AV_CODEC_CAP_DELAY) && *output)
    complete = EncodeWriteFrame(*output, *encoder, nullptr, GetAudioStreamIndex(*output));
  if (*output) {
    if (av_write_trailer(*output) != 0) complete = false;
    if ((*output)->pb && avio_closep(&(*output)->pb) < 0) complete = false;
    avformat_free_context(*output);
    *output = nullptr;
  }
  if (*encoder) avcodec_free_context(encoder);
  *encoder = nullptr;
  return complete;
}

// True when each filter named in the text is in kAllowedFilters. "[in0]atrim=start=1.00,anull"
// passes: the label is skipped, "atrim" is found, its arguments end at the comma, and "anull" ends
// the text. "anull,volume=2" fails at "volume".
bool MP3Utils::IsAllowedFilterText(const std::string& text) {
  // Walks the text as FFmpeg's graph parser does: optional [labels], a filter
  // name up to '=', ',', ';' or '[', arguments up to an unquoted '[', ']', ','
  // or ';' (quotes '...' and backslash escapes as FFmpeg reads them), labels.
  size_t i = 0;
  const size_t n = text.size();
  auto skipSpace = [&]() {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  // Skips any number of labels such as "[in0][in1]" and the space around them. A bracket that is
  // never closed makes the text invalid.
  auto skipLabels = [&]() -> bool {
    skipSpace();
    while (i < n && text[i] == '[') {
      const size_t close = text.find(']', i);
      if (close == std::string::npos) return false;
      i = close + 1;
      skipSpace();
    }
    return true;
  };
  while (true) {
    if (!skipLabels()) return false;
    const size_t begin = i;
    while (i < n && std::string("=,;[").find(text[i]) == std::string::npos &&
           !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const std::string name = text.substr(begin, i - begin);
    // An empty name is not in the list either, so an empty text, a doubled comma or a trailing
    // comma is refused.
    if (std::find(std::begin(kAllowedFilters), std::end(kAllowedFilters), name) ==
        std::end(kAllowedFilters))
      return false;
    skipSpace();
    if (i < n && text[i] == '=') {
      ++i;
      while (i < n && std::string("[],;").find(text[i]) == std::string::npos) {
        // The backslash and the character it escapes are skipped together, so "\," does not end
        // the arguments. A backslash at the very end moves i past n, which the later tests against
        // n allow for.
        if (text[i] == '\\') {
          i += 2;
        } else if (text[i] == '\'') {
          // Inside quotes separators are plain text and a backslash has no special meaning, so
          // only the next quote ends the section.
          const size_t close = text.find('\'', i + 1);
          if (close == std::string::npos) return false;
          i = close + 1;
        } else {
          ++i;
        }
      }
    }
    if (!skipLabels()) return false;
    if (i >= n) return true;
    // After a complete filter only a separator may follow; anything else, such as a stray ']', is
    // refused.
    if (text[i] != ',' && text[i] != ';') return false;
    ++i;
  }
}

// Builds and configures a graph with one abuffer per decoder and a single abuffersink. The
// description has to take n inputs and leave one output open. For n = 2 the text reads
// "abuffer=...[in0],abuffer=...[in1],[in0][in1]amix=...,abuffersink". The contexts put into
// sources and sink belong to the graph and end with avfilter_graph_free.
bool MP3Utils::CreateFilterGraph(AVFilterGraph** graph, int n, AVFilterContext** sources,
                                 AVCodecContext** decoders, AVFilterContext** sink,
                                 const char* description) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    char args[512];
    // An abuffer must be told the format of the frames it will get, so these values are taken from
    // the opened decoder.
    std::snprintf(args, sizeof(args), "sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx[in%d],",
                  decoders[i]->sample_rate, av_get_sample_fmt_name(decoders[i]->sample_fmt),
                  static_cast<unsigned long long>(LayoutMask(decoders[i]->ch_layout)), i);
    text += "abuffer=";
    text += args;
  }
  for (int i = 0; i < n; ++i) text += "[in" + std::to_string(i) + "]";
  text += description;
  text += ",abuffersink";
  // The assembled text is tested, not just the description, so what is checked is exactly what
  // FFmpeg parses below.
  if (!IsAllowedFilterText(text)) {
    VLERROR("Filter text refused; only %s are allowed: %s",
            "abuffer, abuffersink, aformat, amix, atrim, afade, adelay, anull, atempo, "
            "asetnsamples",
            description);
    return false;
  }

  *graph = avfilter_graph_alloc();
  if (!*graph) {
    VLERROR("Unable to create filter graph.");
    return false;
  }
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  int ret = avfilter_graph_parse2(*graph, text.c_str(), &inputs, &outputs);
  // These lists name pads left unconnected. The text links its own sources and sink, so they are
  // not needed, and a pad that is still open makes avfilter_graph_config fail.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (ret < 0) {
    VLERROR("Could not parse the filter graph %s: %s", text.c_str(), ErrorText(ret).c_str());
    avfilter_graph_free(graph);
    return false;
  }
  ret = avfilter_graph_config(*graph, nullptr);
  if (ret < 0) {
    VLERROR("Error configuring the filter graph: %s", ErrorText(ret).c_str());
    avfilter_graph_free(graph);
    return false;
  }
  char* dump = avfilter_graph_dump(*graph, nullptr);
  if (dump) Print(LOG_INFO, "%s", dump);
  av_free(dump);
  // The parser adds filters in the order of the text, and the text begins with the n abuffers, so
  // they hold the first n places. The sink need not be last, because configuring may append
  // conversion filters; it is therefore looked up by name.
  for (int i = 0; i < n; ++i) sources[i] = (*graph)->filters[i];
  *sink = nullptr;
  for (int i = static_cast<int>((*graph)->nb_filters) - 1; i >= 0; --i)
    if (std::string((*graph)->filters[i]->filter->name) == "abuffersink") {
      *sink = (*graph)->filters[i];
      break;
    }
  return *sink != nullptr;
}

// Sends one frame to the encoder and writes every packet that is ready; a null frame starts the
// final flush. True does not mean a packet was written, since an encoder may first collect several
// frames.
bool MP3Utils::EncodeWriteFrame(AVFormatContext* output, AVCodecContext* encoder, AVFrame* frame,
                                int streamIndex) {
  int ret = avcodec_send_frame(encoder, frame);
  VLASSERT(ret == 0 || ret == AVERROR_EOF, "Error encoding audio frame");
  if (ret < 0 && ret != AVERROR_EOF) return false;
  Packet packet;
  while (true) {
    ret = avcodec_receive_packet(encoder, packet.p);
    // EAGAIN means the encoder wants more input and end of file that it is fully flushed; both are
    // the normal end.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    VLASSERT(ret == 0, "Error receiving audio packet");
    if (ret < 0) return false;
    packet.p->stream_index = streamIndex;
    // Packets carry encoder time, but the container expects stream time. In a stream that counts
    // milliseconds, 48000 ticks of 1/48000 become 1000.
    av_packet_rescale_ts(packet.p, encoder->time_base, output->streams[streamIndex]->time_base);
    // Takes over the packet's data and leaves the packet blank, so it can be reused in the next
    // round without being unreferenced here.
    ret = av_interleaved_write_frame(output, packet.p);
    VLASSERT(ret == 0, "Error writing audio frame");
    if (ret < 0) return false;
  }
}

// Pushes one frame into a source of the graph, then encodes everything the sink has ready. A null
// frame tells that source its input has ended, which releases samples the filters were holding.
// The encoder is not flushed here; CloseOutputFile does that.
bool MP3Utils::FilterEncodeWriteFrame(AVFilterContext* source, AVFilterContext* sink,
                                      AVFormatContext* output, AVCodecContext* encoder,
                                      AVFrame* frame, int streamIndex) {
  if (av_buffersrc_add_frame(source, frame) < 0) {
    if (frame) av_frame_unref(frame);
    VLERROR("Error submitting the frame to the filtergraph:");
    return false;
  }
  Frame own;
  // av_buffersrc_add_frame moves the data out of the frame, so the emptied frame can receive the
  // output. The flush passes no frame and needs one of its own.
  AVFrame* filtered = frame ? frame : own.f;
  while (true) {
    const int ret = av_buffersink_get_frame(sink, filtered);
    // EAGAIN means the filters need more input, end of file that the graph is finished. For a
    // graph with two sources, EAGAIN is usual while one of them still waits for data.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return false;
    const bool written = EncodeWriteFrame(output, encoder, filtered, streamIndex);
    av_frame_unref(filtered);
    if (!written) {
      VLERROR("Error writing frame to output file");
      return false;
    }
  }
}

// Applies the description to the first audio stream of input. With an output path the result is
// written there in the format of OpenOutputFile; with an empty one the input is replaced and keeps
// its codec, rate and channels. On failure the target is removed, while an input edited in place
// keeps its old content.
bool MP3Utils::FilterAudio(const std::string& input, const char* description,
                           const std::string& output) {
  AVFormatContext* in = nullptr;
  AVCodecContext* decoder = nullptr;
  if (!OpenInputFile(input.c_str(), &in, &decoder)) return false;

  // In place: a fresh file beside the input takes the result and replaces the
  // input only once it is complete.
  std::string target = output;
  if (output.empty()) {
    const std::filesystem::path source(input);
    // The scratch file must lie in the input's own folder, since a rename works only within one
    // file system. A bare name such as "song.mp3" has no parent path and stands for the current
    // folder.
    target = MakeScratchFile(source.has_parent_path() ? source.parent_path() : ".",
                             source.filename().string());
    if (target.empty()) {
      VLERROR("Could not create a temporary file beside %s", input.c_str());
      CloseInputFile(&in, &decoder);
      return false;
    }
  }
  AVFormatContext* out = nullptr;
  AVCodecContext* encoder = nullptr;
  const bool opened = output.empty()
                          ? OpenOutputFileLikeInputFile(target.c_str(), &out, &encoder, in, decoder)
                          : OpenOutputFile(target.c_str(), &out, &encoder);
  // Runs after failures that were already reported, so an error of the removal itself is dropped.
  auto discard = [&]() {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  };
  if (!opened) {
    CloseInputFile(&in, &decoder);
    discard();
    return false;
  }

  // The output must be open by now, because the last filter is built from its encoder's settings.
  const std::string full = std::string(description) + ",aformat=" + AformatFor(encoder);
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  bool ok = CreateFilterGraph(&graph, 1, &source, &decoder, &sink, full.c_str());
  if (ok) {
    // Encoders with a fixed frame size accept no other number of samples, except in the last
    // frame. The sink regroups what the filters deliver into frames of this size.
    if (encoder->frame_size > 0) av_buffersink_set_frame_size(sink, encoder->frame_size);
    Packet packet;
    Frame frame;
    const int index = GetAudioStreamIndex(out);
    DecodeAll(in, decoder, packet.p, frame.f, [&](AVFrame* decoded) {
      FilterEncodeWriteFrame(source, sink, out, encoder, decoded, index);
    });
    // Without this flush the end of the recording would stay inside the filters.
    ok = FilterEncodeWriteFrame(source, sink, out, encoder, nullptr, index);
  }
  avfilter_graph_free(&graph);
  CloseInputFile(&in, &decoder);
  // Must come before the rename: only now are the last packets and the trailer in the file.
  if (!CloseOutputFile(&out, &encoder)) ok = false;
  if (!ok) {
    VLERROR("Filtering %s failed; %s was not written", input.c_str(), target.c_str());
    discard();
    return false;
  }
  if (output.empty()) {
    std::error_code error;
    // Within one folder this replaces the input in a single step, so the path holds either the old
    // recording or the complete new one.
    std::filesystem::rename(target, input, error);
    if (error) {
      VLERROR("Could not replace %s: %s", input.c_str(), error.message().c_str());
      discard();
      return false;
    }
  }
  return true;
}

// Keeps start to end, in seconds, and fades out the last half second. TrimDescription(2, 10) gives
// "atrim=start=2.00:end=10.00,afade=t=out:st=9.50:d=0.50". atrim leaves timestamps as they were,
// so the fade's start is counted from the beginning of the input, not of the cut.
std::string MP3Utils::TrimDescription(float start, float end) {
  return "atrim=start=" + Fixed(start) + ":end=" + Fixed(end) +
         ",afade=t=out:st=" + Fixed(end - 0.5f) + ":d=" + Fixed(0.5f);
}

// As TrimDescription, then puts silence in front; the delay is in milliseconds, unlike start and
// end. adelay applies a single value to the first channel only, so the sound is mixed down to mono
// beforehand.
std::string MP3Utils::TrimAndDelayDescription(float start, float end, float delay) {
  return "aformat=channel_layouts=mono,atrim=start=" + Fixed(start) + ":end=" + Fixed(end) +
         ",afade=t=out:st=" + Fixed(end - 0.5f) + ":d=" + Fixed(0.5f) + ",adelay=" + Fixed(delay);
}

// duration=first makes the mix as long as the first input. MixDescription(1, 0.5) gives
// "amix=inputs=2:duration=first:weights='1.00 0.50'", with the weights in the order of the inputs.
std::string MP3Utils::MixDescription(float firstWeight, float secondWeight) {
  // FFmpeg's filter texts quote with single quotes: in double quotes amix
  // cannot read the weights and mixes silence.
  return "amix=inputs=2:duration=first:weights='" + Fixed(firstWeight) + " " + Fixed(secondWeight) +
         "'";
}

bool MP3Utils::TrimAudioFile(const std::string& input, float start, float end,
                             const std::string& output) {
  return FilterAudio(input, TrimDescription(start, end).c_str(), output);
}

bool MP3Utils::TrimAndDelayAudioFile(const std::string& input, float start, float end, float delay,
                                     const std::string& output) {
  return FilterAudio(input, TrimAndDelayDescription(start, end, delay).c_str(), output);
}

// Mixes two files into a new mono file; the length follows the first. The output path must differ
// from both inputs, which are still being read while it is written.
bool MP3Utils::CombineAudioFiles(const std::string& first, const std::string& second,
                                 const std::string& output, float firstWeight, float secondWeight) {
  AVFormatContext* inputs[2] = {nullptr, nullptr};
  AVCodecContext* decoders[2] = {nullptr, nullptr};
  AVFormatContext* out = nullptr;
  AVCodecContext* encoder = nullptr;
  auto closeAll = [&]() {
    CloseInputFile(&inputs[0], &decoders[0]);
    CloseInputFile(&inputs[1], &decoders[1]);
  };
  if (!OpenInputFile(first.c_str(), &inputs[0], &decoders[0])) {
    VLERROR("Failed to open audio file %s", first.c_str());
    return false;
  }
  if (!OpenInputFile(second.c_str(), &inputs[1], &decoders[1])) {
    VLERROR("Failed to open original audio file %s", second.c_str());
    closeAll();
    return false;
  }
  if (!OpenOutputFile(output.c_str(), &out, &encoder)) {
    VLERROR("Failed to open output file %s", output.c_str());
    closeAll();
    return false;
  }
  const std::string description =
      MixDescription(firstWeight, secondWeight) + ",aformat=" + AformatFor(encoder);
  AVFilterGraph* graph = nullptr;
  AVFilterContext* sources[2] = {nullptr, nullptr};
  AVFilterContext* sink = nullptr;
  bool ok = CreateFilterGraph(&graph, 2, sources, decoders, &sink, description.c_str());
  if (!ok) VLERROR("Failed to open create graph");
  if (ok) {
    if (encoder->frame_size > 0) av_buffersink_set_frame_size(sink, encoder->frame_size);
    Packet packet;
    Frame frame;
    const int index = GetAudioStreamIndex(out);
    // The first input is decoded completely before the second. amix needs samples from both to
    // begin, so these frames wait in the graph and memory use grows with the length of the first
    // file.
    DecodeAll(inputs[0], decoders[0], packet.p, frame.f, [&](AVFrame* decoded) {
      FilterEncodeWriteFrame(sources[0], sink, out, encoder, decoded, index);
    });
    DecodeAll(inputs[1], decoders[1], packet.p, frame.f, [&](AVFrame* decoded) {
      if (ok && !FilterEncodeWriteFrame(sources[1], sink, out, encoder, decoded, index)) {
        VLERROR("Error: Failed to receive frame from decoder");
        ok = false;
      }
    });
    if (ok) {
      // The shorter input ends first.
      const bool firstLonger = StreamSeconds(inputs[0]) > StreamSeconds(inputs[1]);
      // For 60 and 45 seconds the order is {1, 0}, for 30 and 45 seconds {0, 1}. With equal
      // lengths the first input ends first.
      const int order[2] = {firstLonger ? 1 : 0, firstLonger ? 0 : 1};
      for (int i : order)
        if (ok && !FilterEncodeWriteFrame(sources[i], sink, out, encoder, nullptr, index))
          ok = false;
    }
  }
  avfilter_graph_free(&graph);
  closeAll();
  if (!CloseOutputFile(&out, &encoder)) ok = false;
  if (!ok) {
    // An unfinished mix would pass for a recording.
    std::error_code ignored;
    // Runs after CloseOutputFile, so the file is no longer open when it is removed.
    std::filesystem::remove(output, ignored);
  }
  return ok;
}

// Returns a time in seconds and one average level per samplesPerValue samples, taken at 12000
// samples per second: 1200 gives ten values for each second. A count below 1, or a file that
// cannot be opened, gives 0 and an empty list.
std::pair<float, std::vector<uint16_t>> MP3Utils::GetAudioMagnitudes(const std::string& path,
                                                                     int const samplesPerValue) {
  std::pair<float, std::vector<uint16_t>> result{0.0f, {}};
  if (samplesPerValue < 1) return result;
  AVFormatContext* in = nullptr;
  AVCodecContext* decoder = nullptr;
  if (!OpenInputFile(path.c_str(), &in, &decoder)) return result;
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  if (!CreateFilterGraph(&graph, 1, &source, &decoder, &sink,
                         "aformat=sample_rates=12000:sample_fmts=s16:channel_layouts=0x4")) {
    VLERROR("Failed to open create graph");
    CloseInputFile(&in, &decoder);
    return result;
  }
  // Both run on across frame borders, because a group of samples need not end with a frame. A last
  // group that is not full adds no value.
  uint64_t sum = 0;
  int count = 0;
  bool failed = false;
  Frame filtered;
  auto drain = [&]() {
    while (av_buffersink_get_frame(sink, filtered.f) >= 0) {
      const int16_t* samples = reinterpret_cast<const int16_t*>(filtered.f->data[0]);
      for (int i = 0; i < filtered.f->nb_samples; ++i) {
        // The sample is widened to int first, so -32768 becomes 32768. That is the largest
        // possible average, and it fits into uint16_t.
        sum += static_cast<uint64_t>(std::abs(static_cast<int>(samples[i])));
        if (++count == samplesPerValue) {
          result.second.push_back(static_cast<uint16_t>(sum / samplesPerValue));
          sum = 0;
          count = 0;
        }
      }
      // Overwritten for each frame, so it ends as the start time of the last one, slightly before
      // the end of the sound. With a time base of 1/12000, a pts of 24000 gives 2.0.
      result.first =
          static_cast<float>(filtered.f->pts * av_q2d(av_buffersink_get_time_base(sink)));
      av_frame_unref(filtered.f);
    }
  };
  Packet packet;
  Frame frame;
  DecodeAll(in, decoder, packet.p, frame.f, [&](AVFrame* decoded) {
    // DecodeAll cannot be stopped from here, so after an error the remaining frames are ignored.
    // The values gathered until then are still returned.
    if (failed) return;
    if (av_buffersrc_add_frame(source, decoded) < 0) {
      av_frame_unref(decoded);
      VLERROR("Error submitting the frame to the filtergraph:");
      failed = true;
      return;
    }
    drain();
  });
  // The resampler's last samples.
  if (!failed && av_buffersrc_add_frame(source, nullptr) >= 0) drain();
  avfilter_graph_free(&graph);
  CloseInputFile(&in, &decoder);
  return result;
}

namespace {

// Writes the memory file to a scratch file in the music folder, converts it
// when its first stream is not already `keep`, and hands the result back in
// memory; the given handle when nothing needed or could be done.
SB::FileHandle ConvertMemoryFile(const SB::FileHandle& file, AVCodecID keep,
                                 const char* extension) {
  const std::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("", SB::Location::UserMusic).string();
  // The folder may not exist yet, and MakeScratchFile does not create it. An error here needs no
  // check of its own, because the scratch file then cannot be made either.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string input = MakeScratchFile(folder, "temp.audio");
  if (input.empty()) {
    VLERROR("Could not create a temporary file in %s", folder.string().c_str());
    return file;
  }
  std::string converted;
  // Has to run on every way out below. The name of the second file is still empty until the
  // conversion starts, and then only the first is removed.
  auto cleanUp = [&]() {
    std::filesystem::remove(input, error);
    if (!converted.empty()) std::filesystem::remove(converted, error);
  };
  {
    std::vector<char> bytes(file.GetSize());
    // The handle belongs to the caller, so its read position is remembered and restored after the
    // whole content was read from the start.
    const size_t position = file.Tell();
    file.Seek(0);
    size_t read = 0;
    const bool gotAll = file.Read(bytes.data(), bytes.size(), &read) && read == bytes.size();
    file.Seek(position);
    FILE* out = std::fopen(input.c_str(), "wb");
    const bool wrote = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Buffered data may reach the disk only on closing, so a failed fclose counts as a failed
    // write; out is set to null to carry that into the test below.
    if (out && std::fclose(out) != 0) out = nullptr;
    if (!gotAll || !wrote || !out) {
      VLERROR("Could not write the temporary file %s", input.c_str());
      cleanUp();
      return file;
    }
  }
  AVFormatContext* in = nullptr;
  AVCodecContext* decoder = nullptr;
  if (!MP3Utils::OpenInputFile(input.c_str(), &in, &decoder)) {
    cleanUp();
    return file;
  }
  // The file was opened just to learn its codec. It is closed before the conversion, which opens
  // it again itself.
  const AVCodecID codec = in->streams[0]->codecpar->codec_id;
  MP3Utils::CloseInputFile(&in, &decoder);
  if (codec == keep) {
    cleanUp();
    return file;
  }
  converted = MakeScratchFile(folder, std::string("temp") + extension);
  // "anull" passes samples on unchanged. The conversion comes from the encoder that OpenOutputFile
  // picks for the extension and from the aformat FilterAudio appends, so the result is mono at
  // 48000 Hz.
  if (converted.empty() || !MP3Utils::FilterAudio(input, "anull", converted)) {
    cleanUp();
    return file;
  }
  SB::FileHandle result;
  FILE* in2 = std::fopen(converted.c_str(), "rb");
  if (in2) {
    const auto size = std::filesystem::file_size(converted, error);
    auto* memory = new SB::MemoryFileAppenable(static_cast<size_t>(size));
    const bool read = std::fread(memory->GetPointer(), 1, size, in2) == size;
    std::fclose(in2);
    // The result lives in memory and has no path, so it stays usable after the scratch files are
    // removed.
    result = SB::FileHandle(memory, boost::filesystem::path());
    if (!read) result = file;
  } else {
    result = file;
  }
  cleanUp();
  return result;
}

}  // namespace

// Data whose first stream is already MP3 comes back as it is, with its own rate and channels; only
// converted data is made mono.
SB::FileHandle MP3Utils::ConvertMemoryFileToMP3(const SB::FileHandle& file) {
  return ConvertMemoryFile(file, AV_CODEC_ID_MP3, ".mp3");
}

// The test is for 16-bit little-endian PCM, not for the container, so a WAV file with 24-bit
// samples is converted too.
SB::FileHandle MP3Utils::ConvertMemoryFileToWAV(const SB::FileHandle& file) {
  return ConvertMemoryFile(file, AV_CODEC_ID_PCM_S16LE, ".wav");
}

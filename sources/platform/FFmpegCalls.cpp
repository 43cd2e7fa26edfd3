// FFmpeg's calls, bound on first use: the engine does not link FFmpeg's
// libraries (with theirs, over a hundred shared libraries to load and
// relocate before main in every process), it loads them the first time a
// sound or video is read or written. Each call the engine makes is defined
// here with FFmpeg's own declaration and forwards to the library's
// function; the definitions are hidden, so nothing outside the engine (nor
// FFmpeg itself) binds to them. A call FFmpeg's headers make inline needs
// nothing here; a new call the engine makes fails to link until it is added.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The literals around name join at compile time and the major number from the headers is appended,
// so "avutil" with a major of 59 would give "libavutil.so.59". name must be a string literal for
// this to work.
#define VELMORA_FFMPEG_SONAME(name, major) ("lib" name ".so." + std::to_string(major))
// These strings are built during static initialization, so a forwarding function below must not be
// called from another file's static constructor, which may run before they exist.
const std::string kAvutil = VELMORA_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
const std::string kAvcodec = VELMORA_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
const std::string kAvformat = VELMORA_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);
const std::string kAvfilter = VELMORA_FFMPEG_SONAME("avfilter", LIBAVFILTER_VERSION_MAJOR);
const std::string kSwresample = VELMORA_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
const std::string kSwscale = VELMORA_FFMPEG_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR);
#undef VELMORA_FFMPEG_SONAME

// The function from the library of the version the engine was built
// against, by its name in the system's library path, as the loader would
// have found it at start-up. A library or function that is not there ends
// the process as a missing library at start-up would, naming it.
void* FFmpegFunction(const std::string& library, const char* name) {
  // RTLD_NOW resolves the library's symbols here, so an unmet dependency fails at this check and
  // not in the middle of a later call. The handle is never closed, which keeps each bound pointer
  // valid until the process ends; opening the same library again for the next function only raises
  // its reference count.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept. It may give null, which
    // must not reach %s.
    const char* why = ::dlerror();
    std::fprintf(stderr, "velmora: cannot load %s: %s\n", library.c_str(), why ? why : "");
    // _Exit runs no atexit handlers or static destructors, so the process can stop from whichever
    // thread made the first call.
    std::_Exit(127);
  }
  // A lookup through the handle covers that library and its dependencies only, so it cannot find
  // the function of the same name defined in this file, which would then call itself without end.
  void* function = ::dlsym(handle, name);
  if (function == nullptr) {
    std::fprintf(stderr, "velmora: %s lacks the function %s\n", library.c_str(), name);
    std::_Exit(127);
  }
  // Never null, so the forwarding functions call the result without a check.
  return function;
}

}  // namespace

// Bound once per function (the lookup is thread-safe as a local static).
#define VELMORA_FFMPEG_BIND(library, name) \
  static const auto real = reinterpret_cast<decltype(&name)>(FFmpegFunction(library, #name))

extern "C" {

// libavutil
int av_channel_layout_copy(AVChannelLayout *dst, const AVChannelLayout *src) {
  // The macro takes both the pointer's type and the symbol's text from this name. Naming another
  // function with the same signature would still compile and would forward to the wrong one.
  VELMORA_FFMPEG_BIND(kAvutil, av_channel_layout_copy);
  // Results pass through unchanged here and below, so callers handle FFmpeg's own negative error
  // codes and null pointers.
  return real(dst, src);
}
void av_channel_layout_default(AVChannelLayout *ch_layout, int nb_channels) {
  VELMORA_FFMPEG_BIND(kAvutil, av_channel_layout_default);
  real(ch_layout, nb_channels);
}
// Releases what a copied custom layout may have allocated, so it pairs with
// av_channel_layout_copy.
void av_channel_layout_uninit(AVChannelLayout *channel_layout) {
  VELMORA_FFMPEG_BIND(kAvutil, av_channel_layout_uninit);
  real(channel_layout);
}
AVFrame *av_frame_alloc(void) {
  VELMORA_FFMPEG_BIND(kAvutil, av_frame_alloc);
  return real();
}
// Takes the address of the caller's pointer so that the library can null it; forwarding a local
// copy's address would leave the caller with a dangling pointer.
void av_frame_free(AVFrame **frame) {
  VELMORA_FFMPEG_BIND(kAvutil, av_frame_free);
  real(frame);
}
// The frame's format and its dimensions, or its sample count and channel layout, must be set
// first, since the buffer size comes from them.
int av_frame_get_buffer(AVFrame *frame, int align) {
  VELMORA_FFMPEG_BIND(kAvutil, av_frame_get_buffer);
  return real(frame, align);
}
// May move the data to a new buffer when the old one is shared, so data pointers read before this
// call can be stale.
int av_frame_make_writable(AVFrame *frame) {
  VELMORA_FFMPEG_BIND(kAvutil, av_frame_make_writable);
  return real(frame);
}
// Drops the frame's buffers but keeps the frame itself for reuse, unlike av_frame_free.
void av_frame_unref(AVFrame *frame) {
  VELMORA_FFMPEG_BIND(kAvutil, av_frame_unref);
  real(frame);
}
// The pointer comes by value, so the caller's own copy is not nulled. Memory FFmpeg hands out must
// come back here and not go to free().
void av_free(void *ptr) {
  VELMORA_FFMPEG_BIND(kAvutil, av_free);
  real(ptr);
}
// The string belongs to the library and is not to be freed; it is null for an unknown format.
const char *av_get_sample_fmt_name(enum AVSampleFormat sample_fmt) {
  VELMORA_FFMPEG_BIND(kAvutil, av_get_sample_fmt_name);
  return real(sample_fmt);
}
// The level is global to libavutil, which the other FFmpeg libraries share, so it covers their
// messages too. Calling this loads libavutil even if no media is ever opened.
void av_log_set_level(int level) {
  VELMORA_FFMPEG_BIND(kAvutil, av_log_set_level);
  real(level);
}
int av_opt_set(void *obj, const char *name, const char *val, int search_flags) {
  VELMORA_FFMPEG_BIND(kAvutil, av_opt_set);
  return real(obj, name, val, search_flags);
}
// Computes a * bq / cq: 48000 ticks of 1/48000 become 1000 ticks of 1/1000.
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
  VELMORA_FFMPEG_BIND(kAvutil, av_rescale_q);
  return real(a, bq, cq);
}
// Computes a * b / c with the chosen rounding: 1024 * 44100 / 48000 is 940.8, so rounding up gives
// 941 and down 940. Buffer sizes need the upper value.
int64_t av_rescale_rnd(int64_t a, int64_t b, int64_t c, enum AVRounding rnd) {
  VELMORA_FFMPEG_BIND(kAvutil, av_rescale_rnd);
  return real(a, b, c, rnd);
}
int av_strerror(int errnum, char *errbuf, size_t errbuf_size) {
  VELMORA_FFMPEG_BIND(kAvutil, av_strerror);
  return real(errnum, errbuf, errbuf_size);
}

// libavcodec
AVPacket *av_packet_alloc(void) {
  // Packets live in libavcodec while frames live in libavutil, hence the different library
  // constant.
  VELMORA_FFMPEG_BIND(kAvcodec, av_packet_alloc);
  return real();
}
void av_packet_free(AVPacket **pkt) {
  VELMORA_FFMPEG_BIND(kAvcodec, av_packet_free);
  real(pkt);
}
// Converts the packet's timestamps and duration in place: a pts of 25 in 1/25 becomes 90000 in
// 1/90000. Doing it twice would scale them twice.
void av_packet_rescale_ts(AVPacket *pkt, AVRational tb_src, AVRational tb_dst) {
  VELMORA_FFMPEG_BIND(kAvcodec, av_packet_rescale_ts);
  real(pkt, tb_src, tb_dst);
}
void av_packet_unref(AVPacket *pkt) {
  VELMORA_FFMPEG_BIND(kAvcodec, av_packet_unref);
  real(pkt);
}
AVCodecContext *avcodec_alloc_context3(const AVCodec *codec) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_alloc_context3);
  return real(codec);
}
// The codec belongs to the library and is not freed; null means this FFmpeg build has no decoder
// for the id.
const AVCodec *avcodec_find_decoder(enum AVCodecID id) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_find_decoder);
  return real(id);
}
const AVCodec *avcodec_find_encoder(enum AVCodecID id) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_find_encoder);
  return real(id);
}
// Needed after a seek, or the decoder would go on from data of the old position.
void avcodec_flush_buffers(AVCodecContext *avctx) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_flush_buffers);
  real(avctx);
}
void avcodec_free_context(AVCodecContext **avctx) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_free_context);
  real(avctx);
}
int avcodec_is_open(AVCodecContext *s) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_is_open);
  return real(s);
}
// Settings on the context must be in place before this call. When options is given, it comes back
// holding the entries that were not recognised, and the caller still frees it.
int avcodec_open2(AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_open2);
  return real(avctx, codec, options);
}
// Destination comes first here and in the reverse call below: this one carries an encoder's
// settings to a stream, the other a stream's settings to a decoder.
int avcodec_parameters_from_context(AVCodecParameters *par, const AVCodecContext *codec) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_parameters_from_context);
  return real(par, codec);
}
int avcodec_parameters_to_context(AVCodecContext *codec, const AVCodecParameters *par) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_parameters_to_context);
  return real(codec, par);
}
// AVERROR(EAGAIN) and AVERROR_EOF are negative but normal: the first asks for more input, the
// second says the decoder is drained.
int avcodec_receive_frame(AVCodecContext *avctx, AVFrame *frame) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_receive_frame);
  return real(avctx, frame);
}
int avcodec_receive_packet(AVCodecContext *avctx, AVPacket *avpkt) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_receive_packet);
  return real(avctx, avpkt);
}
// A null frame starts draining the encoder, so null has to be forwarded as it is.
int avcodec_send_frame(AVCodecContext *avctx, const AVFrame *frame) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_send_frame);
  return real(avctx, frame);
}
int avcodec_send_packet(AVCodecContext *avctx, const AVPacket *avpkt) {
  VELMORA_FFMPEG_BIND(kAvcodec, avcodec_send_packet);
  return real(avctx, avpkt);
}

// libavformat
void av_dump_format(AVFormatContext *ic, int index, const char *url, int is_output) {
  VELMORA_FFMPEG_BIND(kAvformat, av_dump_format);
  real(ic, index, url, is_output);
}
const AVOutputFormat *av_guess_format(const char *short_name, const char *filename, const char *mime_type) {
  VELMORA_FFMPEG_BIND(kAvformat, av_guess_format);
  return real(short_name, filename, mime_type);
}
// Takes over the packet's reference and leaves the packet blank, so its contents must not be used
// afterwards.
int av_interleaved_write_frame(AVFormatContext *s, AVPacket *pkt) {
  VELMORA_FFMPEG_BIND(kAvformat, av_interleaved_write_frame);
  return real(s, pkt);
}
// Each packet read holds a reference that the caller drops with av_packet_unref before reusing it.
int av_read_frame(AVFormatContext *s, AVPacket *pkt) {
  VELMORA_FFMPEG_BIND(kAvformat, av_read_frame);
  return real(s, pkt);
}
// The timestamp is in the stream's time base, or in AV_TIME_BASE units when stream_index is
// negative.
int av_seek_frame(AVFormatContext *s, int stream_index, int64_t timestamp, int flags) {
  VELMORA_FFMPEG_BIND(kAvformat, av_seek_frame);
  return real(s, stream_index, timestamp, flags);
}
// Valid only after avformat_write_header succeeded, and before the output is closed and its
// context freed.
int av_write_trailer(AVFormatContext *s) {
  VELMORA_FFMPEG_BIND(kAvformat, av_write_trailer);
  return real(s);
}
int avformat_alloc_output_context2(AVFormatContext **ctx, const AVOutputFormat *oformat, const char *format_name, const char *filename) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_alloc_output_context2);
  return real(ctx, oformat, format_name, filename);
}
// For contexts opened with avformat_open_input; output contexts go to avformat_free_context
// instead.
void avformat_close_input(AVFormatContext **s) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_close_input);
  real(s);
}
int avformat_find_stream_info(AVFormatContext *ic, AVDictionary **options) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_find_stream_info);
  return real(ic, options);
}
void avformat_free_context(AVFormatContext *s) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_free_context);
  real(s);
}
// The stream is owned by the context and goes with it.
AVStream *avformat_new_stream(AVFormatContext *s, const AVCodec *c) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_new_stream);
  return real(s, c);
}
int avformat_open_input(AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_open_input);
  return real(ps, url, fmt, options);
}
// The muxer may change a stream's time base here, so packet timestamps are to be rescaled to the
// value read after this call.
int avformat_write_header(AVFormatContext *s, AVDictionary **options) {
  VELMORA_FFMPEG_BIND(kAvformat, avformat_write_header);
  return real(s, options);
}
int avio_closep(AVIOContext **s) {
  VELMORA_FFMPEG_BIND(kAvformat, avio_closep);
  return real(s);
}
int avio_open(AVIOContext **s, const char *url, int flags) {
  VELMORA_FFMPEG_BIND(kAvformat, avio_open);
  return real(s, url, flags);
}

// libavfilter
int av_buffersink_get_channels(const AVFilterContext *ctx) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersink_get_channels);
  return real(ctx);
}
int av_buffersink_get_frame(AVFilterContext *ctx, AVFrame *frame) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersink_get_frame);
  return real(ctx, frame);
}
int av_buffersink_get_sample_rate(const AVFilterContext *ctx) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersink_get_sample_rate);
  return real(ctx);
}
AVRational av_buffersink_get_time_base(const AVFilterContext *ctx) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersink_get_time_base);
  return real(ctx);
}
// Makes the sink give out frames of a fixed sample count, as encoders with a fixed frame size
// require; the graph must be configured first.
void av_buffersink_set_frame_size(AVFilterContext *ctx, unsigned frame_size) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersink_set_frame_size);
  real(ctx, frame_size);
}
// Takes over the frame's reference and resets the frame. A caller that still needs it uses the
// flags variant with AV_BUFFERSRC_FLAG_KEEP_REF.
int av_buffersrc_add_frame(AVFilterContext *ctx, AVFrame *frame) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersrc_add_frame);
  return real(ctx, frame);
}
int av_buffersrc_add_frame_flags(AVFilterContext *buffer_src, AVFrame *frame, int flags) {
  VELMORA_FFMPEG_BIND(kAvfilter, av_buffersrc_add_frame_flags);
  return real(buffer_src, frame, flags);
}
AVFilterGraph *avfilter_graph_alloc(void) {
  VELMORA_FFMPEG_BIND(kAvfilter, avfilter_graph_alloc);
  return real();
}
int avfilter_graph_config(AVFilterGraph *graphctx, void *log_ctx) {
  VELMORA_FFMPEG_BIND(kAvfilter, avfilter_graph_config);
  return real(graphctx, log_ctx);
}
// The returned text is the caller's to release with av_free.
char *avfilter_graph_dump(AVFilterGraph *graph, const char *options) {
  VELMORA_FFMPEG_BIND(kAvfilter, avfilter_graph_dump);
  return real(graph, options);
}
void avfilter_graph_free(AVFilterGraph **graph) {
  VELMORA_FFMPEG_BIND(kAvfilter, avfilter_graph_free);
  real(graph);
}
// The lists of unconnected inputs and outputs become the caller's, to be released with
// avfilter_inout_free.
int avfilter_graph_parse2(AVFilterGraph *graph, const char *filters, AVFilterInOut **inputs, AVFilterInOut **outputs) {
  VELMORA_FFMPEG_BIND(kAvfilter, avfilter_graph_parse2);
  return real(graph, filters, inputs, outputs);
}
void avfilter_inout_free(AVFilterInOut **inout) {
  VELMORA_FFMPEG_BIND(kAvfilter, avfilter_inout_free);
  real(inout);
}

// libswresample
int swr_alloc_set_opts2(struct SwrContext **ps, AVChannelLayout *out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout *in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void *log_ctx) {
  VELMORA_FFMPEG_BIND(kSwresample, swr_alloc_set_opts2);
  return real(ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx);
}
// Both counts are samples per channel. Null input with a count of 0 flushes what the resampler
// still holds.
int swr_convert(struct SwrContext *s, uint8_t **out, int out_count, const uint8_t **in , int in_count) {
  VELMORA_FFMPEG_BIND(kSwresample, swr_convert);
  return real(s, out, out_count, in, in_count);
}
void swr_free(struct SwrContext **s) {
  VELMORA_FFMPEG_BIND(kSwresample, swr_free);
  real(s);
}
// base sets the unit of the answer: 1000 gives milliseconds, the sample rate gives samples.
int64_t swr_get_delay(struct SwrContext *s, int64_t base) {
  VELMORA_FFMPEG_BIND(kSwresample, swr_get_delay);
  return real(s, base);
}
int swr_init(struct SwrContext *s) {
  VELMORA_FFMPEG_BIND(kSwresample, swr_init);
  return real(s);
}
// An upper bound for the next swr_convert, used to size its output, not the exact count it will
// return.
int swr_get_out_samples(struct SwrContext *s, int in_samples) {
  VELMORA_FFMPEG_BIND(kSwresample, swr_get_out_samples);
  return real(s, in_samples);
}

// libswscale
void sws_freeContext(struct SwsContext *swsContext) {
  // Takes the pointer by value, unlike swr_free, so the caller clears its own copy.
  VELMORA_FFMPEG_BIND(kSwscale, sws_freeContext);
  real(swsContext);
}
struct SwsContext *sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param) {
  VELMORA_FFMPEG_BIND(kSwscale, sws_getContext);
  return real(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}
// The strides are bytes per row for each plane and may exceed the visible width because of
// padding.
int sws_scale(struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH, uint8_t *const dst[], const int dstStride[]) {
  VELMORA_FFMPEG_BIND(kSwscale, sws_scale);
  return real(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}
}  // extern "C"

#pragma GCC visibility pop

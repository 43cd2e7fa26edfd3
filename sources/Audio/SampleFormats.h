#pragma once
// The sample format the engine's encoders are given, shared by the recorder
// and the file tools.

extern "C" {
#include <libavcodec/avcodec.h>
}

// Interleaved 16-bit when the encoder takes it; planar 16-bit otherwise (the
// MP3 encoder), which for one channel holds the very same bytes.
inline AVSampleFormat SixteenBitFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16P) return AV_SAMPLE_FMT_S16P;
  return AV_SAMPLE_FMT_S16;
}

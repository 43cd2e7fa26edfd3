/*
 * Builds small images in memory and compresses them into J2K codestreams held in strings, so that
 * decoder tests need no files. MakeImage fills the component planes, and Encode runs OpenJPEG over
 * them with callbacks that write, skip and seek in a Sink. Encode borrows the image, which stays
 * owned by its ImagePtr. Encoder failures are reported as gtest expectations, and the bytes
 * gathered so far are still returned.
 */
#pragma once
// JPEG 2000 codestreams for the tests, written by OpenJPEG's encoder.

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace MedicalTest {

// opj_image_create allocates the image and its planes, so they have to be released by
// opj_image_destroy and not by delete.
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// An image of `components` planes of one size and precision, component c
// taking values[c].
inline ImagePtr MakeImage(int width, int height, int precision, bool isSigned,
                          const std::vector<std::vector<int>>& values,
                          const std::vector<int>& heights = {}) {
  // When heights is given it needs an entry for each component; it replaces height for the planes
  // and allows images whose components differ in size.
  std::vector<opj_image_cmptparm_t> parameters(values.size());
  for (size_t c = 0; c < values.size(); ++c) {
    opj_image_cmptparm_t& p = parameters[c];
    // Clears the fields not set below, such as the component offsets.
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(width);
    p.h = static_cast<OPJ_UINT32>(heights.empty() ? height : heights[c]);
    p.prec = static_cast<OPJ_UINT32>(precision);
    p.sgnd = isSigned ? 1 : 0;
  }
  ImagePtr image(opj_image_create(static_cast<OPJ_UINT32>(values.size()), parameters.data(),
                                  values.size() == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  image->x0 = image->y0 = 0;
  // The image area is separate from the component sizes and has to be set before encoding. It uses
  // height even when heights gives some planes fewer rows.
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  for (size_t c = 0; c < values.size(); ++c) {
    // values[c] may hold at most width times plane height samples; more would be written past the
    // plane.
    for (size_t i = 0; i < values[c].size(); ++i) image->comps[c].data[i] = values[c][i];
  }
  return image;
}

// A lossless J2K codestream of the image, written by OpenJPEG.
struct Sink {
  std::string bytes;
  // May lie beyond the end of bytes after a skip or seek; the next write then fills the gap with
  // zeros.
  size_t position = 0;
};
inline OPJ_SIZE_T WriteToSink(void* buffer, OPJ_SIZE_T count, void* data) {
  Sink* sink = static_cast<Sink*>(data);
  // Grows but does not shrink: after seeking back to 4 in a 100-byte sink, writing 2 bytes
  // replaces those two and keeps all 100.
  if (sink->bytes.size() < sink->position + count) sink->bytes.resize(sink->position + count);
  std::memcpy(&sink->bytes[sink->position], buffer, count);
  sink->position += count;
  return count;
}
inline OPJ_OFF_T SkipInSink(OPJ_OFF_T count, void* data) {
  static_cast<Sink*>(data)->position += count;
  return count;
}
inline OPJ_BOOL SeekInSink(OPJ_OFF_T position, void* data) {
  static_cast<Sink*>(data)->position = static_cast<size_t>(position);
  return OPJ_TRUE;
}

inline std::string Encode(opj_image_t* image) {
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = 0;  // lossless
  // Makes the encoder allocate by the rates set above.
  parameters.cp_disto_alloc = 1;
  // Small images allow few resolution levels.
  const OPJ_UINT32 smallest = std::min(image->comps[0].w, image->comps[0].h);
  // Each further level halves the image, so the count follows the shorter side: 1 gives 1 level, 2
  // gives 2, 16 gives 5, and 6 is the limit.
  parameters.numresolution = 1;
  while (parameters.numresolution < 6 && (1u << parameters.numresolution) <= smallest) {
    ++parameters.numresolution;
  }
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  EXPECT_TRUE(opj_setup_encoder(codec, &parameters, image));
  Sink sink;
  // OPJ_FALSE asks for an output stream.
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  // The sink lives on the stack, so the stream gets no function to free it.
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, WriteToSink);
  opj_stream_set_skip_function(stream, SkipInSink);
  opj_stream_set_seek_function(stream, SeekInSink);
  const bool encoded = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                       opj_end_compress(codec, stream);
  // A failed expectation does not return, so the stream and codec below are released either way.
  EXPECT_TRUE(encoded);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return sink.bytes;
}

}  // namespace MedicalTest

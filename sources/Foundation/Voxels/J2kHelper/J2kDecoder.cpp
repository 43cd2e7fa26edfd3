/*
 * Turns a JPEG 2000 codestream in memory into interleaved 8- or 16-bit samples and moves the DICOM
 * window into the units of those samples. DecodeJ2k gives OpenJPEG a stream whose callbacks walk
 * over the caller's bytes, then reads the header, checks the claimed size, decodes and finishes,
 * in that order. The handlers record the first error in a Messages object that DecodeJ2k looks at
 * after each of these steps, so that its exception starts outside the library.
 * J2kImageToDescription then converts the decoded image and changes the window values of `info` in
 * place.
 */
#include "Foundation/Voxels/J2kHelper/J2kDecoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "SBFramework/SBAssert.h"

namespace {

// The single-precision value nearest 65535 / 4095: stretches 12-bit samples
// over the 16-bit range.
constexpr float kJ2kTwelveBitFactor = 16.003662109375f;
// A decoded image takes four bytes per sample inside OpenJPEG; beyond this a
// header is lying or the image is not meant for a volume viewer.
constexpr uint64_t kMaxDecodedBytes = uint64_t(4) << 30;

// The bytes handed to OpenJPEG; they belong to the caller.
struct MemorySource {
  // `start` and `end` bound the bytes; `current` is the read position and may lie beyond `end`
  // after a skip or seek.
  const uint8_t* data;
  size_t length;
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* current;
};

// Copies what is left when fewer than `count` bytes remain: with 10 left and 100 asked for, it
// returns 10. The next call returns -1 as an unsigned value, OpenJPEG's sign for the end of the
// stream; 0 would not say that.
OPJ_SIZE_T ReadFromMemory(void* buffer, OPJ_SIZE_T count, void* userData) {
  auto* source = static_cast<MemorySource*>(userData);
  if (source->current >= source->end || count == 0) return static_cast<OPJ_SIZE_T>(-1);
  const OPJ_SIZE_T available = static_cast<OPJ_SIZE_T>(source->end - source->current);
  const OPJ_SIZE_T n = std::min(count, available);
  std::memcpy(buffer, source->current, n);
  source->current += n;
  return n;
}

// `count` is relative to the current position and may be negative, but a move to before the start
// is refused and leaves the position as it was.
OPJ_OFF_T SkipInMemory(OPJ_OFF_T count, void* userData) {
  auto* source = static_cast<MemorySource*>(userData);
  const OPJ_OFF_T position = static_cast<OPJ_OFF_T>(source->current - source->start);
  if (position + count < 0) return -1;
  // Moving past the end is allowed; the next read then reports the end.
  source->current = source->start + (position + count);
  return count;
}

// `offset` counts from the start of the data, not from the current position as in SkipInMemory.
OPJ_BOOL SeekInMemory(OPJ_OFF_T offset, void* userData) {
  auto* source = static_cast<MemorySource*>(userData);
  if (offset < 0) return OPJ_FALSE;
  source->current = source->start + offset;
  return OPJ_TRUE;
}

OPJ_SIZE_T WriteToMemory(void*, OPJ_SIZE_T, void*) { return 0; }

// Called when the stream is destroyed; the source is a local of DecodeJ2k and its bytes are the
// caller's, so there is nothing to release.
void FreeNothing(void*) {}

// What OpenJPEG reported during one call.
struct Messages {
  // Kept apart from the text, because an error may come with a null or empty message and still has
  // to count.
  bool failed = false;
  std::string firstError;
};

void InfoHandler(const char* message, void*) { Print(LOG_INFO, "[INFO] %s", message); }

void WarningHandler(const char* message, void*) { VLWARNING("[WARNING] %s", message); }

void ErrorHandler(const char* message, void* clientData) {
  VLERROR("[ERROR] %s", message);
  auto* messages = static_cast<Messages*>(clientData);
  // Later errors are logged but do not replace the first, which is the one thrown.
  if (!messages->failed) {
    messages->failed = true;
    messages->firstError = message ? message : "";
  }
}

// Owners of the OpenJPEG objects, released on every path.
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// Truncation toward zero to 16 bits of a float value, defined for every
// value (out of range and NaN give what the 64-bit conversion gives).
uint16_t J2kTo16Bits(float value) {
  // True for NaN only, which std::clamp cannot order and no integer can hold.
  if (!(value == value)) return 0;
  // The limits lie just inside the 64-bit range, as converting a float beyond it is undefined. The
  // low 16 bits are then kept: 40.7 gives 40, -100 gives 65436 and 70000 gives 4464.
  const double clamped = std::clamp(static_cast<double>(value), -9.0e18, 9.0e18);
  return static_cast<uint16_t>(static_cast<int64_t>(clamped));
}

}  // namespace

DICOMReader::Description J2kImageToDescription(const opj_image* image, DICOMFileInfo& info) {
  DICOMReader::Description description;
  if (image == nullptr || image->numcomps == 0 || image->comps == nullptr) return description;

  const opj_image_comp_t& first = image->comps[0];
  // The copy loops below use one pixel index for all components, so a smaller one, such as
  // subsampled colour, would be read past its end.
  for (OPJ_UINT32 c = 1; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.w != first.w || comp.h != first.h || comp.prec != first.prec) {
      throw std::logic_error("Components have different sizes or precisions.");
    }
  }
  if (first.prec > 16) {
    throw std::logic_error("JPEG 2000 precision " + std::to_string(first.prec) +
                           " is not supported");
  }
  // Multiplied in 64 bits: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
  const uint64_t pixels = uint64_t(first.w) * first.h;
  if (first.w > 0x7FFFFFFF || first.h > 0x7FFFFFFF) {
    throw std::logic_error("[ERROR] openjpeg - failed to decode image");
  }
  // Components after the fourth are left out of the result, though the check above still covers
  // them.
  const int channels = static_cast<int>(std::min<OPJ_UINT32>(image->numcomps, 4));

  description.m_width = static_cast<int>(first.w);
  description.m_height = static_cast<int>(first.h);
  description.m_depth = 1;
  description.m_channels = static_cast<ProjectIO::Channels>(channels);
  description.m_colorchannels = static_cast<uint16_t>(channels);

  // Undoes value = sample * scale + bias, so the window refers to stored samples: centre 40 with
  // scale 1 and bias -1024 becomes 1064. A width is a distance, so it is only divided. With scale
  // 0 both stay as they are.
  if (info.m_fScale != 0.0f) {
    info.m_fWindowCenter = (info.m_fWindowCenter - info.m_fBias) / info.m_fScale;
    info.m_fWindowWidth = info.m_fWindowWidth / info.m_fScale;
  }

  const bool wide = first.prec > 8;
  // Only exactly 12 bits are stretched; 10-bit samples, for example, stay within 0 to 1023 in
  // their 16-bit slots.
  const float factor = first.prec == 12 ? kJ2kTwelveBitFactor : 1.0f;
  description.m_dataType = wide ? ProjectIO::UINT16 : ProjectIO::UINT8;
  description.m_bitDepth = wide ? 16 : 8;

  const size_t sampleCount = static_cast<size_t>(pixels) * channels;
  const size_t bytes = sampleCount * (wide ? 2 : 1);
  description.m_pData = std::make_unique<uint8_t[]>(bytes);
  description.m_dataSize = bytes;
  for (int c = 0; c < channels; ++c) {
    if (image->comps[c].data == nullptr) {
      throw std::logic_error("[ERROR] openjpeg - failed to decode image");
    }
  }

  const bool isSigned = first.sgnd != 0;
  description.m_codestreamSigned = isSigned;
  if (wide) {
    auto* out = reinterpret_cast<uint16_t*>(description.m_pData.get());
    // Starts at 0, so samples that are all positive, or unsigned, are not moved. One minimum
    // serves all channels.
    int64_t minimum = 0;
    for (size_t p = 0; p < pixels; ++p) {
      for (int c = 0; c < channels; ++c) {
        const uint16_t v = static_cast<uint16_t>(image->comps[c].data[p]);
        out[p * channels + c] = v;
        if (isSigned) minimum = std::min<int64_t>(minimum, static_cast<int16_t>(v));
      }
    }
    // Samples -1000, 0 and 3000 become 0, 1000 and 4000, and the window centre rises by 1000 with
    // them while the width stays. Even -32768 to 32767 fits afterwards, as 0 to 65535.
    if (minimum < 0) {
      for (size_t i = 0; i < sampleCount; ++i) {
        out[i] = static_cast<uint16_t>(static_cast<int16_t>(out[i]) - minimum);
      }
      info.m_fWindowCenter -= static_cast<float>(minimum);
    }
    // Has to follow the raise, since a negative sample is still held here as a large unsigned
    // number. The product is cut, not rounded: 2048 gives 32775 and 4095 gives 65534. A window of
    // centre 1064 and width 400 becomes about 17027.9 and 6401.5.
    if (factor != 1.0f) {
      for (size_t i = 0; i < sampleCount; ++i) {
        out[i] = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(out[i]) * factor));
      }
      info.m_fWindowWidth *= factor;
      info.m_fWindowCenter *= factor;
    }
  } else {
    uint8_t* out = description.m_pData.get();
    int64_t minimum = 0;
    for (size_t p = 0; p < pixels; ++p) {
      for (int c = 0; c < channels; ++c) {
        const uint8_t v = static_cast<uint8_t>(image->comps[c].data[p]);
        out[p * channels + c] = v;
        if (isSigned) minimum = std::min<int64_t>(minimum, static_cast<int8_t>(v));
      }
    }
    // The same raise in 8 bits: -128 to 127 becomes 0 to 255. No stretch follows, as 12-bit
    // samples take the other branch.
    if (minimum < 0) {
      for (size_t i = 0; i < sampleCount; ++i) {
        out[i] = static_cast<uint8_t>(static_cast<int8_t>(out[i]) - minimum);
      }
      info.m_fWindowCenter -= static_cast<float>(minimum);
    }
  }
  // The description gets whole numbers, while `info` keeps the fractions.
  description.m_windowWidth = J2kTo16Bits(info.m_fWindowWidth);
  description.m_windowCenter = J2kTo16Bits(info.m_fWindowCenter);
  return description;
}

DICOMReader::Description DecodeJ2k(const uint8_t* data, size_t length, DICOMFileInfo& info) {
  if (data == nullptr) throw std::logic_error("input data is null");

  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  parameters.decod_format = 0;  // a raw J2K codestream

  MemorySource source{data, length, data, data + length, data};
  // A reading stream (OPJ_TRUE) with a buffer of 1 MiB.
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(0x100000, OPJ_TRUE));
  if (!stream) throw std::logic_error("fail to ceate stream:opj_stream_create");
  opj_stream_set_user_data(stream.get(), &source, FreeNothing);
  // Tells the library the total size, which the callbacks do not report.
  opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(source.end - source.start));
  opj_stream_set_read_function(stream.get(), ReadFromMemory);
  opj_stream_set_skip_function(stream.get(), SkipInMemory);
  opj_stream_set_seek_function(stream.get(), SeekInMemory);
  opj_stream_set_write_function(stream.get(), WriteToMemory);

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
  if (!codec) throw std::logic_error("[ERROR] openjpeg - failed to setup the decoder");
  Messages messages;
  // Set before the decoder's setup, so that errors of that step are recorded too.
  opj_set_info_handler(codec.get(), InfoHandler, &messages);
  opj_set_warning_handler(codec.get(), WarningHandler, &messages);
  opj_set_error_handler(codec.get(), ErrorHandler, &messages);

  // OpenJPEG's own error text, when it gave one, wins over the step's.
  auto fail = [&messages](const char* stepMessage) {
    // Throws in every case; the code after each check relies on that, for example when it uses
    // `image` after the header.
    throw std::logic_error(messages.failed ? messages.firstError : std::string(stepMessage));
  };

  if (!opj_setup_decoder(codec.get(), &parameters) || messages.failed) {
    fail("[ERROR] openjpeg - failed to setup the decoder");
  }
  opj_image_t* rawImage = nullptr;
  const bool headerRead = opj_read_header(stream.get(), codec.get(), &rawImage);
  // Takes ownership before the result is checked, so an image made by a failed header read is
  // released as well.
  std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);
  if (!headerRead || !image || messages.failed)
    fail("[ERROR] openjpeg - failed to read the header");

  // Refuse before OpenJPEG allocates: a header may claim any size.
  uint64_t decodedBytes = 4;
  // Adds up four bytes per sample over all components, with overflow checks because width x height
  // x 4 can exceed 64 bits and wrap to a small number. The sum starts at 4, so one component of
  // 32768 x 32768, exactly 4 GiB, is already refused.
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    uint64_t componentBytes = 4;
    if (__builtin_mul_overflow(componentBytes, uint64_t(image->comps[c].w), &componentBytes) ||
        __builtin_mul_overflow(componentBytes, uint64_t(image->comps[c].h), &componentBytes) ||
        __builtin_add_overflow(decodedBytes, componentBytes, &decodedBytes) ||
        decodedBytes > kMaxDecodedBytes) {
      fail("[ERROR] openjpeg - failed to decode image");
    }
  }
  if (!opj_decode(codec.get(), stream.get(), image.get()) || messages.failed) {
    fail("[ERROR] openjpeg - failed to decode image");
  }
  if (!opj_end_decompress(codec.get(), stream.get()) || messages.failed) {
    fail("[ERROR] openjpeg - failed to decode image");
  }
  // The image owns its samples, so the codec's memory can go before the result buffer is
  // allocated.
  codec.reset();
  return J2kImageToDescription(image.get(), info);
}

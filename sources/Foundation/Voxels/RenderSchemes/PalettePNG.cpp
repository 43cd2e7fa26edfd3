/*
 * Turns PNG bytes in memory into tightly packed RGB or RGBA rows with libpng. ReadBytes feeds the
 * library from a Source cursor, while OnError and OnWarning collect its messages in an ErrorState.
 * A libpng error does not return to the failing call: OnError jumps back to the setjmp point in
 * DecodePalettePNG, which frees the decoder, empties the output and reports the text.
 */
#include "Foundation/Voxels/RenderSchemes/PalettePNG.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

struct ErrorState {
  std::string message;
  std::string warnings;  // libpng explains some refusals in a warning first
};

// offset never passes size, so the subtraction cannot wrap: with size 100 and offset 90, a request
// for 20 exceeds the 10 left and fails.
void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  Source* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "the file ends early");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// libpng requires that an error handler does not return, so the message is stored first and the
// jump comes last.
void OnError(png_structp png, png_const_charp message) {
  ErrorState* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  if (state) state->message = message ? message : "unknown libpng error";
  png_longjmp(png, 1);
}

// The cap is tested before appending, so the text stops growing after the message that takes it
// past 1024 characters.
void OnWarning(png_structp png, png_const_charp message) {
  ErrorState* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  if (!state || !message || state->warnings.size() > 1024) return;
  state->warnings += (state->warnings.empty() ? "" : "; ") + std::string(message);
}

}  // namespace

// On a false return `out` is empty: it is reset here and again after a jump.
bool DecodePalettePNG(const uint8_t* data, size_t size, PalettePixels& out, std::string& error) {
  out = PalettePixels();
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  ErrorState state;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (!png) {
    error = "the PNG decoder could not be set up";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "the PNG decoder could not be set up";
    return false;
  }
  Source source{data, size, 0};
  // Everything the jump can skip lives outside this frame: `out` and `rows`
  // are owned by the caller's objects or cleared below.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out = PalettePixels();
    error = state.message.empty() ? "damaged PNG data" : state.message;
    if (!state.warnings.empty()) error += ": " + state.warnings;
    return false;
  }
  png_set_read_fn(png, &source, ReadBytes);
  // The limits must be in place before png_read_info, which applies them to the header.
  png_set_user_limits(png, kMaxPaletteDimension, kMaxPaletteDimension);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colorType = png_get_color_type(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // A tRNS chunk carries transparency, which three channels cannot hold, so such a file goes
  // through the RGBA conversion.
  const bool keepRGB = colorType == PNG_COLOR_TYPE_RGB && depth == 8 && !interlaced &&
                       !png_get_valid(png, info, PNG_INFO_tRNS);
  const bool keepRGBA = colorType == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8;
  const int channels = keepRGB ? 3 : 4;
  // Computed in 64 bits: 16384 x 16384 x 4 is 1 GiB and refused, while 4096 x 4096 x 4 is exactly
  // the 64 MiB limit and passes.
  const uint64_t bytes = static_cast<uint64_t>(width) * height * static_cast<uint64_t>(channels);
  if (width == 0 || height == 0 || bytes > kMaxPaletteBytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, larger than a palette may be";
    return false;
  }
  if (!keepRGB && !keepRGBA) {
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  // Makes info describe the transformed rows; before this call png_get_rowbytes would report the
  // file's own layout.
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != static_cast<size_t>(width) * static_cast<size_t>(channels)) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "unexpected row layout after conversion";
    return false;
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.channels = channels;
  out.bytes.assign(static_cast<size_t>(bytes), 0);
  rows.resize(height);
  // The row pointers aim into out.bytes, which must not be resized until reading has ended.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.bytes.data() + y * rowBytes;
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its pixels still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

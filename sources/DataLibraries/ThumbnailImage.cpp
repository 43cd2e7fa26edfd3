#include "DataLibraries/ThumbnailImage.h"

#include <cstring>

#include <stb_image.h>
#include <zlib.h>

namespace {
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The size a PNG's header declares (false for anything else): stb refuses
// pictures it would not allocate without saying how large they claim to be.
bool PngDeclaredSize(const std::string& bytes, unsigned& width, unsigned& height) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  // Signature, then the header chunk: length, type, 13 bytes of data, check.
  if (bytes.size() < 33 || bytes.compare(0, 16, kSignature, 16) != 0) return false;
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
  };
  width = word(16);
  height = word(20);
  return true;
}

// A PNG's pixel data inflates to its rows (a filter byte and the samples
// each), a little more when interlaced. The decoder grows its buffer for as
// long as the stream gives bytes, so a few hundred bytes of crafted data
// could make it ask for gigabytes: the stream is inflated here first, into a
// scratch buffer, and refused once it passes what the header allows, or
// when zlib does not take it for a complete deflate stream.
bool PngInflatesWithinBounds(const std::string& bytes, unsigned width, unsigned height) {
  const unsigned depth = static_cast<unsigned char>(bytes[24]);
  const unsigned colour = static_cast<unsigned char>(bytes[25]);
  const unsigned samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const unsigned long long row =
      (static_cast<unsigned long long>(width) * samples * depth + 7) / 8 + 1;
  const unsigned long long limit = 2 * row * height + 4096;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  unsigned char scratch[1 << 14];
  unsigned long long produced = 0;
  bool ended = false, ok = true;
  size_t at = 8;
  while (ok && !ended && at + 12 <= bytes.size()) {
    const auto word = [&](size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 24 |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 16 |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2])) << 8 |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 3]));
    };
    const unsigned long long length = word(at);
    if (at + 12 + length > bytes.size()) break;
    if (bytes.compare(at + 4, 4, "IDAT") == 0) {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at + 8));
      stream.avail_in = static_cast<uInt>(length);
      while (stream.avail_in > 0 && ok && !ended) {
        stream.next_out = scratch;
        stream.avail_out = sizeof(scratch);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += sizeof(scratch) - stream.avail_out;
        if (produced > limit) ok = false;
        if (result == Z_STREAM_END)
          ended = true;
        else if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_out == 0))
          ok = false;  // not a deflate stream zlib accepts: the decoder might read more into it
      }
    } else if (bytes.compare(at + 4, 4, "IEND") == 0) {
      break;
    }
    at += 12 + length;
  }
  inflateEnd(&stream);
  // A stream that never ends is cut short: nothing to decode either.
  return ok && ended;
}

std::string TooLarge(unsigned width, unsigned height) {
  return "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
         " is larger than a thumbnail may be (" + std::to_string(ThumbnailImage::kMaxSide) +
         " on a side)";
}
}  // namespace

bool DecodeStrictBase64(const std::string& text, std::string& bytes) {
  bytes.clear();
  size_t end = text.size();
  // Up to two "=" at the end, and only to fill the last group of four.
  size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  if (padding > 0 && text.size() % 4 != 0) return false;
  if (end % 4 == 1) return false;
  bytes.reserve(end / 4 * 3 + 2);
  unsigned value = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    const int sextet = Sextet(static_cast<unsigned char>(text[i]));
    if (sextet < 0) {
      bytes.clear();
      return false;
    }
    value = (value << 6) | static_cast<unsigned>(sextet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return true;
}

bool DecodeThumbnailBytes(const std::string& bytes, int channels, ThumbnailImage& image,
                          std::string& error) {
  image = ThumbnailImage();
  if (channels != 3 && channels != 4) {
    error = "a thumbnail is decoded to 3 or 4 channels";
    return false;
  }
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) {
    error = bytes.empty() ? "no picture data" : "the picture data is too large";
    return false;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  unsigned declaredWidth = 0, declaredHeight = 0;
  if (PngDeclaredSize(bytes, declaredWidth, declaredHeight) &&
      (declaredWidth > static_cast<unsigned>(ThumbnailImage::kMaxSide) ||
       declaredHeight > static_cast<unsigned>(ThumbnailImage::kMaxSide))) {
    error = TooLarge(declaredWidth, declaredHeight);
    return false;
  }
  if (declaredWidth > 0 && !PngInflatesWithinBounds(bytes, declaredWidth, declaredHeight)) {
    error = "the picture's data is not a complete stream that fits a " +
            std::to_string(declaredWidth) + " x " + std::to_string(declaredHeight) + " picture";
    return false;
  }
  int width = 0, height = 0, fileChannels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &fileChannels)) {
    error =
        std::string("not a picture (") + (stbi_failure_reason() ? stbi_failure_reason() : "") + ")";
    return false;
  }
  if (width <= 0 || height <= 0 || width > ThumbnailImage::kMaxSide ||
      height > ThumbnailImage::kMaxSide) {
    error = TooLarge(static_cast<unsigned>(width), static_cast<unsigned>(height));
    return false;
  }
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &n, channels);
  if (!pixels) {
    error = std::string("the picture could not be decoded (") +
            (stbi_failure_reason() ? stbi_failure_reason() : "") + ")";
    return false;
  }
  if (w != width || h != height) {
    stbi_image_free(pixels);
    error = "the picture's size changed while it was decoded";
    return false;
  }
  image.width = w;
  image.height = h;
  image.channels = channels;
  image.pixels.assign(pixels, pixels + static_cast<size_t>(w) * h * channels);
  stbi_image_free(pixels);
  return true;
}

bool DecodeThumbnailText(const std::string& text, int channels, ThumbnailImage& image,
                         std::string& error) {
  image = ThumbnailImage();
  std::string bytes;
  if (!DecodeStrictBase64(text, bytes)) {
    error = "the thumbnail text is not Base64";
    return false;
  }
  return DecodeThumbnailBytes(bytes, channels, image, error);
}

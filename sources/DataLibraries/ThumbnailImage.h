#pragma once
// Library thumbnails: Base64 text of an encoded picture (PNG, JPEG ...) as
// the libraries store it. The text comes from library files, which are
// outside data: anything that is not Base64, not a picture, a picture larger
// than kMaxSide on a side, or a PNG whose compressed data inflates beyond
// what its size holds, is refused before any pixel is allocated.
//
// Any thread.

#include <cstdint>
#include <string>
#include <vector>

struct ThumbnailImage {
  // Largest side accepted: far beyond any thumbnail, far below a size whose
  // pixels would hurt (2048 x 2048 RGBA is 16 MiB).
  static constexpr int kMaxSide = 2048;

  int width = 0;
  int height = 0;
  int channels = 0;
  // Rows from the top, `channels` bytes a pixel.
  std::vector<std::uint8_t> pixels;
};

// Strict standard Base64 (RFC 4648 alphabet, "=" padding only at the end,
// no other characters). False for anything else; `bytes` is then empty.
bool DecodeStrictBase64(const std::string& text, std::string& bytes);

// Decodes the picture in `bytes` to `channels` (3 or 4) a pixel. False, with
// the reason in `error`, for bytes that are no picture stb can read or a
// picture over kMaxSide on a side (checked from the header first).
bool DecodeThumbnailBytes(const std::string& bytes, int channels, ThumbnailImage& image,
                          std::string& error);

// Both steps: Base64 text to pixels.
bool DecodeThumbnailText(const std::string& text, int channels, ThumbnailImage& image,
                         std::string& error);

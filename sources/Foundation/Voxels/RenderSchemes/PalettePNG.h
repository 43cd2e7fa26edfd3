#pragma once
// Decoding of the user's palette images (PNG) into 8-bit pixels.
//
// 8-bit RGB files without interlacing keep their three channels and 8-bit
// RGBA files their four; every other kind (grey, grey with alpha,
// palette-indexed, fewer or 16 bits per sample, interlaced RGB) is converted
// by libpng's transforms into 8-bit RGBA (16-bit samples keep their high
// byte, missing alpha is 255). Rows are tightly packed, top row first.
//
// Any thread; no shared state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PalettePixels {
  int width = 0;
  int height = 0;
  int channels = 0;            // 3 or 4
  std::vector<uint8_t> bytes;  // height x width x channels
};

// Largest palette image accepted, checked from the header before anything is
// allocated.
constexpr uint32_t kMaxPaletteDimension = 16384;
constexpr uint64_t kMaxPaletteBytes = 64ull << 20;

// False, with the reason, for bytes that are not a complete PNG this decoder
// accepts (bad signature, truncated or damaged data, too large a header).
bool DecodePalettePNG(const uint8_t* data, size_t size, PalettePixels& out, std::string& error);

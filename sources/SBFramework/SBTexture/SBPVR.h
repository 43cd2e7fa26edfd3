#pragma once
// Reader of the texture container the engine's image resources use: version 3
// of the PVR container, uncompressed 8-bit RGBA, RGB or single-channel, 2-D or
// cube map, with or without a mip chain. docs/formats/pvr.md has the layout.
//
// Parsing touches no GL and allocates nothing: every number in the header is
// checked against the bytes actually present (64-bit sums) before a caller
// allocates or uploads anything. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace SB::PVR {

constexpr uint32_t kMagic = 0x03525650u;         // "PVR" 0x03 read little-endian
constexpr uint32_t kSwappedMagic = 0x50565203u;  // the same written big-endian
constexpr size_t kHeaderSize = 52;
constexpr uint32_t kMaxDimension = 16384;

// The accepted pixel formats (bytes per texel 4, 3, 1).
enum class Format { RGBA8, RGB8, R8 };

// The 64-bit pixel-format field of each accepted format.
uint64_t PixelFormatCode(Format format);
int BytesPerTexel(Format format);

// A checked file: sizes and where each image lies in the parsed bytes.
struct Image {
  Format format = Format::RGBA8;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t faces = 1;  // 1 (2-D) or 6 (cube map: +X, -X, +Y, -Y, +Z, -Z)
  uint32_t mipLevels = 1;
  uint32_t colourSpace = 0;       // 0 linear, 1 sRGB (informative only)
  const uint8_t* data = nullptr;  // first byte of level 0, face 0

  uint32_t LevelWidth(uint32_t level) const { return width >> level ? width >> level : 1; }
  uint32_t LevelHeight(uint32_t level) const { return height >> level ? height >> level : 1; }
  // Bytes of one face of one level (rows top first, tightly packed).
  size_t LevelSize(uint32_t level) const;
  // The bytes of one face of one level.
  const uint8_t* LevelData(uint32_t level, uint32_t face) const;
  // Bytes of all levels and faces.
  uint64_t DataSize() const;
};

// The largest mip count a size allows: 1 + floor(log2(max(width, height))).
uint32_t MaxMipLevels(uint32_t width, uint32_t height);

// Checks the bytes as a container and fills image. On refusal answers false
// and gives the reason as text (wrong magic, unsupported format, sizes,
// truncated data ...). Trailing bytes after the data are allowed.
bool Parse(const uint8_t* bytes, size_t size, Image& image, std::string& reason);

// Writes a container around image bytes laid out as Parse expects them (used
// by tests and tools that make resources). Metadata is left empty.
std::string Write(Format format, uint32_t width, uint32_t height, uint32_t faces,
                  uint32_t mipLevels, const std::string& data, uint32_t colourSpace = 0);

}  // namespace SB::PVR

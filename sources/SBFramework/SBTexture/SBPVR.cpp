/*
 * Turns the bytes of a PVR container into an Image that points into them, and writes such
 * containers back. Parse reads the fixed header through the little-endian readers, refuses what
 * the three accepted formats and the size limits do not cover, and sets the data pointer only at
 * the very end. The size methods of Image do the arithmetic both for Parse's truncation check and
 * for callers that walk the levels. An Image owns no pixels, so the parsed bytes must outlive it.
 */
#include "SBFramework/SBTexture/SBPVR.h"

#include <cstdio>
#include <cstring>

namespace SB::PVR {
namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of the address
// matters. The caller makes sure that four bytes are there.
uint32_t ReadU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint64_t ReadU64(const uint8_t* at) {
  return static_cast<uint64_t>(ReadU32(at)) | static_cast<uint64_t>(ReadU32(at + 4)) << 32;
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Both values travel as unsigned long long, so a format must use ll conversions such as %llu. A
// format with a single conversion ignores b, and text beyond 159 characters is cut.
std::string Text(const char* format, unsigned long long a, unsigned long long b = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof(buffer), format, a, b);
  return buffer;
}

// Channel letters in the low four bytes, bits per channel in the high four.
constexpr uint64_t Code(char c0, char c1, char c2, char c3, uint8_t b0, uint8_t b1, uint8_t b2,
                        uint8_t b3) {
  // The inner casts to uint8_t keep a negative char from sign-extending over the other fields. For
  // kR8 the result is 0x0000000800000072: 'r' (0x72) in the lowest byte and its 8 bits in byte 4.
  return static_cast<uint64_t>(static_cast<uint8_t>(c0)) |
         static_cast<uint64_t>(static_cast<uint8_t>(c1)) << 8 |
         static_cast<uint64_t>(static_cast<uint8_t>(c2)) << 16 |
         static_cast<uint64_t>(static_cast<uint8_t>(c3)) << 24 | static_cast<uint64_t>(b0) << 32 |
         static_cast<uint64_t>(b1) << 40 | static_cast<uint64_t>(b2) << 48 |
         static_cast<uint64_t>(b3) << 56;
}

constexpr uint64_t kRGBA8 = Code('r', 'g', 'b', 'a', 8, 8, 8, 8);
constexpr uint64_t kRGB8 = Code('r', 'g', 'b', 0, 8, 8, 8, 0);
constexpr uint64_t kR8 = Code('r', 0, 0, 0, 8, 0, 0, 0);

}  // namespace

uint64_t PixelFormatCode(Format format) {
  switch (format) {
    case Format::RGBA8: return kRGBA8;
    case Format::RGB8: return kRGB8;
    case Format::R8: return kR8;
  }
  return 0;
}

int BytesPerTexel(Format format) {
  switch (format) {
    case Format::RGBA8: return 4;
    case Format::RGB8: return 3;
    case Format::R8: return 1;
  }
  return 0;
}

// Counts the halvings until the larger side reaches 1. For 640 x 480 that is 640, 320, 160, 80,
// 40, 20, 10, 5, 2, 1, so 10 levels.
uint32_t MaxMipLevels(uint32_t width, uint32_t height) {
  uint32_t largest = width > height ? width : height;
  uint32_t levels = 1;
  while (largest > 1) {
    largest >>= 1;
    ++levels;
  }
  return levels;
}

size_t Image::LevelSize(uint32_t level) const {
  return static_cast<size_t>(LevelWidth(level)) * LevelHeight(level) *
         static_cast<size_t>(BytesPerTexel(format));
}

// Summed in 64 bits because the largest accepted cube map needs over 6 GB for level 0 alone. A 4 x
// 4 RGBA8 image with 3 levels and one face gives 64 + 16 + 4 = 84.
uint64_t Image::DataSize() const {
  uint64_t total = 0;
  for (uint32_t level = 0; level < mipLevels; ++level)
    total += static_cast<uint64_t>(LevelSize(level)) * faces;
  return total;
}

// Levels lie one after another, largest first, and each holds all its faces together. In a 4 x 4
// RGBA8 image with one face, level 2 starts at 64 + 16 = 80. Neither index is checked here.
const uint8_t* Image::LevelData(uint32_t level, uint32_t face) const {
  size_t offset = 0;
  for (uint32_t l = 0; l < level; ++l) offset += LevelSize(l) * faces;
  return data + offset + LevelSize(level) * face;
}

bool Parse(const uint8_t* bytes, size_t size, Image& image, std::string& reason) {
  image = Image{};
  if (!bytes || size < kHeaderSize) {
    reason = Text("%llu bytes are too few for the %llu-byte header", size, kHeaderSize);
    return false;
  }
  const uint32_t magic = ReadU32(bytes);
  if (magic == kSwappedMagic) {
    reason = "byte-swapped (big-endian) header is not supported";
    return false;
  }
  if (magic != kMagic) {
    reason = Text("wrong magic 0x%08llx", magic);
    return false;
  }
  const uint64_t pixelFormat = ReadU64(bytes + 8);
  const uint32_t colourSpace = ReadU32(bytes + 16);
  const uint32_t channelType = ReadU32(bytes + 20);
  const uint32_t height = ReadU32(bytes + 24);
  const uint32_t width = ReadU32(bytes + 28);
  const uint32_t depth = ReadU32(bytes + 32);
  const uint32_t surfaces = ReadU32(bytes + 36);
  const uint32_t faces = ReadU32(bytes + 40);
  const uint32_t mipLevels = ReadU32(bytes + 44);
  const uint32_t metadataSize = ReadU32(bytes + 48);

  // A zero upper half means no bit counts per channel: the lower half is then the number of a
  // predefined format, not channel letters.
  if ((pixelFormat >> 32) == 0) {
    reason = Text("compressed pixel format %llu is not supported", pixelFormat);
    return false;
  }
  if (pixelFormat == kRGBA8) {
    image.format = Format::RGBA8;
  } else if (pixelFormat == kRGB8) {
    image.format = Format::RGB8;
  } else if (pixelFormat == kR8) {
    image.format = Format::R8;
  } else {
    reason = Text("pixel format 0x%016llx is not supported (RGBA8, RGB8 or R8 only)", pixelFormat);
    return false;
  }
  if (channelType != 0) {
    reason =
        Text("channel type %llu is not supported (unsigned normalised bytes only)", channelType);
    return false;
  }
  if (width < 1 || width > kMaxDimension) {
    reason = Text("width %llu is outside 1 to %llu", width, kMaxDimension);
    return false;
  }
  if (height < 1 || height > kMaxDimension) {
    reason = Text("height %llu is outside 1 to %llu", height, kMaxDimension);
    return false;
  }
  if (depth != 1) {
    reason = Text("depth %llu is not supported (2-D images only)", depth);
    return false;
  }
  if (surfaces != 1) {
    reason = Text("%llu surfaces are not supported (one only)", surfaces);
    return false;
  }
  if (faces != 1 && faces != 6) {
    reason = Text("%llu faces (1 or 6 expected)", faces);
    return false;
  }
  // Needs the width and height checks above. With sides of at most 16384 the limit is 15 levels,
  // so the shifts in LevelWidth and LevelHeight stay at 14 or less, well inside 32 bits.
  const uint32_t maxLevels = MaxMipLevels(width, height);
  if (mipLevels < 1 || mipLevels > maxLevels) {
    reason = Text("%llu mip levels (1 to %llu allowed for this size)", mipLevels, maxLevels);
    return false;
  }
  // Widened before adding, since a metadata size near 2^32 would wrap a 32-bit sum and pass the
  // next check.
  const uint64_t dataStart = static_cast<uint64_t>(kHeaderSize) + metadataSize;
  if (dataStart > size) {
    reason = Text("metadata of %llu bytes runs past the end of the file (%llu bytes)", metadataSize,
                  size);
    return false;
  }
  // DataSize works from these fields and the format set earlier, so they are filled before the
  // truncation check.
  image.width = width;
  image.height = height;
  image.faces = faces;
  image.mipLevels = mipLevels;
  image.colourSpace = colourSpace;
  const uint64_t dataSize = image.DataSize();
  // The subtraction cannot wrap, because dataStart was found to be no larger than size.
  if (dataSize > size - dataStart) {
    reason = Text("truncated: the images need %llu bytes, the file holds %llu", dataSize,
                  size - dataStart);
    // Clears the sizes again, so that a refused file does not leave dimensions beside a null data
    // pointer.
    image = Image{};
    return false;
  }
  image.data = bytes + dataStart;
  return true;
}

std::string Write(Format format, uint32_t width, uint32_t height, uint32_t faces,
                  uint32_t mipLevels, const std::string& data, uint32_t colourSpace) {
  std::string out;
  out.reserve(kHeaderSize + data.size());
  PutU32(out, kMagic);
  PutU32(out, 0);  // flags
  // Written low half first, which is the order in which ReadU64 puts the field together in Parse.
  const uint64_t code = PixelFormatCode(format);
  PutU32(out, static_cast<uint32_t>(code));
  PutU32(out, static_cast<uint32_t>(code >> 32));
  PutU32(out, colourSpace);
  PutU32(out, 0);  // channel type: unsigned normalised bytes
  PutU32(out, height);
  PutU32(out, width);
  PutU32(out, 1);  // depth
  PutU32(out, 1);  // surfaces
  PutU32(out, faces);
  PutU32(out, mipLevels);
  PutU32(out, 0);  // metadata size
  // Appended as given, with no check against the sizes in the header; if it is too short, Parse
  // refuses the result as truncated.
  out += data;
  return out;
}

}  // namespace SB::PVR

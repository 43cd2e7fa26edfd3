/*
 * Turns the bytes of a bitmap into one array of pixels, top row first, either as palette indices
 * (8 bits per pixel or fewer) or as RGB triples. Reading from a file or from memory ends in
 * Decode, which checks the headers, collects masks and palette, and then unpacks plain rows itself
 * or hands compressed ones to DecodeRLE. GetPixel afterwards hides which form is stored. Input
 * that is refused raises Error.
 */
#include "Foundation/Voxels/Readers/internal/BMPDecoder.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

namespace {

constexpr uint32_t kRGB = 0;
constexpr uint32_t kRLE8 = 1;
constexpr uint32_t kRLE4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// RLE runs and skips can paint many pixels per byte; an RLE image whose
// pixel count is out of all proportion to its file is refused before its
// buffer is allocated.
constexpr uint64_t kMaxRLEPixelsPerByte = 8192;
// The floor keeps small files usable: below 2048 bytes the limit is 16,777,216 pixels, and above
// that it grows by 8192 pixels for each byte of file.
constexpr uint64_t kMinRLEPixelLimit = uint64_t{1} << 24;

// Assembled byte by byte, low byte first, so neither the alignment of p nor the host's byte order
// matters. The caller checks that the bytes exist.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// One colour channel described by a bit mask, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t maximum = 0;

  // Mask 0x7C00 gives shift 10, bits 0x1F and maximum 31. A zero mask leaves maximum 0, which
  // Extract turns into a channel of 0 instead of dividing by it.
  explicit Field(uint32_t m) : mask(m) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    const uint32_t bits = mask >> shift;
    // Only the contiguous low run of the shifted mask counts.
    const int width = std::countr_one(bits);
    // Shifting a 32-bit value by 32 is undefined, so a full mask gets its maximum directly.
    maximum = width >= 32 ? 0xffffffffu : (1u << width) - 1;
  }
  uint8_t Extract(uint32_t pixel) const {
    if (!maximum) return 0;
    // Widened to 64 bits because a wide mask times 255 would overflow 32. With maximum 31, a
    // stored 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255.
    const uint64_t value = ((pixel & mask) >> shift) & maximum;
    return static_cast<uint8_t>(value * 255 / maximum);
  }
};

}  // namespace

// Reads the whole file into memory first, since Decode jumps between header, palette and pixels by
// offset.
void BMPDecoder::ReadFromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error("cannot be opened");
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    throw Error("too large to read");
  }
  if (file.bad()) throw Error("cannot be read");
  Decode(bytes.data(), bytes.size());
}

void BMPDecoder::ReadFromMemory(const uint8_t* data, size_t size) { Decode(data, size); }

// Row 0 is the top of the image whichever way the file stores its rows. Coordinates outside the
// image give a default RGB, not an error.
BMPDecoder::RGB BMPDecoder::GetPixel(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= m_width || row >= m_height) return {};
  const size_t index = static_cast<size_t>(row) * static_cast<size_t>(m_width) + column;
  if (m_indexed) {
    const uint8_t entry = m_pixels[index];
    return entry < m_palette.size() ? m_palette[entry] : RGB{};
  }
  return {m_pixels[3 * index], m_pixels[3 * index + 1], m_pixels[3 * index + 2]};
}

void BMPDecoder::Decode(const uint8_t* data, size_t size) {
  *this = BMPDecoder();
  // 26 bytes cover the file header and the shortest info header, so the fixed reads below stay
  // inside the data and size - 14 cannot wrap.
  if (!data || size < 14 + 12) throw Error("too short for a bitmap");
  if (data[0] != 'B' || data[1] != 'M') throw Error("not a bitmap");
  const uint32_t pixelOffset = U32(data + 10);
  const uint32_t headerSize = U32(data + 14);
  if (headerSize > size - 14) throw Error("header runs past the end of the file");

  int64_t width = 0, height = 0;
  int bitsPerPixel = 0;
  uint32_t compression = kRGB;
  uint32_t colorsUsed = 0;
  size_t paletteEntrySize = 4;
  if (headerSize == 12) {  // core header
    width = U16(data + 18);
    height = U16(data + 20);
    bitsPerPixel = U16(data + 24);
    paletteEntrySize = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
             headerSize == 108 || headerSize == 124) {
    width = I32(data + 18);
    height = I32(data + 22);
    bitsPerPixel = U16(data + 28);
    compression = U32(data + 30);
    m_xPixelsPerMetre = I32(data + 38);
    m_yPixelsPerMetre = I32(data + 42);
    colorsUsed = U32(data + 46);
  } else {
    throw Error("unknown header size " + std::to_string(headerSize));
  }
  const bool topDown = height < 0;
  // A negative height marks rows stored top to bottom. Negating in 64 bits is exact even for
  // -2147483648, whose positive value the next check then refuses.
  height = height < 0 ? -height : height;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int32_t>::max() ||
      height > std::numeric_limits<int32_t>::max()) {
    throw Error("invalid image size");
  }
  switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: throw Error("unsupported bit count " + std::to_string(bitsPerPixel));
  }
  const bool bitFields = compression == kBitFields || compression == kAlphaBitFields;
  const bool rle = compression == kRLE8 || compression == kRLE4;
  if (compression != kRGB && !bitFields && !rle) {
    throw Error("unsupported compression " + std::to_string(compression));
  }
  if ((compression == kRLE8 && bitsPerPixel != 8) || (compression == kRLE4 && bitsPerPixel != 4) ||
      (bitFields && bitsPerPixel != 16 && bitsPerPixel != 32)) {
    throw Error("compression does not match the bit count");
  }
  // DecodeRLE places file rows from the bottom up only.
  if (rle && topDown) throw Error("top-down images cannot be compressed");

  // Bit fields follow a 40-byte header, or sit inside a longer one.
  size_t tableStart = 14 + static_cast<size_t>(headerSize);
  uint32_t masks[3] = {0, 0, 0};
  if (bitsPerPixel == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bitsPerPixel == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  // The masks start at byte 54 in both cases: after a 40-byte header they push the palette start
  // back by 12 or 16 bytes, while in a longer header they are already counted in its size. Only
  // three masks are read; a fourth is skipped.
  if (bitFields) {
    const size_t maskBytes = compression == kAlphaBitFields ? 16 : 12;
    const size_t maskStart = 14 + 40;
    if (maskStart + 12 > size) throw Error("bit fields run past the end of the file");
    for (int i = 0; i < 3; ++i) masks[i] = U32(data + maskStart + 4 * i);
    if (headerSize == 40) tableStart += maskBytes;
  }

  if (bitsPerPixel <= 8) {
    const uint32_t maximumColors = 1u << bitsPerPixel;
    // A count of 0, or one larger than the bit depth can address, means the full table: 256
    // entries at 8 bits.
    const uint32_t colors =
        colorsUsed > 0 && colorsUsed <= maximumColors ? colorsUsed : maximumColors;
    m_palette.resize(maximumColors);  // entries the file does not give stay black
    for (uint32_t i = 0; i < colors; ++i) {
      const size_t at = tableStart + i * paletteEntrySize;
      // Stops at the end of the file or where the pixel data begins, so a short palette never
      // takes pixel bytes for colours.
      if (at + 3 > size || (pixelOffset >= tableStart && at + 3 > pixelOffset)) break;
      m_palette[i] = {data[at + 2], data[at + 1], data[at]};
    }
    m_indexed = true;
  }
  if (pixelOffset < std::min(tableStart, size) || pixelOffset >= size) {
    throw Error("pixel data offset outside the file");
  }

  // Set before the pixels are unpacked because DecodeRLE takes its bounds from these members.
  m_width = static_cast<int32_t>(width);
  m_height = static_cast<int32_t>(height);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t bytesPerPixel = m_indexed ? 1 : 3;

  if (rle) {
    const uint64_t limit =
        std::max(kMinRLEPixelLimit, static_cast<uint64_t>(size) * kMaxRLEPixelsPerByte);
    if (pixels > limit) throw Error("compressed image far larger than its file");
    try {
      // Compressed images have 4 or 8 bits and so are indexed, one byte per pixel. Pixels the
      // stream skips or never reaches keep index 0.
      m_pixels.assign(pixels, 0);
    } catch (const std::bad_alloc&) {
      throw Error("image too large");
    }
    DecodeRLE(data, size, pixelOffset, bitsPerPixel);
    return;
  }

  // Uncompressed rows are padded to 4 bytes; the last row may lack its padding.
  const uint64_t rowBits = static_cast<uint64_t>(width) * bitsPerPixel;
  // Three 24-bit pixels take 72 bits: the row occupies 12 bytes in the file, of which 9 hold
  // pixels.
  const uint64_t rowSize = (rowBits + 31) / 32 * 4;
  const uint64_t lastRow = (rowBits + 7) / 8;
  const uint64_t available = size - pixelOffset;
  // Checked once for all rows, so the loops below need no bounds tests. With both sides at most
  // 2^31 - 1 and 32 bits per pixel, the sum still fits in 64 bits.
  if ((static_cast<uint64_t>(height) - 1) * rowSize + lastRow > available) {
    throw Error("file is shorter than its pixel rows");
  }
  // Keeps the byte count from wrapping where size_t is narrower than 64 bits.
  if (pixels > std::numeric_limits<size_t>::max() / bytesPerPixel) throw Error("image too large");
  try {
    m_pixels.resize(pixels * bytesPerPixel);
  } catch (const std::bad_alloc&) {
    throw Error("image too large");
  }
  const Field red(masks[0]), green(masks[1]), blue(masks[2]);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = data + pixelOffset + y * rowSize;
    // Flips bottom-up files: with height 10, file row 0 lands in row 9.
    const int64_t target = topDown ? y : height - 1 - y;
    uint8_t* out = m_pixels.data() + static_cast<size_t>(target * width) * bytesPerPixel;
    for (int64_t x = 0; x < width; ++x) {
      switch (bitsPerPixel) {
        case 1:
        case 2:
        case 4: {
          const uint64_t bit = static_cast<uint64_t>(x) * bitsPerPixel;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 gives shift 4 and x = 1
          // gives shift 0, both from the first byte.
          const int shift = 8 - bitsPerPixel - static_cast<int>(bit & 7);
          out[x] = static_cast<uint8_t>((row[bit >> 3] >> shift) & ((1 << bitsPerPixel) - 1));
          break;
        }
        case 8: out[x] = row[x]; break;
        case 24:
          // The file stores blue, green, red; the output holds red first.
          out[3 * x] = row[3 * x + 2];
          out[3 * x + 1] = row[3 * x + 1];
          out[3 * x + 2] = row[3 * x];
          break;
        default: {
          const uint32_t value = bitsPerPixel == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
          out[3 * x] = red.Extract(value);
          out[3 * x + 1] = green.Extract(value);
          out[3 * x + 2] = blue.Extract(value);
        }
      }
    }
  }
}

// Walks the stream in byte pairs: a nonzero first byte is a run, a zero one introduces an escape
// code or literal pixels. Ends at the end-of-bitmap code, when y passes the last row, or when the
// data runs out, which is accepted and leaves the remaining pixels at 0.
void BMPDecoder::DecodeRLE(const uint8_t* data, size_t size, size_t position, int bitsPerPixel) {
  // Rows in the file run bottom-up; y counts file rows.
  int64_t x = 0, y = 0;
  // Advances x even when the pixel falls outside the image, so literal pixels past the right edge
  // are consumed but not painted.
  const auto put = [&](uint8_t index) {
    if (x < m_width && y < m_height) {
      m_pixels[static_cast<size_t>((m_height - 1 - y) * m_width + x)] = index;
    }
    ++x;
  };
  while (position + 1 < size && y < m_height) {
    const uint8_t count = data[position];
    const uint8_t value = data[position + 1];
    position += 2;
    if (count > 0) {  // a run
      // A run stops at the right edge and does not wrap into the next row; only an escape code
      // moves y. At 4 bits the two halves of the byte alternate: count 5 with 0x1F paints 1, 15,
      // 1, 15, 1.
      for (int i = 0; i < count && x < m_width; ++i) {
        put(bitsPerPixel == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // skip right and up
      // Both moves add to the current position, and x is kept when y changes, unlike at the end of
      // a line.
      if (position + 1 >= size) return;
      x += data[position];
      y += data[position + 1];
      position += 2;
    } else {  // `value` pixels stored as they are, padded to a 16-bit boundary
      // Here value is 3 or more. Five 4-bit pixels fill 3 bytes, and the step below adds 1 byte of
      // padding to reach 4.
      const size_t bytes = bitsPerPixel == 8 ? value : (value + 1) / 2;
      if (position + bytes > size) throw Error("compressed data runs past the end of the file");
      for (int i = 0; i < value; ++i) {
        const uint8_t byte = data[position + (bitsPerPixel == 8 ? i : i / 2)];
        put(bitsPerPixel == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
      }
      position += bytes + (bytes & 1);
    }
  }
}

#pragma once
// A decoder of Windows bitmap (BMP) files: the file header followed by a core
// (12-byte), info (40-byte) or later (52, 56, 64, 108, 124-byte) header;
// 1, 2, 4 and 8-bit palette images, uncompressed or RLE4/RLE8; 16 and 32-bit
// images with the default or explicit bit fields; 24-bit images. Rows run
// bottom-up unless the height is negative.
//
// Every number of the headers is checked against the bytes the file holds
// before it is used: a file that is short, claims impossible sizes, or uses a
// compression the decoder does not know raises BMPDecoder::Error.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class BMPDecoder {
 public:
  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  struct RGB {
    uint8_t red = 0, green = 0, blue = 0;
  };

  // Reads and decodes a file; raises Error when it cannot be opened or read.
  void ReadFromFile(const std::string& path);
  // The same for bytes in memory.
  void ReadFromMemory(const uint8_t* data, size_t size);

  int32_t TellWidth() const { return m_width; }
  int32_t TellHeight() const { return m_height; }
  // The pixel at a column and row, row 0 at the top; black outside the image.
  RGB GetPixel(int32_t column, int32_t row) const;
  // The header's resolution (0 when it gives none).
  int32_t TellHorizontalPixelsPerMetre() const { return m_xPixelsPerMetre; }
  int32_t TellVerticalPixelsPerMetre() const { return m_yPixelsPerMetre; }

 private:
  void Decode(const uint8_t* data, size_t size);
  void DecodeRLE(const uint8_t* data, size_t size, size_t offset, int bitsPerPixel);

  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_xPixelsPerMetre = 0;
  int32_t m_yPixelsPerMetre = 0;
  bool m_indexed = false;         // m_pixels holds palette indices
  std::vector<RGB> m_palette;     // for indexed images
  std::vector<uint8_t> m_pixels;  // top-down rows: indices, or red, green, blue
};

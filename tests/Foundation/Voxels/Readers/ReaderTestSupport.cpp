/*
 * Builds image fixtures and reads rasters back for the image reader tests. One formula, Pattern,
 * supplies the samples of the TIFF, PNG and JPEG files, so a test can work out the expected value
 * on its own; BMP pixels come from a callback. Masked and PutSample cut a value to its bit depth
 * and place it in a row, and Sample later fetches it from a Raster. WriteTiff must close its file
 * before PatchTiffTag edits the bytes on disk. A fatal assertion in a writer ends that writer, not
 * the test that called it.
 */
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include <jpeglib.h>

#include "support/TestSupport.h"

namespace ReaderTest {

// Relies on unsigned wraparound. The page factor is odd, so in 8-bit files two pages share their
// bytes just when their numbers differ by a multiple of 256. Pattern(0, 1, 0, 0) is 7919 + 1 =
// 7920, whose low byte is 0xF0.
uint32_t Pattern(uint32_t page, uint32_t x, uint32_t y, uint32_t sample) {
  return page * 1000003u + x * 7919u + y * 104729u + sample * 15485863u + 1u;
}

namespace {

// Shifting 1u by 32 is undefined, so depths of 32 and more return the value unchanged. For 12 bits
// the mask is 0xFFF.
uint32_t Masked(uint32_t value, int bits) {
  return bits >= 32 ? value : value & ((1u << bits) - 1);
}

// Writes one sample of `bits` bits at sample index i of a packed or
// byte-aligned row.
void PutSample(std::vector<uint8_t>& row, size_t i, int bits, uint32_t value) {
  // Whole-byte depths overwrite their bytes in host order, leaving any byte swapping to the image
  // library. Packed depths OR single bits in, so the caller must hand over a zeroed row.
  switch (bits) {
    case 8: row[i] = static_cast<uint8_t>(value); break;
    case 16: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(&row[2 * i], &v, 2);
      break;
    }
    case 32: std::memcpy(&row[4 * i], &value, 4); break;
    // Four of the sample's eight bytes come from value; the other four keep the zeros of the
    // cleared row.
    case 64: std::memcpy(&row[8 * i], &value, 4); break;
    default: {  // packed, most significant bits first
      for (int b = 0; b < bits; ++b) {
        // With 12 bits, sample 1 starts at bit 12, which is byte 1 and mask 0x80 >> 4 = 0x08; it
        // may span byte boundaries because each bit finds its own byte.
        const size_t bit = i * bits + b;
        if ((value >> (bits - 1 - b)) & 1) row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
}

// Signed and 64-bit layouts get the plain pattern bits; 32-bit floats alone are converted. Tests
// that expect float samples must repeat the same conversion.
uint32_t TiffSampleValue(const TiffLayout& layout, uint32_t page, uint32_t x, uint32_t y,
                         uint32_t s) {
  const uint32_t p = Pattern(layout.firstPage + page, x, y, s);
  if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP && layout.bits == 32) {
    // Sixteen bits divided by 4 fit a float exactly, so tests can compare bit patterns without a
    // tolerance: 7920 becomes 1980.0.
    const float f = static_cast<float>(p & 0xFFFF) / 4.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  return Masked(p, layout.bits);
}

}  // namespace

// Writes one directory per page, all with the same tags, and numbers the pages for Pattern from
// firstPage. A layout without photometric must be little-endian, since the final patch step
// accepts nothing else.
void WriteTiff(const std::filesystem::path& path, const TiffLayout& layout) {
  // In a libtiff mode string the second letter sets the byte order: b is big-endian, not binary,
  // and l is little-endian.
  TIFF* tif = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr) << path;
  const uint32_t rowSamples = layout.planar == 2 ? layout.width : layout.width * layout.samples;
  // libtiff starts an empty directory after TIFFWriteDirectory, so the tags have to be set again
  // for each page.
  for (uint32_t page = 0; page < layout.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    // When photometric is absent, 1 is written for now and the tag is renumbered once the file is
    // closed.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric.value_or(1));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    // Must follow the compression tag: libtiff knows the predictor tag just for codecs that
    // register it, such as LZW and deflate.
    if (layout.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
    // TIFFSetField is variadic and cannot convert an optional, so each optional tag is tested and
    // dereferenced before the call.
    if (layout.sampleFormat) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, *layout.sampleFormat);
    if (!layout.extraSamples.empty()) {
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(layout.extraSamples.size()),
                   layout.extraSamples.data());
    }
    if (!layout.description.empty()) {
      TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, layout.description.c_str());
    }
    if (layout.xResolution) TIFFSetField(tif, TIFFTAG_XRESOLUTION, *layout.xResolution);
    if (layout.yResolution) TIFFSetField(tif, TIFFTAG_YRESOLUTION, *layout.yResolution);
    if (layout.resolutionUnit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *layout.resolutionUnit);
    std::vector<uint16_t> colorMap;
    if (layout.withColorMap) {
      // An 8-bit palette has 256 entries per colour and 768 in all, passed as three pointers 256
      // apart. The last value, 767 * 97 = 74399, wraps to 8863 in 16 bits.
      const size_t n = size_t{1} << layout.bits;
      colorMap.resize(3 * n);
      for (size_t i = 0; i < 3 * n; ++i) colorMap[i] = static_cast<uint16_t>(i * 97);
      TIFFSetField(tif, TIFFTAG_COLORMAP, colorMap.data(), colorMap.data() + n,
                   colorMap.data() + 2 * n);
    }
    if (layout.pages > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, layout.pages);
    }
    // Fills a row from column x0. A sampleOfPlane of 0 or more stores that one sample per pixel,
    // for separate planes; -1 interleaves all samples of each pixel. The row is cleared first
    // because PutSample ORs packed bits.
    const auto fillRow = [&](std::vector<uint8_t>& row, uint32_t y, uint32_t x0, uint32_t count,
                             int sampleOfPlane) {
      std::fill(row.begin(), row.end(), 0);
      for (uint32_t x = 0; x < count; ++x) {
        // Columns right of the image stay zero. In a 40 pixel wide image the tile at column 32
        // gets 8 real columns.
        if (x0 + x >= layout.width) break;
        if (sampleOfPlane >= 0) {
          PutSample(row, x, layout.bits, TiffSampleValue(layout, page, x0 + x, y, sampleOfPlane));
          continue;
        }
        for (uint32_t s = 0; s < layout.samples; ++s) {
          PutSample(row, static_cast<size_t>(x) * layout.samples + s, layout.bits,
                    TiffSampleValue(layout, page, x0 + x, y, s));
        }
      }
    };
    if (layout.tiled) {
      // TIFF tile sides must be multiples of 16. Both tags have to be set before TIFFTileSize and
      // TIFFTileRowSize, which compute from them.
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
      std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
      std::vector<uint8_t> row(static_cast<size_t>(TIFFTileRowSize(tif)) + 8);
      for (uint32_t ty = 0; ty < layout.height; ty += 16) {
        for (uint32_t tx = 0; tx < layout.width; tx += 16) {
          for (uint32_t y = 0; y < 16; ++y) {
            // Tile rows below the image repeat its last row: with height 20, tile row 4 of the
            // tile at 16 would be 20 and is held at 19.
            fillRow(row, std::min(ty + y, layout.height - 1), tx, 16, -1);
            std::memcpy(tile.data() + y * TIFFTileRowSize(tif), row.data(),
                        static_cast<size_t>(TIFFTileRowSize(tif)));
          }
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
        }
      }
    } else {
      // Zero means one strip for the whole image.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                   layout.rowsPerStrip ? layout.rowsPerStrip : layout.height);
      // TIFFScanlineSize depends on the tags set above: with separate planes it covers one sample
      // per pixel, otherwise all of them.
      std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)) + 8);
      (void)rowSamples;
      const uint32_t planes = layout.planar == 2 ? layout.samples : 1;
      // One plane is finished before the next begins, with its rows in ascending order, because
      // libtiff cannot write compressed strips in random order.
      for (uint32_t s = 0; s < planes; ++s) {
        for (uint32_t y = 0; y < layout.height; ++y) {
          fillRow(row, y, 0, layout.width, layout.planar == 2 ? static_cast<int>(s) : -1);
          ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(s)), 1);
        }
      }
    }
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
  // Closing has flushed the file, so it can be edited now. 263 directly follows the photometric
  // tag's 262, which keeps the directory entries in the ascending order TIFF asks for.
  if (!layout.photometric) PatchTiffTag(path, TIFFTAG_PHOTOMETRIC, std::nullopt, 263);
}

// Walks the chain of directories in memory and overwrites fields in place, so the file keeps its
// length and its offsets stay valid. Both value and newTag may be given, and then both are
// applied.
void PatchTiffTag(const std::filesystem::path& path, uint16_t tag, std::optional<uint16_t> value,
                  std::optional<uint16_t> newTag) {
  std::string bytes = VelmoraTest::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes.substr(0, 2), "II");
  // The casts to uint8_t matter where char is signed: a byte such as 0x90 would otherwise widen to
  // a negative number and fill the upper bits.
  const auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
  };
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16);
  };
  const auto put16 = [&](size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory; an offset of 0
  // ends the chain.
  uint32_t ifd = u32(4);
  bool patched = false;
  while (ifd != 0 && ifd + 2 <= bytes.size()) {
    const uint16_t count = u16(ifd);
    for (uint16_t i = 0; i < count; ++i) {
      // A directory is a 2-byte count, then 12-byte entries, then the next offset. With the
      // directory at 8, entry 2 starts at 8 + 2 + 24 = 34.
      const size_t entry = ifd + 2 + 12u * i;
      if (u16(entry) != tag) continue;
      if (newTag) put16(entry, *newTag);
      // Within an entry the tag is at 0, the type at 2, the count at 4 and the inline value at 8.
      // A little-endian LONG below 65536 has its low half there too.
      if (value) put16(entry + 8, *value);
      patched = true;
    }
    ifd = u32(ifd + 2 + 12u * count);
  }
  // Without this check a test could go on with a file that was not changed.
  ASSERT_TRUE(patched) << "tag " << tag << " not found in " << path;
  VelmoraTest::WriteFileBytes(path, bytes);
}

void WritePng(const std::filesystem::path& path, uint32_t width, uint32_t height, int colorType,
              int bitDepth, uint32_t page, bool interlaced) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch has to release the structs and
  // close the file before FAIL returns.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    FAIL() << "libpng failed writing " << path;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    palette.resize(size_t{1} << bitDepth);
    for (size_t i = 0; i < palette.size(); ++i) {
      // Red and blue wrap at 256, index 86 giving red 258 - 256 = 2, but green differs for every
      // index.
      palette[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                    static_cast<uint8_t>(i * 7)};
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  // Has to come before png_set_swap, which acts when the bit depth recorded in the write struct is
  // 16; writing the header records it.
  png_write_info(png, info);
  png_set_swap(png);  // our 16-bit samples are in host (little-endian) order
  int samples = 1;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: samples = 2; break;
    case PNG_COLOR_TYPE_RGB: samples = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: samples = 4; break;
    default: samples = 1;
  }
  // Rounds packed rows up to whole bytes: 13 one-bit pixels need (13 + 7) / 8 = 2 bytes.
  const size_t rowBytes = (static_cast<size_t>(width) * samples * bitDepth + 7) / 8;
  // All rows exist up front because png_write_image takes a pointer to each and passes over them
  // several times for an interlaced file.
  std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(rowBytes, 0));
  std::vector<png_bytep> pointers;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int s = 0; s < samples; ++s) {
        PutSample(rows[y], static_cast<size_t>(x) * samples + s, bitDepth,
                  Masked(Pattern(page, x, y, s), bitDepth));
      }
    }
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

void WriteJpeg(const std::filesystem::path& path, uint32_t width, uint32_t height, int components,
               uint32_t page, int quality) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error manager is set first because jpeg_create_compress already reports through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // Reads in_color_space, so that must be set before; it also installs default quantisation
  // tables, so the quality call comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  while (info.next_scanline < height) {
    const uint32_t y = info.next_scanline;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        // Dividing by 8 gives flat 8 by 8 squares, which lossy coding disturbs far less than a new
        // value at each pixel. Decoded samples may still differ a little from Pattern.
        row[x * components + c] = static_cast<uint8_t>(Pattern(page, x / 8, y / 8, c));
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  fclose(file);
}

std::string BuildBmp(int32_t width, int32_t height, int bitsPerPixel, int32_t pixelsPerMetreX,
                     int32_t pixelsPerMetreY, const std::function<uint32_t(int x, int y)>& pixel) {
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t paletteEntries = bitsPerPixel <= 8 ? (1u << bitsPerPixel) : 0;
  // Rows are padded to 4 bytes: 13 pixels of 24 bits give (312 + 31) / 32 = 10 words, or 40 bytes.
  const uint32_t rowSize = ((static_cast<uint32_t>(width) * bitsPerPixel + 31) / 32) * 4;
  const uint32_t offset = 14 + 40 + paletteEntries * 4;
  std::string out;
  // Writes byte by byte, so the file is little-endian whatever the host.
  const auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto u32 = [&](uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  };
  out += "BM";
  u32(offset + rowSize * rows);
  u32(0);
  u32(offset);
  u32(40);
  u32(static_cast<uint32_t>(width));
  // A negative height keeps its sign here, which marks the rows as stored from the top down.
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(static_cast<uint16_t>(bitsPerPixel));
  u32(0);  // uncompressed
  u32(rowSize * rows);
  u32(static_cast<uint32_t>(pixelsPerMetreX));
  u32(static_cast<uint32_t>(pixelsPerMetreY));
  u32(0);
  u32(0);
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    // Spreads the indices over 0 to 255. With 4 bits, index 3 gives 3 * 255 / 15 = 51, stored as
    // blue 25, green 204, red 51.
    const uint32_t level = i * 255 / (paletteEntries - 1);
    out.push_back(static_cast<char>(level / 2));    // blue
    out.push_back(static_cast<char>(255 - level));  // green
    out.push_back(static_cast<char>(level));        // red
    out.push_back(0);
  }
  for (uint32_t r = 0; r < rows; ++r) {
    // The callback gets y counted from the top in both orders. With 11 bottom-up rows, the first
    // stored row is y = 10.
    const int y = height < 0 ? static_cast<int>(r) : static_cast<int>(rows - 1 - r);
    std::vector<uint8_t> row(rowSize, 0);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      const uint8_t red = v >> 16, green = (v >> 8) & 0xFF, blue = v & 0xFF;
      switch (bitsPerPixel) {
        case 16: {
          // Keeps the top five bits of each colour: 0xFF8040 becomes 31, 16 and 8, packed as
          // 0x7E08.
          const uint16_t w =
              static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
          row[2 * x] = w & 0xFF;
          row[2 * x + 1] = w >> 8;
          break;
        }
        case 24: row[3 * x] = blue, row[3 * x + 1] = green, row[3 * x + 2] = red; break;
        case 32:
          row[4 * x] = blue, row[4 * x + 1] = green, row[4 * x + 2] = red, row[4 * x + 3] = 0x7F;
          break;
        // For 1, 4 and 8 bits the callback's value is a palette index, not a colour.
        default: PutSample(row, static_cast<size_t>(x), bitsPerPixel, v);
      }
    }
    out.append(reinterpret_cast<const char*>(row.data()), row.size());
  }
  return out;
}

// Copies the sample's bytes into the low end of a zeroed integer, which presumes a little-endian
// host and samples of at most 4 bytes. In RGBA8, x = 5 and c = 2 lie at byte 5 * 4 + 2 = 22. A
// missing row gives 0xDEADBEEF, which no 8 or 16-bit sample can equal.
uint32_t Sample(const Raster& raster, int x, int y, int c, int z) {
  const int bytes = Raster::GetBytesPerSample(raster.GetDataType());
  const int channels = Raster::GetChannelCount(raster.GetDataType());
  const uint8_t* row = raster.GetScanLinePtr(y, z);
  if (!row) return 0xDEADBEEF;
  const uint8_t* p = row + (static_cast<size_t>(x) * channels + c) * bytes;
  uint32_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(bytes));
  return v;
}

std::string PlaneBytes(const Raster& raster, int z) {
  std::string out;
  const size_t length = static_cast<size_t>(raster.GetBytesPerVoxel()) * raster.GetSize().x;
  for (int y = 0; y < raster.GetSize().y; ++y) {
    const uint8_t* row = raster.GetScanLinePtr(y, z);
    // A missing row ends the copy, so the result comes out shorter than a full plane.
    if (!row) return out;
    out.append(reinterpret_cast<const char*>(row), length);
  }
  return out;
}

// The arguments reach the command line as they are, so a caller must quote any path in them. The
// script's error output is merged into the returned text. The check does not stop the test, as
// gtest's fatal assertions need a void function.
std::string RunReference(const std::string& arguments) {
  const auto script =
      VelmoraTest::SourceDir() / "tests/Foundation/Voxels/Readers/reference_images.py";
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' " + arguments + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Held through a shared_ptr by both the recorder and the responder, so a copy of the responder can
// outlive the recorder without a dangling reference.
struct BoxRecorder::State {
  mutable std::mutex mutex;
  std::vector<SB::Platform::MessageBoxRequest> boxes;
};

// Captures the shared state rather than this, and keeps the replaced responder for the destructor.
BoxRecorder::BoxRecorder() : m_state(std::make_shared<State>()) {
  auto state = m_state;
  m_previous =
      SB::Platform::SetMessageBoxResponder([state](const SB::Platform::MessageBoxRequest& request) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->boxes.push_back(request);
        // A box with just an Ok button is answered Ok; any other set of buttons is answered
        // Cancel.
        return request.buttons == SB::Platform::MessageBoxButtons::Ok
                   ? SB::Platform::MessageBoxResult::Ok
                   : SB::Platform::MessageBoxResult::Cancel;
      });
}

// Puts back the responder found at construction, so nested recorders must be destroyed in reverse
// order.
BoxRecorder::~BoxRecorder() { SB::Platform::SetMessageBoxResponder(m_previous); }

// Returns a copy made under the lock, so the caller can walk it while more boxes arrive.
std::vector<SB::Platform::MessageBoxRequest> BoxRecorder::Boxes() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->boxes;
}

// The caption must match in full, the text just in part.
bool BoxRecorder::Shown(const std::string& caption, const std::string& textPart) const {
  for (const auto& box : Boxes()) {
    if (box.caption == caption && box.text.find(textPart) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ReaderTest

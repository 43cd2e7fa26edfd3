#pragma once
// Fixture writers and helpers for the image stack reader tests: TIFF files
// written with libtiff, PNG with libpng, JPEG with libjpeg, BMP built byte by
// byte, and reference planes decoded by Python (tifffile, PIL).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Voxels/Raster.h"
#include "platform/MessageBox.h"

namespace ReaderTest {

// Sample value of (page, x, y, sample) that every fixture writer uses, so a
// plane read back shows which page it came from.
uint32_t Pattern(uint32_t page, uint32_t x, uint32_t y, uint32_t sample);

struct TiffLayout {
  uint32_t width = 13;  // odd, so padded raster rows are exercised
  uint32_t height = 11;
  uint32_t pages = 1;
  uint32_t firstPage = 0;  // page number fed to Pattern for page 0
  uint16_t bits = 8;
  uint16_t samples = 1;
  std::optional<uint16_t> photometric = 1;  // nullopt: tag removed after writing
  std::optional<uint16_t> sampleFormat;
  std::vector<uint16_t> extraSamples;
  uint16_t planar = 1;
  uint32_t rowsPerStrip = 0;  // 0: one strip per image
  uint16_t compression = 1;
  uint16_t predictor = 1;
  std::string description;
  std::optional<float> xResolution, yResolution;
  std::optional<uint16_t> resolutionUnit;
  bool tiled = false;
  bool bigEndian = false;
  bool withColorMap = false;  // palette photometric: write a colour map
};
// Writes the file; the sample values follow Pattern (floats: Pattern / 4).
void WriteTiff(const std::filesystem::path& path, const TiffLayout& layout);
// Changes the value of an inline SHORT tag of every directory of a
// little-endian TIFF; with `newTag`, renumbers the tag instead (so the reader
// no longer sees it).
void PatchTiffTag(const std::filesystem::path& path, uint16_t tag, std::optional<uint16_t> value,
                  std::optional<uint16_t> newTag = std::nullopt);

// PNG written by libpng: colour type and bit depth as PNG defines them;
// samples follow Pattern reduced to the bit depth (palette images index a
// palette whose entry i is (i * 3, 255 - i, i * 7)).
void WritePng(const std::filesystem::path& path, uint32_t width, uint32_t height, int colorType,
              int bitDepth, uint32_t page = 0, bool interlaced = false);

// JPEG written by libjpeg: 1 (grey), 3 (RGB) or 4 (CMYK) components, pixels
// from Pattern.
void WriteJpeg(const std::filesystem::path& path, uint32_t width, uint32_t height, int components,
               uint32_t page = 0, int quality = 90);

// BMP bytes: a 40-byte info header and the given bits per pixel (1, 4, 8 with
// a palette of grey levels i -> (i, 255 - i, i / 2); 16 as 5-5-5; 24; 32
// BGRX), pixels (red, green, blue) from `pixel`; negative height for top-down.
std::string BuildBmp(int32_t width, int32_t height, int bitsPerPixel, int32_t pixelsPerMetreX,
                     int32_t pixelsPerMetreY,
                     const std::function<uint32_t(int x, int y)>& pixel /* 0xRRGGBB or index */);

// Sample c of voxel (x, y) in plane z of a raster (unsigned integers and the
// bits of floats).
uint32_t Sample(const Raster& raster, int x, int y, int c, int z = 0);
// The raster's plane z without row padding.
std::string PlaneBytes(const Raster& raster, int z = 0);

// Runs tests/Foundation/Voxels/Readers/reference_images.py with the arguments;
// fails the test when it does not succeed. Returns its standard output.
std::string RunReference(const std::string& arguments);

// Records every message box shown while alive and answers Continue/OK.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<SB::Platform::MessageBoxRequest> Boxes() const;
  bool Shown(const std::string& caption, const std::string& textPart) const;

 private:
  SB::Platform::MessageBoxResponder m_previous;
  struct State;
  std::shared_ptr<State> m_state;
};

// Expects `open` to throw std::runtime_error naming `factory` (a factory
// refusing an empty file list).
template <typename Open>
void ExpectRefusedList(Open open, const std::string& factory) {
  try {
    open();
    ADD_FAILURE() << factory << " accepted an empty list";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(factory), std::string::npos) << error.what();
  }
}

}  // namespace ReaderTest

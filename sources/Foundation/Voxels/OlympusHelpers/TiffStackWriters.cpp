#include "Foundation/Voxels/OlympusHelpers/TiffStackWriters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <tiffio.h>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"

namespace {

uint64_t PaddedRow(uint64_t bytes) { return (bytes + 3) / 4 * 4; }

// Strips hold whole pages (as other writers of uncompressed stacks make
// them), split only where a page would exceed this many bytes.
constexpr uint64_t kMaxStripBytes = uint64_t{64} << 20;
// Rows produced per call of `fill`, bounded so that the buffer stays small
// and is reused between pages and files instead of freshly mapped.
constexpr size_t kChunkBytes = size_t{64} << 10;

// Writes `pages` pages. `direct(page)` gives the page's rows when they lie
// in memory back to back exactly as the file stores them (else null); other
// pages get their scan lines from `fill`. 0 on success, 1 with the file
// removed otherwise.
int WriteStack(const std::string& path, int width, int height, int pages, int bitsPerSample,
               int samplesPerPixel, int sampleFormat, const TiffSpacing& spacing,
               uint64_t pixelBytes, size_t lineBytes,
               const std::function<const uint8_t*(int page)>& direct,
               const std::function<void(int page, int row, uint8_t* line)>& fill) {
  if (width <= 0 || height <= 0 || pages <= 0) {
    Print(LOG_ERROR, "TIFF stack %s: nothing to write (%d x %d x %d).", path.c_str(), width,
          height, pages);
    return 1;
  }
  // Written beside its name and renamed when whole, so the name never holds
  // a stack that stopped part-way.
  const std::string partial = path + ".partial";
  TIFF* tif = TIFFOpen(partial.c_str(), TiffStackNeedsBigTiff(pixelBytes) ? "w8" : "w");
  if (tif == nullptr) {
    Print(LOG_ERROR, "TIFFOpen Error: %s", path.c_str());
    return 1;
  }
  const uint32_t rowsPerStrip = static_cast<uint32_t>(
      std::clamp<uint64_t>(kMaxStripBytes / std::max<size_t>(lineBytes, 1), 1, height));
  const size_t chunkRows = std::min<size_t>(
      rowsPerStrip, std::max<size_t>(1, kChunkBytes / std::max<size_t>(lineBytes, 1)));
  std::vector<uint8_t> chunk;
  bool ok = true;
  for (int page = 0; page < pages && ok; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Three samples are colour; a sample beyond the colour or grey ones is
    // declared as such, as readers expect.
    const bool rgb = samplesPerPixel >= 3;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    const int extra = samplesPerPixel - (rgb ? 3 : 1);
    if (extra > 0) {
      std::vector<uint16_t> kinds(static_cast<size_t>(extra), EXTRASAMPLE_UNSPECIFIED);
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra), kinds.data());
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (spacing.x > 0 && spacing.y > 0) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(1.0 / spacing.x));
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(1.0 / spacing.y));
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
      if (page == 0) {
        // The distance between pages and the unit have no tag of their
        // own: ImageJ-style readers take them from the first description.
        char text[256];
        std::snprintf(text, sizeof text,
                      "ImageJ=1.11a\nimages=%d\nslices=%d\nunit=%s\nspacing=%.9g\nloop=false\n",
                      pages, pages, spacing.unit.c_str(), spacing.z > 0 ? spacing.z : 1.0);
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, text);
      }
    }
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (sampleFormat != 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(sampleFormat));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Uncompressed strips in the host's byte order (the order libtiff writes
    // new files in) are the rows themselves: they go to the file as raw
    // strip data, with no encoder buffer in between.
    if (TIFFIsByteSwapped(tif) || static_cast<size_t>(TIFFScanlineSize(tif)) != lineBytes) {
      Print(LOG_ERROR, "TIFF stack %s: unexpected scan line layout.", path.c_str());
      ok = false;
      break;
    }
    const uint8_t* rows = direct(page);
    if (!rows && chunk.empty()) chunk.resize(chunkRows * lineBytes);
    for (uint32_t first = 0, strip = 0; ok && first < static_cast<uint32_t>(height);
         first += rowsPerStrip, ++strip) {
      const uint32_t stripRows = std::min<uint32_t>(rowsPerStrip, height - first);
      // A raw write appends to the strip, so a strip filled chunk by chunk
      // is one run of bytes in the file.
      for (uint32_t row = first; ok && row < first + stripRows;) {
        const size_t n = rows ? stripRows : std::min<size_t>(chunkRows, first + stripRows - row);
        const uint8_t* bytes = rows ? rows + static_cast<uint64_t>(row) * lineBytes : chunk.data();
        if (!rows) {
          for (size_t k = 0; k < n; ++k)
            fill(page, static_cast<int>(row + k), chunk.data() + k * lineBytes);
        }
        const auto size = static_cast<tmsize_t>(n * lineBytes);
        if (TIFFWriteRawStrip(tif, strip, const_cast<uint8_t*>(bytes), size) != size) {
          Print(LOG_ERROR, "TIFF stack %s: writing row %u of page %d failed.", path.c_str(), row,
                page);
          ok = false;
        }
        row += static_cast<uint32_t>(n);
      }
    }
    if (ok && !TIFFWriteDirectory(tif)) {
      Print(LOG_ERROR, "TIFF stack %s: writing page %d failed.", path.c_str(), page);
      ok = false;
    }
  }
  TIFFClose(tif);
  if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
    Print(LOG_ERROR, "TIFF stack %s: cannot move the written file into place.", path.c_str());
    ok = false;
  }
  if (!ok) {
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}

const uint8_t* NoDirectRows(int) { return nullptr; }

}  // namespace

std::string ToNarrowPath(const std::wstring& path) { return WStringToUtf8(path); }

bool TiffStackNeedsBigTiff(uint64_t pixelBytes) { return pixelBytes > 4294967295ull; }

int WriteTiffPages(const void* data, int width, int height, int pages, int bytesPerVoxel,
                   int samplesPerVoxel, int sampleFormat, const std::wstring& path,
                   const TiffSpacing& spacing) {
  if (samplesPerVoxel <= 0 || bytesPerVoxel <= 0 || bytesPerVoxel % samplesPerVoxel != 0) return 1;
  const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerVoxel;
  const uint64_t pitch = PaddedRow(rowBytes);
  const auto* source = static_cast<const uint8_t*>(data);
  return WriteStack(
      ToNarrowPath(path), width, height, pages, bytesPerVoxel * 8 / samplesPerVoxel,
      samplesPerVoxel, sampleFormat, spacing,
      static_cast<uint64_t>(height) * pitch * static_cast<uint64_t>(pages), rowBytes,
      [&](int page) -> const uint8_t* {
        if (pitch != rowBytes) return nullptr;
        return source + static_cast<uint64_t>(page) * height * pitch;
      },
      [&](int page, int row, uint8_t* line) {
        std::memcpy(line, source + (static_cast<uint64_t>(page) * height + row) * pitch, rowBytes);
      });
}

int WriteTiffChannelSubset(const void* data, int width, int height, int pages, int bytesPerVoxel,
                           int channelCount, int sampleFormat, unsigned int channelMask,
                           const std::wstring& path, const TiffSpacing& spacing) {
  if (channelCount <= 0 || bytesPerVoxel <= 0 || bytesPerVoxel % channelCount != 0) return 1;
  std::vector<int> written;
  for (int k = 0; k < channelCount && k < 32; ++k) {
    if (channelMask & (1u << k)) written.push_back(k);
  }
  if (written.empty()) {
    Print(LOG_ERROR, "TIFF stack: the channel mask %u selects no channel.", channelMask);
    return 1;
  }
  const int sampleBytes = bytesPerVoxel / channelCount;
  const uint64_t pitch = PaddedRow(static_cast<uint64_t>(width) * bytesPerVoxel);
  const size_t lineBytes = static_cast<size_t>(width) * written.size() * sampleBytes;
  const auto* source = static_cast<const uint8_t*>(data);
  return WriteStack(ToNarrowPath(path), width, height, pages, sampleBytes * 8,
                    static_cast<int>(written.size()), sampleFormat, spacing,
                    static_cast<uint64_t>(height) * pages * lineBytes, lineBytes, NoDirectRows,
                    [&](int page, int row, uint8_t* line) {
                      const uint8_t* in = source + (static_cast<uint64_t>(page) * height + row) * pitch;
                      uint8_t* out = line;
                      for (int x = 0; x < width; ++x) {
                        for (const int k : written) {
                          std::memcpy(out, in + static_cast<size_t>(x) * bytesPerVoxel + k * sampleBytes,
                                      sampleBytes);
                          out += sampleBytes;
                        }
                      }
                    });
}

int WriteTiffLabelsWithExclusion(const uint16_t* data, int width, int height, int pages,
                                 const uint8_t* excluded, size_t excludedBytes,
                                 const std::wstring& path, const TiffSpacing& spacing) {
  const uint64_t rowBytes = 2ull * width;
  const uint64_t pitch = PaddedRow(rowBytes);
  const auto* source = reinterpret_cast<const uint8_t*>(data);
  return WriteStack(ToNarrowPath(path), width, height, pages, 16, 1, 0, spacing,
                    static_cast<uint64_t>(height) * pitch * pages, rowBytes, NoDirectRows,
                    [&](int page, int row, uint8_t* line) {
                      const uint8_t* in = source + (static_cast<uint64_t>(page) * height + row) * pitch;
                      auto* out = reinterpret_cast<uint16_t*>(line);
                      for (int x = 0; x < width; ++x) {
                        uint16_t v;
                        std::memcpy(&v, in + 2 * x, 2);
                        const size_t byte = v / 8;
                        if (v != 0 && excluded != nullptr && byte < excludedBytes &&
                            (excluded[byte] >> (v % 8)) & 1) {
                          v = 0;
                        }
                        out[x] = v;
                      }
                    });
}

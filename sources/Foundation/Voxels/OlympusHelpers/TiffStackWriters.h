#pragma once
// TIFF stacks written from raster data (libtiff): all pages of a volume, a
// subset of its channels, or 16-bit labels with some labels blanked. Source
// rows are padded to 4 bytes, as rasters keep them; pages follow each other.
// A stack above 4,294,967,295 bytes of pixel data is written as BigTIFF.
// Pages are uncompressed, each one strip (a page above 64 MiB in strips of
// as many whole rows as fit in 64 MiB).
//
// Each writer returns 0 when the whole file was written. Otherwise it
// returns 1 with an error line naming the file. The stack is written as
// "<path>.partial" and renamed to its name only when whole, so no file that
// looks complete is ever left behind.

#include <cstdint>
#include <string>

// The size of a voxel, written as the pages' resolution (pixels per unit)
// and, with the unit and the distance between pages, in the description
// ImageJ-style readers take it from. All zero: no size is written.
struct TiffSpacing {
  double x = 0.0, y = 0.0, z = 0.0;
  std::string unit = "micron";
};

// The path as a narrow (UTF-8) file name.
std::string ToNarrowPath(const std::wstring& path);

// Whether a stack of that many bytes of pixel data needs BigTIFF.
bool TiffStackNeedsBigTiff(uint64_t pixelBytes);

// bytesPerVoxel covers all samples of a voxel; sampleFormat is the TIFF
// SampleFormat value (1 unsigned integer, 3 floating point).
// Three samples are written as RGB and a fourth or a second as an extra
// sample, so that readers see what each sample is.
int WriteTiffPages(const void* data, int width, int height, int pages, int bytesPerVoxel,
                   int samplesPerVoxel, int sampleFormat, const std::wstring& path,
                   const TiffSpacing& spacing = {});
// Writes channel k when bit k of `channelMask` is set.
int WriteTiffChannelSubset(const void* data, int width, int height, int pages, int bytesPerVoxel,
                           int channelCount, int sampleFormat, unsigned int channelMask,
                           const std::wstring& path, const TiffSpacing& spacing = {});
// 16-bit labels; a label v != 0 whose bit (v % 8 of byte v / 8) is set in
// `excluded` is written as 0. `excludedBytes` bounds the set: labels beyond
// it are kept.
int WriteTiffLabelsWithExclusion(const uint16_t* data, int width, int height, int pages,
                                 const uint8_t* excluded, size_t excludedBytes,
                                 const std::wstring& path, const TiffSpacing& spacing = {});

#pragma once
// Per-sample-type row kernels of Raster. The templates are defined and
// explicitly instantiated once, in RasterKernels.cpp, for the five sample
// types; every other unit sees only these declarations (extern template), so
// the kernels compile once and at full optimisation.
//
// Kernels work on whole rows the caller has already bounds-checked: pointers
// are valid for the stated number of samples, and source and destination do
// not overlap.

#include <cstddef>
#include <cstdint>

#include "Foundation/Voxels/internal/Half.h"

namespace Voxels {

// One output row of DownSample2X. `rows` are the source rows of the group
// (1, 2 or 4: y pairs times z pairs; a missing neighbour at an odd edge is
// simply not listed), each `srcWidth` voxels of `channels` samples. Output
// voxel x averages source voxels 2x and 2x + 1 (when it exists) over all
// rows, per channel, rounding to nearest for integers.
template <typename T>
void DownSample2XMeanRow(const uint8_t* const* rows, int rowCount, int channels, int srcWidth,
                         uint8_t* dst, int dstWidth);

// One output row of ConvertTo8Bit: `samples` samples to 8 bits.
template <typename T>
void ConvertRowTo8Bit(const uint8_t* src, uint8_t* dst, size_t samples);

// In-place byte swap of `samples` samples.
template <typename T>
void ByteSwapRow(uint8_t* row, size_t samples);

// In-place top-bit flip of `samples` integer samples.
template <typename T>
void FlipSignRow(uint8_t* row, size_t samples);

// Gathers sample `channel` of each of `voxels` voxels of `srcChannels`
// samples into `dst`, `dstChannels` apart starting at `dstChannel`.
template <typename T>
void CopyChannelRow(const uint8_t* src, int srcChannels, int srcChannel, uint8_t* dst,
                    int dstChannels, int dstChannel, size_t voxels);

#define VELMORA_RASTER_KERNELS(EXTERN, T)                                                     \
  EXTERN template void DownSample2XMeanRow<T>(const uint8_t* const*, int, int, int, uint8_t*, \
                                              int);                                           \
  EXTERN template void ConvertRowTo8Bit<T>(const uint8_t*, uint8_t*, size_t);                 \
  EXTERN template void ByteSwapRow<T>(uint8_t*, size_t);                                      \
  EXTERN template void CopyChannelRow<T>(const uint8_t*, int, int, uint8_t*, int, int, size_t);

VELMORA_RASTER_KERNELS(extern, uint8_t)
VELMORA_RASTER_KERNELS(extern, uint16_t)
VELMORA_RASTER_KERNELS(extern, uint32_t)
VELMORA_RASTER_KERNELS(extern, float)
VELMORA_RASTER_KERNELS(extern, Half)
extern template void FlipSignRow<uint8_t>(uint8_t*, size_t);
extern template void FlipSignRow<uint16_t>(uint8_t*, size_t);
extern template void FlipSignRow<uint32_t>(uint8_t*, size_t);

}  // namespace Voxels

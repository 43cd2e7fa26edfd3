#pragma once
// Resampling of 8-bit pictures to another size with a separable bicubic
// filter whose support widens with the reduction, so every source pixel
// counts in a reduced picture (no aliasing, unlike picking the nearest
// pixel). Coefficients are fixed point (22 bits), the same scheme common
// imaging libraries use, so results agree with theirs within a level or two.
//
// Any thread; no state.

#include "Foundation/Voxels/Raster.h"

namespace DataLibraries {

// `source`: R8, RGB8 or RGBA8, one plane, rows as `alignedRows` says. The
// result has rows packed without padding (as the PNG writer reads them).
// An empty raster for another type, an empty source or a size below 1.
Raster ResamplePicture(const Raster& source, bool alignedRows, int width, int height);

}  // namespace DataLibraries

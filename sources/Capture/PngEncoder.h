#pragma once
// PNG files of 8-bit pictures (grey, grey and alpha, RGB, RGBA), encoded on
// several threads: the rows are split into stripes, each stripe is filtered
// (the filter of least absolute sum per row, as libpng and PIL choose) and
// deflated on its own thread, and the stripes are joined into one zlib
// stream (sync-flushed raw deflate pieces, the checksums combined). A photo
// of 1920 x 1080 is then encoded in a fraction of a single thread's time,
// at about the size a single stream gives.

#include <string>

#include "Foundation/Voxels/Raster.h"

namespace SB {

// Who waits for the picture. Foreground: the caller, whose own thread
// encodes a stripe. Background: nobody in a hurry (a photo written while
// frames are drawn): every stripe runs on a thread of its own below the
// normal priority, so that the engine's and the renderer's threads keep
// the cores they need while the machine is busy.
enum class PngEncodeWork { Foreground, Background };

// The PNG file of a single-plane raster of 8-bit samples with 1 to 4
// channels, rows in stored order (the first stored row is the picture's top
// row), each at the padded stride (`alignedRows`) or packed. Empty for any
// other raster. `threads` 0 takes half the machine's cores (at most 4).
std::string EncodePng(const Raster& raster, bool alignedRows, unsigned threads = 0,
                      PngEncodeWork work = PngEncodeWork::Foreground);

}  // namespace SB

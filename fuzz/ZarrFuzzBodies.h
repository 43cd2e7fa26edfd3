#pragma once
// The bodies of the Zarr fuzz targets, shared with the unit tests that replay
// the seeds and the inputs kept in fuzz/regressions/zarr-*. Any bytes must
// neither crash nor allocate beyond what the array's metadata allows.

#include <cstddef>
#include <cstdint>

namespace VelmoraFuzz {

// Byte 0 picks the format (even: 2, odd: 3); the rest is a group document and
// an array document separated by a zero byte. Both are written as a store of
// one level, opened, and a small block is read.
void ZarrMetadataOneInput(const uint8_t* data, size_t size);

// Byte 0 picks one of a fixed set of array descriptions (sharded, compressed,
// transposed, format 2 compressors); the rest is one chunk's bytes, decoded
// whole and in a region.
void ZarrChunkOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

namespace VelmoraFuzz {

// The bytes are the remote-store cache's bookkeeping file: parsed, then put
// into a small cache folder that is opened, trimmed and saved. Whatever the
// file says, nothing outside the folder and no side file in it may be
// touched (the body aborts if one is).
void ZarrCacheInfoOneInput(const uint8_t* data, size_t size);

}  // namespace VelmoraFuzz

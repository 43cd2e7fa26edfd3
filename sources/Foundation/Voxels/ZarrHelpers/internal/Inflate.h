#pragma once
// Inflating a whole deflate stream in memory, with the gzip or the zlib
// wrapper. The output grows in 1 MiB steps and never beyond `maxSize` bytes;
// a stream that would produce more, or that does not end, fails. On success
// `data` becomes an in-memory file of the bytes produced.

#include <cstdint>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace Zarr::Internal {

enum class InflateWrapper { Gzip, Zlib };

bool Inflate(SB::FileHandle& data, uint64_t maxSize, InflateWrapper wrapper);

}  // namespace Zarr::Internal

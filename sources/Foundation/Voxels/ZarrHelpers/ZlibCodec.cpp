/*
 * Hands decoding to Inflate with the zlib wrapper; on failure the handle keeps its input.
 */
#include "Foundation/Voxels/ZarrHelpers/ZlibCodec.h"

#include "Foundation/Voxels/ZarrHelpers/internal/Inflate.h"

namespace Zarr {

bool ZlibCodec::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  return Internal::Inflate(data, maxSize, Internal::InflateWrapper::Zlib);
}

}  // namespace Zarr

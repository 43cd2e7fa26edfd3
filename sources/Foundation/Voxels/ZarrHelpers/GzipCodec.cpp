/*
 * Hands the data and its size limit to Internal::Inflate, with the gzip wrapper selected.
 */
#include "Foundation/Voxels/ZarrHelpers/GzipCodec.h"

#include "Foundation/Voxels/ZarrHelpers/internal/Inflate.h"

namespace Zarr {

bool GzipCodec::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  return Internal::Inflate(data, maxSize, Internal::InflateWrapper::Gzip);
}

}  // namespace Zarr

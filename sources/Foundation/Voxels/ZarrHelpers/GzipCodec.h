#pragma once
// The gzip codec (formats 2 and 3), decoded in memory with zlib's gzip
// wrapper: no staging file is written.

#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"

namespace Zarr {

class GzipCodec : public Codec {
 public:
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return GZIP; }
};

}  // namespace Zarr

#pragma once
// The zlib codec of format 2 (RFC 1950 streams).

#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"

namespace Zarr {

class ZlibCodec : public Codec {
 public:
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return ZLIB; }
};

}  // namespace Zarr

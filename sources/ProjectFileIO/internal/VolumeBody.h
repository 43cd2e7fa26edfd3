#pragma once
// The body of a volume record (kind 0) of the .vlg:
//   uint64 XXH64 (seed 0) of the uncompressed brick bytes
//   the compressed block record of SB::FileHandle::WriteCompressed: int32
//     count > 0 and one LZ4 block, or -1 and the raw bytes
//   zero bytes up to the next multiple of 4
// The uncompressed size is the brick's data size, known from the header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ProjectIO::Detail {

// The body for `size` brick bytes; empty when compression failed or the body
// would exceed a record's 2^30 bytes.
std::vector<uint8_t> EncodeVolumeBody(const uint8_t* data, size_t size);

// Decodes a body into exactly `size` bytes at `out` and checks its checksum.
// False with the reason in `why` for a body of the wrong shape, a damaged
// compressed block, stray bytes after it, or a checksum that does not match.
bool DecodeVolumeBody(const uint8_t* body, size_t bodySize, uint8_t* out, size_t size,
                      std::string& why);

// XXH64 with seed 0.
uint64_t BrickChecksum(const uint8_t* data, size_t size);

}  // namespace ProjectIO::Detail

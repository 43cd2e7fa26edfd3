#pragma once
// The body of a volume record (kind 0) of the .vlg (docs/formats/vlg.md).
//
// Format version 3 (written today):
//   uint64 XXH64 (seed 0) of the rest of the body as stored (count, payload
//     and fill), checked before anything is decoded
//   int32 count > 0 and one c-blosc chunk of that many bytes (LZ4, byte
//     shuffle with the size of one sample), or -1 and the raw bytes
//   zero bytes up to the next multiple of 4
// Format version 2 (read only):
//   uint64 XXH64 (seed 0) of the uncompressed brick bytes
//   int32 count > 0 and one LZ4 block, or -1 and the raw bytes
//   zero bytes up to the next multiple of 4
// The uncompressed size is the brick's data size, known from the header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ProjectIO::Detail {

// The c-blosc level of version-3 bodies (LZ4's acceleration follows it).
constexpr int kVolumeBodyLevel = 5;

// A version-3 body for `size` brick bytes whose samples are `sampleBytes`
// wide; empty when compression failed or the body would exceed a record's
// 2^30 bytes. One thread per call.
std::vector<uint8_t> EncodeVolumeBody(const uint8_t* data, size_t size, size_t sampleBytes,
                                      int level = kVolumeBodyLevel);

// The same body written into `out` (grown to EncodedBodyCapacity(size) when
// smaller; a buffer of that size is used as it stands, never zero-filled);
// the body is its first `bodySize` bytes. False when compression failed or
// the body would exceed a record's 2^30 bytes.
bool EncodeVolumeBodyInto(const uint8_t* data, size_t size, size_t sampleBytes,
                          std::vector<uint8_t>& out, size_t& bodySize,
                          int level = kVolumeBodyLevel);
// The bytes EncodeVolumeBodyInto needs for a brick of `size` bytes.
size_t EncodedBodyCapacity(size_t size);

// A version-2 body (LZ4-HC level 9), for tests that need files of that
// version and for the benchmarks.
std::vector<uint8_t> EncodeVolumeBodyVersion2(const uint8_t* data, size_t size);

// Decodes a body of the given format version into exactly `size` bytes at
// `out` (whose content need not be initialised) and checks its checksum.
// False with the reason in `why` for a body of the wrong shape, a checksum
// that does not match, a damaged compressed block or stray bytes after it.
// A version-3 body's compressed blocks are shared out over `threads`
// threads of c-blosc's own (started for the call).
bool DecodeVolumeBody(int version, const uint8_t* body, size_t bodySize, uint8_t* out,
                      size_t size, std::string& why, int threads = 1);

// XXH64 with seed 0.
uint64_t BrickChecksum(const uint8_t* data, size_t size);

}  // namespace ProjectIO::Detail

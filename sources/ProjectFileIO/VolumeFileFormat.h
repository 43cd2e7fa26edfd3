#pragma once
// Constants and the 36-byte header of the native volume file (.vlg) and the
// mask octree file (.vlk). Byte layout, versions and invariants:
// docs/formats/vlg.md and docs/formats/vlk.md.
//
//   offset 0  uint32 magic      kVolumeFileMagic or kMaskFileMagic
//          4  int32  version    low 16 bits IO_VERSION, flags above
//          8  int32 x 3         block size x, y, z
//         20  int32             frame count
//         24  int32             pyramid height h
//         28  int32             channels 1 ... 4
//         32  int32             data type 0 ... 4

#include <cstdint>

#include <glm/vec3.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace ProjectIO {

constexpr uint32_t kVolumeFileMagic = 0x5EDA8A6C;
constexpr uint32_t kMaskFileMagic = 0x5EDA8A6D;

// The format version this build writes and the newest it reads. Version 3
// stores c-blosc bodies checked by the XXH64 of their stored bytes and seals
// the header with every index table; version 2 (LZ4 bodies checked by the
// XXH64 of the uncompressed bytes, no seal) is still read. Mask files keep
// version 2.
constexpr int32_t IO_VERSION = 3;
constexpr int32_t kOldestReadVersion = 2;
constexpr int32_t kMaskFileVersion = 2;
constexpr int32_t kVersionMask = 0xFFFF;

// Flags in the version word (volume files only; a .vlk keeps exactly 2).
constexpr int32_t IO_SIGNED = 0x10000;
// Set by FinalizeConversion once the index table is complete: a file without
// it was left by a conversion that did not finish.
constexpr int32_t IO_INDEX_TABLE_DONE = 0x20000;
constexpr int32_t IO_SELF_SIGNED = 0x80000;
constexpr int32_t IO_SIGNED_CUSTOM_KEY = 0x100000;
constexpr int32_t kSignatureFlags = IO_SIGNED | IO_SELF_SIGNED | IO_SIGNED_CUSTOM_KEY;
constexpr int32_t kKnownFlags = kSignatureFlags | IO_INDEX_TABLE_DONE;

constexpr uint64_t kFileHeaderBytes = 36;
// Byte offsets of the fields finalisation rewrites.
constexpr uint64_t kVersionFieldOffset = 4;
constexpr uint64_t kFrameCountFieldOffset = 20;

// Brick bytes (voxels x bytes per voxel) the format holds at most, so that a
// brick stored raw still fits a record body of 2^30 bytes.
constexpr uint64_t kMaxBrickBytes = (uint64_t{1} << 30) - 64;

// The header seal of a version-3 volume file: written just before every
// index table, it holds the 36 header bytes as they stand once that table is
// in force, the tag "HSEL" and the XXH64 (seed 0) of those 40 bytes. A
// header that differs from the seal of the file's table is refused, so an
// in-range change of a header field is never served as good data.
constexpr uint32_t kHeaderSealTag = 0x4C455348;  // "HSEL"
constexpr uint64_t kHeaderSealBytes = kFileHeaderBytes + 4 + 8;

struct FileHeader {
  uint32_t magic = 0;
  int32_t version = 0;
  glm::ivec3 blockSize{0, 0, 0};
  int32_t frames = 0;
  int32_t height = 0;
  int32_t channels = 0;
  int32_t dataType = 0;
};

// The 36 header bytes in file order, and back.
void EncodeFileHeader(const FileHeader& header, uint8_t bytes[kFileHeaderBytes]);
FileHeader DecodeFileHeader(const uint8_t bytes[kFileHeaderBytes]);

// Reads the 36 header bytes from offset 0 (the position is left after them).
// False when the file is shorter.
bool ReadFileHeader(const SB::FileHandle& file, FileHeader& header);
// Writes the 36 header bytes at offset 0.
bool WriteFileHeader(SB::FileHandle& file, const FileHeader& header);

}  // namespace ProjectIO

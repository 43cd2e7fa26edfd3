#pragma once
// The record container of the volume file (.vlg) and the mask octree file
// (.vlk): one block of one node and one frame.
//
// Layout (little-endian; docs/formats/vlg.md):
//   uint32 "fvgu" (0x75677666)
//   int32 size       body bytes, 1 ... 2^30
//   int32 timepoint  the frame
//   int32 pyramidPath the node
//   int32 kind       0 volume (compressed body), 2 mask (raw R16 body)
//   size bytes of body
//   uint32 "ixhF" (0x46687869)
// A record takes size + 24 bytes; its body starts 20 bytes after it.
//
// Threads: a record is a plain value; the file position is the caller's to
// guard.

#include <cstdint>
#include <memory>
#include <vector>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

class BlockRecord {
 public:
  static constexpr uint32_t kStartMarker = 0x75677666;  // "fvgu"
  static constexpr uint32_t kEndMarker = 0x46687869;    // "ixhF"
  static constexpr int32_t kMaxBodySize = 1 << 30;
  static constexpr uint64_t kHeaderBytes = 20;    // marker and the four fields
  static constexpr uint64_t kOverheadBytes = 24;  // header and end marker

  enum Kind : int32_t {
    kVolume = 0,  // XXH64 + compressed block record (docs/formats/vlg.md)
    kMask = 2,    // raw R16 voxels
  };

  struct Header {
    int32_t size = 0;
    int32_t timepoint = 0;
    int32_t pyramidPath = 0;
    int32_t kind = kVolume;
  };

  Header header;
  // The body read by ReadBody; null before.
  std::shared_ptr<std::vector<uint8_t>> body;

  // Reads the marker and the header at the current position. False, logged
  // as an error, when the marker is not "fvgu" ("Attempt to read header from
  // file at position %llu, but BlockStart marker not found.") or the size is
  // not within 1 ... 2^30 ("... but bad block size %d found."); false without
  // a log line on a short read.
  bool ReadHeader(const SB::FileHandle& file);
  // Reads header.size bytes into a new shared buffer and the end marker.
  // False on a short read (checked against the file size before allocating)
  // or a wrong end marker; nothing is logged (the caller names the block).
  bool ReadBody(const SB::FileHandle& file);

  // Writes one whole record at the current position: header.size bytes are
  // taken from body. False when any write fails or the size is out of range.
  static bool Write(SB::FileHandle& file, const Header& header, const void* body);
  // The record's first kHeaderBytes as they lie in the file: the start
  // marker and the header's four fields.
  static void EncodeHeader(const Header& header, uint8_t out[kHeaderBytes]);
};

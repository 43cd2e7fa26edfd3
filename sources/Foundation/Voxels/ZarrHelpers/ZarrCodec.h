#pragma once
// The codec objects that undo a Zarr chunk's encodings, and the pipeline that
// runs them.
//
// Bytes-to-bytes codecs (blosc, crc32c, gzip, zstd, zlib) rewrite a file
// handle in place; array-to-bytes codecs ("bytes", "sharding_indexed") turn
// the bytes into a Raster of one channel and time point; array-to-array codecs
// ("transpose") act on the axes at build time.
//
// Sizes from outside bytes are never trusted: every bytes-to-bytes decode
// gets the largest output the array's metadata allows, and a header that
// claims more fails the decode before anything is allocated.
//
// Codecs are immutable after construction; one codec object serves every
// chunk of an array from any number of worker threads at once.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrTypes.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace Json {
class Value;
}

namespace Zarr {

enum CodecType : int {
  BLOSC = 0,
  CRC32C = 1,
  GZIP = 2,
  ZSTD = 3,
  BYTES = 4,
  SHARDING = 5,
  TRANSPOSE = 6,
  ZLIB = 7,
  DELTA = 8,
  SHUFFLE = 9,
  KEEP = 10,
};

// The most bytes an encoding of `decoded` bytes may take: compressors add a
// little to data that does not shrink, and a checksum adds four bytes.
uint64_t EncodedBound(uint64_t decoded);

// An in-memory file of `size` unset bytes, taken from the decoded-chunk
// buffers kept for reuse (the memory goes back to them with the file);
// `bytes` points at it. An invalid handle when none could be had.
SB::FileHandle SpareChunkBytes(size_t size, char*& bytes);

// Bytes-to-bytes. Decode replaces the file behind `data` by an in-memory file
// of the decoded bytes (empty path) and answers whether decoding succeeded;
// a result that would exceed `maxSize` bytes fails without allocating it.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual bool Decode(SB::FileHandle& data, uint64_t maxSize) const = 0;
  virtual CodecType GetType() const = 0;
};

// Array-to-bytes: decodes one channel and time point of a chunk into a
// single-channel raster; an empty raster on failure.
class ArrayToBytesCodec {
 public:
  virtual ~ArrayToBytesCodec() = default;
  virtual Raster Decode(const SB::FileHandle& data, int channel, int time) const = 0;
  virtual Raster DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start,
                              const glm::ivec3& size, int channel, int time) const = 0;
  virtual CodecType GetType() const = 0;
  // The most bytes this codec accepts as its input.
  virtual uint64_t GetMaxInputSize() const = 0;
};

// Array-to-array.
class ArrayCodec {
 public:
  virtual ~ArrayCodec() = default;
  virtual bool Decode(Raster& raster) const = 0;
  virtual CodecType GetType() const = 0;
};

// One array's codecs, each list in decode order (the last codec of the
// metadata first).
class CodecPipeline {
 public:
  // The whole chunk (x, y, z of the chunk shape) of one channel and time
  // point, or an empty raster.
  Raster Decode(const SB::FileHandle& data, int channel, int time) const;
  // A region of the chunk, or an empty raster. Array-to-array codecs act
  // through the axes given to the array-to-bytes codec and are not run.
  Raster DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start, const glm::ivec3& size,
                      int channel, int time) const;
  // The most encoded bytes one chunk of this pipeline may hold; 0 without an
  // array-to-bytes codec.
  uint64_t GetMaxEncodedSize() const;

  std::deque<std::shared_ptr<Codec>> m_bytesCodecs;
  std::shared_ptr<ArrayToBytesCodec> m_arrayToBytes;
  std::deque<std::shared_ptr<ArrayCodec>> m_arrayCodecs;

 private:
  // Runs the bytes-to-bytes codecs on a private copy of the handle.
  bool DecodeBytes(SB::FileHandle& data) const;
};

class BloscCodec : public Codec {
 public:
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return BLOSC; }
  // Decodes the `size` bytes at `data` into `out`, which they must fill
  // exactly (`outSize` bytes, at most `maxSize`): the checks of Decode, into
  // memory the caller keeps.
  bool DecodeInto(const char* data, size_t size, char* out, size_t outSize) const;
  // The decoded size of the `size` bytes at `data` when they are a chunk this
  // codec reads; 0 otherwise.
  static size_t DecodedSize(const char* data, size_t size);
  // The decoded bytes of each block of a chunk DecodedSize accepts whose
  // blocks are compressed (not a plain copy), and the size of its samples as
  // stored; false otherwise.
  static bool BlockLayout(const char* data, size_t size, size_t& blockBytes, size_t& typeSize);
  // A blosc buffer of one block of a chunk, decoded without the others: a
  // header of kOneBlockHeader bytes (BlockSpan) followed by the block's
  // bytes as stored, at most OneBlockBound bytes in all.
  static constexpr size_t kOneBlockHeader = 20;
  static size_t OneBlockBound(size_t blockBytes);
  // Where block `block` of a chunk BlockLayout accepts lies in its bytes
  // (`length` bytes from `begin`), and the header of its buffer of its own,
  // written to `header`; false when the chunk's block starts do not allow it.
  static bool BlockSpan(const char* data, size_t size, size_t block, size_t& begin, size_t& length,
                        char* header);
  // Decodes a buffer of one block into `out`, which it must fill exactly.
  static bool DecodeOneBlock(const char* one, size_t oneSize, char* out, size_t outSize);
};

// Drops the four checksum bytes at the end (the checksum is not verified);
// input shorter than four bytes fails.
class Crc32cCodec : public Codec {
 public:
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return CRC32C; }
};

// A Zstandard frame that records its content size; any other fails.
class ZstdCodec : public Codec {
 public:
  bool Decode(SB::FileHandle& data, uint64_t maxSize) const override;
  CodecType GetType() const override { return ZSTD; }
};

class TransposeCodec : public ArrayCodec {
 public:
  bool Decode(Raster& raster) const override { return true; }
  CodecType GetType() const override { return TRANSPOSE; }
};

// Raw voxels in the array's dimension order, little or big endian.
class BytesCodec : public ArrayToBytesCodec {
 public:
  BytesCodec(ProjectIO::DataType dataType, const Dimensions& chunkShape, const AxesInfo& axes);
  bool Configure(const Json::Value& configuration);

  Raster Decode(const SB::FileHandle& data, int channel, int time) const override;
  Raster DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start, const glm::ivec3& size,
                      int channel, int time) const override;
  CodecType GetType() const override { return BYTES; }
  uint64_t GetMaxInputSize() const override;

  ProjectIO::DataType m_dataType;
  Dimensions m_chunkShape;
  AxesInfo m_axes;
  bool m_bigEndian = false;
};

// A shard: encoded inner chunks plus an index of (offset, length) pairs at its
// start or end.
class ShardingCodec : public ArrayToBytesCodec {
 public:
  ShardingCodec(ProjectIO::DataType dataType, const Dimensions& shardShape, uint64_t fillValue,
                const AxesInfo& axes);
  // False for a configuration that cannot describe a shard (an inner extent
  // of 0 or one larger than the shard, or a nested pipeline that is refused).
  bool Configure(const Json::Value& configuration);

  Raster Decode(const SB::FileHandle& data, int channel, int time) const override;
  Raster DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start, const glm::ivec3& size,
                      int channel, int time) const override;
  CodecType GetType() const override { return SHARDING; }
  uint64_t GetMaxInputSize() const override;

  // The decoded index rasters, one per (time chunk, channel chunk), or an
  // empty list when the shard is too short or the index does not decode.
  std::vector<Raster> ReadIndex(const SB::FileHandle& shard) const;
  void FillWithFillValue(Raster& raster) const;

  CodecPipeline m_innerPipeline;
  CodecPipeline m_indexPipeline;
  Dimensions m_innerChunkShape;
  bool m_indexAtStart = false;
  AxesInfo m_axes;
  Dimensions m_shardShape;
  ProjectIO::DataType m_dataType;
  uint64_t m_fillValue;

 private:
  uint64_t IndexSize() const;
  Dimensions InnerCounts() const;
  // One inner chunk's region: `entry` indexes the 16-byte record in `index`.
  Raster DecodeInner(const SB::FileHandle& shard, const Raster& index, const glm::ivec3& chunk,
                     const glm::ivec3& start, const glm::ivec3& size, int channel, int time,
                     bool whole) const;
};

// Builds a pipeline from a format 3 "codecs" array. `axes` is a copy:
// transpose entries change it for the entries that follow. Refusals show
// their message and answer false; the codecs added before stay.
bool BuildCodecPipeline(const Json::Value& codecs, CodecPipeline& pipeline,
                        ProjectIO::DataType dataType, const Dimensions& chunkShape,
                        uint64_t fillValue, AxesInfo axes);

// Builds the single bytes-to-bytes codec of a format 2 "compressor"; a null
// compressor clears `codec`.
bool BuildCompressor(const Json::Value& compressor, std::shared_ptr<Codec>& codec);

// Fills every voxel of a single-channel raster with a four-byte fill value
// (the low bits for 8 and 16-bit data, a float for float data; half-float
// rasters stay zero).
void FillRaster(Raster& raster, ProjectIO::DataType dataType, uint32_t fillBits);

// Bytes of one voxel of the single-channel raster of a data type.
int BytesPerVoxel(ProjectIO::DataType dataType);

}  // namespace Zarr

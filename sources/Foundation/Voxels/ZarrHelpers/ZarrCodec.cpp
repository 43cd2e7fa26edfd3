/*
 * Turns encoded Zarr chunks into rasters. The builders at the end read codec metadata into codec
 * objects; a pipeline then gives its bytes-to-bytes codecs an output limit, lets them replace the
 * handle's file one after another, and passes the result to the array-to-bytes codec. That codec
 * reads either raw voxels or a shard, and a shard reads its index and runs a nested pipeline for
 * the inner chunks a region touches. Decoded blosc chunks live in buffers from a process-wide pool
 * guarded by a mutex. Failure travels up as false, a zero size or an empty raster.
 */
#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"

#include <blosc.h>
#include <zstd.h>
#include <glm/common.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Foundation/Voxels/ZarrHelpers/GzipCodec.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrRaster.h"
#include "Foundation/Voxels/ZarrHelpers/ZlibCodec.h"
#include "Foundation/Voxels/ZarrHelpers/internal/MemoryBytes.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace Zarr {

using namespace JsonAccess;

namespace {

// The offset in a shard's index that marks an inner chunk as absent; DecodeInner tests the offset
// alone and answers with fill values.
constexpr uint64_t kNotStored = 0xFFFFFFFFFFFFFFFFull;

// Compares against max - b, which cannot wrap, instead of testing a sum that may already have.
// Size limits are built from metadata, and a wrapped sum would turn a huge limit into a small one.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  // The test for a == 0 comes first because the division would otherwise be by zero; a zero factor
  // falls through to the plain product.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// An in-memory view of the first bytes of a memory-backed file that keeps the
// file alive for as long as the view lives.
class KeptView : public SB::MemoryFileNoCopy {
 public:
  KeptView(const SB::FileHandle& owner, size_t size)
      : SB::MemoryFileNoCopy(owner.GetPointerConst(), size), m_owner(owner) {}

 private:
  // A copy of the handle, because the base class holds just a bare pointer into the owner's
  // memory. Crc32cCodec overwrites the caller's handle with this view, and the bytes must outlive
  // that.
  SB::FileHandle m_owner;
};

// Decoded chunk buffers kept for the next chunk of the same size. A
// conversion decodes thousands of equal chunks; each fresh buffer cost its
// page faults, and once freed, the allocator handing its pages back, about a
// tenth of a plane read's time. At most kSpareBytes are kept, process-wide.
class SpareBlocks {
 public:
  static SpareBlocks& Shared() {
    // Never destroyed: chunks may still be released while statics go.
    static SpareBlocks* spares = new SpareBlocks;
    return *spares;
  }

  // Unset bytes, or null when none could be had.
  std::unique_ptr<char[]> Take(size_t size) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Searches from the block given back last. The test runs before the decrement, so the
      // unsigned index stops at 0 without wrapping. Sizes must match exactly, since Give later
      // counts the block under the size its user names.
      for (size_t i = m_blocks.size(); i-- > 0;) {
        if (m_blocks[i].size != size) continue;
        std::unique_ptr<char[]> block = std::move(m_blocks[i].bytes);
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i));
        m_held -= size;
        return block;
      }
    }
    // Reached after the inner scope has released the lock, so a slow allocation does not hold up
    // other threads.
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
  }

  void Give(std::unique_ptr<char[]> block, size_t size) {
    if (!block) return;
    // Blocks of other sizes make room first, oldest first: the size given
    // back now is the one reads are taking (a process that read whole chunks
    // and then parts of them kept only the first size, and paid the page
    // faults of every fresh buffer of the second).
    std::vector<Block> dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    // After an erase the next block slides into place i, so i advances just past blocks that are
    // kept. With three 20 MiB blocks held and 16 MiB given back, 60 + 16 exceeds 64, one block is
    // dropped, and 40 + 16 fits.
    for (size_t i = 0; i < m_blocks.size() && m_held + size > kSpareBytes;) {
      if (m_blocks[i].size == size) {
        ++i;
        continue;
      }
      m_held -= m_blocks[i].size;
      dropped.push_back(std::move(m_blocks[i]));
      m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Still too much when the blocks left are all of this size, or when this one alone exceeds the
    // cap. With four 16 MiB blocks held, a fifth is let go.
    if (m_held + size > kSpareBytes) return;  // freed here
    m_held += size;
    m_blocks.push_back({size, std::move(block)});
  }

 private:
  static constexpr size_t kSpareBytes = size_t{64} << 20;
  struct Block {
    size_t size;
    std::unique_ptr<char[]> bytes;
  };
  std::mutex m_mutex;
  std::vector<Block> m_blocks;  // guarded by m_mutex
  size_t m_held = 0;            // guarded by m_mutex
};

// A decoded chunk in a buffer that goes back to the spares with the file.
class SpareBlockFile : public SB::MemoryFileNoCopy {
 public:
  // The base class is initialised before the members, so block.get() is read while the parameter
  // still owns the buffer; the move into m_block follows.
  SpareBlockFile(std::unique_ptr<char[]> block, size_t size)
      : SB::MemoryFileNoCopy(block.get(), size), m_block(std::move(block)), m_bytes(size) {}
  // This body runs before the base class destructor, so another thread may already be writing to
  // the block while the rest of this object is torn down.
  ~SpareBlockFile() override { SpareBlocks::Shared().Give(std::move(m_block), m_bytes); }

 private:
  std::unique_ptr<char[]> m_block;
  size_t m_bytes;
};

}  // namespace

// Allows one sixteenth plus 4096 bytes of growth: 1,048,576 decoded bytes may take 1,118,208
// encoded ones. Pipelines apply it once for each bytes-to-bytes codec.
uint64_t EncodedBound(uint64_t decoded) { return SaturatingAdd(decoded, decoded / 16 + 4096); }

// The pointer handed out is good only while the file behind the returned handle lives; after that
// the buffer may be serving another chunk. On failure it stays null.
SB::FileHandle SpareChunkBytes(size_t size, char*& bytes) {
  bytes = nullptr;
  std::unique_ptr<char[]> block = SpareBlocks::Shared().Take(size);
  if (!block) return SB::FileHandle();
  bytes = block.get();
  return SB::FileHandle(new SpareBlockFile(std::move(block), size), {});
}

int BytesPerVoxel(ProjectIO::DataType dataType) {
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(dataType, ProjectIO::SingleChannel);
  // A data type without a valid raster type gives 0, which callers read as unsupported: FillRaster
  // does nothing, and BytesCodec gets a maximum input of 0 and refuses to decode.
  return Raster::IsValidDataType(type) ? Raster::GetBytesPerVoxel(type) : 0;
}

void FillRaster(Raster& raster, ProjectIO::DataType dataType, uint32_t fillBits) {
  if (!raster.Valid() || dataType == ProjectIO::HALF_FLOAT) return;
  const int bytes = BytesPerVoxel(dataType);
  if (bytes == 0) return;
  uint8_t pattern[4];
  std::memcpy(pattern, &fillBits, 4);  // low bytes first: the low 8 or 16 bits
  bool allZero = true;
  // Looks just at the bytes a voxel uses, so a fill of 0x0100 counts as zero for 8-bit data but
  // not for 16-bit data.
  for (int i = 0; i < bytes; ++i) allZero = allZero && pattern[i] == 0;
  if (allZero) return;  // ConstructEmpty already zeroed the buffer
  const glm::ivec3 size = raster.GetSize();
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      uint8_t* row = raster.GetScanLinePtr(y, z);
      if (!row) continue;
      for (int x = 0; x < size.x; ++x)
        std::memcpy(row + static_cast<size_t>(x) * bytes, pattern, bytes);
    }
  }
}

// ---- Pipeline ---------------------------------------------------------------

bool CodecPipeline::DecodeBytes(SB::FileHandle& data) const {
  if (!m_arrayToBytes) return false;
  // Each codec's output may be at most what the codecs after it can still
  // turn into a chunk.
  std::vector<uint64_t> limits(m_bytesCodecs.size());
  // Walks from the last codec to the first, widening the limit at each step. For a chunk of
  // 1,048,576 raw bytes and two codecs, the second may produce 1,048,576 bytes and the first
  // 1,118,208.
  uint64_t limit = m_arrayToBytes->GetMaxInputSize();
  for (size_t i = m_bytesCodecs.size(); i-- > 0;) {
    limits[i] = limit;
    limit = EncodedBound(limit);
  }
  for (size_t i = 0; i < m_bytesCodecs.size(); ++i) {
    if (!m_bytesCodecs[i]->Decode(data, limits[i])) return false;
  }
  return true;
}

// The same widening as in DecodeBytes, carried one step further to the input of the first codec.
// ShardingCodec uses it to bound the length an index entry may claim.
uint64_t CodecPipeline::GetMaxEncodedSize() const {
  if (!m_arrayToBytes) return 0;
  uint64_t size = m_arrayToBytes->GetMaxInputSize();
  for (size_t i = 0; i < m_bytesCodecs.size(); ++i) size = EncodedBound(size);
  return size;
}

Raster CodecPipeline::Decode(const SB::FileHandle& data, int channel, int time) const {
  // The codecs replace the file behind the handle they are given, so they work on this copy and
  // the caller's handle keeps the encoded bytes. ReadIndex relies on that when it decodes one
  // index several times.
  SB::FileHandle bytes = data;
  if (!DecodeBytes(bytes)) return Raster();
  // The pointer is set here, because DecodeBytes fails for a pipeline without an array-to-bytes
  // codec.
  Raster raster = m_arrayToBytes->Decode(bytes, channel, time);
  if (!raster.Valid()) return Raster();
  for (const auto& codec : m_arrayCodecs) {
    if (!codec->Decode(raster)) return Raster();
  }
  return raster;
}

Raster CodecPipeline::DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start,
                                   const glm::ivec3& size, int channel, int time) const {
  SB::FileHandle bytes = data;
  if (!DecodeBytes(bytes)) return Raster();
  return m_arrayToBytes->DecodeRegion(bytes, start, size, channel, time);
}

// ---- Bytes-to-bytes ---------------------------------------------------------

size_t BloscCodec::DecodedSize(const char* data, size_t size) {
  // Guards the header reads below, which look at bytes 0 and 2 before the library has checked
  // anything.
  if (!data || size < BLOSC_MIN_HEADER_LENGTH) return 0;
  const uint8_t* header = reinterpret_cast<const uint8_t*>(data);
  // Only the format this library writes is read; snappy data is refused before
  // decoding, as the metadata check does.
  if (header[0] != BLOSC_VERSION_FORMAT) return 0;
  // The top three bits of the flags byte name the compressed format: flags of 0x21 give 1.
  if (((header[2] >> 5) & 0x7) == BLOSC_SNAPPY_FORMAT) return 0;
  size_t decodedSize = 0;
  // The library also compares the compressed size in the header with the size given. Since 0 means
  // refusal, a chunk that decodes to no bytes is refused by the callers too.
  if (blosc_cbuffer_validate(data, size, &decodedSize) != 0) return 0;
  return decodedSize;
}

bool BloscCodec::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  Internal::MemoryBytes input(data);
  if (!input.Valid()) return false;
  const size_t decodedSize = DecodedSize(input.Data(), input.Size());
  if (decodedSize == 0 || decodedSize > maxSize) return false;
  std::unique_ptr<char[]> block = SpareBlocks::Shared().Take(decodedSize);
  if (!block) return false;
  char* out = block.get();
  // From here the handle owns the buffer, so a failed decode below returns it to the pool by
  // itself.
  SB::FileHandle result(new SpareBlockFile(std::move(block), decodedSize), {});
  // Every byte is written, or the chunk is refused: a reused buffer's old
  // bytes never show.
  const int count = blosc_decompress_ctx(input.Data(), out, decodedSize, 1);
  if (count <= 0 || static_cast<size_t>(count) != decodedSize) return false;
  // The caller's handle changes only once decoding has succeeded; until then the input bytes are
  // still being read from the file behind it.
  data = result;
  return true;
}

bool BloscCodec::DecodeInto(const char* data, size_t size, char* out, size_t outSize) const {
  const size_t decodedSize = DecodedSize(data, size);
  if (decodedSize == 0 || decodedSize != outSize || !out) return false;
  const int count = blosc_decompress_ctx(data, out, decodedSize, 1);
  return count > 0 && static_cast<size_t>(count) == decodedSize;
}

bool BloscCodec::BlockLayout(const char* data, size_t size, size_t& blockBytes, size_t& typeSize) {
  blockBytes = typeSize = 0;
  if (DecodedSize(data, size) == 0) return false;
  size_t nbytes = 0, cbytes = 0;
  int flags = 0;
  blosc_cbuffer_sizes(data, &nbytes, &cbytes, &blockBytes);
  blosc_cbuffer_metainfo(data, &typeSize, &flags);
  // A chunk stored as a plain copy has no table of block starts for BlockSpan to read. When the
  // answer is false the two outputs may still hold header values, so they mean something only
  // after true.
  return blockBytes > 0 && typeSize > 0 && blockBytes % typeSize == 0 && !(flags & BLOSC_MEMCPYED);
}

namespace {

// Writes the low byte first whatever the machine's order, at any alignment: 0x01020304 becomes 04
// 03 02 01, the order blosc headers use.
void Put32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The inverse of Put32. The cast through uint8_t matters where char is signed: a byte of 0x80
// would otherwise extend to 0xFFFFFF80 and set the higher bytes too.
uint32_t Get32(const char* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(at[i])) << (8 * i);
  return value;
}

}  // namespace

size_t BloscCodec::OneBlockBound(size_t blockBytes) {
  // A block's bytes as stored: each of its parts (at most 16) at most as
  // long as decoded, after four bytes of length. Whole cache lines, so that
  // buffers laid side by side start on one.
  const size_t bound = kOneBlockHeader + blockBytes + 4 * 16;
  // Rounds up to a multiple of 64. Blocks of 32,768 bytes need 20 + 32,768 + 64 = 32,852 bytes,
  // which becomes 32,896.
  return (bound + 63) / 64 * 64;
}

// Makes one block look like a complete blosc chunk: it finds the block's stored bytes through the
// table of starts after the 16-byte header, then writes a changed copy of that header followed by
// a table with one entry. The caller must append the `length` bytes from `begin` before calling
// DecodeOneBlock.
bool BloscCodec::BlockSpan(const char* data, size_t size, size_t block, size_t& begin,
                           size_t& length, char* header) {
  constexpr size_t kHeader = BLOSC_MIN_HEADER_LENGTH;
  const size_t decodedSize = DecodedSize(data, size);
  size_t blockBytes = 0, typeSize = 0;
  if (!header || !BlockLayout(data, size, blockBytes, typeSize)) return false;
  // Rounds up so that a short last block counts: 100,000 decoded bytes in blocks of 32,768 make 4
  // blocks, and the table of starts then ends at 16 + 4 * 4 = 32.
  const size_t blocks = (decodedSize + blockBytes - 1) / blockBytes;
  const size_t startsEnd = kHeader + 4 * blocks;
  if (block >= blocks || startsEnd > size) return false;
  // The block's bytes run to the next block's start, or to the end: blocks
  // need not be stored in order.
  begin = Get32(data + kHeader + 4 * block);
  size_t end = size;
  // Takes the smallest start above this block's own as its end. For starts 500, 32 and 300 in 700
  // bytes, block 1 spans 32 to 300 and block 0 spans 500 to 700. The loop checks the whole table,
  // including `begin` itself, so the length is at least 1.
  for (size_t j = 0; j < blocks; ++j) {
    const size_t start = Get32(data + kHeader + 4 * j);
    if (start < startsEnd || start >= size) return false;
    if (start > begin && start < end) end = start;
  }
  length = end - begin;
  // Callers may size their buffer with OneBlockBound, so a block stored longer than that is
  // refused.
  if (kOneBlockHeader + length > OneBlockBound(blockBytes)) return false;
  std::memcpy(header, data, kHeader);
  // Replaces the decoded size at offset 4; the last of 4 blocks in the example of 100,000 bytes
  // decodes to 1,696. Offset 12 takes the new total size, and the single start points just past
  // the 20-byte header. The block size at offset 8 stays, so a short block is still read as a
  // leftover one.
  Put32(header + 4, static_cast<uint32_t>(std::min(blockBytes, decodedSize - block * blockBytes)));
  Put32(header + 12, static_cast<uint32_t>(kOneBlockHeader + length));
  Put32(header + kHeader, static_cast<uint32_t>(kOneBlockHeader));
  return true;
}

bool BloscCodec::DecodeOneBlock(const char* one, size_t oneSize, char* out, size_t outSize) {
  // The sizes in the header must match the buffers exactly, which also catches a header joined
  // with the wrong number of block bytes. The INT32_MAX limit keeps the cast in the comparison
  // below exact.
  if (!one || oneSize < kOneBlockHeader || Get32(one + 12) != oneSize ||
      Get32(one + 4) != outSize || outSize > static_cast<size_t>(INT32_MAX)) {
    return false;
  }
  return blosc_decompress_ctx(one, out, outSize, 1) == static_cast<int>(outSize);
}

bool Crc32cCodec::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  const size_t size = data.GetSize();
  if (!data.Valid() || size < 4) return false;
  const size_t kept = size - 4;
  if (kept > maxSize) return false;
  if (data.GetPointerConst()) {
    // Memory-backed input is not copied: the view covers the same bytes without the last four. It
    // takes its own copy of the handle before the assignment replaces the caller's.
    data = SB::FileHandle(new KeptView(data, kept), {});
    return true;
  }
  auto* output = new SB::MemoryFileAppenable(kept);
  SB::FileHandle result(output, {});
  // A file of exactly four bytes holds a checksum and no data; it yields an empty file, with no
  // buffer or read needed.
  if (kept > 0) {
    if (!output->Valid()) return false;
    data.Seek(0);
    if (!data.Read(output->GetPointer(), kept)) return false;
  }
  data = result;
  return true;
}

bool ZstdCodec::Decode(SB::FileHandle& data, uint64_t maxSize) const {
  Internal::MemoryBytes input(data);
  if (!input.Valid()) return false;
  const unsigned long long contentSize = ZSTD_getFrameContentSize(input.Data(), input.Size());
  if (contentSize == ZSTD_CONTENTSIZE_UNKNOWN || contentSize == ZSTD_CONTENTSIZE_ERROR) {
    return false;
  }
  // The size recorded in the frame is checked against the limit before it is used to allocate. A
  // frame recording zero bytes is refused, as an empty blosc chunk is.
  if (contentSize == 0 || contentSize > maxSize) return false;
  auto* output = new SB::MemoryFileAppenable(static_cast<size_t>(contentSize));
  SB::FileHandle result(output, {});
  if (!output->Valid()) return false;
  const size_t count = ZSTD_decompress(output->GetPointer(), static_cast<size_t>(contentSize),
                                       input.Data(), input.Size());
  // The output is sized by the first frame, so the decoded count must equal that frame's size;
  // further frames that yield data would not fit and fail here.
  if (ZSTD_isError(count) || count != contentSize) return false;
  data = result;
  return true;
}

// ---- Bytes ------------------------------------------------------------------

BytesCodec::BytesCodec(ProjectIO::DataType dataType, const Dimensions& chunkShape,
                       const AxesInfo& axes)
    : m_dataType(dataType), m_chunkShape(chunkShape), m_axes(axes) {}

bool BytesCodec::Configure(const Json::Value& configuration) {
  // Just the exact value "big" turns on byte swapping; other values are read as little endian.
  m_bigEndian = String(Member(configuration, "endian")) == "big";
  return true;
}

uint64_t BytesCodec::GetMaxInputSize() const {
  return SaturatingMul(static_cast<uint64_t>(BytesPerVoxel(m_dataType)), m_chunkShape.VoxelCount());
}

Raster BytesCodec::Decode(const SB::FileHandle& data, int channel, int time) const {
  return DecodeRegion(data, glm::ivec3(0),
                      glm::ivec3(m_chunkShape.x, m_chunkShape.y, m_chunkShape.z), channel, time);
}

Raster BytesCodec::DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start,
                                const glm::ivec3& size, int channel, int time) const {
  const uint64_t expected = GetMaxInputSize();
  // Raw voxels have one possible length, so shorter and longer input both fail. An expected size
  // of 0 means the data type has no raster form.
  if (expected == 0 || data.GetSize() != expected) return Raster();
  ZarrRaster view(data, m_dataType, m_chunkShape, m_axes);
  Raster raster = view.GetRaster(start, size, {channel}, time);
  // Swapping after the region is cut out touches just the voxels returned and leaves the chunk's
  // own bytes alone.
  if (m_bigEndian && raster.Valid()) raster.FixBigEndian();
  return raster;
}

// ---- Sharding ---------------------------------------------------------------

ShardingCodec::ShardingCodec(ProjectIO::DataType dataType, const Dimensions& shardShape,
                             uint64_t fillValue, const AxesInfo& axes)
    : m_axes(axes), m_shardShape(shardShape), m_dataType(dataType), m_fillValue(fillValue) {}

Dimensions ShardingCodec::InnerCounts() const {
  Dimensions n;
  for (int i = 0; i < 5; ++i) {
    // An inner extent of 0 gives a count of 0 instead of a division by zero. The division rounds
    // down, so only inner chunks that fit entirely are counted: 100 / 30 gives 3.
    n[i] = m_innerChunkShape[i] > 0 ? m_shardShape[i] / m_innerChunkShape[i] : 0;
  }
  return n;
}

// An index entry is an 8-byte offset and an 8-byte length. 64 inner chunks take 1024 bytes, or
// 1028 when the index pipeline has a crc32c codec. The size must be known beforehand, because
// ReadIndex cuts exactly this many bytes from the shard.
uint64_t ShardingCodec::IndexSize() const {
  uint64_t size = SaturatingMul(16, InnerCounts().VoxelCount());
  for (const auto& codec : m_indexPipeline.m_bytesCodecs) {
    if (codec->GetType() == CRC32C) {
      size += 4;
      break;
    }
  }
  return size;
}

bool ShardingCodec::Configure(const Json::Value& configuration) {
  m_indexAtStart = String(Member(configuration, "index_location")) == "start";
  const Json::Value& shape = Member(configuration, "chunk_shape");
  for (int i = 0; i < 5; ++i) {
    // The shape in the metadata follows the encoded dimension order, so it is read through m_axes,
    // which includes the transposes listed before the sharding entry. Dimensions the array lacks
    // have a negative position and keep their default extent.
    const int position = m_axes[i];
    if (position < 0) continue;
    int64_t extent = 0;
    if (!Int64(Element(shape, static_cast<unsigned>(position)), extent) || extent <= 0 ||
        extent > m_shardShape[i]) {
      return false;
    }
    m_innerChunkShape[i] = static_cast<int>(extent);
  }
  if (m_innerChunkShape.x <= 0 || m_innerChunkShape.y <= 0) return false;
  const Dimensions n = InnerCounts();
  if (n.VoxelCount() == 0) return false;
  if (!BuildCodecPipeline(Member(configuration, "codecs"), m_innerPipeline, m_dataType,
                          m_innerChunkShape, m_fillValue, m_axes)) {
    return false;
  }
  if (!m_innerPipeline.m_arrayToBytes) return false;
  // The index is decoded as an ordinary array of 32-bit values: one 16-byte entry is four voxels
  // along x, so 4 inner chunks in x make rows of 16 voxels.
  Dimensions indexShape{4 * n.x, n.y, n.z, n.c, n.t};
  if (!BuildCodecPipeline(Member(configuration, "index_codecs"), m_indexPipeline, ProjectIO::UINT32,
                          indexShape, m_fillValue, m_axes)) {
    return false;
  }
  return m_indexPipeline.m_arrayToBytes != nullptr;
}

uint64_t ShardingCodec::GetMaxInputSize() const {
  return SaturatingAdd(
      SaturatingMul(InnerCounts().VoxelCount(), m_innerPipeline.GetMaxEncodedSize()), IndexSize());
}

std::vector<Raster> ShardingCodec::ReadIndex(const SB::FileHandle& shard) const {
  const uint64_t indexSize = IndexSize();
  const uint64_t shardSize = shard.GetSize();
  // Besides rejecting short input, this keeps shardSize - indexSize below from wrapping when the
  // index lies at the end.
  if (indexSize == 0 || shardSize < indexSize) return {};
  auto* bytes = new SB::MemoryFileCopy(nullptr, static_cast<size_t>(indexSize));
  SB::FileHandle index(bytes, {});
  if (!bytes->Valid()) return {};
  shard.Seek(m_indexAtStart ? 0 : static_cast<size_t>(shardSize - indexSize));
  if (!shard.Read(bytes->GetPointer(), static_cast<size_t>(indexSize))) return {};
  const Dimensions n = InnerCounts();
  std::vector<Raster> rasters;
  // Channels vary fastest, so the raster for a channel chunk and time chunk sits at channel chunk
  // + time chunk * n.c. DecodeRegion computes its position the same way, and the two must change
  // together.
  for (int i = 0; i < n.t; ++i) {
    for (int j = 0; j < n.c; ++j) {
      Raster raster = m_indexPipeline.Decode(index, j, i);
      if (!raster.Valid()) return {};
      rasters.push_back(std::move(raster));
    }
  }
  return rasters;
}

void ShardingCodec::FillWithFillValue(Raster& raster) const {
  FillRaster(raster, m_dataType, static_cast<uint32_t>(m_fillValue & 0xFFFFFFFFu));
}

// Looks up one inner chunk's entry, reads its encoded bytes and decodes the part asked for.
// `chunk` counts inner chunks, while `start` and `size` are voxels within that inner chunk.
Raster ShardingCodec::DecodeInner(const SB::FileHandle& shard, const Raster& index,
                                  const glm::ivec3& chunk, const glm::ivec3& start,
                                  const glm::ivec3& size, int channel, int time, bool whole) const {
  const uint8_t* row = index.GetScanLinePtr(chunk.y, chunk.z);
  if (!row) return Raster();
  uint64_t offset = 0, length = 0;
  // Copied with memcpy because a raster of 32-bit voxels need not be aligned for 64-bit reads. For
  // chunk.x = 3 the offset is in bytes 48 to 55 of the row and the length in 56 to 63.
  std::memcpy(&offset, row + 16 * static_cast<size_t>(chunk.x), 8);
  std::memcpy(&length, row + 16 * static_cast<size_t>(chunk.x) + 8, 8);
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  if (offset == kNotStored) {
    Raster fill = Raster::ConstructEmpty(type, size);
    FillWithFillValue(fill);
    return fill;
  }
  // The entry must lie inside the shard and hold no more than an inner chunk
  // can take, before anything is allocated for it.
  const uint64_t shardSize = shard.GetSize();
  // Subtracting from the shard size avoids offset + length, which could wrap for hostile values.
  // In a shard of 1000 bytes, an entry at offset 900 may be at most 100 long.
  if (offset >= shardSize || length > shardSize - offset ||
      length > m_innerPipeline.GetMaxEncodedSize()) {
    return Raster();
  }
  auto* bytes = new SB::MemoryFileCopy(nullptr, static_cast<size_t>(length));
  SB::FileHandle inner(bytes, {});
  if (length > 0) {
    if (!bytes->Valid()) return Raster();
    shard.Seek(static_cast<size_t>(offset));
    if (!shard.Read(bytes->GetPointer(), static_cast<size_t>(length))) return Raster();
  }
  // The index was already chosen by whole channel and time chunks; the remainder selects within
  // the inner chunk. With 2 channels in each, channel 5 is channel 1 of channel chunk 2.
  const int innerChannel = channel % m_innerChunkShape.c;
  const int innerTime = time % m_innerChunkShape.t;
  // Decode also runs the array-to-array codecs, while DecodeRegion leaves them out.
  return whole ? m_innerPipeline.Decode(inner, innerChannel, innerTime)
               : m_innerPipeline.DecodeRegion(inner, start, size, innerChannel, innerTime);
}

Raster ShardingCodec::DecodeRegion(const SB::FileHandle& data, const glm::ivec3& start,
                                   const glm::ivec3& size, int channel, int time) const {
  const std::vector<Raster> indexes = ReadIndex(data);
  if (indexes.empty()) return Raster();
  const Dimensions n = InnerCounts();
  const size_t which =
      static_cast<size_t>(channel / m_innerChunkShape.c + (time / m_innerChunkShape.t) * n.c);
  if (channel < 0 || time < 0 || which >= indexes.size()) return Raster();
  const Raster& index = indexes[which];
  const glm::ivec3 inner(m_innerChunkShape.x, m_innerChunkShape.y, m_innerChunkShape.z);
  const glm::ivec3 shard(m_shardShape.x, m_shardShape.y, m_shardShape.z);
  const glm::ivec3 counts(n.x, n.y, n.z);
  glm::ivec3 first, last;
  for (int a = 0; a < 3; ++a) {
    // Finds the inner chunks the region touches on each axis, both ends included. For inner chunks
    // of 32 in a shard of 128, start 40 and size 50 end at 90, giving first = 1 and last = 121 /
    // 32 - 1 = 2.
    first[a] = start[a] / inner[a];
    const int end = std::min(shard[a], start[a] + size[a]);
    last[a] = std::min((end + inner[a] - 1) / inner[a] - 1, counts[a] - 1);
  }
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  // Voxels of the region that no inner chunk covers, such as those past the shard's edge, keep the
  // zeros of the empty raster.
  Raster result = Raster::ConstructEmpty(type, size);
  if (!result.Valid()) return Raster();
  const bool whole = start == glm::ivec3(0) && size == shard;
  for (int z = first.z; z <= last.z; ++z) {
    for (int y = first.y; y <= last.y; ++y) {
      for (int x = first.x; x <= last.x; ++x) {
        const glm::ivec3 chunk(x, y, z);
        const glm::ivec3 origin = chunk * inner;
        // Clips the region to this inner chunk. With start 40, size 50 and inner chunks of 32,
        // chunk 1 gives 24 voxels from its position 8, placed at 0, and chunk 2 gives 26 from its
        // position 0, placed at 24.
        const glm::ivec3 innerStart = glm::max(glm::ivec3(0), start - origin);
        const glm::ivec3 innerSize = glm::min(start + size - origin, inner) - innerStart;
        Raster part = DecodeInner(data, index, chunk, innerStart, innerSize, channel, time, whole);
        // One inner chunk that does not decode fails the whole region, so a caller never gets a
        // partly filled raster that looks complete.
        if (!part.Valid()) return Raster();
        result.Place(part, glm::max(glm::ivec3(0), origin - start));
      }
    }
  }
  return result;
}

Raster ShardingCodec::Decode(const SB::FileHandle& data, int channel, int time) const {
  return DecodeRegion(data, glm::ivec3(0),
                      glm::ivec3(m_shardShape.x, m_shardShape.y, m_shardShape.z), channel, time);
}

// ---- Builders ---------------------------------------------------------------

namespace {

const char* kSnappyMessage =
    "This file uses an unsupported compression algorithm: blosc with snappy. Try decompressing it "
    "or converting it to blosc with lz4 outside of Velmora.";

// The positions of the decoded dimensions in the encoded chunk: encoded
// dimension i holds decoded dimension order[i].
bool ApplyTranspose(const Json::Value& configuration, AxesInfo& axes) {
  const Json::Value& order = Member(configuration, "order");
  const unsigned length = Count(order);
  if (length == 0 || length > 5 || static_cast<int>(length) > axes.count) return false;
  // Serves two ends: it collects the inverse permutation, and an entry no longer -1 reveals a
  // repeated value. The range test runs before the value is used as an index.
  int inverse[5] = {-1, -1, -1, -1, -1};
  for (unsigned i = 0; i < length; ++i) {
    int64_t value = -1;
    if (!Int64(Element(order, i), value) || value < 0 || value >= length || inverse[value] != -1) {
      return false;
    }
    inverse[value] = static_cast<int>(i);
  }
  const AxesInfo before = axes;
  for (int k = 0; k < 5; ++k) {
    const int position = before[k];
    // For order [2, 0, 1] the inverse is [1, 2, 0], so a dimension at position 2 moves to position
    // 0. Absent dimensions, and those beyond a shorter order, stay where they are.
    if (position >= 0 && position < static_cast<int>(length)) axes[k] = inverse[position];
  }
  return true;
}

}  // namespace

bool BuildCodecPipeline(const Json::Value& codecs, CodecPipeline& pipeline,
                        ProjectIO::DataType dataType, const Dimensions& chunkShape,
                        uint64_t fillValue, AxesInfo axes) {
  for (unsigned i = 0; i < Count(codecs); ++i) {
    const Json::Value& entry = Element(codecs, i);
    const std::string name = String(Member(entry, "name"));
    const Json::Value& configuration = Member(entry, "configuration");
    if (name == "blosc") {
      if (String(Member(configuration, "cname")) == "snappy") {
        NotificationMessage("%s", kSnappyMessage);
        return false;
      }
      // Metadata lists codecs in encoding order, so adding at the front yields decoding order:
      // bytes, zstd, crc32c leaves crc32c before zstd in the list.
      pipeline.m_bytesCodecs.push_front(std::make_shared<BloscCodec>());
    } else if (name == "bytes") {
      // The codec receives the axes as changed so far, so a transpose affects it only when listed
      // earlier. A later array-to-bytes entry would replace this one.
      auto codec = std::make_shared<BytesCodec>(dataType, chunkShape, axes);
      codec->Configure(configuration);
      pipeline.m_arrayToBytes = codec;
    } else if (name == "sharding_indexed") {
      auto codec = std::make_shared<ShardingCodec>(dataType, chunkShape, fillValue, axes);
      if (!codec->Configure(configuration)) {
        NotificationMessage("Invalid sharding configuration.");
        return false;
      }
      pipeline.m_arrayToBytes = codec;
    } else if (name == "crc32c") {
      pipeline.m_bytesCodecs.push_front(std::make_shared<Crc32cCodec>());
    } else if (name == "gzip") {
      pipeline.m_bytesCodecs.push_front(std::make_shared<GzipCodec>());
    } else if (name == "zstd") {
      pipeline.m_bytesCodecs.push_front(std::make_shared<ZstdCodec>());
    } else if (name == "transpose") {
      if (!ApplyTranspose(configuration, axes)) {
        NotificationMessage("This file uses an unsupported transpose order.");
        return false;
      }
      // The change to the axes above does the actual reordering; the codec added here leaves the
      // raster as it is.
      pipeline.m_arrayCodecs.push_front(std::make_shared<TransposeCodec>());
    } else {
      NotificationMessage("This file uses an unsupported zarr codec: %s.", name.c_str());
      return false;
    }
  }
  // True does not promise an array-to-bytes codec: an empty list gets here as well.
  // ShardingCodec::Configure checks for one itself, and DecodeBytes fails without it.
  return true;
}

bool BuildCompressor(const Json::Value& compressor, std::shared_ptr<Codec>& codec) {
  if (compressor.isNull()) {
    // No compressor is a valid setting, so this succeeds with an empty pointer, which the caller
    // must tell apart from a codec.
    codec.reset();
    return true;
  }
  const std::string id = String(Member(compressor, "id"));
  std::shared_ptr<Codec> made;
  if (id == "blosc") {
    if (String(Member(compressor, "cname")) == "snappy") {
      NotificationMessage("%s", kSnappyMessage);
      return false;
    }
    made = std::make_shared<BloscCodec>();
  } else if (id == "gzip") {
    made = std::make_shared<GzipCodec>();
  } else if (id == "zstd") {
    made = std::make_shared<ZstdCodec>();
  } else if (id == "zlib") {
    made = std::make_shared<ZlibCodec>();
  } else {
    NotificationMessage(
        "This file uses an unsupported compression algorithm: %s. Try decompressing it or "
        "converting it to blosc with lz4 outside of Velmora.",
        id.c_str());
    return false;
  }
  // Assigned only after a known id was found, so a refused compressor leaves the caller's pointer
  // unchanged.
  codec = made;
  return true;
}

}  // namespace Zarr

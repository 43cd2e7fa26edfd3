#pragma once
// ZarrReader: the IReader over an OME-Zarr image in a Zarr store (format 2 or
// 3), at every resolution level of its multiscales.
//
// A block read fetches, on the reader's own worker pool, exactly the chunks
// the block touches, decodes them and places them into one raster per
// included channel. A chunk that is absent (no file, a 404) reads as the fill
// value. A chunk that exists but cannot be read (a failed transfer, another
// failed answer, a file that does not open) or cannot be decoded, after the
// store's read attempts, is lost: it gets an error line naming its key, is
// listed by GetLostChunks, and the block read throws std::runtime_error
// naming the lost chunks, as fill values in its place would pass for data.
//
// A store is outside data: metadata that is refused shows a notification and
// the open answers false; paths from metadata are joined to the store only
// when they stay inside it; no size read from a chunk is trusted before it is
// compared with the size the metadata gives.
//
// A read that takes only some of a chunk's z planes (a conversion reads whole
// planes) shares the chunk's decode with the reads of its other planes through
// a bounded cache (ZarrHelpers/ZarrChunkCache.h), which drops the chunk once
// every plane has been read, so each chunk is decoded once. When a chunk's
// blosc blocks each lie within the planes of one read (a layer of bricks as
// deep as a block, or several), each read decodes only its own blocks and
// the cache keeps the others as stored, not decoded. Such a read leaves
// a chunk that another read is decoding for last, rather than wait in step
// behind it. Block buffers the caller has dropped are used again (up to
// 64 MiB of them are kept per reader). A caller's own raster of 1 MiB or
// more (a conversion's brick) is written past the caches with the rows of
// the chunks side by side in x together, whole rows of it in turn, as its
// rows need not start on a cache line.
//
// Threads: open once, then block reads from any thread except a worker of the
// reader's own pool; concurrent block reads wait for each other's chunks.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrArrayInfo.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrChunkCache.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrStore.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrTypes.h"

namespace Json {
class Value;
}
class RasterRecycler;
class TaskManager;

class ZarrReader : public IReader {
 public:
  ZarrReader();
  ZarrReader(const ZarrReader&) = delete;
  ZarrReader& operator=(const ZarrReader&) = delete;
  ~ZarrReader() override;

  // Opens the store at `location` and reads all metadata.
  bool OpenFile(const std::string& location, const std::string& localCachePath = "");
  // Opens the store that holds `path` (its parent folder) without requiring
  // halved x and y between levels.
  bool OpenFileDeprecated(const std::string& path);
  // Whether a store can be made and opened at the location; nothing else is
  // read. The reader keeps the store.
  bool DoesFileExist(const std::string& location, const std::string& localCachePath = "");

  int GetZarrVersion() const { return m_zarrVersion; }
  int GetTreeK() const { return m_treeK; }
  Zarr::StoreType GetStoreType() const;
  boost::filesystem::path GetLocalPath() const;
  uint64_t GetLocalCacheSize() const;
  uint64_t GetLocalCacheLimit() const;
  void SetLocalCacheLimit(uint64_t limit);
  void ClearLocalCache();

  // IReader
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                   int resolutionLayer) override;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override;
  glm::vec3 GetVoxelDimensions() override;
  ProjectIO::DataType GetDataType() const override;
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override;
  int GetResolutionLayersCount() const override;
  std::vector<std::string> GetChannelNames() const override;
  std::string GetVoxelUnit() const override;
  // The chunk shape of level 0 (x, y, z) when its chunks hold more than one
  // z plane; (0, 0, 0) otherwise.
  glm::ivec3 GetPreferredBlockShape() const override;
  // Level 0 of one included channel, for a block inside the array.
  bool ReadBlockInto(const glm::ivec3& offset, Raster& target, int frame) override;

  // Read-only views for tests and tools.
  const Zarr::AxesInfo& GetAxes() const { return m_axes; }
  const std::vector<Zarr::ArrayInfo>& GetLevels() const { return m_levels; }
  const boost::filesystem::path& GetSeriesBasePath() const { return m_seriesBasePath; }
  // The store in use (shared); tests wrap it to count reads.
  std::shared_ptr<Zarr::Store> GetStore() const { return m_store; }
  void SetStore(std::shared_ptr<Zarr::Store> store) { m_store = std::move(store); }
  // The number of workers of the reader's pool (0 before an open).
  int GetWorkerCount() const;
  // Every chunk a block read lost, as "<key> <why>", in key order.
  std::vector<std::string> GetLostChunks() const;
  // Chunks block reads found in the store and chunks they found absent (read
  // as the fill value), counted once per read.
  uint64_t GetChunksFound() const { return m_chunksFound.load(); }
  uint64_t GetChunksAbsent() const { return m_chunksAbsent.load(); }
  // Chunks decoded (or found absent) for reads that shared them, and those
  // held at the moment: for tests.
  uint64_t GetSharedChunkDecodes() const { return m_sharedDecodes.load(); }
  size_t GetSharedChunksHeld() const { return m_chunkCache ? m_chunkCache->Entries() : 0; }
  // Every chunk decoded (found in the store and decoded, whole or block by
  // block), shared or not.
  uint64_t GetChunkDecodes() const { return m_decodes.load(); }
  // Of those, the chunks decoded block by block: each read decoded only the
  // blosc blocks of its own planes.
  uint64_t GetBlockwiseChunkDecodes() const { return m_blockwiseDecodes.load(); }
  // When block reads asked for chunks and not one of them was in the store:
  // a warning naming the store (the image read as fill values alone, which
  // is what the format says, but rarely what was meant). Otherwise empty.
  std::string GetNoChunkWarning() const;

 private:
  friend struct ZarrReaderParsers;  // the metadata tests call the parsers

  bool ParseOmeMetadata(const Json::Value& ome);
  bool ParseLegacyOmeMetadata(const Json::Value& ome);
  // The levels named by a multiscale's datasets (paths kept inside the
  // store) and the channel labels of "omero".
  bool ReadLevelsAndChannels(const Json::Value& datasets, const Json::Value& ome);
  bool ParseArrayMetadataV2(const Json::Value& document, Zarr::ArrayInfo& info);
  bool ParseArrayMetadataV3(const Json::Value& document, Zarr::ArrayInfo& info);
  bool ParseShape(const Json::Value& shape, Zarr::ArrayInfo& info);
  boost::filesystem::path GetSeriesPath(const Json::Value& ome);
  // Reads and parses one JSON document of the store; false when it is absent
  // or not JSON.
  bool ReadDocument(const boost::filesystem::path& key, Json::Value& document);

  // The chunks one block read lost, gathered from the workers.
  struct LostChunks {
    std::mutex mutex;
    std::vector<std::string> entries;  // "<key> <why>"
  };

  // With `target` given (one channel, of the level's type and `size`), the
  // region is read into it and it is returned.
  Raster ReadRegion(const glm::ivec3& offset, const glm::ivec3& size, int frame, int level,
                    Raster* target = nullptr);
  // With `deferred` given, a shared chunk another read is decoding is not
  // waited for: *deferred is set and nothing is read.
  void ReadChunkIntoBlock(std::vector<Raster>& channelRasters, const std::wstring& keyPrefix,
                          int level, int channel, int frame, const glm::ivec3& chunk,
                          const glm::ivec3& offset, const glm::ivec3& size, int index,
                          LostChunks& lost, bool* deferred = nullptr);
  // The chunk's axes in memory order (reversed for Fortran order).
  Zarr::AxesInfo ChunkAxes(const Zarr::ArrayInfo& info) const;
  // Whether x is the contiguous dimension of a decoded chunk, so rows copy
  // straight out of it (and several reads may copy from one at once).
  bool DirectRowsLayout(const Zarr::ArrayInfo& info) const;
  // Reads and decodes a format-2 chunk, trying the store's read attempts.
  Zarr::ChunkCache::Decoded DecodeChunkV2(const std::wstring& key, int level);
  // Places a part of a decoded format-2 chunk; why it could not, or "".
  // `shared`: other reads use the same bytes at the same time.
  std::string PlaceChunkV2(const SB::FileHandle& chunk, const glm::ivec3& start,
                           const glm::ivec3& size, int level, int channel, int frame,
                           Raster& target, const glm::ivec3& position, bool shared = false);
  void PlaceFillValue(const glm::ivec3& size, int level, Raster& target,
                      const glm::ivec3& position) const;
  // A part of a chunk through the shared cache; `inArray` is the chunk's
  // extent inside the array. Answers why the chunk is lost, or "". With
  // `deferred` given, a chunk another read is decoding sets it instead.
  std::string ReadSharedChunk(const std::wstring& key, const glm::ivec3& start,
                              const glm::ivec3& size, const glm::ivec3& inArray, int level,
                              int channel, int frame, Raster& target, const glm::ivec3& position,
                              bool* deferred = nullptr);
  // Reads one chunk's part into `target` at `position`: rows are copied
  // straight from the decoded chunk when x is its contiguous dimension,
  // otherwise through ZarrRaster and Raster::Place; an absent chunk is placed
  // as the fill value. Answers why the chunk is lost, or "".
  std::string ReadChunkV2(const std::wstring& key, const glm::ivec3& start, const glm::ivec3& size,
                          int level, int channel, int frame, Raster& target,
                          const glm::ivec3& position);
  // The compressor of a level whose chunks ReadBloscChunkV2 reads: blosc
  // alone, x the contiguous dimension, chunks small enough for a thread's
  // buffers. Null otherwise.
  const Zarr::BloscCodec* InPlaceBlosc(const Zarr::ArrayInfo& info) const;
  // ReadChunkV2 through the calling thread's own file and chunk buffers,
  // used again from chunk to chunk.
  // Decoded bytes [from, end) of a chunk a read takes, whose part inside the
  // array ends at arrayEnd.
  struct EncodedPlanes {
    uint64_t from = 0;
    uint64_t end = 0;
    uint64_t arrayEnd = 0;
  };
  // Reads a blosc chunk of InPlaceBlosc's kind and decodes it into the
  // calling thread's own buffer, with the store's retries: that buffer, or
  // null with `absent` set (not in the store) or `problem` telling why it
  // is lost. Counts the reads and the decode.
  // With `planes` and `kept` given, a chunk whose blosc blocks each lie
  // within those planes or wholly outside them is decoded block by block:
  // the answer holds only the planes' bytes, and *kept the blocks of the
  // chunk's other planes (DecodeBlocksV2).
  char* FetchBloscChunkV2(const Zarr::BloscCodec& blosc, const std::wstring& key, int level,
                          bool& absent, std::string& problem, const EncodedPlanes* planes = nullptr,
                          std::shared_ptr<const Zarr::EncodedBlocks>* kept = nullptr);
  // Decodes the blocks of `planes` of a chunk read into the thread's file
  // buffer (`size` bytes at `data`, blocks of `blockBytes`; its bytes are
  // overwritten) into a buffer of the thread's, which it answers, and keeps
  // the blocks of the other planes inside the array as stored, each a blosc
  // buffer of its own, in `kept`. Null when a block does not decode.
  char* DecodeBlocksV2(char* data, size_t size, size_t blockBytes, const EncodedPlanes& planes,
                       std::shared_ptr<const Zarr::EncodedBlocks>& kept);
  // Decodes the kept blocks that hold the part's planes and places the part
  // (a part whose blocks are not kept is read on its own); why it could
  // not, or "".
  std::string PlaceBloscBlocksV2(const Zarr::EncodedBlocks& blocks, const std::wstring& key,
                                 const glm::ivec3& start, const glm::ivec3& size, int level,
                                 int channel, int frame, Raster& target,
                                 const glm::ivec3& position);
  std::string ReadBloscChunkV2(const Zarr::BloscCodec& blosc, const std::wstring& key,
                               const glm::ivec3& start, const glm::ivec3& size, int level,
                               int channel, int frame, Raster& target, const glm::ivec3& position);
  // The decode of a shared chunk that InPlaceBlosc reads, through the
  // calling thread's own buffers: the read's own part is placed into
  // `target` at once, while the chunk is still in the core's cache
  // (`placed` tells whether it was), and only the planes the other reads
  // still need are kept.
  Zarr::ChunkCache::Decoded DecodeSharedBloscV2(const Zarr::BloscCodec& blosc,
                                                const std::wstring& key, const glm::ivec3& start,
                                                const glm::ivec3& size, const glm::ivec3& inArray,
                                                int level, int channel, int frame, Raster& target,
                                                const glm::ivec3& position, bool& placed);
  // The chunk's part (the fill value when absent); an empty raster with
  // `problem` set when it is lost.
  Raster ReadChunkV3(const std::wstring& key, const glm::ivec3& start, const glm::ivec3& size,
                     int level, int channel, int frame, std::string& problem);
  // Logs a lost chunk once per reader and adds it to the block's list.
  void RecordLostChunk(const std::string& entry, LostChunks& lost);
  void FillWithFillValue(Raster& raster, int level) const;

  Zarr::AxesInfo m_axes;
  std::vector<std::string> m_channelNames;
  std::array<float, 3> m_voxelSize{1.0f, 1.0f, 1.0f};
  std::string m_unit;
  int m_treeK = 8;
  int m_zarrVersion = 2;
  std::vector<Zarr::ArrayInfo> m_levels;
  std::shared_ptr<Zarr::Store> m_store;
  boost::filesystem::path m_seriesBasePath;
  std::unique_ptr<TaskManager> m_taskManager;
  // Made by the open; shared by the reads that take a chunk plane by plane.
  std::unique_ptr<Zarr::ChunkCache> m_chunkCache;
  // Block rasters, used again once the caller has dropped a block.
  std::shared_ptr<RasterRecycler> m_rasters;
  bool m_requireXYDownscaling = true;
  std::string m_location;
  std::atomic<uint64_t> m_chunksFound{0};
  std::atomic<uint64_t> m_chunksAbsent{0};
  std::atomic<uint64_t> m_sharedDecodes{0};
  std::atomic<uint64_t> m_decodes{0};
  std::atomic<uint64_t> m_blockwiseDecodes{0};
  std::atomic<int> m_readsInFlight{0};  // block reads under way, from any thread
  mutable std::mutex m_lostMutex;
  std::set<std::string> m_lostChunks;  // guarded by m_lostMutex
};

// A reader opened with OpenFileDeprecated on `path` (a file inside the store
// folder); an empty provider when the open fails.
DataProvider OpenZarr(const std::string& path);
// A reader opened with OpenFile on the store location; an empty provider when
// the open fails.
DataProvider OpenZarrStore(const std::string& location);

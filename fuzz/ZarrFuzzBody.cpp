/*
 * Feeds arbitrary bytes to the Zarr reader at two levels. One entry writes them as the metadata of
 * a small store on disk, opens it and reads a block; the other decodes them as a single chunk
 * under one of a fixed list of array descriptions. The store folder is shared by all inputs of the
 * process and emptied before each, whereas the chunk path stays in memory. Refused input simply
 * returns; an abort is kept for setup steps that must work.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "Foundation/Voxels/ZarrHelpers/ZarrCodec.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrRaster.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "ZarrFuzzBodies.h"

namespace VelmoraFuzz {

namespace {

// Missing parent folders are created and an existing file is replaced. Write errors are not
// reported to the caller.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::filesystem::path& StoreFolder() {
  // Never destroyed, so the exit handler below can still name it.
  static const std::filesystem::path* folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-zarr-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the pattern must be writable and holds the
    // real folder name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    // libFuzzer leaves through exit() when its time is up: the store folder
    // goes with it.
    std::atexit([] {
      // With an error code the removal does not throw, which would end the process inside an exit
      // handler.
      std::error_code code;
      std::filesystem::remove_all(StoreFolder(), code);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

// One array layout for the chunk target. Exactly one of the two JSON texts is set in each entry,
// and ZarrChunkOneInput branches on whether codecs is null.
struct Description {
  ProjectIO::DataType type;
  Zarr::Dimensions chunk;
  Zarr::AxesInfo axes;
  const char* codecs;      // format 3 "codecs", or null for a format 2 compressor
  const char* compressor;  // format 2 "compressor"
};

const Zarr::AxesInfo kZyx{3, 2, 1, 0, -1, -1};
const Zarr::AxesInfo kCzyx{4, 3, 2, 1, 0, -1};

// The position in this list is part of the input format, because byte 0 modulo the list size
// selects the entry. Inserting or reordering entries changes what kept inputs exercise. With these
// ten, byte 26 selects index 6, the zlib compressor.
const std::vector<Description>& Descriptions() {
  static const std::vector<Description> list = {
      {ProjectIO::UINT16,
       {16, 16, 4, 1, 1},
       kZyx,
       R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[2,8,8],"codecs":[{"name":"bytes","configuration":{"endian":"little"}},{"name":"zstd","configuration":{"level":3,"checksum":false}}],"index_codecs":[{"name":"bytes","configuration":{"endian":"little"}},{"name":"crc32c"}],"index_location":"end"}}])",
       nullptr},
      {ProjectIO::UINT16,
       {16, 16, 4, 1, 1},
       kZyx,
       R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[2,8,8],"codecs":[{"name":"bytes","configuration":{"endian":"little"}},{"name":"zstd","configuration":{"level":3,"checksum":false}}],"index_codecs":[{"name":"bytes","configuration":{"endian":"little"}},{"name":"crc32c"}],"index_location":"start"}}])",
       nullptr},
      {ProjectIO::UINT16,
       {8, 8, 4, 1, 1},
       kCzyx,
       R"([{"name":"bytes","configuration":{"endian":"little"}},{"name":"blosc","configuration":{"cname":"lz4","clevel":5,"shuffle":"shuffle","typesize":2,"blocksize":0}}])",
       nullptr},
      {ProjectIO::UINT32,
       {8, 8, 4, 1, 1},
       kZyx,
       R"([{"name":"bytes","configuration":{"endian":"little"}},{"name":"zstd","configuration":{"level":3,"checksum":false}},{"name":"crc32c"}])",
       nullptr},
      {ProjectIO::UINT8,
       {8, 8, 4, 1, 1},
       kZyx,
       R"([{"name":"bytes","configuration":{"endian":"little"}},{"name":"gzip","configuration":{"level":5}}])",
       nullptr},
      {ProjectIO::UINT16,
       {8, 8, 4, 1, 1},
       kZyx,
       R"([{"name":"transpose","configuration":{"order":[1,2,0]}},{"name":"bytes","configuration":{"endian":"little"}}])",
       nullptr},
      {ProjectIO::UINT16, {10, 8, 2, 1, 1}, kCzyx, nullptr, R"({"id":"zlib","level":5})"},
      {ProjectIO::UINT16, {10, 8, 2, 1, 1}, kCzyx, nullptr, R"({"id":"gzip","level":5})"},
      {ProjectIO::UINT16, {10, 8, 2, 1, 1}, kCzyx, nullptr, R"({"id":"zstd","level":3})"},
      {ProjectIO::UINT16,
       {10, 8, 2, 1, 1},
       kCzyx,
       nullptr,
       R"({"id":"blosc","cname":"lz4","clevel":5,"shuffle":1})"},
  };
  return list;
}

}  // namespace

void ZarrMetadataOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const bool v3 = data[0] & 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Only the first zero byte separates; later ones stay in the array document. Without one, the
  // whole rest is the group document and the array document is empty.
  const size_t split = rest.find('\0');
  const std::string group = rest.substr(0, split);
  const std::string array = split == std::string::npos ? std::string() : rest.substr(split + 1);
  const std::filesystem::path& folder = StoreFolder();
  std::error_code code;
  // Files of the previous input must go, or a format 2 run could find the zarr.json of a format 3
  // run and the result would depend on the order of inputs.
  std::filesystem::remove_all(folder, code);
  std::filesystem::create_directories(folder);
  WriteFile(folder / (v3 ? "zarr.json" : ".zattrs"), group);
  WriteFile(folder / "0" / (v3 ? "zarr.json" : ".zarray"), array);
  ZarrReader reader;
  // A store that is refused ends the run here; only an opened one is read.
  if (reader.OpenFile(folder.string())) {
    try {
      reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 2), 0, 0);
    } catch (const std::runtime_error&) {
      // A chunk the reader lost: the block read fails by design.
    }
  }
}

void ZarrChunkOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const std::vector<Description>& list = Descriptions();
  const Description& d = list[data[0] % list.size()];
  const SB::FileHandle chunk(
      new SB::MemoryFileCopy(reinterpret_cast<const char*>(data) + 1, size - 1), {});
  const glm::ivec3 whole(d.chunk.x, d.chunk.y, d.chunk.z);
  if (d.codecs) {
    Json::Value codecs;
    Zarr::JsonAccess::Parse(d.codecs, codecs);
    Zarr::CodecPipeline pipeline;
    // The description is fixed and does not come from the input, so a failure to build it is a
    // defect and not bad data.
    if (!Zarr::BuildCodecPipeline(codecs, pipeline, d.type, d.chunk, 0, d.axes)) std::abort();
    // Chunks above the pipeline's own limit for encoded data are skipped before any decoding.
    if (chunk.GetSize() > pipeline.GetMaxEncodedSize()) return;
    // Asks for the last channel: index 0 when the chunk has just one.
    pipeline.Decode(chunk, d.chunk.c - 1, 0);
    // Starts away from the chunk's corner on all three axes, so partial copies are exercised. For
    // a 16 x 16 x 4 chunk the second vector is (14, 12, 3).
    pipeline.DecodeRegion(chunk, glm::ivec3(1, 3, 1), whole - glm::ivec3(2, 4, 1), 0, 0);
    return;
  }
  Json::Value compressor;
  Zarr::JsonAccess::Parse(d.compressor, compressor);
  std::shared_ptr<Zarr::Codec> codec;
  if (!Zarr::BuildCompressor(compressor, codec) || !codec) std::abort();
  // The decoded size follows from the description alone: 10 x 8 x 2 voxels of two bytes make 320
  // bytes.
  const uint64_t expected = Zarr::BytesPerVoxel(d.type) * d.chunk.VoxelCount();
  // Decode works on this second handle, whose size is checked afterwards; chunk itself is const.
  SB::FileHandle bytes = chunk;
  // The raster reads by the described dimensions, so it is only built over a buffer of exactly
  // that size.
  if (!codec->Decode(bytes, expected) || bytes.GetSize() != expected) return;
  ZarrRaster view(bytes, d.type, d.chunk, d.axes);
  view.GetRaster(glm::ivec3(1, 2, 0), whole - glm::ivec3(1, 2, 0), {0}, 0);
}

}  // namespace VelmoraFuzz

#pragma once
// BossDBReader: a window of one experiment of the BossDB web archive, read
// through the archive's REST interface. Metadata arrive as JSON, cutouts as
// one Blosc-compressed buffer per block.
//
// Settings: "bossDBBaseUrl" (the endpoint with its "v1" segment, no "/" at the
// end), "bossDBToken" (sent as "Authorization: Token ..."; only over HTTPS or
// to a loopback address, never logged), "bossDBCutoutAttempts" (how often a
// failing cutout is tried, 5 s apart) and "bossDBTimeout" (seconds a request
// may stay silent; the wait for its completion is bounded from it).
//
// Names given by the caller are percent-encoded segment by segment, so that
// "/", "?", "#" or ".." in a name cannot change the request.
//
// Threads: every request goes through WebUtils::Service::GetInstance(); the
// calling thread waits (polling every 10 ms) while a connection thread runs
// it. Block reads only read the members, so several threads may read blocks
// at once. A split cutout (archive code 2000) fetches its eight parts from the
// calling thread, never from a completion callback.

#include <cstddef>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <json/value.h>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "Foundation/Voxels/Raster.h"

namespace BossDB {

// The answer handling, apart from the network so that it can be tested and
// fuzzed from a buffer.

// A JSON value read defensively: values of the wrong type read as empty.
std::string StringOf(const Json::Value& object, const char* key);
// Integers as they are, fractional numbers cut toward zero, anything else
// (and numbers out of the int range) 0.
int IntOf(const Json::Value& object, const char* key);
// The entries of an array of names: strings and numbers as their text, null
// as "", objects and arrays left out. Not an array: no entries.
std::vector<std::string> NamesOf(const Json::Value& object, const char* key);

// The extent of a coordinate frame (stop - start per axis) and its unit
// rewritten as the engine writes units ("micrometers" -> 0xB5 'm', ...).
glm::ivec3 FrameExtent(const Json::Value& frame);
std::string UnitText(const std::string& archiveUnit);
// 8, 16, 32 or 64 for "uint8" ... "uint64" in any case; 0 otherwise.
int BitDepthOf(const std::string& datatype);

// Parses a JSON body; null when it is not JSON.
Json::Value ParseJson(const char* data, size_t size);

// Decompresses a Blosc cutout into a raster of `type` and `size`. The
// header's uncompressed length must be the raster's packed byte size (rows
// unpadded, as the archive sends them) or its padded size; the compressed
// length must fit the body. False with `error` set otherwise: no data.
bool DecodeCutout(const char* data, size_t length, Raster::DataType type, const glm::ivec3& size,
                  Raster& result, std::string& error);

// True when requests may carry the token to this base address: HTTPS, or
// plain HTTP to a loopback host (tests and local mirrors).
bool IsTrustedBaseUrl(const std::string& base);

}  // namespace BossDB

class BossDBReader : public IReader {
 public:
  BossDBReader();
  BossDBReader(const BossDBReader&) = default;
  BossDBReader& operator=(const BossDBReader&) = default;

  // Browsing: one request each; an empty list or 0 when it fails.
  std::vector<std::string> GetCollections();
  std::vector<std::string> GetCollectionExperiments(std::string collection);
  std::vector<std::string> GetCollectionExperimentsChannels(std::string collection,
                                                            std::string experiment);
  int GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                         const std::string& channel);

  // Reads the experiment, its coordinate frame and its channels, and keeps the
  // window (offset and size in archive voxels). A second call starts afresh.
  void OpenExperiment(const std::string& collection, const std::string& experiment,
                      const std::string& channel, glm::ivec3 offset, glm::ivec3 size);

  using IReader::ReadBlock;
  // Offsets are relative to the window. A cutout that cannot be had after the
  // attempts allowed gives an error line and an empty raster.
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  glm::ivec3 GetSize() const override { return m_size; }
  int GetFrameCount() const override { return 1; }
  glm::vec3 GetVoxelDimensions() override;
  ProjectIO::DataType GetDataType() const override { return m_dataType; }
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return true; }
  std::vector<std::string> GetChannelNames() const override { return m_channelNames; }
  void SetIncludedChannels(std::vector<int> channels) override;
  std::string GetVoxelUnit() const override { return m_voxelUnit; }
  ~BossDBReader() override;

  // The extent of the coordinate frame in voxels.
  virtual glm::ivec3 GetTotalSize() const { return m_totalSize; }

 private:
  Json::Value GetJsonRequest(const std::string& url);
  Raster GetRasterFromRequest(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                              int channel, Raster::DataType type);
  Raster GetRasterChunksFromRequest(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                                    int channel, Raster::DataType type);
  // {base}/collection/{collection}/experiment/{experiment}/ (names encoded).
  std::string ExperimentUrl(const std::string& collection, const std::string& experiment) const;

  std::string m_collection;
  std::string m_experiment;
  std::string m_channel;
  Json::Value m_experimentInfo;
  Json::Value m_coordFrameInfo;
  std::vector<std::string> m_channelNames;
  std::vector<Json::Value> m_channelInfos;
  int m_channelsCount = 0;
  ProjectIO::DataType m_dataType = ProjectIO::UINT8;
  std::string m_voxelUnit;
  glm::ivec3 m_totalSize{0, 0, 0};
  glm::ivec3 m_offset{0, 0, 0};
  glm::ivec3 m_size{0, 0, 0};
  // The kept channel read when no channels are included: the opened one.
  int m_openedChannelIndex = 0;
};

// A reader over the window; an empty provider when the window does not fit
// into the coordinate frame or the experiment has no channel it can read.
DataProvider GetBossDBDataProvider(const std::string& collection, const std::string& experiment,
                                   const std::string& channel, glm::ivec3 offset, glm::ivec3 size);

/*
 * Fetches blocks of voxels from a web archive. Functions in the BossDB namespace turn JSON and
 * compressed bytes into plain values, the unnamed helpers build URLs and wait for answers, and the
 * reader's methods join the two. OpenExperiment has to run first: it fills the channel lists, the
 * voxel type and the frame extent that block reads then use unchanged. ReadBlock shifts a block by
 * the window's offset and asks GetRasterFromRequest for one raster per channel. When the archive
 * wants smaller pieces, that method and GetRasterChunksFromRequest call each other on ever smaller
 * blocks. Failures come back as null JSON, a null response or an invalid Raster.
 */
#include "Foundation/Voxels/Readers/BossDBReader.h"

#include <blosc.h>
#include <json/reader.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <glm/vector_relational.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/ProjectIOTypes.h"
#include "Online/UrlConnection.h"
#include "Online/UrlRequest.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBJsonText.h"

namespace BossDB {

namespace {

std::string Lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F may be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives a reference either into object or to the shared static null, so object must outlive the
// result. The isObject test comes first because jsoncpp raises an error when a member is looked up
// in a string, number or array.
const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value kNull;
  if (!object.isObject()) return kNull;
  const Json::Value* found = object.find(key, key + std::strlen(key));
  return found ? *found : kNull;
}

std::string TextOf(const Json::Value& value) {
  if (value.isString() || value.isNumeric() || value.isBool()) return value.asString();
  return std::string();
}

}  // namespace

std::string StringOf(const Json::Value& object, const char* key) {
  return TextOf(Member(object, key));
}

int IntOf(const Json::Value& object, const char* key) {
  const Json::Value& value = Member(object, key);
  if (value.isInt()) return value.asInt();
  if (value.isNumeric()) {
    // Truncation comes before the range test, so 2147483647.5 is cut to 2147483647 and kept, -2.7
    // becomes -2, and 3e9 falls through to 0. The test has to precede the cast, which is undefined
    // for a double outside the int range.
    const double number = std::trunc(value.asDouble());
    if (std::isfinite(number) && number >= INT_MIN && number <= INT_MAX)
      return static_cast<int>(number);
  }
  return 0;
}

std::vector<std::string> NamesOf(const Json::Value& object, const char* key) {
  std::vector<std::string> names;
  const Json::Value& array = Member(object, key);
  if (!array.isArray()) return names;
  for (const Json::Value& entry : array) {
    if (entry.isObject() || entry.isArray()) continue;
    names.push_back(TextOf(entry));
  }
  return names;
}

glm::ivec3 FrameExtent(const Json::Value& frame) {
  // Differences in 64 bits: stop - start of two ints may leave the int range.
  auto axis = [&](const char* start, const char* stop) {
    const long long extent = static_cast<long long>(IntOf(frame, stop)) - IntOf(frame, start);
    // A span from -2147483648 to 2147483647 is 4294967295 and is clamped to 2147483647. A missing
    // key counts as 0, so a frame with x_start 10 but no x_stop gives -10, which
    // GetBossDBDataProvider rejects.
    return static_cast<int>(std::clamp<long long>(extent, INT_MIN, INT_MAX));
  };
  return {axis("x_start", "x_stop"), axis("y_start", "y_stop"), axis("z_start", "z_stop")};
}

std::string UnitText(const std::string& archiveUnit) {
  if (archiveUnit == "nanometers") return "nm";
  // The hex escape stops at 'm' because m is no hex digit; a letter from a to f in that place
  // would become part of the escape. The result is the two bytes 0xB5 0x6D.
  if (archiveUnit == "micrometers") return "\xB5m";
  if (archiveUnit == "millimeters") return "mm";
  if (archiveUnit == "centimeters") return "cm";
  return archiveUnit;
}

int BitDepthOf(const std::string& datatype) {
  const std::string type = Lower(datatype);
  if (type == "uint8") return 8;
  if (type == "uint16") return 16;
  if (type == "uint32") return 32;
  if (type == "uint64") return 64;
  return 0;
}

Json::Value ParseJson(const char* data, size_t size) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!data || !SB::ParseJson(*reader, data, data + size, &value, &errors)) return Json::Value();
  return value;
}

// No voxel buffer is allocated until the header's sizes agree with the size asked for. For a uint8
// block of 5 x 4 x 3, packed is 5 * 12 = 60 bytes; were scan lines padded to 8 bytes, padded would
// be 96, and any other uncompressed length is refused.
bool DecodeCutout(const char* data, size_t length, Raster::DataType type, const glm::ivec3& size,
                  Raster& result, std::string& error) {
  result = Raster();
  const int bytesPerVoxel = Raster::GetBytesPerVoxel(type);
  if (bytesPerVoxel <= 0 || glm::any(glm::lessThanEqual(size, glm::ivec3(0)))) {
    error = "the block has no voxels";
    return false;
  }
  // blosc_cbuffer_sizes takes no length and reads a full header from the pointer, so this test
  // must stay in front of it.
  if (!data || length < BLOSC_MIN_HEADER_LENGTH) {
    error = "the answer holds no Blosc header (" + std::to_string(length) + " bytes)";
    return false;
  }
  size_t uncompressed = 0, compressed = 0, blockSize = 0;
  blosc_cbuffer_sizes(data, &uncompressed, &compressed, &blockSize);
  // The compressed length comes from the data itself; it has to lie within the bytes received
  // before it is passed on as a length to blosc_cbuffer_validate.
  if (compressed < BLOSC_MIN_HEADER_LENGTH || compressed > length) {
    error = "the Blosc body is truncated (" + std::to_string(length) + " bytes of " +
            std::to_string(compressed) + ")";
    return false;
  }
  const uint64_t rows = static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z);
  const uint64_t packedRow = static_cast<uint64_t>(size.x) * bytesPerVoxel;
  const uint64_t paddedRow = Raster::GetScanLineSizeAligned(type, size.x);
  const uint64_t packed = packedRow * rows;
  const uint64_t padded = paddedRow * rows;
  if (uncompressed != packed && uncompressed != padded) {
    error = "the cutout holds " + std::to_string(uncompressed) + " bytes, the block needs " +
            std::to_string(packed);
    return false;
  }
  size_t validated = 0;
  if (blosc_cbuffer_validate(data, compressed, &validated) < 0 || validated != uncompressed) {
    error = "the Blosc header is not valid";
    return false;
  }
  std::shared_ptr<std::vector<uint8_t>> buffer;
  try {
    // Sized by the padded layout for both branches below and zero-filled by the vector, so the
    // padding behind packed rows holds zeros.
    buffer = std::make_shared<std::vector<uint8_t>>(padded);
  } catch (const std::bad_alloc&) {
    error = "no memory for a block of " + std::to_string(padded) + " bytes";
    return false;
  }
  if (uncompressed == padded) {
    // The _ctx call keeps no global Blosc state, so it needs no blosc_init and several threads may
    // decode at once; the 1 is its thread count. It returns the number of bytes written, or zero
    // or less on an error, hence the exact comparison.
    if (blosc_decompress_ctx(data, buffer->data(), padded, 1) != static_cast<int>(padded)) {
      error = "the Blosc body does not decompress";
      return false;
    }
  } else {
    std::vector<uint8_t> rowsPacked(packed);
    if (blosc_decompress_ctx(data, rowsPacked.data(), packed, 1) != static_cast<int>(packed)) {
      error = "the Blosc body does not decompress";
      return false;
    }
    // Spreads the rows: with packedRow 5 and paddedRow 8, row 7 moves from byte 35 to byte 56.
    for (uint64_t row = 0; row < rows; ++row) {
      std::memcpy(buffer->data() + row * paddedRow, rowsPacked.data() + row * packedRow, packedRow);
    }
  }
  result = Raster::ConstructFromData(type, size, std::move(buffer));
  if (!result.Valid()) {
    error = "the block could not be made";
    return false;
  }
  return true;
}

bool IsTrustedBaseUrl(const std::string& base) {
  const std::string text = Lower(base);
  if (text.rfind("https://", 0) == 0) return text.size() > 8;
  if (text.rfind("http://", 0) != 0) return false;
  std::string authority = text.substr(7, text.find_first_of("/?#", 7) - 7);
  // What stands before the last '@' is user information, not the host; without this step a
  // loopback name written there would pass as the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  // An IPv6 host contains colons itself, so it is cut at ']' and not at ':'. If ']' is missing,
  // npos + 1 wraps to 0 and the host is empty, which fails the tests below.
  if (!authority.empty() && authority[0] == '[') {
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  unsigned a, b, c, d;
  // tail catches leftovers: for text that continues after the fourth number sscanf returns 5, not
  // 4, so a host name that merely begins with a loopback address is refused.
  char tail;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
         b < 256 && c < 256 && d < 256;
}

}  // namespace BossDB

namespace {

constexpr const char* kBaseSetting = "bossDBBaseUrl";
constexpr const char* kTokenSetting = "bossDBToken";
constexpr const char* kAttemptsSetting = "bossDBCutoutAttempts";
constexpr const char* kTimeoutSetting = "bossDBTimeout";
constexpr auto kRetryDelay = std::chrono::seconds(5);

// One name as one URL segment: percent-encoded, and "." and ".." written as
// %2E so that no path normalisation can climb out of the segment.
std::string Segment(const std::string& name) {
  std::string encoded;
  WebUtils::UrlEncode(name, encoded);
  if (!name.empty() && name.find_first_not_of('.') == std::string::npos) {
    encoded.clear();
    for (size_t i = 0; i < name.size(); ++i) encoded += "%2E";
  }
  return encoded;
}

std::string BaseUrl() {
  std::string base = ConfigManager::GetStringVariable(kBaseSetting);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

int TimeoutSeconds() { return std::max(1, ConfigManager::GetIntVariable(kTimeoutSetting)); }

// Sends one GET and waits for its end. Null when the base address may not
// carry the token, or when no completion came within the bound (the request
// is then cancelled).
WebUtils::UrlResponsePtr Send(const std::string& url, bool cutout) {
  // Tests the full URL, which begins with the base address. It comes before the token is read, and
  // callers see the refusal as a null response.
  if (!BossDB::IsTrustedBaseUrl(url)) {
    VLWARNING(
        "BossDB: the address in the setting \"%s\" is neither HTTPS nor a loopback address; "
        "no request is sent with the access token",
        kBaseSetting);
    return nullptr;
  }
  const int timeout = TimeoutSeconds();
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(url);
  request.AddHeader("Authorization", "Token " + ConfigManager::GetStringVariable(kTokenSetting));
  if (cutout) request.AddHeader("Accept", "application/blosc");
  // A cutout is at most a brick-sized block of voxels; everything else is a
  // small JSON document.
  request.SetMaxBodySize(cutout ? uint64_t(1) << 30 : uint64_t(4) << 20);
  request.SetTimeout(timeout);
  // A queued request waits for a free connection thread; the bound leaves
  // room for that before calling the request lost.
  const WebUtils::UrlResponsePtr response = WebUtils::Service::GetInstance().SendAndWait(
      request, SB::FileHandle(), std::chrono::seconds(10 * timeout + 30));
  if (!response) {
    VLWARNING("BossDB: no answer from %s within %d seconds", WebUtils::UrlForLog(url).c_str(),
              10 * timeout + 30);
  }
  return response;
}

// Prefers the archive's own message, then the HTTP status, and blames the connection when there is
// neither. Both arguments may be null.
void LogFailure(const WebUtils::UrlResponsePtr& response, const Json::Value& body) {
  const std::string message = BossDB::StringOf(body, "message");
  if (!message.empty()) {
    VLWARNING("%s", message.c_str());
  } else if (response && response->GetStatusCode() > 0) {
    VLWARNING("BossDB request failed with HTTP status %d", response->GetStatusCode());
  } else {
    VLWARNING("Not connected to a network or bad request");
  }
}

// The error answer's JSON, whatever content type it came with.
Json::Value ErrorBody(const WebUtils::UrlResponsePtr& response) {
  Json::Value body = response->GetResponseJson();
  if (body.isNull()) {
    const char* data = nullptr;
    size_t size = 0;
    response->GetResponseData(data, size);
    if (size > 0 && size < (1u << 20)) body = BossDB::ParseJson(data, size);
  }
  return body;
}

}  // namespace

BossDBReader::BossDBReader() = default;
BossDBReader::~BossDBReader() = default;

// Callers append "channel/" directly, so the result has to end in a slash.
std::string BossDBReader::ExperimentUrl(const std::string& collection,
                                        const std::string& experiment) const {
  return WebUtils::JoinUrl(BaseUrl(), "collection", Segment(collection), "experiment",
                           Segment(experiment));
}

// Waits for the answer and returns null for each kind of failure. BossDB::StringOf, IntOf and
// NamesOf read null as empty or 0, which is why callers go on without a check.
Json::Value BossDBReader::GetJsonRequest(const std::string& url) {
  const WebUtils::UrlResponsePtr response = Send(url, false);
  if (!response) return Json::Value();
  if (!response->IsFinished()) {
    LogFailure(response, ErrorBody(response));
    return Json::Value();
  }
  Json::Value value = response->GetResponseJson();
  if (value.isNull())
    VLWARNING("BossDB: the answer of %s is not JSON", WebUtils::UrlForLog(url).c_str());
  return value;
}

std::vector<std::string> BossDBReader::GetCollections() {
  return BossDB::NamesOf(GetJsonRequest(WebUtils::JoinUrl(BaseUrl(), "collection")), "collections");
}

std::vector<std::string> BossDBReader::GetCollectionExperiments(std::string collection) {
  return BossDB::NamesOf(
      GetJsonRequest(WebUtils::JoinUrl(BaseUrl(), "collection", Segment(collection), "experiment")),
      "experiments");
}

std::vector<std::string> BossDBReader::GetCollectionExperimentsChannels(std::string collection,
                                                                        std::string experiment) {
  return BossDB::NamesOf(GetJsonRequest(ExperimentUrl(collection, experiment)), "channels");
}

int BossDBReader::GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                                     const std::string& channel) {
  const Json::Value info =
      GetJsonRequest(ExperimentUrl(collection, experiment) + "channel/" + Segment(channel) + "/");
  return BossDB::BitDepthOf(BossDB::StringOf(info, "datatype"));
}

// Blocks the caller for up to three requests plus one for each listed channel, 8 for an experiment
// with 5 channels. A failed request does not stop it: without a channel list m_channelsCount ends
// at 0, and without a frame m_totalSize stays 0. GetBossDBDataProvider checks both.
void BossDBReader::OpenExperiment(const std::string& collection, const std::string& experiment,
                                  const std::string& channel, glm::ivec3 offset, glm::ivec3 size) {
  m_collection = collection;
  m_experiment = experiment;
  m_channel = channel;
  m_offset = offset;
  m_size = size;
  // A second experiment starts from nothing.
  m_channelNames.clear();
  m_channelInfos.clear();
  m_coordFrameInfo = Json::Value();
  m_totalSize = glm::ivec3(0);
  m_openedChannelIndex = 0;

  m_experimentInfo = GetJsonRequest(ExperimentUrl(collection, experiment));
  const std::string frame = BossDB::StringOf(m_experimentInfo, "coord_frame");
  // Without a name there is no frame to ask for ("coord//" names none).
  if (!frame.empty()) {
    m_coordFrameInfo = GetJsonRequest(WebUtils::JoinUrl(BaseUrl(), "coord", Segment(frame)));
  }
  m_voxelUnit = BossDB::StringOf(m_coordFrameInfo, "voxel_unit");

  const std::string channelList = ExperimentUrl(collection, experiment) + "channel/";
  const std::vector<std::string> channels =
      BossDB::NamesOf(GetJsonRequest(channelList), "channels");
  bool openedIsUint64 = false;
  for (const std::string& name : channels) {
    Json::Value info = GetJsonRequest(channelList + Segment(name));
    // A skipped channel takes no index: if the archive lists a (uint64), b and c, then b gets
    // index 0 and c gets 1. The included channels refer to these positions.
    if (BossDB::StringOf(info, "datatype") == "uint64") {
      if (name == channel) openedIsUint64 = true;
      continue;
    }
    // The two lists grow together; GetRasterFromRequest uses one index for both.
    m_channelNames.push_back(name);
    m_channelInfos.push_back(std::move(info));
  }
  if (channels.empty()) VLWARNING("Experiment has no channels");

  const auto opened = std::find(m_channelNames.begin(), m_channelNames.end(), channel);
  if (!channels.empty() && (m_channelNames.empty() || openedIsUint64)) {
    VLWARNING("UINT64 data is not supported.");
  } else if (!m_channelNames.empty() && opened == m_channelNames.end()) {
    VLWARNING("BossDB: experiment %s has no channel named %s", experiment.c_str(), channel.c_str());
  }
  const bool readable = !m_channelNames.empty() && opened != m_channelNames.end();
  if (readable) m_openedChannelIndex = static_cast<int>(opened - m_channelNames.begin());

  // The voxel type is that of the channel read.
  if (readable) {
    const std::string type = BossDB::StringOf(m_channelInfos[m_openedChannelIndex], "datatype");
    if (type == "uint8") m_dataType = ProjectIO::UINT8;
    if (type == "uint16") m_dataType = ProjectIO::UINT16;
    if (type == "uint32") m_dataType = ProjectIO::UINT32;
  }

  m_voxelUnit = BossDB::UnitText(m_voxelUnit);
  // Without a frame the total stays at 0, so no window of positive size fits.
  if (!m_coordFrameInfo.isNull()) m_totalSize = BossDB::FrameExtent(m_coordFrameInfo);
  // While this list is empty, ReadBlock uses m_openedChannelIndex.
  m_includedChannels.clear();
  m_channelsCount = readable ? 1 : 0;
}

glm::vec3 BossDBReader::GetVoxelDimensions() {
  glm::vec3 dimensions(1.0f);
  const char* keys[3] = {"x_voxel_size", "y_voxel_size", "z_voxel_size"};
  for (int axis = 0; axis < 3; ++axis) {
    if (m_coordFrameInfo.isObject() && m_coordFrameInfo.isMember(keys[axis])) {
      dimensions[axis] = static_cast<float>(BossDB::IntOf(m_coordFrameInfo, keys[axis]));
    }
  }
  return dimensions;
}

ProjectIO::Channels BossDBReader::GetChannelsCount() const {
  return static_cast<ProjectIO::Channels>(std::min(m_channelsCount, 4));
}

// Entries are positions in m_channelNames, and ReadBlock checks their range. An empty list sets
// the count to 0, so block reads then return empty rasters and do not fall back to the opened
// channel.
void BossDBReader::SetIncludedChannels(std::vector<int> channels) {
  m_includedChannels = std::move(channels);
  m_channelsCount = static_cast<int>(m_includedChannels.size());
}

Raster BossDBReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  VLASSERT(glm::all(glm::lessThanEqual(m_offset + m_size, m_totalSize)), "Invalid dimensions.");
  if (m_channelsCount < 1 || m_channelsCount > 4) return Raster();
  // From window to archive coordinates: with a window at x 100, a block at x 64 is read from x
  // 164.
  const glm::ivec3 origin = offset + m_offset;
  std::vector<int> indices = m_includedChannels;
  if (indices.empty()) indices.push_back(m_openedChannelIndex);
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
  std::vector<Raster> rasters;
  for (const int index : indices) {
    if (index < 0 || index >= static_cast<int>(m_channelNames.size())) {
      VLWARNING("BossDB: channel %d is not a channel of the experiment", index);
      return Raster();
    }
    Raster raster = GetRasterFromRequest(origin, size, frame, index, type);
    // One failing channel fails the block; no raster with a channel missing is returned.
    if (!raster.Valid()) return Raster();
    rasters.push_back(std::move(raster));
  }
  switch (rasters.size()) {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    case 4: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    default: return Raster();
  }
}

Raster BossDBReader::GetRasterFromRequest(const glm::ivec3& offset, const glm::ivec3& size,
                                          int frame, int channel, Raster::DataType type) {
  // The archive's ranges are half open: start 164 with extent 64 gives 164:228, and frame 0 gives
  // 0:1.
  auto range = [](int start, int extent) {
    return std::to_string(start) + ":" + std::to_string(start + extent);
  };
  const int resolution = BossDB::IntOf(m_channelInfos[channel], "base_resolution");
  const std::string url = WebUtils::JoinUrl(
      BaseUrl(), "cutout", Segment(m_collection), Segment(m_experiment),
      Segment(m_channelNames[channel]), std::to_string(resolution), range(offset.x, size.x),
      range(offset.y, size.y), range(offset.z, size.z), range(frame, 1));
  const int attempts = std::max(1, ConfigManager::GetIntVariable(kAttemptsSetting));
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kRetryDelay);
    const WebUtils::UrlResponsePtr response = Send(url, true);
    // A body that does not decode counts as a failed attempt and is fetched again.
    if (response && response->IsFinished()) {
      const char* data = nullptr;
      size_t length = 0;
      response->GetResponseData(data, length);
      Raster raster;
      std::string error;
      if (BossDB::DecodeCutout(data, length, type, size, raster, error)) return raster;
      VLWARNING("BossDB: the cutout %s is not usable: %s", WebUtils::UrlForLog(url).c_str(),
                error.c_str());
    } else if (response) {
      const Json::Value body = ErrorBody(response);
      const int code = body.isObject() && body.isMember("code") ? BossDB::IntOf(body, "code")
                                                                : response->GetStatusCode();
      // The archive asks for smaller pieces; a single voxel cannot be split.
      if (code == 2000 && glm::any(glm::greaterThan(size, glm::ivec3(1)))) {
        // Leaves the retry loop at once; each part runs its own loop with a fresh count of
        // attempts.
        return GetRasterChunksFromRequest(offset, size, frame, channel, type);
      }
      LogFailure(response, body);
    } else if (!BossDB::IsTrustedBaseUrl(url)) {
      break;  // refused before sending: trying again changes nothing
    }
    if (attempt < attempts) VLWARNING("BossDB request failed; retrying...");
  }
  VLERROR("BossDB: giving up on the cutout %s after %d attempts", WebUtils::UrlForLog(url).c_str(),
          attempts);
  return Raster();
}

Raster BossDBReader::GetRasterChunksFromRequest(const glm::ivec3& offset, const glm::ivec3& size,
                                                int frame, int channel, Raster::DataType type) {
  Raster result = Raster::ConstructEmpty(type, size);
  if (!result.Valid()) return Raster();
  // Integer halves with the remainder in the second part: 5 splits into 2 and 3, 1 into 0 and 1.
  // As the caller has ensured that one axis exceeds 1, each part is smaller than the whole, and
  // the mutual recursion ends at a single voxel at the latest.
  const glm::ivec3 half = size / 2;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 2; ++k) {
        const glm::ivec3 start(i ? half.x : 0, j ? half.y : 0, k ? half.z : 0);
        const glm::ivec3 extent(i ? size.x - half.x : half.x, j ? size.y - half.y : half.y,
                                k ? size.z - half.z : half.z);
        // An axis of length 1 has an empty first half; a block of 5 x 1 x 4 thus becomes four
        // parts.
        if (glm::any(glm::lessThanEqual(extent, glm::ivec3(0)))) continue;
        const Raster part = GetRasterFromRequest(offset + start, extent, frame, channel, type);
        if (!part.Valid() || !result.Place(part, start)) return Raster();
      }
    }
  }
  return result;
}

DataProvider GetBossDBDataProvider(const std::string& collection, const std::string& experiment,
                                   const std::string& channel, glm::ivec3 offset, glm::ivec3 size) {
  auto reader = std::make_shared<BossDBReader>();
  reader->OpenExperiment(collection, experiment, channel, offset, size);
  // Possible only after OpenExperiment, which fetches the frame. Offset 900 with size 200 in a
  // frame of 1000 reaches 1100 and yields an empty provider.
  if (glm::any(glm::greaterThan(offset + size, reader->GetTotalSize())) ||
      glm::any(glm::lessThan(offset, glm::ivec3(0))) ||
      glm::any(glm::lessThanEqual(size, glm::ivec3(0)))) {
    return DataProvider();
  }
  if (reader->GetChannelsCount() < 1) return DataProvider();
  return DataProvider(std::shared_ptr<IReader>(std::move(reader)));
}

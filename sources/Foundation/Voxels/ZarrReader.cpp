#include "Foundation/Voxels/ZarrReader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <json/json.h>
#include <glm/common.hpp>

#include "Foundation/Voxels/RasterRecycler.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrChunkCache.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrFilters.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrJson.h"
#include "Foundation/Voxels/ZarrHelpers/ZarrRaster.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBNumberText.h"
#include "TaskManager/TaskManager.h"
#include "SBFramework/SBUsableCores.h"

using namespace Zarr::JsonAccess;

namespace {

// Metadata documents are small; anything larger is not one.
constexpr size_t kMaxDocumentBytes = 64u << 20;

std::wstring Wide(const std::string& text) {
  try {
    return boost::filesystem::path(text).wstring();
  } catch (const std::exception&) {
    return {};
  }
}

std::string Narrow(const boost::filesystem::path& path) {
  try {
    return path.string();
  } catch (const std::exception&) {
    return {};
  }
}

// A decimal integer covering the whole text (leading blanks and a sign
// allowed); false for anything else.
bool ParseDecimal(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  value = parsed;
  return true;
}

// A float covering the whole text, with the C library's spellings of
// not-a-number and the infinities.
bool ParseFloat(const std::string& text, float& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float parsed = SB::TextToFloat(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  value = parsed;
  return true;
}

// A 32-bit integer fill value: signed or unsigned 32-bit values keep their
// bits; anything wider does not fit the four-byte fill value.
bool FitsFill(int64_t value) {
  return value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX);
}

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// The decimal digits of a chunk index: std::to_wstring formats through the
// locale's wide printf, which was a visible share of a plane read that names
// every chunk of a plane.
void AppendDecimal(std::wstring& text, long long value) {
  wchar_t digits[24];
  int count = 0;
  unsigned long long magnitude =
      value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0) text += L'-';
  while (count > 0) text += digits[--count];
}

// Why a chunk read failed, for the lost-chunk message.
std::string ReadProblem(const Zarr::ReadOutcome& outcome) {
  return "could not be read (" + (outcome.error.empty() ? std::string("no data") : outcome.error) +
         ")";
}

// "Zarr chunk <entry>" for one lost chunk; a count and the first few, in key
// order, for several.
std::string LostChunksMessage(std::vector<std::string> entries) {
  constexpr size_t kNamed = 4;
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  if (entries.size() == 1) return "Zarr chunk " + entries.front();
  std::string message = std::to_string(entries.size()) + " Zarr chunks were lost: ";
  for (size_t i = 0; i < entries.size() && i < kNamed; ++i) {
    if (i > 0) message += "; ";
    message += entries[i];
  }
  if (entries.size() > kNamed) {
    message += "; and " + std::to_string(entries.size() - kNamed) + " more";
  }
  return message;
}

const char* kShapeMessage = "OME-Zarr axes are different from Zarr shape.";
const char* kExtentMessage = "Zarr array shapes and chunk shapes must be positive numbers.";

// Decoded chunks kept for reads that share them: enough for two layers of
// chunks of a 2048 x 2048 plane of 16-bit 64^3 chunks, and never more than an
// eighth of the machine's memory.
uint64_t ChunkCacheLimit() {
  const uint64_t ceiling = uint64_t{1} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return ceiling / 4;
  return std::min(ceiling, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 8);
}

}  // namespace

// Block buffers kept for reuse per reader.
constexpr uint64_t kSpareBlockBytes = uint64_t{64} << 20;

ZarrReader::ZarrReader() : m_rasters(RasterRecycler::Create(kSpareBlockBytes)) {}

ZarrReader::~ZarrReader() {
  if (m_taskManager) m_taskManager->Stop();
  m_taskManager.reset();
}

// ---- Metadata ---------------------------------------------------------------

bool ZarrReader::ReadDocument(const boost::filesystem::path& key, Json::Value& document) {
  document = Json::Value();
  if (!m_store) return false;
  Zarr::ReadOutcome outcome;
  SB::FileHandle handle = m_store->Read(key.wstring(), false, outcome, kMaxDocumentBytes);
  if (outcome.status == Zarr::ReadOutcome::FAILED) {
    Print(2, "Zarr metadata document %s %s", Narrow(key).c_str(), ReadProblem(outcome).c_str());
  }
  if (!handle.Valid()) return false;
  const size_t size = handle.GetSize();
  if (size > kMaxDocumentBytes) {
    Print(2, "Zarr metadata document %s is %zu bytes; refused", Narrow(key).c_str(), size);
    return false;
  }
  std::string text(size, '\0');
  handle.Seek(0);
  if (size > 0 && !handle.Read(text.data(), size)) return false;
  if (!Parse(text, document)) {
    Print(2, "Zarr metadata document %s is not JSON", Narrow(key).c_str());
    return false;
  }
  return true;
}

bool ZarrReader::ParseOmeMetadata(const Json::Value& ome) {
  if (Has(ome, "plate") || Has(ome, "well")) {
    NotificationMessage("Plates and wells are not currently supported in Velmora");
    return false;
  }
  if (!Has(ome, "multiscales")) {
    NotificationMessage("Multiscales field is required for all OME-Zarr images");
    return false;
  }
  const Json::Value& multiscale = Element(Member(ome, "multiscales"), 0);
  if (Has(multiscale, "version")) {
    const std::string version = String(Member(multiscale, "version"));
    if (std::strncmp(version.c_str(), "0.4", 3) < 0) return ParseLegacyOmeMetadata(ome);
  }
  if (!Has(multiscale, "axes")) {
    NotificationMessage("OME-Zarr versions >0.3 must have an axes field.");
    return false;
  }
  const Json::Value& axes = Member(multiscale, "axes");
  const int count = static_cast<int>(Count(axes));
  m_axes.count = count;

  // Only the last axis names the unit.
  bool angstrom = false;
  if (count > 0) {
    const Json::Value& last = Element(axes, count - 1);
    if (Has(last, "unit")) {
      const std::string unit = String(Member(last, "unit"));
      if (unit == "angstrom") {
        m_unit = "nm";
        angstrom = true;
      } else if (unit == "nanometer") {
        m_unit = "nm";
      } else if (unit == "micrometer") {
        m_unit = "\xC2\xB5m";
      } else if (unit == "millimeter") {
        m_unit = "mm";
      } else if (unit == "centimeter") {
        m_unit = "cm";
      } else if (unit == "meter") {
        m_unit = "m";
      }
    }
  }

  for (int i = 0; i < count; ++i) {
    std::string name = String(Member(Element(axes, i), "name"));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "x") {
      m_axes.x = i;
    } else if (name == "y") {
      m_axes.y = i;
    } else if (name == "z") {
      m_axes.z = i;
    } else if (name == "c") {
      m_axes.c = i;
    } else if (name == "t") {
      m_axes.t = i;
    } else {
      // Typed fallback.
      const int n = count;
      m_axes.x = n - 1;
      m_axes.y = n - 2;
      m_axes.z = n > 2 ? n - 3 : -1;
      bool complete = false;
      const Json::Value& last = Element(axes, n - 1);
      if (String(Member(last, "type")) == "space" && n >= 3) {
        complete = true;
        bool foundZ = false, foundC = false, foundT = false;
        for (int p = n - 3; p >= 0; --p) {
          const std::string type = String(Member(Element(axes, p), "type"));
          if (!foundZ && type == "space") {
            m_axes.z = p;
            foundZ = true;
          } else if (!foundC && type == "channel") {
            m_axes.c = p;
            foundC = true;
          } else if (!foundT && type == "time") {
            m_axes.t = p;
            foundT = true;
          } else {
            complete = false;
          }
        }
      }
      if (!complete) {
        if (n == 5) {
          m_axes.c = 1;
          m_axes.t = 0;
        } else if (n == 4) {
          m_axes.c = 0;
        }
      }
      break;
    }
  }

  m_voxelSize = {1.0f, 1.0f, 1.0f};
  auto scaleOf = [&](const Json::Value& scale, int position) {
    return static_cast<float>(Double(Element(scale, static_cast<unsigned>(position))));
  };
  const Json::Value& transforms = Member(multiscale, "coordinateTransformations");
  for (unsigned i = 0; i < Count(transforms); ++i) {
    const Json::Value& t = Element(transforms, i);
    if (String(Member(t, "type")) != "scale") continue;
    const Json::Value& scale = Member(t, "scale");
    m_voxelSize[0] = scaleOf(scale, m_axes.x);
    m_voxelSize[1] = scaleOf(scale, m_axes.y);
    if (m_axes.z != -1) m_voxelSize[2] = scaleOf(scale, m_axes.z);
  }
  const Json::Value& datasets = Member(multiscale, "datasets");
  const Json::Value& firstTransforms = Member(Element(datasets, 0), "coordinateTransformations");
  for (unsigned i = 0; i < Count(firstTransforms); ++i) {
    const Json::Value& t = Element(firstTransforms, i);
    if (String(Member(t, "type")) != "scale") continue;
    const Json::Value& scale = Member(t, "scale");
    m_voxelSize[0] *= scaleOf(scale, m_axes.x);
    m_voxelSize[1] *= scaleOf(scale, m_axes.y);
    if (m_axes.z != -1) m_voxelSize[2] *= scaleOf(scale, m_axes.z);
  }
  if (angstrom) {
    for (float& v : m_voxelSize) v *= 0.1f;
  }

  return ReadLevelsAndChannels(datasets, ome);
}

bool ZarrReader::ParseLegacyOmeMetadata(const Json::Value& ome) {
  const Json::Value& multiscale = Element(Member(ome, "multiscales"), 0);
  if (Has(multiscale, "axes")) {
    const Json::Value& axes = Member(multiscale, "axes");
    m_axes.count = static_cast<int>(Count(axes));
    for (int i = 0; i < m_axes.count; ++i) {
      const std::string name = String(Element(axes, i));
      int* slot = nullptr;
      if (name == "x") slot = &m_axes.x;
      if (name == "y") slot = &m_axes.y;
      if (name == "z") slot = &m_axes.z;
      if (name == "c") slot = &m_axes.c;
      if (name == "t") slot = &m_axes.t;
      if (slot && *slot == -1) *slot = i;
    }
  } else {
    m_axes.count = 5;
    m_axes.t = 0;
    m_axes.c = 1;
    m_axes.z = 2;
    m_axes.y = 3;
    m_axes.x = 4;
  }
  m_voxelSize = {1.0f, 1.0f, 1.0f};
  const Json::Value& datasets = Member(multiscale, "datasets");
  return ReadLevelsAndChannels(datasets, ome);
}

bool ZarrReader::ReadLevelsAndChannels(const Json::Value& datasets, const Json::Value& ome) {
  for (unsigned i = 0; i < Count(datasets); ++i) {
    const std::string path = String(Member(Element(datasets, i), "path"));
    if (!Zarr::IsSafeRelativeKey(boost::filesystem::path(path))) {
      NotificationMessage("The dataset path %s leads outside the Zarr store.", path.c_str());
      return false;
    }
    Zarr::ArrayInfo info;
    info.path = m_seriesBasePath / boost::filesystem::path(path);
    m_levels.push_back(std::move(info));
  }
  const Json::Value& channels = Member(Member(ome, "omero"), "channels");
  for (unsigned i = 0; i < Count(channels); ++i) {
    m_channelNames.push_back(String(Member(Element(channels, i), "label")));
  }
  return true;
}

bool ZarrReader::ParseShape(const Json::Value& shape, Zarr::ArrayInfo& info) {
  if (static_cast<int>(Count(shape)) != m_axes.count) {
    NotificationMessage("%s", kShapeMessage);
    return false;
  }
  if (m_axes.x < 0 || m_axes.y < 0) {
    NotificationMessage("OME-Zarr images need an x and a y axis.");
    return false;
  }
  for (int k = 0; k < 5; ++k) {
    const int position = m_axes[k];
    if (position < 0) continue;
    int64_t extent = 0;
    if (!Int64(Element(shape, static_cast<unsigned>(position)), extent) || extent <= 0 ||
        extent > INT_MAX) {
      NotificationMessage("%s", kExtentMessage);
      return false;
    }
    info.shape[k] = static_cast<int>(extent);
  }
  return true;
}

namespace {

// Chunk extents at the axis positions; false (after the message) for an
// extent that is not a positive int or a chunk beyond the decodable size.
bool ParseChunkShape(const Json::Value& chunks, const Zarr::AxesInfo& axes,
                     Zarr::Dimensions& chunkShape) {
  for (int k = 0; k < 5; ++k) {
    const int position = axes[k];
    if (position < 0) continue;
    int64_t extent = 0;
    if (!Int64(Element(chunks, static_cast<unsigned>(position)), extent) || extent <= 0 ||
        extent > INT_MAX) {
      NotificationMessage("%s", kExtentMessage);
      return false;
    }
    chunkShape[k] = static_cast<int>(extent);
  }
  if (chunkShape.VoxelCount() > Zarr::kMaxChunkVoxels) {
    NotificationMessage("Zarr chunks of more than %llu voxels are not supported.",
                        static_cast<unsigned long long>(Zarr::kMaxChunkVoxels));
    return false;
  }
  return true;
}

bool CheckSeparator(const std::string& separator) {
  if (separator == "/" || separator == ".") return true;
  NotificationMessage("Unsupported chunk key separator: %s", separator.c_str());
  return false;
}

}  // namespace

bool ZarrReader::ParseArrayMetadataV2(const Json::Value& document, Zarr::ArrayInfo& info) {
  const std::string dtype = String(Member(document, "dtype"));
  int64_t itemSize = 0;
  if (dtype.size() < 3 || !ParseDecimal(dtype.substr(2), itemSize) ||
      !std::isdigit(static_cast<unsigned char>(dtype[2]))) {
    NotificationMessage(
        "Invalid data type: %s. Ensure that the data type follows the Numpy array protocol type "
        "string (typestr) format.",
        dtype.c_str());
    return false;
  }
  info.fillValue = 0;
  info.bigEndian = dtype[0] == '>';
  const char kind = dtype[1];
  info.isSigned = kind == 'i';
  const Json::Value& fill = Member(document, "fill_value");
  if (kind == 'f') {
    float value = 0.0f;
    if (fill.isNumeric()) {
      value = static_cast<float>(fill.asDouble());
    } else if (fill.isString() && !ParseFloat(fill.asString(), value)) {
      NotificationMessage("Invalid fill value: %s.", fill.asString().c_str());
      return false;
    }
    info.fillValue = FloatBits(value);
    if (itemSize != 4) {
      NotificationMessage("This file uses an unsupported data type: %s. Try converting it to <f4.",
                          dtype.c_str());
      return false;
    }
    info.dataType = ProjectIO::FLOAT;
  } else if (kind == 'i' || kind == 'u' || kind == 'b') {
    int64_t value = 0;
    if (fill.isBool()) {
      value = fill.asBool() ? 1 : 0;
    } else if (fill.isNumeric()) {
      if (!Int64(fill, value) || !FitsFill(value)) {
        NotificationMessage("Invalid fill value: %s.", String(fill).c_str());
        return false;
      }
    } else if (fill.isString()) {
      if (!ParseDecimal(fill.asString(), value) || !FitsFill(value)) {
        NotificationMessage("Invalid fill value: %s.", fill.asString().c_str());
        return false;
      }
    }
    info.fillValue = static_cast<uint32_t>(value);
    if (itemSize == 1) {
      info.dataType = ProjectIO::UINT8;
    } else if (itemSize == 2) {
      info.dataType = ProjectIO::UINT16;
    } else if (itemSize == 4) {
      info.dataType = ProjectIO::UINT32;
    } else {
      NotificationMessage("This file uses an unsupported data type: %s. Try converting it to <u2.",
                          dtype.c_str());
      return false;
    }
  } else {
    NotificationMessage(
        "This file uses an unsupported data type: %s. Velmora only supports integer and floating "
        "point data types.",
        dtype.c_str());
    return false;
  }
  if (!ParseShape(Member(document, "shape"), info)) return false;
  if (!ParseChunkShape(Member(document, "chunks"), m_axes, info.chunkShape)) return false;
  if (!Zarr::BuildCompressor(Member(document, "compressor"), info.compressor)) return false;
  if (!Zarr::BuildFilters(Member(document, "filters"), info.filters)) return false;
  info.separator = ".";
  const Json::Value& separator = Member(document, "dimension_separator");
  if (!separator.isNull()) info.separator = String(separator);
  if (!CheckSeparator(info.separator)) return false;
  info.fortranOrder = String(Member(document, "order")) == "F";
  return true;
}

bool ZarrReader::ParseArrayMetadataV3(const Json::Value& document, Zarr::ArrayInfo& info) {
  int64_t format = 0;
  if (String(Member(document, "node_type")) != "array" ||
      !Int64(Member(document, "zarr_format"), format) || format < 3) {
    return false;
  }
  if (!ParseShape(Member(document, "shape"), info)) return false;
  const std::string type = String(Member(document, "data_type"));
  if (type == "uint8" || type == "int8" || type == "bool") {
    info.dataType = ProjectIO::UINT8;
  } else if (type == "uint16" || type == "int16") {
    info.dataType = ProjectIO::UINT16;
  } else if (type == "uint32" || type == "int32") {
    info.dataType = ProjectIO::UINT32;
  } else if (type == "float32") {
    info.dataType = ProjectIO::FLOAT;
  } else {
    NotificationMessage(
        "This file uses an unsupported data type: %s. Velmora only supports integer and floating "
        "point data types.",
        type.c_str());
    return false;
  }
  info.isSigned = type != "float32" && !type.empty() && type[0] == 'i';
  const Json::Value& fill = Member(document, "fill_value");
  if (type == "float32") {
    float value = 0.0f;
    if (fill.isNumeric()) {
      value = static_cast<float>(fill.asDouble());
    } else if (fill.isString() && !ParseFloat(fill.asString(), value)) {
      NotificationMessage("Invalid fill value: %s.", fill.asString().c_str());
      return false;
    }
    info.fillValue = FloatBits(value);
  } else {
    int64_t value = 0;
    if (fill.isBool()) {
      value = fill.asBool() ? 1 : 0;
    } else if (fill.isNumeric()) {
      if (!Int64(fill, value) || !FitsFill(value)) {
        NotificationMessage("Invalid fill value: %s.", String(fill).c_str());
        return false;
      }
    } else if (fill.isString()) {
      if (!ParseDecimal(fill.asString(), value) || !FitsFill(value)) {
        NotificationMessage("Invalid fill value: %s.", fill.asString().c_str());
        return false;
      }
    }
    info.fillValue = static_cast<uint32_t>(value);
  }
  const Json::Value& grid = Member(document, "chunk_grid");
  const std::string gridName = String(Member(grid, "name"));
  if (gridName != "regular") {
    NotificationMessage("Unsupported chunk grid type: %s", gridName.c_str());
    return false;
  }
  if (!ParseChunkShape(Member(Member(grid, "configuration"), "chunk_shape"), m_axes,
                       info.chunkShape)) {
    return false;
  }
  if (!Zarr::BuildCodecPipeline(Member(document, "codecs"), info.codecs, info.dataType,
                                info.chunkShape, info.fillValue, m_axes)) {
    return false;
  }
  const Json::Value& encoding = Member(document, "chunk_key_encoding");
  const std::string encodingName = String(Member(encoding, "name"));
  const Json::Value& configuration = Member(encoding, "configuration");
  info.separator = "/";
  info.chunkKeyPrefix.clear();
  if (encodingName == "default" || encodingName == "v2") {
    if (encodingName == "v2") info.separator = ".";
    if (Has(configuration, "separator"))
      info.separator = String(Member(configuration, "separator"));
    if (!CheckSeparator(info.separator)) return false;
    if (encodingName == "default") info.chunkKeyPrefix = L"c" + Wide(info.separator);
  }
  return true;
}

boost::filesystem::path ZarrReader::GetSeriesPath(const Json::Value& ome) {
  std::string result = "0";
  if (Has(ome, "plate")) {
    NotificationMessage("OME-Zarr plate configuration is not currently supported.");
    result.clear();
  }
  Json::Value document;
  const char* name = m_zarrVersion == 3 ? "zarr.json" : ".zattrs";
  if (ReadDocument(boost::filesystem::path("OME") / name, document)) {
    const Json::Value* used = &document;
    if (m_zarrVersion == 3 && Has(Member(document, "attributes"), "ome")) {
      used = &Member(Member(document, "attributes"), "ome");
    }
    if (Has(*used, "series")) {
      const Json::Value& series = Member(*used, "series");
      if (Count(series) < 2) result = String(Element(series, 0));
    }
  }
  if (!Zarr::IsSafeRelativeKey(boost::filesystem::path(result))) {
    NotificationMessage("The series path %s leads outside the Zarr store.", result.c_str());
    return {};
  }
  return boost::filesystem::path(result);
}

// ---- Open -------------------------------------------------------------------

bool ZarrReader::DoesFileExist(const std::string& location, const std::string& localCachePath) {
  try {
    return Zarr::OpenStore(Wide(location), m_store, Wide(localCachePath));
  } catch (const std::exception& e) {
    Print(2, "Zarr store %s: %s", location.c_str(), e.what());
    return false;
  }
}

bool ZarrReader::OpenFileDeprecated(const std::string& path) {
  m_requireXYDownscaling = false;
  return OpenFile(Narrow(boost::filesystem::path(Wide(path)).parent_path()), "");
}

bool ZarrReader::OpenFile(const std::string& location, const std::string& localCachePath) {
  bool opened = false;
  try {
    opened = Zarr::OpenStore(Wide(location), m_store, Wide(localCachePath));
  } catch (const std::exception& e) {
    Print(2, "Zarr store %s: %s", location.c_str(), e.what());
  }
  if (!opened) {
    NotificationMessage("Unable to open zarr store at path: %s", location.c_str());
    return false;
  }
  m_location = location;
  if (m_taskManager) m_taskManager->Stop();
  // A remote store's pool is started at its own size at once, rather than
  // after a default pool that would only be stopped again.
  m_taskManager =
      m_store->GetStoreType() != Zarr::FILE
          ? std::make_unique<TaskManager>(
                static_cast<int>(4 * std::max(1u, SB::UsableCores())))
          : std::make_unique<TaskManager>();
  m_chunkCache = std::make_unique<Zarr::ChunkCache>(ChunkCacheLimit());

  try {
    if (m_store->Exists(L"zarr.json")) {
      m_zarrVersion = 3;
      Json::Value document;
      if (!ReadDocument("zarr.json", document)) return false;
      const Json::Value& attributes = Member(document, "attributes");
      if (!Has(attributes, "ome") || String(Member(document, "node_type")) != "group") {
        NotificationMessage(
            "Please open the group level zarr.json which contains the ome metadata.");
        return false;
      }
      if (Has(Member(attributes, "ome"), "bioformats2raw.layout")) {
        m_seriesBasePath = GetSeriesPath(Member(attributes, "ome"));
        if (m_seriesBasePath.empty()) return false;
        if (!ReadDocument(m_seriesBasePath / "zarr.json", document)) return false;
      }
      if (!ParseOmeMetadata(Member(Member(document, "attributes"), "ome"))) return false;
      for (Zarr::ArrayInfo& level : m_levels) {
        Json::Value array;
        if (!ReadDocument(level.path / "zarr.json", array)) {
          NotificationMessage(
              "Array level zarr.json containing essential array metadata is missing.");
          return false;
        }
        if (!ParseArrayMetadataV3(array, level)) return false;
      }
    } else if (m_store->Exists(L".zattrs")) {
      m_zarrVersion = 2;
      Json::Value document;
      if (!ReadDocument(".zattrs", document)) return false;
      if (Has(document, "bioformats2raw.layout")) {
        m_seriesBasePath = GetSeriesPath(document);
        if (m_seriesBasePath.empty()) return false;
        if (!ReadDocument(m_seriesBasePath / ".zattrs", document)) return false;
      }
      if (!ParseOmeMetadata(document)) return false;
      for (Zarr::ArrayInfo& level : m_levels) {
        Json::Value array;
        if (!ReadDocument(level.path / ".zarray", array)) {
          NotificationMessage(".zarray file containing essential array metadata is missing.");
          return false;
        }
        if (!ParseArrayMetadataV2(array, level)) return false;
      }
    } else {
      return false;
    }
  } catch (const std::exception& e) {
    // A backstop: the parsers read through accessors that do not throw.
    NotificationMessage("Unable to read the Zarr metadata at %s: %s", location.c_str(), e.what());
    return false;
  }

  m_treeK = 4;
  if (m_requireXYDownscaling && m_levels.size() >= 2) {
    const Zarr::Dimensions& a = m_levels[0].shape;
    const Zarr::Dimensions& b = m_levels[1].shape;
    const long rx = std::lround(static_cast<double>(a.x) / b.x);
    const long ry = std::lround(static_cast<double>(a.y) / b.y);
    const long rz = std::lround(static_cast<double>(a.z) / b.z);
    if (rx != 2 || ry != rx) {
      NotificationMessage("Downscaling in the X and Y dimensions is required.");
      return false;
    }
    if (m_axes.z != -1 && rz == rx) m_treeK = 8;
  } else if (m_levels.empty()) {
    NotificationMessage("Unable to locate multiscale arrays. Aborting");
    return false;
  }

  std::vector<int> channels;
  for (int c = 0; c < std::min(m_levels[0].shape.c, 4); ++c) channels.push_back(c);
  SetIncludedChannels(channels);
  return true;
}

// ---- Queries ----------------------------------------------------------------

Zarr::StoreType ZarrReader::GetStoreType() const {
  return m_store ? m_store->GetStoreType() : Zarr::CACHE;
}

boost::filesystem::path ZarrReader::GetLocalPath() const {
  return m_store ? boost::filesystem::path(m_store->GetLocalPath()) : boost::filesystem::path();
}

uint64_t ZarrReader::GetLocalCacheSize() const {
  return m_store ? m_store->GetLocalCacheSize() : 0;
}

uint64_t ZarrReader::GetLocalCacheLimit() const {
  return m_store ? m_store->GetLocalCacheLimit() : 0;
}

void ZarrReader::SetLocalCacheLimit(uint64_t limit) {
  if (m_store) m_store->SetLocalCacheLimit(limit);
}

void ZarrReader::ClearLocalCache() {
  if (!m_store) return;
  std::vector<std::wstring> paths;
  for (const Zarr::ArrayInfo& level : m_levels) paths.push_back(level.path.wstring());
  m_store->ClearLocalCache(paths);
}

int ZarrReader::GetWorkerCount() const {
  return m_taskManager ? static_cast<int>(m_taskManager->GetThreadIds().size()) : 0;
}

glm::ivec3 ZarrReader::GetSize() const {
  if (m_levels.empty()) return glm::ivec3(0);
  const Zarr::Dimensions& s = m_levels[0].shape;
  return glm::ivec3(s.x, s.y, s.z);
}

int ZarrReader::GetFrameCount() const { return m_levels.empty() ? 0 : m_levels[0].shape.t; }

glm::vec3 ZarrReader::GetVoxelDimensions() {
  return glm::vec3(m_voxelSize[0], m_voxelSize[1], m_voxelSize[2]);
}

ProjectIO::DataType ZarrReader::GetDataType() const {
  return m_levels.empty() ? ProjectIO::HALF_FLOAT : m_levels[0].dataType;
}

ProjectIO::Channels ZarrReader::GetChannelsCount() const {
  const int shapeChannels = m_levels.empty() ? 1 : m_levels[0].shape.c;
  const int count = std::min({static_cast<int>(m_includedChannels.size()), shapeChannels, 4});
  return static_cast<ProjectIO::Channels>(count);
}

bool ZarrReader::HasSupportOfArbitraryReads() const {
  return !m_levels.empty() && m_levels[0].chunkShape.z > 1;
}

int ZarrReader::GetResolutionLayersCount() const { return static_cast<int>(m_levels.size()); }

std::vector<std::string> ZarrReader::GetChannelNames() const {
  return m_channelNames.empty() ? IReader::GetChannelNames() : m_channelNames;
}

std::string ZarrReader::GetVoxelUnit() const { return m_unit; }

glm::ivec3 ZarrReader::GetPreferredBlockShape() const {
  if (m_levels.empty() || m_levels[0].chunkShape.z <= 1) return glm::ivec3(0);
  const Zarr::Dimensions& chunk = m_levels[0].chunkShape;
  return glm::ivec3(chunk.x, chunk.y, chunk.z);
}

// ---- Block reads ------------------------------------------------------------

Raster ZarrReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                             int resolutionLayer) {
  return ReadRegion(offset, size, frame, resolutionLayer);
}

Raster ZarrReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  return ReadRegion(offset, size, frame, 0);
}

void ZarrReader::FillWithFillValue(Raster& raster, int level) const {
  const Zarr::ArrayInfo& info = m_levels[level];
  Zarr::FillRaster(raster, info.dataType, info.fillValue);
}

namespace {

// A local read of at most this many chunks, made while other reads are
// under way, runs on the calling thread.
constexpr size_t kInlineParts = 4;

// A caller's own target this large (a conversion's brick, read by
// ReadBlockInto) is not read again before it has left the caches: its rows
// are written past the caches, which saves reading each line of it from
// memory before it is overwritten. A block of ours is read by the caller
// straight away, from the caches.
constexpr uint64_t kStreamTargetBytes = uint64_t{1} << 20;

// Set while a thread places chunks into a raster the caller gave.
thread_local bool t_callerTarget = false;

// The rows of chunks side by side in x, gathered to be written to a caller's
// target together. Its rows are written past the caches, and a conversion's
// brick rarely starts on a cache line (a 1 MiB buffer from malloc starts 16
// bytes into its page): a chunk's rows then end in parts of lines whose other
// parts belong to the chunk beside it, written long after, and each part was
// sent to memory on its own, as a read and a write of its whole line. Written
// row by row across the chunks, whole rows of the target follow one another
// and every line is written whole.
class RowGroup {
 public:
  // Decoded chunks a group holds at once (thread buffers), and its rows.
  static constexpr int kChunks = 4;
  struct Rows {
    const char* in;      // the first row of the region in the chunk
    int64_t inRow;       // bytes from row to row, and from plane to plane
    int64_t inPlane;
    uint8_t* out;        // the first row of the region in the target
    uint64_t outRow;
    uint64_t outPlane;
    size_t rowBytes;
    int rows;
    int planes;
  };

  RowGroup() = default;
  RowGroup(const RowGroup&) = delete;
  RowGroup& operator=(const RowGroup&) = delete;

  // The rows are written by Flush; `keep` (when given) holds their bytes
  // until then.
  void Add(const Rows& rows, std::shared_ptr<const void> keep) {
    // The thread buffers stay taken: the rows just fetched may be in one.
    if (m_count == kChunks) WriteRows();
    m_rows[m_count++] = rows;
    if (keep) m_kept.push_back(std::move(keep));
  }
  // The thread buffer the next chunk decodes into: one that no gathered
  // rows still read (when all are taken, the rows are written first).
  int NextBuffer() {
    if (m_buffers == kChunks) Flush();
    return m_buffers++;
  }
  // Writes the gathered rows and lets their bytes and buffers go.
  void Flush() {
    WriteRows();
    m_buffers = 0;
  }

 private:
  // Writes the gathered rows, across the chunks in target order.
  void WriteRows();

  std::array<Rows, kChunks> m_rows{};
  int m_count = 0;
  int m_buffers = 0;
  std::vector<std::shared_ptr<const void>> m_kept;
};

// The group of the read under way on this thread, if any.
thread_local RowGroup* t_rowGroup = nullptr;

struct RowGroupScope {
  explicit RowGroupScope(RowGroup* group) : saved(t_rowGroup) { t_rowGroup = group; }
  ~RowGroupScope() { t_rowGroup = saved; }
  RowGroupScope(const RowGroupScope&) = delete;
  RowGroupScope& operator=(const RowGroupScope&) = delete;
  RowGroup* const saved;
};

struct CallerTargetScope {
  explicit CallerTargetScope(bool callerTarget) : saved(t_callerTarget) {
    t_callerTarget = callerTarget;
  }
  ~CallerTargetScope() { t_callerTarget = saved; }
  CallerTargetScope(const CallerTargetScope&) = delete;
  CallerTargetScope& operator=(const CallerTargetScope&) = delete;
  const bool saved;
};

// Counts a read as under way for its lifetime; `others` is how many other
// reads were under way when it began.
struct ReadsInFlight {
  explicit ReadsInFlight(std::atomic<int>& count) : count(count), others(count.fetch_add(1)) {}
  ~ReadsInFlight() { count.fetch_sub(1); }
  ReadsInFlight(const ReadsInFlight&) = delete;
  ReadsInFlight& operator=(const ReadsInFlight&) = delete;
  std::atomic<int>& count;
  const int others;
};

}  // namespace

bool ZarrReader::ReadBlockInto(const glm::ivec3& offset, Raster& target, int frame) {
  if (m_levels.empty() || !m_store || GetIncludedChannels().size() != 1 || !target.Valid()) {
    return false;
  }
  const Zarr::ArrayInfo& info = m_levels[0];
  const glm::ivec3 size = target.GetSize();
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(info.dataType, ProjectIO::SingleChannel);
  // Every voxel of the target is written: it lies inside the array.
  const bool inside = offset.x >= 0 && offset.y >= 0 && offset.z >= 0 && size.x > 0 && size.y > 0 &&
                      size.z > 0 && static_cast<int64_t>(offset.x) + size.x <= info.shape.x &&
                      static_cast<int64_t>(offset.y) + size.y <= info.shape.y &&
                      static_cast<int64_t>(offset.z) + size.z <= info.shape.z;
  if (!inside || target.GetDataType() != type || target.GetBufferSize() < target.GetDataSize()) {
    return false;
  }
  return ReadRegion(offset, size, frame, 0, &target).Valid();
}

Raster ZarrReader::ReadRegion(const glm::ivec3& offset, const glm::ivec3& size, int frame,
                              int level, Raster* target) {
  if (level < 0 || level >= static_cast<int>(m_levels.size()) || !m_store) return Raster();
  if (size.x <= 0 || size.y <= 0 || size.z <= 0 || offset.x < 0 || offset.y < 0 || offset.z < 0) {
    return Raster();
  }
  const Zarr::ArrayInfo& info = m_levels[level];
  const std::vector<int> channels = GetIncludedChannels();
  if (channels.empty() || channels.size() > 4) {
    Print(2, "Included Channels should always be >0 and <4");
    PrintFunc("File:%s\nline:%d\n", "Foundation/Voxels/ZarrReader", 1006);
    return Raster();
  }
  const Raster::DataType type =
      ProjectIO::DataTypeAndChannelToRasterType(info.dataType, ProjectIO::SingleChannel);
  // Inside the array every voxel comes from a chunk or the fill value (or
  // the read fails): a buffer used before need not be zeroed first, when its
  // rows have no padding either.
  const bool covered = static_cast<int64_t>(offset.x) + size.x <= info.shape.x &&
                       static_cast<int64_t>(offset.y) + size.y <= info.shape.y &&
                       static_cast<int64_t>(offset.z) + size.z <= info.shape.z &&
                       Raster::GetScanLineSizeAligned(type, size.x) ==
                           static_cast<uint64_t>(size.x) * Raster::GetBytesPerVoxel(type);
  std::vector<Raster> rasters;
  if (target) {
    if (channels.size() != 1 || target->GetDataType() != type || target->GetSize() != size) {
      return Raster();
    }
    rasters.push_back(*target);
  }
  for (size_t j = rasters.size(); j < channels.size(); ++j) {
    rasters.push_back(m_rasters->Take(type, size, !covered));
    if (!rasters.back().Valid()) return Raster();
  }

  const glm::ivec3 chunk(info.chunkShape.x, info.chunkShape.y, info.chunkShape.z);
  const glm::ivec3 shape(info.shape.x, info.shape.y, info.shape.z);
  glm::ivec3 first, last;
  for (int a = 0; a < 3; ++a) {
    first[a] = offset[a] / chunk[a];
    const int64_t end = std::min<int64_t>(shape[a], static_cast<int64_t>(offset[a]) + size[a]);
    last[a] = static_cast<int>((end + chunk[a] - 1) / chunk[a]) - 1;
  }

  std::vector<std::pair<int, glm::ivec3>> parts;
  for (size_t j = 0; j < channels.size(); ++j) {
    for (int z = first.z; z <= last.z; ++z) {
      for (int y = first.y; y <= last.y; ++y) {
        for (int x = first.x; x <= last.x; ++x)
          parts.emplace_back(static_cast<int>(j), glm::ivec3(x, y, z));
      }
    }
  }
  // A local read thinner than a chunk (a conversion reads whole planes, from
  // several threads) mostly copies rows out of chunks already decoded for an
  // earlier plane: it runs on the calling thread, as handing each small part
  // to the pool cost more than the copy. Callers start at different chunks,
  // so that the first planes of a layer of chunks decode different ones. So
  // does a local read of a few chunks while other reads are under way (a
  // conversion's blocks, read by many callers at once): handed to the pool,
  // each caller waited behind the others' chunks. A lone reader (a project's
  // one loading thread) keeps the pool, which decodes its chunks side by side.
  const ReadsInFlight inFlight(m_readsInFlight);
  const bool inline_ = m_chunkCache && m_store->GetStoreType() == Zarr::FILE &&
                       m_zarrVersion != 3 &&
                       (size.z < chunk.z || (parts.size() <= kInlineParts && inFlight.others > 0));
  LostChunks lost;
  const size_t rotation =
      inline_ && !parts.empty() ? (static_cast<size_t>(offset.z) * 7919u) % parts.size() : 0;
  const bool callerTarget = target != nullptr;
  const auto readPart = [this, &rasters, &info, &lost, &channels, &parts, level, frame, offset,
                         size, callerTarget](size_t at, bool* deferred) {
    const CallerTargetScope scope(callerTarget);
    {
      // The block fails with its first lost chunk: the rest need not wait out
      // the same failure.
      std::lock_guard<std::mutex> lock(lost.mutex);
      if (!lost.entries.empty()) return;
    }
    const auto& [index, chunkIndex] = parts[at];
    ReadChunkIntoBlock(rasters, info.chunkKeyPrefix, level, channels[static_cast<size_t>(index)],
                       frame, chunkIndex, offset, size, index, lost, deferred);
  };
  // Inline, a chunk another read is decoding is left for the end: waiting for
  // it there and then, the reads of neighbouring planes fell in step behind
  // one another, each waiting for the chunk the other was decoding.
  std::vector<size_t> later;
  // A caller's target written past the caches gets its rows from the chunks
  // of one row of chunks together (RowGroup): those are read one after the
  // other, a row of chunks at a time, and the rotation is by rows of chunks.
  const int across = last.x - first.x + 1;
  const bool grouped = inline_ && callerTarget && rasters.size() == 1 &&
                       target->GetDataSize() >= kStreamTargetBytes && across > 1 &&
                       across <= RowGroup::kChunks;
  RowGroup group;
  const RowGroupScope groupScope(grouped ? &group : nullptr);
  const size_t chunkRows = parts.size() / static_cast<size_t>(across);
  const size_t rowRotation = grouped ? (static_cast<size_t>(offset.z) * 7919u) % chunkRows : 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    size_t at = (p + rotation) % parts.size();
    if (grouped) {
      at = ((p / across + rowRotation) % chunkRows) * across + p % across;
      if (p > 0 && p % across == 0) group.Flush();
    }
    if (m_taskManager && !inline_) {
      m_taskManager->AddTask(new TaskManager::Task(
          [&readPart, at](std::function<void()>&) { readPart(at, nullptr); }, "Zarr chunk"));
    } else {
      bool deferred = false;
      readPart(at, inline_ ? &deferred : nullptr);
      if (deferred) later.push_back(at);
    }
  }
  for (size_t at : later) readPart(at, nullptr);
  group.Flush();
  if (m_taskManager && !inline_) m_taskManager->WaitForAll();
  // Fill values in place of a chunk that exists would pass for its voxels:
  // the block fails, naming what it lost.
  if (!lost.entries.empty()) throw std::runtime_error(LostChunksMessage(lost.entries));

  Raster result;
  switch (rasters.size()) {
    case 1: result = rasters[0]; break;
    case 2: result = Raster::Combine(rasters[0], rasters[1]); break;
    case 3: result = Raster::Combine(rasters[0], rasters[1], rasters[2]); break;
    default: result = Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]); break;
  }
  if (info.isSigned && result.Valid()) result.FixSigned();
  return result;
}

void ZarrReader::ReadChunkIntoBlock(std::vector<Raster>& channelRasters,
                                    const std::wstring& keyPrefix, int level, int channel,
                                    int frame, const glm::ivec3& chunk, const glm::ivec3& offset,
                                    const glm::ivec3& size, int index, LostChunks& lost,
                                    bool* deferred) {
  const Zarr::ArrayInfo& info = m_levels[level];
  // One index per dimension, in the array's own dimension order; dimensions
  // without a named axis are a single chunk.
  std::wstring key = keyPrefix;
  const std::wstring separator = Wide(info.separator);
  for (int p = 0; p < m_axes.count; ++p) {
    long long value = 0;
    if (p == m_axes.t) {
      value = frame / info.chunkShape.t;
    } else if (p == m_axes.c) {
      value = channel / info.chunkShape.c;
    } else if (p == m_axes.z) {
      value = chunk.z;
    } else if (p == m_axes.y) {
      value = chunk.y;
    } else if (p == m_axes.x) {
      value = chunk.x;
    }
    if (p > 0) key += separator;
    AppendDecimal(key, value);
  }

  const glm::ivec3 extent(info.chunkShape.x, info.chunkShape.y, info.chunkShape.z);
  const glm::ivec3 origin = chunk * extent;
  const glm::ivec3 start = glm::max(glm::ivec3(0), offset - origin);
  const glm::ivec3 sizeInChunk = glm::min(offset + size - origin, extent) - start;
  const int frameInChunk = frame % info.chunkShape.t;
  const int channelInChunk = channel % info.chunkShape.c;
  const glm::ivec3 position = glm::max(glm::ivec3(0), origin - offset);
  // The part of the chunk inside the array.
  const glm::ivec3 shape(static_cast<int>(info.shape.x), static_cast<int>(info.shape.y),
                         static_cast<int>(info.shape.z));
  const glm::ivec3 inArray = glm::min(extent, shape - origin);
  std::string problem;
  // A read that takes only some of the chunk's planes leaves the rest to
  // other reads (a conversion reads plane by plane): they share one decode.
  if (m_chunkCache && sizeInChunk.z < inArray.z && (m_zarrVersion == 3 || DirectRowsLayout(info))) {
    problem = ReadSharedChunk(key, start, sizeInChunk, inArray, level, channelInChunk, frameInChunk,
                              channelRasters[index], position, deferred);
    if (deferred && *deferred) return;
  } else if (m_zarrVersion == 3) {
    const Raster raster =
        ReadChunkV3(key, start, sizeInChunk, level, channelInChunk, frameInChunk, problem);
    if (problem.empty()) channelRasters[index].Place(raster, position);
  } else {
    problem = ReadChunkV2(key, start, sizeInChunk, level, channelInChunk, frameInChunk,
                          channelRasters[index], position);
  }
  if (!problem.empty()) {
    RecordLostChunk(Narrow(info.path / boost::filesystem::path(key)) + " " + problem, lost);
  }
}

namespace {

// A chunk up to this size is read and decoded into buffers its thread keeps
// for the next chunk (two per thread), rather than into fresh ones: they stay
// in the core's own cache while its rows are copied out, and cost no page
// faults. A larger chunk gains nothing from that and would hold its memory.
constexpr uint64_t kThreadChunkBytes = uint64_t{2} << 20;

// The bytes of one decoded chunk of a level.
uint64_t ChunkBytes(const Zarr::ArrayInfo& info) {
  return static_cast<uint64_t>(Zarr::BytesPerVoxel(info.dataType)) * info.chunkShape.VoxelCount();
}

struct ThreadChunkBuffers {
  Zarr::KeyBytes file;
  // A blosc block decoded whole for a part of it.
  Zarr::KeyBytes partBlock;
  // One chunk at a time, or as many as a row group holds at once.
  std::array<Zarr::KeyBytes, RowGroup::kChunks> decoded;
};

ThreadChunkBuffers& ChunkBuffers() {
  thread_local ThreadChunkBuffers buffers;
  return buffers;
}

// A plane's share of a chunk up to this size is fetched ahead.
constexpr uint64_t kPrefetchBytes = 64 << 10;

// Streamed stores are ordered before whatever the thread does next (another
// thread reading the target once told it is done).
void FinishStreaming(bool streamed) {
#if defined(__SSE2__)
  if (streamed) _mm_sfence();
#endif
}

// memcpy with stores that bypass the caches where the target is aligned.
void StreamRow(uint8_t* out, const char* in, size_t bytes) {
#if defined(__SSE2__)
  while (bytes > 0 && (reinterpret_cast<uintptr_t>(out) & 15u) != 0) {
    *out++ = static_cast<uint8_t>(*in++);
    --bytes;
  }
  for (; bytes >= 64; bytes -= 64, in += 64, out += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
  }
  for (; bytes >= 16; bytes -= 16, in += 16, out += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  }
#endif
  std::memcpy(out, in, bytes);
}

}  // namespace

void RowGroup::WriteRows() {
  std::sort(m_rows.begin(), m_rows.begin() + m_count,
            [](const Rows& a, const Rows& b) { return a.out < b.out; });
  // Rows of one shape (the chunks of one row of chunks) are written across
  // the chunks; another shape on its own.
  for (int first = 0; first < m_count;) {
    int end = first + 1;
    while (end < m_count && m_rows[end].rows == m_rows[first].rows &&
           m_rows[end].planes == m_rows[first].planes &&
           m_rows[end].outRow == m_rows[first].outRow &&
           m_rows[end].outPlane == m_rows[first].outPlane) {
      ++end;
    }
    for (int z = 0; z < m_rows[first].planes; ++z) {
      for (int y = 0; y < m_rows[first].rows; ++y) {
        for (int i = first; i < end; ++i) {
          const Rows& r = m_rows[i];
          StreamRow(r.out + z * r.outPlane + y * r.outRow, r.in + z * r.inPlane + y * r.inRow,
                    r.rowBytes);
        }
      }
    }
    first = end;
  }
  if (m_count > 0) FinishStreaming(true);
  m_count = 0;
  m_kept.clear();
}

namespace {

// Copies a region of a decoded chunk whose last dimension is x straight into
// the rows of `target` (which holds the region at `position`), swapping the
// bytes of big-endian samples. False when the layout does not allow it.
// With `gather`, rows written past the caches join the thread's row group
// when there is one, to be written with their neighbours' (the bytes stay
// as they are until then: a thread buffer the group gave, or held by `keep`).
bool CopyRowsDirect(const char* bytes, size_t total, const Zarr::ArrayInfo& info,
                    const Zarr::AxesInfo& axes, const glm::ivec3& start, const glm::ivec3& size,
                    int channel, int frame, Raster& target, const glm::ivec3& position,
                    bool gather = false, std::shared_ptr<const void> keep = nullptr) {
  if (!bytes || axes.x != axes.count - 1) return false;
  const int64_t b = Zarr::BytesPerVoxel(info.dataType);
  if (b == 0 || target.GetBytesPerVoxel() != b) return false;
  int64_t strides[5] = {0, 0, 0, 0, 0};
  int64_t stride = b;
  for (int i = 1; i <= axes.count; ++i) {
    const int p = axes.count - i;
    for (int k = 0; k < 5; ++k) {
      if (axes[k] == p) {
        strides[k] = stride;
        stride *= info.chunkShape[k];
        break;
      }
    }
  }
  const int64_t base = channel * strides[1] + frame * strides[0] + start.x * b;
  const size_t rowBytes = static_cast<size_t>(size.x * b);
  // Rows of the target by arithmetic: the whole box was checked to lie inside
  // the target's buffer first.
  const glm::ivec3 targetSize = target.GetSize();
  const uint64_t targetStride = target.GetScanLineSizeAligned();
  uint8_t* targetData = target.GetData();
  if (!targetData || position.x < 0 || position.y < 0 || position.z < 0 ||
      position.x + size.x > targetSize.x || position.y + size.y > targetSize.y ||
      position.z + size.z > targetSize.z || target.GetBufferSize() < target.GetDataSize()) {
    return false;
  }
  // A small region (a plane's share of a chunk) is fetched ahead, all its
  // lines at once: the chunk was decoded long before and has left the
  // caches, and row by row each miss was waited for in turn.
  if (static_cast<uint64_t>(size.z) * size.y * rowBytes <= kPrefetchBytes) {
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        const int64_t at = base + (start.z + z) * strides[2] + (start.y + y) * strides[3];
        if (at < 0 || static_cast<size_t>(at) + rowBytes > total) continue;
        for (size_t line = 0; line < rowBytes; line += 64) __builtin_prefetch(bytes + at + line);
      }
    }
  }
  const bool stream = t_callerTarget && !(info.bigEndian && b > 1) &&
                      target.GetDataSize() >= kStreamTargetBytes;
  if (stream && gather && t_rowGroup) {
    for (int z = 0; z < size.z; ++z) {
      for (int y = 0; y < size.y; ++y) {
        const int64_t at = base + (start.z + z) * strides[2] + (start.y + y) * strides[3];
        if (at < 0 || static_cast<size_t>(at) + rowBytes > total) return false;
      }
    }
    RowGroup::Rows rows;
    rows.in = bytes + base + start.z * strides[2] + start.y * strides[3];
    rows.inRow = strides[3];
    rows.inPlane = strides[2];
    rows.out = targetData +
               (static_cast<uint64_t>(position.z) * targetSize.y + position.y) * targetStride +
               static_cast<uint64_t>(position.x) * b;
    rows.outRow = targetStride;
    rows.outPlane = static_cast<uint64_t>(targetSize.y) * targetStride;
    rows.rowBytes = rowBytes;
    rows.rows = size.y;
    rows.planes = size.z;
    t_rowGroup->Add(rows, std::move(keep));
    return true;
  }
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      uint8_t* out =
          targetData +
          (static_cast<uint64_t>(position.z + z) * targetSize.y + position.y + y) * targetStride +
          static_cast<uint64_t>(position.x) * b;
      const int64_t at = base + (start.z + z) * strides[2] + (start.y + y) * strides[3];
      if (at < 0 || static_cast<size_t>(at) + rowBytes > total) {
        FinishStreaming(stream);
        return false;
      }
      if (stream) {
        StreamRow(out, bytes + at, rowBytes);
        continue;
      }
      std::memcpy(out, bytes + at, rowBytes);
      if (info.bigEndian && b > 1) {
        for (size_t i = 0; i < rowBytes; i += b) std::reverse(out + i, out + i + b);
      }
    }
  }
  FinishStreaming(stream);
  return true;
}

}  // namespace

Zarr::AxesInfo ZarrReader::ChunkAxes(const Zarr::ArrayInfo& info) const {
  Zarr::AxesInfo axes = m_axes;
  if (info.fortranOrder) {
    for (int k = 0; k < 5; ++k) {
      if (axes[k] >= 0) axes[k] = axes.count - 1 - axes[k];
    }
  }
  return axes;
}

bool ZarrReader::DirectRowsLayout(const Zarr::ArrayInfo& info) const {
  return ChunkAxes(info).x == m_axes.count - 1 && Zarr::BytesPerVoxel(info.dataType) > 0;
}

Zarr::ChunkCache::Decoded ZarrReader::DecodeChunkV2(const std::wstring& key, int level) {
  const Zarr::ArrayInfo& info = m_levels[level];
  const boost::filesystem::path full = info.path / boost::filesystem::path(key);
  const uint64_t expected = ChunkBytes(info);
  const int attempts = m_store->GetReadAttempts();
  // The largest body a chunk can have; a remote store refuses a longer one.
  const uint64_t bound = info.compressor ? Zarr::EncodedBound(expected) : expected;
  Zarr::ChunkCache::Decoded decoded;
  // Blosc always decodes into bytes of its own, so a local chunk file can be
  // read into the thread's reused buffer and viewed from there.
  const bool threadFile = m_store->GetStoreType() == Zarr::FILE &&
                          dynamic_cast<const Zarr::BloscCodec*>(info.compressor.get()) &&
                          bound <= kThreadChunkBytes * 2;
  for (int a = 0; a < attempts; ++a) {
    Zarr::ReadOutcome outcome;
    SB::FileHandle handle;
    if (threadFile) {
      Zarr::KeyBytes& file = ChunkBuffers().file;
      if (m_store->ReadInto(full.wstring(), a > 0, outcome, bound, file)) {
        handle = SB::FileHandle(new SB::MemoryFileNoCopy(file.Data(), file.Size()), {});
      } else if (outcome.status == Zarr::ReadOutcome::FOUND) {
        // Found, but not read whole (or longer than any chunk): not decoded.
        ++m_chunksFound;
        decoded.problem = "could not be decoded";
        continue;
      }
    } else {
      handle = m_store->Read(full.wstring(), a > 0, outcome, bound);
    }
    if (outcome.status == Zarr::ReadOutcome::ABSENT) {
      ++m_chunksAbsent;
      decoded.problem.clear();
      decoded.absent = true;
      return decoded;
    }
    if (outcome.status == Zarr::ReadOutcome::FOUND) ++m_chunksFound;
    if (outcome.status != Zarr::ReadOutcome::FOUND || !handle.Valid()) {
      decoded.problem = ReadProblem(outcome);
      continue;
    }
    decoded.problem = "could not be decoded";
    // Between the compressor and the last filter the bytes may be larger
    // than the chunk (a compressor in the filter list); the end result may not.
    const uint64_t bound = info.filters.empty() ? expected : Zarr::EncodedBound(expected);
    if ((info.compressor || !info.filters.empty()) &&
        handle.GetSize() > Zarr::EncodedBound(expected)) {
      continue;
    }
    if (info.compressor && !info.compressor->Decode(handle, bound)) continue;
    bool filtered = true;
    for (size_t f = 0; f < info.filters.size() && filtered; ++f) {
      const bool last = f + 1 == info.filters.size();
      filtered = info.filters[f]->Decode(handle, last ? expected : bound);
    }
    if (!filtered) continue;
    if (handle.GetSize() != expected) continue;
    ++m_decodes;
    decoded.problem.clear();
    decoded.bytes = std::move(handle);
    return decoded;
  }
  return decoded;
}

std::string ZarrReader::PlaceChunkV2(const SB::FileHandle& chunk, const glm::ivec3& start,
                                     const glm::ivec3& size, int level, int channel, int frame,
                                     Raster& target, const glm::ivec3& position, bool shared) {
  const Zarr::ArrayInfo& info = m_levels[level];
  const Zarr::AxesInfo axes = ChunkAxes(info);
  if (CopyRowsDirect(chunk.GetPointerConst(), chunk.GetSize(), info, axes, start, size, channel,
                     frame, target, position)) {
    return {};
  }
  // The view reads through the handle's own position: a chunk that other
  // reads share is viewed through a private copy.
  SB::FileHandle own;
  if (shared) {
    if (!chunk.GetPointerConst()) return "could not be decoded";
    own = SB::FileHandle(new SB::MemoryFileCopy(chunk.GetPointerConst(), chunk.GetSize()),
                         chunk.GetPath());
    if (!own.Valid()) return "could not be decoded";
  }
  ZarrRaster view(shared ? own : chunk, info.dataType, info.chunkShape, axes);
  Raster raster = view.GetRaster(start, size, {channel}, frame);
  if (!raster.Valid()) return "could not be decoded";
  if (info.bigEndian) raster.FixBigEndian();
  target.Place(raster, position);
  return {};
}

const Zarr::BloscCodec* ZarrReader::InPlaceBlosc(const Zarr::ArrayInfo& info) const {
  const auto* blosc = dynamic_cast<const Zarr::BloscCodec*>(info.compressor.get());
  if (!blosc || !info.filters.empty() || !DirectRowsLayout(info)) return nullptr;
  const uint64_t expected = ChunkBytes(info);
  return expected > 0 && expected <= kThreadChunkBytes ? blosc : nullptr;
}

char* ZarrReader::FetchBloscChunkV2(const Zarr::BloscCodec& blosc, const std::wstring& key,
                                    int level, bool& absent, std::string& problem,
                                    const EncodedPlanes* planes,
                                    std::shared_ptr<const Zarr::EncodedBlocks>* kept) {
  const Zarr::ArrayInfo& info = m_levels[level];
  const boost::filesystem::path full = info.path / boost::filesystem::path(key);
  const uint64_t expected = ChunkBytes(info);
  const int attempts = m_store->GetReadAttempts();
  ThreadChunkBuffers& buffers = ChunkBuffers();
  absent = false;
  for (int a = 0; a < attempts; ++a) {
    Zarr::ReadOutcome outcome;
    const bool read = m_store->ReadInto(full.wstring(), a > 0, outcome,
                                        Zarr::EncodedBound(expected), buffers.file);
    if (outcome.status == Zarr::ReadOutcome::ABSENT) {
      ++m_chunksAbsent;
      problem.clear();
      absent = true;
      return nullptr;
    }
    if (outcome.status != Zarr::ReadOutcome::FOUND) {
      problem = ReadProblem(outcome);
      continue;
    }
    ++m_chunksFound;
    problem = "could not be decoded";
    // Decoded block by block when each block lies within the planes of this
    // read or wholly outside them (its first plane and its last, or the
    // array's end, fall on block ends): the other blocks are kept as stored
    // for the reads of their planes, and none is decoded twice.
    size_t blockBytes = 0, typeSize = 0;
    if (planes && kept && read &&
        Zarr::BloscCodec::DecodedSize(buffers.file.Data(), buffers.file.Size()) == expected &&
        Zarr::BloscCodec::BlockLayout(buffers.file.Data(), buffers.file.Size(), blockBytes,
                                      typeSize) &&
        planes->from % blockBytes == 0 && planes->from < planes->end &&
        (planes->end % blockBytes == 0 || planes->end == planes->arrayEnd)) {
      // The file buffer's bytes are the thread's to overwrite.
      char* file = buffers.file.Resize(buffers.file.Size());
      char* out = DecodeBlocksV2(file, buffers.file.Size(), blockBytes, *planes, *kept);
      if (!out) continue;
      ++m_decodes;
      ++m_blockwiseDecodes;
      problem.clear();
      return out;
    }
    Zarr::KeyBytes& into = buffers.decoded[t_rowGroup ? t_rowGroup->NextBuffer() : 0];
    char* out = read ? into.Resize(static_cast<size_t>(expected)) : nullptr;
    if (out && blosc.DecodeInto(buffers.file.Data(), buffers.file.Size(), out,
                                static_cast<size_t>(expected))) {
      ++m_decodes;
      problem.clear();
      return out;
    }
  }
  return nullptr;
}

std::string ZarrReader::ReadBloscChunkV2(const Zarr::BloscCodec& blosc, const std::wstring& key,
                                         const glm::ivec3& start, const glm::ivec3& size,
                                         int level, int channel, int frame, Raster& target,
                                         const glm::ivec3& position) {
  const Zarr::ArrayInfo& info = m_levels[level];
  bool absent = false;
  std::string problem;
  char* out = FetchBloscChunkV2(blosc, key, level, absent, problem);
  if (absent) {
    PlaceFillValue(size, level, target, position);
    return {};
  }
  if (!out) return problem;
  const size_t expected = static_cast<size_t>(ChunkBytes(info));
  if (CopyRowsDirect(out, expected, info, ChunkAxes(info), start, size, channel, frame, target,
                     position, true)) {
    return {};
  }
  SB::FileHandle view(new SB::MemoryFileNoCopy(static_cast<const char*>(out), expected), {});
  return PlaceChunkV2(view, start, size, level, channel, frame, target, position);
}

namespace {

// Whether a decoded chunk's z planes follow one another whole (z outside y
// outside x, one channel and time point), so some of them can be kept alone.
bool PlanesApart(const Zarr::ArrayInfo& info, const Zarr::AxesInfo& axes) {
  return axes.x == axes.count - 1 && axes.y >= 0 && axes.z >= 0 && axes.z < axes.y &&
         info.chunkShape.c == 1 && info.chunkShape.t == 1;
}

}  // namespace

Zarr::ChunkCache::Decoded ZarrReader::DecodeSharedBloscV2(
    const Zarr::BloscCodec& blosc, const std::wstring& key, const glm::ivec3& start,
    const glm::ivec3& size, const glm::ivec3& inArray, int level, int channel, int frame,
    Raster& target, const glm::ivec3& position, bool& placed) {
  placed = false;
  const Zarr::ArrayInfo& info = m_levels[level];
  const uint64_t expected = ChunkBytes(info);
  const Zarr::AxesInfo axes = ChunkAxes(info);
  Zarr::ChunkCache::Decoded decoded;
  // A read of whole planes may find the chunk's blocks within its planes:
  // the blocks of its other planes are then kept as stored, none decoded.
  const uint64_t planeBytes = expected / static_cast<uint64_t>(info.chunkShape.z);
  EncodedPlanes planes;
  planes.from = static_cast<uint64_t>(start.z) * planeBytes;
  planes.end = static_cast<uint64_t>(start.z + size.z) * planeBytes;
  planes.arrayEnd = static_cast<uint64_t>(inArray.z) * planeBytes;
  const bool wholePlanes = PlanesApart(info, axes) && start.x == 0 && start.y == 0 &&
                           size.x == inArray.x && size.y == inArray.y;
  char* out = FetchBloscChunkV2(blosc, key, level, decoded.absent, decoded.problem,
                                wholePlanes ? &planes : nullptr, &decoded.blocks);
  if (!out) return decoded;
  if (decoded.blocks) {
    // Only this read's planes were decoded.
    placed = CopyRowsDirect(out, static_cast<size_t>(planes.end - planes.from), info, axes,
                            glm::ivec3(start.x, start.y, 0), size, channel, frame, target, position,
                            true);
    if (!placed) {
      decoded = Zarr::ChunkCache::Decoded();
      decoded.problem = "could not be decoded";
    }
    return decoded;
  }
  placed = CopyRowsDirect(out, static_cast<size_t>(expected), info, axes, start, size, channel,
                          frame, target, position, true);
  // The planes this read took whole are not kept when they lie at one end of
  // the chunk: a conversion's layer of bricks thinner than the chunks takes
  // them and never comes back, and the next layer takes the rest. Those are
  // copied out now, past the caches, as the next layer comes long after.
  int first = 0;
  int end = 0;
  if (placed && wholePlanes) {
    if (start.z == 0 && size.z < inArray.z) {
      first = size.z;
      end = inArray.z;
    } else if (start.z > 0 && start.z + size.z >= inArray.z) {
      end = start.z;
    }
  }
  const uint64_t from = end > 0 ? static_cast<uint64_t>(first) * planeBytes : 0;
  const uint64_t bytes = end > 0 ? static_cast<uint64_t>(end - first) * planeBytes : expected;
  char* held = nullptr;
  SB::FileHandle kept = Zarr::SpareChunkBytes(static_cast<size_t>(bytes), held);
  if (!kept.Valid() || !held) {
    decoded.problem = "could not be decoded";
    return decoded;
  }
  StreamRow(reinterpret_cast<uint8_t*>(held), out + from, static_cast<size_t>(bytes));
  FinishStreaming(true);
  decoded.problem.clear();
  decoded.bytes = std::move(kept);
  decoded.heldFirst = end > 0 ? first : 0;
  decoded.heldEnd = end;
  return decoded;
}

char* ZarrReader::DecodeBlocksV2(char* data, size_t size, size_t blockBytes,
                                 const EncodedPlanes& planes,
                                 std::shared_ptr<const Zarr::EncodedBlocks>& kept) {
  constexpr size_t kOneHeader = Zarr::BloscCodec::kOneBlockHeader;
  const size_t decodedBytes = Zarr::BloscCodec::DecodedSize(data, size);
  const size_t blocks = (decodedBytes + blockBytes - 1) / blockBytes;
  const size_t from = static_cast<size_t>(planes.from);
  const size_t end = static_cast<size_t>(std::min<uint64_t>(planes.end, decodedBytes));
  struct Span {
    size_t block = 0;
    size_t begin = 0;
    size_t length = 0;
    char header[kOneHeader];
  };
  // This read's blocks, and those of the other planes inside the array.
  std::vector<Span> own, others;
  for (size_t j = 0; j < blocks; ++j) {
    const bool mine = (j + 1) * blockBytes > from && j * blockBytes < end;
    const bool other =
        (j + 1) * blockBytes <= from || (j * blockBytes >= end && j * blockBytes < planes.arrayEnd);
    if (!mine && !other) continue;
    Span span;
    span.block = j;
    if (!Zarr::BloscCodec::BlockSpan(data, size, j, span.begin, span.length, span.header) ||
        span.begin < kOneHeader) {
      return nullptr;
    }
    (mine ? own : others).push_back(span);
  }
  // The other blocks are kept, each a buffer of its own, written past the
  // caches: their reads come a layer later.
  auto blocksKept = std::make_shared<Zarr::EncodedBlocks>();
  blocksKept->blockBytes = blockBytes;
  blocksKept->decodedBytes = decodedBytes;
  blocksKept->at.assign(blocks, {0, 0});
  if (!others.empty()) {
    const size_t bound = Zarr::BloscCodec::OneBlockBound(blockBytes);
    char* held = nullptr;
    blocksKept->bytes = Zarr::SpareChunkBytes(others.size() * bound, held);
    if (!blocksKept->bytes.Valid() || !held) return nullptr;
    uint64_t offset = 0;
    for (const Span& span : others) {
      auto* out = reinterpret_cast<uint8_t*>(held + offset);
      StreamRow(out, span.header, kOneHeader);
      StreamRow(out + kOneHeader, data + span.begin, span.length);
      blocksKept->at[span.block] = {offset, kOneHeader + span.length};
      offset += bound;
    }
    FinishStreaming(true);
  }
  // This read's blocks are decoded where they lie in the thread's file
  // buffer, each behind its header written over the bytes before it: in the
  // order they are stored, those belong to a block decoded or kept already
  // (or to the chunk's header, read above).
  std::sort(own.begin(), own.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  ThreadChunkBuffers& buffers = ChunkBuffers();
  Zarr::KeyBytes& into = buffers.decoded[t_rowGroup ? t_rowGroup->NextBuffer() : 0];
  char* out = into.Resize(end - from);
  if (!out) return nullptr;
  for (const Span& span : own) {
    const size_t first = span.block * blockBytes;
    const size_t bytes = std::min(blockBytes, decodedBytes - first);
    char* one = data + span.begin - kOneHeader;
    std::memcpy(one, span.header, kOneHeader);
    // A block reaching past the array's end is decoded whole aside.
    char* at = out + (first - from);
    char* whole = first + bytes <= end ? at : buffers.partBlock.Resize(bytes);
    if (!whole || !Zarr::BloscCodec::DecodeOneBlock(one, kOneHeader + span.length, whole, bytes)) {
      return nullptr;
    }
    if (whole != at) std::memcpy(at, whole, end - first);
  }
  kept = std::move(blocksKept);
  return out;
}

std::string ZarrReader::PlaceBloscBlocksV2(const Zarr::EncodedBlocks& blocks,
                                           const std::wstring& key, const glm::ivec3& start,
                                           const glm::ivec3& size, int level, int channel,
                                           int frame, Raster& target, const glm::ivec3& position) {
  const Zarr::ArrayInfo& info = m_levels[level];
  const uint64_t planeBytes = ChunkBytes(info) / static_cast<uint64_t>(info.chunkShape.z);
  const size_t from = static_cast<size_t>(static_cast<uint64_t>(start.z) * planeBytes);
  const size_t end = static_cast<size_t>(static_cast<uint64_t>(start.z + size.z) * planeBytes);
  const size_t blockBytes = static_cast<size_t>(blocks.blockBytes);
  const char* bytes = blocks.bytes.GetPointerConst();
  if (blockBytes == 0 || end > blocks.decodedBytes) return "could not be decoded";
  for (size_t j = from / blockBytes; j * blockBytes < end; ++j) {
    // Planes whose blocks went with the read that fetched the chunk (a
    // read of them again) are read on their own.
    if (j >= blocks.at.size() || blocks.at[j].second == 0 || !bytes) {
      return ReadChunkV2(key, start, size, level, channel, frame, target, position);
    }
  }
  ThreadChunkBuffers& buffers = ChunkBuffers();
  Zarr::KeyBytes& into = buffers.decoded[t_rowGroup ? t_rowGroup->NextBuffer() : 0];
  char* out = into.Resize(end - from);
  if (!out) return "could not be decoded";
  for (size_t j = from / blockBytes; j * blockBytes < end; ++j) {
    const size_t first = j * blockBytes;
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(blockBytes, blocks.decodedBytes - first));
    const size_t skip = from > first ? from - first : 0;
    const size_t take = std::min(end, first + count) - (first + skip);
    char* at = out + (first + skip - from);
    char* whole = skip == 0 && take == count ? at : buffers.partBlock.Resize(count);
    if (!whole ||
        !Zarr::BloscCodec::DecodeOneBlock(bytes + blocks.at[j].first,
                                          static_cast<size_t>(blocks.at[j].second), whole, count)) {
      return "could not be decoded";
    }
    if (whole != at) std::memcpy(at, whole + skip, take);
  }
  if (!CopyRowsDirect(out, end - from, info, ChunkAxes(info), glm::ivec3(start.x, start.y, 0), size,
                      channel, frame, target, position, true)) {
    return "could not be decoded";
  }
  return {};
}

std::string ZarrReader::ReadChunkV2(const std::wstring& key, const glm::ivec3& start,
                                    const glm::ivec3& size, int level, int channel, int frame,
                                    Raster& target, const glm::ivec3& position) {
  // A local store's file: a remote store's answers keep their own path.
  const Zarr::BloscCodec* blosc =
      m_store->GetStoreType() == Zarr::FILE ? InPlaceBlosc(m_levels[level]) : nullptr;
  if (blosc) {
    return ReadBloscChunkV2(*blosc, key, start, size, level, channel, frame, target, position);
  }
  const Zarr::ChunkCache::Decoded decoded = DecodeChunkV2(key, level);
  if (!decoded.problem.empty()) return decoded.problem;
  if (!decoded.absent) {
    return PlaceChunkV2(decoded.bytes, start, size, level, channel, frame, target, position);
  }
  PlaceFillValue(size, level, target, position);
  return {};
}

void ZarrReader::PlaceFillValue(const glm::ivec3& size, int level, Raster& target,
                                const glm::ivec3& position) const {
  // Absent: the fill value, as the format defines it.
  Raster fill = Raster::ConstructEmpty(
      ProjectIO::DataTypeAndChannelToRasterType(m_levels[level].dataType, ProjectIO::SingleChannel),
      size);
  FillWithFillValue(fill, level);
  target.Place(fill, position);
}

std::string ZarrReader::ReadSharedChunk(const std::wstring& key, const glm::ivec3& start,
                                        const glm::ivec3& size, const glm::ivec3& inArray,
                                        int level, int channel, int frame, Raster& target,
                                        const glm::ivec3& position, bool* deferred) {
  const Zarr::ArrayInfo& info = m_levels[level];
  Zarr::ChunkCache::Key cacheKey;
  cacheKey.level = level;
  cacheKey.chunk = key;
  // A format-2 chunk is kept whole (every channel and time point it holds);
  // format 3 decodes one channel and time point at a time.
  int planes = inArray.z;
  int firstPlane = start.z;
  if (m_zarrVersion == 3) {
    cacheKey.channel = channel;
    cacheKey.frame = frame;
  } else {
    const int channels = std::max(1, static_cast<int>(info.chunkShape.c));
    planes = inArray.z * channels * std::max(1, static_cast<int>(info.chunkShape.t));
    firstPlane = (frame * channels + channel) * inArray.z + start.z;
  }
  bool decodedHere = false;
  // Set when the decode below placed this read's own part already.
  bool placed = false;
  // A read of a quarter of the chunk's planes or more (a layer of bricks)
  // decodes through the thread's buffers: the next reads of the chunk come a
  // whole layer later, from memory anyway. Thinner reads (planes) are
  // followed at once by the reads of the next planes, which find the chunk
  // still in the shared caches when it is decoded straight into its kept
  // buffer.
  const Zarr::BloscCodec* blosc = m_zarrVersion != 3 && m_store->GetStoreType() == Zarr::FILE &&
                                          static_cast<int64_t>(size.z) * 4 >= inArray.z
                                      ? InPlaceBlosc(info)
                                      : nullptr;
  const Zarr::ChunkCache::DecodedPtr decoded = m_chunkCache->Get(
      cacheKey, planes,
      [&] {
        if (blosc) {
          return DecodeSharedBloscV2(*blosc, key, start, size, inArray, level, channel, frame,
                                     target, position, placed);
        }
        if (m_zarrVersion != 3) {
          Zarr::ChunkCache::Decoded chunk = DecodeChunkV2(key, level);
          // Several reads copy rows out of it at once: the bytes are held in
          // memory (a chunk stored without compression is still a file).
          if (chunk.problem.empty() && !chunk.absent && !chunk.bytes.GetPointerConst()) {
            const size_t bytes = chunk.bytes.GetSize();
            SB::FileHandle memory(new SB::MemoryFileCopy(nullptr, bytes), chunk.bytes.GetPath());
            chunk.bytes.Seek(0);
            if (!memory.Valid() || !chunk.bytes.Read(memory.GetPointer(), bytes)) {
              chunk = Zarr::ChunkCache::Decoded();
              chunk.problem = "could not be read";
            } else {
              chunk.bytes = std::move(memory);
            }
          }
          return chunk;
        }
        Zarr::ChunkCache::Decoded whole;
        whole.raster = ReadChunkV3(
            key, glm::ivec3(0), glm::ivec3(info.chunkShape.x, info.chunkShape.y, info.chunkShape.z),
            level, channel, frame, whole.problem);
        // ReadChunkV3 gives the fill value for an absent chunk: kept as it is.
        return whole;
      },
      decodedHere, deferred == nullptr);
  if (!decoded) {
    *deferred = true;  // another read is decoding it
    return {};
  }
  if (decodedHere) ++m_sharedDecodes;
  // Planes the decoding read took for itself and did not keep (a read of
  // them again) are read on their own.
  const bool held = placed || decoded->heldEnd == 0 ||
                    (start.z >= decoded->heldFirst && start.z + size.z <= decoded->heldEnd);
  if (!held) {
    const std::string problem =
        ReadChunkV2(key, start, size, level, channel, frame, target, position);
    if (!problem.empty()) return problem;
  } else if (!decodedHere) {
    // Counted once per read, as an unshared read counts it.
    if (decoded->absent) {
      ++m_chunksAbsent;
    } else if (decoded->problem.empty()) {
      ++m_chunksFound;
    }
  }
  if (!decoded->problem.empty()) return decoded->problem;
  if (!held || placed) {
    // Placed already, by the decode or by the read on its own.
  } else if (decoded->absent) {
    PlaceFillValue(size, level, target, position);
  } else if (m_zarrVersion == 3) {
    const Raster part = decoded->raster.Crop(start, size);
    if (!part.Valid() || part.GetSize() != size) return "could not be decoded";
    target.Place(part, position);
  } else if (decoded->blocks) {
    const std::string problem = PlaceBloscBlocksV2(*decoded->blocks, key, start, size, level,
                                                   channel, frame, target, position);
    if (!problem.empty()) return problem;
  } else if (decoded->heldEnd > 0) {
    // Only the kept planes are in memory: rows come straight out of them.
    const glm::ivec3 inHeld(start.x, start.y, start.z - decoded->heldFirst);
    if (!CopyRowsDirect(decoded->bytes.GetPointerConst(), decoded->bytes.GetSize(), info,
                        ChunkAxes(info), inHeld, size, channel, frame, target, position, true,
                        decoded)) {
      const std::string problem =
          ReadChunkV2(key, start, size, level, channel, frame, target, position);
      if (!problem.empty()) return problem;
    }
  } else {
    const std::string problem =
        PlaceChunkV2(decoded->bytes, start, size, level, channel, frame, target, position, true);
    if (!problem.empty()) return problem;
  }
  // Planes taken whole are passed: once all are, the chunk goes.
  if (start.x == 0 && start.y == 0 && size.x == inArray.x && size.y == inArray.y) {
    m_chunkCache->Passed(cacheKey, firstPlane, size.z);
  }
  return {};
}

Raster ZarrReader::ReadChunkV3(const std::wstring& key, const glm::ivec3& start,
                               const glm::ivec3& size, int level, int channel, int frame,
                               std::string& problem) {
  const Zarr::ArrayInfo& info = m_levels[level];
  const boost::filesystem::path full = info.path / boost::filesystem::path(key);
  const int attempts = m_store->GetReadAttempts();
  problem.clear();
  for (int a = 0; a < attempts; ++a) {
    Zarr::ReadOutcome outcome;
    SB::FileHandle handle =
        m_store->Read(full.wstring(), a > 0, outcome, info.codecs.GetMaxEncodedSize());
    if (outcome.status == Zarr::ReadOutcome::ABSENT) {
      ++m_chunksAbsent;
      problem.clear();
      break;
    }
    if (outcome.status == Zarr::ReadOutcome::FOUND) ++m_chunksFound;
    if (outcome.status != Zarr::ReadOutcome::FOUND || !handle.Valid()) {
      problem = ReadProblem(outcome);
      continue;
    }
    problem = "could not be decoded";
    if (handle.GetSize() > info.codecs.GetMaxEncodedSize()) continue;
    Raster raster = info.codecs.DecodeRegion(handle, start, size, channel, frame);
    if (raster.Valid() && raster.GetSize() == size) {
      ++m_decodes;
      problem.clear();
      return raster;
    }
  }
  if (!problem.empty()) return Raster();
  Raster fill = Raster::ConstructEmpty(
      ProjectIO::DataTypeAndChannelToRasterType(info.dataType, ProjectIO::SingleChannel), size);
  FillWithFillValue(fill, level);
  return fill;
}

void ZarrReader::RecordLostChunk(const std::string& entry, LostChunks& lost) {
  {
    std::lock_guard<std::mutex> lock(m_lostMutex);
    if (m_lostChunks.insert(entry).second) {
      Print(2, "Zarr chunk %s; its voxels are lost", entry.c_str());
    }
  }
  std::lock_guard<std::mutex> lock(lost.mutex);
  lost.entries.push_back(entry);
}

std::string ZarrReader::GetNoChunkWarning() const {
  const uint64_t absent = m_chunksAbsent.load();
  if (m_chunksFound.load() > 0 || absent == 0) return {};
  return "no chunk of the Zarr store " + m_location + " was found: all " + std::to_string(absent) +
         " chunk(s) read are absent and read as the fill value";
}

std::vector<std::string> ZarrReader::GetLostChunks() const {
  std::lock_guard<std::mutex> lock(m_lostMutex);
  return std::vector<std::string>(m_lostChunks.begin(), m_lostChunks.end());
}

// ---- Factories --------------------------------------------------------------

DataProvider OpenZarr(const std::string& path) {
  auto reader = std::make_shared<ZarrReader>();
  if (!reader->OpenFileDeprecated(path)) return DataProvider();
  return DataProvider(reader);
}

DataProvider OpenZarrStore(const std::string& location) {
  auto reader = std::make_shared<ZarrReader>();
  if (!reader->OpenFile(location, "")) return DataProvider();
  return DataProvider(reader);
}

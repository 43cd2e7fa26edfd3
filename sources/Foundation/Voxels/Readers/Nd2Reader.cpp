/*
 * Turns one ND2 file into Rasters by driving the vendor library's C calls. OpenFile loads the
 * library, opens the file, then reads attributes, metadata and loop sizes into members; the block
 * reader relies on these for its bounds, buffer size and picture numbers. The file handle doubles
 * as the "open" flag, so a failure after opening goes through Fail, which closes it again.
 * ReadBlock fetches whole pictures, one per plane, into a reused buffer and cuts the requested
 * rectangle out of each.
 */
#include "Foundation/Voxels/Readers/Nd2Reader.h"

#include <cstring>
#include <stdexcept>

#include <json/json.h>

#include "Foundation/Voxels/Readers/VendorLibrarySetting.h"
#include "SBFramework/SBAssert.h"

namespace {

const char* const kSetting = "nd2LibraryPath";

// Parses library text as JSON; false with `why` when it is not.
bool ParseJson(const char* text, Json::Value& value, std::string& why) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // parse takes an end pointer, hence the strlen; the text must be non-null and zero-terminated.
    if (!reader->parse(text, text + std::strlen(text), &value, &errors)) {
      why = errors;
      return false;
    }
  } catch (const std::exception& e) {
    // JsonCpp raises rather than reports some faults (nesting too deep).
    why = e.what();
    return false;
  }
  return true;
}

// An optional integer member: false when present but not an integer.
bool IntMember(const Json::Value& object, const char* key, int& value, bool& present) {
  // The isObject test comes first because JsonCpp raises when a name is looked up in a value such
  // as a number or string. An absent member returns true and leaves `value` alone, so the caller's
  // default survives; callers that require the member must test `present` as well.
  present = object.isObject() && object.isMember(key);
  if (!present) return true;
  const Json::Value& member = object[key];
  if (!member.isInt()) return false;
  value = member.asInt();
  return true;
}

}  // namespace

namespace Nd2 {

bool ParseAttributes(const char* text, Attributes& attributes, std::string& why) {
  Json::Value root;
  if (!ParseJson(text, root, why)) return false;
  if (!root.isObject()) {
    why = "not a JSON object";
    return false;
  }
  bool present = false;
  // The order within this condition matters: IntMember fills `present` and the value, and only
  // then are they tested. A missing width therefore fails on !present, and a width of 0 on the
  // range test.
  if (!IntMember(root, "widthPx", attributes.width, present) || !present ||
      attributes.width <= 0 || !IntMember(root, "heightPx", attributes.height, present) ||
      !present || attributes.height <= 0) {
    why = "no positive \"widthPx\" and \"heightPx\"";
    return false;
  }
  attributes.bitsPerComponent = 0;
  // A reference, not a copy: the condition below reads `bits` after IntMember has written the
  // member. 12 passes through the 9-16 range, 24 is refused, and an absent member keeps the 0 set
  // above.
  const int& bits = attributes.bitsPerComponent;
  if (!IntMember(root, "bitsPerComponentInMemory", attributes.bitsPerComponent, present) ||
      (present && !(bits == 8 || bits == 32 || (bits > 8 && bits <= 16)))) {
    why = "unsupported \"bitsPerComponentInMemory\"";
    return false;
  }
  attributes.components = 1;
  if (!IntMember(root, "componentCount", attributes.components, present) ||
      (present && (attributes.components < 1 || attributes.components > 4))) {
    why = "\"componentCount\" outside 1-4";
    return false;
  }
  return true;
}

bool ParseMetadata(const char* text, glm::vec3& voxelSize, std::string& why) {
  Json::Value metadata;
  if (!ParseJson(text, metadata, why)) return false;
  // Both branches yield a reference to a living value, the member or JsonCpp's shared null, so
  // nothing dangles. Null then fails isArray below, which treats a missing or odd "channels" as no
  // calibration rather than as an error.
  const Json::Value& channels =
      metadata.isObject() ? metadata["channels"] : Json::Value::nullSingleton();
  if (!channels.isArray() || channels.empty() || !channels[0].isObject() ||
      !channels[0].isMember("volume")) {
    return true;
  }
  const Json::Value& volume = channels[0]["volume"];
  const Json::Value& calibration =
      volume.isObject() ? volume["axesCalibration"] : Json::Value::nullSingleton();
  // Null covers both a missing calibration and an explicit JSON null; the loop then reads three
  // zeros. Another type that is not an array is an error.
  if (!calibration.isNull() && !calibration.isArray()) {
    why = "\"axesCalibration\" is not an array";
    return false;
  }
  // Collected in a local so that a bad element leaves the caller's voxelSize untouched. For
  // example [0.5, 0.5] gives (0.5, 0.5, 0), because the third element is missing.
  glm::vec3 size(0.0f);
  for (int i = 0; i < 3; ++i) {
    const Json::Value& element =
        calibration.isArray() && static_cast<Json::ArrayIndex>(i) < calibration.size()
            ? calibration[i]
            : Json::Value::nullSingleton();
    if (!element.isNull() && !element.isNumeric()) {
      why = "a voxel size that is not a number";
      return false;
    }
    size[i] = element.isNull() ? 0.0f : element.asFloat();
  }
  voxelSize = size;
  return true;
}

}  // namespace Nd2

Nd2Reader::Nd2Reader() = default;

Nd2Reader::~Nd2Reader() { Close(); }

// The handle is closed through the library that opened it, so this must run before m_calls is
// replaced. Clearing the handle makes a second call harmless and marks the reader as closed.
void Nd2Reader::Close() {
  if (m_file != nullptr && m_calls) m_calls->FileClose(m_file);
  m_file = nullptr;
}

// Puts the reader into its closed state: size 0, one frame, m_error set. Returns false in every
// case; OpenFile ignores the result and returns by itself.
bool Nd2Reader::Fail(const std::string& message) {
  Close();
  m_error = message;
  m_width = m_height = m_planes = 0;
  m_frames = 1;
  Print(LOG_ERROR, "%s", message.c_str());
  PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
  return false;
}

void Nd2Reader::OpenFile(const std::string& path) {
  // Closes the former file while m_calls still points at the library that opened it; the
  // assignment below may replace that pointer.
  Close();
  m_error.clear();
  std::string why;
  m_calls = VendorLibraries::LoadFromSetting<Platform::Nd2Library>(kSetting, why);
  if (!m_calls) {
    Fail(VendorLibraries::MissingLibraryMessage(path, "ND2", "ND2 read", kSetting, why));
    return;
  }
  m_file = m_calls->FileOpenForReadUtf8(path.c_str());
  if (m_file == nullptr) {
    Fail("The ND2 read library could not open " + path);
    return;
  }

  // Attributes: geometry and sample format; metadata: the voxel size.
  char* text = m_calls->FileGetAttributes(m_file);
  Nd2::Attributes attributes;
  const bool parsed = text != nullptr && Nd2::ParseAttributes(text, attributes, why);
  // The text belongs to the library and is given back before any exit. ParseAttributes has already
  // copied what it needs into `attributes` and `why`; afterwards `text` is only compared with
  // null.
  m_calls->FileFreeString(text);
  if (!parsed) {
    Fail("The ND2 attributes of " + path + " cannot be used: " +
         (text == nullptr ? std::string("the library gave none") : why));
    return;
  }
  m_width = attributes.width;
  m_height = attributes.height;
  m_bitsPerComponent = attributes.bitsPerComponent;
  m_components = attributes.components;
  // Defaults for a file without the matching loops: one plane, one frame. Resetting them here also
  // keeps the values of a previously opened file from carrying over.
  m_planes = 1;
  m_frames = 1;
  m_timeOuter = true;
  // The voxel size stays 1 when there is no metadata text or it has no channel volume, since
  // ParseMetadata then leaves it alone.
  m_voxelSize = glm::vec3(1.0f);
  text = m_calls->FileGetMetadata(m_file);
  const bool metadataOk = text == nullptr || Nd2::ParseMetadata(text, m_voxelSize, why);
  m_calls->FileFreeString(text);
  if (!metadataOk) {
    Fail("The ND2 metadata of " + path + " cannot be used: " + why);
    return;
  }

  // Loops: the time loop's position among them decides the picture order.
  const uint32_t loops = m_calls->FileGetCoordSize(m_file);
  bool zSeen = false;
  for (uint32_t i = 0; i < loops; ++i) {
    char type[128] = {};
    const uint32_t loopSize = m_calls->FileGetCoordInfo(m_file, i, type, sizeof type);
    // Forces a terminator, so strcmp stays inside the buffer even if the library filled it
    // completely.
    type[sizeof type - 1] = '\0';
    if (std::strcmp(type, "TimeLoop") == 0) {
      m_frames = static_cast<int>(loopSize);
      // The loops are taken as listed from outermost to innermost. A time loop met before the z
      // loop is the outer one; met after it, time runs fastest.
      m_timeOuter = !zSeen;
    } else if (std::strcmp(type, "ZStackLoop") == 0) {
      m_planes = static_cast<int>(loopSize);
      zSeen = true;
    }
  }
}

// With 5 planes and 3 frames, plane 1 of frame 2 is picture 1 + 2 * 5 = 11 when time is the outer
// loop, and 1 * 3 + 2 = 5 when z is. Arguments are not checked here; ReadBlock does that first.
int Nd2Reader::SequenceIndex(int z, int t) const {
  return m_timeOuter ? z + t * m_planes : z * m_frames + t;
}

ProjectIO::DataType Nd2Reader::GetDataType() const {
  if (m_bitsPerComponent == 8) return ProjectIO::UINT8;
  if (m_bitsPerComponent == 32) return ProjectIO::FLOAT;
  // Covers 9 to 16 bits and the absent value 0, which ReadBlock likewise requests as 16 bits.
  return ProjectIO::UINT16;
}

ProjectIO::Channels Nd2Reader::GetChannelsCount() const {
  return m_components >= 2 && m_components <= 4 ? static_cast<ProjectIO::Channels>(m_components)
                                                 : ProjectIO::SingleChannel;
}

Raster Nd2Reader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) {
  // Held for the whole read, because the calls below share one file handle.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file == nullptr) return {};
  if (offset.x < 0 || offset.y < 0 || offset.z < 0 || size.x <= 0 || size.y <= 0 ||
      size.z <= 0 || offset.x + size.x > m_width || offset.y + size.y > m_height ||
      offset.z + size.z > m_planes || frame < 0 || frame >= m_frames) {
    VLASSERT(false, "ND2 block outside the image");
    return {};
  }
  Raster raster = Raster::ConstructEmpty(
      ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()), size);
  if (!raster.Valid()) return {};
  const int bits = m_bitsPerComponent == 0 ? 16 : m_bitsPerComponent;
  LIMPICTURE picture{};
  m_calls->InitPicture(&picture, static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height),
                       static_cast<uint32_t>(bits), static_cast<uint32_t>(m_components));
  const size_t voxelBytes = static_cast<size_t>(raster.GetBytesPerVoxel());
  const size_t rowBytes = voxelBytes * static_cast<size_t>(size.x);
  // The picture's own row pitch, and never less than a whole row of it.
  const size_t pitch = picture.uiWidthBytes;
  // These tests keep the memcpy below within the buffer: a row must hold a full line of voxels and
  // the buffer must hold every row. At 100 voxels of 6 bytes the pitch must be at least 600; a
  // larger, padded pitch is accepted.
  if (picture.pImageData == nullptr || pitch < voxelBytes * static_cast<size_t>(m_width) ||
      picture.uiSize < pitch * static_cast<size_t>(m_height)) {
    m_calls->DestroyPicture(&picture);
    Print(LOG_ERROR, "The ND2 read library gave no picture buffer for %dx%d.", m_width, m_height);
    return {};
  }
  for (int v = 0; v < size.z; ++v) {
    const int index = SequenceIndex(offset.z + v, frame);
    if (m_calls->FileGetImageData(m_file, static_cast<uint32_t>(index), &picture) != 0) {
      // Never hand out what the buffer held before.
      Print(LOG_ERROR, "The ND2 read library failed to deliver picture %d (plane %d, frame %d).",
            index, offset.z + v, frame);
      // The picture buffer has to be destroyed on each way out after InitPicture, here as well as
      // at the end.
      m_calls->DestroyPicture(&picture);
      return {};
    }
    const auto* source = static_cast<const uint8_t*>(picture.pImageData);
    for (int r = 0; r < size.y; ++r) {
      // Rows step by the picture's pitch, columns by voxel size. With offset (10, 2), a pitch of
      // 608 and 6-byte voxels, the first row starts at 2 * 608 + 10 * 6 = byte 1276.
      std::memcpy(raster.GetScanLinePtr(r, v),
                  source + static_cast<size_t>(offset.y + r) * pitch +
                      static_cast<size_t>(offset.x) * voxelBytes,
                  rowBytes);
    }
  }
  m_calls->DestroyPicture(&picture);
  return raster;
}

DataProvider OpenNd2(std::string path) {
  auto reader = std::make_shared<Nd2Reader>();
  reader->OpenFile(path);
  if (!reader->LastOpenFileSucceeded()) throw std::runtime_error(reader->LastError());
  return DataProvider(reader);
}

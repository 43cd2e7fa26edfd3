/*
 * Converts the shared JSON state of a session into checked project settings, and project values
 * back into JSON. DecodeSharedProjectSettings picks the key names for the main or the attached
 * project, then hands each item to a reader that tests type, size and range before anything is
 * stored. An absent item quietly keeps its "not set" value; a malformed one is logged and dropped
 * whole, and the remaining items are still read. The encoders produce the layouts these readers
 * accept, so a change of layout has to be made on both sides.
 */
#include "Projects/SharedProjectSettings.h"

#include <cmath>
#include <exception>
#include <memory>
#include <sstream>

#include <json/json.h>

#include "SBFramework/SBAssert.h"

namespace {

// ReadCutPlanes checks list lengths against this and then indexes arrays of ten elements, so
// raising it without enlarging those arrays would write past their ends.
constexpr Json::ArrayIndex kSlots = 10;
// Anchor lists of a transfer function: far more than any editor makes.
constexpr Json::ArrayIndex kMaxAnchors = 256;
// A palette is a strip or a small image; 1 MiB bounds what a peer can make us hold.
constexpr uint64_t kMaxPaletteBytes = 1u << 20;
constexpr size_t kMaxText = 1u << 20;
constexpr int kRenderIdLimit = 100;  // 0..99 are render indices, 100 the V2 form of 0

void Ignored(const char* item, const std::string& why) {
  Print(LOG_WARNING, "Shared setting \"%s\" ignored: %s", item, why.c_str());
}

// JsonCpp's asInt throws when a value does not fit, so the readers call this first. A whole number
// written as 3.0 also counts as an integer in JsonCpp.
bool IsInt(const Json::Value& v) { return v.isInt() || (v.isUInt() && v.asUInt() <= 0x7fffffffu); }

// The range is tested on the double, before narrowing, because a value such as 1e300 is finite as
// a double but has no float equivalent. The limit lies just under the largest float, about 3.4e38.
// On failure out is left as it was.
bool FiniteFloat(const Json::Value& v, float& out) {
  if (!v.isNumeric()) return false;
  const double d = v.asDouble();
  if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return false;
  out = static_cast<float>(d);
  return true;
}

// An integer item in [low, high]; -1 ("not set") passes too.
int ReadId(const Json::Value& state, const char* item, int low, int high) {
  // Indexing a const JsonCpp object with an unknown key yields null, so a missing item and an
  // explicit null both end as "not set". Indexing anything but an object or null would throw,
  // which is why the decoder checks the state's type first.
  const Json::Value& v = state[item];
  if (v.isNull()) return -1;
  if (!IsInt(v)) {
    Ignored(item, "not an integer");
    return -1;
  }
  const int id = v.asInt();
  if (id != -1 && (id < low || id > high)) {
    Ignored(item, "value " + std::to_string(id) + " is outside " + std::to_string(low) + " to " +
                      std::to_string(high));
    return -1;
  }
  return id;
}

// An empty result covers absent, rejected and truly empty text alike; callers cannot tell them
// apart.
std::string ReadText(const Json::Value& state, const char* item) {
  const Json::Value& v = state[item];
  if (v.isNull()) return {};
  if (!v.isString()) {
    Ignored(item, "not text");
    return {};
  }
  std::string text = v.asString();
  if (text.size() > kMaxText) {
    Ignored(item, "text of " + std::to_string(text.size()) + " bytes");
    return {};
  }
  return text;
}

// The text is parsed only to prove that it is a JSON object; the parsed tree is discarded and the
// original text is returned unchanged. Text such as "[1]" parses but is refused, since its top
// level is a list.
std::string ReadUniforms(const Json::Value& state, const char* item) {
  std::string text = ReadText(state, item);
  if (text.empty()) return text;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Limits how deeply the text may nest, because the parser recurses once per level and very deep
  // input could otherwise exhaust the stack.
  builder["stackLimit"] = 32;
  Json::Value parsed;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parses = false;
  try {
    parses = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const std::exception& error) {  // nesting past the stack limit throws
    errors = error.what();
  }
  if (!parses) {
    Ignored(item, "the text does not parse as JSON (" + errors.substr(0, 200) + ")");
    return {};
  }
  if (!parsed.isObject()) {
    Ignored(item, "the text is not a JSON object");
    return {};
  }
  return text;
}

// The four ids are taken together or not at all. Four times -1 means "not set" and passes without
// a warning, but a mixture such as 2, -1, 3, 4 is refused by the second loop. Values collect in a
// separate array, so each early return still hands back four times -1.
std::array<int32_t, 4> ReadColorIds(const Json::Value& state, const char* item) {
  std::array<int32_t, 4> ids{-1, -1, -1, -1};
  const Json::Value& v = state[item];
  if (v.isNull()) return ids;
  if (!v.isArray() || v.size() != 4) {
    Ignored(item, "not a list of four colour ids");
    return ids;
  }
  std::array<int32_t, 4> read{};
  bool allUnset = true;
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    if (!IsInt(v[i])) {
      Ignored(item, "entry " + std::to_string(i) + " is not an integer");
      return ids;
    }
    read[i] = v[i].asInt();
    allUnset = allUnset && read[i] == -1;
  }
  if (allUnset) return ids;
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    if (read[i] < 0 || read[i] > 9) {
      Ignored(item, "colour id " + std::to_string(read[i]) + " is outside 0 to 9");
      return ids;
    }
  }
  return read;
}

void ReadCutPlanes(const Json::Value& state, const char* item, SharedProjectSettings& out) {
  const Json::Value& v = state[item];
  if (v.isNull()) return;
  // A value that is not an object gets the null singleton for both lists, since indexing it by
  // name would throw. Both branches are references to existing values, so nothing is copied and
  // nothing dangles.
  const Json::Value& planes = v.isObject() ? v["planes"] : Json::Value::nullSingleton();
  const Json::Value& channels = v.isObject() ? v["channels"] : Json::Value::nullSingleton();
  if (!planes.isArray() || !channels.isArray()) {
    Ignored(item, "not an object of \"planes\" and \"channels\" lists");
    return;
  }
  if (planes.size() > kSlots || channels.size() > kSlots) {
    Ignored(item, "lists of " + std::to_string(planes.size()) + " planes and " +
                      std::to_string(channels.size()) + " masks; at most ten slots exist");
    return;
  }
  // Filled locally and copied to the result only after both lists have passed, so a bad entry late
  // in a list cannot leave a half-updated set of planes.
  std::array<glm::vec4, 10> readPlanes{};
  std::array<uint8_t, 10> readChannels{};
  for (Json::ArrayIndex i = 0; i < planes.size(); ++i) {
    const Json::Value& p = planes[i];
    if (!p.isArray() || p.size() != 4) {
      Ignored(item, "plane " + std::to_string(i) + " is not four numbers");
      return;
    }
    for (Json::ArrayIndex c = 0; c < 4; ++c) {
      if (!FiniteFloat(p[c], readPlanes[i][static_cast<int>(c)])) {
        Ignored(item, "plane " + std::to_string(i) + " holds a value that is not a finite number");
        return;
      }
    }
    // A plane without a mask of its own gets the low four bits set. With three planes and the
    // single mask 5, the masks become 5, 15, 15 and the other seven slots stay 0.
    readChannels[i] = 15;
  }
  for (Json::ArrayIndex i = 0; i < channels.size(); ++i) {
    if (!IsInt(channels[i]) || channels[i].asInt() < 0 || channels[i].asInt() > 255) {
      Ignored(item, "channel mask " + std::to_string(i) + " is not a byte");
      return;
    }
    readChannels[i] = static_cast<uint8_t>(channels[i].asInt());
  }
  out.planes = readPlanes;
  out.planeChannels = readChannels;
}

// Reads a list of anchors, each a list of exactly width numbers from 0 to 1, and lets assign build
// the point from them. width must not exceed 4, the size of the local buffer. The output is
// replaced only when the whole list passes; an absent list returns true and leaves it alone, while
// an empty list clears it. Anchors keep the order they were sent in.
template <typename Point>
bool ReadAnchors(const Json::Value& state, const char* item, Json::ArrayIndex width,
                 std::vector<Point>& out, void (*assign)(Point&, const float*)) {
  const Json::Value& v = state[item];
  if (v.isNull()) return true;
  if (!v.isArray() || v.size() > kMaxAnchors) {
    Ignored(item, "not a list of at most " + std::to_string(kMaxAnchors) + " anchors");
    return false;
  }
  std::vector<Point> points;
  points.reserve(v.size());
  for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
    const Json::Value& a = v[i];
    if (!a.isArray() || a.size() != width) {
      Ignored(item, "anchor " + std::to_string(i) + " is not " + std::to_string(width) + " numbers");
      return false;
    }
    float values[4] = {};
    for (Json::ArrayIndex c = 0; c < width; ++c) {
      if (!FiniteFloat(a[c], values[c]) || values[c] < 0.0f || values[c] > 1.0f) {
        Ignored(item, "anchor " + std::to_string(i) + " holds a value outside 0 to 1");
        return false;
      }
    }
    Point point{};
    assign(point, values);
    points.push_back(point);
  }
  out = std::move(points);
  return true;
}

// Returns 0 to 15, or -1 for any other character. Both letter cases are accepted, though
// EncodeRaster writes lower case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Raster ReadRaster(const Json::Value& state, const char* item) {
  const Json::Value& v = state[item];
  if (v.isNull()) return Raster();
  // The object test has to come first: the lookups by name after it would throw on a list or a
  // number. A missing member reads as null and fails its own type test.
  if (!v.isObject() || !IsInt(v["type"]) || !IsInt(v["width"]) || !IsInt(v["height"]) ||
      !v["data"].isString()) {
    Ignored(item, "not a raster of type, width, height and data");
    return Raster();
  }
  const int type = v["type"].asInt();
  const glm::ivec3 size(v["width"].asInt(), v["height"].asInt(), 1);
  // The type is checked before it is cast to the enum, and the sides are bounded before the byte
  // count is computed from them, which keeps the product at no more than 4096 * 4096 pixels.
  if (!Raster::IsValidDataType(type) || size.x < 1 || size.y < 1 || size.x > 4096 ||
      size.y > 4096) {
    Ignored(item, "the raster's type or size is not that of a palette");
    return Raster();
  }
  const auto dataType = static_cast<Raster::DataType>(type);
  const uint64_t bytes = Raster::ComputeDataSize(dataType, size);
  const std::string hex = v["data"].asString();
  // Each byte takes two hexadecimal characters, so a raster of 1024 bytes needs exactly 2048. This
  // match is what keeps the decoding loop inside the string.
  if (bytes > kMaxPaletteBytes || hex.size() != bytes * 2) {
    Ignored(item, "the raster's data does not match its size");
    return Raster();
  }
  auto data = std::make_shared<std::vector<uint8_t>>(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // The high digit comes first: "a0" gives 10 and 0, which make 10 * 16 + 0 = 160.
    const int hi = HexDigit(hex[2 * i]);
    const int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      Ignored(item, "the raster's data is not hexadecimal");
      return Raster();
    }
    (*data)[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Raster::ConstructFromData(dataType, size, std::move(data));
}

}  // namespace

// The names are matched to the members by position, so both lists must follow the member order.
// The raster palette, cut planes and transfer functions have the same key in both, so the main and
// the attached project read the same values for them. The tables are built once and live until the
// program ends, so the reference may be kept.
const SharedSettingKeys& SharedSettingKeys::For(bool attached) {
  static const SharedSettingKeys kOwn{"UpdateShaderRenderID",   "UpdateShaderVariant",
                                      "UpdateShaderUniforms",   "UpdateColorMatrix",
                                      "UpdateNewColorPalette",  "UpdateRasterPalette",
                                      "ColorPaletteIndex",      "UpdateCutplanes",
                                      "UpdateTransferFunctionColors",
                                      "UpdateTransferFunctionOpacity", "UpdateMeshTransform"};
  static const SharedSettingKeys kAttached{
      "UpdateAttachedShaderRenderID", "UpdateAttachedShaderVariant",
      "UpdateAttachedShaderUniforms", "UpdateAttachedColorMatrix",
      "UpdateNewAttachedColorPalette", "UpdateRasterPalette",
      "AttachedColorPaletteIndex",    "UpdateCutplanes",
      "UpdateTransferFunctionColors", "UpdateTransferFunctionOpacity",
      "UpdateAttachedMeshTransform"};
  return attached ? kAttached : kOwn;
}

SharedProjectSettings DecodeSharedProjectSettings(const Json::Value& state, bool attached) {
  SharedProjectSettings out;
  // No state at all is normal and gives the defaults without a warning; a state of another type is
  // reported below.
  if (state.isNull()) return out;
  if (!state.isObject()) {
    Ignored("shared state", "not a JSON object");
    return out;
  }
  const SharedSettingKeys& k = SharedSettingKeys::For(attached);
  out.renderId = ReadId(state, k.renderId, 0, kRenderIdLimit);
  out.variant = ReadId(state, k.variant, 0, 0x7fffffff);
  out.uniforms = ReadUniforms(state, k.uniforms);
  out.colorIds = ReadColorIds(state, k.colorIds);
  out.paletteIndex = ReadId(state, k.paletteIndex, 0, 0x7fffffff);
  out.paletteName = ReadText(state, k.paletteName);
  out.paletteRaster = ReadRaster(state, k.paletteRaster);
  ReadCutPlanes(state, k.cutPlanes, out);
  // The point type is spelled out so that the lambda can convert to a plain function pointer. An
  // anchor of 0.5, 1, 0, 0 becomes position 0.5 with pure red. The returned flag can be dropped
  // because a refused list leaves the field untouched.
  ReadAnchors<TransferFunction::ColorPoint>(
      state, k.transferColors, 4, out.transferColors,
      [](TransferFunction::ColorPoint& p, const float* v) { p = {v[0], glm::vec3(v[1], v[2], v[3])}; });
  ReadAnchors<TransferFunction::OpacityPoint>(
      state, k.transferOpacities, 2, out.transferOpacities,
      [](TransferFunction::OpacityPoint& p, const float* v) { p = {v[0], v[1]}; });
  // This key is the same for both projects and is not in the key table. Unlike the other ids, "not
  // set" becomes 0 here, so the result is always 0 to 3.
  const int source = ReadId(state, "UpdateMVDSource", 0, 3);
  out.multivariateDataSource = source < 0 ? 0 : source;
  return out;
}

// No length is checked here, but ReadCutPlanes refuses the whole item when either list has more
// than ten entries.
Json::Value EncodeCutPlanes(const std::vector<glm::vec4>& planes,
                            const std::vector<uint8_t>& channels) {
  Json::Value value(Json::objectValue);
  value["planes"] = Json::Value(Json::arrayValue);
  value["channels"] = Json::Value(Json::arrayValue);
  for (const glm::vec4& p : planes) {
    Json::Value plane(Json::arrayValue);
    for (int c = 0; c < 4; ++c) plane.append(p[c]);
    value["planes"].append(plane);
  }
  for (uint8_t c : channels) value["channels"].append(c);
  return value;
}

// An invalid raster becomes null, which ReadRaster takes as "not set". Only width and height are
// written, as the reader assumes a depth of 1.
Json::Value EncodeRaster(const Raster& raster) {
  if (!raster.Valid()) return Json::Value();
  static const char kHex[] = "0123456789abcdef";
  const uint64_t bytes = raster.GetDataSize();
  std::string hex;
  hex.reserve(bytes * 2);
  const uint8_t* data = raster.GetData();
  for (uint64_t i = 0; i < bytes; ++i) {
    // High half first, as ReadRaster expects: 160 is written as "a0".
    hex.push_back(kHex[data[i] >> 4]);
    hex.push_back(kHex[data[i] & 15]);
  }
  Json::Value value(Json::objectValue);
  value["type"] = static_cast<int>(raster.GetDataType());
  value["width"] = raster.GetSize().x;
  value["height"] = raster.GetSize().y;
  value["data"] = hex;
  return value;
}

// Writes position, red, green, blue, the order in which the decoder's lambda takes them apart.
Json::Value EncodeTransferColors(const std::vector<TransferFunction::ColorPoint>& points) {
  Json::Value value(Json::arrayValue);
  for (const auto& [position, colour] : points) {
    Json::Value a(Json::arrayValue);
    a.append(position);
    a.append(colour.r);
    a.append(colour.g);
    a.append(colour.b);
    value.append(a);
  }
  return value;
}

// Writes pairs of position and opacity, matching the width of 2 the decoder asks for.
Json::Value EncodeTransferOpacities(const std::vector<TransferFunction::OpacityPoint>& points) {
  Json::Value value(Json::arrayValue);
  for (const auto& [position, opacity] : points) {
    Json::Value a(Json::arrayValue);
    a.append(position);
    a.append(opacity);
    value.append(a);
  }
  return value;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes JsonCpp write everything on one line, without line breaks between
  // members.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

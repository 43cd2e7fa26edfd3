// The changes volume projects publish as (setter name, JSON value) reach the
// same setters as typed calls, so both end in the same records. The JSON
// forms are the projects' (SharedProjectSettings.h): matrices as 16 numbers
// column after column, cut planes as {"planes", "channels"}, a raster as
// {"type", "width", "height", "data" in hexadecimal}, lists of pairs as
// arrays.

#include <json/value.h>

#include "Multiplayer/MultiplayerClient.h"
#include "Projects/SessionUpdate.h"
#include "SBFramework/SBAssert.h"

namespace {

// Element i goes to column i / 4 and row i % 4, so v[4] is the top of the second column. Elements
// missing from a short array read as null and become 0.
glm::mat4 Matrix(const Json::Value& v) {
  glm::mat4 m(0.0f);
  for (Json::ArrayIndex i = 0; i < 16; ++i) m[int(i / 4)][int(i % 4)] = v[i].asFloat();
  return m;
}

// Starts from zeros and stops at four numbers or the end of the array, so [3, 1] gives (3, 1, 0,
// 0) and a fifth number is ignored.
glm::ivec4 Ints4(const Json::Value& v) {
  glm::ivec4 out(0);
  for (Json::ArrayIndex i = 0; i < 4 && i < v.size(); ++i) out[int(i)] = v[i].asInt();
  return out;
}

// A JSON string is passed on without its quotes; a value of another kind, such as an object of
// uniforms, is passed on as its JSON text.
std::string Text(const Json::Value& v) { return v.isString() ? v.asString() : v.toStyledString(); }

// Throws on a bad digit rather than returning a marker, so the catch in PublishUpdate drops a
// damaged raster whole.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw Json::LogicError("not a hexadecimal digit");
}

// Builds a raster one layer deep from its JSON form. The size range is checked before the raster
// is constructed, and the digit count before the loop indexes the text.
Raster DecodeRaster(const Json::Value& v) {
  if (!v.isObject()) throw Json::LogicError("a raster is an object");
  const int width = v["width"].asInt(), height = v["height"].asInt();
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
    throw Json::LogicError("raster size out of range");
  Raster raster(Raster::DataType(v["type"].asInt()), glm::ivec3(width, height, 1));
  const std::string hex = v["data"].asString();
  // Two digits make a byte, so a raster of 4 bytes needs exactly 8 digits. The loop then stays in
  // bounds and fills the whole raster; "3f" becomes 3 << 4 | 15, which is 63.
  if (hex.size() != 2 * raster.GetDataSize()) throw Json::LogicError("raster data size");
  for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
    raster.GetData()[i] = uint8_t(Hex(hex[2 * i]) << 4 | Hex(hex[2 * i + 1]));
  return raster;
}

// Must list the same names as PublishEmptyList: a name only here would be accepted and publish
// nothing, and one only there would be reported as unknown.
bool IsEmptyListSetter(const std::string& name) {
  for (const char* setter : {"UpdateCountingPoints", "UpdateMultiTrackingSeries",
                             "UpdateArrowDecorations", "UpdateBoxDecorations",
                             "UpdateAngleMeasurements", "UpdateLengthMeasurements", "UpdateLabels"})
    if (name == setter) return true;
  return false;
}

}  // namespace

// PublishUpdate has already checked that the value is an empty array, so the name is enough. The
// names differ, so at most one of these calls runs.
void MultiplayerClient::PublishEmptyList(const std::string& name) {
  if (name == "UpdateCountingPoints") UpdateCountingPoints({});
  if (name == "UpdateMultiTrackingSeries") UpdateMultiTrackingSeries({});
  if (name == "UpdateArrowDecorations") UpdateArrowDecorations({});
  if (name == "UpdateBoxDecorations") UpdateBoxDecorations({});
  if (name == "UpdateAngleMeasurements") UpdateAngleMeasurements({});
  if (name == "UpdateLengthMeasurements") UpdateLengthMeasurements({});
  if (name == "UpdateLabels") UpdateLabels({});
}

// Turns one named change into a typed setter call; the setter then decides about narration, the
// local write and sending. Arguments are converted before the setter is entered, so a malformed
// value throws while the state is still as it was, and the throw ends here as a warning.
void MultiplayerClient::PublishUpdate(const SessionUpdate& update) {
  const std::string& name = update.setter;
  const Json::Value& v = update.value;
  try {
    if (name == "UpdateTimepointID") {
      UpdateTimepointID(v.asUInt());
    } else if (name == "UpdateAttachedTimepointID") {
      UpdateAttachedTimepointID(v.asUInt());
    } else if (name == "UpdateIsMoviePlaying") {
      UpdateIsMoviePlaying(v.asBool());
    } else if (name == "UpdateIsAttachedMoviePlaying") {
      UpdateIsAttachedMoviePlaying(v.asBool());
    } else if (name == "UpdateFrameHz") {
      UpdateFrameHz(uint8_t(v.asUInt()));
    } else if (name == "UpdateAttachedFrameHz") {
      UpdateAttachedFrameHz(uint8_t(v.asUInt()));
    } else if (name == "UpdateColorMatrix") {
      UpdateColorMatrix(Ints4(v));
    } else if (name == "UpdateAttachedColorMatrix") {
      UpdateAttachedColorMatrix(Ints4(v));
    } else if (name == "UpdateColorPalette") {
      UpdateColorPalette(v.asInt());
    } else if (name == "UpdateAttachedColorPalette") {
      UpdateAttachedColorPalette(v.asInt());
    } else if (name == "UpdateShaderRenderID") {
      UpdateShaderRenderID(v.asInt());
    } else if (name == "UpdateAttachedShaderRenderID") {
      UpdateAttachedShaderRenderID(v.asInt());
    } else if (name == "UpdateShaderVariant") {
      UpdateShaderVariant(v.asInt());
    } else if (name == "UpdateAttachedShaderVariant") {
      UpdateAttachedShaderVariant(v.asInt());
    } else if (name == "UpdateShaderUniforms") {
      UpdateShaderUniforms(Text(v));
    } else if (name == "UpdateAttachedShaderUniforms") {
      UpdateAttachedShaderUniforms(Text(v));
    } else if (name == "UpdateNewColorPalette") {
      // The palette hash setters take a non-const reference, which a temporary cannot bind to,
      // hence the named copy.
      std::string hash = Text(v);
      UpdateNewColorPalette(hash);
    } else if (name == "UpdateNewAttachedColorPalette") {
      std::string hash = Text(v);
      UpdateNewAttachedColorPalette(hash);
    } else if (name == "UpdateRasterPalette") {
      // null: the project has no palette raster to share.
      if (!v.isNull()) UpdateRasterPalette(DecodeRaster(v));
    } else if (name == "UpdateAttachedRasterPalette") {
      if (!v.isNull()) UpdateAttachedRasterPalette(DecodeRaster(v));
    } else if (name == "UpdateCutplanes") {
      // A named vector, because UpdateCutplanes takes it by non-const reference and may pad it. A
      // plane with fewer than four numbers gets 0 for the missing ones.
      std::vector<glm::vec4> planes;
      for (const Json::Value& p : v["planes"])
        planes.emplace_back(p[0].asFloat(), p[1].asFloat(), p[2].asFloat(), p[3].asFloat());
      std::vector<uint8_t> channels;
      for (const Json::Value& c : v["channels"]) channels.push_back(uint8_t(c.asUInt()));
      UpdateCutplanes(planes, channels);
    } else if (name == "UpdateTransferFunctionColors") {
      // Each entry is flat: [0.5, 1, 0, 0] becomes the pair of 0.5 and the colour (1, 0, 0).
      std::vector<std::pair<float, glm::vec3>> colors;
      for (const Json::Value& c : v)
        colors.emplace_back(c[0].asFloat(),
                            glm::vec3(c[1].asFloat(), c[2].asFloat(), c[3].asFloat()));
      UpdateTransferFunctionColors(colors);
    } else if (name == "UpdateTransferFunctionOpacity") {
      std::vector<std::pair<float, float>> opacities;
      for (const Json::Value& o : v) opacities.emplace_back(o[0].asFloat(), o[1].asFloat());
      UpdateTransferFunctionOpacity(opacities);
    } else if (name == "UpdateSurfaceTagOpacities") {
      // A repeated tag keeps its last value: [["a", 0.2], ["a", 0.7]] leaves 0.7 for "a".
      std::map<std::string, float> tags;
      for (const Json::Value& t : v) tags[t[0].asString()] = t[1].asFloat();
      UpdateSurfaceTagOpacities(tags);
    } else if (name == "UpdateSurfaceGlobalOpacity") {
      UpdateSurfaceGlobalOpacity(v.asFloat());
    } else if (name == "UpdateMeshTransform") {
      UpdateMeshTransform(Matrix(v));
    } else if (name == "UpdateAttachedMeshTransform") {
      UpdateAttachedMeshTransform(Matrix(v));
    } else if (name == "UpdateMeshTransforms") {
      UpdateMeshTransforms(v[0].asString(), Matrix(v[1]));
    } else if (name == "UpdateProjectTransform") {
      UpdateProjectTransform(Matrix(v));
    } else if (name == "UpdateAttachedProjectTransform") {
      UpdateAttachedProjectTransform(Matrix(v));
    } else if (name == "UpdateRayCasterTransform") {
      UpdateRayCasterTransform(Matrix(v));
    } else if (name == "UpdateIsRayCasterSaved") {
      UpdateIsRayCasterSaved(v.asBool());
    } else if (name == "UpdateMVDSource") {
      UpdateMVDSource(uint8_t(v.asUInt()));
    } else if (name == "UpdateMultiTrackingHash") {
      UpdateMultiTrackingHash(v.asString());
    } else if (name == "UpdateMeshOpacities") {
      UpdateMeshOpacities({v[0].asString(), v[1].asFloat()});
    } else if (name == "UpdateProjectMeshes") {
      UpdateProjectMeshes(v.asString());
    } else if (name == "UpdateCountingPointColorMap") {
      std::map<int32_t, int32_t> colors;
      for (const Json::Value& pair : v) colors[pair[0].asInt()] = pair[1].asInt();
      UpdateCountingPointColorMap(colors);
    } else if (IsEmptyListSetter(name)) {
      // Projects publish these lists only empty (a closed project's reset).
      if (!v.isArray() || !v.empty()) throw Json::LogicError("only the empty list is published");
      PublishEmptyList(name);
    } else {
      // The set remembers names already reported, so a project that keeps publishing an unknown
      // name is logged once.
      if (m_unknownPublished.insert(name).second)
        Print(LOG_WARNING, "Session: a project published \"%s\", which no setter takes; ignored",
              name.c_str());
    }
  } catch (const std::exception& error) {
    // The added line break keeps this warning's entries apart from those of unknown names in the
    // same set. A name is warned about once, even if a later value fails for another reason.
    if (m_unknownPublished.insert(name + "\n").second)
      Print(LOG_WARNING, "Session: the value published as \"%s\" is not of its form (%s); ignored",
            name.c_str(), error.what());
  }
}

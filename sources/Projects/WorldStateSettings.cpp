/*
 * Builds a JSON object of view settings from one world state. Ids, colours and cut planes are read
 * at fixed record offsets, while texts, the palette raster and the transfer functions come from
 * numbered sections. The attached flag selects the key set and, for shader and palette items, the
 * matching offset or section. Cut planes, transfer functions and the MVD source are read from the
 * same place for either value of the flag.
 */
#include "Projects/WorldStateSettings.h"

#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "Projects/SharedProjectSettings.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"

namespace {

// Where the session's setters keep each item.
constexpr size_t kUniformsSection = 2;
constexpr size_t kAttachedUniformsSection = 3;
constexpr size_t kTransferColorsSection = 18;
constexpr size_t kTransferOpacitiesSection = 19;
constexpr size_t kPaletteHashSection = 21;
constexpr size_t kPaletteRasterSection = 22;
constexpr size_t kAttachedPaletteRasterSection = 23;
constexpr size_t kAttachedPaletteHashSection = 24;

// Only -1 counts as unset, so id 0 is written like any other.
void SetId(Json::Value& out, const char* key, int32_t id) {
  if (id != -1) out[key] = id;
}

}  // namespace

Json::Value SharedSettingsOfWorldState(const StateSync::WorldState& state, bool attached) {
  namespace O = StateSync::RecordOffset;
  const SharedSettingKeys& k = SharedSettingKeys::For(attached);
  Json::Value out(Json::objectValue);
  SetId(out, k.renderId,
        state.GetRecordValue<int32_t>(attached ? O::AttachedShaderRenderID : O::ShaderRenderID));
  SetId(out, k.variant,
        state.GetRecordValue<int32_t>(attached ? O::AttachedShaderVariant : O::ShaderVariant));
  SetId(out, k.paletteIndex,
        state.GetRecordValue<int32_t>(attached ? O::AttachedColorPalette : O::ColorPalette));
  const glm::ivec4 colors =
      state.GetRecordValue<glm::ivec4>(attached ? O::AttachedColorMatrix : O::ColorMatrix);
  // The ids are left out only when all four are -1. A partly set value such as (5, -1, -1, -1) is
  // written whole, so each id keeps its position.
  if (colors != glm::ivec4(-1)) {
    Json::Value ids(Json::arrayValue);
    for (int i = 0; i < 4; ++i) ids.append(colors[i]);
    out[k.colorIds] = ids;
  }
  std::string text;
  if (state.GetSection(attached ? kAttachedUniformsSection : kUniformsSection, text) &&
      !text.empty())
    out[k.uniforms] = text;
  text.clear();
  if (state.GetSection(attached ? kAttachedPaletteHashSection : kPaletteHashSection, text) &&
      !text.empty())
    out[k.paletteName] = text;
  Raster raster;
  if (state.GetSection(attached ? kAttachedPaletteRasterSection : kPaletteRasterSection, raster) &&
      raster.Valid())
    out[k.paletteRaster] = EncodeRaster(raster);
  // Unused slots hold zero planes, which the project skips.
  std::vector<glm::vec4> planes;
  std::vector<uint8_t> channels;
  // Planes are 16 bytes apart (four floats) and channels one byte, so slot 2 is read at Cutplanes
  // + 32 and CutplaneChannels + 2. The two lists stay parallel by index.
  for (size_t i = 0; i < StateSync::WorldRecord::kCutplaneCount; ++i) {
    planes.push_back(state.GetRecordValue<glm::vec4>(O::Cutplanes + 16 * i));
    channels.push_back(state.GetRecordValue<uint8_t>(O::CutplaneChannels + i));
  }
  // Written even when no slot is in use, unlike the optional items around it.
  out[k.cutPlanes] = EncodeCutPlanes(planes, channels);
  std::vector<TransferFunction::ColorPoint> colorPoints;
  if (state.GetSection(kTransferColorsSection, colorPoints) && !colorPoints.empty())
    out[k.transferColors] = EncodeTransferColors(colorPoints);
  std::vector<TransferFunction::OpacityPoint> opacityPoints;
  if (state.GetSection(kTransferOpacitiesSection, opacityPoints) && !opacityPoints.empty())
    out[k.transferOpacities] = EncodeTransferOpacities(opacityPoints);
  out["UpdateMVDSource"] = state.GetRecordValue<uint8_t>(O::MVDSource);
  return out;
}

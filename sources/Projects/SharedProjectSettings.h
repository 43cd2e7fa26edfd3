#pragma once
// The view settings of one volume project as the multi-user session holds
// them, and their decoder. The session keeps the last value of each setter a
// project published (see SessionUpdate); DecodeSharedProjectSettings turns
// that object into checked values, so that a damaged or hostile peer message
// never reaches the project: an id out of range, a list longer than ten
// slots, a non-finite number or a text that does not parse is dropped with a
// warning naming the item, and the item reads as "not set".
//
// "Not set" is -1 for numbers, all -1 for the colour ids, "" for texts and
// an empty list for lists.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>
#include <json/value.h>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"

struct SharedProjectSettings {
  int renderId = -1;  // render index, or 100: render 0 with the V2-preset flag
  int variant = -1;
  std::string uniforms;  // JSON text of the render's sliders; parses as an object
  std::array<int32_t, 4> colorIds{-1, -1, -1, -1};
  int paletteIndex = -1;
  std::string paletteName;
  Raster paletteRaster;
  std::array<glm::vec4, 10> planes{};
  std::array<uint8_t, 10> planeChannels{};
  std::vector<TransferFunction::ColorPoint> transferColors;
  std::vector<TransferFunction::OpacityPoint> transferOpacities;
  int multivariateDataSource = 0;
};

// The session's names of the items, own and attached.
struct SharedSettingKeys {
  const char* renderId;
  const char* variant;
  const char* uniforms;
  const char* colorIds;
  const char* paletteName;
  const char* paletteRaster;
  const char* paletteIndex;
  const char* cutPlanes;
  const char* transferColors;
  const char* transferOpacities;
  const char* meshTransform;
  static const SharedSettingKeys& For(bool attached);
};

// From the session's object (setter name -> last value). Never throws.
SharedProjectSettings DecodeSharedProjectSettings(const Json::Value& state, bool attached);

// The JSON forms the project publishes, which the decoder reads back.
Json::Value EncodeCutPlanes(const std::vector<glm::vec4>& planes,
                            const std::vector<uint8_t>& channels);
Json::Value EncodeRaster(const Raster& raster);
Json::Value EncodeTransferColors(const std::vector<TransferFunction::ColorPoint>& points);
Json::Value EncodeTransferOpacities(const std::vector<TransferFunction::OpacityPoint>& points);
// Compact JSON text, as the render uniforms are shared.
std::string CompactJson(const Json::Value& value);

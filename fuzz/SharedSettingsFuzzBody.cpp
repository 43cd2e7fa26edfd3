#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "FuzzBodies.h"
#include "Projects/SharedProjectSettings.h"

namespace VelmoraFuzz {

void SharedSettingsOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte picks the own or the attached items; the rest is the
  // session's JSON object.
  const bool attached = (data[0] & 1) != 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value state;
  std::string errors;
  try {
    if (!reader->parse(text, text + size - 1, &state, &errors)) return;
  } catch (const std::exception&) {  // nesting past the stack limit
    return;
  }
  const SharedProjectSettings s = DecodeSharedProjectSettings(state, attached);
  // What the decoder lets through is in range.
  if (s.renderId < -1 || s.renderId > 100) std::abort();
  for (int32_t id : s.colorIds)
    if (id < -1 || id > 9) std::abort();
  for (const auto& plane : s.planes)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(plane[c])) std::abort();
  if (s.transferColors.size() > 256 || s.transferOpacities.size() > 256) std::abort();
  if (s.multivariateDataSource < 0 || s.multivariateDataSource > 3) std::abort();
  if (s.paletteRaster.Valid() && s.paletteRaster.GetBufferSize() < s.paletteRaster.GetDataSize())
    std::abort();
}

}  // namespace VelmoraFuzz

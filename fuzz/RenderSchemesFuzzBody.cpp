/*
 * Runs arbitrary bytes through the scheme file parser and through the loading of render settings
 * from JSON. The first target walks the parsed content; the second works against the shared render
 * list, which it fills from a small built-in scheme if it is still empty and which then stays for
 * later inputs. Loaded settings are serialised and turned into text, so saving is exercised after
 * every load.
 */
#include <json/json.h>

#include <cstring>
#include <string>

#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/RenderSchemes/SchemeFile.h"
#include "FuzzBodies.h"

namespace VelmoraFuzz {

void SchemeFileOneInput(const uint8_t* data, size_t size) {
  SchemeFileContent content;
  std::string error;
  if (!ParseSchemeFile(reinterpret_cast<const char*>(data), size, content, error)) return;
  // Touch what was read: the names, the sliders and the rules.
  size_t total = 0;
  for (auto& render : content.renders) {
    total += render.GetName().size() + render.GetFloatVect().size() + render.GetVect4().size();
    for (const auto& [condition, rule] : render.GetRules())
      total += condition.size() + rule.activated.size() + rule.deactivated.size();
    total += render.ToMap().size();
  }
  // Testing the sum gives the reads above a visible use, so the optimiser cannot simply drop them.
  if (total == static_cast<size_t>(-1)) std::abort();
}

void RenderSettingsJsonOneInput(const uint8_t* data, size_t size) {
  // Renders without variants: everything but the GL side of the state.
  static const char* const kScheme =
      "<s><render name=\"A\" fshader=\"A\" vshader=\"V\">"
      "<parameter type=\"float\" name=\"Brightness\" uniform=\"u_intensity\" logScale=\"1\"/>"
      "<parameter type=\"vec2\" name=\"Threshold\" uniform=\"u_threshold\"/>"
      "<parameter type=\"vec4\" name=\"RGBA Window Low\" uniform=\"u_channelWindowsLow\"/>"
      "<option name=\"ROI\" defines=\"ROI\"/></render>"
      "<render name=\"B\" fshader=\"B\" vshader=\"V\">"
      "<parameter type=\"vec3\" name=\"Brightness\" uniform=\"u_intensity_rgb\"/></render></s>";
  if (GetRenderList().empty()) {
    SchemeFileContent content;
    std::string error;
    if (ParseSchemeFile(kScheme, std::strlen(kScheme), content, error))
      GetRenderList() = content.renders;
  }
  RenderSchemes schemes;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text[0] == '"') {
    // A document inside a JSON string value.
    schemes.Deserialize(Json::Value(text.substr(1)));
  } else {
    // Json::Value(text) holds the raw text as a string without parsing it, so malformed JSON
    // reaches Deserialize itself.
    schemes.Deserialize(Json::Value(text));
  }
  Json::StreamWriterBuilder builder;
  (void)Json::writeString(builder, schemes.Serialize());
}

}  // namespace VelmoraFuzz

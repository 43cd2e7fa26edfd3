/*
 * Turns the XML text of the label constants into lookup tables, keeping what it can read and
 * listing each unusable vector in the problems. Vectors go through a strict four-number parser
 * that ignores the locale; strings are keyed by tool, name and state joined together. Colours are
 * read before strings because measuring a text needs the font colour, and a later write to the
 * same key wins.
 */
#include "Toolchain/ControllerConstants.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <pugixml.hpp>

namespace {

// Key suffix, action and description. The suffixes already end in the state digit, so they match
// keys built with StateOf: name "menu_str_1" with state "0" gives "menu_str_10".
const char* const kFixedEntries[5][3] = {
    {"menu_str_00", "Press", "Menu"},         {"face_str0", "Press", "Switch Tool"},
    {"grip_str_00", "Press", "Switch Tool"},  {"mic_str0", "Hold", "Voice Command"},
    {"menu_str_10", "Hold", "Voice Command"},
};

std::string Attribute(const pugi::xml_node& node, const char* name) {
  return node.attribute(name).as_string("");
}

void StoreVec4(const pugi::xml_node& node, const std::string& prefix, ControllerConstants& out) {
  const std::string key = prefix + Attribute(node, "name");
  const std::string text = Attribute(node, "value");
  glm::vec4 value(0.0f);
  // On failure nothing is stored, so an earlier good value under the same key survives.
  if (!ParseControllerVec4(text, value)) {
    out.problems.push_back("\"" + key + "\" is not four numbers: \"" + text + "\"");
    return;
  }
  out.vectors[key] = value;
}

// An absent and an empty state both count as "0", so "grip_str_0" without a state is stored as
// "grip_str_00".
std::string StateOf(const pugi::xml_node& node) {
  std::string state = Attribute(node, "state");
  return state.empty() ? "0" : state;
}

}  // namespace

namespace {

// One decimal number at p, as strtof reads it but without the locale: out of
// float range gives an infinity (or zero for a tiny number).
bool ReadFloat(const char*& p, const char* end, float& value) {
  const char* start = p;
  if (p < end && *p == '+') ++p;  // strtof allows it; from_chars does not
  double d = 0.0;
  const auto [next, error] = std::from_chars(p, end, d);
  if (error == std::errc::invalid_argument || next == p) return false;
  const std::string_view token(start, static_cast<size_t>(next - start));
  p = next;
  // from_chars leaves d untouched when out of range, so the result has to be told from the text:
  // "1e-999" has a negative exponent and becomes zero, "-1e999" becomes minus infinity.
  if (error == std::errc::result_out_of_range) {
    const bool tiny =
        token.find("e-") != std::string_view::npos || token.find("E-") != std::string_view::npos;
    const bool negative = !token.empty() && token.front() == '-';
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) d = -d;
  }
  // A double such as 1e39 is finite but beyond float, and converting it directly would be
  // undefined behaviour.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    value =
        d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  else
    value = static_cast<float>(d);
  return true;
}

}  // namespace

// Writes value only on success, so a caller's default survives a bad text.
bool ParseControllerVec4(const std::string& text, glm::vec4& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto skipSpace = [&] {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  };
  glm::vec4 parsed(0.0f);
  for (int i = 0; i < 4; ++i) {
    skipSpace();
    if (!ReadFloat(p, end, parsed[i])) return false;
    // The first three numbers need white space after them. Without this check "1.5-2 3 4" would
    // pass as four numbers; "1,2,3,4" fails here too.
    if (i < 3 && p < end && !std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  skipSpace();
  // Trailing text, such as a fifth number, rejects the whole value.
  if (p != end) return false;
  value = parsed;
  return true;
}

glm::ivec4 ControllerFontColour(const glm::vec4& colour) {
  glm::ivec4 result(0);
  for (int i = 0; i < 4; ++i) {
    const float c = colour[i];
    // Written as a negated comparison because every comparison with NaN is false; the int
    // conversion below would be undefined for it.
    if (!(c > 0.0f)) continue;  // negative, zero and not a number
    // The upper bound is tested before the cast, so infinity gives 255; 254.9 truncates to 254.
    result[i] = c >= 255.0f ? 255 : static_cast<int>(c);
  }
  return result;
}

ControllerConstantsResult ParseControllerConstants(const char* bytes, size_t size,
                                                   const ControllerTextMeasure& measure,
                                                   ControllerConstants& out) {
  // Cleared before parsing, so a failed read leaves no entries from an earlier document.
  out = ControllerConstants();
  pugi::xml_document document;
  if (!document.load_buffer(bytes, size, pugi::parse_default, pugi::encoding_auto))
    return ControllerConstantsResult::NotXml;
  const pugi::xml_node root = document.child("constants");
  if (!root) return ControllerConstantsResult::NoRoot;

  for (pugi::xml_node colours : root.children("colors"))
    for (pugi::xml_node vec : colours.children("vec4")) StoreVec4(vec, "", out);
  for (pugi::xml_node offsets : root.children("offsets")) {
    for (pugi::xml_node device : offsets.children("device"))
      for (pugi::xml_node vec : device.children("vec4"))
        StoreVec4(vec, Attribute(device, "name"), out);
  }
  // Runs after the devices, so a component whose name and vector name join to the same key
  // replaces the device's vector.
  for (pugi::xml_node offsets : root.children("offsets")) {
    for (pugi::xml_node component : offsets.children("component"))
      for (pugi::xml_node vec : component.children("vec4"))
        StoreVec4(vec, Attribute(component, "name"), out);
  }
  // The colour the texts are measured with; a lookup that inserts, as the
  // labels' own lookups do.
  const glm::ivec4 fontColour = ControllerFontColour(out.vectors["font_color"]);
  for (pugi::xml_node strings : root.children("strings")) {
    for (pugi::xml_node tool : strings.children("tool")) {
      const std::string prefix = Attribute(tool, "name");
      for (pugi::xml_node string : tool.children("string")) {
        const std::string key = prefix + Attribute(string, "name") + StateOf(string);
        const std::string value = Attribute(string, "value");
        out.strings[key] = value;
        // Sizes share the key of their string; without a measuring function each is zero.
        out.textSizes[key] = measure ? measure(value, fontColour) : glm::ivec2(0);
      }
    }
  }
  for (pugi::xml_node newStrings : root.children("newStrings")) {
    for (pugi::xml_node tool : newStrings.children("tool")) {
      const std::string prefix = Attribute(tool, "name");
      for (pugi::xml_node string : tool.children("string")) {
        const std::string action = Attribute(string, "action");
        // An entry without an action is dropped, while one without a description is kept with an
        // empty second part.
        if (action.empty()) continue;
        out.actionStrings[prefix + Attribute(string, "name") + StateOf(string)] = {
            action, Attribute(string, "description")};
      }
      // Written after the tool's own strings, so these five replace whatever the file gave under
      // the same keys.
      for (const auto& entry : kFixedEntries)
        out.actionStrings[prefix + entry[0]] = {entry[1], entry[2]};
    }
  }
  for (pugi::xml_node icons : root.children("icons"))
    for (pugi::xml_node icon : icons.children("icon"))
      out.icons[Attribute(icon, "name")] = Attribute(icon, "value");
  return ControllerConstantsResult::Ok;
}

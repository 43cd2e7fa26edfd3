/*
 * Turns the parameter elements of a component into typed ToolParameter values. ReadToolParameters
 * files the result of ReadToolParameter under each name, and the type attribute alone decides how
 * the value text is read. FindToolParameter and HasToolParameter then look names up in that map.
 */
#include "Toolchain/ToolFactory/ToolParameter.h"

#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

namespace {

// The first n white-space separated words as atof values; missing ones 0.
template <size_t N>
void ReadNumbers(const char* text, float (&out)[N]) {
  // Cleared first, so that running out of words can simply return: "1 2" read as three numbers
  // gives 1, 2, 0.
  for (float& value : out) value = 0.0f;
  const char* p = text;
  for (size_t i = 0; i < N; ++i) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (!*p) return;
    const char* end = p;
    while (*end && !std::strchr(" \t\n\r\f\v", *end)) ++end;
    // atof of the word alone (its own copy: the next word must not be read
    // as part of it, as in "1e" followed by "5").
    char word[64];
    // A word is cut to 63 characters, which leaves room for the terminator.
    const size_t length = std::min(static_cast<size_t>(end - p), sizeof word - 1);
    std::memcpy(word, p, length);
    word[length] = '\0';
    out[i] = static_cast<float>(std::atof(word));
    p = end;
  }
}

}  // namespace

ToolParameterPtr ReadToolParameter(const pugi::xml_node& parameter) {
  const std::string name = parameter.attribute("name").as_string();
  const std::string type = parameter.attribute("type").as_string();
  const char* text = parameter.attribute("value").as_string();
  ToolParameter::Value value;
  if (type == "int") {
    // Text that does not start with a number gives 0, and "12.7" gives 12.
    value = std::atoi(text);
  } else if (type == "float") {
    value = static_cast<float>(std::atof(text));
  } else if (type == "string") {
    value = std::string(text);
  } else if (type == "vec2") {
    float n[2];
    ReadNumbers(text, n);
    value = glm::vec2(n[0], n[1]);
  } else if (type == "vec3") {
    float n[3];
    ReadNumbers(text, n);
    value = glm::vec3(n[0], n[1], n[2]);
  } else if (type == "vec4") {
    float n[4];
    ReadNumbers(text, n);
    value = glm::vec4(n[0], n[1], n[2], n[3]);
  } else if (type == "quat") {
    float n[4];
    ReadNumbers(text, n);
    // The glm constructor takes w, x, y, z, so "1 0 0 0" is the identity.
    value = glm::quat(n[0], n[1], n[2], n[3]);
  } else if (type == "mat3") {
    float n[9];
    ReadNumbers(text, n);
    glm::mat3 m;
    // The text runs column by column: the fourth number, n[3], becomes m[1][0].
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) m[c][r] = n[3 * c + r];
    value = m;
  } else if (type == "mat4") {
    float n[16];
    ReadNumbers(text, n);
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = n[4 * c + r];
    value = m;
  } else {
    return nullptr;
  }
  return std::make_shared<ToolParameter>(name, type, std::move(value));
}

ToolParameterMap ReadToolParameters(const pugi::xml_node& component) {
  ToolParameterMap map;
  for (pugi::xml_node parameter : component.children("parameter"))
    map[parameter.attribute("name").as_string()] = ReadToolParameter(parameter);
  return map;
}

const ToolParameter* FindToolParameter(const ToolParameterMap& map, const std::string& name) {
  // Static, so the pointer returned for an absent name stays valid; other results belong to the
  // map.
  static const ToolParameter empty;
  auto it = map.find(name);
  return it == map.end() ? &empty : it->second.get();
}

// Also true for a parameter of unknown type, whose entry is null.
bool HasToolParameter(const ToolParameterMap& map, const std::string& name) {
  return map.count(name) != 0;
}

#pragma once
// What the region tool's menu files share: reading an action's value and
// the menu's colour variables.

#include <charconv>
#include <cstdint>
#include <string>

#include <glm/vec4.hpp>

#include "SBFramework/SBGUI/GUILoader.h"

// A whole decimal number (sign allowed), nothing else.
inline bool RoiMenuParse(const std::string& text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

inline glm::vec4 RoiMenuColor(const char* name) {
  return GUILoader::GetInstance().GetColorVariable(name);
}

// An id of a mask the user can mean: 1..65535.
inline bool RoiMenuMaskId(const std::string& text, uint16_t& id) {
  int value = 0;
  if (!RoiMenuParse(text, value) || value < 1 || value > 65535) return false;
  id = static_cast<uint16_t>(value);
  return true;
}
